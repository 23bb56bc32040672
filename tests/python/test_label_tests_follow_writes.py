"""A label test on the end node of an expansion, while every node of the graph carries the label, answered
after writes of the same statement that take the label away from some nodes: the writes run as the
expansion pulls its input rows, and every candidate is tested against the labels as they stand then, on
every path."""

import pytest

import pelmanor

PATHS = [dict(fast_paths=True, pool="off"), dict(fast_paths=False, pool="off"),
         dict(fast_paths=True, pool="eager", chunk=1)]


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths()


@pytest.mark.parametrize("paths", PATHS)
def test_label_removed_below_the_expansion_is_seen(tmp_path, paths):
    pelmanor._set_query_paths(**paths)
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            # Starts 0..39 (S) each with a self-loop and relationships to two of the others (40..99).
            tx.execute("UNWIND range(0, 99) AS i CREATE (n:L {i: i}) WITH n WHERE n.i < 40 SET n:S")
            tx.execute("MATCH (s:S) MATCH (o:L) WHERE o.i = 40 + s.i OR o.i = 99 - s.i CREATE (s)-[:R]->(o)")
            tx.execute("MATCH (s:S) CREATE (s)-[:R]->(s)")
            tx.commit()
        with db.begin() as tx:
            rows = tx.execute("MATCH (x:S) REMOVE x:L WITH x MATCH (x)-[:R]->(b:L) "
                              "RETURN x.i AS i, count(b) AS n ORDER BY i").data()
            # Each start lost the label before its own expansion: its self-loop no longer passes.
            assert rows == [{"i": i, "n": 2} for i in range(40)]
            counted = tx.execute("MATCH (x:S) REMOVE x:L WITH x MATCH (x)-[:R]->(b:L) RETURN count(*) AS c")
            assert counted.data() == [{"c": 80}]
    finally:
        db.close()
