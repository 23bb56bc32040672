"""The plain extended functions (`apoc.` names that need nothing but their arguments), checked from
Cypher: one table per family of call text -> value or exact error, the name table and its near misses,
random functions by their properties, Python's own math, json, base64 and uuid modules as references, and
the size and nesting limits in a child process."""

import base64
import json
import math
import subprocess
import sys
import textwrap
import uuid

import pytest

import pelmanor
from apoc_checks import NEG_ZERO, Err, check, db, error_of, same, table, value_of  # noqa: F401 (db is a fixture)


LIST_ERR = "expected a LIST argument, got {}"

# ---- the name table ----

# Every name the plain library answers, as the library documents them, grouped by family.
NAMES = {
    "coll": "avg combinations contains containsall containsallsorted containsany containsduplicates "
            "containssorted different disjunction dropduplicateneighbors duplicates duplicateswithcount fill "
            "flatten frequencies frequenciesasmap indexof insert insertall intersection isequalcollection max min "
            "occurrences pairs pairsmin pairwithoffset partition randomitem randomitems remove removeall reverse "
            "runningtotal set shuffle sort sortmaps sortmulti sorttext split stdev subtract sum sumlongs toset "
            "union unionall zip",
    "map": "clean flatten fromlists frompairs fromvalues get groupby groupbymulti merge mergelist mget removekey "
           "removekeys setentry setkey setlists setpairs setvalues sortedproperties submap unflatten updatetree values",
    "convert": "fromjsonlist fromjsonmap toboolean tofloat tointeger tolist tomap toset tosortedjsonmap tostring",
    "text": "base64decode base64encode base64urldecode base64urlencode bytecount bytes camelcase capitalize "
            "capitalizeall charat clean code comparecleaned decapitalize decapitalizeall distance doublemetaphone "
            "format fuzzymatch hammingdistance hexcharat hexvalue indexesof indexof jarowinklerdistance join "
            "levenshteindistance levenshteinsimilarity lpad phonetic random regexgroups regexgroupsbyname regreplace "
            "repeat replace rpad slug snakecase sorensendicesimilarity split swapcase tocypher touppercase "
            "uppercamelcase urldecode urlencode",
    "date": "add convert convertformat currenttimestamp field fields format fromiso8601 parse systemtimezone "
            "toiso8601 toyears",
    "temporal": "format formatduration tozonedtemporal",
    "number": "arabictoroman exact.add exact.div exact.mul exact.sub exact.toexact exact.tofloat exact.tointeger "
              "format parsefloat parseint romantoarabic",
    "util": "compress decompress md5 sha1 sha256 sha384 sha512 validatepredicate",
    "math": "cosh coth csch maxbyte maxdouble maxint maxlong minbyte mindouble minint minlong sech sigmoid "
            "sigmoidprime sinh tanh",
    "meta.cypher": "istype type types",
    "create": "uuid uuidbase64 uuidbase64tohex uuidhextobase64 vnode vrelationship",
    "path": "combine create elements slice",
    "static": "get getall",
    "scoring": "existence pareto",
    "any": "isdeleted",
    "bitwise": "op",
    "data": "url",
    "json": "path",
    "xml": "parse",
}
ALL_NAMES = sorted({f"apoc.{ns}.{n}" for ns, names in NAMES.items() for n in names.split()} | {"apoc.version"})


def test_the_name_table_has_every_listed_name_once():
    assert len(ALL_NAMES) == 204
    assert {len(n) for n in ALL_NAMES} == set(range(12, 33)) - {30}


@pytest.mark.parametrize("name", ALL_NAMES)
def test_every_listed_name_is_reached(db, name):
    with db.begin() as tx:
        try:
            tx.execute(f"RETURN {name}() AS v").data()
        except pelmanor.PelmanorError as e:
            message = str(e)
            assert "Unknown function" not in message, name
            assert "not available yet" not in message, name


NEAR_MISSES = [
    "apoc.coll.sumx", "apoc.coll", "apoc.coll.su", "apoc.colll.sum", "apoc.coll.sum2",
    "apoc.coll.dropduplicateneighborz",  # 32 bytes, one letter off
    "apoc.coll.dropduplicateneighborss",  # 33 bytes
    "apoc.convert.tosortedjsonmapxyz",  # 31 bytes, one letter past a listed name
    "apoc.coll.aaaaaaaaaaaaaaaaaaaa",  # 30 bytes: no listed name has that length
]


@pytest.mark.parametrize("name", NEAR_MISSES)
def test_names_off_the_table_are_unknown(db, name):
    assert error_of(db, f"{name}([1])") == (
        f"semantic error: Unknown function: {name} (not in Pelmanor's extended library)")


def test_names_are_matched_after_lower_casing(db):
    assert same(value_of(db, "apoc.Coll.SUM([1, 2])"), 3.0)
    assert same(value_of(db, "Apoc.Version(1, 2)"), "pelmanor-0.8.2")


def test_shared_routines_answer_alike(db):
    assert value_of(db, "apoc.map.setkey({a: 1}, 'b', 2)") == value_of(db, "apoc.map.setentry({a: 1}, 'b', 2)")


# ---- constants, hyperbolic functions, scorers and validation ----

MATH = [
    ("apoc.math.maxbyte()", 127), ("apoc.math.minbyte(5)", -128),
    ("apoc.math.maxint()", 2147483647), ("apoc.math.minint()", -2147483648),
    ("apoc.math.maxlong()", 9223372036854775807), ("apoc.math.minlong()", -9223372036854775808),
    ("apoc.math.maxdouble()", 1.7976931348623157e308), ("apoc.math.mindouble()", 2.2250738585072014e-308),
    ("apoc.math.sinh(1) = apoc.math.sinh(1.0)", True),
    ("apoc.math.sinh('1')", None), ("apoc.math.sinh(null)", None), ("apoc.math.sinh()", None),
    ("apoc.math.coth(0)", math.inf), ("apoc.math.csch(0)", math.inf), ("apoc.math.csch(-0.0)", -math.inf),
    ("apoc.math.sech(0)", 1.0), ("apoc.math.tanh(1000)", 1.0),
    ("apoc.scoring.existence(5, true)", 5.0), ("apoc.scoring.existence(2.7, true)", 2.0),
    ("apoc.scoring.existence(5, false)", 0.0), ("apoc.scoring.existence(5)", 0.0),
    ("apoc.scoring.existence(5, 'true')", 0.0), ("apoc.scoring.existence('x', true)", 0.0),
    ("apoc.scoring.existence()", 0.0), ("apoc.scoring.existence(0.0 / 0.0, true)", 0.0),
    ("apoc.any.isdeleted()", False), ("apoc.any.isdeleted(1, 2)", False),
    ("apoc.math.sigmoid(0)", 0.5), ("apoc.math.sigmoid('0')", None), ("apoc.math.sigmoid()", None),
    ("apoc.math.sigmoidprime(0)", 0.25),
    ("apoc.scoring.pareto(10, 20, 100, 5)", 0.0), ("apoc.scoring.pareto(10, 20, 100)", None),
    ("apoc.scoring.pareto(10, 20, 100, '20')", None),
    ("apoc.scoring.pareto(10, 20, 100, 20.9) = apoc.scoring.pareto(10, 20, 100, 20)", True),
    ("apoc.util.validatepredicate(false, 'never')", True), ("apoc.util.validatepredicate(1, 'x')", True),
    ("apoc.util.validatepredicate()", True),
    ("apoc.util.validatepredicate(true, 'bad value %s', [1])", Err("semantic", "bad value %s")),
    ("apoc.util.validatepredicate(true)", Err("semantic", "validation failed")),
    ("apoc.util.validatepredicate(true, 5)", Err("semantic", "validation failed")),
]


@table(MATH)
def test_math_and_scoring(db, expr, want):
    check(db, expr, want)


@pytest.mark.parametrize("x", [-3.5, -1, -0.25, 0.5, 1, 2, 20.0])
def test_hyperbolic_functions_agree_with_python(db, x):
    got = value_of(db, f"[apoc.math.sinh($x), apoc.math.cosh($x), apoc.math.tanh($x), apoc.math.coth($x), "
                       f"apoc.math.sech($x), apoc.math.csch($x), apoc.math.sigmoid($x), apoc.math.sigmoidprime($x)]"
                       .replace("$x", repr(x)))
    s = 1 / (math.exp(-x) + 1)
    want = [math.sinh(x), math.cosh(x), math.tanh(x), math.cosh(x) / math.sinh(x), 1 / math.cosh(x),
            1 / math.sinh(x), s, (1 - s) * s]
    assert got == pytest.approx(want, rel=1e-15)


def test_pareto_reaches_eighty_percent_at_the_eighty_value(db):
    assert value_of(db, "apoc.scoring.pareto(10, 20, 100, 20)") == pytest.approx(80.0, rel=1e-12)
    assert value_of(db, "apoc.scoring.pareto(0, 20, 100, 40)") == pytest.approx(96.0, rel=1e-12)


# ---- collection functions answered in the dispatcher ----

INLINE_COLL = [
    ("apoc.coll.fill('a', 3)", ["a", "a", "a"]), ("apoc.coll.fill('a', -2)", []), ("apoc.coll.fill('a', 'x')", []),
    ("apoc.coll.fill('a')", []), ("apoc.coll.fill()", []), ("size(apoc.coll.fill('a', 2.9))", 2),
    ("apoc.coll.fill([1], 2)", [[1], [1]]),
    ("apoc.coll.insert([1, 2], 5, 3)", [1, 2, 3]), ("apoc.coll.insert([1, 2], -1, 0)", [0, 1, 2]),
    ("apoc.coll.insert([1, 2], 1)", [1, None, 2]), ("apoc.coll.insert(null, 0, 1)", None),
    ("apoc.coll.insert()", None), ("apoc.coll.insert([1, 2], 1.7, 'x')", [1, "x", 2]),
    ("apoc.coll.insert('ab', 0, 1)", Err("type", LIST_ERR.format("STRING"))),
    ("apoc.coll.reverse([])", []), ("apoc.coll.reverse([1, [2], 'a'])", ["a", [2], 1]),
    ("apoc.coll.reverse(null)", None), ("apoc.coll.reverse()", None),
    ("apoc.coll.reverse(5)", Err("type", LIST_ERR.format("INTEGER"))),
    ("apoc.coll.reverse({a: 1})", Err("type", LIST_ERR.format("MAP"))),
    ("apoc.coll.duplicates([1, 2, 1.0, 3, 2, 2])", [1, 2]),
    ("apoc.coll.duplicates(true)", Err("type", LIST_ERR.format("BOOLEAN"))),
    ("apoc.coll.containsduplicates([1, 1.0])", True), ("apoc.coll.containsduplicates([])", False),
    ("apoc.coll.containsduplicates([[1, 'a'], [1.0, 'a']])", True),
    ("apoc.coll.dropduplicateneighbors([1, 1, 2, 1, 1])", [1, 2, 1]),
    ("apoc.coll.dropduplicateneighbors([1, 1.0, null, null])", [1, None]),
    ("apoc.coll.containsall([1, 2, 3], [])", True), ("apoc.coll.containsall([1, 2], [2, 2])", True),
    ("apoc.coll.containsall([1, 2], [2, 4])", False), ("apoc.coll.containsall([1], null)", None),
    ("apoc.coll.containsall('x', [1])", None),
    ("apoc.coll.intersection([1, 2, 2, 3], [2, 3, 4])", [2, 3]), ("apoc.coll.intersection([1], 'x')", None),
    ("apoc.coll.intersection([1.0, 2], [1])", [1.0]),
    ("apoc.coll.isequalcollection([1, 2, 2], [2, 1, 2])", True),
    ("apoc.coll.isequalcollection([1, 2, 2], [1, 1, 2])", False),
    ("apoc.coll.isequalcollection([1], [1, 1])", False), ("apoc.coll.isequalcollection([1], 1)", None),
]


@table(INLINE_COLL)
def test_inline_collection_functions(db, expr, want):
    check(db, expr, want)


AGGREGATES = [
    ("apoc.coll.sum([])", NEG_ZERO), ("apoc.coll.sum([1, 2.5, 'x', null])", 3.5), ("apoc.coll.sum(null)", None),
    ("apoc.coll.sum()", None), ("apoc.coll.sum('abc')", Err("type", LIST_ERR.format("STRING"))),
    ("apoc.coll.sumlongs([1.9, 2.9])", 3), ("apoc.coll.sumlongs([9007199254740993])", 9007199254740992),
    ("apoc.coll.sumlongs([9223372036854775807, 1])", -9223372036854775808), ("apoc.coll.sumlongs([])", 0),
    ("apoc.coll.sumlongs([0.0 / 0.0, 4])", 4),
    ("apoc.coll.avg([1, 2])", 1.5), ("apoc.coll.avg(['a', null])", None), ("apoc.coll.avg([])", None),
    ("apoc.coll.stdev([1, 2, 3, 4])", math.sqrt(1.25)), ("apoc.coll.stdev([1, 2, 3, 4], false)", math.sqrt(5 / 3)),
    ("apoc.coll.stdev([1, 2, 3, 4], 'no')", math.sqrt(1.25)), ("apoc.coll.stdev([5])", 0.0),
    ("apoc.coll.stdev([5, 'x'])", 0.0),
    ("apoc.coll.min([])", None), ("apoc.coll.min([null, null])", None), ("apoc.coll.max([3, null, 7, 2])", 7),
    ("apoc.coll.min([3, 1.0, 1, 2])", 1.0), ("apoc.coll.max([1, 'a', [1]])", 1),
    ("apoc.coll.min([1, 'a', [1]])", [1]),
    ("apoc.coll.min({a: 1})", Err("type", LIST_ERR.format("MAP"))),
    ("apoc.coll.runningtotal([1, 2, 'a', 3])", [1, 3, 3, 6]), ("apoc.coll.runningtotal([1, 2.5, 3])", [1, 3.5, 6.5]),
    ("apoc.coll.runningtotal([])", []),
    ("apoc.coll.contains([1, null])", True), ("apoc.coll.contains([], 1)", False),
    ("apoc.coll.contains([1.0], 1)", True), ("apoc.coll.contains(null, 1)", None),
    ("apoc.coll.containsany([1, 2], 'x')", None), ("apoc.coll.containsany(null, [1])", None),
    ("apoc.coll.containsany([1, 2], [])", False), ("apoc.coll.containsany([1, 2], [5, 2])", True),
    ("apoc.coll.containssorted([1, 3, 5], 3)", True), ("apoc.coll.containssorted([5, 3, 1], 5)", False),
    ("apoc.coll.containssorted([], 1)", False), ("apoc.coll.containssorted([1, 2, 3, 4, 5, 6, 7], 7)", True),
    ("apoc.coll.containssorted([1, 2, 3, 4, 5, 6, 7], 1)", True),
    ("apoc.coll.containsallsorted([1, 2, 3], [])", True), ("apoc.coll.containsallsorted([], [1])", False),
    ("apoc.coll.containsallsorted([1, 2, 3], 1)", None), ("apoc.coll.containsallsorted([1, 2, 3], [3, 1])", True),
    ("apoc.coll.containsallsorted([1, 2, 3], [3, 4])", False),
    ("apoc.coll.indexof([1, 2, 3], 4)", -1), ("apoc.coll.indexof([1, 2, 3], 3.0)", 2),
    ("apoc.coll.indexof(null, 1)", None),
    ("apoc.coll.occurrences([1, 1.0, '1'], 1)", 2), ("apoc.coll.different([1, 1.0])", False),
    ("apoc.coll.different([])", True), ("apoc.coll.different([1, '1'])", True),
    ("apoc.coll.frequencies([1, 'a', 1])", [{"count": 2, "item": 1}, {"count": 1, "item": "a"}]),
    ("apoc.coll.duplicateswithcount([1, 2, 1, 3, 2, 1])", [{"count": 3, "item": 1}, {"count": 2, "item": 2}]),
    ("apoc.coll.frequenciesasmap([1, '1', 1])", {"1": 1}),
    ("apoc.coll.frequenciesasmap([null, 'a', 'a'])", {"null": 1, "a": 2}),
]


@table(AGGREGATES)
def test_collection_aggregates_and_membership(db, expr, want):
    check(db, expr, want)


RESHAPE = [
    ("apoc.coll.toset([1, 1.0, 2, 1])", [1, 2]), ("apoc.coll.toset(null)", None),
    ("apoc.coll.toset(5)", Err("type", LIST_ERR.format("INTEGER"))),
    ("apoc.coll.union([1, 2], [2, 3, 1])", [1, 2, 3]), ("apoc.coll.unionall([1, 2], [2])", [1, 2, 2]),
    ("apoc.coll.union([1], null)", None), ("apoc.coll.unionall('a', [1])", None),
    ("apoc.coll.subtract([1, 2, 2, 3], [2])", [1, 3]), ("apoc.coll.removeall([1, 1, 3], [3])", [1, 1]),
    ("apoc.coll.subtract([1, 1, 3], [3])", [1]), ("apoc.coll.removeall([1, 2], [2.0])", [1]),
    ("apoc.coll.disjunction([1, 2, 2, 3], [3, 4])", [1, 2, 4]), ("apoc.coll.disjunction([1], {})", None),
    ("apoc.coll.zip([1, 2, 3], ['a'])", [[1, "a"], [2, None], [3, None]]), ("apoc.coll.zip([1], 'a')", None),
    ("apoc.coll.zip([1], ['a', 'b'])", [[1, "a"]]),
    ("apoc.coll.flatten([1, [2, [3]], 4])", [1, 2, [3], 4]), ("apoc.coll.flatten([[], [null]])", [None]),
    ("apoc.coll.pairs([1, 2, 3])", [[1, 2], [2, 3], [3, None]]), ("apoc.coll.pairs([])", []),
    ("apoc.coll.pairsmin([1, 2, 3])", [[1, 2], [2, 3]]), ("apoc.coll.pairsmin([1])", []),
    ("apoc.coll.pairwithoffset([1, 2, 3], 2)", [[1, 3], [2, None], [3, None]]),
    ("apoc.coll.pairwithoffset([1, 2, 3], -1)", [[1, None], [2, 1], [3, 2]]),
    ("apoc.coll.pairwithoffset([1, 2, 3])", [[1, 2], [2, 3], [3, None]]),
    ("apoc.coll.pairwithoffset([1, 2], 'x')", [[1, 2], [2, None]]),
    ("apoc.coll.pairwithoffset([1, 2], 0)", [[1, 1], [2, 2]]),
    ("apoc.coll.pairwithoffset([1, 2], 9223372036854775807)", [[1, None], [2, None]]),
    ("apoc.coll.pairwithoffset([1, 2], -9223372036854775808)", [[1, None], [2, None]]),
    ("apoc.coll.split([1, 0, 0, 2, 0], 0)", [[1], [2]]), ("apoc.coll.split([0, 0], 0)", []),
    ("apoc.coll.split([1, null, 2])", [[1], [2]]),
    ("apoc.coll.partition([1, 2, 3, 4, 5], 2)", [[1, 2], [3, 4], [5]]),
    ("apoc.coll.partition([1, 2], 0)", [[1], [2]]), ("apoc.coll.partition([1, 2])", [[1], [2]]),
    ("apoc.coll.partition([1, 2], 9223372036854775807)", [[1, 2]]), ("apoc.coll.partition([], 3)", []),
    ("apoc.coll.combinations([1, 2, 3], 2)", [[1, 2], [1, 3], [2, 3]]),
    ("apoc.coll.combinations([1, 2, 3], 1, 2)", [[1], [2], [3], [1, 2], [1, 3], [2, 3]]),
    ("apoc.coll.combinations([1, 2], 0)", []), ("apoc.coll.combinations([1, 2], 3)", []),
    ("apoc.coll.combinations([1, 2, 3], 2, -1)", [[1, 2], [1, 3], [2, 3]]),
    ("apoc.coll.combinations([1, 2, 3], 0, 1)", [[1], [2], [3]]),
    ("apoc.coll.combinations([1, 2, 3], 3, 9)", [[1, 2, 3]]),
    ("apoc.coll.combinations([1, 2, 3, 4], 3)", [[1, 2, 3], [1, 2, 4], [1, 3, 4], [2, 3, 4]]),
    ("apoc.coll.remove([1, 2, 3, 4], 1)", [1, 3, 4]), ("apoc.coll.remove([1, 2, 3, 4], 1, 2)", [1, 4]),
    ("apoc.coll.remove([1, 2, 3], 5)", [1, 2, 3]), ("apoc.coll.remove([1, 2, 3], -1)", [1, 2, 3]),
    ("apoc.coll.remove([1, 2, 3])", [1, 2, 3]), ("apoc.coll.remove([1, 2, 3], 1, 0)", [1, 2, 3]),
    ("apoc.coll.remove([1, 2, 3], 1, 100)", [1]), ("apoc.coll.remove([1, 2, 3], 1, 9223372036854775807)", [1]),
    ("apoc.coll.set([1, 2, 3], 1, 'x')", [1, "x", 3]), ("apoc.coll.set([1, 2, 3], 3, 'x')", [1, 2, 3]),
    ("apoc.coll.set([1, 2, 3], 1)", [1, None, 3]), ("apoc.coll.set([1, 2, 3], 1.9, 'x')", [1, "x", 3]),
    ("apoc.coll.set([1, 2, 3], 'x', 'y')", [1, 2, 3]),
    ("apoc.coll.insertall([1, 2], 1, ['a', 'b'])", [1, "a", "b", 2]),
    ("apoc.coll.insertall([1, 2], 10, 'x')", [1, 2, "x"]), ("apoc.coll.insertall([1, 2], -5, [0])", [0, 1, 2]),
    ("apoc.coll.insertall([1, 2], 1)", [1, 2]), ("apoc.coll.insertall([1, 2], 1, null)", [1, None, 2]),
    ("apoc.coll.insertall('x', 1, [1])", Err("type", LIST_ERR.format("STRING"))),
]


@table(RESHAPE)
def test_collection_set_operations_reshaping_and_edits(db, expr, want):
    check(db, expr, want)


ORDERING = [
    ("apoc.coll.sort([3, 1, 2])", [1, 2, 3]), ("apoc.coll.sort([])", []), ("apoc.coll.sort(null)", None),
    ("apoc.coll.sort('x')", Err("type", LIST_ERR.format("STRING"))),
    ("apoc.coll.sort([2, 1.0, 1, 'a', null])", ["a", 1.0, 1, 2, None]),
    ("apoc.coll.sorttext(['b', 'B', 'a', 10, 9])", [10, 9, "B", "a", "b"]),
    ("apoc.coll.sorttext(['ab', 'a', 'é', 'z'])", ["a", "ab", "z", "é"]),
    ("apoc.coll.sortmaps([{n: 1}, {n: 3}, {n: 2}], 'n')", [{"n": 3}, {"n": 2}, {"n": 1}]),
    ("apoc.coll.sortmaps([{n: 1}, {n: 3}], 5)", [{"n": 1}, {"n": 3}]),
    ("apoc.coll.sortmaps([{n: 1, i: 0}, 'x', {n: 1, i: 1}, {n: 2}], 'n')", ["x", {"n": 2}, {"n": 1, "i": 0}, {"n": 1, "i": 1}]),
    ("apoc.coll.sortmulti([{a: 1, b: 2}, {a: 1, b: 1}, {a: 2, b: 0}], ['a', '^b'])",
     [{"a": 2, "b": 0}, {"a": 1, "b": 1}, {"a": 1, "b": 2}]),
    ("apoc.coll.sortmulti([{a: 1, b: 2}, {a: 1, b: 1}, {a: 2, b: 0}], ['a', '^b'], 1, 1)", [{"a": 1, "b": 1}]),
    ("apoc.coll.sortmulti([{a: 1, b: 2}, {a: 1, b: 1}, {a: 2, b: 0}], ['a', '^b'], 0)", []),
    ("apoc.coll.sortmulti([{a: 1}, {a: 2}], 'a')", [{"a": 1}, {"a": 2}]),
    ("apoc.coll.sortmulti([{a: 1}, {a: 2}], ['a'], -1, 5)", []),
    ("apoc.coll.sortmulti('x', ['a'])", Err("type", LIST_ERR.format("STRING"))),
    ("apoc.coll.shuffle([])", []), ("apoc.coll.shuffle([1])", [1]), ("apoc.coll.shuffle(null)", None),
    ("apoc.coll.randomitem([])", None), ("apoc.coll.randomitem([7])", 7),
    ("apoc.coll.randomitems([1, 2, 3])", []), ("apoc.coll.randomitems([], 3)", []),
    ("apoc.coll.randomitems([1, 2, 3], -4, true)", []),
    ("apoc.coll.randomitem(1)", Err("type", LIST_ERR.format("INTEGER"))),
]


@table(ORDERING)
def test_collection_ordering(db, expr, want):
    check(db, expr, want)


def test_random_selections_keep_their_promises(db):
    items = list(range(20))
    for _ in range(20):
        shuffled = value_of(db, "apoc.coll.shuffle($l)".replace("$l", str(items)))
        assert sorted(shuffled) == items
        picked = value_of(db, "apoc.coll.randomitems([1, 2, 3], 5)")
        assert sorted(picked) == [1, 2, 3]
        two = value_of(db, "apoc.coll.randomitems([1, 2, 3], 2, 'yes')")
        assert len(set(two)) == 2 and set(two) <= {1, 2, 3}
        repeated = value_of(db, "apoc.coll.randomitems([1, 2, 3], 5, true)")
        assert len(repeated) == 5 and set(repeated) <= {1, 2, 3}
        assert value_of(db, "apoc.coll.randomitem(['a', 'b', 'c'])") in "abc"
    # Twenty shuffles of twenty elements that all come out in input order would point at a clock or a
    # seed that never changes.
    orders = {tuple(value_of(db, f"apoc.coll.shuffle({items})")) for _ in range(20)}
    assert len(orders) > 1


def test_random_choices_are_not_tied_to_the_clock(db):
    # Draws taken within one row, within the same microseconds, still differ from each other.
    rows = value_of(db, "[i IN range(1, 200) | apoc.coll.randomitem(range(0, 999))]")
    assert len(set(rows)) > 100


# ---- map functions ----

KEY_ERR = "key `{}` is not present in the map"

MAPS = [
    ("apoc.map.frompairs([['a', 1], ['b'], [], 'x', ['a', 2]])", {"a": 2, "b": None}),
    ("apoc.map.frompairs(null)", None), ("apoc.map.frompairs({a: 1})", Err("type", LIST_ERR.format("MAP"))),
    ("apoc.map.frompairs([[1, 'x'], ['1', 'y']])", {"1": "y"}),
    ("apoc.map.fromlists(['a', 'b'], [1])", {"a": 1, "b": None}), ("apoc.map.fromlists(['a'], 'x')", None),
    ("apoc.map.fromvalues(['a', 1, 'b'])", {"a": 1, "b": None}), ("apoc.map.fromvalues([1, 'x'])", {"1": "x"}),
    ("apoc.map.fromvalues(5)", Err("type", LIST_ERR.format("INTEGER"))),
    ("apoc.map.merge({a: 1, b: 2}, {b: 3})", {"a": 1, "b": 3}), ("apoc.map.merge({a: 1}, null)", None),
    ("apoc.map.mergelist([{a: 1}, {a: 2, b: 1}, 5])", {"a": 2, "b": 1}),
    ("apoc.map.mergelist('x')", Err("type", LIST_ERR.format("STRING"))),
    ("apoc.map.setkey({a: 1}, 'b', 2)", {"a": 1, "b": 2}), ("apoc.map.setkey({a: 1}, 'a')", {"a": None}),
    ("apoc.map.setkey({a: 1}, 5, 2)", {"a": 1}), ("apoc.map.setkey('x', 'a', 1)", None),
    ("apoc.map.setentry({a: 1}, 'a', [2])", {"a": [2]}),
    ("apoc.map.removekey({a: 1, b: 2}, 'a')", {"b": 2}), ("apoc.map.removekey({a: 1}, 1)", {"a": 1}),
    ("apoc.map.removekeys({a: 1, b: 2}, ['a', 'z'])", {"b": 2}), ("apoc.map.removekeys({`1`: 1}, [1])", {}),
    ("apoc.map.removekeys({a: 1}, 'a')", {"a": 1}),
    ("apoc.map.clean({a: 1, b: null, c: 2, d: 3}, ['a'], [3])", {"c": 2}), ("apoc.map.clean({a: 1})", {"a": 1}),
    ("apoc.map.clean({`1`: 1, x: 2.0}, [1], [2])", {}),
    ("apoc.map.flatten({a: {b: 1, c: {d: 2}}, e: 3})", {"a.b": 1, "a.c.d": 2, "e": 3}),
    ("apoc.map.flatten({a: {b: 1, c: {d: 2}}, e: 3}, '_')", {"a_b": 1, "a_c_d": 2, "e": 3}),
    ("apoc.map.flatten({a: {b: 1}}, 5)", {"a.b": 1}), ("apoc.map.flatten({a: {b: 1}}, '')", {"ab": 1}),
    ("apoc.map.flatten({a: {}, b: [1]})", {"b": [1]}), ("apoc.map.flatten([1])", None),
    ("apoc.map.groupby([{t: 'x', v: 1}, {t: 'y'}, {t: 'x', v: 2}, {u: 1}], 't')",
     {"x": {"t": "x", "v": 2}, "y": {"t": "y"}}),
    ("apoc.map.groupbymulti([{t: 'x', v: 1}, {t: 'y'}, {t: 'x', v: 2}, {u: 1}], 't')",
     {"x": [{"t": "x", "v": 1}, {"t": "x", "v": 2}], "y": [{"t": "y"}]}),
    ("apoc.map.groupby('abc', 5)", None), ("apoc.map.groupby('abc', 't')", Err("type", LIST_ERR.format("STRING"))),
    ("apoc.map.groupby([{t: 1}, {t: '1'}], 't')", {"1": {"t": "1"}}),
    ("apoc.map.sortedproperties({b: 2, a: 1})", [["a", 1], ["b", 2]]),
    ("apoc.map.values({a: 1, b: 2}, ['b', 'c'])", [2]), ("apoc.map.values({a: 1, b: 2}, ['b', 'c'], true)", [2, None]),
    ("apoc.map.values({a: 1, b: 2})", [1, 2]),
    ("apoc.map.mget({a: 1}, ['a', 'b'])", Err("semantic", KEY_ERR.format("b"))),
    ("apoc.map.mget({a: 1}, ['a', 'b'], [0, 9])", [1, 9]),
    ("apoc.map.mget({a: 1}, ['a', 'b', 'c'], [0])", [1, None, None]),
    ("apoc.map.mget({a: 1}, ['a', 'b'], [], false)", [1, None]),
    ("apoc.map.submap({a: 1, b: 2}, ['b'])", {"b": 2}), ("apoc.map.submap({a: 1}, 'a')", {}),
    ("apoc.map.submap({a: 1}, ['z', 'a'], [], true)", Err("semantic", KEY_ERR.format("z"))),
    ("apoc.map.updatetree({id: 1, kids: [{id: 2}, {id: 3, x: {id: 2}}]}, 'id', [[2, {tag: 't'}]])",
     {"id": 1, "kids": [{"id": 2, "tag": "t"}, {"id": 3, "x": {"id": 2, "tag": "t"}}]}),
    ("apoc.map.updatetree({id: 1, kids: [{id: 2}]}, 5, [[2, {tag: 't'}]])", {"id": 1, "kids": [{"id": 2}]}),
    ("apoc.map.updatetree({id: 1}, 'id', [[1.0, {a: 1}], [1, {a: 2, b: 3}], [1], [1, 5]])",
     {"id": 1, "a": 2, "b": 3}),
    # A pair that brings its own match along is applied once, not without end.
    ("apoc.map.updatetree({id: 1}, 'id', [[1, {sub: {id: 1}}]])", {"id": 1, "sub": {"id": 1}}),
    ("apoc.map.updatetree({id: 1, sub: {id: 1}}, 'id', [[1, {sub: {id: 1, deeper: {id: 1}}}]])",
     {"id": 1, "sub": {"id": 1, "deeper": {"id": 1}}}),
    ("apoc.map.updatetree('x', 'id', [])", None),
]


@table(MAPS)
def test_map_functions(db, expr, want):
    check(db, expr, want)


INLINE_MAPS = [
    ("apoc.map.get({a: 1}, 'a')", 1), ("apoc.map.get({a: null}, 'a')", None), ("apoc.map.get({a: 1}, 'b', 0)", 0),
    ("apoc.map.get({a: 1}, 'b', null)", None), ("apoc.map.get({a: 1}, 'b')", Err("semantic", KEY_ERR.format("b"))),
    ("apoc.map.get({a: 1}, 1)", None), ("apoc.map.get('x', 'a')", None), ("apoc.map.get({a: 1})", None),
    ("apoc.map.setlists({}, ['a', 'b'], [1])", {"a": 1, "b": None}),
    ("apoc.map.setlists({a: 0}, ['a'], [1, 2])", {"a": 1}), ("apoc.map.setlists({x: 1}, 'a', [1])", {"x": 1}),
    ("apoc.map.setlists({}, [1, true], [1, 2])", {"1": 1, "true": 2}),
    ("apoc.map.setpairs({}, [['a', 1], ['b'], [], 'c', ['d', 2, 3]])", {"a": 1, "b": None, "d": 2}),
    ("apoc.map.setpairs({x: 1}, 'y')", {"x": 1}),
    ("apoc.map.setvalues({}, ['a', 1, 'b'])", {"a": 1, "b": None}), ("apoc.map.setvalues({x: 1}, null)", {"x": 1}),
    ("apoc.map.unflatten({`a.b`: 1, `a.c`: 2})", {"a": {"b": 1, "c": 2}}),
    ("apoc.map.unflatten({`a.b`: 1}, 5)", {"a": {"b": 1}}),
    ("apoc.map.unflatten({a: 1, `a.b`: 2})", {"a": 1}),
    ("apoc.map.unflatten({`a..b`: 1, `x/y`: 2}, '/')", {"a..b": 1, "x": {"y": 2}}),
    ("apoc.map.unflatten({`a.b`: 1}, '')", {"a.b": 1}), ("apoc.map.unflatten(1)", None),
    ("apoc.convert.tomap([1])", None), ("apoc.convert.tomap({a: [1]})", {"a": [1]}), ("apoc.convert.tomap()", None),
    ("apoc.convert.tostring(null)", None), ("apoc.convert.tostring(1.5)", "1.5"),
    ("apoc.convert.tostring('x')", "x"), ("apoc.convert.tostring([1, 'a'])", '[1, "a"]'),
    ("apoc.convert.tosortedjsonmap({b: 1, A: 2})", '{"A":2,"b":1}'),
    ("apoc.convert.tosortedjsonmap({b: 1, A: 2}, 'no')", '{"A":2,"b":1}'),
    ("apoc.convert.tosortedjsonmap({b: 1, A: 2}, false)", '{"A":2,"b":1}'),
    ("apoc.convert.tosortedjsonmap('x')", None),
]


@table(INLINE_MAPS)
def test_inline_map_and_conversion_functions(db, expr, want):
    check(db, expr, want)


@pytest.mark.parametrize("literal, python", [
    ("{b: [1, 2.5, -0.0], a: {z: null, y: true}}", {"b": [1, 2.5, -0.0], "a": {"z": None, "y": True}}),
    ("{s: 'quote \" back \\\\ tab \\t nl \\n', u: 'ünï ☃'}", {"s": 'quote " back \\ tab \t nl \n', "u": "ünï ☃"}),
    ("{big: 9223372036854775807, small: -9223372036854775808, f: 1e300, t: 0.000001, e: 1e16}",
     {"big": 9223372036854775807, "small": -9223372036854775808, "f": 1e300, "t": 1e-6, "e": 1e16}),
    ("{nan: 0.0 / 0.0, inf: 1.0 / 0.0}", {"nan": None, "inf": None}),
    ("{b: 1, B: 2, `ä`: 3, `_`: 4}", {"b": 1, "B": 2, "ä": 3, "_": 4}),
])
def test_sorted_json_text_reads_back_with_python(db, literal, python):
    text = value_of(db, f"apoc.convert.tosortedjsonmap({literal})")
    assert json.loads(text) == python
    # Members come out in byte order of their names, at every level.
    orders = []
    json.loads(text, object_pairs_hook=lambda pairs: orders.append([k for k, _ in pairs]) or dict(pairs))
    assert all(o == sorted(o, key=lambda k: k.encode()) for o in orders)


@pytest.mark.parametrize("number, text", [
    (0.0, "0.0"), (1.0, "1.0"), (100.0, "100.0"), (123.45, "123.45"), (1e-5, "0.00001"), (1e-6, "1e-6"),
    (1.5e-7, "1.5e-7"), (1e15, "1000000000000000.0"), (1e16, "1e+16"), (-2.5, "-2.5"), (-0.0, "-0.0"),
    (0.1, "0.1"), (1.7976931348623157e308, "1.7976931348623157e+308"),
])
def test_json_float_texts(db, number, text):
    assert value_of(db, "apoc.convert.tosortedjsonmap({x: $n})", {"n": number}) == '{"x":' + text + "}"


# ---- conversions, bitwise operations and version ----

CONVERSIONS = [
    ("apoc.convert.fromjsonmap('{\"a\": 1}')", {"a": 1}),
    ("apoc.convert.fromjsonmap('[1]')", Err("type", "JSON is not a map")),
    ("apoc.convert.fromjsonmap('null')", Err("type", "JSON is not a map")),
    ("apoc.convert.fromjsonmap(5)", Err("type", "expected a STRING of JSON, got INTEGER")),
    ("apoc.convert.fromjsonmap(null)", None), ("apoc.convert.fromjsonmap()", None),
    ("apoc.convert.fromjsonlist('[1, \"a\"]')", [1, "a"]),
    ("apoc.convert.fromjsonlist('{}')", Err("type", "JSON is not a list")),
    ("apoc.convert.fromjsonlist('[1, 2.0, 1e400, 18446744073709551615]')", [1, 2.0, math.inf, 1.8446744073709552e19]),
    ("apoc.convert.tolist(null)", []), ("apoc.convert.tolist()", []), ("apoc.convert.tolist(5)", [5]),
    ("apoc.convert.tolist({b: 2, a: 1})", [1, 2]), ("apoc.convert.tolist([1, [2]])", [1, [2]]),
    ("apoc.convert.toset([1, 1.0, 2])", [1, 2]), ("apoc.convert.toset({a: 1, b: 1})", [1]),
    ("apoc.convert.toset(null)", []), ("apoc.convert.toset()", []),
    ("apoc.convert.toboolean('TRUE')", True), ("apoc.convert.toboolean('tRuE')", True),
    ("apoc.convert.toboolean(' true')", False), ("apoc.convert.toboolean('yes')", False),
    ("apoc.convert.toboolean('1')", False), ("apoc.convert.toboolean(0.0)", False),
    ("apoc.convert.toboolean(0.0 / 0.0)", True), ("apoc.convert.toboolean(-3)", True),
    ("apoc.convert.toboolean(null)", None), ("apoc.convert.toboolean([1])", None),
    ("apoc.convert.tointeger(' 42 ')", 42), ("apoc.convert.tointeger('4.7')", 4), ("apoc.convert.tointeger('-4.7')", -4),
    ("apoc.convert.tointeger('1e3')", 1000), ("apoc.convert.tointeger('99999999999999999999')", 9223372036854775807),
    ("apoc.convert.tointeger('-9223372036854775808')", -9223372036854775808),
    ("apoc.convert.tointeger('nan')", 0), ("apoc.convert.tointeger('abc')", None), ("apoc.convert.tointeger(true)", 1),
    ("apoc.convert.tointeger(-1e300)", -9223372036854775808), ("apoc.convert.tointeger('\u00a07\u2003')", 7),
    ("apoc.convert.tointeger([1])", None),
    ("apoc.convert.tofloat('1.5')", 1.5), ("apoc.convert.tofloat('-Infinity')", -math.inf),
    ("apoc.convert.tofloat(3)", 3.0), ("apoc.convert.tofloat(true)", None), ("apoc.convert.tofloat('x')", None),
    ("apoc.convert.tofloat(' 2.5e3 ')", 2500.0), ("apoc.convert.tofloat('NaN')", math.nan),
    ("apoc.bitwise.op(12, '&', 10)", 8), ("apoc.bitwise.op(12, 'OR', 10)", 14), ("apoc.bitwise.op(12, 'xor', 10)", 6),
    ("apoc.bitwise.op(5, '~', 0)", -6), ("apoc.bitwise.op(1, '<<', 65)", 2), ("apoc.bitwise.op(-8, '>>', 1)", -4),
    ("apoc.bitwise.op(-8, '>>>', 60)", 15), ("apoc.bitwise.op(-8, 'right shift unsigned', 60)", 15),
    ("apoc.bitwise.op(1.9, '|', 2)", 3), ("apoc.bitwise.op(1, 'left shift', 63)", -9223372036854775808),
    ("apoc.bitwise.op(1, 'And', 1)", Err("semantic", "invalid bitwise operator `And`")),
    ("apoc.bitwise.op(1, '&')", None), ("apoc.bitwise.op('1', '&', 1)", None),
    ("apoc.bitwise.op(5, 'NOT', null)", None), ("apoc.bitwise.op(5, null, 1)", None),
    ("apoc.version()", "pelmanor-0.8.2"), ("apoc.version(1, 'x')", "pelmanor-0.8.2"),
]


@table(CONVERSIONS)
def test_conversions_bitwise_and_version(db, expr, want):
    check(db, expr, want)


def test_invalid_json_names_the_fault(db):
    message = error_of(db, "apoc.convert.fromjsonmap('{')")
    assert message.startswith("semantic error: invalid JSON: ") and len(message) > len("semantic error: invalid JSON: ")
    assert error_of(db, "apoc.convert.fromjsonlist('[1] x')").startswith("semantic error: invalid JSON: ")


def test_version_matches_the_engine_setting(db):
    with db.begin() as tx:
        rows = tx.execute("CALL dbms.listConfig() YIELD name, value WHERE name = 'internal.engine.version' "
                          "RETURN value").data()
    if not rows:
        pytest.skip("the configuration listing is not available in this build")
    assert value_of(db, "apoc.version()") == "pelmanor-" + rows[0]["value"]


# ---- type names, UUID texts ----

TYPES = [
    ("apoc.meta.cypher.type([1, 2])", "LIST OF ANY"), ("apoc.meta.cypher.type(null)", "NULL"),
    ("apoc.meta.cypher.type()", "NULL"), ("apoc.meta.cypher.type(1.5)", "FLOAT"),
    ("apoc.meta.cypher.type({a: 1})", "MAP"), ("apoc.meta.cypher.type(date('2020-01-01'))", "DATE"),
    ("apoc.meta.cypher.type(localdatetime('2020-01-01T10:00'))", "LOCAL_DATE_TIME"),
    ("apoc.meta.cypher.type(duration('P1D'))", "DURATION"), ("apoc.meta.cypher.type(true)", "BOOLEAN"),
    ("apoc.meta.cypher.types({a: 1, b: 'x', c: [], d: null})",
     {"a": "INTEGER", "b": "STRING", "c": "LIST OF ANY", "d": "NULL"}),
    ("apoc.meta.cypher.types([1])", None),
    ("apoc.meta.cypher.istype(1, 'integer')", True), ("apoc.meta.cypher.istype(1, 'INTEGER')", True),
    ("apoc.meta.cypher.istype(1)", False), ("apoc.meta.cypher.istype([1], 'LIST OF ANY')", True),
    ("apoc.meta.cypher.istype([1], 'list of any')", True), ("apoc.meta.cypher.istype([1], 'LIST')", False),
    ("apoc.meta.cypher.istype()", False), ("apoc.meta.cypher.istype(null, 'null')", True),
    ("apoc.meta.cypher.istype(1, 'INTEGER ')", False),
    ("apoc.create.uuidhextobase64('not-a-uuid')", None), ("apoc.create.uuidbase64tohex(5)", None),
    ("apoc.create.uuidhextobase64('123e4567-e89b-12d3-a456-42661417400')", None),
    ("apoc.create.uuidhextobase64('123e4567-e89b-12d3-a456-42661417400g')", None),
    ("apoc.create.uuidhextobase64('123e4567-e89b-12d3-a456-4266141740é')", None),
    ("apoc.create.uuidbase64tohex('')", None), ("apoc.create.uuidbase64tohex('AAAAAAAAAAAAAAAAAAAA')", None),
    ("apoc.create.uuidbase64tohex('Ej5FZ+ibEtOkVkJmFBdAAB')", None),
]


@table(TYPES)
def test_type_names_and_uuid_texts(db, expr, want):
    check(db, expr, want)


def test_meta_type_of_nodes_and_relationships(db):
    with db.begin() as tx:
        got = tx.execute("CREATE (a)-[r:R]->(b) RETURN apoc.meta.cypher.type(a) AS n, apoc.meta.cypher.type(r) AS r, "
                         "apoc.meta.cypher.istype(a, 'node') AS i").data()[0]
    assert got == {"n": "NODE", "r": "RELATIONSHIP", "i": True}


@pytest.mark.parametrize("text", ["123e4567-e89b-12d3-a456-426614174000", "00000000-0000-0000-0000-000000000000",
                                  "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"])
def test_uuid_texts_agree_with_python(db, text):
    b64 = value_of(db, f"apoc.create.uuidhextobase64('{text}')")
    assert b64 == base64.b64encode(uuid.UUID(text).bytes).decode().rstrip("=")
    assert value_of(db, f"apoc.create.uuidbase64tohex('{b64}')") == text.lower()
    assert value_of(db, f"apoc.create.uuidbase64tohex('{b64}==')") == text.lower()
    assert value_of(db, f"apoc.create.uuidhextobase64('{text.replace('-', '')}')") == b64


def test_uuid_hex_reads_plus_pairs_as_one_digit(db):
    # "+f" stands for the byte 0x0f.
    zeros = "00" * 15
    assert value_of(db, f"apoc.create.uuidhextobase64('+f{zeros}')") == value_of(
        db, f"apoc.create.uuidhextobase64('0f{zeros}')")


def test_random_uuids(db):
    got = value_of(db, "[apoc.create.uuid(1), apoc.create.uuidbase64(), apoc.create.uuid()]")
    first = uuid.UUID(got[0])
    assert str(first) == got[0] and first.version == 4 and first.variant == uuid.RFC_4122
    assert len(got[1]) == 22
    back = value_of(db, f"apoc.create.uuidbase64tohex('{got[1]}')")
    assert uuid.UUID(back).version == 4 and len(back) == 36
    assert got[0] != got[2]


# ---- limits, in a child process so that a crash shows as a crash ----

LIMITS = textwrap.dedent("""
    import os, sys, tempfile, pelmanor
    db = pelmanor.open(os.path.join(tempfile.mkdtemp(), "g.pmdb"))
    for expr in sys.argv[1:]:
        with db.begin() as tx:
            try:
                print(repr(tx.execute("RETURN " + expr + " AS v").data()[0]["v"])[:200])
            except pelmanor.PelmanorError as e:
                print(e)
    db.close()
""")

LIMIT_CASES = [
    ("apoc.coll.fill(1, 9223372036854775807)",
     "runtime error: apoc.coll.fill: the result would hold more than 10000000 values"),
    ("apoc.coll.fill(range(1, 1000), 100000)",
     "runtime error: apoc.coll.fill: the result would hold more than 10000000 values"),
    ("size(apoc.coll.fill(1, 1e6))", "1000000"),
    ("apoc.coll.combinations(range(1, 64), 1, 64)",
     "runtime error: apoc.coll.combinations: the result would hold more than 10000000 values"),
    ("apoc.coll.combinations(range(1, 3000), 3)",
     "runtime error: apoc.coll.combinations: the result would hold more than 10000000 values"),
    ("size(apoc.coll.combinations(range(1, 20), 10))", "184756"),
    ("apoc.coll.randomitems([1, 2], 1e18, true)",
     "runtime error: apoc.coll.randomitems: the result would hold more than 10000000 values"),
    ("size(apoc.coll.randomitems([1, 2], 1e18))", "2"),
    ("size(keys(apoc.map.unflatten(apoc.map.fromvalues([reduce(s = 'a', i IN range(1, 998) | s + '.a'), 1]))))", "1"),
    ("apoc.map.unflatten(apoc.map.fromvalues([reduce(s = 'a', i IN range(1, 100000) | s + '.a'), 1]))",
     "runtime error: apoc.map.unflatten: values nested deeper than 1000 levels are not supported"),
    ("apoc.map.updatetree({id: 1}, 'id', [[1, {sub: {id: 1, sub: {id: 1}}}], [1, {next: {id: 1}}]])",
     "{'id': 1, 'next': {'id': 1}, 'sub': {'id': 1, 'sub': {'id': 1}}}"),
    ("size(keys(apoc.map.flatten(reduce(m = {x: 1}, i IN range(1, 999) | {a: m}))))", "1"),
    ("apoc.convert.tosortedjsonmap(reduce(m = {x: 1}, i IN range(1, 999) | {a: m})) STARTS WITH '{\"a\":'", "True"),
    ("apoc.text.bytes(apoc.text.repeat('ab', 6000000))",
     "runtime error: apoc.text.bytes: the result would hold more than 10000000 values"),
    ("apoc.text.indexesof(apoc.text.repeat('a', 12000000), 'a')",
     "runtime error: apoc.text.indexesof: the result would hold more than 10000000 values"),
    ("apoc.text.repeat('ab', 1e12)", "runtime error: apoc.text.repeat: the result would be longer than 268435456 bytes"),
    ("char_length(apoc.text.lpad('', 1000000, '☃'))", "1000000"),
]


def test_size_and_nesting_limits_in_a_child_process():
    exprs = [c[0] for c in LIMIT_CASES]
    done = subprocess.run([sys.executable, "-c", LIMITS, *exprs], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert lines == [c[1] for c in LIMIT_CASES]
