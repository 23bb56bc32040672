"""The index and distinct-value reports, and the warm-up report, on a small fixture schema."""

from query_helpers import check_cases as check, db, rows  # noqa: F401 (db is a fixture)

SETUP = [
    "CREATE (:P {name: 'Ann', v: 10}), (:P {name: 'Bob', v: '10'}), (:P:Q {name: 'Ann'}), (:Q {v: 1.5})",
    "MATCH (a:P {name: 'Bob'}), (q:Q {v: 1.5}) CREATE (a)-[:K {since: 2020}]->(q)",
    "CREATE INDEX p_name FOR (n:P) ON (n.name)",
    "CREATE INDEX a_comp FOR (n:Q) ON (n.a, n.b)",
    "CREATE INDEX k_since FOR ()-[r:K]-() ON (r.since)",
    "CREATE CONSTRAINT q_unique FOR (n:Q) REQUIRE n.v IS UNIQUE",
]


def index(name, label, properties):
    return {"name": name, "label": label, "type": "RANGE", "properties": properties, "status": "ONLINE"}


def test_schema_reports(db):
    for statement in SETUP:
        with db.begin() as tx:
            tx.execute(statement)
    columns = "YIELD name, label, type, properties, status RETURN name, label, type, properties, status"
    check(db, [
        # Constraints add no rows, nor the indexes that back them.
        ("CALL apoc.schema.nodes() " + columns, [index("a_comp", "Q", ["a", "b"]), index("p_name", "P", ["name"])]),
        ("CALL apoc.schema.relationships() " + columns, [index("k_since", "K", ["since"])]),
        ("UNWIND [1, 2] AS i CALL apoc.schema.nodes() YIELD name WITH i, name WHERE name = 'p_name' RETURN i",
         [{"i": 1}, {"i": 2}]),
        ("CALL apoc.schema.properties.distinct('P', 'name') YIELD value RETURN value", [{"value": ["Ann", "Bob"]}]),
        ("CALL apoc.schema.properties.distinctCount('P', 'name') YIELD label, key, value, count "
         "RETURN label, key, value, count",
         [{"label": "P", "key": "name", "value": "Ann", "count": 2},
          {"label": "P", "key": "name", "value": "Bob", "count": 1}]),
        # The Integer 10 and the String '10' share one entry, keeping the value read first.
        ("CALL apoc.schema.properties.distinctCount('P', 'v') YIELD value, count RETURN count",
         [{"count": 2}]),
        ("CALL apoc.schema.properties.distinct('Nobody', 'name') YIELD value RETURN value", [{"value": []}]),
        ("CALL apoc.schema.properties.distinctCount('Nobody', 'name') YIELD value RETURN value", []),
        # No label (or not a String): every label, one list each.
        ("CALL apoc.schema.properties.distinct(1, 'name') YIELD value RETURN value ORDER BY size(value)",
         [{"value": ["Ann"]}, {"value": ["Ann", "Bob"]}]),
        ("CALL apoc.schema.properties.distinct('P') YIELD value RETURN value", [{"value": []}]),
        ("CALL apoc.warmup.run() YIELD pageSize, totalTime, nodesTotal, relsTotal, transactionWasTerminated "
         "RETURN *", [{"pageSize": 0, "totalTime": 0, "nodesTotal": 4, "relsTotal": 1,
                       "transactionWasTerminated": False}]),
    ])


def test_reports_on_an_empty_graph(db):
    check(db, [
        ("CALL apoc.schema.nodes() YIELD name RETURN name", []),
        ("CALL apoc.schema.relationships() YIELD name RETURN name", []),
        ("CALL apoc.schema.properties.distinct() YIELD value RETURN value", []),
        ("CALL apoc.warmup.run() YIELD nodesTotal, relsTotal RETURN nodesTotal, relsTotal",
         [{"nodesTotal": 0, "relsTotal": 0}]),
    ])


META = ("CALL {} YIELD nodes, relationships "
        "RETURN [n IN nodes | [id(n), labels(n), properties(n)]] AS nodes, "
        "[r IN relationships | [id(r), type(r), id(startNode(r)), id(endNode(r)), properties(r)]] AS rels")


def test_meta_graph(db):
    with db.begin() as tx:
        tx.execute("CREATE (:P {name: 'x', age: 3})-[:K {since: 2020}]->(:Q)")
    expected = [{"nodes": [[0, ["P"], {"name": "P"}], [1, ["Q"], {"name": "Q"}]], "rels": [[0, "K", 0, 1, {}]]}]
    check(db, [(META.format(call), expected) for call in (
        "apoc.meta.graph()", "apoc.meta.graph.of('MATCH (n) RETURN n')", "apoc.meta.graphSample({})",
        "apoc.meta.subGraph({labels: ['P']})")])
    with db.begin() as tx:
        # Two labels at the start give two combinations; repeats of one combination give one relationship;
        # a start node without labels gives none.
        tx.execute("CREATE (:A:B)-[:R]->(:C), (:A)-[:R]->(:C), (:A)-[:R]->(:C), ()-[:R]->(:C), (:Z)")
    check(db, [
        (META.format("apoc.meta.graph()"), [{
            "nodes": [[i, [label], {"name": label}] for i, label in enumerate("ABCPQZ")],
            # Combinations in order (A, R, C), (B, R, C), (P, K, Q).
            "rels": [[0, "R", 0, 2, {}], [1, "R", 1, 2, {}], [2, "K", 3, 4, {}]]}]),
        ("UNWIND [] AS i CALL apoc.meta.graph() YIELD nodes RETURN nodes", []),
    ])


def meta_row(label, prop, type_, element="node", unique=False, index=False, existence=False, array=False):
    return {"label": label, "property": prop, "count": 0, "unique": unique, "index": index,
            "existence": existence, "type": type_, "array": array, "elementType": element}


META_COLUMNS = ""  # a standalone CALL returns every column


def test_meta_data_and_schema(db):
    for statement in [
        "CREATE (:P {name: 'x', age: 3})-[:K {since: 2020}]->(:Q)",
        "CREATE (:P {name: 'y', age: 'old', tags: ['a']}), (:E), (:P:Z {name: 'z'})",
        "CREATE CONSTRAINT p_name FOR (n:P) REQUIRE n.name IS UNIQUE",
        "CREATE INDEX p_age FOR (n:P) ON (n.age)",
    ]:
        with db.begin() as tx:
            tx.execute(statement)
    records = rows(db, "CALL apoc.meta.data() " + META_COLUMNS)
    by_key = sorted(records, key=lambda r: (r["elementType"], r["label"], r["property"]))
    assert by_key == [
        meta_row("P", "age", "Long", index=True),
        # The label combination P:Z reports under P as well; the constraint's own index counts as an index.
        meta_row("P", "name", "String", unique=True, index=True),
        meta_row("P", "name", "String", unique=True, index=True),
        meta_row("P", "tags", "StringArray", array=True),
        meta_row("K", "since", "Long", element="relationship"),
    ]
    # Node rows come first; data.of ignores its argument; every input row repeats the records.
    assert records[-1]["elementType"] == "relationship"
    assert rows(db, "CALL apoc.meta.data.of('MATCH (n) RETURN n') " + META_COLUMNS) == records
    assert len(rows(db, "UNWIND [1, 2, 3] AS i CALL apoc.meta.data() YIELD label RETURN i")) == 3 * len(records)

    schema = rows(db, "CALL apoc.meta.schema() YIELD value RETURN value")[0]["value"]
    assert schema == {
        "K": {"type": "relationship", "properties": {
            "since": {"type": "Long", "index": False, "unique": False, "existence": False}}},
        "P": {"type": "node", "properties": {
            "age": {"type": "Long", "index": True, "unique": False, "existence": False},
            "name": {"type": "String", "index": True, "unique": True, "existence": False},
            "tags": {"type": "StringArray", "index": False, "unique": False, "existence": False}}},
    }
    # The type-property reports are the database's own, whatever arguments are written.
    assert rows(db, "CALL apoc.meta.nodeTypeProperties({labels: ['Q']})") == \
        rows(db, "CALL db.schema.nodeTypeProperties()")
    assert rows(db, "CALL apoc.meta.relTypeProperties()") == rows(db, "CALL db.schema.relTypeProperties()")


def test_meta_reports_without_properties(db):
    with db.begin() as tx:
        tx.execute("CREATE (:A)-[:R]->(:B)")
    check(db, [
        ("CALL apoc.meta.data() YIELD label RETURN label", []),
        ("CALL apoc.meta.schema() YIELD value RETURN value", [{"value": {}}]),
    ])
