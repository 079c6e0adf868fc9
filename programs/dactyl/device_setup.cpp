#include "device_setup.h"

#include "device/module_link.h"
#include "device/virtual_modules.h"
#include "link/link.h"
#include "module/module.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tavr/registry.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace dactyl::program {

namespace {

namespace fs = std::filesystem;

// The program folder when we may write there, else ~/.local/share/dactyl.
std::string stateFolder() {
    const std::string program = platform::programFolder();
    if (!program.empty() && ::access(program.c_str(), W_OK) == 0)
        return program;
    std::string base;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && *dataHome)
        base = dataHome;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        base = "/tmp";
    const std::string folder = base + "/dactyl";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

std::unique_ptr<module::Module> startModule(std::unique_ptr<link::Link> end,
                                            const std::string& stateFile,
                                            std::vector<std::string>& messages) {
    module::ModuleConfig config;
    config.stateFile = stateFile;
    auto m = std::make_unique<module::Module>(std::move(end), config);
    if (m->stateFileInUse())
        // A second window of the same user: its modules must not save over the first's.
        messages.push_back(m->stateMessage() +
                           "; this window's virtual module runs without a state file (nothing "
                           "is loaded or saved)");
    else if (const std::string message = m->stateMessage(); !message.empty())
        messages.push_back(stateFile + ": " + message);
    // A synthetic finger pressed whenever the module waits for one.
    m->setFingerSource(module::syntheticFinger(0));
    m->setAutoPress(true);
    m->start();
    return m;
}

} // namespace

std::vector<platform::OptionInfo> DeviceOptions() {
    return {{"no-virtual", false, "do not attach the virtual modules"},
            {"virtual-com", true, "COM number of the virtual module's port (default: next free)"},
            {"com-device", true, "map serial device PATH as the next free COM port (repeatable)"},
            {"finger-profile", true,
             "how the virtual modules' synthetic fingers press: standard (careful, the "
             "default), hard (careless) or field (as a small sensor sees them in daily use)"}};
}

bool ReadDeviceOptions(const platform::ProgramOptions& options, VirtualSetup& setup,
                       std::string& error) {
    for (const auto& [name, value] : options.given) {
        if (name == "no-virtual") {
            setup.enabled = false;
        } else if (name == "virtual-com") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 255) {
                error = "--virtual-com takes a COM number from 1 to 255, not \"" + value + "\"";
                return false;
            }
            setup.comNumber = static_cast<int>(n);
        } else if (name == "com-device") {
            if (value.empty()) {
                error = "--com-device takes the path of a serial device";
                return false;
            }
            setup.comDevices.push_back(value);
        } else if (name == "finger-profile") {
            const auto profile = fingerprint::impressionProfileNamed(value);
            if (!profile) {
                error = "--finger-profile takes standard, hard or field, not \"" + value + "\"";
                return false;
            }
            setup.fingers = *profile;
        }
    }
    return true;
}

std::string DefaultPasswordSetting() {
    const std::string path = platform::joinPath(platform::programFolder(), "info.ini");
    const platform::IniFile ini(path);
    const std::string value = ini.readText("UserSetting", "DefaultPassword", "00000000", 16);
    const bool hex =
        value.size() == 8 && value.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    return hex ? value : "00000000";
}

AttachedModules::~AttachedModules() {
    device::SetVirtualModules({});
    tavr::detachAll();
    if (usb)
        usb->stop();
    if (com)
        com->stop();
}

std::unique_ptr<AttachedModules> AttachVirtualModules(const VirtualSetup& setup,
                                                      std::vector<std::string>& messages) {
    auto attached = std::make_unique<AttachedModules>();
    // Also the fingers the sensor window places by hand.
    module::setSyntheticProfile(setup.fingers);
    for (const std::string& path : setup.comDevices) {
        const int number = tavr::firstFreeComNumber();
        tavr::mapComPort(number, path, path);
        attached->deviceComNumbers.push_back(number);
    }
    if (!setup.enabled)
        return attached;

    attached->stateFolder = stateFolder();
    const std::string usbState = platform::joinPath(attached->stateFolder, "virtual-module.state");
    const std::string comState =
        platform::joinPath(attached->stateFolder, "virtual-module-com.state");

    auto [usbHost, usbEnd] = link::makePipe({0});
    tavr::attachDevice(tavr::DeviceKind::Usb,
                       device::ModuleLinkFactory(std::shared_ptr<link::Link>(std::move(usbHost))));
    attached->usb = startModule(std::move(usbEnd), usbState, messages);

    int number = setup.comNumber;
    if (number <= 0) {
        number = tavr::firstFreeComNumber();
    } else if (tavr::firstFreeComNumber(number) != number) {
        messages.push_back("COM" + std::to_string(number) +
                           " names a serial port already; the virtual module takes its place");
    }
    const int baud = 9600 * module::Parameters{}.baudMultiple;
    auto [comHost, comEnd] = link::makePipe({baud});
    tavr::mapComPort(number,
                     device::ModuleLinkFactory(std::shared_ptr<link::Link>(std::move(comHost))),
                     "virtual module");
    attached->com = startModule(std::move(comEnd), comState, messages);
    attached->comNumber = number;

    device::VirtualModules registered;
    registered.usb = attached->usb.get();
    registered.com = attached->com.get();
    registered.comNumber = number;
    registered.stateFile = usbState;
    registered.followSensor = [usb = attached->usb.get(), com = attached->com.get()](int width,
                                                                                     int height) {
        usb->setSensorSize(width, height);
        com->setSensorSize(width, height);
    };
    device::SetVirtualModules(registered);
    return attached;
}

} // namespace dactyl::program
