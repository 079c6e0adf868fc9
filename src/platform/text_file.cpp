#include "platform/text_file.h"

#include "platform/file_io.h"
#include "platform/gbk.h"

#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>

namespace dactyl::platform {

namespace {

std::span<const std::uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool reportFailure(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

} // namespace

bool appendGbkText(const std::string& path, std::string_view utf8, std::string* error) {
    std::string why;
    return appendWhole(path, asBytes(utf8ToGbk(utf8)), why) || reportFailure(error, why);
}

bool writeGbkText(const std::string& path, std::string_view utf8, std::string* error) {
    ReplacingFile file(path);
    if (file.write(asBytes(utf8ToGbk(utf8))) && file.commit())
        return true;
    return reportFailure(error, file.error());
}

bool readGbkText(const std::string& path, std::string& utf8, std::size_t maxBytes) {
    utf8.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > maxBytes)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok)
        return false;
    bytes.resize(got);
    utf8 = gbkToUtf8(bytes);
    return true;
}

} // namespace dactyl::platform
