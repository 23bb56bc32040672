"""A MATCH on an indexed property after an earlier write of the same statement answers as it does without
the index: the same rows and the same final graph. Each statement runs on two graphs built alike, one with
a property index on :B(i)."""

import pytest

import pelmanor

SETUP = ["UNWIND range(1, 6) AS k CREATE (:B {i: k, tag: 'b' + toString(k)})", "CREATE (:Meta {i: 3})"]

# Statements that write and then look up :B by i; the write touches the indexed property, the label, or
# creates and deletes matching nodes.
STATEMENTS = [
    "UNWIND [1, 2, 3] AS k MATCH (n:B {i: k}) SET n.x = k WITH count(*) AS c MATCH (m:Meta) SET m.marker = c",
    "MATCH (m:Meta) SET m.y = 1 WITH m UNWIND [2, 4, 9] AS k MATCH (n:B {i: k}) SET n.x = k RETURN n.tag AS t",
    "MATCH (m:Meta) SET m.i = 4 WITH m UNWIND [3, 4] AS k MATCH (n:B {i: k}) RETURN n.tag AS t",
    "MATCH (a:B {i: 1}) SET a.i = 10 WITH a UNWIND [1, 10] AS k MATCH (n:B {i: k}) RETURN k, n.tag AS t",
    "MATCH (a:B) SET a.i = a.i + 1 WITH count(*) AS c UNWIND [1, 2, 7] AS k MATCH (n:B {i: k}) RETURN k, n.tag AS t",
    "MATCH (a:B {i: 2}) REMOVE a.i WITH a UNWIND [2, 3] AS k MATCH (n:B {i: k}) RETURN k, n.tag AS t",
    "MATCH (m:Meta) SET m:B WITH m UNWIND [3] AS k MATCH (n:B {i: k}) RETURN n.tag AS t",
    "MATCH (a:B {i: 5}) REMOVE a:B WITH a UNWIND [5, 6] AS k MATCH (n:B {i: k}) RETURN k, n.tag AS t",
    "UNWIND [7, 8] AS k CREATE (:B {i: k, tag: 'new'}) WITH k MATCH (n:B {i: k}) RETURN k, n.tag AS t",
    "CREATE (:B {i: 2, tag: 'twin'}) WITH 1 AS one UNWIND [2] AS k MATCH (n:B {i: k}) RETURN n.tag AS t",
    "MATCH (a:B {i: 4}) DELETE a WITH count(*) AS c UNWIND [4, 5] AS k MATCH (n:B {i: k}) RETURN k, n.tag AS t",
    "MATCH (m:Meta) SET m.i = 6 WITH m MATCH (n:B) WHERE n.i = m.i SET n.seen = true RETURN n.tag AS t",
]


def snapshot(db):
    with db.begin() as tx:
        rows = tx.execute("MATCH (n) RETURN labels(n) AS l, properties(n) AS p").data()
    return sorted(repr((sorted(r["l"]), sorted(r["p"].items()))) for r in rows)


def run(db, statement):
    try:
        with db.begin() as tx:
            rows = tx.execute(statement).data()
        return ("rows", sorted(repr(sorted(r.items())) for r in rows))
    except Exception as e:  # the error itself is the answer compared
        return ("error", str(e))


@pytest.mark.parametrize("statement", STATEMENTS)
def test_write_then_indexed_match_agrees(tmp_path, statement):
    answers = []
    for indexed in (False, True):
        db = pelmanor.open(str(tmp_path / f"g{indexed}.pmdb"))
        try:
            with db.begin() as tx:
                if indexed:
                    tx.execute("CREATE INDEX FOR (n:B) ON (n.i)")
                for s in SETUP:
                    tx.execute(s)
            answers.append((run(db, statement), snapshot(db)))
        finally:
            db.close()
    assert answers[0][0][0] == "rows", answers[0]
    assert answers[1] == answers[0]
