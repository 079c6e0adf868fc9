#pragma once
// Image capture: buttons 2002 "获取图像" (one image) and 2003 "连续获取图像"
// (until cancelled) run CaptureWorker, which waits for a finger, times the
// capturing call, uploads and shows the image while check 1037 is ticked, and
// reports each capture in the information pane.
//
// Also the display steps every worker that shows an uploaded image shares,
// and the image options the hidden keys switch.
#include "ops/results.h"
#include "ops/worker.h"

#include <atomic>
#include <cstdint>

namespace dactyl::ui {
class TemplateDialog;
}

namespace dactyl::ops {

// Room of a character (template) uploaded for the minutiae marks.
constexpr int kCharacterBufferBytes = 102400;

// What CaptureWorker reads that the start handler took from the controls.
struct CaptureSettings {
    bool showImage = true; // check 1037
};

// The worker loop; runs inside the worker frame.
void CaptureWorker(Operation& op, const CaptureSettings& settings);

// Handlers of 2002 and 2003 (interface thread).
void OnCapture(OperationHost& host);
void OnContinuousCapture(OperationHost& host);
// Attaches buttons 2002 and 2003 to the window (its constructor does).
void AttachCapture(ui::TemplateDialog& dialog, OperationHost& host);

// --- steps shared with enrollment and search ---------------------------------

// PSUpImage into the shared image buffer and its byte count, then the row flip
// when Flags().flipImage is on (whatever the upload returned). Returns PSUpImage's result.
int UploadToSharedImage(PSHANDLE handle, std::uint32_t address);

// PSImgData2BMP of `image` (current image size) to the temporary image file.
int WriteTemporaryImage(const WorkerSettings& settings, const std::uint8_t* image);

// --- minutiae marks -----------------------------------------------------------

// Every byte that is 0 becomes 255, every other byte 0.
void InvertImage(std::uint8_t* image, int byteCount);
// Sets to 0 the 3 x 3 pixels around each minutia the minutiae readers find in
// `character`, framed by a ring of 255 one pixel further out so the marks
// show on dark and light parts alike (pixels outside the image are skipped). False when nothing
// could be drawn: image or character missing, a width that is not a multiple of 4, or a character
// neither reader understands.
bool DrawMinutiae(std::uint8_t* image, int width, int height, const std::uint8_t* character);

} // namespace dactyl::ops
