"""Multi-hop analytical queries on random graphs, each run three ways and compared row for row: with the
aggregation fast paths and the pool's runs from the first start node on, with both off (every row built
and aggregated the ordinary way on one thread), and with the fast paths on one thread. The graphs mix
property kinds (integers, floats with NaN, strings, booleans, lists, missing), labels, relationship types,
parallel relationships and self-loops; the queries take one to three hops in any direction, with and
without labels and types, with filters on any node and on relationship properties, aggregates of
properties at any position, DISTINCT and ORDER BY / LIMIT."""

import math
import random

import pytest

import pelmanor

KINDS = [None, 0, 1, 2, -1, 1.5, 2.0, float("nan"), "a", "b", "A", True, False, [1, 2]]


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
            f"sum({v}.i)", f"avg({v}.i)", f"min({v}.k)", f"max({v}.j)", f"collect({v}.i)",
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
            answers = []
            for fast, pool, chunk in [(False, "off", 0), (True, "off", 0), (True, "eager", 1),
                                      (True, "eager", 3), (True, "default", 0)]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                answers.append(answer(db, query, ordered))
            for other in answers[1:]:
                assert other == answers[0], query
            answered += not isinstance(answers[0], str)
        assert answered > 20
    finally:
        db.close()


def build_near_end(db, seed):
    """Start nodes whose keys mix kinds that group together (2 and 2.0), nulls, NaN, strings and lists, with
    labelled and unlabelled far ends, parallel relationships, self-loops, and integer arguments at the
    extremes of the range."""
    rng = random.Random(seed)
    keys = [None, 2, 2.0, float("nan"), "Oslo", "Lima", "", True, [1, 2], -0.0, 0]
    extremes = [-2**63, -2**63 + 1, 2**63 - 1, 0, 7, None, "x", 1.5]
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
