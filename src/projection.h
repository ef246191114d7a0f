#ifndef LYRDUMP_PROJECTION_H
#define LYRDUMP_PROJECTION_H

#include <string>

// The data set's map projection: a Lambert conformal conic read from the
// .prj beside the shape file, or nothing, under which points pass through.
struct SeenParameters;

class Projection
{
  public:
    Projection();

    // Reads the .prj named by osPath with its extension replaced (osPath is
    // rewritten to that name). Stops the run on a projection it cannot use.
    void Load(std::string &osPath);

    // Turns one easting/northing into longitude/latitude in degrees.
    void Convert(double *pdfX, double *pdfY) const;

  private:
    void ComputeConstants(const SeenParameters &sSeen);
    void Inverse(double *pdfX, double *pdfY) const;

    double dfFalseEasting;
    double dfFalseNorthing;
    double dfCentralMeridian;
    double dfStdParallel1;
    double dfStdParallel2;
    double dfLatOrigin;
    double dfUnitToMeter;
    double dfF;
    double dfN;
    double dfRho0;

    friend class ProjectionProbe;
};

#endif
