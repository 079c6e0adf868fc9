#pragma once
// Diagnostic console: a small read-only window of the tool that shows the
// diagnostic lines while it is open. Every diagnostic line goes through
// ConsolePrint, which also writes it to standard output.
#include <string>

namespace dactyl::app {

// Opens (or raises) the console window. Interface thread only.
void OpenConsole();
// Closes the console window; lines printed afterwards go to stdout only.
void CloseConsole();
// The console flag: true while the console window is open.
bool IsConsoleOpen();

// Writes the text to standard output as it is and, while the console is
// open, appends it to the console window. Any thread; never waits for the
// interface thread.
void ConsolePrint(const std::string& text);
// printf-style form of ConsolePrint.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The console window's text, for tests (empty when closed).
std::string ConsoleText();

} // namespace dactyl::app
