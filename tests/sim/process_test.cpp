// The simulator program itself under hostile operator input: a line that never
// ends, images that are no files. It must answer each with an error, keep its
// memory small and keep serving its line.
#include "../module/host.h"
#include "fingerprint/engine.h"
#include "link/serial.h"
#include "module/module.h"
#include "platform/bmp.h"
#include "protocol/protocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace dactyl;

// The simulator as a child process with its standard input and output piped.
class SimulatorProcess {
public:
    SimulatorProcess() {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        char program[] = DACTYL_MODULE_SIM;
        char pty[] = "--pty";
        char* argv[] = {program, pty, nullptr};
        if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input_ = in[1];
        output_ = out[0];
        errors_.fd = err[0];
        std::signal(SIGPIPE, SIG_IGN);
    }
    ~SimulatorProcess() {
        if (input_ >= 0)
            ::close(input_);
        if (output_ >= 0)
            ::close(output_);
        if (errors_.fd >= 0)
            ::close(errors_.fd);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool running() const { return pid_ > 0; }

    bool write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

    // The next line of its standard output (or error), or "" after 10 s of silence.
    std::string readLine() { return nextLine(output_, buffered_); }
    std::string readErrorLine() { return nextLine(errors_.fd, errors_.buffered); }

    // The most memory it has held, in kB (VmHWM), or -1.
    long peakResidentKb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        long value = -1;
        while (status >> key) {
            if (key == "VmHWM:") {
                status >> value;
                return value;
            }
            status.ignore(1 << 16, '\n');
        }
        return -1;
    }

private:
    static std::string nextLine(int fd, std::string& buffered) {
        for (;;) {
            if (const auto nl = buffered.find('\n'); nl != std::string::npos) {
                std::string line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return line;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return {};
            char chunk[512];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            buffered.append(chunk, std::size_t(n));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    struct {
        int fd = -1;
        std::string buffered;
    } errors_;
};

TEST(SimulatorProgram, HostileConsoleInputGetsErrorsAndTheLineKeepsBeingServed) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.running());
    const std::string device = sim.readLine();
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
    link::SerialOpenError openError{};
    auto line = link::openSerial(device, 57600, &openError);
    ASSERT_TRUE(line) << device;
    module::test::Host host(*line);

    const auto fifo =
        std::filesystem::temp_directory_path() / ("dactyl-sim-fifo-" + std::to_string(::getpid()));
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // 64 MB without a newline, then the newline: one error, nothing buffered.
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(sim.write(block));
    ASSERT_TRUE(sim.write("\n"));
    EXPECT_EQ(sim.readLine().rfind("error: ", 0), 0u);

    for (const std::string& path : {std::string("/dev/zero"), fifo.string(), std::string("/")}) {
        ASSERT_TRUE(sim.write("image " + path + "\n"));
        const std::string reply = sim.readLine();
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << path << ": " << reply;
    }
    std::filesystem::remove(fifo);

    // Still the operator's console and still a module on its line.
    ASSERT_TRUE(sim.write("lift\n"));
    EXPECT_EQ(sim.readLine(), "ok");
    const auto count = host.command(protocol::ins::TemplateNum);
    ASSERT_TRUE(count);
    EXPECT_EQ((*count)[0], protocol::cc::Ok);
    const long peakKb = sim.peakResidentKb();
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 48 * 1024) << "the long line was buffered";

    ASSERT_TRUE(sim.write("quit\n"));
    EXPECT_EQ(sim.readLine(), "ok");
}

// An enrollment driven by the module, pressed by hand through the console:
// the same spot twice makes the module ask for a moved press, the simulator
// says so on standard error, and `moved` gives that press.
TEST(SimulatorProgram, ByHandEnrollmentHearsWhenAMovedPressIsWantedAndTakesOne) {
    SimulatorProcess sim;
    ASSERT_TRUE(sim.running());
    const std::string device = sim.readLine();
    link::SerialOpenError openError{};
    auto line = link::openSerial(device, 57600, &openError);
    ASSERT_TRUE(line) << device;
    module::test::Host host(*line);

    ASSERT_TRUE(sim.write("moved\n"));
    EXPECT_EQ(sim.readLine().rfind("error: ", 0), 0u) << "nothing placed yet";
    ASSERT_TRUE(sim.write("auto off\n"));
    ASSERT_EQ(sim.readLine(), "ok");

    // Synthetic finger 3's first impression as a file: the console's finger 3
    // first lands on that very spot.
    fingerprint::ImpressionRequest request;
    request.finger = 3;
    const fingerprint::Image print = fingerprint::impression(request);
    const auto file = std::filesystem::temp_directory_path() /
                      ("dactyl-sim-press-" + std::to_string(::getpid()) + ".bmp");
    ASSERT_TRUE(platform::writeFileBytes(
        file.string(), platform::encodeFingerprintBmp(print.pixels, print.width, print.height)));

    // Two presses, and as many failed ones allowed.
    host.send(protocol::ins::AutoEnroll, {0, 3, 2, 0, 0});
    const std::vector<std::string> presses = {"image " + file.string(), "image " + file.string(),
                                              "finger 3", "moved"};
    std::size_t pressed = 0;
    std::vector<std::uint8_t> final;
    while (auto p = host.next(20000)) {
        if (p->content.size() < 2)
            break;
        const std::uint8_t step = p->content[1];
        if (step == module::step::Final) {
            final = p->content;
            break;
        }
        if (step == module::step::LiftFinger) {
            ASSERT_TRUE(sim.write("lift\n"));
            ASSERT_EQ(sim.readLine(), "ok");
        } else if (step == module::step::PlaceFinger) {
            ASSERT_LT(pressed, presses.size()) << "asked for more presses than were needed";
            // Each press after the second lands where the one before lay.
            if (pressed >= 2) {
                EXPECT_NE(sim.readErrorLine().find("the module wants the finger moved"),
                          std::string::npos);
            }
            ASSERT_TRUE(sim.write(presses[pressed++] + "\n"));
            ASSERT_EQ(sim.readLine(), "ok");
        }
    }
    std::filesystem::remove(file);
    EXPECT_EQ(pressed, presses.size());
    ASSERT_GE(final.size(), 1u);
    EXPECT_EQ(final[0], protocol::cc::Ok);

    ASSERT_TRUE(sim.write("quit\n"));
    EXPECT_EQ(sim.readLine(), "ok");
}

} // namespace
