"""apoc.load.jdbc over SQLite files written by Python's sqlite3 (compared with what sqlite3 itself fetches)
and over a PostgreSQL server started for the session: value conversion, the statement-or-table rule, the
refusals that keep the caller's data out of the SQL text and the file system untouched, and error texts that
never show a password."""

import os
import signal
import socket
import sqlite3
import subprocess
import sys
import textwrap
import time

import pytest

from pg_server import MD5_PASSWORD, MD5_USER, SCRAM_PASSWORD, free_port, pg  # noqa: F401 (pg is a fixture)
from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)

LOAD = "CALL apoc.load.jdbc($u, $s) YIELD row RETURN row"
UNSUPPORTED = ("semantic error: apoc.load.jdbc: unsupported JDBC url `{}` \u2014 supported dialects: "
               "jdbc:sqlite:<path>, jdbc:postgresql://<host>/<db>")


@pytest.fixture
def sqlite_file(tmp_path):
    path = str(tmp_path / "t.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t(id INTEGER, name TEXT, score REAL, data BLOB)")
    con.executemany("INSERT INTO t VALUES (?, ?, ?, ?)", [
        (1, "one", 1.5, b"\x00\x01"), (2, "two", 2.25, b""), (3, None, -0.5, b"\xff"),
        # Storage classes decide, not declared types: text in the INTEGER column stays text.
        ("four", "vier", 4, None),
    ])
    con.execute("CREATE TABLE \"odd \"\"name\"(x)")
    con.execute("INSERT INTO \"odd \"\"name\" VALUES (7)")
    con.commit()
    con.close()
    return path


def test_sqlite_rows(db, sqlite_file):
    url = "jdbc:sqlite:" + sqlite_file
    check(db, [
        (LOAD, {"u": url, "s": "SELECT * FROM t WHERE id > 1 AND typeof(id) = 'integer'"},
         [{"row": {"id": 2, "name": "two", "score": 2.25, "data": b""}},
          {"row": {"id": 3, "name": None, "score": -0.5, "data": b"\xff"}}]),
        (LOAD, {"u": "sqlite:" + sqlite_file, "s": "  SeLeCt id FROM t WHERE score > 3"},
         [{"row": {"id": "four"}}]),
        (LOAD, {"u": url, "s": 'odd "name'}, [{"row": {"x": 7}}]),
        (LOAD, {"u": url, "s": "main.odd \"name"}, [{"row": {"x": 7}}]),
        (LOAD, {"u": "jdbc:sqlite::memory:", "s": "select 1 as a, 2 as a"}, [{"row": {"a": 2}}]),
        (LOAD, {"u": "jdbc:sqlite::memory:", "s": "SELECT 1 AS a; SELECT 2 AS a"}, [{"row": {"a": 1}}]),
        (LOAD, {"u": "jdbc:sqlite::memory:", "s": "SELECT CAST(x'41ff42' AS TEXT) AS t"},
         [{"row": {"t": "A\ufffdB"}}]),
        (LOAD, {"u": url, "s": "SELECT * FROM t WHERE 1 = 0"}, []),
        # A URL or statement that is not a String drops its input row; later arguments are never read.
        (LOAD, {"u": None, "s": "t"}, []),
        ("CALL apoc.load.jdbc(null) YIELD row RETURN row", []),
        ("CALL apoc.load.jdbc($u, 't', 1 / 0) YIELD row RETURN count(*) AS c", {"u": url}, [{"c": 4}]),
        ("UNWIND [] AS x CALL apoc.load.jdbc() YIELD row RETURN row", []),
    ])
    # The whole table, compared with Python's own reading of it.
    con = sqlite3.connect(sqlite_file)
    con.row_factory = sqlite3.Row
    expected = [dict(r) for r in con.execute("SELECT * FROM t")]
    con.close()
    assert [r["row"] for r in rows(db, LOAD, {"u": url, "s": "t"})] == expected


def test_sqlite_refusals(db, sqlite_file, tmp_path):
    url = "jdbc:sqlite:" + sqlite_file
    before = open(sqlite_file, "rb").read()
    missing = str(tmp_path / "missing.db")
    check(db, [
        (LOAD, {"u": url, "s": "SELECT * FROM t WHERE id = ?"},
         "runtime error: apoc.load.jdbc: Wrong number of parameters passed to query. Got 0, needed 1"),
        # A table name holding SQL names no table: it never runs.
        (LOAD, {"u": url, "s": "t WHERE 1=0 UNION SELECT 1"},
         "runtime error: apoc.load.jdbc: no such table: t WHERE 1=0 UNION SELECT 1"),
        # A name that begins with "select" is taken for a statement.
        (LOAD, {"u": url, "s": "selections"}, "runtime error: apoc.load.jdbc: near \"selections\": syntax error"),
        (LOAD, {"u": url, "s": "WITH x AS (SELECT 1) SELECT * FROM x"},
         "runtime error: apoc.load.jdbc: no such table: WITH x AS (SELECT 1) SELECT * FROM x"),
        # A missing file is an error and is not created.
        (LOAD, {"u": "jdbc:sqlite:" + missing, "s": "t"},
         f"runtime error: apoc.load.jdbc: unable to open database file: {missing}"),
        (LOAD, {"u": "jdbc:sqlite:" + sqlite_file + "\0.other", "s": "t"},
         "runtime error: apoc.load.jdbc: unable to open database file: the path contains a NUL character"),
        # Reading only: no extension libraries, no other database files.
        (LOAD, {"u": url, "s": "SELECT load_extension('/nonexistent/lib')"},
         "runtime error: apoc.load.jdbc: not authorized"),
    ])
    assert not os.path.exists(missing)
    for statement in ("SELECT * FROM t; DELETE FROM t", "select 1 from pragma_writable_schema"):
        rows(db, LOAD, {"u": url, "s": statement})
    # A URI cannot ask for more than reading.
    created = str(tmp_path / "new.db")
    assert error_of(db, LOAD, {"u": f"jdbc:sqlite:file:{created}?mode=rwc", "s": "SELECT 1"}) == (
        f"runtime error: apoc.load.jdbc: access mode not allowed: rwc: file:{created}?mode=rwc")
    assert not os.path.exists(created)
    assert rows(db, LOAD, {"u": f"jdbc:sqlite:file:{sqlite_file}?mode=ro", "s": "SELECT count(*) AS n FROM t"}) == [
        {"row": {"n": 4}}]
    assert open(sqlite_file, "rb").read() == before


# Run in a child process: an open that blocks on a FIFO must fail the test, not hang it.
NOT_REGULAR_CHILD = textwrap.dedent("""
    import sys, pelmanor
    db = pelmanor.open(sys.argv[1])
    with db.begin() as tx:
        try:
            tx.execute("CALL apoc.load.jdbc($u, 'SELECT 1') YIELD row RETURN row", {"u": sys.argv[2]})
            print("read")
        except pelmanor.PelmanorError as e:
            print(e)
""")


@pytest.mark.parametrize("make,source,kind", [
    pytest.param(os.mkfifo, "{p}", "a FIFO", id="fifo"),
    pytest.param(os.mkfifo, "file:{p}?mode=ro", "a FIFO", id="fifo-uri"),
    pytest.param(os.mkfifo, "file://localhost{p}", "a FIFO", id="fifo-uri-authority"),
    pytest.param(os.mkfifo, "file:{escaped}", "a FIFO", id="fifo-uri-escaped"),
    pytest.param(os.mkfifo, "{link}", "a FIFO", id="link-to-fifo"),
    pytest.param(os.mkdir, "{p}", "a directory", id="directory"),
    pytest.param(None, "/dev/null", "a character device", id="device"),
])
def test_sqlite_source_that_is_not_a_regular_file_is_refused(tmp_path, make, source, kind):
    p = str(tmp_path / "special")
    if make is not None:
        make(p)
    os.symlink(p, tmp_path / "link")
    source = source.format(p=p, link=str(tmp_path / "link"), escaped=p.replace("special", "sp%65cial"))
    child = subprocess.run([sys.executable, "-c", NOT_REGULAR_CHILD, str(tmp_path / "g.pmdb"), "jdbc:sqlite:" + source],
                           capture_output=True, text=True, timeout=60, env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == (f"runtime error: apoc.load.jdbc: unable to open database file: {source} is "
                                    f"{kind}, not a regular file")


@pytest.mark.parametrize("url,shown", [
    ("postgres://h/db", "postgres://h/db"),
    ("postgresql://u:pw@h/db", "postgresql://***@h/db"),
    ("jdbc:mysql://h/db?user=a&password=pw&Token=t", "jdbc:mysql://h/db?user=a&password=***&Token=***"),
    ("JDBC:SQLITE:x.db", "JDBC:SQLITE:x.db"),
])
def test_unsupported_urls(db, url, shown):
    assert error_of(db, LOAD, {"u": url, "s": "t"}) == UNSUPPORTED.format(shown)


def test_postgres_values(db, pg):
    pg.psql("DROP TABLE IF EXISTS v; CREATE TABLE v(i2 int2, i4 int4, i8 int8, t text, vc varchar(5), f4 float4, "
            "f8 float8, b bool, by bytea, ts timestamp, n numeric);"
            "INSERT INTO v VALUES (7, -2147483648, 9223372036854775807, 'h\u00e9', 'ab', 1.5, 'NaN', true, "
            "'\\x00ff', '2020-01-01 10:00', 1.25), (NULL, NULL, NULL, NULL, NULL, NULL, -2.5e300, NULL, '', NULL, "
            "NULL); ALTER TABLE v OWNER TO scram_user; GRANT SELECT ON v TO md5_user", db="loader")
    got = [r["row"] for r in rows(db, LOAD, {"u": pg.url(), "s": "SELECT * FROM v ORDER BY i2"})]
    assert got[0] == {"i2": 7, "i4": -2**31, "i8": 2**63 - 1, "t": "h\u00e9", "vc": "ab", "f4": 1.5,
                      "f8": got[0]["f8"], "b": True, "by": b"\x00\xff", "ts": None, "n": None}
    assert got[0]["f8"] != got[0]["f8"]  # NaN
    assert got[1] == {"i2": None, "i4": None, "i8": None, "t": None, "vc": None, "f4": None, "f8": -2.5e300,
                      "b": None, "by": b"", "ts": None, "n": None}
    # The table rule and the MD5 role.
    md5 = pg.url(MD5_USER, MD5_PASSWORD)
    assert len(rows(db, LOAD, {"u": md5, "s": "v"})) == 2
    assert rows(db, LOAD, {"u": md5, "s": "SELECT 1 AS a, 'x'::name AS b, 'y'::char(2) AS c"}) == [
        {"row": {"a": 1, "b": "x", "c": "y "}}]


def test_postgres_failures(db, pg):
    base = f"jdbc:postgresql://127.0.0.1:{pg.port}/loader"
    cases = [
        (pg.url(), "SELECT * FROM no_such_table", "db error"),
        (pg.url(), "SELECT $1::int AS a", "expected 1 parameters but got 0"),
        (pg.url(), "t WHERE false UNION SELECT 1", "db error"),
        (pg.url(password="wrong-Pass-123"), "SELECT 1", "db error"),
        (pg.url(MD5_USER, "wrong-Md5-456"), "SELECT 1", "db error"),
        (base + "?user=scram_user&password=wrong-Pass-789", "SELECT 1", "db error"),
        (pg.url(extra="?sslmode=require"), "SELECT 1", "error performing TLS handshake"),
        (pg.url(extra="?foo=bar"), "SELECT 1", "invalid connection string"),
        (pg.url(extra="?passfile=/etc/passwd"), "SELECT 1", "invalid connection string"),
        (pg.url(extra="?sslmode=verify-full"), "SELECT 1", "invalid connection string"),
        ("jdbc:postgresql:///loader", "SELECT 1", "invalid configuration"),
        # A port nothing listens on (the one after the server's may be another server's on a shared machine).
        (f"jdbc:postgresql://u:Secret-Pw-1@127.0.0.1:{free_port()}/x", "SELECT 1", "error connecting to server"),
    ]
    for url, statement, kind in cases:
        message = error_of(db, LOAD, {"u": url, "s": statement})
        assert message == f"runtime error: apoc.load.jdbc: {kind}", (url, message)
        for secret in ("wrong-Pass", "wrong-Md5", "Secret-Pw", SCRAM_PASSWORD):
            assert secret not in message
    # The URL written the JDBC way, with user and password as parameters, works.
    assert rows(db, LOAD, {"u": base + f"?user=scram_user&password={SCRAM_PASSWORD}", "s": "SELECT 2 AS b"}) == [
        {"row": {"b": 2}}]


def _service_file(tmp_path, pg):
    path = tmp_path / "pg_service.conf"
    path.write_text(f"[svc]\nhost=127.0.0.1\nport={pg.port}\nuser=scram_user\npassword={SCRAM_PASSWORD}\n"
                    "dbname=loader\n")
    return str(path)


def test_postgres_takes_nothing_from_the_environment(db, pg, tmp_path, monkeypatch):
    """Only the URL decides: passwords, services, addresses, databases and session settings that the host
    program's environment or home folder offer are never used by a connection."""
    no_password = f"jdbc:postgresql://scram_user@127.0.0.1:{pg.port}/loader"
    no_db = f"jdbc:postgresql://scram_user:{SCRAM_PASSWORD}@127.0.0.1:{pg.port}"
    passfile = tmp_path / "pgpass"
    passfile.write_text(f"*:*:*:*:{SCRAM_PASSWORD}\n")
    passfile.chmod(0o600)
    (tmp_path / ".pgpass").write_text(f"*:*:*:*:{SCRAM_PASSWORD}\n")
    (tmp_path / ".pgpass").chmod(0o600)
    no_password_error = "runtime error: apoc.load.jdbc: error connecting to server"
    settings = "SELECT current_setting('application_name') AS app, current_setting('search_path') AS path"
    cases = [
        ({"PGPASSWORD": SCRAM_PASSWORD}, no_password, "SELECT 1 AS a", no_password_error),
        ({"PGPASSFILE": str(passfile)}, no_password, "SELECT 1 AS a", no_password_error),
        ({"HOME": str(tmp_path)}, no_password, "SELECT 1 AS a", no_password_error),
        ({"PGSERVICE": "svc", "PGSERVICEFILE": _service_file(tmp_path, pg)}, no_password, "SELECT 1 AS a",
         no_password_error),
        # A service the environment names but no file holds does not stop a complete URL.
        ({"PGSERVICE": "no_such_service"}, pg.url(), "SELECT 1 AS a", [{"a": 1}]),
        # An address in the environment does not redirect the connection (nothing listens on 127.0.0.3).
        ({"PGHOSTADDR": "127.0.0.3"}, pg.url(), "SELECT 1 AS a", [{"a": 1}]),
        # No database in the URL is the user's database, whatever PGDATABASE says.
        ({"PGDATABASE": "loader"}, no_db, "SELECT 1 AS a", "runtime error: apoc.load.jdbc: db error"),
        ({"PGAPPNAME": "spy", "PGOPTIONS": "-c search_path=spy"}, pg.url(), settings,
         [{"app": "", "path": '"$user", public'}]),
        ({"PGSSLMODE": "require", "PGCONNECT_TIMEOUT": "x", "PGCLIENTENCODING": "LATIN1"}, pg.url(),
         "SELECT current_setting('client_encoding') AS e", [{"e": "UTF8"}]),
    ]
    for env, url, statement, expected in cases:
        with monkeypatch.context() as m:
            for name, value in env.items():
                m.setenv(name, value)
            if isinstance(expected, str):
                assert error_of(db, LOAD, {"u": url, "s": statement}) == expected, env
            else:
                assert [r["row"] for r in rows(db, LOAD, {"u": url, "s": statement})] == expected, env
            # The environment is whole again afterwards.
            assert all(os.environ.get(name) == value for name, value in env.items())


TIMED_OUT = "runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)"
TIMEBOXED = "CALL apoc.cypher.runTimeboxed('CALL apoc.load.jdbc($u, $s) YIELD row RETURN row', {u: $u, s: $s}, 300)"


def _sleeping_on_server(pg):
    out = pg.psql("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(30)%'")
    return int(out.split()[2])


def _wait_until(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def test_postgres_deadline_reaches_the_server(db, pg):
    """A statement's deadline ends a wait on the server and cancels the server's work; it also bounds a
    connection to a server that never answers."""
    started = time.monotonic()
    assert error_of(db, TIMEBOXED, {"u": pg.url(), "s": "SELECT pg_sleep(30)"}) == TIMED_OUT
    assert time.monotonic() - started < 5
    assert _wait_until(lambda: _sleeping_on_server(pg) == 0)
    # The server is not left busy: the next statement runs at once.
    assert rows(db, LOAD, {"u": pg.url(), "s": "SELECT 3 AS c"}) == [{"row": {"c": 3}}]
    with socket.socket() as silent:  # accepts connections (in its backlog) and never speaks
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        port = silent.getsockname()[1]
        url = f"jdbc:postgresql://u:p@127.0.0.1:{port}/x"
        started = time.monotonic()
        assert error_of(db, TIMEBOXED, {"u": url + "?connect_timeout=0", "s": "SELECT 1"}) == TIMED_OUT
        assert time.monotonic() - started < 5
        # Without a deadline the URL's connect_timeout (two seconds at least) ends the wait.
        started = time.monotonic()
        assert error_of(db, LOAD, {"u": url + "?connect_timeout=1", "s": "SELECT 1"}) == (
            "runtime error: apoc.load.jdbc: error connecting to server")
        assert 1.5 < time.monotonic() - started < 10


def test_postgres_interrupt_cancels_on_the_server(tmp_path, pg):
    script = textwrap.dedent("""
        import signal, sys, time
        import pelmanor
        # Ctrl-C raises KeyboardInterrupt even when the test run was started with SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        db = pelmanor.open(sys.argv[1])
        with db.begin() as tx:
            print("running", flush=True)
            try:
                tx.execute("CALL apoc.load.jdbc($u, 'SELECT pg_sleep(30)') YIELD row RETURN row", {"u": sys.argv[2]})
                print("finished", flush=True)
            except KeyboardInterrupt:
                print("interrupted", time.monotonic(), flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script, str(tmp_path / "i.pmdb"), pg.url()],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    assert child.stdout.readline().strip() == "running"
    assert _wait_until(lambda: _sleeping_on_server(pg) == 1)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    word, _, at = out.strip().partition(" ")
    assert word == "interrupted", out + err
    assert float(at) - sent < 3.0
    assert _wait_until(lambda: _sleeping_on_server(pg) == 0)
