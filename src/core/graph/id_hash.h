#pragma once
// The unkeyed multiplicative hash of the store's id-keyed maps and sets, and the containers built on it.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/graph/types.h"

namespace pelmanor {

// Heterogeneous lookups in absl string-keyed tables take absl's own string_view.
inline absl::string_view absl_view(std::string_view s) noexcept {
    return {s.data(), s.size()};
}

inline constexpr std::uint64_t kIdHashMultiplier = 0xf1357aea2e62a9c5ULL;

constexpr std::uint64_t id_hash(std::uint64_t k) noexcept {
    return std::rotl(k * kIdHashMultiplier, 26);
}

constexpr std::uint64_t id_pair_hash(std::uint32_t a, std::uint32_t b) noexcept {
    return std::rotl((a * kIdHashMultiplier + b) * kIdHashMultiplier, 26);
}

// The absl tables take the bucket from the bits above the low seven and the tag from the low seven. The
// id hash is made for tables that take the bucket from the low bits, so it is handed over rotated by seven
// more bits: the bucket then comes from the same well-mixed bits. Without this, ids with a common stride
// (every fourth edge of one type) would crowd a fraction of the buckets of large tables.
constexpr std::size_t absl_bucket_order(std::uint64_t h) noexcept {
    return static_cast<std::size_t>(std::rotl(h, 7));
}

// Hasher for 32- and 64-bit ids (a 32-bit id is widened first).
struct IdHash {
    std::size_t operator()(std::uint64_t k) const noexcept { return absl_bucket_order(id_hash(k)); }
};

// Hasher for a pair of 32-bit ids, as the index registries key them.
struct IdPairHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const noexcept {
        return absl_bucket_order(id_pair_hash(p.first, p.second));
    }
};

template <typename V>
using IdMap = absl::flat_hash_map<std::uint64_t, V, IdHash>;
using IdSet = absl::flat_hash_set<std::uint64_t, IdHash>;
using NodeIdSet = IdSet;
using EdgeIdSet = IdSet;
using InternIdSet = absl::flat_hash_set<InternId, IdHash>;

}  // namespace pelmanor
