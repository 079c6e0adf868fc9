#pragma once
// The image of a press brought to the PC and shown, as enrollment, match and
// search do it when the show-image check is set: upload into the shared image
// buffer (rows flipped when the orientation option is on), write the
// temporary image file, ask the window to show it.
#include "ops/capture.h"
#include "tavr/tavr_api.h"

namespace dactyl::ops {

struct PressImage {
    int upload = 0; // PSUpImage
    int bmp = 0;    // PSImgData2BMP; not tried when the upload failed
};

// Uploads and writes the temporary image file. Posts the picture refresh when
// both succeeded (and enables 2004 with enableSave).
PressImage UploadPressImage(WorkerContext& window, PSHANDLE handle, unsigned address,
                            bool enableSave);

} // namespace dactyl::ops
