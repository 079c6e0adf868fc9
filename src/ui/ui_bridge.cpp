#include "ui/ui_bridge.h"

namespace dactyl::ui {

bool onInterfaceThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void runOnInterfaceThread(const std::function<void()>& fn) {
    if (onInterfaceThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

} // namespace dactyl::ui
