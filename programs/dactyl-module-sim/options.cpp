#include "options.h"

#include "platform/file_io.h"

#include <charconv>
#include <sys/stat.h>

namespace dactyl::sim {
namespace {

bool parseNumber(const std::string& text, int base, unsigned long long max,
                 unsigned long long& out) {
    std::string digits = text;
    if (base == 16 && digits.size() > 2 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
    return ec == std::errc() && !digits.empty() && end == digits.data() + digits.size() &&
           out <= max;
}

// The password in a file: up to 8 hex digits, surrounding blanks and line
// ends ignored. A file other users may read would leak it: refused.
std::string readPasswordFile(const std::string& path, std::uint32_t& password) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        return path + " can be read by other users; make it private (chmod 600 " + path + ")";
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!platform::readRegularFile(path, 256, bytes, error))
        return error;
    std::string text(bytes.begin(), bytes.end());
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    unsigned long long n = 0;
    if (!parseNumber(text, 16, 0xFFFFFFFFull, n))
        return path + " must hold the password as up to 8 hex digits";
    password = std::uint32_t(n);
    return {};
}

} // namespace

const char* usage() {
    return R"(usage: dactyl-module-sim [--pty | --port DEV] [--state FILE] [--baud N] [--capacity N]
                         [--packet-size 0..3] [--password HEX | --password-file FILE]
                         [--address HEX] [--pace] [--sensor WxH] [--trace FILE]
                         [--finger-profile standard|hard|field]
  --pty            serve on a new pseudo-terminal (the default)
  --port DEV       serve on the serial device DEV
  --state FILE     keep the template library, notepad and parameters in FILE
  --baud N         line speed, a multiple of 9600 up to 115200 (default 57600)
  --capacity N     templates in the library, 1..65535 (default 1000, or the state file's)
  --packet-size C  data packet size code: 0..3 = 32, 64, 128, 256 bytes (default 2)
  --password HEX   module password, up to 8 hex digits (default 0: none); every user
                   sees it in the process list, --password-file keeps it private
  --password-file FILE  the password read from FILE, which only its owner may read
  --address HEX    module address, up to 8 hex digits (default FFFFFFFF)
  --pace           the line takes its time both ways: replies go out at the line
                   rate, and a command is taken when its last byte would have arrived
  --sensor WxH     the sensor's image size, e.g. 192x192 (default 256x288); known
                   sensors: 256x288, 192x192, 160x160, 256x360 (others: even width,
                   sides 64..640, at most 640 x 480 pixels)
  --trace FILE     record everything on the line into FILE (pcapng)
  --finger-profile P  how the synthetic fingers press: standard (careful, the default),
                   hard (careless) or field (as a small sensor sees them in daily use)
Options given here replace the parameters kept in the state file.
Commands on standard input, one per line:
  finger N | moved | image PATH | lift | auto on|off | fail CODE [COUNT] [INSTRUCTION] | quit
finger N places synthetic finger N (a new impression each press); moved places the
last one again, moved, when an enrollment asks for that (said on standard error).
)";
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions result;
    Options o;
    bool capacityGiven = false;
    auto fail = [&](std::string why) {
        result.error = std::move(why);
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--port" || arg == "--state" || arg == "--baud" ||
                                arg == "--capacity" || arg == "--packet-size" ||
                                arg == "--password" || arg == "--address" ||
                                arg == "--password-file" || arg == "--sensor" || arg == "--trace" ||
                                arg == "--finger-profile";
        if (takesValue && i + 1 >= args.size())
            return fail(arg + " needs a value");
        const std::string value = takesValue ? args[++i] : std::string();
        unsigned long long n = 0;
        auto number = [&](int base, unsigned long long max) {
            return parseNumber(value, base, max, n);
        };
        const std::string bad = "bad value '" + value + "' for " + arg;
        if (arg == "--pty") {
            o.port.clear();
        } else if (arg == "--port") {
            o.port = value;
        } else if (arg == "--trace") {
            o.traceFile = value;
        } else if (arg == "--state") {
            o.config.stateFile = value;
        } else if (arg == "--baud") {
            if (!number(10, 115200) || n == 0 || n % 9600 != 0)
                return fail("--baud must be a multiple of 9600 up to 115200");
            o.baudMultiple = int(n / 9600);
        } else if (arg == "--capacity") {
            if (!number(10, 65535) || n == 0)
                return fail("--capacity must be 1..65535");
            o.config.capacity = int(n);
            capacityGiven = true;
        } else if (arg == "--packet-size") {
            if (!number(10, 3))
                return fail(bad);
            o.packetSize = int(n);
        } else if (arg == "--password" || arg == "--address") {
            if (!number(16, 0xFFFFFFFFull))
                return fail(bad);
            (arg == "--password" ? o.password : o.address) = std::uint32_t(n);
            if (arg == "--password")
                result.warnings.push_back("--password is visible to every user in the process "
                                          "list; --password-file keeps it private");
        } else if (arg == "--password-file") {
            std::uint32_t password = 0;
            if (std::string why = readPasswordFile(value, password); !why.empty())
                return fail(why);
            o.password = password;
        } else if (arg == "--sensor") {
            int width = 0, height = 0;
            if (!module::parseSensorSize(value, width, height))
                return fail("--sensor takes the image size as WxH, e.g. 192x192, not '" + value +
                            "'");
            if (const std::string why = module::sensorSizeProblem(width, height); !why.empty())
                return fail("--sensor " + value + ": " + why);
            o.config.imageWidth = width;
            o.config.imageHeight = height;
        } else if (arg == "--finger-profile") {
            const auto profile = fingerprint::impressionProfileNamed(value);
            if (!profile)
                return fail("--finger-profile takes standard, hard or field, not '" + value + "'");
            o.fingers = *profile;
        } else if (arg == "--pace") {
            o.config.pace = true;
        } else if (arg == "--help" || arg == "-h") {
            result.help = true;
            return result;
        } else {
            return fail("unknown option '" + arg + "'\n" + usage());
        }
    }
    // A state file brings its own library size back unless one is asked for.
    o.config.capacityFromStateFile = !capacityGiven;
    if (o.baudMultiple)
        o.config.parameters.baudMultiple = *o.baudMultiple;
    if (o.packetSize)
        o.config.parameters.packetSizeCode = *o.packetSize;
    if (o.password)
        o.config.parameters.password = *o.password;
    if (o.address)
        o.config.parameters.address = *o.address;
    result.options = std::move(o);
    return result;
}

} // namespace dactyl::sim
