"""Aggregations grouped per start node over one expansion from a node scan (by the node itself, or by a
property of it that several nodes share), as a WITH stage under a filter and a second aggregation: every
path (fast paths on and off, one worker, the pool in chunks of one, a few and the default size) answers
as a model of the graph computed here does. The graph has nodes with no relationships, self-loops,
parallel relationships, NULL keys, relationships without the summed property, and far nodes that fail the
label test."""

import random
import statistics

import pytest

import pelmanor

from test_exact_float_sums import PATHS
from test_group_table_keys import rows_on_every_path

NODES = 160
SILENT = 130  # nodes from this id on have no relationships at all


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    rng = random.Random(116)
    d = pelmanor.open(str(tmp_path_factory.mktemp("pernode") / "g.pmdb"))
    keys = {i: (None if i % 11 == 0 else i % 7) for i in range(NODES)}
    labels = {i: ("Q" if i % 17 == 5 else "P") for i in range(NODES)}
    edges = []  # (source, target, since or None)
    for _ in range(900):
        s, t = rng.randrange(SILENT), rng.randrange(SILENT)
        edges.append((s, t, None if rng.random() < 0.1 else 1990 + rng.randrange(30)))
    for i in range(0, SILENT, 13):
        edges.append((i, i, 1995 + i % 5))  # self-loops
        edges.append((i + 1, i, 2001))  # and a parallel pair beside them
        edges.append((i + 1, i, 2002))
    with d.begin() as tx:
        tx.execute("UNWIND $rows AS row CALL { WITH row CREATE (n:P {id: row[0]}) SET n.k = row[1] }",
                   {"rows": [[i, keys[i]] for i in range(NODES)]})
        tx.execute("MATCH (n:P) WHERE n.id % 17 = 5 REMOVE n:P SET n:Q")
        tx.execute("MATCH (n) SET n.c = n.id % 40, n.wide = (n.id % 40) * 1000000000")
        tx.execute("UNWIND $rows AS row MATCH (a {id: row[0]}), (b {id: row[1]}) "
                   "CREATE (a)-[r:R]->(b) SET r.since = row[2]", {"rows": [list(e) for e in edges]})
    yield d, keys, labels, edges
    d.close()


def incoming(keys, labels, edges):
    """Per P node with at least one R from a P node: the list of (source, since) in no particular order."""
    per = {}
    for s, t, since in edges:
        if labels[s] == "P" and labels[t] == "P":
            per.setdefault(t, []).append((s, since))
    return per


def degree_filtered(model):
    keys, labels, edges = model
    per = incoming(keys, labels, edges)
    return sorted((a, len(v)) for a, v in per.items() if len(v) > 6)


def average_degree_by_key(model):
    keys, labels, edges = model
    groups = {}
    for a, v in incoming(keys, labels, edges).items():
        groups.setdefault(keys[a], []).append(len(v))
    return sorted(((k, sum(ns) / len(ns), len(ns)) for k, ns in groups.items()), key=lambda x: (x[0] is None, x[0]))


def spread_by_key(model):
    keys, labels, edges = model
    groups = {}
    for a, v in incoming(keys, labels, edges).items():
        groups.setdefault(keys[a], []).extend(s for _, s in v if s is not None)
    return sorted(((k, max(v) - min(v) if v else None) for k, v in groups.items()),
                  key=lambda x: (x[0] is None, x[0]))


def summed_then_averaged(model):
    keys, labels, edges = model
    groups = {}
    for a, v in incoming(keys, labels, edges).items():
        present = [s - 1990 for _, s in v if s is not None]
        n = sum(present) if present else None
        if n is not None and n > 60:
            groups.setdefault(keys[a], []).append(n)
    return sorted(((k, sum(ns) / len(ns)) for k, ns in groups.items()), key=lambda x: (x[0] is None, x[0]))


def distinct_far_keys(model):
    keys, labels, edges = model
    groups = {}
    for a, v in incoming(keys, labels, edges).items():
        groups.setdefault(keys[a], set()).update(keys[s] for s, _ in v if keys[s] is not None)
    return sorted(((k, len(v)) for k, v in groups.items()), key=lambda x: (x[0] is None, x[0]))


def spread_by_id_class(model):
    # Integer keys that many start nodes share, no NULL among them.
    keys, labels, edges = model
    groups = {}
    for a, v in incoming(keys, labels, edges).items():
        groups.setdefault(a % 40, []).extend(s for _, s in v)
    out = []
    for k, v in sorted(groups.items()):
        present = [s for s in v if s is not None]
        out.append((k, max(present) - min(present) if present else None, len(v)))
    return out


def both_directions(model):
    # A self-loop matches once when both directions are asked for; far nodes of any label.
    keys, labels, edges = model
    per = {}
    for s, t, _ in edges:
        for a in {s, t}:
            if labels[a] == "P":
                per[a] = per.get(a, 0) + 1
    return sorted(per.items())


def deviation_per_node(model, far):
    # Per node of one end (the start node, met in one run of rows, or the far node, met again and again
    # among other nodes' rows): the sample deviation of the present values and the number of rows.
    keys, labels, edges = model
    groups = {}
    for s, t, since in edges:
        if labels[s] == "P" and labels[t] == "P":
            groups.setdefault(s if far else t, []).append(since)
    out = []
    for node, v in sorted(groups.items()):
        present = [x for x in v if x is not None]
        out.append((node, statistics.stdev(present) if len(present) > 1 else 0.0, len(v)))
    return out


SHAPES = [
    ("MATCH (a:P)<-[r:R]-(b:P) WITH a, count(*) AS n WHERE n > 6 RETURN a.id AS id, n ORDER BY id",
     lambda rows: [(r["id"], r["n"]) for r in rows], degree_filtered),
    ("MATCH (a:P)<-[r:R]-(b:P) WITH a, count(*) AS n RETURN a.k AS k, avg(n) AS x, count(*) AS c ORDER BY k",
     lambda rows: [(r["k"], r["x"], r["c"]) for r in rows], average_degree_by_key),
    ("MATCH (a:P)<-[r:R]-(b:P) WITH a.k AS k, max(r.since) - min(r.since) AS x RETURN k, x ORDER BY k",
     lambda rows: [(r["k"], r["x"]) for r in rows], spread_by_key),
    ("MATCH (a:P)<-[r:R]-(b:P) WITH a, sum(r.since - 1990) AS n WHERE n > 60 RETURN a.k AS k, avg(n) AS x "
     "ORDER BY k", lambda rows: [(r["k"], r["x"]) for r in rows], summed_then_averaged),
    ("MATCH (a:P)<-[r:R]-(b:P) WITH a.k AS k, count(DISTINCT b.k) AS x RETURN k, x ORDER BY k",
     lambda rows: [(r["k"], r["x"]) for r in rows], distinct_far_keys),
    ("MATCH (a:P)<-[r:R]-(b:P) WITH a.c AS k, max(r.since) - min(r.since) AS x, count(*) AS c "
     "RETURN k, x, c ORDER BY k", lambda rows: [(r["k"], r["x"], r["c"]) for r in rows], spread_by_id_class),
    ("MATCH (a:P)-[r:R]-(b) WITH a, count(*) AS n RETURN a.id AS id, n ORDER BY id",
     lambda rows: [(r["id"], r["n"]) for r in rows], both_directions),
    ("MATCH (a:P)<-[r:R]-(b:P) WITH a.id AS id, stDev(r.since) AS x, count(*) AS c RETURN id, x, c ORDER BY id",
     lambda rows: [(r["id"], r["x"], r["c"]) for r in rows], lambda m: deviation_per_node(m, far=False)),
    ("MATCH (a:P)<-[r:R]-(b:P) WITH b.id AS id, stDev(r.since) AS x, count(*) AS c RETURN id, x, c ORDER BY id",
     lambda rows: [(r["id"], r["x"], r["c"]) for r in rows], lambda m: deviation_per_node(m, far=True)),
]


def run_every_path(db, query):
    return list(zip(PATHS, rows_on_every_path(db, query)))


@pytest.mark.parametrize("query,shape,model", SHAPES)
def test_per_node_groups_match_the_model_on_every_path(graph, query, shape, model):
    db, keys, labels, edges = graph
    want = model((keys, labels, edges))
    assert want  # the fixture gives every shape groups to check
    for paths, rows in run_every_path(db, query):
        got = shape(rows)
        assert len(got) == len(want), paths
        for g, w in zip(got, want):
            assert g == pytest.approx(w), (paths, g, w)


@pytest.mark.parametrize("query", [
    # The groups' order without ORDER BY: the order of the scan's nodes, on every path.
    "MATCH (a:P)<-[r:R]-(b:P) WITH a, count(*) AS n RETURN a.id AS id, n",
    "MATCH (a:P)<-[r:R]-(b) WITH a, collect(r.since) AS l RETURN a.id AS id, l",
    "MATCH (a:P)-[r:R]->(b:P) WITH a, min(b.id) AS m, count(*) AS n WHERE n > 3 RETURN a.id AS id, m, n",
    # Integer keys shared by start nodes of many chunks, in a narrow range and in a wide one: the values of
    # a group are taken in the order of its rows.
    "MATCH (a:P)<-[r:R]-(b) WITH a.c AS k, collect(r.since) AS l RETURN k, l",
    "MATCH (a:P)<-[r:R]-(b) WITH a.c AS k, collect(r.since) AS l, sum(b.id) AS s RETURN k, l, s",
    "MATCH (a:P)<-[r:R]-(b) WITH a.wide AS k, collect(r.since) AS l RETURN k, l",
    # Start nodes two hops away, and far nodes that many start nodes share (those groups do merge).
    "MATCH (a:P)-[:R]->(b)-[r:R]->(c) WITH a, sum(r.since - 1990) AS s, count(*) AS n RETURN a.id AS id, s, n",
    "MATCH (a:P)<-[r:R]-(b:P) WITH b, sum(r.since - 1990) AS s RETURN b.id AS id, s",
])
def test_per_node_groups_come_in_one_order_on_every_path(graph, query):
    db = graph[0]
    answers = run_every_path(db, query)
    first = answers[0][1]
    assert first
    for paths, rows in answers[1:]:
        assert rows == first, paths


def test_a_failing_group_fails_alike_on_every_path(tmp_path):
    """Finishing the groups fails where a group's value cannot be subtracted from: every path raises the
    error of the first such group in group order, and none answers (the groups are many, enough for
    blocks of them to be finished on the pool)."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 11999) AS i CREATE (a:P {id: i})-[:R {s: i}]->(:P {id: 100000 + i})")
            # Two groups deep in the run whose values are a string and a list: the string is met first.
            tx.execute("MATCH (a:P {id: 6000})-[r:R]->() SET r.s = 'text'")
            tx.execute("MATCH (a:P {id: 9500})-[r:R]->() SET r.s = [1]")
        query = "MATCH (a:P)-[r:R]->(b) WITH a, max(r.s) - 1 AS x RETURN count(*) AS n"
        messages = []
        try:
            for paths in PATHS:
                pelmanor._set_query_paths(**paths)
                with db.begin() as tx:
                    with pytest.raises(Exception) as failure:
                        tx.execute(query).data()
                    messages.append((paths, str(failure.value)))
        finally:
            pelmanor._set_query_paths()
        assert "STRING" in messages[0][1], messages[0]
        for paths, message in messages[1:]:
            assert message == messages[0][1], paths
    finally:
        db.close()
