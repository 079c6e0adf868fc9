#pragma once
// The --device argument of dactyl-gallery and the module it opens.
#include "module/module.h"
#include "tavr/tavr_api.h"
#include "trace/replay.h"

#include <memory>
#include <optional>
#include <string>

namespace dactyl::gallerycli {

struct DeviceChoice {
    enum class Kind { Virtual, Usb, Com, Replay } kind = Kind::Virtual;
    int usbIndex = 0;
    std::string comPath;
    std::string replayFile;
    int baud = 57600;
};

// "virtual", "usb:N", "com:PATH[@BAUD]" (BAUD a multiple of 9600 up to
// 115200) or "replay:FILE" (a trace); nullopt with `error` set otherwise.
std::optional<DeviceChoice> ParseDeviceChoice(const std::string& text, std::string& error);

// An opened module; a virtual one lives as long as this does.
struct OpenedDevice {
    PSHANDLE handle = nullptr;
    unsigned address = 0xFFFFFFFF;
    int capacity = 0;
    int securityLevel = 3;
    unsigned char systemParameters[16] = {};
    unsigned char informationPage[512] = {};
    bool informationPageRead = false;
    std::unique_ptr<module::Module> virtualModule;
    std::shared_ptr<trace::ReplaySession> replay; // a recorded module played back
    ~OpenedDevice();
};

struct OpenRequest {
    DeviceChoice device;
    std::string stateFile;            // virtual module: where its library is kept
    int virtualCapacity = 1000;       // virtual module: library capacity
    std::optional<unsigned> password; // verified when given
    bool replayAtOnce = false;        // replay: answer at once, not at the recorded pace
    unsigned address = 0xFFFFFFFF;    // the module's address
};

// Opens the module and reads its system parameters (library capacity,
// security level) and information page; false with a one-line reason that
// tells a refusal (the module answered with an error) from no answer.
bool OpenDevice(const OpenRequest& request, OpenedDevice& device, std::string& error);

// "the module refused reading ... (code 0x21): ..." for a module's error code,
// "the module at address FFFFFFFF does not answer (...): ..." for a link failure.
std::string DescribeFailure(const std::string& what, int result, unsigned address);

} // namespace dactyl::gallerycli
