// 1:1 scores through the module and the error curves drawn from them.
#include "gallery_fixture.h"

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace dactyl::galleryrun::testing {
namespace {

TEST(ErrorCurves, RatesAtEveryThresholdAndTheCrossing) {
    // Genuine 10, 20, 30, 40; impostor 5, 15, 25.
    std::vector<MatchScore> scores;
    for (int s : {10, 20, 30, 40})
        scores.push_back({"a", 5, "a", s});
    for (int s : {5, 15, 25})
        scores.push_back({"a", 5, "b", s});
    const std::vector<DetPoint> curve = DetCurve(scores);
    ASSERT_EQ(curve.size(), 8u); // every score, then one above them all
    EXPECT_EQ(curve.front().threshold, 5);
    EXPECT_DOUBLE_EQ(curve.front().fmr, 1.0);
    EXPECT_DOUBLE_EQ(curve.front().fnmr, 0.0);
    EXPECT_EQ(curve[3].threshold, 20); // impostor 25 passes, genuine 10 fails
    EXPECT_NEAR(curve[3].fmr, 1.0 / 3, 1e-9);
    EXPECT_DOUBLE_EQ(curve[3].fnmr, 0.25);
    EXPECT_DOUBLE_EQ(curve.back().fmr, 0.0);
    EXPECT_DOUBLE_EQ(curve.back().fnmr, 1.0);
    const ErrorRates rates = ErrorRatesOf(curve);
    EXPECT_EQ(rates.eerThreshold, 20);
    EXPECT_NEAR(rates.eer, (1.0 / 3 + 0.25) / 2, 1e-9);
    EXPECT_DOUBLE_EQ(rates.zeroFmr, 0.5); // threshold 30
    EXPECT_DOUBLE_EQ(rates.fmr100, 0.5);
    EXPECT_TRUE(DetCurve({}).empty());
}

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

double jsonNumber(const std::string& json, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":(-?[0-9.]+)")))
        return NAN;
    return std::stod(m[1]);
}

TEST(ErrorCurves, SummaryAgreesWithTheCurveFile) {
    // Overlapping genuine and impostor scores, with ties across the two.
    std::vector<MatchScore> scores;
    for (int s : {12, 25, 31, 40, 40, 47, 55, 62, 70, 88})
        scores.push_back({"a", 5, "a", s});
    for (int s : {0, 0, 3, 9, 12, 18, 25, 27, 33, 40, 41, 52})
        scores.push_back({"a", 5, "b", s});
    ScoreOutcome outcome;
    outcome.success = true;
    outcome.scores = scores;
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("dactyl-det-" + std::to_string(::getpid()));
    std::filesystem::remove_all(out);
    // Level 3's thresholds lie between scores; level 9's beyond every score.
    const std::vector<SecurityThresholds> levels = {{1, 12, 25}, {3, 44, 58}, {9, 500, 900}};
    ASSERT_TRUE(WriteScoreReports(out.string(), outcome, levels));
    const std::string summary = readText((out / "summary.json").string());

    struct Row {
        int threshold;
        double fmr, fnmr;
    };
    std::vector<Row> rows;
    std::istringstream det(readText((out / "det.csv").string()));
    std::string line;
    std::getline(det, line);
    EXPECT_EQ(line, "threshold,fmr,fnmr");
    while (std::getline(det, line)) {
        Row r{};
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf", &r.threshold, &r.fmr, &r.fnmr), 3)
            << line;
        rows.push_back(r);
    }
    ASSERT_GE(rows.size(), 3u);
    // The curves cross where FMR - FNMR changes sign; the EER sits at that row.
    std::size_t cross = 0;
    while (cross < rows.size() && rows[cross].fmr > rows[cross].fnmr)
        ++cross;
    ASSERT_LT(cross, rows.size());
    if (cross > 0 &&
        rows[cross - 1].fmr - rows[cross - 1].fnmr < rows[cross].fnmr - rows[cross].fmr)
        --cross; // the row before is closer to the crossing
    EXPECT_EQ(jsonNumber(summary, "eer_threshold"), rows[cross].threshold) << summary;
    EXPECT_NEAR(jsonNumber(summary, "eer"), (rows[cross].fmr + rows[cross].fnmr) / 2, 1e-6);

    // Each level's rates are those of the first curve row at or above its threshold.
    const auto rowAt = [&](int threshold) {
        for (const Row& r : rows)
            if (r.threshold >= threshold)
                return r;
        return Row{threshold, 0.0, 1.0};
    };
    std::smatch m;
    std::string rest = summary;
    std::size_t seen = 0;
    const std::regex entry("\\{\"level\":(\\d+),\"threshold\":(\\d+),\"fmr\":([0-9.]+),"
                           "\"fnmr\":([0-9.]+),\"threshold_1n\":(\\d+),\"fmr_1n\":([0-9.]+),"
                           "\"fnmr_1n\":([0-9.]+),");
    while (std::regex_search(rest, m, entry)) {
        ASSERT_LT(seen, levels.size());
        const SecurityThresholds& level = levels[seen++];
        EXPECT_EQ(std::stoi(m[1]), level.level);
        EXPECT_EQ(std::stoi(m[2]), level.oneToOne);
        EXPECT_EQ(std::stoi(m[5]), level.oneToMany);
        const Row one = rowAt(level.oneToOne), many = rowAt(level.oneToMany);
        EXPECT_NEAR(std::stod(m[3]), one.fmr, 1e-6) << level.level;
        EXPECT_NEAR(std::stod(m[4]), one.fnmr, 1e-6) << level.level;
        EXPECT_NEAR(std::stod(m[6]), many.fmr, 1e-6) << level.level;
        EXPECT_NEAR(std::stod(m[7]), many.fnmr, 1e-6) << level.level;
        rest = m.suffix();
    }
    EXPECT_EQ(seen, levels.size()) << summary;
    // Spot values: threshold 44 passes impostors 52 only, fails genuine 12..40.
    EXPECT_NEAR(RatesAt(scores, 44).fmr, 1.0 / 12, 1e-9);
    EXPECT_NEAR(RatesAt(scores, 44).fnmr, 5.0 / 10, 1e-9);
    std::filesystem::remove_all(out);
}

TEST_F(GalleryFixture, ScoresOfAnEnrolledGalleryAndTheirReports) {
    boot();
    for (int f = 1; f <= 3; ++f) {
        char name[16];
        for (int s = 0; s < 7; ++s) {
            std::snprintf(name, sizeof name, "%03d%04d.bmp", f, s);
            writeImage(name, std::uint8_t(f), f != 2 || s != 6);
        }
    }
    EnrollSettings enroll;
    enroll.gallery.strBmpDir = gallery;
    EnrollHost quiet;
    ASSERT_TRUE(RunGalleryEnrollment(h, kAddr, enroll, quiet).success);
    RunHost host;
    const ScoreOutcome outcome = RunGalleryScores(h, kAddr, enroll.gallery, host);
    ASSERT_TRUE(outcome.success) << outcome.error;
    EXPECT_EQ(outcome.charFailures, 1);
    ASSERT_EQ(outcome.scores.size(), 5u * 3); // samples 5, 6 of three fingers, one failing
    int genuine = 0;
    for (const MatchScore& s : outcome.scores) {
        genuine += s.genuine();
        EXPECT_EQ(s.score, s.genuine() ? 200 : 10);
    }
    EXPECT_EQ(genuine, 5);

    const std::string out = (folder / "report").string();
    ASSERT_TRUE(WriteScoreReports(out, outcome, {}));
    const auto read = [&](const char* name) {
        std::ifstream file(platform::joinPath(out, name));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    const std::string summary = read("summary.json");
    EXPECT_NE(summary.find("\"genuine_comparisons\":5,\"impostor_comparisons\":10,\"fte\":0.000000,"
                           "\"eer\":0.000000,\"eer_threshold\":200,"),
              std::string::npos)
        << summary;
    // The crossing in summary.json is a row of det.csv.
    EXPECT_NE(read("det.csv").find("\n200,0.000000,0.000000\n"), std::string::npos);
    EXPECT_EQ(read("scores.csv")
                  .rfind("finger,sample,template_finger,kind,score\n001,5,001,genuine,200\n", 0),
              0u);
    for (const char* svg : {"det.svg", "histograms.svg"}) {
        const std::string text = read(svg);
        EXPECT_EQ(text.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << svg;
        EXPECT_NE(text.find("<polyline"), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
        EXPECT_EQ(text.find("nan"), std::string::npos);
    }
    EXPECT_NE(read("det.svg").find(">0.1%<"), std::string::npos); // axes in percent

    std::filesystem::remove(platform::joinPath(gallery, kEnrollRecordFile));
    EXPECT_FALSE(RunGalleryScores(h, kAddr, enroll.gallery, host).success);
}

} // namespace
} // namespace dactyl::galleryrun::testing
