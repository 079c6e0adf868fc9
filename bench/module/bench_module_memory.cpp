// Resident memory of the virtual module with a full template library, and
// the time of a search over all of it, through the real protocol on an
// in-process line (the simulator program is this module plus a console).
//
//   bench_module_memory [--capacity N] [--fingers N]   (3000 and 60 by default)
#include "link/link.h"
#include "module/module.h"
#include "protocol/protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace dactyl;
namespace ins = protocol::ins;
using Bytes = std::vector<std::uint8_t>;

namespace {

// VmRSS or VmHWM of this process in MB.
double memoryMb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
    }
    return -1;
}

class Host {
public:
    explicit Host(link::Link& line) : line_(line) {}

    std::optional<protocol::Packet> next() {
        // A generous deadline: a full-library search may take a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        protocol::Packet p;
        while (!reader_.next(p)) {
            std::uint8_t chunk[4096];
            const auto n = line_.read(chunk, 1000);
            if (n < 0 || std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            reader_.feed(std::span<const std::uint8_t>(chunk, std::size_t(n)));
        }
        return p;
    }
    int command(std::uint8_t instruction, const Bytes& params = {}) {
        line_.write(
            protocol::encode(protocol::command(protocol::kDefaultAddress, instruction, params)));
        const auto p = next();
        return p && p->id == protocol::PacketId::Ack && !p->content.empty() ? p->content[0] : -1;
    }
    Bytes readData() {
        Bytes data;
        for (auto p = next(); p; p = next()) {
            data.insert(data.end(), p->content.begin(), p->content.end());
            if (p->id == protocol::PacketId::EndData)
                break;
        }
        return data;
    }
    void sendData(const Bytes& data) {
        for (const auto& p : protocol::splitData(protocol::kDefaultAddress, data, 128))
            line_.write(protocol::encode(p));
    }

private:
    link::Link& line_;
    protocol::PacketReader reader_;
};

Bytes u16(unsigned v) {
    return {std::uint8_t(v >> 8), std::uint8_t(v)};
}

} // namespace

int main(int argc, char** argv) {
    int capacity = 3000;
    int fingers = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--capacity") == 0)
            capacity = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--fingers") == 0)
            fingers = std::max(1, std::atoi(argv[i + 1]));
    }
    const double startMb = memoryMb("VmRSS:");

    auto [hostEnd, moduleEnd] = link::makePipe({57600, false});
    module::ModuleConfig config;
    config.capacity = capacity;
    module::Module vm(std::move(moduleEnd), config);
    vm.start();
    Host host(*hostEnd);

    // A few real characters, stored round robin until the library is full.
    std::vector<Bytes> characters;
    for (int f = 1; f <= fingers; ++f) {
        vm.placeFinger(module::syntheticFinger(f));
        if (host.command(ins::GetImage) == 0 && host.command(ins::GenChar, {1}) == 0 &&
            host.command(ins::UpChar, {1}) == 0)
            characters.push_back(host.readData());
        vm.liftFinger();
    }
    if (characters.empty()) {
        std::fprintf(stderr, "bench_module_memory: no character could be made\n");
        return 1;
    }
    for (int page = 0; page < capacity; ++page) {
        if (host.command(ins::DownChar, {1}) != 0)
            break;
        host.sendData(characters[std::size_t(page) % characters.size()]);
        host.command(ins::StoreChar, {1, u16(page)[0], u16(page)[1]});
    }
    const double filledMb = memoryMb("VmRSS:");

    // A finger that is not in the library searches every page.
    vm.placeFinger(module::syntheticFinger(fingers + 1));
    host.command(ins::GetImage);
    host.command(ins::GenChar, {1});
    const auto t0 = std::chrono::steady_clock::now();
    const int searchCode = host.command(ins::Search, {1, 0, 0, u16(capacity)[0], u16(capacity)[1]});
    const double searchMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    std::printf("templates stored        %8d of %d (%zu distinct, %zu bytes each)\n",
                vm.templateCount(), capacity, characters.size(), characters[0].size());
    std::printf("resident at start       %8.1f MB\n", startMb);
    std::printf("resident, library full  %8.1f MB\n", filledMb);
    std::printf("resident after search   %8.1f MB   peak %.1f MB (goal < 100 MB)\n",
                memoryMb("VmRSS:"), memoryMb("VmHWM:"));
    std::printf("search of all pages     %8.1f ms   (answer 0x%02X, wall clock)\n", searchMs,
                searchCode);
    vm.stop();
    return 0;
}
