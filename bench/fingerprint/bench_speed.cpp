// Speed of the engine on one core (thread CPU time), medians (comparisons: the
// best of 3 rounds): generation of a master and of an
// impression, extraction of a 256 x 288 image, preparing a template,
// comparisons per second and 1:1000 / 1:3000 searches.
//
//   bench_fingerprint_speed [--fingers N]   (40 by default)
#include "fingerprint/engine.h"
#include "fingerprint/matcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace fp = dactyl::fingerprint;

// Time this thread spent on the CPU: the figures stay meaningful on a machine
// busy with other work.
struct Clock {
    using time_point = std::chrono::nanoseconds;
    static time_point now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};

namespace {

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// VmRSS of this process in MB.
double residentMb() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
    return -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int fingers = 40;
    if (argc == 3 && std::strcmp(argv[1], "--fingers") == 0)
        fingers = std::max(4, std::atoi(argv[2]));
    const int impressions = 4;

    std::vector<double> masterMs, impressionMs, extractMs, prepareMs;
    std::vector<fp::Bytes> chars;
    std::vector<std::vector<fp::Bytes>> byFinger(static_cast<std::size_t>(fingers));
    std::vector<fp::Image> images;
    for (int f = 1; f <= fingers; ++f) {
        auto t0 = Clock::now();
        const fp::MasterPrint master = fp::masterPrint(f, 11);
        masterMs.push_back(ms(t0, Clock::now()));
        for (int i = 0; i < impressions; ++i) {
            fp::ImpressionRequest rq;
            rq.finger = f;
            rq.impression = i;
            rq.seed = 11;
            t0 = Clock::now();
            fp::Image image = fp::impression(master, rq);
            impressionMs.push_back(ms(t0, Clock::now()));
            t0 = Clock::now();
            fp::Extraction e = fp::extract(image, 512);
            extractMs.push_back(ms(t0, Clock::now()));
            if (e.code == 0) {
                byFinger[static_cast<std::size_t>(f - 1)].push_back(e.character);
                chars.push_back(std::move(e.character));
            }
        }
    }
    std::vector<std::shared_ptr<const fp::Prepared>> prepared;
    for (const auto& c : chars) {
        const auto t0 = Clock::now();
        prepared.push_back(fp::prepare(c));
        prepareMs.push_back(ms(t0, Clock::now()));
    }
    std::printf("master print            %8.2f ms\n", median(masterMs));
    std::printf("impression 256 x 288    %8.2f ms\n", median(impressionMs));
    std::printf("extraction 256 x 288    %8.2f ms   (goal <= 20 ms)\n", median(extractMs));
    std::printf("prepare a character     %8.3f ms\n", median(prepareMs));

    // Comparisons of all pairs, the best of a few rounds: other work on the
    // machine (a busy sibling core, caches taken over) only ever slows a
    // round down, so the fastest says most about the engine.
    long long checksum = 0;
    auto perSecond = [&](auto&& compareOne) {
        double best = 0;
        for (int round = 0; round < 3; ++round) {
            long long comparisons = 0;
            const auto t0 = Clock::now();
            for (std::size_t a = 0; a < prepared.size(); ++a)
                for (std::size_t b = 0; b < prepared.size(); ++b)
                    if (a != b) {
                        const int s = compareOne(a, b);
                        if (round == 0)
                            checksum += s;
                        ++comparisons;
                    }
            best = std::max(best, comparisons / (ms(t0, Clock::now()) / 1000));
        }
        return best;
    };
    std::printf("comparisons, prepared   %8.0f per second   (goal >= 50000, best of 3 rounds)\n",
                perSecond([&](std::size_t a, std::size_t b) {
                    return fp::score(*prepared[a], *prepared[b]);
                }));
    // Through the byte interface (decoded templates are cached per thread).
    std::printf(
        "comparisons, bytes      %8.0f per second\n",
        perSecond([&](std::size_t a, std::size_t b) { return fp::score(chars[a], chars[b]); }));

    // Presses against templates merged from three presses of each finger,
    // as a module searches its library.
    {
        std::vector<std::shared_ptr<const fp::Prepared>> templates, probes;
        std::size_t templateBytes = 0;
        for (const auto& presses : byFinger) {
            if (presses.size() < 4)
                continue;
            const fp::Merge m = fp::merge(std::span(presses).first(3), 512, false);
            if (m.code != 0)
                continue;
            templates.push_back(fp::prepare(m.templ));
            templateBytes += fp::preparedBytes(*templates.back());
            probes.push_back(fp::prepare(presses[3]));
        }
        double best = 0;
        for (int round = 0; round < 3 && !templates.empty(); ++round) {
            long long comparisons = 0;
            const auto t0 = Clock::now();
            for (int again = 0; again < 10; ++again)
                for (const auto& probe : probes)
                    for (const auto& templ : templates) {
                        const int s = fp::score(*probe, *templ);
                        if (round == 0 && again == 0)
                            checksum += s;
                        ++comparisons;
                    }
            best = std::max(best, comparisons / (ms(t0, Clock::now()) / 1000));
        }
        std::printf("press against 3-press template %8.0f per second, prepared template %zu bytes "
                    "on average (%zu templates)\n",
                    best, templates.empty() ? 0 : templateBytes / templates.size(),
                    templates.size());
    }

    // Searches over a library of prepared templates (characters repeated to
    // size): on one thread in CPU time, and on two in wall time, which a busy
    // machine inflates.
    for (const std::size_t size : {1000u, 3000u}) {
        std::vector<std::shared_ptr<const fp::Prepared>> library;
        for (std::size_t i = 0; i < size; ++i)
            library.push_back(prepared[i % prepared.size()]);
        std::vector<double> oneMs, twoMs;
        for (std::size_t probe = 0; probe < 15 && probe < prepared.size(); ++probe) {
            const auto t0 = Clock::now();
            const auto hit = fp::search(*prepared[probe], library, 1);
            oneMs.push_back(ms(t0, Clock::now()));
            const auto w0 = std::chrono::steady_clock::now();
            const auto both = fp::search(*prepared[probe], library, 2);
            twoMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0)
                    .count());
            checksum += (hit ? static_cast<long long>(hit->index) : -1) +
                        (both ? static_cast<long long>(both->index) : -1);
        }
        std::printf("search 1:%-5zu          %8.2f ms one thread, %.2f ms two (wall)   "
                    "(goal <= %d ms)\n",
                    size, median(oneMs), median(twoMs), size == 1000 ? 20 : 60);
    }
    // Room a library takes: distinct copies of the prepared templates, as a
    // module holds one per stored page.
    std::size_t preparedTotal = 0;
    for (const auto& p : prepared)
        preparedTotal += fp::preparedBytes(*p);
    const double perTemplate = prepared.empty() ? 0.0 : double(preparedTotal) / prepared.size();
    {
        const std::size_t size = 3000;
        const double before = residentMb();
        std::vector<std::shared_ptr<const fp::Prepared>> library;
        for (std::size_t i = 0; i < size && !prepared.empty(); ++i)
            library.push_back(std::make_shared<const fp::Prepared>(*prepared[i % prepared.size()]));
        const double grown = residentMb() - before;
        std::printf("prepared template       %8.0f bytes on average   (goal <= 4096)\n",
                    perTemplate);
        std::printf("library of %zu         %8.1f MB resident, so 60 000 take about %.0f MB\n",
                    size, grown, grown * 60000 / size);
    }
    std::printf("(%d fingers, %zu characters; checksum %lld)\n", fingers, chars.size(), checksum);
    return 0;
}
