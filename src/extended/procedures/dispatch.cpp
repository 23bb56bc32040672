/*
 * Maps the name of a called procedure to the function that carries it out. Four constant tables of
 * exact names are searched in stage order, and a short table of prefixes catches the export and
 * import families that have no exact entry. Two paths use these tables: the dispatch functions run
 * the matching handler, each stage handing an unmatched call to the next, while the route lookup
 * only reports which arm would match. Both must search in the same order, or a reported route
 * would differ from what runs. A name that nothing matches ends as a semantic error.
 */
#include "extended/procedures/dispatch.h"

#include <fmt/format.h>

#include <array>

#include "cypher/text_case.h"
#include "extended/procedures/arrow_procedures.h"
#include "extended/procedures/atomic_updates.h"
#include "extended/procedures/basic_procedures.h"
#include "extended/procedures/collection_procedures.h"
#include "extended/procedures/create_procedures.h"
#include "extended/procedures/csv_import.h"
#include "extended/procedures/degree_statistics.h"
#include "extended/procedures/document_graph.h"
#include "extended/procedures/example_data.h"
#include "extended/procedures/export_import.h"
#include "extended/procedures/graph_generators.h"
#include "extended/procedures/help_catalogue.h"
#include "extended/procedures/http_procedures.h"
#include "extended/procedures/json_property.h"
#include "extended/procedures/load_jdbc.h"
#include "extended/procedures/load_json.h"
#include "extended/procedures/load_xml.h"
#include "extended/procedures/math_regression.h"
#include "extended/procedures/merge_procedures.h"
#include "extended/procedures/meta_data.h"
#include "extended/procedures/meta_graph.h"
#include "extended/procedures/neighbourhood.h"
#include "extended/procedures/nested_statements.h"
#include "extended/procedures/node_grouping.h"
#include "extended/procedures/node_lists.h"
#include "extended/procedures/node_set_procedures.h"
#include "extended/procedures/path_distance.h"
#include "extended/procedures/path_expansion.h"
#include "extended/procedures/path_search_procedures.h"
#include "extended/procedures/path_trees.h"
#include "extended/procedures/periodic_loops.h"
#include "extended/procedures/property_search.h"
#include "extended/procedures/property_setters.h"
#include "extended/procedures/refactor_nodes.h"
#include "extended/procedures/refactor_properties.h"
#include "extended/procedures/refactor_relationships.h"
#include "extended/procedures/registry_procedures.h"
#include "extended/procedures/schema_assertion.h"
#include "extended/procedures/schema_reports.h"
#include "extended/procedures/virtual_elements.h"
#include "extended/procedures/virtual_graph.h"

namespace pelmanor {

namespace {

// Stage 1: nested statements, periodic loops, graph counts, validation, UUIDs, JSON files, creation,
// merging, refactoring, path expansion and schema assertion.
constexpr std::array<ApocArm, 30> kStage1 = {{
    {"apoc.cypher.run", apoc_cypher_run},
    {"apoc.cypher.doIt", apoc_cypher_run},
    {"apoc.when", apoc_when},
    {"apoc.do.when", apoc_when},
    {"apoc.periodic.iterate", apoc_periodic_iterate},
    {"apoc.periodic.commit", apoc_periodic_commit},
    {"apoc.meta.stats", apoc_meta_stats},
    {"apoc.util.validate", apoc_util_validate},
    {"apoc.create.uuids", apoc_create_uuids},
    {"apoc.load.json", apoc_load_json},
    {"apoc.create.node", apoc_create_node},
    {"apoc.create.nodes", apoc_create_node},
    {"apoc.create.relationship", apoc_create_relationship},
    {"apoc.create.addLabels", apoc_create_labels},
    {"apoc.create.setLabels", apoc_create_labels},
    {"apoc.create.removeLabels", apoc_create_labels},
    {"apoc.merge.node", apoc_merge_node},
    {"apoc.merge.relationship", apoc_merge_relationship},
    {"apoc.refactor.from", apoc_refactor_relationship},
    {"apoc.refactor.to", apoc_refactor_relationship},
    {"apoc.refactor.invert", apoc_refactor_relationship},
    {"apoc.refactor.setType", apoc_refactor_relationship},
    {"apoc.refactor.mergeNodes", apoc_refactor_merge_nodes},
    {"apoc.refactor.cloneNodes", apoc_refactor_clone_nodes},
    {"apoc.refactor.rename.label", apoc_refactor_rename},
    {"apoc.refactor.rename.type", apoc_refactor_rename},
    {"apoc.path.expand", apoc_path_expand},
    {"apoc.path.spanningTree", apoc_path_expand},
    {"apoc.path.subgraphNodes", apoc_path_expand},
    {"apoc.schema.assert", apoc_schema_assert},
}};

// Stage 2: conditional and multi-statement execution, atomic updates, locks, collections, property setters,
// help, regression, phonetics, sleep, JSON arrays, graph walks and searches.
constexpr std::array<ApocArm, 49> kStage2 = {{
    {"apoc.case", apoc_case},
    {"apoc.do.case", apoc_case},
    {"apoc.cypher.runMany", apoc_cypher_run_many},
    {"apoc.cypher.runManyReadOnly", apoc_cypher_run_many},
    {"apoc.cypher.runWrite", apoc_cypher_run_single},
    {"apoc.cypher.runSchema", apoc_cypher_run_single},
    {"apoc.cypher.runTimeboxed", apoc_cypher_run_single},
    {"apoc.atomic.add", apoc_atomic},
    {"apoc.atomic.concat", apoc_atomic},
    {"apoc.atomic.insert", apoc_atomic},
    {"apoc.atomic.remove", apoc_atomic},
    {"apoc.atomic.subtract", apoc_atomic},
    {"apoc.atomic.update", apoc_atomic},
    {"apoc.lock.all", apoc_lock},
    {"apoc.lock.nodes", apoc_lock},
    {"apoc.lock.read.nodes", apoc_lock},
    {"apoc.lock.read.rels", apoc_lock},
    {"apoc.lock.rels", apoc_lock},
    {"apoc.coll.elements", apoc_coll_elements},
    {"apoc.coll.pairWithOffset", apoc_coll_to_rows},
    {"apoc.coll.partition", apoc_coll_to_rows},
    {"apoc.coll.split", apoc_coll_to_rows},
    {"apoc.coll.zipToRows", apoc_coll_to_rows},
    {"apoc.create.setProperty", apoc_create_set_properties},
    {"apoc.create.setProperties", apoc_create_set_properties},
    {"apoc.create.setRelProperty", apoc_create_set_properties},
    {"apoc.create.setRelProperties", apoc_create_set_properties},
    {"apoc.create.removeProperties", apoc_create_set_properties},
    {"apoc.create.removeRelProperties", apoc_create_set_properties},
    {"apoc.help", apoc_help},
    {"apoc.math.regr", apoc_math_regr},
    {"apoc.text.phoneticDelta", apoc_text_phonetic_delta},
    {"apoc.util.sleep", apoc_util_sleep},
    {"apoc.load.jsonArray", apoc_load_json_array},
    {"apoc.neighbors.athop", apoc_neighbors},
    {"apoc.neighbors.athop.count", apoc_neighbors},
    {"apoc.neighbors.byhop", apoc_neighbors},
    {"apoc.neighbors.byhop.count", apoc_neighbors},
    {"apoc.neighbors.tohop", apoc_neighbors},
    {"apoc.neighbors.tohop.count", apoc_neighbors},
    {"apoc.nodes.get", apoc_nodes_get},
    {"apoc.nodes.delete", apoc_nodes_delete},
    {"apoc.nodes.rels", apoc_nodes_get},
    {"apoc.search.node", apoc_search},
    {"apoc.search.nodeAll", apoc_search},
    {"apoc.search.nodeReduced", apoc_search},
    {"apoc.search.nodeAllReduced", apoc_search},
    {"apoc.search.multiSearchReduced", apoc_search},
    {"apoc.stats.degrees", apoc_stats_degrees},
}};

// Stage 3: virtual elements, eager merges and merges with statistics, further refactoring.
constexpr std::array<ApocArm, 22> kStage3 = {{
    {"apoc.create.vNode", apoc_create_vnode},
    {"apoc.create.vNodes", apoc_create_vnode},
    {"apoc.create.vRelationship", apoc_create_vrelationship},
    {"apoc.create.virtualPath", apoc_create_virtual_path},
    {"apoc.create.clonePathToVirtual", apoc_create_clone_paths},
    {"apoc.create.clonePathsToVirtual", apoc_create_clone_paths},
    {"apoc.merge.node.eager", apoc_merge_node_eager},
    {"apoc.merge.nodeWithStats", apoc_merge_node_eager},
    {"apoc.merge.nodeWithStats.eager", apoc_merge_node_eager},
    {"apoc.merge.relationship.eager", apoc_merge_relationship_eager},
    {"apoc.merge.relationshipWithStats", apoc_merge_relationship_eager},
    {"apoc.merge.relationshipWithStats.eager", apoc_merge_relationship_eager},
    {"apoc.refactor.extractNode", apoc_refactor_extract_node},
    {"apoc.refactor.deleteAndReconnect", apoc_refactor_delete_and_reconnect},
    {"apoc.refactor.collapseNode", apoc_refactor_collapse_node},
    {"apoc.refactor.cloneSubgraph", apoc_refactor_clone_subgraph},
    {"apoc.refactor.cloneSubgraphFromPaths", apoc_refactor_clone_subgraph},
    {"apoc.refactor.categorize", apoc_refactor_categorize},
    {"apoc.refactor.mergeRelationships", apoc_refactor_merge_relationships},
    {"apoc.refactor.normalizeAsBoolean", apoc_refactor_normalize_as_boolean},
    {"apoc.refactor.rename.nodeProperty", apoc_refactor_rename_property},
    {"apoc.refactor.rename.typeProperty", apoc_refactor_rename_property},
}};

// Stage 4: metadata and schema reports, triggers, jobs, static values, log, warm-up, example graph, the
// exact names of export, import and loading, graph construction, spatial, paths and trees, algorithms, node
// groups and generators.
constexpr std::array<ApocArm, 75> kStage4 = {{
    {"apoc.meta.data", apoc_meta_data},
    {"apoc.meta.data.of", apoc_meta_data},
    {"apoc.meta.schema", apoc_meta_schema},
    {"apoc.meta.graph", apoc_meta_graph},
    {"apoc.meta.graph.of", apoc_meta_graph},
    {"apoc.meta.graphSample", apoc_meta_graph},
    {"apoc.meta.subGraph", apoc_meta_graph},
    {"apoc.meta.nodeTypeProperties", apoc_meta_type_properties},
    {"apoc.meta.relTypeProperties", apoc_meta_type_properties},
    {"apoc.schema.nodes", apoc_schema_indexes},
    {"apoc.schema.relationships", apoc_schema_indexes},
    {"apoc.schema.properties.distinct", apoc_schema_properties_distinct},
    {"apoc.schema.properties.distinctCount", apoc_schema_properties_distinct},
    {"apoc.trigger.add", apoc_trigger_add},
    {"apoc.trigger.install", apoc_trigger_add},
    {"apoc.trigger.drop", apoc_trigger_remove},
    {"apoc.trigger.remove", apoc_trigger_remove},
    {"apoc.trigger.dropAll", apoc_trigger_remove_all},
    {"apoc.trigger.removeAll", apoc_trigger_remove_all},
    {"apoc.trigger.list", apoc_trigger_list},
    {"apoc.trigger.show", apoc_trigger_list},
    {"apoc.trigger.pause", apoc_trigger_set_paused},
    {"apoc.trigger.resume", apoc_trigger_set_paused},
    {"apoc.trigger.start", apoc_trigger_set_paused},
    {"apoc.trigger.stop", apoc_trigger_set_paused},
    {"apoc.periodic.list", apoc_periodic_list},
    {"apoc.periodic.submit", apoc_periodic_submit},
    {"apoc.periodic.repeat", apoc_periodic_submit},
    {"apoc.periodic.countdown", apoc_periodic_submit},
    {"apoc.periodic.cancel", apoc_periodic_list},
    {"apoc.periodic.truncate", apoc_periodic_truncate},
    {"apoc.static.get", apoc_static_get_procedure},
    {"apoc.static.set", apoc_static_set},
    {"apoc.static.list", apoc_static_list},
    {"apoc.log.stream", apoc_log_stream},
    {"apoc.warmup.run", apoc_warmup_run},
    {"apoc.example.movies", apoc_example_movies},
    {"apoc.export.arrow", apoc_export_arrow},
    {"apoc.load.arrow", apoc_load_arrow},
    {"apoc.import.xml", apoc_import_xml},
    {"apoc.load.xml", apoc_load_xml},
    {"apoc.load.xmlSimple", apoc_load_xml},
    {"apoc.load.jdbc", apoc_load_jdbc},
    {"apoc.load.jsonParams", apoc_load_json_params},
    {"apoc.graph.from", apoc_graph_from},
    {"apoc.graph.fromDB", apoc_graph_from},
    {"apoc.graph.fromData", apoc_graph_from},
    {"apoc.graph.fromPath", apoc_graph_from},
    {"apoc.graph.fromPaths", apoc_graph_from},
    {"apoc.graph.fromCypher", apoc_graph_from},
    {"apoc.graph.fromDocument", apoc_graph_document},
    {"apoc.graph.validateDocument", apoc_graph_document},
    {"apoc.spatial.geocode", apoc_spatial_geocode},
    {"apoc.spatial.geocodeOnce", apoc_spatial_geocode},
    {"apoc.spatial.reverseGeocode", apoc_spatial_geocode},
    {"apoc.convert.toTree", apoc_convert_to_tree},
    {"apoc.path.expandConfig", apoc_path_expand_config},
    {"apoc.path.subgraphAll", apoc_path_expand_config},
    {"apoc.paths.toJsonTree", apoc_convert_to_tree},
    {"apoc.spatial.sortByDistance", apoc_spatial_sort_by_distance},
    {"apoc.convert.setJsonProperty", apoc_convert_set_json_property},
    {"apoc.algo.dijkstra", apoc_algo_dijkstra},
    {"apoc.algo.aStar", apoc_algo_dijkstra},
    {"apoc.algo.aStarConfig", apoc_algo_dijkstra},
    {"apoc.algo.allSimplePaths", apoc_algo_all_simple_paths},
    {"apoc.algo.cover", apoc_algo_cover},
    {"apoc.nodes.cycles", apoc_nodes_cycles},
    {"apoc.nodes.link", apoc_nodes_link},
    {"apoc.nodes.collapse", apoc_nodes_collapse},
    {"apoc.nodes.group", apoc_nodes_group},
    {"apoc.generate.ba", apoc_generate},
    {"apoc.generate.er", apoc_generate},
    {"apoc.generate.ws", apoc_generate},
    {"apoc.generate.simple", apoc_generate},
    {"apoc.generate.complete", apoc_generate},
}};

// Tried in this order, on the lower-cased name, after every exact name of every stage.
constexpr std::array<ApocArm, 3> kPrefixes = {{
    {"apoc.export.arrow", apoc_export_arrow},
    {"apoc.export.", apoc_export_import},
    {"apoc.import.", apoc_export_import},
}};

// The arm whose name equals the name without regard to ASCII case (names of other lengths are passed over
// before any letter is compared).
const ApocArm* find_arm(std::span<const ApocArm> arms, std::string_view name) {
    // A plain linear scan in table order, so if a name were entered twice the earlier arm would
    // win. The declared array sizes matter here: a size larger than the number of entries still
    // compiles and leaves trailing arms without a name or handler, and this loop would visit them
    // too. Change the size whenever an arm is added or removed.
    for (const ApocArm& arm : arms)
        if (arm.name.size() == name.size() && ascii_iequals(arm.name, name)) return &arm;
    // No match is an ordinary outcome, not an error: the caller goes on to the next table.
    return nullptr;
}

// Compares only the leading part of the name, ignoring ASCII case, and takes the first prefix that
// fits. The order of the table therefore decides: a name starting with apoc.export.arrow also
// starts with apoc.export., and reaches apoc_export_arrow only because the longer prefix stands
// first. A new, more specific prefix has to go above the general one it extends.
const ApocArm* find_prefix_arm(std::string_view name) {
    // The length test passes over names shorter than the prefix. A name equal to the prefix still
    // matches, with nothing left after it. The arrow prefix has no closing dot, so it also takes
    // names that run on without one.
    for (const ApocArm& arm : kPrefixes)
        if (name.size() >= arm.name.size() && ascii_iequals(name.substr(0, arm.name.size()), arm.name))
            return &arm;
    return nullptr;
}

// Hands over the whole invocation, not just its arguments, because many arms share one handler:
// apoc.refactor.from, apoc.refactor.to and apoc.refactor.invert all arrive at
// apoc_refactor_relationship, and call.name is what still tells them apart. The handler's rows or
// error go back unchanged.
CypherResult<std::vector<Row>> run_arm(const ApocArm& arm, const ProcedureInvocation& call) {
    return arm.handler(call);
}

}  // namespace

// Looks a name up without running anything. Exact names of all four stages are tried before any
// prefix, as in the dispatch chain: apoc.import.xml yields its own stage 4 arm and not the general
// apoc.import. one. The arm pointer refers to a constant table with static lifetime, so it stays
// valid after the return.
ApocRoute route_apoc_procedure(std::string_view name) {
    const std::span<const ApocArm> stages[] = {kStage1, kStage2, kStage3, kStage4};
    // The index is 0-based and the reported stage 1-based, so a hit in kStage3 at index 2 is
    // reported as stage 3. The bound 4 has to follow the length of the stages array; a fifth table
    // left out of the loop would never be searched.
    for (int i = 0; i < 4; ++i)
        if (const ApocArm* arm = find_arm(stages[i], name)) return ApocRoute{i + 1, arm, false};
    // Prefix hits are reported as stage 4 because the last dispatch function is the one that tries
    // prefixes; the flag set to true tells them from exact hits. apoc.import.csv is reported this
    // way, with the arm of the import prefix, since its own importer has no table entry.
    if (const ApocArm* arm = find_prefix_arm(name)) return ApocRoute{4, arm, true};
    // An unknown name gives a value-initialised route rather than an error.
    return {};
}

// Uses the same 1-based numbering as the route lookup. The view for stage 4 holds exact names
// only: the prefixes have a separate accessor, and apoc.import.csv appears in neither, being
// matched by name during dispatch.
std::span<const ApocArm> apoc_stage_arms(int stage) {
    switch (stage) {
        case 1: return kStage1;
        case 2: return kStage2;
        case 3: return kStage3;
        case 4: return kStage4;
        // A number outside 1 to 4 gives an empty span, so a loop over the result simply does
        // nothing.
        default: return {};
    }
}

std::span<const ApocArm> apoc_prefix_arms() { return kPrefixes; }

// Entry to the chain: starting here is what makes all stages reachable. The functions for later
// stages never look back, so a call for apoc.cypher.run handed straight to
// dispatch_apoc_procedure_2 would pass every remaining table and end as an unknown procedure.
CypherResult<std::vector<Row>> dispatch_apoc_procedure(const ProcedureInvocation& call) {
    if (const ApocArm* arm = find_arm(kStage1, call.name)) return run_arm(*arm, call);
    return dispatch_apoc_procedure_2(call);
}

// Expects that stage 1 has already been ruled out. On a match the chain stops, and a handler that
// then fails does not send the call on to a later stage.
CypherResult<std::vector<Row>> dispatch_apoc_procedure_2(const ProcedureInvocation& call) {
    if (const ApocArm* arm = find_arm(kStage2, call.name)) return run_arm(*arm, call);
    return dispatch_apoc_procedure_3(call);
}

// Names in this table often extend those of stage 1, such as apoc.merge.node.eager and
// apoc.merge.node. Exact matching over the full length keeps them apart, so the shorter name in
// the earlier stage does not capture the longer one.
CypherResult<std::vector<Row>> dispatch_apoc_procedure_3(const ProcedureInvocation& call) {
    if (const ApocArm* arm = find_arm(kStage3, call.name)) return run_arm(*arm, call);
    return dispatch_apoc_procedure_4(call);
}

// Last link of the chain, with three steps whose order matters: exact names, then the CSV
// importer, then prefixes. Trying prefixes earlier would send both apoc.import.xml and
// apoc.import.csv to apoc_export_import, because each begins with apoc.import. as well.
CypherResult<std::vector<Row>> dispatch_apoc_procedure_4(const ProcedureInvocation& call) {
    if (const ApocArm* arm = find_arm(kStage4, call.name)) return run_arm(*arm, call);
    // The CSV importer is reached through the import prefix but has an importer of its own.
    if (ascii_iequals(call.name, "apoc.import.csv")) return apoc_import_csv(call);
    // Reached only by names with no exact entry. A name such as apoc.export.csv.all fails the
    // arrow prefix, fits apoc.export. and goes to apoc_export_import, which has to deal with
    // whatever follows the prefix.
    if (const ApocArm* arm = find_prefix_arm(call.name)) return run_arm(*arm, call);
    // By now the name has failed all 176 exact names, the CSV test and the three prefixes, so the
    // call fails and no handler has run.
    return cypher_fail(unknown_apoc_procedure(call.name));
}

// Only builds the error; the caller decides to return it. The name is shown in lower case however
// the query spelled it, so apoc.Foo.Bar is reported as apoc.foo.bar and every spelling of one name
// gives the same message.
CypherError unknown_apoc_procedure(std::string_view name) {
    return CypherError::semantic(
        fmt::format("Unknown procedure: {} (not in Pelmanor's extended library)", ascii_lower(name)));
}

}  // namespace pelmanor
