"""sum and avg over floats are the exact sum of the values rounded once (as math.fsum gives it), integers
counted exactly beside them: the same answer on one thread and on the worker pool, whatever the chunks
the pool splits the start nodes into, with the aggregation fast paths on or off."""

import math
import random
from fractions import Fraction

import pytest

import pelmanor

GROUPS = 7
NODES = 2800  # a multiple of GROUPS * 4: the values of group 0 cancel but for a small rest


def node_values(rng):
    """Per node: (group, value); values of very different sizes and signs so that the order of addition
    matters, a few integers beyond 2^53 among them, and one group whose values cancel to a small rest."""
    out = []
    for i in range(NODES):
        g = i % GROUPS
        if g == 0:
            v = [1e100, 1.0, -1e100, 0.1][(i // GROUPS) % 4]
        elif g == 1:
            v = rng.random()
        elif g == 2:
            v = math.ldexp(rng.random() - 0.5, rng.randrange(-60, 60))
        elif g == 3:
            v = rng.choice([2**53 + 1, 0.5, -3, 1e-3])
        elif g == 4:
            v = rng.randrange(-1000, 1000)  # integers only: an integer sum
        else:
            v = (rng.random() - 0.5) * 10.0 ** rng.randrange(-5, 20)
        out.append((g, v))
    return out


def exact(values):
    """The exact sum rounded once, and the average from it (None for no values)."""
    total = float(sum(Fraction(v) for v in values))
    if all(isinstance(v, int) for v in values):
        total = sum(values)
    return total, (float(total) / len(values) if values else None)


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    rng = random.Random(116)
    values = node_values(rng)
    d = pelmanor.open(str(tmp_path_factory.mktemp("sums") / "g.pmdb"))
    rels = [(i, (i * 7 + 3) % NODES, values[(i * 11) % NODES][1]) for i in range(NODES)]
    with d.begin() as tx:
        tx.execute("UNWIND range(0, size($vs) - 1) AS i CREATE (:P {id: i, g: $gs[i], w: $vs[i]})",
                   {"vs": [v for _, v in values], "gs": [g for g, _ in values]})
        tx.execute("UNWIND $rels AS r MATCH (a:P {id: r[0]}), (b:P {id: r[1]}) CREATE (a)-[:R {w: r[2]}]->(b)",
                   {"rels": [list(r) for r in rels]})
    yield d, values, rels
    d.close()


def two_hops(rels):
    """(a, c) of every path a->b->c."""
    succ = {a: b for a, b, _ in rels}
    return [(a, succ[b]) for a, b, _ in rels]


def expected_by_group(pairs):
    groups = {}
    for g, v in pairs:
        groups.setdefault(g, []).append(v)
    return {g: exact(vs) for g, vs in groups.items()}


PATHS = [
    dict(fast_paths=True, pool="off"),
    dict(fast_paths=False, pool="off"),
    dict(fast_paths=True, pool="default"),
    dict(fast_paths=True, pool="eager", chunk=1),
    dict(fast_paths=True, pool="eager", chunk=7),
    dict(fast_paths=True, pool="eager", chunk=333),
    dict(fast_paths=False, pool="eager", chunk=5),
    dict(fast_paths=False, pool="eager", chunk=1000),
]


def answers(db, query):
    out = []
    try:
        for paths in PATHS:
            pelmanor._set_query_paths(**paths)
            with db.begin() as tx:
                rows = tx.execute(query).data()
            out.append((paths, {r["g"]: (r["s"], r["a"]) for r in rows}))
    finally:
        pelmanor._set_query_paths()
    return out


@pytest.mark.parametrize("query,pairs_of", [
    ("MATCH (n:P) RETURN n.g AS g, sum(n.w) AS s, avg(n.w) AS a",
     lambda values, rels: values),
    ("MATCH (a:P)-[r:R]->(b) RETURN a.g AS g, sum(r.w) AS s, avg(r.w) AS a",
     lambda values, rels: [(values[a][0], w) for a, _, w in rels]),
    ("MATCH (a:P)-[:R]->(b) RETURN a.g AS g, sum(b.w) AS s, avg(b.w) AS a",
     lambda values, rels: [(values[a][0], values[b][1]) for a, b, _ in rels]),
    ("MATCH (a:P)-[:R]->(b)-[:R]->(c) RETURN c.g AS g, sum(c.w) AS s, avg(c.w) AS a",
     lambda values, rels: [(values[c][0], values[c][1]) for _, c in two_hops(rels)]),
    ("MATCH (a:P)-[:R]->(b)-[:R]->(c) RETURN b.g AS g, sum(c.w * 1.0) AS s, avg(a.w + 0) AS a",
     None),
])
def test_sums_are_exact_and_the_same_on_every_path(graph, query, pairs_of):
    db, values, rels = graph
    results = answers(db, query)
    first = results[0][1]
    for paths, got in results[1:]:
        assert repr(got) == repr(first), paths
    if pairs_of is None:
        # Two hops: a's value for the average, c's for the sum, both grouped by b.
        succ = {a: b for a, b, _ in rels}
        sums, avgs = [], []
        for a, b, _ in rels:
            c = succ[b]
            sums.append((values[b][0], values[c][1] * 1.0))
            avgs.append((values[b][0], values[a][1]))
        expected = {g: (expected_by_group(sums)[g][0], expected_by_group(avgs)[g][1])
                    for g in expected_by_group(sums)}
    else:
        expected = expected_by_group(pairs_of(values, rels))
    assert set(first) == set(expected)
    for g, (s, a) in first.items():
        assert repr(s) == repr(expected[g][0]), (g, s, expected[g][0])
        assert repr(a) == repr(expected[g][1]), (g, a, expected[g][1])


def test_float_groups_equal_fsum(graph):
    """Where every value is a float, the answer is math.fsum's (and plain addition would differ)."""
    db, values, _ = graph
    for paths, got in answers(db, "MATCH (n:P) WHERE n.g IN [0, 1, 2, 5, 6] RETURN n.g AS g, sum(n.w) AS s, "
                                  "avg(n.w) AS a"):
        for g, (s, _) in got.items():
            vs = [v for gg, v in values if gg == g]
            assert s == math.fsum(vs), (paths, g)
    cancel = [v for g, v in values if g == 0]
    assert math.fsum(cancel) != sum(cancel)
