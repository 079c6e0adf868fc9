#include "platform/text_file.h"

#include "platform/gbk.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace dactyl::platform {

namespace {

std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

bool writeBytes(const std::string& path, const char* mode, const std::string& bytes) {
    std::lock_guard lock(fileMutex());
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok &= std::fflush(file) == 0;
    ok &= std::fclose(file) == 0;
    return ok;
}

} // namespace

bool appendGbkText(const std::string& path, std::string_view utf8) {
    return writeBytes(path, "ab", utf8ToGbk(utf8));
}

bool writeGbkText(const std::string& path, std::string_view utf8) {
    return writeBytes(path, "wb", utf8ToGbk(utf8));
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
