"""Pattern predicates, EXISTS and COUNT subqueries over many rows that bind the same nodes again and again,
answered against a plain-Python model of the graph: one bound end and constants at the other (a table of
paths per node is built for the statement once enough rows have walked), two bound ends (the neighbours of
the end that comes back are listed once), a Null bound node after OPTIONAL MATCH, and a statement that
creates relationships before it tests them. Each query runs on one thread and on the pool. The graphs
have self-loops, parallel relationships, both directions, labels present and absent, and a constant that
matches nothing."""

import collections
import random

import pytest

import pelmanor

CITIES = ["Oslo", "Lima", "Kyoto"]


class Model:
    def __init__(self, seed, nodes, rels):
        rng = random.Random(seed)
        self.labels = [rng.choice(["P", "P", "Q", ""]) for _ in range(nodes)]
        self.city = [rng.choice(CITIES + [None]) for _ in range(nodes)]
        self.edges = []
        for _ in range(rels):
            a = rng.randrange(nodes)
            # a few hubs, self-loops and parallel relationships
            b = a if rng.random() < 0.08 else rng.randrange(nodes // 10 if rng.random() < 0.3 else nodes)
            self.edges.append((a, b, rng.choice(["T", "T", "U"])))
            if rng.random() < 0.05:
                self.edges.append((a, b, "T"))
        self.out = collections.defaultdict(list)
        self.inc = collections.defaultdict(list)
        for a, b, t in self.edges:
            self.out[a].append((b, t))
            self.inc[b].append((a, t))

    def load(self, db):
        with db.begin() as tx:
            for label in ["P", "Q", ""]:
                rows = [{"i": i, "city": c} for i, (l, c) in enumerate(zip(self.labels, self.city)) if l == label]
                tag = f":{label}" if label else ""
                tx.execute(f"UNWIND $rows AS row CREATE (n{tag} {{i: row.i}}) SET n.city = row.city", {"rows": rows})
            for t in ["T", "U"]:
                rows = [{"a": a, "b": b} for a, b, tt in self.edges if tt == t]
                tx.execute(f"UNWIND $rows AS row MATCH (a {{i: row.a}}), (b {{i: row.b}}) CREATE (a)-[:{t}]->(b)",
                           {"rows": rows})
            tx.commit()

    def steps(self, n, direction, t):
        """The far ends of the relationships of type t a step from n takes; a self-loop is one step."""
        far = []
        if direction in ("out", "both"):
            far += [m for m, tt in self.out[n] if tt == t]
        if direction in ("in", "both"):
            far += [m for m, tt in self.inc[n] if tt == t and not (direction == "both" and m == n)]
        return far

    def person_in(self, m, city):
        return self.labels[m] == "P" and self.city[m] == city


ARROWS = {"out": ("-[:T]->", "out"), "in": ("<-[:T]-", "in"), "both": ("-[:T]-", "both")}


def rows(db, query, params=None):
    with db.begin() as tx:
        return sorted(tuple(r.values()) for r in tx.execute(query, params or {}).data())


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    model = Model(seed=7, nodes=400, rels=2400)
    db = pelmanor.open(str(tmp_path_factory.mktemp("reuse") / "g.pmdb"))
    model.load(db)
    yield db, model
    db.close()


@pytest.fixture(params=["off", "eager"])
def pool(request):
    pelmanor._set_query_paths(pool=request.param, chunk=7 if request.param == "eager" else 0)
    yield request.param
    pelmanor._set_query_paths()


@pytest.mark.parametrize("direction", ["out", "in", "both"])
@pytest.mark.parametrize("city", ["Oslo", "Nowhere"])
def test_exists_with_one_bound_end(graph, pool, direction, city):
    db, m = graph
    arrow, d = ARROWS[direction]
    got = rows(db, f"MATCH (a)-[:T]->(b) WHERE EXISTS {{ (b){arrow}(:P {{city: $city}}) }} RETURN a.i, b.i",
               {"city": city})
    want = sorted((a, b) for a, b, t in m.edges if t == "T"
                  if any(m.person_in(x, city) for x in m.steps(b, d, "T")))
    assert got == want
    if city == "Nowhere":
        assert got == []


@pytest.mark.parametrize("direction", ["out", "in", "both"])
def test_count_with_one_bound_end(graph, pool, direction):
    db, m = graph
    arrow, d = ARROWS[direction]
    got = rows(db, f"MATCH (a)-[:U]->(b) RETURN a.i, b.i, COUNT {{ (b){arrow}(x:P) WHERE x.city = 'Lima' }}")
    want = sorted((a, b, sum(m.person_in(x, "Lima") for x in m.steps(b, d, "T")))
                  for a, b, t in m.edges if t == "U")
    assert got == want


@pytest.mark.parametrize("negated", [False, True])
def test_predicate_between_two_bound_ends(graph, pool, negated):
    db, m = graph
    got = rows(db, f"MATCH (a)<-[:T]-(b)-[:U]->(c) WHERE {'NOT ' if negated else ''}(a)-[:T]->(c) "
                   "RETURN a.i, b.i, c.i")
    want = []
    for b, a, t in m.edges:
        if t != "T":
            continue
        for c in m.steps(b, "out", "U"):
            linked = c in m.steps(a, "out", "T")
            if linked != negated:
                want.append((a, b, c))
    assert got == sorted(want)


def test_count_between_two_bound_ends(graph, pool):
    db, m = graph
    got = rows(db, "MATCH (a)-[:U]-(c) RETURN a.i, c.i, COUNT { (a)-[:T]-(c) }")
    want = []
    for x, y, t in m.edges:
        if t != "U":
            continue
        pairs = [(x, y)] if x == y else [(x, y), (y, x)]
        for a, c in pairs:
            want.append((a, c, m.steps(a, "both", "T").count(c)))
    assert got == sorted(want)


def test_null_bound_node(graph, pool):
    db, m = graph
    got = rows(db, "MATCH (a:P) OPTIONAL MATCH (a)-[:U]->(b:Q) WITH a, b "
                   "WHERE b IS NULL OR EXISTS { (b)-[:T]->(:P {city: 'Kyoto'}) } RETURN a.i, b.i")
    want = []
    for a, label in enumerate(m.labels):
        if label != "P":
            continue
        bs = [b for b in m.steps(a, "out", "U") if m.labels[b] == "Q"]
        if not bs:
            want.append((a, None))
        want += [(a, b) for b in bs if any(m.person_in(x, "Kyoto") for x in m.steps(b, "out", "T"))]
    assert got == sorted(want, key=lambda r: (r[0], -1 if r[1] is None else r[1]))


def test_statement_sees_relationships_it_created(graph, pool):
    db, m = graph
    with db.begin() as tx:
        got = tx.execute("MATCH (a:P {city: 'Oslo'}), (b:P {city: 'Lima'}) CREATE (a)-[:N]->(b) WITH a, b "
                         "WHERE EXISTS { (a)-[:N]->(:P {city: 'Lima'}) } AND (b)<-[:N]-(a) "
                         "RETURN count(*) AS c").data()
        tx.abort()
    oslo = sum(m.person_in(i, "Oslo") for i in range(len(m.labels)))
    lima = sum(m.person_in(i, "Lima") for i in range(len(m.labels)))
    assert got == [{"c": oslo * lima}]
    # Each run of the body sees what the runs before it created: the first links every Oslo node.
    with db.begin() as tx:
        got = tx.execute("UNWIND range(1, 5) AS i CALL { MATCH (a:P {city: 'Oslo'}) "
                         "WHERE NOT EXISTS { (a)-[:N]->(:P {city: 'Oslo'}) } CREATE (a)-[:N]->(a) "
                         "RETURN count(*) AS n } RETURN sum(n) AS c").data()
        tx.abort()
    assert got == [{"c": oslo}]
