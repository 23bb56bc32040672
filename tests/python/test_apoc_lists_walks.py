"""The extended procedures that read values or the graph and write nothing: collections, the catalogue,
regression, phonetics, JSON arrays, node lists, neighbourhoods, property search and degree statistics. One
table per family of (query, parameters, rows in order or the exact error); regression and degree statistics
also against independent computations."""

import math
import random
import statistics

import pytest

import pelmanor
from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)


def has_function(db, call):
    try:
        rows(db, f"RETURN {call} AS r")
        return True
    except pelmanor.PelmanorError:
        return False


def test_coll_elements(db):
    nulls = {f"_{i}": None for i in range(1, 11)}
    check(db, [
        ("CALL apoc.coll.elements([10, 20, 30])", [{**nulls, "_1": 10, "_2": 20, "_3": 30, "elements": 3}]),
        ("CALL apoc.coll.elements(range(1, 15))",
         [{**{f"_{i}": i for i in range(1, 11)}, "elements": 15}]),
        ("CALL apoc.coll.elements(['a', 'b', 'c', 'd'], 2, 1)", [{**nulls, "_1": "b", "_2": "c", "elements": 2}]),
        ("CALL apoc.coll.elements(['a', 'b', 'c', 'd'], 2, 9)", [{**nulls, "elements": 0}]),
        ("CALL apoc.coll.elements(['a', 'b', 'c'], null, -2)", [{**nulls, "_1": "a", "_2": "b", "_3": "c",
                                                                 "elements": 3}]),
        ("CALL apoc.coll.elements(['a', 'b', 'c'], 'x', 1)", [{**nulls, "_1": "b", "_2": "c", "elements": 2}]),
        ("CALL apoc.coll.elements(['a', 'b'], 9223372036854775807, 1)", [{**nulls, "_1": "b", "elements": 1}]),
        ("CALL apoc.coll.elements('abc')", []),
        ("CALL apoc.coll.elements('abc', 1 / 0)", []),
        ("CALL apoc.coll.elements([1], 1 / 0)", "type error: division by zero"),
        ("CALL apoc.coll.elements()", "semantic error: apoc.coll.elements is missing argument 1"),
        ("UNWIND [[1], [2, 3]] AS l CALL apoc.coll.elements(l) YIELD _2, elements RETURN _2, elements",
         [{"_2": None, "elements": 1}, {"_2": 3, "elements": 2}]),
    ])


# (procedure call, the function it rests on, its rows)
FUNCTION_BACKED = [
    ("CALL apoc.coll.partition([1, 2, 3, 4, 5], 2) YIELD value", "apoc.coll.partition([1], 1)",
     [{"value": [1, 2]}, {"value": [3, 4]}, {"value": [5]}]),
    ("CALL apoc.coll.pairWithOffset([1, 2, 3], 1) YIELD value", "apoc.coll.pairWithOffset([1], 1)",
     [{"value": [1, 2]}, {"value": [2, 3]}, {"value": [3, None]}]),
    ("CALL apoc.coll.zipToRows([1, 2], ['a']) YIELD value", "apoc.coll.zip([1], [1])",
     [{"value": [1, "a"]}, {"value": [2, None]}]),
    ("CALL apoc.coll.zipToRows([1, 2]) YIELD value", "apoc.coll.zip([1], [1])", []),
    ("CALL apoc.coll.split([1, 0, 2, 0, 0, 3], 0) YIELD value", "apoc.coll.split([1], 1)",
     [{"value": [1]}, {"value": [2]}, {"value": [3]}]),
]


def test_coll_to_rows(db):
    """Rows of the procedures built on the list functions."""
    for query, function, expected in FUNCTION_BACKED:
        assert has_function(db, function), function
        assert rows(db, query) == expected, query
    check(db, [("CALL apoc.coll.partition()", "semantic error: apoc.coll.partition is missing argument 1"),
               ("UNWIND [] AS x CALL apoc.coll.split() YIELD value RETURN value", [])])


def test_phonetic_delta(db):
    code = rows(db, "RETURN apoc.text.phonetic('Hello') AS c")[0]["c"]
    got = rows(db, "CALL apoc.text.phoneticDelta('Hello', 'Hello')")
    assert got == [{"phonetic1": code, "phonetic2": code, "delta": len(code)}]
    got = rows(db, "CALL apoc.text.phoneticDelta(null, 'Hello')")
    assert got == [{"phonetic1": None, "phonetic2": code, "delta": 0}]


HELP_FUNCTIONS = ("coll text map convert date number util math agg node nodes rel path meta schema temporal "
                  "hashing scoring any bitwise json diff data create").split()
HELP_PROCEDURES = [f"apoc.{n}.*" for n in ("create merge refactor cypher periodic path meta graph nodes neighbors "
                                           "atomic search lock schema coll").split()] + \
    ["apoc.load.json*", "apoc.util.*", "apoc.when", "apoc.case", "apoc.help", "apoc.stats.degrees",
     "apoc.math.regr", "apoc.algo.*"]


def test_help(db):
    everything = [("function", f"apoc.{n}.*") for n in HELP_FUNCTIONS] + [("procedure", n) for n in HELP_PROCEDURES]
    assert len(everything) == 47
    names = "CALL apoc.help($s) YIELD type, name RETURN type, name"
    for search, expected in [("", everything), (None, everything), (3, everything),
                             ("coll", [("function", "apoc.coll.*"), ("procedure", "apoc.coll.*")]),
                             ("APOC.Case", [("procedure", "apoc.case")]),
                             ("json", [("function", "apoc.json.*"), ("procedure", "apoc.load.json*")]),
                             ("zzz", []), ("NODES.", [("function", "apoc.nodes.*"), ("procedure", "apoc.nodes.*")])]:
        got = [(r["type"], r["name"]) for r in rows(db, names, {"s": search})]
        assert got == expected, search
    check(db, [
        ("CALL apoc.help('regr')",
         [{"type": "procedure", "name": "apoc.math.regr", "text": "Pelmanor extended procedure library",
           "signature": "", "roles": [], "writes": False, "core": True, "isDeprecated": False}]),
        ("UNWIND ['when', 'help'] AS s CALL apoc.help(s) YIELD name RETURN s, name",
         [{"s": "when", "name": "apoc.when"}, {"s": "help", "name": "apoc.help"}]),
        ("CALL apoc.help()", "semantic error: apoc.help is missing argument 1"),
    ])


def test_math_regr(db):
    with db.begin() as tx:
        tx.execute("UNWIND [[1, 2], [2, 4], [3, 6]] AS p CREATE (:Line {x: p[0], y: p[1]})")
        tx.execute("UNWIND [[1, 1], [2, 3], [3, 2.0]] AS p CREATE (:Scatter {x: p[0], y: p[1]})")
        tx.execute("UNWIND [1, 2, 3] AS y CREATE (:Flat {x: 5, y: y})")
        tx.execute("CREATE (:One {x: 1, y: 2}), (:One {x: '5', y: 3}), (:One {x: 4}), (:One {y: 4})")
    regr = "CALL apoc.math.regr($l, 'y', 'x')"
    zeros = [{"r2": 0.0, "avgX": 0.0, "avgY": 0.0, "slope": 0.0}]
    check(db, [
        (regr, {"l": "Line"}, [{"r2": 1.0, "avgX": 2.0, "avgY": 4.0, "slope": 2.0}]),
        (regr, {"l": "Scatter"}, [{"r2": 0.25, "avgX": 2.0, "avgY": 2.0, "slope": 0.5}]),
        (regr, {"l": "Flat"}, [{"r2": 0.0, "avgX": 5.0, "avgY": 2.0, "slope": 0.0}]),
        (regr, {"l": "One"}, zeros),
        (regr, {"l": "Nothing"}, zeros),
        (regr, {"l": None}, []),
        ("CALL apoc.math.regr('Line', 'y', 7)", []),
        ("CALL apoc.math.regr('Line', 'y')", "semantic error: apoc.math.regr is missing argument 3"),
        ("CALL apoc.math.regr(null)", []),
    ])


def test_math_regr_matches_statistics(db):
    rng = random.Random(146)
    xs = [rng.uniform(-50, 50) for _ in range(200)]
    ys = [3.5 * x + rng.gauss(0, 20) for x in xs]
    with db.begin() as tx:
        tx.execute("UNWIND $ps AS p CREATE (:R {x: p[0], y: p[1]})", {"ps": [[x, y] for x, y in zip(xs, ys)]})
    got = rows(db, "CALL apoc.math.regr('R', 'y', 'x')")[0]
    slope, _ = statistics.linear_regression(xs, ys)
    assert got["slope"] == pytest.approx(slope, rel=1e-12)
    assert got["r2"] == pytest.approx(statistics.correlation(xs, ys) ** 2, rel=1e-12)
    assert got["avgX"] == pytest.approx(statistics.fmean(xs), rel=1e-12)
    assert got["avgY"] == pytest.approx(statistics.fmean(ys), rel=1e-12)


def test_load_json_array(db, tmp_path):
    def file(name, text):
        path = tmp_path / name
        path.write_bytes(text if isinstance(text, bytes) else text.encode())
        return str(path)
    call = "CALL apoc.load.jsonArray($f) YIELD value RETURN value"
    mixed = file("mixed.json", '[1, {"a": 2}, null]')
    check(db, [
        (call, {"f": mixed}, [{"value": 1}, {"value": {"a": 2}}, {"value": None}]),
        (call, {"f": "file://" + mixed}, [{"value": 1}, {"value": {"a": 2}}, {"value": None}]),
        (call, {"f": file("object.json", '{"a": 1}')}, [{"value": {"a": 1}}]),
        (call, {"f": file("empty.json", "[]")}, []),
        (call, {"f": None}, []),
        (call, {"f": file("lines.json", '{"a": 1}\n{"a": 2}\n')},
         "runtime error: invalid JSON: trailing characters at position 9"),
        (call, {"f": file("blank.json", "")}, "runtime error: invalid JSON: end of text while reading a value at position 0"),
        (call, {"f": "https://example.com/x.json"},
         "semantic error: apoc.load.jsonArray supports local files only"),
        (call, {"f": str(tmp_path / "none.json")},
         f"runtime error: cannot open '{tmp_path / 'none.json'}': No such file or directory (os error 2)"),
        (call, {"f": file("bad.json", b'["\xff"]')},
         f"runtime error: cannot open '{tmp_path / 'bad.json'}': stream did not contain valid UTF-8"),
        ("CALL apoc.load.jsonArray()", "semantic error: apoc.load.jsonArray is missing argument 1"),
    ])


@pytest.fixture
def ab(db):
    with db.begin() as tx:
        tx.execute("CREATE (:N {name: 'a'})-[:R]->(:N {name: 'b'})")
    return db


def test_node_lists(ab):
    check(ab, [
        # apoc.nodes.delete given nodes deletes them: test_apoc_nodes_delete.py.
        ("CALL apoc.nodes.delete(null)", [{"value": 0}]),
        ("CALL apoc.nodes.delete(42)", [{"value": 0}]),
        ("MATCH (a {name: 'a'}) CALL apoc.nodes.get([1, null, a]) YIELD node "
         "RETURN CASE WHEN node = a THEN 'a' ELSE node END AS n", [{"n": 1}, {"n": "a"}]),
        ("CALL apoc.nodes.get(null) YIELD node RETURN node", []),
        ("CALL apoc.nodes.get([]) YIELD node RETURN node", []),
        ("MATCH ()-[r]->() CALL apoc.nodes.rels(r) YIELD rel RETURN type(rel) AS t", [{"t": "R"}]),
        ("UNWIND [1, 2] AS x CALL apoc.nodes.get([x * 10]) YIELD node RETURN x, node",
         [{"x": 1, "node": 10}, {"x": 2, "node": 20}]),
        ("CALL apoc.nodes.get()", "semantic error: apoc.nodes.get is missing argument 1"),
        ("CALL apoc.nodes.delete()", "semantic error: apoc.nodes.delete is missing argument 1"),
    ])


@pytest.fixture
def walks(db):
    """A chain a-b-c-d (mixed directions), a triangle t1-t2-t3, a lone node and a self-loop."""
    with db.begin() as tx:
        tx.execute("CREATE (a:W {n: 'a'})-[:K]->(b:W {n: 'b'})<-[:K]-(c:W {n: 'c'})-[:L]->(d:W {n: 'd'}), "
                   "(t1:W {n: 't1'})-[:K]->(t2:W {n: 't2'})-[:K]->(t3:W {n: 't3'})-[:K]->(t1), (:W {n: 'lone'}), "
                   "(s:W {n: 's'})-[:K]->(s)")
    return db


def test_neighbors(walks):
    def names(proc, start, *args):
        extra = "".join(f", {a}" for a in args)
        return f"MATCH (s:W {{n: '{start}'}}) CALL apoc.neighbors.{proc}(s{extra}) "

    check(walks, [
        (names("athop", "a", "''", 2) + "YIELD node RETURN node.n AS n", [{"n": "c"}]),
        (names("tohop", "a", "''", 2) + "YIELD node RETURN node.n AS n", [{"n": "b"}, {"n": "c"}]),
        (names("byhop", "a", "''", 2) + "YIELD nodes RETURN [x IN nodes | x.n] AS ns", [{"ns": ["b"]}, {"ns": ["c"]}]),
        (names("byhop.count", "a", "''", 2) + "YIELD value RETURN value", [{"value": [1, 1]}]),
        (names("byhop.count", "a", "''", 9) + "YIELD value RETURN value", [{"value": [1, 1, 1, 0]}]),
        (names("athop.count", "a", "''", 9) + "YIELD value RETURN value", [{"value": 0}]),
        (names("tohop.count", "a", "''", 9) + "YIELD value RETURN value", [{"value": 3}]),
        # Direction filters: outgoing K from a reaches b only; incoming from b reaches a and c.
        (names("tohop", "a", "'K>'", 5) + "YIELD node RETURN node.n AS n", [{"n": "b"}]),
        (names("tohop", "b", "'<'", 5) + "YIELD node RETURN node.n AS n", [{"n": "a"}, {"n": "c"}]),
        (names("tohop", "b", "'<K|L>'", 5) + "YIELD node RETURN node.n AS n",
         [{"n": "a"}, {"n": "c"}, {"n": "d"}]),
        # A lone node, and distances that count as 1.
        (names("athop", "lone", "''", 1) + "YIELD node RETURN node", []),
        (names("athop.count", "lone") + "YIELD value RETURN value", [{"value": 0}]),
        (names("tohop.count", "lone") + "YIELD value RETURN value", [{"value": 0}]),
        (names("byhop", "lone") + "YIELD nodes RETURN nodes", [{"nodes": []}]),
        (names("byhop.count", "lone") + "YIELD value RETURN value", [{"value": [0]}]),
        *[(names("tohop", "a", "''", d) + "YIELD node RETURN node.n AS n", [{"n": "b"}]) for d in (0, -5, "null", 2.5)],
        # A triangle never leads back to the start; a self-loop neither.
        (names("byhop", "t1", "''", 2) + "YIELD nodes RETURN [x IN nodes | x.n] AS ns",
         [{"ns": ["t2", "t3"]}, {"ns": []}]),
        (names("byhop.count", "s", "''", 3) + "YIELD value RETURN value", [{"value": [0]}]),
        # The start must be a node; its failure gives no rows, while a failing filter or distance is an error.
        ("CALL apoc.neighbors.tohop(5, '', 2) YIELD node RETURN node", []),
        ("CALL apoc.neighbors.tohop(1 / 0, '', 2) YIELD node RETURN node", []),
        (names("tohop", "a", "1 / 0") + "YIELD node RETURN node", "type error: division by zero"),
        (names("tohop", "a", "''", "1 / 0") + "YIELD node RETURN node", "type error: division by zero"),
        ("CALL apoc.neighbors.athop()", "semantic error: apoc.neighbors.athop is missing argument 1"),
    ])


@pytest.fixture
def people(db):
    with db.begin() as tx:
        tx.execute("CREATE (:P {name: 'Joe', age: 31, city: 'Oslo'}), (:P {name: 'Jo', age: 30}), "
                   "(:P {name: 'Ann', age: 40.5, city: 'Rome'}), (:P:E {name: 'Jon', age: '35'}), "
                   "(:E {name: 'Jodie', age: 50}), (:P {name: 5, age: 31, `5`: 'five'}), (:Q {name: 'Jo'})")
    return db


def test_search(people):
    names = " YIELD node RETURN node.name AS n"
    check(people, [
        ("CALL apoc.search.node({P: 'name'}, 'STARTS WITH', 'Jo')" + names,
         [{"n": "Joe"}, {"n": "Jo"}, {"n": "Jon"}]),
        ("CALL apoc.search.node({P: 'name'}, 'contains', 'o')" + names, [{"n": "Joe"}, {"n": "Jo"}, {"n": "Jon"}]),
        ("CALL apoc.search.node({P: 'name'}, 'ENDS WITH', 'n')" + names, [{"n": "Ann"}, {"n": "Jon"}]),
        ("CALL apoc.search.node({P: 'name'}, 'contains', '')" + names,
         [{"n": "Joe"}, {"n": "Jo"}, {"n": "Ann"}, {"n": "Jon"}]),
        ("CALL apoc.search.node({P: 'name'}, 'contains', 5)" + names, []),
        ("CALL apoc.search.node({P: 'name'}, 'exact', 5)" + names, [{"n": 5}]),
        ("CALL apoc.search.node({P: 'name'}, null, 'Jo')" + names, [{"n": "Jo"}]),
        ("CALL apoc.search.node({P: 'name'}, '=', 'Jo')" + names, [{"n": "Jo"}]),
        ("CALL apoc.search.node({P: 'name'}, '==', 'Jo')" + names, []),
        ("CALL apoc.search.node({P: 'age'}, '>=', 30)" + names, []),
        ("CALL apoc.search.node({P: 'age'}, '<=', 30)" + names, []),
        ("CALL apoc.search.node({P: 'age'}, '<>', 30)" + names, []),
        # Numbers compare by value across Integer and Float; in the order of values a String comes before
        # every number, so the String age '35' is below 31.
        ("CALL apoc.search.node({P: 'age'}, '>', 30)" + names, [{"n": "Joe"}, {"n": "Ann"}, {"n": 5}]),
        ("CALL apoc.search.node({P: 'age'}, '<', 31)" + names, [{"n": "Jo"}, {"n": "Jon"}]),
        ("CALL apoc.search.node({P: 'age'}, '=', 40.5)" + names, [{"n": "Ann"}]),
        ("CALL apoc.search.node({P: 'age'}, '=', 31.0)" + names, [{"n": "Joe"}, {"n": 5}]),
        # An Integer in the property list names the property "5".
        ("CALL apoc.search.node({P: [5]}, '=', 'five')" + names, [{"n": 5}]),
        # All-rule, and every node of the label for an empty list.
        ("CALL apoc.search.nodeAll({P: ['name', 'age']}, 'exact', 'Jo')" + names, []),
        # Mixed kinds: every city (a String) is below the number 41, so only the nodes with a city and an age
        # below 41 pass both.
        ("CALL apoc.search.nodeAll({P: ['age', 'city']}, '<', 41)" + names, [{"n": "Joe"}, {"n": "Ann"}]),
        ("CALL apoc.search.nodeAll({P: []}, 'exact', 'x') YIELD node RETURN count(*) AS c", [{"c": 5}]),
        ("CALL apoc.search.node({P: []}, 'exact', 'x') YIELD node RETURN count(*) AS c", [{"c": 0}]),
        # Two labels: a node carrying both is returned once, under the first label in key order.
        ("CALL apoc.search.nodeReduced({P: 'name', E: 'name'}, 'starts with', 'Jo') YIELD labels, values "
         "RETURN labels, values",
         [{"labels": ["P", "E"], "values": {"name": "Jon"}}, {"labels": ["E"], "values": {"name": "Jodie"}},
          {"labels": ["P"], "values": {"name": "Joe"}}, {"labels": ["P"], "values": {"name": "Jo"}}]),
        # The reduced form keeps only the properties that passed.
        ("CALL apoc.search.multiSearchReduced({P: ['name', 'city']}, 'contains', 'o') YIELD values RETURN values",
         [{"values": {"city": "Oslo", "name": "Joe"}}, {"values": {"name": "Jo"}}, {"values": {"city": "Rome"}},
          {"values": {"name": "Jon"}}]),
        ("CALL apoc.search.nodeAllReduced({P: ['name', 'city']}, 'contains', 'o') YIELD values RETURN values",
         [{"values": {"city": "Oslo", "name": "Joe"}}]),
        ("CALL apoc.search.node('P.name', '=', 'Jo')" + names, []),
        ("CALL apoc.search.node({}, '=', 'Jo')" + names, []),
        ("CALL apoc.search.node({P: 'nosuchkey'}, '=', 'Jo')" + names, []),
        ("CALL apoc.search.node({P: 'name'})", "semantic error: apoc.search.node is missing argument 2"),
        ("CALL apoc.search.node({P: 'name'}, '=')", "semantic error: apoc.search.node is missing argument 3"),
        ("CALL apoc.search.node({P: 'name'}, 1 / 0)", "type error: division by zero"),
    ])


def nearest_rank(degrees, q):
    ordered = sorted(degrees)
    return ordered[min(max(math.ceil(len(ordered) * q) - 1, 0), len(ordered) - 1)]


def degree_row(type_name, direction, degrees):
    row = {"type": type_name, "direction": direction, "total": sum(degrees)}
    for column, q in (("p50", 0.5), ("p75", 0.75), ("p90", 0.9), ("p95", 0.95), ("p99", 0.99), ("p999", 0.999)):
        row[column] = nearest_rank(degrees, q) if degrees else 0
    row.update({"max": max(degrees, default=0), "min": min(degrees, default=0),
                "mean": sum(degrees) / len(degrees) if degrees else 0.0})
    return row


def test_stats_degrees(db):
    check(db, [
        ("CALL apoc.stats.degrees()", []),
        ("CALL apoc.stats.degrees('K')", [degree_row("K", "OUTGOING", []), degree_row("K", "INCOMING", [])]),
    ])
    with db.begin() as tx:
        # Out-degrees 1, 2, 3 and 10 over the four hubs; every other node has out-degree 0.
        tx.execute("UNWIND [1, 2, 3, 10] AS d CREATE (h:H {d: d}) WITH h, d UNWIND range(1, d) AS i "
                   "CREATE (h)-[:K]->(:Leaf)")
        tx.execute("MATCH (h:H {d: 1}) CREATE (h)-[:L]->(h)")
    hubs_only = [1, 2, 3, 10]
    assert degree_row("K", "OUTGOING", hubs_only) == {
        "type": "K", "direction": "OUTGOING", "total": 16, "p50": 2, "p75": 3, "p90": 10, "p95": 10, "p99": 10,
        "p999": 10, "max": 10, "min": 1, "mean": 4.0}
    out_k = hubs_only + [0] * 16
    in_k = [0] * 4 + [1] * 16
    out_l = [1] + [0] * 19
    check(db, [
        ("CALL apoc.stats.degrees()", [degree_row("K", "OUTGOING", out_k), degree_row("K", "INCOMING", in_k),
                                       degree_row("L", "OUTGOING", out_l), degree_row("L", "INCOMING", out_l)]),
        ("CALL apoc.stats.degrees('K>')", [degree_row("K", "OUTGOING", out_k), degree_row("K", "INCOMING", in_k)]),
        ("CALL apoc.stats.degrees('  ')", rows(db, "CALL apoc.stats.degrees()")),
        ("CALL apoc.stats.degrees('>')", [degree_row("", "OUTGOING", [d + (1 if i == 0 else 0)
                                                                      for i, d in enumerate(out_k)]),
                                          degree_row("", "INCOMING", [d + (1 if i == 0 else 0)
                                                                      for i, d in enumerate(in_k)])]),
        ("CALL apoc.stats.degrees('|')", []),
        ("CALL apoc.stats.degrees('Nope')", [degree_row("Nope", "OUTGOING", [0] * 20),
                                             degree_row("Nope", "INCOMING", [0] * 20)]),
        ("UNWIND [1, 2, 3] AS x CALL apoc.stats.degrees('L') YIELD direction RETURN x, direction",
         [{"x": x, "direction": d} for x in (1, 2, 3) for d in ("OUTGOING", "INCOMING")]),
        ("UNWIND [] AS x CALL apoc.stats.degrees(1 / 0) YIELD type RETURN type", []),
        ("CALL apoc.stats.degrees(1 / 0)", "type error: division by zero"),
    ])


@pytest.mark.parametrize("n", [1, 2, 100])
def test_stats_degree_percentiles(db, n):
    """Nearest-rank percentiles at the edges: one node, two nodes and a hundred with distinct degrees."""
    rng = random.Random(n)
    degrees = rng.sample(range(0, 500), n)
    with db.begin() as tx:
        tx.execute("UNWIND $ds AS d CREATE (h:H) WITH h, d UNWIND range(1, d) AS i CREATE (h)-[:K]->(h)",
                   {"ds": degrees})
    got = rows(db, "CALL apoc.stats.degrees('K') YIELD direction, p50, p99, max, min "
                   "WHERE direction = 'OUTGOING' RETURN p50, p99, max, min")
    assert got == [{"p50": nearest_rank(degrees, 0.5), "p99": nearest_rank(degrees, 0.99),
                    "max": max(degrees), "min": min(degrees)}]


@pytest.fixture
def triangle(db):
    """A-K->B-K->C-K->A, A-L->D:X, and E:Banned:T reached from B."""
    with db.begin() as tx:
        tx.execute("CREATE (a:T {n: 'A'})-[:K]->(b:T {n: 'B'})-[:K]->(c:T {n: 'C'})-[:K]->(a), "
                   "(a)-[:L]->(:X {n: 'D'}), (b)-[:K]->(:Banned:T {n: 'E'})")
    return db


def test_path_procedures(triangle):
    start = "MATCH (s {n: 'A'}) "
    paths = " YIELD path RETURN [x IN nodes(path) | x.n] AS p"
    as_rows = lambda *ps: [{"p": list(p)} for p in ps]  # noqa: E731
    check(triangle, [
        # Depth-first: children in reverse step order (outgoing steps are listed before incoming ones), each
        # relationship once per path, so walks come back to the start.
        (start + "CALL apoc.path.expand(s, 'K', '', 1, 3)" + paths,
         as_rows("AC", "ACB", "ACBA", "ACBE", "AB", "ABE", "ABC", "ABCA")),
        (start + "CALL apoc.path.expand(s, 'K>', '', 0, 2)" + paths, as_rows("A", "AB", "ABE", "ABC")),
        (start + "CALL apoc.path.expand(s, 'K>|L>', '-Banned|+T', 1, 2)" + paths, as_rows("AB", "ABC")),
        (start + "CALL apoc.path.expand(s, '<', '', 1, -1)" + paths, as_rows("AC", "ACB", "ACBA")),
        (start + "CALL apoc.path.expand(s, 'K>', '', 3, 2)" + paths, []),
        (start + "CALL apoc.path.expand(s, 'K>', '', -4, 0)" + paths, as_rows("A")),
        # Arguments of other kinds take the defaults.
        (start + "CALL apoc.path.expand(s, 5, null, '1', 2.0) YIELD path RETURN count(*) AS c",
         rows(triangle, start + "CALL apoc.path.expand(s) YIELD path RETURN count(*) AS c")),
        # Breadth-first: each node once, level by level; the start node is never tested by the label filter.
        (start + "CALL apoc.path.spanningTree(s, {})" + paths, as_rows("A", "AB", "AD", "AC", "ABE")),
        (start + "CALL apoc.path.spanningTree(s, {maxLevel: 1})" + paths, as_rows("A", "AB", "AD", "AC")),
        (start + "CALL apoc.path.subgraphNodes(s, {}) YIELD node RETURN node.n AS n",
         [{"n": n} for n in "ABDCE"]),
        (start + "CALL apoc.path.subgraphNodes(s, null) YIELD node RETURN node.n AS n",
         [{"n": n} for n in "ABDCE"]),
        (start + "CALL apoc.path.subgraphNodes(s, {minLevel: 1, relationshipFilter: 'K>', labelFilter: '-Banned'}) "
         "YIELD node RETURN node.n AS n", [{"n": "B"}, {"n": "C"}]),
        (start + "CALL apoc.path.subgraphNodes(s, {labelFilter: '-T'}) YIELD node RETURN node.n AS n",
         [{"n": "A"}, {"n": "D"}]),
        (start + "CALL apoc.path.subgraphNodes(s, {labelFilter: '+'}) YIELD node RETURN node.n AS n", [{"n": "A"}]),
        ("MATCH ()-[r:L]->() CALL apoc.path.subgraphNodes(r, {}) YIELD node RETURN node", []),
        ("CALL apoc.path.subgraphNodes(42, {}) YIELD node RETURN node", []),
        ("CALL apoc.path.expand()", "semantic error: apoc.path.expand is missing argument 1"),
        ("CALL apoc.path.spanningTree(1 / 0)", "type error: division by zero"),
    ])
    # The relationships of a path keep their stored direction when walked against it.
    got = rows(triangle, start + "CALL apoc.path.expand(s, '<K', '', 1, 1) YIELD path "
                                 "RETURN [r IN relationships(path) | [startNode(r).n, endNode(r).n]] AS rs")
    assert got == [{"rs": [["C", "A"]]}]


def test_path_walks_match_networkx(db):
    """Breadth-first walks against networkx distances, depth-first trail counts against a brute force."""
    nx = pytest.importorskip("networkx")
    rng = random.Random(125)
    n = 40
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(90)]
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {i: i})", {"n": n})
        tx.execute("UNWIND $es AS e MATCH (a:V {i: e[0]}), (b:V {i: e[1]}) CREATE (a)-[:K]->(b)", {"es": [list(e) for e in edges]})
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(n))
    g.add_edges_from(edges)
    for s in range(0, n, 7):
        got = rows(db, "MATCH (s:V {i: $s}) CALL apoc.path.spanningTree(s, {relationshipFilter: 'K>'}) YIELD path "
                       "RETURN last(nodes(path)).i AS i, length(path) AS d", {"s": s})
        assert {r["i"]: r["d"] for r in got} == nx.single_source_shortest_path_length(g, s), s
        assert [r["d"] for r in got] == sorted(r["d"] for r in got)
        # Relationship-unique trails of 1 to 3 steps, in both directions.
        count = rows(db, "MATCH (s:V {i: $s}) CALL apoc.path.expand(s, 'K', '', 1, 3) YIELD path "
                         "RETURN count(*) AS c", {"s": s})[0]["c"]
        steps = {v: [] for v in range(n)}
        for k, (a, b) in enumerate(edges):
            steps[a].append((k, b))
            steps[b].append((k, a))

        def trails(node, used, depth):
            if depth == 3:
                return 0
            total = 0
            for k, other in steps[node]:
                if k not in used:
                    total += 1 + trails(other, used | {k}, depth + 1)
            return total
        assert count == trails(s, frozenset(), 0), s
