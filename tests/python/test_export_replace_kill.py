"""An export written over an existing file, with the writing process killed (SIGKILL) at random moments:
the file at the target is always either the old one, byte for byte, or the whole new export (read back
by pyarrow), and a completed export leaves nothing beside it. The export is renamed into place without
waiting for the disk, so this is what the rename alone must give."""

import os
import random
import signal
import subprocess
import sys
import time

import pytest

from query_helpers import reap

pa_ipc = pytest.importorskip("pyarrow.ipc")

WRITER = r"""
import sys, pelmanor
db = pelmanor.open(sys.argv[1])
tx = db.begin()
tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {id: i, name: 'person ' + toString(i), w: i / 7.0})",
           {"n": int(sys.argv[3])})
tx.commit()
print("exporting", flush=True)
for _ in range(int(sys.argv[4])):
    with db.begin() as tx:
        tx.execute("CALL apoc.export.arrow.all($f) YIELD nodes RETURN nodes", {"f": sys.argv[2]}).data()
print("done", flush=True)
db.close()
"""

NODES = 200_000


def run_writer(db_path, target, rounds, delay):
    proc = subprocess.Popen([sys.executable, "-c", WRITER, db_path, target, str(NODES), str(rounds)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "exporting\n", proc.stderr.read()
        if delay is not None:
            time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
        code = proc.wait(timeout=300)
        if delay is None:
            assert code == 0, proc.stderr.read()
        return code
    finally:
        reap(proc)


def test_killed_exports_leave_the_old_file_or_the_whole_new_one(tmp_path):
    target = str(tmp_path / "graph.arrow")
    old = b"the file that was here before\n" * 1000
    rng = random.Random(20261217)
    for k in range(6):
        with open(target, "wb") as f:
            f.write(old)
        db_path = str(tmp_path / f"g{k}.pmdb")
        code = run_writer(db_path, target, rounds=40, delay=rng.uniform(0.05, 1.5))
        with open(target, "rb") as f:
            content = f.read()
        if content != old:
            table = pa_ipc.open_file(target).read_all()
            assert table.num_rows == NODES
            assert sorted(table.column("id").to_pylist()) == list(range(NODES))
        assert code in (0, -signal.SIGKILL)

    # A completed export replaces the old file and leaves nothing else in its folder.
    folder = tmp_path / "out"
    folder.mkdir()
    target = str(folder / "graph.arrow")
    with open(target, "wb") as f:
        f.write(old)
    run_writer(str(tmp_path / "whole.pmdb"), target, rounds=1, delay=None)
    assert os.listdir(folder) == ["graph.arrow"]
    assert pa_ipc.open_file(target).read_all().num_rows == NODES
