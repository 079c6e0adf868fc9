#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace dactyl::platform {

namespace fs = std::filesystem;

namespace {

std::mutex& folderMutex() {
    static std::mutex m;
    return m;
}
std::string programFolderOverride;
std::string driveCOverride;

std::string withoutTrailingSeparator(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return withoutTrailingSeparator(fs::current_path(ec).string());
    return withoutTrailingSeparator(exe.parent_path().string());
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string programFolder() {
    {
        std::lock_guard lock(folderMutex());
        if (!programFolderOverride.empty())
            return programFolderOverride;
    }
    return defaultProgramFolder();
}

std::string defaultProgramFolder() {
    static const std::string folder = defaultProgramFolder(executableFolder());
    return folder;
}

std::string defaultProgramFolder(const std::string& executableFolder) {
    return folderWritable(executableFolder) ? executableFolder : userDataFolder();
}

bool folderWritable(const std::string& path) {
    return folderExists(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string userDataFolder() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome == '/')
        return std::string(dataHome) + "/dactyl";
    const char* home = std::getenv("HOME");
    std::string base = (home && *home) ? home : "/tmp";
    return withoutTrailingSeparator(base) + "/.local/share/dactyl";
}

void setProgramFolder(const std::string& folder) {
    std::lock_guard lock(folderMutex());
    programFolderOverride = folder.empty() ? std::string() : withoutTrailingSeparator(folder);
}

std::string driveCFolder() {
    std::lock_guard lock(folderMutex());
    return driveCOverride.empty() ? userDataFolder() + "/drive_c" : driveCOverride;
}

void setDriveCFolder(const std::string& folder) {
    std::lock_guard lock(folderMutex());
    driveCOverride = folder.empty() ? std::string() : withoutTrailingSeparator(folder);
}

std::string nativePath(std::string_view windowsPath) {
    std::string rest(windowsPath);
    std::string prefix;
    bool hasDrive = rest.size() >= 2 && rest[1] == ':' &&
                    ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
    if (hasDrive) {
        char letter = lower(rest[0]);
        std::string driveC = driveCFolder();
        if (letter == 'c') {
            prefix = driveC;
        } else {
            fs::path sibling = fs::path(driveC).parent_path() / (std::string("drive_") + letter);
            prefix = sibling.string();
        }
        rest.erase(0, 2);
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (!hasDrive)
        return rest;
    if (rest.empty() || rest.front() != '/')
        rest.insert(rest.begin(), '/');
    if (rest == "/")
        return prefix;
    return prefix + rest;
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/')
        path += '/';
    while (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        name.remove_prefix(1);
    path += name;
    return path;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool folderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool createFolder(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool createParentFolder(const std::string& filePath) {
    const fs::path parent = fs::path(filePath).parent_path();
    return parent.empty() || createFolder(parent.string());
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec))
        return false;
    fs::copy_options options =
        failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    return fs::copy_file(from, to, options, ec) && !ec;
}

std::vector<std::string> listBmpFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc))
            continue;
        std::string name = it->path().filename().string();
        if (name.size() < 4)
            continue;
        std::string ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), lower);
        if (ext == ".bmp")
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// --- command line -------------------------------------------------------------

bool ProgramOptions::has(std::string_view name) const {
    return std::any_of(given.begin(), given.end(), [&](const auto& g) { return g.first == name; });
}

std::string ProgramOptions::value(std::string_view name) const {
    for (auto it = given.rbegin(); it != given.rend(); ++it)
        if (it->first == name)
            return it->second;
    return {};
}

std::vector<OptionInfo> standardOptions() {
    return {
        {"program-folder", true, "folder of the settings files and temporary files"},
        {"drive-c", true, "folder that stands in for drive C: (log, records)"},
        {"help", false, "show this help"},
    };
}

bool parseProgramOptions(int argc, const char* const* argv, const std::vector<OptionInfo>& extra,
                         ProgramOptions& options, std::string& error) {
    std::vector<OptionInfo> known = standardOptions();
    known.insert(known.end(), extra.begin(), extra.end());
    options = ProgramOptions{};
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "-h")
            arg = "--help";
        if (arg.size() < 3 || arg.substr(0, 2) != "--") {
            error = "unexpected argument '" + std::string(arg) + "'";
            return false;
        }
        std::string_view body = arg.substr(2);
        std::string name(body.substr(0, body.find('=')));
        bool inlineValue = body.find('=') != std::string_view::npos;
        auto option = std::find_if(known.begin(), known.end(),
                                   [&](const OptionInfo& s) { return s.name == name; });
        if (option == known.end()) {
            error = "unknown option '--" + name + "' (try --help)";
            return false;
        }
        std::string value;
        if (option->takesValue) {
            if (inlineValue) {
                value = std::string(body.substr(body.find('=') + 1));
            } else if (i + 1 < argc && argv[i + 1]) {
                value = argv[++i];
            } else {
                error = "option '--" + name + "' needs a value";
                return false;
            }
            if (value.empty()) {
                error = "option '--" + name + "' needs a non-empty value";
                return false;
            }
        } else if (inlineValue) {
            error = "option '--" + name + "' takes no value";
            return false;
        }
        if (name == "program-folder")
            options.programFolder = value;
        else if (name == "drive-c")
            options.driveC = value;
        else if (name == "help")
            options.help = true;
        options.given.emplace_back(name, value);
    }
    return true;
}

std::string programOptionsUsage(std::string_view programName,
                                const std::vector<OptionInfo>& extra) {
    std::vector<OptionInfo> known = standardOptions();
    known.insert(known.end(), extra.begin(), extra.end());
    std::string text = "Usage: " + std::string(programName) + " [options]\n\nOptions:\n";
    for (const OptionInfo& s : known) {
        std::string left = "  --" + s.name + (s.takesValue ? " VALUE" : "");
        if (left.size() < 28)
            left.resize(28, ' ');
        else
            left += "  ";
        text += left + s.help + "\n";
    }
    return text;
}

void applyProgramOptions(const ProgramOptions& options) {
    if (!options.programFolder.empty())
        setProgramFolder(fs::absolute(options.programFolder).lexically_normal().string());
    if (!options.driveC.empty())
        setDriveCFolder(fs::absolute(options.driveC).lexically_normal().string());
}

} // namespace dactyl::platform
