"""Topological sort and longest path through CALL pelmanor.<algorithm>.<mode>: the worked examples, Kahn's
tie order, parallel relationships, clamping at the empty path, NaN weights, cycle messages, write-back,
and comparisons with networkx on seeded random DAGs."""

import math
import random

import networkx as nx
import pytest

from algorithm_graphs import create, db, run_error  # noqa: F401


def by_name(tx, procedure, config):
    rows = tx.execute(f"CALL pelmanor.{procedure}($c) YIELD nodeId, score "
                      "MATCH (n) WHERE id(n) = nodeId RETURN n.name AS name, score", {"c": config}).data()
    return {r["name"]: r["score"] for r in rows}


DIAMOND = [("a", "b"), ("a", "c"), ("b", "d"), ("c", "d")]


@pytest.mark.parametrize("edges, extra, expected", [
    ([("a", "b"), ("b", "c")], (), {"a": 0.0, "b": 1.0, "c": 2.0}),
    # c becomes ready before b: b's last incoming relationship is visited from c.
    ([("a", "b"), ("a", "c"), ("c", "b")], (), {"a": 0.0, "c": 1.0, "b": 2.0}),
    ([], ("x", "y"), {"x": 0.0, "y": 1.0}),
    (DIAMOND, (), {"a": 0.0, "b": 1.0, "c": 2.0, "d": 3.0}),
    # Two parallel relationships: b is ready only after both, so the later source c goes first.
    ([("a", "b"), ("a", "b"), ("c", "d")], (), {"a": 0.0, "c": 1.0, "b": 2.0, "d": 3.0}),
])
def test_topological_sort_examples(db, edges, extra, expected):
    create(db, edges, extra)
    with db.begin() as tx:
        assert by_name(tx, "topologicalSort.stream", {}) == expected


@pytest.mark.parametrize("edges, config, expected", [
    ([("a", "b"), ("b", "c")], {}, {"a": 0.0, "b": 1.0, "c": 2.0}),
    (DIAMOND + [("c", "d")], {}, {"a": 0.0, "b": 1.0, "c": 1.0, "d": 2.0}),
    ([("a", "b", 2.0), ("b", "c", 3.0), ("a", "c", 1.0)], {"relationshipWeightProperty": "w"},
     {"a": 0.0, "b": 2.0, "c": 5.0}),
    ([("a", "b", 5.0), ("a", "c", 1.0), ("c", "b", 1.0)], {"relationshipWeightProperty": "w"},
     {"a": 0.0, "c": 1.0, "b": 5.0}),
    # The empty path is a path: a negative total never lowers a cost below 0.
    ([("a", "b", -3.0)], {"relationshipWeightProperty": "w"}, {"a": 0.0, "b": 0.0}),
    ([("a", "b", float("nan")), ("c", "b", 0.5)], {"relationshipWeightProperty": "w"},
     {"a": 0.0, "c": 0.0, "b": 0.5}),
])
def test_longest_path_examples(db, edges, config, expected):
    create(db, edges)
    with db.begin() as tx:
        assert by_name(tx, "longestPath.stream", config) == expected


@pytest.mark.parametrize("edges, extra, counts", [
    ([("a", "a")], (), (0, 1)),
    ([("a", "b"), ("b", "a")], ("c",), (1, 3)),
    ([("s", "a"), ("a", "b"), ("b", "c"), ("c", "a"), ("c", "t")], (), (1, 5)),
])
@pytest.mark.parametrize("algorithm", ["topologicalSort", "longestPath"])
def test_cycles_fail_with_counts(db, edges, extra, counts, algorithm):
    create(db, edges, extra)
    with db.begin() as tx:
        for mode in ("stream", "stats"):
            assert run_error(tx, f"CALL pelmanor.{algorithm}.{mode}({{}})") == (
                f"runtime error: algorithm `pelmanor.{algorithm}.{mode}` failed: {algorithm} requires a DAG; "
                f"cycle detected ({counts[0]} of {counts[1]} nodes ordered)")
        assert run_error(tx, f"CALL pelmanor.{algorithm}.write({{writeProperty: 'p'}})").endswith(
            f"cycle detected ({counts[0]} of {counts[1]} nodes ordered)")
        assert tx.execute("MATCH (n) WHERE n.p IS NOT NULL RETURN count(n) AS c").data() == [{"c": 0}]


@pytest.mark.parametrize("algorithm", ["topologicalSort", "longestPath"])
def test_empty_graph_and_deleted_node(db, algorithm):
    with db.begin() as tx:
        assert tx.execute(f"CALL pelmanor.{algorithm}.stream({{}}) YIELD nodeId").data() == []
        assert tx.execute(f"CALL pelmanor.{algorithm}.stats({{}}) YIELD nodeCount").data() == [{"nodeCount": 0}]
    create(db, [("a", "b"), ("b", "c")], ("x",))
    with db.begin() as tx:
        tx.execute("MATCH (x:V {name: 'x'}) DELETE x")
    with db.begin() as tx:
        assert by_name(tx, f"{algorithm}.stream", {}) == {"a": 0.0, "b": 1.0, "c": 2.0}


@pytest.mark.parametrize("algorithm", ["topologicalSort", "longestPath"])
def test_write_and_stats_match_the_stream(db, algorithm):
    create(db, DIAMOND + [("d", "e")], ("z",))
    with db.begin() as tx:
        stream = by_name(tx, algorithm + ".stream", {})
        r = tx.execute(f"CALL pelmanor.{algorithm}.write({{writeProperty: 's'}})")
        row = r.data()[0]
        assert set(r.columns) == {"nodeCount", "min", "max", "mean", "computeMillis", "writeMillis",
                                  "nodePropertiesWritten", "propertiesWritten"}
        assert (row["nodeCount"], row["nodePropertiesWritten"], row["propertiesWritten"]) == (6, 6, 6)
        assert r.stats == {"properties_set": 6}
        written = {x["name"]: x["s"] for x in tx.execute("MATCH (n:V) RETURN n.name AS name, n.s AS s").data()}
        assert written == stream
        stats = tx.execute(f"CALL pelmanor.{algorithm}.stats({{}}) YIELD nodeCount, min, max, mean").data()[0]
        assert (stats["nodeCount"], stats["min"], stats["max"]) == (6, min(stream.values()), max(stream.values()))
        assert stats["mean"] == pytest.approx(sum(stream.values()) / 6)


def random_dag(seed, nodes, edges, weighted):
    """Edges go from a lower to a higher rank of a shuffled ranking, so the ids do not give the order."""
    rng = random.Random(seed)
    rank = list(range(nodes))
    rng.shuffle(rank)
    out = []
    for _ in range(edges):
        i, j = rng.sample(range(nodes), 2)
        if rank[i] > rank[j]:
            i, j = j, i
        w = round(rng.uniform(-2.0, 5.0), 3) if weighted else 1.0
        out.append((f"n{i}", f"n{j}", w))
    return out, [f"n{i}" for i in range(nodes)]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_against_networkx_on_random_dags(db, seed):
    edges, names = random_dag(seed, 120, 400, weighted=True)
    create(db, edges, names)
    g = nx.MultiDiGraph()
    g.add_nodes_from(names)
    for a, b, w in edges:
        g.add_edge(a, b, w=w)
    assert nx.is_directed_acyclic_graph(g)
    with db.begin() as tx:
        positions = by_name(tx, "topologicalSort.stream", {})
        assert sorted(positions.values()) == [float(i) for i in range(len(names))]
        for a, b, _ in edges:
            assert positions[a] < positions[b]
        hops = by_name(tx, "longestPath.stream", {})
        costs = by_name(tx, "longestPath.stream", {"relationshipWeightProperty": "w"})
    expected_hops = {n: 0.0 for n in names}
    expected_costs = {n: 0.0 for n in names}
    for u in nx.topological_sort(g):
        for _, v, w in g.out_edges(u, data="w"):
            expected_hops[v] = max(expected_hops[v], expected_hops[u] + 1.0)
            expected_costs[v] = max(expected_costs[v], expected_costs[u] + w)
    assert hops == expected_hops
    assert costs == pytest.approx(expected_costs, abs=1e-9)
    assert max(hops.values()) == nx.dag_longest_path_length(nx.DiGraph(g), weight=None)
    # With positive weights only, the largest cost is networkx's longest path length.
    positive = nx.DiGraph()
    positive.add_nodes_from(names)
    for a, b, w in edges:
        if w > 0 and (not positive.has_edge(a, b) or positive[a][b]["w"] < w):
            positive.add_edge(a, b, w=w)
    assert max(costs.values()) >= nx.dag_longest_path_length(positive, weight="w") - 1e-9


def test_random_graphs_with_cycles_fail_exactly_when_networkx_finds_one(db):
    rng = random.Random(7)
    edges = [(f"n{rng.randrange(40)}", f"n{rng.randrange(40)}") for _ in range(45)]
    names = [f"n{i}" for i in range(40)]
    create(db, edges, names)
    g = nx.MultiDiGraph(edges)
    g.add_nodes_from(names)
    with db.begin() as tx:
        if nx.is_directed_acyclic_graph(g):
            assert len(by_name(tx, "topologicalSort.stream", {})) == 40
        else:
            assert "cycle detected" in run_error(tx, "CALL pelmanor.topologicalSort.stream({})")
