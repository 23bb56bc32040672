"""A short fixed-seed run of the crash-recovery differential (crash_differential.py): child processes write
random transactions, rollbacks, schema changes, bulk loads, checkpoints and close/reopen cycles and are
killed with SIGKILL at aimed moments; every reported commit must come back, the transaction in flight
entirely or not at all, nothing rolled back. Longer runs with any seed: scripts/crash_differential_long.py."""

import json
import os
import signal
import subprocess
import sys

import pytest

import crash_differential as cd
import pelmanor

SEED = 20261215

# How the children are killed, round by round: right as a commit is announced (its fdatasync may or may
# not have finished), a little later, in the middle of a checkpoint, of a close, of a recovery that replays
# what the first child left in the log (the parent does not check, and so does not checkpoint, in between),
# and after a fixed number of messages.
IN_FLIGHT = {"mode": "event", "event": "pending", "kill_after": 20, "event_delay": 0.0}
AFTER_COMMIT = {"mode": "event", "event": "pending", "kill_after": 30, "event_delay": 0.002}
CHECKPOINT = {"mode": "event", "event": "flushing", "kill_after": 1, "event_delay": 0.001}
CLOSE = {"mode": "event", "event": "closing", "kill_after": 1, "event_delay": 0.002}
MESSAGES = {"mode": "message", "kill_after": 30}
PLANS = {
    "commit in flight": [IN_FLIGHT, IN_FLIGHT],
    "just after a commit": [AFTER_COMMIT, AFTER_COMMIT],
    "during a checkpoint": [CHECKPOINT, CHECKPOINT],
    "during a close": [CLOSE, CLOSE],
    "during recovery": [dict(MESSAGES, parent_check=False),
                        {"mode": "event", "event": "opening", "kill_after": 1, "event_delay": 0.001,
                         "parent_check": False},
                        {"mode": "none"}],
    "after some messages": [MESSAGES, MESSAGES],
}


@pytest.mark.parametrize("plan", sorted(PLANS))
def test_recovery_keeps_every_commit_and_no_torn_transaction(tmp_path, plan):
    stats = {}
    found = cd.run_case(pelmanor, str(tmp_path / "g.pmdb"), SEED + sorted(PLANS).index(plan),
                        rounds=len(PLANS[plan]), steps=25, stats=stats, plans=PLANS[plan])
    assert not found, json.dumps(found[:2], default=str)[:4000]
    assert any(key.startswith("killed after") for key in stats), stats  # the plan was carried out


def test_random_kills(tmp_path):
    found = cd.run_case(pelmanor, str(tmp_path / "g.pmdb"), SEED, rounds=4, steps=25)
    assert not found, json.dumps(found[:2], default=str)[:4000]


# A logged transaction that builds on what a bulk session wrote must find it again after a crash, however
# the session ended: the session undoes nothing, so its data has to be on disk before anything logged
# can depend on it.
BULK_THEN_LOGGED = """
import os, sys
import pelmanor
db = pelmanor.open(sys.argv[1])
w = db.bulk_writer()
a = w.create_node(["Bulk"], {"v": 1})
b = w.create_node(["Bulk"], {"v": 2})
w.create_edge(a, b, "B", {"w": 1})
%s
with db.begin() as tx:
    tx.execute("MATCH (a:Seed), (b:Bulk {v: 1}) CREATE (a)-[:R]->(b) SET b.v = 10")
os.kill(os.getpid(), 9)
"""


@pytest.mark.parametrize("end", ["w.commit()", "w.abort()", "w.__exit__(None, None, None)",
                                 "w.__exit__(ValueError, None, None)"])
def test_logged_transaction_on_bulk_data_survives_a_kill(tmp_path, end):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    with db.begin() as tx:
        tx.execute("CREATE (:Seed)")
    db.close()
    proc = subprocess.run([sys.executable, "-c", BULK_THEN_LOGGED % end, path], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, PYTHONPATH=os.path.dirname(pelmanor.__file__)))
    assert proc.returncode == -signal.SIGKILL, proc.stderr
    db = pelmanor.open(path)
    try:
        with db.begin() as tx:
            nodes = tx.execute("MATCH (n) RETURN labels(n) AS l, n.v AS v ORDER BY v").data()
            edges = tx.execute("MATCH (a)-[r]->(b) RETURN type(r) AS t, a.v AS a, b.v AS b ORDER BY t").data()
    finally:
        db.close()
    assert nodes == [{"l": ["Bulk"], "v": 2}, {"l": ["Bulk"], "v": 10}, {"l": ["Seed"], "v": None}]
    assert edges == [{"t": "B", "a": 10, "b": 2}, {"t": "R", "a": None, "b": 10}]
