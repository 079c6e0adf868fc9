#pragma once
// The device library's registry of modules it can reach besides the system's
// serial ports: the program attaches its virtual module here, tests attach
// theirs. Also the library-wide timeouts (injectable so tests stay fast).
#include "link/link.h"
#include "link/serial.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dactyl::tavr {

enum class DeviceKind { Usb = 0, Com = 1, UDisk = 2, IS917 = 3 };

// Yields a fresh, connected link each time a module is opened; nullptr when the
// module cannot be reached now.
using LinkFactory = std::function<std::unique_ptr<link::Link>()>;

// Attaches a module of a kind other than Com; returns its device index (0, 1, …
// in order of attachment per kind). IS917 bridges carry vendor and product ids.
int attachDevice(DeviceKind kind, LinkFactory factory, std::string vendorId = "1F75",
                 std::string productId = "0917");
// Removes every attached module and COM mapping (handles already open stay usable).
void detachAll();
int attachedCount(DeviceKind kind);

// COM port numbers: a number may name a device path (a pseudo-terminal, a port
// given on the command line) or a link factory (an in-process virtual module;
// the library sets the link's baud to the opening's rate). A mapped number hides
// a system port of the same number. `label` is shown in the port list.
void mapComPort(int comNumber, std::string devicePath, std::string label = {});
void mapComPort(int comNumber, LinkFactory factory, std::string label = {});
void unmapComPort(int comNumber);

struct ComPort {
    int comNumber = 0;
    std::string path;  // device path; empty for a link factory
    std::string label; // what to show beside "COM<n>"
    bool registered = false;
};
// The system's serial ports plus the mapped ones, by COM number.
std::vector<ComPort> listComPorts();
// The lowest COM number that names no port yet (at least `from`).
int firstFreeComNumber(int from = 1);

struct Timeouts {
    // Allowance for a module to process a command, on top of the line time.
    int replyMs = 2000;
    // Line time is multiplied by this (in percent) for its allowance.
    int lineAllowancePercent = 150;
    // Gap allowed between two step reports of an automatic operation (a module
    // waits for fingers in between).
    int autoStepMs = 60000;
    // After PS_Cancel: how long the blocked call waits for the module's final report.
    int cancelGraceMs = 2000;
    // After a call that ended before its reply was whole, the next call waits
    // until the line has been this quiet (or the rest of the reply must have
    // crossed it) before it speaks.
    int drainSilenceMs = 100;
};
void setTimeouts(const Timeouts& timeouts);
Timeouts timeouts();

} // namespace dactyl::tavr
