"""stDev and stDevP keep exact running moments per group, not the values: the same answer on one thread
and on the worker pool however the chunks split the rows, and statistics.stdev / pstdev's answer to within
1e-12 relative, also where the values share a large offset that a naive sum of squares cancels away."""

import math
import random
import statistics

import pytest

import pelmanor
from test_aggregate_group_state import weighted_graph
from test_exact_float_sums import answers

NODES = 1200
OUT = 5  # relationships per node

def weight(rng, a):
    """The weights of node a's relationships: a different kind of list per node class."""
    kind = a % 6
    if kind == 0:
        return 1e9 + rng.random()  # a large offset and a small noise
    if kind == 1:
        return rng.gauss(0.0, 1.0)
    if kind == 2:
        return -3e14 + rng.randrange(-50, 50) * 0.25
    if kind == 3:
        return rng.randrange(-10**6, 10**6)  # integers
    if kind == 4:
        return None if rng.random() < 0.7 else rng.random()  # mostly missing: some groups of 0 or 1 value
    return 0.1  # all equal


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    rng = random.Random(61)
    rels = [(a, rng.randrange(NODES), weight(rng, a)) for a in range(NODES) for _ in range(OUT)]
    d = weighted_graph(str(tmp_path_factory.mktemp("deviation") / "g.pmdb"), NODES, 6, rels)
    yield d, rels
    d.close()


def expected(values):
    if not values:
        return 0.0, 0.0
    return (statistics.stdev(values) if len(values) > 1 else 0.0), statistics.pstdev(values)


def close(got, want):
    return got == want or abs(got - want) <= 1e-12 * abs(want)


@pytest.mark.parametrize("query,group_of", [
    ("MATCH (a:P)-[r:R]->(b) RETURN a.id AS g, stDev(r.w) AS s, stDevP(r.w) AS a", lambda a, b: a),
    ("MATCH (a:P)-[r:R]->(b) RETURN a.c AS g, stDev(r.w) AS s, stDevP(r.w) AS a", lambda a, b: a % 6),
    ("MATCH (a:P)-[r:R]->(b) WITH a AS n, stDev(r.w) AS s, stDevP(r.w) AS a RETURN n.id AS g, s, a",
     lambda a, b: a),
])
def test_deviation_per_group_is_exact_on_every_path(graph, query, group_of):
    db, rels = graph
    results = answers(db, query)
    first = results[0][1]
    for paths, got in results[1:]:
        assert repr(got) == repr(first), paths
    groups = {}
    for a, b, w in rels:
        values = groups.setdefault(group_of(a, b), [])
        if w is not None:
            values.append(w)
    assert set(first) == set(groups)
    for g, values in groups.items():
        want = expected(values)
        s, p = first[g]
        assert close(s, want[0]) and close(p, want[1]), (g, values[:3], (s, p), want)


def test_large_offset_keeps_its_noise(graph):
    """Where a sum of squares in doubles cancels to noise, the answer still has all its digits."""
    db, _ = graph
    xs = [1e9 + i * 1e-3 for i in range(1000)]
    with db.begin() as tx:
        row = tx.execute("UNWIND $xs AS x RETURN stDev(x) AS s, stDevP(x) AS p", {"xs": xs}).data()[0]
    assert close(row["s"], statistics.stdev(xs)) and close(row["p"], statistics.pstdev(xs))
    mean = sum(xs) / len(xs)
    naive = math.sqrt(max(sum(x * x for x in xs) / len(xs) - mean * mean, 0.0))
    assert not close(naive, statistics.pstdev(xs))


@pytest.mark.parametrize("values,s,p", [
    ([], 0.0, 0.0),
    ([3.5], 0.0, 0.0),
    ([None, 2, None, 4], math.sqrt(2), 1.0),
    ([1.0, float("inf")], math.nan, math.nan),
    ([1.0, float("nan"), 2.0], math.nan, math.nan),
    ([1e200, -1e200], math.inf, math.inf),
])
def test_edge_lists(graph, values, s, p):
    db, _ = graph
    with db.begin() as tx:
        row = tx.execute("UNWIND $xs AS x RETURN stDev(x) AS s, stDevP(x) AS p", {"xs": values}).data()[0]
    for got, want in ((row["s"], s), (row["p"], p)):
        assert (math.isnan(got) and math.isnan(want)) or got == want, (values, row)


def test_a_value_that_is_no_number_fails(graph):
    db, _ = graph
    with pytest.raises(pelmanor.PelmanorError, match="stDev"):
        with db.begin() as tx:
            tx.execute("UNWIND [1, 'x', 2] AS x RETURN stDev(x)").data()


@pytest.mark.parametrize("fast_paths", [True, False])
def test_the_first_failing_group_gives_the_error(graph, fast_paths):
    """Groups are turned into rows from the last one back; the error is still the first group's."""
    db, _ = graph
    query = ("UNWIND [[0, 1], [0, 'x'], [1, 2], [1, [3]], [2, 1], [2, true]] AS p "
             "WITH p[0] AS k, stDev(p[1]) AS s RETURN k, s")
    try:
        pelmanor._set_query_paths(fast_paths=fast_paths, pool="off")
        with pytest.raises(pelmanor.PelmanorError) as failure:
            with db.begin() as tx:
                tx.execute(query).data()
    finally:
        pelmanor._set_query_paths()
    assert "got STRING" in str(failure.value), str(failure.value)
