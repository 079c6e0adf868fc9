#pragma once
// INI profile files: "[section]" headers and "key=value" lines, GBK on disk.
// A missing file, section or key gives the caller's default; writing a key
// creates the file and the section as needed and keeps every other line of
// the file byte for byte (comments, odd lines, other sections, line endings).
// Section and key names compare without regard to ASCII case.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dactyl::platform {

// Longest value a profile read returns unless the caller asks for less.
inline constexpr std::size_t kIniDefaultMaxBytes = 65535;

// A profile file loaded once for many reads (the loader of a settings file
// reads dozens of keys). Texts in and out are UTF-8.
class IniFile {
public:
    // Loads `path`; a missing or unreadable file reads as empty.
    explicit IniFile(const std::string& path);

    // The same from a file's bytes already in memory.
    static IniFile fromContent(std::string content);

    bool exists() const { return exists_; }

    // The value of the key, or `fallback`, cut to at most `maxBytes` GBK bytes
    // on a character boundary. Surrounding blanks and one pair of matching
    // quotes around the value are removed.
    std::string readText(std::string_view section, std::string_view key, std::string_view fallback,
                         std::size_t maxBytes = kIniDefaultMaxBytes) const;

    // Leading decimal digits with an optional sign; `fallback` when the key is
    // missing or its value does not start with a number. Clamped to int.
    int readInt(std::string_view section, std::string_view key, int fallback) const;

    bool hasKey(std::string_view section, std::string_view key) const;

private:
    // Pieces of content_, by offset so copies stay valid.
    struct Span {
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    struct Section {
        Span name;
        std::size_t firstKey = 0; // its keys are keys_[firstKey, endKey)
        std::size_t endKey = 0;
    };
    struct Key {
        Span name;
        Span value; // raw GBK, trimmed
    };
    IniFile() = default;
    void index(); // finds the sections and keys of content_
    std::string_view text(Span span) const { return {content_.data() + span.offset, span.size}; }
    const Key* find(std::string_view section, std::string_view key) const;

    bool exists_ = false;
    std::string content_;           // the file's bytes
    std::vector<Section> sections_; // in file order
    std::vector<Key> keys_;         // in file order, grouped by section
};

// One-shot forms of the reads above.
std::string iniReadText(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view fallback, std::size_t maxBytes = kIniDefaultMaxBytes);
int iniReadInt(const std::string& path, std::string_view section, std::string_view key,
               int fallback);

// Writes "key=value" into the section, creating the file and section when
// needed. Line breaks in the value are replaced by blanks so a value can never
// start a line of its own. Returns false when the file cannot be written.
bool iniWriteText(const std::string& path, std::string_view section, std::string_view key,
                  std::string_view value);
// Writes the number as "%d".
bool iniWriteInt(const std::string& path, std::string_view section, std::string_view key,
                 int value);

// Leading-digit integer parse used by readInt: optional blanks, optional sign,
// digits. Returns false when there are no digits.
bool parseLeadingInt(std::string_view text, int& value);

} // namespace dactyl::platform
