#pragma once
// The --device argument of dactyl-gallery and the module it opens.
#include "module/module.h"
#include "tavr/tavr_api.h"

#include <memory>
#include <optional>
#include <string>

namespace dactyl::gallerycli {

struct DeviceChoice {
    enum class Kind { Virtual, Usb, Com } kind = Kind::Virtual;
    int usbIndex = 0;
    std::string comPath;
    int baud = 57600;
};

// "virtual", "usb:N" or "com:PATH[@BAUD]" (BAUD a multiple of 9600 up to
// 115200); nullopt with `error` set otherwise.
std::optional<DeviceChoice> ParseDeviceChoice(const std::string& text, std::string& error);

// An opened module; a virtual one lives as long as this does.
struct OpenedDevice {
    PSHANDLE handle = nullptr;
    unsigned address = 0xFFFFFFFF;
    int capacity = 0;
    std::unique_ptr<module::Module> virtualModule;
    ~OpenedDevice();
};

struct OpenRequest {
    DeviceChoice device;
    std::string stateFile;      // virtual module: where its library is kept
    int virtualCapacity = 1000; // virtual module: library capacity
    int virtualWidth = 256;     // virtual module: its sensor, the gallery's image size
    int virtualHeight = 288;
    std::optional<unsigned> password; // verified when given
};

// Opens the module and reads its library capacity; false with a one-line reason.
bool OpenDevice(const OpenRequest& request, OpenedDevice& device, std::string& error);

} // namespace dactyl::gallerycli
