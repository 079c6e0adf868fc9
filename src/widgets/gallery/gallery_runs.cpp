#include "gallery/gallery_runs.h"

#include "device/device_list.h"
#include "device/sensor_settings.h"
#include "files/template_files.h"
#include "gallery/capture_db.h"
#include "gallery/gallery_set.h"
#include "gallery/image_template.h"
#include "ops/enroll.h"
#include "ops/search_hits.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "ops/worker_context.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "ui/prompts.h"
#include "ui/ui_bridge.h"

#include <QCheckBox>

namespace dactyl::gallery {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// What both runs tell the window.
// The window's parts a run touches; used only through the worker context,
// which drops the calls once the window is gone.
struct WindowParts {
    ui::TemplateDialog* dialog = nullptr;
    ops::TemplateList* list = nullptr;
};

template <typename Base> class WindowHost : public Base {
public:
    WindowHost(ops::Operation& op, WindowParts parts) : op_(op), parts_(parts) {}
    bool cancelled() override { return op_.Cancelled(); }
    void console(std::string_view line) override { platform::diagnosticPrint(line); }
    void progress(int done, int total) override {
        if (total > 0)
            op_.context().Progress(done, total);
    }
    void notice(std::string_view chinese, std::string_view english, bool error) override {
        op_.context().ShowInfoLang(fromUtf8(chinese), fromUtf8(english), !error);
    }

protected:
    ops::Operation& op_;
    WindowParts parts_;
};

class EnrollWindowHost : public WindowHost<galleryrun::EnrollHost> {
public:
    using WindowHost::WindowHost;
    void libraryEmptied() override {
        op_.context().RunOnWindow([this] { parts_.list->ClearRows(); });
    }
    void templateStored(int fingerId) override {
        op_.context().RunOnWindow([&] { parts_.list->InsertFingerID(fingerId); });
    }
};

class SearchWindowHost : public WindowHost<galleryrun::SearchHost> {
public:
    SearchWindowHost(ops::Operation& op, WindowParts parts, bool templateListEmpty)
        : WindowHost(op, parts), templateListEmpty_(templateListEmpty) {}
    // The checks as they are now: changing one during a run changes what follows.
    galleryrun::SearchKind kind() override {
        galleryrun::SearchKind kind = galleryrun::SearchKind::None;
        op_.context().RunOnWindow([&] {
            auto checked = [&](int id) {
                auto* box = parts_.dialog->controlAs<QCheckBox>(id);
                return box && box->isChecked();
            };
            if (checked(1083))
                kind = galleryrun::SearchKind::FalseReject;
            else if (checked(1080))
                kind = galleryrun::SearchKind::FalseAccept;
        });
        return kind;
    }
    void searchStatus(std::string_view text) override {
        const QString status = fromUtf8(text);
        op_.context().RunOnWindow([&] { parts_.dialog->setCaption(1081, status); });
    }
    void saveFoundTemplate(int fingerId) override {
        files::FoundTemplateTarget target;
        target.handle = op_.handle();
        target.address = op_.address();
        target.kind = op_.device().kind;
        target.templateListEmpty = templateListEmpty_;
        target.saveCopies = op_.settings().options.bSaveSCharX != 0;
        target.path = op_.settings().tempPaths.mb;
        files::SaveFoundTemplate(target, fingerId);
    }
    void falseAcceptStop() override {
        op_.context().prompts().message(QStringLiteral("注意：检测到认假！"));
    }

private:
    bool templateListEmpty_;
};

void EnrollWorker(ops::Operation& op, const galleryrun::EnrollSettings& base, WindowParts parts) {
    const std::optional<unsigned> start = op.context().AskNumber(ops::NumberDialog::UserAddress, 0);
    if (!start)
        return;
    galleryrun::EnrollSettings settings = base;
    settings.startFingerId = static_cast<int>(*start);
    settings.capacity = op.capacity();
    op.context().ShowLogo();
    EnrollWindowHost host(op, parts);
    const galleryrun::EnrollOutcome outcome =
        galleryrun::RunGalleryEnrollment(op.handle(), op.address(), settings, host);
    if (outcome.nextFingerId)
        ops::UserAddress() = *outcome.nextFingerId;
    op.context().ShowInfoLang(
        fromUtf8(outcome.text),
        QString::fromLatin1(outcome.success ? kEnrollSucceededEnglish : kEnrollFailedEnglish),
        outcome.success);
}

void SearchWorker(ops::Operation& op, const galleryrun::SearchSettings& base, WindowParts parts,
                  bool templateListEmpty) {
    galleryrun::SearchSettings settings = base;
    settings.capacity = op.capacity();
    op.context().ShowLogo();
    SearchWindowHost host(op, parts, templateListEmpty);
    const galleryrun::SearchOutcome outcome =
        galleryrun::RunGallerySearch(op.handle(), op.address(), settings, ops::SearchHits(), host);
    op.context().ShowInfoLang(fromUtf8(outcome.text),
                              fromUtf8(galleryrun::SearchCompletionTextEnglish(outcome)),
                              outcome.success);
}

} // namespace

void OnGalleryParameters(const GalleryWindow& w) {
    const std::optional<galleryrun::GalleryParameters> values = CDlgGallergSet::Ask(&w.dialog);
    if (!values)
        return;
    SetConfirmedGalleryParameters(*values);
    w.parametersConfirmed();
    w.dialog.setControlEnabled(1086, true);
    w.dialog.setControlEnabled(2029, true);
}

void OnCaptureDatabase(const GalleryWindow& w) {
    if (!w.host.TakeValues())
        return;
    device::DeviceEntry entry;
    if (!w.host.SelectedDevice(entry)) {
        w.host.ShowInfoLang(ops::NoDeviceTextChinese(), ops::NoDeviceTextEnglish(), false);
        return;
    }
    // A COM device stays open while the dialog is shown.
    device::DeviceConnection connection(entry);
    if (!connection.ok()) {
        w.host.EnableControls(true, true, true);
        return;
    }
    CDlgFGDB dialog(connection.handle(), entry.address, w.logoPath, &w.dialog);
    // The window outlives the dialog, which waits for its capture thread.
    dialog.showProgressWith({[show = w.operationProgress](int step, int total) {
                                 ui::runOnInterfaceThread([&] { show(step, total); });
                             },
                             [show = w.transferProgress](int step, int total) {
                                 ui::runOnInterfaceThread([&] { show(step, total); });
                             }});
    ui::prompts().runDialog(dialog);
}

void OnGalleryEnroll(const GalleryWindow& w) {
    if (!ops::TakeValuesAndSelectedDevice(w.host))
        return;
    galleryrun::EnrollSettings settings;
    settings.gallery = ConfirmedGalleryParameters();
    settings.mergeMode = device::CurrentSensor().enrollMode;
    const WindowParts parts{&w.dialog, &w.templates};
    ops::StartWorker(w.host, ops::RunOnce::Keep,
                     [settings, parts](ops::Operation& op) { EnrollWorker(op, settings, parts); });
}

void OnGallerySearch(const GalleryWindow& w) {
    if (!ops::TakeValuesAndSelectedDevice(w.host))
        return;
    // After TakeValues: the window's settings as the controls left them.
    const ops::WorkerSettings taken = w.host.TakeWorkerSettings();
    if (!taken.falseAccept && !taken.falseReject) {
        w.host.ShowInfoLang(QStringLiteral("ERR: 未选择搜索选项(拒真测试/认假测试)! ×"),
                            QStringLiteral("Please choose a search operate(FRR/FAR). "), false);
        return;
    }
    galleryrun::SearchSettings settings;
    settings.gallery = ConfirmedGalleryParameters();
    settings.mergeMode = device::CurrentSensor().enrollMode;
    const app::SensorOptions& options = taken.options;
    galleryrun::SearchRecordOptions& records = settings.records;
    records.saveSearchCharacters = options.bSaveSCharMB != 0;
    records.saveCopies = options.bSaveSCharX != 0;
    records.rejectLinesOnlyForMisses = options.bSaveSCharMB_RT_F != 0;
    records.stopAtFalseAccept = options.bMsgBox_FAR != 0;
    records.programFolder = platform::programFolder();
    records.tempImage = taken.tempPaths.bmp;
    records.tempCharacter = taken.tempPaths.dat;
    records.tempTemplate = taken.tempPaths.mb;
    const bool templateListEmpty = w.templates.RowCount() == 0;
    const WindowParts parts{&w.dialog, &w.templates};
    ops::StartWorker(w.host, ops::RunOnce::Keep,
                     [settings, parts, templateListEmpty](ops::Operation& op) {
                         SearchWorker(op, settings, parts, templateListEmpty);
                     });
}

void AttachGalleryRuns(const GalleryWindow& window) {
    ui::TemplateDialog& dialog = window.dialog;
    dialog.onClicked(2017, [window] { OnCaptureDatabase(window); });
    dialog.onClicked(1084, [window] { OnImageToTemplate(window); });
    dialog.onClicked(1085, [window] { OnImageSearch(window); });
    dialog.onClicked(1095, [window] { OnGalleryParameters(window); });
    dialog.onClicked(1086, [window] { OnGalleryEnroll(window); });
    dialog.onClicked(2029, [window] { OnGallerySearch(window); });
}

} // namespace dactyl::gallery
