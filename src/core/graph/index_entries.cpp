#include "core/graph/index_entries.h"

#include <atomic>

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>
#include <absl/types/compare.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <limits>

#include "core/graph/id_hash.h"

namespace pelmanor {

// Named, not anonymous: IndexEntries::Impl holds an EntryMap, and a class with linkage must not hold a
// member of a type without (which a build that compiles several sources as one would warn of).
namespace index_entries_detail {

// Long lists: ids in insertion order with tombstones, plus the last position of each id. `prev` holds,
// per slot, the position of the same id's previous occurrence (kNone for the first), or kDead for a
// removed slot.
class LargeIdList {
  public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max() - 1;
    static constexpr std::uint32_t kDead = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kMaxSlots = kNone;

    explicit LargeIdList(std::span<const std::uint64_t> ids) {
        slots_.reserve(ids.size() * 2);
        prev_.reserve(ids.size() * 2);
        last_.reserve(ids.size() * 2);
        for (std::uint64_t id : ids) add(id);
    }

    std::size_t live() const { return live_; }
    bool contains(std::uint64_t id) const { return last_.contains(id); }

    void add(std::uint64_t id) {
        if (slots_.size() >= kMaxSlots) compact();
        const auto slot = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(id);
        auto [it, fresh] = last_.try_emplace(id, slot);
        prev_.push_back(fresh ? kNone : it->second);
        if (!fresh) it->second = slot;
        ++live_;
    }

    std::size_t remove(std::uint64_t id) {
        auto it = last_.find(id);
        if (it == last_.end()) return 0;
        std::size_t n = 0;
        for (std::uint32_t s = it->second; s != kNone;) {
            const std::uint32_t earlier = prev_[s];
            prev_[s] = kDead;
            s = earlier;
            ++n;
        }
        last_.erase(it);
        live_ -= n;
        if (slots_.size() - live_ > live_ && slots_.size() - live_ >= 64) compact();
        return n;
    }

    template <typename F>
    void for_each(F&& f) const {
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            if (prev_[s] != kDead) f(slots_[s]);
        }
    }

  private:
    void compact() {
        std::vector<std::uint64_t> ids;
        ids.reserve(live_);
        for_each([&](std::uint64_t id) { ids.push_back(id); });
        slots_.clear();
        prev_.clear();
        last_.clear();
        live_ = 0;
        for (std::uint64_t id : ids) add(id);
    }

    std::vector<std::uint64_t> slots_;
    std::vector<std::uint32_t> prev_;
    absl::flat_hash_map<std::uint64_t, std::uint32_t, IdHash> last_;
    std::size_t live_ = 0;
};

// An id list: inline for one id, a plain vector while short, a LargeIdList once long.
class IdList {
  public:
    static constexpr std::size_t kLargeFrom = 32;
    static constexpr std::size_t kSmallBelow = 8;

    bool empty() const { return large_ ? large_->live() == 0 : small_.empty(); }

    // Adding an id the list holds already changes nothing: entering a node twice under one key (an
    // upkeep step run again on an unchanged node) leaves one entry. Returns whether the id was added.
    bool add(std::uint64_t id) {
        if (large_) {
            if (large_->contains(id)) return false;
            large_->add(id);
            return true;
        }
        if (std::find(small_.begin(), small_.end(), id) != small_.end()) return false;
        small_.push_back(id);
        if (small_.size() >= kLargeFrom) {
            large_ = std::make_unique<LargeIdList>(small_);
            small_.clear();
            small_.shrink_to_fit();
        }
        return true;
    }

    std::size_t remove(std::uint64_t id) {
        if (!large_) {
            const std::size_t before = small_.size();
            small_.erase(std::remove(small_.begin(), small_.end(), id), small_.end());
            return before - small_.size();
        }
        const std::size_t n = large_->remove(id);
        if (n != 0 && large_->live() < kSmallBelow) {
            large_->for_each([&](std::uint64_t x) { small_.push_back(x); });
            large_.reset();
        }
        return n;
    }

    void append_to(std::vector<std::uint64_t>& out) const {
        if (large_) {
            large_->for_each([&](std::uint64_t x) { out.push_back(x); });
        } else {
            out.insert(out.end(), small_.begin(), small_.end());
        }
    }

  private:
    absl::InlinedVector<std::uint64_t, 1> small_;
    std::unique_ptr<LargeIdList> large_;
};

// The btree's own checks of the comparator (each comparison repeated both ways, in builds that keep
// assertions) are left out: they would quadruple the cost of every seek. The order is checked by the
// tests of compare_index_keys instead.
struct KeyOrder : absl::container_internal::BtreeTestOnlyCheckedCompareOptOutBase {
    absl::weak_ordering operator()(const IndexKey& a, const IndexKey& b) const noexcept {
        const std::weak_ordering c = compare_index_keys(a, b);
        if (c < 0) return absl::weak_ordering::less;
        if (c > 0) return absl::weak_ordering::greater;
        return absl::weak_ordering::equivalent;
    }
};

// absl::btree_map with nodes of 1 KiB instead of 256 bytes: an entry (key and id list) takes 72 bytes, so
// the default nodes would hold only three and a tree of a million keys would be a dozen levels deep.
constexpr int kEntryNodeBytes = 1024;
using EntryMap = absl::container_internal::btree_map_container<
    absl::container_internal::btree<absl::container_internal::map_params<
        IndexKey, IdList, KeyOrder, std::allocator<std::pair<const IndexKey, IdList>>, kEntryNodeBytes,
        /*IsMulti=*/false>>>;

}  // namespace index_entries_detail

using index_entries_detail::EntryMap;
using index_entries_detail::IdList;

struct IndexEntries::Impl {
    EntryMap map;
};

namespace {
// Stamps are drawn from one process-wide counter, so a dropped and re-created index never repeats one.
std::uint64_t next_entries_version() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

IndexEntries::IndexEntries() : impl_(std::make_unique<Impl>()), version_(next_entries_version()) {}
IndexEntries::~IndexEntries() = default;
IndexEntries::IndexEntries(IndexEntries&&) noexcept = default;
IndexEntries& IndexEntries::operator=(IndexEntries&&) noexcept = default;

void IndexEntries::add(const IndexKey& key, std::uint64_t id) {
    auto it = impl_->map.find(key);
    if (it == impl_->map.end()) it = impl_->map.try_emplace(key).first;
    if (!it->second.add(id)) return;
    ++ids_;
    version_ = next_entries_version();
}

namespace {

bool ids_ascend(const std::vector<std::pair<IndexKey, std::uint64_t>>& pairs) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(1, std::max<std::size_t>(pairs.size(), 1), 1 << 14), true,
        [&](const tbb::blocked_range<std::size_t>& r, bool ok) {
            for (std::size_t i = r.begin(); ok && i != r.end(); ++i) ok = pairs[i - 1].second < pairs[i].second;
            return ok;
        },
        [](bool a, bool b) { return a && b; });
}

bool keys_ascend(const std::vector<std::pair<IndexKey, std::uint64_t>>& pairs) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(1, std::max<std::size_t>(pairs.size(), 1), 1 << 14), true,
        [&](const tbb::blocked_range<std::size_t>& r, bool ok) {
            for (std::size_t i = r.begin(); ok && i != r.end(); ++i) {
                ok = compare_index_keys(pairs[i - 1].first, pairs[i].first) <= 0;
            }
            return ok;
        },
        [](bool a, bool b) { return a && b; });
}

}  // namespace

void IndexEntries::add_all(std::vector<std::pair<IndexKey, std::uint64_t>> pairs) {
    if (!impl_->map.empty()) {
        for (const auto& [key, id] : pairs) add(key, id);
        return;
    }
    // The ids of one key keep their order. Pairs whose ids ascend (an index built over existing records)
    // are sorted on the pool by key and then id, which orders them as a stable sort by key would; and
    // input already in key order, as ids handed out in the order of an indexed counter give, is not sorted
    // at all.
    constexpr std::size_t kParallelFrom = 1 << 14;
    const auto by_key = [](const auto& a, const auto& b) { return compare_index_keys(a.first, b.first) < 0; };
    if (pairs.size() < kParallelFrom) {
        std::stable_sort(pairs.begin(), pairs.end(), by_key);
    } else if (!keys_ascend(pairs)) {
        if (ids_ascend(pairs)) {
            tbb::parallel_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
                const std::weak_ordering c = compare_index_keys(a.first, b.first);
                return c < 0 || (c == 0 && a.second < b.second);
            });
        } else {
            std::stable_sort(pairs.begin(), pairs.end(), by_key);
        }
    }
    // Where each run of one key starts, the keys compared on the pool.
    std::vector<std::uint8_t> starts_run(pairs.size(), 0);
    const auto mark = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            starts_run[i] = i == 0 || compare_index_keys(pairs[i - 1].first, pairs[i].first) != 0;
        }
    };
    if (pairs.size() < kParallelFrom) {
        mark(0, pairs.size());
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pairs.size(), 1 << 14),
                          [&](const tbb::blocked_range<std::size_t>& range) { mark(range.begin(), range.end()); });
    }
    std::vector<std::size_t> run_start;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (starts_run[i] != 0) run_start.push_back(i);
    }
    run_start.push_back(pairs.size());
    std::vector<std::uint8_t>().swap(starts_run);
    const std::size_t runs = run_start.size() - 1;
    const auto fill = [&](std::size_t r, IdList& list) {
        std::uint64_t added = 0;
        for (std::size_t i = run_start[r]; i < run_start[r + 1]; ++i) added += list.add(pairs[i].second) ? 1 : 0;
        return added;
    };
    // Long runs (lists that keep a map of their ids) are made on the pool first; the rest, most often a
    // single id, as the tree takes them in key order.
    std::vector<std::size_t> long_runs;
    for (std::size_t r = 0; r < runs; ++r) {
        if (run_start[r + 1] - run_start[r] >= IdList::kLargeFrom) long_runs.push_back(r);
    }
    std::vector<IdList> long_lists(long_runs.size());
    std::vector<std::uint64_t> long_added(long_runs.size(), 0);
    tbb::parallel_for(std::size_t{0}, long_runs.size(),
                      [&](std::size_t j) { long_added[j] = fill(long_runs[j], long_lists[j]); });
    EntryMap& map = impl_->map;
    for (std::size_t r = 0, j = 0; r < runs; ++r) {
        IdList list;
        if (j < long_runs.size() && long_runs[j] == r) {
            list = std::move(long_lists[j]);
            ids_ += long_added[j++];
        } else {
            ids_ += fill(r, list);
        }
        map.emplace_hint(map.end(), std::move(pairs[run_start[r]].first), std::move(list));
    }
    version_ = next_entries_version();
}

void IndexEntries::remove(const IndexKey& key, std::uint64_t id) {
    auto it = impl_->map.find(key);
    if (it == impl_->map.end()) return;
    ids_ -= it->second.remove(id);
    if (it->second.empty()) impl_->map.erase(it);
    version_ = next_entries_version();
}

bool IndexEntries::seek(const IndexKey& key, std::vector<std::uint64_t>& out) const {
    auto it = impl_->map.find(key);
    if (it == impl_->map.end()) return false;
    it->second.append_to(out);
    return true;
}

void IndexEntries::range(const IndexBound& lower, const IndexBound& upper,
                         std::vector<std::uint64_t>& out) const {
    const EntryMap& map = impl_->map;
    auto it = map.begin();
    if (lower.key && lower.kind == IndexBound::Kind::Included) it = map.lower_bound(*lower.key);
    if (lower.key && lower.kind == IndexBound::Kind::Excluded) it = map.upper_bound(*lower.key);
    const bool bounded = upper.key && upper.kind != IndexBound::Kind::Unbounded;
    const bool inclusive = upper.kind == IndexBound::Kind::Included;
    for (; it != map.end(); ++it) {
        if (bounded) {
            const std::weak_ordering c = compare_index_keys(it->first, *upper.key);
            if (c > 0 || (c == 0 && !inclusive)) break;
        }
        it->second.append_to(out);
    }
}

std::size_t IndexEntries::key_count() const {
    return impl_->map.size();
}

std::vector<std::pair<IndexKey, std::vector<std::uint64_t>>> IndexEntries::snapshot() const {
    std::vector<std::pair<IndexKey, std::vector<std::uint64_t>>> out;
    out.reserve(impl_->map.size());
    for (const auto& [key, list] : impl_->map) {
        std::vector<std::uint64_t> ids;
        list.append_to(ids);
        out.emplace_back(key, std::move(ids));
    }
    return out;
}

}  // namespace pelmanor
