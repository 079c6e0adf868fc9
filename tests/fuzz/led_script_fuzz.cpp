// Arbitrary LED test scripts: the reader keeps every token and command within
// its room, and running one sends only what the reader produced.
#include "toolcore/hex_text.h"
#include "toolcore/led_command.h"
#include "toolcore/led_script.h"

#include <cstdlib>

using namespace dactyl::toolcore;

namespace {

struct Host : LedScriptHost {
    bool send(const std::string& command) override {
        if (command.size() > kLedScriptTokenChars)
            std::abort();
        Bytes bytes;
        LedCall call;
        return ParseLedHex(command, bytes) == LedParse::Ok && LedCallFor(bytes, call);
    }
    bool pause(int) override { return true; }
    void print(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const LedScript script =
        ParseLedScript(std::string_view(reinterpret_cast<const char*>(data), size));
    if (script.tooLong && !script.steps.empty())
        std::abort();
    for (const LedScriptStep& step : script.steps)
        if (step.text.size() > kLedScriptTokenChars)
            std::abort();
    Host host;
    RunLedScript(script, host);
    return 0;
}
