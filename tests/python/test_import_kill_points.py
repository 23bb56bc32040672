"""A large apoc.import.csv commit stopped by SIGKILL at chosen points of its log writing, and at random
moments: whatever the point, reopening finds all of the import or none of it. The log batch of such a commit
goes to the log a part at a time as it is built; the test environment variable
PELMANOR_TEST_KILL_AFTER_LOG_PARTS=k ends the process once the k-th part is in the log file, so the points do
not depend on the machine's speed."""

import os
import random
import signal
import subprocess
import sys
import time

from query_helpers import reap, rows
from test_apoc_import_csv import expected_graph, graph_of, write_big_files

LOADER = r"""
import sys, pelmanor
db = pelmanor.open(sys.argv[1])
tx = db.begin()
tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['Base']}], [{fileName: $r}], {}) YIELD rows RETURN rows",
           {"n": sys.argv[2], "r": sys.argv[3]}).data()
print("committing", flush=True)
tx.commit()
print("committed", flush=True)
db.close()
"""

NODES, RELS = 40000, 250000  # a log batch of about 40 MB: several parts


def run_loader(path, n, r, kill_after=None, delay=None):
    """Runs the loader; 'killed' or 'completed', and the seconds from the commit's start to its end."""
    env = dict(os.environ)
    env.pop("PELMANOR_TEST_KILL_AFTER_LOG_PARTS", None)
    if kill_after is not None:
        env["PELMANOR_TEST_KILL_AFTER_LOG_PARTS"] = str(kill_after)
    proc = subprocess.Popen([sys.executable, "-c", LOADER, path, n, r], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "committing\n", proc.stderr.read()
        started = time.perf_counter()
        if delay is not None:
            time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
        code = proc.wait(timeout=300)
        took = time.perf_counter() - started
        if code == -signal.SIGKILL:
            return "killed", took
        assert code == 0, proc.stderr.read()
        return "completed", took
    finally:
        reap(proc)


def found(path, expected):
    """'all' or 'none' of the import in the reopened database (anything else fails)."""
    import pelmanor
    db = pelmanor.open(path)
    try:
        counts = (rows(db, "MATCH (n) RETURN count(n) AS c")[0]["c"], rows(db, "MATCH ()-->() RETURN count(*) AS c")[0]["c"])
        if counts == (0, 0):
            return "none"
        assert counts == (NODES, RELS)
        assert graph_of(db) == expected
        return "all"
    finally:
        db.close()


def test_kills_after_each_log_part_and_at_random_moments_keep_all_or_nothing(tmp_path):
    n, r = write_big_files(tmp_path, nodes=NODES, rels=RELS)
    expected = expected_graph(n, r)
    # Kills after the 1st, 2nd, ... part until the commit outruns the count. Only the last part carries the
    # Commit record: every kill before it finds nothing, the kill right after it finds everything.
    outcomes = []
    for k in range(1, 60):
        path = str(tmp_path / f"k{k}.pmdb")
        ended, took = run_loader(path, n, r, kill_after=k)
        outcomes.append((ended, found(path, expected)))
        if ended == "completed":
            commit_seconds = took
            break
    else:
        raise AssertionError(f"the commit wrote more than 59 parts: {outcomes}")
    parts = len(outcomes) - 1
    assert parts >= 3, outcomes
    assert outcomes == [("killed", "none")] * (parts - 1) + [("killed", "all"), ("completed", "all")]
    # Kills at random moments of the commit.
    rng = random.Random(117)
    for i in range(3):
        path = str(tmp_path / f"t{i}.pmdb")
        run_loader(path, n, r, delay=rng.uniform(0, commit_seconds))
        found(path, expected)
