"""OPTIONAL MATCH closed by aggregations: the same queries on one thread and on the pool, with the aggregation
fast paths on and off and with the optional chain run over all its rows at once or row by row, give the same
rows in the same order. The graph has start nodes without relationships, relationships whose filtered
property is Null or absent, Null grouping keys, and more start nodes than the optional operator takes
from its input at a time, so unmatched rows fall on both sides of its block boundaries."""

import random

import pytest

import pelmanor

NODES = 20000


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    rng = random.Random(29)
    database = pelmanor.open(str(tmp_path_factory.mktemp("optional_aggregates") / "g.pmdb"))
    with database.begin() as tx:
        people = [{"i": i, "age": rng.choice([None] + list(range(18, 80))), "city": rng.choice(["Lima", "Oslo", None])}
                  for i in range(NODES)]
        tx.execute("UNWIND $rows AS row CREATE (:P {i: row.i}) ", {"rows": people})
        tx.execute("UNWIND $rows AS row MATCH (n:P {i: row.i}) SET n.age = row.age, n.city = row.city",
                   {"rows": people})
        # Only the first third of the nodes start relationships, and runs of a few hundred nodes in it
        # have none: whole blocks of start rows without a match next to blocks with many.
        rels = []
        for a in range(NODES // 3):
            if (a // 300) % 4 == 3:
                continue
            for _ in range(rng.randrange(0, 6)):
                rels.append({"a": a, "b": rng.randrange(NODES), "w": rng.choice([None, rng.random(), rng.random()]),
                             "s": rng.randrange(1990, 2025)})
        tx.execute("CREATE INDEX FOR (n:P) ON (n.i)")
        tx.execute("UNWIND $rows AS row MATCH (a:P {i: row.a}), (b:P {i: row.b}) "
                   "CREATE (a)-[r:T {since: row.s}]->(b) SET r.w = row.w", {"rows": rels})
        tx.commit()
    yield database
    database.close()


MODES = {
    "default": {},
    "one_thread": {"pool": "off"},
    "row_by_row": {"pool": "off", "batched_optional": False},
    "no_fast_paths": {"fast_paths": False},
    "small_chunks": {"pool": "eager", "chunk": 97},
    "small_chunks_row_by_row": {"pool": "eager", "chunk": 97, "batched_optional": False, "fast_paths": False},
}

QUERIES = [
    # Aggregates of what the optional part found, keyed by the start node's property.
    "MATCH (a:P) WHERE a.age > 40 OPTIONAL MATCH (a)-[r:T]->(b:P) WHERE r.w > 0.2 "
    "RETURN a.age % 5 AS k, max(r.since) AS x, min(r.w) AS y, sum(r.since) AS s, count(b) AS n, count(*) AS c "
    "ORDER BY k",
    # A filter nothing passes: every start row comes out once, with Nulls.
    "MATCH (a:P) OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.w > 2.0 "
    "RETURN a.age % 3 AS k, max(r.since) AS x, count(b) AS n, count(*) AS c ORDER BY k",
    # Incoming relationships: most start nodes have some, the last two thirds have only these.
    "MATCH (a:P) WHERE a.age > 51 OPTIONAL MATCH (a)<-[r:T]-(b:P) WHERE r.w > 0.8 "
    "RETURN a.age / 10 AS k, count(b) AS x, avg(r.w) AS v ORDER BY k",
    # A count per start node, aggregated again.
    "MATCH (a:P) WHERE a.age > 47 OPTIONAL MATCH (a)-[r:T]->(b:P) WHERE r.w > 0.5 WITH a, count(b) AS n "
    "RETURN a.age % 5 AS k, sum(n) AS x, max(n) AS y, count(*) AS c ORDER BY k",
    # Another aggregate per start node, aggregated again, and a Null property of the far node.
    "MATCH (a:P) OPTIONAL MATCH (a)-[r:T]->(b:P) WHERE b.city IS NULL WITH a, max(b.age) AS m "
    "RETURN a.city AS k, sum(m) AS x, count(m) AS y ORDER BY k",
    # Order-sensitive aggregates: rows in start-node order, matches in the order they were met.
    "MATCH (a:P) WHERE a.i % 7 = 1 OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.w IS NULL "
    "RETURN a.age % 4 AS k, collect(b.i) AS l, size(collect(DISTINCT r.since)) AS d ORDER BY k",
    # The rows themselves, in the order the optional part gives them.
    "MATCH (a:P) WHERE a.i < 9000 OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.w < 0.3 RETURN a.i, b.i, r.since",
]


def run(db, query, mode):
    pelmanor._set_query_paths(**MODES[mode])
    try:
        with db.begin() as tx:
            return [tuple(r.values()) for r in tx.execute(query).data()]
    finally:
        pelmanor._set_query_paths()


@pytest.mark.parametrize("query", QUERIES, ids=range(len(QUERIES)))
def test_modes_agree_row_for_row(db, query):
    want = run(db, query, "default")
    assert want, query
    for mode in MODES:
        if mode != "default":
            assert run(db, query, mode) == want, mode


def test_rows_without_a_match_keep_their_place(db):
    # Every start node comes out: those without a match once, with Null, in between those with matches.
    got = run(db, "MATCH (a:P) WHERE a.i < 9000 OPTIONAL MATCH (a)-[r:T]->(b) WHERE r.w < 0.3 "
                  "RETURN a.i AS a, b.i AS b", "one_thread")
    starts = [a for a, _ in got]
    assert starts == sorted(starts)
    assert set(starts) == set(range(9000))
    unmatched = {a for a, b in got if b is None}
    assert all(starts.count(a) == 1 for a in unmatched)
    assert set(range(900, 1200)) <= unmatched  # a run of nodes without relationships
    assert len(unmatched) < 9000 - 1000
