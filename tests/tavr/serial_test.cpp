// Serial ports and pseudo-terminals as links, the port list, and result texts.
#include "link/serial.h"
#include "support.h"
#include "tavr/tavr_api.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace dactyl::tavr::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes readFor(link::Link& l, std::size_t want, int timeoutMs = 1000) {
    Bytes got;
    std::uint8_t chunk[256];
    while (got.size() < want) {
        const auto n = l.read(chunk, timeoutMs);
        if (n <= 0)
            break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

TEST(SerialLink, PseudoTerminalCarriesEveryByteUnchangedBothWays) {
    auto pty = link::openPseudoTerminal({57600});
    ASSERT_TRUE(pty.master);
    link::SerialOpenError error{};
    auto host = link::openSerial(pty.slavePath, 57600, &error);
    ASSERT_TRUE(host) << int(error);
    EXPECT_EQ(host->baud(), 57600);
    // Bytes a cooked terminal would change or swallow.
    const Bytes bytes = {0x0D, 0x0A, 0x03, 0x04, 0x11, 0x13, 0x1A, 0x7F, 0xFF, 0x00, 0xEF, 0x01};
    ASSERT_TRUE(host->write(bytes));
    EXPECT_EQ(readFor(*pty.master, bytes.size()), bytes);
    ASSERT_TRUE(pty.master->write(bytes));
    EXPECT_EQ(readFor(*host, bytes.size()), bytes);

    // Closing gives the port back: the next opener is not refused as busy.
    host.reset();
    host = link::openSerial(pty.slavePath, 57600, &error);
    EXPECT_TRUE(host);
}

TEST(SerialLink, APseudoTerminalAtAnotherSpeedGarblesLikeAUart) {
    auto pty = link::openPseudoTerminal({57600});
    ASSERT_TRUE(pty.master);
    const Bytes bytes = {1, 2, 3, 4};
    for (int baud : {115200, 48000, 57600}) {
        auto host = link::openSerial(pty.slavePath, baud, nullptr);
        ASSERT_TRUE(host) << baud;
        ASSERT_TRUE(host->write(bytes));
        const Bytes got = readFor(*pty.master, bytes.size());
        if (baud == 57600)
            EXPECT_EQ(got, bytes);
        else
            EXPECT_NE(got, bytes) << baud;
    }
}

TEST(SerialLink, OpeningErrorsSayWhy) {
    auto pty = link::openPseudoTerminal();
    ASSERT_TRUE(pty.master);
    auto holder = link::openSerial(pty.slavePath, 9600, nullptr);
    ASSERT_TRUE(holder);
    const fs::path plain = fs::temp_directory_path() / ("tavr_plain_" + std::to_string(getpid()));
    std::ofstream(plain) << "x";
    struct Case {
        std::string path;
        link::SerialOpenError expected;
    } cases[] = {
        {"/nonexistent/ttyUSB9", link::SerialOpenError::Missing},
        {pty.slavePath, link::SerialOpenError::Busy},
        {"/dev/null", link::SerialOpenError::NotSerial},
        {plain.string(), link::SerialOpenError::NotSerial},
        // Refuses writers whoever asks, as a port of another group refuses the user.
        {"/proc/sys/kernel/ostype", link::SerialOpenError::PermissionDenied},
    };
    for (const auto& c : cases) {
        link::SerialOpenError error = link::SerialOpenError::None;
        EXPECT_FALSE(link::openSerial(c.path, 9600, &error)) << c.path;
        EXPECT_EQ(error, c.expected) << c.path;
    }
    if (::geteuid() != 0) {
        fs::permissions(plain, fs::perms::none);
        link::SerialOpenError error{};
        EXPECT_FALSE(link::openSerial(plain.string(), 9600, &error));
        EXPECT_EQ(error, link::SerialOpenError::PermissionDenied);
    }
    fs::remove(plain);
    // The library's text for a refused port names the fix in both languages.
    for (const int language : {1033, 2052}) {
        PSSetLanguage(language);
        EXPECT_NE(std::string(PSErr2Str(PS_ERR_PORT_DENIED)).find("dialout"), std::string::npos);
    }
    PSSetLanguage(1033);
}

TEST(SerialLink, AVanishedPortIsAClosedLink) {
    auto pty = link::openPseudoTerminal();
    auto host = link::openSerial(pty.slavePath, 57600, nullptr);
    ASSERT_TRUE(host);
    pty.master.reset(); // the device goes away
    std::uint8_t b[4];
    EXPECT_EQ(host->read(b, 200), -1);
    EXPECT_FALSE(host->isOpen());
}

TEST(SerialPorts, NumbersFollowTheDeviceNames) {
    const fs::path root = fs::temp_directory_path() / ("tavr_dev_" + std::to_string(getpid()));
    fs::create_directories(root / "serial" / "by-id");
    for (const char* name : {"ttyS0", "ttyS3", "ttyUSB0", "ttyACM1", "tty5", "ttyS", "ttyUSBx"})
        std::ofstream(root / name) << "";
    fs::create_symlink("../../ttyUSB0", root / "serial" / "by-id" / "usb-Maker_Bridge-if00");
    const auto ports = link::listSystemSerialPorts(root.string());
    std::vector<std::pair<int, std::string>> got;
    for (const auto& p : ports)
        got.emplace_back(p.comNumber, fs::path(p.path).filename().string());
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                       {1, "ttyS0"}, {4, "ttyS3"}, {33, "ttyUSB0"}, {66, "ttyACM1"}}));
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[2].description, "usb-Maker_Bridge-if00");
    fs::remove_all(root);
}

class ComOpenTest : public LibraryFixture {};

TEST_F(ComOpenTest, ComPortsResolveThroughTheRegistry) {
    auto pty = link::openPseudoTerminal({57600});
    ASSERT_TRUE(pty.master);
    mapComPort(200, pty.slavePath, "virtual module");
    mapComPort(201, "/nonexistent/ttyUSB7");
    const auto ports = listComPorts();
    const auto it = std::find_if(ports.begin(), ports.end(),
                                 [](const ComPort& p) { return p.comNumber == 200; });
    ASSERT_NE(it, ports.end());
    EXPECT_EQ(it->label, "virtual module");
    EXPECT_TRUE(it->registered);
    EXPECT_GE(firstFreeComNumber(200), 202);

    PSHANDLE h = nullptr, second = nullptr;
    ASSERT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_COM, 200, 6, 2, 0), PS_OK);
    EXPECT_EQ(PSOpenDeviceEx(&second, PS_DEVICE_COM, 200, 6, 2, 0), PS_ERR_PORT_BUSY);
    EXPECT_EQ(PSOpenDeviceEx(&second, PS_DEVICE_COM, 201, 6, 2, 0), PS_ERR_PORT_MISSING);
    EXPECT_EQ(PSOpenDeviceEx(&second, PS_DEVICE_COM, 250, 6, 2, 0), PS_ERR_PORT_MISSING);
    EXPECT_EQ(PSOpenDeviceEx(&second, PS_DEVICE_COM, 200, 13, 2, 0), PS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(PSCloseDeviceEx(h), PS_OK);
    ASSERT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_COM, 200, 12, 2, 0), PS_OK);
    EXPECT_EQ(PSCloseDeviceEx(h), PS_OK);
}

TEST_F(ComOpenTest, CountsFollowTheRegistry) {
    LinkFactory none = [] { return std::unique_ptr<link::Link>(); };
    attachDevice(DeviceKind::Usb, none);
    attachDevice(DeviceKind::Usb, none);
    attachDevice(DeviceKind::UDisk, none);
    attachDevice(DeviceKind::IS917, none);
    attachDevice(DeviceKind::IS917, none, "04B4", "1004");
    int usb = -1, udisk = -1, bridges = -1, all = -1;
    EXPECT_EQ(PSGetUSBDevNum(&usb), PS_OK);
    EXPECT_EQ(PSGetUDiskNum(&udisk), PS_OK);
    EXPECT_EQ(PSGetIS917Num(&bridges, "1f75", "0917"), PS_OK);
    EXPECT_EQ(PSGetIS917Num(&all, nullptr, nullptr), PS_OK);
    EXPECT_EQ(std::vector<int>({usb, udisk, bridges, all}), std::vector<int>({2, 1, 1, 2}));
    // A module that cannot be reached now is not opened.
    PSHANDLE h = nullptr;
    EXPECT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_USB, 0, 6, 2, 1), PS_ERR_NO_DEVICE);
    EXPECT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_IS917, 0, 6, 2, 2), PS_ERR_NO_DEVICE);
    EXPECT_EQ(PSGetUSBDevNum(nullptr), PS_ERR_BAD_ARGUMENT);
}

TEST(ResultTexts, EveryResultHasItsOwnTextInBothLanguages) {
    std::vector<int> codes = {0x00, 0x01, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                              0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x13, 0x15, 0x18, 0x1A,
                              0x1B, 0x1C, 0x1F, 0x21, 0x26, 0x27, 0x36, 0x46, 0x47};
    for (int c = PS_ERR_BUSY; c <= PS_ERR_LINK_FAILED; ++c)
        codes.push_back(c);
    for (int language : {2052, 1033}) {
        PSSetLanguage(language);
        std::set<std::string> seen;
        for (int code : codes) {
            const std::string text = PSErr2Str(code);
            EXPECT_FALSE(text.empty()) << code;
            EXPECT_TRUE(seen.insert(text).second) << "shared text for " << code << ": " << text;
            const bool hasChinese =
                std::any_of(text.begin(), text.end(), [](char ch) { return ch & 0x80; });
            EXPECT_EQ(hasChinese, language == 2052) << code;
        }
    }
    PSSetLanguage(1033);
    EXPECT_STREQ(PSErr2Str(0x99), "Module error code 0x99");
    EXPECT_STREQ(PSErr2Str(-999), "Unknown error -999");
    EXPECT_STREQ(PSErr2Str(PS_ERR_PORT_BUSY), "The serial port is in use by another program");
}

} // namespace
} // namespace dactyl::tavr::testing
