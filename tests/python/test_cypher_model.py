"""The engine against a small model of Cypher's semantics (cypher_model.py): random graphs, random
read and write statements, every answer compared with the model's. A few fixed seeds run here; any
seed and any length run with scripts/cypher_model_long.py, which also shrinks a failing case."""

import pytest

import pelmanor

import cypher_model as cm

# Each seed checks about 500 statements over 20 graphs, small and large, with and without indexes. The
# seeds are chosen so that together they reach the shapes that once answered wrongly: whole-pattern
# MERGE, subqueries anchored on a null from OPTIONAL MATCH over a few dozen rows, DISTINCT over an
# undirected variable-length pattern, iteration variables in SET and CREATE values, self-loop counts,
# RETURN * over no rows, aggregates inside reduce, MERGE after WITH renames, and undefined variables in
# a lone RETURN. Each graph also gets a few statements of the wider generator (CASE forms, slices, HAVING-like
# WITH filters, UNWIND of Nulls, ties under SKIP and LIMIT, write mixes), from a stream of their own, so the
# statements above stay the same; and a few of MoreGen (UNION, CALL subqueries, pattern comprehensions and
# predicates, COLLECT subqueries, map projections, named and shortest paths, list and conversion functions,
# FOREACH and SET with a map), from a third stream.
SEEDS = [4, 15, 22, 33, 39]


def describe(found, limit=5):
    parts = []
    for case, m in found[:limit]:
        parts.append(f"{m.what}:\n  " + "\n  ".join(case.reproduction()) +
                     f"\n  expected: {m.expected}\n  got:      {m.got}")
    return f"{len(found)} mismatches; the first ones:\n" + "\n".join(parts)


@pytest.mark.parametrize("seed", SEEDS)
def test_engine_agrees_with_the_model(tmp_path, seed):
    counts, found = cm.run_seed(pelmanor, str(tmp_path), seed, graphs=20, per_graph=25, wide=5, more=4)
    # the run must really have compared answers, not only skipped undetermined ones
    assert counts["ok"] + counts["mismatch"] >= 450, counts
    assert not found, describe(found)


def model_rows(graph, query):
    columns, groups, _ = query.run(graph.copy())
    return [tuple(r[c] for c in columns) for members, take in groups for r in members[:take]]


@pytest.fixture
def triangle():
    """a -R-> b -R-> c -R-> a, a self-loop S on a, and a parallel R from a to b."""
    g = cm.Graph()
    a, b, c = (g.add_node(["A"], {"k": i}) for i in (1, 2, 3))
    for s, d in ((a, b), (b, c), (c, a), (a, b)):
        g.add_rel("R", s, d, {})
    g.add_rel("S", a, a, {})
    return g


# The oracle itself, on answers worked out by hand: if these fail, the model is wrong, not the engine.
@pytest.mark.parametrize("query, expected", [
    # null and three-valued logic
    (cm.Query([cm.Projection("RETURN", [
        (cm.Bin("AND", cm.Lit(None), cm.Lit(False)), "a"), (cm.Bin("OR", cm.Lit(None), cm.Lit(True)), "b"),
        (cm.Bin("=", cm.Lit(1), cm.Lit(1.0)), "c"), (cm.Bin("<", cm.Lit(1), cm.Lit("a")), "d"),
        (cm.Bin("=", cm.ListLit([cm.Lit(1), cm.Lit(None)]), cm.ListLit([cm.Lit(1), cm.Lit(2)])), "e"),
        (cm.Bin("IN", cm.Lit(3), cm.ListLit([cm.Lit(1), cm.Lit(None)])), "f"),
        (cm.Quant("all", "x", cm.ListLit([cm.Lit(1), cm.Lit(None)]), cm.Bin(">", cm.Var("x"), cm.Lit(0))), "g"),
        (cm.Bin("/", cm.Lit(-7), cm.Lit(2)), "h"), (cm.Bin("%", cm.Lit(-7), cm.Lit(2)), "i"),
        (cm.Func("size", [cm.Lit("é")]), "j"),
    ])]), [(False, True, True, None, None, None, None, -3, -1, 2)]),
    # a value neither null nor false counts as true; AND and OR stop once the left operand decides
    (cm.Query([cm.Projection("RETURN", [
        (cm.Not(cm.Lit("x")), "a"), (cm.Bin("AND", cm.Lit(1), cm.Lit("x")), "b"),
        (cm.Bin("OR", cm.Lit(None), cm.Lit(0)), "c"), (cm.Bin("XOR", cm.Lit("x"), cm.Lit(True)), "d"),
        (cm.Bin("AND", cm.Lit(False), cm.Bin("/", cm.Lit(1), cm.Lit(0))), "e"),
        (cm.Bin("OR", cm.Lit(2), cm.Bin("/", cm.Lit(1), cm.Lit(0))), "f"),
        (cm.Bin("AND", cm.Lit(None), cm.Lit("x")), "g"),
    ])]), [(False, True, True, False, False, True, None)]),
    # slices clamp their bounds and count negative ones from the end; a Null bound gives Null; CASE with a
    # subject takes the first branch its value equals (never a Null), and without ELSE answers Null
    (cm.Query([cm.Projection("RETURN", [
        (cm.Slice(cm.ListLit([cm.Lit(1), cm.Lit(2), cm.Lit(3)]), cm.Lit(-5), cm.Lit(2)), "a"),
        (cm.Slice(cm.ListLit([cm.Lit(1), cm.Lit(2), cm.Lit(3)]), cm.Lit(2), cm.Lit(1)), "b"),
        (cm.Slice(cm.ListLit([cm.Lit(1), cm.Lit(2), cm.Lit(3)]), None, cm.Lit(-1)), "c"),
        (cm.Slice(cm.ListLit([cm.Lit(1)]), cm.Lit(None), None), "d"),
        (cm.CaseExpr(cm.Lit(1), [(cm.Lit(None), cm.Lit("n")), (cm.Lit(1.0), cm.Lit("one"))], cm.Lit("e")), "e"),
        (cm.CaseExpr(cm.Lit(None), [(cm.Lit(None), cm.Lit("n"))], None), "f"),
        (cm.CaseExpr(None, [(cm.Lit(0), cm.Lit("zero")), (cm.Lit(False), cm.Lit("f"))], None), "g"),
    ])]), [([1, 2], [], [1, 2], None, "one", None, "zero")]),
    # relationship uniqueness within one MATCH: the two hops never reuse one relationship
    (cm.Query([cm.Match([cm.PathPat([cm.NodePat("x", ["A"], [("k", cm.Lit(1))]), cm.NodePat("y"), cm.NodePat("z")],
                                    [cm.RelPat(None, ["R"], "-"), cm.RelPat(None, ["R"], "-")])]),
               cm.Projection("RETURN", [(cm.Agg("count", None), "n")])]), [(5,)]),
    # an undirected self-loop is one match; a variable-length walk does not reuse a relationship
    (cm.Query([cm.Match([cm.PathPat([cm.NodePat("x"), cm.NodePat("x")], [cm.RelPat(None, ["S"], "-")])]),
               cm.Projection("RETURN", [(cm.Agg("count", None), "n")])]), [(1,)]),
    (cm.Query([cm.Match([cm.PathPat([cm.NodePat("x", [], [("k", cm.Lit(1))]), cm.NodePat("y")],
                                    [cm.RelPat(None, ["S"], "-", (1, 3))])]),
               cm.Projection("RETURN", [(cm.Agg("count", None), "n")])]), [(1,)]),
    # OPTIONAL MATCH keeps the row with nulls; aggregates over no rows
    (cm.Query([cm.Match([cm.PathPat([cm.NodePat("x", ["Nope"])], [])], optional=True),
               cm.Projection("RETURN", [(cm.Agg("count", cm.Var("x")), "c"), (cm.Agg("sum", cm.Prop(cm.Var("x"), "k")), "s"),
                                        (cm.Agg("avg", cm.Prop(cm.Var("x"), "k")), "a"), (cm.Agg("count", None), "n")])]),
     [(0, 0, None, 1)]),
    # a pattern anchored on a null variable matches nothing
    (cm.Query([cm.Match([cm.PathPat([cm.NodePat("x", ["Nope"])], [])], optional=True),
               cm.Projection("RETURN", [(cm.Sub("COUNT", [cm.PathPat([cm.NodePat("x"), cm.NodePat("m")],
                                                                     [cm.RelPat(None, [], "-")])], None), "c")])]),
     [(0,)]),
])
def test_the_model_answers_by_hand(triangle, query, expected):
    assert model_rows(triangle, query) == expected


def test_the_model_merges_whole_patterns(triangle):
    """A relationship MERGE whose pattern matches only in part creates the whole pattern."""
    merge = cm.Merge(cm.PathPat([cm.NodePat("p", ["A"], [("k", cm.Lit(1))]), cm.NodePat("q", ["A"], [("k", cm.Lit(9))])],
                                [cm.RelPat(None, ["R"], "->")]))
    g = triangle.copy()
    _, _, stats = cm.Query([merge]).run(g)
    assert stats == {"nodes_created": 2, "labels_added": 2, "properties_set": 2, "relationships_created": 1}
    assert len(g.nodes) == 5


def test_the_model_keeps_label_order():
    """labels() lists a node's labels in the order the node got them: (:B:C) and (:C:B) group apart."""
    g = cm.Graph()
    g.add_node(["B", "C"], {})
    g.add_node(["C", "B"], {})
    query = cm.Query([cm.Match([cm.PathPat([cm.NodePat("x")], [])]),
                      cm.Projection("RETURN", [(cm.Func("labels", [cm.Var("x")]), "l"), (cm.Agg("count", None), "n")])])
    assert sorted(model_rows(g, query)) == [(["B", "C"], 1), (["C", "B"], 1)]


def ret(*items, **kw):
    return cm.Projection("RETURN", [(e, f"c{i}") for i, e in enumerate(items)], **kw)


def node(var=None, labels=(), **props):
    return cm.NodePat(var, labels, [(k, cm.Lit(v)) for k, v in props.items()])


def match(*paths, optional=False, where=None):
    return cm.Match([p if isinstance(p, cm.PathPat) else cm.PathPat([p], []) for p in paths], where, optional)


K = cm.Prop(cm.Var("m"), "k")


# The oracle on the constructs of MoreGen, answers worked out by hand on the triangle; rows compared as a
# multiset.
@pytest.mark.parametrize("query, expected", [
    # UNION keeps the first of equal rows, across and within parts; UNION ALL keeps them all
    (cm.UnionQuery([cm.Query([match(node("x", ["A"])), ret(cm.Bin("%", cm.Prop(cm.Var("x"), "k"), cm.Lit(2)))]),
                    cm.Query([match(node("y", k=1)), ret(cm.Prop(cm.Var("y"), "k"))])], [False]),
     [(0,), (1,)]),
    (cm.UnionQuery([cm.Query([match(node("x", ["A"])), ret(cm.Bin("%", cm.Prop(cm.Var("x"), "k"), cm.Lit(2)))]),
                    cm.Query([match(node("y", k=1)), ret(cm.Prop(cm.Var("y"), "k"))])], [True]),
     [(0,), (1,), (1,), (1,)]),
    # a CALL body sees an imported Null as Null: its pattern matches nothing and count answers 0
    (cm.Query([match(node("x", ["Nope"]), optional=True),
               cm.CallSub(["x"], [[match(cm.PathPat([node("x"), node("m")], [cm.RelPat()])),
                                   cm.Projection("RETURN", [(cm.Agg("count", cm.Var("m")), "c")])]]),
               ret(cm.Var("c"))]), [(0,)]),
    # an outer row for which the body returns nothing is dropped; UNION inside the body
    (cm.Query([match(node("x", ["A"])),
               cm.CallSub(["x"], [[match(cm.PathPat([node("x"), node("m")], [cm.RelPat(None, ["S"])])),
                                   cm.Projection("RETURN", [(K, "mk")])]]),
               ret(cm.Prop(cm.Var("x"), "k"), cm.Var("mk"))]), [(1, 1)]),
    (cm.Query([match(node("x", k=2)),
               cm.CallSub(["x"], [[match(cm.PathPat([node("x"), node("m")], [cm.RelPat(None, [], "-")])),
                                   cm.Projection("RETURN", [(K, "mk")])],
                                  [match(cm.PathPat([node("x"), node("m")], [cm.RelPat(None, [], "<-")])),
                                   cm.Projection("RETURN", [(K, "mk")])]], [False], scoped=True),
               ret(cm.Var("mk"))]), [(1,), (3,)]),
    # allShortestPaths: parallel relationships give one path each; a shortest distance below the lower
    # bound gives the shortest of the longer paths; start = end needs a lower bound of 0
    (cm.Query([match(node("x", k=1), node("y", k=2)),
               match(cm.PathPat([node("x"), node("y")], [cm.RelPat(None, ["R"], "->", (1, 2))], "p", "allShortestPaths")),
               ret(cm.Func("length", [cm.Var("p")]))]), [(1,), (1,)]),
    (cm.Query([match(node("x", k=1), node("y", k=2)),
               match(cm.PathPat([node("x"), node("y")], [cm.RelPat(None, ["R"], "-", (2, 3))], "p", "allShortestPaths")),
               ret(cm.ListComp("n", cm.Func("nodes", [cm.Var("p")]), None, cm.Prop(cm.Var("n"), "k")))]),
     [([1, 3, 2],)]),
    (cm.Query([match(node("x", k=1), node("y", k=1)),
               match(cm.PathPat([node("x"), node("y")], [cm.RelPat(None, [], "-", (1, 3))], "p", "shortestPath")),
               ret(cm.Func("length", [cm.Var("p")]))]), []),
    (cm.Query([match(node("x", k=1), node("y", k=1)),
               match(cm.PathPat([node("x"), node("y")], [cm.RelPat(None, [], "-", (0, 3))], "p", "shortestPath")),
               ret(cm.Func("length", [cm.Var("p")]))]), [(0,)]),
    # a named variable-length path lists its nodes in walking order, one row per relationship choice
    (cm.Query([match(cm.PathPat([node("x", k=3), node("y")], [cm.RelPat("rs", ["R"], "->", (2, 2))], "p")),
               ret(cm.ListComp("n", cm.Func("nodes", [cm.Var("p")]), None, cm.Prop(cm.Var("n"), "k")),
                   cm.Func("size", [cm.Var("rs")]))]), [([3, 1, 2], 2), ([3, 1, 2], 2)]),
    # a pattern comprehension counts its matches; a map projection of a Null is a map of Nulls
    (cm.Query([match(node("x", k=1)), match(node("z", ["Nope"]), optional=True),
               ret(cm.Func("size", [cm.PatComp(cm.PathPat([node("x"), node("m")], [cm.RelPat(None, ["R"])]), None, K)]),
                   cm.MapProj("z", ["k"], []),
                   cm.CollectSub([cm.PathPat([node("x"), node("m")], [cm.RelPat(None, [], "<-")])], None, K))]),
     [(2, {"k": None}, cm.Bag([3, 1]))]),
    # a quantified path pattern binds one list entry per iteration
    (cm.Query([match(cm.PathPat([node("x", k=1), node("y")],
                                [cm.QuantRel(["R"], "->", (2, 2), ("p", [], "q", "s", []))])),
               ret(cm.ListComp("n", cm.Var("p"), None, cm.Prop(cm.Var("n"), "k")), cm.Func("size", [cm.Var("q")]),
                   cm.Prop(cm.Var("y"), "k"))]), [([1, 2], 2, 3), ([1, 2], 2, 3)]),
    # SHORTEST k counts parallel relationships as paths of their own; GROUPS takes every path of the k least
    # lengths that repeats no relationship (the self-loop walked once)
    (cm.Query([match(node("x", k=1), node("y", k=2)),
               match(cm.PathPat([node("x"), node("y")], [cm.QuantRel(["R"], "->", (1, None))], "p", "SHORTEST k", 2)),
               ret(cm.Func("length", [cm.Var("p")]))]), [(1,), (1,)]),
    (cm.Query([match(node("x", k=1), node("y", k=2)),
               match(cm.PathPat([node("x"), node("y")], [cm.QuantRel([], "-", (1, 3))], "p", "SHORTEST k GROUPS", 2)),
               ret(cm.Func("length", [cm.Var("p")]))]), [(1,), (1,), (2,), (2,), (2,)]),
    # dates: months move first with the day clamped to the month's end, then days; ISO weeks and weekdays
    (cm.Query([ret(*[cm.Bin(op, cm.Func("date", [cm.Lit(text)]), cm.Func("duration", [cm.MapLit([(unit, cm.Lit(n))])]))
                     for op, text, unit, n in [("+", "2020-01-31", "months", 1), ("+", "2024-02-29", "years", 1),
                                               ("-", "2020-03-01", "days", 1), ("+", "2020-12-31", "weeks", 1)]],
                   *[cm.Prop(cm.Func("date", [cm.Lit(text)]), key)
                     for text, key in [("2020-01-31", "dayOfWeek"), ("2021-01-01", "week"), ("2021-01-01", "weekYear"),
                                       ("2020-03-31", "dayOfQuarter"), ("2020-12-31", "ordinalDay")]])]),
     [("2020-02-29", "2025-02-28", "2020-02-29", "2021-01-07", 5, 53, 2020, 91, 366)]),
])
def test_the_model_answers_by_hand_on_more_constructs(triangle, query, expected):
    rows = model_rows(triangle, query)
    assert sorted(map(cm.canon_model, map(list, rows))) == sorted(map(cm.canon_model, map(list, expected)))


@pytest.mark.parametrize("item, stats, props", [
    # SET v += map: a null entry removes its key, and every entry counts
    (cm.SetItem("merge_map", "x", expr=cm.MapLit([("k", cm.Lit(None)), ("q", cm.Lit(2))])), 2, {"q": 2}),
    # SET v = map: the non-null entries replace every property
    (cm.SetItem("replace_map", "x", expr=cm.MapLit([("k", cm.Lit(None)), ("q", cm.Lit(2))])), 1, {"q": 2}),
    (cm.SetItem("replace_map", "x", expr=cm.MapLit([])), None, {}),
])
def test_the_model_sets_maps(triangle, item, stats, props):
    g = triangle.copy()
    _, _, st = cm.Query([match(node("x", k=1)), cm.SetClause([item])]).run(g)
    assert st.get("properties_set") == stats
    assert g.nodes[0][1] == props


def test_the_model_undoes_a_failed_batch(triangle):
    """CALL IN TRANSACTIONS ON ERROR CONTINUE: the batch [1, 0] fails on 6 / 0 and leaves nothing; [2] runs."""
    g = triangle.copy()
    body = [cm.Create([cm.PathPat([cm.NodePat("z", ["X"], [("v", cm.Bin("/", cm.Lit(6), cm.Var("i")))])], [])])]
    q = cm.Query([cm.Unwind(cm.ListLit([cm.Lit(1), cm.Lit(0), cm.Lit(2)]), "i"),
                  cm.CallSub(["i"], [body], in_tx=True, batch=2, on_error="CONTINUE"),
                  ret(cm.Agg("count", None))])
    _, groups, st = q.run(g)
    assert [r["c0"] for m, _ in groups for r in m] == [3]
    assert st == {"nodes_created": 1, "labels_added": 1, "properties_set": 1}
    assert [p for labels, p in g.nodes.values() if labels == ["X"]] == [{"v": 3}]


def test_the_model_runs_foreach_per_element(triangle):
    """FOREACH runs its updates once per element in list order (a Null element too): the last one stays."""
    g = triangle.copy()
    fe = cm.Foreach("i", cm.ListLit([cm.Lit(1), cm.Lit(None), cm.Lit(3)]),
                    [cm.SetClause([cm.SetItem("set", "x", "v", cm.Var("i"))])])
    _, _, st = cm.Query([match(node("x", k=1)), fe]).run(g)
    assert st == {"properties_set": 3}
    assert g.nodes[0][1] == {"k": 1, "v": 3}


# Statements the model once caught answering wrongly, with answers worked out by hand. Graph: (a:B {k: 1})-[:S]->
# (b:B {k: 2}). Rows are compared in order where the statement orders them, else as sorted lists.
FOUND = "CREATE (a:B {k: 1}), (b:B {k: 2}), (a)-[:S]->(b)"


@pytest.mark.parametrize("statement, expected", [
    # A subquery expression inside a COUNT, COLLECT or EXISTS body, or in a comprehension's WHERE, anchored on
    # an outer variable that OPTIONAL MATCH left Null, matches nothing: the Null is not a new variable.
    ("MATCH (n:B) OPTIONAL MATCH (z:Nope) RETURN n.k, COUNT { MATCH (n)-->(m) WHERE (z)<--(n) } AS c",
     [(1, 0), (2, 0)]),
    ("MATCH (n:B) OPTIONAL MATCH (z:Nope) RETURN n.k, COLLECT { MATCH (n)-->(m) WHERE (z)<--(n) RETURN m.k } AS c",
     [(1, []), (2, [])]),
    ("MATCH (n:B) OPTIONAL MATCH (z:Nope) RETURN n.k, EXISTS { MATCH (n)-->(m) WHERE (z)-->(m) } AS c",
     [(1, False), (2, False)]),
    ("MATCH (n:B) OPTIONAL MATCH (z:Nope) RETURN n.k, COUNT { MATCH (n)-->(m) WHERE EXISTS { MATCH (z)--() } } AS c",
     [(1, 0), (2, 0)]),
    ("MATCH (n:B) OPTIONAL MATCH (z:Nope) RETURN n.k, [(n)-->(m) WHERE (z)<--(n) | m.k] AS c", [(1, []), (2, [])]),
    ("MATCH (n:B) OPTIONAL MATCH (z:Nope) RETURN n.k, COLLECT { MATCH (n)--(m) RETURN COUNT { MATCH (z)--(m) "
     "WHERE m.k > 0 } } AS c", [(1, [0]), (2, [0])]),
    # the same subqueries with the outer variable bound still match
    ("MATCH (n:B {k: 1}) MATCH (z:B {k: 2}) RETURN COUNT { MATCH (n)-->(m) WHERE (z)<--(n) } AS c", [(1,)]),
    # After a write clause every row reads the entity as the whole clause left it, whichever row wrote last:
    # the property read, properties(), a map projection and the returned node agree.
    ("MATCH (a:B {k: 1}) UNWIND [1, 2] AS i SET a.v = i RETURN i, a.v, properties(a).v, a {.v}.v ORDER BY i",
     [(1, 2, 2, 2), (2, 2, 2, 2)]),
    ("MATCH (a:B {k: 1}) UNWIND [1, 2] AS i SET a += {v: i} RETURN i, a.v, properties(a).v ORDER BY i",
     [(1, 2, 2), (2, 2, 2)]),
    ("UNWIND [2, 2] AS u MERGE (x:X {k: u}) ON CREATE SET x += {c: 1} ON MATCH SET x += {m: 2} "
     "RETURN x.m, properties(x).m, keys(x)", [(2, 2, ["c", "k", "m"]), (2, 2, ["c", "k", "m"])]),
    ("UNWIND [2, 2] AS u MERGE (x:X {k: u}) ON CREATE SET x.c = 1 ON MATCH SET x.m = 2 RETURN x.m, properties(x).m",
     [(2, 2), (2, 2)]),
    ("MATCH (a:B {k: 1})-[r:S]->() UNWIND [1, 2] AS i SET r.w = i RETURN i, r.w, properties(r).w ORDER BY i",
     [(1, 2, 2), (2, 2, 2)]),
    # also through another variable, a list or a map holding the entity, and for a node CREATE made
    ("CREATE (q:Q {v: 0}) WITH q, [q] AS l MATCH (p:Q) SET p.v = 1 RETURN l[0].v, properties(l[0]).v, q.v",
     [(1, 1, 1)]),
    ("MATCH (n:B) SET n.v = n.k WITH collect(n) AS ns UNWIND ns AS x MATCH (y:B) SET y.v = 10 "
     "RETURN x.v, properties(x).v", [(10, 10)] * 4),
    ("MATCH (a:B {k: 1}) UNWIND ['X', 'Y'] AS l FOREACH (_ IN CASE WHEN l = 'X' THEN [1] ELSE [] END | SET a:X) "
     "REMOVE a:Y RETURN l, labels(a) ORDER BY l", [("X", ["B", "X"]), ("Y", ["B", "X"])]),
])
def test_engine_answers_found_by_the_model(tmp_path, statement, expected):
    db = pelmanor.open(str(tmp_path / "found.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute(FOUND)
            result = tx.execute(statement)
            rows = [tuple(sorted(v) if isinstance(v, list) and k.startswith("keys") else v for k, v in r.items())
                    for r in result.data()]
        if "ORDER BY" not in statement:
            rows, expected = sorted(rows, key=repr), sorted(expected, key=repr)
        assert rows == expected
    finally:
        db.close()
