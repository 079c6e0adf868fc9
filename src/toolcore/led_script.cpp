#include "toolcore/led_script.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dactyl::toolcore {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Leading decimal number as atoi reads it, limited to int.
int leadingNumber(const std::string& digits) {
    errno = 0;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

LedScript ParseLedScript(std::string_view text) {
    LedScript script;
    std::string pending;
    const auto flush = [&] {
        if (!pending.empty())
            script.steps.push_back({LedScriptStep::Kind::Send, std::move(pending), 0});
        pending.clear();
    };
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at]))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !isSpace(text[at]))
            ++at;
        if (at == start)
            break;
        const std::string token(text.substr(start, at - start));
        if (token.size() > kLedScriptTokenChars)
            return LedScript{{}, true};
        if (token.rfind("SL", 0) == 0) {
            flush();
            script.steps.push_back(
                {LedScriptStep::Kind::Pause, {}, leadingNumber(token.substr(2))});
        } else if (token[0] == ';') {
            flush();
            script.steps.push_back({LedScriptStep::Kind::Comment, token, 0});
        } else {
            if (pending.size() + 1 + token.size() > kLedScriptTokenChars)
                return LedScript{{}, true};
            pending += ' ';
            pending += token;
        }
    }
    flush();
    return script;
}

LedScriptEnd RunLedScript(const LedScript& script, LedScriptHost& host) {
    host.print("------------------------");
    LedScriptEnd end = LedScriptEnd::Finished;
    for (const LedScriptStep& step : script.steps) {
        if (step.kind == LedScriptStep::Kind::Send) {
            host.print("\nCMD:" + step.text);
            if (!host.send(step.text)) {
                end = LedScriptEnd::Stopped;
                break;
            }
        } else if (step.kind == LedScriptStep::Kind::Pause) {
            host.print("\nSleep(" + std::to_string(step.ms) + ")");
            if (step.ms > 0 && !host.pause(step.ms)) {
                end = LedScriptEnd::Cancelled;
                break;
            }
        } else {
            host.print(" " + step.text);
        }
    }
    host.print("\n");
    return end;
}

} // namespace dactyl::toolcore
