"""An aggregation over the rows of another one (MATCH ... WITH keys, aggregates [WHERE ...] RETURN keys,
aggregates) aggregates those rows in chunks on the pool and merges the chunks' tables in order. Each query
is answered by the row path, by the fast paths on one thread and on the pool in chunks of one, of three
and of the default size, and compared row for row (ORDER BY kept where the query orders): groups in the
order of their first rows, float sums that depend on the order of addition, the first of equal extremes,
collected lists in row order, and errors of the upper aggregation met where one thread meets them."""

import pytest

import pelmanor
from test_multihop_differential import add_floats, answer, build

PATHS = [
    dict(fast_paths=False, pool="off"),
    dict(fast_paths=True, pool="off"),
    dict(fast_paths=True, pool="eager", chunk=1),
    dict(fast_paths=True, pool="eager", chunk=3),
    dict(fast_paths=True, pool="default"),
]

QUERIES = [
    ("MATCH (a)<-[r]-(b) WITH a, count(*) AS n WHERE n > 1 RETURN a.k AS k, avg(n) AS x ORDER BY k", True),
    ("MATCH (a)<-[r]-(b) WITH a, count(*) AS n RETURN a.k AS k, collect(n) AS l, sum(a.f) AS s", False),
    ("MATCH (a)-[r]->(b) WITH a, sum(r.f) AS s, count(*) AS n RETURN n AS k, sum(s) AS x, min(s) AS m, "
     "max(a.k) AS top", False),
    ("MATCH (a)-[r]-(b) WITH a.i % 5 AS g, collect(b.i) AS l RETURN size(l) AS k, collect(g) AS gs", False),
    ("MATCH (a)-[r]->(b) WITH a, b, count(r) AS n WHERE a <> b RETURN a.j AS k, percentileDisc(n, 0.5) AS p, "
     "stDev(n) AS d, count(DISTINCT b) AS m", False),
    ("MATCH (a)-[r]->(b) WITH a, max(b.k) AS m RETURN m AS k, count(*) AS n, sum(a.i) AS s ORDER BY n DESC, s",
     True),
    # Fails on the values some groups meet (text, lists): the first failing row is the serial run's.
    ("MATCH (a)-[r]->(b) WITH a, min(b.k) AS m RETURN sum(m) AS s", False),
    # Three stages, and an ungrouped upper aggregation.
    ("MATCH (a)<-[r]-(b) WITH a, count(*) AS n WITH n, count(*) AS c RETURN sum(n * c) AS x, count(*) AS g",
     False),
    ("MATCH (a)-[r]->(b) WITH b, avg(a.f) AS x WHERE x IS NOT NULL RETURN sum(x) AS s, avg(x) AS m", False),
]


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths()


@pytest.fixture(scope="module", params=[81, 82])
def graph(request, tmp_path_factory):
    db = pelmanor.open(str(tmp_path_factory.mktemp("stages") / "g.pmdb"))
    build(db, request.param, nodes=70, rels=420)
    add_floats(db, request.param)
    yield db
    db.close()


@pytest.mark.parametrize("query,ordered", QUERIES)
def test_aggregation_over_aggregated_rows_answers_alike(graph, query, ordered):
    answers = []
    for paths in PATHS:
        pelmanor._set_query_paths(**paths)
        answers.append(answer(graph, query, ordered))
    for paths, other in zip(PATHS[1:], answers[1:]):
        assert other == answers[0], (query, paths)


def test_large_second_stage_answers_alike(tmp_path):
    """Enough groups below for the default chunks: many chunks merged, the groups' order kept."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 29999) AS i CREATE (:P {i: i, f: i * 0.1 + 1e15 * (i % 3 - 1)})")
            tx.execute("MATCH (n:P) WITH n ORDER BY n.i WITH collect(n) AS ns UNWIND range(0, 29999) AS i "
                       "WITH ns[i] AS a, ns[(i * 7 + 3) % 30000] AS b, ns[(i * 11 + 5) % 30000] AS c "
                       "CREATE (a)-[:R]->(b), (a)-[:R]->(c)")
            tx.commit()
        query = ("MATCH (a:P)-[r:R]->(b:P) WITH a, sum(b.f) AS s, collect(b.i) AS l "
                 "RETURN a.i % 7 AS k, sum(s) AS x, collect(size(l))[0..5] AS c, max(s) AS m")
        answers = []
        for paths in [dict(fast_paths=False, pool="off"), dict(fast_paths=True, pool="off"),
                      dict(fast_paths=True, pool="default"), dict(fast_paths=True, pool="eager", chunk=7)]:
            pelmanor._set_query_paths(**paths)
            answers.append(answer(db, query, False))
        assert len(answers[0]) == 7
        for other in answers[1:]:
            assert other == answers[0]
    finally:
        db.close()
