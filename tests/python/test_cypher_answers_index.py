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


# Conjunctions over an indexed key: bounds from both sides, an equality beside other conjuncts, bounds of
# different kinds, null and NaN bounds, and a relationship predicate beside the bounds. The index must
# narrow what is read, never what is answered.
MIXED = VALUES + ["a", "b", "ab", "", True, False, None, float("nan"), -7, 3.5, 10]

CONJUNCTIONS = [
    ("n.k > 0 AND n.k < 11", {}, True),
    ("n.k >= -0.0 AND n.k <= 2.0 AND n.j % 2 = 0", {}, True),
    ("n.k < 3.5 AND n.k > -7", {}, True),
    (f"n.k > {BIG} AND n.k <= {2 ** 63 - 1}", {}, True),
    ("n.k > -0.5 AND n.k < 0.0", {}, True),
    ("n.k >= 'a' AND n.k < 'b'", {}, True),
    ("n.k > '' AND n.k < 'zz' AND n.j > 3", {}, True),
    ("n.k > 1 AND n.k < 'b'", {}, True),
    ("n.k > $lo AND n.k < $hi", {"lo": 1, "hi": 3.5}, True),
    ("n.k > $lo AND n.k < $hi", {"lo": None, "hi": 3.5}, True),
    ("n.k > $lo AND n.k < $hi", {"lo": 0, "hi": float("nan")}, True),
    ("n.k > $lo AND n.k < $hi", {"lo": "a", "hi": 10}, True),
    ("n.k >= $lo AND n.k <= $hi", {"lo": False, "hi": True}, True),
    ("n.k = 10 AND n.j > 0", {}, False),
    ("n.j > 0 AND n.k < 2", {}, False),
    ("n.k > 5 AND n.k > 1", {}, False),
]


def _mixed_db(path, indexed):
    d = pelmanor.open(str(path))
    with d.begin() as tx:
        if indexed:
            tx.execute("CREATE INDEX FOR (n:A) ON (n.k)")
        tx.execute("UNWIND range(0, size($vs) - 1) AS i CREATE (a:A {k: $vs[i], j: i})-[:R {w: i % 3}]->(:B {j: i})",
                   {"vs": MIXED})
    return d


def _operators(plan):
    yield plan["operatorType"]
    for c in plan.get("children", []):
        yield from _operators(c)


def _rows(d, query, params):
    with d.begin() as tx:
        rows = tx.execute(query, params).data()
        plan = tx.execute("EXPLAIN " + query, params).plan
        tx.abort()
    return sorted(repr(sorted(r.items())) for r in rows), list(_operators(plan))


@pytest.mark.parametrize("where, params, both_sides", CONJUNCTIONS, ids=[c[0] + repr(c[1]) for c in CONJUNCTIONS])
def test_conjunctions_over_an_indexed_key_agree_with_the_scan(tmp_path, where, params, both_sides):
    scan = _mixed_db(tmp_path / "scan.pmdb", False)
    index = _mixed_db(tmp_path / "index.pmdb", True)
    try:
        for query in (f"MATCH (n:A) WHERE {where} RETURN n.k AS k, n.j AS j",
                      f"MATCH (n:A)-[r:R]->(m) WHERE {where} AND r.w > 0 RETURN n.j AS j, m.j AS mj"):
            expected, plain = _rows(scan, query, params)
            got, ops = _rows(index, query, params)
            assert got == expected, query
            assert "NodeIndexRangeScan" not in plain and "NodeIndexScan" not in plain
            assert "NodeIndexRangeScan" in ops or "NodeIndexScan" in ops, (query, ops)
        if both_sides:
            with index.begin() as tx:
                text = repr(tx.execute(f"EXPLAIN MATCH (n:A) WHERE {where} RETURN n", params).plan)
                tx.abort()
            assert "other_op" in text
    finally:
        scan.close()
        index.close()
