#include "fingerprint/engine.h"

#include "fingerprint/features.h"
#include "fingerprint/matcher.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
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

// Raw scores of templates scored press by press as well: measured over
// every run of three and of four presses of the real development prints,
// this brings the levels' false-match rates back to those of single
// impressions (level 1 about 6e-4, levels 2 and 3 below 1e-4).
constexpr float kPressTemplateScale = 0.95f;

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
// A press that matched none of a group's presses on its own joins the group
// when it matches what they saw together at least this well: the module's
// usual match threshold. Two presses of one finger then take in another
// finger's third press hardly more often than before (measured on the real
// development prints: 26 against 25 in 22 738 such triples).
constexpr int kJoinScore = 50;

// Where a press lies in another's frame: rotated by angle, then moved by
// (dx, dy); with the calibrated score of the match that placed it.
struct Placement {
    float angle = 0, dx = 0, dy = 0;
    int score = 0;
    Point apply(Point p) const {
        const float c = std::cos(angle), s = std::sin(angle);
        const float x = c * p.x - s * p.y + dx, y = s * p.x + c * p.y + dy;
        p.x = x;
        p.y = y;
        p.direction = std::fmod(p.direction + angle + 4 * kPi, 2 * kPi);
        return p;
    }
    Placement inverse() const {
        const float c = std::cos(angle), s = std::sin(angle);
        return Placement{-angle, -(c * dx + s * dy), s * dx - c * dy, score};
    }
    // This placement after `inner`: inner's press into this one's frame.
    Placement then(const Placement& inner) const {
        const float c = std::cos(angle), s = std::sin(angle);
        return Placement{std::fmod(angle + inner.angle, 2 * kPi), c * inner.dx - s * inner.dy + dx,
                         s * inner.dx + c * inner.dy + dy, std::min(score, inner.score)};
    }
};

// Presses laid into one frame. The same minutia seen by several presses
// becomes one, at their mean place and direction; one that a single press
// saw where several other presses lay too is most likely that press's noise.
class Mosaic {
public:
    void add(const Features& part, const Placement& at, int press) {
        std::vector<Point> moved;
        moved.reserve(part.points.size());
        for (const Point& p : part.points)
            moved.push_back(at.apply(p));
        areas_.push_back({press, detail::convexHull(moved)});
        // Which of the presses merged so far each minutia came from: a
        // template brings its own, shifted past those added before it.
        const std::uint32_t whole = (1u << std::min(part.presses, 31)) - 1;
        for (const Point& p : moved) {
            const std::uint32_t own = p.pressMask != 0 ? p.pressMask : whole;
            nodes_.push_back({p, press, presses_ < 32 ? own << presses_ : 0});
        }
        presses_ += part.presses;
    }

    // Minutiae a press added that no other press had.
    std::size_t fresh(int press) {
        gather();
        return static_cast<std::size_t>(
            std::count_if(clusters_.begin(), clusters_.end(),
                          [&](const Cluster& c) { return c.presses == (1u << press); }));
    }

    // Best first: seen by more presses, then clearer. The frame is the first
    // press's, grown to the left and top where the others reach beyond it.
    Features features(const Features& first, Point* shift = nullptr) {
        gather();
        std::vector<Point> points;
        for (const Cluster& c : clusters_) {
            // The presses that lay here: those that saw it and those that should have.
            int coverage = 0;
            for (const auto& [press, hull] : areas_)
                coverage += (c.presses & (1u << press)) ||
                            detail::insideHull(hull, c.x(), c.y(), -kOutlierInset);
            const int seenBy = std::popcount(c.presses);
            if (c.support == 1 && coverage - seenBy >= kOutlierMisses)
                continue;
            Point p = c.best;
            p.x = c.x();
            p.y = c.y();
            p.direction = c.direction();
            p.support = c.support;
            p.pressMask = presses_ <= detail::kMaxMaskedPresses
                              ? static_cast<std::uint8_t>(c.members)
                              : std::uint8_t{0};
            // The matcher weighs minutiae by their quality: one that only some
            // of the presses lying there saw weighs less.
            const float seen =
                static_cast<float>(seenBy) / static_cast<float>(std::max(1, coverage));
            p.quality = static_cast<int>(std::lround(static_cast<float>(p.quality) *
                                                     (kUnsureWeight + (1 - kUnsureWeight) * seen)));
            points.push_back(p);
        }
        std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
            return a.support != b.support ? a.support > b.support : a.quality > b.quality;
        });
        return frame(std::move(points), first, shift);
    }

private:
    static constexpr float kSameMinutia = 12.0f; // pixels
    static constexpr float kSameTurn = 0.6f;     // radians
    static constexpr float kOutlierInset = 8.0f; // pixels inside another press's area
    // Presses lying there that did not see it. With fewer, a three-press
    // template lost true minutiae that one press saw clearly and two others,
    // pressed drier or placed a ridge apart, missed: probes that pair well
    // with that press then failed against the template.
    static constexpr int kOutlierMisses = 3;
    static constexpr float kUnsureWeight = 0.3f; // of the quality, for one seen by few
    // The largest image a module's buffer holds, as the template format allows.
    static constexpr long kMaxFramePixels = 307200;

    struct Node {
        Point p;
        int press;
        std::uint32_t members; // the presses it came from, counted over templates too
    };
    struct Cluster {
        float sx = 0, sy = 0, sw = 0, vx = 0, vy = 0;
        int support = 0;
        std::uint32_t presses = 0;
        std::uint32_t members = 0;
        Point best; // the clearest member
        float x() const { return sx / sw; }
        float y() const { return sy / sw; }
        float direction() const {
            const float a = std::atan2(vy, vx);
            return a < 0 ? a + 2 * kPi : a;
        }
        void join(const Point& p, int press, std::uint32_t from) {
            members |= from;
            const float w = static_cast<float>(std::max(1, p.support));
            if (sw == 0 || p.quality > best.quality)
                best = p;
            sx += w * p.x;
            sy += w * p.y;
            sw += w;
            vx += w * std::cos(p.direction);
            vy += w * std::sin(p.direction);
            support += std::max(1, p.support);
            presses |= 1u << press;
        }
    };

    // The clearest minutiae first, each to the nearest cluster alike enough
    // that its press has no minutia in yet, or to a cluster of its own.
    void gather() {
        clusters_.clear();
        std::vector<int> byQuality(nodes_.size());
        for (std::size_t k = 0; k < nodes_.size(); ++k)
            byQuality[k] = static_cast<int>(k);
        std::stable_sort(byQuality.begin(), byQuality.end(),
                         [&](int a, int b) { return nodes_[a].p.quality > nodes_[b].p.quality; });
        for (int k : byQuality) {
            const Point& p = nodes_[k].p;
            const int press = nodes_[k].press;
            Cluster* near = nullptr;
            float nearest = kSameMinutia * kSameMinutia;
            for (Cluster& c : clusters_) {
                if (c.presses & (1u << press))
                    continue;
                const float ex = c.x() - p.x, ey = c.y() - p.y;
                const float d2 = ex * ex + ey * ey;
                float turn = std::fabs(c.direction() - p.direction);
                turn = std::min(turn, 2 * kPi - turn);
                if (d2 < nearest && turn < kSameTurn) {
                    nearest = d2;
                    near = &c;
                }
            }
            if (!near) {
                clusters_.emplace_back();
                near = &clusters_.back();
            }
            near->join(p, press, nodes_[k].members);
        }
    }

    // Grows the frame where the presses reach beyond the first; a frame
    // larger than any sensor gives loses the minutiae furthest out.
    Features frame(std::vector<Point> points, const Features& first, Point* shift) const {
        Features f;
        f.presses = presses_;
        f.points = std::move(points);
        const float centreX = static_cast<float>(first.width) / 2;
        const float centreY = static_cast<float>(first.height) / 2;
        for (;;) {
            float minX = 0, minY = 0;
            float maxX = static_cast<float>(first.width - 1);
            float maxY = static_cast<float>(first.height - 1);
            for (const Point& p : f.points) {
                minX = std::min(minX, p.x);
                minY = std::min(minY, p.y);
                maxX = std::max(maxX, p.x);
                maxY = std::max(maxY, p.y);
            }
            const float shiftX = std::ceil(-minX), shiftY = std::ceil(-minY);
            f.width = static_cast<int>(std::ceil(maxX + shiftX)) + 1;
            f.height = static_cast<int>(std::ceil(maxY + shiftY)) + 1;
            if (static_cast<long>(f.width) * f.height <= kMaxFramePixels || f.points.empty()) {
                if (shift) {
                    shift->x = shiftX;
                    shift->y = shiftY;
                }
                for (Point& p : f.points) {
                    p.x += shiftX;
                    p.y += shiftY;
                }
                return f;
            }
            f.points.erase(std::max_element(f.points.begin(), f.points.end(),
                                            [&](const Point& a, const Point& b) {
                                                return std::hypot(a.x - centreX, a.y - centreY) <
                                                       std::hypot(b.x - centreX, b.y - centreY);
                                            }));
        }
    }

    std::vector<Node> nodes_;
    std::vector<Cluster> clusters_;
    std::vector<std::pair<int, std::vector<std::pair<float, float>>>> areas_;
    int presses_ = 0;
};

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
    const int n = static_cast<int>(parts.size());
    std::vector<Prepared> prepared;
    prepared.reserve(parts.size());
    for (const Features& f : parts)
        prepared.push_back(detail::prepare(f));
    // How every two presses lie against each other: link[k][l] takes press
    // l into press k's frame; a link holds when the two clearly match.
    std::vector<std::vector<Placement>> link(parts.size(), std::vector<Placement>(parts.size()));
    for (int k = 0; k < n; ++k)
        for (int l = k + 1; l < n; ++l) {
            const detail::Alignment al = detail::compare(prepared[l], prepared[k]);
            if (!al.found)
                continue;
            const int s = calibrated(al.score);
            link[k][l] = Placement{al.angle, al.dx, al.dy, s};
            link[l][k] = link[k][l].inverse();
        }
    auto linked = [&](int k, int l) { return link[k][l].score >= kMergeScore; };
    // The presses that hang together through clear matches, one group each.
    std::vector<int> group(parts.size());
    for (int k = 0; k < n; ++k)
        group[k] = k;
    auto root = [&](int k) {
        while (group[k] != k)
            k = group[k] = group[group[k]];
        return k;
    };
    for (int k = 0; k < n; ++k)
        for (int l = k + 1; l < n; ++l)
            if (linked(k, l))
                group[root(l)] = root(k);
    std::vector<int> members(parts.size(), 0);
    for (int k = 0; k < n; ++k)
        ++members[root(k)];
    // The module's incremental merge adds one press to what it holds: both
    // must match. Otherwise one group of several presses makes the template;
    // a press that matches none of them, nor what they saw together (a slip,
    // a smudge), is left out, but two groups (two fingers, or two areas of
    // one finger that share nothing) are refused: enrollment clients rely on
    // this as their only check that the presses came from one finger. So two
    // presses of A and one of B give A's template without B's press (but for
    // about one B in a thousand), and on a sensor this small a genuine press
    // often shares too little with the others to be told from another
    // finger's (refusing such presses too would fail about one finger in
    // eight at three presses instead of one in thirty).
    int chosen = root(0);
    if (accumulating) {
        if (members[chosen] != n) {
            result.code = 0x47;
            return result;
        }
    } else if (n > 1) {
        int groups = 0;
        for (int k = 0; k < n; ++k)
            if (root(k) == k && members[k] >= 2) {
                ++groups;
                if (members[chosen] < 2)
                    chosen = k;
            }
        if (groups != 1)
            return result;
    }
    // Place the group's presses in the frame of its first press, each through
    // its clearest match with a press placed before it.
    std::vector<int> order;
    std::vector<Placement> placed(parts.size());
    std::vector<bool> done(parts.size(), false);
    for (int k = 0; k < n; ++k)
        if (root(k) == chosen) {
            order.push_back(k);
            done[k] = true;
            break;
        }
    for (;;) {
        int next = -1, via = -1;
        for (int k : order)
            for (int l = 0; l < n; ++l)
                if (!done[l] && root(l) == chosen && linked(k, l) &&
                    (next < 0 || link[k][l].score > link[via][next].score)) {
                    next = l;
                    via = k;
                }
        if (next < 0)
            break;
        placed[next] = placed[via].then(link[via][next]);
        done[next] = true;
        order.push_back(next);
    }
    Mosaic mosaic;
    for (int k : order)
        mosaic.add(parts[k], placed[k], k);
    // A press that matched no press of the group on its own may still match
    // what they saw together.
    if (!accumulating && static_cast<int>(order.size()) < n) {
        Point shift;
        std::optional<Prepared> sofar; // made again only once a press has joined
        for (int k = 0; k < n; ++k) {
            if (done[k])
                continue;
            if (!sofar)
                sofar = detail::prepare(mosaic.features(parts[order.front()], &shift));
            const detail::Alignment al = detail::compare(prepared[k], *sofar);
            const int s = calibrated(al.score);
            if (!al.found || s < kJoinScore)
                continue;
            mosaic.add(parts[k], Placement{al.angle, al.dx - shift.x, al.dy - shift.y, s}, k);
            sofar.reset();
            done[k] = true;
            order.push_back(k);
        }
    }
    // The same placement again adds nothing: ask for a moved press.
    if (accumulating && n > 1 && mosaic.fresh(order.back()) == 0) {
        result.code = 0x46;
        return result;
    }
    Features merged = mosaic.features(parts[order.front()]);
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
    const std::size_t n = a.size();
    if (n == b.size() && n > 0 && a.lanePoint == b.lanePoint && a.laneTurn == b.laneTurn &&
        std::equal(a.laneX.begin(), a.laneX.begin() + n, b.laneX.begin()) &&
        std::equal(a.laneY.begin(), a.laneY.begin() + n, b.laneY.begin()))
        return 1000;
    int raw = detail::compare(a, b).score;
    // A template that says which presses saw each minutia scores as its best
    // press too, which lifts strangers' scores as well: it is held to the
    // false-match rates of the levels by a scale of its own.
    if (!a.pressHulls.empty() || !b.pressHulls.empty())
        raw = static_cast<int>(std::lround(static_cast<float>(raw) * kPressTemplateScale));
    return calibrated(raw);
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
