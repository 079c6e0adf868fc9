#pragma once
// The virtual fingerprint module: a firmware loop on its own thread that reads
// command packets from its end of a Link and answers them as a real module
// does (flash template library, character and image buffers, notepad,
// parameters, module-driven enroll and identify, LED strip, ...).
//
// Module-driven enroll (0x31) and identify (0x32) answer with several
// acknowledges. Every one carries the confirmation code and a step byte; the
// step byte is the status a host shows for it:
//   0  command accepted            1  place the finger (press number)
//   2  image taken                 3  lift the finger (press number)
//   4  merging                     5  checking the library
//   6  storing                     21 searching
//   22 cancelling                  16 final report (always the last one)
// Enroll reports are  code, step, press;  identify reports are
// code, step, page (2), score (2), with the press number in the page field
// while the finger is asked for. The final report carries the result code
// (0 success, kCodeCancelled after a cancel, 0x26 when no finger came in
// time, or the code of the failing step).
// A cancel (0x30) during such an operation is acknowledged at once (code 0),
// followed by a step-22 report and the final report; other commands are not
// served until the operation has ended.
//
// Password: a module whose password is not 0 answers 0x21 to every command but
// verify-password until the right password was verified; a wrong password
// ends a verified session. Modules with the default password 0 need no
// verification. The session lasts until the module is stopped.
#include "fingerprint/engine.h"
#include "link/link.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dactyl::module {

using Bytes = std::vector<std::uint8_t>;

// Final code of a module-driven operation ended by a cancel command.
constexpr std::uint8_t kCodeCancelled = 0x22;

// Step bytes of the module-driven operations' reports.
namespace step {
constexpr std::uint8_t Accepted = 0;
constexpr std::uint8_t PlaceFinger = 1;
constexpr std::uint8_t ImageTaken = 2;
constexpr std::uint8_t LiftFinger = 3;
constexpr std::uint8_t Merging = 4;
constexpr std::uint8_t Checking = 5;
constexpr std::uint8_t Storing = 6;
constexpr std::uint8_t Final = 16;
constexpr std::uint8_t Searching = 21;
constexpr std::uint8_t Cancelling = 22;
} // namespace step

// Where the sensor's images come from.
class FingerSource {
public:
    virtual ~FingerSource() = default;
    // The next impression at the sensor's size; nullopt when none can be made
    // (the module then reports a failed capture).
    virtual std::optional<fingerprint::Image> capture(int width, int height) = 0;
};

// Images given by a test, handed out in order; the last one repeats.
std::shared_ptr<FingerSource> scriptedFingers(std::vector<fingerprint::Image> images);
// Synthetic finger `finger`: a new impression at every capture, starting with
// impression `firstImpression` (each impression lies elsewhere on the sensor:
// a finger placed anew).
std::shared_ptr<FingerSource> syntheticFinger(int finger, std::uint32_t seed = 1,
                                              int firstImpression = 0);
// How the synthetic fingers made from now on press: careful presses
// (standard, the default), careless ones (hard), or as a small sensor sees
// them in daily use (field), whose false rejects come near real prints'.
// One choice for the run, set from the command line before any finger.
void setSyntheticProfile(fingerprint::ImpressionProfile profile);
fingerprint::ImpressionProfile syntheticProfile();
// One BMP file, or every *.bmp of a folder in name order, round robin. 8-, 24-
// and 32-bit BMPs; other sizes are cropped or padded around the centre.
// `error` (optional) receives a message when nothing readable is there.
std::shared_ptr<FingerSource> bmpFingers(const std::filesystem::path& fileOrFolder,
                                         std::string* error = nullptr);
// Reads an 8-, 24- or 32-bit uncompressed BMP as grey pixels; nullopt and a
// message for anything else.
std::optional<fingerprint::Image> readBmp(const std::filesystem::path& path, std::string* error);

// The fingerprint operations the firmware runs; replaceable so tests can
// force a given outcome. The default calls fingerprint/engine.h.
class Engine {
public:
    virtual ~Engine() = default;
    virtual fingerprint::Extraction extract(const fingerprint::Image& image,
                                            std::size_t characterBytes);
    virtual fingerprint::Merge merge(std::span<const Bytes> characters, std::size_t templateBytes,
                                     bool accumulating);
    virtual int score(const Bytes& a, const Bytes& b);
    // Whether downloaded bytes may fill a buffer; refused ones leave it invalid.
    virtual bool accepts(const Bytes& character);
    virtual int threshold(int securityLevel, bool oneToMany);
    virtual fingerprint::Image processed(const fingerprint::Image& image,
                                         fingerprint::ProcessedKind kind);
    // Whether a template a host downloaded is one this module can store: the
    // module's template length and the engine's own format.
    virtual bool readable(const Bytes& templ, std::size_t templateBytes);
    // The best-scoring used page of `library` in [first, end), or nullopt
    // when none is used. Scores every page with score().
    struct Found {
        std::size_t page = 0;
        int score = -1;
    };
    virtual std::optional<Found> bestMatch(const Bytes& probe, const std::vector<Bytes>& library,
                                           std::size_t first, std::size_t end);
};

// The engine the virtual module runs unless it is given another: the
// library's templates are prepared once and kept while their bytes stay the
// same, and a search ranks them by a quick look first and spreads over both
// cores (fingerprint::search).
class LibraryEngine : public Engine {
public:
    std::optional<Found> bestMatch(const Bytes& probe, const std::vector<Bytes>& library,
                                   std::size_t first, std::size_t end) override;

private:
    struct Page {
        Bytes bytes;
        std::shared_ptr<const fingerprint::Prepared> prepared; // null: not our format
    };
    std::mutex mutex_;
    std::vector<Page> pages_;
};

// A sensor the virtual module can have: its image size, the name on the
// information page (offset 52, 8 characters) and the type code of the system
// parameters. Known sensors:
//   256 x 288  "SYN256"  type 0  optical, the default
//   192 x 192  "CAP192"  type 1  capacitive
//   160 x 160  "CAP160"  type 2  capacitive
//   256 x 360  "SYN360"  type 3  optical, tall
// Other sizes are named by their size ("208x288") with type 255.
struct SensorModel {
    int width = 256;
    int height = 288;
    std::string name;
    int typeCode = 0;
};
SensorModel sensorModel(int width, int height);
inline constexpr int kMinSensorSide = 64;
inline constexpr int kMaxSensorSide = 640;
inline constexpr int kMaxSensorPixels = 640 * 480; // what a host's image buffer holds
// Empty when the module can have a sensor of that size, else why not (sides
// 64..640, an even width so two pixels share a byte on a UART, 640 x 480
// pixels at most).
std::string sensorSizeProblem(int width, int height);
// "WxH" (e.g. "192x192") into width and height; false for anything else.
bool parseSensorSize(const std::string& text, int& width, int& height);

// Settings the host can change; kept in the state file.
struct Parameters {
    std::uint32_t address = 0xFFFFFFFF;
    std::uint32_t password = 0;
    int baudMultiple = 6;   // baud = 9600 x multiple, 1..12
    int packetSizeCode = 2; // 0..3 = 32, 64, 128, 256 bytes
    int securityLevel = 3;  // score level 1..5
    int encryptionLevel = 0;
    bool operator==(const Parameters&) const = default;
};

struct ModuleConfig {
    int capacity = 1000; // templates in the flash library
    std::size_t templateBytes = 512;
    int enrollCount = 2;  // presses of an enrollment
    int imageWidth = 256; // the sensor (see sensorModel)
    int imageHeight = 288;
    Parameters parameters; // factory settings, replaced by a state file's
    std::string product = "DACTYL";
    std::string version = "V1.0";
    // Texts of the newer modules' version instructions (0x39, 0x3A), 32 bytes at most.
    std::string algorithmVersion = "DACTYL ENGINE 1.0";
    std::string firmwareVersion = "DACTYL VIRTUAL MODULE V1.0";
    int enrollMode = 1; // information page offset 22
    int imageMode = 0;  // information page offset 24
    // Where the library, notepad and parameters are kept; empty = nowhere.
    std::filesystem::path stateFile;
    // Both directions at the line rate, for links that don't pace: replies go
    // out no faster, and a command is taken only when its last byte would
    // have arrived.
    bool pace = false;
    // How long module-driven operations wait for a finger to come or go.
    int fingerWaitMs = 10000;
    // Module-driven enroll refuses a finger already enrolled at another page.
    bool duplicateCheck = true;
    // How long a data stream from the host may pause before it is given up.
    int dataWaitMs = 2000;
    // A packet whose bytes stop coming for this long is dropped (so a broken
    // one cannot swallow the next commands). Hosts write a command in pieces
    // (byte by byte, through USB bridges that deliver in bursts under load);
    // public clients give a module's reply packet a second, and so do we.
    int packetGapMs = 1000;
    // Take the library capacity a state file was written with instead of
    // `capacity` (which then only applies to a new file).
    bool capacityFromStateFile = false;
    std::uint32_t randomSeed = 0;   // 0 = seeded from the system
    std::shared_ptr<Engine> engine; // null = the fingerprint engine
};

enum class FaultKind {
    Code,    // answer with the given confirmation code instead of running the command
    Silence, // no answer at all
    Corrupt, // an acknowledge with a wrong checksum
    Drop,    // close the link
};

struct Fault {
    FaultKind kind = FaultKind::Code;
    std::uint8_t code = 0x01;
    int count = 1;                           // commands it applies to
    std::optional<std::uint8_t> instruction; // nullopt = any instruction
};

// What the LED commands set, for a window that shows the sensor.
struct LedState {
    Bytes command;    // last LED strip command (4 bytes for functions 1..6, 8 for 7)
    Bytes control;    // last LED control command's 4 bytes: function, speed, colour, cycles
    bool on = false;  // the sensor's light, switched by LED on / LED off
    int commands = 0; // LED commands received so far
};

class Module {
public:
    // `link` is the module's end. A link with a line speed is set to the
    // module's baud; one without (USB) is left as it is and carries images 8
    // bits per pixel instead of 4.
    explicit Module(std::unique_ptr<link::Link> link, ModuleConfig config = {});
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Starts or stops the firmware thread; both may be called from any thread,
    // repeatedly. Stopping returns within a few tens of milliseconds.
    void start();
    void stop();
    bool running() const;

    // Empty when the state file was read or was missing; otherwise why it was
    // refused (the file is then kept beside as <file>.refused), or what else
    // about it the operator should know (another owner, a folder that cannot
    // be written). A module owns its state file, locked, until destroyed.
    std::string stateMessage() const;
    // Another module (in this process or another) owned the state file at
    // construction: this one runs without it (nothing is loaded or saved),
    // and stateMessage() says who has it.
    bool stateFileInUse() const;

    // Sensor. A placed finger stays until lifted. With auto press, the module
    // presses the current source whenever it waits for a finger and lifts it
    // after each image (a polling capture first reports no finger once, so a
    // host sees the lift between presses).
    void placeFinger(std::shared_ptr<FingerSource> source);
    void setFingerSource(std::shared_ptr<FingerSource> source); // for auto presses
    void liftFinger();
    void setAutoPress(bool on);
    // Auto press at a person's pace: after each lift, and whenever the module
    // starts asking again after a silence, the finger comes only once it has
    // been asked for `ms` (0, the default: at the next request). Leaves time
    // to cancel or to change the finger between presses.
    void setAutoPressPause(int ms);
    bool fingerPresent() const;
    // What the sensor took last and how many images it has taken, for a window
    // that shows the sensor (it polls the count and fetches a new image).
    std::uint64_t sensorImageCount() const;
    std::optional<fingerprint::Image> lastSensorImage() const;
    // How many times the sensor was asked for an image and found no finger (a
    // host polling, or the module's own sequence waiting): while this grows,
    // someone waits for a finger.
    std::uint64_t fingerRequests() const;
    // A module-driven enrollment asks for its press again, of the finger
    // moved: its merge answered 0x46 or 0x47 and the sensor has taken no
    // image since. (A host that merges says so itself: it gets the code.)
    bool movedPressWanted() const;

    void injectFault(const Fault& fault);
    void clearFaults();

    // The sensor's size. Changing it (a window following the selected sensor
    // profile) empties the image buffer; false and nothing changed for a size
    // sensorSizeProblem() refuses.
    bool setSensorSize(int width, int height);
    std::pair<int, int> sensorSize() const;

    Parameters parameters() const;
    // Applies new parameters at once (and persists them); the link's baud follows.
    void setParameters(const Parameters& parameters);

    int templateCount() const;
    std::optional<Bytes> templateAt(int page) const;
    LedState led() const;
    bool asleep() const;
    const ModuleConfig& config() const { return config_; }

    // Firmware internals, public for the implementation files only.
    struct Firmware;

private:
    void run();

    ModuleConfig config_;
    std::unique_ptr<Firmware> firmware_;
    mutable std::mutex threadMutex_;
    std::thread thread_;
};

} // namespace dactyl::module
