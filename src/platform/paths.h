#pragma once
// Program folder, the folder standing in for drive C, Windows-style path
// mapping and the small file services the tool needs. Paths are UTF-8 texts.
#include <string>
#include <string_view>
#include <vector>

namespace dactyl::platform {

// --- program folder and drive C --------------------------------------------

// defaultProgramFolder() unless overridden with setProgramFolder
// (--program-folder). Never ends with a separator.
std::string programFolder();
void setProgramFolder(const std::string& folder); // empty restores the default

// The folder of the running executable while this process can write to it (a
// build tree, an unpacked copy), otherwise userDataFolder(): an installed tool
// in /usr/bin keeps its settings and records per user.
std::string defaultProgramFolder();
// The same choice for a given executable folder.
std::string defaultProgramFolder(const std::string& executableFolder);
// Whether this process may create files in the folder (false for a missing one).
bool folderWritable(const std::string& path);

// The user's folder of the tool: $XDG_DATA_HOME/dactyl, or
// ~/.local/share/dactyl when XDG_DATA_HOME is unset or not absolute.
std::string userDataFolder();

// The folder that stands in for drive C: drive_c in userDataFolder() unless
// overridden (--drive-c). Never ends with a separator.
std::string driveCFolder();
void setDriveCFolder(const std::string& folder); // empty restores the default

// Maps a Windows-style path onto this system: "C:\temp\x.txt" (any letter
// case) becomes <drive C folder>/temp/x.txt, other drive letters go to the
// sibling folder drive_<letter>; backslashes become '/'. Other paths only get
// their separators changed.
std::string nativePath(std::string_view windowsPath);

// folder + separator + name (the "%s\%s" of the settings and record paths);
// no doubled separator when the folder already ends with one.
std::string joinPath(std::string_view folder, std::string_view name);

// --- file services ----------------------------------------------------------

bool fileExists(const std::string& path);   // a regular file (or link to one)
bool folderExists(const std::string& path); // a directory
// Creates the folder and any missing parents; true when it exists afterwards.
bool createFolder(const std::string& path);
// Creates the folder a file is to be written in; true when it exists afterwards.
bool createParentFolder(const std::string& filePath);
// Copies a file; with failIfExists an existing target is left alone and the
// copy fails. True on success.
bool copyFile(const std::string& from, const std::string& to, bool failIfExists = false);
// Names (not paths) of the files in the folder matching "*.bmp" without regard
// to case, sorted; empty when the folder cannot be read.
std::vector<std::string> listBmpFiles(const std::string& folder);

// --- command line -------------------------------------------------------------

// One command-line option the tool accepts: "--name" or "--name VALUE"
// (also "--name=VALUE").
struct OptionInfo {
    std::string name; // without the leading dashes
    bool takesValue = false;
    std::string help; // one line for --help
};

struct ProgramOptions {
    std::string programFolder; // --program-folder, empty when not given
    std::string driveC;        // --drive-c, empty when not given
    bool help = false;         // --help / -h
    // Every option given, in order, by name (values empty for flags); options
    // added by callers are read from here.
    std::vector<std::pair<std::string, std::string>> given;

    bool has(std::string_view name) const;
    std::string value(std::string_view name) const; // last value given, or empty
};

// The options every build knows: --program-folder DIR, --drive-c DIR, --help.
std::vector<OptionInfo> standardOptions();

// Parses argv (argv[0] is the program name) against standardOptions() plus
// `extra`. Returns false with `error` set to a message naming the offending
// argument for an unknown option, a missing value or a stray argument.
// Arguments Qt consumes (-platform, -style ...) are to be removed beforehand.
bool parseProgramOptions(int argc, const char* const* argv, const std::vector<OptionInfo>& extra,
                         ProgramOptions& options, std::string& error);

// A usage text listing the options.
std::string programOptionsUsage(std::string_view programName, const std::vector<OptionInfo>& extra);

// Applies --program-folder and --drive-c to the process-wide folders.
void applyProgramOptions(const ProgramOptions& options);

} // namespace dactyl::platform
