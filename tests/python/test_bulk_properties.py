"""BulkWriter properties: the block encoded straight from the dict, and records created from it.

BulkWriter encodes a properties dict into the stored block without building a property map first. The
private hook `_property_block_debug` builds one dict's block both ways (through a map, and directly)
and returns both outcomes, each `(count, bytes)` or `(exception type, message)`; they must agree on
every dict, the refused ones included.
"""

import collections
import datetime
import enum
import secrets

import pytest

import pelmanor

blocks = pelmanor._property_block_debug


def rows(tx, query):
    return [list(row.values()) for row in tx.execute(query).data()]


class Level(enum.IntEnum):
    HIGH = 9


class MyDict(dict):
    pass


class MyStr(str):
    pass


def self_referencing():
    d = {}
    d["me"] = [d]
    return {"k": d}


DICTS = [
    {},
    {"a": None},
    {"t": True, "f": False},
    {"small": 1, "neg": -1, "zero": 0, "edge8": 127, "wide8": 128, "n16": -32768, "w16": 32768},
    {"big": 2**63 - 1, "low": -2**63, "i32": 2**31 - 1, "o32": 2**31},
    {"level": Level.HIGH},
    {"half": 0.5, "tenth": 0.1, "nan": float("nan"), "inf": float("-inf"), "huge": 1e300, "nz": -0.0},
    {"s": "", "u": "h\u00e9llo \U0001F600", "sub": MyStr("x"), "long": "y" * 5000},
    {"z": 1, "a": 2, "\u00e9": 3, "Z": 4, "aa": 5, "": 6},
    collections.OrderedDict([("b", 1), ("a", 2)]),
    MyDict(q=1, p="two"),
    {"list": [1, "a", None, [True, 2.5]], "empty": [], "map": {"y": 1, "x": {"deep": [1, {"k": "v"}]}}},
    {"maps": [{"b": 1, "a": 2}, {}], "none": None},
    {"k%d" % i: i for i in range(300)},
    # refused: each failure comes from the same place with the same error either way
    {"ok": 1, "bad": (1, 2)},
    {"ok": 1, 5: 1},
    {"ok": 1, "nested": {b"k": 1}},
    {"over": 2**63},
    {"under": [1, -2**63 - 1]},
    {"when": datetime.date(2020, 1, 1)},
    {"bytes": b"ab"},
    {"sur\udc80": 1},
    {"text": "a\ud800b"},
    self_referencing(),
    {"deep": [[[[1, [set()]]]]]},
    {"a": 1, "huge": "x" * (256 * 16384)},
    {"k%d" % i: None for i in range(65536)},
]


@pytest.mark.parametrize("first_key_id", [0, 250, 65530])
@pytest.mark.parametrize("props", DICTS, ids=range(len(DICTS)))
def test_direct_block_equals_block_built_through_a_map(props, first_key_id):
    through_map, direct = blocks(props, first_key_id)
    assert direct == through_map
    if isinstance(direct[0], int):
        assert direct[0] == len(props)


def test_refusals_agree_in_kind():
    kinds = {}
    for props in DICTS:
        outcome, _ = blocks(props)
        if isinstance(outcome[0], str):
            kinds[outcome[0]] = outcome[1]
    assert kinds.keys() == {"TypeError", "OverflowError", "UnicodeEncodeError", "ValueError",
                            "PelmanorError", "CoreError"}
    assert blocks({"bad": (1,)})[1] == ("TypeError", "cannot convert tuple to property value")


def test_bulk_records_read_back(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    props = {"z": 1, "name": "n\u00e9", "w": 0.1, "flag": True, "gone": None,
             "list": [1, [2.5, "x"]], "map": {"b": [1], "a": None}}
    with db.bulk_writer() as w:
        a = w.create_node(["P", "Q", "P"], props)
        b = w.create_node(("Q",), MyDict(k=Level.HIGH))
        e = w.create_edge(a, b, "R", props)
        f = w.create_edge(b, a, "R")
    with db.begin() as tx:
        got = rows(tx, "MATCH (n) RETURN labels(n), properties(n) ORDER BY id(n)")
        assert got[0][0] == ["P", "Q"]
        expected = props  # a None value is stored as a null entry, as the map path stores it
        assert got[0][1] == expected
        assert got[1] == [["Q"], {"k": 9}]
        got = rows(tx, "MATCH ()-[r]->() RETURN id(r), type(r), properties(r) ORDER BY id(r)")
        assert got == [[e, "R", expected], [f, "R", {}]]
    db.close()


@pytest.mark.parametrize("bad, error, message", [
    ({"ok": 1, "new_key": (1,)}, TypeError, "cannot convert tuple to property value"),
    ({"new_key": 2**64}, OverflowError, None),
    ({1: "x"}, TypeError, "'int' object is not an instance of 'str'"),
    ({"new_key": "x" * (256 * 16384)}, pelmanor.PelmanorError, "record too large"),
    ({"new_key": secrets.token_hex(10000)}, pelmanor.PelmanorError, "too large"),
])
def test_refused_properties_create_nothing(tmp_path, bad, error, message):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.bulk_writer() as w:
        a = w.create_node(["A"], {"x": 1})
        with pytest.raises(error) as info:
            w.create_node(["NewLabel"], bad)
        if message:
            assert message in str(info.value)
        with pytest.raises(error):
            w.create_edge(a, a, "NEW_TYPE", bad)
        # no id was used
        assert w.create_node(["A"]) == a + 1
        assert w.create_edge(a, a, "T") == 0
    with db.begin() as tx:
        assert rows(tx, "MATCH (n) RETURN count(n)") == [[2]]
        assert rows(tx, "MATCH (n:NewLabel) RETURN count(n)") == [[0]]
        assert rows(tx, "MATCH ()-[r]->() RETURN type(r)") == [["T"]]
    db.close()


def test_missing_end_nodes_consume_no_edge_id(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.bulk_writer() as w:
        a = w.create_node(["A"])
        for source, target in ((a, 5), (5, a)):
            with pytest.raises(pelmanor.PelmanorError, match="node node#5 not found"):
                w.create_edge(source, target, "T", {"fresh": 1})
        assert w.create_edge(a, a, "T", {"since": 1}) == 0
    with db.begin() as tx:
        assert rows(tx, "MATCH ()-[r]->() RETURN id(r), properties(r)") == [[0, {"since": 1}]]
    db.close()


def test_keys_and_types_are_found_again_after_other_names(tmp_path):
    # The writer remembers the ids the last record's names had; records with other names in between
    # must not pick up a wrong id.
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.bulk_writer() as w:
        a = w.create_node(["A"], {"x": 1})
        b = w.create_node(["B", "A"], {"y": 2, "x": 3})
        c = w.create_node(["A"], {"y": 4})
        w.create_edge(a, b, "S", {"since": 1})
        w.create_edge(b, c, "T", {"until": 2, "since": 3})
        w.create_edge(c, a, "S", {"until": 4})
    with db.begin() as tx:
        assert rows(tx, "MATCH (n:A) RETURN properties(n) ORDER BY id(n)") == [
            [{"x": 1}], [{"x": 3, "y": 2}], [{"y": 4}]]
        assert rows(tx, "MATCH (n:B) RETURN count(n)") == [[1]]
        assert rows(tx, "MATCH ()-[r]->() RETURN type(r), properties(r) ORDER BY id(r)") == [
            ["S", {"since": 1}], ["T", {"since": 3, "until": 2}], ["S", {"until": 4}]]
    db.close()


# Around each width of the interpreter's int representation (30-bit digits: one, two, three of them),
# both signs, a subclass and bool: ids and property values read as the same 64-bit values, and past the
# signed 64-bit range the interpreter's OverflowError.
INTS = [0, 1, -1, 2**30 - 1, 2**30, -(2**30 - 1), -2**30, 2**60 - 1, 2**60, -(2**60 - 1), -2**60,
        2**62 + 12345, 2**63 - 1, -2**63 + 1, -2**63, Level.HIGH, True, False]


def test_ints_of_every_width_read_exactly(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.bulk_writer() as w:
        ids = [w.create_node(["N"], {"v": x}) for x in INTS]
        for x in INTS:
            if int(x) in ids:
                continue
            with pytest.raises(pelmanor.PelmanorError) as info:
                w.create_edge(x, x, "T")
            assert str(info.value) == f"source node node#{int(x) % 2**64} not found"
        for big in (2**63, -2**63 - 1, 2**90):
            with pytest.raises(OverflowError):
                w.create_edge(big, 0, "T")
            with pytest.raises(OverflowError):
                w.create_node(["N"], {"v": big})
    with db.begin() as tx:
        got = rows(tx, "MATCH (n:N) RETURN n.v ORDER BY id(n)")
    assert got == [[x if isinstance(x, bool) else int(x)] for x in INTS]
    db.close()
