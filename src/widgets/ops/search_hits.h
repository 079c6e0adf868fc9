#pragma once
// Which FingerIDs the searches of one finger found, and how often nothing was
// found. Entry 0 counts the misses; entries 1..99 hold FingerIDs in the order
// they were first found. Written by one search worker at a time.
#include <array>

namespace dactyl::ops {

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

// The table the searches share.
SearchHitTable& SearchHits();

} // namespace dactyl::ops
