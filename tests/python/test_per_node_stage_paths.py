"""Aggregations per start node over one hop (grouped by the node, or by a property of it that several nodes
may share), then a further aggregation over their rows: answered by the expansion aggregation that skips
the rows and by the row path it stands for, each on one thread, on the pool in chunks of one and of a few
start nodes and in default chunks, with the fast paths on and off, and compared row for row. The graphs mix
kinds (NULL, NaN, strings, lists), self-loops, parallel relationships and nodes without any relationship;
the hops go either way or both; the aggregates are every kind, DISTINCT forms, percentiles and collect."""

import itertools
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


def answers_alike(db, query, ordered, ways=PATHS):
    """Asserts that every way of `ways` (switches of _set_query_paths) answers the query alike; the answer."""
    answers = []
    for paths in ways:
        pelmanor._set_query_paths(**paths)
        answers.append(answer(db, query, ordered))
    for paths, other in zip(ways[1:], answers[1:]):
        assert other == answers[0], (query, paths)
    return answers[0]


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
            answered += not isinstance(answers_alike(db, query, ordered), str)
        assert answered > 10
    finally:
        db.close()


# Relationship numbers that move a group's state out of its place-held form: totals past 64 bits, integers
# followed by floats (and back), zeros of both signs that tie as least and greatest, and NaN.
HELD_PROFILES = [
    [1, -3, 7, 12],
    [2**62, 2**62 + 5, 2**63 - 1, -(2**63), 3],
    [5, 2, 2.5, -1.25, 9],
    [0.0, -0.0, 1.5, -0.0, 0.0],
    [4, float("nan"), 1.5, 8],
    [None, 6, None, -6],
]
HELD_AGGREGATES = ["sum(r.h)", "avg(r.h)", "min(r.h)", "max(r.h)", "max(r.h) - min(r.h)",
                   "sum(r.h) + count(r.h)", "min(r.h) + max(b.i)"]


def build_held_numbers(db, seed, nodes, rels):
    """Nodes each with a profile of relationship numbers (see HELD_PROFILES); many relationships per node,
    parallel ones and self-loops among them, and some nodes without any."""
    rng = random.Random(seed)
    profile = {i: rng.randrange(len(HELD_PROFILES)) for i in range(nodes)}
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:A {i: i, p: $profile[i]})",
                   {"n": nodes, "profile": [profile[i] for i in range(nodes)]})
        edges = []
        for _ in range(rels):
            a = rng.randrange(nodes - 3)  # the last three nodes have no relationship
            b = a if rng.random() < 0.1 else rng.randrange(nodes - 3)
            edges.append({"a": a, "b": b, "h": rng.choice(HELD_PROFILES[profile[a]])})
        tx.execute("UNWIND $rows AS row MATCH (a:A {i: row.a}), (b:A {i: row.b}) CREATE (a)-[r:T {h: row.h}]->(b)",
                   {"rows": edges})
        tx.commit()


@pytest.mark.parametrize("seed", [171, 172])
def test_per_node_numbers_held_in_place_answer_alike(tmp_path, seed):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build_held_numbers(db, seed, nodes=40, rels=600)
        for arrow in ["-[r:T]->", "<-[r:T]-", "-[r:T]-"]:
            # Without the nodes whose totals pass 64 bits, the sums give numbers rather than their error.
            for aggregate, where in itertools.product(HELD_AGGREGATES, ["", " WHERE a.p <> 1"]):
                for query in [f"MATCH (a:A){arrow}(b){where} WITH a, {aggregate} AS x RETURN a.i AS k, x ORDER BY k",
                              f"MATCH (a:A){arrow}(b){where} WITH a.p AS g, {aggregate} AS x RETURN g, x ORDER BY g"]:
                    answers_alike(db, query, True)
    finally:
        db.close()


# The stages after a per-node aggregation: filters and projections between the two, UNWIND of its values,
# a further aggregation of every kind (DISTINCT forms, lists, percentiles, deviations) and ORDER BY under a
# LIMIT. The lower aggregation's groups go on to the further one as they are, their rows made in its chunks.
STAGE_INNER = ["count(*)", "sum(r.f)", "max(b.i) - min(b.i)", "stDev(b.f)", "collect(b.k)", "min(b.k)",
               "count(DISTINCT b.j)", "avg(r.f) + count(b.f)", "percentileDisc(b.i, 0.5)"]
STAGE_MIDDLE = ["", " WHERE x IS NOT NULL", " WITH g0, x, x AS y WHERE y IS NULL OR g0 IS NOT NULL",
                " UNWIND [x, 0] AS u WITH g0, u AS x", " WITH g0, x LIMIT 1000"]
STAGE_OUTER = [
    ("count(*) AS g, count(DISTINCT x) AS d, collect(DISTINCT x) AS l", False),
    ("stDev(x) AS s, stDevP(x) AS sp, percentileCont(x, 0.4) AS pc, percentileDisc(x, 0.9) AS pd", False),
    ("g0, x ORDER BY x DESC, g0 LIMIT 4", True),
    ("toString(x) AS k, count(*) AS n, sum(g0) AS s ORDER BY n DESC, k LIMIT 3", True),
    ("min(x) AS lo, max(x) AS hi, avg(x) AS m, sum(x) AS t", False),
]


@pytest.mark.parametrize("seed", [181, 182])
def test_stages_after_per_node_groups_answer_alike(tmp_path, seed):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, seed, nodes=80, rels=400)
        add_floats(db, seed)
        rng = random.Random(seed * 17)
        for _ in range(24):
            arrow = rng.choice(["-[r]->", "<-[r]-", "-[r]-", "-[r:T]->"])
            group = rng.choice(["id(a)", "a.i", "a.k"])
            middle = rng.choice(STAGE_MIDDLE)
            outer, ordered = rng.choice(STAGE_OUTER)
            query = (f"MATCH (a){arrow}(b) WITH {group} AS g0, {rng.choice(STAGE_INNER)} AS x{middle} "
                     f"RETURN {outer}")
            answers_alike(db, query, ordered)
    finally:
        db.close()
