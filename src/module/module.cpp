// The virtual module's firmware: one thread, one command at a time, as on a
// half-duplex UART. The instructions are in instructions.cpp, the
// module-driven operations in auto_operations.cpp.
#include "module/module.h"

#include "module/firmware.h"
#include "module/state_file.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace dactyl::module {
namespace {

// Passed to fingerprint::search by LibraryEngine::bestMatch.
constexpr int kSearchThreads = 2; // a module's search may use both cores

} // namespace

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
// This is false only for a character that carries the marker but that isOurs rejects.
bool Engine::accepts(const Bytes& character) {
    // Foreign bytes fill the buffer (they match nothing, and storing refuses
    // them); ours that the reader refuses, damaged or claiming an impossible
    // image, leave it invalid.
    return !fingerprint::hasOurMarker(character) || fingerprint::isOurs(character);
}
int Engine::threshold(int level, bool oneToMany) {
    return fingerprint::threshold(level, oneToMany);
}
fingerprint::Image Engine::processed(const fingerprint::Image& image,
                                     fingerprint::ProcessedKind kind) {
    return fingerprint::processed(image, kind);
}
bool Engine::readable(const Bytes& templ, std::size_t templateBytes) {
    // Both the exact length and isOurs must hold.
    return templ.size() == templateBytes && fingerprint::isOurs(templ);
}

std::optional<Engine::Found> Engine::bestMatch(const Bytes& probe,
                                               const std::vector<Bytes>& library, std::size_t first,
                                               std::size_t end) {
    // No result for an empty probe, an empty range or a range with only empty pages.
    std::optional<Found> best;
    end = std::min(end, library.size());
    for (std::size_t page = first; !probe.empty() && page < end; ++page) {
        if (library[page].empty())
            continue;
        const int s = score(probe, library[page]);
        // A strictly greater score is required, so a tie keeps the earlier page; for example, 40
        // at page 3 and 40 at page 7 gives page 3.
        if (!best || s > best->score)
            best = Found{page, s};
    }
    return best;
}

std::optional<Engine::Found> LibraryEngine::bestMatch(const Bytes& probe,
                                                      const std::vector<Bytes>& library,
                                                      std::size_t first, std::size_t end) {
    // A probe that cannot be prepared falls back to the page-by-page scoring above.
    const auto prepared = probe.empty() ? nullptr : fingerprint::prepare(probe);
    if (!prepared) // foreign or no probe: nothing to gain over scoring page by page
        return Engine::bestMatch(probe, library, first, end);
    end = std::min(end, library.size());
    if (first >= end)
        return std::nullopt;
    // mutex_ guards the pages_ cache across calls.
    const std::lock_guard lock(mutex_);
    // The cache is indexed by page, so it is resized to the library's size.
    pages_.resize(library.size());
    std::vector<std::shared_ptr<const fingerprint::Prepared>> candidates(end - first);
    std::optional<std::size_t> firstUsed;
    for (std::size_t page = first; page < end; ++page) {
        Page& kept = pages_[page];
        if (library[page].empty()) {
            kept = {};
            continue;
        }
        if (!firstUsed)
            firstUsed = page;
        // A page is prepared again only when its bytes differ from the cached copy.
        if (kept.bytes != library[page]) {
            kept.bytes = library[page];
            kept.prepared = fingerprint::prepare(kept.bytes);
        }
        // Candidates are indexed from the start of the range, and empty pages stay null.
        candidates[page - first] = kept.prepared;
    }
    if (!firstUsed)
        return std::nullopt;
    const auto hit = fingerprint::search(*prepared, candidates, kSearchThreads);
    if (!hit) // only foreign templates, which match nothing
        return Found{*firstUsed, 0};
    // hit->index is relative to first, so first is added back.
    return Found{first + hit->index, hit->score};
}

// ---- sensors -------------------------------------------------------------------

SensorModel sensorModel(int width, int height) {
    static const SensorModel known[] = {
        {256, 288, "SYN256", 0},
        {192, 192, "CAP192", 1},
        {160, 160, "CAP160", 2},
        {256, 360, "SYN360", 3},
    };
    for (const SensorModel& m : known)
        if (m.width == width && m.height == height)
            return m;
    // An unlisted size is named from its sides and gets type code 255.
    return {width, height, std::to_string(width) + "x" + std::to_string(height), 255};
}

// An empty string means the size is acceptable; otherwise the string gives the first rule broken.
std::string sensorSizeProblem(int width, int height) {
    if (width < kMinSensorSide || width > kMaxSensorSide || height < kMinSensorSide ||
        height > kMaxSensorSide)
        return "each side of the sensor must be " + std::to_string(kMinSensorSide) + ".." +
               std::to_string(kMaxSensorSide) + " pixels";
    if (width % 2 != 0)
        return "the sensor's width must be even (two pixels share a byte on a serial line)";
    if (width * height > kMaxSensorPixels)
        return "the sensor may have at most " + std::to_string(kMaxSensorPixels) +
               " pixels (640 x 480)";
    return {};
}

bool parseSensorSize(const std::string& text, int& width, int& height) {
    const auto x = text.find_first_of("xX");
    // The separator must have text on both sides, and at most 9 characters in all keeps each side
    // to 8 digits, which stoi reads without overflow; no range check is made here.
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 9)
        return false;
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (!digits(w) || !digits(h))
        return false;
    width = std::stoi(w);
    height = std::stoi(h);
    return true;
}

// ---- information page --------------------------------------------------------

Bytes Module::Firmware::infoPage() const {
    // 512 bytes, zero-filled; offsets 16 to 21 and 26 to 27 stay zero.
    Bytes page(512, 0);
    auto put16 = [&](std::size_t at, unsigned v) {
        // Each word is written high byte first.
        page[at] = std::uint8_t(v >> 8);
        page[at + 1] = std::uint8_t(v);
    };
    auto putText = [&](std::size_t at, std::size_t room, const std::string& text) {
        // Text longer than its room is cut, and text that fills its room has no terminating zero.
        std::copy_n(text.begin(), std::min(room, text.size()), page.begin() + std::ptrdiff_t(at));
    };
    const Parameters& p = flash.parameters;
    put16(0, unsigned(config.enrollCount));
    put16(2, unsigned(config.templateBytes));
    put16(4, unsigned(config.capacity));
    put16(6, unsigned(p.securityLevel));
    // The 32-bit address takes two words, high half first.
    put16(8, p.address >> 16);
    put16(10, p.address & 0xFFFF);
    put16(12, unsigned(p.packetSizeCode));
    put16(14, unsigned(p.baudMultiple));
    put16(22, unsigned(config.enrollMode));
    put16(24, unsigned(config.imageMode));
    putText(28, 8, config.product);
    putText(36, 8, config.version);
    putText(52, 8, sensorModel(image.width, image.height).name);
    // The size is written as text such as "256*288".
    putText(68, 511 - 68, std::to_string(image.width) + "*" + std::to_string(image.height));
    return page;
}

// ---- Module ------------------------------------------------------------------

Module::Module(std::unique_ptr<link::Link> link, ModuleConfig config) : config_(std::move(config)) {
    // The state file's capacity is read before the firmware is built, so the firmware is created
    // with it.
    if (config_.capacityFromStateFile && !config_.stateFile.empty())
        if (const auto capacity = stateFileCapacity(config_.stateFile))
            config_.capacity = *capacity;
    firmware_ = std::make_unique<Firmware>(config_, std::move(link));
}

Module::~Module() {
    stop();
}

void Module::start() {
    std::lock_guard guard(threadMutex_);
    // A second start while the thread runs does nothing.
    if (thread_.joinable())
        return;
    firmware_->stopping = false;
    {
        std::lock_guard lock(firmware_->mutex);
        // verified is cleared under the firmware's mutex.
        firmware_->verified = false; // power-on: a new session
    }
    thread_ = std::thread([this] { run(); });
}

void Module::stop() {
    std::lock_guard guard(threadMutex_);
    if (!thread_.joinable())
        return;
    // The flag is set before the join so that run's loop ends and the join can return.
    firmware_->stopping = true;
    thread_.join();
}

bool Module::running() const {
    std::lock_guard guard(threadMutex_);
    return thread_.joinable();
}

void Module::run() {
    Firmware& fw = *firmware_;
    // fw.lock is held for the whole loop; a handler may release it for a wait, as softReset does.
    fw.lock.lock();
    while (!fw.stopping) {
        Packet p;
        // nextPacket is given kReadSliceMs, and the stop flag is checked each time it returns.
        if (fw.nextPacket(p, kReadSliceMs))
            fw.handle(p);
    }
    fw.lock.unlock();
}

std::string Module::stateMessage() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->stateMessage;
}

bool Module::stateFileInUse() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->stateInUse;
}

void Module::placeFinger(std::shared_ptr<FingerSource> source) {
    std::lock_guard lock(firmware_->mutex);
    firmware_->source = std::move(source);
    // A null source also means that no finger is present.
    firmware_->fingerPresent = firmware_->source != nullptr;
}

void Module::setFingerSource(std::shared_ptr<FingerSource> source) {
    std::lock_guard lock(firmware_->mutex);
    // Unlike placeFinger, this leaves fingerPresent as it is.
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

void Module::setAutoPressPause(int ms) {
    std::lock_guard lock(firmware_->mutex);
    // A negative pause becomes 0.
    firmware_->autoPressPauseMs = std::max(ms, 0);
}

bool Module::fingerPresent() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->fingerPresent;
}

std::uint64_t Module::sensorImageCount() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->sensorImages;
}

std::uint64_t Module::fingerRequests() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->fingerRequests;
}

bool Module::movedPressWanted() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->movedPressWanted;
}

std::optional<fingerprint::Image> Module::lastSensorImage() const {
    std::lock_guard lock(firmware_->mutex);
    // No image is returned until the sensor has taken one.
    if (firmware_->sensorImages == 0)
        return std::nullopt;
    return firmware_->lastSensorImage;
}

void Module::injectFault(const Fault& fault) {
    std::lock_guard lock(firmware_->mutex);
    // A fault with a count of 0 is dropped.
    if (fault.count > 0)
        firmware_->faults.push_back(fault);
}

void Module::clearFaults() {
    std::lock_guard lock(firmware_->mutex);
    firmware_->faults.clear();
}

bool Module::setSensorSize(int width, int height) {
    if (!sensorSizeProblem(width, height).empty())
        return false;
    std::lock_guard lock(firmware_->mutex);
    fingerprint::Image& image = firmware_->image;
    // An unchanged size keeps the current image and its validity.
    if (image.width == width && image.height == height)
        return true;
    image.width = width;
    image.height = height;
    // A new size gives a white image that is not valid.
    image.pixels.assign(std::size_t(width) * height, 255);
    firmware_->imageValid = false;
    return true;
}

std::pair<int, int> Module::sensorSize() const {
    std::lock_guard lock(firmware_->mutex);
    return {firmware_->image.width, firmware_->image.height};
}

Parameters Module::parameters() const {
    std::lock_guard lock(firmware_->mutex);
    return firmware_->flash.parameters;
}

void Module::setParameters(const Parameters& parameters) {
    std::lock_guard lock(firmware_->mutex);
    Parameters p = parameters;
    // Values are clamped to the same ranges that WriteReg enforces; encryptionLevel is taken as
    // given.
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
    // A page out of range and an empty page both give no template.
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
