// Time from pressing "Capture" (button 2002) to the picture showing the new
// image, against the virtual module: over the in-process USB link and over a
// paced 57600-baud pseudo-terminal (a COM device). Printed beside the time the
// image itself needs on a 57600-baud line (4 bits a pixel plus packet framing),
// and as a ratio to it.
#include "app/main_window.h"
#include "device/device_list.h"
#include "files/fingerprint_bitmap.h"
#include "link/serial.h"
#include "module/module.h"
#include "ops/capture.h"
#include "ops/worker.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

using namespace dactyl;

namespace {

constexpr int kBaud = 57600;
constexpr int kPacketBytes = 128; // packet-size code 2

// Line time of one uploaded image at kBaud: 4-bit pixels in data packets of
// kPacketBytes, each with 11 bytes of framing, 10 bits a byte.
double imageWireMs(int width, int height) {
    const int data = width * height / 2;
    const int packets = (data + kPacketBytes - 1) / kPacketBytes;
    return (data + 11.0 * packets) * 10.0 * 1000.0 / kBaud;
}

// Presses "Capture" and waits until the picture shows the uploaded image.
double captureToPictureMs(app::CDactylDlg& dlg) {
    dlg.bImageShown = false;
    QElapsedTimer timer;
    timer.start();
    dlg.controlAs<QAbstractButton>(2002)->click();
    while (!(dlg.bImageShown && ops::workerThreads().running() == 0)) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (timer.elapsed() > 120000)
            return -1;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

void addDevice(app::CDactylDlg& dlg, std::unique_ptr<device::DeviceEntry> entry) {
    const QString name = entry->name;
    device::OpenDevices(dlg).append(std::move(entry));
    auto* devices = dlg.controlAs<QComboBox>(1036);
    devices->addItem(name);
    dlg.fields.openDevice = devices->count() - 1;
    dlg.fields.showImage = 1;
    dlg.PushValues();
    devices->setCurrentIndex(devices->count() - 1);
    dlg.EnableControls(true, true, true);
}

void report(const char* link, const std::vector<double>& runs) {
    const files::ImageSize size = files::currentImageSize();
    const double wire = imageWireMs(size.width, size.height);
    double best = 1e300, sum = 0;
    for (double ms : runs) {
        best = std::min(best, ms);
        sum += ms;
    }
    const double mean = runs.empty() ? 0 : sum / double(runs.size());
    std::printf("%-34s runs %2zu  mean %8.1f ms  best %8.1f ms  image wire time %7.1f ms  "
                "ratio %.3f\n",
                link, runs.size(), mean, best, wire, mean / wire);
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder, driveC;
    platform::setProgramFolder(folder.path().toStdString());
    platform::setDriveCFolder(driveC.path().toStdString());

    app::WindowOptions options;
    options.language = 1033;
    app::CDactylDlg dlg(options);

    // In-process USB link: 8 bits a pixel, no line speed.
    {
        auto [host, moduleEnd] = link::makePipe({});
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
        tavr::attachDevice(tavr::DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        module::Module module(std::move(moduleEnd));
        module.setFingerSource(module::syntheticFinger(1));
        module.setAutoPress(true);
        module.start();
        auto entry = std::make_unique<device::DeviceEntry>();
        if (PSOpenDeviceEx(&entry->handle, PS_DEVICE_USB, 0, 6, 2, 0) != PS_OK) {
            std::fprintf(stderr, "cannot open the virtual USB module\n");
            return 1;
        }
        PSHANDLE handle = entry->handle;
        entry->name = QStringLiteral("USB_No.0");
        addDevice(dlg, std::move(entry));
        captureToPictureMs(dlg); // warm-up: the first finger's ridge pattern
        std::vector<double> runs;
        for (int i = 0; i < 20; ++i)
            runs.push_back(captureToPictureMs(dlg));
        report("in-process USB link", runs);
        device::OpenDevices(dlg).unlinkAll();
        dlg.controlAs<QComboBox>(1036)->clear();
        PSCloseDeviceEx(handle);
    }

    // Paced pseudo-terminal at 57600 baud, opened as a COM device per capture.
    {
        std::string error;
        auto pty = link::openPseudoTerminal({kBaud, true}, &error);
        if (!pty.master) {
            std::printf("paced pseudo-terminal: not available here (%s)\n", error.c_str());
            return 0;
        }
        const int com = tavr::firstFreeComNumber(200);
        tavr::mapComPort(com, pty.slavePath);
        module::Module module(std::move(pty.master));
        module.setFingerSource(module::syntheticFinger(1));
        module.setAutoPress(true);
        module.start();
        auto entry = std::make_unique<device::DeviceEntry>();
        entry->kind = device::kCom;
        entry->port = com;
        entry->baudMultiple = kBaud / 9600;
        entry->packetIndex = 2;
        entry->name = QStringLiteral("Dev_COM%1").arg(com);
        addDevice(dlg, std::move(entry));
        std::vector<double> runs;
        for (int i = 0; i < 3; ++i)
            runs.push_back(captureToPictureMs(dlg));
        report("paced 57600-baud pseudo-terminal", runs);
        device::OpenDevices(dlg).unlinkAll();
    }
    tavr::detachAll();
    return 0;
}
