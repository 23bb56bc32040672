"""Consecutive rows of an expansion mostly hold the same outer nodes and relationships. A grouping key read
from those cells alone keeps the group of the row before, and a property decoded from a record is kept for
the entity read last; both must give what reading every row afresh gives: keys of every kind (NULL, NaN,
1 and 1.0, strings with multibyte characters), on every path, and after the graph changed inside the
transaction or inside the statement."""

import math

import pytest

import pelmanor
from test_exact_float_sums import PATHS

NODES = 600
NAMES = ["Zürich", "東京", "São Paulo", "x", "Ærø", "🙂 ok", "plain"]


def out_of(a):
    return sorted({(a * 7 + 1) % NODES, (a * 11 + 3) % NODES, (a * 13 + 5) % NODES} - {a})


def age_of(i):
    """Mixed kinds: integers, the same numbers as floats, NaN, no value and strings."""
    m = i % 6
    if m == 0:
        return i % 4
    if m == 1:
        return float(i % 4)
    if m == 2:
        return float("nan")
    if m == 3:
        return None
    if m == 4:
        return str(i % 3)
    return -0.0 if i % 2 else 0.0


def weight_of(a, b):
    return ((a * 31 + b * 17) % 100) / 100.0


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    d = pelmanor.open(str(tmp_path_factory.mktemp("consecutive") / "g.pmdb"))
    people = [{"id": i, "name": NAMES[i % len(NAMES)] + ("" if i % 2 else "é"), "age": age_of(i)}
              for i in range(NODES)]
    edges = [{"a": a, "b": b, "w": weight_of(a, b)} for a in range(NODES) for b in out_of(a)]
    with d.begin() as tx:
        tx.execute("UNWIND $people AS p CREATE (n:P {id: p.id, name: p.name}) "
                   "WITH n, p WHERE p.age IS NOT NULL SET n.age = p.age", {"people": people})
        tx.execute("UNWIND $edges AS e MATCH (a:P {id: e.a}), (b:P {id: e.b}) CREATE (a)-[:R {w: e.w}]->(b)",
                   {"edges": edges})
        tx.commit()
    yield d
    d.close()


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths()


def key_of(v):
    """The group a value falls in: 1 and 1.0 share one, -0.0 and 0.0 too, NaN has its own."""
    if isinstance(v, float):
        if math.isnan(v):
            return ("nan",)
        if v == int(v):
            return ("num", int(v))
        return ("num", v)
    if isinstance(v, bool) or v is None:
        return ("other", v)
    if isinstance(v, int):
        return ("num", v)
    return ("str", v)


def normalised(rows, key_names):
    out = {}
    for r in rows:
        k = tuple(key_of(r[n]) for n in key_names)
        assert k not in out, f"two groups for {k}"
        out[k] = {n: v for n, v in r.items() if n not in key_names}
    return out


def two_hops():
    for a in range(NODES):
        for b in out_of(a):
            for c in out_of(b):
                yield a, b, c


def name_of(i):
    return NAMES[i % len(NAMES)] + ("" if i % 2 else "é")


def expected_groups(rows, key, values):
    """Per key: count of rows and the number of distinct values."""
    groups = {}
    for row in rows:
        k = key(*row)
        n, seen = groups.get(k, (0, set()))
        seen.add(values(*row))
        groups[k] = (n + 1, seen)
    return {k: {"n": n, "d": len(seen)} for k, (n, seen) in groups.items()}


CASES = [
    # (query, key columns, expected groups by normalised key)
    ("MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN CASE WHEN a.id % 3 = 0 THEN a.name ELSE toString(a.id % 4) END "
     "AS k, count(*) AS n, count(DISTINCT c.name) AS d",
     ["k"],
     lambda: expected_groups(two_hops(), lambda a, b, c: (key_of(name_of(a) if a % 3 == 0 else str(a % 4)),),
                             lambda a, b, c: name_of(c))),
    ("MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN a.age AS k, count(*) AS n, count(DISTINCT b.name) AS d",
     ["k"],
     lambda: expected_groups(two_hops(), lambda a, b, c: (key_of(age_of(a)),), lambda a, b, c: name_of(b))),
    ("MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN a.name AS k, b.age AS k2, count(*) AS n, "
     "count(DISTINCT c.id % 5) AS d",
     ["k", "k2"],
     lambda: expected_groups(two_hops(), lambda a, b, c: (key_of(name_of(a)), key_of(age_of(b))),
                             lambda a, b, c: c % 5)),
    ("MATCH (a:P)-[r1:R]->(b:P)-[r2:R]->(c:P) RETURN r1.w > 0.5 AS k, toUpper(b.name) AS k2, count(*) AS n, "
     "count(DISTINCT a.name) AS d",
     ["k", "k2"],
     lambda: expected_groups(two_hops(), lambda a, b, c: (key_of(weight_of(a, b) > 0.5), key_of(name_of(b).upper())),
                             lambda a, b, c: name_of(a))),
]


@pytest.mark.parametrize("query,keys,want", CASES)
def test_groups_of_outer_cells_on_every_path(db, query, keys, want):
    expected = want()
    for paths in PATHS:
        pelmanor._set_query_paths(**paths)
        with db.begin() as tx:
            got = normalised(tx.execute(query).data(), keys)
        assert got == expected, paths


def test_arguments_of_outer_cells_feed_every_group(db):
    """Arguments read from the outer hops while the key changes with the innermost one: a value met again
    goes to each group it belongs to, and into each kind of call."""
    query = ("MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN c.id % 4 AS k, count(DISTINCT b.name) AS d, "
             "min(b.name) AS lo, max(a.id) AS hi, count(b.age) AS n, sum(a.id) AS s, "
             "size(collect(DISTINCT a.name)) AS names, percentileDisc(b.id, 0.5) AS p")
    groups = {}
    for a, b, c in two_hops():
        g = groups.setdefault(c % 4, {"d": set(), "lo": [], "hi": [], "n": 0, "s": 0, "names": set(), "p": []})
        g["d"].add(name_of(b))
        g["lo"].append(name_of(b))
        g["hi"].append(a)
        g["n"] += age_of(b) is not None
        g["s"] += a
        g["names"].add(name_of(a))
        g["p"].append(b)
    want = {}
    for k, g in groups.items():
        ps = sorted(g["p"])
        want[k] = {"d": len(g["d"]), "lo": min(g["lo"]), "hi": max(g["hi"]), "n": g["n"], "s": g["s"],
                   "names": len(g["names"]), "p": ps[max(0, math.ceil(0.5 * len(ps)) - 1)]}
    for paths in PATHS:
        pelmanor._set_query_paths(**paths)
        with db.begin() as tx:
            got = {r.pop("k"): r for r in tx.execute(query).data()}
        assert got == want, paths


def test_reads_follow_changes_inside_the_transaction(db):
    query = ("MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) WHERE a.id < 40 "
             "RETURN a.name AS k, count(*) AS n, count(DISTINCT b.name) AS d")
    with db.begin() as tx:
        tx.execute("MATCH (n:P) WHERE n.id % 4 = 0 SET n.name = n.name + 'ß'")
        tx.execute("MATCH (n:P) WHERE n.id % 9 = 1 DETACH DELETE n")
        gone = {i for i in range(NODES) if i % 9 == 1}

        def name(i):
            return name_of(i) + ("ß" if i % 4 == 0 else "")

        rows = [(a, b, c) for a, b, c in two_hops() if a < 40 and not {a, b, c} & gone]
        want = expected_groups(rows, lambda a, b, c: (key_of(name(a)),), lambda a, b, c: name(b))
        for paths in PATHS:
            pelmanor._set_query_paths(**paths)
            assert normalised(tx.execute(query).data(), ["k"]) == want, paths
        tx.abort()


@pytest.mark.parametrize("paths", PATHS)
def test_reads_follow_writes_of_the_statement(db, paths):
    """Rows that share their outer node read its property after every write to it."""
    pelmanor._set_query_paths(**paths)
    with db.begin() as tx:
        got = tx.execute("MATCH (a:P)-[:R]->(b:P) WHERE a.id < 30 SET a.name = a.name + '→', a.n = coalesce(a.n, 0) + 1 "
                         "RETURN a.id AS id, a.name AS k, a.n AS n, count(*) AS c").data()
        want = {a: (name_of(a) + "→" * len(out_of(a)), len(out_of(a)), len(out_of(a))) for a in range(30)}
        assert {r["id"]: (r["k"], r["n"], r["c"]) for r in got} == want
        tx.abort()
