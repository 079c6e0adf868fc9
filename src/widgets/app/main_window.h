#pragma once
// CDactylDlg, the tool's one main window, and CDactylApp, which runs it.
//
// Handlers of the other subsystems are members added in their own files under
// src/widgets/<subsystem>/; they reach controls with control(id) /
// controlAs<T>(id), attach themselves with onClicked(id, ...) /
// onSelChange(id, ...), and use the fields and helpers below.
#include "app/settings.h"
#include "app/ui_language.h" // UiLanguage belongs to the window
#include "ops/worker_context.h"
#include "ui/template_dialog.h"

#include <QEvent>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace dactyl::ui {
class DataExchange;
}
namespace dactyl::device {
class DeviceAccess;
}
namespace dactyl::ops {
class TemplateList;
}
class QKeyEvent;
class QProgressBar;
class QLocale;
class QMenu;

namespace dactyl::app {

struct WindowLink;

// Values bound to controls; taken from and pushed to the controls in this order.
struct BoundFields {
    QString address = QStringLiteral("FFFFFFFF"); // edit 1044, 8 hex digits
    QString password;                             // edit 1043, 8 hex digits
    int deviceType = 0;                           // combo 1040: 0 USB, 1 COM, 2 UDisk, 3 IS917
    int openDevice = -1;                          // combo 1036
    int language = 1;                             // combo 1056: 0 Chinese, 1 English
    int showImage = 1;                            // check 1037
    int keepOverwrite = 0;                        // check 1059
    int baud = -1;                                // combo 1067
    int packetSize = -1;                          // combo 1068
    int scoreLevel = -1;                          // combo 1069
    int deviceId = 0;                             // combo 1042
    int sensorType = 0;                           // combo 1076
    int falseAccept = 0;                          // check 1080
    int falseReject = 0;                          // check 1083
    int openSpecifiedType = 0;                    // check 1101
    unsigned sendInterval = 1000;                 // edit 1132, milliseconds
    int securityLevel = -1;                       // combo 1070
};

// What a language switch needs from the device selected in combo 1036.
struct SelectedDeviceTexts {
    QString name;
    QString infoChinese;
    QString infoEnglish;
};

struct WindowOptions {
    // 0: take the language from the system locale; else a UiLanguage value.
    int language = 0;
    // Handshake password shown in edit 1043 at start (8 hex digits).
    QString defaultPassword = QStringLiteral("00000000");
    // Run by CDactylApp once the window is up (the sensor window beside it).
    std::function<void(CDactylDlg&)> whenShown;
};

class CDactylDlg : public ui::TemplateDialog, public ops::OperationHost {
    Q_OBJECT
public:
    explicit CDactylDlg(const WindowOptions& options = {}, QWidget* parent = nullptr);
    ~CDactylDlg() override;

    // --- the window's parts, built by its constructor ------------------------
    device::DeviceAccess& devices() { return *devices_; }
    ops::TemplateList& templates() { return *templates_; }

    // --- exchange with the bound controls ----------------------------------
    // False when a value was rejected (the toolkit's message was shown).
    bool TakeValues() override;
    void PushValues();

    // --- what operations see (ops/worker_context.h) -------------------------
    bool SelectedDevice(device::DeviceEntry& entry) override;
    ops::WorkerSettings TakeWorkerSettings() override;
    std::shared_ptr<ops::WorkerContext> NewWorkerContext(ops::CancelTokenPtr token,
                                                         ops::WorkerSettings settings) override;

    // --- operations other subsystems call ----------------------------------
    // Any thread: runs on the interface thread and waits.
    void EnableControls(bool operations, bool cancel, bool connection) override;
    void ShowLogo();
    void ShowImageFile(const QString& path = {});
    // For workers: asks the interface thread to show the temporary image
    // file, without waiting (the window's message 0x0414).
    void PostShowImage();
    static constexpr QEvent::Type kShowImageMessage = QEvent::Type(QEvent::User + 0x0414);
    void ApplyLanguage(int language);
    void LoadInfoSettings(const SelectedDeviceTexts* entry, bool writeDefaults);
    void CollapseBottom();
    void ExpandBottom();
    void CollapseRight();
    void ExpandRight();

    // Messages (any thread). The pane shows the latest text, blue for success,
    // red for failure; with logging on the text also goes to the day's log.
    void ShowInfo(const QString& text, bool success) override;
    void ShowInfoLang(const QString& chinese, const QString& english, bool success) override;
    void MessageBoxLang(const QString& chinese, const QString& english,
                        ui::MessageIcon icon = ui::MessageIcon::Standard) override;

    // Combo 1056's handler: takes the control values, applies their language
    // and shows the logo ("Close all devices" runs it too).
    void OnLanguageChange();

    // The about box (context menu item "关于 Dactyl(&A)...").
    void ShowAbout();

    // Every key press of the window and the posted message 0x0414 before
    // normal dispatch (interface thread); true: consumed. Enter and Escape
    // are swallowed, Space while an operation runs, and the hidden keys
    // switch options, show hidden controls and diagnostics.
    bool PreTranslateMessage(QEvent* message);
    // Keys the table leaves to normal processing go to these handlers in the
    // order added; one that returns true consumes the key.
    void addKeyHandler(std::function<bool(QKeyEvent*)> handler);

    // What the hidden keys show and reveal.
    QString SensorConfigurationText(); // Ctrl+Alt+1
    void ShowExtendedControls();       // after Ctrl+6
    void ShowGalleryControls();        // after Ctrl+Alt+P
    void ShowAutoModeCaptions();       // 2006 and 2009 after Ctrl+Alt+5

    // --- state --------------------------------------------------------------
    BoundFields fields;
    int nComPort = 0;           // zero-based index from the COM-port dialog
    bool bExtendedMode = false; // Ctrl+6
    bool bGalleryMode = false;  // Ctrl+Alt+P
    bool bForcedEnable = false; // Ctrl+1
    bool bToolTips = false;     // Ctrl+2: tooltips shown only while true
    std::atomic<bool> bLastResultOk{true};
    bool bImageShown = false; // the picture shows the temporary image, not the logo
    bool bGalleryParametersConfirmed = false;

    TypeConfig typeConfig; // options, sensor profiles, command panel
    int nTempBmpPath = 1;  // where the temporary files go
    TempPaths tempPaths;
    QString logoPath; // Logo.bmp in the program folder

    QString infoText() const; // text of the information pane
    bool isCollapsedBottom() const { return collapsedBottom_; }
    bool isCollapsedRight() const { return collapsedRight_; }
    QMenu* contextMenu() const { return contextMenu_; }
    // The thin bar in the information group, shown while a run reports progress.
    QProgressBar* progressBar() const { return progressBar_; }

    // The ending: savers, then the window closes (button 2 and the close box).
    void OnCancel();

signals:
    // A worker reported step `step` of `total` (ops::WorkerContext::Progress).
    void operationProgress(int step, int total);
    // A data stream on a serial line moved on (ops::WorkerContext::TransferProgress).
    void transferProgress(int step, int total);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* e) override;
    void reject() override;
    void accept() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnInitDialog();
    void ApplyColoursAndFonts();
    void FitSecurityLevelCombo();
    void InstallTooltips();
    void UpdateInfoPaneColour();
    void FillSensorTypes();
    void ShowSecureControls();
    void ExchangeFields(ui::DataExchange& dx);
    void ResizeClient(int width, int height);
    // Moves the window back inside the screen's available area after it grew.
    void KeepOnScreen();
    void AttachProgressBar();
    void AttachExclusiveSearchChecks();

    // Steps that other subsystems fill in (empty until then).
    void ResetOperationState();      // worker flags: no operation running
    void ApplySelectedSensorType();  // sensor profile to the device library
    void LoadSearchRecordCounters(); // gallery search record counters
    void SaveSearchRecordCounters(); // at the end
    void LoadStatusIcons();          // command panel row icons
    void CloseOpenDevices();         // when the window goes away
    std::optional<SelectedDeviceTexts> LookUpSelectedDevice(); // combo 1036's entry

    CommandPanel TakeCommandPanel() const;
    void PushCommandPanel(const CommandPanel& panel);

    WindowOptions options_;
    device::DeviceAccess* devices_ = nullptr; // children of the window
    ops::TemplateList* templates_ = nullptr;
    std::shared_ptr<WindowLink> link_; // what worker contexts reach the window through
    std::vector<std::function<bool(QKeyEvent*)>> keyHandlers_;
    // The key press being delivered: Qt hands an ignored key to the parents
    // too, and it must be acted on once.
    const QEvent* keyExamined_ = nullptr;
    const QWidget* keyParent_ = nullptr; // where Qt passes it on to
    QMenu* contextMenu_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    bool runProgress_ = false; // the bar shows a run's steps, not a transfer's bytes
    bool collapsedBottom_ = false;
    bool collapsedRight_ = false;
    bool ended_ = false;
    bool infoShown_ = false; // a message replaced the pane's caption
    QPoint dragOffset_;
    bool dragging_ = false;
};

// The help box of Ctrl+Alt+H.
QString HiddenKeysHelpText();
// The window menu's items above About: show or hide the bottom and right
// areas, and a help item listing the hidden keys (texts in the interface
// language, set as the menu opens).
void AddWindowMenuItems(CDactylDlg& window);
// The hidden keys and what they do, in the interface language.
QString HiddenKeysHelp();

// Runs the main window modally; the program ends when it closes.
class CDactylApp {
public:
    explicit CDactylApp(const WindowOptions& options = {});
    int InitInstance();

private:
    WindowOptions options_;
};

// A locale as a UiLanguage value: 2052 for Chinese, 1033 otherwise.
int UiLanguageForLocale(const QLocale& locale);
// The system's language as a UiLanguage value.
int SystemUiLanguage();
// Qt's own texts (message-box buttons, file dialogs) for a UiLanguage: Chinese
// loads Qt's translations, any other value leaves Qt's English. False when the
// translations are not installed (Qt's texts then stay English).
bool LoadQtTranslations(int uiLanguage);

} // namespace dactyl::app
