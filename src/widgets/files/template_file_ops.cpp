// Template library and character files (buttons 2024, 2025, 2026).
#include "files/file_operations.h"

#include "app/ui_language.h"
#include "device/device_list.h"
#include "filecore/template_transfer.h"
#include "ops/enroll.h"
#include "ops/results.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "platform/clock.h"
#include "ui/prompts.h"

namespace dactyl::files {

namespace {

// Message boxes show line breaks as the window's own boxes do.
QString display(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString fromPath(const std::string& path) {
    return QString::fromStdString(path);
}

// The template list's side of a load: rows for newly used pages, the used-ID
// file of 376 and 888 libraries, and the user address one past each page.
class LoadHooks final : public filecore::TransferHooks {
public:
    LoadHooks(ops::Operation& op, ops::TemplateList& list) : op_(op), list_(list) {}
    bool cancelled() override { return op_.Cancelled(); }
    void stored(int page) override {
        if (!list_.IsFingerIDListed(page)) {
            list_.InsertFingerID(page);
            if (ops::UsesUsedIdFile(op_.capacity()))
                ops::AppendUsedId(ops::UsedIdFilePath(), page);
        }
        ops::UserAddress() = page + 1;
    }
    void progress(int done, int total) override { op_.context().Progress(done, total); }

private:
    ops::Operation& op_;
    ops::TemplateList& list_;
};

class SaveHooks final : public filecore::TransferHooks {
public:
    explicit SaveHooks(ops::Operation& op) : op_(op) {}
    bool cancelled() override { return op_.Cancelled(); }
    void progress(int done, int total) override { op_.context().Progress(done, total); }

private:
    ops::Operation& op_;
};

void loadWorker(ops::Operation& op, ops::TemplateList& list) {
    ops::WorkerContext& window = op.context();
    if (ops::UserAddress() >= op.capacity()) {
        window.ShowInfoLang(QStringLiteral("地址超出范围! ×"),
                            QStringLiteral("Address out of range! ×"), true);
        return;
    }
    ui::FileDialogRequest request;
    request.filter = QStringLiteral("Template file(*.mb)|*.mb|Character file(*.dat)|*.dat||");
    request.defaultExtension = QStringLiteral("*.mb");
    request.fileName = QStringLiteral("TmpFG");
    const QStringList chosen = window.prompts().openFiles(request);
    if (chosen.isEmpty())
        return;
    filecore::TemplateFileReader reader;
    const int length = filecore::TemplateFileRecordLength();
    if (!reader.open(chosen.front().toStdString(), length)) {
        window.ShowInfoLang(QStringLiteral("打开指纹模板库文件 失败! ×"),
                            QStringLiteral("Open Template file failed! × "), false);
        return;
    }
    if (op.Cancelled())
        return;
    const int startPage = ops::UserAddress();
    window.ShowInfoLang(
        QStringLiteral("正在加载指纹模板库,请耐心等待..."),
        QStringLiteral("Loading fingerprint template library, please be patient ..."), true);
    const std::int64_t t0 = platform::clock().nowMs();
    LoadHooks hooks(op, list);
    const filecore::LoadResult result = filecore::LoadTemplates({op.handle(), op.address()}, reader,
                                                                startPage, op.capacity(), hooks);
    const double seconds = double(platform::clock().nowMs() - t0) / 1000.0;
    switch (result.end) {
    case filecore::LoadResult::End::Finished:
    case filecore::LoadResult::End::CapacityReached:
        window.ShowInfoLang(
            QString::asprintf("加载成功!  \r\n起始PageID=%d, 共加载%d, 用时 %0.3lf秒", startPage,
                              result.loaded, seconds),
            QString::asprintf("Load Template success!  \r\nStart PageID=%d, total load %d, Time "
                              "%0.3lfs ",
                              startPage, result.loaded, seconds),
            true);
        return;
    case filecore::LoadResult::End::LibraryError:
        ops::ShowResultError(window, result.result);
        return;
    case filecore::LoadResult::End::ReadError:
        window.ShowInfoLang(QStringLiteral("打开指纹模板库文件 失败! ×"),
                            QStringLiteral("Open Template file failed! × "), false);
        return;
    case filecore::LoadResult::End::Cancelled:
        return;
    }
}

void saveWorker(ops::Operation& op, ops::TemplateList& list) {
    ops::WorkerContext& window = op.context();
    if (op.Cancelled())
        return;
    ui::FileDialogRequest request;
    request.filter = QStringLiteral("Template file(*.mb)|*.mb||");
    request.defaultExtension = QStringLiteral("*.mb");
    request.fileName = QStringLiteral("FGTemplet");
    const QString path = window.prompts().saveFile(request);
    if (path.isEmpty())
        return;
    const std::vector<int> pages = list.FingerIDs();
    if (pages.empty()) {
        window.ShowInfoLang(QStringLiteral("指纹库为空!"),
                            QStringLiteral("Fingerprint database is empty!"), false);
        return;
    }
    const QString createFailedChinese = QStringLiteral("创建指纹模板库文件 失败! ×");
    const QString createFailedEnglish = QStringLiteral("Create Template file failed! × ");
    filecore::TemplateFileWriter writer(path.toStdString());
    if (!writer.ok()) {
        window.ShowInfoLang(createFailedChinese, createFailedEnglish, false);
        return;
    }
    if (op.Cancelled()) {
        writer.abandon();
        return;
    }
    window.ShowInfoLang(
        QStringLiteral("正在保存指纹模板库,请耐心等待..."),
        QStringLiteral("Saving fingerprint template library, please be patient ..."), true);
    SaveHooks hooks(op);
    const filecore::SaveResult result =
        filecore::SaveTemplates({op.handle(), op.address()}, pages, writer, hooks);
    switch (result.end) {
    case filecore::SaveResult::End::Finished: {
        const int n = int(pages.size());
        const QString native = fromPath(writer.path());
        const int size = int(result.bytes);
        window.ShowInfoLang(QStringLiteral("保存成功!"), QStringLiteral("Save Template success!"),
                            true);
        window.MessageBoxLang(
            QStringLiteral("保存成功!  共保存模板%1个.\r\n文件路径: %2\r\n文件大小: %3bytes")
                .arg(n)
                .arg(native)
                .arg(size),
            QStringLiteral("Save Template success!  Total Save: %1.\r\nFile Path: %2\r\nFile "
                           "Size: %3bytes")
                .arg(n)
                .arg(native)
                .arg(size),
            ui::MessageIcon::Information);
        return;
    }
    case filecore::SaveResult::End::LibraryError:
        ops::ShowResultError(window, result.result);
        return;
    case filecore::SaveResult::End::WriteError:
        window.ShowInfoLang(createFailedChinese, createFailedEnglish, false);
        return;
    case filecore::SaveResult::End::Cancelled:
        return;
    }
}

} // namespace

void OnLoadTemplateLibrary(const FileWindow& w) {
    if (!ops::TakeValuesAndSelectedDevice(w.host))
        return;
    const auto address = ops::CDlgUser::Ask(&w.dialog, unsigned(ops::UserAddress().load()));
    if (!address)
        return;
    ops::UserAddress() = int(*address);
    if (w.templates.IsFingerIDListed(int(*address)) &&
        ui::prompts().message(
            display(app::PickLanguage(
                QStringLiteral("该地址已经存有用户，是否覆盖?\r\n(特别提示: "
                               "该地址为起始地址，其后地址均保持覆盖模式.)"),
                QStringLiteral("The address has user! do you want to overwrite?\r\n(Special "
                               "tips: The address is the starting address,then the follow "
                               "address are to coverage model.)"))),
            ui::MessageButtons::YesNo) != ui::Answer::Yes)
        return;
    ops::TemplateList* list = &w.templates;
    ops::StartWorker(w.host, ops::RunOnce::Keep,
                     [list](ops::Operation& op) { loadWorker(op, *list); });
}

void OnSaveTemplateLibrary(const FileWindow& w) {
    if (!ops::TakeValuesAndSelectedDevice(w.host))
        return;
    if (w.templates.RowCount() == 0) {
        w.host.ShowInfoLang(QStringLiteral("指纹库为空!"),
                            QStringLiteral("Fingerprint database is empty!"), false);
        return;
    }
    ops::TemplateList* list = &w.templates;
    ops::StartWorker(w.host, ops::RunOnce::Keep,
                     [list](ops::Operation& op) { saveWorker(op, *list); });
}

void OnSaveOneTemplate(const FileWindow& w) {
    const auto device = ops::TakeValuesAndSelectedDevice(w.host);
    if (!device)
        return;
    const int fingerId = w.templates.nSelFingerID;
    if (fingerId < 0) {
        w.host.ShowInfoLang(QStringLiteral("先请选定要保存的模板! ×"),
                            QStringLiteral("Please select the template first. "), false);
        return;
    }
    ui::FileDialogRequest request;
    request.filter = QStringLiteral("Character file(*.dat)|*.dat||");
    request.defaultExtension = QStringLiteral("*.dat");
    request.fileName = QStringLiteral("FGChar");
    const QString path = ui::prompts().saveFile(request);
    if (path.isEmpty())
        return;
    filecore::TemplateFileWriter writer(path.toStdString());
    if (!writer.ok()) {
        w.host.ShowInfoLang(QStringLiteral("创建指纹特征文件 失败! ×"),
                            QStringLiteral("Create Character file failed! × "), false);
        return;
    }
    device::DeviceConnection connection(*device);
    if (!connection.ok()) {
        writer.abandon();
        return;
    }
    filecore::Bytes record;
    const int r =
        filecore::UploadTemplate({connection.handle(), connection.address()}, fingerId, record);
    if (r != 0) {
        connection.close();
        writer.abandon();
        const QString text = ops::ResultText(r);
        w.host.ShowInfoLang(text, text, false);
        return;
    }
    if (!writer.append(record) || !writer.finish()) {
        connection.close();
        w.host.ShowInfoLang(QStringLiteral("创建指纹特征文件 失败! ×"),
                            QStringLiteral("Create Character file failed! × "), false);
        return;
    }
    const int written = int(writer.written());
    w.host.ShowInfoLang(QStringLiteral("保存特征成功! \r\n(FingerID=%1)").arg(fingerId),
                        QStringLiteral("Save Character success! \r\n(FingerID=%1)").arg(fingerId),
                        true);
    connection.close();
    const QString native = fromPath(writer.path());
    ui::prompts().message(
        display(app::PickLanguage(
            QStringLiteral("保存特征成功! (FingerID=%1) \r\n文件路径: %2\r\n文件大小: %3bytes")
                .arg(fingerId)
                .arg(native)
                .arg(written),
            QStringLiteral("Save Character success! (FingerID=%1) \r\nFile Path: %2\r\nFile Size: "
                           "%3bytes")
                .arg(fingerId)
                .arg(native)
                .arg(written))),
        ui::MessageButtons::Ok, {}, ui::MessageIcon::Information);
}

} // namespace dactyl::files
