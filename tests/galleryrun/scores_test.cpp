// 1:1 scores through the module and the error curves drawn from them.
#include "gallery_fixture.h"

#include <fstream>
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
    ASSERT_TRUE(WriteScoreReports(out, outcome));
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
    EXPECT_NE(read("det.svg").find(">1e-4<"), std::string::npos); // log axes

    std::filesystem::remove(platform::joinPath(gallery, kEnrollRecordFile));
    EXPECT_FALSE(RunGalleryScores(h, kAddr, enroll.gallery, host).success);
}

} // namespace
} // namespace dactyl::galleryrun::testing
