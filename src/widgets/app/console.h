#pragma once
// Diagnostic console: a small read-only window of the tool that shows the
// diagnostic lines printed while it is open. Lines are printed with
// ConsolePrint here or with platform::diagnosticPrint in the lower layers;
// both go to standard output and, while the console is open, to the window.
#include <string>

namespace dactyl::app {

// Opens (or raises) the console window. Interface thread only.
void OpenConsole();
// Closes the console window; lines printed afterwards go to stdout only.
// Interface thread only.
void CloseConsole();
// The console flag: true while the console window is open (closing the
// window with its close box clears it too). Any thread.
bool IsConsoleOpen();

// Writes the text to standard output as it is and, while the console is
// open, appends it to the console window. Any thread; never waits for the
// interface thread.
void ConsolePrint(const std::string& text);
// printf-style form of ConsolePrint.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The console window's text, for tests (empty when closed). Interface thread.
std::string ConsoleText();

} // namespace dactyl::app
