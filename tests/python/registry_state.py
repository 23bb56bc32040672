"""The process-wide registries as one comparable value, a known starting content for them, and the changes
each registry can be asked for, chained into one statement. Shared by the tests of taking registry changes
back and by the child processes they interrupt (registries belong to a process, so a child sets up and reads
its own)."""

import pelmanor

# Each registry with the calls that change it, in an order where later calls touch what earlier ones changed:
# undoing them newest first must bring back the starting content exactly, also where a dropped entry comes
# back and earlier changes to it must then be taken back too.
CHANGES = {
    "static": [
        "CALL apoc.static.set('k', 2) YIELD value",
        "CALL apoc.static.set('fresh', [1, 2]) YIELD value",
        "CALL apoc.static.set('gone', null) YIELD value",
    ],
    "triggers": [
        "CALL apoc.trigger.add('t1', 'RETURN 1', {}) YIELD name",
        "CALL apoc.trigger.add('t0', 'RETURN 2', {}) YIELD name",
        "CALL apoc.trigger.pause('t2') YIELD name",
        "CALL apoc.trigger.remove('t2') YIELD name",
        "CALL apoc.trigger.removeAll() YIELD name",
        "CALL apoc.trigger.add('t3', 'RETURN 3', {}) YIELD name",
    ],
    "jobs": [
        "CALL apoc.periodic.submit('j1', 'RETURN 1') YIELD name",
        "CALL apoc.periodic.submit('j0', 'RETURN 2') YIELD name",
        "CALL apoc.periodic.cancel('j2') YIELD name",
    ],
    "graph catalog": [
        "CALL gds.degree.mutate('base', {mutateProperty: 'deg2'}) YIELD nodePropertiesWritten",
        "CALL gds.pageRank.mutate('base', {mutateProperty: 'deg'}) YIELD nodePropertiesWritten",
        "CALL gds.graph.nodeProperties.drop('base', ['deg2']) YIELD propertiesRemoved",
        "CALL gds.degree.mutate('base', {mutateProperty: 'deg3'}) YIELD nodePropertiesWritten",
        "CALL gds.graph.project('g1', '*', '*') YIELD graphName",
        "CALL gds.graph.drop('base') YIELD graphName",
        "CALL gds.graph.project('base', 'V', '*') YIELD graphName",
    ],
    "pipelines": [
        "CALL pelmanor.ml.pipeline.nodeClassification.create('p1') YIELD name",
        "CALL pelmanor.ml.pipeline.nodeClassification.addNodeProperty('p0', 'pageRank', "
        "{mutateProperty: 'pr'}) YIELD name",
        "CALL pelmanor.ml.pipeline.nodeClassification.addGcn('p0', {}) YIELD name",
        "CALL pelmanor.ml.pipeline.drop('p0') YIELD name",
        "CALL pelmanor.ml.pipeline.nodeClassification.create('p0') YIELD name",
    ],
}

MUTATED = ["deg", "deg2", "deg3"]


def chain(calls, end):
    """The calls one after the other in one statement, each cut to one row, then `end`, which sees the row
    count as `c`."""
    parts = [f"{call} WITH count(*) AS c{i}" for i, call in enumerate(calls)]
    return " ".join(parts) + f" WITH c{len(calls) - 1} AS c {end}"


def _rows(tx, query):
    return tx.execute(query).data()


def set_up(db):
    """The graph and a starting content for every registry: entries to be replaced, changed and removed."""
    with db.begin() as tx:
        for query in [
            "UNWIND range(1, 6) AS i CREATE (a:V {i: i})-[:R]->(:V {i: -i})",
            "CALL apoc.static.set('k', 1)",
            "CALL apoc.static.set('gone', 'here')",
            "CALL apoc.trigger.add('t0', 'RETURN 0', {})",
            "CALL apoc.trigger.add('t2', 'RETURN 22', {})",
            "CALL apoc.periodic.submit('j0', 'RETURN 0')",
            "CALL apoc.periodic.submit('j2', 'RETURN 0')",
            "CALL gds.graph.project('base', '*', '*')",
            "CALL gds.degree.mutate('base', {mutateProperty: 'deg'})",
            "CALL pelmanor.ml.pipeline.nodeClassification.create('p0')",
        ]:
            tx.execute(query)


def _column(db, graph, prop):
    try:
        with db.begin() as tx:
            got = _rows(tx, f"CALL gds.graph.nodeProperty.stream('{graph}', '{prop}') YIELD nodeId, propertyValue "
                            "RETURN nodeId, propertyValue ORDER BY nodeId")
    except pelmanor.PelmanorError:
        return None
    return [(r["nodeId"], r["propertyValue"]) for r in got]


def state(db):
    """Everything the registries hold, as plain data."""
    out = {}
    with db.begin() as tx:
        out["static"] = _rows(tx, "CALL apoc.static.list('') YIELD key, value RETURN key, value ORDER BY key")
        out["triggers"] = _rows(tx, "CALL apoc.trigger.list() YIELD name, query, paused RETURN name, query, paused")
        out["jobs"] = _rows(tx, "CALL apoc.periodic.list() YIELD name, done, cancelled RETURN name, done, cancelled")
        out["graphs"] = _rows(tx, "CALL gds.graph.list() YIELD graphName, nodeCount, relationshipCount "
                                  "RETURN graphName, nodeCount, relationshipCount ORDER BY graphName")
        out["pipelines"] = _rows(tx, "CALL pelmanor.ml.pipeline.list() YIELD name, candidateCount, featureStageCount "
                                     "RETURN name, candidateCount, featureStageCount ORDER BY name")
    out["columns"] = {g["graphName"]: {p: _column(db, g["graphName"], p) for p in MUTATED} for g in out["graphs"]}
    return out


def clear(db):
    """Empties every registry this module fills."""
    with db.begin() as tx:
        tx.execute("CALL apoc.trigger.removeAll()")
        for r in _rows(tx, "CALL apoc.static.list('') YIELD key RETURN key"):
            tx.execute("CALL apoc.static.set($k, null)", {"k": r["key"]})
        for r in _rows(tx, "CALL apoc.periodic.list() YIELD name RETURN name"):
            tx.execute("CALL apoc.periodic.cancel($n)", {"n": r["name"]})
        for r in _rows(tx, "CALL gds.graph.list() YIELD graphName RETURN graphName"):
            tx.execute("CALL gds.graph.drop($g)", {"g": r["graphName"]})
        for r in _rows(tx, "CALL pelmanor.ml.pipeline.list() YIELD name RETURN name"):
            tx.execute("CALL pelmanor.ml.pipeline.drop($n)", {"n": r["name"]})
