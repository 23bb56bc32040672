"""Answers that must not depend on whether a property index exists. The index orders numbers exactly,
while `=` and the comparisons take an Integer and a Float as doubles: -0.0 equals 0, and an Integer beyond
2^53 equals the Float nearest to it. Each statement runs on the same graph without and with the index."""

import pytest

import pelmanor

BIG = 2 ** 53  # 9007199254740992: the Integer BIG + 1 rounds to the Float BIG
VALUES = [1, 2.0, -0.5, -0.0, 0, 0.0, BIG + 1, float(BIG), 2 ** 63 - 1, float(2 ** 63), -(2 ** 63)]


@pytest.fixture(scope="module", params=[False, True], ids=["scan", "index"])
def db(request, tmp_path_factory):
    d = pelmanor.open(str(tmp_path_factory.mktemp("idx") / "g.pmdb"))
    with d.begin() as tx:
        if request.param:
            tx.execute("CREATE INDEX FOR (n:A) ON (n.k)")
        tx.execute("UNWIND $vs AS v CREATE (:A {k: v})", {"vs": VALUES})
    yield d
    d.close()


def keys(rows):
    """The k values as (kind, value) pairs, sorted: -0.0 and 0.0 and 0 stay apart."""
    return sorted(((type(r["k"]).__name__, repr(r["k"])) for r in rows))


def cypher_ks(pred):
    return keys({"k": v} for v in VALUES if pred(v))


def eq(a, b):
    if isinstance(a, int) and isinstance(b, int):
        return a == b
    return float(a) == float(b)


CASES = [
    ("n.k = 0", lambda v: eq(v, 0)),
    ("n.k = 0.0", lambda v: eq(v, 0.0)),
    ("n.k = -0.0", lambda v: eq(v, -0.0)),
    ("n.k IN [0]", lambda v: eq(v, 0)),
    ("n.k < 0", lambda v: float(v) < 0),
    ("n.k <= -0.5", lambda v: float(v) <= -0.5),
    ("n.k >= 0", lambda v: float(v) >= 0),
    ("n.k > -0.0", lambda v: float(v) > 0),
    (f"n.k = {BIG + 1}", lambda v: eq(v, BIG + 1)),
    (f"n.k = {BIG}.0", lambda v: eq(v, float(BIG))),
    (f"n.k > {BIG}.0", lambda v: float(v) > BIG),
    (f"n.k >= {BIG + 1}", lambda v: v >= BIG + 1 if isinstance(v, int) else v >= float(BIG + 1)),
    (f"n.k < {BIG + 1}", lambda v: v < BIG + 1 if isinstance(v, int) else v < float(BIG + 1)),
    (f"n.k = {2 ** 63 - 1}", lambda v: eq(v, 2 ** 63 - 1)),
    ("n.k = 9223372036854775808.0", lambda v: eq(v, float(2 ** 63))),
    (f"n.k < {2 ** 63 - 1}", lambda v: v < 2 ** 63 - 1 if isinstance(v, int) else v < float(2 ** 63)),
    ("n.k = -9223372036854775808.0", lambda v: eq(v, -float(2 ** 63))),
]


@pytest.mark.parametrize("where, pred", CASES, ids=[c[0] for c in CASES])
def test_numeric_lookups_agree_with_the_comparison(db, where, pred):
    with db.begin() as tx:
        rows = tx.execute(f"MATCH (n:A) WHERE {where} RETURN n.k AS k").data()
        tx.abort()
    assert keys(rows) == cypher_ks(pred)


@pytest.mark.parametrize("value, matched", [(0, 3), (-0.0, 3), (float(BIG), 2), (BIG + 1, 2)])
def test_merge_finds_every_equal_number(db, value, matched):
    with db.begin() as tx:
        r = tx.execute("MERGE (n:A {k: $v}) RETURN count(*) AS c", {"v": value})
        assert r.data() == [{"c": matched}]
        assert not r.stats.get("nodes_created")
        tx.abort()
