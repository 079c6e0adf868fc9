// The gallery runs on a full file system, and enrollments that go on past a
// finger the module refuses to merge.
#include "gallery_fixture.h"
#include "galleryrun/record_file.h"

namespace dactyl::galleryrun::testing {
namespace {

// The tag engine, except that it refuses to merge the characters of tag 99.
struct RefusingEngine : TagEngine {
    fingerprint::Merge merge(std::span<const Bytes> parts, std::size_t n, bool moved) override {
        if (parts.back()[0] == 99)
            return {0x0A, {}};
        return TagEngine::merge(parts, n, moved);
    }
};

struct SmallDisk {
    explicit SmallDisk(std::int64_t bytes) { detail::SetWriteLimitForTesting(bytes); }
    ~SmallDisk() { detail::SetWriteLimitForTesting(-1); }
};

struct FixedKindHost : SearchHost {
    SearchKind kind() override { return SearchKind::FalseReject; }
};

class RecordWriteTest : public GalleryFixture {
protected:
    EnrollOutcome enroll(bool stopAtFailure) {
        EnrollSettings settings;
        settings.gallery.strBmpDir = gallery;
        settings.stopAtFailure = stopAtFailure;
        EnrollHost quiet;
        return RunGalleryEnrollment(h, kAddr, settings, quiet);
    }
    SearchOutcome searchRejects() {
        SearchSettings settings;
        settings.gallery.strBmpDir = gallery;
        SearchHitTable hits;
        FixedKindHost host;
        return RunGallerySearch(h, kAddr, settings, hits, host);
    }
};

TEST_F(RecordWriteTest, RefusedAndEmptyFingersAreFailuresToEnrolAndTheRunGoesOn) {
    boot(1000, std::make_shared<RefusingEngine>());
    writeFinger("001", 1, 0, 4);
    writeFinger("002", 99, 0, 4); // merge refused
    for (int s = 0; s < 5; ++s)   // no image gives a character
        writeImage("003000" + std::to_string(s) + ".bmp", 3, false);
    writeFinger("004", 4, 0, 1); // two usable images of the four asked
    for (int s = 2; s < 5; ++s)
        writeImage("004000" + std::to_string(s) + ".bmp", 4, false);
    const EnrollOutcome outcome = enroll(/*stopAtFailure=*/false);
    ASSERT_TRUE(outcome.success) << outcome.error;
    EXPECT_EQ(outcome.stored, 2);
    EXPECT_EQ(outcome.attempted, 4);
    ASSERT_EQ(outcome.failedToEnrol.size(), 2u);
    EXPECT_EQ(outcome.failedToEnrol[0].finger, "002");
    EXPECT_NE(outcome.failedToEnrol[0].reason.find("refused the merge (10)"), std::string::npos);
    EXPECT_EQ(outcome.failedToEnrol[1].finger, "003");
    EXPECT_EQ(outcome.shortFingers, std::vector<std::string>{"004"});
    EXPECT_EQ(outcome.imagesToUse, 20);
    // The failed fingers take no FingerID; the record file lists the stored ones.
    EXPECT_EQ(readFile(kEnrollRecordFile), "FgID,FgName,CharNums,CharBeg,CharEnd,CharFailed\r\n"
                                           "0,001 ,5,0,3,0\r\n1,004 ,3,0,1,3\r\n");
    std::vector<FailedFinger> failures;
    ASSERT_TRUE(ReadEnrollFailures(platform::joinPath(gallery, kEnrollFailuresFile), failures));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].finger, "003");

    // Stopping at the first failure, as the window does.
    boot(1000, std::make_shared<RefusingEngine>());
    const EnrollOutcome stopped = enroll(/*stopAtFailure=*/true);
    EXPECT_FALSE(stopped.success);
    EXPECT_EQ(stopped.text, "合并特征不正常(ret=10).\r\n");
    EXPECT_EQ(stopped.stored, 1);
}

bool wholeLines(const std::string& text) {
    return text.empty() || (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
}

TEST_F(RecordWriteTest, AFullDiskEndsTheRunAsFailedAndLeavesNoHalfLine) {
    boot();
    writeFinger("001", 1, 0, 9);
    writeFinger("002", 2, 0, 9);
    ASSERT_TRUE(enroll(true).success);
    // Room for: nothing, part of the first line, two lines and a bit.
    for (const std::int64_t room : {0, 20, 130}) {
        SCOPED_TRACE(room);
        std::filesystem::remove(std::filesystem::path(gallery) / kFalseRejectRecordFile);
        SearchOutcome outcome;
        {
            SmallDisk disk(room);
            outcome = searchRejects();
        }
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(outcome.recordWriteFailed);
        EXPECT_NE(outcome.error.find(kFalseRejectRecordFile), std::string::npos) << outcome.error;
        EXPECT_NE(outcome.error.find("No space left on device"), std::string::npos);
        EXPECT_EQ(SearchCompletionTextEnglish(outcome).rfind("Auto Search failed! ", 0), 0u);
        const std::string text = readFile(kFalseRejectRecordFile);
        EXPECT_TRUE(wholeLines(text)) << text;
        EXPECT_LT(outcome.searches, 10);
    }
    // The next run appends whole lines after the last whole one.
    ASSERT_TRUE(searchRejects().success);
    const std::string text = readFile(kFalseRejectRecordFile);
    EXPECT_EQ(text.find("001(5): ", 0) % 2, 0u);
    EXPECT_TRUE(wholeLines(text));

    // An enrollment's record line.
    SmallDisk disk(70); // both headers, then part of the first line
    const EnrollOutcome outcome = enroll(true);
    EXPECT_FALSE(outcome.success);
    EXPECT_NE(outcome.error.find(kEnrollRecordFile), std::string::npos) << outcome.error;
    EXPECT_NE(outcome.text.find("No space left on device"), std::string::npos);
    EXPECT_TRUE(wholeLines(readFile(kEnrollRecordFile)));
}

TEST(RecordFile, WritesAreCheckedAndFoldersProbed) {
    std::string error;
    EXPECT_FALSE(AppendRecord("/nonexistent-dir/x.txt", "line\r\n", error));
    EXPECT_NE(error.find("/nonexistent-dir/x.txt: No such file or directory"), std::string::npos);
    EXPECT_NE(FolderWriteProblem("/nonexistent-dir").find("No such file"), std::string::npos);
    EXPECT_EQ(FolderWriteProblem(std::filesystem::temp_directory_path().string()), "");
    EXPECT_FALSE(AppendRecord("/dev/full", "line\r\n", error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos);
}

} // namespace
} // namespace dactyl::galleryrun::testing
