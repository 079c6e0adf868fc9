#include "ops/search_hits.h"

namespace dactyl::ops {

void SearchHitTable::ResetSearchHits() {
    entries_.fill({});
    count_ = 1;
    firstSample = -1;
    lastSample = -1;
}

void SearchHitTable::RecordSearchHit(int fingerId) {
    if (fingerId < 0) {
        ++entries_[0].hits;
        return;
    }
    for (int i = 1; i < count_; ++i) {
        if (entries_[i].fingerId == fingerId) {
            ++entries_[i].hits;
            return;
        }
    }
    if (count_ >= kEntries) {
        ++entries_[0].hits; // no room for another FingerID
        return;
    }
    entries_[count_++] = {fingerId, 1};
}

SearchHitTable& SearchHits() {
    static SearchHitTable table;
    return table;
}

} // namespace dactyl::ops
