"""Degree centrality through CALL pelmanor.degree.<mode>: the three modes, orientations and filters, the
configuration and routing errors, write-back that is logged, indexed and counted, and a comparison with
networkx on random multigraphs with self-loops and deleted nodes."""

import random

import networkx as nx
import pytest

import pelmanor
from query_helpers import killed_writer


@pytest.fixture
def db(tmp_path):
    database = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield database
    database.close()


def make_xyz(db):
    with db.begin() as tx:
        tx.execute("CREATE (x:N {name: 'x'}), (y:N {name: 'y'}), (z:N {name: 'z'}), "
                   "(x)-[:R]->(y), (x)-[:R]->(z), (y)-[:R]->(z)")


def scores(tx, config):
    rows = tx.execute("CALL pelmanor.degree.stream($c) YIELD nodeId, score "
                      "MATCH (n) WHERE id(n) = nodeId RETURN n.name AS name, score ORDER BY name",
                      {"c": config}).data()
    return [(r["name"], r["score"]) for r in rows]


@pytest.mark.parametrize("config, expected", [
    ({}, [2.0, 1.0, 0.0]),
    ({"orientation": "NATURAL"}, [2.0, 1.0, 0.0]),
    ({"orientation": "REVERSE"}, [0.0, 1.0, 2.0]),
    ({"orientation": "undirected"}, [2.0, 2.0, 2.0]),
    ({"relationshipTypes": []}, [0.0, 0.0, 0.0]),
    ({"nodeLabels": ["N"], "concurrency": -4}, [2.0, 1.0, 0.0]),
])
def test_stream_orientations(db, config, expected):
    make_xyz(db)
    with db.begin() as tx:
        assert scores(tx, config) == list(zip(["x", "y", "z"], expected))


def test_stream_rows_come_in_node_id_order_and_types(db):
    make_xyz(db)
    with db.begin() as tx:
        r = tx.execute("CALL pelmanor.degree.stream({}) YIELD nodeId, score")
        assert r.columns == ["nodeId", "score"]
        assert r.data() == [{"nodeId": 0, "score": 2.0}, {"nodeId": 1, "score": 1.0},
                            {"nodeId": 2, "score": 0.0}]
        # Without YIELD a standalone call returns every column of the writer.
        r = tx.execute("CALL pelmanor.degree.stream({})")
        assert r.columns == ["nodeId", "score"]
        assert len(r.data()) == 3
        # One yielded column, under an alias.
        r = tx.execute("CALL pelmanor.degree.stream() YIELD score AS s RETURN s")
        assert r.data() == [{"s": 2.0}, {"s": 1.0}, {"s": 0.0}]


def test_stats_row(db):
    make_xyz(db)
    with db.begin() as tx:
        r = tx.execute("CALL pelmanor.degree.stats({}) YIELD max, mean, min, nodeCount")
        assert r.data() == [{"max": 2.0, "mean": 1.0, "min": 0.0, "nodeCount": 3}]
        r = tx.execute("CALL pelmanor.degree.stats({})")
        assert r.columns == ["computeMillis", "max", "mean", "min", "nodeCount"]
        row = r.data()[0]
        assert list(row) == ["computeMillis", "max", "mean", "min", "nodeCount"]
        assert isinstance(row["computeMillis"], float) and row["computeMillis"] >= 0.0
        # An empty projection: no scores, so no min, max or mean.
        r = tx.execute("CALL pelmanor.degree.stats({nodeLabels: []}) YIELD nodeCount, max RETURN nodeCount, max")
        assert r.data() == [{"nodeCount": 0, "max": None}]


def test_write_counts_logs_and_survives_reopen(tmp_path):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    make_xyz(db)
    with db.begin() as tx:
        r = tx.execute("CALL pelmanor.degree.write({writeProperty: 'deg'}) YIELD nodePropertiesWritten")
        assert r.data() == [{"nodePropertiesWritten": 3}]
        assert r.stats == {"properties_set": 3}
        r = tx.execute("CALL pelmanor.degree.write({writeProperty: 'deg2'})")
        assert r.columns == ["max", "mean", "min", "nodeCount", "computeMillis", "writeMillis",
                             "nodePropertiesWritten", "propertiesWritten"]
        row = r.data()[0]
        assert (row["nodeCount"], row["nodePropertiesWritten"], row["propertiesWritten"]) == (3, 3, 3)
    # Closed without a checkpoint of the write: the values come back from the log.
    db.close()
    db = pelmanor.open(path)
    with db.begin() as tx:
        assert tx.execute("MATCH (n) RETURN n.name AS name, n.deg AS deg ORDER BY name").data() == [
            {"name": "x", "deg": 2.0}, {"name": "y", "deg": 1.0}, {"name": "z", "deg": 0.0}]
    db.close()


def test_committed_write_back_survives_a_kill(tmp_path):
    # The write-back is committed after the last checkpoint and the process dies without closing: the
    # values can only come back through the log.
    path = str(tmp_path / "g.pmdb")
    killed_writer(path, ["CREATE (x:N {name: 'x'})-[:R]->(y:N {name: 'y'}), (x)-[:R]->(y)"], [
        "CALL pelmanor.degree.write({writeProperty: 'deg'}) YIELD nodeCount",
])
    db = pelmanor.open(path)
    with db.begin() as tx:
        assert tx.execute("MATCH (n:N) RETURN n.name AS name, n.deg AS deg ORDER BY name").data() == [
            {"name": "x", "deg": 2.0}, {"name": "y", "deg": 0.0}]
    db.close()


def test_write_is_undone_with_its_transaction(db):
    make_xyz(db)
    tx = db.begin()
    tx.execute("CALL pelmanor.degree.write({writeProperty: 'deg'}) YIELD nodeCount")
    tx.abort()
    with db.begin() as tx:
        assert tx.execute("MATCH (n) WHERE n.deg IS NOT NULL RETURN count(*) AS c").data() == [{"c": 0}]


def test_written_values_are_seen_by_a_property_index(db):
    make_xyz(db)
    with db.begin() as tx:
        tx.execute("CREATE INDEX deg_idx FOR (n:N) ON (n.deg)")
    with db.begin() as tx:
        tx.execute("CALL pelmanor.degree.write({writeProperty: 'deg'}) YIELD nodeCount")
        assert tx.execute("MATCH (n:N) WHERE n.deg = 1.0 RETURN n.name AS name").data() == [{"name": "y"}]
        assert tx.execute("MATCH (n:N) WHERE n.deg >= 1.0 RETURN n.name AS name ORDER BY name").data() == [
            {"name": "x"}, {"name": "y"}]


def test_write_without_write_property_changes_nothing(db):
    make_xyz(db)
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as e:
            tx.execute("CALL pelmanor.degree.write({}) YIELD nodeCount")
        assert str(e.value) == ("runtime error: algorithm `pelmanor.degree.write` failed: invalid algorithm "
                                "config: writeProperty is required for .write mode")
        assert tx.execute("MATCH (n) RETURN count(n.deg) AS c").data() == [{"c": 0}]


def test_deleted_nodes_are_not_counted(db):
    with db.begin() as tx:
        tx.execute("CREATE (:T {k: 1}), (:T {k: 2}), (:T {k: 3})")
    with db.begin() as tx:
        tx.execute("MATCH (n:T {k: 2}) DELETE n")
    with db.begin() as tx:
        assert tx.execute("CALL pelmanor.degree.stream({}) YIELD nodeId RETURN count(*) AS c").data() == [{"c": 2}]
        r = tx.execute("CALL pelmanor.degree.write({writeProperty: 'd'}) YIELD nodePropertiesWritten")
        assert r.data() == [{"nodePropertiesWritten": 2}]
        assert r.stats == {"properties_set": 2}
        stats = tx.execute("CALL pelmanor.degree.stats({}) YIELD nodeCount").data()
        assert stats == [{"nodeCount": 2}]


def run_error(tx, query):
    with pytest.raises(pelmanor.PelmanorError) as e:
        tx.execute(query)
    return str(e.value)


@pytest.mark.parametrize("query, message", [
    ("CALL pelmanor.degree.stream({nodeLabels: 'T'}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.degree.stream` failed: invalid algorithm config: config key "
     "`nodeLabels` has wrong type (expected list of strings, got STRING)"),
    ("CALL pelmanor.knn.write({writeProperty: 'k'}) YIELD nodeCount",
     "runtime error: algorithm `pelmanor.knn.write` failed: algorithm `knn` does not support .write mode"),
    ("CALL pelmanor.degree.stream(42) YIELD nodeId",
     "type error: algorithm `pelmanor.degree.stream` expects a map argument, got INTEGER"),
    ("CALL pelmanor.labelPropagation.stream({maxIterations: 'x'}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.labelPropagation.stream` failed: invalid algorithm config: config key "
     "`maxIterations` has wrong type (expected integer, got STRING)"),
    ("CALL pelmanor.pagerank.stream({}) YIELD nodeId",
     "semantic error: ProcedureNotFound: algorithm pelmanor.pagerank.stream is not registered"),
    ("CALL pelmanor.degree.Stream({}) YIELD nodeId",
     "semantic error: ProcedureNotFound: algorithm pelmanor.degree.Stream is not registered"),
    ("CALL pelmanor.degree.stream({orientation: 1}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.degree.stream` failed: invalid algorithm config: config key "
     "`orientation` has wrong type (expected string, got INTEGER)"),
    ("CALL pelmanor.degree.stream({orientation: ' natural'}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.degree.stream` failed: invalid algorithm config: config key "
     "`orientation` has invalid value: expected NATURAL|REVERSE|UNDIRECTED, got  natural"),
    ("CALL pelmanor.degree.stream({nodeLabels: ['Nope']}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.degree.stream` failed: unknown label `Nope`"),
    ("CALL pelmanor.degree.stream({relationshipTypes: ['NOPE']}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.degree.stream` failed: unknown edge type `NOPE`"),
    ("CALL pelmanor.degree.stream({relationshipWeightProperty: 'nope'}) YIELD nodeId",
     "runtime error: algorithm `pelmanor.degree.stream` failed: unknown property `nope`"),
])
def test_errors(db, query, message):
    make_xyz(db)
    with db.begin() as tx:
        assert run_error(tx, query) == message


def test_unwind_runs_the_algorithm_per_row(db):
    make_xyz(db)
    with db.begin() as tx:
        r = tx.execute("UNWIND [1, 2, 3] AS i CALL pelmanor.degree.stats({}) YIELD nodeCount RETURN i, nodeCount")
        assert r.data() == [{"i": 1, "nodeCount": 3}, {"i": 2, "nodeCount": 3}, {"i": 3, "nodeCount": 3}]
        # The configuration is evaluated per row.
        r = tx.execute("UNWIND ['NATURAL', 'REVERSE'] AS o CALL pelmanor.degree.stats({orientation: o}) "
                       "YIELD max RETURN o, max")
        assert r.data() == [{"o": "NATURAL", "max": 2.0}, {"o": "REVERSE", "max": 2.0}]
        r = tx.execute("UNWIND [null, {nodeLabels: []}] AS c CALL pelmanor.degree.stats(c) YIELD nodeCount "
                       "RETURN nodeCount")
        assert r.data() == [{"nodeCount": 3}, {"nodeCount": 0}]


def random_multigraph(db, rng, nodes, edges, deletes):
    """Creates the graph in pelmanor and the same one in networkx; answers (graph, name of each id)."""
    g = nx.MultiDiGraph()
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS k CREATE (:V {k: k})", {"n": nodes})
        pairs = [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(edges)]
        pairs += [(v, v) for v in rng.sample(range(nodes), max(1, nodes // 5))]  # self-loops
        tx.execute("UNWIND $pairs AS p MATCH (a:V {k: p[0]}), (b:V {k: p[1]}) CREATE (a)-[:E]->(b)",
                   {"pairs": [list(p) for p in pairs]})
        g.add_nodes_from(range(nodes))
        g.add_edges_from(pairs)
        gone = rng.sample(range(nodes), deletes)
        tx.execute("MATCH (n:V) WHERE n.k IN $gone DETACH DELETE n", {"gone": gone})
        g.remove_nodes_from(gone)
    return g


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_degree_matches_networkx(db, seed):
    rng = random.Random(seed)
    g = random_multigraph(db, rng, nodes=40, edges=120, deletes=6)
    expect = {
        "NATURAL": dict(g.out_degree()),
        "REVERSE": dict(g.in_degree()),
        # networkx counts a self-loop twice in an undirected degree; the projection counts it once.
        "UNDIRECTED": {v: d - nx.number_of_selfloops(g.subgraph([v])) for v, d in g.degree()},
    }
    with db.begin() as tx:
        for orientation, degrees in expect.items():
            rows = tx.execute("CALL pelmanor.degree.stream({orientation: $o}) YIELD nodeId, score "
                              "MATCH (n) WHERE id(n) = nodeId RETURN n.k AS k, score", {"o": orientation}).data()
            assert {r["k"]: r["score"] for r in rows} == {v: float(d) for v, d in degrees.items()}, orientation
        stats = tx.execute("CALL pelmanor.degree.stats({}) YIELD nodeCount, mean").data()[0]
        assert stats["nodeCount"] == g.number_of_nodes()
        assert stats["mean"] == pytest.approx(g.number_of_edges() / g.number_of_nodes())
        # Write mode stores exactly the stream scores.
        tx.execute("CALL pelmanor.degree.write({writeProperty: 'd', orientation: 'REVERSE'}) YIELD nodeCount")
        written = tx.execute("MATCH (n:V) RETURN n.k AS k, n.d AS d").data()
        assert {r["k"]: r["d"] for r in written} == {v: float(d) for v, d in expect["REVERSE"].items()}


def test_label_filter_drops_relationships_to_unlabelled_nodes(db):
    with db.begin() as tx:
        tx.execute("CREATE (a:A {n: 'a'})-[:R]->(b:B {n: 'b'}), (a)-[:R]->(a2:A {n: 'a2'}), (a)-[:S]->(a2)")
        rows = tx.execute("CALL pelmanor.degree.stream({nodeLabels: ['A']}) YIELD nodeId, score "
                          "MATCH (n) WHERE id(n) = nodeId RETURN n.n AS n, score ORDER BY n").data()
        assert rows == [{"n": "a", "score": 2.0}, {"n": "a2", "score": 0.0}]
        rows = tx.execute("CALL pelmanor.degree.stream({nodeLabels: ['A', 'B'], relationshipTypes: ['R'], "
                          "relationshipWeightProperty: 'n'}) YIELD nodeId, score "
                          "MATCH (n) WHERE id(n) = nodeId RETURN n.n AS n, score ORDER BY n").data()
        assert rows == [{"n": "a", "score": 2.0}, {"n": "a2", "score": 0.0}, {"n": "b", "score": 0.0}]
