#pragma once
// Diagnostic lines: written to standard output and handed to one optional
// sink (the tool's console window while it is open). Every layer prints its
// diagnostic lines here, so the console sees them without the lower layers
// knowing about any window.
#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace dactyl::platform {

// Writes the text to standard output as it is, then passes it to the sink.
// Any thread; lines of concurrent callers never interleave.
void diagnosticPrint(std::string_view text);
// printf-style form of diagnosticPrint.
void diagnosticPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void diagnosticVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// printf-style formatting into a string of whatever length the text needs.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Installs the sink (an empty function removes it). The sink runs on the
// printing thread and must not block; once this returns, the previous sink
// is no longer running and will not be called again.
void setDiagnosticSink(std::function<void(std::string_view)> sink);

} // namespace dactyl::platform
