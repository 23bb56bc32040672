"""HashGNN through CALL pelmanor.hashGnn.<mode>, against a plain-Python model of the min-hash rounds: bit
counts, isolated nodes and self-loops, neighbour influence 0 and 1, write-back and configuration errors."""

import random

import pytest

from algorithm_graphs import create, db, run_error  # noqa: F401

M64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15
STEP = 0xC2B2AE3D27D4EB4F


def xorshift(x):
    """One xorshift64* step: (the new state, the output)."""
    x ^= x >> 12
    x ^= (x << 25) & M64
    x ^= x >> 27
    return x, (x * 0x2545F4914F6CDD1D) & M64


def scramble(x):
    return xorshift(x)[1]


def model(ids, edges, d, k, iterations, seed, influence):
    """The embedding of every node id: influence is 0.0 or 1.0 here, where the order in which neighbours
    are sampled cannot change the candidates."""
    bits = {}
    for v in ids:
        row = [0] * d
        x = ((v + seed) * GOLDEN) & M64
        for _ in range(k):
            x = scramble(x)
            row[x % d] = 1
        bits[v] = row
    neighbours = {v: [] for v in ids}
    for a, b in edges:
        neighbours[a].append(b)
        neighbours[b].append(a)
    threshold = M64 if influence >= 1.0 else 0
    rho = (seed * STEP) & M64
    for _ in range(iterations):
        nxt = {}
        for u in ids:
            candidates = [j for j in range(d) if bits[u][j]]
            g = (u + rho) & M64 or 1
            for v in neighbours[u]:
                if v == u:
                    continue
                for j in range(d):
                    if bits[v][j]:
                        g, out = xorshift(g)
                        if out < threshold:
                            candidates.append(j)
            row = [0] * d
            for i in range(k if candidates else 0):
                base = (rho + i * GOLDEN) & M64
                row[min(candidates, key=lambda c: (scramble((base + c) & M64), candidates.index(c)))] = 1
            nxt[u] = row
        bits = nxt
        rho = (rho + STEP) & M64
    return {v: [float(b) for b in row] for v, row in bits.items()}


def stream(tx, config):
    rows = tx.execute("CALL pelmanor.hashGnn.stream($c) YIELD nodeId, embedding", {"c": config}).data()
    return {r["nodeId"]: r["embedding"] for r in rows}


def random_graph(db, seed, nodes=40, edges=90):
    rng = random.Random(seed)
    pairs = [(f"n{rng.randrange(nodes)}", f"n{rng.randrange(nodes)}") for _ in range(edges)]
    create(db, pairs, [f"n{i}" for i in range(nodes)])
    with db.begin() as tx:
        ids = {r["name"]: r["id"] for r in tx.execute("MATCH (n:V) RETURN n.name AS name, id(n) AS id").data()}
    return sorted(ids.values()), [(ids[a], ids[b]) for a, b in pairs]


@pytest.mark.parametrize("seed, d, k, iterations, influence", [
    (5, 32, 2, 2, 1.0),
    (91, 16, 4, 3, 1.0),
    (7, 24, 3, 2, 0.0),
    (12, 8, 1, 1, 1.0),
])
def test_matches_the_model(db, seed, d, k, iterations, influence):
    ids, edges = random_graph(db, seed)
    config = {"embeddingDimension": d, "embeddingDensity": k, "iterations": iterations,
              "randomSeed": seed, "neighborInfluence": influence}
    with db.begin() as tx:
        got = stream(tx, config)
        assert got == model(ids, edges, d, k, iterations, seed, influence)
        assert stream(tx, config) == got


def test_every_row_holds_at_most_density_bits_and_isolated_and_looped_nodes_keep_theirs(db):
    create(db, [("a", "b"), ("b", "c"), ("loop", "loop")], ("lone",))
    with db.begin() as tx:
        ids = {r["name"]: r["id"] for r in tx.execute("MATCH (n:V) RETURN n.name AS name, id(n) AS id").data()}
        got = stream(tx, {"embeddingDimension": 32, "iterations": 2, "randomSeed": 5})
        for v in got.values():
            assert len(v) == 32 and set(v) <= {0.0, 1.0} and 1 <= sum(v) <= 2
        # A node with only a self-loop re-hashes its own bits, as an isolated node does, and with
        # neighbour influence 0 every node does.
        alone = stream(tx, {"embeddingDimension": 32, "iterations": 2, "randomSeed": 5, "neighborInfluence": 0.0})
        assert got[ids["lone"]] == alone[ids["lone"]]
        assert got[ids["loop"]] == alone[ids["loop"]]
        assert alone == model(sorted(ids.values()), [], 32, 2, 2, 5, 0.0)


def test_write_and_stats(db):
    create(db, [("a", "b"), ("b", "c")])
    with db.begin() as tx:
        config = {"embeddingDimension": 8, "randomSeed": 3}
        streamed = stream(tx, config)
        row = tx.execute("CALL pelmanor.hashGnn.write($c)", {"c": dict(config, writeProperty="h")}).data()[0]
        assert (row["nodeCount"], row["dimension"], row["nodePropertiesWritten"]) == (3, 8, 3)
        written = {r["id"]: r["h"] for r in tx.execute("MATCH (n:V) RETURN id(n) AS id, n.h AS h").data()}
        assert written == streamed
        stats = tx.execute("CALL pelmanor.hashGnn.stats($c) YIELD nodeCount, dimension", {"c": config}).data()
        assert stats == [{"nodeCount": 3, "dimension": 8}]
        assert tx.execute("MATCH (n) DETACH DELETE n").stats
        assert stream(tx, config) == {}


@pytest.mark.parametrize("config, text", [
    ("{embeddingDimension: 0}", "embeddingDimension, embeddingDensity, and iterations must be positive"),
    ("{embeddingDensity: -1}", "embeddingDimension, embeddingDensity, and iterations must be positive"),
    ("{iterations: 0}", "embeddingDimension, embeddingDensity, and iterations must be positive"),
    ("{neighborInfluence: 'x'}", "config key `neighborInfluence` has wrong type (expected float, got STRING)"),
])
def test_configuration_errors(db, config, text):
    create(db, [("a", "b")])
    with db.begin() as tx:
        assert run_error(tx, f"CALL pelmanor.hashGnn.stream({config})") == (
            f"runtime error: algorithm `pelmanor.hashGnn.stream` failed: invalid algorithm config: {text}")


def test_a_dimension_too_large_for_memory_fails_cleanly(db):
    create(db, [("a", "b")])
    with db.begin() as tx:
        text = run_error(tx, "CALL pelmanor.hashGnn.stream({embeddingDimension: 9000000000000000000})")
        assert text.startswith("runtime error: algorithm `pelmanor.hashGnn.stream` failed: ")
        assert "cannot allocate" in text
