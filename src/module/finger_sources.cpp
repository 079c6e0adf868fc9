// The sensor's finger sources: scripted images, synthetic fingers, BMP files.
#include "module/module.h"

#include "platform/file_io.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace dactyl::module {

namespace {

// A sensor image is a few hundred kilobytes; anything much larger is no finger.
constexpr std::size_t kMaxBmpBytes = 8u << 20;

// Crops or pads (white) around the centre to the sensor's size.
fingerprint::Image fitTo(const fingerprint::Image& in, int width, int height) {
    // A matching size returns a copy unchanged.
    if (in.width == width && in.height == height)
        return in;
    fingerprint::Image out{
        width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 255)};
    // Offsets are negative when the input is larger, which crops it. For a width of 300 into 256,
    // dx is -22 and output column 0 reads source column 22. For 200 into 256, dx is 28 and columns
    // 0 to 27 stay white.
    const int dx = (width - in.width) / 2;
    const int dy = (height - in.height) / 2;
    for (int y = 0; y < height; ++y) {
        const int sy = y - dy;
        if (sy < 0 || sy >= in.height)
            continue;
        for (int x = 0; x < width; ++x) {
            const int sx = x - dx;
            if (sx >= 0 && sx < in.width)
                out.pixels[static_cast<std::size_t>(y) * width + x] =
                    in.pixels[static_cast<std::size_t>(sy) * in.width + sx];
        }
    }
    return out;
}

// Hands out its images in order and then repeats the last one. With three images, captures return
// 0, 1, 2, 2, 2. An empty list yields nullopt.
class ScriptedFingers final : public FingerSource {
public:
    explicit ScriptedFingers(std::vector<fingerprint::Image> images) : images_(std::move(images)) {}
    std::optional<fingerprint::Image> capture(int width, int height) override {
        std::lock_guard lock(mutex_);
        if (images_.empty())
            return std::nullopt;
        const fingerprint::Image& image = images_[std::min(next_, images_.size() - 1)];
        ++next_;
        return fitTo(image, width, height);
    }

private:
    std::mutex mutex_;
    std::vector<fingerprint::Image> images_;
    std::size_t next_ = 0;
};

// Each capture requests the next impression number of one finger and seed. The mutex guards only
// the counter, so generation itself runs unlocked and concurrent captures still get distinct
// impressions.
class SyntheticFinger final : public FingerSource {
public:
    SyntheticFinger(int finger, std::uint32_t seed, int firstImpression,
                    fingerprint::ImpressionProfile profile)
        : finger_(finger), seed_(seed), profile_(profile),
          impression_(std::max(firstImpression, 0)) {}
    std::optional<fingerprint::Image> capture(int width, int height) override {
        fingerprint::ImpressionRequest request;
        {
            std::lock_guard lock(mutex_);
            request.impression = impression_++;
        }
        request.finger = finger_;
        request.seed = seed_;
        request.profile = profile_;
        request.width = width;
        request.height = height;
        // Passed through fitTo in case the generator returns an image of a different size.
        return fitTo(fingerprint::impression(request), width, height);
    }

private:
    std::mutex mutex_;
    int finger_;
    std::uint32_t seed_;
    fingerprint::ImpressionProfile profile_;
    int impression_ = 0;
};

// Cycles through its files and rereads the chosen file on every capture. An unreadable file gives
// nullopt, and the read error is discarded.
class BmpFingers final : public FingerSource {
public:
    explicit BmpFingers(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}
    std::optional<fingerprint::Image> capture(int width, int height) override {
        std::filesystem::path file;
        {
            std::lock_guard lock(mutex_);
            if (files_.empty())
                return std::nullopt;
            // Round robin: with three files, captures use 0, 1, 2, 0, and so on.
            file = files_[next_++ % files_.size()];
        }
        std::string error;
        auto image = readBmp(file, &error);
        if (!image)
            return std::nullopt;
        return fitTo(*image, width, height);
    }

private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> files_;
    std::size_t next_ = 0;
};

// Read only when a synthetic source is created, so a change affects only sources made afterwards.
std::atomic<fingerprint::ImpressionProfile> chosenProfile{fingerprint::ImpressionProfile::Standard};

// Little-endian: the bytes 34 12 give 0x1234.
unsigned le16(const std::uint8_t* p) {
    return p[0] | (unsigned(p[1]) << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | (std::uint32_t(le16(p + 2)) << 16);
}

} // namespace

std::shared_ptr<FingerSource> scriptedFingers(std::vector<fingerprint::Image> images) {
    return std::make_shared<ScriptedFingers>(std::move(images));
}

std::shared_ptr<FingerSource> syntheticFinger(int finger, std::uint32_t seed, int firstImpression) {
    return std::make_shared<SyntheticFinger>(finger, seed, firstImpression, syntheticProfile());
}

void setSyntheticProfile(fingerprint::ImpressionProfile profile) {
    chosenProfile = profile;
}

fingerprint::ImpressionProfile syntheticProfile() {
    return chosenProfile;
}

// For a folder, .bmp files (extension matched case-insensitively) are collected and sorted so the
// order is stable, and an error is set only when none are found. For a single file, readBmp checks
// it once here and sets the error on failure. Either way a source is returned; with no files it
// captures nothing.
std::shared_ptr<FingerSource> bmpFingers(const std::filesystem::path& fileOrFolder,
                                         std::string* error) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    if (std::filesystem::is_directory(fileOrFolder, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(fileOrFolder, ec)) {
            std::string ext = entry.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            if (ext == ".bmp" && entry.is_regular_file(ec))
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        if (files.empty() && error)
            *error = "no .bmp files in " + fileOrFolder.string();
    } else if (readBmp(fileOrFolder, error)) {
        files.push_back(fileOrFolder);
    }
    return std::make_shared<BmpFingers>(std::move(files));
}

// Reads at most kMaxBmpBytes, checks the headers, and converts the pixels to 8-bit grey rows
// stored top first.
std::optional<fingerprint::Image> readBmp(const std::filesystem::path& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<fingerprint::Image> {
        if (error)
            *error = path.string() + ": " + why;
        return std::nullopt;
    };
    std::vector<std::uint8_t> b;
    std::string why;
    if (!platform::readRegularFile(path, kMaxBmpBytes, b, why)) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    // 54 is the 14-byte file header plus the 40-byte info header, the smallest header this reader
    // accepts.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return fail("not a BMP file");
    // Standard BITMAPINFOHEADER offsets: pixel data at 10, header size at 14, width at 18, height
    // at 22, bit count at 28, compression at 30 and colours used at 46.
    const std::uint32_t offset = le32(&b[10]);
    const std::uint32_t infoSize = le32(&b[14]);
    if (infoSize < 40 || 14 + std::size_t(infoSize) > b.size())
        return fail("unsupported BMP header");
    const auto width = static_cast<std::int32_t>(le32(&b[18]));
    const auto rawHeight = static_cast<std::int32_t>(le32(&b[22]));
    const unsigned bits = le16(&b[28]);
    const std::uint32_t compression = le32(&b[30]);
    // A negative height means the rows are stored top-down.
    const bool topDown = rawHeight < 0;
    const std::int64_t height = topDown ? -std::int64_t(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return fail("bad image size");
    // Compression 3 (bitfields) is accepted only at 32 bits. Its channel masks are ignored, and
    // the bytes are read as blue, green, red.
    if (!(bits == 8 || bits == 24 || bits == 32) ||
        !(compression == 0 || (compression == 3 && bits == 32)))
        return fail("only uncompressed 8-, 24- and 32-bit BMPs are supported");
    // Defaults to the identity, so indices past a short or missing palette keep their own value as
    // grey.
    std::uint8_t palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = static_cast<std::uint8_t>(i);
    if (bits == 8) {
        const std::size_t paletteAt = 14 + std::size_t(infoSize);
        std::uint32_t colours = le32(&b[46]);
        if (colours == 0 || colours > 256)
            colours = 256;
        for (std::uint32_t i = 0; i < colours && paletteAt + 4 * i + 3 <= b.size(); ++i) {
            const std::uint8_t* q = &b[paletteAt + 4 * i];
            // Palette entries are blue, green, red, reserved. The weights sum to 256, so white
            // (255, 255, 255) maps to 255.
            palette[i] = static_cast<std::uint8_t>((q[0] * 29 + q[1] * 150 + q[2] * 77) >> 8);
        }
    }
    const std::size_t bytesPerPixel = bits / 8;
    // Rows are padded to whole 32-bit words. A width of 101 at 24 bits gives 2424 bits, rounded up
    // to 76 words, or 304 bytes.
    const std::size_t stride = (std::size_t(width) * bits + 31) / 32 * 4;
    // Comparing by division avoids overflowing stride times height.
    if (offset > b.size() || (b.size() - offset) / stride < std::size_t(height))
        return fail("the file is truncated");
    fingerprint::Image image{width, static_cast<int>(height),
                             std::vector<std::uint8_t>(std::size_t(width) * height)};
    for (std::int64_t y = 0; y < height; ++y) {
        // In a bottom-up file, output row 0 comes from the file's last row.
        const std::int64_t row = topDown ? y : height - 1 - y;
        const std::uint8_t* src = &b[offset + std::size_t(row) * stride];
        std::uint8_t* dst = &image.pixels[std::size_t(y) * width];
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* px = src + x * bytesPerPixel;
            dst[x] = bits == 8
                         ? palette[px[0]]
                         : static_cast<std::uint8_t>((px[0] * 29 + px[1] * 150 + px[2] * 77) >> 8);
        }
    }
    return image;
}

} // namespace dactyl::module
