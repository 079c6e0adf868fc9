#pragma once
// A byte link to a module: what a UART or a USB bulk pipe gives the device
// library, and what the virtual module's firmware reads its commands from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace dactyl::link {

enum class LinkError {
    None = 0,
    Closed, // the other end went away or the link was closed
    Failed, // an I/O error from the system
};

class Link {
public:
    virtual ~Link() = default;

    // Writes all bytes (blocking at most as long as the line needs). Returns
    // false when the link is closed or failed.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;

    // Reads what is available, waiting up to timeoutMs for the first byte.
    // Returns the number of bytes read (0 on timeout), or -1 when the link is
    // closed or failed (see error()).
    virtual std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) = 0;

    // Drops bytes received but not yet read.
    virtual void discardInput() = 0;

    // Line speed in bits per second; 0 for links without one (USB). Bytes sent
    // at one speed and received at another arrive garbled, as on a real UART.
    virtual void setBaud(int bitsPerSecond) = 0;
    virtual int baud() const = 0;

    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual LinkError error() const = 0;
};

// A link wrapped around another: every call goes to the inner link unless the
// wrapper overrides it (pacing, tapping).
class ForwardingLink : public Link {
public:
    explicit ForwardingLink(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {}

    bool write(std::span<const std::uint8_t> bytes) override { return inner_->write(bytes); }
    std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) override {
        return inner_->read(out, timeoutMs);
    }
    void discardInput() override { inner_->discardInput(); }
    void setBaud(int bitsPerSecond) override { inner_->setBaud(bitsPerSecond); }
    int baud() const override { return inner_->baud(); }
    void close() override { inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    LinkError error() const override { return inner_->error(); }

protected:
    Link& inner() const { return *inner_; }

private:
    std::unique_ptr<Link> inner_;
};

struct PipeOptions {
    // Speed of both ends at creation; 0 = no line speed (a USB link).
    int baud = 0;
    // Deliver bytes no faster than the line rate (10 bits a byte).
    bool paced = false;
};

// `inner` with what it receives handed out no sooner than it would have
// arrived at the link's line speed (10 bits a byte, one after another), as a
// UART's receiver takes it however fast the other end's program wrote. A link
// without a line speed passes its bytes on at once.
std::unique_ptr<Link> pacedInput(std::unique_ptr<Link> inner);

// Two connected in-process endpoints: what one writes, the other reads.
// Closing either end makes the other read -1 once its buffered bytes are gone.
std::pair<std::unique_ptr<Link>, std::unique_ptr<Link>> makePipe(PipeOptions options = {});

} // namespace dactyl::link
