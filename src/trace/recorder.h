#pragma once
// `--trace FILE`: everything the program's tapped links exchange, written to a
// pcapng file as it happens (each chunk one whole block, so a trace of a run
// that crashed still opens).
#include "trace/pcapng.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dactyl::trace {

class Recorder final : public link::TapListener {
public:
    // nullptr with `error` set when the file cannot be created; otherwise
    // attached to link::tap() until destroyed.
    static std::unique_ptr<Recorder> start(const std::string& path, std::string& error);
    ~Recorder() override;

    // False once a write failed (a full disk); the file ends on a whole block.
    bool ok();
    const std::string& path() const { return path_; }

    void onEndpoint(const link::TapEndpoint& endpoint) override;
    void onChunk(const link::TapChunk& chunk) override;

private:
    Recorder(std::unique_ptr<PcapngWriter> writer, std::string path);
    std::mutex mutex_;
    std::unique_ptr<PcapngWriter> writer_;
    std::string path_;
    InterfaceNumbering numbering_;
};

} // namespace dactyl::trace
