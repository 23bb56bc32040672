"""Arrow IPC files written and read by our own layer, checked with pyarrow both ways: column names, types
and values, the column typing rules, the query and stream forms, and damaged files that must end in an
"arrow: ..." error and never a crash."""

import os
import random
import signal
import subprocess
import sys
import time

import pytest

import pelmanor
from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)

pa = pytest.importorskip("pyarrow")
ipc = pytest.importorskip("pyarrow.ipc")

FIXED = ["<id>", "labels", "<source.id>", "<target.id>", "<type>"]


def read_file(path):
    f = ipc.open_file(str(path))
    return f.num_record_batches, f.read_all()


def test_entity_export_read_by_pyarrow(db, tmp_path):
    f = tmp_path / "a.arrow"
    got = rows(db, "CALL apoc.export.arrow.all($f) YIELD nodes, relationships, properties, rows, format, source "
                   "RETURN *", {"f": str(f)})
    assert got == [{"nodes": 0, "relationships": 0, "properties": 0, "rows": 0, "format": "arrow",
                    "source": "database"}]
    batches, t = read_file(f)
    assert (batches, t.num_rows, t.column_names) == (1, 0, FIXED)
    assert [str(x) for x in t.schema.types] == ["int64", "string", "int64", "int64", "string"]

    rows(db, "CREATE (:P {name: 'a', n: 1})-[:K {w: 0.5}]->(:P {name: 'b', n: 2.5})")
    got = rows(db, "CALL apoc.export.arrow.all($f) YIELD nodes, relationships, properties, rows, file, data "
                   "RETURN *", {"f": str(f)})
    assert got == [{"nodes": 2, "relationships": 1, "properties": 5, "rows": 3, "file": str(f), "data": None}]
    batches, t = read_file(f)
    ids = [r["i"] for r in rows(db, "MATCH (n) RETURN id(n) AS i ORDER BY i")]
    assert batches == 1 and t.column_names == FIXED + ["n", "name", "w"]
    assert t.schema.field("n").type == pa.float64() and t.schema.field("w").type == pa.float64()
    assert t.to_pydict() == {"<id>": ids + [0], "labels": [":P", ":P", None], "<source.id>": [None, None, ids[0]],
                             "<target.id>": [None, None, ids[1]], "<type>": [None, None, "K"],
                             "n": [1.0, 2.5, None], "name": ["a", "b", None], "w": [None, None, 0.5]}
    # Back through our reader: null cells left out.
    back = [r["value"] for r in rows(db, "CALL apoc.load.arrow($f) YIELD value RETURN value", {"f": str(f)})]
    assert back[2] == {"<id>": 0, "<source.id>": ids[0], "<target.id>": ids[1], "<type>": "K", "w": 0.5}
    assert back[0] == {"<id>": ids[0], "labels": ":P", "n": 1.0, "name": "a"}



def test_entity_export_labels_as_they_change_from_node_to_node(db, tmp_path):
    # The labels text is kept from one node to the next while the label list stays the same: lists of the same
    # length with other labels, longer and shorter ones, and none must each give their own text.
    sets = [["A"], ["A"], ["B"], ["A", "B"], ["A", "C"], ["B"], [], [], ["C"], ["A", "B", "C"], ["A", "B"], ["A"]]
    for i, labels in enumerate(sets):
        rows(db, f"CREATE (n{''.join(':' + x for x in labels)} {{i: {i}}})")
    f = tmp_path / "labels.arrow"
    rows(db, "CALL apoc.export.arrow.all($f)", {"f": str(f)})
    _, t = read_file(f)
    want = {r["id"]: "".join(":" + x for x in r["labels"])
            for r in rows(db, "MATCH (n) RETURN id(n) AS id, labels(n) AS labels")}
    got = dict(zip(t.column("<id>").to_pylist(), t.column("labels").to_pylist()))
    assert got == want
    assert sorted(got.values()) == sorted("".join(":" + x for x in labels) for labels in sets)

COLUMN_TYPES = [
    ("ints", [1, 2, None], pa.int64(), [1, 2, None]),
    ("ints and floats", [1, 2.5, None], pa.float64(), [1.0, 2.5, None]),
    ("bools", [True, False, None], pa.bool_(), [True, False, None]),
    ("bools with ints", [True, 1, None], pa.string(), ["true", "1", None]),
    ("strings and lists", ["x", [1, 2], None], pa.string(), ["x", "[1, 2]", None]),
    ("int and string", [7, "seven", None], pa.string(), ["7", "seven", None]),
    ("all null", [None, None, None], pa.string(), [None, None, None]),
]


@pytest.mark.parametrize("name,values,arrow_type,expected", COLUMN_TYPES, ids=[c[0] for c in COLUMN_TYPES])
def test_column_typing(db, tmp_path, name, values, arrow_type, expected):
    rows(db, "UNWIND range(0, 2) AS i CREATE (n:T {i: i}) SET n.v = $v[i]", {"v": values})
    f = tmp_path / "t.arrow"
    rows(db, "MATCH (n:T) WITH n ORDER BY n.i WITH collect(n) AS ns "
             "CALL apoc.export.arrow.graph($f, {nodes: ns}) YIELD rows RETURN rows", {"f": str(f)})
    _, t = read_file(f)
    if all(v is None for v in values):
        assert "v" not in t.column_names
        # The query form has the column, typed Utf8, all null.
        value = rows(db, "CALL apoc.export.arrow.stream.query('UNWIND [null, null, null] AS v RETURN v') "
                         "YIELD value RETURN value")[0]["value"]
        t = ipc.open_file(pa.BufferReader(value)).read_all()
    assert t.schema.field("v").type == arrow_type
    assert t.column("v").to_pylist() == expected


def test_query_and_stream_forms(db, tmp_path):
    value = rows(db, "CALL apoc.export.arrow.stream.query('UNWIND range(1, 3) AS i RETURN i, i % 2 = 0 AS even') "
                     "YIELD value RETURN value")[0]["value"]
    assert isinstance(value, bytes)
    t = ipc.open_file(pa.BufferReader(value)).read_all()
    assert t.schema.field("i").type == pa.int64() and t.schema.field("even").type == pa.bool_()
    assert t.to_pydict() == {"i": [1, 2, 3], "even": [False, True, False]}
    rows(db, "CREATE (:A {x: 1})-[:R]->(:B)")
    value = rows(db, "CALL apoc.export.arrow.stream.query('MATCH (a:A) RETURN a, a.x AS x') YIELD value "
                     "RETURN value")[0]["value"]
    t = ipc.open_file(pa.BufferReader(value)).read_all()
    # A node has no stored form: its cell is the JSON text of the value (a JSON string of its display text).
    cell = t.column("a")[0].as_py()
    assert t.schema.field("a").type == pa.string() and cell.startswith('"(id=') and cell.endswith(':A {x: 1})"')
    f = tmp_path / "q.arrow"
    check(db, [
        ("CALL apoc.export.arrow.query($f, 'RETURN 1 AS one') YIELD rows, nodes RETURN *", {"f": str(f)},
         [{"rows": 1, "nodes": 0}]),
        ("CALL apoc.export.arrow.query($f, 42) YIELD rows RETURN rows", {"f": str(f)}, []),
        ("CALL apoc.export.arrow.query(null, 'RETURN 1') YIELD rows RETURN rows", []),
        ("CALL apoc.export.arrow.stream.all() YIELD value RETURN size(value) > 0 AS ok", [{"ok": True}]),
        ("CALL apoc.export.arrow.graph($f)", {"f": str(f)},
         "semantic error: apoc.export.arrow.graph is missing argument 2"),
        ("CALL apoc.export.arrow.all('http://x/y')",
         "semantic error: apoc.export.*: local files only (same policy as LOAD CSV)"),
        ("CALL apoc.load.arrow('s3://b/x')", "semantic error: apoc.load.arrow: local files only"),
        ("CALL apoc.load.arrow('/no/such.arrow')",
         "runtime error: cannot open '/no/such.arrow': No such file or directory (os error 2)"),
    ])
    assert read_file(f)[1].to_pydict() == {"one": [1]}


def test_pyarrow_files_read(db, tmp_path):
    table = pa.table({
        "i": pa.array([1, None, -3, 2**62], pa.int64()),
        "f": pa.array([0.5, None, float("inf"), -0.0], pa.float64()),
        "b": pa.array([True, False, None, True]),
        "s": pa.array(["x", "", None, "ünï ✓"]),
        "i32": pa.array([1, 2, 3, 4], pa.int32()),
        "lst": pa.array([[1], [], None, [2, 3]]),
        "st": pa.array([{"a": 1}, None, {"a": 2}, {"a": 3}]),
        "ls": pa.array(["a", "b", None, "c"], pa.large_string()),
    })
    f = tmp_path / "p.arrow"
    with ipc.new_file(str(f), table.schema) as w:
        w.write_table(table, max_chunksize=3)
    assert ipc.open_file(str(f)).num_record_batches == 2
    got = [r["value"] for r in rows(db, "CALL apoc.load.arrow($f) YIELD value RETURN value", {"f": str(f)})]
    # Every column is read; a null cell leaves its key out.
    assert got == [{"i": 1, "f": 0.5, "b": True, "s": "x", "i32": 1, "lst": [1], "st": {"a": 1}, "ls": "a"},
                   {"b": False, "s": "", "i32": 2, "lst": [], "ls": "b"},
                   {"i": -3, "f": float("inf"), "i32": 3, "st": {"a": 2}},
                   {"i": 2**62, "f": -0.0, "b": True, "s": "ünï ✓", "i32": 4, "lst": [2, 3], "st": {"a": 3}, "ls": "c"}]
    # A stream-format byte string is not a file.
    sf = tmp_path / "s.arrows"
    with ipc.new_stream(str(sf), table.schema) as w:
        w.write_table(table)
    assert error_of(db, "CALL apoc.load.arrow($f)", {"f": str(sf)}).startswith("runtime error: arrow: ")


def load_outcomes(db, f, blobs):
    """Loads each blob written to f: "read" when one loads, "error" when one fails with the Arrow error (any
    other failure fails the test)."""
    outcomes = set()
    for blob in blobs:
        f.write_bytes(blob)
        with db.begin() as tx:
            try:
                tx.execute("CALL apoc.load.arrow($f) YIELD value RETURN value", {"f": str(f)}).data()
                outcomes.add("read")
            except pelmanor.PelmanorError as e:
                assert str(e).startswith("runtime error: arrow: "), str(e)
                outcomes.add("error")
    return outcomes


def test_damaged_files_fail_cleanly(db, tmp_path):
    rows(db, "CREATE (:P {name: 'a', n: 1, t: [1, 2]})-[:K {w: 0.5}]->(:P {name: 'b', n: 2.5})")
    good = tmp_path / "g.arrow"
    rows(db, "CALL apoc.export.arrow.all($f)", {"f": str(good)})
    data = good.read_bytes()
    damaged = [data[:cut] for cut in range(0, len(data), 97)]
    rnd = random.Random(82)
    for _ in range(60):
        b = bytearray(data)
        at = rnd.randrange(8, len(b) - 10)
        b[at:at + 4] = rnd.choice([b"\xff\xff\xff\x7f", b"\x00\x00\x00\x80", b"\xf0\xff\xff\xff",
                                   bytes(rnd.randrange(256) for _ in range(4))])
        damaged.append(bytes(b))
    f = tmp_path / "d.arrow"
    outcomes = load_outcomes(db, f, damaged)
    # Every cut is an error; some flips land in padding or values and still read.
    assert "error" in outcomes
    for blob in damaged[: len(range(0, len(data), 97))]:
        f.write_bytes(blob)
        assert error_of(db, "CALL apoc.load.arrow($f)", {"f": str(f)}).startswith("runtime error: arrow: ")


def text_column_file(path, offsets, data, validity=None):
    """A file of one Utf8 column `s` built from raw buffers, beside an Int64 column `i` numbering the rows."""
    n = len(offsets) - 1
    bitmap = None
    if validity is not None:
        bits = 0
        for k, ok in enumerate(validity):
            bits |= int(ok) << k
        bitmap = pa.py_buffer(bits.to_bytes((n + 7) // 8, "little"))
    s = pa.Array.from_buffers(pa.string(), n, [bitmap, pa.py_buffer(b"".join(o.to_bytes(4, "little", signed=True)
                                                                           for o in offsets)), pa.py_buffer(data)])
    table = pa.table({"i": pa.array(range(n), pa.int64()), "s": s})
    with ipc.new_file(str(path), table.schema) as w:
        w.write_table(table)


# (name, offsets, text bytes, validity, the rows' `s` cells or the error's start). A cell's text is checked,
# a null cell's bytes never are, and a cut inside a character is damage even where the whole text is UTF-8.
TEXT_CELLS = [
    ("ascii", [0, 1, 3, 3], b"abc", None, ["a", "bc", ""]),
    ("multibyte", [0, 2, 5, 9], "éẞ😀".encode(), None, ["é", "ẞ", "😀"]),
    ("cut inside a character", [0, 1, 2], "é".encode(), None, "runtime error: arrow: column s holds text"),
    ("bad bytes in a null cell", [0, 1, 3, 4], b"a\xff\xfeb", [True, False, True], ["a", None, "b"]),
    ("bad bytes in a valid cell", [0, 1, 3, 4], b"a\xff\xfeb", None, "runtime error: arrow: column s holds text"),
    ("offsets going back at a null cell", [0, 2, 1, 3], b"abc", [True, False, True], ["ab", None, "bc"]),
    ("offsets going back at a valid cell", [0, 2, 1, 3], b"abc", None,
     "runtime error: arrow: offsets of column s are damaged"),
]


@pytest.mark.parametrize("name,offsets,data,validity,expected", TEXT_CELLS, ids=[c[0] for c in TEXT_CELLS])
def test_text_cells_checked(db, tmp_path, name, offsets, data, validity, expected):
    f = tmp_path / "t.arrow"
    text_column_file(f, offsets, data, validity)
    query = "CALL apoc.load.arrow($f) YIELD value RETURN value ORDER BY value.i"
    if isinstance(expected, str):
        assert error_of(db, query, {"f": str(f)}).startswith(expected)
        return
    got = [r["value"] for r in rows(db, query, {"f": str(f)})]
    assert got == [{"i": i} if s is None else {"i": i, "s": s} for i, s in enumerate(expected)]


def test_load_output_rows(db, tmp_path):
    f = tmp_path / "l.arrow"
    table = pa.table({"k": pa.array([1, 2], pa.int64()), "k2": pa.array(["x", None])})
    with ipc.new_file(str(f), table.schema) as w:
        w.write_table(table)
    maps = [{"k": 1, "k2": "x"}, {"k": 2}]
    check(db, [
        # One column yielded under two names: both hold the row's map.
        ("CALL apoc.load.arrow($f) YIELD value AS a, value AS b RETURN a, b", {"f": str(f)},
         [{"a": m, "b": m} for m in maps]),
        # Rows come input row by input row; a source that is not a string gives none.
        ("UNWIND [$f, null, $f] AS src CALL apoc.load.arrow(src) YIELD value RETURN value.k AS k", {"f": str(f)},
         [{"k": 1}, {"k": 2}, {"k": 1}, {"k": 2}]),
        ("WITH 7 AS x CALL apoc.load.arrow($f) YIELD value RETURN x, value.k AS k", {"f": str(f)},
         [{"x": 7, "k": 1}, {"x": 7, "k": 2}]),
        # A row's map is its own: changing one leaves the next as read.
        ("CALL apoc.load.arrow($f) YIELD value WITH value, value {.*, k: 0} AS changed "
         "RETURN value, changed", {"f": str(f)},
         [{"value": m, "changed": {**m, "k": 0}} for m in maps]),
        ("CALL apoc.load.arrow($f) YIELD value RETURN count(*) AS c", {"f": str(f)}, [{"c": 2}]),
    ])


def expected_maps(names, columns):
    """Each row as our reader gives it: the cells that are not null, of two columns of one name the later
    cell that is not null."""
    out = []
    for r in range(len(columns[0])):
        m = {}
        for name, column in zip(names, columns):
            if column[r] is not None:
                m[name] = column[r]
        out.append(m)
    return out


def random_column(rnd, kind, n):
    make = {"int": lambda: rnd.randrange(-10**12, 10**12), "float": lambda: rnd.random() * 100,
            "bool": lambda: rnd.random() < 0.5, "str": lambda: "s" * rnd.randrange(0, 20) + str(rnd.random())}[kind]
    return [None if rnd.random() < 0.3 else make() for _ in range(n)]


# (name, column names, rows): rows of many null patterns, names met twice, and more columns than one row
# pattern can describe in a word.
MAP_SHAPES = [
    ("many null patterns", [f"c{k}" for k in range(9)], 700),
    ("names met twice", ["a", "b", "a", "c", "b", "a"], 200),
    ("seventy columns", [f"col{k:02d}" for k in range(70)], 50),
]


@pytest.mark.parametrize("name,names,n", MAP_SHAPES, ids=[c[0] for c in MAP_SHAPES])
def test_row_maps_follow_the_cells(db, tmp_path, name, names, n):
    rnd = random.Random(name)
    kinds = ["int", "float", "bool", "str"]
    types = {"int": pa.int64(), "float": pa.float64(), "bool": pa.bool_(), "str": pa.string()}
    columns, arrays = [], []
    for k in range(len(names)):
        kind = kinds[k % len(kinds)]
        columns.append(random_column(rnd, kind, n))
        arrays.append(pa.array(columns[-1], types[kind]))
    table = pa.Table.from_arrays(arrays, names=names)
    f = tmp_path / "m.arrow"
    with ipc.new_file(str(f), table.schema) as w:
        w.write_table(table, max_chunksize=n // 2 + 1)
    got = [r["value"] for r in rows(db, "CALL apoc.load.arrow($f) YIELD value RETURN value", {"f": str(f)})]
    assert got == expected_maps(names, columns)


def test_load_across_batches_and_files(db, tmp_path):
    # Batches of 300, 0, 450 and 1 rows: more rows than one pull hands on, an empty batch between others.
    f = tmp_path / "b.arrow"
    schema = pa.schema([("i", pa.int64()), ("s", pa.string())])
    sizes, start = [300, 0, 450, 1], 0
    with ipc.new_file(str(f), schema) as w:
        for n in sizes:
            ids = list(range(start, start + n))
            w.write_batch(pa.record_batch([pa.array(ids, pa.int64()),
                                           pa.array([None if i % 3 == 0 else f"s{i}" for i in ids])], schema=schema))
            start += n
    maps = [{k: v for k, v in m.items() if v is not None} for m in ipc.open_file(str(f)).read_all().to_pylist()]
    ids = [m["i"] for m in maps]
    p = {"f": str(f)}
    check(db, [
        ("CALL apoc.load.arrow($f) YIELD value RETURN value", p, [{"value": m} for m in maps]),
        ("UNWIND [$f, $f] AS src CALL apoc.load.arrow(src) YIELD value RETURN value.i AS i", p,
         [{"i": i} for i in ids + ids]),
        ("UNWIND [$f, $f] AS src CALL apoc.load.arrow(src) YIELD value RETURN value.i AS i SKIP 749 LIMIT 3", p,
         [{"i": 749}, {"i": 750}, {"i": 0}]),
        ("CALL apoc.load.arrow($f) YIELD value WITH value ORDER BY value.i DESC LIMIT 2 RETURN value", p,
         [{"value": maps[-1]}, {"value": maps[-2]}]),
        ("UNWIND [1, 2] AS x CALL { CALL apoc.load.arrow($f) YIELD value RETURN sum(size(keys(value))) AS k } "
         "RETURN x, k", p, [{"x": x, "k": sum(len(m) for m in maps)} for x in (1, 2)]),
        # Through a nested statement the rows are built at once: the same maps.
        ("CALL apoc.cypher.run('CALL apoc.load.arrow($f) YIELD value RETURN value', {f: $f}) YIELD value "
         "RETURN value.value AS value", p, [{"value": m} for m in maps]),
    ])


def test_entity_export_round_trip_over_batches(db, tmp_path):
    # More rows than one record batch holds: bitmaps, offsets and text restart in every batch, a key first
    # met in a later batch and one never met there again must still line up with their rows.
    n = 32768 + 3000
    rows(db, "UNWIND range(0, $n - 1) AS i CREATE (p:P {i: i}) "
             "SET p.odd = CASE WHEN i % 3 = 0 THEN null ELSE i * 7 END, "
             "p.f = toFloat(i) / 4, p.flag = CASE WHEN i % 5 = 0 THEN null ELSE i % 2 = 0 END, "
             "p.s = CASE WHEN i % 4 = 0 THEN null ELSE 'é' + toString(i) END, "
             "p.mixed = CASE i % 3 WHEN 0 THEN [i, 1] WHEN 1 THEN 'm' + toString(i) ELSE null END, "
             "p.early = CASE WHEN i < 10 THEN i END, p.late = CASE WHEN i > $n - 5 THEN i > 0 END",
         {"n": n})
    rows(db, "MATCH (a:P {i: 1}), (b:P {i: 2}) CREATE (a)-[:K {w: 2, s: 'r'}]->(b), (b)-[:L]->(a)")
    f = tmp_path / "big.arrow"
    got = rows(db, "CALL apoc.export.arrow.all($f) YIELD nodes, relationships, rows RETURN *", {"f": str(f)})
    assert got == [{"nodes": n, "relationships": 2, "rows": n + 2}]
    reader = ipc.open_file(str(f))
    assert reader.num_record_batches == 2
    t = reader.read_all()
    t.validate(full=True)

    nodes = rows(db, "MATCH (p:P) RETURN id(p) AS id, properties(p) AS props ORDER BY id")
    rels = rows(db, "MATCH (a)-[r]->(b) RETURN id(r) AS id, id(a) AS a, id(b) AS b, type(r) AS t, "
                    "properties(r) AS props ORDER BY id")

    def mixed(v):
        return None if v is None else v if isinstance(v, str) else "[" + ", ".join(map(str, v)) + "]"

    types = {"i": pa.int64(), "odd": pa.int64(), "f": pa.float64(), "flag": pa.bool_(), "s": pa.string(),
             "mixed": pa.string(), "early": pa.int64(), "late": pa.bool_(), "w": pa.int64()}
    for key, arrow_type in types.items():
        assert t.schema.field(key).type == arrow_type, key
    expected = {"<id>": [r["id"] for r in nodes] + [r["id"] for r in rels],
                "labels": [":P"] * n + [None, None],
                "<source.id>": [None] * n + [r["a"] for r in rels],
                "<target.id>": [None] * n + [r["b"] for r in rels],
                "<type>": [None] * n + [r["t"] for r in rels]}
    for key in types:
        expected[key] = [r["props"].get(key) for r in nodes] + [r["props"].get(key) for r in rels]
    expected["mixed"] = [mixed(v) for v in expected["mixed"]]
    assert set(t.column_names) == set(expected) and t.column_names[:5] == FIXED
    assert t.to_pydict() == expected

    # Our own reader gives the same rows, the null cells left out.
    back = [r["value"] for r in rows(db, "CALL apoc.load.arrow($f) YIELD value RETURN value", {"f": str(f)})]
    want = [{k: col[i] for k, col in expected.items() if col[i] is not None} for i in range(n + 2)]
    assert back == want


def test_entity_export_same_file_on_the_pool(db, tmp_path):
    # Enough rows for several record batches and several chunks of the key scan: keys first met late (one
    # only in the last batch, one only on relationships), a key whose kinds differ between chunks, nulls
    # and relationships with their ends. The pool's file is the one-thread file byte for byte, reads back
    # whole with pyarrow, and as a stream from its first message (so no stray bytes lie between messages).
    n, m = 70000, 30000
    rows(db, "UNWIND range(0, $n - 1) AS i CREATE (p:P {i: i}) "
             "SET p.num = CASE WHEN i < 30000 THEN i WHEN i < 40000 THEN toFloat(i) / 2 END, "
             "p.word = CASE WHEN i = 60000 THEN 'sixty' WHEN i % 9 = 0 THEN null ELSE i END, "
             "p.mid = CASE WHEN i >= 20000 AND i % 2 = 0 THEN 'm' + toString(i) END, "
             "p.late = CASE WHEN i >= $n - 100 THEN i % 2 = 0 END", {"n": n})
    rows(db, "CREATE INDEX FOR (p:P) ON (p.i)")
    rows(db, "UNWIND range(0, $m - 1) AS j MATCH (a:P {i: j}) MATCH (b:P {i: (j * 7919) % $n}) "
             "CREATE (a)-[:K {w: j, rel_only: CASE WHEN j % 3 = 0 THEN 'r' + toString(j) END}]->(b)",
         {"m": m, "n": n})
    files = {}
    try:
        for pool in ("off", "default", "eager"):
            pelmanor._set_query_paths(pool=pool)
            f = tmp_path / f"{pool}.arrow"
            got = rows(db, "CALL apoc.export.arrow.all($f) YIELD nodes, relationships, rows RETURN *", {"f": str(f)})
            assert got == [{"nodes": n, "relationships": m, "rows": n + m}]
            files[pool] = f.read_bytes()
    finally:
        pelmanor._set_query_paths()
    assert files["default"] == files["off"] and files["eager"] == files["off"]
    # The key met only in the last batch proves the columns guessed from a sample wrong after megabytes of
    # the file were written: the file starts again, and equals the stream form (which starts again in memory).
    streamed = rows(db, "CALL apoc.export.arrow.stream.all() YIELD value RETURN value")[0]["value"]
    assert bytes(streamed) == files["off"]
    assert not [p for p in tmp_path.iterdir() if p.name.endswith(".partial")]

    reader = ipc.open_file(str(tmp_path / "off.arrow"))
    assert reader.num_record_batches == 4
    t = reader.read_all()
    t.validate(full=True)
    assert ipc.open_stream(files["off"][8:]).read_all().equals(t)
    assert t.column_names[:10] == FIXED + ["i", "num", "word", "mid", "late"]
    assert sorted(t.column_names[10:]) == ["rel_only", "w"]
    types = {"i": pa.int64(), "num": pa.float64(), "word": pa.string(), "mid": pa.string(), "late": pa.bool_(),
             "w": pa.int64(), "rel_only": pa.string()}
    assert {k: t.schema.field(k).type for k in types} == types

    nodes = rows(db, "MATCH (p:P) RETURN id(p) AS id, properties(p) AS props ORDER BY id")
    rels = rows(db, "MATCH (a)-[r]->(b) RETURN id(r) AS id, id(a) AS a, id(b) AS b, properties(r) AS props "
                    "ORDER BY id")
    expected = {"<id>": [r["id"] for r in nodes] + [r["id"] for r in rels],
                "labels": [":P"] * n + [None] * m,
                "<source.id>": [None] * n + [r["a"] for r in rels],
                "<target.id>": [None] * n + [r["b"] for r in rels],
                "<type>": [None] * n + ["K"] * m}
    for key in types:
        expected[key] = [r["props"].get(key) for r in nodes] + [r["props"].get(key) for r in rels]
    expected["num"] = [None if v is None else float(v) for v in expected["num"]]
    expected["word"] = [None if v is None else str(v) for v in expected["word"]]
    assert t.to_pydict() == expected

    # Our own reader: every row, a relationship with its ends.
    back = rows(db, "CALL apoc.load.arrow($f) YIELD value RETURN count(*) AS c, "
                    "collect(value)[$n + 5] AS r", {"f": str(tmp_path / "default.arrow"), "n": n})
    assert back[0]["c"] == n + m
    assert back[0]["r"] == {k: col[n + 5] for k, col in expected.items() if col[n + 5] is not None}


def test_entity_export_texts_and_relationship_records(db, tmp_path):
    # Three record batches of nodes whose text differs by batch: short ASCII, then texts of kilobytes with
    # characters beyond ASCII (the text outgrows the room its batch set aside), then short again (a set
    # of columns used for the long batch serves a later one). Relationships with properties and without
    # any, one made and one removed in the exporting transaction itself, which the file shows as that
    # transaction sees them.
    b = 32768
    n = 2 * b + 700
    rows(db, "UNWIND range(0, $n - 1) AS i CREATE (:P {i: i, s: CASE "
             "WHEN i >= $b AND i < 2 * $b AND i % 3 = 0 THEN 'é😀' + reduce(t = '', k IN range(1, 300) | t + 'abcdefghij') "
             "WHEN i % 5 = 0 THEN null ELSE 'n' + toString(i) END})", {"n": n, "b": b})
    rows(db, "CREATE INDEX FOR (p:P) ON (p.i)")
    rows(db, "UNWIND range(0, 399) AS j MATCH (a:P {i: j}), (c:P {i: j + 1}) "
             "FOREACH (_ IN CASE WHEN j % 2 = 0 THEN [1] ELSE [] END | CREATE (a)-[:K {w: j}]->(c)) "
             "FOREACH (_ IN CASE WHEN j % 2 = 1 THEN [1] ELSE [] END | CREATE (a)-[:BARE]->(c))")
    f = tmp_path / "texts.arrow"
    with db.begin() as tx:
        tx.execute("MATCH (a:P {i: 7}), (c:P {i: 9}) CREATE (a)-[:NEW {w: -1, s: 'fresh'}]->(c)").data()
        tx.execute("MATCH (:P {i: 3})-[r:BARE]->() DELETE r").data()
        got = tx.execute("CALL apoc.export.arrow.all($f) YIELD nodes, relationships RETURN *", {"f": str(f)}).data()
        nodes = tx.execute("MATCH (p:P) RETURN id(p) AS id, p.i AS i, p.s AS s ORDER BY id").data()
        rels = tx.execute("MATCH (a)-[r]->(c) RETURN id(r) AS id, id(a) AS a, id(c) AS c, type(r) AS t, "
                          "r.w AS w, r.s AS s ORDER BY id").data()
    assert got == [{"nodes": n, "relationships": 400}] and len(rels) == 400
    assert {r["t"] for r in rels} == {"K", "BARE", "NEW"}
    reader = ipc.open_file(str(f))
    assert reader.num_record_batches == 3
    t = reader.read_all()
    t.validate(full=True)
    assert t.column_names == FIXED + ["i", "s", "w"]
    assert [t.schema.field(k).type for k in ("i", "s", "w")] == [pa.int64(), pa.string(), pa.int64()]
    expected = {"<id>": [r["id"] for r in nodes] + [r["id"] for r in rels],
                "labels": [":P"] * n + [None] * len(rels),
                "<source.id>": [None] * n + [r["a"] for r in rels],
                "<target.id>": [None] * n + [r["c"] for r in rels],
                "<type>": [None] * n + [r["t"] for r in rels],
                "i": [r["i"] for r in nodes] + [None] * len(rels),
                "s": [r["s"] for r in nodes] + [r["s"] for r in rels],
                "w": [None] * n + [r["w"] for r in rels]}
    assert t.to_pydict() == expected
    assert max(len(s) for s in expected["s"] if s) == 3002

    # Our own reader: every row, the long texts and a relationship without properties with its ends.
    bare = next(k for k, r in enumerate(rels) if r["t"] == "BARE")
    long = next(k for k, s in enumerate(expected["s"]) if s and len(s) > 100)
    back = rows(db, "CALL apoc.load.arrow($f) YIELD value RETURN count(*) AS c, collect(value)[$at] AS r, "
                    "collect(value)[$long] AS l", {"f": str(f), "at": n + bare, "long": long})
    assert back[0]["c"] == n + 400
    assert back[0]["r"] == {k: col[n + bare] for k, col in expected.items() if col[n + bare] is not None}
    assert back[0]["l"]["s"] == expected["s"][long] and long >= b


def test_entity_export_columns_of_nulls_only_hold_zeros(db, tmp_path):
    # A column whose cells are all null in a record batch (keys met only in the first batch, the columns of
    # relationships in a batch of nodes) carries a bitmap of clear bits, zero values and zero offsets, of the
    # lengths its rows give, and no text: read from the file's own buffers by pyarrow, for each column type.
    n = 32768 + 7000
    rows(db, "UNWIND range(0, $n - 1) AS i CREATE (p:P {i: i}) "
             "SET p.b = CASE WHEN i < 1000 THEN i % 2 = 0 END, p.f = CASE WHEN i < 1000 THEN i / 3.0 END, "
             "p.s = CASE WHEN i < 1000 THEN 's' + toString(i) END, p.k = CASE WHEN i < 1000 THEN i END",
         {"n": n})
    rows(db, "MATCH (a:P) WHERE a.i < 100 CREATE (a)-[:K {w: a.i}]->(a)")
    f = tmp_path / "nulls.arrow"
    rows(db, "CALL apoc.export.arrow.all($f)", {"f": str(f)})
    reader = ipc.open_file(str(f))
    assert reader.num_record_batches == 2
    seen = set()
    for b in range(reader.num_record_batches):
        batch = reader.get_batch(b)
        batch.validate(full=True)
        count = batch.num_rows
        for name, column in zip(batch.schema.names, batch.columns):
            if column.null_count != count:
                continue
            seen.add((b, name))
            validity, *rest = column.buffers()
            assert validity.to_pybytes() == bytes((count + 7) // 8), name
            if pa.types.is_string(column.type):
                offsets, text = rest
                assert offsets.to_pybytes() == bytes(4 * (count + 1)), name
                assert text is None or text.size == 0, name
            else:
                width = (count + 7) // 8 if pa.types.is_boolean(column.type) else 8 * count
                assert rest[0].to_pybytes() == bytes(width), name
    assert {(0, k) for k in ("<source.id>", "<target.id>", "<type>", "w")} <= seen
    assert {(1, k) for k in ("b", "f", "s", "k")} <= seen
    t = reader.read_all()
    assert t.column("k").to_pylist() == list(range(1000)) + [None] * (n - 1000 + 100)
    assert t.column("w").to_pylist() == [None] * n + list(range(100))


def test_entity_export_texts_of_every_length_read_back_exactly(db, tmp_path):
    # Texts of every length from empty to past the short copy's sixteen bytes, with a byte beyond ASCII at
    # the front, in the middle or last, texts that start like a stored temporal value without being one, and
    # nulls between them, on nodes and on relationships with and without properties, over two record batches
    # and across the turn from nodes to relationships: pyarrow reads back every cell as it was stored.
    n = 32768 + 500
    pieces = ["", "é", "_", "__cypher_", "__cypher_date", "😀"]
    rows(db, "UNWIND range(0, $n - 1) AS i WITH i, $pieces[i % size($pieces)] AS p, i % 41 AS len "
             "CREATE (:P {i: i, s: CASE WHEN i % 43 = 0 THEN null ELSE "
             "CASE (i / 41) % 3 WHEN 0 THEN p + left('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO', len) "
             "WHEN 1 THEN left('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO', len / 2) + p + "
             "left('ABCDEFGHIJKLMNOPQRSTUVWXYZ', len / 2) "
             "ELSE left('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO', len) + p END END})",
         {"n": n, "pieces": pieces})
    rows(db, "CREATE INDEX FOR (p:P) ON (p.i)")
    rows(db, "UNWIND range(0, 299) AS j MATCH (a:P {i: j}), (c:P {i: j + 1}) "
             "FOREACH (_ IN CASE WHEN j % 3 = 0 THEN [] ELSE [1] END | "
             "CREATE (a)-[:K {t: left('xyzxyzxyzxyzxyzxyzxy', j % 21) + CASE WHEN j % 2 = 0 THEN 'ü' ELSE '' END}]->(c)) "
             "FOREACH (_ IN CASE WHEN j % 3 = 0 THEN [1] ELSE [] END | CREATE (a)-[:BARE]->(c))")
    f = tmp_path / "lengths.arrow"
    got = rows(db, "CALL apoc.export.arrow.all($f) YIELD nodes, relationships RETURN *", {"f": str(f)})
    assert got == [{"nodes": n, "relationships": 300}]
    reader = ipc.open_file(str(f))
    assert reader.num_record_batches == 2
    t = reader.read_all()
    t.validate(full=True)
    nodes = rows(db, "MATCH (p:P) RETURN id(p) AS id, p.s AS s ORDER BY id")
    rels = rows(db, "MATCH (a)-[r]->(c) RETURN id(r) AS id, id(a) AS a, id(c) AS c, type(r) AS type, r.t AS t "
                    "ORDER BY id")
    stored = [r["s"] for r in nodes]
    assert {len(s) for s in stored if s is not None} >= set(range(0, 42))
    assert any(s is not None and s.startswith("__cypher_date") for s in stored)
    expected = {"<id>": [r["id"] for r in nodes] + [r["id"] for r in rels],
                "labels": [":P"] * n + [None] * 300,
                "<source.id>": [None] * n + [r["a"] for r in rels],
                "<target.id>": [None] * n + [r["c"] for r in rels],
                "<type>": [None] * n + [r["type"] for r in rels],
                "s": stored + [None] * 300,
                "t": [None] * n + [r["t"] for r in rels]}
    assert t.select(list(expected)).to_pydict() == expected


KILLED_EXPORT_CHILD = """
import sys, pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    tx.execute("UNWIND range(0, 199999) AS i CREATE (:P {i: i, s: 'text ' + toString(i), "
               "late: CASE WHEN i = 199990 THEN true END})").data()
print("running", flush=True)
while True:
    with db.begin() as tx:
        tx.execute("CALL apoc.export.arrow.all($f)", {"f": sys.argv[2]}).data()
"""


@pytest.mark.parametrize("delay", [0.05, 0.2, 0.45])
def test_killed_export_leaves_the_old_file_or_a_whole_one(tmp_path, delay):
    # Exports one after another over the same target, the process killed at some point of one of them (a
    # late key makes each write its file twice over): the target is the old file or a whole new one, never
    # part of one.
    target = tmp_path / "out.arrow"
    target.write_bytes(b"old content")
    child = subprocess.Popen([sys.executable, "-c", KILLED_EXPORT_CHILD, str(tmp_path / "db.pmdb"), str(target)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "running", child.stderr.read()
        time.sleep(delay)
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    data = target.read_bytes()
    if data != b"old content":
        t = ipc.open_file(str(target)).read_all()
        t.validate(full=True)
        assert t.num_rows == 200000 and t.column("late").null_count == 199999
