#pragma once
// Graph patterns of the Cypher syntax tree and the MATCH clause record that carries one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/parser/ast_expr.h"

namespace pelmanor {

enum class ShortestPathKindTag : std::uint8_t { None, Single, All, WeightedSingle, Counted, CountedGroups };

// Which shortest-path search a path asks for; `k` is meaningful for Counted and CountedGroups only.
struct ShortestPathKind {
    ShortestPathKindTag tag = ShortestPathKindTag::None;
    std::uint64_t k = 0;
    // The search chooses among trails (the GQL selectors outside ACYCLIC): a pair whose start is its end
    // keeps the shortest cycles through it, as any other pair keeps its shortest paths, and a count k
    // takes the k shortest trails. Without, such a pair has only the zero-length path and k counts
    // simple paths.
    bool closed = false;
};

// Ordered: the statement's mode is the highest mode among its parts.
enum class PathMode : std::uint8_t { Trail, Walk, Acyclic };

// Same numbering as the graph-access Direction.
enum class PatternDirection : std::uint8_t { Outgoing, Incoming, Both };

// (lower bound, upper bound); an absent bound was not written.
using RangeBounds = std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>;

struct NodePattern {
    std::optional<std::string> variable;
    std::vector<std::string> labels;
    std::vector<Expr> dynamic_labels;
    std::optional<Expr> properties;
    std::optional<Box<Expr>> where_pred;
};

struct QppGroupInner {
    NodePattern start;
    NodePattern end;
};

struct RelPattern {
    std::optional<std::string> variable;
    PatternDirection direction = PatternDirection::Outgoing;
    std::vector<std::string> types;
    std::vector<Expr> dynamic_types;
    std::optional<RangeBounds> range;
    std::optional<Expr> properties;
    std::optional<std::string> wshortest_weight;
    std::optional<std::string> wshortest_cost_var;
    std::optional<Box<Expr>> where_pred;
    std::optional<Box<QppGroupInner>> qpp_group;
};

struct PatternChain {
    RelPattern rel;
    NodePattern node;
};

struct PatternElement {
    NodePattern node;
    std::vector<PatternChain> chain;
};

struct PatternPart {
    std::optional<std::string> variable;
    PatternElement element;
    ShortestPathKind shortest_path;
    std::optional<std::string> weight_property;
    std::optional<std::string> total_cost_var;
    PathMode path_mode = PathMode::Trail;
    std::vector<std::pair<std::string, std::vector<std::string>>> qpp_list_groups;
    std::optional<std::uint64_t> path_selector_limit;
};

struct Pattern {
    std::vector<PatternPart> parts;
};

enum class HintKind : std::uint8_t { Scan, Index };

// USING SCAN variable:label (no property) or USING INDEX variable:label(property).
struct Hint {
    HintKind kind = HintKind::Scan;
    std::string variable;
    std::string label;
    std::string property;
};

struct SearchClause {
    std::string binding;
    std::string index_name;
    Expr query_vector;
    std::optional<Expr> index_where;
    Expr limit;
    std::optional<std::string> score_alias;
};

struct MatchClause {
    Pattern pattern;
    std::optional<Expr> where_clause;
    std::vector<Hint> hints;
    std::optional<SearchClause> search;
};

std::string debug_string(const NodePattern& v, bool pretty = false);
std::string debug_string(const RelPattern& v, bool pretty = false);
std::string debug_string(const PatternPart& v, bool pretty = false);
std::string debug_string(const Pattern& v, bool pretty = false);
std::string debug_string(const MatchClause& v, bool pretty = false);

}  // namespace pelmanor
