#pragma once
// The virtual module's firmware state and the helpers its instruction
// handlers share. Internal to module/: the firmware thread owns everything
// here and holds `mutex` while it works, releasing it only around link I/O.
#include "module/module.h"

#include "module/state_file.h"
#include "platform/clock.h"
#include "platform/owner_lock.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dactyl::module {

namespace cc = protocol::cc;
namespace ins = protocol::ins;
using protocol::Packet;
using protocol::PacketId;
using SteadyClock = std::chrono::steady_clock;

inline constexpr int kReadSliceMs = 10; // link reads stay short so stop() is quick
inline constexpr std::uint8_t kAccumulatorBuffer = 255;

inline bool validBuffer(std::uint8_t id) {
    return (id >= 1 && id <= 6) || id == kAccumulatorBuffer;
}
inline int bufferSlot(std::uint8_t id) {
    return id == kAccumulatorBuffer ? 0 : id;
}

struct Module::Firmware {
    const ModuleConfig& config;
    std::unique_ptr<link::Link> link;
    std::shared_ptr<Engine> engine;
    const bool lineLink; // a UART-like link: baud applies, images travel 4 bits a pixel

    // Everything below `mutex` is shared with the API threads.
    mutable std::mutex mutex;
    FlashState flash;
    std::string stateMessage;
    bool persistent = false;
    // Held while this module owns its state file; stateInUse when another
    // owner had it at start (the module then runs without the file).
    std::unique_ptr<platform::OwnerLock> stateLock;
    bool stateInUse = false;
    bool verified = false;
    bool asleep = false;
    LedState led;

    // Sensor.
    std::shared_ptr<FingerSource> source;
    bool fingerPresent = false;
    bool autoPress = false;
    bool noFingerReported = false;
    // Auto press at a person's pace: the finger comes back only after the
    // module has asked for it this long (0: at the next request).
    int autoPressPauseMs = 0;
    std::int64_t askingSinceMs = 0;     // when the module began asking (again)
    std::int64_t lastAskMs = 0;         // the last request that found no finger
    fingerprint::Image lastSensorImage; // the last image taken
    std::uint64_t sensorImages = 0;
    std::uint64_t fingerRequests = 0; // captures that found no finger
    bool movedPressWanted = false;    // a module-driven enrollment asks for a moved press

    std::vector<Fault> faults;

    // Firmware-thread only.
    std::atomic<bool> stopping{false};
    std::unique_lock<std::mutex> lock{mutex, std::defer_lock};
    Bytes buffers[7];             // slot 0 = buffer 255
    std::uint64_t stamps[7] = {}; // when each buffer was last filled
    bool fromHost[7] = {};        // filled by a host's download, not by the engine
    bool refused[7] = {};         // filled by a download that was no readable template
    std::uint64_t fillCounter = 0;
    bool accumulating = false; // enrollment merging into buffer 255
    int lastFilled = 1;
    fingerprint::Image image;
    bool imageValid = false;
    std::mt19937 random;
    protocol::PacketReader reader;
    std::deque<Packet> pending;
    SteadyClock::time_point lineFreeAt{};
    SteadyClock::time_point lastByteAt{};

    Firmware(const ModuleConfig& cfg, std::unique_ptr<link::Link> l)
        : config(cfg), link(std::move(l)),
          engine(cfg.engine ? cfg.engine : std::make_shared<LibraryEngine>()),
          lineLink(link && link->baud() != 0) {
        if (cfg.pace && lineLink)
            link = link::pacedInput(std::move(link));
        random.seed(cfg.randomSeed ? cfg.randomSeed : std::random_device{}());
        image.width = cfg.imageWidth;
        image.height = cfg.imageHeight;
        image.pixels.assign(std::size_t(cfg.imageWidth) * cfg.imageHeight, 255);
        flash.parameters = cfg.parameters;
        flash.library.assign(std::size_t(std::max(cfg.capacity, 0)), {});
        loadState();
        applyBaud();
    }

    void loadState() {
        if (config.stateFile.empty())
            return;
        const std::string name = config.stateFile.string();
        // Two owners of one file would each save their own library over the
        // other's, and stores both had acknowledged would be lost.
        std::string holder;
        switch (platform::OwnerLock::take(name, stateLock, holder)) {
        case platform::OwnerLock::Outcome::Taken:
            break;
        case platform::OwnerLock::Outcome::Held:
            stateInUse = true;
            stateMessage = "state file " + name + " is in use by " + holder;
            return;
        case platform::OwnerLock::Outcome::Failed:
            noteState("cannot lock state file " + name + " against a second owner (" + holder +
                      ")");
            break;
        }
        persistent = true;
        noteUnwritableFolder();
        std::string message;
        const LoadOutcome outcome =
            loadFlash(config.stateFile, config.capacity, config.templateBytes, flash, message);
        if (outcome != LoadOutcome::Refused)
            return;
        // Keep the refused file for its owner; this module starts fresh.
        // An earlier refused file is not replaced.
        std::filesystem::path aside = config.stateFile;
        aside += ".refused";
        std::error_code ec;
        for (int n = 1; std::filesystem::exists(aside, ec) && n < 1000; ++n) {
            aside = config.stateFile;
            aside += ".refused." + std::to_string(n);
        }
        std::filesystem::rename(config.stateFile, aside, ec);
        if (ec) {
            persistent = false;
            noteState(message + "; it could not be moved aside (" + ec.message() +
                      "), so nothing will be saved");
        } else {
            noteState(message + "; kept as " + aside.string() + ", starting a fresh module");
        }
    }

    void noteState(const std::string& text) {
        stateMessage += (stateMessage.empty() ? "" : "; ") + text;
    }

    // A folder we cannot write to makes every change fail (flash error): say
    // so at start rather than at the first store.
    void noteUnwritableFolder() {
        std::filesystem::path folder = config.stateFile.parent_path();
        if (folder.empty())
            folder = ".";
        if (::access(folder.c_str(), W_OK) == 0)
            return;
        noteState("state folder " + folder.string() + " is not writable (" + std::strerror(errno) +
                  "): every change to the library, notepad or settings will fail with a "
                  "flash error");
    }

    bool persist() {
        if (!persistent)
            return true;
        std::string message;
        if (saveFlash(config.stateFile, config.capacity, config.templateBytes, flash, message))
            return true;
        stateMessage = message;
        return false;
    }

    void applyBaud() {
        if (lineLink)
            link->setBaud(9600 * flash.parameters.baudMultiple);
    }

    bool passwordRequired() const { return flash.parameters.password != 0 && !verified; }

    // ---- sensor ----

    // An image from the sensor, or the confirmation code why not. `polling`:
    // a host's capture command (an auto press first reports the lift once).
    std::uint8_t captureImage(bool polling) {
        if (!fingerPresent && autoPress && source) {
            if (polling && !noFingerReported) {
                noFingerReported = true;
                ++fingerRequests;
                askingSince(platform::clock().nowMs());
                return cc::NoFinger;
            }
            if (autoPressPauseMs > 0) {
                const std::int64_t now = platform::clock().nowMs();
                askingSince(now);
                if (now - askingSinceMs < autoPressPauseMs) {
                    noFingerReported = true;
                    ++fingerRequests;
                    return cc::NoFinger;
                }
            }
            fingerPresent = true;
        }
        if (!fingerPresent || !source) {
            noFingerReported = true;
            ++fingerRequests;
            return cc::NoFinger;
        }
        auto taken = source->capture(image.width, image.height);
        if (autoPress) {
            fingerPresent = false;
            noFingerReported = false;
            // The pause before the next press runs from this lift.
            askingSinceMs = lastAskMs = platform::clock().nowMs();
        }
        if (!taken || taken->width != image.width || taken->height != image.height ||
            taken->pixels.size() != image.pixels.size())
            return cc::CaptureFailed;
        image = std::move(*taken);
        imageValid = true;
        movedPressWanted = false;
        lastSensorImage = image;
        ++sensorImages;
        return cc::Ok;
    }

    // Requests closer together than this are one wait for a finger; after a
    // longer silence (the host showed a box, say) the person starts anew.
    static constexpr std::int64_t kAskingGapMs = 500;
    void askingSince(std::int64_t now) {
        if (now - lastAskMs > kAskingGapMs)
            askingSinceMs = now;
        lastAskMs = now;
    }

    // ---- link ----

    struct Unlocked {
        std::unique_lock<std::mutex>& lock;
        explicit Unlocked(std::unique_lock<std::mutex>& l) : lock(l) { lock.unlock(); }
        ~Unlocked() { lock.lock(); }
    };

    bool writeBytes(std::span<const std::uint8_t> bytes) {
        const int baud = lineLink ? 9600 * flash.parameters.baudMultiple : 0;
        Unlocked unlocked(lock);
        if (!config.pace || baud <= 0)
            return link->write(bytes);
        // About a millisecond of line time per write: the host sees a steady
        // stream, and a stop is noticed between writes.
        const std::size_t chunk = std::max<std::size_t>(1, std::size_t(baud) / 10000);
        lineFreeAt = std::max(lineFreeAt, SteadyClock::now());
        for (std::size_t done = 0; done < bytes.size();) {
            if (stopping)
                return false;
            const std::size_t n = std::min(chunk, bytes.size() - done);
            if (!link->write(bytes.subspan(done, n)))
                return false;
            done += n;
            lineFreeAt += std::chrono::nanoseconds(std::int64_t(n) * 10'000'000'000LL / baud);
            std::this_thread::sleep_until(lineFreeAt);
        }
        return true;
    }

    bool send(std::uint8_t code, std::span<const std::uint8_t> results = {}) {
        return writeBytes(protocol::encode(protocol::ack(flash.parameters.address, code, results)));
    }

    bool sendData(std::span<const std::uint8_t> data) {
        Bytes wire;
        for (const Packet& p :
             protocol::splitData(flash.parameters.address, data,
                                 protocol::packetBytesForCode(flash.parameters.packetSizeCode))) {
            const Bytes one = protocol::encode(p);
            wire.insert(wire.end(), one.begin(), one.end());
        }
        return writeBytes(wire);
    }

    // The next packet from the host, waiting at most timeoutMs (lock released meanwhile).
    bool nextPacket(Packet& out, int timeoutMs) {
        if (!pending.empty()) {
            out = std::move(pending.front());
            pending.pop_front();
            return true;
        }
        if (reader.next(out))
            return true;
        std::uint8_t chunk[1024];
        std::ptrdiff_t n;
        {
            Unlocked unlocked(lock);
            n = link->read(chunk, timeoutMs);
            if (n < 0) // closed or dropped: nothing will come; don't spin
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        }
        const auto now = SteadyClock::now();
        if (n <= 0) {
            // A module drops a packet whose bytes stopped coming, or its
            // announced length would swallow the next commands.
            if (reader.pending() > 0 &&
                now - lastByteAt >= std::chrono::milliseconds(config.packetGapMs))
                reader.clear();
            return false;
        }
        lastByteAt = now;
        reader.feed(std::span<const std::uint8_t>(chunk, std::size_t(n)));
        return reader.next(out);
    }

    bool forUs(const Packet& p) const { return p.address == flash.parameters.address; }

    // A data stream from the host after our acknowledge; nullopt when it broke
    // off (a pause, a new command, a stop). Bytes past maxBytes are dropped.
    std::optional<Bytes> receiveData(std::size_t maxBytes) {
        Bytes data;
        auto lastSeen = SteadyClock::now();
        while (!stopping) {
            Packet p;
            if (!nextPacket(p, kReadSliceMs)) {
                if (SteadyClock::now() - lastSeen > std::chrono::milliseconds(config.dataWaitMs))
                    return std::nullopt;
                continue;
            }
            if (!forUs(p))
                continue;
            if (p.id == PacketId::Command) {
                pending.push_back(std::move(p));
                return std::nullopt;
            }
            if (p.id != PacketId::Data && p.id != PacketId::EndData)
                continue;
            lastSeen = SteadyClock::now();
            const std::size_t room = maxBytes - std::min(maxBytes, data.size());
            data.insert(data.end(), p.content.begin(),
                        p.content.begin() + std::ptrdiff_t(std::min(room, p.content.size())));
            if (p.id == PacketId::EndData)
                return data;
        }
        return std::nullopt;
    }

    // ---- buffers ----

    // `refusedDownload`: the host's bytes were no readable template; the
    // buffer stays empty and every use of it answers bad template.
    void fillBuffer(std::uint8_t id, Bytes bytes, bool refusedDownload = false) {
        const int slot = bufferSlot(id);
        buffers[slot] = refusedDownload ? Bytes{} : std::move(bytes);
        refused[slot] = refusedDownload;
        stamps[slot] = ++fillCounter;
        fromHost[slot] = false;
        lastFilled = id;
        if (id == kAccumulatorBuffer)
            accumulating = true;
        else if (id == 1)
            accumulating = false;
    }

    // The best-scoring used page in [first, end), or nullopt when none is used.
    struct Candidate {
        std::size_t page = 0;
        int score = -1;
    };
    std::optional<Candidate> bestMatch(const Bytes& probe, std::size_t first,
                                       std::size_t end) const {
        const auto found = engine->bestMatch(probe, flash.library, first, end);
        if (!found)
            return std::nullopt;
        return Candidate{found->page, found->score};
    }

    int templateCount() const {
        return int(std::count_if(flash.library.begin(), flash.library.end(),
                                 [](const Bytes& t) { return !t.empty(); }));
    }

    // ---- faults ----

    std::optional<Fault> takeFault(std::uint8_t instruction) {
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (it->instruction && *it->instruction != instruction)
                continue;
            Fault f = *it;
            if (--it->count <= 0)
                faults.erase(it);
            return f;
        }
        return std::nullopt;
    }

    void applyFault(const Fault& f, std::uint8_t instruction) {
        const bool multiReport = instruction == ins::AutoEnroll || instruction == ins::AutoIdentify;
        switch (f.kind) {
        case FaultKind::Code:
            if (multiReport)
                finalReport(instruction, f.code, 0, 0);
            else
                send(f.code);
            break;
        case FaultKind::Silence:
            break;
        case FaultKind::Corrupt: {
            Bytes wire = protocol::encode(protocol::ack(flash.parameters.address, cc::Ok));
            wire.back() ^= 0x5A;
            writeBytes(wire);
            break;
        }
        case FaultKind::Drop: {
            Unlocked unlocked(lock);
            link->close();
            break;
        }
        }
    }

    // ---- commands ----

    void handle(const Packet& p);
    void autoEnroll(std::span<const std::uint8_t> params);
    void autoIdentify(std::span<const std::uint8_t> params);
    void finalReport(std::uint8_t instruction, std::uint8_t code, unsigned a, unsigned b);
    void report(std::uint8_t instruction, std::uint8_t code, std::uint8_t stepCode, unsigned a,
                unsigned b = 0);
    enum class Wait { Done, Cancelled, TimedOut, Stopped, Failed };
    Wait waitForImage(std::uint8_t instruction, unsigned press);
    Wait waitForLift(std::uint8_t instruction, unsigned press);
    Wait pollCancel(std::uint8_t instruction, unsigned press);
    Bytes infoPage() const;
};

} // namespace dactyl::module
