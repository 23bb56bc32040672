"""The query path under load and against odd inputs: aggregations that consume their input as it comes run in
memory per group (shown in a child process under an address-space limit that a row-holding aggregation
exceeds), a reduce that extends its accumulator, the local sources LOAD CSV accepts, the field terminators
it refuses, and when the batches of CALL { } IN TRANSACTIONS become durable."""

import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import pelmanor


@pytest.fixture
def db(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield d
    d.close()


def run(db, query, params=None):
    with db.begin() as tx:
        return tx.execute(query, params).data()


# ---- aggregations under an address-space limit ------------------------------------------------------------

# The child measures its address space after a first small statement (thread pools and caches are then in
# place) and allows only HEADROOM more: the 2000 x 2000 rows of the product, held as rows, take some 550 MiB
# (about 140 bytes a row).
CHILD = textwrap.dedent(r"""
    import json, resource, sys
    import pelmanor

    HEADROOM = 320 << 20
    db = pelmanor.open(sys.argv[1])
    query = sys.argv[2]
    with db.begin() as tx:
        tx.execute(query, {"n": 10}).data()
    with open("/proc/self/status") as f:
        vm = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (vm + HEADROOM, resource.RLIM_INFINITY))
    try:
        with db.begin() as tx:
            rows = tx.execute(query, {"n": 2000}).data()
        print(json.dumps({"rows": rows}))
    except MemoryError:
        print(json.dumps({"error": "MemoryError"}))
""")


def run_limited(tmp_path, query):
    proc = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "child.pmdb"), query],
                          capture_output=True, text=True, timeout=300)
    out = proc.stdout.strip().splitlines()
    return proc.returncode, (json.loads(out[-1]) if out else None), proc.stderr


PRODUCT = "UNWIND range(1, $n) AS a UNWIND range(1, $n) AS b "


@pytest.mark.parametrize("query, expected", [
    (PRODUCT + "RETURN count(*) AS c", [{"c": 4_000_000}]),
    (PRODUCT + "RETURN sum(b) AS s, min(a) AS lo, max(b) AS hi, avg(a) AS m",
     [{"s": 2000 * 2000 * 2001 // 2, "lo": 1, "hi": 2000, "m": 1000.5}]),
    (PRODUCT + "RETURN a % 3 AS k, count(*) AS c ORDER BY k",
     [{"k": 0, "c": 666 * 2000}, {"k": 1, "c": 667 * 2000}, {"k": 2, "c": 667 * 2000}]),
])
def test_streaming_aggregates_run_in_memory_per_group(tmp_path, query, expected):
    code, answer, stderr = run_limited(tmp_path, query)
    assert code == 0, stderr
    assert answer == {"rows": expected}


def test_the_limit_is_below_what_a_row_holding_aggregation_needs(tmp_path):
    # The control: a slice of collect needs its group's rows, which are all held before it is computed (as
    # every aggregation held them before it consumed them as they came), and fails under the same limit.
    code, answer, _ = run_limited(tmp_path, PRODUCT + "RETURN collect(b)[0..1] AS first")
    assert code != 0 or answer == {"error": "MemoryError"}


# ---- reduce -------------------------------------------------------------------------------------------------

def test_reduce_appending_keeps_value_semantics(db):
    row = run(db, "WITH [0] AS base "
                  "RETURN reduce(a = base, i IN range(1, 3) | a + i) AS r, base, "
                  "reduce(a = [], i IN range(1, 100000) | a + [i])[99999] AS last, "
                  "reduce(s = '', i IN range(1, 5) | s + i) AS text")[0]
    assert row == {"r": [0, 1, 2, 3], "base": [0], "last": 100000, "text": "12345"}


# ---- LOAD CSV sources -----------------------------------------------------------------------------------------

def unblock_fifo_after(path, seconds):
    """Should an open of the FIFO block, a writer comes after `seconds` and ends it (the test then fails on
    the answer instead of hanging)."""
    def writer():
        deadline = time.monotonic() + seconds + 30
        time.sleep(seconds)
        while time.monotonic() < deadline:
            try:
                fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.05)
                continue
            os.write(fd, b"unblocked\n")
            os.close(fd)
            return
    t = threading.Thread(target=writer, daemon=True)
    t.start()
    return t


@pytest.mark.parametrize("kind", ["fifo", "directory", "device", "nul", "nul-url"])
def test_sources_that_are_not_regular_files_are_refused_at_once(db, tmp_path, kind):
    good = tmp_path / "good.csv"
    good.write_text("a,b\n")
    if kind == "fifo":
        source = str(tmp_path / "pipe.csv")
        os.mkfifo(source)
        unblock_fifo_after(source, 5)
        expected = "it is a FIFO, not a regular file"
    elif kind == "directory":
        source = str(tmp_path)
        expected = "it is a directory, not a regular file"
    elif kind == "device":
        source = "/dev/zero"
        expected = "it is a character device, not a regular file"
    elif kind == "nul":
        # The text before the NUL names a file that exists: it must not be read instead.
        source = str(good) + "\0.other"
        expected = "the path contains a NUL character"
    else:
        source = "file://" + str(good) + "\0"
        expected = "the path contains a NUL character"
    started = time.monotonic()
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as failure:
            tx.execute("LOAD CSV FROM $src AS row RETURN row", {"src": source})
        # The transaction stays usable.
        assert tx.execute("RETURN 1 AS one").data() == [{"one": 1}]
    assert time.monotonic() - started < 4
    assert "LOAD CSV: cannot open '" in str(failure.value)
    assert expected in str(failure.value)
    assert "\0" not in str(failure.value)


def test_a_regular_file_still_loads(db, tmp_path):
    path = tmp_path / "people.csv"
    path.write_text("name;age\nada;36\n")
    rows = run(db, "LOAD CSV WITH HEADERS FROM $src AS row FIELDTERMINATOR ';' RETURN row.name AS n, row.age AS a",
               {"src": "file://" + str(path)})
    assert rows == [{"n": "ada", "a": "36"}]


@pytest.mark.parametrize("terminator, code", [("é", "U+00E9"), ("€", "U+20AC"), ("𝄞", "U+1D11E"),
                                              ("\u0080", "U+0080")])
def test_field_terminators_beyond_ascii_are_refused_naming_the_character(db, tmp_path, terminator, code):
    path = tmp_path / "t.csv"
    path.write_text(f"a{terminator}b\n", encoding="utf-8")
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as failure:
            tx.execute(f"LOAD CSV FROM $src AS row FIELDTERMINATOR '{terminator}' RETURN row", {"src": str(path)})
    text = str(failure.value)
    assert f"FIELDTERMINATOR '{terminator}' ({code}) is not supported" in text
    assert "ASCII" in text


@pytest.mark.parametrize("terminator, expected", [("\\t", ["a", "b c"]), ("|", ["a\tb c"])])
def test_ascii_field_terminators_split(db, tmp_path, terminator, expected):
    path = tmp_path / "t.csv"
    path.write_text("a\tb c\n")
    rows = run(db, f"LOAD CSV FROM $src AS row FIELDTERMINATOR '{terminator}' RETURN row", {"src": str(path)})
    assert rows == [{"row": expected}]


# ---- CALL { } IN TRANSACTIONS ----------------------------------------------------------------------------------

BATCHED = ("UNWIND range(1, 25) AS i CALL { WITH i CREATE (:B {i: i}) } IN TRANSACTIONS OF 10 ROWS "
           "REPORT STATUS AS s RETURN i, s")


STATUS_BODY = "UNWIND [1, 0, 2] AS x CALL (x) { CREATE (:T {x: x}) RETURN 6 / x AS y } IN TRANSACTIONS "
STATUS_OUT = " REPORT STATUS AS s RETURN x, y, s.committed AS c, s.errorMessage IS NULL AS clean"

# (query, rows, x of the :T nodes left): every row carries the status of its batch; a failed batch is
# undone and gives its outer rows with y Null; after a BREAK the batches never run are not committed and
# have no error.
STATUS_CASES = [
    ("UNWIND [1, 2, 3] AS x CALL (x) { CREATE (:T {x: x}) } IN TRANSACTIONS OF 2 ROWS REPORT STATUS AS s "
     "RETURN x, s.committed AS c", [{"x": 1, "c": True}, {"x": 2, "c": True}, {"x": 3, "c": True}], [1, 2, 3]),
    (STATUS_BODY + "OF 1 ROW ON ERROR CONTINUE" + STATUS_OUT,
     [{"x": 1, "y": 6, "c": True, "clean": True}, {"x": 0, "y": None, "c": False, "clean": False},
      {"x": 2, "y": 3, "c": True, "clean": True}], [1, 2]),
    (STATUS_BODY + "OF 2 ROWS ON ERROR CONTINUE" + STATUS_OUT,
     [{"x": 1, "y": None, "c": False, "clean": False}, {"x": 0, "y": None, "c": False, "clean": False},
      {"x": 2, "y": 3, "c": True, "clean": True}], [2]),
    (STATUS_BODY + "OF 1 ROW ON ERROR BREAK" + STATUS_OUT,
     [{"x": 1, "y": 6, "c": True, "clean": True}, {"x": 0, "y": None, "c": False, "clean": False},
      {"x": 2, "y": None, "c": False, "clean": True}], [1]),
]


@pytest.mark.parametrize("query, expected, left", STATUS_CASES)
def test_each_row_carries_the_status_of_its_batch(tmp_path, query, expected, left):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    with d.begin() as tx:
        assert tx.execute(query).data() == expected
        assert [r["x"] for r in tx.execute("MATCH (t:T) RETURN t.x AS x ORDER BY x").data()] == left
    d.close()


def test_batches_become_durable_with_the_enclosing_transaction(tmp_path):
    path = str(tmp_path / "g.pmdb")
    ok = {"committed": True, "errorMessage": None, "transactionId": "pelmanor-transaction-1"}
    d = pelmanor.open(path)
    tx = d.begin()
    assert tx.execute(BATCHED).data() == [{"i": i, "s": ok} for i in range(1, 26)]
    tx.abort()  # every batch goes with it
    with d.begin() as tx:
        assert tx.execute(BATCHED).data() == [{"i": i, "s": ok} for i in range(1, 26)]
    d.close()
    d = pelmanor.open(path)
    with d.begin() as tx:
        assert tx.execute("MATCH (b:B) RETURN count(b) AS c, sum(b.i) AS s").data() == [{"c": 25, "s": 325}]
    d.close()
