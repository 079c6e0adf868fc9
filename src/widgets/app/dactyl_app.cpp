#include "app/main_window.h"

namespace dactyl::app {

CDactylApp::CDactylApp(const WindowOptions& options) : options_(options) {}

int CDactylApp::InitInstance() {
    CDactylDlg dialog(options_);
    dialog.exec();
    return 0;
}

} // namespace dactyl::app
