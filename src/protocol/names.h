#pragma once
// Names of the instructions and texts of the confirmation codes, in both
// interface languages: what the device library says about a module's answer
// and what a trace shows for each packet.
#include <cstdint>

namespace dactyl::protocol {

// "get image" / "录入图像"; nullptr for a code no module of ours knows.
const char* instructionName(std::uint8_t instruction, bool chinese);

// The meaning of a confirmation code; nullptr for a code without one.
const char* confirmationText(std::uint8_t code, bool chinese);

} // namespace dactyl::protocol
