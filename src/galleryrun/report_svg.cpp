#include "galleryrun/report_svg.h"

#include "platform/diagnostics.h"

#include <algorithm>
#include <cmath>

namespace dactyl::galleryrun {

namespace {

using platform::formatText;

constexpr const char* kColours[] = {"#1f5fbf", "#c0392b", "#1e8449",
                                    "#8e44ad", "#d35400", "#117a8b"};

const char* colourOf(std::size_t i) {
    return kColours[i % (sizeof kColours / sizeof *kColours)];
}

std::string header(int width, int height, const std::string& title) {
    return formatText("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                      "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\">\n<title>%s</title>\n"
                      "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n"
                      "<text x=\"%d\" y=\"20\" font-size=\"14\" text-anchor=\"middle\" "
                      "font-weight=\"bold\">%s</text>\n",
                      width, height, width, height, title.c_str(), width, height, width / 2,
                      title.c_str());
}

// "0.1%", "2%", "40%"
std::string percentLabel(double rate) {
    return formatText("%g%%", rate * 100);
}

// A security level's marker: a square for the 1:N threshold, a triangle for
// the 1:1 one, centred on (cx, cy).
std::string markerShape(bool oneToMany, double cx, double cy, const std::string& fill,
                        const char* colour, const char* extra = "class=\"level\" ",
                        double scale = 1) {
    if (oneToMany)
        return formatText("<rect %sx=\"%.2f\" y=\"%.2f\" width=\"%g\" height=\"%g\" "
                          "fill=\"%s\" stroke=\"%s\"/>",
                          extra, cx - 3.5 * scale, cy - 3.5 * scale, 7 * scale, 7 * scale,
                          fill.c_str(), colour);
    return formatText("<path %sd=\"M%.2f %.2fl%g %gh%gz\" fill=\"%s\" stroke=\"%s\"/>", extra, cx,
                      cy - 4.5 * scale, 4 * scale, 7 * scale, -8 * scale, fill.c_str(), colour);
}

// The levels at one marker spot: "3", "2, 4", "1-3".
std::string levelList(std::vector<int> levels) {
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    std::string text;
    for (std::size_t i = 0; i < levels.size();) {
        std::size_t j = i;
        while (j + 1 < levels.size() && levels[j + 1] == levels[j] + 1)
            ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(levels[i]);
        if (j >= i + 2)
            text += "-" + std::to_string(levels[j]);
        else if (j == i + 1)
            text += ", " + std::to_string(levels[j]);
        i = j + 1;
    }
    return text;
}

// A label of the level markers at one spot of a DET picture.
struct LevelLabel {
    double x = 0, y = 0; // the marker's centre
    bool oneToMany = false;
    const char* colour = "";
    std::string fill;
    std::vector<int> levels;
};

// The labels beside the level markers: a 1:N square's on its left, a 1:1
// triangle's on its right, so the two kinds on one spot (common on the floors)
// do not meet. A label that would cover another label or a marker moves down,
// in the order of the markers, and then carries a small copy of its marker
// and a thin line to it.
std::string levelLabels(std::vector<LevelLabel> labels) {
    constexpr double kCharWidth = 5.5, kGlyph = 9; // font size 9; the marker copy
    std::stable_sort(labels.begin(), labels.end(),
                     [](const LevelLabel& a, const LevelLabel& b) { return a.y < b.y; });
    struct Box {
        double left, right, top, bottom;
    };
    std::vector<Box> taken;
    for (const LevelLabel& l : labels)
        taken.push_back({l.x - 4.5, l.x + 4.5, l.y - 4.5, l.y + 4.5});
    std::string svg;
    for (const LevelLabel& l : labels) {
        const std::string text = levelList(l.levels);
        const double textWidth = kCharWidth * double(text.size());
        const bool onLeft = l.oneToMany;
        const double left = onLeft ? l.x - 5 - kGlyph - textWidth : l.x + 5;
        const double right = left + kGlyph + textWidth;
        const double wanted = l.y + 3; // baseline centred on the marker
        // The label's box runs from 8 above its baseline to 2 below. It moves
        // by its top, set to exactly the bottom of the box it met, so the next
        // look never finds the same box again (rounding in top + 8 - 8 could).
        double top = wanted - 8;
        for (bool clear = false; !clear;) {
            clear = true;
            for (const Box& b : taken)
                if (left < b.right && right > b.left && top < b.bottom && top + 10 > b.top) {
                    top = b.bottom;
                    clear = false;
                }
        }
        const double baseline = top + 8;
        const bool moved = baseline - wanted > 3;
        taken.push_back({left, right, top, top + 10});
        if (moved) {
            const double glyphX = onLeft ? l.x - 5 - kGlyph / 2 : l.x + 5 + kGlyph / 2;
            svg += formatText("<line class=\"level-leader\" x1=\"%.2f\" y1=\"%.2f\" "
                              "x2=\"%.2f\" y2=\"%.2f\" stroke=\"#888\" stroke-width=\"0.5\"/>",
                              l.x, l.y + 4.5, glyphX, baseline - 6.5);
            svg += markerShape(l.oneToMany, glyphX, baseline - 3, l.fill, l.colour, "", 0.7);
        }
        const double textX =
            onLeft ? (moved ? l.x - 5 - kGlyph : l.x - 5) : (moved ? l.x + 5 + kGlyph : l.x + 5);
        svg += formatText("<text class=\"level-label\" x=\"%.2f\" y=\"%.2f\" "
                          "font-size=\"9\"%s>%s</text>\n",
                          textX, baseline, onLeft ? " text-anchor=\"end\"" : "", text.c_str());
    }
    return svg;
}

} // namespace

std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

double Probit(double p) {
    // Acklam's rational approximation (relative error below 1.2e-9).
    static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                                   -2.759285104469687e+02, 1.383577518672690e+02,
                                   -3.066479806614716e+01, 2.506628277459239e+00};
    static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                                   -1.556989798598866e+02, 6.680131188771972e+01,
                                   -1.328068155288572e+01};
    static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                                   -2.400758277161838e+00, -2.549732539343734e+00,
                                   4.374664141464968e+00,  2.938163982698783e+00};
    static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                                   2.445134137142996e+00, 3.754408661907416e+00};
    p = std::clamp(p, 1e-12, 1 - 1e-12);
    if (p < 0.02425) {
        const double q = std::sqrt(-2 * std::log(p));
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    }
    if (p > 1 - 0.02425)
        return -Probit(1 - p);
    const double q = p - 0.5, r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

std::string DetSvg(const std::vector<DetSeries>& series, const std::string& title) {
    constexpr int kWidth = 620, kHeight = 560;
    constexpr double kLeft = 70, kTop = 40, kSize = 420;
    // The axes reach from the decade below the finest floor to 80 %.
    double finest = 1e-2;
    for (const DetSeries& s : series) {
        if (s.impostor > 0)
            finest = std::min(finest, 1.0 / s.impostor);
        if (s.genuine > 0)
            finest = std::min(finest, 1.0 / s.genuine);
    }
    const double low = std::max(1e-7, std::pow(10.0, std::floor(std::log10(finest) - 1e-9)));
    const double high = 0.8;
    const double zLow = Probit(low), zHigh = Probit(high);
    const auto at = [&](double rate) { return (Probit(rate) - zLow) / (zHigh - zLow) * kSize; };
    const auto x = [&](double fmr) { return kLeft + at(fmr); };
    const auto y = [&](double fnmr) { return kTop + kSize - at(fnmr); };
    const auto inside = [&](double rate) { return rate >= low && rate <= high; };

    std::string svg = header(kWidth, kHeight, title);
    svg += formatText("<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" "
                      "stroke=\"black\"/>\n",
                      kLeft, kTop, kSize, kSize);
    static constexpr double kTicks[] = {1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 2e-3, 5e-3, 0.01,
                                        0.02, 0.05, 0.1,  0.2,  0.4,  0.6,  0.8};
    double lastTick = -100;
    for (const double t : kTicks) {
        // Labels closer than 24 units would overlap.
        if (t < low * 0.999 || at(t) - lastTick < 24)
            continue;
        lastTick = at(t);
        const std::string label = percentLabel(t);
        svg += formatText("<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"#ddd\"/>"
                          "<text x=\"%.2f\" y=\"%g\" font-size=\"10\" text-anchor=\"middle\">%s"
                          "</text>\n",
                          x(t), kTop, x(t), kTop + kSize, x(t), kTop + kSize + 14, label.c_str());
        svg += formatText("<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" stroke=\"#ddd\"/>"
                          "<text x=\"%g\" y=\"%.2f\" font-size=\"10\" text-anchor=\"end\">%s"
                          "</text>\n",
                          kLeft, y(t), kLeft + kSize, y(t), kLeft - 4, y(t) + 3, label.c_str());
    }
    svg += formatText("<text x=\"%g\" y=\"%g\" font-size=\"12\" text-anchor=\"middle\">FMR "
                      "(false match rate)</text>\n"
                      "<text x=\"16\" y=\"%g\" font-size=\"12\" text-anchor=\"middle\" "
                      "transform=\"rotate(-90 16 %g)\">FNMR (false non-match rate)</text>\n",
                      kLeft + kSize / 2, kTop + kSize + 32, kTop + kSize / 2, kTop + kSize / 2);
    // The diagonal FMR = FNMR, where the EER lies.
    svg += formatText("<line id=\"diagonal\" x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" "
                      "stroke=\"#999\" stroke-dasharray=\"2,3\"/>\n",
                      kLeft, kTop + kSize, kLeft + kSize, kTop);
    std::string legend;
    std::vector<LevelLabel> labels;
    double legendY = kTop + kSize + 50;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const DetSeries& s = series[i];
        const char* colour = colourOf(i);
        // Floors: no rate below 1/n can be shown by n comparisons.
        if (s.impostor > 0 && inside(1.0 / s.impostor))
            svg += formatText("<line class=\"floor\" x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" "
                              "y2=\"%g\" stroke=\"%s\" stroke-dasharray=\"6,4\" "
                              "stroke-opacity=\"0.6\"/>\n",
                              x(1.0 / s.impostor), kTop, x(1.0 / s.impostor), kTop + kSize, colour);
        if (s.genuine > 0 && inside(1.0 / s.genuine))
            svg += formatText("<line class=\"floor\" x1=\"%g\" y1=\"%.2f\" x2=\"%g\" "
                              "y2=\"%.2f\" stroke=\"%s\" stroke-dasharray=\"6,4\" "
                              "stroke-opacity=\"0.6\"/>\n",
                              kLeft, y(1.0 / s.genuine), kLeft + kSize, y(1.0 / s.genuine), colour);
        std::string points;
        for (const DetPoint& p : s.curve)
            if (p.fmr > 0 && p.fnmr > 0 && inside(p.fmr) && inside(p.fnmr))
                points += formatText("%.2f,%.2f ", x(p.fmr), y(p.fnmr));
        svg += formatText("<polyline class=\"det\" fill=\"none\" stroke=\"%s\" "
                          "stroke-width=\"2\" points=\"%s\"/>\n",
                          colour, points.c_str());
        if (s.rates.eer > 0 && inside(s.rates.eer))
            svg += formatText("<circle class=\"eer\" cx=\"%.2f\" cy=\"%.2f\" r=\"5\" "
                              "fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>\n",
                              x(s.rates.eer), y(s.rates.eer));
        for (const LevelMarker& m : s.markers) {
            // A rate of 0 sits on its floor, drawn open: the true rate lies below it.
            const bool open = m.fmr <= 0 || m.fnmr <= 0;
            const double fmr = m.fmr > 0 ? m.fmr : (s.impostor > 0 ? 1.0 / s.impostor : low);
            const double fnmr = m.fnmr > 0 ? m.fnmr : (s.genuine > 0 ? 1.0 / s.genuine : low);
            if (!inside(fmr) || !inside(fnmr))
                continue;
            const double cx = x(fmr), cy = y(fnmr);
            const std::string fill = open ? "white" : colour;
            svg += markerShape(m.oneToMany, cx, cy, fill, colour) + "\n";
            // Levels on one spot (common on the floors) share one label.
            auto same = std::find_if(labels.begin(), labels.end(), [&](const LevelLabel& l) {
                return l.oneToMany == m.oneToMany && l.colour == colour &&
                       std::abs(l.x - cx) < 0.5 && std::abs(l.y - cy) < 0.5;
            });
            if (same == labels.end())
                labels.push_back({cx, cy, m.oneToMany, colour, fill, {m.level}});
            else
                same->levels.push_back(m.level);
        }
        legend += formatText("<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" "
                             "stroke-width=\"2\"/><text x=\"%g\" y=\"%g\" font-size=\"11\">%s "
                             "(%d genuine, %d impostor comparisons)</text>\n",
                             kLeft, legendY, kLeft + 24, legendY, colour, kLeft + 30, legendY + 4,
                             s.name.c_str(), s.genuine, s.impostor);
        legendY += 15;
    }
    svg += levelLabels(labels);
    legend += formatText(
        "<circle cx=\"%g\" cy=\"%g\" r=\"4\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>"
        "<text x=\"%g\" y=\"%g\" font-size=\"11\">EER</text>"
        "<path d=\"M%g %gl4 7h-8z\" fill=\"#555\"/><text x=\"%g\" y=\"%g\" font-size=\"11\">"
        "level n, 1:1 threshold</text>"
        "<rect x=\"%g\" y=\"%g\" width=\"7\" height=\"7\" fill=\"#555\"/><text x=\"%g\" y=\"%g\" "
        "font-size=\"11\">level n, 1:N threshold (open: no error seen, at the floor)</text>\n"
        "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#555\" "
        "stroke-dasharray=\"6,4\"/><text x=\"%g\" y=\"%g\" font-size=\"11\">resolution floor "
        "1/n; error-free points are left out</text>\n",
        kLeft + 12, legendY, kLeft + 30, legendY + 4, kLeft + 70, legendY - 4, kLeft + 80,
        legendY + 4, kLeft + 230, legendY - 3, kLeft + 242, legendY + 4, kLeft, legendY + 15,
        kLeft + 24, legendY + 15, kLeft + 30, legendY + 19);
    // The legend may need more room than the picture gave it.
    const int needed = int(legendY + 30);
    if (needed > kHeight) {
        const std::string from =
            formatText("height=\"%d\" viewBox=\"0 0 %d %d\"", kHeight, kWidth, kHeight);
        svg.replace(svg.find(from), from.size(),
                    formatText("height=\"%d\" viewBox=\"0 0 %d %d\"", needed, kWidth, needed));
        svg.replace(svg.find(formatText("height=\"%d\" fill=\"white\"", kHeight)),
                    formatText("height=\"%d\" fill=\"white\"", kHeight).size(),
                    formatText("height=\"%d\" fill=\"white\"", needed));
    }
    return svg + legend + "</svg>\n";
}

std::string HistogramSvg(const std::vector<MatchScore>& scores,
                         const std::vector<SecurityThresholds>& levels) {
    constexpr int kBins = 50;
    constexpr double kWidth = 620, kHeight = 400, kLeft = 60, kTop = 40, kPlotW = 520, kPlotH = 280;
    int top = 1;
    for (const MatchScore& s : scores)
        top = std::max(top, s.score);
    for (const SecurityThresholds& l : levels)
        top = std::max(top, l.oneToMany);
    std::vector<int> genuine(kBins, 0), impostor(kBins, 0);
    int nGenuine = 0, nImpostor = 0;
    for (const MatchScore& s : scores) {
        const int bin = std::min(kBins - 1, std::max(0, s.score) * kBins / (top + 1));
        ++(s.genuine() ? genuine : impostor)[std::size_t(bin)];
        ++(s.genuine() ? nGenuine : nImpostor);
    }
    // Shares of each kind's comparisons, on one scale.
    double peak = 0.01;
    for (int b = 0; b < kBins; ++b) {
        if (nGenuine)
            peak = std::max(peak, double(genuine[std::size_t(b)]) / nGenuine);
        if (nImpostor)
            peak = std::max(peak, double(impostor[std::size_t(b)]) / nImpostor);
    }
    peak = std::ceil(peak * 10) / 10;
    const auto x = [&](double score) { return kLeft + score * kPlotW / (top + 1); };
    const auto y = [&](double share) { return kTop + kPlotH - share / peak * kPlotH; };
    std::string svg = header(int(kWidth), int(kHeight), "Score distributions");
    svg += formatText("<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" "
                      "stroke=\"black\"/>\n",
                      kLeft, kTop, kPlotW, kPlotH);
    const int step = std::max(1, int(std::pow(10, std::floor(std::log10(top + 1.0)))) / 2);
    for (int t = 0; t <= top + 1; t += step * ((top + 1) / step > 10 ? 2 : 1))
        svg +=
            formatText("<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"black\"/>"
                       "<text x=\"%.2f\" y=\"%g\" font-size=\"10\" text-anchor=\"middle\">%d"
                       "</text>\n",
                       x(t), kTop + kPlotH, x(t), kTop + kPlotH + 4, x(t), kTop + kPlotH + 16, t);
    for (int i = 0; i <= 5; ++i) {
        const double share = peak * i / 5;
        svg += formatText("<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" stroke=\"#ddd\"/>"
                          "<text x=\"%g\" y=\"%.2f\" font-size=\"10\" text-anchor=\"end\">%g%%"
                          "</text>\n",
                          kLeft, y(share), kLeft + kPlotW, y(share), kLeft - 4, y(share) + 3,
                          std::round(share * 1000) / 10);
    }
    svg += formatText("<text x=\"%g\" y=\"%g\" font-size=\"12\" text-anchor=\"middle\">score "
                      "(bins of %.3g)</text>\n<text x=\"14\" y=\"%g\" font-size=\"12\" "
                      "text-anchor=\"middle\" transform=\"rotate(-90 14 %g)\">share of the "
                      "kind's comparisons</text>\n",
                      kLeft + kPlotW / 2, kTop + kPlotH + 34, (top + 1.0) / kBins,
                      kTop + kPlotH / 2, kTop + kPlotH / 2);
    // Level numbers above their lines; one that would touch a number already
    // there goes a row lower, inside the plot beside its line.
    std::vector<double> rowEnds; // the right end of each row's last number
    std::vector<SecurityThresholds> byScore = levels;
    std::stable_sort(byScore.begin(), byScore.end(),
                     [](const auto& a, const auto& b) { return a.oneToOne < b.oneToOne; });
    for (const SecurityThresholds& l : byScore) {
        const double at = x(l.oneToOne);
        const double width = 5.5 * double(std::to_string(l.level).size());
        std::size_t row = 0;
        while (row < rowEnds.size() && rowEnds[row] + 2 > at - (row ? 0 : width / 2))
            ++row;
        if (row == rowEnds.size())
            rowEnds.push_back(0);
        rowEnds[row] = row ? at + 2 + width : at + width / 2;
        svg += formatText("<line class=\"threshold\" x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" "
                          "y2=\"%g\" stroke=\"#666\" stroke-dasharray=\"4,3\"/><text "
                          "class=\"level-label\" x=\"%.2f\" y=\"%g\" font-size=\"9\" "
                          "text-anchor=\"%s\">%d</text>\n",
                          at, kTop, at, kTop + kPlotH, row ? at + 2 : at,
                          row ? kTop + 10.0 * double(row) : kTop - 3, row ? "start" : "middle",
                          l.level);
    }
    for (const SecurityThresholds& l : levels) {
        svg += formatText("<line class=\"threshold\" x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" "
                          "y2=\"%g\" stroke=\"#666\" stroke-dasharray=\"1,3\"/>\n",
                          x(l.oneToMany), kTop, x(l.oneToMany), kTop + kPlotH);
    }
    const struct {
        const std::vector<int>* bins;
        int n;
        const char* colour;
        const char* name;
    } series[] = {{&genuine, nGenuine, "#1e8449", "genuine"},
                  {&impostor, nImpostor, "#c0392b", "impostor"}};
    double legendX = kLeft;
    for (const auto& s : series) {
        std::string points;
        for (int b = 0; b < kBins; ++b)
            points += formatText("%.2f,%.2f ", kLeft + (b + 0.5) * kPlotW / kBins,
                                 y(s.n ? double((*s.bins)[std::size_t(b)]) / s.n : 0));
        svg += formatText("<polyline id=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\" "
                          "points=\"%s\"/>\n",
                          s.name, s.colour, points.c_str());
        svg += formatText("<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" "
                          "stroke-width=\"2\"/><text x=\"%g\" y=\"%g\" font-size=\"11\">%s (%d)"
                          "</text>\n",
                          legendX, kHeight - 22, legendX + 24, kHeight - 22, s.colour, legendX + 30,
                          kHeight - 18, s.name, s.n);
        legendX += 160;
    }
    svg +=
        formatText("<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#666\" "
                   "stroke-dasharray=\"4,3\"/><text x=\"%g\" y=\"%g\" font-size=\"11\">level "
                   "n thresholds (dashed 1:1, dotted 1:N)</text>\n",
                   legendX, kHeight - 22, legendX + 24, kHeight - 22, legendX + 30, kHeight - 18);
    return svg + "</svg>\n";
}

std::string CmcSvg(const std::vector<double>& cmc) {
    constexpr double kWidth = 620, kHeight = 360, kLeft = 60, kTop = 40, kPlotW = 520, kPlotH = 260;
    const int ranks = std::max<int>(1, int(cmc.size()));
    const double lowest = cmc.empty() ? 0 : std::floor(cmc.front() * 10) / 10;
    const double floor = std::min(lowest, 0.9);
    const auto x = [&](double rank) {
        return kLeft + (rank - 1) * kPlotW / std::max(1, ranks - 1);
    };
    const auto y = [&](double rate) {
        return kTop + kPlotH - (rate - floor) / (1 - floor) * kPlotH;
    };
    std::string svg = header(int(kWidth), int(kHeight), "CMC: identification rate by rank");
    svg += formatText("<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" "
                      "stroke=\"black\"/>\n",
                      kLeft, kTop, kPlotW, kPlotH);
    for (int i = 0; i <= 5; ++i) {
        const double rate = floor + (1 - floor) * i / 5;
        svg += formatText("<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" stroke=\"#ddd\"/>"
                          "<text x=\"%g\" y=\"%.2f\" font-size=\"10\" text-anchor=\"end\">%g%%"
                          "</text>\n",
                          kLeft, y(rate), kLeft + kPlotW, y(rate), kLeft - 4, y(rate) + 3,
                          std::round(rate * 1000) / 10);
    }
    const int step = std::max(1, ranks / 10);
    for (int r = 1; r <= ranks; r += step)
        svg += formatText("<text x=\"%.2f\" y=\"%g\" font-size=\"10\" text-anchor=\"middle\">%d"
                          "</text>\n",
                          x(r), kTop + kPlotH + 14, r);
    svg += formatText("<text x=\"%g\" y=\"%g\" font-size=\"12\" text-anchor=\"middle\">rank"
                      "</text>\n",
                      kLeft + kPlotW / 2, kTop + kPlotH + 32);
    std::string points;
    for (std::size_t k = 0; k < cmc.size(); ++k)
        points += formatText("%.2f,%.2f ", x(double(k + 1)), y(cmc[k]));
    svg += formatText("<polyline class=\"cmc\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\" "
                      "points=\"%s\"/>\n",
                      colourOf(0), points.c_str());
    return svg + "</svg>\n";
}

} // namespace dactyl::galleryrun
