#pragma once
// The full-text index of a set of labels and property keys: postings with positions per term, the length
// of every indexed node, and the query language scored by BM25.
//
// The index holds only what its analyzer made of the nodes' string values; it is never written to disk and
// is rebuilt from its definition at open. Nodes enter and leave it through add_entity and remove_entity
// around every change of a node; searches read it in place on the writer's thread.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/fulltext/fulltext_analyzer.h"
#include "core/graph/types.h"

namespace pelmanor {

class CompactProps;

struct FulltextPosting {
    std::vector<std::uint32_t> positions;  // ascending
    NodeId entity = 0;
    std::uint32_t tf = 0;  // the number of positions
};

// ---- queries -------------------------------------------------------------------------------------------

enum class FulltextOccurrence : std::uint8_t { Should, Must, MustNot };

struct FulltextClause {
    enum class Kind : std::uint8_t { Term, Prefix, Fuzzy, Phrase };
    Kind kind = Kind::Term;
    std::string text;                   // the term, the prefix or the fuzzy term
    std::uint32_t distance = 0;         // a fuzzy clause's largest edit distance, 1 or 2
    std::vector<FulltextToken> tokens;  // a phrase's tokens, two or more

    bool operator==(const FulltextClause&) const = default;
};

struct FulltextQuery {
    std::vector<FulltextClause> should;
    std::vector<FulltextClause> must;
    std::vector<FulltextClause> must_not;

    bool operator==(const FulltextQuery&) const = default;
};

// The clauses of a query text under an analyzer. There is no syntax error: an unclosed quote runs to the
// end, a '~' without a valid distance is part of a plain word, and words that analyze to nothing vanish.
FulltextQuery parse_fulltext_query(std::string_view query, FulltextAnalyzer analyzer);

// The Levenshtein distance of two texts over code points when it is at most `limit`; limit + 1 otherwise.
std::uint32_t bounded_edit_distance(std::u32string_view a, std::u32string_view b, std::uint32_t limit);

using FulltextScores = absl::flat_hash_map<NodeId, double>;

// ---- the index -----------------------------------------------------------------------------------------

struct FulltextIndex {
    std::string name;
    std::vector<InternId> labels;  // in the order given at creation
    std::vector<InternId> keys;    // the property keys, in the order the node's texts are read
    FulltextAnalyzer analyzer = 0;

    std::vector<std::vector<FulltextPosting>> postings;          // by term id; at most one per node
    absl::flat_hash_map<std::string, std::uint32_t> dictionary;  // term -> id, ids by first appearance
    absl::flat_hash_map<NodeId, std::uint32_t> lengths;          // tokens per indexed node
    // The distinct terms of each indexed node, by first appearance, each with the place of the node's
    // posting in the term's postings, so that taking a node out costs what its own terms cost.
    struct HeldTerm {
        std::uint32_t term = 0;
        std::uint32_t slot = 0;
    };
    absl::flat_hash_map<NodeId, std::vector<HeldTerm>> entity_terms;
    std::uint64_t total_length = 0;

    // The number of indexed nodes.
    std::uint64_t node_count() const { return lengths.size(); }
    bool contains(NodeId node) const { return lengths.contains(node); }
    // The id of a term, or none.
    std::optional<std::uint32_t> term_id(std::string_view term) const;

    // Indexes the node with these texts in place of whatever the index held for it. Texts after the first
    // are placed 100 empty positions past the previous text's last token so a phrase never spans two values.
    // A node whose texts give no token ends up not indexed.
    void add_entity(NodeId node, std::span<const std::string> texts);
    // Takes the node out; a node that is not indexed changes nothing. A term keeps its id when its last
    // posting goes.
    void remove_entity(NodeId node);

    // Adds the BM25 score of the term for every node of its postings into `scores`, summed with or (when
    // `take_max`) replaced by the larger of the entry and the score; a new entry starts at 0.0.
    void score_term(std::uint32_t term, FulltextScores& scores, bool take_max) const;
    FulltextScores evaluate_clause(const FulltextClause& clause) const;

    // At most `limit` nodes for the query, best score first, equal scores by node id ascending.
    std::vector<std::pair<NodeId, double>> search(std::string_view query, std::uint64_t limit) const;
};

// The texts a node gives an index over these keys, in key order: a String value is one text, a List gives
// each of its String elements in order, and every other kind gives nothing.
std::vector<std::string> fulltext_node_texts(const CompactProps& block, std::span<const InternId> keys);

}  // namespace pelmanor
