#include "screenshots.h"

#include "device/com_dialog.h"
#include "device/device_access.h"
#include "device/sensor_window.h"
#include "ops/worker.h"
#include "tavr/registry.h"
#include "ui/prompts.h"
#include "ui/scripted_prompts.h"
#include "ui/template_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>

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

// Clicks `id` and waits until the operation it started has ended.
void runOperation(app::CDactylDlg& window, int id) {
    click(window, id);
    waitFor([] { return ops::workerThreads().running() == 0; }, 30000);
}

// The screen as the windows lie on it, each drawn from its own picture (so no
// window system is needed): shows whether they stay inside the screen.
QImage screenWith(std::initializer_list<QWidget*> windows) {
    const QScreen* screen = QApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1600, 1000);
    QImage shot(area.size(), QImage::Format_RGB32);
    shot.fill(QColor(58, 110, 165));
    QPainter painter(&shot);
    if (screen && screen->availableGeometry() != area) {
        painter.setPen(QColor(255, 255, 255));
        painter.drawRect(
            screen->availableGeometry().translated(-area.topLeft()).adjusted(0, 0, -1, -1));
    }
    for (QWidget* window : windows) {
        if (!window || !window->isVisible())
            continue;
        // The frame the window system adds, when it adds one.
        painter.fillRect(window->frameGeometry().translated(-area.topLeft()), QColor(40, 40, 40));
        painter.drawPixmap(window->geometry().topLeft() - area.topLeft(), window->grab());
    }
    return shot;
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
    std::unique_ptr<device::SensorWindow> sensor;
    if (usb) {
        sensor = std::make_unique<device::SensorWindow>(*usb, 0, &window);
        sensor->followBeside(window);
        sensor->setAutoPress(false);
        sensor->show();
    }
    save(window, "collapsed.png");
    window.ExpandRight();
    window.ExpandBottom();
    save(window, "expanded.png");
    // Grown from where the window first shows, both windows stay on the screen
    // (once the window system has moved them).
    QElapsedTimer settle;
    settle.start();
    waitFor([&] { return settle.elapsed() > 300; }, 1000);
    saved = screenWith({&window, sensor.get()}).save(dir + QLatin1String("/expanded-screen.png")) &&
            saved;
    window.CollapseBottom();
    window.CollapseRight();

    if (usb) {
        click(window, 1); // the virtual USB module
        click(window, 2002);
        // The capture is running and polls for a finger; give the sensor
        // window a few refreshes to say so.
        waitFor([&] { return !window.isControlEnabled(2002); }, 5000);
        settle.restart();
        waitFor([&] { return settle.elapsed() > 500; }, 1000);
        save(*sensor, "sensor-waiting.png");
        sensor->setAutoPress(true);
        waitFor([&] { return window.isControlEnabled(2002); }, 10000);
        save(window, "capture.png");

        // A counted search of the finger just enrolled: the statistics.
        sensor->setPressPause(0);
        window.typeConfig.options.bSearchCntEx = 1;
        answerOk.answerDialog([](QDialog& dialog) { // OK to the FingerID proposed
            if (auto* asked = dynamic_cast<ui::TemplateDialog*>(&dialog))
                asked->controlAs<QAbstractButton>(1)->click();
        });
        runOperation(window, 2006);
        runOperation(window, 2009);
        save(window, "statistics.png");
        window.typeConfig.options.bSearchCntEx = 0;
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
