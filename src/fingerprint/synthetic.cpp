// Synthetic fingers. A master print grows from random seeds by iterated
// Gabor filtering steered by an orientation model (cores and deltas) and a
// ridge-period map; an impression maps it through a displacement, rotation
// and elastic distortion and renders it with pressure, partial contact and
// noise. Everything is drawn from a seeded generator, so a request always
// gives the same image.
#include "fingerprint/features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

namespace dactyl::fingerprint {
namespace {

using detail::kPi;

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1 << 24); }
    float uniform(float lo, float hi) { return lo + (hi - lo) * uniform(); }
    float normal() {
        const float u1 = std::max(uniform(), 1e-7f), u2 = uniform();
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * kPi * u2);
    }

private:
    std::uint64_t state_;
};

std::uint64_t mix(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0, std::uint64_t d = 0) {
    std::uint64_t h = 0x243F6A8885A308D3ull;
    for (std::uint64_t v : {a, b, c, d}) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
    }
    return h;
}

constexpr int kCanvasW = 352;
constexpr int kCanvasH = 416;
constexpr int kGenRadius = 6;
constexpr int kGenSide = 2 * kGenRadius + 1;
constexpr int kGenOrientations = 32;
constexpr float kPeriodLo = 6.0f, kPeriodStep = 0.5f;
constexpr int kGenPeriods = 13; // 6 .. 12 px

using GenKernel = std::array<float, kGenSide * kGenSide>;

const std::vector<GenKernel>& growthBank() {
    static const std::vector<GenKernel> bank = [] {
        std::vector<GenKernel> b(kGenOrientations * kGenPeriods);
        for (int o = 0; o < kGenOrientations; ++o)
            for (int p = 0; p < kGenPeriods; ++p) {
                const float theta = o * kPi / kGenOrientations;
                const float period = kPeriodLo + p * kPeriodStep;
                const float c = std::cos(theta), s = std::sin(theta);
                const float sigma = 0.5f * period;
                GenKernel& k = b[o * kGenPeriods + p];
                double sum = 0, env = 0;
                for (int y = -kGenRadius; y <= kGenRadius; ++y)
                    for (int x = -kGenRadius; x <= kGenRadius; ++x) {
                        const float along = x * c + y * s, across = -x * s + y * c;
                        const float e =
                            std::exp(-(along * along + across * across) / (2 * sigma * sigma));
                        const float v = e * std::cos(2 * kPi * across / period);
                        k[(y + kGenRadius) * kGenSide + x + kGenRadius] = v;
                        sum += v;
                        env += e;
                    }
                for (int y = -kGenRadius; y <= kGenRadius; ++y)
                    for (int x = -kGenRadius; x <= kGenRadius; ++x) {
                        const float along = x * c + y * s, across = -x * s + y * c;
                        const float e =
                            std::exp(-(along * along + across * across) / (2 * sigma * sigma));
                        k[(y + kGenRadius) * kGenSide + x + kGenRadius] -=
                            static_cast<float>(sum / env) * e;
                    }
            }
        return b;
    }();
    return bank;
}

PatternClass pickClass(Random& rng) {
    // Frequencies of the five classes among fingers.
    const float u = rng.uniform();
    if (u < 0.037f)
        return PatternClass::Arch;
    if (u < 0.066f)
        return PatternClass::TentedArch;
    if (u < 0.404f)
        return PatternClass::LeftLoop;
    if (u < 0.721f)
        return PatternClass::RightLoop;
    return PatternClass::Whorl;
}

// A singular point and its own bend of the flow around it: the angle seen
// from the point passes through a smooth monotone warp, so two fingers of one
// class with cores in the same place still curve their ridges differently.
struct Singular {
    float x, y;
    float bend1 = 0, phase1 = 0, bend2 = 0, phase2 = 0;
    float warped(float angle) const {
        return angle + bend1 * std::sin(angle + phase1) + bend2 * std::sin(2 * angle + phase2);
    }
};

} // namespace

MasterPrint masterPrint(int finger, std::uint32_t seed) {
    Random rng(mix(static_cast<std::uint64_t>(std::max(finger, 0)), seed, 0x4D41));
    MasterPrint m;
    m.finger = finger;
    m.seed = seed;
    m.width = kCanvasW;
    m.height = kCanvasH;
    m.pattern = pickClass(rng);
    m.centreX = kCanvasW / 2.0f;
    m.centreY = kCanvasH / 2.0f + 10;
    m.radiusX = rng.uniform(140, 165);
    m.radiusY = rng.uniform(185, 205);

    // Singular points around the core area (relative to the centre).
    std::vector<Singular> cores, deltas;
    const float coreX = rng.uniform(-15, 15), coreY = rng.uniform(-45, -15);
    switch (m.pattern) {
    case PatternClass::Arch:
        break;
    case PatternClass::TentedArch:
        cores.push_back({coreX, coreY});
        deltas.push_back({coreX + rng.uniform(-6, 6), coreY + rng.uniform(45, 75)});
        break;
    case PatternClass::LeftLoop:
    case PatternClass::RightLoop: {
        const float side = m.pattern == PatternClass::LeftLoop ? 1.0f : -1.0f;
        cores.push_back({coreX, coreY});
        deltas.push_back({coreX + side * rng.uniform(70, 115), coreY + rng.uniform(85, 125)});
        break;
    }
    case PatternClass::Whorl: {
        cores.push_back({coreX, coreY});
        cores.push_back({coreX + rng.uniform(-12, 12), coreY + rng.uniform(15, 35)});
        const float dy = coreY + rng.uniform(95, 130);
        deltas.push_back({coreX - rng.uniform(85, 120), dy + rng.uniform(-15, 15)});
        deltas.push_back({coreX + rng.uniform(85, 120), dy + rng.uniform(-15, 15)});
        break;
    }
    }
    // The bends and a broad drift of the whole flow come from a stream of
    // their own, so a finger's class, singular points and ridge seeds do not
    // depend on them.
    Random shape(mix(static_cast<std::uint64_t>(std::max(finger, 0)), seed, 0x5348));
    for (auto* points : {&cores, &deltas})
        for (Singular& s : *points) {
            // bend1 + 2 * bend2 < 1 keeps the warp monotone (no new singular points).
            s.bend1 = shape.uniform(0, 0.3f);
            s.phase1 = shape.uniform(0, 2 * kPi);
            s.bend2 = shape.uniform(0, 0.15f);
            s.phase2 = shape.uniform(0, 2 * kPi);
        }
    float drift[3];
    for (float& v : drift)
        v = shape.uniform(0, 2 * kPi);
    const float driftAmp = shape.uniform(0, 0.15f);
    const float archAmp = rng.uniform(35, 65), archWidth = rng.uniform(70, 100);
    const float baseTilt = rng.uniform(-0.12f, 0.12f);
    // Low-frequency waviness of the flow and of the ridge period.
    float wave[4][4];
    for (auto& w : wave)
        for (float& v : w)
            v = rng.uniform(0, 2 * kPi);
    const float wobble = rng.uniform(0.04f, 0.10f);
    const float period0 = rng.uniform(8.3f, 10.0f);

    const int w = m.width, h = m.height;
    std::vector<std::uint16_t> kernelOf(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float rx = x - m.centreX, ry = y - m.centreY;
            float theta = baseTilt;
            if (m.pattern == PatternClass::Arch) {
                const float amp =
                    archAmp * std::clamp((m.radiusY * 0.7f - ry) / m.radiusY, 0.15f, 1.0f);
                const float slope = -amp * rx / (archWidth * archWidth) *
                                    std::exp(-rx * rx / (2 * archWidth * archWidth));
                theta += std::atan(slope);
            } else {
                for (const Singular& c : cores)
                    theta += 0.5f * c.warped(std::atan2(ry - c.y, rx - c.x));
                for (const Singular& d : deltas)
                    theta -= 0.5f * d.warped(std::atan2(ry - d.y, rx - d.x));
            }
            theta += wobble * std::sin(x / 61.0f + wave[0][0]) * std::cos(y / 53.0f + wave[0][1]);
            theta += driftAmp * std::sin(x / 97.0f + drift[0]) * std::sin(y / 113.0f + drift[1]) *
                     std::cos((x + y) / 151.0f + drift[2]);
            float period =
                period0 +
                0.6f * std::sin(x / 97.0f + wave[1][0]) * std::cos(y / 83.0f + wave[1][1]) +
                ry / m.radiusY * 0.6f;
            period = std::clamp(period, kPeriodLo, kPeriodLo + (kGenPeriods - 1) * kPeriodStep);
            float t = std::fmod(theta, kPi);
            if (t < 0)
                t += kPi;
            const int o =
                static_cast<int>(std::lround(t / kPi * kGenOrientations)) % kGenOrientations;
            const int p = static_cast<int>(std::lround((period - kPeriodLo) / kPeriodStep));
            kernelOf[y * w + x] = static_cast<std::uint16_t>(o * kGenPeriods + p);
        }

    // Grow the ridges from sparse seeds.
    std::vector<float> field(static_cast<std::size_t>(w) * h, 0.0f), next(field.size());
    const int seeds = static_cast<int>(w * h / 350);
    for (int i = 0; i < seeds; ++i) {
        const int x = static_cast<int>(rng.uniform() * w), y = static_cast<int>(rng.uniform() * h);
        field[std::min(y, h - 1) * w + std::min(x, w - 1)] = rng.uniform() < 0.5f ? -1.0f : 1.0f;
    }
    const auto& bank = growthBank();
    for (int iteration = 0; iteration < 9; ++iteration) {
        double energy = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const GenKernel& k = bank[kernelOf[y * w + x]];
                float acc = 0;
                if (x >= kGenRadius && y >= kGenRadius && x < w - kGenRadius &&
                    y < h - kGenRadius) {
                    for (int j = 0; j < kGenSide; ++j) {
                        const float* row = &field[(y - kGenRadius + j) * w + x - kGenRadius];
                        const float* tap = &k[j * kGenSide];
                        for (int i = 0; i < kGenSide; ++i)
                            acc += row[i] * tap[i];
                    }
                } else {
                    for (int j = 0; j < kGenSide; ++j)
                        for (int i = 0; i < kGenSide; ++i) {
                            const int sx = std::clamp(x - kGenRadius + i, 0, w - 1);
                            const int sy = std::clamp(y - kGenRadius + j, 0, h - 1);
                            acc += field[sy * w + sx] * k[j * kGenSide + i];
                        }
                }
                next[y * w + x] = acc;
                energy += static_cast<double>(acc) * acc;
            }
        const float gain = 2.5f / static_cast<float>(std::sqrt(energy / field.size()) + 1e-9);
        for (std::size_t i = 0; i < field.size(); ++i)
            field[i] = std::clamp(next[i] * gain, -1.0f, 1.0f);
    }
    m.ridges = std::move(field);
    return m;
}

namespace {

// How far a point of the master lies out towards the edge of the contact
// area, 1 at the edge: the fingertip's outline, trimmed by where the finger
// pressed (offset by contactX/Y, shrunk by contact).
float outlineReach(const MasterPrint& master, float mx, float my, float contactX, float contactY,
                   float contact) {
    const float ox = (mx - master.centreX) / master.radiusX,
                oy = (my - master.centreY) / master.radiusY;
    const float cx = (mx - master.centreX - contactX) / (master.radiusX * contact);
    const float cy = (my - master.centreY - contactY) / (master.radiusY * contact);
    return std::max(ox * ox + oy * oy, cx * cx + cy * cy);
}

// The 3 x 3 blur of skin and optics.
std::vector<float> softened(const std::vector<float>& grey, int W, int H) {
    std::vector<float> blurred(grey.size());
    for (int v = 0; v < H; ++v)
        for (int u = 0; u < W; ++u) {
            float s = 0, wsum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const int x = u + i, y = v + j;
                    if (x < 0 || y < 0 || x >= W || y >= H)
                        continue;
                    const float wgt = (i == 0 ? 2.0f : 1.0f) * (j == 0 ? 2.0f : 1.0f);
                    s += grey[y * W + x] * wgt;
                    wsum += wgt;
                }
            blurred[v * W + u] = s / wsum;
        }
    return blurred;
}

// Smooth random values in -1..1 over a plane, varying on the scale of `cell`
// pixels; outside the covered area it holds the border's values.
class ValueNoise {
public:
    ValueNoise(Random& rng, float width, float height, float cell)
        : cell_(cell), columns_(static_cast<int>(width / cell) + 2),
          rows_(static_cast<int>(height / cell) + 2),
          values_(static_cast<std::size_t>(columns_) * rows_) {
        for (float& v : values_)
            v = rng.uniform(-1, 1);
    }
    float operator()(float x, float y) const {
        const float gx = std::clamp(x / cell_, 0.0f, columns_ - 1.001f);
        const float gy = std::clamp(y / cell_, 0.0f, rows_ - 1.001f);
        const int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
        float fx = gx - ix, fy = gy - iy;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const float* r = &values_[static_cast<std::size_t>(iy) * columns_ + ix];
        return (r[0] * (1 - fx) + r[1] * fx) * (1 - fy) +
               (r[columns_] * (1 - fx) + r[columns_ + 1] * fx) * fy;
    }

private:
    float cell_;
    int columns_, rows_;
    std::vector<float> values_;
};

// A crease or scar of the skin: a thin bent band, in the master's frame, where
// the ridges do not touch the sensor.
struct Crease {
    float x, y, cosA, sinA, halfLength, width, bend;
    // How much of the band covers (mx, my): 0 .. 1.
    float cover(float mx, float my, float widthScale) const {
        const float dx = mx - x, dy = my - y;
        const float along = dx * cosA + dy * sinA;
        if (std::abs(along) > halfLength)
            return 0;
        const float across = -dx * sinA + dy * cosA - bend * along * along;
        // Narrowing towards the ends.
        const float taper = 1 - (along / halfLength) * (along / halfLength);
        return std::clamp(width * widthScale * taper - std::abs(across) + 0.5f, 0.0f, 1.0f);
    }
};

// Impressions as a small sensor takes them in daily use: the finger lands
// anywhere over the window, often with only part of it, turned and dragged
// unevenly; skin is dry, wet or worn, creased and scarred, the glass smudged.
// What belongs to the finger (its skin, creases and scars, and how carefully
// its owner presses) comes from the finger alone, so every impression of it
// shows them. The mix of careful and careless presses, sound and troubled
// skin is set so that genuine scores at 256 x 288 spread as those of real
// prints cropped to that size do (bench_fingerprint_accuracy --images DIR
// --crop 256x288 --beside-synthetic N --profile field), while strangers match
// about as seldom as real ones.
Image fieldImpression(const MasterPrint& master, const ImpressionRequest& request, Image img) {
    const auto finger = static_cast<std::uint64_t>(std::max(request.finger, 0));
    Random skin(mix(finger, request.seed, 0x534B494E));
    // Most fingers have sound skin; the rest are dry, wet or worn every day.
    const bool troubled = skin.uniform() < 0.35f;
    const float dryness = !troubled               ? skin.normal() * 0.15f
                          : skin.uniform() < 0.6f ? skin.uniform(-0.8f, -0.35f)
                                                  : skin.uniform(0.35f, 0.6f); // < 0 dry
    const float wear = troubled ? skin.uniform(0.2f, 0.8f) : skin.uniform(0, 0.15f);
    std::vector<Crease> creases(
        static_cast<std::size_t>(skin.uniform() * skin.uniform() * (troubled ? 8 : 3)));
    for (Crease& c : creases) {
        // Flexion creases run across the finger, the rest anywhere.
        const float angle = skin.uniform() < 0.6f ? skin.normal() * 0.35f : skin.uniform(0, kPi);
        c.x = master.centreX + skin.uniform(-0.7f, 0.7f) * master.radiusX;
        c.y = master.centreY + skin.uniform(-0.6f, 0.8f) * master.radiusY;
        c.cosA = std::cos(angle);
        c.sinA = std::sin(angle);
        c.halfLength = skin.uniform(15, 90);
        c.width = skin.uniform(0.8f, 2.2f);
        c.bend = skin.normal() * 0.003f;
    }
    // Some people press with care nearly every time, others hardly ever: the
    // share of their presses made in passing.
    const float habit = skin.uniform();
    Random pores(mix(finger, request.seed, 0x504F5245));
    const ValueNoise poreNoise(pores, master.width, master.height, 3.5f);

    Random rng(mix(finger, request.seed,
                   static_cast<std::uint64_t>(std::max(request.impression, 0)) + 1, 0x4649454C));
    auto clipped = [&](float sigma, float limit) {
        return std::clamp(rng.normal() * sigma, -limit, limit);
    };
    const bool careless = rng.uniform() < habit;
    const float rotation = (careless ? clipped(18, 45) : clipped(7, 20)) * kPi / 180;
    const float shiftX = careless ? clipped(35, 90) : clipped(14, 35);
    const float shiftY = careless ? clipped(40, 100) : clipped(16, 40);
    const float contact = careless ? rng.uniform(0.35f, 1.0f) : rng.uniform(0.8f, 1.05f);
    const float contactX = careless ? clipped(35, 80) : clipped(12, 30);
    const float contactY = careless ? clipped(40, 90) : clipped(14, 35);
    // A careless press also drags and twists the skin more.
    const float stretch = careless ? 0.03f : 0.008f;
    const float scaleX = 1 + clipped(stretch, 2.5f * stretch),
                scaleY = 1 + clipped(stretch, 2.5f * stretch);
    const float distortion = careless ? rng.uniform(4, 16) : rng.uniform(1.5f, 3.0f);
    const float ripple = careless ? rng.uniform(0.5f, 6.0f) : rng.uniform(0, 0.5f);
    const float twistSigma = careless ? 0.1f : 0.01f;
    const float twist = clipped(twistSigma, 2.5f * twistSigma);
    const float drag = careless ? 4.0f : 1.0f;
    const float dragX = clipped(drag, 2.5f * drag), dragY = clipped(drag, 2.5f * drag);
    const float pressure = std::clamp(dryness + clipped(0.3f, 0.6f), -1.0f, 1.0f);
    const float creaseWidth = rng.uniform(0.6f, 1.4f);
    const float noise = rng.uniform(5, 14), blotches = rng.uniform(0, 14);
    const float valley = rng.uniform(195, 236);
    const float background = std::min(252.0f, valley + rng.uniform(0, 18));
    const float ridgeGrey = rng.uniform(15, 70) + std::max(0.0f, -pressure) * 60;
    float phase[8];
    for (float& p : phase)
        p = rng.uniform(0, 2 * kPi);
    struct Smudge {
        float x, y, radius, strength;
    };
    std::vector<Smudge> smudges(static_cast<std::size_t>(rng.uniform() * rng.uniform() * 4));
    for (Smudge& m : smudges)
        m = {rng.uniform(0, img.width), rng.uniform(0, img.height), rng.uniform(15, 55),
             rng.uniform(0.4f, 0.9f)};
    const int W = img.width, H = img.height;
    const ValueNoise pressureNoise(rng, W, H, 60);
    const ValueNoise edgeNoise(rng, W, H, 18);
    const ValueNoise gapNoise(rng, W, H, 3.2f);
    const ValueNoise smearNoise(rng, W, H, 7);
    const ValueNoise blotchNoise(rng, W, H, 24);

    const float cosR = std::cos(rotation), sinR = std::sin(rotation);
    const float fingerX = W / 2.0f + shiftX, fingerY = H / 2.0f + shiftY;
    std::vector<float> grey(img.pixels.size());
    for (int v = 0; v < H; ++v)
        for (int u = 0; u < W; ++u) {
            const float du = u - fingerX, dv = v - fingerY;
            // The centre of contact holds; the skin around it stretches,
            // twists and drags with the friction of the glass.
            const float reach = std::min(1.0f, std::sqrt(du * du + dv * dv) / 90.0f);
            const float ex =
                reach *
                (distortion * std::sin(du / 70.0f + phase[0]) * std::cos(dv / 90.0f + phase[1]) +
                 ripple * std::sin(du / 23.0f + phase[4]) * std::cos(dv / 29.0f + phase[5]) -
                 twist * dv + dragX * reach);
            const float ey =
                reach *
                (distortion * std::cos(du / 80.0f + phase[2]) * std::sin(dv / 75.0f + phase[3]) +
                 ripple * std::cos(du / 27.0f + phase[6]) * std::sin(dv / 21.0f + phase[7]) +
                 twist * du + dragY * reach);
            const float mx = (cosR * du + sinR * dv) / scaleX + ex + master.centreX;
            const float my = (-sinR * du + cosR * dv) / scaleY + ey + master.centreY - 10;
            // A ragged outline: the skin touches the glass in patches near it.
            const float edge =
                outlineReach(master, mx, my, contactX, contactY, contact) + 0.2f * edgeNoise(u, v);
            float value = background;
            if (edge < 1.0f && mx >= 0 && my >= 0 && mx < master.width - 1 &&
                my < master.height - 1) {
                const int ix = static_cast<int>(mx), iy = static_cast<int>(my);
                const float fx = mx - ix, fy = my - iy;
                const float* r = &master.ridges[iy * master.width + ix];
                float s = (r[0] * (1 - fx) + r[1] * fx) * (1 - fy) +
                          (r[master.width] * (1 - fx) + r[master.width + 1] * fx) * fy;
                // Pores and wear open the ridges.
                s = s * (1 - 0.5f * wear) -
                    (0.3f + wear) * std::max(0.0f, poreNoise(mx, my) - 0.45f);
                // Pressed harder in the middle of the contact than at its rim.
                const float local =
                    pressure + 0.35f * pressureNoise(u, v) - 0.5f * std::max(0.0f, edge - 0.4f);
                float ink = std::clamp((s + 0.45f * local) / 0.5f + 0.5f, 0.0f, 1.0f);
                ink = ink * ink * (3 - 2 * ink);
                // Dry skin touches the glass in broken pieces.
                if (local < -0.1f && gapNoise(u, v) > 0.75f + 1.1f * local)
                    ink *= 0.4f;
                // Wet skin fills the valleys in patches.
                if (local > 0.5f)
                    ink = std::max(
                        ink, std::clamp((local - 0.5f) * 2.5f * (0.6f + 0.4f * smearNoise(u, v)),
                                        0.0f, 0.9f));
                for (const Crease& c : creases)
                    ink *= 1 - 0.9f * c.cover(mx, my, creaseWidth);
                for (const Smudge& m : smudges) {
                    const float d = std::hypot(u - m.x, v - m.y) / m.radius;
                    if (d < 1) {
                        const float k = m.strength * (1 - d * d);
                        ink += k * (0.55f + 0.3f * smearNoise(u * 0.5f, v * 0.5f) - ink);
                    }
                }
                const float fade = std::clamp((1.0f - edge) / 0.12f, 0.0f, 1.0f);
                value =
                    background - (background - valley) * fade - (valley - ridgeGrey) * ink * fade;
            }
            grey[v * W + u] = value;
        }
    std::vector<float> blurred = softened(grey, W, H);
    if (pressure > 0.6f)
        blurred = softened(blurred, W, H);
    for (int v = 0; v < H; ++v)
        for (int u = 0; u < W; ++u) {
            float value = blurred[v * W + u] + noise * rng.normal() + blotches * blotchNoise(u, v);
            if (request.fake)
                value = value < (valley + ridgeGrey) / 2 ? 0.0f : 255.0f;
            img.pixels[v * W + u] =
                static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
        }
    return img;
}

} // namespace

std::optional<ImpressionProfile> impressionProfileNamed(std::string_view name) {
    for (ImpressionProfile p :
         {ImpressionProfile::Standard, ImpressionProfile::Hard, ImpressionProfile::Field})
        if (name == impressionProfileName(p))
            return p;
    return std::nullopt;
}

const char* impressionProfileName(ImpressionProfile profile) {
    switch (profile) {
    case ImpressionProfile::Standard:
        return "standard";
    case ImpressionProfile::Hard:
        return "hard";
    case ImpressionProfile::Field:
        return "field";
    }
    return "standard";
}

Image impression(const MasterPrint& master, const ImpressionRequest& request) {
    Image img;
    img.width = std::max(request.width, 0);
    img.height = std::max(request.height, 0);
    img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, 255);
    if (img.pixels.empty() || master.ridges.empty())
        return img;
    if (request.profile == ImpressionProfile::Field)
        return fieldImpression(master, request, std::move(img));
    const bool hard = request.profile == ImpressionProfile::Hard;
    Random rng(mix(static_cast<std::uint64_t>(std::max(request.finger, 0)), request.seed,
                   static_cast<std::uint64_t>(std::max(request.impression, 0)) + 1,
                   hard ? 0x48415244 : 0x53544400));
    auto clipped = [&](float sigma, float limit) {
        return std::clamp(rng.normal() * sigma, -limit, limit);
    };
    const float rotation = (hard ? clipped(11, 30) : clipped(6, 15)) * kPi / 180;
    const float shiftX = hard ? clipped(20, 45) : clipped(11, 28);
    const float shiftY = hard ? clipped(20, 45) : clipped(11, 28);
    const float distortion = hard ? rng.uniform(3, 7) : rng.uniform(1.5f, 3.5f);
    const float scale = 1 + (hard ? clipped(0.025f, 0.05f) : clipped(0.012f, 0.03f));
    const float pressure = hard ? clipped(0.45f, 0.85f) : clipped(0.22f, 0.55f); // < 0 dry, > 0 wet
    const float contact = hard ? rng.uniform(0.6f, 1.0f) : rng.uniform(0.82f, 1.05f);
    const float contactX = hard ? clipped(30, 60) : clipped(10, 20);
    const float contactY = hard ? clipped(30, 60) : clipped(10, 20);
    const float noise = hard ? rng.uniform(7, 13) : rng.uniform(3, 7);
    const float valley = rng.uniform(200, 236);
    const float ridgeGrey = rng.uniform(18, 60) + std::max(0.0f, -pressure) * 60;
    float phase[6];
    for (float& p : phase)
        p = rng.uniform(0, 2 * kPi);

    const int W = img.width, H = img.height;
    const float cosR = std::cos(rotation), sinR = std::sin(rotation);
    // The sensor sees the fingertip centred, moved by the shift.
    const float fingerX = W / 2.0f + shiftX, fingerY = H / 2.0f + shiftY;
    const float threshold = -0.45f * pressure;
    std::vector<float> grey(img.pixels.size());
    for (int v = 0; v < H; ++v)
        for (int u = 0; u < W; ++u) {
            const float du = u - fingerX, dv = v - fingerY;
            // Elastic distortion grows away from the contact centre.
            const float ramp = std::min(1.0f, std::sqrt(du * du + dv * dv) / 110.0f);
            const float ex = distortion * ramp * std::sin(du / 70.0f + phase[0]) *
                             std::cos(dv / 90.0f + phase[1]);
            const float ey = distortion * ramp * std::cos(du / 80.0f + phase[2]) *
                             std::sin(dv / 75.0f + phase[3]);
            const float mx = (cosR * du + sinR * dv) / scale + ex + master.centreX;
            const float my = (-sinR * du + cosR * dv) / scale + ey + master.centreY - 10;
            const float edge = outlineReach(master, mx, my, contactX, contactY, contact);
            float value = valley + 12;
            if (edge < 1.0f && mx >= 0 && my >= 0 && mx < master.width - 1 &&
                my < master.height - 1) {
                const int ix = static_cast<int>(mx), iy = static_cast<int>(my);
                const float fx = mx - ix, fy = my - iy;
                const float* r = &master.ridges[iy * master.width + ix];
                const float s = (r[0] * (1 - fx) + r[1] * fx) * (1 - fy) +
                                (r[master.width] * (1 - fx) + r[master.width + 1] * fx) * fy;
                float ink = std::clamp((s - threshold) / 0.5f + 0.5f, 0.0f, 1.0f);
                ink = ink * ink * (3 - 2 * ink);
                // Dry skin leaves gaps along the ridges.
                if (pressure < -0.2f) {
                    const float gaps =
                        std::sin(mx / 5.3f + phase[4]) * std::sin(my / 4.7f + phase[5]);
                    if (gaps > 1.2f + pressure)
                        ink *= 0.35f;
                }
                const float fade = std::clamp((1.0f - edge) / 0.12f, 0.0f, 1.0f);
                value = valley - (valley - ridgeGrey) * ink * fade;
            }
            grey[v * W + u] = value;
        }
    // A little blur (the skin and optics), then sensor noise.
    const std::vector<float> blurred = softened(grey, W, H);
    for (std::size_t i = 0; i < blurred.size(); ++i) {
        float value = blurred[i] + noise * rng.normal();
        if (request.fake)
            value = value < (valley + ridgeGrey) / 2 ? 0.0f : 255.0f;
        img.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
    }
    return img;
}

Image impression(const ImpressionRequest& request) {
    // A sensor takes many impressions of the same few fingers: keep their masters.
    static std::mutex mutex;
    static std::deque<std::shared_ptr<const MasterPrint>> recent;
    constexpr std::size_t kKept = 8;
    std::shared_ptr<const MasterPrint> master;
    {
        std::lock_guard lock(mutex);
        for (const auto& m : recent)
            if (m->finger == request.finger && m->seed == request.seed)
                master = m;
    }
    if (!master) {
        master = std::make_shared<const MasterPrint>(masterPrint(request.finger, request.seed));
        std::lock_guard lock(mutex);
        recent.push_front(master);
        if (recent.size() > kKept)
            recent.pop_back();
    }
    return impression(*master, request);
}

} // namespace dactyl::fingerprint
