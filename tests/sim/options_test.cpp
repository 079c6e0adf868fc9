#include "options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace dactyl::sim {
namespace {

using Args = std::vector<std::string>;

TEST(SimOptions, ValuesAreCheckedAndGivenOnesAreMarked) {
    const ParsedOptions all =
        parseOptions({"--port", "/dev/ttyUSB0", "--state", "s.bin", "--baud", "115200",
                      "--capacity", "300", "--packet-size", "0", "--address", "0x1234ABCD",
                      "--pace", "--sensor", "192x192", "--finger-profile", "field"});
    ASSERT_TRUE(all.options) << all.error;
    const Options& o = *all.options;
    EXPECT_EQ(o.port, "/dev/ttyUSB0");
    EXPECT_EQ(o.config.stateFile, "s.bin");
    EXPECT_EQ(o.baudMultiple, 12);
    EXPECT_EQ(o.config.capacity, 300);
    EXPECT_EQ(o.config.parameters.packetSizeCode, 0);
    EXPECT_EQ(o.address, 0x1234ABCDu);
    EXPECT_FALSE(o.password);
    EXPECT_TRUE(o.config.pace);
    EXPECT_EQ(o.config.imageWidth, 192);
    EXPECT_EQ(o.config.imageHeight, 192);
    EXPECT_EQ(o.fingers, fingerprint::ImpressionProfile::Field);
    EXPECT_EQ(parseOptions({}).options->fingers, fingerprint::ImpressionProfile::Standard);
    EXPECT_FALSE(o.config.capacityFromStateFile); // asked for
    EXPECT_TRUE(parseOptions({}).options->config.capacityFromStateFile);
    EXPECT_TRUE(all.warnings.empty());

    EXPECT_TRUE(parseOptions({"--help"}).help);
    const struct {
        Args args;
        const char* says;
    } refused[] = {
        {{"--baud", "57601"}, "multiple of 9600"},
        {{"--baud", "230400"}, "multiple of 9600"},
        {{"--capacity", "0"}, "1..65535"},
        {{"--capacity", "65536"}, "1..65535"},
        {{"--packet-size", "4"}, "bad value '4'"},
        {{"--address", "1FFFFFFFF"}, "bad value"},
        {{"--password", "xyz"}, "bad value"},
        {{"--state"}, "--state needs a value"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--sensor", "192"}, "WxH"},
        {{"--sensor", "192x-1"}, "WxH"},
        {{"--sensor", "193x192"}, "even"},
        {{"--sensor", "32x32"}, "64..640"},
        {{"--sensor", "640x640"}, "640 x 480"},
        {{"--finger-profile", "wet"}, "standard, hard or field, not 'wet'"},
    };
    for (const auto& r : refused) {
        const ParsedOptions p = parseOptions(r.args);
        EXPECT_FALSE(p.options) << r.args[0];
        EXPECT_NE(p.error.find(r.says), std::string::npos) << p.error;
    }
}

TEST(SimOptions, PasswordsStayOutOfOtherUsersReach) {
    const ParsedOptions typed = parseOptions({"--password", "0A0B0C0D"});
    ASSERT_TRUE(typed.options);
    EXPECT_EQ(typed.options->config.parameters.password, 0x0A0B0C0Du);
    ASSERT_EQ(typed.warnings.size(), 1u);
    EXPECT_NE(typed.warnings[0].find("--password-file"), std::string::npos);

    const auto file = std::filesystem::temp_directory_path() /
                      ("dactyl-sim-password-" + std::to_string(::getpid()));
    std::ofstream(file) << "  c0ffee\n";
    const struct {
        mode_t mode;
        bool accepted;
    } cases[] = {{0600, true}, {0400, true}, {0640, false}, {0604, false}, {0644, false}};
    for (const auto& c : cases) {
        ::chmod(file.c_str(), c.mode);
        const ParsedOptions p = parseOptions({"--password-file", file.string()});
        EXPECT_EQ(bool(p.options), c.accepted) << std::oct << c.mode << ": " << p.error;
        EXPECT_TRUE(p.warnings.empty());
        if (p.options)
            EXPECT_EQ(p.options->config.parameters.password, 0xC0FFEEu);
        else
            EXPECT_NE(p.error.find("other users"), std::string::npos) << p.error;
    }
    ::chmod(file.c_str(), 0600);
    std::ofstream(file) << "not hex";
    EXPECT_NE(parseOptions({"--password-file", file.string()}).error.find("hex digits"),
              std::string::npos);
    const ParsedOptions endless = parseOptions({"--password-file", "/dev/zero"});
    EXPECT_NE(endless.error.find("not a regular file"), std::string::npos) << endless.error;
    std::filesystem::remove(file);
}

} // namespace
} // namespace dactyl::sim
