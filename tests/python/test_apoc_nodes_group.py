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


def reference_groups(tx, labels, key, self_rels=True):
    """The groups and relationship groups computed in Python from the graph's own answers."""
    nodes = tx.execute("MATCH (n) RETURN id(n) AS id, labels(n) AS l, n[$k] AS v", {"k": key}).data()
    chosen = {n["id"]: (tuple(sorted(n["l"])), str(n["v"]) if n["v"] is not None else "null") for n in nodes
              if "*" in labels or set(n["l"]) & set(labels)}
    node_counts, rel_counts, rel_sums = {}, {}, {}
    for g in chosen.values():
        node_counts[g] = node_counts.get(g, 0) + 1
    for r in tx.execute("MATCH (a)-[r]->(b) RETURN id(a) AS a, id(b) AS b, type(r) AS t, r.w AS w").data():
        if r["a"] in chosen and r["b"] in chosen and (self_rels or chosen[r["a"]] != chosen[r["b"]]):
            k = (chosen[r["a"]], chosen[r["b"]], r["t"])
            rel_counts[k] = rel_counts.get(k, 0) + 1
            rel_sums[k] = rel_sums.get(k, 0) + (r["w"] or 0)
    return node_counts, rel_counts, rel_sums


def grouped(tx, labels, key, config):
    got = tx.execute("CALL apoc.nodes.group($l, [$k], [{`*`: 'count'}, {`*`: 'count', w: 'sum'}], $c) "
                     "YIELD node, relationship RETURN node, relationship",
                     {"l": labels, "k": key, "c": config}).data()
    def name(n):
        v = n[key]
        return (tuple(sorted(n["_labels"])), str(v) if v is not None else "null")
    node_counts = {name(r["node"]): r["node"]["count_*"] for r in got}
    by_id = {r["node"]["_id"]: name(r["node"]) for r in got}
    rel_counts, rel_sums = {}, {}
    for r in got:
        rel = r["relationship"]
        if rel is not None:
            k = (by_id[rel["_source"]], by_id[rel["_target"]], rel["_type"])
            assert k not in rel_counts
            rel_counts[k], rel_sums[k] = rel["count_*"], rel["sum_w"]
    return node_counts, rel_counts, rel_sums


@pytest.mark.parametrize("cities,labels,self_rels", [
    (7, ["*"], True),          # few groups; several types between the same pair of groups
    (300, ["A", "B"], False),  # more groups than one byte numbers, labels changing from node to node
    (70000, ["*"], True),      # more groups than two bytes number and too many pairs for a table
])
def test_groups_match_a_reference(db, cities, labels, self_rels):
    nodes = max(cities, 600)
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:A {city: 'c' + toString(i % $c), i: i})",
                   {"n": nodes, "c": cities})
        tx.execute("MATCH (n:A) WHERE n.i % 3 = 1 SET n:B")
        tx.execute("MATCH (n:A) WHERE n.i % 5 = 2 REMOVE n:A SET n:B")
        tx.execute("MATCH (n) WHERE n.i % 11 = 3 REMOVE n.city")
        tx.execute("UNWIND range(0, 2999) AS j MATCH (a {i: (j * 7919) % $n}), (b {i: (j * 104729 + 13) % $n}) "
                   "CREATE (a)-[:K {w: j}]->(b), (a)-[:L]->(b)", {"n": min(nodes, 600)})
        tx.execute("MATCH (a {i: 0}), (b {i: 1}) CREATE (a)-[:M {w: 0.5}]->(b), (a)-[:K {w: 2}]->(b)")
    with db.begin() as tx:
        # Uncommitted changes are seen: edges deleted and created within the transaction.
        tx.execute("MATCH ()-[r:L]->() WHERE id(r) % 4 = 0 DELETE r")
        tx.execute("MATCH (a {i: 5}), (b {i: 6}) CREATE (a)-[:N {w: 3}]->(b)")
        expected = reference_groups(tx, labels, "city", self_rels)
        assert grouped(tx, labels, "city", {"selfRels": self_rels}) == expected
        tx.abort()


def test_groups_of_few_nodes_among_many(db):
    """A label held by a few nodes with large ids among many others."""
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 70000) AS i CREATE (:Other)")
        tx.execute("UNWIND range(1, 6) AS i CREATE (:A {city: i % 2, i: i})")
        tx.execute("MATCH (a:A), (b:A) WHERE a.i < b.i CREATE (a)-[:K {w: a.i}]->(b)")
        expected = reference_groups(tx, ["A"], "city")
        assert grouped(tx, ["A"], "city", {}) == expected
        assert sorted(expected[0].values()) == [3, 3] and sum(expected[1].values()) == 15
