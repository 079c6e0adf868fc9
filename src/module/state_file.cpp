#include "module/state_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace dactyl::module {
namespace {

constexpr char kMagic[8] = {'D', 'A', 'C', 'T', 'Y', 'L', 'M', 'S'};
constexpr std::uint32_t kVersion = 1;

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Bounds-checked reader over the file's bytes.
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool ok = true;

    bool take(std::size_t n) {
        if (!ok || bytes.size() - at < n)
            ok = false;
        return ok;
    }
    std::uint32_t u32() {
        if (!take(4))
            return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | bytes[at++];
        return v;
    }
    std::uint8_t u8() { return take(1) ? bytes[at++] : 0; }
    std::span<const std::uint8_t> span(std::size_t n) {
        if (!take(n))
            return {};
        auto s = bytes.subspan(at, n);
        at += n;
        return s;
    }
};

std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

} // namespace

Bytes encodeFlash(int capacity, std::size_t templateBytes, const FlashState& state) {
    Bytes out(std::begin(kMagic), std::end(kMagic));
    put32(out, kVersion);
    put32(out, static_cast<std::uint32_t>(capacity));
    put32(out, static_cast<std::uint32_t>(templateBytes));
    const Parameters& p = state.parameters;
    put32(out, p.address);
    put32(out, p.password);
    out.push_back(static_cast<std::uint8_t>(p.baudMultiple));
    out.push_back(static_cast<std::uint8_t>(p.packetSizeCode));
    out.push_back(static_cast<std::uint8_t>(p.securityLevel));
    out.push_back(static_cast<std::uint8_t>(p.encryptionLevel));
    out.insert(out.end(), state.notepad.begin(), state.notepad.end());
    std::uint32_t used = 0;
    for (const Bytes& t : state.library)
        used += t.empty() ? 0 : 1;
    put32(out, used);
    for (std::size_t page = 0; page < state.library.size(); ++page) {
        const Bytes& t = state.library[page];
        if (t.empty())
            continue;
        put32(out, static_cast<std::uint32_t>(page));
        put32(out, static_cast<std::uint32_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    put32(out, crc32(out));
    return out;
}

LoadOutcome loadFlash(const std::filesystem::path& path, int capacity, std::size_t templateBytes,
                      FlashState& state, std::string& message) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return LoadOutcome::Missing;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        message = systemError("cannot read state file", path);
        return LoadOutcome::Refused;
    }
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = path.string();
    if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        message = "state file " + name + " is not a virtual module state file";
        return LoadOutcome::Refused;
    }
    const std::span<const std::uint8_t> body(bytes.data(), bytes.size() - 4);
    Cursor tail{bytes, bytes.size() - 4};
    if (tail.u32() != crc32(body)) {
        message = "state file " + name + " is corrupt (checksum mismatch)";
        return LoadOutcome::Refused;
    }
    Cursor c{body, sizeof kMagic};
    const std::uint32_t version = c.u32();
    if (version != kVersion) {
        message = "state file " + name + " has unknown version " + std::to_string(version);
        return LoadOutcome::Refused;
    }
    const std::uint32_t fileCapacity = c.u32();
    const std::uint32_t fileTemplateBytes = c.u32();
    if (fileCapacity != static_cast<std::uint32_t>(capacity) ||
        fileTemplateBytes != templateBytes) {
        message = "state file " + name + " belongs to a module with capacity " +
                  std::to_string(fileCapacity) + " and template length " +
                  std::to_string(fileTemplateBytes) + ", not " + std::to_string(capacity) +
                  " and " + std::to_string(templateBytes);
        return LoadOutcome::Refused;
    }
    FlashState loaded;
    Parameters& p = loaded.parameters;
    p.address = c.u32();
    p.password = c.u32();
    p.baudMultiple = c.u8();
    p.packetSizeCode = c.u8();
    p.securityLevel = c.u8();
    p.encryptionLevel = c.u8();
    auto notepad = c.span(loaded.notepad.size());
    if (c.ok)
        std::copy(notepad.begin(), notepad.end(), loaded.notepad.begin());
    loaded.library.assign(static_cast<std::size_t>(capacity), {});
    const std::uint32_t used = c.u32();
    for (std::uint32_t i = 0; c.ok && i < used; ++i) {
        const std::uint32_t page = c.u32();
        const std::uint32_t length = c.u32();
        auto t = c.span(length);
        if (!c.ok || page >= static_cast<std::uint32_t>(capacity) || length == 0) {
            c.ok = false;
            break;
        }
        loaded.library[page].assign(t.begin(), t.end());
    }
    const bool sane = p.baudMultiple >= 1 && p.baudMultiple <= 12 && p.packetSizeCode >= 0 &&
                      p.packetSizeCode <= 3 && p.securityLevel >= 1 && p.securityLevel <= 5;
    if (!c.ok || c.at != body.size() || !sane) {
        message = "state file " + name + " is corrupt (bad contents)";
        return LoadOutcome::Refused;
    }
    state = std::move(loaded);
    return LoadOutcome::Loaded;
}

bool saveFlash(const std::filesystem::path& path, int capacity, std::size_t templateBytes,
               const FlashState& state, std::string& message) {
    const Bytes bytes = encodeFlash(capacity, templateBytes, state);
    std::filesystem::path temp = path;
    temp += ".tmp";
    // The password lives here as in a module's flash: readable by the owner only.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        message = systemError("cannot write state file", temp);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            message = systemError("cannot write state file", temp);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        message = systemError("cannot flush state file", temp);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        message = systemError("cannot replace state file", path);
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace dactyl::module
