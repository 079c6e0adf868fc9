#pragma once
// --screenshot: the window as a newcomer meets it, saved as PNG files.
#include "app/main_window.h"

#include <QString>

namespace dactyl::module {
class Module;
}

namespace dactyl::program {

// In the interface language of `options`, into `dir`: collapsed.png,
// expanded.png, expanded-screen.png (the screen with the window grown from
// where it first shows, beside the sensor window), sensor-waiting.png (the
// sensor window while a capture waits for a finger), capture.png (after that
// capture), statistics.png (after an enrollment and a counted search) and
// com-failed.png (after opening a COM port with nothing attached). The
// capture and the search need the virtual USB module; without it those three
// are left out. Returns the exit status.
int SaveScreenshots(const app::WindowOptions& options, const QString& dir, module::Module* usb);

} // namespace dactyl::program
