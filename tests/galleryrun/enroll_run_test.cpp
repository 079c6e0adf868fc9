// Gallery enrollment against the virtual module through the real protocol.
#include "gallery_fixture.h"
#include "protocol/protocol.h"

#include <functional>

namespace dactyl::galleryrun::testing {
namespace {

struct RecordingEnrollHost : EnrollHost {
    bool cancelled() override { return cancelAfter >= 0 && int(stored.size()) >= cancelAfter; }
    void console(std::string_view line) override { lines += line; }
    void notice(std::string_view chinese, std::string_view, bool error) override {
        notices.push_back(std::string(error ? "error: " : "") + std::string(chinese));
    }
    void libraryEmptied() override { ++emptied; }
    void templateStored(int fingerId) override {
        stored.push_back(fingerId);
        if (onStored)
            onStored(fingerId);
    }
    int cancelAfter = -1;
    std::string lines;
    std::vector<std::string> notices;
    int emptied = 0;
    std::vector<int> stored;
    std::function<void(int)> onStored;
};

class GalleryEnrollTest : public GalleryFixture {
protected:
    EnrollOutcome enroll(int startFingerId = 0, int mergeMode = 0) {
        EnrollSettings settings;
        settings.gallery.strBmpDir = gallery;
        settings.startFingerId = startFingerId;
        settings.capacity = module->config().capacity;
        settings.mergeMode = mergeMode;
        return RunGalleryEnrollment(h, kAddr, settings, host);
    }
    std::string record() const { return readFile(kEnrollRecordFile); }
    static std::string header() { return "FgID,FgName,CharNums,CharBeg,CharEnd,CharFailed\r\n"; }
    RecordingEnrollHost host;
};

TEST_F(GalleryEnrollTest, AFingerIsStoredOnceEnoughSamplesGaveACharacter) {
    boot();
    writeFinger("001", 1, 0, 9);
    writeFinger("002", 2, 0, 9);
    writeImage("0020001.bmp", 2, /*good=*/false);
    const EnrollOutcome outcome = enroll();
    ASSERT_TRUE(outcome.success) << outcome.text;
    EXPECT_EQ(outcome.stored, 2);
    EXPECT_EQ(outcome.nextFingerId, 2);
    // Samples 0-3 complete finger 001; 002 loses sample 1 and takes sample 4 as well.
    EXPECT_EQ(record(), header() + "0,001 ,5,0,3,0\r\n1,002 ,5,0,4,1\r\n");
    EXPECT_EQ(host.stored, (std::vector<int>{0, 1}));
    EXPECT_EQ(host.emptied, 1);
    EXPECT_EQ(module->templateAt(0).value()[0], 1);
    EXPECT_EQ(module->templateAt(1).value()[0], 2);
    EXPECT_EQ(module->templateAt(0).value()[1], 4); // four characters merged once
    EXPECT_EQ(outcome.text.rfind("图库自动录入完成!\r\n共录入手指 2 枚.\r\n共耗时 ", 0), 0u);
    EXPECT_NE(host.lines.find("PSDownImage. ret=0. TM= "), std::string::npos);
    EXPECT_NE(host.lines.find("PSStoreChar. ret=0. TM= "), std::string::npos);
    EXPECT_EQ(host.notices.front(), "正在进行图库自动录入中...\r\n这需要一点时间，请耐心等待!");
}

TEST_F(GalleryEnrollTest, FingersWithoutCharactersAreNotStoredAndShortLastFingersAre) {
    boot();
    for (int s = 0; s < 5; ++s)
        writeImage("001000" + std::to_string(s) + ".bmp", 1, false);
    writeFinger("002", 2, 0, 4);
    writeImage("003bad!.bmp", 3);                 // does not fit the naming scheme
    writeImage("0040000.bmp", 4);                 // the last finger: one good image
    writeImage("0040001.bmp", 4, true, 200, 200); // wrong size: reported, counted as failed
    const EnrollOutcome outcome = enroll();
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(record(), header() + "0,002 ,5,0,3,0\r\n1,004 ,2,0,0,1\r\n");
    EXPECT_EQ(outcome.skippedNames, 1);
    EXPECT_NE(host.lines.find("Skipped 003bad!.bmp"), std::string::npos);
    EXPECT_NE(host.lines.find("0040001.bmp: "), std::string::npos);
}

TEST_F(GalleryEnrollTest, AWrappedRunEndsWhenTheLibraryIsFull) {
    boot(/*capacity=*/8);
    for (int f = 1; f <= 20; ++f)
        writeFinger("0" + std::to_string(10 + f), std::uint8_t(f), 0, 3);
    const EnrollOutcome outcome = enroll(/*startFingerId=*/5);
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(outcome.stored, 8);
    EXPECT_EQ(host.stored, (std::vector<int>{5, 6, 7, 0, 1, 2, 3, 4}));
    EXPECT_EQ(module->templateAt(0).value()[0], 4); // the fourth finger wrapped to 0
    EXPECT_EQ(outcome.nextFingerId, 5);
}

TEST_F(GalleryEnrollTest, MergeModesDecideWhatIsStored) {
    struct Case {
        int mode;
        int partsOfStoredTemplate; // byte 1 of the stored template
    };
    for (const Case c : {Case{0, 4}, Case{1, 2}, Case{2, 7}}) {
        SCOPED_TRACE(c.mode);
        boot();
        writeFinger("001", 7, 0, 4);
        ASSERT_TRUE(enroll(0, c.mode).success);
        EXPECT_EQ(module->templateAt(0).value()[1], c.partsOfStoredTemplate);
        EXPECT_EQ(record(), header() + "0,001 ,5,0,3,0\r\n");
    }
}

TEST_F(GalleryEnrollTest, ErrorsEndTheRunAndKeepWhatWasStored) {
    boot();
    writeFinger("001", 1, 0, 4);
    writeFinger("002", 2, 0, 4);
    writeFinger("003", 3, 0, 4);
    // The module's flash fails on the second store.
    host.onStored = [&](int) {
        module->injectFault(
            {module::FaultKind::Code, protocol::cc::FlashError, 1, protocol::ins::StoreChar});
    };
    EnrollOutcome outcome = enroll();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, "存放模板不正常(ret=24).\r\n");
    EXPECT_EQ(record(), header() + "0,001 ,5,0,3,0\r\n");
    EXPECT_EQ(module->templateCount(), 1);

    // A failing final merge.
    host = {};
    module->injectFault(
        {module::FaultKind::Code, protocol::cc::MergeFailed, 1, protocol::ins::RegModel});
    outcome = enroll();
    EXPECT_EQ(outcome.text, "合并特征不正常(ret=10).\r\n");
    EXPECT_EQ(record(), header());
    EXPECT_EQ(module->templateCount(), 0); // emptied before the first image

    // The library cannot be emptied: its text, nothing recorded.
    host = {};
    module->injectFault(
        {module::FaultKind::Code, protocol::cc::EmptyFailed, 1, protocol::ins::Empty});
    outcome = enroll();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, PSErr2Str(protocol::cc::EmptyFailed));
    EXPECT_EQ(host.notices.back(), "error: " + outcome.text);
    EXPECT_FALSE(outcome.nextFingerId);
}

TEST_F(GalleryEnrollTest, AMissingFolderLeavesTheLibraryAlone) {
    boot();
    writeFinger("001", 1, 0, 4);
    ASSERT_TRUE(enroll().success);
    gallery += "/missing";
    const EnrollOutcome outcome = enroll();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, "ERR: 创建记录文件失败!");
    EXPECT_EQ(module->templateCount(), 1);
    EXPECT_EQ(host.emptied, 1);
}

TEST_F(GalleryEnrollTest, AnEmptyFolderAndACancelEndAsSuccessfulRuns) {
    boot();
    EnrollOutcome outcome = enroll();
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.stored, 0);
    EXPECT_EQ(record(), header());

    writeFinger("001", 1, 0, 4);
    writeFinger("002", 2, 0, 4);
    host = {};
    host.cancelAfter = 1;
    outcome = enroll();
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.stored, 1);
    EXPECT_EQ(record(), header() + "0,001 ,5,0,3,0\r\n");
}

TEST_F(GalleryEnrollTest, TheRecordReadsBack) {
    boot();
    writeFinger("001", 1, 0, 4);
    writeFinger("左手002", 2, 2, 6);
    ASSERT_TRUE(enroll().success);
    std::vector<EnrollRecordRow> rows;
    ASSERT_TRUE(ReadEnrollRecord(platform::joinPath(gallery, kEnrollRecordFile), rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].finger, "左手002");
    EXPECT_EQ(rows[1].fingerId, 1);
    EXPECT_EQ(rows[1].charBeg, 2);
    EXPECT_EQ(rows[1].charEnd,
              4); // samples 2-4 give 3 of the 4 wanted; 5 and 6 are beyond the range
    EXPECT_FALSE(ReadEnrollRecord(platform::joinPath(gallery, "none.csv"), rows));
}

} // namespace
} // namespace dactyl::galleryrun::testing
