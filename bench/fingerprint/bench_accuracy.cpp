// Accuracy of the engine on synthetic fingers.
//
// Verification-competition protocol per impression profile: every genuine
// pair of a finger's impressions, the first impressions of all fingers against
// each other for impostors; EER, FMR100, FMR1000, ZeroFMR and failure to enrol.
// Then the module's view: false accepts at the security levels' thresholds
// over all cross-finger pairs of characters, and false rejects of templates
// merged from the first presses against the remaining impressions.
//
// With --images DIR it measures real impressions instead (real_prints.h).
#include "fingerprint/engine.h"
#include "rates.h"
#include "real_prints.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fp = dactyl::fingerprint;
using dactyl::bench::printHistogram;
using dactyl::bench::Rates;
using dactyl::bench::ScoreCounts;

namespace {

// Settings of a synthetic run; main caps presses at impressions minus one, so each finger keeps at
// least one impression as a probe against its template.
struct Options {
    int fingers = 100;
    int impressions = 8;
    int presses = 3;
    std::uint32_t seed = 2026;
    // Without --profile: the standard and the hard profile.
    std::optional<fp::ImpressionProfile> profile;
};

// Runs f(i) for i in [0, n) on all cores.
template <typename F> void parallelFor(int n, F f) {
    // hardware_concurrency may report 0, so at least one thread is always started.
    const int threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Strided split: with 4 threads and n = 10, thread 1 runs 1, 5 and 9; f is called from
            // several threads at once, so it must only touch state owned by its index.
            for (int i = t; i < n; i += threads)
                f(i);
        });
    for (auto& th : pool)
        th.join();
}

// Builds every finger's impressions, extracts their characters, scores them under the competition
// protocol and at the module's security-level thresholds, and prints the results for one profile.
void runProfile(const Options& o, fp::ImpressionProfile profile) {
    const char* name = fp::impressionProfileName(profile);
    const auto started = std::chrono::steady_clock::now();
    // Impressions are stored flat, finger-major: with 8 impressions, finger 2's impression 3 sits
    // at slot 19.
    const int n = o.fingers * o.impressions;
    std::vector<fp::Bytes> chars(n);
    std::vector<std::uint8_t> failed(n, 0);
    // Each finger writes only its own impressions' slots of chars and failed, so the threads never
    // write the same element.
    parallelFor(o.fingers, [&](int f) {
        const fp::MasterPrint master = fp::masterPrint(f + 1, o.seed);
        for (int i = 0; i < o.impressions; ++i) {
            fp::ImpressionRequest rq;
            rq.finger = f + 1;
            rq.impression = i;
            rq.seed = o.seed;
            rq.profile = profile;
            const fp::Extraction e = fp::extract(fp::impression(master, rq), 512);
            chars[f * o.impressions + i] = e.character;
            // The character is kept even when extraction reports a nonzero code; failed marks it
            // so the template merge below passes over it.
            failed[f * o.impressions + i] = e.code != 0;
        }
    });
    // failed holds only 0 or 1, so counting 1s gives the number of failed extractions.
    const auto failures = std::count(failed.begin(), failed.end(), 1);
    std::vector<std::shared_ptr<const fp::Prepared>> prepared(n);
    for (int i = 0; i < n; ++i)
        prepared[i] = fp::prepare(chars[i]);
    // A missing prepared character scores 0, so it stays in the lists as a non-match instead of
    // being dropped.
    auto scoreOf = [&](int a, int b) {
        return prepared[a] && prepared[b] ? fp::score(*prepared[a], *prepared[b]) : 0;
    };

    // Every pair of a finger's impressions: 100 fingers of 8 give 100 x 28 = 2800 genuine scores.
    std::vector<int> genuine, impostor;
    for (int f = 0; f < o.fingers; ++f)
        for (int i = 0; i < o.impressions; ++i)
            for (int j = i + 1; j < o.impressions; ++j)
                genuine.push_back(scoreOf(f * o.impressions + i, f * o.impressions + j));
    // Only impression 0 of each finger: 100 fingers give 100 x 99 / 2 = 4950 impostor scores.
    for (int f = 0; f < o.fingers; ++f)
        for (int g = f + 1; g < o.fingers; ++g)
            impostor.push_back(scoreOf(f * o.impressions, g * o.impressions));
    const Rates r = ScoreCounts(genuine, impostor).rates();
    std::printf("%s profile: %d fingers x %d impressions, failure to enrol %.2f %% (%ld images)\n",
                name, o.fingers, o.impressions, 100.0 * failures / n, static_cast<long>(failures));
    std::printf("  competition protocol: %zu genuine, %zu impostor comparisons\n", genuine.size(),
                impostor.size());
    std::printf("  EER %.2f %%  FMR100 %.2f %%  FMR1000 %.2f %%  ZeroFMR %.2f %%\n", 100 * r.eer,
                100 * r.fmr100, 100 * r.fmr1000, 100 * r.zeroFmr);

    // All cross-finger pairs of characters at the module's thresholds.
    std::vector<int> allImpostor;
    // All pairs n(n-1)/2 minus the same-finger ones n(impressions-1)/2 leave n(n-impressions)/2,
    // e.g. 800 x 792 / 2 = 316800.
    allImpostor.reserve(static_cast<std::size_t>(n) * (n - o.impressions) / 2);
    {
        // One vector per thread keeps the threads from appending to a shared list; they are joined
        // in thread order afterwards.
        std::vector<std::vector<int>> parts(std::max(1u, std::thread::hardware_concurrency()));
        const int threads = static_cast<int>(parts.size());
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Rows are strided across threads because low rows have the most partners; a /
                // impressions is the finger index, so same-finger pairs are skipped.
                for (int a = t; a < n; a += threads)
                    for (int b = a + 1; b < n; ++b)
                        if (a / o.impressions != b / o.impressions)
                            parts[t].push_back(scoreOf(a, b));
            });
        for (auto& th : pool)
            th.join();
        for (auto& p : parts)
            allImpostor.insert(allImpostor.end(), p.begin(), p.end());
    }
    // Templates merged from the first presses against the remaining impressions.
    std::vector<std::shared_ptr<const fp::Prepared>> templates(o.fingers);
    // Counts fingers whose merge returned a nonzero code; their template stays null and scores 0
    // against every probe.
    int mergeFailures = 0;
    for (int f = 0; f < o.fingers; ++f) {
        std::vector<fp::Bytes> presses;
        // Only the first presses impressions are used, and failed extractions among them are
        // skipped, so a template may rest on fewer presses.
        for (int i = 0; i < o.presses && i < o.impressions; ++i)
            if (!failed[f * o.impressions + i])
                presses.push_back(chars[f * o.impressions + i]);
        // With no usable press, merge is not called; the nonzero code counts the finger as a merge
        // failure.
        const fp::Merge m = presses.empty() ? fp::Merge{0x0A, {}} : fp::merge(presses, 512, false);
        if (m.code != 0)
            ++mergeFailures;
        else
            templates[f] = fp::prepare(m.templ);
    }
    // Each template against impressions from number presses on of every finger, so a template
    // never meets its own presses: 100 fingers, 8 impressions and 3 presses give 500 genuine and
    // 49500 impostor scores.
    std::vector<int> templGenuine, templImpostor;
    for (int f = 0; f < o.fingers; ++f)
        for (int g = 0; g < o.fingers; ++g)
            for (int i = o.presses; i < o.impressions; ++i) {
                const auto& probe = prepared[g * o.impressions + i];
                const int s = templates[f] && probe ? fp::score(*templates[f], *probe) : 0;
                (f == g ? templGenuine : templImpostor).push_back(s);
            }
    std::printf("  module thresholds: %zu character impostor pairs; templates of %d presses "
                "(%d merges failed): %zu genuine, %zu impostor\n",
                allImpostor.size(), o.presses, mergeFailures, templGenuine.size(),
                templImpostor.size());
    std::printf("    level threshold  FMR(chars)      FMR(templates)  FNMR(templates)\n");
    // The thresholds asked for with false are the ones measured here; those asked for with true
    // are only listed after the table.
    for (int level = 1; level <= 5; ++level) {
        const int t = fp::threshold(level, false);
        // Counts scores at or above t, the same match rule as ScoreCounts.
        auto over = [t](const std::vector<int>& v) {
            return static_cast<double>(
                std::count_if(v.begin(), v.end(), [t](int s) { return s >= t; }));
        };
        // The divisor is at least 1, so an empty list gives an FMR of 0 and, below, an FNMR of 100
        // %.
        const double fmrChars = over(allImpostor) / std::max<std::size_t>(1, allImpostor.size());
        const double fmrTempl =
            over(templImpostor) / std::max<std::size_t>(1, templImpostor.size());
        const double fnmr =
            1.0 - over(templGenuine) / std::max<std::size_t>(1, templGenuine.size());
        std::printf("    %5d %9d  %-14.2e  %-14.2e  %6.2f %%\n", level, t, fmrChars, fmrTempl,
                    100 * fnmr);
    }
    std::printf("    1:N thresholds:");
    for (int level = 1; level <= 5; ++level)
        std::printf(" %d", fp::threshold(level, true));
    std::printf("\n");
    // The same bins as the real-print run prints, to set the two side by side.
    printHistogram("  score histogram (genuine: competition protocol; impostor: all character "
                   "pairs)",
                   genuine, allImpostor);
    // Wall time of the whole profile since started, generation included.
    std::printf("  (%.1f s)\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Any value of the variable, even an empty one, dumps every score to stderr, tagged G, I, T or
    // U by list.
    if (std::getenv("DACTYL_BENCH_DUMP")) {
        for (int s : genuine)
            std::fprintf(stderr, "G %d\n", s);
        for (int s : allImpostor)
            std::fprintf(stderr, "I %d\n", s);
        for (int s : templGenuine)
            std::fprintf(stderr, "T %d\n", s);
        for (int s : templImpostor)
            std::fprintf(stderr, "U %d\n", s);
    }
}

// Both %s placeholders take the program name, which usage passes twice.
constexpr const char* kUsage =
    "usage: %s [--fingers N] [--impressions N] [--presses 1..6] [--seed N]\n"
    "          [--profile standard|hard|field]\n"
    "       %s --images DIR [--crop WxH] [--det FILE.csv]\n"
    "          [--enroll N [--merge-mode 0|1] [--probes-from K | --every-start]]\n"
    "          [--beside-synthetic N [--profile standard|hard|field] | --beside-hard N]\n"
    "\n"
    "Synthetic fingers (100 x 8 impressions, 3 presses per template by default; try\n"
    "--fingers 20 first): EER, FMR100, FMR1000, ZeroFMR and failure to enrol per profile\n"
    "(standard and hard unless --profile names one), and the module's security levels.\n"
    "\n"
    "--images DIR: real impressions named <set>_<finger>_<impression>.png|bmp, pairs\n"
    "within each set; --crop centre-crops (pads with white) to the sensor's size, e.g.\n"
    "256x288; --det writes threshold, FMR and FNMR over all sets as CSV; --enroll N\n"
    "merges each finger's first N impressions into a template, as a module enrolls, and\n"
    "compares it with the finger's other impressions and every other finger's (failure\n"
    "to enrol and acquire, EER, the security levels, and how often merges of two presses\n"
    "of one finger and of different fingers are accepted); --merge-mode 1 merges after\n"
    "every press instead of once, passing over a press that does not merge; --probes-from K\n"
    "(K > N) takes a finger's impressions from number K on as its genuine probes, the same\n"
    "for every N, so that templates of different numbers of presses compare; --every-start\n"
    "also enrolls each finger from every other run of N impressions (wrapping round), its\n"
    "other impressions the probes, for figures that rest on more pairs;\n"
    "--beside-synthetic N (without --enroll) prints the genuine scores of N synthetic\n"
    "fingers of a profile (--profile, hard by default) beside the real ones, how close\n"
    "the two are, and the impostor scores' false matches at the levels for both;\n"
    "--beside-hard N is --beside-synthetic N --profile hard.\n";

// Help goes to stdout with status 0 and errors go to stderr; the status is returned so main can
// return it directly.
int usage(const char* program, int status) {
    std::fprintf(status == 0 ? stdout : stderr, kUsage, program, program);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    dactyl::bench::RealPrintOptions real;
    bool besideHard = false;
    // Every option except --help and --every-start consumes the next argument as its value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return usage(argv[0], 0);
        if (arg == "--every-start") {
            real.everyStart = true;
            continue;
        }
        // An option given as the last argument, with no value after it, is an error.
        if (i + 1 >= argc)
            return usage(argv[0], 2);
        const char* value = argv[++i];
        char* end = nullptr;
        // number is true only when strtol consumed the whole value, so "8x" or "" are rejected by
        // the numeric options.
        const long v = std::strtol(value, &end, 10);
        const bool number = end != value && *end == '\0';
        // An option whose value fails its range check falls through to the final else and ends in
        // a usage error: --enroll 7 does.
        if (arg == "--images")
            real.folder = value;
        else if (arg == "--det")
            real.detFile = value;
        else if (arg == "--enroll" && number && v >= 1 && v <= 6)
            real.enroll = static_cast<int>(v);
        else if (arg == "--merge-mode" && number && (v == 0 || v == 1))
            real.mergeMode = static_cast<int>(v);
        else if (arg == "--probes-from" && number && v >= 2 && v <= 1000)
            real.probesFrom = static_cast<int>(v);
        else if ((arg == "--beside-hard" || arg == "--beside-synthetic") && number && v >= 1 &&
                 v <= 1000) {
            real.besideSynthetic = static_cast<int>(v);
            // Once --beside-hard has appeared it stays set, even if --beside-synthetic follows.
            besideHard = besideHard || arg == "--beside-hard";
        } else if (arg == "--crop") {
            // --crop needs two integers separated by x, each from 1 to 4096.
            if (std::sscanf(value, "%dx%d", &real.cropWidth, &real.cropHeight) != 2 ||
                real.cropWidth < 1 || real.cropHeight < 1 || real.cropWidth > 4096 ||
                real.cropHeight > 4096)
                return usage(argv[0], 2);
        } else if (arg == "--fingers" && number && v >= 2)
            o.fingers = static_cast<int>(v);
        else if (arg == "--impressions" && number && v >= 2)
            o.impressions = static_cast<int>(v);
        else if (arg == "--presses" && number && v >= 1 && v <= 6)
            o.presses = static_cast<int>(v);
        else if (arg == "--seed" && number)
            o.seed = static_cast<std::uint32_t>(v);
        else if (arg == "--profile" && fp::impressionProfileNamed(value))
            o.profile = fp::impressionProfileNamed(value);
        else
            return usage(argv[0], 2);
    }
    // Rejects combinations: --merge-mode needs --enroll; --beside-synthetic excludes --enroll;
    // --probes-from needs --enroll and a larger number; --every-start needs --enroll and excludes
    // --probes-from.
    if ((real.mergeMode != 0 && real.enroll == 0) ||
        (real.besideSynthetic > 0 && real.enroll > 0) ||
        (real.probesFrom > 0 && (real.enroll == 0 || real.probesFrom <= real.enroll)) ||
        (real.everyStart && (real.enroll == 0 || real.probesFrom > 0)))
        return usage(argv[0], 2);
    // --profile is allowed with real prints only beside synthetic fingers, and with --beside-hard
    // only when it names hard.
    if (!real.folder.empty()) {
        // With real prints --profile chooses the synthetic fingers set beside them.
        if (o.profile && (real.besideSynthetic == 0 ||
                          (besideHard && *o.profile != fp::ImpressionProfile::Hard)))
            return usage(argv[0], 2);
        // Without --profile the synthetic fingers beside the real ones use the hard profile.
        real.besideProfile = o.profile.value_or(fp::ImpressionProfile::Hard);
        return dactyl::bench::runRealPrints(real);
    }
    // Options that only apply to real prints are rejected when no folder is given.
    if (!real.detFile.empty() || real.cropWidth > 0 || real.enroll > 0 ||
        real.besideSynthetic > 0 || real.probesFrom > 0 || real.everyStart)
        return usage(argv[0], 2);
    // With --impressions 2 --presses 3 a template uses one press, leaving impression 1 as its
    // probe.
    o.presses = std::min(o.presses, o.impressions - 1);
    // Without --profile both the standard and the hard profile run, one after the other.
    if (o.profile)
        runProfile(o, *o.profile);
    else
        for (fp::ImpressionProfile p :
             {fp::ImpressionProfile::Standard, fp::ImpressionProfile::Hard})
            runProfile(o, p);
    return 0;
}
