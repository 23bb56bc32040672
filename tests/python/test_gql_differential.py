"""GQL against its Cypher twin and a plain-Python evaluation: a short fixed-seed run of the random
differential (scripts/gql_differential.py runs it long), and the statements that run found wrong, each
with the answer both sides must give."""

import pytest

import gql_twins
import pelmanor


@pytest.mark.parametrize("seed", [3, 17, 41])
def test_random_statements_agree(tmp_path, seed):
    found = []
    checked = gql_twins.run_seed(pelmanor, str(tmp_path / "g.pmdb"), seed, 25,
                                 lambda g, c, why: found.append((g, c, why)))
    assert checked == 25
    assert found == []


CYCLE = "CREATE (a:C {i: 0})-[:N]->(b:C {i: 1})-[:N]->(a), (:S {i: 9})"

# (dialect, statement, rows): a path mode belongs to its own MATCH clause or pattern, in a union arm too
FOUND = [
    # the other arm's ACYCLIC once made this arm's variable-length relationship acyclic
    (None, "MATCH (a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b UNION ALL MATCH ACYCLIC (z:S) RETURN z.i AS b",
     [{"b": 1}, {"b": 0}, {"b": 9}]),
    (None, "MATCH (a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b UNION ALL MATCH WALK (z:S) RETURN z.i AS b",
     [{"b": 1}, {"b": 0}, {"b": 9}]),
    ("gql", "MATCH TRAIL (a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b UNION ALL MATCH WALK (z:S) RETURN z.i AS b",
     [{"b": 1}, {"b": 0}, {"b": 9}]),
    ("gql", "MATCH WALK (z:S) MATCH ACYCLIC (a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b", [{"b": 1}]),
    (None, "MATCH WALK (z:S), (a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b", [{"b": 1}, {"b": 0}]),
    (None, "MATCH ACYCLIC (z:S), WALK (a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b",
     [{"b": 1}, {"b": 0}, {"b": 1}]),
    # count(DISTINCT) over a variable-length expansion takes the part's mode too
    (None, "MATCH (s:S) MATCH ACYCLIC (a:C {i: 0})-[e*1..3]->(b) RETURN count(DISTINCT b) AS n UNION ALL "
           "MATCH WALK (z:S) RETURN 0 AS n", [{"n": 1}, {"n": 0}]),
    # NEXT YIELD hands on some columns of a RETURN that still groups, de-duplicates and orders by all of its
    # items: the yielded subset once became the grouping keys, the DISTINCT columns and the sort scope
    ("gql", "FOR x IN [1, 1, 2] RETURN x AS a, count(*) AS c NEXT YIELD a RETURN a", [{"a": 1}, {"a": 2}]),
    ("gql", "FOR x IN [1, 1, 2] FOR y IN [1, 2] RETURN DISTINCT x AS a, y AS b NEXT YIELD a RETURN a",
     [{"a": 1}, {"a": 1}, {"a": 2}, {"a": 2}]),
    ("gql", "FOR x IN [3, 1, 2] RETURN x AS a, -x AS b ORDER BY b LIMIT 1 NEXT YIELD a AS z RETURN z", [{"z": 3}]),
    ("gql", "MATCH (c:C) RETURN c.i % 1 AS k, count(*) AS n NEXT YIELD n AS m RETURN m", [{"m": 2}]),
    # a renamed column still orders by its old name
    ("gql", "FOR x IN [3, 1, 2] RETURN x AS n ORDER BY n LIMIT 2 NEXT YIELD n AS m RETURN m", [{"m": 1}, {"m": 2}]),
    # an unnamed item beside the yielded one
    ("gql", "FOR x IN [3] RETURN x + 1, x AS a NEXT YIELD a RETURN a", [{"a": 3}]),
    ("gql", "FOR x IN [3] RETURN x, x AS a NEXT YIELD x AS q, a RETURN q, a", [{"q": 3, "a": 3}]),
]


@pytest.mark.parametrize("dialect,text,rows", FOUND)
def test_found_statements(tmp_path, dialect, text, rows):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.begin() as tx:
        tx.execute(CYCLE)
        got = tx.execute(text, dialect=dialect).data()
        tx.abort()
    db.close()
    assert sorted(got, key=repr) == sorted(rows, key=repr)


# Forms that are not built refuse with an error; none of them may give rows
NOT_BUILT = [
    "MATCH (c:C) RETURN c.i AS i EXCEPT MATCH (c:C) RETURN c.i AS i",
    "MATCH (c:C) RETURN c.i AS i INTERSECT MATCH (c:C) RETURN c.i AS i",
    "MATCH (c:C) RETURN c.i AS i OTHERWISE RETURN 1 AS i",
    "MATCH (c:C) RETURN c.i AS i, count(*) AS n GROUP BY i",
    "MATCH SIMPLE (a:C)-[e*1..3]->(b) RETURN b.i AS b",
    "MATCH (n:!S) RETURN n.i AS i",
    "MATCH (n:C|S) RETURN n.i AS i",
    "MATCH (a)-[e:!N]->(b) RETURN a.i AS i",
    "FOR x IN [5, 6] WITH ORDINALITY i RETURN x, i",
    "RETURN 1 AS x ORDER BY x NULLS LAST",
    # GQL reads "--" as the start of a comment: the rest of the line is gone, and the statement with it
    "MATCH (a)--(b) RETURN a.i AS i",
]


@pytest.mark.parametrize("text", NOT_BUILT)
def test_forms_not_built_are_refused(tmp_path, text):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.begin() as tx:
        tx.execute(CYCLE)
        with pytest.raises(pelmanor.PelmanorError):
            tx.execute(text, dialect="gql")
        tx.abort()
    db.close()
