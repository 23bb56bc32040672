#pragma once
// Per-direction adjacency: a dense, read-optimised layout built at load (one span per node into a shared
// entry buffer) plus an overflow map holding a private, complete copy of every list changed since.
//
// A bulk load may hold new edges back instead: they go to a log the two directions share (an
// AdjacencyLog attached to both), in the order they arrive, and each direction folds them into its lists
// at once on its first read or change. A fold of many entries builds the dense layout anew, so a load
// pays one sequential append per edge and ends with dense lists and no overflow; the lists read exactly
// as if each entry had been added by add_entry. The fold happens inside reads too, so the log must be
// folded before the arrays are read by more than one thread (the writer detaches it before readers run).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/graph/types.h"

namespace pelmanor {

// One adjacent edge seen from one node: three consecutive 32-bit words.
struct AdjacencyEntry {
    std::uint32_t edge = 0;       // low 32 bits of the EdgeId
    std::uint32_t neighbor = 0;   // low 32 bits of the NodeId at the other end
    std::uint32_t edge_type = 0;  // InternId of the edge type

    friend bool operator==(const AdjacencyEntry&, const AdjacencyEntry&) = default;
};
static_assert(sizeof(AdjacencyEntry) == 12);

// Where one edge stands in its source's outgoing list and in its target's incoming list.
struct AdjacencyPlaces {
    static constexpr std::uint32_t kAtEnd = ~std::uint32_t{0};
    std::uint32_t out = kAtEnd;
    std::uint32_t in = kAtEnd;
};

struct AdjacencySpan {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// An edge as the adjacency build consumes it.
struct AdjacencyEdge {
    EdgeId id = 0;
    NodeId source = 0;
    NodeId target = 0;
    InternId edge_type = 0;
};

// New edges a bulk load has not entered into the lists yet, shared by the two directions of a graph.
// The log keeps only the edges' ids, in the order they arrived, as runs of consecutive ids (a load hands
// out ids one after another, so a whole load is one run); a fold reads each edge's ends and type from
// the graph's records through `source`. The records must therefore outlive their logging: an edge's
// record is not removed while the edge is still logged (the graph folds the log first). Each direction
// folds the edges past its own mark; once both have folded all, the log empties.
struct AdjacencyLog {
    struct Edge {
        std::uint32_t edge = 0;
        std::uint32_t source = 0;
        std::uint32_t target = 0;
        std::uint32_t edge_type = 0;
    };
    // Where a fold finds the logged edges' ends.
    class Source {
      public:
        // Writes the edges of the ids first, first + 1, ... first + count - 1 that have a record to `out`
        // (room for `count`), in id order; how many it wrote.
        virtual std::size_t ends(std::uint32_t first, std::uint32_t count, Edge* out) const = 0;
        // A number above every node the logged edges join (a fold on the pool counts per node up to it).
        virtual std::uint64_t node_bound() const = 0;

      protected:
        ~Source() = default;
    };
    struct Run {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    void push(std::uint32_t edge) {
        if (!runs.empty() && runs.back().first + runs.back().count == edge && runs.back().count != ~std::uint32_t{0}) {
            ++runs.back().count;
        } else {
            runs.push_back(Run{edge, 1});
        }
        ++size;
    }
    // Takes back the last push.
    void pop_last() noexcept {
        if (--runs.back().count == 0) runs.pop_back();
        --size;
    }
    void clear() {
        std::vector<Run>().swap(runs);
        size = 0;
        folded[0] = folded[1] = 0;
    }
    // The log position of this edge, looked for from position `from` on (the log's size when it is
    // not there).
    std::size_t position_of(std::uint32_t edge, std::size_t from) const noexcept {
        std::size_t at = 0;
        for (const Run& run : runs) {
            if (at + run.count > from && edge >= run.first && edge - run.first < run.count &&
                at + (edge - run.first) >= from) {
                return at + (edge - run.first);
            }
            at += run.count;
        }
        return size;
    }
    // Calls f(span of Edge) for the logged edges from position `from` on, in log order, a slice at a time
    // (an edge without a record is left out).
    template <typename F>
    void for_each_from(std::size_t from, F&& f) const {
        for_each_between(from, size, std::forward<F>(f));
    }
    // The same for the edges at positions [from, to).
    template <typename F>
    void for_each_between(std::size_t from, std::size_t to, F&& f) const;

    std::vector<Run> runs;
    std::size_t size = 0;                 // edges logged
    std::size_t folded[2] = {0, 0};       // outgoing, incoming
    const Source* source = nullptr;
};

template <typename F>
void AdjacencyLog::for_each_between(std::size_t from, std::size_t to, F&& f) const {
    constexpr std::uint32_t kSlice = 2048;
    Edge slice[kSlice];
    std::size_t at = 0;  // log position of the current run's first edge
    for (const Run& run : runs) {
        if (at >= to) break;
        if (at + run.count <= from) {
            at += run.count;
            continue;
        }
        std::uint32_t skip = from > at ? static_cast<std::uint32_t>(from - at) : 0;
        const std::uint32_t stop = static_cast<std::uint32_t>(std::min<std::size_t>(run.count, to - at));
        while (skip < stop) {
            const std::uint32_t n = std::min(kSlice, stop - skip);
            const std::size_t got = source->ends(run.first + skip, n, slice);
            if (got != 0) f(std::span<const Edge>(slice, got));
            skip += n;
        }
        at += run.count;
    }
}

class AdjacencyArrays {
public:
    AdjacencyArrays();
    ~AdjacencyArrays();
    AdjacencyArrays(AdjacencyArrays&&) noexcept;
    AdjacencyArrays& operator=(AdjacencyArrays&&) noexcept;
    AdjacencyArrays(const AdjacencyArrays&) = delete;
    AdjacencyArrays& operator=(const AdjacencyArrays&) = delete;

    // The node's current list: its overflow list if it has one, else its span, else empty.
    // Valid until the next change to these arrays.
    std::span<const AdjacencyEntry> entries(std::uint64_t node) const;
    // Length of the current list without building it.
    std::uint64_t len(std::uint64_t node) const;

    // Gives the node an overflow list (a copy of its span entries) unless it has one.
    void ensure_overflow(std::uint64_t node);
    // Attaches the log these arrays take new edges from, as the outgoing or the incoming direction;
    // null detaches it after folding what it holds. The log must outlive its attachment.
    void attach_log(AdjacencyLog* log, bool outgoing);
    // Folds the log's edges this direction has not folded yet into the lists.
    void settle() const {
        if (log_ != nullptr && log_->folded[outgoing_ ? 0 : 1] < log_->size) [[unlikely]]
            const_cast<AdjacencyArrays*>(this)->fold_log();
    }
    // Folds what the log holds into both directions at once, each on a thread of its own (both must be
    // attached to the same log, as outgoing and incoming).
    static void settle_pair(AdjacencyArrays& out, AdjacencyArrays& in);
    // The log's edges this direction has not folded yet.
    std::size_t pending_count() const {
        return log_ == nullptr ? 0 : log_->size - log_->folded[outgoing_ ? 0 : 1];
    }
    // Appends one entry to the node's list; nothing is de-duplicated.
    void add_entry(std::uint64_t node, AdjacencyEntry entry);
    // Puts one entry at `position` of the node's list, the entries from there on moving one place back;
    // a position past the end appends. The inverse of removing the entry that stood there.
    void insert_entry(std::uint64_t node, std::uint64_t position, AdjacencyEntry entry);
    // Removes every entry with this edge id, keeping the order of the rest. The node gets an overflow
    // list even when nothing matches.
    void remove_entry(std::uint64_t node, std::uint32_t edge);
    // Removes every entry whose edge id the predicate accepts, in one pass (used to drop many edges of one
    // node at once). Same overflow rule as remove_entry.
    template <typename Pred>
    void remove_entries_if(std::uint64_t node, Pred&& pred);
    // Leaves the node with an empty list.
    void clear_node(std::uint64_t node);

    // Folds every overflow list into a new dense part holding each node's current list exactly, and
    // drops the overflow: after a bulk load the lists cost no more than a load's build. What each node's
    // list reads, and its order, stay as they were. Does nothing when the overflow holds less than a
    // quarter of the dense part's entries (a copy of all of it would cost more than it saves).
    void compact();

    std::size_t span_count() const {
        settle();
        return spans_.size();
    }
    std::size_t dense_entry_count() const {
        settle();
        return entries_.size();
    }
    // Entries the lists hold room for, without folding the log (a fold of fewer than a quarter of this
    // many logged edges places them one by one instead of building the lists anew).
    std::size_t held_entries() const;
    bool has_overflow(std::uint64_t node) const;
    std::size_t overflow_list_count() const;
    // Bytes held by the dense part and the overflow lists (for measurements).
    std::size_t memory_bytes() const;
    // Entries the overflow keeps room for beyond what its lists hold: the unused tails of the lists'
    // rooms and the rooms no list holds (for measurements and tests).
    std::size_t overflow_slack() const;
    // How many times the overflow packed its lists afresh (for tests).
    std::size_t overflow_packings() const;

    // Builds both directions from an edge list by counting sort keyed by source (outgoing) and target
    // (incoming); the two directions are built at the same time on the worker pool. Edges whose key is at or
    // above node_count take no part in that direction. Within a node, entries keep the edge-list order.
    // Precondition: at most 2^32 - 1 entries per direction (ids are below 2^32).
    static std::pair<AdjacencyArrays, AdjacencyArrays> rebuild_parallel(std::span<const AdjacencyEdge> edges,
                                                                        std::uint64_t node_count);

    // The fewest logged edges per part of a fold built on the pool; 0 restores the default (for tests).
    static void set_fold_part_for_tests(std::size_t edges);

    // Arrays from a finished dense layout: spans_[n] names node n's entries in `entries` (a loader that
    // sorted the entries itself). No overflow lists.
    static AdjacencyArrays from_dense(std::vector<AdjacencySpan> spans, std::vector<AdjacencyEntry> entries);

private:
    class Overflow;
    struct OverflowSlot;
    // Folds the log's edges past this direction's mark; empties the log when the other direction has
    // folded them too, unless `release` is false (the other direction may be reading the log meanwhile).
    void fold_log(bool release = true);
    // The new layout of a fold of the log's edges [from, log size) into every list, built on the pool: the
    // log is cut into `chunks` parts, each counted per node and then placed after the parts before it, so
    // that every list reads as the serial build's. Nothing here changes until it is all built; false when
    // the lists would pass 32-bit offsets (nothing changed).
    bool fold_log_parallel(std::size_t from, std::size_t chunks);
    // The node's overflow slot, made (holding a copy of its span) when it has none.
    OverflowSlot& ensure_slot(std::uint64_t node);
    // The node's current list, without folding the log first.
    std::span<const AdjacencyEntry> current(std::uint64_t node) const;
    // The node's overflow list, made first when it has none, for changing in place.
    std::span<AdjacencyEntry> writable(std::uint64_t node);
    // Cuts the node's overflow list to its first `length` entries.
    void truncate(std::uint64_t node, std::uint32_t length);
    static AdjacencyArrays build_one(std::span<const AdjacencyEdge> edges, std::uint64_t node_count,
                                     bool outgoing);

    std::vector<AdjacencySpan> spans_;
    std::vector<AdjacencyEntry> entries_;
    std::unique_ptr<Overflow> overflow_;
    AdjacencyLog* log_ = nullptr;
    bool outgoing_ = true;
};

template <typename Pred>
void AdjacencyArrays::remove_entries_if(std::uint64_t node, Pred&& pred) {
    const std::span<AdjacencyEntry> all = writable(node);
    std::uint32_t out = 0;
    for (const AdjacencyEntry& e : all) {
        if (!pred(e.edge)) all[out++] = e;
    }
    if (out != all.size()) truncate(node, out);
}

}  // namespace pelmanor
