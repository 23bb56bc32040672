"""The graph generators from Cypher: node and relationship counts, the exact structure of the regular ones
(complete graph, ring lattice, Havel-Hakimi degree sequences) checked with networkx, the random ones by their
counts and invariants, argument readings, errors and the bound on requested sizes."""

import networkx as nx
import pytest

from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)


def run(db, query, params=None):
    with db.begin() as tx:
        result = tx.execute(query, params or {})
        return result.data(), result.stats


def graph_of(db, label="Person", rel="FRIEND_OF"):
    """The generated graph as a networkx MultiDiGraph over creation indexes (ids ascending)."""
    nodes = rows(db, f"MATCH (n:`{label}`) RETURN id(n) AS id ORDER BY id")
    index = {r["id"]: i for i, r in enumerate(nodes)}
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(len(nodes)))
    for r in rows(db, f"MATCH (a:`{label}`)-[r:`{rel}`]->(b:`{label}`) RETURN id(a) AS a, id(b) AS b"):
        g.add_edge(index[r["a"]], index[r["b"]])
    return g


def edge_set(g):
    return sorted((a, b) for a, b, _ in g.edges(keys=True))


def test_complete_and_ring_lattice(db):
    _, stats = run(db, "CALL apoc.generate.complete(5, 'V', 'E')")
    assert stats == {"nodes_created": 5, "relationships_created": 10}
    g = graph_of(db, "V", "E")
    assert nx.is_isomorphic(nx.Graph(g), nx.complete_graph(5))
    assert all(a < b for a, b in edge_set(g))  # from the lower index to the higher

    # No rewiring: exactly the ring lattice i -> i+1, i -> i+2 (mod n).
    run(db, "CALL apoc.generate.ws(6, 2, 0.0, 'W', 'L')")
    assert edge_set(graph_of(db, "W", "L")) == sorted((i, (i + 1) % 6) for i in range(6))
    run(db, "CALL apoc.generate.ws(10, 5, 0, 'W10', 'L')")  # degree 5 acts as 4
    assert edge_set(graph_of(db, "W10", "L")) == sorted((i, (i + j) % 10) for i in range(10) for j in (1, 2))
    assert nx.is_isomorphic(nx.Graph(graph_of(db, "W10", "L")), nx.watts_strogatz_graph(10, 4, 0.0))
    run(db, "CALL apoc.generate.ws(0, 0, 0.0, 'W3', 'L')")  # at least 3 nodes, the ring
    assert edge_set(graph_of(db, "W3", "L")) == [(0, 1), (1, 2), (2, 0)]
    # Every target redrawn: as many relationships, never a self-loop.
    run(db, "CALL apoc.generate.ws(20, 4, 1.0, 'WR', 'L')")
    rewired = graph_of(db, "WR", "L")
    assert rewired.number_of_edges() == 40 and nx.number_of_selfloops(rewired) == 0


@pytest.mark.parametrize("degrees", [[2, 2, 2], [3, 3, 2, 2, 1, 1], [4, 3, 3, 2, 2, 2, 1, 1], [0, 0], []])
def test_simple_realises_the_degree_sequence(db, degrees):
    run(db, "CALL apoc.generate.simple($d, 'S', 'T')", {"d": degrees})
    g = nx.Graph(graph_of(db, "S", "T"))
    assert len(g) == len(degrees)
    assert [d for _, d in sorted(g.degree())] == degrees
    assert nx.number_of_selfloops(g) == 0 and g.number_of_edges() == sum(degrees) // 2


def test_random_generators(db):
    run(db, "CALL apoc.generate.er(30, 50, 'R', 'E')")
    er = graph_of(db, "R", "E")
    assert len(er) == 30 and er.number_of_edges() == 50
    assert nx.Graph(er).number_of_edges() == 50 and nx.number_of_selfloops(er) == 0  # distinct pairs
    run(db, "CALL apoc.generate.er(5, 100, 'R5', 'E')")  # capped at every pair
    assert nx.is_isomorphic(nx.Graph(graph_of(db, "R5", "E")), nx.complete_graph(5))

    run(db, "CALL apoc.generate.ba(50, 3, 'B', 'E')")
    ba = graph_of(db, "B", "E")
    # 0 -> 1, then node i links to min(3, i) distinct older nodes.
    assert ba.number_of_edges() == 1 + 2 + 3 * 47
    for i in range(2, 50):
        targets = [b for _, b in ba.out_edges(i)]
        assert len(set(targets)) == len(targets) == min(3, i) and all(t < i for t in targets)
    assert nx.is_connected(nx.Graph(ba))


def test_graphs_larger_than_one_creation_batch(db):
    # More relationships than one batch of creation holds (4096): none lost, none repeated, in the order asked.
    _, stats = run(db, "CALL apoc.generate.ws(4500, 2, 0.0, 'W', 'L')")
    assert stats == {"nodes_created": 4500, "relationships_created": 4500}
    assert edge_set(graph_of(db, "W", "L")) == sorted((i, (i + 1) % 4500) for i in range(4500))
    assert rows(db, "MATCH (a:W)-[r:L]->(b) WITH a, b, r ORDER BY id(r) "
                    "RETURN collect(id(b) - id(a)) = [d IN range(1, 4499) | 1] + [-4499] AS ring") == [{"ring": True}]
    _, stats = run(db, "CALL apoc.generate.complete(95, 'C', 'E')")
    assert stats == {"nodes_created": 95, "relationships_created": 4465}
    assert nx.is_isomorphic(nx.Graph(graph_of(db, "C", "E")), nx.complete_graph(95))
    _, stats = run(db, "CALL apoc.generate.ba(2100, 2, 'B', 'E')")
    assert stats == {"nodes_created": 2100, "relationships_created": 1 + 2 * 2098}
    ba = graph_of(db, "B", "E")
    assert all(len(set(b for _, b in ba.out_edges(i))) == 2 for i in range(2, 2100))


def test_counts_defaults_and_errors(db):
    check(db, [
        ("CALL apoc.generate.complete(4) RETURN 1 AS x", [{"x": 1}]),
        ("MATCH (p:Person)-[r:FRIEND_OF]->() RETURN count(r) AS n", [{"n": 6}]),
        ("UNWIND [1, 2] AS i CALL apoc.generate.complete(2.9, 'F', 7) RETURN i", [{"i": 1}, {"i": 2}]),
        ("MATCH (f:F)-[r:FRIEND_OF]->() RETURN count(DISTINCT f) AS n, count(r) AS r", [{"n": 2, "r": 2}]),
        ("CALL apoc.generate.complete('x', 'G') RETURN 1 AS x", [{"x": 1}]),
        ("CALL apoc.generate.er(-5, 3, 'G') RETURN 1 AS x", [{"x": 1}]),
        ("CALL apoc.generate.ba(1, 0, 'G') RETURN 1 AS x", [{"x": 1}]),
        ("MATCH (g:G) RETURN count(g) AS n", [{"n": 2}]),
        ("CALL apoc.generate.simple([1, 'x', 2.0, 1], 'H') RETURN 1 AS x", [{"x": 1}]),  # read as [1, 1]
        ("MATCH (h:H) OPTIONAL MATCH (h)-[r]->() RETURN count(DISTINCT h) AS n, count(r) AS r", [{"n": 2, "r": 1}]),
        ("CALL apoc.generate.simple('nope', 'I') RETURN 1 AS x", [{"x": 1}]),
        ("UNWIND [] AS i CALL apoc.generate.complete(3, 'J') RETURN i", []),
        ("MATCH (n:I|J) RETURN count(n) AS n", [{"n": 0}]),
        ("CALL apoc.generate.ws(5)", "semantic error: apoc.generate.ws is missing argument 2"),
        ("CALL apoc.generate.ws(5, 2)", "semantic error: apoc.generate.ws is missing argument 3"),
        ("CALL apoc.generate.er(5)", "semantic error: apoc.generate.er is missing argument 2"),
        ("CALL apoc.generate.simple()", "semantic error: apoc.generate.simple is missing argument 1"),
        ("CALL apoc.generate.simple([1, 1, 1])", "semantic error: apoc.generate.simple: degree sequence is not graphical"),
        ("CALL apoc.generate.simple([3, 1])", "semantic error: apoc.generate.simple: degree sequence is not graphical"),
        # Requests beyond the bound are refused before anything is created.
        ("CALL apoc.generate.complete(100000, 'K')",
         "runtime error: apoc.generate.complete: too many nodes or relationships requested"),
        ("CALL apoc.generate.er(200000000, 1, 'K')",
         "runtime error: apoc.generate.er: too many nodes or relationships requested"),
        ("CALL apoc.generate.ba(50000000, 3, 'K')",
         "runtime error: apoc.generate.ba: too many nodes or relationships requested"),
        ("CALL apoc.generate.ws(60000000, 4, 0.1, 'K')",
         "runtime error: apoc.generate.ws: too many nodes or relationships requested"),
        ("CALL apoc.generate.simple([200000001, 200000001], 'K')",
         "runtime error: apoc.generate.simple: too many nodes or relationships requested"),
        ("MATCH (k:K) RETURN count(k) AS n", [{"n": 0}]),
    ])
