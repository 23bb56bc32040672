"""Single-source path searches through CALL pelmanor.<algorithm>.<mode>: Dijkstra, breadth- and depth-first
search, A*, Bellman-Ford and delta-stepping. Worked examples, the edge cases of targets, depth caps,
orientations and parallel relationships, configuration errors, negative weights and cycles, the refused
write mode, and comparisons with networkx on seeded random weighted digraphs."""

import heapq
import math
import random

import networkx as nx
import pytest

import pelmanor

from algorithm_graphs import create, db, run_error  # noqa: F401

SEARCHES = ["dijkstra", "bfs", "dfs", "aStar", "bellmanFord", "deltaStepping"]
WEIGHTED = {"relationshipWeightProperty": "w"}


def ids_by_name(tx):
    return {r["name"]: r["id"] for r in tx.execute("MATCH (n:V) RETURN n.name AS name, id(n) AS id").data()}


def stream(tx, algorithm, config):
    return tx.execute(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config}).data()


def named(tx, algorithm, config):
    """Rows as (target name, totalCost, node names, costs), names resolved from ids; `config` may
    name nodes by their names under sourceNodeId and targetNodeId."""
    ids = ids_by_name(tx)
    names = {v: k for k, v in ids.items()}
    config = dict(config)
    for key in ("sourceNodeId", "targetNodeId"):
        if isinstance(config.get(key), str):
            config[key] = ids[config[key]]
    return [(names.get(r["targetNodeId"]), r["totalCost"], [names[n] for n in r["nodeIds"]], r["costs"])
            for r in stream(tx, algorithm, config)]


TRIANGLE = [("s", "x", 2.0), ("x", "t", 2.0), ("s", "t", 5.0)]
TREE = [("r", "l"), ("r", "m"), ("l", "p"), ("l", "q")]


def test_dijkstra_worked_example(db):
    create(db, TRIANGLE)
    with db.begin() as tx:
        assert named(tx, "dijkstra", {"sourceNodeId": "s", "targetNodeId": "t", **WEIGHTED}) == [
            ("t", 4.0, ["s", "x", "t"], [0.0, 2.0, 4.0])]
        assert named(tx, "dijkstra", {"sourceNodeId": "s", **WEIGHTED}) == [
            ("x", 2.0, ["s", "x"], [0.0, 2.0]), ("t", 4.0, ["s", "x", "t"], [0.0, 2.0, 4.0])]
        stats = tx.execute("CALL pelmanor.dijkstra.stats({sourceNodeId: 0, relationshipWeightProperty: 'w'})").data()
        assert [list(r) for r in stats] == [["computeMillis", "pathCount"]]
        assert stats[0]["pathCount"] == 2
        # Without weights every relationship costs 1; the fixed order holds whatever the YIELD order.
        rows = tx.execute("CALL pelmanor.dijkstra.stream({sourceNodeId: 0, targetNodeId: 2}) "
                          "YIELD edgeIds, costs, totalCost RETURN *").data()
        assert [(r["totalCost"], r["costs"], len(r["edgeIds"])) for r in rows] == [(1.0, [0.0, 1.0], 1)]


def test_breadth_first_worked_example(db):
    create(db, TREE, extra_nodes=("far",))
    with db.begin() as tx:
        rows = named(tx, "bfs", {"sourceNodeId": "r"})
        assert [(t, c) for t, c, _, _ in rows] == [("l", 1.0), ("m", 1.0), ("p", 2.0), ("q", 2.0)]
        assert rows[3][2:] == (["r", "l", "q"], [0.0, 1.0, 2.0])
        assert [t for t, *_ in named(tx, "bfs", {"sourceNodeId": "r", "maxDepth": 1})] == ["l", "m"]
        assert named(tx, "bfs", {"sourceNodeId": "r", "targetNodeId": "far"}) == []
        assert tx.execute("CALL pelmanor.bfs.stats({sourceNodeId: 0, targetNodeId: 5})").data()[0]["pathCount"] == 0


# (edges, algorithm, config, expected rows as (target, totalCost, nodes)); nodes named s, a, b, ... in
# order of appearance; configs name nodes by name.
EDGE_CASES = [
    # The target is the source: one record of one node.
    (TRIANGLE, "dijkstra", {"sourceNodeId": "s", "targetNodeId": "s"}, [("s", 0.0, ["s"])]),
    (TRIANGLE, "bfs", {"sourceNodeId": "s", "targetNodeId": "s"}, [("s", 0.0, ["s"])]),
    (TRIANGLE, "dfs", {"sourceNodeId": "s", "targetNodeId": "s"}, [("s", 0.0, ["s"])]),
    (TRIANGLE, "aStar", {"sourceNodeId": "s", "targetNodeId": "s"}, [("s", 0.0, ["s"])]),
    (TRIANGLE, "bellmanFord", {"sourceNodeId": "s", "targetNodeId": "s", **WEIGHTED}, [("s", 0.0, ["s"])]),
    (TRIANGLE, "deltaStepping", {"sourceNodeId": "s", "targetNodeId": "s", **WEIGHTED}, [("s", 0.0, ["s"])]),
    # Unreached targets, targets and sources outside the graph.
    (TRIANGLE, "dijkstra", {"sourceNodeId": "t", "targetNodeId": "s"}, []),
    (TRIANGLE, "dijkstra", {"sourceNodeId": "s", "targetNodeId": 99}, []),
    (TRIANGLE, "dijkstra", {"sourceNodeId": -1}, []),
    (TRIANGLE, "bfs", {"sourceNodeId": 3}, []),
    (TRIANGLE, "aStar", {"sourceNodeId": "t", "targetNodeId": "s", **WEIGHTED}, []),
    (TRIANGLE, "aStar", {"sourceNodeId": "s", "targetNodeId": -1}, []),
    (TRIANGLE, "bellmanFord", {"sourceNodeId": "x", "targetNodeId": "s", **WEIGHTED}, []),
    (TRIANGLE, "deltaStepping", {"sourceNodeId": "s", "targetNodeId": 3, **WEIGHTED}, []),
    # A null target is no target.
    (TRIANGLE, "dijkstra", {"sourceNodeId": "x", "targetNodeId": None}, [("t", 1.0, ["x", "t"])]),
    # REVERSE follows relationships backwards, nodeIds still from the source.
    (TRIANGLE, "dijkstra", {"sourceNodeId": "t", "orientation": "REVERSE", **WEIGHTED},
     [("s", 4.0, ["t", "x", "s"]), ("x", 2.0, ["t", "x"])]),
    (TRIANGLE, "bfs", {"sourceNodeId": "t", "orientation": "REVERSE"},
     [("x", 1.0, ["t", "x"]), ("s", 1.0, ["t", "s"])]),
    (TRIANGLE, "deltaStepping", {"sourceNodeId": "t", "orientation": "REVERSE", "targetNodeId": "s", **WEIGHTED},
     [("s", 4.0, ["t", "x", "s"])]),
    # UNDIRECTED walks both ways.
    ([("a", "b", 1.0), ("c", "b", 1.0)], "dijkstra", {"sourceNodeId": "a", "orientation": "UNDIRECTED", **WEIGHTED},
     [("b", 1.0, ["a", "b"]), ("c", 2.0, ["a", "b", "c"])]),
    ([("a", "b", 1.0), ("c", "b", 1.0)], "bellmanFord",
     {"sourceNodeId": "c", "targetNodeId": "a", "orientation": "UNDIRECTED", **WEIGHTED},
     [("a", 2.0, ["c", "b", "a"])]),
    # Parallel relationships: the cheaper one counts; between equal ones the first found stays.
    ([("a", "b", 3.0), ("a", "b", 1.0)], "dijkstra", {"sourceNodeId": "a", **WEIGHTED}, [("b", 1.0, ["a", "b"])]),
    ([("a", "b", 3.0), ("a", "b", 1.0)], "bellmanFord", {"sourceNodeId": "a", **WEIGHTED}, [("b", 1.0, ["a", "b"])]),
    ([("a", "b", 3.0), ("a", "b", 1.0)], "deltaStepping", {"sourceNodeId": "a", "delta": 0.5, **WEIGHTED},
     [("b", 1.0, ["a", "b"])]),
    # A delta tiny against the distances puts nodes in buckets far apart; one larger than every distance
    # keeps them all in the first.
    ([("a", "b", 1e9), ("b", "c", 5e8), ("a", "c", 2e9), ("c", "d", 1e-9)], "deltaStepping",
     {"sourceNodeId": "a", "delta": 1e-9, **WEIGHTED},
     [("b", 1e9, ["a", "b"]), ("c", 1.5e9, ["a", "b", "c"]), ("d", 1.5e9 + 1e-9, ["a", "b", "c", "d"])]),
    ([("a", "b", 3.0), ("b", "c", 1.0), ("a", "c", 5.0)], "deltaStepping",
     {"sourceNodeId": "a", "delta": float("inf"), **WEIGHTED}, [("b", 3.0, ["a", "b"]), ("c", 4.0, ["a", "b", "c"])]),
    # Equal distances: the smaller id is settled first, the first predecessor found stays.
    ([("s", "a", 1.0), ("s", "b", 1.0), ("a", "t", 1.0), ("b", "t", 1.0)], "dijkstra",
     {"sourceNodeId": "s", "targetNodeId": "t", **WEIGHTED}, [("t", 2.0, ["s", "a", "t"])]),
    # Without weights as well: s lists y before x, yet x has the smaller id and is settled first.
    ([("x", "t"), ("y", "t"), ("s", "y"), ("s", "x")], "dijkstra", {"sourceNodeId": "s", "targetNodeId": "t"},
     [("t", 2.0, ["s", "x", "t"])]),
    ([("x", "t"), ("y", "t"), ("s", "y"), ("s", "x")], "dijkstra", {"sourceNodeId": "s"},
     [("x", 1.0, ["s", "x"]), ("t", 2.0, ["s", "x", "t"]), ("y", 1.0, ["s", "y"])]),
    # The level search keeps the first in frontier order instead.
    ([("x", "t"), ("y", "t"), ("s", "y"), ("s", "x")], "bellmanFord", {"sourceNodeId": "s", "targetNodeId": "t"},
     [("t", 2.0, ["s", "y", "t"])]),
    ([("x", "t"), ("y", "t"), ("s", "y"), ("s", "x")], "bfs", {"sourceNodeId": "s", "targetNodeId": "t"},
     [("t", 2.0, ["s", "y", "t"])]),
    # A NaN weight never improves a distance.
    ([("a", "b", float("nan")), ("a", "c", 1.0), ("c", "b", 1.0)], "dijkstra", {"sourceNodeId": "a", **WEIGHTED},
     [("b", 2.0, ["a", "c", "b"]), ("c", 1.0, ["a", "c"])]),
    # Depth-first: c is recorded along the branch a, b, c; with maxDepth 1 c under b is skipped and then
    # found directly.
    ([("a", "b"), ("b", "c"), ("a", "c")], "dfs", {"sourceNodeId": "a"},
     [("b", 1.0, ["a", "b"]), ("c", 2.0, ["a", "b", "c"])]),
    ([("a", "b"), ("b", "c"), ("a", "c")], "dfs", {"sourceNodeId": "a", "maxDepth": 1},
     [("b", 1.0, ["a", "b"]), ("c", 1.0, ["a", "c"])]),
    ([("a", "b"), ("b", "c"), ("a", "c")], "dfs", {"sourceNodeId": "a", "maxDepth": 0}, []),
    ([("a", "b"), ("b", "c"), ("c", "d")], "dfs", {"sourceNodeId": "a", "targetNodeId": "c", "maxDepth": -3},
     [("c", 2.0, ["a", "b", "c"])]),
    # Breadth-first: a self-loop adds nothing; a target beyond the cap gives nothing.
    ([("a", "a"), ("a", "b"), ("a", "b"), ("b", "c")], "bfs", {"sourceNodeId": "a", "maxDepth": 1},
     [("b", 1.0, ["a", "b"])]),
    ([("a", "b"), ("b", "c")], "bfs", {"sourceNodeId": "a", "targetNodeId": "c", "maxDepth": 1}, []),
    ([("a", "b"), ("b", "c")], "bfs", {"sourceNodeId": "a", "targetNodeId": "c"}, [("c", 2.0, ["a", "b", "c"])]),
    # A source filtered out by its label gives nothing.
    (TRIANGLE, "bfs", {"sourceNodeId": "s", "nodeLabels": ["Missing"]}, []),
]


@pytest.mark.parametrize("edges, algorithm, config, expected", EDGE_CASES)
def test_edge_cases(db, edges, algorithm, config, expected):
    create(db, edges)
    if any(k in config for k in ("nodeLabels",)):
        with db.begin() as tx:
            tx.execute("CREATE (:Missing)")
    with db.begin() as tx:
        rows = named(tx, algorithm, config)
        assert sorted((t, c, n) for t, c, n, _ in rows) == sorted(expected)
        if algorithm in ("bfs", "dfs"):
            assert [(t, c, n) for t, c, n, _ in rows] == expected  # discovery order


@pytest.mark.parametrize("algorithm", ["bellmanFord", "deltaStepping"])
def test_unweighted_projection_runs_the_level_search(db, algorithm):
    create(db, [("a", "b"), ("b", "c"), ("a", "d")], extra_nodes=("z",))
    with db.begin() as tx:
        rows = stream(tx, algorithm, {"sourceNodeId": 0, "delta": 0.25})
        assert [(r["targetNodeId"], r["totalCost"], r["nodeIds"], r["edgeIds"], r["costs"]) for r in rows] == [
            (1, 1.0, [], [], []), (2, 2.0, [], [], []), (3, 1.0, [], [], [])]
        assert named(tx, algorithm, {"sourceNodeId": "a", "targetNodeId": "c"}) == [
            ("c", 2.0, ["a", "b", "c"], [0.0, 1.0, 2.0])]
        assert stream(tx, algorithm, {"sourceNodeId": 4}) == []
        # delta is still checked on an unweighted projection.
        if algorithm == "deltaStepping":
            assert run_error(tx, "CALL pelmanor.deltaStepping.stream({sourceNodeId: 0, delta: 'x'})").endswith(
                "config key `delta` has wrong type (expected float, got STRING)")


def test_bellman_ford_negative_weights(db):
    create(db, [("s", "a", 4.0), ("s", "b", 5.0), ("b", "a", -3.0), ("s", "u", 3.0), ("s", "v", 1.0), ("v", "u", -1.0)])
    with db.begin() as tx:
        rows = {t: (c, n, k) for t, c, n, k in named(tx, "bellmanFord", {"sourceNodeId": "s", **WEIGHTED})}
        assert rows["a"] == (2.0, ["s", "b", "a"], [0.0, 5.0, 2.0])
        assert rows["u"] == (0.0, ["s", "v", "u"], [0.0, 1.0, 0.0])


NEGATIVE_CYCLES = [
    # Parallel relationships of positive weight lower b twice on a two-node projection: no cycle.
    ([("s", "b", 5.0), ("s", "b", 3.0)], None, [("b", 3.0)]),
    # A zero-weight cycle never loops.
    ([("s", "a", 1.0), ("a", "b", 0.0), ("b", "a", 0.0)], None, [("a", 1.0), ("b", 1.0)]),
    # Many lowerings of one node through decreasing paths, still no cycle.
    ([("s", "a", 1.0), ("s", "b", 2.0), ("s", "c", 3.0), ("a", "t", 9.0), ("b", "t", 7.0), ("c", "t", 5.0),
      ("t", "u", 1.0)], None, [("a", 1.0), ("b", 2.0), ("c", 3.0), ("t", 8.0), ("u", 9.0)]),
    # A negative cycle the source cannot reach does not matter.
    ([("s", "a", 1.0), ("b", "c", -2.0), ("c", "b", 1.0)], None, [("a", 1.0)]),
    # A reachable one fails.
    ([("s", "a", 1.0), ("a", "b", -2.0), ("b", "a", 1.0)], "negative cycle reachable from source (node ", None),
    # A negative self-loop on the source of a one-node projection fails at its first lowering.
    ([("s", "s", -1.0)], "negative cycle reachable from source (node 0 relaxed 1 times)", None),
]


@pytest.mark.parametrize("edges, error, expected", NEGATIVE_CYCLES)
def test_bellman_ford_negative_cycles(db, edges, error, expected):
    create(db, edges)
    with db.begin() as tx:
        if error is None:
            assert sorted((t, c) for t, c, _, _ in named(tx, "bellmanFord", {"sourceNodeId": "s", **WEIGHTED})) == expected
        else:
            text = run_error(tx, "CALL pelmanor.bellmanFord.stats({sourceNodeId: 0, relationshipWeightProperty: 'w'})")
            assert text.startswith("runtime error: algorithm `pelmanor.bellmanFord.stats` failed: " + error)


NEGATIVE_WEIGHTS = [
    ("dijkstra", {}, "Dijkstra requires non-negative edge weights; saw -2.5"),
    ("deltaStepping", {}, "Δ-stepping requires non-negative edge weights; saw -2.5"),
    ("aStar", {"targetNodeId": 3}, "A* requires non-negative edge weights; saw -2.5"),
    ("aStar", {"targetNodeId": 3, "useLandmarks": True}, "Landmark Dijkstra requires non-negative weights"),
]


@pytest.mark.parametrize("algorithm, extra, message", NEGATIVE_WEIGHTS)
def test_negative_weights(db, algorithm, extra, message):
    create(db, [("s", "a", 1.0), ("a", "b", -2.5), ("b", "t", 1.0), ("s", "t", 9.0), ("t", "z", -1.0)])
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as e:
            stream(tx, algorithm, {"sourceNodeId": 0, **WEIGHTED, **extra})
        assert str(e.value) == f"runtime error: algorithm `pelmanor.{algorithm}.stream` failed: {message}"


def test_negative_weight_texts_and_unexamined_edges(db):
    create(db, [("s", "a", 1.0), ("a", "t", 1.0), ("t", "z", -1.0), ("q", "s", -7.0)])
    with db.begin() as tx:
        # Behind the target, or never reachable, a negative weight is never examined.
        assert named(tx, "dijkstra", {"sourceNodeId": "s", "targetNodeId": "t", **WEIGHTED})[0][1] == 2.0
        assert named(tx, "aStar", {"sourceNodeId": "s", "targetNodeId": "t", **WEIGHTED})[0][1] == 2.0
        assert run_error(tx, "CALL pelmanor.dijkstra.stream({sourceNodeId: 0, relationshipWeightProperty: 'w'})"
                         ).endswith("saw -1")
        tx.execute("MATCH ()-[r]->() WHERE r.w = -1.0 SET r.w = -0.000001")
        assert run_error(tx, "CALL pelmanor.dijkstra.stream({sourceNodeId: 0, relationshipWeightProperty: 'w'})"
                         ).endswith("saw -0.000001")


CONFIG_ERRORS = [
    ("dijkstra", "{}", "sourceNodeId is required"),
    ("bfs", "{targetNodeId: 1}", "sourceNodeId is required"),
    ("dfs", "{sourceNodeId: 1.0}", "config key `sourceNodeId` has wrong type (expected integer, got FLOAT)"),
    ("bellmanFord", "{sourceNodeId: null}", "config key `sourceNodeId` has wrong type (expected integer, got NULL)"),
    ("deltaStepping", "{sourceNodeId: 0, targetNodeId: 'x'}",
     "config key `targetNodeId` has wrong type (expected integer, got STRING)"),
    ("deltaStepping", "{sourceNodeId: 0, delta: null}", "config key `delta` has wrong type (expected float, got NULL)"),
    ("bfs", "{sourceNodeId: 0, maxDepth: 1.5}", "config key `maxDepth` has wrong type (expected integer, got FLOAT)"),
    ("dfs", "{sourceNodeId: 0, maxDepth: null}", "config key `maxDepth` has wrong type (expected integer, got NULL)"),
    ("aStar", "{targetNodeId: 1}", "sourceNodeId is required"),
    ("aStar", "{sourceNodeId: 'a'}", "targetNodeId is required"),
    ("aStar", "{sourceNodeId: 'a', targetNodeId: 1}",
     "config key `sourceNodeId` has wrong type (expected integer, got STRING)"),
    ("aStar", "{sourceNodeId: 0, targetNodeId: 1, latitudeProperty: 3}",
     "config key `latitudeProperty` has wrong type (expected string, got INTEGER)"),
    ("aStar", "{sourceNodeId: 0, targetNodeId: 1, longitudeProperty: null}",
     "config key `longitudeProperty` has wrong type (expected string, got NULL)"),
    ("aStar", "{sourceNodeId: 0, targetNodeId: 1, useLandmarks: 1}",
     "config key `useLandmarks` has wrong type (expected bool, got INTEGER)"),
    ("aStar", "{sourceNodeId: 0, targetNodeId: 1, landmarkCount: 2.0}",
     "config key `landmarkCount` has wrong type (expected integer, got FLOAT)"),
    # The shared keys come first.
    ("dijkstra", "{orientation: 'SIDEWAYS'}", None),
]


@pytest.mark.parametrize("algorithm, config, message", CONFIG_ERRORS)
def test_configuration_errors(db, algorithm, config, message):
    create(db, [("a", "b")])
    with db.begin() as tx:
        for mode in ("stream", "stats"):
            text = run_error(tx, f"CALL pelmanor.{algorithm}.{mode}({config})")
            prefix = f"runtime error: algorithm `pelmanor.{algorithm}.{mode}` failed: invalid algorithm config: "
            assert text.startswith(prefix)
            if message is not None:
                assert text == prefix + message
            else:
                assert "orientation" in text


@pytest.mark.parametrize("algorithm", SEARCHES)
def test_write_mode_is_refused_before_anything_runs(db, algorithm):
    create(db, [("a", "b")])
    with db.begin() as tx:
        for config in ("{}", "{sourceNodeId: 0, targetNodeId: 1, writeProperty: 'p'}", "{sourceNodeId: 'bad'}"):
            assert run_error(tx, f"CALL pelmanor.{algorithm}.write({config})") == (
                f"runtime error: algorithm `pelmanor.{algorithm}.write` failed: "
                f"algorithm `{algorithm}` does not support .write mode")
        assert tx.execute("MATCH (n) WHERE n.p IS NOT NULL RETURN count(n) AS c").data() == [{"c": 0}]


def test_astar_haversine_and_landmarks(db):
    # Three cities on the equator one degree apart; weights at least the great-circle distance.
    km = 6371.0 * math.pi / 180.0
    with db.begin() as tx:
        tx.execute("CREATE (a:V {name: 'a', latitude: 0, longitude: 0}), (b:V {name: 'b', latitude: 0.0, longitude: 1.0}),"
                   " (c:V {name: 'c', latitude: 0, longitude: 2}), (d:V {name: 'd'}),"
                   " (a)-[:R {w: $w1}]->(b), (b)-[:R {w: $w1}]->(c), (a)-[:R {w: $w3}]->(c),"
                   " (a)-[:R {w: $w1}]->(d), (d)-[:R {w: $w1}]->(c)",
                   {"w1": km * 1.01, "w3": km * 2.5})
    with db.begin() as tx:
        for extra in ({}, {"useLandmarks": True}, {"useLandmarks": True, "landmarkCount": 0},
                      {"useLandmarks": True, "landmarkCount": -1}, {"latitudeProperty": "nothing"}):
            rows = named(tx, "aStar", {"sourceNodeId": "a", "targetNodeId": "c", **WEIGHTED, **extra})
            assert len(rows) == 1
            assert rows[0][1] == pytest.approx(2.02 * km)
            assert rows[0][2] in (["a", "b", "c"], ["a", "d", "c"])
        # Unweighted: hop counts.
        assert named(tx, "aStar", {"sourceNodeId": "a", "targetNodeId": "c", "useLandmarks": True}) == [
            ("c", 1.0, ["a", "c"], [0.0, 1.0])]


def random_digraph(db, seed, negative=False):
    """A seeded random weighted multigraph (self-loops and parallel relationships included) in pelmanor
    and as a networkx DiGraph keeping the cheapest of parallel relationships. Answers (graph, rels) with
    rels mapping a relationship id to (source, target, weight)."""
    rng = random.Random(seed)
    n = rng.randint(8, 40)
    m = rng.randint(n, 4 * n)
    edges = []
    for _ in range(m):
        a, b = rng.randrange(n), rng.randrange(n)
        w = round(rng.uniform(-4.0 if negative else 0.0, 10.0), 3)
        if negative and rng.random() < 0.6:
            w = abs(w)
        edges.append((a, b, w))
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {name: i})", {"n": n})
        tx.execute("UNWIND $e AS e MATCH (a:V {name: e[0]}), (b:V {name: e[1]}) CREATE (a)-[:R {w: e[2]}]->(b)",
                   {"e": [list(e) for e in edges]})
    with db.begin() as tx:
        ids = ids_by_name(tx)
        rels = {r["id"]: (r["a"], r["b"], r["w"]) for r in tx.execute(
            "MATCH (a)-[r]->(b) RETURN id(r) AS id, id(a) AS a, id(b) AS b, r.w AS w").data()}
    assert ids == {i: i for i in range(n)}
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for a, b, w in edges:
        if not g.has_edge(a, b) or g[a][b]["weight"] > w:
            g.add_edge(a, b, weight=w)
    return g, rels


def check_paths(rows, rels, source, expected):
    """Every row is a valid path of its reported cost, and the distances equal `expected`."""
    assert {r["targetNodeId"]: r["totalCost"] for r in rows} == pytest.approx(
        {t: d for t, d in expected.items() if t != source}, abs=1e-6)
    for r in rows:
        nodes, edges, costs = r["nodeIds"], r["edgeIds"], r["costs"]
        assert nodes[0] == source and nodes[-1] == r["targetNodeId"]
        assert len(edges) == len(nodes) - 1 and len(costs) == len(nodes) and costs[0] == 0.0
        for i, e in enumerate(edges):
            a, b, w = rels[e]
            assert (a, b) == (nodes[i], nodes[i + 1])
            assert costs[i + 1] == pytest.approx(costs[i] + w, abs=1e-9)
        assert costs[-1] == r["totalCost"]


@pytest.mark.parametrize("seed", range(12))
def test_shortest_paths_against_networkx(db, seed):
    g, rels = random_digraph(db, seed)
    source = seed % g.number_of_nodes()
    expected = nx.single_source_dijkstra_path_length(g, source)
    with db.begin() as tx:
        check_paths(stream(tx, "dijkstra", {"sourceNodeId": source, **WEIGHTED}), rels, source, expected)
        check_paths(stream(tx, "bellmanFord", {"sourceNodeId": source, **WEIGHTED}), rels, source, expected)
        for delta in (0.0, 0.3, 1.0, 2.5, 100.0):
            check_paths(stream(tx, "deltaStepping", {"sourceNodeId": source, "delta": delta, **WEIGHTED}),
                        rels, source, expected)
        for target in range(0, g.number_of_nodes(), 3):
            want = {target: expected[target]} if target in expected else {}
            for algorithm, extra in (("dijkstra", {}), ("aStar", {"useLandmarks": True}),
                                     ("aStar", {"useLandmarks": True, "landmarkCount": 1}), ("aStar", {})):
                rows = stream(tx, algorithm, {"sourceNodeId": source, "targetNodeId": target, **WEIGHTED, **extra})
                if target == source:
                    assert [(r["nodeIds"], r["totalCost"]) for r in rows] == [([source], 0.0)]
                else:
                    check_paths(rows, rels, source, want)
        # Undirected: the landmark bound is symmetric there.
        ug = nx.Graph()
        ug.add_nodes_from(g.nodes)
        for a, b, w in rels.values():
            if a != b and (not ug.has_edge(a, b) or ug[a][b]["weight"] > w):
                ug.add_edge(a, b, weight=w)
        undirected = nx.single_source_dijkstra_path_length(ug, source)
        for target in range(1, g.number_of_nodes(), 4):
            rows = stream(tx, "aStar", {"sourceNodeId": source, "targetNodeId": target, "useLandmarks": True,
                                        "orientation": "UNDIRECTED", **WEIGHTED})
            if target in undirected and target != source:
                assert len(rows) == 1 and rows[0]["totalCost"] == pytest.approx(undirected[target], abs=1e-6)


@pytest.mark.parametrize("seed", range(12))
def test_bellman_ford_against_networkx(db, seed):
    g, rels = random_digraph(db, 100 + seed, negative=True)
    source = 0
    reachable = nx.descendants(g, source) | {source}
    cycle = nx.negative_edge_cycle(g.subgraph(reachable).copy())
    with db.begin() as tx:
        if cycle:
            assert "negative cycle reachable from source (node " in run_error(
                tx, "CALL pelmanor.bellmanFord.stats({sourceNodeId: 0, relationshipWeightProperty: 'w'})")
        else:
            expected = nx.single_source_bellman_ford_path_length(g, source)
            check_paths(stream(tx, "bellmanFord", {"sourceNodeId": source, **WEIGHTED}), rels, source, expected)


@pytest.mark.parametrize("seed", range(8))
def test_traversals_against_networkx(db, seed):
    g, rels = random_digraph(db, 200 + seed)
    source = 1
    depths = nx.single_source_shortest_path_length(g, source)
    with db.begin() as tx:
        bfs = stream(tx, "bfs", {"sourceNodeId": source})
        assert {r["targetNodeId"]: r["totalCost"] for r in bfs} == {t: d for t, d in depths.items() if t != source}
        assert [r["totalCost"] for r in bfs] == sorted(r["totalCost"] for r in bfs)
        dfs = stream(tx, "dfs", {"sourceNodeId": source})
        assert {r["targetNodeId"] for r in dfs} == nx.descendants(g, source) - {source}
        for rows in (bfs, dfs):
            for r in rows:
                assert r["costs"] == [float(i) for i in range(len(r["nodeIds"]))]
                assert all(rels[e][:2] == (r["nodeIds"][i], r["nodeIds"][i + 1]) for i, e in enumerate(r["edgeIds"]))
        # Depth-first preorder: each node's parent was discovered before it.
        order = {r["targetNodeId"]: i for i, r in enumerate(dfs)}
        order[source] = -1
        assert all(order[r["nodeIds"][-2]] < order[r["targetNodeId"]] for r in dfs)
        for cap in (0, 1, 2):
            capped = stream(tx, "bfs", {"sourceNodeId": source, "maxDepth": cap})
            assert {r["targetNodeId"] for r in capped} == {t for t, d in depths.items() if 0 < d <= cap}
            assert all(r["totalCost"] <= cap for r in stream(tx, "dfs", {"sourceNodeId": source, "maxDepth": cap}))
        # Level search of the unweighted projection.
        level = stream(tx, "bellmanFord", {"sourceNodeId": source})
        assert {r["targetNodeId"]: r["totalCost"] for r in level} == {t: d for t, d in depths.items() if t != source}
        # Unweighted Dijkstra: the paths of a heap search settling equal distances by smaller id, each node
        # keeping the first predecessor that reached it, over the store's adjacency order.
        adjacency = {u: [(x["v"], x["r"]) for x in tx.execute(
            "MATCH (u) WHERE id(u) = $u MATCH (u)-[r]->(v) RETURN id(v) AS v, id(r) AS r", {"u": u}).data()]
            for u in g.nodes}
        dist, pred, heap = {source: 0}, {}, [(0, source)]
        while heap:
            d, u = heapq.heappop(heap)
            if d > dist[u]:
                continue
            for v, r in adjacency[u]:
                if d + 1 < dist.get(v, math.inf):
                    dist[v], pred[v] = d + 1, (u, r)
                    heapq.heappush(heap, (d + 1, v))
        rows = stream(tx, "dijkstra", {"sourceNodeId": source})
        assert [r["targetNodeId"] for r in rows] == sorted(t for t in dist if t != source)
        for r in rows:
            nodes, edges, at = [r["targetNodeId"]], [], r["targetNodeId"]
            while at != source:
                at, e = pred[at]
                nodes.append(at)
                edges.append(e)
            assert (r["nodeIds"], r["edgeIds"]) == (nodes[::-1], edges[::-1])


def haversine_km(a, b):
    lat1, lon1, lat2, lon2 = (math.radians(x) for x in (*a, *b))
    h = math.sin((lat2 - lat1) / 2) ** 2 + math.cos(lat1) * math.cos(lat2) * math.sin((lon2 - lon1) / 2) ** 2
    return 2 * math.atan2(math.sqrt(h), math.sqrt(1 - h)) * 6371.0


@pytest.mark.parametrize("seed", range(6))
def test_astar_haversine_against_networkx(db, seed):
    """Weights at least the great-circle distance in km: the estimate never exceeds the remaining cost,
    and A* answers Dijkstra's cost; nodes without coordinates (every fifth) estimate 0."""
    rng = random.Random(300 + seed)
    n = rng.randint(10, 40)
    coords = [(rng.uniform(40, 50), rng.uniform(0, 10)) for _ in range(n)]
    located = [i % 5 != 0 for i in range(n)]
    edges = []
    for _ in range(3 * n):
        a, b = rng.randrange(n), rng.randrange(n)
        edges.append((a, b, haversine_km(coords[a], coords[b]) * rng.uniform(1.0, 1.5) + 0.01))
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (v:V {name: i}) "
                   "SET v.lat = CASE WHEN $located[i] THEN $coords[i][0] END, "
                   "v.lon = CASE WHEN $located[i] THEN $coords[i][1] END",
                   {"n": n, "coords": [list(c) for c in coords], "located": located})
        tx.execute("UNWIND $e AS e MATCH (a:V {name: e[0]}), (b:V {name: e[1]}) CREATE (a)-[:R {w: e[2]}]->(b)",
                   {"e": [list(e) for e in edges]})
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for a, b, w in edges:
        if not g.has_edge(a, b) or g[a][b]["weight"] > w:
            g.add_edge(a, b, weight=w)
    with db.begin() as tx:
        for source in range(0, n, 7):
            expected = nx.single_source_dijkstra_path_length(g, source)
            for target in range(n):
                rows = stream(tx, "aStar", {"sourceNodeId": source, "targetNodeId": target, "latitudeProperty": "lat",
                                            "longitudeProperty": "lon", **WEIGHTED})
                if target in expected:
                    assert len(rows) == 1 and rows[0]["totalCost"] == pytest.approx(expected[target], abs=1e-6)
                else:
                    assert rows == []
