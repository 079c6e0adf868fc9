#pragma once
// The virtual module's operator commands, one per line, as the stand-alone
// simulator reads them on standard input:
//   finger N                  place synthetic finger N (a new impression each press)
//   moved                     place the last synthetic finger again, moved (its
//                             next impression), as an enrollment asks for
//   image PATH                place a BMP file, or a folder of BMPs, on the sensor
//   lift                      lift the finger
//   auto on|off               press whenever the module waits for a finger
//   fail CODE [COUNT] [INS]   answer CODE (hex) to the next COUNT commands
//                             (of instruction INS, hex); CODE may also be
//                             silent, corrupt or drop
//   quit
#include "module/module.h"

#include <string>
#include <string_view>
#include <vector>

namespace dactyl::module {

struct ConsoleReply {
    bool ok = true;
    bool quit = false;
    std::string text; // "ok", or what was wrong with the line
};

ConsoleReply runConsoleCommand(Module& module, const std::string& line, std::uint32_t seed = 1);

// Cuts the console's input into lines. A line longer than kMaxLineBytes is
// not kept: it is reported once, as soon as it is too long, and skipped to
// its end, so endless input costs no memory.
class ConsoleLines {
public:
    static constexpr std::size_t kMaxLineBytes = 4096;
    struct Line {
        std::string text; // without the line end
        bool tooLong = false;
    };
    std::vector<Line> feed(std::string_view bytes);

private:
    std::string pending_;
    bool skipping_ = false; // inside a line already reported as too long
};

// The reply to a line that was too long.
ConsoleReply lineTooLong();

} // namespace dactyl::module
