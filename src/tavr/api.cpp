// The library's C calls, each mapped onto one exchange with the module.
#include "link/serial.h"
#include "link/tap.h"
#include "platform/bmp.h"
#include "platform/clock.h"
#include "protocol/protocol.h"
#include "tavr/device.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "tavr/transfer_progress.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace dactyl::tavr {
namespace detail {
bool attachedIds(int index, std::string& vendorId, std::string& productId);
LinkFactory attachedFactory(DeviceKind kind, int index);
bool comMapping(int comNumber, std::string& path, LinkFactory& factory);
} // namespace detail

namespace {

namespace ins = protocol::ins;
using protocol::Packet;

std::atomic<int> gImageWidth{256};
std::atomic<int> gImageHeight{288};
std::atomic<int> gCharLength{512};
std::atomic<int> gLanguage{0};

// Handles are numbers that are never reused, so a stale handle is refused
// instead of reaching another device.
struct HandleTable {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<Device>> devices;
    std::uintptr_t next = 1;
};

HandleTable& handles() {
    static HandleTable t;
    return t;
}

std::shared_ptr<Device> lookup(PSHANDLE h) {
    auto& t = handles();
    std::lock_guard lock(t.mutex);
    const auto it = t.devices.find(reinterpret_cast<std::uintptr_t>(h));
    return it == t.devices.end() ? nullptr : it->second;
}

PSHANDLE addHandle(std::shared_ptr<Device> device) {
    auto& t = handles();
    std::lock_guard lock(t.mutex);
    std::uintptr_t id = t.next++;
    if (id == 0xFFFFFFFFu) // callers use all ones as "no handle"
        id = t.next++;
    t.devices[id] = std::move(device);
    return reinterpret_cast<PSHANDLE>(id);
}

std::shared_ptr<Device> removeHandle(PSHANDLE h) {
    auto& t = handles();
    std::lock_guard lock(t.mutex);
    const auto it = t.devices.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == t.devices.end())
        return nullptr;
    auto device = std::move(it->second);
    t.devices.erase(it);
    return device;
}

// Runs `body` with the device locked for the call; a bad handle gives PS_ERR_BAD_HANDLE.
template <typename Body> int withDevice(PSHANDLE h, Body body) {
    const auto device = lookup(h);
    if (!device)
        return PS_ERR_BAD_HANDLE;
    std::lock_guard lock(device->callMutex);
    if (device->closing.load())
        return PS_ERR_BAD_HANDLE;
    return body(*device);
}

// A command whose acknowledge carries `resultBytes` after the code. Returns the
// module's code (results filled when it is 0) or a negative library result.
int exchange(Device& d, std::uint32_t address, std::uint8_t instruction,
             std::span<const std::uint8_t> params, std::size_t resultBytes = 0,
             Packet* ackOut = nullptr, std::size_t streamBytes = 0) {
    Packet ack;
    if (const int r = d.command(address, instruction, params, ack, resultBytes, streamBytes);
        r != PS_OK)
        return r;
    const int code = ack.content[0];
    if (code == 0 && ack.content.size() < 1 + resultBytes)
        return PS_ERR_BAD_REPLY;
    if (ackOut)
        *ackOut = std::move(ack);
    return code;
}

int simple(PSHANDLE h, std::uint32_t address, std::uint8_t instruction,
           std::span<const std::uint8_t> params = {}) {
    return withDevice(h, [&](Device& d) { return exchange(d, address, instruction, params); });
}

constexpr int kBaudSettleMs = 20;

// Whether raw bytes are a command after whose acknowledge the module streams data.
bool startsStream(std::span<const std::uint8_t> raw) {
    protocol::PacketReader reader;
    reader.feed(raw);
    Packet p;
    while (reader.next(p))
        if (p.id == protocol::PacketId::Command && !p.content.empty())
            return p.content[0] == ins::UpChar || p.content[0] == ins::UpImage ||
                   p.content[0] == ins::ReadInfPage;
    return false;
}

// Lines whose last connection closed with a reply still on its way: COM number
// -> when that line is quiet for sure. The next connection to the port drains
// it first, as the closed one would have.
struct UnsettledLines {
    std::mutex mutex;
    std::map<int, std::int64_t> untilMs;
};

UnsettledLines& unsettledLines() {
    static UnsettledLines lines;
    return lines;
}

bool pageOk(int page) {
    return page >= 0 && page <= 0xFFFF;
}
bool byteOk(int v) {
    return v >= 0 && v <= 0xFF;
}

int mapOpenError(link::SerialOpenError e) {
    switch (e) {
    case link::SerialOpenError::Missing:
        return PS_ERR_PORT_MISSING;
    case link::SerialOpenError::Busy:
        return PS_ERR_PORT_BUSY;
    case link::SerialOpenError::PermissionDenied:
        return PS_ERR_PORT_DENIED;
    default:
        return PS_ERR_OPEN_FAILED;
    }
}

std::unique_ptr<link::Link> openCom(int comPort, int baud, int& result) {
    std::string path;
    LinkFactory factory;
    if (detail::comMapping(comPort, path, factory) && factory) {
        auto link = factory();
        if (!link || !link->isOpen()) {
            result = PS_ERR_PORT_MISSING;
            return nullptr;
        }
        link->setBaud(baud);
        return link;
    }
    if (path.empty()) {
        for (const auto& port : link::listSystemSerialPorts())
            if (port.comNumber == comPort)
                path = port.path;
    }
    if (path.empty()) {
        result = PS_ERR_PORT_MISSING;
        return nullptr;
    }
    link::SerialOpenError error = link::SerialOpenError::None;
    auto link = link::openSerial(path, baud, &error);
    if (!link)
        result = mapOpenError(error);
    return link;
}

bool idMatches(const char* wanted, const std::string& have) {
    if (!wanted)
        return true;
    const std::size_t n = std::strlen(wanted);
    if (n != have.size())
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(wanted[i])) !=
            std::toupper(static_cast<unsigned char>(have[i])))
            return false;
    return true;
}

int imageBytes() {
    return imageWidth() * imageHeight();
}

// Wire bytes of a few step reports, what a module may still send after an
// automatic operation was given up.
constexpr std::size_t kStepReportBytes = 4 * (protocol::kHeaderBytes + 2 + 6);

// Step reports of the automatic operations: code, step, then press (enroll) or
// page and score (identify). Steps are the status codes of PS_GetStatusEx; the
// last report of every run, failed or not, has the end step.
int runAutomatic(Device& d, std::uint32_t address, std::uint8_t instruction,
                 std::span<const std::uint8_t> params, bool identify, int* foundPage, int* score) {
    const Timeouts t = timeouts();
    d.cancelSent.store(false);
    d.cancelDeadlineMs.store(0);
    d.status.store(PS_STATUS_BUSY);
    d.statusParam.store(0);
    d.autoAddress.store(address);
    d.autoRunning.store(true);
    struct Done {
        Device& d;
        ~Done() {
            d.autoRunning.store(false);
            d.cancelDeadlineMs.store(0);
        }
    } done{d};

    // A module keeps each step for at most its own finger timeout; a far end
    // that repeats one report (or bare acknowledges) for longer has gone wrong.
    auto& clock = platform::clock();
    std::int64_t stepSince = clock.nowMs();
    std::vector<std::uint8_t> lastStep;

    Packet report;
    int r = d.command(address, instruction, params, report);
    for (;;) {
        if ((r == PS_ERR_NO_REPLY || r == PS_ERR_BAD_REPLY) && d.cancelSent.load())
            r = PS_ERR_CANCELLED; // the module never confirmed the cancel's end
        if (r != PS_OK) {
            d.status.store(PS_STATUS_END);
            return r;
        }
        if (report.id != protocol::PacketId::Ack) {
            d.unsettle(Device::largestStream());
            d.status.store(PS_STATUS_END);
            return PS_ERR_BAD_REPLY;
        }
        const auto& c = report.content;
        const int code = c[0];
        if (c.size() == 1) {
            // A bare acknowledge: the answer to our cancel, or a refusal of the command.
            if (!d.cancelSent.load() && code != 0) {
                d.status.store(PS_STATUS_END);
                return code;
            }
        } else {
            const int step = c[1];
            if (step == PS_STATUS_END) {
                if (identify && c.size() >= 6) {
                    if (foundPage)
                        *foundPage = static_cast<int>(protocol::getU16(&c[2]));
                    if (score)
                        *score = static_cast<int>(protocol::getU16(&c[4]));
                }
                d.status.store(PS_STATUS_END);
                return code;
            }
            if (!d.cancelSent.load()) {
                d.statusParam.store(identify ? 1 : (c.size() >= 3 ? c[2] : 0));
                d.status.store(step);
            }
        }
        if (c != lastStep) {
            lastStep = c;
            stepSince = clock.nowMs();
        } else if (clock.nowMs() - stepSince > t.autoStepMs) {
            d.unsettle(kStepReportBytes);
            d.status.store(PS_STATUS_END);
            return PS_ERR_BAD_REPLY;
        }
        r = d.receive(address, report, t.autoStepMs);
        if (r != PS_OK && r != PS_ERR_LINK_FAILED)
            d.unsettle(kStepReportBytes); // the module may still be reporting
    }
}

} // namespace

int imageWidth() {
    return gImageWidth.load();
}
int imageHeight() {
    return gImageHeight.load();
}
int charLength() {
    return gCharLength.load();
}
int language() {
    return gLanguage.load();
}

} // namespace dactyl::tavr

using namespace dactyl;
using namespace dactyl::tavr;

extern "C" {

int PSGetUSBDevNum(int* count) {
    if (!count)
        return PS_ERR_BAD_ARGUMENT;
    *count = attachedCount(DeviceKind::Usb);
    return PS_OK;
}

int PSGetUDiskNum(int* count) {
    if (!count)
        return PS_ERR_BAD_ARGUMENT;
    *count = attachedCount(DeviceKind::UDisk);
    return PS_OK;
}

int PSGetIS917Num(int* count, const char* vendorId, const char* productId) {
    if (!count)
        return PS_ERR_BAD_ARGUMENT;
    int n = 0;
    std::string vid, pid;
    for (int i = 0; detail::attachedIds(i, vid, pid); ++i)
        if (idMatches(vendorId, vid) && idMatches(productId, pid))
            ++n;
    *count = n;
    return PS_OK;
}

int PSOpenDeviceEx(PSHANDLE* handle, int kind, int comPort, int baudMultiple, int packetSize,
                   int deviceIndex) {
    if (!handle)
        return PS_ERR_BAD_ARGUMENT;
    *handle = nullptr;
    if (kind < PS_DEVICE_USB || kind > PS_DEVICE_IS917 || packetSize < 0 || packetSize > 3)
        return PS_ERR_BAD_ARGUMENT;
    const auto deviceKind = static_cast<DeviceKind>(kind);
    std::unique_ptr<link::Link> link;
    if (deviceKind == DeviceKind::Com) {
        if (baudMultiple < 1 || baudMultiple > 12 || comPort < 1)
            return PS_ERR_BAD_ARGUMENT;
        int result = PS_ERR_OPEN_FAILED;
        link = openCom(comPort, 9600 * baudMultiple, result);
        if (!link)
            return result;
    } else {
        const LinkFactory factory = detail::attachedFactory(deviceKind, deviceIndex);
        if (!factory)
            return PS_ERR_NO_DEVICE;
        link = factory();
        if (!link || !link->isOpen())
            return PS_ERR_NO_DEVICE;
    }
    // Every opened module is tapped, so a trace or the inspector sees its traffic.
    static const char* const kKindNames[] = {"USB", "COM", "UDisk", "IS917"};
    const int number = deviceKind == DeviceKind::Com ? comPort : deviceIndex;
    link =
        link::tapped(std::move(link), std::string(kKindNames[kind]) + " " + std::to_string(number),
                     link::Side::Host);
    auto device = std::make_shared<Device>(std::move(link), deviceKind, packetSize, comPort);
    if (deviceKind == DeviceKind::Com) {
        auto& lines = unsettledLines();
        std::lock_guard lock(lines.mutex);
        if (const auto it = lines.untilMs.find(comPort); it != lines.untilMs.end()) {
            device->inheritUnsettled(it->second);
            lines.untilMs.erase(it);
        }
    }
    *handle = addHandle(std::move(device));
    return PS_OK;
}

int PSCloseDeviceEx(PSHANDLE handle) {
    const auto device = removeHandle(handle);
    if (!device)
        return PS_ERR_BAD_HANDLE;
    // A blocked automatic operation notices this within one read slice.
    device->closing.store(true);
    std::lock_guard lock(device->callMutex);
    device->close();
    if (device->kind() == DeviceKind::Com && device->unsettledUntil() != 0) {
        auto& lines = unsettledLines();
        std::lock_guard linesLock(lines.mutex);
        std::int64_t& until = lines.untilMs[device->comPort()];
        until = std::max(until, device->unsettledUntil());
    }
    return PS_OK;
}

int PSVfyPwd(PSHANDLE handle, unsigned int address, const unsigned char* password) {
    if (!password)
        return PS_ERR_BAD_ARGUMENT;
    const std::uint32_t value = std::uint32_t(password[0]) | (std::uint32_t(password[1]) << 8) |
                                (std::uint32_t(password[2]) << 16) |
                                (std::uint32_t(password[3]) << 24);
    std::vector<std::uint8_t> params;
    protocol::putU32(params, value);
    return simple(handle, address, ins::VfyPwd, params);
}

int PSSetLanguage(int uiLanguage) {
    gLanguage.store(uiLanguage);
    return PS_OK;
}

int PSReadInfPage(PSHANDLE handle, unsigned int address, unsigned char* page512) {
    if (!page512)
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        const int code = exchange(d, address, ins::ReadInfPage, {}, 0, nullptr, 512);
        if (code != 0)
            return code;
        std::vector<std::uint8_t> data;
        if (const int r = d.receiveData(address, data, 512); r != PS_OK)
            return r;
        std::memset(page512, 0, 512);
        std::copy(data.begin(), data.end(), page512);
        return PS_OK;
    });
}

int PSReadParTable(PSHANDLE handle, unsigned int address, unsigned char* table512) {
    // The information page opens with the parameter fields (enroll count,
    // template length, capacity, …), so it serves as the table.
    return PSReadInfPage(handle, address, table512);
}

int PSReadSysPara(PSHANDLE handle, unsigned int address, unsigned char* params16) {
    if (!params16)
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        Packet ack;
        const int code = exchange(d, address, ins::ReadSysPara, {}, 16, &ack);
        if (code == 0)
            std::copy_n(ack.content.begin() + 1, 16, params16);
        return code;
    });
}

int PSWriteReg(PSHANDLE handle, unsigned int address, int reg, int value) {
    if (!byteOk(reg) || !byteOk(value))
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        const std::uint8_t params[] = {std::uint8_t(reg), std::uint8_t(value)};
        const int code = exchange(d, address, ins::WriteReg, params);
        if (code != 0)
            return code;
        // The acknowledge came at the old settings; from now on the new ones hold.
        if (reg == protocol::reg::BaudMultiple && value >= 1 && value <= 12) {
            // The module switches its UART once its acknowledge is out; give it that moment.
            platform::clock().sleepMs(kBaudSettleMs);
            d.setLineBaud(9600 * value);
        } else if (reg == protocol::reg::PacketSize && value <= 3)
            d.setPacketCode(value);
        return PS_OK;
    });
}

int PSSetCharLen(int length) {
    if (length <= 0 || length > 65536)
        return PS_ERR_BAD_ARGUMENT;
    gCharLength.store(length);
    return PS_OK;
}

int PSGetCharLen(int* length) {
    if (!length)
        return PS_ERR_BAD_ARGUMENT;
    *length = gCharLength.load();
    return PS_OK;
}

int PSSetImgSize(int width, int height, int bytes) {
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > PS_IMAGE_BUFFER_BYTES ||
        bytes != width * height)
        return PS_ERR_BAD_ARGUMENT;
    gImageWidth.store(width);
    gImageHeight.store(height);
    return PS_OK;
}

int PS_Sleep(PSHANDLE handle, unsigned int address) {
    return simple(handle, address, ins::Sleep);
}
int PSGetImage(PSHANDLE handle, unsigned int address) {
    return simple(handle, address, ins::GetImage);
}
int PSGetImage_Enroll(PSHANDLE handle, unsigned int address) {
    return simple(handle, address, ins::GetEnrollImage);
}
int PSRegModule(PSHANDLE handle, unsigned int address) {
    return simple(handle, address, ins::RegModel);
}
int PSEmpty(PSHANDLE handle, unsigned int address) {
    return simple(handle, address, ins::Empty);
}

int PSUpImage(PSHANDLE handle, unsigned int address, unsigned char* image, int* byteCount) {
    if (!image || !byteCount)
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        const std::size_t pixels = static_cast<std::size_t>(imageBytes());
        const bool packed = d.packsImages();
        const std::size_t wire = packed ? (pixels + 1) / 2 : pixels;
        const int code = exchange(d, address, ins::UpImage, {}, 0, nullptr, wire);
        if (code != 0)
            return code;
        std::vector<std::uint8_t> data;
        const int r = d.receiveData(address, data, wire, packed);
        if (packed)
            reportTransfer(wire, wire); // the stream is over, complete or not
        if (r != PS_OK)
            return r;
        if (data.size() != wire)
            return PS_ERR_DATA_SIZE;
        if (packed) {
            const auto expanded = protocol::unpackNibbles(data);
            std::copy_n(expanded.begin(), pixels, image);
        } else {
            std::copy(data.begin(), data.end(), image);
        }
        *byteCount = static_cast<int>(pixels);
        return PS_OK;
    });
}

int PSDownImage(PSHANDLE handle, unsigned int address, const unsigned char* image, int byteCount) {
    if (!image || byteCount <= 0 || byteCount > PS_IMAGE_BUFFER_BYTES)
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        const std::span<const std::uint8_t> pixels(image, static_cast<std::size_t>(byteCount));
        const std::vector<std::uint8_t> data =
            d.packsImages() ? protocol::packNibbles(pixels)
                            : std::vector<std::uint8_t>(pixels.begin(), pixels.end());
        const int code = exchange(d, address, ins::DownImage, {});
        if (code != 0)
            return code;
        const bool packed = d.packsImages();
        const int r = d.sendData(address, data, packed);
        if (packed)
            reportTransfer(data.size(), data.size()); // the stream is over, complete or not
        return r;
    });
}

int PSImgData2BMP(const unsigned char* image, const char* path) {
    if (!image || !path)
        return PS_ERR_BAD_ARGUMENT;
    const int w = imageWidth(), h = imageHeight();
    const auto file = platform::encodeFingerprintBmp(
        std::span<const std::uint8_t>(image, static_cast<std::size_t>(w) * h), w, h);
    return platform::writeFileBytes(path, file) ? PS_OK : PS_ERR_FILE_OPEN;
}

int PSGetImgDataFromBMP(PSHANDLE, const char* path, unsigned char* image, int* byteCount) {
    if (!path || !image || !byteCount)
        return PS_ERR_BAD_ARGUMENT;
    std::vector<std::uint8_t> file;
    // The largest acceptable file: 32-bit pixels of a full buffer plus headers.
    constexpr std::size_t kMaxFile = 4 * PS_IMAGE_BUFFER_BYTES + 4096 + 64 * 1024;
    if (!platform::readFileBytes(path, file, kMaxFile))
        return PS_ERR_FILE_OPEN;
    platform::GreyImage img;
    switch (platform::decodeGreyBmp(file, img, PS_IMAGE_BUFFER_BYTES)) {
    case platform::BmpStatus::Ok:
        break;
    case platform::BmpStatus::NotBmp:
        return PS_ERR_NOT_BMP;
    case platform::BmpStatus::Truncated:
        return PS_ERR_BMP_TRUNCATED;
    case platform::BmpStatus::UnsupportedFormat:
        return PS_ERR_BMP_FORMAT;
    case platform::BmpStatus::TooLarge:
        return PS_ERR_BMP_TOO_LARGE;
    }
    if (img.width != imageWidth() || img.height != imageHeight())
        return PS_ERR_BMP_SIZE;
    std::copy(img.pixels.begin(), img.pixels.end(), image);
    *byteCount = static_cast<int>(img.pixels.size());
    return PS_OK;
}

int PSGenBinImage(PSHANDLE handle, unsigned int address, int kind) {
    if (kind < 0 || kind > 2)
        return PS_ERR_BAD_ARGUMENT;
    const std::uint8_t params[] = {std::uint8_t(kind)};
    return simple(handle, address, ins::GenBinImage, params);
}

int PSGenChar(PSHANDLE handle, unsigned int address, int bufferId) {
    if (!byteOk(bufferId))
        return PS_ERR_BAD_ARGUMENT;
    const std::uint8_t params[] = {std::uint8_t(bufferId)};
    return simple(handle, address, ins::GenChar, params);
}

static int bufferAndPage(PSHANDLE handle, unsigned int address, std::uint8_t instruction,
                         int bufferId, int page) {
    if (!byteOk(bufferId) || !pageOk(page))
        return PS_ERR_BAD_ARGUMENT;
    const std::uint8_t params[] = {std::uint8_t(bufferId), std::uint8_t(page >> 8),
                                   std::uint8_t(page)};
    return simple(handle, address, instruction, params);
}

int PSStoreChar(PSHANDLE handle, unsigned int address, int bufferId, int page) {
    return bufferAndPage(handle, address, ins::StoreChar, bufferId, page);
}

int PSLoadChar(PSHANDLE handle, unsigned int address, int bufferId, int page) {
    return bufferAndPage(handle, address, ins::LoadChar, bufferId, page);
}

int PSUpChar(PSHANDLE handle, unsigned int address, int bufferId, unsigned char* data,
             int* length) {
    if (!data || !length || !byteOk(bufferId))
        return PS_ERR_BAD_ARGUMENT;
    const std::size_t room = static_cast<std::size_t>(*length > 0 ? *length : charLength());
    return withDevice(handle, [&](Device& d) {
        const std::uint8_t params[] = {std::uint8_t(bufferId)};
        const int code = exchange(d, address, ins::UpChar, params, 0, nullptr, room);
        if (code != 0)
            return code;
        std::vector<std::uint8_t> bytes;
        const int r = d.receiveData(address, bytes, room);
        if (r == PS_ERR_DATA_SIZE)
            return PS_ERR_BUFFER_TOO_SMALL;
        if (r != PS_OK)
            return r;
        std::copy(bytes.begin(), bytes.end(), data);
        *length = static_cast<int>(bytes.size());
        return PS_OK;
    });
}

int PSDownChar(PSHANDLE handle, unsigned int address, int bufferId, const unsigned char* data,
               int length) {
    if (!data || length <= 0 || length > (1 << 20) || !byteOk(bufferId))
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        const std::uint8_t params[] = {std::uint8_t(bufferId)};
        const int code = exchange(d, address, ins::DownChar, params);
        if (code != 0)
            return code;
        return d.sendData(address,
                          std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)));
    });
}

int PSMatch(PSHANDLE handle, unsigned int address, int* score) {
    if (!score)
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        Packet ack;
        const int code = exchange(d, address, ins::Match, {}, 2, &ack);
        if (code >= 0 && ack.content.size() >= 3)
            *score = static_cast<int>(protocol::getU16(&ack.content[1]));
        return code;
    });
}

int PSSearch(PSHANDLE handle, unsigned int address, int bufferId, int startPage, int pageCount,
             int* page, int* score) {
    if (!page || !score || !byteOk(bufferId) || !pageOk(startPage) || !pageOk(pageCount))
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        std::vector<std::uint8_t> params{std::uint8_t(bufferId)};
        protocol::putU16(params, unsigned(startPage));
        protocol::putU16(params, unsigned(pageCount));
        Packet ack;
        const int code = exchange(d, address, ins::Search, params, 4, &ack);
        if (code >= 0 && ack.content.size() >= 5) {
            *page = static_cast<int>(protocol::getU16(&ack.content[1]));
            *score = static_cast<int>(protocol::getU16(&ack.content[3]));
        }
        return code;
    });
}

int PSDelChar(PSHANDLE handle, unsigned int address, int firstPage, int count) {
    if (!pageOk(firstPage) || !pageOk(count))
        return PS_ERR_BAD_ARGUMENT;
    std::vector<std::uint8_t> params;
    protocol::putU16(params, unsigned(firstPage));
    protocol::putU16(params, unsigned(count));
    return simple(handle, address, ins::DeleteChar, params);
}

int PSTemplateNum(PSHANDLE handle, unsigned int address, int* count) {
    if (!count)
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        Packet ack;
        const int code = exchange(d, address, ins::TemplateNum, {}, 2, &ack);
        if (code == 0)
            *count = static_cast<int>(protocol::getU16(&ack.content[1]));
        return code;
    });
}

// Commands answering a fixed block of bytes after the code.
static int readBlock(PSHANDLE handle, unsigned int address, std::uint8_t instruction,
                     std::span<const std::uint8_t> params, unsigned char* out, std::size_t n) {
    if (!out)
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        Packet ack;
        const int code = exchange(d, address, instruction, params, n, &ack);
        if (code == 0)
            std::copy_n(ack.content.begin() + 1, n, out);
        return code;
    });
}

int PSReadIndexTable(PSHANDLE handle, unsigned int address, int table, unsigned char* bits32) {
    if (!byteOk(table))
        return PS_ERR_BAD_ARGUMENT;
    const std::uint8_t params[] = {std::uint8_t(table)};
    return readBlock(handle, address, ins::ReadIndexTable, params, bits32, 32);
}

int PSReadInfo(PSHANDLE handle, unsigned int address, int page, unsigned char* data32) {
    if (!byteOk(page))
        return PS_ERR_BAD_ARGUMENT;
    const std::uint8_t params[] = {std::uint8_t(page)};
    return readBlock(handle, address, ins::ReadNotepad, params, data32, 32);
}

int PSWriteInfo(PSHANDLE handle, unsigned int address, int page, const unsigned char* data32) {
    if (!byteOk(page) || !data32)
        return PS_ERR_BAD_ARGUMENT;
    std::vector<std::uint8_t> params{std::uint8_t(page)};
    params.insert(params.end(), data32, data32 + 32);
    return simple(handle, address, ins::WriteNotepad, params);
}

int PSGetRandomData(PSHANDLE handle, unsigned int address, unsigned char* random4) {
    return readBlock(handle, address, ins::GetRandom, {}, random4, 4);
}

int PS_ControlBLN(PSHANDLE handle, unsigned int address, int function, int cycles,
                  const unsigned char* colours, int time) {
    if (!colours || function < 1 || function > 7 || !byteOk(cycles))
        return PS_ERR_BAD_ARGUMENT;
    std::vector<std::uint8_t> params{std::uint8_t(function)};
    if (function == 7) {
        if (!byteOk(time))
            return PS_ERR_BAD_ARGUMENT;
        params.push_back(std::uint8_t(time));
        params.insert(params.end(), colours, colours + 5);
    } else {
        params.insert(params.end(), colours, colours + 2);
    }
    params.push_back(std::uint8_t(cycles));
    return simple(handle, address, ins::ControlLed, params);
}

int PS_SB(PSHANDLE handle, unsigned int, const unsigned char* packet, int packetLength,
          unsigned char* reply, int* replyLength, int waitReply) {
    if (!packet || packetLength <= 0 || packetLength > 65536)
        return PS_ERR_BAD_ARGUMENT;
    if (waitReply && (!reply || !replyLength))
        return PS_ERR_BAD_ARGUMENT;
    return withDevice(handle, [&](Device& d) {
        const std::span<const std::uint8_t> bytes(packet, static_cast<std::size_t>(packetLength));
        if (const int r = d.sendRaw(bytes); r != PS_OK)
            return r;
        // A reply this call does not read, or a stream after the reply, must
        // not become the answer to the next call: that one lets the line fall
        // quiet first.
        if (!waitReply) {
            d.unsettle(Device::largestStream());
            return PS_OK;
        }
        const std::size_t room = *replyLength > 0 ? static_cast<std::size_t>(*replyLength) : 0;
        *replyLength = 0;
        Packet p;
        if (const int r = d.receiveAny(p, d.timeoutFor(bytes.size() + 300)); r != PS_OK) {
            if (r != PS_ERR_LINK_FAILED)
                d.unsettle(Device::largestStream());
            return r;
        }
        if (startsStream(bytes) || p.id != protocol::PacketId::Ack)
            d.unsettle(Device::largestStream());
        const auto raw = protocol::encode(p);
        const std::size_t n = std::min(room, raw.size());
        std::copy_n(raw.begin(), n, reply);
        *replyLength = static_cast<int>(n);
        return n < raw.size() ? PS_ERR_BUFFER_TOO_SMALL : PS_OK;
    });
}

int PS_AutoEnrollEx(PSHANDLE handle, unsigned int address, int page, int presses, int flags) {
    if (!pageOk(page) || !byteOk(presses) || !pageOk(flags))
        return PS_ERR_BAD_ARGUMENT;
    std::vector<std::uint8_t> params;
    protocol::putU16(params, unsigned(page));
    params.push_back(std::uint8_t(presses));
    protocol::putU16(params, unsigned(flags));
    return withDevice(handle, [&](Device& d) {
        return runAutomatic(d, address, ins::AutoEnroll, params, false, nullptr, nullptr);
    });
}

int PS_AutoIdentifyEx(PSHANDLE handle, unsigned int address, int level, int page, int flags,
                      int* foundPage, int* score) {
    if (!byteOk(level) || page < -1 || page > 0xFFFF || !pageOk(flags))
        return PS_ERR_BAD_ARGUMENT;
    std::vector<std::uint8_t> params{std::uint8_t(level)};
    protocol::putU16(params, page < 0 ? 0xFFFFu : unsigned(page));
    protocol::putU16(params, unsigned(flags));
    return withDevice(handle, [&](Device& d) {
        return runAutomatic(d, address, ins::AutoIdentify, params, true, foundPage, score);
    });
}

int PS_GetStatusEx(PSHANDLE handle, int* param) {
    const auto device = lookup(handle);
    if (!device)
        return PS_ERR_BAD_HANDLE;
    const int status = device->status.load();
    if (param && (status == PS_STATUS_PLACE_FINGER || status == PS_STATUS_LIFT_FINGER))
        *param = device->statusParam.load();
    return status;
}

int PS_Cancel(PSHANDLE handle, unsigned int address) {
    const auto device = lookup(handle);
    if (!device)
        return PS_ERR_BAD_HANDLE;
    std::unique_lock lock(device->callMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (device->autoRunning.load()) {
            // The blocked call reads the answer; only the command goes out here.
            device->cancelDeadlineMs.store(platform::clock().nowMs() + timeouts().cancelGraceMs);
            device->cancelSent.store(true);
            device->status.store(PS_STATUS_CANCELLING);
            // Callers cancel at the default address whatever the module's is; a
            // module ignores packets for another address, so aim at the running one.
            return device->send(protocol::command(device->autoAddress.load(), ins::Cancel));
        }
        lock.lock();
    }
    if (device->closing.load())
        return PS_ERR_BAD_HANDLE;
    return exchange(*device, address, ins::Cancel, {});
}

} // extern "C"
