#include "toolcore/hex_text.h"

namespace dactyl::toolcore {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

NotepadParse ParseNotepadText(std::string_view text, NotepadPage& page) {
    const std::size_t length = text.size();
    if (length % 3 == 1)
        return NotepadParse::LengthFormat;
    NotepadPage parsed{};
    std::size_t count = 0;
    for (std::size_t at = 0; at + 2 <= length; at += 3) {
        if (at + 2 < length && text[at + 2] != ' ')
            return NotepadParse::Separator;
        const int high = hexValue(text[at]);
        const int low = hexValue(text[at + 1]);
        if (high < 0 || low < 0)
            return NotepadParse::IllegalCharacter;
        if (count == parsed.size())
            return NotepadParse::TooLong;
        parsed[count++] = static_cast<std::uint8_t>(high * 16 + low);
    }
    page = parsed;
    return NotepadParse::Ok;
}

std::string FormatHexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
    }
    return out;
}

LedParse ParseLedHex(std::string_view text, Bytes& bytes) {
    Bytes parsed;
    int pending = -1;
    for (const char c : text) {
        if (c == ' ')
            continue;
        const int digit = hexValue(c);
        if (digit < 0)
            return LedParse::IllegalCharacter;
        if (pending < 0) {
            pending = digit;
            continue;
        }
        if (parsed.size() == kLedTextBytes)
            return LedParse::TooLong;
        parsed.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
        pending = -1;
    }
    if (pending >= 0) {
        if (parsed.size() == kLedTextBytes)
            return LedParse::TooLong;
        parsed.push_back(static_cast<std::uint8_t>(pending));
    }
    bytes = std::move(parsed);
    return LedParse::Ok;
}

bool ParsePacketHex(std::string_view text, Bytes& bytes) {
    Bytes parsed;
    int pending = -1;
    for (const char c : text) {
        if (c == ' ')
            continue;
        const int digit = hexValue(c);
        if (digit < 0)
            return false;
        if (pending < 0) {
            pending = digit;
            continue;
        }
        if (parsed.size() == kPacketBytes)
            return false;
        parsed.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
        pending = -1;
    }
    if (pending >= 0)
        return false;
    bytes = std::move(parsed);
    return true;
}

bool ParseSendablePacket(std::string_view text, Bytes& bytes) {
    Bytes parsed;
    if (!ParsePacketHex(text, parsed) || parsed.size() < kMinPacketBytes)
        return false;
    bytes = std::move(parsed);
    return true;
}

std::string ReplyDump(std::span<const std::uint8_t> reply) {
    return "<RECV: " + FormatHexBytes(reply) + ">\n";
}

} // namespace dactyl::toolcore
