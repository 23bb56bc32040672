/*
 * Looks up the output columns of a built-in procedure by name in tables fixed at compile time.
 * Each entry pairs a name with a view of a shared column list, and procedures with equal columns
 * point at the same list. The lookup is a binary search, so the entries must stay in byte order,
 * which a static assertion enforces. A second array holding just the names is derived from the
 * entries, so the two cannot drift apart. Everything handed out is a view of static data and stays
 * valid for the whole run.
 */
#include "cypher/procedures/signatures.h"

#include <algorithm>
#include <array>

namespace pelmanor {

namespace {

// Owns nothing: the name views a literal and the columns view one of the arrays below, which have
// to be defined before the entry table.
struct Entry {
    std::string_view name;
    std::span<const std::string_view> columns;
};

// The length of "db.info". A shorter name added to the table is not found until this bound is
// lowered.
constexpr std::size_t kShortestName = 7;
// The length of "db.index.fulltext.awaitEventuallyConsistentIndexRefresh". A longer entry needs
// this bound raised, or the lookup turns it away before searching.
constexpr std::size_t kLongestName = 55;

// Generated from the list of built-in procedures; keep the entries sorted by byte order.
constexpr std::array<std::string_view, 0> kColumns0 = {};
// In these lists the declared size must equal the number of names: too many do not compile, while
// too few leave empty views at the end that would pass for columns. This list serves procedures as
// different as apoc.when, apoc.load.json and db.clearQueryCaches, so a procedure that needs
// another column should get a list of its own instead of an edit here.
constexpr std::array<std::string_view, 1> kColumns1 = {"value"};
// apoc.import.xml yields this single column, unlike the other apoc.import procedures, which report
// progress figures.
constexpr std::array<std::string_view, 1> kColumns2 = {"node"};
constexpr std::array<std::string_view, 3> kColumns3 = {"analyzer", "description", "stopwords"};
// Shared by the fulltext and the vector queryRelationships. The matching queryNodes procedures
// yield node and score and have no entry in this table.
constexpr std::array<std::string_view, 2> kColumns4 = {"relationship", "score"};
// db.info and dbms.info answer with the same columns.
constexpr std::array<std::string_view, 3> kColumns5 = {"id", "name", "creationDate"};
constexpr std::array<std::string_view, 1> kColumns6 = {"label"};
constexpr std::array<std::string_view, 1> kColumns7 = {"propertyKey"};
constexpr std::array<std::string_view, 1> kColumns8 = {"relationshipType"};
// The same names in the same order as the node records of schema_property_type_names; keep the two
// in step. Both the db.schema and the apoc.meta form use this list.
constexpr std::array<std::string_view, 5> kColumns9 = {"nodeType", "nodeLabels", "propertyName", "propertyTypes", "mandatory"};
// The relationship form of the list above. It has no counterpart to nodeLabels, because a
// relationship has one type and relType already carries it.
constexpr std::array<std::string_view, 4> kColumns10 = {"relType", "propertyName", "propertyTypes", "mandatory"};
// Whole-graph results: db.schema.visualization, the apoc.meta graph procedures,
// apoc.path.subgraphAll and apoc.refactor.deleteAndReconnect each yield two columns with plural
// names.
constexpr std::array<std::string_view, 2> kColumns11 = {"nodes", "relationships"};
// Shared by the clear, collect and stop procedures of db.stats; the retrieving ones and status use
// the next two lists.
constexpr std::array<std::string_view, 3> kColumns12 = {"section", "success", "message"};
constexpr std::array<std::string_view, 2> kColumns13 = {"section", "data"};
// Differs from the list before it by the status column in the middle, so the position of data is
// not the same in both.
constexpr std::array<std::string_view, 3> kColumns14 = {"section", "status", "data"};
constexpr std::array<std::string_view, 3> kColumns15 = {"name", "versions", "edition"};
// Serves both the singular and the plural form of dbms.killConnection.
constexpr std::array<std::string_view, 3> kColumns16 = {"connectionId", "username", "message"};
constexpr std::array<std::string_view, 3> kColumns17 = {"name", "description", "value"};
// Starts with the three names of the previous list but stays separate, since dbms.listCapabilities
// has neither dynamic nor defaultValue.
constexpr std::array<std::string_view, 5> kColumns18 = {"name", "description", "value", "dynamic", "defaultValue"};
constexpr std::array<std::string_view, 7> kColumns19 = {"connectionId", "connectTime", "connector", "username", "userAgent", "serverAddress", "clientAddress"};
constexpr std::array<std::string_view, 2> kColumns20 = {"status", "upgradeResult"};
// dbms.upgrade and dbms.upgradeStatus both begin with status, but the columns after it differ, so
// they cannot share a list.
constexpr std::array<std::string_view, 3> kColumns21 = {"status", "description", "resolution"};
// For path procedures that report no cost, such as apoc.path.expand and apoc.algo.allSimplePaths.
constexpr std::array<std::string_view, 1> kColumns22 = {"path"};
// For the searches that weigh their paths: the two A* forms and Dijkstra.
constexpr std::array<std::string_view, 2> kColumns23 = {"path", "weight"};
// The column is called rel here but relationship in the index query list. Columns are matched by
// exact name, so the two are not interchangeable in a YIELD.
constexpr std::array<std::string_view, 1> kColumns24 = {"rel"};
// All six apoc.atomic procedures share this list, with the value before the change ahead of the
// value after it.
constexpr std::array<std::string_view, 4> kColumns25 = {"container", "property", "oldValue", "newValue"};
// Ten numbered columns and then elements, eleven in all. The order within a list is free: "_10"
// follows "_9" here although it sorts before "_2" in byte order. Only the procedure names are
// checked for order.
constexpr std::array<std::string_view, 11> kColumns26 = {"_1", "_2", "_3", "_4", "_5", "_6", "_7", "_8", "_9", "_10", "elements"};
constexpr std::array<std::string_view, 2> kColumns27 = {"row", "uuid"};
// Used by apoc.create.virtualPath and apoc.nodes.collapse, which yield the two ends around the
// relationship.
constexpr std::array<std::string_view, 3> kColumns28 = {"from", "rel", "to"};
// For the two runMany forms; the other apoc.cypher procedures yield a single value.
constexpr std::array<std::string_view, 2> kColumns29 = {"row", "result"};
// Common to nearly all file exports and imports and to apoc.example.movies. The exceptions are the
// apoc.export.arrow.stream procedures, which yield value, and apoc.import.xml, which yields node.
constexpr std::array<std::string_view, 12> kColumns30 = {"file", "source", "format", "nodes", "relationships", "properties", "time", "rows", "batchSize", "batches", "done", "data"};
constexpr std::array<std::string_view, 1> kColumns31 = {"graph"};
// Shared by apoc.load.jdbc and apoc.graph.validateDocument.
constexpr std::array<std::string_view, 1> kColumns32 = {"row"};
constexpr std::array<std::string_view, 8> kColumns33 = {"type", "name", "text", "signature", "roles", "writes", "core", "isDeprecated"};
constexpr std::array<std::string_view, 3> kColumns34 = {"lineNo", "line", "path"};
constexpr std::array<std::string_view, 4> kColumns35 = {"r2", "avgX", "avgY", "slope"};
// For apoc.merge.nodeWithStats and its .eager form; without the statistics the merge yields node
// alone.
constexpr std::array<std::string_view, 2> kColumns36 = {"stats", "node"};
// The relationship counterpart, with rel in place of node.
constexpr std::array<std::string_view, 2> kColumns37 = {"stats", "rel"};
constexpr std::array<std::string_view, 9> kColumns38 = {"label", "property", "count", "unique", "index", "existence", "type", "array", "elementType"};
constexpr std::array<std::string_view, 7> kColumns39 = {"labelCount", "relTypeCount", "propertyKeyCount", "nodeCount", "relCount", "labels", "relTypes"};
// The plural is deliberate in the lookup: apoc.neighbors.byhop yields nodes, while athop and tohop
// yield node and the three .count forms yield value.
constexpr std::array<std::string_view, 1> kColumns40 = {"nodes"};
// Holds both the plural and the singular names, so a YIELD on apoc.nodes.group can pick either
// pair.
constexpr std::array<std::string_view, 4> kColumns41 = {"nodes", "relationships", "node", "relationship"};
// The job procedures of apoc.periodic: cancel, countdown, list, repeat and submit. commit and
// iterate have lists of their own, and truncate has no columns.
constexpr std::array<std::string_view, 5> kColumns42 = {"name", "delay", "rate", "done", "cancelled"};
constexpr std::array<std::string_view, 2> kColumns43 = {"updates", "executions"};
constexpr std::array<std::string_view, 9> kColumns44 = {"batches", "total", "timeTaken", "committedOperations", "failedOperations", "failedBatches", "retries", "errorMessages", "wasTerminated"};
// Used by the refactorings that clone, collapse, extract, redirect, invert or retype. The merging
// ones yield node or rel instead.
constexpr std::array<std::string_view, 3> kColumns45 = {"input", "output", "error"};
constexpr std::array<std::string_view, 5> kColumns46 = {"batches", "total", "timeTaken", "committedOperations", "failedOperations"};
constexpr std::array<std::string_view, 5> kColumns47 = {"label", "key", "keys", "unique", "action"};
// Serves apoc.schema.nodes and apoc.schema.relationships alike, so the column is called label even
// for relationships.
constexpr std::array<std::string_view, 5> kColumns48 = {"name", "label", "type", "properties", "status"};
// For distinctCount; apoc.schema.properties.distinct yields only value.
constexpr std::array<std::string_view, 4> kColumns49 = {"label", "key", "value", "count"};
// For the searches whose names end in Reduced; the plain ones yield node.
constexpr std::array<std::string_view, 3> kColumns50 = {"id", "labels", "values"};
constexpr std::array<std::string_view, 5> kColumns51 = {"location", "data", "latitude", "longitude", "description"};
constexpr std::array<std::string_view, 2> kColumns52 = {"path", "distance"};
// For apoc.static.list; get and set already know their key and yield value alone.
constexpr std::array<std::string_view, 2> kColumns53 = {"key", "value"};
constexpr std::array<std::string_view, 12> kColumns54 = {"type", "direction", "total", "p50", "p75", "p90", "p95", "p99", "p999", "max", "min", "mean"};
constexpr std::array<std::string_view, 3> kColumns55 = {"phonetic1", "phonetic2", "delta"};
// Every apoc.trigger entry uses this list, whether it adds, lists, pauses or removes.
constexpr std::array<std::string_view, 6> kColumns56 = {"name", "query", "selector", "params", "installed", "paused"};
constexpr std::array<std::string_view, 5> kColumns57 = {"pageSize", "totalTime", "nodesTotal", "relsTotal", "transactionWasTerminated"};

// Byte order puts capitals before small letters and a dot before both, and a name before its own
// extensions: "apoc.merge.node", "apoc.merge.node.eager", "apoc.merge.nodeWithStats". An apoc.
// name with capitals is listed a second time in lower case, and both spellings must point at the
// same list; db. and dbms. names have one spelling. The count must match the entries: a surplus
// entry does not compile, and a missing one leaves an empty name at the end, which breaks the
// order check.
constexpr std::array<Entry, 314> kEntries = {{
    {"apoc.algo.aStar", kColumns23},
    {"apoc.algo.aStarConfig", kColumns23},
    {"apoc.algo.allSimplePaths", kColumns22},
    {"apoc.algo.allsimplepaths", kColumns22},
    {"apoc.algo.astar", kColumns23},
    {"apoc.algo.astarconfig", kColumns23},
    {"apoc.algo.cover", kColumns24},
    {"apoc.algo.dijkstra", kColumns23},
    {"apoc.atomic.add", kColumns25},
    {"apoc.atomic.concat", kColumns25},
    {"apoc.atomic.insert", kColumns25},
    {"apoc.atomic.remove", kColumns25},
    {"apoc.atomic.subtract", kColumns25},
    {"apoc.atomic.update", kColumns25},
    {"apoc.case", kColumns1},
    {"apoc.coll.elements", kColumns26},
    {"apoc.coll.pairWithOffset", kColumns1},
    {"apoc.coll.pairwithoffset", kColumns1},
    {"apoc.coll.partition", kColumns1},
    {"apoc.coll.split", kColumns1},
    {"apoc.coll.zipToRows", kColumns1},
    {"apoc.coll.ziptorows", kColumns1},
    {"apoc.convert.setJsonProperty", kColumns0},
    {"apoc.convert.setjsonproperty", kColumns0},
    {"apoc.convert.toTree", kColumns1},
    {"apoc.convert.totree", kColumns1},
    {"apoc.create.addLabels", kColumns2},
    {"apoc.create.addlabels", kColumns2},
    {"apoc.create.clonePathToVirtual", kColumns22},
    {"apoc.create.clonePathsToVirtual", kColumns22},
    {"apoc.create.clonepathstovirtual", kColumns22},
    {"apoc.create.clonepathtovirtual", kColumns22},
    {"apoc.create.node", kColumns2},
    {"apoc.create.nodes", kColumns2},
    {"apoc.create.relationship", kColumns24},
    {"apoc.create.removeLabels", kColumns2},
    {"apoc.create.removeProperties", kColumns2},
    {"apoc.create.removeRelProperties", kColumns24},
    {"apoc.create.removelabels", kColumns2},
    {"apoc.create.removeproperties", kColumns2},
    {"apoc.create.removerelproperties", kColumns24},
    {"apoc.create.setLabels", kColumns2},
    {"apoc.create.setProperties", kColumns2},
    {"apoc.create.setProperty", kColumns2},
    {"apoc.create.setRelProperties", kColumns24},
    {"apoc.create.setRelProperty", kColumns24},
    {"apoc.create.setlabels", kColumns2},
    {"apoc.create.setproperties", kColumns2},
    {"apoc.create.setproperty", kColumns2},
    {"apoc.create.setrelproperties", kColumns24},
    {"apoc.create.setrelproperty", kColumns24},
    {"apoc.create.uuids", kColumns27},
    {"apoc.create.vNode", kColumns2},
    {"apoc.create.vNodes", kColumns2},
    {"apoc.create.vRelationship", kColumns24},
    {"apoc.create.virtualPath", kColumns28},
    {"apoc.create.virtualpath", kColumns28},
    {"apoc.create.vnode", kColumns2},
    {"apoc.create.vnodes", kColumns2},
    {"apoc.create.vrelationship", kColumns24},
    {"apoc.cypher.doIt", kColumns1},
    {"apoc.cypher.doit", kColumns1},
    {"apoc.cypher.run", kColumns1},
    {"apoc.cypher.runMany", kColumns29},
    {"apoc.cypher.runManyReadOnly", kColumns29},
    {"apoc.cypher.runSchema", kColumns1},
    {"apoc.cypher.runTimeboxed", kColumns1},
    {"apoc.cypher.runWrite", kColumns1},
    {"apoc.cypher.runmany", kColumns29},
    {"apoc.cypher.runmanyreadonly", kColumns29},
    {"apoc.cypher.runschema", kColumns1},
    {"apoc.cypher.runtimeboxed", kColumns1},
    {"apoc.cypher.runwrite", kColumns1},
    {"apoc.do.case", kColumns1},
    {"apoc.do.when", kColumns1},
    {"apoc.example.movies", kColumns30},
    {"apoc.export.arrow.all", kColumns30},
    {"apoc.export.arrow.graph", kColumns30},
    {"apoc.export.arrow.query", kColumns30},
    {"apoc.export.arrow.stream.all", kColumns1},
    {"apoc.export.arrow.stream.graph", kColumns1},
    {"apoc.export.arrow.stream.query", kColumns1},
    {"apoc.export.csv.all", kColumns30},
    {"apoc.export.csv.data", kColumns30},
    {"apoc.export.csv.graph", kColumns30},
    {"apoc.export.csv.query", kColumns30},
    {"apoc.export.cypher.all", kColumns30},
    {"apoc.export.cypher.data", kColumns30},
    {"apoc.export.cypher.graph", kColumns30},
    {"apoc.export.cypher.query", kColumns30},
    {"apoc.export.cypher.schema", kColumns30},
    {"apoc.export.graphml.all", kColumns30},
    {"apoc.export.graphml.data", kColumns30},
    {"apoc.export.graphml.graph", kColumns30},
    {"apoc.export.graphml.query", kColumns30},
    {"apoc.export.json.all", kColumns30},
    {"apoc.export.json.data", kColumns30},
    {"apoc.export.json.graph", kColumns30},
    {"apoc.export.json.query", kColumns30},
    {"apoc.generate.ba", kColumns0},
    {"apoc.generate.complete", kColumns0},
    {"apoc.generate.er", kColumns0},
    {"apoc.generate.simple", kColumns0},
    {"apoc.generate.ws", kColumns0},
    {"apoc.graph.from", kColumns31},
    {"apoc.graph.fromCypher", kColumns31},
    {"apoc.graph.fromDB", kColumns31},
    {"apoc.graph.fromData", kColumns31},
    {"apoc.graph.fromDocument", kColumns31},
    {"apoc.graph.fromPath", kColumns31},
    {"apoc.graph.fromPaths", kColumns31},
    {"apoc.graph.fromcypher", kColumns31},
    {"apoc.graph.fromdata", kColumns31},
    {"apoc.graph.fromdb", kColumns31},
    {"apoc.graph.fromdocument", kColumns31},
    {"apoc.graph.frompath", kColumns31},
    {"apoc.graph.frompaths", kColumns31},
    {"apoc.graph.validateDocument", kColumns32},
    {"apoc.graph.validatedocument", kColumns32},
    {"apoc.help", kColumns33},
    {"apoc.import.csv", kColumns30},
    {"apoc.import.graphml", kColumns30},
    {"apoc.import.json", kColumns30},
    {"apoc.import.xml", kColumns2},
    {"apoc.load.arrow", kColumns1},
    {"apoc.load.jdbc", kColumns32},
    {"apoc.load.json", kColumns1},
    {"apoc.load.jsonArray", kColumns1},
    {"apoc.load.jsonParams", kColumns1},
    {"apoc.load.jsonarray", kColumns1},
    {"apoc.load.jsonparams", kColumns1},
    {"apoc.load.xml", kColumns1},
    {"apoc.load.xmlSimple", kColumns1},
    {"apoc.load.xmlsimple", kColumns1},
    {"apoc.lock.all", kColumns0},
    {"apoc.lock.nodes", kColumns0},
    {"apoc.lock.read.nodes", kColumns0},
    {"apoc.lock.read.rels", kColumns0},
    {"apoc.lock.rels", kColumns0},
    {"apoc.log.stream", kColumns34},
    {"apoc.math.regr", kColumns35},
    {"apoc.merge.node", kColumns2},
    {"apoc.merge.node.eager", kColumns2},
    {"apoc.merge.nodeWithStats", kColumns36},
    {"apoc.merge.nodeWithStats.eager", kColumns36},
    {"apoc.merge.nodewithstats", kColumns36},
    {"apoc.merge.nodewithstats.eager", kColumns36},
    {"apoc.merge.relationship", kColumns24},
    {"apoc.merge.relationship.eager", kColumns24},
    {"apoc.merge.relationshipWithStats", kColumns37},
    {"apoc.merge.relationshipWithStats.eager", kColumns37},
    {"apoc.merge.relationshipwithstats", kColumns37},
    {"apoc.merge.relationshipwithstats.eager", kColumns37},
    {"apoc.meta.data", kColumns38},
    {"apoc.meta.data.of", kColumns38},
    {"apoc.meta.graph", kColumns11},
    {"apoc.meta.graph.of", kColumns11},
    {"apoc.meta.graphSample", kColumns11},
    {"apoc.meta.graphsample", kColumns11},
    {"apoc.meta.nodeTypeProperties", kColumns9},
    {"apoc.meta.nodetypeproperties", kColumns9},
    {"apoc.meta.relTypeProperties", kColumns10},
    {"apoc.meta.reltypeproperties", kColumns10},
    {"apoc.meta.schema", kColumns1},
    {"apoc.meta.stats", kColumns39},
    {"apoc.meta.subGraph", kColumns11},
    {"apoc.meta.subgraph", kColumns11},
    {"apoc.neighbors.athop", kColumns2},
    {"apoc.neighbors.athop.count", kColumns1},
    {"apoc.neighbors.byhop", kColumns40},
    {"apoc.neighbors.byhop.count", kColumns1},
    {"apoc.neighbors.tohop", kColumns2},
    {"apoc.neighbors.tohop.count", kColumns1},
    {"apoc.nodes.collapse", kColumns28},
    {"apoc.nodes.cycles", kColumns22},
    {"apoc.nodes.delete", kColumns1},
    {"apoc.nodes.get", kColumns2},
    {"apoc.nodes.group", kColumns41},
    {"apoc.nodes.link", kColumns0},
    {"apoc.nodes.rels", kColumns24},
    {"apoc.path.expand", kColumns22},
    {"apoc.path.expandConfig", kColumns22},
    {"apoc.path.expandconfig", kColumns22},
    {"apoc.path.spanningTree", kColumns22},
    {"apoc.path.spanningtree", kColumns22},
    {"apoc.path.subgraphAll", kColumns11},
    {"apoc.path.subgraphNodes", kColumns2},
    {"apoc.path.subgraphall", kColumns11},
    {"apoc.path.subgraphnodes", kColumns2},
    {"apoc.paths.toJsonTree", kColumns1},
    {"apoc.paths.tojsontree", kColumns1},
    {"apoc.periodic.cancel", kColumns42},
    {"apoc.periodic.commit", kColumns43},
    {"apoc.periodic.countdown", kColumns42},
    {"apoc.periodic.iterate", kColumns44},
    {"apoc.periodic.list", kColumns42},
    {"apoc.periodic.repeat", kColumns42},
    {"apoc.periodic.submit", kColumns42},
    {"apoc.periodic.truncate", kColumns0},
    {"apoc.refactor.categorize", kColumns0},
    {"apoc.refactor.cloneNodes", kColumns45},
    {"apoc.refactor.cloneSubgraph", kColumns45},
    {"apoc.refactor.cloneSubgraphFromPaths", kColumns45},
    {"apoc.refactor.clonenodes", kColumns45},
    {"apoc.refactor.clonesubgraph", kColumns45},
    {"apoc.refactor.clonesubgraphfrompaths", kColumns45},
    {"apoc.refactor.collapseNode", kColumns45},
    {"apoc.refactor.collapsenode", kColumns45},
    {"apoc.refactor.deleteAndReconnect", kColumns11},
    {"apoc.refactor.deleteandreconnect", kColumns11},
    {"apoc.refactor.extractNode", kColumns45},
    {"apoc.refactor.extractnode", kColumns45},
    {"apoc.refactor.from", kColumns45},
    {"apoc.refactor.invert", kColumns45},
    {"apoc.refactor.mergeNodes", kColumns2},
    {"apoc.refactor.mergeRelationships", kColumns24},
    {"apoc.refactor.mergenodes", kColumns2},
    {"apoc.refactor.mergerelationships", kColumns24},
    {"apoc.refactor.normalizeAsBoolean", kColumns0},
    {"apoc.refactor.normalizeasboolean", kColumns0},
    {"apoc.refactor.rename.label", kColumns46},
    {"apoc.refactor.rename.nodeProperty", kColumns46},
    {"apoc.refactor.rename.nodeproperty", kColumns46},
    {"apoc.refactor.rename.type", kColumns46},
    {"apoc.refactor.rename.typeProperty", kColumns46},
    {"apoc.refactor.rename.typeproperty", kColumns46},
    {"apoc.refactor.setType", kColumns45},
    {"apoc.refactor.settype", kColumns45},
    {"apoc.refactor.to", kColumns45},
    {"apoc.schema.assert", kColumns47},
    {"apoc.schema.nodes", kColumns48},
    {"apoc.schema.properties.distinct", kColumns1},
    {"apoc.schema.properties.distinctCount", kColumns49},
    {"apoc.schema.properties.distinctcount", kColumns49},
    {"apoc.schema.relationships", kColumns48},
    {"apoc.search.multiSearchReduced", kColumns50},
    {"apoc.search.multisearchreduced", kColumns50},
    {"apoc.search.node", kColumns2},
    {"apoc.search.nodeAll", kColumns2},
    {"apoc.search.nodeAllReduced", kColumns50},
    {"apoc.search.nodeReduced", kColumns50},
    {"apoc.search.nodeall", kColumns2},
    {"apoc.search.nodeallreduced", kColumns50},
    {"apoc.search.nodereduced", kColumns50},
    {"apoc.spatial.geocode", kColumns51},
    {"apoc.spatial.geocodeOnce", kColumns51},
    {"apoc.spatial.geocodeonce", kColumns51},
    {"apoc.spatial.reverseGeocode", kColumns51},
    {"apoc.spatial.reversegeocode", kColumns51},
    {"apoc.spatial.sortByDistance", kColumns52},
    {"apoc.spatial.sortbydistance", kColumns52},
    {"apoc.static.get", kColumns1},
    {"apoc.static.list", kColumns53},
    {"apoc.static.set", kColumns1},
    {"apoc.stats.degrees", kColumns54},
    {"apoc.text.phoneticDelta", kColumns55},
    {"apoc.text.phoneticdelta", kColumns55},
    {"apoc.trigger.add", kColumns56},
    {"apoc.trigger.drop", kColumns56},
    {"apoc.trigger.dropAll", kColumns56},
    {"apoc.trigger.dropall", kColumns56},
    {"apoc.trigger.install", kColumns56},
    {"apoc.trigger.list", kColumns56},
    {"apoc.trigger.pause", kColumns56},
    {"apoc.trigger.remove", kColumns56},
    {"apoc.trigger.removeAll", kColumns56},
    {"apoc.trigger.removeall", kColumns56},
    {"apoc.trigger.resume", kColumns56},
    {"apoc.trigger.show", kColumns56},
    {"apoc.trigger.start", kColumns56},
    {"apoc.trigger.stop", kColumns56},
    {"apoc.util.sleep", kColumns0},
    {"apoc.util.validate", kColumns0},
    {"apoc.warmup.run", kColumns57},
    {"apoc.when", kColumns1},
    {"db.awaitIndex", kColumns0},
    {"db.awaitIndexes", kColumns0},
    {"db.clearQueryCaches", kColumns1},
    {"db.create.setNodeVectorProperty", kColumns0},
    {"db.create.setRelationshipVectorProperty", kColumns0},
    {"db.create.setVectorProperty", kColumns2},
    {"db.createLabel", kColumns0},
    {"db.createProperty", kColumns0},
    {"db.createRelationshipType", kColumns0},
    {"db.index.fulltext.awaitEventuallyConsistentIndexRefresh", kColumns0},
    {"db.index.fulltext.listAvailableAnalyzers", kColumns3},
    {"db.index.fulltext.queryRelationships", kColumns4},
    {"db.index.vector.createNodeIndex", kColumns0},
    {"db.index.vector.queryRelationships", kColumns4},
    {"db.info", kColumns5},
    {"db.labels", kColumns6},
    {"db.prepareForReplanning", kColumns0},
    {"db.propertyKeys", kColumns7},
    {"db.relationshipTypes", kColumns8},
    {"db.resampleIndex", kColumns0},
    {"db.resampleOutdatedIndexes", kColumns0},
    {"db.schema.nodeTypeProperties", kColumns9},
    {"db.schema.relTypeProperties", kColumns10},
    {"db.schema.visualization", kColumns11},
    {"db.stats.clear", kColumns12},
    {"db.stats.collect", kColumns12},
    {"db.stats.retrieve", kColumns13},
    {"db.stats.retrieveAllAnonymized", kColumns13},
    {"db.stats.status", kColumns14},
    {"db.stats.stop", kColumns12},
    {"dbms.components", kColumns15},
    {"dbms.info", kColumns5},
    {"dbms.killConnection", kColumns16},
    {"dbms.killConnections", kColumns16},
    {"dbms.listCapabilities", kColumns17},
    {"dbms.listConfig", kColumns18},
    {"dbms.listConnections", kColumns19},
    {"dbms.upgrade", kColumns20},
    {"dbms.upgradeStatus", kColumns21},
}};

// Compares neighbours with a strict less-than, so two entries with the same name fail just as a
// misplaced one does. Starting at 1 gives the first comparison a left neighbour.
constexpr bool entries_sorted() {
    for (std::size_t i = 1; i < kEntries.size(); ++i)
        if (!(kEntries[i - 1].name < kEntries[i].name)) return false;
    return true;
}
// lower_bound gives no usable answer on unsorted data, so a misplaced entry stops the build here
// instead of becoming a name that cannot be found.
static_assert(entries_sorted(), "procedure entries must be sorted and unique");

// Copies the names into an array of their own, because a span of names needs them side by side and
// in kEntries they alternate with the columns. The order carries over, so the result is sorted
// too.
constexpr std::array<std::string_view, kEntries.size()> make_names() {
    std::array<std::string_view, kEntries.size()> names{};
    for (std::size_t i = 0; i < kEntries.size(); ++i) names[i] = kEntries[i].name;
    return names;
}
constexpr auto kNames = make_names();

}  // namespace

// Tells an unknown name, which gives nothing, from a known procedure without columns, which gives
// an empty span; callers must test the optional before the span. The match is exact and
// case-sensitive: "apoc.algo.astar" is found through its own entry, while "DB.info" is not found.
std::optional<std::span<const std::string_view>> procedure_yield_columns(std::string_view name) {
    // Names of impossible length skip the search.
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    // Finds the first entry not less than the name. For "db.info" that is the entry itself; for
    // "db.infos" it is "db.labels".
    auto it = std::lower_bound(kEntries.begin(), kEntries.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    // The end has to be ruled out before the entry is read, as a name sorting after
    // "dbms.upgradeStatus" has no entry to land on. The comparison then rejects a neighbour such
    // as "db.labels" in the example above.
    if (it == kEntries.end() || it->name != name) return std::nullopt;
    return it->columns;
}

// A view of the static array, so calling it repeatedly costs no allocation. It covers this table
// alone: index query names such as db.index.vector.queryNodes are not among them.
std::span<const std::string_view> procedure_signature_names() { return kNames; }

}  // namespace pelmanor
