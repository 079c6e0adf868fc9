// Resident memory of the virtual module with a full template library, and
// the time of a search over all of it, through the real protocol on an
// in-process line (the simulator program is this module plus a console).
//
//   bench_module_memory [--capacity N] [--fingers N]   (3000 and 60 by default)
#include "../../tests/module/host.h"
#include "fingerprint/engine.h"
#include "link/link.h"
#include "module/module.h"
#include "protocol/protocol.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace dactyl;
namespace ins = protocol::ins;
using module::test::Bytes;
using module::test::u16;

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
    module::test::Host host(*hostEnd);
    // The code of an acknowledge, -1 when none came.
    const auto code = [&](std::uint8_t instruction, const Bytes& params = {},
                          int timeoutMs = 10000) {
        const auto reply = host.command(instruction, params, timeoutMs);
        return reply && !reply->empty() ? int((*reply)[0]) : -1;
    };

    // A few real characters, stored round robin until the library is full.
    std::vector<Bytes> characters;
    for (int f = 1; f <= fingers; ++f) {
        vm.placeFinger(module::syntheticFinger(f));
        if (code(ins::GetImage) == 0 && code(ins::GenChar, {1}) == 0 && code(ins::UpChar, {1}) == 0)
            if (auto data = host.readData())
                characters.push_back(std::move(*data));
        vm.liftFinger();
    }
    if (characters.empty()) {
        std::fprintf(stderr, "bench_module_memory: no character could be made\n");
        return 1;
    }
    for (int page = 0; page < capacity; ++page) {
        if (code(ins::DownChar, {1}) != 0)
            break;
        host.sendData(characters[std::size_t(page) % characters.size()], 128);
        code(ins::StoreChar, {1, u16(page)[0], u16(page)[1]});
    }
    const double filledMb = memoryMb("VmRSS:");

    // A finger that is not in the library searches every page.
    vm.placeFinger(module::syntheticFinger(fingers + 1));
    code(ins::GetImage);
    code(ins::GenChar, {1});
    const auto t0 = std::chrono::steady_clock::now();
    // A generous allowance: a full-library search may take a while.
    const int searchCode = code(ins::Search, {1, 0, 0, u16(capacity)[0], u16(capacity)[1]}, 60000);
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
    // What the search keeps per page once it has prepared the library.
    std::size_t preparedTotal = 0, preparedCount = 0;
    for (const Bytes& c : characters)
        if (const auto p = fingerprint::prepare(c)) {
            preparedTotal += fingerprint::preparedBytes(*p);
            ++preparedCount;
        }
    if (preparedCount > 0)
        std::printf("prepared template       %8zu bytes on average (goal <= 4096)\n",
                    preparedTotal / preparedCount);
    vm.stop();
    return 0;
}
