"""The binding follows the usual Python conventions: path-like paths, numpy and datetime values as
parameters, a version, a `with` block whose exception wins, and the plan of EXPLAIN and PROFILE."""

import datetime
import os
import pathlib
import re
import tomllib
import zoneinfo

import numpy as np
import pytest

import pelmanor

ROOT = pathlib.Path(__file__).resolve().parents[2]
PARIS = zoneinfo.ZoneInfo("Europe/Paris")
MINUS_FIVE = datetime.timezone(datetime.timedelta(hours=-5))


@pytest.fixture
def db(tmp_path):
    with pelmanor.open(str(tmp_path / "g.pmdb")) as database:
        yield database


def run(db, query, params=None):
    with db.begin() as tx:
        rows = tx.execute(query, params).data()
        tx.commit()
    return rows


def one(db, query, params=None):
    rows = run(db, query, params)
    assert len(rows) == 1
    return rows[0]


@pytest.mark.parametrize(
    "make_path",
    [str, pathlib.Path, pathlib.PurePosixPath, os.fsencode, lambda p: type("P", (), {"__fspath__": lambda s: p})()],
    ids=["str", "Path", "PurePosixPath", "bytes", "custom-fspath"],
)
def test_open_takes_any_path_like(tmp_path, make_path):
    path = str(tmp_path / "g.pmdb")
    with pelmanor.open(make_path(path)) as db:
        run(db, "CREATE (:P)")
    with pelmanor.open(path) as db:
        assert one(db, "MATCH (n:P) RETURN count(n) AS c") == {"c": 1}


@pytest.mark.parametrize("bad", [3, None, ["a.pmdb"]])
def test_open_refuses_what_is_not_a_path(bad):
    with pytest.raises(TypeError, match="str, bytes or os.PathLike"):
        pelmanor.open(bad)


# (parameter, the type Cypher sees, the value as the query returns it)
PARAMETER_CASES = [
    (np.int64(-7), "INTEGER NOT NULL", -7),
    (np.int32(2**31 - 1), "INTEGER NOT NULL", 2**31 - 1),
    (np.uint8(200), "INTEGER NOT NULL", 200),
    ([np.int16(1), np.int64(2)], "LIST<INTEGER NOT NULL> NOT NULL", [1, 2]),
    ({"k": [np.int8(-3)]}, "MAP NOT NULL", {"k": [-3]}),
    (np.float32(1.5), "FLOAT NOT NULL", 1.5),
    (np.float64(0.25), "FLOAT NOT NULL", 0.25),
    (np.longdouble(0.5), "FLOAT NOT NULL", 0.5),
    (np.float16(-2.0), "FLOAT NOT NULL", -2.0),
    (datetime.date(2019, 3, 1), "DATE NOT NULL", "2019-03-01"),
    (datetime.datetime(2019, 3, 1, 12, 30, 5, 7), "LOCAL DATETIME NOT NULL", "2019-03-01T12:30:05.000007"),
    (datetime.datetime(2019, 3, 1, 12, 0, tzinfo=MINUS_FIVE), "ZONED DATETIME NOT NULL", "2019-03-01T12:00-05:00"),
    (datetime.datetime(2019, 7, 1, 12, 0, tzinfo=PARIS), "ZONED DATETIME NOT NULL",
     "2019-07-01T12:00+02:00[Europe/Paris]"),
    (datetime.time(1, 2, 3), "LOCAL TIME NOT NULL", "01:02:03"),
    (datetime.time(1, 2, 3, 400000, tzinfo=MINUS_FIVE), "ZONED TIME NOT NULL", "01:02:03.4-05:00"),
    (datetime.timedelta(days=2, hours=3, microseconds=5), "DURATION NOT NULL", "P2DT3H0.000005S"),
    # Python keeps days apart from seconds (0 <= seconds < 86400), and so does the duration.
    (datetime.timedelta(seconds=-1), "DURATION NOT NULL", "P-1DT23H59M59S"),
]


@pytest.mark.parametrize("value, kind, shown", PARAMETER_CASES, ids=[repr(c[0])[:40] for c in PARAMETER_CASES])
def test_parameters_take_numpy_and_datetime_values(db, value, kind, shown):
    assert one(db, "RETURN valueType($v) AS t, $v AS v", {"v": value}) == {"t": kind, "v": shown}


def test_temporal_parameters_compute_as_temporal_values(db):
    row = one(
        db,
        "RETURN $d + $span AS later, $dt.timezone AS zone, $dt.offset AS offset, $t.hour AS hour, "
        "$span.days AS days, $local < $other AS ordered",
        {
            "d": datetime.date(2019, 12, 31),
            "span": datetime.timedelta(days=1),
            "dt": datetime.datetime(2019, 1, 1, 9, tzinfo=PARIS),
            "t": datetime.time(23, 59),
            "local": datetime.datetime(2019, 1, 1),
            "other": datetime.datetime(2019, 1, 2),
        },
    )
    assert row == {"later": "2020-01-01", "zone": "Europe/Paris", "offset": "+01:00", "hour": 23, "days": 1,
                   "ordered": True}


def test_a_string_parameter_stays_a_string(db):
    text = "__cypher_date:2019-03-01"
    assert one(db, "RETURN valueType($s) AS t, $s AS s", {"s": text}) == {"t": "STRING NOT NULL", "s": text}


def test_temporal_values_stored_through_parameters_read_back(db):
    one(db, "CREATE (:E {at: $at, day: $day}) RETURN 1 AS one",
        {"at": datetime.datetime(2020, 2, 29, 8, tzinfo=datetime.timezone.utc), "day": datetime.date(2020, 2, 29)})
    assert one(db, "MATCH (e:E) RETURN e.at AS at, e.day.year AS year") == {"at": "2020-02-29T08:00Z", "year": 2020}


def test_bulk_writer_properties_take_the_same_values(db):
    with db.bulk_writer() as writer:
        writer.create_node(["B"], {"n": np.int64(4), "day": datetime.date(2001, 2, 3), "f": np.float32(0.5)})
    assert one(db, "MATCH (b:B) RETURN b.n AS n, valueType(b.day) AS t, b.f AS f") == {
        "n": 4, "t": "DATE NOT NULL", "f": 0.5}


class ChangesItsDict:
    """An int-like object whose conversion empties the dict being converted."""

    def __init__(self, victim):
        self.victim = victim

    def __index__(self):
        self.victim.clear()
        return 1


def test_a_conversion_that_changes_its_dict_fails_cleanly(db):
    params = {"a" * 40: 1, "b" * 40: 2}
    params["c"] = ChangesItsDict(params)
    # The keys already read stay alive; the run sees what it read, or fails, but never reads freed memory.
    with db.begin() as tx:
        tx.execute("RETURN $c AS c", params)
    props = {"k" + "x" * 50: 1}
    props["z"] = ChangesItsDict(props)
    with db.bulk_writer() as writer:
        try:
            writer.create_node(["D"], props)
        except RuntimeError:
            pass
        writer.abort()


@pytest.mark.parametrize(
    "value, error",
    [
        (np.bool_(True), TypeError),
        (np.complex64(1 + 2j), TypeError),
        (np.clongdouble(1 + 2j), TypeError),
        (np.datetime64(0, "s"), TypeError),
        (b"bytes", TypeError),
        (datetime.datetime(2019, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(microseconds=5))), ValueError),
        (2**70, OverflowError),
        (type("Huge", (), {"__index__": lambda s: 2**70})(), OverflowError),
    ],
    ids=["numpy-bool", "numpy-complex", "numpy-clongdouble", "numpy-datetime64", "bytes", "sub-second-offset", "big-int", "big-index"],
)
def test_values_that_cannot_be_taken_are_refused(db, value, error):
    with db.begin() as tx:
        with pytest.raises(error):
            tx.execute("RETURN $v AS v", {"v": value})


def test_version_comes_from_the_project(tmp_path):
    with open(ROOT / "pyproject.toml", "rb") as f:
        declared = tomllib.load(f)["project"]["version"]
    assert pelmanor.__version__ == declared
    assert re.fullmatch(r"\d+(\.\d+)*\S*", pelmanor.__version__)


@pytest.mark.parametrize("writer", ["transaction", "bulk"])
def test_with_block_exception_ends_the_writer_and_closes(tmp_path, writer):
    path = str(tmp_path / "g.pmdb")
    with pytest.raises(KeyError) as caught:
        with pelmanor.open(path) as db:
            run(db, "CREATE (:Kept)")
            if writer == "transaction":
                open_writer = db.begin()
                open_writer.execute("CREATE (:Lost)")
            else:
                open_writer = db.bulk_writer()
                open_writer.create_node(["Bulk"], {})
            raise KeyError("the caller's own")
    assert caught.value.args == ("the caller's own",)
    assert not getattr(caught.value, "__notes__", None)
    assert not os.path.exists(path + ".lock")
    with pytest.raises(RuntimeError, match="closed"):
        db.begin()
    with pytest.raises(RuntimeError, match="already finished"):
        open_writer.commit()
    with pelmanor.open(path) as db:
        assert one(db, "MATCH (n:Kept) RETURN count(n) AS c") == {"c": 1}
        # The open transaction was undone (a bulk session writes as it goes; its abort only ends it).
        assert one(db, "MATCH (n:Lost) RETURN count(n) AS c") == {"c": 0}


def test_with_block_without_exception_still_refuses_an_open_transaction(tmp_path):
    path = str(tmp_path / "g.pmdb")
    with pytest.raises(RuntimeError, match="cannot close the database while a Transaction"):
        with pelmanor.open(path) as db:
            tx = db.begin()
    tx.abort()
    db.close()


def test_with_block_exception_leaves_another_thread_s_transaction_and_says_so(tmp_path):
    import threading

    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    ready, done = threading.Event(), threading.Event()
    holder = {}

    def other():
        holder["tx"] = db.begin()
        holder["tx"].execute("CREATE (:Other)")
        ready.set()
        done.wait()
        holder["tx"].commit()

    thread = threading.Thread(target=other)
    thread.start()
    ready.wait()
    with pytest.raises(ValueError) as caught:
        with db:
            raise ValueError("mine")
    assert any("closing the database failed" in note for note in caught.value.__notes__)
    done.set()
    thread.join()
    db.close()
    with pelmanor.open(path) as again:
        assert one(again, "MATCH (n:Other) RETURN count(n) AS c") == {"c": 1}


def operators(plan):
    yield plan
    for child in plan["children"]:
        yield from operators(child)


def test_plan_of_explain_profile_and_plain_statements(db):
    one(db, "UNWIND range(1, 5) AS i CREATE (:A {i: i})-[:R]->(:B) RETURN count(*) AS c")
    with db.begin() as tx:
        plain = tx.execute("MATCH (a:A)-->(b) RETURN b")
        assert plain.plan is None

        explained = tx.execute("EXPLAIN MATCH (a:A)-->(b) WHERE a.i > 2 RETURN b")
        assert explained.data() == []
        names = [op["operatorType"] for op in operators(explained.plan)]
        assert names[0] == "Projection" and "AllNodesScan" in names or "ScanFilterProject" in names
        assert all("rows" not in op and "time_ms" not in op for op in operators(explained.plan))

        profiled = tx.execute("PROFILE MATCH (a:A)-->(b) WHERE a.i > 2 RETURN b")
        assert len(profiled.data()) == 3
        ops = list(operators(profiled.plan))
        assert [op["operatorType"] for op in ops] == [op["operatorType"] for op in operators(explained.plan)]
        measured = [op for op in ops if "rows" in op]
        assert measured and ops[0] in measured
        assert ops[0]["rows"] == 3
        assert all(isinstance(op["time_ms"], float) and op["time_ms"] >= 0 for op in measured)
        tx.commit()


def test_profile_of_a_write_counts_and_keeps_the_write(db):
    with db.begin() as tx:
        result = tx.execute("PROFILE UNWIND range(1, 4) AS i CREATE (:W {i: i})")
        assert result.stats["nodes_created"] == 4
        unwind = [op for op in operators(result.plan) if op["operatorType"] == "Unwind"]
        assert unwind and unwind[0]["rows"] == 4
        tx.commit()
    assert one(db, "MATCH (w:W) RETURN count(w) AS c") == {"c": 4}
