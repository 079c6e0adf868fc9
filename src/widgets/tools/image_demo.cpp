// The image processing demonstration: a demo BMP into the module, processed
// there (0x1C: binary, thinned, thinned with minutiae) and shown.
#include "tools/tools.h"

#include "app/ui_language.h"
#include "device/device_list.h"
#include "files/fingerprint_bitmap.h"
#include "ops/capture.h"
#include "ops/option_flags.h"
#include "ops/results.h"
#include "ops/worker.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "ui/prompts.h"
#include "ui/template_dialog.h"

#include <mutex>

namespace dactyl::tools {

namespace {

// The caption of this control holds the chosen demo BMP path. OnDemoImage reads it back, so an
// empty caption means nothing has been chosen yet.
constexpr int kDemoPath = 1039;

void messageBoxLang(const QString& chinese, const QString& english) {
    ui::prompts().message(app::PickLanguage(chinese, english));
}

// Steps 3 to 8 of a processing run; 0 or the first failing result.
int process(PSHANDLE handle, std::uint32_t address, const std::string& demo, int mode,
            ops::OperationHost& host) {
    // The shared image buffer stays locked for the whole run, from loading the BMP through writing
    // the result. The first nonzero result ends the run, and the guard releases the lock on every
    // return.
    files::SharedImageBuffer& shared = files::sharedImage();
    std::lock_guard lock(shared.mutex);
    int r = PSGetImgDataFromBMP(handle, demo.c_str(), shared.data, &shared.byteCount);
    if (r != 0)
        return r;
    host.ShowInfoLang(QStringLiteral("正在下载图像..."), QStringLiteral("Downloading..."), true);
    // The image must be in the module at this address before PSGenBinImage processes it there with
    // the chosen mode.
    if ((r = PSDownImage(handle, address, shared.data, shared.byteCount)) != 0)
        return r;
    r = PSGenBinImage(handle, address, mode);
    platform::diagnosticPrintf("PSGenBinImage, ret=%d.\n", r);
    if (r != 0)
        return r;
    host.ShowInfoLang(QStringLiteral("生成图像成功，正在上传..."),
                      QStringLiteral("Success to get image,Transfering..."), true);
    r = PSUpImage(handle, address, shared.data, &shared.byteCount);
    // The buffer is flipped according to the current flipImage flag before the upload result is
    // checked.
    files::FlipImage(shared.data, ops::Flags().flipImage.load());
    if (r != 0)
        return r;
    // Writes the processed buffer to the worker settings' temporary BMP path, the same path
    // OnDemoImage shows on success.
    return PSImgData2BMP(shared.data, host.TakeWorkerSettings().tempPaths.bmp.c_str());
}

} // namespace

void OnBrowseDemoImage(const ToolsWindow& w) {
    ui::FileDialogRequest request;
    request.filter = QStringLiteral("Bmp File (*.bmp)|*.bmp|");
    request.defaultExtension = QStringLiteral("*.bmp");
    const QStringList chosen = ui::prompts().openFiles(request);
    if (chosen.isEmpty())
        return;
    // Only the first selected file is used.
    const QString& path = chosen.front();
    // The tool writes its own captures there.
    if (path == QString::fromStdString(platform::nativePath("C:\\Finger.bmp"))) {
        messageBoxLang(QStringLiteral("该图片被程序使用，请选择别的图片"),
                       QStringLiteral("The image is useing,please select another image!"));
        return;
    }
    // Stores the path in the demo control's caption, which OnDemoImage reads back, then previews
    // it if the window supplies showImageFile.
    w.dialog.setCaption(kDemoPath, path);
    if (w.showImageFile)
        w.showImageFile(path);
}

void OnDemoImage(const ToolsWindow& w, int mode) {
    const auto device = ops::TakeValuesAndSelectedDevice(w.host);
    if (!device)
        return;
    const QString demo = w.dialog.caption(kDemoPath);
    if (demo.isEmpty()) {
        messageBoxLang(QStringLiteral("请先选择图片"), QStringLiteral("Please select the image"));
        return;
    }
    // A negative mode only previews the chosen file; no device connection is opened.
    if (mode < 0) {
        if (w.showImageFile)
            w.showImageFile(demo);
        return;
    }
    device::DeviceConnection connection(*device);
    // If the connection fails, the controls are re-enabled and nothing runs.
    if (!connection.ok()) {
        w.host.EnableControls(true, true, true);
        return;
    }
    // The controls stay disabled for the whole run and are re-enabled on both the failure and
    // success paths below.
    w.host.EnableControls(false, false, false);
    const int r =
        process(connection.handle(), connection.address(), demo.toStdString(), mode, w.host);
    // The connection is closed before the result is reported, so the module is released before the
    // message or image appears.
    connection.close();
    if (r != 0) {
        const QString text = ops::ResultText(r);
        w.host.ShowInfoLang(text, text, false);
    } else {
        w.host.ShowInfoLang(QStringLiteral("处理完成！"), QStringLiteral("Complete!"), true);
        if (w.showImageFile)
            w.showImageFile(QString::fromStdString(w.host.TakeWorkerSettings().tempPaths.bmp));
    }
    w.host.EnableControls(true, true, true);
}

// Buttons 2021, 2022 and 2023 pass modes 0, 1 and 2. Each lambda holds a copy of the window, whose
// dialog and host are references that must outlive the buttons.
void AttachImageDemo(const ToolsWindow& window) {
    window.dialog.onClicked(2019, [window] { OnBrowseDemoImage(window); });
    window.dialog.onClicked(2020, [window] { OnDemoImage(window, -1); });
    for (int mode = 0; mode <= 2; ++mode)
        window.dialog.onClicked(2021 + mode, [window, mode] { OnDemoImage(window, mode); });
}

} // namespace dactyl::tools
