"""Rollback gives the graph back exactly, the order in which MATCH and apoc.path.expand walk each node's
relationships included, and a committed graph reads the same after close and reopen. Table cases are
the shapes that went wrong; the random differential (rollback_differential.py) runs a short fixed seed."""

import os
import random

import pytest

import pelmanor
import rollback_differential as rd
from cypher_model import remove_database

# A hub (n: 0) with outgoing, incoming, parallel and self-loop relationships of several types.
GRAPH = ("CREATE (h:A {n: 0}), (a:B {n: 1}), (b:B {n: 2}), (c:C {n: 3}) "
         "CREATE (h)-[:R {i: 1}]->(a), (h)-[:S {i: 2, w: [1, 2]}]->(b), (h)-[:L {i: 3}]->(h), "
         "(a)-[:R {i: 4}]->(h), (h)-[:R {i: 5}]->(a), (b)-[:T {i: 6}]->(h), (h)-[:S {i: 7}]->(a), "
         "(c)-[:R {i: 8}]->(h), (a)-[:R {i: 9}]->(b), (a)-[:L {i: 10}]->(a), (h)-[:L {i: 11}]->(h)")

ROLLBACK_CASES = [
    ("one relationship from the middle", ["MATCH ()-[r {i: 5}]->() DELETE r"]),
    ("several, undone in reverse", ["MATCH ()-[r {i: 2}]->() DELETE r", "MATCH ()-[r {i: 7}]->() DELETE r",
                                    "MATCH ()-[r {i: 1}]->() DELETE r"]),
    ("several in one statement", ["MATCH ()-[r]->() WHERE r.i IN [7, 1, 5, 11] DELETE r"]),
    ("the parallel ones of one pair", ["MATCH ({n: 0})-[r]->({n: 1}) DELETE r"]),
    ("self-loops", ["MATCH (x)-[r]->(x) DELETE r"]),
    ("detach delete of the hub", ["MATCH (h {n: 0}) DETACH DELETE h"]),
    ("detach delete of neighbours, then the hub", ["MATCH (x {n: 2}) DETACH DELETE x",
                                                   "MATCH (x) WHERE x.n IN [1, 0] DETACH DELETE x"]),
    ("deletions followed by creations", ["MATCH ()-[r {i: 1}]->() DELETE r",
                                         "MATCH (h {n: 0}), (a {n: 1}) CREATE (h)-[:R {i: 12}]->(a)",
                                         "MATCH ()-[r {i: 7}]->() DELETE r",
                                         "MATCH (h {n: 0}) CREATE (h)-[:L]->(h)"]),
    ("created relationships deleted with old ones", ["MATCH (h {n: 0}), (b {n: 2}) CREATE (h)-[:S]->(b)",
                                                     "MATCH (h {n: 0}) DETACH DELETE h"]),
    ("a node's relationships, then the node", ["MATCH ({n: 3})-[r]-() DELETE r", "MATCH (c {n: 3}) DELETE c"]),
    ("a relationship's type changed", ["MATCH ()-[r {i: 5}]->() CALL apoc.refactor.setType(r, 'X') YIELD output"]),
    ("a relationship inverted", ["MATCH ()-[r {i: 4}]->() CALL apoc.refactor.invert(r) YIELD output"]),
    ("two nodes merged", ["MATCH (a {n: 1}), (b {n: 2}) CALL apoc.refactor.mergeNodes([a, b]) YIELD node"]),
]


def whole(statement):
    """The statement as run on its own: a CALL that ends it returns its count."""
    return statement + " RETURN count(*) AS done" if "YIELD" in statement else statement



@pytest.mark.parametrize("how", ["abort", "drop", "failed statement"])
@pytest.mark.parametrize("name,statements", ROLLBACK_CASES, ids=[c[0] for c in ROLLBACK_CASES])
def test_rollback_restores_expansion_order(tmp_path, name, statements, how):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute(GRAPH)
        before = rd.read_snapshot(db)
        tx = db.begin()
        if how == "failed statement":
            # The last statement fails after its writes: the transaction goes back to before it, the
            # earlier ones stay until the abort.
            tx.execute("MATCH (x {n: 3}) SET x.seen = true")
            for statement in statements[:-1]:
                tx.execute(whole(statement))
            at_mark = rd.snapshot(tx)
            with pytest.raises(pelmanor.PelmanorError, match="by zero"):
                tx.execute(statements[-1] + rd._BOOM)
            assert rd.first_difference(at_mark, rd.snapshot(tx)) is None
            tx.abort()
        else:
            for statement in statements:
                tx.execute(whole(statement))
            if how == "abort":
                tx.abort()
            else:
                del tx
        assert rd.first_difference(before, rd.read_snapshot(db)) is None
    finally:
        db.close()


def test_committed_changes_read_the_same_after_reopen(tmp_path):
    """A changed relationship is written wherever a page has room; the reopened lists still follow the
    order the open database had."""
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    with db.begin() as tx:
        tx.execute(GRAPH)
    db.close()
    db = pelmanor.open(path)
    with db.begin() as tx:
        tx.execute("MATCH ()-[r {i: 5}]->() SET r.long = reduce(s = '', x IN range(1, 200) | s + 'x')")
        tx.execute("MATCH ()-[r {i: 1}]->() SET r.w = 3")
        tx.execute("MATCH ()-[r {i: 7}]->() DELETE r")
        tx.execute("MATCH (h {n: 0}), (a {n: 1}) CREATE (a)-[:R {i: 12}]->(h)")
    tx = db.begin()
    tx.execute("MATCH ()-[r {i: 2}]->() DELETE r")
    tx.abort()
    committed = rd.read_snapshot(db)
    db.close()
    db = pelmanor.open(path)
    try:
        assert rd.first_difference(committed, rd.read_snapshot(db)) is None
    finally:
        db.close()


def test_random_rollbacks_and_reopens_change_nothing(tmp_path):
    mismatches = []
    for g in range(6):
        path = str(tmp_path / f"g{g}.pmdb")
        mismatches += rd.check_database(pelmanor, path, random.Random(20261215 + g), ops=5, rounds=2)
        remove_database(path)
    assert mismatches == []
