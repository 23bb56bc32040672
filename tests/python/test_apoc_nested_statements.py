"""The extended procedures that run Cypher text inside the running statement (cypher.run and its kin, when and
case, runMany, the time box, periodic loops), the atomic property updates, the locks and sleep: each group a
table of (query, parameters, rows or the exact error), plus what a table cannot show (parameters and
transactions around failures, the split of scripts, time limits)."""

import time

import pytest

import pelmanor
from query_helpers import check_cases as check, check_cases_undone, db, error_of, rows  # noqa: F401 (db is a fixture)

# Runs without end unless something stops it.
ENDLESS = "UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b RETURN count(*) AS c"
TIMED_OUT = "runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)"
TOO_DEEP = "runtime error: nested statements are too deep (limit 64)"


def run_with_stats(db, query, params=None):
    with db.begin() as tx:
        result = tx.execute(query, params or {})
        return result.data(), result.stats


def count(db, query="MATCH (n) RETURN count(n) AS c"):
    return rows(db, query)[0]["c"]


def test_cypher_run_and_when(db):
    check(db, [
        ("CALL apoc.cypher.run('UNWIND range(1, $n) AS i RETURN i * i AS sq', {n: 3}) YIELD value "
         "RETURN value.sq AS sq", [{"sq": 1}, {"sq": 4}, {"sq": 9}]),
        ("CALL apoc.cypher.doit('RETURN 1 AS a, null AS b')", [{"value": {"a": 1, "b": None}}]),
        # Rows grouped by input row; a statement without rows drops its input row.
        ("UNWIND [1, 2, 3] AS x CALL apoc.cypher.run('UNWIND [$x, -$x] AS y RETURN y', {x: x}) YIELD value "
         "RETURN x, value.y AS y",
         [{"x": 1, "y": 1}, {"x": 1, "y": -1}, {"x": 2, "y": 2}, {"x": 2, "y": -2}, {"x": 3, "y": 3},
          {"x": 3, "y": -3}]),
        ("UNWIND [1, 2] AS x CALL apoc.cypher.run('UNWIND [] AS y RETURN y') YIELD value RETURN x", []),
        # Only the call's own parameters are seen, and only when they come as a Map.
        ("CALL apoc.cypher.run('RETURN $p AS p', {}) YIELD value RETURN value", {"p": 5},
         "semantic error: Expected parameter(s): p"),
        ("CALL apoc.cypher.run('RETURN $p AS p', [1]) YIELD value RETURN value", {"p": 5},
         "semantic error: Expected parameter(s): p"),
        ("CALL apoc.cypher.run('RETURN $p AS p', {p: 7}) YIELD value RETURN value.p AS inner, $p AS outer",
         {"p": 5}, [{"inner": 7, "outer": 5}]),
        ("CALL apoc.cypher.run(5)", "type error: statement must be a STRING, got INTEGER"),
        ("CALL apoc.cypher.run(null, 1 / 0)", "type error: statement must be a STRING, got NULL"),
        ("CALL apoc.cypher.run()", "semantic error: apoc.cypher.run is missing argument 1"),
        ("CALL apoc.cypher.run('RETURN 1 +')", "syntax error at position 10: unexpected token in expression: Eof"),
        # when: only true selects the then-side; only the selected side is evaluated.
        ("UNWIND [true, false, null, 1] AS c CALL apoc.when(c, 'RETURN 1 AS r', 'RETURN 2 AS r') YIELD value "
         "RETURN value.r AS r", [{"r": 1}, {"r": 2}, {"r": 2}, {"r": 2}]),
        ("CALL apoc.when(true, 'RETURN $a AS a', 1 / 0, {a: 3})", [{"value": {"a": 3}}]),
        ("CALL apoc.when(false, 1 / 0, 'RETURN 4 AS b')", [{"value": {"b": 4}}]),
        ("CALL apoc.when(false, 'RETURN 1 AS a')", []),
        ("CALL apoc.when(true, ' \n  ', 'RETURN 1 AS a', 1 / 0)", []),
        ("CALL apoc.when(true)", "semantic error: apoc.when is missing argument 2"),
        ("CALL apoc.do.when(false, 'RETURN 1 AS a', 5)", "type error: apoc.when branch queries must be STRINGs"),
    ])
    got = run_with_stats(db, "CALL apoc.do.when(true, 'CREATE (:W) RETURN 1 AS c', 'RETURN 0 AS c') YIELD value")
    assert got == ([{"value": {"c": 1}}], {"nodes_created": 1, "labels_added": 1})
    # A nested EXPLAIN shows a plan and runs nothing; a nested PROFILE runs.
    assert run_with_stats(db, "CALL apoc.cypher.run('EXPLAIN CREATE (:X) RETURN 1 AS one') YIELD value "
                              "RETURN value") == ([], {})
    assert run_with_stats(db, "CALL apoc.cypher.run('PROFILE CREATE (:X) RETURN 1 AS one') YIELD value "
                              "RETURN value") == ([{"value": {"one": 1}}], {"nodes_created": 1, "labels_added": 1})
    # No check of reads and writes: run writes too, and its counters add to the caller's.
    got = run_with_stats(db, "CREATE (:A) WITH 1 AS x CALL apoc.cypher.run('CREATE (:B {k: 1})') YIELD value "
                             "RETURN count(*) AS c")
    assert got == ([{"c": 0}], {"nodes_created": 2, "labels_added": 2, "properties_set": 1})


def test_case(db):
    check(db, [
        ("CALL apoc.case([false, 'RETURN 1 AS a', true, 'RETURN 2 AS a'], 'RETURN 3 AS a')", [{"value": {"a": 2}}]),
        ("CALL apoc.do.case([true, 5], 'RETURN 3 AS x')", [{"value": {"x": 3}}]),
        ("CALL apoc.case([null, 'RETURN 1 AS a'])", []),
        ("CALL apoc.case([null, 'RETURN 1 AS a'], '   ')", []),
        ("CALL apoc.case('not a list', 'RETURN 3 AS x', {})", [{"value": {"x": 3}}]),
        # The first true pair decides; a trailing single element is a pair of its own.
        ("CALL apoc.case([true, 'RETURN 1 AS a', true, 'RETURN 2 AS a'])", [{"value": {"a": 1}}]),
        ("CALL apoc.case([false, 'RETURN 1 AS a', true], 'RETURN 9 AS a')", [{"value": {"a": 9}}]),
        ("CALL apoc.case([true, 'UNWIND [1, 2] AS a RETURN a'], 1 / 0)", [{"value": {"a": 1}}, {"value": {"a": 2}}]),
        ("CALL apoc.case([true, 'RETURN $q AS q'], null, {q: 'x'})", [{"value": {"q": "x"}}]),
        ("CALL apoc.case([true, 'UNWIND [] AS a RETURN a'])", []),
        ("CALL apoc.case()", "semantic error: apoc.case is missing argument 1"),
    ])


def test_run_many(db):
    check(db, [
        ("CALL apoc.cypher.runMany('RETURN \\'a;b\\' AS s; RETURN 2 AS t', {}) YIELD row, result",
         [{"row": 0, "result": {"s": "a;b"}}, {"row": 1, "result": {"t": 2}}]),
        ("CALL apoc.cypher.runMany('RETURN 1 AS a; ; UNWIND [2, 3] AS b RETURN b;', {}) YIELD row, result",
         [{"row": 0, "result": {"a": 1}}, {"row": 1, "result": {"b": 2}}, {"row": 2, "result": {"b": 3}}]),
        # Quoted names and comments do not split either.
        ("CALL apoc.cypher.runMany('RETURN 1 AS `x;y`', {}) YIELD result", [{"result": {"x;y": 1}}]),
        ("CALL apoc.cypher.runMany('RETURN 1 AS a // ; MATCH (n) DETACH DELETE n\nRETURN 2', {}) YIELD result",
         "syntax error at position 45: unexpected token after query: Return"),
        ("CALL apoc.cypher.runMany('RETURN 1 AS a /* ; */; RETURN $p AS p // last;', {p: 5}) YIELD result",
         [{"result": {"a": 1}}, {"result": {"p": 5}}]),
        ("CALL apoc.cypher.runMany('// only a comment; ;', {}) YIELD result", []),
        ("CALL apoc.cypher.runMany(null, {}) YIELD row", []),
        ("CALL apoc.cypher.runMany('RETURN \\'open', {}) YIELD row", "syntax error at position 7: unterminated string literal"),
        # The counter restarts for every input row.
        ("UNWIND [1, 2] AS x CALL apoc.cypher.runMany('RETURN 1 AS a; RETURN 2 AS a', {}) YIELD row "
         "RETURN x, row", [{"x": 1, "row": 0}, {"x": 1, "row": 1}, {"x": 2, "row": 0}, {"x": 2, "row": 1}]),
        ("CALL apoc.cypher.runManyReadOnly('MATCH (n) RETURN count(n) AS c; RETURN 1 AS d', {}) YIELD result",
         [{"result": {"c": 0}}, {"result": {"d": 1}}]),
        ("CALL apoc.cypher.runManyReadOnly('CREATE (:X)', {})",
         "semantic error: apoc.cypher.runManyReadOnly: statement 1 is not read-only"),
        ("CALL apoc.cypher.runManyReadOnly('RETURN 1 AS a; MATCH (n) SET n.x = 1; CREATE INDEX FOR (n:L) ON (n.k)', "
         "{})", "semantic error: apoc.cypher.runManyReadOnly: statement 2 is not read-only"),
        ("CALL apoc.cypher.runManyReadOnly('RETURN 1; CALL apoc.cypher.doIt(\"CREATE (:X)\") YIELD value "
         "RETURN value', {})", "semantic error: apoc.cypher.runManyReadOnly: statement 2 is not read-only"),
        ("CALL apoc.cypher.runManyReadOnly('CREATE INDEX FOR (n:L) ON (n.k)', {})",
         "semantic error: apoc.cypher.runManyReadOnly: statement 1 is not read-only"),
    ])
    got = run_with_stats(db, "CALL apoc.cypher.runMany('CREATE (:M); CREATE (:M)', {}) YIELD row RETURN count(*) AS c")
    assert got == ([{"c": 0}], {"nodes_created": 2, "labels_added": 2})
    # A refused script runs nothing of itself, not even the statements before the refused one.
    assert error_of(db, "CALL apoc.cypher.runManyReadOnly('RETURN 1 AS a', {}) YIELD row "
                        "CALL apoc.cypher.runManyReadOnly('RETURN 1; CREATE (:X)', {}) YIELD row AS r RETURN r") == \
        "semantic error: apoc.cypher.runManyReadOnly: statement 2 is not read-only"
    assert count(db) == 2


def test_single_statements_and_time_box(db):
    check(db, [
        ("CALL apoc.cypher.runWrite('CREATE (n:R {k: $k}) RETURN n.k AS k', {k: 1}) YIELD value", [{"value": {"k": 1}}]),
        ("CALL apoc.cypher.runSchema(3, {})", []),
        ("CALL apoc.cypher.runWrite('', {})", []),
        ("CALL apoc.cypher.runTimeboxed($s, {}, 50)", {"s": ENDLESS}, TIMED_OUT),
        # A limit of 0 or less is one millisecond; one that is not an Integer is none.
        ("CALL apoc.cypher.runTimeboxed($s, {}, 0)", {"s": ENDLESS}, TIMED_OUT),
        ("CALL apoc.cypher.runTimeboxed($s, {}, -5)", {"s": ENDLESS}, TIMED_OUT),
        ("CALL apoc.cypher.runTimeboxed('UNWIND range(1, 3000) AS a RETURN count(*) AS c', {}, 1.5)",
         [{"value": {"c": 3000}}]),
        # An inner time box never outlives the outer one...
        ("CALL apoc.cypher.runTimeboxed('CALL apoc.cypher.runTimeboxed($s, {}, 600000) YIELD value RETURN value', "
         "{s: $s}, 50)", {"s": ENDLESS}, TIMED_OUT),
        # ... and the caller's limit (none here) is back after one.
        ("CALL apoc.cypher.runTimeboxed('RETURN 1 AS x', {}, 1) YIELD value CALL apoc.util.sleep(20) "
         "CALL apoc.cypher.run('UNWIND range(1, 20000) AS i RETURN count(*) AS c') YIELD value AS v RETURN v.c AS c",
         [{"c": 20000}]),
    ])
    assert run_with_stats(db, "CALL apoc.cypher.runSchema('CREATE INDEX FOR (n:L) ON (n.k)', {})") == \
        ([], {"indexes_added": 1})


def test_failures_undo_the_statement_and_keep_the_transaction(db):
    with db.begin() as tx:
        tx.execute("CREATE (:Kept)")
        for query in [
            "CALL apoc.cypher.run('CREATE (:Gone) WITH 1 AS x RETURN 1 / 0 AS y')",
            # A nested run that succeeded is undone when a later one fails.
            "UNWIND [1, 0] AS x CALL apoc.cypher.doIt('CREATE (:Gone) RETURN 1 / $x AS y', {x: x}) YIELD value "
            "RETURN value",
            "CALL apoc.periodic.iterate('UNWIND range(1, 5) AS i RETURN i', 'CREATE (:Gone) WITH 1 AS x "
            "RETURN 1 / ($i - 3)')",
            "CALL apoc.cypher.runMany('CREATE (:Gone); RETURN 1 / 0', {})",
            "CREATE (:Gone) WITH 1 AS x CALL apoc.atomic.update(null, 'c', '1')",
        ]:
            with pytest.raises(pelmanor.PelmanorError):
                tx.execute(query, {})
            assert tx.execute("MATCH (n) RETURN labels(n) AS l").data() == [{"l": ["Kept"]}], query
        assert tx.execute("RETURN $p AS p", {"p": 1}).data() == [{"p": 1}]
    assert rows(db, "MATCH (n) RETURN labels(n) AS l") == [{"l": ["Kept"]}]


def test_nesting_limit(db):
    itself = "CALL apoc.cypher.run($q, {q: $q}) YIELD value RETURN value"
    check(db, [
        ("CALL apoc.cypher.run($q, {q: $q})", {"q": itself}, TOO_DEEP),
        # The same through when, and a periodic loop whose inner statement calls itself.
        ("CALL apoc.when(true, $q, '', {q: $q})", {"q": "CALL apoc.when(true, $q, '', {q: $q}) YIELD value RETURN value"},
         TOO_DEEP),
    ])
    # 60 levels are allowed.
    got = rows(db, "CALL apoc.cypher.run($q, {q: $q, d: 1}) YIELD value RETURN value",
               {"q": "CALL apoc.when($d < 60, $q, 'RETURN $d AS d', {q: $q, d: $d + 1}) YIELD value "
                     "RETURN value"})
    depth, value = 0, got[0]["value"]
    while "value" in value:
        depth, value = depth + 1, value["value"]
    assert (depth, value) == (60, {"d": 61})


def test_periodic(db):
    record = {"failedOperations": 0, "failedBatches": 0, "retries": 0, "errorMessages": {}, "wasTerminated": False}
    got, stats = run_with_stats(
        db, "CALL apoc.periodic.iterate('UNWIND range(1, 7) AS i RETURN i', 'CREATE (:P {i: $i})', {batchSize: 3})")
    assert got == [dict(batches=3, total=7, timeTaken=0, committedOperations=7, **record)]
    assert stats == {"nodes_created": 7, "labels_added": 7, "properties_set": 7}
    iterate = "CALL apoc.periodic.iterate($outer, $inner, $config) YIELD batches, total RETURN batches, total"
    check(db, [
        (iterate, {"outer": "UNWIND [] AS i RETURN i", "inner": "RETURN 1 / 0", "config": {}},
         [{"batches": 0, "total": 0}]),
        (iterate, {"outer": "UNWIND range(1, 25) AS i RETURN i", "inner": "RETURN $i", "config": {"batchSize": 10}},
         [{"batches": 3, "total": 25}]),
        *[(iterate, {"outer": "UNWIND range(1, 25) AS i RETURN i", "inner": "RETURN $i", "config": config},
           [{"batches": 1, "total": 25}]) for config in ({"batchSize": 0}, {"batchSize": -5}, {"batchSize": "10"},
                                                         None)],
        # Neither the caller's parameters nor the config's reach the statements.
        (iterate, {"outer": "RETURN $a AS a", "inner": "RETURN 1", "config": {"params": {"a": 1}}},
         "semantic error: Expected parameter(s): a"),
        (iterate, {"outer": "RETURN 1 AS i", "inner": "RETURN $a", "config": {"params": {"a": 1}}},
         "semantic error: Expected parameter(s): a"),
        # Each outer row is one inner run with the row's columns as parameters.
        ("CALL apoc.periodic.iterate('UNWIND [1, 2] AS k RETURN -k AS i, k * 10 AS j', "
         "'CREATE (:Q {i: $i, j: $j})') YIELD total CALL apoc.cypher.run('MATCH (q:Q) RETURN q.i AS i, q.j AS j "
         "ORDER BY j') YIELD value RETURN value", [{"value": {"i": -1, "j": 10}}, {"value": {"i": -2, "j": 20}}]),
        ("UNWIND [1, 2] AS x CALL apoc.periodic.iterate('RETURN 1 AS i', 'RETURN $i') YIELD total RETURN x, total",
         [{"x": 1, "total": 1}, {"x": 2, "total": 1}]),
        ("CALL apoc.periodic.iterate(1, 'RETURN 1')", "type error: outer statement must be a STRING, got INTEGER"),
        ("CALL apoc.periodic.iterate('RETURN 1 AS i')", "semantic error: apoc.periodic.iterate is missing argument 2"),
        ("CALL apoc.periodic.iterate('RETURN 1 AS i', [])", "type error: inner statement must be a STRING, got LIST"),
        ("CALL apoc.periodic.commit(null)", "type error: statement must be a STRING, got NULL"),
        # commit: the run that reports 0 (or anything but a non-zero Integer) ends the loop uncounted.
        ("CREATE (c:Counter {i: 0}) WITH c CALL apoc.periodic.commit('MATCH (c:Counter) SET c.i = c.i + 1 "
         "RETURN $seq[c.i - 1] AS n', {seq: [5, 3, 0, 7]}) YIELD updates, executions "
         "MATCH (k:Counter) RETURN updates, executions, k.i AS runs", [{"updates": 8, "executions": 2, "runs": 3}]),
        ("CALL apoc.periodic.commit('RETURN \\'x\\' AS n')", [{"updates": 0, "executions": 0}]),
        ("CALL apoc.periodic.commit('UNWIND [] AS n RETURN n')", [{"updates": 0, "executions": 0}]),
        # At most a million counted runs; negative counts count.
        ("CALL apoc.periodic.commit('RETURN -1 AS n')", [{"updates": -1000000, "executions": 1000000}]),
    ])
    # Within a time box the loop ends quietly at the deadline.
    got = rows(db, "CALL apoc.cypher.runTimeboxed('CALL apoc.periodic.commit(\"RETURN 1 AS n\") YIELD executions "
                   "RETURN executions', {}, 20) YIELD value RETURN value.executions AS e")
    assert got[0]["e"] < 1000000
    # Batches of deletions until none is left.
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 25) AS i CREATE (:Del)")
        assert tx.execute("CALL apoc.periodic.commit('MATCH (n:Del) WITH n LIMIT $k DETACH DELETE n "
                          "RETURN count(*)', {k: 10})").data() == [{"updates": 25, "executions": 3}]
        tx.commit()
    assert count(db, "MATCH (n:Del) RETURN count(n) AS c") == 0


@pytest.fixture
def props(db):
    with db.begin() as tx:
        tx.execute("CREATE (:T {i: 2, f: 2.0, big: 9007199254740993, s: 'a', n: 12, l: [1, 2], x: 5, count: 4, "
                   "countTotal: 100})-[:R {w: 1}]->(:U)")
    return db


ATOMIC = "MATCH (t:T) CALL apoc.atomic.{}(t, {}) YIELD oldValue, newValue RETURN oldValue, newValue"


def atomic(op, args):
    return ATOMIC.format(op, args)


def test_atomic_updates(props):
    def one(old, new):
        return [{"oldValue": old, "newValue": new}]
    check_cases_undone(props, [
        (atomic("add", "'absent', 5"), one(None, 5)),
        (atomic("add", "'i', 1.5"), one(2, 3.5)),
        (atomic("add", "'f', 1"), one(2.0, 3.0)),
        (atomic("add", "'big', 1"), one(9007199254740993, 9007199254740992)),
        (atomic("add", "'s', 1"), one("a", 1.0)),
        (atomic("subtract", "'n', 3"), one(12, 9)),
        (atomic("subtract", "'n', 'x'"), one(12, 12.0)),
        (atomic("concat", "'s', 'b'"), one("a", "ab")),
        (atomic("concat", "'s', null"), one("a", "anull")),
        (atomic("concat", "'absent', 'x'"), one(None, "x")),
        (atomic("concat", "'n', 'x'"), one(12, "12x")),
        (atomic("insert", "'l', 1, 9"), one([1, 2], [1, 9, 2])),
        (atomic("insert", "'l', 10, 9"), one([1, 2], [1, 2, 9])),
        (atomic("insert", "'l', -3, 9"), one([1, 2], [9, 1, 2])),
        (atomic("insert", "'x', 0, 9"), one(5, [9, 5])),
        (atomic("remove", "'l', 0"), one([1, 2], [2])),
        (atomic("remove", "'l', 5"), one([1, 2], [1, 2])),
        (atomic("remove", "'x', 0"), one(5, [])),
        (atomic("update", "'count', 'n.count * 2'"), one(4, 8)),
        (atomic("update", "'count', 'null'"), one(4, None)),
        # The text n.count stands for the old value wherever it occurs, also as the start of a longer name.
        (atomic("update", "'count', 'n.count + n.countTotal'"), "semantic error: Expected parameter(s): nTotal"),
        # Exactly one expression: a text with a clause after it is refused and changes nothing.
        (atomic("update", "'count', 'n.count AS v UNION MATCH (m) DETACH DELETE m RETURN 1'"),
         "syntax error at position 3: expected Eof, found As"),
        (atomic("update", "'count', 'n.count RETURN 1'"), "syntax error at position 3: expected Eof, found Return"),
        (atomic("update", "'count', 5"), "syntax error at position 0: unexpected token in expression: Eof"),
        ("MATCH ()-[r:R]->() CALL apoc.atomic.add(r, 'w', 2) YIELD container, property, oldValue, newValue "
         "RETURN type(container) AS t, property, oldValue, newValue",
         [{"t": "R", "property": "w", "oldValue": 1, "newValue": 3}]),
        # Rows in turn see the values written for the rows before them.
        ("MATCH (t:T) UNWIND [1, 2] AS k CALL apoc.atomic.add(t, 'fresh', 1) YIELD newValue RETURN newValue",
         [{"newValue": 1}, {"newValue": 2}]),
        ("MATCH (t:T) CALL apoc.atomic.add(t, 5, 1) YIELD newValue RETURN newValue", []),
        ("CALL apoc.atomic.add(5, 'k', 1)", "type error: apoc.atomic.* needs a NODE or RELATIONSHIP container"),
        ("MATCH (t:T) CALL apoc.atomic.insert(t, 'l', 0, t) YIELD newValue RETURN newValue",
         "type error: atomic result is not storable"),
        ("CALL apoc.atomic.add(null)", "semantic error: apoc.atomic.add is missing argument 2"),
    ])
    assert rows(props, "MATCH (t:T) RETURN t.count AS c, t.x AS x") == [{"c": 4, "x": 5}]
    with props.begin() as tx:
        result = tx.execute("MATCH (t:T) CALL apoc.atomic.update(t, 'count', 'n.count + 10') YIELD newValue "
                            "RETURN newValue")
        assert (result.data(), result.stats) == ([{"newValue": 14}], {"properties_set": 1})
        tx.commit()
    assert rows(props, "MATCH (t:T) RETURN t.count AS c") == [{"c": 14}]
    # The write goes through the index like any other.
    with props.begin() as tx:
        tx.execute("CREATE INDEX FOR (t:T) ON (t.x)")
        tx.execute("MATCH (t:T) CALL apoc.atomic.add(t, 'x', 1) YIELD newValue RETURN newValue")
        assert tx.execute("MATCH (t:T {x: 6}) RETURN count(t) AS c").data() == [{"c": 1}]
        assert tx.execute("MATCH (t:T {x: 5}) RETURN count(t) AS c").data() == [{"c": 0}]


def test_locks_and_sleep(db):
    check(db, [
        ("UNWIND [1, 2] AS x CALL apoc.lock.nodes([1 / 0]) RETURN x", [{"x": 1}, {"x": 2}]),
        ("UNWIND [1] AS x CALL apoc.lock.read.rels(x, 'y', 3) RETURN x", [{"x": 1}]),
        ("CALL apoc.lock.all([], [])", []),
        ("UNWIND [1, 2] AS x CALL apoc.util.sleep(x - 5) RETURN x", [{"x": 1}, {"x": 2}]),
        ("UNWIND [1.5, '100', null] AS d CALL apoc.util.sleep(d) RETURN d", [{"d": 1.5}, {"d": "100"}, {"d": None}]),
        ("UNWIND [] AS d CALL apoc.util.sleep(1 / 0) RETURN d", []),
        ("CALL apoc.util.sleep()", "semantic error: apoc.util.sleep is missing argument 1"),
    ])
    started = time.monotonic()
    assert rows(db, "UNWIND [1, 2, 3] AS x CALL apoc.util.sleep(20) RETURN x") == [{"x": 1}, {"x": 2}, {"x": 3}]
    assert time.monotonic() - started >= 0.06


def test_kept_plan_follows_index_changes(db):
    """The inner statement's plan is kept between runs only while the indexes stay: here the first run drops
    the index the plan would seek in, and the later runs must still find their nodes."""
    with db.begin() as tx:
        tx.execute("CREATE INDEX pid FOR (p:P) ON (p.id)")
        tx.execute("UNWIND range(1, 3) AS i CREATE (:P {id: i})")
    with db.begin() as tx:
        result = tx.execute(
            "CALL apoc.periodic.iterate('UNWIND [1, 2, 3] AS i RETURN i', 'MATCH (p:P {id: $i}) SET p.seen = true "
            "WITH count(*) AS c CALL apoc.when($i = 1, \"DROP INDEX pid\", \"\", {}) YIELD value RETURN c') "
            "YIELD total RETURN total")
        assert (result.data(), result.stats) == ([{"total": 3}], {"properties_set": 3, "indexes_removed": 1})
        assert tx.execute("MATCH (p:P) WHERE p.seen RETURN count(p) AS c").data() == [{"c": 3}]
