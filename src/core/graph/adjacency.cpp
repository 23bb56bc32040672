#include "core/graph/adjacency.h"

#include <sys/mman.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>


namespace pelmanor {

namespace {

// Rooms in the overflow arena come in classes of these sizes (in entries): every size up to 6, then
// steps of about a quarter, so a list leaves little of its room unused. Class 0 is no room at all. A list
// longer than the largest room gets a block of its own.
constexpr std::uint32_t kRoomSizes[] = {0,  1,  2,  3,  4,   5,   6,   8,   10,  12,  14,  16,  20,  24,  28, 32,
                                        40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448};
constexpr std::uint32_t kRoomClasses = static_cast<std::uint32_t>(std::size(kRoomSizes));
constexpr std::uint32_t kLargestRoom = kRoomSizes[kRoomClasses - 1];

// For every list length up to the largest room, the smallest class that holds it.
struct RoomClassTable {
    std::uint8_t of[kLargestRoom + 1] = {};
    constexpr RoomClassTable() {
        std::uint32_t c = 0;
        for (std::uint32_t n = 0; n <= kLargestRoom; ++n) {
            while (kRoomSizes[c] < n) ++c;
            of[n] = static_cast<std::uint8_t>(c);
        }
    }
};
constexpr RoomClassTable kRoomClassOf;

// The arena is mapped in pages of 2^16 entries (768 KiB); a room never straddles two pages.
constexpr unsigned kPageBits = 16;
constexpr std::uint32_t kPageEntries = std::uint32_t{1} << kPageBits;
constexpr std::size_t kPageBytes = std::size_t{kPageEntries} * sizeof(AdjacencyEntry);
constexpr std::size_t kMaxPages = std::size_t{1} << (32 - kPageBits);

AdjacencyEntry* map_page() {
    void* p = ::mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fputs("pelmanor: out of memory for adjacency lists\n", stderr);
        std::abort();
    }
    return static_cast<AdjacencyEntry*>(p);
}

void unmap_page(AdjacencyEntry* p) { ::munmap(p, kPageBytes); }

}  // namespace

// The overflow lists of one direction. Each node has an 8-byte slot, addressed directly by node id in
// chunks of 1024 slots made on first use: the list's place and, in one word, its room class and length.
// The entries live in an arena of mapped pages, in rooms of the sizes above: a list that outgrows its
// room moves to a room of the next class, and the room it leaves goes on a free list of its class for the
// next list that grows into that size. Rooms no list holds are counted; when a new page would be needed
// while more than an eighth of the arena lies free, every list is packed afresh into new pages instead.
// An added entry so costs no allocation of its own, and dropping the arrays unmaps a few large pages
// instead of freeing one block per node.
struct AdjacencyArrays::OverflowSlot {
    std::uint32_t at = 0;
    std::uint32_t word = 0;
};

class AdjacencyArrays::Overflow {
  public:
    // A node's list. `word` holds the room class in its top 5 bits and the length below them; `at` is
    // the room's first entry in the arena (page << 16 | index), or for class kOwnBlock the index of the
    // list's own block.
    using Slot = OverflowSlot;

    Overflow() { std::fill(std::begin(free_heads_), std::end(free_heads_), kNoRoom); }
    ~Overflow() {
        for (AdjacencyEntry* p : pages_) unmap_page(p);
        for (OwnBlock& b : blocks_) std::free(b.data);
    }
    Overflow(const Overflow&) = delete;
    Overflow& operator=(const Overflow&) = delete;

    Slot* find(std::uint32_t node) const {
        const std::size_t ci = node >> kChunkBits;
        if (ci >= chunks_.size() || !chunks_[ci]) return nullptr;
        Slot& s = chunks_[ci]->slots[node & kChunkMask];
        return s.word == kAbsent ? nullptr : &s;
    }

    // The node's list, made empty when it had none (`inserted` tells which).
    Slot& find_or_insert(std::uint32_t node, bool& inserted) {
        const std::size_t ci = node >> kChunkBits;
        if (ci >= chunks_.size()) chunks_.resize(ci + 1);
        if (!chunks_[ci]) chunks_[ci] = std::make_unique<Chunk>();
        Slot& s = chunks_[ci]->slots[node & kChunkMask];
        inserted = s.word == kAbsent;
        if (inserted) {
            s = Slot{};
            ++count_;
            max_node_ = std::max<std::uint64_t>(max_node_, node);
        }
        return s;
    }

    void erase(std::uint32_t node) {
        Slot* s = find(node);
        if (s == nullptr) return;
        release(*s);
        s->word = kAbsent;
        --count_;
    }

    std::span<AdjacencyEntry> items(const Slot& s) const {
        if ((s.word >> kClassShift) == kOwnBlock) {
            const OwnBlock& b = blocks_[s.at];
            return {b.data, b.len};
        }
        // A list without entries may have no room at all.
        const std::uint32_t len = s.word & kLengthMask;
        if (len == 0) return {};
        return {address(s.at), len};
    }

    void set_length(Slot& s, std::uint32_t length) {
        if ((s.word >> kClassShift) == kOwnBlock) {
            blocks_[s.at].len = length;
        } else {
            s.word = (s.word & ~kLengthMask) | length;
        }
    }

    void append(Slot& s, const AdjacencyEntry& e) {
        const std::uint32_t cls = s.word >> kClassShift;
        if (cls != kOwnBlock) {
            const std::uint32_t len = s.word & kLengthMask;
            if (len < kRoomSizes[cls]) [[likely]] {
                address(s.at)[len] = e;
                ++s.word;
                return;
            }
        } else if (OwnBlock& b = blocks_[s.at]; b.len < b.cap) {
            b.data[b.len++] = e;
            return;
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
        const std::uint32_t cls = kRoomClassOf.of[need];
        if (free_heads_[cls] == kNoRoom && bump_left_ < kRoomSizes[cls] && free_ >= kPageEntries &&
            free_ > used_ / 8) {
            const bool own = keep != 0 && from == items(s).data();
            repack();
            if (own) from = items(s).data();  // the packing moved the list
        }
        const std::uint32_t at = take(cls);
        if (keep != 0) std::memcpy(address(at), from, std::size_t{keep} * sizeof(AdjacencyEntry));
        release(s);
        s = Slot{at, (cls << kClassShift) | keep};
    }

    // Gives up the list's room; the list is left empty without room.
    void release(Slot& s) {
        const std::uint32_t cls = s.word >> kClassShift;
        if (cls == kOwnBlock) {
            OwnBlock& b = blocks_[s.at];
            own_room_ -= b.cap;
            std::free(b.data);
            b = OwnBlock{};
            free_blocks_.push_back(s.at);
        } else if (cls != 0) {
            used_ -= kRoomSizes[cls];
            push_free(s.at, cls);
        }
        s = Slot{};
    }

    std::size_t count() const { return count_; }
    // Entries in the rooms the lists hold.
    std::size_t room() const { return used_ + own_room_; }
    std::uint64_t max_node() const { return max_node_; }

    std::size_t memory_bytes() const {
        std::size_t bytes = chunks_.capacity() * sizeof(chunks_[0]) + pages_.size() * kPageBytes +
                            own_room_ * sizeof(AdjacencyEntry) + blocks_.capacity() * sizeof(OwnBlock);
        for (const auto& c : chunks_) bytes += c ? sizeof(Chunk) : 0;
        return bytes;
    }

    std::size_t slack() const {
        std::size_t held = 0;
        for_each_slot([&](const Slot& s) { held += items(s).size(); });
        return pages_.size() * std::size_t{kPageEntries} + own_room_ - held;
    }

  private:
    static constexpr unsigned kChunkBits = 10;
    static constexpr std::uint32_t kChunkSize = std::uint32_t{1} << kChunkBits;
    static constexpr std::uint32_t kChunkMask = kChunkSize - 1;
    static constexpr unsigned kClassShift = 27;
    static constexpr std::uint32_t kLengthMask = (std::uint32_t{1} << kClassShift) - 1;
    static constexpr std::uint32_t kOwnBlock = 31;
    static_assert(kRoomClasses <= kOwnBlock);
    static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t kNoRoom = std::numeric_limits<std::uint32_t>::max();

    struct Chunk {
        Slot slots[kChunkSize];
        Chunk() { std::fill(std::begin(slots), std::end(slots), Slot{0, kAbsent}); }
    };

    // A list longer than the largest room: its entries in a heap block of its own.
    struct OwnBlock {
        AdjacencyEntry* data = nullptr;
        std::uint32_t len = 0;
        std::uint32_t cap = 0;
    };

    AdjacencyEntry* address(std::uint32_t at) const { return pages_[at >> kPageBits] + (at & (kPageEntries - 1)); }

    template <typename F>
    void for_each_slot(F&& f) const {
        for (const auto& c : chunks_) {
            if (!c) continue;
            for (const Slot& s : c->slots) {
                if (s.word != kAbsent) f(s);
            }
        }
    }

    // Room for one more entry (may move the list).
    void grow(Slot& s) {
        const std::span<AdjacencyEntry> list = items(s);
        place(s, static_cast<std::uint32_t>(list.size()) + 1, list.data(), static_cast<std::uint32_t>(list.size()));
    }

    void place_own(Slot& s, std::uint32_t need, const AdjacencyEntry* from, std::uint32_t keep) {
        if ((s.word >> kClassShift) == kOwnBlock) {
            OwnBlock& b = blocks_[s.at];
            const std::uint32_t cap = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::max<std::uint64_t>(need, b.cap + b.cap / 4ull), kLengthMask));
            if (from == b.data) {
                auto* data = static_cast<AdjacencyEntry*>(std::realloc(b.data, std::size_t{cap} * sizeof(AdjacencyEntry)));
                if (data == nullptr) std::abort();
                own_room_ += cap - b.cap;
                b = OwnBlock{data, keep, cap};
                return;
            }
        }
        const std::uint32_t cap = std::max(need, kLargestRoom + kLargestRoom / 4);
        auto* data = static_cast<AdjacencyEntry*>(std::malloc(std::size_t{cap} * sizeof(AdjacencyEntry)));
        if (data == nullptr) std::abort();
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
        s = Slot{index, kOwnBlock << kClassShift};
    }

    // A room of the class: a free one of that size, else the next one from the current page.
    std::uint32_t take(std::uint32_t cls) {
        const std::uint32_t size = kRoomSizes[cls];
        used_ += size;
        if (const std::uint32_t head = free_heads_[cls]; head != kNoRoom) {
            free_heads_[cls] = address(head)->edge;
            free_ -= size;
            return head;
        }
        if (bump_left_ < size) new_page();
        const std::uint32_t at = bump_at_;
        bump_at_ += size;
        bump_left_ -= size;
        return at;
    }

    // Free rooms are chained through the first word of their first entry.
    void push_free(std::uint32_t at, std::uint32_t cls) {
        address(at)->edge = free_heads_[cls];
        free_heads_[cls] = at;
        free_ += kRoomSizes[cls];
    }

    void new_page() {
        // What is left of the current page becomes free rooms.
        while (bump_left_ != 0) {
            std::uint32_t cls = kRoomClassOf.of[std::min(bump_left_, kLargestRoom)];
            if (kRoomSizes[cls] > bump_left_) --cls;
            push_free(bump_at_, cls);
            bump_at_ += kRoomSizes[cls];
            bump_left_ -= kRoomSizes[cls];
        }
        if (pages_.size() == kMaxPages) {
            std::fputs("pelmanor: adjacency overflow arena exhausted\n", stderr);
            std::abort();
        }
        pages_.push_back(map_page());
        bump_at_ = static_cast<std::uint32_t>((pages_.size() - 1) << kPageBits);
        bump_left_ = kPageEntries;
    }

    // Moves every list into fresh pages, in node order, each in the smallest room that holds it, and
    // unmaps the old pages.
    void repack() {
        const std::vector<AdjacencyEntry*> old = std::move(pages_);
        pages_.clear();
        std::fill(std::begin(free_heads_), std::end(free_heads_), kNoRoom);
        bump_at_ = 0;
        bump_left_ = 0;
        used_ = 0;
        free_ = 0;
        const auto old_address = [&](std::uint32_t at) { return old[at >> kPageBits] + (at & (kPageEntries - 1)); };
        for (const auto& c : chunks_) {
            if (!c) continue;
            for (std::uint32_t i = 0; i < kChunkSize; ++i) {
                Slot& s = c->slots[i];
                if (i + 8 < kChunkSize) {
                    const Slot& ahead = c->slots[i + 8];
                    const std::uint32_t ahead_cls = ahead.word >> kClassShift;
                    if (ahead.word != kAbsent && ahead_cls != 0 && ahead_cls != kOwnBlock)
                        __builtin_prefetch(old_address(ahead.at));
                }
                const std::uint32_t cls = s.word >> kClassShift;
                if (s.word == kAbsent || cls == 0 || cls == kOwnBlock) continue;
                const std::uint32_t len = s.word & kLengthMask;
                const std::uint32_t fit = kRoomClassOf.of[len];
                if (fit == 0) {
                    s = Slot{};
                    continue;
                }
                const std::uint32_t at = take(fit);
                std::memcpy(address(at), old_address(s.at), std::size_t{len} * sizeof(AdjacencyEntry));
                s = Slot{at, (fit << kClassShift) | len};
            }
        }
        for (AdjacencyEntry* p : old) unmap_page(p);
    }

    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::vector<AdjacencyEntry*> pages_;
    std::uint32_t free_heads_[kRoomClasses];
    std::uint32_t bump_at_ = 0;
    std::uint32_t bump_left_ = 0;
    std::vector<OwnBlock> blocks_;
    std::vector<std::uint32_t> free_blocks_;
    std::size_t own_room_ = 0;  // entries in own blocks
    std::size_t used_ = 0;      // entries in the arena rooms of lists
    std::size_t free_ = 0;      // entries in arena rooms no list holds
    std::size_t count_ = 0;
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

void AdjacencyArrays::fold_log() {
    AdjacencyLog& log = *log_;
    const int side = outgoing_ ? 0 : 1;
    const std::span<const AdjacencyLog::Edge> fresh(log.edges.data() + log.folded[side],
                                                     log.edges.size() - log.folded[side]);
    // Marked folded first: placing entries below reads the lists, which must not fold again.
    log.folded[side] = log.edges.size();
    const auto node_of = [&](const AdjacencyLog::Edge& e) { return outgoing_ ? e.source : e.target; };
    const auto entry_of = [&](const AdjacencyLog::Edge& e) {
        return AdjacencyEntry{e.edge, outgoing_ ? e.target : e.source, e.edge_type};
    };
    // A short log over large lists is cheaper to place entry by entry than to copy every list for.
    const bool one_by_one = fresh.size() * 4 < entries_.size() + (overflow_ ? overflow_->room() : 0);
    std::uint64_t node_count =
        std::max<std::uint64_t>(spans_.size(), overflow_ && overflow_->count() != 0 ? overflow_->max_node() + 1 : 0);
    for (const AdjacencyLog::Edge& e : fresh) node_count = std::max<std::uint64_t>(node_count, node_of(e) + 1);
    std::vector<AdjacencySpan> spans;
    std::uint64_t total = 0;
    if (!one_by_one) {
        spans.resize(node_count);
        for (std::uint64_t n = 0; n < node_count; ++n) spans[n].length = static_cast<std::uint32_t>(current(n).size());
        for (const AdjacencyLog::Edge& e : fresh) ++spans[node_of(e)].length;
        for (const AdjacencySpan& sp : spans) total += sp.length;
    }
    // The dense part addresses its entries with 32-bit offsets; past that the overflow takes them.
    if (one_by_one || total > std::numeric_limits<std::uint32_t>::max()) {
        for (const AdjacencyLog::Edge& e : fresh) add_entry(node_of(e), entry_of(e));
    } else {
        std::vector<AdjacencyEntry> entries(total);
        std::uint64_t at = 0;
        for (std::uint64_t n = 0; n < node_count; ++n) {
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
        for (const AdjacencyLog::Edge& e : fresh) {
            AdjacencySpan& sp = spans[node_of(e)];
            entries[std::uint64_t{sp.offset} + sp.length++] = entry_of(e);
        }
        spans_ = std::move(spans);
        entries_ = std::move(entries);
    }
    // Both directions hold every logged edge now: the log's memory goes back.
    if (log.folded[1 - side] == log.edges.size()) {
        std::vector<AdjacencyLog::Edge>().swap(log.edges);
        log.folded[0] = log.folded[1] = 0;
    }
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
