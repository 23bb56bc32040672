"""The example data set from Cypher: the summary row and what the script creates (counts by label, type and
property), a second copy on a second call, counts taken as differences inside one statement, one run per
call whatever the number of input rows, and a failing script failing the call with its own error."""

import pelmanor
import pytest

from query_helpers import db, error_of, rows  # noqa: F401 (db is a fixture)

CALL = "CALL apoc.example.movies()"
COLUMNS = ["file", "source", "format", "nodes", "relationships", "properties", "time", "rows", "batchSize",
           "batches", "done", "data"]
TYPES = {"ACTED_IN": 172, "DIRECTED": 44, "PRODUCED": 14, "WROTE": 9, "REVIEWED": 8, "FOLLOWS": 3}


def run(db, query, params=None):
    with db.begin() as tx:
        result = tx.execute(query, params or {})
        return result.columns, result.data(), result.stats


def counts(db):
    return rows(db, "MATCH (n) RETURN count(n) AS nodes")[0]["nodes"], \
        rows(db, "MATCH ()-[r]->() RETURN count(r) AS rels")[0]["rels"]


def test_summary_row_and_the_data_set(db):
    columns, result, stats = run(db, CALL)
    assert columns == COLUMNS
    assert len(result) == 1
    row = result[0]
    assert isinstance(row["time"], int) and row["time"] >= 0
    assert len(row["source"]) == 42 and row["source"].startswith("example movie database from ")
    del row["time"], row["source"]
    assert row == {"file": "movies.cypher", "format": "cypher", "nodes": 169, "relationships": 250,
                   "properties": 558, "rows": 0, "batchSize": -1, "batches": 0, "done": True, "data": None}
    assert stats["nodes_created"] == 169 and stats["relationships_created"] == 250
    assert stats["properties_set"] == 558

    assert rows(db, "MATCH (n) RETURN labels(n) AS l, count(*) AS c ORDER BY c") == [
        {"l": ["Movie"], "c": 38}, {"l": ["Person"], "c": 131}]
    by_type = rows(db, "MATCH (a)-[r]->(b) RETURN type(r) AS t, labels(a) AS a, labels(b) AS b, count(*) AS c")
    assert {r["t"]: r["c"] for r in by_type} == TYPES
    for r in by_type:
        assert (r["a"], r["b"]) == (["Person"], ["Person"] if r["t"] == "FOLLOWS" else ["Movie"]), r

    # Property kinds and the few entities without one.
    assert rows(db, "MATCH (m:Movie) RETURN count(m.title) AS t, count(m.released) AS r, count(m.tagline) AS g, "
                    "count(DISTINCT m.title) AS d, "
                    "all(x IN collect(m) WHERE valueType(x.title) STARTS WITH 'STRING' AND "
                    "valueType(x.released) STARTS WITH 'INTEGER') AS kinds") == [
        {"t": 38, "r": 38, "g": 37, "d": 38, "kinds": True}]
    assert rows(db, "MATCH (p:Person) RETURN count(p.name) AS n, count(p.born) AS b, count(DISTINCT p.name) AS d, "
                    "all(x IN collect(p) WHERE x.born IS NULL OR valueType(x.born) STARTS WITH 'INTEGER') AS kinds"
                ) == [{"n": 131, "b": 126, "d": 131, "kinds": True}]
    assert rows(db, "MATCH ()-[r:ACTED_IN]->() RETURN count(*) AS c, "
                    "all(x IN collect(r) WHERE size(x.roles) > 0 AND "
                    "all(role IN x.roles WHERE valueType(role) STARTS WITH 'STRING')) AS roles") == [
        {"c": 172, "roles": True}]
    assert rows(db, "MATCH ()-[r:REVIEWED]->() RETURN count(r.summary) AS s, count(r.rating) AS n, "
                    "all(x IN collect(r) WHERE valueType(x.rating) STARTS WITH 'INTEGER') AS kinds") == [
        {"s": 8, "n": 8, "kinds": True}]
    assert rows(db, "MATCH ()-[r]->() WHERE NOT type(r) IN ['ACTED_IN', 'REVIEWED'] "
                    "RETURN sum(size(keys(r))) AS k") == [{"k": 0}]

    assert rows(db, "CALL apoc.warmup.run() YIELD nodesTotal, relsTotal RETURN nodesTotal, relsTotal") == [
        {"nodesTotal": 169, "relsTotal": 250}]


def test_each_call_adds_another_copy(db):
    run(db, CALL)
    _, second, _ = run(db, f"{CALL} YIELD nodes, relationships, properties RETURN *")
    assert second == [{"nodes": 169, "relationships": 250, "properties": 558}]
    assert counts(db) == (338, 500)
    assert rows(db, "MATCH (m:Movie) WITH m.title AS t, count(*) AS c RETURN min(c) AS lo, max(c) AS hi") == [
        {"lo": 2, "hi": 2}]


def test_counts_are_differences_within_the_statement(db):
    query = (f"CREATE (:Other {{a: 1, b: 2}})-[:LINK]->(:Other) WITH 1 AS one {CALL} "
             "YIELD nodes, relationships, properties RETURN nodes, relationships, properties")
    _, result, stats = run(db, query)
    assert result == [{"nodes": 169, "relationships": 250, "properties": 558}]
    assert (stats["nodes_created"], stats["relationships_created"], stats["properties_set"]) == (171, 251, 560)


@pytest.mark.parametrize("inputs, expected", [
    ([], []),
    ([1], [{"x": 1, "nodes": 169}]),
    ([1, 2], [{"x": 1, "nodes": 169}, {"x": 2, "nodes": 169}]),
])
def test_runs_once_per_call_whatever_the_input_rows(db, inputs, expected):
    _, result, stats = run(db, f"UNWIND $xs AS x {CALL} YIELD nodes RETURN x, nodes", {"xs": inputs})
    assert result == expected
    assert stats["nodes_created"] == 169
    assert counts(db) == (169, 250)


def test_a_failing_script_fails_the_call_with_its_own_error(db):
    with db.begin() as tx:
        tx.execute("CREATE CONSTRAINT film_title FOR (m:Movie) REQUIRE m.title IS UNIQUE")
    run(db, CALL)
    # The script's first node is the first Movie it made: a second copy of it breaks the constraint, and the
    # call fails with exactly what the same CREATE fails with on its own.
    first = rows(db, "MATCH (m:Movie) RETURN m.title AS t, m.released AS r, m.tagline AS g ORDER BY id(m) LIMIT 1")[0]
    expected = error_of(db, "CREATE (m1:Movie {title: $t, released: $r, tagline: $g})", first)
    assert "constraint violation" in expected and "`Movie`" in expected
    assert error_of(db, CALL) == expected
    assert counts(db) == (169, 250)  # the failed statement left nothing behind

    # The transaction stays usable after the failed statement.
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError):
            tx.execute(CALL)
        assert tx.execute("MATCH (m:Movie) RETURN count(m) AS c").data() == [{"c": 38}]
