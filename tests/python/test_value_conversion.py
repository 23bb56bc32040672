"""Python values turned into stored property values.

No database can be opened in this build yet, so the conversion is reached through the module's
private test hook `_property_value_debug`, which converts one object exactly as BulkWriter
properties (or, with cypher=True, query parameters) are converted and returns the debug text of the
result.
"""

import collections
import datetime
import decimal
import fractions
import enum

import pytest

import pelmanor

convert = pelmanor._property_value_debug


class Colour(enum.IntEnum):
    RED = 7


class MyDict(dict):
    def items(self):  # never consulted: the dict's own entries are read
        raise AssertionError("items() called")


class MyList(list):
    def __getitem__(self, i):  # never consulted either
        raise AssertionError("__getitem__ called")


class MyFloat(float):
    pass


class MyStr(str):
    pass


@pytest.mark.parametrize("value, text", [
    (None, "Null"),
    (True, "Bool(true)"),
    (False, "Bool(false)"),
    (1, "Int(1)"),
    (0, "Int(0)"),
    (2**63 - 1, "Int(9223372036854775807)"),
    (-2**63, "Int(-9223372036854775808)"),
    (Colour.RED, "Int(7)"),
    (1.0, "Float(1.0)"),
    (MyFloat(2.5), "Float(2.5)"),
    (float("inf"), "Float(inf)"),
    ("", 'String("")'),
    ("h\u00e9llo \U0001F600", 'String("h\u00e9llo \U0001F600")'),
    (MyStr("s"), 'String("s")'),
    ([], "List([])"),
    ([1, "a", None, [True]], 'List([Int(1), String("a"), Null, List([Bool(true)])])'),
    (MyList([1, 2]), "List([Int(1), Int(2)])"),
    ({}, "Map({})"),
    (MyDict(b=1, a=2), 'Map({"a": Int(2), "b": Int(1)})'),
    (collections.OrderedDict([("z", 1), ("a", 2)]), 'Map({"a": Int(2), "z": Int(1)})'),
    ({"\u00e9": 1, "Z": 2, "a": 3}, 'Map({"Z": Int(2), "a": Int(3), "\u00e9": Int(1)})'),
    ([{"a": [1, {"b": [2.5]}]}], 'List([Map({"a": List([Int(1), Map({"b": List([Float(2.5)])})])})])'),
])
def test_accepted_values(value, text):
    assert convert(value) == text
    assert convert(value, cypher=True) == text


def test_bool_is_never_an_integer():
    assert convert([True, 1, False, 0]) == "List([Bool(true), Int(1), Bool(false), Int(0)])"


def test_shared_sublist_is_not_a_cycle():
    inner = [1]
    assert convert([inner, inner, {"x": inner}]) == 'List([List([Int(1)]), List([Int(1)]), Map({"x": List([Int(1)])})])'


@pytest.mark.parametrize("value, name", [
    ((1, 2), "tuple"),
    (b"ab", "bytes"),
    (bytearray(b"ab"), "bytearray"),
    ({1, 2}, "set"),
    (frozenset(), "frozenset"),
    (1 + 2j, "complex"),
    (decimal.Decimal("1.5"), "Decimal"),
    (fractions.Fraction(1, 2), "Fraction"),
    (datetime.timezone.utc, "timezone"),
    (object(), "object"),
    (range(3), "range"),
    (iter([1]), "list_iterator"),
])
def test_unsupported_types(value, name):
    with pytest.raises(TypeError) as info:
        convert(value)
    assert str(info.value) == f"cannot convert {name} to property value"
    with pytest.raises(TypeError) as info:
        convert(value, cypher=True)
    assert str(info.value) == f"cannot convert {name} to Cypher value"


def test_bad_element_deep_inside_fails_the_whole_value():
    with pytest.raises(TypeError, match="^cannot convert tuple to property value$"):
        convert([{"a": [1, 2, {"b": [None, (1,)]}]}])


@pytest.mark.parametrize("value", [2**63, -2**63 - 1, 10**100, [1, {"k": 2**64}]])
def test_integers_outside_64_bits_overflow(value):
    with pytest.raises(OverflowError):
        convert(value)


@pytest.mark.parametrize("key, message", [
    (1, "'int' object is not an instance of 'str'"),
    (None, "'None' is not an instance of 'str'"),
    ((1,), "'tuple' object is not an instance of 'str'"),
    (b"k", "'bytes' object is not an instance of 'str'"),
])
def test_dict_keys_must_be_str(key, message):
    with pytest.raises(TypeError) as info:
        convert({"ok": 1, "nested": {key: 1}})
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'value'"]


def test_lone_surrogate_is_an_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        convert("a\ud800b")
    with pytest.raises(UnicodeEncodeError):
        convert({"\udc80": 1})


def test_self_referencing_containers_are_refused():
    lst = [1]
    lst.append(lst)
    dct = {}
    dct["me"] = dct
    a, b = [], {}
    a.append(b)
    b["a"] = a
    for value in (lst, dct, a, [[1, a]]):
        with pytest.raises(ValueError, match="contains itself"):
            convert(value)
    with pytest.raises(ValueError, match="^cannot convert a list or dict that contains itself to Cypher value$"):
        convert(dct, cypher=True)


def nested(levels):
    value = 1
    for _ in range(levels):
        value = [value]
    return value


def test_nesting_limit():
    assert convert(nested(256)).count("List(") == 256
    with pytest.raises(ValueError, match="nested deeper than 256 levels"):
        convert(nested(257))


def test_very_deep_nesting_fails_cleanly():
    value = {}
    cur = value
    for _ in range(200_000):
        nxt = {}
        cur["k"] = nxt
        cur = nxt
    with pytest.raises(ValueError, match="nested deeper than 256 levels"):
        convert(value)
