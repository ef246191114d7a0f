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

// Sets dfF, dfN and dfRho0 from the parameters.
void ComputeLambertConstants(LambertConic &sCone, const LambertForm &sForm);

// Turns one easting/northing into longitude/latitude in degrees.
void InverseLambert(const LambertConic &sCone, double *pdfX, double *pdfY);

#endif
