"""Program patterns that used to lose committed data or hang, each run in real processes: a forked
child, a change of directory, links, special files, catalog growth, a foreign page log, Ctrl-C
during a wait for the writer, a failed open, running out of memory while converting values, and at a
bulk writer's end, a commit or a close."""

import os
import shutil
import signal
import struct
import subprocess
import sys
import textwrap
import time
import uuid
import zlib

import pytest

import memory_pressure as mp
import pelmanor

# Generous: the CI machine is slow and shared; nothing here is a timing assertion.
TIMEOUT = 120


def run_py(code, *args, timeout=TIMEOUT):
    """Runs `code` in a fresh interpreter with `args` as sys.argv[1:]."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def open_error(path):
    """The PelmanorError text of an open of `path` in another process ("" when it opened)."""
    out = run_py(
        """
        import sys, pelmanor
        try:
            pelmanor.open(sys.argv[1]).close()
        except pelmanor.PelmanorError as e:
            print(e)
        """,
        path,
    )
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def write_nodes(path, count):
    with pelmanor.open(str(path)) as db:
        with db.bulk_writer() as w:
            for i in range(count):
                w.create_node(["N"], {"i": i})


def node_count(path):
    """How many nodes the database holds: ids are dense, so a new node takes that number."""
    with pelmanor.open(str(path)) as db:
        with db.bulk_writer() as w:
            return w.create_node([], {})


def test_forked_child_leaves_the_parents_database_alone(tmp_path):
    path = tmp_path / "g.pmdb"
    out = run_py(
        """
        import os, sys, pelmanor
        db = pelmanor.open(sys.argv[1])
        with db.bulk_writer() as w:
            for i in range(5):
                w.create_node(["Parent"], {"i": i})
        w = db.bulk_writer()
        w.create_node(["Unsaved"], {})
        pid = os.fork()
        if pid == 0:
            # The child writes nothing and ends normally: its copies are released with the interpreter.
            try:
                db.begin()
            except pelmanor.PelmanorError as e:
                print("child begin refused:", "forked child" in str(e), flush=True)
            sys.exit(0)
        _, status = os.waitpid(pid, 0)
        print("child status", status, flush=True)
        # The lock is still the parent's: another process cannot open the database.
        print("lock file kept", os.path.exists(sys.argv[1][:-len(".pmdb")] + ".pmdb.lock"), flush=True)
        import subprocess
        r = subprocess.run([sys.executable, "-c", "import sys, pelmanor; pelmanor.open(sys.argv[1])", sys.argv[1]],
                           capture_output=True, text=True)
        print("other open refused", "database is locked" in r.stderr, flush=True)
        w.create_node(["Parent"], {})
        w.commit()
        db.close()
        """,
        path,
    )
    assert out.returncode == 0, out.stderr
    assert "child begin refused: True" in out.stdout, out.stdout
    assert "child status 0" in out.stdout, out.stdout
    assert "lock file kept True" in out.stdout, out.stdout
    assert "other open refused True" in out.stdout, out.stdout
    assert node_count(path) == 7


def test_forked_child_that_closes_its_copy_changes_nothing(tmp_path):
    path = tmp_path / "g.pmdb"
    write_nodes(path, 3)
    out = run_py(
        """
        import os, sys, pelmanor
        db = pelmanor.open(sys.argv[1])
        with db.bulk_writer() as w:
            w.create_node(["Before"], {})
        before = open(sys.argv[1], "rb").read()
        pid = os.fork()
        if pid == 0:
            db.close()          # releases memory only
            os._exit(0)
        os.waitpid(pid, 0)
        print("file untouched", open(sys.argv[1], "rb").read() == before, flush=True)
        with db.bulk_writer() as w:
            w.create_node(["After"], {})
        db.close()
        """,
        path,
    )
    assert out.returncode == 0, out.stderr
    assert "file untouched True" in out.stdout
    assert node_count(path) == 5


def test_fork_in_the_middle_of_a_relationship_load(tmp_path):
    # Relationships are stored on a thread of the writer's: a fork waits for the batch in its hands, the
    # child (which has no such thread) goes on storing its own copy's without hanging, and the parent's
    # load is whole.
    path = tmp_path / "g.pmdb"
    out = run_py(
        """
        import os, sys, pelmanor
        db = pelmanor.open(sys.argv[1])
        w = db.bulk_writer()
        ids = [w.create_node(["N"], {"i": i}) for i in range(500)]
        for i in range(30000):
            w.create_edge(ids[i % 500], ids[(i * 7) % 500], "R", {"i": i})
        pid = os.fork()
        if pid == 0:
            for i in range(20000):
                w.create_edge(ids[i % 500], ids[(i * 3) % 500], "C", {})
            w.create_edge_index("by_i", "R", "i")
            w.abort()
            db.close()
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        print("child status", status, flush=True)
        for i in range(30000, 50000):
            w.create_edge(ids[i % 500], ids[(i * 7) % 500], "R", {"i": i})
        w.commit()
        db.close()
        db = pelmanor.open(sys.argv[1])
        with db.begin() as tx:
            q = "MATCH ()-[r]->() RETURN count(r) AS n, sum(r.i) AS total, count(DISTINCT type(r)) AS types"
            print("rels", tx.execute(q).data(), flush=True)
        db.close()
        """,
        path,
    )
    assert out.returncode == 0, out.stderr
    assert "child status 0" in out.stdout, out.stdout
    assert f"rels [{{'n': 50000, 'total': {sum(range(50000))}, 'types': 1}}]" in out.stdout, out.stdout


def test_change_of_directory_after_open(tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    a.mkdir()
    b.mkdir()
    out = run_py(
        """
        import os, sys, pelmanor
        os.chdir(sys.argv[1])
        db = pelmanor.open("g.pmdb")
        os.chdir(sys.argv[2])
        with db.bulk_writer() as w:
            for i in range(4):
                w.create_node(["N"], {"i": i})
        db.flush()
        db.close()
        """,
        a,
        b,
    )
    assert out.returncode == 0, out.stderr
    assert os.listdir(b) == []
    assert not (a / "g.pmdb.lock").exists()
    assert node_count(a / "g.pmdb") == 4


@pytest.mark.parametrize("kind", ["symlink", "hardlink"])
def test_second_name_of_an_open_database_is_locked(tmp_path, kind):
    real = tmp_path / "real.pmdb"
    write_nodes(real, 2)
    other = tmp_path / "other.db"
    if kind == "symlink":
        other.symlink_to(real)
    else:
        os.link(real, other)
    db = pelmanor.open(str(real))
    try:
        error = open_error(other)
        assert error.startswith("database is locked: "), error
        assert not (tmp_path / "other.pmdb.lock").exists()
        with db.bulk_writer() as w:
            w.create_node(["N"], {})
    finally:
        db.close()
    assert node_count(other) == 3


def test_locked_error_names_the_shared_lock_file(tmp_path):
    first, second = tmp_path / "inventory.db", tmp_path / "inventory.v2"
    with pelmanor.open(str(first)):
        error = open_error(second)
    lock = str(tmp_path / "inventory.pmdb.lock")
    assert error.startswith(f"database is locked: {second}"), error
    assert lock in error, error


@pytest.mark.parametrize("where", ["data file", "page log", "log segment"])
def test_fifo_is_refused_without_hanging(tmp_path, where):
    path = tmp_path / "g.pmdb"
    fifo = {
        "data file": path,
        "page log": tmp_path / "g.pmdb.wal",
        "log segment": tmp_path / "g.pmdb.rlog.0000000001",
    }[where]
    os.mkfifo(fifo)
    # A hang would end in the subprocess timeout and fail the test.
    error = open_error(path)
    assert "FIFO" in error, error
    assert not (tmp_path / "g.pmdb.lock").exists()


def test_device_behind_a_link_is_refused(tmp_path):
    link = tmp_path / "null.pmdb"
    link.symlink_to("/dev/null")
    error = open_error(link)
    assert "character device" in error, error
    assert not os.path.exists("/dev/null.pmdb.lock")


@pytest.mark.parametrize("damage", ["bad magic", "directory"])
def test_failed_open_leaves_no_lock_file(tmp_path, damage):
    path = tmp_path / "g.pmdb"
    if damage == "directory":
        path.mkdir()
    else:
        path.write_bytes(b"NOPE" + bytes(8188))
    assert open_error(path) != ""
    assert not (tmp_path / "g.pmdb.lock").exists()


def test_catalog_growth_is_refused_at_creation_and_the_session_goes_on(tmp_path):
    path = tmp_path / "g.pmdb"
    out = run_py(
        """
        import sys, uuid, pelmanor
        db = pelmanor.open(sys.argv[1])
        w = db.bulk_writer()
        created = 0
        refused = None
        first = None
        for i in range(6000):
            key = str(uuid.uuid4())
            try:
                w.create_node(["N"], {key: i})
                created += 1
                first = first or key
            except pelmanor.PelmanorError as e:
                refused = str(e)
                break
        print("refused", refused, flush=True)
        # the session goes on with names it already knows
        w.create_node(["N"], {first: -1})
        w.commit()
        db.begin().commit()
        db.flush()
        db.close()
        print("created", created + 1, flush=True)
        """,
        path,
    )
    assert out.returncode == 0, out.stderr
    assert "refused record too large" in out.stdout, out.stdout
    created = int(out.stdout.split("created ")[1])
    assert node_count(path) == created


def page_log(seq, header):
    """A complete page log that rewrites only the header page, as the engine writes one."""
    head = b"PMWL" + struct.pack("<IQIQ", 2, seq, 1, seq)
    head += struct.pack("<I", zlib.crc32(head))
    entry = bytes([2]) + struct.pack("<QI", 0, len(header)) + header
    entry += struct.pack("<I", zlib.crc32(entry))
    commit = bytes([0xFF]) + struct.pack("<I", zlib.crc32(bytes([0xFF])))
    return head + entry + commit


def test_page_log_beside_a_restored_backup_is_refused(tmp_path):
    path = tmp_path / "g.pmdb"
    write_nodes(path, 3)
    backup = path.read_bytes()
    for n in range(3):
        write_nodes(path, 1)  # each close checkpoints: the sequence moves on
    newer = path.read_bytes()
    seq = struct.unpack_from("<Q", newer, 32)[0]
    log = page_log(seq, newer[:4096])

    # Beside the newer file (already carrying its header) the log is harmless and consumed.
    (tmp_path / "g.pmdb.wal").write_bytes(log)
    assert open_error(path) == ""
    assert not (tmp_path / "g.pmdb.wal").exists()

    # Beside the restored backup it is refused by name, and the backup is left as it was.
    path.write_bytes(backup)
    (tmp_path / "g.pmdb.wal").write_bytes(log)
    error = open_error(path)
    assert str(tmp_path / "g.pmdb.wal") in error, error
    assert path.read_bytes() == backup
    assert not (tmp_path / "g.pmdb.lock").exists()
    os.remove(tmp_path / "g.pmdb.wal")
    assert node_count(path) == 3


@pytest.mark.parametrize("call", ["begin", "bulk_writer"])
def test_ctrl_c_ends_a_wait_for_the_writer(tmp_path, call):
    code = f"""
        import signal, sys, threading, pelmanor
        # Ctrl-C raises KeyboardInterrupt even when the test run was started with SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        db = pelmanor.open(sys.argv[1])
        held = threading.Event()
        release = threading.Event()

        def holder():
            w = db.bulk_writer()
            held.set()
            release.wait()   # the other thread never lets it go: a deadlock only Ctrl-C can end
            w.abort()

        t = threading.Thread(target=holder)
        t.start()
        held.wait()
        try:
            print("waiting", flush=True)
            db.{call}()
            print("began while held", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        release.set()
        t.join()
        # Nothing is held after the interrupted wait.
        db.{call}().abort()
        db.close()
        print("done", flush=True)
        """
    proc = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code), str(tmp_path / "g.pmdb")],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert proc.stdout.readline().strip() == "waiting"
        # Repeated until the child reacts: on a loaded machine the first may come before the wait.
        deadline = time.monotonic() + TIMEOUT
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                pass
        out, err = proc.communicate(timeout=TIMEOUT)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert "interrupted" in out, out + err
    assert "done" in out, out + err


def test_out_of_memory_while_converting_is_memory_error(tmp_path):
    out = run_py(
        """
        import resource, sys, pelmanor
        db = pelmanor.open(sys.argv[1])
        w = db.bulk_writer()
        big = list(range(3_000_000))   # within what a record could hold compressed, 168 MB converted
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 64 * 1024 * 1024, hard))
        try:
            w.create_node(["N"], {"v": big})
            print("stored")
        except Exception as e:
            print("caught", type(e).__name__, flush=True)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        w.create_node(["N"], {"v": 1})
        w.commit()
        db.close()
        """,
        tmp_path / "g.pmdb",
    )
    assert out.returncode == 0, out.stderr
    assert "caught MemoryError" in out.stdout, out.stdout + out.stderr


def test_a_value_that_can_never_be_stored_is_refused_before_it_is_converted(tmp_path):
    out = run_py(
        """
        import resource, sys, pelmanor
        db = pelmanor.open(sys.argv[1])
        w = db.bulk_writer()
        huge = [None] * 20_000_000       # 160 MB of references; converted it would take 1.1 GB
        nested = [["x" * 1000] * 5000] * 1000
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 64 * 1024 * 1024, hard))
        for value in (huge, nested):
            try:
                w.create_node(["N"], {"v": value})
                print("stored")
            except pelmanor.PelmanorError as e:
                print("refused", e, flush=True)
        w.commit()
        db.close()
        """,
        tmp_path / "g.pmdb",
    )
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert len(lines) == 2 and all(l.startswith("refused record too large") for l in lines), out.stdout


def test_out_of_memory_while_storing_a_bulk_record_fails_that_record_only(tmp_path):
    # The graph runs out of memory while it takes in a record: that call fails with MemoryError, the
    # record is not there, and the writer goes on and commits everything it was given before and after.
    out = run_py(
        """
        import resource, sys, pelmanor
        db = pelmanor.open(sys.argv[1])
        w = db.bulk_writer()
        values = list(range(3_000_000))   # made before the limit
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 24 * 1024 * 1024, hard))
        created, failure = 0, None
        for i in values:
            try:
                w.create_node(["N"], {"i": i})
                created += 1
            except MemoryError as e:
                failure = str(e)
                break
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(created, failure, flush=True)
        w.create_node(["N"], {"i": -1})
        w.commit()
        db.close()
        db = pelmanor.open(sys.argv[1])
        tx = db.begin()
        row = list(tx.execute("MATCH (n:N) RETURN count(n) AS c, count(DISTINCT n.i) AS d, "
                              "min(n.i) AS lo, max(n.i) AS hi"))[0]
        print(row["c"], row["d"], row["lo"], row["hi"])
        tx.abort()
        db.close()
        """,
        tmp_path / "g.pmdb",
    )
    assert out.returncode == 0, out.stderr
    first, second = out.stdout.splitlines()
    created, failure = first.split(" ", 1)
    # The failure was the engine's, inside the graph (the values themselves existed already).
    assert failure == "out of memory while creating a node; it was not created", out.stdout
    created = int(created)
    assert 0 < created < 3_000_000
    assert second.split() == [str(created + 1), str(created + 1), "-1", str(created - 1)]


# A bulk writer ended every way a program ends one (commit, abort, dropping it, a with block), then a
# transaction and a close, with the address space capped at several sizes above what the child uses, so
# that memory runs out at different points: in the load, while its relationships are stored and folded
# into the lists at the writer's end, in the save, the commit or the close. The child must never die by
# a signal or an abort, only fail with MemoryError or PelmanorError; with retry it tries every failed
# step again once memory is back, and then nothing it loaded may be missing. A reopen must show what the
# child was told was committed, nothing twice. (The long randomized sweep is
# scripts/memory_pressure_sweep.py.)
@pytest.mark.parametrize("ending", mp.ENDINGS)
def test_running_out_of_memory_at_a_bulk_writers_end_or_a_close_fails_without_loss(tmp_path, ending):
    for k, (cap_kb, retry) in enumerate([(0, True), (256, False), (384, True), (512, False), (768, True),
                                         (1024, False), (2048, True)]):
        mp.check(tmp_path / f"g{k}.pmdb", cap_kb, ending, retry)
