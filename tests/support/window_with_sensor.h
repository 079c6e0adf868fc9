#pragma once
// The main window as the program runs it, with real message boxes and
// dialogs, beside the virtual module's sensor window (found among the
// windows, as a person finds it) at a person's pace.
#include "device/sensor_window.h"
#include "device/virtual_modules.h"
#include "ops/enroll.h"
#include "ops/template_list.h"
#include "support/person.h"
#include "support/window_fixture.h"
#include "ui/template_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>

namespace dactyl::testsupport {

class WindowWithSensor : public WindowFixture {
protected:
    device::SensorWindow* sensor = nullptr;

    void SetUp() override {
        WindowFixture::SetUp();
        clock.setSleeps(TestClock::Sleeps::Yield); // the tool's own pauses take no time
        ops::UserAddress() = 0;
        attachModule();
        openWindow();
        openModuleInWindow(1000);
        w->templates().RefreshTemplateList();
        device::VirtualModules modules;
        modules.usb = module.get();
        device::SetVirtualModules(modules);
        device::ShowSensorWindowBeside(*w, w->contextMenu());
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<device::SensorWindow*>(window))
                sensor = found;
        ASSERT_NE(sensor, nullptr);
        // Real boxes and dialogs, the main window modal as the program runs it.
        ui::setPrompts(nullptr);
        w->open();
    }
    void TearDown() override {
        device::SetVirtualModules({});
        WindowFixture::TearDown();
    }

    // Chooses `finger` in the sensor window with the mouse.
    void changeFinger(int finger) {
        auto* combo = sensor->findChild<QComboBox*>();
        EXPECT_TRUE(Person::pick(*combo, finger)) << "the sensor window took no clicks";
        EXPECT_EQ(sensor->finger(), finger);
    }
    static void pressOk(QWidget& modal) {
        if (auto* box = qobject_cast<QMessageBox*>(&modal))
            return Person::click(box->button(QMessageBox::Ok));
        Person::click(static_cast<ui::TemplateDialog&>(modal).control(1));
    }
};

} // namespace dactyl::testsupport
