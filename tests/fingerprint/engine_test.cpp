#include "fingerprint/engine.h"
#include "fingerprint/matcher.h"
#include "fingerprint/minutiae_lib.h"
#include "fingerprint/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <random>

namespace fp = dactyl::fingerprint;

namespace {

constexpr std::uint32_t kSeed = 77;

// Masters are the slow part: make each one once.
const fp::MasterPrint& master(int finger) {
    static std::map<int, fp::MasterPrint> masters;
    auto it = masters.find(finger);
    if (it == masters.end())
        it = masters.emplace(finger, fp::masterPrint(finger, kSeed)).first;
    return it->second;
}

fp::Image press(int finger, int impression, bool fake = false) {
    fp::ImpressionRequest rq;
    rq.finger = finger;
    rq.impression = impression;
    rq.seed = kSeed;
    rq.fake = fake;
    return fp::impression(master(finger), rq);
}

fp::Bytes character(int finger, int impression, std::size_t bytes = 512) {
    const fp::Extraction e = fp::extract(press(finger, impression), bytes);
    EXPECT_EQ(e.code, 0) << "finger " << finger << " impression " << impression;
    return e.character;
}

struct Points {
    std::array<std::uint16_t, 240> xy{};
    std::int32_t count = -1;
};

} // namespace

TEST(Matching, SameFingerMatchesAcrossImpressionsAndOthersDoNot) {
    const int match = fp::threshold(3, false);
    std::vector<std::vector<fp::Bytes>> chars;
    for (int finger = 1; finger <= 3; ++finger)
        chars.push_back({character(finger, 0), character(finger, 1), character(finger, 2)});
    for (int f = 0; f < 3; ++f)
        for (int g = 0; g < 3; ++g)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    if (f == g && i == j)
                        continue;
                    const int s = fp::score(chars[f][i], chars[g][j]);
                    if (f == g)
                        EXPECT_GE(s, match) << "finger " << f << " impressions " << i << "," << j;
                    else
                        EXPECT_LT(s, match) << "fingers " << f << "," << g;
                }
    EXPECT_EQ(fp::score(chars[0][0], chars[0][0]), 1000);
}

TEST(Matching, ThresholdsRiseWithTheSecurityLevelAndAreStricterForSearch) {
    EXPECT_EQ(fp::threshold(3, false), 50);
    for (int level = 1; level <= 5; ++level) {
        EXPECT_GT(fp::threshold(level, true), fp::threshold(level, false));
        if (level > 1) {
            EXPECT_GT(fp::threshold(level, false), fp::threshold(level - 1, false));
        }
    }
    EXPECT_EQ(fp::threshold(0, false), fp::threshold(1, false));
    EXPECT_EQ(fp::threshold(9, false), fp::threshold(5, false));
}

TEST(Search, FindsTheMateInALargeLibraryOnOneOrTwoThreads) {
    // Large enough to be ranked by the quick look first; strangers repeated,
    // empty pages between them.
    const auto probe = fp::prepare(character(1, 0));
    std::vector<std::shared_ptr<const fp::Prepared>> strangers;
    for (int finger = 2; finger <= 5; ++finger)
        strangers.push_back(fp::prepare(character(finger, 1)));
    std::vector<std::shared_ptr<const fp::Prepared>> library;
    for (int k = 0; k < 150; ++k)
        library.push_back(k % 7 == 3 ? nullptr : strangers[k % strangers.size()]);
    const auto mate = fp::prepare(character(1, 1));
    library[97] = mate;
    library.push_back(nullptr);
    for (const int threads : {1, 2}) {
        const auto hit = fp::search(*probe, library, threads);
        ASSERT_TRUE(hit) << threads;
        EXPECT_EQ(hit->index, 97u) << threads;
        EXPECT_EQ(hit->score, fp::score(*probe, *mate)) << threads;
        EXPECT_GE(hit->score, fp::threshold(3, true)) << threads;
    }
    // Without the mate a stranger is the best, far below any threshold.
    library[97] = nullptr;
    const auto best = fp::search(*probe, library);
    ASSERT_TRUE(best);
    EXPECT_TRUE(library[best->index]);
    EXPECT_LT(best->score, fp::threshold(1, true));
    EXPECT_FALSE(fp::search(*probe, std::vector<std::shared_ptr<const fp::Prepared>>(60)));
}

TEST(Merge, TemplateOfSeveralPressesMatchesANewPress) {
    const std::vector<fp::Bytes> presses{character(1, 0), character(1, 1), character(1, 2)};
    for (std::size_t length : {256u, 512u, 1024u, 1536u}) {
        const fp::Merge m = fp::merge(presses, length, false);
        ASSERT_EQ(m.code, 0) << length;
        EXPECT_EQ(m.templ.size(), length);
        EXPECT_TRUE(fp::isOurs(m.templ));
        EXPECT_GE(fp::score(m.templ, character(1, 3)), fp::threshold(3, false)) << length;
        EXPECT_LT(fp::score(m.templ, character(2, 3)), fp::threshold(3, false)) << length;
    }
}

TEST(Merge, RefusesStrangersAndAsksForAMovedPress) {
    const fp::Bytes a = character(1, 0), b = character(2, 0);
    const std::vector<fp::Bytes> strangers{a, b};
    EXPECT_EQ(fp::merge(strangers, 512, false).code, 0x0A);
    EXPECT_EQ(fp::merge(strangers, 512, true).code, 0x47);
    const std::vector<fp::Bytes> samePlace{a, a};
    EXPECT_EQ(fp::merge(samePlace, 512, true).code, 0x46);
    EXPECT_EQ(fp::merge(samePlace, 512, false).code, 0);
    const std::vector<fp::Bytes> foreign{a, fp::Bytes(512, 0x55)};
    EXPECT_EQ(fp::merge(foreign, 512, false).code, 0x0A);
    EXPECT_EQ(fp::merge({}, 512, false).code, 0x0A);
    const std::vector<fp::Bytes> seven(7, a);
    EXPECT_EQ(fp::merge(seven, 512, false).code, 0x0A);
}

// Enrollment clients rely on the merge as their only check that two presses
// came from one finger.
TEST(Merge, PressesOfTwoDifferentFingersAreRefusedAndOfOneFingerMerged) {
    struct Case {
        int fingerA, impressionA, fingerB, impressionB;
    };
    static constexpr Case kCases[] = {{1, 0, 2, 0}, {2, 1, 3, 2}, {3, 0, 4, 3}, {4, 2, 5, 1},
                                      {5, 0, 6, 0}, {6, 3, 1, 1}, {1, 2, 4, 0}, {2, 0, 5, 3}};
    for (const Case& c : kCases) {
        const std::vector<fp::Bytes> two{character(c.fingerA, c.impressionA),
                                         character(c.fingerB, c.impressionB)};
        EXPECT_EQ(fp::merge(two, 512, false).code, 0x0A) << c.fingerA << " and " << c.fingerB;
        const std::vector<fp::Bytes> same{character(c.fingerA, c.impressionA),
                                          character(c.fingerA, c.impressionB)};
        EXPECT_EQ(fp::merge(same, 512, false).code, 0) << "finger " << c.fingerA;
    }
}

// An impression larger than the sensor, to take windows of.
fp::Image largeImpression(int finger, int impression = 0) {
    fp::ImpressionRequest rq;
    rq.finger = finger;
    rq.impression = impression;
    rq.seed = kSeed;
    rq.width = 420;
    rq.height = 440;
    return fp::impression(master(finger), rq);
}

// A window of a larger image of the finger, as one press of a small sensor sees it.
fp::Bytes windowOf(const fp::Image& whole, int left, int top) {
    fp::Image part;
    part.width = 256;
    part.height = 288;
    part.pixels.assign(static_cast<std::size_t>(part.width) * part.height, 255);
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            if (x + left < whole.width && y + top < whole.height)
                part.pixels[static_cast<std::size_t>(y) * part.width + x] =
                    whole.pixels[static_cast<std::size_t>(y + top) * whole.width + x + left];
    const fp::Extraction e = fp::extract(part, 512);
    EXPECT_EQ(e.code, 0) << left << "," << top;
    return e.character;
}

TEST(Merge, PressesThatOverlapGrowTheTemplateBeyondTheFirstPress) {
    const fp::Image whole = largeImpression(3);
    // The second press lies right of the first, the third below it.
    const std::vector<fp::Bytes> presses{windowOf(whole, 40, 40), windowOf(whole, 130, 50),
                                         windowOf(whole, 60, 120)};
    const fp::Merge m = fp::merge(presses, 512, false);
    ASSERT_EQ(m.code, 0);
    ASSERT_EQ(m.templ.size(), 512u);
    const auto f = fp::detail::decode(m.templ.data(), m.templ.size());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->presses, 3);
    EXPECT_GT(f->width, 256);
    EXPECT_GT(f->height, 288);
    // Minutiae several presses saw lead the template (the wide layout keeps
    // how many saw each).
    const fp::Merge wide = fp::merge(presses, 1024, false);
    ASSERT_EQ(wide.code, 0);
    const auto w = fp::detail::decode(wide.templ.data(), wide.templ.size());
    ASSERT_TRUE(w && w->points.size() > 20);
    EXPECT_EQ(w->points.front().support, 3);
    EXPECT_EQ(w->points.back().support, 1);
    // A press far to the right and below, which the first press barely
    // touches, matches the template better than it matches the first press.
    const fp::Bytes later = windowOf(whole, 150, 140);
    EXPECT_GE(fp::score(later, m.templ), fp::threshold(3, false));
    EXPECT_GT(fp::score(later, m.templ), fp::score(later, presses[0]));
    // The template goes on growing in the module's incremental merge.
    const std::vector<fp::Bytes> more{m.templ, later};
    const fp::Merge grown = fp::merge(more, 512, true);
    ASSERT_EQ(grown.code, 0);
    EXPECT_EQ(fp::detail::decode(grown.templ.data(), grown.templ.size())->presses, 4);
}

// One press that matches none of the others is left out; presses that fall
// into two groups that match each other nowhere are refused.
TEST(Merge, AnOddPressIsLeftOutButTwoGroupsAreRefused) {
    const fp::Bytes a0 = character(1, 0), a1 = character(1, 1), a2 = character(1, 2);
    const fp::Bytes b0 = character(2, 0), b1 = character(2, 1);
    const std::vector<fp::Bytes> oneOdd{a0, b0, a1};
    const fp::Merge m = fp::merge(oneOdd, 512, false);
    ASSERT_EQ(m.code, 0);
    EXPECT_EQ(fp::detail::decode(m.templ.data(), m.templ.size())->presses, 2);
    EXPECT_GE(fp::score(a2, m.templ), fp::threshold(3, false));
    EXPECT_LT(fp::score(character(2, 2), m.templ), fp::threshold(1, false));
    const std::vector<fp::Bytes> twoGroups{a0, b0, a1, b1};
    EXPECT_EQ(fp::merge(twoGroups, 512, false).code, 0x0A);
    const std::vector<fp::Bytes> allOdd{a0, b0, character(3, 0)};
    EXPECT_EQ(fp::merge(allOdd, 512, false).code, 0x0A);
    // The incremental merge takes no press that does not match what it holds.
    const std::vector<fp::Bytes> stranger{m.templ, b1};
    EXPECT_EQ(fp::merge(stranger, 512, true).code, 0x47);
}

// A minutia only one press saw is that press's noise where several others
// lay and missed it, but with two others it is as often a true one they
// missed: three presses keep it, four drop it.
TEST(Merge, AMinutiaOnePressSawIsDroppedOnlyWhereThreeOthersMissedIt) {
    const fp::Bytes base = character(1, 0);
    auto f = fp::detail::decode(base.data(), base.size());
    ASSERT_TRUE(f && f->points.size() >= 20);
    // A spot well inside the print, far from every minutia it has.
    float cx = 0, cy = 0;
    for (const auto& p : f->points) {
        cx += p.x / static_cast<float>(f->points.size());
        cy += p.y / static_cast<float>(f->points.size());
    }
    auto clearance = [&](float x, float y) {
        float d = 1e9f;
        for (const auto& p : f->points)
            d = std::min(d, std::hypot(p.x - x, p.y - y));
        return d;
    };
    float sx = cx, sy = cy;
    for (float dy = -40; dy <= 40; dy += 4)
        for (float dx = -40; dx <= 40; dx += 4)
            if (clearance(cx + dx, cy + dy) > clearance(sx, sy)) {
                sx = cx + dx;
                sy = cy + dy;
            }
    ASSERT_GT(clearance(sx, sy), 14.0f);
    fp::detail::Features odd = *f;
    fp::detail::Point extra = f->points.front();
    extra.x = sx;
    extra.y = sy;
    extra.quality = 90;
    odd.points.insert(odd.points.begin(), extra);
    const fp::Bytes withExtra = fp::detail::encode(odd, 512, false);
    auto kept = [&](const fp::Bytes& templ) {
        const auto points = fp::minutiae(templ);
        return std::any_of(points.begin(), points.end(), [&](const fp::Minutia& m) {
            return std::hypot(m.x - sx, m.y - sy) < 2.0f;
        });
    };
    const std::vector<fp::Bytes> three{withExtra, base, base};
    const fp::Merge m3 = fp::merge(three, 512, false);
    ASSERT_EQ(m3.code, 0);
    EXPECT_TRUE(kept(m3.templ));
    const std::vector<fp::Bytes> four{withExtra, base, base, base};
    const fp::Merge m4 = fp::merge(four, 512, false);
    ASSERT_EQ(m4.code, 0);
    EXPECT_FALSE(kept(m4.templ));
}

// Templates written before merging grew the frame (the first press's frame,
// no support per minutia) still load, match and merge on.
TEST(Merge, TemplatesOfTheEarlierLayoutStillLoadMatchAndMerge) {
    // Such a template, as it lay in a module's flash: kind 2, three presses,
    // the first press's size, points inside it.
    auto f = fp::detail::decode(character(4, 0).data(), 512);
    ASSERT_TRUE(f);
    f->presses = 3;
    for (auto& p : f->points)
        p.kind = fp::detail::kUnknownKind;
    const fp::Bytes stored = fp::detail::encode(*f, 512, true);
    ASSERT_EQ(stored[2], 2);
    ASSERT_EQ(stored[9], 0);
    ASSERT_TRUE(fp::isOurs(stored));
    EXPECT_GE(fp::score(character(4, 3), stored), fp::threshold(3, false));
    EXPECT_LT(fp::score(character(5, 3), stored), fp::threshold(1, false));
    const std::vector<fp::Bytes> more{stored, character(4, 1)};
    const fp::Merge m = fp::merge(more, 512, true);
    ASSERT_EQ(m.code, 0);
    EXPECT_EQ(fp::detail::decode(m.templ.data(), m.templ.size())->presses, 4);
    EXPECT_GE(fp::score(character(4, 3), m.templ), fp::threshold(3, false));
}

TEST(TemplateFormat, PointReadersReadTheirLayoutAndAgreeWithTheMinutiae) {
    const std::vector<fp::Bytes> presses{character(1, 0), character(1, 1)};
    struct Case {
        std::size_t length;
        bool firstReads;
    };
    for (const Case c : {Case{512, true}, Case{256, true}, Case{1024, false}, Case{4096, false}}) {
        const fp::Merge m = fp::merge(presses, c.length, false);
        ASSERT_EQ(m.code, 0);
        // The module's upload buffer is larger than the template and zeroed.
        std::vector<unsigned char> buffer(102400, 0);
        std::copy(m.templ.begin(), m.templ.end(), buffer.begin());
        Points first, second;
        EXPECT_EQ(VUVEV_FtrToPoints(buffer.data(), first.xy.data(), &first.count),
                  c.firstReads ? 1 : 0);
        EXPECT_EQ(VUVEV_FtrToPoints2(buffer.data(), second.xy.data(), &second.count),
                  c.firstReads ? 0 : 1);
        const Points& read = c.firstReads ? first : second;
        const auto list = fp::minutiae(m.templ);
        ASSERT_EQ(read.count, static_cast<std::int32_t>(list.size())) << c.length;
        EXPECT_GE(read.count, 10);
        EXPECT_LE(read.count, 120);
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(read.xy[2 * i], list[i].x);
            EXPECT_EQ(read.xy[2 * i + 1], list[i].y);
            EXPECT_LT(list[i].x, 256);
            EXPECT_LT(list[i].y, 288);
            EXPECT_LT(list[i].direction, 360);
        }
        EXPECT_EQ(c.firstReads ? second.count : first.count, -1)
            << "refusal leaves the count alone";
    }
}

TEST(TemplateFormat, KindsOfMinutiaeSurviveBothLayoutsAndOlderCharactersReadAsUnknown) {
    namespace d = fp::detail;
    const fp::Bytes stored = character(1, 0);
    const auto features = d::decode(stored.data(), stored.size());
    ASSERT_TRUE(features);
    const auto count = [&](const d::Features& f, int kind) {
        return std::count_if(f.points.begin(), f.points.end(),
                             [&](const d::Point& p) { return p.kind == kind; });
    };
    EXPECT_GT(count(*features, d::kEnding), 0);
    EXPECT_GT(count(*features, d::kBifurcation), 0);
    EXPECT_EQ(count(*features, d::kUnknownKind), 0);
    for (const std::size_t length : {std::size_t{512}, std::size_t{2048}}) {
        const fp::Bytes again = d::encode(*features, length, false);
        const auto read = d::decode(again.data(), again.size());
        ASSERT_TRUE(read) << length;
        ASSERT_EQ(read->points.size(), features->points.size()) << length;
        for (std::size_t i = 0; i < read->points.size(); ++i) {
            EXPECT_EQ(read->points[i].kind, features->points[i].kind) << length << " " << i;
            EXPECT_EQ(read->points[i].quality, features->points[i].quality) << length << " " << i;
        }
    }
    // Too short for even the header: zeros of that length, read as nothing.
    for (const std::size_t length : {std::size_t{0}, std::size_t{8}, d::kMinBytes - 1}) {
        const fp::Bytes tiny = d::encode(*features, length, false);
        EXPECT_EQ(tiny, fp::Bytes(length, 0)) << length;
        EXPECT_FALSE(fp::isOurs(tiny)) << length;
    }
    // Written before kinds were kept: flag clear, qualities as they were.
    d::Features older = *features;
    for (d::Point& p : older.points)
        p.kind = d::kUnknownKind;
    const fp::Bytes old = d::encode(older, 512, false);
    EXPECT_EQ(old[9], 0);
    const auto read = d::decode(old.data(), old.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(count(*read, d::kUnknownKind), static_cast<long>(read->points.size()));
    // Such a character still matches, and no pair of it counts as of another kind.
    const fp::Bytes other = character(1, 1);
    EXPECT_GE(fp::score(old, other), fp::score(stored, other));
    EXPECT_GE(fp::score(old, other), fp::threshold(3, false));
}

// A merged template records which presses saw each minutia, so a probe is
// also scored against each press's own part; templates without the record
// (older ones) load and match as the whole.
TEST(TemplateFormat, MergedTemplatesRecordEachMinutiasPressesAndOlderOnesStillMatch) {
    namespace d = fp::detail;
    for (const int presses : {3, 5}) {
        std::vector<fp::Bytes> chars;
        for (int k = 0; k < presses; ++k)
            chars.push_back(character(1, k));
        for (const std::size_t length : {std::size_t{512}, std::size_t{1024}}) {
            const fp::Merge m = fp::merge(chars, length, false);
            ASSERT_EQ(m.code, 0) << presses << " " << length;
            ASSERT_TRUE(m.templ[9] & 0x02) << presses << " " << length;
            const auto f = d::decode(m.templ.data(), m.templ.size());
            ASSERT_TRUE(f);
            ASSERT_EQ(f->presses, presses);
            unsigned seen = 0;
            bool shared = false;
            for (const d::Point& p : f->points) {
                ASSERT_NE(p.pressMask, 0);
                ASSERT_LT(p.pressMask, 1u << presses);
                seen |= p.pressMask;
                shared = shared || std::popcount(p.pressMask) > 1;
            }
            EXPECT_EQ(seen, (1u << presses) - 1) << presses << " " << length;
            EXPECT_TRUE(shared);
            EXPECT_EQ(d::encode(*f, length, true), m.templ) << "round trip";
            // The same points without the record, as an older template holds them.
            d::Features older = *f;
            for (d::Point& p : older.points)
                p.pressMask = 0;
            const fp::Bytes old = d::encode(older, length, true);
            EXPECT_EQ(old[9] & 0x02, 0);
            ASSERT_EQ(d::decode(old.data(), old.size())->points.size(), f->points.size());
            const fp::Bytes probe = character(1, 6);
            EXPECT_GE(fp::score(probe, old), fp::threshold(3, false));
            EXPECT_GE(fp::score(probe, m.templ), fp::threshold(3, false));
            EXPECT_GE(fp::score(m.templ, probe), fp::threshold(3, false)) << "either side";
            EXPECT_LT(fp::score(character(2, 6), m.templ), fp::threshold(1, false));
            // A table cut short is refused.
            fp::Bytes cut = m.templ;
            cut.resize(d::announcedBytes(cut.data(), length >= d::kWideFrom ? d::Layout::Wide
                                                                            : d::Layout::Compact) -
                       1);
            EXPECT_FALSE(d::decode(cut.data(), cut.size()));
        }
    }
}

TEST(Matching, MinutiaeOfAnotherKindPairButCountLess) {
    namespace d = fp::detail;
    const fp::Bytes stored = character(2, 0);
    const auto features = d::decode(stored.data(), stored.size());
    ASSERT_TRUE(features);
    d::Features swapped = *features;
    for (d::Point& p : swapped.points)
        p.kind = p.kind == d::kEnding ? d::kBifurcation : d::kEnding;
    const auto same = d::compare(d::prepare(*features), d::prepare(*features));
    const auto other = d::compare(d::prepare(*features), d::prepare(swapped));
    EXPECT_EQ(other.pairs.size(), same.pairs.size());
    EXPECT_LT(other.score, same.score);
    EXPECT_GT(other.score, 0);
}

TEST(TemplateFormat, ForeignBytesAreRefusedEverywhere) {
    const fp::Bytes good = character(1, 0);
    std::mt19937 random(5);
    fp::Bytes noise(512);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(random());
    fp::Bytes flipped = good;
    flipped[20] ^= 0x01; // a point changed: the check value no longer fits
    fp::Bytes tooMany = good;
    tooMany[3] = 121;
    fp::Bytes truncated(good.begin(), good.begin() + 16);
    const std::vector<fp::Bytes> foreign{
        fp::Bytes(512, 0), fp::Bytes(512, 0xFF), noise, flipped, tooMany, truncated, fp::Bytes{}};
    for (std::size_t i = 0; i < foreign.size(); ++i) {
        const fp::Bytes& f = foreign[i];
        EXPECT_FALSE(fp::isOurs(f)) << i;
        EXPECT_TRUE(fp::minutiae(f).empty()) << i;
        EXPECT_EQ(fp::score(f, good), 0) << i;
        EXPECT_EQ(fp::score(good, f), 0) << i;
        EXPECT_EQ(fp::prepare(f), nullptr) << i;
        if (i + 2 < foreign.size()) { // the readers need a full header
            std::vector<unsigned char> buffer(f.begin(), f.end());
            buffer.resize(1024, 0);
            Points p;
            EXPECT_EQ(VUVEV_FtrToPoints(buffer.data(), p.xy.data(), &p.count), 0) << i;
            EXPECT_EQ(VUVEV_FtrToPoints2(buffer.data(), p.xy.data(), &p.count), 0) << i;
            EXPECT_EQ(p.count, -1);
        }
    }
    Points p;
    EXPECT_EQ(VUVEV_FtrToPoints(nullptr, p.xy.data(), &p.count), 0);
    EXPECT_EQ(VUVEV_FtrToPoints2(good.data(), nullptr, &p.count), 0);
}

TEST(Synthetic, ImpressionsAreDeterministicAndDiffer) {
    fp::ImpressionRequest rq;
    rq.finger = 4;
    rq.impression = 2;
    rq.seed = kSeed;
    const fp::Image a = fp::impression(rq);
    EXPECT_EQ(a.width, 256);
    EXPECT_EQ(a.height, 288);
    EXPECT_EQ(a.pixels, fp::impression(rq).pixels);
    EXPECT_EQ(a.pixels, fp::impression(master(4), rq).pixels);
    rq.impression = 3;
    EXPECT_NE(a.pixels, fp::impression(master(4), rq).pixels);
    rq.profile = fp::ImpressionProfile::Hard;
    EXPECT_NE(a.pixels, fp::impression(master(4), rq).pixels);
    EXPECT_EQ(fp::extract(a, 512).character, fp::extract(a, 512).character);
}

// Field impressions are taken as a small sensor takes them in daily use: still
// mostly usable, but genuine pairs score clearly lower than the hard profile's.
TEST(Synthetic, FieldImpressionsAreUsableButHarderThanHard) {
    constexpr int kFingers = 8, kImpressions = 4;
    // The mean genuine score; counts the images extracted and the pairs below level 3.
    auto genuine = [&](fp::ImpressionProfile profile, int& extracted, int& failing) {
        std::vector<std::shared_ptr<const fp::Prepared>> prepared;
        double sum = 0;
        int pairs = 0;
        for (int f = 1; f <= kFingers; ++f) {
            prepared.clear();
            for (int i = 0; i < kImpressions; ++i) {
                fp::ImpressionRequest rq;
                rq.finger = f;
                rq.impression = i;
                rq.seed = kSeed;
                rq.profile = profile;
                const fp::Extraction e = fp::extract(fp::impression(master(f), rq), 512);
                if (e.code == 0) {
                    ++extracted;
                    prepared.push_back(fp::prepare(e.character));
                }
            }
            for (std::size_t a = 0; a < prepared.size(); ++a)
                for (std::size_t b = a + 1; b < prepared.size(); ++b, ++pairs) {
                    const int score = fp::score(*prepared[a], *prepared[b]);
                    sum += score;
                    failing += score < fp::threshold(3, false);
                }
        }
        return pairs ? sum / pairs : 0.0;
    };
    int fieldExtracted = 0, hardExtracted = 0, fieldFailing = 0, hardFailing = 0;
    const double field = genuine(fp::ImpressionProfile::Field, fieldExtracted, fieldFailing);
    const double hard = genuine(fp::ImpressionProfile::Hard, hardExtracted, hardFailing);
    EXPECT_GE(fieldExtracted, kFingers * kImpressions * 8 / 10);
    EXPECT_LT(field, hard * 0.95) << "field " << field << ", hard " << hard;
    EXPECT_GT(fieldFailing, hardFailing + 1)
        << "field " << fieldFailing << ", hard " << hardFailing;

    fp::ImpressionRequest rq;
    rq.finger = 2;
    rq.impression = 1;
    rq.seed = kSeed;
    rq.profile = fp::ImpressionProfile::Field;
    const fp::Image a = fp::impression(rq);
    EXPECT_EQ(a.pixels, fp::impression(master(2), rq).pixels);
    rq.profile = fp::ImpressionProfile::Hard;
    EXPECT_NE(a.pixels, fp::impression(master(2), rq).pixels);
}

TEST(Synthetic, ProfilesGoByTheirNames) {
    for (const auto profile : {fp::ImpressionProfile::Standard, fp::ImpressionProfile::Hard,
                               fp::ImpressionProfile::Field})
        EXPECT_EQ(fp::impressionProfileNamed(fp::impressionProfileName(profile)), profile);
    for (const char* name : {"", "Field", "soft", "hard "})
        EXPECT_FALSE(fp::impressionProfileNamed(name)) << name;
}

TEST(Synthetic, OtherSensorSizesWork) {
    for (const auto& [w, h] : {std::pair{192, 192}, std::pair{160, 160}, std::pair{640, 480}}) {
        fp::ImpressionRequest rq;
        rq.finger = 1;
        rq.seed = kSeed;
        rq.width = w;
        rq.height = h;
        const fp::Image image = fp::impression(master(1), rq);
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(w) * h);
        const fp::Extraction e = fp::extract(image, 512);
        ASSERT_EQ(e.code, 0) << w << "x" << h;
        for (const auto& m : fp::minutiae(e.character)) {
            EXPECT_LT(m.x, w);
            EXPECT_LT(m.y, h);
        }
    }
}

TEST(Extraction, ImagesWithoutAPrintGiveACleanResult) {
    auto filled = [](int w, int h, std::uint8_t v) {
        return fp::Image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, v)};
    };
    std::mt19937 random(9);
    fp::Image noise = filled(256, 288, 0);
    for (auto& p : noise.pixels)
        p = static_cast<std::uint8_t>(random());
    fp::Image wrongSize = filled(256, 288, 255);
    wrongSize.pixels.resize(1000);
    struct Case {
        const char* name;
        fp::Image image;
        std::uint8_t code;
    };
    const std::vector<Case> cases{
        {"blank", filled(256, 288, 255), 0x07},
        {"saturated", filled(256, 288, 0), 0x07},
        {"tiny", filled(8, 8, 128), 0x07},
        {"huge", filled(3000, 2000, 255), 0x07},
        {"noise", noise, 0x07},
        {"empty", fp::Image{}, 0x15},
        {"wrong size", wrongSize, 0x15},
        {"negative", fp::Image{-5, 10, {}}, 0x15},
    };
    for (const Case& c : cases) {
        const fp::Extraction e = fp::extract(c.image, 512);
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_TRUE(e.character.empty()) << c.name;
        const fp::Image bin = fp::processed(c.image, fp::ProcessedKind::Minutiae);
        EXPECT_EQ(bin.pixels.size(), static_cast<std::size_t>(bin.width) * bin.height) << c.name;
    }
    // A character too short to hold a useful number of points.
    EXPECT_NE(fp::extract(press(1, 0), 40).code, 0);
}

TEST(Extraction, FakeFingerIsRefusedButStillProcessed) {
    EXPECT_EQ(fp::extract(press(2, 0, true), 512).code, 0x36);
    const fp::Image fake = press(2, 0, true);
    const fp::Image bin = fp::processed(fake, fp::ProcessedKind::Binary);
    EXPECT_EQ(bin.width, 256);
    EXPECT_GT(std::count(bin.pixels.begin(), bin.pixels.end(), 0), 1000);
}

TEST(Extraction, ProcessedImagesShowRidgesSkeletonAndMarks) {
    const fp::Image image = press(3, 0);
    const fp::Image binary = fp::processed(image, fp::ProcessedKind::Binary);
    const fp::Image thinned = fp::processed(image, fp::ProcessedKind::Thinned);
    const fp::Image marked = fp::processed(image, fp::ProcessedKind::Minutiae);
    for (const fp::Image* p : {&binary, &thinned, &marked}) {
        EXPECT_EQ(p->width, image.width);
        EXPECT_EQ(p->height, image.height);
        for (std::uint8_t v : p->pixels)
            ASSERT_TRUE(v == 0 || v == 255);
    }
    const auto black = [](const fp::Image& i) {
        return std::count(i.pixels.begin(), i.pixels.end(), 0);
    };
    // Ridges cover a good part of the print; the skeleton is much thinner; marks add to it.
    EXPECT_GT(black(binary), 15000);
    EXPECT_LT(black(thinned) * 3, black(binary));
    EXPECT_GT(black(marked), black(thinned));
}

// Pores and specks leave holes in a ridge; filled, they cannot thin into rings
// of false bifurcations. Valleys, which run out to the print's edge, and
// holes too large to be a pore stay open.
TEST(Extraction, BinarisingFillsSmallHolesInRidgesOnly) {
    constexpr int w = 96, h = 64;
    fp::detail::BlockField field;
    field.bw = w / fp::detail::kBlock;
    field.bh = h / fp::detail::kBlock;
    field.foreground.assign(static_cast<std::size_t>(field.bw) * field.bh, 1);
    // Ridges 6 pixels high, valleys 4; a ridge band of 6 rows starts at y = 10.
    std::vector<float> enhanced(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            enhanced[y * w + x] = (y % 10) < 6 ? 1.0f : -1.0f;
    auto punch = [&](int x0, int y0, int width, int height) {
        for (int y = y0; y < y0 + height; ++y)
            for (int x = x0; x < x0 + width; ++x)
                enhanced[y * w + x] = -1.0f;
    };
    punch(20, 11, 3, 3);  // a pore: 9 pixels
    punch(40, 31, 12, 4); // a long gap inside a ridge: 48 pixels
    punch(60, 51, 20, 4); // too large for a pore: 80 pixels
    const auto ridge = fp::detail::binarise(enhanced, field, w, h);
    auto at = [&](int x, int y) { return ridge[y * w + x]; };
    EXPECT_EQ(at(21, 12), 1);
    EXPECT_EQ(at(45, 32), 1);
    EXPECT_EQ(at(70, 52), 0);
    EXPECT_EQ(at(30, 7), 0); // a valley
    EXPECT_EQ(at(30, 3), 1);

    // A short notch of valley at the print's edge opens onto the background
    // above it, which the scan meets first: it is no hole.
    for (int bx = 0; bx < field.bw; ++bx)
        field.foreground[bx] = 0; // the top row of blocks, y < 8
    for (int y = 8; y < 10; ++y)
        for (int x = 0; x < w; ++x)
            enhanced[y * w + x] = x >= 40 && x < 45 ? -1.0f : 1.0f;
    const auto edged = fp::detail::binarise(enhanced, field, w, h);
    EXPECT_EQ(edged[8 * w + 42], 0);
    EXPECT_EQ(edged[8 * w + 30], 1);
}

// The score takes off what strangers pair by chance in the area two prints
// share; that area is the overlap of their minutiae's hulls.
TEST(Matching, SharedAreaIsTheOverlapOfTheHulls) {
    fp::detail::Features square;
    square.width = 128;
    square.height = 128;
    for (const auto& [x, y] :
         {std::pair{0.0f, 0.0f}, {100.0f, 0.0f}, {100.0f, 100.0f}, {0.0f, 100.0f}, {50.0f, 50.0f}})
        square.points.push_back(fp::detail::Point{x, y});
    const fp::Prepared b = fp::detail::prepare(square);
    auto moved = [&](float dx, float dy) {
        std::vector<std::pair<float, float>> polygon;
        for (const fp::Prepared::Edge& e : b.edges)
            polygon.emplace_back(e.x + dx, e.y + dy);
        return polygon;
    };
    struct Case {
        float dx, dy, area;
    };
    static constexpr Case kCases[] = {
        {0, 0, 10000}, {50, 0, 5000}, {50, 50, 2500}, {-30, 80, 1400}, {150, 0, 0}};
    for (const Case& c : kCases)
        EXPECT_NEAR(fp::detail::sharedArea(moved(c.dx, c.dy), b.edges), c.area, 1.0f)
            << c.dx << ", " << c.dy;
    // A triangle inside the square, in either winding.
    std::vector<std::pair<float, float>> triangle{{10, 10}, {90, 10}, {10, 90}};
    EXPECT_NEAR(fp::detail::sharedArea(triangle, b.edges), 3200, 1.0f);
    std::reverse(triangle.begin(), triangle.end());
    EXPECT_NEAR(fp::detail::sharedArea(triangle, b.edges), 3200, 1.0f);
}

TEST(Matching, PairsCountLessTheFurtherTheyLieFromTheAlignment) {
    const fp::Bytes bytes = character(1, 0);
    const auto features = fp::detail::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(features);
    const fp::Prepared original = fp::detail::prepare(*features);
    // Every minutia moved by the same distance, each in another direction, so
    // that no alignment takes the moves back.
    auto moved = [&](float distance) {
        fp::detail::Features f = *features;
        for (std::size_t k = 0; k < f.points.size(); ++k) {
            const float turn = 2.39996f * static_cast<float>(k);
            f.points[k].x = std::clamp(f.points[k].x + distance * std::cos(turn), 0.0f,
                                       static_cast<float>(f.width - 1));
            f.points[k].y = std::clamp(f.points[k].y + distance * std::sin(turn), 0.0f,
                                       static_cast<float>(f.height - 1));
        }
        return fp::detail::prepare(f);
    };
    std::vector<int> scores;
    for (const float distance : {2.0f, 4.0f, 6.0f}) {
        const fp::detail::Alignment al = fp::detail::compare(original, moved(distance));
        // Still every minutia paired, each a little less sure.
        EXPECT_GE(al.pairs.size(), features->points.size() * 9 / 10) << distance;
        scores.push_back(al.score);
    }
    EXPECT_GT(scores[0], scores[1]);
    EXPECT_GT(scores[1], scores[2]);
    // Chance pairs lie anywhere inside the tolerance: pairs two-thirds of the
    // way out must weigh clearly less than close ones, not just lose a little
    // of their neighbourhoods' likeness.
    EXPECT_LT(3 * scores[2], 2 * scores[0]);
}

// A finger larger than the sensor runs off the image with whole ridges: the
// image's edge must not count as the print's, or every minutia near it would
// be taken for a doubtful one at the print's border.
TEST(Extraction, TheImageEdgeIsNotThePrintsEdge) {
    fp::Image stripes;
    stripes.width = 160;
    stripes.height = 128;
    for (int y = 0; y < stripes.height; ++y)
        for (int x = 0; x < stripes.width; ++x)
            stripes.pixels.push_back(
                static_cast<std::uint8_t>(128 + 90 * std::sin(2 * 3.14159f * (x + 0.5f * y) / 9)));
    const fp::detail::BlockField field = fp::detail::segment(stripes);
    const int centre = field.depth[field.at(field.bw / 2, field.bh / 2)];
    EXPECT_GE(centre, 4);
    // The middle of each side (the segmentation rounds the corners off).
    for (const auto& [bx, by] : {std::pair{0, field.bh / 2},
                                 {field.bw - 1, field.bh / 2},
                                 {field.bw / 2, 0},
                                 {field.bw / 2, field.bh - 1}}) {
        ASSERT_TRUE(field.foreground[field.at(bx, by)]) << bx << ", " << by;
        EXPECT_EQ(field.depth[field.at(bx, by)], centre) << bx << ", " << by;
    }
    // Background still bounds the depth.
    fp::Image framed = stripes;
    for (int y = 0; y < framed.height; ++y)
        for (int x = 0; x < 24; ++x)
            framed.pixels[y * framed.width + x] = 255;
    const fp::detail::BlockField cut = fp::detail::segment(framed);
    EXPECT_LT(cut.depth[cut.at(4, cut.bh / 2)], centre);
}

// Around a core the ridges turn within a few pixels, and their gradients agree
// little there. A core near the print's edge must still count as print, or the
// segmentation cuts a notch to it from the background and takes the
// minutiae around it away.
TEST(Extraction, ACoreNearThePrintsEdgeStaysInThePrint) {
    fp::Image whorl;
    whorl.width = 160;
    whorl.height = 160;
    const float cx = 80, cy = 124;
    for (int y = 0; y < whorl.height; ++y)
        for (int x = 0; x < whorl.width; ++x) {
            const float r = std::hypot(x - cx, y - cy);
            whorl.pixels.push_back(
                y < 136 ? static_cast<std::uint8_t>(128 + 90 * std::sin(2 * 3.14159f * r / 9))
                        : 255);
        }
    const fp::detail::BlockField field = fp::detail::segment(whorl);
    const int bx = static_cast<int>(cx) / fp::detail::kBlock;
    const int by = static_cast<int>(cy) / fp::detail::kBlock;
    for (int j = by - 1; j <= by + 1; ++j)
        for (int i = bx - 1; i <= bx + 1; ++i)
            EXPECT_TRUE(field.foreground[field.at(i, j)]) << i << ", " << j;
}

// Where noise drowns the ridges the filter has little to follow, and minutiae
// found there are less sure: the clarity says so, block by block.
TEST(Extraction, RidgesDrownedInNoiseAreLessClear) {
    fp::Image image;
    image.width = 192;
    image.height = 128;
    std::mt19937 noise(7);
    std::normal_distribution<float> grain(0, 50);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            float v = 128 + 90 * std::sin(2 * 3.14159f * (x + 0.5f * y) / 9);
            if (x >= image.width / 2)
                v = 128 + 45 * std::sin(2 * 3.14159f * (x + 0.5f * y) / 9) + grain(noise);
            image.pixels.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)));
        }
    namespace d = fp::detail;
    const d::BlockField field = d::segment(image);
    const std::vector<float> orientation = d::orient(field);
    const std::vector<float> norm = d::normalise(image, field);
    const std::vector<float> period =
        d::ridgePeriods(norm, image.width, image.height, field, orientation);
    const std::vector<float> clarity =
        d::ridgeClarity(d::enhance(norm, image.width, image.height, field, orientation, period),
                        image.width, image.height, field);
    const int row = field.bh / 2;
    const float clear = clarity[field.at(field.bw / 4, row)];
    const float drowned = clarity[field.at(3 * field.bw / 4, row)];
    ASSERT_TRUE(field.foreground[field.at(3 * field.bw / 4, row)]);
    EXPECT_GT(clear, 0.9f);
    EXPECT_LT(drowned, 0.7f * clear);
}

TEST(Extraction, MinutiaeAmongDiscardedCandidatesWeighLess) {
    namespace d = fp::detail;
    auto candidate = [](int x, int y, bool removed) {
        d::Candidate c;
        c.x = x;
        c.y = y;
        c.kind = 1;
        c.quality = 80;
        c.rank = 80;
        c.removed = removed;
        return c;
    };
    // A lone minutia, one with three discarded candidates within 20 px, and
    // one whose discarded neighbours lie further off.
    const std::vector<d::Candidate> lone{candidate(100, 100, false)};
    const std::vector<d::Candidate> crowded{candidate(100, 100, false), candidate(112, 100, true),
                                            candidate(100, 115, true), candidate(88, 92, true)};
    const std::vector<d::Candidate> distant{candidate(100, 100, false), candidate(130, 100, true),
                                            candidate(100, 75, true)};
    const auto alone = d::filterMinutiae(lone);
    const auto amid = d::filterMinutiae(crowded);
    const auto apart = d::filterMinutiae(distant);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(amid.size(), 1u);
    ASSERT_EQ(apart.size(), 1u);
    EXPECT_EQ(alone[0].quality, 80);
    EXPECT_EQ(apart[0].quality, 80);
    EXPECT_LT(amid[0].quality, 40);
    EXPECT_GT(amid[0].quality, 0);
}

// A press that matches neither of the others on its own, because it shares
// only a strip with each, still joins when it matches what both saw together.
TEST(Merge, APressMatchingOnlyThePressesTogetherJoinsThem) {
    const fp::Image whole = largeImpression(6), later = largeImpression(6, 1);
    const fp::Bytes left = windowOf(whole, 0, 0), right = windowOf(whole, 150, 0),
                    low = windowOf(later, 75, 200);
    ASSERT_GE(fp::score(left, right), fp::threshold(2, false));
    ASSERT_LT(fp::score(left, low), fp::threshold(1, false));
    ASSERT_LT(fp::score(right, low), fp::threshold(1, false));
    const std::vector<fp::Bytes> presses{left, right, low};
    const fp::Merge m = fp::merge(presses, 512, false);
    ASSERT_EQ(m.code, 0);
    EXPECT_EQ(fp::detail::decode(m.templ.data(), m.templ.size())->presses, 3);
    EXPECT_GE(fp::score(low, m.templ), fp::threshold(3, false));
}
