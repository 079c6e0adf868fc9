#include "ops/capture.h"

#include "files/fingerprint_bitmap.h"
#include "fingerprint/minutiae_lib.h"
#include "ops/option_flags.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "tavr/tavr_api.h"
#include "ui/template_dialog.h"

#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace dactyl::ops {
namespace {

constexpr int kPollPauseMs = 10;
constexpr int kCyclePauseMs = 12;
constexpr int kUploadRetryPauseMs = 1223;
constexpr int kMaxMinutiae = 120;

const char* const kPromptChinese = ">>请将手指平放在传感器上...";
const char* const kPromptEnglish = ">>Please put your finger to sensor.";

void showError(WorkerContext& window, int code) {
    ShowResultError(window, code);
}

// Appends one line for a capture to "C:\Vortan.txt", whole or not at all; a
// line that cannot be written is named on the console.
void appendCountLine(int counter, int result) {
    const std::string path = platform::nativePath("C:\\Vortan.txt");
    platform::createParentFolder(path);
    std::string error;
    if (!platform::appendGbkText(
            path, platform::formatText(" Count: %d ; %02XH \r\n", counter, unsigned(result)),
            &error))
        platform::diagnosticPrintf("Capture count line lost: %s\n", error.c_str());
}

// What the result of one cycle asks the loop to do next.
enum class Next { Count, Retry, End };

// Steps 7.1 to 7.6 of a capture cycle: character for the marks, upload,
// marks, flip, shared buffer, temporary file, display.
Next uploadAndShow(Operation& op, std::uint8_t* image, std::uint8_t* character) {
    WorkerContext& window = op.context();
    std::memset(character, 0, kCharacterBufferBytes);
    if (Flags().markMinutiae.load()) {
        int c = PSGenChar(op.handle(), op.address(), 1);
        if (c == 0) {
            int characterBytes = kCharacterBufferBytes;
            c = PSUpChar(op.handle(), op.address(), 1, character, &characterBytes);
        }
        if (c != 0) {
            if (op.Cancelled())
                return Next::End;
            showError(window, c);
            return Next::Retry;
        }
    }
    window.ShowInfoLang(QStringLiteral("图像正在上传..."),
                        QStringLiteral("Finger Data transfering..."), true);
    int imageBytes = 0;
    const int u = PSUpImage(op.handle(), op.address(), image, &imageBytes);
    platform::diagnosticPrintf("PSUpImage. ret=0x%X(%d)\n", unsigned(u), u);

    const files::ImageSize size = files::currentImageSize();
    if (Flags().markMinutiae.load()) {
        InvertImage(image, std::clamp(imageBytes, 0, files::kImageBufferBytes));
        DrawMinutiae(image, size.width, size.height, character);
    }
    files::FlipImage(image, Flags().flipImage.load());
    {
        files::SharedImageBuffer& shared = files::sharedImage();
        std::lock_guard lock(shared.mutex);
        std::copy_n(image, size.bytes, shared.data);
    }

    int failed = u;
    if (failed == 0) {
        const int b = WriteTemporaryImage(op.settings(), image);
        platform::diagnosticPrintf("PSImgData2BMP. ret=0x%X\n", unsigned(b));
        failed = b;
    }
    if (op.Cancelled())
        return Next::End; // a cancelled upload leaves no trace
    if (failed == 0) {
        window.ShowImage(true);
        return Next::Count;
    }
    showError(window, failed);
    if (IsFatalResult(failed))
        return Next::End;
    platform::clock().sleepMs(kUploadRetryPauseMs);
    return Next::Retry;
}

} // namespace

void CaptureWorker(Operation& op, const CaptureSettings& settings) {
    WorkerContext& window = op.context();
    platform::Clock& clock = platform::clock();
    auto image = std::make_unique<std::uint8_t[]>(files::kImageBufferBytes);
    auto character = std::make_unique<std::uint8_t[]>(kCharacterBufferBytes);
    int counter = 0;

    window.ShowLogo();
    window.ShowInfoLang(QString::fromUtf8(kPromptChinese), QString::fromUtf8(kPromptEnglish), true);
    if (op.Cancelled())
        return;

    for (;;) {
        // Only the last, capturing call is timed.
        std::int64_t t0 = clock.nowMs();
        int r = PSGetImage(op.handle(), op.address());
        std::int64_t t1 = clock.nowMs();
        for (;;) {
            if (IsFatalResult(r)) {
                showError(window, r);
                return;
            }
            if (r != result::kNoFinger)
                break;
            if (op.Cancelled())
                return;
            clock.sleepMs(kPollPauseMs);
            t0 = clock.nowMs();
            r = PSGetImage(op.handle(), op.address());
            t1 = clock.nowMs();
        }
        if (op.Cancelled())
            return;

        Next next = Next::Count;
        if (settings.showImage)
            next = uploadAndShow(op, image.get(), character.get());
        if (next == Next::End)
            return;
        if (next == Next::Count) {
            ++counter;
            QString extra;
            if (Flags().imgCountLog.load()) {
                extra = QStringLiteral("[Imgs:%1]").arg(counter);
                appendCountLine(counter, r);
            }
            const int elapsed = int(t1 - t0);
            const QString code = QString::asprintf("%02X", unsigned(r));
            if (r == 0)
                window.ShowInfoLang(
                    QStringLiteral("图像获取成功! %1H\t%2\r\n获取图象耗时 %3 毫秒.\r\n")
                            .arg(code, extra)
                            .arg(elapsed) +
                        QString::fromUtf8(kPromptChinese),
                    QStringLiteral("Capture Success! \t%1\r\nGet image used %2 ms.\r\n")
                            .arg(extra)
                            .arg(elapsed) +
                        QString::fromUtf8(kPromptEnglish),
                    true);
            else
                window.ShowInfoLang(
                    QStringLiteral("图像质量太差! %1H\t%2\r\n获取图象耗时 %3 毫秒.\r\n")
                            .arg(code, extra)
                            .arg(elapsed) +
                        QString::fromUtf8(kPromptChinese),
                    QStringLiteral("The Image is bad!\t%1\r\nGet image used %2 ms.\r\n")
                            .arg(extra)
                            .arg(elapsed) +
                        QString::fromUtf8(kPromptEnglish),
                    true);
            if (bRunOnce.load())
                return;
            clock.sleepMs(kCyclePauseMs);
        }
        if (op.Cancelled())
            return;
    }
}

namespace {

void startCapture(OperationHost& host, RunOnce runOnce) {
    if (!TakeValuesAndSelectedDevice(host))
        return;
    StartWorker(host, runOnce, [](Operation& op) {
        CaptureSettings settings;
        settings.showImage = op.settings().showImage;
        CaptureWorker(op, settings);
    });
}

} // namespace

void OnCapture(OperationHost& host) {
    startCapture(host, RunOnce::Set);
}

void OnContinuousCapture(OperationHost& host) {
    startCapture(host, RunOnce::Clear);
}

void AttachCapture(ui::TemplateDialog& dialog, OperationHost& host) {
    dialog.onClicked(2002, [&host] { OnCapture(host); });
    dialog.onClicked(2003, [&host] { OnContinuousCapture(host); });
}

int UploadToSharedImage(PSHANDLE handle, std::uint32_t address) {
    // The upload may take seconds on a serial line: never under the lock that
    // Save Image on the interface thread takes.
    auto image = std::make_unique<std::uint8_t[]>(files::kImageBufferBytes);
    std::int32_t bytes = 0;
    const int u = PSUpImage(handle, address, image.get(), &bytes);
    files::FlipImage(image.get(), Flags().flipImage.load());
    files::SharedImageBuffer& shared = files::sharedImage();
    std::lock_guard lock(shared.mutex);
    std::copy_n(image.get(), files::kImageBufferBytes, shared.data);
    shared.byteCount = bytes;
    return u;
}

int WriteTemporaryImage(const WorkerSettings& settings, const std::uint8_t* image) {
    return PSImgData2BMP(image, settings.tempPaths.bmp.c_str());
}

void InvertImage(std::uint8_t* image, int byteCount) {
    if (!image)
        return;
    for (int i = 0; i < byteCount; ++i)
        image[i] = image[i] == 0 ? 0xFF : 0;
}

bool DrawMinutiae(std::uint8_t* image, int width, int height, const std::uint8_t* character) {
    if (!image || !character || width <= 0 || height <= 0 || width % 4 != 0)
        return false;
    std::uint16_t points[2 * kMaxMinutiae] = {};
    std::int32_t count = 0;
    if (!VUVEV_FtrToPoints(character, points, &count) &&
        !VUVEV_FtrToPoints2(character, points, &count))
        return false;
    const int n = std::min<int>(count & 0xFFFF, kMaxMinutiae);
    // A grey capture turns almost black when inverted, and black squares
    // vanish on it: each square gets a white frame first, and no frame may
    // cover another mark's square.
    const auto paint = [&](int reach, bool frameOnly, std::uint8_t value) {
        for (int i = 0; i < n; ++i) {
            const int x = points[2 * i], y = points[2 * i + 1];
            for (int row = y - reach; row <= y + reach; ++row)
                for (int col = x - reach; col <= x + reach; ++col) {
                    const bool onFrame = std::abs(row - y) == reach || std::abs(col - x) == reach;
                    if ((!frameOnly || onFrame) && row >= 0 && row < height && col >= 0 &&
                        col < width)
                        image[std::size_t(row) * width + col] = value;
                }
        }
    };
    paint(2, true, 0xFF);
    paint(1, false, 0);
    return true;
}

} // namespace dactyl::ops
