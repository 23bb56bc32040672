"""QueryResult over rows that are already Python objects.

Results normally come from Transaction.execute; until the engine can run statements they are built
through the private test hook `_query_result(columns, rows, stats)`.
"""

import gc

import pytest

import pelmanor

make = pelmanor._query_result


@pytest.fixture
def people():
    return make(["n.name", "n.age"], [["Alice", 30], ["Bob", 41], ["Carol", None]],
                {"nodes_created": 3})


def test_rows_as_dicts(people):
    expected = [{"n.name": "Alice", "n.age": 30}, {"n.name": "Bob", "n.age": 41},
                {"n.name": "Carol", "n.age": None}]
    assert people.data() == expected
    assert list(people) == expected
    assert len(people) == people.row_count == 3


def test_columns_is_a_new_list_and_stats_the_same_dict(people):
    a, b = people.columns, people.columns
    assert a == ["n.name", "n.age"]
    assert a is not b
    a.append("x")
    assert people.columns == ["n.name", "n.age"]
    assert people.stats is people.stats
    assert people.stats == {"nodes_created": 3}


def test_iteration_restarts_and_stays_finished(people):
    it = iter(people)
    assert it is people
    assert next(it)["n.name"] == "Alice"
    # a new loop starts at the first row again
    assert [r["n.name"] for r in people] == ["Alice", "Bob", "Carol"]
    with pytest.raises(StopIteration):
        next(people)
    with pytest.raises(StopIteration):
        next(people)


def test_values_are_shared_between_reads():
    node = {"_id": 1, "_labels": []}
    r = make(["n"], [[node]], {})
    first = r.data()[0]["n"]
    first["extra"] = True
    assert next(iter(r))["n"]["extra"] is True
    assert first is node


def test_empty_result():
    r = make([], [], {})
    assert r.data() == []
    assert len(r) == r.row_count == 0
    assert list(r) == []
    assert r.columns == []
    assert repr(r) == "<QueryResult columns=[] rows=0>"


def test_duplicate_column_names_and_short_rows():
    r = make(["a", "a", "b"], [[1, 2, 3], [4]], {})
    assert r.data() == [{"a": 2, "b": 3}, {"a": 4}]


@pytest.mark.parametrize("columns, shown", [
    (["n.name", "n.age"], '["n.name", "n.age"]'),
    (['say "hi"'], r'["say \"hi\""]'),
    (["back\\slash"], r'["back\\slash"]'),
    (["a\nb\rc\td\0e"], r'["a\nb\rc\td\0e"]'),
    (["bell\x07", "del\x7f", "nbsp\u00a0x"], r'["bell\u{7}", "del\u{7f}", "nbsp\u{a0}x"]'),
    (["caf\u00e9 \u65e5\u672c"], '["caf\u00e9 \u65e5\u672c"]'),
])
def test_repr_escapes_column_names(columns, shown):
    r = make(columns, [[1] * len(columns)] * 3, {})
    assert repr(r) == f"<QueryResult columns={shown} rows=3>"


def test_reference_cycle_through_a_row_is_collected():
    holder = []
    r = make(["x"], [[holder]], {})
    holder.append(r)
    stats = {}
    r2 = make([], [], stats)
    stats["self"] = r2
    del r, r2, holder, stats
    assert gc.collect() >= 2
