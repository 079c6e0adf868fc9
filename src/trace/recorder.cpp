#include "trace/recorder.h"

namespace dactyl::trace {

std::unique_ptr<Recorder> Recorder::start(const std::string& path, std::string& error) {
    auto writer = PcapngWriter::create(path, error);
    if (!writer)
        return nullptr;
    std::unique_ptr<Recorder> recorder(new Recorder(std::move(writer), path));
    link::tap().addListener(recorder.get());
    return recorder;
}

Recorder::Recorder(std::unique_ptr<PcapngWriter> writer, std::string path)
    : writer_(std::move(writer)), path_(std::move(path)) {}

Recorder::~Recorder() {
    link::tap().removeListener(this);
}

bool Recorder::ok() {
    std::lock_guard lock(mutex_);
    return writer_->ok();
}

void Recorder::onEndpoint(const link::TapEndpoint& endpoint) {
    std::lock_guard lock(mutex_);
    numbering_.onEndpoint(endpoint);
}

void Recorder::onChunk(const link::TapChunk& chunk) {
    std::lock_guard lock(mutex_);
    const Interface* added = nullptr;
    const int interface = numbering_.interfaceOf(chunk.endpoint, &added);
    if (interface < 0)
        return;
    if (added)
        writer_->addInterface(*added);
    writer_->writeChunk({interface,
                         chunk.direction,
                         wallTimeUs(chunk.timeUs),
                         {chunk.bytes.begin(), chunk.bytes.end()}});
}

} // namespace dactyl::trace
