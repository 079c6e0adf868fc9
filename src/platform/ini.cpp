#include "platform/ini.h"

#include "platform/file_io.h"
#include "platform/gbk.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace dactyl::platform {

namespace {

// A profile file larger than this is not a settings file (ours hold a few
// kilobytes); it reads as empty and is never rewritten, so nothing is lost.
constexpr std::size_t kMaxFileBytes = 8u << 20;

std::mutex& writeMutex() {
    static std::mutex m;
    return m;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name
    std::string_view value; // key value, trimmed
};

ParsedLine parseLine(std::string_view line) {
    ParsedLine p;
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#')
        return p;
    if (t.front() == '[') {
        std::size_t close = t.find(']');
        p.kind = LineKind::Section;
        p.name =
            trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return p;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return p;
    p.name = trim(t.substr(0, eq));
    if (p.name.empty())
        return p;
    p.kind = LineKind::Key;
    p.value = trim(t.substr(eq + 1));
    return p;
}

// Whole file as raw bytes; false when missing, unreadable, not a regular
// file or implausibly big.
bool readFile(const std::string& path, std::string& content) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!readRegularFile(path, kMaxFileBytes, bytes, error))
        return false;
    content.assign(bytes.begin(), bytes.end());
    return true;
}

// Writes through a temporary file and a rename, so a failed write never
// leaves half a settings file behind.
bool replaceFile(const std::string& path, const std::string& content) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(path);
    // Rewrite the file a link points at, not the link.
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::canonical(target, ec);
        if (ec)
            return false;
        target = resolved;
    }
    ReplaceOptions options;
    options.tempSuffix = ".tmp" + std::to_string(::getpid()); // processes never share one
    std::string error;
    return replaceFileAtomically(
        target, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
        options, error);
}

std::string cleanValue(std::string_view value) {
    std::string v(value);
    for (char& c : v)
        if (c == '\r' || c == '\n')
            c = ' ';
    return v;
}

} // namespace

bool parseLeadingInt(std::string_view text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1; // saturate, keep scanning
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    value = static_cast<int>(v);
    return true;
}

IniFile::IniFile(const std::string& path) {
    exists_ = readFile(path, content_);
    if (exists_)
        index();
}

IniFile IniFile::fromContent(std::string content) {
    IniFile file;
    file.exists_ = true;
    file.content_ = std::move(content);
    file.index();
    return file;
}

void IniFile::index() {
    auto spanOf = [&](std::string_view piece) {
        return Span{static_cast<std::size_t>(piece.data() - content_.data()), piece.size()};
    };
    std::size_t start = 0;
    while (start <= content_.size()) {
        std::size_t end = content_.find('\n', start);
        if (end == std::string::npos)
            end = content_.size();
        std::string_view line(content_.data() + start, end - start);
        // A NUL ends the useful part of a line (binary junk).
        if (std::size_t nul = line.find('\0'); nul != std::string_view::npos)
            line = line.substr(0, nul);
        ParsedLine p = parseLine(line);
        if (p.kind == LineKind::Section) {
            sections_.push_back({spanOf(p.name), keys_.size(), keys_.size()});
        } else if (p.kind == LineKind::Key && !sections_.empty()) {
            keys_.push_back({spanOf(p.name), spanOf(p.value)});
            sections_.back().endKey = keys_.size();
        }
        start = end + 1;
    }
}

const IniFile::Key* IniFile::find(std::string_view section, std::string_view key) const {
    const std::string gbkSection = utf8ToGbk(section);
    const std::string gbkKey = utf8ToGbk(key);
    // Only the first section of a name counts, as when writing.
    for (const Section& s : sections_) {
        if (!equalsNoCase(text(s.name), gbkSection))
            continue;
        for (std::size_t i = s.firstKey; i < s.endKey; ++i)
            if (equalsNoCase(text(keys_[i].name), gbkKey))
                return &keys_[i];
        return nullptr;
    }
    return nullptr;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
    return find(section, key) != nullptr;
}

std::string IniFile::readText(std::string_view section, std::string_view key,
                              std::string_view fallback, std::size_t maxBytes) const {
    const Key* found = find(section, key);
    if (!found)
        return truncateToGbkBytes(fallback, maxBytes);
    std::string_view v = text(found->value);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return gbkToUtf8(v.substr(0, gbkPrefixLength(v, maxBytes)));
}

int IniFile::readInt(std::string_view section, std::string_view key, int fallback) const {
    const Key* found = find(section, key);
    int value = fallback;
    if (!found || !parseLeadingInt(text(found->value), value))
        return fallback;
    return value;
}

std::string iniReadText(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view fallback, std::size_t maxBytes) {
    return IniFile(path).readText(section, key, fallback, maxBytes);
}

int iniReadInt(const std::string& path, std::string_view section, std::string_view key,
               int fallback) {
    return IniFile(path).readInt(section, key, fallback);
}

bool iniWriteText(const std::string& path, std::string_view section, std::string_view key,
                  std::string_view value) {
    std::lock_guard lock(writeMutex());
    std::string content;
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !readFile(path, content))
        return false; // there but unreadable or too big: leave it alone

    std::string gbkSection = cleanValue(utf8ToGbk(section));
    std::string gbkKey = cleanValue(utf8ToGbk(key));
    std::string newLine = gbkKey + "=" + cleanValue(utf8ToGbk(value));

    // The file's own line ending, CR LF for a new file.
    std::string eol = "\r\n";
    if (std::size_t nl = content.find('\n'); nl != std::string::npos)
        eol = (nl > 0 && content[nl - 1] == '\r') ? "\r\n" : "\n";

    // Scan lines: [start, end) without the '\n'.
    bool inTarget = false;
    bool sectionSeen = false;
    std::size_t insertAt = std::string::npos; // after the last non-blank line of the section
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        std::size_t next = (end == std::string::npos) ? content.size() : end + 1;
        if (end == std::string::npos)
            end = content.size();
        std::string_view line(content.data() + start, end - start);
        if (std::size_t nul = line.find('\0'); nul != std::string_view::npos)
            line = line.substr(0, nul);
        ParsedLine p = parseLine(line);
        if (p.kind == LineKind::Section) {
            if (inTarget)
                break; // end of the target section
            if (!sectionSeen && equalsNoCase(p.name, gbkSection)) {
                inTarget = sectionSeen = true;
                insertAt = next;
            }
        } else if (inTarget) {
            if (p.kind == LineKind::Key && equalsNoCase(p.name, gbkKey)) {
                // Replace the line's text, keep its line ending.
                std::size_t textEnd = end;
                if (textEnd > start && content[textEnd - 1] == '\r')
                    --textEnd;
                content.replace(start, textEnd - start, newLine);
                return replaceFile(path, content);
            }
            if (!trim(line).empty())
                insertAt = next;
        }
        start = next;
    }

    if (sectionSeen) {
        std::string insert = newLine + eol;
        // The section's last line may be the file's last line without an end.
        if (insertAt == content.size() && !content.empty() && content.back() != '\n')
            insert = eol + insert;
        content.insert(insertAt, insert);
    } else {
        if (!content.empty() && content.back() != '\n')
            content += eol;
        content += "[" + gbkSection + "]" + eol + newLine + eol;
    }
    return replaceFile(path, content);
}

bool iniWriteInt(const std::string& path, std::string_view section, std::string_view key,
                 int value) {
    return iniWriteText(path, section, key, std::to_string(value));
}

} // namespace dactyl::platform
