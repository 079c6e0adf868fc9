#include "app/main_window.h"

#include <QTimer>

namespace dactyl::app {

CDactylApp::CDactylApp(const WindowOptions& options) : options_(options) {}

int CDactylApp::InitInstance() {
    CDactylDlg dialog(options_);
    if (options_.whenShown)
        QTimer::singleShot(0, &dialog, [&] { options_.whenShown(dialog); });
    // Modal to itself only: the sensor window of a virtual module, a window
    // of its own, stays usable beside it.
    dialog.setWindowModality(Qt::WindowModal);
    dialog.exec();
    return 0;
}

} // namespace dactyl::app
