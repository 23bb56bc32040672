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
