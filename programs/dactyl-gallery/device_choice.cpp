#include "device_choice.h"

#include "link/link.h"
#include "protocol/protocol.h"
#include "tavr/registry.h"
#include "trace/pcapng.h"

#include <charconv>
#include <cstdio>

namespace dactyl::gallerycli {

namespace {

// The COM number the command line's port is mapped to.
constexpr int kCommandLineComPort = 1;

bool parseNumber(std::string_view text, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string DescribeFailure(const std::string& what, int result, unsigned address) {
    char text[160];
    // A positive result is the module's own answer; a negative one is the link's.
    if (result > 0)
        std::snprintf(text, sizeof text, "the module refused %s (code 0x%02X): ", what.c_str(),
                      unsigned(result));
    else
        std::snprintf(text, sizeof text,
                      "the module at address %08X does not answer (%s): ", address, what.c_str());
    return text + std::string(PSErr2Str(result));
}

std::optional<DeviceChoice> ParseDeviceChoice(const std::string& text, std::string& error) {
    DeviceChoice choice;
    if (text == "virtual")
        return choice;
    if (text.rfind("usb:", 0) == 0) {
        choice.kind = DeviceChoice::Kind::Usb;
        if (parseNumber(std::string_view(text).substr(4), choice.usbIndex) && choice.usbIndex >= 0)
            return choice;
        error = "bad device '" + text + "': usb:N wants a device number";
        return std::nullopt;
    }
    if (text.rfind("com:", 0) == 0) {
        choice.kind = DeviceChoice::Kind::Com;
        std::string_view rest = std::string_view(text).substr(4);
        if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
            if (!parseNumber(rest.substr(at + 1), choice.baud) || choice.baud < 9600 ||
                choice.baud > 9600 * 12 || choice.baud % 9600 != 0) {
                error =
                    "bad device '" + text + "': the baud rate is a multiple of 9600 up to 115200";
                return std::nullopt;
            }
            rest = rest.substr(0, at);
        }
        if (!rest.empty()) {
            choice.comPath = std::string(rest);
            return choice;
        }
        error = "bad device '" + text + "': com:PATH wants a serial device path";
        return std::nullopt;
    }
    if (text.rfind("replay:", 0) == 0 && text.size() > 7) {
        choice.kind = DeviceChoice::Kind::Replay;
        choice.replayFile = text.substr(7);
        return choice;
    }
    error = "bad device '" + text + "' (virtual, usb:N, com:PATH[@BAUD] or replay:FILE)";
    return std::nullopt;
}

OpenedDevice::~OpenedDevice() {
    if (handle)
        PSCloseDeviceEx(handle);
    if (virtualModule)
        virtualModule->stop();
}

bool OpenDevice(const OpenRequest& request, OpenedDevice& device, std::string& error) {
    int result = PS_OK;
    switch (request.device.kind) {
    case DeviceChoice::Kind::Virtual: {
        if (const std::string why =
                module::sensorSizeProblem(request.virtualWidth, request.virtualHeight);
            !why.empty()) {
            error = "the virtual module cannot take " + std::to_string(request.virtualWidth) + "x" +
                    std::to_string(request.virtualHeight) + " images: " + why;
            return false;
        }
        module::ModuleConfig config;
        config.capacity = request.virtualCapacity;
        config.imageWidth = request.virtualWidth;
        config.imageHeight = request.virtualHeight;
        config.stateFile = request.stateFile;
        auto [host, mod] = link::makePipe({0});
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
        tavr::attachDevice(tavr::DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        device.virtualModule = std::make_unique<module::Module>(std::move(mod), config);
        if (device.virtualModule->stateFileInUse()) {
            // Its enrolments would be lost to the other owner's saves.
            error = device.virtualModule->stateMessage() +
                    "; not running a second module on it (stop that one or give another --state)";
            return false;
        }
        if (!device.virtualModule->stateMessage().empty())
            std::fprintf(stderr, "dactyl-gallery: %s\n",
                         device.virtualModule->stateMessage().c_str());
        device.virtualModule->start();
        result = PSOpenDeviceEx(&device.handle, PS_DEVICE_USB, 0, 6, 2,
                                tavr::attachedCount(tavr::DeviceKind::Usb) - 1);
        break;
    }
    case DeviceChoice::Kind::Usb:
        result = PSOpenDeviceEx(&device.handle, PS_DEVICE_USB, 0, 6, 2, request.device.usbIndex);
        break;
    case DeviceChoice::Kind::Replay: {
        trace::Trace recorded;
        std::string warning;
        if (!trace::readPcapng(request.device.replayFile, recorded, error, &warning))
            return false;
        if (!warning.empty())
            std::fprintf(stderr, "dactyl-gallery: %s: %s\n", request.device.replayFile.c_str(),
                         warning.c_str());
        device.replay = trace::ReplaySession::create(recorded, {!request.replayAtOnce}, error);
        if (!device.replay) {
            error = request.device.replayFile + ": " + error;
            return false;
        }
        tavr::attachDevice(tavr::DeviceKind::Usb,
                           [replay = device.replay] { return replay->open(); });
        result = PSOpenDeviceEx(&device.handle, PS_DEVICE_USB, 0, 6, 2,
                                tavr::attachedCount(tavr::DeviceKind::Usb) - 1);
        break;
    }
    case DeviceChoice::Kind::Com:
        tavr::mapComPort(kCommandLineComPort, request.device.comPath);
        result = PSOpenDeviceEx(&device.handle, PS_DEVICE_COM, kCommandLineComPort,
                                request.device.baud / 9600, 2, 0);
        break;
    }
    if (result != PS_OK) {
        device.handle = nullptr;
        error = std::string("cannot open the device: ") + PSErr2Str(result);
        return false;
    }
    device.address = request.address;
    if (request.password) {
        const unsigned value = *request.password;
        const unsigned char bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                                        std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
        if ((result = PSVfyPwd(device.handle, device.address, bytes)) != PS_OK) {
            error = DescribeFailure("verifying the password", result, device.address);
            return false;
        }
    }
    unsigned char* params = device.systemParameters;
    if ((result = PSReadSysPara(device.handle, device.address, params)) != PS_OK) {
        error = DescribeFailure("reading the system parameters", result, device.address);
        return false;
    }
    device.capacity = static_cast<int>(protocol::getU16(params + 4));
    device.securityLevel = static_cast<int>(protocol::getU16(params + 6));
    device.informationPageRead =
        PSReadInfPage(device.handle, device.address, device.informationPage) == PS_OK;
    return true;
}

} // namespace dactyl::gallerycli
