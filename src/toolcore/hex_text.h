#pragma once
// Bytes typed and shown as hexadecimal text. Three dialects, one per tool,
// each bounded by the room its bytes go to: nothing longer is accepted.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dactyl::toolcore {

using Bytes = std::vector<std::uint8_t>;

// --- notepad pages: "00 FF ..." ---------------------------------------------

inline constexpr std::size_t kNotepadPageBytes = 32;
using NotepadPage = std::array<std::uint8_t, kNotepadPageBytes>;

enum class NotepadParse {
    Ok,
    LengthFormat,     // the length leaves one character over a whole "XX " group
    Separator,        // a pair is not followed by a single space
    IllegalCharacter, // a pair holds something else than a hex digit
    TooLong,          // more pairs than a page holds
};

// Pairs at positions 3k and 3k+1, each followed by a space unless it ends the
// text; a single trailing space is accepted. Missing pairs leave zeros; an
// empty text is a page of zeros. `page` is written only on Ok.
NotepadParse ParseNotepadText(std::string_view text, NotepadPage& page);
// Each byte as "%02X " (also after the last one).
std::string FormatHexBytes(std::span<const std::uint8_t> bytes);

// --- LED commands: digits in pairs, spaces anywhere -------------------------

inline constexpr std::size_t kLedTextBytes = 32;

enum class LedParse {
    Ok,
    IllegalCharacter, // anything but hex digits and spaces
    TooLong,          // more bytes than kLedTextBytes
};
// Spaces are skipped; digits pair up across them (first digit high); a last
// unpaired digit is a byte of its own value.
LedParse ParseLedHex(std::string_view text, Bytes& bytes);

// --- raw packets of the command panel: pairs after removing spaces ----------

inline constexpr std::size_t kPacketBytes = 4096;
// The shortest packet worth sending: header, address, id, length, one
// instruction byte and the checksum.
inline constexpr std::size_t kMinPacketBytes = 12;

// True for an even number of hex digits (after removing spaces; any case)
// that gives at most kPacketBytes bytes.
bool ParsePacketHex(std::string_view text, Bytes& bytes);
// A valid text of at least kMinPacketBytes bytes.
bool ParseSendablePacket(std::string_view text, Bytes& bytes);
// "<RECV: " then "%02X " for each byte, then ">\n".
std::string ReplyDump(std::span<const std::uint8_t> reply);

} // namespace dactyl::toolcore
