#include "galleryrun/search_hits.h"

#include "platform/diagnostics.h"

namespace dactyl::galleryrun {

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

std::string FormatHitSummary(std::string head, const SearchHitTable& hits, const char* itemFormat,
                             const char* tailFormat) {
    for (int i = 1; i < hits.count(); ++i)
        head += platform::formatText(itemFormat, hits.entry(i).fingerId, hits.entry(i).hits);
    head += platform::formatText(tailFormat, hits.misses());
    return head;
}

} // namespace dactyl::galleryrun
