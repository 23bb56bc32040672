#include "core/graph/adjacency.h"

#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <utility>


namespace pelmanor {

namespace {

// Logged edges per part of a fold on the pool, at the least (tests set fewer).
constexpr std::size_t kFoldPart = std::size_t{1} << 16;
std::atomic<std::size_t> fold_part{kFoldPart};

// Rooms in the overflow arena come in classes of these sizes (in entries), indexed by a 5-bit code: every
// size up to 6, then steps of about a quarter, so a list leaves little of its room unused. Code 0 marks a
// node without an overflow list and code 1 a list without room; a list longer than the largest room has
// a block of its own (code 31).
constexpr std::uint32_t kRoomSizes[32] = {0,  0,  1,  2,  3,  4,   5,   6,   8,   10,  12,  14,  16,  20,  24, 28,
                                          32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr std::uint32_t kNoList = 0;
constexpr std::uint32_t kNoRoom = 1;
constexpr std::uint32_t kOwnBlock = 31;
constexpr std::uint32_t kLargestRoom = kRoomSizes[kOwnBlock - 1];

// For every list length up to the largest room, the code of the smallest room that holds it.
struct RoomCodeTable {
    std::uint8_t of[kLargestRoom + 1] = {};
    constexpr RoomCodeTable() {
        std::uint32_t c = kNoRoom;
        for (std::uint32_t n = 0; n <= kLargestRoom; ++n) {
            while (kRoomSizes[c] < n) ++c;
            of[n] = static_cast<std::uint8_t>(c);
        }
    }
};
constexpr RoomCodeTable kRoomCodeOf;

// Memory for the lists ran out: the same failure as any other allocation's, which the statement (or the
// load, or the call) that asked for the room turns into its out-of-memory error. Every caller throws before
// it has changed anything.
[[noreturn]] void out_of_adjacency_memory() {
    throw std::bad_alloc();
}

}  // namespace

// A node's overflow list: the top 5 bits of `word` hold its room code, the bits below its length; `at`
// is the room's first entry in the arena (0 without room), or with kOwnBlock the index of its own block.
// An all-zero slot is a node without an overflow list.
struct AdjacencyArrays::OverflowSlot {
    std::uint32_t at = 0;
    std::uint32_t word = 0;
};

// The overflow lists of one direction. Each node has an 8-byte slot in a table addressed by node id; the
// entries live in one arena, in rooms of the sizes above. A list that outgrows its room moves to a room of
// the next size, and the room it leaves goes on a free list of its size for the next list that grows into
// it. Rooms no list holds are counted; whenever the arena's end passes another 2^16 entries while more
// than a sixteenth of it lies free, every list is packed afresh into a new arena instead. The packing
// also puts the lists back in node order, which a scan over many nodes reads much faster. Both the table and
// the arena are mappings that grow in place where they can, so an added entry costs no allocation of its
// own and dropping the arrays unmaps two regions instead of freeing one block per node.
class AdjacencyArrays::Overflow {
  public:
    using Slot = OverflowSlot;

    Overflow() { std::fill(std::begin(free_heads_), std::end(free_heads_), kNoFreeRoom); }
    ~Overflow() {
        for (OwnBlock& b : blocks_) std::free(b.data);
    }
    Overflow(const Overflow&) = delete;
    Overflow& operator=(const Overflow&) = delete;

    Slot* find(std::uint32_t node) const {
        if (node >= slots_.capacity()) return nullptr;
        Slot& s = slots_.data()[node];
        return s.word == 0 ? nullptr : &s;
    }

    // The node's list, made empty when it had none (`inserted` tells which).
    Slot& find_or_insert(std::uint32_t node, bool& inserted) {
        slots_.reserve(std::size_t{node} + 1);
        Slot& s = slots_.data()[node];
        inserted = s.word == 0;
        if (inserted) {
            s = no_room();
            ++count_;
            max_node_ = std::max<std::uint64_t>(max_node_, node);
        }
        return s;
    }

    void erase(std::uint32_t node) {
        Slot* s = find(node);
        if (s == nullptr) return;
        release(*s);
        *s = Slot{};
        --count_;
    }

    std::span<AdjacencyEntry> items(const Slot& s) const {
        if ((s.word >> kCodeShift) == kOwnBlock) [[unlikely]] {
            const OwnBlock& b = blocks_[s.at];
            return {b.data, b.len};
        }
        return {arena_.data() + s.at, s.word & kLengthMask};
    }

    void set_length(Slot& s, std::uint32_t length) {
        if ((s.word >> kCodeShift) == kOwnBlock) {
            blocks_[s.at].len = length;
        } else {
            s.word = (s.word & ~kLengthMask) | length;
        }
    }

    void append(Slot& s, const AdjacencyEntry& e) {
        const std::uint32_t code = s.word >> kCodeShift;
        const std::uint32_t len = s.word & kLengthMask;
        if (len < kRoomSizes[code]) [[likely]] {
            arena_.data()[s.at + len] = e;
            ++s.word;
            return;
        }
        if (code == kOwnBlock) {
            if (OwnBlock& b = blocks_[s.at]; b.len < b.cap) {
                b.data[b.len++] = e;
                return;
            }
        }
        grow(s);
        append(s, e);
    }

    // Gives the list a room of at least `need` entries holding `keep` entries copied from `from` (which
    // may be the list's own room), and gives up the room it had.
    void place(Slot& s, std::uint32_t need, const AdjacencyEntry* from, std::uint32_t keep) {
        if (need > kLargestRoom) {
            place_own(s, need, from, keep);
            return;
        }
        const std::uint32_t code = kRoomCodeOf.of[need];
        // Taking a room may pack or move the arena, and the list's own entries with it.
        const bool own = keep != 0 && from == items(s).data();
        if (free_heads_[code] == kNoFreeRoom && (bump_ + kRoomSizes[code]) >> kStepBits != bump_ >> kStepBits &&
            free_ >= kMinFreeToPack && free_ > used_ / 16) {
            repack();
        }
        const std::uint32_t at = take(code);
        if (own) from = items(s).data();
        if (keep != 0) std::memcpy(arena_.data() + at, from, std::size_t{keep} * sizeof(AdjacencyEntry));
        release(s);
        s = Slot{at, (code << kCodeShift) | keep};
    }

    // Gives up the list's room; the list is left empty without room.
    void release(Slot& s) {
        const std::uint32_t code = s.word >> kCodeShift;
        if (code == kOwnBlock) {
            free_blocks_.push_back(s.at);  // first: it may throw, before the block is let go
            OwnBlock& b = blocks_[s.at];
            own_room_ -= b.cap;
            std::free(b.data);
            b = OwnBlock{};
        } else if (kRoomSizes[code] != 0) {
            used_ -= kRoomSizes[code];
            push_free(s.at, code);
        }
        s = no_room();
    }

    std::size_t count() const { return count_; }
    // Entries in the rooms the lists hold.
    std::size_t room() const { return used_ + own_room_; }
    std::uint64_t max_node() const { return max_node_; }
    std::size_t packings() const { return packings_; }

    // The memory the lists have touched: the slot table up to the highest node, the arena up to its end,
    // the own blocks.
    std::size_t memory_bytes() const {
        return (count_ == 0 ? 0 : (max_node_ + 1) * sizeof(Slot)) + std::size_t{bump_} * sizeof(AdjacencyEntry) +
               own_room_ * sizeof(AdjacencyEntry) + blocks_.capacity() * sizeof(OwnBlock);
    }

    std::size_t slack() const {
        std::size_t held = 0;
        for (std::size_t n = 0; n < slots_.capacity(); ++n) {
            if (slots_.data()[n].word != 0) held += items(slots_.data()[n]).size();
        }
        return bump_ + own_room_ - held;
    }

  private:
    static constexpr unsigned kCodeShift = 27;
    static constexpr std::uint32_t kLengthMask = (std::uint32_t{1} << kCodeShift) - 1;
    static constexpr std::uint32_t kNoFreeRoom = std::numeric_limits<std::uint32_t>::max();
    static constexpr unsigned kStepBits = 16;
    static constexpr std::size_t kMinFreeToPack = 4096;

    // An anonymous private mapping of T that grows with mremap (and may move when it does). Fresh pages
    // read as zero and cost no memory until they are written.
    template <typename T>
    class GrowingMapping {
      public:
        GrowingMapping() = default;
        ~GrowingMapping() { unmap(); }
        GrowingMapping(GrowingMapping&& o) noexcept
            : data_(std::exchange(o.data_, nullptr)), bytes_(std::exchange(o.bytes_, 0)) {}
        GrowingMapping& operator=(GrowingMapping&& o) noexcept {
            if (this != &o) {
                unmap();
                data_ = std::exchange(o.data_, nullptr);
                bytes_ = std::exchange(o.bytes_, 0);
            }
            return *this;
        }

        T* data() const { return data_; }
        std::size_t capacity() const { return bytes_ / sizeof(T); }

        // Room for at least n elements: the mapping at least doubles when it grows.
        void reserve(std::size_t n) {
            if (n <= capacity()) return;
            constexpr std::size_t kPage = 4096;
            const std::size_t bytes = (std::max(n * sizeof(T), bytes_ * 2) + kPage - 1) / kPage * kPage;
            void* p = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                       : ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) out_of_adjacency_memory();
            data_ = static_cast<T*>(p);
            bytes_ = bytes;
        }

      private:
        void unmap() {
            if (data_ != nullptr) ::munmap(data_, bytes_);
        }

        T* data_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // A list longer than the largest room: its entries in a heap block of its own.
    struct OwnBlock {
        AdjacencyEntry* data = nullptr;
        std::uint32_t len = 0;
        std::uint32_t cap = 0;
    };

    static Slot no_room() { return Slot{0, kNoRoom << kCodeShift}; }

    // Room for one more entry (may move the list).
    void grow(Slot& s) {
        const std::span<AdjacencyEntry> list = items(s);
        place(s, static_cast<std::uint32_t>(list.size()) + 1, list.data(), static_cast<std::uint32_t>(list.size()));
    }

    void place_own(Slot& s, std::uint32_t need, const AdjacencyEntry* from, std::uint32_t keep) {
        if ((s.word >> kCodeShift) == kOwnBlock && from == blocks_[s.at].data) {
            OwnBlock& b = blocks_[s.at];
            const auto cap = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::max<std::uint64_t>(need, b.cap + b.cap / 4ull), kLengthMask));
            auto* data = static_cast<AdjacencyEntry*>(std::realloc(b.data, std::size_t{cap} * sizeof(AdjacencyEntry)));
            if (data == nullptr) out_of_adjacency_memory();
            own_room_ += cap - b.cap;
            b = OwnBlock{data, keep, cap};
            return;
        }
        const std::uint32_t cap = std::max(need, kLargestRoom + kLargestRoom / 4);
        // Room for the block's entry and for the room given up, had before anything changes.
        if (free_blocks_.empty()) blocks_.reserve(blocks_.size() + 1);
        free_blocks_.reserve(free_blocks_.size() + 1);
        auto* data = static_cast<AdjacencyEntry*>(std::malloc(std::size_t{cap} * sizeof(AdjacencyEntry)));
        if (data == nullptr) out_of_adjacency_memory();
        if (keep != 0) std::memcpy(data, from, std::size_t{keep} * sizeof(AdjacencyEntry));
        release(s);
        std::uint32_t index = 0;
        if (!free_blocks_.empty()) {
            index = free_blocks_.back();
            free_blocks_.pop_back();
        } else {
            index = static_cast<std::uint32_t>(blocks_.size());
            blocks_.emplace_back();
        }
        blocks_[index] = OwnBlock{data, keep, cap};
        own_room_ += cap;
        s = Slot{index, kOwnBlock << kCodeShift};
    }

    // A room of the code's size: a free one, else a new one at the arena's end.
    std::uint32_t take(std::uint32_t code) {
        const std::uint32_t size = kRoomSizes[code];
        if (const std::uint32_t head = free_heads_[code]; head != kNoFreeRoom) {
            used_ += size;
            free_heads_[code] = arena_.data()[head].edge;
            free_ -= size;
            return head;
        }
        // Offsets are 32-bit; the last one stays free as the free lists' end mark.
        if (std::uint64_t{bump_} + size >= kNoFreeRoom) out_of_adjacency_memory();
        arena_.reserve(std::size_t{bump_} + size);
        used_ += size;
        const std::uint32_t at = bump_;
        bump_ += size;
        return at;
    }

    // Free rooms are chained through the edge word of their first entry.
    void push_free(std::uint32_t at, std::uint32_t code) {
        arena_.data()[at].edge = free_heads_[code];
        free_heads_[code] = at;
        free_ += kRoomSizes[code];
    }

    // Moves every list into a new arena, in node order, each in the smallest room that holds it.
    void repack() {
        // The new arena is had before anything changes; the lists then fit it without growing it again.
        GrowingMapping<AdjacencyEntry> fresh;
        fresh.reserve(used_ + used_ / 8);
        const GrowingMapping<AdjacencyEntry> old = std::move(arena_);
        arena_ = std::move(fresh);
        std::fill(std::begin(free_heads_), std::end(free_heads_), kNoFreeRoom);
        bump_ = 0;
        used_ = 0;
        free_ = 0;
        ++packings_;
        Slot* slots = slots_.data();
        const std::size_t n = count_ == 0 ? 0 : max_node_ + 1;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + 16 < n) __builtin_prefetch(old.data() + slots[i + 16].at);
            Slot& s = slots[i];
            const std::uint32_t code = s.word >> kCodeShift;
            if (kRoomSizes[code] == 0) continue;  // no list, no room or an own block
            const std::uint32_t len = s.word & kLengthMask;
            const std::uint32_t fit = kRoomCodeOf.of[len];
            const std::uint32_t at = kRoomSizes[fit] == 0 ? 0 : take(fit);
            if (len != 0) std::memcpy(arena_.data() + at, old.data() + s.at, std::size_t{len} * sizeof(AdjacencyEntry));
            s = Slot{at, (fit << kCodeShift) | len};
        }
    }

    GrowingMapping<Slot> slots_;
    GrowingMapping<AdjacencyEntry> arena_;
    std::uint32_t bump_ = 0;  // the arena's end: entries below it are in rooms
    std::uint32_t free_heads_[kOwnBlock];
    std::vector<OwnBlock> blocks_;
    std::vector<std::uint32_t> free_blocks_;
    std::size_t own_room_ = 0;  // entries in own blocks
    std::size_t used_ = 0;      // entries in the arena rooms of lists
    std::size_t free_ = 0;      // entries in arena rooms no list holds
    std::size_t count_ = 0;
    std::size_t packings_ = 0;
    std::uint64_t max_node_ = 0;
};

AdjacencyArrays::AdjacencyArrays() = default;
AdjacencyArrays::~AdjacencyArrays() = default;
AdjacencyArrays::AdjacencyArrays(AdjacencyArrays&&) noexcept = default;
AdjacencyArrays& AdjacencyArrays::operator=(AdjacencyArrays&&) noexcept = default;

std::span<const AdjacencyEntry> AdjacencyArrays::entries(std::uint64_t node) const {
    settle();
    return current(node);
}

std::span<const AdjacencyEntry> AdjacencyArrays::current(std::uint64_t node) const {
    if (overflow_) {
        if (const Overflow::Slot* s = overflow_->find(static_cast<std::uint32_t>(node))) return overflow_->items(*s);
    }
    if (node < spans_.size()) {
        const AdjacencySpan s = spans_[node];
        return {entries_.data() + s.offset, s.length};
    }
    return {};
}

std::uint64_t AdjacencyArrays::len(std::uint64_t node) const {
    settle();
    if (overflow_) {
        if (const Overflow::Slot* s = overflow_->find(static_cast<std::uint32_t>(node))) return overflow_->items(*s).size();
    }
    if (node < spans_.size()) return spans_[node].length;
    return 0;
}

std::size_t AdjacencyArrays::held_entries() const {
    return entries_.size() + (overflow_ ? overflow_->room() : 0);
}

bool AdjacencyArrays::has_overflow(std::uint64_t node) const {
    settle();
    return overflow_ && overflow_->find(static_cast<std::uint32_t>(node)) != nullptr;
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

std::size_t AdjacencyArrays::overflow_packings() const {
    return overflow_ ? overflow_->packings() : 0;
}

std::size_t AdjacencyArrays::overflow_slack() const {
    settle();
    return overflow_ ? overflow_->slack() : 0;
}

AdjacencyArrays::OverflowSlot& AdjacencyArrays::ensure_slot(std::uint64_t node) {
    settle();
    if (!overflow_) overflow_ = std::make_unique<Overflow>();
    bool inserted = false;
    Overflow::Slot& slot = overflow_->find_or_insert(static_cast<std::uint32_t>(node), inserted);
    if (inserted && node < spans_.size() && spans_[node].length != 0) {
        const AdjacencySpan s = spans_[node];
        overflow_->place(slot, s.length, entries_.data() + s.offset, s.length);
    }
    return slot;
}

std::span<AdjacencyEntry> AdjacencyArrays::writable(std::uint64_t node) {
    const Overflow::Slot& slot = ensure_slot(node);  // may make the overflow
    return overflow_->items(slot);
}

void AdjacencyArrays::truncate(std::uint64_t node, std::uint32_t length) {
    overflow_->set_length(*overflow_->find(static_cast<std::uint32_t>(node)), length);
}

void AdjacencyArrays::ensure_overflow(std::uint64_t node) {
    ensure_slot(node);
}

void AdjacencyArrays::add_entry(std::uint64_t node, AdjacencyEntry entry) {
    Overflow::Slot& slot = ensure_slot(node);
    overflow_->append(slot, entry);
}

void AdjacencyArrays::insert_entry(std::uint64_t node, std::uint64_t position, AdjacencyEntry entry) {
    Overflow::Slot& slot = ensure_slot(node);
    overflow_->append(slot, entry);
    const std::span<AdjacencyEntry> list = overflow_->items(slot);
    if (position + 1 < list.size()) {
        std::rotate(list.begin() + static_cast<std::ptrdiff_t>(position), list.end() - 1, list.end());
    }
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
        overflow_->release(overflow_->find_or_insert(static_cast<std::uint32_t>(node), inserted));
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
    // The two folds only read the log and the records; the log empties once both are done (a fold that
    // did not run, its task cancelled by a failure elsewhere, leaves its edges pending).
    tbb::parallel_invoke([&] { out.fold_log(false); }, [&] { in.fold_log(false); });
    if (out.pending_count() == 0 && in.pending_count() == 0) log->clear();
}

void AdjacencyArrays::fold_log(bool release) {
    AdjacencyLog& log = *log_;
    const int side = outgoing_ ? 0 : 1;
    const std::size_t from = log.folded[side];
    const std::size_t fresh = log.size - from;
    // Marked folded first: placing entries below reads the lists, which must not fold again. Memory
    // running out sets the mark back to the first edge not in the lists, so a later fold takes up there:
    // the layout anew replaces the lists only once everything it needs is allocated, and an entry placed
    // one by one is either in its list or not.
    log.folded[side] = log.size;
    // The edge being placed one by one, when that is the way.
    std::optional<std::uint32_t> placing;
    struct MarkBack {
        AdjacencyLog& log;
        int side;
        std::size_t from;
        const std::optional<std::uint32_t>& placing;
        bool done = false;
        ~MarkBack() {
            if (!done) log.folded[side] = placing ? log.position_of(*placing, from) : from;
        }
    } mark_back{log, side, from, placing};
    const auto node_of = [&](const AdjacencyLog::Edge& e) { return outgoing_ ? e.source : e.target; };
    const auto entry_of = [&](const AdjacencyLog::Edge& e) {
        return AdjacencyEntry{e.edge, outgoing_ ? e.target : e.source, e.edge_type};
    };
    const auto add_one_by_one = [&] {
        log.for_each_from(from, [&](std::span<const AdjacencyLog::Edge> slice) {
            for (const AdjacencyLog::Edge& e : slice) {
                placing = e.edge;
                add_entry(node_of(e), entry_of(e));
            }
        });
    };
    // A long log over few nodes is built on the pool, in as many parts as the counts per part and node
    // stay few beside the edges.
    std::size_t parts = std::min<std::size_t>(tbb::this_task_arena::max_concurrency(),
                                              fresh / fold_part.load(std::memory_order_relaxed));
    if (parts >= 2) {
        const std::uint64_t nodes = std::max<std::uint64_t>(log.source->node_bound(), 1);
        parts = static_cast<std::size_t>(std::min<std::uint64_t>(parts, 4 * std::uint64_t{fresh} / nodes));
    }
    // A short log over large lists is cheaper to place entry by entry than to copy every list for.
    if (fresh * 4 < held_entries()) {
        add_one_by_one();
    } else if (parts >= 2 && fold_log_parallel(from, parts)) {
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
    mark_back.done = true;
    // Both directions hold every logged edge now: the log's memory goes back.
    if (release && log.folded[1 - side] == log.size) log.clear();
}

void AdjacencyArrays::set_fold_part_for_tests(std::size_t edges) {
    fold_part.store(edges == 0 ? kFoldPart : edges);
}

bool AdjacencyArrays::fold_log_parallel(std::size_t from, std::size_t parts) {
    const AdjacencyLog& log = *log_;
    const bool outgoing = outgoing_;
    const auto node_of = [outgoing](const AdjacencyLog::Edge& e) { return outgoing ? e.source : e.target; };
    const std::uint64_t held_nodes =
        std::max<std::uint64_t>(spans_.size(), overflow_ && overflow_->count() != 0 ? overflow_->max_node() + 1 : 0);
    const std::uint64_t bound = std::max(held_nodes, log.source->node_bound());
    const std::size_t fresh = log.size - from;
    std::vector<std::size_t> cut(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p) cut[p] = from + fresh / parts * p + std::min(p, fresh % parts);
    // counts[p * bound + n]: the edges of part p at node n; later the place of the first of them.
    std::vector<std::uint32_t> counts(parts * bound);
    std::vector<std::uint64_t> top(parts, 0);  // 1 + the highest node a part names
    std::atomic<bool> beyond{false};
    tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t p) {
        std::uint32_t* mine = counts.data() + p * bound;
        std::uint64_t high = 0;
        log.for_each_between(cut[p], cut[p + 1], [&](std::span<const AdjacencyLog::Edge> slice) {
            for (const AdjacencyLog::Edge& e : slice) {
                const std::uint64_t n = node_of(e);
                if (n >= bound) {
                    beyond.store(true, std::memory_order_relaxed);
                    return;
                }
                ++mine[n];
                high = std::max(high, n + 1);
            }
        });
        top[p] = high;
    });
    if (beyond.load()) return false;
    const std::uint64_t node_count = std::max(held_nodes, *std::max_element(top.begin(), top.end()));
    // Each node's list: its entries now, then part 0's new ones, part 1's and so on. Blocks of nodes sum
    // their lengths first, then lay their lists out from where the blocks before them end.
    const std::size_t blocks = static_cast<std::size_t>(std::min<std::uint64_t>(node_count, 16 * parts));
    const auto block_first = [&](std::size_t b) { return node_count * b / std::max<std::size_t>(blocks, 1); };
    std::vector<std::uint64_t> block_start(blocks + 1, 0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        std::uint64_t sum = 0;
        for (std::uint64_t n = block_first(b); n < block_first(b + 1); ++n) {
            sum += current(n).size();
            for (std::size_t p = 0; p < parts; ++p) sum += counts[p * bound + n];
        }
        block_start[b + 1] = sum;
    });
    for (std::size_t b = 0; b < blocks; ++b) block_start[b + 1] += block_start[b];
    const std::uint64_t total = block_start[blocks];
    // The dense part addresses its entries with 32-bit offsets.
    if (total > std::numeric_limits<std::uint32_t>::max()) return false;
    std::vector<AdjacencySpan> spans(node_count);
    std::vector<AdjacencyEntry> entries(total);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        std::uint64_t at = block_start[b];
        for (std::uint64_t n = block_first(b); n < block_first(b + 1); ++n) {
            const std::span<const AdjacencyEntry> list = current(n);
            if (!list.empty()) std::memcpy(entries.data() + at, list.data(), list.size() * sizeof(AdjacencyEntry));
            std::uint64_t place = at + list.size();
            for (std::size_t p = 0; p < parts; ++p) {
                std::uint32_t& c = counts[p * bound + n];
                const std::uint32_t here = c;
                c = static_cast<std::uint32_t>(place);
                place += here;
            }
            spans[n] = AdjacencySpan{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(place - at)};
            at = place;
        }
    });
    tbb::parallel_for(std::size_t{0}, parts, [&](std::size_t p) {
        std::uint32_t* place = counts.data() + p * bound;
        log.for_each_between(cut[p], cut[p + 1], [&](std::span<const AdjacencyLog::Edge> slice) {
            for (const AdjacencyLog::Edge& e : slice) {
                entries[place[node_of(e)]++] = AdjacencyEntry{e.edge, outgoing ? e.target : e.source, e.edge_type};
            }
        });
    });
    overflow_.reset();
    spans_ = std::move(spans);
    entries_ = std::move(entries);
    return true;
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
