#ifndef LYRDUMP_PROJECTION_H
#define LYRDUMP_PROJECTION_H

#include "lambert.h"

#include <string>

// The data set's map projection: a Lambert conformal conic read from the
// .prj beside the shape file, or nothing, under which points pass through.
class Projection
{
  public:
    // Reads the .prj named by osPath with its extension replaced (osPath is
    // rewritten to that name). Stops the run on a projection it cannot use,
    // and on a .prj that is there and cannot be opened.
    void Load(std::string &osPath);

    // Turns one easting/northing into longitude/latitude in degrees.
    void Convert(double *pdfX, double *pdfY) const;

  private:
    LambertConic sCone;

    friend class ProjectionProbe;
};

#endif
