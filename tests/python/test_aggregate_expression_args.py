"""Aggregates whose argument is an expression (arithmetic, CASE, function calls) over node and relationship
properties, on random graphs that mix property kinds (integers near the 64-bit ends, floats with NaN, texts,
booleans, lists, missing), self-loops and nodes without relationships. Each query runs on every path the
engine has for it and the answers are compared row for row with the plain one (no fast path, no compiled
expression, one thread): the expand-aggregation kernel on the pool and on one thread, the row pipeline
with compiled expressions, the fast paths with the tree walk. Errors (an integer overflow, a sum of texts)
must be the same error on every path."""

import itertools
import math
import random

import pytest

import pelmanor

# Values of the integer and float properties; a few integers sum or multiply past 64 bits.
KINDS = [None, 0, 1, 2, -3, 7, 1.5, -0.25, float("nan"), "a", "12", True, [1, 2], 2**62, -(2**63)]
# Relationship numbers: mostly plain, some missing or of another kind.
WEIGHTS = [None, 0, 1, 5, -2, 0.5, 2.25, float("nan"), "x", 2**62]


def numbers_only(values):
    return [v for v in values if v is None or (isinstance(v, (int, float)) and not isinstance(v, bool))]


def build(db, seed, nodes, rels, mixed):
    """A graph whose odd values are of every kind (`mixed`: most aggregations over them fail somewhere) or
    numbers alone (Null, NaN and integers that overflow among them)."""
    rng = random.Random(seed)
    kinds = KINDS if mixed else numbers_only(KINDS)
    weights = WEIGHTS if mixed else numbers_only(WEIGHTS)
    rows = []
    for i in range(nodes):
        p = {"i": i, "s": rng.choice(["Oslo", "Lima", "Accra", "kyoto"])}
        for key in ("k", "j"):
            v = rng.choice(kinds) if rng.random() < 0.12 else rng.randrange(-20, 20)
            if v is not None:
                p[key] = v
        rows.append(p)
    edges = []
    # The last tenth of the nodes has no relationship.
    linked = max(2, nodes - nodes // 10)
    for _ in range(rels):
        a = rng.randrange(linked)
        b = a if rng.random() < 0.08 else rng.randrange(linked)
        p = {}
        w = rng.choice(weights) if rng.random() < 0.1 else rng.randrange(1990, 2020)
        if w is not None:
            p["w"] = w
        if rng.random() < 0.9:
            p["f"] = rng.random() * 4 - 1
        edges.append({"a": a, "b": b, "p": p})
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS row CREATE (n:P) SET n = row", {"rows": rows})
        tx.execute("CREATE INDEX p_i FOR (n:P) ON (n.i)")
        tx.commit()
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS row MATCH (a:P {i: row.a}), (b:P {i: row.b}) CREATE (a)-[r:R]->(b) SET r = row.p",
                   {"rows": edges})
        tx.commit()


# Argument expressions over the start node a, the relationship r and the far node b.
ARGUMENTS = [
    "r.w - 1990", "r.w * 2 + 1", "r.f * r.w", "-r.f", "r.w % 7", "r.w / 3", "b.k + 1", "a.k * r.f", "b.k - a.k",
    "b.j * b.j", "r.f + b.k",
    "CASE WHEN r.f > 1 THEN r.w ELSE 0 END", "CASE WHEN b.k IS NULL THEN -1 WHEN b.k > 3 THEN b.k ELSE r.f END",
    "CASE r.w WHEN 2000 THEN 1 ELSE 2 END",
    "abs(r.f)", "coalesce(b.k, r.w, 0)", "toInteger(r.f * 10)", "size(b.s)", "toFloat(r.w) / 2", "sign(r.f)",
    "floor(r.f) + b.j", "toUpper(b.s)", "b.s + '!'",
]
# Aggregates, with {x} for the argument.
AGGREGATES = [
    "sum({x})", "avg({x})", "min({x})", "max({x})", "count({x})", "count(DISTINCT {x})", "sum(DISTINCT {x})",
    "avg(DISTINCT {x})", "collect({x})", "collect(DISTINCT {x})", "percentileDisc({x}, 0.5)",
    "percentileCont({x}, 0.25)", "stDev({x})", "stDevP({x})", "min(DISTINCT {x})",
]
PATTERNS = ["(a:P)-[r:R]->(b:P)", "(a:P)<-[r:R]-(b:P)", "(a:P)-[r:R]-(b:P)", "(a)<-[r]-(b)"]
# Grouping: per start node, by an expression of the start node, by the far node's property, none.
KEYS = ["a", "a.i", "a.s", "a.k % 3", "b.s", ""]


def random_query(rng):
    pattern = rng.choice(PATTERNS)
    aggregates = [rng.choice(AGGREGATES).format(x=rng.choice(ARGUMENTS)) for _ in range(rng.choice([1, 1, 2]))]
    key = rng.choice(KEYS)
    where = rng.choice(["", "", " WHERE r.f > 0", " WHERE b.k IS NOT NULL"])
    items = ([f"{key} AS g"] if key else []) + [f"{a} AS v{i}" for i, a in enumerate(aggregates)]
    if rng.random() < 0.3:
        # The aggregate feeds a second stage, as per-node sums are filtered and averaged.
        first = [f"{key} AS g"] if key else []
        return (f"MATCH {pattern}{where} WITH {', '.join(first + [f'{aggregates[0]} AS n'])} "
                f"WHERE n IS NOT NULL RETURN count(*) AS c, collect(n) AS ns")
    return f"MATCH {pattern}{where} RETURN {', '.join(items)}"


def canonical(value):
    if isinstance(value, float):
        return "NaN" if math.isnan(value) else value
    if isinstance(value, list):
        return [canonical(v) for v in value]
    if hasattr(value, "id") and hasattr(value, "labels"):
        return ("node", value.id)
    return value


def answer(db, query):
    try:
        with db.begin() as tx:
            rows = [repr(canonical(list(r.values()))) for r in tx.execute(query).data()]
    except pelmanor.PelmanorError as e:
        return "error: " + str(e)
    return sorted(rows)


# The paths compared with the first one (everything plain on one thread).
PATHS = [
    dict(fast_paths=False, pool="off", compiled=False),
    dict(fast_paths=True, pool="eager", compiled=True),
    dict(fast_paths=True, pool="off", compiled=True),
    dict(fast_paths=True, pool="eager", compiled=False),
    dict(fast_paths=True, pool="eager", compiled=True, expand_kernel=False),
    dict(fast_paths=False, pool="eager", compiled=True),
]


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths()


def answers_alike(db, query):
    """Runs the query on every path and checks each answer against the plain one; whether it answered rows."""
    answers = []
    for paths in PATHS:
        pelmanor._set_query_paths(**paths, chunk=3 if paths["pool"] == "eager" else 0)
        answers.append(answer(db, query))
    for paths, got in zip(PATHS[1:], answers[1:]):
        assert got == answers[0], (query, paths)
    return not isinstance(answers[0], str)


@pytest.mark.parametrize("seed", range(1, 7))
def test_expression_arguments_answer_alike(tmp_path, seed):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        mixed = seed % 3 == 0
        build(db, seed, nodes=40 if seed % 2 else 90, rels=120 if seed % 2 else 400, mixed=mixed)
        rng = random.Random(seed * 6151)
        answered = 0
        for _ in range(45):
            answered += answers_alike(db, random_query(rng))
        # Over numbers most queries answer rows; over every kind some do, and the others fail alike on every
        # path.
        assert answered > (5 if mixed else 25)
    finally:
        db.close()


def test_kernel_argument_overflow_and_kinds(tmp_path):
    """One start node's relationships whose expression arguments overflow 64 bits, divide by zero, or meet a
    text: the kernel's compiled arguments fail or answer as the tree walk does."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("CREATE (a:P {i: 0}) WITH a UNWIND $ws AS w CREATE (a)-[:R {w: w}]->(:P {i: 1})",
                       {"ws": [2**62, 2**62, 1]})
            tx.execute("CREATE (a:P {i: 2}) WITH a UNWIND $ws AS w CREATE (a)-[:R {w: w}]->(a)",
                       {"ws": [3, 0, float("nan"), None]})
            tx.execute("CREATE (a:P {i: 3}) WITH a UNWIND $ws AS w CREATE (a)-[:R {w: w}]->(:P {i: 4})",
                       {"ws": [1, "t"]})
            tx.commit()
        cases = [
            ("MATCH (a:P {i: 0})-[r:R]->(b) RETURN a.i AS g, sum(r.w * 2) AS v", "error"),
            ("MATCH (a:P {i: 0})-[r:R]->(b) RETURN a.i AS g, sum(r.w + r.w) AS v", "error"),
            ("MATCH (a:P {i: 0})-[r:R]->(b) RETURN a.i AS g, max(r.w * 2 - r.w) AS v", "error"),
            ("MATCH (a:P {i: 0})-[r:R]->(b) RETURN a.i AS g, sum(r.w / 2) AS v", [[0, 2**62]]),
            ("MATCH (a:P {i: 2})-[r:R]->(b) RETURN a.i AS g, sum(6 / r.w) AS v", "error"),
            ("MATCH (a:P {i: 2})-[r:R]->(b) RETURN a.i AS g, count(6.0 / r.w) AS v", [[2, 3]]),
            ("MATCH (a:P {i: 3})-[r:R]->(b) RETURN a.i AS g, sum(r.w + 1) AS v", "error"),
            ("MATCH (a:P {i: 3})-[r:R]->(b) RETURN a.i AS g, collect(r.w + 1) AS v", [[3, [2, "t1"]]]),
            # Over every node, where the arithmetic is worked out for all relationships at once: a Null
            # operand makes the step Null, but the other side still fails where it would on its own.
            ("MATCH (a:P)-[r:R]->(b) RETURN a.i AS g, sum(r.none + 6 / r.w) AS v", "error"),
            ("MATCH (a:P)-[r:R]->(b) RETURN a.i AS g, sum(r.none * (r.w * 2)) AS v", "error"),
            ("MATCH (a:P)-[r:R]->(b) WHERE a.i <> 3 RETURN a.i AS g, count(r.none - r.w) AS v", [[0, 0], [2, 0]]),
            ("MATCH (a:P)-[r:R]->(b) WHERE a.i = 2 RETURN a.i AS g, sum(-r.w % 2) AS v", [[2, float("nan")]]),
            ("MATCH (a:P)-[r:R]->(b) WHERE a.i = 2 RETURN a.i AS g, collect(-r.w * 0.5) AS v",
             [[2, [-1.5, 0.0, float("nan")]]]),
        ]
        for query, expected in cases:
            answers = []
            for paths in PATHS:
                pelmanor._set_query_paths(**paths)
                answers.append(answer(db, query))
            assert all(a == answers[0] for a in answers), (query, answers)
            if expected == "error":
                assert isinstance(answers[0], str), query
            else:
                assert answers[0] == sorted(repr(canonical(r)) for r in expected), query
    finally:
        db.close()


# Two and three hops whose keys, arguments or conditions read the hops' relationships, the middle node, or
# both hops at once; from an index seek (the generic loop's rows), a filtered scan and a plain scan (where the
# path counters may take them), with the kernel's own shapes beside them (keys and arguments on the far node).
CHAINS = [
    "MATCH (a:P)-[r1:R]->(b:P)-[r2:R]->(c:P) WHERE a.i < {n}",
    "MATCH (a)-[r1:R]->(b)-[r2:R]->(c:P) WHERE a.i < {n}",
    "MATCH (a:P)-[r1:R]->(b:P)-[r2:R]->(c:P)",
    "MATCH (a:P)<-[r1:R]-(b:P)<-[r2:R]-(c:P)-[r3:R]->(d:P) WHERE a.i < {n}",
    "MATCH (a:P)-[r1:R]->(b:P)-[r2:R]-(c:P)-[r3:R]->(d:P) WHERE a.i < {n}",
]
CHAIN_CONDITIONS = ["", " AND r2.w >= r1.w", " AND c.k > 2", " AND b.k < c.j", " AND r2.f > 0.5"]
CHAIN_KEYS = ["r2.w", "r1.f > 0", "b.s", "c.s", "a.s", "LAST.s", "LAST", "CASE WHEN r2.f > 1 THEN b.s ELSE 'x' END", ""]
CHAIN_ARGS = ["count(*)", "min(b.k)", "max(c.k)", "sum(r2.w)", "avg(r1.f)", "count(DISTINCT c.s)",
              "count(DISTINCT LAST)", "sum(DISTINCT b.j)", "collect(r2.w)", "stDev(c.k * r2.f)"]


def chain_query(rng, nodes):
    match = rng.choice(CHAINS).format(n=rng.choice([nodes // 4, nodes]))
    last = "d" if "(d:P)" in match else "c"
    condition = rng.choice(CHAIN_CONDITIONS)
    if "WHERE" not in match and condition:
        condition = " WHERE " + condition[len(" AND "):]
    key = rng.choice(CHAIN_KEYS).replace("LAST", last)
    items = ([f"{key} AS g"] if key else []) + [
        f"{rng.choice(CHAIN_ARGS).replace('LAST', last)} AS v{i}" for i in range(rng.choice([1, 2]))]
    return f"{match}{condition} RETURN {', '.join(items)}"


@pytest.mark.parametrize("seed", range(1, 5))
def test_hop_chains_answer_alike(tmp_path, seed):
    """The kernel takes some of these and leaves the others to the pool's rows (keys on relationships,
    conditions across both hops, the middle node read per path); every path must answer alike."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        mixed = seed % 2 == 0
        nodes = 60
        build(db, seed, nodes=nodes, rels=260, mixed=mixed)
        rng = random.Random(seed * 7919)
        answered = 0
        for _ in range(30):
            answered += answers_alike(db, chain_query(rng, nodes))
        assert answered > (5 if mixed else 20)
    finally:
        db.close()


def test_worked_out_arguments_follow_writes(tmp_path):
    """The arithmetic worked out for every relationship at once is kept for the next query only while the
    graph is unchanged: a write to one relationship, inside the transaction and after its commit, shows."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, 5, nodes=60, rels=300, mixed=False)
        query = "MATCH (a:P)-[r:R]->(b:P) RETURN a.s AS g, sum(r.w - 1990) AS v, max(r.f * 2 + r.w) AS m"
        pelmanor._set_query_paths(pool="eager", chunk=3)
        before = answer(db, query)
        with db.begin() as tx:
            tx.execute("MATCH (a:P)-[r:R]->(b:P) WITH r ORDER BY id(r) LIMIT 5 SET r.w = 1000000, r.f = 10000000.0")
            inside = [repr(canonical(list(r.values()))) for r in tx.execute(query).data()]
            tx.commit()
        after = answer(db, query)
        pelmanor._set_query_paths(fast_paths=False, pool="off", compiled=False)
        plain = answer(db, query)
        assert sorted(inside) == after == plain
        assert after != before
    finally:
        db.close()


def test_whole_lists_of_integers_near_the_ends(tmp_path):
    """Relationships that all hold integers, some near the 64-bit ends, so that a start node's list is taken
    at once: a running total that leaves 64 bits mid-list, the least and greatest integers, and totals that
    come back into range must answer as one by one on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        big, least = 2**62, -(2**63)
        lists = [[big, big, -big, 1], [big, big, big], [least, -1, 5], [2**63 - 1, least, 3], [7, 8, 9], [least, least]]
        # Enough start nodes for the lists to be read from a column laid out for every node.
        rng = random.Random(11)
        # The ends met in a few lists only, and totals that leave 64 bits in a fifth of the others.
        every = [rng.sample(ws, len(ws)) for ws in lists] + [
            [rng.randrange(-10**12, 10**12) for _ in range(rng.randrange(1, 5))] + ([big, big] if rng.random() < 0.2 else [])
            for _ in range(4800)]
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS row CREATE (a:P {i: row.i}) WITH a, row UNWIND row.ws AS w "
                       "CREATE (a)-[:R {w: w}]->(:P {i: -1})",
                       {"rows": [{"i": i, "ws": ws} for i, ws in enumerate(every)]})
            tx.commit()
        # A group of one start node's list, or of many lists (the value held from the lists before counts).
        for pattern, key, agg in itertools.product(
                ["(a:P)-[r:R]->(b)", "(a:P)-[r:R]-(b)"], ["a.i", "a.i % 5"],
                ["sum(r.w)", "avg(r.w)", "min(r.w)", "max(r.w)", "max(r.w) - min(r.w)", "sum(r.w) + 0"]):
            answers_alike(db, f"MATCH {pattern} RETURN {key} AS g, {agg} AS v")
        pelmanor._set_query_paths()
        values = [w for ws in every for w in ws]
        for agg, f in [("min", min), ("max", max)]:
            with db.begin() as tx:
                got = {r["g"]: r["v"] for r in tx.execute(f"MATCH (a:P)-[r:R]-(b) RETURN a.i AS g, {agg}(r.w) AS v").data()}
            # Every far end has the id -1 and its one relationship; the start nodes their lists.
            assert got == {**{i: f(ws) for i, ws in enumerate(every)}, -1: f(values)}, agg
    finally:
        db.close()


def test_integer_keys_met_out_of_order(tmp_path):
    """Integer keys of the start nodes in an order that tests the kernel's table of integer keys: keys before
    the first one met, far past it, past it by a little before the groups are many (and again once they are),
    floats equal to integers, texts of digits and Null; every group must be one group on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        keys = [1000, 1300, 999, 5000000, -7, 1050.0, "1000", None]
        keys += list(range(1001, 1120)) + [1300, 1050, 999, 5000000, 1000.0, 1119, 1700, 1120, 1700]
        rng = random.Random(3)
        rows = [{"i": i, "k": k, "ws": [rng.randrange(100) for _ in range(rng.randrange(1, 4))]}
                for i, k in enumerate(keys * 3)]
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS row CREATE (a:P {i: row.i}) SET a.k = row.k WITH a, row UNWIND row.ws AS w "
                       "CREATE (a)-[:R {w: w}]->(:Q)", {"rows": rows})
            tx.commit()
        for query in ["MATCH (a:P)-[r:R]->(b) RETURN a.k AS g, count(*) AS c, sum(r.w) AS s",
                      "MATCH (a:P)-[r:R]->(b) WITH a.k AS g, max(r.w) - min(r.w) AS x RETURN count(*) AS c, sum(x) AS s"]:
            answers_alike(db, query)
        pelmanor._set_query_paths()
        with db.begin() as tx:
            got = {repr(r["g"]): r["c"] for r in tx.execute(
                "MATCH (a:P)-[r:R]->(b) RETURN a.k AS g, count(DISTINCT a) AS c").data()}
        # 1050.0 and 1050, 1000.0 and 1000 are one key each; the text "1000" is not.
        expected = {}
        for k in keys:
            shown = repr(int(k)) if isinstance(k, float) else repr(k)
            expected[shown] = expected.get(shown, 0) + 3
        assert sorted(got.values()) == sorted(expected.values())
        assert set(got) - {"1050.0", "1000.0"} <= set(expected)
    finally:
        db.close()
