"""Full sorts of a node scan returned to Python: a statement that sorts every node of a label by stored
properties and returns stored properties hands its rows over in columns. Its answers are checked against
the same statement run through the general rows (a `SKIP 0` keeps the sort but leaves the columns out)
and against Python's own stable sort under the model's value order, on nodes whose keys mix integers,
texts (long ones sharing their first bytes, non-ASCII) and missing values, with writes and a failed
statement in the same transaction."""

import functools
import random

import pytest

import pelmanor
from cypher_model import order_cmp

TEXTS = ["", "a", "ab", "abcdefgh", "abcdefghi", "abcdefgh-tail", "abcdefgg", "Émile", "Zoë", "zz",
         "a longer text that is stored out of line " * 2]


def random_value(rng):
    pick = rng.randrange(9)
    if pick == 0:
        return None
    if pick <= 3:
        return rng.choice([-(2 ** 63), -(2 ** 63) + 1, 2 ** 63 - 1, 2 ** 63 - 2, 0, -1, 1, rng.randrange(-20, 20)])
    return rng.choice(TEXTS)


@pytest.fixture
def db(tmp_path):
    rng = random.Random(83)
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    rows = []
    for i in range(20000):  # more than one part of the parallel sort
        row = {"i": i, "t": rng.choice(TEXTS)}
        a = random_value(rng)
        if a is not None:
            row["a"] = a
        rows.append(row)
    with d.begin() as tx:
        tx.execute("UNWIND $rows AS r CREATE (n:V) SET n = r", {"rows": rows})
        tx.commit()
    yield d
    d.close()


def typed(rows):
    """Rows as tuples of (type, text), so that 1 and '1', or 0.0 and -0.0, differ and NaN equals NaN."""
    return [tuple((type(v).__name__, repr(v)) for v in r.values()) for r in rows]


def python_sorted(rows, keys):
    """Python's stable sort of the rows under the model's order; keys are (column, descending)."""
    out = list(rows)
    for column, descending in reversed(keys):
        out.sort(key=functools.cmp_to_key(lambda x, y: order_cmp(x[column], y[column])), reverse=descending)
    return out


ORDERS = [
    ("n.a, n.i", [("a", False), ("i", False)]),
    ("n.a DESC, n.t, n.i DESC", [("a", True), ("t", False), ("i", True)]),
    ("n.t DESC, n.a", [("t", True), ("a", False)]),
]


@pytest.mark.parametrize("order,keys", ORDERS)
def test_columns_answer_as_the_rows_and_the_model(db, order, keys):
    with db.begin() as tx:
        query = f"MATCH (n:V) RETURN n.i AS i, n.a AS a, n.t AS t ORDER BY {order}"
        columns = tx.execute(query).data()
        rows = tx.execute(query + " SKIP 0").data()
        assert typed(columns) == typed(rows)
        # Python's sort is stable and the scan gives the nodes in creation order: ties stay in it.
        unsorted = sorted(tx.execute("MATCH (n:V) RETURN n.i AS i, n.a AS a, n.t AS t").data(), key=lambda r: r["i"])
        assert [r["i"] for r in columns] == [r["i"] for r in python_sorted(unsorted, keys)]


def test_equal_neighbours_share_one_object(db):
    # The columns' conversion reuses the object of an equal cell above: it shows the columns answered.
    with db.begin() as tx:
        got = tx.execute("MATCH (n:V) RETURN n.t AS t ORDER BY n.t, n.i").data()
    long_text = TEXTS[-1]
    same = [k for k in range(1, len(got)) if got[k]["t"] == long_text and got[k - 1]["t"] == long_text]
    assert same and all(got[k]["t"] is got[k - 1]["t"] for k in same)


def test_writes_and_a_failed_statement_in_the_transaction(db):
    query = "MATCH (n:V) RETURN n.i AS i, n.a AS a, n.t AS t ORDER BY n.t, n.a DESC, n.i"
    with db.begin() as tx:
        tx.execute("MATCH (n:V) WHERE n.i % 7 = 0 SET n.a = 'written ' + toString(n.i % 5)")
        tx.execute("MATCH (n:V) WHERE n.i % 7 = 1 REMOVE n.t")
        tx.execute("MATCH (n:V) WHERE n.i % 7 = 2 DETACH DELETE n")
        tx.execute("UNWIND range(1, 100) AS k CREATE (:V {i: 100000 + k, a: k % 3, t: 'new'})")
        with pytest.raises(pelmanor.PelmanorError):
            tx.execute("MATCH (n:V) WHERE n.i % 7 = 3 SET n.t = 'undone' WITH n RETURN 1 / 0")
        columns = tx.execute(query).data()
        assert typed(columns) == typed(tx.execute(query + " SKIP 0").data())
        assert len(columns) == len([i for i in range(20000) if i % 7 != 2]) + 100
        assert not [r for r in columns if r["t"] == "undone"]
        tx.abort()
    with db.begin() as tx:
        assert len(tx.execute(query).data()) == 20000


@pytest.mark.parametrize("query", [
    "MATCH (n:V) RETURN n.i AS i, n.f AS f ORDER BY n.a, n.i",  # a float in a returned column
    "MATCH (n:V) RETURN n.i AS i ORDER BY n.f, n.i",  # a float in a key
    "MATCH (n:V) RETURN n.i AS i, n.a AS a ORDER BY n.a, n.i",
])
def test_other_kinds_answer_as_the_rows(db, query):
    with db.begin() as tx:
        tx.execute("MATCH (n:V) WHERE n.i % 1000 = 0 SET n.f = CASE n.i % 5000 WHEN 0 THEN 0.0 / 0.0 "
                   "WHEN 1000 THEN -0.0 WHEN 2000 THEN true WHEN 3000 THEN false ELSE 0.5 END")
        assert typed(tx.execute(query).data()) == typed(tx.execute(query + " SKIP 0").data())
