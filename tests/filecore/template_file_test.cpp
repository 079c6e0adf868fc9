// Template files on disk: records of the template length, the dropped
// trailing piece, and what a save that does not finish leaves behind.
#include "filecore/template_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace dactyl::filecore {
namespace {

namespace fs = std::filesystem;

// Byte i is seed + 7*i truncated to 8 bits, so different seeds or lengths give contents that can
// be told apart; pattern(300, 9) can never equal a 512-byte record.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Reads the whole file as bytes; a missing file gives an empty vector rather than an error.
Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class TemplateFileTest : public ::testing::Test {
protected:
    // Each test gets its own folder named after the test, cleared first so that files left by an
    // earlier run cannot satisfy an expectation.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("dactyl-tf-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Only the named files are in the folder (no temporary file left over).
    void expectOnly(std::initializer_list<std::string> names) {
        // Collects every entry name in the folder, so a temporary file left by the writer makes
        // the set comparison fail.
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(dir))
            found.insert(e.path().filename().string());
        EXPECT_EQ(found, std::set<std::string>(names));
    }
    fs::path dir;
};

TEST(TemplateRecords, SplitIntoWholeRecordsOfTheTemplateLength) {
    // Each case gives a file size and a record length with the whole records and leftover bytes
    // expected. For example, 1280 bytes at 512 give 2 records and 256 trailing bytes, while a
    // length of 0 or above kTemplateTransferBytes gives no records and counts the whole file as
    // trailing.
    struct Case {
        std::size_t fileBytes;
        int length;
        std::size_t records;
        std::size_t trailing;
    } cases[] = {
        {0, 512, 0, 0},      // empty file: nothing
        {512, 512, 1, 0},    // a character file
        {1280, 512, 2, 256}, // 2.5 records: the half record is dropped
        {100, 512, 0, 100},  // shorter than one record
        {2304, 768, 3, 0},   // another module's length
        {1024, 0, 0, 1024},  // no valid length: no records
        {1024, kTemplateTransferBytes + 1, 0, 1024},
    };
    for (const Case& c : cases) {
        const Bytes file = pattern(c.fileBytes, 3);
        // Starts at 99 so the test proves the function writes the trailing count even when it
        // returns no records.
        std::size_t trailing = 99;
        const auto records = SplitTemplateRecords(file, c.length, &trailing);
        SCOPED_TRACE(std::to_string(c.fileBytes) + " bytes, length " + std::to_string(c.length));
        ASSERT_EQ(records.size(), c.records);
        EXPECT_EQ(trailing, c.trailing);
        // Record k must equal the file's bytes from k * length on, so records keep file order with
        // no gaps.
        for (std::size_t k = 0; k < records.size(); ++k)
            EXPECT_TRUE(std::equal(records[k].begin(), records[k].end(),
                                   file.begin() + std::ptrdiff_t(k * std::size_t(c.length))));
    }
}

TEST_F(TemplateFileTest, ReaderGivesWholeRecordsAndDropsTheTrailingPiece) {
    // 1280 bytes at 512 per record make two full records and a 256-byte tail.
    const Bytes file = pattern(512 * 2 + 256, 1);
    writeAll(dir / "lib.mb", file);
    TemplateFileReader reader;
    ASSERT_TRUE(reader.open((dir / "lib.mb").string(), 512));
    Bytes record;
    for (int k = 0; k < 2; ++k) {
        EXPECT_FALSE(reader.atEnd());
        ASSERT_EQ(reader.next(record), TemplateFileReader::Next::Record);
        EXPECT_EQ(record, Bytes(file.begin() + k * 512, file.begin() + (k + 1) * 512));
    }
    // After the last record the reader is not yet at its end; only the call that returns End moves
    // it there, and trailingBytes then reports the 256 dropped bytes.
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.next(record), TemplateFileReader::Next::End);
    EXPECT_EQ(reader.trailingBytes(), 256u);
    EXPECT_TRUE(reader.atEnd());

    // Opening fails both for a missing file and for a zero record length.
    EXPECT_FALSE(reader.open((dir / "missing.mb").string(), 512));
    EXPECT_FALSE(reader.open((dir / "lib.mb").string(), 0));
}

TEST_F(TemplateFileTest, AFinishedSaveReplacesTheFileAtOnce) {
    writeAll(dir / "lib.mb", pattern(300, 9));
    {
        TemplateFileWriter writer((dir / "lib.mb").string());
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer.append(pattern(512, 1)));
        // Until the save finishes, the old file is what the name shows.
        EXPECT_EQ(readAll(dir / "lib.mb"), pattern(300, 9));
        // written counts the bytes appended so far: two 512-byte records give 1024.
        ASSERT_TRUE(writer.append(pattern(512, 2)));
        EXPECT_EQ(writer.written(), 1024u);
        // Only finish puts the new content under the name, and afterwards the folder holds no
        // other file.
        EXPECT_TRUE(writer.finish());
    }
    Bytes expected = pattern(512, 1);
    const Bytes second = pattern(512, 2);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(readAll(dir / "lib.mb"), expected);
    expectOnly({"lib.mb"});
}

TEST_F(TemplateFileTest, AnUnfinishedSaveKeepsAnOldFileAndGivesANewNameItsWholeRecords) {
    writeAll(dir / "old.mb", pattern(1024, 5));
    {
        TemplateFileWriter writer((dir / "old.mb").string());
        ASSERT_TRUE(writer.append(pattern(512, 1)));
        // Abandoning over an existing name returns false and leaves the old 1024 bytes untouched.
        EXPECT_FALSE(writer.abandon());
    }
    EXPECT_EQ(readAll(dir / "old.mb"), pattern(1024, 5));
    {
        TemplateFileWriter writer((dir / "new.mb").string());
        ASSERT_TRUE(writer.append(pattern(512, 1)));
        // For a name with no earlier file, abandon returns true and the name keeps the records
        // appended so far.
        EXPECT_TRUE(writer.abandon());
    }
    EXPECT_EQ(readAll(dir / "new.mb"), pattern(512, 1));
    {
        // Dropped without a word (an exception, a return): nothing changes.
        TemplateFileWriter writer((dir / "dropped.mb").string());
        ASSERT_TRUE(writer.append(pattern(512, 1)));
    }
    // The dropped writer leaves no file, and none of the three writers leaves a temporary file
    // behind.
    expectOnly({"old.mb", "new.mb"});
}

TEST_F(TemplateFileTest, AFileThatCannotBeCreatedIsReportedBeforeAnythingIsWritten) {
    TemplateFileWriter inMissingFolder((dir / "no" / "such.mb").string());
    // The writer notices at construction that the folder does not exist; append and finish then
    // fail as well, so nothing is written.
    EXPECT_FALSE(inMissingFolder.ok());
    EXPECT_FALSE(inMissingFolder.append(pattern(10, 1)));
    EXPECT_FALSE(inMissingFolder.finish());
    // A name ending in a slash names a folder rather than a file and is refused in the same way.
    TemplateFileWriter folderName((dir.string() + "/"));
    EXPECT_FALSE(folderName.ok());
}

} // namespace
} // namespace dactyl::filecore
