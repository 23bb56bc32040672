"""apoc.nodes.delete detach-deletes the nodes it is given in the caller's transaction, counts what it
deleted, and is undone with a statement that fails after it."""

import pytest

import pelmanor
from query_helpers import db  # noqa: F401 (a fixture)

SETUP = "CREATE (:N {name: 'a'})-[:R]->(:N {name: 'b'})-[:R]->(:N {name: 'c'}), (:N {name: 'd'})"
AB = "MATCH (a {name: 'a'}), (b {name: 'b'}) "

# (query, rows, names of the nodes left, counters)
CASES = [
    (AB + "CALL apoc.nodes.delete([a, b, 5, null, a], 10) YIELD value RETURN value", [{"value": 2}],
     ["c", "d"], {"nodes_deleted": 2, "relationships_deleted": 2}),
    ("MATCH (a {name: 'a'}) CALL apoc.nodes.delete(a) YIELD value RETURN value", [{"value": 1}],
     ["b", "c", "d"], {"nodes_deleted": 1, "relationships_deleted": 1}),
    ("MATCH (d {name: 'd'}) CALL apoc.nodes.delete([d]) YIELD value RETURN value", [{"value": 1}],
     ["a", "b", "c"], {"nodes_deleted": 1}),
    ("MATCH (n) WITH n ORDER BY n.name CALL apoc.nodes.delete(n) YIELD value RETURN value",
     [{"value": 1}] * 4, [], {"nodes_deleted": 4, "relationships_deleted": 2}),
    # The same node on two rows: the second finds it gone and deletes nothing.
    ("MATCH (a {name: 'a'}) UNWIND [1, 2] AS x CALL apoc.nodes.delete(a) YIELD value RETURN x, value",
     [{"x": 1, "value": 1}, {"x": 2, "value": 0}], ["b", "c", "d"],
     {"nodes_deleted": 1, "relationships_deleted": 1}),
    ("MATCH ()-[r]->() CALL apoc.nodes.delete([r, 'a', 7]) YIELD value RETURN value",
     [{"value": 0}, {"value": 0}], ["a", "b", "c", "d"], {}),
    ("CALL apoc.nodes.delete(null)", [{"value": 0}], ["a", "b", "c", "d"], {}),
]


def names(tx):
    return [r["n"] for r in tx.execute("MATCH (x) RETURN x.name AS n ORDER BY n").data()]


@pytest.mark.parametrize("query, expected, left, counters", CASES)
def test_nodes_delete_deletes_and_counts(db, query, expected, left, counters):
    with db.begin() as tx:
        tx.execute(SETUP)
    with db.begin() as tx:
        result = tx.execute(query)
        assert result.data() == expected
        assert result.stats == counters
        assert names(tx) == left
    with db.begin() as tx:
        assert names(tx) == left
        assert tx.execute("MATCH ()-[r]->() RETURN count(r) AS c").data()[0]["c"] == \
            (2 - counters.get("relationships_deleted", 0))


def test_a_failing_statement_takes_the_deletion_back(db):
    with db.begin() as tx:
        tx.execute(SETUP)
        with pytest.raises(pelmanor.PelmanorError, match="division by zero"):
            tx.execute("MATCH (a {name: 'a'}) CALL apoc.nodes.delete(a) YIELD value RETURN value / 0")
        assert names(tx) == ["a", "b", "c", "d"]
        assert tx.execute("MATCH (:N {name: 'a'})-[r:R]->() RETURN count(r) AS c").data() == [{"c": 1}]
        tx.execute("MATCH (d {name: 'd'}) CALL apoc.nodes.delete(d) YIELD value RETURN value")
    with db.begin() as tx:
        assert names(tx) == ["a", "b", "c"]
