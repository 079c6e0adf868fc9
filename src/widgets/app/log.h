#pragma once
// The optional daily log ("C:\temp\Vortan_<yymmdd>.txt" under the drive C
// folder, GBK) and the two switches of the hidden keys: logging and console.
#include <string>

namespace dactyl::app {

// Current local time as "yymmdd hhmmss" (13 characters).
std::string FormatTimestamp();

// Native path of the log file for the date "yymmdd".
std::string LogFilePath(const std::string& yymmdd);

// Appends "\n[<timestamp>]: <text>" to the day's file (line ends written as
// CR LF). Safe to call from any thread; lines of any length are written whole.
// Returns 0 when written, -1 when the file cannot be opened or written.
int WriteLog(const std::string& text);

// The logging flag (false at start, Ctrl+R). Switching it on creates the log
// folder C:\temp under the drive C folder.
bool IsLoggingEnabled();
void SetLoggingEnabled(bool on);

// Logs "<text>\n" when logging is on (the information pane's log step).
// Does nothing, not even touching a file, when logging is off.
void LogMessage(const std::string& text);

} // namespace dactyl::app
