#pragma once
// The main window offscreen, with scripted prompts, a test clock, its own
// program and drive C folders and, when a test asks for one, a virtual module
// reached through the device library as USB device 0.
#include "app/main_window.h"
#include "app/ui_language.h"
#include "device/device_list.h"
#include "link/link.h"
#include "module/module.h"
#include "ops/worker.h"
#include "platform/paths.h"
#include "support/test_clock.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "ui/scripted_prompts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace dactyl::testsupport {

class WindowFixture : public ::testing::Test {
protected:
    QTemporaryDir folder; // the program folder
    QTemporaryDir driveC;
    ui::ScriptedPrompts prompts;
    TestClock clock;
    std::unique_ptr<module::Module> module;
    std::unique_ptr<app::CDactylDlg> w;
    PSHANDLE handle = nullptr;    // the window's handle on the module
    tavr::Timeouts savedTimeouts; // the library's timeouts before the test

    void SetUp() override {
        platform::setProgramFolder(folder.path().toStdString());
        platform::setDriveCFolder(driveC.path().toStdString());
        ui::setPrompts(&prompts);
        platform::setClock(&clock);
        savedTimeouts = tavr::timeouts();
        // The real engine answers on the virtual module; on a loaded machine
        // or under the sanitizers that can take seconds. Tests that wait out a
        // silence set a short allowance of their own.
        tavr::Timeouts generous;
        generous.replyMs = 20000;
        tavr::setTimeouts(generous);
        tavr::detachAll();
    }
    void TearDown() override {
        closeWindow();
        if (module)
            module->stop();
        tavr::detachAll();
        module.reset();
        tavr::setTimeouts(savedTimeouts);
        platform::setClock(nullptr);
        ui::setPrompts(nullptr);
        platform::setProgramFolder("");
        platform::setDriveCFolder("");
    }

    // A started virtual module as USB device 0. `wrap` may wrap the tool's end
    // of the link (to watch what is sent); `line` is the link's speed.
    using LinkWrapper = std::function<std::unique_ptr<link::Link>(std::unique_ptr<link::Link>)>;
    module::Module& attachModule(module::ModuleConfig config = {}, const LinkWrapper& wrap = {},
                                 link::PipeOptions line = {}) {
        auto [host, end] = link::makePipe(line);
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(wrap ? wrap(std::move(host))
                                                                          : std::move(host));
        tavr::attachDevice(tavr::DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        module = std::make_unique<module::Module>(std::move(end), std::move(config));
        module->start();
        return *module;
    }

    app::CDactylDlg& openWindow(int language = app::kEnglishLanguage) {
        app::WindowOptions options;
        options.language = language;
        w = std::make_unique<app::CDactylDlg>(options);
        return *w;
    }

    // `h` listed and selected in the window, as "Open Device" leaves it.
    void listModule(PSHANDLE h, int capacity) {
        auto entry = std::make_unique<device::DeviceEntry>();
        entry->handle = h;
        entry->kind = device::kUsb;
        entry->name = QStringLiteral("USB_No.0");
        entry->capacity = capacity;
        device::OpenDevices(*w).append(std::move(entry));
        w->controlAs<QComboBox>(1036)->addItem(QStringLiteral("USB_No.0"));
        w->controlAs<QComboBox>(1036)->setCurrentIndex(0);
        w->EnableControls(true, true, true);
    }
    // The module opened through the library and listed in the window.
    void openModuleInWindow(int capacity) {
        ASSERT_EQ(PSOpenDeviceEx(&handle, PS_DEVICE_USB, 1, 6, 2, 0), PS_OK);
        listModule(handle, capacity);
    }

    // Cancels what runs, closes the listed devices and the window.
    void closeWindow() {
        if (!w)
            return;
        ops::OnCancelOperation(*w);
        waitIdle();
        for (auto& entry : device::OpenDevices(*w).unlinkAll())
            PSCloseDeviceEx(entry->handle);
        w.reset();
    }

    static bool waitIdle(int ms = 30000) {
        return QTest::qWaitFor([] { return ops::workerThreads().running() == 0; }, ms);
    }
    QString info() const { return w->infoText(); }
};

} // namespace dactyl::testsupport
