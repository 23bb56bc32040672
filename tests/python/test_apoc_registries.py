"""The process-wide registries from Cypher: triggers (registration, order, firing after changing statements,
pause, phase, parameters, atomicity with the statement), jobs that run their statement once at once, graph
truncation, static values (procedures and functions) and the log stream. Every test leaves the registries
empty: triggers removed, jobs cancelled, static keys cleared."""

import pytest

import pelmanor
from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)


def run(db, query, params=None):
    with db.begin() as tx:
        return tx.execute(query, params or {}).data()


@pytest.fixture(autouse=True)
def clean_registries(db):
    yield
    run(db, "CALL apoc.trigger.removeAll()")
    for job in run(db, "CALL apoc.periodic.list() YIELD name RETURN name"):
        run(db, "CALL apoc.periodic.cancel($n)", {"n": job["name"]})
    for entry in run(db, "CALL apoc.static.list() YIELD key RETURN key"):
        run(db, "CALL apoc.static.set($k, null)", {"k": entry["key"]})


def trigger_row(name, query, selector=None, params=None, paused=False):
    return {"name": name, "query": query, "selector": selector or {}, "params": params or {},
            "installed": True, "paused": paused}


NAMES = "YIELD name RETURN name"


def test_trigger_registration_and_order(db):
    check(db, [
        ("CALL apoc.trigger.add('b', 'RETURN 1', {}) " + NAMES, [{"name": "b"}]),
        ("CALL apoc.trigger.add('a', 'RETURN 1', {}) " + NAMES, [{"name": "a"}]),
        ("CALL apoc.trigger.add('b', 'RETURN 2', {}) YIELD name, query RETURN name, query",
         [{"name": "b", "query": "RETURN 2"}]),
        # Listing is by name; taking all is in registration order (b moved to the end when registered again).
        ("CALL apoc.trigger.list() YIELD name, query RETURN name, query",
         [{"name": "a", "query": "RETURN 1"}, {"name": "b", "query": "RETURN 2"}]),
        ("CALL apoc.trigger.add('C', 'RETURN 3') " + NAMES, [{"name": "C"}]),
        # SHOW is a keyword, so the name is written with backquotes.
        ("CALL apoc.trigger.`show`('neo4j') " + NAMES, [{"name": "C"}, {"name": "a"}, {"name": "b"}]),
        ("CALL apoc.trigger.removeAll() " + NAMES, [{"name": "a"}, {"name": "b"}, {"name": "C"}]),
        ("CALL apoc.trigger.list() " + NAMES, []),
        ("CALL apoc.trigger.removeAll() " + NAMES, []),
    ])


def test_trigger_procedure_rows_and_errors(db):
    full = "YIELD name, query, selector, params, installed, paused RETURN *"
    check(db, [
        # Selector kept as given; only a Map under "params" in the config counts.
        ("CALL apoc.trigger.add('t', 'RETURN 1', {phase: 'after'}, {params: {x: 1}, other: 2}) " + full,
         [trigger_row("t", "RETURN 1", {"phase": "after"}, {"x": 1})]),
        ("CALL apoc.trigger.add('t', 'RETURN 1', null, {params: [1]}) " + full, [trigger_row("t", "RETURN 1")]),
        ("CALL apoc.trigger.add('t', 'RETURN 1', 5, 'x') " + full, [trigger_row("t", "RETURN 1")]),
        # Names or statements of another kind give no row and register nothing.
        ("CALL apoc.trigger.add(1, 'RETURN 1') " + full, []),
        ("CALL apoc.trigger.add('u', 7) " + full, []),
        # Pause and resume, old and new names; an unknown name gives no row.
        ("CALL apoc.trigger.pause('t') YIELD paused RETURN paused", [{"paused": True}]),
        ("CALL apoc.trigger.resume('t') YIELD paused RETURN paused", [{"paused": False}]),
        ("CALL apoc.trigger.stop(null, 't') YIELD paused RETURN paused", [{"paused": True}]),
        ("CALL apoc.trigger.start('db', 't') YIELD paused RETURN paused", [{"paused": False}]),
        ("CALL apoc.trigger.pause('nope') " + full, []),
        ("CALL apoc.trigger.install('db', 'i', 'RETURN 5') " + full, [trigger_row("i", "RETURN 5")]),
        ("CALL apoc.trigger.remove('nope') " + full, []),
        ("CALL apoc.trigger.stop('db', 'i') YIELD paused RETURN paused", [{"paused": True}]),
        ("CALL apoc.trigger.drop('db', 'i') " + full, [trigger_row("i", "RETURN 5", paused=True)]),
        ("CALL apoc.trigger.remove('t') " + NAMES, [{"name": "t"}]),
        ("CALL apoc.trigger.list() " + NAMES, []),
        # Errors: missing arguments by position, a statement that does not parse (nothing registered).
        ("CALL apoc.trigger.add('x')", "semantic error: apoc.trigger.add is missing argument 2"),
        ("CALL apoc.trigger.install('db')", "semantic error: apoc.trigger.install is missing argument 2"),
        ("CALL apoc.trigger.pause()", "semantic error: apoc.trigger.pause is missing argument 1"),
        ("CALL apoc.trigger.drop('db')", "semantic error: apoc.trigger.drop is missing argument 2"),
        ("CALL apoc.trigger.list() " + NAMES, []),
        # Several input rows: every input row with every trigger; no input rows still empties on removeAll.
        ("UNWIND ['p', 'q'] AS n CALL apoc.trigger.add(n, 'RETURN 1') YIELD name RETURN name",
         [{"name": "p"}, {"name": "q"}]),
        ("UNWIND [1, 2] AS i CALL apoc.trigger.list() YIELD name RETURN i, name",
         [{"i": 1, "name": "p"}, {"i": 1, "name": "q"}, {"i": 2, "name": "p"}, {"i": 2, "name": "q"}]),
        ("UNWIND [] AS i CALL apoc.trigger.dropAll() YIELD name RETURN name", []),
        ("CALL apoc.trigger.list() " + NAMES, []),
    ])
    assert error_of(db, "CALL apoc.trigger.add('bad', 'MATCH (n RETURN n')").startswith("syntax error")
    assert run(db, "CALL apoc.trigger.list() " + NAMES) == []


def counter(db):
    return run(db, "MATCH (c:Counter) RETURN c.n AS n")[0]["n"]


def test_trigger_firing(db):
    run(db, "CREATE (:Counter {n: 0})")
    bump = "MATCH (c:Counter) SET c.n = c.n + {}"
    # (statement, counter afterwards): each statement that changed the graph fires the trigger once.
    steps = [
        (f"CALL apoc.trigger.add('cnt', '{bump.format(1)}', {{}})", 0),
        ("CREATE (:X)-[:R]->(:Y)", 1),
        ("MATCH (x:X) SET x.v = 1", 2),
        ("MATCH ()-[r:R]->() SET r.v = 1", 3),
        ("MATCH ()-[r:R]->() SET r += {w: 2}", 4),
        ("MATCH (x:X) SET x.v = 1", 4),  # the same value again changes nothing
        ("MATCH (n) RETURN count(n)", 4),  # a read fires nothing
        ("MATCH (x:Nothing) SET x.v = 1", 4),  # a write that changed nothing fires nothing
        ("CALL apoc.trigger.pause('cnt')", 4),
        ("CREATE (:X)", 4),
        ("CALL apoc.trigger.resume('cnt')", 4),
        ("MATCH (y:Y) DETACH DELETE y", 5),
        # A rollback phase never fires; other phase values (capitals included) fire after the statement.
        (f"CALL apoc.trigger.add('cnt', '{bump.format(100)}', {{phase: 'rollback'}})", 5),
        ("CREATE (:X)", 5),
        (f"CALL apoc.trigger.add('cnt', '{bump.format(100)}', {{phase: 'ROLLBACK'}})", 5),
        ("CREATE (:X)", 105),
    ]
    for statement, expected in steps:
        run(db, statement)
        assert counter(db) == expected, statement


def test_trigger_parameters_order_and_nesting(db):
    # Params given at registration are added over the change parameters; triggers fire in name order.
    run(db, "CALL apoc.trigger.add('b', 'UNWIND $createdNodes AS n CREATE (:Log {who: $who, seen: n.k})', "
            "{}, {params: {who: 'b'}})")
    run(db, "CALL apoc.trigger.add('a', 'UNWIND $createdNodes AS n CREATE (:Log {who: $who, seen: n.k})', "
            "{}, {params: {who: 'a'}})")
    run(db, "CREATE (:Item {k: 1})")
    assert run(db, "MATCH (l:Log) RETURN l.who AS who, l.seen AS seen ORDER BY id(l)") == [
        {"who": "a", "seen": 1}, {"who": "b", "seen": 1}]
    run(db, "CALL apoc.trigger.removeAll()")
    # A job's nested statement fires no trigger of its own: its changes count as the outer statement's.
    run(db, "CREATE (:Counter {n: 0})")
    run(db, "CALL apoc.trigger.add('cnt', 'MATCH (c:Counter) SET c.n = c.n + 1', {})")
    run(db, "CALL apoc.periodic.submit('j', 'CREATE (:Y) CREATE (:Y)')")
    assert counter(db) == 1
    # Counters of job and trigger statements add to the statement's own.
    run(db, "CALL apoc.trigger.add('mark', 'CREATE (:Mark)', {})")
    with db.begin() as tx:
        result = tx.execute("CALL apoc.periodic.submit('k', 'CREATE (:Y)') YIELD name RETURN name")
        assert result.data() == [{"name": "k"}]
        assert result.stats == {"nodes_created": 2, "labels_added": 2, "properties_set": 1}


def test_failing_trigger_undoes_the_statement(tmp_path):
    path = str(tmp_path / "own.pmdb")
    db = pelmanor.open(path)
    try:
        run(db, "CREATE (:Keep)")
        run(db, "CALL apoc.trigger.add('a_ok', 'CREATE (:FromA)', {})")
        run(db, "CALL apoc.trigger.add('b_bad', 'UNWIND $createdNodes AS n RETURN 1 / 0', {})")
        run(db, "CALL apoc.trigger.add('c_late', 'CREATE (:FromC)', {})")
        with db.begin() as tx:
            with pytest.raises(pelmanor.PelmanorError) as info:
                tx.execute("CREATE (:Lost)")
            assert str(info.value) == "runtime error: trigger `b_bad` failed: type error: division by zero"
            # The transaction stays usable; nothing of the statement nor of the trigger that ran first stays.
            assert tx.execute("MATCH (n) RETURN labels(n) AS l").data() == [{"l": ["Keep"]}]
            tx.execute("CALL apoc.trigger.remove('b_bad')")
            tx.execute("CREATE (:After)")
    finally:
        run(db, "CALL apoc.trigger.removeAll()")
        db.close()
    reopened = pelmanor.open(path)
    try:
        assert run(reopened, "MATCH (n) RETURN labels(n) AS l ORDER BY l") == [
            {"l": ["After"]}, {"l": ["FromA"]}, {"l": ["FromC"]}, {"l": ["Keep"]}]
    finally:
        reopened.close()


def test_trigger_fires_on_every_database_of_the_process(db, tmp_path):
    # The registry is process-wide: a trigger registered through one database fires on another.
    other = pelmanor.open(str(tmp_path / "other.pmdb"))
    try:
        run(db, "CALL apoc.trigger.add('mark', 'UNWIND $createdNodes AS n SET n.marked = true', {})")
        run(other, "CREATE (:Z)")
        assert run(other, "MATCH (z:Z) RETURN z.marked AS m") == [{"m": True}]
        run(other, "CALL apoc.trigger.removeAll()")
    finally:
        other.close()


JOB = "YIELD name, delay, rate, done, cancelled RETURN name, delay, rate, done, cancelled"


def job(name, delay=0, rate=0, done=True, cancelled=False):
    return {"name": name, "delay": delay, "rate": rate, "done": done, "cancelled": cancelled}


def test_jobs(db):
    check(db, [
        ("CALL apoc.periodic.countdown('c', 'RETURN 0', 5) " + JOB, [job("c", delay=5)]),
        ("CALL apoc.periodic.submit('s', 'CREATE (:J)') " + JOB, [job("s")]),
        ("MATCH (j:J) RETURN count(j) AS n", [{"n": 1}]),  # ran exactly once, at once
        ("CALL apoc.periodic.repeat('r0', 'RETURN 1', 0) " + JOB, [job("r0", rate=1)]),
        ("CALL apoc.periodic.repeat('r1', 'RETURN 1', -3) " + JOB, [job("r1", rate=1)]),
        ("CALL apoc.periodic.repeat('r2', 'RETURN 1', 'x') " + JOB, [job("r2", rate=1)]),
        ("CALL apoc.periodic.repeat('r3', 'RETURN 1', 7) " + JOB, [job("r3", rate=7)]),
        ("CALL apoc.periodic.countdown('d1', 'RETURN 1', -2) " + JOB, [job("d1")]),
        ("CALL apoc.periodic.countdown('d2', 'RETURN 1', 2.5) " + JOB, [job("d2")]),
        # Listed by name, not by submission.
        ("CALL apoc.periodic.list() YIELD name RETURN collect(name) AS names",
         [{"names": ["c", "d1", "d2", "r0", "r1", "r2", "r3", "s"]}]),
        ("CALL apoc.periodic.cancel('r0') " + JOB, [job("r0", rate=1, cancelled=True)]),
        ("CALL apoc.periodic.cancel('r0') " + JOB, []),
        ("CALL apoc.periodic.cancel(3) " + JOB, []),
    ])
    # Errors: missing arguments, syntax errors (nothing registered), a failing job statement fails the CALL.
    check(db, [
        ("CALL apoc.periodic.repeat('x', 'RETURN 1')", "semantic error: apoc.periodic.repeat is missing argument 3"),
        ("CALL apoc.periodic.submit('x')", "semantic error: apoc.periodic.submit is missing argument 2"),
        ("CALL apoc.periodic.cancel()", "semantic error: apoc.periodic.cancel is missing argument 1"),
    ])
    assert error_of(db, "CALL apoc.periodic.submit('bad', 'RETURN (')").startswith("syntax error")
    assert error_of(db, "CALL apoc.periodic.submit('f', 'CREATE (:F) WITH 1 AS x RETURN 1 / 0')") == \
        "type error: division by zero"
    names = [r["name"] for r in run(db, "CALL apoc.periodic.list() YIELD name RETURN name")]
    assert "bad" not in names and "f" not in names
    assert run(db, "MATCH (f:F) RETURN count(f) AS n") == [{"n": 0}]


def test_job_replaced_and_self_submitting(db):
    with db.begin() as tx:
        first = tx.execute("CALL apoc.periodic.submit('j', 'RETURN 1') " + JOB).data()
        second = tx.execute("CALL apoc.periodic.submit('j', 'RETURN 2') " + JOB).data()
    assert first == [job("j")] and second == [job("j")]
    assert run(db, "CALL apoc.periodic.list() " + JOB) == [job("j")]
    # A job that submits itself nests until the depth limit, which fails the statement as a whole.
    self_text = ("CALL apoc.static.get('selfjob') YIELD value "
                 "CALL apoc.periodic.submit('loop', value) YIELD name RETURN name")
    run(db, "CALL apoc.static.set('selfjob', $t)", {"t": "CREATE (:L) WITH 1 AS one " + self_text})
    assert error_of(db, self_text) == "runtime error: nested statements are too deep (limit 64)"
    assert run(db, "MATCH (l:L) RETURN count(l) AS n") == [{"n": 0}]


def test_truncate(db):
    run(db, "CREATE (:A)-[:R]->(:B)-[:S]->(:C), (:D)")
    with db.begin() as tx:
        result = tx.execute("UNWIND [1, 2] AS i CALL apoc.periodic.truncate() RETURN i")
        assert result.data() == [{"i": 1}, {"i": 2}]
        assert result.stats == {"nodes_deleted": 4, "relationships_deleted": 2}
    assert run(db, "MATCH (n) RETURN count(n) AS n") == [{"n": 0}]
    run(db, "CREATE (:E)")
    run(db, "UNWIND [] AS i CALL apoc.periodic.truncate() RETURN i")  # no input rows: still truncates
    assert run(db, "MATCH (n) RETURN count(n) AS n") == [{"n": 0}]


def test_static_values(db):
    check(db, [
        ("CALL apoc.static.set('k', [1, 2]) YIELD value RETURN value", [{"value": None}]),
        ("RETURN apoc.static.get('k') AS v", [{"v": [1, 2]}]),
        ("CALL apoc.static.set('k', 3) YIELD value RETURN value", [{"value": [1, 2]}]),
        ("CALL apoc.static.get('k') YIELD value RETURN value", [{"value": 3}]),
        ("CALL apoc.static.get('never') YIELD value RETURN value", [{"value": None}]),
        ("CALL apoc.static.get(null) YIELD value RETURN value", []),
        ("CALL apoc.static.set(1, 2) YIELD value RETURN value", []),
        ("UNWIND ['ab', 'abc', 'b', 'aB'] AS k CALL apoc.static.set(k, size(k)) YIELD value RETURN value",
         [{"value": None}] * 4),
        ("CALL apoc.static.list('ab') YIELD key, value RETURN key, value",
         [{"key": "ab", "value": 2}, {"key": "abc", "value": 3}]),
        ("CALL apoc.static.list() YIELD key RETURN collect(key) AS keys", [{"keys": ["aB", "ab", "abc", "b", "k"]}]),
        ("CALL apoc.static.list(5) YIELD key RETURN count(key) AS n", [{"n": 5}]),
        # The prefix (and the dots that then lead a key) is taken off the keys.
        ("RETURN apoc.static.getAll('a') AS m", [{"m": {"B": 2, "b": 2, "bc": 3}}]),
        # Null removes the key and hands back what it held.
        ("CALL apoc.static.set('k', null) YIELD value RETURN value", [{"value": 3}]),
        ("RETURN apoc.static.get('k') AS v, apoc.static.get(1) AS w", [{"v": None, "w": None}]),
        # A copy comes back: changing it leaves the store alone.
        ("CALL apoc.static.set('m', {a: [1]}) YIELD value RETURN value", [{"value": None}]),
        ("WITH apoc.static.get('m') AS m RETURN m.a + [2] AS grown, apoc.static.get('m') AS stored",
         [{"grown": [1, 2], "stored": {"a": [1]}}]),
        ("CALL apoc.static.get()", "semantic error: apoc.static.get is missing argument 1"),
        ("CALL apoc.static.set('z')", "semantic error: apoc.static.set is missing argument 2"),
    ])


def test_log_stream(db, tmp_path):
    text = tmp_path / "log.txt"
    text.write_bytes(b"a\r\nb\nc\n")
    path = str(text)
    lines = "YIELD lineNo, line RETURN lineNo, line"
    every = [{"lineNo": 0, "line": "a"}, {"lineNo": 1, "line": "b"}, {"lineNo": 2, "line": "c"}]
    (tmp_path / "empty.txt").write_bytes(b"")
    (tmp_path / "bad.txt").write_bytes(b"ok\n\xff\xfe\n")
    (tmp_path / "tail.txt").write_bytes(b"x\ny")
    check(db, [
        ("CALL apoc.log.stream($p) " + lines, {"p": path}, every),
        ("CALL apoc.log.stream($p, {last: 2}) " + lines, {"p": path}, every[1:]),
        ("CALL apoc.log.stream($p, {last: 0}) " + lines, {"p": path}, []),
        ("CALL apoc.log.stream($p, {last: -3}) " + lines, {"p": path}, []),
        ("CALL apoc.log.stream($p, {last: 10}) " + lines, {"p": path}, every),
        ("CALL apoc.log.stream($p, {last: '1'}) " + lines, {"p": path}, every),
        ("CALL apoc.log.stream($p) YIELD path RETURN path LIMIT 1", {"p": "file://" + path}, [{"path": "file://" + path}]),
        ("CALL apoc.log.stream($p) " + lines, {"p": "file://" + path}, every),
        ("CALL apoc.log.stream($p) " + lines, {"p": str(tmp_path / "tail.txt")},
         [{"lineNo": 0, "line": "x"}, {"lineNo": 1, "line": "y"}]),
        ("CALL apoc.log.stream($p) " + lines, {"p": str(tmp_path / "empty.txt")}, []),
        # Not a regular file: the process's log ring, which nothing writes to.
        ("CALL apoc.log.stream($p) " + lines, {"p": str(tmp_path)}, []),
        ("CALL apoc.log.stream($p) " + lines, {"p": str(tmp_path / "missing")}, []),
        ("CALL apoc.log.stream(3) " + lines, []),
        ("CALL apoc.log.stream()", "semantic error: apoc.log.stream is missing argument 1"),
    ])
    bad = str(tmp_path / "bad.txt")
    assert error_of(db, "CALL apoc.log.stream($p)", {"p": bad}).startswith(
        f"runtime error: apoc.log.stream: cannot read '{bad}': ")


def test_log_stream_of_a_long_file_keeps_line_order(db, tmp_path):
    big = tmp_path / "big.txt"
    big.write_text("".join(f"line {i}\n" for i in range(70_000)))
    got = run(db, "CALL apoc.log.stream($p) YIELD lineNo, line, path "
                  "WITH lineNo, line, path WHERE line <> 'line ' + toString(lineNo) OR path <> $p "
                  "RETURN count(*) AS wrong", {"p": str(big)})
    assert got == [{"wrong": 0}]
    assert run(db, "CALL apoc.log.stream($p, {last: 70000}) YIELD lineNo RETURN collect(lineNo)[..2] AS first, "
                   "count(*) AS n", {"p": str(big)}) == [{"first": [0, 1], "n": 70_000}]
    assert run(db, "CALL apoc.log.stream($p, {last: 2}) YIELD lineNo, line RETURN lineNo, line",
               {"p": str(big)}) == [{"lineNo": 69_998, "line": "line 69998"}, {"lineNo": 69_999, "line": "line 69999"}]
