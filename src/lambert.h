#ifndef LYRDUMP_LAMBERT_H
#define LYRDUMP_LAMBERT_H

// Radians per degree, rounded on purpose, not pi / 180: existing users rely
// on the exact output, and the fifth decimal moves with this value.
constexpr double DEG_TO_RAD = 0.01745329252;

// The inverse Lambert conformal conic on lyrdump's fixed ellipsoid: the
// parameters a description gives, and the constants derived from them once.
struct LambertConic
{
    // In the data's linear unit.
    double dfFalseEasting = 0;
    double dfFalseNorthing = 0;
    // In radians.
    double dfCentralMeridian = 0;
    double dfStdParallel1 = 0;
    double dfStdParallel2 = 0;
    double dfLatOrigin = 0;
    // Metres per unit of the data's coordinates.
    double dfUnitToMeter = 1.0;
    // Derived by ComputeLambertConstants.
    double dfF = 0;
    double dfN = 0;
    double dfRho0 = 0;
};

// Which of the parameters that choose the cone's form a description gave.
struct LambertForm
{
    bool bStdParallel1 = false;
    bool bStdParallel2 = false;
    bool bScaleFactor = false;
    // 1 when the description gives none.
    double dfScaleFactor = 1.0;
};

// What a reader of a description found in it.
enum class ConeRead
{
    // No projection: points pass through.
    NO_PROJECTION,
    // A Lambert conformal conic, whose parameters it has set.
    LAMBERT,
    // A projection that is not read, which stops the run.
    OTHER_PROJECTION
};

// The degree as descriptions give it; an angular unit this close to it is
// the degree, and angles in it keep the rounded factor points always had.
constexpr double WKT_DEGREE = 0.0174532925199433;

// Radians per unit of an angular unit that gives dfUnit radians: the
// rounded degree for the degree, and for a unit that is no usable factor.
double AngleFactor(double dfUnit);

// Sets dfF, dfN and dfRho0 from the parameters.
void ComputeLambertConstants(LambertConic &sCone, const LambertForm &sForm);

// Turns one easting/northing into longitude/latitude in degrees.
void InverseLambert(const LambertConic &sCone, double *pdfX, double *pdfY);

#endif
