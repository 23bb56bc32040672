"""A short fixed-seed run of the concurrency stress (concurrency_differential.py): a writer committing and
rolling back random transactions, readers checking every answer against the model of the committed state
they saw, slow and shared iteration of results, time-limited and signal-interrupted statements, checkpoints,
asynchronous exceptions thrown into readers, and a close while the readers still run, then a reopen. The
stress runs in a child process with a watchdog, so a crash or a hang fails the test with the child's
stacks. Longer runs with any seed: scripts/concurrency_differential_long.py."""

import json
import os

import pytest

import concurrency_differential as cd

SEED = 20261215
SECONDS = 4


@pytest.mark.parametrize("seed", [SEED, SEED + 1])
def test_readers_beside_a_writer_see_committed_states(tmp_path, seed):
    env = dict(os.environ)
    report, code, stderr = cd.run_child(str(tmp_path / "stress.pmdb"), seed, SECONDS, readers=3, env=env)
    assert code == 0 and report is not None, f"exit {code}\n{stderr}"
    assert report["problem_count"] == 0, json.dumps(report["problems"][:5], default=repr)[:4000]
    counts = report["counts"]
    # The run did what it is for: transactions ended both ways and the readers answered.
    assert report["committed"] > 1 and report["rolled_back"] > 0, counts
    assert sum(n for what, n in counts.items() if what.startswith("read ")) > 0, counts


# The interpreter ends with daemon threads still using the database: waiting for the writer (held by the
# main thread's unfinished transaction, or by each other), or reading and writing in a loop. The process
# ends normally, and what was committed is there when the database is opened again, what was not is not.
EXIT_SCRIPT = r"""
import sys, threading, time, pelmanor
path, mode = sys.argv[1], sys.argv[2]
db = pelmanor.open(path)
with db.begin() as tx:
    tx.execute("UNWIND range(1, 20000) AS i CREATE (:N {i: i})")
def loop():
    while True:
        if mode == "bulk":
            bw = db.bulk_writer()
            ids = [bw.create_node(["B"], {"x": i}) for i in range(100)]
            for i in range(1000):
                bw.create_edge(ids[i % 100], ids[i * 7 % 100], "E", {"y": i})
            bw.commit()
            continue
        with db.begin() as t:
            t.execute("MATCH (n:N) RETURN count(n), sum(n.i)")
            if mode == "writing":
                t.execute("MATCH (n:N) WHERE n.i % 7 = 0 SET n.j = 1")
for _ in range(3):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.3)
if mode == "held":
    tx = db.begin()
    tx.execute("CREATE (:Uncommitted)")
    time.sleep(0.2)
print("exiting", flush=True)
"""


@pytest.mark.parametrize("mode", ["held", "reading", "writing", "bulk"])
def test_interpreter_exit_with_daemon_threads_on_the_database(tmp_path, mode):
    import subprocess
    import sys

    import pelmanor

    path = str(tmp_path / "exit.pmdb")
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT, path, mode], capture_output=True, text=True,
                              timeout=120)
        assert done.returncode == 0 and done.stdout == "exiting\n", (done.returncode, done.stderr[-2000:])
        db = pelmanor.open(path)
        try:
            with db.begin() as tx:
                [[n, uncommitted, bulk_nodes, bulk_edges]] = [list(r.values()) for r in tx.execute(
                    "MATCH (n:N) WITH count(n) AS n RETURN n, COUNT { (:Uncommitted) }, COUNT { (:B) }, "
                    "COUNT { ()-[:E]->() }")]
                # Bulk sessions are there whole: the one open at the exit was never saved.
                assert (n, uncommitted, bulk_edges) == (20000, 0, 10 * bulk_nodes)
                tx.execute("MATCH (n) DETACH DELETE n")
        finally:
            db.close()


def test_a_transaction_kept_past_its_thread_binds_no_later_thread(tmp_path):
    """A Transaction kept after the thread that began it has ended still holds the writer: a thread started
    later (which may be given the ended thread's identity) waits for it in `begin`, and may not use it."""
    import threading

    import pelmanor

    db = pelmanor.open(str(tmp_path / "kept.pmdb"))
    try:
        for _ in range(4):
            kept = []
            began = threading.Thread(target=lambda: kept.append(db.begin()))
            began.start()
            began.join()
            outcome = []

            def later():
                try:
                    kept[0].execute("RETURN 1")
                    outcome.append("used another thread's transaction")
                except RuntimeError as e:
                    outcome.append(str(e))
                tx = db.begin()
                outcome.append("began")
                tx.commit()

            waiter = threading.Thread(target=later)
            waiter.start()
            waiter.join(0.3)
            assert outcome == ["pelmanor.Transaction may be used only by the thread that created it"]
            assert waiter.is_alive()  # waiting for the writer
            kept.clear()  # releasing the kept transaction rolls it back and frees the writer
            waiter.join(30)
            assert outcome[1:] == ["began"]
    finally:
        db.close()
