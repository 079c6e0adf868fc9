#pragma once
// A link factory for a module that stays attached for the whole run: every
// opening gets its own view of one connection to the module. Closing a view
// leaves the connection up for the next opening, as unplugging a serial cable
// would leave the module running. Stale input is dropped at each opening.
#include "link/link.h"

#include <atomic>
#include <functional>
#include <memory>

namespace dactyl::device {

class ModuleLinkView final : public link::Link {
public:
    explicit ModuleLinkView(std::shared_ptr<link::Link> connection)
        : connection_(std::move(connection)) {
        connection_->discardInput();
    }
    bool write(std::span<const std::uint8_t> bytes) override {
        return !closed_.load() && connection_->write(bytes);
    }
    std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) override {
        if (closed_.load())
            return -1;
        return connection_->read(out, timeoutMs);
    }
    void discardInput() override { connection_->discardInput(); }
    void setBaud(int bitsPerSecond) override { connection_->setBaud(bitsPerSecond); }
    int baud() const override { return connection_->baud(); }
    void close() override { closed_.store(true); }
    bool isOpen() const override { return !closed_.load() && connection_->isOpen(); }
    link::LinkError error() const override {
        return closed_.load() ? link::LinkError::Closed : connection_->error();
    }

private:
    std::shared_ptr<link::Link> connection_;
    std::atomic<bool> closed_{false};
};

// Hands out views of the host end of a module's connection.
inline std::function<std::unique_ptr<link::Link>()>
ModuleLinkFactory(std::shared_ptr<link::Link> hostEnd) {
    return [hostEnd]() -> std::unique_ptr<link::Link> {
        if (!hostEnd->isOpen())
            return nullptr;
        return std::make_unique<ModuleLinkView>(hostEnd);
    };
}

} // namespace dactyl::device
