"""Two-hop statements whose start filter passes only part of the start nodes (a dense range at the front
or the back, a few scattered ones, none, all) over a graph where some start nodes have many more paths
than others. The pool cuts its chunks as its workers take them, sized by what the chunks before cost, so
expensive start nodes come in small chunks: every split must give the one-thread answer row for row,
with chunks sized that way and with fixed tiny ones, with the fast paths on and off."""

import random

import pytest

import pelmanor

NODES = 3000


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    d = pelmanor.open(str(tmp_path_factory.mktemp("chunks") / "g.pmdb"))
    rng = random.Random(19)
    cities = ["Oslo", "Lima", "Pune", "Kobe", "Faro"]
    with d.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:Person {id: i, age: 18 + (i * 7) % 60, "
                   "city: $cities[i % 5]})", {"n": NODES, "cities": cities})
        # The first tenth and a few scattered nodes have many relationships, the others few.
        edges = []
        for i in range(NODES):
            degree = 24 if i < NODES // 10 or i % 431 == 0 else 2
            for _ in range(degree):
                edges.append({"a": i, "b": rng.randrange(NODES), "since": 2000 + rng.randrange(6),
                              "w": rng.randrange(100) / 100})
        tx.execute("UNWIND $edges AS e MATCH (a:Person {id: e.a}), (b:Person {id: e.b}) "
                   "CREATE (a)-[:KNOWS {since: e.since, weight: e.w}]->(b)", {"edges": edges})
    yield d
    pelmanor._set_query_paths()
    d.close()


FILTERS = [
    "a.id < 300",                 # the expensive front
    "a.id >= 2700",               # a cheap range at the back
    "a.id % 431 = 0",             # a few scattered expensive ones
    "a.id % 997 = 5",             # a few scattered cheap ones
    "a.id < 0",                   # none
    "a.age >= 0",                 # all
]

QUERIES = [
    "MATCH (a)-[r1:KNOWS]->(b)-[r2:KNOWS]->(c:Person) WHERE {f} RETURN r2.since AS k0, "
    "CASE WHEN r2.weight > 0.5 THEN b.city ELSE 'low' END AS k1, avg(a.age * r2.weight) AS x0, "
    "count(*) AS n ORDER BY k0, k1",
    "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE {f} RETURN CASE WHEN c.age < 28 "
    "THEN 'young' WHEN c.age < 56 THEN 'mid' ELSE 'old' END AS k0, count(DISTINCT b.city) AS x0 "
    "ORDER BY k0 LIMIT 20",
    "MATCH (a:Person)-[:KNOWS]->(b)-[r:KNOWS]->(c) WHERE {f} RETURN a.id AS a, b.id AS b, c.id AS c, "
    "r.since AS s",
    "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE {f} RETURN a.city AS k, collect(c.id) AS l, "
    "min(b.id) AS m ORDER BY k",
    "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE {f} RETURN a.id AS a, c.id AS c ORDER BY c LIMIT 40",
    "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE {f} WITH a, count(*) AS n WHERE n > 3 "
    "RETURN n % 7 AS k, count(*) AS c ORDER BY k",
]

SPLITS = [
    {"pool": "eager"},                      # chunks sized by their cost
    {"pool": "eager", "chunk": 3},          # tiny fixed chunks
    {"pool": "default"},
    {"pool": "eager", "fast_paths": False},
]


def rows(db, query):
    with db.begin() as tx:
        return tx.execute(query).data()


@pytest.mark.parametrize("query", QUERIES)
def test_pool_splits_give_the_one_thread_rows(db, query):
    for f in FILTERS:
        text = query.format(f=f)
        pelmanor._set_query_paths(pool="off", fast_paths=False)
        expected = rows(db, text)
        pelmanor._set_query_paths(pool="off")
        assert rows(db, text) == expected, text
        for split in SPLITS:
            pelmanor._set_query_paths(**split)
            assert rows(db, text) == expected, (text, split)
        pelmanor._set_query_paths()
    # The corpus reaches rows, or the comparison says nothing.
    assert rows(db, query.format(f="a.id < 300"))
