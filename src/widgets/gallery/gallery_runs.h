#pragma once
// The gallery buttons of the main window: image database capture (2017),
// parameters (1095), gallery enrollment (1086), gallery search (2029) and
// image to template and image search (1084, 1085). The runs themselves are
// galleryrun's; this side keeps the texts, the dialogs and the control states.
#include "galleryrun/gallery_run.h"

#include <QString>
#include <functional>

namespace dactyl::ui {
class TemplateDialog;
}
namespace dactyl::ops {
class OperationHost;
class TemplateList;
} // namespace dactyl::ops

namespace dactyl::gallery {

// What the gallery buttons use of the window beside its OperationHost.
struct GalleryWindow {
    ui::TemplateDialog& dialog; // the buttons and checks; parent of the small dialogs
    ops::OperationHost& host;
    ops::TemplateList& templates;
    const QString& logoPath;                   // Logo.bmp, shown by the capture dialog
    std::function<void()> postShowImage;       // shows the temporary image file, without waiting
    std::function<void()> parametersConfirmed; // 1095 was answered with OK
    // The window's progress signals (interface thread).
    std::function<void(int step, int total)> operationProgress;
    std::function<void(int step, int total)> transferProgress;
};

// "Auto Enroll Success!" / "Enroll failed!" beside the enrollment's run text.
inline constexpr const char* kEnrollSucceededEnglish = "Auto Enroll Success!";
inline constexpr const char* kEnrollFailedEnglish = "Enroll failed!";

// Attaches 2017, 1084, 1085, 1095, 1086 and 2029.
void AttachGalleryRuns(const GalleryWindow& window);

// Button 2017: the image database capture dialog on the selected module.
void OnCaptureDatabase(const GalleryWindow& window);
// Button 1095: the parameters dialog; OK confirms the values.
void OnGalleryParameters(const GalleryWindow& window);
// Buttons 1086 and 2029 (interface thread; the runs go to a worker).
void OnGalleryEnroll(const GalleryWindow& window);
void OnGallerySearch(const GalleryWindow& window);

} // namespace dactyl::gallery
