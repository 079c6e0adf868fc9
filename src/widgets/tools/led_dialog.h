#pragma once
// CDlgCtlBln (template 146, "灯带控制测试"): composes one LED strip command
// from its options, shows it as hex text both ways, sends it, and runs test
// scripts (BLN_TestCode.txt). Its message boxes are in Chinese only.
#include "tavr/tavr_api.h"
#include "toolcore/led_command.h"
#include "ui/template_dialog.h"

#include <atomic>

class QTableWidget;

namespace dactyl::tools {

class CDlgCtlBln : public ui::TemplateDialog {
public:
    explicit CDlgCtlBln(PSHANDLE handle, QWidget* parent = nullptr);

    // The two colour grids: start/end (2 x 3 cells) and colours 1..5 (5 x 8).
    QTableWidget* startEndGrid() const { return startEnd_; }
    QTableWidget* colourGrid() const { return colours_; }

    void OnFunctionChanged();
    void OnOptionsToText(); // "#更新到编码"
    void OnTextToOptions(); // "#更新到选项"
    // "编码操作": sends the encoding text; true when the module accepted it.
    bool OnSend();
    void OnScriptTest(); // "一键测试"

    // Sends one encoding text (the script runner and OnSend).
    bool SendText(const QString& text);

private:
    void reject() override;
    // Options from the controls; false when the cycle count is not hex.
    bool takeOptions(toolcore::LedOptions& options);
    void pushOptions(const toolcore::LedOptions& options);

    PSHANDLE handle_;
    QTableWidget* startEnd_ = nullptr;
    QTableWidget* colours_ = nullptr;
    std::atomic<bool> closing_{false};
};

} // namespace dactyl::tools
