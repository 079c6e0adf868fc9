// Arbitrary bytes as a trace file: the pcapng reader must never read past its
// input, and whatever it accepts must decode, be described, and make a replay.
#include "trace/decoder.h"
#include "trace/pcapng.h"
#include "trace/replay.h"

using namespace dactyl::trace;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Trace trace;
    std::string error, warning;
    if (!decodePcapng({data, size}, trace, error, &warning))
        return 0;
    const Decoder decoder = decode(trace);
    for (const Row& row : decoder.rows()) {
        (void)rowSummary(row, decoder.options(), false);
        (void)resultText(row, true);
        for (const DecodedPacket& p : row.packets)
            (void)packetText(p, false);
    }
    (void)ReplaySession::create(trace, {false}, error);
    return 0;
}
