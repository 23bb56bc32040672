"""The graph catalog through the gds procedures: native and query projections, their catalog rows, list,
exists and drop, mutate into a catalog graph and the node-property procedures, orientation in a
projection, per-database catalogs, read-only projection queries, and the routing errors of gds names."""

import pytest

import pelmanor
from query_helpers import db, error_of, killed_writer, rows  # noqa: F401

ROW = "graphName, nodeCount, relationshipCount, sizeInBytes"


def four_nodes(db, deleted=3):
    """Nodes a, b, c, d and R relationships a->b, b->c, a->c, with w on the first two. `deleted` nodes are
    created and deleted first, so that store ids and dense indexes differ. Answers name -> id."""
    with db.begin() as tx:
        tx.execute("UNWIND range(1, $k) AS i CREATE (:Gone)", {"k": deleted})
        tx.execute("MATCH (g:Gone) DELETE g")
        tx.execute("CREATE (a:V {name: 'a'}), (b:V {name: 'b'}), (c:V {name: 'c'}), (d:V:W {name: 'd'}), "
                   "(a)-[:R {w: 2.0}]->(b), (b)-[:R {w: 3}]->(c), (a)-[:R]->(c)")
    return {r["name"]: r["id"] for r in rows(db, "MATCH (n:V) RETURN n.name AS name, id(n) AS id")}


def project_row(db, call):
    got = rows(db, f"CALL {call} YIELD {ROW} RETURN {ROW}")
    assert len(got) == 1
    return got[0]


@pytest.mark.parametrize("call, nodes, relationships, size", [
    ("gds.graph.project('g', '*', {R: {properties: 'w'}})", 4, 3, 256),
    ("gds.graph.project('g', '*', '*')", 4, 3, 208),
    ("gds.graph.project('g', '*', 'R')", 4, 3, 208),
    ("gds.graph.project('g', ['V'], ['R'])", 4, 3, 208),
    ("gds.graph.project('g', {V: {properties: 'x'}}, {}, {relationshipProperties: 'w'})", 4, 3, 256),
    ("gds.graph.project('g', '*', {R: {properties: ['w']}})", 4, 3, 256),
    ("gds.graph.project('g', '*', {X: {type: 'R', properties: {w: {}}}})", 4, 3, 256),
    # A weight property no relationship carries still makes the copy weighted.
    ("gds.graph.project('g', '*', '*', {relationshipProperties: ['nothing', 'w']})", 4, 3, 256),
    # Only d carries W, and no relationship stays inside {d}.
    ("gds.graph.project('g', 'W', '*')", 1, 0, 32 + 8),
    ("gds.graph.project('g', 'Nope', 'Nope')", 0, 0, 8),
    ("gds.graph.project('g', '*', 'Nope')", 4, 0, 4 * 32 + 8),
    # Undirected: each relationship stands in both directions, counted once.
    ("gds.graph.project('g', '*', {R: {orientation: 'UNDIRECTED'}})", 4, 3, 4 * 32 + 6 * 24 + 8),
])
def test_project_rows(db, call, nodes, relationships, size):
    four_nodes(db)
    got = project_row(db, call)
    assert got == {"graphName": "g", "nodeCount": nodes, "relationshipCount": relationships, "sizeInBytes": size}
    listed = rows(db, "CALL gds.graph.list('g') YIELD sizeInBytes, memoryUsage, database, nodeProjection "
                      "RETURN sizeInBytes, memoryUsage, database")
    assert listed == [{"sizeInBytes": size, "memoryUsage": f"{size} Bytes", "database": "pelmanor"}]


def test_project_row_has_fourteen_columns_without_yield(db):
    four_nodes(db)
    with db.begin() as tx:
        r = tx.execute("CALL gds.graph.project('gA', '*', {R: {properties: 'w'}})")
        assert r.columns == ["graphName", "nodeProjection", "relationshipProjection", "nodeCount",
                             "relationshipCount", "projectMillis", "database", "configuration", "schema",
                             "degreeDistribution", "memoryUsage", "sizeInBytes", "creationTime", "modificationTime"]
        row = r.data()[0]
    assert row["nodeProjection"] == "*" and row["relationshipProjection"] == {"R": {"properties": "w"}}
    assert row["sizeInBytes"] == 256


@pytest.mark.parametrize("call, message", [
    ("gds.graph.project('g', 42, '*')", "gds.graph.project: unsupported node projection (INTEGER)"),
    ("gds.graph.project('g', '*', 1.5)", "gds.graph.project: unsupported relationship projection (FLOAT)"),
    ("gds.graph.project('g', ['V', 1], '*')", "gds.graph.project: node projection list expects strings, got INTEGER"),
    ("gds.graph.project('g', '*', ['R', null])",
     "gds.graph.project: relationship projection list expects strings, got NULL"),
    ("gds.graph.project('g', '*')", "gds.graph.project is missing argument 3"),
    ("gds.graph.project('g', '*', {R: {orientation: 'SIDEWAYS'}})", "orientation must be NATURAL, REVERSE or UNDIRECTED"),
    ("gds.graph.project.cypher('g', 1, 'x')", "nodeQuery must be a STRING"),
    ("gds.graph.project.cypher('g', 'MATCH (n) RETURN id(n) AS id', 2)", "relationshipQuery must be a STRING"),
    ("gds.graph.drop('none')", "Graph with name `none` does not exist on database `pelmanor`."),
    ("gds.graph.nodeProperty.stream('none', 'x')", "Graph with name `none` does not exist on database `pelmanor`."),
    # Routing of gds names.
    ("gds.hashGnn.stream({})", "gds.hashGnn: no Pelmanor engine mapping yet (mapped: pageRank, wcc, louvain, "
                               "labelPropagation, betweenness, degree, nodeSimilarity, knn, fastRP, "
                               "shortestPath.dijkstra)"),
    ("gds.kCore.stream({})", "gds.kCore: no Pelmanor engine mapping yet"),
    ("gds.graph.stream({})", "gds.graph: no Pelmanor engine mapping yet"),
    ("gds.Graph.list()", "Unknown procedure: gds.Graph.list (not in Pelmanor's algorithm library)"),
    ("gds.pageRank({})", "Unknown procedure: gds.pageRank (not in Pelmanor's algorithm library)"),
    ("gds.pageRank.Stream({})", "Unknown procedure: gds.pageRank.Stream"),
    ("gds.estimate()", "Unknown procedure: gds.estimate"),
    ("gds.pageRank.stream()", "gds.pageRank.stream is missing argument 1"),
    ("gds.pageRank.stream(42)", "gds.pageRank.stream: first argument must be a graph name or config map, got INTEGER"),
    ("gds.pageRank.stream('nope')", "Graph with name `nope` does not exist on database `pelmanor`. Project it first: "
                                    "CALL gds.graph.project('nope', '*', '*')"),
    ("gds.louvain.write({})", "gds.louvain.write: invalid algorithm config: writeProperty is required for .write mode"),
    ("gds.shortestPath.dijkstra.stream({targetNode: 1})",
     "gds.shortestPath.dijkstra.stream: invalid algorithm config: sourceNodeId is required"),
    ("gds.degree.write({})", "gds.degree.write: invalid algorithm config: writeProperty is required"),
    # Mutate needs a catalog graph, a property name and per-node rows.
    ("gds.degree.mutate({}, {mutateProperty: 'x'})",
     "gds.degree.mutate: mutate requires a materialized catalog graph (CALL gds.graph.project first)"),
    ("gds.degree.mutate('gA', {})", "gds.degree.mutate: mutateProperty is required for mutate mode"),
    ("gds.degree.mutate('gA', {mutateProperty: 3})", "gds.degree.mutate: mutateProperty is required for mutate mode"),
    ("gds.hits.mutate('gA', {mutateProperty: 'h'})", "gds.hits.mutate: this algorithm's output kind is not mutatable"),
])
def test_gds_call_errors(db, call, message):
    four_nodes(db)
    rows(db, "CALL gds.graph.project('gA', '*', '*') YIELD graphName RETURN graphName")
    assert message in error_of(db, f"CALL {call}")


def test_list_exists_drop_and_replace(db):
    four_nodes(db)
    for name in ["gA", "g2", "G"]:
        rows(db, f"CALL gds.graph.project('{name}', '*', '*') YIELD graphName RETURN graphName")
    assert [r["graphName"] for r in rows(db, "CALL gds.graph.list() YIELD graphName RETURN graphName")] == \
        ["G", "g2", "gA"]
    assert rows(db, "CALL gds.graph.list(null) YIELD graphName RETURN count(*) AS n") == [{"n": 3}]
    assert rows(db, "CALL gds.graph.list('g2') YIELD graphName RETURN graphName") == [{"graphName": "g2"}]
    assert rows(db, "CALL gds.graph.exists('gA') YIELD exists RETURN exists") == [{"exists": True}]
    assert rows(db, "CALL gds.graph.exists('ga') YIELD graphName, exists RETURN graphName, exists") == \
        [{"graphName": "ga", "exists": False}]

    # Re-projecting a name replaces the entry: listed once, with the new projection's counts.
    rows(db, "CALL gds.graph.project('gA', 'W', '*') YIELD graphName RETURN graphName")
    assert rows(db, "CALL gds.graph.list('gA') YIELD nodeCount RETURN nodeCount") == [{"nodeCount": 1}]
    assert len(rows(db, "CALL gds.graph.list() YIELD graphName RETURN graphName")) == 3

    assert rows(db, "CALL gds.graph.drop('g2') YIELD graphName, nodeCount RETURN graphName, nodeCount") == \
        [{"graphName": "g2", "nodeCount": 4}]
    assert rows(db, "CALL gds.graph.drop('none', false) YIELD graphName RETURN graphName") == []
    assert rows(db, "CALL gds.graph.drop(42) YIELD graphName RETURN graphName") == []
    assert rows(db, "CALL gds.graph.exists('g2') YIELD exists RETURN exists") == [{"exists": False}]
    # One call over several input rows drops each.
    assert rows(db, "UNWIND ['G', 'gA'] AS name CALL gds.graph.drop(name) YIELD graphName "
                    "RETURN collect(graphName) AS dropped") == [{"dropped": ["G", "gA"]}]
    assert rows(db, "CALL gds.graph.list() YIELD graphName RETURN graphName") == []


def test_catalog_entry_survives_an_aborted_transaction(db):
    four_nodes(db)
    with db.begin() as tx:
        tx.execute("CALL gds.graph.project('g', '*', '*') YIELD graphName RETURN graphName")
        tx.abort()
    assert rows(db, "CALL gds.graph.exists('g') YIELD exists RETURN exists") == [{"exists": True}]


def test_stream_returns_stored_node_ids(db):
    ids = four_nodes(db)
    assert sorted(ids.values()) != list(range(4))
    rows(db, "CALL gds.graph.project('gA', '*', {R: {properties: 'w'}}) YIELD graphName RETURN graphName")
    got = rows(db, "CALL gds.pageRank.stream('gA') YIELD nodeId, score "
                   "MATCH (n) WHERE id(n) = nodeId RETURN n.name AS name, nodeId")
    assert {r["name"]: r["nodeId"] for r in got} == ids
    # wcc's componentId is a node id too; kcore's coreValue is not translated.
    comp = rows(db, "CALL gds.wcc.stream('gA') YIELD nodeId, componentId RETURN nodeId, componentId")
    assert {r["componentId"] for r in comp} <= set(ids.values())
    core = rows(db, "CALL gds.kcore.stream('gA') YIELD nodeId, coreValue RETURN nodeId, coreValue")
    assert {r["nodeId"]: r["coreValue"] for r in core} == {ids["a"]: 2, ids["b"]: 2, ids["c"]: 2, ids["d"]: 0}


def test_mutate_stream_and_write_node_properties(db):
    ids = four_nodes(db)
    rows(db, "CALL gds.graph.project('gA', '*', {R: {properties: 'w'}}) YIELD graphName RETURN graphName")
    mutated = rows(db, "CALL gds.degree.mutate('gA', {mutateProperty: 'deg'}) "
                       "YIELD nodePropertiesWritten, nodeCount, configuration "
                       "RETURN nodePropertiesWritten, nodeCount, configuration")
    assert mutated == [{"nodePropertiesWritten": 4, "nodeCount": 4, "configuration": {}}]
    out_degree = {ids["a"]: 2.0, ids["b"]: 1.0, ids["c"]: 0.0, ids["d"]: 0.0}
    streamed = rows(db, "CALL gds.graph.nodeProperty.stream('gA', 'deg') YIELD nodeId, propertyValue "
                        "RETURN nodeId, propertyValue")
    assert {r["nodeId"]: r["propertyValue"] for r in streamed} == out_degree
    plural = rows(db, "CALL gds.graph.nodeProperties.stream('gA', ['deg']) "
                      "YIELD nodeId, nodeProperty, propertyValue, nodeLabels "
                      "RETURN nodeProperty, nodeLabels, count(*) AS n")
    assert plural == [{"nodeProperty": "deg", "nodeLabels": [], "n": 4}]

    with db.begin() as tx:
        r = tx.execute("CALL gds.graph.nodeProperties.write('gA', ['deg']) "
                       "YIELD graphName, nodeProperties, propertiesWritten "
                       "RETURN graphName, nodeProperties, propertiesWritten")
        assert r.data() == [{"graphName": "gA", "nodeProperties": ["deg"], "propertiesWritten": 4}]
        assert r.stats == {"properties_set": 4}
    stored = rows(db, "MATCH (n:V) RETURN id(n) AS id, n.deg AS deg")
    assert {r["id"]: r["deg"] for r in stored} == out_degree

    # A node deleted since the projection is passed over and not counted.
    with db.begin() as tx:
        tx.execute("MATCH (n {name: 'd'}) DELETE n")
        r = tx.execute("CALL gds.graph.nodeProperties.write('gA', 'deg') YIELD propertiesWritten "
                       "RETURN propertiesWritten")
        assert r.data() == [{"propertiesWritten": 3}]
        assert r.stats["properties_set"] == 3

    dropped = rows(db, "CALL gds.graph.nodeProperties.drop('gA', ['deg', 'other']) "
                       "YIELD nodeProperties, propertiesRemoved RETURN nodeProperties, propertiesRemoved")
    assert dropped == [{"nodeProperties": ["deg", "other"], "propertiesRemoved": 1}]
    message = error_of(db, "CALL gds.graph.nodeProperty.stream('gA', 'deg') YIELD nodeId RETURN nodeId")
    assert message.endswith("gds.graph.nodeProperty.stream: property `deg` does not exist on graph `gA` "
                            "(mutate it first: CALL gds.<algo>.mutate('gA', {mutateProperty: 'deg'}))")
    assert "gds.graph.nodeProperties.write: property `deg` does not exist on graph `gA`" in \
        error_of(db, "CALL gds.graph.nodeProperties.write('gA', ['deg'])")


def test_mutate_on_anonymous_projection_leaves_nothing(db):
    four_nodes(db)
    got = rows(db, "CALL gds.degree.mutate({nodeQuery: 'MATCH (n) RETURN id(n) AS id', "
                   "relationshipQuery: 'MATCH (a)-[:R]->(b) RETURN id(a) AS source, id(b) AS target', "
                   "mutateProperty: 'deg'}) YIELD nodePropertiesWritten RETURN nodePropertiesWritten")
    assert got == [{"nodePropertiesWritten": 4}]
    assert rows(db, "CALL gds.graph.list() YIELD graphName RETURN graphName") == []


def test_undirected_projection_degree_counts_incident_relationships(db):
    ids = four_nodes(db)
    with db.begin() as tx:
        tx.execute("MATCH (c {name: 'c'}) CREATE (c)-[:R]->(c)")
    rows(db, "CALL gds.graph.project('gU', '*', {R: {orientation: 'UNDIRECTED'}}) YIELD graphName RETURN graphName")
    got = rows(db, "CALL gds.degree.stream('gU') YIELD nodeId, score RETURN nodeId, score")
    # A self-loop counts once, as on the live graph under UNDIRECTED.
    expected = {ids["a"]: 2.0, ids["b"]: 2.0, ids["c"]: 3.0, ids["d"]: 0.0}
    assert {r["nodeId"]: r["score"] for r in got} == expected
    live = rows(db, "CALL gds.degree.stream({orientation: 'UNDIRECTED'}) YIELD nodeId, score RETURN nodeId, score")
    assert {r["nodeId"]: r["score"] for r in live} == expected
    rev = rows(db, "CALL gds.graph.project('gR', '*', {R: {orientation: 'REVERSE'}}) YIELD relationshipCount "
                   "RETURN relationshipCount")
    assert rev == [{"relationshipCount": 4}]
    got = rows(db, "CALL gds.degree.stream('gR') YIELD nodeId, score RETURN nodeId, score")
    assert {r["nodeId"]: r["score"] for r in got} == {ids["a"]: 0.0, ids["b"]: 1.0, ids["c"]: 3.0, ids["d"]: 0.0}


def test_written_node_properties_survive_a_kill(tmp_path):
    path = str(tmp_path / "g.pmdb")
    killed_writer(path, ["CREATE (x:N {name: 'x'})-[:R]->(y:N {name: 'y'}), (x)-[:R]->(y)"], [
        "CALL gds.graph.project('g', '*', '*') YIELD graphName RETURN graphName",
        "CALL gds.degree.mutate('g', {mutateProperty: 'deg'}) YIELD nodeCount RETURN nodeCount",
        "CALL gds.graph.nodeProperties.write('g', 'deg') YIELD propertiesWritten RETURN propertiesWritten"])
    db = pelmanor.open(path)
    try:
        assert rows(db, "MATCH (n:N) RETURN n.name AS name, n.deg AS deg ORDER BY name") == [
            {"name": "x", "deg": 2.0}, {"name": "y", "deg": 0.0}]
    finally:
        db.close()


@pytest.mark.parametrize("config, key", [
    ({"orientation": "UNDIRECTED"}, "orientation"),
    ({"orientation": "reverse"}, "orientation"),
    ({"orientation": 1}, "orientation"),
    ({"nodeLabels": ["V"]}, "nodeLabels"),
    ({"relationshipTypes": []}, "relationshipTypes"),
    ({"relationshipWeightProperty": "w"}, "relationshipWeightProperty"),
])
def test_catalog_run_refuses_projection_keys(db, config, key):
    four_nodes(db)
    rows(db, "CALL gds.graph.project('gA', '*', '*') YIELD graphName RETURN graphName")
    message = error_of(db, "CALL gds.degree.stream('gA', $c) YIELD nodeId RETURN nodeId", {"c": config})
    assert "gds.degree.stream: invalid algorithm config: config key `" + key + "` has invalid value" in message


def test_catalog_run_accepts_natural_orientation(db):
    four_nodes(db)
    rows(db, "CALL gds.graph.project('gA', '*', '*') YIELD graphName RETURN graphName")
    got = rows(db, "CALL gds.degree.stream('gA', {orientation: 'natural'}) YIELD score RETURN sum(score) AS s")
    assert got == [{"s": 3.0}]


def test_missing_weight_weighs_one_on_copy_and_live(db):
    four_nodes(db)
    rows(db, "CALL gds.graph.project('gA', '*', {R: {properties: 'w'}}) YIELD graphName RETURN graphName")
    for algorithm in ["pageRank", "dag.longestPath"]:
        key = "targetNode" if algorithm == "dag.longestPath" else "nodeId"
        value = "totalCost" if algorithm == "dag.longestPath" else "score"
        on_copy = rows(db, f"CALL gds.{algorithm}.stream('gA') YIELD {key}, {value} RETURN {key} AS k, {value} AS v")
        live = rows(db, f"CALL gds.{algorithm}.stream({{relationshipWeightProperty: 'w'}}) "
                        f"YIELD {key}, {value} RETURN {key} AS k, {value} AS v")
        assert {r["k"]: r["v"] for r in on_copy} == pytest.approx({r["k"]: r["v"] for r in live}, rel=1e-12)
    # a->c without w weighs 1.0: the longest path to c is a->b->c = 2 + 3.
    got = rows(db, "CALL gds.dag.longestPath.stream('gA') YIELD targetNode, totalCost "
                   "MATCH (n) WHERE id(n) = targetNode RETURN n.name AS name, totalCost")
    assert {r["name"]: r["totalCost"] for r in got} == {"a": 0.0, "b": 2.0, "c": 5.0, "d": 0.0}


QUERIES = ("'MATCH (n) RETURN id(n) AS id'", "'MATCH (a)-[r:R]->(b) RETURN id(a) AS source, id(b) AS target'")


def test_project_cypher(db):
    four_nodes(db)
    got = rows(db, f"CALL gds.graph.project.cypher('gQ', {QUERIES[0]}, {QUERIES[1]}) "
                   "YIELD graphName, nodeCount, relationshipCount, projectMillis "
                   "RETURN graphName, nodeCount, relationshipCount, projectMillis")
    assert got == [{"graphName": "gQ", "nodeCount": 4, "relationshipCount": 3, "projectMillis": 0}]
    # The same subgraph projected natively gives the same degrees.
    rows(db, "CALL gds.graph.project('gN', '*', '*') YIELD graphName RETURN graphName")
    for name in ["gQ", "gN"]:
        got = rows(db, f"CALL gds.degree.stream('{name}') YIELD nodeId, score RETURN nodeId, score ORDER BY nodeId")
        if name == "gQ":
            first = got
        else:
            assert got == first
    # A weight column: the copy is weighted by it.
    got = rows(db, "CALL gds.graph.project.cypher('gW', 'MATCH (n) RETURN n AS id', "
                   "'MATCH (a)-[r:R]->(b) RETURN a AS source, b AS target, r.w AS weight') "
                   "YIELD relationshipCount RETURN relationshipCount")
    assert got == [{"relationshipCount": 3}]
    assert rows(db, "CALL gds.graph.list('gW') YIELD sizeInBytes RETURN sizeInBytes") == [{"sizeInBytes": 256}]


@pytest.mark.parametrize("node_query, relationship_query, message", [
    ("MATCH (n) RETURN n.name AS x", "RETURN 1 AS source, 1 AS target", "nodeQuery must return an `id` column"),
    ("MATCH (n) RETURN id(n) AS id", "MATCH (a) RETURN id(a) AS source",
     "relationshipQuery must return `source` and `target` columns"),
    ("UNWIND [5] AS id RETURN id", "RETURN 5 AS source, 9 AS target",
     "relationship (5)->(9) references a node outside the node query"),
    ("MATCH (n) RETURN id(n) AS id", "RETURN nope(1) AS source, 1 AS target", "nope"),
])
def test_project_cypher_errors(db, node_query, relationship_query, message):
    four_nodes(db)
    text = error_of(db, "CALL gds.graph.project.cypher('gQ', $n, $r)", {"n": node_query, "r": relationship_query})
    assert message in text
    assert rows(db, "CALL gds.graph.exists('gQ') YIELD exists RETURN exists") == [{"exists": False}]


@pytest.mark.parametrize("node_query, relationship_query, which", [
    ("CREATE (x:Made) RETURN id(x) AS id", "MATCH (a)-[:R]->(b) RETURN id(a) AS source, id(b) AS target", "nodeQuery"),
    ("MATCH (n) RETURN id(n) AS id", "MATCH (a)-[:R]->(b) CREATE (x:Made) RETURN id(a) AS source, id(b) AS target",
     "relationshipQuery"),
    ("MATCH (n) SET n.touched = 1 RETURN id(n) AS id", "RETURN 0 AS source, 0 AS target", "nodeQuery"),
    ("MATCH (n) DETACH DELETE n RETURN 0 AS id", "RETURN 0 AS source, 0 AS target", "nodeQuery"),
    ("MATCH (n) CALL { CREATE (:Made) } RETURN id(n) AS id", "RETURN 0 AS source, 0 AS target", "nodeQuery"),
])
def test_projection_queries_are_read_only(db, node_query, relationship_query, which):
    four_nodes(db)
    for form in ["CALL gds.graph.project.cypher('gQ', $n, $r)",
                 "CALL gds.degree.stream({nodeQuery: $n, relationshipQuery: $r}) YIELD nodeId RETURN nodeId"]:
        assert f"{which} must be read-only" in error_of(db, form, {"n": node_query, "r": relationship_query})
    assert rows(db, "MATCH (n) RETURN count(n) AS n, count(n.touched) AS t") == [{"n": 4, "t": 0}]


def test_projection_sees_uncommitted_changes(db):
    four_nodes(db)
    with db.begin() as tx:
        tx.execute("CREATE (:V {name: 'e'})")
        got = tx.execute(f"CALL gds.graph.project.cypher('gQ', {QUERIES[0]}, {QUERIES[1]}) YIELD nodeCount "
                         "RETURN nodeCount").data()
        assert got == [{"nodeCount": 5}]
        got = tx.execute("CALL gds.graph.project('gN', '*', '*') YIELD nodeCount RETURN nodeCount").data()
        assert got == [{"nodeCount": 5}]


def test_catalog_belongs_to_its_database(tmp_path):
    first = pelmanor.open(str(tmp_path / "one.pmdb"))
    second = pelmanor.open(str(tmp_path / "two.pmdb"))
    try:
        four_nodes(first)
        four_nodes(second)
        rows(first, "CALL gds.graph.project('gA', '*', '*') YIELD graphName RETURN graphName")
        rows(first, "CALL gds.degree.mutate('gA', {mutateProperty: 'deg'}) YIELD nodeCount RETURN nodeCount")
        assert rows(second, "CALL gds.graph.list() YIELD graphName RETURN graphName") == []
        assert rows(second, "CALL gds.graph.exists('gA') YIELD exists RETURN exists") == [{"exists": False}]
        assert "Graph with name `gA` does not exist" in error_of(second, "CALL gds.degree.stream('gA') YIELD nodeId")
        assert "Graph with name `gA` does not exist" in \
            error_of(second, "CALL gds.graph.nodeProperties.write('gA', ['deg'])")
        assert "Graph with name `gA` does not exist" in error_of(second, "CALL gds.graph.drop('gA')")
        assert rows(second, "MATCH (n) WHERE n.deg IS NOT NULL RETURN count(n) AS n") == [{"n": 0}]
        # Each database has its own entry of the same name.
        rows(second, "CALL gds.graph.project('gA', 'W', '*') YIELD graphName RETURN graphName")
        assert rows(first, "CALL gds.graph.list('gA') YIELD nodeCount RETURN nodeCount") == [{"nodeCount": 4}]
        assert rows(second, "CALL gds.graph.list('gA') YIELD nodeCount RETURN nodeCount") == [{"nodeCount": 1}]
    finally:
        first.close()
        second.close()
    reopened = pelmanor.open(str(tmp_path / "one.pmdb"))
    try:
        assert rows(reopened, "CALL gds.graph.list() YIELD graphName RETURN graphName") == []
    finally:
        reopened.close()


def test_calls_over_no_input_rows_report_nothing(db):
    four_nodes(db)
    assert rows(db, "UNWIND [] AS x CALL gds.pageRank.stream() YIELD nodeId RETURN nodeId") == []
    assert rows(db, "UNWIND [] AS x CALL gds.graph.drop() YIELD graphName RETURN graphName") == []


def test_yield_binds_only_yielded_columns(db):
    four_nodes(db)
    got = rows(db, "WITH 1 AS nodeId CALL gds.degree.stream({}) YIELD score RETURN nodeId, score")
    assert len(got) == 4 and all(r["nodeId"] == 1 for r in got)
    got = rows(db, "WITH 'mine' AS graphName CALL gds.graph.project('g', '*', '*') YIELD nodeCount "
                   "RETURN graphName, nodeCount")
    assert got == [{"graphName": "mine", "nodeCount": 4}]
    got = rows(db, "CALL gds.graph.list() YIELD nodeCount AS n, graphName AS name RETURN n, name")
    assert got == [{"n": 4, "name": "g"}]


def test_estimate_rows(db):
    four_nodes(db)
    for name in ["gds.pageRank.stream.estimate", "gds.pageRank.estimate", "gds.graph.project.estimate",
                 "gds.anything.estimate"]:
        got = rows(db, f"CALL {name}() YIELD requiredMemory, nodeCount, relationshipCount, mapView, heapPercentageMax "
                       "RETURN requiredMemory, nodeCount, relationshipCount, mapView, heapPercentageMax")
        assert got == [{"requiredMemory": "0 Bytes", "nodeCount": 4, "relationshipCount": 3, "mapView": {},
                        "heapPercentageMax": 0.0}]
