"""node2vec through CALL pelmanor.node2vec.<mode>: vector sizes, isolated nodes keeping their exact initial
vectors, training that draws the two halves of a barbell apart, one-worker reruns bit for bit, write-back
and configuration errors."""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from algorithm_graphs import create, db, run_error  # noqa: F401

M64 = (1 << 64) - 1


def draws(state):
    state = state or 1
    while True:
        state ^= state >> 12
        state ^= (state << 25) & M64
        state ^= state >> 27
        yield (state * 0x2545F4914F6CDD1D) & M64


def initial_vectors(ids, d, seed):
    """Every node's starting vector, drawn in the order of the ids, in 32-bit floats."""
    gen = draws(seed)
    scale = np.float32(1.0 / d)
    unit = np.float32(2.0 ** -53)
    return {u: [float((np.float32(next(gen) >> 11) * unit - np.float32(0.5)) * scale) for _ in range(d)]
            for u in ids}


def stream(tx, config):
    rows = tx.execute("CALL pelmanor.node2vec.stream($c) YIELD nodeId, embedding", {"c": config}).data()
    return {r["nodeId"]: r["embedding"] for r in rows}


def ids_by_name(tx):
    return {r["name"]: r["id"] for r in tx.execute("MATCH (n:V) RETURN n.name AS name, id(n) AS id").data()}


def cosine(a, b):
    return sum(x * y for x, y in zip(a, b)) / math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))


def test_isolated_nodes_keep_their_initial_vectors(db):
    create(db, [("a", "b"), ("b", "c"), ("c", "a"), ("c", "c")], ("lone1", "lone2"))
    config = {"embeddingDimension": 16, "walksPerNode": 2, "walkLength": 5, "randomSeed": 1}
    with db.begin() as tx:
        ids = ids_by_name(tx)
        got = stream(tx, config)
    assert len(got) == 5 and all(len(v) == 16 for v in got.values())
    start = initial_vectors(sorted(ids.values()), 16, 1)
    for name in ("lone1", "lone2"):
        assert got[ids[name]] == start[ids[name]]
        assert all(abs(x) <= 0.5 / 16 for x in got[ids[name]])
    # The nodes on the triangle trained away from where they started.
    assert got[ids["a"]] != start[ids["a"]]


def test_training_separates_the_two_halves_of_a_barbell(db):
    left = [f"l{i}" for i in range(6)]
    right = [f"r{i}" for i in range(6)]
    edges = [(a, b) for side in (left, right) for i, a in enumerate(side) for b in side[i + 1:]]
    create(db, edges + [("l0", "r0")])
    with db.begin() as tx:
        ids = ids_by_name(tx)
        got = stream(tx, {"embeddingDimension": 16, "walksPerNode": 20, "walkLength": 20, "iterations": 5,
                          "initialLearningRate": 0.05, "randomSeed": 7})
    v = {name: got[i] for name, i in ids.items()}
    inside = [cosine(v[a], v[b]) for side in (left, right) for a in side for b in side if a < b]
    across = [cosine(v[a], v[b]) for a in left for b in right]
    assert sum(inside) / len(inside) > sum(across) / len(across) + 0.3


ONE_WORKER = """
import json, os, sys
os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
import pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    rows = tx.execute("CALL pelmanor.node2vec.stream($c) YIELD nodeId, embedding", {"c": json.loads(sys.argv[2])}).data()
db.close()
print(json.dumps(rows))
"""


def test_one_worker_reruns_are_bit_identical_and_seed_zero_varies(tmp_path):
    import pelmanor
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    create(db, [(f"n{i}", f"n{(i * 7 + 3) % 30}") for i in range(60)])
    db.close()

    def run(config):
        proc = subprocess.run([sys.executable, "-c", ONE_WORKER, path, json.dumps(config)], capture_output=True,
                              text=True, timeout=120, env=dict(os.environ))
        assert proc.returncode == 0, proc.stderr
        return proc.stdout

    config = {"embeddingDimension": 16, "walksPerNode": 2, "walkLength": 5, "randomSeed": 1, "concurrency": 1}
    first = run(config)
    assert len(json.loads(first)) == 60
    assert run(config) == first
    assert run(dict(config, randomSeed=0)) != run(dict(config, randomSeed=0))


def test_a_dimension_beyond_the_scratch_copy_still_trains_and_write_stores_the_vectors(db):
    create(db, [("a", "b"), ("b", "c")])
    with db.begin() as tx:
        wide = stream(tx, {"embeddingDimension": 2000, "walksPerNode": 1, "walkLength": 3, "randomSeed": 4})
        assert all(len(v) == 2000 and all(math.isfinite(x) for x in v) for v in wide.values())
        config = {"embeddingDimension": 8, "walksPerNode": 2, "walkLength": 4, "randomSeed": 9, "concurrency": 1}
        row = tx.execute("CALL pelmanor.node2vec.write($c)", {"c": dict(config, writeProperty="e")}).data()[0]
        assert (row["nodeCount"], row["dimension"], row["nodePropertiesWritten"]) == (3, 8, 3)
        written = tx.execute("MATCH (n:V) RETURN n.e AS e").data()
        assert all(len(r["e"]) == 8 for r in written)
        stats = tx.execute("CALL pelmanor.node2vec.stats($c) YIELD nodeCount, dimension", {"c": config}).data()
        assert stats == [{"nodeCount": 3, "dimension": 8}]


def test_empty_graph(db):
    with db.begin() as tx:
        assert stream(tx, {}) == {}


POSITIVE = "embeddingDimension, walksPerNode, walkLength, windowSize, iterations must be positive"


@pytest.mark.parametrize("config, text", [
    ("{embeddingDimension: 0}", POSITIVE),
    ("{walksPerNode: -1}", POSITIVE),
    ("{iterations: 0}", POSITIVE),
    ("{windowSize: 0, randomSeed: 'x'}", POSITIVE),
    ("{returnFactor: 0}", "returnFactor and inOutFactor must be positive"),
    ("{inOutFactor: -1.5}", "returnFactor and inOutFactor must be positive"),
    ("{walkLength: 'x'}", "config key `walkLength` has wrong type (expected integer, got STRING)"),
    ("{randomSeed: 'x'}", "config key `randomSeed` has wrong type (expected integer, got STRING)"),
])
def test_configuration_errors(db, config, text):
    create(db, [("a", "b")])
    with db.begin() as tx:
        assert run_error(tx, f"CALL pelmanor.node2vec.stream({config})") == (
            f"runtime error: algorithm `pelmanor.node2vec.stream` failed: invalid algorithm config: {text}")


def test_walks_too_many_for_memory_fail_cleanly(db):
    create(db, [("a", "b")])
    with db.begin() as tx:
        text = run_error(tx, "CALL pelmanor.node2vec.stream({walksPerNode: 4000000000000000000})")
        assert text.startswith("runtime error: algorithm `pelmanor.node2vec.stream` failed: ")
        assert "cannot allocate" in text
