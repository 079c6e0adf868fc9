// Arbitrary text as the simulator's command line (arguments split at NUL
// bytes) and as console lines: every input is parsed or refused with a
// message, and no line hangs or crashes the module.
#include "module/console.h"
#include "options.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace dactyl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> args;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const sim::ParsedOptions parsed = sim::parseOptions(args);
    if (!parsed.help && !parsed.options && parsed.error.empty())
        std::abort();

    // The same text as console input, against a module without a link.
    static module::Module vm(nullptr);
    module::ConsoleLines lines;
    for (const auto& line : lines.feed(text)) {
        if (line.tooLong)
            continue;
        if (line.text.size() > module::ConsoleLines::kMaxLineBytes)
            std::abort();
        const module::ConsoleReply reply = module::runConsoleCommand(vm, line.text);
        if (!reply.ok && reply.text.rfind("error: ", 0) != 0)
            std::abort();
    }
    vm.clearFaults();
    return 0;
}
