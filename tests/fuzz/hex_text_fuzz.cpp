// Arbitrary typed text in the three hex dialects and the LED command decoder:
// nothing longer than its room is accepted, and what is accepted round-trips.
#include "toolcore/hex_text.h"
#include "toolcore/led_command.h"

#include <cstdlib>

using namespace dactyl::toolcore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    NotepadPage page{};
    if (ParseNotepadText(text, page) == NotepadParse::Ok) {
        NotepadPage again{};
        if (ParseNotepadText(FormatHexBytes(page), again) != NotepadParse::Ok || again != page)
            std::abort();
    }

    Bytes led;
    if (ParseLedHex(text, led) == LedParse::Ok) {
        if (led.size() > kLedTextBytes)
            std::abort();
        LedOptions options;
        if (DecodeLedCommand(led, options)) {
            const Bytes encoded = EncodeLedCommand(options);
            if (encoded.size() != 4 && encoded.size() != 8)
                std::abort();
        }
        LedCall call;
        LedCallFor(led, call);
    }

    Bytes packet;
    if (ParsePacketHex(text, packet)) {
        if (packet.size() > kPacketBytes)
            std::abort();
        Bytes again;
        if (!ParsePacketHex(FormatHexBytes(packet), again) || again != packet)
            std::abort();
        if (ReplyDump(packet).size() != 9 + 3 * packet.size())
            std::abort();
    }
    return 0;
}
