#include "toolcore/led_command.h"

namespace dactyl::toolcore {

namespace {

std::uint8_t rgbByte(const std::array<std::uint8_t, 3>& rgb) {
    return static_cast<std::uint8_t>((rgb[0] & 1) * 4 + (rgb[1] & 1) * 2 + (rgb[2] & 1));
}

std::uint8_t bitsByte(const std::array<std::uint8_t, 8>& bits) {
    std::uint8_t b = 0;
    for (const std::uint8_t bit : bits)
        b = static_cast<std::uint8_t>(b << 1 | (bit & 1));
    return b;
}

} // namespace

std::vector<std::uint8_t> EncodeLedCommand(const LedOptions& o) {
    const auto code = static_cast<std::uint8_t>(o.functionIndex + 1);
    if (code != kLedMultiColour)
        return {code, rgbByte(o.startEnd[0]), rgbByte(o.startEnd[1]), o.cycles};
    std::vector<std::uint8_t> bytes{code, static_cast<std::uint8_t>(o.time & 0xFF)};
    for (const auto& row : o.colours)
        bytes.push_back(bitsByte(row));
    bytes.push_back(o.cycles);
    return bytes;
}

bool DecodeLedCommand(const std::vector<std::uint8_t>& bytes, LedOptions& options) {
    if ((bytes.size() != 4 && bytes.size() != 8) || bytes[0] < 1 || bytes[0] > kLedFunctionCount)
        return false;
    options.functionIndex = bytes[0] - 1;
    options.cycles = bytes.back();
    if (bytes.size() == 4) {
        for (int row = 0; row < 2; ++row)
            for (int c = 0; c < 3; ++c)
                options.startEnd[row][c] = (bytes[1 + row] >> (2 - c)) & 1;
        return true;
    }
    options.time = bytes[1];
    for (int row = 0; row < 5; ++row)
        for (int c = 0; c < 8; ++c)
            options.colours[row][c] = (bytes[2 + row] >> (7 - c)) & 1;
    return true;
}

bool LedCallFor(const std::vector<std::uint8_t>& bytes, LedCall& call) {
    if (bytes.size() != 4 && bytes.size() != 8)
        return false;
    call = LedCall{};
    call.function = bytes[0];
    call.cycles = bytes.back();
    if (bytes[0] == kLedMultiColour) {
        call.time = bytes[1];
        for (std::size_t i = 0; i < call.colours.size() && 2 + i < bytes.size(); ++i)
            call.colours[i] = bytes[2 + i];
    } else {
        call.colours[0] = bytes[1];
        call.colours[1] = bytes[2];
    }
    return true;
}

} // namespace dactyl::toolcore
