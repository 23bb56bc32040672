"""Statements that grow hash tables (distinct values, groups, joins, collected sets, index builds) run in a
child interpreter whose address space is capped a little above what it uses, at a range of caps. Each
run ends with its answer, MemoryError or a clean refusal, never with a signal or an abort; the
transaction answers afterwards, and the database closes at its limit without dying."""

import json
import subprocess
import sys

import pytest

import pelmanor
from child_process import child_script

# Spare address space given to each run, in MiB: from almost none to plenty (the last).
HEADROOMS_MB = list(range(1, 48, 2)) + [512]

# A call run with `mb` MiB of address space to spare: "answered", or the error it ended with.
RUN_CAPPED = """
    def run_capped(mb, call):
        resource.setrlimit(resource.RLIMIT_AS, (vm_size() + mb * 2**20, resource.RLIM_INFINITY))
        try:
            call()
            return "answered"
        except MemoryError as e:
            return "MemoryError: " + str(e)
        except pelmanor.PelmanorError as e:
            return "PelmanorError: " + str(e)
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""

CHILD = child_script(RUN_CAPPED + """
    import json
    statement, headrooms = sys.argv[2], json.loads(sys.argv[3])
    db = pelmanor.open(sys.argv[1])
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 20000) AS i CREATE (:N {v: i, k: i % 5000})")
        tx.commit()
    tx = db.begin()
    outcomes = []
    for mb in headrooms:
        outcomes.append(run_capped(mb, lambda: tx.execute(statement)))
        # The transaction still answers once memory is back.
        assert list(tx.execute("MATCH (n:N) RETURN count(n) AS c"))[0]["c"] == 20000
    tx.abort()
    # Closing at the memory limit: closed, or a clean error and closed once memory is back.
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + 2**20, resource.RLIM_INFINITY))
    try:
        db.close()
        closed = "closed"
    except (MemoryError, pelmanor.PelmanorError) as e:
        closed = type(e).__name__
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    if closed != "closed":
        db.close()
    print(json.dumps({"outcomes": outcomes, "close": closed}), flush=True)
""")

HASH_GROWING = [
    pytest.param("UNWIND range(1, 200000) AS i WITH collect(DISTINCT [i, toString(i)]) AS c RETURN size(c)",
                 id="collect-distinct-lists"),
    pytest.param("UNWIND range(1, 300000) AS i WITH DISTINCT toString(i) AS s RETURN count(s)", id="distinct"),
    pytest.param("UNWIND range(1, 300000) AS i WITH i % 50000 AS k, collect(i) AS c RETURN count(*)",
                 id="grouping"),
    pytest.param("MATCH (a:N), (b:N) WHERE a.v = b.k RETURN count(*)", id="join"),
    pytest.param("CREATE INDEX n_v IF NOT EXISTS FOR (n:N) ON (n.v)", id="index-build"),
]


@pytest.mark.parametrize("statement", HASH_GROWING)
def test_hash_tables_growing_out_of_memory_fail_cleanly(tmp_path, statement):
    child = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "m.pmdb"), statement,
                            json.dumps(HEADROOMS_MB)], capture_output=True, text=True, timeout=600)
    # Never a signal or an abort ("double free or corruption" ended such runs before).
    assert child.returncode == 0, child.stderr[-2000:]
    report = json.loads(child.stdout.strip().splitlines()[-1])
    for mb, outcome in zip(HEADROOMS_MB, report["outcomes"]):
        assert (outcome == "answered" or outcome == "MemoryError: out of memory while running the statement"
                or (outcome.startswith("PelmanorError:") and "memory" in outcome)), (mb, outcome)
    assert len(report["outcomes"]) == len(HEADROOMS_MB)
    # The largest headroom is enough for every statement here.
    assert report["outcomes"][-1] == "answered"
    # Whatever the close did at its limit, the files reopen with the data.
    db = pelmanor.open(str(tmp_path / "m.pmdb"))
    try:
        with db.begin() as tx:
            assert list(tx.execute("MATCH (n:N) RETURN count(n) AS c"))[0]["c"] == 20000
            tx.abort()
    finally:
        db.close()


# Merging nodes on a graph reopened from its files grows the adjacency lists (the survivor's and the
# neighbours' take the moved relationships) past the loaded layout: where memory runs out there, the
# statement fails with MemoryError and the process goes on. (With almost no memory left the undo itself may
# not finish: the graph in memory is then never written back, and the files keep the last commit.)
MERGE_CHILD = child_script(RUN_CAPPED + """
    import json
    path, headrooms = sys.argv[1], json.loads(sys.argv[2])
    db = pelmanor.open(path)
    with db.begin() as tx:
        tx.execute("CREATE (:H)")
        tx.execute("MATCH (h:H) UNWIND range(1, 20000) AS i CREATE (h)<-[:R]-(:M {i: i})-[:S]->(:P)")
        tx.commit()
    db.close()
    merge = "MATCH (m:M) WITH collect(m) AS ms CALL apoc.refactor.mergeNodes(ms) YIELD node RETURN count(*) AS c"
    counts = "MATCH (m:M) WITH count(m) AS m MATCH ()-[r]->() RETURN m, count(r) AS r"
    outcomes = []
    for mb in headrooms:
        # Each run on the graph read back from the files.
        db = pelmanor.open(path)
        tx = db.begin()
        outcomes.append(run_capped(mb, lambda: tx.execute(merge).data()))
        if outcomes[-1] == "answered":
            outcomes[-1] += " " + json.dumps(tx.execute(counts).data()[0], sort_keys=True)
        tx.abort()
        try:
            db.close()
        except pelmanor.PelmanorError:
            pass
    print(json.dumps({"outcomes": outcomes}), flush=True)
""")


def test_merging_nodes_out_of_memory_after_a_reopen_fails_cleanly(tmp_path):
    headrooms = list(range(1, 40, 3)) + [1024]
    path = str(tmp_path / "m.pmdb")
    child = subprocess.run([sys.executable, "-c", MERGE_CHILD, path, json.dumps(headrooms)],
                           capture_output=True, text=True, timeout=600)
    # Never a signal or an abort ("out of memory for adjacency lists" ended such runs before).
    assert child.returncode == 0, child.stderr[-2000:]
    outcomes = json.loads(child.stdout.strip().splitlines()[-1])["outcomes"]
    assert len(outcomes) == len(headrooms)
    for mb, outcome in zip(headrooms, outcomes):
        assert outcome in ('answered {"m": 1, "r": 40000}',
                           "MemoryError: out of memory while running the statement"), (mb, outcome)
    assert outcomes[-1].startswith("answered")
    assert any(not o.startswith("answered") for o in outcomes)
    # Every merge was aborted: the files hold the graph as it was committed.
    db = pelmanor.open(path)
    try:
        with db.begin() as tx:
            assert tx.execute("MATCH (m:M) WITH count(m) AS m MATCH ()-[r]->() RETURN m, count(r) AS r").data() == [
                {"m": 20000, "r": 40000}]
            tx.abort()
    finally:
        db.close()
