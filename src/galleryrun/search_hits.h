#pragma once
// Which FingerIDs the searches of one finger found, and how often nothing was
// found. Entry 0 counts the misses; entries 1..99 hold FingerIDs in the order
// they were first found. Written by one search worker at a time;
// the gallery search and the continuous search share the window's table.
#include <array>
#include <string>

namespace dactyl::galleryrun {

struct SearchHit {
    int fingerId = 0;
    int hits = 0;
};

class SearchHitTable {
public:
    static constexpr int kEntries = 100;

    // Clears every entry; the first and last sample go back to -1.
    void ResetSearchHits();
    // A negative id counts a miss. A FingerID beyond the 99 the table holds is
    // counted with the misses, so the table never grows past its entries.
    void RecordSearchHit(int fingerId);

    // Entries in use, entry 0 included (1 after a reset).
    int count() const { return count_; }
    const SearchHit& entry(int index) const { return entries_[index]; }
    int misses() const { return entries_[0].hits; }

    // Samples of the current finger, kept by the gallery search records.
    int firstSample = -1;
    int lastSample = -1;

private:
    std::array<SearchHit, kEntries> entries_{};
    int count_ = 1;
};

// A finger's summary line: `head`, then `itemFormat` (FingerID, hits) for
// every FingerID found, then `tailFormat` (misses).
std::string FormatHitSummary(std::string head, const SearchHitTable& hits, const char* itemFormat,
                             const char* tailFormat);

} // namespace dactyl::galleryrun
