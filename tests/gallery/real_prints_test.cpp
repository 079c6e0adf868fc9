// A gallery of real prints (a few fingers of the development set, centre-
// cropped to the sensor's 256 x 288 in a temporary folder) through both runs
// with the real engine: the run completes and its record files agree with its
// counts. Skipped when the set is not beside the project.
#include "fingerprint/engine.h"
#include "galleryrun/gallery_fixture.h"
#include "platform/diagnostics.h"
#include "platform/text_file.h"

#include <QDir>
#include <QImage>
#include <QPainter>

namespace dactyl::galleryrun::testing {
namespace {

// The module's view of a print: centre crop, white where the print is smaller.
bool writeSensorView(const QString& png, const std::string& bmp) {
    const QImage source = QImage(png).convertToFormat(QImage::Format_Grayscale8);
    if (source.isNull())
        return false;
    QImage view(256, 288, QImage::Format_Grayscale8);
    view.fill(255);
    QPainter painter(&view);
    painter.drawImage(QPoint((256 - source.width()) / 2, (288 - source.height()) / 2), source);
    painter.end();
    Bytes pixels(256 * 288);
    for (int y = 0; y < 288; ++y)
        std::copy_n(view.constScanLine(y), 256, pixels.begin() + std::ptrdiff_t(y) * 256);
    return platform::writeFileBytes(bmp, platform::encodeFingerprintBmp(pixels, 256, 288));
}

int countLines(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(GalleryFixture, RealPrintsRunThroughBothSearches) {
    const QDir set(QStringLiteral(DACTYL_REAL_PRINTS_DIR));
    if (!set.exists(QStringLiteral("fvc2002db3_101_1.png")))
        GTEST_SKIP() << "no real prints at " << DACTYL_REAL_PRINTS_DIR;
    for (int finger = 101; finger <= 104; ++finger)
        for (int impression = 1; impression <= 8; ++impression)
            ASSERT_TRUE(writeSensorView(
                set.filePath(QStringLiteral("fvc2002db3_%1_%2.png").arg(finger).arg(impression)),
                platform::joinPath(gallery,
                                   platform::formatText("%d%04d.bmp", finger, impression - 1))));
    boot(1000, std::make_shared<module::Engine>());
    EnrollSettings enroll;
    enroll.gallery.strBmpDir = gallery;
    enroll.gallery.nFg_Enroll_MaxNum = 2; // 101 and 102; 103 and 104 stay strangers
    EnrollHost quiet;
    const EnrollOutcome enrolled = RunGalleryEnrollment(h, kAddr, enroll, quiet);
    ASSERT_TRUE(enrolled.success) << enrolled.text;
    EXPECT_EQ(enrolled.stored, 2);

    struct Host : SearchHost {
        SearchKind k;
        SearchKind kind() override { return k; }
    };
    SearchSettings settings;
    settings.gallery = enroll.gallery;
    SearchHitTable hits;
    Host reject;
    reject.k = SearchKind::FalseReject;
    const SearchOutcome frr = RunGallerySearch(h, kAddr, settings, hits, reject);
    ASSERT_TRUE(frr.success) << frr.text;
    EXPECT_EQ(frr.searches + frr.charFailures, 6); // samples 5-7 of two fingers
    std::string text;
    ASSERT_TRUE(platform::readGbkText(platform::joinPath(gallery, kFalseRejectRecordFile), text));
    EXPECT_EQ(countLines(text, "搜索到手指!"), frr.hits);
    EXPECT_EQ(countLines(text, "未搜索到手指."), frr.searches - frr.hits);
    // One summary per finger with a search, in both files.
    const int summaries = countLines(text, "// 手指测试");
    EXPECT_LE(summaries, 2);
    EXPECT_GE(summaries, frr.searches > 0 ? 1 : 0);
    std::string perFinger;
    platform::readGbkText(platform::joinPath(gallery, kFalseRejectSummaryFile), perFinger);
    EXPECT_EQ(countLines(perFinger, "\r\n"), summaries);

    Host accept;
    accept.k = SearchKind::FalseAccept;
    const SearchOutcome far = RunGallerySearch(h, kAddr, settings, hits, accept);
    ASSERT_TRUE(far.success) << far.text;
    EXPECT_EQ(far.searches + far.charFailures, 6);
    text.clear();
    platform::readGbkText(platform::joinPath(gallery, kFalseAcceptRecordFile), text);
    EXPECT_EQ(countLines(text, "搜索到手指!"), far.hits);
    EXPECT_EQ(countLines(text, "\r\n"), far.hits);
}

} // namespace
} // namespace dactyl::galleryrun::testing
