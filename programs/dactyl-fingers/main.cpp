// dactyl-fingers: writes synthetic fingerprint impressions as 8-bit grey BMP
// files named like a gallery folder expects: the finger name, then the
// sample number in a fixed number of digits (0010003.bmp = finger 001, sample 3).
#include "fingerprint/engine.h"
#include "platform/bmp.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fp = dactyl::fingerprint;

struct Options {
    std::string folder = "fingers";
    int fingers = 10;
    int impressions = 8;
    int digits = 4;
    int width = 256;
    int height = 288;
    int first = 1;
    std::uint32_t seed = 1;
    fp::ImpressionProfile profile = fp::ImpressionProfile::Standard;
};

void usage(std::FILE* to) {
    std::fputs("usage: dactyl-fingers [options]\n"
               "  -o, --out DIR          gallery folder to write (default: fingers)\n"
               "  -f, --fingers N        number of fingers (default 10)\n"
               "  -i, --impressions N    impressions per finger, samples 0..N-1 (default 8)\n"
               "  -d, --digits N         digits of the sample number (default 4)\n"
               "      --first N          number of the first finger (default 1)\n"
               "  -W, --width N          image width (default 256)\n"
               "  -H, --height N         image height (default 288)\n"
               "  -p, --profile NAME     standard (careful presses), hard (careless ones)\n"
               "                         or field (a small sensor in daily use: partial,\n"
               "                         dry, wet, creased, smudged) (default standard)\n"
               "  -s, --seed N           seed of the finger set (default 1)\n",
               to);
}

bool parseInt(std::string_view text, long long lo, long long hi, long long& out) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "dactyl-fingers: %s needs a value\n", argv[i]);
            usage(stderr);
            return 2;
        }
        const std::string_view value = argv[++i];
        long long n = 0;
        bool ok = true;
        if (arg == "-o" || arg == "--out")
            o.folder = std::string(value);
        else if (arg == "-p" || arg == "--profile") {
            if (const auto profile = fp::impressionProfileNamed(value))
                o.profile = *profile;
            else
                ok = false;
        } else if ((arg == "-f" || arg == "--fingers") && (ok = parseInt(value, 1, 100000, n)))
            o.fingers = static_cast<int>(n);
        else if ((arg == "-i" || arg == "--impressions") && (ok = parseInt(value, 1, 10000, n)))
            o.impressions = static_cast<int>(n);
        else if ((arg == "-d" || arg == "--digits") && (ok = parseInt(value, 1, 9, n)))
            o.digits = static_cast<int>(n);
        else if (arg == "--first" && (ok = parseInt(value, 0, 1000000000, n)))
            o.first = static_cast<int>(n);
        else if ((arg == "-W" || arg == "--width") && (ok = parseInt(value, 16, 4095, n)))
            o.width = static_cast<int>(n);
        else if ((arg == "-H" || arg == "--height") && (ok = parseInt(value, 16, 4095, n)))
            o.height = static_cast<int>(n);
        else if ((arg == "-s" || arg == "--seed") && (ok = parseInt(value, 0, 0xFFFFFFFFll, n)))
            o.seed = static_cast<std::uint32_t>(n);
        else if (ok) {
            std::fprintf(stderr, "dactyl-fingers: unknown option %s\n", argv[i - 1]);
            usage(stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "dactyl-fingers: bad value for %s: %s\n", argv[i - 1], argv[i]);
            return 2;
        }
    }
    long long largestSample = 1;
    for (int d = 0; d < o.digits; ++d)
        largestSample *= 10;
    if (o.impressions > largestSample) {
        std::fprintf(stderr, "dactyl-fingers: %d impressions do not fit into %d digits\n",
                     o.impressions, o.digits);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.folder, ec);
    if (ec) {
        std::fprintf(stderr, "dactyl-fingers: cannot create %s: %s\n", o.folder.c_str(),
                     ec.message().c_str());
        return 1;
    }
    // Finger names keep one width so the files list in finger order.
    const int last = o.first + o.fingers - 1;
    const int nameDigits = std::max(3, static_cast<int>(std::to_string(last).size()));
    for (int f = o.first; f <= last; ++f) {
        const fp::MasterPrint master = fp::masterPrint(f, o.seed);
        for (int s = 0; s < o.impressions; ++s) {
            fp::ImpressionRequest request;
            request.finger = f;
            request.impression = s;
            request.seed = o.seed;
            request.profile = o.profile;
            request.width = o.width;
            request.height = o.height;
            const fp::Image image = fp::impression(master, request);
            const auto bmp =
                dactyl::platform::encodeFingerprintBmp(image.pixels, image.width, image.height);
            std::string name = std::to_string(f);
            name.insert(
                0,
                static_cast<std::size_t>(std::max(0, nameDigits - static_cast<int>(name.size()))),
                '0');
            std::string sample = std::to_string(s);
            sample.insert(0, static_cast<std::size_t>(o.digits - static_cast<int>(sample.size())),
                          '0');
            name += sample + ".bmp";
            const auto path = std::filesystem::path(o.folder) / name;
            if (!dactyl::platform::writeFileBytes(path.string(), bmp)) {
                std::fprintf(stderr, "dactyl-fingers: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    std::printf("%d fingers x %d impressions written to %s\n", o.fingers, o.impressions,
                o.folder.c_str());
    return 0;
}
