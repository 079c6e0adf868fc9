#include "link/serial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace dactyl::link {
namespace detail {
bool setLineBaud(int fd, int baud);
int lineBaud(int fd);
} // namespace detail

namespace {

using SteadyClock = std::chrono::steady_clock;

bool makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A link over a file descriptor of a terminal: a serial port, or the master
// end of a pseudo-terminal (then `peerFd` is the slave kept open).
class TerminalLink final : public Link {
public:
    TerminalLink(int fd, int peerFd, int baud, bool exclusive, PtyOptions pty)
        : fd_(fd), peerFd_(peerFd), baud_(baud), exclusive_(exclusive), pty_(pty) {}
    ~TerminalLink() override { close(); }

    bool write(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(writeMutex_);
        const int fd = fd_.load();
        if (fd < 0)
            return false;
        std::vector<std::uint8_t> garbled;
        if (mismatched()) {
            garbled.assign(bytes.begin(), bytes.end());
            for (auto& b : garbled)
                b ^= 0xA5;
            bytes = garbled;
        }
        const int baud = baud_.load();
        const bool paced = pty_.paced && baud > 0;
        // About a millisecond of line time per chunk keeps paced output smooth.
        const std::size_t chunk = paced ? std::max<std::size_t>(1, baud / 10000) : bytes.size();
        if (paced && nextFree_ < SteadyClock::now())
            nextFree_ = SteadyClock::now();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t n = std::min(chunk, bytes.size() - done);
            if (!writeAll(fd, bytes.subspan(done, n), baud))
                return false;
            done += n;
            if (paced) {
                nextFree_ += std::chrono::nanoseconds(10'000'000'000LL * std::int64_t(n) / baud);
                std::this_thread::sleep_until(nextFree_);
            }
        }
        return true;
    }

    std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) override {
        const int fd = fd_.load();
        if (fd < 0)
            return -1;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, std::max(timeoutMs, 0));
        if (ready < 0)
            return errno == EINTR ? 0 : fail(LinkError::Failed);
        if (ready == 0)
            return 0;
        if (p.revents & POLLNVAL)
            return fail(LinkError::Closed);
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n > 0) {
            if (mismatched())
                for (ssize_t i = 0; i < n; ++i)
                    out[std::size_t(i)] ^= 0xA5;
            return n;
        }
        if (n == 0 || errno == EIO)
            return fail(LinkError::Closed); // the device went away
        if (errno == EAGAIN || errno == EINTR)
            return 0;
        return fail(LinkError::Failed);
    }

    void discardInput() override {
        const int fd = fd_.load();
        if (fd >= 0)
            tcflush(fd, TCIFLUSH);
    }

    void setBaud(int bitsPerSecond) override {
        const int fd = fd_.load();
        if (fd >= 0 && peerFd_ < 0 && bitsPerSecond > 0)
            detail::setLineBaud(fd, bitsPerSecond);
        baud_.store(bitsPerSecond);
    }

    int baud() const override { return baud_.load(); }

    void close() override {
        const int fd = fd_.exchange(-1);
        if (fd < 0)
            return;
        if (exclusive_) {
            // The exclusive flag belongs to the terminal, not to this descriptor: a
            // pseudo-terminal slave kept open elsewhere would refuse the next opener.
            ::ioctl(fd, TIOCNXCL);
            ::flock(fd, LOCK_UN);
        }
        ::close(fd);
        if (peerFd_ >= 0)
            ::close(peerFd_);
        if (error_.load() == LinkError::None)
            error_.store(LinkError::Closed);
    }

    bool isOpen() const override { return fd_.load() >= 0 && error_.load() == LinkError::None; }
    LinkError error() const override { return error_.load(); }

private:
    std::ptrdiff_t fail(LinkError e) {
        LinkError expected = LinkError::None;
        error_.compare_exchange_strong(expected, e);
        return -1;
    }

    // A pseudo-terminal's client at another speed hears noise, as on a UART.
    bool mismatched() const {
        if (peerFd_ < 0 || !pty_.garbleOnMismatch)
            return false;
        const int own = baud_.load();
        const int peer = detail::lineBaud(peerFd_);
        return own > 0 && peer > 0 && own != peer;
    }

    bool writeAll(int fd, std::span<const std::uint8_t> bytes, int baud) {
        // Generous: the line time of the bytes twice over, plus a second.
        const int limitMs =
            1000 + (baud > 0 ? static_cast<int>(20000LL * std::int64_t(bytes.size()) / baud) : 0);
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return fail(LinkError::Failed), false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                    .count();
            if (left <= 0)
                return fail(LinkError::Failed), false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
        return true;
    }

    std::atomic<int> fd_;
    const int peerFd_;
    std::atomic<int> baud_;
    const bool exclusive_;
    const PtyOptions pty_;
    std::atomic<LinkError> error_{LinkError::None};
    std::mutex writeMutex_;
    SteadyClock::time_point nextFree_{};
};

SerialOpenError errorFromErrno(int e) {
    switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return SerialOpenError::Missing;
    case EACCES:
    case EPERM:
    case EROFS:
        return SerialOpenError::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return SerialOpenError::Busy;
    default:
        return SerialOpenError::Failed;
    }
}

bool setBaudOnFd(int fd, int baud) {
    static const std::map<int, speed_t> standard = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
        {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    if (auto it = standard.find(baud); it != standard.end()) {
        termios tio{};
        if (tcgetattr(fd, &tio) != 0)
            return false;
        cfsetispeed(&tio, it->second);
        cfsetospeed(&tio, it->second);
        return tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    return detail::setLineBaud(fd, baud);
}

} // namespace

std::unique_ptr<Link> openSerial(const std::string& path, int baud, SerialOpenError* error) {
    auto report = [&](SerialOpenError e) -> std::unique_ptr<Link> {
        if (error)
            *error = e;
        return nullptr;
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return report(errorFromErrno(errno));
    auto closeWith = [&](SerialOpenError e) {
        ::close(fd);
        return report(e);
    };
    if (!::isatty(fd))
        return closeWith(SerialOpenError::NotSerial);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return closeWith(errno == EWOULDBLOCK ? SerialOpenError::Busy : errorFromErrno(errno));
    ::ioctl(fd, TIOCEXCL);
    if (!makeRaw(fd) || (baud > 0 && !setBaudOnFd(fd, baud))) {
        ::ioctl(fd, TIOCNXCL);
        return closeWith(SerialOpenError::Failed);
    }
    tcflush(fd, TCIOFLUSH);
    if (error)
        *error = SerialOpenError::None;
    return std::make_unique<TerminalLink>(fd, -1, baud, true, PtyOptions{});
}

PseudoTerminal openPseudoTerminal(PtyOptions options, std::string* error) {
    auto report = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return PseudoTerminal{};
    };
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return report("posix_openpt");
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return report("pseudo-terminal setup");
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return report(name);
    }
    // Raw at once: a cooked slave echoes and turns CR into LF.
    makeRaw(slave);
    makeRaw(master);
    if (options.baud > 0)
        setBaudOnFd(slave, options.baud);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    PseudoTerminal pty;
    pty.master = std::make_unique<TerminalLink>(master, slave, options.baud, false, options);
    if (options.paced)
        pty.master = pacedInput(std::move(pty.master));
    pty.slavePath = name;
    return pty;
}

namespace {

// Trailing decimal number of a device name after `prefix`, or -1.
int numberAfter(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    int n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 100000)
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// ttyS nodes exist for every possible 8250 port; sysfs says whether a UART is behind one.
bool uartPresent(const std::string& name) {
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = -1;
    if (!(type >> value))
        return true; // no sysfs: trust the node
    return value != 0;
}

} // namespace

std::vector<SerialPortInfo> listSystemSerialPorts(const std::string& root) {
    namespace fs = std::filesystem;
    const bool realDev = root == "/dev";
    std::map<int, SerialPortInfo> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        int com = -1;
        if (int n = numberAfter(name, "ttyS"); n >= 0 && n < 32) {
            if (realDev && !uartPresent(name))
                continue;
            com = n + 1;
        } else if (int u = numberAfter(name, "ttyUSB"); u >= 0 && u < 32) {
            com = u + 33;
        } else if (int a = numberAfter(name, "ttyACM"); a >= 0 && a < 32) {
            com = a + 65;
        }
        if (com > 0)
            ports[com] = SerialPortInfo{com, entry.path().string(), {}};
    }
    // Stable names for adapters; devices only named there get numbers from 97 on.
    std::vector<fs::path> byId;
    for (const auto& entry : fs::directory_iterator(fs::path(root) / "serial" / "by-id", ec))
        byId.push_back(entry.path());
    std::sort(byId.begin(), byId.end());
    int nextExtra = 97;
    for (const auto& link : byId) {
        std::error_code ec2;
        const fs::path target = fs::canonical(link, ec2);
        if (ec2)
            continue;
        auto it = std::find_if(ports.begin(), ports.end(), [&](const auto& p) {
            std::error_code ec3;
            return fs::equivalent(p.second.path, target, ec3);
        });
        if (it != ports.end()) {
            it->second.description = link.filename().string();
        } else if (nextExtra < 128) {
            ports[nextExtra] = SerialPortInfo{nextExtra, target.string(), link.filename().string()};
            ++nextExtra;
        }
    }
    std::vector<SerialPortInfo> list;
    for (auto& [com, info] : ports)
        list.push_back(std::move(info));
    return list;
}

std::vector<SerialPortInfo> listSystemSerialPorts() {
    return listSystemSerialPorts("/dev");
}

} // namespace dactyl::link
