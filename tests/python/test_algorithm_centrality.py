"""The power-iteration and breadth-first centralities through CALL pelmanor.<algorithm>.<mode>: worked
examples, the edge cases that show the definitions (flavours, oscillation, parallel relationships,
sampling), write-back of one and of two values per node, configuration errors, and comparisons with
networkx and python-igraph on seeded random multigraphs with self-loops and deleted nodes."""

import math
import os
import random

import igraph
import networkx as nx
import pytest

import pelmanor


@pytest.fixture
def db(tmp_path):
    database = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield database
    database.close()


def create(db, edges, extra_nodes=()):
    """Nodes named by the letters of `edges` (pairs of names) and `extra_nodes`, in order of appearance."""
    names = []
    for a, b in edges:
        for n in (a, b):
            if n not in names:
                names.append(n)
    names += [n for n in extra_nodes if n not in names]
    with db.begin() as tx:
        tx.execute("UNWIND $names AS n CREATE (:V {name: n})", {"names": names})
        tx.execute("UNWIND $edges AS e MATCH (a:V {name: e[0]}), (b:V {name: e[1]}) CREATE (a)-[:R]->(b)",
                   {"edges": [list(e) for e in edges]})


def by_name(tx, procedure, config, columns=("score",)):
    cols = ", ".join(columns)
    rows = tx.execute(f"CALL pelmanor.{procedure}($c) YIELD nodeId, {cols} "
                      f"MATCH (n) WHERE id(n) = nodeId RETURN n.name AS name, {cols}", {"c": config}).data()
    if len(columns) == 1:
        return {r["name"]: r[columns[0]] for r in rows}
    return {r["name"]: tuple(r[c] for c in columns) for r in rows}


def assert_close(got, expected, tol=1e-4):
    assert set(got) == set(expected)
    for k, v in expected.items():
        if isinstance(v, tuple):
            assert got[k] == pytest.approx(v, abs=tol), k
        else:
            assert got[k] == pytest.approx(v, abs=tol), k


PATH = [("a", "b"), ("b", "c"), ("c", "d")]
CYCLE = [("a", "b"), ("b", "c"), ("c", "a")]

EXAMPLES = [
    ([("a", "b"), ("a", "c"), ("b", "c")], "pageRank.stream", {"maxIterations": 100, "tolerance": 1e-10},
     {"a": 0.1976, "b": 0.2816, "c": 0.5209}),
    (CYCLE, "pageRank.stream", {}, {"a": 1 / 3, "b": 1 / 3, "c": 1 / 3}),
    (CYCLE, "eigenvector.stream", {}, {"a": 0.5774, "b": 0.5774, "c": 0.5774}),
    (CYCLE, "articleRank.stream", {}, {"a": 0.2609, "b": 0.2609, "c": 0.2609}),
    (PATH, "betweenness.stream", {}, {"a": 0.0, "b": 2.0, "c": 2.0, "d": 0.0}),
    (PATH, "betweenness.stream", {"normalize": True}, {"a": 0.0, "b": 1 / 3, "c": 1 / 3, "d": 0.0}),
    # Both directions of every pair count: no halving under UNDIRECTED.
    (PATH, "betweenness.stream", {"orientation": "UNDIRECTED"}, {"a": 0.0, "b": 4.0, "c": 4.0, "d": 0.0}),
    (PATH, "closeness.stream", {}, {"a": 0.5, "b": 2 / 3, "c": 1.0, "d": 0.0}),
    (PATH, "harmonicCloseness.stream", {}, {"a": 0.6111, "b": 0.5, "c": 1 / 3, "d": 0.0}),
    # Edge cases that show the definitions.
    ([("a", "b")], "pageRank.stream", {}, {"a": 0.3509, "b": 0.6491}),
    ([("a", "b")], "pageRank.stream", {"maxIterations": 1}, {"a": 0.2875, "b": 0.7125}),
    ([("a", "b")], "pageRank.stream", {"__gds_mode": True}, {"a": 0.15, "b": 0.2775}),
    ([("a", "b")], "pageRank.stream", {"__gds_mode": True, "maxIterations": 1}, {"a": 0.15, "b": 0.15}),
    ([("a", "b")], "pageRank.stream", {"__gds_mode": "true"}, {"a": 0.3509, "b": 0.6491}),
    ([("a", "b")], "pageRank.stream", {"maxIterations": 0}, {"a": 0.5, "b": 0.5}),
    ([("a", "b")], "pageRank.stream", {"dampingFactor": 1, "maxIterations": 1}, {"a": 0.25, "b": 0.75}),
    ([("a", "b")], "articleRank.stream", {}, {"a": 0.15, "b": 0.235}),
    ([("a", "b"), ("a", "c")], "articleRank.stream", {}, {"a": 0.15, "b": 0.1978125, "c": 0.1978125}),
    ([("a", "b")], "articleRank.stream", {"maxIterations": -3}, {"a": 0.15, "b": 0.15}),
    ([("a", "b")], "eigenvector.stream", {}, {"a": 0.0, "b": 1.0}),
    # Path a - b - c undirected is bipartite: the vector alternates and the count decides.
    ([("a", "b"), ("b", "c")], "eigenvector.stream", {"orientation": "UNDIRECTED"},
     {"a": 1 / math.sqrt(3), "b": 1 / math.sqrt(3), "c": 1 / math.sqrt(3)}),
    ([("a", "b"), ("b", "c")], "eigenvector.stream", {"orientation": "UNDIRECTED", "maxIterations": 99},
     {"a": 1 / math.sqrt(6), "b": 2 / math.sqrt(6), "c": 1 / math.sqrt(6)}),
    ([("a", "b"), ("b", "c")], "closeness.stream", {"useWassermanFaust": True}, {"a": 2 / 3, "b": 0.5, "c": 0.0}),
    ([("a", "b"), ("b", "c")], "closeness.stream", {"orientation": "UNDIRECTED"}, {"a": 2 / 3, "b": 1.0, "c": 2 / 3}),
    ([("a", "b"), ("b", "c")], "harmonicCloseness.stream", {"normalize": False}, {"a": 1.5, "b": 1.0, "c": 0.0}),
    ([("a", "b"), ("b", "c")], "harmonicCloseness.stream", {"orientation": "UNDIRECTED"},
     {"a": 0.75, "b": 1.0, "c": 0.75}),
    ([("c", "a"), ("c", "b"), ("c", "d")], "betweenness.stream", {"orientation": "UNDIRECTED"},
     {"a": 0.0, "b": 0.0, "c": 6.0, "d": 0.0}),
    ([("c", "a"), ("c", "b"), ("c", "d")], "betweenness.stream", {"orientation": "UNDIRECTED", "normalize": True},
     {"a": 0.0, "b": 0.0, "c": 1.0, "d": 0.0}),
    ([("a", "b"), ("a", "c"), ("b", "d"), ("c", "d")], "betweenness.stream", {},
     {"a": 0.0, "b": 0.5, "c": 0.5, "d": 0.0}),
    # A second a -> b doubles the paths through b.
    ([("a", "b"), ("a", "b"), ("a", "c"), ("b", "d"), ("c", "d")], "betweenness.stream", {},
     {"a": 0.0, "b": 2 / 3, "c": 1 / 3, "d": 0.0}),
    ([("a", "b")], "betweenness.stream", {"normalize": True}, {"a": 0.0, "b": 0.0}),
]


@pytest.mark.parametrize("edges, procedure, config, expected", EXAMPLES)
def test_worked_examples(db, edges, procedure, config, expected):
    create(db, edges)
    with db.begin() as tx:
        assert_close(by_name(tx, procedure, config), expected)


@pytest.mark.parametrize("procedure, config, expected", [
    ("pageRank", {}, 1.0),             # its own dangling mass comes back to it
    ("pageRank", {"__gds_mode": True}, 0.15),
    ("articleRank", {}, 0.15),
    ("eigenvector", {}, 1.0),
    ("closeness", {}, 0.0),
    ("harmonicCloseness", {}, 0.0),
    ("betweenness", {"normalize": True}, 0.0),
])
def test_a_single_node(db, procedure, config, expected):
    create(db, [], extra_nodes=["a"])
    with db.begin() as tx:
        assert by_name(tx, procedure + ".stream", config) == {"a": pytest.approx(expected, abs=1e-12)}


def test_hits_example_and_write(tmp_path):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    create(db, [("a", "b"), ("c", "b"), ("c", "d")])
    expected = {"a": (0.0, 0.5257), "b": (0.8507, 0.0), "c": (0.0, 0.8507), "d": (0.5257, 0.0)}
    with db.begin() as tx:
        assert_close(by_name(tx, "hits.stream", {}, ("auth", "hub")), expected)
        # REVERSE swaps hubs and authorities.
        reverse = by_name(tx, "hits.stream", {"orientation": "REVERSE"}, ("auth", "hub"))
        assert_close(reverse, {k: (h, a) for k, (a, h) in expected.items()})
        r = tx.execute("CALL pelmanor.hits.stream({}) YIELD hub RETURN hub")
        assert len(r.data()) == 4
        r = tx.execute("CALL pelmanor.hits.stats({})")
        assert r.columns == ["nodeCount", "fieldCount", "computeMillis"]
        assert [(row["nodeCount"], row["fieldCount"]) for row in r.data()] == [(4, 2)]
        r = tx.execute("CALL pelmanor.hits.write({writeProperty: 'h'})")
        assert r.columns == ["nodeCount", "fieldCount", "computeMillis", "writeMillis",
                             "nodePropertiesWritten", "propertiesWritten"]
        row = r.data()[0]
        assert (row["nodePropertiesWritten"], row["propertiesWritten"]) == (4, 8)
        assert r.stats == {"properties_set": 8}
    db.close()
    # The written values come back from the log.
    db = pelmanor.open(path)
    with db.begin() as tx:
        rows = tx.execute("MATCH (n:V) RETURN n.name AS name, n.h_auth AS a, n.h_hub AS h").data()
        assert_close({r["name"]: (r["a"], r["h"]) for r in rows}, expected)
    db.close()


@pytest.mark.parametrize("config, expected", [
    ({}, {"a": (0.0, 1.0), "b": (1.0, 0.0)}),
    ({"maxIterations": 0}, {"a": (1 / math.sqrt(2), 1 / math.sqrt(2)), "b": (1 / math.sqrt(2), 1 / math.sqrt(2))}),
    ({"relationshipTypes": []}, {"a": (0.0, 0.0), "b": (0.0, 0.0)}),
])
def test_hits_edge_cases(db, config, expected):
    create(db, [("a", "b")])
    with db.begin() as tx:
        assert_close(by_name(tx, "hits.stream", config, ("auth", "hub")), expected, 1e-12)


@pytest.mark.parametrize("procedure", ["pageRank", "articleRank", "eigenvector", "closeness",
                                       "harmonicCloseness", "betweenness"])
def test_write_and_stats_match_the_stream(db, procedure):
    create(db, [("a", "b"), ("b", "c"), ("c", "a"), ("a", "c"), ("c", "d")])
    with db.begin() as tx:
        stream = by_name(tx, procedure + ".stream", {})
        r = tx.execute(f"CALL pelmanor.{procedure}.write({{writeProperty: 's'}})")
        row = r.data()[0]
        assert (row["nodeCount"], row["nodePropertiesWritten"], row["propertiesWritten"]) == (4, 4, 4)
        assert r.stats == {"properties_set": 4}
        written = {x["name"]: x["s"] for x in tx.execute("MATCH (n:V) RETURN n.name AS name, n.s AS s").data()}
        assert written == stream
        stats = tx.execute(f"CALL pelmanor.{procedure}.stats({{}}) YIELD nodeCount, min, max, mean").data()[0]
        assert stats["nodeCount"] == 4
        assert stats["min"] == min(stream.values()) and stats["max"] == max(stream.values())
        assert stats["mean"] == pytest.approx(sum(stream.values()) / 4)


@pytest.mark.parametrize("procedure, expected", [
    ("pageRank", {"a": 1 / 3, "b": 1 / 3, "c": 1 / 3}),
    ("eigenvector", {"a": 1 / math.sqrt(3), "b": 1 / math.sqrt(3), "c": 1 / math.sqrt(3)}),
    ("articleRank", {"a": 0.15 / (1 - 0.85 / 2), "b": 0.15 / (1 - 0.85 / 2), "c": 0.15 / (1 - 0.85 / 2)}),
    ("hits", {"a": 1 / math.sqrt(3), "b": 1 / math.sqrt(3), "c": 1 / math.sqrt(3)}),
    ("closeness", {"a": 2 / 3, "b": 2 / 3, "c": 2 / 3}),
    ("harmonicCloseness", {"a": 0.75, "b": 0.75, "c": 0.75}),
    ("betweenness", {"a": 1.0, "b": 1.0, "c": 1.0}),
])
def test_a_deleted_node_changes_nothing(db, procedure, expected):
    # Only existing nodes count: a node created and deleted again leaves an id without a node, which
    # gets no score and weighs in no count.
    create(db, CYCLE, extra_nodes=["x"])
    with db.begin() as tx:
        tx.execute("MATCH (x:V {name: 'x'}) DELETE x")
    columns = ("auth",) if procedure == "hits" else ("score",)
    with db.begin() as tx:
        assert_close(by_name(tx, procedure + ".stream", {}, columns), expected)
        if procedure != "hits":
            assert tx.execute(f"CALL pelmanor.{procedure}.stats({{}}) YIELD nodeCount").data() == [{"nodeCount": 3}]
            r = tx.execute(f"CALL pelmanor.{procedure}.write({{writeProperty: 'w'}}) YIELD nodePropertiesWritten")
            assert r.data() == [{"nodePropertiesWritten": 3}]


def test_sampling(db):
    create(db, [(f"n{i}", f"n{(i * 7 + 3) % 30}") for i in range(30)] + [(f"n{i}", f"n{i + 1}") for i in range(29)])
    with db.begin() as tx:
        run = lambda p, c: by_name(tx, p, c)
        full = run("betweenness.stream", {})
        # Betweenness scores every node whatever the sample; the sample decides the values.
        sampled = run("betweenness.stream", {"samplingSize": 5, "samplingSeed": 5})
        assert set(sampled) == set(full)
        assert run("betweenness.stream", {"samplingSize": 5, "samplingSeed": 5}) == sampled
        assert run("betweenness.stream", {"samplingSize": 30, "samplingSeed": 9}) == pytest.approx(full)
        assert run("betweenness.stream", {"samplingSize": -2}) == full
        # Closeness and harmonic score only the sampled nodes; one seed picks the same sources for both.
        c = run("closeness.stream", {"samplingSize": 7, "samplingSeed": 11})
        h = run("harmonicCloseness.stream", {"samplingSize": 7, "samplingSeed": 11})
        assert len(c) == 7 and set(c) == set(h)
        assert run("closeness.stream", {"samplingSize": 7, "samplingSeed": 11}) == c
        assert run("closeness.stream", {"samplingSize": 100}) == run("closeness.stream", {})


def run_error(tx, query):
    with pytest.raises(pelmanor.PelmanorError) as e:
        tx.execute(query)
    return str(e.value)


@pytest.mark.parametrize("procedure, config, text", [
    ("pageRank.stream", "{dampingFactor: 'x'}",
     "config key `dampingFactor` has wrong type (expected float, got STRING)"),
    ("pageRank.stream", "{maxIterations: 2.5}",
     "config key `maxIterations` has wrong type (expected integer, got FLOAT)"),
    ("articleRank.stats", "{tolerance: true}", "config key `tolerance` has wrong type (expected float, got BOOLEAN)"),
    ("eigenvector.stream", "{maxIterations: null}",
     "config key `maxIterations` has wrong type (expected integer, got NULL)"),
    ("hits.stream", "{tolerance: 'tiny'}", "config key `tolerance` has wrong type (expected float, got STRING)"),
    ("closeness.stream", "{samplingSize: '3'}",
     "config key `samplingSize` has wrong type (expected integer, got STRING)"),
    ("harmonicCloseness.stream", "{normalize: 1}", "config key `normalize` has wrong type (expected bool, got INTEGER)"),
    ("betweenness.stream", "{samplingSeed: 1.0}",
     "config key `samplingSeed` has wrong type (expected integer, got FLOAT)"),
    ("closeness.stream", "{useWassermanFaust: 'yes'}",
     "config key `useWassermanFaust` has wrong type (expected bool, got STRING)"),
])
def test_configuration_errors(db, procedure, config, text):
    create(db, [("a", "b")])
    with db.begin() as tx:
        assert run_error(tx, f"CALL pelmanor.{procedure}({config})") == (
            f"runtime error: algorithm `pelmanor.{procedure}` failed: invalid algorithm config: {text}")
        assert run_error(tx, "CALL pelmanor.hits.write({})") == (
            "runtime error: algorithm `pelmanor.hits.write` failed: invalid algorithm config: "
            "writeProperty is required for .write mode")


@pytest.mark.parametrize("procedure", ["pageRank", "articleRank", "eigenvector", "hits", "closeness",
                                       "harmonicCloseness", "betweenness"])
def test_empty_projection(db, procedure):
    create(db, [("a", "b")])
    with db.begin() as tx:
        tx.execute("CREATE (:Empty)")
        tx.execute("MATCH (e:Empty) DELETE e")
    with db.begin() as tx:
        assert tx.execute(f"CALL pelmanor.{procedure}.stream({{nodeLabels: ['Empty']}}) YIELD nodeId").data() == []
        stats = tx.execute(f"CALL pelmanor.{procedure}.stats({{nodeLabels: ['Empty']}}) YIELD nodeCount").data()
        assert stats == [{"nodeCount": 0}]


# ---- reference libraries -------------------------------------------------------------------------


def random_multigraph(db, seed, simple=False, strongly_connected=False):
    """A seeded random directed graph of 20 to 200 nodes in pelmanor and networkx: a multigraph with
    parallel relationships, self-loops and deleted nodes, or `simple` (see below), or a simple graph that
    is `strongly_connected` and not bipartite. Answers the networkx graph, its nodes named by the
    property k."""
    rng = random.Random(seed)
    nodes = rng.randint(20, 200)
    edges = rng.randint(nodes, 4 * nodes)
    pairs = [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(edges)]
    if strongly_connected:
        order = list(range(nodes))
        rng.shuffle(order)
        pairs += list(zip(order, order[1:] + order[:1]))
        pairs += [(order[0], order[2])]  # an odd cycle next to the even one: not bipartite
    gone = []
    if simple:
        # No self-loops, no parallel relationships and no pair in both directions, so that the
        # undirected view has exactly one relationship per edge.
        seen = {}
        for a, b in pairs:
            if a != b:
                seen.setdefault(frozenset((a, b)), (a, b))
        pairs = sorted(seen.values())
    elif strongly_connected:
        pairs = sorted({(a, b) for a, b in pairs if a != b})
    else:
        gone = rng.sample(range(nodes), nodes // 10)
        pairs += [(v, v) for v in rng.sample(range(nodes), nodes // 10)]
        pairs += rng.sample(pairs, len(pairs) // 10)
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS k CREATE (:V {k: k})", {"n": nodes})
        tx.execute("UNWIND $pairs AS p MATCH (a:V {k: p[0]}), (b:V {k: p[1]}) CREATE (a)-[:E]->(b)",
                   {"pairs": [list(p) for p in pairs]})
        tx.execute("MATCH (n:V) WHERE n.k IN $gone DETACH DELETE n", {"gone": gone})
    g = nx.DiGraph() if simple or strongly_connected else nx.MultiDiGraph()
    g.add_nodes_from(range(nodes))
    g.add_edges_from(pairs)
    g.remove_nodes_from(gone)
    if strongly_connected:
        assert nx.is_strongly_connected(g)
    return g


def scores_by_k(tx, procedure, config, column="score"):
    rows = tx.execute(f"CALL pelmanor.{procedure}($c) YIELD nodeId, {column} "
                      f"MATCH (n) WHERE id(n) = nodeId RETURN n.k AS k, {column} AS s", {"c": config}).data()
    return {r["k"]: r["s"] for r in rows}


def to_igraph(g):
    index = {v: i for i, v in enumerate(g.nodes())}
    ig = igraph.Graph(n=len(index), edges=[(index[a], index[b]) for a, b in g.edges()], directed=True)
    return ig, list(g.nodes())


def assert_matches(got, expected, tol=1e-6):
    assert set(got) == set(expected)
    worst = max(abs(got[k] - expected[k]) for k in expected)
    assert worst <= tol, worst


@pytest.mark.parametrize("seed", [11, 12, 13])
def test_pagerank_matches_networkx_and_igraph(db, seed):
    g = random_multigraph(db, seed)
    with db.begin() as tx:
        got = scores_by_k(tx, "pageRank.stream", {"maxIterations": 10000, "tolerance": 1e-12})
    assert_matches(got, nx.pagerank(g, alpha=0.85, tol=1e-12, max_iter=10000))
    ig, order = to_igraph(g)
    assert_matches(got, dict(zip(order, ig.pagerank(directed=True, damping=0.85))))


@pytest.mark.parametrize("seed", [21, 22])
def test_eigenvector_matches_networkx(db, seed):
    g = random_multigraph(db, seed, strongly_connected=True)
    with db.begin() as tx:
        got = scores_by_k(tx, "eigenvector.stream", {"maxIterations": 100000, "tolerance": 1e-13})
    assert_matches(got, nx.eigenvector_centrality(g, max_iter=100000, tol=1e-13))


@pytest.mark.parametrize("seed", [31, 32])
def test_hits_matches_networkx(db, seed):
    g = random_multigraph(db, seed, strongly_connected=True)
    with db.begin() as tx:
        rows = tx.execute("CALL pelmanor.hits.stream({maxIterations: 100000, tolerance: 1e-13}) "
                          "YIELD nodeId, auth, hub MATCH (n) WHERE id(n) = nodeId "
                          "RETURN n.k AS k, auth, hub").data()
    hubs, auths = nx.hits(g, max_iter=100000, tol=1e-14)
    unit = lambda d: {k: v / math.sqrt(sum(x * x for x in d.values())) for k, v in d.items()}
    assert_matches({r["k"]: r["auth"] for r in rows}, unit(auths))
    assert_matches({r["k"]: r["hub"] for r in rows}, unit(hubs))


@pytest.mark.parametrize("seed", [41, 42])
def test_closeness_and_harmonic_match_the_references(db, seed):
    g = random_multigraph(db, seed, strongly_connected=True)
    ig, order = to_igraph(g)
    reverse = g.reverse()
    n = g.number_of_nodes()
    with db.begin() as tx:
        closeness = scores_by_k(tx, "closeness.stream", {})
        wf = scores_by_k(tx, "closeness.stream", {"useWassermanFaust": True})
        harmonic = scores_by_k(tx, "harmonicCloseness.stream", {})
    assert_matches(closeness, dict(zip(order, ig.closeness(mode="out"))))
    assert_matches(closeness, nx.closeness_centrality(reverse, wf_improved=False))
    assert_matches(wf, nx.closeness_centrality(reverse, wf_improved=True))
    assert_matches(harmonic, {k: v / (n - 1) for k, v in nx.harmonic_centrality(reverse).items()})


def test_closeness_and_harmonic_on_a_graph_that_is_not_connected(db):
    g = random_multigraph(db, 43)
    simple = nx.DiGraph(g)
    simple.remove_edges_from(nx.selfloop_edges(simple))
    n = g.number_of_nodes()
    with db.begin() as tx:
        wf = scores_by_k(tx, "closeness.stream", {"useWassermanFaust": True})
        harmonic = scores_by_k(tx, "harmonicCloseness.stream", {"normalize": False})
    assert_matches(wf, nx.closeness_centrality(simple.reverse(), wf_improved=True))
    assert_matches(harmonic, nx.harmonic_centrality(simple.reverse()))
    assert len(harmonic) == n


@pytest.mark.parametrize("seed", [51, 52])
def test_betweenness_matches_networkx(db, seed):
    g = random_multigraph(db, seed, simple=True)
    with db.begin() as tx:
        raw = scores_by_k(tx, "betweenness.stream", {})
        normalized = scores_by_k(tx, "betweenness.stream", {"normalize": True})
        undirected = scores_by_k(tx, "betweenness.stream", {"orientation": "UNDIRECTED"})
        undirected_normalized = scores_by_k(tx, "betweenness.stream", {"orientation": "UNDIRECTED",
                                                                       "normalize": True})
    assert_matches(raw, nx.betweenness_centrality(g, normalized=False))
    assert_matches(normalized, nx.betweenness_centrality(g, normalized=True))
    u = nx.Graph(g)
    assert_matches(undirected, {k: 2 * v for k, v in nx.betweenness_centrality(u, normalized=False).items()})
    assert_matches(undirected_normalized, nx.betweenness_centrality(u, normalized=True))


def test_filtered_projection_matches_the_reference_subgraph(db):
    # Labels and types filter through the projection's callbacks instead of the store's spans: the
    # answers are those of the induced subgraph of the kept relationships.
    rng = random.Random(61)
    nodes = 120
    pairs = {(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(500)}
    edges = [(a, b, rng.choice("EF")) for a, b in sorted(pairs) if a != b]
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS k CREATE (v:V {k: k}) WITH v, k WHERE k % 3 <> 0 SET v:P",
                   {"n": nodes})
        for t in "EF":
            tx.execute(f"UNWIND $pairs AS p MATCH (a:V {{k: p[0]}}), (b:V {{k: p[1]}}) CREATE (a)-[:{t}]->(b)",
                       {"pairs": [[a, b] for a, b, x in edges if x == t]})
    g = nx.MultiDiGraph()
    kept = [v for v in range(nodes) if v % 3 != 0]
    g.add_nodes_from(kept)
    g.add_edges_from((a, b) for a, b, t in edges if t == "E" and a % 3 and b % 3)
    config = {"nodeLabels": ["P"], "relationshipTypes": ["E"]}
    simple = nx.DiGraph(g)
    with db.begin() as tx:
        pagerank = scores_by_k(tx, "pageRank.stream", dict(config, maxIterations=10000, tolerance=1e-12))
        harmonic = scores_by_k(tx, "harmonicCloseness.stream", config)
        betweenness = scores_by_k(tx, "betweenness.stream", dict(config, orientation="REVERSE"))
    assert_matches(pagerank, nx.pagerank(g, alpha=0.85, tol=1e-12, max_iter=10000))
    assert_matches(harmonic, {k: v / (len(kept) - 1) for k, v in nx.harmonic_centrality(simple.reverse()).items()})
    assert_matches(betweenness, nx.betweenness_centrality(simple.reverse(), normalized=False))
