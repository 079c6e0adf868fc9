#pragma once
// The process-wide options the hidden keys switch, on one object. Workers read
// them while they run, so each is an atomic; all are off at start.
#include <atomic>

namespace dactyl::ops {

struct OptionFlags {
    std::atomic<int> flipImage{0};    // rows of every uploaded image reversed
    std::atomic<int> markMinutiae{0}; // captured image inverted, minutiae marked
    std::atomic<int> imgCountLog{0};  // captures numbered and logged to "C:\Vortan.txt"
    // A counted search run ends after nSearchCntNum searches.
    std::atomic<bool> searchTally{false};
    std::atomic<int> autoMode{0}; // 2006/2009 start the module-driven operations
    // "Open Device" without reading the module's information.
    std::atomic<bool> skipModuleReading{false};
};

// The one set of options of the process.
inline OptionFlags& Flags() {
    static OptionFlags flags;
    return flags;
}

} // namespace dactyl::ops
