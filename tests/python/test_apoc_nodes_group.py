"""apoc.nodes.group: groups by labels and property texts, aggregations over nodes and relationships, the
selfRels and orphans options, and virtual ids from the process counter."""

import pytest

from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)

GROUP = "CALL apoc.nodes.group($l, $k, $a, $c) YIELD node, relationship RETURN node, relationship"


def group(db, labels, keys, aggregations=None, config=None):
    return rows(db, GROUP, {"l": labels, "k": keys, "a": aggregations, "c": config})


@pytest.fixture
def cities(db):
    with db.begin() as tx:
        tx.execute("CREATE (a:U {city: 'Oslo', age: 30}), (b:U {city: 'Oslo', age: 40}), (c:U {city: 'Rome'}), "
                   "(a)-[:K {w: 1}]->(c), (b)-[:K {w: 2.5}]->(c), (a)-[:K {w: 4}]->(b), (c)-[:L]->(a)")
    return db


def props(node):
    return {k: v for k, v in node.items() if not k.startswith("_")}


def test_example(cities):
    got = group(cities, ["U"], ["city"], [{"age": "avg"}])
    by_city = {}
    for r in got:
        by_city.setdefault(r["node"]["city"], []).append(r)
    assert props(by_city["Oslo"][0]["node"]) == {"city": "Oslo", "avg_age": 35.0}
    assert props(by_city["Rome"][0]["node"]) == {"city": "Rome", "avg_age": None}
    assert all(r["node"]["_labels"] == ["U"] for r in got)
    # Relationships: Oslo->Oslo K, Oslo->Rome K, Rome->Oslo L; each with the default count.
    rels = sorted((r["node"]["city"], r["relationship"]["_type"], r["relationship"]["count_*"]) for r in got)
    assert rels == [("Oslo", "K", 1), ("Oslo", "K", 2), ("Rome", "L", 1)]
    assert sorted(r["node"]["count_*"] for r in group(cities, ["U"], ["city"], [{"*": "count"}])) == [1, 2, 2]
    # Every row carries all virtual nodes and relationships of the call.
    assert rows(cities, "CALL apoc.nodes.group(['U'], ['city']) YIELD nodes, relationships, node "
                        "RETURN size(nodes) AS n, size(relationships) AS r, node.city AS c ORDER BY c") == [
        {"n": 2, "r": 3, "c": "Oslo"}, {"n": 2, "r": 3, "c": "Oslo"}, {"n": 2, "r": 3, "c": "Rome"}]


def test_aggregations(cities):
    got = group(cities, ["U"], ["city"],
                [{"age": "sum", "*": "sum", "city": "collect"}, {"w": "max", "*": "count"}],
                {"selfRels": False})
    oslo = next(r for r in got if r["node"]["city"] == "Oslo")
    assert props(oslo["node"]) == {"city": "Oslo", "count_*": 2, "sum_age": 70, "collect_city": ["Oslo", "Oslo"]}
    # The self relationship Oslo->Oslo is left out; the Oslo->Rome group holds w 1 and 2.5.
    assert [(r["relationship"]["_type"], r["relationship"]["max_w"]) for r in got if r["node"]["city"] == "Oslo"] == [
        ("K", 2.5)]
    # Every relationship joins the one group to itself: without self relationships and orphans nothing is left;
    # with both, one row per relationship group (K and L), and an empty map carries no aggregate at all.
    only = group(cities, ["U"], [], [{}, {}], {"selfRels": False, "orphans": False})
    assert [props(r["node"]) for r in only] == []
    both = group(cities, ["U"], [], [{}, {}])
    assert [props(r["node"]) for r in both] == [{}, {}]
    assert [r["relationship"]["_type"] for r in both] == ["K", "L"] and props(both[0]["relationship"]) == {}


@pytest.mark.parametrize("values,function,expected", [
    ([1, 2], "sum", 3), ([1, 2.0], "sum", 3.0), ([1, 2], "avg", 1.5), ([1, "x"], "max", 1.0), ([3, None, 1], "min", 1),
    ([None], "sum", 0), ([None], "min", None), (["a", None], "count", 1), ([None], "collect", []), ([1, 2], "median", None),
    ([2**62, 2**62], "sum", 2**63 - 1), ([1.5, float("nan")], "max", 1.5),
])
def test_aggregate_values(db, values, function, expected):
    with db.begin() as tx:
        for v in values:
            tx.execute("CREATE (:G {v: $v})" if v is not None else "CREATE (:G)", {"v": v})
    [r] = group(db, ["G"], [], [{"v": function}])
    got = r["node"][f"{function}_v"]
    assert got == expected and type(got) is type(expected)


def test_keys_labels_and_ids(db):
    with db.begin() as tx:
        tx.execute("CREATE (:A:B {p: 1}), (:B:A {p: '1'}), (:A {}), (:A {p: 'null'}), (:C {p: 2})")
    got = group(db, ["A", "A", "B"], ["p"])
    assert sorted((r["node"]["_labels"], r["node"]["count_*"]) for r in got) == [(["A"], 2), (["A", "B"], 2)]
    # "*" takes every node; a labels argument that is not a list selects nothing.
    assert len(group(db, ["*"], [])) == 3
    assert group(db, "*", []) == []
    ids1 = {r["node"]["_id"] for r in group(db, ["*"], [])}
    ids2 = {r["node"]["_id"] for r in group(db, ["*"], [])}
    assert not ids1 & ids2 and min(ids1) >= 2**62
    check(db, [
        ("CALL apoc.nodes.group(['A']) YIELD node RETURN node", "semantic error: apoc.nodes.group is missing argument 2"),
        ("CALL apoc.nodes.group(['A'], [], [{p: ['sum']}]) YIELD node RETURN node.`sum_p` AS s, node.`[sum]_p` AS t",
         [{"s": None, "t": None}, {"s": None, "t": None}]),
    ])
