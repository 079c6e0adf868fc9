// The virtual module's firmware: one thread, one command at a time, as on a
// half-duplex UART.
#include "module/module.h"

#include "module/state_file.h"
#include "protocol/protocol.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <random>

namespace dactyl::module {

namespace cc = protocol::cc;
namespace ins = protocol::ins;
using protocol::Packet;
using protocol::PacketId;
using SteadyClock = std::chrono::steady_clock;

// ---- default engine --------------------------------------------------------

fingerprint::Extraction Engine::extract(const fingerprint::Image& image, std::size_t bytes) {
    return fingerprint::extract(image, bytes);
}
fingerprint::Merge Engine::merge(std::span<const Bytes> characters, std::size_t templateBytes,
                                 bool accumulating) {
    return fingerprint::merge(characters, templateBytes, accumulating);
}
int Engine::score(const Bytes& a, const Bytes& b) {
    return fingerprint::score(a, b);
}
int Engine::threshold(int level, bool oneToMany) {
    return fingerprint::threshold(level, oneToMany);
}
fingerprint::Image Engine::processed(const fingerprint::Image& image,
                                     fingerprint::ProcessedKind kind) {
    return fingerprint::processed(image, kind);
}

// ---- firmware state ----------------------------------------------------------

namespace {
constexpr std::size_t kMaxCharacterBytes = 8192; // largest character a host may download
constexpr int kReadSliceMs = 10;                 // link reads stay short so stop() is quick
constexpr std::uint8_t kAccumulatorBuffer = 255;

bool validBuffer(std::uint8_t id) {
    return (id >= 1 && id <= 6) || id == kAccumulatorBuffer;
}
int bufferSlot(std::uint8_t id) {
    return id == kAccumulatorBuffer ? 0 : id;
}
} // namespace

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
    bool verified = false;
    bool asleep = false;
    LedState led;

    // Sensor.
    std::shared_ptr<FingerSource> source;
    bool fingerPresent = false;
    bool autoPress = false;
    bool noFingerReported = false;
    fingerprint::Image lastSensorImage; // the last image taken
    std::uint64_t sensorImages = 0;

    std::vector<Fault> faults;

    // Firmware-thread only.
    std::atomic<bool> stopping{false};
    std::unique_lock<std::mutex> lock{mutex, std::defer_lock};
    Bytes buffers[7];             // slot 0 = buffer 255
    std::uint64_t stamps[7] = {}; // when each buffer was last filled
    std::uint64_t fillCounter = 0;
    bool accumulating = false; // enrollment merging into buffer 255
    int lastFilled = 1;
    fingerprint::Image image;
    bool imageValid = false;
    std::mt19937 random;
    protocol::PacketReader reader;
    std::deque<Packet> pending;
    SteadyClock::time_point lineFreeAt{};

    Firmware(const ModuleConfig& cfg, std::unique_ptr<link::Link> l)
        : config(cfg), link(std::move(l)),
          engine(cfg.engine ? cfg.engine : std::make_shared<Engine>()),
          lineLink(link && link->baud() != 0) {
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
        persistent = true;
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
            stateMessage = message + "; it could not be moved aside (" + ec.message() +
                           "), so nothing will be saved";
        } else {
            stateMessage = message + "; kept as " + aside.string() + ", starting a fresh module";
        }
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
                return cc::NoFinger;
            }
            fingerPresent = true;
        }
        if (!fingerPresent || !source) {
            noFingerReported = true;
            return cc::NoFinger;
        }
        auto taken = source->capture(config.imageWidth, config.imageHeight);
        if (autoPress) {
            fingerPresent = false;
            noFingerReported = false;
        }
        if (!taken || taken->width != config.imageWidth || taken->height != config.imageHeight ||
            taken->pixels.size() != image.pixels.size())
            return cc::CaptureFailed;
        image = std::move(*taken);
        imageValid = true;
        lastSensorImage = image;
        ++sensorImages;
        return cc::Ok;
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
        if (n <= 0)
            return false;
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

    void fillBuffer(std::uint8_t id, Bytes bytes) {
        const int slot = bufferSlot(id);
        buffers[slot] = std::move(bytes);
        stamps[slot] = ++fillCounter;
        lastFilled = id;
        if (id == kAccumulatorBuffer)
            accumulating = true;
        else if (id == 1)
            accumulating = false;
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

void Module::Firmware::report(std::uint8_t instruction, std::uint8_t code, std::uint8_t stepCode,
                              unsigned a, unsigned b) {
    Bytes results{stepCode};
    if (instruction == ins::AutoEnroll) {
        results.push_back(static_cast<std::uint8_t>(a));
    } else {
        protocol::putU16(results, a);
        protocol::putU16(results, b);
    }
    send(code, results);
}

void Module::Firmware::finalReport(std::uint8_t instruction, std::uint8_t code, unsigned a,
                                   unsigned b) {
    report(instruction, code, step::Final, a, b);
}

// Reads what the host sent meanwhile: a cancel ends the operation.
Module::Firmware::Wait Module::Firmware::pollCancel(std::uint8_t instruction, unsigned press) {
    Packet p;
    while (nextPacket(p, kReadSliceMs)) {
        if (p.id != PacketId::Command || !forUs(p))
            continue;
        if (p.content[0] == ins::Cancel) {
            send(cc::Ok);
            report(instruction, cc::Ok, step::Cancelling, press);
            return Wait::Cancelled;
        }
        // Other commands are not served while the module runs its own sequence.
    }
    return stopping ? Wait::Stopped : Wait::Done;
}

Module::Firmware::Wait Module::Firmware::waitForImage(std::uint8_t instruction, unsigned press) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(config.fingerWaitMs);
    for (;;) {
        const std::uint8_t code = captureImage(false);
        if (code == cc::Ok)
            return Wait::Done;
        if (code != cc::NoFinger)
            return Wait::Failed;
        if (const Wait w = pollCancel(instruction, press); w != Wait::Done)
            return w;
        if (SteadyClock::now() >= deadline)
            return Wait::TimedOut;
    }
}

Module::Firmware::Wait Module::Firmware::waitForLift(std::uint8_t instruction, unsigned press) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(config.fingerWaitMs);
    while (fingerPresent) {
        if (const Wait w = pollCancel(instruction, press); w != Wait::Done)
            return w;
        if (SteadyClock::now() >= deadline)
            return Wait::TimedOut;
    }
    return Wait::Done;
}

void Module::Firmware::autoEnroll(std::span<const std::uint8_t> params) {
    const std::uint8_t me = ins::AutoEnroll;
    if (params.size() < 5)
        return finalReport(me, cc::ReceiveError, 0, 0);
    const unsigned page = protocol::getU16(params.data());
    unsigned presses = params[2] ? params[2] : unsigned(std::max(config.enrollCount, 1));
    const bool overwrite = protocol::getU16(params.data() + 3) & 0x08;
    report(me, cc::Ok, step::Accepted, 0);
    if (page >= flash.library.size())
        return finalReport(me, cc::PageOutOfRange, 0, 0);
    if (!flash.library[page].empty() && !overwrite)
        return finalReport(me, cc::AlreadyEnrolled, 0, 0);

    Bytes merged;
    unsigned failures = 0; // failed presses allowed: as many as presses asked for
    std::uint8_t lastError = cc::Ok;
    for (unsigned press = 1; press <= presses;) {
        report(me, cc::Ok, step::PlaceFinger, press);
        Wait w = waitForImage(me, press);
        if (w == Wait::Done) {
            report(me, cc::Ok, step::ImageTaken, press);
            const fingerprint::Extraction e = engine->extract(image, config.templateBytes);
            report(me, cc::Ok, step::LiftFinger, press);
            w = waitForLift(me, press);
            if (w == Wait::Done) {
                std::uint8_t code = e.code;
                if (code == cc::Ok) {
                    report(me, cc::Ok, step::Merging, press);
                    std::vector<Bytes> parts;
                    if (!merged.empty())
                        parts.push_back(merged);
                    parts.push_back(e.character);
                    fingerprint::Merge m = engine->merge(parts, config.templateBytes, true);
                    code = m.code;
                    if (code == cc::Ok) {
                        merged = std::move(m.templ);
                        ++press;
                        continue;
                    }
                }
                lastError = code;
                if (++failures > presses)
                    return finalReport(me, lastError, press, 0);
                continue;
            }
        }
        switch (w) {
        case Wait::Cancelled:
            return finalReport(me, kCodeCancelled, press, 0);
        case Wait::TimedOut:
            return finalReport(me, cc::Timeout, press, 0);
        case Wait::Failed:
            if (++failures > presses)
                return finalReport(me, cc::CaptureFailed, press, 0);
            continue;
        default:
            return; // stopping
        }
    }
    report(me, cc::Ok, step::Checking, presses);
    report(me, cc::Ok, step::Storing, presses);
    Bytes previous = flash.library[page];
    flash.library[page] = merged;
    if (!persist()) {
        flash.library[page] = std::move(previous);
        return finalReport(me, cc::FlashError, presses, 0);
    }
    fillBuffer(1, merged);
    finalReport(me, cc::Ok, presses, 0);
}

void Module::Firmware::autoIdentify(std::span<const std::uint8_t> params) {
    const std::uint8_t me = ins::AutoIdentify;
    if (params.size() < 5)
        return finalReport(me, cc::ReceiveError, 0, 0);
    const int level = params[0] >= 1 && params[0] <= 5 ? params[0] : flash.parameters.securityLevel;
    const unsigned page = protocol::getU16(params.data() + 1);
    const bool oneToOne = page != 0xFFFF;
    report(me, cc::Ok, step::Accepted, 0);
    if (oneToOne && page >= flash.library.size())
        return finalReport(me, cc::PageOutOfRange, page, 0);
    if (oneToOne && flash.library[page].empty())
        return finalReport(me, cc::BadTemplate, page, 0);

    constexpr unsigned kTries = 3;
    for (unsigned attempt = 1;; ++attempt) {
        report(me, cc::Ok, step::PlaceFinger, 1);
        const Wait w = waitForImage(me, 1);
        if (w == Wait::Cancelled)
            return finalReport(me, kCodeCancelled, 0, 0);
        if (w == Wait::TimedOut)
            return finalReport(me, cc::Timeout, 0, 0);
        if (w == Wait::Stopped)
            return;
        if (w == Wait::Failed) {
            if (attempt >= kTries)
                return finalReport(me, cc::CaptureFailed, 0, 0);
            continue;
        }
        report(me, cc::Ok, step::ImageTaken, 1);
        const fingerprint::Extraction e = engine->extract(image, config.templateBytes);
        if (e.code != cc::Ok) {
            if (attempt >= kTries)
                return finalReport(me, e.code, 0, 0);
            continue;
        }
        fillBuffer(1, e.character);
        report(me, cc::Ok, step::Searching, 0);
        if (oneToOne) {
            const int s = engine->score(e.character, flash.library[page]);
            return finalReport(me, s >= engine->threshold(level, false) ? cc::Ok : cc::NoMatch,
                               page, unsigned(std::max(s, 0)));
        }
        int best = -1;
        unsigned bestPage = 0;
        for (std::size_t i = 0; i < flash.library.size(); ++i) {
            if (flash.library[i].empty())
                continue;
            const int s = engine->score(e.character, flash.library[i]);
            if (s > best) {
                best = s;
                bestPage = unsigned(i);
            }
        }
        if (best >= 0 && best >= engine->threshold(level, true))
            return finalReport(me, cc::Ok, bestPage, unsigned(best));
        return finalReport(me, cc::NotFound, 0, 0);
    }
}

Bytes Module::Firmware::infoPage() const {
    Bytes page(512, 0);
    auto put16 = [&](std::size_t at, unsigned v) {
        page[at] = std::uint8_t(v >> 8);
        page[at + 1] = std::uint8_t(v);
    };
    auto putText = [&](std::size_t at, std::size_t room, const std::string& text) {
        std::copy_n(text.begin(), std::min(room, text.size()), page.begin() + std::ptrdiff_t(at));
    };
    const Parameters& p = flash.parameters;
    put16(0, unsigned(config.enrollCount));
    put16(2, unsigned(config.templateBytes));
    put16(4, unsigned(config.capacity));
    put16(6, unsigned(p.securityLevel));
    put16(8, p.address >> 16);
    put16(10, p.address & 0xFFFF);
    put16(12, unsigned(p.packetSizeCode));
    put16(14, unsigned(p.baudMultiple));
    put16(22, unsigned(config.enrollMode));
    put16(24, unsigned(config.imageMode));
    putText(28, 8, config.product);
    putText(36, 8, config.version);
    putText(52, 8, config.sensor);
    putText(68, 511 - 68,
            std::to_string(config.imageWidth) + "*" + std::to_string(config.imageHeight));
    return page;
}

void Module::Firmware::handle(const Packet& p) {
    if (p.id != PacketId::Command || !forUs(p) || p.content.empty())
        return; // stray data packets and other modules' commands
    const std::uint8_t instruction = p.content[0];
    const std::span<const std::uint8_t> params(p.content.data() + 1, p.content.size() - 1);
    asleep = false;
    if (auto fault = takeFault(instruction))
        return applyFault(*fault, instruction);
    if (instruction != ins::VfyPwd && passwordRequired())
        return void(send(cc::PasswordRequired));

    Parameters& par = flash.parameters;
    const std::size_t capacity = flash.library.size();
    auto need = [&](std::size_t n) { return params.size() >= n; };

    switch (instruction) {
    case ins::GetImage:
    case ins::GetEnrollImage:
        send(captureImage(true));
        return;

    case ins::GenChar: {
        if (!need(1) || !validBuffer(params[0]))
            return void(send(cc::ReceiveError));
        if (!imageValid)
            return void(send(cc::NoValidImage));
        fingerprint::Extraction e = engine->extract(image, config.templateBytes);
        if (e.code == cc::Ok)
            fillBuffer(params[0], std::move(e.character));
        send(e.code);
        return;
    }

    case ins::Match: {
        const Bytes& a = buffers[1];
        const Bytes& b = buffers[2];
        const int s = a.empty() || b.empty() ? 0 : std::max(engine->score(a, b), 0);
        Bytes results;
        protocol::putU16(results, unsigned(s));
        send(s >= engine->threshold(par.securityLevel, false) ? cc::Ok : cc::NoMatch, results);
        return;
    }

    case ins::Search: {
        if (!need(5) || !validBuffer(params[0]))
            return void(send(cc::ReceiveError));
        const Bytes& probe = buffers[bufferSlot(params[0])];
        const std::size_t start = protocol::getU16(params.data() + 1);
        const std::size_t end = std::min(capacity, start + protocol::getU16(params.data() + 3));
        int best = -1;
        std::size_t bestPage = 0;
        for (std::size_t page = start; !probe.empty() && page < end; ++page) {
            if (flash.library[page].empty())
                continue;
            const int s = engine->score(probe, flash.library[page]);
            if (s > best) {
                best = s;
                bestPage = page;
            }
        }
        Bytes results;
        if (best >= 0 && best >= engine->threshold(par.securityLevel, true)) {
            protocol::putU16(results, unsigned(bestPage));
            protocol::putU16(results, unsigned(best));
            send(cc::Ok, results);
        } else {
            protocol::putU16(results, 0);
            protocol::putU16(results, 0);
            send(cc::NotFound, results);
        }
        return;
    }

    case ins::RegModel: {
        std::vector<Bytes> parts;
        const bool incremental = accumulating && !buffers[0].empty();
        if (incremental) {
            parts.push_back(buffers[0]);
            if (lastFilled != kAccumulatorBuffer && !buffers[bufferSlot(lastFilled)].empty())
                parts.push_back(buffers[bufferSlot(lastFilled)]);
        } else {
            // Buffer 1 and what was filled after it: the presses of this enrollment.
            for (int slot = 1; slot <= 6; ++slot)
                if (!buffers[slot].empty() && stamps[slot] >= stamps[1] && !buffers[1].empty())
                    parts.push_back(buffers[slot]);
        }
        if (parts.empty())
            return void(send(cc::MergeFailed));
        fingerprint::Merge m = engine->merge(parts, config.templateBytes, incremental);
        if (m.code == cc::Ok) {
            if (incremental) {
                buffers[0] = m.templ;
                buffers[1] = std::move(m.templ); // stored from buffer 1, the merge goes on
            } else {
                fillBuffer(1, std::move(m.templ));
            }
        }
        send(m.code);
        return;
    }

    case ins::StoreChar: {
        if (!need(3) || !validBuffer(params[0]))
            return void(send(cc::ReceiveError));
        const std::size_t page = protocol::getU16(params.data() + 1);
        if (page >= capacity)
            return void(send(cc::PageOutOfRange));
        const Bytes& t = buffers[bufferSlot(params[0])];
        if (t.empty())
            return void(send(cc::BadTemplate));
        Bytes previous = std::exchange(flash.library[page], t);
        if (!persist()) {
            flash.library[page] = std::move(previous);
            return void(send(cc::FlashError));
        }
        send(cc::Ok);
        return;
    }

    case ins::LoadChar: {
        if (!need(3) || !validBuffer(params[0]))
            return void(send(cc::ReceiveError));
        const std::size_t page = protocol::getU16(params.data() + 1);
        if (page >= capacity)
            return void(send(cc::PageOutOfRange));
        if (flash.library[page].empty())
            return void(send(cc::BadTemplate));
        fillBuffer(params[0], flash.library[page]);
        send(cc::Ok);
        return;
    }

    case ins::UpChar: {
        if (!need(1) || !validBuffer(params[0]))
            return void(send(cc::ReceiveError));
        const Bytes t = buffers[bufferSlot(params[0])];
        if (t.empty())
            return void(send(cc::UploadFailed));
        if (send(cc::Ok))
            sendData(t);
        return;
    }

    case ins::DownChar: {
        if (!need(1) || !validBuffer(params[0]))
            return void(send(cc::ReceiveError));
        if (!send(cc::Ok))
            return;
        if (auto data = receiveData(kMaxCharacterBytes); data && !data->empty())
            fillBuffer(params[0], std::move(*data));
        return;
    }

    case ins::UpImage: {
        if (!send(cc::Ok))
            return;
        sendData(lineLink ? protocol::packNibbles(image.pixels) : image.pixels);
        return;
    }

    case ins::DownImage: {
        if (!send(cc::Ok))
            return;
        const std::size_t pixels = image.pixels.size();
        const std::size_t expected = lineLink ? (pixels + 1) / 2 : pixels;
        auto data = receiveData(expected);
        if (!data)
            return;
        Bytes received = lineLink ? protocol::unpackNibbles(*data) : std::move(*data);
        received.resize(pixels, 255);
        image.pixels = std::move(received);
        imageValid = true;
        return;
    }

    case ins::DeleteChar: {
        if (!need(4))
            return void(send(cc::ReceiveError));
        const std::size_t first = protocol::getU16(params.data());
        const std::size_t count = protocol::getU16(params.data() + 2);
        if (count == 0 || first >= capacity || count > capacity - first)
            return void(send(cc::DeleteFailed));
        const FlashState before = flash;
        for (std::size_t page = first; page < first + count; ++page)
            flash.library[page].clear();
        if (!persist()) {
            flash = before;
            return void(send(cc::FlashError));
        }
        send(cc::Ok);
        return;
    }

    case ins::Empty: {
        const FlashState before = flash;
        for (Bytes& t : flash.library)
            t.clear();
        if (!persist()) {
            flash = before;
            return void(send(cc::EmptyFailed));
        }
        send(cc::Ok);
        return;
    }

    case ins::WriteReg: {
        if (!need(2))
            return void(send(cc::ReceiveError));
        const int value = params[1];
        Parameters next = par;
        switch (params[0]) {
        case protocol::reg::BaudMultiple:
            if (value < 1 || value > 12)
                return void(send(cc::BadRegisterValue));
            next.baudMultiple = value;
            break;
        case protocol::reg::SecurityLevel:
            if (value < 1 || value > 5)
                return void(send(cc::BadRegisterValue));
            next.securityLevel = value;
            break;
        case protocol::reg::PacketSize:
            if (value > 3)
                return void(send(cc::BadRegisterValue));
            next.packetSizeCode = value;
            break;
        case protocol::reg::EncryptionLevel:
            next.encryptionLevel = value;
            break;
        default:
            return void(send(cc::BadRegister));
        }
        const Parameters old = par;
        par = next;
        if (!persist()) {
            par = old;
            return void(send(cc::FlashError));
        }
        // The acknowledge still goes out at the old speed.
        par.baudMultiple = old.baudMultiple;
        send(cc::Ok);
        par.baudMultiple = next.baudMultiple;
        applyBaud();
        return;
    }

    case ins::ReadSysPara: {
        Bytes r;
        const unsigned status =
            (verified || par.password == 0 ? 0x04 : 0) | (imageValid ? 0x08 : 0);
        protocol::putU16(r, status);
        protocol::putU16(r, unsigned(config.sensorType));
        protocol::putU16(r, unsigned(config.capacity));
        protocol::putU16(r, unsigned(par.securityLevel));
        protocol::putU32(r, par.address);
        protocol::putU16(r, unsigned(par.packetSizeCode));
        protocol::putU16(r, unsigned(par.baudMultiple));
        send(cc::Ok, r);
        return;
    }

    case ins::SetPwd:
    case ins::SetAddr: {
        if (!need(4))
            return void(send(cc::ReceiveError));
        const Parameters old = par;
        (instruction == ins::SetPwd ? par.password : par.address) = protocol::getU32(params.data());
        if (!persist()) {
            par = old;
            return void(send(cc::FlashError));
        }
        send(cc::Ok); // from the new address after SetAddr
        return;
    }

    case ins::VfyPwd:
        if (!need(4))
            return void(send(cc::ReceiveError));
        verified = protocol::getU32(params.data()) == par.password;
        send(verified ? cc::Ok : cc::WrongPassword);
        return;

    case ins::GetRandom: {
        Bytes r;
        protocol::putU32(r, static_cast<std::uint32_t>(random()));
        send(cc::Ok, r);
        return;
    }

    case ins::ReadInfPage: {
        const Bytes page = infoPage();
        if (send(cc::Ok))
            sendData(page);
        return;
    }

    case ins::WriteNotepad: {
        if (!need(1 + kNotepadPageBytes))
            return void(send(cc::ReceiveError));
        if (params[0] >= kNotepadPages)
            return void(send(cc::BadNotepadPage));
        auto at = flash.notepad.begin() + std::ptrdiff_t(params[0] * kNotepadPageBytes);
        Bytes previous(at, at + kNotepadPageBytes);
        std::copy_n(params.begin() + 1, kNotepadPageBytes, at);
        if (!persist()) {
            std::copy(previous.begin(), previous.end(), at);
            return void(send(cc::FlashError));
        }
        send(cc::Ok);
        return;
    }

    case ins::ReadNotepad: {
        if (!need(1))
            return void(send(cc::ReceiveError));
        if (params[0] >= kNotepadPages)
            return void(send(cc::BadNotepadPage));
        const auto at = flash.notepad.begin() + std::ptrdiff_t(params[0] * kNotepadPageBytes);
        send(cc::Ok, Bytes(at, at + kNotepadPageBytes));
        return;
    }

    case ins::GenBinImage: {
        if (!need(1) || params[0] > 2)
            return void(send(cc::ReceiveError));
        if (!imageValid)
            return void(send(cc::NoValidImage));
        fingerprint::Image out =
            engine->processed(image, static_cast<fingerprint::ProcessedKind>(params[0]));
        if (out.pixels.size() != image.pixels.size())
            return void(send(cc::NoValidImage));
        image.pixels = std::move(out.pixels);
        send(cc::Ok);
        return;
    }

    case ins::TemplateNum: {
        Bytes r;
        protocol::putU16(r, unsigned(templateCount()));
        send(cc::Ok, r);
        return;
    }

    case ins::ReadIndexTable: {
        if (!need(1))
            return void(send(cc::ReceiveError));
        Bytes table(32, 0);
        const std::size_t first = std::size_t(params[0]) * 256;
        for (std::size_t bit = 0; bit < 256 && first + bit < capacity; ++bit)
            if (!flash.library[first + bit].empty())
                table[bit / 8] |= std::uint8_t(1u << (bit % 8));
        send(cc::Ok, table);
        return;
    }

    case ins::Cancel: // nothing running
        send(cc::Ok);
        return;

    case ins::AutoEnroll:
        autoEnroll(params);
        return;
    case ins::AutoIdentify:
        autoIdentify(params);
        return;

    case ins::Sleep:
        send(cc::Ok);
        asleep = true;
        return;

    case ins::ControlLed: {
        const bool ok = need(1) && ((params[0] >= 1 && params[0] <= 6 && params.size() == 4) ||
                                    (params[0] == 7 && params.size() == 8));
        if (!ok)
            return void(send(cc::ReceiveError));
        led.command.assign(params.begin(), params.end());
        ++led.commands;
        send(cc::Ok);
        return;
    }

    default:
        send(cc::ReceiveError);
        return;
    }
}

// ---- Module ------------------------------------------------------------------

Module::Module(std::unique_ptr<link::Link> link, ModuleConfig config) : config_(std::move(config)) {
    firmware_ = std::make_unique<Firmware>(config_, std::move(link));
}

Module::~Module() {
    stop();
}

void Module::start() {
    std::lock_guard guard(threadMutex_);
    if (thread_.joinable())
        return;
    firmware_->stopping = false;
    {
        std::lock_guard lock(firmware_->mutex);
        firmware_->verified = false; // power-on: a new session
    }
    thread_ = std::thread([this] { run(); });
}

void Module::stop() {
    std::lock_guard guard(threadMutex_);
    if (!thread_.joinable())
        return;
    firmware_->stopping = true;
    thread_.join();
}

bool Module::running() const {
    std::lock_guard guard(threadMutex_);
    return thread_.joinable();
}

void Module::run() {
    Firmware& fw = *firmware_;
    fw.lock.lock();
    while (!fw.stopping) {
        Packet p;
        if (fw.nextPacket(p, kReadSliceMs))
            fw.handle(p);
    }
    fw.lock.unlock();
}

std::string Module::stateMessage() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->stateMessage;
}

void Module::placeFinger(std::shared_ptr<FingerSource> source) {
    std::lock_guard lock(firmware_->mutex);
    firmware_->source = std::move(source);
    firmware_->fingerPresent = firmware_->source != nullptr;
}

void Module::setFingerSource(std::shared_ptr<FingerSource> source) {
    std::lock_guard lock(firmware_->mutex);
    firmware_->source = std::move(source);
}

void Module::liftFinger() {
    std::lock_guard lock(firmware_->mutex);
    firmware_->fingerPresent = false;
}

void Module::setAutoPress(bool on) {
    std::lock_guard lock(firmware_->mutex);
    firmware_->autoPress = on;
}

bool Module::fingerPresent() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->fingerPresent;
}

std::uint64_t Module::sensorImageCount() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->sensorImages;
}

std::optional<fingerprint::Image> Module::lastSensorImage() const {
    std::lock_guard lock(firmware_->mutex);
    if (firmware_->sensorImages == 0)
        return std::nullopt;
    return firmware_->lastSensorImage;
}

void Module::injectFault(const Fault& fault) {
    std::lock_guard lock(firmware_->mutex);
    if (fault.count > 0)
        firmware_->faults.push_back(fault);
}

void Module::clearFaults() {
    std::lock_guard lock(firmware_->mutex);
    firmware_->faults.clear();
}

Parameters Module::parameters() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->flash.parameters;
}

void Module::setParameters(const Parameters& parameters) {
    std::lock_guard lock(firmware_->mutex);
    Parameters p = parameters;
    p.baudMultiple = std::clamp(p.baudMultiple, 1, 12);
    p.packetSizeCode = std::clamp(p.packetSizeCode, 0, 3);
    p.securityLevel = std::clamp(p.securityLevel, 1, 5);
    firmware_->flash.parameters = p;
    firmware_->applyBaud();
    firmware_->persist();
}

int Module::templateCount() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->templateCount();
}

std::optional<Bytes> Module::templateAt(int page) const {
    std::lock_guard lock(firmware_->mutex);
    const auto& library = firmware_->flash.library;
    if (page < 0 || std::size_t(page) >= library.size() || library[std::size_t(page)].empty())
        return std::nullopt;
    return library[std::size_t(page)];
}

LedState Module::led() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->led;
}

bool Module::asleep() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->asleep;
}

} // namespace dactyl::module
