#include "platform/diagnostics.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>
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

// A diagnostic line must never end the tool: when standard output is a pipe
// nobody reads any more, the write fails quietly instead of raising SIGPIPE.
void writeToStdout(std::string_view text) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (std::ferror(stdout)) {
        std::clearerr(stdout);
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&previous, SIGPIPE)) {
            const timespec noWait{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &noWait);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace

void diagnosticPrint(std::string_view text) {
    if (text.empty())
        return;
    std::lock_guard lock(printMutex());
    writeToStdout(text);
    if (sink())
        sink()(text);
}

std::string vformatText(const char* format, va_list args) {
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
    return text;
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformatText(format, args);
    va_end(args);
    return text;
}

void diagnosticVPrintf(const char* format, va_list args) {
    diagnosticPrint(vformatText(format, args));
}

void diagnosticPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    diagnosticVPrintf(format, args);
    va_end(args);
}

void setDiagnosticSink(std::function<void(std::string_view)> replacement) {
    std::lock_guard lock(printMutex());
    sink() = std::move(replacement);
}

} // namespace dactyl::platform
