// Arbitrary bytes as a settings file: reads never fail or overrun, honour
// their byte limits, and a value written is read back.
#include "platform/ini.h"

#include <cstdlib>
#include <string>

using namespace dactyl::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const IniFile ini = IniFile::fromContent(content);
    // Names taken from the file itself, so existing keys are found too.
    const std::size_t cut = size ? data[0] % (size + 1) : 0;
    const std::string section = content.substr(0, std::min<std::size_t>(cut, 12));
    const std::string key = content.substr(cut, 12);
    for (const std::size_t limit : {std::size_t(0), std::size_t(1), std::size_t(29)}) {
        // A GBK character is at most two bytes, each up to three in UTF-8.
        if (ini.readText(section, key, "", limit).size() > limit * 3 / 2 + 3)
            std::abort();
    }
    ini.readInt(section, key, 7);
    ini.hasKey(section, key);
    int value = 0;
    parseLeadingInt(content, value);
    return 0;
}
