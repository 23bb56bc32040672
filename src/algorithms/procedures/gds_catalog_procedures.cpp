/*
 * Serves the graph catalog: projects named copies of the graph, lists, checks and drops them, and
 * moves node-property columns between a copy and the stored nodes. run_gds_catalog_procedure takes
 * the input rows in order; for each one run_for_row picks a handler by name, the handler evaluates
 * its arguments against that row and returns named records, and these are bound to the output
 * columns. The handlers keep no state of their own: what passes from one call to the next is the
 * catalog, reached by database serial and graph name. The first failing row ends the call, and
 * nothing here undoes what earlier rows put, removed or wrote.
 */
#include "algorithms/procedures/gds_catalog_procedures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "algorithms/catalog/cypher_projection.h"
#include "algorithms/catalog/graph_catalog.h"
#include "algorithms/procedures/gds_support.h"
#include "algorithms/runtime/algo_error.h"
#include "algorithms/runtime/result_writers.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

using Records = std::vector<ProcedureRecord>;
using RowResult = CypherResult<Records>;

// Copies the type name into an owned string for the error texts. The letter case is whatever
// value_type_name gives; nothing is converted here.
std::string upper_type_name(const Value& v) { return std::string(value_type_name(v)); }

// Labels of a node projection: "*" or an empty map select every node.
CypherResult<std::vector<std::string>> node_projection_labels(const Value& projection) {
    if (projection.is(ValueKind::String)) {
        if (projection.as_string() == "*") return std::vector<std::string>{};
        // Any other string is one label taken whole; it is not split at separators.
        return std::vector<std::string>{projection.as_string()};
    }
    // An empty list comes back as an empty vector, so it selects every node just as "*" does.
    if (projection.is(ValueKind::List)) return collect_projection_names(projection.as_list(), "node");
    if (projection.is(ValueKind::Map)) {
        std::vector<std::string> labels;
        // The keys alone count and the values are not read: {Person: {label: "Human"}} selects
        // Person.
        for (const auto& [key, value] : projection.as_map()) labels.push_back(key);
        return labels;
    }
    return cypher_fail(CypherError::semantic(
        fmt::format("gds.graph.project: unsupported node projection ({})", upper_type_name(projection))));
}

// What a relationship projection boils down to. An empty types vector stands for every type, and
// there is a single weight property for the whole graph even though each map entry may name one.
struct RelationshipSelection {
    std::vector<ProjectedRelationshipType> types;
    std::optional<std::string> weight_property;
};

// The weight property named by a relationship entry's "properties".
std::optional<std::string> entry_weight_property(const Value& properties) {
    if (properties.is(ValueKind::String)) return properties.as_string();
    if (properties.is(ValueKind::List)) {
        const Value::List& list = properties.as_list();
        // Looks at the front element and no further: [1, "cost"] gives none here, whereas
        // first_string_in_list, used for the configuration map in project, would give "cost".
        if (!list.empty() && list.front().is(ValueKind::String)) return list.front().as_string();
        return std::nullopt;
    }
    // The key is the property and its value is ignored, so {cost: {property: "km"}} gives "cost".
    // With several keys the one the map iterates first is taken.
    if (properties.is(ValueKind::Map) && !properties.as_map().empty()) return properties.as_map().begin()->first;
    return std::nullopt;
}

// Types, their orientations and the weight property of a relationship projection: "*" or an empty map
// select every type.
CypherResult<RelationshipSelection> relationship_projection_types(const Value& projection) {
    // Starts with no types and no weight property, so returning it untouched means every type,
    // unweighted. An empty list or an empty map ends up the same way.
    RelationshipSelection out;
    if (projection.is(ValueKind::String)) {
        if (projection.as_string() != "*") out.types.push_back({projection.as_string(), Orientation::Natural});
        return out;
    }
    if (projection.is(ValueKind::List)) {
        auto names = collect_projection_names(projection.as_list(), "relationship");
        if (!names) return cypher_fail(std::move(names.error()));
        // A list has no place for settings, so its types are all Natural and the weight property
        // stays unset. The names are moved out, since the list result is not used again.
        for (std::string& name : *names) out.types.push_back({std::move(name), Orientation::Natural});
        return out;
    }
    if (!projection.is(ValueKind::Map))
        return cypher_fail(CypherError::semantic(fmt::format(
            "gds.graph.project: unsupported relationship projection ({})", upper_type_name(projection))));
    for (const auto& [key, value] : projection.as_map()) {
        // The key serves as the type name until a String "type" setting replaces it: {K: {type:
        // "KNOWS"}} projects KNOWS, while {KNOWS: {}} projects KNOWS through its key.
        ProjectedRelationshipType type{key, Orientation::Natural};
        // A value that is no map, such as null or a number, is not an error; the entry keeps its
        // key as the type and the Natural orientation.
        if (value.is(ValueKind::Map)) {
            const Value::Map& settings = value.as_map();
            if (const Value* t = settings.find("type"); t != nullptr && t->is(ValueKind::String)) type.name = t->as_string();
            if (const Value* p = settings.find("properties"); p != nullptr) {
                // With several entries the last one that names a property wins. An entry without a
                // usable property leaves an earlier choice in place, which is why the result is
                // tested before it is stored.
                if (auto w = entry_weight_property(*p)) out.weight_property = std::move(w);
            }
            // A null orientation counts as absent and keeps Natural. Other settings that are wrong
            // fall back quietly, but a wrong orientation fails the call.
            if (const Value* o = settings.find("orientation"); o != nullptr && !o->is_null()) {
                // A value that is no String and a String that does not parse both become none
                // here, so one error below covers the two.
                auto parsed = o->is(ValueKind::String) ? parse_orientation(o->as_string()) : std::nullopt;
                if (!parsed)
                    return cypher_fail(CypherError::semantic(fmt::format(
                        "gds.graph.project: orientation must be NATURAL, REVERSE or UNDIRECTED, got {}",
                        value_fmt_debug(*o))));
                type.orientation = *parsed;
            }
        }
        out.types.push_back(std::move(type));
    }
    return out;
}

// Argument 1, the graph name; none when it is no String (the input row then yields nothing).
CypherResult<std::optional<std::string>> graph_name_argument(const ProcedureInvocation& call, const Row& row) {
    // A name that fails to evaluate is an error, but one that evaluates to null or a number is
    // not: callers then return no records, so exists(null) gives no row rather than false.
    auto name = gds_argument(call, 1, row);
    if (!name) return cypher_fail(std::move(name.error()));
    if (!name->is(ValueKind::String)) return std::optional<std::string>();
    return std::optional<std::string>(name->as_string());
}

// Reads and checks all the arguments, builds the copy, and stores the entry as the last step, so a
// failure on the way leaves the catalog as it was.
RowResult project(const ProcedureInvocation& call, const Row& row, std::uint64_t database) {
    auto name = graph_name_argument(call, row);
    if (!name) return cypher_fail(std::move(name.error()));
    if (!*name) return Records{};
    auto node_projection = gds_argument(call, 2, row);
    if (!node_projection) return cypher_fail(std::move(node_projection.error()));
    auto relationship_projection = gds_argument(call, 3, row);
    if (!relationship_projection) return cypher_fail(std::move(relationship_projection.error()));

    NativeProjection projection;
    auto labels = node_projection_labels(*node_projection);
    if (!labels) return cypher_fail(std::move(labels.error()));
    projection.labels = std::move(*labels);
    auto selection = relationship_projection_types(*relationship_projection);
    if (!selection) return cypher_fail(std::move(selection.error()));
    projection.types = std::move(selection->types);
    projection.weight_property = std::move(selection->weight_property);
    // The configuration is a fallback: a weight property named inside the relationship projection
    // takes precedence, and argument 4 is then not even evaluated.
    if (!projection.weight_property) {
        // The lenient read lets a configuration that is absent, fails or is no map pass without an
        // error; the graph is then projected without a weight property.
        if (auto config = gds_lenient_argument(call, 4, row); config && config->is(ValueKind::Map)) {
            if (const Value* p = config->as_map().find("relationshipProperties"); p != nullptr) {
                if (p->is(ValueKind::String)) projection.weight_property = p->as_string();
                // A list without a String gives none, which leaves the weight property unset.
                if (p->is(ValueKind::List)) projection.weight_property = first_string_in_list(p->as_list());
            }
        }
    }

    auto graph = build_materialized_graph(call.graph, projection);
    if (!graph) return cypher_fail(CypherError::runtime(fmt::format("gds.graph.project: {}", graph.error())));
    GraphCatalogEntry entry;
    entry.name = **name;
    // Stays empty when every node was selected; the entry does not spell out the labels found.
    entry.node_labels = projection.labels;
    for (const ProjectedRelationshipType& t : projection.types) entry.relationship_types.push_back(t.name);
    entry.relationship_weight_property = projection.weight_property;
    // True when every type is Natural, and also for an empty type list, because all_of over
    // nothing is true: "*" gives true, one REVERSE or UNDIRECTED entry gives false.
    entry.live_selection_matches = std::all_of(projection.types.begin(), projection.types.end(),
                                        [](const ProjectedRelationshipType& t) { return t.orientation == Orientation::Natural; });
    // The argument values are kept as given for later reporting. Moving them is possible because
    // labels and types were already copied out of them above.
    entry.node_projection = std::move(*node_projection);
    entry.relationship_projection = std::move(*relationship_projection);
    // The counts are those of the copy: every projected node, every relationship it holds, once each.
    entry.node_count = (*graph)->node_count();
    // Both counts have to be read before the next line moves the graph out of the local result.
    entry.relationship_count = (*graph)->relationship_count();
    entry.graph = std::move(*graph);
    // The record is made while the entry is still whole; catalog_put takes it over on the next
    // line.
    Records records{catalog_graph_record(entry)};
    catalog_put(database, std::move(entry));
    return records;
}

// Same course as project, with two query strings in place of the projections. Labels, types,
// weight property and live_selection_matches are not set here and keep the entry's defaults.
RowResult project_cypher(const ProcedureInvocation& call, const Row& row, std::uint64_t database) {
    auto name = graph_name_argument(call, row);
    if (!name) return cypher_fail(std::move(name.error()));
    if (!*name) return Records{};
    auto node_query = gds_argument(call, 2, row);
    if (!node_query) return cypher_fail(std::move(node_query.error()));
    // Unlike the graph name, a query of the wrong kind is an error and not an empty result.
    if (!node_query->is(ValueKind::String)) return cypher_fail(CypherError::type("nodeQuery must be a STRING"));
    auto relationship_query = gds_argument(call, 3, row);
    if (!relationship_query) return cypher_fail(std::move(relationship_query.error()));
    if (!relationship_query->is(ValueKind::String))
        return cypher_fail(CypherError::type("relationshipQuery must be a STRING"));

    auto graph = project_cypher_graph(call.graph, node_query->as_string(), relationship_query->as_string());
    // The error is already a CypherError and is passed on unchanged, while project has to wrap the
    // builder's plain error in one.
    if (!graph) return cypher_fail(std::move(graph.error()));
    GraphCatalogEntry entry;
    entry.name = **name;
    // Copied, not moved, because the record below still needs both query values and takes them
    // over there.
    entry.node_projection = *node_query;
    entry.relationship_projection = *relationship_query;
    entry.node_count = (*graph)->node_count();
    entry.relationship_count = (*graph)->relationship_count();
    entry.graph = std::move(*graph);
    // The keys match the column list kept for gds.graph.project.cypher in gds_mappings.cpp. The
    // name is copied into the record since the entry is moved away afterwards.
    Records records{ProcedureRecord{
        {"graphName", Value::string(entry.name)},
        {"nodeQuery", std::move(*node_query)},
        {"relationshipQuery", std::move(*relationship_query)},
        {"nodeCount", catalog_count_value(entry.node_count)},
        {"relationshipCount", catalog_count_value(entry.relationship_count)},
        {"projectMillis", Value::integer(0)},
    }};
    catalog_put(database, std::move(entry));
    return records;
}

RowResult list(const ProcedureInvocation& call, const Row& row, std::uint64_t database) {
    // A filter that is absent, fails or is no String lists everything.
    std::optional<Value> filter = gds_lenient_argument(call, 1, row);
    Records records;
    for (const GraphCatalogEntry& entry : catalog_list(database)) {
        // The filter is an exact comparison. A name the catalog does not hold therefore gives an
        // empty result, where drop would by default report an error.
        if (filter && filter->is(ValueKind::String) && filter->as_string() != entry.name) continue;
        records.push_back(catalog_graph_record(entry));
    }
    return records;
}

RowResult exists(const ProcedureInvocation& call, const Row& row, std::uint64_t database) {
    auto name = graph_name_argument(call, row);
    if (!name) return cypher_fail(std::move(name.error()));
    if (!*name) return Records{};
    // A missing graph is an answer and not an error: the row comes back with exists set to false.
    const bool found = catalog_get(database, **name).has_value();
    return Records{ProcedureRecord{{"graphName", Value::string(**name)}, {"exists", Value::boolean(found)}}};
}

RowResult drop(const ProcedureInvocation& call, const Row& row, std::uint64_t database) {
    auto name = graph_name_argument(call, row);
    if (!name) return cypher_fail(std::move(name.error()));
    if (!*name) return Records{};
    const std::optional<Value> fail_if_missing = gds_lenient_argument(call, 2, row);
    // Only the boolean false turns the error off. An absent or failing argument, null, or the
    // string "false" all leave fail at true.
    const bool fail = !(fail_if_missing && fail_if_missing->is(ValueKind::Bool) && !fail_if_missing->as_bool());
    // Lookup and removal are one catalog call, and the removed entry comes back from it, so the
    // row can still describe the graph after it has left the catalog.
    auto removed = catalog_remove(database, **name);
    if (!removed) {
        if (fail) return cypher_fail(gds_graph_not_found(**name));
        return Records{};
    }
    return Records{catalog_graph_record(*removed)};
}

// The first steps of the property procedures: the entry, its graph and the requested names; none when
// argument 1 is no String.
struct PropertyTarget {
    // Holds the entry and the names by value, so the references the property handlers take into it
    // stay good until the handler returns.
    GraphCatalogEntry entry;
    std::vector<std::string> names;
};

// The order of the steps decides which error is reported: the graph name, then a graph the catalog
// lacks, then a failing names argument, then an entry without a graph.
CypherResult<std::optional<PropertyTarget>> property_target(const ProcedureInvocation& call, const Row& row,
                                                            std::uint64_t database) {
    auto name = graph_name_argument(call, row);
    if (!name) return cypher_fail(std::move(name.error()));
    if (!*name) return std::optional<PropertyTarget>();
    auto entry = catalog_get(database, **name);
    if (!entry) return cypher_fail(gds_graph_not_found(**name));
    auto names = gds_argument(call, 2, row);
    if (!names) return cypher_fail(std::move(names.error()));
    // An entry may carry no graph. Testing it here is what lets the three property handlers
    // dereference entry.graph without a test of their own.
    if (!entry->graph)
        return cypher_fail(CypherError::semantic(
            fmt::format("{}: graph `{}` has no materialized projection", call.name, entry->name)));
    return std::optional<PropertyTarget>(PropertyTarget{std::move(*entry), gds_property_names(*names)});
}

// Copies the requested columns out of the catalog graph, then has write_node_fields_back ask, per
// node and property, for the value to store.
RowResult write_properties(const ProcedureInvocation& call, const Row& row, std::uint64_t database) {
    const std::uint64_t start = monotonic_nanos();
    auto target = property_target(call, row, database);
    if (!target) return cypher_fail(std::move(target.error()));
    if (!*target) return Records{};
    const GraphCatalogEntry& entry = (*target)->entry;
    const std::vector<std::string>& names = (*target)->names;
    const MaterializedGraph& graph = *entry.graph;
    // The columns are copied under the read lock, which is let go before anything is written.
    auto columns = graph.read_property_columns([&](const PropertyColumns& all) {
        return resolve_node_property_columns(call.name, entry.name, names, all);
    });
    if (!columns) return cypher_fail(std::move(columns.error()));

    const auto ids = graph.stored_node_ids();
    // One past the last id, which is taken for the highest, so the ids must be in ascending order:
    // ids 3, 7 and 12 give 13 slots. The empty case is split off because back() needs an element.
    const std::uint64_t slots = ids.empty() ? 0 : ids.back() + 1;
    std::vector<std::string> properties;
    // Built in the order of columns, so that the field number f passed to the callback below picks
    // the same property in both.
    for (const auto& [property, column] : *columns) properties.push_back(property);
    // Values go through the node change hooks (logged, indexed, seen by triggers); a node the store no
    // longer has is passed over, and only written values are counted.
    auto counts = write_node_fields_back(
        call.graph, properties, slots, [&](NodeId id, std::size_t f) -> std::optional<PropertyValue> {
            // The callback gets a stored node id, but columns are laid out by position in the
            // copy; index_of translates. A node that is not part of the projection yields no
            // value.
            const auto index = graph.index_of(id);
            if (!index) return std::nullopt;
            const std::vector<Value>& column = (*columns)[f].second;
            // A column may be shorter than the graph, so the position is checked before it is
            // read. Null entries yield no value either, instead of being handed on as nulls.
            if (*index >= column.size() || column[*index].is_null()) return std::nullopt;
            return property_from_value(column[*index]);
        });
    if (!counts)
        return cypher_fail(CypherError::runtime(fmt::format("{}: {}", call.name, counts.error().to_string())));
    // Whole milliseconds, rounded down, counted from before the graph was looked up: 2,999,999
    // nanoseconds are reported as 2.
    const auto millis = static_cast<std::int64_t>((monotonic_nanos() - start) / 1'000'000);
    return Records{ProcedureRecord{
        {"writeMillis", Value::integer(millis)},
        {"graphName", Value::string(entry.name)},
        {"nodeProperties", catalog_string_list(names)},
        {"propertiesWritten", catalog_count_value(counts->properties_written)},
    }};
}

// Serves both stream procedures, which differ in the nodeProperty column alone. Rows come property
// by property in the order requested, and within a property by position in the copy.
RowResult stream_properties(const ProcedureInvocation& call, const Row& row, std::uint64_t database,
                            bool with_property_column) {
    auto target = property_target(call, row, database);
    if (!target) return cypher_fail(std::move(target.error()));
    if (!*target) return Records{};
    const GraphCatalogEntry& entry = (*target)->entry;
    const std::vector<std::string>& names = (*target)->names;
    const MaterializedGraph& graph = *entry.graph;
    const auto ids = graph.stored_node_ids();
    // Built once from the labels of the projection and repeated in every row; a graph projected
    // with "*" gives an empty list.
    const Value labels = catalog_string_list(entry.node_labels);
    // The records are built inside the callback, while the columns are readable, and hold copies
    // of the values. The return type is spelled out because the branches return an error and a
    // plain Records.
    return graph.read_property_columns([&](const PropertyColumns& columns) -> RowResult {
        Records records;
        for (const std::string& property : names) {
            auto it = columns.find(property);
            // One unknown name fails the whole call; rows gathered for the names before it are
            // discarded.
            if (it == columns.end())
                return cypher_fail(CypherError::semantic(fmt::format(
                    "{0}: property `{1}` does not exist on graph `{2}` (mutate it first: CALL "
                    "gds.<algo>.mutate('{2}', {{mutateProperty: '{1}'}}))",
                    call.name, property, entry.name)));
            const std::vector<Value>& column = it->second;
            // Position i means the same node in ids and in the column. With ids 3, 7, 12 and the
            // column 0.5, null, 0.2, rows appear for nodes 3 and 12.
            for (std::size_t i = 0; i < column.size() && i < ids.size(); ++i) {
                if (column[i].is_null()) continue;
                ProcedureRecord record;
                record.emplace_back("nodeId", Value::integer(static_cast<std::int64_t>(ids[i])));
                // Needed when several properties are streamed at once, since nothing else in the
                // row tells them apart.
                if (with_property_column) record.emplace_back("nodeProperty", Value::string(property));
                record.emplace_back("propertyValue", column[i]);
                record.emplace_back("nodeLabels", labels);
                records.push_back(std::move(record));
            }
        }
        return records;
    });
}

RowResult drop_properties(const ProcedureInvocation& call, const Row& row, std::uint64_t database) {
    auto target = property_target(call, row, database);
    if (!target) return cypher_fail(std::move(target.error()));
    if (!*target) return Records{};
    const GraphCatalogEntry& entry = (*target)->entry;
    const std::vector<std::string>& names = (*target)->names;
    // Requested names are not checked first as in the stream and write handlers; the row reports
    // the number the graph returns.
    const std::uint64_t removed = entry.graph->remove_property_columns(names);
    return Records{ProcedureRecord{
        {"graphName", Value::string(entry.name)},
        {"nodeProperties", catalog_string_list(names)},
        {"propertiesRemoved", catalog_count_value(removed)},
    }};
}

// Compares exact names. Dropping properties is the fall-through, so the name must already have
// passed is_gds_catalog_procedure, and a name added to that list needs a branch here too.
RowResult run_for_row(const ProcedureInvocation& call, const Row& row, std::uint64_t database) {
    const std::string_view n = call.name;
    if (n == "gds.graph.project") return project(call, row, database);
    if (n == "gds.graph.project.cypher") return project_cypher(call, row, database);
    if (n == "gds.graph.list") return list(call, row, database);
    if (n == "gds.graph.exists") return exists(call, row, database);
    if (n == "gds.graph.drop") return drop(call, row, database);
    if (n == "gds.graph.nodeProperties.write") return write_properties(call, row, database);
    if (n == "gds.graph.nodeProperties.stream") return stream_properties(call, row, database, true);
    if (n == "gds.graph.nodeProperty.stream") return stream_properties(call, row, database, false);
    return drop_properties(call, row, database);
}

}  // namespace

bool is_gds_catalog_procedure(std::string_view name) {
    // These names must stay in step with run_for_row and with gds_catalog_procedure_columns, which
    // gives each of them its columns.
    return name == "gds.graph.list" || name == "gds.graph.drop" || name == "gds.graph.exists" ||
           name == "gds.graph.project" || name == "gds.graph.project.cypher" ||
           name == "gds.graph.nodeProperty.stream" || name == "gds.graph.nodeProperties.drop" ||
           name == "gds.graph.nodeProperties.write" || name == "gds.graph.nodeProperties.stream";
}

CypherResult<std::vector<Row>> run_gds_catalog_procedure(const ProcedureInvocation& call) {
    // Binding and database serial depend on the call and not on the row, so they are worked out
    // once and every row uses the same catalog.
    const OutputBinding binding = OutputBinding::of(call);
    const std::uint64_t database = call.graph.database_serial();
    std::vector<Row> out;
    // No input rows means no output and no effect, even for project or drop.
    for (const Row& row : call.input_rows) {
        auto records = run_for_row(call, row, database);
        if (!records) return cypher_fail(std::move(records.error()));
        append_record_rows(row, std::move(*records), binding, out, false);
    }
    return out;
}

CypherResult<std::vector<std::string>> collect_projection_names(const Value::List& list, std::string_view what) {
    // Order and duplicates are kept: ["A", "A"] gives two entries. Null is no String and fails
    // like any other kind.
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Value& v : list) {
        if (!v.is(ValueKind::String))
            return cypher_fail(CypherError::type(fmt::format(
                "gds.graph.project: {} projection list expects strings, got {}", what, value_type_name(v))));
        out.push_back(v.as_string());
    }
    return out;
}

std::optional<std::string> first_string_in_list(const Value::List& list) {
    // Elements of other kinds are skipped, not rejected: [1, null, "cost", "km"] gives "cost".
    for (const Value& v : list)
        if (v.is(ValueKind::String)) return v.as_string();
    return std::nullopt;
}

}  // namespace pelmanor
