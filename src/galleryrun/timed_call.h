#pragma once
// Steps shared by the gallery runs: timed library calls followed by a console
// line, and the naming-scheme check of each gallery file.
#include "galleryrun/gallery_run.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"

#include <optional>
#include <string>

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

// The file's finger and sample; a name that does not fit the naming scheme is
// counted in `skipped` and told on the console, never misread as a finger.
inline std::optional<ImageName> nameOrSkip(RunHost& host, const std::string& file, int sampleDigits,
                                           int& skipped) {
    std::optional<ImageName> name = SplitImageName(file, sampleDigits);
    if (!name) {
        ++skipped;
        host.console(platform::formatText("Skipped %s: the name does not fit the naming scheme.\n",
                                          file.c_str()));
    }
    return name;
}

} // namespace dactyl::galleryrun::detail
