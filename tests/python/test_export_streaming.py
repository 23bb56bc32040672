"""The writers' inner loops checked against outside readers: JSON string escaping against Python's json,
CSV cells of sparse property sets against Python's csv, Arrow validity bitmaps of sparse columns across
byte boundaries against pyarrow, file targets written in pieces (larger than one piece) against the
streamed text, the join of JSON-lines ids by their exact text, and GraphML attributes read in one pass."""

import csv
import io
import json
import random

import pytest

from query_helpers import db, rows  # noqa: F401 (db is a fixture)


def stream_data(d, call, params=None):
    return rows(d, call + " YIELD data RETURN data", params or {})[0]["data"]


# Each case: text whose JSON form must equal Python's, escapes at the start, the end, in runs and alone.
ESCAPE_CASES = [
    "", "plain", '"', "\\", '"quoted"', "a\\b\\", "\n", "\x00\x01\x1f", "tab\there", "\x7fdel",
    "é ü 漢字 🎉", '\b\f\n\r\t"\\', "x" * 40 + "\x02" + "y" * 40, "\u2028\u2029",
]


def random_text(rng, n):
    alphabet = ['"', "\\", "\n", "\x01", "\x1f", "a", "b", " ", "é", "漢", "🎉", "\x7f", "\t"]
    return "".join(rng.choice(alphabet) for _ in range(n))


def test_json_strings_escape_as_python_does(db):
    rng = random.Random(5)
    texts = ESCAPE_CASES + [random_text(rng, rng.randrange(1, 60)) for _ in range(40)]
    for i, t in enumerate(texts):
        rows(db, "CREATE (:S {i: $i, s: $s})", {"i": i, "s": t})
    data = stream_data(db, "MATCH (n:S) WITH n ORDER BY n.i WITH collect(n) AS ns "
                           "CALL apoc.export.json.data(ns, [], null, {stream: true})")
    lines = data.split("\n")  # not splitlines: U+2028 stays inside a line
    assert lines.pop() == "" and len(lines) == len(texts)
    for t, line in zip(texts, lines):
        expected = json.dumps(t, ensure_ascii=False)
        assert '"s":' + expected + "}" in line, (t, line)
        assert json.loads(line)["properties"]["s"] == t


def test_csv_sparse_columns_read_back_with_python(db):
    # Keys are created in an order unlike their name order, and each node has only some of them.
    rng = random.Random(3)
    keys = ["zeta", "alpha", "m,id", 'q"uote', "beta"]
    expected = []
    for i in range(60):
        props = {k: rng.choice([i, f"v{i},{k}", f'say "{i}"', "line\nbreak"]) for k in keys if rng.random() < 0.5}
        props["n"] = i
        rows(db, "CREATE (x:N) SET x = $p", {"p": props})
        expected.append(props)
    rows(db, "MATCH (a:N {n: 0}), (b:N {n: 1}) CREATE (a)-[:R {w: 'x,y', k: 2}]->(b)")
    text = stream_data(db, "CALL apoc.export.csv.all(null, {stream: true})")
    table = list(csv.reader(io.StringIO(text)))
    header = table[0]
    node_keys = sorted(set(keys + ["n"]))
    assert header == ["_id", "_labels"] + node_keys + ["_start", "_end", "_type", "k", "w"]
    body = [dict(zip(header, r)) for r in table[1:]]
    nodes = sorted((r for r in body if r["_labels"] == ":N"), key=lambda r: int(r["n"]))
    assert len(nodes) == len(expected)
    for r, props in zip(nodes, expected):
        for k in node_keys:
            assert r[k] == (str(props[k]) if k in props else ""), (k, r, props)
        assert r["_start"] == r["_end"] == r["_type"] == r["k"] == r["w"] == ""
    (rel,) = [r for r in body if r["_type"] == "R"]
    assert (rel["k"], rel["w"]) == ("2", "x,y") and all(rel[k] == "" for k in node_keys)


def test_arrow_sparse_columns_keep_their_nulls(db, tmp_path):
    pa = pytest.importorskip("pyarrow")
    ipc = pytest.importorskip("pyarrow.ipc")
    # Each key present on a different stride of rows, so runs of nulls cross the bitmap's byte boundaries.
    n = 70
    strides = {"i": 7, "f": 3, "b": 9, "s": 11, "late": 64}
    for r in range(n):
        p = {}
        if r % strides["i"] == 0:
            p["i"] = r
        if r % strides["f"] == 1:
            p["f"] = r / 2
        if r % strides["b"] == 2:
            p["b"] = r % 2 == 0
        if r % strides["s"] == 3:
            p["s"] = f"t{r}"
        if r >= strides["late"]:
            p["late"] = r
        p["r"] = r
        rows(db, "CREATE (x:A) SET x = $p", {"p": p})
    f = tmp_path / "sparse.arrow"
    rows(db, "CALL apoc.export.arrow.all($f)", {"f": str(f)})
    t = ipc.open_file(str(f)).read_all()
    assert t.schema.field("i").type == pa.int64() and t.schema.field("f").type == pa.float64()
    assert t.schema.field("b").type == pa.bool_() and t.schema.field("s").type == pa.string()
    cols = t.to_pydict()
    order = sorted(range(n), key=lambda k: cols["r"][k])
    for key, want in [
        ("i", lambda r: r if r % 7 == 0 else None),
        ("f", lambda r: r / 2 if r % 3 == 1 else None),
        ("b", lambda r: (r % 2 == 0) if r % 9 == 2 else None),
        ("s", lambda r: f"t{r}" if r % 11 == 3 else None),
        ("late", lambda r: r if r >= 64 else None),
    ]:
        assert [cols[key][k] for k in order] == [want(r) for r in range(n)], key
        assert t.column(key).null_count == sum(want(r) is None for r in range(n))


def test_file_targets_written_in_pieces_equal_the_stream(db, tmp_path):
    # Well past one piece of output, with records of varied length so pieces end mid-record.
    rows(db, "UNWIND range(1, 30000) AS i CREATE (:P {i: i, s: substring('abcdefghij', 0, i % 10) + "
             "toString(i * 7919), x: i / 3.0})")
    rows(db, "MATCH (a:P) WHERE a.i % 3 = 0 MATCH (b:P {i: a.i - 1}) CREATE (a)-[:T {k: a.i}]->(b)")
    for fmt in ["json", "csv"]:
        f = tmp_path / f"big.{fmt}"
        streamed = stream_data(db, f"CALL apoc.export.{fmt}.all(null, {{stream: true}})")
        assert len(streamed.encode()) > 1 << 20
        rows(db, f"CALL apoc.export.{fmt}.all($f)", {"f": str(f)})
        assert f.read_text(encoding="utf-8") == streamed, fmt
    f = tmp_path / "big.arrow"
    rows(db, "CALL apoc.export.arrow.all($f)", {"f": str(f)})
    streamed = rows(db, "CALL apoc.export.arrow.stream.all() YIELD value RETURN value")[0]["value"]
    assert f.read_bytes() == bytes(streamed)
    assert not [p for p in tmp_path.iterdir() if p.name.endswith(".partial")]


# Ids are joined by their exact text: "7" and "07" are two nodes, numbers and texts never meet.
JSON_ID_FILE = "\n".join([
    '{"id":"7","labels":["A"],"properties":{"k":"seven"},"type":"node"}',
    '{"id":"07","labels":["A"],"properties":{"k":"oh-seven"},"type":"node"}',
    '{"id":"x7","labels":["A"],"properties":{"k":"x-seven"},"type":"node"}',
    '{"id":"123456789012345678901","labels":["A"],"properties":{"k":"long"},"type":"node"}',
    '{"id":"0","labels":["A"],"properties":{"k":"zero"},"type":"node"}',
    '{"id":"n7","labels":["A"],"properties":{"k":"n-seven"},"type":"node"}',
    '{"id":"n07","labels":["A"],"properties":{"k":"n-oh-seven"},"type":"node"}',
    '{"id":"7n","labels":["A"],"properties":{"k":"seven-n"},"type":"node"}',
    '{"id":"long-prefix-7","labels":["A"],"properties":{"k":"long-prefix"},"type":"node"}',
    '{"end":{"id":"7"},"id":"0","label":"R","properties":{"n":1},"start":{"id":"07"},"type":"relationship"}',
    '{"end":{"id":"x7"},"id":"1","label":"R","properties":{"n":2},"start":{"id":"0"},"type":"relationship"}',
    '{"end":{"id":"123456789012345678901"},"id":"2","label":"R","properties":{"n":3},"start":{"id":"7"},'
    '"type":"relationship"}',
    '{"end":{"id":"n7"},"id":"3","label":"R","properties":{"n":4},"start":{"id":"n07"},"type":"relationship"}',
    '{"end":{"id":"long-prefix-7"},"id":"4","label":"R","properties":{"n":5},"start":{"id":"7n"},'
    '"type":"relationship"}',
]) + "\n"


def test_json_import_joins_ids_by_exact_text(db, tmp_path):
    f = tmp_path / "ids.json"
    f.write_text(JSON_ID_FILE)
    rows(db, "CALL apoc.import.json($f)", {"f": str(f)})
    got = rows(db, "MATCH (a)-[r:R]->(b) RETURN a.k AS a, r.n AS n, b.k AS b ORDER BY n")
    assert got == [{"a": "oh-seven", "n": 1, "b": "seven"}, {"a": "zero", "n": 2, "b": "x-seven"},
                   {"a": "seven", "n": 3, "b": "long"}, {"a": "n-oh-seven", "n": 4, "b": "n-seven"},
                   {"a": "seven-n", "n": 5, "b": "long-prefix"}]
    bad = tmp_path / "bad.json"
    bad.write_text(JSON_ID_FILE.splitlines()[0] + "\n" +
                   '{"end":{"id":"7"},"id":"0","label":"R","start":{"id":"007"},"type":"relationship"}\n')
    with pytest.raises(Exception, match="unknown node id 007 or 7"):
        rows(db, "CALL apoc.import.json($f)", {"f": str(bad)})


def test_graphml_attributes_read_in_one_pass(db, tmp_path):
    # Attributes in any order, repeated ones (the first counts), a key declared for all kinds.
    f = tmp_path / "g.graphml"
    f.write_text(
        '<?xml version="1.0"?><graphml>'
        '<key attr.name="weight" id="d0" for="all"/><key for="node" id="d1" attr.name="name"/>'
        '<graph><node id="a" id="ignored"><data key="d1">Ann</data><data key="d0">1</data></node>'
        '<node id="b"><data key="d1">Bob</data></node>'
        '<edge label="KNOWS" target="b" source="a" source="b"><data key="d0">2.5</data></edge>'
        '</graph></graphml>')
    rows(db, "CALL apoc.import.graphml($f, {})", {"f": str(f)})
    got = rows(db, "MATCH (x)-[r]->(y) RETURN x.name AS x, x.weight AS xw, type(r) AS t, r.weight AS w, "
                   "y.name AS y")
    assert got == [{"x": "Ann", "xw": "1", "t": "KNOWS", "w": "2.5", "y": "Bob"}]
