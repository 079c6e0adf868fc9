#pragma once
// Accuracy of the engine on a folder of real impressions.
#include <string>

namespace dactyl::bench {

struct RealPrintOptions {
    std::string folder;
    int cropWidth = 0; // 0: the images as they are
    int cropHeight = 0;
    std::string detFile; // empty: no DET curve written
};

// Prints the figures; returns the process exit status.
int runRealPrints(const RealPrintOptions& options);

} // namespace dactyl::bench
