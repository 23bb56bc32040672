// Graph element functions, called through the evaluator on stored entities, full values and paths.

#include <gtest/gtest.h>

#include "eval_test_util.h"

namespace pelmanor {
namespace {

using eval_test::EvalHarness;
using eval_test::run_cases;

using PV = PropertyValue;

// Four kinds of graph value go through the same functions. n and r are references, so their labels
// and properties have to be read from h.graph; node7 and rel7 are full values with no stored
// counterpart; full carries its own data but has endpoints that exist in the graph. Each case is
// an expression paired with the exact text of its result or error.
TEST(FunctionsGraph, NodesRelationshipsAndMaps) {
    EvalHarness h;
    // The null under "gone" separates two questions: keys(n) still lists the name, while
    // property_exists(n, 'gone') is false, just as for the absent 'zz'. The keys come back in name
    // order, not in the order written here. As the first node created, it has the id 0 that the
    // first case expects.
    const NodeId a = *h.graph.create_node(std::vector<std::string>{"Person", "Admin"},
                                          PV::Map{{"name", PV("Ann")}, {"age", PV(31)}, {"gone", PV()},
                                                  {"at", PV(Point2D{1, 2, 7203})}});
    const NodeId b = *h.graph.create_node(std::vector<std::string>{"Person"}, PV::Map{{"name", PV("Bob")}});
    const EdgeId e = *h.graph.create_edge(a, b, "KNOWS", PV::Map{{"since", PV(2020)}});
    h.bind("n", Value::node_ref(a));
    // The lookup result is dereferenced without a check, so the type name must already be
    // interned. Keep this after create_edge, which introduces "KNOWS".
    h.bind("r", Value::edge_ref(e, *h.graph.interner().lookup("KNOWS"), a, b));
    h.bind("node7", Value::node(NodeValue{7, {"X"}, PV::Map{{"k", PV(1)}}}));
    // Nodes 3 and 5 are not stored. startNode(rel7) therefore gives a bare "(id=3)" without
    // labels, and id(endNode(rel7)) can still answer 5 from the relationship alone.
    h.bind("rel7", Value::edge(EdgeValue{7, "T", 3, 5, {}}));
    // A full relationship value between the stored nodes, as a list or a re-read hands it over.
    h.bind("full", Value::edge(EdgeValue{e, "KNOWS", a, b, PV::Map{{"since", PV(2020)}}}));
    // Null handling depends on the argument: property_exists(1, null) is null although 1 is no
    // valid target, whereas property_exists(1, 'a') is a type error.
    run_cases(h, {
        {"id(n)", "0"},
        {"id(node7)", "7"},
        {"id(null)", "null"},
        {"id({})", "type error: id() requires a node or relationship, got MAP"},
        {"elementId(node7)", "\"7\""},
        {"elementId(rel7)", "\"7\""},
        {"elementId('x')", "type error: elementId() requires a node or relationship, got STRING"},
        {"type(r)", "\"KNOWS\""},
        {"type(rel7)", "\"T\""},
        {"type(node7)", "type error: type() requires a relationship, got NODE"},
        {"labels(n)", "[\"Person\", \"Admin\"]"},
        {"labels(null)", "null"},
        {"labels(r)", "type error: labels() requires a node, got RELATIONSHIP"},
        {"labels(1)", "type error: labels() requires a node, got INTEGER"},
        {"keys(n)", "[\"age\", \"at\", \"gone\", \"name\"]"},
        {"keys(r)", "[\"since\"]"},
        {"keys({b: 1, a: 2})", "[\"a\", \"b\"]"},
        {"keys(1)", "type error: keys() requires a node, relationship, or map, got INTEGER"},
        {"properties({b: 1, a: [2]})", "{a: [2], b: 1}"},
        {"properties(r)", "{since: 2020}"},
        {"properties(n).at", "{crs: \"cartesian\", srid: 7203, x: 1.0, y: 2.0}"},
        {"properties('x')", "type error: properties() requires a node, relationship, or map, got STRING"},
        {"property_exists(n, 'name')", "true"},
        {"property_exists(n, 'gone')", "false"},
        {"property_exists(n, 'zz')", "false"},
        {"property_exists({a: null}, 'a')", "false"},
        {"property_exists({a: 0}, 'a')", "true"},
        {"property_exists(1, null)", "null"},
        {"property_exists(null, 'a')", "null"},
        {"property_exists(n, 1)", "type error: property_exists() requires a string property name, got INTEGER"},
        {"property_exists(1, 'a')", "type error: property_exists() requires a node, edge, or map, got INTEGER"},
        // The endpoints are the stored nodes themselves: their labels and properties are there.
        {"startNode(rel7)", "(id=3)"},
        {"id(endNode(rel7))", "5"},
        {"startNode(full).name", "\"Ann\""},
        {"labels(endNode(full))", "[\"Person\"]"},
        {"endNode(r).name", "\"Bob\""},
        {"startNode(null)", "null"},
        {"endNode(node7)", "type error: endNode() requires a relationship, got NODE"},
    });
}

// A path is measured in relationships, so size(p) and length(p) are both 2 although p holds three
// nodes.
TEST(FunctionsGraph, PathElements) {
    EvalHarness h;
    Value n1 = Value::node(NodeValue{1, {"A"}, {}});
    Value n2 = Value::node(NodeValue{2, {}, {}});
    Value n3 = Value::node(NodeValue{3, {}, {}});
    Value r1 = Value::edge(EdgeValue{10, "R", 1, 2, {}});
    // This relationship runs from 3 to 2, against the direction of the path. nodes(p) must still
    // answer 1, 2, 3, so the order comes from the path's own node list and not from the endpoints.
    Value r2 = Value::edge(EdgeValue{11, "R", 3, 2, {}});
    h.bind("p", Value::path(PathValue{{n1, n2, n3}, {r1, r2}}));
    h.bind("n", n1);
    // rels() reports its error under the name relationships(), so both spellings share one
    // message.
    run_cases(h, {
        {"nodes(p)", "[(id=1:A), (id=2), (id=3)]"},
        {"[x IN relationships(p) | id(x)]", "[10, 11]"},
        {"[x IN rels(p) | type(x)]", "[\"R\", \"R\"]"},
        {"size(p)", "2"},
        {"length(p)", "2"},
        {"nodes(null)", "null"},
        {"nodes({})", "type error: nodes() requires a path"},
        {"rels(n)", "type error: relationships() requires a path"},
        {"relationships(1)", "type error: relationships() requires a path"},
    });
}

}  // namespace
}  // namespace pelmanor
