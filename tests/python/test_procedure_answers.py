"""Answers of procedure calls and reports that users meet first: the columns of a CALL without YIELD as
variables, the value types of the schema reports, the label graph of apoc.meta.graph and the relationships of
apoc.graph.fromDocument, which calls a read-only script may make, repeated keys of apoc.schema.assert, the
range of virtual ids, and the default names of composite indexes."""

import pytest

import pelmanor
from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)

# The first id of the process counter of virtual elements; the ids 2^62 + 1 + k below it name deleted
# elements in trigger parameters.
FIRST_COUNTED_VIRTUAL_ID = 0x6000000000000000


@pytest.fixture
def labelled(db):
    rows(db, "CREATE (:A {x: 1})-[:R]->(:B {y: 2})")
    return db


def gql(db, text, params=None):
    with db.begin() as tx:
        return tx.execute(text, params or {}, dialect="gql").data()


# A CALL without YIELD (or with YIELD *) binds the columns of its procedure as variables, except a column
# that names a variable of the caller, which keeps its value.
UNYIELDED = [
    ("UNWIND [1, 2] AS i CALL db.labels() RETURN i, label ORDER BY i, label",
     [{"i": 1, "label": "A"}, {"i": 1, "label": "B"}, {"i": 2, "label": "A"}, {"i": 2, "label": "B"}]),
    ("WITH 1 AS i CALL db.labels() YIELD * RETURN i, label ORDER BY label",
     [{"i": 1, "label": "A"}, {"i": 1, "label": "B"}]),
    ("WITH 1 AS i CALL db.labels() WITH i, label WHERE label <> 'A' RETURN i, label", [{"i": 1, "label": "B"}]),
    ("MATCH (n:A) CALL db.propertyKeys() RETURN n.x AS x, collect(propertyKey) AS keys",
     [{"x": 1, "keys": ["x", "y"]}]),
    ("WITH 'mine' AS label CALL db.labels() RETURN label", [{"label": "mine"}, {"label": "mine"}]),
    ("MATCH (a:A) CALL apoc.path.expand(a, 'R>', '', 1, 1) RETURN length(path) AS hops", [{"hops": 1}]),
    ("WITH 2 AS k CALL apoc.meta.stats() RETURN k, nodeCount, relCount",
     [{"k": 2, "nodeCount": 2, "relCount": 1}]),
    ("WITH 1 AS i CALL db.labels() RETURN i, nope", "syntax error at position 0: Variable `nope` not defined"),
]


def test_unyielded_columns_are_variables(labelled):
    check(labelled, UNYIELDED)


def test_unyielded_columns_in_gql(labelled):
    got = gql(labelled, "FOR i IN [1, 2] CALL db.labels() RETURN i, label ORDER BY i, label")
    assert got == [{"i": 1, "label": "A"}, {"i": 1, "label": "B"}, {"i": 2, "label": "A"},
                   {"i": 2, "label": "B"}]


TEMPORAL_PROPERTIES = (
    "CREATE (:T {d: date('2024-01-02'), dt: datetime('2024-01-02T03:04:05Z'), ldt: localdatetime('2024-01-02T03:04'),"
    " lt: localtime('03:04'), t: time('03:04Z'), du: duration('P1DT2H'), s: 'text', fake: '__cypher_date:no date'})"
    "-[:E {at: datetime('2024-01-02T03:04:05Z'), took: duration('PT5S'), n: 1}]->(:T {d: 'not a date'})")


def test_schema_reports_name_temporal_types(db):
    rows(db, TEMPORAL_PROPERTIES)
    nodes = rows(db, "CALL db.schema.nodeTypeProperties() YIELD propertyName, propertyTypes, mandatory "
                     "RETURN propertyName, propertyTypes, mandatory")
    assert nodes == [
        {"propertyName": "d", "propertyTypes": ["Date", "String"], "mandatory": True},
        {"propertyName": "dt", "propertyTypes": ["DateTime"], "mandatory": False},
        {"propertyName": "du", "propertyTypes": ["Duration"], "mandatory": False},
        {"propertyName": "fake", "propertyTypes": ["String"], "mandatory": False},
        {"propertyName": "ldt", "propertyTypes": ["LocalDateTime"], "mandatory": False},
        {"propertyName": "lt", "propertyTypes": ["LocalTime"], "mandatory": False},
        {"propertyName": "s", "propertyTypes": ["String"], "mandatory": False},
        {"propertyName": "t", "propertyTypes": ["Time"], "mandatory": False},
    ]
    relationships = rows(db, "CALL db.schema.relTypeProperties() YIELD relType, propertyName, propertyTypes "
                             "RETURN relType, propertyName, propertyTypes")
    assert relationships == [
        {"relType": ":`E`", "propertyName": "at", "propertyTypes": ["DateTime"]},
        {"relType": ":`E`", "propertyName": "n", "propertyTypes": ["Long"]},
        {"relType": ":`E`", "propertyName": "took", "propertyTypes": ["Duration"]},
    ]


@pytest.mark.parametrize("plain,expected", [
    # Past the sample of its first label the :P:Q node is counted nowhere, and its group has no row.
    (10000, [{"nodeLabels": ["P"], "propertyName": None, "mandatory": False}]),
    (3, [{"nodeLabels": ["P"], "propertyName": None, "mandatory": False},
         {"nodeLabels": ["P", "Q"], "propertyName": "b", "mandatory": True}]),
])
def test_schema_report_groups_count_nodes(db, plain, expected):
    rows(db, "UNWIND range(1, $n) AS i CREATE (:P)", {"n": plain})
    rows(db, "CREATE (:P:Q {b: 1})")
    got = rows(db, "CALL db.schema.nodeTypeProperties() YIELD nodeLabels, propertyName, mandatory "
                   "RETURN nodeLabels, propertyName, mandatory")
    assert got == expected


META_GRAPH_CALLS = ["apoc.meta.graph()", "apoc.meta.graph.of({})", "apoc.meta.graphSample()",
                    "apoc.meta.subGraph({})"]


@pytest.mark.parametrize("call", META_GRAPH_CALLS)
def test_meta_graph_elements_read(db, call):
    # One stored node: the label nodes are numbered 0, 1 and 2, and only 0 names a stored node.
    rows(db, "CREATE (:A:B)")
    assert rows(db, f"CALL {call} YIELD nodes UNWIND nodes AS n RETURN labels(n) AS l, n.name AS name, "
                    "properties(n) AS p ORDER BY name") == [
        {"l": ["A"], "name": "A", "p": {"name": "A"}}, {"l": ["B"], "name": "B", "p": {"name": "B"}}]
    rows(db, "CREATE (:C)-[:R]->(:A), (:C)-[:S]->(:C)")
    got = rows(db, f"CALL {call} YIELD relationships UNWIND relationships AS r "
                   "RETURN startNode(r).name AS s, type(r) AS t, endNode(r).name AS e, labels(endNode(r)) AS l, "
                   "properties(r) AS p ORDER BY s, t")
    assert got == [{"s": "C", "t": "R", "e": "A", "l": ["A"], "p": {}},
                   {"s": "C", "t": "S", "e": "C", "l": ["C"], "p": {}}]


DOCUMENTS = [
    {"type": "A", "name": "top", "child": {"type": "B", "name": "inner", "leaf": [{"name": "l1"}, {"name": "l2"}]}},
    '{"type": "A", "name": "top", "child": {"type": "B", "name": "inner", "leaf": [{"name": "l1"}, {"name": "l2"}]}}',
]


@pytest.mark.parametrize("document", DOCUMENTS, ids=["map", "json text"])
def test_document_graph_relationships_carry_their_ends(db, document):
    got = rows(db, "CALL apoc.graph.fromDocument($d, {}) YIELD graph UNWIND graph.relationships AS r "
                   "RETURN startNode(r).name AS s, labels(startNode(r)) AS sl, type(r) AS t, endNode(r).name AS e "
                   "ORDER BY e", {"d": document})
    assert got == [{"s": "top", "sl": ["A"], "t": "CHILD", "e": "inner"},
                   {"s": "inner", "sl": ["B"], "t": "LEAF", "e": "l1"},
                   {"s": "inner", "sl": ["B"], "t": "LEAF", "e": "l2"}]
    assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]


READ_ONLY = "CALL apoc.cypher.runManyReadOnly($s, {}) YIELD row, result RETURN row, result"
NOT_READ_ONLY = "semantic error: apoc.cypher.runManyReadOnly: statement {} is not read-only"

READ_ONLY_SCRIPTS = [
    ("CALL db.labels() YIELD label RETURN label ORDER BY label",
     [{"row": 0, "result": {"label": "A"}}, {"row": 1, "result": {"label": "B"}}]),
    ("CALL db.labels()", [{"row": 0, "result": {"label": "A"}}, {"row": 1, "result": {"label": "B"}}]),
    ("MATCH (a:A) CALL apoc.path.expand(a, 'R>', '', 1, 1) YIELD path RETURN length(path) AS n",
     [{"row": 0, "result": {"n": 1}}]),
    ("CALL apoc.meta.stats() YIELD nodeCount RETURN nodeCount; MATCH (n) RETURN count(n) AS c",
     [{"row": 0, "result": {"nodeCount": 2}}, {"row": 1, "result": {"c": 2}}]),
    ("CALL db.schema.nodeTypeProperties() YIELD propertyName RETURN collect(propertyName) AS p",
     [{"row": 0, "result": {"p": ["x", "y"]}}]),
    ("MATCH (n) RETURN count(n) AS c; CALL apoc.create.node(['X'], {}) YIELD node RETURN node",
     NOT_READ_ONLY.format(2)),
    ("CALL apoc.create.setProperty([], 'k', 1) YIELD node RETURN node", NOT_READ_ONLY.format(1)),
    ("CALL apoc.merge.node(['X'], {k: 1}) YIELD node RETURN node", NOT_READ_ONLY.format(1)),
    ("CALL apoc.refactor.rename.label('A', 'Z')", NOT_READ_ONLY.format(1)),
    ("CALL apoc.schema.assert({}, {}) YIELD label RETURN label", NOT_READ_ONLY.format(1)),
    ("CALL apoc.cypher.runWrite('CREATE (:X)', {})", NOT_READ_ONLY.format(1)),
    ("MATCH (n) CALL { WITH n CALL apoc.nodes.delete(n, 1) YIELD value RETURN value } RETURN 1 AS one",
     NOT_READ_ONLY.format(1)),
    ("CREATE (:X)", NOT_READ_ONLY.format(1)),
]


def test_run_many_read_only_refuses_only_writes(labelled):
    check(labelled, [(READ_ONLY, {"s": script}, expected) for script, expected in READ_ONLY_SCRIPTS])
    assert rows(labelled, "MATCH (n) RETURN count(n) AS c") == [{"c": 2}]


ASSERT = ("CALL apoc.schema.assert($i, $c) YIELD label, keys, `unique`, action "
          "RETURN label, keys, `unique` AS u, action")


def test_schema_assert_repeated_keys_are_one(db):
    first = rows(db, ASSERT, {"i": {"P": ["a", "a", ["a"], ["a", "b"], ["a", "b"]]}, "c": {"Q": ["k", "k"]}})
    assert first == [{"label": "P", "keys": ["a"], "u": False, "action": "CREATED"},
                     {"label": "P", "keys": ["a", "b"], "u": False, "action": "CREATED"},
                     {"label": "Q", "keys": ["k"], "u": True, "action": "CREATED"}]
    again = rows(db, ASSERT, {"i": {"P": ["a", "a", ["a", "b"]]}, "c": {"Q": [["k"], "k"]}})
    assert [r["action"] for r in again] == ["KEPT", "KEPT", "KEPT"]
    assert sorted(r["name"] for r in rows(db, "SHOW INDEXES YIELD name WHERE name STARTS WITH 'index_' "
                                               "RETURN name")) == ["index_P_a", "index_P_a_b"]


def test_virtual_ids_clear_of_deleted_ids(db):
    got = rows(db, "UNWIND range(1, 3) AS i CALL apoc.create.vNode(['V'], {i: i}) YIELD node "
                   "WITH collect(node) AS nodes "
                   "CALL apoc.create.vRelationship(nodes[0], 'W', {}, nodes[1]) YIELD rel "
                   "RETURN [n IN nodes | id(n)] + [id(rel)] AS ids")
    ids = got[0]["ids"]
    ids += [r["id"] for r in rows(db, "UNWIND range(1, 2) AS i RETURN id(apoc.create.vnode(['A'])) AS id")]
    assert len(set(ids)) == 6 and min(ids) >= FIRST_COUNTED_VIRTUAL_ID and max(ids) < 2**63


INDEX_NAMES = [
    (["CREATE INDEX FOR (p:Person) ON (p.name)", "CREATE INDEX FOR (p:Person) ON (p.name, p.age)"],
     ["index_Person_name", "index_Person_name_age"]),
    (["CREATE INDEX FOR (p:Person) ON (p.name, p.age)", "CREATE RANGE INDEX FOR (p:Person) ON (p.name)",
      "CREATE INDEX FOR (p:Person) ON (p.age, p.name)"],
     ["index_Person_age_name", "index_Person_name", "index_Person_name_age"]),
    (["CREATE INDEX FOR ()-[r:KNOWS]-() ON (r.since)", "CREATE INDEX FOR ()-[r:KNOWS]-() ON (r.since, r.w)"],
     ["index_KNOWS_since", "index_KNOWS_since_w"]),
]


@pytest.mark.parametrize("commands,names", INDEX_NAMES)
def test_composite_index_default_names(db, commands, names):
    for command in commands:
        rows(db, command)
    assert sorted(r["name"] for r in rows(db, "SHOW INDEXES YIELD name RETURN name")) == names
    # The same composite index again is the one already there.
    assert error_of(db, commands[-1]).endswith("already exists")
