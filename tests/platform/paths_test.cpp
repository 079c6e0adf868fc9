#include "platform/local_time.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace pf = dactyl::platform;
namespace fs = std::filesystem;

namespace {

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("dactyl_paths_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        pf::setDriveCFolder((dir / "drive_c").string());
    }
    void TearDown() override {
        pf::setDriveCFolder("");
        pf::setProgramFolder("");
        fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(PathsTest, WindowsPathsMapOntoTheDriveFolder) {
    const std::string c = (dir / "drive_c").string();
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"C:\\temp\\Vortan_260305.txt", c + "/temp/Vortan_260305.txt"},
        {"c:\\Finger.bmp", c + "/Finger.bmp"},
        {"C:/Finger.dat", c + "/Finger.dat"},
        {"C:\\", c},
        {"C:Finger.mb", c + "/Finger.mb"},
        {"D:\\img\\1.bmp", (dir / "drive_d").string() + "/img/1.bmp"},
        {"/home/u/a.bmp", "/home/u/a.bmp"},
        {"T_Finger\\Index.txt", "T_Finger/Index.txt"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(pf::nativePath(k.in), k.out) << k.in;
}

TEST_F(PathsTest, JoinAndFolderOverrides) {
    EXPECT_EQ(pf::joinPath("/opt/dactyl", "info.ini"), "/opt/dactyl/info.ini");
    EXPECT_EQ(pf::joinPath("/opt/dactyl/", "\\Finger.bmp"), "/opt/dactyl/Finger.bmp");
    pf::setProgramFolder("/srv/bench/");
    EXPECT_EQ(pf::programFolder(), "/srv/bench");
    pf::setProgramFolder("");
    EXPECT_TRUE(pf::folderExists(pf::programFolder())) << "defaults to the executable's folder";
}

// An environment variable set for one scope, restored after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs `check` as a user without privileges (root ignores file modes, so as
// root it runs in a child turned into "nobody"); nullopt when that is impossible.
std::optional<bool> asUnprivilegedUser(const std::function<bool()>& check) {
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 2)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

TEST_F(PathsTest, AnInstalledToolKeepsItsFilesInThePerUserFolder) {
    {
        ScopedEnv home("HOME", "/home/u");
        const struct {
            const char* dataHome;
            std::string expected;
        } cases[] = {
            {"/data/x", "/data/x/dactyl"},
            {"relative/x", "/home/u/.local/share/dactyl"}, // not absolute: ignored
            {"", "/home/u/.local/share/dactyl"},
            {nullptr, "/home/u/.local/share/dactyl"},
        };
        for (const auto& c : cases) {
            ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome);
            EXPECT_EQ(pf::userDataFolder(), c.expected) << (c.dataHome ? c.dataHome : "unset");
        }
        ScopedEnv dataHome("XDG_DATA_HOME", "/data/x");
        pf::setDriveCFolder("");
        EXPECT_EQ(pf::driveCFolder(), "/data/x/dactyl/drive_c");
        EXPECT_EQ(pf::defaultProgramFolder((dir / "missing").string()), "/data/x/dactyl");
    }
    EXPECT_EQ(pf::defaultProgramFolder(dir.string()), dir.string());

    const fs::path open = dir / "open", locked = dir / "locked";
    fs::create_directories(open);
    fs::create_directories(locked);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(open, fs::perms::all);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const std::optional<bool> seen = asUnprivilegedUser([&] {
        return pf::folderWritable(open.string()) && !pf::folderWritable(locked.string()) &&
               pf::defaultProgramFolder(locked.string()) == pf::userDataFolder();
    });
    if (!seen)
        GTEST_SKIP() << "no unprivileged user to check file modes with";
    EXPECT_TRUE(*seen);
}

TEST_F(PathsTest, FileServices) {
    const std::string folder = (dir / "imgs" / "deep").string();
    EXPECT_FALSE(pf::folderExists(folder));
    ASSERT_TRUE(pf::createFolder(folder));
    EXPECT_TRUE(pf::createFolder(folder)) << "an existing folder is fine";
    for (const char* name : {"b.bmp", "a.BMP", "c.bmpx", "notes.txt"})
        std::ofstream(fs::path(folder) / name) << name;
    fs::create_directory(fs::path(folder) / "sub.bmp");
    EXPECT_EQ(pf::listBmpFiles(folder), (std::vector<std::string>{"a.BMP", "b.bmp"}));
    EXPECT_TRUE(pf::listBmpFiles((dir / "missing").string()).empty());

    const std::string from = folder + "/b.bmp", to = folder + "/copy.bmp";
    EXPECT_TRUE(pf::fileExists(from));
    EXPECT_FALSE(pf::fileExists(folder));
    EXPECT_TRUE(pf::copyFile(from, to));
    EXPECT_FALSE(pf::copyFile(from, to, /*failIfExists=*/true));
    EXPECT_TRUE(pf::copyFile(from, to));
    EXPECT_FALSE(pf::copyFile(folder + "/none.bmp", to));
}

TEST(ProgramOptionsTest, ParsesKnownOptionsAndRejectsOthers) {
    const std::vector<pf::OptionInfo> extra = {{"no-virtual", false, "no virtual module"},
                                               {"module-state", true, "state file"}};
    struct Case {
        std::vector<const char*> args;
        bool ok;
        std::string errorPart;
    } cases[] = {
        {{"dactyl"}, true, ""},
        {{"dactyl", "--program-folder", "/p", "--drive-c=/c", "--no-virtual"}, true, ""},
        {{"dactyl", "--bogus"}, false, "unknown option '--bogus'"},
        {{"dactyl", "--program-folder"}, false, "needs a value"},
        {{"dactyl", "--drive-c="}, false, "needs a non-empty value"},
        {{"dactyl", "--no-virtual=1"}, false, "takes no value"},
        {{"dactyl", "stray"}, false, "unexpected argument 'stray'"},
    };
    for (const Case& c : cases) {
        pf::ProgramOptions options;
        std::string error;
        EXPECT_EQ(pf::parseProgramOptions(static_cast<int>(c.args.size()), c.args.data(), extra,
                                          options, error),
                  c.ok)
            << c.args.back();
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
    const char* argv[] = {
        "dactyl", "--program-folder", "/p", "--drive-c=/c", "--module-state", "s.bin", "-h"};
    pf::ProgramOptions o;
    std::string error;
    ASSERT_TRUE(pf::parseProgramOptions(7, argv, extra, o, error));
    EXPECT_EQ(o.programFolder, "/p");
    EXPECT_EQ(o.driveC, "/c");
    EXPECT_EQ(o.value("module-state"), "s.bin");
    EXPECT_TRUE(o.help);
    EXPECT_FALSE(o.has("no-virtual"));
    EXPECT_NE(pf::programOptionsUsage("dactyl", extra).find("--module-state VALUE"),
              std::string::npos);
}

TEST(LocalTimeTest, SourceCanBePinnedAndRestored) {
    pf::setLocalTimeSource([] { return pf::LocalTime{2026, 3, 5, 14, 7, 9, 0}; });
    EXPECT_EQ(pf::localNow().day, 5);
    pf::setLocalTimeSource({});
    EXPECT_GE(pf::localNow().year, 2024);
}

} // namespace
