// Real impressions named <set>_<finger>_<impression>.png|bmp: every image is
// extracted as the module would (optionally centre-cropped to the sensor's
// size, padded with white), then every pair within a set is compared:
// genuine when the fingers agree, impostor otherwise. Images that fail to
// enrol take part in no pair and count towards the failure to enrol.
#include "real_prints.h"

#include "fingerprint/engine.h"
#include "rates.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

namespace fp = dactyl::fingerprint;

namespace dactyl::bench {
namespace {

constexpr std::size_t kCharacterBytes = 512; // the virtual module's template length

struct Impression {
    std::string file, set, finger;
    int number = 0;
    std::uint8_t code = 0;
    std::shared_ptr<const fp::Prepared> prepared;
    int minutiae = 0;
};

std::vector<Impression> listFolder(const std::string& folder) {
    static const std::regex name(R"(([^_]+)_([^_]+)_(\d+)\.(png|bmp|PNG|BMP))");
    std::vector<Impression> list;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        std::smatch m;
        if (!entry.is_regular_file() || !std::regex_match(file, m, name))
            continue;
        Impression im;
        im.file = entry.path().string();
        im.set = m[1];
        im.finger = m[2];
        im.number = std::stoi(m[3]);
        list.push_back(im);
    }
    std::sort(list.begin(), list.end(), [](const Impression& a, const Impression& b) {
        return std::tie(a.set, a.finger, a.number) < std::tie(b.set, b.finger, b.number);
    });
    return list;
}

// Grey 8 bits, centre-cropped or padded with white to the sensor's size when asked.
bool load(const std::string& file, const RealPrintOptions& o, fp::Image& out) {
    QImage q(QString::fromStdString(file));
    if (q.isNull())
        return false;
    q = q.convertToFormat(QImage::Format_Grayscale8);
    const int w = o.cropWidth > 0 ? o.cropWidth : q.width();
    const int h = o.cropHeight > 0 ? o.cropHeight : q.height();
    out.width = w;
    out.height = h;
    out.pixels.assign(static_cast<std::size_t>(w) * h, 255);
    const int ox = (q.width() - w) / 2, oy = (q.height() - h) / 2;
    for (int y = 0; y < h; ++y) {
        const int sy = y + oy;
        if (sy < 0 || sy >= q.height())
            continue;
        const uchar* row = q.constScanLine(sy);
        for (int x = 0; x < w; ++x) {
            const int sx = x + ox;
            if (sx >= 0 && sx < q.width())
                out.pixels[static_cast<std::size_t>(y) * w + x] = row[sx];
        }
    }
    return true;
}

template <typename F> void parallelFor(int n, F f) {
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < n; i = next++)
                f(i);
        });
    for (auto& th : pool)
        th.join();
}

int median(std::vector<int> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct SetScores {
    std::vector<int> genuine, impostor;
    int images = 0, failures = 0;
    std::vector<int> minutiae;
};

void printSummary(const char* name, const SetScores& s) {
    const ScoreCounts counts(s.genuine, s.impostor);
    const Rates r = counts.rates();
    const int level3 = fp::threshold(3, false);
    std::printf("%-14s %4d %5.1f %% %3d %6zu %7zu  %5.1f %% %6.1f %% %6.1f %% %6.1f %%  %6.1f %% "
                "%9.1e %4d %4d\n",
                name, s.images, s.images ? 100.0 * s.failures / s.images : 0.0, median(s.minutiae),
                s.genuine.size(), s.impostor.size(), 100 * r.eer, 100 * r.fmr100, 100 * r.fmr1000,
                100 * r.zeroFmr, 100 * counts.fnmr(level3), counts.fmr(level3),
                s.impostor.empty() ? 0 : *std::max_element(s.impostor.begin(), s.impostor.end()),
                median(s.genuine));
}

void printLevels(const SetScores& s) {
    const ScoreCounts counts(s.genuine, s.impostor);
    std::printf("\nsecurity levels over all sets (FMR per comparison; 1:N thresholds apply to "
                "each comparison of a search)\n");
    std::printf("  level  1:1 threshold  FNMR      FMR       1:N threshold  FNMR      FMR\n");
    for (int level = 1; level <= 5; ++level) {
        const int t1 = fp::threshold(level, false), tn = fp::threshold(level, true);
        std::printf("  %5d  %13d  %6.2f %%  %8.2e  %13d  %6.2f %%  %8.2e\n", level, t1,
                    100 * counts.fnmr(t1), counts.fmr(t1), tn, 100 * counts.fnmr(tn),
                    counts.fmr(tn));
    }
}

bool writeDet(const std::string& file, const SetScores& s) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (!out)
        return false;
    const ScoreCounts counts(s.genuine, s.impostor);
    std::fprintf(out, "threshold,fmr,fnmr\n");
    for (int t = 0; t <= 1001; ++t)
        std::fprintf(out, "%d,%.6g,%.6g\n", t, counts.fmr(t), counts.fnmr(t));
    return std::fclose(out) == 0;
}

} // namespace

int runRealPrints(const RealPrintOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<Impression> list = listFolder(o.folder);
    if (list.empty()) {
        std::fprintf(stderr, "no impressions named <set>_<finger>_<impression>.png|bmp in %s\n",
                     o.folder.c_str());
        return 1;
    }
    std::atomic<int> unreadable{0};
    std::vector<double> extractMs(list.size(), 0);
    parallelFor(static_cast<int>(list.size()), [&](int i) {
        Impression& im = list[i];
        fp::Image image;
        if (!load(im.file, o, image)) {
            ++unreadable;
            im.code = 0x15;
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const fp::Extraction e = fp::extract(image, kCharacterBytes);
        extractMs[i] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        im.code = e.code;
        if (e.code == 0) {
            im.prepared = fp::prepare(e.character);
            im.minutiae = static_cast<int>(fp::minutiae(e.character).size());
        }
    });
    if (unreadable > 0)
        std::fprintf(stderr, "%d images could not be read\n", unreadable.load());

    std::map<std::string, SetScores> sets;
    SetScores all;
    // Pairs, gathered per set; scored in parallel below.
    struct Pair {
        int a, b;
        bool genuine;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < list.size(); ++i) {
        SetScores& s = sets[list[i].set];
        ++s.images;
        ++all.images;
        if (!list[i].prepared) {
            ++s.failures;
            ++all.failures;
            continue;
        }
        s.minutiae.push_back(list[i].minutiae);
        all.minutiae.push_back(list[i].minutiae);
        for (std::size_t j = i + 1; j < list.size(); ++j)
            if (list[j].set == list[i].set && list[j].prepared)
                pairs.push_back(
                    {static_cast<int>(i), static_cast<int>(j), list[j].finger == list[i].finger});
    }
    std::vector<int> scores(pairs.size());
    parallelFor(static_cast<int>(pairs.size()), [&](int k) {
        scores[k] = fp::score(*list[pairs[k].a].prepared, *list[pairs[k].b].prepared);
    });
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        SetScores& s = sets[list[pairs[k].a].set];
        (pairs[k].genuine ? s.genuine : s.impostor).push_back(scores[k]);
        (pairs[k].genuine ? all.genuine : all.impostor).push_back(scores[k]);
    }

    // Real prints at the sensor's size carry fewer minutiae than the synthetic
    // ones of the speed benchmark: their comparison rate, on one thread.
    const std::size_t timed = std::min<std::size_t>(pairs.size(), 20000);
    const auto timing = std::chrono::steady_clock::now();
    long long checksum = 0;
    for (std::size_t k = 0; k < timed; ++k)
        checksum += fp::score(*list[pairs[k].a].prepared, *list[pairs[k].b].prepared);
    const double timedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - timing).count();

    std::vector<double> times(extractMs);
    std::sort(times.begin(), times.end());
    std::printf("real impressions in %s, %s; pairs within each set\n", o.folder.c_str(),
                o.cropWidth > 0 ? ("centre-cropped to " + std::to_string(o.cropWidth) + "x" +
                                   std::to_string(o.cropHeight))
                                      .c_str()
                                : "uncropped");
    std::printf("set          images   FTE   min genuine impostor    EER  FMR100 FMR1000 "
                "ZeroFMR  FNMR@3  FMR@3   maxI medG\n");
    for (const auto& [name, s] : sets)
        printSummary(name.c_str(), s);
    printSummary("all", all);
    printLevels(all);
    printHistogram("score histogram over all sets", all.genuine, all.impostor);
    if (!o.detFile.empty()) {
        if (!writeDet(o.detFile, all)) {
            std::fprintf(stderr, "cannot write %s\n", o.detFile.c_str());
            return 1;
        }
        std::printf("\nDET curve written to %s\n", o.detFile.c_str());
    }
    std::printf("\n(median extraction %.1f ms wall time; %.0f comparisons per second on one "
                "thread, checksum %lld; %.1f s in all)\n",
                times.empty() ? 0 : times[times.size() / 2],
                timedSeconds > 0 ? static_cast<double>(timed) / timedSeconds : 0.0, checksum,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}

} // namespace dactyl::bench
