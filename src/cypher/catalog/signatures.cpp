/*
 * Answers, for an exact procedure name, which columns a call yields and which mode it runs in,
 * from a table fixed at compile time. Small column arrays come first, and the entries of one
 * sorted table point into them, so procedures with the same output share one array. A compile-time
 * check proves the order that the binary searches of both lookups depend on. The list of names is
 * copied from the same table during compilation and cannot drift from it. The lookups change no
 * state, need no setup and may be called in any order.
 */
#include "cypher/catalog/signatures.h"

#include <algorithm>
#include <array>

namespace pelmanor {

namespace {

// One row of the table. It owns nothing: the name views a string literal and the columns view one
// of the arrays below, both of which last for the whole program, so entries and the results taken
// from them never dangle.
struct Entry {
    // The search key, compared byte for byte. Case matters, so a spelling that has no row of its
    // own is not found.
    std::string_view name;
    // Column names in output order. An empty span is a real answer, a procedure that yields
    // nothing, and differs from the empty optional the lookups return for an unknown name.
    std::span<const std::string_view> columns;
    // Set per procedure and not derivable from the columns: apoc.create.node and apoc.create.vNode
    // both yield kColumns2, yet the first is Write and the second Read. By the rule stated for
    // procedure_may_write, Write and Schema count as writing, so a wrong value here changes how a
    // call is classed.
    ProcedureMode mode;
};

// Length in bytes of the shortest name in the table, "db.info" (2 + 1 + 4 = 7). A shorter entry
// needs a lower bound here, because the lookups reject by length before they search and no
// assertion ties this number to the table.
constexpr std::size_t kShortestName = 7;
// Length in bytes of the longest name, "db.index.fulltext.awaitEventuallyConsistentIndexRefresh":
// 3 for "db.", 6 for "index.", 9 for "fulltext." and 37 for the rest make 55. If a longer entry is
// added without raising this, both lookups answer nothing for it although
// procedure_signature_names still lists it.
constexpr std::size_t kLongestName = 55;

// Generated from the list of built-in procedures; keep the entries sorted by byte order.
constexpr std::array<std::string_view, 0> kColumns0 = {};
// The size in the type has to match the list. Too small a size fails to compile, but too large a
// size compiles and pads the array with empty strings, which callers would then see as extra
// columns. This array serves many unrelated procedures, so a changed name or order here changes
// all of them; give a procedure that departs from it an array of its own.
constexpr std::array<std::string_view, 1> kColumns1 = {"value"};
// Singular "node", one per row. It is not interchangeable with the "nodes" of kColumns40 or
// kColumns11, since callers get the names exactly as spelled here.
constexpr std::array<std::string_view, 1> kColumns2 = {"node"};
constexpr std::array<std::string_view, 3> kColumns3 = {"analyzer", "description", "stopwords"};
// Shared by the full-text and the vector relationship queries. The column is "relationship" here,
// while kColumns24 says "rel".
constexpr std::array<std::string_view, 2> kColumns4 = {"relationship", "score"};
// Shared by db.info and dbms.info, whose modes still differ: Read for the first, Dbms for the
// second.
constexpr std::array<std::string_view, 3> kColumns5 = {"id", "name", "creationDate"};
constexpr std::array<std::string_view, 1> kColumns6 = {"label"};
constexpr std::array<std::string_view, 1> kColumns7 = {"propertyKey"};
constexpr std::array<std::string_view, 1> kColumns8 = {"relationshipType"};
// Used by the db.schema procedure and by both spellings of its apoc.meta counterpart, so the two
// families stay identical in output.
constexpr std::array<std::string_view, 5> kColumns9 = {"nodeType", "nodeLabels", "propertyName", "propertyTypes", "mandatory"};
// The relationship counterpart of kColumns9, one column shorter: "relType" stands in place of
// "nodeType" and nothing corresponds to "nodeLabels".
constexpr std::array<std::string_view, 4> kColumns10 = {"relType", "propertyName", "propertyTypes", "mandatory"};
// Yielded by schema, metadata, subgraph and refactoring procedures alike, so an edit reaches both
// the db and the apoc names.
constexpr std::array<std::string_view, 2> kColumns11 = {"nodes", "relationships"};
// The three db.stats arrays all begin with "section" but differ after it: clear, collect and stop
// report success and a message, the retrieve calls carry data, and status carries a status before
// its data.
constexpr std::array<std::string_view, 3> kColumns12 = {"section", "success", "message"};
constexpr std::array<std::string_view, 2> kColumns13 = {"section", "data"};
constexpr std::array<std::string_view, 3> kColumns14 = {"section", "status", "data"};
constexpr std::array<std::string_view, 3> kColumns15 = {"name", "versions", "edition"};
constexpr std::array<std::string_view, 3> kColumns16 = {"connectionId", "username", "message"};
constexpr std::array<std::string_view, 3> kColumns17 = {"name", "description", "value"};
// Begins with the three names of kColumns17 and adds two. The arrays are independent, so a change
// to the common part has to be made in both if they are to stay alike.
constexpr std::array<std::string_view, 5> kColumns18 = {"name", "description", "value", "dynamic", "defaultValue"};
constexpr std::array<std::string_view, 7> kColumns19 = {"connectionId", "connectTime", "connector", "username", "userAgent", "serverAddress", "clientAddress"};
constexpr std::array<std::string_view, 2> kColumns20 = {"status", "upgradeResult"};
constexpr std::array<std::string_view, 3> kColumns21 = {"status", "description", "resolution"};
constexpr std::array<std::string_view, 1> kColumns22 = {"path"};
constexpr std::array<std::string_view, 2> kColumns23 = {"path", "weight"};
// The relationship counterpart of kColumns2 for the create, merge and refactor procedures. The
// short spelling "rel" is part of the output and must not be replaced by "relationship".
constexpr std::array<std::string_view, 1> kColumns24 = {"rel"};
constexpr std::array<std::string_view, 4> kColumns25 = {"container", "property", "oldValue", "newValue"};
// Ten numbered columns and then "elements", 10 + 1 = 11. The numbering starts at 1, so the column
// "_1" sits at index 0 of the span.
constexpr std::array<std::string_view, 11> kColumns26 = {"_1", "_2", "_3", "_4", "_5", "_6", "_7", "_8", "_9", "_10", "elements"};
constexpr std::array<std::string_view, 2> kColumns27 = {"row", "uuid"};
constexpr std::array<std::string_view, 3> kColumns28 = {"from", "rel", "to"};
constexpr std::array<std::string_view, 2> kColumns29 = {"row", "result"};
// One common report for the exports, the csv, graphml and json imports and apoc.example.movies.
// Some neighbours do not use it: the apoc.export.arrow.stream procedures yield "value" and
// apoc.import.xml yields "node".
constexpr std::array<std::string_view, 12> kColumns30 = {"file", "source", "format", "nodes", "relationships", "properties", "time", "rows", "batchSize", "batches", "done", "data"};
constexpr std::array<std::string_view, 1> kColumns31 = {"graph"};
constexpr std::array<std::string_view, 1> kColumns32 = {"row"};
constexpr std::array<std::string_view, 8> kColumns33 = {"type", "name", "text", "signature", "roles", "writes", "core", "isDeprecated"};
constexpr std::array<std::string_view, 3> kColumns34 = {"lineNo", "line", "path"};
constexpr std::array<std::string_view, 4> kColumns35 = {"r2", "avgX", "avgY", "slope"};
// The merge procedures with statistics put "stats" before the merged element, whereas the plain
// merges yield the element alone through kColumns2 or kColumns24. kColumns37 is the same shape
// with "rel".
constexpr std::array<std::string_view, 2> kColumns36 = {"stats", "node"};
constexpr std::array<std::string_view, 2> kColumns37 = {"stats", "rel"};
constexpr std::array<std::string_view, 9> kColumns38 = {"label", "property", "count", "unique", "index", "existence", "type", "array", "elementType"};
constexpr std::array<std::string_view, 7> kColumns39 = {"labelCount", "relTypeCount", "propertyKeyCount", "nodeCount", "relCount", "labels", "relTypes"};
// For apoc.neighbors.byhop alone. The athop and tohop procedures yield the singular "node", and
// the three count variants yield "value".
constexpr std::array<std::string_view, 1> kColumns40 = {"nodes"};
constexpr std::array<std::string_view, 4> kColumns41 = {"nodes", "relationships", "node", "relationship"};
// The same job description for submitting, repeating, counting down, listing and cancelling. The
// mode separates them: cancel and list are Read, the other three Write.
constexpr std::array<std::string_view, 5> kColumns42 = {"name", "delay", "rate", "done", "cancelled"};
constexpr std::array<std::string_view, 2> kColumns43 = {"updates", "executions"};
// The first five names equal the whole of kColumns46, which the rename procedures yield. They are
// two separate arrays, so extending one leaves the other as it is.
constexpr std::array<std::string_view, 9> kColumns44 = {"batches", "total", "timeTaken", "committedOperations", "failedOperations", "failedBatches", "retries", "errorMessages", "wasTerminated"};
// Shared by the refactorings that report an outcome per input. The merging ones differ: mergeNodes
// yields "node" and mergeRelationships yields "rel".
constexpr std::array<std::string_view, 3> kColumns45 = {"input", "output", "error"};
constexpr std::array<std::string_view, 5> kColumns46 = {"batches", "total", "timeTaken", "committedOperations", "failedOperations"};
constexpr std::array<std::string_view, 5> kColumns47 = {"label", "key", "keys", "unique", "action"};
constexpr std::array<std::string_view, 5> kColumns48 = {"name", "label", "type", "properties", "status"};
constexpr std::array<std::string_view, 4> kColumns49 = {"label", "key", "value", "count"};
constexpr std::array<std::string_view, 3> kColumns50 = {"id", "labels", "values"};
constexpr std::array<std::string_view, 5> kColumns51 = {"location", "data", "latitude", "longitude", "description"};
constexpr std::array<std::string_view, 2> kColumns52 = {"path", "distance"};
constexpr std::array<std::string_view, 2> kColumns53 = {"key", "value"};
constexpr std::array<std::string_view, 12> kColumns54 = {"type", "direction", "total", "p50", "p75", "p90", "p95", "p99", "p999", "max", "min", "mean"};
constexpr std::array<std::string_view, 3> kColumns55 = {"phonetic1", "phonetic2", "delta"};
// The apoc.trigger procedures all yield this array, whether they change a trigger or only read.
// Just list and show are Read; the others are Write.
constexpr std::array<std::string_view, 6> kColumns56 = {"name", "query", "selector", "params", "installed", "paused"};
constexpr std::array<std::string_view, 5> kColumns57 = {"pageSize", "totalTime", "nodesTotal", "relsTotal", "transactionWasTerminated"};

// Byte order puts "." before capitals and capitals before small letters, so apoc.merge.node is
// followed by apoc.merge.node.eager and then apoc.merge.nodeWithStats. An apoc name that contains
// capitals has a second row in lower case with the same columns and mode; change both together.
// The db and dbms names have only the one spelling. The count must follow each added or removed
// row: too small does not compile, and too large leaves empty names at the end, which fail the
// order check because an empty string sorts before every other.
constexpr std::array<Entry, 314> kEntries = {{
    {"apoc.algo.aStar", kColumns23, ProcedureMode::Read},
    {"apoc.algo.aStarConfig", kColumns23, ProcedureMode::Read},
    {"apoc.algo.allSimplePaths", kColumns22, ProcedureMode::Read},
    {"apoc.algo.allsimplepaths", kColumns22, ProcedureMode::Read},
    {"apoc.algo.astar", kColumns23, ProcedureMode::Read},
    {"apoc.algo.astarconfig", kColumns23, ProcedureMode::Read},
    {"apoc.algo.cover", kColumns24, ProcedureMode::Read},
    {"apoc.algo.dijkstra", kColumns23, ProcedureMode::Read},
    {"apoc.atomic.add", kColumns25, ProcedureMode::Write},
    {"apoc.atomic.concat", kColumns25, ProcedureMode::Write},
    {"apoc.atomic.insert", kColumns25, ProcedureMode::Write},
    {"apoc.atomic.remove", kColumns25, ProcedureMode::Write},
    {"apoc.atomic.subtract", kColumns25, ProcedureMode::Write},
    {"apoc.atomic.update", kColumns25, ProcedureMode::Write},
    {"apoc.case", kColumns1, ProcedureMode::Write},
    {"apoc.coll.elements", kColumns26, ProcedureMode::Read},
    {"apoc.coll.pairWithOffset", kColumns1, ProcedureMode::Read},
    {"apoc.coll.pairwithoffset", kColumns1, ProcedureMode::Read},
    {"apoc.coll.partition", kColumns1, ProcedureMode::Read},
    {"apoc.coll.split", kColumns1, ProcedureMode::Read},
    {"apoc.coll.zipToRows", kColumns1, ProcedureMode::Read},
    {"apoc.coll.ziptorows", kColumns1, ProcedureMode::Read},
    {"apoc.convert.setJsonProperty", kColumns0, ProcedureMode::Write},
    {"apoc.convert.setjsonproperty", kColumns0, ProcedureMode::Write},
    {"apoc.convert.toTree", kColumns1, ProcedureMode::Read},
    {"apoc.convert.totree", kColumns1, ProcedureMode::Read},
    {"apoc.create.addLabels", kColumns2, ProcedureMode::Write},
    {"apoc.create.addlabels", kColumns2, ProcedureMode::Write},
    {"apoc.create.clonePathToVirtual", kColumns22, ProcedureMode::Read},
    {"apoc.create.clonePathsToVirtual", kColumns22, ProcedureMode::Read},
    {"apoc.create.clonepathstovirtual", kColumns22, ProcedureMode::Read},
    {"apoc.create.clonepathtovirtual", kColumns22, ProcedureMode::Read},
    {"apoc.create.node", kColumns2, ProcedureMode::Write},
    {"apoc.create.nodes", kColumns2, ProcedureMode::Write},
    {"apoc.create.relationship", kColumns24, ProcedureMode::Write},
    {"apoc.create.removeLabels", kColumns2, ProcedureMode::Write},
    {"apoc.create.removeProperties", kColumns2, ProcedureMode::Write},
    {"apoc.create.removeRelProperties", kColumns24, ProcedureMode::Write},
    {"apoc.create.removelabels", kColumns2, ProcedureMode::Write},
    {"apoc.create.removeproperties", kColumns2, ProcedureMode::Write},
    {"apoc.create.removerelproperties", kColumns24, ProcedureMode::Write},
    {"apoc.create.setLabels", kColumns2, ProcedureMode::Write},
    {"apoc.create.setProperties", kColumns2, ProcedureMode::Write},
    {"apoc.create.setProperty", kColumns2, ProcedureMode::Write},
    {"apoc.create.setRelProperties", kColumns24, ProcedureMode::Write},
    {"apoc.create.setRelProperty", kColumns24, ProcedureMode::Write},
    {"apoc.create.setlabels", kColumns2, ProcedureMode::Write},
    {"apoc.create.setproperties", kColumns2, ProcedureMode::Write},
    {"apoc.create.setproperty", kColumns2, ProcedureMode::Write},
    {"apoc.create.setrelproperties", kColumns24, ProcedureMode::Write},
    {"apoc.create.setrelproperty", kColumns24, ProcedureMode::Write},
    {"apoc.create.uuids", kColumns27, ProcedureMode::Read},
    {"apoc.create.vNode", kColumns2, ProcedureMode::Read},
    {"apoc.create.vNodes", kColumns2, ProcedureMode::Read},
    {"apoc.create.vRelationship", kColumns24, ProcedureMode::Read},
    {"apoc.create.virtualPath", kColumns28, ProcedureMode::Read},
    {"apoc.create.virtualpath", kColumns28, ProcedureMode::Read},
    {"apoc.create.vnode", kColumns2, ProcedureMode::Read},
    {"apoc.create.vnodes", kColumns2, ProcedureMode::Read},
    {"apoc.create.vrelationship", kColumns24, ProcedureMode::Read},
    {"apoc.cypher.doIt", kColumns1, ProcedureMode::Write},
    {"apoc.cypher.doit", kColumns1, ProcedureMode::Write},
    {"apoc.cypher.run", kColumns1, ProcedureMode::Write},
    {"apoc.cypher.runMany", kColumns29, ProcedureMode::Write},
    {"apoc.cypher.runManyReadOnly", kColumns29, ProcedureMode::Read},
    {"apoc.cypher.runSchema", kColumns1, ProcedureMode::Schema},
    {"apoc.cypher.runTimeboxed", kColumns1, ProcedureMode::Write},
    {"apoc.cypher.runWrite", kColumns1, ProcedureMode::Write},
    {"apoc.cypher.runmany", kColumns29, ProcedureMode::Write},
    {"apoc.cypher.runmanyreadonly", kColumns29, ProcedureMode::Read},
    {"apoc.cypher.runschema", kColumns1, ProcedureMode::Schema},
    {"apoc.cypher.runtimeboxed", kColumns1, ProcedureMode::Write},
    {"apoc.cypher.runwrite", kColumns1, ProcedureMode::Write},
    {"apoc.do.case", kColumns1, ProcedureMode::Write},
    {"apoc.do.when", kColumns1, ProcedureMode::Write},
    {"apoc.example.movies", kColumns30, ProcedureMode::Write},
    {"apoc.export.arrow.all", kColumns30, ProcedureMode::Read},
    {"apoc.export.arrow.graph", kColumns30, ProcedureMode::Read},
    {"apoc.export.arrow.query", kColumns30, ProcedureMode::Read},
    {"apoc.export.arrow.stream.all", kColumns1, ProcedureMode::Read},
    {"apoc.export.arrow.stream.graph", kColumns1, ProcedureMode::Read},
    {"apoc.export.arrow.stream.query", kColumns1, ProcedureMode::Read},
    {"apoc.export.csv.all", kColumns30, ProcedureMode::Read},
    {"apoc.export.csv.data", kColumns30, ProcedureMode::Read},
    {"apoc.export.csv.graph", kColumns30, ProcedureMode::Read},
    {"apoc.export.csv.query", kColumns30, ProcedureMode::Read},
    {"apoc.export.cypher.all", kColumns30, ProcedureMode::Read},
    {"apoc.export.cypher.data", kColumns30, ProcedureMode::Read},
    {"apoc.export.cypher.graph", kColumns30, ProcedureMode::Read},
    {"apoc.export.cypher.query", kColumns30, ProcedureMode::Read},
    {"apoc.export.cypher.schema", kColumns30, ProcedureMode::Read},
    {"apoc.export.graphml.all", kColumns30, ProcedureMode::Read},
    {"apoc.export.graphml.data", kColumns30, ProcedureMode::Read},
    {"apoc.export.graphml.graph", kColumns30, ProcedureMode::Read},
    {"apoc.export.graphml.query", kColumns30, ProcedureMode::Read},
    {"apoc.export.json.all", kColumns30, ProcedureMode::Read},
    {"apoc.export.json.data", kColumns30, ProcedureMode::Read},
    {"apoc.export.json.graph", kColumns30, ProcedureMode::Read},
    {"apoc.export.json.query", kColumns30, ProcedureMode::Read},
    {"apoc.generate.ba", kColumns0, ProcedureMode::Write},
    {"apoc.generate.complete", kColumns0, ProcedureMode::Write},
    {"apoc.generate.er", kColumns0, ProcedureMode::Write},
    {"apoc.generate.simple", kColumns0, ProcedureMode::Write},
    {"apoc.generate.ws", kColumns0, ProcedureMode::Write},
    {"apoc.graph.from", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromCypher", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromDB", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromData", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromDocument", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromPath", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromPaths", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromcypher", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromdata", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromdb", kColumns31, ProcedureMode::Read},
    {"apoc.graph.fromdocument", kColumns31, ProcedureMode::Read},
    {"apoc.graph.frompath", kColumns31, ProcedureMode::Read},
    {"apoc.graph.frompaths", kColumns31, ProcedureMode::Read},
    {"apoc.graph.validateDocument", kColumns32, ProcedureMode::Read},
    {"apoc.graph.validatedocument", kColumns32, ProcedureMode::Read},
    {"apoc.help", kColumns33, ProcedureMode::Read},
    {"apoc.import.csv", kColumns30, ProcedureMode::Write},
    {"apoc.import.graphml", kColumns30, ProcedureMode::Write},
    {"apoc.import.json", kColumns30, ProcedureMode::Write},
    {"apoc.import.xml", kColumns2, ProcedureMode::Write},
    {"apoc.load.arrow", kColumns1, ProcedureMode::Read},
    {"apoc.load.jdbc", kColumns32, ProcedureMode::Read},
    {"apoc.load.json", kColumns1, ProcedureMode::Read},
    {"apoc.load.jsonArray", kColumns1, ProcedureMode::Read},
    {"apoc.load.jsonParams", kColumns1, ProcedureMode::Read},
    {"apoc.load.jsonarray", kColumns1, ProcedureMode::Read},
    {"apoc.load.jsonparams", kColumns1, ProcedureMode::Read},
    {"apoc.load.xml", kColumns1, ProcedureMode::Read},
    {"apoc.load.xmlSimple", kColumns1, ProcedureMode::Read},
    {"apoc.load.xmlsimple", kColumns1, ProcedureMode::Read},
    {"apoc.lock.all", kColumns0, ProcedureMode::Read},
    {"apoc.lock.nodes", kColumns0, ProcedureMode::Read},
    {"apoc.lock.read.nodes", kColumns0, ProcedureMode::Read},
    {"apoc.lock.read.rels", kColumns0, ProcedureMode::Read},
    {"apoc.lock.rels", kColumns0, ProcedureMode::Read},
    {"apoc.log.stream", kColumns34, ProcedureMode::Read},
    {"apoc.math.regr", kColumns35, ProcedureMode::Read},
    {"apoc.merge.node", kColumns2, ProcedureMode::Write},
    {"apoc.merge.node.eager", kColumns2, ProcedureMode::Write},
    {"apoc.merge.nodeWithStats", kColumns36, ProcedureMode::Write},
    {"apoc.merge.nodeWithStats.eager", kColumns36, ProcedureMode::Write},
    {"apoc.merge.nodewithstats", kColumns36, ProcedureMode::Write},
    {"apoc.merge.nodewithstats.eager", kColumns36, ProcedureMode::Write},
    {"apoc.merge.relationship", kColumns24, ProcedureMode::Write},
    {"apoc.merge.relationship.eager", kColumns24, ProcedureMode::Write},
    {"apoc.merge.relationshipWithStats", kColumns37, ProcedureMode::Write},
    {"apoc.merge.relationshipWithStats.eager", kColumns37, ProcedureMode::Write},
    {"apoc.merge.relationshipwithstats", kColumns37, ProcedureMode::Write},
    {"apoc.merge.relationshipwithstats.eager", kColumns37, ProcedureMode::Write},
    {"apoc.meta.data", kColumns38, ProcedureMode::Read},
    {"apoc.meta.data.of", kColumns38, ProcedureMode::Read},
    {"apoc.meta.graph", kColumns11, ProcedureMode::Read},
    {"apoc.meta.graph.of", kColumns11, ProcedureMode::Read},
    {"apoc.meta.graphSample", kColumns11, ProcedureMode::Read},
    {"apoc.meta.graphsample", kColumns11, ProcedureMode::Read},
    {"apoc.meta.nodeTypeProperties", kColumns9, ProcedureMode::Read},
    {"apoc.meta.nodetypeproperties", kColumns9, ProcedureMode::Read},
    {"apoc.meta.relTypeProperties", kColumns10, ProcedureMode::Read},
    {"apoc.meta.reltypeproperties", kColumns10, ProcedureMode::Read},
    {"apoc.meta.schema", kColumns1, ProcedureMode::Read},
    {"apoc.meta.stats", kColumns39, ProcedureMode::Read},
    {"apoc.meta.subGraph", kColumns11, ProcedureMode::Read},
    {"apoc.meta.subgraph", kColumns11, ProcedureMode::Read},
    {"apoc.neighbors.athop", kColumns2, ProcedureMode::Read},
    {"apoc.neighbors.athop.count", kColumns1, ProcedureMode::Read},
    {"apoc.neighbors.byhop", kColumns40, ProcedureMode::Read},
    {"apoc.neighbors.byhop.count", kColumns1, ProcedureMode::Read},
    {"apoc.neighbors.tohop", kColumns2, ProcedureMode::Read},
    {"apoc.neighbors.tohop.count", kColumns1, ProcedureMode::Read},
    {"apoc.nodes.collapse", kColumns28, ProcedureMode::Read},
    {"apoc.nodes.cycles", kColumns22, ProcedureMode::Read},
    {"apoc.nodes.delete", kColumns1, ProcedureMode::Write},
    {"apoc.nodes.get", kColumns2, ProcedureMode::Read},
    {"apoc.nodes.group", kColumns41, ProcedureMode::Read},
    {"apoc.nodes.link", kColumns0, ProcedureMode::Write},
    {"apoc.nodes.rels", kColumns24, ProcedureMode::Read},
    {"apoc.path.expand", kColumns22, ProcedureMode::Read},
    {"apoc.path.expandConfig", kColumns22, ProcedureMode::Read},
    {"apoc.path.expandconfig", kColumns22, ProcedureMode::Read},
    {"apoc.path.spanningTree", kColumns22, ProcedureMode::Read},
    {"apoc.path.spanningtree", kColumns22, ProcedureMode::Read},
    {"apoc.path.subgraphAll", kColumns11, ProcedureMode::Read},
    {"apoc.path.subgraphNodes", kColumns2, ProcedureMode::Read},
    {"apoc.path.subgraphall", kColumns11, ProcedureMode::Read},
    {"apoc.path.subgraphnodes", kColumns2, ProcedureMode::Read},
    {"apoc.paths.toJsonTree", kColumns1, ProcedureMode::Read},
    {"apoc.paths.tojsontree", kColumns1, ProcedureMode::Read},
    {"apoc.periodic.cancel", kColumns42, ProcedureMode::Read},
    {"apoc.periodic.commit", kColumns43, ProcedureMode::Write},
    {"apoc.periodic.countdown", kColumns42, ProcedureMode::Write},
    {"apoc.periodic.iterate", kColumns44, ProcedureMode::Write},
    {"apoc.periodic.list", kColumns42, ProcedureMode::Read},
    {"apoc.periodic.repeat", kColumns42, ProcedureMode::Write},
    {"apoc.periodic.submit", kColumns42, ProcedureMode::Write},
    {"apoc.periodic.truncate", kColumns0, ProcedureMode::Write},
    {"apoc.refactor.categorize", kColumns0, ProcedureMode::Write},
    {"apoc.refactor.cloneNodes", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.cloneSubgraph", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.cloneSubgraphFromPaths", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.clonenodes", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.clonesubgraph", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.clonesubgraphfrompaths", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.collapseNode", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.collapsenode", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.deleteAndReconnect", kColumns11, ProcedureMode::Write},
    {"apoc.refactor.deleteandreconnect", kColumns11, ProcedureMode::Write},
    {"apoc.refactor.extractNode", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.extractnode", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.from", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.invert", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.mergeNodes", kColumns2, ProcedureMode::Write},
    {"apoc.refactor.mergeRelationships", kColumns24, ProcedureMode::Write},
    {"apoc.refactor.mergenodes", kColumns2, ProcedureMode::Write},
    {"apoc.refactor.mergerelationships", kColumns24, ProcedureMode::Write},
    {"apoc.refactor.normalizeAsBoolean", kColumns0, ProcedureMode::Write},
    {"apoc.refactor.normalizeasboolean", kColumns0, ProcedureMode::Write},
    {"apoc.refactor.rename.label", kColumns46, ProcedureMode::Write},
    {"apoc.refactor.rename.nodeProperty", kColumns46, ProcedureMode::Write},
    {"apoc.refactor.rename.nodeproperty", kColumns46, ProcedureMode::Write},
    {"apoc.refactor.rename.type", kColumns46, ProcedureMode::Write},
    {"apoc.refactor.rename.typeProperty", kColumns46, ProcedureMode::Write},
    {"apoc.refactor.rename.typeproperty", kColumns46, ProcedureMode::Write},
    {"apoc.refactor.setType", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.settype", kColumns45, ProcedureMode::Write},
    {"apoc.refactor.to", kColumns45, ProcedureMode::Write},
    {"apoc.schema.assert", kColumns47, ProcedureMode::Schema},
    {"apoc.schema.nodes", kColumns48, ProcedureMode::Read},
    {"apoc.schema.properties.distinct", kColumns1, ProcedureMode::Read},
    {"apoc.schema.properties.distinctCount", kColumns49, ProcedureMode::Read},
    {"apoc.schema.properties.distinctcount", kColumns49, ProcedureMode::Read},
    {"apoc.schema.relationships", kColumns48, ProcedureMode::Read},
    {"apoc.search.multiSearchReduced", kColumns50, ProcedureMode::Read},
    {"apoc.search.multisearchreduced", kColumns50, ProcedureMode::Read},
    {"apoc.search.node", kColumns2, ProcedureMode::Read},
    {"apoc.search.nodeAll", kColumns2, ProcedureMode::Read},
    {"apoc.search.nodeAllReduced", kColumns50, ProcedureMode::Read},
    {"apoc.search.nodeReduced", kColumns50, ProcedureMode::Read},
    {"apoc.search.nodeall", kColumns2, ProcedureMode::Read},
    {"apoc.search.nodeallreduced", kColumns50, ProcedureMode::Read},
    {"apoc.search.nodereduced", kColumns50, ProcedureMode::Read},
    {"apoc.spatial.geocode", kColumns51, ProcedureMode::Read},
    {"apoc.spatial.geocodeOnce", kColumns51, ProcedureMode::Read},
    {"apoc.spatial.geocodeonce", kColumns51, ProcedureMode::Read},
    {"apoc.spatial.reverseGeocode", kColumns51, ProcedureMode::Read},
    {"apoc.spatial.reversegeocode", kColumns51, ProcedureMode::Read},
    {"apoc.spatial.sortByDistance", kColumns52, ProcedureMode::Read},
    {"apoc.spatial.sortbydistance", kColumns52, ProcedureMode::Read},
    {"apoc.static.get", kColumns1, ProcedureMode::Read},
    {"apoc.static.list", kColumns53, ProcedureMode::Read},
    {"apoc.static.set", kColumns1, ProcedureMode::Read},
    {"apoc.stats.degrees", kColumns54, ProcedureMode::Read},
    {"apoc.text.phoneticDelta", kColumns55, ProcedureMode::Read},
    {"apoc.text.phoneticdelta", kColumns55, ProcedureMode::Read},
    {"apoc.trigger.add", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.drop", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.dropAll", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.dropall", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.install", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.list", kColumns56, ProcedureMode::Read},
    {"apoc.trigger.pause", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.remove", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.removeAll", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.removeall", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.resume", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.show", kColumns56, ProcedureMode::Read},
    {"apoc.trigger.start", kColumns56, ProcedureMode::Write},
    {"apoc.trigger.stop", kColumns56, ProcedureMode::Write},
    {"apoc.util.sleep", kColumns0, ProcedureMode::Read},
    {"apoc.util.validate", kColumns0, ProcedureMode::Read},
    {"apoc.warmup.run", kColumns57, ProcedureMode::Read},
    {"apoc.when", kColumns1, ProcedureMode::Write},
    {"db.awaitIndex", kColumns0, ProcedureMode::Read},
    {"db.awaitIndexes", kColumns0, ProcedureMode::Read},
    {"db.clearQueryCaches", kColumns1, ProcedureMode::Read},
    {"db.create.setNodeVectorProperty", kColumns0, ProcedureMode::Write},
    {"db.create.setRelationshipVectorProperty", kColumns0, ProcedureMode::Write},
    {"db.create.setVectorProperty", kColumns2, ProcedureMode::Write},
    {"db.createLabel", kColumns0, ProcedureMode::Write},
    {"db.createProperty", kColumns0, ProcedureMode::Write},
    {"db.createRelationshipType", kColumns0, ProcedureMode::Write},
    {"db.index.fulltext.awaitEventuallyConsistentIndexRefresh", kColumns0, ProcedureMode::Read},
    {"db.index.fulltext.listAvailableAnalyzers", kColumns3, ProcedureMode::Read},
    {"db.index.fulltext.queryRelationships", kColumns4, ProcedureMode::Read},
    {"db.index.vector.createNodeIndex", kColumns0, ProcedureMode::Schema},
    {"db.index.vector.queryRelationships", kColumns4, ProcedureMode::Read},
    {"db.info", kColumns5, ProcedureMode::Read},
    {"db.labels", kColumns6, ProcedureMode::Read},
    {"db.prepareForReplanning", kColumns0, ProcedureMode::Read},
    {"db.propertyKeys", kColumns7, ProcedureMode::Read},
    {"db.relationshipTypes", kColumns8, ProcedureMode::Read},
    {"db.resampleIndex", kColumns0, ProcedureMode::Read},
    {"db.resampleOutdatedIndexes", kColumns0, ProcedureMode::Read},
    {"db.schema.nodeTypeProperties", kColumns9, ProcedureMode::Read},
    {"db.schema.relTypeProperties", kColumns10, ProcedureMode::Read},
    {"db.schema.visualization", kColumns11, ProcedureMode::Read},
    {"db.stats.clear", kColumns12, ProcedureMode::Read},
    {"db.stats.collect", kColumns12, ProcedureMode::Read},
    {"db.stats.retrieve", kColumns13, ProcedureMode::Read},
    {"db.stats.retrieveAllAnonymized", kColumns13, ProcedureMode::Read},
    {"db.stats.status", kColumns14, ProcedureMode::Read},
    {"db.stats.stop", kColumns12, ProcedureMode::Read},
    {"dbms.components", kColumns15, ProcedureMode::Dbms},
    {"dbms.info", kColumns5, ProcedureMode::Dbms},
    {"dbms.killConnection", kColumns16, ProcedureMode::Dbms},
    {"dbms.killConnections", kColumns16, ProcedureMode::Dbms},
    {"dbms.listCapabilities", kColumns17, ProcedureMode::Dbms},
    {"dbms.listConfig", kColumns18, ProcedureMode::Dbms},
    {"dbms.listConnections", kColumns19, ProcedureMode::Dbms},
    {"dbms.upgrade", kColumns20, ProcedureMode::Write},
    {"dbms.upgradeStatus", kColumns21, ProcedureMode::Dbms},
}};

// Compares each name with the one before it, which is enough because the order is transitive. The
// loop starts at 1 so that i - 1 is valid; a table of no entries or one entry passes without a
// comparison.
constexpr bool entries_sorted() {
    for (std::size_t i = 1; i < kEntries.size(); ++i)
        if (!(kEntries[i - 1].name < kEntries[i].name)) return false;
    return true;
}
// Stops the build on a misplaced row instead of letting the binary searches miss names at run
// time. The strict comparison also rejects a repeated name, so a lookup can match at most one row
// and never has to choose between two column lists or modes.
static_assert(entries_sorted(), "procedure entries must be sorted and unique");

// Gathers the names into an array of their own because a span needs adjacent string_view elements,
// while in kEntries the names are separated by the other fields. The size comes from kEntries, so
// a new row needs no edit here.
constexpr std::array<std::string_view, kEntries.size()> make_names() {
    std::array<std::string_view, kEntries.size()> names{};
    // Copies views, not characters, and keeps the index: names[i] belongs to kEntries[i], so the
    // result has the same sorted, duplicate-free order.
    for (std::size_t i = 0; i < kEntries.size(); ++i) names[i] = kEntries[i].name;
    return names;
}
// Computed during compilation and held for the life of the program, which is what lets
// procedure_signature_names hand out a span over it.
constexpr auto kNames = make_names();

}  // namespace

// Finds the row by binary search and returns a view of its column array, without copying. The view
// does not depend on the caller's name string, which may be gone by the time the result is used.
// Callers have to test the optional before the span: apoc.util.sleep gives a span of size 0,
// whereas an unknown name gives no span at all.
std::optional<std::span<const std::string_view>> procedure_yield_columns(std::string_view name) {
    // Turns away names that cannot match before any string is compared, including the empty name
    // with its size of 0. Both bounds are inclusive: 7 and 55 go on to the search, 6 and 56 do
    // not.
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    // Yields the first row whose name is not less than the one asked for, in at most 9 comparisons
    // for 314 rows. The comparison has to be the same byte order that entries_sorted checks; a
    // case-insensitive one, for example, would search a table that is not sorted by it.
    auto it = std::lower_bound(kEntries.begin(), kEntries.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    // The row found is only the place where the name would stand, so equality is tested as well.
    // "db.indexes" lands on "db.info", which differs, and gives nothing. A name after the last row
    // gives end(), which must be tested first because it cannot be dereferenced.
    if (it == kEntries.end() || it->name != name) return std::nullopt;
    return it->columns;
}

// Same search as procedure_yield_columns, returning the other field, so the two know exactly the
// same names; keep their length test and comparison alike. Nothing is returned for an unknown name
// rather than a default mode, which leaves it to the caller to decide how to class it. For
// example, "apoc.schema.assert" gives Schema, and "apoc.Schema.assert" gives nothing because of
// the capital.
std::optional<ProcedureMode> procedure_mode(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    auto it = std::lower_bound(kEntries.begin(), kEntries.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    // Without the equality test an unknown name would take on the mode of its neighbour in the
    // table: "db.indexes" would be answered with the Read of db.info.
    if (it == kEntries.end() || it->name != name) return std::nullopt;
    return it->mode;
}

// The names in table order, one per row, so a procedure that has a lower-case row appears twice,
// as with apoc.algo.aStar and apoc.algo.astar. A caller that wants to show each procedure once has
// to fold these pairs itself. The span views constant data and stays valid for the whole program.
std::span<const std::string_view> procedure_signature_names() { return kNames; }

}  // namespace pelmanor
