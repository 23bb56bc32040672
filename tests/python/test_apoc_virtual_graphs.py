"""Graph values built without touching the store (apoc.graph.from*), and JSON text stored as a property
(apoc.convert.setJsonProperty)."""

import json

import pytest

from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)


def graph_of(db, query, params=None):
    [record] = rows(db, query, params)
    return record["g"]


def test_graph_from_sources(db):
    with db.begin() as tx:
        tx.execute("CREATE (a:A {n: 1})-[:R {w: 1}]->(b:B {n: 2})-[:S]->(c:C {n: 3})")
    g = graph_of(db, "MATCH (a:A), (b:B) MATCH (a)-[r]->(b) "
                     "CALL apoc.graph.fromData([a, b], [r], 'g', {k: 1}) YIELD graph AS g RETURN g")
    assert sorted(g) == ["name", "nodes", "properties", "relationships"]
    assert g["name"] == "g" and g["properties"] == {"k": 1}
    assert [n["n"] for n in g["nodes"]] == [1, 2] and len(g["relationships"]) == 1
    check(db, [
        ("CALL apoc.graph.fromData([1, 2], 'x', 42, []) YIELD graph RETURN graph",
         [{"graph": {"name": "graph", "nodes": [1, 2], "relationships": [], "properties": {}}}]),
        ("CALL apoc.graph.fromData([])", "semantic error: apoc.graph.fromData is missing argument 2"),
        ("CALL apoc.graph.from()", "semantic error: apoc.graph.from is missing argument 1"),
        ("CALL apoc.graph.fromPath({a: 1}, 'p') YIELD graph RETURN size(graph.nodes) AS n, graph.name AS name",
         [{"n": 0, "name": "p"}]),
        ("CALL apoc.graph.fromCypher(null, {}) YIELD graph RETURN graph", []),
        # Maps are not walked.
        ("MATCH (a:A) CALL apoc.graph.from({x: a}) YIELD graph RETURN size(graph.nodes) AS n", [{"n": 0}]),
        ("MATCH (a:A) CALL apoc.graph.from([a, [a]]) YIELD graph RETURN size(graph.nodes) AS n", [{"n": 2}]),
        ("MATCH p = (:A)-->(:B) WITH collect(p) + collect(p) AS ps CALL apoc.graph.fromPaths(ps) YIELD graph "
         "RETURN size(graph.nodes) AS n, size(graph.relationships) AS r", [{"n": 4, "r": 2}]),
        ("MATCH p = (:A)-->()-->() CALL apoc.graph.fromPath(p) YIELD graph "
         "RETURN [x IN graph.nodes | x.n] AS n, [x IN graph.relationships | type(x)] AS t", [{"n": [1, 2, 3], "t": ["R", "S"]}]),
        ("CALL apoc.graph.fromCypher('MATCH (a)-[r]->(b) WHERE a.n >= $m RETURN a, r, b', {m: 1}, 'c') YIELD graph "
         "RETURN size(graph.nodes) AS n, size(graph.relationships) AS r, graph.name AS name",
         [{"n": 4, "r": 2, "name": "c"}]),
        ("CALL apoc.graph.fromDB('movies', {source: 'db'}) YIELD graph "
         "RETURN size(graph.nodes) AS n, size(graph.relationships) AS r, graph.name AS name, graph.properties AS p",
         [{"n": 3, "r": 2, "name": "movies", "p": {"source": "db"}}]),
    ])


def test_graph_from_db_caps(db):
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 10005) AS i CREATE (:N {i: i})")
    with db.begin() as tx:
        tx.execute("MATCH (n:N) WHERE n.i <= 10003 CREATE (n)-[:T]->(n)")
    assert rows(db, "CALL apoc.graph.fromDB(42) YIELD graph RETURN size(graph.nodes) AS n, "
                    "size(graph.relationships) AS r, graph.name AS name") == [{"n": 10000, "r": 10000, "name": "graph"}]


def test_set_json_property(db):
    with db.begin() as tx:
        tx.execute("CREATE (:P {k: 1}), (:P {k: 2})")
    for value, text in [({"a": [1, 2]}, '{"a":[1,2]}'), ([1, 2], "[1,2]"), (None, "null"), ("x\"y", '"x\\"y"'),
                        ({"b": 1.5, "a": True}, '{"a":true,"b":1.5}')]:
        with db.begin() as tx:
            result = tx.execute("MATCH (n:P {k: 1}) CALL apoc.convert.setJsonProperty(n, 'doc', $v) RETURN n.k AS k",
                                {"v": value})
            assert result.data() == [{"k": 1}]
            assert result.stats == {"properties_set": 1}
        got = rows(db, "MATCH (n:P {k: 1}) RETURN n.doc AS d, n.k AS k")
        assert got == [{"d": text, "k": 1}]
        assert json.loads(got[0]["d"]) == value
    check(db, [
        # Not a node, or a key that is not a String: the row passes, nothing is written.
        ("UNWIND [1, 2] AS x CALL apoc.convert.setJsonProperty(x, 'doc', 1) RETURN x", [{"x": 1}, {"x": 2}]),
        ("MATCH (n:P {k: 2}) CALL apoc.convert.setJsonProperty(n, 5) RETURN n.k AS k", [{"k": 2}]),
        ("MATCH (n:P {k: 2}) CALL apoc.convert.setJsonProperty(n, 'doc') RETURN n.k AS k",
         "semantic error: apoc.convert.setJsonProperty is missing argument 3"),
        ("MATCH (n:P {k: 2}) RETURN n.doc AS d", [{"d": None}]),
    ])
    # A node deleted earlier in the statement's transaction is an error, not a silently lost write.
    with db.begin() as tx:
        tx.execute("MATCH (n:P {k: 2}) DELETE n")
        import pelmanor
        try:
            tx.execute("MATCH (n:P {k: 1}) DETACH DELETE n WITH n CALL apoc.convert.setJsonProperty(n, 'doc', 1) RETURN 1")
            raised = False
        except pelmanor.PelmanorError:
            raised = True
        assert raised


DOC = "CALL apoc.graph.fromDocument($d, {}) YIELD graph RETURN graph"
VALIDATE = "CALL apoc.graph.validateDocument($d) YIELD row RETURN row"
VIRTUAL = 2 ** 62


def document_graph(db, doc):
    [record] = rows(db, DOC, {"d": doc})
    return record["graph"]


def test_from_document(db):
    text = '{"id": 1, "type": "Person", "address": {"id": 2, "type": "Address", "city": "Oslo"}}'
    g = document_graph(db, text)
    assert g["name"] == "Graph" and g["properties"] == {}
    address, person = g["nodes"]
    assert person["_labels"] == ["Person"] and "address" not in person and person["id"] == 1
    assert address["_labels"] == ["Address"] and address["city"] == "Oslo"
    [rel] = g["relationships"]
    assert (rel["_type"], rel["_source"], rel["_target"]) == ("ADDRESS", person["_id"], address["_id"])
    # Ids: the node before its children, the relationship after its child's subtree, all from one counter.
    assert VIRTUAL <= person["_id"] < address["_id"] < rel["_id"]
    again = document_graph(db, text)
    assert min(n["_id"] for n in again["nodes"]) > rel["_id"]
    # The map itself, not only its text.
    assert [n["_labels"] for n in document_graph(db, {"type": "X", "tags": [1, 2]})["nodes"]] == [["X"]]


def test_document_children_and_properties(db):
    g = document_graph(db, {"kids": [{"name": "a"}, 5, {"name": "b", "straße": {"x": 1}}], "nums": [1, 2],
                            "type": 7, "when": None})
    labels = [n["_labels"] for n in g["nodes"]]
    assert labels == [["Node"]] * 4
    root = g["nodes"][-1]
    assert root["nums"] == [1, 2] and root["type"] == 7 and "kids" not in root and "when" not in root
    assert sorted(r["_type"] for r in g["relationships"]) == ["KIDS", "KIDS", "STRASSE"]
    assert document_graph(db, 42) == {"name": "Graph", "nodes": [], "properties": {}, "relationships": []}
    assert len(document_graph(db, [{"a": 1}, 3, {"b": 2}])["nodes"]) == 2


@pytest.mark.parametrize("doc,missing", [
    ({"id": 1, "type": "A", "child": {"x": 1}}, [["id", "type"]]),
    ([{"id": 1}, {"id": 2, "type": "B"}], [["type"]]),
    ('[{"id": 1}, {"id": 2, "type": "B"}]', [["type"]]),
    ({"type": "A", "kids": [{"id": 1, "type": "K"}, {"type": "K", "x": {"id": 3}}]}, [["id"], ["id"], ["type"]]),
    ({"id": None, "type": None}, []),
    ("7", []),
])
def test_validate_document(db, doc, missing):
    got = rows(db, VALIDATE, {"d": doc})
    assert [r["row"]["missing"] for r in got] == missing
    assert all(r["row"]["message"] == "The object needs the following field(s)" for r in got)


def test_document_errors(db):
    assert error_of(db, DOC, {"d": '{"a": '}).startswith("semantic error: invalid JSON: ")
    assert error_of(db, "CALL apoc.graph.fromDocument() YIELD graph RETURN graph") == (
        "semantic error: apoc.graph.fromDocument is missing argument 1")
    deep = {"id": 0}
    for i in range(200):
        deep = {"id": i, "c": deep}
    for query, name in ((DOC, "apoc.graph.fromDocument"), (VALIDATE, "apoc.graph.validateDocument")):
        assert error_of(db, query, {"d": deep}) == (
            f"runtime error: {name}: the document nests deeper than 128 levels")


def test_from_document_never_writes(db):
    """The graph is virtual whatever the configuration asks: nothing reaches the store."""
    doc = {"id": 1, "type": "Person", "name": "Ann", "knows": [{"id": 2, "type": "Person"}]}
    got = rows(db, "CALL apoc.graph.fromDocument($d, {write: true}) YIELD graph "
                   "RETURN size(graph.nodes) AS n, size(graph.relationships) AS r", {"d": doc})
    assert got == [{"n": 2, "r": 1}]
    assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]


def test_document_given_as_a_value_stays_whole(db):
    """The graph takes the document's values apart; a document held in a variable is not changed by that,
    and keys met again in later elements give the same relationship types."""
    doc = [{"type": "P", "name": "long enough to live on the heap " + str(i), "pet": {"kind": "cat " * 8},
            "Pet": {"kind": "dog"}} for i in range(3)]
    got = rows(db, "WITH $d AS d CALL apoc.graph.fromDocument(d, {}) YIELD graph "
                   "RETURN d, [n IN graph.nodes | n.name] AS names, [r IN graph.relationships | type(r)] AS types",
               {"d": doc})
    assert got[0]["d"] == doc
    assert [n for n in got[0]["names"] if n is not None] == [p["name"] for p in doc]
    assert got[0]["types"] == ["PET", "PET"] * 3


def document_model(doc):
    """The graph a document makes, ids counted from 0: a node per object, numbered before its children,
    children in the byte order of their keys, a relationship numbered after its child's subtree; nodes listed
    as they are finished."""
    nodes, rels, ids = [], [], iter(range(10 ** 9))

    def children(value):
        if isinstance(value, dict):
            return [value]
        return [e for e in value if isinstance(e, dict)] if isinstance(value, list) else []

    def node(obj):
        me = next(ids)
        for key in sorted(obj, key=lambda k: k.encode()):
            for child in children(obj[key]):
                target = node(child)
                rels.append({"_id": next(ids), "_type": key.upper(), "_source": me, "_target": target})
        props = {k: v for k, v in obj.items() if v is not None and not children(v)}
        label = obj["type"] if isinstance(obj.get("type"), str) else "Node"
        nodes.append({"_id": me, "_labels": [label], **props})
        return me

    for obj in doc if isinstance(doc, list) else [doc]:
        if isinstance(obj, dict):
            node(obj)
    return {"name": "Graph", "nodes": nodes, "properties": {}, "relationships": rels}


def relative_ids(graph):
    ids = [n["_id"] for n in graph["nodes"]]
    first = min(ids, default=0)
    for n in graph["nodes"]:
        n["_id"] -= first
    for r in graph["relationships"]:
        for k in ("_id", "_source", "_target"):
            r[k] -= first
    return graph


DOCUMENT_TEXTS = [
    '[{"id": 1, "type": "Person", "name": "p", "address": {"id": "a1", "type": "Address", "zip": 1000},'
    ' "pets": [{"id": "x", "type": "Pet", "kind": "cat"}, {"id": "y", "type": "Pet", "kind": "dog"}]}]',
    # Of a repeated key the last entry counts, whatever each one holds.
    '{"a": {"x": 1}, "a": 2, "b": 1, "b": {"y": 2}, "c": [{"z": 3}], "c": null, "d": [1], "d": [{"w": 4}]}',
    '{"type": "A", "type": {"t": 1}, "k": {"type": 5}, "m": {"type": "B", "type": null}}',
    # Children in key byte order (upper case first, then lower case, then beyond ASCII); other list elements
    # dropped; lists of lists kept whole as properties.
    '{"b": {"n": 1}, "a": [{"n": 2}, 7, [8], {"n": 3}], "B": {"n": 4}, "\\u00e9": {"n": 5}, "stra\\u00dfe": {}}',
    '{"m": [[1, 2], [3]], "e": [], "o": {}, "f": 2.5, "t": true, "s": "\\"quoted\\" \\ud83d\\ude00", "n": null}',
    '[{"a": 1}, 3, [{"b": 2}], {"c": {"d": {"e": {}}}}, null, "s"]',
    '"just text"', "[]", "{}", "12",
]


@pytest.mark.parametrize("text", DOCUMENT_TEXTS)
def test_document_text_matches_model(db, text):
    assert relative_ids(document_graph(db, text)) == document_model(json.loads(text))


def test_random_document_texts_match_model(db):
    import random
    rng = random.Random(79)
    keys = ["type", "id", "a", "b", "A", "kids", "stra\u00dfe", "z"]

    def value(depth):
        roll = rng.randrange(8 if depth < 4 else 3)
        if roll == 0:
            return rng.choice([None, True, 0, -3, 2.5, "x", "Person", ""])
        if roll == 1:
            return rng.choice(["T", "U", 7])
        if roll == 2:
            return rng.randrange(100)
        if roll < 6:
            return obj(depth + 1)
        return [value(depth + 1) if rng.randrange(3) else obj(depth + 1) for _ in range(rng.randrange(4))]

    def obj(depth):
        pairs = [(rng.choice(keys), value(depth)) for _ in range(rng.randrange(5))]
        return "{" + ", ".join(f"{json.dumps(k)}: {text_of(v)}" for k, v in pairs) + "}"

    def text_of(v):
        return v if isinstance(v, str) and v.startswith("{") else (
            "[" + ", ".join(text_of(e) for e in v) + "]" if isinstance(v, list) else json.dumps(v))

    for _ in range(150):
        text = "[" + ", ".join(obj(0) for _ in range(rng.randrange(1, 4))) + "]"
        assert relative_ids(document_graph(db, text)) == document_model(json.loads(text)), text


# Documents whose relationships are checked end by end: nested maps, lists of maps beside other elements,
# several roots, ids and labels of every kind, keys whose upper case differs in length, repeated keys.
END_DOCUMENTS = [
    {"id": 1, "type": "Person", "name": "Ann", "knows": [{"id": 2, "type": "Person", "name": "Bob"}]},
    {"type": "Order", "lines": [{"sku": "a", "part": {"type": "Part", "no": 7}}, 3, {"sku": "b"}],
     "customer": {"id": "c1", "type": "Customer", "address": {"city": "Oslo"}}},
    [{"id": 1, "type": "A", "child": {"id": 2}}, "skip", {"id": 3, "type": "B", "kids": [{}, {"x": [1, 2]}]}],
    {"stra\u00dfe": {"n": 1}, "Stra\u00dfe": {"n": 2}, "\u00e9t\u00e9": [{"n": 3}], "type": 9},
    {"a": {"b": {"c": {"d": {"type": "Leaf"}}}}},
    {"id": None, "type": "Root", "same": [{"k": 1}, {"k": 1}], "empty": {}},
]
ENDS = ("CALL apoc.graph.fromDocument($d, {}) YIELD graph "
        "RETURN graph, [r IN graph.relationships | [startNode(r), endNode(r)]] AS ends")
ENDS_BY_ROW = ("CALL apoc.graph.fromDocument($d, {}) YIELD graph UNWIND graph.relationships AS r WITH r "
               "RETURN r, startNode(r) AS s, endNode(r) AS e, id(startNode(r)) AS sid, labels(endNode(r)) AS el")


@pytest.mark.parametrize("as_text", [True, False], ids=["text", "value"])
@pytest.mark.parametrize("doc", END_DOCUMENTS)
def test_document_relationships_carry_their_ends(db, doc, as_text):
    """startNode and endNode of every relationship are the graph's own nodes, whole (id, label, properties),
    whether the relationship is read inside the graph or after it went through a row on its own."""
    [got] = rows(db, ENDS, {"d": json.dumps(doc) if as_text else doc})
    graph, ends = got["graph"], got["ends"]
    by_id = {n["_id"]: n for n in graph["nodes"]}
    assert len(ends) == len(graph["relationships"]) == len(document_model(doc)["relationships"]) > 0
    for rel, (start, end) in zip(graph["relationships"], ends):
        assert start == by_id[rel["_source"]] and end == by_id[rel["_target"]], rel
    assert relative_ids(graph) == document_model(doc)

    by_row = rows(db, ENDS_BY_ROW, {"d": json.dumps(doc) if as_text else doc})
    assert len(by_row) == len(ends)
    for r in by_row:
        assert (r["s"]["_id"], r["e"]["_id"], r["sid"]) == (r["r"]["_source"], r["r"]["_target"], r["r"]["_source"])
        assert r["el"] == r["e"]["_labels"]


PERSON = '{"id": 1, "type": "Person", "name": "Ann", "knows": [{"id": 2, "type": "Person", "name": "Bob"}]}'
CHAIN = '{"name": "r", "a": {"name": "x", "b": {"name": "y"}}}'
FROM_DOC = "CALL apoc.graph.fromDocument($d, {}) YIELD graph "
ONE_REL = FROM_DOC + "WITH graph.relationships[0] AS r "


def test_document_relationship_ends_in_other_consumers(db):
    """The ends reach what reads a relationship: property reads, apoc functions, paths, new virtual
    relationships built on them, equality with the graph's nodes; a stored node changes nothing."""
    rows(db, "CREATE (:Person {name: 'stored'})")
    check(db, [
        (ONE_REL + "RETURN startNode(r).name AS s, endNode(r).name AS e, type(r) AS t, properties(r) AS p",
         {"d": PERSON}, [{"s": "Ann", "e": "Bob", "t": "KNOWS", "p": {}}]),
        (ONE_REL + "RETURN apoc.any.properties(startNode(r)) AS s, keys(endNode(r)) AS k",
         {"d": PERSON}, [{"s": {"id": 1, "name": "Ann", "type": "Person"}, "k": ["id", "name", "type"]}]),
        (FROM_DOC + "UNWIND graph.relationships AS r "
         "RETURN [n IN graph.nodes WHERE n = startNode(r) | n.name] AS s, "
         "[n IN graph.nodes WHERE n = endNode(r) | n.name] AS e", {"d": PERSON}, [{"s": ["Ann"], "e": ["Bob"]}]),
        (ONE_REL + "WITH apoc.path.create(startNode(r), [r]) AS p "
         "RETURN [n IN nodes(p) | n.name] AS ns, [x IN relationships(p) | type(x)] AS ts, length(p) AS l",
         {"d": PERSON}, [{"ns": ["Ann", "Bob"], "ts": ["KNOWS"], "l": 1}]),
        # Walked against the direction of the relationship: from its end node.
        (ONE_REL + "WITH apoc.path.create(endNode(r), [r]) AS p RETURN [n IN nodes(p) | n.name] AS ns",
         {"d": PERSON}, [{"ns": ["Bob", "Ann"]}]),
        # The relationships come child's first: [x-y, r-x]; the path runs r, x, y.
        (FROM_DOC + "WITH graph.relationships AS rs "
         "WITH apoc.path.create(startNode(rs[1]), [rs[1], rs[0]]) AS p RETURN [n IN nodes(p) | n.name] AS ns",
         {"d": CHAIN}, [{"ns": ["r", "x", "y"]}]),
        (ONE_REL + "CALL apoc.create.vRelationship(endNode(r), 'BACK', {}, startNode(r)) YIELD rel "
         "RETURN startNode(rel).name AS s, endNode(rel).name AS e", {"d": PERSON}, [{"s": "Bob", "e": "Ann"}]),
        (ONE_REL + "MATCH (p:Person) RETURN p.name AS n, startNode(r) = p AS same, endNode(r).name AS e",
         {"d": PERSON}, [{"n": "stored", "same": False, "e": "Bob"}]),
    ])

