#pragma once
// The entries of one property or edge index: an ordered map from IndexKey to the list of ids that hold the
// key, in the order they were added. A key whose list becomes empty is removed.
//
// Id lists keep their first id inline. A list that grows long also keeps a hash map from id to its last
// position (with a chain to earlier positions of the same id) and tombstones removed slots, so removing
// one id from a key that many ids share costs O(1) amortised instead of a scan of the list; tombstones are
// compacted away once they outnumber the live ids.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/graph/index_key.h"

namespace pelmanor {

class IndexEntries {
  public:
    IndexEntries();
    ~IndexEntries();
    IndexEntries(IndexEntries&&) noexcept;
    IndexEntries& operator=(IndexEntries&&) noexcept;
    IndexEntries(const IndexEntries&) = delete;
    IndexEntries& operator=(const IndexEntries&) = delete;

    // Appends the id to the key's list (creating the key); an id already present is added again.
    void add(const IndexKey& key, std::uint64_t id);
    // Adds many (key, id) pairs at once, as adding them one by one in the given order would; faster on
    // an empty index since the keys are sorted first and appended in order.
    void add_all(std::vector<std::pair<IndexKey, std::uint64_t>> pairs);
    // Takes every occurrence of the id out of the key's list, keeping the others in order; drops the key
    // when its list is then empty. An absent key or id changes nothing.
    void remove(const IndexKey& key, std::uint64_t id);
    // Appends the key's ids in list order; false when the key is absent.
    bool seek(const IndexKey& key, std::vector<std::uint64_t>& out) const;
    // Appends the ids of every key between the bounds, key by key in ascending order.
    void range(const IndexBound& lower, const IndexBound& upper, std::vector<std::uint64_t>& out) const;

    std::size_t key_count() const;
    // The number of ids over all keys.
    std::uint64_t id_count() const { return ids_; }
    // A stamp that changes with every change of the entries and differs between any two indexes: caches
    // built from the entries compare it to know they are still current.
    std::uint64_t version() const { return version_; }
    // Every key with its ids, in key order.
    std::vector<std::pair<IndexKey, std::vector<std::uint64_t>>> snapshot() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint64_t ids_ = 0;
    std::uint64_t version_;
};

}  // namespace pelmanor
