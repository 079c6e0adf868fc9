#pragma once
// Serial ports and pseudo-terminals as byte links.
#include "link/link.h"

#include <memory>
#include <string>
#include <vector>

namespace dactyl::link {

enum class SerialOpenError {
    None = 0,
    Missing,          // no such device
    Busy,             // another program holds the port
    PermissionDenied, // the user may not open it
    NotSerial,        // the path is not a terminal device
    Failed,           // any other system error
};

// Opens a serial device in raw 8N1 at `baud` bits per second (standard and
// non-standard rates). The port is held exclusively (TIOCEXCL and flock), so a
// second opener gets Busy. nullptr and `error` set when it cannot be opened.
std::unique_ptr<Link> openSerial(const std::string& path, int baud, SerialOpenError* error);

struct PtyOptions {
    // Line speed of the master end: used for pacing, and when `garbleOnMismatch`
    // is set, bytes cross garbled while the slave's speed differs (as on a UART).
    int baud = 0;
    // Both directions at the line rate (10 bits a byte): output is delivered
    // no faster, and input is read no sooner than it would have arrived.
    bool paced = false;
    bool garbleOnMismatch = true;
};

// The master end of a new pseudo-terminal, served like a module's UART; the
// slave is made raw at once and a slave descriptor is kept open (otherwise the
// master reads EIO while no client has the slave open). Clients open
// `slavePath` with openSerial().
struct PseudoTerminal {
    std::unique_ptr<Link> master;
    std::string slavePath;
};
// master is nullptr (and `error` says why) when no pseudo-terminal could be made.
PseudoTerminal openPseudoTerminal(PtyOptions options = {}, std::string* error = nullptr);

// A serial port of this machine numbered as a COM port: ttyS<n> is COM<n+1>,
// ttyUSB<n> COM<n+33>, ttyACM<n> COM<n+65>, other devices named under
// /dev/serial/by-id from COM97 on, so a port keeps its number across runs.
struct SerialPortInfo {
    int comNumber = 0;
    std::string path;        // the device node, e.g. /dev/ttyUSB0
    std::string description; // stable name from /dev/serial/by-id, when there is one
};

// The serial ports that really exist (ttyS nodes without a UART are left out),
// ordered by COM number.
std::vector<SerialPortInfo> listSystemSerialPorts();

// `root` replaces "/dev" (tests list a fake tree; ttyS checks are skipped there).
std::vector<SerialPortInfo> listSystemSerialPorts(const std::string& root);

} // namespace dactyl::link
