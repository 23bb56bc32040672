"""Shared pieces of the algorithm tests: a fresh database per test, nodes `(:V {name})` created from an
edge list, and the error text of a failing statement."""

import pytest

import pelmanor


@pytest.fixture
def db(tmp_path):
    database = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield database
    database.close()


def create(db, edges, extra_nodes=()):
    """Nodes named in order of appearance; an edge is (a, b), or (a, b, weight) with the weight stored
    as `w` (1.0 when not given)."""
    names = []
    for e in edges:
        for n in e[:2]:
            if n not in names:
                names.append(n)
    names += [n for n in extra_nodes if n not in names]
    with db.begin() as tx:
        tx.execute("UNWIND $names AS n CREATE (:V {name: n})", {"names": names})
        tx.execute("UNWIND $edges AS e MATCH (a:V {name: e[0]}), (b:V {name: e[1]}) "
                   "CREATE (a)-[:R {w: e[2]}]->(b)",
                   {"edges": [[e[0], e[1], e[2] if len(e) > 2 else 1.0] for e in edges]})


def run_error(tx, query):
    with pytest.raises(pelmanor.PelmanorError) as e:
        tx.execute(query)
    return str(e.value)
