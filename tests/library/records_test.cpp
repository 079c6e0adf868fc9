// The file formats and tables of the library operations: index-table pages,
// the used-ID file, the search hit table, the false-accept / false-reject
// records and their counters.
#include "gallery/search_records.h"
#include "ops/search_hits.h"
#include "ops/template_list.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text_file.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using namespace dactyl;

namespace {

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string& path) {
    std::string text;
    platform::readGbkText(path, text);
    return text;
}

class ProgramFolder : public testing::Test {
protected:
    QTemporaryDir folder;
    void SetUp() override { platform::setProgramFolder(folder.path().toStdString()); }
    void TearDown() override { platform::setProgramFolder(""); }
    std::string path(const std::string& name) const {
        return platform::joinPath(folder.path().toStdString(), name);
    }
};

} // namespace

TEST(IndexTable, PagesListLowestBitFirstAndStopAtTheCapacity) {
    struct Case {
        int capacity, page, byte;
        unsigned char value;
        std::vector<int> ids;
        bool goesOn;
    };
    const Case cases[] = {
        {1000, 0, 0, 0x05, {0, 2}, true},
        {1000, 1, 3, 0x81, {256 + 24, 256 + 31}, true},
        // Page 3 byte 29 starts at FingerID 1000: never listed, the scan ends.
        {1000, 3, 28, 0xFF, {992, 993, 994, 995, 996, 997, 998, 999}, false},
        {1000, 3, 29, 0xFF, {}, false},
        {256, 0, 31, 0x80, {255}, true},
    };
    for (const Case& c : cases) {
        unsigned char bits[32] = {};
        bits[c.byte] = c.value;
        std::vector<int> ids;
        EXPECT_EQ(ops::AppendIndexPage(ids, c.page, bits, c.capacity), c.goesOn) << c.byte;
        EXPECT_EQ(ids, c.ids) << c.page << "/" << c.byte;
    }
    EXPECT_EQ(ops::IndexPageCount(1000), 4);
    EXPECT_EQ(ops::IndexPageCount(256), 1);
    EXPECT_EQ(ops::IndexPageCount(257), 2);
}

TEST_F(ProgramFolder, UsedIdFileRecordsAreTwoBytesHighFirst) {
    EXPECT_TRUE(ops::UsesUsedIdFile(376));
    EXPECT_TRUE(ops::UsesUsedIdFile(888));
    EXPECT_FALSE(ops::UsesUsedIdFile(1000));
    const std::string file = ops::UsedIdFilePath();
    EXPECT_EQ(file, path("FGTemplate.dat"));
    EXPECT_TRUE(ops::ReadUsedIds(file).empty()); // missing file

    ASSERT_TRUE(ops::AppendUsedId(file, 3));
    ASSERT_TRUE(ops::AppendUsedId(file, 300));
    EXPECT_EQ(readBytes(file), std::string("\x00\x03\x01\x2c", 4));
    std::ofstream(file, std::ios::binary | std::ios::app).put('\x07'); // odd byte: ignored
    EXPECT_EQ(ops::ReadUsedIds(file), (std::vector<int>{3, 300}));

    ASSERT_TRUE(ops::WriteUsedIds(file, {887}));
    EXPECT_EQ(readBytes(file), std::string("\x03\x77", 2));
    ASSERT_TRUE(ops::WriteUsedIds(file, {}));
    EXPECT_EQ(readBytes(file).size(), 0u);
}

TEST_F(ProgramFolder, UsedIdFileIsReplacedWholeNeverRewrittenInPlace) {
    // A second name for the old file keeps the old list: the new list went to
    // a new file that took the name, so no reader ever sees a half-written one.
    const std::string file = ops::UsedIdFilePath();
    ASSERT_TRUE(ops::WriteUsedIds(file, {1, 2}));
    const std::string before = path("before.dat");
    std::filesystem::create_hard_link(file, before);
    ASSERT_TRUE(ops::WriteUsedIds(file, {5}));
    EXPECT_EQ(ops::ReadUsedIds(file), std::vector<int>{5});
    EXPECT_EQ(ops::ReadUsedIds(before), (std::vector<int>{1, 2}));
    // A folder that cannot take the file: false, nothing written.
    EXPECT_FALSE(ops::WriteUsedIds(path("missing/FGTemplate.dat"), {5}));
}

TEST(SearchHitTable, CountsHitsInFirstFoundOrderAndMisses) {
    ops::SearchHitTable table;
    table.ResetSearchHits();
    for (int id : {7, -1, 7, 3, -5})
        table.RecordSearchHit(id);
    ASSERT_EQ(table.count(), 3);
    EXPECT_EQ(table.misses(), 2);
    EXPECT_EQ(table.entry(1).fingerId, 7);
    EXPECT_EQ(table.entry(1).hits, 2);
    EXPECT_EQ(table.entry(2).fingerId, 3);
    EXPECT_EQ(table.entry(2).hits, 1);

    // 99 FingerIDs fill it; the hundredth counts with the misses.
    table.ResetSearchHits();
    EXPECT_EQ(table.firstSample, -1);
    for (int id = 0; id < 99; ++id)
        table.RecordSearchHit(id);
    EXPECT_EQ(table.count(), 100);
    table.RecordSearchHit(500);
    table.RecordSearchHit(98);
    EXPECT_EQ(table.count(), 100);
    EXPECT_EQ(table.misses(), 1);
    EXPECT_EQ(table.entry(99).hits, 2);
}

namespace {

class Records : public ProgramFolder {
protected:
    gallery::SearchRecordContext context;
    void SetUp() override {
        ProgramFolder::SetUp();
        gallery::SearchRecordCounters().falseAccept = 0;
        gallery::SearchRecordCounters().falseReject = 0;
        context.options.bSaveSCharMB = 1;
        context.options.bSaveSCharX = 1;
        context.options.bMsgBox_FAR = 0;
        context.tempPaths = {path("Finger.bmp"), path("Finger.dat"), path("FGTemplet.mb")};
        for (const char* name : {"Finger.bmp", "Finger.dat", "FGTemplet.mb"})
            platform::writeGbkText(path(name), name);
    }
};

} // namespace

TEST_F(Records, FalseAcceptRecordNumbersLinesAndCopies) {
    context.falseAcceptCheck = true;
    context.nAll = 4;
    context.searchResult = "搜索到手指! FingerID=2, 用时: 5 毫秒, 得分: 88";
    EXPECT_TRUE(gallery::WriteFalseAcceptRecord(context));
    context.nAll = 5;
    EXPECT_TRUE(gallery::WriteFalseAcceptRecord(context));
    EXPECT_EQ(readText(path("F_Finger/Index.txt")),
              "000(0005): 搜索到手指! FingerID=2, 用时: 5 毫秒, 得分: 88\r\n"
              "001(0006): 搜索到手指! FingerID=2, 用时: 5 毫秒, 得分: 88\r\n");
    EXPECT_EQ(readText(path("F_Finger/001_Finger.bmp")), "Finger.bmp");
    EXPECT_EQ(readText(path("F_Finger/001_Char.dat")), "Finger.dat");
    EXPECT_EQ(readText(path("F_Finger/001_MB.mb")), "FGTemplet.mb");
    EXPECT_EQ(gallery::SearchRecordCounters().falseAccept.load(), 2);

    // Without the check or without bSaveSCharMB nothing is recorded.
    context.falseAcceptCheck = false;
    EXPECT_FALSE(gallery::WriteFalseAcceptRecord(context));
    context.falseAcceptCheck = true;
    context.options.bSaveSCharMB = 0;
    EXPECT_FALSE(gallery::WriteFalseAcceptRecord(context));
    EXPECT_EQ(gallery::SearchRecordCounters().falseAccept.load(), 2);
}

TEST_F(Records, FalseRejectRecordNamesSearchesFrom50AndSummarisesTheFinger) {
    context.falseRejectCheck = true;
    context.nExpectFingerID = 7;
    ops::SearchHitTable hits;
    hits.ResetSearchHits();
    const struct {
        int result, found;
        const char* text;
    } searches[] = {
        {0, 7, "搜索到手指! FingerID=7, 用时: 3 毫秒, 得分: 90"},
        {9, -1, "未搜索到手指. ret=9, 用时: 4 毫秒. 算法返回得分: 0"},
        {0, 7, "搜索到手指! FingerID=7, 用时: 3 毫秒, 得分: 91"},
    };
    int index = 1;
    for (const auto& s : searches) {
        hits.RecordSearchHit(s.found);
        context.searchResult = s.text;
        EXPECT_TRUE(gallery::WriteFalseRejectRecord(context, s.result, index++, 3, hits));
    }
    EXPECT_EQ(readText(path("T_Finger/Index.txt")),
              "0070050:(3/1) 搜索到手指! FingerID=7, 用时: 3 毫秒, 得分: 90\r\n"
              "0070051:(3/2) 未搜索到手指. ret=9, 用时: 4 毫秒. 算法返回得分: 0\r\n"
              "0070052:(3/3) 搜索到手指! FingerID=7, 用时: 3 毫秒, 得分: 91\r\n"
              "// 手指测试3次, 搜索结果 FgID:7(2 次), 未搜索到(1 次).//\r\n\r\n");
    EXPECT_TRUE(platform::fileExists(path("T_Finger/0070050.mb")));
    EXPECT_FALSE(platform::fileExists(path("T_Finger/0070051.mb"))); // a miss has no template
    EXPECT_TRUE(platform::fileExists(path("T_Finger/0070051.bmp")));
    EXPECT_TRUE(platform::fileExists(path("T_Finger/0070051.dat")));
    EXPECT_EQ(gallery::SearchRecordCounters().falseReject.load(), 3);

    // Only the misses with bSaveSCharMB_RT_F.
    context.options.bSaveSCharMB_RT_F = 1;
    EXPECT_FALSE(gallery::WriteFalseRejectRecord(context, 0, 1, 3, hits));
    EXPECT_TRUE(gallery::WriteFalseRejectRecord(context, 9, 2, 3, hits));
}

TEST_F(Records, CountersLoadAndSaveOnlyWithSearchRecordsOn) {
    app::SensorOptions options;
    options.bSaveSCharMB = 1;
    platform::createFolder(path("F_Finger"));
    platform::iniWriteInt(path("F_Finger/F_Finger.ini"), "PARAM_F", "nIdx", 12);
    gallery::LoadRecordCounters(options);
    EXPECT_EQ(gallery::SearchRecordCounters().falseAccept.load(), 12);
    EXPECT_EQ(gallery::SearchRecordCounters().falseReject.load(), 0); // file missing

    gallery::SearchRecordCounters().falseAccept = 13;
    gallery::SearchRecordCounters().falseReject = 4; // its folder does not exist: not written
    gallery::SaveRecordCounters(options);
    EXPECT_EQ(platform::iniReadInt(path("F_Finger/F_Finger.ini"), "PARAM_F", "nIdx", 0), 13);
    EXPECT_FALSE(platform::fileExists(path("T_Finger/T_Finger.ini")));

    options.bSaveSCharMB = 0;
    gallery::SearchRecordCounters().falseAccept = 20;
    gallery::SaveRecordCounters(options);
    gallery::LoadRecordCounters(options);
    EXPECT_EQ(gallery::SearchRecordCounters().falseAccept.load(), 20);
    EXPECT_EQ(platform::iniReadInt(path("F_Finger/F_Finger.ini"), "PARAM_F", "nIdx", 0), 13);
}
