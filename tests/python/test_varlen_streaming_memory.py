"""Aggregates over variable-length patterns with millions of paths run in a child interpreter whose address
space is capped far below what holding the paths would take (about 340 bytes a path: several GB here):
counts (also of distinct values) and groups stream the paths, so they answer within the cap, on the pool and on one thread, and the
answers match path counts worked out in Python. A statement that has to hold a value per path (collect)
fails with a memory error instead of dying or answering wrongly.

The graph is acyclic (every relationship goes from a lower to a higher id), so no path could repeat a
relationship and the number of paths of each length follows from a plain recurrence over the
relationships."""

import json
import os
import random
import subprocess
import sys

import pytest

from child_process import child_script

NODES = 1000
RELS = 10000
CITIES = ["Oslo", "Rome", "Lima", "Pune", "Kiev"]
# Spare address space for each statement, well below the 3 GB the paths of *1..4 would take if held.
HEADROOM_MB = 600
# Smaller ones, down to almost none, where a statement may also run out of memory.
SMALL_HEADROOMS_MB = [4, 32, 128]


def graph(seed=5):
    rng = random.Random(seed)
    people = [{"id": i, "age": rng.randrange(0, 90), "city": rng.choice(CITIES)} for i in range(NODES)]
    knows = []
    for _ in range(RELS):
        a = rng.randrange(NODES - 1)
        knows.append({"a": a, "b": rng.randrange(a + 1, NODES)})
    return people, knows


def paths_per_node(neighbours, hops):
    """For each node, the number of paths of 1..hops steps that leave it through `neighbours`."""
    walks = [1] * NODES
    total = [0] * NODES
    for _ in range(hops):
        walks = [sum(walks[x] for x in neighbours[v]) for v in range(NODES)]
        total = [t + w for t, w in zip(total, walks)]
    return total


def expected_answers(people, knows):
    out = [[] for _ in range(NODES)]
    into = [[] for _ in range(NODES)]
    for r in knows:
        out[r["a"]].append(r["b"])
        into[r["b"]].append(r["a"])
    from_start = {h: paths_per_node(out, h) for h in (3, 4)}
    to_end = paths_per_node(into, 4)
    by_city = {}
    for p in people:
        by_city[p["city"]] = by_city.get(p["city"], 0) + to_end[p["id"]]
    reached_by_city = {}
    for p in people:
        frontier, reached = {p["id"]}, set()
        for _ in range(4):
            frontier = {x for v in frontier for x in out[v]}
            reached |= frontier
        reached_by_city.setdefault(p["city"], set()).update(reached)
    return {
        "distinct-far-ends": [{"k": k, "c": len(reached_by_city[k])} for k in sorted(reached_by_city)],
        "filtered-count": [{"c": sum(from_start[4][p["id"]] for p in people if p["age"] > 10)}],
        "group-far-end": [{"k": k, "c": by_city[k]} for k in sorted(by_city)],
        "count-paths": [{"c": sum(from_start[3])}],
    }


STATEMENTS = {
    "filtered-count": "MATCH (a:Person)-[:KNOWS*1..4]->(b:Person) WHERE a.age > 10 RETURN count(*) AS c",
    "group-far-end": "MATCH (a:Person)-[:KNOWS*1..4]->(b:Person) RETURN b.city AS k, count(*) AS c ORDER BY k",
    "distinct-far-ends": "MATCH (a:Person)-[:KNOWS*1..4]->(b:Person) "
                         "RETURN a.city AS k, count(DISTINCT b) AS c ORDER BY k",
    "count-paths": "MATCH p = (a:Person)-[:KNOWS*1..3]->(b:Person) RETURN count(p) AS c",
    "collect-per-path": "MATCH (a:Person)-[:KNOWS*1..4]->(b:Person) RETURN size(collect([a.age, b.age])) AS c",
}

CHILD = child_script("""
    import json
    path, pool, runs, statements = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), json.loads(sys.argv[4])
    pelmanor._set_query_paths(fast_paths=True, pool=pool)
    db = pelmanor.open(path)
    outcomes = []
    with db.begin() as tx:
        for name, headroom in runs:
            resource.setrlimit(resource.RLIMIT_AS, (vm_size() + headroom * 2**20, resource.RLIM_INFINITY))
            try:
                outcomes.append(tx.execute(statements[name]).data())
            except MemoryError as e:
                outcomes.append("MemoryError: " + str(e))
            except pelmanor.PelmanorError as e:
                outcomes.append("PelmanorError: " + str(e))
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            # The transaction still answers once memory is back.
            assert tx.execute("MATCH (n:Person) RETURN count(n) AS c").data() == [{"c": %d}]
    db.close()
    print(json.dumps(outcomes), flush=True)
""" % NODES)


@pytest.fixture(scope="module")
def loaded(tmp_path_factory):
    import pelmanor

    people, knows = graph()
    path = str(tmp_path_factory.mktemp("varlen-mem") / "g.pmdb")
    db = pelmanor.open(path)
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS r CREATE (:Person {id: r.id, age: r.age, city: r.city})", {"rows": people})
        tx.execute("CREATE INDEX person_id FOR (p:Person) ON (p.id)")
        tx.commit()
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS r MATCH (a:Person {id: r.a}), (b:Person {id: r.b}) CREATE (a)-[:KNOWS]->(b)",
                   {"rows": knows})
        tx.commit()
    db.close()
    return path, expected_answers(people, knows)


def run_capped(path, pool, runs):
    """The outcome of each (statement name, headroom in MiB) run in one capped child, in order."""
    # Few malloc arenas, so that the cap measures the heap the statement uses rather than the address
    # space each pool thread's arena reserves.
    env = dict(os.environ, MALLOC_ARENA_MAX="2")
    child = subprocess.run([sys.executable, "-c", CHILD, path, pool, json.dumps(runs), json.dumps(STATEMENTS)],
                           capture_output=True, text=True, timeout=900, env=env)
    # Never a signal or an abort.
    assert child.returncode == 0, child.stderr[-2000:]
    return json.loads(child.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("pool", ["default", "off"])
def test_aggregates_over_many_paths_stream_within_a_memory_cap(loaded, pool):
    path, expected = loaded
    names = ["filtered-count", "group-far-end", "distinct-far-ends", "count-paths"]
    outcomes = run_capped(path, pool, [(name, HEADROOM_MB) for name in names])
    for name, outcome in zip(names, outcomes):
        assert outcome == expected[name], name


def is_memory_error(outcome):
    return (outcome == "MemoryError: out of memory while running the statement"
            or (isinstance(outcome, str) and outcome.startswith("PelmanorError:") and "memory" in outcome))


@pytest.mark.parametrize("pool", ["default", "off"])
def test_running_out_of_memory_is_an_error(loaded, pool):
    path, expected = loaded
    runs = [(name, mb) for mb in SMALL_HEADROOMS_MB for name in ["filtered-count", "count-paths", "collect-per-path"]]
    # Holding a value per path does not fit even in the large headroom.
    runs.append(("collect-per-path", HEADROOM_MB))
    outcomes = run_capped(path, pool, runs)
    assert len(outcomes) == len(runs)
    for (name, mb), outcome in zip(runs, outcomes):
        if name in expected and outcome == expected[name]:
            continue
        assert is_memory_error(outcome), (name, mb, outcome)
    assert is_memory_error(outcomes[-1]), outcomes[-1]


@pytest.fixture
def opened(loaded):
    import pelmanor

    db = pelmanor.open(loaded[0])
    yield db
    pelmanor._set_query_paths(fast_paths=True, pool="default")
    db.close()


def answer(db, query):
    import pelmanor

    try:
        with db.begin() as tx:
            return tx.execute(query).data()
    except pelmanor.PelmanorError as e:
        return "error: " + str(e)


BATCHED = [
    # Chunks of many paths each, handed on in several batches: the rows in the one-thread order.
    "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id < 100 RETURN a.id AS a, b.id AS b",
    "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id < 100 RETURN a.id AS a, b.id AS b LIMIT 7000",
    "MATCH (a:Person)-[:KNOWS*2..3]->(b:Person) RETURN b.city AS k, count(*) AS c, count(DISTINCT a) AS d "
    "ORDER BY k",
    # A chain that fails at some start nodes, after other chunks handed rows on: the one-thread error.
    "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE 10 / (b.id - 990) > -1000 RETURN count(*) AS c",
]


@pytest.mark.parametrize("query", BATCHED)
@pytest.mark.parametrize("pool,chunk", [("eager", 8), ("eager", 0), ("default", 0)])
def test_pool_runs_hand_on_batches_in_the_one_thread_order(opened, query, pool, chunk):
    import pelmanor

    pelmanor._set_query_paths(fast_paths=True, pool="off")
    serial = answer(opened, query)
    pelmanor._set_query_paths(fast_paths=True, pool=pool, chunk=chunk)
    assert answer(opened, query) == serial
    assert serial != []
