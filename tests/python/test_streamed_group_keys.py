"""Streamed aggregation over two hops, its groups found by the key values themselves: random graphs with
mixed property kinds (integers, floats that equal integers, -0.0, NaN, strings, booleans, lists, missing),
self-loops and parallel relationships; random grouping keys and aggregate arguments of every expression
kind (properties, CASE, string functions, arithmetic, lists, entities), some of them failing on some rows
(a division by zero, text added to a number). Every query runs with the fast paths off on one thread, on
one thread with them on, and on the pool in chunks of one, of a few and of the default size: the rows, or
the error, must be the same on every path."""

import math
import random

import pytest

import pelmanor
from query_helpers import write_graph

PATHS = [(False, "off", 0), (True, "off", 0), (True, "eager", 1), (True, "eager", 3), (True, "default", 0)]

# Values that share a grouping key in pairs (1 and 1.0, 0.0 and -0.0), that never equal themselves (NaN),
# that differ only in kind ('1' and 1), and compound ones.
KINDS = [None, 0, 1, 1.0, -0.0, 0.0, 2, 2.5, float("nan"), "1", "a", "ab", "B", True, False, [1, 2], [1.0, 2]]
# Per property: the values it takes (texts for s, numbers for w, anything for the others).
VALUES = {
    "k": KINDS, "j": KINDS, "t": KINDS,
    "s": [None, "a", "ab", "B", "1", "Ab", "\u00e9t\u00e9"],
    "w": [None, 0, 1, 1.0, -0.0, 0.0, 0.25, 0.75, 2.5, float("nan"), -1],
}


def build(path, seed, nodes, rels):
    rng = random.Random(seed)
    db = pelmanor.open(path)
    people = []
    for i in range(nodes):
        props = {"i": i}
        for key in ("k", "j", "s"):
            v = rng.choice(VALUES[key])
            if v is not None:
                props[key] = v
        people.append(props)
    edges = []
    for _ in range(rels):
        a = rng.randrange(nodes)
        b = a if rng.random() < 0.1 else rng.randrange(nodes)
        props = {}
        for key in ("w", "t"):
            v = rng.choice(VALUES[key])
            if v is not None:
                props[key] = v
        edges.append({"a": a, "b": b, "p": props})
    write_graph(db, people, edges)
    return db


# Grouping keys and aggregate arguments, over a node variable {v} and a relationship variable {r}.
KEYS = [
    "{v}.k", "{v}.s", "{r}.w", "{r}.t", "{v}.i % 3",
    "CASE WHEN {r}.w > 0.5 THEN {v}.s ELSE 'low' END",
    "CASE WHEN {v}.k < 1 THEN 'x' WHEN {v}.k < 2 THEN 1 ELSE 1.0 END",
    "CASE {v}.j WHEN 1 THEN [1, 2] WHEN 'a' THEN [1.0, 2] ELSE {v}.j END",
    "toLower({v}.s)", "substring({v}.s, 0, 1)", "size(toString({r}.w))", "toUpper({v}.s) + 'x'",
    "{v}.i * 1.0", "-0.0 * {v}.i", "[{v}.k, {r}.w]", "{v}.k IS NULL", "{v}", "{r}",
    "coalesce({v}.k, {r}.w)", "{v}.i / 4", "{v}.i / 4.0",
]
ARGUMENTS = [
    "{v}.i", "{v}.k", "{r}.w", "{v}.i * {r}.w", "{v}.i + {v}.i * 0.25",
    "CASE WHEN {r}.t > 0 THEN {v}.i ELSE 0.5 END",
    "{v}.i / ({v}.i - 39)",  # divides by zero on one node
    "{v}.k + 1",  # fails on a boolean, adds to a text, appends to a list
    "size({v}.s)", "{v}.s", "{v}.i % 5 * 1.0", "{r}.w * {v}.i - {r}.w",
]


def pick(rng, forms):
    return rng.choice(forms).format(v=rng.choice("abc"), r=rng.choice("rs"))


def random_aggregate(rng):
    arg = pick(rng, ARGUMENTS)
    return rng.choice([
        f"count(*)", f"count({arg})", f"count(DISTINCT {arg})", f"sum({arg})", f"avg({arg})",
        f"min({arg})", f"max({arg})", f"collect(DISTINCT {arg})", f"size(collect({arg}))",
    ])


def answer(db, query):
    try:
        with db.begin() as tx:
            rows = [repr(r) for r in tx.execute(query).data()]
    except pelmanor.PelmanorError as e:
        return "error: " + str(e)
    # NaN never equals itself: compare rows by their printed form, in any order.
    return sorted(rows)


@pytest.mark.parametrize("seed", range(1, 7))
def test_streamed_groups_answer_alike_on_every_path(tmp_path, seed):
    rng = random.Random(seed * 7919)
    db = build(str(tmp_path / "g.pmdb"), seed, 40, 160)
    try:
        for _ in range(14):
            keys = [pick(rng, KEYS) for _ in range(rng.choice([1, 2, 2, 3]))]
            aggregates = [random_aggregate(rng) for _ in range(rng.choice([1, 2, 3]))]
            direction = rng.choice(["(a)-[r:R]->(b)-[s:R]->(c)", "(a)<-[r:R]-(b)-[s:R]->(c:P)",
                                    "(a:P)-[r:R]->(b)<-[s:R]-(c)"])
            where = rng.choice(["", "WHERE a.i < 30", "WHERE a.i % 2 = 0 AND c.i > 3"])
            items = [f"{k} AS k{i}" for i, k in enumerate(keys)] + [f"{x} AS x{i}" for i, x in enumerate(aggregates)]
            query = f"MATCH {direction} {where} RETURN {', '.join(items)}"
            answers = []
            for fast, pool, chunk in PATHS:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                answers.append(answer(db, query))
            for path, got in zip(PATHS[1:], answers[1:]):
                assert got == answers[0], (query, path)
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()


def test_values_of_one_grouping_key_make_one_group(tmp_path):
    """Integers and the floats of their value, and the two zeros, share a group; NaNs of the same bits
    share one; a text never equals a number; a list groups by its printed form. Checked against the
    groups Python makes of the same keys, with one key and with two."""
    values = [1, 1.0, 0.0, -0.0, 0, float("nan"), float("nan"), "1", "a", "a", True, None, None, [1, 2], [1.0, 2],
              2 ** 53, float(2 ** 53), 2.5]
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, size($vs) - 1) AS i CREATE (:V {i: i})", {"vs": values})

        def python_key(v):
            if isinstance(v, bool) or v is None or isinstance(v, str):
                return (type(v).__name__, v)
            if isinstance(v, float) and math.isnan(v):
                return ("nan",)
            if isinstance(v, (int, float)):
                return ("number", v + 0.0 if isinstance(v, float) and v != int(v) else int(v))
            return ("list", repr(v))

        single = {}
        double = {}
        for i, v in enumerate(values):
            single[python_key(v)] = single.get(python_key(v), 0) + 1
            pair = (python_key(v), i % 2)
            double[pair] = double.get(pair, 0) + 1
        queries = {
            "MATCH (v:V) RETURN $vs[v.i] AS k, count(*) AS n": sorted(single.values()),
            "MATCH (v:V) RETURN $vs[v.i] AS k, v.i % 2 AS p, count(*) AS n": sorted(double.values()),
        }
        for query, want in queries.items():
            for fast, pool, chunk in PATHS:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool, chunk=chunk)
                with db.begin() as tx:
                    got = sorted(r["n"] for r in tx.execute(query, {"vs": values}).data())
                assert got == want, (query, fast, pool, chunk)
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()
