#pragma once
// The auxiliary tools of the main window: the notepad (2014, 2015) and the
// random number (2016), the LED strip test (1098), the custom command panel
// (send buttons 1122..1130, loop box 1131) and the image processing
// demonstration (2019..2023). Each tool's texts, dialogs and control states
// live here; hex texts, LED commands and scripts in toolcore/.
#include <QString>
#include <functional>

namespace dactyl::ui {
class TemplateDialog;
}
namespace dactyl::ops {
class OperationHost;
}

namespace dactyl::tools {

// What the tools use of the window beside its OperationHost.
struct ToolsWindow {
    ui::TemplateDialog& dialog; // the main window's controls
    ops::OperationHost& host;
    std::function<void(const QString&)> showImageFile; // ShowImageFile of the window
};

// Connects the tools' buttons.
void AttachTools(const ToolsWindow& window);

void OnNotepad(const ToolsWindow& window, bool write); // 2014 read, 2015 write
void OnRandomNumber(const ToolsWindow& window);        // 2016
void OnLedStrip(const ToolsWindow& window);            // 1098
void OnSendSlot(const ToolsWindow& window, int slot);  // 1122..1130, slot 1..9
void OnAutoLoop(const ToolsWindow& window);            // box 1131 clicked
void OnBrowseDemoImage(const ToolsWindow& window);     // 2019
// 2020 (mode -1: show the demo image), 2021..2023 (modes 0, 1, 2).
void OnDemoImage(const ToolsWindow& window, int mode);

} // namespace dactyl::tools
