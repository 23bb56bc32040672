"""OPTIONAL MATCH whose inner pattern is a chain of expansions and filters runs over all its input rows at
once. Answered against a plain-Python model of the graph and against the row-by-row run, on one thread
and on the pool: rows without a match (kept with Nulls), a Null start node, a filtered relationship whose
property is Null or absent, self-loops, parallel relationships, both ends bound, relationship uniqueness
inside the optional chain, aggregation over the result, and relationships created earlier in the same
transaction or statement. A graph with more relationships than the per-key column threshold checks the
reads that switch to a property column part way through the statement."""

import collections
import math
import random

import pytest

import pelmanor


class Model:
    def __init__(self, seed, nodes, rels):
        rng = random.Random(seed)
        self.labels = [rng.choice(["P", "P", "Q", ""]) for _ in range(nodes)]
        self.age = [rng.choice([None] + list(range(20, 60))) for _ in range(nodes)]
        self.edges = []  # (source, target, type, weight, since)
        for _ in range(rels):
            a = rng.randrange(nodes // 2) if rng.random() < 0.5 else rng.randrange(nodes)
            b = a if rng.random() < 0.05 else rng.randrange(nodes)
            w = rng.choice([None, rng.random(), rng.random(), rng.random()])
            self.edges.append((a, b, rng.choice(["T", "T", "U"]), w, rng.randrange(1990, 2025)))
            if rng.random() < 0.05:
                self.edges.append((a, b, "T", rng.random(), rng.randrange(1990, 2025)))
        self.out = collections.defaultdict(list)
        self.inc = collections.defaultdict(list)
        for k, (a, b, t, _, _) in enumerate(self.edges):
            self.out[a].append(k)
            self.inc[b].append(k)

    def load(self, db):
        with db.begin() as tx:
            for label in ["P", "Q", ""]:
                rows = [{"i": i, "age": g} for i, (l, g) in enumerate(zip(self.labels, self.age)) if l == label]
                tag = f":{label}" if label else ""
                tx.execute(f"UNWIND $rows AS row CREATE (n{tag} {{i: row.i}}) SET n.age = row.age", {"rows": rows})
            tx.execute("CREATE INDEX FOR (n:P) ON (n.i)")
            for t in ["T", "U"]:
                rows = [{"a": a, "b": b, "w": w, "s": s} for a, b, tt, w, s in self.edges if tt == t]
                tx.execute(f"UNWIND $rows AS row MATCH (a {{i: row.a}}), (b {{i: row.b}}) "
                           f"CREATE (a)-[r:{t} {{since: row.s}}]->(b) SET r.w = row.w", {"rows": rows})
            tx.commit()

    def steps(self, n, direction, t):
        """(relationship, far end) for each step of type t from n; a self-loop is one step either way."""
        out = []
        if direction in ("out", "both"):
            out += [(k, self.edges[k][1]) for k in self.out[n] if self.edges[k][2] == t]
        if direction in ("in", "both"):
            out += [(k, self.edges[k][0]) for k in self.inc[n] if self.edges[k][2] == t
                    and not (direction == "both" and self.edges[k][0] == n)]
        return out


ARROW = {"out": "-[{}:{}]->", "in": "<-[{}:{}]-", "both": "-[{}:{}]-"}


def key(row):
    return tuple((0, "") if v is None else (1, v) for v in row)


def rows(db, query, params=None):
    with db.begin() as tx:
        return sorted((tuple(r.values()) for r in tx.execute(query, params or {}).data()), key=key)


def loaded(tmp_path_factory, model):
    db = pelmanor.open(str(tmp_path_factory.mktemp("optional") / "g.pmdb"))
    model.load(db)
    yield db, model
    db.close()


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    yield from loaded(tmp_path_factory, Model(seed=11, nodes=300, rels=1500))


@pytest.fixture(params=[("off", True), ("eager", True), ("off", False)], ids=["one", "pool", "row_by_row"])
def paths(request):
    pool, batched = request.param
    pelmanor._set_query_paths(pool=pool, chunk=7 if pool == "eager" else 0, batched_optional=batched)
    yield request.param
    pelmanor._set_query_paths()


def gt(v, bound):
    return v is not None and v > bound


@pytest.mark.parametrize("direction", ["out", "in", "both"])
@pytest.mark.parametrize("label", ["", ":P"])
def test_one_hop_with_filtered_relationship(graph, paths, direction, label):
    db, m = graph
    got = rows(db, f"MATCH (a) OPTIONAL MATCH (a){ARROW[direction].format('r', 'T')}(b{label}) "
                   "WHERE r.w > 0.5 RETURN a.i, b.i, r.since")
    want = []
    for a in range(len(m.labels)):
        found = [(a, b, m.edges[k][4]) for k, b in m.steps(a, direction, "T")
                 if gt(m.edges[k][3], 0.5) and (not label or m.labels[b] == "P")]
        want += found or [(a, None, None)]
    assert got == sorted(want, key=key)
    assert any(r[1] is None for r in got) and any(r[1] is not None for r in got)


def test_constant_that_matches_nothing(graph, paths):
    db, m = graph
    got = rows(db, "MATCH (a:Q) OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.w > 2.0 RETURN a.i, b.i, r")
    assert got == sorted(((a, None, None) for a, l in enumerate(m.labels) if l == "Q"), key=key)


def test_two_hops_with_uniqueness(graph, paths):
    db, m = graph
    got = rows(db, "MATCH (a:P) WHERE a.age < 30 OPTIONAL MATCH (a)-[r1:T]-(b)-[r2:T]-(c) WHERE c.age > 40 "
                   "RETURN a.i, b.i, c.i")
    want = []
    for a, label in enumerate(m.labels):
        if label != "P" or not (m.age[a] is not None and m.age[a] < 30):
            continue
        found = [(a, b, c) for k1, b in m.steps(a, "both", "T") for k2, c in m.steps(b, "both", "T")
                 if k1 != k2 and gt(m.age[c], 40)]
        want += found or [(a, None, None)]
    assert got == sorted(want, key=key)


def test_both_ends_bound(graph, paths):
    db, m = graph
    got = rows(db, "MATCH (a)-[:U]->(c) OPTIONAL MATCH (a)-[r:T]-(c) RETURN a.i, c.i, r.w")
    want = []
    for a, c, t, _, _ in m.edges:
        if t != "U":
            continue
        found = [(a, c, m.edges[k][3]) for k, b in m.steps(a, "both", "T") if b == c]
        want += found or [(a, c, None)]
    assert got == sorted(want, key=key)


def test_null_start_node(graph, paths):
    db, m = graph
    got = rows(db, "MATCH (a:P) OPTIONAL MATCH (a)-[:U]->(b:Q) OPTIONAL MATCH (b)-[r:T]->(c) "
                   "WHERE r.w IS NULL RETURN a.i, b.i, c.i")
    want = []
    for a, label in enumerate(m.labels):
        if label != "P":
            continue
        bs = [b for _, b in m.steps(a, "out", "U") if m.labels[b] == "Q"]
        for b in bs or [None]:
            cs = [] if b is None else [c for k, c in m.steps(b, "out", "T") if m.edges[k][3] is None]
            want += [(a, b, c) for c in cs] or [(a, b, None)]
    assert got == sorted(want, key=key)


def test_aggregates_over_the_optional_rows(graph, paths):
    db, m = graph
    got = rows(db, "MATCH (a) WHERE a.age > 25 OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.w > 0.2 "
                   "RETURN a.age % 5 AS k, count(b) AS n, max(r.since) AS x, count(*) AS c")
    groups = collections.defaultdict(lambda: [0, None, 0])
    for a in range(len(m.labels)):
        if not gt(m.age[a], 25):
            continue
        g = groups[m.age[a] % 5]
        found = [m.edges[k][4] for k, _ in m.steps(a, "out", "T") if gt(m.edges[k][3], 0.2)]
        g[0] += len(found)
        g[1] = max([s for s in found + [g[1]] if s is not None], default=None)
        g[2] += max(1, len(found))
    assert got == sorted(((k, n, x, c) for k, (n, x, c) in groups.items()), key=key)


def test_sees_writes_earlier_in_the_transaction(graph, paths):
    db, m = graph
    with db.begin() as tx:
        tx.execute("MATCH (a:Q) CREATE (a)-[:T {w: 0.9, since: 2030}]->(a)")
        got = tx.execute("MATCH (a) WHERE a.i < 40 OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.since = 2030 "
                         "RETURN a.i AS a, b.i AS b").data()
        same = tx.execute("MATCH (a:P) WHERE a.i < 40 CREATE (a)-[:T {w: 0.7, since: 2031}]->(a) WITH a "
                          "OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.since = 2031 RETURN a.i AS a, b.i AS b").data()
        tx.abort()
    want = sorted((a, a if m.labels[a] == "Q" else None) for a in range(40))
    assert sorted(((r["a"], r["b"]) for r in got), key=key) == sorted(want, key=key)
    assert sorted((r["a"], r["b"]) for r in same) == sorted((a, a) for a in range(40) if m.labels[a] == "P")


@pytest.fixture(scope="module")
def large_graph(tmp_path_factory):
    # More relationships than a relationship property column needs, and more reads of the key than a
    # reader makes before it lays one out.
    yield from loaded(tmp_path_factory, Model(seed=5, nodes=9000, rels=100000))


@pytest.mark.parametrize("pool", ["off", "eager"])
def test_relationship_column_mid_statement(large_graph, pool):
    db, m = large_graph
    pelmanor._set_query_paths(pool=pool)
    try:
        query = ("MATCH (a) OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.w > 0.3 "
                 "RETURN a.i % 7 AS k, count(b) AS n, sum(r.since) AS s, min(r.w) AS w")
        for _ in range(2):  # the second run may find the column kept from the first
            got = rows(db, query)
            groups = collections.defaultdict(lambda: [0, 0, math.inf])
            for a in range(len(m.labels)):
                g = groups[a % 7]
                for k, _ in m.steps(a, "out", "T"):
                    if gt(m.edges[k][3], 0.3):
                        g[0] += 1
                        g[1] += m.edges[k][4]
                        g[2] = min(g[2], m.edges[k][3])
            assert [r[:3] for r in got] == sorted((k, n, s) for k, (n, s, _) in groups.items())
            assert all(r[3] == pytest.approx(groups[r[0]][2], abs=0) for r in got)
    finally:
        pelmanor._set_query_paths()


def counts_by_group(m, bound, lowered=()):
    """Per a.i % 7: the relationships of type T from a with w > bound (the weights of `lowered` read 0.1),
    and the largest such count of one node."""
    groups = collections.defaultdict(lambda: [0, 0])
    for a in range(len(m.labels)):
        n = sum(1 for k, _ in m.steps(a, "out", "T") if gt(0.1 if k in lowered else m.edges[k][3], bound))
        groups[a % 7][0] += n
        groups[a % 7][1] = max(groups[a % 7][1], n)
    return sorted((k, n, top) for k, (n, top) in groups.items())


@pytest.mark.parametrize("pool", ["off", "eager"])
@pytest.mark.parametrize("query", [
    "MATCH (a) OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.w > 0.3 WITH a, count(b) AS n "
    "RETURN a.i % 7 AS k, sum(n) AS n, max(n) AS top",
    "MATCH (a) WITH a, COUNT { (a)-[r:T]->(b) WHERE r.w > 0.3 } AS n RETURN a.i % 7 AS k, sum(n) AS n, max(n) AS top",
], ids=["optional", "count"])
def test_count_walk_reads_relationship_column(large_graph, pool, query):
    db, m = large_graph
    pelmanor._set_query_paths(pool=pool)
    try:
        for _ in range(2):  # the second run may find the column kept from the first
            assert rows(db, query) == counts_by_group(m, 0.3)
        # A write earlier in the transaction: the kept column no longer answers.
        lowered = {k for k, e in enumerate(m.edges) if e[2] == "T" and gt(e[3], 0.8)}
        with db.begin() as tx:
            tx.execute("MATCH ()-[r:T]->() WHERE r.w > 0.8 SET r.w = 0.1")
            got = sorted((tuple(r.values()) for r in tx.execute(query).data()), key=key)
            tx.abort()
        assert got == counts_by_group(m, 0.3, lowered)
        assert rows(db, query) == counts_by_group(m, 0.3)
    finally:
        pelmanor._set_query_paths()
