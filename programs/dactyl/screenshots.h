#pragma once
// --screenshot: the window as a newcomer meets it, saved as PNG files.
#include "app/main_window.h"

#include <QString>

namespace dactyl::module {
class Module;
}

namespace dactyl::program {

// In the interface language of `options`, into `dir`: collapsed.png,
// expanded.png, sensor-waiting.png (the sensor window while a capture waits
// for a finger), capture.png (after that capture) and com-failed.png (after
// opening a COM port with nothing attached). The capture needs the virtual
// USB module; without it those two are left out. Returns the exit status.
int SaveScreenshots(const app::WindowOptions& options, const QString& dir, module::Module* usb);

} // namespace dactyl::program
