"""A last hop whose relationship and end node no key or aggregate reads only multiplies the rows below it:
the aggregation takes each of those rows once, weighed by its number of matches, instead of a row per
match. The answers must be those of the rows one by one, bit for bit: every aggregate kind (collect and the
percentiles see each value repeated, min, max and the DISTINCT forms see it once), relationship uniqueness
across the whole path (the last hop may not reuse an earlier relationship), self-loops matched once either
way, parallel relationships, filters and labels on the last hop, and zero matches. Each query is answered by
the row path, by the fast paths with the hop counted and not, on one thread and on the pool in chunks."""

import pytest

import pelmanor
from test_multihop_differential import add_floats, answer, build

PATHS = [
    dict(fast_paths=False, pool="off"),  # every row built and aggregated one by one
    dict(fast_paths=True, pool="off", counted_hop=False),
    dict(fast_paths=True, pool="off"),
    dict(fast_paths=True, pool="eager", chunk=1),
    dict(fast_paths=True, pool="eager", chunk=3),
    dict(fast_paths=True, pool="default"),
]

# Three hops whose third is unused above; {agg} is filled with each aggregate below.
SHAPES = [
    "MATCH (a)-[r]->(b)<-[s]-(c)-[t]->(d) RETURN a.k AS k, {agg} AS x",
    # Undirected last hop: it may walk back over s (excluded by uniqueness) and meets self-loops once.
    "MATCH (a)-[r]->(b)<-[s]-(c)-[t]-(d) RETURN toString(a.i % 3) AS k, {agg} AS x",
    # The last hop may close on a and reuse r (a cycle back): excluded by uniqueness.
    "MATCH (a)-[r:T]->(b)-[s]->(c)-[t:T|U]->(d) RETURN b.j AS k, {agg} AS x",
    # Labels and property filters on the last hop's end node and relationship.
    "MATCH (a:A)-[r]-(b)-[s]->(c)<-[t:U]-(d:B) WHERE d.k > 0 OR t.w IS NOT NULL RETURN c.k AS k, {agg} AS x",
    # The end node of the last hop is bound already: the hop counts the relationships joining the two.
    "MATCH (a)-[r]->(b)-[s]->(a) RETURN b.i % 4 AS k, {agg} AS x",
    # Ungrouped, two hops.
    "MATCH (a)<-[r]-(b)-[s]-(c) WHERE a.i < 50 RETURN {agg} AS x",
]

AGGREGATES = [
    "count(*)", "count(b.k)", "count(DISTINCT r.w)", "sum(b.i)", "sum(r.f)", "avg(b.f)", "avg(r.w)",
    "min(b.k)", "max(r.w)", "stDev(r.f)", "stDevP(b.i)", "percentileDisc(b.i, 0.5)", "percentileCont(r.f, 0.3)",
    "collect(b.i)", "collect(DISTINCT b.k)", "sum(DISTINCT b.i)", "stDev(DISTINCT b.f)",
    "percentileDisc(DISTINCT b.i, 0.7)", "count(*) + sum(b.i)", "size(collect(r.w)) * 2",
]


def paths_answer(db, query):
    answers = []
    for paths in PATHS:
        pelmanor._set_query_paths(**paths)
        answers.append(answer(db, query, False))
    for paths, other in zip(PATHS[1:], answers[1:]):
        assert other == answers[0], (query, paths)
    return answers[0]


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths()


@pytest.fixture(scope="module")
def graphs(tmp_path_factory):
    """Two random multigraphs with mixed kinds, NaN and infinities, self-loops and parallel relationships."""
    out = []
    for seed in (71, 72):
        db = pelmanor.open(str(tmp_path_factory.mktemp("counted") / "g.pmdb"))
        build(db, seed, nodes=60, rels=360)
        add_floats(db, seed)
        out.append(db)
    yield out
    for db in out:
        db.close()


@pytest.mark.parametrize("shape", SHAPES)
def test_every_aggregate_over_a_counted_hop(graphs, shape):
    answered = 0
    for db in graphs:
        for agg in AGGREGATES:
            answered += not isinstance(paths_answer(db, shape.format(agg=agg)), str)
    assert answered > len(AGGREGATES)


def last_expand_rows(db, query):
    """The rows of the query, and the rows its last expansion handed on (stDev keeps the aggregation on the
    rows, where PROFILE counts them)."""
    with db.begin() as tx:
        result = tx.execute("PROFILE " + query)
        rows = result.data()
        plan = result.plan
    # The aggregation's input: the last expansion, or the filters fused with it.
    node = plan["children"][0]
    assert node["operatorType"].startswith(("Expand", "Filter")), plan
    return rows, node["rows"]


@pytest.fixture()
def small(tmp_path):
    """b has two parallel relationships to c, a self-loop, and one relationship back to a."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.begin() as tx:
        tx.execute("CREATE (a:P {i: 1, w: 2.5})-[:R {w: 1}]->(b:P {i: 2}), (b)-[:R {w: 2}]->(c:P {i: 3}), "
                   "(b)-[:R {w: 3}]->(c), (b)-[:R {w: 4}]->(b), (b)-[:R {w: 5}]->(a), (c)-[:S]->(a)")
        tx.commit()
    yield db
    db.close()


@pytest.mark.parametrize("query,expected,counted_rows,expanded_rows", [
    # b's relationships either way less r: two to c, the self-loop once, the one back to a.
    ("MATCH (a {i: 1})-[r]->(b)-[s]-(c) RETURN count(*) AS n, collect(r.w) AS l, sum(a.w) AS t, "
     "stDev(r.w) AS sd", [{"n": 4, "l": [1, 1, 1, 1], "t": 10.0, "sd": 0.0}], 1, 4),
    ("MATCH (a {i: 1})-[r]->(b)-[s]->(c:P) RETURN a.i AS k, percentileDisc(a.i, 0.5) AS p, "
     "stDevP(r.w) AS sd", [{"k": 1, "p": 1, "sd": 0.0}], 1, 4),
    # No match for the last hop: no group, and the ungrouped count is 0.
    ("MATCH (a {i: 1})-[r]->(b)-[s:S]->(c) RETURN a.i AS k, stDev(r.w) AS sd", [], 0, 0),
    ("MATCH (a {i: 1})-[r]->(b)-[s]->(c:Missing) RETURN count(*) AS n, collect(a.i) AS l, "
     "stDev(r.w) AS sd", [{"n": 0, "l": [], "sd": 0.0}], 0, 0),
])
def test_counted_hop_counts(small, query, expected, counted_rows, expanded_rows):
    """The hop hands on one row per row below it (its PROFILE rows), weighed to the answer of every row."""
    rows, counted = last_expand_rows(small, query)
    assert rows == expected
    assert counted == counted_rows
    pelmanor._set_query_paths(counted_hop=False)
    rows, expanded = last_expand_rows(small, query)
    assert rows == expected
    assert expanded == expanded_rows


@pytest.mark.parametrize("query", [
    # The end node's property is read above: every match stays a row.
    "MATCH (a {i: 1})-[r]->(b)-[s]-(c) RETURN count(c.i) AS n, collect(c.i) AS l, stDev(r.w) AS sd",
    # The relationship is read above.
    "MATCH (a {i: 1})-[r]->(b)-[s]-(c) RETURN count(*) AS n, sum(s.w) AS l, stDev(r.w) AS sd",
    # The end node is a key.
    "MATCH (a {i: 1})-[r]->(b)-[s]-(c) RETURN c.i AS k, count(*) AS n, stDev(r.w) AS sd",
])
def test_hop_read_above_is_expanded(small, query):
    rows, expanded = last_expand_rows(small, query)
    assert expanded == 4
    pelmanor._set_query_paths(fast_paths=False)
    with small.begin() as tx:
        assert sorted(map(repr, tx.execute(query).data())) == sorted(map(repr, rows))
