#include "trace/decoder.h"

#include "protocol/names.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <cstdio>

namespace dactyl::trace {

namespace ins = protocol::ins;
using protocol::PacketId;

std::span<const std::uint8_t> DecodedPacket::content() const {
    if (kind == PacketKind::Garbage || raw.size() < protocol::kHeaderBytes + 2)
        return {};
    return std::span(raw).subspan(protocol::kHeaderBytes, raw.size() - protocol::kHeaderBytes - 2);
}

Decoder::Decoder(DecoderOptions options) : options_(options) {}

void Decoder::addInterface(const Interface& interface) {
    interfaces_.push_back(interface);
    streams_.resize(interfaces_.size() * 2);
    open_.resize(interfaces_.size());
}

Decoder::Stream& Decoder::stream(int interface, Direction direction) {
    return streams_[std::size_t(interface) * 2 + (direction == Direction::ModuleToHost ? 1 : 0)];
}

void Decoder::feed(const Chunk& chunk) {
    if (chunk.interface < 0 || std::size_t(chunk.interface) >= interfaces_.size() ||
        chunk.bytes.empty())
        return;
    Stream& s = stream(chunk.interface, chunk.direction);
    s.bytes.insert(s.bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
    s.times.insert(s.times.end(), chunk.bytes.size(), chunk.timeUs);
    parseStream(chunk.interface, chunk.direction, s);
}

void Decoder::parseStream(int interface, Direction direction, Stream& s) {
    protocol::Packet p;
    const auto drop = [&s](std::size_t n) {
        s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        s.times.erase(s.times.begin(), s.times.begin() + static_cast<std::ptrdiff_t>(n));
        s.covered = s.covered > n ? s.covered - n : 0;
    };
    const auto packetOf = [&](PacketKind kind, std::size_t n) {
        DecodedPacket d;
        d.kind = kind;
        d.direction = direction;
        d.firstUs = s.times.front();
        d.lastUs = s.times[n - 1];
        d.address = p.address;
        d.id = static_cast<std::uint8_t>(p.id);
        d.raw.assign(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return d;
    };
    for (;;) {
        const protocol::ParseResult r = protocol::parse(s.bytes, p);
        if (r.status == protocol::ParseStatus::NeedMore) {
            flushGarbage(interface, s);
            return;
        }
        if (r.status == protocol::ParseStatus::Valid) {
            flushGarbage(interface, s);
            place(interface, packetOf(PacketKind::Good, r.consumed));
            drop(r.consumed);
            continue;
        }
        if (r.badChecksum && s.covered == 0) {
            // Shown whole; the reader then resynchronises inside it, and what
            // it skips there is not shown twice.
            flushGarbage(interface, s);
            place(interface, packetOf(PacketKind::BadChecksum, r.frameBytes));
            s.covered = r.frameBytes;
        }
        if (r.consumed > s.covered) {
            DecodedPacket& g = s.garbage;
            if (g.raw.empty()) {
                g.kind = PacketKind::Garbage;
                g.direction = direction;
                g.firstUs = s.times[s.covered];
            }
            g.lastUs = s.times[r.consumed - 1];
            g.raw.insert(g.raw.end(), s.bytes.begin() + static_cast<std::ptrdiff_t>(s.covered),
                         s.bytes.begin() + static_cast<std::ptrdiff_t>(r.consumed));
        }
        drop(r.consumed);
    }
}

void Decoder::flushGarbage(int interface, Stream& s) {
    if (s.garbage.raw.empty())
        return;
    DecodedPacket g = std::move(s.garbage);
    s.garbage = {};
    Row& row = newRow(RowKind::Garbage, interface, g);
    row.bytes = g.raw.size();
    row.endUs = g.lastUs;
    row.packets.push_back(std::move(g));
}

void Decoder::finish() {
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        Stream& s = streams_[i];
        if (!s.bytes.empty()) {
            DecodedPacket& g = s.garbage;
            if (g.raw.empty()) {
                g.kind = PacketKind::Garbage;
                g.direction = i % 2 ? Direction::ModuleToHost : Direction::HostToModule;
                g.firstUs = s.times.front();
            }
            g.lastUs = s.times.back();
            g.raw.insert(g.raw.end(),
                         s.bytes.begin() +
                             static_cast<std::ptrdiff_t>(std::min(s.covered, s.bytes.size())),
                         s.bytes.end());
            s.bytes.clear();
            s.times.clear();
            s.covered = 0;
        }
        flushGarbage(static_cast<int>(i / 2), s);
    }
}

Row& Decoder::newRow(RowKind kind, int interface, const DecodedPacket& first) {
    Row row;
    row.seq = firstSeq_ + rows_.size();
    row.kind = kind;
    row.interface = interface;
    row.direction = first.direction;
    row.timeUs = first.firstUs;
    row.endUs = first.lastUs;
    rows_.push_back(std::move(row));
    touch(rows_.back().seq);
    return rows_.back();
}

Row* Decoder::find(std::optional<std::uint64_t> seq) {
    if (!seq || *seq < firstSeq_ || *seq - firstSeq_ >= rows_.size())
        return nullptr;
    return &rows_[*seq - firstSeq_];
}

const Row* Decoder::row(std::uint64_t seq) const {
    return const_cast<Decoder*>(this)->find(seq);
}

void Decoder::touch(std::uint64_t seq) {
    if (touched_.empty() || touched_.back() != seq)
        touched_.push_back(seq);
}

std::vector<std::uint64_t> Decoder::takeTouched() {
    std::vector<std::uint64_t> out;
    out.swap(touched_);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {
TransferKind transferFor(std::uint8_t instruction) {
    switch (instruction) {
    case ins::UpImage:
    case ins::DownImage:
        return TransferKind::Image;
    case ins::UpChar:
    case ins::DownChar:
        return TransferKind::Character;
    case ins::ReadInfPage:
        return TransferKind::InformationPage;
    default:
        return TransferKind::Data;
    }
}
} // namespace

void Decoder::place(int interface, DecodedPacket packet) {
    Open& open = open_[std::size_t(interface)];
    const bool bad = packet.kind == PacketKind::BadChecksum;
    const auto id = static_cast<PacketId>(packet.id);
    const bool toModule = packet.direction == Direction::HostToModule;

    if (id == PacketId::Command) {
        Row& row = newRow(toModule ? RowKind::Exchange : RowKind::Unsolicited, interface, packet);
        const auto content = packet.content();
        row.instruction = content.empty() ? 0 : content[0];
        if (content.size() > 1)
            row.parameters.assign(content.begin() + 1, content.end());
        row.badChecksum = bad;
        row.packets.push_back(std::move(packet));
        if (toModule) {
            open.exchange = row.seq;
            open.transfer.reset();
        }
        return;
    }
    if (id == PacketId::Ack) {
        Row* row = toModule ? nullptr : find(open.exchange);
        if (!row) {
            Row& lone = newRow(RowKind::Unsolicited, interface, packet);
            const auto content = packet.content();
            if (!content.empty())
                lone.confirmation = content[0];
            lone.badChecksum = bad;
            lone.acknowledges = 1;
            lone.packets.push_back(std::move(packet));
            return;
        }
        const auto content = packet.content();
        if (row->acknowledges++ == 0) {
            row->latencyUs = packet.firstUs - row->packets.front().lastUs;
            if (!content.empty())
                row->confirmation = content[0];
        }
        row->results.assign(content.size() > 1 ? content.begin() + 1 : content.end(),
                            content.end());
        row->badChecksum = row->badChecksum || bad;
        row->endUs = packet.lastUs;
        row->packets.push_back(std::move(packet));
        touch(row->seq);
        return;
    }
    // A data packet: part of the open transfer in its direction, or the start of one.
    Row* transfer = find(open.transfer);
    if (!transfer || transfer->complete || transfer->direction != packet.direction) {
        const Row* exchange = find(open.exchange);
        Row& row = newRow(RowKind::Transfer, interface, packet);
        row.instruction = exchange ? exchange->instruction : 0;
        row.transfer = transferFor(row.instruction);
        open.transfer = row.seq;
        transfer = &row;
    }
    transfer->bytes += packet.content().size();
    transfer->badPackets += bad ? 1 : 0;
    transfer->complete = id == PacketId::EndData;
    transfer->endUs = packet.lastUs;
    transfer->packets.push_back(std::move(packet));
    touch(transfer->seq);
}

std::size_t Decoder::trim(std::size_t maxRows) {
    std::size_t dropped = 0;
    while (rows_.size() > maxRows) {
        rows_.pop_front();
        ++firstSeq_;
        ++dropped;
    }
    return dropped;
}

void Decoder::clear() {
    // Row numbers go on, so a view never mistakes a new row for an old one.
    firstSeq_ += rows_.size();
    rows_.clear();
    touched_.clear();
    for (Open& o : open_)
        o = {};
}

Decoder decode(const Trace& trace, DecoderOptions options) {
    Decoder decoder(options);
    for (const Interface& i : trace.interfaces)
        decoder.addInterface(i);
    for (const Chunk& c : trace.chunks)
        decoder.feed(c);
    decoder.finish();
    decoder.takeTouched();
    return decoder;
}

} // namespace dactyl::trace
