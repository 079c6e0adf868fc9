// Image and template transfers through the device library and the virtual
// module: wall time over the in-process link, and over a pseudo-terminal paced
// at the line rate as a ratio to the ideal wire time (bytes x 10 / baud).
#include "link/link.h"
#include "link/serial.h"
#include "module/module.h"
#include "protocol/protocol.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "trace/trace.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace dactyl;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr unsigned kAddr = 0xFFFFFFFF;
constexpr int kWidth = 256, kHeight = 288, kTemplate = 512;

double millis(const std::function<int()>& call, int repeat, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i)
        ok = ok && call() == PS_OK;
    const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - start;
    return d.count() / repeat;
}

// Bytes on the line for an upload of `payload` bytes: the command, its
// acknowledge and the data packets with their framing.
std::size_t wireBytes(std::size_t payload, int packetCode) {
    const std::size_t per = protocol::packetBytesForCode(packetCode);
    const std::size_t packets = payload == 0 ? 1 : (payload + per - 1) / per;
    const std::size_t command = protocol::kHeaderBytes + 2 + 2; // upload image: 1 byte, char: 2
    const std::size_t ack = protocol::kHeaderBytes + 2 + 1;
    return command + ack + payload + packets * (protocol::kHeaderBytes + 2);
}

struct Session {
    std::unique_ptr<module::Module> module;
    PSHANDLE handle = nullptr;

    ~Session() {
        if (handle)
            PSCloseDeviceEx(handle);
        module.reset();
        tavr::detachAll();
    }

    // Loads the module with an image in its image buffer and a template in buffer 1.
    bool prepare(int packetCode) {
        fingerprint::Image img{kWidth, kHeight, Bytes(kWidth * kHeight)};
        for (std::size_t i = 0; i < img.pixels.size(); ++i)
            img.pixels[i] = std::uint8_t(i * 7);
        module->placeFinger(module::scriptedFingers({img}));
        const Bytes templ(kTemplate, 0x5A);
        return PSWriteReg(handle, kAddr, protocol::reg::PacketSize, packetCode) == PS_OK &&
               PSGetImage(handle, kAddr) == PS_OK &&
               PSDownChar(handle, kAddr, 1, templ.data(), kTemplate) == PS_OK;
    }
};

std::unique_ptr<Session> inProcess() {
    auto s = std::make_unique<Session>();
    auto [host, mod] = link::makePipe({});
    auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
    tavr::attachDevice(tavr::DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
    s->module = std::make_unique<module::Module>(std::move(mod));
    s->module->start();
    if (PSOpenDeviceEx(&s->handle, PS_DEVICE_USB, 0, 6, 2, 0) != PS_OK)
        return nullptr;
    return s;
}

std::unique_ptr<Session> pacedPty(int multiple) {
    auto s = std::make_unique<Session>();
    auto pty = link::openPseudoTerminal({9600 * multiple, true});
    if (!pty.master)
        return nullptr;
    module::ModuleConfig config;
    config.parameters.baudMultiple = multiple;
    s->module = std::make_unique<module::Module>(std::move(pty.master), config);
    s->module->start();
    tavr::mapComPort(240, pty.slavePath);
    if (PSOpenDeviceEx(&s->handle, PS_DEVICE_COM, 240, multiple, 2, 0) != PS_OK)
        return nullptr;
    return s;
}

} // namespace

int main() {
    bool ok = true;
    Bytes image(PS_IMAGE_BUFFER_BYTES);
    Bytes templ(kTemplate);
    auto upImage = [&](PSHANDLE h) {
        return [&, h] {
            int n = 0;
            return PSUpImage(h, kAddr, image.data(), &n);
        };
    };
    auto upChar = [&](PSHANDLE h) {
        return [&, h] {
            int n = kTemplate;
            return PSUpChar(h, kAddr, 1, templ.data(), &n);
        };
    };

    std::printf("In-process link (USB, 8-bit image of %d x %d = %d bytes, %d-byte template)\n",
                kWidth, kHeight, kWidth * kHeight, kTemplate);
    std::printf("%-8s %14s %14s %14s %14s\n", "packet", "up image ms", "down image ms",
                "up char ms", "down char ms");
    for (int code = 0; code <= 3; ++code) {
        auto s = inProcess();
        if (!s || !s->prepare(code)) {
            std::printf("packet %d: could not set up the module\n", code);
            return 1;
        }
        const Bytes down(kWidth * kHeight, 0x80);
        const Bytes downChar(kTemplate, 0x5A);
        const double upI = millis(upImage(s->handle), 50, ok);
        const double downI = millis(
            [&] { return PSDownImage(s->handle, kAddr, down.data(), int(down.size())); }, 50, ok);
        const double upC = millis(upChar(s->handle), 200, ok);
        const double downC = millis(
            [&] { return PSDownChar(s->handle, kAddr, 1, downChar.data(), kTemplate); }, 200, ok);
        std::printf("%-8zu %14.3f %14.3f %14.3f %14.3f\n", protocol::packetBytesForCode(code), upI,
                    downI, upC, downC);
    }

    {
        // The tap on every opened link: what a listener costs, and what no listener costs.
        auto s = inProcess();
        if (!s || !s->prepare(2)) {
            std::printf("tap: could not set up the module\n");
            return 1;
        }
        struct Counting final : link::TapListener {
            std::size_t bytes = 0;
            void onEndpoint(const link::TapEndpoint&) override {}
            void onChunk(const link::TapChunk& c) override { bytes += c.bytes.size(); }
        } counting;
        const double none = millis(upImage(s->handle), 100, ok);
        link::tap().addListener(&counting);
        const double counted = millis(upImage(s->handle), 100, ok);
        link::tap().removeListener(&counting);
        double captured = 0;
        {
            trace::Capture capture; // copies every chunk, as the inspector and --trace do
            captured = millis(upImage(s->handle), 100, ok);
            capture.takeTrace();
        }
        const double noneAgain = millis(upImage(s->handle), 100, ok);
        std::printf("\nTap, in-process upload image (128-byte packets), ms per image\n");
        std::printf("%-28s %10.3f\n%-28s %10.3f\n%-28s %10.3f\n%-28s %10.3f\n", "no listener", none,
                    "counting listener", counted, "capture (copies chunks)", captured,
                    "no listener again", noneAgain);
    }

    std::printf(
        "\nPaced pseudo-terminal, uploads (4-bit image = %d bytes): time / (wire bytes x 10 "
        "/ baud)\n",
        kWidth * kHeight / 2);
    std::printf("%-8s %-7s %12s %10s %8s %12s %10s %8s\n", "baud", "packet", "image ms", "ideal ms",
                "ratio", "char ms", "ideal ms", "ratio");
    for (int multiple : {6, 12}) {
        for (int code = 0; code <= 3; ++code) {
            auto s = pacedPty(multiple);
            if (!s || !s->prepare(code)) {
                std::printf("%d baud, packet %d: could not set up the module\n", 9600 * multiple,
                            code);
                return 1;
            }
            const int baud = 9600 * multiple;
            const double idealImage =
                double(wireBytes(kWidth * kHeight / 2, code)) * 10 * 1000 / baud;
            const double idealChar = double(wireBytes(kTemplate, code)) * 10 * 1000 / baud;
            const double img = millis(upImage(s->handle), 1, ok);
            const double chr = millis(upChar(s->handle), 5, ok);
            std::printf("%-8d %-7zu %12.1f %10.1f %8.3f %12.1f %10.1f %8.3f\n", baud,
                        protocol::packetBytesForCode(code), img, idealImage, img / idealImage, chr,
                        idealChar, chr / idealChar);
        }
    }
    if (!ok)
        std::printf("\nsome transfers failed\n");
    return ok ? 0 : 1;
}
