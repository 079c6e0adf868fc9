// The virtual module's sensor window: finger choice, place and lift, automatic
// presses, and the picture of what the sensor took.
#include "device/sensor_window.h"
#include "module/module.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace dactyl;

namespace {

class SensorWindowTest : public testing::Test {
protected:
    std::unique_ptr<module::Module> module;
    PSHANDLE handle = nullptr;

    void SetUp() override {
        auto [host, moduleEnd] = link::makePipe({});
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
        tavr::attachDevice(tavr::DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        module = std::make_unique<module::Module>(std::move(moduleEnd));
        module->start();
        ASSERT_EQ(PSOpenDeviceEx(&handle, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
    }
    void TearDown() override {
        PSCloseDeviceEx(handle);
        module.reset();
        tavr::detachAll();
    }
    // Polls as a capture does until an image is taken; the result of the last poll.
    int captureWithin(int polls) {
        int r = 2;
        for (int i = 0; i < polls && r == 2; ++i)
            r = PSGetImage(handle, 0xFFFFFFFF);
        return r;
    }
};

TEST_F(SensorWindowTest, AutomaticPressIsOnAndShowsEachImage) {
    device::SensorWindow window(*module, 3);
    EXPECT_TRUE(window.autoPress());
    EXPECT_EQ(window.finger(), 3);
    EXPECT_TRUE(window.shownImage().isNull());

    // The first poll sees the finger lifted, the next one gets a press.
    EXPECT_EQ(PSGetImage(handle, 0xFFFFFFFF), 2);
    EXPECT_EQ(PSGetImage(handle, 0xFFFFFFFF), 0);
    window.refresh();
    const QImage shown = window.shownImage();
    ASSERT_FALSE(shown.isNull());
    const auto taken = module->lastSensorImage().value();
    EXPECT_EQ(shown.width(), taken.width);
    EXPECT_EQ(shown.pixel(100, 120) & 0xFF, taken.pixels[120 * taken.width + 100]);
    EXPECT_FALSE(module->fingerPresent()); // lifted after the image
}

TEST_F(SensorWindowTest, PlaceAndLiftByHand) {
    device::SensorWindow window(*module);
    window.findChild<QCheckBox*>()->click(); // automatic press off
    EXPECT_FALSE(window.autoPress());
    EXPECT_EQ(captureWithin(5), 2);

    auto* button = window.findChild<QPushButton*>();
    button->click();
    EXPECT_TRUE(module->fingerPresent());
    EXPECT_EQ(button->text(), QStringLiteral("&Lift finger"));
    EXPECT_EQ(captureWithin(1), 0);
    EXPECT_EQ(captureWithin(1), 0); // a placed finger stays
    // Another finger replaces the one lying on the sensor.
    window.findChild<QComboBox*>()->setCurrentIndex(5);
    EXPECT_EQ(window.finger(), 5);
    EXPECT_TRUE(module->fingerPresent());

    button->click();
    EXPECT_FALSE(module->fingerPresent());
    EXPECT_EQ(button->text(), QStringLiteral("&Place finger"));
    EXPECT_EQ(captureWithin(3), 2);
    window.refresh();
    EXPECT_FALSE(window.shownImage().isNull());
}

} // namespace

TEST_F(SensorWindowTest, ShowsTheLedStripAsLastCommanded) {
    device::SensorWindow window(*module);
    auto* led = window.findChild<QLabel*>();
    for (auto* label : window.findChildren<QLabel*>())
        if (label->accessibleName() == QStringLiteral("LED strip"))
            led = label;
    ASSERT_TRUE(led);
    EXPECT_EQ(led->accessibleDescription(), "LED strip: no command yet");
    const unsigned char redToBlue[5] = {4, 1, 0, 0, 0};
    ASSERT_EQ(PS_ControlBLN(handle, 0xFFFFFFFF, 1, 3, redToBlue, 36), PS_OK);
    window.refresh();
    EXPECT_EQ(led->accessibleDescription(), "LED strip: breathing, red to blue, 3 cycles");
    const unsigned char colours[5] = {0x9B, 0xAE, 0xCD, 0xAB, 0x9D};
    ASSERT_EQ(PS_ControlBLN(handle, 0xFFFFFFFF, 7, 5, colours, 36), PS_OK);
    window.refresh();
    EXPECT_EQ(led->accessibleDescription(), "LED strip: multicolour, 5 cycles");
}
