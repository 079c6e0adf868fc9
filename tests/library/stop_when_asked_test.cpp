// Runs that go on by themselves stop when the operator asks, with real message
// boxes and dialogs and the virtual module's sensor window pressing at a
// person's pace: the operator answers each box, may change the finger in the
// sensor window while the box is up, and cancels between presses.
#include "app/main_window.h"
#include "gallery/capture_db.h"
#include "ops/match_search.h"
#include "support/window_with_sensor.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <filesystem>

using namespace dactyl;
using namespace dactyl::testsupport;

namespace {

// How long the person looks at a window before acting on it: well under the
// sensor window's pause after each lift.
constexpr int kLookMs = 600;

class StopWhenAsked : public WindowWithSensor {
protected:
    QElapsedTimer sinceCancel;

    void SetUp() override {
        ops::Searches().nAll = 0;
        ops::Searches().nSucc = 0;
        ops::Searches().nFingerSearchCnt = 0;
        ops::Searches().nExpectFingerID = -1;
        WindowWithSensor::SetUp();
    }
    void cancel(QWidget& window, int button) {
        Person::click(static_cast<ui::TemplateDialog&>(window).control(button));
        sinceCancel.start();
    }
    // The run ended within a second of the click on Cancel.
    void expectStoppedInTime() {
        ASSERT_TRUE(sinceCancel.isValid()) << "Cancel was never reachable";
        ASSERT_TRUE(waitIdle(10000));
        EXPECT_LT(sinceCancel.elapsed(), 1000);
    }
};

TEST_F(StopWhenAsked, ContinuousEnrollmentStopsBetweenPressesAndTakesTheNextFinger) {
    w->typeConfig.options.bConEnrollTip = 1;
    Person person(kLookMs);
    int boxes = 0;
    person.act = [&](QWidget& top) {
        if (&top == w.get()) {
            if (boxes == 2) // after the second box: stop
                cancel(top, 2001);
            return;
        }
        if (qobject_cast<QMessageBox*>(&top) && ++boxes == 1)
            changeFinger(2); // while the success box is up
        pressOk(top);
    };
    Person::click(w->control(2007));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sinceCancel.isValid(); }, 30000))
        << "the box came back before the person could cancel: "
        << person.boxTexts.join(" | ").toStdString();
    expectStoppedInTime();
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(w->templates().FingerIDs(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(w->control(2007)->isEnabled());
}

TEST_F(StopWhenAsked, ContinuousSearchWithALimitStopsAndTheFingerChangesAtTheLimit) {
    w->typeConfig.options.bSearchCntEx = 1;
    w->typeConfig.options.bCkTakeOfFinger = 0;
    w->templates().InsertFingerID(0); // a library to search
    Person person(kLookMs);
    int limitBoxes = 0;
    person.act = [&](QWidget& top) {
        if (&top == w.get()) {
            if (limitBoxes == 1)
                cancel(top, 2001);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(&top)) {
            EXPECT_EQ(box->text(), QStringLiteral("此手指搜索次数已满，请换手指"));
            ++limitBoxes;
            changeFinger(4);
        } else {
            // Searches per finger: 2.
            static_cast<ui::TemplateDialog&>(top).controlAs<QLineEdit>(1058)->setText("2");
        }
        pressOk(top);
    };
    Person::click(w->control(2010));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sinceCancel.isValid(); }, 30000))
        << "the box came back before the person could cancel: "
        << person.boxTexts.join(" | ").toStdString();
    expectStoppedInTime();
    EXPECT_EQ(limitBoxes, 1);
    EXPECT_EQ(ops::Searches().nAll.load(), 2);
}

TEST_F(StopWhenAsked, ImageDatabaseCaptureStopsAndTheFingerChangesWhileItAsks) {
    QTemporaryDir database;
    Person person(kLookMs);
    int changeBoxes = 0;
    bool stopped = false;
    person.act = [&](QWidget& top) {
        auto* capture = dynamic_cast<gallery::CDlgFGDB*>(&top);
        if (capture && changeBoxes == 0 && !capture->capturing()) {
            capture->controlAs<QLineEdit>(1058)->setText("2");
            capture->controlAs<QLineEdit>(1061)->setText(database.path());
            Person::click(capture->control(2002));
        } else if (capture && changeBoxes == 1 && capture->capturing()) {
            cancel(top, 2003);
            stopped = QTest::qWaitFor([&] { return !capture->capturing(); }, 10000);
            EXPECT_LT(sinceCancel.elapsed(), 1000);
            Person::click(capture->control(2));
        } else if (auto* box = qobject_cast<QMessageBox*>(&top)) {
            EXPECT_EQ(box->text(), QStringLiteral("Please change a finger!"));
            ++changeBoxes;
            changeFinger(5);
            pressOk(top);
        }
    };
    Person::click(w->control(2017)); // runs the dialog until the person leaves it
    EXPECT_TRUE(stopped);
    EXPECT_EQ(changeBoxes, 1);
    const std::filesystem::path folder = database.path().toStdString();
    EXPECT_TRUE(std::filesystem::exists(folder / "000000.bmp"));
    EXPECT_TRUE(std::filesystem::exists(folder / "000001.bmp"));
    EXPECT_FALSE(std::filesystem::exists(folder / "000011.bmp"));
}

} // namespace
