#include "cypher/exec/seed_row.h"

#include <algorithm>

namespace pelmanor {

namespace {
thread_local const Row* tl_seed = nullptr;
}

ScopedSeedRow::ScopedSeedRow(const Row* seed) noexcept : previous_(tl_seed) {
    tl_seed = seed;
}

ScopedSeedRow::~ScopedSeedRow() {
    tl_seed = previous_;
}

const Row* current_seed_row() noexcept {
    return tl_seed;
}

Row seeded_row(std::size_t width) {
    Row row = row_acquire(width);
    if (tl_seed == nullptr) return row;
    const std::size_t n = std::min(width, tl_seed->size());
    for (std::size_t i = 0; i < n; ++i) row[i] = (*tl_seed)[i];
    return row;
}

}  // namespace pelmanor
