#pragma once
// Traces as pcapng files: a section header, one interface description per
// device (link type kLinkType, its name and line speed, microsecond
// timestamps), then one enhanced packet block per chunk, its direction in
// epb_flags (inbound: module to host, outbound: host to module).
#include "trace/trace.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dactyl::trace {

// LINKTYPE_USER15: the last of the user range (147..162), which needs no
// registration and is the slot others pick least (they start at USER0).
constexpr std::uint16_t kLinkType = 162;

// Writes a pcapng file block by block; each block goes out in one write, so
// a trace cut short by a crash or a full disk ends on a whole block. Files are
// made readable by their owner only: a trace holds whatever crossed the line,
// passwords included.
class PcapngWriter {
public:
    // nullptr with `error` set when the file cannot be created.
    static std::unique_ptr<PcapngWriter> create(const std::string& path, std::string& error);
    ~PcapngWriter();
    PcapngWriter(const PcapngWriter&) = delete;
    PcapngWriter& operator=(const PcapngWriter&) = delete;

    // Interfaces are numbered in the order they are added, from 0.
    bool addInterface(const Interface& interface);
    bool writeChunk(const Chunk& chunk);
    // False once any write failed (the file then ends at the last whole block).
    bool ok() const { return ok_; }

private:
    explicit PcapngWriter(int fd);
    bool writeBlock(const std::vector<std::uint8_t>& block);
    int fd_;
    bool ok_ = true;
};

// The blocks of a whole trace (section header first), as written to a file.
std::vector<std::uint8_t> encodePcapng(const Trace& trace);
bool writePcapng(const std::string& path, const Trace& trace, std::string& error);

// Reads a pcapng file of any byte order: interfaces of kLinkType and their
// packets; blocks of other types are skipped. False with `error` when the data
// is no pcapng or a block is damaged before the end; a file that ends inside a
// block keeps the whole blocks before it and says so in `warning`.
bool decodePcapng(std::span<const std::uint8_t> bytes, Trace& trace, std::string& error,
                  std::string* warning = nullptr);
bool readPcapng(const std::string& path, Trace& trace, std::string& error,
                std::string* warning = nullptr);

} // namespace dactyl::trace
