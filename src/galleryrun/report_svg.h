#pragma once
// The pictures of the gallery reports as small SVG documents: the DET curve
// on normal-deviate (probit) axes as evaluation reports draw it, the genuine
// and impostor score densities, and the CMC curve. Qt-free.
#include "galleryrun/gallery_run.h"

#include <string>
#include <string_view>
#include <vector>

namespace dactyl::galleryrun {

// Text for an HTML page: <, >, & and " escaped.
std::string HtmlEscape(std::string_view text);

// The standard normal quantile of p (0 < p < 1).
double Probit(double p);

// A security level's operating point on a DET curve.
struct LevelMarker {
    int level = 0;
    bool oneToMany = false;
    double fmr = 0, fnmr = 0;
};

// One run's curve.
struct DetSeries {
    std::string name;
    std::vector<DetPoint> curve;
    int genuine = 0, impostor = 0; // comparisons: the resolution floors are 1/n
    ErrorRates rates;
    std::vector<LevelMarker> markers;
};

// Points where either rate is 0 (or 1) are left out; the floors 1/n are drawn
// as dashed lines, the EER point and the FMR = FNMR diagonal are marked.
std::string DetSvg(const std::vector<DetSeries>& series, const std::string& title);
std::string HistogramSvg(const std::vector<MatchScore>& scores,
                         const std::vector<SecurityThresholds>& levels);
std::string CmcSvg(const std::vector<double>& cmc);

} // namespace dactyl::galleryrun
