#include "device/sensor_window.h"

#include "app/main_window.h"
#include "device/virtual_modules.h"
#include "module/module.h"
#include "ui/picture_box.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace dactyl::device {
namespace {

constexpr int kRefreshMs = 100;

QImage toQImage(const fingerprint::Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height))
        return {};
    QImage out(image.width, image.height, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(image.pixels.data() + std::size_t(y) * image.width, image.width,
                    out.scanLine(y));
    return out;
}

} // namespace

SensorWindow::SensorWindow(module::Module& module, int finger, QWidget* parent)
    : QWidget(parent, Qt::Window), module_(module) {
    setWindowTitle(QStringLiteral("Virtual module sensor"));
    setAccessibleName(windowTitle());

    picture_ = new ui::PictureBox(this);
    picture_->setMinimumSize(module.config().imageWidth / 2 + 40,
                             module.config().imageHeight / 2 + 40);
    picture_->setAccessibleName(QStringLiteral("Sensor image"));
    picture_->setAutoFillBackground(true);

    auto* fingerLabel = new QLabel(QStringLiteral("&Finger:"), this);
    fingers_ = new QComboBox(this);
    for (int i = 0; i < kFingerChoices; ++i)
        fingers_->addItem(QStringLiteral("Synthetic finger %1").arg(i + 1));
    fingers_->setAccessibleName(QStringLiteral("Finger"));
    fingerLabel->setBuddy(fingers_);

    placeButton_ = new QPushButton(this);
    autoPress_ = new QCheckBox(QStringLiteral("Press &automatically when the module waits"), this);
    autoPress_->setToolTip(QStringLiteral(
        "The finger is pressed whenever the module asks for one and lifted after each image."));
    state_ = new QLabel(this);
    state_->setAccessibleName(QStringLiteral("Sensor state"));
    led_ = new QLabel(this);
    led_->setAccessibleName(QStringLiteral("LED strip"));
    led_->setAutoFillBackground(true);
    led_->setMargin(3);

    auto* layout = new QGridLayout(this);
    layout->addWidget(picture_, 0, 0, 1, 2);
    layout->addWidget(state_, 1, 0, 1, 2);
    layout->addWidget(led_, 5, 0, 1, 2);
    layout->addWidget(fingerLabel, 2, 0);
    layout->addWidget(fingers_, 2, 1);
    layout->addWidget(autoPress_, 3, 0, 1, 2);
    layout->addWidget(placeButton_, 4, 0, 1, 2);
    layout->setRowStretch(0, 1);

    chooseFinger(finger);
    setAutoPress(true);

    connect(fingers_, &QComboBox::currentIndexChanged, this, [this](int i) { chooseFinger(i); });
    connect(autoPress_, &QCheckBox::toggled, this, [this](bool on) { setAutoPress(on); });
    connect(placeButton_, &QPushButton::clicked, this, [this] {
        if (module_.fingerPresent())
            liftFinger();
        else
            placeFinger();
    });

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_->start(kRefreshMs);
    refresh();
}

int SensorWindow::finger() const {
    return fingers_->currentIndex();
}

void SensorWindow::chooseFinger(int finger) {
    finger = std::clamp(finger, 0, kFingerChoices - 1);
    if (fingers_->currentIndex() != finger) {
        const QSignalBlocker blocker(fingers_);
        fingers_->setCurrentIndex(finger);
    }
    auto source = module::syntheticFinger(finger);
    // A finger lying on the sensor is swapped for the new one.
    if (module_.fingerPresent())
        module_.placeFinger(source);
    else
        module_.setFingerSource(source);
    refresh();
}

void SensorWindow::placeFinger() {
    module_.placeFinger(module::syntheticFinger(finger()));
    refresh();
}

void SensorWindow::liftFinger() {
    module_.liftFinger();
    refresh();
}

void SensorWindow::setAutoPress(bool on) {
    if (autoPress_->isChecked() != on) {
        const QSignalBlocker blocker(autoPress_);
        autoPress_->setChecked(on);
    }
    module_.setAutoPress(on);
    refresh();
}

bool SensorWindow::autoPress() const {
    return autoPress_->isChecked();
}

void SensorWindow::refresh() {
    const std::uint64_t taken = module_.sensorImageCount();
    if (taken != imagesShown_) {
        if (auto image = module_.lastSensorImage())
            picture_->setImage(toQImage(*image));
        imagesShown_ = taken;
    }
    fingerPresent_ = module_.fingerPresent();
    updateTexts();
    updateLed();
}

namespace {

// Start and end colours of codes 1..6: red x 4 + green x 2 + blue.
QColor ledColour(std::uint8_t rgb) {
    return QColor(rgb & 4 ? 255 : 0, rgb & 2 ? 255 : 0, rgb & 1 ? 255 : 0);
}

QString colourName(std::uint8_t rgb) {
    static const char* const names[] = {"black", "blue",    "green",  "cyan",
                                        "red",   "magenta", "yellow", "white"};
    return QString::fromLatin1(names[rgb & 7]);
}

} // namespace

void SensorWindow::updateLed() {
    const module::LedState led = module_.led();
    ++ledPhase_;
    QString text = QStringLiteral("LED strip: no command yet");
    QColor colour = palette().color(QPalette::Window);
    const auto& c = led.command;
    if (c.size() >= 4 && c[0] >= 1 && c[0] <= 6) {
        static const char* const modes[] = {"breathing", "flashing",  "on",
                                            "off",       "fading on", "fading off"};
        text = QStringLiteral("LED strip: %1, %2 to %3, %4 cycles")
                   .arg(QString::fromLatin1(modes[c[0] - 1]), colourName(c[1]), colourName(c[2]))
                   .arg(c[3]);
        const bool lit = c[0] == 3 || c[0] == 5 || ((c[0] == 1 || c[0] == 2) && ledPhase_ % 2);
        colour =
            c[0] == 4 || !lit ? QColor(40, 40, 40) : ledColour(ledPhase_ % 4 < 2 ? c[1] : c[2]);
    } else if (c.size() >= 8 && c[0] == 7) {
        text = QStringLiteral("LED strip: multicolour, %1 cycles").arg(c[7]);
        colour = ledColour(std::uint8_t(c[2 + ledPhase_ % 5] >> 4 & 7));
    } else if (!c.empty()) {
        text = QStringLiteral("LED strip: unknown command %1").arg(c[0]);
    }
    QPalette p = led_->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, colour.lightness() > 128 ? Qt::black : Qt::white);
    led_->setPalette(p);
    led_->setText(text);
    led_->setAccessibleDescription(text);
}

QImage SensorWindow::shownImage() const {
    return picture_->image();
}

void SensorWindow::updateTexts() {
    placeButton_->setText(fingerPresent_ ? QStringLiteral("&Lift finger")
                                         : QStringLiteral("&Place finger"));
    QString state = fingerPresent_ ? QStringLiteral("Finger on the sensor")
                                   : QStringLiteral("No finger on the sensor");
    if (autoPress())
        state += QStringLiteral(" (pressed when asked)");
    state += QStringLiteral(" - images taken: %1").arg(imagesShown_);
    state_->setText(state);
    picture_->setAccessibleDescription(imagesShown_ ? QStringLiteral("Last image the sensor took")
                                                    : QStringLiteral("No image taken yet"));
}

void SensorWindow::placeBeside(const QWidget& main) {
    const QRect frame = main.frameGeometry();
    QPoint at(frame.right() + 8, frame.top());
    if (const QScreen* screen = main.screen()) {
        const QRect available = screen->availableGeometry();
        if (at.x() + width() > available.right())
            at.setX(std::max(available.left(), frame.left() - width() - 8));
    }
    move(at);
}

void SensorWindow::followBeside(QWidget& main) {
    if (followed_)
        followed_->removeEventFilter(this);
    followed_ = &main;
    main.installEventFilter(this);
    placeBeside(main);
}

bool SensorWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == followed_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeBeside(*followed_);
    return QWidget::eventFilter(watched, event);
}

void ShowSensorWindowOnStart() {
    const VirtualModules modules = CurrentVirtualModules();
    module::Module* module = modules.usb ? modules.usb : modules.com;
    if (!module)
        return;
    // The main window is built inside the application's run; wait for it. The
    // sensor window is its child, so the modal main window does not block it.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, module] {
        app::CDactylDlg* main = app::CDactylDlg::mainWindow();
        if (!main || !main->isVisible())
            return;
        poll->deleteLater();
        auto* window = new SensorWindow(*module, 0, main);
        window->adjustSize();
        window->followBeside(*main);
        window->show();
    });
    poll->start(50);
}

} // namespace dactyl::device
