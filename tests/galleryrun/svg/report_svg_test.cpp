// The two SVG reports read as SVG documents: well-formed XML in the SVG
// namespace, every plotted point a finite number inside the picture, and the
// DET curve drawn monotonically, for ordinary and degenerate score sets.
#include "galleryrun/gallery_run.h"
#include "galleryrun/report_svg.h"
#include "platform/paths.h"

#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace dactyl::galleryrun {
namespace {

struct Point {
    double x, y;
};

struct SvgDocument {
    double width = 0, height = 0;
    std::vector<std::vector<Point>> polylines;
    QStringList texts;
};

// Fails the test on anything that is not a well-formed SVG document.
SvgDocument readSvg(const std::string& path) {
    SvgDocument svg;
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    bool root = true;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (root) {
            EXPECT_EQ(xml.name(), QStringLiteral("svg")) << path;
            EXPECT_EQ(xml.namespaceUri(), QStringLiteral("http://www.w3.org/2000/svg")) << path;
            svg.width = a.value(QStringLiteral("width")).toDouble();
            svg.height = a.value(QStringLiteral("height")).toDouble();
            root = false;
        } else if (xml.name() == QStringLiteral("polyline")) {
            std::vector<Point> points;
            const QStringList pairs =
                a.value(QStringLiteral("points")).toString().split(u' ', Qt::SkipEmptyParts);
            for (const QString& pair : pairs) {
                const QStringList xy = pair.split(u',');
                bool okX = false, okY = false;
                EXPECT_EQ(xy.size(), 2) << pair.toStdString();
                const Point p{xy.value(0).toDouble(&okX), xy.value(1).toDouble(&okY)};
                EXPECT_TRUE(okX && okY && std::isfinite(p.x) && std::isfinite(p.y))
                    << pair.toStdString();
                points.push_back(p);
            }
            svg.polylines.push_back(points);
        } else if (xml.name() == QStringLiteral("text")) {
            svg.texts << xml.readElementText();
        }
    }
    EXPECT_FALSE(xml.hasError()) << path << ": " << xml.errorString().toStdString();
    EXPECT_GT(svg.width, 0);
    EXPECT_GT(svg.height, 0);
    for (const auto& line : svg.polylines)
        for (const Point& p : line) {
            EXPECT_TRUE(p.x >= 0 && p.x <= svg.width && p.y >= 0 && p.y <= svg.height)
                << path << ": " << p.x << "," << p.y;
        }
    return svg;
}

TEST(ScoreReportSvg, DocumentsForOrdinaryAndDegenerateScores) {
    std::vector<MatchScore> overlapping;
    for (int s : {0, 12, 25, 31, 40, 47, 55, 62, 70, 88, 400})
        overlapping.push_back({"001", 5, "001", s});
    for (int s : {0, 0, 3, 9, 12, 18, 25, 33, 40, 52})
        overlapping.push_back({"001", 5, "002", s});
    const struct {
        const char* name;
        std::vector<MatchScore> scores;
    } cases[] = {
        {"overlapping", overlapping},
        {"genuine only, all zero", {{"a", 5, "a", 0}, {"a", 6, "a", 0}}},
        {"impostor only", {{"a", 5, "b", 7}, {"b", 5, "a", 1000}}},
        {"nothing compared", {}},
    };
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("dactyl-svg-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        ScoreOutcome outcome;
        outcome.success = true;
        outcome.scores = c.scores;
        ASSERT_TRUE(WriteScoreReports(root.string(), outcome, {{1, 30, 40}}));

        const SvgDocument det = readSvg((root / "det.svg").string());
        ASSERT_EQ(det.polylines.size(), 1u);
        const std::vector<Point>& curve = det.polylines.front();
        // Error-free points (and those where every comparison errs) are left out.
        std::size_t drawn = 0;
        for (const DetPoint& p : DetCurve(c.scores))
            drawn += p.fmr > 0 && p.fnmr > 0 && p.fmr <= 0.8 && p.fnmr <= 0.8;
        EXPECT_EQ(curve.size(), drawn);
        // Rising thresholds: FMR falls (x leftwards) and FNMR rises (y upwards).
        for (std::size_t i = 1; i < curve.size(); ++i) {
            EXPECT_LE(curve[i].x, curve[i - 1].x + 1e-9);
            EXPECT_LE(curve[i].y, curve[i - 1].y + 1e-9);
        }
        EXPECT_TRUE(det.texts.contains(QStringLiteral("FMR (false match rate)")));
        EXPECT_TRUE(det.texts.contains(QStringLiteral("FNMR (false non-match rate)")));
        EXPECT_TRUE(det.texts.contains(QStringLiteral("1%"))); // normal-deviate axes in percent
        EXPECT_TRUE(det.texts.contains(QStringLiteral("EER")));

        const SvgDocument histograms = readSvg((root / "histograms.svg").string());
        EXPECT_EQ(histograms.polylines.size(), 2u); // genuine and impostor
        EXPECT_TRUE(histograms.texts.contains(QStringLiteral("level n thresholds (dashed 1:1, "
                                                             "dotted 1:N)")));
    }
    std::filesystem::remove_all(root);
}

TEST(ScoreReportSvg, ProbitAxesPlaceRatesAtTheirNormalDeviates) {
    EXPECT_NEAR(Probit(0.5), 0, 1e-9);
    EXPECT_NEAR(Probit(0.975), 1.959964, 1e-5);
    EXPECT_NEAR(Probit(0.001), -3.090232, 1e-5);
    EXPECT_NEAR(Probit(1e-6), -4.753424, 1e-5);
    // Two runs in one picture: a curve and a floor line each.
    std::vector<DetSeries> series(2);
    for (int i = 0; i < 2; ++i) {
        series[std::size_t(i)].name = "run " + std::to_string(i);
        series[std::size_t(i)].curve = {{10, 0.5, 0.01}, {20, 0.05, 0.1}, {30, 0.01, 0.3}};
        series[std::size_t(i)].genuine = 100;
        series[std::size_t(i)].impostor = 1000 * (i + 1);
    }
    const std::string svg = DetSvg(series, "two runs");
    std::size_t curves = 0;
    for (std::size_t at = svg.find("class=\"det\""); at != std::string::npos;
         at = svg.find("class=\"det\"", at + 1))
        ++curves;
    EXPECT_EQ(curves, 2u);
    EXPECT_NE(svg.find("run 1 (100 genuine, 2000 impostor comparisons)"), std::string::npos);
}

// The boxes of the level numbers in a picture (font size 9: a digit about
// 5 units wide, 7 high above its baseline).
struct LabelBox {
    std::string text;
    double left, right, top, bottom;
};

std::vector<LabelBox> levelLabelBoxes(const std::string& svg) {
    std::vector<LabelBox> boxes;
    QXmlStreamReader xml(QString::fromStdString(svg));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"text")
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (a.value(QStringLiteral("class")) != u"level-label")
            continue;
        const double x = a.value(QStringLiteral("x")).toDouble();
        const double y = a.value(QStringLiteral("y")).toDouble();
        const QStringView anchor = a.value(QStringLiteral("text-anchor"));
        const std::string text = xml.readElementText().toStdString();
        const double width = 5.0 * double(text.size());
        const double left = anchor == u"end" ? x - width : anchor == u"middle" ? x - width / 2 : x;
        boxes.push_back({text, left, left + width, y - 7, y});
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return boxes;
}

void expectApart(const std::vector<LabelBox>& boxes) {
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const LabelBox &a = boxes[i], &b = boxes[j];
            EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom &&
                         b.top < a.bottom)
                << "'" << a.text << "' at " << a.left << "," << a.bottom << " covers '" << b.text
                << "' at " << b.left << "," << b.bottom;
        }
}

// Levels crowd one spot when no error is seen at their thresholds: each
// spot's levels share a label, and no label covers another.
TEST(ScoreReportSvg, LevelNumbersNeverCoverEachOther) {
    DetSeries run;
    run.name = "run";
    run.curve = {{10, 0.3, 0.12}, {20, 0.05, 0.13}, {30, 0.002, 0.14}};
    run.genuine = 88;
    run.impostor = 1676;
    // Levels 1-3 (1:N) and 2-3 (1:1) on one floor spot, 4 and 5 just above
    // it, 1 (1:1) off the floor right beside them.
    const double fnmr[] = {0.125, 0.159, 0.159, 0.182, 0.216};
    const double fnir[] = {0.159, 0.159, 0.159, 0.163, 0.17};
    for (int level = 1; level <= 5; ++level) {
        run.markers.push_back(
            {level, false, level == 1 ? 0.0012 : 0, fnmr[std::size_t(level - 1)]});
        run.markers.push_back({level, true, 0, fnir[std::size_t(level - 1)]});
    }
    const std::vector<LabelBox> det = levelLabelBoxes(DetSvg({run}, "DET"));
    std::vector<std::string> texts;
    for (const LabelBox& b : det)
        texts.push_back(b.text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "1-3", "2, 3", "4", "4", "5", "5"}));
    expectApart(det);

    // Markers of a real-print run: moving one label below another met a box
    // whose bottom did not survive the sums exactly, and the placement never
    // ended.
    DetSeries real;
    real.name = "real";
    real.curve = {{1, 1, 0},
                  {20, 0.016239316239316293, 0.05128205128205128},
                  {38, 0.0034188034188034067, 0.089743589743589744},
                  {93, 0, 0.25641025641025639}};
    real.genuine = 78;
    real.impostor = 1170;
    real.markers = {{1, false, 0.0034188034188034067, 0.089743589743589744},
                    {1, true, 0.002564102564102555, 0.10256410256410256},
                    {2, false, 0.002564102564102555, 0.10256410256410256},
                    {2, true, 0.002564102564102555, 0.10256410256410256},
                    {3, false, 0.002564102564102555, 0.10256410256410256},
                    {3, true, 0.0017094017094017033, 0.10256410256410256},
                    {4, false, 0.0017094017094017033, 0.12820512820512819},
                    {4, true, 0.0017094017094017033, 0.19230769230769232},
                    {5, false, 0.00085470085470085166, 0.20512820512820512},
                    {5, true, 0, 0.25641025641025639}};
    expectApart(levelLabelBoxes(DetSvg({real}, "DET")));

    // Scores far above the thresholds squeeze the threshold lines together.
    const std::vector<SecurityThresholds> levels = {
        {1, 30, 40}, {2, 40, 50}, {3, 50, 60}, {4, 65, 75}, {5, 80, 90}};
    const std::vector<LabelBox> histogram =
        levelLabelBoxes(HistogramSvg({{"a", 5, "a", 9000}, {"a", 5, "b", 3}}, levels));
    EXPECT_EQ(histogram.size(), levels.size());
    expectApart(histogram);
}

} // namespace
} // namespace dactyl::galleryrun
