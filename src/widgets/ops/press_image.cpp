#include "ops/press_image.h"

#include "files/fingerprint_bitmap.h"

#include <mutex>

namespace dactyl::ops {

PressImage UploadPressImage(WorkerContext& window, PSHANDLE handle, unsigned address,
                            bool enableSave) {
    PressImage result;
    result.upload = UploadToSharedImage(handle, address);
    if (result.upload != 0)
        return result;
    {
        files::SharedImageBuffer& shared = files::sharedImage();
        std::lock_guard lock(shared.mutex);
        result.bmp = WriteTemporaryImage(window.settings(), shared.data);
    }
    if (result.bmp == 0)
        window.ShowImage(enableSave);
    return result;
}

} // namespace dactyl::ops
