"""Transaction.execute over the real engine: the road from Cypher text to rows, parameters, statistics,
statement atomicity and durability of what was committed."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

import pelmanor


@pytest.fixture
def db(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield d
    d.close()


def run(db, query, params=None):
    with db.begin() as tx:
        return tx.execute(query, params)


def test_create_commit_close_reopen_match(tmp_path):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    with db.begin() as tx:
        r = tx.execute("CREATE (:P {n: $n})", {"n": 1})
        assert r.stats == {"nodes_created": 1, "labels_added": 1, "properties_set": 1}
        assert r.columns == [] and r.data() == []
    db.close()
    db = pelmanor.open(path)
    with db.begin() as tx:
        assert tx.execute("MATCH (p:P) RETURN p.n AS n").data() == [{"n": 1}]
    db.close()


@pytest.mark.parametrize("value", [
    None, True, False, 0, -2**63, 2**63 - 1, 1.5, float("inf"), "", "text é 𝄞",
    [1, "a", None, [2.5]], {"b": 1, "a": [True, {"c": None}]},
])
def test_parameters_come_back_unchanged(db, value):
    r = run(db, "RETURN $p AS p", {"p": value})
    assert r.data() == [{"p": value}]
    if isinstance(value, bool):
        assert type(r.data()[0]["p"]) is bool


@pytest.mark.parametrize("value, error, text", [
    ((1, 2), TypeError, "cannot convert tuple to Cypher value"),
    (b"x", TypeError, "cannot convert bytes to Cypher value"),
    (2**63, OverflowError, None),
    ({1: 2}, TypeError, None),
])
def test_parameter_conversion_errors(db, value, error, text):
    with db.begin() as tx:
        with pytest.raises(error) as raised:
            tx.execute("RETURN $p", {"p": value})
        if text:
            assert text in str(raised.value)
        # the transaction is untouched and usable
        assert tx.execute("RETURN 1 AS one").data() == [{"one": 1}]


def test_missing_parameter_and_parameters_do_not_leak_between_statements(db):
    with db.begin() as tx:
        assert tx.execute("RETURN $x AS x", {"x": 5}).data() == [{"x": 5}]
        with pytest.raises(pelmanor.PelmanorError, match="Expected parameter"):
            tx.execute("RETURN $x AS x")


def test_dialects(db):
    with db.begin() as tx:
        assert tx.execute("RETURN 1 AS a", dialect="cypher").data() == [{"a": 1}]
        with pytest.raises(pelmanor.PelmanorError, match="unknown dialect 'GQL'"):
            tx.execute("RETURN 1", dialect="GQL")
        assert tx.execute("RETURN 1 AS a", dialect="gql").data() == [{"a": 1}]


def test_syntax_error_keeps_the_transaction_usable(db):
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError, match=r"^syntax error at position \d+: "):
            tx.execute("RETURN (")
        assert tx.execute("RETURN 2 AS two").data() == [{"two": 2}]


def test_failed_statement_leaves_nothing_and_commit_works(tmp_path):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    with db.begin() as tx:
        tx.execute("CREATE (:Keep {v: 1})")
        # the row of 0 fails after the rows before it created their nodes
        with pytest.raises(pelmanor.PelmanorError, match="division by zero"):
            tx.execute("UNWIND [1, 2, 0] AS x CREATE (:Gone {v: 10 / x})")
        assert tx.execute("MATCH (n) RETURN labels(n) AS l, n.v AS v").data() == [{"l": ["Keep"], "v": 1}]
        tx.execute("CREATE (:Keep {v: 2})")
    db.close()
    db = pelmanor.open(path)
    with db.begin() as tx:
        rows = tx.execute("MATCH (n) RETURN labels(n) AS l, n.v AS v ORDER BY v").data()
    assert rows == [{"l": ["Keep"], "v": 1}, {"l": ["Keep"], "v": 2}]
    db.close()


def test_graph_elements_as_dicts(db):
    with db.begin() as tx:
        tx.execute("CREATE (a:A {b: 2, a: 1})-[:R {w: 0.5}]->(b:B)")
        row = tx.execute("MATCH (a:A)-[r:R]->(b) RETURN a, r, b").data()[0]
    a, r, b = row["a"], row["r"], row["b"]
    assert list(a) == ["_id", "_labels", "a", "b"] and a["_labels"] == ["A"]
    assert list(r) == ["_id", "_type", "_source", "_target", "w"]
    assert (r["_type"], r["_source"], r["_target"], r["w"]) == ("R", a["_id"], b["_id"], 0.5)
    assert b == {"_id": b["_id"], "_labels": ["B"]}


def test_query_result_accessors(db):
    r = run(db, "UNWIND [1, 2, 3] AS x RETURN x, x * 2 AS y")
    assert r.columns == ["x", "y"]
    assert len(r) == r.row_count == 3
    assert [row["y"] for row in r] == [2, 4, 6]
    assert [row["x"] for row in r] == [1, 2, 3]
    assert r.stats == {}
    assert repr(r) == '<QueryResult columns=["x", "y"] rows=3>'


def test_statistics_keys_count_only_what_changed(db):
    with db.begin() as tx:
        r = tx.execute("CREATE (a:X:Y {p: 1, q: 2}) RETURN a.p AS p")
        assert r.stats == {"nodes_created": 1, "labels_added": 2, "properties_set": 2}
        assert r.data() == [{"p": 1}]
        assert tx.execute("MATCH (n) RETURN count(n) AS c").stats == {}


CHILD = textwrap.dedent("""
    import os, sys, pelmanor
    db = pelmanor.open(sys.argv[1])
    i = 0
    while True:
        with db.begin() as tx:
            tx.execute("CREATE (:T {i: $i})", {"i": i})
        print(i, flush=True)
        i += 1
""")


def test_killed_writer_keeps_exactly_the_acknowledged_transactions(tmp_path):
    path = str(tmp_path / "g.pmdb")
    child = subprocess.Popen([sys.executable, "-c", CHILD, path], stdout=subprocess.PIPE, text=True)
    acknowledged = -1
    for line in child.stdout:
        acknowledged = int(line)
        if acknowledged >= 30:
            break
    os.kill(child.pid, signal.SIGKILL)
    child.wait()
    # The child goes on committing until the signal lands: what it acknowledged before that is still
    # in the pipe (a line cut by the kill was not acknowledged).
    for line in child.stdout.read().splitlines(keepends=True):
        if line.endswith("\n"):
            acknowledged = int(line)
    db = pelmanor.open(path)
    with db.begin() as tx:
        seen = sorted(r["i"] for r in tx.execute("MATCH (t:T) RETURN t.i AS i"))
    db.close()
    # every acknowledged commit is there; at most the one in flight may have made it too
    assert seen[: acknowledged + 1] == list(range(acknowledged + 1))
    assert len(seen) in (acknowledged + 1, acknowledged + 2)
