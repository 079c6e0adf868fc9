/*
 * Connects the main window's tool buttons to their handlers. Each lambda holds a copy of
 * ToolsWindow, which refers to the dialog and host, so those must outlive the connections.
 */
#include "tools/tools.h"

#include "ui/template_dialog.h"

namespace dactyl::tools {

void AttachCommandPanel(const ToolsWindow& window);
void AttachImageDemo(const ToolsWindow& window);

void AttachTools(const ToolsWindow& window) {
    ui::TemplateDialog& dialog = window.dialog;
    dialog.onClicked(2014, [window] { OnNotepad(window, false); });
    dialog.onClicked(2015, [window] { OnNotepad(window, true); });
    dialog.onClicked(2016, [window] { OnRandomNumber(window); });
    dialog.onClicked(1098, [window] { OnLedStrip(window); });
    AttachCommandPanel(window);
    AttachImageDemo(window);
}

} // namespace dactyl::tools
