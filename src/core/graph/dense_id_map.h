#pragma once
// The id-addressed table of the store's records: a record lives at a place its id computes, in chunks of
// 64 slots that are allocated when the first id of their range arrives and freed when the last one
// leaves. A lookup is a few shifts and one load of the record, records of neighbouring ids sit side by
// side (a scan in id order reads memory front to back), and a record costs its own size plus a bit, with
// no copy of the key and no load-factor slack. Iteration goes in ascending id order.
//
// Chunk pointers sit in directories of 4096, allocated on demand under a top vector indexed by id >> 20,
// so a huge id costs one directory and one chunk, never a table sized by the id. Ids must be below 2^32.
//
// Records do not move: a reference stays valid until that record is erased or the map is cleared, moved
// from or destroyed. The interface follows the subset of the hash maps' interface the store uses; an
// iterator hands out (id, record) pairs by value, whose second member is a reference into the map.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/graph/chunk_slab.h"

namespace pelmanor {

template <typename V>
class DenseIdMap {
    static constexpr unsigned kSlotBits = 6;
    static constexpr unsigned kDirBits = 8;
    static constexpr std::uint64_t kSlots = std::uint64_t{1} << kSlotBits;
    static constexpr std::uint64_t kSlotMask = kSlots - 1;
    static constexpr std::uint64_t kDirSize = std::uint64_t{1} << kDirBits;
    static constexpr std::uint64_t kDirMask = kDirSize - 1;
    static constexpr unsigned kDirShift = kSlotBits + kDirBits;
    static constexpr std::size_t kWords = kSlots / 64;
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    static constexpr std::uint64_t kIdLimit = std::uint64_t{1} << 32;

    struct Chunk {
        std::uint64_t occupied[kWords] = {};
        std::uint32_t count = 0;
        // The chunk's distance from the start of the slab it was made in (see occupy_directories); 0 for
        // a chunk of its own on the heap.
        std::uint32_t slab_offset = 0;
        alignas(V) unsigned char storage[kSlots * sizeof(V)];

        // A chunk goes back where it came from: to the heap, or to its slab.
        static void operator delete(Chunk* c, std::destroying_delete_t) noexcept {
            const std::uint32_t offset = c->slab_offset;
            c->~Chunk();
            if (offset == 0) {
                ::operator delete(static_cast<void*>(c));
            } else {
                chunk_slab::release(reinterpret_cast<unsigned char*>(c) - offset);
            }
        }

        Chunk() = default;
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;
        ~Chunk() {
            if constexpr (!std::is_trivially_destructible_v<V>) {
                for (std::size_t w = 0; w < kWords; ++w) {
                    for (std::uint64_t bits = occupied[w]; bits != 0; bits &= bits - 1)
                        slot(w * 64 + static_cast<unsigned>(std::countr_zero(bits)))->~V();
                }
            }
        }
        V* slot(std::uint64_t i) noexcept { return std::launder(reinterpret_cast<V*>(storage) + i); }
        const V* slot(std::uint64_t i) const noexcept {
            return std::launder(reinterpret_cast<const V*>(storage) + i);
        }
        bool has(std::uint64_t i) const noexcept { return ((occupied[i >> 6] >> (i & 63)) & 1) != 0; }
    };
    // The chunks of 2^14 ids, with a copy of each chunk's occupancy word: a membership test reads only
    // the directory, which stays in cache where the records would not (1M ids take 128 KiB of words).
    struct Directory {
        std::array<std::unique_ptr<Chunk>, kDirSize> chunks;
        std::array<std::uint64_t, kDirSize> present = {};
        std::unique_ptr<Chunk>& operator[](std::size_t k) noexcept { return chunks[k]; }
        const std::unique_ptr<Chunk>& operator[](std::size_t k) const noexcept { return chunks[k]; }
    };
    static_assert(kWords == 1, "the directory mirrors one occupancy word per chunk");
    static_assert(alignof(Chunk) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "chunks come from plain operator new");

public:
    // The ids one directory covers.
    static constexpr std::uint64_t kIdsPerDirectory = kDirSize << kSlotBits;

    using key_type = std::uint64_t;
    using mapped_type = V;
    using size_type = std::size_t;

    template <bool Const>
    class Iter {
        using MapPtr = std::conditional_t<Const, const DenseIdMap*, DenseIdMap*>;
        using ChunkPtr = std::conditional_t<Const, const Chunk*, Chunk*>;
        using RecordRef = std::conditional_t<Const, const V&, V&>;

    public:
        using value_type = std::pair<const std::uint64_t, RecordRef>;
        using reference = value_type;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        struct Arrow {
            value_type pair;
            const value_type* operator->() const noexcept { return &pair; }
        };

        Iter() = default;
        // A mutable iterator converts to a read-only one.
        template <bool C = Const, typename = std::enable_if_t<C>>
        Iter(const Iter<false>& other) noexcept : map_(other.map_), id_(other.id_), chunk_(other.chunk_) {}

        value_type operator*() const noexcept { return {id_, *chunk_->slot(id_ & kSlotMask)}; }
        Arrow operator->() const noexcept { return Arrow{**this}; }
        // The next record of the same chunk is found in its bitmap; only past the chunk's last one does the
        // walk go through the directories. Erasing the record just left (erase(it++)) is safe: a chunk that
        // empties then held nothing further on.
        Iter& operator++() noexcept {
            const std::uint64_t base = id_ & ~kSlotMask;
            for (std::uint64_t s = (id_ & kSlotMask) + 1; s < kSlots; s = (s | 63) + 1) {
                const std::uint64_t bits = chunk_->occupied[s >> 6] & (~std::uint64_t{0} << (s & 63));
                if (bits != 0) {
                    id_ = base + (s & ~std::uint64_t{63}) + static_cast<unsigned>(std::countr_zero(bits));
                    return *this;
                }
            }
            id_ = map_->next_id(base + kSlots);
            chunk_ = id_ == kNone ? nullptr : map_->chunk_of(id_);
            return *this;
        }
        Iter operator++(int) noexcept {
            Iter old = *this;
            ++*this;
            return old;
        }
        std::uint64_t id() const noexcept { return id_; }
        friend bool operator==(const Iter& a, const Iter& b) noexcept { return a.id_ == b.id_; }

    private:
        friend class DenseIdMap;
        template <bool>
        friend class Iter;
        Iter(MapPtr map, std::uint64_t id, ChunkPtr chunk) noexcept : map_(map), id_(id), chunk_(chunk) {}

        MapPtr map_ = nullptr;
        std::uint64_t id_ = kNone;
        ChunkPtr chunk_ = nullptr;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    DenseIdMap() = default;
    DenseIdMap(DenseIdMap&& other) noexcept
        : dirs_(std::move(other.dirs_)), size_(std::exchange(other.size_, 0)) {
        other.dirs_.clear();
    }
    DenseIdMap& operator=(DenseIdMap&& other) noexcept {
        if (this != &other) {
            dirs_ = std::move(other.dirs_);
            other.dirs_.clear();
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    DenseIdMap(const DenseIdMap& other) {
        for (const auto& [id, value] : other) try_emplace(id, value);
    }
    DenseIdMap& operator=(const DenseIdMap& other) {
        if (this != &other) {
            DenseIdMap copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ~DenseIdMap() = default;

    // Equal when both hold the same ids with equal records.
    friend bool operator==(const DenseIdMap& a, const DenseIdMap& b) {
        if (a.size() != b.size()) return false;
        auto j = b.begin();
        for (const auto& [id, value] : a) {
            const auto [other_id, other_value] = *j;
            if (id != other_id || !(value == other_value)) return false;
            ++j;
        }
        return true;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // The record under the id, or null: the lookup every hot read uses.
    // Presence is read from the directory's copy of the occupancy word, so a hit touches the chunk only at
    // the record's own slot (one cache miss instead of two for a record not in cache).
    V* get(std::uint64_t id) noexcept {
        const std::uint64_t d = id >> kDirShift;
        if (d >= dirs_.size() || !dirs_[d]) return nullptr;
        Directory& dir = *dirs_[d];
        const std::uint64_t k = (id >> kSlotBits) & kDirMask;
        if (((dir.present[k] >> (id & kSlotMask)) & 1) == 0) return nullptr;
        return dir.chunks[k]->slot(id & kSlotMask);
    }
    const V* get(std::uint64_t id) const noexcept { return const_cast<DenseIdMap*>(this)->get(id); }

    bool contains(std::uint64_t id) const noexcept {
        const std::uint64_t d = id >> kDirShift;
        return d < dirs_.size() && dirs_[d] &&
               ((dirs_[d]->present[(id >> kSlotBits) & kDirMask] >> (id & kSlotMask)) & 1) != 0;
    }
    std::size_t count(std::uint64_t id) const noexcept { return contains(id) ? 1 : 0; }

    iterator find(std::uint64_t id) noexcept {
        Chunk* c = chunk_of(id);
        return c != nullptr && c->has(id & kSlotMask) ? iterator(this, id, c) : end();
    }
    const_iterator find(std::uint64_t id) const noexcept {
        const Chunk* c = chunk_of(id);
        return c != nullptr && c->has(id & kSlotMask) ? const_iterator(this, id, c) : end();
    }

    // The record under an id the caller knows to be present; a missing id is a fault of the caller and
    // ends the process rather than handing out a dangling reference.
    V& at(std::uint64_t id) noexcept {
        V* v = get(id);
        if (v == nullptr) std::abort();
        return *v;
    }
    const V& at(std::uint64_t id) const noexcept { return const_cast<DenseIdMap*>(this)->at(id); }

    // Constructs the record from the arguments unless the id is taken; the bool tells whether it was made.
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(std::uint64_t id, Args&&... args) {
        Chunk& c = chunk_for(id);
        const std::uint64_t s = id & kSlotMask;
        if (c.has(s)) return {iterator(this, id, &c), false};
        ::new (static_cast<void*>(c.slot(s))) V(std::forward<Args>(args)...);
        c.occupied[s >> 6] |= std::uint64_t{1} << (s & 63);
        dirs_[id >> kDirShift]->present[(id >> kSlotBits) & kDirMask] = c.occupied[0];
        ++c.count;
        ++size_;
        return {iterator(this, id, &c), true};
    }
    template <typename... Args>
    std::pair<iterator, bool> emplace(std::uint64_t id, Args&&... args) {
        return try_emplace(id, std::forward<Args>(args)...);
    }
    V& operator[](std::uint64_t id) { return (*try_emplace(id).first).second; }

    std::size_t erase(std::uint64_t id) noexcept {
        Chunk* c = chunk_of(id);
        const std::uint64_t s = id & kSlotMask;
        if (c == nullptr || !c->has(s)) return 0;
        c->slot(s)->~V();
        c->occupied[s >> 6] &= ~(std::uint64_t{1} << (s & 63));
        dirs_[id >> kDirShift]->present[(id >> kSlotBits) & kDirMask] = c->occupied[0];
        --size_;
        if (--c->count == 0) release_chunk(id);
        return 1;
    }
    void erase(const_iterator it) noexcept { erase(it.id_); }
    void erase(iterator it) noexcept { erase(it.id_); }

    void clear() noexcept {
        dirs_.clear();
        size_ = 0;
    }

    // Chunks come with their first id, so room is made only for the directories of that many ids.
    void reserve(std::size_t n) { dirs_.reserve((n >> kDirShift) + 1); }

    // Asks for a record's cache line ahead of a read.
    // The empty asm keeps the prefetch: without it GCC drops a prefetch of a laundered slot as having no effect.
    static void read_ahead(const V* p) noexcept {
        __builtin_prefetch(p);
        asm volatile("" : : "r"(p));
    }

    // Asks for the cache line of the id's record ahead of a read.
    void prefetch(std::uint64_t id) const noexcept {
        if (const Chunk* c = chunk_of(id); c != nullptr) read_ahead(c->slot(id & kSlotMask));
    }

    iterator begin() noexcept {
        const std::uint64_t id = next_id(0);
        return iterator(this, id, id == kNone ? nullptr : chunk_of(id));
    }
    iterator end() noexcept { return iterator(this, kNone, nullptr); }
    const_iterator begin() const noexcept {
        const std::uint64_t id = next_id(0);
        return const_iterator(this, id, id == kNone ? nullptr : chunk_of(id));
    }
    const_iterator end() const noexcept { return const_iterator(this, kNone, nullptr); }

    // Calls f(id, record) for every record in ascending id order, chunk by chunk, until f returns false;
    // false when f stopped the walk.
    template <typename F>
    bool for_each(F&& f) const {
        return for_each_in_directories(0, dirs_.size(), std::forward<F>(f));
    }

    // The same walk over the ids of directories [first, last) alone (directory d holds the ids from
    // d * kIdsPerDirectory on): disjoint ranges may be walked on different threads at once, and walking
    // consecutive ranges one after the other visits every record in ascending id order.
    template <typename F>
    bool for_each_in_directories(std::size_t first, std::size_t last, F&& f) const {
        last = std::min(last, dirs_.size());
        for (std::size_t d = first; d < last; ++d) {
            if (!dirs_[d]) continue;
            const Directory& dir = *dirs_[d];
            for (std::size_t k = 0; k < kDirSize; ++k) {
                const Chunk* c = dir[k].get();
                if (c == nullptr) continue;
                const std::uint64_t base = (std::uint64_t{d} << kDirShift) + (std::uint64_t{k} << kSlotBits);
                for (std::size_t w = 0; w < kWords; ++w) {
                    for (std::uint64_t bits = c->occupied[w]; bits != 0; bits &= bits - 1) {
                        const std::uint64_t s = w * 64 + static_cast<unsigned>(std::countr_zero(bits));
                        if (!f(base + s, *c->slot(s))) return false;
                    }
                }
            }
        }
        return true;
    }

    // The same walk over the ids [first, last) alone, both multiples of 64 (one chunk of ids each): disjoint
    // ranges may be walked on different threads at once. The records a few slots ahead are asked into cache
    // as the walk goes (and the next chunk's first ones), so that a caller whose work on a record stalls
    // the processor does not also wait on memory for the next.
    template <typename F>
    bool for_each_in_ids(std::uint64_t first, std::uint64_t last, F&& f) const {
        static constexpr std::size_t kAhead = 512 / sizeof(V) + 1;
        const auto chunk_at = [&](std::uint64_t ci) -> const Chunk* {
            const std::size_t d = static_cast<std::size_t>(ci >> kDirBits);
            if (d >= dirs_.size() || !dirs_[d]) return nullptr;
            return (*dirs_[d])[static_cast<std::size_t>(ci & kDirMask)].get();
        };
        for (std::uint64_t ci = first >> kSlotBits; ci < (last >> kSlotBits);) {
            const std::size_t d = static_cast<std::size_t>(ci >> kDirBits);
            if (d >= dirs_.size()) break;
            if (!dirs_[d]) {
                ci = (std::uint64_t{d} + 1) << kDirBits;
                continue;
            }
            const std::size_t k = static_cast<std::size_t>(ci & kDirMask);
            if (const Chunk* c = (*dirs_[d])[k].get(); c != nullptr) {
                if (ci + 1 < (last >> kSlotBits))
                    if (const Chunk* next = chunk_at(ci + 1); next != nullptr)
                        for (std::size_t s = 0; s < kAhead && s < kSlots; s += 64 / sizeof(V) + 1) read_ahead(next->slot(s));
                const std::uint64_t base = ci << kSlotBits;
                for (std::size_t w = 0; w < kWords; ++w) {
                    for (std::uint64_t bits = c->occupied[w]; bits != 0; bits &= bits - 1) {
                        const std::uint64_t s = w * 64 + static_cast<unsigned>(std::countr_zero(bits));
                        if (s + kAhead < kSlots) read_ahead(c->slot(s + kAhead));
                        if (!f(base + s, *c->slot(s))) return false;
                    }
                }
            }
            ++ci;
        }
        return true;
    }

    // Appends every id in ascending order, read from the directories' copies of the occupancy words alone:
    // no chunk is touched.
    void append_ids(std::vector<std::uint64_t>& out) const {
        static_assert(kWords == 1, "one occupancy word per chunk");
        for (std::size_t d = 0; d < dirs_.size(); ++d) {
            if (!dirs_[d]) continue;
            const Directory& dir = *dirs_[d];
            for (std::size_t k = 0; k < kDirSize; ++k) {
                const std::uint64_t base = (std::uint64_t{d} << kDirShift) + (std::uint64_t{k} << kSlotBits);
                const std::uint64_t present = dir.present[k];
                if (present == ~std::uint64_t{0}) {
                    // A full chunk (the common case): its ids in a run, without a bit search per id.
                    const std::size_t at = out.size();
                    out.resize(at + 64);
                    for (unsigned i = 0; i < 64; ++i) out[at + i] = base + i;
                    continue;
                }
                for (std::uint64_t bits = present; bits != 0; bits &= bits - 1)
                    out.push_back(base + static_cast<unsigned>(std::countr_zero(bits)));
            }
        }
    }

    // ---- Filling from a bitmap of ids (bit i of word w stands for id 64 w + i) --------------------------
    // For a loader that knows every id before it has any record: prepare_occupy sizes the directory table
    // for the bitmap, occupy_directories gives directories [first, last) a default-constructed record under
    // each of their ids, and finish_occupy sets the size. The directories are independent of one another,
    // so occupy_directories may run for different directories on different threads at once; afterwards
    // get(id) hands out each record to be filled in, and filling different records from different threads
    // is safe. The map must be empty before prepare_occupy.
    //
    // The chunks of one call share one slab when they are many (see chunk_slab.h), so a loader that asks
    // for several directories at a time makes its tables in a few large mappings.
    void prepare_occupy(std::size_t bitmap_words) {
        const std::uint64_t ids = std::uint64_t{bitmap_words} * 64;
        if (ids > kIdLimit) std::abort();
        dirs_.clear();
        dirs_.resize(static_cast<std::size_t>((ids + (kDirSize << kSlotBits) - 1) >> kDirShift));
        size_ = 0;
    }
    std::size_t directory_count() const noexcept { return dirs_.size(); }
    void occupy_directory(std::size_t d, std::span<const std::uint64_t> bitmap) {
        occupy_directories(d, d + 1, bitmap);
    }
    void occupy_directories(std::size_t first_dir, std::size_t last_dir, std::span<const std::uint64_t> bitmap) {
        constexpr std::size_t kDirWords = kDirSize * kWords;
        const auto words_of = [&](std::size_t d) -> std::span<const std::uint64_t> {
            const std::size_t first = d * kDirWords;
            if (first >= bitmap.size()) return {};
            return bitmap.subspan(first, std::min(kDirWords, bitmap.size() - first));
        };
        std::uint64_t chunks = 0;
        for (std::size_t d = first_dir; d < last_dir; ++d) {
            for (const std::uint64_t w : words_of(d)) chunks += w != 0 ? 1 : 0;
        }
        const std::size_t bytes = static_cast<std::size_t>(chunks) * sizeof(Chunk);
        unsigned char* slab = nullptr;
        if (bytes >= kSlabAtLeast && bytes <= kSlabAtMost) slab = chunk_slab::make(bytes, static_cast<std::uint32_t>(chunks));
        std::size_t offset = chunk_slab::kFirstOffset;
        for (std::size_t d = first_dir; d < last_dir; ++d) {
            const std::span<const std::uint64_t> words = words_of(d);
            for (std::size_t k = 0; k < words.size(); ++k) {
                const std::uint64_t word = words[k];
                if (word == 0) continue;
                if (!dirs_[d]) dirs_[d] = std::make_unique<Directory>();
                // The records are constructed below, not zeroed first.
                std::unique_ptr<Chunk> c(slab != nullptr ? ::new (static_cast<void*>(slab + offset)) Chunk : new Chunk);
                if (slab != nullptr) {
                    c->slab_offset = static_cast<std::uint32_t>(offset);
                    offset += sizeof(Chunk);
                }
                c->occupied[0] = word;
                for (std::uint64_t bits = word; bits != 0; bits &= bits - 1)
                    ::new (static_cast<void*>(c->slot(static_cast<unsigned>(std::countr_zero(bits))))) V();
                c->count = static_cast<std::uint32_t>(std::popcount(word));
                dirs_[d]->present[k] = word;
                (*dirs_[d])[k] = std::move(c);
            }
        }
    }
    void finish_occupy() noexcept {
        size_ = 0;
        for (const auto& d : dirs_) {
            if (!d) continue;
            for (const auto& c : d->chunks) size_ += c ? c->count : 0;
        }
    }

    // Frees directory d with its records, for a map being emptied on several threads at once (distinct
    // directories from different threads); clear() afterwards makes the map consistent again.
    void release_directory(std::size_t d) noexcept {
        if (d < dirs_.size()) dirs_[d].reset();
    }

    // One past the largest id the map could hold without a new directory.
    std::uint64_t id_capacity() const noexcept { return static_cast<std::uint64_t>(dirs_.size()) << kDirShift; }

    // Bytes held by the map itself: directories and chunks (not what the records own on the heap).
    std::size_t memory_bytes() const noexcept {
        std::size_t n = dirs_.capacity() * sizeof(dirs_[0]);
        for (const auto& d : dirs_) {
            if (!d) continue;
            n += sizeof(Directory);
            for (const auto& c : d->chunks) n += c ? sizeof(Chunk) : 0;
        }
        return n;
    }

private:
    Chunk* chunk_of(std::uint64_t id) const noexcept {
        const std::uint64_t d = id >> kDirShift;
        if (d >= dirs_.size() || !dirs_[d]) return nullptr;
        return (*dirs_[d])[(id >> kSlotBits) & kDirMask].get();
    }

    Chunk& chunk_for(std::uint64_t id) {
        // An id past the bound would size the top vector by the id; callers reject such ids first.
        if (id >= kIdLimit) std::abort();
        const std::uint64_t d = id >> kDirShift;
        if (d >= dirs_.size()) dirs_.resize(d + 1);
        if (!dirs_[d]) dirs_[d] = std::make_unique<Directory>();
        auto& c = (*dirs_[d])[(id >> kSlotBits) & kDirMask];
        // Default-initialised: the record storage is left as it is, only the bitmap and count are set.
        if (!c) c = std::unique_ptr<Chunk>(new Chunk);
        return *c;
    }

    // Frees the emptied chunk of the id, and its directory when that holds no chunk any more.
    void release_chunk(std::uint64_t id) noexcept {
        const std::uint64_t d = id >> kDirShift;
        Directory& dir = *dirs_[d];
        dir[(id >> kSlotBits) & kDirMask].reset();
        for (const auto& c : dir.chunks) {
            if (c) return;
        }
        dirs_[d].reset();
    }

    // The smallest present id at or above `from`; kNone when there is none.
    std::uint64_t next_id(std::uint64_t from) const noexcept {
        while (from != kNone) {
            const std::uint64_t d = from >> kDirShift;
            if (d >= dirs_.size()) return kNone;
            if (!dirs_[d]) {
                from = (d + 1) << kDirShift;
                continue;
            }
            const Chunk* c = (*dirs_[d])[(from >> kSlotBits) & kDirMask].get();
            if (c == nullptr) {
                from = ((from >> kSlotBits) + 1) << kSlotBits;
                continue;
            }
            const std::uint64_t base = from & ~kSlotMask;
            std::size_t w = (from & kSlotMask) >> 6;
            std::uint64_t bits = c->occupied[w] & (~std::uint64_t{0} << (from & 63));
            for (;;) {
                if (bits != 0) return base + w * 64 + static_cast<unsigned>(std::countr_zero(bits));
                if (++w == kWords) break;
                bits = c->occupied[w];
            }
            from = base + kSlots;
        }
        return kNone;
    }

    // Slabs are made only where they pay (a few huge pages at least) and their offsets fit a chunk's word.
    static constexpr std::size_t kSlabAtLeast = std::size_t{4} << 20;
    static constexpr std::size_t kSlabAtMost = std::size_t{1} << 31;

    std::vector<std::unique_ptr<Directory>> dirs_;
    std::size_t size_ = 0;
};

}  // namespace pelmanor
