#include "gallery/image_template.h"

#include "app/ui_language.h"
#include "device/device_list.h"
#include "device/sensor_settings.h"
#include "files/fingerprint_bitmap.h"
#include "gallery/gallery_runs.h"
#include "ops/enroll.h"
#include "ops/match_search.h"
#include "ops/template_list.h"
#include "ops/worker.h"
#include "ops/worker_context.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "ui/prompts.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace dactyl::gallery {

namespace {

using platform::formatText;

const QString kBmpFilter = QStringLiteral("BMP位图(*.bmp)|*.bmp|All File(*.*)|*.*||");

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Reads an image file into `image` and, with the show-image check set, shows it.
int loadImageFile(const GalleryWindow& w, const QString& file, std::vector<unsigned char>& image,
                  int& bytes) {
    const std::string path = file.toStdString();
    const int result = PSGetImgDataFromBMP(nullptr, path.c_str(), image.data(), &bytes);
    if (result == PS_OK) {
        // The loaded image is the tool's current one: Save Image writes what
        // the picture shows.
        files::SharedImageBuffer& shared = files::sharedImage();
        std::lock_guard lock(shared.mutex);
        const int kept = std::clamp(bytes, 0, files::kImageBufferBytes);
        std::copy_n(image.begin(), std::min<std::size_t>(std::size_t(kept), image.size()),
                    shared.data);
        shared.byteCount = kept;
    }
    if (result == PS_OK) {
        const ops::WorkerSettings taken = w.host.TakeWorkerSettings();
        if (taken.showImage) {
            platform::copyFile(path, taken.tempPaths.bmp);
            w.postShowImage();
        }
    }
    return result;
}

// The steps of image-to-template once the FingerID is settled; empty when the
// template was stored, else the error text.
std::string storeTemplateFromFiles(const GalleryWindow& w, const device::DeviceConnection& device,
                                   const QStringList& files, int fingerId) {
    const PSHANDLE h = device.handle();
    const unsigned address = device.address();
    const int mergeMode = device::CurrentSensor().enrollMode;
    std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES, 0);
    int buffer = 1;
    for (const QString& file : files) {
        platform::diagnosticPrintf("%s\n", file.toStdString().c_str());
        int bytes = 0;
        // An unreadable file would leave the last image in the buffer.
        if (const int result = loadImageFile(w, file, image, bytes); result != PS_OK)
            return formatText("读取图像文件失败(ret=%d).\r\n", result);
        if (const int result = PSDownImage(h, address, image.data(), bytes); result != PS_OK)
            return formatText("下载图像到设备失败(ret=%d).\r\n", result);
        if (const int result = PSGenChar(h, address, buffer); result != PS_OK) {
            platform::diagnosticPrintf("PSGenChar, ret=0x%X(%d)\n", result, result);
            return formatText("提取特征失败(ret=%d).\r\n", result);
        }
        if (mergeMode == 1)
            if (const int result = PSRegModule(h, address); result != PS_OK)
                return formatText("合并特征不正常(ret=%d).\r\n", result);
        ++buffer;
    }
    if (mergeMode == 0)
        if (const int result = PSRegModule(h, address); result != PS_OK)
            return formatText("合并特征不正常(ret=%d).\r\n", result);
    if (const int result = PSStoreChar(h, address, 1, fingerId); result != PS_OK)
        return formatText("存放模板不正常(ret=%d).\r\n", result);
    return {};
}

} // namespace

void OnImageToTemplate(const GalleryWindow& w) {
    if (!ops::TakeValuesAndSelectedDevice(w.host))
        return;
    ui::FileDialogRequest request;
    request.filter = kBmpFilter;
    request.defaultExtension = QStringLiteral("bmp");
    request.multiple = true;
    const QStringList files = ui::prompts().openFiles(request);
    platform::diagnosticPrintf("DoModal = 0x%X\n", 0u);
    if (files.isEmpty()) {
        w.host.EnableControls(true, true, true);
        return;
    }
    w.host.EnableControls(false, true, false);
    const std::optional<unsigned> chosen =
        ops::CDlgUser::Ask(&w.dialog, unsigned(ops::UserAddress()));
    if (!chosen) {
        w.host.EnableControls(true, true, true);
        return;
    }
    const int fingerId = static_cast<int>(*chosen);
    ops::UserAddress() = fingerId;
    ops::bAddrOverwrite = false;
    ops::TemplateList& list = w.templates;
    if (list.IsFingerIDListed(fingerId)) {
        if (!w.host.TakeWorkerSettings().keepOverwrite &&
            ui::prompts().message(
                fromUtf8(formatText("开始录入指纹 FingerID=%d\r\n该地址已经存有用户，是否覆盖?",
                                    fingerId)),
                ui::MessageButtons::YesNo) != ui::Answer::Yes) {
            w.host.EnableControls(true, true, true);
            return;
        }
        ops::bAddrOverwrite = true;
    }
    device::DeviceEntry entry;
    w.host.SelectedDevice(entry);
    std::string error;
    {
        device::DeviceConnection connection(entry);
        if (!connection.ok()) {
            w.host.EnableControls(true, true, true);
            return;
        }
        error = storeTemplateFromFiles(w, connection, files, fingerId);
    }
    if (error.empty()) {
        if (!ops::bAddrOverwrite)
            list.InsertFingerID(fingerId);
        w.host.ShowInfo(
            app::IsChineseInterface()
                ? fromUtf8(formatText("用户添加成功!\r\nFingerID = %d.", fingerId))
                : fromUtf8(formatText("Success to enroll!\r\nFingerID = %d.", fingerId)),
            true);
        ops::UserAddress() = fingerId + 1;
    } else {
        w.host.ShowInfoLang(fromUtf8(error), QStringLiteral("Enroll failed!"), false);
    }
    w.host.EnableControls(true, true, true);
}

void OnImageSearch(const GalleryWindow& w) {
    if (!ops::TakeValuesAndSelectedDevice(w.host))
        return;
    ops::Searches().nFingerSearchCnt = 0;
    ui::FileDialogRequest request;
    request.filter = kBmpFilter;
    request.defaultExtension = QStringLiteral("bmp");
    const QStringList files = ui::prompts().openFiles(request);
    if (files.isEmpty())
        return;
    w.host.EnableControls(false, false, false);
    device::DeviceEntry entry;
    w.host.SelectedDevice(entry);
    const bool chinese = app::IsChineseInterface();
    std::string text;
    bool found = false;
    {
        device::DeviceConnection connection(entry);
        const PSHANDLE h = connection.handle();
        std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES, 0);
        int bytes = 0, result = 0;
        if (!connection.ok()) {
            text = formatText("连接串口通信失败(ret=%d).\r\n", connection.result());
        } else if ((result = loadImageFile(w, files.first(), image, bytes)) != PS_OK) {
            text = formatText("读取图像文件失败(ret=%d).\r\n", result);
        } else if ((result = PSDownImage(h, entry.address, image.data(), bytes)) != PS_OK) {
            text = formatText("下载图像到设备失败(ret=%d).\r\n", result);
        } else if ((result = PSGenChar(h, entry.address, 1)) != PS_OK) {
            platform::diagnosticPrintf("PSGenChar, ret=0x%X(%d)\n", result, result);
            text = formatText("提取特征失败(ret=%d).\r\n", result);
        } else {
            int fingerId = 0, score = 0;
            const std::int64_t t0 = platform::clock().nowMs();
            result = PSSearch(h, entry.address, 1, 0, entry.capacity, &fingerId, &score);
            const int ms = static_cast<int>(platform::clock().nowMs() - t0);
            found = result == PS_OK;
            if (found)
                text = chinese ? formatText("找到相同手指! √  FingerID=%d\r\n用时: %d 毫秒.\t得分: "
                                            "%d\r\n>>请换手指...",
                                            fingerId, ms, score)
                               : formatText("Find same finger! √  FingerID=%d\r\nTime used: %d "
                                            "ms\tScore: %d\r\n>>Please take another finger to "
                                            "sensor...",
                                            fingerId, ms, score);
            else
                text = chinese ? formatText("没有找到相同的手指! (ret=%d) × \r\n用时: %d "
                                            "毫秒.\r\n>>请换手指...",
                                            result, ms)
                               : formatText("Not Find same finger! (ret=%d) × \r\nTime used: %d "
                                            "ms.\r\n>>Please take another finger to sensor...",
                                            result, ms);
        }
    }
    w.host.ShowInfo(fromUtf8(text), found);
    w.host.EnableControls(true, true, true);
}

} // namespace dactyl::gallery
