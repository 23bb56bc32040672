"""Answers of the community finders and of betweenness held against the textbook and the reference
libraries: small graphs that show each rule (a lone triangle is one community, a self-loop counts alike in
every orientation, NaN weights keep every node, deep path counts stay finite), Louvain and Leiden against
python-igraph on planted partitions (modularity and NMI), and modularity, conductance and label
propagation under NATURAL against UNDIRECTED on random graphs with self-loops.

The planted-partition comparison for any seed: scripts/algorithm_differential_long.py --planted."""

import math
import random

import networkx as nx
import pytest

from algorithm_graphs import create, db  # noqa: F401  (db is a fixture)
from algorithm_differential import planted_partition_check, self_loop_orientation_check


def by_name(tx, algorithm, config):
    rows = tx.execute(f"CALL pelmanor.{algorithm}.stream($c) YIELD nodeId, communityId "
                      "MATCH (x), (y) WHERE id(x) = nodeId AND id(y) = communityId "
                      "RETURN x.name AS n, y.name AS c", {"c": config}).data()
    return {r["n"]: r["c"] for r in rows}


def nx_graph(edges):
    g = nx.MultiGraph()
    for e in edges:
        g.add_edge(e[0], e[1], weight=e[2] if len(e) > 2 else 1.0)
    return g


def groups_of(assignment):
    groups = {}
    for n, c in assignment.items():
        groups.setdefault(c, set()).add(n)
    return list(groups.values())


# ---- small fixtures ----------------------------------------------------------------------------------

TRIANGLE = [("a", "b"), ("b", "c"), ("c", "a")]
# a-b plus a loop on a; b-c makes a partition with a conductance of its own.
LOOP = [("a", "b"), ("a", "a"), ("b", "c")]
# The loop makes x vote for itself like two relationships, over y's smaller id.
LOOP_VOTE = [("y", "x"), ("x", "x")]
# c's and d's only relationships weigh NaN: no vote they get can win.
NAN_WEIGHTS = [("a", "b", 1.0), ("c", "b", math.nan), ("c", "d", math.nan)]


def finder_case(edges, algorithm, orientation, expected):
    """expected: {name: name of its community id}."""
    def check(db):
        create(db, edges)
        config = {"orientation": orientation}
        with db.begin() as tx:
            got = by_name(tx, algorithm, config)
            assert got == expected
            if algorithm == "louvain":
                reported = tx.execute("CALL pelmanor.louvain.stats($c) YIELD modularity", {"c": config}).data()[0]
                assert reported["modularity"] == pytest.approx(
                    nx.community.modularity(nx_graph(edges), groups_of(got)), abs=1e-12)
    return check


def loop_score_case(orientation):
    # Partition {a}, {b, c}: networkx's textbook values, the loop adding 2 to a's degree.
    def check(db):
        create(db, LOOP)
        with db.begin() as tx:
            tx.execute("MATCH (v:V) SET v.c = CASE v.name WHEN 'a' THEN 0 ELSE 1 END")
            config = {"orientation": orientation, "communityProperty": "c"}
            m = tx.execute("CALL pelmanor.modularity.stats($c)", {"c": config}).data()[0]
            c = tx.execute("CALL pelmanor.conductance.stats($c)", {"c": config}).data()[0]
        g = nx_graph(LOOP)
        parts = [{"a"}, {"b", "c"}]
        assert m["modularity"] == pytest.approx(nx.community.modularity(g, parts), abs=1e-12)
        assert m["modularity"] == pytest.approx(1 / 6, abs=1e-12)
        phi = [nx.conductance(g, p) for p in parts]
        assert (c["minConductance"], c["maxConductance"]) == pytest.approx((min(phi), max(phi)), abs=1e-12)
        # The singletons of a-b with a loop on a: the textbook -0.125 in every orientation.
        with db.begin() as tx:
            tx.execute("MATCH (v:V {name: 'c'}) DETACH DELETE v")
            tx.execute("MATCH (v:V) SET v.c = v.name")
            m = tx.execute("CALL pelmanor.modularity.stats($c)", {"c": config}).data()[0]
        assert m["modularity"] == pytest.approx(-0.125, abs=1e-12)
    return check


def nan_weight_case(mode):
    # Four projected nodes: four rows, a node count of four and four values written.
    def check(db):
        create(db, NAN_WEIGHTS)
        config = {"relationshipWeightProperty": "w"}
        with db.begin() as tx:
            if mode == "stream":
                got = by_name(tx, "labelPropagation", config)
                assert got == {"a": "a", "b": "a", "c": "c", "d": "d"}
            elif mode == "stats":
                row = tx.execute("CALL pelmanor.labelPropagation.stats($c)", {"c": config}).data()[0]
                assert (row["nodeCount"], row["communityCount"]) == (4, 3)
            else:
                row = tx.execute("CALL pelmanor.labelPropagation.write($c)",
                                 {"c": dict(config, writeProperty="lp")}).data()[0]
                assert row["nodePropertiesWritten"] == 4
                assert tx.execute("MATCH (v:V) WHERE v.lp IS NOT NULL RETURN count(v) AS n").data()[0]["n"] == 4
    return check


def diamond_chain(db, diamonds):
    """j0 -> a0, b0 -> j1 -> ... -> j<diamonds>: 2^diamonds shortest paths from end to end."""
    names = [f"j{i}" for i in range(diamonds + 1)] + [f"{m}{i}" for i in range(diamonds) for m in "ab"]
    pairs = [[f"j{i}", f"{m}{i}"] for i in range(diamonds) for m in "ab"] + \
            [[f"{m}{i}", f"j{i + 1}"] for i in range(diamonds) for m in "ab"]
    with db.begin() as tx:
        tx.execute("CREATE INDEX v_name FOR (v:V) ON (v.name)")
    with db.begin() as tx:
        tx.execute("UNWIND $names AS n CREATE (:V {name: n})", {"names": names})
        tx.execute("UNWIND $p AS p MATCH (a:V {name: p[0]}), (b:V {name: p[1]}) CREATE (a)-[:R]->(b)", {"p": pairs})


def diamond_betweenness(diamonds):
    """Exact scores of the directed chain: every path through a joint passes it, half of them a middle."""
    out = {f"j{k}": 9.0 * k * (diamonds - k) for k in range(diamonds + 1)}
    for i in range(diamonds):
        out[f"a{i}"] = out[f"b{i}"] = (3 * i + 1) * (3 * (diamonds - i) - 2) / 2
    return out


def diamond_case(diamonds, mode):
    # 1,100 diamonds hold 2^1100 paths, past the range of a double.
    def check(db):
        diamond_chain(db, diamonds)
        expected = diamond_betweenness(diamonds)
        with db.begin() as tx:
            if mode == "stats":
                row = tx.execute("CALL pelmanor.betweenness.stats({})").data()[0]
                assert row["nodeCount"] == len(expected)
                return
            rows = tx.execute("CALL pelmanor.betweenness.stream({}) YIELD nodeId, score "
                              "MATCH (v) WHERE id(v) = nodeId RETURN v.name AS n, score").data()
        got = {r["n"]: r["score"] for r in rows}
        assert set(got) == set(expected)
        assert all(got[n] == pytest.approx(x, rel=1e-9) for n, x in expected.items())
    return check


ALL = {n: "a" for n in "abc"}

FIXTURES = [
    # A lone triangle is one community (modularity 0, not -1/3 for three singletons).
    pytest.param(finder_case(TRIANGLE, "louvain", "NATURAL", ALL), id="triangle-louvain"),
    pytest.param(finder_case(TRIANGLE, "leiden", "NATURAL", ALL), id="triangle-leiden"),
    pytest.param(finder_case(TRIANGLE, "louvain", "UNDIRECTED", ALL), id="triangle-louvain-undirected"),
    pytest.param(finder_case(TRIANGLE, "leiden", "UNDIRECTED", ALL), id="triangle-leiden-undirected"),
    # Two nodes joined once: together they score 0 against -1/2 apart.
    pytest.param(finder_case([("a", "b")], "louvain", "NATURAL", {"a": "a", "b": "a"}), id="pair-louvain"),
    pytest.param(finder_case([("a", "b")], "leiden", "REVERSE", {"a": "a", "b": "a"}), id="pair-leiden"),
    # The loops: the same communities and reported modularity in both orientations.
    pytest.param(finder_case(LOOP, "louvain", "NATURAL", {"a": "a", "b": "b", "c": "b"}), id="loop-louvain-natural"),
    pytest.param(finder_case(LOOP, "louvain", "UNDIRECTED", {"a": "a", "b": "b", "c": "b"}),
                 id="loop-louvain-undirected"),
    pytest.param(finder_case(LOOP_VOTE, "labelPropagation", "NATURAL", {"x": "x", "y": "x"}), id="loop-lp-natural"),
    pytest.param(finder_case(LOOP_VOTE, "labelPropagation", "UNDIRECTED", {"x": "x", "y": "x"}),
                 id="loop-lp-undirected"),
    pytest.param(loop_score_case("NATURAL"), id="loop-scores-natural"),
    pytest.param(loop_score_case("UNDIRECTED"), id="loop-scores-undirected"),
    # NaN weights: every projected node keeps a community.
    pytest.param(nan_weight_case("stream"), id="nan-weights-stream"),
    pytest.param(nan_weight_case("stats"), id="nan-weights-stats"),
    pytest.param(nan_weight_case("write"), id="nan-weights-write"),
    # Deep path counts: every node keeps a finite, exact score.
    pytest.param(diamond_case(1100, "stream"), id="diamond-chain-stream"),
    pytest.param(diamond_case(1100, "stats"), id="diamond-chain-stats"),
]


@pytest.mark.parametrize("check", FIXTURES)
def test_fixture(db, check):
    check(db)


@pytest.mark.parametrize("orientation", ["NATURAL", "UNDIRECTED"])
def test_diamond_chain_betweenness_matches_networkx(db, orientation):
    # 300 diamonds: 2^300 paths, within networkx's floats, so its scores are exact to compare with.
    diamond_chain(db, 300)
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.betweenness.stream($c) YIELD nodeId, score "
                          "MATCH (v) WHERE id(v) = nodeId RETURN v.name AS n, score",
                          {"c": {"orientation": orientation}}).data()
        edges = tx.execute("MATCH (a)-->(b) RETURN a.name AS a, b.name AS b").data()
    g = (nx.DiGraph if orientation == "NATURAL" else nx.Graph)((e["a"], e["b"]) for e in edges)
    # networkx halves the undirected scores; the engine counts each pair from both ends.
    factor = 1.0 if orientation == "NATURAL" else 2.0
    expected = {n: factor * x for n, x in nx.betweenness_centrality(g, normalized=False).items()}
    got = {r["n"]: r["score"] for r in rows}
    assert set(got) == set(expected)
    assert all(got[n] == pytest.approx(x, rel=1e-12, abs=1e-9) for n, x in expected.items())


# ---- Louvain and Leiden against python-igraph -----------------------------------------------------------

@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5])
@pytest.mark.parametrize("nodes, weighted", [(25, False), (80, True), (200, False)])
def test_planted_partitions_against_igraph(db, seed, nodes, weighted):
    report = planted_partition_check(db, random.Random(seed), nodes, weighted)
    for algorithm in ["louvain", "leiden"]:
        r = report[algorithm]
        # At least igraph's modularity, within 1%, and close to the planted groups.
        assert r["modularity"] >= r["igraph"] - 0.01 * abs(r["igraph"]), report
        assert r["nmi"] >= 0.9, report
        # The reported modularity is that of the returned partition.
        if "reported" in r:
            assert r["reported"] == pytest.approx(r["modularity"], abs=1e-9), report


# ---- NATURAL against UNDIRECTED with self-loops ---------------------------------------------------------

@pytest.mark.parametrize("seed", range(6))
def test_self_loops_score_alike_in_both_orientations(db, seed):
    mismatches = self_loop_orientation_check(db, random.Random(seed))
    assert mismatches == []
