"""OPTIONAL MATCH whose inner pattern is a chain of expansions and filters runs over all its input rows at
once. Answered against a plain-Python model of the graph and against the row-by-row run, on one thread
and on the pool: rows without a match (kept with Nulls), a Null start node, a filtered relationship whose
property is Null or absent, self-loops, parallel relationships, both ends bound, relationship uniqueness
inside the optional chain, aggregation over the result, and relationships created earlier in the same
transaction or statement. A graph with more relationships than the per-key column threshold checks the
reads that switch to a property column part way through the statement."""

import collections
import copy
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


def changed(m, edges):
    """A copy of the model with the given relationships (None for a deleted one)."""
    c = copy.copy(m)
    c.edges = edges
    c.out, c.inc = collections.defaultdict(list), collections.defaultdict(list)
    for k, e in enumerate(edges):
        if e is not None:
            c.out[e[0]].append(k)
            c.inc[e[1]].append(k)
    return c


def heavier(w, bound):
    return type(w) is float and w > bound


# How each form turns the number of matching relationships of a node into the value it sums (None: the
# node's row is filtered out).
FORMS = {
    "optional": ("MATCH (a) OPTIONAL MATCH (a){arrow}(b) WHERE r.w > 0.3 WITH a, count(b) AS n", lambda n: n),
    "count": ("MATCH (a) WITH a, COUNT {{ (a){arrow}(b) WHERE r.w > 0.3 }} AS n", lambda n: n),
    "exists": ("MATCH (a) WITH a, CASE WHEN EXISTS {{ (a){arrow}(b) WHERE r.w > 0.3 }} THEN 1 ELSE 0 END AS n",
               lambda n: min(n, 1)),
    "not_exists": ("MATCH (a) WHERE NOT EXISTS {{ (a){arrow}(b:P) WHERE r.w > 0.3 }} WITH a, a.i % 3 AS n",
                   None),
}


def counts_by_group(m, bound, direction="out", form="count"):
    """Per a.i % 7: the sum and the largest of the form's value over the nodes it keeps, where a node's
    number is that of its relationships of type T this way with a float w > bound."""
    groups = {}
    for a in range(len(m.labels)):
        if form == "not_exists":
            hit = any(heavier(m.edges[k][3], bound) and m.labels[b] == "P" for k, b in m.steps(a, direction, "T"))
            if hit:
                continue
            v = a % 3
        else:
            v = FORMS[form][1](sum(1 for k, _ in m.steps(a, direction, "T") if heavier(m.edges[k][3], bound)))
        g = groups.setdefault(a % 7, [0, v])
        g[0] += v
        g[1] = max(g[1], v)
    return sorted((k, n, top) for k, (n, top) in groups.items())


def changed_in_transaction(m):
    """The writes of test_count_walk_reads_relationship_column, as Cypher and as the model they make: on
    relationships of type T, heavy weights lowered, some set to text, some removed, some deleted; new
    self-loops and parallel relationships on the first nodes."""
    writes = [
        "MATCH ()-[r:T]->() WHERE r.w > 0.8 SET r.w = 0.1",
        "MATCH ()-[r:T]->() WHERE r.since % 10 = 4 SET r.w = 'heavy'",
        "MATCH ()-[r:T]->() WHERE r.since % 10 = 5 REMOVE r.w",
        "MATCH ()-[r:T]->() WHERE r.since % 10 = 3 DELETE r",
        "MATCH (a), (b) WHERE a.i < 50 AND b.i = a.i + 1 "
        "CREATE (a)-[:T {w: 0.9, since: 2030}]->(a), (a)-[:T {w: 0.95, since: 2031}]->(b), "
        "(a)-[:T {w: 0.2, since: 2032}]->(b), (a)-[:T {w: 0.5, since: 2033}]->(b)",
    ]
    edges = []
    for a, b, t, w, s in m.edges:
        if t == "T":
            if s % 10 == 3:
                edges.append(None)
                continue
            w = 0.1 if heavier(w, 0.8) else w
            w = "heavy" if s % 10 == 4 else None if s % 10 == 5 else w
        edges.append((a, b, t, w, s))
    for a in range(50):
        edges += [(a, a, "T", 0.9, 2030)] + [(a, a + 1, "T", w, s) for w, s in [(0.95, 2031), (0.2, 2032), (0.5, 2033)]]
    return writes, changed(m, edges)


@pytest.mark.parametrize("pool", ["off", "eager"])
@pytest.mark.parametrize("direction", ["out", "in", "both"])
@pytest.mark.parametrize("form", list(FORMS))
def test_count_walk_reads_relationship_column(large_graph, pool, direction, form):
    """A count or existence test per node over relationships with a condition reads the relationship
    property in the order of the adjacency lists once it has read it often enough: the answers follow
    every kind of write earlier in the transaction and in the same statement, with and without the
    aggregation fast paths."""
    db, m = large_graph
    arrow = ARROW[direction].format("r", "T")
    query = FORMS[form][0].format(arrow=arrow) + " RETURN a.i % 7 AS k, sum(n) AS n, max(n) AS top"
    # Reads every relationship's weight this way, so that the column is laid out (a walk that stops at the
    # first match may not read enough to lay it out itself) and kept for the runs after.
    warm = f"MATCH (a) RETURN sum(COUNT {{ (a){arrow}(b) WHERE r.w > 0.3 }}) AS n"
    try:
        for fast_paths in [True, False]:
            for run_pool in ["off", pool]:
                pelmanor._set_query_paths(pool="off")
                rows(db, warm)
                pelmanor._set_query_paths(pool=run_pool, fast_paths=fast_paths)
                assert rows(db, query) == counts_by_group(m, 0.3, direction, form), (fast_paths, run_pool)
        pelmanor._set_query_paths(pool=pool)
        writes, after = changed_in_transaction(m)
        with db.begin() as tx:
            for w in writes:
                tx.execute(w)
            got = sorted((tuple(r.values()) for r in tx.execute(query).data()), key=key)
            tx.abort()
        assert got == counts_by_group(after, 0.3, direction, form)
        # The same writes within the statement that counts.
        lowered = changed(m, [(a, b, t, 0.05 if t == "T" and s % 10 == 6 else w, s) for a, b, t, w, s in m.edges])
        with db.begin() as tx:
            got = sorted((tuple(r.values()) for r in tx.execute(
                "MATCH ()-[r0:T]->() WHERE r0.since % 10 = 6 SET r0.w = 0.05 WITH count(*) AS done " + query
            ).data()), key=key)
            tx.abort()
        assert got == counts_by_group(lowered, 0.3, direction, form)
        assert rows(db, query) == counts_by_group(m, 0.3, direction, form)
    finally:
        pelmanor._set_query_paths()


@pytest.mark.parametrize("pool", ["off", "eager"])
def test_count_walk_far_label_every_node_carries(tmp_path, pool):
    """A far node's label carried by every node answers without reading the label of each neighbour:
    the counts follow a node without the label created earlier in the transaction and in the same
    statement, a label removed, and a committed change, with self-loops and parallel relationships."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    pelmanor._set_query_paths(pool=pool, chunk=7 if pool == "eager" else 0)
    try:
        n = 60
        with db.begin() as tx:
            tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i})", {"n": n})
            # i -> i+1 twice (parallel), i -> i (self-loop) for even i, i -> 2i.
            tx.execute("MATCH (a:P), (b:P) WHERE b.i = (a.i + 1) % $n OR (b.i = a.i AND a.i % 2 = 0) "
                       "OR b.i = (2 * a.i) % $n CREATE (a)-[:T {w: a.i % 3}]->(b)", {"n": n})
            tx.execute("MATCH (a:P), (b:P) WHERE b.i = (a.i + 1) % $n CREATE (a)-[:T {w: 2}]->(b)", {"n": n})
            tx.commit()

        def far(a):
            ends = [((a + 1) % n, a % 3), ((a + 1) % n, 2)] + ([(a, a % 3)] if a % 2 == 0 else [])
            if (2 * a) % n not in ((a + 1) % n, a) or (2 * a) % n == a and a % 2 == 1:
                ends.append(((2 * a) % n, a % 3))
            return ends

        def want(unlabelled=(), extra=0):
            """Per node: its relationships with w > 0 to a node still labelled P, plus `extra` each."""
            return sorted((a, sum(1 for b, w in far(a) if w > 0 and b not in unlabelled) + extra) for a in range(n))

        query = "MATCH (a:P) RETURN a.i AS i, COUNT { (a)-[r:T]->(b:P) WHERE r.w > 0 } AS c"
        got = lambda tx, q=query: sorted((r["i"], r["c"]) for r in tx.execute(q).data())
        with db.begin() as tx:
            assert got(tx) == want()
            tx.execute("MATCH (a:P) CREATE (a)-[:T {w: 1}]->(:Q)")
            assert got(tx) == want()
            tx.execute("MATCH (b:P) WHERE b.i % 5 = 0 REMOVE b:P")
            removed = {b for b in range(n) if b % 5 == 0}
            assert sorted(got(tx, query.replace("MATCH (a:P)", "MATCH (a) WHERE a.i IS NOT NULL"))) == want(removed)
            tx.abort()
        with db.begin() as tx:
            same = "MATCH (a:P) CREATE (a)-[:T {w: 1}]->(:Q) WITH DISTINCT a " + query.replace("MATCH (a:P) ", "")
            assert got(tx, same) == want()
            tx.commit()
        with db.begin() as tx:
            assert got(tx) == want()  # committed: not every node carries P
            tx.execute("MATCH (q:Q) SET q:P")
            tx.commit()
        with db.begin() as tx:
            # The former Q nodes, now labelled P too, have no i and no relationships of their own.
            assert got(tx, query.replace("MATCH (a:P)", "MATCH (a:P) WHERE a.i IS NOT NULL")) == want(extra=1)
    finally:
        pelmanor._set_query_paths()
        db.close()
