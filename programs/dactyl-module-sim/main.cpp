// The virtual module as a stand-alone serial device: it serves the module
// protocol on a pseudo-terminal (or a given serial device), prints the
// device's path as its first line, then takes operator commands on standard
// input (see module/console.h).
#include "link/serial.h"
#include "module/console.h"
#include "module/module.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using namespace dactyl;

const char* kUsage =
    "usage: dactyl-module-sim [--pty | --port DEV] [--state FILE] [--baud N] [--capacity N]\n"
    "                         [--packet-size 0..3] [--password HEX | --password-file FILE]\n"
    "                         [--address HEX] [--pace]\n"
    "  --pty            serve on a new pseudo-terminal (the default)\n"
    "  --port DEV       serve on the serial device DEV\n"
    "  --state FILE     keep the template library, notepad and parameters in FILE\n"
    "  --baud N         line speed, a multiple of 9600 up to 115200 (default 57600)\n"
    "  --capacity N     templates in the library, 1..65535 (default 1000)\n"
    "  --packet-size C  data packet size code: 0..3 = 32, 64, 128, 256 bytes (default 2)\n"
    "  --password HEX   module password, up to 8 hex digits (default 0: none)\n"
    "  --password-file FILE  the password read from FILE (kept out of the process list)\n"
    "  --address HEX    module address, up to 8 hex digits (default FFFFFFFF)\n"
    "  --pace           deliver bytes no faster than the line rate\n"
    "Options given here replace the parameters kept in the state file.\n"
    "Commands on standard input, one per line:\n"
    "  finger N | image PATH | lift | auto on|off | fail CODE [COUNT] [INSTRUCTION] | quit\n";

bool parse(const std::string& text, int base, unsigned long long max, unsigned long long& out) {
    std::string digits = text;
    if (base == 16 && digits.size() > 2 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
    return ec == std::errc() && !digits.empty() && end == digits.data() + digits.size() &&
           out <= max;
}

struct Options {
    std::string port;
    module::ModuleConfig config;
    std::optional<int> baudMultiple, packetSize;
    std::optional<std::uint32_t> password, address;
};

// nullopt after printing what was wrong.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](unsigned long long& out, int base, unsigned long long max) {
            if (i + 1 >= argc) {
                std::cerr << "dactyl-module-sim: " << arg << " needs a value\n";
                return false;
            }
            const std::string text = argv[++i];
            if (!parse(text, base, max, out)) {
                std::cerr << "dactyl-module-sim: bad value '" << text << "' for " << arg << "\n";
                return false;
            }
            return true;
        };
        unsigned long long n = 0;
        if (arg == "--pty") {
            o.port.clear();
        } else if (arg == "--port" || arg == "--state") {
            if (i + 1 >= argc) {
                std::cerr << "dactyl-module-sim: " << arg << " needs a value\n";
                return std::nullopt;
            }
            const std::string path = argv[++i];
            if (arg == "--port")
                o.port = path;
            else
                o.config.stateFile = path;
        } else if (arg == "--baud") {
            if (!value(n, 10, 115200))
                return std::nullopt;
            if (n == 0 || n % 9600 != 0) {
                std::cerr << "dactyl-module-sim: --baud must be a multiple of 9600 up to 115200\n";
                return std::nullopt;
            }
            o.baudMultiple = int(n / 9600);
        } else if (arg == "--capacity") {
            if (!value(n, 10, 65535) || n == 0)
                return std::cerr << "dactyl-module-sim: --capacity must be 1..65535\n",
                       std::nullopt;
            o.config.capacity = int(n);
        } else if (arg == "--packet-size") {
            if (!value(n, 10, 3))
                return std::nullopt;
            o.packetSize = int(n);
        } else if (arg == "--password" || arg == "--address") {
            if (!value(n, 16, 0xFFFFFFFFull))
                return std::nullopt;
            (arg == "--password" ? o.password : o.address) = std::uint32_t(n);
        } else if (arg == "--password-file") {
            if (i + 1 >= argc) {
                std::cerr << "dactyl-module-sim: " << arg << " needs a value\n";
                return std::nullopt;
            }
            std::ifstream in(argv[++i]);
            std::string text;
            if (!in || !(in >> text) || !parse(text, 16, 0xFFFFFFFFull, n)) {
                std::cerr << "dactyl-module-sim: " << argv[i]
                          << " must hold the password as up to 8 hex digits\n";
                return std::nullopt;
            }
            o.password = std::uint32_t(n);
        } else if (arg == "--pace") {
            o.config.pace = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else {
            std::cerr << "dactyl-module-sim: unknown option '" << arg << "'\n" << kUsage;
            return std::nullopt;
        }
    }
    if (o.baudMultiple)
        o.config.parameters.baudMultiple = *o.baudMultiple;
    if (o.packetSize)
        o.config.parameters.packetSizeCode = *o.packetSize;
    if (o.password)
        o.config.parameters.password = *o.password;
    if (o.address)
        o.config.parameters.address = *o.address;
    return o;
}

} // namespace

int main(int argc, char** argv) {
    auto parsed = parseOptions(argc, argv);
    if (!parsed)
        return 2;
    Options& o = *parsed;
    const int baud = 9600 * o.config.parameters.baudMultiple;

    // Signals end the program through the same loop as "quit".
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    std::unique_ptr<link::Link> line;
    std::string devicePath;
    if (o.port.empty()) {
        std::string error;
        // The pseudo-terminal paces itself, in small steps, when asked to.
        link::PseudoTerminal pty = link::openPseudoTerminal({baud, o.config.pace, true}, &error);
        if (!pty.master) {
            std::cerr << "dactyl-module-sim: cannot create a pseudo-terminal: " << error << "\n";
            return 1;
        }
        o.config.pace = false;
        line = std::move(pty.master);
        devicePath = pty.slavePath;
    } else {
        link::SerialOpenError error = link::SerialOpenError::None;
        line = link::openSerial(o.port, baud, &error);
        if (!line) {
            const char* why = error == link::SerialOpenError::Missing ? "no such device"
                              : error == link::SerialOpenError::Busy  ? "in use by another program"
                              : error == link::SerialOpenError::PermissionDenied
                                  ? "permission denied"
                              : error == link::SerialOpenError::NotSerial ? "not a serial device"
                                                                          : "cannot open it";
            std::cerr << "dactyl-module-sim: " << o.port << ": " << why << "\n";
            return 1;
        }
        devicePath = o.port;
    }

    module::Module vm(std::move(line), o.config);
    if (const std::string message = vm.stateMessage(); !message.empty())
        std::cerr << "dactyl-module-sim: " << message << "\n";
    // Explicit options win over the parameters a state file brought back.
    module::Parameters p = vm.parameters();
    if (o.baudMultiple)
        p.baudMultiple = *o.baudMultiple;
    if (o.packetSize)
        p.packetSizeCode = *o.packetSize;
    if (o.password)
        p.password = *o.password;
    if (o.address)
        p.address = *o.address;
    if (!(p == vm.parameters()))
        vm.setParameters(p);
    // As on the desktop: finger 0 presses by itself whenever the module waits for one.
    vm.setFingerSource(module::syntheticFinger(0));
    vm.setAutoPress(true);
    vm.start();

    std::cout << devicePath << std::endl;

    std::string pending;
    bool quit = false;
    bool inputOpen = true;
    while (!quit) {
        pollfd fds[2] = {{inputOpen ? 0 : -1, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN)
            break;
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        char chunk[4096];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) {
            inputOpen = false; // keep serving until a signal
            continue;
        }
        pending.append(chunk, std::size_t(n));
        for (std::size_t nl; !quit && (nl = pending.find('\n')) != std::string::npos;) {
            const std::string text = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            const module::ConsoleReply reply = module::runConsoleCommand(vm, text);
            if (!reply.text.empty())
                std::cout << reply.text << std::endl;
            quit = reply.quit;
        }
    }
    vm.stop();
    return 0;
}
