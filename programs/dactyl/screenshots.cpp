#include "screenshots.h"

#include "device/com_dialog.h"
#include "device/device_access.h"
#include "device/sensor_window.h"
#include "tavr/registry.h"
#include "ui/prompts.h"
#include "ui/scripted_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <functional>

namespace dactyl::program {

namespace {

// Runs the event loop until `done` holds or the time is up.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    QApplication::processEvents();
    return true;
}

void click(app::CDactylDlg& window, int id) {
    window.controlAs<QAbstractButton>(id)->click();
}

} // namespace

int SaveScreenshots(const app::WindowOptions& options, const QString& dir, module::Module* usb) {
    // Message boxes would wait for a click; their texts show in the pane anyway.
    ui::ScriptedPrompts answerOk;
    ui::setPrompts(&answerOk);
    app::CDactylDlg window(options);
    window.show();
    QApplication::processEvents();
    bool saved = true;
    const auto save = [&](QWidget& widget, const char* name) {
        QApplication::processEvents();
        saved = widget.grab().save(dir + QLatin1Char('/') + QLatin1String(name)) && saved;
    };
    save(window, "collapsed.png");
    window.ExpandRight();
    window.ExpandBottom();
    save(window, "expanded.png");
    window.CollapseBottom();
    window.CollapseRight();

    if (usb) {
        device::SensorWindow sensor(*usb, 0, &window);
        sensor.followBeside(window);
        sensor.setAutoPress(false);
        sensor.show();
        click(window, 1); // the virtual USB module
        click(window, 2002);
        // The capture is running and polls for a finger; give the sensor
        // window a few refreshes to say so.
        waitFor([&] { return !window.isControlEnabled(2002); }, 5000);
        QElapsedTimer settle;
        settle.start();
        waitFor([&] { return settle.elapsed() > 500; }, 1000);
        save(sensor, "sensor-waiting.png");
        sensor.setAutoPress(true);
        waitFor([&] { return window.isControlEnabled(2002); }, 10000);
        save(window, "capture.png");
        click(window, 1057);
    }

    // A COM port with nothing behind it.
    const int port = tavr::firstFreeComNumber(200);
    tavr::mapComPort(port, "/nonexistent/dactyl-screenshot-port");
    window.devices().comPortChosen = false;
    answerOk.answerDialog([port](QDialog& dialog) {
        if (auto* ports = dynamic_cast<device::CDLGCOM*>(&dialog); ports && ports->selectPort(port))
            ports->controlAs<QAbstractButton>(1)->click();
    });
    window.controlAs<QAbstractButton>(1101)->setChecked(true);
    window.controlAs<QComboBox>(1040)->setCurrentIndex(1);
    click(window, 1);
    save(window, "com-failed.png");
    tavr::unmapComPort(port);

    ui::setPrompts(nullptr);
    if (!saved)
        std::fprintf(stderr, "cannot write the screenshots to %s\n", qPrintable(dir));
    return saved ? 0 : 1;
}

} // namespace dactyl::program
