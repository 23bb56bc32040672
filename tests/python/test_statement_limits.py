"""A statement that exhausts memory or is interrupted fails like any other statement: it leaves nothing
behind, the transaction stays usable and its earlier statements still commit. Memory is limited with
RLIMIT_AS in a child process and interrupts are real SIGINTs sent to a child while its statement runs.
Objects bound to their creating thread refuse other threads with an ordinary RuntimeError."""

import http.server
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import pelmanor
from child_process import child_script

# The child's address space may grow this far past what it uses when the limit is set.
HEADROOM_MB = 512
SAFETY_MB = 3072

CHILD_SETUP = child_script("""
    db = pelmanor.open(sys.argv[1])
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 8) AS i CREATE (:K {i: i})")
        tx.execute("MATCH (a:K), (b:K) WHERE a <> b CREATE (a)-[:E]->(b)")
    tx = db.begin()
    tx.execute("CREATE (:Before)")
""")

CHILD_FINISH = textwrap.dedent("""
    tx.execute("CREATE (:After)")
    tx.commit()
    db.close()
""")


def run_child(body, db_path, *args, **popen):
    script = CHILD_SETUP + textwrap.dedent(body) + CHILD_FINISH
    return subprocess.Popen([sys.executable, "-c", script, db_path, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=dict(os.environ), **popen)


def graph_summary(db_path):
    db = pelmanor.open(db_path)
    try:
        with db.begin() as tx:
            labels = {row["l"]: row["c"] for row in
                      tx.execute("MATCH (n) RETURN labels(n)[0] AS l, count(*) AS c")}
            edges = list(tx.execute("MATCH ()-[r]->() RETURN count(r) AS c"))[0]["c"]
            tx.abort()
    finally:
        db.close()
    return labels, edges


# What every child leaves when the failing statement took nothing with it.
UNCHANGED = ({"K": 8, "Before": 1, "After": 1}, 56)


MEMORY_HUNGRY = [
    pytest.param("MATCH p = (:K)-[*1..7]->(:K) RETURN size(collect(p))", id="var-length-paths"),
    pytest.param("UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b "
                 "RETURN size(collect('row' + a + b))", id="collect-product"),
    pytest.param("UNWIND range(1, 10000000) AS a WITH a ORDER BY a DESC "
                 "RETURN size(collect(toString(a) + 'abcdefghijklmnopqrstuvwxyz'))", id="sorted-strings"),
    pytest.param("UNWIND range(1, 10000000) AS i CREATE (:Big {v: i, s: 'abcdefghijklmnopqrstuvwxyz' + i})",
                 id="writes"),
    pytest.param("UNWIND range(1, 100) AS i CALL { WITH i UNWIND range(1, 100000) AS j "
                 "CREATE (:Big {v: j, s: 'abcdefghijklmnopqrstuvwxyz' + j}) } IN TRANSACTIONS OF 10 ROWS",
                 id="writes-in-batches"),
]


@pytest.mark.parametrize("query", MEMORY_HUNGRY)
def test_memory_exhaustion_fails_the_statement_only(tmp_path, query):
    db_path = str(tmp_path / "mem.pmdb")
    child = run_child(f"""
        resource.setrlimit(resource.RLIMIT_AS, (vm_size() + {HEADROOM_MB} * 2**20, resource.RLIM_INFINITY))
        try:
            tx.execute(sys.argv[2])
            print("no error")
        except MemoryError as e:
            print("MemoryError:", e)
        # The transaction goes on under the limit; its earlier statement is still there.
        assert list(tx.execute("MATCH (b:Before) RETURN count(b) AS c"))[0]["c"] == 1
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    """, db_path, query)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, err
    assert out.strip() == "MemoryError: out of memory while running the statement"
    assert graph_summary(db_path) == UNCHANGED


class StalledHandler(http.server.BaseHTTPRequestHandler):
    """Accepts the request and never answers it."""

    def do_GET(self):  # noqa: N802 - the server's name for it
        time.sleep(30)

    def log_message(self, *args):
        pass


@pytest.fixture
def stalled_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StalledHandler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/data.csv"
    server.shutdown()
    server.server_close()


# Each would run for minutes or more; none keeps much in memory while it runs.
LONG_STATEMENTS = [
    pytest.param("UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b WITH a, b WHERE a + b < 0 "
                 "RETURN count(*)", id="rows"),
    pytest.param("RETURN reduce(s = 0, i IN range(1, 10000000) | s + size([x IN range(1, 50) WHERE x % 3 = 0]))",
                 id="reduce"),
    pytest.param("RETURN size([i IN range(1, 10000000) WHERE size([j IN range(1, 50) | j]) = i])",
                 id="list-comprehension"),
    pytest.param("MATCH p = (a:K)-[*1..14]->(b:K) WHERE b.i < 0 RETURN count(p)", id="var-length"),
    pytest.param("UNWIND range(1, 3000000) AS a WITH a ORDER BY a % 7, -a RETURN collect(a)[0]", id="sort"),
    pytest.param("UNWIND range(1, 3000000) AS a RETURN a % 1000 AS k, count(DISTINCT a) AS c", id="aggregation"),
    pytest.param("UNWIND range(1, 10000000) AS i CREATE (:W {v: i})", id="writes"),
    pytest.param("LOAD CSV FROM $url AS row RETURN count(row)", id="load-csv-stalled-server"),
]


@pytest.mark.parametrize("query", LONG_STATEMENTS)
def test_sigint_interrupts_a_running_statement(tmp_path, stalled_server, query):
    db_path = str(tmp_path / "int.pmdb")
    child = run_child(f"""
        # A safety net: whatever the statement does before the signal comes, it stays within bounds.
        resource.setrlimit(resource.RLIMIT_AS, (vm_size() + {SAFETY_MB} * 2**20, resource.RLIM_INFINITY))
        print("running", flush=True)
        try:
            tx.execute(sys.argv[2], {{"url": sys.argv[3]}})
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
        # The transaction is usable: nothing of the interrupted statement is left.
        assert list(tx.execute("MATCH (w:W) RETURN count(w) AS c"))[0]["c"] == 0
    """, db_path, query, stalled_server)
    assert child.stdout.readline().strip() == "running"
    time.sleep(0.5)  # well inside the statement
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert child.returncode == 0, err
    word, _, at = out.strip().partition(" ")
    assert word == "interrupted", out + err
    latency = float(at) - sent
    print(f"\n{query[:60]}: interrupted after {latency * 1000:.1f} ms")
    # Generous: the target is a tenth of a second, the bound only rules out waiting for the statement.
    assert latency < 3.0
    assert graph_summary(db_path) == UNCHANGED


def test_signal_handler_that_does_not_raise_lets_the_statement_finish(tmp_path):
    """The checks run the interpreter's handlers; one that does not raise changes nothing, and one that
    tries to start a statement on the same thread is refused instead of disturbing the running one."""
    db = pelmanor.open(str(tmp_path / "h.pmdb"))
    other = pelmanor.open(str(tmp_path / "o.pmdb"))
    seen = []
    other_tx = other.begin()

    def handler(signum, frame):
        try:
            other_tx.execute("RETURN 1")
            seen.append("ran")
        except pelmanor.PelmanorError as e:
            seen.append(str(e))

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        with db.begin() as tx:
            signal.setitimer(signal.ITIMER_REAL, 0.05)
            rows = list(tx.execute(
                "RETURN reduce(s = 0, i IN range(1, 300000) | s + size([x IN range(1, 10) WHERE x = i])) AS s"))
            assert rows == [{"s": 10}]
            tx.commit()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert seen == ["a statement is already running on this thread (a signal handler may not run another one)"]
    assert list(other_tx.execute("RETURN 2 AS x")) == [{"x": 2}]
    other_tx.abort()
    other.close()
    db.close()


# --- objects bound to their creating thread ---------------------------------------------------------

def in_thread(fn):
    """Runs fn on a new thread whose handler is `except Exception`, as a worker's would be."""
    box = {}

    def body():
        try:
            box["value"] = fn()
        except Exception as e:  # noqa: BLE001 - the point of the test
            box["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join(10)
    assert not t.is_alive()
    return box


def test_transaction_refuses_other_threads_with_runtime_error(tmp_path):
    db = pelmanor.open(str(tmp_path / "t.pmdb"))
    tx = db.begin()
    tx.execute("CREATE (:A)")
    for call in (lambda: tx.execute("CREATE (:B)"), tx.commit, tx.abort, tx.__enter__,
                 lambda: tx.__exit__(None, None, None)):
        box = in_thread(call)
        assert type(box["error"]) is RuntimeError
        assert str(box["error"]) == "pelmanor.Transaction may be used only by the thread that created it"
    # Untouched by the refused calls: still open, and its statement commits.
    tx.commit()
    with db.begin() as check:
        assert [r["c"] for r in check.execute("MATCH (n) RETURN count(n) AS c")] == [1]
    db.close()


def test_bulk_writer_refuses_other_threads_database_and_results_do_not(tmp_path):
    db = pelmanor.open(str(tmp_path / "b.pmdb"))
    bw = db.bulk_writer()
    box = in_thread(lambda: bw.create_node(["X"]))
    assert type(box["error"]) is RuntimeError
    assert str(box["error"]) == "pelmanor.BulkWriter may be used only by the thread that created it"
    bw.commit()
    # A Database and a QueryResult may be used from any thread.
    box = in_thread(lambda: db.begin().execute("UNWIND range(1, 3) AS i RETURN i"))
    result = box["value"]
    assert in_thread(lambda: [r["i"] for r in result]) == {"value": [1, 2, 3]}
    db.close()


def test_internal_error_class():
    cls = pelmanor.InternalError
    assert cls.__module__ == "pelmanor" and cls.__name__ == "InternalError"
    assert issubclass(cls, BaseException) and not issubclass(cls, Exception)
    assert "InternalError" not in pelmanor.__all__
