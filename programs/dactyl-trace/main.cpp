// dactyl-trace: what a recorded trace (a pcapng file of `--trace` or of the
// inspector) holds, decoded: `show FILE [--json]` prints one line per exchange,
// transfer or run of garbage; `stats FILE` prints per instruction the count,
// the errors and latency percentiles.
#include "trace/decoder.h"
#include "trace/pcapng.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace dactyl::trace;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage: dactyl-trace show FILE [--json] [--image-size WxH]\n"
    "       dactyl-trace stats FILE [--image-size WxH]\n"
    "FILE is a pcapng trace (dactyl --trace, dactyl-gallery --trace, dactyl-module-sim --trace\n"
    "or the inspector's Save). --image-size names image transfers (default 256x288).\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "dactyl-trace: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

std::string clockText(std::int64_t us) {
    const std::time_t seconds = static_cast<std::time_t>(us / 1'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long long>(us % 1'000'000));
    return text;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* kindName(RowKind kind) {
    switch (kind) {
    case RowKind::Exchange:
        return "exchange";
    case RowKind::Transfer:
        return "transfer";
    case RowKind::Garbage:
        return "garbage";
    case RowKind::Unsolicited:
        return "unsolicited";
    }
    return "";
}

std::string hexShort(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char two[4];
    for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
        std::snprintf(two, sizeof two, "%s%02X", i ? " " : "", bytes[i]);
        out += two;
    }
    return bytes.size() > 16 ? out + " ..." : out;
}

void showText(const Decoder& d) {
    for (const Row& row : d.rows()) {
        const std::string device = d.interfaces()[std::size_t(row.interface)].name;
        const char* arrow = row.direction == Direction::HostToModule ? "->" : "<-";
        std::string line = clockText(row.timeUs) + "  " + device + "  " + arrow + "  " +
                           rowSummary(row, d.options(), false);
        if (row.kind == RowKind::Exchange || row.kind == RowKind::Unsolicited) {
            const std::string result = resultText(row, false);
            if (!result.empty())
                line += "  =>  " + result;
            if (row.latencyUs)
                line += "  (" + durationText(*row.latencyUs) + ")";
        } else if (row.kind == RowKind::Garbage) {
            line += ": " + hexShort(row.packets.front().raw);
        }
        std::printf("%s\n", line.c_str());
    }
}

void showJson(const Decoder& d) {
    std::printf("{\"interfaces\":[");
    for (std::size_t i = 0; i < d.interfaces().size(); ++i)
        std::printf("%s{\"name\":%s,\"baud\":%d}", i ? "," : "",
                    jsonString(d.interfaces()[i].name).c_str(), d.interfaces()[i].baud);
    std::printf("],\"rows\":[");
    bool first = true;
    for (const Row& row : d.rows()) {
        std::printf("%s\n{\"kind\":\"%s\",\"time_us\":%lld,\"device\":%s,\"direction\":\"%s\","
                    "\"packets\":%zu,\"summary\":%s",
                    first ? "" : ",", kindName(row.kind), static_cast<long long>(row.timeUs),
                    jsonString(d.interfaces()[std::size_t(row.interface)].name).c_str(),
                    row.direction == Direction::HostToModule ? "host-to-module" : "module-to-host",
                    row.packets.size(), jsonString(rowSummary(row, d.options(), false)).c_str());
        first = false;
        if (row.kind == RowKind::Exchange || row.kind == RowKind::Unsolicited) {
            if (row.kind == RowKind::Exchange)
                std::printf(
                    ",\"instruction\":%d,\"instruction_name\":%s,\"parameters\":%s",
                    row.instruction, jsonString(instructionText(row.instruction, false)).c_str(),
                    jsonString(parametersText(row.instruction, row.parameters, false)).c_str());
            if (row.confirmation)
                std::printf(",\"confirmation\":%d", *row.confirmation);
            std::printf(",\"result\":%s,\"acknowledges\":%d,\"bad_checksum\":%s",
                        jsonString(resultText(row, false)).c_str(), row.acknowledges,
                        row.badChecksum ? "true" : "false");
            if (row.latencyUs)
                std::printf(",\"latency_us\":%lld", static_cast<long long>(*row.latencyUs));
        } else {
            std::printf(",\"bytes\":%zu,\"duration_us\":%lld", row.bytes,
                        static_cast<long long>(row.durationUs()));
            if (row.kind == RowKind::Transfer)
                std::printf(",\"complete\":%s,\"bad_packets\":%d", row.complete ? "true" : "false",
                            row.badPackets);
        }
        std::printf("}");
    }
    std::printf("\n]}\n");
}

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty())
        return 0;
    std::size_t rank = static_cast<std::size_t>(p / 100.0 * double(sorted.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return double(sorted[rank - 1]) / 1000.0;
}

void stats(const Decoder& d) {
    struct Counts {
        int count = 0, notOk = 0, noAnswer = 0, badChecksum = 0;
        std::vector<std::int64_t> latencies;
    };
    std::map<int, Counts> byInstruction;
    std::size_t transfers = 0, transferBytes = 0, garbageBytes = 0, badDataPackets = 0;
    std::int64_t transferUs = 0;
    for (const Row& row : d.rows()) {
        if (row.kind == RowKind::Exchange) {
            Counts& c = byInstruction[row.instruction];
            ++c.count;
            if (!row.confirmation)
                ++c.noAnswer;
            else if (*row.confirmation != 0)
                ++c.notOk;
            c.badChecksum += row.badChecksum ? 1 : 0;
            if (row.latencyUs)
                c.latencies.push_back(*row.latencyUs);
        } else if (row.kind == RowKind::Transfer) {
            ++transfers;
            transferBytes += row.bytes;
            transferUs += row.durationUs();
            badDataPackets += std::size_t(row.badPackets);
        } else if (row.kind == RowKind::Garbage) {
            garbageBytes += row.bytes;
        }
    }
    std::printf("%-26s %7s %7s %9s %8s %9s %9s %9s %9s\n", "instruction", "count", "not 00",
                "no answer", "bad sum", "p50 ms", "p90 ms", "p99 ms", "max ms");
    for (auto& [instruction, c] : byInstruction) {
        std::sort(c.latencies.begin(), c.latencies.end());
        std::printf("%-26s %7d %7d %9d %8d %9.3f %9.3f %9.3f %9.3f\n",
                    instructionText(std::uint8_t(instruction), false).c_str(), c.count, c.notOk,
                    c.noAnswer, c.badChecksum, percentile(c.latencies, 50),
                    percentile(c.latencies, 90), percentile(c.latencies, 99),
                    percentile(c.latencies, 100));
    }
    std::printf("\ntransfers: %zu, %s bytes in %s", transfers, groupedNumber(transferBytes).c_str(),
                durationText(transferUs).c_str());
    if (transferUs > 0)
        std::printf(" (%.0f bytes/s)", double(transferBytes) * 1e6 / double(transferUs));
    std::printf(", data packets with a bad checksum: %zu\ngarbage: %s bytes\n", badDataPackets,
                groupedNumber(garbageBytes).c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kExitUsage : 0;
    }
    const std::string& command = args[0];
    if (command != "show" && command != "stats")
        return usageError("unknown command '" + command + "'");
    std::string file;
    bool json = false;
    DecoderOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json" && command == "show") {
            json = true;
        } else if (args[i] == "--image-size" && i + 1 < args.size()) {
            const std::string& size = args[++i];
            const auto x = size.find('x');
            const char* end = size.data() + size.size();
            if (x == std::string::npos ||
                std::from_chars(size.data(), size.data() + x, options.imageWidth).ptr !=
                    size.data() + x ||
                std::from_chars(size.data() + x + 1, end, options.imageHeight).ptr != end ||
                options.imageWidth <= 0 || options.imageHeight <= 0)
                return usageError("bad value for --image-size: '" + size + "' (want WxH)");
        } else if (!args[i].empty() && args[i][0] == '-') {
            return usageError("unknown option '" + args[i] + "'");
        } else if (file.empty()) {
            file = args[i];
        } else {
            return usageError("more than one file given");
        }
    }
    if (file.empty())
        return usageError("no trace file given");
    Trace trace;
    std::string error, warning;
    if (!readPcapng(file, trace, error, &warning)) {
        std::fprintf(stderr, "dactyl-trace: %s\n", error.c_str());
        return kExitFailed;
    }
    if (!warning.empty())
        std::fprintf(stderr, "dactyl-trace: %s: %s\n", file.c_str(), warning.c_str());
    const Decoder decoder = decode(trace, options);
    if (command == "stats")
        stats(decoder);
    else if (json)
        showJson(decoder);
    else
        showText(decoder);
    return 0;
}
