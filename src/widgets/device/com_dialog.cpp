/*
 * CDLGCOM is a dialog built from the kComDialog table that lists serial ports, one line per port
 * from PortLines. Choose builds the lines, runs the dialog through the prompts and returns the
 * chosen port as its COM number minus one. It returns nothing when there is no port or the
 * operator cancels. The combo starts on the last line; selectPort can move it to a given COM
 * number. comNumberOf reads the number back out of a line, so the line format of PortLines and
 * that parsing must stay in step.
 */
#include "device/com_dialog.h"

#include "app/ui_language.h"
#include "device/virtual_modules.h"
#include "tavr/registry.h"
#include "ui/prompts.h"

#include <QComboBox>

namespace dactyl::device {

namespace {

using K = ui::ControlKind;

// Ids 1 and 2 are the OK and Cancel buttons wired in the constructor; the Chinese texts here are
// replaced there by the interface language.
const ui::ControlEntry kComControls[] = {
    {1072, K::GroupBox, "设置串口参数", 7, 5, 173, 60},
    {1073, K::Label, "串口号:", 16, 21, 34, 10},
    {1067, K::ComboBox, "", 52, 19, 120, 80},
    {1074, K::Label, "软件会先搜索USB和UDISK设备，而后搜索串口，\n需要先设置串口号", 16, 38, 158,
     24},
    {1, K::Button, "确定", 38, 72, 50, 14, ui::DefaultButton},
    {2, K::Button, "取消", 100, 72, 50, 14},
};
const ui::DialogLayout kComDialog{"打开设备", 187, 94, "MS Shell Dlg", 9, kComControls};

// "COM12  /dev/ttyUSB0" -> 12: the digits after the first three characters.
int comNumberOf(const QString& line) {
    // Stops at the first non-digit; a line with no digit there gives 0, which OnOK turns into -1.
    int number = 0;
    for (int i = 3; i < line.size() && line[i].isDigit(); ++i)
        number = number * 10 + line[i].digitValue();
    return number;
}

} // namespace

CDLGCOM::CDLGCOM(const QStringList& ports, QWidget* parent)
    : ui::TemplateDialog(kComDialog, parent) {
    auto* combo = controlAs<QComboBox>(1067);
    combo->addItems(ports);
    // Starts on the last port; an empty list gives index -1, no selection.
    combo->setCurrentIndex(static_cast<int>(ports.size()) - 1);

    const bool chinese = app::IsChineseInterface();
    setWindowTitle(chinese ? QStringLiteral("打开设备") : QStringLiteral("Open Device"));
    setCaption(1072, chinese ? QStringLiteral("设置串口参数") : QStringLiteral("Select COM"));
    setCaption(1073, chinese ? QStringLiteral("串口号:") : QStringLiteral("COM:"));
    setCaption(1074, chinese ? QStringLiteral(
                                   "软件会先搜索USB和UDISK设备，而后搜索串口，\n需要先设置串口号")
                             : QStringLiteral("Software will first search for USB and UDISK "
                                              "equipment, and then search for the serial port."));
    setCaption(1, chinese ? QStringLiteral("确定") : QStringLiteral("OK"));
    setCaption(2, chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"));

    onClicked(1, [this] { OnOK(); });
    onClicked(2, [this] { reject(); });
}

void CDLGCOM::OnOK() {
    const QString text = controlAs<QComboBox>(1067)->currentText();
    // With no port selected the dialog is rejected, so Choose returns nothing.
    if (text.isEmpty()) {
        ui::prompts().message(QStringLiteral("当前无串口设备!"));
        reject();
        return;
    }
    // Zero-based: "COM3" gives 2.
    result_ = comNumberOf(text) - 1;
    accept();
}

// Picks the first line with that number; false leaves the selection as it was.
bool CDLGCOM::selectPort(int comNumber) {
    auto* combo = controlAs<QComboBox>(1067);
    for (int i = 0; i < combo->count(); ++i)
        if (comNumberOf(combo->itemText(i)) == comNumber) {
            combo->setCurrentIndex(i);
            return true;
        }
    return false;
}

QStringList CDLGCOM::PortLines() {
    QStringList lines;
    const VirtualModules virtualModules = CurrentVirtualModules();
    for (const tavr::ComPort& port : tavr::listComPorts()) {
        // Port 5 with path "/dev/ttyS4" and the same label gives "COM5  /dev/ttyS4"; the label is
        // added only when it differs from the path.
        QString line = QStringLiteral("COM%1").arg(port.comNumber);
        if (!port.path.empty())
            line += QStringLiteral("  ") + QString::fromStdString(port.path);
        // A port holding the virtual module gets that tag instead of its label.
        if (virtualModules.com && port.comNumber == virtualModules.comNumber)
            line += QStringLiteral("  (%1)").arg(
                app::PickLanguage(QStringLiteral("虚拟模块"), QStringLiteral("virtual module")));
        else if (!port.label.empty() && port.label != port.path)
            line += QStringLiteral("  (%1)").arg(QString::fromStdString(port.label));
        lines << line;
    }
    return lines;
}

std::optional<int> CDLGCOM::Choose(QWidget* parent) {
    const QStringList ports = PortLines();
    // Answers with a message and no dialog when no port is listed.
    if (ports.isEmpty()) {
        ui::prompts().message(QStringLiteral("未发现串口设备!"));
        return std::nullopt;
    }
    CDLGCOM dialog(ports, parent);
    if (ui::prompts().runDialog(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.result();
}

} // namespace dactyl::device
