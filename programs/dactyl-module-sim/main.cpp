// The virtual module as a stand-alone serial device: it serves the module
// protocol on a pseudo-terminal (or a given serial device), prints the
// device's path as its first line, then takes operator commands on standard
// input (see module/console.h).
#include "link/serial.h"
#include "link/tap.h"
#include "module/console.h"
#include "module/module.h"
#include "options.h"
#include "trace/recorder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

using namespace dactyl;

int main(int argc, char** argv) {
    sim::ParsedOptions parsed = sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::cout << sim::usage();
        return 0;
    }
    for (const std::string& warning : parsed.warnings)
        std::cerr << "dactyl-module-sim: warning: " << warning << "\n";
    if (!parsed.options) {
        std::cerr << "dactyl-module-sim: " << parsed.error << "\n";
        return 2;
    }
    sim::Options& o = *parsed.options;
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

    // The module's end of the line, tapped: --trace records what crosses it.
    std::unique_ptr<trace::Recorder> recorder;
    if (!o.traceFile.empty()) {
        std::string error;
        if (!(recorder = trace::Recorder::start(o.traceFile, error))) {
            std::cerr << "dactyl-module-sim: cannot write the trace: " << error << "\n";
            return 1;
        }
    }
    line = link::tapped(std::move(line), devicePath, link::Side::Module);
    module::Module vm(std::move(line), o.config);
    // A second simulator on one state file would save over the first one's stores.
    if (vm.stateFileInUse()) {
        std::cerr << "dactyl-module-sim: " << vm.stateMessage()
                  << "; not starting a second module on it (stop that one or give another "
                     "--state)\n";
        return 1;
    }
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
    module::setSyntheticProfile(o.fingers);
    vm.setFingerSource(module::syntheticFinger(0));
    vm.setAutoPress(true);
    vm.start();

    std::cout << devicePath << std::endl;

    module::ConsoleLines lines;
    bool quit = false;
    bool inputOpen = true;
    bool movedPressAsked = false;
    while (!quit) {
        // The operator hears once when an enrollment asks for a moved press;
        // on standard error, so the replies on standard output stay in step.
        const bool wanted = vm.movedPressWanted();
        if (wanted && !movedPressAsked)
            std::cerr << "dactyl-module-sim: the module wants the finger moved: type moved (or "
                         "place another image)"
                      << std::endl;
        movedPressAsked = wanted;
        pollfd fds[2] = {{inputOpen ? 0 : -1, POLLIN, 0}, {signalFd, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0) {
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
        for (const auto& line : lines.feed({chunk, std::size_t(n)})) {
            const module::ConsoleReply reply =
                line.tooLong ? module::lineTooLong() : module::runConsoleCommand(vm, line.text);
            if (!reply.text.empty())
                std::cout << reply.text << std::endl;
            if ((quit = reply.quit))
                break;
        }
    }
    vm.stop();
    if (recorder && !recorder->ok()) {
        std::cerr << "dactyl-module-sim: the trace " << o.traceFile
                  << " could not be written completely\n";
        return 1;
    }
    return 0;
}
