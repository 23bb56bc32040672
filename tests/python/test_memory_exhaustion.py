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

CHILD = child_script("""
    import json
    statement, headrooms = sys.argv[2], json.loads(sys.argv[3])
    db = pelmanor.open(sys.argv[1])
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 20000) AS i CREATE (:N {v: i, k: i % 5000})")
        tx.commit()
    tx = db.begin()
    outcomes = []
    for mb in headrooms:
        resource.setrlimit(resource.RLIMIT_AS, (vm_size() + mb * 2**20, resource.RLIM_INFINITY))
        try:
            tx.execute(statement)
            outcomes.append("answered")
        except MemoryError as e:
            outcomes.append("MemoryError: " + str(e))
        except pelmanor.PelmanorError as e:
            outcomes.append("PelmanorError: " + str(e))
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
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
