#pragma once
// The gallery buttons of the main window: image database capture (2017),
// parameters (1095), gallery
// enrollment (1086) and gallery search (2029) with the exclusive checks 1080
// and 1083. The runs themselves are galleryrun's; the window keeps the
// texts, the dialogs and the control states.
#include "galleryrun/gallery_run.h"

namespace dactyl::app {
class CDactylDlg;
}

namespace dactyl::gallery {

// "Auto Enroll Success!" / "Enroll failed!" beside the enrollment's run text.
inline constexpr const char* kEnrollSucceededEnglish = "Auto Enroll Success!";
inline constexpr const char* kEnrollFailedEnglish = "Enroll failed!";

// Attaches 2017, 1084, 1085, 1095, 1086, 2029, 1080, 1083 to the window.
void AttachGalleryRuns(app::CDactylDlg& dlg);

// Button 2017: the image database capture dialog on the selected module.
void OnCaptureDatabase(app::CDactylDlg& dlg);
// Button 1095: the parameters dialog; OK confirms the values.
void OnGalleryParameters(app::CDactylDlg& dlg);
// Buttons 1086 and 2029 (interface thread; the runs go to a worker).
void OnGalleryEnroll(app::CDactylDlg& dlg);
void OnGallerySearch(app::CDactylDlg& dlg);

} // namespace dactyl::gallery
