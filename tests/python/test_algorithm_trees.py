"""Spanning tree and Steiner tree through CALL pelmanor.<algorithm>.<mode>: the tree rows (`kind`, `id`) and
the stats row, worked examples, tie and NaN order, the unweighted breadth-first forest, configuration
errors, the refused write mode, and comparisons with networkx on seeded random weighted graphs."""

import math
import random

import networkx as nx
import pytest

import pelmanor
from algorithm_graphs import create, db, run_error  # noqa: F401

WEIGHTED = {"relationshipWeightProperty": "w"}


def tree(tx, algorithm, config):
    """(node names, relationship names as 'ab') of the stream rows, in row order; kinds checked."""
    names = {r["id"]: r["name"] for r in tx.execute("MATCH (n:V) RETURN n.name AS name, id(n) AS id").data()}
    rels = {r["id"]: names[r["a"]] + names[r["b"]] for r in tx.execute(
        "MATCH (a)-[r]->(b) RETURN id(r) AS id, id(a) AS a, id(b) AS b").data()}
    rows = tx.execute(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config}).data()
    kinds = [r["kind"] for r in rows]
    assert kinds == sorted(kinds, key=lambda k: k != "node")
    return ([names.get(r["id"], r["id"]) for r in rows if r["kind"] == "node"],
            [rels[r["id"]] for r in rows if r["kind"] == "edge"])


def ids_of(tx):
    return {r["name"]: r["id"] for r in tx.execute("MATCH (n:V) RETURN n.name AS name, id(n) AS id").data()}


TRIANGLE = [("a", "b", 4.0), ("b", "c", 1.0), ("a", "c", 2.0)]

SPANNING_CASES = [
    (TRIANGLE, WEIGHTED, (["a", "b", "c"], ["bc", "ac"])),
    (TRIANGLE, {"objective": "maximum", **WEIGHTED}, (["a", "b", "c"], ["ab", "ac"])),
    (TRIANGLE, {"objective": "max", **WEIGHTED}, (["a", "b", "c"], ["ab", "ac"])),
    (TRIANGLE, {"objective": "min", **WEIGHTED}, (["a", "b", "c"], ["bc", "ac"])),
    # Equal weights keep the collection order: a's two relationships first, b -> c closes the cycle.
    ([("a", "b"), ("a", "c"), ("b", "c")], WEIGHTED, (["a", "b", "c"], ["ab", "ac"])),
    # -0.0 before +0.0; a positive NaN last under minimum, first under maximum.
    ([("a", "b", 0.0), ("b", "c", -0.0), ("a", "c", -0.0)], WEIGHTED, (["a", "b", "c"], ["ac", "bc"])),
    ([("a", "b", float("nan")), ("b", "c", 5.0), ("c", "a", 7.0)], WEIGHTED, (["a", "b", "c"], ["bc", "ca"])),
    ([("a", "b", float("nan")), ("b", "c", 5.0), ("c", "a", 7.0)], {"objective": "maximum", **WEIGHTED},
     (["a", "b", "c"], ["ab", "ca"])),
    # Unweighted: a breadth-first forest along outgoing relationships; c cannot reach b's tree.
    ([("a", "b"), ("c", "b")], {}, (["a", "b", "c"], ["ab"])),
    ([("a", "b"), ("c", "b")], WEIGHTED, (["a", "b", "c"], ["ab", "cb"])),
    ([("a", "b"), ("c", "b")], {"orientation": "UNDIRECTED"}, (["a", "b", "c"], ["ab", "cb"])),
    # Isolated nodes: their own tree unweighted, no row weighted.
    ([("a", "b")], {}, (["a", "b", "z"], ["ab"])),
    ([("a", "b")], WEIGHTED, (["a", "b"], ["ab"])),
    # With a source: its tree alone (unweighted: what it reaches, the source first).
    ([("a", "b"), ("b", "c"), ("d", "e")], {"sourceNodeId": "b"}, (["b", "c"], ["bc"])),
    ([("a", "b", 1.0), ("b", "c", 1.0), ("d", "e", 1.0)], {"sourceNodeId": "c", **WEIGHTED},
     (["a", "b", "c"], ["ab", "bc"])),
    ([("a", "b", 1.0)], {"sourceNodeId": -1, **WEIGHTED}, ([], [])),
    ([("a", "b")], {"sourceNodeId": 7}, ([], [])),
    ([("a", "b")], {"sourceNodeId": None}, (["a", "b", "z"], ["ab"])),
]


@pytest.mark.parametrize("edges, config, expected", SPANNING_CASES)
def test_spanning_tree_examples(db, edges, config, expected):
    create(db, edges, extra_nodes=("z",) if edges in ([("a", "b")],) else ())
    with db.begin() as tx:
        config = {k: ids_of(tx)[v] if k == "sourceNodeId" and isinstance(v, str) else v for k, v in config.items()}
        assert tree(tx, "spanningTree", config) == expected
        stats = tx.execute("CALL pelmanor.spanningTree.stats($c)", {"c": config}).data()
        assert stats == [{"computeMillis": stats[0]["computeMillis"], "edgeCount": len(expected[1]),
                          "nodeCount": len(expected[0])}]
        assert list(stats[0]) == ["computeMillis", "edgeCount", "nodeCount"]


def test_tree_rows_and_columns(db):
    create(db, TRIANGLE)
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.spanningTree.stream({relationshipWeightProperty: 'w'})").data()
        assert [list(r) for r in rows] == [["kind", "id"]] * 5
        assert tx.execute("CALL pelmanor.spanningTree.stream({}) YIELD id RETURN id").data() == [
            {"id": 0}, {"id": 1}, {"id": 2}, {"id": 0}, {"id": 2}]
        assert tx.execute("CALL pelmanor.spanningTree.stream({}) YIELD id, kind RETURN kind, id").data()[3] == {
            "kind": "edge", "id": 0}
    with db.begin() as tx:
        tx.execute("MATCH (n) DETACH DELETE n")
    with db.begin() as tx:
        assert tx.execute("CALL pelmanor.spanningTree.stream({})").data() == []
        assert tx.execute("CALL pelmanor.spanningTree.stats({}) YIELD nodeCount, edgeCount "
                          "RETURN nodeCount, edgeCount").data() == [{"nodeCount": 0, "edgeCount": 0}]


TREE_ERRORS = [
    ("spanningTree", "{objective: 'MAX'}", "objective must be 'minimum' or 'maximum', got 'MAX'"),
    ("spanningTree", "{objective: ' min'}", "objective must be 'minimum' or 'maximum', got ' min'"),
    ("spanningTree", "{objective: null}", "config key `objective` has wrong type (expected string, got NULL)"),
    ("spanningTree", "{sourceNodeId: 2.0}", "config key `sourceNodeId` has wrong type (expected integer, got FLOAT)"),
    ("steinerTree", "{}", "sourceNodeId is required"),
    ("steinerTree", "{sourceNodeId: 1.0, targetNodeIds: [1]}", "sourceNodeId must be an integer"),
    ("steinerTree", "{sourceNodeId: null, targetNodeIds: [1]}", "sourceNodeId must be an integer"),
    ("steinerTree", "{sourceNodeId: 0}", "targetNodeIds is required"),
    ("steinerTree", "{sourceNodeId: 0, targetNodeIds: 1}", "targetNodeIds must be a list"),
    ("steinerTree", "{sourceNodeId: 0, targetNodeIds: [1, 'x']}", "targetNodeIds entries must be integers"),
    ("steinerTree", "{sourceNodeId: 0, targetNodeIds: [null]}", "targetNodeIds entries must be integers"),
    ("steinerTree", "{sourceNodeId: 0, targetNodeIds: []}", "targetNodeIds must contain at least one node"),
]


@pytest.mark.parametrize("algorithm, config, message", TREE_ERRORS)
def test_tree_configuration_errors(db, algorithm, config, message):
    create(db, TRIANGLE)
    with db.begin() as tx:
        for mode in ("stream", "stats"):
            assert run_error(tx, f"CALL pelmanor.{algorithm}.{mode}({config})") == (
                f"runtime error: algorithm `pelmanor.{algorithm}.{mode}` failed: invalid algorithm config: {message}")
        assert run_error(tx, f"CALL pelmanor.{algorithm}.write({config})") == (
            f"runtime error: algorithm `pelmanor.{algorithm}.write` failed: "
            f"algorithm `{algorithm}` does not support .write mode")


STEINER = [("s", "m", 1.0), ("m", "t1", 1.0), ("m", "t2", 1.0), ("s", "t1", 5.0)]

STEINER_CASES = [
    (STEINER, ["t1", "t2"], WEIGHTED, (["s", "m", "t1", "t2"], ["sm", "mt1", "mt2"])),
    ([("s", "t", 10.0), ("s", "m", 1.0), ("m", "t", 1.0)], ["t"], WEIGHTED, (["s", "t", "m"], ["sm", "mt"])),
    ([("s", "t", 3.5)], ["t"], WEIGHTED, (["s", "t"], ["st"])),
    ([("s", "t", 0.0)], ["t", "t", "s"], WEIGHTED, (["s", "t"], ["st"])),
    # A relationship from the target to the source still joins them.
    ([("t", "s", 2.0)], ["t"], WEIGHTED, (["t", "s"], ["ts"])),
    # An unreachable target stays, alone.
    ([("s", "a", 1.0), ("a", "b", 1.0), ("x", "y", 1.0)], ["b", "y"], WEIGHTED,
     (["s", "a", "b", "y"], ["sa", "ab"])),
    # Only the source: the source alone, the graph not walked.
    ([("s", "a", -4.0)], ["s", "s"], WEIGHTED, (["s"], [])),
    # Unweighted: hops.
    ([("s", "a"), ("a", "t"), ("s", "b"), ("b", "c"), ("c", "t")], ["t"], {}, (["s", "a", "t"], ["sa", "at"])),
]


@pytest.mark.parametrize("edges, targets, config, expected", STEINER_CASES)
def test_steiner_tree_examples(db, edges, targets, config, expected):
    create(db, edges)
    with db.begin() as tx:
        ids = ids_of(tx)
        config = {"sourceNodeId": ids["s"], "targetNodeIds": [ids[t] for t in targets], **config}
        nodes, rels = tree(tx, "steinerTree", config)
        # Nodes and relationships each in ascending id order.
        assert nodes == sorted(expected[0], key=lambda n: ids[n])
        assert sorted(rels) == sorted(expected[1])
        stats = tx.execute("CALL pelmanor.steinerTree.stats($c) YIELD nodeCount, edgeCount "
                           "RETURN nodeCount, edgeCount", {"c": config}).data()
        assert stats == [{"nodeCount": len(expected[0]), "edgeCount": len(expected[1])}]


def test_steiner_terminals_outside_the_graph_and_negative_weights(db):
    create(db, [("s", "t", 1.0), ("x", "y", -2.0)])
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.steinerTree.stream({sourceNodeId: 0, targetNodeIds: [1, 99, -5], "
                          "relationshipWeightProperty: 'w'})").data()
        assert [(r["kind"], r["id"]) for r in rows] == [("node", 0), ("node", 1), ("node", 99), ("node", -5),
                                                        ("edge", 0)]
        # The negative relationship between unreached nodes is never looked at; reached, it fails the run.
        assert run_error(tx, "CALL pelmanor.steinerTree.stream({sourceNodeId: 2, targetNodeIds: [0], "
                         "relationshipWeightProperty: 'w'})") == (
            "runtime error: algorithm `pelmanor.steinerTree.stream` failed: "
            "Steiner tree requires non-negative edge weights; saw -2")


def random_weighted(db, seed, n_range=(8, 30)):
    rng = random.Random(seed)
    n = rng.randint(*n_range)
    edges = [(rng.randrange(n), rng.randrange(n), float(rng.randint(1, 20))) for _ in range(rng.randint(n, 3 * n))]
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {name: toString(i)})", {"n": n})
        tx.execute("UNWIND $e AS e MATCH (a:V {name: toString(e[0])}), (b:V {name: toString(e[1])}) "
                   "CREATE (a)-[:R {w: e[2]}]->(b)", {"e": [list(e) for e in edges]})
    with db.begin() as tx:
        rels = {r["id"]: (r["a"], r["b"], r["w"]) for r in tx.execute(
            "MATCH (a)-[r]->(b) RETURN id(r) AS id, id(a) AS a, id(b) AS b, r.w AS w").data()}
    multi = nx.MultiGraph()
    multi.add_nodes_from(range(n))
    for e, (a, b, w) in rels.items():
        multi.add_edge(a, b, key=e, w=w)
    return n, rels, multi


def edge_rows(tx, query, config):
    rows = tx.execute(query, {"c": config}).data()
    return [r["id"] for r in rows if r["kind"] == "node"], [r["id"] for r in rows if r["kind"] == "edge"]


@pytest.mark.parametrize("orientation", ["NATURAL", "UNDIRECTED"])
@pytest.mark.parametrize("seed", range(8))
def test_spanning_tree_against_networkx(db, seed, orientation):
    n, rels, multi = random_weighted(db, seed)
    with db.begin() as tx:
        for objective, reference in (("minimum", nx.minimum_spanning_tree), ("maximum", nx.maximum_spanning_tree)):
            nodes, edges = edge_rows(tx, "CALL pelmanor.spanningTree.stream($c)",
                                     {"objective": objective, "orientation": orientation, **WEIGHTED})
            assert len(set(edges)) == len(edges)
            expected = reference(multi, weight="w", algorithm="kruskal")
            assert sum(rels[e][2] for e in edges) == pytest.approx(expected.size(weight="w"))
            assert len(edges) == expected.number_of_edges()
            forest = nx.Graph()
            forest.add_nodes_from(nodes)
            forest.add_edges_from(rels[e][:2] for e in edges)
            assert nx.is_forest(forest)
            assert set(nodes) == {v for e in edges for v in rels[e][:2]}
            # Per component, with a source: the tree holding it.
            source = seed % n
            component = nx.node_connected_component(multi, source)
            nodes, edges = edge_rows(tx, "CALL pelmanor.spanningTree.stream($c)",
                                     {"objective": objective, "sourceNodeId": source, "orientation": orientation,
                                      **WEIGHTED})
            assert set(nodes) == component
            assert sum(rels[e][2] for e in edges) == pytest.approx(
                reference(multi.subgraph(component), weight="w").size(weight="w"))


@pytest.mark.parametrize("seed", range(8))
def test_steiner_tree_against_networkx(db, seed):
    n, rels, multi = random_weighted(db, 20 + seed)
    simple = nx.Graph()
    simple.add_nodes_from(range(n))
    for a, b, w in rels.values():
        if a != b and (not simple.has_edge(a, b) or simple[a][b]["w"] > w):
            simple.add_edge(a, b, w=w)
    rng = random.Random(seed)
    component = sorted(max(nx.connected_components(simple), key=len))
    terminals = rng.sample(component, min(len(component), rng.randint(2, 5)))
    with db.begin() as tx:
        nodes, edges = edge_rows(tx, "CALL pelmanor.steinerTree.stream($c)",
                                 {"sourceNodeId": terminals[0], "targetNodeIds": terminals[1:],
                                  "orientation": "UNDIRECTED", **WEIGHTED})
    assert nodes == sorted(nodes) and edges == sorted(edges)
    assert set(terminals) <= set(nodes)
    result = nx.MultiGraph()
    result.add_nodes_from(nodes)
    for e in edges:
        result.add_edge(*rels[e][:2])
    assert nx.is_connected(result)
    weight = sum(rels[e][2] for e in edges)
    reference = nx.algorithms.approximation.steiner_tree(simple.subgraph(component).copy(), terminals,
                                                         weight="w").size(weight="w")
    assert weight <= 2 * reference + 1e-9
