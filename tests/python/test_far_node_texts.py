"""Texts of far nodes read by their numbers: string tests of a far node's text in the filters of an
expansion, and count(DISTINCT) of a node's text, answer as the plain path does (every row built and
aggregated on one thread, texts read from the records) on one thread, on the pool, and in small chunks of
the pool whose partial counts are merged; with texts sharing prefixes, the empty text, non-ASCII texts,
nodes without the property, integers and lists under the same key, more distinct texts than are numbered,
and texts changed earlier in the same transaction or statement."""

import pytest

import pelmanor

# Past the fewest nodes worth a column of their texts.
NODES = 70001

KINDS = [None, 7, "7", "", "Ab", "Abc", "Abd", "Åsa", "né", "2020-01-01", ["Ab"], "東京", "abc"]

MODES = {
    "one thread": dict(fast_paths=True, pool="off"),
    "pool": dict(fast_paths=True, pool="default"),
    "small chunks": dict(fast_paths=True, pool="eager", chunk=500),
}

QUERIES = [
    "MATCH (a:P)-[:R]->(b) RETURN a.g AS g, count(DISTINCT b.c) AS x, count(b.c) AS y ORDER BY g",
    "MATCH (a:P)<-[:R]-(b:P) WITH a.i AS k, count(DISTINCT b.c) AS x RETURN count(*) AS n, sum(x) AS s",
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) WHERE a.g = 3 RETURN c.g AS g, count(DISTINCT b.c) AS x ORDER BY g",
    "MATCH (a:P)-[r:R]->(b) RETURN CASE WHEN b.g > 2 THEN b.c ELSE 'low' END AS k, b.g / 2 AS h, "
    "count(DISTINCT b.c) AS x ORDER BY k, h",
    "MATCH (a:P)-[:R]->(b) WHERE a.g < 2 RETURN b.t AS k, size(b.t) AS l, count(DISTINCT b.c) AS x, "
    "collect(DISTINCT b.c) AS cs ORDER BY k",
    "MATCH (a:P)-[:R]->(b) WHERE b.c = 'Abc' RETURN a.g AS g, count(*) AS n ORDER BY g",
    "MATCH (a:P)-[:R]->(b) WHERE b.c <> 'Ab' AND a.g < 4 RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE b.c >= 'Abd' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE b.c STARTS WITH 'Ab' OR b.c ENDS WITH 'é' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b) WHERE b.c CONTAINS '' RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b)<-[:R]-(c) WHERE a.i < 3000 AND toLower(c.t) CONTAINS 'a' "
    "RETURN count(*) AS n, count(DISTINCT c.t) AS x",
    "MATCH (a:P)-[:R]->(b) WHERE toUpper(b.t) STARTS WITH 'ÅS' OR toLower(b.t) = 'abc' "
    "RETURN a.g AS g, count(*) AS n ORDER BY g",
    # The case function of an integer fails, with or without the numbers.
    "MATCH (a:P)-[:R]->(b) WHERE toLower(b.c) CONTAINS 'a' RETURN count(*) AS n",
    # Chains of string functions of a far node's text, in keys, projections and filters.
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) WHERE a.g < 2 RETURN toUpper(substring(c.t, 0, 3)) AS k, count(*) AS n "
    "ORDER BY k",
    "MATCH (a:P)-[:R]->(b) RETURN a.g AS g, toLower(trim(b.t)) AS k, count(DISTINCT b.c) AS x ORDER BY g, k",
    "MATCH (a:P)-[:R]->(b) RETURN replace(b.t, 'b', 'ß') AS r, left(b.t, 2) AS l, right(b.t, 1) AS rr, "
    "split(b.t, 'b') AS s, count(*) AS n ORDER BY r, l, rr, s",
    "MATCH (a:P)-[:R]->(b) WHERE size(b.t) >= 3 AND reverse(toLower(b.t)) STARTS WITH 'c' RETURN count(*) AS n",
    # Another kind under the key, or a constant the function refuses: the call fails as on the records.
    "MATCH (a:P)-[:R]->(b) RETURN size(b.c) AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P)-[:R]->(b) RETURN toUpper(substring(b.c, 0, 2)) AS k, count(*) AS n ORDER BY k",
    "MATCH (a:P)-[:R]->(b) RETURN left(b.t, -1) AS k, count(*) AS n",
]

FAILING = ["toLower(b.c)", "substring(b.c", "size(b.c)", "left(b.t, -1)"]


def build(db, text_of):
    """NODES :P nodes (i, g = i % 5, c = text_of(i) where not None, t = c where it is a text) and
    relationships i -> 7i+1 and i -> 13i+5 (mod NODES, both one to one), so that every node is a far node twice."""
    writer = db.bulk_writer()
    ids = []
    for i in range(NODES):
        props = {"i": i, "g": i % 5}
        c = text_of(i)
        if c is not None:
            props["c"] = c
            if isinstance(c, str):
                props["t"] = c
        ids.append(writer.create_node(["P"], props))
    for i in range(NODES):
        writer.create_edge(ids[i], ids[(7 * i + 1) % NODES], "R")
        writer.create_edge(ids[i], ids[(13 * i + 5) % NODES], "R")
    writer.commit()


def answer(tx, query, mode=None):
    pelmanor._set_query_paths(**(MODES[mode] if mode else dict(fast_paths=False, pool="off")))
    try:
        return [tuple(r.values()) for r in tx.execute(query).data()]
    except pelmanor.PelmanorError as e:
        return "error: " + str(e)
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")


@pytest.fixture(scope="module")
def mixed_db(tmp_path_factory):
    db = pelmanor.open(str(tmp_path_factory.mktemp("texts") / "g.pmdb"))
    build(db, lambda i: KINDS[i % len(KINDS)])
    yield db
    db.close()


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths(fast_paths=True, pool="default")


@pytest.mark.parametrize("query", QUERIES)
def test_far_node_texts_answer_as_the_plain_path(mixed_db, query):
    with mixed_db.begin() as tx:
        plain = answer(tx, query)
        assert plain and any(f in query for f in FAILING) == isinstance(plain, str), plain
        for mode in MODES:
            assert answer(tx, query, mode) == plain, mode


def test_count_distinct_of_far_texts_against_python(mixed_db):
    """The counts themselves, from the data: a text and the integer of its digits are two values, a list
    one more, a node without the property none."""
    expected = {}
    for i in range(NODES):
        for far in ((7 * i + 1) % NODES, (13 * i + 5) % NODES):
            c = KINDS[far % len(KINDS)]
            if c is not None:
                expected.setdefault(i % 5, set()).add(repr(c))
    with mixed_db.begin() as tx:
        for mode in MODES:
            got = answer(tx, "MATCH (a:P)-[:R]->(b) RETURN a.g AS g, count(DISTINCT b.c) AS x ORDER BY g", mode)
            assert got == [(g, len(expected[g])) for g in sorted(expected)], mode


def test_texts_changed_in_the_transaction_and_the_statement(mixed_db):
    """Texts set, removed and given another kind earlier in the transaction, in the same statement, and
    after an abort: each answer equals the plain path's in the same state."""
    changed = [
        # A new text, the empty text, an integer, and no property at all.
        "MATCH (n:P) WHERE n.i % 97 = 0 SET n.c = 'Zed', n.t = 'Zed'",
        "MATCH (n:P) WHERE n.i % 89 = 1 SET n.c = '', n.t = ''",
        "MATCH (n:P) WHERE n.i % 83 = 2 SET n.c = 12",
        "MATCH (n:P) WHERE n.i % 79 = 3 REMOVE n.c, n.t",
    ]
    checked = [QUERIES[0], QUERIES[2], QUERIES[4], QUERIES[5], QUERIES[10], QUERIES[13], QUERIES[14], QUERIES[16]]
    with mixed_db.begin() as tx:
        before = [answer(tx, q, "pool") for q in checked]
        for statement in changed:
            tx.execute(statement)
            for q in checked:
                plain = answer(tx, q)
                for mode in MODES:
                    assert answer(tx, q, mode) == plain, (statement, q, mode)
        tx.abort()
    with mixed_db.begin() as tx:
        assert [answer(tx, q, "pool") for q in checked] == before
        assert [answer(tx, q) for q in checked] == before
    # Set and read in one statement: the texts read after the first rows changed them.
    in_statement = [
        "MATCH (a:P)-[:R]->(b) WHERE a.i % 3 = 0 SET a.c = 'Q' + toString(a.g) "
        "RETURN count(DISTINCT b.c) AS x, count(*) AS n",
        "MATCH (a:P)-[:R]->(b) WHERE a.i % 3 = 0 SET a.c = 'Abc' WITH a, b WHERE b.c = 'Abc' RETURN count(*) AS n",
    ]
    for statement in in_statement:
        results = []
        for mode in [None, *MODES]:
            with mixed_db.begin() as tx:
                results.append(answer(tx, statement, mode))
                results.append(answer(tx, QUERIES[0], mode))
                tx.abort()
        assert all(r == results[0::2][0] for r in results[0::2]), statement
        assert all(r == results[1::2][0] for r in results[1::2]), statement


def test_more_distinct_texts_than_are_numbered(tmp_path):
    """A distinct text on most nodes, past the most a column numbers: the records answer."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db, lambda i: KINDS[i % len(KINDS)] if i % 20 == 0 else f"t{i}")
        with db.begin() as tx:
            for query in [QUERIES[0], QUERIES[4], QUERIES[8]]:
                plain = answer(tx, query)
                for mode in MODES:
                    assert answer(tx, query, mode) == plain, (query, mode)
            total = answer(tx, "MATCH (a:P)-[:R]->(b) RETURN count(DISTINCT b.c) AS x", "pool")
            kinds = {repr(KINDS[i % len(KINDS)]) for i in range(0, NODES, 20) if KINDS[i % len(KINDS)] is not None}
            assert total == [(NODES - len(range(0, NODES, 20)) + len(kinds),)]
    finally:
        db.close()
