"""A fresh database per test, running one statement in its own transaction (its rows, or the text of the error
it fails with), and a writer process killed after its last commit."""

import os
import signal
import subprocess
import sys

import pytest

import pelmanor


def rows(db, query, params=None):
    with db.begin() as tx:
        return tx.execute(query, params or {}).data()


def write_graph(db, nodes, edges):
    """Creates a :P node per property map of `nodes` (each with its index `i`) and a :R relationship per
    {"a": i, "b": j, "p": properties} of `edges`, in one transaction."""
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS row CREATE (n:P) SET n = row", {"rows": nodes})
        tx.execute("UNWIND $rows AS row MATCH (a:P {i: row.a}), (b:P {i: row.b}) CREATE (a)-[r:R]->(b) SET r = row.p",
                   {"rows": edges})


def error_of(db, query, params=None):
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as info:
            tx.execute(query, params or {})
    return str(info.value)


@pytest.fixture
def db(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield d
    d.close()


def check_cases(db, cases):
    """Runs a table of (query, expected) or (query, params, expected) cases: a list of rows in order, or a
    text that is the exact error."""
    for case in cases:
        query, params, expected = case if len(case) == 3 else (case[0], {}, case[1])
        if isinstance(expected, str):
            assert error_of(db, query, params) == expected, query
        else:
            assert rows(db, query, params) == expected, query


KILLED_WRITER = """
import os, sys, pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    for statement in {setup!r}:
        tx.execute(statement)
db.flush()
with db.begin() as tx:
    for statement in {writes!r}:
        tx.execute(statement)
os.kill(os.getpid(), 9)
"""


def killed_writer(path, setup, writes):
    """Runs `setup` in one transaction, checkpoints, runs `writes` in a second transaction and commits it, in a
    process of its own that then dies by SIGKILL without closing: what `writes` did can only come back through
    the log when `path` is opened again."""
    script = KILLED_WRITER.format(setup=list(setup), writes=list(writes))
    proc = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ))
    assert proc.returncode == -signal.SIGKILL, proc.stderr


def reap(proc):
    """After a child process run with pipes: kills it if it still runs, waits for it and closes its pipes."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    proc.stdout.close()
    proc.stderr.close()


def check_cases_undone(db, cases):
    """check_cases with every case in a transaction that is aborted afterwards, so the cases of a table that
    writes do not see each other."""
    for case in cases:
        query, params, expected = case if len(case) == 3 else (case[0], {}, case[1])
        with db.begin() as tx:
            if isinstance(expected, str):
                with pytest.raises(pelmanor.PelmanorError) as info:
                    tx.execute(query, params)
                assert str(info.value) == expected, query
            else:
                assert tx.execute(query, params).data() == expected, query
            tx.abort()
