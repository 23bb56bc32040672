// Capturing the catalog contents of a graph, and the name forms the catalog stores.
#include "core/storage/snapshot.h"

#include <algorithm>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

// An id at or past the interner's length gives an empty name instead of an out-of-range lookup, so
// one unresolvable id leaves a blank field in a definition and does not stop the capture.
std::string name_of(const Interner& interner, InternId id) {
    return id < interner.len() ? interner.name(id) : std::string();
}

// Visiting hands the lambda the alternative the value holds, and the stored variant is built from
// it. A type added to StatsValue therefore needs a counterpart in StatsSectionValue that can take
// it.
StatsSectionValue value_to_section(const StatsValue& v) {
    return std::visit([](const auto& x) { return StatsSectionValue(x); }, v.v);
}

// The reverse of value_to_section. StatsValue wraps its variant in the member v, hence the braces
// around the held alternative.
StatsValue value_from_section(const StatsSectionValue& v) {
    return std::visit([](const auto& x) { return StatsValue{x}; }, v);
}

}  // namespace

// ---- names -------------------------------------------------------------------------------------------

const char* vector_similarity_name(std::uint8_t code) {
    // Every code but 1 reads as cosine: 0 and 7 are both stored as "cosine".
    return code == 1 ? "euclidean" : "cosine";
}

// The code is the position in the table, so the order of the names carries meaning: 2 gives
// "keyword", while 5 and above fall back to "standard". The pointers refer to string literals and
// stay valid for the whole run.
const char* fulltext_analyzer_name(std::uint8_t code) {
    static constexpr const char* kNames[] = {"standard", "english", "keyword", "whitespace", "simple"};
    return code < 5 ? kNames[code] : "standard";
}

// ---- statistics ----------------------------------------------------------------------------------------

StatsSection stats_to_section(const GraphStats& stats) {
    StatsSection s;
    s.node_count = stats.node_count;
    s.edge_count = stats.edge_count;
    s.generation = stats.generation;
    // The stored form is a list of name and figures, filled in the order the graph's own container
    // yields them.
    for (const auto& [name, l] : stats.label_stats) {
        s.label_stats.push_back({name, {l.node_count, l.average_degree}});
    }
    for (const auto& [name, e] : stats.edge_type_stats) {
        s.edge_type_stats.push_back({name, {e.edge_count, e.distinct_sources, e.distinct_targets}});
    }
    for (const auto& [name, p] : stats.property_stats) {
        StatsSection::Property sp;
        sp.non_null_count = p.non_null_count;
        sp.distinct_count = p.distinct_count;
        // The histogram, the minimum and the maximum are optional independently of each other; one
        // that is unset here stays unset in the stored form.
        if (p.histogram) {
            StatsSection::Histogram h;
            for (const auto& b : p.histogram->bounds) h.bounds.push_back(value_to_section(b));
            h.rows_per_bucket = p.histogram->rows_per_bucket;
            h.distinct_count = p.histogram->distinct_count;
            sp.histogram = std::move(h);
        }
        if (p.min) sp.min = value_to_section(*p.min);
        if (p.max) sp.max = value_to_section(*p.max);
        s.property_stats.push_back({name, std::move(sp)});
    }
    return s;
}

GraphStats stats_from_section(const StatsSection& section) {
    GraphStats g;
    g.node_count = section.node_count;
    g.edge_count = section.edge_count;
    g.generation = section.generation;
    // Assigning by name means that if the section lists a name twice, the later entry's figures
    // replace the earlier ones. The same holds for edge types and properties below.
    for (const auto& [name, l] : section.label_stats) g.label_stats[name] = {l.node_count, l.average_degree};
    for (const auto& [name, e] : section.edge_type_stats) {
        g.edge_type_stats[name] = {e.edge_count, e.distinct_sources, e.distinct_targets};
    }
    for (const auto& [name, p] : section.property_stats) {
        PropertyStats ps;
        ps.non_null_count = p.non_null_count;
        ps.distinct_count = p.distinct_count;
        // An absent histogram is left unset and not turned into an empty one, so both directions
        // keep the difference.
        if (p.histogram) {
            ValueHistogram h;
            for (const auto& b : p.histogram->bounds) h.bounds.push_back(value_from_section(b));
            h.rows_per_bucket = p.histogram->rows_per_bucket;
            h.distinct_count = p.histogram->distinct_count;
            ps.histogram = std::move(h);
        }
        if (p.min) ps.min = value_from_section(*p.min);
        if (p.max) ps.max = value_from_section(*p.max);
        g.property_stats[name] = std::move(ps);
    }
    return g;
}

// ---- capture -------------------------------------------------------------------------------------------

GraphSnapshot GraphSnapshot::capture(const Graph& graph) {
    GraphSnapshot snap;
    CatalogContents& c = snap.catalog;
    const Interner& in = graph.interner();
    c.interner.names = in.names();
    c.interner.next_node_id = graph.next_node_id();
    c.interner.next_edge_id = graph.next_edge_id();

    // The map key is not used: the index itself carries its name, label and key. Definitions store
    // names, not interner ids, so each id goes through name_of.
    for (const auto& [pair, index] : graph.property_indexes().indexes()) {
        c.property_indexes.push_back({index->name, name_of(in, index->label), name_of(in, index->key)});
    }
    // A graph without statistics returns null here, and the catalog field keeps its initial state.
    if (const GraphStats* stats = graph.stats()) c.statistics = stats_to_section(*stats);

    for (const Constraint& con : graph.constraints().constraints()) {
        ConstraintDefinition def;
        def.name = con.name;
        def.target = name_of(in, con.target);
        def.keys = name_of(in, con.key);
        // A constraint over several keys is stored as one string with a separator between the
        // keys: a, b and c become a, separator, b, separator, c. With a single key the loop does
        // not run and no separator appears.
        for (InternId k : con.further_keys) {
            def.keys.push_back(kCompositeKeySeparator);
            def.keys += name_of(in, k);
        }
        // The stored kind name depends on whether the constraint is on edges as well as on its
        // kind, so both are passed.
        def.kind = constraint_kind_stored_name(con.on_edges, con.kind);
        c.constraints.push_back(std::move(def));
    }

    const EdgeIndexRegistry& edge_indexes = graph.edge_indexes();
    for (const auto& [pair, index] : edge_indexes.indexes()) {
        c.edge_indexes.push_back({index->name, name_of(in, index->edge_type), name_of(in, index->key)});
    }
    // Indexes on a relationship type alone join the same list as the keyed ones, with an empty
    // string in the key field.
    for (const auto& [type, name] : edge_indexes.type_only()) {
        c.edge_indexes.push_back({name, name_of(in, type), std::string()});
    }

    for (const auto& [name, index] : graph.vector_index_registry()) {
        VectorIndexDefinition def;
        def.name = index->name;
        def.label = name_of(in, index->label);
        def.key = name_of(in, index->key);
        def.dimension = index->dimensions;
        def.similarity = vector_similarity_name(index->similarity);
        // The copy is bounded by the source array only, so the definition's params must have at
        // least as many elements as the index's.
        std::copy(std::begin(index->params.p), std::end(index->params.p), def.params.begin());
        def.quantization = index->params.quantization;
        c.vector_indexes.push_back(std::move(def));
    }
    for (const auto& [name, index] : graph.fulltext_index_registry()) {
        FulltextIndexDefinition def;
        def.name = index->name;
        // Labels and keys are appended in the index's own order, which the definition thereby
        // preserves.
        for (InternId l : index->labels) def.labels.push_back(name_of(in, l));
        for (InternId k : index->keys) def.keys.push_back(name_of(in, k));
        def.analyzer = fulltext_analyzer_name(index->analyzer);
        c.fulltext_indexes.push_back(std::move(def));
    }
    for (const auto& [name, index] : graph.point_index_registry()) {
        c.point_indexes.push_back({index->name, name_of(in, index->label), name_of(in, index->key)});
    }
    for (const auto& [name, index] : graph.text_index_registry()) {
        c.text_indexes.push_back({index->name, name_of(in, index->label), name_of(in, index->key)});
    }
    return snap;
}

}  // namespace pelmanor
