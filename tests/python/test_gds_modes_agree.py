"""gds modes against each other: on one catalog graph with one configuration, stream, stats, write and mutate
give every node the same number. Write is read back with MATCH, mutate through gds.graph.nodeProperty.stream
and gds.graph.nodeProperties.write. The graphs are projected NATURAL, UNDIRECTED, REVERSE, weighted, and from
two Cypher queries, each a different graph from the live one (a label and a type left out, ids not dense), so
a mode that reads the live graph or reports dense indexes answers other numbers. A few streams are checked
against networkx."""

import math
import random

import networkx as nx
import pytest

import pelmanor
from query_helpers import db, error_of, rows  # noqa: F401

N = 24


def make_graph(db, seed, dag=False):
    """N nodes :V {i} with ids that are not 0..N-1, an :X node and :S relationships the projections leave
    out, and :R relationships between distinct pairs (no reciprocal pair, so the undirected graph is simple),
    weighted by w (missing on some). Answers {i: node id} and the R edges as (i, j, w)."""
    rng = random.Random(seed)
    pairs = set()
    while len(pairs) < 2 * N:
        a, b = rng.randrange(N), rng.randrange(N)
        if a == b or (b, a) in pairs:
            continue
        if dag:
            a, b = min(a, b), max(a, b)
            if (a, b) in pairs:
                continue
        pairs.add((a, b))
    edges = [(a, b, rng.choice([0.5, 2.0, 3.0, None])) for a, b in sorted(pairs)]
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 7) AS k CREATE (:Gone)")
        tx.execute("MATCH (g:Gone) DELETE g")
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {i: i})", {"n": N})
        tx.execute("CREATE (:X {i: -1})")
        tx.execute("UNWIND $e AS e MATCH (a:V {i: e[0]}), (b:V {i: e[1]}) CREATE (a)-[:R {w: e[2]}]->(b)",
                   {"e": [list(e) for e in edges]})
        # Outside every projection: relationships of another type, and of another label's node.
        tx.execute("MATCH (a:V), (b:V) WHERE a.i = (b.i + 3) % $n CREATE (a)-[:S]->(b)", {"n": N})
        tx.execute("MATCH (x:X), (v:V) WHERE v.i < 4 CREATE (x)-[:R {w: 1.0}]->(v), (v)-[:R {w: 1.0}]->(x)")
        ids = {r["i"]: r["id"] for r in tx.execute("MATCH (n:V) RETURN n.i AS i, id(n) AS id").data()}
    assert sorted(ids.values()) != list(range(N))
    return ids, edges


# Node set of the Cypher projection: the V nodes whose i is not a multiple of 5.
CYPHER_NODES = "MATCH (n:V) WHERE n.i % 5 <> 0 RETURN id(n) AS id"
CYPHER_RELS = ("MATCH (a:V)-[r:R]->(b:V) WHERE a.i % 5 <> 0 AND b.i % 5 <> 0 "
               "RETURN id(a) AS source, id(b) AS target")

PROJECTIONS = {
    "natural": "CALL gds.graph.project('g', 'V', 'R') YIELD graphName RETURN graphName",
    "undirected": "CALL gds.graph.project('g', 'V', {R: {orientation: 'UNDIRECTED'}}) YIELD graphName "
                  "RETURN graphName",
    "reverse": "CALL gds.graph.project('g', 'V', {R: {orientation: 'REVERSE'}}) YIELD graphName RETURN graphName",
    "weighted": "CALL gds.graph.project('g', 'V', {R: {properties: 'w'}}) YIELD graphName RETURN graphName",
    "cypher": f"CALL gds.graph.project.cypher('g', '{CYPHER_NODES}', '{CYPHER_RELS}') YIELD graphName "
              "RETURN graphName",
}

SCORE, COMMUNITY, EMBEDDING, TWO_SCORES = "score", "community", "embedding", "two"

# (gds name, kind, stream key column, stream value column, configuration, graph kind)
ALGORITHMS = [
    ("degree", SCORE, "nodeId", "score", {}, "any"),
    ("pageRank", SCORE, "nodeId", "score", {"maxIterations": 30}, "any"),
    ("articleRank", SCORE, "nodeId", "score", {}, "any"),
    ("eigenvector", SCORE, "nodeId", "score", {"maxIterations": 30}, "any"),
    ("closeness", SCORE, "nodeId", "score", {}, "any"),
    ("closeness.harmonic", SCORE, "nodeId", "score", {}, "any"),
    ("betweenness", SCORE, "nodeId", "score", {}, "any"),
    ("influenceMaximization.celf", SCORE, "nodeId", "spread",
     {"seedSetSize": 3, "monteCarloSamples": 20, "randomSeed": 3}, "any"),
    ("dag.topologicalSort", SCORE, "nodeId", "maxDistanceFromSource", {}, "dag"),
    ("dag.longestPath", SCORE, "targetNode", "totalCost", {}, "dag"),
    ("wcc", COMMUNITY, "nodeId", "componentId", {}, "any"),
    ("scc", COMMUNITY, "nodeId", "componentId", {}, "any"),
    ("labelPropagation", COMMUNITY, "nodeId", "communityId", {}, "any"),
    ("louvain", COMMUNITY, "nodeId", "communityId", {}, "any"),
    ("leiden", COMMUNITY, "nodeId", "communityId", {"randomSeed": 4}, "any"),
    ("kcore", COMMUNITY, "nodeId", "coreValue", {}, "any"),
    ("triangleCount", TWO_SCORES, "nodeId", "triangleCount", {}, "any"),
    ("hits", TWO_SCORES, "nodeId", "values", {"maxIterations": 20}, "any"),
    ("fastRP", EMBEDDING, "nodeId", "embedding", {"embeddingDimension": 8, "randomSeed": 7}, "any"),
    ("hashgnn", EMBEDDING, "nodeId", "embedding", {"embeddingDimension": 16, "iterations": 2, "randomSeed": 9},
     "any"),
    ("node2vec", EMBEDDING, "nodeId", "embedding",
     {"embeddingDimension": 4, "walksPerNode": 2, "walkLength": 5, "iterations": 1, "randomSeed": 5}, "any"),
]


def close(a, b):
    if isinstance(a, dict):
        return isinstance(b, dict) and a.keys() == b.keys() and all(close(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, float) and math.isnan(a):
            return isinstance(b, float) and math.isnan(b)
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
    return a == b


def summary(row):
    """The cells of a stats or write row that describe the result (timings and write counts left out)."""
    skip = {"computeMillis", "writeMillis", "preProcessingMillis", "postProcessingMillis", "nodePropertiesWritten",
            "propertiesWritten", "configuration", "mutateMillis"}
    return {k: v for k, v in row.items() if k not in skip}


def stream_of(db, name, key, value, config):
    got = rows(db, f"CALL gds.{name}.stream('g', $c) YIELD {key}, {value} RETURN {key} AS k, {value} AS v",
               {"c": config})
    return {r["k"]: r["v"] for r in got}


def written_of(db, name, kind, config):
    """Runs write mode in a transaction, reads the written properties back with MATCH and rolls back."""
    with db.begin() as tx:
        result = tx.execute(f"CALL gds.{name}.write('g', $c)", {"c": {**config, "writeProperty": "p"}})
        row = result.data()
        assert len(row) == 1
        if kind == TWO_SCORES:
            field = "triangleCount" if name == "triangleCount" else None
            if field:
                back = tx.execute("MATCH (n) WHERE n.p_triangleCount IS NOT NULL "
                                  "RETURN id(n) AS k, n.p_triangleCount AS v").data()
            else:
                back = tx.execute("MATCH (n) WHERE n.p_auth IS NOT NULL OR n.p_hub IS NOT NULL "
                                  "RETURN id(n) AS k, {auth: n.p_auth, hub: n.p_hub} AS v").data()
        else:
            back = tx.execute("MATCH (n) WHERE n.p IS NOT NULL RETURN id(n) AS k, n.p AS v").data()
        tx.abort()
    return row[0], {r["k"]: r["v"] for r in back}


def mutated_of(db, name, config):
    """Runs mutate, reads the column back by stream and by writing it into the store (then rolled back)."""
    row = rows(db, f"CALL gds.{name}.mutate('g', $c)", {"c": {**config, "mutateProperty": "m"}})
    streamed = rows(db, "CALL gds.graph.nodeProperty.stream('g', 'm') YIELD nodeId, propertyValue "
                        "RETURN nodeId AS k, propertyValue AS v")
    with db.begin() as tx:
        tx.execute("CALL gds.graph.nodeProperties.write('g', ['m']) YIELD propertiesWritten RETURN 1")
        stored = tx.execute("MATCH (n) WHERE n.m IS NOT NULL RETURN id(n) AS k, n.m AS v").data()
        tx.abort()
    return row[0], {r["k"]: r["v"] for r in streamed}, {r["k"]: r["v"] for r in stored}


CASES = [(a, p) for a in ALGORITHMS for p in PROJECTIONS]


@pytest.mark.parametrize("algorithm, projection", CASES, ids=[f"{a[0]}-{p}" for a, p in CASES])
def test_modes_give_each_node_the_same_number(db, algorithm, projection):
    name, kind, key, value, config, graph = algorithm
    ids, _ = make_graph(db, seed=11, dag=graph == "dag")
    rows(db, PROJECTIONS[projection])
    projected = set(r["nodeId"] for r in rows(db, "CALL gds.degree.stream('g') YIELD nodeId RETURN nodeId"))
    expected_nodes = {ids[i] for i in ids if projection != "cypher" or i % 5 != 0}
    assert projected == expected_nodes

    try:
        stream = stream_of(db, name, key, value, config)
    except pelmanor.PelmanorError as refusal:
        # An algorithm that refuses the graph refuses it in every mode, with the same words.
        text = str(refusal).replace(f"gds.{name}.stream", "gds.{}")
        for mode, extra in [("stats", {}), ("write", {"writeProperty": "p"}), ("mutate", {"mutateProperty": "m"})]:
            other = error_of(db, f"CALL gds.{name}.{mode}('g', $c)", {"c": {**config, **extra}})
            assert other.replace(f"gds.{name}.{mode}", "gds.{}") == text
        assert rows(db, "MATCH (n) WHERE n.p IS NOT NULL RETURN count(n) AS c") == [{"c": 0}]
        return
    assert stream, "the stream reports nothing"
    assert set(stream) <= expected_nodes

    stats = rows(db, f"CALL gds.{name}.stats('g', $c)", {"c": config})
    assert len(stats) == 1
    stats = summary(stats[0])
    if "nodeCount" in stats:
        assert stats["nodeCount"] == len(stream)
    if kind == SCORE and name not in ("dag.longestPath",):
        values = list(stream.values())
        assert close(stats["min"], min(values)) and close(stats["max"], max(values))
        assert math.isclose(stats["mean"], sum(values) / len(values), rel_tol=1e-9, abs_tol=1e-12)
    if kind == COMMUNITY:
        assert stats["communityCount"] == len(set(stream.values()))

    write_row, written = written_of(db, name, kind, config)
    if name != "node2vec":
        assert close(written, stream), (written, stream)
        assert close(summary(write_row), stats)
    else:
        assert written.keys() == stream.keys()
    if kind == TWO_SCORES:
        assert write_row["nodePropertiesWritten"] == len(stream)
    else:
        assert write_row["nodePropertiesWritten"] == write_row["propertiesWritten"] == len(stream)

    if name == "hits":
        assert "not mutatable" in error_of(db, f"CALL gds.{name}.mutate('g', $c)",
                                           {"c": {**config, "mutateProperty": "m"}})
        return
    mutate_row, mutated, stored = mutated_of(db, name, config)
    assert mutate_row["nodePropertiesWritten"] == len(stream)
    if name != "node2vec":
        assert close(mutated, stream), (mutated, stream)
        assert close(stored, stream), (stored, stream)
    if kind == COMMUNITY and name != "kcore":
        # A community id names a node of the graph: for the partitions by smallest member, one of its members.
        for node, community in stored.items():
            assert community in stored, (node, community)
            if name != "labelPropagation":
                assert stored[community] == community, (node, community)


@pytest.mark.parametrize("projection, direction", [("natural", "out"), ("reverse", "in"), ("undirected", "both")])
def test_degree_against_networkx(db, projection, direction):
    ids, edges = make_graph(db, seed=5)
    rows(db, PROJECTIONS[projection])
    g = nx.DiGraph()
    g.add_nodes_from(ids.values())
    g.add_edges_from((ids[a], ids[b]) for a, b, _ in edges)
    expected = {"out": g.out_degree, "in": g.in_degree, "both": g.to_undirected().degree}[direction]
    expected = {v: float(d) for v, d in expected}
    assert stream_of(db, "degree", "nodeId", "score", {}) == expected
    assert written_of(db, "degree", SCORE, {})[1] == expected
    assert mutated_of(db, "degree", {})[2] == expected


@pytest.mark.parametrize("name, projection", [("wcc", "cypher"), ("scc", "natural"), ("scc", "reverse")])
def test_components_against_networkx(db, name, projection):
    ids, edges = make_graph(db, seed=9)
    rows(db, PROJECTIONS[projection])
    keep = {i for i in ids if projection != "cypher" or i % 5 != 0}
    g = nx.DiGraph()
    g.add_nodes_from(ids[i] for i in keep)
    g.add_edges_from((ids[a], ids[b]) for a, b, _ in edges if a in keep and b in keep)
    parts = nx.weakly_connected_components(g) if name == "wcc" else nx.strongly_connected_components(g)
    expected = {v: min(part) for part in parts for v in part}
    assert stream_of(db, name, "nodeId", "componentId", {}) == expected
    assert written_of(db, name, COMMUNITY, {})[1] == expected
    assert mutated_of(db, name, {})[2] == expected


def test_triangles_against_networkx(db):
    ids, edges = make_graph(db, seed=3)
    rows(db, PROJECTIONS["undirected"])
    g = nx.Graph()
    g.add_nodes_from(ids.values())
    g.add_edges_from((ids[a], ids[b]) for a, b, _ in edges)
    expected = nx.triangles(g)
    assert stream_of(db, "triangleCount", "nodeId", "triangleCount", {}) == expected
    assert written_of(db, "triangleCount", TWO_SCORES, {})[1] == expected


@pytest.mark.parametrize("mode", ["stream", "stats", "write", "mutate"])
@pytest.mark.parametrize("projection, config, refused", [
    # A weight property other than the one the copy was projected with is refused, never ignored.
    ("natural", {"relationshipWeightProperty": "w"}, True),
    ("weighted", {"relationshipWeightProperty": "other"}, True),
    ("weighted", {"relationshipWeightProperty": None}, True),
    ("cypher", {"relationshipWeightProperty": "w"}, True),
    ("undirected", {"orientation": "REVERSE"}, True),
    # Naming the weight property the copy holds asks for what it is.
    ("weighted", {"relationshipWeightProperty": "w"}, False),
])
def test_projection_keys_in_a_run_configuration(db, mode, projection, config, refused):
    make_graph(db, seed=2)
    rows(db, PROJECTIONS[projection])
    extra = {"stream": {}, "stats": {}, "write": {"writeProperty": "p"}, "mutate": {"mutateProperty": "m"}}[mode]
    call = f"CALL gds.degree.{mode}('g', $c)"
    if refused:
        key = next(iter(config))
        message = error_of(db, call, {"c": {**config, **extra}})
        assert f"gds.degree.{mode}: invalid algorithm config: config key `{key}` has invalid value: a catalog graph " \
               "runs as it was projected" in message
        # Nothing was written by the refused call.
        assert rows(db, "MATCH (n) WHERE n.p IS NOT NULL RETURN count(n) AS c") == [{"c": 0}]
    else:
        with_key = rows(db, call, {"c": {**config, **extra}})
        without = rows(db, call, {"c": extra})
        strip = lambda rs: [{k: v for k, v in r.items() if not k.endswith("Millis") and k != "configuration"}
                            for r in rs]
        assert strip(with_key) == strip(without)


def test_anonymous_projection_refuses_a_weight_property(db):
    make_graph(db, seed=2)
    message = error_of(db, "CALL gds.degree.stream($c)",
                       {"c": {"nodeQuery": CYPHER_NODES, "relationshipQuery": CYPHER_RELS,
                              "relationshipWeightProperty": "w"}})
    assert "config key `relationshipWeightProperty` has invalid value" in message


def test_write_on_a_copy_skips_nodes_deleted_since_the_projection(db):
    ids, _ = make_graph(db, seed=4)
    rows(db, PROJECTIONS["undirected"])
    stream = stream_of(db, "degree", "nodeId", "score", {})
    with db.begin() as tx:
        tx.execute("MATCH (n:V {i: 1}) DETACH DELETE n")
        r = tx.execute("CALL gds.degree.write('g', {writeProperty: 'p'}) YIELD nodePropertiesWritten "
                       "RETURN nodePropertiesWritten")
        assert r.data() == [{"nodePropertiesWritten": N - 1}]
        assert r.stats["properties_set"] == N - 1
        back = {x["k"]: x["v"] for x in tx.execute("MATCH (n) WHERE n.p IS NOT NULL "
                                                   "RETURN id(n) AS k, n.p AS v").data()}
    del stream[ids[1]]
    assert back == stream


def test_write_on_a_copy_is_undone_with_its_statement(db):
    make_graph(db, seed=4)
    rows(db, PROJECTIONS["natural"])
    rows(db, "CREATE CONSTRAINT typed FOR (n:V) REQUIRE n.p IS :: STRING")
    with db.begin() as tx:
        tx.execute("MATCH (n:V {i: 0}) SET n.q = 1")
        with pytest.raises(pelmanor.PelmanorError):
            tx.execute("CALL gds.pageRank.write('g', {writeProperty: 'p'})")
        assert tx.execute("MATCH (n) WHERE n.p IS NOT NULL RETURN count(n) AS c").data() == [{"c": 0}]
        # The statement is undone and the transaction goes on: its earlier statement commits.
    assert rows(db, "MATCH (n) WHERE n.q = 1 RETURN count(n) AS c") == [{"c": 1}]


@pytest.mark.parametrize("projection, refused", [
    ("CALL gds.graph.project('g', 'V', 'R')", False),
    ("CALL gds.graph.project('g', 'V', {R: {type: 'R', properties: 'w'}})", False),
    ("CALL gds.graph.project('g', 'V', {R: {orientation: 'REVERSE'}})", True),
    ("CALL gds.graph.project('g', 'V', {R: {orientation: 'UNDIRECTED'}})", True),
    ("CALL gds.graph.project.cypher('g', 'MATCH (n:V) RETURN id(n) AS id', "
     "'MATCH (a:V)-[:R]->(b:V) RETURN id(a) AS source, id(b) AS target')", True),
])
def test_astar_on_a_catalog_graph_runs_on_the_graph_it_selects(db, projection, refused):
    # A* reads coordinates from the stored graph: on a catalog graph whose relationships the stored graph
    # cannot give in the same way it is refused rather than run on another graph.
    with db.begin() as tx:
        tx.execute("CREATE (a:V {lat: 1.0, lon: 2.0})-[:R {w: 1.0}]->(b:V {lat: 1.5, lon: 2.5})"
                   "-[:R {w: 1.0}]->(c:V {lat: 2.0, lon: 3.0})")
        ids = [r["i"] for r in tx.execute("MATCH (n:V) RETURN id(n) AS i ORDER BY i").data()]
    rows(db, projection)
    call = ("CALL gds.shortestPath.astar.stream('g', {sourceNode: $a, targetNode: $c, latitudeProperty: 'lat', "
            "longitudeProperty: 'lon'}) YIELD nodeIds RETURN nodeIds")
    if refused:
        assert "gds.shortestPath.astar.stream: graph `g` was projected with an orientation or from queries" in \
            error_of(db, call, {"a": ids[0], "c": ids[2]})
    else:
        assert rows(db, call, {"a": ids[0], "c": ids[2]}) == [{"nodeIds": ids}]
