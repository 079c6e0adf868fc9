#include "module/state_file.h"

#include "platform/file_io.h"

#include <algorithm>
#include <cstring>
#include <fstream>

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
    if (!std::filesystem::exists(path, ec) && !std::filesystem::is_symlink(path, ec))
        return LoadOutcome::Missing;
    // No state file of this module is larger: a full library of the largest pages.
    const std::size_t largest =
        1024 + kNotepadPages * kNotepadPageBytes +
        std::size_t(std::max(capacity, 0)) * (8 + std::max(templateBytes, kMaxCharacterBytes));
    Bytes bytes;
    std::string error;
    if (!platform::readRegularFile(path, largest, bytes, error)) {
        message = "cannot read state file " + error;
        return LoadOutcome::Refused;
    }
    return decodeFlash(bytes, path.string(), capacity, templateBytes, state, message);
}

std::optional<int> stateFileCapacity(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[sizeof kMagic + 8] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) ||
        std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    Cursor c{head, sizeof kMagic};
    if (c.u32() != kVersion)
        return std::nullopt;
    const std::uint32_t capacity = c.u32();
    if (capacity == 0 || capacity > 65535)
        return std::nullopt;
    return int(capacity);
}

LoadOutcome decodeFlash(std::span<const std::uint8_t> bytes, const std::string& name, int capacity,
                        std::size_t templateBytes, FlashState& state, std::string& message) {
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
    // Pages come in ascending order, each once, and every template has the
    // module's length: a file that says otherwise was not written by a module,
    // whatever its checksum says.
    std::int64_t previousPage = -1;
    for (std::uint32_t i = 0; c.ok && i < used; ++i) {
        const std::uint32_t page = c.u32();
        const std::uint32_t length = c.u32();
        auto t = c.span(length);
        if (!c.ok || page >= static_cast<std::uint32_t>(capacity) || page <= previousPage ||
            length != templateBytes) {
            c.ok = false;
            break;
        }
        previousPage = page;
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
    // The password lives here as in a module's flash: readable by the owner only.
    platform::ReplaceOptions options;
    options.mode = 0600;
    std::string error;
    if (platform::replaceFileAtomically(path, encodeFlash(capacity, templateBytes, state), options,
                                        error))
        return true;
    message = "cannot save state file: " + error;
    return false;
}

} // namespace dactyl::module
