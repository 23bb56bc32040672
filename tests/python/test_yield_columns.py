"""A YIELD item must name one of the procedure's output columns, wherever those are known; and a
procedure's reported configuration shows only what the caller can set."""

import pytest

import pelmanor


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    database = pelmanor.open(str(tmp_path_factory.mktemp("yield") / "g.pmdb"))
    with database.begin() as tx:
        tx.execute("UNWIND range(0, 5) AS i CREATE (:N {i: i})")
        tx.execute("MATCH (a:N), (b:N) WHERE b.i = a.i + 1 CREATE (a)-[:R]->(b)")
        tx.execute("CALL gds.graph.project('g', 'N', 'R')")
        tx.commit()
    yield database
    database.close()


def run(db, query):
    with db.begin() as tx:
        return tx.execute(query).data()


# (statement, the misspelt output it names or None when it runs)
YIELD_CASES = [
    ("CALL db.labels() YIELD label RETURN label", None),
    ("CALL db.labels() YIELD nope RETURN nope", "nope"),
    ("CALL db.labels() YIELD label AS l, labels RETURN l", "labels"),
    ("CALL db.propertyKeys() YIELD propertyKey RETURN propertyKey", None),
    ("CALL dbms.components() YIELD name, versions, edition RETURN name", None),
    ("CALL dbms.components() YIELD version RETURN version", "version"),
    # the algorithm catalogue, in each mode
    ("CALL gds.louvain.stats('g') YIELD communityCount RETURN communityCount", None),
    ("CALL gds.louvain.stats('g') YIELD componentCount RETURN componentCount", "componentCount"),
    ("CALL gds.wcc.stream('g') YIELD nodeId, componentId RETURN count(*) AS c", None),
    ("CALL gds.wcc.stream('g') YIELD nodeId, communityId RETURN count(*) AS c", "communityId"),
    ("CALL gds.pageRank.mutate('g', {mutateProperty: 'pr'}) YIELD nodePropertiesWritten RETURN 1 AS one", None),
    ("CALL gds.pageRank.stats('g') YIELD mean, nodeCount RETURN mean", None),
    ("CALL gds.pageRank.stats('g') YIELD centralityDistribution RETURN 1 AS one", "centralityDistribution"),
    ("CALL gds.graph.list() YIELD graphName RETURN graphName", None),
    ("CALL gds.graph.list() YIELD name RETURN name", "name"),
    # the extended library
    ("CALL apoc.meta.stats() YIELD labelCount, relTypeCount RETURN labelCount", None),
    ("CALL apoc.meta.stats() YIELD labelsCount RETURN labelsCount", "labelsCount"),
    ("CALL apoc.help('meta') YIELD name, text RETURN count(*) AS c", None),
    ("CALL apoc.help('meta') YIELD description RETURN description", "description"),
    # inside a larger statement the check holds as well
    ("MATCH (n:N) WITH n LIMIT 1 CALL db.labels() YIELD lable RETURN lable", "lable"),
    ("CALL { CALL db.labels() YIELD labelz RETURN labelz } RETURN labelz", "labelz"),
]


@pytest.mark.parametrize("query, unknown", YIELD_CASES, ids=[c[0][:60] for c in YIELD_CASES])
def test_yield_names_a_column_of_the_procedure(db, query, unknown):
    if unknown is None:
        run(db, query)
        return
    with pytest.raises(pelmanor.PelmanorError) as caught:
        run(db, query)
    assert str(caught.value) == f"syntax error at position 0: Unknown procedure output: `{unknown}`"


def test_a_misspelt_yield_fails_before_anything_is_written(db):
    with pytest.raises(pelmanor.PelmanorError, match="Unknown procedure output: `nodePropertiesWriten`"):
        run(db, "CALL gds.pageRank.write('g', {writeProperty: 'score'}) YIELD nodePropertiesWriten RETURN 1")
    assert run(db, "MATCH (n:N) WHERE n.score IS NOT NULL RETURN count(n) AS c") == [{"c": 0}]


def test_yield_of_every_declared_column_runs(db):
    # Without YIELD the call binds every declared column; naming all of them must be accepted too.
    for call in ["db.labels()", "dbms.components()", "gds.louvain.stats('g')", "gds.pageRank.stream('g')",
                 "apoc.meta.stats()", "gds.graph.list()"]:
        with db.begin() as tx:
            columns = tx.execute(f"CALL {call}").columns
        assert columns, call
        yielded = ", ".join(f"`{c}`" for c in columns)
        with db.begin() as tx:
            assert tx.execute(f"CALL {call} YIELD {yielded} RETURN *").columns, call


@pytest.mark.parametrize("algorithm, mode", [
    ("pageRank", "stats"), ("pageRank", "mutate"), ("pageRank", "write"),
    ("dag.topologicalSort", "stats"), ("louvain", "stats"), ("louvain", "write"),
])
def test_configuration_shows_no_internal_keys(db, algorithm, mode):
    extra = {"mutate": f", mutateProperty: 'm_{mode}'", "write": ", writeProperty: 'w'"}.get(mode, "")
    rows = run(db, f"CALL gds.{algorithm}.{mode}('g', {{maxIterations: 5{extra}}}) YIELD configuration "
                   "RETURN configuration")
    assert rows
    for row in rows:
        assert not [k for k in row["configuration"] if k.startswith("__")], row["configuration"]
        assert row["configuration"].get("maxIterations") == 5
