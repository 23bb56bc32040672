"""Settings whose cost the caller chooses (densities, sample rates, counts, dimensions) stay within the
statement's time limit and the process's memory: under a time box they end soon after the limit with the
time-out, never with a complete answer long after it; under an address-space limit they fail with
MemoryError or refuse up front, never end the process."""

import os
import subprocess
import sys
import time

import pytest

import pelmanor
from child_process import child_script

# A generous bound on how long a time-boxed statement may take: the limit is far below it, and the
# settings below would run for many seconds or minutes without their checks.
STOP_BOUND_S = 3.0
TIMEBOX_MS = 200

SETUP = """
    UNWIND range(0, 199) AS i CREATE (:G {i: i})
""", """
    MATCH (a:G), (b:G) WHERE b.i = (a.i * 7 + 1) % 200 OR b.i = (a.i + 1) % 200 CREATE (a)-[:E]->(b)
""", """
    UNWIND range(0, 2999) AS i CREATE (:F {i: i, f: [toFloat(i % 17), toFloat(i % 31), toFloat(i % 7)]})
"""

G = "nodeLabels: ['G']"

TIMEBOXED = [
    pytest.param(f"CALL pelmanor.hashGnn.stats({{{G}, embeddingDensity: 16777216, randomSeed: 1}}) "
                 "YIELD nodeCount RETURN nodeCount", id="hashGnn-embeddingDensity-2^24"),
    pytest.param(f"CALL pelmanor.node2vec.stats({{{G}, negativeSamplingRate: 4194304, randomSeed: 1}}) "
                 "YIELD nodeCount RETURN nodeCount", id="node2vec-negativeSamplingRate-2^22"),
    pytest.param(f"CALL pelmanor.node2vec.stats({{{G}, windowSize: 1000000, walkLength: 100000, randomSeed: 1}}) "
                 "YIELD nodeCount RETURN nodeCount", id="node2vec-windowSize"),
    pytest.param("CALL pelmanor.knnProperty.stats({nodeLabels: ['F'], nodeProperties: ['f'], topK: -1}) "
                 "YIELD pairCount RETURN pairCount", id="knnProperty-topK-all"),
    pytest.param("CALL pelmanor.knnProperty.stats({nodeLabels: ['F'], nodeProperties: ['f'], topK: 2000, "
                 "maxIterations: 1000}) YIELD pairCount RETURN pairCount", id="knnProperty-topK-large"),
    pytest.param(f"CALL pelmanor.randomWalk.stats({{{G}, walksPerNode: 100000, walkLength: 100, randomSeed: 1}}) "
                 "YIELD pathCount RETURN pathCount", id="randomWalk-walksPerNode"),
    pytest.param(f"CALL pelmanor.celf.stats({{{G}, seedSetSize: 100, monteCarloSamples: 1000000000}}) "
                 "YIELD nodeCount RETURN nodeCount", id="celf-monteCarloSamples"),
    pytest.param(f"CALL pelmanor.pageRank.stats({{{G}, maxIterations: 1000000000000, tolerance: 0.0}}) "
                 "YIELD mean RETURN mean", id="pageRank-maxIterations"),
    pytest.param(f"CALL pelmanor.louvain.stats({{{G}, maxLevels: 1000000000, maxIterations: 1000000000, "
                 "tolerance: 0.0}) YIELD modularity RETURN modularity", id="louvain-maxIterations"),
    pytest.param(f"CALL pelmanor.fastRP.stats({{{G}, embeddingDimension: 1048576, randomSeed: 1}}) "
                 "YIELD nodeCount RETURN nodeCount", id="fastRP-embeddingDimension"),
    pytest.param(f"CALL pelmanor.graphSage.stats({{{G}, embeddingDimension: 1048576, numLayers: 100}}) "
                 "YIELD nodeCount RETURN nodeCount", id="graphSage-dimension-and-layers"),
    pytest.param("MATCH (s:G {i: 0}), (t:G {i: 199}) "
                 f"CALL pelmanor.yens.stats({{{G}, sourceNodeId: id(s), targetNodeId: id(t), k: 1000000000}}) "
                 "YIELD pathCount RETURN pathCount", id="yens-k"),
    pytest.param("CALL apoc.util.sleep(3000)", id="apoc.util.sleep"),
    pytest.param("UNWIND range(1, 1000) AS i CALL apoc.util.sleep(10) RETURN count(*)", id="apoc.util.sleep-rows"),
]


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    database = pelmanor.open(str(tmp_path_factory.mktemp("sized") / "sized.pmdb"))
    with database.begin() as tx:
        for statement in SETUP:
            tx.execute(statement)
        tx.commit()
    yield database
    database.close()


@pytest.mark.parametrize("statement", TIMEBOXED)
def test_time_box_ends_caller_sized_work(db, statement):
    boxed = f"CALL apoc.cypher.runTimeboxed($statement, {{}}, {TIMEBOX_MS}) YIELD value RETURN value"
    with db.begin() as tx:
        started = time.monotonic()
        outcome = "answered"
        try:
            list(tx.execute(boxed, {"statement": statement}))
        except pelmanor.PelmanorError as e:
            outcome = str(e)
        took = time.monotonic() - started
        print(f"\n{statement[:70]}: {took * 1000:.0f} ms, {outcome[:100]}")
        assert took < STOP_BOUND_S
        # An answer only within the limit; past it, the time-out (the algorithm's or the engine's).
        if outcome != "answered":
            assert ("algorithm cancelled: timeout" in outcome or "query timed out" in outcome
                    or "cannot allocate" in outcome), outcome
        # The transaction goes on.
        assert list(tx.execute("MATCH (g:G) RETURN count(g) AS c")) == [{"c": 200}]


def test_sleep_wakes_at_the_time_box_and_fails_with_the_time_out(db):
    with db.begin() as tx:
        started = time.monotonic()
        with pytest.raises(pelmanor.PelmanorError, match="query timed out"):
            list(tx.execute("CALL apoc.cypher.runTimeboxed('CALL apoc.util.sleep(3000)', {}, 200)"))
        assert time.monotonic() - started < STOP_BOUND_S
        # Without a limit in the way, a sleep still sleeps its time.
        started = time.monotonic()
        list(tx.execute("CALL apoc.util.sleep(300)"))
        assert time.monotonic() - started >= 0.3


def test_knn_property_with_every_other_node_as_neighbour_matches_brute_force(db):
    """topK at or above n - 1 keeps every pair at or above the cutoff: the refinement it skips could not
    change a row."""
    with db.begin() as tx:
        rows = list(tx.execute(
            "CALL pelmanor.knnProperty.stream({nodeLabels: ['F'], nodeProperties: ['f'], topK: -1}) "
            "YIELD sourceNodeId, targetNodeId, score "
            "MATCH (a) WHERE id(a) = sourceNodeId AND a.i < 40 "
            "MATCH (b) WHERE id(b) = targetNodeId RETURN a.f AS a, b.f AS b, score"))
        features = [row["f"] for row in tx.execute("MATCH (n:F) RETURN n.f AS f ORDER BY n.i")]
    assert len(rows) == 40 * (len(features) - 1)
    for row in rows[:2000]:
        distance = sum((x - y) ** 2 for x, y in zip(row["a"], row["b"])) ** 0.5
        assert row["score"] == pytest.approx(1.0 / (1.0 + distance), rel=1e-5)


CHILD = child_script("""
    db = pelmanor.open(sys.argv[1])
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 1999) AS i CREATE (:G {i: i})")
        tx.execute("MATCH (a:G), (b:G) WHERE b.i = (a.i * 7 + 1) % 2000 OR b.i = (a.i + 1) % 2000 "
                   "CREATE (a)-[:E]->(b)")
        tx.commit()
    tx = db.begin()
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + 512 * 2**20, resource.RLIM_INFINITY))
    try:
        tx.execute(sys.argv[2])
        print("answered")
    except MemoryError as e:
        print("MemoryError:", e)
    except pelmanor.PelmanorError as e:
        print("PelmanorError:", e)
    # The transaction goes on under the limit.
    assert list(tx.execute("MATCH (g:G) RETURN count(g) AS c"))[0]["c"] == 2000
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    tx.abort()
    db.close()
""")

MEMORY_SIZED = [
    pytest.param("CALL pelmanor.fastRP.stats({embeddingDimension: 4194304, randomSeed: 1}) "
                 "YIELD nodeCount RETURN nodeCount", id="fastRP-embeddingDimension"),
    pytest.param("CALL pelmanor.hashGnn.stats({embeddingDimension: 4194304, randomSeed: 1}) "
                 "YIELD nodeCount RETURN nodeCount", id="hashGnn-embeddingDimension"),
    pytest.param("CALL pelmanor.graphSage.stats({embeddingDimension: 4194304}) YIELD nodeCount RETURN nodeCount",
                 id="graphSage-embeddingDimension"),
    pytest.param("CALL pelmanor.node2vec.stats({walksPerNode: 1000000, randomSeed: 1}) "
                 "YIELD nodeCount RETURN nodeCount", id="node2vec-walksPerNode"),
    pytest.param("CALL pelmanor.node2vec.stats({embeddingDimension: 4194304, randomSeed: 1}) "
                 "YIELD nodeCount RETURN nodeCount", id="node2vec-embeddingDimension"),
    pytest.param("CALL pelmanor.randomWalk.stats({walksPerNode: 100000000, walkLength: 10, randomSeed: 1}) "
                 "YIELD pathCount RETURN pathCount", id="randomWalk-walksPerNode"),
    pytest.param("MATCH (s:G {i: 0}) CALL pelmanor.randomWalk.stats({sourceNodeId: id(s), walksPerNode: 1000, "
                 "walkLength: 100000000, randomSeed: 1}) YIELD pathCount RETURN pathCount",
                 id="randomWalk-walkLength"),
    pytest.param("CALL pelmanor.randomWalk.stream({walksPerNode: 1000, walkLength: 100, randomSeed: 1}) "
                 "YIELD nodeIds RETURN count(nodeIds)", id="randomWalk-stream-rows"),
    pytest.param("CALL pelmanor.allShortestPaths.stream({topK: 0}) YIELD nodeIds RETURN count(nodeIds)",
                 id="allShortestPaths-every-pair"),
    pytest.param("CALL pelmanor.knnProperty.stats({nodeProperties: ['i'], topK: 100000}) "
                 "YIELD pairCount RETURN pairCount", id="knnProperty-topK"),
    pytest.param("CALL apoc.generate.complete(100000, 'N', {}, 'R') RETURN 1", id="apoc.generate.complete"),
]


@pytest.mark.parametrize("statement", MEMORY_SIZED)
def test_caller_sized_work_under_an_address_space_limit(tmp_path, statement):
    child = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "m.pmdb"), statement],
                           capture_output=True, text=True, timeout=300, env=dict(os.environ))
    print(f"\n{statement[:70]}: {child.stdout.strip()[:160]}")
    # Never an abort or a signal: the child reports and goes on.
    assert child.returncode == 0, child.stderr
    outcome = child.stdout.strip()
    assert (outcome == "answered" or outcome == "MemoryError: out of memory while running the statement"
            or ("PelmanorError:" in outcome and ("cannot allocate" in outcome or "too many" in outcome))), outcome
