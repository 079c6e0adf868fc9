// Arbitrary bytes from a module, fed in arbitrary pieces: the reader must never
// read past its input, and every packet it hands out must encode back to bytes
// with a valid checksum.
#include "protocol/protocol.h"

#include <cstdlib>

using namespace dactyl::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> all(data, size);

    // One-shot parse at the start of the input.
    Packet p;
    const ParseResult r = parse(all, p);
    if (r.consumed > size)
        std::abort();
    if (r.status == ParseStatus::Valid) {
        const auto again = encode(p);
        if (again.size() != r.consumed || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    if (r.status == ParseStatus::Invalid && r.consumed == 0)
        std::abort(); // the reader would spin

    // Streaming: chunk lengths come from the input itself.
    PacketReader reader;
    std::size_t offset = 0, step = 1;
    while (offset < size) {
        const std::size_t n = std::min(size - offset, step);
        reader.feed(all.subspan(offset, n));
        offset += n;
        step = (data[offset - 1] % 61) + 1;
        Packet q;
        while (reader.next(q)) {
            if (q.content.size() > kMaxContentBytes + 1)
                std::abort();
            const auto bytes = encode(q);
            Packet back;
            if (parse(bytes, back).status != ParseStatus::Valid || back.content != q.content)
                std::abort();
        }
    }
    if (reader.pending() > size)
        std::abort();

    // Nibble packing round-trips the top four bits of every pixel.
    const auto unpacked = unpackNibbles(packNibbles(all));
    for (std::size_t i = 0; i < size; ++i)
        if (unpacked[i] != (data[i] >> 4) * 17)
            std::abort();
    return 0;
}
