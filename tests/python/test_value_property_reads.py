"""Keys of maps and lists held whole in a row (read in place, without copying the value): the answers are
those of evaluating the value first, for present and absent keys, nested maps, null and non-map values,
size() of lists, strings and other kinds, and variables rebound inside list expressions."""

from query_helpers import check_cases as check, db  # noqa: F401 (db is a fixture)

M = "WITH {a: {b: [1, 2, 3], c: 'hello', d: null}, e: date('2020-01-02'), n: 7} AS m "


def test_reads_in_place(db):
    check(db, [
        (M + "RETURN m.a.b AS b, m.a.c AS c, m.a.d AS d, m.a.x AS x, m.x AS y, m.x.y AS z",
         [{"b": [1, 2, 3], "c": "hello", "d": None, "x": None, "y": None, "z": None}]),
        (M + "RETURN size(m.a.b) AS b, size(m.a.c) AS c, size(m.a.d) AS d, size(m.x) AS x",
         [{"b": 3, "c": 5, "d": None, "x": None}]),
        (M + "RETURN m.e.year AS y, m.a['b'] AS i, m.n.x AS n", ("type error: Type mismatch: expected a map, node, relationship, point or temporal value for property access, "
          "got INTEGER")),
        (M + "RETURN m.e.year AS y, m.a['b'] AS b", [{"y": 2020, "b": [1, 2, 3]}]),
        (M + "RETURN size(m.a) AS s", "type error: size()/length() requires a string, list, or path, got MAP"),
        ("WITH null AS m RETURN m.a AS a, size(m.a) AS s", [{"a": None, "s": None}]),
        ("WITH [{a: [1]}, {a: [1, 2]}] AS l RETURN [x IN l | size(x.a)] AS s, [x IN l | x.a] AS v",
         [{"s": [1, 2], "v": [[1], [1, 2]]}]),
        ("UNWIND [{a: [1]}, {a: []}, {b: 1}] AS m RETURN size(m.a) AS s", [{"s": 1}, {"s": 0}, {"s": None}]),
        # Chains longer and shorter than the ones read in place.
        ("WITH " + "{a: " * 20 + "[1, 2]" + "}" * 20 + " AS m RETURN size(m" + ".a" * 20 + ") AS s, m" + ".a" * 19
         + " AS v, m" + ".a" * 19 + ".x AS n", [{"s": 2, "v": {"a": [1, 2]}, "n": None}]),
        # A map changed by a later clause is read as it stands there.
        ("WITH {a: [1]} AS m WITH m {.*, a: [1, 2]} AS m RETURN size(m.a) AS s, m.a AS a", [{"s": 2, "a": [1, 2]}]),
    ])


def test_reads_of_stored_and_virtual_entities(db):
    with db.begin() as tx:
        tx.execute("CREATE (:P {name: 'x', tags: ['a', 'b']})")
    check(db, [
        ("MATCH (p:P) RETURN p.name AS n, size(p.tags) AS s", [{"n": "x", "s": 2}]),
        ("MATCH (p:P) WITH {p: p} AS m RETURN m.p.name AS n, size(m.p.tags) AS s", [{"n": "x", "s": 2}]),
        ("CALL apoc.graph.fromDocument('{\"id\": 1, \"type\": \"T\", \"k\": [1, 2], \"c\": {\"id\": 2}}', {}) "
         "YIELD graph RETURN size(graph.nodes) AS n, size(graph.relationships) AS r, graph.name AS g, "
         "[x IN graph.nodes | x.id] AS ids, size(graph.nodes[1].k) AS k",
         [{"n": 2, "r": 1, "g": "Graph", "ids": [2, 1], "k": 2}]),
    ])


def test_several_keys_of_one_entity_keep_temporal_values(db):
    # Two or more keys of one node or relationship are read together, texts in place: a stored temporal value
    # must still come back as that value, and a text that only looks like one as the text.
    with db.begin() as tx:
        tx.execute("CREATE (:T {d: date('2020-01-02'), t: datetime('2021-03-04T05:06:07Z'), n: 1, "
                   "s: '__cypher_date:not a date', u: '__cypher_other'})-[:R {d: date('2020-01-02'), n: 2}]->()")
    check(db, [
        ("MATCH (x:T) WITH x.d AS d, x.t AS t, x.n AS n "
         "RETURN d = date('2020-01-02') AS d, t = datetime('2021-03-04T05:06:07Z') AS t, n",
         [{"d": True, "t": True, "n": 1}]),
        ("MATCH (x:T) RETURN valueType(x.d) AS d, x.n AS n, x.s AS s, x.u AS u, x.d AS v",
         [{"d": "DATE NOT NULL", "n": 1, "s": "__cypher_date:not a date", "u": "__cypher_other", "v": "2020-01-02"}]),
        ("MATCH ()-[r:R]->() WITH r.d AS d, r.n AS n RETURN d = date('2020-01-02') AS d, n",
         [{"d": True, "n": 2}]),
    ])


def test_stored_temporal_values_are_not_read_as_their_stored_text(db):
    """Temporal properties are stored as prefixed texts; the paths that test or order stored texts in place
    must answer for the temporal values (a Date neither CONTAINS nor STARTS WITH anything, orders as a Date),
    on a graph large enough for those paths, with and without a text index."""
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 300) AS i CREATE (:P {i: i, d: CASE i % 3 WHEN 0 THEN date('2020-01-01') + "
                   "duration({days: i}) WHEN 1 THEN 'x' + toString(i) ELSE datetime('2021-02-03T04:05Z') END})")
    general = {
        # the same values through a list, where nothing reads stored bytes
        "asc": "MATCH (n:P) WITH n ORDER BY n.i WITH collect(n.d) AS l UNWIND l AS d RETURN d ORDER BY d",
        "desc": "MATCH (n:P) WITH n ORDER BY n.i WITH collect(n.d) AS l UNWIND l AS d RETURN d ORDER BY d DESC",
    }
    with db.begin() as tx:
        expected_asc = [r["d"] for r in tx.execute(general["asc"]).data()]
        expected_desc = [r["d"] for r in tx.execute(general["desc"]).data()]
    assert len(expected_asc) == 300 and expected_asc != expected_desc
    for indexed in (False, True):
        if indexed:
            with db.begin() as tx:
                tx.execute("CREATE TEXT INDEX pd FOR (n:P) ON (n.d)")
        with db.begin() as tx:
            run = lambda q: tx.execute(q).data()  # noqa: E731
            assert run("MATCH (n:P) WHERE n.d CONTAINS '-' RETURN count(*) AS c") == [{"c": 0}], indexed
            assert run("MATCH (n:P) WHERE n.d STARTS WITH '__' RETURN count(*) AS c") == [{"c": 0}], indexed
            assert run("MATCH (n:P) WHERE n.d STARTS WITH 'x' RETURN count(*) AS c") == [{"c": 100}], indexed
            assert run("MATCH (n:P) WHERE NOT n.d IN ['__cypher_date:2020-01-04'] RETURN count(*) AS c") == \
                [{"c": 300}], indexed
            assert [r["d"] for r in run("MATCH (n:P) RETURN n.d AS d ORDER BY n.d, n.i")] == expected_asc, indexed
            assert [r["d"] for r in run("MATCH (n:P) RETURN n.d AS d ORDER BY n.d DESC, n.i")] == expected_desc
            assert [r["d"] for r in run("MATCH (n:P) RETURN n.d AS d ORDER BY n.d LIMIT 150")] == expected_asc[:150]
            assert [r["d"] for r in run("MATCH (n:P) RETURN n.d AS d ORDER BY n.d DESC LIMIT 120")] == \
                expected_desc[:120]
