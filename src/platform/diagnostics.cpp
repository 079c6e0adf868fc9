#include "platform/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace dactyl::platform {

namespace {

// Held while printing, so removing the sink waits for a call in progress.
std::mutex& printMutex() {
    static std::mutex m;
    return m;
}
std::function<void(std::string_view)>& sink() {
    static std::function<void(std::string_view)> s;
    return s;
}

} // namespace

void diagnosticPrint(std::string_view text) {
    if (text.empty())
        return;
    std::lock_guard lock(printMutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (sink())
        sink()(text);
}

void diagnosticPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(needed));
    }
    va_end(args);
    diagnosticPrint(text);
}

void setDiagnosticSink(std::function<void(std::string_view)> replacement) {
    std::lock_guard lock(printMutex());
    sink() = std::move(replacement);
}

} // namespace dactyl::platform
