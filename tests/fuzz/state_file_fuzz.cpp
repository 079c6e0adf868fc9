// Arbitrary bytes as a virtual module's state file: the loader either refuses
// them with a message or gives a state that saves back to the same bytes.
#include "module/state_file.h"

#include <cstdlib>

using namespace dactyl::module;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A small library keeps each run quick; the layout does not depend on it.
    constexpr int kCapacity = 16;
    constexpr std::size_t kTemplateBytes = 64;
    FlashState state;
    std::string message;
    const LoadOutcome outcome =
        decodeFlash({data, size}, "fuzz", kCapacity, kTemplateBytes, state, message);
    if (outcome == LoadOutcome::Refused) {
        if (message.empty())
            std::abort();
        return 0;
    }
    if (outcome != LoadOutcome::Loaded || state.library.size() != std::size_t(kCapacity))
        std::abort();
    // Pages given twice keep the last; otherwise what was read writes back the same.
    const Bytes again = encodeFlash(kCapacity, kTemplateBytes, state);
    FlashState reread;
    if (decodeFlash(again, "again", kCapacity, kTemplateBytes, reread, message) !=
            LoadOutcome::Loaded ||
        reread.library != state.library || !(reread.parameters == state.parameters) ||
        reread.notepad != state.notepad)
        std::abort();
    return 0;
}
