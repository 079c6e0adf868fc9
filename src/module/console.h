#pragma once
// The virtual module's operator commands, one per line, as the stand-alone
// simulator reads them on standard input:
//   finger N                  place synthetic finger N (a new impression each press)
//   image PATH                place a BMP file, or a folder of BMPs, on the sensor
//   lift                      lift the finger
//   auto on|off               press whenever the module waits for a finger
//   fail CODE [COUNT] [INS]   answer CODE (hex) to the next COUNT commands
//                             (of instruction INS, hex); CODE may also be
//                             silent, corrupt or drop
//   quit
#include "module/module.h"

#include <string>

namespace dactyl::module {

struct ConsoleReply {
    bool ok = true;
    bool quit = false;
    std::string text; // "ok", or what was wrong with the line
};

ConsoleReply runConsoleCommand(Module& module, const std::string& line, std::uint32_t seed = 1);

} // namespace dactyl::module
