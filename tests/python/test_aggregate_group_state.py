"""Per-group state of stDev and the percentiles against plain Python: groups fed their values in turns (so
a group's numbers lie in many runs of the table's arena) and together, groups of one value, NULL, NaN,
mixed integers and floats, groups an OPTIONAL MATCH leaves without a value, and percentiles 0 and 1; on one
thread and on the pool in chunks of one, of a few and of the default size (merged chunk states)."""

import math
import random
from fractions import Fraction

import pytest

import pelmanor

NODES = 60
PATHS = [(False, "off", 0), (True, "off", 0), (True, "eager", 1), (True, "eager", 3), (True, "default", 0)]


def weighted_graph(path, nodes, classes, rels):
    """A graph of `nodes` :P nodes (id, class c = id % classes) and an :R relationship of weight w for each
    (a, b, w) of `rels`."""
    d = pelmanor.open(path)
    with d.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {id: i, c: i % $k})", {"n": nodes, "k": classes})
        tx.execute("UNWIND $rels AS r MATCH (a:P {id: r[0]}), (b:P {id: r[1]}) "
                   "CREATE (a)-[:R {w: r[2]}]->(b)", {"rels": [list(r) for r in rels]})
    return d


def value_of(rng, a, i):
    """The value of node a's i-th relationship: a kind of list per node class."""
    kind = a % 7
    if kind == 0:
        return rng.randrange(-1000, 1000)  # integers
    if kind == 1:
        return rng.random()
    if kind == 2:
        return rng.choice([rng.randrange(10), rng.random() * 10])  # integers and floats mixed
    if kind == 3:
        return None if rng.random() < 0.6 else rng.uniform(-5, 5)  # mostly missing
    if kind == 4:
        return 1e9 + rng.random()  # a large offset
    if kind == 5:
        return 2.5 if i == 0 else None  # one value
    return rng.random() * 2.0 ** rng.randrange(-60, 60)  # magnitudes far apart


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    rng = random.Random(29)
    rels = []
    for a in range(NODES):
        if a % 11 == 10:
            continue  # no relationship: the OPTIONAL MATCH gives a group without a value
        for i in range(1 + rng.randrange(9)):
            rels.append((a, rng.randrange(NODES), value_of(rng, a, i)))
    rng.shuffle(rels)
    d = weighted_graph(str(tmp_path_factory.mktemp("group_state") / "g.pmdb"), NODES, 4, rels)
    yield d, rels
    d.close()
    pelmanor._set_query_paths(fast_paths=True, pool="default")


def run_all_paths(db, query):
    answers = []
    for fast, pool, chunk in PATHS:
        pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
        with db.begin() as tx:
            answers.append({r["g"]: r for r in tx.execute(query).data()})
    pelmanor._set_query_paths(fast_paths=True, pool="default")
    return answers


def exact_deviation(values, population):
    """The deviation from the exact numerator n*S2 - S1*S1, rounded once to a float, as the engine promises."""
    n = len(values)
    if n == 0 or (n == 1 and not population):
        return 0.0
    if any(math.isnan(v) or math.isinf(v) for v in values):
        return math.nan
    xs = [Fraction(v) for v in values]
    numerator = float(n * sum(x * x for x in xs) - sum(xs) ** 2)
    if not numerator > 0.0:
        return 0.0
    return math.sqrt(numerator / (float(n) * (float(n) if population else float(n) - 1.0)))


def percentile(values, p, discrete):
    if not values:
        return None
    xs = sorted(float(v) for v in values)
    if discrete:
        index = 0 if p == 0 else max(0, min(len(xs) - 1, math.ceil(p * len(xs)) - 1))
        x = xs[index]
        return int(x) if all(isinstance(v, int) for v in values) else x
    if p == 0 or len(xs) == 1:
        return xs[0]
    if p == 1:
        return xs[-1]
    pos = p * (len(xs) - 1)
    lo, hi = math.floor(pos), math.ceil(pos)
    return xs[lo] + (xs[hi] - xs[lo]) * (pos - lo)


def same(got, want):
    if isinstance(want, float) and math.isnan(want):
        return isinstance(got, float) and math.isnan(got)
    return got == want and type(got) is type(want)


# Grouped by the start node (a group's values come together) and by the far node's class (in turns).
GROUPINGS = [("a.id", lambda a, b: a), ("b.c", lambda a, b: b % 4)]


@pytest.mark.parametrize("key,group_of", GROUPINGS)
def test_deviation_is_exact_on_every_path(graph, key, group_of):
    db, rels = graph
    nan_free = [r for r in rels if r[2] is None or not math.isnan(r[2])]
    assert nan_free == rels
    answers = run_all_paths(db, f"MATCH (a:P)-[r:R]->(b:P) RETURN {key} AS g, stDev(r.w) AS s, stDevP(r.w) AS p")
    values = {}
    for a, b, w in rels:
        values.setdefault(group_of(a, b), [])
        if w is not None:
            values[group_of(a, b)].append(float(w))
    for got in answers:
        assert set(got) == set(values)
        for g, vs in values.items():
            assert same(got[g]["s"], exact_deviation(vs, False)), (g, vs)
            assert same(got[g]["p"], exact_deviation(vs, True)), (g, vs)


def test_deviation_of_nan_and_infinity(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS r CREATE (:V {g: r[0], x: r[1]})",
                       {"rows": [[0, 1.0], [0, math.nan], [0, 2.0], [1, 1.0], [1, math.inf], [2, 3.0], [2, 5.0]]})
        for fast, pool, chunk in PATHS:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
            with db.begin() as tx:
                got = {r["g"]: r["s"] for r in tx.execute("MATCH (v:V) RETURN v.g AS g, stDev(v.x) AS s").data()}
            assert math.isnan(got[0]) and math.isnan(got[1]) and got[2] == math.sqrt(2.0)
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()


@pytest.mark.parametrize("key,group_of", GROUPINGS)
@pytest.mark.parametrize("p", [0.0, 0.3, 0.5, 1.0])
def test_percentiles_on_every_path(graph, key, group_of, p):
    db, rels = graph
    answers = run_all_paths(db, f"MATCH (a:P)-[r:R]->(b:P) RETURN {key} AS g, percentileDisc(r.w, {p}) AS d, "
                                f"percentileCont(r.w, {p}) AS c, count(r.w) AS n")
    values = {}
    for a, b, w in rels:
        values.setdefault(group_of(a, b), [])
        if w is not None:
            values[group_of(a, b)].append(w)
    for got in answers:
        assert set(got) == set(values)
        for g, vs in values.items():
            assert got[g]["n"] == len(vs)
            assert same(got[g]["d"], percentile(vs, p, True)), (g, vs)
            assert same(got[g]["c"], percentile(vs, p, False)), (g, vs)


def test_groups_without_a_value_after_optional_match(graph):
    db, rels = graph
    starts = {a for a, _, _ in rels}
    answers = run_all_paths(db, "MATCH (a:P) OPTIONAL MATCH (a)-[r:R]->(b) RETURN a.id AS g, "
                                "stDev(r.w) AS s, percentileDisc(r.w, 0.5) AS d, percentileCont(r.w, 1.0) AS c")
    for got in answers:
        assert len(got) == NODES
        for g in range(NODES):
            if g in starts:
                continue
            assert got[g]["s"] == 0.0 and got[g]["d"] is None and got[g]["c"] is None


def test_percentile_of_a_value_that_is_no_number(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 39) AS i CREATE (:V {g: i % 4, x: CASE WHEN i = 37 THEN 'x' ELSE i END})")
        for fast, pool, chunk in PATHS:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
            with db.begin() as tx:
                with pytest.raises(pelmanor.PelmanorError, match="numeric"):
                    tx.execute("MATCH (v:V) RETURN v.g AS g, percentileDisc(v.x, 0.5) AS d").data()
                rows = tx.execute("MATCH (v:V) WHERE v.g <> 1 RETURN v.g AS g, percentileDisc(v.x, 0.5) AS d "
                                  "ORDER BY g").data()
            assert rows == [{"g": 0, "d": 16}, {"g": 2, "d": 18}, {"g": 3, "d": 19}]
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()


def test_percentiles_of_many_values_fed_in_turns(tmp_path):
    """Tens of thousands of values in groups fed in turns: the arena grows over many blocks and each group's
    values lie in many runs."""
    rng = random.Random(31)
    nodes = 2000
    rels = [(a, rng.randrange(nodes), rng.choice([rng.randrange(10**6), rng.random()]))
            for a in range(nodes) for _ in range(rng.randrange(25))]
    db = weighted_graph(str(tmp_path / "g.pmdb"), nodes, 1, rels)
    try:
        values = {}
        for a, b, w in rels:
            values.setdefault(b % 97, []).append(w)
        answers = run_all_paths(db, "MATCH (a:P)-[r:R]->(b:P) RETURN b.id % 97 AS g, "
                                    "percentileDisc(r.w, 0.37) AS d, percentileCont(r.w, 0.81) AS c")
        for got in answers:
            assert set(got) == set(values)
            for g, vs in values.items():
                assert same(got[g]["d"], percentile(vs, 0.37, True)), g
                assert same(got[g]["c"], percentile(vs, 0.81, False)), g
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()


def test_percentile_disc_gives_back_integers_beyond_two_to_the_53(tmp_path):
    """Integers a double cannot hold come back exactly from percentileDisc while a group holds only
    integers; a float in the group makes its numbers doubles (a float answer). Groups are fed in turns, so
    the pool's chunks merge parts of integers into parts that hold doubles and the other way round."""
    big = 2 ** 53
    rng = random.Random(53)
    rows = []
    for i in range(300):
        g = i % 3
        x = big + 2 * rng.randrange(1, 10 ** 6) + 1  # odd: never a double's value
        if g == 2 and i in (151, 299):
            x = 0.5  # a float in the middle of the group and at its very end
        rows.append([g, x])
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS r CREATE (:V {g: r[0], x: r[1]})", {"rows": rows})
        for p in (0.0, 0.25, 0.5, 1.0):
            want = {}
            for g in range(3):
                xs = [x for gg, x in rows if gg == g]
                if all(isinstance(x, int) for x in xs):
                    s = sorted(xs)
                    want[g] = s[0 if p == 0 else max(0, math.ceil(p * len(s)) - 1)]
                else:
                    want[g] = percentile(xs, p, True)
            for got in run_all_paths(db, f"MATCH (v:V) RETURN v.g AS g, percentileDisc(v.x, {p}) AS d"):
                assert {g: r["d"] for g, r in got.items()} == want
                assert all(type(got[g]["d"]) is type(want[g]) for g in want)
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()


@pytest.mark.parametrize("kind", ["integers", "floats with ties", "signed zeros", "one sign of zero"])
def test_percentiles_pick_the_value_a_stable_sort_puts_at_the_rank(tmp_path, kind):
    """The percentiles select the values at their ranks rather than sorting them all; the value must be the one
    a stable sort would put there, bit for bit (-0.0 and 0.0 compare equal but come back as they were fed)."""
    rng = random.Random(kind)
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        for trial in range(12):
            n = rng.choice([1, 2, 3, 7, 40, 1000])
            if kind == "integers":
                xs = [rng.randrange(-50, 50) for _ in range(n)]
            elif kind == "floats with ties":
                xs = [rng.choice([0.5, -1.25, 3.0, 1e300, -math.inf, math.inf, rng.random()]) for _ in range(n)]
            elif kind == "signed zeros":
                xs = [rng.choice([0.0, -0.0, 0.0, -0.0, 1.5, -2.5]) for _ in range(n)]
            else:
                xs = [rng.choice([-0.0, 1.5, -2.5]) for _ in range(n)]
            ordered = sorted(xs)  # stable, by the same order
            for p in (0.0, 0.1, 0.37, 0.5, 0.81, 0.9, 1.0):
                with db.begin() as tx:
                    row = tx.execute("UNWIND $xs AS x RETURN percentileDisc(x, $p) AS d, percentileCont(x, $p) AS c",
                                     {"xs": xs, "p": p}).data()[0]
                disc = ordered[0 if p == 0 else max(0, min(n - 1, math.ceil(p * n) - 1))]
                if p == 0 or n == 1:
                    cont = float(ordered[0])
                elif p == 1:
                    cont = float(ordered[-1])
                else:
                    pos = p * (n - 1)
                    lo, hi = math.floor(pos), math.ceil(pos)
                    cont = float(ordered[lo]) + (float(ordered[hi]) - float(ordered[lo])) * (pos - lo)
                assert repr(row["d"]) == repr(disc), (trial, p, xs)
                assert repr(row["c"]) == repr(cont), (trial, p, xs)
    finally:
        db.close()
