// The virtual module's default engine keeps its library prepared between
// searches: a page whose bytes change must be searched as it is now.
#include "module/module.h"

#include <gtest/gtest.h>

namespace dactyl::module {
namespace {

Bytes characterOf(const fingerprint::MasterPrint& master, int impression) {
    fingerprint::ImpressionRequest rq;
    rq.finger = master.finger;
    rq.impression = impression;
    rq.seed = master.seed;
    const fingerprint::Extraction e =
        fingerprint::extract(fingerprint::impression(master, rq), 512);
    EXPECT_EQ(e.code, 0);
    return e.character;
}

TEST(LibraryEngine, FindsTheMateInALargeLibraryAfterPagesChange) {
    std::vector<Bytes> strangers;
    for (int finger = 2; finger <= 4; ++finger)
        strangers.push_back(characterOf(fingerprint::masterPrint(finger, 5), 1));
    const fingerprint::MasterPrint finger1 = fingerprint::masterPrint(1, 5);
    const Bytes probe = characterOf(finger1, 0);
    const Bytes mate = characterOf(finger1, 1);
    // Large enough for the quick look; empty pages and foreign bytes between.
    std::vector<Bytes> library(120);
    for (std::size_t page = 0; page < library.size(); ++page)
        if (page % 2 == 1)
            library[page] = strangers[page % strangers.size()];
    library[7] = Bytes(512, 0xAB);
    library[88] = mate;

    LibraryEngine engine;
    const int limit = engine.threshold(3, true);
    auto found = engine.bestMatch(probe, library, 0, library.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->page, 88u);
    EXPECT_GE(found->score, limit);
    EXPECT_EQ(found->score, engine.score(probe, mate));

    // The mate moves; the range leaves out where it is, then takes it in.
    library[88] = strangers[0];
    library[31] = mate;
    found = engine.bestMatch(probe, library, 40, library.size());
    ASSERT_TRUE(found);
    EXPECT_LT(found->score, limit);
    found = engine.bestMatch(probe, library, 0, library.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->page, 31u);

    // Nothing used in range; a probe that is not ours scores like score() does.
    EXPECT_FALSE(engine.bestMatch(probe, std::vector<Bytes>(60), 0, 60));
    found = engine.bestMatch(Bytes(512, 0x11), library, 0, library.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->score, 0);
}

} // namespace
} // namespace dactyl::module
