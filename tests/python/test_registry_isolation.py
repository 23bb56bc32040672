"""The process-wide registries across two databases open in one process. A node or relationship a registry keeps
(the static value store, a trigger's params and selector, a pipeline's configuration) is a value: it reads
with the labels, type and properties it had when it was stored, in every database, and nothing read or
written through it reaches a stored element of the database that reads it, which may well have a node of
the same id."""

import pytest

import pelmanor
from query_helpers import rows


@pytest.fixture
def two(tmp_path):
    """Database A with (:A {name: 'a'})-[:RA {w: 1}]->(:A {name: 'a2'}) and database B with nodes of the same ids
    but other data; the registries are emptied afterwards."""
    a = pelmanor.open(str(tmp_path / "a.pmdb"))
    b = pelmanor.open(str(tmp_path / "b.pmdb"))
    rows(a, "CREATE (:A {name: 'a'})-[:RA {w: 1}]->(:A {name: 'a2'})")
    rows(b, "CREATE (:B {name: 'b'})-[:RB {w: 2}]->(:B {name: 'b2'})")
    # The fixture relies on both databases numbering their elements alike.
    assert rows(a, "MATCH (n) RETURN id(n) AS i ORDER BY i") == rows(b, "MATCH (n) RETURN id(n) AS i ORDER BY i")
    yield a, b
    rows(a, "CALL apoc.trigger.removeAll()")
    for entry in rows(a, "CALL apoc.static.list() YIELD key RETURN key"):
        rows(a, "CALL apoc.static.set($k, null)", {"k": entry["key"]})
    for p in rows(a, "CALL pelmanor.ml.pipeline.list() YIELD name RETURN name"):
        rows(a, "CALL pelmanor.ml.pipeline.drop($p)", {"p": p["name"]})
    a.close()
    b.close()


B_GRAPH = [{"l": ["B"], "p": {"name": "b"}}, {"l": ["B"], "p": {"name": "b2"}}]
B_READ = "MATCH (n) RETURN labels(n) AS l, properties(n) AS p ORDER BY p.name"
B_RELS = "MATCH ()-[r]->() RETURN type(r) AS t, properties(r) AS p"

STORED = {"l": ["A"], "p": {"name": "a"}}
STORED_REL = {"t": "RA", "p": {"w": 1}, "s": "a", "e": "a2"}

# How each registry takes a node `n` and a relationship `r` of A, and how a database reads them back: one row
# with the node as `n` and the relationship as `r`.
STATIC_STORE = ("MATCH (n {name: 'a'})-[r]->() CALL apoc.static.set('n', n) YIELD value "
                "CALL apoc.static.set('r', r) YIELD value AS v2 RETURN 1")
TRIGGER_STORE = ("MATCH (n {name: 'a'})-[r]->() CALL apoc.trigger.add('t', 'RETURN 1', {phase: 'rollback', n: n}, "
                 "{params: {n: n, r: r}}) YIELD name RETURN name")
PIPELINE_STORE = ("MATCH (n {name: 'a'})-[r]->() CALL pelmanor.ml.pipeline.nodeClassification.create('p') YIELD name "
                  "CALL pelmanor.ml.pipeline.nodeClassification.addNodeProperty('p', 'pageRank', {n: n, r: r}) "
                  "YIELD name AS n2 RETURN 1")
REGISTRIES = [
    pytest.param(STATIC_STORE, "RETURN apoc.static.get('n') AS n, apoc.static.get('r') AS r", id="static-function"),
    pytest.param(STATIC_STORE,
                 "CALL apoc.static.get('n') YIELD value AS n CALL apoc.static.get('r') YIELD value AS r RETURN n, r",
                 id="static-procedure"),
    pytest.param(STATIC_STORE, "WITH apoc.static.getAll('') AS m RETURN m.n AS n, m.r AS r", id="static-getAll"),
    pytest.param(STATIC_STORE,
                 "CALL apoc.static.list('') YIELD key, value WITH collect([key, value]) AS kv "
                 "RETURN [x IN kv WHERE x[0] = 'n'][0][1] AS n, [x IN kv WHERE x[0] = 'r'][0][1] AS r",
                 id="static-list"),
    pytest.param(TRIGGER_STORE, "CALL apoc.trigger.list() YIELD params RETURN params.n AS n, params.r AS r",
                 id="trigger-params"),
    pytest.param(TRIGGER_STORE, "CALL apoc.trigger.list() YIELD selector, params RETURN selector.n AS n, params.r AS r",
                 id="trigger-selector"),
    pytest.param(PIPELINE_STORE,
                 "CALL pelmanor.ml.pipeline.nodeClassification.configureSplit('p', {}) YIELD nodePropertySteps "
                 "WITH nodePropertySteps[0].config AS c RETURN c.n AS n, c.r AS r",
                 id="pipeline-config"),
]


@pytest.mark.parametrize("store,read", REGISTRIES)
def test_a_kept_element_reads_as_it_was_stored_in_every_database(two, store, read):
    a, b = two
    rows(a, store)
    shown = "WITH n, r RETURN labels(n) AS l, properties(n) AS p, type(r) AS t, properties(r) AS rp, " \
            "startNode(r).name AS s, endNode(r).name AS e"
    # Read in B: A's data, never B's node or relationship of the same id.
    for db in (b, a):
        got = rows(db, f"CALL {{ {read} }} {shown}")
        assert got == [{"l": STORED["l"], "p": STORED["p"], "t": STORED_REL["t"], "rp": STORED_REL["p"],
                         "s": STORED_REL["s"], "e": STORED_REL["e"]}]
    # A's node changes afterwards; the kept value keeps what it had.
    rows(a, "MATCH (n {name: 'a'}) SET n.name = 'changed', n:Other")
    assert rows(b, f"CALL {{ {read} }} RETURN n.name AS name, labels(n) AS l") == [{"name": "a", "l": ["A"]}]
    assert rows(b, B_READ) == B_GRAPH


WRITES_THROUGH = [
    pytest.param("SET n.x = 1", id="set-property"),
    pytest.param("SET n:Hit", id="set-label"),
    pytest.param("SET n += {x: 1}", id="merge-properties"),
    pytest.param("REMOVE n.name", id="remove-property"),
    pytest.param("SET r.x = 1", id="set-relationship-property"),
    pytest.param("DETACH DELETE n", id="delete-node"),
    pytest.param("DELETE r", id="delete-relationship"),
    pytest.param("CALL apoc.create.setProperty(n, 'x', 1) YIELD node RETURN node", id="procedure-write"),
    pytest.param("CREATE (n)-[:NEW]->(:New)", id="create-from"),
]


@pytest.mark.parametrize("write", WRITES_THROUGH)
def test_no_write_through_a_kept_element_reaches_the_reading_database(two, write):
    a, b = two
    rows(a, STATIC_STORE)
    with b.begin() as tx:
        try:
            tx.execute(f"WITH apoc.static.get('n') AS n, apoc.static.get('r') AS r {write}")
        except pelmanor.PelmanorError:
            pass  # refused is as good as nothing written: what matters is B's graph below
        tx.commit()
    assert rows(b, B_READ) == B_GRAPH
    assert rows(b, B_RELS) == [{"t": "RB", "p": {"w": 2}}]
    assert rows(a, "MATCH (n) RETURN labels(n) AS l, properties(n) AS p ORDER BY p.name") == [
        {"l": ["A"], "p": {"name": "a"}}, {"l": ["A"], "p": {"name": "a2"}}]


def test_a_trigger_firing_in_another_database_sees_the_stored_values(two):
    a, b = two
    rows(a, "MATCH (n {name: 'a'}) CALL apoc.trigger.add('mark', "
            "'UNWIND $createdNodes AS c SET c.from = $n.name, c.labels = labels($n)', {}, {params: {n: n}}) "
            "YIELD name RETURN name")
    rows(b, "CREATE (:Z)")
    assert rows(b, "MATCH (z:Z) RETURN z.from AS f, z.labels AS l") == [{"f": "a", "l": ["A"]}]
    assert rows(b, "MATCH (n:B) RETURN labels(n) AS l, properties(n) AS p ORDER BY p.name") == B_GRAPH
    # A trigger that writes through its parameter writes no stored node of the database it fires on.
    rows(a, "CALL apoc.trigger.remove('mark')")
    rows(a, "MATCH (n {name: 'a'}) CALL apoc.trigger.add('poke', 'WITH $n AS n SET n.poked = true', {}, {params: {n: n}}) "
            "YIELD name RETURN name")
    with b.begin() as tx:
        try:
            tx.execute("CREATE (:Y)")
        except pelmanor.PelmanorError:
            pass
        tx.commit()
    assert rows(b, "MATCH (n:B) RETURN labels(n) AS l, properties(n) AS p ORDER BY p.name") == B_GRAPH
    assert rows(a, "MATCH (n) WHERE n.poked IS NOT NULL RETURN count(n) AS c") == [{"c": 0}]


def test_paths_and_lists_keep_one_twin_per_element(two):
    a, b = two
    rows(a, "MATCH p = (x {name: 'a'})-[r]->(y) CALL apoc.static.set('p', {path: p, again: [x, x, r]}) "
            "YIELD value RETURN 1")
    got = rows(b, "WITH apoc.static.get('p') AS v RETURN [n IN nodes(v.path) | n.name] AS names, "
                  "v.again[0] = v.again[1] AS same, id(v.again[0]) = id(nodes(v.path)[0]) AS shared, "
                  "id(startNode(v.again[2])) = id(v.again[0]) AS ends, "
                  "id(v.again[0]) IN COLLECT { MATCH (m:B) RETURN id(m) } AS clash")
    assert got == [{"names": ["a", "a2"], "same": True, "shared": True, "ends": True, "clash": False}]
