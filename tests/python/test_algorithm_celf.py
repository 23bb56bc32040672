"""CELF influence maximisation through CALL pelmanor.celf.<mode>: the certain and the impossible cascade
against exact reachability from networkx, seeds by ascending id, reproducibility for a seed, write-back
of the seeds only, and configuration errors."""

import random

import networkx as nx
import pytest

from algorithm_graphs import create, db, run_error  # noqa: F401


def seeds(tx, config):
    rows = tx.execute("CALL pelmanor.celf.stream($c) YIELD nodeId, score "
                      "MATCH (n) WHERE id(n) = nodeId RETURN nodeId, n.name AS name, score", {"c": config}).data()
    assert [r["nodeId"] for r in rows] == sorted(r["nodeId"] for r in rows)
    return {r["name"]: r["score"] for r in rows}


def test_chain_examples(db):
    create(db, [("a", "b"), ("b", "c")])
    with db.begin() as tx:
        assert seeds(tx, {"propagationProbability": 1.0, "seedSetSize": 1}) == {"a": 3.0}
        assert seeds(tx, {"propagationProbability": 0.0, "seedSetSize": 3}) == {"a": 1.0, "b": 1.0, "c": 1.0}
        # More seeds than nodes selects every node once.
        assert seeds(tx, {"propagationProbability": 0.0, "seedSetSize": 50}) == {"a": 1.0, "b": 1.0, "c": 1.0}


def test_star_selects_the_centre_first(db):
    create(db, [("c", "l1"), ("c", "l2"), ("c", "l3"), ("c", "l4")])
    with db.begin() as tx:
        assert seeds(tx, {"propagationProbability": 1.0}) == {"c": 5.0, "l1": 0.0, "l2": 0.0, "l3": 0.0, "l4": 0.0}


def test_certain_cascades_against_networkx_reachability(db):
    rng = random.Random(11)
    names = [f"n{i}" for i in range(40)]
    edges = [(f"n{rng.randrange(40)}", f"n{rng.randrange(40)}") for _ in range(50)]
    create(db, edges, names)
    g = nx.DiGraph()
    g.add_nodes_from(names)
    g.add_edges_from(edges)
    reach = {v: len(nx.descendants(g, v) | {v}) for v in names}
    with db.begin() as tx:
        one = seeds(tx, {"propagationProbability": 1.0, "seedSetSize": 1, "monteCarloSamples": 3})
        (best, gain), = one.items()
        assert gain == reach[best] == max(reach.values())
        # Greedy with certain cascades: the seeds together reach exactly their union, the gains add up
        # to it, and each gain is what the seed reaches beyond the seeds before it.
        five = seeds(tx, {"propagationProbability": 1.0, "seedSetSize": 5, "monteCarloSamples": 2})
        union = set().union(*(nx.descendants(g, v) | {v} for v in five))
        assert sum(five.values()) == len(union)
        assert max(five.values()) == max(reach.values())
        impossible = seeds(tx, {"propagationProbability": 0.0, "seedSetSize": 40})
        assert impossible == {n: 1.0 for n in names}


def test_same_seed_same_answer(db):
    rng = random.Random(3)
    create(db, [(f"n{rng.randrange(60)}", f"n{rng.randrange(60)}") for _ in range(200)])
    config = {"propagationProbability": 0.3, "seedSetSize": 4, "monteCarloSamples": 50, "randomSeed": 9}
    with db.begin() as tx:
        first = seeds(tx, config)
        assert len(first) == 4 and all(g >= 0.0 for g in first.values())
        assert seeds(tx, config) == first
        stats = tx.execute("CALL pelmanor.celf.stats($c) YIELD nodeCount, max", {"c": config}).data()[0]
        assert (stats["nodeCount"], stats["max"]) == (4, max(first.values()))


def test_write_stores_the_seeds_only(db):
    create(db, [("c", "l1"), ("c", "l2")], ("z",))
    with db.begin() as tx:
        r = tx.execute("CALL pelmanor.celf.write({writeProperty: 'g', propagationProbability: 1.0, seedSetSize: 2})")
        row = r.data()[0]
        assert (row["nodeCount"], row["nodePropertiesWritten"]) == (2, 2)
        written = {x["name"]: x["g"] for x in tx.execute("MATCH (n:V) RETURN n.name AS name, n.g AS g").data()}
        assert written["c"] == 3.0 and list(written.values()).count(None) == 2


@pytest.mark.parametrize("config, text", [
    ("{seedSetSize: 0}", "seedSetSize must be >= 1"),
    ("{monteCarloSamples: -1}", "monteCarloSamples must be >= 1"),
    ("{propagationProbability: -0.1}", "propagationProbability must be in [0, 1]"),
    ("{propagationProbability: 1.5}", "propagationProbability must be in [0, 1]"),
    ("{propagationProbability: 0.0 / 0.0}", "propagationProbability must be in [0, 1]"),
    # The checks run in the order of the keys.
    ("{seedSetSize: 0, monteCarloSamples: 0}", "seedSetSize must be >= 1"),
    ("{randomSeed: 'x'}", "config key `randomSeed` has wrong type (expected integer, got STRING)"),
])
def test_configuration_errors(db, config, text):
    create(db, [("a", "b")])
    with db.begin() as tx:
        assert run_error(tx, f"CALL pelmanor.celf.stream({config})") == (
            f"runtime error: algorithm `pelmanor.celf.stream` failed: invalid algorithm config: {text}")


def test_empty_graph(db):
    with db.begin() as tx:
        assert tx.execute("CALL pelmanor.celf.stream({}) YIELD nodeId").data() == []


def test_ties_follow_the_queue(db):
    # Three isolated nodes, every gain 1.0: the first estimates enter the heap in id order, each is
    # re-estimated once at the top and pushed back, and the sift rules bring a back to the top first,
    # then b in the second round.
    create(db, [], ("a", "b", "c"))
    with db.begin() as tx:
        assert seeds(tx, {"propagationProbability": 0.5, "seedSetSize": 2}) == {"a": 1.0, "b": 1.0}
        assert seeds(tx, {"propagationProbability": 0.0, "seedSetSize": 2}) == {"a": 1.0, "b": 1.0}
