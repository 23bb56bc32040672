"""Community finders that optimise or propagate (CALL pelmanor.louvain / leiden / labelPropagation) and the
scores of a partition stored in a node property (pelmanor.modularity / conductance): the worked examples,
tables of edge cases, the keys of the community property, errors and write mode, and comparisons with
networkx and python-igraph on small random graphs."""

import math
import random

import igraph
import networkx as nx
import pytest

from algorithm_graphs import create, db, rows_with_one_worker_and_all, run_error  # noqa: F401  (db is a fixture)

CLIQUES = [(a, b) for a in "abcd" for b in "abcd" if a < b] + \
          [(a, b) for a in "efgh" for b in "efgh" if a < b] + [("d", "e")]
TRIANGLES = [("a", "b"), ("b", "c"), ("c", "a"), ("d", "e"), ("e", "f"), ("f", "d"), ("c", "d")]


def communities(tx, algorithm, config=None):
    """{name: name of the community's id node}."""
    rows = tx.execute(f"CALL pelmanor.{algorithm}.stream($c) YIELD nodeId, communityId "
                      "MATCH (x), (y) WHERE id(x) = nodeId AND id(y) = communityId "
                      "RETURN x.name AS n, y.name AS c", {"c": config or {}}).data()
    return {r["n"]: r["c"] for r in rows}


def set_property(db, values):
    """Stores c = value on the named nodes (a value of None removes it)."""
    with db.begin() as tx:
        for name, value in values.items():
            tx.execute("MATCH (v:V {name: $n}) SET v.c = $v", {"n": name, "v": value})


def stats(tx, algorithm, config):
    return tx.execute(f"CALL pelmanor.{algorithm}.stats($c)", {"c": config}).data()[0]


# ---- worked examples ---------------------------------------------------------------------------------

def test_two_cliques(db):
    create(db, CLIQUES)
    set_property(db, {n: 1 if n in "abcd" else 2 for n in "abcdefgh"})
    two = {n: "a" if n in "abcd" else "e" for n in "abcdefgh"}
    with db.begin() as tx:
        assert communities(tx, "louvain") == two
        row = tx.execute("CALL pelmanor.louvain.stats({}) YIELD modularity, ranLevels").data()[0]
        assert abs(row["modularity"] - 11 / 26) < 1e-12 and row["ranLevels"] == 2
        assert communities(tx, "leiden") == two
        r = tx.execute("CALL pelmanor.leiden.stats({})")
        assert r.columns == ["communityCount", "computeMillis", "largestCommunitySize", "nodeCount",
                             "smallestCommunitySize"]
        assert "modularity" not in r.data()[0]
        r = tx.execute("CALL pelmanor.modularity.stats({communityProperty: 'c'})")
        assert r.columns == ["communityCount", "computeMillis", "modularity"]
        row = r.data()[0]
        assert list(row) == r.columns
        assert row["communityCount"] == 2 and abs(row["modularity"] - 11 / 26) < 1e-12
        r = tx.execute("CALL pelmanor.conductance.stats({communityProperty: 'c'})")
        assert r.columns == ["communityCount", "computeMillis", "maxConductance", "meanConductance",
                             "minConductance"]
        row = r.data()[0]
        assert row["communityCount"] == 2
        for key in ["minConductance", "maxConductance", "meanConductance"]:
            assert abs(row[key] - 1 / 13) < 1e-12
        # Stream mode of a score answers no rows.
        r = tx.execute("CALL pelmanor.modularity.stream({communityProperty: 'c'})")
        assert r.data() == []


def test_louvain_stats_and_write_rows(db):
    create(db, TRIANGLES)
    with db.begin() as tx:
        r = tx.execute("CALL pelmanor.louvain.stats({})")
        assert r.columns == ["communityCount", "computeMillis", "largestCommunitySize", "modularity", "nodeCount",
                             "ranLevels", "smallestCommunitySize"]
        row = r.data()[0]
        assert list(row) == r.columns
        assert (row["communityCount"], row["nodeCount"], row["ranLevels"]) == (2, 6, 2)
        assert abs(row["modularity"] - 5 / 14) < 1e-12
        r = tx.execute("CALL pelmanor.louvain.write({writeProperty: 'comm'})")
        assert r.columns == ["communityCount", "largestCommunitySize", "modularity", "nodeCount", "ranLevels",
                             "smallestCommunitySize", "computeMillis", "writeMillis", "nodePropertiesWritten",
                             "propertiesWritten"]
        row = r.data()[0]
        assert (row["nodePropertiesWritten"], row["ranLevels"]) == (6, 2)
        assert r.stats == {"properties_set": 6}
        written = tx.execute("MATCH (v:V) RETURN v.name AS n, v.comm AS c ORDER BY n").data()
        assert [r["c"] for r in written] == [0, 0, 0, 3, 3, 3]
        # The written partition scores as Louvain reported it.
        row = tx.execute("CALL pelmanor.modularity.stats({communityProperty: 'comm'})").data()[0]
        assert abs(row["modularity"] - 5 / 14) < 1e-12
        for algorithm in ["leiden", "labelPropagation"]:
            r = tx.execute(f"CALL pelmanor.{algorithm}.write({{writeProperty: 'x_{algorithm}'}}) "
                           "YIELD nodePropertiesWritten")
            assert r.data() == [{"nodePropertiesWritten": 6}]
        got = tx.execute("MATCH (v:V) RETURN v.x_leiden AS l, v.x_labelPropagation AS p ORDER BY v.name").data()
        assert [r["l"] for r in got] == [0, 0, 0, 3, 3, 3]
        assert all(isinstance(r["p"], int) for r in got)


# ---- edge cases of the finders --------------------------------------------------------------------------

LONE = [("a", "b"), ("b", "c"), ("c", "a")]

# (algorithm, edges, extra nodes, config, {name: name of its community id}); nodes x and y are extra.
FINDER_CASES = [
    # A lone triangle is one community: modularity 0 against -1/3 for three singletons.
    ("louvain", LONE, [], {}, {"a": "a", "b": "a", "c": "a"}),
    ("leiden", LONE, [], {}, {"a": "a", "b": "a", "c": "a"}),
    # Two nodes joined once: together they score 0 against -1/2 apart.
    ("louvain", [("a", "b")], [], {}, {"a": "a", "b": "a"}),
    ("leiden", [("a", "b")], [], {}, {"a": "a", "b": "a"}),
    ("louvain", TRIANGLES, ["x"], {}, {**dict.fromkeys("abc", "a"), **dict.fromkeys("def", "d"), "x": "x"}),
    ("leiden", TRIANGLES, ["x"], {}, {**dict.fromkeys("abc", "a"), **dict.fromkeys("def", "d"), "x": "x"}),
    ("louvain", TRIANGLES, [], {"orientation": "UNDIRECTED"},
     {**dict.fromkeys("abc", "a"), **dict.fromkeys("def", "d")}),
    ("leiden", TRIANGLES, [], {"orientation": "REVERSE"}, {**dict.fromkeys("abc", "a"), **dict.fromkeys("def", "d")}),
    ("louvain", TRIANGLES, [], {"maxLevels": 0}, {n: n for n in "abcdef"}),
    ("leiden", TRIANGLES, [], {"maxLevels": -3}, {n: n for n in "abcdef"}),
    ("louvain", TRIANGLES, [], {"maxIterations": 0}, {n: n for n in "abcdef"}),
    ("leiden", TRIANGLES, [], {"maxIterations": -1}, {n: n for n in "abcdef"}),
    # The first level already finds both triangles; stopping after it changes nothing here.
    ("louvain", TRIANGLES, [], {"maxLevels": 1}, {**dict.fromkeys("abc", "a"), **dict.fromkeys("def", "d")}),
    ("leiden", TRIANGLES, [], {"maxLevels": 1}, {**dict.fromkeys("abc", "a"), **dict.fromkeys("def", "d")}),
    ("louvain", [], ["x", "y"], {}, {"x": "x", "y": "y"}),
    ("leiden", [], ["x", "y"], {}, {"x": "x", "y": "y"}),
    # Weights that sum to 0.0 or less: nothing moves.
    ("louvain", [(a, b, -1.0) for a, b in TRIANGLES], [], {"relationshipWeightProperty": "w"},
     {n: n for n in "abcdef"}),
    ("leiden", [(a, b, 0.0) for a, b in TRIANGLES], [], {"relationshipWeightProperty": "w"},
     {n: n for n in "abcdef"}),
    # Label propagation: an edge between two nodes leaves both with the greater id; a 3-cycle with the
    # middle one.
    ("labelPropagation", [("a", "b")], ["x"], {}, {"a": "b", "b": "b", "x": "x"}),
    ("labelPropagation", [("b", "a")], [], {}, {"a": "a", "b": "a"}),
    ("labelPropagation", [("a", "b"), ("b", "c"), ("c", "a")], [], {}, {"a": "b", "b": "b", "c": "b"}),
    ("labelPropagation", [("a", "b"), ("b", "c"), ("c", "a")], [], {"orientation": "UNDIRECTED"},
     {"a": "b", "b": "b", "c": "b"}),
    ("labelPropagation", [("a", "b"), ("b", "c"), ("c", "a")], [], {"maxIterations": 0},
     {"a": "a", "b": "b", "c": "c"}),
    ("labelPropagation", [("a", "b"), ("b", "c"), ("c", "a")], [], {"maxIterations": -5},
     {"a": "a", "b": "b", "c": "c"}),
    # A weight-0.0 neighbour still votes, and wins as the only candidate; negative totals win when greatest.
    ("labelPropagation", [("a", "b", 0.0)], [], {"relationshipWeightProperty": "w"}, {"a": "b", "b": "b"}),
    ("labelPropagation", [("a", "b", -2.0), ("a", "c", -1.0)], [], {"relationshipWeightProperty": "w"},
     {"a": "c", "b": "c", "c": "c"}),
    # Weighted votes: the heavier neighbour wins over the smaller label (c is coloured first).
    ("labelPropagation", [("c", "a", 1.0), ("c", "b", 3.0)], [], {"relationshipWeightProperty": "w",
                                                                  "maxIterations": 1},
     {"a": "b", "b": "b", "c": "b"}),
]


@pytest.mark.parametrize("algorithm, edges, extra, config, expected", FINDER_CASES)
def test_finder_edge_cases(db, algorithm, edges, extra, config, expected):
    create(db, edges, extra)
    with db.begin() as tx:
        assert communities(tx, algorithm, config) == expected


@pytest.mark.parametrize("edges, extra, config, modularity, levels", [
    (LONE, [], {}, 0.0, 2),
    ([], ["x", "y"], {}, 0.0, 1),
    (TRIANGLES, [], {"maxLevels": 0}, -(4 * (2 / 14) ** 2 + 2 * (3 / 14) ** 2), 0),
    (TRIANGLES, [], {"maxIterations": 0}, -(4 * (2 / 14) ** 2 + 2 * (3 / 14) ** 2), 1),
    (TRIANGLES, [], {"maxLevels": 1}, 5 / 14, 1),
    (TRIANGLES, [], {"orientation": "UNDIRECTED", "tolerance": 3}, 5 / 14, 2),
    # A self-loop is one relationship of weight 1 in m = 2 and adds 2 to its node's degree in every
    # orientation: the two singletons score (1/2 - (3/4)^2) + (0 - (1/4)^2), not a value relative to a
    # doubled self-loop or to one counted half.
    ([("a", "b"), ("a", "a")], [], {"maxIterations": 0}, -0.125, 1),
    ([("a", "b"), ("a", "a")], [], {"maxIterations": 0, "orientation": "UNDIRECTED"}, -0.125, 1),
    # Moving on, the two form one community in both orientations.
    ([("a", "b"), ("a", "a")], [], {}, 0.0, 2),
    ([("a", "b"), ("a", "a")], [], {"orientation": "UNDIRECTED"}, 0.0, 2),
])
def test_louvain_summary_cases(db, edges, extra, config, modularity, levels):
    create(db, edges, extra)
    with db.begin() as tx:
        row = tx.execute("CALL pelmanor.louvain.stats($c) YIELD modularity, ranLevels", {"c": config}).data()[0]
        assert abs(row["modularity"] - modularity) < 1e-12
        assert row["ranLevels"] == levels


@pytest.mark.parametrize("algorithm", ["louvain", "leiden", "labelPropagation"])
def test_empty_projection(db, algorithm):
    create(db, TRIANGLES)
    with db.begin() as tx:
        assert tx.execute(f"CALL pelmanor.{algorithm}.stream({{nodeLabels: []}})").data() == []
        row = tx.execute(f"CALL pelmanor.{algorithm}.stats({{nodeLabels: []}})").data()[0]
        assert (row["nodeCount"], row["communityCount"]) == (0, 0)
        # No modularity and no level count for an empty projection.
        assert row.get("modularity") is None and row.get("ranLevels") is None


def test_nodes_outside_the_projection_are_not_voters_nor_written(db):
    create(db, [("a", "b"), ("b", "c")])
    with db.begin() as tx:
        tx.execute("MATCH (v:V {name: 'b'}) SET v:Hidden REMOVE v:V")
        tx.execute("MATCH (v {name: 'a'}) SET v:Keep")
        tx.execute("MATCH (v {name: 'c'}) SET v:Keep")
        for algorithm in ["labelPropagation", "louvain", "leiden"]:
            assert communities(tx, algorithm, {"nodeLabels": ["Keep"]}) == {"a": "a", "c": "c"}
        tx.execute("CALL pelmanor.labelPropagation.write({nodeLabels: ['Keep'], writeProperty: 'p'})")
        assert tx.execute("MATCH (v) RETURN v.name AS n, v.p AS p ORDER BY n").data() == [
            {"n": "a", "p": 0}, {"n": "b", "p": None}, {"n": "c", "p": 2}]


def test_label_propagation_nan_votes_keep_a_node_in_its_own_community(db):
    # The only vote c receives is NaN, so no label wins and c keeps its own; a and b still see each other.
    create(db, [("a", "b"), ("c", "b")])
    with db.begin() as tx:
        tx.execute("MATCH (:V {name: 'c'})-[r]->() SET r.w = 0.0 / 0.0")
        got = communities(tx, "labelPropagation", {"relationshipWeightProperty": "w", "maxIterations": 1})
        assert got["c"] == "c" and got["a"] == got["b"]


# ---- the community property ------------------------------------------------------------------------------

@pytest.mark.parametrize("values, count", [
    ({"a": 1, "b": 1.0, "c": "1"}, 3),
    ({"a": 0.0, "b": -0.0, "c": 0.0}, 2),
    ({"a": True, "b": True, "c": "true"}, 2),
    ({"a": 7, "b": 7, "c": 7}, 1),
    ({"a": None, "b": None, "c": None}, 3),
    ({"a": [1], "b": [1], "c": 5}, 3),
    ({"a": "x", "b": "x", "c": None}, 2),
])
def test_community_keys(db, values, count):
    create(db, LONE)
    set_property(db, values)
    with db.begin() as tx:
        assert stats(tx, "modularity", {"communityProperty": "c"})["communityCount"] == count
        assert stats(tx, "conductance", {"communityProperty": "c"})["communityCount"] == count


def test_equal_dates_share_a_community(db):
    create(db, LONE)
    with db.begin() as tx:
        tx.execute("MATCH (v:V) SET v.c = CASE v.name WHEN 'c' THEN date('2024-01-03') ELSE date('2024-01-02') END")
        assert stats(tx, "modularity", {"communityProperty": "c"})["communityCount"] == 2


# (edges, extra nodes, property values, config, modularity, conductance (min, max, mean), communityCount)
SCORE_CASES = [
    (TRIANGLES, [], {**dict.fromkeys("abc", 1), **dict.fromkeys("def", 2)}, {}, 5 / 14, (1 / 7, 1 / 7, 1 / 7), 2),
    (TRIANGLES, [], {**dict.fromkeys("abc", 1), **dict.fromkeys("def", 2)}, {"orientation": "UNDIRECTED"},
     5 / 14, (1 / 7, 1 / 7, 1 / 7), 2),
    # One community: modularity 0 and the whole-volume community is skipped.
    (TRIANGLES, [], dict.fromkeys("abcdef", 1), {}, 0.0, (0.0, 0.0, 0.0), 1),
    # No property: singletons; on a lone triangle modularity -1/3 and every conductance 1.
    (LONE, [], {}, {}, -1 / 3, (1.0, 1.0, 1.0), 3),
    # An isolated node of its own community has volume 0: counted, not scored.
    (LONE, ["x"], {"a": 1, "b": 1, "c": 2, "x": 3}, {}, 1 / 3 - (4 / 6) ** 2 - (2 / 6) ** 2, (1.0, 1.0, 1.0), 3),
    ([], ["x", "y"], {"x": 1, "y": 1}, {}, 0.0, (0.0, 0.0, 0.0), 1),
    # Weights all 0.0: nothing to score.
    ([(a, b, 0.0) for a, b in TRIANGLES], [], {}, {"relationshipWeightProperty": "w"}, 0.0, (0.0, 0.0, 0.0), 6),
    (TRIANGLES, [], {}, {"nodeLabels": []}, 0.0, (0.0, 0.0, 0.0), 0),
]


@pytest.mark.parametrize("edges, extra, values, config, modularity, conductance, count", SCORE_CASES)
def test_score_cases(db, edges, extra, values, config, modularity, conductance, count):
    create(db, edges, extra)
    set_property(db, values)
    with db.begin() as tx:
        m = stats(tx, "modularity", {"communityProperty": "c", **config})
        assert m["communityCount"] == count
        assert abs(m["modularity"] - modularity) < 1e-12
        c = stats(tx, "conductance", {"communityProperty": "c", **config})
        assert c["communityCount"] == count
        got = (c["minConductance"], c["maxConductance"], c["meanConductance"])
        assert all(abs(x - y) < 1e-12 for x, y in zip(got, conductance)), got


# ---- errors --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("query, message", [
    ("CALL pelmanor.modularity.stats({})", "pelmanor.modularity.stats` failed: invalid algorithm config: "
                                           "communityProperty is required"),
    ("CALL pelmanor.conductance.stats({communityProperty: 3})",
     "pelmanor.conductance.stats` failed: invalid algorithm config: config key `communityProperty` has wrong type "
     "(expected string, got INTEGER)"),
    ("CALL pelmanor.modularity.stats({communityProperty: null})",
     "pelmanor.modularity.stats` failed: invalid algorithm config: config key `communityProperty` has wrong type "
     "(expected string, got NULL)"),
    ("CALL pelmanor.modularity.write({communityProperty: 'c', writeProperty: 'x'})",
     "pelmanor.modularity.write` failed: algorithm `modularity` does not support .write mode"),
    ("CALL pelmanor.conductance.write({})",
     "pelmanor.conductance.write` failed: algorithm `conductance` does not support .write mode"),
    ("CALL pelmanor.louvain.stats({maxLevels: 'x', maxIterations: 1.5})",
     "pelmanor.louvain.stats` failed: invalid algorithm config: config key `maxLevels` has wrong type "
     "(expected integer, got STRING)"),
    ("CALL pelmanor.leiden.stats({maxIterations: 1.5})",
     "pelmanor.leiden.stats` failed: invalid algorithm config: config key `maxIterations` has wrong type "
     "(expected integer, got FLOAT)"),
    ("CALL pelmanor.louvain.stats({tolerance: 'tight'})",
     "pelmanor.louvain.stats` failed: invalid algorithm config: config key `tolerance` has wrong type "
     "(expected float, got STRING)"),
    ("CALL pelmanor.labelPropagation.stats({maxIterations: 2.0})",
     "pelmanor.labelPropagation.stats` failed: invalid algorithm config: config key `maxIterations` has wrong "
     "type (expected integer, got FLOAT)"),
    ("CALL pelmanor.labelPropagation.write({})",
     "pelmanor.labelPropagation.write` failed: invalid algorithm config: writeProperty is required for .write "
     "mode"),
    ("CALL pelmanor.louvain.stats({orientation: 'up'})",
     "pelmanor.louvain.stats` failed: invalid algorithm config: config key `orientation` has invalid value: "
     "expected NATURAL|REVERSE|UNDIRECTED, got up"),
])
def test_errors(db, query, message):
    create(db, LONE)
    with db.begin() as tx:
        assert run_error(tx, query) == "runtime error: algorithm `" + message
        assert tx.execute("MATCH (v) RETURN count(v.x) AS x").data() == [{"x": 0}]


# ---- reference comparisons -------------------------------------------------------------------------------

def random_graph(db, rng, nodes, edges, weighted=False):
    """A random directed graph without self-loops, parallel and reciprocal relationships included; answers
    the reference as an undirected networkx MultiGraph (weights of parallel relationships add up) and the
    key k of every node id."""
    pairs = []
    while len(pairs) < edges:
        a, b = rng.randrange(nodes), rng.randrange(nodes)
        if a != b:
            pairs.append((a, b, round(rng.uniform(0.5, 3.0), 3) if weighted else 1.0))
    with db.begin() as tx:
        tx.execute("CREATE INDEX v_k FOR (v:V) ON (v.k)")
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS k CREATE (:V {k: k, c: k % 5})", {"n": nodes})
        tx.execute("UNWIND $p AS p MATCH (a:V {k: p[0]}), (b:V {k: p[1]}) CREATE (a)-[:E {w: p[2]}]->(b)",
                   {"p": [list(p) for p in pairs]})
        key = {r["i"]: r["k"] for r in tx.execute("MATCH (v:V) RETURN id(v) AS i, v.k AS k").data()}
    g = nx.MultiGraph()
    g.add_nodes_from(range(nodes))
    for a, b, w in pairs:
        g.add_edge(a, b, weight=w)
    return g, key


def partition(tx, algorithm, key, config):
    rows = tx.execute(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config}).data()
    groups = {}
    for r in rows:
        groups.setdefault(r["communityId"], set()).add(r["nodeId"])
    for cid, members in groups.items():
        assert cid == min(members)
    return [{key[i] for i in members} for members in groups.values()]


def igraph_of(g, weighted):
    simple = nx.Graph()
    simple.add_nodes_from(g.nodes)
    for a, b, w in g.edges(data="weight"):
        simple.add_edge(a, b, weight=simple.get_edge_data(a, b, {"weight": 0.0})["weight"] + w)
    ig = igraph.Graph(n=g.number_of_nodes(), edges=list(simple.edges()))
    ig.es["weight"] = [w for _, _, w in simple.edges(data="weight")]
    return ig


@pytest.mark.parametrize("seed, weighted", [(1, False), (2, True), (3, False), (4, True)])
def test_louvain_and_leiden_quality_against_networkx_and_igraph(db, seed, weighted):
    rng = random.Random(seed)
    nodes = rng.randrange(40, 90)
    g, key = random_graph(db, rng, nodes, edges=rng.randrange(nodes, 3 * nodes), weighted=weighted)
    config = {"relationshipWeightProperty": "w"} if weighted else {}
    ig = igraph_of(g, weighted)
    random.seed(seed)  # python-igraph draws from the random module: its answers repeat from run to run
    reference = {
        "multilevel": ig.modularity(ig.community_multilevel(weights="weight").membership, weights="weight"),
        "leiden": ig.modularity(ig.community_leiden(objective_function="modularity", weights="weight",
                                                    n_iterations=-1).membership, weights="weight"),
        "networkx": nx.community.modularity(g, nx.community.louvain_communities(g, seed=seed)),
    }
    with db.begin() as tx:
        louvain = partition(tx, "louvain", key, config)
        reported = tx.execute("CALL pelmanor.louvain.stats($c) YIELD modularity", {"c": config}).data()[0]
        ours = nx.community.modularity(g, louvain)
        assert abs(reported["modularity"] - ours) < 1e-9
        # The same partition stored and scored.
        for number, members in enumerate(louvain):
            tx.execute("MATCH (v:V) WHERE v.k IN $m SET v.lv = $n", {"m": sorted(members), "n": number})
        scored = stats(tx, "modularity", {"communityProperty": "lv", **config})["modularity"]
        assert abs(scored - ours) < 1e-9
        leiden = partition(tx, "leiden", key, config)
        for members in leiden:
            assert nx.is_connected(g.subgraph(members))
        leiden_q = nx.community.modularity(g, leiden)
    print(f"seed {seed}: louvain {ours:.4f} leiden {leiden_q:.4f} references {reference}")
    assert ours >= 0.99 * reference["multilevel"] and leiden_q >= 0.99 * reference["leiden"]


@pytest.mark.parametrize("seed, orientation", [(5, "NATURAL"), (6, "UNDIRECTED"), (7, "REVERSE")])
def test_stored_partition_scores_match_networkx(db, seed, orientation):
    rng = random.Random(seed)
    g, key = random_graph(db, rng, 60, edges=150, weighted=True)
    groups = [{k for k in g.nodes if k % 5 == r} for r in range(5)]
    config = {"relationshipWeightProperty": "w", "orientation": orientation, "communityProperty": "c"}
    with db.begin() as tx:
        m = stats(tx, "modularity", config)
        c = stats(tx, "conductance", config)
    assert m["communityCount"] == 5 and c["communityCount"] == 5
    assert abs(m["modularity"] - nx.community.modularity(g, groups)) < 1e-6
    phis = [nx.conductance(g, s, weight="weight") for s in groups]
    assert abs(c["minConductance"] - min(phis)) < 1e-6
    assert abs(c["maxConductance"] - max(phis)) < 1e-6
    assert abs(c["meanConductance"] - sum(phis) / len(phis)) < 1e-6


def assert_settled(g, labels, weighted):
    """Every node's label is the greatest vote total among its neighbours' labels, the smallest label among
    equal totals."""
    for v in g.nodes:
        totals = {}
        for _, u, w in g.edges(v, data="weight"):
            totals[labels[u]] = totals.get(labels[u], 0.0) + (w if weighted else 1.0)
        if not totals:
            continue
        best = max(totals.values())
        assert labels[v] == min(lab for lab, t in totals.items() if math.isclose(t, best)), (v, totals)


@pytest.mark.parametrize("seed, weighted", [(8, False), (9, True), (10, False)])
def test_label_propagation_settles_on_vote_maxima(db, seed, weighted):
    rng = random.Random(seed)
    g, key = random_graph(db, rng, 70, edges=rng.randrange(70, 200), weighted=weighted)
    config = {"maxIterations": 1000, **({"relationshipWeightProperty": "w"} if weighted else {})}
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.labelPropagation.stream($c)", {"c": config}).data()
    labels = {key[r["nodeId"]]: r["communityId"] for r in rows}
    assert set(labels) == set(g.nodes)
    assert_settled(g, labels, weighted)
    print("reference label propagation communities:", len(nx.community.label_propagation_communities(nx.Graph(g))),
          "ours:", len(set(labels.values())))


def test_label_propagation_on_a_path(db):
    create(db, [("a", "b"), ("b", "c"), ("c", "d")])
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.labelPropagation.stream({maxIterations: 100})").data()
        names = {r["i"]: r["n"] for r in tx.execute("MATCH (v) RETURN id(v) AS i, v.name AS n").data()}
    g = nx.MultiGraph([("a", "b"), ("b", "c"), ("c", "d")])
    labels = {names[r["nodeId"]]: r["communityId"] for r in rows}
    assert_settled(g, labels, False)


DETERMINISM_QUERIES = ["CALL pelmanor.louvain.stream({})", "CALL pelmanor.leiden.stream({})",
                       "CALL pelmanor.labelPropagation.stream({})",
                       "CALL pelmanor.louvain.stream({relationshipWeightProperty: 'w', orientation: 'UNDIRECTED'})",
                       "CALL pelmanor.labelPropagation.stream({relationshipWeightProperty: 'w'})",
                       "CALL pelmanor.louvain.stats({}) YIELD modularity, ranLevels",
                       "CALL pelmanor.modularity.stats({communityProperty: 'c'}) YIELD modularity, communityCount"]


def test_one_worker_and_all_give_the_same_results(tmp_path):
    import pelmanor
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    rng = random.Random(12)
    with db.begin() as tx:
        tx.execute("CREATE INDEX v_k FOR (v:V) ON (v.k)")
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 19999) AS k CREATE (:V {k: k, c: k % 97})")
        pairs = [[rng.randrange(20000), rng.randrange(20000), rng.choice([0.5, 1.0, 2.25])] for _ in range(30000)]
        # Dense blocks of near ids give communities to find.
        pairs += [[k, k + rng.randrange(1, 20), 1.0] for k in range(0, 19980)]
        tx.execute("UNWIND $p AS p MATCH (a:V {k: p[0]}), (b:V {k: p[1]}) CREATE (a)-[:E {w: p[2]}]->(b)",
                   {"p": pairs})
    db.close()
    outs = rows_with_one_worker_and_all(path, DETERMINISM_QUERIES)
    assert outs[0] == outs[1]
    assert len(outs[0]) > 1000


# A graph on which refinement splits a community of the first level's local moving: {1, 3, 8, 13} is one
# community there, and 1-13 and 3-8 are its refined communities.
SPLIT_BY_REFINEMENT = [(0, 5), (0, 9), (0, 10), (0, 13), (0, 14), (1, 8), (1, 13), (2, 5), (2, 6), (2, 9), (3, 8),
                       (3, 13), (3, 14), (4, 7), (5, 7), (5, 10), (6, 12), (7, 11), (8, 10), (9, 13), (10, 12),
                       (10, 13)]


def test_leiden_reports_the_refined_partition(db):
    # Nodes in numeric order, so that node k has the k-th id.
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 14) AS k CREATE (:V {name: toString(k)})")
        tx.execute("UNWIND $e AS e MATCH (a:V {name: toString(e[0])}), (b:V {name: toString(e[1])}) "
                   "CREATE (a)-[:R]->(b)", {"e": [list(e) for e in SPLIT_BY_REFINEMENT]})
    with db.begin() as tx:
        moved = communities(tx, "louvain", {"maxLevels": 1})
        refined = communities(tx, "leiden", {"maxLevels": 1})
    assert moved["3"] == moved["8"] == moved["1"] == moved["13"]
    assert refined["3"] == refined["8"] != refined["1"] == refined["13"]
    # Every refined community lies inside one community of local moving.
    for a in refined:
        for b in refined:
            if refined[a] == refined[b]:
                assert moved[a] == moved[b]
    assert len(set(refined.values())) == len(set(moved.values())) + 1
