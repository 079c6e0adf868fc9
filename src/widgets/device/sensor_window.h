#pragma once
// The small window of a virtual module's sensor, shown beside the main window
// while the tool runs on a virtual module: choose a synthetic finger, place or
// lift it, or let the module press it automatically whenever it waits for a
// finger (on at start: a press, then a lift after each image). It shows the
// last image the sensor took.
#include <QWidget>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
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
    void placeFinger();
    void liftFinger();
    void setAutoPress(bool on);
    bool autoPress() const;

    // Reads the sensor's state and its last image (a timer calls it too).
    void refresh();
    // What the picture shows: the last image taken, null before the first.
    QImage shownImage() const;

    // Next to `main`, on its right, tops aligned.
    void placeBeside(const QWidget& main);
    // Keeps the window beside `main` as it moves and grows or shrinks.
    void followBeside(QWidget& main);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTexts();
    void updateLed();

    module::Module& module_;
    QComboBox* fingers_ = nullptr;
    QPushButton* placeButton_ = nullptr;
    QCheckBox* autoPress_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* led_ = nullptr; // the LED strip as last commanded
    ui::PictureBox* picture_ = nullptr;
    QTimer* timer_ = nullptr;
    std::uint64_t imagesShown_ = 0;
    bool fingerPresent_ = false;
    int ledPhase_ = 0; // refresh ticks, for flashing and breathing
    QWidget* followed_ = nullptr;
};

// Once the main window is up, shows the sensor window of the program's virtual
// module beside it (the USB one, else the COM one; nothing without either).
void ShowSensorWindowOnStart();

} // namespace dactyl::device
