// Gallery false-reject and false-accept runs against the virtual module.
#include "gallery_fixture.h"
#include "platform/text_file.h"
#include "protocol/protocol.h"

namespace dactyl::galleryrun::testing {
namespace {

struct RecordingSearchHost : SearchHost {
    SearchKind kind() override { return searchKind; }
    bool cancelled() override { return cancelAtSearches >= 0 && searches >= cancelAtSearches; }
    void console(std::string_view line) override { lines += line; }
    void searchStatus(std::string_view text) override {
        status = text;
        ++searches;
    }
    void saveFoundTemplate(int fingerId) override { saved.push_back(fingerId); }
    void falseAcceptStop() override { ++stops; }
    SearchKind searchKind = SearchKind::FalseReject;
    int cancelAtSearches = -1;
    int searches = 0;
    std::string lines, status;
    std::vector<int> saved;
    int stops = 0;
};

class GallerySearchTest : public GalleryFixture {
protected:
    // Enrolls samples 0-4 of the fingers listed in the gallery.
    void enrollAll() {
        EnrollSettings settings;
        settings.gallery.strBmpDir = gallery;
        settings.capacity = 1000;
        EnrollHost quiet;
        ASSERT_TRUE(RunGalleryEnrollment(h, kAddr, settings, quiet).success);
    }
    SearchOutcome search(SearchKind kind) {
        host.searchKind = kind;
        settings.gallery.strBmpDir = gallery;
        settings.records.programFolder = folder.string();
        return RunGallerySearch(h, kAddr, settings, hits, host);
    }
    std::string index(const char* recordFolder) const {
        std::string text;
        platform::readGbkText((folder / recordFolder / "Index.txt").string(), text);
        return text;
    }
    SearchSettings settings;
    SearchHitTable hits;
    RecordingSearchHost host;
};

TEST_F(GallerySearchTest, FalseRejectRunRecordsEachSearchAndEachFinger) {
    boot();
    writeFinger("001", 1, 0, 9);
    writeFinger("002", 2, 0, 7);
    enrollAll();
    writeFinger("003", 3, 0, 7);  // not enrolled: not searched here
    writeImage("0020006.bmp", 9); // found as nothing
    writeImage("0020007.bmp", 1); // found as finger 001
    writeImage("0010008.bmp", 1, /*good=*/false);
    const SearchOutcome outcome = search(SearchKind::FalseReject);
    ASSERT_TRUE(outcome.success) << outcome.text;
    EXPECT_EQ(outcome.searches, 7); // 001: 5, 6, 7, 9; 002: 5, 6, 7
    EXPECT_EQ(outcome.hits, 6);
    EXPECT_EQ(outcome.charFailures, 1);
    EXPECT_EQ(outcome.text.rfind(
                  "图库自动拒真测试完成!\r\n共进行测试 7 次, 识别失败 1 次.\r\n总耗时 ", 0),
              0u);

    const std::string frr = readFile(kFalseRejectRecordFile);
    EXPECT_NE(frr.find("001(5): \xcb\xd1\xcb\xf7\xb5\xbd\xca\xd6\xd6\xb8! FingerID=0, Time= "),
              std::string::npos); // GBK on disk
    std::string text;
    ASSERT_TRUE(platform::readGbkText(platform::joinPath(gallery, kFalseRejectRecordFile), text));
    EXPECT_NE(text.find("001(8): ERR: 提取特征失败(ret=7).\r\n"), std::string::npos);
    EXPECT_NE(text.find("002(6): 未搜索到手指.  ret=9, Time= "), std::string::npos);
    EXPECT_NE(text.find("// 手指测试4次, 搜索结果 FgID:0(4 次), 未搜索到(0 次).\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("// 手指测试3次, 搜索结果 FgID:1(1 次), 0(1 次), 未搜索到(1 次).\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("003("), std::string::npos);
    ASSERT_TRUE(platform::readGbkText(platform::joinPath(gallery, kFalseRejectSummaryFile), text));
    EXPECT_EQ(text,
              "//001(5-9),手指测试 4 次, 搜索结果 FgID:0( 4 次), 未搜索到( 0 次).\r\n"
              "//002(5-7),手指测试 3 次, 搜索结果 FgID:1( 1 次), 0( 1 次), 未搜索到( 1 次).\r\n");
    EXPECT_NE(host.status.find("(002): 3 / 26\r\n总  计: nAll=7, nSucc=6\r\n识别率: 85.714286%"),
              std::string::npos);
    EXPECT_NE(host.lines.find("PSSearch. ret=0. TM= "), std::string::npos);
}

TEST_F(GallerySearchTest, FalseAcceptRunSearchesOnlyOtherFingersAndRecordsHits) {
    boot();
    writeFinger("001", 1, 0, 4);
    enrollAll();
    writeFinger("001", 1, 5, 6);
    writeFinger("005", 5, 5, 7);
    writeImage("0050006.bmp", 1); // looks like the enrolled finger
    settings.records.saveSearchCharacters = true;
    settings.records.saveCopies = true;
    settings.records.stopAtFalseAccept = true;
    settings.records.tempImage = (folder / "Finger.bmp").string();
    settings.records.tempCharacter = (folder / "Finger.dat").string();
    settings.records.tempTemplate = (folder / "FGTemplet.mb").string();
    const SearchOutcome outcome = search(SearchKind::FalseAccept);
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(outcome.searches, 3);
    EXPECT_EQ(outcome.hits, 1);
    EXPECT_EQ(outcome.text.rfind("图库自动认假测试完成!\r\n共进行测试 3 次, 认假 1 次.\r\n", 0),
              0u);
    std::string text;
    ASSERT_TRUE(platform::readGbkText(platform::joinPath(gallery, kFalseAcceptRecordFile), text));
    EXPECT_EQ(text.rfind("005(6): 搜索到手指! FingerID=0, Time= ", 0), 0u);
    EXPECT_EQ(text.find("005(5)"), std::string::npos);
    EXPECT_EQ(index("F_Finger").rfind("0050006: 搜索到手指! FingerID=0", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder / "F_Finger" / "0050006_Finger.bmp"));
    EXPECT_TRUE(std::filesystem::exists(folder / "F_Finger" / "0050006_Char.dat"));
    EXPECT_EQ(host.saved, std::vector<int>{0});
    EXPECT_EQ(host.stops, 1);
    EXPECT_FALSE(std::filesystem::exists(platform::joinPath(gallery, kFalseRejectRecordFile)));
}

TEST_F(GallerySearchTest, RecordOptionsLimitsAndSkippedImages) {
    boot();
    for (int f = 1; f <= 3; ++f)
        writeFinger("00" + std::to_string(f), std::uint8_t(f), 0, 10);
    enrollAll();
    writeImage("0020007.bmp", 2, true, 100, 100); // wrong size: skipped, not a reject
    settings.gallery.nFg_Search_MaxNum = 10;
    settings.records.rejectLinesOnlyForMisses = true;
    const SearchOutcome outcome = search(SearchKind::FalseReject);
    ASSERT_TRUE(outcome.success);
    // Six searches of 001, five of 002 (one skipped); the limit ends the run at 003.
    EXPECT_EQ(outcome.searches, 11);
    EXPECT_EQ(outcome.hits, 11);
    EXPECT_EQ(outcome.unreadable, 1);
    EXPECT_NE(host.lines.find("0020007.bmp: "), std::string::npos);
    std::string text;
    ASSERT_TRUE(platform::readGbkText(platform::joinPath(gallery, kFalseRejectRecordFile), text));
    EXPECT_EQ(text, "// 手指测试6次, 搜索结果 FgID:0(6 次), 未搜索到(0 次).\r\n\r\n"
                    "// 手指测试5次, 搜索结果 FgID:1(5 次), 未搜索到(0 次).\r\n\r\n");
    EXPECT_EQ(hits.count(), 1); // reset after the last summary
}

TEST_F(GallerySearchTest, RunsThatCannotStartOrGoOnFail) {
    boot();
    SearchOutcome outcome = search(SearchKind::FalseReject);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, "ERR: 记录文件不存在!");
    EXPECT_EQ(SearchCompletionTextEnglish(outcome), "Auto Search failed!");

    writeFinger("001", 1, 0, 7);
    enrollAll();
    module->injectFault(
        {module::FaultKind::Code, protocol::cc::ReceiveError, 1, protocol::ins::DownImage});
    outcome = search(SearchKind::FalseReject);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.text, "ERR: 下载图像到设备失败(ret=1).\r\n");

    // Every record line stays after the records of the earlier run.
    const std::string before = readFile(kFalseRejectRecordFile);
    host = {};
    host.cancelAtSearches = 2;
    outcome = search(SearchKind::FalseReject);
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.searches, 2);
    const std::string after = readFile(kFalseRejectRecordFile);
    EXPECT_EQ(after.rfind(before, 0), 0u);
    EXPECT_GT(after.size(), before.size());

    gallery += "/missing";
    outcome = search(SearchKind::FalseReject);
    EXPECT_EQ(outcome.text, "ERR: 图库不存在!!!");
}

TEST_F(GallerySearchTest, NoSuitableImageGivesATextWithoutARate) {
    boot();
    writeFinger("001", 1, 0, 4);
    enrollAll();
    const SearchOutcome outcome = search(SearchKind::FalseAccept);
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(outcome.searches, 0);
    const std::string english = SearchCompletionTextEnglish(outcome);
    EXPECT_NE(english.find("no image of the gallery fits"), std::string::npos);
    EXPECT_EQ(english.find("nan"), std::string::npos);
    EXPECT_TRUE(host.status.empty());
}

} // namespace
} // namespace dactyl::galleryrun::testing
