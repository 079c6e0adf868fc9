// Image files (buttons 2004, 2005, 2027, 2028), on the interface thread.
#include "files/file_operations.h"

#include "app/ui_language.h"
#include "device/device_list.h"
#include "filecore/image_convert.h"
#include "files/fingerprint_bitmap.h"
#include "ops/enroll.h"
#include "ops/results.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "platform/diagnostics.h"
#include "tavr/tavr_api.h"
#include "ui/prompts.h"
#include "ui/template_dialog.h"

#include <QFileInfo>
#include <mutex>
#include <optional>

namespace dactyl::files {

namespace {

// Message boxes show line breaks as the window's own boxes do.
QString display(QString text) {
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

ui::FileDialogRequest bmpDialog(const QString& fileName = {}) {
    ui::FileDialogRequest request;
    request.filter = app::PickLanguage(QStringLiteral("位图文件(*.bmp)|*.bmp|所有文件(*.*)|*.*||"),
                                       QStringLiteral("BMP File(*.bmp)|*.bmp|All File(*.*)|*.*||"));
    request.defaultExtension = QStringLiteral("bmp");
    request.fileName = fileName;
    return request;
}

void showError(const FileWindow& w, int code) {
    const QString text = ops::ResultText(code);
    w.host.ShowInfoLang(text, text, false);
}

std::string temporaryBmp(const FileWindow& w) {
    return w.host.TakeWorkerSettings().tempPaths.bmp;
}

// Steps shared by the two downloads: device, file, the file's pixels into the
// shared image buffer and from there into the module. Leaves the connection
// open on success; nullopt when the operation ended (its text shown).
struct Downloaded {
    std::unique_ptr<device::DeviceConnection> connection;
};

std::optional<Downloaded> downloadChosenImage(const FileWindow& w) {
    const auto device = ops::TakeValuesAndSelectedDevice(w.host);
    if (!device)
        return std::nullopt;
    const QStringList chosen = ui::prompts().openFiles(bmpDialog());
    if (chosen.isEmpty())
        return std::nullopt;
    Downloaded d;
    d.connection = std::make_unique<device::DeviceConnection>(*device);
    if (!d.connection->ok()) {
        w.host.EnableControls(true, true, true);
        return std::nullopt;
    }
    SharedImageBuffer& shared = sharedImage();
    std::lock_guard lock(shared.mutex);
    int r = PSGetImgDataFromBMP(d.connection->handle(), chosen.front().toStdString().c_str(),
                                shared.data, &shared.byteCount);
    if (r == 0) {
        w.host.ShowInfoLang(QStringLiteral("正在下载图像..."), QStringLiteral("Downloading..."),
                            true);
        r = PSDownImage(d.connection->handle(), d.connection->address(), shared.data,
                        shared.byteCount);
    }
    if (r != 0) {
        d.connection->close();
        showError(w, r);
        return std::nullopt;
    }
    return d;
}

void writeAndShowTemporaryImage(const FileWindow& w, bool flip) {
    const std::string path = temporaryBmp(w);
    {
        SharedImageBuffer& shared = sharedImage();
        std::lock_guard lock(shared.mutex);
        if (flip)
            FlipImage(shared.data, 1);
        PSImgData2BMP(shared.data, path.c_str());
    }
    if (w.showImageFile)
        w.showImageFile(QString::fromStdString(path));
}

void chineseBox(const QString& text, ui::MessageIcon icon = ui::MessageIcon::Standard) {
    ui::prompts().message(display(text), ui::MessageButtons::Ok, {}, icon);
}

} // namespace

void OnSaveImage(const FileWindow& w) {
    const QString path = ui::prompts().saveFile(bmpDialog(QStringLiteral("Finger.bmp")));
    if (path.isEmpty())
        return;
    int r = 0;
    {
        SharedImageBuffer& shared = sharedImage();
        std::lock_guard lock(shared.mutex);
        r = PSImgData2BMP(shared.data, path.toStdString().c_str());
    }
    if (r != 0)
        return showError(w, r);
    w.host.ShowInfoLang(QStringLiteral("保存图像成功！"), QStringLiteral("Success to save image"),
                        true);
}

void OnDownloadImage(const FileWindow& w) {
    auto downloaded = downloadChosenImage(w);
    if (!downloaded)
        return;
    writeAndShowTemporaryImage(w, true);
    w.host.ShowInfoLang(QStringLiteral("下载图像成功！"), QStringLiteral("Success to download!"),
                        true);
}

void OnDownloadAndEnroll(const FileWindow& w) {
    auto downloaded = downloadChosenImage(w);
    if (!downloaded)
        return;
    device::DeviceConnection& connection = *downloaded->connection;
    writeAndShowTemporaryImage(w, false);
    int r = PSGenChar(connection.handle(), connection.address(), 1);
    if (r != 0) {
        platform::diagnosticPrintf("PSGenChar, ret=0x%X(%d)\n", unsigned(r), r);
        connection.close();
        return showError(w, r);
    }
    const auto address = ops::CDlgUser::Ask(&w.dialog, unsigned(ops::UserAddress().load()));
    if (!address)
        return;
    ops::UserAddress() = int(*address);
    ops::bAddrOverwrite = false;
    const int page = int(*address);
    const bool listed = w.templates.IsFingerIDListed(page);
    if (listed && !w.host.TakeWorkerSettings().keepOverwrite &&
        ui::prompts().message(
            display(app::PickLanguage(
                QStringLiteral("该地址已经存有用户，是否覆盖?"),
                QStringLiteral("The address has user! do you want to overwrite?"))),
            ui::MessageButtons::YesNo) != ui::Answer::Yes)
        return;
    if (listed)
        ops::bAddrOverwrite = true;
    r = PSStoreChar(connection.handle(), connection.address(), 1, page);
    if (r != 0) {
        connection.close();
        return showError(w, r);
    }
    if (!ops::bAddrOverwrite) {
        w.templates.InsertFingerID(page);
        if (ops::UsesUsedIdFile(connection.capacity()))
            ops::AppendUsedId(ops::UsedIdFilePath(), page);
    }
    ops::UserAddress() = page + 1;
    w.host.ShowInfoLang(QStringLiteral("下载图像成功！"), QStringLiteral("Success to download!"),
                        true);
}

void OnConvertUruImage(const FileWindow& w) {
    const QStringList chosen = ui::prompts().openFiles(bmpDialog());
    if (chosen.isEmpty())
        return;
    const std::string input = chosen.front().toStdString();
    const filecore::UruInput in = filecore::ReadUruImage(input);
    switch (in.status) {
    case filecore::UruInput::Status::CannotOpen:
        return chineseBox(QStringLiteral("Err：加载图像错误! .1"));
    case filecore::UruInput::Status::WrongSize:
        return chineseBox(
            QStringLiteral("Err：图像尺寸错误(不是225*313) .1\r\n\r\n此图像尺寸为:%1 * %2")
                .arg(in.width)
                .arg(in.height));
    case filecore::UruInput::Status::Unreadable:
        return chineseBox(QStringLiteral("Err：加载图像数据错误! .1"));
    case filecore::UruInput::Status::Ok:
        break;
    }
    const auto out = filecore::ConvertUruToFpc(
        std::span<const std::uint8_t, filecore::kUruWidth * filecore::kUruHeight>(
            in.pixels.data(), in.pixels.size()));
    ui::FileDialogRequest output =
        bmpDialog(QString::fromStdString(filecore::FpcOutputName(input)));
    output.folder = QFileInfo(chosen.front()).absolutePath(); // beside the source image
    const QString target = ui::prompts().saveFile(output);
    if (target.isEmpty())
        return;
    if (WriteFingerprintBmp(target.toStdString(), out.data(), filecore::kFpcWidth,
                            filecore::kFpcHeight))
        chineseBox(QStringLiteral("转换成功!"), ui::MessageIcon::Information);
}

void AttachFileOperations(const FileWindow& window) {
    ui::TemplateDialog& dialog = window.dialog;
    const auto on = [&dialog, window](int id, void (*handler)(const FileWindow&)) {
        dialog.onClicked(id, [window, handler] { handler(window); });
    };
    on(2004, OnSaveImage);
    on(2005, OnDownloadImage);
    on(2024, OnLoadTemplateLibrary);
    on(2025, OnSaveTemplateLibrary);
    on(2026, OnSaveOneTemplate);
    on(2027, OnDownloadAndEnroll);
    on(2028, OnConvertUruImage);
}

} // namespace dactyl::files
