"""Yen's k shortest paths, all-pairs shortest paths and random walks through CALL pelmanor.<algorithm>.<mode>:
worked examples, edge cases, configuration errors, a re-implementation of the walk generator, determinism
at one worker and at all of them, and comparisons with networkx on seeded random weighted digraphs."""

import json
import math
import os
import random
import subprocess
import sys

import networkx as nx
import pytest

import pelmanor
from algorithm_graphs import create, db, run_error  # noqa: F401

WEIGHTED = {"relationshipWeightProperty": "w"}
MASK = (1 << 64) - 1


def stream(tx, algorithm, config):
    return tx.execute(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config}).data()


def error_of(tx, algorithm, config, mode="stream"):
    with pytest.raises(pelmanor.PelmanorError) as e:
        tx.execute(f"CALL pelmanor.{algorithm}.{mode}($c)", {"c": config})
    return str(e.value)


def names_of(tx):
    return {r["id"]: r["name"] for r in tx.execute("MATCH (n:V) RETURN n.name AS name, id(n) AS id").data()}


def routes(tx, rows):
    names = names_of(tx)
    return [("".join(names[n] for n in r["nodeIds"]), r["totalCost"]) for r in rows]


# ---- Yen -------------------------------------------------------------------------------------------------

THREE_ROUTES = [("s", "a", 1.0), ("a", "t", 1.0), ("s", "b", 1.0), ("b", "t", 2.0), ("s", "t", 5.0)]

YEN_CASES = [
    (THREE_ROUTES, {"k": 3, **WEIGHTED}, [("sat", 2.0), ("sbt", 3.0), ("st", 5.0)]),
    (THREE_ROUTES, {"k": 10, **WEIGHTED}, [("sat", 2.0), ("sbt", 3.0), ("st", 5.0)]),
    (THREE_ROUTES, {"k": 1, **WEIGHTED}, [("sat", 2.0)]),
    (THREE_ROUTES, WEIGHTED, [("sat", 2.0), ("sbt", 3.0), ("st", 5.0)]),
    # Without weights every relationship costs 1; equal costs in the order found.
    (THREE_ROUTES, {"k": 3}, [("st", 1.0), ("sat", 2.0), ("sbt", 2.0)]),
    ([("s", "a"), ("a", "t"), ("s", "b"), ("b", "t")], {"k": 5}, [("sat", 2.0), ("sbt", 2.0)]),
    # Parallel relationships give one node sequence, hence one path.
    ([("s", "b", 1.0), ("s", "b", 2.0), ("b", "t", 1.0)], {"k": 3, **WEIGHTED}, [("sbt", 2.0)]),
    # ... and never hide the next path: the spur search from s must leave s-b with both relationships.
    ([("s", "b", 1.0), ("s", "b", 1.0), ("b", "t", 0.0), ("s", "c", 2.0), ("c", "b", 1.0)], {"k": 3, **WEIGHTED},
     [("sbt", 1.0), ("scbt", 3.0)]),
    ([("s", "b"), ("b", "s"), ("b", "t"), ("s", "c"), ("c", "t")], {"k": 3, "orientation": "UNDIRECTED"},
     [("sbt", 2.0), ("sct", 2.0)]),
    # Two disjoint routes only.
    ([("s", "a", 1.0), ("a", "t", 1.0), ("s", "b", 3.0), ("b", "t", 3.0)], {"k": 5, **WEIGHTED},
     [("sat", 2.0), ("sbt", 6.0)]),
    # Loopless: the cycle through c never makes a path.
    ([("s", "c", 1.0), ("c", "s", 1.0), ("s", "t", 4.0)], {"k": 4, **WEIGHTED}, [("st", 4.0)]),
    # REVERSE follows relationships backwards from the source.
    ([("t", "a", 1.0), ("a", "s", 1.0), ("t", "s", 3.0)], {"k": 3, "orientation": "REVERSE", **WEIGHTED},
     [("sat", 2.0), ("st", 3.0)]),
]


@pytest.mark.parametrize("edges, config, expected", YEN_CASES)
def test_yens_examples(db, edges, config, expected):
    create(db, edges)
    with db.begin() as tx:
        ids = {v: k for k, v in names_of(tx).items()}
        rows = stream(tx, "yens", {"sourceNodeId": ids["s"], "targetNodeId": ids["t"], **config})
        assert routes(tx, rows) == expected
        for r in rows:
            assert r["costs"][0] == 0.0 and r["costs"][-1] == r["totalCost"]
            assert len(r["edgeIds"]) == len(r["nodeIds"]) - 1
        stats = tx.execute("CALL pelmanor.yens.stats($c)", {"c": {"sourceNodeId": ids["s"], "targetNodeId": ids["t"],
                                                                   **config}}).data()
        assert stats[0]["pathCount"] == len(expected)


def test_yens_edge_cases(db):
    create(db, THREE_ROUTES, extra_nodes=("x",))
    with db.begin() as tx:
        for k in (1, 4):
            rows = stream(tx, "yens", {"sourceNodeId": 1, "targetNodeId": 1, "k": k})
            assert [(r["nodeIds"], r["edgeIds"], r["costs"], r["totalCost"]) for r in rows] == [([1], [], [0.0], 0.0)]
        for source, target in ((-1, 3), (0, 5), (5, 0), (0, 4)):
            assert stream(tx, "yens", {"sourceNodeId": source, "targetNodeId": target}) == []


YEN_ERRORS = [
    ({}, "invalid algorithm config: sourceNodeId is required"),
    ({"sourceNodeId": 0}, "invalid algorithm config: targetNodeId is required"),
    ({"targetNodeId": 0}, "invalid algorithm config: sourceNodeId is required"),
    ({"sourceNodeId": "a", "targetNodeId": 1},
     "invalid algorithm config: config key `sourceNodeId` has wrong type (expected integer, got STRING)"),
    ({"sourceNodeId": 0, "targetNodeId": None},
     "invalid algorithm config: config key `targetNodeId` has wrong type (expected integer, got NULL)"),
    ({"sourceNodeId": 0, "targetNodeId": 3, "k": 0}, "invalid algorithm config: k must be >= 1"),
    ({"sourceNodeId": 0, "targetNodeId": 3, "k": -2}, "invalid algorithm config: k must be >= 1"),
    ({"sourceNodeId": 0, "targetNodeId": 3, "k": 2.0},
     "invalid algorithm config: config key `k` has wrong type (expected integer, got FLOAT)"),
]


@pytest.mark.parametrize("config, message", YEN_ERRORS)
def test_yens_configuration_errors(db, config, message):
    create(db, THREE_ROUTES)
    with db.begin() as tx:
        assert error_of(tx, "yens", config) == f"runtime error: algorithm `pelmanor.yens.stream` failed: {message}"


def test_yens_negative_weight_and_large_k(db):
    create(db, [("s", "a", 1.0), ("a", "t", 1.0), ("a", "s", -1.0)])
    with db.begin() as tx:
        # The negative relationship leaves an expanded node; it leads to a blocked one in spur searches,
        # but already the first search meets it.
        assert error_of(tx, "yens", {"sourceNodeId": 0, "targetNodeId": 2, **WEIGHTED}).endswith(
            "Yen's requires non-negative edge weights; saw -1")
        # A k far above what the graph holds runs and answers what there is.
        assert len(stream(tx, "yens", {"sourceNodeId": 0, "targetNodeId": 2, "k": 2 ** 62})) == 1


def random_simple_digraph(db, seed, n_range=(6, 14)):
    rng = random.Random(seed)
    n = rng.randint(*n_range)
    pairs = {(rng.randrange(n), rng.randrange(n)) for _ in range(3 * n)}
    edges = sorted((a, b, float(rng.randint(1, 9))) for a, b in pairs if a != b)
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {name: toString(i)})", {"n": n})
        tx.execute("UNWIND $e AS e MATCH (a:V {name: toString(e[0])}), (b:V {name: toString(e[1])}) "
                   "CREATE (a)-[:R {w: e[2]}]->(b)", {"e": [list(e) for e in edges]})
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    g.add_weighted_edges_from(edges, weight="w")
    with db.begin() as tx:
        rels = {r["id"]: (r["a"], r["b"], r["w"]) for r in tx.execute(
            "MATCH (a)-[r]->(b) RETURN id(r) AS id, id(a) AS a, id(b) AS b, r.w AS w").data()}
    return g, rels


def valid_path(row, rels):
    nodes = row["nodeIds"]
    for i, e in enumerate(row["edgeIds"]):
        a, b, w = rels[e]
        assert (a, b) == (nodes[i], nodes[i + 1])
        assert row["costs"][i + 1] == pytest.approx(row["costs"][i] + w)
    assert row["costs"][-1] == row["totalCost"]


@pytest.mark.parametrize("seed", range(10))
def test_yens_against_networkx(db, seed):
    g, rels = random_simple_digraph(db, seed)
    n = g.number_of_nodes()
    rng = random.Random(seed)
    with db.begin() as tx:
        for _ in range(4):
            s, t = rng.randrange(n), rng.randrange(n)
            if s == t:
                continue
            k = rng.randint(1, 8)
            rows = stream(tx, "yens", {"sourceNodeId": s, "targetNodeId": t, "k": k, **WEIGHTED})
            if not nx.has_path(g, s, t):
                assert rows == []
                continue
            expected = []
            for p in nx.shortest_simple_paths(g, s, t, weight="w"):
                expected.append(nx.path_weight(g, p, "w"))
                if len(expected) == k:
                    break
            assert [r["totalCost"] for r in rows] == pytest.approx(expected)
            assert len({tuple(r["nodeIds"]) for r in rows}) == len(rows)
            for r in rows:
                assert len(set(r["nodeIds"])) == len(r["nodeIds"])
                valid_path(r, rels)


# ---- all pairs ---------------------------------------------------------------------------------------------

ALL_PAIRS_CASES = [
    ({}, [("p", "q", 1.0), ("p", "r", 2.0), ("q", "r", 1.0)]),
    ({"topK": 1}, [("p", "q", 1.0), ("q", "r", 1.0)]),
    ({"topK": 0}, [("p", "q", 1.0), ("p", "r", 2.0), ("q", "r", 1.0)]),
    ({"topK": -3}, [("p", "q", 1.0), ("p", "r", 2.0), ("q", "r", 1.0)]),
    ({"topK": 99}, [("p", "q", 1.0), ("p", "r", 2.0), ("q", "r", 1.0)]),
    ({"orientation": "REVERSE"}, [("q", "p", 1.0), ("r", "q", 1.0), ("r", "p", 2.0)]),
]


@pytest.mark.parametrize("config, expected", ALL_PAIRS_CASES)
def test_all_pairs_examples(db, config, expected):
    create(db, [("p", "q"), ("q", "r")])
    with db.begin() as tx:
        names = names_of(tx)
        rows = stream(tx, "allShortestPaths", config)
        assert [(names[r["sourceNodeId"]], names[r["targetNodeId"]], r["totalCost"]) for r in rows] == expected
        for r in rows:
            assert r["costs"] == [float(i) for i in range(len(r["nodeIds"]))]


def test_all_pairs_edge_cases(db):
    with db.begin() as tx:
        assert stream(tx, "allShortestPaths", {}) == []
        assert tx.execute("CALL pelmanor.allShortestPaths.stats({})").data()[0]["pathCount"] == 0
    # A cycle back to the source never lists it; equal costs come in target order; topK 1 keeps one of a tie.
    create(db, [("a", "b"), ("b", "a"), ("a", "c"), ("c", "d"), ("b", "d")], extra_nodes=("z",))
    with db.begin() as tx:
        rows = stream(tx, "allShortestPaths", {"topK": 0})
        assert all(r["sourceNodeId"] != r["targetNodeId"] for r in rows)
        from_a = [(r["targetNodeId"], r["totalCost"]) for r in rows if r["sourceNodeId"] == 0]
        assert from_a == [(1, 1.0), (2, 1.0), (3, 2.0)]
        assert [r["targetNodeId"] for r in stream(tx, "allShortestPaths", {"topK": 1}) if r["sourceNodeId"] == 0] == [1]
        assert error_of(tx, "allShortestPaths", {"topK": 1.5}).endswith(
            "config key `topK` has wrong type (expected integer, got FLOAT)")
        tx.execute("MATCH (a:V {name: 'c'})-[r]->() SET r.w = -0.5")
        assert error_of(tx, "allShortestPaths", WEIGHTED, "stats") == (
            "runtime error: algorithm `pelmanor.allShortestPaths.stats` failed: "
            "All-pairs Dijkstra requires non-negative edge weights; saw -0.5")


@pytest.mark.parametrize("seed", range(6))
def test_all_pairs_against_networkx(db, seed):
    g, rels = random_simple_digraph(db, 50 + seed, (10, 30))
    expected = dict(nx.all_pairs_dijkstra_path_length(g, weight="w"))
    with db.begin() as tx:
        rows = stream(tx, "allShortestPaths", {"topK": 0, **WEIGHTED})
        got = {(r["sourceNodeId"], r["targetNodeId"]): r["totalCost"] for r in rows}
        assert got == pytest.approx({(s, t): d for s, ds in expected.items() for t, d in ds.items() if s != t})
        assert [r["sourceNodeId"] for r in rows] == sorted(r["sourceNodeId"] for r in rows)
        for r in rows:
            valid_path(r, rels)
        top = stream(tx, "allShortestPaths", {"topK": 3, **WEIGHTED})
        for s, ds in expected.items():
            costs = [r["totalCost"] for r in top if r["sourceNodeId"] == s]
            assert costs == pytest.approx(sorted(d for t, d in ds.items() if t != s)[:3])


# ---- random walks ------------------------------------------------------------------------------------------

def xorshift(state):
    state ^= state >> 12
    state ^= (state << 25) & MASK
    state ^= state >> 27
    return state, (state * 0x2545F4914F6CDD1D) & MASK


def reference_walks(adjacency, sources, walks, length, seed, raw):
    """Unweighted walks as the engine makes them, from each node's adjacency list of (neighbour, relationship)."""
    out = []
    for u in sources:
        state = (seed + u) & MASK or 1
        for _ in range(walks):
            nodes, edges, at = [u], [], u
            for _ in range(length):
                entries = adjacency.get(at, [])
                if not entries:
                    break
                state, draw = xorshift(state)
                v, e = entries[draw % len(entries) if raw else (draw >> 32) % len(entries)]
                nodes.append(v)
                edges.append(e)
                at = v
            out.append((u, nodes, edges))
    return out


WALK_GRAPH = [("a", "b"), ("a", "c"), ("a", "d"), ("b", "c"), ("c", "a"), ("c", "d"), ("b", "a"), ("d", "e")]


@pytest.mark.parametrize("orientation, raw", [("NATURAL", True), ("REVERSE", False), ("UNDIRECTED", False)])
def test_unweighted_walks_follow_the_generator(db, orientation, raw):
    create(db, WALK_GRAPH)
    with db.begin() as tx:
        # Each node's relationships in the store's adjacency order, as the expansion walks them.
        adjacency = {}
        patterns = {"NATURAL": ["-[r]->"], "REVERSE": ["<-[r]-"], "UNDIRECTED": ["-[r]->", "<-[r]-"]}[orientation]
        for u in range(5):
            for pattern in patterns:
                adjacency.setdefault(u, []).extend(
                    (x["v"], x["r"]) for x in tx.execute(f"MATCH (u) WHERE id(u) = $u MATCH (u){pattern}(v) "
                                                         "RETURN id(v) AS v, id(r) AS r", {"u": u}).data())
        config = {"walksPerNode": 3, "walkLength": 6, "randomSeed": 12345, "orientation": orientation}
        rows = stream(tx, "randomWalk", config)
        expected = reference_walks(adjacency, range(5), 3, 6, 12345, raw)
        assert [(r["sourceNodeId"], r["nodeIds"], r["edgeIds"]) for r in rows] == expected
        for r in rows:
            assert r["costs"] == [float(i) for i in range(len(r["nodeIds"]))]
            assert r["targetNodeId"] == r["nodeIds"][-1] and r["totalCost"] == len(r["edgeIds"])
        single = stream(tx, "randomWalk", {**config, "sourceNodeId": 2})
        assert [(r["nodeIds"], r["edgeIds"]) for r in single] == [(n, e) for u, n, e in expected if u == 2]


def test_walk_edge_cases(db):
    create(db, [("a", "b"), ("b", "c"), ("c", "d")], extra_nodes=("z",))
    with db.begin() as tx:
        rows = stream(tx, "randomWalk", {"walkLength": 0, "walksPerNode": 2, "randomSeed": 3})
        assert [(r["sourceNodeId"], r["nodeIds"], r["edgeIds"], r["costs"], r["totalCost"]) for r in rows] == [
            (u, [u], [], [0.0], 0.0) for u in range(5) for _ in range(2)]
        assert stream(tx, "randomWalk", {"walksPerNode": 0}) == []
        # The walk from a ends at d after three steps; z has no relationships.
        rows = stream(tx, "randomWalk", {"sourceNodeId": 0, "walksPerNode": 1, "walkLength": 10, "randomSeed": 1})
        assert [(r["nodeIds"], len(r["edgeIds"]), r["costs"]) for r in rows] == [([0, 1, 2, 3], 3, [0.0, 1.0, 2.0, 3.0])]
        assert [r["nodeIds"] for r in stream(tx, "randomWalk", {"sourceNodeId": 4, "walksPerNode": 2})] == [[4], [4]]
        assert stream(tx, "randomWalk", {"sourceNodeId": 9}) == []
        assert stream(tx, "randomWalk", {"sourceNodeId": -1}) == []
        assert len(stream(tx, "randomWalk", {"sourceNodeId": None, "walksPerNode": 1})) == 5
        # The same non-zero seed gives the same walks.
        again = [stream(tx, "randomWalk", {"walksPerNode": 4, "walkLength": 5, "randomSeed": 77}) for _ in range(2)]
        assert again[0] == again[1]


WALK_ERRORS = [
    ({"walksPerNode": -1}, "config key `walksPerNode` has invalid value: must not be negative"),
    ({"walkLength": -5}, "config key `walkLength` has invalid value: must not be negative"),
    ({"walksPerNode": 1.0}, "config key `walksPerNode` has wrong type (expected integer, got FLOAT)"),
    ({"walkLength": None}, "config key `walkLength` has wrong type (expected integer, got NULL)"),
    ({"randomSeed": "x"}, "config key `randomSeed` has wrong type (expected integer, got STRING)"),
    ({"sourceNodeId": 1.0}, "config key `sourceNodeId` has wrong type (expected integer, got FLOAT)"),
]


@pytest.mark.parametrize("config, message", WALK_ERRORS)
def test_walk_configuration_errors(db, config, message):
    create(db, [("a", "b")])
    with db.begin() as tx:
        assert error_of(tx, "randomWalk", config) == (
            f"runtime error: algorithm `pelmanor.randomWalk.stream` failed: invalid algorithm config: {message}")


def test_walk_sizes_beyond_memory_fail_before_walking(db):
    create(db, [("a", "b"), ("b", "a")])
    with db.begin() as tx:
        for config in ({"walksPerNode": 2 ** 62}, {"walkLength": 2 ** 60, "walksPerNode": 1},
                       {"walksPerNode": 2 ** 40, "walkLength": 2 ** 20}):
            assert "cannot allocate random walks for " in error_of(tx, "randomWalk", {"randomSeed": 1, **config})


def test_weighted_walks_are_proportional(db):
    # a's relationships weigh 1, 100 and 1 (equal end weights); b's weigh 2 and 0.
    create(db, [("a", "x", 1.0), ("a", "y", 100.0), ("a", "z", 1.0), ("b", "p", 2.0), ("b", "q", 0.0)])
    with db.begin() as tx:
        ids = {v: k for k, v in names_of(tx).items()}
        rows = stream(tx, "randomWalk", {"sourceNodeId": ids["a"], "walksPerNode": 2000, "walkLength": 1,
                                         "randomSeed": 5, **WEIGHTED})
        middle = sum(r["nodeIds"][-1] == ids["y"] for r in rows)
        assert middle / len(rows) > 0.95
        assert all(r["costs"] == [0.0, r["totalCost"]] for r in rows)
        rows = stream(tx, "randomWalk", {"sourceNodeId": ids["b"], "walksPerNode": 200, "walkLength": 1,
                                         "randomSeed": 9, **WEIGHTED})
        assert {r["nodeIds"][-1] for r in rows} == {ids["p"]}
    # Costs are the running sums of the weights walked.
    create(db, [("m", "n", 0.5), ("n", "o", 2.0)])
    with db.begin() as tx:
        ids = {v: k for k, v in names_of(tx).items()}
        rows = stream(tx, "randomWalk", {"sourceNodeId": ids["m"], "walksPerNode": 1, "randomSeed": 2, **WEIGHTED})
        assert [(r["costs"], r["totalCost"]) for r in rows] == [([0.0, 0.5, 2.5], 2.5)]


RUNS_SCRIPT = """
import json, os, sys
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    print(json.dumps([tx.execute(q).data() for q in json.loads(sys.argv[2])]))
db.close()
"""


def test_same_rows_at_one_worker_and_at_all(tmp_path):
    path = str(tmp_path / "g.pmdb")
    rng = random.Random(4)
    database = pelmanor.open(path)
    with database.begin() as tx:
        tx.execute("UNWIND range(0, 399) AS i CREATE (:V {name: i})")
        tx.execute("UNWIND $e AS e MATCH (a:V {name: e[0]}), (b:V {name: e[1]}) CREATE (a)-[:R {w: e[2]}]->(b)",
                   {"e": [[rng.randrange(400), rng.randrange(400), rng.randint(1, 5)] for _ in range(1600)]})
    queries = ["CALL pelmanor.randomWalk.stream({walksPerNode: 3, walkLength: 12, randomSeed: 99})",
               "CALL pelmanor.randomWalk.stream({walksPerNode: 2, walkLength: 7, randomSeed: 5, "
               "relationshipWeightProperty: 'w'})",
               "CALL pelmanor.allShortestPaths.stream({topK: 4, relationshipWeightProperty: 'w'})"]
    with database.begin() as tx:
        here = [tx.execute(q).data() for q in queries]
    database.close()
    done = subprocess.run([sys.executable, "-c", RUNS_SCRIPT, path, json.dumps(queries)], check=True,
                          capture_output=True, text=True, env={**os.environ})
    assert json.loads(done.stdout) == here
    assert all(len(rows) > 100 for rows in here)
