#include "trace/pcapng.h"

#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dactyl::trace {
namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kShbUserAppl = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfSpeed = 8;
constexpr std::uint16_t kIfTsresol = 9;
constexpr std::uint16_t kEpbFlags = 2;
constexpr std::uint32_t kInbound = 1, kOutbound = 2;
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 31;

// Blocks are written in the host's byte order, as pcapng allows (the section
// header's magic tells readers which).
class Block {
public:
    explicit Block(std::uint32_t type) {
        u32(type);
        u32(0); // total length, set by finish()
    }
    void u16(std::uint16_t v) { raw(&v, 2); }
    void u32(std::uint32_t v) { raw(&v, 4); }
    void u64(std::uint64_t v) { raw(&v, 8); }
    void raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    void pad() {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
    }
    void option(std::uint16_t code, const void* data, std::size_t n) {
        u16(code);
        u16(static_cast<std::uint16_t>(n));
        raw(data, n);
        pad();
    }
    std::vector<std::uint8_t> finish() {
        u32(0); // total length again
        const auto total = static_cast<std::uint32_t>(bytes_.size());
        std::memcpy(bytes_.data() + 4, &total, 4);
        std::memcpy(bytes_.data() + bytes_.size() - 4, &total, 4);
        return std::move(bytes_);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> sectionHeader() {
    Block b(kSectionHeader);
    b.u32(kByteOrderMagic);
    b.u16(1); // version 1.0
    b.u16(0);
    b.u64(~std::uint64_t(0)); // section length not given
    const char app[] = "dactyl";
    b.option(kShbUserAppl, app, sizeof app - 1);
    b.u16(kOptEnd);
    b.u16(0);
    return b.finish();
}

std::vector<std::uint8_t> interfaceDescription(const Interface& interface) {
    Block b(kInterfaceDescription);
    b.u16(kLinkType);
    b.u16(0);
    b.u32(0); // no snapshot limit
    const std::string name = interface.name.substr(0, 0xFF00);
    b.option(kIfName, name.data(), name.size());
    if (interface.baud > 0) {
        const std::uint64_t speed = static_cast<std::uint64_t>(interface.baud);
        b.option(kIfSpeed, &speed, 8);
    }
    const std::uint8_t microseconds = 6;
    b.option(kIfTsresol, &microseconds, 1);
    b.u16(kOptEnd);
    b.u16(0);
    return b.finish();
}

std::vector<std::uint8_t> enhancedPacket(const Chunk& chunk) {
    Block b(kEnhancedPacket);
    b.u32(static_cast<std::uint32_t>(chunk.interface));
    const auto time = static_cast<std::uint64_t>(chunk.timeUs);
    b.u32(static_cast<std::uint32_t>(time >> 32));
    b.u32(static_cast<std::uint32_t>(time));
    b.u32(static_cast<std::uint32_t>(chunk.bytes.size()));
    b.u32(static_cast<std::uint32_t>(chunk.bytes.size()));
    b.raw(chunk.bytes.data(), chunk.bytes.size());
    b.pad();
    const std::uint32_t flags = chunk.direction == Direction::ModuleToHost ? kInbound : kOutbound;
    b.option(kEpbFlags, &flags, 4);
    b.u16(kOptEnd);
    b.u16(0);
    return b.finish();
}

// Reads numbers in the byte order of the section being read.
struct Reader {
    std::span<const std::uint8_t> bytes;
    bool swap = false;
    std::uint16_t u16(std::size_t at) const {
        std::uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return swap ? static_cast<std::uint16_t>((v >> 8) | (v << 8)) : v;
    }
    std::uint32_t u32(std::size_t at) const {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return swap ? __builtin_bswap32(v) : v;
    }
    std::uint64_t u64(std::size_t at) const {
        std::uint64_t v;
        std::memcpy(&v, bytes.data() + at, 8);
        return swap ? __builtin_bswap64(v) : v;
    }
};

// An interface of the section being read.
struct SectionInterface {
    bool ours = false;
    int traceIndex = -1;
    std::uint64_t unitsPerSecond = 1'000'000;
};

std::uint64_t unitsFor(std::uint8_t tsresol) {
    const unsigned exponent = tsresol & 0x7F;
    std::uint64_t units = 1;
    for (unsigned i = 0; i < exponent && units <= 1'000'000'000'000ULL; ++i)
        units *= (tsresol & 0x80) ? 2 : 10;
    return units;
}

std::int64_t toMicroseconds(std::uint64_t ticks, std::uint64_t unitsPerSecond) {
    if (unitsPerSecond == 1'000'000)
        return static_cast<std::int64_t>(ticks);
    const std::uint64_t seconds = ticks / unitsPerSecond;
    const std::uint64_t rest = ticks % unitsPerSecond;
    return static_cast<std::int64_t>(
        seconds * 1'000'000 +
        static_cast<std::uint64_t>(static_cast<long double>(rest) * 1e6L / unitsPerSecond));
}

// Walks the options between `from` and `to`, calling f(code, offset, length).
template <typename F> void forEachOption(const Reader& r, std::size_t from, std::size_t to, F f) {
    while (from + 4 <= to) {
        const std::uint16_t code = r.u16(from);
        const std::uint16_t length = r.u16(from + 2);
        if (code == kOptEnd || from + 4 + length > to)
            return;
        f(code, from + 4, std::size_t(length));
        from += 4 + ((length + 3u) & ~3u);
    }
}

} // namespace

PcapngWriter::PcapngWriter(int fd) : fd_(fd) {}

PcapngWriter::~PcapngWriter() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<PcapngWriter> PcapngWriter::create(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<PcapngWriter> writer(new PcapngWriter(fd));
    if (!writer->writeBlock(sectionHeader())) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return writer;
}

bool PcapngWriter::writeBlock(const std::vector<std::uint8_t>& block) {
    if (!ok_)
        return false;
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t n = ::write(fd_, block.data() + done, block.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Cut the half block off again, so the file ends on a whole one.
            if (done > 0)
                (void)::ftruncate(fd_, ::lseek(fd_, 0, SEEK_CUR) - static_cast<off_t>(done));
            ok_ = false;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PcapngWriter::addInterface(const Interface& interface) {
    return writeBlock(interfaceDescription(interface));
}

bool PcapngWriter::writeChunk(const Chunk& chunk) {
    return writeBlock(enhancedPacket(chunk));
}

std::vector<std::uint8_t> encodePcapng(const Trace& trace) {
    std::vector<std::uint8_t> out = sectionHeader();
    for (const Interface& i : trace.interfaces) {
        const auto block = interfaceDescription(i);
        out.insert(out.end(), block.begin(), block.end());
    }
    for (const Chunk& c : trace.chunks) {
        const auto block = enhancedPacket(c);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

bool writePcapng(const std::string& path, const Trace& trace, std::string& error) {
    auto writer = PcapngWriter::create(path, error);
    if (!writer)
        return false;
    for (const Interface& i : trace.interfaces)
        writer->addInterface(i);
    for (const Chunk& c : trace.chunks)
        writer->writeChunk(c);
    if (!writer->ok())
        error = path + ": " + std::strerror(errno);
    return writer->ok();
}

bool decodePcapng(std::span<const std::uint8_t> bytes, Trace& trace, std::string& error,
                  std::string* warning) {
    trace = {};
    Reader r{bytes};
    std::vector<SectionInterface> section;
    bool inSection = false;
    std::size_t skippedPackets = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12) {
            if (warning)
                *warning = "the file ends inside a block (" + std::to_string(bytes.size() - at) +
                           " bytes left over)";
            break;
        }
        std::uint32_t type;
        std::memcpy(&type, bytes.data() + at, 4); // the same in both byte orders for a header
        if (type == kSectionHeader) {
            std::uint32_t magic;
            std::memcpy(&magic, bytes.data() + at + 8, 4);
            if (magic != kByteOrderMagic && magic != __builtin_bswap32(kByteOrderMagic)) {
                error = "not a pcapng file (bad byte-order magic)";
                return false;
            }
            r.swap = magic != kByteOrderMagic;
            section.clear();
            inSection = true;
        } else if (!inSection) {
            error = "not a pcapng file (no section header at the start)";
            return false;
        } else {
            type = r.u32(at);
        }
        const std::uint32_t total = r.u32(at + 4);
        if (total < 12 || total % 4 != 0) {
            error = "damaged block at byte " + std::to_string(at) + " (length " +
                    std::to_string(total) + ")";
            return false;
        }
        if (total > bytes.size() - at) {
            if (warning)
                *warning = "the file ends inside a block at byte " + std::to_string(at);
            break;
        }
        if (r.u32(at + total - 4) != total) {
            error = "damaged block at byte " + std::to_string(at) + " (its two lengths differ)";
            return false;
        }
        const std::size_t body = at + 8, end = at + total - 4;
        if (type == kInterfaceDescription && end - body >= 8) {
            SectionInterface si;
            si.ours = r.u16(body) == kLinkType;
            Interface interface { "interface " + std::to_string(section.size()), 0 };
            forEachOption(r, body + 8, end, [&](std::uint16_t code, std::size_t o, std::size_t n) {
                if (code == kIfName)
                    interface.name.assign(reinterpret_cast<const char*>(bytes.data() + o), n);
                else if (code == kIfSpeed && n == 8)
                    interface.baud = static_cast<int>(std::min<std::uint64_t>(r.u64(o), 1u << 30));
                else if (code == kIfTsresol && n >= 1)
                    si.unitsPerSecond = unitsFor(bytes[o]);
            });
            if (si.ours) {
                si.traceIndex = static_cast<int>(trace.interfaces.size());
                trace.interfaces.push_back(std::move(interface));
            }
            section.push_back(si);
        } else if (type == kEnhancedPacket && end - body >= 20) {
            const std::uint32_t id = r.u32(body);
            const std::uint64_t ticks = (std::uint64_t(r.u32(body + 4)) << 32) | r.u32(body + 8);
            const std::uint32_t captured = r.u32(body + 12);
            if (captured > end - body - 20) {
                error = "damaged packet block at byte " + std::to_string(at);
                return false;
            }
            if (id >= section.size() || !section[id].ours) {
                ++skippedPackets;
            } else {
                Chunk chunk;
                chunk.interface = section[id].traceIndex;
                chunk.timeUs = toMicroseconds(ticks, section[id].unitsPerSecond);
                chunk.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body + 20),
                                   bytes.begin() +
                                       static_cast<std::ptrdiff_t>(body + 20 + captured));
                const std::size_t options = body + 20 + ((captured + 3u) & ~3u);
                std::uint32_t flags = 0;
                forEachOption(r, options, end,
                              [&](std::uint16_t code, std::size_t o, std::size_t n) {
                                  if (code == kEpbFlags && n == 4)
                                      flags = r.u32(o);
                              });
                chunk.direction =
                    (flags & 3) == kInbound ? Direction::ModuleToHost : Direction::HostToModule;
                trace.chunks.push_back(std::move(chunk));
            }
        }
        at += total;
    }
    if (skippedPackets > 0 && warning && warning->empty())
        *warning = std::to_string(skippedPackets) + " packets of other link types skipped";
    return true;
}

bool readPcapng(const std::string& path, Trace& trace, std::string& error, std::string* warning) {
    std::vector<std::uint8_t> bytes;
    if (!platform::readRegularFile(path, kMaxFileBytes, bytes, error))
        return false;
    if (!decodePcapng(bytes, trace, error, warning)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace dactyl::trace
