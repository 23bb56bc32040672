/*
 * Maps procedure names in the apoc namespace to handlers through four tables searched one after
 * another, followed by a short list of prefixes. Dispatching is a chain: each stage runs the arm
 * it finds or passes the call on to the next, and the last one also tries the CSV importer and the
 * prefixes before it reports an unknown name. An arm without a handler marks a name that is known
 * but cannot be run, which gives a different error from an unknown one. route_apoc_procedure looks
 * through the same tables without running anything.
 */
#include "cypher/procedures/apoc/dispatch.h"

#include <fmt/format.h>

#include <array>

#include "cypher/procedures/apoc/basic_procedures.h"
#include "cypher/procedures/apoc/collection_procedures.h"
#include "cypher/procedures/apoc/csv_import.h"
#include "cypher/procedures/apoc/degree_statistics.h"
#include "cypher/procedures/apoc/document_graph.h"
#include "cypher/procedures/apoc/help_catalogue.h"
#include "cypher/procedures/apoc/http_procedures.h"
#include "cypher/procedures/apoc/json_property.h"
#include "cypher/procedures/apoc/load_jdbc.h"
#include "cypher/procedures/apoc/load_json.h"
#include "cypher/procedures/apoc/math_regression.h"
#include "cypher/procedures/apoc/neighbourhood.h"
#include "cypher/procedures/apoc/node_grouping.h"
#include "cypher/procedures/apoc/node_lists.h"
#include "cypher/procedures/apoc/path_expansion.h"
#include "cypher/procedures/apoc/property_search.h"
#include "cypher/procedures/apoc/virtual_graph.h"
#include "cypher/text_case.h"

namespace pelmanor {

namespace {

// Stage 1: nested statements, periodic loops, graph counts, validation, UUIDs, JSON files, creation,
// merging, refactoring, path expansion and schema assertion.
constexpr std::array<ApocArm, 30> kStage1 = {{
    {"apoc.cypher.run"},
    {"apoc.cypher.doIt"},
    {"apoc.when"},
    {"apoc.do.when"},
    {"apoc.periodic.iterate"},
    {"apoc.periodic.commit"},
    {"apoc.meta.stats", apoc_meta_stats},
    {"apoc.util.validate", apoc_util_validate},
    {"apoc.create.uuids", apoc_create_uuids},
    {"apoc.load.json", apoc_load_json},
    {"apoc.create.node"},
    {"apoc.create.nodes"},
    {"apoc.create.relationship"},
    {"apoc.create.addLabels"},
    {"apoc.create.setLabels"},
    {"apoc.create.removeLabels"},
    {"apoc.merge.node"},
    {"apoc.merge.relationship"},
    {"apoc.refactor.from"},
    {"apoc.refactor.to"},
    {"apoc.refactor.invert"},
    {"apoc.refactor.setType"},
    {"apoc.refactor.mergeNodes"},
    {"apoc.refactor.cloneNodes"},
    {"apoc.refactor.rename.label"},
    {"apoc.refactor.rename.type"},
    {"apoc.path.expand", apoc_path_expand},
    {"apoc.path.spanningTree", apoc_path_expand},
    {"apoc.path.subgraphNodes", apoc_path_expand},
    {"apoc.schema.assert"},
}};

// Stage 2: conditional and multi-statement execution, atomic updates, locks, collections, property setters,
// help, regression, phonetics, sleep, JSON arrays, graph walks and searches.
constexpr std::array<ApocArm, 49> kStage2 = {{
    {"apoc.case"},
    {"apoc.do.case"},
    {"apoc.cypher.runMany"},
    {"apoc.cypher.runManyReadOnly"},
    {"apoc.cypher.runWrite"},
    {"apoc.cypher.runSchema"},
    {"apoc.cypher.runTimeboxed"},
    {"apoc.atomic.add"},
    {"apoc.atomic.concat"},
    {"apoc.atomic.insert"},
    {"apoc.atomic.remove"},
    {"apoc.atomic.subtract"},
    {"apoc.atomic.update"},
    {"apoc.lock.all"},
    {"apoc.lock.nodes"},
    {"apoc.lock.read.nodes"},
    {"apoc.lock.read.rels"},
    {"apoc.lock.rels"},
    {"apoc.coll.elements", apoc_coll_elements},
    {"apoc.coll.pairWithOffset", apoc_coll_to_rows},
    {"apoc.coll.partition", apoc_coll_to_rows},
    {"apoc.coll.split", apoc_coll_to_rows},
    {"apoc.coll.zipToRows", apoc_coll_to_rows},
    {"apoc.create.setProperty"},
    {"apoc.create.setProperties"},
    {"apoc.create.setRelProperty"},
    {"apoc.create.setRelProperties"},
    {"apoc.create.removeProperties"},
    {"apoc.create.removeRelProperties"},
    {"apoc.help", apoc_help},
    {"apoc.math.regr", apoc_math_regr},
    {"apoc.text.phoneticDelta", apoc_text_phonetic_delta},
    {"apoc.util.sleep"},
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
    {"apoc.create.vNode"},
    {"apoc.create.vNodes"},
    {"apoc.create.vRelationship"},
    {"apoc.create.virtualPath"},
    {"apoc.create.clonePathToVirtual"},
    {"apoc.create.clonePathsToVirtual"},
    {"apoc.merge.node.eager"},
    {"apoc.merge.nodeWithStats"},
    {"apoc.merge.nodeWithStats.eager"},
    {"apoc.merge.relationship.eager"},
    {"apoc.merge.relationshipWithStats"},
    {"apoc.merge.relationshipWithStats.eager"},
    {"apoc.refactor.extractNode"},
    {"apoc.refactor.deleteAndReconnect"},
    {"apoc.refactor.collapseNode"},
    {"apoc.refactor.cloneSubgraph"},
    {"apoc.refactor.cloneSubgraphFromPaths"},
    {"apoc.refactor.categorize"},
    {"apoc.refactor.mergeRelationships"},
    {"apoc.refactor.normalizeAsBoolean"},
    {"apoc.refactor.rename.nodeProperty"},
    {"apoc.refactor.rename.typeProperty"},
}};

// Stage 4: metadata and schema reports, triggers, jobs, static values, log, warm-up, example graph, the
// exact names of export, import and loading, graph construction, spatial, paths and trees, algorithms, node
// groups and generators.
constexpr std::array<ApocArm, 75> kStage4 = {{
    {"apoc.meta.data"},
    {"apoc.meta.data.of"},
    {"apoc.meta.schema"},
    {"apoc.meta.graph"},
    {"apoc.meta.graph.of"},
    {"apoc.meta.graphSample"},
    {"apoc.meta.subGraph"},
    {"apoc.meta.nodeTypeProperties"},
    {"apoc.meta.relTypeProperties"},
    {"apoc.schema.nodes"},
    {"apoc.schema.relationships"},
    {"apoc.schema.properties.distinct"},
    {"apoc.schema.properties.distinctCount"},
    {"apoc.trigger.add"},
    {"apoc.trigger.install"},
    {"apoc.trigger.drop"},
    {"apoc.trigger.remove"},
    {"apoc.trigger.dropAll"},
    {"apoc.trigger.removeAll"},
    {"apoc.trigger.list"},
    {"apoc.trigger.show"},
    {"apoc.trigger.pause"},
    {"apoc.trigger.resume"},
    {"apoc.trigger.start"},
    {"apoc.trigger.stop"},
    {"apoc.periodic.list"},
    {"apoc.periodic.submit"},
    {"apoc.periodic.repeat"},
    {"apoc.periodic.countdown"},
    {"apoc.periodic.cancel"},
    {"apoc.periodic.truncate"},
    {"apoc.static.get"},
    {"apoc.static.set"},
    {"apoc.static.list"},
    {"apoc.log.stream"},
    {"apoc.warmup.run"},
    {"apoc.example.movies"},
    {"apoc.export.arrow"},
    {"apoc.load.arrow"},
    {"apoc.import.xml"},
    {"apoc.load.xml"},
    {"apoc.load.xmlSimple"},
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
    {"apoc.spatial.sortByDistance"},
    {"apoc.path.expandConfig"},
    {"apoc.path.subgraphAll"},
    {"apoc.paths.toJsonTree"},
    {"apoc.convert.toTree"},
    {"apoc.convert.setJsonProperty", apoc_convert_set_json_property},
    {"apoc.algo.dijkstra"},
    {"apoc.algo.aStar"},
    {"apoc.algo.aStarConfig"},
    {"apoc.algo.allSimplePaths"},
    {"apoc.algo.cover"},
    {"apoc.nodes.cycles"},
    {"apoc.nodes.link"},
    {"apoc.nodes.collapse"},
    {"apoc.nodes.group", apoc_nodes_group},
    {"apoc.generate.ba"},
    {"apoc.generate.er"},
    {"apoc.generate.ws"},
    {"apoc.generate.simple"},
    {"apoc.generate.complete"},
}};

// Tried in this order, on the lower-cased name, after every exact name of every stage.
constexpr std::array<ApocArm, 3> kPrefixes = {{
    {"apoc.export.arrow"},
    {"apoc.export."},
    {"apoc.import."},
}};

// The arm whose name equals the name without regard to ASCII case (names of other lengths are passed over
// before any letter is compared).
const ApocArm* find_arm(std::span<const ApocArm> arms, std::string_view name) {
    // The whole name has to match, so a longer name is never caught by a shorter arm.
    // "apoc.path.expandConfig" has 22 characters and passes by the 16 of "apoc.path.expand" in
    // stage 1, then reaches its own arm in stage 4. The pointer returned refers to an element of
    // the caller's table, which for the tables here lasts as long as the program.
    for (const ApocArm& arm : arms)
        if (arm.name.size() == name.size() && ascii_iequals(arm.name, name)) return &arm;
    return nullptr;
}

// The first matching prefix wins, so a longer prefix must stand before a shorter one that it
// begins with. "apoc.export.csv.all" differs from "apoc.export.arrow" within the first 17
// characters, then matches the 12 of "apoc.export.". A name equal to the prefix matches too, and
// names shorter than the prefix are passed over.
const ApocArm* find_prefix_arm(std::string_view name) {
    for (const ApocArm& arm : kPrefixes)
        if (name.size() >= arm.name.size() && ascii_iequals(name.substr(0, arm.name.size()), arm.name))
            return &arm;
    return nullptr;
}

// Single place where an arm is executed, so the test for a missing handler covers both exact and
// prefix arms. The error carries the name as the caller wrote it, not the spelling in the table.
// Input rows are not looked at before the handler gets them.
CypherResult<std::vector<Row>> run_arm(const ApocArm& arm, const ProcedureInvocation& call) {
    if (arm.handler == nullptr) return cypher_fail(procedure_not_available(call.name));
    return arm.handler(call);
}

}  // namespace

// Reports where a name would be found: the stage, the arm and whether it matched by prefix. All
// exact names are tried before any prefix, in the same order as the dispatch chain, so a change to
// the order there has to be made here as well. "apoc.import.csv" has no exact arm and is reported
// under the "apoc.import." prefix, although the dispatcher calls its importer directly.
ApocRoute route_apoc_procedure(std::string_view name) {
    const std::span<const ApocArm> stages[] = {kStage1, kStage2, kStage3, kStage4};
    // Stages are numbered from 1 while the array counts from 0, so a hit at index 1 is reported as
    // stage 2.
    for (int i = 0; i < 4; ++i)
        if (const ApocArm* arm = find_arm(stages[i], name)) return ApocRoute{i + 1, arm, false};
    // Prefixes belong to the last stage, because that is where the dispatch chain consults them.
    if (const ApocArm* arm = find_prefix_arm(name)) return ApocRoute{4, arm, true};
    // A name found nowhere gives a default-constructed route.
    return {};
}

// Gives read access to one exact-name table, numbered from 1 to 4 like the stages in ApocRoute.
// Any other number gives an empty span, so a caller can loop over the result without checking
// first. The prefixes are not part of stage 4 here and have to be fetched through
// apoc_prefix_arms.
std::span<const ApocArm> apoc_stage_arms(int stage) {
    switch (stage) {
        case 1: return kStage1;
        case 2: return kStage2;
        case 3: return kStage3;
        case 4: return kStage4;
        default: return {};
    }
}

std::span<const ApocArm> apoc_prefix_arms() { return kPrefixes; }

// Entry to the full chain. A name that is in no table is compared with all 176 exact arms, then
// with the CSV name and the 3 prefixes, before the call fails. A hit ends the search even when the
// arm has no handler, so a later stage cannot supply one for the same name.
CypherResult<std::vector<Row>> dispatch_apoc_procedure(const ProcedureInvocation& call) {
    if (const ApocArm* arm = find_arm(kStage1, call.name)) return run_arm(*arm, call);
    return dispatch_apoc_procedure_2(call);
}

// Starting here leaves out stage 1, so a name listed only there, such as "apoc.when", would run
// through to the unknown-procedure error.
CypherResult<std::vector<Row>> dispatch_apoc_procedure_2(const ProcedureInvocation& call) {
    if (const ApocArm* arm = find_arm(kStage2, call.name)) return run_arm(*arm, call);
    return dispatch_apoc_procedure_3(call);
}

// Covers stages 3 and 4 only; the stages before it must already have been tried if their names are
// to be recognised.
CypherResult<std::vector<Row>> dispatch_apoc_procedure_3(const ProcedureInvocation& call) {
    if (const ApocArm* arm = find_arm(kStage3, call.name)) return run_arm(*arm, call);
    return dispatch_apoc_procedure_4(call);
}

// End of the chain, so it has to produce a result or an error for whatever arrives. Exact names
// come first, which lets "apoc.import.xml" stop at its own arm before the "apoc.import." prefix is
// considered.
CypherResult<std::vector<Row>> dispatch_apoc_procedure_4(const ProcedureInvocation& call) {
    if (const ApocArm* arm = find_arm(kStage4, call.name)) return run_arm(*arm, call);
    // The CSV importer is reached through the import prefix but has an importer of its own.
    if (ascii_iequals(call.name, "apoc.import.csv")) return apoc_import_csv(call);
    // This has to come after the CSV test: the "apoc.import." arm has no handler, so it would
    // answer that name with the not-available error.
    if (const ApocArm* arm = find_prefix_arm(call.name)) return run_arm(*arm, call);
    // The message shows the name in lower case, so "APOC.Foo" is reported as "apoc.foo".
    return cypher_fail(CypherError::semantic(
        fmt::format("Unknown procedure: {} (not in Pelmanor's extended library)", ascii_lower(call.name))));
}

}  // namespace pelmanor
