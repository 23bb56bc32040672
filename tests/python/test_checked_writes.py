"""Every writer goes through the checked write path: a write that breaks a constraint fails the statement that
made it, the statement is undone (nothing of it can be seen), and the transaction goes on and commits its
other statements. One table of writers (procedures, importers, algorithm write-back, Cypher and GQL) against
the constraint kinds (uniqueness, existence, property type and node key on nodes; uniqueness, existence and
property type on relationships); a crash test kills a child process while it writes through procedures."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

pelmanor = pytest.importorskip("pelmanor")

CONSTRAINTS = [
    "CREATE CONSTRAINT p_unique FOR (n:P) REQUIRE n.k IS UNIQUE",
    "CREATE CONSTRAINT q_exists FOR (n:Q) REQUIRE n.e IS NOT NULL",
    "CREATE CONSTRAINT t_type FOR (n:T) REQUIRE n.t IS :: INTEGER",
    "CREATE CONSTRAINT k_key FOR (n:K) REQUIRE (n.a, n.b) IS NODE KEY",
    "CREATE CONSTRAINT r_unique FOR ()-[r:R]-() REQUIRE r.k IS UNIQUE",
    "CREATE CONSTRAINT re_exists FOR ()-[r:RE]-() REQUIRE r.e IS NOT NULL",
    "CREATE CONSTRAINT rt_type FOR ()-[r:RT]-() REQUIRE r.t IS :: INTEGER",
    "CREATE CONSTRAINT xml_tag FOR (n:XmlTag) REQUIRE n._name IS UNIQUE",
]

# A valid graph that each case starts from: a holder of every constrained value, and entities a writer can
# bring into conflict with them.
SEED = """
CREATE (:P {k: 1}), (:P {k: 2}), (:P {kk: 1, name: 'spare'}), (:Z {k: 1}), (:Z2 {x: 1}),
       (:Q {e: 1}), (:T {t: 1}), (:K {a: 1, b: 1}), (:K {a: 2, b: 2}),
       (x1:X {name: 'x1'}), (x2:X {name: 'x2'}),
       (x1)-[:R {k: 1}]->(x2), (x1)-[:R {k: 2}]->(x2), (x1)-[:S {k: 1}]->(x2),
       (x1)-[:RE {e: 1}]->(x2), (x1)-[:RT {t: 1}]->(x2)
"""

UNIQUE_P = "already exists with label `P` and property `k`"
EXISTS_Q = "with label `Q` must have property `e`"
TYPE_T = "property `T.t` is not of type"
KEY_TUPLE = "already exists with label `K` and the same (a, b) tuple"
KEY_MISSING = "with label `K` must have property `b`"
UNIQUE_R = "already exists with type `R` and property `k`"
EXISTS_RE = "of type `RE` must have property `e`"
TYPE_RT = "property `RT.t` is not of type"

X1 = "MATCH (a:X {name: 'x1'}), (b:X {name: 'x2'}) "

# (writer, constraint kind, statement, expected error text). A statement may name {json}, {csv_nodes},
# {csv_rels}, {graphml} or {xml}: files made for the case.
CASES = [
    # creation procedures
    ("apoc.create.node", "unique", "CALL apoc.create.node(['P'], {k: 1}) YIELD node RETURN node", UNIQUE_P),
    ("apoc.create.node", "exists", "CALL apoc.create.node(['Q'], {x: 1}) YIELD node RETURN node", EXISTS_Q),
    ("apoc.create.node", "type", "CALL apoc.create.node(['T'], {t: 'one'}) YIELD node RETURN node", TYPE_T),
    ("apoc.create.node", "node key", "CALL apoc.create.node(['K'], {a: 1, b: 1}) YIELD node RETURN node", KEY_TUPLE),
    ("apoc.create.node", "node key missing", "CALL apoc.create.node(['K'], {a: 3}) YIELD node RETURN node",
     KEY_MISSING),
    ("apoc.create.nodes", "unique",
     "CALL apoc.create.nodes(['P'], [{k: 7}, {k: 8}, {k: 7}]) YIELD node RETURN node", UNIQUE_P),
    ("apoc.create.relationship", "rel unique",
     X1 + "CALL apoc.create.relationship(a, 'R', {k: 1}, b) YIELD rel RETURN rel", UNIQUE_R),
    ("apoc.create.relationship", "rel exists",
     X1 + "CALL apoc.create.relationship(a, 'RE', {x: 1}, b) YIELD rel RETURN rel", EXISTS_RE),
    ("apoc.create.relationship", "rel type",
     X1 + "CALL apoc.create.relationship(a, 'RT', {t: 1.5}, b) YIELD rel RETURN rel", TYPE_RT),
    # property and label procedures
    ("apoc.create.setProperty", "unique",
     "MATCH (n:P {k: 2}) CALL apoc.create.setProperty(n, 'k', 1) YIELD node RETURN node", UNIQUE_P),
    ("apoc.create.setProperty", "type",
     "MATCH (n:T) CALL apoc.create.setProperty(n, 't', 'one') YIELD node RETURN node", TYPE_T),
    ("apoc.create.setProperties", "node key",
     "MATCH (n:K {a: 2}) CALL apoc.create.setProperties(n, ['a', 'b'], [1, 1]) YIELD node RETURN node", KEY_TUPLE),
    ("apoc.create.removeProperties", "exists",
     "MATCH (n:Q) CALL apoc.create.removeProperties(n, ['e']) YIELD node RETURN node", EXISTS_Q),
    ("apoc.create.removeProperties", "node key",
     "MATCH (n:K {a: 2}) CALL apoc.create.removeProperties(n, ['b']) YIELD node RETURN node", KEY_MISSING),
    ("apoc.create.addLabels", "unique",
     "MATCH (n:Z) CALL apoc.create.addLabels(n, ['P']) YIELD node RETURN node", UNIQUE_P),
    ("apoc.create.addLabels", "exists",
     "MATCH (n:Z2) CALL apoc.create.addLabels(n, ['Q']) YIELD node RETURN node", EXISTS_Q),
    ("apoc.create.setLabels", "node key",
     "MATCH (n:Z2) CALL apoc.create.setLabels(n, ['K']) YIELD node RETURN node", "with label `K` must have property"),
    ("apoc.create.setRelProperty", "rel unique",
     "MATCH ()-[r:R {k: 2}]->() CALL apoc.create.setRelProperty(r, 'k', 1) YIELD rel RETURN rel", UNIQUE_R),
    ("apoc.create.setRelProperties", "rel type",
     "MATCH ()-[r:RT]->() CALL apoc.create.setRelProperties(r, ['t'], ['x']) YIELD rel RETURN rel", TYPE_RT),
    ("apoc.create.removeRelProperties", "rel exists",
     "MATCH ()-[r:RE]->() CALL apoc.create.removeRelProperties(r, ['e']) YIELD rel RETURN rel", EXISTS_RE),
    ("db.create.setNodeVectorProperty", "type",
     "MATCH (n:T) CALL db.create.setNodeVectorProperty(n, 't', [1.0, 2.0])", TYPE_T),
    ("apoc.convert.setJsonProperty", "type",
     "MATCH (n:T) CALL apoc.convert.setJsonProperty(n, 't', [1])", TYPE_T),
    # merging
    ("apoc.merge.node", "unique",
     "CALL apoc.merge.node(['P'], {name: 'fresh'}, {k: 1}) YIELD node RETURN node", UNIQUE_P),
    ("apoc.merge.node", "exists", "CALL apoc.merge.node(['Q'], {x: 9}) YIELD node RETURN node", EXISTS_Q),
    ("apoc.merge.relationship", "rel unique",
     X1 + "CALL apoc.merge.relationship(a, 'R', {name: 'fresh'}, {k: 1}, b) YIELD rel RETURN rel", UNIQUE_R),
    # atomic updates
    ("apoc.atomic.add", "unique", "MATCH (n:P {k: 2}) CALL apoc.atomic.add(n, 'k', -1) YIELD newValue RETURN newValue",
     UNIQUE_P),
    ("apoc.atomic.add", "type", "MATCH (n:T) CALL apoc.atomic.add(n, 't', 0.5) YIELD newValue RETURN newValue",
     TYPE_T),
    ("apoc.atomic.subtract", "rel unique",
     "MATCH ()-[r:R {k: 2}]->() CALL apoc.atomic.subtract(r, 'k', 1) YIELD newValue RETURN newValue", UNIQUE_R),
    # refactorings
    ("apoc.refactor.rename.label", "unique", "CALL apoc.refactor.rename.label('Z', 'P')", UNIQUE_P),
    ("apoc.refactor.rename.label", "exists", "CALL apoc.refactor.rename.label('Z2', 'Q')", EXISTS_Q),
    ("apoc.refactor.rename.nodeProperty", "unique", "CALL apoc.refactor.rename.nodeProperty('kk', 'k')", UNIQUE_P),
    ("apoc.refactor.rename.nodeProperty", "exists", "CALL apoc.refactor.rename.nodeProperty('e', 'e2')", EXISTS_Q),
    ("apoc.refactor.rename.typeProperty", "rel exists",
     "CALL apoc.refactor.rename.typeProperty('e', 'e2')", EXISTS_RE),
    ("apoc.refactor.cloneNodes", "unique",
     "MATCH (n:P {k: 1}) CALL apoc.refactor.cloneNodes([n]) YIELD output RETURN output", UNIQUE_P),
    ("apoc.refactor.cloneNodes", "node key",
     "MATCH (n:K {a: 1}) CALL apoc.refactor.cloneNodes([n]) YIELD output RETURN output", KEY_TUPLE),
    ("apoc.refactor.cloneNodes", "rel unique",
     "MATCH (n:X {name: 'x1'}) CALL apoc.refactor.cloneNodes([n], true) YIELD output RETURN output", UNIQUE_R),
    ("apoc.refactor.extractNode", "unique",
     "MATCH ()-[r:S]->() CALL apoc.refactor.extractNode(r, ['P'], 'IN', 'OUT') YIELD output RETURN output", UNIQUE_P),
    ("apoc.refactor.setType", "rel unique",
     "MATCH ()-[r:S]->() CALL apoc.refactor.setType(r, 'R') YIELD output RETURN output", UNIQUE_R),
    ("apoc.refactor.mergeNodes", "unique",
     "MATCH (a:P {k: 2}), (b:Z) CALL apoc.refactor.mergeNodes([a, b], {properties: 'overwrite'}) YIELD node "
     "RETURN node", UNIQUE_P),
    ("apoc.refactor.categorize", "exists", "CALL apoc.refactor.categorize('name', 'IN', true, 'Q', 'name', [], 1)",
     EXISTS_Q),
    ("apoc.refactor.setType", "rel exists",
     "MATCH ()-[r:S]->() CALL apoc.refactor.setType(r, 'RE') YIELD output RETURN output", EXISTS_RE),
    # generators and nested statements
    ("apoc.generate.complete", "exists", "CALL apoc.generate.complete(3, 'Q', 'E')", EXISTS_Q),
    ("apoc.generate.complete", "rel exists", "CALL apoc.generate.complete(3, 'N', 'RE')", EXISTS_RE),
    ("apoc.nodes.link", "rel exists",
     "MATCH (n:X) WITH collect(n) AS xs CALL apoc.nodes.link(xs, 'RE') RETURN size(xs)", EXISTS_RE),
    ("apoc.periodic.iterate", "unique",
     "CALL apoc.periodic.iterate('UNWIND [5, 1] AS x RETURN x', "
     "'CALL apoc.create.node([\"P\"], {k: $x}) YIELD node RETURN node', {batchSize: 1})", UNIQUE_P),
    ("apoc.cypher.doIt", "unique",
     "CALL apoc.cypher.doIt('CALL apoc.create.node([\"P\"], {k: 1}) YIELD node RETURN node', {}) YIELD value "
     "RETURN value", UNIQUE_P),
    # importers
    ("apoc.import.json", "unique", "CALL apoc.import.json($json)", UNIQUE_P),
    ("apoc.import.json", "rel unique", "CALL apoc.import.json($json)", UNIQUE_R),
    ("apoc.import.csv", "unique",
     "CALL apoc.import.csv([{fileName: $csv_nodes, labels: ['P']}], [], {})", UNIQUE_P),
    ("apoc.import.csv", "type",
     "CALL apoc.import.csv([{fileName: $csv_nodes, labels: ['T']}], [], {})", TYPE_T),
    ("apoc.import.csv", "exists",
     "CALL apoc.import.csv([{fileName: $csv_nodes, labels: ['Q']}], [], {})", EXISTS_Q),
    ("apoc.import.csv", "rel unique",
     "CALL apoc.import.csv([{fileName: $csv_nodes, labels: ['N']}], [{fileName: $csv_rels, type: 'R'}], {})",
     UNIQUE_R),
    ("apoc.import.csv", "rel exists",
     "CALL apoc.import.csv([{fileName: $csv_nodes, labels: ['N']}], [{fileName: $csv_rels, type: 'RE'}], {})",
     EXISTS_RE),
    ("apoc.import.graphml", "type", "CALL apoc.import.graphml($graphml, {readLabels: true})", TYPE_T),
    ("apoc.import.xml", "unique", "CALL apoc.import.xml($xml, {})", "already exists with label `XmlTag`"),
    # algorithm and catalog write-back
    ("pelmanor.degree.write", "unique", "CALL pelmanor.degree.write({nodeLabels: ['P'], writeProperty: 'k'})",
     UNIQUE_P),
    ("gds.degree.write", "unique",
     "CALL gds.graph.project('g', 'P', '*') YIELD graphName "
     "CALL gds.degree.write('g', {writeProperty: 'k'}) YIELD nodePropertiesWritten RETURN nodePropertiesWritten",
     UNIQUE_P),
    ("gds.graph.nodeProperties.write", "unique",
     "CALL gds.graph.project('g', 'P', '*') YIELD graphName "
     "CALL gds.degree.mutate('g', {mutateProperty: 'k'}) YIELD nodePropertiesWritten "
     "CALL gds.graph.nodeProperties.write('g', ['k']) YIELD propertiesWritten RETURN propertiesWritten", UNIQUE_P),
    # the Cypher and GQL writers, for comparison
    ("CREATE", "unique", "CREATE (:P {k: 1})", UNIQUE_P),
    ("SET", "type", "MATCH (n:T) SET n.t = 'one'", TYPE_T),
    ("REMOVE", "exists", "MATCH (n:Q) REMOVE n.e", EXISTS_Q),
    ("MERGE", "rel unique", X1 + "MERGE (b)-[:R {k: 1}]->(a)", UNIQUE_R),
    ("GQL INSERT", "node key", "gql:INSERT (:K {a: 1, b: 1})", KEY_TUPLE),
    # the end of a statement: existence checked over what it wrote, uniqueness and types at once
    ("statement end", "created without", "CREATE (n:Q)", EXISTS_Q),
    ("statement end", "set then removed", "CREATE (n:Q) SET n.e = 1 REMOVE n.e", EXISTS_Q),
    ("statement end", "emptied", "MATCH (n:Q) SET n = {}", EXISTS_Q),
    ("statement end", "replaced", "MATCH (n:Q) SET n = {x: 1}", EXISTS_Q),
    ("statement end", "set to null", "MATCH (n:Q) SET n.e = null", EXISTS_Q),
    ("statement end", "label added", "CREATE (n {x: 1}) SET n:Q", EXISTS_Q),
    ("statement end", "second creation", "CREATE (n:Q) SET n.e = 1 CREATE (m:Q)", EXISTS_Q),
    ("statement end", "procedure", "CALL apoc.create.node(['Q'], {}) YIELD node SET node.x = 1", EXISTS_Q),
    ("statement end", "node key merged", "MERGE (n:K {a: 5})", KEY_MISSING),
    ("statement end", "node key removed", "MATCH (n:K {a: 2}) REMOVE n.b", KEY_MISSING),
    ("statement end", "rel created", X1 + "CREATE (a)-[r:RE]->(b)", EXISTS_RE),
    ("statement end", "rel procedure",
     X1 + "CALL apoc.create.relationship(a, 'RE', {}, b) YIELD rel SET rel.x = 1", EXISTS_RE),
    ("statement end", "rel emptied", "MATCH ()-[r:RE]->() SET r = {}", EXISTS_RE),
    ("statement end", "batch",
     "UNWIND [1, 2] AS i CALL { WITH i CREATE (n:Q) SET n.e = CASE i WHEN 1 THEN 1 END } IN TRANSACTIONS OF 1 ROW",
     EXISTS_Q),
    ("statement end", "unique at once", "CREATE (n:P {k: 1}) SET n.k = 50", UNIQUE_P),
    ("statement end", "type at once", "CREATE (n:T {t: 'one'}) SET n.t = 1", TYPE_T),
    ("statement end", "node key at once", "MERGE (n:K {a: 1, b: 1, c: 1}) SET n.a = 9", KEY_TUPLE),
]


def write_files(folder, writer, kind):
    """The input files of an importer case: each holds one element that breaks the constraint kind, after
    others that do not, so a partial import would show."""
    files = {}
    nodes = os.path.join(folder, "nodes.csv")
    rels = os.path.join(folder, "rels.csv")
    with open(nodes, "w") as f:
        if kind == "type":
            f.write("id:ID,t\nn1,5\nn2,five\n")
        elif kind == "exists":
            f.write("id:ID,e:int\nn1,5\nn2,\n")
        else:
            f.write("id:ID,k:int\nn1,5\nn2,1\n")
    with open(rels, "w") as f:
        if kind == "rel exists":
            f.write(":START_ID,:END_ID,e:int\nn1,n2,5\nn2,n1,\n")
        else:
            f.write(":START_ID,:END_ID,k:int\nn1,n2,5\nn2,n1,1\n")
    files["csv_nodes"], files["csv_rels"] = nodes, rels
    files["json"] = os.path.join(folder, "import.json")
    with open(files["json"], "w") as f:
        if kind == "rel unique":
            f.write('{"type":"node","id":"100","labels":["N"],"properties":{}}\n'
                    '{"type":"node","id":"101","labels":["N"],"properties":{}}\n'
                    '{"type":"relationship","id":"200","label":"R","properties":{"k":5},'
                    '"start":{"id":"100","labels":["N"]},"end":{"id":"101","labels":["N"]}}\n'
                    '{"type":"relationship","id":"201","label":"R","properties":{"k":1},'
                    '"start":{"id":"101","labels":["N"]},"end":{"id":"100","labels":["N"]}}\n')
        else:
            f.write('{"type":"node","id":"100","labels":["P"],"properties":{"k":5}}\n'
                    '{"type":"node","id":"101","labels":["P"],"properties":{"k":1}}\n')
    files["graphml"] = os.path.join(folder, "import.graphml")
    with open(files["graphml"], "w") as f:
        f.write(textwrap.dedent("""\
            <?xml version="1.0" encoding="UTF-8"?>
            <graphml xmlns="http://graphml.graphdrawing.org/xmlns">
            <key id="t" for="node" attr.name="t"/>
            <graph id="G" edgedefault="directed">
            <node id="n0" labels=":T"><data key="labels">:T</data></node>
            <node id="n1" labels=":T"><data key="labels">:T</data><data key="t">one</data></node>
            </graph>
            </graphml>
            """))
    files["xml"] = os.path.join(folder, "import.xml")
    with open(files["xml"], "w") as f:
        # Each element becomes an XmlTag node named after it: two of one name break the uniqueness.
        f.write("<Q><Q/></Q>\n")
    return files


def snapshot(tx):
    nodes = tx.execute("MATCH (n) RETURN id(n) AS id, labels(n) AS l, properties(n) AS p ORDER BY id").data()
    rels = tx.execute("MATCH (a)-[r]->(b) RETURN id(r) AS id, type(r) AS t, id(a) AS a, id(b) AS b, "
                      "properties(r) AS p ORDER BY id").data()
    return nodes, rels


def good_marks(tx):
    return tx.execute("MATCH (g:Good) RETURN g.i AS i ORDER BY i").data()


def with_seeded_db(path, body):
    """Opens a database with the constraints and the seed graph committed, runs `body` in a transaction and
    commits it."""
    db = pelmanor.open(path)
    try:
        with db.begin() as tx:
            for c in CONSTRAINTS:
                tx.execute(c)
            tx.commit()
        with db.begin() as tx:
            tx.execute(SEED)
            tx.commit()
        with db.begin() as tx:
            body(tx)
            tx.commit()
    finally:
        db.close()


@pytest.mark.parametrize("writer,kind,statement,expected", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_writer_breaking_a_constraint_fails_its_statement_only(tmp_path, writer, kind, statement, expected):
    path = str(tmp_path / "db.pmdb")
    files = write_files(str(tmp_path), writer, kind)
    before = None

    def body(tx):
        nonlocal before
        tx.execute("CREATE (:Good {i: 1})")
        before = snapshot(tx)
        params = {name: value for name, value in files.items() if "$" + name in statement}
        dialect = "gql" if statement.startswith("gql:") else None
        with pytest.raises(Exception) as failure:
            tx.execute(statement.removeprefix("gql:"), params or None, dialect=dialect).data()
        assert expected in str(failure.value), str(failure.value)
        # The statement is undone: nothing of it is left, nothing else changed.
        assert snapshot(tx) == before
        # The transaction goes on and commits its other statements.
        tx.execute("CREATE (:Good {i: 2})")
    with_seeded_db(path, body)
    db = pelmanor.open(path)
    try:
        with db.begin() as tx:
            assert good_marks(tx) == [{"i": 1}, {"i": 2}]
            after = snapshot(tx)
            assert after[0] == before[0] + [n for n in after[0] if n["l"] == ["Good"] and n["p"] == {"i": 2}]
            assert after[1] == before[1]
    finally:
        db.close()


# The same writes without a conflict succeed: the checks refuse only what breaks a constraint.
@pytest.mark.parametrize("statement", [
    "CALL apoc.create.node(['P'], {k: 10}) YIELD node RETURN node",
    "CALL apoc.create.nodes(['P'], [{k: 11}, {k: 12}]) YIELD node RETURN node",
    "MATCH (n:P {k: 2}) CALL apoc.create.setProperty(n, 'k', 13) YIELD node RETURN node",
    "MATCH (n:P {k: 2}) CALL apoc.atomic.add(n, 'k', 20) YIELD newValue RETURN newValue",
    "CALL apoc.refactor.rename.label('Z2', 'W')",
    "CALL apoc.merge.node(['Q'], {e: 4}) YIELD node RETURN node",
    X1 + "CALL apoc.create.relationship(a, 'R', {k: 30}, b) YIELD rel RETURN rel",
    "MATCH (n:P {k: 1}) CALL apoc.refactor.cloneNodes([n], false, ['k']) YIELD output RETURN output",
])
def test_writes_that_keep_the_constraints_succeed(tmp_path, statement):
    db = pelmanor.open(str(tmp_path / "db.pmdb"))
    try:
        with db.begin() as tx:
            for c in CONSTRAINTS:
                tx.execute(c)
            tx.commit()
        with db.begin() as tx:
            tx.execute(SEED)
            before = snapshot(tx)
            tx.execute(statement).data()
            assert snapshot(tx) != before
            tx.commit()
    finally:
        db.close()


# In batches of CALL { } IN TRANSACTIONS the batch whose procedure broke a constraint is undone alone.
def test_batch_breaking_a_constraint_is_undone_alone(tmp_path):
    path = str(tmp_path / "db.pmdb")
    db = pelmanor.open(path)
    try:
        with db.begin() as tx:
            tx.execute(CONSTRAINTS[0])
            tx.commit()
        with db.begin() as tx:
            tx.execute("CREATE (:P {k: 1})")
            statuses = tx.execute(
                "UNWIND [3, 1, 4] AS x CALL { WITH x CALL apoc.create.nodes(['P'], [{k: x + 10}, {k: x}]) "
                "YIELD node RETURN node } IN TRANSACTIONS OF 1 ROW ON ERROR CONTINUE REPORT STATUS AS s "
                "RETURN s.committed AS c, s.errorMessage AS e").data()
            failed = [r for r in statuses if r["c"] is False]
            assert len(failed) == 1 and UNIQUE_P in failed[0]["e"], statuses
            tx.commit()
    finally:
        db.close()
    db = pelmanor.open(path)
    try:
        with db.begin() as tx:
            assert tx.execute("MATCH (n:P) RETURN n.k AS k ORDER BY k").data() == [
                {"k": 1}, {"k": 3}, {"k": 4}, {"k": 13}, {"k": 14}]
    finally:
        db.close()


# Existence (and the existence half of a node key) is checked when the statement ends, over what it wrote: a
# statement may create an entity and give it its required property by a later clause, and one that ends with
# the property missing fails with the error it always had and is undone (those cases are in CASES, as the
# statement's end). Uniqueness and types stay checked at once, at the write that breaks them, even when a
# later clause would mend it.
REQUIRED_AT_END_SUCCEEDS = [
    "CREATE (n:Q) SET n.e = 1",
    "MERGE (n:Q {x: 1}) ON CREATE SET n.e = 1",
    "CALL apoc.create.node(['Q'], {}) YIELD node SET node.e = 1",
    "CALL apoc.merge.node(['Q'], {x: 2}) YIELD node SET node.e = 2",
    "CREATE (n) SET n:Q SET n.e = 1",
    "MATCH (n:Q) REMOVE n.e SET n.e = 5",
    "MATCH (n:Q) SET n = {} SET n.e = 6",
    "CREATE (n:Q {e: 1}) WITH n DELETE n",
    "MERGE (n:K {a: 5}) ON CREATE SET n.b = 5",
    X1 + "CREATE (a)-[r:RE]->(b) SET r.e = 1",
    X1 + "CALL apoc.create.relationship(a, 'RE', {}, b) YIELD rel SET rel.e = 1",
    "UNWIND [1, 2] AS i CALL { WITH i CREATE (n:Q) SET n.e = i } IN TRANSACTIONS OF 1 ROW",
]


@pytest.mark.parametrize("statement", REQUIRED_AT_END_SUCCEEDS)
def test_required_property_given_later_in_the_statement_succeeds(tmp_path, statement):
    def body(tx):
        before = snapshot(tx)
        tx.execute(statement).data()
        after = snapshot(tx)
        if "DELETE" not in statement:
            assert after != before
        # Every entity under an existence constraint has its property.
        assert tx.execute("MATCH (n:Q) WHERE n.e IS NULL RETURN count(n) AS c").data() == [{"c": 0}]
        assert tx.execute("MATCH (n:K) WHERE n.a IS NULL OR n.b IS NULL RETURN count(n) AS c").data() == [{"c": 0}]
        assert tx.execute("MATCH ()-[r:RE]->() WHERE r.e IS NULL RETURN count(r) AS c").data() == [{"c": 0}]
    with_seeded_db(str(tmp_path / "db.pmdb"), body)


# A batch of CALL { } IN TRANSACTIONS ends as a statement does: the batch that ends without the property
# fails alone and the others keep what they wrote.
def test_batch_ending_without_a_required_property_is_undone_alone(tmp_path):
    def body(tx):
        statuses = tx.execute(
            "UNWIND [1, 2, 3] AS i CALL { WITH i CREATE (n:Q {i: i}) SET n.e = CASE WHEN i <> 2 THEN i END } "
            "IN TRANSACTIONS OF 1 ROW ON ERROR CONTINUE REPORT STATUS AS s "
            "RETURN i, s.committed AS c, s.errorMessage AS e ORDER BY i").data()
        assert [(r["i"], r["c"]) for r in statuses] == [(1, True), (2, False), (3, True)]
        assert EXISTS_Q in statuses[1]["e"]
        assert tx.execute("MATCH (n:Q) WHERE n.i IS NOT NULL RETURN n.i AS i, n.e AS e ORDER BY i").data() == [
            {"i": 1, "e": 1}, {"i": 3, "e": 3}]
    with_seeded_db(str(tmp_path / "db.pmdb"), body)


# A writer killed while it writes under constraints: what comes back at the next open is every committed
# statement and nothing of the one in flight, and the constraints hold.
CRASH_CHILD = r"""
import sys, pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    tx.execute("CREATE CONSTRAINT p_unique FOR (n:P) REQUIRE n.k IS UNIQUE")
    tx.execute("CREATE CONSTRAINT q_exists FOR (n:Q) REQUIRE n.e IS NOT NULL")
    tx.execute("CREATE CONSTRAINT r_unique FOR ()-[r:R]-() REQUIRE r.k IS UNIQUE")
    tx.commit()
batch = 0
while batch < 500:  # killed long before; bounded all the same
    with db.begin() as tx:
        base = batch * 1000
        tx.execute("UNWIND range($b, $b + 999) AS i CALL apoc.create.node(['P'], {k: i}) YIELD node "
                   "RETURN count(*)", {"b": base})
        for bad in ("CALL apoc.create.node(['P'], {k: $b})",
                    "MATCH (n:P {k: $b}) CALL apoc.create.removeLabels(n, ['P']) YIELD node "
                    "CALL apoc.create.addLabels(node, ['Q']) YIELD node AS q RETURN q",
                    "MATCH (a:P {k: $b}), (c:P {k: $b + 1}) CALL apoc.create.relationship(a, 'R', {k: $b}, c) "
                    "YIELD rel WITH a, c CALL apoc.create.relationship(c, 'R', {k: $b}, a) YIELD rel RETURN rel",
                    "CALL apoc.merge.node(['Q'], {x: $b}) YIELD node RETURN node"):
            try:
                tx.execute(bad, {"b": base}).data()
                print("NOT REFUSED", bad, flush=True)
            except Exception:
                pass
        tx.execute("MATCH (a:P {k: $b}), (c:P {k: $b + 1}) CALL apoc.create.relationship(a, 'R', {k: $b}, c) "
                   "YIELD rel RETURN rel", {"b": base})
        tx.commit()
    print("committed", batch, flush=True)
    batch += 1
"""


def test_procedure_writes_under_constraints_survive_a_kill(tmp_path):
    path = str(tmp_path / "crash.pmdb")
    proc = subprocess.Popen([sys.executable, "-c", CRASH_CHILD, path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=os.environ)
    committed = -1
    try:
        while committed < 4:
            line = proc.stdout.readline()
            assert line, proc.stderr.read()
            assert not line.startswith("NOT REFUSED"), line
            committed = int(line.split()[1])
        os.kill(proc.pid, signal.SIGKILL)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == -signal.SIGKILL
    db = pelmanor.open(path)
    try:
        with db.begin() as tx:
            n = tx.execute("MATCH (n:P) RETURN count(n) AS c, count(DISTINCT n.k) AS d, min(n.k) AS lo, "
                           "max(n.k) AS hi").data()[0]
            batches = n["c"] // 1000
            # Whole batches only: the one in flight left nothing.
            assert n["c"] == batches * 1000 and batches >= committed + 1, n
            assert n["d"] == n["c"] and n["lo"] == 0 and n["hi"] == batches * 1000 - 1, n
            assert tx.execute("MATCH (n:Q) RETURN count(n) AS c").data() == [{"c": 0}]
            rels = tx.execute("MATCH ()-[r:R]->() RETURN count(r) AS c, count(DISTINCT r.k) AS d").data()[0]
            assert rels == {"c": batches, "d": batches}
            # The constraints are still in force after the replay.
            with pytest.raises(Exception, match="already exists with label `P`"):
                tx.execute("CALL apoc.create.node(['P'], {k: 0})").data()
    finally:
        db.close()
