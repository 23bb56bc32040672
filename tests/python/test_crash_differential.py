"""A short fixed-seed run of the crash-recovery differential (crash_differential.py): child processes write
random transactions, rollbacks, schema changes, bulk loads, checkpoints and close/reopen cycles and are
killed with SIGKILL at aimed moments; every reported commit must come back, the transaction in flight
entirely or not at all, nothing rolled back. Longer runs with any seed: scripts/crash_differential_long.py."""

import json

import pytest

import crash_differential as cd
import pelmanor

SEED = 20261215

# How the first two children are killed: right as a commit is announced (its fdatasync may or may not have
# finished), a little later, in the middle of a checkpoint, of a close, of the recovery at open, and after
# a fixed number of messages.
PLANS = {
    "commit in flight": {"mode": "event", "event": "pending", "kill_after": 4, "event_delay": 0.0},
    "just after a commit": {"mode": "event", "event": "pending", "kill_after": 10, "event_delay": 0.002},
    "during a checkpoint": {"mode": "event", "event": "flushing", "kill_after": 1, "event_delay": 0.001},
    "during a close": {"mode": "event", "event": "closing", "kill_after": 1, "event_delay": 0.002},
    "during recovery": {"mode": "event", "event": "opening", "kill_after": 2, "event_delay": 0.003},
    "after some messages": {"mode": "message", "kill_after": 15},
}


@pytest.mark.parametrize("plan", sorted(PLANS))
def test_recovery_keeps_every_commit_and_no_torn_transaction(tmp_path, plan):
    stats = {}
    found = cd.run_case(pelmanor, str(tmp_path / "g.pmdb"), SEED + sorted(PLANS).index(plan), rounds=2,
                        steps=25, stats=stats, plans=[PLANS[plan], PLANS[plan]])
    assert not found, json.dumps(found[:2], default=str)[:4000]
    assert any(key.startswith("killed after") for key in stats), stats  # the child did not outrun the kill


def test_random_kills(tmp_path):
    found = cd.run_case(pelmanor, str(tmp_path / "g.pmdb"), SEED, rounds=4, steps=25)
    assert not found, json.dumps(found[:2], default=str)[:4000]
