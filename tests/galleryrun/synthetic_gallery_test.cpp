// A whole gallery test on synthetic fingers with the real fingerprint engine:
// the first 20 of 40 fingers enrolled, then both runs over samples 5-7.
#include "fingerprint/engine.h"
#include "gallery_fixture.h"

namespace dactyl::galleryrun::testing {
namespace {

struct CountingSearchHost : SearchHost {
    explicit CountingSearchHost(SearchKind k) : k_(k) {}
    SearchKind kind() override { return k_; }
    SearchKind k_;
};

TEST_F(GalleryFixture, SyntheticGalleryFalseRejectAndFalseAcceptRates) {
    for (int f = 1; f <= 40; ++f) {
        const fingerprint::MasterPrint master = fingerprint::masterPrint(f, 1);
        for (int s = 0; s < 8; ++s) {
            fingerprint::ImpressionRequest request;
            request.finger = f;
            request.impression = s;
            request.seed = 1;
            const fingerprint::Image image = fingerprint::impression(master, request);
            char name[32];
            std::snprintf(name, sizeof name, "%03d%04d.bmp", f, s);
            ASSERT_TRUE(platform::writeFileBytes(
                platform::joinPath(gallery, name),
                platform::encodeFingerprintBmp(image.pixels, image.width, image.height)));
        }
    }
    boot(1000, std::make_shared<module::Engine>());
    EnrollSettings enroll;
    enroll.gallery.strBmpDir = gallery;
    enroll.gallery.nFg_Enroll_MaxNum = 20;
    EnrollHost quiet;
    const EnrollOutcome enrolled = RunGalleryEnrollment(h, kAddr, enroll, quiet);
    ASSERT_TRUE(enrolled.success);
    EXPECT_EQ(enrolled.stored, 20);
    EXPECT_EQ(module->templateCount(), 20);

    SearchSettings settings;
    settings.gallery = enroll.gallery;
    settings.gallery.nFgN_Search_End = 100;
    SearchHitTable hits;
    CountingSearchHost rejectHost(SearchKind::FalseReject);
    const SearchOutcome reject = RunGallerySearch(h, kAddr, settings, hits, rejectHost);
    ASSERT_TRUE(reject.success);
    EXPECT_EQ(reject.searches + reject.charFailures, 60);
    EXPECT_LE((reject.searches - reject.hits) * 100, 2 * reject.searches);

    CountingSearchHost acceptHost(SearchKind::FalseAccept);
    const SearchOutcome accept = RunGallerySearch(h, kAddr, settings, hits, acceptHost);
    ASSERT_TRUE(accept.success);
    EXPECT_EQ(accept.searches + accept.charFailures, 60);
    EXPECT_EQ(accept.hits, 0);
}

} // namespace
} // namespace dactyl::galleryrun::testing
