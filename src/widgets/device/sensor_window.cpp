/*
 * A top-level window that drives and shows the sensor of a virtual module: it picks a synthetic
 * finger, places, moves or lifts it, and switches automatic pressing. A 100 ms timer polls the
 * module's image count, finger-request counter, sleep and finger state and LED command, derives a
 * display state from them and rewrites every text in the current interface language. The window's
 * size is fixed once, from the longest texts of both languages, so it never changes with the
 * texts. It sits beside a main window and follows it when that window moves or resizes;
 * ShowSensorWindowBeside creates it for the USB module, else the COM one, and deletes it together
 * with the main window.
 */
#include "device/sensor_window.h"

#include "app/ui_language.h"
#include "device/virtual_modules.h"
#include "module/module.h"
#include "ui/picture_box.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace dactyl::device {
namespace {

// Poll period of the timer, and the unit of kWaitingRefreshes: a finger counts as awaited for
// about 500 ms after the last request.
constexpr int kRefreshMs = 100;
// A finger asked for within this many refreshes counts as still awaited.
constexpr int kWaitingRefreshes = 5;

// A non-positive size or a pixel count other than width times height gives a null image, which
// clears the picture. Rows are copied one at a time because QImage pads each scan line to a
// multiple of 4 bytes.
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

QString pick(bool chinese, const char* zh, const char* en) {
    return QString::fromUtf8(chinese ? zh : en);
}

// Start and end colours of codes 1..6: red x 4 + green x 2 + blue.
QColor ledColour(std::uint8_t rgb) {
    // Code 6 gives (255, 255, 0), yellow; code 0 gives black.
    return QColor(rgb & 4 ? 255 : 0, rgb & 2 ? 255 : 0, rgb & 1 ? 255 : 0);
}

QString colourName(bool chinese, std::uint8_t rgb) {
    static const char* const zh[] = {"黑", "蓝", "绿", "青", "红", "品红", "黄", "白"};
    static const char* const en[] = {"black", "blue",    "green",  "cyan",
                                     "red",   "magenta", "yellow", "white"};
    // Masking with 7 keeps any byte inside the eight names: 12 gives 4, red.
    return QString::fromUtf8(chinese ? zh[rgb & 7] : en[rgb & 7]);
}

// The last LED strip command in words.
QString ledDescription(bool chinese, const module::Bytes& c) {
    // Codes 1..6 need four bytes (function, start colour, end colour, cycles); code 7 needs eight,
    // with the cycle count in byte 7; any other non-empty command is reported as unknown.
    if (c.size() >= 4 && c[0] >= 1 && c[0] <= 6) {
        static const char* const zh[] = {"呼吸灯", "闪烁灯", "常开灯",
                                         "常闭灯", "渐开灯", "渐闭灯"};
        static const char* const en[] = {"breathing", "flashing",  "on",
                                         "off",       "fading on", "fading off"};
        return pick(chinese, "灯带: %1, %2到%3, 循环 %4 次", "LED strip: %1, %2 to %3, %4 cycles")
            .arg(QString::fromUtf8(chinese ? zh[c[0] - 1] : en[c[0] - 1]),
                 colourName(chinese, c[1]), colourName(chinese, c[2]))
            .arg(c[3]);
    }
    if (c.size() >= 8 && c[0] == 7)
        return pick(chinese, "灯带: 五彩灯, 循环 %1 次", "LED strip: multicolour, %1 cycles")
            .arg(c[7]);
    if (!c.empty())
        return pick(chinese, "灯带: 未知命令 %1", "LED strip: unknown command %1").arg(c[0]);
    return pick(chinese, "灯带: 尚无命令", "LED strip: no command yet");
}

} // namespace

// Everything the texts say, so the window can be measured with the longest.
struct SensorWindow::Shown {
    // A value snapshot, so fixSize can pass invented extremes and updateTexts the live values
    // through the same applyTexts.
    State state = State::Idle;
    bool autoPress = true;
    std::uint64_t images = 0;
    module::Bytes led;
};

SensorWindow::SensorWindow(module::Module& module, int finger, QWidget* parent)
    : QWidget(parent, Qt::Window), module_(module) {
    // Half the configured image size plus a 40-pixel margin: 256 by 288 gives a 168 by 184
    // picture.
    picture_ = new ui::PictureBox(this);
    picture_->setFixedSize(module.config().imageWidth / 2 + 40,
                           module.config().imageHeight / 2 + 40);
    picture_->setAutoFillBackground(true);

    fingerLabel_ = new QLabel(this);
    fingers_ = new QComboBox(this);
    // Empty items; applyTexts fills them in the current language at every refresh.
    for (int i = 0; i < kFingerChoices; ++i)
        fingers_->addItem(QString());
    // The buddy lets the &F shortcut of the label move focus to the combo.
    fingerLabel_->setBuddy(fingers_);

    placeButton_ = new QPushButton(this);
    movedButton_ = new QPushButton(this);
    autoPress_ = new QCheckBox(this);
    stateLabel_ = new QLabel(this);
    QFont bold = stateLabel_->font();
    bold.setBold(true);
    stateLabel_->setFont(bold);
    detailLabel_ = new QLabel(this);
    led_ = new QLabel(this);
    led_->setAutoFillBackground(true);
    led_->setMargin(3);
    for (QLabel* label : {stateLabel_, detailLabel_, led_})
        label->setTextFormat(Qt::PlainText);

    auto* layout = new QGridLayout(this);
    layout->addWidget(picture_, 0, 0, 1, 2, Qt::AlignHCenter);
    layout->addWidget(stateLabel_, 1, 0, 1, 2);
    layout->addWidget(detailLabel_, 2, 0, 1, 2);
    layout->addWidget(fingerLabel_, 3, 0);
    layout->addWidget(fingers_, 3, 1);
    layout->addWidget(autoPress_, 4, 0, 1, 2);
    auto* hand = new QHBoxLayout;
    hand->addWidget(placeButton_);
    hand->addWidget(movedButton_);
    layout->addLayout(hand, 5, 0, 1, 2);
    layout->addWidget(led_, 6, 0, 1, 2);
    layout->setColumnStretch(1, 1);

    // Must run after every widget exists, since it measures sizeHint over all their texts.
    fixSize();
    // Starting from the current count means requests made before the window opened do not show as
    // waiting.
    fingerRequestsSeen_ = module_.fingerRequests();
    // These push the window's choices into the module before the signals are connected; the
    // blockers inside keep them from re-entering anyway.
    chooseFinger(finger);
    setPressPause(kPressPauseMs);
    setAutoPress(true);

    connect(fingers_, &QComboBox::currentIndexChanged, this, [this](int i) { chooseFinger(i); });
    connect(autoPress_, &QCheckBox::toggled, this, [this](bool on) { setAutoPress(on); });
    connect(placeButton_, &QPushButton::clicked, this, [this] {
        // One button toggles: it lifts when the module reports a finger, and otherwise places the
        // current impression.
        if (module_.fingerPresent())
            liftFinger();
        else
            placeFinger();
    });
    connect(movedButton_, &QPushButton::clicked, this, [this] { placeMoved(); });

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_->start(kRefreshMs);
    // An immediate refresh, so the first texts do not wait for the first timer tick.
    refresh();
}

// One size for every text in both languages: each state, a long image count
// and each LED strip function with the longest colour name.
void SensorWindow::fixSize() {
    // Every state applyTexts handles; a new State must be added here or its text may not fit the
    // fixed size.
    const State states[] = {State::Idle, State::WaitingForFinger, State::WaitingForMovedPress,
                            State::FingerOnSensor, State::Asleep};
    QSize size;
    Shown longest;
    // Seven digits stand in for the widest image count.
    longest.images = 9999999;
    for (bool chinese : {true, false})
        for (State state : states)
            for (bool autoPress : {true, false})
                for (int led = 1; led <= 7; ++led) {
                    longest.state = state;
                    longest.autoPress = autoPress;
                    // Colour 5 (magenta) has the longest name in both lists and 255 the widest
                    // cycle count; code 7 gives the multicolour line.
                    if (led < 7)
                        longest.led = {std::uint8_t(led), 5, 5, 255};
                    else
                        longest.led = {7, 36, 0, 0, 0, 0, 0, 255};
                    applyTexts(chinese, longest);
                    // The largest width and height over all 140 combinations of language, state,
                    // automatic pressing and LED text.
                    size = size.expandedTo(sizeHint());
                }
    // A fixed size, so texts that change at each refresh never resize or jump the window.
    setFixedSize(size);
}

int SensorWindow::finger() const {
    return fingers_->currentIndex();
}

void SensorWindow::chooseFinger(int finger) {
    // An index outside the combo, such as -1 from a cleared combo, is clamped to the first or the
    // last finger.
    finger = std::clamp(finger, 0, kFingerChoices - 1);
    if (finger != placedFinger_) {
        placedFinger_ = finger;
        placement_ = 0; // another finger, not yet moved
    }
    if (fingers_->currentIndex() != finger) {
        // Without the blocker, currentIndexChanged would call chooseFinger a second time.
        const QSignalBlocker blocker(fingers_);
        fingers_->setCurrentIndex(finger);
    }
    auto source = module::syntheticFinger(finger, 1, placement_);
    // A finger lying on the sensor is swapped for the new one.
    if (module_.fingerPresent())
        module_.placeFinger(source);
    else
        module_.setFingerSource(source);
    // Until the module takes its first image the picture previews the chosen finger; after that
    // refresh shows the sensor's last image.
    if (imagesShown_ == 0)
        showChosenFinger();
    refresh();
}

// An impression of the chosen finger from a source of its own, so the
// module's sequence of impressions stays as it is.
void SensorWindow::showChosenFinger() {
    const auto [width, height] = module_.sensorSize(); // follows the sensor profile
    const auto impression = module::syntheticFinger(finger())->capture(width, height);
    // A failed capture clears the picture.
    picture_->setImage(impression ? toQImage(*impression) : QImage());
}

void SensorWindow::placeFinger() {
    // The same impression again: a hand that does not move presses the same spot.
    module_.placeFinger(module::syntheticFinger(finger(), 1, placement_));
    refresh();
}

void SensorWindow::placeMoved() {
    // Each click gives the next placement of the same finger; chooseFinger resets it to 0 only
    // when the finger changes.
    ++placement_;
    placeFinger();
}

void SensorWindow::liftFinger() {
    module_.liftFinger();
    refresh();
}

void SensorWindow::setAutoPress(bool on) {
    // Blocked so that setting the box here does not call setAutoPress again through toggled.
    if (autoPress_->isChecked() != on) {
        const QSignalBlocker blocker(autoPress_);
        autoPress_->setChecked(on);
    }
    module_.setAutoPress(on);
    refresh();
}

void SensorWindow::setPressPause(int ms) {
    // Only forwards to the module; the constructor sets kPressPauseMs.
    module_.setAutoPressPause(ms);
}

bool SensorWindow::autoPress() const {
    return autoPress_->isChecked();
}

void SensorWindow::refresh() {
    // The image is fetched and converted only when the count has changed, not at every 100 ms
    // tick.
    const std::uint64_t taken = module_.sensorImageCount();
    if (taken != imagesShown_) {
        if (auto image = module_.lastSensorImage())
            picture_->setImage(toQImage(*image));
        imagesShown_ = taken;
    }
    // Captures that find no finger keep coming while someone waits for one.
    const std::uint64_t requests = module_.fingerRequests();
    // The counter restarts at each new request and stops at kWaitingRefreshes. A request seen at
    // one refresh keeps the waiting state for that refresh and the next four; at the fifth the
    // counter reaches 5 and the state becomes Idle.
    if (requests != fingerRequestsSeen_) {
        fingerRequestsSeen_ = requests;
        refreshesSinceRequest_ = 0;
    } else if (refreshesSinceRequest_ < kWaitingRefreshes) {
        ++refreshesSinceRequest_;
    }
    // Sleep wins over a finger on the sensor, which wins over waiting, so a lying finger shows as
    // FingerOnSensor even while requests keep coming.
    if (module_.asleep())
        state_ = State::Asleep;
    else if (module_.fingerPresent())
        state_ = State::FingerOnSensor;
    else if (refreshesSinceRequest_ < kWaitingRefreshes)
        state_ = module_.movedPressWanted() ? State::WaitingForMovedPress : State::WaitingForFinger;
    else
        state_ = State::Idle;
    // One phase step per refresh, so the LED animation below advances every 100 ms.
    ++ledPhase_;
    updateTexts();
    updateLedColour();
}

void SensorWindow::updateLedColour() {
    const auto& c = module_.led().command;
    QColor colour = palette().color(QPalette::Window);
    if (c.size() >= 4 && c[0] >= 1 && c[0] <= 6) {
        // "On" (3) and "fading on" (5) are always lit; breathing (1) and flashing (2) are lit on
        // odd phases only, and off (4) and fading off (6) stay dark grey. The colour is the start
        // colour for phases 0 and 1 and the end colour for 2 and 3, so a breathing strip shows
        // start at phase 1 and end at phase 3.
        const bool lit = c[0] == 3 || c[0] == 5 || ((c[0] == 1 || c[0] == 2) && ledPhase_ % 2);
        colour =
            c[0] == 4 || !lit ? QColor(40, 40, 40) : ledColour(ledPhase_ % 4 < 2 ? c[1] : c[2]);
    } else if (c.size() >= 8 && c[0] == 7) {
        // Multicolour steps through bytes 2..6, one per refresh, taking bits 4..6 of each as the
        // colour code: 0x40 gives 4, red.
        colour = ledColour(std::uint8_t(c[2 + ledPhase_ % 5] >> 4 & 7));
    }
    QPalette p = led_->palette();
    p.setColor(QPalette::Window, colour);
    // Black text on light colours and white on dark ones keeps the strip's text readable.
    p.setColor(QPalette::WindowText, colour.lightness() > 128 ? Qt::black : Qt::white);
    led_->setPalette(p);
}

QImage SensorWindow::shownImage() const {
    return picture_->image();
}

void SensorWindow::updateTexts() {
    Shown shown;
    shown.state = state_;
    shown.autoPress = autoPress();
    shown.images = imagesShown_;
    shown.led = module_.led().command;
    applyTexts(app::IsChineseInterface(), shown);
    // A finger lying on the sensor must be lifted before a moved press can be placed.
    movedButton_->setEnabled(state_ != State::FingerOnSensor);
    // The request for a moved press stands out from the other states.
    QPalette p = stateLabel_->palette();
    p.setColor(QPalette::WindowText, state_ == State::WaitingForMovedPress
                                         ? QColor(176, 0, 0)
                                         : palette().color(QPalette::WindowText));
    stateLabel_->setPalette(p);
}

void SensorWindow::applyTexts(bool chinese, const Shown& shown) {
    // Every text and accessible name is rewritten at each call, so a language change shows within
    // one refresh.
    setWindowTitle(pick(chinese, "虚拟模块传感器", "Virtual module sensor"));
    setAccessibleName(windowTitle());
    picture_->setAccessibleName(pick(chinese, "传感器图像", "Sensor image"));
    picture_->setAccessibleDescription(
        shown.images
            ? pick(chinese, "传感器最近采集的图像", "Last image the sensor took")
            : pick(chinese, "所选手指 (尚未采集图像)", "The chosen finger (no image taken yet)"));
    fingerLabel_->setText(pick(chinese, "手指(&F):", "&Finger:"));
    fingers_->setAccessibleName(pick(chinese, "手指", "Finger"));
    for (int i = 0; i < fingers_->count(); ++i)
        fingers_->setItemText(i, pick(chinese, "合成手指 %1", "Synthetic finger %1").arg(i + 1));
    autoPress_->setText(
        pick(chinese, "模块等待手指时自动按压(&A)", "Press &automatically when the module waits"));
    autoPress_->setToolTip(pick(chinese, "模块要求手指时自动按下，每采集一幅图像后抬起。",
                                "The finger is pressed whenever the module asks for one and "
                                "lifted after each image."));
    const bool fingerOn = shown.state == State::FingerOnSensor;
    placeButton_->setText(fingerOn ? pick(chinese, "抬起手指(&L)", "&Lift finger")
                                   : pick(chinese, "放上手指(&P)", "&Place finger"));
    movedButton_->setText(pick(chinese, "移动后放上(&M)", "Place &moved"));
    movedButton_->setToolTip(pick(chinese, "把同一根手指放在传感器上的另一个位置。",
                                  "Places the same finger at another spot of the sensor."));

    QString state;
    switch (shown.state) {
    case State::Idle:
        state = pick(chinese, "空闲: 模块没有在等待手指",
                     "Idle: the module is not waiting for a finger");
        break;
    case State::WaitingForFinger:
        state = shown.autoPress ? pick(chinese, "模块在等待手指: 将自动按压",
                                       "Waiting for a finger: it will be pressed")
                                : pick(chinese, "模块在等待手指: 请放上手指",
                                       "Waiting for a finger: place one");
        break;
    case State::WaitingForMovedPress:
        state = shown.autoPress ? pick(chinese, "模块在等待移动后的手指: 将自动按压",
                                       "Waiting for a moved finger: it will be pressed")
                                : pick(chinese, "模块在等待移动后的手指: 请点“移动后放上”",
                                       "Waiting for a moved finger: click Place moved");
        break;
    case State::FingerOnSensor:
        state = pick(chinese, "手指在传感器上", "Finger on the sensor");
        break;
    case State::Asleep:
        state = pick(chinese, "模块休眠中", "The module is asleep");
        break;
    }
    stateLabel_->setText(state);
    stateLabel_->setAccessibleName(pick(chinese, "传感器状态", "Sensor state"));
    stateLabel_->setAccessibleDescription(state);
    detailLabel_->setText(pick(chinese, "已采集图像: %1", "Images taken: %1").arg(shown.images));
    detailLabel_->setAccessibleName(pick(chinese, "图像计数", "Image count"));
    const QString led = ledDescription(chinese, shown.led);
    led_->setText(led);
    led_->setAccessibleName(pick(chinese, "灯带", "LED strip"));
    led_->setAccessibleDescription(led);
}

void SensorWindow::offerIn(QMenu* menu) {
    auto* item = new QAction(menu);
    // Placed before the menu's first action; on an empty menu value(0) is null and insertAction
    // appends.
    menu->insertAction(menu->actions().value(0), item);
    connect(item, &QAction::triggered, this, [this] {
        // A window that was closed reappears beside the main window wherever that window is now.
        if (followed_)
            placeBeside(*followed_);
        show();
        raise();
        activateWindow();
    });
    // The text is set each time the menu opens, so it follows the current interface language.
    connect(menu, &QMenu::aboutToShow, item, [item] {
        item->setText(pick(app::IsChineseInterface(), "虚拟模块传感器窗口(&S)",
                           "Virtual module &sensor window"));
    });
}

void SensorWindow::placeBeside(const QWidget& main) {
    placeBesideOf(*this, main);
}

void SensorWindow::placeBesideOf(QWidget& window, const QWidget& main) {
    const QRect frame = main.frameGeometry();
    // Before the window is first shown its frame size may equal its client size, so the larger of
    // the two is used.
    const QSize outer = window.frameGeometry().size().expandedTo(window.size());
    constexpr int kGap = 8;
    // First choice: 8 pixels right of the main window's frame, top edges level.
    QPoint at(frame.right() + 1 + kGap, frame.top());
    if (const QScreen* screen = main.screen()) {
        // Right of the main window, else left of it, else at the screen's
        // edge on the side with more room, over as little of the main window
        // as can be; never beyond the screen's available area.
        const QRect available = screen->availableGeometry();
        const int rightmost = available.x() + available.width() - outer.width();
        // Example: available width 1920 from x 0, window 300 wide, so rightmost is 1620; a main
        // frame from 400 to 1700 gives 1709, too far right, and the left spot 400 - 8 - 300 = 92
        // fits, so the window goes to x 92.
        if (at.x() > rightmost) {
            const int left = frame.left() - kGap - outer.width();
            const int roomLeft = frame.left() - available.left();
            const int roomRight = available.x() + available.width() - (frame.right() + 1);
            if (left >= available.left())
                at.setX(left);
            else
                at.setX(roomLeft > roomRight ? available.left()
                                             : std::max(available.left(), rightmost));
        }
        // Keeps the bottom inside the available area; the max makes a window taller than the area
        // start at its top.
        at.setY(std::clamp(
            at.y(), available.top(),
            std::max(available.top(), available.y() + available.height() - outer.height())));
    }
    window.move(at);
}

void SensorWindow::followBeside(QWidget& main) {
    // Only one window is followed: the old filter is removed before the new one is installed.
    if (followed_)
        followed_->removeEventFilter(this);
    followed_ = &main;
    main.installEventFilter(this);
    placeBeside(main);
}

bool SensorWindow::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the main window still receives its move and resize events.
    if (watched == followed_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeBeside(*followed_);
    return QWidget::eventFilter(watched, event);
}

SensorWindow* ShowSensorWindowBeside(QWidget& main, QMenu* menu) {
    const VirtualModules modules = CurrentVirtualModules();
    // The USB module is preferred; with no virtual module no window is made.
    module::Module* module = modules.usb ? modules.usb : modules.com;
    if (!module)
        return nullptr;
    // No parent: a window that shares an ancestor with a modal dialog is
    // blocked by it, and a person changes the finger while a box asks to.
    auto* window = new SensorWindow(*module, 0, nullptr);
    // The parentless window dies with the main window; with window as context, the connection is
    // dropped if the window goes first.
    QObject::connect(&main, &QObject::destroyed, window, [window] { delete window; });
    window->followBeside(main);
    if (menu)
        window->offerIn(menu);
    window->show();
    return window;
}

} // namespace dactyl::device
