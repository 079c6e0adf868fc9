#include "ops/press_image.h"

#include "app/main_window.h"
#include "files/fingerprint_bitmap.h"
#include "ui/ui_bridge.h"

#include <cstring>
#include <vector>

namespace dactyl::ops {
namespace {

// The orientation option of the capture; 0 until it is switched on.
int ImageFlipFlag() {
    return 0;
}

} // namespace

PressImage UploadPressImage(app::CDactylDlg& dlg, PSHANDLE handle, unsigned address,
                            bool enableSave) {
    PressImage result;
    const std::string path =
        files::temporaryImageFile().empty() ? dlg.tempPaths.bmp : files::temporaryImageFile();
    {
        files::SharedImageBuffer& shared = files::sharedImage();
        std::lock_guard lock(shared.mutex);
        result.upload = PSUpImage(handle, address, shared.data, &shared.byteCount);
        files::FlipImage(shared.data, ImageFlipFlag());
        if (result.upload != 0)
            return result;
        result.bmp = PSImgData2BMP(shared.data, path.c_str());
    }
    if (result.bmp == 0) {
        dlg.PostShowImage();
        if (enableSave)
            ui::runOnInterfaceThread([&dlg] { dlg.setControlEnabled(2004, true); });
    }
    return result;
}

} // namespace dactyl::ops
