"""The module over the real engine: files, locks, writers and durability of bulk loads."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import pelmanor


def files(folder):
    return sorted(os.listdir(folder))


def test_open_close_and_side_files(tmp_path):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    assert "g.pmdb.lock" in files(tmp_path)
    assert "g.pmdb.rlog.0000000000" in files(tmp_path)
    db.close()
    assert "g.pmdb.lock" not in files(tmp_path)
    db.close()  # closing twice is harmless
    with pytest.raises(RuntimeError, match="database is closed"):
        db.begin()


def test_context_manager_closes(tmp_path):
    path = str(tmp_path / "g.pmdb")
    with pelmanor.open(path) as db:
        with db.bulk_writer() as w:
            w.create_node(["A"], {"x": 1})
    assert "g.pmdb.lock" not in files(tmp_path)
    assert os.path.getsize(path) > 4096


def test_second_open_is_refused_while_open(tmp_path):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    with pytest.raises(pelmanor.PelmanorError, match="database is locked: "):
        pelmanor.open(path)
    code = textwrap.dedent(
        f"""
        import pelmanor
        try:
            pelmanor.open({path!r})
        except pelmanor.PelmanorError as e:
            print(e)
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.startswith("database is locked: "), out.stdout + out.stderr
    db.close()
    pelmanor.open(path).close()


def test_begin_waits_in_another_thread_until_commit(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    first = db.begin()
    events = []

    def second():
        tx = db.begin()  # must not hold the interpreter lock while it waits
        events.append("second began")
        tx.commit()

    t = threading.Thread(target=second)
    t.start()
    time.sleep(0.2)
    events.append("first commits")
    first.commit()
    t.join(timeout=30)
    assert not t.is_alive()
    assert events == ["first commits", "second began"]
    db.close()


def test_dropped_transaction_releases_the_writer(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    tx = db.begin()
    del tx
    with db.begin() as tx2:
        pass
    db.close()


def test_flush_and_close_refused_while_a_writer_is_active(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    tx = db.begin()
    with pytest.raises(pelmanor.PelmanorError, match="cannot flush while a Transaction or BulkWriter is active"):
        db.flush()
    with pytest.raises(RuntimeError, match="cannot close the database while"):
        db.close()
    tx.abort()
    db.flush()
    db.close()


def test_bulk_writer_errors_leave_the_session_usable(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.bulk_writer() as w:
        a = w.create_node(["A"], {"name": "a"})
        with pytest.raises(pelmanor.PelmanorError, match=r"target node node#99 not found"):
            w.create_edge(a, 99, "T", None)
        with pytest.raises(pelmanor.PelmanorError, match=r"source node node#77 not found"):
            w.create_edge(77, a, "T")
        assert w.create_edge(a, a, "SELF", {"w": 1.5}) == 0
        w.create_edge_index("by_type", "SELF")
        w.drop_edge_index("by_type")
        with pytest.raises(pelmanor.PelmanorError):
            w.drop_edge_index("by_type")
    db.close()


LOADER = textwrap.dedent(
    """
    import os, sys, pelmanor
    path, n = sys.argv[1], int(sys.argv[2])
    db = pelmanor.open(path)
    w = db.bulk_writer()
    ids = [w.create_node(["Item"], {"i": i, "text": "x" * 50}) for i in range(n)]
    for i in range(1, n):
        w.create_edge(ids[i - 1], ids[i], "NEXT", {})
    w.{end}()
    print(os.path.getsize(path), flush=True)
    os.kill(os.getpid(), 9)
    """
)


@pytest.mark.parametrize("end", ["commit", "abort"])
def test_bulk_load_is_durable_when_the_session_ends(tmp_path, end):
    # The process dies right after the session ends: no close, no flush.
    path = str(tmp_path / "g.pmdb")
    proc = subprocess.run(
        [sys.executable, "-c", LOADER.replace("{end}", end), path, "3000"],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == -signal.SIGKILL, proc.stderr
    size_at_kill = int(proc.stdout.strip())
    # 3000 nodes with 50-byte texts cannot fit in fewer than several 16 KB pages.
    assert size_at_kill > 4096 + 8 * 16384
    db = pelmanor.open(path)
    db.close()
    assert os.path.getsize(path) >= size_at_kill


def test_transaction_after_aborted_bulk_session_starts(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    w = db.bulk_writer()
    w.create_node(["A"], {})
    w.abort()
    with db.begin():
        pass
    db.close()


def test_bulk_commit_writes_the_file_while_the_adjacency_is_built(tmp_path):
    # Commit builds the relationships' adjacency and writes the data file at the same time; both must
    # come out whole: the lists read in the same session, and the file read by a fresh open.
    path = str(tmp_path / "g.pmdb")
    n, m = 1500, 30000
    db = pelmanor.open(path)
    w = db.bulk_writer()
    ids = [w.create_node(["P"], {"i": i, "pad": "y" * (i % 90)}) for i in range(n)]
    out_degree = [0] * n
    for k in range(m):
        s, t = (k * 7919) % n, (k * 104729 + 3) % n
        w.create_edge(ids[s], ids[t], "R", {"k": k} if k % 3 else {})
        out_degree[s] += 1
    w.commit()

    query = "MATCH (a:P)-[r:R]->(:P) RETURN a.i AS i, count(r) AS d, sum(coalesce(r.k, 0)) AS ks"
    want_ks = sum(k for k in range(m) if k % 3)

    def check(database):
        with database.begin() as tx:
            rows = tx.execute(query).data()
        assert {row["i"]: row["d"] for row in rows} == {i: d for i, d in enumerate(out_degree) if d}
        assert sum(row["ks"] for row in rows) == want_ks

    check(db)
    db.close()
    reopened = pelmanor.open(path)
    check(reopened)
    reopened.close()
