// The virtual module's sensor worked by hand, as an engineer does with the
// automatic press switched off: the module-driven enrollment asks for a moved
// press when a press adds nothing, the sensor window says so and gives one.
#include "app/main_window.h"
#include "support/window_with_sensor.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace dactyl;
using namespace dactyl::testsupport;

namespace {

class ByHand : public WindowWithSensor {
protected:
    QPushButton* button(const QString& text) const {
        for (auto* b : sensor->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QString sensorState() const {
        for (auto* label : sensor->findChildren<QLabel*>())
            if (label->accessibleName() == QStringLiteral("Sensor state"))
                return label->text();
        return {};
    }
};

TEST_F(ByHand, ModuleDrivenEnrollmentTakesAMovedPressWhenAsked) {
    Person::click(sensor->findChild<QCheckBox*>()); // automatic press off
    ASSERT_FALSE(sensor->autoPress());
    QTest::keyClick(w.get(), Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(w->caption(2006), "自动注册");

    Person person(100);
    person.act = [&](QWidget& top) {
        if (&top != w.get())
            pressOk(top); // the FingerID proposed
    };
    // The hand: places the finger when the module asks (moved when it asks
    // for that) and lifts it once the sensor has taken its image.
    const QString movedHint = QStringLiteral("Waiting for a moved finger: click Place moved");
    int hintsSeen = 0, plainPresses = 0;
    std::uint64_t requestsAtLift = module->fingerRequests(), imagesAtPress = 0;
    const auto hand = [&] {
        if (module->fingerPresent()) {
            if (module->sensorImageCount() > imagesAtPress) {
                Person::click(button(QStringLiteral("&Lift finger")));
                requestsAtLift = module->fingerRequests();
            }
            return;
        }
        if (module->fingerRequests() <= requestsAtLift)
            return;        // the module has not asked again yet
        sensor->refresh(); // as the person looks at it now
        imagesAtPress = module->sensorImageCount();
        if (sensorState() == movedHint) {
            ++hintsSeen;
            Person::click(button(QStringLiteral("Place &moved")));
        } else {
            EXPECT_EQ(sensorState(), QStringLiteral("Waiting for a finger: place one"));
            ++plainPresses;
            Person::click(button(QStringLiteral("&Place finger")));
        }
    };
    Person::click(w->control(2006));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            hand();
            return ops::workerThreads().running() == 0;
        },
        60000));
    EXPECT_EQ(info(), QStringLiteral("录入成功！nFingerID=0"));
    EXPECT_EQ(w->templates().FingerIDs(), (std::vector<int>{0}));
    EXPECT_EQ(module->templateCount(), 1);
    // Each press after the first, placed where the one before lay, adds
    // nothing: the module asked for it moved, and the window said so.
    EXPECT_GE(hintsSeen, 1);
    EXPECT_EQ(plainPresses, hintsSeen + 1);
    EXPECT_FALSE(module->movedPressWanted());
}

} // namespace
