#include "platform/file_io.h"
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = dactyl::platform;
namespace fs = std::filesystem;

namespace {

class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("dactyl_file_io_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static void write(const fs::path& path, const std::string& text, mode_t mode) {
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    bool replace(const fs::path& path, const std::string& text, pf::ReplaceOptions options) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        return pf::replaceFileAtomically(path, bytes, options, error);
    }

    fs::path dir;
    std::string error;
};

TEST_F(FileIoTest, ReadsRegularFilesOnlyUpToTheirLimit) {
    write(dir / "small", "abc", 0600);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(pf::readRegularFile(dir / "small", 3, bytes, error)) << error;
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    const struct {
        fs::path path;
        std::size_t limit;
        const char* says;
    } refused[] = {
        {dir / "small", 2, "larger than 2 bytes"},     {"/dev/zero", 1 << 20, "not a regular file"},
        {dir / "fifo", 1 << 20, "not a regular file"}, // returns at once, no writer needed
        {dir, 1 << 20, "not a regular file"},          {dir / "missing", 1 << 20, "No such file"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(pf::readRegularFile(r.path, r.limit, bytes, error)) << r.path;
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
    }
}

TEST_F(FileIoTest, ALinkOrAStaleFileAtTheTemporaryNameIsNeverFollowedOrKept) {
    const fs::path target = dir / "module.state";
    const fs::path temp = dir / "module.state.tmp";
    const fs::path victim = dir / "victim";
    pf::ReplaceOptions secret;
    secret.mode = 0600;

    // A planted link: replaced by our own file, its target untouched.
    write(victim, "precious", 0644);
    fs::create_symlink(victim, temp);
    ASSERT_TRUE(replace(target, "one", secret)) << error;
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(target), "one");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));

    // A world-writable leftover and a world-readable old file: the new one is private.
    write(temp, "stale", 0666);
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(replace(target, "two", secret)) << error;
    EXPECT_EQ(read(target), "two");
    EXPECT_EQ(modeOf(target), 0600u);

    // Without a mode the old file's is kept, whatever the umask.
    write(dir / "settings.ini", "x", 0664);
    ASSERT_TRUE(replace(dir / "settings.ini", "y", {}));
    EXPECT_EQ(modeOf(dir / "settings.ini"), 0664u);

    // Nothing is written into a folder that cannot be written.
    if (::geteuid() != 0) {
        ::chmod(dir.c_str(), 0500);
        EXPECT_FALSE(replace(target, "three", secret));
        EXPECT_NE(error.find("module.state.tmp"), std::string::npos) << error;
        ::chmod(dir.c_str(), 0700);
        EXPECT_EQ(read(target), "two");
    }
}

TEST_F(FileIoTest, IniWritesNeverFollowALinkAtTheirTemporaryName) {
    const fs::path ini = dir / "info.ini";
    const fs::path victim = dir / "victim";
    write(ini, "[S]\nk=1\n", 0644);
    write(victim, "precious", 0644);
    fs::create_symlink(victim, dir / ("info.ini.tmp" + std::to_string(::getpid())));
    ASSERT_TRUE(pf::iniWriteInt(ini.string(), "S", "k", 2));
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(pf::iniReadInt(ini.string(), "S", "k", 0), 2);
    EXPECT_EQ(modeOf(ini), 0644u);
}

} // namespace
