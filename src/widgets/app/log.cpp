#include "app/log.h"

#include "platform/diagnostics.h"
#include "platform/file_io.h"
#include "platform/gbk.h"
#include "platform/local_time.h"
#include "platform/paths.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace dactyl::app {

namespace pf = dactyl::platform;

namespace {

std::atomic<bool> loggingEnabled{false};

// One writer at a time, so lines from several threads never interleave.
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// The log is a text file of CR LF lines: a bare line feed becomes CR LF.
std::string withCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

} // namespace

std::string FormatTimestamp() {
    const pf::LocalTime t = pf::localNow();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d%02d%02d %02d%02d%02d", (t.year - 2000) % 100,
                  t.month, t.day, t.hour, t.minute, t.second);
    return buffer;
}

std::string LogFilePath(const std::string& yymmdd) {
    return pf::nativePath("C:\\temp\\Vortan_" + yymmdd + ".txt");
}

int WriteLog(const std::string& text) {
    const std::string stamp = FormatTimestamp();
    const std::string path = LogFilePath(stamp.substr(0, 6));
    const std::string line = withCrLf(pf::utf8ToGbk("\n[" + stamp + "]: " + text));
    std::lock_guard lock(logMutex());
    // The entry goes in whole or not at all; a lost one is never silent.
    std::string error;
    if (pf::appendWhole(path, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()},
                        error))
        return 0;
    pf::diagnosticPrintf("Log entry lost: %s\n", error.c_str());
    return -1;
}

bool IsLoggingEnabled() {
    return loggingEnabled.load();
}

void SetLoggingEnabled(bool on) {
    if (on)
        pf::createFolder(pf::nativePath("C:\\temp"));
    loggingEnabled.store(on);
}

void LogMessage(const std::string& text) {
    if (loggingEnabled.load())
        WriteLog(text + "\n");
}

} // namespace dactyl::app
