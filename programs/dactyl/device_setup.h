#pragma once
// The devices the tool starts with: the virtual modules it runs on when no
// hardware is attached (one as USB device 0, one behind a COM port, each
// keeping its library in a state file), serial devices given on the command
// line as COM ports, and the handshake password shown at start.
#include "fingerprint/engine.h"
#include "platform/paths.h"

#include <memory>
#include <string>
#include <vector>

namespace dactyl::module {
class Module;
}

namespace dactyl::program {

struct VirtualSetup {
    bool enabled = true;                 // false: --no-virtual
    int comNumber = 0;                   // --virtual-com N; 0: the next free number
    std::vector<std::string> comDevices; // --com-device PATH, each on the next free number
    fingerprint::ImpressionProfile fingers = fingerprint::ImpressionProfile::Standard;
};

// The command-line options of this file.
std::vector<platform::OptionInfo> DeviceOptions();
// False and a message for a bad value.
bool ReadDeviceOptions(const platform::ProgramOptions& options, VirtualSetup& setup,
                       std::string& error);

// The password edit 1043 starts with: UserSetting/DefaultPassword of info.ini
// (8 hex digits), "00000000" when missing or not 8 hex digits.
std::string DefaultPasswordSetting();

// Owns the modules for the run; detaches and stops them when destroyed.
class AttachedModules {
public:
    AttachedModules() = default;
    ~AttachedModules();
    AttachedModules(const AttachedModules&) = delete;
    AttachedModules& operator=(const AttachedModules&) = delete;

    std::unique_ptr<module::Module> usb;
    std::unique_ptr<module::Module> com;
    int comNumber = 0;
    std::vector<int> deviceComNumbers; // of the --com-device paths, in order
    std::string stateFolder;
};

// Attaches what the setup asks for. Messages for the operator (a refused
// state file, a COM number already taken) go to `messages`.
std::unique_ptr<AttachedModules> AttachVirtualModules(const VirtualSetup& setup,
                                                      std::vector<std::string>& messages);

} // namespace dactyl::program
