#pragma once
// A person at the real window: whenever another window comes to the top of
// the modal stack (a message box, a dialog, the main window again after a
// box), they look at it for a moment and then act on it as the test says.
// Runs on a timer of the interface thread, so it also acts while a box runs
// its own event loop. With real prompts installed, every click goes through
// the window system, so a window that a modal box blocks ignores it.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace dactyl::testsupport {

class Person {
public:
    // `lookMs`: how long the person looks at a window before acting on it.
    explicit Person(int lookMs = 200) : lookMs_(lookMs) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(10);
    }

    // Called once each time `modal` comes to the top and has been looked at.
    std::function<void(QWidget& modal)> act;
    // Texts of the message boxes seen, in order.
    QStringList boxTexts;

    // Clicks as a mouse does, through the window system: a window that a
    // modal box blocks ignores it.
    static void click(QWidget* widget, QPoint at = {}) {
        ASSERT_NE(widget, nullptr);
        if (at.isNull())
            at = widget->rect().center();
        QWidget* window = widget->window();
        ASSERT_NE(window->windowHandle(), nullptr);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, at));
    }
    // Opens the combo's list with the mouse and clicks line `index`; false
    // when the combo did not take the clicks.
    static bool pick(QComboBox& combo, int index) {
        click(&combo);
        QAbstractItemView* view = combo.view();
        if (!view->isVisible())
            return false;
        // The list ignores a release this soon after it opened (it would be
        // the opening click's own).
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        click(view->viewport(), view->visualRect(view->model()->index(index, 0)).center());
        return combo.currentIndex() == index;
    }

private:
    void tick() {
        if (busy_)
            return;
        QWidget* top = QApplication::activeModalWidget();
        if (top != seen_ || !top) {
            seen_ = top;
            acted_ = false;
            since_.start();
            if (auto* box = qobject_cast<QMessageBox*>(top))
                boxTexts << box->text();
            return;
        }
        if (acted_ || since_.elapsed() < lookMs_ || !act)
            return;
        acted_ = true;
        busy_ = true;
        act(*top);
        busy_ = false;
    }

    int lookMs_;
    QTimer timer_;
    QPointer<QWidget> seen_;
    bool acted_ = false;
    bool busy_ = false;
    QElapsedTimer since_;
};

} // namespace dactyl::testsupport
