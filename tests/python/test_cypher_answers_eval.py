"""Cypher answers checked from Python, one table per family: expressions that bind variables of their own
inside write clauses, aggregates inside such expressions, date-time arithmetic in a named zone, undefined
variables found by semantic analysis, the system's own texts, and file() of LOAD CSV over a URL that
carries credentials."""

import subprocess
import sys

import pytest

import pelmanor


@pytest.fixture
def db(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield d
    d.close()


def rows(db, query):
    with db.begin() as tx:
        return [list(r.values()) for r in tx.execute(query).data()]


def seeded(db):
    with db.begin() as tx:
        tx.execute("CREATE (:N {k: 1}), (:N {k: 5})")
    return db


# (statement, its rows, read-back query or None, the read-back rows) over (:N {k: 1}), (:N {k: 5}).
ITERATION_IN_WRITES = [
    ("MATCH (n:N) SET n.b = any(x IN [1, 2] WHERE x > n.k) RETURN n.k, n.b ORDER BY n.k",
     [[1, True], [5, False]], None, None),
    ("MATCH (n:N) SET n.c = [x IN [1, 2] | x + n.k], n.d = reduce(s = 0, x IN [1, 2] | s + x * n.k) "
     "RETURN n.c, n.d ORDER BY n.k", [[[2, 3], 3], [[6, 7], 15]], None, None),
    ("MATCH (n:N {k: 1}) SET n += {e: [x IN [n.k] | -x]}, n:$([x IN ['L'] | x][0]) RETURN n.e, labels(n)",
     [[[-1], ["N", "L"]]], None, None),
    ("MATCH (n:N {k: 1}) CREATE (n)-[r:R {v: reduce(a = 0, y IN [3] | a + y)}]->(m:M {v: [x IN [1, 2] WHERE x > n.k]}) "
     "RETURN r.v, m.v", [[3, [2]]], None, None),
    ("MERGE (m:M {v: [x IN [1, 2] | x * 2]}) ON CREATE SET m.w = none(x IN [1] WHERE x = 2) RETURN m.v, m.w",
     [[[2, 4], True]], None, None),
    ("MERGE (n:N {k: 1}) ON MATCH SET n.w = all(x IN [1] WHERE x = n.k) RETURN n.w", [[True]], None, None),
    ("FOREACH (i IN [1, 2] | CREATE (:F {v: [x IN [i] | x * 10]}))", [],
     "MATCH (f:F) RETURN f.v ORDER BY f.v", [[[10]], [[20]]]),
    ("MATCH (n:N) WITH collect(n) AS ns DELETE [x IN ns WHERE x.k = 5 | x][0]", [],
     "MATCH (n:N) RETURN n.k", [[1]]),
]


@pytest.mark.parametrize("statement, expected, read_back, read_rows", ITERATION_IN_WRITES)
def test_iteration_variables_in_write_clauses(db, statement, expected, read_back, read_rows):
    seeded(db)
    assert rows(db, statement) == expected
    if read_back is not None:
        assert rows(db, read_back) == read_rows


# SET applies its items in clause order and each item reads the entity as the earlier items left it; a
# quantifier's predicate counts every value but null and false as true. Over (:N {k: 1}), (:N {k: 5}).
SET_ITEM_ORDER = [
    ("MATCH (n:N) SET n.k = n.k + 1, n.b = n.k * 10 RETURN n.k, n.b ORDER BY n.k", [[2, 20], [6, 60]]),
    ("MATCH (n:N {k: 1}) SET n.b = reduce(s = 0, x IN tail([1]) | s + n.k), "
     "n.b = any(y IN reverse([5, null, 5]) WHERE none(z IN [3, 5] WHERE n.b)) RETURN n.b", [[False]]),
    ("MATCH (n:N {k: 1}) SET n.b = 0, n.c = [x IN [1, 2] WHERE n.b], n.d = all(x IN [1] WHERE n.b) "
     "RETURN n.c, n.d", [[[1, 2], True]]),
    ("MATCH (n:N {k: 1}) SET n.b = null, n.c = single(x IN [1] WHERE n.b) RETURN n.c", [[None]]),
    ("MATCH (n:N {k: 1}) SET n.k = [x IN [1] WHERE n.w >= 1.5 | x], n.b = reduce(s = 0, x IN [0, 1] | s + n.k) "
     "RETURN n.k, n.b", [[[], [0]]]),
    ("MATCH (n:N {k: 1}) SET n.s = n.k > 0, n.v = n.s + 'A', n.w = 'k' + n.k RETURN n.v, n.w", [["trueA", "k1"]]),
    ("MATCH (n:N {k: 5}) SET n += {k: 7}, n:M, n.b = [n.k, n:M] RETURN n.b", [[[7, True]]]),
    ("MERGE (n:N {k: 1}) ON MATCH SET n.k = 2, n.b = n.k RETURN n.k, n.b", [[2, 2]]),
    ("MERGE (n:O {k: 1}) ON CREATE SET n.k = 3, n.b = n.k + 1 RETURN n.k, n.b", [[3, 4]]),
]


@pytest.mark.parametrize("statement, expected", SET_ITEM_ORDER)
def test_set_items_see_earlier_items(db, statement, expected):
    seeded(db)
    assert rows(db, statement) == expected


# An aggregate inside an expression that binds variables, or inside a type test, over UNWIND [1, 2, 3] AS v.
AGGREGATES_INSIDE = [
    ("reduce(s = 0, x IN collect(v) | s + x)", 6),
    ("reduce(s = count(*), x IN [10] | s * x)", 30),
    ("[x IN collect(v) WHERE x > min(v) | x * 2]", [4, 6]),
    ("any(x IN collect(v) WHERE x > 2)", True),
    ("collect(v) IS :: LIST<INTEGER>", True),
    ("{a: 1, total: reduce(s = 0, x IN collect(v) | s + x)}", {"a": 1, "total": 6}),
]


@pytest.mark.parametrize("expression, expected", AGGREGATES_INSIDE)
def test_aggregates_inside_iterating_expressions(db, expression, expected):
    assert rows(db, f"UNWIND [1, 2, 3] AS v RETURN {expression} AS r") == [[expected]]


# A date-time with a zone name shows the zone's offset at its instant after arithmetic.
ZONED_ARITHMETIC = [
    ("datetime('2021-03-28T01:30[Europe/Berlin]') + duration('PT2H')", "2021-03-28T04:30+02:00[Europe/Berlin]"),
    ("datetime('2021-10-31T01:30[Europe/Berlin]') + duration('PT2H')", "2021-10-31T02:30+01:00[Europe/Berlin]"),
    ("datetime('2021-03-28T04:30[Europe/Berlin]') - duration('PT2H')", "2021-03-28T01:30+01:00[Europe/Berlin]"),
    ("datetime('2021-10-31T03:30[Europe/Berlin]') - duration('PT2H')", "2021-10-31T02:30+02:00[Europe/Berlin]"),
    ("datetime('2021-03-27T02:30[Europe/Berlin]') + duration('P1D')", "2021-03-28T03:30+02:00[Europe/Berlin]"),
    ("duration('P1D') + datetime('2021-03-27T12:00[Europe/Paris]')", "2021-03-28T12:00+02:00[Europe/Paris]"),
    ("datetime('2021-03-28T01:30+01:00') + duration('PT2H')", "2021-03-28T03:30+01:00"),
]


@pytest.mark.parametrize("expression, expected", ZONED_ARITHMETIC)
def test_zoned_date_time_arithmetic(db, expression, expected):
    assert rows(db, f"RETURN {expression} AS t") == [[expected]]


def test_zoned_arithmetic_agrees_with_zoneinfo(db):
    zoneinfo = pytest.importorskip("zoneinfo")
    from datetime import datetime, timedelta, timezone
    zone = zoneinfo.ZoneInfo("Europe/Berlin")
    for start in ("2021-03-28T00:15", "2021-10-31T00:45", "2022-03-27T01:59"):
        for hours in range(-3, 5):
            local = datetime.fromisoformat(start).replace(tzinfo=zone)
            want = (local.astimezone(timezone.utc) + timedelta(hours=hours)).astimezone(zone)
            got = rows(db, f"RETURN datetime('{start}[Europe/Berlin]') + duration({{hours: {hours}}}) AS t")[0][0]
            assert got == want.isoformat(timespec="minutes") + "[Europe/Berlin]", (start, hours)


# Every variable a statement names must be bound before it, wherever the reference stands.
UNDEFINED_VARIABLES = [
    ("RETURN {k1: k2}", "k2"),
    ("RETURN m", "m"),
    ("WITH 1 AS a RETURN a {.x, y: zz}", "zz"),
    ("RETURN CASE WHEN true THEN [k2] END", "k2"),
    ("UNWIND [1] AS a RETURN a ORDER BY a + zz", "zz"),
    ("MATCH (a) RETURN COUNT { MATCH (a)-->(b) WHERE b.x = k2 } AS c", "k2"),
    ("MATCH (a) RETURN COLLECT { MATCH (a)-->(b) RETURN k2 } AS c", "k2"),
]


@pytest.mark.parametrize("query, name", UNDEFINED_VARIABLES)
def test_undefined_variables_fail_semantic_analysis(db, query, name):
    with db.begin() as tx:
        tx.execute("CREATE (:A {x: 1})-[:R]->(:A {x: 2})")
        with pytest.raises(pelmanor.PelmanorError) as raised:
            tx.execute(query)
    assert str(raised.value) == f"syntax error at position 0: Variable `{name}` not defined"


# Texts that name only this system.
OWN_TEXTS = [
    ("RETURN apoc.nosuch.fn() AS r",
     "semantic error: Unknown function: apoc.nosuch.fn (not in Pelmanor's extended library)"),
    ("RETURN gds.nosuch() AS r",
     "semantic error: Unknown function: gds.nosuch (not in Pelmanor's algorithm library)"),
    ("MATCH (x)((a)-[r]->(b)-[s]->(c)){2}(y) RETURN x",
     "multi-relationship quantified path pattern groups are not supported in the Cypher dialect yet "
     "\u2014 use a single relationship, or the GQL endpoint"),
]


@pytest.mark.parametrize("query, text", OWN_TEXTS)
def test_error_texts_name_this_system(db, query, text):
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as raised:
            tx.execute(query)
    assert text in str(raised.value)


def test_dialect_setting_names_this_system(db):
    got = rows(db, "SHOW SETTINGS YIELD name, value, defaultValue, description "
                   "WHERE name = 'internal.cypher.dialect' RETURN value, defaultValue, description")
    assert got == [["opencypher+extensions", "opencypher+extensions",
                     "Query dialects accepted by this engine (openCypher with extensions; ISO GQL via the GQL "
                     "endpoint)."]]


# A plain HTTP server in its own process: a statement holds the interpreter lock while it fetches.
SERVER = r"""
import http.server

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"a\n1\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
"""


@pytest.fixture
def http_port(monkeypatch):
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    monkeypatch.setenv("no_proxy", "127.0.0.1")
    proc = subprocess.Popen([sys.executable, "-c", SERVER], stdout=subprocess.PIPE, text=True)
    try:
        yield int(proc.stdout.readline())
    finally:
        proc.kill()
        proc.wait()


@pytest.mark.parametrize("user_info, shown", [
    ("ada:s3cret@", "***@"),
    ("ada@", "***@"),
    ("", ""),
])
def test_file_of_load_csv_hides_credentials(db, http_port, user_info, shown):
    url = f"http://{user_info}127.0.0.1:{http_port}/data.csv"
    got = rows(db, f"LOAD CSV FROM '{url}' AS row RETURN file() AS f, linenumber() AS n, row")
    assert got == [[f"http://{shown}127.0.0.1:{http_port}/data.csv", 1, ["a"]],
                   [f"http://{shown}127.0.0.1:{http_port}/data.csv", 2, ["1"]]]
