#include "fingerprint/engine.h"

#include "fingerprint/features.h"
#include "fingerprint/matcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace dactyl::fingerprint {
namespace {

using detail::Features;
using detail::kPi;
using detail::Point;

constexpr std::size_t kMinPoints = 10;

std::optional<Features> decodeBytes(const Bytes& bytes) {
    return detail::decode(bytes.data(), bytes.size());
}

// The matcher's raw similarity (0..1000) is mapped so that the thresholds of
// the security levels sit at the false-accept rates users of such modules
// expect: 30 ~ 1e-3, 40 ~ 1e-4, 50 (the usual match threshold) ~ 1e-5, 65
// and 80 below that. Below level 1 the scale goes on in the same way, 20 ~
// 1e-2 and 10 ~ 1e-1, which also keeps its steps fine where the genuine and
// impostor scores of real prints meet. Each knot holds both over several
// hundred thousand impostor pairs of synthetic fingers (standard profile) and
// over tens of thousands of pairs of different real fingers at the sensor's
// size, so it is the higher of the two: real prints set the knots up to level
// 2; level 3 lies just above level 2 and above the synthetic impostors' tail,
// so on real prints it holds about 1e-4, as level 2 does (too few real pairs
// to set it by them).
int calibrated(int raw) {
    struct Knot {
        double raw, score;
    };
    static constexpr Knot kKnots[] = {{0, 0},    {54, 10},  {76, 20},  {99, 30},    {113, 40},
                                      {114, 50}, {129, 65}, {141, 80}, {1000, 1000}};
    const double r = std::clamp(raw, 0, 1000);
    for (std::size_t k = 1; k < std::size(kKnots); ++k)
        if (r <= kKnots[k].raw) {
            const Knot& a = kKnots[k - 1];
            const Knot& b = kKnots[k];
            return static_cast<int>(
                std::lround(a.score + (r - a.raw) * (b.score - a.score) / (b.raw - a.raw)));
        }
    return 1000;
}

// Searches over libraries up to this size score every entry in full; larger
// ones score the best 1 in kScoredShare by a quick look (never fewer than
// this), which keeps all but about 1 in 700 mates of real prints.
constexpr std::size_t kScoreAllUpTo = 40;
constexpr std::size_t kScoredShare = 10;
// Fewer candidates than this are not worth starting a thread for.
constexpr std::size_t kParallelFrom = 64;

// Presses merge only when they match at least this well (between the
// thresholds of security levels 1 and 2, which about 1 in 10 000 pairs of
// different synthetic fingers and 1 in 1600 pairs of different real ones
// reach).
constexpr int kMergeScore = 33;

std::uint64_t fingerprintOf(const Bytes& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h ^ bytes.size();
}

// Recently scored templates, so a search or a run of comparisons against the
// same probe does not decode and rebuild it every time.
std::shared_ptr<const Prepared> cachedPrepare(const Bytes& bytes) {
    struct Slot {
        std::uint64_t key = 0;
        Bytes bytes;
        std::shared_ptr<const Prepared> prepared;
    };
    // Two-way sets, so two templates that hash alike do not evict each other.
    constexpr std::size_t kSets = 2048;
    thread_local std::vector<Slot> cache(2 * kSets);
    thread_local std::uint64_t uses = 0;
    thread_local std::vector<std::uint64_t> lastUse(2 * kSets, 0);
    const std::uint64_t key = fingerprintOf(bytes);
    const std::size_t first = 2 * (key % kSets);
    ++uses;
    for (std::size_t way = first; way < first + 2; ++way) {
        Slot& slot = cache[way];
        if (slot.prepared && slot.key == key && slot.bytes == bytes) {
            lastUse[way] = uses;
            return slot.prepared;
        }
    }
    auto prepared = prepare(bytes);
    if (prepared) {
        const std::size_t way = lastUse[first] <= lastUse[first + 1] ? first : first + 1;
        cache[way] = Slot{key, bytes, prepared};
        lastUse[way] = uses;
    }
    return prepared;
}

} // namespace

Extraction extract(const Image& image, std::size_t characterBytes) {
    Extraction result;
    if (detail::capacity(characterBytes) < kMinPoints) {
        result.code = 0x07;
        return result;
    }
    detail::Analysis analysis = detail::analyse(image);
    if (analysis.code != 0) {
        result.code = analysis.code;
        return result;
    }
    if (analysis.points.size() < kMinPoints) {
        result.code = 0x07;
        return result;
    }
    if (analysis.points.size() > 4 * detail::kMaxPoints) {
        result.code = 0x06;
        return result;
    }
    Features f;
    f.width = analysis.width;
    f.height = analysis.height;
    f.points = std::move(analysis.points);
    result.character = detail::encode(f, characterBytes, false);
    return result;
}

Merge merge(std::span<const Bytes> characters, std::size_t templateBytes, bool accumulating) {
    Merge result;
    result.code = 0x0A;
    if (characters.empty() || characters.size() > 6 || detail::capacity(templateBytes) < kMinPoints)
        return result;
    std::vector<Features> parts;
    for (const Bytes& c : characters) {
        auto f = decodeBytes(c);
        if (!f)
            return result;
        parts.push_back(std::move(*f));
    }
    Features merged = parts.front();
    for (Point& p : merged.points)
        p.support = std::max(p.support, 1);
    // Where each press lay, in the first press's frame.
    std::vector<std::vector<std::pair<float, float>>> areas{detail::convexHull(merged.points)};
    for (std::size_t k = 1; k < parts.size(); ++k) {
        const Prepared base = detail::prepare(merged);
        const Prepared next = detail::prepare(parts[k]);
        const detail::Alignment al = detail::compare(next, base);
        // Enrollment clients rely on this as their only check that the
        // presses came from one finger: refuse below a clear match.
        if (!al.found || calibrated(al.score) < kMergeScore) {
            result.code = accumulating ? 0x47 : 0x0A;
            return result;
        }
        const float c = std::cos(al.angle), s = std::sin(al.angle);
        std::size_t fresh = 0;
        std::vector<Point> moved;
        for (Point p : parts[k].points) {
            const float x = c * p.x - s * p.y + al.dx, y = s * p.x + c * p.y + al.dy;
            p.x = x;
            p.y = y;
            p.direction = std::fmod(p.direction + al.angle + 4 * kPi, 2 * kPi);
            moved.push_back(p);
            Point* near = nullptr;
            float nearest = 12.0f * 12.0f;
            for (Point& q : merged.points) {
                const float d2 = (q.x - x) * (q.x - x) + (q.y - y) * (q.y - y);
                float turn = std::fabs(q.direction - p.direction);
                turn = std::min(turn, 2 * kPi - turn);
                if (d2 < nearest && turn < 0.6f) {
                    nearest = d2;
                    near = &q;
                }
            }
            if (near) {
                const float wgt = static_cast<float>(near->support);
                near->x = (near->x * wgt + x) / (wgt + 1);
                near->y = (near->y * wgt + y) / (wgt + 1);
                near->quality = std::max(near->quality, p.quality);
                ++near->support;
            } else if (x >= 0 && y >= 0 && x < merged.width && y < merged.height) {
                p.support = 1;
                merged.points.push_back(p);
                ++fresh;
            }
        }
        // The same placement again adds nothing: ask for a moved press.
        if (accumulating && fresh == 0) {
            result.code = 0x46;
            return result;
        }
        merged.presses += parts[k].presses;
        areas.push_back(detail::convexHull(moved));
    }
    // A minutia only one press saw where several presses lay is most likely
    // noise of that press.
    if (areas.size() >= 3) {
        std::erase_if(merged.points, [&](const Point& p) {
            if (p.support > 1)
                return false;
            int seenBy = 0;
            for (const auto& area : areas)
                seenBy += detail::insideHull(area, p.x, p.y, -8.0f);
            return seenBy >= 2;
        });
    }
    std::stable_sort(
        merged.points.begin(), merged.points.end(), [](const Point& a, const Point& b) {
            return a.support != b.support ? a.support > b.support : a.quality > b.quality;
        });
    result.code = 0;
    result.templ = detail::encode(merged, templateBytes, true);
    return result;
}

std::shared_ptr<const Prepared> prepare(const Bytes& bytes) {
    auto f = decodeBytes(bytes);
    if (!f)
        return nullptr;
    return std::make_shared<const Prepared>(detail::prepare(std::move(*f)));
}

int score(const Prepared& a, const Prepared& b) {
    // The same minutiae (a template compared with itself) score the top of the scale.
    const auto& pa = a.features.points;
    const auto& pb = b.features.points;
    if (pa.size() == pb.size() && !pa.empty() &&
        std::equal(pa.begin(), pa.end(), pb.begin(), [](const Point& p, const Point& q) {
            return p.x == q.x && p.y == q.y && p.direction == q.direction;
        }))
        return 1000;
    return calibrated(detail::compare(a, b).score);
}

std::optional<SearchHit> search(const Prepared& probe,
                                std::span<const std::shared_ptr<const Prepared>> library,
                                int threads) {
    std::vector<std::size_t> entries;
    entries.reserve(library.size());
    for (std::size_t k = 0; k < library.size(); ++k)
        if (library[k])
            entries.push_back(k);
    if (entries.empty())
        return std::nullopt;
    // Runs f(k) for every k < n, split over the threads when there is enough work.
    auto spread = [&](std::size_t n, auto f) {
        const std::size_t parts =
            n >= kParallelFrom ? static_cast<std::size_t>(std::clamp(threads, 1, 8)) : 1;
        std::vector<std::thread> helpers;
        for (std::size_t part = 1; part < parts; ++part)
            helpers.emplace_back([&, part] {
                for (std::size_t k = part; k < n; k += parts)
                    f(k);
            });
        for (std::size_t k = 0; k < n; k += parts)
            f(k);
        for (std::thread& t : helpers)
            t.join();
    };
    // A small library is scored in full; a larger one only where the quick
    // look ranks it highest.
    std::size_t keep = entries.size();
    if (entries.size() > kScoreAllUpTo) {
        keep = std::max(kScoreAllUpTo, entries.size() / kScoredShare);
        std::vector<float> quick(entries.size());
        spread(entries.size(), [&](std::size_t k) {
            quick[k] = detail::quickSimilarity(probe, *library[entries[k]]);
        });
        std::vector<std::size_t> order(entries.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                         order.end(), [&](std::size_t x, std::size_t y) {
                             return quick[x] != quick[y] ? quick[x] > quick[y] : x < y;
                         });
        order.resize(keep);
        std::sort(order.begin(), order.end());
        std::vector<std::size_t> kept(keep);
        for (std::size_t k = 0; k < keep; ++k)
            kept[k] = entries[order[k]];
        entries = std::move(kept);
    }
    std::vector<int> scores(entries.size());
    spread(entries.size(), [&](std::size_t k) { scores[k] = score(probe, *library[entries[k]]); });
    // The first of equal scores wins, as a search page by page finds it.
    SearchHit hit{entries.front(), scores.front()};
    for (std::size_t k = 1; k < entries.size(); ++k)
        if (scores[k] > hit.score)
            hit = SearchHit{entries[k], scores[k]};
    return hit;
}

int score(const Bytes& a, const Bytes& b) {
    const auto pa = cachedPrepare(a);
    const auto pb = cachedPrepare(b);
    if (!pa || !pb)
        return 0;
    return score(*pa, *pb);
}

int threshold(int securityLevel, bool oneToMany) {
    static constexpr int kOneToOne[5] = {30, 40, 50, 65, 80};
    static constexpr int kOneToMany[5] = {40, 50, 60, 75, 90};
    const int level = std::clamp(securityLevel, 1, 5) - 1;
    return oneToMany ? kOneToMany[level] : kOneToOne[level];
}

bool isOurs(const Bytes& bytes) {
    return decodeBytes(bytes).has_value();
}

Image processed(const Image& image, ProcessedKind kind) {
    const detail::Analysis a = detail::analyse(image);
    Image out;
    out.width = a.width;
    out.height = a.height;
    out.pixels.assign(static_cast<std::size_t>(a.width) * a.height, 255);
    if (out.pixels.empty())
        return out;
    const auto& source = kind == ProcessedKind::Binary ? a.ridge : a.skeleton;
    for (std::size_t i = 0; i < out.pixels.size() && i < source.size(); ++i)
        if (source[i])
            out.pixels[i] = 0;
    if (kind == ProcessedKind::Minutiae) {
        // A hollow 7 x 7 square around each minutia.
        for (const Point& p : a.points) {
            const int cx = static_cast<int>(p.x), cy = static_cast<int>(p.y);
            for (int d = -3; d <= 3; ++d)
                for (const auto& [x, y] : {std::pair{cx + d, cy - 3}, std::pair{cx + d, cy + 3},
                                           std::pair{cx - 3, cy + d}, std::pair{cx + 3, cy + d}})
                    if (x >= 0 && y >= 0 && x < out.width && y < out.height)
                        out.pixels[static_cast<std::size_t>(y) * out.width + x] = 0;
        }
    }
    return out;
}

std::vector<Minutia> minutiae(const Bytes& bytes) {
    std::vector<Minutia> list;
    const auto f = decodeBytes(bytes);
    if (!f)
        return list;
    for (const Point& p : f->points) {
        Minutia m;
        m.x = static_cast<int>(std::lround(p.x));
        m.y = static_cast<int>(std::lround(p.y));
        m.direction = static_cast<int>(std::lround(p.direction * 180 / kPi)) % 360;
        m.quality = p.quality;
        list.push_back(m);
    }
    return list;
}

} // namespace dactyl::fingerprint
