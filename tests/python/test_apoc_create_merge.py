"""The extended procedures that create, merge, label and set properties, and the virtual elements: tables of
(call, rows, exact statistics or the exact error), each case in a transaction that is aborted afterwards so
the cases do not see each other, plus rollback and index checks."""

import pytest

import pelmanor
from query_helpers import check_cases_undone, db, rows  # noqa: F401 (db is a fixture)

FIRST_VIRTUAL_ID = 2 ** 62


def check_with_stats(db, cases):
    """(query, rows, stats) cases, or (query, error text); each run in a transaction that is then aborted."""
    for case in cases:
        if len(case) == 2:
            check_cases_undone(db, [case])
            continue
        query, expected, stats = case
        with db.begin() as tx:
            result = tx.execute(query, {})
            assert (result.data(), result.stats) == (expected, stats), query
            tx.abort()


@pytest.fixture
def graph(db):
    """(:A:B {k: 1, name: 'ab'}), (:Q {k: 1}) then (:Q {k: 1.0, second: true}), and (:C)."""
    with db.begin() as tx:
        tx.execute("CREATE (:A:B {k: 1, name: 'ab'})")
        tx.execute("CREATE (:Q {k: 1})")
        tx.execute("CREATE (:Q {k: 1.0, second: true})")
        tx.execute("CREATE (:C)")
    return db


NODE = "RETURN labels(node) AS l, properties(node) AS p"


def test_create_nodes_and_relationships(graph):
    check_with_stats(graph, [
        ("CALL apoc.create.nodes(['P'], [{n: 1}, {n: 2}]) YIELD node RETURN node.n AS n", [{"n": 1}, {"n": 2}],
         {"nodes_created": 2}),
        # Null entries are dropped; a value without a stored form is kept as a null property.
        (f"CALL apoc.create.node('P', {{a: null, b: 1}}) YIELD node {NODE}", [{"l": ["P"], "p": {"b": 1}}],
         {"nodes_created": 1}),
        ("MATCH (c:C) CALL apoc.create.node(null, {n: c}) YIELD node RETURN labels(node) AS l, keys(node) AS k",
         [{"l": [], "k": ["n"]}], {"nodes_created": 1}),
        # A label given twice is given once; non-text labels are skipped.
        (f"CALL apoc.create.node(['P', 1, 'P', 'R'], {{}}) YIELD node {NODE}", [{"l": ["P", "R"], "p": {}}],
         {"nodes_created": 1}),
        # A node lends its properties.
        (f"MATCH (a:A) CALL apoc.create.node('P', a) YIELD node {NODE}", [{"l": ["P"], "p": {"k": 1, "name": "ab"}}],
         {"nodes_created": 1}),
        ("CALL apoc.create.nodes('P', null) YIELD node RETURN node", [], {}),
        (f"CALL apoc.create.nodes('P', {{x: 1}}) YIELD node {NODE}", [{"l": ["P"], "p": {"x": 1}}],
         {"nodes_created": 1}),
        ("CALL apoc.create.node(['A'], null)", "type error: expected map for properties, got NULL"),
        ("CALL apoc.create.nodes(['A'], [{x: 1}, 5])", "type error: expected map for properties, got INTEGER"),
        ("CALL apoc.create.node(['A'])", "semantic error: apoc.create.node is missing argument 2"),
        ("MATCH (a:A), (c:C) CALL apoc.create.relationship(a, 'KNOWS', {w: 1, z: null}, c) YIELD rel "
         "RETURN type(rel) AS t, properties(rel) AS p, startNode(rel) = a AS s, endNode(rel) = c AS e",
         [{"t": "KNOWS", "p": {"w": 1}, "s": True, "e": True}], {"relationships_created": 1}),
        ("MATCH (a:A) CALL apoc.create.relationship(a, 'KNOWS', null, a)",
         "type error: expected map for properties, got NULL"),
        ("MATCH (a:A) CALL apoc.create.relationship(a, 5, {}, a)",
         "type error: relationship type must be a STRING, got INTEGER"),
        ("MATCH (a:A) CALL apoc.create.relationship(a, 'T', {}, 'a')",
         "type error: apoc.create.relationship needs NODE start and end"),
        ("MATCH (a:A) CALL apoc.create.relationship(a, 'T', {})",
         "semantic error: apoc.create.relationship is missing argument 4"),
    ])


def test_labels(graph):
    check_with_stats(graph, [
        ("MATCH (n:A) CALL apoc.create.removeLabels(n, ['B']) YIELD node RETURN labels(node) AS l", [{"l": ["A"]}],
         {"labels_removed": 1}),
        ("MATCH (n:A) CALL apoc.create.removeLabels(n, 'X') YIELD node RETURN node",
         'graph error: node node#0 does not have label "X"'),
        ("MATCH (n:A) CALL apoc.create.addLabels(n, ['A']) YIELD node RETURN labels(node) AS l",
         [{"l": ["A", "B"]}], {}),
        # Only nodes that lacked the label count; a label given twice counts once; non-nodes are skipped.
        ("MATCH (a:A), (c:C) CALL apoc.create.addLabels([a, 1, c], ['A', 'A']) YIELD node "
         "RETURN labels(node) AS l", [{"l": ["A", "B"]}, {"l": ["C", "A"]}], {"labels_added": 1}),
        # setLabels counts the labels lost and gained, not those kept.
        ("MATCH (n:A) CALL apoc.create.setLabels(n, ['B', 'C']) YIELD node RETURN labels(node) AS l",
         [{"l": ["B", "C"]}], {"labels_added": 1, "labels_removed": 1}),
        ("MATCH (n:A) CALL apoc.create.setLabels(n, null) YIELD node RETURN labels(node) AS l",
         [{"l": []}], {"labels_removed": 2}),
        ("MATCH (n:A) CALL apoc.create.setLabels(n, ['A', 'B']) YIELD node RETURN labels(node) AS l",
         [{"l": ["A", "B"]}], {}),
        ("CALL apoc.create.addLabels([])", "semantic error: apoc.create.addLabels is missing argument 2"),
    ])


def test_merge(graph):
    check_with_stats(graph, [
        # Numbers compare as numbers; the first in node order wins; only the match properties are written.
        ("CALL apoc.merge.node(['Q'], {k: 1.0}, {c: 1 / 0}, {m: 2, z: null}) YIELD node "
         "RETURN properties(node) AS p", [{"p": {"k": 1, "m": 2, "z": None}}], {"properties_set": 2}),
        ("CALL apoc.merge.node(['Q'], {second: true}) YIELD node RETURN node.k AS k", [{"k": 1.0}], {}),
        # Every label is required; creation properties go over the identifying ones, Null entries dropped.
        (f"CALL apoc.merge.node(['Q', 'A'], {{k: 1, gone: null}}, {{k: 2, x: 3}}, 1 / 0) YIELD node {NODE}",
         [{"l": ["Q", "A"], "p": {"k": 2, "x": 3}}], {"nodes_created": 1}),
        (f"CALL apoc.merge.node([], {{name: 'ab'}}) YIELD node {NODE}", [{"l": [], "p": {"name": "ab"}}],
         {"nodes_created": 1}),
        ("CALL apoc.merge.node(['Q'], {}) YIELD node RETURN node.k AS k", [{"k": 1}], {}),
        ("CALL apoc.merge.node(['Nope'], {}) YIELD node RETURN labels(node) AS l", [{"l": ["Nope"]}],
         {"nodes_created": 1}),
        # A node created for an earlier row is found by the later ones.
        ("UNWIND [1, 2, 1] AS i CALL apoc.merge.node(['M'], {i: i}) YIELD node WITH collect(id(node)) AS ids "
         "RETURN ids[0] = ids[2] AND ids[0] <> ids[1] AS ok", [{"ok": True}], {"nodes_created": 2}),
        ("CALL apoc.merge.node(['P'], null)", "type error: identProps must be a MAP"),
        ("CALL apoc.merge.node(['P'])", "semantic error: apoc.merge.node is missing argument 2"),
        # The eager and statistics forms.
        ("UNWIND [1, 1] AS x CALL apoc.merge.nodeWithStats(['Z'], {k: x}) YIELD stats RETURN stats",
         [{"stats": {"onCreate": 1, "onMatch": 0}}, {"stats": {"onCreate": 0, "onMatch": 1}}], {"nodes_created": 1}),
        ("CALL apoc.merge.nodeWithStats.eager(['Q'], {k: 1}, null, {m: 1}) YIELD stats, node "
         "RETURN stats, node.m AS m", [{"stats": {"onCreate": 0, "onMatch": 1}, "m": 1}], {"properties_set": 1}),
        (f"CALL apoc.merge.node.eager(['Z'], {{k: 1}}, 1 / 0) YIELD node {NODE}", [{"l": ["Z"], "p": {"k": 1}}],
         {"nodes_created": 1}),
        ("CALL apoc.merge.node.eager(['Z'])", "type error: identProps must be a MAP"),
        ("CALL apoc.merge.node.eager(['Z'], 1 / 0)", "type error: identProps must be a MAP"),
    ])


def test_merge_relationship(graph):
    with graph.begin() as tx:
        tx.execute("MATCH (a:A), (c:C) CREATE (a)-[:T {w: 1}]->(c), (c)-[:T {w: 2}]->(a)")
    rel = "YIELD rel RETURN rel.w AS w, rel.c AS c, 'A' IN labels(startNode(rel)) AS from_a"
    check_with_stats(graph, [
        (f"MATCH (a:A), (c:C) CALL apoc.merge.relationship(a, 'T', {{w: 1.0}}, {{c: 5}}, c) {rel}",
         [{"w": 1, "c": None, "from_a": True}], {}),
        # Only relationships leaving the start node are looked at.
        (f"MATCH (a:A), (c:C) CALL apoc.merge.relationship(a, 'T', {{w: 2}}, {{c: 5}}, c) {rel}",
         [{"w": 2, "c": 5, "from_a": True}], {"relationships_created": 1}),
        (f"MATCH (a:A), (c:C) CALL apoc.merge.relationship(c, 'T', null, null, a) {rel}",
         [{"w": 2, "c": None, "from_a": False}], {}),
        (f"MATCH (a:A), (c:C) CALL apoc.merge.relationship(c, 'U', {{}}, {{n: null}}, a) {rel}",
         [{"w": None, "c": None, "from_a": False}], {"relationships_created": 1}),
        ("MATCH (a:A) CALL apoc.merge.relationship(a, 'T', {}, {}, 5)",
         "type error: apoc.merge.relationship needs NODE start and end"),
        ("MATCH (a:A) CALL apoc.merge.relationship(a, null, {}, {}, a)",
         "type error: relationship type must be a STRING, got NULL"),
        ("MATCH (a:A) CALL apoc.merge.relationship(a, 'T', {}, {})",
         "semantic error: apoc.merge.relationship is missing argument 5"),
        ("MATCH (a:A), (c:C) UNWIND [1, 2] AS i CALL apoc.merge.relationshipWithStats(a, 'N', {i: 1}, {}, c) "
         "YIELD stats RETURN stats", [{"stats": {"onCreate": 1, "onMatch": 0}}, {"stats": {"onCreate": 0, "onMatch": 1}}],
         {"relationships_created": 1}),
        ("MATCH (a:A) CALL apoc.merge.relationshipWithStats(a, 5, {}, {}, a) YIELD rel RETURN rel", [], {}),
        ("MATCH (a:A) CALL apoc.merge.relationship.eager(a, 'T', 1 / 0, {}, null)",
         "type error: merge.relationship needs NODE start and end"),
        ("MATCH (a:A) CALL apoc.merge.relationshipWithStats(a, 'T', {}, {})",
         "semantic error: apoc.merge.relationshipWithStats is missing argument 5"),
    ])


def test_property_setters(graph):
    check_with_stats(graph, [
        ("MATCH (a:A), (c:C) CALL apoc.create.setProperty([a, c, 5, null], 'x', 1) YIELD node "
         "RETURN labels(node) AS l, node.x AS x", [{"l": ["A", "B"], "x": 1}, {"l": ["C"], "x": 1}],
         {"properties_set": 2}),
        # Null is stored as a null property; a node as the value removes the key.
        ("MATCH (a:A) CALL apoc.create.setProperty(a, 'k', null) YIELD node RETURN keys(node) AS k",
         [{"k": ["k", "name"]}], {"properties_set": 1}),
        ("MATCH (a:A) CALL apoc.create.setProperty(a, 'k', a) YIELD node RETURN keys(node) AS k",
         [{"k": ["name"]}], {"properties_set": 1}),
        ("MATCH (a:A) CALL apoc.create.setProperty(a, 'absent', a) YIELD node RETURN keys(node) AS k",
         [{"k": ["k", "name"]}], {}),
        ("MATCH (a:A) CALL apoc.create.setProperty(a, 5, 'v') YIELD node RETURN node['5'] AS v", [{"v": "v"}],
         {"properties_set": 1}),
        # Keys pair with values by position; a key without a value is removed.
        ("MATCH (a:A) CALL apoc.create.setProperties(a, ['k', 'b', 'name'], [7, 8]) YIELD node "
         "RETURN properties(node) AS p", [{"p": {"k": 7, "b": 8}}], {"properties_set": 3}),
        ("MATCH (a:A) CALL apoc.create.setProperties(a, ['b'], [1, 2]) YIELD node RETURN properties(node) AS p",
         [{"p": {"k": 1, "name": "ab", "b": 1}}], {"properties_set": 1}),
        # Only keys the node held count as removed.
        ("MATCH (a:A) CALL apoc.create.removeProperties(a, ['k', 'zz']) YIELD node RETURN properties(node) AS p",
         [{"p": {"name": "ab"}}], {"properties_set": 1}),
        # The second row sees the first row's value (1 + 1, then 2 + 2).
        ("MATCH (a:A) UNWIND [1, 2] AS i CALL apoc.create.setProperty(a, 'k', a.k + i) YIELD node "
         "RETURN node.k AS k", [{"k": 4}, {"k": 4}], {"properties_set": 2}),
        ("MATCH (a:A) CALL apoc.create.setRelProperty(a, 'x', 1) YIELD rel RETURN rel", [], {}),
        ("MATCH (a:A) CALL apoc.create.setProperty(a, 'x')", "semantic error: apoc.create.setProperty is missing argument 3"),
    ])
    with graph.begin() as tx:
        tx.execute("MATCH (a:A), (c:C) CREATE (a)-[:T {w: 1}]->(c)")
    check_with_stats(graph, [
        ("MATCH ()-[r:T]->() CALL apoc.create.setRelProperty(r, 'w', 2) YIELD rel RETURN rel.w AS w",
         [{"w": 2}], {"properties_set": 1}),
        ("MATCH ()-[r:T]->() CALL apoc.create.setRelProperties([r], ['w', 'v'], [null, 'x']) YIELD rel "
         "RETURN properties(rel) AS p", [{"p": {"w": None, "v": "x"}}], {"properties_set": 2}),
        ("MATCH ()-[r:T]->() CALL apoc.create.removeRelProperties(r, ['w']) YIELD rel RETURN properties(rel) AS p",
         [{"p": {}}], {"properties_set": 1}),
        ("MATCH (a:A)-[r:T]->() CALL apoc.create.setProperty([r, a], 'x', 1) YIELD node RETURN labels(node) AS l",
         [{"l": ["A", "B"]}], {"properties_set": 1}),
    ])


def test_virtual_elements(graph):
    first = rows(graph, "CALL apoc.create.vNode(['V'], {a: 1}) YIELD node RETURN id(node) AS i, node")[0]
    second = rows(graph, "CALL apoc.create.vNode('V') YIELD node RETURN id(node) AS i")[0]["i"]
    assert first["i"] >= FIRST_VIRTUAL_ID and second == first["i"] + 1
    assert first["node"] == {"_id": first["i"], "_labels": ["V"], "a": 1}
    # Never stored, never counted.
    with graph.begin() as tx:
        result = tx.execute("CALL apoc.create.vNodes(['A', 5], [{a: 1}, 7, null]) YIELD node "
                            "RETURN labels(node) AS l, properties(node) AS p")
        assert (result.data(), result.stats) == ([{"l": ["A", "5"], "p": {"a": 1}}, {"l": ["A", "5"], "p": {}},
                                                  {"l": ["A", "5"], "p": {}}], {})
        tx.execute("UNWIND range(1, 5) AS i CALL apoc.create.vNode(['V']) YIELD node AS unused RETURN i")
    assert rows(graph, "MATCH (n) RETURN count(n) AS c") == [{"c": 4}]
    got = rows(graph, "CALL apoc.create.vNode('V') YIELD node RETURN id(node) AS i")[0]["i"]
    assert got == second + 3 + 5 + 1
    check_cases_undone(graph, [
        ("MATCH (c:C) CALL apoc.create.vNode('V', {x: null, y: c, z: 1 / 0}) YIELD node RETURN properties(node) AS p",
         [{"p": {}}]),
        ("MATCH (c:C) CALL apoc.create.vNode('V', {x: null, y: c}) YIELD node RETURN properties(node) AS p",
         [{"p": {"x": None}}]),
        ("CALL apoc.create.vNodes('V', []) YIELD node RETURN node", []),
        ("CALL apoc.create.vNode('V', [{a: 1}]) YIELD node RETURN properties(node) AS p", [{"p": {}}]),
        ("CALL apoc.create.vRelationship(null, 'T', {}, null) YIELD rel RETURN rel", []),
        ("MATCH (c:C) CALL apoc.create.vRelationship(c, 5, {}, c) YIELD rel RETURN rel", []),
        ("MATCH (c:C) CALL apoc.create.vRelationship(c, 'T')",
         "semantic error: apoc.create.vRelationship is missing argument 3"),
        ("MATCH (c:C) CALL apoc.create.vRelationship(c, 'T', {})",
         "semantic error: apoc.create.vRelationship is missing argument 4"),
        ("CALL apoc.create.virtualPath(['A'], {}, 5, {}, 'B', {}) YIELD from RETURN from", []),
        ("CALL apoc.create.virtualPath(['A'], {})", "semantic error: apoc.create.virtualPath is missing argument 3"),
        ("MATCH p = (a:A)-[:T]->(c:C) CALL apoc.create.clonePathsToVirtual([p, 3, null, p]) YIELD path "
         "RETURN length(path) AS n", []),
    ])
    vpath = rows(graph, "CALL apoc.create.virtualPath(['A'], {a: 1}, 'T', {w: 2}, 'B', {}) YIELD from, rel, to "
                        "RETURN from, rel, to")[0]
    f, r, t = vpath["from"]["_id"], vpath["rel"]["_id"], vpath["to"]["_id"]
    assert (t, r) == (f + 1, f + 2)
    assert vpath["rel"] == {"_id": r, "_type": "T", "_source": f, "_target": t, "w": 2}
    vrel = rows(graph, "MATCH (c:C) CALL apoc.create.vNode('X') YIELD node CALL apoc.create.vRelationship(node, 'T', "
                       "{}, c) YIELD rel RETURN id(node) AS n, rel")[0]
    assert (vrel["rel"]["_source"], vrel["rel"]["_type"]) == (vrel["n"], "T")
    with graph.begin() as tx:
        tx.execute("MATCH (a:A), (c:C) CREATE (a)-[:T]->(c)")
    got = rows(graph, "MATCH p = (:A)-[:T]->(:C) CALL apoc.create.clonePathsToVirtual([p, 3, null, p]) YIELD path "
                      "RETURN length(path) AS n, path = p AS same")
    assert got == [{"n": 1, "same": True}, {"n": 1, "same": True}]


VNODE_A = "CALL apoc.create.vNode(['VA'], {x: 1}) YIELD node AS a "
VNODE_B = "CALL apoc.create.vNode(['VB'], {y: 2}) YIELD node AS b "


def test_ends_of_virtual_relationships(graph):
    """startNode and endNode of a virtual relationship give back its virtual nodes (no stored node has their
    ids); a stored end stays a live reference, and paths built from virtual relationships walk them."""
    check_cases_undone(graph, [
        (VNODE_A + VNODE_B + "CALL apoc.create.vRelationship(a, 'R', {}, b) YIELD rel "
         "RETURN startNode(rel).x AS s, labels(endNode(rel)) AS e, startNode(rel) = a AS same",
         [{"s": 1, "e": ["VB"], "same": True}]),
        ("MATCH (c:C) " + VNODE_A + "CALL apoc.create.vRelationship(c, 'R', {}, a) YIELD rel "
         "SET c.seen = true RETURN startNode(rel).seen AS s, endNode(rel).x AS e",
         [{"s": True, "e": 1}]),
        (VNODE_A + VNODE_B + "WITH apoc.create.vRelationship(a, 'R', {}, b) AS rel "
         "RETURN endNode(rel).y AS e, apoc.any.properties(startNode(rel)) AS p", [{"e": 2, "p": {"x": 1}}]),
        ("CALL apoc.create.virtualPath(['A'], {a: 1}, 'T', {}, 'B', {b: 2}) YIELD rel "
         "RETURN startNode(rel).a AS s, endNode(rel).b AS e", [{"s": 1, "e": 2}]),
        # The path walks the virtual relationship: two nodes, the second its virtual end.
        (VNODE_A + VNODE_B + "CALL apoc.create.vRelationship(a, 'R', {}, b) YIELD rel "
         "WITH apoc.path.create(a, [rel]) AS p RETURN length(p) AS n, [v IN nodes(p) | labels(v)[0]] AS l",
         [{"n": 1, "l": ["VA", "VB"]}]),
        # Walked against its direction from its end.
        (VNODE_A + VNODE_B + "CALL apoc.create.vRelationship(a, 'R', {}, b) YIELD rel "
         "RETURN [v IN nodes(apoc.path.create(b, [rel])) | labels(v)[0]] AS l", [{"l": ["VB", "VA"]}]),
        ("MATCH (c:C) CALL apoc.nodes.collapse([c]) YIELD from RETURN count(*) AS n", [{"n": 0}]),
        ("CALL apoc.meta.graph() YIELD relationships UNWIND relationships AS r "
         "RETURN startNode(r).name AS s, type(r) AS t, endNode(r).name AS e", []),
    ])
    with graph.begin() as tx:
        tx.execute("MATCH (a:A), (c:C) CREATE (a)-[:T {w: 1}]->(c), (c)-[:T {w: 2}]->(a)")
    # The meta graph's ids are positions and would name stored nodes: its ends are its own label nodes.
    assert rows(graph, "CALL apoc.meta.graph() YIELD relationships UNWIND relationships AS r "
                       "RETURN startNode(r).name AS s, type(r) AS t, endNode(r).name AS e ORDER BY s, e") == [
        {"s": "A", "t": "T", "e": "C"}, {"s": "B", "t": "T", "e": "C"},
        {"s": "C", "t": "T", "e": "A"}, {"s": "C", "t": "T", "e": "B"}]
    assert rows(graph, "CALL db.schema.visualization() YIELD relationships UNWIND relationships AS r "
                       "RETURN startNode(r).name AS s, endNode(r).name AS e ORDER BY s, e") == [
        {"s": "A", "e": "C"}, {"s": "B", "e": "C"}, {"s": "C", "e": "A"}, {"s": "C", "e": "B"}]
    assert rows(graph, "CALL apoc.nodes.group(['A', 'C'], []) YIELD relationship WITH relationship AS r "
                       "WHERE r IS NOT NULL RETURN labels(startNode(r)) AS s, labels(endNode(r)) AS e, "
                       "startNode(r).`count_*` AS c ORDER BY s, e") == [
        {"s": ["A", "B"], "e": ["C"], "c": 1}, {"s": ["C"], "e": ["A", "B"], "c": 1}]
    got = rows(graph, "MATCH (c:C) CALL apoc.nodes.collapse([c]) YIELD from, rel, to "
                      "RETURN labels(startNode(rel)) AS s, labels(endNode(rel)) AS e ORDER BY s")
    assert got == [{"s": ["A", "B"], "e": ["Collapsed"]}, {"s": ["Collapsed"], "e": ["A", "B"]}]


def test_undone_with_the_statement_and_the_transaction(graph):
    with graph.begin() as tx:
        tx.execute("CREATE INDEX FOR (p:P) ON (p.id)")
    with graph.begin() as tx:
        # A statement that fails half-way leaves none of its merges, index entries included.
        with pytest.raises(pelmanor.PelmanorError):
            tx.execute("UNWIND [1, 2, 0] AS i CALL apoc.merge.node(['P'], {id: 10 / i}) YIELD node RETURN node")
        assert tx.execute("MATCH (p:P {id: 10}) RETURN count(p) AS c").data() == [{"c": 0}]
        assert tx.execute("MATCH (p:P) RETURN count(p) AS c").data() == [{"c": 0}]
        tx.execute("CALL apoc.merge.node(['P'], {id: 1}) YIELD node RETURN node")
        assert tx.execute("MATCH (p:P {id: 1.0}) RETURN count(p) AS c").data() == [{"c": 1}]
        tx.abort()
    assert rows(graph, "MATCH (p:P {id: 1}) RETURN count(p) AS c") == [{"c": 0}]
    assert rows(graph, "MATCH (p:P) RETURN count(p) AS c") == [{"c": 0}]


@pytest.mark.parametrize("indexed", [False, True])
def test_merge_node_with_and_without_index(db, indexed):
    """The index only shortens the search: same node (the first in label order, 1 equal to 1.0) either way."""
    with db.begin() as tx:
        if indexed:
            tx.execute("CREATE INDEX FOR (p:P) ON (p.id)")
        tx.execute("CREATE (:P {id: 2.0, n: 'first'}), (:P:X {id: 2, n: 'second'}), (:P {id: '2', n: 'text'}), "
                   "(:P:X {id: 2.0, n: 'third'})")
    check_cases_undone(db, [
        ("CALL apoc.merge.node(['P'], {id: 2}) YIELD node RETURN node.n AS n", [{"n": "first"}]),
        ("CALL apoc.merge.node(['P', 'X'], {id: 2.0}) YIELD node RETURN node.n AS n", [{"n": "second"}]),
        ("CALL apoc.merge.node(['X', 'P'], {id: 2, n: 'third'}) YIELD node RETURN node.n AS n", [{"n": "third"}]),
        ("CALL apoc.merge.node(['P'], {id: '2'}) YIELD node RETURN node.n AS n", [{"n": "text"}]),
        ("CALL apoc.merge.node(['P'], {id: 0.0 / 0.0}) YIELD node RETURN node.n AS n", [{"n": None}]),
    ])


@pytest.mark.parametrize("procedure", ["apoc.merge.node", "apoc.merge.node.eager"])
def test_merge_node_labels_changing_from_row_to_row(db, procedure):
    """Each row's own labels decide, also when the list changes between rows of one call or names a label
    that the call itself creates."""
    query = (f"UNWIND range(0, size($ls) - 1) AS i CALL {procedure}($ls[i], {{k: 1}}) YIELD node "
             "RETURN i, labels(node) AS labels, id(node) AS id ORDER BY i")
    lists = [["A"], ["A", "B"], ["B"], ["A"], "A", ["A", "A"], ["B", "A"], ["C"], ["B"]]
    with db.begin() as tx:
        result = tx.execute(query, {"ls": lists})
        got = result.data()
        assert result.stats == {"nodes_created": 3}
    ids = [r["id"] for r in got]
    assert [r["labels"] for r in got] == [["A"], ["A", "B"], ["A", "B"], ["A"], ["A"], ["A"], ["A", "B"], ["C"],
                                          ["A", "B"]]
    assert ids[0] == ids[3] == ids[4] == ids[5] and ids[1] == ids[2] == ids[6] == ids[8]
    assert len({ids[0], ids[1], ids[7]}) == 3
