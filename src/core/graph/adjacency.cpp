#include "core/graph/adjacency.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>


namespace pelmanor {

namespace {

struct FreeEntries {
    void operator()(AdjacencyEntry* p) const noexcept { std::free(p); }
};
using EntryBlock = std::unique_ptr<AdjacencyEntry, FreeEntries>;

EntryBlock allocate_block(std::size_t entries) {
    auto* p = static_cast<AdjacencyEntry*>(std::malloc(entries * sizeof(AdjacencyEntry)));
    if (p == nullptr) std::abort();
    return EntryBlock(p);
}

}  // namespace

// The overflow lists of one direction, addressed directly by node id in chunks of 1024 nodes made on first
// use. The entries live in an arena of large blocks: a list that outgrows its room moves to a room twice
// the size, and the room it leaves is counted as waste; once the waste passes the room in use, every list
// is packed into fresh blocks. An added entry so costs no allocation of its own, and dropping the arrays
// frees a few large blocks instead of one block per node.
class AdjacencyArrays::Overflow {
  public:
    OverflowList* find(std::uint32_t node) {
        Chunk* c = chunk(node);
        return c != nullptr && c->has(node & kChunkMask) ? &c->lists[node & kChunkMask] : nullptr;
    }

    // The node's list, made empty when it had none (`inserted` tells which).
    OverflowList& find_or_insert(std::uint32_t node, bool& inserted) {
        const std::size_t ci = node >> kChunkBits;
        if (ci >= chunks_.size()) chunks_.resize(ci + 1);
        if (!chunks_[ci]) chunks_[ci] = std::make_unique<Chunk>();
        Chunk& c = *chunks_[ci];
        const std::uint32_t slot = node & kChunkMask;
        inserted = !c.has(slot);
        if (inserted) {
            c.present[slot >> 6] |= std::uint64_t{1} << (slot & 63);
            c.lists[slot] = OverflowList{};
            ++count_;
            max_node_ = std::max<std::uint64_t>(max_node_, node);
        }
        return c.lists[slot];
    }

    void erase(std::uint32_t node) {
        Chunk* c = chunk(node);
        const std::uint32_t slot = node & kChunkMask;
        if (c == nullptr || !c->has(slot)) return;
        release(c->lists[slot]);
        c->present[slot >> 6] &= ~(std::uint64_t{1} << (slot & 63));
        --count_;
    }

    // Gives the list an empty room of `cap` entries, keeping its first `keep` entries (copied from `from`).
    void place(OverflowList& list, std::uint32_t cap, const AdjacencyEntry* from, std::uint32_t keep) {
        if (waste_ > kBlockEntries && waste_ > used_ / 4) {
            const bool own = from == list.data;
            repack();
            if (own) from = list.data;  // the repack moved the list
        }
        AdjacencyEntry* room = allocate(cap);
        if (keep != 0) std::memcpy(room, from, std::size_t{keep} * sizeof(AdjacencyEntry));
        release(list);
        list.data = room;
        list.cap = cap;
        list.len = keep;
        used_ += cap;
    }

    void release(OverflowList& list) {
        used_ -= list.cap;
        waste_ += list.cap;
        list = OverflowList{list.data, list.len, 0};
    }

    std::size_t count() const { return count_; }
    // Entries in the rooms the lists hold.
    std::size_t room() const { return used_; }
    std::uint64_t max_node() const { return max_node_; }

    std::size_t memory_bytes() const {
        std::size_t bytes = chunks_.capacity() * sizeof(chunks_[0]) + block_entries_ * sizeof(AdjacencyEntry);
        for (const auto& c : chunks_) bytes += c ? sizeof(Chunk) : 0;
        return bytes;
    }

  private:
    static constexpr unsigned kChunkBits = 10;
    static constexpr std::uint32_t kChunkSize = std::uint32_t{1} << kChunkBits;
    static constexpr std::uint32_t kChunkMask = kChunkSize - 1;
    static constexpr std::size_t kBlockEntries = std::size_t{1} << 16;

    struct Chunk {
        OverflowList lists[kChunkSize];
        std::uint64_t present[kChunkSize / 64] = {};
        bool has(std::uint32_t slot) const { return ((present[slot >> 6] >> (slot & 63)) & 1) != 0; }
    };

    Chunk* chunk(std::uint32_t node) const {
        const std::size_t ci = node >> kChunkBits;
        return ci < chunks_.size() ? chunks_[ci].get() : nullptr;
    }

    AdjacencyEntry* allocate(std::size_t cap) {
        if (cap > kBlockEntries / 4) {
            blocks_.push_back(allocate_block(cap));
            block_entries_ += cap;
            return blocks_.back().get();
        }
        if (cap > bump_left_) {
            waste_ += bump_left_;
            blocks_.push_back(allocate_block(kBlockEntries));
            block_entries_ += kBlockEntries;
            bump_ = blocks_.back().get();
            bump_left_ = kBlockEntries;
        }
        AdjacencyEntry* room = bump_;
        bump_ += cap;
        bump_left_ -= cap;
        return room;
    }

    // Moves every list into fresh blocks, each keeping its room, and frees the old blocks.
    void repack() {
        std::vector<EntryBlock> old = std::move(blocks_);
        blocks_.clear();
        block_entries_ = 0;
        bump_ = nullptr;
        bump_left_ = 0;
        waste_ = 0;
        for (auto& c : chunks_) {
            if (!c) continue;
            for (std::uint32_t slot = 0; slot < kChunkSize; ++slot) {
                OverflowList& list = c->lists[slot];
                if (!c->has(slot) || list.cap == 0) continue;
                AdjacencyEntry* room = allocate(list.cap);
                if (list.len != 0) std::memcpy(room, list.data, std::size_t{list.len} * sizeof(AdjacencyEntry));
                list.data = room;
            }
        }
    }

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<EntryBlock> blocks_;
    AdjacencyEntry* bump_ = nullptr;
    std::size_t bump_left_ = 0;
    std::size_t block_entries_ = 0;
    std::size_t used_ = 0;   // entries in the rooms of lists
    std::size_t waste_ = 0;  // entries in rooms no list holds
    std::size_t count_ = 0;
    std::uint64_t max_node_ = 0;
};

AdjacencyArrays::AdjacencyArrays() = default;
AdjacencyArrays::~AdjacencyArrays() = default;
AdjacencyArrays::AdjacencyArrays(AdjacencyArrays&&) noexcept = default;
AdjacencyArrays& AdjacencyArrays::operator=(AdjacencyArrays&&) noexcept = default;

AdjacencyArrays::OverflowList* AdjacencyArrays::overflow_list(std::uint64_t node) {
    return overflow_ ? overflow_->find(static_cast<std::uint32_t>(node)) : nullptr;
}

const AdjacencyArrays::OverflowList* AdjacencyArrays::overflow_list(std::uint64_t node) const {
    return overflow_ ? overflow_->find(static_cast<std::uint32_t>(node)) : nullptr;
}

std::span<AdjacencyEntry> AdjacencyArrays::items(OverflowList& list) {
    return {list.data, list.len};
}

std::span<const AdjacencyEntry> AdjacencyArrays::entries(std::uint64_t node) const {
    settle();
    return current(node);
}

std::span<const AdjacencyEntry> AdjacencyArrays::current(std::uint64_t node) const {
    if (const auto* list = overflow_list(node)) return {list->data, list->len};
    if (node < spans_.size()) {
        const AdjacencySpan s = spans_[node];
        return {entries_.data() + s.offset, s.length};
    }
    return {};
}

std::uint64_t AdjacencyArrays::len(std::uint64_t node) const {
    settle();
    if (const auto* list = overflow_list(node)) return list->len;
    if (node < spans_.size()) return spans_[node].length;
    return 0;
}

bool AdjacencyArrays::has_overflow(std::uint64_t node) const {
    settle();
    return overflow_list(node) != nullptr;
}

std::size_t AdjacencyArrays::overflow_list_count() const {
    settle();
    return overflow_ ? overflow_->count() : 0;
}

std::size_t AdjacencyArrays::memory_bytes() const {
    std::size_t bytes = spans_.capacity() * sizeof(AdjacencySpan) +
                        entries_.capacity() * sizeof(AdjacencyEntry);
    if (overflow_) bytes += overflow_->memory_bytes();
    return bytes;
}

namespace {

constexpr std::uint32_t kMinListRoom = 4;

}  // namespace

AdjacencyArrays::OverflowList& AdjacencyArrays::ensure_overflow_list(std::uint64_t node) {
    settle();
    if (!overflow_) overflow_ = std::make_unique<Overflow>();
    bool inserted = false;
    OverflowList& list = overflow_->find_or_insert(static_cast<std::uint32_t>(node), inserted);
    if (inserted && node < spans_.size() && spans_[node].length != 0) {
        const AdjacencySpan s = spans_[node];
        overflow_->place(list, std::max(kMinListRoom, s.length), entries_.data() + s.offset, s.length);
    }
    return list;
}

void AdjacencyArrays::grow(OverflowList& list) {
    const std::uint32_t cap = list.cap == 0 ? kMinListRoom : list.cap + std::max(list.cap / 2, kMinListRoom);
    overflow_->place(list, std::max(cap, list.len + 1), list.data, list.len);
}

void AdjacencyArrays::ensure_overflow(std::uint64_t node) {
    ensure_overflow_list(node);
}

void AdjacencyArrays::add_entry(std::uint64_t node, AdjacencyEntry entry) {
    OverflowList& list = ensure_overflow_list(node);
    if (list.len == list.cap) grow(list);
    list.data[list.len++] = entry;
}

void AdjacencyArrays::remove_entry(std::uint64_t node, std::uint32_t edge) {
    remove_entries_if(node, [edge](std::uint32_t e) { return e == edge; });
}

void AdjacencyArrays::clear_node(std::uint64_t node) {
    settle();
    if (node < spans_.size() && spans_[node].length != 0) {
        // An empty list shadows the dense span from now on; the room the old list held is given up.
        if (!overflow_) overflow_ = std::make_unique<Overflow>();
        bool inserted = false;
        OverflowList& list = overflow_->find_or_insert(static_cast<std::uint32_t>(node), inserted);
        overflow_->release(list);
        list.len = 0;
        return;
    }
    if (overflow_) overflow_->erase(static_cast<std::uint32_t>(node));
}

void AdjacencyArrays::attach_log(AdjacencyLog* log, bool outgoing) {
    settle();
    log_ = log;
    outgoing_ = outgoing;
}

void AdjacencyArrays::settle_pair(AdjacencyArrays& out, AdjacencyArrays& in) {
    AdjacencyLog* log = out.log_;
    if (log == nullptr || log != in.log_ || out.pending_count() == 0 || in.pending_count() == 0) {
        out.settle();
        in.settle();
        return;
    }
    // The two folds only read the log and the records; the log empties once both are done.
    tbb::parallel_invoke([&] { out.fold_log(false); }, [&] { in.fold_log(false); });
    log->clear();
}

void AdjacencyArrays::fold_log(bool release) {
    AdjacencyLog& log = *log_;
    const int side = outgoing_ ? 0 : 1;
    const std::size_t from = log.folded[side];
    const std::size_t fresh = log.size - from;
    // Marked folded first: placing entries below reads the lists, which must not fold again.
    log.folded[side] = log.size;
    const auto node_of = [&](const AdjacencyLog::Edge& e) { return outgoing_ ? e.source : e.target; };
    const auto entry_of = [&](const AdjacencyLog::Edge& e) {
        return AdjacencyEntry{e.edge, outgoing_ ? e.target : e.source, e.edge_type};
    };
    const auto add_one_by_one = [&] {
        log.for_each_from(from, [&](std::span<const AdjacencyLog::Edge> slice) {
            for (const AdjacencyLog::Edge& e : slice) add_entry(node_of(e), entry_of(e));
        });
    };
    // A short log over large lists is cheaper to place entry by entry than to copy every list for.
    if (fresh * 4 < entries_.size() + (overflow_ ? overflow_->room() : 0)) {
        add_one_by_one();
    } else {
        // Each node's new entries are counted first (the log holds only ids, so this reads the records
        // once), then every list is laid out anew with room for them, and a second reading places them.
        std::vector<AdjacencySpan> spans(
            std::max<std::uint64_t>(spans_.size(), overflow_ && overflow_->count() != 0 ? overflow_->max_node() + 1 : 0));
        log.for_each_from(from, [&](std::span<const AdjacencyLog::Edge> slice) {
            for (const AdjacencyLog::Edge& e : slice) {
                const std::uint32_t n = node_of(e);
                if (n >= spans.size()) spans.resize(std::uint64_t{n} + 1);
                ++spans[n].length;
            }
        });
        std::uint64_t total = 0;
        for (std::uint64_t n = 0; n < spans.size(); ++n) {
            spans[n].length += static_cast<std::uint32_t>(current(n).size());
            total += spans[n].length;
        }
        // The dense part addresses its entries with 32-bit offsets; past that the overflow takes them.
        if (total > std::numeric_limits<std::uint32_t>::max()) {
            std::vector<AdjacencySpan>().swap(spans);
            add_one_by_one();
        } else {
            std::vector<AdjacencyEntry> entries(total);
            std::uint64_t at = 0;
            for (std::uint64_t n = 0; n < spans.size(); ++n) {
                const std::span<const AdjacencyEntry> list = current(n);
                if (!list.empty()) std::memcpy(entries.data() + at, list.data(), list.size() * sizeof(AdjacencyEntry));
                // The span's length is for now the count of entries placed so far.
                const std::uint32_t length = spans[n].length;
                spans[n] = AdjacencySpan{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(list.size())};
                at += length;
            }
            overflow_.reset();
            std::vector<AdjacencySpan>().swap(spans_);
            std::vector<AdjacencyEntry>().swap(entries_);
            log.for_each_from(from, [&](std::span<const AdjacencyLog::Edge> slice) {
                for (const AdjacencyLog::Edge& e : slice) {
                    AdjacencySpan& sp = spans[node_of(e)];
                    entries[std::uint64_t{sp.offset} + sp.length++] = entry_of(e);
                }
            });
            spans_ = std::move(spans);
            entries_ = std::move(entries);
        }
    }
    // Both directions hold every logged edge now: the log's memory goes back.
    if (release && log.folded[1 - side] == log.size) log.clear();
}

void AdjacencyArrays::compact() {
    settle();
    // A few changed lists over a large dense part are not worth a copy of all of it.
    if (!overflow_ || overflow_->room() * 4 < entries_.size()) return;
    const std::uint64_t node_count =
        std::max<std::uint64_t>(spans_.size(), overflow_->count() == 0 ? 0 : overflow_->max_node() + 1);
    std::uint64_t total = 0;
    for (std::uint64_t n = 0; n < node_count; ++n) total += len(n);
    // The dense part addresses its entries with 32-bit offsets.
    if (total > std::numeric_limits<std::uint32_t>::max()) return;
    std::vector<AdjacencySpan> spans(node_count);
    std::vector<AdjacencyEntry> entries(total);
    std::uint64_t at = 0;
    for (std::uint64_t n = 0; n < node_count; ++n) {
        const std::span<const AdjacencyEntry> list = current(n);
        spans[n] = AdjacencySpan{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(list.size())};
        if (!list.empty()) std::memcpy(entries.data() + at, list.data(), list.size() * sizeof(AdjacencyEntry));
        at += list.size();
    }
    spans_ = std::move(spans);
    entries_ = std::move(entries);
    overflow_.reset();
}

AdjacencyArrays AdjacencyArrays::build_one(std::span<const AdjacencyEdge> edges, std::uint64_t node_count,
                                           bool outgoing) {
    AdjacencyArrays out;
    const auto key_of = [outgoing](const AdjacencyEdge& e) { return outgoing ? e.source : e.target; };
    std::vector<std::uint32_t> counters(node_count, 0);
    for (const AdjacencyEdge& e : edges) {
        const std::uint64_t k = key_of(e);
        if (k < node_count) ++counters[k];
    }
    out.spans_.resize(node_count);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < node_count; ++i) {
        out.spans_[i] = AdjacencySpan{static_cast<std::uint32_t>(total), counters[i]};
        total += counters[i];
    }
    out.entries_.resize(total);
    std::fill(counters.begin(), counters.end(), 0);
    for (const AdjacencyEdge& e : edges) {
        const std::uint64_t k = key_of(e);
        if (k >= node_count) continue;
        const std::uint64_t pos = static_cast<std::uint64_t>(out.spans_[k].offset) + counters[k]++;
        const NodeId other = outgoing ? e.target : e.source;
        out.entries_[pos] =
            AdjacencyEntry{static_cast<std::uint32_t>(e.id), static_cast<std::uint32_t>(other), e.edge_type};
    }
    return out;
}

AdjacencyArrays AdjacencyArrays::from_dense(std::vector<AdjacencySpan> spans,
                                            std::vector<AdjacencyEntry> entries) {
    AdjacencyArrays out;
    out.spans_ = std::move(spans);
    out.entries_ = std::move(entries);
    return out;
}

std::pair<AdjacencyArrays, AdjacencyArrays> AdjacencyArrays::rebuild_parallel(
    std::span<const AdjacencyEdge> edges, std::uint64_t node_count) {
    AdjacencyArrays out_arrays;
    AdjacencyArrays in_arrays;
    tbb::parallel_invoke([&] { out_arrays = build_one(edges, node_count, true); },
                         [&] { in_arrays = build_one(edges, node_count, false); });
    return {std::move(out_arrays), std::move(in_arrays)};
}

}  // namespace pelmanor
