// The figures of a scores run recomputed by hand from a small score set:
// failures to enrol and to acquire, the generalised false-reject rate, the
// intervals, rank-1 and the CMC, FPIR/FNIR, and the worst-first finger list.
#include "galleryrun/gallery_run.h"
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace dactyl::galleryrun {
namespace {

// Templates A, B, C; D failed to enrol; E was never enrolled.
//   probe  A      B      C
//   A5     90     20     10    rank 1
//   A6     40     50     10    rank 2 (B scores higher)
//   B5     30     80     30    rank 1
//   C5      5      5     20    rank 1, below threshold 50
//   E5     60     10     10    non-mated, answered at 50
// No character: A7 (enrolled finger) and E6.
ScoreOutcome handMade() {
    ScoreOutcome o;
    o.success = true;
    o.templates = {"A", "B", "C"};
    o.templatePages = {0, 1, 2};
    o.failedToEnrol = {{"D", "the module refused the merge"}};
    o.enrolledFingers = 3;
    o.attemptedFingers = 4;
    const struct {
        const char* finger;
        int sample;
        int scores[3];
    } rows[] = {{"A", 5, {90, 20, 10}},
                {"A", 6, {40, 50, 10}},
                {"B", 5, {30, 80, 30}},
                {"C", 5, {5, 5, 20}},
                {"E", 5, {60, 10, 10}}};
    for (const auto& r : rows)
        for (int t = 0; t < 3; ++t)
            o.scores.push_back({r.finger, r.sample, o.templates[std::size_t(t)], r.scores[t]});
    o.characterFailures = {{"A", 7}, {"E", 6}};
    o.charFailures = 2;
    return o;
}

TEST(Evidence, RatesAndIntervalsOfAHandMadeScoreSet) {
    const ScoreOutcome o = handMade();
    struct Case {
        const char* name;
        Rate rate;
        int errors, trials;
        double low, high; // Wilson 95 %, or 0 .. 3/n with no error
    };
    const IdentificationRates at50 = IdentificationAt(o.scores, 50);
    const Identification id = IdentificationOf(o.scores);
    const Case cases[] = {
        {"FTE: failed / attempted", RateOf(1, 4), 1, 4, 0.045586, 0.699358},
        // FNMR at 50: genuine 40 and 20 of 90, 40, 80, 20; A7 counts as a reject too.
        {"generalised FRR", GeneralisedRejects(2, 4, 1), 3, 5, 0.230724, 0.882379},
        {"rank-1 misses", id.rank1Misses, 1, 4, 0.045586, 0.699358},
        {"FNIR at 50: A6 beaten, C5 too low", at50.fnir, 2, 4, 0.150036, 0.849964},
        {"FPIR at 50: E5 answered", at50.fpir, 1, 1, 0.206549, 1.0},
        {"rule of three", RateOf(0, 30), 0, 30, 0.0, 0.1},
        {"no trials", RateOf(0, 0), 0, 0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rate.errors, c.errors);
        EXPECT_EQ(c.rate.trials, c.trials);
        EXPECT_NEAR(c.rate.low, c.low, 1e-5);
        EXPECT_NEAR(c.rate.high, c.high, 1e-5);
    }
    EXPECT_EQ(id.matedSearches, 4);
    EXPECT_EQ(id.nonMatedSearches, 1);
    ASSERT_EQ(id.cmc.size(), 3u);
    EXPECT_DOUBLE_EQ(id.cmc[0], 0.75);
    EXPECT_DOUBLE_EQ(id.cmc[1], 1.0);
    // 300 impostor comparisons resolve 1 %, not 0.1 %.
    EXPECT_TRUE(Resolves(300, 0.01));
    EXPECT_FALSE(Resolves(299, 0.01));
    EXPECT_FALSE(Resolves(2999, 0.001));

    const std::vector<FingerFigures> fingers = FingersOf(o, 50);
    std::vector<std::string> order;
    for (const FingerFigures& f : fingers)
        order.push_back(f.finger);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "C", "E", "B", "D"}));
    EXPECT_EQ(fingers[0].falseNonMatches, 1);
    EXPECT_EQ(fingers[0].rank1Misses, 1);
    EXPECT_EQ(fingers[0].characterFailures, 1);
    EXPECT_EQ(fingers[0].genuine, (std::vector<int>{40, 90}));
    EXPECT_EQ(fingers[2].enrollment, "not enrolled");
    EXPECT_EQ(fingers[4].enrollment, "failed to enrol");
}

TEST(Evidence, SummaryCarriesCountsIntervalsAndUnresolvableRates) {
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("dactyl-evidence-" + std::to_string(::getpid()));
    std::filesystem::remove_all(out);
    ScoreOutcome o = handMade();
    o.cancelled = true;
    std::string error;
    // The page shows the metadata as tables, an object's members as rows;
    // what is no object it can read stays as it was given.
    ReportContext context;
    const std::string module = R"({"sensor_type":0,"information_page":{"product":"DACTYL",)"
                               R"("sensor":"S<1>"},"levels":[1,2],"port":null})";
    context.metadata = {{"command_line", "\"g --out <R>\"", "g --out <R>"},
                        {"module", module, module},
                        {"cut_short", R"({"a":)", R"({"a":)"}};
    ASSERT_TRUE(WriteScoreReports(out.string(), o, {{3, 50, 60}}, error, context)) << error;
    std::string summary, fingers, html;
    ASSERT_TRUE(platform::readGbkText((out / "summary.json").string(), summary));
    ASSERT_TRUE(platform::readGbkText((out / "fingers.csv").string(), fingers));
    ASSERT_TRUE(platform::readGbkText((out / "report.html").string(), html));
    for (const char* expected : {
             "\"fte\":0.250000,",
             "\"fmr1000\":null,",
             "\"complete\":false,",
             "\"fte\":{\"rate\":0.250000,\"errors\":1,\"trials\":4,\"low\":0.045587,",
             "\"fta\":{\"rate\":0.285714,\"errors\":2,\"trials\":7,",
             "\"fmr1000\":{\"resolvable\":false,\"impostor_comparisons\":11,\"needed\":3000}",
             "\"enrollment\":{\"attempted\":4,\"enrolled\":3,\"failed\":[{\"finger\":\"D\",",
             "\"rank1\":{\"rate\":0.750000,\"hits\":3,\"trials\":4,",
             "\"fmr_1n_per\":\"comparison\",\"fpir_1n\":{\"rate\":1.000000,\"errors\":1,",
         })
        EXPECT_NE(summary.find(expected), std::string::npos) << expected << "\n" << summary;
    EXPECT_EQ(fingers.rfind("finger,finger_id,enrollment,probes,character_failures,"
                            "false_non_matches,rank1_misses,genuine_min,genuine_median,"
                            "genuine_mean,genuine_max,impostor_max\n"
                            "A,0,enrolled,2,1,1,1,40,90,65.0,90,50\n",
                            0),
              0u)
        << fingers;
    for (const char* expected : {
             "<td>command line</td><td>g --out &lt;R&gt;</td>",
             "<td>module</td><td><table class=\"members\"><tr><th>sensor type</th><td>0</td></tr>",
             "<tr><th>information page</th><td><table class=\"members\"><tr><th>product</th>"
             "<td>DACTYL</td></tr><tr><th>sensor</th><td>S&lt;1&gt;</td></tr></table>",
             "<tr><th>levels</th><td>1, 2</td></tr><tr><th>port</th><td>-</td></tr></table>",
             "<td>cut short</td><td>{&quot;a&quot;:</td>",
         })
        EXPECT_NE(html.find(expected), std::string::npos) << expected;
    EXPECT_EQ(html.find("{&quot;sensor_type"), std::string::npos) << "raw JSON on the page";
    EXPECT_NE(html.find("class=\"incomplete\""), std::string::npos);
    EXPECT_NE(html.find("not resolvable: 11 impostor comparisons"), std::string::npos);
    std::filesystem::remove_all(out);
}

} // namespace
} // namespace dactyl::galleryrun
