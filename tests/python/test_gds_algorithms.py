"""gds algorithm procedures: every built algorithm run on a catalog copy answers what the same gds procedure
answers on the live graph (random graphs whose node ids are 0..n-1, so seeded algorithms draw the same
streams), the gds column layouts, and cross-checks of catalog runs against networkx."""

import math
import random

import networkx as nx
import pytest

from query_helpers import db, error_of, rows  # noqa: F401


def random_graph(db, n, m, seed, dag=False):
    rng = random.Random(seed)
    edges = []
    for _ in range(m):
        a, b = rng.randrange(n), rng.randrange(n)
        if dag:
            if a == b:
                continue
            a, b = min(a, b), max(a, b)
        edges.append([a, b, rng.choice([0.5, 1.0, 2.0, 3.5, None])])
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {i: i})", {"n": n})
        tx.execute("UNWIND $edges AS e MATCH (a:V {i: e[0]}), (b:V {i: e[1]}) CREATE (a)-[:R {w: e[2]}]->(b)",
                   {"edges": edges})
        assert tx.execute("MATCH (n:V) WHERE id(n) <> n.i RETURN count(n) AS bad").data() == [{"bad": 0}]
    return edges


def by_key(result, key, value):
    return {r[key]: r[value] for r in result}


def close(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(close(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
    return a == b


# (gds name, key column, value column, configuration, projection, live configuration)
NATURAL = ("'*'", {})
UNDIRECTED = ("{R: {orientation: 'UNDIRECTED'}}", {"orientation": "UNDIRECTED"})
WEIGHTED = ("{R: {properties: 'w'}}", {"relationshipWeightProperty": "w"})
WEIGHTED_UNDIRECTED = ("{R: {properties: 'w', orientation: 'UNDIRECTED'}}",
                       {"relationshipWeightProperty": "w", "orientation": "UNDIRECTED"})
CASES = [
    ("degree", "nodeId", "score", {}, NATURAL),
    ("degree", "nodeId", "score", {}, UNDIRECTED),
    ("degree", "nodeId", "score", {}, WEIGHTED),
    ("pageRank", "nodeId", "score", {}, NATURAL),
    ("pageRank", "nodeId", "score", {"maxIterations": 40, "dampingFactor": 0.7}, WEIGHTED),
    ("articleRank", "nodeId", "score", {}, NATURAL),
    ("eigenvector", "nodeId", "score", {}, UNDIRECTED),
    ("hits", "nodeId", "values", {"maxIterations": 20}, NATURAL),
    ("closeness", "nodeId", "score", {}, NATURAL),
    ("closeness", "nodeId", "score", {"useWassermanFaust": True}, UNDIRECTED),
    ("closeness.harmonic", "nodeId", "score", {}, UNDIRECTED),
    ("betweenness", "nodeId", "score", {}, NATURAL),
    ("wcc", "nodeId", "componentId", {}, NATURAL),
    ("scc", "nodeId", "componentId", {}, NATURAL),
    ("kcore", "nodeId", "coreValue", {}, UNDIRECTED),
    ("triangleCount", "nodeId", "triangleCount", {}, UNDIRECTED),
    ("fastRP", "nodeId", "embedding", {"embeddingDimension": 8, "randomSeed": 7}, NATURAL),
    ("fastRP", "nodeId", "embedding", {"embeddingDimension": 8, "randomSeed": 7, "iterationWeights": [1.0, 0.5]},
     UNDIRECTED),
    ("hashgnn", "nodeId", "embedding", {"embeddingDimension": 16, "iterations": 2, "randomSeed": 9}, NATURAL),
    ("hashgnn", "nodeId", "embedding", {"embeddingDimension": 16, "iterations": 2, "randomSeed": 9}, UNDIRECTED),
    ("influenceMaximization.celf", "nodeId", "spread",
     {"seedSetSize": 3, "monteCarloSamples": 20, "randomSeed": 3}, NATURAL),
    ("louvain", "nodeId", "communityId", {}, UNDIRECTED),
    ("louvain", "nodeId", "communityId", {}, WEIGHTED),
    ("leiden", "nodeId", "communityId", {"randomSeed": 4}, UNDIRECTED),
    ("labelPropagation", "nodeId", "communityId", {}, NATURAL),
    ("bellmanFord", "targetNode", "totalCost", {"sourceNode": 0}, WEIGHTED_UNDIRECTED),
    ("allShortestPaths.delta", "targetNode", "totalCost", {"sourceNode": 0}, WEIGHTED_UNDIRECTED),
    ("shortestPath.dijkstra", "targetNode", "totalCost", {"sourceNode": 0, "targetNode": 7}, UNDIRECTED),
]


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("name, key, value, config, projection", CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_catalog_run_equals_live_run(db, seed, name, key, value, config, projection):
    random_graph(db, 30, 70, seed)
    rel_projection, live_keys = projection
    rows(db, f"CALL gds.graph.project('g', '*', {rel_projection}) YIELD graphName RETURN graphName")
    query = f"CALL gds.{name}.stream($g, $c) YIELD {key}, {value} RETURN {key} AS k, {value} AS v"
    on_copy = by_key(rows(db, query.replace("$g, $c", "'g', $c"), {"c": config}), "k", "v")
    live = by_key(rows(db, query.replace("$g, $c", "$c"), {"c": {**config, **live_keys}}), "k", "v")
    assert on_copy and close(on_copy, live), (on_copy, live)


@pytest.mark.parametrize("config, projection", [({}, NATURAL), ({"topK": 2}, UNDIRECTED)])
def test_node_similarity_catalog_run_equals_live_run(db, config, projection):
    random_graph(db, 30, 90, 8)
    rows(db, f"CALL gds.graph.project('g', '*', {projection[0]}) YIELD graphName RETURN graphName")
    query = "CALL gds.nodeSimilarity.stream($g, $c) YIELD node1, node2, similarity RETURN node1, node2, similarity"
    on_copy = rows(db, query.replace("$g, $c", "'g', $c"), {"c": config})
    live = rows(db, query.replace("$g, $c", "$c"), {"c": {**config, **projection[1]}})
    key = lambda r: (r["node1"], r["node2"])
    assert on_copy and close(sorted(on_copy, key=key), sorted(live, key=key))


@pytest.mark.parametrize("name, key, value", [
    ("dag.topologicalSort", "nodeId", "maxDistanceFromSource"),
    ("dag.longestPath", "targetNode", "totalCost"),
])
@pytest.mark.parametrize("seed", [3, 4])
def test_dag_catalog_run_equals_live_run(db, seed, name, key, value):
    edges = random_graph(db, 25, 50, seed, dag=True)
    rows(db, "CALL gds.graph.project('g', '*', {R: {properties: 'w'}}) YIELD graphName RETURN graphName")
    query = f"CALL gds.{name}.stream($g) YIELD {key}, {value} RETURN {key} AS k, {value} AS v"
    on_copy = by_key(rows(db, query.replace("$g", "'g'")), "k", "v")
    live = by_key(rows(db, query.replace("$g", "{relationshipWeightProperty: 'w'}")), "k", "v")
    assert on_copy == pytest.approx(live, rel=1e-12)
    if name == "dag.topologicalSort":
        g = nx.DiGraph()
        g.add_nodes_from(range(25))
        g.add_edges_from((a, b) for a, b, _ in edges)
        distance = {}
        for v in nx.topological_sort(g):
            distance[v] = max((distance[u] + 1 for u in g.predecessors(v)), default=0)
        assert on_copy == {v: float(d) for v, d in distance.items()}


def test_topological_sort_distance_of_isolated_nodes(db):
    with db.begin() as tx:
        tx.execute("CREATE (:V), (:V), (a:V)-[:R]->(b:V)-[:R]->(c:V), (a)-[:R]->(c)")
    got = rows(db, "CALL gds.dag.topologicalSort.stream({}) YIELD nodeId, maxDistanceFromSource "
                   "RETURN nodeId, maxDistanceFromSource ORDER BY nodeId")
    assert [r["maxDistanceFromSource"] for r in got] == [0.0, 0.0, 0.0, 1.0, 2.0]
    rows(db, "CALL gds.graph.project('g', '*', '*') YIELD graphName RETURN graphName")
    mutated = rows(db, "CALL gds.dag.topologicalSort.mutate('g', {mutateProperty: 'd'}) YIELD nodePropertiesWritten "
                       "RETURN nodePropertiesWritten")
    assert mutated == [{"nodePropertiesWritten": 5}]
    got = rows(db, "CALL gds.graph.nodeProperty.stream('g', 'd') YIELD nodeId, propertyValue "
                   "RETURN propertyValue ORDER BY nodeId")
    assert [r["propertyValue"] for r in got] == [0.0, 0.0, 0.0, 1.0, 2.0]


@pytest.mark.parametrize("call, columns", [
    ("gds.wcc.stream('g')", ["nodeId", "componentId", "configuration", "preProcessingMillis",
                             "postProcessingMillis"]),
    ("gds.kcore.stream('g')", ["nodeId", "coreValue", "configuration", "preProcessingMillis",
                               "postProcessingMillis"]),
    ("gds.hits.stream('g')", ["nodeId", "values", "configuration", "preProcessingMillis", "postProcessingMillis"]),
    ("gds.triangleCount.stream('g')", ["nodeId", "triangleCount", "configuration", "preProcessingMillis",
                                       "postProcessingMillis"]),
    ("gds.dag.longestPath.stream('g')", ["targetNode", "totalCost", "index", "sourceNode", "nodeIds", "costs", "path",
                                         "configuration", "preProcessingMillis", "postProcessingMillis"]),
    ("gds.dag.topologicalSort.stream('g')", ["nodeId", "maxDistanceFromSource", "configuration",
                                             "preProcessingMillis", "postProcessingMillis"]),
    ("gds.influenceMaximization.celf.stream('g', {seedSetSize: 1})",
     ["nodeId", "spread", "configuration", "preProcessingMillis", "postProcessingMillis"]),
    ("gds.degree.mutate('g', {mutateProperty: 'd'})",
     ["nodePropertiesWritten", "mutateMillis", "nodeCount", "preProcessingMillis", "postProcessingMillis",
      "computeMillis", "configuration"]),
])
def test_columns_without_yield(db, call, columns):
    with db.begin() as tx:
        tx.execute("CREATE (a:V)-[:R]->(b:V)-[:R]->(c:V)")
        tx.execute("CALL gds.graph.project('g', '*', '*') YIELD graphName RETURN graphName")
        r = tx.execute(f"CALL {call}")
        assert r.columns == columns
        data = r.data()
    assert data and all(list(d.keys()) == columns for d in data)


def test_record_shapes(db):
    with db.begin() as tx:
        tx.execute("CREATE (a:V)-[:R]->(b:V)-[:R]->(c:V), (a)-[:R]->(c)")
    rows(db, "CALL gds.graph.project('g', '*', '*') YIELD graphName RETURN graphName")
    # The index of added columns counts the rows of each input row from 0.
    got = rows(db, "UNWIND [1, 2] AS run CALL gds.dag.longestPath.stream('g') YIELD index, path, sourceNode "
                   "RETURN run, collect([index, path, sourceNode]) AS cells")
    assert got == [{"run": 1, "cells": [[0, None, None], [1, None, None], [2, None, None]]},
                   {"run": 2, "cells": [[0, None, None], [1, None, None], [2, None, None]]}]
    hits = rows(db, "CALL gds.hits.stream('g', {maxIterations: 5}) YIELD nodeId, values RETURN values")
    assert all(sorted(r["values"]) == ["auth", "hub"] for r in hits)
    native = rows(db, "CALL pelmanor.hits.stream({maxIterations: 5}) YIELD nodeId, hub, auth RETURN hub, auth")
    assert sorted((r["values"]["hub"], r["values"]["auth"]) for r in hits) == \
        sorted((r["hub"], r["auth"]) for r in native)
    # ArticleRank scores are the native ones in stream and stats alike (no scaling by the row count).
    gds = rows(db, "CALL gds.articleRank.stream('g') YIELD nodeId, score RETURN nodeId, score")
    native = rows(db, "CALL pelmanor.articleRank.stream({}) YIELD nodeId, score RETURN nodeId, score")
    assert by_key(gds, "nodeId", "score") == pytest.approx(by_key(native, "nodeId", "score"), rel=1e-12)
    stats = rows(db, "CALL gds.articleRank.stats('g') YIELD max, nodeCount RETURN max, nodeCount")
    assert stats[0]["max"] == pytest.approx(max(r["score"] for r in native), rel=1e-12)
    config = rows(db, "CALL gds.pageRank.stats('g', {maxIterations: 3}) YIELD configuration RETURN configuration")
    # The key the procedure adds for its own use is not shown.
    assert config == [{"configuration": {"maxIterations": 3}}]


def test_write_mode_on_a_catalog_graph_writes_its_copy(db):
    with db.begin() as tx:
        tx.execute("CREATE (a:V)-[:R]->(b:V)-[:S]->(c:V), (a)-[:R]->(c), (x:X)-[:R]->(a)")
    rows(db, "CALL gds.graph.project('g', 'V', 'R') YIELD graphName RETURN graphName")
    with db.begin() as tx:
        r = tx.execute("CALL gds.degree.write('g', {writeProperty: 'deg'}) YIELD nodePropertiesWritten "
                       "RETURN nodePropertiesWritten")
        assert r.data() == [{"nodePropertiesWritten": 3}]
        assert r.stats == {"properties_set": 3}
    got = rows(db, "MATCH (n) RETURN labels(n)[0] AS l, n.deg AS deg ORDER BY id(n)")
    assert [r["deg"] for r in got] == [2.0, 0.0, 0.0, None]
    message = error_of(db, "CALL gds.degree.write({nodeQuery: 'MATCH (n) RETURN id(n) AS id', "
                           "relationshipQuery: 'MATCH (a)-->(b) RETURN id(a) AS source, id(b) AS target', "
                           "writeProperty: 'x'})")
    assert message.endswith("gds.degree.write: write mode runs on the live graph, not a materialized projection")


def test_source_node_translation(db):
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 5) AS i CREATE (:Gone)")
        tx.execute("MATCH (g:Gone) DELETE g")
        tx.execute("CREATE (a:V {name: 'a'})-[:R]->(b:V {name: 'b'})")
    rows(db, "CALL gds.graph.project('g', '*', '*') YIELD graphName RETURN graphName")
    message = error_of(db, "CALL gds.degree.stream('g', {sourceNode: 0}) YIELD nodeId")
    assert "gds.degree.stream: node 0 is not in the projected graph" in message
    got = rows(db, "MATCH (a {name: 'a'}) CALL gds.degree.stream('g', {sourceNode: a}) YIELD nodeId, configuration "
                   "RETURN configuration")
    assert got[0]["configuration"] == {"sourceNodeId": 0}


@pytest.mark.parametrize("seed", [5, 6])
def test_catalog_runs_against_networkx(db, seed):
    edges = random_graph(db, 40, 120, seed)
    rows(db, "CALL gds.graph.project('g', '*', {R: {orientation: 'UNDIRECTED'}}) YIELD graphName RETURN graphName")
    rows(db, "CALL gds.graph.project.cypher('q', 'MATCH (n) RETURN id(n) AS id', "
             "'MATCH (a)-[:R]->(b) RETURN id(a) AS source, id(b) AS target') YIELD graphName RETURN graphName")
    g = nx.MultiGraph()
    g.add_nodes_from(range(40))
    g.add_edges_from((a, b) for a, b, _ in edges)
    components = by_key(rows(db, "CALL gds.wcc.stream('q') YIELD nodeId, componentId RETURN nodeId, componentId"),
                        "nodeId", "componentId")
    expected = {frozenset(c) for c in nx.connected_components(g)}
    got = {}
    for node, component in components.items():
        got.setdefault(component, set()).add(node)
    assert {frozenset(c) for c in got.values()} == expected
    simple = nx.Graph(g)
    simple.remove_edges_from(nx.selfloop_edges(simple))
    triangles = by_key(rows(db, "CALL gds.triangleCount.stream('g') YIELD nodeId, triangleCount "
                                "RETURN nodeId, triangleCount"), "nodeId", "triangleCount")
    assert triangles == nx.triangles(simple)
    d = nx.DiGraph()
    d.add_nodes_from(range(40))
    d.add_edges_from((a, b) for a, b, _ in edges)
    strong = by_key(rows(db, "CALL gds.scc.stream('q') YIELD nodeId, componentId RETURN nodeId, componentId"),
                    "nodeId", "componentId")
    got = {}
    for node, component in strong.items():
        got.setdefault(component, set()).add(node)
    assert {frozenset(c) for c in got.values()} == {frozenset(c) for c in nx.strongly_connected_components(d)}


# Every gds algorithm name and the native algorithm it runs.
MAPPED = {
    "wcc": "wcc", "scc": "scc", "knn": "knn", "bfs": "bfs", "dfs": "dfs", "hits": "hits", "kcore": "kCore",
    "degree": "degree", "fastRP": "fastRP", "leiden": "leiden", "louvain": "louvain", "hashgnn": "hashGnn",
    "pageRank": "pageRank", "node2vec": "node2vec", "closeness": "closeness", "randomWalk": "randomWalk",
    "betweenness": "betweenness", "articleRank": "articleRank", "eigenvector": "eigenvector",
    "bellmanFord": "bellmanFord", "triangleCount": "triangleCount", "nodeSimilarity": "nodeSimilarity",
    "dag.longestPath": "longestPath", "allShortestPaths": "allShortestPaths",
    "labelPropagation": "labelPropagation", "shortestPath.yens": "yens", "closeness.harmonic": "harmonicCloseness",
    "shortestPath.astar": "aStar", "dag.topologicalSort": "topologicalSort", "allShortestPaths.delta": "deltaStepping",
    "shortestPath.dijkstra": "dijkstra", "influenceMaximization.celf": "celf",
}
# The keys a run of each name needs beyond the graph (the path searches: their ends, A*: coordinates).
NEEDS = {
    "bfs": "sourceNode: $a", "dfs": "sourceNode: $a", "bellmanFord": "sourceNode: $a",
    "allShortestPaths.delta": "sourceNode: $a", "shortestPath.dijkstra": "sourceNode: $a, targetNode: $c",
    "shortestPath.yens": "sourceNode: $a, targetNode: $c, k: 2",
    "shortestPath.astar": "sourceNode: $a, targetNode: $c, latitudeProperty: 'lat', longitudeProperty: 'lon'",
}


@pytest.mark.parametrize("mode", ["stream", "stats"])
def test_every_mapped_name_runs_its_native_algorithm(db, mode):
    with db.begin() as tx:
        tx.execute("CREATE (a:V {lat: 1.0, lon: 2.0})-[:R]->(b:V {lat: 1.5, lon: 2.5})-[:R]->(c:V {lat: 2.0, lon: 3.0}), "
                   "(a)-[:R]->(c)")
    ids = [r["i"] for r in rows(db, "MATCH (n:V) RETURN id(n) AS i ORDER BY i")]
    rows(db, "CALL gds.graph.project('g', '*', '*') YIELD graphName RETURN graphName")
    for gds_name in MAPPED:
        config = "{" + NEEDS.get(gds_name, "") + "}"
        for call in [f"CALL gds.{gds_name}.{mode}('g', {config})", f"CALL gds.{gds_name}.{mode}({config})"]:
            with db.begin() as tx:
                assert tx.execute(call, {"a": ids[0], "c": ids[2]}).data(), call


def test_knn_with_node_properties_runs_the_property_variant(db):
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 7) AS i CREATE (:V {x: toFloat(i % 4), y: [1.0, toFloat(i)]})")
    config = {"nodeProperties": ["x"], "topK": 1, "randomSeed": 5}
    gds = rows(db, "CALL gds.knn.stream($c) YIELD node1, node2, similarity RETURN node1, node2, similarity", {"c": config})
    native = rows(db, "CALL pelmanor.knnProperty.stream($c) YIELD sourceNodeId, targetNodeId, score "
                      "RETURN sourceNodeId AS node1, targetNodeId AS node2, score AS similarity", {"c": config})
    assert gds and gds == native
    # On a catalog copy the property comes from a column that mutate stored: the degree of each node (all 0
    # here) makes every pair equally similar.
    rows(db, "CALL gds.graph.project('g', '*', '*') YIELD graphName RETURN graphName")
    rows(db, "CALL gds.degree.mutate('g', {mutateProperty: 'deg'}) YIELD nodeCount RETURN nodeCount")
    on_copy = rows(db, "CALL gds.knn.stream('g', {nodeProperties: ['deg'], topK: 1}) YIELD node1, similarity "
                       "RETURN count(*) AS n, min(similarity) AS low")
    assert on_copy == [{"n": 8, "low": 1.0}]
