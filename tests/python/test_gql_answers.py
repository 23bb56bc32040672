"""GQL answers that once were wrong or refused: outer variables inside CALL { } bodies, shortest-path
selectors on a pair whose start is its end, label tests on relationships, and identifiers whose letters
carry the Unicode Alphabetic property without being letters."""

import pytest

import pelmanor


def run(tmp_path, setup, text, dialect="gql"):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            if setup:
                tx.execute(setup)
            rows = tx.execute(text, dialect=dialect).data()
            tx.abort()
    finally:
        db.close()
    return rows


def bag(rows):
    return sorted(repr(sorted(r.items())) for r in rows)


# ---------------------------------------------------------------------------------------------
# CALL { } without an import list sees every outer variable, in each of its clauses alike

# a1 has an R relationship, a2 none; the other node x has one of its own
CALL_GRAPH = ("CREATE (a1:A {i: 1})-[:R]->(:X {i: 10}), (:A {i: 2}), "
              "(x:X {i: 3})-[:R]->(:X {i: 11})")

CALL_CASES = [
    # the MATCH continues from the outer a: a2 counts nothing
    ("MATCH (a:A) CALL { MATCH (a)-[:R]->(b) RETURN count(b) AS c } RETURN a.i AS i, c",
     [{"i": 1, "c": 1}, {"i": 2, "c": 0}]),
    ("MATCH (a:A) CALL { MATCH (a)-[:R]->(b) RETURN b.i AS t } RETURN a.i AS i, t", [{"i": 1, "t": 10}]),
    # a leading LET sees the same a
    ("MATCH (a:A) CALL { LET v = a.i RETURN v } RETURN a.i AS i, v", [{"i": 1, "v": 1}, {"i": 2, "v": 2}]),
    # both in one body
    ("MATCH (a:A) CALL { LET v = a.i * 100 MATCH (a)-[:R]->(b) RETURN v, count(b) AS c } RETURN a.i AS i, v, c",
     [{"i": 1, "v": 100, "c": 1}]),
    ("MATCH (a:A) CALL { MATCH (a)-[:R]->(b) LET w = b.i RETURN w } RETURN a.i AS i, w", [{"i": 1, "w": 10}]),
    # an explicit list gives the same answer; an empty list imports nothing, so a is a new variable there
    ("MATCH (a:A) CALL (a) { MATCH (a)-[:R]->(b) RETURN count(b) AS c } RETURN a.i AS i, c",
     [{"i": 1, "c": 1}, {"i": 2, "c": 0}]),
    ("MATCH (a:A) CALL () { MATCH (a)-[:R]->(b) RETURN count(b) AS c } RETURN a.i AS i, c",
     [{"i": 1, "c": 2}, {"i": 2, "c": 2}]),
    # nested bodies see the outermost variables too
    ("MATCH (a:A) CALL { CALL { MATCH (a)-[:R]->(b) RETURN count(b) AS c } RETURN c } RETURN a.i AS i, c",
     [{"i": 1, "c": 1}, {"i": 2, "c": 0}]),
]


@pytest.mark.parametrize("text,rows", CALL_CASES)
def test_call_body_sees_outer_variables_alike(tmp_path, text, rows):
    assert bag(run(tmp_path, CALL_GRAPH, text)) == bag(rows)


# ---------------------------------------------------------------------------------------------
# a selector keeps every start-end pair its pattern matches, a node and itself too

# a -> b -> a, with a labelled A and B
CYCLE_GRAPH = "CREATE (a:A:B {i: 0})-[:N]->(b {i: 1})-[:N]->(a)"
# a self-loop on a, and a longer way round through b
LOOP_GRAPH = "CREATE (a:A:B {i: 0})-[:N]->(a), (a)-[:N]->(b {i: 1})-[:N]->(a)"
# two ways round: a -> b -> a and a -> c -> d -> a
TWO_WAYS = "CREATE (a:A:B {i: 0})-[:N]->(b {i: 1})-[:N]->(a), (a)-[:N]->(c {i: 2})-[:N]->(d {i: 3})-[:N]->(a)"

# the only way from x to y longer than two steps goes round c and d
TRAIL_GRAPH = "CREATE (x:X)-[:N]->(c)-[:N]->(y:Y), (c)-[:N]->(d)-[:N]->(c)"

SELECTOR_CASES = [
    (CYCLE_GRAPH, "MATCH p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 2}]),
    (CYCLE_GRAPH, "MATCH ANY SHORTEST p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 2}]),
    (CYCLE_GRAPH, "MATCH SHORTEST p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 2}]),
    (CYCLE_GRAPH, "MATCH ALL SHORTEST p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 2}]),
    (CYCLE_GRAPH, "MATCH SHORTEST 2 p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 2}]),
    (CYCLE_GRAPH, "MATCH SHORTEST 1 GROUPS p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 2}]),
    (CYCLE_GRAPH, "MATCH ANY SHORTEST p = (a:A)-[*]->(b:B) "
                  "RETURN nodes(p)[0].i AS n0, nodes(p)[1].i AS n1, nodes(p)[2].i AS n2",
     [{"n0": 0, "n1": 1, "n2": 0}]),
    # zero hops allowed: the empty path is the shortest
    (CYCLE_GRAPH, "MATCH ANY SHORTEST p = (a:A)-[*0..]->(b:B) RETURN length(p) AS n", [{"n": 0}]),
    # a minimum above the cycle's length: no trail is that long
    (CYCLE_GRAPH, "MATCH ANY SHORTEST p = (a:A)-[*3..]->(b:B) RETURN length(p) AS n", []),
    # the self-loop is the shortest; ALL SHORTEST gives it alone, SHORTEST 2 the loop and the way round
    (LOOP_GRAPH, "MATCH ANY SHORTEST p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 1}]),
    (LOOP_GRAPH, "MATCH ALL SHORTEST p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 1}]),
    (LOOP_GRAPH, "MATCH SHORTEST 2 p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 1}, {"n": 2}]),
    (LOOP_GRAPH, "MATCH SHORTEST 2 GROUPS p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 1}, {"n": 2}]),
    (TWO_WAYS, "MATCH ANY SHORTEST p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 2}]),
    (TWO_WAYS, "MATCH SHORTEST 2 p = (a:A)-[*]->(b:B) RETURN length(p) AS n", [{"n": 2}, {"n": 3}]),
    (TWO_WAYS, "MATCH ALL SHORTEST p = (a:A)-[*2..]->(b:B) RETURN length(p) AS n", [{"n": 2}]),
    (TWO_WAYS, "MATCH ALL SHORTEST p = (a:A)-[*3..]->(b:B) RETURN length(p) AS n", [{"n": 3}]),
    # SHORTEST k takes the shortest trails, which may pass a node twice: x -> c -> d -> c -> y
    (TRAIL_GRAPH, "MATCH SHORTEST 1 p = (x:X)-[*3..]->(y:Y) RETURN length(p) AS n", [{"n": 4}]),
    (TRAIL_GRAPH, "MATCH SHORTEST 2 p = (x:X)-[*]->(y:Y) RETURN length(p) AS n", [{"n": 2}, {"n": 4}]),
    (TRAIL_GRAPH, "MATCH ANY SHORTEST p = (x:X)-[*3..]->(y:Y) RETURN length(p) AS n", [{"n": 4}]),
    # an acyclic path never comes back to its start: ACYCLIC keeps only pairs of two nodes
    (CYCLE_GRAPH, "MATCH ANY SHORTEST ACYCLIC p = (a:A)-[*]->(b:B) RETURN length(p) AS n", []),
    (TRAIL_GRAPH, "MATCH SHORTEST 1 ACYCLIC p = (x:X)-[*3..]->(y:Y) RETURN length(p) AS n", []),
    (TWO_WAYS, "MATCH ALL SHORTEST ACYCLIC p = (a:A)-[*]->(b) RETURN b.i AS b, length(p) AS n",
     [{"b": 1, "n": 1}, {"b": 2, "n": 1}, {"b": 3, "n": 2}]),
    # pairs of two nodes are found as before, beside the pair of a and itself
    (TWO_WAYS, "MATCH ANY SHORTEST p = (a:A)-[*]->(b) RETURN b.i AS b, length(p) AS n",
     [{"b": 0, "n": 2}, {"b": 1, "n": 1}, {"b": 2, "n": 1}, {"b": 3, "n": 2}]),
]


@pytest.mark.parametrize("setup,text,rows", SELECTOR_CASES)
def test_selector_keeps_pair_of_node_and_itself(tmp_path, setup, text, rows):
    assert bag(run(tmp_path, setup, text)) == bag(rows)


# ---------------------------------------------------------------------------------------------
# the label test of a relationship is its type

EDGE_GRAPH = "CREATE (:P {i: 1})-[:R {k: 1}]->(:P:Q {i: 2})-[:S {k: 2}]->(:P {i: 3})"

EDGE_LABEL_CASES = [
    ("e IS LABELED R", {1: True, 2: False}),
    ("e IS NOT LABELED R", {1: False, 2: True}),
    ("e IS LABELED R|S", {1: True, 2: True}),
    ("e IS LABELED R&S", {1: False, 2: False}),
    ("e IS LABELED !R", {1: False, 2: True}),
    ("e IS LABELED %", {1: True, 2: True}),
    ("e IS LABELED !%", {1: False, 2: False}),
    ("e IS LABELED (R|T)&!S", {1: True, 2: False}),
    # nodes keep their labels
    ("b IS LABELED Q", {1: True, 2: False}),
    ("b IS LABELED %", {1: True, 2: True}),
]


@pytest.mark.parametrize("test,expected", EDGE_LABEL_CASES)
def test_label_test_on_relationship_is_its_type(tmp_path, test, expected):
    rows = run(tmp_path, EDGE_GRAPH, f"MATCH (a)-[e]->(b) RETURN e.k AS k, {test} AS t")
    assert {r["k"]: r["t"] for r in rows} == expected


def test_label_test_on_null_relationship_is_false(tmp_path):
    rows = run(tmp_path, EDGE_GRAPH, "MATCH (a {i: 3}) OPTIONAL MATCH (a)-[e]->(b) "
                                     "RETURN e IS LABELED R AS t, e IS LABELED % AS w")
    assert rows == [{"t": False, "w": False}]


def test_label_filter_on_relationship_in_where(tmp_path):
    rows = run(tmp_path, EDGE_GRAPH, "MATCH (a)-[e]->(b) WHERE e IS LABELED S RETURN a.i AS i")
    assert rows == [{"i": 2}]


# ---------------------------------------------------------------------------------------------
# identifier letters are the characters of the Unicode Alphabetic property

IDENTIFIERS = [
    "किताब",        # Devanagari with dependent vowel signs (spacing combining marks)
    "ภาษาไทย",     # Thai with the vowel sign above (a non-spacing mark)
    "Ⓐb",           # a circled letter (an other symbol) at the start
    "x\u0345",      # the iota subscript
    "abc",
    "_\u0939\u093F",
]


@pytest.mark.parametrize("name", IDENTIFIERS)
def test_alphabetic_identifiers(tmp_path, name):
    assert run(tmp_path, None, f"RETURN 1 AS {name}") == [{name: 1}]
    assert run(tmp_path, None, f"LET {name} = 2 RETURN {name} + 1 AS r") == [{"r": 3}]


# a mark outside the property is no identifier character
def test_non_alphabetic_mark_is_refused(tmp_path):
    with pytest.raises(pelmanor.PelmanorError):
        run(tmp_path, None, "RETURN 1 AS e\u0301")
