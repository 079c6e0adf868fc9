#pragma once
// The file buttons of the main window: the template library to and from a
// template library file (2024 "下载指纹库", 2025 "上传指纹库"), the selected
// template into a character file (2026 "上传指定模版"), and the image files:
// save (2004), download (2005), download and enrol (2027) and the 225 x 313
// conversion (2028). The steps, files and counts are in filecore/; this
// side keeps the texts, dialogs and control states.
#include <QString>
#include <functional>

namespace dactyl::ui {
class TemplateDialog;
}
namespace dactyl::ops {
class OperationHost;
class TemplateList;
} // namespace dactyl::ops

namespace dactyl::files {

// What the buttons use of the window beside its OperationHost.
struct FileWindow {
    ui::TemplateDialog& dialog; // the buttons; parent of the small dialogs
    ops::OperationHost& host;
    ops::TemplateList& templates;
    std::function<void(const QString&)> showImageFile; // ShowImageFile of the window
};

// Connects the seven buttons.
void AttachFileOperations(const FileWindow& window);

// The handlers, for tests and hidden keys.
void OnLoadTemplateLibrary(const FileWindow& window); // 2024
void OnSaveTemplateLibrary(const FileWindow& window); // 2025
void OnSaveOneTemplate(const FileWindow& window);     // 2026
void OnSaveImage(const FileWindow& window);           // 2004
void OnDownloadImage(const FileWindow& window);       // 2005
void OnDownloadAndEnroll(const FileWindow& window);   // 2027
void OnConvertUruImage(const FileWindow& window);     // 2028

} // namespace dactyl::files
