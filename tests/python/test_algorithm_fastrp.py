"""FastRP through CALL pelmanor.fastRP.<mode>: the chain example (unit or zero levels, bit-identical
reruns), the sparse projection of a single weight, degree weighting on a path, the weight lists and
texts, write-back of the vectors, and configuration errors."""

import math

import pytest

from algorithm_graphs import create, db, run_error  # noqa: F401

SQRT3 = 1.7320508


def chain(db, n=10):
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:C {i: i})", {"n": n})
        tx.execute("MATCH (a:C), (b:C) WHERE b.i = a.i + 1 CREATE (a)-[:N]->(b)")


def embeddings(tx, config, by="i"):
    rows = tx.execute(f"CALL pelmanor.fastRP.stream($c) YIELD nodeId, embedding "
                      f"MATCH (n) WHERE id(n) = nodeId RETURN n.{by} AS key, embedding", {"c": config}).data()
    return {r["key"]: r["embedding"] for r in rows}


def norm(v):
    return math.sqrt(sum(x * x for x in v))


def test_chain_example(db):
    chain(db)
    config = {"embeddingDimension": 8, "randomSeed": 3, "iterationWeights": [0.0, 1.0]}
    with db.begin() as tx:
        first = embeddings(tx, config)
        assert len(first) == 10
        for v in first.values():
            assert len(v) == 8
            assert all(x == 0.0 for x in v) or norm(v) == pytest.approx(1.0, abs=1e-6)
        assert any(norm(v) > 0 for v in first.values())
        assert embeddings(tx, config) == first
        # Another seed draws other vectors.
        assert embeddings(tx, dict(config, randomSeed=4)) != first


def test_a_single_weight_is_the_sparse_projection(db):
    chain(db, 30)
    with db.begin() as tx:
        vectors = embeddings(tx, {"embeddingDimension": 64, "randomSeed": 11, "iterationWeights": "1"})
    values = [x for v in vectors.values() for x in v]
    assert len(values) == 30 * 64
    assert all(x == 0.0 or abs(abs(x) - SQRT3) < 1e-6 for x in values)
    nonzero = sum(1 for x in values if x != 0.0) / len(values)
    assert 0.28 < nonzero < 0.39
    # Both signs about equally often.
    positive = sum(1 for x in values if x > 0.0)
    assert 0.35 < positive / sum(1 for x in values if x != 0.0) < 0.65


def test_levels_sum_with_their_weights_and_isolated_nodes_keep_the_projection(db):
    create(db, [("a", "b"), ("b", "c"), ("c", "d")], ("lone",))
    with db.begin() as tx:
        base = {"embeddingDimension": 16, "randomSeed": 5}
        r = embeddings(tx, dict(base, iterationWeights=[1.0]), by="name")
        l1 = embeddings(tx, dict(base, iterationWeights=[0.0, 1.0]), by="name")
        both = embeddings(tx, dict(base, iterationWeights="0.5, ,2"), by="name")
        # An isolated node gets w0 times its projection and nothing from the propagated level.
        assert l1["lone"] == [0.0] * 16
        assert both["lone"] == pytest.approx([0.5 * x for x in r["lone"]], abs=1e-6)
        for k in r:
            assert both[k] == pytest.approx([0.5 * x + 2.0 * y for x, y in zip(r[k], l1[k])], abs=1e-5)
        # The first level of b mixes its neighbours a and c; with normalisation strength 0 each one is
        # weighted by 1 / its degree (1 and 2), then the row is scaled to unit length.
        mix = [x / 1.0 + y / 2.0 for x, y in zip(r["a"], r["c"])]
        assert l1["b"] == pytest.approx([x / norm(mix) for x in mix], abs=1e-5)
        sym = embeddings(tx, dict(base, iterationWeights=[0.0, 1.0], normalizationStrength=0.5), by="name")
        mix = [x / 1.0 + y / math.sqrt(2.0) for x, y in zip(r["a"], r["c"])]
        assert sym["b"] == pytest.approx([x / norm(mix) for x in mix], abs=1e-5)


def test_weight_lists_skip_what_is_not_a_number(db):
    chain(db, 5)
    with db.begin() as tx:
        base = {"embeddingDimension": 8, "randomSeed": 2}
        listed = embeddings(tx, dict(base, iterationWeights=[1, 2.5, "3", True]))
        assert listed == embeddings(tx, dict(base, iterationWeights="1,+2.5"))


def test_write_stores_lists_of_floats(db):
    chain(db, 4)
    with db.begin() as tx:
        stream = embeddings(tx, {"embeddingDimension": 4, "randomSeed": 8})
        r = tx.execute("CALL pelmanor.fastRP.write({writeProperty: 'e', embeddingDimension: 4, randomSeed: 8})")
        row = r.data()[0]
        assert (row["nodeCount"], row["dimension"], row["nodePropertiesWritten"]) == (4, 4, 4)
        written = {x["i"]: x["e"] for x in tx.execute("MATCH (n:C) RETURN n.i AS i, n.e AS e").data()}
        assert written == pytest.approx(stream)
        stats = tx.execute("CALL pelmanor.fastRP.stats({embeddingDimension: 4}) YIELD nodeCount, dimension").data()
        assert stats == [{"nodeCount": 4, "dimension": 4}]


def test_empty_graph(db):
    with db.begin() as tx:
        assert tx.execute("CALL pelmanor.fastRP.stream({}) YIELD nodeId").data() == []


@pytest.mark.parametrize("config, text", [
    ("{embeddingDimension: 0}", "embeddingDimension must be positive"),
    ("{embeddingDimension: -4}", "embeddingDimension must be positive"),
    ("{iterationWeights: ''}", "iterationWeights must contain at least one value"),
    ("{iterationWeights: ','}", "iterationWeights must contain at least one value"),
    ("{iterationWeights: ['a', 'b']}", "iterationWeights must contain at least one value"),
    ("{iterationWeights: '1,x'}", "iterationWeights parse: invalid float literal"),
    ("{iterationWeights: 3}", "iterationWeights must be a list or string, got Integer(3)"),
    ("{normalizationStrength: 'x'}", "config key `normalizationStrength` has wrong type (expected float, got STRING)"),
])
def test_configuration_errors(db, config, text):
    chain(db, 2)
    with db.begin() as tx:
        assert run_error(tx, f"CALL pelmanor.fastRP.stream({config})") == (
            f"runtime error: algorithm `pelmanor.fastRP.stream` failed: invalid algorithm config: {text}")


def test_a_dimension_too_large_for_memory_fails_cleanly(db):
    chain(db, 3)
    with db.begin() as tx:
        text = run_error(tx, "CALL pelmanor.fastRP.stream({embeddingDimension: 9000000000000000000})")
        assert text.startswith("runtime error: algorithm `pelmanor.fastRP.stream` failed: ")
        assert "cannot allocate" in text
