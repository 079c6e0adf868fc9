#include "app/main_window.h"
#include "gallery/gallery_runs.h"

#include "app/builtin_art.h"
#include "app/captions.h"
#include "app/log.h"
#include "app/main_window_template.h"
#include "app/ui_language.h"
#include "app/window_context.h"
#include "device/device_access.h"
#include "device/device_list.h"
#include "files/file_operations.h"
#include "inspector/inspector.h"
#include "ops/capture.h"
#include "ops/enroll.h"
#include "ops/match_search.h"
#include "ops/option_flags.h"
#include "ops/template_list.h"
#include "platform/paths.h"
#include "tavr/tavr_api.h"
#include "tools/tools.h"
#include "ui/data_exchange.h"
#include "ui/hex_edit.h"
#include "ui/picture_box.h"
#include "ui/prompts.h"
#include "ui/text_fit.h"
#include "ui/ui_bridge.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QScreen>
#include <QTableWidget>
#include <QWindow>

namespace dactyl::app {

namespace {

// Texts keep the classic "\r\n"; Qt shows "\n".
QString display(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

QString fromUtf8(const std::string& s) {
    return QString::fromStdString(s);
}

void setTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    if (!w)
        return;
    QPalette palette = w->palette();
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    w->setPalette(palette);
}

// Tooltips of the window come up after half a second.
class TooltipDelayStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Information font: bold Times New Roman, 20 pixels high.
QFont InformationFont() {
    QFont information(QStringLiteral("Times   New   Roman"));
    information.setFamilies(
        {QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
    information.setStyleHint(QFont::Serif, QFont::PreferQuality);
    information.setPixelSize(20);
    information.setWeight(QFont::Bold);
    return information;
}

// Below these sizes a message is read from the pane's tooltip or by scrolling.
constexpr int kSmallestInformationPixels = 11;
constexpr qreal kSmallestInfoPointSize = 7;

} // namespace

int UiLanguageForLocale(const QLocale& locale) {
    return locale.language() == QLocale::Chinese ? kChineseLanguage : kEnglishLanguage;
}

int SystemUiLanguage() {
    return UiLanguageForLocale(QLocale::system());
}

CDactylDlg::CDactylDlg(const WindowOptions& options, QWidget* parent)
    : ui::TemplateDialog(MainWindowTemplate(), parent), options_(options),
      link_(std::make_shared<WindowLink>()) {
    link_->window = this;
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    onClicked(2, [this] { OnCancel(); });
    onSelChange(1056, [this] { OnLanguageChange(); });
    onClicked(1100, [this] { CollapseBottom(); });
    onClicked(1102, [this] { CollapseRight(); });
    onClicked(2011, [this] { ExpandRight(); });
    // The parts, each handed what it uses of the window.
    devices_ = &device::AttachDeviceAccess(*this);
    device::DeviceListHooks& hooks = devices_->hooks();
    ops::AttachCapture(*this, *this);
    templates_ = &ops::AttachTemplateList(*this, *this, hooks);
    ops::AttachEnrollment(*this, *this, *templates_, hooks);
    ops::AttachMatchSearch(*this, *this, *templates_);
    gallery::AttachGalleryRuns(
        {*this, *this, *templates_, logoPath, [this] { PostShowImage(); },
         [this] { bGalleryParametersConfirmed = true; },
         [this](int step, int total) { emit operationProgress(step, total); },
         [this](int step, int total) { emit transferProgress(step, total); }});
    AttachExclusiveSearchChecks();
    AttachProgressBar();
    const auto showImageFile = [this](const QString& path) { ShowImageFile(path); };
    files::AttachFileOperations({*this, *this, *templates_, showImageFile});
    tools::AttachTools({*this, *this, showImageFile});
    qApp->installEventFilter(this);
    OnInitDialog();
}

// The false-accept and false-reject checks (1080, 1083) exclude each other.
void CDactylDlg::AttachExclusiveSearchChecks() {
    for (const auto& [clicked, other] : {std::pair{1080, 1083}, std::pair{1083, 1080}}) {
        onClicked(clicked, [this, clicked = clicked, other = other] {
            if (!TakeValues())
                return;
            int& mine = clicked == 1080 ? fields.falseAccept : fields.falseReject;
            int& theirs = other == 1080 ? fields.falseAccept : fields.falseReject;
            if (mine) {
                theirs = 0;
                PushValues();
            }
        });
    }
}

// Under the information text; visible only while a run of known size is busy.
// A run's own steps take the bar over from the data streams inside it.
void CDactylDlg::AttachProgressBar() {
    progressBar_ = new QProgressBar(this);
    progressBar_->setGeometry(units().rect(190, 52, 226, 2));
    progressBar_->setTextVisible(false);
    progressBar_->setAccessibleName(QStringLiteral("Progress"));
    progressBar_->hide();
    const auto show = [this](int step, int total) {
        if (total <= 0 || step >= total) {
            progressBar_->hide();
            return;
        }
        progressBar_->setRange(0, total);
        progressBar_->setValue(step);
        progressBar_->show();
    };
    connect(this, &CDactylDlg::operationProgress, this, [this, show](int step, int total) {
        runProgress_ = total > 0 && step < total;
        show(step, total);
    });
    connect(this, &CDactylDlg::transferProgress, this, [this, show](int step, int total) {
        if (!runProgress_)
            show(step, total);
    });
}

CDactylDlg::~CDactylDlg() {
    // Workers still running drop their calls from here on.
    link_->window = nullptr;
    qApp->removeEventFilter(this);
    CloseOpenDevices();
}

void CDactylDlg::OnInitDialog() {
    // 1. About item in the window's menu, icon.
    contextMenu_ = new QMenu(this);
    contextMenu_->addSeparator();
    contextMenu_->addAction(QStringLiteral("关于 Dactyl(&A)..."), this, [this] { ShowAbout(); });
    AddWindowMenuItems(*this);
    // The packet inspector, from the window's menu and the command panel's (send button 1).
    inspector::OfferInspector(*this, contextMenu_, control(1122));
    setWindowIcon(ApplicationIcon());

    // 2. Settings and the sensor types.
    typeConfig = LoadTypeConfig(platform::programFolder());
    FillSensorTypes();
    if (typeConfig.fileFound)
        PushCommandPanel(typeConfig.panel);

    // 3. No device, no operation, plain mode.
    bExtendedMode = false;
    bForcedEnable = false;
    bToolTips = false;
    bImageShown = false;
    nTempBmpPath = 1;
    ResetOperationState();

    // 4. Address and password edits are hex-only by kind; the list and tooltips.
    fields.password = options_.defaultPassword;
    if (auto* list = controlAs<QTableWidget>(1038)) {
        list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
        list->setColumnWidth(0, 130);
        setTextColour(list, QPalette::Text, QColor(50, 50, 50));
    }
    InstallTooltips();

    // 5.
    EnableControls(false, false, true);

    // 6. The language of the system unless one was asked for.
    UiLanguage = options_.language != 0 ? options_.language : SystemUiLanguage();
    LoadQtTranslations(UiLanguage);
    fields.language = UiLanguage == kChineseLanguage ? 0 : 1;
    PushValues();

    // 7.
    LoadInfoSettings(nullptr, false);
    ShowLogo();
    ApplyLanguage(UiLanguage);

    // 8.
    tempPaths = SetTempPaths(nTempBmpPath, platform::programFolder());

    // 9.
    bLastResultOk = true;
    ApplyColoursAndFonts();

    // 10.
    ApplySelectedSensorType();
    LoadSearchRecordCounters();

    // 11.
    if (typeConfig.options.bControlBLN)
        setControlVisible(1098, true);
    CollapseBottom();
    CollapseRight();

    // 12.
    LoadStatusIcons();

    // 13.
    ShowSecureControls();
}

void CDactylDlg::FillSensorTypes() {
    auto* combo = controlAs<QComboBox>(1076);
    combo->clear();
    for (int i = 0; i < typeConfig.profileCount; ++i)
        combo->addItem(fromUtf8(typeConfig.profiles[i].TypeName));
    combo->setCurrentIndex(-1);
}

void CDactylDlg::ShowSecureControls() {
    const bool on = typeConfig.options.bSecureSet != 0;
    for (int id : {1154, 1070, 1155})
        setControlVisible(id, on);
}

bool CDactylDlg::TakeValues() {
    ui::DataExchange dx(*this, ui::DataExchange::Take);
    ExchangeFields(dx);
    return dx.ok();
}

void CDactylDlg::PushValues() {
    ui::DataExchange dx(*this, ui::DataExchange::Push);
    ExchangeFields(dx);
}

bool CDactylDlg::SelectedDevice(device::DeviceEntry& entry) {
    return device::GetSelectedDevice(*this, entry);
}

ops::WorkerSettings CDactylDlg::TakeWorkerSettings() {
    ops::WorkerSettings settings;
    settings.chinese = IsChineseInterface();
    settings.showImage = fields.showImage != 0;
    settings.keepOverwrite = fields.keepOverwrite != 0;
    settings.falseAccept = fields.falseAccept != 0;
    settings.falseReject = fields.falseReject != 0;
    settings.options = typeConfig.options;
    settings.tempPaths = tempPaths;
    settings.programFolder = platform::programFolder();
    return settings;
}

std::shared_ptr<ops::WorkerContext> CDactylDlg::NewWorkerContext(ops::CancelTokenPtr token,
                                                                 ops::WorkerSettings settings) {
    return MakeWindowContext(link_, std::move(token), std::move(settings));
}

// The bound controls in their exchange order; one list serves both directions.
void CDactylDlg::ExchangeFields(ui::DataExchange& dx) {
    dx.text(1044, fields.address);
    dx.text(1043, fields.password);
    dx.comboIndex(1040, fields.deviceType);
    dx.comboIndex(1036, fields.openDevice);
    dx.comboIndex(1056, fields.language);
    dx.check(1037, fields.showImage);
    dx.check(1059, fields.keepOverwrite);
    dx.comboIndex(1067, fields.baud);
    dx.comboIndex(1068, fields.packetSize);
    dx.comboIndex(1069, fields.scoreLevel);
    dx.comboIndex(1042, fields.deviceId);
    dx.comboIndex(1076, fields.sensorType);
    dx.check(1080, fields.falseAccept);
    dx.check(1083, fields.falseReject);
    dx.check(1101, fields.openSpecifiedType);
    dx.unsignedNumber(1132, fields.sendInterval);
    dx.comboIndex(1070, fields.securityLevel);
}

void CDactylDlg::EnableControls(bool operations, bool cancel, bool connection) {
    ui::runOnInterfaceThread([&] {
        for (int id : controlIds())
            if (id >= 2002 && id <= 2028)
                setControlEnabled(id, operations);
        for (int id : {1057, 1058, 1038, 1037, 1059, 1084, 1085})
            setControlEnabled(id, operations);
        for (int id : {1086, 2029})
            setControlEnabled(id, operations && bGalleryParametersConfirmed);
        for (int id : {1095, 1098, 1152})
            setControlEnabled(id, operations);
        setControlEnabled(2001, cancel);
        if (operations && progressBar_) {
            progressBar_->hide(); // the run is over
            runProgress_ = false;
        }
        for (int id : {1, 1036, 1040, 1056, 1043, 1042, 1044})
            setControlEnabled(id, connection);
        setControlEnabled(1070, operations);
        setControlEnabled(1069, operations);
        setControlEnabled(1067, operations && fields.deviceType == 1);
        setControlEnabled(1068, operations && fields.deviceType == 1);
        const bool searchRecords = typeConfig.options.bSaveSCharMB != 0;
        for (int id : {1080, 1083}) {
            setControlVisible(id, searchRecords);
            setControlEnabled(id, operations);
        }
        setControlVisible(1081, typeConfig.options.bSearchCntEx != 0);
        for (int id = 1122; id <= 1130; ++id)
            setControlEnabled(id, operations);
        for (int id = 1104; id <= 1112; ++id)
            setControlEnabled(id, operations);
        setControlEnabled(1131, operations);
        setControlEnabled(1132, operations);
    });
}

void CDactylDlg::ShowLogo() {
    ui::runOnInterfaceThread([&] {
        QImage logo;
        if (!logoPath.isEmpty() && QFileInfo(logoPath).isFile())
            logo.load(logoPath);
        if (logo.isNull())
            logo = BuiltInLogo();
        auto* picture = controlAs<ui::PictureBox>(1000);
        picture->setImage(logo);
        picture->setAccessibleDescription(QStringLiteral("Logo"));
        bImageShown = false;
    });
}

void CDactylDlg::ShowImageFile(const QString& path) {
    ui::runOnInterfaceThread([&] {
        const QString file = path.isEmpty() ? fromUtf8(tempPaths.bmp) : path;
        QImage image;
        if (!file.isEmpty() && QFileInfo(file).isFile() && image.load(file)) {
            auto* picture = controlAs<ui::PictureBox>(1000);
            picture->setImage(image);
            picture->setAccessibleDescription(QFileInfo(file).fileName());
        }
        bImageShown = true;
    });
}

void CDactylDlg::ApplyLanguage(int language) {
    PSSetLanguage(language); // the device library's texts follow the window's
    std::optional<SelectedDeviceTexts> entry;
    if (auto* devices = controlAs<QComboBox>(1036); devices && devices->currentIndex() >= 0)
        entry = LookUpSelectedDevice();

    const bool chinese = language == kChineseLanguage;
    for (const Caption& c : CaptionTable()) {
        const QString text = QString::fromUtf8(chinese ? c.chinese : c.english);
        if (c.id == kWindowTitleId)
            setWindowTitle(text);
        else if (c.id == 1010 && infoShown_)
            continue; // the last message stays until the next one
        else
            setCaption(c.id, display(text));
    }

    if (ops::Flags().autoMode.load())
        ShowAutoModeCaptions();

    const LanguageTexts& texts = TextsFor(language);
    if (!entry) {
        setCaption(1008, display(QString::fromUtf8(texts.welcomeNoDevice)));
        setCaption(1009, QString::fromUtf8(texts.statusNoDevice));
    } else {
        setCaption(1008, display(chinese ? entry->infoChinese : entry->infoEnglish));
        setCaption(1009, QString::fromUtf8(texts.statusDeviceFormat).arg(entry->name));
    }

    if (chinese) {
        setControlVisible(1098, typeConfig.options.bControlBLN != 0);
        setControlVisible(1080, typeConfig.options.bSaveSCharMB != 0);
        setControlVisible(1083, typeConfig.options.bSaveSCharMB != 0);
    } else {
        for (int id : {1098, 1080, 1083})
            setControlVisible(id, false);
    }

    LoadInfoSettings(entry ? &*entry : nullptr, false);
}

void CDactylDlg::LoadInfoSettings(const SelectedDeviceTexts* entry, bool writeDefaults) {
    logoPath = fromUtf8(platform::joinPath(platform::programFolder(), "Logo.bmp"));
    const InfoSettings info =
        app::LoadInfoSettings(platform::programFolder(), UiLanguage, writeDefaults);
    if (!info.fileFound)
        return;
    setWindowTitle(fromUtf8(info.title));
    if (!entry) {
        const LanguageTexts& texts = TextsFor(UiLanguage);
        setCaption(
            1008, display(QString::fromUtf8(texts.welcomeFormat).arg(fromUtf8(info.hardwareInfo))));
    }
    fields.sensorType = info.sensorType;
    nTempBmpPath = info.tempBmpPath;
    PushValues();
}

void CDactylDlg::OnLanguageChange() {
    TakeValues();
    UiLanguage = fields.language == 0 ? kChineseLanguage : 0;
    LoadQtTranslations(UiLanguage);
    ApplyLanguage(UiLanguage);
    ShowLogo();
}

void CDactylDlg::ResizeClient(int width, int height) {
    setFixedSize(width, height);
    KeepOnScreen();
}

void CDactylDlg::KeepOnScreen() {
    const QScreen* shown = screen();
    if (!shown || !isVisible())
        return;
    const QRect available = shown->availableGeometry();
    // The frame as it is about to be: its margins around the new size.
    const QRect frame = frameGeometry(), client = geometry();
    const QSize outer =
        size() + QSize(frame.width() - client.width(), frame.height() - client.height());
    QPoint at = frame.topLeft();
    at.setX(std::max(available.left(),
                     std::min(at.x(), available.x() + available.width() - outer.width())));
    at.setY(std::max(available.top(),
                     std::min(at.y(), available.y() + available.height() - outer.height())));
    if (at != frame.topLeft())
        move(at);
}

void CDactylDlg::CollapseBottom() {
    ResizeClient(width(), controlGeometry(1099).top());
    collapsedBottom_ = true;
}

void CDactylDlg::ExpandBottom() {
    const QRect hide = controlGeometry(1100);
    ResizeClient(width(), hide.y() + hide.height() + hide.height() / 2);
    collapsedBottom_ = false;
}

void CDactylDlg::CollapseRight() {
    const QRect line = controlGeometry(1103);
    ResizeClient(line.x() + line.width(), height());
    collapsedRight_ = true;
}

void CDactylDlg::ExpandRight() {
    const QRect hide = controlGeometry(1102);
    ResizeClient(hide.x() + hide.width() + hide.height() / 2, height());
    collapsedRight_ = false;
}

void CDactylDlg::ApplyColoursAndFonts() {
    for (int id : {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1063})
        setTextColour(control(id), QPalette::WindowText, QColor(50, 20, 50));
    setTextColour(control(1008), QPalette::Text, QColor(100, 120, 100));
    setTextColour(control(1009), QPalette::WindowText, QColor(207, 138, 6));
    setTextColour(control(1039), QPalette::Text, QColor(50, 40, 20));
    setTextColour(control(1077), QPalette::WindowText, QColor(128, 128, 128));
    for (int id : controlIds()) {
        if (id == 1008 || id == 1039)
            continue;
        QWidget* w = control(id);
        if ((qobject_cast<QLineEdit*>(w) && !qobject_cast<ui::CJ_EditEx*>(w)) ||
            qobject_cast<QPlainTextEdit*>(w))
            setTextColour(w, QPalette::Text, QColor(250, 50, 50));
    }

    control(1010)->setFont(InformationFont());
    UpdateInfoPaneColour();
    // Whole texts in both languages: the hardware information shrinks its
    // font and scrolls, the information pane shrinks its font.
    ui::KeepTextFitted(controlAs<QPlainTextEdit>(1008), kSmallestInfoPointSize);

    // Command font for the nine command edits.
    QFont command(QStringLiteral("宋体"));
    command.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    command.setPixelSize(12);
    command.setWeight(QFont::Thin);
    for (int id = 1104; id <= 1112; ++id)
        control(id)->setFont(command);
    FitSecurityLevelCombo();
}

// The security-level combo shows its longest item ("3-AES128_ECB", alike in
// both languages) whole: it takes the room it needs from the buttons beside
// it (1155 and, at the same place, 1156), which keep their right edge.
void CDactylDlg::FitSecurityLevelCombo() {
    auto* combo = controlAs<QComboBox>(1070);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QRect box = combo->geometry();
    if (combo->sizeHint().width() <= box.width())
        return;
    box.setWidth(combo->sizeHint().width());
    combo->setGeometry(box);
    for (int id : {1155, 1156}) {
        QRect button = controlGeometry(id);
        button.setLeft(box.right() + 1 + units().x(4));
        control(id)->setGeometry(button);
    }
}

void CDactylDlg::UpdateInfoPaneColour() {
    setTextColour(control(1010), QPalette::WindowText,
                  bLastResultOk ? QColor(10, 36, 221) : QColor(221, 36, 10));
}

void CDactylDlg::InstallTooltips() {
    auto* delay = new TooltipDelayStyle;
    delay->setParent(this);
    for (const Tooltip& tip : TooltipTable())
        if (QWidget* w = control(tip.id)) {
            w->setToolTip(display(QString::fromUtf8(tip.text)));
            w->setStyle(delay);
        }
}

QString CDactylDlg::infoText() const {
    return ui::callOnInterfaceThread([this] { return caption(1010); });
}

void CDactylDlg::ShowInfo(const QString& text, bool success) {
    ui::runOnInterfaceThread([&] {
        bLastResultOk = success;
        infoShown_ = true;
        setCaption(1010, display(text));
        ui::FitLabelText(controlAs<QLabel>(1010), InformationFont(), kSmallestInformationPixels);
        control(1010)->setAccessibleName(QStringLiteral("Info"));
        control(1010)->setAccessibleDescription(display(text));
        UpdateInfoPaneColour();
    });
    LogMessage(text.toStdString());
}

void CDactylDlg::ShowInfoLang(const QString& chinese, const QString& english, bool success) {
    ShowInfo(PickLanguage(chinese, english), success);
}

void CDactylDlg::MessageBoxLang(const QString& chinese, const QString& english,
                                ui::MessageIcon icon) {
    ui::prompts().message(display(PickLanguage(chinese, english)), ui::MessageButtons::Ok, {},
                          icon);
}

void CDactylDlg::ShowAbout() {
    ui::TemplateDialog about(AboutBoxTemplate(), this);
    about.setWindowIcon(windowIcon());
    about.setFixedSize(about.size());
    const auto icons = about.findChildren<QLabel*>();
    for (QLabel* label : icons)
        if (label->text().isEmpty())
            label->setPixmap(windowIcon().pixmap(32, 32));
    about.onClicked(1, [&about] { about.accept(); });
    ui::prompts().runDialog(about);
}

void CDactylDlg::addKeyHandler(std::function<bool(QKeyEvent*)> handler) {
    keyHandlers_.push_back(std::move(handler));
}

bool CDactylDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ToolTip)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    if (type == QEvent::KeyPress) {
        const bool passedOn = event == keyExamined_ && widget == keyParent_;
        keyExamined_ = event;
        keyParent_ = widget->parentWidget();
        if (passedOn)
            return false; // a control left it to its parent: examined already
        return PreTranslateMessage(event);
    }
    // Tooltips of the table only while switched on; the hex edits show their
    // overflowing text regardless.
    // The information pane shows a message too long for it in full, too.
    return !bToolTips && !qobject_cast<ui::CJ_EditEx*>(widget) && widget != control(1010);
}

void CDactylDlg::OnCancel() {
    if (ended_)
        return;
    ended_ = true;
    SaveSearchRecordCounters();
    SaveCommandPanel(platform::programFolder(), TakeCommandPanel());
    QDialog::reject();
}

void CDactylDlg::reject() {
    OnCancel();
}

void CDactylDlg::accept() {
    // Button 1 opens a device; it never ends the dialog.
}

CommandPanel CDactylDlg::TakeCommandPanel() const {
    CommandPanel panel;
    for (int n = 1; n <= kCommandPanelRows; ++n) {
        CommandRow& row = panel.rows[n - 1];
        row.command = caption(1103 + n).toStdString();
        row.checked = controlAs<QCheckBox>(1112 + n)->isChecked() ? 1 : 0;
        row.tip = caption(1142 + n).toStdString();
    }
    panel.time = caption(1132).toStdString();
    panel.bRECV = controlAs<QCheckBox>(1142)->isChecked() ? 1 : 0;
    return panel;
}

void CDactylDlg::PushCommandPanel(const CommandPanel& panel) {
    for (int n = 1; n <= kCommandPanelRows; ++n) {
        const CommandRow& row = panel.rows[n - 1];
        setCaption(1103 + n, fromUtf8(row.command));
        controlAs<QCheckBox>(1112 + n)->setChecked(row.checked != 0);
        setCaption(1142 + n, fromUtf8(row.tip));
    }
    setCaption(1132, fromUtf8(panel.time));
    fields.sendInterval = panel.sendIntervalMs;
    controlAs<QCheckBox>(1142)->setChecked(panel.bRECV != 0);
}

void CDactylDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return ui::TemplateDialog::mousePressEvent(event);
    // Dragging by the body moves the window, as dragging the title bar would.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CDactylDlg::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - dragOffset_);
    else
        ui::TemplateDialog::mouseMoveEvent(event);
}

void CDactylDlg::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    ui::TemplateDialog::mouseReleaseEvent(event);
}

void CDactylDlg::contextMenuEvent(QContextMenuEvent* event) {
    contextMenu_->popup(event->globalPos());
}

} // namespace dactyl::app
