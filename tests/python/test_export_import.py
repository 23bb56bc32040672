"""Exports to JSON lines, CSV and Cypher scripts and the JSON-lines import: the exact texts, round trips
through a second database, the outside readers (json, csv) on the output, and the rules for file targets."""

import csv
import io
import json
import math
import os
import random
import subprocess
import sys

import pytest

import pelmanor
from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)


def open_db(path):
    return pelmanor.open(str(path))


def graph_lists(d):
    """The graph as sorted node and edge lists, ids replaced by the nodes' contents."""
    data = rows(d, "MATCH (n) RETURN n")
    nodes = {}
    for r in data:
        n = dict(r["n"])
        nid = n.pop("_id")
        labels = sorted(n.pop("_labels"))
        nodes[nid] = (tuple(labels), repr(sorted(n.items(), key=lambda kv: kv[0])))
    edges = []
    for r in rows(d, "MATCH (a)-[e]->(b) RETURN id(a) AS a, e, id(b) AS b"):
        e = dict(r["e"])
        for k in ("_id", "_source", "_target"):
            e.pop(k)
        t = e.pop("_type")
        edges.append((nodes[r["a"]], t, repr(sorted(e.items())), nodes[r["b"]]))
    return sorted(nodes.values()), sorted(edges)


def test_json_lines_exact_record_and_summary(db):
    rows(db, "CREATE (:P {name: 'Ann', tags: ['a', 'b']})")
    got = rows(db, "CALL apoc.export.json.all(null, {stream: true}) YIELD data, nodes, rows, format, file, source "
                   "RETURN *")
    nid = rows(db, "MATCH (n) RETURN id(n) AS i")[0]["i"]
    assert got == [{
        "data": '{"id":"%d","labels":["P"],"properties":{"name":"Ann","tags":["a","b"]},"type":"node"}\n' % nid,
        "nodes": 1, "rows": 1, "format": "json", "file": None, "source": "database: nodes(1), rels(0)"}]
    # Relationship records: members in byte order, endpoints with their labels only when they have some.
    rows(db, "MATCH (p:P) CREATE (p)-[:T]->()")
    lines = rows(db, "CALL apoc.export.json.all() YIELD data RETURN data")[0]["data"].splitlines()
    assert lines[2] == ('{"end":{"id":"%d"},"id":"0","label":"T","start":{"id":"%d","labels":["P"]},'
                        '"type":"relationship"}' % (nid + 1, nid))
    assert lines[1] == '{"id":"%d","type":"node"}' % (nid + 1)


FLOATS = [
    (0.0, "0.0"), (1.0, "1.0"), (100.0, "100.0"), (123.45, "123.45"), (1e-5, "0.00001"), (1e-6, "1e-6"),
    (1.5e-7, "1.5e-7"), (1e15, "1000000000000000.0"), (1e16, "1e+16"), (1e17, "1e+17"), (-2.5e-9, "-2.5e-9"),
    (0.1 + 0.2, "0.30000000000000004"), (5e-324, "5e-324"), (1.7976931348623157e308, "1.7976931348623157e+308"),
    (float("nan"), "null"), (float("inf"), "null"),
]


def test_json_float_text_reads_back_with_python(db):
    for i, (x, _) in enumerate(FLOATS):
        rows(db, "CREATE (:F {i: $i, x: $x})", {"i": i, "x": x})
    text = rows(db, "MATCH (n:F) WITH n ORDER BY n.i WITH collect(n) AS ns "
                    "CALL apoc.export.json.data(ns, [], null, {stream: true}) YIELD data RETURN data")[0]["data"]
    for (x, expected), line in zip(FLOATS, text.splitlines()):
        assert ('"x":' + expected + "}") in line, (x, line)
        back = json.loads(line)["properties"]["x"]
        if math.isfinite(x):
            assert back == x and isinstance(back, float)
        else:
            assert back is None


def test_csv_result_and_entity_tables(db):
    check(db, [
        ("CALL apoc.export.csv.query('UNWIND [1, 2] AS x RETURN x, x * 2 AS y', null, {stream: true}) "
         "YIELD data, rows, source RETURN *", [{"data": "x,y\n1,2\n2,4\n", "rows": 2, "source": "statement: cols(2)"}]),
        ("CALL apoc.export.csv.query('RETURN null AS a, \"\" AS b, \"1\" AS c, [1, 2] AS d, [\"a\"] AS `e,f`', null) "
         "YIELD data RETURN data", [{"data": 'a,b,c,d,"e,f"\n,,1,"[1, 2]","[""a""]"\n'}]),
        ("CALL apoc.export.csv.query('UNWIND [] AS x RETURN x', null) YIELD data RETURN data", [{"data": "x\n"}]),
        ("CALL apoc.export.csv.all() YIELD data, nodes, rows RETURN *",
         [{"data": "_id,_labels,_start,_end,_type\n", "nodes": 0, "rows": 0}]),
    ])
    tricky = ["Ann, B", 'say "hi"', "line\nbreak", "cr\rx", "  \t; plain", "", "ünï"]
    rows(db, "UNWIND range(0, size($t) - 1) AS i CREATE (:P {i: i, s: $t[i]})", {"t": tricky})
    rows(db, "MATCH (a:P {i: 0}), (b:P {i: 1}) CREATE (a)-[:`K,Q` {since: 2020, s: 'x'}]->(b)")
    got = rows(db, "CALL apoc.export.csv.all() YIELD data, nodes, relationships, properties, rows RETURN *")[0]
    assert (got["nodes"], got["relationships"], got["properties"], got["rows"]) == (7, 1, 16, 8)
    table = list(csv.reader(io.StringIO(got["data"], newline="")))
    assert table[0] == ["_id", "_labels", "i", "s", "_start", "_end", "_type", "s", "since"]
    assert all(len(line) == 9 for line in table)
    assert sorted(line[3] for line in table[1:8]) == sorted(tricky)
    assert table[8][:2] == ["", ""] and table[8][6:] == ["K,Q", "x", "2020"]
    # Only texts that need it are quoted.
    assert "\n7," not in got["data"] and ",  \t; plain," in got["data"]


def test_cypher_script_text(db):
    rows(db, "CREATE (:Person:Admin {name: 'it\\'s', p: 'a\\\\b', l: [1, 'x'], f: 1e20, g: 0.00001, h: 1.0})"
             "-[:KNOWS {since: 2020}]->(), ()-[:KNOWS]->()")
    text = rows(db, "CALL apoc.export.cypher.all() YIELD data RETURN data")[0]["data"]
    lines = text.splitlines()
    assert lines[0].startswith("CREATE (:`Person`:`Admin`:`_UNIQUE_IMPORT_LABEL` {`_UNIQUE_IMPORT_ID`: ")
    assert lines[0].endswith(", `f`: 1e20, `g`: 1e-5, `h`: 1.0, `l`: [1, 'x'], `name`: 'it\\'s', `p`: 'a\\\\b'});")
    assert "CREATE (n1)-[:`KNOWS` {`since`: 2020}]->(n2);" in lines[4]
    assert lines[5].endswith("CREATE (n1)-[:`KNOWS`]->(n2);")
    assert lines[-1] == ("MATCH (n:`_UNIQUE_IMPORT_LABEL`) REMOVE n:`_UNIQUE_IMPORT_LABEL` "
                         "REMOVE n.`_UNIQUE_IMPORT_ID`;")
    assert len(lines[-1]) + 1 == 95


def test_cypher_schema_script(db):
    rows(db, "CREATE INDEX ix FOR (n:P) ON (n.a)")
    rows(db, "CREATE CONSTRAINT cu FOR (n:Q) REQUIRE n.k IS UNIQUE")
    got = rows(db, "CALL apoc.export.cypher.schema() YIELD data, nodes, relationships, properties, rows, source "
                   "RETURN *")
    assert got == [{"data": "CREATE INDEX `ix` FOR (n:`P`) ON (n.`a`);\n"
                            "CREATE CONSTRAINT `cu` FOR (n:`Q`) REQUIRE (n.`k`) IS UNIQUE;\n",
                    "nodes": 0, "relationships": 0, "properties": 0, "rows": 0, "source": "database: schema"}]


def test_schema_script_replays(tmp_path):
    src = open_db(tmp_path / "a.pmdb")
    for statement in ["CREATE INDEX `i x` FOR (n:P) ON (n.a)", "CREATE INDEX ic FOR (n:P) ON (n.b, n.c)",
                      "CREATE CONSTRAINT ru FOR ()-[r:T]-() REQUIRE r.k IS UNIQUE",
                      "CREATE CONSTRAINT rk FOR ()-[r:T]-() REQUIRE r.j IS RELATIONSHIP KEY",
                      "CREATE CONSTRAINT ne FOR (n:P) REQUIRE n.a IS NOT NULL",
                      "CREATE CONSTRAINT nk FOR (n:Q) REQUIRE (n.a, n.b) IS NODE KEY",
                      "CREATE CONSTRAINT pt FOR (n:P) REQUIRE n.z IS :: INTEGER"]:
        rows(src, statement)
    script = rows(src, "CALL apoc.export.cypher.schema() YIELD data RETURN data")[0]["data"]
    assert "ON (n.`b`, n.`c`)" in script and "IS ::" not in script and "__constraint" not in script
    dst = open_db(tmp_path / "b.pmdb")
    for statement in script.splitlines():
        rows(dst, statement)
    assert sorted(rows(dst, "CALL apoc.export.cypher.schema() YIELD data RETURN data")[0]["data"].splitlines()) == \
        sorted(script.splitlines())


def random_graph(d, seed):
    rnd = random.Random(seed)
    texts = ["", "ünïcödé ✓", "quote ' and \" and \\", "semi;colon", "new\nline", "back`tick"]
    values = [lambda: rnd.randint(-2**40, 2**40), lambda: rnd.uniform(-1e6, 1e6), lambda: rnd.choice(texts),
              lambda: rnd.random() < 0.5, lambda: [rnd.randint(0, 9) for _ in range(rnd.randint(0, 3))],
              lambda: [rnd.choice(texts) for _ in range(2)], lambda: rnd.choice([1e-300, 1e300, -0.5, 2.0])]
    labels = ["A", "B", "Lab el", "L`x"]
    n = 25
    with d.begin() as tx:
        for i in range(n):
            props = {f"k{j}": values[j]() for j in range(len(values)) if rnd.random() < 0.6}
            props["i"] = i
            ls = rnd.sample(labels, rnd.randint(0, 2))
            lab = "".join(":`" + l.replace("`", "``") + "`" for l in ls)
            tx.execute(f"CREATE (n{lab}) SET n = $p", {"p": props})
        for _ in range(40):
            a, b = rnd.randrange(n), rnd.randrange(n)
            if rnd.random() < 0.1:
                b = a
            t = rnd.choice(["R", "S T", "U`V"]).replace("`", "``")
            props = {f"w{j}": values[j]() for j in range(len(values)) if rnd.random() < 0.4}
            tx.execute(f"MATCH (a {{i: $a}}), (b {{i: $b}}) CREATE (a)-[e:`{t}`]->(b) SET e = $p",
                       {"a": a, "b": b, "p": props})
        tx.execute("MATCH (n {i: 3}) SET n.d = date('2021-03-04'), n.t = datetime('2021-03-04T05:06:07Z')")


@pytest.mark.parametrize("seed", [1, 2])
def test_round_trips_keep_the_graph(tmp_path, seed):
    src = open_db(tmp_path / "src.pmdb")
    random_graph(src, seed)
    expected = graph_lists(src)
    json_file = tmp_path / "g.jsonl"
    got = rows(src, "CALL apoc.export.json.all($f) YIELD file, nodes, relationships RETURN *", {"f": str(json_file)})
    assert got == [{"file": str(json_file), "nodes": 25, "relationships": 40}]
    for line in json_file.read_text().splitlines():
        json.loads(line)
    script = rows(src, "CALL apoc.export.cypher.all() YIELD data RETURN data")[0]["data"]
    src.close()

    via_json = open_db(tmp_path / "j.pmdb")
    got = rows(via_json, "CALL apoc.import.json($f) YIELD nodes, relationships, rows RETURN *", {"f": str(json_file)})
    assert got == [{"nodes": 25, "relationships": 40, "rows": 65}]
    # The documented difference: temporal values come back as their ISO text.
    rows(via_json, "MATCH (n {i: 3}) SET n.d = date(n.d), n.t = datetime(n.t)")
    assert graph_lists(via_json) == expected
    via_json.close()

    via_script = open_db(tmp_path / "s.pmdb")
    with via_script.begin() as tx:
        for statement in script.splitlines():
            tx.execute(statement)
    assert graph_lists(via_script) == expected
    assert rows(via_script, "MATCH (n:_UNIQUE_IMPORT_LABEL) RETURN count(n) AS c") == [{"c": 0}]
    via_script.close()


def test_script_replays_points_and_nulls_in_lists(tmp_path):
    # Points of every coordinate system and a null inside a list come back as themselves, not as texts.
    src = open_db(tmp_path / "a.pmdb")
    values = ("{c: point({x: 1.5, y: -2.0}), g: point({longitude: 2.0, latitude: 1.0}), "
              "h: point({longitude: 2.0, latitude: 1.0, height: 5.0}), k: point({x: 1.0, y: 2.0, z: 3.0}), "
              "l: [1, null], m: [point({x: 0.5, y: 0.25})], d: date('2020-01-02')}")
    rows(src, f"CREATE (:A {values})-[:R {values}]->(:B)")
    script = rows(src, "CALL apoc.export.cypher.all() YIELD data RETURN data")[0]["data"]
    read = "MATCH (a:A)-[r]->() RETURN properties(a) AS a, properties(r) AS r, valueType(a.c) AS t, valueType(a.d) AS d"
    expected = rows(src, read)
    assert expected[0]["t"] == "POINT NOT NULL" and expected[0]["a"]["l"] == [1, None]
    dst = open_db(tmp_path / "b.pmdb")
    with dst.begin() as tx:
        for statement in script.splitlines():
            tx.execute(statement)
    assert rows(dst, read) == expected


def test_script_replays_special_floats_and_names(tmp_path):
    src = open_db(tmp_path / "a.pmdb")
    rows(src, "CREATE (:`a``b` {`x``y`: 0.0/0.0, p: 1.0/0.0, m: -1.0/0.0, z: -0.0})")
    script = rows(src, "CALL apoc.export.cypher.all() YIELD data RETURN data")[0]["data"]
    assert "`a``b`" in script and "0.0/0.0" in script and "-1.0/0.0" in script
    dst = open_db(tmp_path / "b.pmdb")
    with dst.begin() as tx:
        for statement in script.splitlines():
            tx.execute(statement)
    n = rows(dst, "MATCH (n) RETURN n")[0]["n"]
    assert n["_labels"] == ["a`b"] and math.isnan(n["x`y"])
    assert (n["p"], n["m"]) == (math.inf, -math.inf) and math.copysign(1, n["z"]) == -1


def test_json_import_errors_leave_nothing(db, tmp_path):
    cases = [
        ('{"id":"1","type":"node"}\n{"start":{"id":"1"},"end":{"id":"9"},"label":"T","type":"relationship"}\n',
         "runtime error: apoc.import.json: relationship references unknown node id 1 or 9"),
        ('{"id":"1","type":"node"}\n{"id": \n', None),
        ('{"type":"edge"}\n', "runtime error: apoc.import.json: unknown document type `edge`"),
        ("[1]\n", "runtime error: apoc.import.json: unknown document type ``"),
        ('\ufeff{"id":"1","type":"node"}\n', None),
        ('{"id":"1","type":"node"}\r{"id":"2","type":"node"}\n', None),
    ]
    for i, (text, message) in enumerate(cases):
        f = tmp_path / f"bad{i}.json"
        f.write_text(text, encoding="utf-8")
        got = error_of(db, "CALL apoc.import.json($f)", {"f": str(f)})
        if message is None:
            assert got.startswith("runtime error: apoc.import.json: invalid JSON: "), got
        else:
            assert got == message
        assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]
    # What the reader accepts: blank lines, CR LF, relationships before their nodes, a missing label, a
    # repeated id (the later node wins) and a numeric id (created, not referable).
    f = tmp_path / "ok.json"
    f.write_text('\n{"start":{"id":"a"},"end":{"id":"b"},"type":"relationship"}\r\n\n'
                 '{"id":"a","type":"node","properties":{"m":{"k":1},"n":null}}\n{"id":"b","type":"node"}\n'
                 '{"id":"b","labels":["L", 3],"type":"node"}\n{"id":5,"type":"node"}')
    got = rows(db, "CALL apoc.import.json($f) YIELD nodes, relationships, rows, properties RETURN *", {"f": str(f)})
    # A null member sets nothing, as a write of null does: no key of it is listed.
    assert got == [{"nodes": 4, "relationships": 1, "rows": 5, "properties": 1}]
    assert rows(db, "MATCH (a) WHERE a.m IS NOT NULL RETURN keys(a) AS k") == [{"k": ["m"]}]
    assert rows(db, "MATCH (a)-[r:REL]->(b) RETURN a.m AS m, labels(b) AS l") == [{"m": {"k": 1}, "l": ["L"]}]


@pytest.mark.parametrize("values", [
    pytest.param("{x: 0.0 / 0.0, k: 1}", id="nan"),
    pytest.param("{x: 1.0 / 0.0, k: 1}", id="infinity"),
    pytest.param("{x: -1.0 / 0.0, k: 1}", id="minus-infinity"),
])
def test_json_round_trip_of_numbers_written_as_null_sets_nothing(tmp_path, values):
    """The export writes NaN and the infinities as null; the import of a null member sets nothing, so every key
    it lists is one a write could have made."""
    src = open_db(tmp_path / "a.pmdb")
    rows(src, f"CREATE (a:A {values})-[:R {values}]->(:B {values})")
    f = tmp_path / "g.json"
    rows(src, "CALL apoc.export.json.all($f)", {"f": str(f)})
    assert '"x":null' in f.read_text().replace(" ", "")
    dst = open_db(tmp_path / "b.pmdb")
    got = rows(dst, "CALL apoc.import.json($f) YIELD properties RETURN properties", {"f": str(f)})
    assert got == [{"properties": 3}]
    assert rows(dst, "MATCH (n) RETURN keys(n) AS k") == [{"k": ["k"]}, {"k": ["k"]}]
    assert rows(dst, "MATCH ()-[r]->() RETURN keys(r) AS k") == [{"k": ["k"]}]
    assert rows(dst, "MATCH (n) WHERE n.x IS NULL RETURN count(n) AS c") == [{"c": 2}]


def test_frame_scopes_and_arguments(db, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    rows(db, "CREATE (:A {i: 1})-[:R]->(:B {i: 2})")
    check(db, [
        ("MATCH (a:A), (b:B), ()-[r]->() CALL apoc.export.json.data([a, 5, b, a], [r], null) "
         "YIELD nodes, relationships, source RETURN nodes, relationships, source", [{"nodes": 3, "relationships": 1,
                                                         "source": "data: nodes(4), rels(1)"}]),
        ("MATCH (a:A) CALL apoc.export.csv.graph({nodes: [a], relationships: 3}, null) YIELD nodes, source "
         "RETURN nodes, source", [{"nodes": 1, "source": "graph: nodes(1), rels(0)"}]),
        ("CALL apoc.export.csv.graph(7) YIELD rows RETURN rows", [{"rows": 0}]),
        ("CALL apoc.export.json.query('MATCH p = (a:A)-->(b) RETURN p, a', null) YIELD nodes, relationships "
         "RETURN *", [{"nodes": 3, "relationships": 1}]),
        ("CALL apoc.export.json.query('MATCH (a:A) RETURN {n: a} AS m', null) YIELD nodes RETURN nodes",
         [{"nodes": 0}]),
        ("CALL apoc.export.csv.query(42, 'never.csv') YIELD file RETURN file", []),
        ("UNWIND [1, 2, 3] AS x CALL apoc.export.csv.all() YIELD done RETURN x, done",
         [{"x": 1, "done": True}, {"x": 2, "done": True}, {"x": 3, "done": True}]),
        ("CALL apoc.export.graphml.data([])", "semantic error: apoc.export.graphml.data is missing argument 2"),
        ("CALL apoc.export.json.query()", "semantic error: apoc.export.json.query is missing argument 1"),
        ("CALL apoc.import.json()", "semantic error: apoc.import.json is missing argument 1"),
        ("CALL apoc.import.json(null) YIELD file RETURN file", []),
    ])
    assert error_of(db, "CALL apoc.export.json.query('RETURN 1 +', null)").startswith("syntax error")
    for name in ["apoc.export.CSV.all", "apoc.export.xyz.all", "apoc.export.csv.schema", "apoc.export.csv"]:
        assert f"ProcedureNotFound: {name}" in error_of(db, f"CALL {name}()")
    assert not os.path.exists("never.csv")
    # stream true keeps the file unwritten; a stream value that is not a Bool counts as false.
    got = rows(db, "CALL apoc.export.json.all('s.json', {stream: true}) YIELD file, data RETURN *")
    assert got[0]["file"] is None and got[0]["data"] and not os.path.exists("s.json")
    got = rows(db, "CALL apoc.export.json.all('s.json', {stream: 1}) YIELD file, data RETURN *")
    assert got == [{"file": "s.json", "data": None}] and (tmp_path / "s.json").read_text().count("\n") == 3


def test_file_targets(db, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    os.mkfifo(tmp_path / "fifo")
    rows(db, "CREATE (:A)")
    local = "semantic error: apoc.export.*: local files only (same policy as LOAD CSV)"
    cannot = "runtime error: apoc.export: cannot write '{}': "
    db_file = str(tmp_path / "g.pmdb")
    cases = [
        ("rel.csv", tmp_path / "rel.csv"),
        (f"file://{tmp_path}/abs.csv", tmp_path / "abs.csv"),
        ("file://sub/r.csv", tmp_path / "sub" / "r.csv"),
        ("http://example.com/x.csv", local),
        ("FILE:///tmp/x.csv", local),
        ("s3://bucket/x", local),
        ("sub", cannot.format("sub")),
        ("fifo", cannot.format("fifo")),
        (db_file, cannot.format(db_file)),
        (db_file + ".wal", cannot.format(db_file + ".wal")),
        ("g.pmdb", cannot.format("g.pmdb")),
        ("g.pmdb.rlog.0000000000", cannot.format("g.pmdb.rlog.0000000000")),
        ("file://user:secret@host/x", cannot.format("***@host/x")),
    ]
    before = open(db_file, "rb").read() if os.path.exists(db_file) else None
    for target, expected in cases:
        if isinstance(expected, str):
            got = error_of(db, "CALL apoc.export.csv.all($f)", {"f": target})
            assert got.startswith(expected), (target, got)
            assert "secret" not in got
        else:
            got = rows(db, "CALL apoc.export.csv.all($f) YIELD file, data RETURN *", {"f": target})
            assert got == [{"file": target, "data": None}]
            assert expected.read_text().startswith("_id,_labels")
    assert (open(db_file, "rb").read() if os.path.exists(db_file) else None) == before
    assert not os.path.exists(db_file + ".wal") or os.path.getsize(db_file + ".wal") >= 0
    # A write that fails part way (no new file can be made beside this one) leaves the old target whole.
    if os.path.isfile("/proc/version"):
        before_proc = open("/proc/version").read()
        got = error_of(db, "CALL apoc.export.csv.all('/proc/version')")
        assert got.startswith(cannot.format("/proc/version")) and open("/proc/version").read() == before_proc
    # A link to something that is not a regular file is refused like the thing itself.
    os.symlink(str(tmp_path / "fifo"), tmp_path / "to_fifo")
    assert error_of(db, "CALL apoc.export.csv.all('to_fifo')").startswith(cannot.format("to_fifo"))
    # A symbolic link is written through; no partial file is left beside a target.
    os.symlink("through.csv", "link.csv")
    rows(db, "CALL apoc.export.csv.all('link.csv')")
    assert os.path.islink("link.csv") and (tmp_path / "through.csv").read_text().startswith("_id")
    assert not [n for n in os.listdir(tmp_path) if n.endswith(".partial")]
    # Import sources follow the same policy.
    check(db, [
        ("CALL apoc.import.json('https://x/y.json')",
         "semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"),
        ("CALL apoc.import.json('missing.json')",
         "runtime error: apoc.import: cannot read 'missing.json': No such file or directory (os error 2)"),
    ])
    (tmp_path / "latin.json").write_bytes(b'{"id":"\xe9","type":"node"}\n')
    assert error_of(db, "CALL apoc.import.json('latin.json')") == (
        "runtime error: apoc.import: cannot read 'latin.json': stream did not contain valid UTF-8")


def test_points_survive_json_lines(tmp_path):
    src = open_db(tmp_path / "a.pmdb")
    rows(src, "CREATE (:P {p: point({x: 1, y: 2.5}), q: point({x: 1, y: 2, z: 3}), "
              "g: point({latitude: 1.5, longitude: 2}), m: {x: 1.0, y: 2.0}, s: {x: 1.0, y: 2.0, srid: 7203, w: 1}})")
    f = str(tmp_path / "p.json")
    rows(src, "CALL apoc.export.json.all($f)", {"f": f})
    dst = open_db(tmp_path / "b.pmdb")
    rows(dst, "CALL apoc.import.json($f)", {"f": f})
    # Points come back as points; maps that are not made of point members only stay maps.
    got = rows(dst, "MATCH (n) RETURN n.p = point({x: 1, y: 2.5}) AS p, n.q = point({x: 1, y: 2, z: 3}) AS q, "
                    "n.g = point({latitude: 1.5, longitude: 2}) AS g, valueType(n.m) AS m, valueType(n.s) AS s")
    assert got == [{"p": True, "q": True, "g": True, "m": "MAP NOT NULL", "s": "MAP NOT NULL"}]


# Files larger than one creation batch: the records are created in batches inside the transaction, which
# must leave what creating them one by one would: the graph the lines describe (read back with Python's
# json module), the counters and the trigger parameters, the same graph after a commit and a SIGKILL, and
# nothing at all when a line past the first batches fails.
BIG_JSON_LOADER = r"""
import os, signal, sys, pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    result = tx.execute("CALL apoc.import.json($f) YIELD nodes, relationships RETURN *", {"f": sys.argv[2]})
    print(result.data(), result.stats, flush=True)
os.kill(os.getpid(), signal.SIGKILL)
"""


def write_big_json(path, nodes=3000, rels=5000, bad_line=None):
    """Records of mixed shapes: labels or none, properties in and out of name order, escaped id texts,
    relationships both before and after the nodes they name, a repeated id."""
    def key(i):
        return f'q"{i}' if i % 11 == 0 else f"k{i}"
    lines = []
    for i in range(rels // 5):  # some relationships come before every node
        lines.append(json.dumps({"type": "relationship", "label": "EARLY", "start": {"id": key(i)},
                                 "end": {"id": key(i % 7)}, "properties": {"i": i}}))
    for i in range(nodes):
        props = {"key": key(i), "n": i, "f": i / 8, "s": "x" * (i % 20)} if i % 4 else {"z": None, "a": [i, "t"]}
        record = {"id": key(i), "properties": props, "type": "node"}
        if i % 3:
            record["labels"] = ["A", "B"] if i % 2 else ["A"]
        lines.append(json.dumps(record))
    for i in range(rels - rels // 5):
        lines.append(json.dumps({"end": {"id": "absent" if i == bad_line else key((i * 7919) % nodes)},
                                 "label": "T" if i % 3 else "U",
                                 "properties": {"w": i / 4, "b": i % 2 == 0} if i % 5 else {},
                                 "start": {"id": key(i % nodes)}, "type": "relationship"}, separators=(",", ":")))
    lines.append(json.dumps({"id": "k1", "labels": ["Again"], "type": "node"}))  # the later k1 wins
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return str(path)


def expected_from_json(path):
    """The graph the file describes, read with Python's json module: nodes by creation order, relationships
    between the id texts' latest nodes."""
    nodes, ids, rels = [], {}, []
    with open(path, encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    for r in records:
        if r["type"] == "node":
            ids[r["id"]] = len(nodes)
            # A null member sets nothing.
            props = {k: v for k, v in r.get("properties", {}).items() if v is not None}
            nodes.append((tuple(sorted(r.get("labels", []))), props))
    for r in records:
        if r["type"] == "relationship":
            rels.append((ids[r["start"]["id"]], r.get("label", "REL"), r.get("properties", {}), ids[r["end"]["id"]]))
    return nodes, sorted(rels, key=repr)


def imported_graph(d):
    order = {r["i"]: k for k, r in enumerate(rows(d, "MATCH (n) RETURN id(n) AS i ORDER BY i"))}
    nodes = [(tuple(sorted(r["l"])), r["p"]) for r in
             rows(d, "MATCH (n) RETURN labels(n) AS l, properties(n) AS p ORDER BY id(n)")]
    rels = [(order[r["a"]], r["t"], r["p"], order[r["b"]]) for r in
            rows(d, "MATCH (a)-[r]->(b) RETURN id(a) AS a, type(r) AS t, properties(r) AS p, id(b) AS b")]
    return nodes, sorted(rels, key=repr)


def test_batched_json_import_matches_the_file_and_fires_triggers(db, tmp_path):
    f = write_big_json(tmp_path / "big.json")
    expected_nodes, expected_rels = expected_from_json(f)
    rows(db, "CALL apoc.trigger.add('seen', 'CREATE (:Seen {n: size($createdNodes), r: size($createdRelationships), "
             "k: size([x IN $createdNodes WHERE x.key IS NOT NULL])})', {})")
    try:
        got = rows(db, "CALL apoc.import.json($f) YIELD nodes, relationships, rows, properties RETURN *", {"f": f})
        seen = rows(db, "MATCH (s:Seen) RETURN s.n AS n, s.r AS r, s.k AS k")
    finally:
        rows(db, "CALL apoc.trigger.removeAll()")
    rows(db, "MATCH (s:Seen) DELETE s")
    with_key = sum(1 for _, p in expected_nodes if "key" in p)
    assert seen == [{"n": len(expected_nodes), "r": len(expected_rels), "k": with_key}]
    props = sum(len(p) for _, p in expected_nodes) + sum(len(r[2]) for r in expected_rels)
    assert got == [{"nodes": len(expected_nodes), "relationships": len(expected_rels),
                    "rows": len(expected_nodes) + len(expected_rels), "properties": props}]
    assert imported_graph(db) == (expected_nodes, expected_rels)


def test_batched_json_import_fails_whole(db, tmp_path):
    f = write_big_json(tmp_path / "bad.json", bad_line=3500)
    assert error_of(db, "CALL apoc.import.json($f)", {"f": f}) == (
        "runtime error: apoc.import.json: relationship references unknown node id k500 or absent")
    with open(tmp_path / "late.json", "w") as out, open(f) as src:
        text = src.read().replace('"absent"', '"k1"')
        out.write(text[: len(text) // 2] + "\n{not json}\n" + text[len(text) // 2:])
    got = error_of(db, "CALL apoc.import.json($f)", {"f": str(tmp_path / "late.json")})
    assert got.startswith("runtime error: apoc.import.json: invalid JSON: "), got
    assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]


def test_batched_json_import_survives_sigkill_after_commit(tmp_path):
    f = write_big_json(tmp_path / "big.json")
    path = str(tmp_path / "g.pmdb")
    proc = subprocess.run([sys.executable, "-c", BIG_JSON_LOADER, path, f], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == -9, proc.stderr
    expected = expected_from_json(f)
    assert proc.stdout.strip() == (f"[{{'nodes': {len(expected[0])}, 'relationships': {len(expected[1])}}}] "
                                   f"{{'nodes_created': {len(expected[0])}, "
                                   f"'relationships_created': {len(expected[1])}}}")
    d = open_db(path)
    try:
        assert imported_graph(d) == expected
    finally:
        d.close()
