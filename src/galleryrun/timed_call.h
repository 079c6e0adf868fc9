#pragma once
// Library calls of the gallery runs are timed and followed by a console line.
#include "galleryrun/gallery_run.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"

namespace dactyl::galleryrun::detail {

// `lineFormat` takes the result and the milliseconds.
template <typename Call>
int timedCall(RunHost& host, const char* lineFormat, Call call, int* elapsedMs = nullptr) {
    const std::int64_t t0 = platform::clock().nowMs();
    const int result = call();
    const int ms = static_cast<int>(platform::clock().nowMs() - t0);
    host.console(platform::formatText(lineFormat, result, ms));
    if (elapsedMs)
        *elapsedMs = ms;
    return result;
}

} // namespace dactyl::galleryrun::detail
