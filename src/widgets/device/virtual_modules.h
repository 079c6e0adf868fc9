#pragma once
// The virtual modules the program attached at start (USB device 0 and a COM
// port), for windows that show and drive their sensor. The widgets do not
// build or own them: the program attaches them to the device library and
// registers them here; with --no-virtual nothing is registered.
#include <functional>
#include <string>

namespace dactyl::module {
class Module;
}

namespace dactyl::device {

struct VirtualModules {
    module::Module* usb = nullptr; // attached as USB device 0
    module::Module* com = nullptr; // reached through COM port `comNumber`
    int comNumber = 0;             // 0: no virtual COM port
    std::string stateFile;         // where the USB module keeps its library
    // Gives the modules' sensors the image size of the sensor profile the
    // window applied (the program sets it; the widgets never reach module/).
    std::function<void(int width, int height)> followSensor;
};

// What the program registered (all null when it runs without virtual modules).
VirtualModules CurrentVirtualModules();
void SetVirtualModules(const VirtualModules& modules);

} // namespace dactyl::device
