#include "ops/press_image.h"

#include "files/fingerprint_bitmap.h"

#include <mutex>

namespace dactyl::ops {

PressImage UploadPressImage(app::CDactylDlg& dlg, PSHANDLE handle, unsigned address,
                            bool enableSave) {
    PressImage result;
    result.upload = UploadToSharedImage(handle, address);
    if (result.upload != 0)
        return result;
    {
        files::SharedImageBuffer& shared = files::sharedImage();
        std::lock_guard lock(shared.mutex);
        result.bmp = WriteTemporaryImage(dlg, shared.data);
    }
    if (result.bmp == 0)
        ShowUploadedImage(dlg, enableSave);
    return result;
}

} // namespace dactyl::ops
