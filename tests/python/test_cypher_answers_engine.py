"""Answers the engine once got wrong, from Python, one table per family: MERGE, subquery expressions (also in
the WHERE of a WITH and as exists() around a pattern), relationships shared by MATCH clauses, joins on `=`,
ORDER BY over aliases inside expressions, DISTINCT over variable-length patterns, counting fast paths
against the row path, and RETURN * columns."""

import pytest

import pelmanor


def answer(tmp_path, setup, query):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            for statement in setup:
                tx.execute(statement)
            result = tx.execute(query)
            return result.columns, result.data()
    finally:
        db.close()


MERGE_CASES = [
    # The pattern as a whole did not match: all of it is created, the lone matching X included.
    (["MERGE (a:X {k:1})-[:R]->(b:Y {k:2})", "MERGE (a:X {k:1})-[:R]->(c:Y {k:3})"],
     "MATCH (x:X)-[:R]->(y:Y) RETURN x.k AS x, y.k AS y ORDER BY y",
     [{"x": 1, "y": 2}, {"x": 1, "y": 3}]),
    (["MERGE (a:X {k:1})-[:R]->(b:Y {k:2})", "MERGE (a:X {k:1})-[:R]->(c:Y {k:3})"],
     "MATCH (x:X) RETURN count(x) AS n", [{"n": 2}]),
    (["MERGE (a:X {k:1})-[:R]->(b:Y {k:2})", "MERGE (a:X {k:1})-[:R]->(b:Y {k:2})"],
     "MATCH (x)-[r]->(y) RETURN count(*) AS n", [{"n": 1}]),
    # After WITH a AS x, b AS y the names a and b are new to MERGE.
    (["CREATE ({id:1}), ({id:2})"],
     "MATCH (n) MATCH (m) WITH n AS a, m AS b MERGE (a)-[:T]->(b) WITH a AS x, b AS y "
     "MERGE (a) MERGE (b) MERGE (a)-[:T]->(b) RETURN x.id AS x, y.id AS y, count(*) AS c ORDER BY x, y",
     [{"x": 1, "y": 1, "c": 4}, {"x": 1, "y": 2, "c": 4}, {"x": 2, "y": 1, "c": 4}, {"x": 2, "y": 2, "c": 4}]),
]

SUBQUERY_CASES = [
    (["UNWIND range(1, 40) AS i CREATE (:P)<-[:E]-(:Q)"],
     "MATCH (a:P)<--(b) OPTIONAL MATCH (x:Nope) RETURN COUNT { MATCH (x)<--(m) } AS c, count(*) AS n",
     [{"c": 0, "n": 40}]),
    (["UNWIND range(1, 40) AS i CREATE (:P)<-[:E]-(:Q)"],
     "MATCH (a:P)<--(b) OPTIONAL MATCH (x:Nope) "
     "RETURN count(CASE WHEN EXISTS { MATCH (x)<--(m) } THEN 1 END) AS c, count(*) AS n",
     [{"c": 0, "n": 40}]),
    # An aggregate inside an expression: its argument's body still sees the Null x as bound.
    (["CREATE (n0:B {k: -0.5, s: 'z', b: true, m: ['a', 'é']}), (n1 {k: 2, s: ''}), "
      "(n1)-[r0:T {w: 2, s: 'Ωmega'}]->(n0), (n0)-[r1:S {s: 'é'}]->(n1)"],
     "OPTIONAL MATCH (n1:A {k: -2})-[r2:S]-(n3) OPTIONAL MATCH (n4:Nope) "
     "RETURN reduce(s6 = 0, x7 IN collect(COUNT { MATCH (n4)-[r8]-(n9)<-[r10:T]-(n4) }) | (s6 + x7)) AS c11",
     [{"c11": 0}]),
    (["UNWIND range(1, 40) AS i CREATE (:P)<-[:E]-(:Q)"],
     "MATCH (a:P)<--(b) OPTIONAL MATCH (x:Nope) RETURN 1 + sum(COUNT { MATCH (x)<--(m) }) AS c", [{"c": 1}]),
    # In the WHERE of a later OPTIONAL MATCH the body sees the Null n3 as bound.
    (["CREATE (n0:A:C {k: 0, b: true, m: 2.5}), (n1:A {s: 'é'}), (n0)-[r0:R {w: 0}]->(n1)"],
     "OPTIONAL MATCH (n1)-[:T|S]-(n2)-->(n3:C)<-[*0..2]-(n4:A) OPTIONAL MATCH () WHERE EXISTS { MATCH (n3)<-[r6]-(n7) } "
     "WITH n4 AS w9 RETURN w9.k AS c12", [{"c12": None}]),
]

# The WHERE of a WITH sees the projected names: a subquery in it is anchored on the renamed variable, which
# may be Null, and never reads it as a fresh variable that matches anywhere.
LOOP_GRAPH = ["CREATE (a:A {k: 1}), (b:A {k: 2}), (a)-[:R]->(b)"]
WITH_WHERE_CASES = [
    (LOOP_GRAPH, "OPTIONAL MATCH (n:Nope) WITH n AS w WHERE EXISTS { MATCH (w)-[:R]-() } RETURN w", []),
    (LOOP_GRAPH, "OPTIONAL MATCH (n:Nope) WITH n AS w WHERE NOT EXISTS { MATCH (w)-[:R]-() } RETURN w",
     [{"w": None}]),
    (LOOP_GRAPH, "OPTIONAL MATCH (n:Nope) WITH DISTINCT n AS w WHERE COUNT { MATCH (w)-[:R]-() } = 0 "
                 "RETURN w", [{"w": None}]),
    (LOOP_GRAPH, "OPTIONAL MATCH (n:Nope) WITH n AS w WHERE (w)-[:R]-() RETURN w", []),
    (LOOP_GRAPH, "MATCH (n:A) WITH n AS m WHERE EXISTS { MATCH (m)-[:R]->() } RETURN m.k AS k", [{"k": 1}]),
    (LOOP_GRAPH, "MATCH (n:A) WITH n AS m ORDER BY n.k LIMIT 2 WHERE COUNT { MATCH (m)<-[:R]-() } = 1 "
                 "RETURN m.k AS k", [{"k": 2}]),
]

# exists() around a pattern asks whether the pattern matches, not whether its answer is Null.
EXISTS_CALL_CASES = [
    (LOOP_GRAPH, "MATCH (n:A) RETURN n.k AS k, exists((n)-[:R]->()) AS e ORDER BY k",
     [{"k": 1, "e": True}, {"k": 2, "e": False}]),
    (LOOP_GRAPH, "MATCH (n:A) WHERE NOT exists((n)<-[:R]-()) RETURN n.k AS k", [{"k": 1}]),
    (LOOP_GRAPH, "OPTIONAL MATCH (n:Nope) RETURN exists((n)-[:R]-()) AS e", [{"e": False}]),
]

# Relationships of different MATCH clauses may be the same one, also when the planner walks a chain that
# spans both clauses backwards from a selective end (here the label C on few of the nodes).
CLAUSE_UNIQUENESS_GRAPH = ["CREATE (n0:C), (n1:C), (), (), (), (n0)-[:R]->(n0), (n0)-[:R]->(n1)"]
CLAUSE_UNIQUENESS_CASES = [
    (CLAUSE_UNIQUENESS_GRAPH, "MATCH (n1)-->(n2) MATCH (n2)-->(n3:C)-->(x) RETURN count(*) AS n", [{"n": 1}]),
    (CLAUSE_UNIQUENESS_GRAPH, "MATCH (n1)-->(n2)-->(n3:C)-->(x) RETURN count(*) AS n", [{"n": 0}]),
    (CLAUSE_UNIQUENESS_GRAPH, "MATCH (n1)-[:R]->(n2) MATCH (n2)-[:R]->(n3:C)-[:R*1..2]->(), () "
                              "RETURN count(*) AS n", [{"n": 5}]),
    (CLAUSE_UNIQUENESS_GRAPH, "MATCH (n1)-[a]->(n2) MATCH (n2)-[b]->(n3:C) "
                              "RETURN a = b AS same, count(*) AS n ORDER BY same", [{"same": False, "n": 1},
                                                                                    {"same": True, "n": 1}]),
]

# A join on `=` between two patterns answers what `=` answers: lists holding a Null are never equal, 1 equals
# 1.0 and -0.0 equals 0 inside lists and maps, and an Integer beyond 2^53 equals the Float nearest to it.
JOIN_GRAPH = ["CREATE (:X {l: [1], k: 1, m: {a: 1}}), (:Y {l: [1.0], k: 1.0, m: {a: 1.0}}), "
              "(:Y {l: [1, null], k: 9007199254740993}), (:X {l: [1, null], k: 9007199254740992.0}), "
              "(:X {l: [-0.0]}), (:Y {l: [0]})"]
JOIN_CASES = [
    (JOIN_GRAPH, "MATCH (a:X), (b:Y) WHERE a.l = b.l RETURN a.l AS a, b.l AS b ORDER BY a[0]",
     [{"a": [-0.0], "b": [0]}, {"a": [1], "b": [1.0]}]),
    (JOIN_GRAPH, "MATCH (a:X) MATCH (b:Y) WHERE b.k = a.k RETURN a.k AS a, b.k AS b ORDER BY b",
     [{"a": 1, "b": 1.0}, {"a": 9007199254740992.0, "b": 9007199254740993}]),
    (JOIN_GRAPH, "MATCH (a:X), (b:Y) WHERE a.m = b.m RETURN a.m.a AS a, b.m.a AS b", [{"a": 1, "b": 1.0}]),
]

# ORDER BY sees a projected alias also under a list index, a slice, CASE, IN and a string operator.
ORDER_GRAPH = ["CREATE (:X {l: [3], k: 3, s: 'c'}), (:X {l: [1], k: 1, s: 'a'}), (:X {l: [2], k: 2, s: 'b'})"]
ORDER_COUNT_GRAPH = ["CREATE (:X {k: 2}), (:X {k: 1}), (:X {k: 3}), (:X {k: 3}), (:X {k: 2}), (:X {k: 3})"]
ORDER_CASES = [
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.l AS b ORDER BY b[0]", [{"b": [1]}, {"b": [2]}, {"b": [3]}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.l AS a ORDER BY a[0] DESC", [{"a": [3]}, {"a": [2]}, {"a": [1]}]),
    (ORDER_GRAPH, "MATCH (a:X) WITH a.l AS a ORDER BY a[0] LIMIT 2 RETURN a", [{"a": [1]}, {"a": [2]}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.l AS b, count(*) AS c ORDER BY b[0..1]",
     [{"b": [1], "c": 1}, {"b": [2], "c": 1}, {"b": [3], "c": 1}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.k AS k ORDER BY CASE k WHEN 2 THEN 0 ELSE k END", [{"k": 2}, {"k": 1}, {"k": 3}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.k AS k ORDER BY k IN [3] DESC, k", [{"k": 3}, {"k": 1}, {"k": 2}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN DISTINCT a.s AS s ORDER BY s STARTS WITH 'b' DESC, s",
     [{"s": "b"}, {"s": "a"}, {"s": "c"}]),
    # Aliases under a comprehension, quantifier or reduce; a variable these bind shadows an alias of its name
    # inside its own scope only, and an inlined alias expression is not captured by one.
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.l AS b ORDER BY [x IN b | -x][0]", [{"b": [3]}, {"b": [2]}, {"b": [1]}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.k AS x ORDER BY [x IN [10 - x] | x][0]", [{"x": 3}, {"x": 2}, {"x": 1}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.k AS b ORDER BY [a IN [1] | -b][0]", [{"b": 3}, {"b": 2}, {"b": 1}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.k AS b, count(*) AS c ORDER BY [a IN [1] | -b][0]",
     [{"b": 3, "c": 1}, {"b": 2, "c": 1}, {"b": 1, "c": 1}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN DISTINCT a.k AS b ORDER BY reduce(s = 0, x IN [b] | s - x)",
     [{"b": 3}, {"b": 2}, {"b": 1}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.k AS b ORDER BY any(x IN [b] WHERE x = 2) DESC, b",
     [{"b": 2}, {"b": 1}, {"b": 3}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN [x IN a.l | -x] AS d, count(*) AS c ORDER BY [x IN a.l | -x]",
     [{"d": [-3], "c": 1}, {"d": [-2], "c": 1}, {"d": [-1], "c": 1}]),
    (ORDER_GRAPH, "MATCH (a:X) WITH a.k AS b ORDER BY [y IN [b] | -y][0] LIMIT 2 RETURN b", [{"b": 3}, {"b": 2}]),
    (ORDER_GRAPH, "MATCH (a:X) RETURN a.k AS b ORDER BY [x IN [1] | [x IN [b] | -x][0]][0]",
     [{"b": 3}, {"b": 2}, {"b": 1}]),
    # After grouping or DISTINCT, an aggregate or a projected expression under such a scope reads its column.
    (ORDER_COUNT_GRAPH, "MATCH (a:X) RETURN a.k AS k, count(*) AS c ORDER BY [x IN [count(*)] | -x][0]",
     [{"k": 3, "c": 3}, {"k": 2, "c": 2}, {"k": 1, "c": 1}]),
    (ORDER_COUNT_GRAPH, "MATCH (a:X) RETURN a.k AS k, count(*) AS c ORDER BY any(x IN [a.k] WHERE x = 2) DESC, k",
     [{"k": 2, "c": 2}, {"k": 1, "c": 1}, {"k": 3, "c": 3}]),
    (ORDER_COUNT_GRAPH, "MATCH (a:X) RETURN DISTINCT a.k AS k ORDER BY [a IN [a.k] | -a][0]",
     [{"k": 3}, {"k": 2}, {"k": 1}]),
]

NULL_NODE_GRAPH = ["CREATE (n0:B {s: 'A', b: true}), (n1:A:B {k: 6, s: 'b'}), (n2:C {k: 3.25, s: 'é'}), "
                   "(n0)-[r0:S {w: 1}]->(n1), (n0)-[r1:S {w: 0}]->(n2)"]

NULL_NODE_CASES = [
    # The second part of a comma pattern ends at a node the rows hold as Null: it matches nothing.
    (NULL_NODE_GRAPH, "OPTIONAL MATCH ({s: 'z'})-[:T]->(n1:B) OPTIONAL MATCH (n2)--(n3), (n3)-[r4:S]->(n1) "
                      "RETURN n1 AS c9", [{"c9": None}]),
    (NULL_NODE_GRAPH, "OPTIONAL MATCH (n1:Nope) MATCH (n3), (n3)-->(n1) RETURN count(*) AS n", [{"n": 0}]),
    (NULL_NODE_GRAPH, "OPTIONAL MATCH (n1:A) MATCH (n3), (n3)-->(n1) RETURN n3.s AS s", [{"s": "A"}]),
]

DISTINCT_CASES = [
    (["CREATE (:C {name:'c'})-[:LINK]->(:P {name:'x'})"],
     "MATCH (n1:C)-[:LINK*1..2]-(n3) RETURN DISTINCT n3.name AS name", [{"name": "x"}]),
    (["CREATE (:C {name:'c'})-[:LINK]->(:P {name:'x'})"],
     "MATCH (n1:C)-[:LINK*1..2]-(n3) WITH DISTINCT n3 RETURN n3.name AS name", [{"name": "x"}]),
    (["CREATE (:C {name:'c'})-[:LINK]->(:P {name:'x'})"],
     "MATCH (n1:C)-[:LINK*1..2]-(n3) RETURN n3.name AS name", [{"name": "x"}]),
]

FAST_PATH_CASES = [
    (["CREATE (n:L)-[:T]->(n)", "CREATE (:A)-[:T]->(:B)"], "MATCH (n)-[r]->(n) RETURN count(r) AS n", [{"n": 1}]),
    (["CREATE (n:L)-[:T]->(n)", "CREATE (:A)-[:T]->(:B)"], "MATCH (n)-[r]-(n) RETURN count(*) AS n", [{"n": 1}]),
    (["CREATE (n:L)-[:T]->(n)", "CREATE (:A)-[:T]->(:B)"], "MATCH (n)-[r]->(n) RETURN r.w AS w", [{"w": None}]),
]


@pytest.mark.parametrize("setup, query, rows", MERGE_CASES + SUBQUERY_CASES + WITH_WHERE_CASES + EXISTS_CALL_CASES + CLAUSE_UNIQUENESS_CASES + JOIN_CASES + ORDER_CASES + NULL_NODE_CASES + DISTINCT_CASES +
                         FAST_PATH_CASES)
def test_answers(tmp_path, setup, query, rows):
    assert answer(tmp_path, setup, query)[1] == rows


COLUMN_CASES = [
    ([], "OPTIONAL MATCH (a:Start) WITH a MATCH (a)-->(b) RETURN *", ["a", "b"]),
    ([], "OPTIONAL MATCH (a:Nope) RETURN *", ["a"]),
    (["CREATE (:Start)-[:R]->(:End)"], "OPTIONAL MATCH (a:Start) WITH a MATCH (a)-->(b) RETURN *", ["a", "b"]),
    ([], "MATCH (a) WITH a AS x MATCH (x)-->(y) RETURN *", ["x", "y"]),
]


@pytest.mark.parametrize("setup, query, columns", COLUMN_CASES)
def test_return_star_columns(tmp_path, setup, query, columns):
    assert answer(tmp_path, setup, query)[0] == columns


# Existence and COUNT patterns in a WHERE over a label scan, with the neighbours' properties compared, inside
# the transaction that built the chain and then deleted every fifth node, cleared some ages and added nodes.
# The expected counts are worked out here from the same chain.
WALK_WHERE_CASES = [
    ("MATCH (n:P) WHERE EXISTS { (n)-[:KNOWS]->(:P {age: 3}) } RETURN count(n) AS c",
     lambda nxt: sum(1 for m in nxt.values() if m is not None and m["age"] == 3)),
    ("MATCH (n:P) WHERE NOT EXISTS { (n)-[:KNOWS]->(:P {age: 3}) } RETURN count(n) AS c",
     lambda nxt: sum(1 for m in nxt.values() if m is None or m["age"] != 3)),
    ("MATCH (n:P) WHERE EXISTS { (:P {age: 3})<-[:KNOWS]-(n) } RETURN count(n) AS c",
     lambda nxt: sum(1 for m in nxt.values() if m is not None and m["age"] == 3)),
    ("MATCH (n:P) WHERE COUNT { (n)-[:KNOWS]-({age: 4}) } > 0 RETURN count(n) AS c", None),
    ("MATCH (n:P) WHERE (n)-[:KNOWS]->({age: null}) RETURN count(n) AS c", lambda nxt: 0),
]


@pytest.mark.parametrize("query, expected", WALK_WHERE_CASES)
def test_walk_where_inside_a_transaction(tmp_path, query, expected):
    setup = [
        "UNWIND range(0, 89) AS i CREATE (:P {i: i, age: i % 10})",
        "MATCH (a:P), (b:P) WHERE b.i = a.i + 1 CREATE (a)-[:KNOWS]->(b)",
        "MATCH (n:P) WHERE n.i % 5 = 0 DETACH DELETE n",
        "MATCH (n:P) WHERE n.i % 7 = 2 REMOVE n.age",
        "CREATE (:P {i: 100, age: 3})<-[:KNOWS]-(:P {i: 101, age: 3})",
    ]
    # The chain as the setup leaves it: each node's KNOWS successor (None when it has none).
    alive = {i: {"age": None if i % 7 == 2 else i % 10} for i in range(90) if i % 5 != 0}
    alive[100] = {"age": 3}
    alive[101] = {"age": 3}
    successor = {i: alive.get(i + 1) if i < 89 else None for i in alive if i < 100}
    successor[100] = None
    successor[101] = alive[100]
    if expected is None:
        # Either neighbour of the chain counts.
        predecessor = {i: alive.get(i - 1) if 0 < i < 100 else None for i in alive}
        predecessor[100] = alive[101]
        predecessor[101] = None
        want = sum(1 for i in alive if any(m is not None and m["age"] == 4 for m in (successor[i], predecessor[i])))
    else:
        want = expected(successor)
    assert answer(tmp_path, setup, query)[1] == [{"c": want}]
