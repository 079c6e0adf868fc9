#pragma once
// LED strip commands. Two layouts, chosen by the function code:
//   codes 1..6: code, start colour, end colour, cycles            (4 bytes)
//   code 7:     code, time, colour 1 .. colour 5, cycles           (8 bytes)
// A start or end colour is red x 4 + green x 2 + blue; a colour of code 7 is
// eight bits, B7 first.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dactyl::toolcore {

inline constexpr int kLedFunctionCount = 7;
inline constexpr int kLedMultiColour = 7;
// The time passed with codes 1..6, which do not carry one.
inline constexpr int kLedDefaultTime = 36;

// What the LED dialog's options hold.
struct LedOptions {
    int functionIndex = 0; // list position 0..6, code = index + 1
    // Rows "start", "end"; columns red, green, blue; each 0 or 1.
    std::array<std::array<std::uint8_t, 3>, 2> startEnd{{{1, 0, 0}, {0, 0, 1}}};
    // Rows colour 1..5; columns B7 .. B0; each 0 or 1.
    std::array<std::array<std::uint8_t, 8>, 5> colours{{{1, 0, 0, 1, 1, 0, 1, 1},
                                                        {1, 0, 1, 0, 1, 1, 1, 0},
                                                        {1, 1, 0, 0, 1, 1, 0, 1},
                                                        {1, 0, 1, 0, 1, 0, 1, 1},
                                                        {1, 0, 0, 1, 1, 1, 0, 1}}};
    unsigned time = 36;
    std::uint8_t cycles = 0;
};

// The command bytes of the options (the layout of their function code).
std::vector<std::uint8_t> EncodeLedCommand(const LedOptions& options);

// Options from command bytes, the layout chosen by the byte count (4 or 8).
// False, and `options` unchanged, for another count or a first byte outside
// the function codes.
bool DecodeLedCommand(const std::vector<std::uint8_t>& bytes, LedOptions& options);

// The arguments of PS_ControlBLN for command bytes of 4 or 8. A first byte 7
// takes time and five colours from bytes 1 and 2..6 (missing ones are 0),
// any other takes the two colours from bytes 1 and 2 and the fixed time.
struct LedCall {
    int function = 0;
    int cycles = 0;
    std::array<std::uint8_t, 5> colours{};
    int time = kLedDefaultTime;
};
bool LedCallFor(const std::vector<std::uint8_t>& bytes, LedCall& call);

} // namespace dactyl::toolcore
