"""Keys, filters and aggregate arguments of one- and two-hop aggregations that read node and relationship properties through
the property columns (by id, and in the order of the adjacency lists an expansion walks) answer as the plain
path does. The graph is large enough for columns to be laid out; its properties mix kinds (integers, floats
with NaN, booleans, texts, nulls, missing values, a property that is text on every node), and it has
self-loops and parallel relationships. Each query runs on the fast paths on the pool, on the pool in small chunks, on one worker, on
the pool with compiled expressions off, and on the plain path; then writes change the graph inside one transaction and every mode must see them."""

import math
import random

import pytest

import pelmanor

NODES = 70000
RELS = 80000
CITIES = ["Oslo", "Lima", "Pune", "Kyiv", "Accra", "Bergen"]

QUERIES = [
    # Relationship properties in keys beside the filter that reads them.
    "MATCH (a:P)<-[r:R]-(b:P) WHERE r.w > 0.5 "
    "RETURN CASE WHEN r.w > 0.75 THEN b.city ELSE 'low' END AS k0, b.age / 10 AS k1, "
    "count(DISTINCT b.city) AS x0 ORDER BY k0, k1",
    "MATCH (a:P)-[r:R]->(b) WHERE r.w > 0.5 RETURN b.age % 7 AS k0, a.age % 7 AS k1, "
    "count(DISTINCT b.city) AS x0 ORDER BY k0, k1",
    "MATCH (a:P)<-[r:R]-(b:P) WHERE b.age < 47 RETURN r.since AS k0, avg(DISTINCT a.age) AS x0 ORDER BY k0",
    "MATCH (a:P)-[r:R]->(b:P) RETURN r.since % 5 AS k0, r.flag AS k1, sum(r.w) AS x0, count(r.w) AS x1, "
    "min(r.m) AS x2, max(r.m) AS x3 ORDER BY k0, k1",
    "MATCH (a:P)<-[r:R]-(b:P) RETURN r.m AS k0, count(*) AS x0 ORDER BY k0",
    # Far texts and DISTINCT over them.
    "MATCH (a)<-[r:R]-(b:P) WHERE toLower(a.city) CONTAINS 'o' RETURN b.age % 7 AS k0, "
    "sum(DISTINCT b.age) AS x0 ORDER BY k0",
    "MATCH (a:P)-[r:R]->(b:P) RETURN b.city AS k0, count(DISTINCT a.mixed) AS x0, "
    "collect(DISTINCT r.flag) AS x1 ORDER BY k0",
    "MATCH (a:P)-[r:R]->(b:P) WHERE a.age % 3 = 0 RETURN avg(DISTINCT b.age - a.age) AS x0, "
    "sum(DISTINCT r.since) AS x1, count(DISTINCT r.w) AS x2",
    "MATCH (a:P)-[r:R]->(b:P) RETURN a.mixed AS k0, stDev(r.w) AS x0 ORDER BY k0",
    # Groups per node regrouped by the node's texts and numbers: the later grouping reads a batch of rows at
    # a time.
    "MATCH (a:P)<-[r:R]-(b:P) WITH a, sum(r.since - 1990) AS n WHERE n > 20 "
    "RETURN a.city AS k, avg(n) AS x, count(*) AS c ORDER BY k",
    "MATCH (a:P)-[r:R]->(b) WITH a, count(DISTINCT b.city) AS n, max(r.w) AS w "
    "RETURN a.city AS k0, a.mixed AS k1, max(n) AS x, count(DISTINCT a.city) AS y, sum(w) AS z ORDER BY k0, k1",
    # Self-loops.
    "MATCH (a:P)-[r:R]->(a) RETURN r.since AS k0, count(*) AS x0, sum(r.w) AS x1 ORDER BY k0",
    # Several properties of one relationship per row, over two hops: in keys, filters and arguments, each
    # relationship read in the direction its hop walked, the two hops' reads interleaved in one program.
    "MATCH (a:P)-[r1:R]->(b)-[r2:R]->(c:P) WHERE a.i < 20000 RETURN r2.since AS k0, "
    "CASE WHEN r2.w > 0.5 THEN b.city ELSE 'low' END AS k1, avg(a.age * r2.w) AS x0, count(r2.m) AS x1 "
    "ORDER BY k0, k1",
    "MATCH (a:P)<-[r1:R]-(b:P)<-[r2:R]-(c) WHERE a.i < 40000 AND r1.since >= r2.since AND r1.w < 0.9 "
    "RETURN r1.flag AS k0, r2.m AS k1, sum(r1.w + r2.w) AS x0, min(r1.since) AS x1, max(r2.since) AS x2 "
    "ORDER BY k0, k1",
    "MATCH (a:P)<-[r1:R]-(b:P)-[r2:R]->(c:P) WHERE r2.w < r1.w AND r1.flag "
    "RETURN r1.since % 4 AS k0, r2.since % 3 AS k1, count(*) AS x0, max(r1.m) AS x1, sum(r2.w) AS x2, "
    "collect(DISTINCT r2.flag) AS x3 ORDER BY k0, k1",
    # Both hops' relationships read in one row from lists of the same direction (the first hop's in a's list,
    # the second's in b's), and in the other direction, beside the middle and far nodes' texts and numbers:
    # each row's reads move between the two lists.
    "MATCH (a:P)-[r1:R]->(b:P)-[r2:R]->(c) WHERE a.i < 30000 RETURN r1.since % 3 AS k0, "
    "CASE WHEN r2.w > 0.5 THEN b.city ELSE 'low' END AS k1, avg(a.age * r2.w) AS x0, sum(r1.w * r2.w) AS x1, "
    "max(r2.since - r1.since) AS x2 ORDER BY k0, k1",
    "MATCH (a:P)<-[r1:R]-(b:P)<-[r2:R]-(c:P) WHERE a.i < 30000 AND r2.w <> r1.w "
    "RETURN r2.since AS k0, CASE WHEN r1.w > 0.5 THEN c.city ELSE b.city END AS k1, avg(c.age * r2.w) AS x0, "
    "sum(r1.w * r2.w) AS x1, min(r1.m) AS x2 ORDER BY k0, k1",
    # Rows whose relationships come from lists of both directions in one column (an undirected hop), and
    # rows put out of their lists' order by a sort before the aggregation: a block of rows then moves
    # between lists and nodes at every row, and the fetches ahead of a block must still read what the
    # rows read.
    "MATCH (a:P)-[r1:R]-(b:P)-[r2:R]-(c:P) WHERE a.i < 15000 RETURN r2.since % 4 AS k0, "
    "CASE WHEN r1.w > 0.5 THEN c.city ELSE b.city END AS k1, avg(b.age * r2.w) AS x0, sum(r1.w - r2.w) AS x1, "
    "min(c.age + r1.since) AS x2 ORDER BY k0, k1",
    "MATCH (a:P)-[r1:R]->(b:P)-[r2:R]->(c) WHERE a.i < 25000 WITH a, r1, b, r2, c ORDER BY r2.w, c.i "
    "RETURN r2.since AS k0, b.city AS k1, avg(a.age * r2.w) AS x0, max(r1.w) AS x1, count(c.mixed) AS x2 "
    "ORDER BY k0, k1",
    # Programs run over blocks of rows, an instruction at a time: CASE branches taken by some rows and not
    # others (nested, without ELSE, a Null test), texts and Nulls passed through, NOT, IS [NOT] NULL,
    # negation, integer and float steps over properties of mixed kinds (texts, booleans, NaN, missing),
    # which send their rows to the row's own run.
    "MATCH (a:P)-[r:R]->(b:P) RETURN CASE WHEN r.w > 0.5 THEN b.city WHEN r.w IS NULL THEN null "
    "ELSE CASE WHEN NOT r.flag THEN a.city END END AS k0, "
    "CASE WHEN NOT r.flag THEN -r.since ELSE r.since * 2 END AS k1, sum(b.age * r.w - a.age) AS x0, "
    "max(CASE WHEN r.m > 4 THEN r.m END) AS x1, count(CASE WHEN r.m > 2 THEN r.m * 2.5 END) AS x2, min(-r.w) AS x3 ORDER BY k0, k1",
    "MATCH (a:P)<-[r:R]-(b:P) WHERE a.i < 50000 RETURN b.mixed IS NULL AS k0, r.m IS NOT NULL AS k1, "
    "CASE WHEN b.mixed > 1 THEN 'big' WHEN b.mixed <= 1 THEN 'small' ELSE b.mixed END AS k2, "
    "avg(r.since % 7 + b.age / 3) AS x0, sum(CASE WHEN r.w < 0.25 THEN 1 ELSE 0 END) AS x1, "
    "sum(CASE WHEN b.mixed THEN 1 WHEN NOT b.mixed THEN 2 ELSE 3 END) AS x2 "
    "ORDER BY k0, k1, k2",
    "MATCH (a:P)-[r1:R]->(b:P)-[r2:R]->(c:P) WHERE a.i < 40000 RETURN CASE WHEN r2.since - r1.since > 5 "
    "THEN c.city ELSE 'near' END AS k0, sum(r1.w * r2.w - c.age / 2.0) AS x0, "
    "max(CASE WHEN r2.m = r1.m THEN r2.since END) AS x1 ORDER BY k0",
    # Keys looked up by the codes of their block runs' values: a text literal equal to a text of the column,
    # texts of two properties in one key, integers at and past the bounds of their codes beside floats of the
    # same value, booleans, Nulls, NaN; and a key over two hops whose groups are met again and again.
    "MATCH (a:P)-[r:R]->(b:P) RETURN CASE WHEN r.w > 0.5 THEN b.city WHEN r.flag THEN 'Accra' "
    "ELSE a.mixed END AS k0, CASE WHEN r.since % 4 = 0 THEN r.since WHEN r.since % 4 = 1 THEN r.since * 1.0 "
    "WHEN r.since % 4 = 2 THEN 1152921504606846975 + r.since % 3 ELSE -1152921504606846975 - r.since % 3 END AS k1, "
    "r.flag AS k2, count(*) AS x0, sum(r.w) AS x1 ORDER BY k0, k1, k2",
    "MATCH (a:P)-[r1:R]->(b:P)-[r2:R]->(c:P) WHERE a.i < 30000 RETURN CASE WHEN c.city IS NULL THEN 'none' "
    "WHEN r2.w > 0.75 THEN c.city WHEN r2.w > 0.5 THEN 'Accra' WHEN r2.w > 0.25 THEN 'Pune' ELSE 'Kyiv' END AS k0, "
    "CASE WHEN r1.flag THEN b.mixed ELSE r2.m END AS k1, count(*) AS x0, avg(a.age * r2.w) AS x1 ORDER BY k0, k1",
    # Keys of which most rows make a group of their own: the codes are given up part way through, and the
    # rows after find the groups made before by their values.
    "MATCH (a:P)-[r:R]->(b:P) RETURN a.i % 30000 AS k0, b.age % 3 AS k1, count(*) AS x0, max(r.since) AS x1 "
    "ORDER BY x0 DESC, k0, k1 LIMIT 50",
    # Steps that fail on some rows only: each fails as the row's own run fails.
    "MATCH (a:P)-[r:R]->(b:P) RETURN sum(b.age / (r.since - 2010)) AS x0",
    "MATCH (a:P)-[r:R]->(b:P) RETURN b.city AS k0, max(r.since * 4611686018427387904) AS x0 ORDER BY k0",
    "MATCH (a:P)-[r:R]->(b:P) RETURN max(b.age % (r.since - 2019)) AS x0",
    "MATCH (a:P)-[r:R]->(b:P) RETURN sum(r.m * 2) AS x0",
    # Parallel relationships between one pair of nodes: the same ends, other places in the lists.
    "MATCH (a:P)-[r:R]->(b:P)<-[s:R]-(a) WHERE id(r) <> id(s) RETURN r.since AS k0, s.flag AS k1, "
    "count(*) AS x0, sum(r.w - s.w) AS x1, min(s.m) AS x2 ORDER BY k0, k1",
]

MODES = [
    dict(fast_paths=True, pool="default"),
    dict(fast_paths=True, pool="eager", chunk=512),
    dict(fast_paths=True, pool="off"),
    dict(fast_paths=True, pool="default", compiled=False),
    dict(fast_paths=True, pool="default", expand_kernel=False),
    dict(fast_paths=False, pool="off"),
]


def cell(v):
    """A cell compared across paths: floats to a few digits (sums may add in another order), NaN as text,
    lists of distinct values as sorted texts (their order is the order met)."""
    if isinstance(v, float):
        return "nan" if math.isnan(v) else round(v, 6)
    if isinstance(v, list):
        return sorted(repr(cell(x)) for x in v)
    return v


def build(db, seed=17):
    rng = random.Random(seed)
    nodes = []
    for i in range(NODES):
        mixed = rng.choice([1, 2, 2.5, "t", True, None, float("nan")])
        nodes.append({"i": i, "age": rng.randrange(18, 90), "city": rng.choice(CITIES), "mixed": mixed})
    rels = []
    for k in range(RELS):
        a = rng.randrange(NODES)
        b = a if k % 97 == 0 else rng.randrange(NODES)
        if k % 89 == 1:
            a, b = rels[-1]["a"], rels[-1]["b"]  # a relationship parallel to the one before
        w = rng.random()
        if k % 101 == 0:
            w = None  # missing on some relationships
        elif k % 211 == 0:
            w = float("nan")
        m = rng.choice([3, 4.5, "x", None, False, 7])
        rels.append({"a": a, "b": b, "w": w, "since": 2000 + rng.randrange(20), "flag": k % 3 == 0, "m": m})
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS row CREATE (n:P {i: row.i, age: row.age, city: row.city}) "
                   "SET n.mixed = row.mixed", {"rows": nodes})
        tx.execute("CREATE INDEX p_i FOR (n:P) ON (n.i)")
        tx.commit()
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS row MATCH (a:P {i: row.a}), (b:P {i: row.b}) "
                   "CREATE (a)-[r:R {since: row.since, flag: row.flag}]->(b) SET r.w = row.w, r.m = row.m",
                   {"rows": rels})
        tx.commit()


def answers(tx, mode, queries=QUERIES):
    pelmanor._set_query_paths(**mode)
    out = []
    for q in queries:
        try:
            out.append([tuple(cell(v) for v in r.values()) for r in tx.execute(q).data()])
        except pelmanor.PelmanorError as e:
            out.append("error: " + str(e))
    return out


def check_all_modes(tx, modes=MODES[:-1]):
    plain = answers(tx, MODES[-1])
    for mode in modes:
        # Twice: the second run reads the columns the first laid out or kept.
        for _ in range(2):
            got = answers(tx, mode)
            for q, a, b in zip(QUERIES, got, plain):
                assert a == b, (mode, q)
    return plain


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    d = pelmanor.open(str(tmp_path_factory.mktemp("cols") / "g.pmdb"))
    build(d)
    yield d
    d.close()


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths(fast_paths=True, pool="default")


def test_all_paths_agree(db):
    with db.begin() as tx:
        plain = check_all_modes(tx)
    # Only the queries written to fail on some rows fail, each with the error of its step.
    assert [a for a in plain if isinstance(a, str)] == [
        "error: type error: division by zero", "error: type error: long overflow",
        "error: type error: modulo by zero", "error: type error: numeric operation on STRING and INTEGER",
    ]
    assert all(len(a) > 0 for a in plain)


WRITES = [
    # A relationship property of another kind, removed, set on many; a node text that becomes a number.
    "MATCH ()-[r:R]->() WHERE id(r) % 13 = 0 SET r.w = 2",
    "MATCH ()-[r:R]->() WHERE id(r) % 17 = 1 REMOVE r.w",
    "MATCH ()-[r:R]->() WHERE id(r) % 7 = 3 SET r.since = r.since + 100",
    "MATCH (n:P) WHERE n.i % 11 = 0 SET n.city = 5",
    "MATCH (n:P) WHERE n.i % 5 = 0 SET n.age = n.age + 1000",
    # New relationships (lists change) and deleted ones.
    "MATCH (a:P), (b:P) WHERE a.i < 30 AND b.i < 30 CREATE (a)-[:R {w: 0.9, since: 1999, flag: true}]->(b)",
    "MATCH ()-[r:R]->() WHERE id(r) % 19 = 2 DELETE r",
]


# One stored property compared with a number literal, either side, or with a stored property of another
# entity, every operator: answered from the held columns on plain numbers (two integers, two unequal floats)
# and by the program for everything else (an integer against a float, equal floats, NaN, texts, booleans,
# missing values), in fused expansion filters, filters over scans and keys.
COMPARISONS = [
    f"MATCH (a:P)-[r:R]->(b) WHERE {p} RETURN count(*) AS n, sum(b.age) AS s"
    for p in ["r.m >= 4", "4.5 = r.m", "r.m <> 7", "r.m < 4.5", "3 < r.m", "r.m = 3",
              "r.since <> 2005", "r.since = 2005.0", "2010 <= r.since", "r.since <= 2005", "2005 >= r.since", "r.since > 2009.5",
              "r.w < 0.5", "0.5 > r.w", "r.w >= 0", "r.w <> 0.25", "r.w = 2", "r.w > 1",
              "b.age >= 50.0", "b.age < 50", "b.mixed > 1", "b.mixed = 2.5", "b.mixed <> 2"]
] + [
    "MATCH (a:P)<-[r:R]-(b:P) WHERE r.w > 0.7 AND b.age < 60 RETURN r.m > 3 AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P) WHERE a.mixed >= 2 RETURN count(*) AS n",
] + [
    f"MATCH (a:P)<-[r1:R]-(b:P)<-[r2:R]-(c) WHERE a.i < 40000 AND {p} RETURN count(*) AS n, sum(c.age) AS s"
    for p in ["r1.since >= r2.since", "r2.since < r1.since", "r1.w <= r2.w", "r2.w > r1.w", "r1.m = r2.m",
              "r1.m <> r2.w", "r2.since = r1.w", "b.age > c.age", "r1.since <= c.age", "c.mixed < b.mixed"]
] + [
    "MATCH (a:P) WHERE 40 > a.age RETURN count(*) AS n",
]


def test_property_compared_with_literal(db):
    def run(tx, mode):
        return answers(tx, mode, COMPARISONS)

    with db.begin() as tx:
        plain = run(tx, MODES[-1])
        assert all(not isinstance(a, str) for a in plain), plain
        # The plain answers are not all alike: the tests do select.
        assert len({a[0][0] for a in plain}) > 10
        for w in [None, *WRITES[:3]]:
            if w is not None:
                tx.execute(w)
                plain = run(tx, MODES[-1])
            for mode in MODES[:-1]:
                for _ in range(2):  # the second run reads the columns the first laid out
                    assert run(tx, mode) == plain, mode
        tx.abort()


# Statements that write the texts their own aggregation groups by, on the rows it reads: each mode from the
# same graph, in a transaction of its own.
WRITING_AGGREGATIONS = [
    "MATCH (a:P)-[r:R]->(b:P) WHERE a.i < 30000 SET a.city = CASE WHEN a.i % 3 = 0 THEN 'Zed' ELSE 'Lima' END "
    "RETURN CASE WHEN r.w > 0.5 THEN b.city ELSE 'low' END AS k0, a.city AS k1, count(*) AS x0 ORDER BY k0, k1",
    "MATCH (a:P)<-[r:R]-(b:P) WHERE a.i % 2 = 0 SET b.city = toString(b.age % 4) "
    "RETURN b.city AS k0, CASE WHEN r.flag THEN a.city ELSE 'Oslo' END AS k1, sum(r.since) AS x0 ORDER BY k0, k1",
]


def test_aggregations_over_their_own_writes(db):
    def run(mode):
        with db.begin() as tx:
            got = answers(tx, mode, WRITING_AGGREGATIONS)
            tx.abort()
        return got

    plain = run(MODES[-1])
    assert all(not isinstance(a, str) and len(a) > 3 for a in plain), plain
    for mode in MODES[:-1]:
        assert run(mode) == plain, mode


def test_writes_in_one_transaction_are_seen(db):
    with db.begin() as tx:
        before = check_all_modes(tx)
        for w in WRITES:
            tx.execute(w)
            check_all_modes(tx, modes=[MODES[1]])
        assert check_all_modes(tx) != before
        tx.abort()
    with db.begin() as tx:
        assert check_all_modes(tx) == before
