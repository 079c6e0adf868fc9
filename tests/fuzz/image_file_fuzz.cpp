// Arbitrary files on the way from a BMP file into the module's image buffer
// (the device library's reader at the module's size) and through the 225 x 313
// conversion: both stay inside the file and their buffers.
#include "filecore/image_convert.h"
#include "tavr/tavr_api.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace dactyl::filecore;

namespace {

const std::string& scratchFile() {
    static const std::string path = "/tmp/dactyl-fuzz-image-" + std::to_string(::getpid()) + ".bmp";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const UruInput in = ReadUruImage(file);
    if (in.status == UruInput::Status::Ok) {
        if (in.pixels.size() != std::size_t(kUruWidth) * kUruHeight)
            std::abort();
        const auto out = ConvertUruToFpc(std::span<const std::uint8_t, kUruWidth * kUruHeight>(
            in.pixels.data(), in.pixels.size()));
        if (out.size() != std::size_t(kFpcWidth) * kFpcHeight)
            std::abort();
    }

    std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    PSSetImgSize(256, 288, 256 * 288);
    // A guard zone after the buffer the library was promised.
    std::vector<std::uint8_t> image(PS_IMAGE_BUFFER_BYTES + 64, 0xA5);
    int count = -7;
    const int r = PSGetImgDataFromBMP(nullptr, scratchFile().c_str(), image.data(), &count);
    for (std::size_t i = PS_IMAGE_BUFFER_BYTES; i < image.size(); ++i)
        if (image[i] != 0xA5)
            std::abort();
    if ((r == PS_OK) != (count == 256 * 288))
        std::abort();
    return 0;
}
