"""The streamed group table finds a group by its key values: keys that compare equal (1 and 1.0, 0.0 and
-0.0) share a group, strings, lists, nodes and composite keys each find theirs, on one thread and across
the merged tables of the worker pool, with a group count far past the first sizes of the index."""

import pytest

import pelmanor
from test_exact_float_sums import PATHS

NODES = 3000


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    d = pelmanor.open(str(tmp_path_factory.mktemp("keys") / "g.pmdb"))
    with d.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {id: i})", {"n": NODES})
        tx.execute("MATCH (a:P), (b:P) WHERE b.id IN [(a.id * 7 + 1) % $n, (a.id * 13 + 5) % $n] "
                   "CREATE (a)-[:R]->(b)", {"n": NODES})
    yield d
    d.close()


KEYS = [
    # (key expression over a and b, the same key in Python over their ids)
    ("b.id % 5 + (CASE WHEN a.id % 2 = 0 THEN 0.0 ELSE 0 END)", lambda a, b: b % 5),
    ("CASE WHEN a.id % 3 = 0 THEN -0.0 ELSE 0.0 END", lambda a, b: 0),
    ("toString(b.id % 97)", lambda a, b: str(b % 97)),
    ("[b.id % 4, 'x']", lambda a, b: (b % 4, "x")),
    ("b", lambda a, b: b),
    ("b.id * 1000 + a.id % 3", lambda a, b: b * 1000 + a % 3),
]


def rows_on_every_path(db, query):
    got = []
    try:
        for paths in PATHS:
            pelmanor._set_query_paths(**paths)
            with db.begin() as tx:
                got.append(tx.execute(query).data())
    finally:
        pelmanor._set_query_paths()
    return got


def edges():
    out = []
    for a in range(NODES):
        for b in {(a * 7 + 1) % NODES, (a * 13 + 5) % NODES}:
            out.append((a, b))
    return out


@pytest.mark.parametrize("expr,key", KEYS)
@pytest.mark.parametrize("composite", [False, True])
def test_groups_found_by_key_on_every_path(db, expr, key, composite):
    keys = f"{expr} AS k" + (", a.id % 2 AS m" if composite else "")
    query = f"MATCH (a:P)-[:R]->(b:P) WITH {keys}, count(*) AS c RETURN count(*) AS groups, sum(c) AS rows, " \
            f"max(c) AS most"
    got = rows_on_every_path(db, query)
    counts = {}
    for a, b in edges():
        k = (key(a, b), a % 2) if composite else key(a, b)
        counts[k] = counts.get(k, 0) + 1
    want = [{"groups": len(counts), "rows": sum(counts.values()), "most": max(counts.values())}]
    for paths, rows in zip(PATHS, got):
        assert rows == want, paths


DISTINCT_VALUES = [
    # (value expression over a, the same value in Python over its id; equal values share one key)
    ("toString(a.id % 40)", lambda a: str(a % 40)),  # strings, more per group than a short list holds
    ("toString(a.id % 3)", lambda a: str(a % 3)),  # strings, a short list
    ("[a.id % 25, 'x']", lambda a: (a % 25, "x")),  # compound values, keyed by their text
    ("CASE WHEN a.id % 2 = 0 THEN a.id % 30 ELSE (a.id % 30) * 1.0 END", lambda a: a % 30),  # 3 and 3.0
    ("CASE WHEN a.id % 2 = 0 THEN toString(a.id % 9) ELSE a.id % 9 END", lambda a: (a % 2, a % 9)),
]


@pytest.mark.parametrize("expr,value", DISTINCT_VALUES)
def test_distinct_counts_per_group_on_every_path(db, expr, value):
    query = f"MATCH (a:P)-[:R]->(b:P) WITH b.id % 7 AS k, count(DISTINCT {expr}) AS d RETURN k, d ORDER BY k"
    got = rows_on_every_path(db, query)
    seen = {}
    for a, b in edges():
        seen.setdefault(b % 7, set()).add(value(a))
    want = [{"k": k, "d": len(vs)} for k, vs in sorted(seen.items())]
    for paths, rows in zip(PATHS, got):
        assert rows == want, paths
