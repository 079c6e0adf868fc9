#pragma once
// The packet format spoken by fingerprint modules on a UART or USB link:
//   EF 01 | address(4) | packet id(1) | length(2) | content(n) | checksum(2)
// Multi-byte values are big-endian; length counts content plus checksum; the
// checksum is the low 16 bits of the sum of packet id, both length bytes and
// every content byte.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dactyl::protocol {

constexpr std::uint8_t kHeader0 = 0xEF;
constexpr std::uint8_t kHeader1 = 0x01;
constexpr std::uint32_t kDefaultAddress = 0xFFFFFFFF;
constexpr std::size_t kHeaderBytes = 9;       // header, address, id, length
constexpr std::size_t kMaxContentBytes = 256; // data packets carry at most 256 bytes
constexpr std::size_t kMaxLengthField = kMaxContentBytes + 2;

enum class PacketId : std::uint8_t {
    Command = 0x01,
    Data = 0x02, // data with more to follow
    Ack = 0x07,
    EndData = 0x08, // last data packet
};

// Instruction codes (first content byte of a command packet).
namespace ins {
constexpr std::uint8_t GetImage = 0x01;
constexpr std::uint8_t GenChar = 0x02;
constexpr std::uint8_t Match = 0x03;
constexpr std::uint8_t Search = 0x04;
constexpr std::uint8_t RegModel = 0x05;
constexpr std::uint8_t StoreChar = 0x06;
constexpr std::uint8_t LoadChar = 0x07;
constexpr std::uint8_t UpChar = 0x08;
constexpr std::uint8_t DownChar = 0x09;
constexpr std::uint8_t UpImage = 0x0A;
constexpr std::uint8_t DownImage = 0x0B;
constexpr std::uint8_t DeleteChar = 0x0C;
constexpr std::uint8_t Empty = 0x0D;
constexpr std::uint8_t WriteReg = 0x0E;
constexpr std::uint8_t ReadSysPara = 0x0F;
constexpr std::uint8_t SetPwd = 0x12;
constexpr std::uint8_t VfyPwd = 0x13;
constexpr std::uint8_t GetRandom = 0x14;
constexpr std::uint8_t SetAddr = 0x15;
constexpr std::uint8_t ReadInfPage = 0x16;
constexpr std::uint8_t WriteNotepad = 0x18;
constexpr std::uint8_t ReadNotepad = 0x19;
constexpr std::uint8_t GenBinImage = 0x1C;
constexpr std::uint8_t TemplateNum = 0x1D;
constexpr std::uint8_t HighSpeedSearch = 0x1B;
constexpr std::uint8_t ReadIndexTable = 0x1F;
constexpr std::uint8_t GetImageEx = 0x28; // get image, poor quality answered 07
constexpr std::uint8_t GetEnrollImage = 0x29;
constexpr std::uint8_t Cancel = 0x30;
constexpr std::uint8_t AutoEnroll = 0x31;
constexpr std::uint8_t AutoIdentify = 0x32;
constexpr std::uint8_t Sleep = 0x33;
constexpr std::uint8_t LedControl = 0x35; // function, speed, colour, cycles
constexpr std::uint8_t CheckSensor = 0x36;
constexpr std::uint8_t AlgorithmVersion = 0x39; // 32-byte text
constexpr std::uint8_t FirmwareVersion = 0x3A;  // 32-byte text
// The LED strip. One newer module family uses this code to read its product
// information; ours keeps it for the strip.
constexpr std::uint8_t ControlLed = 0x3C;
constexpr std::uint8_t SoftReset = 0x3D;    // acknowledged, then 0x55 alone when ready
constexpr std::uint8_t HandshakeNew = 0x40; // the newer modules' handshake: answers 00
constexpr std::uint8_t LedOn = 0x50;
constexpr std::uint8_t LedOff = 0x51;
constexpr std::uint8_t Handshake = 0x53; // answers kReadyByte as its confirmation code
} // namespace ins

// Confirmation codes (first content byte of an acknowledge packet).
namespace cc {
constexpr std::uint8_t Ok = 0x00;
constexpr std::uint8_t ReceiveError = 0x01;
constexpr std::uint8_t NoFinger = 0x02;
constexpr std::uint8_t CaptureFailed = 0x03;
constexpr std::uint8_t ImageDisorderly = 0x06;
constexpr std::uint8_t TooFewPoints = 0x07;
constexpr std::uint8_t NoMatch = 0x08;
constexpr std::uint8_t NotFound = 0x09;
constexpr std::uint8_t MergeFailed = 0x0A;
constexpr std::uint8_t PageOutOfRange = 0x0B;
constexpr std::uint8_t BadTemplate = 0x0C;
constexpr std::uint8_t UploadFailed = 0x0D;
constexpr std::uint8_t CannotReceive = 0x0E;
constexpr std::uint8_t CannotSendImage = 0x0F;
constexpr std::uint8_t DeleteFailed = 0x10;
constexpr std::uint8_t EmptyFailed = 0x11;
constexpr std::uint8_t WrongPassword = 0x13;
constexpr std::uint8_t NoValidImage = 0x15;
constexpr std::uint8_t FlashError = 0x18;
constexpr std::uint8_t BadRegister = 0x1A;
constexpr std::uint8_t BadRegisterValue = 0x1B;
constexpr std::uint8_t BadNotepadPage = 0x1C;
constexpr std::uint8_t LibraryFull = 0x1F;
constexpr std::uint8_t PasswordRequired = 0x21;
constexpr std::uint8_t Timeout = 0x26;
constexpr std::uint8_t AlreadyEnrolled = 0x27;
constexpr std::uint8_t SensorAbnormal = 0x29;
constexpr std::uint8_t FalseFinger = 0x36;
constexpr std::uint8_t MoveFingerA = 0x46; // merge wants another press of a moved finger
constexpr std::uint8_t MoveFingerB = 0x47;
} // namespace cc

// What a module says when it is ready: the confirmation code of the 0x53
// handshake, and the single byte it sends on its own after a (soft) reset.
constexpr std::uint8_t kReadyByte = 0x55;

// Registers written with WriteReg.
namespace reg {
constexpr std::uint8_t BaudMultiple = 4;
constexpr std::uint8_t SecurityLevel = 5;
constexpr std::uint8_t PacketSize = 6;
constexpr std::uint8_t EncryptionLevel = 7;
} // namespace reg

struct Packet {
    std::uint32_t address = kDefaultAddress;
    PacketId id = PacketId::Command;
    std::vector<std::uint8_t> content;
};

// Bytes in a data packet for a packet-size code 0..3 (32, 64, 128, 256); other codes give 128.
std::size_t packetBytesForCode(int code);

std::uint16_t checksum(PacketId id, std::span<const std::uint8_t> content);

// The full wire image of one packet. Content longer than kMaxContentBytes + 1
// (a command never is, a data packet never is) is the caller's error.
std::vector<std::uint8_t> encode(const Packet& packet);

// Convenience builders.
Packet command(std::uint32_t address, std::uint8_t instruction,
               std::span<const std::uint8_t> parameters = {});
Packet ack(std::uint32_t address, std::uint8_t code, std::span<const std::uint8_t> results = {});

// A data stream cut into packets of `packetBytes`; all but the last carry id Data,
// the last EndData (an empty stream gives one empty EndData packet).
std::vector<Packet> splitData(std::uint32_t address, std::span<const std::uint8_t> data,
                              std::size_t packetBytes);

enum class ParseStatus { Valid, NeedMore, Invalid };

struct ParseResult {
    ParseStatus status;
    // Valid: bytes the packet took. Invalid: bytes to drop before trying again
    // (at least one). NeedMore: 0.
    std::size_t consumed = 0;
    // Invalid only: a whole, well-framed packet whose checksum is wrong, of
    // `frameBytes` bytes; `out` then holds its fields (for a trace to show).
    bool badChecksum = false;
    std::size_t frameBytes = 0;
};

// Parses one packet at the start of `bytes`. Never reads past the span.
ParseResult parse(std::span<const std::uint8_t> bytes, Packet& out);

// Accumulates bytes from a link and hands out whole packets, skipping garbage
// and corrupt packets (resynchronising on the next header).
class PacketReader {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // Takes the next valid packet, if one is complete. Corrupt packets are
    // counted in droppedBytes() and skipped.
    bool next(Packet& out);
    std::size_t droppedBytes() const { return dropped_; }
    std::size_t pending() const { return buffer_.size(); }
    void clear() { buffer_.clear(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t dropped_ = 0;
};

// Big-endian helpers.
inline void putU16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putU16(out, v >> 16);
    putU16(out, v & 0xFFFF);
}
inline unsigned getU16(const std::uint8_t* p) {
    return (unsigned(p[0]) << 8) | p[1];
}
inline std::uint32_t getU32(const std::uint8_t* p) {
    return (std::uint32_t(getU16(p)) << 16) | getU16(p + 2);
}

// Images on a UART travel 4 bits per pixel, two horizontally adjacent pixels per
// byte, the left one in the high nibble.
std::vector<std::uint8_t> packNibbles(std::span<const std::uint8_t> pixels);
// Expands packed bytes back to 8-bit pixels; nibble n becomes n * 17 so that
// black stays 0 and white becomes 255.
std::vector<std::uint8_t> unpackNibbles(std::span<const std::uint8_t> packed);

} // namespace dactyl::protocol
