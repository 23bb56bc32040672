"""GraphSAGE (mean aggregator) through CALL pelmanor.graphSage.<mode>, against a small numpy model of the
layers: property features of every kind, random ±√3 features from the seed and the node id, concatenated
layers, the orientation's effect on neighbour counts, write-back and configuration errors."""

import math
import random

import numpy as np
import pytest

from algorithm_graphs import create, db, run_error  # noqa: F401

M64 = (1 << 64) - 1
SQRT3 = np.float32(1.7320508)


def random_features(u, d, seed):
    state = (seed + u) & M64 or 1
    row = []
    for _ in range(d):
        state ^= state >> 12
        state ^= (state << 25) & M64
        state ^= state >> 27
        r = ((state * 0x2545F4914F6CDD1D) & M64) % 6
        row.append(SQRT3 if r == 0 else -SQRT3 if r == 1 else np.float32(0))
    return np.array(row, dtype=np.float32)


def unit(row):
    s = np.float32(np.sum(row * row, dtype=np.float32))
    return row / np.sqrt(s) if s > 0 else row


def model(ids, entries, d, layers, concatenate, features):
    """entries: every (u, v) neighbour entry the aggregation sees, a relationship giving one each way."""
    h = {u: features[u] for u in ids}
    blocks = {u: [] for u in ids}
    for _ in range(layers):
        nxt = {}
        for u in ids:
            rows = [h[u]] + [h[v] for a, v in entries if a == u]
            nxt[u] = unit(np.sum(rows, axis=0, dtype=np.float32) / np.float32(len(rows)))
            blocks[u].append(nxt[u])
        h = nxt
    return {u: list(np.concatenate(blocks[u]) if concatenate else h[u]) for u in ids}


def stream(tx, config):
    rows = tx.execute("CALL pelmanor.graphSage.stream($c) YIELD nodeId, embedding", {"c": config}).data()
    return {r["nodeId"]: r["embedding"] for r in rows}


def names_to_ids(tx):
    return {r["name"]: r["id"] for r in tx.execute("MATCH (n:V) RETURN n.name AS name, id(n) AS id").data()}


def assert_close(got, expected):
    assert got.keys() == expected.keys()
    for u in got:
        assert got[u] == pytest.approx([float(x) for x in expected[u]], abs=1e-6)


def test_property_features_of_every_kind(db):
    create(db, [("a", "b"), ("b", "c"), ("c", "a"), ("a", "d")], ("lone",))
    values = {"a": [1, 2.5, True], "b": ["s", [1], False], "c": [-3, None, 7], "d": [0, 0.0, False],
              "lone": [4, 4, 4]}
    with db.begin() as tx:
        for name, (x, y, z) in values.items():
            tx.execute("MATCH (n:V {name: $n}) SET n.x = $x, n.y = $y, n.z = $z", {"n": name, "x": x, "y": y, "z": z})
        ids = names_to_ids(tx)
        config = {"featureProperties": ["x", "y", "missing", "z"], "embeddingDimension": 5, "numLayers": 2}
        got = stream(tx, config)
    numeric = lambda v: float(v) if isinstance(v, (int, float)) and v is not None else 0.0  # noqa: E731
    features = {}
    for name, (x, y, z) in values.items():
        features[ids[name]] = unit(np.array([numeric(x), numeric(y), 0.0, numeric(z), 0.0], dtype=np.float32))
    entries = [(ids[a], ids[b]) for a, b in [("a", "b"), ("b", "c"), ("c", "a"), ("a", "d")]]
    entries += [(b, a) for a, b in entries]
    assert_close(got, model(sorted(ids.values()), entries, 5, 2, False, features))
    # d's features are all zero and it has a neighbour; lone keeps the direction of its own vector.
    third = 1 / math.sqrt(3)
    assert got[ids["lone"]] == pytest.approx([third, third, 0.0, third, 0.0], abs=1e-6)


@pytest.mark.parametrize("seed", [42, 0, 7])
def test_random_features_and_concatenated_layers(db, seed):
    rng = random.Random(seed)
    pairs = [(f"n{rng.randrange(25)}", f"n{rng.randrange(25)}") for _ in range(50)]
    create(db, pairs, [f"n{i}" for i in range(25)])
    with db.begin() as tx:
        ids = names_to_ids(tx)
        config = {"embeddingDimension": 8, "numLayers": 3, "concatenateLayers": True, "randomSeed": seed}
        got = stream(tx, config)
        assert stream(tx, config) == got
        # A single string is no list of names: the random features are used.
        assert stream(tx, dict(config, featureProperties="name")) == got
    entries = []
    for a, b in pairs:
        entries += [(ids[a], ids[b]), (ids[b], ids[a])]
    features = {u: random_features(u, 8, seed) for u in ids.values()}
    assert_close(got, model(sorted(ids.values()), entries, 8, 3, True, features))
    for v in got.values():
        assert len(v) == 24
        for block in range(3):
            part = v[block * 8:(block + 1) * 8]
            assert sum(x * x for x in part) == pytest.approx(1.0, abs=1e-5) or all(x == 0 for x in part)


def test_one_relationship_one_layer_and_the_issue_example(db):
    create(db, [("a", "b")])
    with db.begin() as tx:
        tx.execute("MATCH (n:V {name: 'a'}) SET n.f = 3.0, n.g = 4.0")
        tx.execute("MATCH (n:V {name: 'b'}) SET n.f = 1.0, n.g = 0.0")
        ids = names_to_ids(tx)
        got = stream(tx, {"featureProperties": ["f", "g"], "embeddingDimension": 2, "numLayers": 1})
        mean = unit(np.array([0.6 + 1.0, 0.8 + 0.0], dtype=np.float32))
        assert got[ids["a"]] == pytest.approx([float(x) for x in mean], abs=1e-6)
        assert got[ids["b"]] == got[ids["a"]]
        # Undirected, the relationship is reported twice for each end: the mean weighs the neighbour 2 to 1.
        undirected = stream(tx, {"featureProperties": ["f", "g"], "embeddingDimension": 2, "numLayers": 1,
                                 "orientation": "UNDIRECTED"})
        expected = unit(np.array([(0.6 + 2 * 1.0) / 3, (0.8 + 0.0) / 3], dtype=np.float32))
        assert undirected[ids["a"]] == pytest.approx([float(x) for x in expected], abs=1e-6)
        rows = stream(tx, {"featureProperties": ["f"], "embeddingDimension": 4, "numLayers": 2,
                           "concatenateLayers": True})
        for v in rows.values():
            assert len(v) == 8
            for part in (v[:4], v[4:]):
                assert sum(x * x for x in part) == pytest.approx(1.0, abs=1e-6) or all(x == 0 for x in part)


def test_write_stats_and_empty_graph(db):
    with db.begin() as tx:
        assert stream(tx, {}) == {}
    create(db, [("a", "b"), ("b", "c")])
    with db.begin() as tx:
        config = {"embeddingDimension": 4, "numLayers": 2, "concatenateLayers": True}
        streamed = stream(tx, config)
        row = tx.execute("CALL pelmanor.graphSage.write($c)", {"c": dict(config, writeProperty="e")}).data()[0]
        assert (row["nodeCount"], row["dimension"], row["nodePropertiesWritten"]) == (3, 8, 3)
        written = {r["id"]: r["e"] for r in tx.execute("MATCH (n:V) RETURN id(n) AS id, n.e AS e").data()}
        assert written == pytest.approx(streamed)
        stats = tx.execute("CALL pelmanor.graphSage.stats($c) YIELD nodeCount, dimension", {"c": config}).data()
        assert stats == [{"nodeCount": 3, "dimension": 8}]


@pytest.mark.parametrize("config, text", [
    ("{embeddingDimension: 0, numLayers: 0}", "embeddingDimension must be >= 1"),
    ("{numLayers: -2}", "numLayers must be >= 1"),
    ("{concatenateLayers: 'yes'}", "config key `concatenateLayers` has wrong type (expected bool, got STRING)"),
])
def test_configuration_errors(db, config, text):
    create(db, [("a", "b")])
    with db.begin() as tx:
        assert run_error(tx, f"CALL pelmanor.graphSage.stream({config})") == (
            f"runtime error: algorithm `pelmanor.graphSage.stream` failed: invalid algorithm config: {text}")
