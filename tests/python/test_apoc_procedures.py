"""CALL of the extended procedures from Python: the frame every procedure follows (zero input rows, the rows
an input row makes, aliases, missing and lazily evaluated arguments), the letter-case rules of their names,
and each procedure as a table of (query, parameters, rows or the exact error)."""

import json
import re

import pytest

import pelmanor
from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)

# The reader's message for the line '{"a": ' (the position counts within the line).
BROKEN_LINE = "runtime error: apoc.load.json: invalid JSON: end of text while reading a value at position 5"
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.fixture
def abc(db):
    """(:A), (:A:B)-[:R]->(:C), committed."""
    with db.begin() as tx:
        tx.execute("CREATE (:A), (:A:B)-[:R]->(:C)")
    return db


def test_frame(abc):
    check(abc, [
        # No input rows: nothing is evaluated, so neither a missing file nor a missing argument is noticed.
        ("UNWIND [] AS x CALL apoc.load.json('/no/such/file') YIELD value RETURN value", []),
        ("UNWIND [] AS x CALL apoc.create.uuids() YIELD uuid RETURN uuid", []),
        ("UNWIND [] AS x CALL apoc.util.validate(true, 'stop') RETURN x", []),
        # Each output row is its input row plus the yielded columns, grouped by input row.
        ("UNWIND ['a', 'b'] AS s CALL apoc.create.uuids(2) YIELD row RETURN s, row",
         [{"s": "a", "row": 0}, {"s": "a", "row": 1}, {"s": "b", "row": 0}, {"s": "b", "row": 1}]),
        ("UNWIND [2, 0, 1] AS n CALL apoc.create.uuids(n) YIELD row RETURN n, row",
         [{"n": 2, "row": 0}, {"n": 2, "row": 1}, {"n": 1, "row": 0}]),
        # Aliases; only yielded columns are bound, so a variable of the caller named like a column stays.
        ("CALL apoc.create.uuids(1) YIELD row AS r RETURN r", [{"r": 0}]),
        ("WITH 7 AS row CALL apoc.create.uuids(2) YIELD uuid RETURN row", [{"row": 7}, {"row": 7}]),
        ("CALL apoc.meta.stats() YIELD nodeCount AS n, relCount AS n2 RETURN n, n2", [{"n": 3, "n2": 1}]),
        # Missing arguments name the procedure as written and the 1-based position.
        ("CALL apoc.create.uuids()", "semantic error: apoc.create.uuids is missing argument 1"),
        ("CALL apoc.create.uuids", "semantic error: apoc.create.uuids is missing argument 1"),
        ("CALL apoc.load.json() YIELD value RETURN value", "semantic error: apoc.load.json is missing argument 1"),
        ("CALL apoc.util.validate()", "semantic error: apoc.util.validate is missing argument 1"),
        ("CALL apoc.load.jsonarray()", "semantic error: apoc.load.jsonarray is missing argument 1"),
        ("CALL apoc.load.jsonArray()", "semantic error: apoc.load.jsonArray is missing argument 1"),
        # Arguments are evaluated only when needed, so some errors depend on the data.
        ("UNWIND [1, 2] AS x CALL apoc.util.validate(x = 5) RETURN x", [{"x": 1}, {"x": 2}]),
        ("UNWIND [1, 5, 6] AS x CALL apoc.util.validate(x = 5) RETURN x",
         "semantic error: apoc.util.validate is missing argument 2"),
        ("UNWIND [1, 2, 3] AS x CALL apoc.util.validate(x = 3, 'bad ' + toString(x), [1 / 0]) RETURN x",
         "semantic error: bad 3"),
        ("UNWIND [1, 0, 2] AS x CALL apoc.create.uuids(2 / x) YIELD row RETURN row",
         "type error: division by zero"),
        ("UNWIND [1, 2] AS x CALL apoc.util.validate(false, 1 / 0) RETURN x", [{"x": 1}, {"x": 2}]),
        # Extra arguments are ignored.
        ("CALL apoc.meta.stats(1, 2, 3) YIELD labelCount RETURN labelCount", [{"labelCount": 3}]),
        ("CALL apoc.create.uuids(1, 1 / 0) YIELD row RETURN row", [{"row": 0}]),
    ])


def test_name_case(abc):
    check(abc, [
        # Only the canonical and the all-lower-case spellings pass validation.
        ("CALL apoc.nope.x()", "syntax error at position 0: ProcedureNotFound: apoc.nope.x"),
        ("CALL apoc.Meta.stats()", "syntax error at position 0: ProcedureNotFound: apoc.Meta.stats"),
        ("CALL apoc.create.UUIDs(1)", "syntax error at position 0: ProcedureNotFound: apoc.create.UUIDs"),
        ("CALL apoc.cypher.DOIT('RETURN 1', {})", "syntax error at position 0: ProcedureNotFound: apoc.cypher.DOIT"),
        # Both spellings of a listed name reach the same arm, which names the call as written.
        ("CALL apoc.cypher.doIt('RETURN 1 AS a', {})", [{"value": {"a": 1}}]),
        ("CALL apoc.cypher.doit('RETURN 1 AS a', {})", [{"value": {"a": 1}}]),
        ("CALL apoc.cypher.doit(1)", "type error: statement must be a STRING, got INTEGER"),
        ("CALL apoc.refactor.setType(null, 'X')", []),
        ("CALL apoc.refactor.settype(null, 'X')", []),
        ("CALL apoc.refactor.settype(null)", []),
        ("CALL apoc.nodes.link([], 'T')", []),
        ("CALL apoc.nodes.LINK([], 'T')", "syntax error at position 0: ProcedureNotFound: apoc.nodes.LINK"),
        ("CALL apoc.export.csv.query(42, 'x.csv', {}) YIELD file RETURN file", []),
        ("CALL apoc.example.movies() YIELD file, relationships RETURN file, relationships",
         [{"file": "movies.cypher", "relationships": 250}]),
        ("CALL apoc.export.arrow.all(null) YIELD file RETURN file", []),
    ])


def test_meta_stats(db):
    empty = {"labelCount": 0, "relTypeCount": 0, "propertyKeyCount": 0, "nodeCount": 0, "relCount": 0,
             "labels": {}, "relTypes": {}}
    check(db, [
        ("CALL apoc.meta.stats()", [empty]),
        ("UNWIND [1, 2, 3] AS x CALL apoc.meta.stats() YIELD nodeCount RETURN x, nodeCount",
         [{"x": 1, "nodeCount": 0}, {"x": 2, "nodeCount": 0}, {"x": 3, "nodeCount": 0}]),
    ])
    with db.begin() as tx:
        tx.execute("CREATE (:A), (:A:B)-[:R]->(:C)")
        tx.execute("CREATE (p:P {name: 'p', age: 3})-[:KNOWS]->(:P)-[:KNOWS]->(p), (p)-[:LIKES {w: 1}]->(p)")
    check(db, [
        ("CALL apoc.meta.stats()",
         [{"labelCount": 4, "relTypeCount": 3, "propertyKeyCount": 3, "nodeCount": 5, "relCount": 4,
           "labels": {"A": 2, "B": 1, "C": 1, "P": 2},
           "relTypes": {"()-[:KNOWS]->()": 2, "()-[:LIKES]->()": 1, "()-[:R]->()": 1}}]),
    ])


def test_meta_stats_of_the_issue_fixture(abc):
    check(abc, [("CALL apoc.meta.stats() YIELD labelCount, nodeCount, relCount, labels",
                 [{"labelCount": 3, "nodeCount": 3, "relCount": 1, "labels": {"A": 2, "B": 1, "C": 1}}])])


def test_util_validate(db):
    check(db, [
        ("UNWIND [1, 2] AS x CALL apoc.util.validate(x = 3, 'no %d', [x]) RETURN x", [{"x": 1}, {"x": 2}]),
        ("UNWIND [1, 2] AS x CALL apoc.util.validate(x = 2, 'no %d', [x]) RETURN x", "semantic error: no %d"),
        # Only the Boolean true holds.
        ("UNWIND [1, 'true', null, [true]] AS p CALL apoc.util.validate(p, 'm', []) RETURN p",
         [{"p": 1}, {"p": "true"}, {"p": None}, {"p": [True]}]),
        # The message is a String as it is, any other value as displayed; nothing is substituted.
        ("CALL apoc.util.validate(true, 42, [])", "semantic error: 42"),
        ("CALL apoc.util.validate(true, ['a', 1], [])", 'semantic error: ["a", 1]'),
        ("CALL apoc.util.validate(true, 'x %s', ['y'])", "semantic error: x %s"),
        ("CALL apoc.util.validate(true, null, [])", "semantic error: null"),
        ("WITH 1 AS x CALL apoc.util.validate(false, 'm', []) RETURN x", [{"x": 1}]),
    ])


def test_create_uuids(db):
    got = rows(db, "CALL apoc.create.uuids(3) YIELD row, uuid")
    assert [r["row"] for r in got] == [0, 1, 2]
    assert all(UUID4.match(r["uuid"]) for r in got), got
    assert len({r["uuid"] for r in got}) == 3
    check(db, [(f"CALL apoc.create.uuids({n}) YIELD row RETURN row", []) for n in ("0", "-1", "2.5", "null", "'3'")])
    check(db, [("CALL apoc.create.uuids(1000000000000) YIELD row RETURN count(*)",
                "runtime error: apoc.create.uuids: too many UUIDs requested (1000000000000; at most 100000000 "
                "per row)")])


@pytest.fixture
def files(tmp_path):
    def write(name, data):
        path = tmp_path / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode())
        return str(path)
    return write


def test_load_json(db, files, tmp_path, monkeypatch):
    array = files("array.json", '[{"a": 1}, {"a": 2.5}]')
    obj = files("object.json", ' {"b": [1, {"c": null}], "a": "x"} \n')
    lines = files("lines.json", b'{"a": 1}\r\n\r\n   \n  [1, 2]  \r\n"s"\n{"big": 9223372036854775808}')
    broken = files("broken.json", '{"a": 1}\n{"a": \n{"a": 3}\n')
    empty = files("empty.json", "")
    blank = files("blank.json", " \n\r\n\t\n")
    latin1 = files("latin1.json", b'{"a": "caf\xe9"}')
    scalars = files("scalars.json", "[1, 2, 3]")
    deep = files("deep.json", "[" * 500 + "]" * 500)
    ok_deep = files("ok_deep.json", "[" * 100 + "]" * 100)
    monkeypatch.chdir(tmp_path)
    call = "CALL apoc.load.json($f) YIELD value RETURN value"
    check(db, [
        (call, {"f": array}, [{"value": {"a": 1}}, {"value": {"a": 2.5}}]),
        (call, {"f": obj}, [{"value": {"a": "x", "b": [1, {"c": None}]}}]),
        (call, {"f": lines}, [{"value": {"a": 1}}, {"value": [1, 2]}, {"value": "s"},
                              {"value": {"big": 9223372036854775808.0}}]),
        (call, {"f": scalars}, [{"value": 1}, {"value": 2}, {"value": 3}]),
        (call, {"f": empty}, []),
        (call, {"f": blank}, []),
        (call, {"f": "file://" + array}, [{"value": {"a": 1}}, {"value": {"a": 2.5}}]),
        (call, {"f": "array.json"}, [{"value": {"a": 1}}, {"value": {"a": 2.5}}]),
        (call, {"f": "file://array.json"}, [{"value": {"a": 1}}, {"value": {"a": 2.5}}]),
        (call, {"f": None}, []),
        (call, {"f": 3}, []),
        (call, {"f": broken}, BROKEN_LINE),
        (call, {"f": latin1},
         f"runtime error: apoc.load.json: cannot open '{latin1}': stream did not contain valid UTF-8"),
        (call, {"f": str(tmp_path / "missing.json")},
         f"runtime error: apoc.load.json: cannot open '{tmp_path / 'missing.json'}': "
         "No such file or directory (os error 2)"),
        (call, {"f": "file://" + str(tmp_path / "missing.json")},
         f"runtime error: apoc.load.json: cannot open '{tmp_path / 'missing.json'}': "
         "No such file or directory (os error 2)"),
        (call, {"f": "http://example.com/a.json"},
         "semantic error: apoc.load.json supports local files only (same policy as LOAD CSV)"),
        (call, {"f": "s3://bucket/file://x"},
         "semantic error: apoc.load.json supports local files only (same policy as LOAD CSV)"),
        (call, {"f": "x\x00y"}, "runtime error: apoc.load.json: cannot open 'x\x00y': the path contains a NUL character"),
        (call, {"f": ok_deep}, [{"value": json.loads("[" * 99 + "]" * 99)}]),
    ])
    # Too deep a document is an error of the reader, not a crash.
    check(db, [(call, {"f": deep}, "runtime error: apoc.load.json: invalid JSON: nesting too deep at position 128")])
    message = error_of(db, call, {"f": str(tmp_path)})
    assert message.startswith(f"runtime error: apoc.load.json: cannot open '{tmp_path}': "), message
    assert "not a regular file" in message
    # One error ends the call: rows of earlier input rows are not returned.
    check(db, [("UNWIND [$a, $b] AS f CALL apoc.load.json(f) YIELD value RETURN value", {"a": array, "b": broken},
                BROKEN_LINE)])


def _random_json(rng, depth):
    kind = rng.randrange(8 if depth < 4 else 5)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randrange(-2**70, 2**70) if rng.random() < 0.2 else rng.randrange(-1000, 1000)
    if kind == 2:
        return rng.uniform(-1e6, 1e6)
    if kind in (3, 4):
        return "".join(rng.choice(["a", "Z", " ", "\"", "\\", "\n", "\u00e9", "\u4e2d", "\U0001f600", "/"])
                       for _ in range(rng.randrange(0, 30)))
    if kind == 5:
        return [_random_json(rng, depth + 1) for _ in range(rng.randrange(0, 6))]
    return {f"k{rng.randrange(0, 60)}": _random_json(rng, depth + 1) for _ in range(rng.randrange(0, 50))}


def _duplicated_keys(rng):
    """An object text whose keys repeat (the last occurrence counts), with more than a handful of keys."""
    pairs = [(f"k{rng.randrange(0, 40)}", rng.randrange(0, 100)) for _ in range(rng.randrange(1, 120))]
    return "{" + ", ".join(f'"{k}": {v}' for k, v in pairs) + "}"


def test_load_json_matches_python_json(db, files):
    """Random documents and JSON lines, checked against Python's json module (numbers beyond 64 bits become
    floats, as the engine reads them)."""
    import random
    rng = random.Random(70)

    def expected(v):
        if isinstance(v, bool) or v is None:
            return v
        if isinstance(v, int):
            return v if -2**63 <= v < 2**63 else float(v)
        if isinstance(v, list):
            return [expected(x) for x in v]
        if isinstance(v, dict):
            return {k: expected(x) for k, x in v.items()}
        return v

    docs = [_random_json(rng, 0) for _ in range(60)]
    lines = "\n".join(json.dumps(d, ensure_ascii=rng.random() < 0.5) for d in docs) + "\n"
    lines += "\n".join(_duplicated_keys(rng) for _ in range(20))
    path = files("random.json", lines)
    want = [expected(json.loads(line)) for line in lines.splitlines() if line.strip()]
    got = [r["value"] for r in rows(db, "CALL apoc.load.json($f) YIELD value RETURN value", {"f": path})]
    assert got == want
    whole = files("whole.json", json.dumps(docs))
    got = [r["value"] for r in rows(db, "CALL apoc.load.json($f) YIELD value RETURN value", {"f": whole})]
    assert got == [expected(d) for d in docs]
