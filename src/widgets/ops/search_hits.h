#pragma once
// The search hit table the continuous search and the gallery search share.
#include "galleryrun/search_hits.h"

namespace dactyl::ops {

using galleryrun::SearchHit;
using galleryrun::SearchHitTable;

// The table the searches share.
SearchHitTable& SearchHits();

} // namespace dactyl::ops
