#pragma once
// The small window of a virtual module's sensor, shown beside the main window
// while the tool runs on a virtual module: choose a synthetic finger, place or
// lift it, or let the module press it automatically whenever it waits for a
// finger (on at start: a press, then a lift after each image). By hand, a
// finger placed again lies where it lay before; "Place moved" places it
// elsewhere, as an enrollment asks when a press adds nothing new. It says in
// words what the module is doing and what its LED strip shows, and shows the
// chosen finger until the sensor takes its first image, then the last image
// taken. Its texts follow the interface language; its size stays the same
// whatever they say.
#include <QWidget>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace dactyl::ui {
class PictureBox;
}
namespace dactyl::module {
class Module;
}

namespace dactyl::device {

class SensorWindow : public QWidget {
public:
    // Synthetic fingers offered in the finger list.
    static constexpr int kFingerChoices = 10;

    // Puts synthetic finger `finger` on the module's sensor and turns the
    // automatic press on. The module must outlive the window.
    explicit SensorWindow(module::Module& module, int finger = 0, QWidget* parent = nullptr);

    int finger() const;
    void chooseFinger(int finger);
    // Places the chosen finger where it lay last (where it was first shown,
    // after a change of finger).
    void placeFinger();
    // Places the chosen finger at a new spot of the sensor, for an enrollment
    // that wants a moved press.
    void placeMoved();
    void liftFinger();
    void setAutoPress(bool on);
    bool autoPress() const;
    // How long the automatic press waits after each lift, as a person would
    // before pressing again (time to cancel or to change the finger).
    static constexpr int kPressPauseMs = 1500;
    void setPressPause(int ms);

    // What the module is doing, as the window says it.
    enum class State { Idle, WaitingForFinger, WaitingForMovedPress, FingerOnSensor, Asleep };
    State state() const { return state_; }

    // Reads the sensor's state and its last image (a timer calls it too).
    void refresh();
    // What the picture shows: the last image taken, or before the first one
    // an impression of the chosen finger.
    QImage shownImage() const;
    bool showsTakenImage() const { return imagesShown_ > 0; }

    // Adds an item to `menu` (the main window's) that shows this window
    // again, e.g. after it was closed.
    void offerIn(QMenu* menu);

    // Next to `main`, on its right, tops aligned; on its left when the screen
    // has no room on the right; inside the screen's available area always.
    void placeBeside(const QWidget& main);
    static void placeBesideOf(QWidget& window, const QWidget& main);
    // Keeps the window beside `main` as it moves and grows or shrinks.
    void followBeside(QWidget& main);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shown; // what the texts describe
    void updateTexts();
    void applyTexts(bool chinese, const Shown& shown);
    void updateLedColour();
    void fixSize();
    void showChosenFinger();

    module::Module& module_;
    QLabel* fingerLabel_ = nullptr;
    QComboBox* fingers_ = nullptr;
    QPushButton* placeButton_ = nullptr;
    QPushButton* movedButton_ = nullptr;
    QCheckBox* autoPress_ = nullptr;
    QLabel* stateLabel_ = nullptr;  // the state in words
    QLabel* detailLabel_ = nullptr; // the image count
    QLabel* led_ = nullptr;         // the LED strip as last commanded
    ui::PictureBox* picture_ = nullptr;
    QTimer* timer_ = nullptr;
    std::uint64_t imagesShown_ = 0;
    // The impression of the chosen finger a press by hand gives, and that finger.
    int placement_ = 0;
    int placedFinger_ = -1;
    State state_ = State::Idle;
    // A finger was asked for within the last few refreshes.
    std::uint64_t fingerRequestsSeen_ = 0;
    int refreshesSinceRequest_ = 1 << 20;
    int ledPhase_ = 0; // refresh ticks, for flashing and breathing
    QWidget* followed_ = nullptr;
};

// Shows the sensor window of the program's virtual module beside the main
// window, offered again in `menu` (the USB one, else the COM one; nothing
// without either). The window has no parent, so that it stays usable while
// the tool shows a message box or a dialog (they are modal to the main
// window only); it goes away with the main window. Returns it (or nullptr).
SensorWindow* ShowSensorWindowBeside(QWidget& main, QMenu* menu);

} // namespace dactyl::device
