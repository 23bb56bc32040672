"""CALL of the db. and dbms. procedures, the two index queries and the schema reports, from Python.

Each family is a table of call text -> rows (or the exact error), run standalone and behind an UNWIND of
several rows; the output-binding rule is a table of its own; the index queries are checked against a brute
force over a few hundred random vectors and documents, the schema report against a model of its type names
on random property mixes."""

import math
import random
import struct

import pytest

import pelmanor
from query_helpers import db, error_of, rows  # noqa: F401 (db is a fixture)


@pytest.fixture
def small(db):
    """A committed two-node graph: (:A {x: 1})-[:R]->(:B {y: 2})."""
    with db.begin() as tx:
        tx.execute("CREATE (:A {x: 1})-[:R]->(:B {y: 2})")
    return db


def check_table(db, cases):
    for query, expected in cases:
        if isinstance(expected, str):
            message = error_of(db, query)
            assert message.endswith(expected), (query, message)
        else:
            assert rows(db, query) == expected, query


STOP_WORDS = ("a an and are as at be but by for if in into is it no not of on or such that the their then "
              "there these they this to was will with we you your i he she him her his hers our us from has "
              "have had were been being do does did so than too very can just about").split()


def test_database_procedures(small):
    info = {"id": "pelmanor", "name": "pelmanor", "creationDate": ""}
    check_table(small, [
        ("CALL db.labels() YIELD label RETURN label ORDER BY label", [{"label": "A"}, {"label": "B"}]),
        ("UNWIND [1, 2] AS i CALL db.relationshipTypes() YIELD relationshipType RETURN i, relationshipType",
         [{"i": 1, "relationshipType": "R"}, {"i": 2, "relationshipType": "R"}]),
        ("UNWIND [1, 2] AS i CALL db.labels() YIELD label RETURN i, label ORDER BY i, label",
         [{"i": 1, "label": "A"}, {"i": 1, "label": "B"}, {"i": 2, "label": "A"}, {"i": 2, "label": "B"}]),
        ("CALL db.propertyKeys() YIELD propertyKey RETURN propertyKey",
         [{"propertyKey": "x"}, {"propertyKey": "y"}]),
        ("CALL db.info()", [info]),
        ("UNWIND [1, 2] AS i CALL db.info() YIELD id, name, creationDate RETURN i, id, name, creationDate",
         [dict(i=1, **info), dict(i=2, **info)]),
        ("CALL db.clearQueryCaches()", [{"value": "Query cache already cleared."}]),
        ("CALL db.schema.visualization() YIELD nodes, relationships RETURN size(nodes) AS n, size(relationships) AS r",
         [{"n": 2, "r": 1}]),
        ("UNWIND [1, 2, 3] AS i CALL db.awaitIndexes() RETURN i", [{"i": 1}, {"i": 2}, {"i": 3}]),
        ("UNWIND [1, 2] AS i CALL db.createLabel('Z') RETURN i", [{"i": 1}, {"i": 2}]),
        ("CALL db.labels() YIELD label WHERE label = 'Z' RETURN label", []),
        ("UNWIND [1, 2] AS i CALL db.resampleIndex('x') RETURN i", [{"i": 1}, {"i": 2}]),
        ("UNWIND ['s1', 's2'] AS s CALL db.stats.retrieve(s) YIELD section RETURN section",
         [{"section": "s1"}, {"section": "s2"}]),
        ("UNWIND ['s1', null, 7] AS s CALL db.stats.collect(s) YIELD section, success, message "
         "RETURN section, success, message",
         [{"section": "s1", "success": True, "message": ""}, {"section": "", "success": True, "message": ""},
          {"section": "7", "success": True, "message": ""}]),
        ("CALL db.stats.retrieve('q') YIELD data RETURN data", [{"data": {}}]),
        ("CALL db.stats.stop() YIELD section RETURN section", [{"section": ""}]),
        ("UNWIND [1, 2] AS i CALL db.stats.status() YIELD section RETURN i", []),
        ("UNWIND [1, 2] AS i CALL db.stats.retrieveAllAnonymized('g') YIELD section RETURN i", []),
        ("UNWIND [1, 2] AS i CALL db.index.vector.queryRelationships('v', 1, [1.0]) YIELD relationship RETURN i",
         []),
        ("CALL db.index.fulltext.queryRelationships('f', 'x') YIELD relationship RETURN relationship", []),
        ("CALL db.index.fulltext.listAvailableAnalyzers() YIELD analyzer, stopwords "
         "RETURN analyzer, size(stopwords) AS n",
         [{"analyzer": "standard", "n": 0}, {"analyzer": "english", "n": 62}, {"analyzer": "keyword", "n": 0},
          {"analyzer": "simple", "n": 0}, {"analyzer": "whitespace", "n": 0}]),
        ("CALL db.index.fulltext.listAvailableAnalyzers() YIELD analyzer, stopwords "
         "WHERE analyzer = 'english' RETURN stopwords", [{"stopwords": STOP_WORDS}]),
        # An error while evaluating the argument fails the call.
        ("UNWIND [1, 0] AS i CALL db.stats.retrieve(1 / i) YIELD section RETURN section", "division by zero"),
    ])


def test_visualization_shape(small):
    [row] = rows(small, "CALL db.schema.visualization() YIELD nodes, relationships "
                        "RETURN [n IN nodes | [labels(n), n.name]] AS nodes, "
                        "[r IN relationships | type(r)] AS types")
    assert sorted(row["nodes"]) == [[["A"], "A"], [["B"], "B"]]
    assert row["types"] == ["R"]


def test_visualization_elements_are_not_stored_ones(db):
    # The virtual elements never stand for a stored node or relationship, even one deleted since.
    with db.begin() as tx:
        tx.execute("CREATE (:X {name: 'stored'}), (:Gone), (:Y)-[:T]->(:X)")
        tx.execute("MATCH (g:Gone) DELETE g")
    [row] = rows(db, "CALL db.schema.visualization() YIELD nodes, relationships "
                     "RETURN [n IN nodes | [id(n), n.name]] AS nodes, "
                     "[r IN relationships | [id(startNode(r)), type(r), id(endNode(r))]] AS rels")
    name_of = dict(row["nodes"])
    assert sorted(name_of.values()) == ["X", "Y"]
    assert [[name_of[s], t, name_of[e]] for s, t, e in row["rels"]] == [["Y", "T", "X"]]
    stored = {r["id"] for r in rows(db, "MATCH (n) RETURN id(n) AS id")}
    assert not stored & set(name_of)


def test_administration_procedures(small):
    dialect = {"name": "internal.cypher.dialect",
               "description": "Query dialects accepted by this engine (openCypher with extensions; ISO GQL via "
                              "the GQL endpoint).",
               "value": "opencypher+extensions", "dynamic": False, "defaultValue": "opencypher+extensions"}
    version = {"name": "internal.engine.version", "description": "Pelmanor engine version.", "value": "0.8.2",
               "dynamic": False, "defaultValue": "0.8.2"}
    not_found = "Connection not found"
    check_table(small, [
        ("CALL dbms.components()", [{"name": "Pelmanor", "versions": ["0.8.2"], "edition": "enterprise"}]),
        ("UNWIND [1, 2] AS i CALL dbms.components() YIELD edition RETURN i, edition",
         [{"i": 1, "edition": "enterprise"}, {"i": 2, "edition": "enterprise"}]),
        ("CALL dbms.info()", [{"id": "pelmanor", "name": "pelmanor", "creationDate": ""}]),
        ("CALL dbms.listConfig()", [dialect, version]),
        ("CALL dbms.listConfig('dialect')", [dialect]),
        ("CALL dbms.listConfig('DIALECT')", []),
        ("CALL dbms.listConfig('internal.')", [dialect, version]),
        ("UNWIND ['engine', 'cypher'] AS s CALL dbms.listConfig(s) YIELD name RETURN s, name",
         [{"s": "engine", "name": "internal.engine.version"}, {"s": "cypher", "name": "internal.cypher.dialect"}]),
        ("CALL dbms.listCapabilities()", []),
        ("UNWIND [1, 2, 3] AS i CALL dbms.listCapabilities() YIELD name RETURN i", []),
        ("CALL dbms.listConnections() YIELD connectionId, connector RETURN connectionId, connector",
         [{"connectionId": "embedded-1", "connector": "embedded"}]),
        ("CALL dbms.killConnections(['c1', 'c2']) YIELD connectionId, message RETURN connectionId, message",
         [{"connectionId": "c1", "message": not_found}, {"connectionId": "c2", "message": not_found}]),
        ("CALL dbms.killConnection('c9')", [{"connectionId": "c9", "username": "", "message": not_found}]),
        ("CALL dbms.killConnections(7) YIELD connectionId RETURN connectionId", [{"connectionId": "7"}]),
        ("CALL dbms.killConnections(null) YIELD connectionId RETURN connectionId", []),
        ("UNWIND [['a'], [], ['b', 'c']] AS ids CALL dbms.killConnections(ids) YIELD connectionId "
         "RETURN connectionId", [{"connectionId": "a"}, {"connectionId": "b"}, {"connectionId": "c"}]),
        ("CALL dbms.upgrade()", [{"status": "CURRENT", "upgradeResult": "Upgrade not required"}]),
        ("UNWIND [1, 2] AS i CALL dbms.upgradeStatus() YIELD status, description, resolution "
         "RETURN i, status, description, resolution",
         [{"i": i, "status": "CURRENT", "description": "The database is at the current version.",
           "resolution": ""} for i in (1, 2)]),
    ])


DB_NAMES = """db.awaitIndex db.awaitIndexes db.clearQueryCaches db.createLabel db.createProperty
db.createRelationshipType db.index.fulltext.awaitEventuallyConsistentIndexRefresh
db.index.fulltext.listAvailableAnalyzers db.index.fulltext.queryRelationships db.index.vector.queryRelationships
db.info db.labels db.prepareForReplanning db.propertyKeys db.relationshipTypes db.resampleIndex
db.resampleOutdatedIndexes db.schema.nodeTypeProperties db.schema.relTypeProperties db.schema.visualization
db.stats.clear db.stats.collect db.stats.retrieve db.stats.retrieveAllAnonymized db.stats.status db.stats.stop
dbms.components dbms.info dbms.killConnection dbms.killConnections dbms.listCapabilities dbms.listConfig
dbms.listConnections dbms.upgrade dbms.upgradeStatus""".split()


def test_every_database_procedure_answers(small):
    for name in DB_NAMES:
        assert isinstance(rows(small, f"CALL {name}()"), list), name
    for query in ("CALL db.index.vector.queryNodes('none', 1, [1.0])",
                  "CALL db.index.fulltext.queryNodes('none', 'x')"):
        assert "not available yet" not in error_of(small, query)


def test_names_are_matched_exactly(small):
    check_table(small, [
        ("CALL Gds.pageRank.stream({})", "ProcedureNotFound: Gds.pageRank.stream"),
        ("CALL Apoc.create.node([], {})", "ProcedureNotFound: Apoc.create.node"),
        ("CALL DB.labels()", "ProcedureNotFound: DB.labels"),
        ("CALL db.Labels()", "ProcedureNotFound: db.Labels"),
        ("CALL dbms.Components()", "ProcedureNotFound: dbms.Components"),
        ("CALL db.propertykeys()", "ProcedureNotFound: db.propertykeys"),
        ("CALL dbms.nothing()", "ProcedureNotFound: dbms.nothing"),
        ("CALL apoc.Create.node([], {})", "ProcedureNotFound: apoc.Create.node"),
        ("CALL Pelmanor.pageRank.stream({})", "ProcedureNotFound: Pelmanor.pageRank.stream"),
        ("CALL PELMANOR.ml.pipeline.list()", "ProcedureNotFound: PELMANOR.ml.pipeline.list"),
        ("CALL DB.index.vector.queryNodes('v', 1, [1.0])", "ProcedureNotFound: DB.index.vector.queryNodes"),
        # Names that pass the validator by their prefix but that no route knows.
        ("CALL db.index.fulltext.foo()", "ProcedureNotFound: procedure db.index.fulltext.foo not found"),
        ("CALL db.index.vector.QueryNodes('v', 1, [1.0])",
         "ProcedureNotFound: procedure db.index.vector.QueryNodes not found"),
        ("CALL db.index.fulltext.querynodes('f', 'x')",
         "ProcedureNotFound: procedure db.index.fulltext.querynodes not found"),
        # Modes and gds algorithm names are matched exactly too; later families keep their staged answer.
        ("CALL gds.pageRank.Stream({})", "Unknown procedure: gds.pageRank.Stream (not in Pelmanor's algorithm library)"),
        ("CALL pelmanor.ml.pipeline.exists()",
         "ML procedure `pelmanor.ml.pipeline.exists` failed: "
         "ProcedureNotFound: ML procedure pelmanor.ml.pipeline.exists is not registered"),
        ("CALL pelmanor.ml", "ProcedureNotFound: algorithm pelmanor.ml is not registered"),
        ("CALL apoc.example.movies() YIELD format, nodes RETURN format, nodes", [{"format": "cypher", "nodes": 169}]),
        ("CALL gds.PageRank.stream({})",
         "gds.PageRank: no Pelmanor engine mapping yet (mapped: pageRank, wcc, louvain, labelPropagation, "
         "betweenness, degree, nodeSimilarity, knn, fastRP, shortestPath.dijkstra)"),
        # "pelmanor.ML." is not the machine-learning prefix: the name goes to the algorithm route.
        ("CALL pelmanor.ML.pipeline.list()", "ProcedureNotFound: algorithm pelmanor.ML.pipeline.list is not registered"),
    ])


def test_output_binding_rule(small):
    check_table(small, [
        # YIELD subsets and aliases.
        ("CALL db.info() YIELD id RETURN id", [{"id": "pelmanor"}]),
        ("CALL db.info() YIELD creationDate AS c, id RETURN c, id", [{"c": "", "id": "pelmanor"}]),
        ("CALL db.info() YIELD id AS a, id AS b RETURN a, b", [{"a": "pelmanor", "b": "pelmanor"}]),
        ("CALL dbms.components() YIELD edition", [{"edition": "enterprise"}]),
        # A caller's variable sharing a column's name keeps its value.
        ("WITH 'mine' AS name CALL db.info() YIELD id RETURN name, id", [{"name": "mine", "id": "pelmanor"}]),
        ("WITH 'mine' AS name CALL db.info() RETURN name", [{"name": "mine"}]),
        ("MATCH (label:A) CALL db.labels() RETURN label.x AS x", [{"x": 1}, {"x": 1}]),
        # Without YIELD, every declared column.
        ("CALL db.stats.retrieve('s')", [{"section": "s", "data": {}}]),
        ("CALL dbms.upgrade()", [{"status": "CURRENT", "upgradeResult": "Upgrade not required"}]),
    ])


def test_output_binding_on_the_algorithm_route(small):
    check_table(small, [
        ("CALL pelmanor.degree.stream({}) YIELD nodeId, score RETURN nodeId, score",
         [{"nodeId": 0, "score": 1.0}, {"nodeId": 1, "score": 0.0}]),
        ("CALL pelmanor.degree.stream({}) YIELD score AS s, nodeId AS id, score RETURN id, s, score",
         [{"id": 0, "s": 1.0, "score": 1.0}, {"id": 1, "s": 0.0, "score": 0.0}]),
        ("WITH 5 AS nodeId CALL pelmanor.degree.stream({}) YIELD score RETURN nodeId, score",
         [{"nodeId": 5, "score": 1.0}, {"nodeId": 5, "score": 0.0}]),
    ])


@pytest.mark.parametrize("query", [
    "CALL db.info() YIELD nothing RETURN nothing",
    "UNWIND [1, 2] AS i CALL pelmanor.degree.stream({}) YIELD nodeId, nothing RETURN i, nodeId, nothing",
])
def test_a_yield_name_the_procedure_does_not_produce_fails(small, query):
    with pytest.raises(pelmanor.PelmanorError, match="^syntax error at position 0: Unknown procedure output: `nothing`$"):
        rows(small, query)


def test_algorithm_records_become_rows_in_order(db):
    # Enough records for the conversion to run on the worker pool; the rows keep the records' order.
    rng = random.Random(54)
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 9999) AS i CREATE (:P {i: i})")
        tx.execute("CREATE INDEX p_i FOR (n:P) ON (n.i)")
        tx.execute("UNWIND $pairs AS p MATCH (a:P {i: p[0]}), (b:P {i: p[1]}) CREATE (a)-[:R]->(b)",
                   {"pairs": [[rng.randrange(10000), rng.randrange(10000)] for _ in range(20000)]})
    got = rows(db, "UNWIND [1, 2] AS round CALL pelmanor.degree.stream({}) YIELD nodeId, score "
                   "RETURN round, nodeId, score")
    degrees = rows(db, "MATCH (n:P) RETURN id(n) AS id, count { (n)-->() } AS d ORDER BY id")
    assert got == [{"round": r, "nodeId": d["id"], "score": float(d["d"])} for r in (1, 2) for d in degrees]


def test_documented_examples(small):
    assert rows(small, "CALL db.labels() YIELD label RETURN label ORDER BY label") == [{"label": "A"},
                                                                                        {"label": "B"}]
    assert rows(small, "WITH 'mine' AS name CALL db.info() YIELD id RETURN name, id") == [
        {"name": "mine", "id": "pelmanor"}]
    assert rows(small, "CALL dbms.listCapabilities()") == []


# ---- vector index query --------------------------------------------------------------------------------


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


@pytest.fixture
def docs(db):
    with db.begin() as tx:
        tx.execute("CREATE (:Doc {name: 'a', emb: [0.0, 0.0]}), (:Doc {name: 'b', emb: [1.0, 0.0]}), "
                   "(:Doc {name: 'c', emb: [5.0, 5.0]})")
        tx.execute("CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 2, 'euclidean')")
    return db


def test_vector_query_examples_and_errors(docs):
    k_error = "numberOfNearestNeighbours must be a positive integer, got "
    check_table(docs, [
        ("CALL db.index.vector.queryNodes('v', 2, [0.9, 0.1]) YIELD node RETURN node.name AS n",
         [{"n": "b"}, {"n": "a"}]),
        ("UNWIND [1, 2] AS i CALL db.index.vector.queryNodes('v', i, [0.9, 0.1]) YIELD node "
         "RETURN i, node.name AS n", [{"i": 1, "n": "b"}, {"i": 2, "n": "b"}, {"i": 2, "n": "a"}]),
        ("CALL db.index.vector.queryNodes('v', 1, [0.9, 0.1]) YIELD node AS m RETURN m.name AS n", [{"n": "b"}]),
        ("CALL db.index.vector.queryNodes('v', 1, [1.0, 0.0]) YIELD score RETURN score", [{"score": 1.0}]),
        ("CALL db.index.vector.queryNodes('v', 1, [1, 0]) YIELD node, score RETURN node.name AS n, score",
         [{"n": "b", "score": 1.0}]),
        # A query of another length finds nothing; a huge k is bounded by the index.
        ("CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0, 0.0]) YIELD node RETURN node", []),
        ("CALL db.index.vector.queryNodes('v', 9223372036854775807, [0, 0]) YIELD node RETURN count(*) AS c",
         [{"c": 3}]),
        ("CALL db.index.vector.queryNodes('v', -1, [0.9, 0.1]) YIELD node RETURN node", k_error + "Integer(-1)"),
        ("CALL db.index.vector.queryNodes('v', 0, [0.9, 0.1]) YIELD node RETURN node", k_error + "Integer(0)"),
        ("CALL db.index.vector.queryNodes('v', 2.0, [0.9, 0.1]) YIELD node RETURN node", k_error + "Float(2.0)"),
        ("CALL db.index.vector.queryNodes('v', '3', [0.9, 0.1]) YIELD node RETURN node", k_error + 'String("3")'),
        ("CALL db.index.vector.queryNodes('v', null, [0.9, 0.1]) YIELD node RETURN node", k_error + "Null"),
        ("CALL db.index.vector.queryNodes(null, 1, [0.9, 0.1]) YIELD node RETURN node",
         "indexName must be a string, got NULL"),
        ("CALL db.index.vector.queryNodes('v', 1, null) YIELD node RETURN node",
         "query must be a LIST<FLOAT>, got NULL"),
        ("CALL db.index.vector.queryNodes('v', 1, [1, 'a']) YIELD node RETURN node",
         "vector query element must be numeric, got STRING"),
        ("CALL db.index.vector.queryNodes('w', 1, [1, 0]) YIELD node RETURN node",
         "there is no such vector schema index: w"),
        ("CALL db.index.vector.queryNodes('v', 1) YIELD node RETURN node",
         "db.index.vector.queryNodes expects 3 arguments (indexName, numberOfNearestNeighbours, query), got 2"),
        ("CALL db.index.vector.queryNodes YIELD node RETURN node",
         "db.index.vector.queryNodes requires (indexName, k, query) arguments"),
        # The index name is checked before k.
        ("CALL db.index.vector.queryNodes(1, 0, 1) YIELD node RETURN node", "indexName must be a string, got INTEGER"),
        # No input rows: nothing is evaluated.
        ("UNWIND [] AS i CALL db.index.vector.queryNodes('v', -1, null) YIELD node RETURN node", []),
    ])


def brute_force(vectors, query, similarity):
    q = [f32(x) for x in query]
    out = []
    for name, vec in vectors.items():
        v = [f32(x) for x in vec]
        if similarity == "euclidean":
            d2 = sum((a - b) ** 2 for a, b in zip(v, q))
            score = 1.0 / (1.0 + d2)
        else:
            dot = sum(a * b for a, b in zip(v, q))
            norm = math.sqrt(sum(a * a for a in v)) * math.sqrt(sum(b * b for b in q))
            score = min(1.0, max(0.0, (1.0 + dot / norm) / 2.0))
        out.append((score, name))
    out.sort(key=lambda t: -t[0])
    return out


@pytest.mark.parametrize("similarity", ["euclidean", "cosine"])
def test_vector_query_matches_brute_force(db, similarity):
    rng = random.Random(53)
    vectors = {f"n{i}": [rng.uniform(-1.0, 1.0) for _ in range(8)] for i in range(300)}
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS r CREATE (:Doc {name: r.name, emb: r.emb})",
                   {"rows": [{"name": n, "emb": v} for n, v in vectors.items()]})
        tx.execute(f"CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 8, '{similarity}')")
    for trial in range(5):
        query = [rng.uniform(-1.0, 1.0) for _ in range(8)]
        expected = brute_force(vectors, query, similarity)
        for k in (1, 10, 300):
            got = rows(db, "CALL db.index.vector.queryNodes('v', $k, $q) YIELD node, score "
                           "RETURN node.name AS name, score", {"k": k, "q": query})
            assert [r["name"] for r in got] == [name for _, name in expected[:k]], (trial, k)
            for r, (score, _) in zip(got, expected):
                assert r["score"] == pytest.approx(score, rel=1e-5, abs=1e-6)


# ---- full-text index query -----------------------------------------------------------------------------


WORDS = ["amber", "basalt", "cobalt", "dune", "ember", "fjord", "granite", "harbor", "inlet", "jade"]


def bm25(docs, terms):
    """The index's scoring as a model: BM25 (k1 = 1.2, b = 0.75) summed over the query's words."""
    n = len(docs)
    avgdl = sum(len(words) for words in docs.values()) / n
    scores = {}
    for term in terms:
        df = sum(1 for words in docs.values() if term in words)
        if df == 0:
            continue
        idf = math.log((n - df + 0.5) / (df + 0.5) + 1.0)
        for node, words in docs.items():
            tf = words.count(term)
            if tf:
                s = tf * 2.2 * idf / ((len(words) * 0.75 / avgdl + 0.25) * 1.2 + tf)
                scores[node] = scores.get(node, 0.0) + s
    return sorted(scores.items(), key=lambda t: (-t[1], t[0]))


def test_fulltext_query_matches_brute_force(db):
    rng = random.Random(530)
    texts = [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 12))) for _ in range(250)]
    with db.begin() as tx:
        tx.execute("UNWIND $texts AS t CREATE (:Note {body: t})", {"texts": texts})
        tx.execute("CREATE FULLTEXT INDEX f FOR (n:Note) ON EACH [n.body] "
                   "OPTIONS {indexConfig: {'fulltext.analyzer': 'standard'}}")
    found = rows(db, "MATCH (n:Note) RETURN id(n) AS id, n.body AS body")
    docs = {r["id"]: r["body"].split() for r in found}
    for query in ["amber", "dune jade", "granite basalt inlet", "nothing"]:
        expected = bm25(docs, query.split())
        for limit in (None, 1, 7):
            text = ("CALL db.index.fulltext.queryNodes('f', $q) YIELD node, score RETURN id(node) AS id, score"
                    if limit is None else
                    "CALL db.index.fulltext.queryNodes('f', $q, $limit) YIELD node, score "
                    "RETURN id(node) AS id, score")
            got = rows(db, text, {"q": query, "limit": limit})
            want = expected[: 100 if limit is None else limit]
            assert [r["id"] for r in got] == [node for node, _ in want], (query, limit)
            for r, (_, score) in zip(got, want):
                assert r["score"] == pytest.approx(score, rel=1e-9)


def test_fulltext_query_limits_ties_and_errors(db):
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 150) AS i CREATE (:Note {body: 'same words here', i: i})")
        tx.execute("CREATE (:Vec {e: [1.0, 2.0]})")
        tx.execute("CREATE FULLTEXT INDEX f FOR (n:Note) ON EACH [n.body]")
        tx.execute("CALL db.index.vector.createNodeIndex('vec', 'Vec', 'e', 2, null)")
    ids = [r["id"] for r in rows(db, "MATCH (n:Note) RETURN id(n) AS id ORDER BY id")]
    limit_error = "limit must be a positive integer, got "
    check_table(db, [
        ("CALL db.index.fulltext.queryNodes('f', 'words', 1) YIELD node RETURN id(node) AS id", [{"id": ids[0]}]),
        ("CALL db.index.fulltext.queryNodes('f', 'words', 3) YIELD node RETURN id(node) AS id",
         [{"id": i} for i in ids[:3]]),
        ("CALL db.index.fulltext.queryNodes('f', 'words') YIELD node RETURN count(*) AS c", [{"c": 100}]),
        ("UNWIND [1, 2] AS i CALL db.index.fulltext.queryNodes('f', 'words', i) YIELD node "
         "RETURN i, id(node) AS id", [{"i": 1, "id": ids[0]}, {"i": 2, "id": ids[0]}, {"i": 2, "id": ids[1]}]),
        ("CALL db.index.fulltext.queryNodes('f', 'words', 9223372036854775807) YIELD node RETURN count(*) AS c",
         [{"c": 150}]),
        ("CALL db.index.fulltext.queryNodes('f', 'words', 1) YIELD node AS n RETURN n.i AS i", [{"i": 1}]),
        ("CALL db.index.fulltext.queryNodes('f', 'absent') YIELD node RETURN node", []),
        ("CALL db.index.fulltext.queryNodes('f', 'words', 1, 2) YIELD node RETURN node",
         "db.index.fulltext.queryNodes expects 2 or 3 arguments (indexName, query [, limit]), got 4"),
        ("CALL db.index.fulltext.queryNodes('f') YIELD node RETURN node",
         "db.index.fulltext.queryNodes expects 2 or 3 arguments (indexName, query [, limit]), got 1"),
        ("CALL db.index.fulltext.queryNodes YIELD node RETURN node",
         "db.index.fulltext.queryNodes requires (indexName, query) arguments"),
        ("CALL db.index.fulltext.queryNodes('f', 'words', 0) YIELD node RETURN node", limit_error + "Integer(0)"),
        ("CALL db.index.fulltext.queryNodes('f', 'words', -1) YIELD node RETURN node", limit_error + "Integer(-1)"),
        ("CALL db.index.fulltext.queryNodes('f', 'words', 2.0) YIELD node RETURN node", limit_error + "Float(2.0)"),
        ("CALL db.index.fulltext.queryNodes('f', 'words', '3') YIELD node RETURN node",
         limit_error + 'String("3")'),
        ("CALL db.index.fulltext.queryNodes('f', 42) YIELD node RETURN node", "query must be a string, got INTEGER"),
        ("CALL db.index.fulltext.queryNodes(null, 42) YIELD node RETURN node", "indexName must be a string, got NULL"),
        ("CALL db.index.fulltext.queryNodes('vec', 'x') YIELD node RETURN node",
         "there is no such fulltext schema index: vec"),
    ])


# ---- schema reports ------------------------------------------------------------------------------------


def test_schema_report_examples(db):
    with db.begin() as tx:
        tx.execute("CREATE (:Person:Admin {name: 'x'})")
    assert rows(db, "CALL db.schema.nodeTypeProperties()") == [{
        "nodeType": ":`Admin`:`Person`", "nodeLabels": ["Admin", "Person"], "propertyName": "name",
        "propertyTypes": ["String"], "mandatory": True}]
    with db.begin() as tx:
        tx.execute("CREATE (:Person {age: 3}), (:Person {age: 3.5}), (:Empty)")
        tx.execute("CREATE ()-[:Z {w: 1}]->(), ()-[:B]->(), ()-[:M {w: 'a'}]->()")
    assert rows(db, "CALL db.schema.nodeTypeProperties() YIELD nodeLabels, propertyName, propertyTypes, mandatory "
                    "RETURN nodeLabels, propertyName, propertyTypes, mandatory") == [
        {"nodeLabels": ["Admin", "Person"], "propertyName": "name", "propertyTypes": ["String"], "mandatory": True},
        {"nodeLabels": ["Empty"], "propertyName": None, "propertyTypes": None, "mandatory": False},
        {"nodeLabels": ["Person"], "propertyName": "age", "propertyTypes": ["Double", "Long"], "mandatory": True},
    ]
    assert rows(db, "CALL db.schema.relTypeProperties() YIELD relType, propertyTypes RETURN relType, propertyTypes") == [
        {"relType": ":`B`", "propertyTypes": None},
        {"relType": ":`M`", "propertyTypes": ["String"]},
        {"relType": ":`Z`", "propertyTypes": ["Long"]},
    ]


def random_value(rng):
    kind = rng.randrange(9)
    if kind == 0:
        return rng.randint(-5, 5), "Long"
    if kind == 1:
        return rng.uniform(-1, 1), "Double"
    if kind == 2:
        return rng.choice(["p", "q"]), "String"
    if kind == 3:
        return rng.random() < 0.5, "Boolean"
    if kind == 4:
        return [rng.randint(0, 9) for _ in range(rng.randint(1, 3))], "LongArray"
    if kind == 5:
        return [rng.random() for _ in range(rng.randint(1, 3))], "DoubleArray"
    if kind == 6:
        return ["s"] * rng.randint(1, 3), "StringArray"
    if kind == 7:
        return [True, False][: rng.randint(1, 2)], "BooleanArray"
    return [], "AnyArray"


def schema_model(entities, key_of, type_text):
    groups = {}
    for labels, props in entities:
        key = key_of(labels)
        if key is None:
            continue
        count, seen = groups.setdefault(key, [0, {}])
        groups[key][0] = count + 1
        for name, type_name in props.items():
            entry = seen.setdefault(name, [0, set()])
            entry[0] += 1
            entry[1].add(type_name)
    out = []
    for key in sorted(groups):
        count, seen = groups[key]
        if not seen:
            out.append((type_text(key), list(key), None, None, False))
        for name in sorted(seen):
            n, types = seen[name]
            out.append((type_text(key), list(key), name, sorted(types), n == count))
    return out


def test_schema_reports_match_a_model_on_random_mixes(db):
    rng = random.Random(5300)
    label_sets = [[], ["A"], ["B"], ["A", "B"], ["B", "C"], ["C"], ["A", "B", "C"]]
    nodes = []
    with db.begin() as tx:
        for _ in range(120):
            labels = rng.choice(label_sets)
            props = {}
            values = {}
            for key in rng.sample(["k1", "k2", "k3", "k4"], rng.randint(0, 4)):
                values[key], props[key] = random_value(rng)
            text = "".join(f":{label}" for label in labels)
            tx.execute(f"CREATE (n{text}) SET n = $p", {"p": values})
            nodes.append((labels, props))
        rels = []
        for _ in range(60):
            rel_type = rng.choice(["S", "T", "U"])
            props = {}
            values = {}
            for key in rng.sample(["w", "z"], rng.randint(0, 2)):
                values[key], props[key] = random_value(rng)
            tx.execute(f"CREATE ()-[r:{rel_type}]->() SET r = $p", {"p": values})
            rels.append((rel_type, props))

    expected_nodes = schema_model(nodes, lambda labels: tuple(sorted(labels)) or None,
                                  lambda key: ":" + ":".join(f"`{name}`" for name in key))
    got = rows(db, "CALL db.schema.nodeTypeProperties()")
    assert [(r["nodeType"], r["nodeLabels"], r["propertyName"], r["propertyTypes"], r["mandatory"])
            for r in got] == expected_nodes
    expected_rels = [(text, name, types, mandatory) for text, _, name, types, mandatory in
                     schema_model(rels, lambda rel_type: (rel_type,), lambda key: f":`{key[0]}`")]
    got = rows(db, "CALL db.schema.relTypeProperties()")
    assert [(r["relType"], r["propertyName"], r["propertyTypes"], r["mandatory"]) for r in got] == expected_rels
