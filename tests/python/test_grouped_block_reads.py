"""Grouping keys and aggregate arguments read a block of rows at a time: each key, and each argument, is
evaluated over the whole block before the rows are grouped, where most rows of the block need it read.
These graphs are large enough for many blocks, and their degrees are skewed so that some stretches of
rows share the cells the keys read (the block read is then left for the row-by-row read) and others do
not: a query switches between the two ways as it goes. Keys and arguments fail on some rows (a division
by zero, a text added to a boolean). On one thread the rows come in one order, so the answer, or the text
of the first failure, must be the tree walk's exactly."""

import random

import pytest

import pelmanor
from query_helpers import write_graph

KINDS = [None, 0, 1, 1.0, -0.0, 2, 2.5, float("nan"), "1", "a", "B", True, [1, 2]]


def build(path, seed):
    rng = random.Random(seed)
    db = pelmanor.open(path)
    nodes = 220
    people = []
    for i in range(nodes):
        props = {"i": i}
        for key in ("k", "s"):
            v = rng.choice(KINDS if key == "k" else [None, "a", "ab", "B", "1"])
            if v is not None:
                props[key] = v
        people.append(props)
    edges = []
    for a in range(nodes):
        # A few nodes with many relationships, most with a few.
        degree = rng.choice([0, 1, 2, 3, 40]) if a % 7 else rng.choice([60, 90])
        for _ in range(degree):
            b = a if rng.random() < 0.05 else rng.randrange(nodes)
            w = rng.choice([None, 0, 1, 0.25, 0.75, 2.5, float("nan"), -1, "x"])
            edges.append({"a": a, "b": b, "p": {} if w is None else {"w": w}})
    write_graph(db, people, edges)
    return db


KEYS = [
    "{v}.k", "{v}.s", "{r}.w", "{v}.i % 3", "{v}.i / ({v}.i - 97)", "{v}.k + 1",
    "CASE WHEN {r}.w > 0.5 THEN {v}.s ELSE 'low' END", "{r}.w > 0.5", "toLower({v}.s)", "{v}",
]
ARGUMENTS = [
    "{v}.i", "{r}.w", "{v}.i * {r}.w", "{v}.k + 1", "{v}.i / ({v}.i - 53)", "CASE WHEN {r}.w > 0 THEN {v}.i END",
    "{v}.s",
]
AGGREGATES = ["count({x})", "sum({x})", "avg({x})", "min({x})", "max({x})", "count(DISTINCT {x})", "collect({x})"]


def answer(db, query):
    try:
        with db.begin() as tx:
            return sorted(repr(r) for r in tx.execute(query).data())
    except pelmanor.PelmanorError as e:
        return "error: " + str(e)


@pytest.mark.parametrize("seed", range(1, 5))
def test_block_reads_answer_as_the_tree_walk(tmp_path, seed):
    rng = random.Random(seed * 104729)
    db = build(str(tmp_path / "g.pmdb"), seed)

    def pick(forms):
        return rng.choice(forms).format(v=rng.choice("abc"), r=rng.choice("rs"))

    try:
        errors = 0
        for _ in range(16):
            keys = [pick(KEYS) for _ in range(rng.choice([1, 2, 2, 3]))]
            aggregates = [rng.choice(AGGREGATES).format(x=pick(ARGUMENTS)) for _ in range(rng.choice([1, 2]))]
            pattern = rng.choice(["(a)-[r:R]->(b)-[s:R]->(c)", "(a:P)<-[r:R]-(b)-[s:R]->(c)"])
            items = [f"{k} AS k{i}" for i, k in enumerate(keys)] + [f"{x} AS x{i}" for i, x in enumerate(aggregates)]
            query = f"MATCH {pattern} RETURN {', '.join(items)}"
            pelmanor._set_query_paths(fast_paths=False, pool="off")
            want = answer(db, query)
            pelmanor._set_query_paths(fast_paths=True, pool="off")
            got = answer(db, query)
            assert got == want, query
            errors += isinstance(want, str)
        # The keys and arguments that fail must have failed some of the queries.
        assert errors > 0
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()


def test_first_failing_row_names_the_error(tmp_path):
    """Two keys fail on different rows of one block: the row that comes first names the error, whichever
    key it is, as when the rows are read one by one."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 999) AS i CREATE (:N {i: i, t: CASE i WHEN 700 THEN true ELSE i END})")
        query = "MATCH (n:N) RETURN n.t + 1 AS k0, n.i / (n.i - 300) AS k1, count(*) AS c"
        for fast in (False, True):
            pelmanor._set_query_paths(fast_paths=fast, pool="off")
            with pytest.raises(pelmanor.PelmanorError, match="[Dd]ivi"):
                with db.begin() as tx:
                    tx.execute(query).data()
        with db.begin() as tx:
            tx.execute("MATCH (n:N {i: 300}) SET n.i = -1")
        for fast in (False, True):
            pelmanor._set_query_paths(fast_paths=fast, pool="off")
            with pytest.raises(pelmanor.PelmanorError) as failed:
                with db.begin() as tx:
                    tx.execute(query).data()
            assert "divi" not in str(failed.value).lower()
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")
        db.close()
