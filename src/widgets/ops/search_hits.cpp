#include "ops/search_hits.h"

namespace dactyl::ops {

SearchHitTable& SearchHits() {
    static SearchHitTable table;
    return table;
}

} // namespace dactyl::ops
