#pragma once
// A virtual module on an in-process link, opened through the device library,
// and a gallery folder of tagged images: the first pixel of an image names its
// finger, a second pixel of 0 makes the character generation fail.
#include "galleryrun/gallery_run.h"
#include "link/link.h"
#include "module/module.h"
#include "platform/bmp.h"
#include "platform/paths.h"
#include "tavr/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace dactyl::galleryrun::testing {

using Bytes = std::vector<std::uint8_t>;
constexpr unsigned kAddr = 0xFFFFFFFF;

// Characters carry the finger tag; a merged template carries the tag and the
// number of characters merged; equal tags match.
struct TagEngine : module::Engine {
    fingerprint::Extraction extract(const fingerprint::Image& image, std::size_t n) override {
        if (image.pixels[1] == 0)
            return {0x07, {}};
        Bytes c(n, image.pixels[0]);
        return {0, c};
    }
    fingerprint::Merge merge(std::span<const Bytes> parts, std::size_t n, bool) override {
        Bytes t(n, parts.back()[0]);
        t[1] = std::uint8_t(parts.size());
        return {0, t};
    }
    int score(const Bytes& a, const Bytes& b) override { return a[0] == b[0] ? 200 : 10; }
    int threshold(int, bool) override { return 50; }
    fingerprint::Image processed(const fingerprint::Image& image,
                                 fingerprint::ProcessedKind) override {
        return image;
    }
};

class GalleryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        savedTimeouts_ = tavr::timeouts();
        tavr::Timeouts fast;
        fast.replyMs = 2000;
        tavr::setTimeouts(fast);
        PSSetImgSize(256, 288, 256 * 288);
        PSSetLanguage(1033);
        folder = std::filesystem::temp_directory_path() /
                 ("dactyl-gallery-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "G");
        gallery = (folder / "G").string();
    }
    void TearDown() override {
        close();
        tavr::detachAll();
        tavr::setTimeouts(savedTimeouts_);
        std::filesystem::remove_all(folder);
    }

    // A fresh module (the tag engine unless `engine` is given), opened as `h`.
    void boot(int capacity = 1000, std::shared_ptr<module::Engine> engine = nullptr) {
        close();
        tavr::detachAll();
        module::ModuleConfig config;
        config.capacity = capacity;
        config.engine = engine ? engine : std::make_shared<TagEngine>();
        auto [host, mod] = link::makePipe({0});
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
        tavr::attachDevice(tavr::DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        module = std::make_unique<module::Module>(std::move(mod), config);
        module->start();
        ASSERT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
    }
    void close() {
        if (h)
            PSCloseDeviceEx(h);
        h = nullptr;
        module.reset();
    }

    // "<gallery>/<name>" with the finger tag; `good` false makes its character fail.
    void writeImage(const std::string& name, std::uint8_t tag, bool good = true, int width = 256,
                    int height = 288) {
        Bytes pixels(std::size_t(width) * height, 128);
        pixels[0] = tag;
        pixels[1] = good ? 1 : 0;
        ASSERT_TRUE(
            platform::writeFileBytes(platform::joinPath(gallery, name),
                                     platform::encodeFingerprintBmp(pixels, width, height)));
    }
    // Files <finger><sample, 4 digits>.bmp for samples first..last.
    void writeFinger(const std::string& finger, std::uint8_t tag, int first, int last) {
        for (int s = first; s <= last; ++s) {
            char sample[16];
            std::snprintf(sample, sizeof sample, "%04d", s);
            writeImage(finger + sample + ".bmp", tag);
        }
    }

    std::string readFile(const std::string& name) const {
        Bytes bytes;
        platform::readFileBytes(platform::joinPath(gallery, name), bytes);
        return std::string(bytes.begin(), bytes.end());
    }

    std::filesystem::path folder;
    std::string gallery;
    std::unique_ptr<module::Module> module;
    PSHANDLE h = nullptr;

private:
    tavr::Timeouts savedTimeouts_;
};

} // namespace dactyl::galleryrun::testing
