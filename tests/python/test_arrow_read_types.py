"""apoc.load.arrow reads the column types common writers produce, through every writer form pyarrow has
(the IPC file writer, Feather uncompressed, LZ4 and ZSTD): each cell comes back as the value of the
matching kind, nulls leave their key out, and a column that cannot be read fails the call by name."""

import datetime as dt
import decimal
import random

import pytest

from query_helpers import db, error_of, rows  # noqa: F401 (db is a fixture)
from test_arrow_ipc import load_outcomes

pa = pytest.importorskip("pyarrow")
ipc = pytest.importorskip("pyarrow.ipc")
feather = pytest.importorskip("pyarrow.feather")

UTC = dt.timezone.utc

# (column, array of three cells, the cells as the load gives them (None: key left out), the kind of the first)
COLUMNS = [
    ("i8", pa.array([-128, None, 127], pa.int8()), [-128, None, 127], "INTEGER"),
    ("i16", pa.array([-32768, 5, None], pa.int16()), [-32768, 5, None], "INTEGER"),
    ("i32", pa.array([-2**31, 0, 2**31 - 1], pa.int32()), [-2**31, 0, 2**31 - 1], "INTEGER"),
    ("i64", pa.array([-2**63, None, 2**63 - 1], pa.int64()), [-2**63, None, 2**63 - 1], "INTEGER"),
    ("u8", pa.array([255, 0, None], pa.uint8()), [255, 0, None], "INTEGER"),
    ("u16", pa.array([65535, 1, None], pa.uint16()), [65535, 1, None], "INTEGER"),
    ("u32", pa.array([2**32 - 1, 1, None], pa.uint32()), [2**32 - 1, 1, None], "INTEGER"),
    ("u64", pa.array([2**63 - 1, 1, None], pa.uint64()), [2**63 - 1, 1, None], "INTEGER"),
    ("f16", pa.array([1.5, -0.0009765625, None], pa.float16()), [1.5, -0.0009765625, None], "FLOAT"),
    ("f32", pa.array([0.1, None, -3.5], pa.float32()), [0.10000000149011612, None, -3.5], "FLOAT"),
    ("f64", pa.array([0.1, float("inf"), None], pa.float64()), [0.1, float("inf"), None], "FLOAT"),
    ("bool", pa.array([True, False, None]), [True, False, None], "BOOLEAN"),
    ("utf8", pa.array(["x", "", "ünï ✓"]), ["x", "", "ünï ✓"], "STRING"),
    ("large_utf8", pa.array(["ä", None, "b"], pa.large_string()), ["ä", None, "b"], "STRING"),
    ("binary", pa.array([b"\x00\xff", b"", None], pa.binary()), [b"\x00\xff", b"", None], "BYTE"),
    ("large_binary", pa.array([b"ab", None, b"c"], pa.large_binary()), [b"ab", None, b"c"], "BYTE"),
    ("fixed_binary", pa.array([b"ab", b"cd", None], pa.binary(2)), [b"ab", b"cd", None], "BYTE"),
    ("date32", pa.array([dt.date(2019, 3, 1), dt.date(1, 1, 1), None], pa.date32()),
     ["2019-03-01", "0001-01-01", None], "DATE"),
    ("date64", pa.array([dt.date(1969, 12, 31), None, dt.date(2000, 2, 29)], pa.date64()),
     ["1969-12-31", None, "2000-02-29"], "DATE"),
    ("time32s", pa.array([dt.time(1, 2, 3), None, dt.time(23, 59, 59)], pa.time32("s")),
     ["01:02:03", None, "23:59:59"], "LOCAL TIME"),
    ("time32ms", pa.array([dt.time(1, 2, 3, 4000), None, dt.time(0)], pa.time32("ms")),
     ["01:02:03.004", None, "00:00"], "LOCAL TIME"),
    ("time64us", pa.array([dt.time(1, 2, 3, 4), None, dt.time(12)], pa.time64("us")),
     ["01:02:03.000004", None, "12:00"], "LOCAL TIME"),
    ("time64ns", pa.array([3_723_000_000_005, None, 0], pa.time64("ns")), ["01:02:03.000000005", None, "00:00"],
     "LOCAL TIME"),
    ("timestamp", pa.array([dt.datetime(2020, 1, 2, 3, 4, 5, 6), None, dt.datetime(1960, 6, 1)], pa.timestamp("us")),
     ["2020-01-02T03:04:05.000006", None, "1960-06-01T00:00"], "LOCAL DATETIME"),
    ("timestamp_s", pa.array([0, -1, None], pa.timestamp("s")), ["1970-01-01T00:00", "1969-12-31T23:59:59", None],
     "LOCAL DATETIME"),
    ("timestamp_zone", pa.array([dt.datetime(2020, 1, 2, 3, 4, 5, tzinfo=UTC), dt.datetime(2020, 7, 2, tzinfo=UTC), None],
                                pa.timestamp("ns", tz="Europe/Berlin")),
     ["2020-01-02T04:04:05+01:00[Europe/Berlin]", "2020-07-02T02:00+02:00[Europe/Berlin]", None], "ZONED DATETIME"),
    ("timestamp_offset", pa.array([dt.datetime(2020, 1, 2, 3, 4, tzinfo=UTC), None, None], pa.timestamp("ms", tz="+05:30")),
     ["2020-01-02T08:34+05:30", None, None], "ZONED DATETIME"),
    ("duration", pa.array([dt.timedelta(seconds=90, microseconds=5), None, dt.timedelta(seconds=-2)], pa.duration("us")),
     ["PT1M30.000005S", None, "PT-2S"], "DURATION"),
    ("duration_ns", pa.array([1, None, -1_500_000_000], pa.duration("ns")), ["PT0.000000001S", None, "PT-1.5S"],
     "DURATION"),
    ("month_day_nano", pa.array([pa.MonthDayNano([14, 3, 5_000_000_000]), None, pa.MonthDayNano([0, 0, 0])],
                                pa.month_day_nano_interval()), ["P1Y2M3DT5S", None, "PT0S"], "DURATION"),
    ("decimal", pa.array([decimal.Decimal("1.25"), decimal.Decimal("-12345678901234567.89"), None], pa.decimal128(20, 2)),
     [1.25, -12345678901234567.89, None], "FLOAT"),
    ("list", pa.array([[1, None, 3], [], None], pa.list_(pa.int32())), [[1, None, 3], [], None], "LIST"),
    ("large_list", pa.array([["a"], None, ["b", "c"]], pa.large_list(pa.string())), [["a"], None, ["b", "c"]], "LIST"),
    ("fixed_list", pa.array([[1.5, 2.5], [None, 0.0], None], pa.list_(pa.float64(), 2)),
     [[1.5, 2.5], [None, 0.0], None], "LIST"),
    ("list_of_dates", pa.array([[dt.date(2019, 1, 1)], None, []], pa.list_(pa.date32())), [["2019-01-01"], None, []],
     "LIST"),
    ("list_of_lists", pa.array([[[1], [2, 3]], None, [[]]], pa.list_(pa.list_(pa.int64()))),
     [[[1], [2, 3]], None, [[]]], "LIST"),
    ("struct", pa.array([{"a": 1, "b": "x"}, {"a": None, "b": "y"}, None]),
     [{"a": 1, "b": "x"}, {"a": None, "b": "y"}, None], "MAP"),
    ("struct_nested", pa.array([{"p": {"q": [1]}}, None, {"p": None}]), [{"p": {"q": [1]}}, None, {"p": None}], "MAP"),
    ("map", pa.array([[("k", 1), ("j", 2)], None, []], pa.map_(pa.string(), pa.int64())),
     [{"k": 1, "j": 2}, None, {}], "MAP"),
    ("dictionary", pa.array(["p", None, "p"]).dictionary_encode(), ["p", None, "p"], "STRING"),
    ("dictionary_int8", pa.DictionaryArray.from_arrays(pa.array([1, 0, None], pa.int8()), pa.array([10, 20])),
     [20, 10, None], "INTEGER"),
    ("null", pa.array([None, None, None], pa.null()), [None, None, None], None),
]

TABLE = pa.table({name: array for name, array, _, _ in COLUMNS})


def write_ipc(table, path):
    with ipc.new_file(str(path), table.schema) as w:
        w.write_table(table, max_chunksize=2)


def writer(compression):
    def write(table, path):
        feather.write_feather(table, str(path), compression=compression, chunksize=2)
    return write


WRITERS = [("ipc_new_file", write_ipc), ("feather", writer("uncompressed")), ("feather_lz4", writer("lz4")),
           ("feather_zstd", writer("zstd"))]


def load(db, path):
    return rows(db, "CALL apoc.load.arrow($f) YIELD value "
                    "RETURN value, [k IN keys(value) | [k, valueType(value[k])]] AS kinds", {"f": str(path)})


@pytest.mark.parametrize("name,write", WRITERS, ids=[w[0] for w in WRITERS])
def test_every_column_type_read_back(db, tmp_path, name, write):
    f = tmp_path / f"{name}.arrow"
    write(TABLE, f)
    assert ipc.open_file(str(f)).num_record_batches == 2  # the rows span two batches
    got = load(db, f)
    assert len(got) == 3
    for column, _, cells, kind in COLUMNS:
        for r, cell in enumerate(cells):
            value = got[r]["value"]
            if cell is None:
                assert column not in value, (column, r)
            else:
                assert column in value, (column, r)
                assert value[column] == cell, (column, r)
        if kind is not None:
            kinds = dict(got[0]["kinds"])
            assert kinds[column].startswith(kind), (column, kinds[column])


def test_temporal_cells_are_temporal_values(db, tmp_path):
    f = tmp_path / "t.arrow"
    write_ipc(TABLE, f)
    got = rows(db, "CALL apoc.load.arrow($f) YIELD value WITH value LIMIT 1 "
                   "RETURN value.date32 = date('2019-03-01') AS d, value.timestamp_zone.timezone AS zone, "
                   "value.timestamp_zone.epochSeconds AS epoch, value.duration.seconds AS secs, "
                   "value.month_day_nano.months AS months, value.time64us.microsecond AS micro", {"f": str(f)})
    assert got == [{"d": True, "zone": "Europe/Berlin",
                    "epoch": int(dt.datetime(2020, 1, 2, 3, 4, 5, tzinfo=UTC).timestamp()), "secs": 90,
                    "months": 14, "micro": 4}]


def test_values_beyond_range_fail_by_column(db, tmp_path):
    f = tmp_path / "u.arrow"
    write_ipc(pa.table({"ok": pa.array([1, 2]), "big": pa.array([1, 2**64 - 1], pa.uint64())}), f)
    assert error_of(db, "CALL apoc.load.arrow($f)", {"f": str(f)}) == (
        "runtime error: arrow: column big: uint64 value 18446744073709551615 exceeds the integer range")


@pytest.mark.parametrize("compression", ["lz4", "zstd"])
def test_compressed_batches_of_many_rows_in_few_bytes(db, tmp_path, compression):
    f = tmp_path / "z.arrow"
    n = 300_000
    feather.write_feather(pa.table({"z": pa.array([0] * n, pa.int64()), "d": pa.array([0] * n, pa.date32())}),
                          str(f), compression=compression, chunksize=n)
    assert f.stat().st_size < n // 8  # far fewer bytes than rows
    assert rows(db, "CALL apoc.load.arrow($f) YIELD value RETURN count(*) AS c, sum(value.z) AS z, "
                    "collect(DISTINCT value.d) AS d", {"f": str(f)}) == [{"c": n, "z": 0, "d": ["1970-01-01"]}]


# Beside the top-level kinds test_loader_answers refuses: unreadable types nested, and map keys.
UNREADABLE = [
    ("dense union in a list",
     pa.ListArray.from_arrays(pa.array([0, 1]), pa.UnionArray.from_dense(pa.array([0], pa.int8()), pa.array([0], pa.int32()),
                                                                           [pa.array([1])])),
     "column u has the type list<item: dense_union>, which cannot be read (union not supported)"),
    ("map of integer keys", pa.array([[(1, "a")]], pa.map_(pa.int64(), pa.string())),
     "column u has the type map<int64, string>, which cannot be read (map keys that are not strings not supported)"),
]


@pytest.mark.parametrize("name,array,message", UNREADABLE, ids=[u[0] for u in UNREADABLE])
def test_unreadable_column_fails_by_name(db, tmp_path, name, array, message):
    f = tmp_path / "x.arrow"
    write_ipc(pa.table({"fine": pa.array([1] * len(array)), "u": array}), f)
    assert error_of(db, "CALL apoc.load.arrow($f)", {"f": str(f)}) == f"runtime error: arrow: {message}"


@pytest.mark.parametrize("compression", ["lz4", "zstd"])
def test_damaged_compressed_files_fail_cleanly(db, tmp_path, compression):
    good = tmp_path / "g.arrow"
    feather.write_feather(TABLE.drop_columns(["null"]), str(good), compression=compression, chunksize=2)
    data = good.read_bytes()
    rnd = random.Random(7)
    blobs = []
    for _ in range(150):
        b = bytearray(data)
        at = rnd.randrange(8, len(b) - 10)
        b[at:at + 4] = bytes(rnd.randrange(256) for _ in range(4))
        blobs.append(bytes(b))
    assert "error" in load_outcomes(db, tmp_path / "d.arrow", blobs)
