"""Answers of the loaders and file procedures that users meet first: Arrow files with dictionary-encoded
columns and columns the reader refuses by name (written by pyarrow), exports to targets whose names are as long as the file system allows, PostgreSQL
connection options with values libpq cannot use, secrets kept out of error texts, and the summary row of
apoc.import.csv."""

import os

import pytest

from pg_server import SCRAM_PASSWORD, pg  # noqa: F401 (pg is a fixture)
from query_helpers import db, error_of, rows  # noqa: F401 (db is a fixture)

pa = pytest.importorskip("pyarrow")
ipc = pytest.importorskip("pyarrow.ipc")

LOAD_ARROW = "CALL apoc.load.arrow($f) YIELD value RETURN value"
LOAD_JDBC = "CALL apoc.load.jdbc($u, 'SELECT 1 AS one') YIELD row RETURN row"


def _union(mode):
    types = pa.array([0, 1, 0], pa.int8())
    children = [pa.array([1, 2, 3], pa.int64()), pa.array(["a", "b", "c"])]
    if mode == "dense":
        return pa.UnionArray.from_dense(types, pa.array([0, 0, 1], pa.int32()),
                                        [pa.array([1, 3], pa.int64()), pa.array(["b"])])
    return pa.UnionArray.from_sparse(types, children)


# Columns beside columns of the plain kinds, over two record batches: a dictionary-encoded column gives the
# values it names (and the columns after it still find their own buffers); a column of a type the reader has
# no value for fails the load with its name and type instead of leaving its key out.
ODD_COLUMNS = [
    ("dictionary", lambda: pa.array(["x", "y", "x"]).dictionary_encode(), None),
    ("dictionary of integers", lambda: pa.array([7, None, 7], pa.int64()).dictionary_encode(), None),
    ("sparse union", lambda: _union("sparse"), "sparse_union, which cannot be read (union not supported)"),
    ("dense union", lambda: _union("dense"), "dense_union, which cannot be read (union not supported)"),
    ("string view", lambda: pa.array(["short", "a text longer than twelve bytes", None], pa.string_view()),
     "string_view, which cannot be read (type not supported)"),
    ("binary view", lambda: pa.array([b"\x00", b"a longer binary value of bytes", b""], pa.binary_view()),
     "binary_view, which cannot be read (type not supported)"),
    ("struct of a string view", lambda: pa.StructArray.from_arrays(
        [pa.array(["p", "a text longer than twelve bytes", "q"], pa.string_view())], ["v"]),
     "struct<v: string_view>, which cannot be read (type not supported)"),
    ("run-end encoded", lambda: pa.RunEndEncodedArray.from_arrays(pa.array([2, 3], pa.int32()),
                                                                 pa.array(["r", "s"])),
     "run_end_encoded, which cannot be read (type not supported)"),
]


@pytest.mark.parametrize("kind,make,unreadable", ODD_COLUMNS, ids=[k for k, _, _ in ODD_COLUMNS])
def test_arrow_columns_read_or_refused(db, tmp_path, kind, make, unreadable):
    table = pa.table({"a": pa.array([1, 2, None], pa.int64()), "odd": make(),
                      "z": pa.array(["one", None, "three"]), "zz": pa.array([True, False, None])})
    f = tmp_path / "t.arrow"
    with ipc.new_file(str(f), table.schema) as w:
        w.write_table(table, max_chunksize=2)  # two record batches
    if unreadable is not None:
        assert error_of(db, LOAD_ARROW, {"f": str(f)}) == f"runtime error: arrow: column odd has the type {unreadable}"
        return
    got = [r["value"] for r in rows(db, LOAD_ARROW, {"f": str(f)})]
    expected = [{k: v for k, v in row.items() if v is not None} for row in table.to_pylist()]
    assert got == expected


def test_export_to_a_long_name(db, tmp_path):
    # Names of 245 and 255 bytes (the longest the file system takes), one of them made of characters of two
    # bytes: the export's temporary file beside the target must fit too, and none is left behind.
    names = ["e" * 241 + ".csv", "\u00e9" * 125 + "x.csv", "\u00fc" + "n" * 248 + ".json", "s.csv"]
    assert [len(n.encode()) for n in names] == [245, 255, 255, 5]
    out = tmp_path / "out"
    out.mkdir()
    rows(db, "CREATE (:P {name: 'a'})")
    for name in names:
        target = out / name
        procedure = "json" if name.endswith(".json") else "csv"
        got = rows(db, f"CALL apoc.export.{procedure}.all($f, {{}}) YIELD file, nodes RETURN file, nodes",
                   {"f": str(target)})
        assert got == [{"file": str(target), "nodes": 1}], name
        assert "a" in target.read_text()
    assert sorted(os.listdir(out)) == sorted(names)


BAD_OPTIONS = ["connect_timeout=abc", "connect_timeout=", "connect_timeout=5s", "connect_timeout=99999999999",
               "keepalives=maybe", "keepalives_idle=-", "keepalives_interval=1.5", "keepalives_idle=abc",
               "tcp_user_timeout=ten", "port=abc", "port=0", "port=70000"]


@pytest.mark.parametrize("option", BAD_OPTIONS)
def test_postgres_options_with_bad_values(db, option):
    # Refused before any connection is tried: the port named here has no server.
    url = f"jdbc:postgresql://u:Pw-Secret-9@127.0.0.1:1/x?{option}"
    assert error_of(db, LOAD_JDBC, {"u": url}) == "runtime error: apoc.load.jdbc: invalid connection string"


def test_postgres_options_with_good_values(db, pg):
    for extra in ["?connect_timeout=5", "?connect_timeout=%205%20", "?keepalives=0&keepalives_idle=30",
                  "?keepalives=1&keepalives_interval=+2&tcp_user_timeout=0"]:
        assert rows(db, LOAD_JDBC, {"u": pg.url(extra=extra)}) == [{"row": {"one": 1}}], extra


SECRET = "Top-Secret-77"

SECRET_CASES = [
    ("sqlite password", LOAD_JDBC, lambda d: f"jdbc:sqlite:file:{d}/none/x.db?mode=ro&password={SECRET}"),
    ("sqlite token", LOAD_JDBC, lambda d: f"jdbc:sqlite:file:{d}/none/x.db?Token={SECRET}&cache=shared"),
    ("sqlite user-info", LOAD_JDBC, lambda d: f"jdbc:sqlite:file://me:{SECRET}@localhost{d}/none/x.db"),
    ("csv user-info", "CALL apoc.import.csv([{fileName: $u, labels: ['P']}], [], {})",
     lambda d: f"file://me:{SECRET}@{d}/none.csv"),
    ("graphml user-info", "CALL apoc.import.graphml($u, {})", lambda d: f"file://me:{SECRET}@{d}/none.graphml"),
    ("json user-info", "CALL apoc.load.json($u)", lambda d: f"file://me:{SECRET}@{d}/none.json"),
    ("json array user-info", "CALL apoc.load.jsonArray($u)", lambda d: f"file://me:{SECRET}@{d}/none.json"),
    ("arrow user-info", "CALL apoc.load.arrow($u)", lambda d: f"file://me:{SECRET}@{d}/none.arrow"),
]


@pytest.mark.parametrize("name,query,url", SECRET_CASES, ids=[c[0] for c in SECRET_CASES])
def test_secrets_stay_out_of_errors(db, tmp_path, name, query, url):
    message = error_of(db, query, {"u": url(str(tmp_path))})
    assert message.startswith("runtime error: ") and "***" in message, message
    assert SECRET not in message


def test_import_csv_summary(db, tmp_path):
    f = tmp_path / "p.csv"
    f.write_text(":ID,name\n1,a\n2,b\n")
    got = rows(db, "CALL apoc.import.csv([{fileName: $f, labels: ['P']}], [], {}) "
                   "YIELD file, source, format, nodes, relationships RETURN *", {"f": str(f)})
    assert got == [{"file": "csv", "source": "file", "format": "csv", "nodes": 2, "relationships": 0}]
