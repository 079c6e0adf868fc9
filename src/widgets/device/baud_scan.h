#pragma once
// The baud scan of a COM opening, off the interface thread: each try opens
// the port and checks the password, which takes seconds on a silent port, so
// the window keeps painting meanwhile.
#include <QString>
#include <functional>
#include <span>

class QWidget;

namespace dactyl::device {

// One try at a baud multiple (9600 x multiple); runs on the scan's thread.
// True ends the scan (the module answered, or the port will not open at any rate).
using BaudTry = std::function<bool(int multiple)>;

// Tries the multiples in order. Meanwhile the cursor is busy and, once the
// scan takes longer than a moment, a small modal progress over `parent` names
// the port and the baud rate being tried; its Cancel stops the scan after the
// current try. Returns false when the operator cancelled.
bool ScanBaudRates(QWidget* parent, int port, std::span<const int> multiples,
                   const BaudTry& tryOne);

// The progress line for a try, in the interface language.
QString BaudScanText(int port, int baud, int attempt, int attempts);

} // namespace dactyl::device
