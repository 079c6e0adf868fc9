#pragma once
// The main window's control table: every control with its id, caption,
// place in dialog units and initial style (dialog template 102).
#include "ui/dialog_template.h"

namespace dactyl::app {

const ui::DialogLayout& MainWindowTemplate();
// The About box (dialog template 100).
const ui::DialogLayout& AboutBoxTemplate();

} // namespace dactyl::app
