#pragma once
// Accuracy of the engine on a folder of real impressions.
#include "fingerprint/engine.h"

#include <string>

namespace dactyl::bench {

struct RealPrintOptions {
    std::string folder;
    int cropWidth = 0; // 0: the images as they are
    int cropHeight = 0;
    std::string detFile; // empty: no DET curve written
    // 0: every pair of impressions; N > 0: the module's way, a template merged
    // from each finger's first N impressions against single impressions.
    int enroll = 0;
    int mergeMode = 0; // 0: one merge of all presses; 1: a merge after every press
    // K > N: a finger's genuine probes are its impressions from number K on,
    // the same for every N (0: those after the first N).
    int probesFrom = 0;
    // Templates from every run of N impressions of each finger, not only the
    // first: more genuine and impostor pairs from the same small sets.
    bool everyStart = false;
    // N > 0: the scores of N synthetic fingers of besideProfile, gathered as
    // the real sets' are, printed beside the real ones.
    int besideSynthetic = 0;
    fingerprint::ImpressionProfile besideProfile = fingerprint::ImpressionProfile::Hard;
};

// Prints the figures; returns the process exit status.
int runRealPrints(const RealPrintOptions& options);

} // namespace dactyl::bench
