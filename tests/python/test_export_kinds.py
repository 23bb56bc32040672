"""Exports carry values other tools read, and our importers restore the kinds from what the files say:
temporal values as ISO-8601 text in CSV and GraphML (never the stored kind prefix), GraphML keys typed so
networkx reads numbers and booleans, Arrow's own temporal and list types read by pyarrow. Files of the older
form, with prefixed texts, still import to the same kinds."""

import csv
import datetime as dt

import pytest

from query_helpers import db, rows  # noqa: F401 (db is a fixture)

pa = pytest.importorskip("pyarrow")
ipc = pytest.importorskip("pyarrow.ipc")
nx = pytest.importorskip("networkx")

BERLIN = dt.timezone(dt.timedelta(hours=1))

# (property, Cypher expression of its value on node 0, the ISO text other tools see, the value's kind)
TEMPORAL = [
    ("d", "date('2019-03-01')", "2019-03-01", "DATE"),
    ("lt", "localtime('01:02:03.5')", "01:02:03.5", "LOCAL TIME"),
    ("t", "time('10:00+01:00')", "10:00+01:00", "ZONED TIME"),
    ("ldt", "localdatetime('2019-03-01T10:00:00.000000001')", "2019-03-01T10:00:00.000000001", "LOCAL DATETIME"),
    ("dt", "datetime('2019-03-01T10:00+01:00')", "2019-03-01T10:00+01:00", "ZONED DATETIME"),
    ("dz", "datetime('2019-07-01T10:00[Europe/Berlin]')", "2019-07-01T10:00+02:00[Europe/Berlin]", "ZONED DATETIME"),
    ("du", "duration('PT90M')", "PT1H30M", "DURATION"),
    ("dm", "duration('P1M2DT3S')", "P1M2DT3S", "DURATION"),
]


def make_graph(db):
    props = ", ".join(f"{name}: {expr}" for name, expr, _, _ in TEMPORAL)
    rows(db, f"CREATE (a:P {{{props}, n: 34, ok: true, w: 2.5, s: 'x', l: [1, 2], ld: [date('2020-01-01')], "
             "fake: '__cypher_date:no date'})-[:K {since: date('2020-02-02'), n: 1}]->(:P {n: 35, w: 1.0})")


def kinds(db, query, params=None):
    """The kinds of the properties of each node (then each relationship) as valueType gives them."""
    return rows(db, query + " RETURN [k IN keys(x) | [k, valueType(x[k])]] AS t ORDER BY toString(t)", params)


def exported(db, tmp_path, fmt):
    """The graph of make_graph exported in the format: the file and its text, which holds no stored kind
    prefix (but for the property whose own text looks like one)."""
    make_graph(db)
    f = tmp_path / f"g.{fmt}"
    rows(db, f"CALL apoc.export.{fmt}.all($f, {{}})", {"f": str(f)})
    text = f.read_text()
    assert "__cypher_" not in text.replace("__cypher_date:no date", "")
    return f, text


def own_kinds(db):
    return kinds(db, "MATCH (x) WITH x") + kinds(db, "MATCH ()-[x]->() WITH x")


def test_csv_export_writes_iso_text(db, tmp_path):
    _, text = exported(db, tmp_path, "csv")
    lines = list(csv.DictReader(text.splitlines()))
    first = next(line for line in lines if line["s"] == "x")
    for name, _, iso, _ in TEMPORAL:
        assert first[name] == iso, name
    assert first["fake"] == "__cypher_date:no date"  # a text that only looks like the stored form stays as it is
    assert first["ld"] == "[2020-01-01]"
    assert next(line for line in lines if line["_type"] == "K")["since"] == "2020-02-02"
    # The query form too.
    got = rows(db, "CALL apoc.export.csv.query('MATCH (n:P) WHERE n.s = \"x\" RETURN n.d AS d, n.dz AS dz', null, {}) "
                   "YIELD data RETURN data")
    assert got == [{"data": "d,dz\n2019-03-01,2019-07-01T10:00+02:00[Europe/Berlin]\n"}]


CSV_IMPORTS = [
    ("typed header", "born:date,at:localdatetime,z:datetime,lt:localtime,t:time,du:duration",
     "2019-03-01,2019-03-01T10:00,2019-03-01T10:00+01:00,01:02,10:00Z,PT1S"),
    ("older prefixed cells", "born,at,z,lt,t,du",
     "__cypher_date:2019-03-01,__cypher_localdatetime:2019-03-01T10:00,__cypher_datetime:2019-03-01T10:00+01:00,"
     "__cypher_localtime:01:02,__cypher_time:10:00Z,__cypher_duration:PT1S"),
    ("older prefixed cells under a typed header", "born:date,at:localdatetime,z:datetime,lt:localtime,t:time,du:duration",
     "__cypher_date:2019-03-01,__cypher_localdatetime:2019-03-01T10:00,__cypher_datetime:2019-03-01T10:00+01:00,"
     "__cypher_localtime:01:02,__cypher_time:10:00Z,__cypher_duration:PT1S"),
]


@pytest.mark.parametrize("name,header,line", CSV_IMPORTS, ids=[c[0] for c in CSV_IMPORTS])
def test_csv_import_restores_temporal_kinds(db, tmp_path, name, header, line):
    f = tmp_path / "n.csv"
    f.write_text(f":ID,{header}\n1,{line}\n")
    rows(db, "CALL apoc.import.csv([{fileName: $f, labels: ['P']}], [], {})", {"f": str(f)})
    assert rows(db, "MATCH (n:P) RETURN n.born AS born, n.at AS at, n.z AS z, n.lt AS lt, n.t AS t, n.du AS du, "
                    "valueType(n.born) + valueType(n.at) + valueType(n.z) + valueType(n.lt) + valueType(n.t) + "
                    "valueType(n.du) AS kinds") == [
        {"born": "2019-03-01", "at": "2019-03-01T10:00", "z": "2019-03-01T10:00+01:00", "lt": "01:02", "t": "10:00Z",
         "du": "PT1S", "kinds": "DATE NOT NULLLOCAL DATETIME NOT NULLZONED DATETIME NOT NULLLOCAL TIME NOT NULL"
                                "ZONED TIME NOT NULLDURATION NOT NULL"}]


def test_csv_import_temporal_header_keeps_unreadable_text(db, tmp_path):
    f = tmp_path / "n.csv"
    f.write_text(":ID,born:date\n1,someday\n")
    rows(db, "CALL apoc.import.csv([{fileName: $f, labels: ['P']}], [], {})", {"f": str(f)})
    assert rows(db, "MATCH (n:P) RETURN n.born AS b, valueType(n.born) AS k") == [{"b": "someday", "k": "STRING NOT NULL"}]


def test_graphml_export_typed_for_networkx_and_restored(db, tmp_path):
    f, _ = exported(db, tmp_path, "graphml")
    g = nx.read_graphml(str(f))
    first = next(d for _, d in g.nodes(data=True) if d.get("s") == "x")
    for name, _, iso, _ in TEMPORAL:
        assert first[name] == iso, name
    assert (first["n"], first["ok"], first["w"], first["l"], first["fake"]) == (34, True, 2.5, "[1, 2]",
                                                                                 "__cypher_date:no date")
    other = next(d for _, d in g.nodes(data=True) if d.get("n") == 35)
    assert other["w"] == 1.0 and isinstance(other["w"], float)
    (_, _, edge), = g.edges(data=True)
    assert (edge["since"], edge["n"]) == ("2020-02-02", 1)
    # Back through our importer: every kind as it was (lists travel as their text).
    def without_lists(found):
        return [{"t": [e for e in r["t"] if e[0] not in ("l", "ld")]} for r in found]

    before = without_lists(own_kinds(db))
    rows(db, "MATCH (n) DETACH DELETE n")
    rows(db, "CALL apoc.import.graphml($f, {})", {"f": str(f)})
    assert without_lists(own_kinds(db)) == before
    got = rows(db, "MATCH (n:P) WHERE n.s = 'x' RETURN n.dz AS dz, n.dm AS dm, n.ldt AS ldt")
    assert got == [{"dz": "2019-07-01T10:00+02:00[Europe/Berlin]", "dm": "P1M2DT3S", "ldt": "2019-03-01T10:00:00.000000001"}]


def test_graphml_one_name_on_nodes_and_relationships_of_different_types(db, tmp_path):
    # A key's id is shared by nodes and relationships: where their values differ in type, networkx must
    # still read both, so the name is declared a string for both.
    rows(db, "CREATE (:A {k: 3, d: date('2020-01-01')})-[:R {k: false, d: 'plain'}]->(:A {k: 4})")
    f = tmp_path / "mixed.graphml"
    rows(db, "CALL apoc.export.graphml.all($f, {})", {"f": str(f)})
    g = nx.read_graphml(str(f))
    assert sorted(d["k"] for _, d in g.nodes(data=True) if "k" in d) == ["3", "4"]
    (_, _, edge), = g.edges(data=True)
    assert (edge["k"], edge["d"]) == ("false", "plain")


OLDER_GRAPHML = """<?xml version="1.0" encoding="UTF-8"?>
<graphml xmlns="http://graphml.graphdrawing.org/xmlns">
<key id="labels" for="node" attr.name="labels" attr.type="string"/>
<key id="d" for="node" attr.name="d" attr.type="string"/>
<key id="du" for="node" attr.name="du" attr.type="string"/>
<key id="n" for="node" attr.name="n" attr.type="string"/>
<graph id="G" edgedefault="directed">
<node id="n0"><data key="labels">:P</data><data key="d">__cypher_date:2019-03-01</data><data key="du">__cypher_duration:PT1S</data><data key="n">34</data></node>
</graph>
</graphml>
"""


def test_graphml_older_form_still_imports(db, tmp_path):
    f = tmp_path / "old.graphml"
    f.write_text(OLDER_GRAPHML)
    rows(db, "CALL apoc.import.graphml($f, {})", {"f": str(f)})
    assert kinds(db, "MATCH (x:P) WITH x") == [{"t": [["d", "DATE NOT NULL"], ["du", "DURATION NOT NULL"],
                                                      ["n", "STRING NOT NULL"]]}]


def test_arrow_export_types_read_by_pyarrow_and_restored(db, tmp_path):
    make_graph(db)
    f = tmp_path / "g.arrow"
    rows(db, "CALL apoc.export.arrow.all($f)", {"f": str(f)})
    t = ipc.open_file(str(f)).read_all()
    types = {name: str(t.schema.field(name).type) for name in t.column_names}
    assert {k: types[k] for k in ["d", "lt", "t", "ldt", "dt", "dz", "du", "dm", "l", "ld", "s", "fake", "since"]} == {
        "d": "date32[day]", "lt": "time64[ns]", "t": "string", "ldt": "timestamp[ns]",
        "dt": "timestamp[ns, tz=+01:00]", "dz": "timestamp[ns, tz=Europe/Berlin]", "du": "duration[ns]",
        "dm": "month_day_nano_interval", "l": "list<item: int64>", "ld": "list<item: date32[day]>", "s": "string",
        "fake": "string", "since": "date32[day]"}
    data = t.drop_columns(["ldt"]).to_pylist()  # Python's datetime holds no nanoseconds
    first = next(r for r in data if r["s"] == "x")
    assert first["d"] == dt.date(2019, 3, 1)
    assert first["lt"] == dt.time(1, 2, 3, 500000)
    assert first["t"] == "10:00+01:00"
    assert t.column("ldt")[data.index(first)].value == 1551434400000000001  # nanoseconds, none lost
    assert first["dt"] == dt.datetime(2019, 3, 1, 10, 0, tzinfo=BERLIN)
    assert first["dz"].isoformat() == "2019-07-01T10:00:00+02:00" and str(first["dz"].tzinfo) == "Europe/Berlin"
    assert first["du"] == dt.timedelta(minutes=90)
    assert (first["dm"].months, first["dm"].days, first["dm"].nanoseconds) == (1, 2, 3_000_000_000)
    assert (first["l"], first["ld"], first["fake"]) == ([1, 2], [dt.date(2020, 1, 1)], "__cypher_date:no date")
    # Back through our reader: the same kinds and values.
    before = rows(db, "MATCH (n:P) WHERE n.s = 'x' RETURN [k IN keys(n) | [k, valueType(n[k]), n[k]]] AS t")
    back = rows(db, "CALL apoc.load.arrow($f) YIELD value WITH value AS n WHERE n.s = 'x' "
                    "RETURN [k IN keys(n) WHERE NOT k STARTS WITH '<' AND k <> 'labels' AND k <> 't' | "
                    "[k, valueType(n[k]), n[k]]] AS t", {"f": str(f)})
    assert back == [{"t": [e for e in before[0]["t"] if e[0] != "t"]}]


def test_arrow_column_types_fall_back_to_text(db, tmp_path):
    """Values that share no Arrow type are ISO and display texts, never prefixed texts."""
    rows(db, "CREATE (:P {i: 0, a: date('2019-03-01'), b: datetime('2019-03-01T10:00+01:00'), c: [1, 2.5], "
             "e: duration('PT1S')}), (:P {i: 1, a: 'text', b: datetime('2019-03-01T10:00+02:00'), c: [1], e: 7})")
    f = tmp_path / "f.arrow"
    rows(db, "CALL apoc.export.arrow.all($f)", {"f": str(f)})
    t = ipc.open_file(str(f)).read_all()
    assert [str(t.schema.field(k).type) for k in "abce"] == ["string"] * 4
    assert t.select(list("abce")).to_pylist() == [
        {"a": "2019-03-01", "b": "2019-03-01T10:00+01:00", "c": "[1, 2.5]", "e": "PT1S"},
        {"a": "text", "b": "2019-03-01T10:00+02:00", "c": "[1]", "e": "7"}]


def test_arrow_query_export_types(db):
    value = rows(db, "CALL apoc.export.arrow.stream.query('UNWIND [0, 1] AS i RETURN date(\"2019-03-0\" + (i + 1)) AS d, "
                     "CASE i WHEN 0 THEN [localtime(\"01:00\")] END AS l, duration({days: i}) AS du') "
                     "YIELD value RETURN value")[0]["value"]
    t = ipc.open_file(pa.BufferReader(value)).read_all()
    assert [str(x) for x in t.schema.types] == ["date32[day]", "list<item: time64[ns]>", "month_day_nano_interval"]
    assert t.column("d").to_pylist() == [dt.date(2019, 3, 1), dt.date(2019, 3, 2)]
    assert t.column("l").to_pylist() == [[dt.time(1)], None]


def test_arrow_older_form_still_loads(db, tmp_path):
    f = tmp_path / "old.arrow"
    table = pa.table({"d": ["__cypher_date:2019-03-01", "__cypher_date:not a date"],
                      "du": ["__cypher_duration:PT1S", None]})
    with ipc.new_file(str(f), table.schema) as w:
        w.write_table(table)
    assert kinds(db, "CALL apoc.load.arrow($f) YIELD value WITH value AS x", {"f": str(f)}) == [
        {"t": [["d", "DATE NOT NULL"], ["du", "DURATION NOT NULL"]]}, {"t": [["d", "STRING NOT NULL"]]}]


# (Cypher value, the Arrow type of its column, the cell as pyarrow's raw integer, or the text of a Utf8 cell)
ARROW_CELLS = [
    ("date('0000-01-01')", "date32[day]", -719528),
    ("date('9999-12-31')", "date32[day]", 2932896),
    ("date('+12345-01-01')", "date32[day]", 3789391),
    ("localdatetime('1969-12-31T23:59:59.999999999')", "timestamp[ns]", -1),
    ("localdatetime('2019-03-01T10:00:05.25')", "timestamp[ns]", 1551434405250000000),
    ("localdatetime('2300-01-01T00:00')", "string", "2300-01-01T00:00"),
    ("datetime('2019-03-01T10:00:05.5-02:30')", "timestamp[ns, tz=-02:30]", 1551443405500000000),
    ("datetime('2019-03-01T10:00Z')", "timestamp[ns, tz=+00:00]", 1551434400000000000),
    ("datetime('2019-03-01T10:00+05:45:30')", "timestamp[ns, tz=+05:45:30]", 1551413670000000000),
    ("'__cypher_date:2019-02-29'", "string", "__cypher_date:2019-02-29"),
    ("'__cypher_datetime:2019-03-01T25:00Z'", "string", "__cypher_datetime:2019-03-01T25:00Z"),
]


@pytest.mark.parametrize("expr,arrow_type,cell", ARROW_CELLS, ids=[c[0] for c in ARROW_CELLS])
def test_arrow_cells_of_stored_texts(db, tmp_path, expr, arrow_type, cell):
    """Every stored text reads as the value the store gives it: the common forms and the rare ones alike."""
    rows(db, f"CREATE (:P {{v: {expr}}})")
    f = tmp_path / "c.arrow"
    rows(db, "CALL apoc.export.arrow.all($f)", {"f": str(f)})
    t = ipc.open_file(str(f)).read_all()
    assert str(t.schema.field("v").type) == arrow_type
    got = t.column("v")[0]
    assert (got.as_py() if arrow_type == "string" else got.value) == cell
    assert rows(db, "CALL apoc.load.arrow($f) YIELD value RETURN value.v AS v", {"f": str(f)}) == \
        rows(db, "MATCH (n:P) RETURN n.v AS v")
