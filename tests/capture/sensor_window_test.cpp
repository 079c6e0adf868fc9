// The virtual module's sensor window: finger choice, place and lift, automatic
// presses, the picture of what the sensor took, and what it says about the
// module in the interface language.
#include "app/ui_language.h"
#include "device/sensor_window.h"
#include "module/module.h"
#include "platform/clock.h"
#include "support/test_clock.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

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
    // The label whose accessible name is `name`.
    static QLabel* label(const QWidget& window, const QString& name) {
        for (auto* label : window.findChildren<QLabel*>())
            if (label->accessibleName() == name)
                return label;
        return nullptr;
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
    window.setPressPause(0); // the pace has a test of its own
    EXPECT_TRUE(window.autoPress());
    EXPECT_EQ(window.finger(), 3);
    // Before the first image the chosen finger shows.
    EXPECT_FALSE(window.shownImage().isNull());
    EXPECT_FALSE(window.showsTakenImage());

    // The first poll sees the finger lifted, the next one gets a press.
    EXPECT_EQ(PSGetImage(handle, 0xFFFFFFFF), 2);
    EXPECT_EQ(PSGetImage(handle, 0xFFFFFFFF), 0);
    window.refresh();
    EXPECT_TRUE(window.showsTakenImage());
    const QImage shown = window.shownImage();
    ASSERT_FALSE(shown.isNull());
    const auto taken = module->lastSensorImage().value();
    EXPECT_EQ(shown.width(), taken.width);
    EXPECT_EQ(shown.pixel(100, 120) & 0xFF, taken.pixels[120 * taken.width + 100]);
    EXPECT_FALSE(module->fingerPresent()); // lifted after the image
}

// The automatic press comes at a person's pace: only after the module has
// asked for the finger for a while after each lift, and anew after the host
// stopped asking (a box was up), so a cancel or another finger fits between.
TEST_F(SensorWindowTest, AutomaticPressWaitsAfterEachLiftAsAPersonWould) {
    testsupport::TestClock clock;
    clock.freeze();
    platform::setClock(&clock);
    device::SensorWindow window(*module, 0);
    const int pause = device::SensorWindow::kPressPauseMs;
    // The host polls every 50 ms for `ms`; true once an image was taken.
    const auto pollFor = [&](int ms) {
        for (int t = 0; t < ms; t += 50) {
            clock.advance(50);
            if (PSGetImage(handle, 0xFFFFFFFF) == 0)
                return true;
        }
        return false;
    };
    EXPECT_EQ(captureWithin(20), 2); // asked at once and again: no finger yet
    EXPECT_FALSE(pollFor(pause - 100));
    EXPECT_TRUE(pollFor(200));
    EXPECT_FALSE(module->fingerPresent()); // lifted after the image

    // The next press waits again; the finger chosen meanwhile is the one pressed.
    EXPECT_FALSE(pollFor(400));
    window.chooseFinger(4);
    EXPECT_FALSE(pollFor(pause - 600));
    ASSERT_TRUE(pollFor(200));
    const auto expected = module::syntheticFinger(4)->capture(256, 288).value();
    EXPECT_EQ(module->lastSensorImage().value().pixels, expected.pixels);

    // A long silence (a box was up): asking again starts the pause anew.
    clock.advance(10 * pause);
    EXPECT_FALSE(pollFor(pause - 100));
    EXPECT_TRUE(pollFor(300));
    platform::setClock(nullptr);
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

// By hand the finger lies where it lay before until it is placed moved; a
// finger chosen anew starts where it was first shown.
TEST_F(SensorWindowTest, PlacedAgainItLiesWhereItLayUntilPlacedMoved) {
    device::SensorWindow window(*module, 1);
    window.setAutoPress(false);
    QPushButton* moved = nullptr;
    for (auto* button : window.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Place &moved"))
            moved = button;
    ASSERT_NE(moved, nullptr);
    // Places as `place` says, takes an image and lifts the finger again.
    const auto press = [&](const std::function<void()>& place) {
        place();
        EXPECT_FALSE(moved->isEnabled()) << "a finger lies on the sensor";
        EXPECT_EQ(captureWithin(1), 0);
        window.liftFinger();
        EXPECT_TRUE(moved->isEnabled());
        return module->lastSensorImage().value().pixels;
    };
    const auto again = [&] { window.placeFinger(); };
    const auto first = press(again);
    EXPECT_EQ(press(again), first);
    const auto elsewhere = press([&] { moved->click(); });
    EXPECT_NE(elsewhere, first);
    EXPECT_EQ(press(again), elsewhere);
    EXPECT_NE(press([&] { window.placeMoved(); }), elsewhere);

    window.chooseFinger(2);
    EXPECT_EQ(press(again), module::syntheticFinger(2)->capture(256, 288).value().pixels);
    window.chooseFinger(1);
    EXPECT_EQ(press(again), first);
}

// A module-driven enrollment by hand: a press placed where the one before lay
// adds nothing, and while the module asks for it again the window says it
// wants the finger moved, whole, in either language.
TEST_F(SensorWindowTest, SaysWhenTheModuleWantsAMovedPress) {
    device::SensorWindow window(*module, 3);
    window.setAutoPress(false);
    const QSize size = window.size();
    window.show();
    QLabel* state = label(window, QStringLiteral("Sensor state"));
    ASSERT_NE(state, nullptr);
    for (int language : {app::kChineseLanguage, app::kEnglishLanguage}) {
        SCOPED_TRACE(language);
        app::UiLanguage = language;
        std::atomic<int> result{-1};
        // At page 0 each time, the page overwritten (flag 8).
        std::jthread enrollment([&] { result = PS_AutoEnrollEx(handle, 0xFFFFFFFF, 0, 2, 8); });
        // A failed step leaves no enrollment behind.
        const auto cancel = qScopeGuard([&] {
            if (result.load() < 0)
                PS_Cancel(handle, 0xFFFFFFFF);
        });
        // The module asks (again) after the lift, then the window says so.
        std::uint64_t requestsAtLift = module->fingerRequests();
        const auto waitFor = [&](device::SensorWindow::State wanted) {
            return QTest::qWaitFor(
                [&] {
                    window.refresh();
                    return module->fingerRequests() > requestsAtLift && window.state() == wanted;
                },
                10000);
        };
        // Pressed where it lay, twice: the second press adds nothing.
        for (int press = 0; press < 2; ++press) {
            ASSERT_TRUE(waitFor(device::SensorWindow::State::WaitingForFinger));
            const auto taken = module->sensorImageCount();
            window.placeFinger();
            ASSERT_TRUE(QTest::qWaitFor([&] { return module->sensorImageCount() > taken; }, 10000));
            requestsAtLift = module->fingerRequests();
            window.liftFinger();
        }
        ASSERT_TRUE(waitFor(device::SensorWindow::State::WaitingForMovedPress));
        QApplication::processEvents();
        EXPECT_TRUE(state->text().contains(language == app::kChineseLanguage
                                               ? QStringLiteral("移动后放上")
                                               : QStringLiteral("Place moved")))
            << state->text().toStdString();
        EXPECT_LE(state->sizeHint().width(), state->width());
        EXPECT_EQ(window.size(), size);

        const auto taken = module->sensorImageCount();
        window.placeMoved();
        ASSERT_TRUE(QTest::qWaitFor([&] { return module->sensorImageCount() > taken; }, 10000));
        window.refresh();
        EXPECT_NE(window.state(), device::SensorWindow::State::WaitingForMovedPress);
        window.liftFinger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.load() >= 0; }, 10000));
        EXPECT_EQ(result.load(), 0) << "the moved press was merged";
    }
    app::UiLanguage = app::kEnglishLanguage;
}

TEST_F(SensorWindowTest, ShowsTheLedStripAsLastCommanded) {
    device::SensorWindow window(*module);
    auto* led = label(window, QStringLiteral("LED strip"));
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

// What the window says, in the interface language, at a size that never
// changes and with no text cut; the state follows the module: waiting while a
// capture polls, idle once it stops, the finger, and sleep.
TEST_F(SensorWindowTest, SaysWhatTheModuleDoesInTheInterfaceLanguageAtAFixedSize) {
    device::SensorWindow window(*module, 2);
    window.setAutoPress(false);
    const QSize size = window.size();
    window.show();
    const auto cutLabel = [&window] {
        QApplication::processEvents(); // lays the window out
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->sizeHint().width() > label->width())
                return label->text();
        return QString();
    };
    struct Case {
        int language;
        const char* stateName;
        const char* ledName;
        const char* idle;
        const char* waiting;
        const char* fingerOn;
        const char* asleep;
        const char* title;
        const char* led;
    };
    const Case cases[] = {
        {app::kChineseLanguage, "传感器状态", "灯带", "空闲", "等待手指", "手指在传感器上", "休眠",
         "虚拟模块传感器", "灯带: 闪烁灯, 红到蓝, 循环 3 次"},
        {app::kEnglishLanguage, "Sensor state", "LED strip", "Idle", "Waiting for a finger",
         "Finger on the sensor", "asleep", "Virtual module sensor",
         "LED strip: flashing, red to blue, 3 cycles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        app::UiLanguage = c.language;
        window.refresh();
        EXPECT_EQ(window.windowTitle(), QString::fromUtf8(c.title));
        QLabel* state = label(window, QString::fromUtf8(c.stateName));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(window.state(), device::SensorWindow::State::Idle);
        EXPECT_TRUE(state->text().contains(QString::fromUtf8(c.idle)))
            << state->text().toStdString();

        EXPECT_EQ(captureWithin(3), 2); // a capture polls for a finger
        window.refresh();
        EXPECT_EQ(window.state(), device::SensorWindow::State::WaitingForFinger);
        EXPECT_TRUE(state->text().contains(QString::fromUtf8(c.waiting)))
            << state->text().toStdString();
        for (int i = 0; i < 5; ++i)
            window.refresh(); // the polls stopped
        EXPECT_EQ(window.state(), device::SensorWindow::State::Idle);

        window.placeFinger();
        EXPECT_EQ(window.state(), device::SensorWindow::State::FingerOnSensor);
        EXPECT_TRUE(state->text().contains(QString::fromUtf8(c.fingerOn)));
        window.liftFinger();

        const unsigned char redToBlue[5] = {4, 1, 0, 0, 0};
        ASSERT_EQ(PS_ControlBLN(handle, 0xFFFFFFFF, 2, 3, redToBlue, 36), PS_OK);
        window.refresh();
        QLabel* led = label(window, QString::fromUtf8(c.ledName));
        ASSERT_NE(led, nullptr);
        EXPECT_EQ(led->text(), QString::fromUtf8(c.led));

        // The module falls asleep just after its answer.
        ASSERT_EQ(PS_Sleep(handle, 0xFFFFFFFF), PS_OK);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.refresh(), window.state() == device::SensorWindow::State::Asleep; },
            5000));
        EXPECT_TRUE(state->text().contains(QString::fromUtf8(c.asleep)));
        EXPECT_EQ(window.size(), size);
        EXPECT_EQ(cutLabel(), QString());
        // Any command wakes the module again.
        EXPECT_EQ(captureWithin(1), 2);
        for (int i = 0; i < 5; ++i)
            window.refresh();
    }
    app::UiLanguage = app::kEnglishLanguage;
}

TEST_F(SensorWindowTest, TheMainWindowsMenuShowsItAgainAfterItWasClosed) {
    QWidget main;
    QMenu menu(&main);
    menu.addAction(QStringLiteral("About"));
    device::SensorWindow window(*module, 0, &main);
    window.offerIn(&menu);
    window.show();
    window.close();
    ASSERT_FALSE(window.isVisible());
    emit menu.aboutToShow();
    QAction* item = menu.actions().first();
    EXPECT_EQ(item->text(), QStringLiteral("Virtual module &sensor window"));
    item->trigger();
    EXPECT_TRUE(window.isVisible());
}

} // namespace
