"""The refactoring procedures and the schema assertion: small fixtures per procedure with (call, resulting graph
as sorted edge lists with properties, exact statistics), ids of re-created relationships, rollback of a
refactoring that fails half-way, and schema assertion across commit, abort, close and reopen."""

import json
import subprocess
import sys

import pytest

import pelmanor
from child_process import child_script
from query_helpers import db, rows  # noqa: F401 (db is a fixture)

EDGES = ("MATCH (a)-[r]->(b) RETURN coalesce(a.n, labels(a)) AS a, type(r) AS t, properties(r) AS p, "
         "coalesce(b.n, labels(b)) AS b, id(r) AS id ORDER BY a, t, b")
NODES = "MATCH (n) RETURN n.n AS n, labels(n) AS l, properties(n) AS p ORDER BY n"


def run_and_read(db, query):
    """The call's rows and statistics and the graph after it (edges without ids, nodes), all in one
    transaction that is then aborted; also the ids of the edges before and after."""
    with db.begin() as tx:
        before = {e["id"] for e in tx.execute(EDGES).data()}
        result = tx.execute(query, {})
        got, stats = result.data(), result.stats
        edges = tx.execute(EDGES).data()
        nodes = tx.execute(NODES).data()
        tx.abort()
    after = {e.pop("id") for e in edges}
    return got, stats, [(e["a"], e["t"], e["p"], e["b"]) for e in edges], nodes, before, after


@pytest.fixture
def chain(db):
    """(a:X {n: 'a', name: 'x'})-[:R {w: 1}]->(b:X:Y {n: 'b', name: 'y', only: 1})-[:S]->(c {n: 'c'}),
    b-[:L]->b, and (d {n: 'd'})."""
    with db.begin() as tx:
        tx.execute("CREATE (a:X {n: 'a', name: 'x'})-[:R {w: 1}]->(b:X:Y {n: 'b', name: 'y', only: 1})"
                   "-[:S]->(c {n: 'c'}), (b)-[:L]->(b), (d {n: 'd'})")
    return db


KEEP = [("b", "L", {}, "b"), ("b", "S", {}, "c")]
ONE_FOR_ONE = {"relationships_created": 1, "relationships_deleted": 1}


@pytest.mark.parametrize("query, edges", [
    ("MATCH ()-[r:R]->() CALL apoc.refactor.setType(r, 'NEW') YIELD input, output RETURN type(output) AS out",
     [("a", "NEW", {"w": 1}, "b")] + KEEP),
    ("MATCH ()-[r:R]->() CALL apoc.refactor.setType(r, 'R') YIELD output RETURN type(output) AS out",
     [("a", "R", {"w": 1}, "b")] + KEEP),
    ("MATCH ()-[r:R]->(), (d {n: 'd'}) CALL apoc.refactor.to(r, d) YIELD output RETURN endNode(output).n AS out",
     [("a", "R", {"w": 1}, "d")] + KEEP),
    ("MATCH ()-[r:R]->(), (d {n: 'd'}) CALL apoc.refactor.from(r, d) YIELD output "
     "RETURN startNode(output).n AS out", KEEP + [("d", "R", {"w": 1}, "b")]),
    ("MATCH ()-[r:R]->() CALL apoc.refactor.invert(r) YIELD output RETURN startNode(output).n AS out",
     [("b", "L", {}, "b"), ("b", "R", {"w": 1}, "a"), ("b", "S", {}, "c")]),
])
def test_relationship_changes_recreate(chain, query, edges):
    got, stats, after_edges, _, before, after = run_and_read(chain, query)
    assert len(got) == 1 and stats == ONE_FOR_ONE and after_edges == edges
    # The changed relationship has a new id; the others keep theirs.
    assert len(after - before) == 1 and len(before - after) == 1


def test_relationship_change_errors(chain):
    with chain.begin() as tx:
        for query, message in [
            ("MATCH ()-[r:R]->() CALL apoc.refactor.setType(r, null)", "type error: new type must be a STRING, got NULL"),
            ("MATCH ()-[r:R]->() CALL apoc.refactor.from(r, 5)", "type error: apoc.refactor.from needs a NODE"),
            ("MATCH ()-[r:R]->() CALL apoc.refactor.to(r)", "semantic error: apoc.refactor.to is missing argument 2"),
        ]:
            with pytest.raises(pelmanor.PelmanorError) as info:
                tx.execute(query)
            assert str(info.value) == message
        assert tx.execute("MATCH (n {n: 'd'}) CALL apoc.refactor.from(5, n) YIELD input RETURN input").data() == []
        assert tx.execute("CALL apoc.refactor.rename.label(1, 'B') YIELD total RETURN total").data() == []


def test_extract_and_collapse(chain):
    got, stats, edges, nodes, _, _ = run_and_read(
        chain, "MATCH ()-[r:R]->() CALL apoc.refactor.extractNode([r, 5, null], ['Mid'], 'OUT_T', 'IN_T') "
               "YIELD input, output, error RETURN labels(output) AS l, error")
    assert (got, stats) == ([{"l": ["Mid"], "error": None}],
                            {"nodes_created": 1, "relationships_created": 2, "relationships_deleted": 1})
    assert sorted(edges, key=repr) == sorted([("a", "IN_T", {}, ["Mid"]), ("b", "L", {}, "b"), ("b", "S", {}, "c"),
                                              (["Mid"], "OUT_T", {}, "b")], key=repr)
    assert {"n": None, "l": ["Mid"], "p": {"w": 1}} in nodes
    got, stats, edges, _, _, _ = run_and_read(
        chain, "MATCH ()-[r:R]->() CALL apoc.refactor.extractNode(r, ['Mid'], null, 'IN_T') YIELD input RETURN input")
    assert (got, stats) == ([], {})
    with chain.begin() as tx:
        tx.execute("MATCH (a {n: 'a'}), (d {n: 'd'}) CREATE (d)-[:IN {k: 'in', w: 1}]->(m {k: 'node', z: 3})"
                   "-[:OUT {k: 'out', q: 2}]->(a)")
    got, stats, edges, _, _, _ = run_and_read(
        chain, "MATCH (m {k: 'node'}) CALL apoc.refactor.collapseNode([m, 1], 'Z') YIELD error RETURN error")
    assert (got, stats) == ([{"error": None}], {"nodes_deleted": 1, "relationships_created": 1})
    assert ("d", "Z", {"k": "in", "w": 1, "q": 2, "z": 3}, "a") in edges and len(edges) == 4
    got, stats, *_ = run_and_read(
        chain, "MATCH (n) WHERE n.n IN ['b', 'd'] CALL apoc.refactor.collapseNode(n, 'Z') YIELD input, output, error "
               "RETURN n.n AS n, output, error ORDER BY n")
    assert got == [{"n": "b", "output": None,
                    "error": "node has 2 incoming and 2 outgoing relationships \u2014 collapse needs exactly 1+1"},
                   {"n": "d", "output": None,
                    "error": "node has 0 incoming and 1 outgoing relationships \u2014 collapse needs exactly 1+1"}]


def test_failing_refactoring_leaves_nothing(db):
    """A node whose only relationship is a self-loop: the new relationship goes with the node, reading it back
    fails, and the statement takes back everything."""
    with db.begin() as tx:
        tx.execute("CREATE (s {n: 's'})-[:LOOP {w: 1}]->(s), (t {n: 't'})")
        before_edges = tx.execute(EDGES).data()
        with pytest.raises(pelmanor.PelmanorError) as info:
            tx.execute("MATCH (t {n: 't'}), (s {n: 's'}) CALL apoc.refactor.cloneNodes([t]) YIELD output "
                       "WITH s CALL apoc.refactor.collapseNode(s, 'Z') YIELD output RETURN output")
        assert str(info.value).startswith("graph error: ")
        assert tx.execute(EDGES).data() == before_edges
        assert tx.execute(NODES).data() == [{"n": "s", "l": [], "p": {"n": "s"}}, {"n": "t", "l": [], "p": {"n": "t"}}]


@pytest.mark.parametrize("config, name", [
    ("{properties: 'discard'}", "x"), ("{properties: 'overwrite'}", "y"), ("{properties: 'override'}", "y"),
    ("{}", ["x", "y"]), ("{properties: 'COMBINE'}", ["x", "y"]), ("5", ["x", "y"]),
])
def test_merge_nodes_rules(chain, config, name):
    got, stats, edges, nodes, _, _ = run_and_read(
        chain, f"MATCH (a {{n: 'a'}}), (b {{n: 'b'}}) CALL apoc.refactor.mergeNodes([a, b], {config}) YIELD node "
               "RETURN node.name AS name")
    assert got == [{"name": name}]
    # b's relationships now belong to a: R (a->b) and b's self-loop become self-loops of a.
    assert sorted((e[1], e[0] == e[3], e[3] == "c") for e in edges) == \
        [("L", True, False), ("R", True, False), ("S", False, True)]
    assert len(nodes) == 3
    assert {"labels_added": 1, "nodes_deleted": 1, "relationships_created": 4, "relationships_deleted": 4}.items() \
        <= stats.items()


def test_merge_and_clone_nodes(db):
    with db.begin() as tx:
        tx.execute("CREATE (:A {n: 'a', tags: ['p'], v: 1, same: 1}), (:B {n: 'b', tags: 'q', v: [2, 3], extra: 'e', "
                   "same: 1})-[:T {w: 1}]->(:C {n: 'c', note: 'x'})")
    got, stats, edges, nodes, _, _ = run_and_read(
        db, "MATCH (a:A), (b:B) CALL apoc.refactor.mergeNodes([a, b, a, 7]) YIELD node RETURN properties(node) AS p")
    assert got == [{"p": {"n": ["a", "b"], "tags": ["p", "q"], "v": [1, 2, 3], "same": [1, 1], "extra": "e"}}]
    assert stats == {"labels_added": 1, "nodes_deleted": 1, "properties_set": 5, "relationships_created": 1,
                     "relationships_deleted": 1}
    assert [(e[1], e[2]) for e in edges] == [("T", {"w": 1})]
    assert rows(db, "MATCH (a:A) CALL apoc.refactor.mergeNodes([a]) YIELD node RETURN node.n AS n") == [{"n": "a"}]
    assert rows(db, "CALL apoc.refactor.mergeNodes([]) YIELD node RETURN node") == []
    got, stats, edges, nodes, _, _ = run_and_read(
        db, "MATCH (b:B), (c:C) CALL apoc.refactor.cloneNodes([b, 3, c], true, ['note', 'tags']) YIELD input, output "
            "RETURN output.n AS n, keys(output) AS k ORDER BY n")
    assert got == [{"n": "b", "k": ["extra", "n", "same", "v"]}, {"n": "c", "k": ["n"]}]
    # c is copied after b, so the copy of b's relationship to c is copied with c's too.
    assert stats == {"nodes_created": 2, "relationships_created": 3}
    assert len([e for e in edges if e[1] == "T"]) == 4


def test_renames_and_categorize(db):
    with db.begin() as tx:
        tx.execute("CREATE (:Old {city: 'Rome'}), (:Old:New {city: 'Rome'}), (:Old {city: 1}), ({city: '1'}), "
                   "(:City {name: 'Rome'})")
        tx.execute("MATCH (a:City) CREATE (a)-[:A {k: 1}]->(a), (a)-[:A]->(a)")
    got, stats, *_ = run_and_read(db, "CALL apoc.refactor.rename.label('Old', 'New')")
    assert got == [{"batches": 1, "total": 3, "timeTaken": 0, "committedOperations": 3, "failedOperations": 0}]
    assert stats == {"labels_removed": 3, "labels_added": 2}
    got, stats, edges, _, before, after = run_and_read(db, "CALL apoc.refactor.rename.type('A', 'B') YIELD total "
                                                          "RETURN total")
    assert (got, stats) == ([{"total": 2}], {"relationships_created": 2, "relationships_deleted": 2})
    assert sorted(e[1] for e in edges) == ["B", "B"] and not before & after
    got, stats, *_ = run_and_read(db, "CALL apoc.refactor.rename.type('None', 'B') YIELD total RETURN total")
    assert (got, stats) == ([{"total": 0}], {})
    got, stats, edges, nodes, _, _ = run_and_read(
        db, "CALL apoc.refactor.categorize('city', 'IN_CITY', true, 'City', 'name', [], 100) RETURN 1 AS done")
    assert (got, stats) == ([{"done": 1}], {"nodes_created": 2, "relationships_created": 4})
    assert sorted(str(n["p"]) for n in nodes if n["l"] == ["City"]) == \
        sorted(["{'name': 'Rome'}", "{'name': 'Rome'}", "{'name': 1}"])
    assert [n for n in nodes if "city" in n["p"]] == []


def schema(db):
    with db.begin() as tx:
        indexes = tx.execute("SHOW INDEXES YIELD name RETURN name ORDER BY name").data()
        constraints = tx.execute("SHOW CONSTRAINTS YIELD name RETURN name ORDER BY name").data()
    return [i["name"] for i in indexes], [c["name"] for c in constraints]


def test_schema_assert(tmp_path):
    path = str(tmp_path / "s.pmdb")
    db = pelmanor.open(path)
    with db.begin() as tx:
        tx.execute("CREATE INDEX old FOR (n:P) ON (n.b, n.a)")
        tx.execute("CREATE INDEX keep FOR (n:P) ON (n.name)")
        tx.execute("CREATE CONSTRAINT c1 FOR (n:P) REQUIRE n.id IS UNIQUE")
        tx.execute("CREATE CONSTRAINT e1 FOR (n:P) REQUIRE n.x IS NOT NULL")
    call = "CALL apoc.schema.assert({Movie: ['title'], P: [['a', 'b'], 'name', [], [7]]}, {Movie: ['id'], P: ['id']})"
    # An aborted assertion leaves nothing.
    with db.begin() as tx:
        tx.execute(call)
        tx.abort()
    assert schema(db) == (["__constraint_c1", "keep", "old"], ["c1", "e1"])
    with db.begin() as tx:
        result = tx.execute("UNWIND [1, 2] AS x " + call + " YIELD label, keys, `unique`, action "
                            "RETURN x, label, keys, `unique` AS u, action")
        got, stats = result.data(), result.stats
    records = [("Movie", ["title"], False, "CREATED"), ("P", ["a", "b"], False, "CREATED"),
               ("P", ["name"], False, "KEPT"), ("Movie", ["id"], True, "CREATED"), ("P", ["id"], True, "KEPT"),
               ("P", ["b", "a"], False, "DROPPED")]
    assert [(r["label"], r["keys"], r["u"], r["action"]) for r in got] == records * 2
    assert [r["x"] for r in got] == [1] * 6 + [2] * 6
    assert stats == {"indexes_added": 2}
    expected = (["__constraint_c1", "__constraint_constraint_Movie_id", "index_Movie_title", "index_P_a_b", "keep"],
                ["c1", "constraint_Movie_id", "e1"])
    assert schema(db) == expected
    db.close()
    db = pelmanor.open(path)
    assert schema(db) == expected
    # No input rows: the work is done all the same; the default drops every other index and unique constraint.
    with db.begin() as tx:
        assert tx.execute("UNWIND [] AS x CALL apoc.schema.assert({Movie: ['title']}, {}) YIELD action "
                          "RETURN action").data() == []
    assert schema(db) == (["index_Movie_title"], ["e1"])
    with db.begin() as tx:
        assert tx.execute("CALL apoc.schema.assert({}, {}, false)").data() == []
        assert [r["action"] for r in tx.execute("CALL apoc.schema.assert({}, {}, 'false')").data()] == ["DROPPED"]
    db.close()
    db = pelmanor.open(path)
    assert schema(db) == ([], ["e1"])
    db.close()


def test_property_renames_and_booleans(db):
    with db.begin() as tx:
        tx.execute("CREATE (:K {n: 'a', x: 1, y: 2})-[:T {x: 'r'}]->(:K {n: 'b', x: 3}), (:K {n: 'c'})")
    check = [
        ("CALL apoc.refactor.rename.nodeProperty('x', 'y')", {"total": 2},
         {"properties_set": 2}, [{"a": 1}, {"b": 3}, {"c": None}], "y"),
        ("MATCH (a {n: 'a'}) CALL apoc.refactor.rename.nodeProperty('x', 'z', [a, a, 5])", {"total": 1},
         {"properties_set": 1}, [{"a": 1}, {"b": None}, {"c": None}], "z"),
        ("CALL apoc.refactor.rename.nodeProperty('x', 'x', [], 1 / 0)", {"total": 2},
         {"properties_set": 2}, [{"a": 1}, {"b": 3}, {"c": None}], "x"),
        ("CALL apoc.refactor.rename.nodeProperty('x', 'w', [1, 2])", {"total": 0}, {}, None, None),
        ("CALL apoc.refactor.rename.typeProperty('x', 'w')", {"total": 1}, {"properties_set": 1}, None, None),
    ]
    for query, total, stats, values, key in check:
        with db.begin() as tx:
            result = tx.execute(query + " YIELD total RETURN total")
            assert (result.data(), result.stats) == ([total], stats), query
            if values:
                got = tx.execute(f"MATCH (k:K) RETURN k.n AS n, k.{key} AS v ORDER BY n").data()
                assert [{g["n"]: g["v"]} for g in got] == values, query
            tx.abort()
    assert rows(db, "CALL apoc.refactor.rename.nodeProperty(null, 'w') YIELD total RETURN total") == []
    # A relationship whose property is renamed is changed in place: it keeps its id.
    _, _, edges, _, before, after = run_and_read(db, "CALL apoc.refactor.rename.typeProperty('x', 'w')")
    assert before == after and edges[0][2] == {"w": "r"}
    with db.begin() as tx:
        tx.execute("UNWIND ['Y', 'no', 'maybe', 'y', 1] AS v CREATE (:B {v: v, a: v})")
        result = tx.execute("MATCH (b:B) CALL apoc.refactor.normalizeAsBoolean(b, 'a', ['Y', 'yes', 1.0], ['N', 'no']) "
                            "RETURN b.v AS v")
        assert result.stats == {"properties_set": 5}
        got = tx.execute("MATCH (b:B) RETURN b.v AS v, b.a AS a ORDER BY toString(v)").data()
        assert got == [{"v": 1, "a": True}, {"v": "Y", "a": True}, {"v": "maybe", "a": None},
                       {"v": "no", "a": False}, {"v": "y", "a": None}]
        assert tx.execute("MATCH (b:B {v: 'maybe'}) RETURN keys(b) AS k").data() == [{"k": ["v"]}]
        # A relationship, or a node without the property, changes and counts nothing.
        result = tx.execute("MATCH (k:K)-[r]->() CALL apoc.refactor.normalizeAsBoolean(r, 'x', ['r'], []) "
                            "CALL apoc.refactor.normalizeAsBoolean(k, 'none', [], []) RETURN 1 AS one")
        assert (result.data(), result.stats) == ([{"one": 1}], {})


@pytest.mark.parametrize("doomed, edges, survivors, stats", [
    (["b"], [("a", "RELATED", {}, "c"), ("c", "P", {}, "d")], ["a", "c", "d"],
     {"relationships_created": 1, "nodes_deleted": 1}),
    (["b", "c"], [("a", "RELATED", {}, "d")], ["a", "d"], {"relationships_created": 1, "nodes_deleted": 2}),
    (["d"], [("a", "P", {}, "b"), ("b", "P", {}, "c")], ["a", "b", "c"], {"nodes_deleted": 1}),
    (["x"], [("a", "P", {}, "b"), ("b", "P", {}, "c"), ("c", "P", {}, "d")], ["a", "b", "c", "d"],
     {"nodes_deleted": 1}),
])
def test_delete_and_reconnect(db, doomed, edges, survivors, stats):
    with db.begin() as tx:
        tx.execute("CREATE (:N {n: 'a'})-[:P]->(:N {n: 'b'})-[:P]->(:N {n: 'c'})-[:P]->(:N {n: 'd'}), (:N {n: 'x'})")
    got, got_stats, got_edges, _, _, _ = run_and_read(
        db, f"MATCH p = (:N {{n: 'a'}})-[*3]->() MATCH (g:N) WHERE g.n IN {doomed!r} WITH p, collect(g) AS gone "
            "CALL apoc.refactor.deleteAndReconnect(p, gone, {relationshipSelectionStrategy: 'merge'}) "
            "YIELD nodes, relationships RETURN [n IN nodes | n.n] AS kept, size(relationships) AS made")
    assert got == [{"kept": survivors, "made": stats.get("relationships_created", 0)}]
    assert (got_stats, got_edges) == (stats, edges)
    assert rows(db, "MATCH (n) CALL apoc.refactor.deleteAndReconnect(n, [n]) YIELD nodes RETURN nodes") == []


def test_merge_relationships(db):
    with db.begin() as tx:
        tx.execute("CREATE (a {n: 'a'})-[:R1 {a: 1}]->(b {n: 'b'}), (b)-[:R2 {a: 2, b: 2}]->(a), "
                   "(a)-[:R3 {b: 3, c: 3}]->(a)")
    got, stats, edges, _, before, after = run_and_read(
        db, "MATCH ()-[r1:R1]->(), ()-[r2:R2]->(), ()-[r3:R3]->() "
            "CALL apoc.refactor.mergeRelationships([r1, r2, 5, r3], 1 / 0) YIELD rel RETURN type(rel) AS t")
    assert (got, edges) == ([{"t": "R1"}], [("a", "R1", {"a": 1, "b": 2, "c": 3}, "b")])
    assert stats == {"relationships_deleted": 2, "properties_set": 2}
    assert after < before
    check_rows = [("MATCH ()-[r1:R1]->() CALL apoc.refactor.mergeRelationships([r1]) YIELD rel RETURN type(rel) AS t",
                   [{"t": "R1"}]),
                  ("CALL apoc.refactor.mergeRelationships([]) YIELD rel RETURN rel", []),
                  ("MATCH (n {n: 'a'}) CALL apoc.refactor.mergeRelationships([n]) YIELD rel RETURN rel", [])]
    for query, expected in check_rows:
        assert rows(db, query) == expected, query
    # The procedure reads no configuration: whatever rule is asked for, the first relationship keeps its own
    # values and takes only the keys it lacks.
    for config in ("{properties: 'combine'}", "{properties: 'overwrite'}", "{properties: 'discard'}"):
        with db.begin() as tx:
            tx.execute("MATCH (a {n: 'a'}), (b {n: 'b'}) CREATE (a)-[:W {w: 1}]->(b), (a)-[:W {w: 2, x: 2}]->(b)")
            got = tx.execute("MATCH ()-[r:W]->() WITH r ORDER BY r.w WITH collect(r) AS rs "
                             f"CALL apoc.refactor.mergeRelationships(rs, {config}) YIELD rel "
                             "RETURN properties(rel) AS p").data()
            assert got == [{"p": {"w": 1, "x": 2}}], config
            assert tx.execute("MATCH ()-[r:W]->() RETURN count(r) AS c").data() == [{"c": 1}]
            tx.abort()
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as info:
            tx.execute("MATCH ()-[r1:R1]->(), ()-[r2:R2]->() CALL apoc.refactor.mergeRelationships([r1, r2, r2]) "
                       "YIELD rel RETURN rel")
        assert str(info.value).startswith("graph error: ")
        assert len(tx.execute(EDGES).data()) == 3


@pytest.mark.parametrize("call, copied_edges", [
    ("MATCH (n:G) WITH collect(n) + collect(n) AS ns CALL apoc.refactor.cloneSubgraph(ns) YIELD input RETURN input",
     ["AB", "BC"]),
    ("MATCH (n:G) WITH collect(n) AS ns MATCH ()-[r {k: 'AB'}]->(), ()-[x {k: 'CX'}]->() "
     "CALL apoc.refactor.cloneSubgraph(ns, [r, x], {any: 1}) YIELD input RETURN input", ["AB"]),
    ("MATCH (n:G) WITH collect(n) AS ns CALL apoc.refactor.cloneSubgraph(ns, null) YIELD input RETURN input",
     ["AB", "BC"]),
    ("MATCH p = (:G {n: 'a'})-[:E]->(:G {n: 'b'}) CALL apoc.refactor.cloneSubgraphFromPaths([p, 5]) YIELD input "
     "RETURN input", ["AB"]),
    ("MATCH p = (c:G {n: 'c'}), q = (b:G {n: 'b'}) CALL apoc.refactor.cloneSubgraphFromPaths([p, q]) YIELD input "
     "RETURN input", ["BC"]),
    # Overlapping paths, and a relationship listed twice, still give one copy of each relationship.
    ("MATCH p = (:G {n: 'a'})-[:E*1..2]->(:G) WITH collect(p) AS ps "
     "CALL apoc.refactor.cloneSubgraphFromPaths(ps) YIELD input RETURN input", ["AB", "BC"]),
    ("MATCH (n:G) WITH collect(n) AS ns MATCH ()-[r {k: 'AB'}]->() "
     "CALL apoc.refactor.cloneSubgraph(ns, [r, r]) YIELD input RETURN input", ["AB"]),
])
def test_clone_subgraph(db, call, copied_edges):
    with db.begin() as tx:
        tx.execute("CREATE (a:G {n: 'a'})-[:E {k: 'AB'}]->(b:G {n: 'b'})-[:E {k: 'BC'}]->(c:G {n: 'c'})"
                   "-[:E {k: 'CX'}]->(:X {n: 'x'})")
    got, stats, edges, nodes, _, _ = run_and_read(db, call)
    copies = len({r["input"] for r in got})
    assert len(got) == copies and stats == {"nodes_created": copies, "relationships_created": len(copied_edges)}
    assert sorted(e[2]["k"] for e in edges) == sorted(["AB", "BC", "CX"] + copied_edges)
    assert len(nodes) == 4 + copies
    # The copied relationships join the copies, and the originals stay among the originals.
    with db.begin() as tx:
        outputs = tx.execute(call.replace("YIELD input RETURN input", "YIELD output RETURN id(output) AS id")).data()
        new = [o["id"] for o in outputs]
        among_copies = tx.execute("MATCH (a)-[r]->(b) WHERE id(a) IN $new AND id(b) IN $new RETURN r.k AS k",
                                  {"new": new}).data()
        touching = tx.execute("MATCH (a)-[r]-(b) WHERE id(a) IN $new AND NOT id(b) IN $new RETURN count(r) AS c",
                              {"new": new}).data()
        tx.abort()
    assert sorted(r["k"] for r in among_copies) == sorted(copied_edges) and touching == [{"c": 0}]


# Merging N nodes costs time and memory linear in N and their relationships: every merged node links to one
# hub (whose lists every merge touches) and to a node of its own, and all share a property the default rule
# combines into one growing list. Each size runs in a child of its own; the larger does four times the work.
GROWTH_CHILD = child_script("""
    import json, time
    n = int(sys.argv[2])
    db = pelmanor.open(sys.argv[1])
    with db.begin() as tx:
        tx.execute("CREATE (:H)")
        tx.execute("MATCH (h:H) UNWIND range(1, $n) AS i CREATE (h)<-[:R]-(:M {i: i})-[:S]->(:P)", {"n": n})
        tx.commit()
    merge = "MATCH (m:M) WITH collect(m) AS ms CALL apoc.refactor.mergeNodes(ms) YIELD node RETURN size(node.i) AS s"
    times = []
    for run in range(3):
        tx = db.begin()
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = time.perf_counter()
        assert tx.execute(merge).data() == [{"s": n}]
        times.append(time.perf_counter() - start)
        if run == 0:
            grew_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        tx.abort()
    print(json.dumps({"seconds": min(times), "grew_kb": grew_kb}), flush=True)
""")


def test_merge_nodes_grows_linearly(tmp_path):
    got = {}
    for n in (15000, 60000):
        child = subprocess.run([sys.executable, "-c", GROWTH_CHILD, str(tmp_path / f"g{n}.pmdb"), str(n)],
                               capture_output=True, text=True, timeout=600)
        assert child.returncode == 0, child.stderr[-2000:]
        got[n] = json.loads(child.stdout.strip().splitlines()[-1])
    # Linear work gives ratios near 4, quadratic near 16; the bounds leave room for a loaded machine.
    time_ratio = got[60000]["seconds"] / max(got[15000]["seconds"], 1e-3)
    memory_ratio = got[60000]["grew_kb"] / max(got[15000]["grew_kb"], 1024)
    assert time_ratio < 9, got
    assert memory_ratio < 9, got
