"""GQL programs run through Transaction.execute(dialect='gql'): each GQL query of a table gives the rows
of the Cypher query it stands for, on small random graphs; refusals come back as one GQL syntax error;
the thread's path mode and parameters are untouched by a call; a failing GQL statement leaves nothing."""

import random

import pytest

import pelmanor


def gql(tx, text, params=None):
    return tx.execute(text, params, dialect="gql").data()


def gql_error(tx, text, params=None):
    with pytest.raises(pelmanor.PelmanorError) as raised:
        tx.execute(text, params, dialect="gql")
    return str(raised.value)


def plain(v):
    """Nodes as the value of their property i (or id), in lists and rows alike."""
    if isinstance(v, dict) and "_id" in v:
        return v.get("i", v.get("id"))
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    return v


def as_multiset(rows):
    return sorted(repr(sorted(r.items())) for r in rows)


# ---------------------------------------------------------------------------------------------
# the graph of the acceptance cases


@pytest.fixture
def small(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    with d.begin() as t:
        t.execute("CREATE (:P {name: 'x'}), (:P {name: 'y'}), "
                  "(:S {i: 0})-[:R]->({i: 1})-[:R]->({i: 2})-[:R]->({i: 3})")
    with d.begin() as t:
        yield t
    d.close()


ANSWERS = [
    ("MATCH (a:P) FILTER a.name = 'x' RETURN count(*) AS c", [{"c": 1}]),
    # TRIM takes off spaces only; function names in any letter case
    ("RETURN TRIM('  a  ') AS t, Trim('\ta ') AS u, trim(null) AS n, UPPER('x') AS v",
     [{"t": "a", "u": "\ta", "n": None, "v": "X"}]),
    ("RETURN 1 IS NUMBER AS a, 1.5 IS INTEGER AS b, null IS NOTHING AS c, [1] IS LIST AS d, {k: 1} IS MAP AS e, "
     "DATE '2024-01-31' IS DATE AS f, 'x' IS NOT STRING AS g, null IS NOT ANY AS h",
     [{"a": True, "b": False, "c": True, "d": True, "e": True, "f": True, "g": False, "h": True}]),
    ("RETURN 'e\u0301' IS NORMALIZED AS a, 'e\u0301' IS NORMALIZED NFD AS b, 'e\u0301' IS NOT NORMALIZED AS c",
     [{"a": False, "b": True, "c": True}]),
    ("MATCH (s:S) RETURN s IS LABELED S AS a, s IS LABELED S&!P AS b, s IS LABELED % AS c, s IS NOT LABELED P|S AS d",
     [{"a": True, "b": True, "c": True, "d": False}]),
    ("FOR v IN [3, 1] RETURN v", [{"v": 3}, {"v": 1}]),
    ("RETURN 'A' IS STRING AS s, 1 IS NOT INTEGER | STRING AS t, null IS ANY AS u",
     [{"s": True, "t": False, "u": False}]),
    ("MATCH (a:P) RETURN a.name AS n NEXT YIELD n AS m RETURN m ORDER BY m", [{"m": "x"}, {"m": "y"}]),
    ("INSERT (z:P {name: 'z'}) LET k = 1 RETURN z.name AS n, k", [{"n": "z", "k": 1}]),
    # what INSERT binds survives two LETs and a FILTER
    ("INSERT (z:P {name: 'z'})-[e:E]->(w) LET k = 1, j = k + 1 FILTER j = 2 RETURN z.name AS n, type(e) AS t, j",
     [{"n": "z", "t": "E", "j": 2}]),
    ("MATCH (s:S)((x)-->(y)-->(z)){1,2}-->(t) RETURN t.i AS i", [{"i": 3}]),
    ("MATCH (s:S)((x)-->(y)-->(z)){1,2}-->(t) RETURN count(*) AS c", [{"c": 1}]),
    # the arms feed the rest of the body once: ordering, limits and DISTINCT see all their rows together
    ("MATCH (s:S)((x)-->(y)){1,3} RETURN size(x) AS k ORDER BY k DESC LIMIT 1", [{"k": 3}]),
    ("MATCH (s:S)((x)-->(y)-->(z)){0,1}-->(t) RETURN t.i AS i ORDER BY i DESC LIMIT 1", [{"i": 3}]),
    ("MATCH (s:S)((x)-->(y)-->(z)){0,1}-->(t) RETURN DISTINCT size(x) AS k ORDER BY k", [{"k": 0}, {"k": 1}]),
    # a group repeated no times binds its variables to empty lists, also for the WHERE of its MATCH
    ("MATCH (s:S)((x)-->(y)-->(z)){0,1}-->(t) WHERE size(z) = 0 RETURN t.i AS i, z", [{"i": 1, "z": []}]),
    ("MATCH (s:S)((x)-->(y)-->(z)){2}-->(t) RETURN t", []),
    ("MATCH (s:S)((x)-->(y)-->(z)){1}-->(t) RETURN x AS xs, z AS zs, t.i AS t", [{"xs": [0], "zs": [2], "t": 3}]),
    ("MATCH (s:S)((x)-->(y)){3} RETURN x AS xs, y AS ys", [{"xs": [0, 1, 2], "ys": [1, 2, 3]}]),
    ("MATCH (s:S)((x)-[e]->(y)-[f]->(z)){1,2}-[g]->(t) RETURN x, y, z, size(e) AS ne, size(f) AS nf, type(g) AS tg",
     [{"x": [0], "y": [1], "z": [2], "ne": 1, "nf": 1, "tg": "R"}]),
    # an expanded group inside EXISTS or CALL keeps the outer variables it uses, and LET in there too
    ("MATCH (a) WHERE EXISTS { MATCH (a)((x)-->(y)-->(z)){1,2}-->(b) RETURN b } RETURN a.i AS i", [{"i": 0}]),
    ("MATCH (a) WHERE EXISTS { MATCH (a)((x)-->(y)-->(z)){0,1} RETURN x } RETURN count(*) AS c", [{"c": 6}]),
    ("MATCH (a) WHERE EXISTS { LET k = 1 MATCH (a)-->(b) RETURN b } RETURN count(*) AS c", [{"c": 3}]),
    ("MATCH (a:S) CALL (a) { MATCH (a)((x)-->(y)-->(z)){1,2}-->(b) RETURN b.i AS bi } RETURN bi", [{"bi": 3}]),
    ("MATCH (a:P) RETURN a.name AS n ORDER BY n NEXT RETURN collect(n) AS all", [{"all": ["x", "y"]}]),
    # a CALL body without import list sees the outer variables, also after a LET in it
    ("MATCH (a:P) CALL { LET q = a.name RETURN q } RETURN a.name = q AS same, count(*) AS c",
     [{"same": True, "c": 2}]),
    ("MATCH (a:P) CALL (a) { LET q = 1 RETURN a.name AS m } RETURN a.name = m AS same, count(*) AS c",
     [{"same": True, "c": 2}]),
]


@pytest.mark.parametrize("text,rows", ANSWERS)
def test_answers(small, text, rows):
    assert plain(gql(small, text)) == rows


def test_any_limit_and_its_restore(small):
    assert len(gql(small, "MATCH ANY 1 (a:P) RETURN a.name AS n")) == 1
    assert len(gql(small, "MATCH ANY 2 (a)-[e]->(b) RETURN a, b")) == 2
    # a written LIMIT stays; two ANY selectors give the smaller limit
    assert len(gql(small, "MATCH ANY 1 (a)-[e]->(b) RETURN a LIMIT 3")) == 3
    assert len(gql(small, "MATCH ANY 3 (a)-->(b) MATCH ANY 2 (c:P) RETURN a, c")) == 2
    assert len(gql(small, "MATCH ANY 0 (a:P) RETURN a")) == 1
    # over the arms of an expanded group, once
    assert len(gql(small, "MATCH ANY 1 (s:S)((x)-->(y)-->(z)){0,1}-->(t) RETURN t.i AS i")) == 1
    # the limit belongs to the statement, not the thread
    assert len(small.execute("MATCH (a)-->(b) RETURN a").data()) == 3


def test_index_and_constraint_ddl_with_default_names(small):
    gql(small, "CREATE CONSTRAINT FOR (n:P) REQUIRE n.code IS UNIQUE")
    names = [r["name"] for r in small.execute("SHOW CONSTRAINTS YIELD name RETURN name").data()]
    assert "cons_P_code" in names
    with pytest.raises(pelmanor.PelmanorError):
        small.execute("CREATE (:P {code: 1}), (:P {code: 1})")
    gql(small, "DROP CONSTRAINT cons_P_code")
    assert small.execute("SHOW CONSTRAINTS YIELD name RETURN name").data() == []
    small.execute("CREATE (:P {code: 1}), (:P {code: 1})")

    gql(small, "CREATE INDEX FOR (n:P) ON (n.name)")
    gql(small, "CREATE INDEX byname FOR (n:S) ON (n.i)")
    names = {r["name"] for r in small.execute("SHOW INDEXES YIELD name RETURN name").data()}
    assert {"idx_P_name", "byname"} <= names
    gql(small, "DROP INDEX idx_P_name")
    names = {r["name"] for r in small.execute("SHOW INDEXES YIELD name RETURN name").data()}
    assert "idx_P_name" not in names and "byname" in names


E = "\u2026"
D = "\u2014"
REFUSALS = [
    ("MATCH (n:P) SET n.a.b = 1", "16..25: expected a bare variable name in this position"),
    ("MATCH (n:P) SET f(n) = 1", f"16..24: complex SET targets are not yet lowered (only `n.prop = {E}` and `n = {E}`)"),
    ("MATCH (n:P) SET (n) = {a: 1}", f"16..28: complex SET targets are not yet lowered (only `n.prop = {E}` and `n = {E}`)"),
    ("MATCH (n:P) REMOVE n.a, f(n).b", "24..30: expected a bare variable name in this position"),
    ("MATCH (n:P) REMOVE n", "19..20: REMOVE only supports `n.prop` and `n:Label` forms"),
    ("CREATE GRAPH g ANY",
     "0..18: graph catalog statements (CREATE/DROP GRAPH, GRAPH TYPE, SCHEMA, USE) are not yet wired through to the "
     "executor"),
    ("USE g",
     "0..5: graph catalog statements (CREATE/DROP GRAPH, GRAPH TYPE, SCHEMA, USE) are not yet wired through to the "
     "executor"),
    ("START TRANSACTION MATCH (n) RETURN n COMMIT",
     f"0..43: explicit transaction blocks (START TRANSACTION {E} COMMIT) are not yet wired through to the executor "
     f"{D} the harness dispatches them directly"),
    ("WHEN true THEN RETURN 1",
     f"0..23: ISO \u00a715.4 `WHEN cond THEN stmt [ELSE stmt]` conditional statements aren't wired through the lowering "
     f"bridge {D} run the chosen branch as its own program."),
    ("MATCH (a) RETURN a; MATCH (b) RETURN b",
     f"20..38: multi-statement scripts mixing catalog DDL with queries are not yet supported by the executor {D} "
     "split into separate programs or use `NEXT` between query statements"),
    ("RETURN 1 AS a NEXT YIELD b RETURN b",
     f"27..35: multi-statement scripts mixing catalog DDL with queries are not yet supported by the executor {D} "
     "split into separate programs or use `NEXT` between query statements"),
    ("MATCH (n:A|B) RETURN n",
     f"9..12: node-label disjunctions are not yet lowered {D} Cypher's NodePattern conjoins labels, so `A|B` has no "
     "direct translation"),
    ("MATCH (n:%) RETURN n", "9..10: label wildcard (`%`) is not yet lowered"),
    ("MATCH (a)-[:A&B]->(b) RETURN a",
     "12..15: edge label expressions beyond a single type or flat disjunction are not yet lowered"),
    ("MATCH (a)((x)-[r]->(y)){4294967296}-->(b) RETURN a",
     "9..35: quantified group bound 4294967296 out of range (0..=4294967295)"),
    ("MATCH (a)((x)-[r]->(y)-->(z)){513}-->(b) RETURN a",
     "9..34: a quantified group of 513 repetitions over 2 edges unrolls into more than 1024 hops"),
    ("MATCH (a)((x:P)-->(y)-->(z)){2}-->(b) RETURN a",
     f"9..31: the inner start node of a quantified multi-step group can't carry a label or property constraint {D} "
     "anchor those on the outer chain's preceding node instead."),
    ("MATCH (a)((x)-[r*1..2]->(y)){2}-->(b) RETURN a",
     f"9..31: a quantified path group whose inner edge *also* carries a `*m..n` quantifier is ambiguous {D} drop one "
     "of the quantifiers"),
    # a range beyond the expansion budget (an open maximum counts as 10) is never truncated
    ("MATCH (a)((x)-->(y)-->(z)){11,}-->(b) RETURN a",
     "9..31: internal: a non-exact multi-step quantified group reached `lower_path_element` after group expansion."),
    ("MATCH (a)((x)-->(y)-->(z)){0,2000}-->(b) RETURN a",
     "9..34: internal: a non-exact multi-step quantified group reached `lower_path_element` after group expansion."),
    ("OPTIONAL MATCH (a)((x)-->(y)-->(z)){1,2}-->(b) RETURN a",
     f"18..40: a quantified group with a range of repetitions over several edges can't be expanded in OPTIONAL MATCH "
     f"{D} give the group one count, or write one OPTIONAL MATCH per count"),
    ("MATCH ANY SHORTEST (a)((x)-->(y)-->(z)){1,2}-->(b) RETURN a",
     "22..44: a quantified group with a range of repetitions over several edges can't be expanded under a "
     "shortest-path selector"),
    # an END not followed by WHEN starts a new statement, which the body parser refuses
    ("WHEN true THEN RETURN 1 END", "24..27: expected `MATCH`, `WITH`, `UNWIND`, `FOR`, `FILTER`, `INSERT`/`CREATE`, "
     "`SET`, `REMOVE`, `DELETE`, `CALL`, `RETURN`, or `FINISH`, found keyword `END`"),
    ("RETURN " + "[" * 150 + "1" + "]" * 150, "query is nested too deeply"),
]


@pytest.mark.parametrize("text,message", REFUSALS)
def test_refusals_are_one_gql_syntax_error(small, text, message):
    err = gql_error(small, text)
    assert err.endswith(message)
    assert err.startswith("syntax error at position ")
    if ".." in message.split(":")[0]:
        start = message.split("..")[0]
        assert err.startswith(f"syntax error at position {start}: GQL: {message}")
    # nothing was touched: the transaction goes on
    assert small.execute("MATCH (a:P) RETURN count(*) AS c").data() == [{"c": 2}]


def test_long_operator_chains_run_up_to_the_depth_cypher_allows(small):
    # the parser reads a chain of operators without nesting; the statement built from it is as deep
    assert gql(small, "RETURN " + " + ".join(["1"] * 900) + " AS x") == [{"x": 900}]
    assert gql(small, "MATCH (a:P) WHERE " + " OR ".join(f"a.name = 'n{i}'" for i in range(900))
               + " RETURN count(*) AS c") == [{"c": 0}]
    assert gql_error(small, "RETURN " + " + ".join(["1"] * 5000) + " AS x").endswith(": query is nested too deeply")


def test_engine_errors_come_back_as_the_engine_gives_them(small):
    assert gql_error(small, "RETURN nosuch AS x") == small_error(small, "RETURN nosuch AS x")
    assert gql_error(small, "RETURN 1 / 0 AS x") == small_error(small, "RETURN 1 / 0 AS x")
    assert "GQL:" not in gql_error(small, "RETURN nosuchfunction(1) AS x")


def small_error(tx, text):
    with pytest.raises(pelmanor.PelmanorError) as raised:
        tx.execute(text)
    return str(raised.value)


def test_failed_statement_leaves_nothing(small):
    with pytest.raises(pelmanor.PelmanorError):
        gql(small, "INSERT (:Gone) WITH 1 AS one MATCH (s:S) SET s.i = 7 RETURN 1 / 0 AS x")
    assert small.execute("MATCH (g:Gone) RETURN count(*) AS c").data() == [{"c": 0}]
    assert small.execute("MATCH (s:S) RETURN s.i AS i").data() == [{"i": 0}]
    r = small.execute("MATCH (g:Kept) RETURN g", dialect="gql")
    assert r.data() == []
    r = small.execute("INSERT (:Kept {a: 1})", dialect="gql")
    assert r.stats == {"nodes_created": 1, "labels_added": 1, "properties_set": 1}


CYCLE = "CREATE (a:C {i: 0})-[:N]->(b:C {i: 1})-[:N]->(a)"


@pytest.mark.parametrize("mode,rows", [("WALK", 3), ("TRAIL", 2), ("ACYCLIC", 1), ("", 2)])
def test_path_mode_applies_to_the_statement_only(small, mode, rows):
    small.execute(CYCLE)
    text = f"MATCH {mode} (a:C {{i: 0}})-[e*1..3]->(b) RETURN b.i AS b"
    assert len(gql(small, text)) == rows
    # Cypher after it runs in the default mode
    assert len(small.execute("MATCH (a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b").data()) == 2


def test_each_match_keeps_its_own_path_mode(small):
    # a WALK or ACYCLIC clause never lends its mode to the variable-length relationships of another
    small.execute(CYCLE)
    tail = "(a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b"
    assert len(gql(small, f"MATCH WALK (z:S) MATCH ACYCLIC {tail}")) == 1
    assert len(gql(small, f"MATCH ACYCLIC (z:S) MATCH WALK {tail}")) == 3
    assert len(gql(small, f"MATCH WALK (z:S) MATCH {tail}")) == 2
    assert len(gql(small, f"MATCH (z:S) RETURN z NEXT MATCH WALK {tail}")) == 3
    # a statement that fails validation or at run time leaves the mode as it was, too
    gql_error(small, "MATCH WALK (a:C)-[e*1..3]->(b) RETURN nosuch")
    gql_error(small, "MATCH WALK (a:C)-[e*1..3]->(b) RETURN 1 / 0 AS x")
    assert len(small.execute("MATCH (a:C {i: 0})-[e*1..3]->(b) RETURN b.i AS b").data()) == 2


def test_parameters_are_the_calls_own(small):
    assert gql(small, "RETURN $p AS p", {"p": 5}) == [{"p": 5}]
    assert "Expected parameter(s): p" in small_error(small, "RETURN $p AS p")
    # also when validation fails
    assert "GQL" not in gql_error(small, "RETURN $p AS p, nosuch", {"p": 5})
    assert "Expected parameter(s): p" in small_error(small, "RETURN $p AS p")
    assert "Expected parameter(s): p" in gql_error(small, "RETURN $p AS p")


# ---------------------------------------------------------------------------------------------
# GQL against its Cypher twin on random graphs

TWINS = [
    ("MATCH (a:A)-[e:T]->(b) WHERE a.v > 1 RETURN a.id AS a, b.id AS b", None),
    ("MATCH (a)-[e]->(b) FILTER e.w >= 2 RETURN a.id AS a, e.w AS w",
     "MATCH (a)-[e]->(b) WITH * WHERE e.w >= 2 RETURN a.id AS a, e.w AS w"),
    ("MATCH (a)-[e]->(b) LET s = a.id + b.id, t = s * 2 RETURN a.id AS a, s, t",
     "MATCH (a)-[e]->(b) RETURN a.id AS a, a.id + b.id AS s, (a.id + b.id) * 2 AS t"),
    ("MATCH (a) WITH a.v AS v LET w = v RETURN w", "MATCH (a) RETURN a.v AS w"),
    ("FOR x IN [1, 2, 2, 9] MATCH (a {id: x}) RETURN x, a.v AS v", "UNWIND [1, 2, 2, 9] AS x MATCH (a {id: x}) RETURN x, a.v AS v"),
    ("MATCH (a:A) OPTIONAL MATCH (a)-[:U]->(b) RETURN a.id AS a, b.id AS b", None),
    ("MATCH (a)-[e]->(b) RETURN a.id AS a, count(*) AS c, sum(e.w) AS s, min(b.id) AS lo, max(b.v) AS hi", None),
    ("MATCH (a) RETURN a.id AS i ORDER BY i DESC OFFSET 1 LIMIT 3", "MATCH (a) RETURN a.id AS i ORDER BY i DESC SKIP 1 LIMIT 3"),
    ("MATCH (a)-->(b) RETURN DISTINCT b.v AS v", None),
    ("MATCH (a:A) RETURN a.id AS i UNION MATCH (b:B) RETURN b.id AS i", None),
    ("MATCH (a:A) RETURN a.v AS i UNION ALL MATCH (b:B) RETURN b.v AS i", None),
    ("MATCH (a) WHERE EXISTS { MATCH (a)-[:T]->(b) WHERE b.v > 0 RETURN b } RETURN a.id AS i",
     "MATCH (a) WHERE EXISTS { MATCH (a)-[:T]->(b) WHERE b.v > 0 } RETURN a.id AS i"),
    ("MATCH (a) CALL (a) { MATCH (a)-->(b) RETURN count(b) AS n } RETURN a.id AS i, n", None),
    ("MATCH (a) WHERE a IS LABELED A|B RETURN a.id AS i", "MATCH (a) WHERE a:A OR a:B RETURN a.id AS i"),
    ("MATCH (a) WHERE a IS LABELED A&!B RETURN a.id AS i", "MATCH (a) WHERE a:A AND NOT a:B RETURN a.id AS i"),
    ("MATCH (a) WHERE a IS NOT LABELED % RETURN a.id AS i", "MATCH (a) WHERE size(labels(a)) = 0 RETURN a.id AS i"),
    ("MATCH (a:A&B) RETURN a.id AS i", "MATCH (a:A:B) RETURN a.id AS i"),
    ("MATCH (a) RETURN a.id AS i, CASE a.v WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'other' END AS c", None),
    ("MATCH (a) RETURN a.id AS i, CASE WHEN a.v IS NULL THEN -1 ELSE a.v END AS c",
     "MATCH (a) RETURN a.id AS i, coalesce(a.v, -1) AS c"),
    ("MATCH (a) RETURN TOUPPER(a.name) AS u, Size(a.name) AS s, a.name || '!' AS x",
     "MATCH (a) RETURN toupper(a.name) AS u, size(a.name) AS s, a.name + '!' AS x"),
    ("MATCH (a) RETURN a.id AS i, [a.v, 5][1] AS x, a.v IS INTEGER AS t, a.v IS NOT NULL AS n",
     "MATCH (a) RETURN a.id AS i, [a.v, 5][1] AS x, a.v IS NOT NULL AS t, a.v IS NOT NULL AS n"),
    ("MATCH (a)-->(b) RETURN a.id AS x, b.id AS y NEXT YIELD y AS z MATCH (c {id: z})-->(d) RETURN z, d.id AS d",
     "MATCH (a)-->(b) WITH b.id AS z MATCH (c {id: z})-->(d) RETURN z, d.id AS d"),
    ("MATCH (a) RETURN a.id AS i ORDER BY i LIMIT 2 NEXT MATCH (b {id: i})-->(c) RETURN i, c.id AS c",
     "MATCH (a) WITH a.id AS i ORDER BY i LIMIT 2 MATCH (b {id: i})-->(c) RETURN i, c.id AS c"),
    ("MATCH WALK (a)-[e*1..3]->(b) RETURN a.id AS a, b.id AS b", None),
    ("MATCH ACYCLIC (a)-[e*1..3]->(b) RETURN a.id AS a, b.id AS b", None),
    ("MATCH TRAIL (a)-[e*1..3]->(b) RETURN a.id AS a, b.id AS b", "MATCH (a)-[e*1..3]->(b) RETURN a.id AS a, b.id AS b"),
    # a path mode holds for every hop of the path, unrolled group repetitions included
    ("MATCH WALK (a)((x)-[r]-(y)-[q]->(z)){2} RETURN a.id AS a, z[0].id AS z0, z[1].id AS z1",
     "MATCH WALK (a)-[r0]-(y0)-[q0]->(z0)-[r1]-(y1)-[q1]->(z1) RETURN a.id AS a, z0.id AS z0, z1.id AS z1"),
    ("MATCH ACYCLIC (a)((x)-[r]-(y)-[q]-(z)){2} RETURN a.id AS a, z[0].id AS z0, z[1].id AS z1",
     "MATCH ACYCLIC (a)-[r0]-(y0)-[q0]-(z0)-[r1]-(y1)-[q1]-(z1) RETURN a.id AS a, z0.id AS z0, z1.id AS z1"),
    ("MATCH TRAIL (a)((x)-[r]-(y)-[q]-(z)){2} RETURN a.id AS a, z[0].id AS z0, z[1].id AS z1",
     "MATCH (a)-[r0]-(y0)-[q0]-(z0)-[r1]-(y1)-[q1]-(z1) RETURN a.id AS a, z0.id AS z0, z1.id AS z1"),
    ("MATCH WALK (a)-[e]-(b)-[f]-(c) RETURN a.id AS a, c.id AS c", None),
    # the clause's mode holds for each of its paths apart
    ("MATCH ACYCLIC (a)-[e]-(b)-[f]-(c), (c)-->(d) RETURN a.id AS a, d.id AS d",
     "MATCH ACYCLIC (a)-[e]-(b)-[f]-(c), ACYCLIC (c)-->(d) RETURN a.id AS a, d.id AS d"),
    ("MATCH WALK (a)-[e]->(b), (b)-[f]-(c) RETURN a.id AS a, c.id AS c",
     "MATCH WALK (a)-[e]->(b), WALK (b)-[f]-(c) RETURN a.id AS a, c.id AS c"),
    ("MATCH ACYCLIC (a)-[e*1..2]-(b)-->(c) RETURN a.id AS a, c.id AS c", None),
    ("MATCH (a)<-[e:T|U]-(b) RETURN a.id AS a, b.id AS b, type(e) AS t", None),
    ("MATCH (a)-[e]-(b) RETURN a.id AS a, b.id AS b", None),
    ("MATCH (a)-[e:T*2..]->(b) RETURN a.id AS a, b.id AS b", None),
    ("MATCH p = (a)-[:T]->(b)-[:U]->(c) RETURN length(p) AS l, a.id AS a, c.id AS c", None),
    ("MATCH (a:A)((x)-[r]->(y)){1,2}-[:T]->(b) RETURN a.id AS a, b.id AS b, size(r) AS k",
     "MATCH (a:A)-[r*1..2]->()-[:T]->(b) RETURN a.id AS a, b.id AS b, size(r) AS k"),
    ("MATCH (a:A)((x)-[r]->(y:B)){1,2}-->(b) RETURN a.id AS a, y AS ys, b.id AS b",
     "MATCH (a:A)((x)-[r]->(y:B)){1,2}()-->(b) RETURN a.id AS a, y AS ys, b.id AS b"),
    ("MATCH (a {id: 0})-[e]->(b) WHERE e.w > 1 AND b.v <> 2 OR a.v = 3 XOR b.id % 2 = 1 RETURN b.id AS b", None),
    ("MATCH (a) RETURN a.id AS i, -a.v AS n, a.v * 2 - 1 AS m, a.v / 2 AS d", None),
    # the ISO names of aggregates
    ("MATCH (a) RETURN size(COLLECT_LIST(a.v)) AS n, PERCENTILE_CONT(a.v, 0.5) AS p, STDEV_SAMP(a.v) AS s",
     "MATCH (a) RETURN size(collect(a.v)) AS n, percentileCont(a.v, 0.5) AS p, stdev(a.v) AS s"),
]


def build_random_graph(tx, rnd):
    n = rnd.randint(3, 7)
    for i in range(n):
        labels = "".join(f":{l}" for l in ("A", "B") if rnd.random() < 0.5)
        props = f"id: {i}, name: '{rnd.choice(['ann', 'Bo', 'cy'])}'"
        if rnd.random() < 0.8:
            props += f", v: {rnd.randint(0, 3)}"
        tx.execute(f"CREATE ({labels} {{{props}}})")
    for _ in range(rnd.randint(0, 12)):
        s, d = rnd.randrange(n), rnd.randrange(n)
        tx.execute(f"MATCH (a {{id: {s}}}), (b {{id: {d}}}) CREATE (a)-[:{rnd.choice('TU')} {{w: {rnd.randint(0, 3)}}}]->(b)")


@pytest.fixture(scope="module", params=range(6))
def random_db(request, tmp_path_factory):
    d = pelmanor.open(str(tmp_path_factory.mktemp("twins") / "g.pmdb"))
    with d.begin() as t:
        build_random_graph(t, random.Random(request.param))
    yield d
    d.close()


@pytest.mark.parametrize("text,cypher", TWINS)
def test_gql_equals_its_cypher_twin(random_db, text, cypher):
    with random_db.begin() as tx:
        got = gql(tx, text)
        want = tx.execute(cypher or text).data()
        tx.abort()
    if " ORDER BY " in text and "NEXT" not in text:
        assert got == want
    else:
        assert as_multiset(plain(got)) == as_multiset(plain(want))


WRITE_TWINS = [
    ("MATCH (a:A) SET a.v = a.id * 10, a:Seen", None),
    ("MATCH (a:A) SET a += {z: 1}", None),
    ("MATCH (a:B) SET a = {only: a.id}", None),
    ("MATCH (a:A) REMOVE a.v, a:A", None),
    ("MATCH (a)-[e:T]->(b) DELETE e", None),
    ("MATCH (a:B) DETACH DELETE a", None),
    ("MATCH (a:A) INSERT (a)-[:NEW {w: a.id}]->(:Made {from: a.id})",
     "MATCH (a:A) CREATE (a)-[:NEW {w: a.id}]->(:Made {from: a.id})"),
    ("FOR i IN range(1, 3) INSERT (:Made {i: i})", "UNWIND range(1, 3) AS i CREATE (:Made {i: i})"),
]

STATE = ("MATCH (n) OPTIONAL MATCH (n)-[e]->(m) "
         "RETURN labels(n) AS l, properties(n) AS p, type(e) AS t, properties(e) AS ep, m.id AS m")


@pytest.mark.parametrize("text,cypher", WRITE_TWINS)
def test_gql_writes_equal_their_cypher_twin(random_db, text, cypher):
    outcomes = []
    for dialect, q in (("gql", text), (None, cypher or text)):
        with random_db.begin() as tx:
            r = tx.execute(q, dialect=dialect)
            outcomes.append((r.stats, as_multiset(tx.execute(STATE).data())))
            tx.abort()
    assert outcomes[0] == outcomes[1]
