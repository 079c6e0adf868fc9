#pragma once
// CDLGCOM, the COM-port picker shown before the first COM opening: the
// serial ports of this machine by stable COM number with their device paths,
// plus the virtual module's port.
#include "ui/template_dialog.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace dactyl::device {

class CDLGCOM : public ui::TemplateDialog {
public:
    // `ports`: the lines of the combo ("COM3  /dev/ttyS2"); the last is selected.
    explicit CDLGCOM(const QStringList& ports, QWidget* parent = nullptr);

    // The chosen COM port index (COM number - 1) after OK.
    int result() const { return result_; }
    // Selects the line of COM `comNumber`, as the operator would; false when
    // it is not listed.
    bool selectPort(int comNumber);

    // The lines for this machine's ports, in COM-number order.
    static QStringList PortLines();
    // Runs the dialog: the chosen port index, or nullopt when cancelled,
    // closed, or there is no serial port ("未发现串口设备!").
    static std::optional<int> Choose(QWidget* parent);

private:
    void OnOK();
    int result_ = -1;
};

} // namespace dactyl::device
