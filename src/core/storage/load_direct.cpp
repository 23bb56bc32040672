// The direct load: pages decoded on the pool straight into the graph's maps.
#include "core/storage/load_direct.h"

#include <absl/container/flat_hash_map.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/graph/property_block_check.h"
#include "core/storage/bytes.h"
#include "core/storage/lz4_block.h"
#include "core/storage/mmap.h"
#include "core/storage/open_trace.h"
#include "core/storage/records.h"
#include "core/storage/section_record.h"

namespace pelmanor {

void collect_property_keys(const CompactProps& block, InternIdSet& keys) {
    for_each_property_key(block, [&](InternId key) { keys.insert(key); });
}

namespace {

// Asks for huge pages under the huge-page-aligned stretches of a fresh allocation not yet touched; a hint
// the system may ignore.
void advise_huge_pages(void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// A bitmap of ids set from many threads at once.
class IdBits {
  public:
    explicit IdBits(std::uint64_t limit) : words_((limit + 63) / 64, 0) {}
    // False when the id was set before.
    bool set(std::uint64_t id) noexcept {
        const std::uint64_t bit = std::uint64_t{1} << (id & 63);
        return (std::atomic_ref<std::uint64_t>(words_[id >> 6]).fetch_or(bit, std::memory_order_relaxed) &
                bit) == 0;
    }
    // Sets the bits of one word at once; false when any of them was set before.
    bool set_word(std::uint64_t word, std::uint64_t bits) noexcept {
        return (std::atomic_ref<std::uint64_t>(words_[word]).fetch_or(bits, std::memory_order_relaxed) & bits) == 0;
    }
    bool test(std::uint64_t id) const noexcept {
        return (id >> 6) < words_.size() && ((words_[id >> 6] >> (id & 63)) & 1) != 0;
    }
    // One past the largest id set; 0 when none is.
    std::uint64_t end() const noexcept {
        for (std::size_t w = words_.size(); w-- > 0;) {
            if (words_[w] != 0) return w * 64 + 64 - static_cast<unsigned>(std::countl_zero(words_[w]));
        }
        return 0;
    }
    std::span<const std::uint64_t> words() const noexcept { return words_; }
    std::vector<std::uint64_t>& words_mut() noexcept { return words_; }

  private:
    std::vector<std::uint64_t> words_;
};

// The ids one task sets in a shared bitmap, gathered a word at a time: the records of a page mostly have
// neighbouring ids, so the bitmap takes one atomic operation per word instead of one per id. An id set
// twice is found either here or when the word goes to the bitmap; flush() before the task's answer counts.
class IdBatch {
  public:
    explicit IdBatch(IdBits& bits) noexcept : bits_(bits) {}
    // False when the id was set before in this batch, or when the word given up for it met ids set before.
    bool set(std::uint64_t id) noexcept {
        const std::uint64_t word = id >> 6;
        const std::uint64_t bit = std::uint64_t{1} << (id & 63);
        if (word != word_) {
            if (!flush()) return false;
            word_ = word;
        }
        if ((pending_ & bit) != 0) return false;
        pending_ |= bit;
        return true;
    }
    // False when a bit of the pending word was set before.
    bool flush() noexcept {
        const std::uint64_t pending = std::exchange(pending_, 0);
        return pending == 0 || bits_.set_word(word_, pending);
    }

  private:
    IdBits& bits_;
    std::uint64_t word_ = 0;
    std::uint64_t pending_ = 0;
};

// The archive of a compressed record, decompressed into `scratch`; false when it does not decode.
[[gnu::noinline]] bool decompressed_archive(std::span<const std::uint8_t> rec, std::vector<std::uint8_t>& scratch,
                                            std::span<const std::uint8_t>& out) {
    if (rec.empty() || rec[0] != SectionRecord::kLz4 || rec.size() < 5) return false;
    auto decoded = lz4_decompress_block(rec.subspan(5), load_u32(rec.data() + 1));
    if (!decoded) return false;
    scratch = std::move(*decoded);
    out = scratch;
    return true;
}

// The archive of a slot's record: borrowed from the page for a plain record (the common case, kept
// inline in the record loops), decompressed into `scratch` for a compressed one. False when it does not
// decode.
inline bool archive_of(std::span<const std::uint8_t> rec, std::vector<std::uint8_t>& scratch,
                       std::span<const std::uint8_t>& out) {
    if (!rec.empty() && rec[0] == SectionRecord::kPlain) {
        out = rec.subspan(1);
        return true;
    }
    return decompressed_archive(rec, scratch, out);
}

// Calls f(slot, archive) for every live record of the page in slot order until f returns false; false
// when a record could not be reached or decoded, or f refused one. The checks are those of PageView::slot
// and PageView::read (a directory that runs past the page, an entry that points outside it), made on the
// directory as a whole and on each entry in place, since this runs for every record of the file.
template <typename F>
bool for_each_archive(const PageView& page, std::vector<std::uint8_t>& scratch, F&& f) {
    const std::uint16_t slots = page.slot_count();
    if (kPageHeaderSize + kSlotEntrySize * std::size_t{slots} > PAGE_SIZE) return false;
    const std::uint8_t* const base = page.data();
    const std::uint8_t* entry = base + kPageHeaderSize;
    for (std::uint16_t s = 0; s < slots; ++s, entry += kSlotEntrySize) {
        const std::uint16_t off = load_u16(entry);
        if (off == kTombstoneOffset) continue;
        const std::uint16_t len = load_u16(entry + 2);
        if (off < kPageHeaderSize || std::size_t{off} + len > PAGE_SIZE) return false;
        std::span<const std::uint8_t> archive;
        if (!archive_of(std::span<const std::uint8_t>(base + off, len), scratch, archive) || !f(s, archive)) {
            return false;
        }
    }
    return true;
}

// The fields of an edge root the id and adjacency passes need, read without checking the property block
// (the record pass checks each record whole).
struct EdgeRoot {
    std::uint64_t id = 0;
    std::uint64_t source = 0;
    std::uint64_t target = 0;
    InternId type = 0;
    bool full = false;
};

bool read_edge_root(std::span<const std::uint8_t> archive, EdgeRoot& out) {
    if (archive.size() < kEdgeRootSize) return false;
    const std::uint8_t* root = archive.data() + archive.size() - kEdgeRootSize;
    out.id = load_u64(root);
    out.type = load_u32(root + 8);
    out.source = load_u64(root + 16);
    out.target = load_u64(root + 24);
    out.full = load_u16(root + 40) != 0;
    return true;
}

// A node archive read in place for the decode pass: its id, its label ids' bytes (4 each) and its property
// block's bytes and entry count, with the checks read_node_archive makes of them (the root fits; each
// list's reference and length stay inside the archive).
struct NodeInPlace {
    std::uint64_t id = 0;
    std::span<const std::uint8_t> labels;
    std::uint16_t count = 0;
    std::span<const std::uint8_t> props;
};

// The stored list whose reference (relative to itself) and length are at `at`, of elements of `size` bytes.
inline bool list_in_place(std::span<const std::uint8_t> archive, std::size_t at, std::size_t size,
                          std::span<const std::uint8_t>& out) {
    const std::int64_t start = static_cast<std::int64_t>(at) + load_i32(archive.data() + at);
    if (start < 0 || static_cast<std::uint64_t>(start) > archive.size()) return false;
    const std::uint64_t bytes = std::uint64_t{load_u32(archive.data() + at + 4)} * size;
    if (bytes > archive.size() - static_cast<std::size_t>(start)) return false;
    out = archive.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(bytes));
    return true;
}

inline bool read_node_in_place(std::span<const std::uint8_t> archive, NodeInPlace& out) {
    if (archive.size() < kNodeRootSize) return false;
    const std::size_t root = archive.size() - kNodeRootSize;
    out.id = load_u64(archive.data() + root);
    out.count = load_u16(archive.data() + root + 24);
    return list_in_place(archive, root + 8, 4, out.labels) && list_in_place(archive, root + 16, 1, out.props);
}

// An edge archive read in place for the decode pass: its root, and its property block's bytes and entry
// count, with the checks read_edge_archive makes of them (the root fits; the block's reference and length
// stay inside the archive). The block is checked where it is stored, as read_edge_archive checks it.
struct EdgeInPlace {
    EdgeRoot root;
    std::uint16_t count = 0;
    std::span<const std::uint8_t> props;
};

inline bool read_edge_in_place(std::span<const std::uint8_t> archive, EdgeInPlace& out) {
    if (!read_edge_root(archive, out.root)) return false;
    const std::size_t root = archive.size() - kEdgeRootSize;
    out.count = load_u16(archive.data() + root + 40);
    out.props = {};
    if (out.count == 0) return true;  // a compact edge: its block is not read
    return list_in_place(archive, root + 32, 1, out.props);
}

template <typename V>
void occupy(DenseIdMap<V>& map, std::span<const std::uint64_t> words) {
    map.prepare_occupy(words.size());
    // Several directories per task, so that each task makes its chunks in one slab of up to about 16 MiB
    // when the ids are dense.
    const std::size_t per_task =
        std::max<std::size_t>(1, (std::size_t{16} << 20) / (DenseIdMap<V>::kIdsPerDirectory * sizeof(V)));
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, map.directory_count(), per_task),
                      [&](const tbb::blocked_range<std::size_t>& r) { map.occupy_directories(r.begin(), r.end(), words); });
    map.finish_occupy();
}

// Ids are below 2^32 here (the bitmaps are bounded by the id limit), so a member costs 4 bytes.
using Members = absl::flat_hash_map<InternId, std::vector<std::uint32_t>, IdHash>;

// What each worker of the record passes gathers.
struct Gathered {
    SeenKeys keys;
    Members members;  // label or edge type -> ids, when the members are not kept as bitmaps
    // The ids of one label or type, the last one asked for answered without a lookup (a new entry may
    // move the others, so only the list just looked up is kept).
    std::vector<std::uint32_t>& members_of(InternId key) {
        if (last_list == nullptr || key != last_key) {
            last_list = &members[key];
            last_key = key;
        }
        return *last_list;
    }
    std::vector<std::uint32_t>* last_list = nullptr;
    InternId last_key = 0;
    InternIdSet types;  // the edge types the id pass met
    std::optional<InternId> last_type;  // the type added last, not looked up again
    std::uint64_t memory = 0;
    std::vector<std::uint8_t> scratch;
};

// Builds one label or edge-type index from what the workers gathered, the sets side by side. Each worker
// went through its pages in order, so its ids of a set mostly ascend, which the sets take cheaply.
IdIndex build_index(tbb::enumerable_thread_specific<Gathered>& gathered) {
    absl::flat_hash_map<InternId, std::vector<const std::vector<std::uint32_t>*>, IdHash> sources;
    for (Gathered& g : gathered) {
        for (const auto& [key, ids] : g.members) sources[key].push_back(&ids);
    }
    IdIndex index;
    index.reserve(sources.size());
    for (const auto& [key, lists] : sources) index[key];
    std::vector<std::pair<DenseIdSet*, const std::vector<const std::vector<std::uint32_t>*>*>> work;
    for (const auto& [key, lists] : sources) work.emplace_back(&index[key], &lists);
    tbb::parallel_for(std::size_t{0}, work.size(), [&](std::size_t i) {
        for (const std::vector<std::uint32_t>* ids : *work[i].second) work[i].first->insert(ids->begin(), ids->end());
        work[i].first->shrink_to_fit();
    });
    for (Gathered& g : gathered) {
        Members().swap(g.members);
        g.last_list = nullptr;
    }
    return index;
}

// The members of a few edge types kept as one bitmap of edge ids per type, set from many threads at once;
// each type's set is then made block by block on the pool, instead of from lists of ids on one thread
// per type. Used while the bitmaps together take no more room than a list of every edge id would.
// When the id pass met a single type, its members are every stored edge: the bitmap of the edge ids is
// that type's, and the decode pass sets nothing.
class TypeBits {
  public:
    static constexpr std::size_t kMaxTypes = 8;

    TypeBits(std::vector<InternId> types, std::uint64_t limit) : types_(std::move(types)) {
        bits_.reserve(types_.size());
        for (std::size_t i = 0; i < types_.size(); ++i) {
            bits_.emplace_back(limit);
            words_.push_back(bits_.back().words());
        }
    }
    TypeBits(InternId only_type, std::span<const std::uint64_t> every_edge)
        : types_{only_type}, words_{every_edge}, every_edge_(true) {}

    // False when the type was not among those the id pass met.
    bool add(InternId type, std::uint64_t id) noexcept {
        for (std::size_t i = 0; i < types_.size(); ++i) {
            if (types_[i] == type) {
                if (!every_edge_) bits_[i].set(id);
                return true;
            }
        }
        return false;
    }
    IdIndex build() const {
        IdIndex index;
        index.reserve(types_.size());
        std::vector<std::pair<DenseIdSet*, std::span<const std::uint64_t>>> sets;
        for (std::size_t i = 0; i < types_.size(); ++i) {
            DenseIdSet& set = index[types_[i]];
            set.prepare_blocks(words_[i].size());
            sets.emplace_back(&set, words_[i]);
        }
        std::vector<std::pair<std::size_t, std::size_t>> work;  // (set, block)
        for (std::size_t i = 0; i < sets.size(); ++i) {
            for (std::size_t b = 0; b < sets[i].first->block_count(); ++b) work.emplace_back(i, b);
        }
        tbb::parallel_for(std::size_t{0}, work.size(), [&](std::size_t w) {
            const auto [i, b] = work[w];
            sets[i].first->fill_block(b, sets[i].second);
        });
        for (auto& [set, words] : sets) set->finish_blocks();
        // A type none of whose edges was stored has no entry, as with lists.
        for (auto it = index.begin(); it != index.end();) {
            if (it->second.empty()) {
                index.erase(it++);
            } else {
                ++it;
            }
        }
        return index;
    }

  private:
    std::vector<InternId> types_;
    std::vector<IdBits> bits_;
    std::vector<std::span<const std::uint64_t>> words_;  // each type's members
    bool every_edge_ = false;
};

// The pages of one kind.
struct PageList {
    std::vector<std::uint64_t> pages;
    std::uint64_t slots = 0;  // directory entries, tombstones included: a bound on the records
};

// Calls f(first page number, count) for each run of consecutive page numbers in list.pages[first, last).
template <typename F>
void for_page_runs(const PageList& list, std::size_t first, std::size_t last, F&& f) {
    while (first < last) {
        const std::uint64_t start = list.pages[first];
        std::size_t end = first + 1;
        while (end < last && list.pages[end] == start + (end - first)) ++end;
        f(start, end - first);
        first = end;
    }
}

// A pass reads its share of the file's mapping between these two: the pages are mapped in one call per
// run up front (a pass before may have released them), and handed back to the system when the pass is
// done with them, so the whole file is never resident beside the records it becomes. Every release
// costs the other threads a flush of their address translations, hence whole runs at a time.
void prefault_pages(const PageManager& pm, const PageList& list, std::size_t first, std::size_t last) {
    for_page_runs(list, first, last, [&](std::uint64_t p, std::uint64_t n) { pm.prefault_mapped_pages(p, n); });
}
void release_pages(const PageManager& pm, const PageList& list, std::size_t first, std::size_t last) {
    for_page_runs(list, first, last, [&](std::uint64_t p, std::uint64_t n) { pm.release_mapped_pages(p, n); });
}

// Runs f(page view, scratch, gathered) for every page of the list on the pool, then releases the pages;
// false when any call returned false (the others then stop early). With `check` each page's checksum is
// checked first (the pass that first reads a page checks it, while it is in the caches), and a damaged
// page fails the pass.
template <typename F>
bool for_pages(const PageManager& pm, const PageList& list, tbb::enumerable_thread_specific<Gathered>& gathered,
               bool check, F&& f) {
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, list.pages.size(), 4),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          Gathered& g = gathered.local();
                          prefault_pages(pm, list, range.begin(), range.end());
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              if (failed.load(std::memory_order_relaxed)) return;
                              if ((check && !pm.page_intact(list.pages[i])) ||
                                  !f(i, PageView(*pm.page(list.pages[i])), g)) {
                                  failed.store(true, std::memory_order_relaxed);
                                  return;
                              }
                          }
                          release_pages(pm, list, range.begin(), range.end());
                      });
    return !failed.load();
}

// The pages a block task maps and releases at a time (4 MB): a whole block at once would keep about a
// block per worker resident beside the graph being built, while each release costs every thread a
// flush of its address translations.
constexpr std::size_t kPagesPerStep = 256;

// Runs f(block, page view, gathered) for every page of every block on the pool, one task per block
// going through its pages in order, in steps of kPagesPerStep pages released as the task leaves them;
// false when any call returned false (the others then stop early). `check` as for for_pages.
template <typename F>
bool for_blocks(const PageManager& pm, const PageList& list, std::span<const std::size_t> block_start,
                tbb::enumerable_thread_specific<Gathered>& gathered, bool check, F&& f) {
    std::atomic<bool> failed{false};
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, block_start.size() - 1, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            Gathered& g = gathered.local();
            for (std::size_t b = range.begin(); b != range.end(); ++b) {
                for (std::size_t step = block_start[b]; step < block_start[b + 1]; step += kPagesPerStep) {
                    const std::size_t step_end = std::min(block_start[b + 1], step + kPagesPerStep);
                    prefault_pages(pm, list, step, step_end);
                    for (std::size_t i = step; i < step_end; ++i) {
                        if (failed.load(std::memory_order_relaxed)) return;
                        if ((check && !pm.page_intact(list.pages[i])) || !f(b, PageView(*pm.page(list.pages[i])), g)) {
                            failed.store(true, std::memory_order_relaxed);
                            return;
                        }
                    }
                    release_pages(pm, list, step, step_end);
                }
            }
        },
        tbb::simple_partitioner());
    return !failed.load();
}

// Waits for a task group's work on every way out of a scope.
struct WaitOnExit {
    tbb::task_group& group;
    ~WaitOnExit() { group.wait(); }
};

// The adjacency of one direction, built in its final array with no staging copy beside it. The node ids
// fall into parts of 2^kPartShift ids, and a part's nodes own one stretch of the final array, as they do
// in the finished lists. While the edges are decoded, each block of edge pages writes its entries of a
// part into that stretch, at offsets counted in the id pass (blocks in page order within a part), each
// entry tagged with its node's place within the part (its key). Then each part, on its own worker,
// counts its nodes' degrees and moves its entries to their nodes' places through a copy of the part
// alone; a part's nodes and entries fit the caches (a part holding far more than its share, as nodes of
// very high degree make one, is done by the pool in stretches). Both steps keep the order of the pages,
// so each node's entries come in page-then-slot order.
//
// The key rides in the upper half of the entry's type word while every type id is below 2^16 (a file
// with fewer interned names than that), and is cleared when the entry reaches its place; otherwise the
// keys are kept beside the entries, 2 bytes each.
constexpr unsigned kPartShift = 12;
constexpr unsigned kKeyShift = 16;
static_assert(kPartShift <= kKeyShift, "a node's place within its part is kept in 16 bits");
constexpr std::uint32_t kTypeBelowKey = (std::uint32_t{1} << kKeyShift) - 1;

class AdjacencyBuild {
  public:
    // `names`: the interned names, which bound the type ids.
    AdjacencyBuild(std::size_t blocks, std::uint64_t nodes, std::size_t names)
        : blocks_(blocks),
          nodes_(nodes),
          parts_((nodes >> kPartShift) + 1),
          tagged_(names <= kTypeBelowKey + std::size_t{1}),
          cursor_(blocks * parts_, 0) {}

    // The id pass: one more entry of this node in block b (each block counts in a row of its own).
    void count(std::size_t b, std::uint64_t node) noexcept { ++cursor_[b * parts_ + (node >> kPartShift)]; }

    // After the id pass: turns the counts into each block's first offset in each part. False when the
    // memory of the keys cannot be had.
    bool plan() {
        part_start_.assign(parts_ + 1, 0);
        std::uint64_t running = 0;
        for (std::size_t p = 0; p < parts_; ++p) {
            part_start_[p] = running;
            for (std::size_t b = 0; b < blocks_; ++b) {
                const std::uint64_t c = cursor_[b * parts_ + p];
                cursor_[b * parts_ + p] = running;
                running += c;
            }
        }
        part_start_[parts_] = running;
        if (tagged_) return true;
        auto keys = BulkMemory::make(running * sizeof(std::uint16_t));
        if (!keys) return false;
        keys_ = std::move(*keys);
        return true;
    }

    // The final array, zeroed on one thread: made while the nodes are decoded, before the edges fill it.
    // The system is asked for huge pages under it first: the zeroing then takes one fault per 2 MiB
    // instead of one per 4 KiB (each of which also takes a lock the other workers' faults wait on).
    void make_room() {
        entries_.reserve(part_start_.back());
        advise_huge_pages(entries_.data(), entries_.capacity() * sizeof(AdjacencyEntry));
        entries_.resize(part_start_.back());
    }

    // The decode pass: the next entry of block b, in page order. `type` is below the names.
    void place(std::size_t b, std::uint64_t node, std::uint32_t edge, std::uint64_t neighbor,
               InternId type) noexcept {
        const std::uint64_t at = cursor_[b * parts_ + (node >> kPartShift)]++;
        const auto key = static_cast<std::uint32_t>(node & ((std::uint64_t{1} << kPartShift) - 1));
        if (tagged_) {
            entries_[at] = AdjacencyEntry{edge, static_cast<std::uint32_t>(neighbor), type | (key << kKeyShift)};
        } else {
            entries_[at] = AdjacencyEntry{edge, static_cast<std::uint32_t>(neighbor), type};
            keys()[at] = static_cast<std::uint16_t>(key);
        }
    }

    // Nothing when the memory of a part's copy cannot be had.
    std::optional<AdjacencyArrays> finish() {
        std::vector<AdjacencySpan> spans(nodes_);
        // A part of more than its share of the work (a few nodes of very high degree) is ordered by the
        // pool itself, or one worker would be left with it while the others wait.
        const auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
        const std::uint64_t wide = std::max<std::uint64_t>(kMinWidePart, part_start_[parts_] / (2 * workers));
        // The copies are mappings of their own, so that all of them go back to the system (a heap would
        // keep them): a small part reuses its worker's copy, grown to the largest small part it met; a
        // larger one has a copy of its own, given back as soon as the part is done.
        tbb::enumerable_thread_specific<BulkMemory> copies;
        std::atomic<bool> failed{false};
        tbb::parallel_for(std::size_t{0}, parts_, [&](std::size_t p) {
            const std::uint64_t size = part_start_[p + 1] - part_start_[p];
            const std::uint64_t chunks = size > wide ? std::min<std::uint64_t>(2 * workers, size / kMinChunk) : 1;
            bool done = false;
            if (chunks == 1 && size <= kSmallPart) {
                done = order_part(p, 1, copies.local(), spans);
            } else {
                BulkMemory own;
                done = order_part(p, chunks, own, spans);
            }
            if (!done) failed.store(true, std::memory_order_relaxed);
        });
        keys_ = BulkMemory();
        if (failed.load()) return std::nullopt;
        return AdjacencyArrays::from_dense(std::move(spans), std::move(entries_));
    }

  private:
    static constexpr std::uint64_t kPartNodes = std::uint64_t{1} << kPartShift;
    static constexpr std::uint64_t kMinWidePart = 8192;  // entries
    static constexpr std::uint64_t kMinChunk = 2048;     // entries of a wide part per task
    static constexpr std::uint64_t kSmallPart = 65536;   // entries (768 KB) of a part whose copy is kept

    // Puts the entries of part p in node order through a copy of the part in `copy` (grown when too
    // small), and sets its nodes' spans; false when the memory of the copy cannot be had. The part is
    // gone through in `chunks` stretches, on the pool when there are several: each stretch counts its
    // entries of every node and writes them after those of the stretches before it, so that each node's
    // entries keep the order of the pages.
    bool order_part(std::size_t p, std::uint64_t chunks, BulkMemory& copy, std::vector<AdjacencySpan>& spans) {
        const std::uint64_t first_node = std::uint64_t{p} << kPartShift;
        const std::uint64_t end_node = std::min<std::uint64_t>(nodes_, first_node + kPartNodes);
        const std::uint64_t begin = part_start_[p];
        const std::uint64_t end = part_start_[p + 1];
        const std::uint64_t per_chunk = (end - begin + chunks - 1) / chunks;
        const auto stretch = [&](std::uint64_t c) {
            const std::uint64_t from = std::min(end, begin + c * per_chunk);
            return std::pair{from, std::min(end, from + per_chunk)};
        };
        const auto each_chunk = [&](auto&& f) {
            if (chunks == 1) {
                f(std::uint64_t{0});
            } else {
                tbb::parallel_for(std::uint64_t{0}, chunks, f);
            }
        };
        std::vector<std::uint32_t> at(chunks * kPartNodes, 0);  // [chunk][node]: counts, then offsets
        std::vector<std::uint8_t> ascending(chunks, 1);
        each_chunk([&](std::uint64_t c) {
            const auto [from, to] = stretch(c);
            std::uint32_t* count = at.data() + c * kPartNodes;
            // A stretch is in order when its keys ascend from the last key of the stretch before it.
            std::uint32_t last = from == begin ? 0 : key_of(entries_[from - 1], from - 1);
            bool up = true;
            for (std::uint64_t i = from; i < to; ++i) {
                const std::uint32_t key = key_of(entries_[i], i);
                ++count[key];
                up = up && last <= key;
                last = key;
            }
            ascending[c] = up ? 1 : 0;
        });
        std::uint64_t offset = begin;
        for (std::uint64_t n = first_node; n < end_node; ++n) {
            const std::uint64_t start = offset;
            for (std::uint64_t c = 0; c < chunks; ++c) {
                std::uint32_t& slot = at[c * kPartNodes + (n - first_node)];
                const std::uint32_t count = slot;
                slot = static_cast<std::uint32_t>(offset);
                offset += count;
            }
            spans[n] = AdjacencySpan{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(offset - start)};
        }
        // Entries already in node order (a part filled from pages sorted by node) stay put.
        if (std::all_of(ascending.begin(), ascending.end(), [](std::uint8_t up) { return up != 0; })) {
            if (tagged_) {
                each_chunk([&](std::uint64_t c) {
                    const auto [from, to] = stretch(c);
                    for (std::uint64_t i = from; i < to; ++i) entries_[i].edge_type &= kTypeBelowKey;
                });
            }
            put_in_edge_order(spans, first_node, end_node);
            return true;
        }
        const std::size_t bytes = (end - begin) * sizeof(AdjacencyEntry);
        if (copy.size() < bytes) {
            auto more = BulkMemory::make(std::max(bytes, 2 * copy.size()));
            if (!more) return false;
            copy = std::move(*more);
        }
        auto* moved = static_cast<AdjacencyEntry*>(copy.data());
        each_chunk([&](std::uint64_t c) {
            const auto [from, to] = stretch(c);
            std::memcpy(moved + (from - begin), entries_.data() + from, (to - from) * sizeof(AdjacencyEntry));
        });
        // Every stretch is copied before any is moved: a stretch writes into the others' places.
        each_chunk([&](std::uint64_t c) {
            const auto [from, to] = stretch(c);
            std::uint32_t* place = at.data() + c * kPartNodes;
            for (std::uint64_t i = from; i < to; ++i) {
                AdjacencyEntry e = moved[i - begin];
                const std::uint32_t key = key_of(e, i);
                if (tagged_) e.edge_type &= kTypeBelowKey;
                entries_[place[key]++] = e;
            }
        });
        put_in_edge_order(spans, first_node, end_node);
        return true;
    }

    // Puts each node's entries in the order of their edge ids, the order the open database held them in
    // (edges are added with rising ids, and a rollback puts a removed one back at its place); the pages
    // hold a changed record wherever it found room, so page order is not that order. Lists already in it
    // (the common case: pages written in id order) are only read.
    void put_in_edge_order(const std::vector<AdjacencySpan>& spans, std::uint64_t first_node, std::uint64_t end_node) {
        const auto by_edge = [](const AdjacencyEntry& a, const AdjacencyEntry& b) { return a.edge < b.edge; };
        for (std::uint64_t n = first_node; n < end_node; ++n) {
            AdjacencyEntry* list = entries_.data() + spans[n].offset;
            AdjacencyEntry* list_end = list + spans[n].length;
            if (!std::is_sorted(list, list_end, by_edge)) std::sort(list, list_end, by_edge);
        }
    }

    std::uint16_t* keys() const noexcept { return static_cast<std::uint16_t*>(keys_.data()); }
    // The key of entry i of the final array, read from the entry itself (or a copy of it) when tagged.
    std::uint32_t key_of(const AdjacencyEntry& e, std::uint64_t i) const noexcept {
        return tagged_ ? e.edge_type >> kKeyShift : keys()[i];
    }

    std::size_t blocks_;
    std::uint64_t nodes_;
    std::size_t parts_;
    bool tagged_;  // keys in the entries' type words, not in keys_
    std::vector<std::uint64_t> cursor_;  // [block][part]
    std::vector<std::uint64_t> part_start_;
    BulkMemory keys_;  // when not tagged: each entry's node less its part's first node
    std::vector<AdjacencyEntry> entries_;
};

}  // namespace

std::optional<DirectLoad> load_records_direct(const PageManager& pm, std::size_t names,
                                              const InternerSection& ids, std::span<const IndexRequest> indexes,
                                              bool locations) {
    PageList node_list;
    PageList edge_list;
    for (std::uint64_t p = 0; p < pm.num_pages(); ++p) {
        const PageView page = *pm.page(p);
        PageList* list = page.type_byte() == static_cast<std::uint8_t>(PageType::Node)   ? &node_list
                         : page.type_byte() == static_cast<std::uint8_t>(PageType::Edge) ? &edge_list
                                                                                         : nullptr;
        if (list == nullptr) continue;
        list->pages.push_back(p);
        // The page is not checked yet (the id passes check it): its count is taken no higher than a page
        // can hold, so that a damaged one sizes nothing beyond what a real page could.
        constexpr std::uint64_t kMostSlots = (PAGE_SIZE - kPageHeaderSize) / kSlotEntrySize;
        list->slots += std::min<std::uint64_t>(page.slot_count(), kMostSlots);
    }
    // The bitmaps are sized by the counters; counters far beyond the records (never written by a
    // checkpoint) go the general way, which sizes nothing by them.
    const auto bounded = [](std::uint64_t counter, std::uint64_t slots) {
        return counter <= kMaxEntityIds && counter <= 8 * slots + (std::uint64_t{1} << 20);
    };
    if (!bounded(ids.next_node_id, node_list.slots) || !bounded(ids.next_edge_id, edge_list.slots)) {
        return std::nullopt;
    }

    tbb::enumerable_thread_specific<Gathered> node_gathered;
    tbb::enumerable_thread_specific<Gathered> edge_gathered;
    // Each page's span of ids and room, noted by the one task that reads its ids.
    RecordPageSummary summary;
    summary.spans.assign(pm.num_pages());
    summary.node_room.assign(pm.num_pages(), -1);
    summary.edge_room.assign(pm.num_pages(), -1);
    const auto note_page = [&](const PageView& page, std::vector<std::int32_t>& room, std::uint64_t lo,
                               std::uint64_t hi) {
        summary.spans.cover(page.page_no(), lo, hi);
        room[page.page_no()] = static_cast<std::int32_t>(page.free_space()) - static_cast<std::int32_t>(kSlotEntrySize);
    };

    // 1. Ids. Nodes first: the edge pass checks ends against the nodes' bitmap.
    IdBits node_bits(ids.next_node_id);
    // Every pass gives its pages back to the system as it leaves them (see release_pages), so the whole
    // file is never resident beside the records it becomes.
    const bool nodes_ok = for_pages(pm, node_list, node_gathered, /*check=*/true, [&](std::size_t, const PageView& page, Gathered& g) {
        std::uint64_t lo = ~std::uint64_t{0};
        std::uint64_t hi = 0;
        IdBatch node_batch(node_bits);
        const bool read = for_each_archive(page, g.scratch, [&](std::uint16_t, std::span<const std::uint8_t> archive) {
            if (archive.size() < kNodeRootSize) return false;
            const std::uint64_t id = load_u64(archive.data() + archive.size() - kNodeRootSize);
            lo = std::min(lo, id);
            hi = std::max(hi, id);
            return id < ids.next_node_id && node_batch.set(id);
        }) && node_batch.flush();
        note_page(page, summary.node_room, lo, hi);
        return read;
    });
    if (!nodes_ok) return std::nullopt;
    OpenTrace::mark("node ids");
    const std::uint64_t node_end = node_bits.end();

    // Blocks of edge pages of about equal numbers of slots: the edge passes take one block per task, so
    // that the adjacency keeps the order of the pages. Several blocks per worker even out the load.
    const std::size_t workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
    std::size_t blocks = std::clamp<std::size_t>(edge_list.pages.size(), 1, 8 * workers);
    std::vector<std::size_t> block_start;  // first page index of each block, and the end
    {
        const std::uint64_t per_block = edge_list.slots / blocks + 1;
        std::uint64_t seen = 0;
        block_start.push_back(0);
        for (std::size_t i = 0; i < edge_list.pages.size(); ++i) {
            if (seen >= per_block * block_start.size() && block_start.size() < blocks) block_start.push_back(i);
            seen += pm.page(edge_list.pages[i])->slot_count();
        }
        blocks = block_start.size();
        block_start.push_back(edge_list.pages.size());
    }
    AdjacencyBuild out_adj(blocks, node_end, names);
    AdjacencyBuild in_adj(blocks, node_end, names);

    // Each block counts into rows of its own; only the id bitmaps are shared.
    IdBits edge_bits(ids.next_edge_id);
    IdBits full_bits(ids.next_edge_id);
    const bool edges_ok = for_blocks(pm, edge_list, block_start, edge_gathered, /*check=*/true, [&](std::size_t b, const PageView& page, Gathered& g) {
        std::uint64_t lo = ~std::uint64_t{0};
        std::uint64_t hi = 0;
        IdBatch edge_batch(edge_bits);
        IdBatch full_batch(full_bits);
        const bool read = for_each_archive(page, g.scratch, [&](std::uint16_t, std::span<const std::uint8_t> archive) {
            EdgeRoot e;
            if (!read_edge_root(archive, e) || e.id >= ids.next_edge_id || !node_bits.test(e.source) ||
                !node_bits.test(e.target) || !edge_batch.set(e.id)) {
                return false;
            }
            lo = std::min(lo, e.id);
            hi = std::max(hi, e.id);
            if (e.full) (void)full_batch.set(e.id);  // an id met twice was refused just above
            if (e.type != g.last_type && g.types.size() <= TypeBits::kMaxTypes) {
                g.types.insert(e.type);
                g.last_type = e.type;
            }
            out_adj.count(b, e.source);
            in_adj.count(b, e.target);
            return true;
        });
        note_page(page, summary.edge_room, lo, hi);
        (void)full_batch.flush();
        return read && edge_batch.flush();
    });
    if (!edges_ok) return std::nullopt;
    OpenTrace::mark("edge ids and degrees");
    const std::uint64_t edge_end = edge_bits.end();
    std::optional<TypeBits> type_bits;
    {
        InternIdSet types;
        for (Gathered& g : edge_gathered) {
            types.insert(g.types.begin(), g.types.end());
            InternIdSet().swap(g.types);
        }
        if (types.size() == 1) {
            type_bits.emplace(*types.begin(), edge_bits.words());
        } else if (types.size() <= TypeBits::kMaxTypes && types.size() * ((edge_end + 63) / 64) <= edge_list.slots) {
            std::vector<InternId> list(types.begin(), types.end());
            std::sort(list.begin(), list.end());
            type_bits.emplace(std::move(list), edge_end);
        }
    }

    // 2. Every id's place in the maps.
    DirectLoad out;
    out.pages = std::move(summary);
    LoadedGraphParts& parts = out.parts;
    std::vector<std::uint64_t> compact_words(edge_bits.words().size());
    for (std::size_t w = 0; w < compact_words.size(); ++w) compact_words[w] = edge_bits.words()[w] & ~full_bits.words()[w];
    bool out_planned = false;
    bool in_planned = false;
    tbb::parallel_invoke([&] { occupy(parts.nodes, node_bits.words()); },
                         [&] { occupy(parts.full_edges, full_bits.words()); },
                         [&] { occupy(parts.compact_edges, compact_words); },
                         [&] {
                             if (locations) occupy(out.node_locations, node_bits.words());
                         },
                         [&] {
                             if (locations) occupy(out.edge_locations, edge_bits.words());
                         },
                         [&] { out_planned = out_adj.plan(); },
                         [&] { in_planned = in_adj.plan(); });
    if (!out_planned || !in_planned) return std::nullopt;
    // The adjacency's final arrays are made beside the node pass; the edge pass fills them, and every way
    // out waits for them.
    tbb::task_group room;
    const WaitOnExit wait_for_room{room};
    room.run([&] { out_adj.make_room(); });
    room.run([&] { in_adj.make_room(); });
    OpenTrace::mark("maps occupied");
    std::vector<std::uint64_t>().swap(compact_words);
    std::vector<std::uint64_t>().swap(full_bits.words_mut());

    // 3. The nodes into their places.
    const bool nodes_filled = for_pages(pm, node_list, node_gathered, /*check=*/false, [&](std::size_t, const PageView& page, Gathered& g) {
        return for_each_archive(page, g.scratch, [&](std::uint16_t slot, std::span<const std::uint8_t> archive) {
            // Read in place, as the edges are: the block is checked and its keys noted in the page.
            NodeInPlace n;
            if (!read_node_in_place(archive, n) || !validate_property_block(n.props, n.count)) return false;
            const NodeId id = n.id;
            NodeRecord& rec = *parts.nodes.get(id);
            rec.id = id;
            const std::size_t label_count = n.labels.size() / 4;
            rec.labels.reserve(label_count);
            for (std::size_t i = 0; i < label_count; ++i) {
                const InternId l = load_u32(n.labels.data() + 4 * i);
                if (l >= names) return false;
                rec.labels.push_back(l);
                g.members_of(l).push_back(static_cast<std::uint32_t>(id));
            }
            g.keys.add_block(n.props, n.count);
            rec.properties.bytes.assign(n.props.begin(), n.props.end());
            rec.properties.count = n.count;
            if (locations) *out.node_locations.get(id) = RecordLocation{page.page_no(), slot};
            g.memory += kNodeRecordCost + kLabelCost * label_count + n.props.size();
            return true;
        });
    });
    if (!nodes_filled) return std::nullopt;
    OpenTrace::mark("nodes decoded");
    // The nodes are complete: the label sets are made now, and the requested indexes' pairs are read from
    // the nodes on the whole pool; the entries are then made from them beside the edge passes (which touch
    // neither). Every way out waits for them.
    parts.label_index = build_index(node_gathered);
    out.prebuilt.resize(indexes.size());
    std::vector<std::vector<std::pair<IndexKey, std::uint64_t>>> index_pairs(indexes.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        out.prebuilt[i].request = indexes[i];
        const auto members = parts.label_index.find(indexes[i].label);
        if (members != parts.label_index.end()) {
            index_pairs[i] = property_index_pairs(members->second, parts.nodes, indexes[i].key);
        }
    }
    tbb::task_group ahead;
    const WaitOnExit wait_ahead{ahead};
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // Isolated: while the entries wait for their own parallel steps, their thread takes none of the
        // edge blocks (each a long task), which would hold the index back until after the edges.
        ahead.run([&, i] {
            tbb::this_task_arena::isolate([&] { out.prebuilt[i].entries.add_all(std::move(index_pairs[i])); });
        });
    }
    // 4. The edges, a block of edge pages per task, with their adjacency: each block writes its entries of
    // a part from the offset counted for it, so every node's entries keep the order of the pages.
    room.wait();
    const bool edges_filled = for_blocks(pm, edge_list, block_start, edge_gathered, /*check=*/false, [&](std::size_t b, const PageView& page, Gathered& g) {
        return for_each_archive(page, g.scratch, [&](std::uint16_t slot, std::span<const std::uint8_t> archive) {
            // Read in place: the block is checked and its keys noted in the page, where it is in the caches,
            // and then copied into its record.
            EdgeInPlace e;
            if (!read_edge_in_place(archive, e) || e.root.type >= names) return false;
            const EdgeRoot& fields = e.root;
            const EdgeId id = fields.id;
            const auto edge = static_cast<std::uint32_t>(id);
            if (e.count == 0) {
                *parts.compact_edges.get(id) = CompactEdgeRecord{fields.source, fields.target, fields.type};
            } else {
                if (!validate_property_block(e.props, e.count)) return false;
                g.keys.add_block(e.props, e.count);
                g.memory += e.props.size();
                EdgeRecord& rec = *parts.full_edges.get(id);
                rec.properties.bytes.assign(e.props.begin(), e.props.end());
                rec.properties.count = e.count;
                rec.id = static_cast<std::uint32_t>(id);
                rec.source = static_cast<std::uint32_t>(fields.source);
                rec.target = static_cast<std::uint32_t>(fields.target);
                rec.edge_type = fields.type;
            }
            out_adj.place(b, fields.source, edge, fields.target, fields.type);
            in_adj.place(b, fields.target, edge, fields.source, fields.type);
            if (locations) *out.edge_locations.get(id) = RecordLocation{page.page_no(), slot};
            if (!type_bits || !type_bits->add(fields.type, id)) g.members_of(fields.type).push_back(edge);
            g.memory += kEdgeRecordCost;
            return true;
        });
    });
    if (!edges_filled) return std::nullopt;
    OpenTrace::mark("edges decoded");
    std::optional<AdjacencyArrays> out_lists;
    std::optional<AdjacencyArrays> in_lists;
    tbb::parallel_invoke([&] { out_lists = out_adj.finish(); }, [&] { in_lists = in_adj.finish(); });
    if (!out_lists || !in_lists) return std::nullopt;
    parts.out = std::move(*out_lists);
    parts.in = std::move(*in_lists);
    OpenTrace::mark("adjacency");

    // 5. Key registry, label and edge-type indexes, and the figures summed on the way.
    std::uint64_t memory = 0;
    for (auto* gathered : {&node_gathered, &edge_gathered}) {
        for (Gathered& g : *gathered) {
            memory += g.memory;
            for (InternId k : g.keys.keys()) {
                if (k >= names) return std::nullopt;
                parts.property_keys.insert(k);
            }
        }
    }
    parts.edge_type_index = build_index(edge_gathered);
    if (type_bits) {
        for (auto& [type, set] : type_bits->build()) parts.edge_type_index[type] = std::move(set);
    }
    OpenTrace::mark("edge type sets");
    ahead.wait();
    parts.next_node_id = std::max(ids.next_node_id, node_end);
    parts.next_edge_id = std::max(ids.next_edge_id, edge_end);
    parts.estimated_memory = memory;
    parts.edge_id_bound = edge_end;
    OpenTrace::mark("property indexes");
    return out;
}

}  // namespace pelmanor
