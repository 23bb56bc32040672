"""Aggregations per start node over one hop (grouped by the node, or by a property of it that several nodes
may share), then a further aggregation over their rows: answered by the expansion aggregation that skips
the rows and by the row path it stands for, each on one thread, on the pool in chunks of one and of a few
start nodes and in default chunks, with the fast paths on and off, and compared row for row. The graphs mix
kinds (NULL, NaN, strings, lists), self-loops, parallel relationships and nodes without any relationship;
the hops go either way or both; the aggregates are every kind, DISTINCT forms, percentiles and collect."""

import random

import pytest

import pelmanor
from test_multihop_differential import add_floats, answer, build

PATHS = [dict(fast_paths=False, pool="off", expand_kernel=False)] + [
    dict(fast_paths=True, pool=pool, chunk=chunk, expand_kernel=kernel)
    for kernel in (True, False)
    for pool, chunk in [("off", 0), ("eager", 1), ("eager", 5), ("default", 0)]
]

GROUPS = ["a", "a.i", "a.k", "a.i % 7"]
INNER = [
    "count(*)", "count(b.k)", "count(DISTINCT b.k)", "count(DISTINCT b.i % 3)", "sum(r.f)", "sum(b.i)",
    "sum(DISTINCT b.i % 4)", "avg(b.f)", "avg(DISTINCT r.f)", "min(b.k)", "max(r.w)", "min(r.f) - max(b.i)",
    "max(b.i) - min(b.i)", "stDev(b.f)", "stDevP(r.f)", "stDev(DISTINCT b.i)", "percentileDisc(b.i, 0.5)",
    "percentileCont(b.f, 0.25)", "percentileDisc(DISTINCT b.i % 5, 0.9)", "collect(b.k)", "collect(DISTINCT b.j)",
    "sum(r.f - 1990)", "count(DISTINCT b)", "max(r.f) - min(r.f)", "sum(b.k) + size(collect(b.k))",
    "avg(b.f) - stDev(b.f) + count(b.f)",
]
FILTERS = ["", "", " WHERE x IS NOT NULL", " WHERE x > 1"]
OUTER = [
    ("count(*) AS g, sum(x) AS s", False),
    ("count(*) AS g, collect(x) AS l", False),
    ("min(x) AS lo, max(x) AS hi, count(x) AS n", False),
    ("a.j AS k, avg(x) AS m ORDER BY k", True),
    ("toString(x) AS k, count(*) AS n ORDER BY k", True),
]


def per_node_query(rng):
    arrow = rng.choice(["-[r{t}]->", "<-[r{t}]-", "-[r{t}]-"]).format(t=rng.choice(["", ":T", ":T|U"]))
    group = rng.choice(GROUPS)
    inner = rng.choice(INNER)
    outer, ordered = rng.choice(OUTER)
    if "a.j" in outer and group != "a":
        outer, ordered = OUTER[0]
    key = group if group == "a" else f"{group} AS g0"
    pattern = f"(a{rng.choice(['', ':A'])}){arrow}(b{rng.choice(['', ':B'])})"
    return f"MATCH {pattern} WITH {key}, {inner} AS x{rng.choice(FILTERS)} RETURN {outer}", ordered


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths()


@pytest.mark.parametrize("seed", [161, 162, 163])
def test_per_node_stages_answer_alike(tmp_path, seed):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, seed, nodes=50 if seed % 2 else 90, rels=200 if seed % 2 else 500)
        add_floats(db, seed)
        with db.begin() as tx:
            tx.execute("UNWIND range(1, 6) AS x CREATE (:A:B {i: 1000 + x, k: x % 2, f: x / 2.0})")
            tx.commit()
        rng = random.Random(seed * 31)
        answered = 0
        for _ in range(30):
            query, ordered = per_node_query(rng)
            answers = []
            for paths in PATHS:
                pelmanor._set_query_paths(**paths)
                answers.append(answer(db, query, ordered))
            for paths, other in zip(PATHS[1:], answers[1:]):
                assert other == answers[0], (query, paths)
            answered += not isinstance(answers[0], str)
        assert answered > 10
    finally:
        db.close()
