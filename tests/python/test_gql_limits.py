"""GQL inputs whose size once crashed the process or cost far beyond their size: long unions of value
types and long label expressions, and ranged quantified groups over several edges, which run as unions
of many arms (as hand-written Cypher unions do). Long lists give their answer; the work of a union grows
with its arms, checked against itself at twice the arms, never against a clock; and under an address-space
limit a program that cannot be held ends in MemoryError, not in a crash."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

import pelmanor


@pytest.fixture
def db(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield d
    d.close()


def gql(db, text):
    with db.begin() as tx:
        tx.execute("CREATE (:A {i: 1}), (:B {i: 2}), (:C {i: 3})-[:R]->(:C {i: 4})")
        rows = tx.execute(text, dialect="gql").data()
        tx.abort()
    return rows


def by_i(rows):
    return sorted(((r.get("i"), r["t"]) for r in rows), key=repr)


LONG = [
    # (program, expected rows as (i, t) pairs)
    ("RETURN 1 IS " + " | ".join(["INT"] * 70000) + " AS t", [(None, True)]),
    ("RETURN 1 IS NOT " + " | ".join(["STRING"] * 70000) + " AS t", [(None, True)]),
    ("RETURN 'x' IS " + " | ".join(["INT"] * 69999 + ["STRING"]) + " AS t", [(None, True)]),
    ("MATCH (n) RETURN n.i AS i, n IS LABELED " + "|".join(["A"] * 100000) + " AS t",
     [(1, True), (2, False), (3, False), (4, False)]),
    ("MATCH (n) RETURN n.i AS i, n IS LABELED " + "|".join(["Z"] * 99999 + ["B"]) + " AS t",
     [(1, False), (2, True), (3, False), (4, False)]),
    ("MATCH (n) RETURN n.i AS i, n IS NOT LABELED " + "&".join(["A"] * 100000) + " AS t",
     [(1, False), (2, True), (3, True), (4, True)]),
    ("MATCH (n) WHERE n IS LABELED " + "|".join(["C"] * 100000) + " RETURN n.i AS i, true AS t",
     [(3, True), (4, True)]),
    ("MATCH (a)-[e]->(b) RETURN a.i AS i, e IS LABELED " + "|".join(["Q"] * 100000 + ["R"]) + " AS t",
     [(3, True)]),
]


@pytest.mark.parametrize("text,rows", LONG, ids=[f"long{i}" for i in range(len(LONG))])
def test_long_type_and_label_lists_answer(db, text, rows):
    assert by_i(gql(db, text)) == sorted(rows, key=repr)


# ---------------------------------------------------------------------------------------------
# the work of a union grows with its arms


def chain(db, n=30):
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:C {i: i})", {"n": n})
        tx.execute("MATCH (a:C), (b:C) WHERE b.i = a.i + 1 CREATE (a)-[:N]->(b)")
        tx.commit()


def best_time(db, text, dialect, repeat=7):
    best = None
    rows = None
    for _ in range(repeat):
        with db.begin() as tx:
            start = time.perf_counter()
            rows = tx.execute(text, dialect=dialect).data()
            took = time.perf_counter() - start
            tx.abort()
        best = took if best is None else min(best, took)
    return best, rows


def flat_union(arms):
    return " UNION ALL ".join(["MATCH (a:C)-->()-->(b) RETURN b.i AS i"] * arms)


def two_groups(n):
    return f"MATCH (s)((x)-->(y)-->(z)){{0,{n}}}-->(m)((u)-->(v)-->(w)){{0,{n}}}-->(t) RETURN count(*) AS c"


def measured_until(measure, holds, tries=3):
    """The measurement, taken again (up to `tries` times) while it misses its bound: a pause of a busy
    machine can spoil one, while work that grows faster than the input misses it every time."""
    for _ in range(tries):
        got = measure()
        if holds(*got):
            break
    return got


def test_union_work_grows_linearly_with_its_arms(db):
    chain(db)

    def measure():
        small, rows = best_time(db, flat_union(300), None)
        assert len(rows) == 300 * 28
        large, rows = best_time(db, flat_union(600), None)
        assert len(rows) == 600 * 28
        return small, large

    small, large = measured_until(measure, lambda small, large: large <= 3 * small)
    assert large <= 3 * small, (small, large)


def test_expanded_groups_grow_linearly_with_their_arms(db):
    chain(db)
    # {0,n} twice: (n + 1)^2 arms of up to 4n relationships; against the relationships of all arms
    size_small = sum(2 * (j + k) + 2 for j in range(7) for k in range(7))
    size_large = sum(2 * (j + k) + 2 for j in range(13) for k in range(13))

    def measure():
        small, rows = best_time(db, two_groups(6), "gql")
        assert rows == [{"c": sum(max(0, 28 - 2 * (j + k)) for j in range(7) for k in range(7))}]
        large, rows = best_time(db, two_groups(12), "gql")
        assert rows == [{"c": sum(max(0, 28 - 2 * (j + k)) for j in range(13) for k in range(13))}]
        return small, large

    def holds(small, large):
        return large / size_large <= 1.5 * small / size_small

    small, large = measured_until(measure, holds)
    assert holds(small, large), (small, large)


def one_group(n):
    return f"MATCH ((x)-->(y)-->(z)){{1,{n}}} RETURN count(*) AS c"


def chain_paths(hops, nodes=30):
    """Paths of exactly `hops` relationships along a chain of `nodes` nodes: one per start node that far
    from the end."""
    return max(0, nodes - hops)


# {1,n} runs as n arms of 2, 4, ... 2n relationships: each arm's rows must cost that arm's own size, not the
# names or hops of every arm before it; the largest pair is the largest group the expansion accepts, {1,512}
# over two edges (arms of up to 1024 hops), against half its arms
@pytest.mark.parametrize("half, full, repeat", [(80, 160, 3), (256, 512, 2)])
def test_ranged_group_grows_linearly_with_its_relationships(db, half, full, repeat):
    chain(db)
    size = {n: sum(2 * k for k in range(1, n + 1)) for n in (half, full)}

    def measure():
        small, rows = best_time(db, one_group(half), "gql", repeat=repeat)
        assert rows == [{"c": sum(chain_paths(2 * k) for k in range(1, half + 1))}]
        large, rows = best_time(db, one_group(full), "gql", repeat=repeat)
        assert rows == [{"c": sum(chain_paths(2 * k) for k in range(1, full + 1))}]
        return small, large

    def holds(small, large):
        return large / size[full] <= 1.5 * small / size[half]

    small, large = measured_until(measure, holds)
    assert holds(small, large), (small, large)


def test_union_plan_grows_linearly_with_its_arms(db):
    # EXPLAIN plans and runs nothing: the whole time is the planning of the arms, each rewritten by every
    # optimizer pass that has something to look at in it
    chain(db)

    def measure():
        small, _ = best_time(db, "EXPLAIN " + flat_union(2400), None, repeat=5)
        large, _ = best_time(db, "EXPLAIN " + flat_union(4800), None, repeat=5)
        return small, large

    small, large = measured_until(measure, lambda small, large: large <= 3 * small)
    assert large <= 3 * small, (small, large)
    with db.begin() as tx:
        rows = tx.execute(flat_union(2400)).data()
    # two hops along a chain of 30 nodes start at each of its first 28 nodes
    assert len(rows) == 2400 * chain_paths(2)
    assert sorted({r["i"] for r in rows}) == list(range(2, 30))


UNION_CHILD = textwrap.dedent(r"""
    import sys, os, tempfile
    import pelmanor
    arms = int(sys.argv[1])
    db = pelmanor.open(os.path.join(tempfile.mkdtemp(), "g.pmdb"))
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 2) AS i CREATE (:C {i: i})")
        tx.execute("MATCH (a:C), (b:C) WHERE b.i = a.i + 1 CREATE (a)-[:N]->(b)")
        tx.commit()
    text = " UNION ALL ".join(["MATCH (a:C)-->(b) RETURN b.i AS i"] * arms)
    with db.begin() as tx:
        explained = tx.execute("EXPLAIN " + text)
        rows = tx.execute(text).data()
    print(len(rows), sorted({r["i"] for r in rows}), flush=True)
""")


def test_union_of_thousands_of_arms_plans_and_runs():
    # a union nests one level per arm; nine thousand arms stay within what planning accepts, and the
    # passes over the plan must not run out of stack on the way down
    done = subprocess.run([sys.executable, "-c", UNION_CHILD, "9000"], capture_output=True, text=True,
                          timeout=300, env=dict(os.environ))
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert done.stdout.strip() == "18000 [1, 2]"


# ---------------------------------------------------------------------------------------------
# under an address-space limit

CHILD = textwrap.dedent(r"""
    import resource, sys, os, tempfile
    import pelmanor
    limit_mb, text = int(sys.argv[1]), sys.argv[2]
    d = tempfile.mkdtemp()
    db = pelmanor.open(os.path.join(d, "g.pmdb"))
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 29) AS i CREATE (:C {i: i})")
        tx.execute("MATCH (a:C), (b:C) WHERE b.i = a.i + 1 CREATE (a)-[:N]->(b)")
        tx.commit()
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + (limit_mb << 20), resource.RLIM_INFINITY))
    try:
        with db.begin() as tx:
            rows = tx.execute(text, dialect="gql").data()
        print("rows", rows, flush=True)
    except MemoryError:
        print("MemoryError", flush=True)
    except pelmanor.PelmanorError as e:
        print("error", e, flush=True)
""")


@pytest.mark.parametrize("limit_mb,text,answer", [
    # well within a few gigabytes: the answer
    (3072, two_groups(20), "rows [{'c': 1120}]"),
    (3072, "MATCH ((x)-->(y)-->(z)){1,100} RETURN count(*) AS c", "rows [{'c': 210}]"),
    # arms of up to a thousand relationships in a quarter of a gigabyte: MemoryError, not a crash
    (256, "MATCH ((x)-->(y)-->(z)){1,500} RETURN count(*) AS c", "MemoryError"),
])
def test_expanded_groups_under_address_space_limit(limit_mb, text, answer):
    done = subprocess.run([sys.executable, "-c", CHILD, str(limit_mb), text], capture_output=True, text=True,
                          timeout=300, env=dict(os.environ))
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    out = done.stdout.strip()
    assert out == answer
