#pragma once
// The row a subquery body starts from. While a seed is set on the calling thread, every EmptyRow leaf built
// and pulled on that thread yields a copy of the seed (widened to the frame) instead of an all-Null row, so
// a body planned with imported names finds those names bound.

#include <optional>
#include <span>

#include "cypher/exec/row.h"

namespace pelmanor {

// Sets the seed for the lifetime of the object; the previous seed (of an enclosing body) comes back when
// it ends. The row is borrowed and must outlive the scope.
class ScopedSeedRow {
  public:
    explicit ScopedSeedRow(const Row* seed) noexcept;
    ~ScopedSeedRow();
    ScopedSeedRow(const ScopedSeedRow&) = delete;
    ScopedSeedRow& operator=(const ScopedSeedRow&) = delete;

  private:
    const Row* previous_;
};

// The calling thread's seed, or null.
const Row* current_seed_row() noexcept;

// A row of the frame's width: a copy of the seed's cells (the rest Null), or all Null without a seed.
Row seeded_row(std::size_t width);

// Rows that stand in for the one row of an EmptyRow leaf: a leaf built on the calling thread while the scope
// is open keeps the batch and yields a whole copy of each of its rows in order (cells past the frame's width
// included), so a plan built once runs over many starting rows. Leaves built after the scope ends, such as
// those of subquery bodies evaluated while the plan runs, are not affected. The rows must outlive the
// operators built in the scope.
class ScopedSeedBatch {
  public:
    explicit ScopedSeedBatch(std::span<const Row> rows) noexcept;
    ~ScopedSeedBatch();
    ScopedSeedBatch(const ScopedSeedBatch&) = delete;
    ScopedSeedBatch& operator=(const ScopedSeedBatch&) = delete;

  private:
    std::optional<std::span<const Row>> previous_;
};

// The calling thread's seed batch, or none.
std::optional<std::span<const Row>> current_seed_batch() noexcept;

// The context row of a pattern evaluated inside an expression: the ContextSeed leaf of the pattern's plan
// hands out one copy of it. The scope installs a copy of `row` and empties the cell when it ends (a row of
// an enclosing scope comes back).
class ScopedContextSeed {
  public:
    explicit ScopedContextSeed(Row row);
    ~ScopedContextSeed();
    ScopedContextSeed(const ScopedContextSeed&) = delete;
    ScopedContextSeed& operator=(const ScopedContextSeed&) = delete;

  private:
    std::optional<Row> previous_;
};

// The calling thread's context row, or null when none is installed.
const Row* context_seed_row() noexcept;

}  // namespace pelmanor
