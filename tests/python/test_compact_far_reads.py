"""Far-node properties read from compact columns (integers in 1, 2, 4 or 8 bytes a node, text numbers in 1,
2 or 4 bytes) in filters, keys and aggregate arguments, and DISTINCT aggregates over small integers and few
texts kept as bits: every answer equals the plain path's (every row built and aggregated on one thread,
values read from the records) on one thread, on the pool, and in small chunks of the pool whose partial
sets are merged. The graphs hold values at each column width, and one holds integers, floats, NaN, texts,
booleans, lists and absent values under one key, so that the compact forms must leave cells to the records;
self-loops make a node its own far node."""

import math

import pytest

import pelmanor

# Past the fewest nodes (and reads) worth a column.
NODES = 70001

CITIES = ["Accra", "Lima", "Oslo", "Pune", "Kiev", "Quito", "Riga", "Bern", "Doha", "Baku",
          "Lome", "Apia", "Male", "Suva", "Rome", "Nuuk", "Roma", "Cork", "Hue", "Ica"]
MIXED = [None, 3, 3.0, float("nan"), "x", True, -1, 2047, 2048, 70000, -5.0, 0, [1, 2], 4.5]



def year(k):
    return 1990 + k % 31


def year_or_half(k):
    return 2004.5 if k % 997 == 1 else year(k)


# Per graph: the far nodes' value `v` and text `c` of node i (None: no property), and the year `s` of
# relationship k.
GRAPHS = {
    "one-byte integers, few texts": (lambda i: i % 90, lambda i: CITIES[i % len(CITIES)], year),
    "two-byte integers, many texts": (lambda i: (i * 37) % 60000 - 30000, lambda i: f"c{i % 300}", year),
    "four-byte integers": (lambda i: (i * 7919) % 3_000_000_000 - 1_500_000_000,
                           lambda i: None if i % 7 == 0 else CITIES[i % 3], year),
    "eight-byte integers": (lambda i: i * 2**34 if i % 2 else -i, lambda i: CITIES[i % 5], year_or_half),
    "mixed kinds": (lambda i: MIXED[i % len(MIXED)],
                    lambda i: [None, 7, "7", "", "Lima", ["Lima"], "né", "Lima "][i % 8], year_or_half),
}

QUERIES = [
    "MATCH (a:P)<-[r:R]-(b:P) WITH a.i AS k, percentileDisc(b.v, 0.5) AS x "
    "RETURN count(*) AS groups, sum(x) AS total",
    "MATCH (a:P)-[r:R]->(b:P) WITH a.i AS k, percentileDisc(b.v, 0.5) AS x RETURN count(*) AS groups, sum(x) AS total",
    "MATCH (a:P)-[r:R]->(b) WHERE r.s > 2000 RETURN b.v % 7 AS k0, a.g AS k1, count(DISTINCT b.c) AS x0 "
    "ORDER BY k0, k1",
    "MATCH (a:P)<-[r:R]-(b:P) WHERE r.s > 2000 RETURN CASE WHEN r.s > 2010 THEN b.c ELSE 'low' END AS k0, "
    "b.v / 10 AS k1, count(DISTINCT b.c) AS x0 ORDER BY k0, k1 LIMIT 20",
    "MATCH (a:P)<-[r:R]-(b:P) WHERE b.v < 47 RETURN r.s AS k0, avg(DISTINCT a.v) AS x0, "
    "sum(DISTINCT a.v) AS x1, count(DISTINCT a.v) AS x2 ORDER BY k0",
    "MATCH (a:P)-[r:R]->(b) RETURN a.g AS g, count(DISTINCT b.v) AS n, collect(DISTINCT b.v)[0..25] AS vs, "
    "count(DISTINCT b.c) AS t ORDER BY g",
    "MATCH (a:P)-[r:R]->(b) WHERE b.v >= 10 AND b.c <> 'Lima' RETURN count(*) AS n, min(b.v) AS lo, max(b.v) AS hi",
    "MATCH (a:P)-[r:R]->(b) RETURN b.v AS k, count(*) AS n, count(DISTINCT a.g) AS gs ORDER BY k LIMIT 30",
    "MATCH (a:P)-[r:R]->(b) WHERE a.g = 2 RETURN b.c AS c, sum(b.v) AS s, count(DISTINCT r.s) AS ss ORDER BY c",
]

MODES = {
    "one thread": dict(fast_paths=True, pool="off"),
    "pool": dict(fast_paths=True, pool="default"),
    "small chunks": dict(fast_paths=True, pool="eager", chunk=500),
}


def comparable(value):
    """Values as compared: floats by their text, so that NaN equals NaN."""
    if isinstance(value, float):
        return "nan" if math.isnan(value) else repr(value)
    if isinstance(value, (list, tuple)):
        return [comparable(v) for v in value]
    return value


def answer(tx, query, mode=None):
    pelmanor._set_query_paths(**(MODES[mode] if mode else dict(fast_paths=False, pool="off")))
    try:
        return [comparable(tuple(r.values())) for r in tx.execute(query).data()]
    except pelmanor.PelmanorError as e:
        return "error: " + str(e)
    finally:
        pelmanor._set_query_paths(fast_paths=True, pool="default")


def build(db, v_of, c_of, s_of):
    """NODES :P nodes (i, g = i % 5, v and c where not None), relationships i -> 7i+1 and i -> 13i+5 (mod
    NODES) with s (absent on some), and a self-loop on every 500th node."""
    writer = db.bulk_writer()
    ids = []
    for i in range(NODES):
        props = {"i": i, "g": i % 5}
        for key, value in (("v", v_of(i)), ("c", c_of(i))):
            if value is not None:
                props[key] = value
        ids.append(writer.create_node(["P"], props))

    def since(k):
        return {} if k % 101 == 0 else {"s": s_of(k)}

    for i in range(NODES):
        writer.create_edge(ids[i], ids[(7 * i + 1) % NODES], "R", since(i))
        writer.create_edge(ids[i], ids[(13 * i + 5) % NODES], "R", since(i + 3))
        if i % 500 == 0:
            writer.create_edge(ids[i], ids[i], "R", since(i + 7))
    writer.commit()


@pytest.fixture(scope="module", params=list(GRAPHS), ids=list(GRAPHS))
def graph(request, tmp_path_factory):
    db = pelmanor.open(str(tmp_path_factory.mktemp("compact") / "g.pmdb"))
    build(db, *GRAPHS[request.param])
    yield db, GRAPHS[request.param]
    db.close()


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths(fast_paths=True, pool="default")


def test_compact_reads_answer_as_the_plain_path(graph):
    db, _ = graph
    with db.begin() as tx:
        for query in QUERIES:
            plain = answer(tx, query)
            for mode in MODES:
                # Twice: the second run reads the columns the first laid out.
                assert answer(tx, query, mode) == plain, (query, mode)
                assert answer(tx, query, mode) == plain, (query, mode)


def test_distinct_counts_against_python(graph):
    """count(DISTINCT) of far integers and texts from the data: 3 and 3.0 are one value, a text and a list
    others, an absent property none."""
    db, (v_of, c_of, _) = graph
    with db.begin() as tx:
        def key(value):
            if isinstance(value, float) and value.is_integer():
                return repr(int(value))
            return repr(comparable(value))

        values, texts = {}, {}
        for i in range(NODES):
            fars = [(7 * i + 1) % NODES, (13 * i + 5) % NODES] + ([i] if i % 500 == 0 else [])
            for far in fars:
                if v_of(far) is not None:
                    values.setdefault(i % 5, set()).add(key(v_of(far)))
                if c_of(far) is not None:
                    texts.setdefault(i % 5, set()).add(key(c_of(far)))
        query = "MATCH (a:P)-[:R]->(b) RETURN a.g AS g, count(DISTINCT b.v) AS n, count(DISTINCT b.c) AS t ORDER BY g"
        expected = [(g, len(values.get(g, ())), len(texts.get(g, ()))) for g in range(5)]
        for mode in [None, *MODES]:
            assert answer(tx, query, mode) == [list(e) for e in expected], mode
