#pragma once
// The decoder of a trace, a stack of views over one parser (protocol/'s
// resynchronising reader): byte chunks -> packets (or garbage skipped as the
// reader skips it, or packets with a bad checksum) -> rows: one per exchange
// (a command with its acknowledges, and the latency from the command's last
// byte to the acknowledge's first), one per data transfer (its data packets
// as one row), one per run of garbage. Rows keep their packets, so a view can
// expand a row down to the bytes.
#include "trace/trace.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dactyl::trace {

enum class PacketKind : std::uint8_t { Good, BadChecksum, Garbage };

struct DecodedPacket {
    PacketKind kind = PacketKind::Good;
    Direction direction = Direction::HostToModule;
    std::int64_t firstUs = 0; // arrival of the chunk with the first byte
    std::int64_t lastUs = 0;  // ... and with the last byte
    std::uint32_t address = 0;
    std::uint8_t id = 0;           // packet id (not for garbage)
    std::vector<std::uint8_t> raw; // the bytes on the wire

    // The content between length and checksum (empty for garbage).
    std::span<const std::uint8_t> content() const;
};

enum class RowKind : std::uint8_t { Exchange, Transfer, Garbage, Unsolicited };
enum class TransferKind : std::uint8_t { Image, Character, InformationPage, Data };

struct Row {
    std::uint64_t seq = 0; // rows are numbered in order from 0
    RowKind kind = RowKind::Exchange;
    int interface = 0;
    Direction direction = Direction::HostToModule;
    std::int64_t timeUs = 0;
    std::vector<DecodedPacket> packets;

    // Exchange: the command and what came back.
    std::uint8_t instruction = 0;
    std::vector<std::uint8_t> parameters;
    std::optional<std::uint8_t> confirmation; // of the first acknowledge
    std::vector<std::uint8_t> results;        // after the code, of the last acknowledge
    int acknowledges = 0;
    std::optional<std::int64_t> latencyUs;
    bool badChecksum = false; // the command or an acknowledge failed its checksum

    // Transfer.
    TransferKind transfer = TransferKind::Data;
    std::size_t bytes = 0;
    int badPackets = 0;
    bool complete = false; // the last data packet came
    std::int64_t endUs = 0;

    std::int64_t durationUs() const { return endUs - timeUs; }
    int dataPackets() const { return static_cast<int>(packets.size()); }
};

struct DecoderOptions {
    // Image size the transfers are named with (the library's current one).
    int imageWidth = 256;
    int imageHeight = 288;
};

class Decoder {
public:
    explicit Decoder(DecoderOptions options = {});

    void addInterface(const Interface& interface);
    const std::vector<Interface>& interfaces() const { return interfaces_; }
    void feed(const Chunk& chunk);
    // End of the trace: bytes still waiting for a packet's end become garbage.
    void finish();

    const std::deque<Row>& rows() const { return rows_; }
    // The row with that number, nullptr when trimmed away.
    const Row* row(std::uint64_t seq) const;
    // Numbers of the rows made or changed since the last call, in order.
    std::vector<std::uint64_t> takeTouched();
    // Drops the oldest rows beyond `maxRows`; returns how many were dropped.
    std::size_t trim(std::size_t maxRows);
    void clear();

    const DecoderOptions& options() const { return options_; }

private:
    struct Stream {
        std::vector<std::uint8_t> bytes;
        std::vector<std::int64_t> times; // arrival of each byte's chunk
        std::size_t covered = 0;         // leading bytes already shown in a bad frame
        DecodedPacket garbage;
    };
    struct Open {
        std::optional<std::uint64_t> exchange;
        std::optional<std::uint64_t> transfer;
    };
    Stream& stream(int interface, Direction direction);
    void parseStream(int interface, Direction direction, Stream& s);
    void flushGarbage(int interface, Stream& s);
    void place(int interface, DecodedPacket packet);
    Row& newRow(RowKind kind, int interface, const DecodedPacket& first);
    Row* find(std::optional<std::uint64_t> seq);
    void touch(std::uint64_t seq);

    DecoderOptions options_;
    std::vector<Interface> interfaces_;
    std::vector<Stream> streams_; // 2 per interface
    std::vector<Open> open_;      // per interface
    std::deque<Row> rows_;
    std::uint64_t firstSeq_ = 0;
    std::vector<std::uint64_t> touched_;
};

// Decodes a whole trace.
Decoder decode(const Trace& trace, DecoderOptions options = {});

// ---- texts of the views (English, or Chinese when `chinese`) ----------------

// "upload image", or "instruction 0x42" for an unknown code.
std::string instructionText(std::uint8_t instruction, bool chinese);
// "buffer 1, page 3"; empty when the command has no parameters.
std::string parametersText(std::uint8_t instruction, std::span<const std::uint8_t> parameters,
                           bool chinese);
// "00 Success", "09 No matching fingerprint found", with the results
// ("page 3, score 120") after a dash.
std::string resultText(const Row& row, bool chinese);
// "image 256 × 288, 288 packets, 36 864 bytes, 6.41 s".
std::string transferText(const Row& row, const DecoderOptions& options, bool chinese);
// What a row is about in one line: instruction and parameters, transfer or garbage.
std::string rowSummary(const Row& row, const DecoderOptions& options, bool chinese);
// One packet: "command", "acknowledge 00", "data 128 bytes", "garbage 5 bytes",
// with " (bad checksum)".
std::string packetText(const DecodedPacket& packet, bool chinese);
// "12 345" (groups of three with a space).
std::string groupedNumber(std::uint64_t value);
// "1.234 ms" / "6.41 s".
std::string durationText(std::int64_t us);
// Hex and ASCII lines of 16 bytes: "0000  EF 01 FF FF ...  ..".
std::string hexDump(std::span<const std::uint8_t> bytes);

} // namespace dactyl::trace
