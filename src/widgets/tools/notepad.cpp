/*
 * Provides the notepad dialog that reads or writes one 32-byte page of the module as hex text,
 * together with the notepad and random-number actions of the main window. OnOK checks that the
 * page number is within 0..15. In Read mode it calls PSReadInfo and shows the bytes; in Write mode
 * it parses the text with ParseNotepadText and calls PSWriteInfo. Each module call stores its
 * result in lastResult_, which OnNotepad reads after the modal dialog closes to report in the main
 * window. OnRandomNumber fetches four bytes and shows them as eight hex digits.
 */
#include "tools/notepad.h"

#include "app/ui_language.h"
#include "device/device_list.h"
#include "ops/worker.h"
#include "toolcore/hex_text.h"
#include "tools/tools.h"
#include "ui/data_exchange.h"
#include "ui/prompts.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace dactyl::tools {

namespace {

using K = ui::ControlKind;

// 1058 is the page edit and 1061 the content edit. The demo button 2001 is hidden in the table,
// and the constructor shows it only in Write mode.
const ui::ControlEntry kNotepadControls[] = {
    {1001, K::Label, "页码: ", 10, 12, 30, 10},
    {1058, K::Edit, "0", 42, 10, 40, 12, ui::DigitsOnly},
    {1003, K::Label, "页码范围:0~15; 内容:32bytes", 90, 12, 170, 10},
    {1002, K::Label, "内容: ", 10, 30, 30, 10},
    {1061, K::Edit, "", 42, 28, 228, 44, ui::MultiLine | ui::UpperCase},
    {1, K::Button, "读记事本", 42, 80, 60, 14, ui::DefaultButton},
    {2001, K::Button, "示范", 110, 80, 50, 14, ui::Hidden},
    {2, K::Button, "退出", 220, 80, 50, 14},
};
const ui::DialogLayout kNotepadDialog{"读/写 记事本", 280, 102,
                                      "MS Shell Dlg", 9,   kNotepadControls};

// Exactly 32 space-separated bytes, the page size stated in label 1003.
constexpr const char* kDemoContent = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 12 23 56 78 "
                                     "9A BC DE F0 00 00 00 00 00 00 00 00";

// Picks the text by interface language and turns each \r\n into \n before showing it.
void box(const QString& chinese, const QString& english,
         ui::MessageIcon icon = ui::MessageIcon::Standard) {
    // Line breaks as the window's own boxes show them.
    QString text = app::PickLanguage(chinese, english);
    ui::prompts().message(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                          ui::MessageButtons::Ok, {}, icon);
}

QString contentText(const ui::TemplateDialog& dialog) {
    return dialog.caption(1061);
}

} // namespace

// The table holds Chinese captions; the constructor replaces them according to the interface
// language. The OK button's caption follows the mode.
CDlgNotepad::CDlgNotepad(PSHANDLE handle, std::uint32_t address, Mode mode, QWidget* parent)
    : ui::TemplateDialog(kNotepadDialog, parent), handle_(handle), address_(address), mode_(mode) {
    const bool chinese = app::IsChineseInterface();
    const auto lang = [chinese](const char* zh, const char* en) {
        return QString::fromUtf8(chinese ? zh : en);
    };
    setWindowTitle(lang("读/写 记事本", "Read/Write Notepad"));
    setCaption(1001, lang("页码: ", "PageID: "));
    setCaption(1002, lang("内容: ", "Content: "));
    setCaption(1003, lang("页码范围:0~15; 内容:32bytes", "Page range:0~15; Size:32bytes"));
    setCaption(1, mode == Read ? lang("读记事本", "ReadNote") : lang("写记事本", "WriteNote"));
    setCaption(2001, lang("示范", "Demo"));
    setCaption(2, lang("退出", "Cancel"));
    setControlVisible(2001, mode == Write);
    onClicked(1, [this] { OnOK(); });
    onClicked(2001, [this] { OnDemo(); });
    onClicked(2, [this] { reject(); });
}

void CDlgNotepad::OnDemo() {
    setCaption(1061, QString::fromLatin1(kDemoContent));
}

// page_ changes only after the page number passes the 0..15 check; bad input leaves the previous
// page and does nothing else. In Read mode, a failure leaves the content edit as it was.
void CDlgNotepad::OnOK() {
    unsigned page = page_;
    ui::DataExchange take(*this, ui::DataExchange::Take);
    take.unsignedNumber(1058, page, 0, 15);
    if (!take.ok())
        return;
    page_ = page;
    if (mode_ == Read) {
        // Zero-initialised, so any bytes the read does not fill stay 0.
        toolcore::NotepadPage bytes{};
        lastResult_ = PSReadInfo(handle_, address_, int(page_), bytes.data());
        if (lastResult_ == 0)
            setCaption(1061, QString::fromStdString(toolcore::FormatHexBytes(bytes)));
        else
            box(QStringLiteral("读记事本失败! ×"), QStringLiteral("Read Noteoad Failed! ×"));
        return;
    }
    toolcore::NotepadPage bytes{};
    // Each parse failure shows its message and returns without calling the module, so lastResult_
    // keeps the value of the last real attempt, or -1 if there was none.
    switch (toolcore::ParseNotepadText(contentText(*this).toStdString(), bytes)) {
    case toolcore::NotepadParse::Ok:
        break;
    case toolcore::NotepadParse::LengthFormat:
        return box(QStringLiteral("输入格式错误，请重新输入!\r\n\r\n格式为: 00 FF "
                                  "(请补齐每位16进制数 00~FF)"),
                   QStringLiteral("Input format error, please re-enter! \r\n\r\n format: 00 FF "
                                  "(please each filled hexadecimal number 00 ~ FF)"));
    case toolcore::NotepadParse::Separator:
        return box(QStringLiteral("输入格式错误，请重新输入!\r\n\r\n格式为: 00 FF "
                                  "(每个16进制数之间用一个空格隔开)"),
                   QStringLiteral("Input format error, please re-enter! \r\n\r\n format: 00 FF "
                                  "(hexadecimal number between with a separate space)"));
    case toolcore::NotepadParse::IllegalCharacter:
        return box(
            QStringLiteral("输入非法字符，请重新输入!\r\n\r\n只允许输入16进制数,如0~9，a~f，A~F"),
            QStringLiteral("Illegal importation of characters, please re-enter! \r\n\r\n "
                           "only allows the importation of hexadecimal number, such as 0 "
                           "~ 9, a ~ f, A ~ F"));
    case toolcore::NotepadParse::TooLong:
        // A page holds 32 bytes; longer content is refused, not cut.
        return box(QStringLiteral("输入内容超过32字节，请重新输入!"),
                   QStringLiteral("The content is longer than 32 bytes, please re-enter!"));
    }
    // Only reached when the text parsed into a full page.
    lastResult_ = PSWriteInfo(handle_, address_, int(page_), bytes.data());
    if (lastResult_ == 0)
        box(QStringLiteral("写记事本操作成功! √"), QStringLiteral("Write Notepad Success! √"),
            ui::MessageIcon::Information);
    else
        box(QStringLiteral("写记事本失败! ×"), QStringLiteral("Write Noteoad Failed! ×"));
}

// The connection stays open while the dialog runs because the dialog uses its handle and address.
// The result is reported only after the dialog closes. A dialog closed without any attempt still
// has lastResult -1, which is reported as a failure.
void OnNotepad(const ToolsWindow& w, bool write) {
    const auto device = ops::TakeValuesAndSelectedDevice(w.host);
    if (!device)
        return;
    device::DeviceConnection connection(*device);
    if (!connection.ok()) {
        w.host.EnableControls(true, true, true);
        return;
    }
    CDlgNotepad dialog(connection.handle(), connection.address(),
                       write ? CDlgNotepad::Write : CDlgNotepad::Read, &w.dialog);
    ui::prompts().runDialog(dialog);
    const bool ok = dialog.lastResult() == 0;
    if (write)
        w.host.ShowInfoLang(ok ? QStringLiteral("写记事本操作成功!")
                               : QStringLiteral("写记事本操作失败! ×"),
                            ok ? QStringLiteral("Write Notepad Success!")
                               : QStringLiteral("Write Notepad Failed! ×"),
                            ok);
    else
        w.host.ShowInfoLang(
            ok ? QStringLiteral("读记事本操作成功!") : QStringLiteral("读记事本操作失败! ×"),
            ok ? QStringLiteral("Read Notepad Success!") : QStringLiteral("Read Notepad Failed! ×"),
            ok);
}

// The connection is closed before reporting. The four bytes are printed in order, so {0x12, 0xAB,
// 0x00, 0x7F} shows as "12AB007F".
void OnRandomNumber(const ToolsWindow& w) {
    const auto device = ops::TakeValuesAndSelectedDevice(w.host);
    if (!device)
        return;
    device::DeviceConnection connection(*device);
    if (!connection.ok()) {
        w.host.EnableControls(true, true, true);
        return;
    }
    // Zeroed first, so a failed call cannot leave uninitialised bytes behind.
    unsigned char random[4] = {0, 0, 0, 0};
    const int r = PSGetRandomData(connection.handle(), connection.address(), random);
    connection.close();
    if (r != 0) {
        w.host.ShowInfoLang(QStringLiteral("获取随机数失败! ×"),
                            QStringLiteral("Fail to get random data! ×"), false);
        return;
    }
    const QString digits =
        QString::asprintf("%02X%02X%02X%02X", random[0], random[1], random[2], random[3]);
    w.host.ShowInfoLang(QStringLiteral("获取到的随机数为: ") + digits,
                        QStringLiteral("The random data is: ") + digits, true);
}

} // namespace dactyl::tools
