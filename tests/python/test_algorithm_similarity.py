"""The pair-scoring algorithms through CALL pelmanor.<algorithm>.<mode>: node and cosine similarity,
structural and property kNN, the five link-prediction scores and same community. Worked examples, the
stream and stats rows, the write refusal, a table of edge cases per algorithm, configuration errors, and
comparisons with networkx and with brute force on seeded random graphs."""

import math
import random
import struct

import networkx as nx
import numpy as np
import pytest

import pelmanor
from algorithm_graphs import create, db, run_error  # noqa: F401  (db is a fixture)

PAIR_ALGORITHMS = ["nodeSimilarity", "cosineSimilarity", "knn", "knnProperty", "commonNeighbors",
                   "totalNeighbors", "preferentialAttachment", "adamicAdar", "resourceAllocation",
                   "sameCommunity"]
LINK_PREDICTION = ["commonNeighbors", "totalNeighbors", "preferentialAttachment", "adamicAdar",
                   "resourceAllocation"]

# The undirected graph a-c, a-d, b-c, b-d, b-e.
EXAMPLE = [("a", "c"), ("a", "d"), ("b", "c"), ("b", "d"), ("b", "e")]


def f32(x):
    """x rounded to a 32-bit float and widened back."""
    return struct.unpack("f", struct.pack("f", x))[0]


def named_pairs(tx, algorithm, config=None):
    """The stream rows as (source name, target name, score), in row order."""
    name = {r["i"]: r["n"] for r in tx.execute("MATCH (x) RETURN id(x) AS i, x.name AS n").data()}
    rows = tx.execute(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config or {}}).data()
    return [(name[r["sourceNodeId"]], name[r["targetNodeId"]], r["score"]) for r in rows]


def assert_pairs(got, expected):
    """Compares as sets (the order of equal scores is open), scores within 1e-9."""
    assert sorted((s, t) for s, t, _ in got) == sorted((s, t) for s, t, _ in expected)
    want = {(s, t): v for s, t, v in expected}
    for s, t, v in got:
        assert v == pytest.approx(want[(s, t)], abs=1e-9), (s, t)


def test_worked_examples(db):
    create(db, EXAMPLE)
    with db.begin() as tx:
        got = named_pairs(tx, "nodeSimilarity")
        assert_pairs(got, [("a", "b", 2 / 3), ("b", "a", 2 / 3), ("c", "d", 1.0), ("d", "c", 1.0),
                           ("c", "e", 0.5), ("e", "c", 0.5), ("d", "e", 0.5), ("e", "d", 0.5)])
        assert [v for _, _, v in got] == sorted((v for _, _, v in got), reverse=True)
        # Only pairs sharing a neighbour: a and c are joined but share none.
        for algorithm, ab in [("adamicAdar", 2 / math.log(2)), ("resourceAllocation", 1.0),
                              ("commonNeighbors", 2.0)]:
            got = dict(((s, t), v) for s, t, v in named_pairs(tx, algorithm))
            assert got[("a", "b")] == pytest.approx(ab, abs=1e-12)
            assert set(got) == {("a", "b"), ("c", "d"), ("c", "e"), ("d", "e")}


def test_knn_property_example(db):
    with db.begin() as tx:
        tx.execute("CREATE (:V {name: 'x', p: [0, 0]}), (:V {name: 'y', p: [1, 0]}), (:V {name: 'z', p: [5, 0]})")
    with db.begin() as tx:
        rows = named_pairs(tx, "knnProperty", {"nodeProperties": ["p"], "topK": 1})
        assert rows == [("x", "y", 0.5), ("y", "x", 0.5), ("z", "y", 0.20000000298023224)]
        # gds-style configuration with a text: the same rows.
        assert named_pairs(tx, "knnProperty", {"nodeProperties": "p", "topK": 1}) == rows


def test_stream_and_stats_rows(db):
    create(db, EXAMPLE)
    with db.begin() as tx:
        for algorithm in PAIR_ALGORITHMS:
            r = tx.execute(f"CALL pelmanor.{algorithm}.stats({{nodeProperties: ['none']}})")
            assert r.columns == ["computeMillis", "meanSimilarity", "pairCount"]
            row = r.data()[0]
            assert isinstance(row["computeMillis"], float) and row["computeMillis"] >= 0.0
            r = tx.execute(f"CALL pelmanor.{algorithm}.stream({{nodeProperties: ['none']}})")
            assert r.columns == ["sourceNodeId", "targetNodeId", "score"]
            rows = r.data()
            assert row["pairCount"] == len(rows)
            if rows:
                assert row["meanSimilarity"] == pytest.approx(sum(x["score"] for x in rows) / len(rows))
            else:
                assert row["meanSimilarity"] is None
        # Without pairs: no rows, and stats without meanSimilarity.
        assert tx.execute("CALL pelmanor.knn.stream({nodeLabels: []})").data() == []
        assert tx.execute("CALL pelmanor.knn.stats({nodeLabels: []}) YIELD pairCount, meanSimilarity").data() == \
            [{"pairCount": 0, "meanSimilarity": None}]
        # A YIELD subset in another order.
        r = tx.execute("CALL pelmanor.commonNeighbors.stream({}) YIELD score, sourceNodeId "
                       "RETURN sourceNodeId, score ORDER BY score DESC, sourceNodeId LIMIT 1")
        assert r.data() == [{"sourceNodeId": 0, "score": 2.0}]


@pytest.mark.parametrize("algorithm", PAIR_ALGORITHMS)
def test_write_is_refused_before_any_key_is_read(db, algorithm):
    create(db, EXAMPLE)
    with db.begin() as tx:
        text = run_error(tx, f"CALL pelmanor.{algorithm}.write({{writeProperty: 'x', topK: 'bad'}})")
        assert text.endswith(f"algorithm `{algorithm}` does not support .write mode")
        assert tx.execute("MATCH (x) WHERE x.x IS NOT NULL RETURN count(x) AS c").data() == [{"c": 0}]


PATH_ABC = [("a", "b"), ("c", "b")]
STAR = [("c", "x"), ("y", "c"), ("c", "z")]
# u has 1 neighbour (h), v has 4 (h, p, q, r); p, q and r share v, and h shares v with each of them.
ONE_AND_FOUR = [("u", "h"), ("v", "h"), ("v", "p"), ("v", "q"), ("v", "r")]
ONE_AND_FOUR_COSINE = [("u", "v", 0.5), ("h", "p", 0.5 ** 0.5), ("h", "q", 0.5 ** 0.5), ("h", "r", 0.5 ** 0.5),
                       ("p", "q", 1.0), ("p", "r", 1.0), ("q", "r", 1.0)]
# s and t share 2 of their 3 neighbours; m and n have the same neighbours; o and w hang off s and t.
TWO_OF_THREE = [("s", "m"), ("s", "n"), ("s", "o"), ("t", "m"), ("t", "n"), ("t", "w")]
TWO_OF_THREE_JACCARD = [("s", "t", 0.5), ("m", "n", 1.0), ("m", "o", 0.5), ("m", "w", 0.5), ("n", "o", 0.5),
                        ("n", "w", 0.5)]
# a shares m with b and with c (Jaccard 1/3 each); b and c have the same neighbours; k and n hang off.
TIES = [("a", "m"), ("b", "m"), ("c", "m"), ("a", "k"), ("b", "n"), ("c", "n")]
TIES_BEST = [("a", "b", 1 / 3), ("b", "c", 1.0), ("c", "b", 1.0), ("m", "n", 2 / 3), ("n", "m", 2 / 3),
             ("k", "m", 1 / 3)]


def both_ways(pairs):
    return pairs + [(t, s, v) for s, t, v in pairs]


EDGE_CASES = [
    # (algorithm, relationships, config, expected pairs)
    ("nodeSimilarity", PATH_ABC, {}, [("a", "c", 1.0), ("c", "a", 1.0)]),
    ("nodeSimilarity", PATH_ABC + [("b", "b")], {}, [("a", "c", 1.0), ("c", "a", 1.0)]),
    ("nodeSimilarity", [("a", "a"), ("b", "b")], {}, []),
    ("nodeSimilarity", PATH_ABC, {"orientation": "NATURAL"}, [("a", "c", 1.0), ("c", "a", 1.0)]),
    ("nodeSimilarity", PATH_ABC, {"orientation": "REVERSE"}, []),
    ("nodeSimilarity", [("x", "a"), ("x", "c")], {"orientation": "reverse"}, [("a", "c", 1.0), ("c", "a", 1.0)]),
    ("nodeSimilarity", [("x", "a"), ("x", "c")], {"orientation": "NATURAL"}, []),
    ("nodeSimilarity", PATH_ABC, {"similarityCutoff": 1.5}, []),
    # a's partners b and c tie: with topK 1 the smaller id (b) stays.
    ("nodeSimilarity", TIES, {"topK": 1}, TIES_BEST),
    ("nodeSimilarity", TIES, {"topK": 0}, TIES_BEST),
    ("nodeSimilarity", TIES, {"topK": -5}, TIES_BEST),
    ("nodeSimilarity", TIES, {"similarityCutoff": 0.5}, both_ways([("b", "c", 1.0), ("m", "n", 2 / 3)])),
    ("nodeSimilarity", TWO_OF_THREE, {"similarityCutoff": 0.5}, both_ways(TWO_OF_THREE_JACCARD)),
    ("nodeSimilarity", TWO_OF_THREE, {"similarityCutoff": 0.51}, both_ways([("m", "n", 1.0)])),
    ("cosineSimilarity", STAR, {}, [("x", "y", 1.0), ("x", "z", 1.0), ("y", "z", 1.0)]),
    ("cosineSimilarity", [(b, a) for a, b in STAR], {}, [("x", "y", 1.0), ("x", "z", 1.0), ("y", "z", 1.0)]),
    ("cosineSimilarity", ONE_AND_FOUR, {}, ONE_AND_FOUR_COSINE),
    ("cosineSimilarity", ONE_AND_FOUR, {"similarityCutoff": 0.5}, ONE_AND_FOUR_COSINE),
    ("cosineSimilarity", ONE_AND_FOUR, {"similarityCutoff": 0.6}, ONE_AND_FOUR_COSINE[1:]),
    ("cosineSimilarity", ONE_AND_FOUR, {"similarityCutoff": float("nan")}, ONE_AND_FOUR_COSINE),
    # topK 1: x keeps y (the first of two tied), y and z keep x: only (x, y) comes out.
    ("cosineSimilarity", STAR, {"topK": 0}, [("x", "y", 1.0)]),
    ("knn", PATH_ABC, {}, [("a", "c", 1.0), ("c", "a", 1.0)]),
    ("knn", PATH_ABC + [("a", "b"), ("b", "a"), ("a", "a")], {}, [("a", "c", 1.0), ("c", "a", 1.0)]),
    ("knn", TWO_OF_THREE, {}, both_ways(TWO_OF_THREE_JACCARD)),
    ("knn", TWO_OF_THREE, {"similarityCutoff": 0.5}, both_ways(TWO_OF_THREE_JACCARD)),
    ("knn", TWO_OF_THREE, {"similarityCutoff": 1.01}, []),
    ("knn", TWO_OF_THREE, {"topK": 9223372036854775807}, both_ways(TWO_OF_THREE_JACCARD)),
    ("knn", TIES, {"topK": 1}, TIES_BEST),
    ("knn", TIES, {"topK": 2}, both_ways([("a", "b", 1 / 3), ("a", "c", 1 / 3), ("b", "c", 1.0),
                                          ("m", "n", 2 / 3), ("k", "m", 1 / 3)])),
    ("commonNeighbors", TWO_OF_THREE, {}, [(s, t, 2.0 if v > 0.5 or s == "s" else 1.0)
                                           for s, t, v in TWO_OF_THREE_JACCARD]),
    ("commonNeighbors", TWO_OF_THREE, {"cutoff": 2}, [("s", "t", 2.0), ("m", "n", 2.0)]),
    ("commonNeighbors", TWO_OF_THREE + [("s", "m"), ("m", "s"), ("s", "s")], {"cutoff": 2},
     [("s", "t", 2.0), ("m", "n", 2.0)]),
    ("commonNeighbors", PATH_ABC, {"cutoff": float("nan")}, []),
    # a and b are joined but share no neighbour: never scored, whatever the score would be.
    ("preferentialAttachment", [("a", "b")], {}, []),
    ("preferentialAttachment", ONE_AND_FOUR, {}, [("u", "v", 4.0), ("p", "q", 1.0), ("p", "r", 1.0),
                                                  ("q", "r", 1.0), ("h", "p", 2.0), ("h", "q", 2.0),
                                                  ("h", "r", 2.0)]),
    # topK 1: h keeps p, the first of three tied; p, q and r keep h, which is below them: no row.
    ("preferentialAttachment", ONE_AND_FOUR, {"topK": 1}, [("u", "v", 4.0), ("h", "p", 2.0)]),
    ("totalNeighbors", TWO_OF_THREE, {"cutoff": 4}, [("s", "t", 4.0)]),
    ("resourceAllocation", STAR, {}, [("x", "y", 1 / 3), ("x", "z", 1 / 3), ("y", "z", 1 / 3)]),
    ("adamicAdar", STAR, {}, [(a, b, 1 / math.log(3)) for a, b in [("x", "y"), ("x", "z"), ("y", "z")]]),
    ("adamicAdar", [], {}, []),
]


@pytest.mark.parametrize("algorithm, rels, config, expected", EDGE_CASES)
def test_edge_cases(db, algorithm, rels, config, expected):
    create(db, rels)
    with db.begin() as tx:
        assert_pairs(named_pairs(tx, algorithm, config), expected)


def test_pair_order_of_each_algorithm(db):
    create(db, TIES + TWO_OF_THREE)
    with db.begin() as tx:
        ids = {r["n"]: r["i"] for r in tx.execute("MATCH (x) RETURN x.name AS n, id(x) AS i").data()}
        for algorithm in ["nodeSimilarity", "cosineSimilarity"] + LINK_PREDICTION:
            rows = tx.execute(f"CALL pelmanor.{algorithm}.stream({{}})").data()
            scores = [r["score"] for r in rows]
            assert scores == sorted(scores, reverse=True), algorithm
            if algorithm != "nodeSimilarity":
                assert all(r["sourceNodeId"] < r["targetNodeId"] for r in rows), algorithm
        rows = tx.execute("CALL pelmanor.knn.stream({})").data()
        assert [(r["sourceNodeId"], -r["score"]) for r in rows] == \
            sorted((r["sourceNodeId"], -r["score"]) for r in rows)
        assert ids  # the graph was built


COMMUNITY_CASES = [
    # (values by node name, config, expected pairs)
    ({"a": 3, "b": 3.0, "c": 3.5, "d": float("nan"), "e": float("inf"), "f": "3", "g": True}, {},
     [("a", "b", 1.0)]),
    ({"a": 9223372036854775807, "b": 1e19, "c": -1e19, "d": -9223372036854775808}, {},
     [("a", "b", 1.0), ("c", "d", 1.0)]),
    ({"a": 7, "b": 7, "c": 7, "d": None}, {}, [("a", "b", 1.0), ("a", "c", 1.0), ("b", "c", 1.0)]),
    ({"a": None, "b": None}, {}, []),
    ({"a": 1, "b": 2}, {"communityProperty": "other"}, []),
]


@pytest.mark.parametrize("values, config, expected", COMMUNITY_CASES)
def test_same_community(db, values, config, expected):
    with db.begin() as tx:
        for name, v in values.items():
            tx.execute("CREATE (:V {name: $n, communityId: $v})", {"n": name, "v": v})
    with db.begin() as tx:
        got = named_pairs(tx, "sameCommunity", config)
        assert_pairs(got, expected)
        ids = {r["n"]: r["i"] for r in tx.execute("MATCH (x) RETURN x.name AS n, id(x) AS i").data()}
        assert all(ids[s] < ids[t] for s, t, _ in got)
        stats = tx.execute("CALL pelmanor.sameCommunity.stats($c) YIELD pairCount, meanSimilarity",
                           {"c": config}).data()[0]
        assert stats == {"pairCount": len(expected), "meanSimilarity": 1.0 if expected else None}


def test_same_community_lists_a_community_in_id_order(db):
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 9) AS i CREATE (:V {name: toString(i), communityId: i % 3})")
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.sameCommunity.stream({}) YIELD sourceNodeId, targetNodeId "
                          "MATCH (s) WHERE id(s) = sourceNodeId MATCH (t) WHERE id(t) = targetNodeId "
                          "RETURN s.name AS s, t.name AS t").data()
        within = [(r["s"], r["t"]) for r in rows if int(r["s"]) % 3 == 1]
        assert within == [("1", "4"), ("1", "7"), ("4", "7")]


def euclidean(squared):
    """1 / (1 + sqrt(squared)) in 32-bit steps, for an exactly representable squared distance."""
    return f32(1 / f32(1 + f32(math.sqrt(squared))))


KNN_PROPERTY_CASES = [
    # (values of p by node, config, expected pairs in row order)
    ({"a": [0, 0], "b": [3, 4]}, {"topK": 10}, [("a", "b", f32(1 / 6)), ("b", "a", f32(1 / 6))]),
    # Absent and non-numeric values are all-zero vectors.
    ({"a": None, "b": "text"}, {"topK": 1}, [("a", "b", 1.0), ("b", "a", 1.0)]),
    # The first list found has 3 elements: a 5-element list gives its first 3, a number fills column 1.
    ({"a": [1, 2, 3], "b": [1, 2, 4, 40, 50], "c": 1}, {"topK": 10},
     [("a", "b", 0.5), ("a", "c", euclidean(13)), ("b", "a", 0.5), ("b", "c", euclidean(20)),
      ("c", "a", euclidean(13)), ("c", "b", euclidean(20))]),
    ({"a": 0, "b": 1, "c": 3}, {"topK": 0}, [("a", "b", 0.5), ("b", "a", 0.5), ("c", "b", f32(1 / 3))]),
    ({"a": 0, "b": 1, "c": 3}, {"topK": 1, "similarityCutoff": 0.6}, []),
    # A score equal to the 32-bit cutoff stays; a draw below it keeps its slot empty.
    ({"a": 0, "b": 1, "c": 3}, {"topK": 10, "similarityCutoff": 1 / 3},
     [("a", "b", 0.5), ("b", "a", 0.5), ("b", "c", f32(1 / 3)), ("c", "b", f32(1 / 3))]),
    ({"a": True, "b": False}, {}, [("a", "b", 0.5), ("b", "a", 0.5)]),
    ({"a": 1}, {}, []),
]


@pytest.mark.parametrize("values, config, expected", KNN_PROPERTY_CASES)
def test_knn_property_edge_cases(db, values, config, expected):
    with db.begin() as tx:
        for name, v in values.items():
            tx.execute("CREATE (:V {name: $n, p: $v})", {"n": name, "v": v})
    with db.begin() as tx:
        got = named_pairs(tx, "knnProperty", dict(config, nodeProperties=["p", 5]))
        assert [(s, t) for s, t, _ in got] == [(s, t) for s, t, _ in expected]
        for (_, _, v), (_, _, w) in zip(got, expected):
            assert v == w


def test_knn_property_sample_seed_and_iterations(db):
    rng = random.Random(4)
    with db.begin() as tx:
        tx.execute("UNWIND $v AS v CREATE (:V {p: v})", {"v": [[rng.random(), rng.random()] for _ in range(300)]})
    with db.begin() as tx:
        def rows(config):
            return tx.execute("CALL pelmanor.knnProperty.stream($c)",
                              {"c": dict(config, nodeProperties=["p"])}).data()
        refined = rows({"topK": 5})
        assert rows({"topK": 5}) == refined
        assert rows({"topK": 5, "randomSeed": 0}) == rows({"topK": 5, "randomSeed": 1})
        sample = rows({"topK": 5, "maxIterations": 0})
        assert sample != refined and len(sample) == len(refined) == 1500
        # Refining never makes a node's list worse.
        def total(r):
            return sum(x["score"] for x in r)
        assert total(refined) > total(sample)
        assert rows({"topK": 5, "randomSeed": 7}) != refined


CONFIG_ERRORS = [
    ("nodeSimilarity", {"topK": 1.5}, "config key `topK` has wrong type (expected integer, got FLOAT)"),
    ("nodeSimilarity", {"similarityCutoff": "x"},
     "config key `similarityCutoff` has wrong type (expected float, got STRING)"),
    ("cosineSimilarity", {"topK": None}, "config key `topK` has wrong type (expected integer, got NULL)"),
    ("knn", {"topK": 1.0, "similarityCutoff": "x"}, "config key `topK` has wrong type (expected integer, got FLOAT)"),
    ("commonNeighbors", {"cutoff": [1]}, "config key `cutoff` has wrong type (expected float, got LIST)"),
    ("sameCommunity", {"communityProperty": 5},
     "config key `communityProperty` has wrong type (expected string, got INTEGER)"),
    ("knnProperty", {}, "nodeProperties is required (list of property names)"),
    ("knnProperty", {"nodeProperties": []}, "nodeProperties must list at least one property"),
    ("knnProperty", {"nodeProperties": [1, 2]}, "nodeProperties must list at least one property"),
    ("knnProperty", {"nodeProperties": 3},
     "config key `nodeProperties` has wrong type (expected string, got INTEGER)"),
    ("knnProperty", {"nodeProperties": "p", "maxIterations": "x"},
     "config key `maxIterations` has wrong type (expected integer, got STRING)"),
    ("knnProperty", {"nodeProperties": "p", "randomSeed": 1.0},
     "config key `randomSeed` has wrong type (expected integer, got FLOAT)"),
]


@pytest.mark.parametrize("algorithm, config, text", CONFIG_ERRORS)
def test_configuration_errors(db, algorithm, config, text):
    create(db, EXAMPLE)
    with db.begin() as tx:
        for mode in ("stream", "stats"):
            with pytest.raises(pelmanor.PelmanorError) as e:
                tx.execute(f"CALL pelmanor.{algorithm}.{mode}($c)", {"c": config})
            assert str(e.value).endswith(f"algorithm `pelmanor.{algorithm}.{mode}` failed: "
                                         f"invalid algorithm config: {text}"), str(e.value)


def random_simple_graph(db, seed):
    """A seeded random multigraph with self-loops and one deleted node in pelmanor, its relationships of
    types R and S; answers the networkx simple undirected graph of it (parallel and reciprocal
    relationships once, no self-loops) over the node ids, of the R relationships only for odd seeds,
    and the configuration that projects the same graph."""
    rng = random.Random(seed)
    n = rng.randint(15, 60)
    rels = [(rng.randrange(n), rng.randrange(n if rng.random() < 0.7 else 5), rng.choice("RS"))
            for _ in range(rng.randint(n, 4 * n))]
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {k: i})", {"n": n})
        for t in "RS":
            tx.execute(f"UNWIND $r AS r MATCH (a:V {{k: r[0]}}), (b:V {{k: r[1]}}) CREATE (a)-[:{t}]->(b)",
                       {"r": [[a, b] for a, b, kind in rels if kind == t]})
        tx.execute("MATCH (v:V {k: 3}) DETACH DELETE v")
    with db.begin() as tx:
        ids = {r["k"]: r["i"] for r in tx.execute("MATCH (v:V) RETURN v.k AS k, id(v) AS i").data()}
    only_r = seed % 2 == 1
    g = nx.Graph()
    g.add_nodes_from(ids.values())
    g.add_edges_from((ids[a], ids[b]) for a, b, kind in rels
                     if a != b and 3 not in (a, b) and (kind == "R" or not only_r))
    return g, ({"relationshipTypes": ["R"]} if only_r else {})


def sharing_pairs(g):
    return [(u, v) for u in g for v in g if u < v and set(g[u]) & set(g[v])]


def stream(tx, algorithm, config):
    rows = tx.execute(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config}).data()
    return {(r["sourceNodeId"], r["targetNodeId"]): r["score"] for r in rows}


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_scores_match_networkx(db, seed):
    g, projection = random_simple_graph(db, seed)
    pairs = sharing_pairs(g)
    n = g.number_of_nodes()
    references = {
        "commonNeighbors": {(u, v): float(len(list(nx.common_neighbors(g, u, v)))) for u, v in pairs},
        "totalNeighbors": {(u, v): float(len(set(g[u]) | set(g[v]))) for u, v in pairs},
        "preferentialAttachment": {(u, v): float(p) for u, v, p in nx.preferential_attachment(g, pairs)},
        "adamicAdar": {(u, v): p for u, v, p in nx.adamic_adar_index(g, pairs)},
        "resourceAllocation": {(u, v): p for u, v, p in nx.resource_allocation_index(g, pairs)},
        "cosineSimilarity": {(u, v): len(set(g[u]) & set(g[v])) / math.sqrt(len(g[u]) * len(g[v]))
                             for u, v in pairs},
    }
    jaccard = {(u, v): p for u, v, p in nx.jaccard_coefficient(g, pairs)}
    with db.begin() as tx:
        for algorithm, expected in references.items():
            got = stream(tx, algorithm, dict(projection, topK=n))
            assert set(got) == set(expected), algorithm
            for key, value in expected.items():
                assert got[key] == pytest.approx(value, abs=1e-6), (algorithm, key)
        both_ways = dict(jaccard)
        both_ways.update({(v, u): s for (u, v), s in jaccard.items()})
        for algorithm in ("knn", "nodeSimilarity"):
            got = stream(tx, algorithm, dict(projection, topK=n))
            assert set(got) == set(both_ways), algorithm
            for key, value in both_ways.items():
                assert got[key] == pytest.approx(value, abs=1e-6), (algorithm, key)
        # With topK 3 every node keeps its 3 best partners: check against the full lists.
        got = stream(tx, "knn", dict(projection, topK=3))
        for u in g:
            mine = sorted((s for (a, _), s in got.items() if a == u), reverse=True)
            theirs = sorted((s for (a, _), s in both_ways.items() if a == u), reverse=True)[:3]
            assert mine == pytest.approx(theirs, abs=1e-12), u


@pytest.mark.parametrize("seed", [5, 6])
def test_knn_property_matches_brute_force(db, seed):
    rng = np.random.default_rng(seed)
    n, d = 40, 3
    x = rng.normal(size=(n, d)).astype(np.float32)
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {k: i, f: $x[i]})", {"n": n, "x": x.astype(float).tolist()})
    with db.begin() as tx:
        ids = {r["i"]: r["k"] for r in tx.execute("MATCH (v:V) RETURN v.k AS k, id(v) AS i").data()}
        rows = tx.execute("CALL pelmanor.knnProperty.stream({nodeProperties: ['f'], topK: -1})").data()
    assert len(rows) == n * (n - 1)
    diff = x[:, None, :] - x[None, :, :]
    sim = (np.float32(1) / (np.float32(1) + np.sqrt((diff * diff).sum(axis=2, dtype=np.float32)))).astype(np.float32)
    for r in rows:
        a, b = ids[r["sourceNodeId"]], ids[r["targetNodeId"]]
        assert r["score"] == pytest.approx(float(sim[a, b]), abs=1e-6)
    # Each node's partners come best first.
    for k in range(n):
        mine = [r["score"] for r in rows if ids[r["sourceNodeId"]] == k]
        assert mine == sorted(mine, reverse=True)


def xorshift64star_draws(state):
    mask = (1 << 64) - 1
    while True:
        state ^= state >> 12
        state ^= (state << 25) & mask
        state ^= state >> 27
        yield (state * 0x2545F4914F6CDD1D) & mask


@pytest.mark.parametrize("seed", [42, 0, -7])
def test_knn_property_first_sample_follows_the_seeded_draws(db, seed):
    n = 50
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {k: i, p: i})", {"n": n})
    with db.begin() as tx:
        position = {r["i"]: r["k"] for r in tx.execute("MATCH (v:V) RETURN v.k AS k, id(v) AS i").data()}
        rows = tx.execute("CALL pelmanor.knnProperty.stream({nodeProperties: ['p'], topK: 1, maxIterations: 0, "
                          "randomSeed: $s})", {"s": seed}).data()
    assert [position[r["sourceNodeId"]] for r in rows] == list(range(n))
    base = (seed % (1 << 64)) or 1
    for p, r in enumerate(rows):
        state = (base + p) % (1 << 64) or 1
        q = next(d % n for d in xorshift64star_draws(state) if d % n != p)
        assert position[r["targetNodeId"]] == q
        assert r["score"] == f32(1 / f32(1 + abs(p - q)))
