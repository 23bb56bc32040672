/*
 * Keeps three independent per-thread starting points: a borrowed row, a borrowed batch and an
 * owned context row. Each scope object saves the current one, installs its own and restores the
 * old on destruction, so scopes must end in reverse order, on the thread that opened them.
 */
#include "cypher/exec/seed_row.h"

#include <algorithm>
#include <utility>

#include "core/util/thread_locals.h"

namespace pelmanor {

namespace {
thread_local const Row* tl_seed = nullptr;
thread_local std::optional<Row> tl_context_seed;
// An empty span is still a batch; only nullopt means none.
thread_local std::optional<std::span<const Row>> tl_seed_batch;
// Pool threads make the seed as they start (see add_thread_local_maker).
[[maybe_unused]] const bool g_seed_made_on_every_thread =
    (add_thread_local_maker([] { (void)&tl_context_seed; }), true);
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
    // With width 5 and a 3-cell seed, cells 3 and 4 stay Null; seed cells past the width are
    // dropped.
    const std::size_t n = std::min(width, tl_seed->size());
    for (std::size_t i = 0; i < n; ++i) row[i] = (*tl_seed)[i];
    return row;
}

ScopedSeedBatch::ScopedSeedBatch(std::span<const Row> rows) noexcept : previous_(tl_seed_batch) {
    tl_seed_batch = rows;
}

ScopedSeedBatch::~ScopedSeedBatch() {
    tl_seed_batch = previous_;
}

std::optional<std::span<const Row>> current_seed_batch() noexcept {
    return tl_seed_batch;
}

ScopedContextSeed::ScopedContextSeed(Row row) : previous_(std::move(tl_context_seed)) {
    tl_context_seed = std::move(row);
}

ScopedContextSeed::~ScopedContextSeed() {
    tl_context_seed = std::move(previous_);
}

// The pointer is to the thread's own cell, so a nested scope changes the row behind it.
const Row* context_seed_row() noexcept {
    return tl_context_seed ? &*tl_context_seed : nullptr;
}

}  // namespace pelmanor
