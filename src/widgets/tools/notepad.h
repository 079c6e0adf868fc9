#pragma once
// CDlgNotepad (template 138): one notepad page of 32 bytes read or written
// as hex text. The main window opens it with an open device and reports the
// last result once it closes.
#include "tavr/tavr_api.h"
#include "ui/template_dialog.h"

#include <cstdint>

namespace dactyl::tools {

class CDlgNotepad : public ui::TemplateDialog {
public:
    enum Mode { Read = 0, Write = 1 };
    CDlgNotepad(PSHANDLE handle, std::uint32_t address, Mode mode, QWidget* parent = nullptr);

    // Result of the last PSReadInfo / PSWriteInfo; -1 before the first.
    int lastResult() const { return lastResult_; }

    // The OK button: read or write the page of edit 1058.
    void OnOK();
    // The demo button: the demo content into edit 1061.
    void OnDemo();

private:
    PSHANDLE handle_;
    std::uint32_t address_;
    Mode mode_;
    unsigned page_ = 0;
    int lastResult_ = -1;
};

} // namespace dactyl::tools
