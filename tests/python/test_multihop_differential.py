"""Multi-hop analytical queries on random graphs, each run three ways and compared row for row: with the
aggregation fast paths and the pool's runs from the first start node on, with both off (every row built
and aggregated the ordinary way on one thread), and with the fast paths on one thread. The graphs mix
property kinds (integers, floats with NaN, strings, booleans, lists, missing), labels, relationship types,
parallel relationships and self-loops; the queries take one to three hops in any direction, with and
without labels and types, with filters on any node and on relationship properties, aggregates of
properties at any position, DISTINCT and ORDER BY / LIMIT."""

import itertools
import math
import random
import zlib

import pytest

import pelmanor

KINDS = [None, 0, 1, 2, -1, 1.5, 2.0, float("nan"), "a", "ab", "b", "A", "2020-01-01", True, False, [1, 2]]


def build(db, seed, nodes, rels):
    rng = random.Random(seed)

    def props(keys):
        out = {}
        for k in keys:
            v = rng.choice(KINDS)
            if v is not None:
                out[k] = v
        return out

    by_labels = {}
    for i in range(nodes):
        labels = rng.choice(["", ":A", ":B", ":A:B"])
        by_labels.setdefault(labels, []).append({"i": i, "p": props(["k", "j"])})
    with db.begin() as tx:
        for labels, rows in by_labels.items():
            tx.execute(f"UNWIND $rows AS row CREATE (n{labels} {{i: row.i}}) SET n += row.p", {"rows": rows})
        edges = {"T": [], "U": []}
        for _ in range(rels):
            a = rng.randrange(nodes)
            b = a if rng.random() < 0.1 else rng.randrange(nodes)
            edges[rng.choice(["T", "U"])].append({"a": a, "b": b, "p": props(["w"])})
        for t, rows in edges.items():
            tx.execute(f"UNWIND $rows AS row MATCH (a {{i: row.a}}), (b {{i: row.b}}) "
                       f"CREATE (a)-[r:{t}]->(b) SET r += row.p", {"rows": rows})
        tx.commit()


def hop(rng, rel):
    types = rng.choice(["", ":T", ":U", ":T|U"])
    body = f"[{rel}{types}]"
    return rng.choice([f"-{body}->", f"<-{body}-", f"-{body}-"])


def node(rng, var):
    return f"({var}{rng.choice(['', '', ':A', ':B'])})"


def random_query(rng):
    hops = rng.choice([1, 1, 2, 2, 3])
    nodes = ["a", "b", "c", "d"][: hops + 1]
    rels = ["r", "s", "t"][:hops]
    pattern = node(rng, nodes[0])
    for i in range(hops):
        pattern += hop(rng, rels[i]) + node(rng, nodes[i + 1])
    conditions = []
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        v = rng.choice(nodes)
        conditions.append(rng.choice([
            f"{v}.k > 0", f"{v}.k = 1", f"{v}.j IS NULL", f"{v}.k IN [1, 'a', true]", f"{v}:A",
            f"NOT {v}:B", f"{v}.k <> {v}.j", f"{v}.j = 'b' OR {v}.k < 1", f"toString({v}.k) STARTS WITH '1'",
            f"{v}.k * 2 > 1",  # fails on strings and lists
        ]))
    if rng.random() < 0.4:
        r = rng.choice(rels)
        conditions.append(rng.choice([f"{r}.w > 0", f"{r}.w IS NOT NULL", f"{r}.w IN ['a', 1]"]))
    if hops > 1 and rng.random() < 0.3:
        x, y = rng.sample(nodes, 2)
        conditions.append(rng.choice([f"{x}.k = {y}.k", f"{x} <> {y}", f"{x}.k < {y}.j"]))
    where = " WHERE " + " AND ".join(conditions) if conditions else ""
    keys = rng.sample([f"{v}.k" for v in nodes] + [f"{v}.j" for v in nodes] + nodes, rng.choice([0, 1, 1, 2]))
    aggregates = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        v = rng.choice(nodes)
        aggregates.append(rng.choice([
            "count(*)", f"count({v})", f"count({v}.k)", f"count(DISTINCT {v})", f"count(DISTINCT {v}.k)",
            f"sum({v}.i)", f"avg({v}.i)", f"min({v}.k)", f"max({v}.j)", f"max(DISTINCT {v}.k)", f"collect({v}.i)",
            f"size(collect(DISTINCT {v}.i))", f"min({rng.choice(rels)}.w)", f"count({rng.choice(rels)})",
        ]))
    items = [f"{k} AS k{i}" for i, k in enumerate(keys)] + [f"{a} AS v{i}" for i, a in enumerate(aggregates)]
    if rng.random() < 0.15:
        # Rows without aggregation, de-duplicated.
        items = [f"{k} AS k{i}" for i, k in enumerate(keys or [nodes[-1] + ".i"])]
        ret = "RETURN DISTINCT " + ", ".join(items)
    else:
        ret = "RETURN " + ", ".join(items)
    columns = [item.split(" AS ")[1] for item in items]
    ordered = rng.random() < 0.4
    if ordered:
        # Every column ordered: ties are equal rows, so a LIMIT keeps the same rows on every path.
        ret += " ORDER BY " + ", ".join(c + rng.choice(["", " DESC"]) for c in rng.sample(columns, len(columns)))
        if rng.random() < 0.5:
            ret += f" LIMIT {rng.randrange(1, 6)}"
    return f"MATCH {pattern}{where} {ret}", ordered


def canonical(value):
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    if isinstance(value, list):
        return [canonical(v) for v in value]
    if isinstance(value, dict):
        return {k: canonical(v) for k, v in sorted(value.items())}
    if hasattr(value, "id") and hasattr(value, "labels"):
        return ("node", value.id)
    return value


def answer(db, query, ordered):
    try:
        with db.begin() as tx:
            rows = [repr(canonical(r)) for r in tx.execute(query).data()]
    except pelmanor.PelmanorError as e:
        return "error: " + str(e)
    return rows if ordered else sorted(rows)


def three_ways(db, query, ordered):
    """The answers with the fast paths and the pool's runs from the first start node on, with both off,
    and with the fast paths on one thread."""
    answers = []
    for fast, pool in [(True, "eager"), (False, "off"), (True, "off")]:
        pelmanor._set_query_paths(fast_paths=fast, pool=pool)
        answers.append(answer(db, query, ordered))
    return answers


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths(fast_paths=True, pool="default")


@pytest.mark.parametrize("seed", range(1, 9))
def test_paths_answer_alike(tmp_path, seed):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, seed, nodes=30 if seed % 2 else 70, rels=90 if seed % 2 else 260)
        rng = random.Random(seed * 7907)
        compared = errors = 0
        for _ in range(60):
            query, ordered = random_query(rng)
            fast_pool, row_path, fast_serial = three_ways(db, query, ordered)
            assert fast_pool == row_path, query
            assert fast_serial == row_path, query
            compared += 1
            errors += isinstance(row_path, str)
        # Most queries answer rows; some fail alike on every path.
        assert compared - errors > compared // 2
    finally:
        db.close()


FUNCTION_CONDITIONS = [
    "lower(toStringOrNull({v}.k)) STARTS WITH 'a'", "toUpper(toStringOrNull({v}.j)) = 'B'",
    "coalesce({v}.j, {v}.k, 0) = 1", "isNaN(toFloatOrNull({v}.k))", "toIntegerOrNull({v}.k) = 1",
    "valueType({v}.k) STARTS WITH 'INT'", "nullif({v}.k, 1) IS NULL", "trim(toString({v}.i)) ENDS WITH '1'",
    "sqrt(toFloatOrNull({v}.k)) > 1", "{v}.k IS NULL OR reverse(toStringOrNull({v}.k)) = '1'",
    "size(toStringOrNull({v}.j)) > 1", "valueType({v}.k) STARTS WITH 'LIST' AND head({v}.k) = 1",
]
# Each fails on some property kinds (text, numbers, lists, booleans).
FAILING_CONDITIONS = ["abs({v}.k) > 0", "size({v}.k) > 1", "left({v}.j, 1) = 'a'", "sign({v}.k) = -1",
                      "round({v}.k * 1.5) >= 2", "toString({v}.k) = '1'", "toFloat({v}.j) > 1"]


def random_function_query(rng):
    hops = rng.choice([0, 0, 0, 1])
    pattern = node(rng, "a") + (hop(rng, "r") + node(rng, "b") if hops else "")
    nodes = ["a", "b"][: hops + 1]
    conditions = [rng.choice(FAILING_CONDITIONS if rng.random() < 0.2 else FUNCTION_CONDITIONS)
                  .format(v=rng.choice(nodes)) for _ in range(rng.choice([1, 1, 2]))]
    where = " WHERE " + rng.choice([" AND ", " OR "]).join(conditions)
    ret = rng.choice(["RETURN count(*) AS c", "RETURN a.i AS i ORDER BY i",
                      "RETURN a.k AS k, count(*) AS c ORDER BY k, c", "RETURN sum(a.i) AS s, min(a.j) AS m"])
    return f"MATCH {pattern}{where} {ret}"


@pytest.mark.parametrize("seed", range(1, 5))
def test_function_predicates_answer_alike(tmp_path, seed):
    """Predicates that call the built-in library (text, numbers, conversions, lists, nulls; some fail on
    some property kinds) decided on the pool from the first node on, and on one thread with and without
    the fast paths: the same rows, or the same error."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, seed + 100, nodes=60, rels=120)
        rng = random.Random(seed * 104729)
        answered = failed = 0
        for _ in range(50):
            query = random_function_query(rng)
            ordered = "ORDER BY" in query
            pooled, row_path, serial = three_ways(db, query, ordered)
            assert pooled == row_path, query
            assert serial == row_path, query
            answered += not isinstance(row_path, str)
            failed += isinstance(row_path, str)
        # Some fail alike on every path; most answer rows.
        assert answered > 25
        assert failed > 0
    finally:
        db.close()


def test_hops_through_self_loops_and_parallel_relationships(tmp_path):
    """Each relationship is taken once in a pattern whatever the path: a self-loop is one hop in either
    direction, and two hops never reuse it."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("CREATE (a:P {k: 1})-[:T]->(a), (a)-[:T]->(b:P {k: 2}), (a)-[:T]->(b), (b)-[:T]->(a)")
            tx.commit()
        cases = [
            # The loop, then either of the parallel ones (2); either parallel one, then back (2); back, then
            # the loop or either parallel one (3).
            ("MATCH (x)-[:T]->(y)-[:T]->(z) RETURN count(*) AS c", [{"c": 7}]),
            # Into b only from a, by any of three relationships, after any other of the four at a.
            ("MATCH (x)-[:T]-(y)-[:T]-(z) WHERE z.k = 2 RETURN count(*) AS c", [{"c": 9}]),
            ("MATCH (x)-[:T]->(y)-[:T]->(z) WHERE x.k = 1 RETURN z.k AS k, count(*) AS c ORDER BY k",
             [{"k": 1, "c": 2}, {"k": 2, "c": 2}]),
        ]
        for fast, pool in [(True, "eager"), (False, "off")]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool)
            for query, expected in cases:
                with db.begin() as tx:
                    assert tx.execute(query).data() == expected, (query, fast)
    finally:
        db.close()


# Floats whose sums depend on the order of addition (0.1 + 1e16 - 1e16 is not 0.1), with NaN and infinities.
ORDER_FLOATS = [0.1, 0.2, 0.3, 1e16, -1e16, 1 / 3, -2.5e-8, 7, float("nan"), float("inf"), None, "x"]


def add_floats(db, seed):
    rng = random.Random(seed)
    with db.begin() as tx:
        ids = [r["i"] for r in tx.execute("MATCH (n) RETURN n.i AS i").data()]
        rows = [{"i": i, "f": rng.choice(ORDER_FLOATS[:-2] if rng.random() < 0.9 else ORDER_FLOATS)} for i in ids]
        tx.execute("UNWIND $rows AS row MATCH (n {i: row.i}) SET n.f = row.f", {"rows": rows})
        tx.execute("MATCH ()-[r]->() SET r.f = [0.1, 1e16, -1e16, 0.7, 1.0 / 3][toInteger(rand() * 5)]")
        tx.commit()


def random_float_query(rng):
    query, ordered = random_query(rng)
    match, _, ret = query.partition(" RETURN ")
    variables = [v for v in "abcd" if f"({v}" in match]
    rels = [r for r in "rst" if f"[{r}" in match]
    extra = rng.choice([f"sum({rng.choice(variables)}.f)", f"avg({rng.choice(variables)}.f)",
                        f"sum({rng.choice(rels)}.f)", f"avg({rng.choice(rels)}.f)",
                        f"min({rng.choice(variables)}.f)", f"collect({rng.choice(variables)}.f)"])
    if ret.startswith("DISTINCT") or "ORDER BY" in ret:
        return query, ordered
    return f"{match} RETURN {ret}, {extra} AS extra", ordered


def chunked_answers_alike(db, query, ordered):
    """Asserts that the row path, the fast paths on one thread and the pool's runs in chunks of one, of three
    and of the default size answer alike; the row path's answer."""
    answers = []
    for fast, pool, chunk in [(False, "off", 0), (True, "off", 0), (True, "eager", 1), (True, "eager", 3),
                              (True, "default", 0)]:
        pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
        answers.append(answer(db, query, ordered))
    for other in answers[1:]:
        assert other == answers[0], query
    return answers[0]


@pytest.mark.parametrize("seed", range(1, 7))
def test_chunked_aggregation_answers_alike(tmp_path, seed):
    """The generic aggregation loop split into chunks of one or a few start nodes on the pool, every chunk
    with partial aggregates of its own merged in chunk order, against the row path on one thread and the
    fast paths on one thread: the same rows, bit for bit, including float sums and averages whose value
    depends on the order of addition, NaN, min over mixed kinds and the order of collected values."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, seed + 200, nodes=40 if seed % 2 else 80, rels=120 if seed % 2 else 300)
        add_floats(db, seed)
        rng = random.Random(seed * 7919)
        answered = 0
        for _ in range(40):
            query, ordered = random_float_query(rng)
            row_path = chunked_answers_alike(db, query, ordered)
            answered += not isinstance(row_path, str)
        assert answered > 20
    finally:
        db.close()


# Grouping keys of every expression kind over `{v}` (a node) and `{r}` (a relationship, or the node again
# for a pattern without one): properties, nested string functions, arithmetic, CASE, lists, the node.
FAMILY_KEYS = ["{v}.k", "{r}.w", "toLower(toString({v}.j))", "substring(toUpper(toStringOrNull({v}.k)), 0, 1)",
               "{v}.i % 3", "CASE WHEN {v}.k > 0 THEN 'pos' WHEN {v}.k IS NULL THEN 'none' ELSE 'other' END",
               "[{v}.k, {v}.i % 2]", "{v}", "coalesce({r}.w, {v}.j)", "{r}.f"]
# Every aggregate kind, with and without DISTINCT, over expression arguments; some fail on some kinds.
FAMILY_AGGREGATES = [
    "count(*)", "count({v}.k)", "count(DISTINCT {v}.i % 4)", "sum(CASE WHEN {v}.k > 0 THEN 1 ELSE 0 END)",
    "sum(DISTINCT {v}.i % 5)", "avg({v}.i * {w}.i)", "avg(DISTINCT {v}.i)", "min({v}.k)", "max(DISTINCT {r}.w)",
    "stDev({v}.i)", "stDevP({v}.i / 3.0)", "stDev({v}.f)", "stDevP(DISTINCT {v}.i % 7)", "stDev({v}.k)",
    "percentileCont({v}.i, 0.5)", "percentileDisc({v}.f, 0.9)", "percentileCont({v}.i, 0.25) + count(*)",
    "percentileDisc(DISTINCT {v}.i % 6, 0.4)", "percentileCont({w}.f, 0.3)", "percentileDisc({v}.k, 0.5)",
    "collect({v}.k)", "collect(DISTINCT {v}.j)", "size(collect(DISTINCT {r}.w))", "sum({r}.f)",
    "max(CASE {v}.j WHEN 'a' THEN {w}.i END)", "stDev({v}.i) * 2 + min({w}.i)",
]


def random_family_query(rng):
    """A query of the analytical family: zero to three hops, any direction, optional filters, keys of every
    expression kind and one to three aggregates of every kind."""
    hops = rng.choice([0, 1, 1, 2, 2, 3])
    nodes = ["a", "b", "c", "d"][: hops + 1]
    rels = ["r", "s", "t"][:hops]
    pattern = node(rng, nodes[0])
    for i in range(hops):
        pattern += hop(rng, rels[i]) + node(rng, nodes[i + 1])
    conditions = []
    if rng.random() < 0.5:
        v = rng.choice(nodes)
        conditions.append(rng.choice([f"{v}.k > 0", f"{v}.j IS NOT NULL", f"{v}.i % 2 = 0", f"NOT {v}:B"]))
    if rels and rng.random() < 0.3:
        r = rng.choice(rels)
        conditions.append(rng.choice([f"{r}.w IS NOT NULL", f"{r}.f > 0"]))
    where = " WHERE " + " AND ".join(conditions) if conditions else ""

    def fill(text):
        return text.format(v=rng.choice(nodes), w=rng.choice(nodes), r=rng.choice(rels or nodes))

    keys = [fill(k) for k in rng.sample(FAMILY_KEYS, rng.choice([0, 1, 1, 2]))]
    if not rels:
        # Without a relationship, `{r}` stands for a node, whose w and f are absent or the node's own.
        keys = [k for k in keys if ".w" not in k]
    aggregates = [fill(rng.choice(FAMILY_AGGREGATES)) for _ in range(rng.choice([1, 2, 3]))]
    items = [f"{k} AS k{i}" for i, k in enumerate(keys)] + [f"{a} AS v{i}" for i, a in enumerate(aggregates)]
    return f"MATCH {pattern}{where} RETURN " + ", ".join(items)


@pytest.mark.parametrize("seed", range(1, 7))
def test_every_aggregate_answers_alike(tmp_path, seed):
    """Every aggregate kind (stDev, the percentiles, collect and the DISTINCT forms included) over expression
    arguments, grouped by keys of every expression kind (relationship properties, string functions, CASE,
    lists, nodes), over mixed kinds, NULL, NaN and infinities: aggregated in chunks of one and of a few
    start nodes on the pool and merged, against the row path and the fast paths on one thread, bit for bit."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, seed + 300, nodes=40 if seed % 2 else 90, rels=120 if seed % 2 else 320)
        add_floats(db, seed + 300)
        rng = random.Random(seed * 6151)
        answered = 0
        for _ in range(40):
            query = random_family_query(rng)
            row_path = chunked_answers_alike(db, query, False)
            answered += not isinstance(row_path, str)
        assert answered > 15
    finally:
        db.close()


# Aggregations over expansions that the pool answers from rows split in chunks, rather than the
# expand-aggregation kernel on one thread: DISTINCT sums, averages and lists, pattern predicates over the
# hops, keys of relationship properties; beside them a third hop (left to the kernel) and counts per node
# filtered in a WITH.
POOLED_SHAPES = [
    "MATCH (a)<-[r]-(b) WHERE b.k > 0 RETURN r.w AS k, avg(DISTINCT a.i) AS x, count(*) AS n",
    "MATCH (a:A)-[r:T]->(b) RETURN r.w AS k, size(collect(DISTINCT b.k)) AS x",
    "MATCH (a)-[r]->(b)-[s]->(c) WHERE a.i < 30 RETURN s.w AS k, collect(DISTINCT c.k) AS x, sum(DISTINCT b.i) AS y",
    "MATCH (a)<-[r]-(b)-[s]->(c) WHERE s.w < r.w RETURN size(collect(DISTINCT a.i)) AS x",
    "MATCH (a)<-[r:T]-(b)-[s]->(c) WHERE NOT (a)-[:T]->(c) RETURN b.k AS k, count(DISTINCT c.k) AS x",
    "MATCH (a)-[r]->(b)-[s]->(c) WHERE EXISTS { (c)-[:U]->(:A) } RETURN s.w AS k, size(collect(DISTINCT c.i)) AS x",
    "MATCH (a)-[r]->(b:B)-[s]-(c)-[t]->(d) WHERE r.w IS NOT NULL RETURN d.k AS k, sum(DISTINCT b.i) AS x",
    "MATCH (a)<-[r]-(b) WITH a, count(*) AS n WHERE n > 2 RETURN a.k AS k, avg(n) AS x, collect(DISTINCT n) AS l",
    "MATCH (a)-[r]->(b) WITH a, max(r.w) AS m, count(*) AS n WHERE n > 1 RETURN m AS k, sum(n) AS x",
]


@pytest.mark.parametrize("query", POOLED_SHAPES)
def test_pooled_expansion_aggregates_answer_alike(tmp_path, query):
    """Each shape on the pool in chunks of one, of a few and of the default size, against the row path and
    the fast paths on one thread, over two random graphs with mixed kinds, self-loops and parallel
    relationships."""
    for seed in (401, 402):
        db = pelmanor.open(str(tmp_path / f"g{seed}.pmdb"))
        try:
            build(db, seed, nodes=60, rels=400)
            assert not isinstance(chunked_answers_alike(db, query, False), str), query
        finally:
            db.close()

# Keys and arguments that read the same stored properties: one relationship's property in a key and in an
# argument, a CASE key over the last hop and the middle node, the same key read on nodes of different hops
# and on nodes and relationships alike (`f`), a middle node kept across the relationships of its last hop,
# keys of both hops' relationships.
SHARED_READ_SHAPES = [
    "MATCH (a)-[r]->(b)-[s]->(c) RETURN s.w AS k0, CASE WHEN s.f > 0.5 THEN b.j ELSE 'low' END AS k1, "
    "avg(a.i * s.f) AS x",
    "MATCH (a)-[r]->(b)-[s]->(c:A) RETURN CASE WHEN c.k > 0 THEN 'pos' WHEN c.k IS NULL THEN 'none' ELSE 'other' "
    "END AS k, count(DISTINCT b.j) AS x, sum(b.i) AS y",
    "MATCH (a)<-[r]-(b)-[s]-(c) RETURN a.k AS k0, c.k AS k1, min(b.k) AS x, max(a.k) AS y, count(DISTINCT c.k) AS z",
    "MATCH (a)-[r:T]->(b)-[s]->(c) RETURN b.f AS k, sum(s.f) AS x, avg(r.f + b.f) AS y, collect(DISTINCT c.f) AS l",
    "MATCH (a:A)-[r]->(b)<-[s]-(c) WHERE s.w IS NOT NULL RETURN s.w AS k, count(DISTINCT s.w) AS x, "
    "avg(DISTINCT b.i * s.f) AS y",
    "MATCH (a)-[r]-(b)-[s]-(c) WHERE a.i < 25 RETURN r.f AS k0, s.f AS k1, stDev(b.i * r.f) AS x, "
    "sum(CASE WHEN r.f > s.f THEN b.i ELSE c.i END) AS y",
    "MATCH (a)-[r]->(b)-[s]->(c) RETURN b AS k, sum(s.f * b.i) AS x, max(b.k) AS y",
]


@pytest.mark.parametrize("query", SHARED_READ_SHAPES)
def test_shared_property_reads_answer_alike(tmp_path, query):
    """Keys and arguments that read the same properties of the same entities, on the pool in chunks of one,
    of a few and of the default size and on one thread, against the row path, over two random graphs with
    mixed kinds, missing values, self-loops and parallel relationships."""
    for seed in (501, 502):
        db = pelmanor.open(str(tmp_path / f"g{seed}.pmdb"))
        try:
            build(db, seed, nodes=50, rels=300)
            add_floats(db, seed)
            chunked_answers_alike(db, query, False)
        finally:
            db.close()


def test_shared_property_reads_tell_nodes_from_relationships(tmp_path):
    """Nodes and relationships numbered alike, each with its own `f`: a key reading the node's and an argument
    reading the relationship's, over one hop and two, against the answers worked out here."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 9) AS i CREATE (:N {i: i, f: i})")
            tx.execute("UNWIND range(0, 9) AS i MATCH (a:N {i: i}), (b:N {i: (i + 1) % 10}) "
                       "CREATE (a)-[:T {f: 100 + i}]->(b)")
            tx.commit()
        cases = [
            ("MATCH (a)-[r]->(b) RETURN a.f AS k, sum(r.f) AS x, max(b.f) AS y",
             {(i, 100 + i, (i + 1) % 10) for i in range(10)}),
            ("MATCH (a)-[r]->(b)-[s]->(c) RETURN b.f AS k, sum(s.f + r.f) AS x, min(c.f - s.f) AS y",
             {((i + 1) % 10, 200 + i + (i + 1) % 10, (i + 2) % 10 - (100 + (i + 1) % 10)) for i in range(10)}),
        ]
        for query, expected in cases:
            for fast, pool, chunk in [(False, "off", 0), (True, "off", 0), (True, "eager", 1), (True, "eager", 3)]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                with db.begin() as tx:
                    got = {tuple(r.values()) for r in tx.execute(query).data()}
                assert got == expected, (query, fast, pool, chunk)
    finally:
        db.close()


def test_shared_property_reads_follow_writes(tmp_path):
    """Properties written by the statement, and between statements of one transaction, are read anew: the
    aggregation after a SET in the same statement, and the same aggregation again after a further change,
    answer as the row path does."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, 503, nodes=40, rels=200)
        add_floats(db, 503)
        aggregate = "MATCH (a)-[r]->(b)-[s]->(c) RETURN b.i % 3 AS k, sum(b.i) AS x, avg(b.i * s.f) AS y, count(*) AS n"
        statements = [
            "MATCH (a)-[r]->(b) WHERE a.i % 2 = 0 SET b.i = b.i + 100 "
            "WITH DISTINCT b MATCH (b)-[s]->(c) RETURN b.i % 3 AS k, sum(b.i) AS x, avg(s.f + b.i) AS y",
            aggregate,
            "MATCH ()-[s]->() SET s.f = 2.5",
            aggregate,
        ]
        answers = []
        for fast, pool, chunk in [(False, "off", 0), (True, "off", 0), (True, "eager", 1), (True, "eager", 3)]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
            tx = db.begin()
            try:
                answers.append([sorted(repr(canonical(r)) for r in tx.execute(q).data()) for q in statements])
            finally:
                tx.abort()
        assert answers[0][1] != answers[0][3]  # the change of s.f shows
        for other in answers[1:]:
            assert other == answers[0]
    finally:
        db.close()


def build_multigraph(db, seed, nodes, rels, uniform=False, deleted=0):
    """A random multigraph, returned as a model: node labels and `k` by `i`, relationships as (source i,
    target i, type). Many self-loops and parallel relationships (the ends are drawn from few nodes). A uniform
    graph has one label on every node and one relationship type. `deleted` nodes (with their relationships)
    are removed at the end, leaving holes in the id range."""
    rng = random.Random(seed)
    labels = {i: (["P"] if uniform else rng.choice([[], ["A"], ["B"], ["A", "B"]])) for i in range(nodes)}
    ks = {i: rng.choice([None, 0, 1]) for i in range(nodes)}
    hubs = rng.sample(range(nodes), max(2, nodes // 6))
    edges = []
    for _ in range(rels):
        a = rng.choice(hubs) if rng.random() < 0.5 else rng.randrange(nodes)
        b = a if rng.random() < 0.15 else (rng.choice(hubs) if rng.random() < 0.5 else rng.randrange(nodes))
        edges.append((a, b, "KNOWS" if uniform else rng.choice(["T", "U"])))
    with db.begin() as tx:
        for i in range(nodes):
            tx.execute(f"CREATE (n{''.join(':' + l for l in labels[i])} {{i: $i}}) SET n.k = $k", {"i": i, "k": ks[i]})
        for typ in sorted({e[2] for e in edges}):
            tx.execute(f"UNWIND $rows AS row MATCH (a {{i: row[0]}}), (b {{i: row[1]}}) CREATE (a)-[:{typ}]->(b)",
                       {"rows": [[a, b] for a, b, t in edges if t == typ]})
        gone = rng.sample(range(nodes), deleted)
        if gone:
            tx.execute("MATCH (n) WHERE n.i IN $gone DETACH DELETE n", {"gone": gone})
        tx.commit()
    for i in gone:
        del labels[i], ks[i]
    edges = [e for e in edges if e[0] in labels and e[1] in labels]
    return labels, ks, edges


def seeded_multigraph(db, seed, uniform, deleted):
    """build_multigraph of the size the seed picks: a small graph for odd seeds, a larger one for even."""
    return build_multigraph(db, seed, nodes=40 if seed % 2 else 70, rels=150 if seed % 2 else 320, uniform=uniform,
                            deleted=deleted)


def model_hops(edges, x, direction, types):
    """(relationship index, far node) of every hop from x: a self-loop is one hop in any direction."""
    for index, (s, t, typ) in enumerate(edges):
        if types and typ not in types:
            continue
        if direction in ("->", "-") and s == x:
            yield index, t
        elif direction in ("<-", "-") and t == x:
            yield index, s


def model_two_hop_paths(model, pattern):
    """(start node, middle node, end node) of every two-hop path, in plain Python."""
    labels, ks, edges = model
    (la, d1, t1, lb, d2, t2, lc, b_cond, c_cond, one_match) = pattern
    for a in labels:
        if not set(la) <= set(labels[a]):
            continue
        for r, b in model_hops(edges, a, d1, t1):
            if not set(lb) <= set(labels[b]) or not b_cond(ks[b]):
                continue
            for s, c in model_hops(edges, b, d2, t2):
                if set(lc) <= set(labels[c]) and c_cond(ks[c]) and not (one_match and r == s):
                    yield a, b, c


def model_two_hop_ends(model, pattern):
    """The end node of every two-hop path, in plain Python."""
    for _, _, c in model_two_hop_paths(model, pattern):
        yield c


def model_two_hop_count(model, pattern):
    return sum(1 for _ in model_two_hop_ends(model, pattern))


# Conditions on one node alone, as Cypher text over `v` and as a test of its `k` (Null fails).
NODE_CONDITIONS = [("", lambda k: True), ("{v}.k = 1", lambda k: k == 1),
                   ("{v}.k <> 0", lambda k: k is not None and k != 0), ("{v}.k IS NULL", lambda k: k is None)]


def random_two_hop(rng, uniform):
    def node_labels():
        return rng.choice([[], [], ["P"]] if uniform else [[], [], ["A"], ["B"], ["A", "B"]])

    def types():
        return rng.choice([[], ["KNOWS"], ["KNOWS", "Other"]] if uniform else [[], ["T"], ["U"], ["T", "U"], ["T", "Nope"]])

    def hop_text(direction, names):
        body = "[" + (":" + "|".join(names) if names else "") + "]"
        return {"->": f"-{body}->", "<-": f"<-{body}-", "-": f"-{body}-"}[direction]

    def node_text(var, names):
        return f"({var}{''.join(':' + n for n in names)})"

    la, lb, lc = node_labels(), node_labels(), node_labels()
    d1, d2 = rng.choice(["->", "<-", "-"]), rng.choice(["->", "<-", "-"])
    t1, t2 = types(), types()
    (b_text, b_cond), (c_text, c_cond) = rng.choice(NODE_CONDITIONS), rng.choice(NODE_CONDITIONS)
    one_match = rng.random() < 0.8
    first = node_text("a", la) + hop_text(d1, t1) + node_text("b", lb)
    second = hop_text(d2, t2) + node_text("c", lc)
    match = f"MATCH {first}{second}" if one_match else f"MATCH {first} MATCH (b){second}"
    conditions = [text.format(v=v) for text, v in [(b_text, "b"), (c_text, "c")] if text]
    where = " WHERE " + " AND ".join(conditions) if conditions else ""
    query = f"{match}{where} RETURN count(*) AS c"
    return query, (la, d1, t1, lb, d2, t2, lc, b_cond, c_cond, one_match)


def random_two_hop_with_start_condition(rng, uniform):
    """random_two_hop with a condition of NODE_CONDITIONS on the start node too: (query, pattern, the
    condition as a test of the start's `k`)."""
    query, pattern = random_two_hop(rng, uniform)
    a_text, a_cond = rng.choice(NODE_CONDITIONS)
    if a_text:
        a_text = a_text.format(v="a")
        query = (query.replace(" WHERE ", f" WHERE {a_text} AND ") if " WHERE " in query
                 else query.replace(" RETURN", f" WHERE {a_text} RETURN"))
    return query, pattern, a_cond


# The ways a count is taken: fast paths and pool by default, eager, eager in small chunks, on one thread, and
# with the fast paths off; the last of each tuple lets the paths be counted without listing them, which the
# ways with it off leave to the expansions.
COUNT_WAYS = [(True, "default", 0, True), (True, "eager", 0, True), (True, "eager", 2, True), (True, "off", 0, True),
              (False, "off", 0, True), (True, "default", 0, False), (True, "eager", 2, False), (True, "off", 0, False)]


def assert_count_every_way(db, query, expected):
    for fast, pool, chunk, counts in COUNT_WAYS:
        pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk, path_counts=counts)
        with db.begin() as tx:
            assert tx.execute(query).data() == [{"c": expected}], (query, fast, pool, chunk, counts)


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 5), (3, True, 0), (4, True, 4),
                                                  (5, False, 0), (6, True, 0)])
def test_two_hop_counts_match_a_plain_count(tmp_path, seed, uniform, deleted):
    """Two-hop counts over random multigraphs (self-loops, parallel relationships, holes in the id range):
    every direction of both hops, labels on any node or none, type lists (with a type never used), conditions
    on the middle and the end node, one MATCH (a relationship taken once) or two (taken twice); with the fast
    paths and the pool on, eager, in chunks, and off, each against a count in plain Python."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = seeded_multigraph(db, seed, uniform, deleted)
        rng = random.Random(seed * 6151)
        for _ in range(40):
            query, pattern = random_two_hop(rng, uniform)
            assert_count_every_way(db, query, model_two_hop_count(model, pattern))
    finally:
        db.close()


# Patterns of one to three hops with a label no node carries at one of their nodes (the start, a middle or
# turn node, the end), in every direction.
UNCARRIED_LABEL_PATTERNS = [
    "(a:Z)-[:T]->(b)", "(a)<-[]-(b:Z)", "(a:A)-[:T|U]-(b:Z)",
    "(a)-[]->(b:Z)-[]-(c)", "(a)<-[:T]-(b)-[:U]->(c:Z)", "(a:Z)-[]-(b)-[]-(c:A)",
    "(a)-[]->(b)-[]->(c:Z)-[]->(d)", "(a)-[]->(b:A)<-[]-(c)-[]-(d:Z)", "(a:Z)<-[]-(b)-[]->(c)-[]->(d)",
]


@pytest.mark.parametrize("pattern", UNCARRIED_LABEL_PATTERNS)
def test_labels_no_node_carries_match_no_path(tmp_path, pattern):
    """Counts, DISTINCT counts and groups over paths through a label no node carries find nothing, on every
    path, with the paths counted without listing them and not."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        seeded_multigraph(db, 2, False, 0)
        last = "abcd"[pattern.count("(") - 1]
        for items, expected in [("count(*) AS c", [{"c": 0}]), ("count(DISTINCT a) AS c", [{"c": 0}]),
                                (f"{last}.k AS k, count(*) AS c", []), ("b.k AS k, count(b) AS c", [])]:
            query = f"MATCH {pattern} RETURN {items}"
            for path, rows in rows_on_every_path(db, query):
                assert rows == expected, (query, path)
    finally:
        db.close()


# Texts whose case mapping changes their length or depends on their neighbours (dotted capital I, sharp s,
# final sigma, a titlecase digraph, a ligature), beside plain ASCII ones; Python's own str.lower() and
# str.upper() follow the same Unicode default case conversion.
CASE_TEXTS = ["P1x", "p1", "p", "", "P1", "İstanbul", "xİ", "İ", "Straße", "STRASSE", "ΟΔΟΣ", "οδος Σ",
              "ǅemal", "ﬁle", "Ωmega ok", "abcß", "aΣ b", "ΣΑΣ", "Ok", "OK"]
CASE_PARTS = ["", "p1", "P1", "p", "i", "i\u0307", "İ", "ss", "SS", "straße", "STRASSE", "σ", "ς", "Σ", "οδος",
              "ΟΔΟΣ", "ǆ", "Ǆ", "fi", "FI", "ok", "OK", "abcß", "ABCSS", "x"]
CASE_TESTS = {"STARTS WITH": str.startswith, "ENDS WITH": str.endswith, "CONTAINS": lambda s, p: p in s,
              "=": str.__eq__, "<>": str.__ne__}


@pytest.mark.parametrize("seed", range(1, 4))
def test_case_mapped_predicates_against_python(tmp_path, seed):
    """`lower(p.s) STARTS WITH 'x'` and its kin (upper, ENDS WITH, CONTAINS, =, <>) over texts with Unicode
    case pairs and missing properties: the same count on the pool in chunks, on one thread with and without
    the fast paths, and from Python's own case mapping; where some node holds a number, the same error on
    every path."""
    rng = random.Random(seed)
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        texts = [rng.choice(CASE_TEXTS + [None]) for _ in range(400)]
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS row CREATE (n:A {i: row.i}) SET n.s = row.s",
                       {"rows": [{"i": i, "s": s} for i, s in enumerate(texts)]})
            tx.execute("CREATE (:B {s: 'p1'}), (:B {s: 7}), (:B)")
            tx.commit()
        for _ in range(60):
            f = rng.choice(["lower", "toLower", "upper", "toUpper"])
            test = rng.choice(list(CASE_TESTS))
            part = rng.choice(CASE_PARTS)
            query = f"MATCH (p:A) WHERE {f}(p.s) {test} '{part}' RETURN count(*) AS c"
            mapped = [(s.lower() if "ower" in f else s.upper()) for s in texts if s is not None]
            expected = [repr({"c": sum(CASE_TESTS[test](m, part) for m in mapped)})]
            for fast, pool, chunk in [(True, "eager", 7), (False, "off", 0), (True, "off", 0)]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                assert answer(db, query, True) == expected, (query, fast, pool)
            failing = query.replace("(p:A)", "(p:B)")
            answers = set()
            for fast, pool, chunk in [(True, "eager", 1), (False, "off", 0), (True, "off", 0)]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                answers.add(repr(answer(db, failing, True)))
            assert len(answers) == 1 and "error" in answers.pop(), failing
    finally:
        db.close()


def change_in_transaction(tx, gone, hub, m):
    """Deletes node `gone`, adds two self-loops at `hub` and a relationship parallel to hub -> m."""
    tx.execute("MATCH (n {i: $gone}) DETACH DELETE n", {"gone": gone})
    tx.execute("MATCH (h {i: $hub}), (m {i: $m}) CREATE (h)-[:KNOWS]->(h), (h)-[:KNOWS]->(h), (h)-[:KNOWS]->(m)",
               {"hub": hub, "m": m})


def test_two_hop_counts_see_the_transactions_own_changes(tmp_path):
    """Counted inside a transaction that has added self-loops and parallel relationships and deleted a node:
    the count, and the counts grouped by the end node and by the start node, see them, and are gone with them
    after an abort."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = build_multigraph(db, 11, nodes=50, rels=200, uniform=True)
        labels, ks, edges = model
        pattern = ([], "->", [], [], "->", [], [], lambda k: True, lambda k: True, True)
        query = "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*) AS c"
        before = model_two_hop_count(model, pattern)

        def grouped(tx):
            rows = tx.execute("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN c.k AS k, count(*) AS c").data()
            return {group_kind(row["k"]): row["c"] for row in rows}

        def by_start(tx):
            """Grouped by the start node, from a node scan and from a scan of relationships: both alike."""
            query = "MATCH ({})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN a.i AS k, count(*) AS c"
            answers = [{row["k"]: row["c"] for row in tx.execute(query.format(a)).data()} for a in ["a:P", "a"]]
            assert answers[0] == answers[1]
            return answers[0]

        def model_by_start(m):
            counts = {}
            for a, _, _ in model_two_hop_paths(m, pattern):
                counts[a] = counts.get(a, 0) + 1
            return counts
        hub = edges[0][0]
        gone = next(i for i in labels if i not in edges[0][:2])
        changed = (labels.copy(), ks,
                   [e for e in edges if gone not in e[:2]] + [(hub, hub, "KNOWS")] * 2 + [(hub, edges[0][1], "KNOWS")])
        del changed[0][gone]
        for fast, pool in [(True, "eager"), (True, "default"), (False, "off")]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool)
            with db.begin() as tx:
                change_in_transaction(tx, gone, hub, edges[0][1])
                assert tx.execute(query).data() == [{"c": model_two_hop_count(changed, pattern)}], (fast, pool)
                assert grouped(tx) == model_two_hop_groups(changed, pattern, ks), (fast, pool)
                assert by_start(tx) == model_by_start(changed), (fast, pool)
                tx.abort()
            with db.begin() as tx:
                assert tx.execute(query).data() == [{"c": before}], (fast, pool)
                assert grouped(tx) == model_two_hop_groups(model, pattern, ks), (fast, pool)
                assert by_start(tx) == model_by_start(model), (fast, pool)
    finally:
        db.close()


def graph_lists(db):
    """The nodes (id -> (i, k, labels)) and relationships [(id, source, target, type)] as stored."""
    with db.begin() as tx:
        nodes = {r["id"]: (r["i"], r["k"], set(r["labels"]))
                 for r in tx.execute("MATCH (n) RETURN id(n) AS id, n.i AS i, n.k AS k, labels(n) AS labels").data()}
        rels = [(r["id"], r["s"], r["t"], r["type"]) for r in tx.execute(
            "MATCH (s)-[r]->(t) RETURN id(r) AS id, id(s) AS s, id(t) AS t, type(r) AS type").data()]
    return nodes, rels


def positive(value):
    """`x > 0` as Cypher decides it, true only: numbers (NaN is not greater), never booleans or other kinds."""
    return isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0


def walks(nodes, rels, start, types, direction, lo, hi):
    """The far ends of every walk from `start` of lo to hi relationships of `types` in `direction`, each
    relationship at most once per walk (a self-loop counts once in either direction)."""
    steps = {}
    for rid, s, t, typ in rels:
        if typ not in types:
            continue
        if direction in ("->", "-"):
            steps.setdefault(s, []).append((rid, t))
        if direction in ("<-", "-") and not (direction == "-" and s == t):
            steps.setdefault(t, []).append((rid, s))
    ends = []

    def go(node, used, depth):
        if depth >= lo:
            ends.append(node)
        if depth == hi:
            return
        for rid, nxt in steps.get(node, []):
            if rid not in used:
                used.add(rid)
                go(nxt, used, depth + 1)
                used.discard(rid)

    go(start, set(), 0)
    return ends


@pytest.mark.parametrize("seed", range(1, 5))
def test_variable_length_counts_against_python(tmp_path, seed):
    """Counts over variable-length patterns of 0..3 hops with filters on both ends, on graphs with
    self-loops, parallel relationships and cycles: count(*) and count(DISTINCT b) on the pool in chunks,
    on one thread with and without the fast paths, and from a plain enumeration in Python."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, seed + 300, nodes=30, rels=80)
        nodes, rels = graph_lists(db)
        rng = random.Random(seed * 31)
        counted = 0
        for _ in range(25):
            lo = rng.choice([0, 1, 1, 2])
            hi = rng.choice([h for h in (1, 2, 3) if h >= max(lo, 1)])
            types = rng.choice([["T"], ["U"], ["T", "U"]])
            direction = rng.choice(["->", "<-", "-"])
            la, lb = rng.choice(["", ":A"]), rng.choice(["", ":B"])
            x = rng.randrange(5, 31)
            arrow = {"->": ("-", "->"), "<-": ("<-", "-"), "-": ("-", "-")}[direction]
            query = (f"MATCH (a{la}){arrow[0]}[:{'|'.join(types)}*{lo}..{hi}]{arrow[1]}(b{lb}) "
                     f"WHERE a.i < {x} AND b.k > 0 RETURN count(*) AS c, count(DISTINCT b) AS d")
            count, distinct = 0, set()
            for nid, (i, _, labels) in nodes.items():
                if i >= x or (la and "A" not in labels):
                    continue
                for end in walks(nodes, rels, nid, types, direction, lo, hi):
                    if positive(nodes[end][1]) and (not lb or "B" in nodes[end][2]):
                        count += 1
                        distinct.add(end)
            expected = [repr({"c": count, "d": len(distinct)})]
            counted += count > 0
            for fast, pool, chunk in [(True, "eager", 1), (True, "eager", 4), (False, "off", 0), (True, "off", 0)]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                assert answer(db, query, True) == expected, (query, fast, pool, chunk)
        # Most patterns match something.
        assert counted > 15
    finally:
        db.close()


def build_near_end(db, seed):
    """Start nodes whose keys mix kinds that group together (2 and 2.0), nulls, NaN, strings (one that starts
    like a stored temporal value) and lists, and dates, with labelled and unlabelled far ends, parallel
    relationships, self-loops, and far-end arguments of mixed kinds: integers at the extremes of the range,
    floats equal to some of them, NaN, text and nulls."""
    rng = random.Random(seed)
    keys = [None, 2, 2.0, float("nan"), "Oslo", "Lima", "", "__cypher_x", True, [1, 2], -0.0, 0]
    extremes = [-2**63, -2**63 + 1, -2**63 + 2, 2**63 - 1, 0, 7, 7.0, None, "x", 1.5, float("nan")]
    rows = [{"i": i, "k": rng.choice(keys), "j": rng.choice(keys), "x": rng.choice(extremes),
             "label": rng.choice(["A", "B"])} for i in range(300)]
    with db.begin() as tx:
        for label in ["A", "B"]:
            tx.execute(f"UNWIND $rows AS row WITH row WHERE row.label = '{label}' "
                       f"CREATE (n:{label} {{i: row.i}}) SET n.k = row.k, n.j = row.j, n.x = row.x",
                       {"rows": rows})
        edges = []
        for _ in range(1500):
            a = rng.randrange(300)
            edges.append({"a": a, "b": a if rng.random() < 0.05 else rng.randrange(300),
                          "t": rng.choice(["T", "T", "U"])})
        for t in ["T", "U"]:
            tx.execute(f"UNWIND $rows AS row WITH row WHERE row.t = '{t}' "
                       f"MATCH (a {{i: row.a}}), (b {{i: row.b}}) CREATE (a)-[:{t}]->(b)", {"rows": edges})
        tx.execute("MATCH (n) WHERE n.i % 37 = 3 SET n.k = date({year: 2020, month: 1, day: n.i % 3 + 1})")
        tx.commit()


NEAR_END_QUERIES = [
    # Counts grouped by the start node, per row from the adjacency lists, with and without a far label.
    "MATCH (a:A)-[:T]->(b:A) RETURN a.k AS k, count(*) AS c",
    "MATCH (a:A)-[:T]->(b) RETURN a.k AS k, count(*) AS c",
    "MATCH (a)-[:T|U]-(b:B) RETURN a.k AS k, a.j AS j, count(*) AS c, count(b) AS d",
    "MATCH (a:B)<-[:U]-(b:A) RETURN a.j AS k, count(*) AS c ORDER BY k",
    "MATCH (a:A)-[:T]->(b:B) RETURN a.k AS k, count(*) AS c ORDER BY c DESC, k LIMIT 3",
    "MATCH (a:A)-[:T]->(b:A) RETURN count(*) AS c",
    # Keys that need evaluating, or fail on some rows: their chunks run the ordinary way.
    "MATCH (a:A)-[:T]->(b:A) RETURN toStringOrNull(a.k) AS k, count(*) AS c",
    "MATCH (a:A)-[:T]->(b) RETURN a.k * 2 AS k, count(*) AS c",
    # Integer arguments of the far end kept per node, extremes of the range included.
    "MATCH (a:A)-[r:T]->(b:A) RETURN a.k AS k, count(*) AS c, min(b.x) AS m, max(b.x) AS n",
    "MATCH (a)-[:T]->(b) RETURN a.j AS k, sum(b.i) AS s, count(b.x) AS c",
    "MATCH (a:B)-[:U]-(b) RETURN b.k AS k, max(b.x) AS m, count(*) AS c",
    # Far-end arguments read in place from the adjacency lists: both directions (a self-loop taken once),
    # type lists, filters on the far end beyond its labels, and aggregates that take the values in order.
    "MATCH (a:A)-[r:T|U]-(b) RETURN a.k AS k, count(*) AS c, min(b.x) AS m, sum(b.i) AS s, avg(b.i) AS v",
    "MATCH (a:A)<-[:U|T]-(b) RETURN a.j AS k, min(b.x) AS m, max(b.x) AS n, count(b.x) AS c ORDER BY k",
    "MATCH (a:B)-[:T]-(b:A) WHERE b.i > 20 RETURN a.k AS k, max(b.x) AS m, collect(b.i) AS l",
    "MATCH (a:A)-[:T]->(b:B) RETURN a.k AS k, count(DISTINCT b.x) AS d, min(b.k) AS m, collect(b.x) AS l",
    "MATCH (a:B)-[r:T|Nope]->(b) RETURN min(b.x) AS m, max(b.x) AS n, count(r) AS c",
    # An unlabelled start node: a scan of relationships by type, whose rows come in relationship order
    # (not the start nodes' order), counted per start node; either direction, both, self-loops included.
    "MATCH (a)-[:T]->(b) RETURN a.k AS k, count(*) AS c",
    "MATCH (a)<-[:T|U]-(b) RETURN a.k AS k, a.j AS j, count(*) AS c",
    "MATCH (a)-[:U|T]-(b) RETURN a.k AS k, count(*) AS c",
    "MATCH (a)-[:T|T]-(b:B) RETURN a.j AS k, count(b) AS c ORDER BY c DESC LIMIT 4",
    "MATCH (a)-[:T]->(b) RETURN a.i % 7 AS k, count(*) AS c",
    "MATCH (a)<-[:T]-(b) RETURN a.i AS k, count(*) AS c",
    "MATCH (a)-[:U]-(b) RETURN a.i AS k, count(*) AS c ORDER BY c DESC LIMIT 3",
    "MATCH (a)-[:T]->(b) WHERE b:A RETURN a.x AS k, count(*) AS c ORDER BY k",
    # The size of a collected list is the count of its non-null values, the far end's read once per node.
    "MATCH (a:A)-[:T]->(b) RETURN a.k AS k, size(collect(b.k)) AS c, size(collect(b)) AS d",
    "MATCH (a)-[:T|U]-(b:B) RETURN a.j AS k, SIZE(COLLECT(b.x)) AS c, size(collect(DISTINCT b.x)) AS d ORDER BY k",
    "MATCH (a:A)-[:T]->(b:A) WHERE a.x > 7 RETURN size(collect(b.j)) AS c, count(b.j) AS d",
    "MATCH (a:B)<-[:U]-(b) RETURN a.i AS k, size(collect(b.k)) + 1 AS c ORDER BY c DESC, k LIMIT 5",
    # Two hops grouped by the start node: each start's paths summed from its middle nodes' onward hops, with
    # integer keys at the extremes, keys that need evaluating or fail, and conditions on any node.
    "MATCH (a:A)-[:T]->(b)-[:T|U]-(c:B) RETURN a.x AS k, count(*) AS c ORDER BY c DESC, k LIMIT 5",
    "MATCH (a:B)-[:U|T]-(b:A)<-[:T]-(c) RETURN a.k AS k, a.j AS j, count(c) AS c",
    "MATCH (a:A)-[:T]->(b)-[:T]->(c) RETURN toStringOrNull(a.k) AS k, count(*) AS c",
    "MATCH (a:A)-[:T]->(b)-[:T]->(c) RETURN a.k * 2 AS k, count(*) AS c",
    "MATCH (a:A)-[r:T]-(b)-[s:U]-(c) WHERE a.x > 0 AND b.k IS NOT NULL AND c:A RETURN a.i AS k, count(*) AS c",
    # The same from an unlabelled start: the first hop is a scan of relationships by type, whose rows (and so
    # the groups' order and shown keys) come in relationship order.
    "MATCH (a)-[:T|U]-(b)-[:T]->(c) RETURN a.k AS k, count(*) AS c",
    "MATCH (a)<-[:U|T]-(b:A)-[:U]-(c) WHERE c.k IS NOT NULL RETURN a.j AS k, a.k AS j, count(c) AS c",
    "MATCH (a)-[:T]->(b)<-[:T]-(c:B) WHERE a.x <> 0 RETURN a.x AS k, count(*) AS c ORDER BY c DESC, k LIMIT 4",
]


@pytest.mark.parametrize("query", NEAR_END_QUERIES)
def test_near_end_groups_answer_alike(tmp_path, query):
    """Groups counted per start row and grouped per chunk of start nodes on the pool, merged in chunk order:
    the same rows in the same order (groups in the order of their first row, each showing its first row's
    key) as one thread and as the row path, with chunks of one, a few and the default size."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build_near_end(db, 97)
        answers = []
        for fast, pool, chunk in [(False, "off", 0), (True, "off", 0), (True, "eager", 1), (True, "eager", 7),
                                  (True, "default", 0)]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
            answers.append(answer(db, query, ordered=True))
        for other in answers[1:]:
            assert other == answers[0], query
        assert "k * 2" in query or not isinstance(answers[0], str), answers[0]
    finally:
        db.close()


# Grouping values of every kind: equal keys that display alike or not (2 and 2.0), NaN, Null, booleans
# beside the integers they are not.
GROUP_VALUES = [None, 0, 1, 2, 2.0, -1.5, float("nan"), "x", "y", "", True, False]


def group_kind(value):
    """The grouping key of a value as Cypher groups: 2 and 2.0 together, NaNs together, true apart from 1."""
    if value is None:
        return ("null",)
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, float) and math.isnan(value):
        return ("nan",)
    if isinstance(value, (int, float)):
        return ("number", float(value))
    return ("string", value)


# Every way a query may run: the row path on one thread, the fast paths on one thread, and the fast paths with
# the pool from the first row on (in chunks of the default size, of one and of three) and by default; then
# three of them with the paths not counted without listing them (the last of each tuple).
EVERY_PATH = [(False, "off", 0, True), (True, "off", 0, True), (True, "eager", 0, True), (True, "eager", 1, True),
              (True, "eager", 3, True), (True, "default", 0, True), (True, "off", 0, False), (True, "eager", 1, False),
              (True, "default", 0, False)]


def rows_on_every_path(db, query, parameters=None):
    """(path, rows) of the query on every path of EVERY_PATH."""
    for fast, pool, chunk, counts in EVERY_PATH:
        pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk, path_counts=counts)
        with db.begin() as tx:
            yield (fast, pool, chunk, counts), tx.execute(query, parameters or {}).data()


def set_node_values(db, values):
    """Sets every property of `values` (name -> {node i: value}; None leaves it unset) on the nodes."""
    with db.begin() as tx:
        for name, by_i in values.items():
            tx.execute(f"UNWIND $rows AS row MATCH (n {{i: row[0]}}) SET n.{name} = row[1]",
                       {"rows": [[i, v] for i, v in by_i.items() if v is not None]})
        tx.commit()


def multigraph_with_values(db, seed, uniform, deleted, salt, values):
    """seeded_multigraph with a grouping value `g` drawn from `values` and an integer `x` (or Null) on every
    node: (model, the random source drawn from, gs, xs)."""
    model = seeded_multigraph(db, seed, uniform, deleted)
    rng = random.Random(seed * salt)
    gs = {i: rng.choice(values) for i in model[0]}
    xs = {i: rng.choice([None, -3, 0, 1, 7, 2**40]) for i in model[0]}
    set_node_values(db, {"g": gs, "x": xs})
    return model, rng, gs, xs


def model_two_hop_groups(model, pattern, gs):
    """Paths per grouping key of the end node's `g`, counted in plain Python."""
    groups = {}
    for c in model_two_hop_ends(model, pattern):
        key = group_kind(gs[c])
        groups[key] = groups.get(key, 0) + 1
    return groups


@pytest.mark.parametrize("seed,uniform,deleted,values", [
    (1, False, 0, GROUP_VALUES), (2, False, 5, GROUP_VALUES), (3, True, 0, GROUP_VALUES),
    (4, True, 4, ["Oslo", "Rome", None]), (5, False, 0, [1, 2, 3, None]), (6, True, 0, [2, 2.0, float("nan")])])
def test_two_hop_groups_by_the_middle_or_far_end_match_plain_python(tmp_path, seed, uniform, deleted, values):
    """Two hops grouped by a property of the end node or of the middle node over random multigraphs
    (self-loops, parallel relationships, holes in the id range), every direction, labels, type lists and node
    conditions, with the grouping values of mixed kinds: count(*), or aggregates of that node's integers, per
    key against
    plain Python, and the rows (groups in the order of their first path, each showing its first path's
    value) the same in the same order on every path — fast paths and the pool on (eager, chunks of one and a
    few), one thread, and the row path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model, rng, gs, xs = multigraph_with_values(db, seed, uniform, deleted, 7919, values)
        for _ in range(30):
            query, pattern = random_two_hop(rng, uniform)
            # Grouped by the end node, or by the middle node.
            at = 2 if rng.random() < 0.7 else 1
            var = "abc"[at]
            aggregates = (["count(*)"] if rng.random() < 0.6 else
                          rng.sample(sorted(ONE_HOP_AGGREGATES) + sorted(NODE_AGGREGATES), rng.choice([1, 2])))
            items = [f"{var}.g AS k"] + [f"{a} AS v{i}" for i, a in enumerate(aggregates_over(aggregates, var))]
            query = query.replace("RETURN count(*) AS c", "RETURN " + ", ".join(items))
            rows_of = {}
            for path in model_two_hop_paths(model, pattern):
                rows_of.setdefault(group_kind(gs[path[at]]), []).append(path[at])
            expected = {key: aggregate_nodes(aggregates, nodes, xs) for key, nodes in rows_of.items()}
            assert_groups_every_path(db, query, True, len(aggregates), expected)
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted,values", [
    (1, False, 0, GROUP_VALUES), (2, False, 5, GROUP_VALUES), (3, True, 0, GROUP_VALUES),
    (4, True, 4, [1, 2, 3, None]), (5, False, 0, [2, 2.0, float("nan"), None]), (6, True, 0, ["x", "y", None])])
def test_two_hop_groups_by_the_start_match_plain_python(tmp_path, seed, uniform, deleted, values):
    """Two-hop counts grouped by a property of the start node over random multigraphs (self-loops, parallel
    relationships, holes in the id range): every direction, labels, type lists, conditions on the start, the
    middle and the end node, one MATCH or two, count(*) and count of the end node, the keys of mixed kinds
    (null, NaN, 2 beside 2.0). The counts per key against plain Python; the rows (groups in the order of their
    first path, showing its start's value; ties under ORDER BY c DESC, k LIMIT) the same in the same order on
    every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = seeded_multigraph(db, seed, uniform, deleted)
        ks = model[1]
        rng = random.Random(seed * 4099)
        gs = {i: rng.choice(values) for i in model[0]}
        set_node_values(db, {"g": gs})
        for _ in range(30):
            query, pattern, a_cond = random_two_hop_with_start_condition(rng, uniform)
            counted_item = rng.choice(["count(*)", "count(c)"])
            query = query.replace("RETURN count(*) AS c", f"RETURN a.g AS k, {counted_item} AS c")
            expected = {}
            for a, _, _ in model_two_hop_paths(model, pattern):
                if a_cond(ks[a]):
                    expected[group_kind(gs[a])] = expected.get(group_kind(gs[a]), 0) + 1
            for suffix in ["", " ORDER BY k", " ORDER BY c DESC, k LIMIT 5"]:
                answers = []
                for path, rows in rows_on_every_path(db, query + suffix):
                    counted = {}
                    for row in rows:
                        counted[group_kind(row["k"])] = counted.get(group_kind(row["k"]), 0) + row["c"]
                    assert len(counted) == len(rows), (query + suffix, path)
                    if "LIMIT" in suffix:
                        assert len(rows) == min(5, len(expected)), (query + suffix, path)
                        assert all(expected[key] == n for key, n in counted.items()), (query + suffix, path)
                    else:
                        assert counted == expected, (query + suffix, path)
                    answers.append(repr([canonical(r) for r in rows]))
                assert all(a == answers[0] for a in answers), (query + suffix, answers)
    finally:
        db.close()


# Values of the nodes' `x` for the aggregates grouped by the start: integers alone (answered against plain
# Python), and kinds whose min and max or sums depend on which of equal values comes first (2 beside 2.0, both
# zeros) or that sum cannot add (strings), answered alike on every path.
NODE_VALUES = [[None, -3, 0, 1, 7, 2**40], [None, 2, 2.0, 1, -1.5], [None, 0.0, -0.0, 1.5, 3.25],
              [None, "x", "y", ""], [None, 1.5, 2.5, float("nan")], [True, False, None]]


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 5), (3, True, 0), (4, True, 4)])
def test_two_hop_node_aggregates_grouped_by_the_start(tmp_path, seed, uniform, deleted):
    """Aggregates of a property of the start, middle or end node (count, sum, avg, min, max, beside count(*)
    and count(DISTINCT a)) over two hops, grouped by a property of the start node, over random multigraphs:
    every direction, labels, type lists, conditions on the start, middle and end node, one MATCH or two. Over
    integers the answers per key equal plain Python's; over every kind of NODE_VALUES the rows are the same
    in the same order on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = seeded_multigraph(db, seed, uniform, deleted)
        ks = model[1]
        rng = random.Random(seed * 3571)
        gs = {i: rng.choice(GROUP_VALUES) for i in model[0]}
        for values in NODE_VALUES:
            xs = {i: rng.choice(values) for i in model[0]}
            set_node_values(db, {"g": gs, "x": xs})
            kinds = ["count(b.x)", "sum(b.x)", "avg(b.x)", "min(b.x)", "max(b.x)"]
            for n in range(16 if values is NODE_VALUES[1] else 10):
                # One aggregate of each node of the path, in a random order.
                if n < len(kinds):
                    # Dense: no labels, types or conditions (paths from every node, which the counter takes),
                    # every aggregate at every node in turn.
                    d1, d2 = rng.choice(["->", "<-", "-"]), rng.choice(["->", "<-", "-"])
                    arrows = {"->": "-[]->", "<-": "<-[]-", "-": "-[]-"}
                    query = f"MATCH (a){arrows[d1]}(b){arrows[d2]}(c) RETURN count(*) AS c"
                    pattern = ([], d1, [], [], d2, [], [], lambda k: True, lambda k: True, True)
                    a_cond = lambda k: True
                    aggregates = rng.sample([(kinds[(n + at) % len(kinds)], at) for at in range(3)], 3)
                else:
                    query, pattern, a_cond = random_two_hop_with_start_condition(rng, uniform)
                    aggregates = rng.sample([(rng.choice(kinds), at) for at in range(3)], 3)
                aggregates += rng.choice([[], [("count(*)", 0)], [("count(DISTINCT a)", 0)]])
                texts = [aggregates_over([x], "abc"[at])[0] for x, at in aggregates]
                items = ["a.g AS k"] + [f"{x} AS v{i}" for i, x in enumerate(texts)]
                query = query.replace("RETURN count(*) AS c", "RETURN " + ", ".join(items))
                if values is NODE_VALUES[0]:
                    rows_of = {}
                    for path in model_two_hop_paths(model, pattern):
                        if a_cond(ks[path[0]]):
                            rows_of.setdefault(group_kind(gs[path[0]]), []).append(path)
                    expected = {key: tuple(len({path[0] for path in paths}) if x == "count(DISTINCT a)" else
                                           ONE_HOP_AGGREGATES[x]([xs[path[at]] for path in paths])
                                           for x, at in aggregates)
                                for key, paths in rows_of.items()}
                    assert_groups_every_path(db, query, True, len(aggregates), expected)
                    continue
                for suffix in ["", " ORDER BY k"]:
                    answers = []
                    failures = set()
                    for path, rows in rows_on_every_path_or_error(db, query + suffix):
                        if isinstance(rows, str):
                            failures.add(rows)
                        else:
                            answers.append(repr([canonical(r) for r in rows]))
                    assert not failures or not answers, (query + suffix, failures)
                    assert len(failures) <= 1 and all(a == answers[0] for a in answers), (query + suffix, answers)
    finally:
        db.close()


def rows_on_every_path_or_error(db, query):
    """rows_on_every_path, with the message of a query that fails in place of its rows."""
    for fast, pool, chunk, counts in EVERY_PATH:
        pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk, path_counts=counts)
        try:
            with db.begin() as tx:
                yield (fast, pool, chunk, counts), tx.execute(query).data()
        except pelmanor.PelmanorError as e:
            yield (fast, pool, chunk, counts), str(e)


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 5), (3, True, 0), (4, True, 4)])
def test_distinct_starts_of_two_hops_match_plain_python(tmp_path, seed, uniform, deleted):
    """count(DISTINCT a) of the start node of two hops, alone or beside count(*), grouped by a property of
    the start or not, over random multigraphs: every direction, labels, type lists, conditions on any node,
    one MATCH or two. The answers per key against plain Python, and the same rows in the same order on every
    path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = seeded_multigraph(db, seed, uniform, deleted)
        rng = random.Random(seed * 6151)
        gs = {i: rng.choice(GROUP_VALUES) for i in model[0]}
        set_node_values(db, {"g": gs})
        for _ in range(24):
            query, pattern = random_two_hop(rng, uniform)
            aggregates = rng.choice([["count(DISTINCT a)"], ["count(DISTINCT a)", "count(*)"],
                                     ["count(*)", "count(DISTINCT a)"]])
            grouped = rng.random() < 0.6
            items = (["a.g AS k"] if grouped else []) + [f"{x} AS v{i}" for i, x in enumerate(aggregates)]
            query = query.replace("RETURN count(*) AS c", "RETURN " + ", ".join(items))
            starts_of = {} if grouped else {(): []}
            for a, _, _ in model_two_hop_paths(model, pattern):
                starts_of.setdefault(group_kind(gs[a]) if grouped else (), []).append(a)
            expected = {key: tuple(len(set(starts)) if x.startswith("count(DISTINCT") else len(starts)
                                   for x in aggregates)
                        for key, starts in starts_of.items()}
            assert_groups_every_path(db, query, grouped, len(aggregates), expected)
    finally:
        db.close()


def test_start_node_groups_over_relationship_scan_see_the_transaction(tmp_path):
    """Unlabelled start nodes grouped over a scan of relationships by type, inside a transaction that has
    deleted relationships and a node and made new relationships (whose ids come after the old ones): the same
    rows in the same order with the paths on and off, and the counts those of the relationships left."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build_near_end(db, 5)
        queries = ["MATCH (a)-[:T]->(b) RETURN a.k AS k, count(*) AS c",
                   "MATCH (a)-[:T|U]-(b:A) RETURN a.j AS k, count(*) AS c",
                   "MATCH (a)<-[:U|T]-(b) RETURN a.k AS k, count(*) AS c ORDER BY c DESC LIMIT 2"]
        with db.begin() as tx:
            tx.execute("MATCH (a)-[r:T]->(b) WHERE a.i % 3 = 0 DELETE r")
            tx.execute("MATCH (n {i: 7}) DETACH DELETE n")
            tx.execute("MATCH (a), (b) WHERE a.i % 50 = 1 AND b.i % 60 = 2 CREATE (a)-[:T]->(b), (b)-[:U]->(a)")
            for query in queries:
                answers = []
                for fast, pool, chunk in [(False, "off", 0), (True, "off", 0), (True, "eager", 3),
                                          (True, "default", 0)]:
                    pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                    answers.append([repr(canonical(r)) for r in tx.execute(query).data()])
                assert all(a == answers[0] for a in answers[1:]), query
                assert answers[0]
            total = tx.execute("MATCH (a)-[:T]->(b) RETURN count(*) AS c").data()[0]["c"]
            pelmanor._set_query_paths(fast_paths=True, pool="eager", chunk=3)
            rows = tx.execute(queries[0]).data()
            assert sum(r["c"] for r in rows) == total
    finally:
        db.close()


def model_one_hop_pairs(model, pattern, values):
    """The start and far node of every row of a one-hop pattern, in plain Python (rows in no particular
    order)."""
    labels, ks, edges = model
    la, direction, types, lb, a_cond, b_cond = pattern
    for a in labels:
        if not set(la) <= set(labels[a]) or not a_cond(ks[a], values[a]):
            continue
        for _, b in model_hops(edges, a, direction, types):
            if set(lb) <= set(labels[b]) and b_cond(ks[b], values[b]):
                yield a, b


def model_one_hop_rows(model, pattern, values):
    """The far node of every row of a one-hop pattern, in plain Python (rows in no particular order)."""
    return (b for _, b in model_one_hop_pairs(model, pattern, values))


# Conditions on one node, as Cypher text over `v` and as a test of its `k` and `g` (Null fails).
ONE_HOP_CONDITIONS = [("", lambda k, g: True), ("{v}.k = 1", lambda k, g: k == 1),
                      ("{v}.k <> 0", lambda k, g: k is not None and k != 0),
                      ("{v}.k IS NULL", lambda k, g: k is None),
                      ("{v}.g IS NOT NULL AND {v}.k <> 1", lambda k, g: g is not None and k is not None and k != 1)]


def random_one_hop(rng, uniform):
    la = rng.choice([[], [], ["P"]] if uniform else [[], [], ["A"], ["B"], ["A", "B"]])
    lb = rng.choice([[], [], ["P"]] if uniform else [[], [], ["A"], ["B"], ["A", "B"]])
    types = rng.choice([[], ["KNOWS"], ["KNOWS", "Other"]] if uniform else [[], ["T"], ["U"], ["T", "U"], ["T", "Nope"]])
    direction = rng.choice(["->", "<-", "-"])
    (a_text, a_cond), (b_text, b_cond) = rng.choice(ONE_HOP_CONDITIONS), rng.choice(ONE_HOP_CONDITIONS)
    body = "[" + (":" + "|".join(types) if types else "") + "]"
    hop = {"->": f"-{body}->", "<-": f"<-{body}-", "-": f"-{body}-"}[direction]
    match = f"MATCH (a{''.join(':' + n for n in la)}){hop}(b{''.join(':' + n for n in lb)})"
    conditions = [text.format(v=v) for text, v in [(a_text, "a"), (b_text, "b")] if text]
    where = " WHERE " + " AND ".join(conditions) if conditions else ""
    return match + where, (la, direction, types, lb, a_cond, b_cond)


# The aggregates of the far node checked against plain Python (over integer `x`, with Null), each as Cypher
# text and as a function of the far nodes' `x` on the rows of a group.
ONE_HOP_AGGREGATES = {
    "count(*)": len,
    "count(b.x)": lambda xs: sum(x is not None for x in xs),
    "sum(b.x)": lambda xs: sum(x for x in xs if x is not None),
    "avg(b.x)": lambda xs: (sum(x for x in xs if x is not None) / sum(x is not None for x in xs)
                            if any(x is not None for x in xs) else None),
    "min(b.x)": lambda xs: min((x for x in xs if x is not None), default=None),
    "max(b.x)": lambda xs: max((x for x in xs if x is not None), default=None),
    "count(DISTINCT b.x)": lambda xs: len({x for x in xs if x is not None}),
}


# Aggregates of the node itself, over the nodes of a group's rows.
NODE_AGGREGATES = {"count(b)": len, "count(DISTINCT b)": lambda nodes: len(set(nodes))}


def aggregates_over(texts, var):
    """Aggregates written over `b` (ONE_HOP_AGGREGATES, NODE_AGGREGATES) written over `var` instead."""
    return [t.replace("b.", f"{var}.").replace("(b)", f"({var})").replace("DISTINCT b)", f"DISTINCT {var})")
            for t in texts]


def aggregate_nodes(texts, nodes, xs):
    """The answers of aggregates written over `b` on the rows whose node is each of `nodes` in turn (with the
    nodes' `x` as `b.x`)."""
    return tuple(NODE_AGGREGATES[t](nodes) if t in NODE_AGGREGATES else ONE_HOP_AGGREGATES[t]([xs[n] for n in nodes])
                 for t in texts)


def assert_groups_every_path(db, query, grouped, aggregates, expected):
    """The query's rows (key `k` when grouped, aggregates v0, v1, ...) per grouping key equal to `expected`,
    with ORDER BY k and without, and the same rows in the same order on every path."""
    for suffix in ["", " ORDER BY k"] if grouped else [""]:
        answers = []
        for path, rows in rows_on_every_path(db, query + suffix):
            got = {(group_kind(row["k"]) if grouped else ()): tuple(row[f"v{i}"] for i in range(aggregates))
                   for row in rows}
            assert len(got) == len(rows) and got == expected, (query + suffix, path)
            answers.append(repr([canonical(r) for r in rows]))
        assert all(a == answers[0] for a in answers), (query + suffix, answers)
    if grouped:
        # A limit after an order of the keys (one of them, by the query's text): the first rows of the same
        # order without the limit, on every path.
        order, skip, limit = LIMITED_ORDERS[zlib.crc32(query.encode()) % len(LIMITED_ORDERS)]
        pelmanor._set_query_paths(fast_paths=False, pool="off")
        with db.begin() as tx:
            whole = [repr(canonical(r)) for r in tx.execute(f"{query} ORDER BY {order}").data()]
        for path, rows in rows_on_every_path(db, f"{query} ORDER BY {order}{f' SKIP {skip}' if skip else ''} LIMIT {limit}"):
            assert [repr(canonical(r)) for r in rows] == whole[skip:skip + limit], (query, order, skip, limit, path)


# Orders over the key with a limit: (ORDER BY items, SKIP, LIMIT).
LIMITED_ORDERS = [("k", 0, 2), ("k DESC", 0, 3), ("k", 1, 2), ("k, v0 DESC", 0, 1), ("v0, k", 0, 2)]


@pytest.mark.parametrize("seed,uniform,deleted,values", [
    (1, False, 0, GROUP_VALUES), (2, False, 5, GROUP_VALUES), (3, True, 0, GROUP_VALUES),
    (4, True, 4, ["Oslo", "Rome", None]), (5, False, 0, [1, 2, 3, None]), (6, True, 0, [2, 2.0, float("nan")])])
def test_one_hop_groups_by_the_far_end_match_plain_python(tmp_path, seed, uniform, deleted, values):
    """One hop grouped by a property of the far node (or not grouped), over random multigraphs (self-loops,
    parallel relationships, holes in the id range): every direction, labels on either node or none, type
    lists, conditions on the start and on the far node; counts, and count, sum, avg, min, max and
    count(DISTINCT) of the far node's integers, and the same of the start node's, with count and
    count(DISTINCT) of the start node itself: the answers per key against plain Python, and the rows (groups
    in the order of their first row, each showing its first row's value: 2 or 2.0) the same in the same order
    on every path: fast paths and the pool on (eager, chunks of one and a few), one thread, and the row
    path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model, rng, gs, xs = multigraph_with_values(db, seed, uniform, deleted, 4079, values)
        for _ in range(30):
            match, pattern = random_one_hop(rng, uniform)
            # Each aggregate written over the far node b or the start node a.
            aggregates = [(t, rng.choice("ab")) for t in rng.sample(sorted(ONE_HOP_AGGREGATES) + sorted(NODE_AGGREGATES),
                                                                 rng.choice([1, 2, 3]))]
            grouped = rng.random() < 0.8
            items = (["b.g AS k"] if grouped else []) + [f"{aggregates_over([t], var)[0]} AS v{i}"
                                                         for i, (t, var) in enumerate(aggregates)]
            query = f"{match} RETURN {', '.join(items)}"
            rows_of = {}
            for a, b in model_one_hop_pairs(model, pattern, gs):
                rows_of.setdefault(group_kind(gs[b]) if grouped else (), []).append({"a": a, "b": b})
            if not grouped:
                rows_of.setdefault((), [])
            expected = {key: tuple(aggregate_nodes([t], [row[var] for row in group], xs)[0] for t, var in aggregates)
                        for key, group in rows_of.items()}
            assert_groups_every_path(db, query, grouped, len(aggregates), expected)
    finally:
        db.close()


def model_three_hop_paths(model, pattern):
    """The nodes (a, b, c, d) of every three-hop path, in plain Python: each relationship once per path within
    one MATCH (with two, the first hop's MATCH and the other two hops' are apart)."""
    labels, ks, edges = model
    node_labels, hops, conds, one_match = pattern

    def ok(position, x):
        return set(node_labels[position]) <= set(labels[x]) and conds[position](ks[x])

    for a in labels:
        if not ok(0, a):
            continue
        for r, b in model_hops(edges, a, *hops[0]):
            if not ok(1, b):
                continue
            for s, c in model_hops(edges, b, *hops[1]):
                if not ok(2, c) or (one_match and s == r):
                    continue
                for t, d in model_hops(edges, c, *hops[2]):
                    if ok(3, d) and t != s and not (one_match and t == r):
                        yield a, b, c, d


def model_three_hop_ends(model, pattern):
    """The end node of every three-hop path (see model_three_hop_paths)."""
    for path in model_three_hop_paths(model, pattern):
        yield path[3]


def model_three_hop_count(model, pattern):
    return sum(1 for _ in model_three_hop_ends(model, pattern))


def random_three_hop(rng, directions, uniform):
    def node_labels():
        return rng.choice([[], [], ["P"]] if uniform else [[], [], ["A"], ["B"], ["A", "B"]])

    def types():
        return rng.choice([[], ["KNOWS"], ["KNOWS", "Other"]] if uniform else [[], [], ["T"], ["U"], ["T", "Nope"]])

    def hop_text(direction, names):
        body = "[" + (":" + "|".join(names) if names else "") + "]"
        return {"->": f"-{body}->", "<-": f"<-{body}-", "-": f"-{body}-"}[direction]

    node_labels_ = [node_labels() for _ in range(4)]
    hops = [(d, types()) for d in directions]
    chosen = [rng.choice(NODE_CONDITIONS) if rng.random() < 0.4 else NODE_CONDITIONS[0] for _ in range(4)]
    one_match = rng.random() < 0.85
    texts = [f"({v}{''.join(':' + l for l in ls)})" for v, ls in zip("abcd", node_labels_)]
    first = texts[0] + hop_text(*hops[0]) + texts[1]
    rest = hop_text(*hops[1]) + texts[2] + hop_text(*hops[2]) + texts[3]
    match = f"MATCH {first}{rest}" if one_match else f"MATCH {first} MATCH (b){rest}"
    conditions = [text.format(v=v) for (text, _), v in zip(chosen, "abcd") if text]
    where = " WHERE " + " AND ".join(conditions) if conditions else ""
    query = f"{match}{where} RETURN count(*) AS c"
    return query, (node_labels_, hops, [cond for _, cond in chosen], one_match)


THREE_HOP_DIRECTIONS = [(x, y, z) for x in ("->", "<-", "-") for y in ("->", "<-", "-") for z in ("->", "<-", "-")]


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 6), (3, True, 0), (4, True, 3)])
def test_three_hop_counts_match_a_plain_count(tmp_path, seed, uniform, deleted):
    """Three-hop counts over random multigraphs dense in self-loops and parallel relationships, with holes in
    the id range: all 27 direction combinations, labels and conditions on any node (the start too), type
    lists (with a type never used), one MATCH (each relationship once per path) or two; with the fast paths
    and the pool on, eager, in chunks, and off, each against a count in plain Python."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = build_multigraph(db, seed, nodes=30 if seed % 2 else 45, rels=110 if seed % 2 else 170,
                                 uniform=uniform, deleted=deleted)
        rng = random.Random(seed * 7211)
        for directions in THREE_HOP_DIRECTIONS * 2:
            query, pattern = random_three_hop(rng, directions, uniform)
            expected = model_three_hop_count(model, pattern)
            assert_count_every_way(db, query, expected)
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted,values", [
    (1, False, 0, GROUP_VALUES), (2, False, 6, GROUP_VALUES), (3, True, 0, [2, 2.0, float("nan"), None]),
    (4, True, 3, ["Oslo", "Rome", None]), (5, False, 0, "own"), (6, True, 2, "own")])
def test_three_hop_groups_by_any_later_node_match_plain_python(tmp_path, seed, uniform, deleted, values):
    """Three hops grouped by a property of the end node, the turn node or the middle node (or not grouped) over
    random multigraphs dense in self-loops and parallel relationships, with holes in the id range: all 27
    direction combinations, labels and conditions on any node, type lists, one MATCH (no relationship twice
    in a path) or two; count(*) and count, sum, avg, min, max and count(DISTINCT) of that node's integers.
    The answers per key
    against plain Python, and the rows (groups in the order of their first path, each showing its first
    path's value: 2 or 2.0) the same in the same order on every path: fast paths and the pool on (eager,
    chunks of one and a few), one thread, and the row path. With a value of its own on every node ("own", over
    sparse graphs where a path often could only come back by the relationship it came), the order of the
    groups is the order in which their nodes are first reached."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        nodes, rels = (30, 110) if seed % 2 else (45, 170)
        if values == "own":
            rels = nodes + 10
        model = build_multigraph(db, seed, nodes=nodes, rels=rels, uniform=uniform, deleted=deleted)
        rng = random.Random(seed * 5113)
        gs = {i: (i if values == "own" else rng.choice(values)) for i in model[0]}
        xs = {i: rng.choice([None, -3, 0, 1, 7, 2**40]) for i in model[0]}
        set_node_values(db, {"g": gs, "x": xs})
        for directions in THREE_HOP_DIRECTIONS:
            query, pattern = random_three_hop(rng, directions, uniform)
            aggregates = rng.sample(sorted(ONE_HOP_AGGREGATES) + sorted(NODE_AGGREGATES), rng.choice([1, 2]))
            grouped = rng.random() < 0.85
            # Grouped by the end node, the turn node or the middle node.
            at = rng.choice([3, 3, 3, 2, 1])
            var = "abcd"[at]
            items = ([f"{var}.g AS k"] if grouped else []) + [f"{a} AS v{i}"
                                                              for i, a in enumerate(aggregates_over(aggregates, var))]
            query = query.replace("RETURN count(*) AS c", "RETURN " + ", ".join(items))
            rows_of = {} if grouped else {(): []}
            for path in model_three_hop_paths(model, pattern):
                rows_of.setdefault(group_kind(gs[path[at]]) if grouped else (), []).append(path[at])
            expected = {key: aggregate_nodes(aggregates, nodes, xs) for key, nodes in rows_of.items()}
            assert_groups_every_path(db, query, grouped, len(aggregates), expected)
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 6), (3, True, 0), (4, True, 3)])
def test_three_hop_groups_by_the_start_match_plain_python(tmp_path, seed, uniform, deleted):
    """Three hops grouped by a property of the start node over random multigraphs dense in self-loops and
    parallel relationships, with holes in the id range: all 27 direction combinations, labels and conditions
    on any node, type lists, one MATCH (no relationship twice in a path) or two; count(*), alone or beside
    count(DISTINCT a). The answers per key against plain Python, and the rows (groups in the order of their
    first path, each showing its start's value: 2 or 2.0) the same in the same order on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        nodes, rels = (30, 110) if seed % 2 else (45, 170)
        model = build_multigraph(db, seed, nodes=nodes, rels=rels, uniform=uniform, deleted=deleted)
        rng = random.Random(seed * 7433)
        gs = {i: rng.choice(GROUP_VALUES) for i in model[0]}
        set_node_values(db, {"g": gs})
        for directions in THREE_HOP_DIRECTIONS:
            query, pattern = random_three_hop(rng, directions, uniform)
            aggregates = rng.choice([["count(*)"], ["count(*)", "count(DISTINCT a)"]])
            items = ["a.g AS k"] + [f"{a} AS v{i}" for i, a in enumerate(aggregates)]
            query = query.replace("RETURN count(*) AS c", "RETURN " + ", ".join(items))
            starts_of = {}
            for path in model_three_hop_paths(model, pattern):
                starts_of.setdefault(group_kind(gs[path[0]]), []).append(path[0])
            expected = {key: (len(starts), len(set(starts)))[:len(aggregates)] for key, starts in starts_of.items()}
            assert_groups_every_path(db, query, True, len(aggregates), expected)
    finally:
        db.close()


@pytest.mark.parametrize("edges,types", [
    ([(0, 1, "T"), (1, 2, "T"), (2, 3, "T"), (2, 1, "T"), (2, 4, "T"), (4, 3, "T"), (2, 2, "T"), (1, 2, "T"),
      (5, 0, "T"), (3, 5, "T")], ["T", "T", "T"]),
    # From A the first path back to A (over a parallel relationship) could end at B only by the first hop's
    # relationship, and so could the next; a path by other relationships reaches E before one reaches B.
    ([(0, 1, "U"), (0, 2, "T"), (0, 1, "T"), (0, 1, "T"), (2, 3, "T"), (3, 4, "U")], ["", "T", "U"])])
def test_three_hop_groups_keep_the_order_of_their_first_paths(tmp_path, edges, types):
    """A few nodes, each its own group, where the first path to reach a turn node often could go on only by
    a relationship it already took (back the way it came, or around a self-loop or a parallel pair), so the
    end node there is first reached by a later path: for every direction combination, grouped by the end node,
    the turn node or the middle node, the groups come in the order of their first paths, the same rows on
    every path, and the counts those of plain Python."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        names = "ABCDEF"
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 5) AS i CREATE (:N {i: i, g: $names[i]})", {"names": list(names)})
            for a, b, typ in edges:
                tx.execute(f"MATCH (a:N {{i: $a}}), (b:N {{i: $b}}) CREATE (a)-[:{typ}]->(b)", {"a": a, "b": b})
            tx.commit()
        labels = {i: ["N"] for i in range(6)}
        true = NODE_CONDITIONS[0][1]
        for directions, at in [(d, at) for d in THREE_HOP_DIRECTIONS for at in (3, 2, 1)]:
            texts = [{"->": "-[{}]->", "<-": "<-[{}]-", "-": "-[{}]-"}[d].format(":" + t if t else "")
                     for d, t in zip(directions, types)]
            query = (f"MATCH (a:N){texts[0]}(b:N){texts[1]}(c:N){texts[2]}(d:N) "
                     f"RETURN {'abcd'[at]}.g AS k, count(*) AS c")
            pattern = ([[]] * 4, [(d, [t] if t else []) for d, t in zip(directions, types)], [true] * 4, True)
            expected = {}
            for path in model_three_hop_paths((labels, {i: None for i in range(6)}, edges), pattern):
                expected[names[path[at]]] = expected.get(names[path[at]], 0) + 1
            answers = []
            for path, rows in rows_on_every_path(db, query):
                assert {r["k"]: r["c"] for r in rows} == expected, (query, path)
                answers.append([r["k"] for r in rows])
            assert all(a == answers[0] for a in answers), (query, answers)
    finally:
        db.close()


# Aggregates whose answer depends on the order of the rows, or fails, over far nodes' values of mixed kinds:
# float sums (rounding), min and max over equal values that show apart (2 and 2.0, 0.0 and -0.0), the
# first value sum cannot add (named by the error).
ORDER_DEPENDENT = ["sum(b.f)", "avg(b.f)", "min(b.f)", "max(b.f)", "sum(b.g)", "min(b.g)", "max(b.g)",
                   "count(DISTINCT b.g)", "avg(b.x) + count(b.g)"]


@pytest.mark.parametrize("seed", range(1, 5))
def test_one_hop_far_aggregates_of_mixed_kinds_answer_as_the_row_path(tmp_path, seed):
    """Far-node aggregates over values of mixed kinds (floats whose sums depend on the order of addition,
    NaN, 2 and 2.0, -0.0, strings), with failing start conditions among them: the same rows bit for bit, or
    the same error, on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = build_multigraph(db, seed + 40, nodes=60, rels=260, deleted=3)
        rng = random.Random(seed * 131)
        floats = [0.1, 0.2, 1e16, -1e16, 1 / 3, 2.0, 2, -0.0, 0.0, float("nan"), None]
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS row MATCH (n {i: row[0]}) SET n.g = row[1], n.f = row[2], n.x = row[3]",
                       {"rows": [[i, rng.choice(GROUP_VALUES), rng.choice(floats), rng.choice([None, 1, 5])]
                                 for i in model[0]]})
            tx.commit()
        failed = 0
        for _ in range(25):
            match, _ = random_one_hop(rng, False)
            if rng.random() < 0.2:
                match += (" AND " if " WHERE " in match else " WHERE ") + "a.g * 2 > 1"  # fails on strings
            aggregates = rng.sample(ORDER_DEPENDENT, 2)
            query = f"{match} RETURN b.g AS k, {aggregates[0]} AS v0, {aggregates[1]} AS v1"
            answers = []
            for fast, pool, chunk in [(False, "off", 0), (True, "off", 0), (True, "eager", 1), (True, "default", 0)]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                answers.append(answer(db, query, ordered=True))
            assert all(a == answers[0] for a in answers[1:]), query
            failed += isinstance(answers[0], str)
        assert failed > 0
    finally:
        db.close()


def test_three_hop_counts_on_loops_alone(tmp_path):
    """Nodes whose relationships are mostly self-loops, several at a node, and parallel pairs both ways: a
    path may pass a node again but never take a relationship twice, whichever hops would share it."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("CREATE (x:P {i: 0}), (y:P {i: 1}), (z:P {i: 2}) "
                       "CREATE (x)-[:KNOWS]->(x), (x)-[:KNOWS]->(x), (x)-[:KNOWS]->(x), (y)-[:KNOWS]->(y), "
                       "(x)-[:KNOWS]->(y), (y)-[:KNOWS]->(x), (x)-[:KNOWS]->(y), (y)-[:KNOWS]->(z)")
            tx.commit()
        labels = {0: ["P"], 1: ["P"], 2: ["P"]}
        ks = {0: None, 1: None, 2: None}
        edges = [(0, 0, "KNOWS")] * 3 + [(1, 1, "KNOWS"), (0, 1, "KNOWS"), (1, 0, "KNOWS"), (0, 1, "KNOWS"),
                                         (1, 2, "KNOWS")]
        true = NODE_CONDITIONS[0][1]
        for directions in THREE_HOP_DIRECTIONS:
            pattern = ([[]] * 4, [(d, []) for d in directions], [true] * 4, True)
            texts = [{"->": "-[:KNOWS]->", "<-": "<-[:KNOWS]-", "-": "-[:KNOWS]-"}[d] for d in directions]
            query = f"MATCH (a:P){texts[0]}(b){texts[1]}(c){texts[2]}(d) RETURN count(*) AS c"
            expected = model_three_hop_count((labels, ks, edges), pattern)
            for fast, pool in [(True, "eager"), (True, "off"), (False, "off")]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool)
                with db.begin() as tx:
                    assert tx.execute(query).data() == [{"c": expected}], (query, fast, pool)
    finally:
        db.close()


def test_one_hop_far_groups_see_the_transactions_own_changes(tmp_path):
    """Grouped by the far node inside a transaction that has added self-loops and parallel relationships,
    deleted a node and set new values: the answers see them, against plain Python, and are gone with them
    after an abort."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = build_multigraph(db, 12, nodes=50, rels=200, uniform=True)
        labels, ks, edges = model
        pattern = (["P"], "->", ["KNOWS"], ["P"], lambda k, g: True, lambda k, g: True)
        # Labelled: from a scan of the start nodes; not: from a scan of the relationships, whose new ones
        # come after the old ones.
        # Each with the direction in which its grouped node is the far one.
        queries = {"MATCH (a:P)-[:KNOWS]->(b:P) RETURN b.k AS k, count(*) AS c, sum(b.i) AS s": "->",
                   "MATCH (a)<-[:KNOWS]-(b) RETURN a.k AS k, count(*) AS c, sum(a.i) AS s": "->",
                   "MATCH (a)-[:KNOWS]-(b) RETURN b.k AS k, count(*) AS c, sum(b.i) AS s": "-"}

        def expected(m, query):
            out = {}
            far = (pattern[0], queries[query]) + pattern[2:]
            for b in model_one_hop_rows(m, far, m[1]):
                c, s = out.get(group_kind(m[1][b]), (0, 0))
                out[group_kind(m[1][b])] = (c + 1, s + b)
            return out

        def got(tx, query):
            rows = tx.execute(query).data()
            return {group_kind(r["k"]): (r["c"], r["s"]) for r in rows}, repr([canonical(r) for r in rows])
        hub = edges[0][0]
        gone = next(i for i in labels if i not in edges[0][:2])
        changed_ks = {**ks, hub: 5}
        changed = ({i: l for i, l in labels.items() if i != gone}, changed_ks,
                   [e for e in edges if gone not in e[:2]] + [(hub, hub, "KNOWS")] * 2 + [(hub, edges[0][1], "KNOWS")])
        shown = {}
        for fast, pool, chunk in [(True, "eager", 0), (True, "eager", 2), (True, "default", 0), (False, "off", 0)]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
            with db.begin() as tx:
                tx.execute("MATCH (n {i: $gone}) DETACH DELETE n", {"gone": gone})
                tx.execute("MATCH (h {i: $hub}), (m {i: $m}) SET h.k = 5 CREATE (h)-[:KNOWS]->(h), "
                           "(h)-[:KNOWS]->(h), (h)-[:KNOWS]->(m)", {"hub": hub, "m": edges[0][1]})
                for query in queries:
                    counted, rows = got(tx, query)
                    assert counted == expected(changed, query), (query, fast, pool)
                    # The same rows in the same order on every path.
                    assert shown.setdefault(("changed", query), rows) == rows, (query, fast, pool, chunk)
                tx.abort()
            with db.begin() as tx:
                for query in queries:
                    counted, rows = got(tx, query)
                    assert counted == expected(model, query), (query, fast, pool)
                    assert shown.setdefault(("committed", query), rows) == rows, (query, fast, pool, chunk)
    finally:
        db.close()


def test_three_hop_counts_see_the_transactions_own_changes(tmp_path):
    """Counted inside a transaction that has added self-loops and parallel relationships and deleted a node:
    the three-hop counts (labelled, unlabelled, undirected) see them, and are gone with them after an abort."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = build_multigraph(db, 12, nodes=40, rels=150, uniform=True)
        labels, ks, edges = model
        hub = edges[0][0]
        gone = next(i for i in labels if i not in edges[0][:2])
        changed = (dict(labels), ks,
                   [e for e in edges if gone not in e[:2]] + [(hub, hub, "KNOWS")] * 2 + [(hub, edges[0][1], "KNOWS")])
        del changed[0][gone]
        true = NODE_CONDITIONS[0][1]
        cases = [("MATCH (a:P)-[:KNOWS]->(b:P)-[:KNOWS]->(c:P)-[:KNOWS]->(d:P) RETURN count(*) AS c", "->->->"),
                 ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(d) RETURN count(*) AS c", "->->->"),
                 ("MATCH (a:P)-[:KNOWS]-(b)<-[:KNOWS]-(c)-[:KNOWS]-(d) RETURN count(*) AS c", "-<--")]
        directions = {"->->->": ["->", "->", "->"], "-<--": ["-", "<-", "-"]}
        for fast, pool in [(True, "eager"), (True, "default"), (False, "off")]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool)
            with db.begin() as tx:
                change_in_transaction(tx, gone, hub, edges[0][1])
                for query, shape in cases:
                    pattern = ([[]] * 4, [(d, []) for d in directions[shape]], [true] * 4, True)
                    assert tx.execute(query).data() == [{"c": model_three_hop_count(changed, pattern)}], (query, pool)
                tx.abort()
            with db.begin() as tx:
                for query, shape in cases:
                    pattern = ([[]] * 4, [(d, []) for d in directions[shape]], [true] * 4, True)
                    assert tx.execute(query).data() == [{"c": model_three_hop_count(model, pattern)}], (query, pool)
    finally:
        db.close()


def test_three_hop_groups_see_the_transactions_own_changes(tmp_path):
    """Three hops grouped by the end node inside a transaction that has added self-loops and a parallel
    relationship, deleted a node and changed a grouping value: the groups see the changes, against plain
    Python, the same rows in the same order on every path, and the changes are gone after an abort."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, ks, edges = build_multigraph(db, 14, nodes=40, rels=150, uniform=True)
        hub = edges[0][0]
        gone = next(i for i in labels if i not in edges[0][:2])
        changed_ks = {i: k for i, k in ks.items() if i != gone}
        changed_ks[hub] = 5
        changed = ({i: l for i, l in labels.items() if i != gone}, changed_ks,
                   [e for e in edges if gone not in e[:2]] + [(hub, hub, "KNOWS")] * 2 + [(hub, edges[0][1], "KNOWS")])
        true = NODE_CONDITIONS[0][1]
        cases = [("MATCH (a:P)-[:KNOWS]->(b:P)-[:KNOWS]->(c:P)-[:KNOWS]->(d:P) "
                  "RETURN d.k AS k, count(*) AS c, sum(d.i) AS s", ["->", "->", "->"]),
                 ("MATCH (a)-[:KNOWS]-(b)<-[:KNOWS]-(c)-[:KNOWS]-(d) RETURN d.k AS k, count(*) AS c, sum(d.i) AS s",
                  ["-", "<-", "-"])]

        def expected(model, directions):
            pattern = ([[]] * 4, [(d, []) for d in directions], [true] * 4, True)
            out = {}
            for d in model_three_hop_ends(model, pattern):
                c, total = out.get(group_kind(model[1][d]), (0, 0))
                out[group_kind(model[1][d])] = (c + 1, total + d)
            return out

        shown = {}
        for fast, pool, chunk in [(True, "eager", 0), (True, "eager", 3), (True, "default", 0), (False, "off", 0)]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
            with db.begin() as tx:
                change_in_transaction(tx, gone, hub, edges[0][1])
                tx.execute("MATCH (h {i: $hub}) SET h.k = 5", {"hub": hub})
                for query, directions in cases:
                    rows = tx.execute(query).data()
                    assert {group_kind(r["k"]): (r["c"], r["s"]) for r in rows} == expected(changed, directions), \
                        (query, fast, pool, chunk)
                    assert shown.setdefault(("changed", query), rows) == rows, (query, fast, pool, chunk)
                tx.abort()
            with db.begin() as tx:
                for query, directions in cases:
                    rows = tx.execute(query).data()
                    assert {group_kind(r["k"]): (r["c"], r["s"]) for r in rows} == \
                        expected((labels, ks, edges), directions), (query, fast, pool, chunk)
                    assert shown.setdefault(("committed", query), rows) == rows, (query, fast, pool, chunk)
    finally:
        db.close()


@pytest.mark.parametrize("query", [
    "MATCH (a:A)-[:T]->(b:A) WHERE a.i > $i RETURN b.k AS k, count(*) AS c, sum(b.i) AS s",
    "MATCH (a)-[:T|U]-(b:B) WHERE b.j <> $j RETURN b.k AS k, min(b.i) AS m, count(b.j) AS c",
    "MATCH (a:B)<-[:U]-(b) WHERE a.k IN $ks RETURN b.j AS k, avg(b.i) AS v ORDER BY k",
    "MATCH (a)-[:T]->(b) WHERE a.i % $m = 1 RETURN b.k AS k, max(b.i) AS v ORDER BY v DESC LIMIT 2",
])
def test_one_hop_far_groups_read_the_parameters_on_every_path(tmp_path, query):
    """Start and far-node conditions that read parameters, tested on the pool's workers: the same rows in
    the same order on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build_near_end(db, 41)
        parameters = {"i": 120, "j": "Oslo", "ks": [2, "Lima", None], "m": 3}
        answers = [repr([canonical(r) for r in rows]) for _, rows in rows_on_every_path(db, query, parameters)]
        assert all(a == answers[0] for a in answers), query
        assert answers[0] != "[]"
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 5), (3, True, 0), (4, True, 2)])
def test_variable_length_counts_match_a_plain_count(tmp_path, seed, uniform, deleted):
    """count(*) over one variable-length hop of one to three relationships on random multigraphs dense in
    self-loops and parallel relationships, with holes in the id range: every direction, type lists (with a
    type never used), labels on either end, conditions on the far end or on both ends; with the fast paths
    and the pool on, eager, in chunks, and off, each against a count of trails in plain Python."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, ks, edges = build_multigraph(db, seed, nodes=30 if seed % 2 else 45, rels=100 if seed % 2 else 150,
                                             uniform=uniform, deleted=deleted)
        rng = random.Random(seed * 4447)
        choices = [[], ["P"]] if uniform else [[], ["A"], ["B"]]
        type_lists = [[], ["KNOWS"], ["KNOWS", "Other"]] if uniform else [[], ["T"], ["U"], ["T", "Nope"]]
        for _ in range(30):
            direction = rng.choice(["->", "<-", "-"])
            types = rng.choice(type_lists)
            lo = rng.choice([1, 1, 2, 3])
            hi = rng.choice([h for h in (1, 2, 3) if h >= lo])
            la, lb = rng.choice(choices), rng.choice(choices)
            (b_text, b_cond) = rng.choice(NODE_CONDITIONS)
            (a_text, a_cond) = rng.choice(NODE_CONDITIONS) if rng.random() < 0.3 else NODE_CONDITIONS[0]
            body = f"[{':' + '|'.join(types) if types else ''}*{lo}..{hi}]"
            arrow = {"->": f"-{body}->", "<-": f"<-{body}-", "-": f"-{body}-"}[direction]
            conditions = [t.format(v=v) for t, v in [(a_text, "a"), (b_text, "b")] if t]
            where = " WHERE " + " AND ".join(conditions) if conditions else ""
            query = (f"MATCH (a{''.join(':' + x for x in la)}){arrow}(b{''.join(':' + x for x in lb)})"
                     f"{where} RETURN count(*) AS c")

            def trails(x, used, depth):
                n = 0
                if depth >= lo and set(lb) <= set(labels[x]) and b_cond(ks[x]):
                    n += 1
                if depth < hi:
                    for r, y in model_hops(edges, x, direction, types):
                        if r not in used:
                            n += trails(y, used | {r}, depth + 1)
                return n
            expected = sum(trails(a, frozenset(), 0) for a in labels if set(la) <= set(labels[a]) and a_cond(ks[a]))
            assert_count_every_way(db, query, expected)
    finally:
        db.close()


# Conditions on one relationship alone, as Cypher text over `v` and as a test of its `w` (Null fails; a
# text is not comparable with a number, so the comparison is Null).
RELATIONSHIP_CONDITIONS = [("{v}.w > 0.5", lambda w: isinstance(w, float) and w > 0.5),
                           ("{v}.w IS NULL", lambda w: w is None),
                           ("{v}.w <= 0.5", lambda w: isinstance(w, float) and w <= 0.5)]


def model_chain_paths(labels, edges, ws, node_tests, hops, rel_tests):
    """The nodes of every path of len(hops) hops, each relationship once per path, in plain Python."""
    def go(path, depth, used):
        if depth == len(hops):
            yield path
            return
        for r, y in model_hops(edges, path[-1], *hops[depth]):
            if r not in used and rel_tests[depth](ws[r]) and node_tests[depth + 1](y):
                yield from go(path + (y,), depth + 1, used | {r})
    for a in labels:
        if node_tests[0](a):
            yield from go((a,), 0, frozenset())


def model_chain_ends(labels, edges, ws, node_tests, hops, rel_tests):
    """The end node of every path of model_chain_paths."""
    for path in model_chain_paths(labels, edges, ws, node_tests, hops, rel_tests):
        yield path[-1]


def model_chain_count(labels, ks, edges, ws, node_tests, hops, rel_tests):
    """Paths of len(hops) hops, each relationship once per path, in plain Python."""
    return sum(1 for _ in model_chain_ends(labels, edges, ws, node_tests, hops, rel_tests))


def set_relationship_weights(db):
    """Sets `w` on every relationship by its id: missing, 0.25, 0.75 or a text; the relationships as (source
    i, target i, type) and their `w`, in id order."""
    with db.begin() as tx:
        tx.execute("MATCH ()-[r]->() WITH r, id(r) % 4 AS m SET r.w = CASE m WHEN 1 THEN 0.25 WHEN 2 THEN 0.75 "
                   "WHEN 3 THEN 'x' END")
        rows = tx.execute("MATCH (s)-[r]->(t) RETURN s.i AS s, t.i AS t, type(r) AS typ, r.w AS w "
                          "ORDER BY id(r)").data()
        tx.commit()
    return [(r["s"], r["t"], r["typ"]) for r in rows], [r["w"] for r in rows]


def weighted_multigraph(db, seed, uniform, deleted):
    """build_multigraph of the size the seed picks (smaller for odd seeds) with set_relationship_weights: the
    node labels and `k` by `i`, the relationships and their `w`."""
    labels, ks, _ = build_multigraph(db, seed, nodes=30 if seed % 2 else 45, rels=110 if seed % 2 else 160,
                                     uniform=uniform, deleted=deleted)
    edges, ws = set_relationship_weights(db)
    return labels, ks, edges, ws


def random_chain_with_relationship_conditions(rng, labels, ks, uniform, chance, lengths=(2, 3)):
    """A MATCH ... WHERE of `lengths` hops (one drawn) in random directions over the graph of build_multigraph (model
    `labels` and `ks`), with random labels, type lists and conditions on the nodes, and a condition on each
    relationship with the given chance (on one at least): the text, the end node's variable, the hops as
    (direction, types), and the tests of each node and relationship in plain Python."""
    choices = [[], ["P"]] if uniform else [[], ["A"], ["B"]]
    type_lists = [[], ["KNOWS"]] if uniform else [[], ["T"], ["T", "U"]]
    length = rng.choice(lengths)
    hops = [(rng.choice(["->", "<-", "-"]), rng.choice(type_lists)) for _ in range(length)]
    node_labels = [rng.choice(choices) for _ in range(length + 1)]
    node_conds = [rng.choice(NODE_CONDITIONS) if rng.random() < 0.3 else NODE_CONDITIONS[0]
                  for _ in range(length + 1)]
    rel_conds = [rng.choice(RELATIONSHIP_CONDITIONS) if rng.random() < chance else ("", lambda w: True)
                 for _ in range(length)]
    if all(not text for text, _ in rel_conds):
        rel_conds[rng.randrange(length)] = rng.choice(RELATIONSHIP_CONDITIONS)
    nodes, rels = "abcd"[: length + 1], "rst"[:length]
    pattern = f"({nodes[0]}{''.join(':' + x for x in node_labels[0])})"
    for h, (d, types) in enumerate(hops):
        body = f"[{rels[h]}{':' + '|'.join(types) if types else ''}]"
        pattern += {"->": f"-{body}->", "<-": f"<-{body}-", "-": f"-{body}-"}[d]
        pattern += f"({nodes[h + 1]}{''.join(':' + x for x in node_labels[h + 1])})"
    conditions = [t.format(v=v) for (t, _), v in zip(node_conds, nodes) if t]
    conditions += [t.format(v=v) for (t, _), v in zip(rel_conds, rels) if t]
    node_tests = [(lambda ls, c: lambda x: set(ls) <= set(labels[x]) and c(ks[x]))(ls, c)
                  for ls, (_, c) in zip(node_labels, node_conds)]
    return (f"MATCH {pattern} WHERE {' AND '.join(conditions)}", nodes[-1], hops, node_tests,
            [c for _, c in rel_conds])


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 4), (3, True, 0)])
def test_hop_chain_counts_with_relationship_conditions(tmp_path, seed, uniform, deleted):
    """Two- and three-hop counts with conditions on relationship properties (numbers, texts, missing) on any
    hop, beside labels and conditions on nodes, over random multigraphs dense in self-loops and parallel
    relationships; every direction; with the fast paths and the pool on, eager, in chunks, and off, each
    against a count in plain Python."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, ks, edges, ws = weighted_multigraph(db, seed, uniform, deleted)
        rng = random.Random(seed * 1009)
        for _ in range(40):
            match, _, hops, node_tests, rel_tests = random_chain_with_relationship_conditions(rng, labels, ks, uniform,
                                                                                           0.6)
            expected = model_chain_count(labels, ks, edges, ws, node_tests, hops, rel_tests)
            assert_count_every_way(db, f"{match} RETURN count(*) AS c", expected)
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted,values", [
    (1, False, 0, GROUP_VALUES), (2, False, 4, GROUP_VALUES), (3, True, 0, [2, 2.0, float("nan"), None]),
    (4, True, 2, "own")])
def test_chain_groups_with_relationship_conditions_match_plain_python(tmp_path, seed, uniform, deleted, values):
    """One to three hops grouped by a property of any node after the start (or not grouped),
    with conditions on the relationships of one hop or more (numbers, texts, missing values), beside labels,
    type lists and conditions on nodes, over random multigraphs dense in self-loops and parallel
    relationships, in every direction: count(*) and aggregates of that node's integers per key against
    plain Python, and the rows
    (groups in the order of their first path, each showing that path's value: 2 or 2.0) the same in the same
    order on every path, with ORDER BY and without."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, ks, edges, ws = weighted_multigraph(db, seed, uniform, deleted)
        rng = random.Random(seed * 7919)
        gs = {i: (i if values == "own" else rng.choice(values)) for i in labels}
        xs = {i: rng.choice([None, -3, 0, 1, 7, 2**40]) for i in labels}
        set_node_values(db, {"g": gs, "x": xs})
        for _ in range(24):
            match, end, hops, node_tests, rel_tests = random_chain_with_relationship_conditions(rng, labels, ks,
                                                                                             uniform, 0.5, (1, 2, 3))
            at = rng.choice([len(hops)] * 3 + list(range(1 if len(hops) == 3 else len(hops) - 1, len(hops))))
            var = "abcd"[at]
            aggregates = rng.sample(sorted(ONE_HOP_AGGREGATES) + sorted(NODE_AGGREGATES), rng.choice([1, 1, 2]))
            grouped = rng.random() < 0.85
            items = ([f"{var}.g AS k"] if grouped else []) + [f"{a} AS v{i}"
                                                              for i, a in enumerate(aggregates_over(aggregates, var))]
            query = f"{match} RETURN {', '.join(items)}"
            rows_of = {} if grouped else {(): []}
            for path in model_chain_paths(labels, edges, ws, node_tests, hops, rel_tests):
                rows_of.setdefault(group_kind(gs[path[at]]) if grouped else (), []).append(path[at])
            expected = {key: aggregate_nodes(aggregates, nodes, xs) for key, nodes in rows_of.items()}
            assert_groups_every_path(db, query, grouped, len(aggregates), expected)
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 4), (3, True, 0), (4, True, 2)])
def test_one_hop_counts_with_relationship_conditions_match_plain_python(tmp_path, seed, uniform, deleted):
    """One hop with conditions on the relationship (numbers, texts, missing values) beside labels, type
    lists and conditions on either node, in every direction over random multigraphs: count(*) alone or
    grouped by a property of the start or of the far node, per key against plain Python, and the same rows
    in the same order on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, ks, edges, ws = weighted_multigraph(db, seed, uniform, deleted)
        rng = random.Random(seed * 2777)
        gs = {i: rng.choice(GROUP_VALUES) for i in labels}
        set_node_values(db, {"g": gs})
        for _ in range(30):
            match, _, hops, node_tests, rel_tests = random_chain_with_relationship_conditions(rng, labels, ks,
                                                                                           uniform, 1.0, (1,))
            at = rng.choice([0, 0, 1, None])
            items = ([f"{'ab'[at]}.g AS k"] if at is not None else []) + ["count(*) AS v0"]
            counted = {} if at is not None else {(): 0}
            for path in model_chain_paths(labels, edges, ws, node_tests, hops, rel_tests):
                key = group_kind(gs[path[at]]) if at is not None else ()
                counted[key] = counted.get(key, 0) + 1
            assert_groups_every_path(db, f"{match} RETURN {', '.join(items)}", at is not None, 1,
                                     {key: (n,) for key, n in counted.items()})
    finally:
        db.close()


def model_near_groups(keys, xs, edges):
    """Per start node key: relationships, then min, max and count of the far ends' x and the sum of their
    i, in plain Python."""
    groups = {}
    for a, b in edges:
        g = groups.setdefault(keys[a], [0, [], 0])
        g[0] += 1
        if xs.get(b) is not None:
            g[1].append(xs[b])
        g[2] += b
    return {k: (c, min(x) if x else None, max(x) if x else None, len(x), s) for k, (c, x, s) in groups.items()}


def test_near_groups_and_far_end_arguments_see_the_transactions_own_changes(tmp_path):
    """Counts grouped by a text key of the start node, with min, max and count of an integer of the far end
    (read ahead for every node), inside a transaction that has set, removed and changed the kinds of keys
    and arguments, made nodes and relationships and deleted some: the answers of plain Python over the
    changed graph on every path, and over the committed one after an abort."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        rng = random.Random(41)
        n = 150
        keys = {i: rng.choice(["Oslo", "Lima", "", None]) for i in range(n)}
        xs = {i: rng.choice([None, -3, 0, 5, 9, 2**62]) for i in range(n)}
        edges = []
        for _ in range(700):
            a = rng.randrange(n)
            edges.append((a, a if rng.random() < 0.05 else rng.randrange(n)))
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS row CREATE (n:P {i: row[0]}) SET n.k = row[1], n.x = row[2]",
                       {"rows": [[i, keys[i], xs[i]] for i in range(n)]})
            tx.execute("UNWIND $rows AS row MATCH (a:P {i: row[0]}), (b:P {i: row[1]}) CREATE (a)-[:T]->(b)",
                       {"rows": [list(e) for e in edges]})
            tx.commit()
        query = ("MATCH (a:P)-[r:T]->(b:P) RETURN a.k AS k, count(*) AS c, min(b.x) AS lo, max(b.x) AS hi, "
                 "count(b.x) AS n, sum(b.i) AS s")
        count_query = "MATCH (a:P)-[:T]->(b:P) RETURN a.k AS k, count(*) AS c"

        def answers(tx):
            got = {row["k"]: (row["c"], row["lo"], row["hi"], row["n"], row["s"]) for row in tx.execute(query).data()}
            counts = {row["k"]: row["c"] for row in tx.execute(count_query).data()}
            return got, counts

        # The changes, made alike in the transaction and in the model.
        changed_keys, changed_xs = dict(keys), dict(xs)
        changed_keys.update({3: "Rome", 4: None, 5: 7})
        changed_xs.update({6: -100, 7: None, 8: 2.5, 9: 10**6})
        gone = 11
        made = [(n, "Rome", -7), (n + 1, "Oslo", None)]
        changed_keys.update({i: k for i, k, _ in made})
        changed_xs.update({i: x for i, _, x in made})
        changed_edges = [e for e in edges if gone not in e and e[0] % 10 != 1]
        changed_edges += [(n, 2), (2, n), (n + 1, n), (n, n)]
        del changed_keys[gone], changed_xs[gone]
        expected = model_near_groups(changed_keys, changed_xs, changed_edges)
        before = model_near_groups(keys, xs, edges)
        for fast, pool, chunk in [(True, "eager", 0), (True, "eager", 3), (True, "default", 0), (True, "off", 0),
                                  (False, "off", 0)]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
            with db.begin() as tx:
                tx.execute("MATCH (n:P {i: 3}) SET n.k = 'Rome'")
                tx.execute("MATCH (n:P {i: 4}) REMOVE n.k")
                tx.execute("MATCH (n:P {i: 5}) SET n.k = 7")
                tx.execute("MATCH (n:P {i: 6}) SET n.x = -100")
                tx.execute("MATCH (n:P {i: 7}) REMOVE n.x")
                tx.execute("MATCH (n:P {i: 8}) SET n.x = 2.5")
                tx.execute("MATCH (n:P {i: 9}) SET n.x = 1000000")
                tx.execute("MATCH (n:P {i: $gone}) DETACH DELETE n", {"gone": gone})
                tx.execute("MATCH (a:P)-[r:T]->() WHERE a.i % 10 = 1 DELETE r")
                tx.execute("CREATE (:P {i: $i, k: 'Rome', x: -7}), (:P {i: $j, k: 'Oslo'})", {"i": n, "j": n + 1})
                tx.execute("MATCH (m:P {i: $i}), (o:P {i: $j}), (t:P {i: 2}) "
                           "CREATE (m)-[:T]->(t), (t)-[:T]->(m), (o)-[:T]->(m), (m)-[:T]->(m)", {"i": n, "j": n + 1})
                got, counts = answers(tx)
                assert got == expected, (fast, pool, chunk)
                assert counts == {k: v[0] for k, v in expected.items()}, (fast, pool, chunk)
                tx.abort()
            with db.begin() as tx:
                got, counts = answers(tx)
                assert got == before, (fast, pool, chunk)
                assert counts == {k: v[0] for k, v in before.items()}, (fast, pool, chunk)
    finally:
        db.close()


def number(w):
    return isinstance(w, (int, float)) and not isinstance(w, bool)


# Values a condition on a number meets in a relationship property: integers and floats on both sides of 2
# (2 and 2.0 equal), NaN (equal to nothing, unequal to everything, not ordered), a text, a boolean; and
# relationships without the property. Comparisons of other kinds with a number are Null, equality false.
MIXED_VALUES = [1, 2, 3, 1.5, 2.0, 2.5, float("nan"), "2", True, -(2 ** 62)]
MIXED_CONDITIONS = [("{v}.w > 2", lambda w: number(w) and w > 2),
                    ("{v}.w <= 2", lambda w: number(w) and w <= 2),
                    ("{v}.w = 2", lambda w: number(w) and w == 2),
                    ("{v}.w <> 2", lambda w: w is not None and not (number(w) and w == 2)),
                    ("{v}.w < 2.5", lambda w: number(w) and w < 2.5),
                    ("{v}.w < 2", lambda w: number(w) and w < 2),
                    ("{v}.w >= 1.5", lambda w: number(w) and w >= 1.5),
                    ("{v}.w = 2.5", lambda w: number(w) and w == 2.5),
                    ("{v}.w IS NULL", lambda w: w is None),
                    ("{v}.w >= '2'", lambda w: isinstance(w, str) and w >= "2")]


def test_hop_chain_relationship_conditions_see_the_transactions_own_changes(tmp_path):
    """Chain counts with conditions on a relationship property holding integers, floats, NaN, text and
    booleans, counted inside a transaction that has set the property (on relationships stored with and
    without properties), removed it, created relationships with it and deleted some: every way of counting
    sees those changes, and none of them after the abort."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, _, _ = build_multigraph(db, 17, nodes=24, rels=90, uniform=True)
        rng = random.Random(1717)
        with db.begin() as tx:
            rows = tx.execute("MATCH (s)-[r]->(t) RETURN id(r) AS id, s.i AS s, t.i AS t").data()
            committed = {r["id"]: [r["s"], r["t"], None] for r in rows}
            for rid in committed:
                # About a quarter keep no property at all.
                if rng.random() < 0.75:
                    committed[rid][2] = rng.choice(MIXED_VALUES)
                    tx.execute("MATCH ()-[r]->() WHERE id(r) = $id SET r.w = $w", {"id": rid, "w": committed[rid][2]})
            tx.commit()
        node_ids = sorted(labels)
        queries = []
        for _ in range(12):
            length = rng.choice([2, 3])
            directions = [rng.choice(["->", "<-", "-"]) for _ in range(length)]
            conds = [rng.choice(MIXED_CONDITIONS) if rng.random() < 0.7 else ("", lambda w: True)
                     for _ in range(length)]
            if all(not text for text, _ in conds):
                conds[0] = rng.choice(MIXED_CONDITIONS)
            rels = ["r", "s", "t"][:length]
            pattern = "(a)"
            for h, d in enumerate(directions):
                pattern += {"->": f"-[{rels[h]}:KNOWS]->", "<-": f"<-[{rels[h]}:KNOWS]-",
                            "-": f"-[{rels[h]}:KNOWS]-"}[d] + f"({'bcd'[h]})"
            where = " AND ".join(t.format(v=v) for (t, _), v in zip(conds, rels) if t)
            queries.append((f"MATCH {pattern} WHERE {where} RETURN count(*) AS c",
                            [(d, ["KNOWS"]) for d in directions], [c for _, c in conds]))

        def expected(model, hops, tests):
            ids = sorted(model)
            edges = [(model[i][0], model[i][1], "KNOWS") for i in ids]
            ws = [model[i][2] for i in ids]
            return model_chain_count(labels, None, edges, ws, [lambda x: True] * (len(hops) + 1), hops, tests)

        for fast, pool, chunk, counts in COUNT_WAYS:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk, path_counts=counts)
            changed = {rid: list(e) for rid, e in committed.items()}
            with db.begin() as tx:
                for rid in rng.sample(sorted(changed), 30):
                    w = rng.choice(MIXED_VALUES)
                    tx.execute("MATCH ()-[r]->() WHERE id(r) = $id SET r.w = $w", {"id": rid, "w": w})
                    changed[rid][2] = w
                for rid in rng.sample(sorted(changed), 10):
                    tx.execute("MATCH ()-[r]->() WHERE id(r) = $id REMOVE r.w", {"id": rid})
                    changed[rid][2] = None
                for rid in rng.sample(sorted(changed), 8):
                    tx.execute("MATCH ()-[r]->() WHERE id(r) = $id DELETE r", {"id": rid})
                    del changed[rid]
                for _ in range(15):
                    s, t, w = rng.choice(node_ids), rng.choice(node_ids), rng.choice(MIXED_VALUES + [None])
                    made = tx.execute("MATCH (s {i: $s}), (t {i: $t}) CREATE (s)-[r:KNOWS {w: $w}]->(t) "
                                      "RETURN id(r) AS id", {"s": s, "t": t, "w": w}).data()
                    changed[made[0]["id"]] = [s, t, w]
                for query, hops, tests in queries:
                    assert tx.execute(query).data() == [{"c": expected(changed, hops, tests)}], (query, fast, pool)
                tx.abort()
            with db.begin() as tx:
                for query, hops, tests in queries:
                    assert tx.execute(query).data() == [{"c": expected(committed, hops, tests)}], (query, fast, pool)
    finally:
        db.close()


# A small multigraph for chain counts with conditions on relationships: self-loops that pass one hop's
# condition and not another's, a loop without the property, a pair of relationships both ways between two
# nodes, parallel relationships with different values, a text value, a relationship of another type, and a
# node deleted (a hole in the id range). (source, target, type, w); None: no property.
LOOP_GRAPH = [(0, 0, "T", 0.25), (0, 0, "T", 0.75), (2, 2, "T", 0.75), (3, 3, "T", None),
              (0, 1, "T", 0.75), (1, 0, "T", 0.25), (1, 2, "T", 0.75), (1, 2, "T", 0.25), (2, 3, "T", 0.75),
              (3, 1, "T", 0.25), (2, 0, "T", 0.75), (4, 2, "T", "x"), (1, 3, "U", 0.75), (5, 5, "U", 0.25)]
LOOP_LABELS = {0: ["A"], 1: ["A"], 2: [], 3: ["A"], 4: [], 5: ["A"]}
# Per hop: no condition, or one that a loop at 0 meets and the other loop there does not, or missing values.
HOP_CONDITIONS = [("", lambda w: True),
                  ("{v}.w > 0.5", lambda w: isinstance(w, float) and w > 0.5),
                  ("{v}.w < 0.5", lambda w: isinstance(w, float) and w < 0.5),
                  ("{v}.w IS NULL", lambda w: w is None)]


def chain_query(directions, conditions, labels, types):
    nodes, rels = "abcd", "rst"
    pattern = f"(a{labels[0]})"
    for h, d in enumerate(directions):
        body = f"[{rels[h]}{types[h]}]"
        pattern += {"->": f"-{body}->", "<-": f"<-{body}-", "-": f"-{body}-"}[d] + f"({nodes[h + 1]}{labels[h + 1]})"
    where = " AND ".join(t.format(v=rels[h]) for h, (t, _) in enumerate(conditions) if t)
    return f"MATCH {pattern} {'WHERE ' + where if where else ''} RETURN count(*) AS c"


@pytest.fixture(scope="module")
def loop_graph(tmp_path_factory):
    db = pelmanor.open(str(tmp_path_factory.mktemp("loops") / "g.pmdb"))
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 6) AS i CREATE (:N {i: i})")
        tx.execute("MATCH (n:N {i: 6}) DELETE n")
        for i, labels in LOOP_LABELS.items():
            for label in labels:
                tx.execute(f"MATCH (n:N {{i: $i}}) SET n:{label}", {"i": i})
        for s, t, typ, w in LOOP_GRAPH:
            tx.execute(f"MATCH (s:N {{i: $s}}), (t:N {{i: $t}}) CREATE (s)-[r:{typ}]->(t) SET r.w = $w",
                       {"s": s, "t": t, "w": w})
        tx.commit()
    yield db
    db.close()


def expected_chain(directions, conditions, labels, types):
    edges = [(s, t, typ) for s, t, typ, _ in LOOP_GRAPH]
    ws = [w for _, _, _, w in LOOP_GRAPH]
    node_tests = [(lambda need: lambda x: need in ("", ":A") and (need == "" or "A" in LOOP_LABELS[x]))(label)
                  for label in labels]
    hops = [(d, [t.lstrip(":")] if t else []) for d, t in zip(directions, types)]
    return model_chain_count(LOOP_LABELS, None, edges, ws, node_tests, hops, [c for _, c in conditions])


@pytest.mark.parametrize("first", ["->", "<-", "-"])
@pytest.mark.parametrize("second", ["->", "<-", "-"])
def test_two_hop_relationship_conditions_in_every_direction(loop_graph, first, second):
    """Two hops in each pair of directions, with conditions on either relationship or both (loops passing one
    and not the other), nodes unlabelled (every node may stand anywhere) or a labelled middle node, a type on
    each hop or on neither: each way of counting against plain Python."""
    for c1 in HOP_CONDITIONS:
        for c2 in HOP_CONDITIONS:
            if not c1[0] and not c2[0]:
                continue
            for labels, types in [(["", "", ""], [":T", ":T"]), (["", ":A", ""], [":T", ":T"]),
                                  ([":A", "", ":A"], ["", ""])]:
                query = chain_query([first, second], [c1, c2], labels, types)
                assert_count_every_way(db=loop_graph, query=query,
                                       expected=expected_chain([first, second], [c1, c2], labels, types))


@pytest.mark.parametrize("first", ["->", "<-", "-"])
@pytest.mark.parametrize("second", ["->", "<-", "-"])
def test_three_hop_relationship_conditions_in_every_direction(loop_graph, first, second):
    """Three hops in every combination of directions, with conditions that self-loops meet on one hop and not
    on another: each way of counting against plain Python."""
    for third in ["->", "<-", "-"]:
        for conditions in [(HOP_CONDITIONS[1], HOP_CONDITIONS[2], HOP_CONDITIONS[0]),
                           (HOP_CONDITIONS[0], HOP_CONDITIONS[1], HOP_CONDITIONS[2]),
                           (HOP_CONDITIONS[2], HOP_CONDITIONS[3], HOP_CONDITIONS[1])]:
            for labels in [["", "", "", ""], ["", ":A", "", ":A"]]:
                directions = [first, second, third]
                query = chain_query(directions, list(conditions), labels, [":T", ":T", ":T"])
                assert_count_every_way(db=loop_graph, query=query,
                                       expected=expected_chain(directions, list(conditions), labels,
                                                               [":T", ":T", ":T"]))


def test_relationship_condition_errors_only_where_a_path_takes_the_relationship(tmp_path):
    """A condition on a relationship that fails with an error on one relationship (a text times a number):
    where no path takes that relationship (its start lacks the label every node of the path must carry) the
    counts and groups of two and three hops answer, on every way of counting; where a path takes it, every
    way fails alike."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 5) AS i CREATE (:A {i: i, g: i % 2})")
            tx.execute("CREATE (:B {i: 9})")
            for s, t, w in [(0, 1, 1.0), (1, 2, 0.25), (2, 3, 1.0), (3, 0, 1.0), (1, 4, 1.0), (4, 5, 1.0),
                            (5, 1, 0.25), (2, 2, 1.0)]:
                tx.execute("MATCH (s {i: $s}), (t {i: $t}) CREATE (s)-[:T {w: $w}]->(t)", {"s": s, "t": t, "w": w})
            tx.execute("MATCH (s:B), (t {i: 1}) CREATE (s)-[:T {w: 'x'}]->(t)")
            tx.commit()
        edges = [(0, 1, "T"), (1, 2, "T"), (2, 3, "T"), (3, 0, "T"), (1, 4, "T"), (4, 5, "T"), (5, 1, "T"),
                 (2, 2, "T")]
        ws = [1.0, 0.25, 1.0, 1.0, 1.0, 1.0, 0.25, 1.0]
        labels = {i: ["A"] for i in range(6)}
        every = lambda x: True  # noqa: E731
        for length in (2, 3):
            hops = [("->", ["T"])] * length
            nodes = "abcd"[: length + 1]
            pattern = "(a:A)" + "".join(f"-[{r}:T]->({v}:A)" for r, v in zip("rst", nodes[1:]))
            tests = [lambda w: w * 2 > 1] + [every] * (length - 1)
            paths = list(model_chain_paths(labels, edges, ws, [every] * (length + 1), hops, tests))
            assert_count_every_way(db, f"MATCH {pattern} WHERE r.w * 2 > 1 RETURN count(*) AS c", len(paths))
            expected = {}
            for path in paths:
                expected[path[-1] % 2] = expected.get(path[-1] % 2, 0) + 1
            for _, rows in rows_on_every_path(db, f"MATCH {pattern} WHERE r.w * 2 > 1 "
                                                  f"RETURN {nodes[-1]}.g AS k, count(*) AS c"):
                assert {row["k"]: row["c"] for row in rows} == expected
            # Unlabelled, the relationship from B starts a path: the condition fails on it every way.
            unlabelled = pattern.replace(":A", "")
            for fast, pool, chunk, counts in COUNT_WAYS:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk, path_counts=counts)
                with db.begin() as tx:
                    with pytest.raises(pelmanor.PelmanorError):
                        tx.execute(f"MATCH {unlabelled} WHERE r.w * 2 > 1 RETURN {nodes[-1]}.g AS k, "
                                   f"count(*) AS c").data()
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()


def test_relationship_condition_groups_see_the_transactions_own_changes(tmp_path):
    """One to three hops with a condition on a relationship, grouped by the far node, the start, the middle
    node and the turn node, and DISTINCT far nodes, inside a transaction that changed the property on some
    relationships, deleted some and created others: the same rows with the fast paths and the pool on, on
    one thread, and with the fast paths off; after the transaction is rolled back, the committed rows."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        rng = random.Random(5)
        n = 300
        with db.begin() as tx:
            tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i, g: i % 5})", {"n": n})
            tx.execute("UNWIND $rows AS row MATCH (a:P {i: row[0]}), (b:P {i: row[1]}) "
                       "CREATE (a)-[:T {w: row[2]}]->(b)",
                       {"rows": [[rng.randrange(n), rng.randrange(n), rng.random()] for _ in range(2000)]})
            tx.commit()
        queries = ["MATCH (a:P)-[r:T]->(b:P) WHERE r.w > 0.5 RETURN b.g AS k, count(*) AS c",
                   "MATCH (a:P)-[r:T]->(b:P) WHERE r.w > 0.5 RETURN a.g AS k, count(*) AS c",
                   "MATCH (a:P)-[r:T]->(b:P) WHERE r.w > 0.5 RETURN count(DISTINCT b) AS c",
                   "MATCH (a:P)-[r:T]->(b:P)-[:T]->(c:P) WHERE r.w > 0.5 RETURN c.g AS k, count(*) AS c",
                   "MATCH (a:P)-[r:T]->(b:P)-[:T]->(c:P) WHERE r.w > 0.5 RETURN b.g AS k, count(*) AS c",
                   "MATCH (a:P)-[:T]->(b:P)-[:T]->(c:P)-[r:T]->(d:P) WHERE r.w < 0.5 RETURN c.g AS k, count(*) AS c"]

        def every_way(tx):
            answers = []
            for fast, pool in [(True, "eager"), (True, "off"), (False, "off")]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool)
                answers.append([tx.execute(q).data() for q in queries])
            assert all(a == answers[0] for a in answers[1:])
            return answers[0]

        with db.begin() as tx:
            committed = every_way(tx)
        with db.begin() as tx:
            tx.execute("MATCH ()-[r:T]->() WHERE id(r) % 3 = 0 SET r.w = 1 - r.w")
            tx.execute("MATCH ()-[r:T]->() WHERE id(r) % 7 = 0 DELETE r")
            tx.execute("UNWIND range(0, 150) AS i MATCH (a:P {i: i}), (b:P {i: (i * 7) % $n}) "
                       "CREATE (a)-[:T {w: 0.9}]->(b)", {"n": n})
            changed = every_way(tx)
            assert changed != committed
            tx.abort()
        with db.begin() as tx:
            assert every_way(tx) == committed
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()


def random_grouped_query(rng):
    """A grouped aggregation over a variable-length or multi-hop pattern that the expansion kernels leave
    to the row stream: keys and arguments of mixed kinds (null, NaN, 2 vs 2.0, strings, lists, booleans),
    extremes with ties, integer totals whose partial sums pass the 64-bit bounds, and arguments that fail
    on some rows."""
    def varlen(rel, low, high):
        body = f"[{rel}{rng.choice(['', ':T', ':U', ':T|U'])}*{low}..{high}]"
        return rng.choice([f"-{body}->", f"<-{body}-", f"-{body}-"])

    shape = rng.choice(["varlen", "varlen", "three", "varlen-then-hop"])
    if shape == "varlen":
        low = rng.choice([1, 1, 2])
        pattern = f"{node(rng, 'a')}{varlen('r', low, low + rng.choice([0, 1]))}{node(rng, 'b')}"
        nodes = ["a", "b"]
    elif shape == "three":
        pattern = (f"{node(rng, 'a')}{hop(rng, 'r')}{node(rng, 'b')}{hop(rng, 's')}{node(rng, 'c')}"
                   f"{hop(rng, 't')}{node(rng, 'd')}")
        nodes = ["a", "b", "c", "d"]
    else:
        pattern = f"{node(rng, 'a')}{varlen('r', 1, 2)}{node(rng, 'b')}{hop(rng, 's')}{node(rng, 'c')}"
        nodes = ["a", "b", "c"]
    where = ""
    if rng.random() < 0.5:
        v = rng.choice(nodes)
        where = " WHERE " + rng.choice([f"{v}.k <> 1", f"{v}.j IS NOT NULL", f"NOT {v}:B", f"{v}.i % 3 <> 0"])
    key_choices = ([f"{v}.k" for v in nodes] + [f"{v}.j" for v in nodes] + [f"[{nodes[0]}.k, {nodes[-1]}.j]"]
                   + [f"{nodes[-1]}.k IS NULL", f"{nodes[0]}.i % 4"])
    keys = rng.sample(key_choices, rng.choice([0, 1, 1, 2]))
    aggregates = []
    for _ in range(rng.choice([1, 2, 3])):
        v = rng.choice(nodes)
        aggregates.append(rng.choice([
            "count(*)", f"count({v}.k)", f"count(DISTINCT {v}.j)", f"count(DISTINCT {v})", f"min({v}.k)",
            f"max({v}.j)", f"min({v}.i % 3)", f"max({v}.k)", f"sum({v}.i)", f"avg({v}.i)",
            f"sum({v}.i % 10 * 1000000000000000000)",  # partial totals past the 64-bit bounds
            f"sum(CASE WHEN {v}.i % 2 = 0 THEN 9223372036854775807 ELSE -9223372036854775807 END)",
        ]))
    if rng.random() < 0.3:
        v = rng.choice(nodes)
        aggregates.append(rng.choice([
            f"sum({v}.k)",  # fails on strings, lists and booleans
            f"max({v}.k * 2)",  # fails on strings and booleans
            f"min(10 / ({v}.i - 7))",  # fails where i is 7
        ]))
    items = [f"{k} AS k{i}" for i, k in enumerate(keys)] + [f"{a} AS v{i}" for i, a in enumerate(aggregates)]
    ret = "RETURN " + ", ".join(items)
    if rng.random() < 0.3:
        columns = [item.split(" AS ")[1] for item in items]
        ret += f" ORDER BY {rng.choice(columns)} DESC LIMIT {rng.randrange(1, 5)}"
    return f"MATCH {pattern}{where} {ret}"


@pytest.mark.parametrize("seed", range(1, 7))
def test_grouped_aggregation_in_chunks_answers_alike(tmp_path, seed):
    """Grouped aggregations that each chunk of start nodes takes in parts, merged in chunk order, against
    the pool off: the same rows in the same order (groups in the order of their first rows, the first of
    equal extremes such as 2 and 2.0), and the same error where an argument or a total fails."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, seed + 300, nodes=40 if seed % 2 else 90, rels=100 if seed % 2 else 260)
        rng = random.Random(seed * 7877)
        answered = 0
        for _ in range(40):
            query = random_grouped_query(rng)
            answers = []
            for pool, chunk in [("off", 0), ("eager", 1), ("eager", 3), ("default", 0)]:
                pelmanor._set_query_paths(fast_paths=True, pool=pool, chunk=chunk)
                answers.append(answer(db, query, ordered=True))
            for other in answers[1:]:
                assert other == answers[0], query
            answered += not isinstance(answers[0], str)
        assert answered > 10
    finally:
        db.close()


# Property values of a relationship for conditions decided from its property block: integers of every width,
# floats stored in single and double precision, NaN, texts, booleans; None: no property.
BLOCK_VALUES = [1, -7, 300, 70000, 2 ** 40, 0.25, 2.5, 0.1, 0.7, float("nan"), "x", True, None]


def number_test(op, literal):
    """A comparison with a number as Cypher answers it, for a stored value (None when missing): numbers of
    either kind compare by value; another kind is unequal and not ordered; a missing value is Null."""
    def test(v):
        if v is None:
            return False
        if isinstance(v, (bool, str)):
            return op == "<>"
        return {"<": v < literal, "<=": v <= literal, ">": v > literal, ">=": v >= literal, "=": v == literal,
                "<>": v != literal}[op]
    return test


BLOCK_CONDITIONS = [(f"{{v}}.{key} {op} {literal}", key, number_test(op, literal))
                    for key, op, literal in [("w", ">", 0.5), ("w", "=", 2.5), ("w", "<>", 1), ("w", "<", 300),
                                             ("x", ">=", 300), ("x", "<=", 0.25), ("x", "<>", 2.5),
                                             ("nokey", ">", 1)]]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_relationship_conditions_over_blocks_of_many_layouts(tmp_path, seed):
    """Chain counts with conditions on two properties of the relationships, whose blocks come in runs of one
    layout (the same keys in the same order with values of one kind and size) broken by other layouts: other
    widths and kinds of the same keys, keys missing, texts and lists before them, many keys; a property no
    relationship has. Each against plain Python, every way of counting."""
    rng = random.Random(seed * 7919)
    nodes = 24
    rels, props = [], []
    while len(rels) < 220:
        # One layout for a run of relationships: which keys, each value from which kinds.
        layout = {}
        for key in ["a", "b", "w", "x", "y"] + [f"z{i}" for i in range(rng.choice([0, 8]))]:
            if rng.random() < 0.7:
                layout[key] = rng.choice(BLOCK_VALUES[:10] if key in "wx" and rng.random() < 0.7 else BLOCK_VALUES)
        for _ in range(rng.randrange(1, 16)):
            p = {}
            for key, kind in layout.items():
                if kind is None:
                    continue
                if key in ("w", "x") and isinstance(kind, (int, float)) and not isinstance(kind, bool) \
                        and kind == kind and rng.random() < 0.5:
                    # Another value of the same kind and size.
                    kind = type(kind)(rng.choice([v for v in BLOCK_VALUES[:9] if type(v) is type(kind)]))
                p[key] = kind if key in ("w", "x") else (["l", 1] if key == "b" and rng.random() < 0.3 else kind)
            rels.append((rng.randrange(nodes), rng.randrange(nodes)))
            props.append(p)
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i})", {"n": nodes})
            tx.execute("UNWIND $rows AS row MATCH (s:N {i: row.s}), (t:N {i: row.t}) CREATE (s)-[r:T]->(t) "
                       "SET r = row.p", {"rows": [{"s": s, "t": t, "p": p} for (s, t), p in zip(rels, props)]})
            tx.commit()
        edges = [(s, t, "T") for s, t in rels]
        labels = {i: ["N"] for i in range(nodes)}
        for _ in range(30):
            length = rng.choice([2, 3])
            directions = [rng.choice(["->", "<-", "-"]) for _ in range(length)]
            conditions = [rng.sample(BLOCK_CONDITIONS, rng.choice([0, 1, 2])) for _ in range(length)]
            if not any(conditions):
                conditions[0] = [rng.choice(BLOCK_CONDITIONS)]
            names = "rst"
            query = chain_query(directions, [("", None)] * length, [""] * (length + 1), [":T"] * length)
            where = " AND ".join(text.format(v=names[h]) for h, cs in enumerate(conditions) for text, _, _ in cs)
            query = query.replace(" RETURN", f" WHERE {where} RETURN")
            rel_tests = [(lambda cs: lambda p: all(test(p.get(key)) for _, key, test in cs))(cs) for cs in conditions]
            expected = model_chain_count(labels, None, edges, props, [lambda x: True] * (length + 1),
                                         [(d, ["T"]) for d in directions], rel_tests)
            assert_count_every_way(db, query, expected)
    finally:
        db.close()


def set_relationship_values(db, values):
    """Gives every relationship a `w` from `values` by its id (None leaves it unset), and returns the model's
    relationships as read back: (source i, target i, type) and their `w`, in one order."""
    with db.begin() as tx:
        tx.execute("MATCH ()-[r]->() WITH r, $values[id(r) % size($values)] AS w SET r.w = w", {"values": values})
        tx.commit()
    with db.begin() as tx:
        rows = tx.execute("MATCH (a)-[r]->(b) RETURN a.i AS s, b.i AS t, type(r) AS typ, r.w AS w").data()
    return [(row["s"], row["t"], row["typ"]) for row in rows], [row["w"] for row in rows]


def multigraph_with_relationship_values(db, seed, uniform, deleted, salt, ws):
    """seeded_multigraph with a `w` from `ws` on every relationship (see set_relationship_values) and a
    grouping value `g` on every node: (labels, ks, the relationships, their `w`, the random source drawn
    from, gs)."""
    labels, ks, _ = seeded_multigraph(db, seed, uniform, deleted)
    edges, w_of = set_relationship_values(db, ws)
    rng = random.Random(seed * salt)
    gs = {i: rng.choice(GROUP_VALUES) for i in labels}
    set_node_values(db, {"g": gs})
    return labels, ks, edges, w_of, rng, gs


def hop_choices(uniform):
    """What a hop of a seeded multigraph may name: label lists, type lists, and the hop's text per direction
    (its relationship's brackets in place of {})."""
    if uniform:
        return [[], ["P"]], [[], ["KNOWS"], ["KNOWS", "Other"]], {"->": "-{}->", "<-": "<-{}-", "-": "-{}-"}
    return [[], ["A"], ["B"]], [[], ["T"], ["T", "U"]], {"->": "-{}->", "<-": "<-{}-", "-": "-{}-"}


# The same aggregates over the relationship's `w`.
REL_AGGREGATES = {text.replace("b.x", "r.w"): f for text, f in ONE_HOP_AGGREGATES.items()}

# Keys of one hop: none, either end, or both ends in either order.
END_KEYS = [[], ["a.g AS k0"], ["b.g AS k0"], ["a.g AS k0", "b.g AS k1"], ["b.g AS k0", "a.g AS k1"],
            ["a.g AS k0", "b.g AS k1", "a.k AS k2"]]


def groups_of(rows, keys, aggregates):
    """{grouping keys: aggregates} of the rows, with the number of rows."""
    got = {tuple(group_kind(row[f"k{i}"]) for i in range(keys)): tuple(row[f"v{i}"] for i in range(aggregates))
           for row in rows}
    return got, len(rows)


def assert_same_on_every_path(db, query):
    """The same rows in the same order (or the same error) on every path; the rows of the first."""
    answers = [(path, repr([canonical(r) for r in rows]) if isinstance(rows, list) else rows, rows)
               for path, rows in rows_on_every_path_or_error(db, query)]
    for path, text, _ in answers[1:]:
        assert text == answers[0][1], (query, path)
    return answers[0][2]


@pytest.mark.parametrize("seed,uniform,deleted,ws", [
    (1, False, 0, [None, -3, 0, 1, 7, 2**40]), (2, False, 5, [4, None, -1]), (3, True, 0, [0, 5, None, 9, 2]),
    (4, True, 4, [0.1, 1e16, -1e16, 0.7, 1 / 3, None, 2]),
    (5, False, 0, [2, 2.0, 0.0, -0.0, float("nan"), "x", True, None]), (6, True, 0, [1.5, float("inf"), -2, None]),
    # Every relationship holds a number of one kind.
    (7, False, 3, [3, -2, 7, 2**40, 0]), (8, True, 0, [11, 4, -9]), (9, False, 0, [0.5, -1.25, 1 / 3, 1e16, -0.0, 0.0]),
    (10, True, 2, [2.5, float("nan"), -7.75])])
def test_one_hop_relationship_aggregates_and_keys_at_both_ends(tmp_path, seed, uniform, deleted, ws):
    """One hop over random multigraphs (self-loops, parallel relationships, holes in the id range), every
    direction, labels, types and conditions, grouped by nothing, by a property of either end, or of both ends
    at once, with aggregates of a property of the relationship. Integer values are checked against plain
    Python; with floats (whose sums depend on the order of addition), -0.0 beside 0.0, NaN, strings and
    booleans, every path must give the same rows in the same order, or the same error."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, ks, edges, w_of, rng, gs = multigraph_with_relationship_values(db, seed, uniform, deleted, 5113, ws)
        model = (labels, ks, edges)
        integers = all(w is None or type(w) is int for w in ws)
        for _ in range(30):
            match, (la, direction, types, lb, a_cond, b_cond) = random_one_hop(rng, uniform)
            match = match.replace("[", "[r", 1)
            keys = rng.choice(END_KEYS)
            aggregates = rng.sample(sorted(REL_AGGREGATES), rng.choice([1, 2, 3]))
            items = keys + [f"{a} AS v{i}" for i, a in enumerate(aggregates)]
            order = rng.choice(["", " ORDER BY " + ", ".join(k.split(" AS ")[1] for k in keys)]) if keys else ""
            query = f"{match} RETURN {', '.join(items)}{order}"
            rows = assert_same_on_every_path(db, query)
            if not integers:
                continue
            values = {"a": gs, "b": gs}
            groups = {}
            for a in labels:
                if not set(la) <= set(labels[a]) or not a_cond(ks[a], gs[a]):
                    continue
                for index, b in model_hops(edges, a, direction, types):
                    if not set(lb) <= set(labels[b]) or not b_cond(ks[b], gs[b]):
                        continue
                    ends = {"a": a, "b": b}
                    key = tuple(group_kind((ks if k.startswith("a.k") else values[k[0]])[ends[k[0]]]) for k in keys)
                    groups.setdefault(key, []).append(w_of[index])
            if not keys:
                groups.setdefault((), [])
            expected = {key: tuple(REL_AGGREGATES[a](group) for a in aggregates) for key, group in groups.items()}
            assert isinstance(rows, list), (query, rows)
            assert groups_of(rows, len(keys), len(aggregates)) == (expected, len(expected)), query
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted,ws", [
    (1, False, 0, [None, -3, 0, 1, 7, 2**40]), (2, True, 5, [4, 9, -1]), (3, False, 0, [0.5, -1.25, 1 / 3, 1e16]),
    (4, True, 2, [2.5, 0.0, -0.0, -7.75, None]), (5, False, 0, [1.5, float("nan"), 3.25]), (6, True, 0, [2, 2.0, 5, None]),
    (7, False, 3, [4, "x", None]), (8, False, 0, [0.0, -0.0, 2.5]), (9, True, 0, [-0.0, 0.0, -2.5, None])])
def test_one_hop_grouped_by_the_start_with_aggregates_of_the_relationship(tmp_path, seed, uniform, deleted, ws):
    """One hop from every node or every node of a label, grouped by a property of the start node or not at
    all, with count(*) beside counts, sums, averages, minima and maxima of the relationship's `w` (integers,
    floats with and without zeros, NaN, integers beside floats, strings), every direction, labels and type
    lists, with or without a condition on the relationship, and no ORDER BY, so that the order of the groups
    counts too: integers against plain Python, and the same rows in the same order, or the same error, on
    every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, _, edges, w_of, rng, gs = multigraph_with_relationship_values(db, seed, uniform, deleted, 4243, ws)
        integers = all(w is None or type(w) is int for w in ws)
        label_choices, type_choices, directions = hop_choices(uniform)
        aggregates = sorted(a for a in REL_AGGREGATES if "DISTINCT" not in a)
        for _ in range(30):
            direction = rng.choice(sorted(directions))
            types, la, lb = rng.choice(type_choices), rng.choice(label_choices), rng.choice(label_choices)
            cond_text, cond = rng.choice([("", lambda w: True), ("r.w IS NOT NULL", lambda w: w is not None)])
            keyed = rng.random() < 0.7
            chosen = ["count(*)"] + rng.sample(aggregates, 2)
            items = (["a.g AS k0"] if keyed else []) + [f"{a} AS v{i}" for i, a in enumerate(chosen)]
            body = "[r" + (":" + "|".join(types) if types else "") + "]"
            query = (f"MATCH (a{''.join(':' + n for n in la)}){directions[direction].format(body)}"
                     f"(b{''.join(':' + n for n in lb)})" + (f" WHERE {cond_text}" if cond_text else "") +
                     f" RETURN {', '.join(items)}")
            rows = assert_same_on_every_path(db, query)
            if not integers:
                continue
            groups = {}
            for a in labels:
                if not set(la) <= set(labels[a]):
                    continue
                for index, b in model_hops(edges, a, direction, types):
                    if set(lb) <= set(labels[b]) and cond(w_of[index]):
                        groups.setdefault((group_kind(gs[a]),) if keyed else (), []).append(w_of[index])
            if not keyed:
                groups.setdefault((), [])
            expected = {key: tuple(REL_AGGREGATES[a](values) for a in chosen) for key, values in groups.items()}
            assert isinstance(rows, list), (query, rows)
            assert groups_of(rows, 1 if keyed else 0, len(chosen)) == (expected, len(expected)), query
    finally:
        db.close()


# Conditions on the relationship of the last hop, as Cypher text and over its `w`.
LAST_REL_CONDITIONS = [("", lambda w: True), ("r.w > 0", lambda w: w > 0), ("r.w <> 7 AND r.w < 2000", lambda w: w != 7 and w < 2000)]


@pytest.mark.parametrize("seed,uniform,deleted,ws", [
    (1, False, 0, [3, -2, 7, 2**40, 0]), (2, True, 6, [11, 4, -9, 7]), (3, False, 2, [0.5, -1.25, 1 / 3, 1e16, -0.0]),
    (4, True, 0, [2.5, float("nan"), -7.75, 7.0])])
def test_relationship_values_of_one_kind_over_one_and_two_hops(tmp_path, seed, uniform, deleted, ws):
    """Every relationship holds a number of one kind, aggregated over the last hop of one hop or two (whose
    last hop must keep clear of the first one's relationship), grouped by the start or the middle node, with
    conditions on that relationship and on the far node's labels, every direction and type list. Integers
    against plain Python; floats the same rows in the same order on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, _, edges, w_of, rng, gs = multigraph_with_relationship_values(db, seed, uniform, deleted, 7919, ws)
        integers = all(type(w) is int for w in ws)
        label_choices, type_choices, directions = hop_choices(uniform)
        for _ in range(30):
            two = rng.random() < 0.5
            d1, d2 = rng.choice(sorted(directions)), rng.choice(sorted(directions))
            t1, t2 = rng.choice(type_choices), rng.choice(type_choices)
            lb = rng.choice(label_choices)
            cond_text, cond = rng.choice(LAST_REL_CONDITIONS)
            body = "[r" + (":" + "|".join(t2) if t2 else "") + "]"
            last = directions[d2].format(body) + "(b" + "".join(":" + n for n in lb) + ")"
            first = directions[d1].format("[s" + (":" + "|".join(t1) if t1 else "") + "]") + "(m)" if two else ""
            key = rng.choice(["", "m.g" if two else "a.g"])
            aggregates = rng.sample(sorted(REL_AGGREGATES), rng.choice([1, 2]))
            items = ([f"{key} AS k0"] if key else []) + [f"{a} AS v{i}" for i, a in enumerate(aggregates)]
            query = (f"MATCH (a){first}{last}" + (f" WHERE {cond_text}" if cond_text else "") +
                     f" RETURN {', '.join(items)}" + (" ORDER BY k0" if key else ""))
            rows = assert_same_on_every_path(db, query)
            if not integers:
                continue
            groups = {} if key else {(): []}
            for a in labels:
                for first_rel, m in (model_hops(edges, a, d1, t1) if two else [(None, a)]):
                    for index, b in model_hops(edges, m, d2, t2):
                        if index == first_rel or not set(lb) <= set(labels[b]) or not cond(w_of[index]):
                            continue
                        group = (group_kind(gs[m]),) if key else ()
                        groups.setdefault(group, []).append(w_of[index])
            expected = {g: tuple(REL_AGGREGATES[a](values) for a in aggregates) for g, values in groups.items()}
            assert isinstance(rows, list), (query, rows)
            assert groups_of(rows, 1 if key else 0, len(aggregates)) == (expected, len(expected)), query
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 5), (3, True, 0), (4, True, 4)])
def test_two_hops_grouped_by_both_ends_match_plain_python(tmp_path, seed, uniform, deleted):
    """Two hops grouped by a property of the start and one of the end (in either order, with mixed kinds of
    values: 2 beside 2.0, NaN, Null), over random multigraphs, every direction, labels, type lists and node
    conditions, one MATCH or two: the paths per pair of keys against plain Python, and the same rows in the
    same order on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model, rng, gs, xs = multigraph_with_values(db, seed, uniform, deleted, 3571, GROUP_VALUES)
        for _ in range(30):
            query, pattern = random_two_hop(rng, uniform)
            start_first = rng.random() < 0.5
            keys = ["a.g AS k0", "c.g AS k1"] if start_first else ["c.g AS k0", "a.g AS k1"]
            aggregates = ["count(*)"] if rng.random() < 0.6 else rng.sample(["count(*)", "sum(c.x)", "max(c.x)"], 2)
            items = keys + [f"{a} AS v{i}" for i, a in enumerate(aggregates)]
            order = rng.choice(["", " ORDER BY k0, k1"])
            query = query.replace("RETURN count(*) AS c", "RETURN " + ", ".join(items) + order)
            groups = {}
            for a, _, c in model_two_hop_paths(model, pattern):
                key = (group_kind(gs[a]), group_kind(gs[c])) if start_first else (group_kind(gs[c]), group_kind(gs[a]))
                groups.setdefault(key, []).append(c)
            expected = {key: aggregate_nodes([a.replace("c.", "b.") for a in aggregates], cs, xs)
                        for key, cs in groups.items()}
            rows = assert_same_on_every_path(db, query)
            assert groups_of(rows, 2, len(aggregates)) == (expected, len(expected)), query
    finally:
        db.close()


def test_keys_of_far_ends_numbered_over_many_nodes(tmp_path):
    """Far-end keys are numbered for every node ahead of a large run, in blocks of node ids: over enough
    nodes for several blocks, whose keys come first in different orders, one hop grouped by the far end or
    by both ends, with a relationship property aggregated, against plain Python on every path."""
    rng = random.Random(41)
    nodes = 40000
    gs = [rng.choice(["x", "y", 2, 2.0, None, float("nan")]) if i < nodes // 2 else rng.choice([2.0, "y", "z", 7, "x"])
          for i in range(nodes)]
    edges = [(rng.randrange(nodes), rng.randrange(nodes), rng.randrange(100)) for _ in range(60000)]
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i})", {"n": nodes})
            tx.execute("UNWIND $rows AS row MATCH (n:P {i: row[0]}) SET n.g = row[1]",
                       {"rows": [[i, g] for i, g in enumerate(gs) if g is not None]})
            tx.execute("CREATE INDEX FOR (n:P) ON (n.i)")
            tx.commit()
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS row MATCH (a:P {i: row[0]}), (b:P {i: row[1]}) CREATE (a)-[:T {w: row[2]}]->(b)",
                       {"rows": [list(e) for e in edges]})
            tx.commit()
        for keys in (["b.g AS k0"], ["a.g AS k0", "b.g AS k1"], ["b.g AS k0", "a.g AS k1"]):
            query = f"MATCH (a:P)-[r:T]->(b:P) RETURN {', '.join(keys)}, count(*) AS v0, sum(r.w) AS v1"
            groups = {}
            for a, b, w in edges:
                ends = {"a": a, "b": b}
                groups.setdefault(tuple(group_kind(gs[ends[k[0]]]) for k in keys), []).append(w)
            expected = {key: (len(ws), sum(ws)) for key, ws in groups.items()}
            rows = assert_same_on_every_path(db, query)
            assert groups_of(rows, len(keys), 2) == (expected, len(expected)), query
    finally:
        db.close()


# Filters comparing the far node with the start (or with what the row holds), each as Cypher text and as a
# test in plain Python of the start's and the far node's `g` and `k` (None where Cypher's answer is Null).
def cypher_equal(x, y):
    """x = y as Cypher answers it for the values GROUP_VALUES and Null: Null with a Null side, numbers by
    value (2 = 2.0, NaN equal to nothing), other kinds by kind and value."""
    if x is None or y is None:
        return None
    numbers = (int, float)
    if isinstance(x, bool) or isinstance(y, bool):
        return type(x) is type(y) and x == y
    if isinstance(x, numbers) and isinstance(y, numbers):
        return x == y
    return type(x) is type(y) and x == y


def cypher_order(x, y, op):
    """x <op> y for an order (<, <=, >, >=) as Cypher answers it for GROUP_VALUES and Null: numbers by value
    (false beside NaN), strings and booleans among themselves, Null otherwise."""
    if x is None or y is None:
        return None
    if isinstance(x, bool) != isinstance(y, bool) or isinstance(x, str) != isinstance(y, str):
        return None
    return {"<": x < y, "<=": x <= y, ">": x > y, ">=": x >= y}[op]


def cypher_not_equal(x, y):
    equal = cypher_equal(x, y)
    return None if equal is None else not equal


ENDS_FILTERS = [
    ("a.k < {v}.k", lambda a, b: cypher_order(a["k"], b["k"], "<")),
    ("{v}.g >= a.g", lambda a, b: cypher_order(b["g"], a["g"], ">=")),
    ("a.k + 1 > {v}.k", lambda a, b: cypher_order(None if a["k"] is None else a["k"] + 1, b["k"], ">")),
    ("{v}.k <= a.k", lambda a, b: cypher_order(b["k"], a["k"], "<=")),
    ("{v}.g <> a.g", lambda a, b: cypher_not_equal(b["g"], a["g"])),
    ("a.g = {v}.g", lambda a, b: cypher_equal(a["g"], b["g"])),
    ("{v}.g = a.g", lambda a, b: cypher_equal(b["g"], a["g"])),
    ("{v}.k = a.k", lambda a, b: cypher_equal(b["k"], a["k"])),
    ("{v}.g = $p", lambda a, b: cypher_equal(b["g"], "x")),
    ("{v}.k = a.k + 1", lambda a, b: cypher_equal(b["k"], None if a["k"] is None else a["k"] + 1)),
]


@pytest.mark.parametrize("seed,uniform,deleted,values", [
    (1, False, 0, GROUP_VALUES), (2, False, 5, GROUP_VALUES + [0.0, -0.0]), (3, True, 0, ["x", "y", None, 1]),
    (4, True, 4, [1, 2, 2.0, None, True])])
def test_filters_comparing_the_two_ends_match_plain_python(tmp_path, seed, uniform, deleted, values):
    """One hop, or two, filtered by a comparison (=, <>, or an order) between a property of the far node and a
    value of the start (its property, or an expression over it, or a parameter), over random multigraphs
    with values of mixed kinds (2 beside 2.0, 0.0 beside -0.0, NaN, Null, strings, booleans): the rows per
    group of the far node against plain Python, and the same rows in the same order on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model = seeded_multigraph(db, seed, uniform, deleted)
        labels, ks, edges = model
        rng = random.Random(seed * 2029)
        gs = {i: rng.choice(values) for i in labels}
        set_node_values(db, {"g": gs})
        node = {i: {"g": gs[i], "k": ks[i]} for i in labels}
        for _ in range(40):
            two = rng.random() < 0.3
            text, test = rng.choice(ENDS_FILTERS)
            if two:
                query, pattern = random_two_hop(rng, uniform)
                query = (query.replace(" WHERE ", f" WHERE {text.format(v='c')} AND ") if " WHERE " in query
                         else query.replace(" RETURN", f" WHERE {text.format(v='c')} RETURN"))
                ends = [(a, c) for a, _, c in model_two_hop_paths(model, pattern)]
            else:
                match, (la, direction, types, lb, a_cond, b_cond) = random_one_hop(rng, uniform)
                condition = text.format(v="b")
                query = (match.replace(" WHERE ", f" WHERE {condition} AND ") if " WHERE " in match
                         else f"{match} WHERE {condition}") + " RETURN count(*) AS c"
                ends = [(a, b) for a in labels if set(la) <= set(labels[a]) and a_cond(ks[a], gs[a])
                        for _, b in model_hops(edges, a, direction, types)
                        if set(lb) <= set(labels[b]) and b_cond(ks[b], gs[b])]
            far = "c" if two else "b"
            query = query.replace("RETURN count(*) AS c", f"RETURN {far}.k AS k0, count(*) AS v0")
            groups = {}
            for a, b in ends:
                if test(node[a], node[b]) is True:
                    key = (group_kind(ks[b]),)
                    groups[key] = groups.get(key, 0) + 1
            expected = {key: (n,) for key, n in groups.items()}
            answers = []
            for path, rows in rows_on_every_path(db, query, {"p": "x"}):
                assert groups_of(rows, 1, 1) == (expected, len(expected)), (query, path)
                answers.append(repr([canonical(r) for r in rows]))
            assert all(a == answers[0] for a in answers), query
    finally:
        db.close()


@pytest.mark.parametrize("seed,uniform,deleted,values", [
    (1, False, 0, ["x", "y", "z", 1, 2, True]), (2, False, 5, ["x", "y", 3, None, False]), (3, True, 0, ["x", "y", 1]),
    (4, True, 4, ["x", 1, 2, 2.0, None]), (5, False, 0, ["x", "y", "w", "v", "u", 7])])
def test_two_hop_counts_of_equal_ends_match_plain_python(tmp_path, seed, uniform, deleted, values):
    """Two hops counted, in total or per start, where the end's property must equal the start's (`c.g = a.g`),
    over random multigraphs (self-loops, so that the second hop must keep clear of the first's relationship),
    every direction, labels and type lists, with values that are mostly strings, integers and booleans, some
    Null or 2.0 beside 2: the counts against plain Python, the same rows in the same order on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        model, rng, gs, _ = multigraph_with_values(db, seed, uniform, deleted, 6151, values)
        ks = model[1]
        for _ in range(30):
            query, pattern = random_two_hop(rng, uniform)
            text = rng.choice(["c.g = a.g", "a.g = c.g"])
            query = (query.replace(" WHERE ", f" WHERE {text} AND ") if " WHERE " in query
                     else query.replace(" RETURN", f" WHERE {text} RETURN"))
            grouped = rng.random() < 0.5
            if grouped:
                query = query.replace("RETURN count(*) AS c", "RETURN a.k AS k0, count(*) AS v0 ORDER BY k0")
            groups = {}
            for a, _, c in model_two_hop_paths(model, pattern):
                if cypher_equal(gs[c], gs[a]) is True:
                    key = (group_kind(ks[a]),) if grouped else ()
                    groups[key] = groups.get(key, 0) + 1
            rows = assert_same_on_every_path(db, query)
            assert isinstance(rows, list), (query, rows)
            if grouped:
                assert groups_of(rows, 1, 1) == ({k: (n,) for k, n in groups.items()}, len(groups)), query
            else:
                assert rows[0]["c"] == groups.get((), 0), query
    finally:
        db.close()


def test_relationship_columns_and_end_comparisons_see_the_transactions_own_changes(tmp_path):
    """Aggregates of a relationship's property, keys at both ends and filters comparing the ends, inside a
    transaction that has changed relationship properties, added and deleted relationships and changed node
    properties: every path answers from the transaction's own state, as plain Python over that state does,
    and after an abort from the state before it."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, ks, _ = build_multigraph(db, 17, nodes=60, rels=240, uniform=True)
        rng = random.Random(17)
        set_node_values(db, {"g": {i: rng.choice(["x", "y", 3, None]) for i in labels}})
        set_relationship_values(db, [5, None, -2, 9, 40])
        queries = ["MATCH (a)-[r:KNOWS]->(b) RETURN a.g AS k0, sum(r.w) AS v0, max(r.w) AS v1",
                   "MATCH (a)-[r:KNOWS]->(b) RETURN a.g AS k0, b.g AS k1, count(*) AS v0, min(r.w) AS v1",
                   "MATCH (a)-[r:KNOWS]->(b) WHERE a.g = b.g RETURN b.k AS k0, count(*) AS v0",
                   "MATCH (a)-[r:KNOWS]->(b) WHERE a.k < b.k RETURN count(*) AS v0"]

        def state(tx):
            """The graph as plain Python reads it: nodes' g and k, relationships' ends and w."""
            nodes = {r["i"]: r for r in tx.execute("MATCH (n) RETURN n.i AS i, n.g AS g, n.k AS k").data()}
            rels = tx.execute("MATCH (a)-[r:KNOWS]->(b) RETURN a.i AS s, b.i AS t, r.w AS w").data()
            return nodes, rels

        def expected(query, nodes, rels):
            groups = {}
            for rel in rels:
                a, b = nodes[rel["s"]], nodes[rel["t"]]
                if "a.g = b.g" in query and cypher_equal(a["g"], b["g"]) is not True:
                    continue
                if "a.k < b.k" in query and cypher_order(a["k"], b["k"], "<") is not True:
                    continue
                keys = {"a.g AS k0": a["g"], "b.g AS k1": b["g"], "b.k AS k0": b["k"]}
                key = tuple(group_kind(v) for text, v in keys.items() if text in query)
                groups.setdefault(key, []).append(rel["w"])
            ws_of = {key: [w for w in ws if w is not None] for key, ws in groups.items()}
            if "sum(r.w)" in query:
                return {key: (sum(ws_of[key]), max(ws_of[key], default=None)) for key in groups}
            if "min(r.w)" in query:
                return {key: (len(groups[key]), min(ws_of[key], default=None)) for key in groups}
            return {key: (len(groups[key]),) for key in groups} or {(): (0,)}

        def check(tx):
            nodes, rels = state(tx)
            for query in queries:
                keys = query.count(" AS k")
                got = groups_of(tx.execute(query).data(), keys, query.count(" AS v"))
                want = expected(query, nodes, rels)
                assert got == (want, len(want)), query

        for fast, pool, chunk, counts in EVERY_PATH:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk, path_counts=counts)
            with db.begin() as tx:
                check(tx)
                tx.execute("MATCH ()-[r:KNOWS]->() WHERE id(r) % 3 = 0 SET r.w = id(r) * 7")
                tx.execute("MATCH ()-[r:KNOWS]->() WHERE id(r) % 5 = 1 DELETE r")
                tx.execute("MATCH (a {i: 1}), (b {i: 2}) CREATE (a)-[:KNOWS {w: 1000}]->(b), (b)-[:KNOWS]->(a)")
                tx.execute("MATCH (n) WHERE n.i % 4 = 0 SET n.g = 'x', n.k = n.i % 3")
                check(tx)
                tx.abort()
            with db.begin() as tx:
                check(tx)
    finally:
        db.close()


def test_many_start_keys_under_an_order_and_a_limit(tmp_path):
    """One hop grouped by a key of the start that is its own for every start (more keys than a worker keeps
    totals for), with least, greatest, counts and lists of the relationship's value under ORDER BY the key
    and a LIMIT: the first groups against plain Python, the same on every path. A sum whose total in a group
    the LIMIT leaves out runs past 64 bits still fails on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        rng = random.Random(97)
        nodes = 5000
        rels = [(rng.randrange(nodes), rng.randrange(nodes), rng.choice([None, rng.randrange(-50, 50), 0.5 * rng.randrange(9)]))
                for _ in range(15000)]
        rels.append((rels[0][0], rels[0][1], 1))  # two relationships at least from the start of the large total
        with db.begin() as tx:
            tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i})", {"n": nodes})
            tx.execute("UNWIND $rows AS row MATCH (a:P {i: row[0]}), (b:P {i: row[1]}) "
                       "CREATE (a)-[r:T]->(b) SET r.w = row[2], r.big = CASE WHEN row[0] = $last THEN $huge ELSE 1 END",
                       {"rows": [list(r) for r in rels], "last": rels[0][0], "huge": 2**62})
            tx.commit()
        by_start = {}
        for a, _, w in rels:
            by_start.setdefault(a, []).append(w)
        for order, limit in [("", 3), (" DESC", 4)]:
            query = (f"MATCH (a:P)-[r:T]->(b:P) RETURN a.i AS k, min(r.w) AS lo, max(r.w) AS hi, count(r.w) AS n, "
                     f"count(*) AS c, size(collect(r.w)) AS s ORDER BY k{order} LIMIT {limit}")
            rows = assert_same_on_every_path(db, query)
            starts = sorted(by_start, reverse=bool(order))[:limit]
            want = []
            for a in starts:
                ws = [w for w in by_start[a] if w is not None]
                lo, hi = (min(ws), max(ws)) if ws else (None, None)
                want.append({"k": a, "lo": lo, "hi": hi, "n": len(ws), "c": len(by_start[a]), "s": len(ws)})
            assert rows == want, query
        # The group of the first relationship's start holds a total past 64 bits; the LIMIT keeps another.
        first = rels[0][0]
        order = " DESC" if first < nodes // 2 else ""
        query = f"MATCH (a:P)-[r:T]->(b:P) RETURN a.i AS k, sum(r.big) AS t ORDER BY k{order} LIMIT 1"
        answers = {str(rows) for _, rows in rows_on_every_path_or_error(db, query)}
        assert len(answers) == 1 and "long overflow" in answers.pop(), query
    finally:
        db.close()


# Keys of the start for test_start_groups_under_a_limit_against_the_plain_path, from a number in -2..29.
START_KEYS = {"integers": lambda n: n, "strings": lambda n: f"c{n + 2}" if n % 4 else f"é{n}",
              "mixed": lambda n: [None, n, float(n), f"s{n}", n + 0.5, float("nan")][n % 6]}


@pytest.mark.parametrize("kind", sorted(START_KEYS))
def test_start_groups_under_a_limit_against_the_plain_path(tmp_path, kind):
    """One and two hops grouped by a key of the start with few values (integers, Strings, or values of
    mixed kinds with Null and NaN), under ORDER BY the key and a LIMIT: least, greatest, counts and lists of
    the relationship's value of mixed kinds, with conditions that cannot fail on any node or relationship.
    The starts of the first keys alone are a small part of the nodes (some of them without relationships,
    so that they make fewer groups than the LIMIT keeps): the same rows in the same order on every path, and
    the counts against plain Python where the keys are of one kind."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        rng = random.Random(4099)
        nodes = 1200
        # Key -2 only on starts without relationships; -1 on a few starts; then 0..29.
        numbers = {i: (-2 if i % 97 == 5 else -1 if i % 89 == 3 else i % 30) for i in range(nodes)}
        keys = {i: START_KEYS[kind](n) for i, n in numbers.items()}
        bare = {i for i in numbers if numbers[i] == -2}
        ws = [None, -3, 7, 2.5, -0.0, float("nan"), "x", 2**40]
        rels = [(a, rng.randrange(nodes), rng.choice(ws)) for a in rng.choices(sorted(set(keys) - bare), k=6000)]
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS row CREATE (:P {i: row[0], g: row[1]})",
                       {"rows": [[i, keys[i]] for i in range(nodes)]})
            tx.execute("UNWIND $rows AS row MATCH (a:P {i: row[0]}), (b:P {i: row[1]}) CREATE (a)-[r:T]->(b) "
                       "SET r.w = row[2]", {"rows": [list(r) for r in rels]})
            tx.commit()
        matches = [("MATCH (a:P)-[r:T]->(b:P)", lambda a, b: True),
                   ("MATCH (a:P)-[r:T]->(b:P) WHERE b.i % 3 <> 0 AND r.w IS NOT NULL", None),
                   ("MATCH (a:P)-[r:T]->(b) WHERE a.i >= 10 OR b:P", None),
                   ("MATCH (a:P)<-[r:T]-(b:P) WHERE b.g IN [1, 2, 3]", None),
                   ("MATCH (a:P)-[r:T]->(b:P)-[:T]->(c:P) WHERE c.i < 600", None)]
        items = "count(*) AS c, min(r.w) AS lo, max(r.w) AS hi, count(r.w) AS n, collect(r.w) AS ws"
        for (match, plain), (order, skip, limit) in itertools.product(
                matches, [("k", 0, 1), ("k", 0, 3), ("k DESC", 0, 2), ("k", 2, 2), ("k, c DESC", 0, 2)]):
            query = f"{match} RETURN a.g AS k, {items} ORDER BY {order}{f' SKIP {skip}' if skip else ''} LIMIT {limit}"
            rows = assert_same_on_every_path(db, query)
            if plain is None or kind == "mixed":
                continue
            counted = {}
            for a, _, w in rels:
                c = counted.setdefault(keys[a], [0, 0])
                c[0] += 1
                c[1] += w is not None
            firsts = sorted(counted, reverse=order == "k DESC")[skip:skip + limit]
            assert [(r["k"], r["c"], r["n"]) for r in rows] == [(k, *counted[k]) for k in firsts], query
    finally:
        db.close()


@pytest.mark.parametrize("failing", [
    "WHERE r.w / r.z > 0", "WHERE a.i / a.z > 0", "WHERE b.i / r.z > 0", "WHERE r.w / r.z > 0 OR a.i > 0",
    "RETURN a.i AS k, max(r.w / r.z) AS v", "RETURN a.i AS k, r.w / r.z AS k2, count(*) AS v",
    "RETURN a.i AS k, max(r.s) AS v, sum(r.t) AS t", "WHERE r.s =~ r.p"])
def test_start_groups_under_a_limit_fail_as_the_rows_do(tmp_path, failing):
    """A start whose key comes after those that go out under ORDER BY the key and a LIMIT still has its rows
    evaluated where one of them can fail (a division by zero, a sum of a String, a bad pattern), so the
    query fails on every path; the same query with a condition that cannot fail answers on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 199) AS i CREATE (:P {i: i, z: CASE WHEN i = 150 THEN 0 ELSE 1 END})")
            tx.execute("MATCH (a:P), (b:P) WHERE b.i = (a.i + 1) % 200 OR b.i = (a.i + 7) % 200 "
                       "CREATE (a)-[:T {w: a.i + 1, z: CASE WHEN a.i = 150 THEN 0 ELSE 1 END, s: 'x', "
                       "t: CASE WHEN a.i = 150 THEN 'x' ELSE 1 END, p: CASE WHEN a.i = 150 THEN '[' ELSE 'x' END}]->(b)")
            tx.commit()
        match = "MATCH (a:P)-[r:T]->(b:P)"
        returned = "RETURN a.i AS k, count(*) AS v"
        query = (f"{match} {failing} ORDER BY k LIMIT 2" if failing.startswith("RETURN")
                 else f"{match} {failing} {returned} ORDER BY k LIMIT 2")
        for path, rows in rows_on_every_path_or_error(db, query):
            assert isinstance(rows, str), (query, path, rows)
        fine = f"{match} WHERE r.w > 0 AND a.z IS NOT NULL {returned} ORDER BY k LIMIT 2"
        assert assert_same_on_every_path(db, fine) == [{"k": 0, "v": 2}, {"k": 1, "v": 2}]
    finally:
        db.close()


@pytest.mark.parametrize("first_nan", [1.0, -1.0])
def test_far_end_groups_tied_in_order_under_a_limit(tmp_path, first_nan):
    """Keys that order as equal but group apart (a NaN and a NaN with the sign bit set) under ORDER BY k and
    a LIMIT that cuts between them: the group that comes first in row order goes out, on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        nan = math.copysign(float("nan"), first_nan)
        other = math.copysign(float("nan"), -first_nan)
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 9) AS i CREATE (:P {i: i})")
            tx.execute("UNWIND $v AS v MATCH (n:P {i: v[0]}) SET n.g = v[1]",
                       {"v": [[0, 1], [1, other], [2, nan], [3, 2], [4, other], [5, nan]]})
            tx.execute("MATCH (a:P), (b:P) WHERE b.i = (a.i + 3) % 10 OR b.i = (a.i + 5) % 10 CREATE (a)-[:K]->(b)")
        # The far end's groups made per end node, and (with a collect) per chunk of the rows.
        matches = ["MATCH (a:P)-[:K]->(b:P) RETURN b.g AS k, count(*) AS c, min(a.i) AS m",
                   "MATCH (a:P)-[:K]->(b:P) RETURN b.g AS k, count(*) AS c, collect(a.i) AS m"]
        for match, (order, limit) in itertools.product(matches, [("k DESC", 2), ("k", 3)]):
            answers = {path: [(math.copysign(1.0, r["k"]) if isinstance(r["k"], float) and math.isnan(r["k"]) else r["k"],
                               r["c"], r["m"]) for r in rows]
                       for path, rows in rows_on_every_path(db, f"{match} ORDER BY {order} LIMIT {limit}")}
            reference = answers[(False, "off", 0, True)]
            # The first row (start 0) reaches node 5, which holds `nan`: its group comes before the other
            # NaN's, and the limit keeps it alone.
            assert reference[-1][0] == first_nan and len(reference) == limit, reference
            assert all(a == reference for a in answers.values()), answers
    finally:
        db.close()


# Tests of a text property `c` of mixed kinds, as Cypher text over `v` and in plain Python (a text compared
# with another kind is unequal; Null decides nothing, so the row is dropped).
TEXT_CONDITIONS = [("{v}.c = 'x'", lambda c: c == "x" and isinstance(c, str)),
                   ("'x' = {v}.c", lambda c: c == "x" and isinstance(c, str)),
                   ("{v}.c <> 'x'", lambda c: c is not None and not (isinstance(c, str) and c == "x")),
                   ("{v}.c = ''", lambda c: c == "" and isinstance(c, str)),
                   ("{v}.c STARTS WITH 'x'", lambda c: isinstance(c, str) and c.startswith("x")),
                   ("{v}.k = 1 AND {v}.c = 'y'", lambda c: c == "y" and isinstance(c, str))]
TEXT_VALUES = [None, "x", "y", "", "xy", 1, 1.0, True, ["x"]]


@pytest.mark.parametrize("seed,uniform,deleted", [(1, False, 0), (2, False, 5), (3, True, 0), (4, True, 4)])
def test_one_hop_counts_filtered_at_either_end_match_plain_python(tmp_path, seed, uniform, deleted):
    """count(*) over one hop with a test of a property of mixed kinds on one end (an equality with a text on
    either side, an inequality, a prefix, beside another condition), labels or none at either end, every
    direction and type list, over random multigraphs with self-loops and holes in the id range: against plain
    Python, the same on every path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        labels, ks, edges = seeded_multigraph(db, seed, uniform, deleted)
        rng = random.Random(seed * 4241)
        cs = {i: rng.choice(TEXT_VALUES) for i in labels}
        set_node_values(db, {"c": cs})
        choices = [[], ["P"]] if uniform else [[], ["A"], ["B"]]
        type_lists = [[], ["KNOWS"]] if uniform else [[], ["T"], ["T", "U"]]
        for _ in range(24):
            direction, types = rng.choice(["->", "<-", "-"]), rng.choice(type_lists)
            la, lb = rng.choice(choices), rng.choice(choices)
            at = rng.choice("ab")
            text, test = rng.choice(TEXT_CONDITIONS)
            body = f"[r{':' + '|'.join(types) if types else ''}]"
            arrow = {"->": f"-{body}->", "<-": f"<-{body}-", "-": f"-{body}-"}[direction]
            query = (f"MATCH (a{''.join(':' + x for x in la)}){arrow}(b{''.join(':' + x for x in lb)}) "
                     f"WHERE {text.format(v=at)} RETURN count(*) AS c")
            k_test = (lambda x: ks[x] == 1) if "k = 1" in text else (lambda x: True)
            expected = sum(1 for a in labels if set(la) <= set(labels[a])
                           for _, b in model_hops(edges, a, direction, types) if set(lb) <= set(labels[b])
                           and test(cs[a if at == "a" else b]) and k_test(a if at == "a" else b))
            assert_count_every_way(db, query, expected)
    finally:
        db.close()


def test_one_hop_counts_filtered_at_the_start_see_the_transactions_own_changes(tmp_path):
    """A count over one hop from filtered start nodes, inside a transaction that has deleted relationships,
    added a self-loop, changed a start's text and taken the label from another: the answers see them, and
    are gone after an abort."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 59) AS i CREATE (:P {i: i, c: CASE i % 3 WHEN 0 THEN 'x' WHEN 1 THEN 'y' END})")
            tx.execute("MATCH (a:P), (b:P) WHERE b.i = (a.i * 7 + 1) % 60 OR b.i = (a.i + 5) % 60 "
                       "CREATE (a)-[:KNOWS]->(b)")
            tx.commit()
        # With and without a label on the far end (without: the lists are counted whole where the type
        # list names every type of the graph).
        queries = {"MATCH (a:P)-[:KNOWS]->(b:P) WHERE a.c = 'x' RETURN count(*) AS c": True,
                   "MATCH (a:P)-[:KNOWS]->(b) WHERE a.c = 'x' RETURN count(*) AS c": False}
        edges = [(a, (a * 7 + 1) % 60) for a in range(60)] + [(a, (a + 5) % 60) for a in range(60)]
        cs = {i: ["x", "y", None][i % 3] for i in range(60)}

        def model(edges, cs, unlabelled, far_label):
            return sum(1 for a, b in edges
                       if cs[a] == "x" and a not in unlabelled and not (far_label and b in unlabelled))
        # Node 0's relationships go; node 3 gets a self-loop; node 6 is no longer 'x' and node 1 becomes
        # 'x'; node 9 loses its label; node 2 (no text) loses one relationship, which counts nothing; node
        # 12 gets a relationship of another type.
        changed_cs = {**cs, 6: 7, 1: "x"}
        changed = [e for e in edges if e[0] != 0] + [(3, 3)]
        for fast, pool, chunk, counts in COUNT_WAYS:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk, path_counts=counts)
            with db.begin() as tx:
                for query, far_label in queries.items():
                    assert tx.execute(query).data() == [{"c": model(edges, cs, set(), far_label)}], (query, fast, pool, counts)
                tx.execute("MATCH (a:P {i: 0})-[r:KNOWS]->() DELETE r")
                tx.execute("MATCH (a:P {i: 2})-[r:KNOWS]->() WITH r LIMIT 1 DELETE r")
                tx.execute("MATCH (a:P {i: 3}) CREATE (a)-[:KNOWS]->(a)")
                # A relationship of a type new to the graph, from an 'x' start: not one the count takes.
                tx.execute("MATCH (a:P {i: 12}), (b:P {i: 13}) CREATE (a)-[:LIKES]->(b)")
                tx.execute("MATCH (a:P {i: 6}) SET a.c = 7")
                tx.execute("MATCH (a:P {i: 1}) SET a.c = 'x'")
                tx.execute("MATCH (a:P {i: 9}) REMOVE a:P")
                for query, far_label in queries.items():
                    assert tx.execute(query).data() == [{"c": model(changed, changed_cs, {9}, far_label)}], (query, fast, pool)
                tx.abort()
            with db.begin() as tx:
                for query, far_label in queries.items():
                    assert tx.execute(query).data() == [{"c": model(edges, cs, set(), far_label)}], (query, fast, pool, counts)
    finally:
        db.close()
