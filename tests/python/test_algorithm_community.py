"""Connected components, core values and triangle counts through CALL pelmanor.wcc / scc / kCore /
triangleCount: the worked examples, a table of edge cases per algorithm, the summary and write rows, write-back that is logged, indexed and
survives a kill, configuration errors, and comparisons with networkx and python-igraph on random graphs."""

import os
import random
import subprocess
import sys

import igraph
import networkx as nx
import pytest

import pelmanor
from algorithm_graphs import rows_with_one_worker_and_all
from query_helpers import killed_writer


@pytest.fixture
def db(tmp_path):
    database = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield database
    database.close()


def build(db, create):
    with db.begin() as tx:
        tx.execute(create)


def named(tx, algorithm, config=None):
    """Answers {name: communityId} of a stream run, the nodes named by their `n` property."""
    rows = tx.execute(f"CALL pelmanor.{algorithm}.stream($c) YIELD nodeId, communityId "
                      "MATCH (x) WHERE id(x) = nodeId RETURN x.n AS n, communityId",
                      {"c": config or {}}).data()
    return {r["n"]: r["communityId"] for r in rows}


def ids(tx):
    return {r["n"]: r["i"] for r in tx.execute("MATCH (x) RETURN x.n AS n, id(x) AS i").data()}


def by_id(tx, groups):
    """Turns {name: name-of-component-id} into {name: node id}."""
    i = ids(tx)
    return {k: i[v] for k, v in groups.items()}


def test_scc_worked_example(db):
    build(db, "CREATE (a {n: 'a'}), (b {n: 'b'}), (c {n: 'c'}), (d {n: 'd'}), "
              "(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (c)-[:R]->(d)")
    with db.begin() as tx:
        i = ids(tx)
        r = tx.execute("CALL pelmanor.scc.stream({}) YIELD nodeId, communityId")
        assert r.columns == ["nodeId", "communityId"]
        assert r.data() == [{"nodeId": i[k], "communityId": i["d"] if k == "d" else i["a"]} for k in "abcd"]
        r = tx.execute("CALL pelmanor.scc.stats({})")
        assert r.columns == ["communityCount", "computeMillis", "largestCommunitySize", "nodeCount",
                             "smallestCommunitySize"]
        row = r.data()[0]
        assert list(row) == r.columns
        assert isinstance(row["computeMillis"], float) and row["computeMillis"] >= 0.0
        del row["computeMillis"]
        assert row == {"communityCount": 2, "largestCommunitySize": 3, "nodeCount": 4, "smallestCommunitySize": 1}


def test_k_core_worked_example(db):
    build(db, "CREATE (a {n: 'a'}), (b {n: 'b'}), (c {n: 'c'}), (d {n: 'd'}), (p {n: 'p'}), "
              "(a)-[:R]->(b), (a)-[:R]->(c), (a)-[:R]->(d), (b)-[:R]->(c), (d)-[:R]->(b), (c)-[:R]->(d), "
              "(p)-[:R]->(a)")
    with db.begin() as tx:
        assert named(tx, "kCore") == {"a": 3, "b": 3, "c": 3, "d": 3, "p": 1}


WCC_CASES = [
    # (relationships, config, expected components as {node: member naming the id})
    ("(a)-[:R]->(b), (c)-[:R]->(b)", {}, {"a": "a", "b": "a", "c": "a", "x": "x"}),
    ("(a)-[:R]->(b), (c)-[:R]->(b)", {"orientation": "REVERSE"}, {"a": "a", "b": "a", "c": "a", "x": "x"}),
    ("(a)-[:R]->(b), (c)-[:R]->(b)", {"orientation": "UNDIRECTED"}, {"a": "a", "b": "a", "c": "a", "x": "x"}),
    ("(x)-[:R]->(x), (x)-[:R]->(x)", {}, {"a": "a", "b": "b", "c": "c", "x": "x"}),
    ("(c)-[:R]->(b), (b)-[:S]->(a)", {"relationshipTypes": ["R"]}, {"a": "a", "b": "b", "c": "b", "x": "x"}),
    # b has no label L: a and c stay apart, b gets no row.
    ("(a)-[:R]->(b), (c)-[:R]->(b)", {"nodeLabels": ["L"]}, {"a": "a", "c": "c", "x": "x"}),
    ("(c)-[:R]->(x)", {"relationshipWeightProperty": "w"}, {"a": "a", "b": "b", "c": "c", "x": "c"}),
]

SCC_CASES = [
    ("(a)-[:R]->(b), (b)-[:R]->(c)", {}, {"a": "a", "b": "b", "c": "c", "x": "x"}),
    ("(x)-[:R]->(x)", {}, {"a": "a", "b": "b", "c": "c", "x": "x"}),
    ("(a)-[:R]->(b), (b)-[:R]->(a), (a)-[:R]->(c)", {}, {"a": "a", "b": "a", "c": "c", "x": "x"}),
    ("(a)-[:R]->(b), (b)-[:R]->(a), (a)-[:R]->(c)", {"orientation": "REVERSE"},
     {"a": "a", "b": "a", "c": "c", "x": "x"}),
    ("(a)-[:R]->(b), (b)-[:R]->(c)", {"orientation": "UNDIRECTED"}, {"a": "a", "b": "a", "c": "a", "x": "x"}),
    ("(c)-[:R]->(b), (b)-[:R]->(c), (b)-[:S]->(a), (a)-[:S]->(c)", {"relationshipTypes": ["S"]},
     {"a": "a", "b": "b", "c": "c", "x": "x"}),
    ("(c)-[:R]->(b), (b)-[:R]->(a), (a)-[:R]->(c)", {"relationshipTypes": []},
     {"a": "a", "b": "b", "c": "c", "x": "x"}),
]

K_CORE_CASES = [
    ("(x)-[:R]->(x)", {}, {"a": 0, "b": 0, "c": 0, "x": 0}),
    ("(a)-[:R]->(b), (c)-[:R]->(b)", {}, {"a": 1, "b": 1, "c": 1, "x": 0}),
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a)", {}, {"a": 2, "b": 2, "c": 2, "x": 0}),
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (x)-[:R]->(a)", {}, {"a": 2, "b": 2, "c": 2, "x": 1}),
    # Parallel and reciprocal relationships are separate entries.
    ("(a)-[:R]->(b), (a)-[:R]->(b)", {}, {"a": 2, "b": 2, "c": 0, "x": 0}),
    ("(a)-[:R]->(b), (b)-[:R]->(a)", {}, {"a": 2, "b": 2, "c": 0, "x": 0}),
    # Under UNDIRECTED both visits meet every relationship: every value doubles.
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (x)-[:R]->(a)", {"orientation": "UNDIRECTED"},
     {"a": 4, "b": 4, "c": 4, "x": 2}),
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (x)-[:R]->(a)", {"orientation": "REVERSE"},
     {"a": 2, "b": 2, "c": 2, "x": 1}),
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (x)-[:R]->(a)", {"relationshipWeightProperty": "w"},
     {"a": 2, "b": 2, "c": 2, "x": 1}),
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a)", {"nodeLabels": ["L"]}, {"a": 1, "c": 1, "x": 0}),
]


@pytest.mark.parametrize("algorithm, rels, config, expected",
                         [("wcc",) + c for c in WCC_CASES] + [("scc",) + c for c in SCC_CASES] +
                         [("kCore",) + c for c in K_CORE_CASES])
def test_edge_cases(db, algorithm, rels, config, expected):
    build(db, "CREATE (a:L {n: 'a', w: 1.5}), (b {n: 'b'}), (c:L {n: 'c'}), (x:L {n: 'x'}), " + rels)
    with db.begin() as tx:
        got = named(tx, algorithm, config)
        if algorithm == "kCore":
            assert got == expected
        else:
            assert got == by_id(tx, expected)


@pytest.mark.parametrize("algorithm", ["wcc", "scc", "kCore"])
def test_empty_projection(db, algorithm):
    build(db, "CREATE (a {n: 'a'})-[:R]->(b {n: 'b'})")
    with db.begin() as tx:
        assert tx.execute(f"CALL pelmanor.{algorithm}.stream({{nodeLabels: []}})").data() == []
        row = tx.execute(f"CALL pelmanor.{algorithm}.stats({{nodeLabels: []}}) "
                         "YIELD communityCount, nodeCount, largestCommunitySize, smallestCommunitySize").data()
        assert row == [{"communityCount": 0, "nodeCount": 0, "largestCommunitySize": None,
                        "smallestCommunitySize": None}]
        r = tx.execute(f"CALL pelmanor.{algorithm}.write({{nodeLabels: [], writeProperty: 'c'}}) "
                       "YIELD nodePropertiesWritten, propertiesWritten")
        assert r.data() == [{"nodePropertiesWritten": 0, "propertiesWritten": 0}]
        assert tx.execute("MATCH (x) RETURN count(x.c) AS c").data() == [{"c": 0}]


def test_components_are_named_by_their_smallest_id(db):
    # Components {3, 7} and {5} among isolated others that the labels leave out.
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 8) AS k CREATE (:V {k: k})")
        tx.execute("MATCH (a:V {k: 7}), (b:V {k: 3}) CREATE (a)-[:R]->(b)")
        tx.execute("MATCH (v:V) WHERE v.k IN [3, 5, 7] SET v:C")
        k_of = {r["i"]: r["k"] for r in tx.execute("MATCH (v:V) RETURN id(v) AS i, v.k AS k").data()}
        assert all(i == k for i, k in k_of.items())
        rows = tx.execute("CALL pelmanor.wcc.stream({nodeLabels: ['C']})").data()
        assert rows == [{"nodeId": 3, "communityId": 3}, {"nodeId": 5, "communityId": 5},
                        {"nodeId": 7, "communityId": 3}]
        stats = tx.execute("CALL pelmanor.wcc.stats({nodeLabels: ['C']}) YIELD communityCount, "
                           "largestCommunitySize, smallestCommunitySize, nodeCount").data()
        assert stats == [{"communityCount": 2, "largestCommunitySize": 2, "smallestCommunitySize": 1,
                          "nodeCount": 3}]
        # One yielded column: the rows carry that cell only.
        assert tx.execute("CALL pelmanor.wcc.stream({nodeLabels: ['C']}) YIELD communityId "
                          "RETURN collect(communityId) AS c").data() == [{"c": [3, 5, 3]}]
        # k-core stats of a triangle plus one isolated node.
        tx.execute("MATCH (a:V {k: 0}), (b:V {k: 1}), (c:V {k: 2}) CREATE (a)-[:R]->(b), (b)-[:R]->(c), "
                   "(c)-[:R]->(a) SET a:T, b:T, c:T")
        tx.execute("MATCH (v:V {k: 8}) SET v:T")
        stats = tx.execute("CALL pelmanor.kCore.stats({nodeLabels: ['T']}) YIELD communityCount, "
                           "largestCommunitySize, smallestCommunitySize, nodeCount").data()
        assert stats == [{"communityCount": 2, "largestCommunitySize": 3, "smallestCommunitySize": 1,
                          "nodeCount": 4}]


def test_wcc_write_replaces_values_and_is_indexed(db):
    build(db, "CREATE (a:N {n: 'a', comp: 'text'})-[:R]->(b:N {n: 'b'}), (c:N {n: 'c'}), (d:M {n: 'd'})")
    with db.begin() as tx:
        tx.execute("CREATE INDEX comp_idx FOR (x:N) ON (x.comp)")
    with db.begin() as tx:
        r = tx.execute("CALL pelmanor.wcc.write({writeProperty: 'comp', nodeLabels: ['N']}) "
                       "YIELD nodePropertiesWritten")
        assert r.data() == [{"nodePropertiesWritten": 3}]
        assert r.stats == {"properties_set": 3}
        r = tx.execute("CALL pelmanor.wcc.write({writeProperty: 'comp2'})")
        assert r.columns == ["communityCount", "largestCommunitySize", "nodeCount", "smallestCommunitySize",
                             "computeMillis", "writeMillis", "nodePropertiesWritten", "propertiesWritten"]
        row = r.data()[0]
        assert list(row) == r.columns
        assert (row["nodeCount"], row["communityCount"], row["nodePropertiesWritten"],
                row["propertiesWritten"]) == (4, 3, 4, 4)
        assert isinstance(row["writeMillis"], float)
        i = ids(tx)
        rows = tx.execute("MATCH (x) RETURN x.n AS n, x.comp AS comp ORDER BY n").data()
        assert rows == [{"n": "a", "comp": i["a"]}, {"n": "b", "comp": i["a"]}, {"n": "c", "comp": i["c"]},
                        {"n": "d", "comp": None}]
        found = tx.execute("MATCH (x:N) WHERE x.comp = $c RETURN x.n AS n ORDER BY n", {"c": i["a"]}).data()
        assert found == [{"n": "a"}, {"n": "b"}]
        assert tx.execute("MATCH (x:N) WHERE x.comp = 'text' RETURN x").data() == []


def test_write_without_write_property_changes_nothing(db):
    build(db, "CREATE (a {n: 'a'})-[:R]->(b {n: 'b'})")
    with db.begin() as tx:
        for algorithm in ["wcc", "scc", "kCore"]:
            with pytest.raises(pelmanor.PelmanorError) as e:
                tx.execute(f"CALL pelmanor.{algorithm}.write({{}}) YIELD nodeCount")
            assert str(e.value) == (f"runtime error: algorithm `pelmanor.{algorithm}.write` failed: invalid "
                                    "algorithm config: writeProperty is required for .write mode")
        assert tx.execute("MATCH (x) RETURN count(x.c) AS c").data() == [{"c": 0}]


@pytest.mark.parametrize("query, message", [
    ("CALL pelmanor.wcc.stream({nodeLabels: 'T'}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.wcc.stream` failed: invalid algorithm config: config key "
     "`nodeLabels` has wrong type (expected list of strings, got STRING)"),
    ("CALL pelmanor.scc.stats({orientation: 'sideways'})",
     "runtime error: algorithm `pelmanor.scc.stats` failed: invalid algorithm config: config key "
     "`orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got sideways"),
    ("CALL pelmanor.kCore.write({writeProperty: 3})",
     "runtime error: algorithm `pelmanor.kCore.write` failed: invalid algorithm config: config key "
     "`writeProperty` has wrong type (expected string, got INTEGER)"),
    ("CALL pelmanor.wcc.stream({relationshipTypes: ['NOPE']}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.wcc.stream` failed: unknown edge type `NOPE`"),
])
def test_errors(db, query, message):
    build(db, "CREATE (a {n: 'a'})-[:R]->(b {n: 'b'})")
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as e:
            tx.execute(query)
        assert str(e.value) == message


def test_unknown_keys_are_no_error(db):
    build(db, "CREATE (a {n: 'a'})-[:R]->(b {n: 'b'})")
    with db.begin() as tx:
        assert tx.execute("CALL pelmanor.scc.stats({someKey: 1, concurrency: 2}) YIELD nodeCount").data() == [
            {"nodeCount": 2}]


def test_committed_write_back_survives_a_kill(tmp_path):
    path = str(tmp_path / "g.pmdb")
    killed_writer(path, ["CREATE (a:N {n: 'a'})-[:R]->(b:N {n: 'b'}), (c:N {n: 'c'})"], [
        "CALL pelmanor.wcc.write({writeProperty: 'comp'}) YIELD nodeCount",
        "CALL pelmanor.kCore.write({writeProperty: 'core'}) YIELD nodeCount",
        "CALL pelmanor.triangleCount.write({writeProperty: 'tc'}) YIELD nodeCount",
])
    db = pelmanor.open(path)
    with db.begin() as tx:
        i = ids(tx)
        assert tx.execute("MATCH (x:N) RETURN x.n AS n, x.comp AS comp, x.core AS core, "
                          "x.tc_triangleCount AS t ORDER BY n").data() == [
            {"n": "a", "comp": i["a"], "core": 1, "t": 0.0}, {"n": "b", "comp": i["a"], "core": 1, "t": 0.0},
            {"n": "c", "comp": i["c"], "core": 0, "t": 0.0}]
    db.close()


# ---- reference comparisons ---------------------------------------------------------------------------

def random_graph(db, rng, nodes, edges, deletes, simple=False):
    """Creates a random directed graph in pelmanor and networkx; answers (networkx graph, key of each id).
    Not simple: parallel relationships, reciprocal pairs and self-loops included."""
    g = nx.MultiDiGraph()
    if simple:
        pairs = set()
        while len(pairs) < edges:
            a, b = rng.sample(range(nodes), 2)
            if (b, a) not in pairs:
                pairs.add((a, b))
        pairs = sorted(pairs)
    else:
        pairs = [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(edges)]
    with db.begin() as tx:
        tx.execute("CREATE INDEX v_k FOR (v:V) ON (v.k)")
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS k CREATE (:V {k: k})", {"n": nodes})
        tx.execute("UNWIND $pairs AS p MATCH (a:V {k: p[0]}), (b:V {k: p[1]}) CREATE (a)-[:E]->(b)",
                   {"pairs": [list(p) for p in pairs]})
        g.add_nodes_from(range(nodes))
        g.add_edges_from(pairs)
        gone = rng.sample(range(nodes), deletes)
        tx.execute("MATCH (n:V) WHERE n.k IN $gone DETACH DELETE n", {"gone": gone})
        g.remove_nodes_from(gone)
        key = {r["i"]: r["k"] for r in tx.execute("MATCH (v:V) RETURN id(v) AS i, v.k AS k").data()}
    return g, key


def partition_by_id(tx, algorithm, key, config=None):
    rows = tx.execute(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config or {}}).data()
    groups = {}
    for r in rows:
        groups.setdefault(r["communityId"], set()).add(r["nodeId"])
    # Each id is the smallest node id of its component.
    for cid, members in groups.items():
        assert cid == min(members)
    return {frozenset(key[i] for i in members) for members in groups.values()}


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_components_match_networkx_and_igraph(db, seed):
    rng = random.Random(seed)
    g, key = random_graph(db, rng, nodes=rng.randrange(30, 120), edges=rng.randrange(20, 150), deletes=5)
    weak = {frozenset(c) for c in nx.weakly_connected_components(g)}
    strong = {frozenset(c) for c in nx.strongly_connected_components(g)}
    names = list(g.nodes)
    ig = igraph.Graph(n=len(names), edges=[(names.index(a), names.index(b)) for a, b in g.edges()],
                      directed=True)
    assert {frozenset(names[i] for i in c) for c in ig.connected_components("strong")} == strong
    with db.begin() as tx:
        assert partition_by_id(tx, "wcc", key) == weak
        assert partition_by_id(tx, "wcc", key, {"orientation": "UNDIRECTED"}) == weak
        assert partition_by_id(tx, "scc", key) == strong
        assert partition_by_id(tx, "scc", key, {"orientation": "REVERSE"}) == strong
        assert partition_by_id(tx, "scc", key, {"orientation": "UNDIRECTED"}) == weak
        stats = tx.execute("CALL pelmanor.scc.stats({}) YIELD communityCount, largestCommunitySize, "
                           "smallestCommunitySize, nodeCount").data()[0]
        sizes = [len(c) for c in strong]
        assert stats == {"communityCount": len(strong), "largestCommunitySize": max(sizes),
                         "smallestCommunitySize": min(sizes), "nodeCount": g.number_of_nodes()}


@pytest.mark.parametrize("seed", [5, 6, 7])
def test_core_numbers_match_networkx_and_igraph(db, seed):
    rng = random.Random(seed)
    g, key = random_graph(db, rng, nodes=60, edges=rng.randrange(60, 250), deletes=4, simple=True)
    simple = nx.Graph(g)
    expected = nx.core_number(simple)
    names = list(simple.nodes)
    ig = igraph.Graph(n=len(names), edges=[(names.index(a), names.index(b)) for a, b in simple.edges()])
    assert dict(zip(names, ig.coreness())) == expected
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.kCore.stream({})").data()
        assert {key[r["nodeId"]]: r["communityId"] for r in rows} == expected
        rows = tx.execute("CALL pelmanor.kCore.stream({orientation: 'UNDIRECTED'})").data()
        assert {key[r["nodeId"]]: r["communityId"] for r in rows} == {k: 2 * v for k, v in expected.items()}
        tx.execute("CALL pelmanor.kCore.write({writeProperty: 'core'}) YIELD nodeCount")
        written = tx.execute("MATCH (v:V) RETURN v.k AS k, v.core AS core").data()
        assert {r["k"]: r["core"] for r in written} == expected


DETERMINISM_QUERIES = ["CALL pelmanor.wcc.stream({})", "CALL pelmanor.scc.stream({})",
                       "CALL pelmanor.kCore.stream({})", "CALL pelmanor.wcc.stream({orientation: 'UNDIRECTED'})",
                       "CALL pelmanor.triangleCount.stream({})"]


def test_one_worker_and_all_give_the_same_results(tmp_path):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    rng = random.Random(9)
    with db.begin() as tx:
        tx.execute("CREATE INDEX v_k FOR (v:V) ON (v.k)")
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 19999) AS k CREATE (:V {k: k})")
        pairs = [[rng.randrange(20000), rng.randrange(20000)] for _ in range(24000)]
        # Triangles inside small blocks of ids, so that there are some to count.
        pairs += [[k, k + rng.randrange(1, 6)] for k in range(0, 19990, 2)]
        tx.execute("UNWIND $p AS p MATCH (a:V {k: p[0]}), (b:V {k: p[1]}) CREATE (a)-[:E]->(b)", {"p": pairs})
    db.close()
    outs = rows_with_one_worker_and_all(path, DETERMINISM_QUERIES)
    assert outs[0] == outs[1]
    assert len(outs[0]) > 1000


# ---- triangle count ----------------------------------------------------------------------------------

def triangles(tx, config=None):
    rows = tx.execute("CALL pelmanor.triangleCount.stream($c) YIELD nodeId, triangleCount, "
                      "localClusteringCoefficient MATCH (x) WHERE id(x) = nodeId "
                      "RETURN x.n AS n, triangleCount AS t, localClusteringCoefficient AS c",
                      {"c": config or {}}).data()
    return {r["n"]: (r["t"], r["c"]) for r in rows}


def test_triangle_count_worked_example(db):
    # Two triangles sharing c (a bowtie).
    build(db, "CREATE (a {n: 'a'}), (b {n: 'b'}), (c {n: 'c'}), (d {n: 'd'}), (e {n: 'e'}), "
              "(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (c)-[:R]->(d), (d)-[:R]->(e), (e)-[:R]->(c)")
    with db.begin() as tx:
        got = triangles(tx)
        assert got.pop("c") == (2.0, pytest.approx(1 / 3))
        assert got == {k: (1.0, 1.0) for k in "abde"}
        r = tx.execute("CALL pelmanor.triangleCount.stream({})")
        assert r.columns == ["nodeId", "triangleCount", "localClusteringCoefficient"]
        assert all(type(row["triangleCount"]) is float for row in r.data())
        r = tx.execute("CALL pelmanor.triangleCount.write({writeProperty: 'tc'})")
        row = r.data()[0]
        assert (row["nodeCount"], row["fieldCount"], row["nodePropertiesWritten"], row["propertiesWritten"]) == (
            5, 2, 5, 10)
        assert r.stats == {"properties_set": 10}
        keys = tx.execute("MATCH (x) UNWIND keys(x) AS k RETURN DISTINCT k ORDER BY k").data()
        assert keys == [{"k": "n"}, {"k": "tc_localClusteringCoefficient"}, {"k": "tc_triangleCount"}]
        assert tx.execute("MATCH (x {n: 'c'}) RETURN x.tc_triangleCount AS t").data() == [{"t": 2.0}]


TRIANGLE_CASES = [
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a)", {},
     {"a": (1.0, 1.0), "b": (1.0, 1.0), "c": (1.0, 1.0), "x": (0.0, 0.0)}),
    ("(a)-[:R]->(b), (c)-[:R]->(b), (c)-[:R]->(a)", {},
     {"a": (1.0, 1.0), "b": (1.0, 1.0), "c": (1.0, 1.0), "x": (0.0, 0.0)}),
    # Reciprocal and parallel relationships join a pair once; a self-loop adds nothing.
    ("(a)-[:R]->(b), (b)-[:R]->(a), (b)-[:R]->(c), (b)-[:R]->(c), (a)-[:R]->(a), (x)-[:R]->(x)", {},
     {"a": (0.0, 0.0), "b": (0.0, 0.0), "c": (0.0, 0.0), "x": (0.0, 0.0)}),
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (x)-[:R]->(a)", {},
     {"a": (1.0, pytest.approx(1 / 3)), "b": (1.0, 1.0), "c": (1.0, 1.0), "x": (0.0, 0.0)}),
    # A star: no triangles.
    ("(x)-[:R]->(a), (x)-[:R]->(b), (x)-[:R]->(c)", {},
     {"a": (0.0, 0.0), "b": (0.0, 0.0), "c": (0.0, 0.0), "x": (0.0, 0.0)}),
    # A complete graph of four nodes.
    ("(a)-[:R]->(b), (a)-[:R]->(c), (a)-[:R]->(x), (b)-[:R]->(c), (x)-[:R]->(b), (c)-[:R]->(x)", {},
     {"a": (3.0, 1.0), "b": (3.0, 1.0), "c": (3.0, 1.0), "x": (3.0, 1.0)}),
    ("(a)-[:R]->(b), (a)-[:R]->(c), (a)-[:R]->(x), (b)-[:R]->(c), (x)-[:R]->(b), (c)-[:R]->(x)",
     {"orientation": "UNDIRECTED"}, {"a": (3.0, 1.0), "b": (3.0, 1.0), "c": (3.0, 1.0), "x": (3.0, 1.0)}),
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a)", {"orientation": "REVERSE", "relationshipWeightProperty": "w"},
     {"a": (1.0, 1.0), "b": (1.0, 1.0), "c": (1.0, 1.0), "x": (0.0, 0.0)}),
    # b is outside the labels: it gets no row and closes no triangle.
    ("(a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a), (x)-[:R]->(a), (x)-[:R]->(c)", {"nodeLabels": ["L"]},
     {"a": (1.0, 1.0), "c": (1.0, 1.0), "x": (1.0, 1.0)}),
]


@pytest.mark.parametrize("rels, config, expected", TRIANGLE_CASES)
def test_triangle_edge_cases(db, rels, config, expected):
    build(db, "CREATE (a:L {n: 'a', w: 2.0}), (b {n: 'b'}), (c:L {n: 'c'}), (x:L {n: 'x'}), " + rels)
    with db.begin() as tx:
        assert triangles(tx, config) == expected


def test_triangle_stats_yield_and_empty(db):
    build(db, "CREATE (a:L {n: 'a'})-[:R]->(b {n: 'b'}), (c:L {n: 'c'})")
    with db.begin() as tx:
        r = tx.execute("CALL pelmanor.triangleCount.stats({})")
        assert r.columns == ["nodeCount", "fieldCount", "computeMillis"]
        row = r.data()[0]
        assert (row["nodeCount"], row["fieldCount"]) == (3, 2) and isinstance(row["computeMillis"], float)
        # The stats row counts the nodes of the projection.
        assert tx.execute("CALL pelmanor.triangleCount.stats({nodeLabels: ['L']}) YIELD nodeCount").data() == [
            {"nodeCount": 2}]
        assert tx.execute("CALL pelmanor.triangleCount.stream({}) YIELD nodeId RETURN collect(nodeId) AS i"
                          ).data() == [{"i": [0, 1, 2]}]
        assert tx.execute("CALL pelmanor.triangleCount.stream({nodeLabels: []})").data() == []
        assert tx.execute("CALL pelmanor.triangleCount.stats({nodeLabels: []}) YIELD nodeCount, fieldCount"
                          ).data() == [{"nodeCount": 0, "fieldCount": 2}]
        with pytest.raises(pelmanor.PelmanorError) as e:
            tx.execute("CALL pelmanor.triangleCount.write({}) YIELD nodeCount")
        assert str(e.value) == ("runtime error: algorithm `pelmanor.triangleCount.write` failed: invalid "
                                "algorithm config: writeProperty is required for .write mode")


@pytest.mark.parametrize("seed", [11, 12, 13])
def test_triangles_match_networkx_and_igraph(db, seed):
    rng = random.Random(seed)
    g, key = random_graph(db, rng, nodes=50, edges=rng.randrange(80, 300), deletes=4)
    simple = nx.Graph(g)
    simple.remove_edges_from(list(nx.selfloop_edges(simple)))
    count = nx.triangles(simple)
    clustering = nx.clustering(simple)
    names = list(simple.nodes)
    ig = igraph.Graph(n=len(names), edges=[(names.index(a), names.index(b)) for a, b in simple.edges()])
    for name, c in zip(names, ig.transitivity_local_undirected(mode="zero")):
        assert c == pytest.approx(clustering[name], abs=1e-12)
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.triangleCount.stream({})").data()
        got = {key[r["nodeId"]]: (r["triangleCount"], r["localClusteringCoefficient"]) for r in rows}
        assert set(got) == set(count)
        for v, (t, c) in got.items():
            assert t == float(count[v])
            assert c == pytest.approx(clustering[v], abs=1e-6)
        tx.execute("CALL pelmanor.triangleCount.write({writeProperty: 'tc'}) YIELD nodeCount")
        written = tx.execute("MATCH (v:V) RETURN v.k AS k, v.tc_triangleCount AS t").data()
        assert {r["k"]: r["t"] for r in written} == {v: float(n) for v, n in count.items()}
