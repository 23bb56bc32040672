#pragma once
// The checkpoint's copy of everything in the graph that is not a node or an edge: the interner's names,
// the id counters, every index and constraint definition and the statistics, as the catalog page stores
// them. Node and edge records are not copied: the checkpoint holds the writer mutex for its whole run and
// serialises them straight from the graph's maps.

#include <optional>
#include <string>
#include <string_view>

#include "core/graph/constraint.h"
#include "core/storage/catalog.h"

namespace pelmanor {

class Graph;
struct GraphStats;

struct GraphSnapshot {
    CatalogContents catalog;

    static GraphSnapshot capture(const Graph& graph);
};

// The stored kind text of a constraint: "unique", "exists", "node_key" or "type:" and the type's name,
// behind "rel_" for an edge constraint.
std::string stored_constraint_kind(const ConstraintKind& kind, bool on_edges);

// A stored kind text read back: whether it names an edge constraint, and its kind. Texts that name no
// known kind read as Exists.
struct StoredConstraintKind {
    bool on_edges = false;
    ConstraintKind kind;
};
StoredConstraintKind parse_stored_constraint_kind(std::string_view text);

// The name of a property type ("INTEGER", "LOCAL DATETIME", ...), and the type a name gives: surrounding
// white space is ignored, inner runs collapse to one space, case is ignored, and INT, BOOL and VECTOR are
// accepted for INTEGER, BOOLEAN and LIST.
const char* property_type_name(ConstraintPropertyType type);
std::optional<ConstraintPropertyType> parse_property_type_name(std::string_view name);

// Statistics between the graph's form and the stored one.
StatsSection stats_to_section(const GraphStats& stats);
GraphStats stats_from_section(const StatsSection& section);

// Similarity and analyzer codes by name (ASCII case ignored); 2 and 5 for a name they do not know.
std::uint8_t parse_vector_similarity(std::string_view name);
std::uint8_t parse_fulltext_analyzer(std::string_view name);
const char* vector_similarity_name(std::uint8_t code);
const char* fulltext_analyzer_name(std::uint8_t code);

}  // namespace pelmanor
