"""Grouping every node of a label by a key computed from an integer property, with aggregates of that
property: the answer is checked against Python's own arithmetic on graphs larger than one part of the
parallel scan, with negative and missing values, writes, deletions and a rollback in one transaction,
and a value of another kind that sends the query back to the general path."""

import random

import pytest

import pelmanor

QUERY = "MATCH (p:Person) RETURN p.age / 10 AS bucket, avg(p.age) AS a, count(*) AS c ORDER BY bucket"
TALLIES = ("MATCH (p:Person) RETURN p.age % 7 AS k, min(p.age) AS lo, max(p.age) AS hi, sum(p.age) AS s, "
           "count(p.age) AS n ORDER BY k")


def truncated(a, b):
    """Integer division as the query language does it: the quotient rounded towards zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def remainder(a, b):
    return a - b * truncated(a, b)


def expected_buckets(ages):
    groups = {}
    for age in ages:
        key = None if age is None else truncated(age, 10)
        g = groups.setdefault(key, [0, 0.0, 0])
        g[2] += 1
        if age is not None:
            g[0] += 1
            g[1] += age
    keys = sorted(k for k in groups if k is not None) + ([None] if None in groups else [])
    return [(k, groups[k][1] / groups[k][0] if groups[k][0] else None, groups[k][2]) for k in keys]


def expected_tallies(ages):
    groups = {}
    for age in ages:
        key = None if age is None else remainder(age, 7)
        groups.setdefault(key, []).extend([] if age is None else [age])
    keys = sorted(k for k in groups if k is not None) + ([None] if None in groups else [])
    out = []
    for k in keys:
        vs = groups[k]
        out.append((k, min(vs) if vs else None, max(vs) if vs else None, sum(vs), len(vs)))
    return out


def answer(tx, query):
    return [tuple(r.values()) for r in tx.execute(query).data()]


@pytest.fixture
def graph(tmp_path):
    rng = random.Random(8310)
    ages = []
    rows = []
    for i in range(40000):  # several parts of the parallel scan
        age = None if rng.randrange(25) == 0 else rng.randrange(-40, 120)
        ages.append(age)
        rows.append({"i": i} if age is None else {"i": i, "age": age})
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    with d.begin() as tx:
        tx.execute("UNWIND $rows AS r CREATE (p:Person) SET p = r", {"rows": rows})
        tx.commit()
    yield d, ages
    d.close()


def test_buckets_and_tallies_match_python_under_writes_and_rollback(graph):
    d, ages = graph
    with d.begin() as tx:
        assert answer(tx, QUERY) == expected_buckets(ages)
        assert answer(tx, TALLIES) == expected_tallies(ages)
        # Writes in the transaction: new values, removed keys, deleted nodes, and a node past the others.
        changed = list(ages)
        tx.execute("MATCH (p:Person) WHERE p.i % 11 = 3 SET p.age = p.i % 50 - 60")
        tx.execute("MATCH (p:Person) WHERE p.i % 13 = 5 REMOVE p.age")
        tx.execute("MATCH (p:Person) WHERE p.i % 17 = 6 DETACH DELETE p")
        tx.execute("CREATE (:Person {i: 40000, age: 1000})")
        for i in range(len(changed)):
            if i % 11 == 3:
                changed[i] = i % 50 - 60
            if i % 13 == 5:
                changed[i] = None
        kept = [a for i, a in enumerate(changed) if i % 17 != 6] + [1000]
        assert answer(tx, QUERY) == expected_buckets(kept)
        assert answer(tx, TALLIES) == expected_tallies(kept)
        tx.abort()
    with d.begin() as tx:
        assert answer(tx, QUERY) == expected_buckets(ages)
        # A text among the integers: the general path answers, with the row path's error for / on a text.
        tx.execute("MATCH (p:Person) WHERE p.i = 77 SET p.age = 'old'")
        with pytest.raises(pelmanor.PelmanorError):
            tx.execute(QUERY).data()


def test_a_sum_past_64_bits_fails_as_overflow(graph):
    d, _ = graph
    with d.begin() as tx:
        tx.execute("MATCH (p:Person) WHERE p.i < 3 SET p.age = 9223372036854775800")
        with pytest.raises(pelmanor.PelmanorError, match="long overflow"):
            tx.execute("MATCH (p:Person) RETURN p.age / 10 AS b, sum(p.age) AS s").data()
