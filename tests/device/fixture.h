#pragma once
// The main window offscreen with virtual modules attached to the device
// library: USB modules through in-process links, COM modules at the baud rate
// they are set to, short library timeouts and a clock that cuts long sleeps.
#include "app/main_window.h"
#include "device/com_dialog.h"
#include "device/device_access.h"
#include "device/module_link.h"
#include "module/module.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "support/dialog_steps.h"
#include "support/window_fixture.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "ui/scripted_prompts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace dactyl::devtest {

class DeviceWindowTest : public testsupport::WindowFixture {
public:
    std::vector<std::unique_ptr<module::Module>> modules;
    // The window of the test (the fixture's own, under the name these tests use).
    std::unique_ptr<app::CDactylDlg>& dlg = w;

    void SetUp() override {
        WindowFixture::SetUp();
        // Real time, but no sleep longer than a few milliseconds: the waits of
        // the opening (port settle, module reading) need not last in tests.
        clock.setSleeps(testsupport::TestClock::Sleeps::Short);
        tavr::Timeouts fast;
        fast.replyMs = 120;
        fast.autoStepMs = 2000;
        fast.cancelGraceMs = 300;
        tavr::setTimeouts(fast);
        writeTypeConfig("SensorInfo", "nComOpenSleep", "0");
    }
    void TearDown() override {
        dlg.reset(); // the window closes its own connections
        for (auto& m : modules)
            m->stop();
        modules.clear();
        WindowFixture::TearDown();
    }

    void writeTypeConfig(const char* section, const char* key, const char* value) {
        platform::iniWriteText(platform::joinPath(folder.path().toStdString(), "TypeConfig.dll"),
                               section, key, value);
    }

    static module::ModuleConfig config(int baudMultiple = 6, std::uint32_t password = 0) {
        module::ModuleConfig c;
        c.parameters.baudMultiple = baudMultiple;
        c.parameters.password = password;
        return c;
    }

    // A module attached as the next USB device.
    module::Module& attachUsb(module::ModuleConfig c = config()) {
        auto [host, end] = link::makePipe({0});
        tavr::attachDevice(tavr::DeviceKind::Usb,
                           device::ModuleLinkFactory(std::shared_ptr<link::Link>(std::move(host))));
        return start(std::move(end), std::move(c));
    }

    // A module reached as COM `number`, answering at its configured baud rate.
    module::Module& attachCom(int number, module::ModuleConfig c = config()) {
        auto [host, end] = link::makePipe({9600 * c.parameters.baudMultiple});
        tavr::mapComPort(number,
                         device::ModuleLinkFactory(std::shared_ptr<link::Link>(std::move(host))),
                         "virtual");
        return start(std::move(end), std::move(c));
    }

    module::Module& start(std::unique_ptr<link::Link> end, module::ModuleConfig c) {
        modules.push_back(std::make_unique<module::Module>(std::move(end), std::move(c)));
        modules.back()->start();
        return *modules.back();
    }

    app::CDactylDlg& window(int language = app::kEnglishLanguage) {
        app::WindowOptions options;
        options.language = language;
        dlg.reset();
        dlg = std::make_unique<app::CDactylDlg>(options);
        return *dlg;
    }

    device::DeviceAccess& access() { return dlg->devices(); }

    void setText(int id, const QString& text) { dlg->controlAs<QLineEdit>(id)->setText(text); }
    void click(int id) { dlg->controlAs<QAbstractButton>(id)->click(); }
    // A selection made by the user.
    void choose(int comboId, int index) {
        auto* combo = dlg->controlAs<QComboBox>(comboId);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    QComboBox* combo(int id) { return dlg->controlAs<QComboBox>(id); }
    QStringList deviceNames() {
        QStringList names;
        for (int i = 0; i < combo(1036)->count(); ++i)
            names << combo(1036)->itemText(i);
        return names;
    }
    // Opens a COM device on `number` through the port choice; `progress`
    // answers the baud scan's progress.
    void openCom(int number, ui::ScriptedPrompts::DialogStep progress = {}) {
        prompts.answerDialog(testsupport::choosePort(number));
        if (progress)
            prompts.answerProgress(std::move(progress));
        dlg->controlAs<QAbstractButton>(1101)->setChecked(true);
        combo(1040)->setCurrentIndex(1);
        click(1);
    }
};

} // namespace dactyl::devtest
