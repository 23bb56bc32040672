"""An aggregation over the rows of another one (MATCH ... WITH keys, aggregates [WHERE ...] RETURN keys,
aggregates) aggregates those rows in chunks on the pool and merges the chunks' tables in order. Each query
is answered by the row path, by the fast paths on one thread and on the pool in chunks of one, of three
and of the default size, and compared row for row (ORDER BY kept where the query orders): groups in the
order of their first rows, float sums that depend on the order of addition, the first of equal extremes,
collected lists in row order, and errors of the upper aggregation met where one thread meets them."""

import pytest

import pelmanor
from test_multihop_differential import add_floats, answer, build
from test_per_node_stage_paths import answers_alike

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


def assert_paths_agree(db, query, ordered):
    answers_alike(db, query, ordered, PATHS)


@pytest.mark.parametrize("query,ordered", QUERIES)
def test_aggregation_over_aggregated_rows_answers_alike(graph, query, ordered):
    assert_paths_agree(graph, query, ordered)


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


# A WITH aggregation grouped by its start node (the node itself, its id, a property or an expression of it):
# on the pool each chunk finishes the groups as its start nodes go by and aggregates them further at once.
# Keys that several start nodes share (a.k, a.f with NaN) must still make one group each, and values some
# groups cannot aggregate must fail as the row path fails. Graphs with nodes without relationships, every
# direction.
DIRECTIONS = ["-[r]->", "<-[r]-", "-[r]-", "-[r:T]->", "<-[r:U]-"]

# (the WITH aggregation and what follows it, whether the answer's order counts)
START_NODE_QUERIES = [
    ("WITH a.i AS k, stDev(r.f) AS x RETURN count(*) AS groups, sum(x) AS total", False),
    ("WITH a.i AS k, stDevP(b.f) AS x, percentileDisc(r.f, 0.5) AS p RETURN count(*) AS g, sum(x) AS s, "
     "collect(p) AS ps", False),
    ("WITH a.i AS k, max(r.f) - min(r.f) AS x RETURN count(*) AS groups, sum(x) AS total", False),
    # r.w holds texts and lists too: the difference fails for some groups.
    ("WITH a.i AS k, max(r.w) - min(r.w) AS x RETURN count(*) AS groups, sum(x) AS total", False),
    ("WITH a, sum(r.f * 2 - 1) AS n WHERE n > 0 RETURN a.k AS k, avg(n) AS x ORDER BY k", True),
    ("WITH a, count(*) AS n RETURN n, count(*) AS c, collect(a.i) AS ids", False),
    ("WITH id(a) AS i, collect(b.k) AS l, count(DISTINCT b.j) AS d RETURN size(l) AS n, sum(d) AS s, "
     "count(*) AS c", False),
    ("WITH a, a.f AS f, min(b.f) AS lo, avg(r.f) AS v RETURN f, count(*) AS c, max(lo) AS hi, sum(v) AS s", False),
    ("WITH a.i * 3 + 1 AS k, sum(b.i) AS s WHERE s % 2 = 0 RETURN k % 5 AS m, sum(s) AS t, min(k) AS lo", False),
    # Keys several start nodes share.
    ("WITH a.k AS k, percentileCont(b.i, 0.3) AS p, count(*) AS c RETURN count(*) AS g, sum(c) AS s, "
     "collect(p) AS ps", False),
    ("WITH a.f AS f, count(*) AS c RETURN f, sum(c) AS s", False),
    ("WITH a.i % 4 AS m, avg(b.i) AS v RETURN count(*) AS g, sum(v) AS s", False),
    # Sums some groups cannot take (b.k holds texts and lists).
    ("WITH a, sum(b.k) AS s RETURN count(*) AS c, sum(s) AS t", False),
]


@pytest.fixture(scope="module", params=[91, 92])
def start_node_graph(request, tmp_path_factory):
    db = pelmanor.open(str(tmp_path_factory.mktemp("anchored") / "g.pmdb"))
    # Fewer relationships than nodes leave many nodes without any.
    build(db, request.param, nodes=120, rels=110 if request.param % 2 else 400)
    add_floats(db, request.param)
    yield db
    db.close()


@pytest.mark.parametrize("direction", DIRECTIONS)
@pytest.mark.parametrize("rest,ordered", START_NODE_QUERIES)
def test_groups_of_start_nodes_answer_alike(start_node_graph, direction, rest, ordered):
    assert_paths_agree(start_node_graph, f"MATCH (a:A){direction}(b) {rest}", ordered)
