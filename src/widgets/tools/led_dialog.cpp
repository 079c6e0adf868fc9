/*
 * Builds the LED strip test dialog from a control table plus two bit grids, and turns its controls
 * into a command and back. takeOptions reads the controls into LedOptions, which toolcore encodes
 * to hex text; OnTextToOptions parses that text, decodes it and writes the result back through
 * pushOptions. SendText parses hex text, converts it to an LedCall and sends it with PS_ControlBLN
 * on the dialog's handle. OnScriptTest reads a script file, parses it and runs it through
 * DialogScriptHost, which sends each command with SendText and waits in nested event loops. The
 * closing_ flag, set by reject, makes those sends and waits stop once the dialog begins to close.
 */
#include "tools/led_dialog.h"

#include "device/device_list.h"
#include "ops/worker.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "toolcore/hex_text.h"
#include "toolcore/led_script.h"
#include "tools/tools.h"
#include "ui/data_exchange.h"
#include "ui/prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>

namespace dactyl::tools {

namespace {

using K = ui::ControlKind;

// These ids must match entries in kLedControls; the code reads and writes these controls by id.
constexpr int kFunction = 1067;
constexpr int kCycles = 1058;
constexpr int kEncoding = 1061;
constexpr int kTime = 1062;
constexpr int kDefaultScript = 1037;

// The buttons wired by the constructor are 2002 and 2001 for the two conversions, 1 for sending,
// 2003 for the script test and 2 for closing; kStaticId entries are never addressed by the code.
const ui::ControlEntry kLedControls[] = {
    {ui::kStaticId, K::GroupBox, "测试参数", 7, 4, 400, 150},
    {ui::kStaticId, K::Label, "功能码", 14, 18, 30, 10},
    {kFunction, K::ComboBox, "1-呼吸灯\n2-闪烁灯\n3-常开灯\n4-常闭灯\n5-渐开灯\n6-渐闭灯\n7-五彩灯",
     46, 16, 70, 120},
    {ui::kStaticId, K::Label, "时间位", 126, 18, 26, 10},
    {kTime, K::Edit, "36", 154, 16, 30, 12, ui::DigitsOnly},
    {ui::kStaticId, K::Label, "循环次数 0x", 194, 18, 44, 10},
    {kCycles, K::HexEdit, "00", 240, 16, 24, 12, ui::UpperCase},
    {ui::kStaticId, K::Label, "(在常开、常闭、渐开、渐闭中无效)", 268, 18, 134, 10},
    {ui::kStaticId, K::Label, "颜色码", 14, 36, 30, 10},
    {ui::kStaticId, K::Label, "指令编码", 14, 128, 36, 10},
    {kEncoding, K::Edit, "01 04 01 00", 52, 126, 200, 12, ui::UpperCase},
    {ui::kStaticId, K::Label, "功能码 + {起始颜色+结束颜色} / {时间位 颜色1~颜色5} + 循环次数", 14,
     158, 390, 10},
    {ui::kStaticId, K::Label,
     "XX        + {XX XX}/{XX XX XX XX XX XX}                              + XX", 14, 170, 390, 10},
    {2002, K::Button, "#更新到编码", 258, 125, 70, 14},
    {2001, K::Button, "#更新到选项", 332, 125, 70, 14},
    {kDefaultScript, K::CheckBox, "使用默认BLN_TestCode.txt", 14, 188, 140, 10},
    {1, K::Button, "编码操作", 160, 186, 60, 14, ui::DefaultButton},
    {2003, K::Button, "一键测试", 226, 186, 60, 14},
    {2, K::Button, "退出", 340, 186, 60, 14},
};
const ui::DialogLayout kLedDialog{"灯带控制测试", 414, 208, "MS Shell Dlg", 9, kLedControls};

// Every cell edited in place with a drop-down of 0 and 1.
class BitDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // A fresh combo offering only "0" and "1" is used for each edit, so a cell edited through the
    // delegate can only end up holding one of those two texts.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        auto* combo = new QComboBox(parent);
        combo->addItems({QStringLiteral("0"), QStringLiteral("1")});
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        // The editor opens with the cell's current text selected.
        static_cast<QComboBox*>(editor)->setCurrentText(index.data().toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        // Writes the chosen "0" or "1" back as the cell text, which takeRow later reads.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }
};

// Column 0 holds the row labels and every other cell starts at "0". Odd rows are light green and
// even rows off-white, so row 0 gets (250, 250, 245).
QTableWidget* makeGrid(QWidget* parent, const QStringList& columns, const QList<int>& widths,
                       const QStringList& rows) {
    auto* grid = new QTableWidget(int(rows.size()), int(columns.size()), parent);
    grid->setObjectName(QStringLiteral("1111"));
    grid->setHorizontalHeaderLabels(columns);
    grid->verticalHeader()->setVisible(false);
    grid->setItemDelegate(new BitDelegate(grid));
    grid->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::DoubleClicked);
    for (int c = 0; c < widths.size(); ++c)
        grid->setColumnWidth(c, widths[c]);
    for (int r = 0; r < rows.size(); ++r) {
        auto* item = new QTableWidgetItem(rows[r]);
        grid->setItem(r, 0, item);
        const QColor back = r % 2 ? QColor(230, 250, 230) : QColor(250, 250, 245);
        for (int c = 0; c < columns.size(); ++c) {
            // Column 0 already holds the label item created above, so only the later columns get a
            // new "0" item before the shared background is set.
            if (c > 0)
                grid->setItem(r, c, new QTableWidgetItem(QStringLiteral("0")));
            grid->item(r, c)->setBackground(back);
        }
    }
    // Both grids get the same geometry and overlap; OnFunctionChanged keeps only one of them
    // visible.
    grid->setGeometry(70, 67, 490, 113);
    grid->setAccessibleName(QStringLiteral("颜色码"));
    return grid;
}

// Cell c goes to column c + 1 because column 0 holds the label. N must not exceed the grid's
// column count minus one.
template <std::size_t N>
void pushRow(QTableWidget* grid, int row, const std::array<std::uint8_t, N>& cells) {
    for (std::size_t c = 0; c < N; ++c)
        grid->item(row, int(c) + 1)->setText(QString::number(cells[c]));
}

// Keeps only the low bit of each cell's integer value. "1" gives 1, "3" gives 1, and text that is
// not a number gives 0, because QString::toInt returns 0 on failure.
template <std::size_t N>
void takeRow(const QTableWidget* grid, int row, std::array<std::uint8_t, N>& cells) {
    for (std::size_t c = 0; c < N; ++c)
        cells[c] = std::uint8_t(grid->item(row, int(c) + 1)->text().toInt() & 1);
}

void box(const QString& text, ui::MessageIcon icon = ui::MessageIcon::Standard) {
    ui::prompts().message(text, ui::MessageButtons::Ok, {}, icon);
}

// A function-local static, so the text is built once on first use.
const QString& illegalCharacters() {
    static const QString text = QStringLiteral("Error：写入数据中有非法字符");
    return text;
}

// Parses hex text the dialog's way; the message shown when it cannot.
bool parseHex(const QString& text, toolcore::Bytes& bytes) {
    // ParseLedHex decides the outcome; this switch only maps each failure to its Chinese message
    // box.
    switch (toolcore::ParseLedHex(text.toStdString(), bytes)) {
    case toolcore::LedParse::Ok:
        return true;
    case toolcore::LedParse::IllegalCharacter:
        box(illegalCharacters());
        return false;
    case toolcore::LedParse::TooLong:
        box(QStringLiteral("Error：写入数据超过32字节"));
        return false;
    }
    // Reached only for an outcome that none of the cases above handles.
    return false;
}

// The script runner's pauses keep the dialog responsive; closing it ends them.
class DialogScriptHost final : public toolcore::LedScriptHost {
public:
    // Holds references only. It is built as a local in OnScriptTest, so it never outlives the
    // dialog or its flag.
    DialogScriptHost(CDlgCtlBln& dialog, const std::atomic<bool>& closing)
        : dialog_(dialog), closing_(closing) {}
    // Once the dialog is closing, returns false without sending anything. Otherwise returns
    // whatever SendText reports.
    bool send(const std::string& command) override {
        return !closing_ && dialog_.SendText(QString::fromStdString(command));
    }
    // Waits in slices of at most 50 ms, each in its own nested event loop, so clicks and the close
    // request are handled meanwhile. For example, pause(120) runs loops of about 50, 50 and 20 ms.
    // Returns false if closing began before or during the wait.
    bool pause(int ms) override {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!closing_ && elapsed.elapsed() < ms) {
            QEventLoop loop;
            QTimer::singleShot(std::min<qint64>(50, ms - elapsed.elapsed()), &loop,
                               &QEventLoop::quit);
            loop.exec();
        }
        return !closing_;
    }
    void print(const std::string& text) override { platform::diagnosticPrint(text); }

private:
    CDlgCtlBln& dialog_;
    const std::atomic<bool>& closing_;
};

} // namespace

// The grids are created before pushOptions, which writes into them. OnFunctionChanged runs once
// here so that only one grid is visible from the start.
CDlgCtlBln::CDlgCtlBln(PSHANDLE handle, QWidget* parent)
    : ui::TemplateDialog(kLedDialog, parent), handle_(handle) {
    setWindowTitle(QStringLiteral("灯带控制测试"));
    startEnd_ =
        makeGrid(this,
                 {QStringLiteral("颜色序号"), QStringLiteral("红(R)"), QStringLiteral("绿(G)"),
                  QStringLiteral("蓝(B)")},
                 {80, 80, 80, 80}, {QStringLiteral("起始颜色"), QStringLiteral("结束颜色")});
    colours_ =
        makeGrid(this,
                 {QStringLiteral("颜色序号"), QStringLiteral("B7(F)"), QStringLiteral("B6(红)"),
                  QStringLiteral("B5(绿)"), QStringLiteral("B4(蓝)"), QStringLiteral("B3(F)"),
                  QStringLiteral("B2(红)"), QStringLiteral("B1(绿)"), QStringLiteral("B0(蓝)")},
                 {70, 50, 52, 52, 52, 50, 52, 52, 52},
                 {QStringLiteral("颜色1"), QStringLiteral("颜色2"), QStringLiteral("颜色3"),
                  QStringLiteral("颜色4"), QStringLiteral("颜色5")});
    // Default options fill the controls. The encoding text is then set on its own, because
    // pushOptions does not touch it.
    pushOptions(toolcore::LedOptions{});
    setCaption(kEncoding, QStringLiteral("01 04 01 00"));
    if (auto* check = controlAs<QCheckBox>(kDefaultScript))
        check->setChecked(true);
    OnFunctionChanged();
    onSelChange(kFunction, [this] { OnFunctionChanged(); });
    onClicked(2002, [this] { OnOptionsToText(); });
    onClicked(2001, [this] { OnTextToOptions(); });
    onClicked(1, [this] { OnSend(); });
    onClicked(2003, [this] { OnScriptTest(); });
    onClicked(2, [this] { reject(); });
}

// The flag is set before the base class closes the dialog, so a running script's current pause or
// next send sees it and returns false.
void CDlgCtlBln::reject() {
    closing_ = true;
    ui::TemplateDialog::reject();
}

// The combo's index is zero-based, so index + 1 is what gets compared with kLedMultiColour. The
// start/end grid shows for every other function.
void CDlgCtlBln::OnFunctionChanged() {
    const bool multiColour =
        controlAs<QComboBox>(kFunction)->currentIndex() + 1 == toolcore::kLedMultiColour;
    startEnd_->setVisible(!multiColour);
    colours_->setVisible(multiColour);
}

// The time is checked against 1..100 first; on any failure, options is left unwritten. Only the
// first two characters of the cycle text are parsed: "0A" gives 10, "ABC" parses as "AB", and
// empty text gives 0.
bool CDlgCtlBln::takeOptions(toolcore::LedOptions& options) {
    ui::DataExchange take(*this, ui::DataExchange::Take);
    unsigned time = options.time;
    take.unsignedNumber(kTime, time, 1, 100);
    if (!take.ok())
        return false;
    toolcore::Bytes cycles;
    if (!parseHex(caption(kCycles).left(2), cycles))
        return false;
    // currentIndex is -1 when nothing is selected, so it is clamped to 0.
    options.functionIndex = std::max(0, controlAs<QComboBox>(kFunction)->currentIndex());
    options.time = time;
    options.cycles = cycles.empty() ? 0 : cycles.front();
    // Both grids are read whichever one is visible, so hidden rows still carry their last values
    // into the options.
    for (int row = 0; row < 2; ++row)
        takeRow(startEnd_, row, options.startEnd[row]);
    for (int row = 0; row < 5; ++row)
        takeRow(colours_, row, options.colours[row]);
    return true;
}

void CDlgCtlBln::pushOptions(const toolcore::LedOptions& options) {
    controlAs<QComboBox>(kFunction)->setCurrentIndex(options.functionIndex);
    setCaption(kTime, QString::number(options.time));
    // Two uppercase hex digits, so 10 shows as "0A", the same form that takeOptions parses back.
    setCaption(kCycles, QString::asprintf("%02X", options.cycles));
    for (int row = 0; row < 2; ++row)
        pushRow(startEnd_, row, options.startEnd[row]);
    for (int row = 0; row < 5; ++row)
        pushRow(colours_, row, options.colours[row]);
}

void CDlgCtlBln::OnOptionsToText() {
    toolcore::LedOptions options;
    if (!takeOptions(options))
        return;
    setCaption(kEncoding, QString::fromStdString(
                              toolcore::FormatHexBytes(toolcore::EncodeLedCommand(options))));
}

// Options are first filled from the controls, and DecodeLedCommand then works on that filled
// struct. An invalid time or cycle value stops this before the encoding text is parsed.
void CDlgCtlBln::OnTextToOptions() {
    toolcore::LedOptions options;
    if (!takeOptions(options))
        return;
    toolcore::Bytes bytes;
    if (!parseHex(caption(kEncoding), bytes))
        return;
    if (!toolcore::DecodeLedCommand(bytes, options))
        return box(QStringLiteral("编码错误!"));
    pushOptions(options);
    // The decoded function may differ from the previous one, so grid visibility is refreshed.
    OnFunctionChanged();
}

// Each failure shows its own message box before returning false, whether the text came from OnSend
// or from a script line.
bool CDlgCtlBln::SendText(const QString& text) {
    toolcore::Bytes bytes;
    if (!parseHex(text, bytes))
        return false;
    toolcore::LedCall call;
    if (!toolcore::LedCallFor(bytes, call)) {
        box(QStringLiteral("编码错误!"));
        return false;
    }
    // The handle is the one passed to the constructor. A nonzero result is shown as a hex error
    // code, for example 1 shows as 0x1.
    const int r = PS_ControlBLN(handle_, 0xFFFFFFFF, call.function, call.cycles,
                                call.colours.data(), call.time);
    if (r != 0) {
        box(QString::asprintf("ERR: 操作失败! (nErrCode=0x%X)", unsigned(r)));
        return false;
    }
    return true;
}

bool CDlgCtlBln::OnSend() {
    return SendText(caption(kEncoding));
}

// The script path is either BLN_TestCode.txt in the program folder, when the box is checked, or
// the first file picked. The file is read as GBK text of at most 1 << 20 = 1,048,576 bytes.
void CDlgCtlBln::OnScriptTest() {
    std::string path;
    if (auto* check = controlAs<QCheckBox>(kDefaultScript); check && check->isChecked()) {
        path = platform::joinPath(platform::programFolder(), "BLN_TestCode.txt");
    } else {
        ui::FileDialogRequest request;
        request.filter = QStringLiteral("灯带测试代码(*.txt)|*.txt|All File(*.*)|*.*||");
        request.defaultExtension = QStringLiteral("txt");
        const QStringList chosen = ui::prompts().openFiles(request);
        if (chosen.isEmpty())
            return;
        path = chosen.front().toStdString();
    }
    std::string text;
    if (!platform::readGbkText(path, text, std::size_t{1} << 20))
        return box(QStringLiteral("ERR: 测试文件不存在!"));
    const toolcore::LedScript script = toolcore::ParseLedScript(text);
    if (script.tooLong)
        return box(QStringLiteral("ERR: 测试文件中有过长的指令!"));
    // The nested event loops inside pause let the user click again, so the button stays disabled
    // to keep a second run from starting inside the first.
    setControlEnabled(2003, false);
    DialogScriptHost host(*this, closing_);
    const toolcore::LedScriptEnd end = toolcore::RunLedScript(script, host);
    setControlEnabled(2003, true);
    // The success box appears only when the runner reports Finished; a run stopped by closing or
    // by a failed send ends silently.
    if (end == toolcore::LedScriptEnd::Finished)
        box(QStringLiteral("Succ: 测试结束."), ui::MessageIcon::Information);
}

// The connection stays open for the dialog's whole modal run, because the dialog sends through its
// handle.
void OnLedStrip(const ToolsWindow& w) {
    const auto device = ops::TakeValuesAndSelectedDevice(w.host);
    if (!device)
        return;
    device::DeviceConnection connection(*device);
    if (!connection.ok()) {
        w.host.EnableControls(true, true, true);
        return;
    }
    CDlgCtlBln dialog(connection.handle(), &w.dialog);
    ui::prompts().runDialog(dialog);
}

} // namespace dactyl::tools
