#pragma once
// The text index: trigram postings over a marked form of one String property of the nodes of one label.
// A search returns candidates: every node whose value satisfies the predicate, possibly with some whose
// trigrams merely include the pattern's; the caller re-checks the predicate.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/graph/id_hash.h"
#include "core/graph/types.h"

namespace pelmanor {

// 0 exact, 1 prefix, 2 suffix, 3 contains.
enum class TextMatchMode : std::uint8_t { Exact = 0, Prefix = 1, Suffix = 2, Contains = 3 };

// The value between the start marks U+0002 U+0002 and the end mark U+0003.
std::string text_pattern_exact(std::string_view value);
// The marked pattern searched for a mode.
std::string text_pattern_marked(TextMatchMode mode, std::string_view pattern);
// Every window of three code points, as UTF-8, sorted bytewise and made unique. A byte that does not
// start a valid UTF-8 sequence counts as one code point.
std::vector<std::string> text_trigrams(std::string_view text);

struct TextIndex {
    std::string name;
    std::vector<std::vector<NodeId>> postings;
    absl::flat_hash_map<std::string, std::uint32_t> trigrams;
    IdMap<std::vector<std::uint32_t>> entities;
    InternId label = 0;
    InternId key = 0;

    // Indexes (or re-indexes) the node's value.
    void add_entity(NodeId id, std::string_view value);
    void remove_entity(NodeId id);
    std::vector<NodeId> search(TextMatchMode mode, std::string_view pattern) const;
};

}  // namespace pelmanor
