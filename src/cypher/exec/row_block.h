#pragma once
// A block of rows that operators hand out together (Operator::next_batch). The block keeps the buffers of
// rows it no longer holds: clearing it drops the cells but not the buffers, so a consumer that clears the
// block after each pull gets the next rows written into the same buffers, with no trip through the row
// pool per row. A consumer that keeps every row (the drain of a plan) simply never clears it.

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "cypher/exec/row.h"

namespace pelmanor {

class RowBlock {
  public:
    RowBlock() = default;
    RowBlock(const RowBlock&) = delete;
    RowBlock& operator=(const RowBlock&) = delete;
    RowBlock(RowBlock&&) noexcept = default;
    RowBlock& operator=(RowBlock&&) noexcept = default;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Row& operator[](std::size_t i) noexcept { return rows_[i]; }
    const Row& operator[](std::size_t i) const noexcept { return rows_[i]; }
    Row& back() noexcept { return rows_[size_ - 1]; }
    std::span<Row> rows() noexcept { return {rows_.data(), size_}; }
    std::span<const Row> rows() const noexcept { return {rows_.data(), size_}; }

    // A new last row holding a copy of the cells (boxed values deeply).
    Row& push_copy(std::span<const Slot> cells) {
        Row& row = spare();
        std::vector<Slot>& out = row.cells();
        if (out.capacity() == 0) out = row_pool_take();
        // In one insertion into the emptied buffer: its end is set once, not reloaded after every cell.
        out.insert(out.end(), cells.begin(), cells.end());
        return row;
    }
    // A new last row of `width` Null cells.
    Row& push_nulls(std::size_t width) {
        Row& row = spare();
        std::vector<Slot>& out = row.cells();
        if (out.capacity() == 0) out = row_pool_take();
        out.resize(width);
        return row;
    }
    // A new last row that takes over the cells of `row`; `row` gets an empty buffer in exchange (the one
    // the block kept, or none). Growing the block may run out of memory (std::bad_alloc).
    Row& push_swap(Row& row) {
        Row& out = spare();
        std::swap(out.cells(), row.cells());
        return out;
    }
    // A new last row moved in from `row` (which takes the kept buffer, if any, to drop it).
    Row& push(Row&& row) { return push_swap(row); }

    // Drops every row past the first n, keeping their buffers.
    void truncate(std::size_t n) noexcept {
        for (std::size_t i = n; i < size_; ++i) rows_[i].cells().clear();
        if (n < size_) size_ = n;
    }
    // Drops every row, keeping the buffers for the next rows.
    void clear() noexcept { truncate(0); }
    // The rows, moved out; the block is left empty, without buffers.
    std::vector<Row> take_rows() {
        rows_.resize(size_);
        size_ = 0;
        return std::exchange(rows_, std::vector<Row>());
    }

    // Appends a row per id, from ids[position] on and at most `max` of them, each of `width` Null cells
    // but the node in `slot`; advances position. True when ids remain.
    bool push_node_rows(std::span<const NodeId> ids, std::size_t& position, std::size_t slot, std::size_t width,
                        std::size_t max) {
        const std::size_t end = position + std::min(max, ids.size() - position);
        for (; position < end; ++position) push_nulls(width)[slot].set_node_ref(ids[position]);
        return position < ids.size();
    }

  private:
    // The next row slot: a kept buffer when there is one, else a new empty row.
    Row& spare() {
        if (size_ == rows_.size()) rows_.emplace_back();
        return rows_[size_++];
    }

    std::vector<Row> rows_;  // the first size_ are the block; the others are emptied buffers kept for reuse
    std::size_t size_ = 0;
};

}  // namespace pelmanor
