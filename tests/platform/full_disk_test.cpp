// A disk that fills part way through a write: text files keep whole lines
// only, replaced files stay as they were, and the failure names the file and
// the system's reason.
#include "platform/file_io.h"
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace dactyl::platform {
namespace {

struct FullDisk : ::testing::Test {
    void SetUp() override {
        char made[] = "/tmp/dactyl-full-XXXXXX";
        ASSERT_NE(::mkdtemp(made), nullptr);
        folder = made;
    }
    void TearDown() override {
        setDiskFullForTesting(std::nullopt);
        std::filesystem::remove_all(folder);
    }
    std::string file(const char* name) const { return (folder / name).string(); }
    static std::string contents(const std::string& path) {
        std::string text;
        EXPECT_TRUE(readGbkText(path, text));
        return text;
    }

    std::filesystem::path folder;
};

TEST_F(FullDisk, AnAppendIsWholeOrNothingAndSaysWhy) {
    const std::string records = file("FRR_Record.txt");
    ASSERT_TRUE(appendGbkText(records, "001(5): 搜索到手指! FingerID=0\r\n"));
    const std::string before = contents(records);
    // Room for a few bytes of the next line only.
    setDiskFullForTesting(DiskFull{"FRR_Record", 7});
    std::string error;
    EXPECT_FALSE(appendGbkText(records, "002(5): 搜索到手指! FingerID=1\r\n", &error));
    EXPECT_EQ(error, "cannot write " + records + ": No space left on device");
    EXPECT_EQ(contents(records), before); // no half line for the next one to glue onto
    // Room again: the next line starts on a line of its own.
    setDiskFullForTesting(std::nullopt);
    ASSERT_TRUE(appendGbkText(records, "003(5): 搜索到手指! FingerID=2\r\n"));
    EXPECT_EQ(contents(records), before + "003(5): 搜索到手指! FingerID=2\r\n");
}

TEST_F(FullDisk, ARewriteKeepsTheOldWholeFile) {
    const std::string record = file("EnrollRecord.csv");
    ASSERT_TRUE(writeGbkText(record, "old,record\r\n"));
    setDiskFullForTesting(DiskFull{"EnrollRecord", 3});
    std::string error;
    EXPECT_FALSE(writeGbkText(record, "new,record,longer\r\n", &error));
    EXPECT_EQ(error, "cannot write " + record + ": No space left on device");
    EXPECT_EQ(contents(record), "old,record\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
        << "no temporary file is left behind";
}

} // namespace
} // namespace dactyl::platform
