"""Ctrl-C stops the long work of algorithms and procedures. Each case runs a statement in a child process
over a graph of 100,000 nodes and 500,000 relationships, sends the child a real SIGINT while the statement
runs and checks that KeyboardInterrupt comes soon after the signal, that nothing of the statement is left
and that the transaction goes on. The bound on the stop time is generous (the machine running the tests
may be loaded); the measured time is printed."""

import os
import random
import shutil

import pytest

import pelmanor
from child_process import child_script, run_signalled_child

NODES = 100_000
RELATIONSHIPS = 500_000
# The stop must come well before any of these statements ends on its own.
STOP_BOUND_S = 2.0

CHILD = child_script("""
    db = pelmanor.open(sys.argv[1])
    tx = db.begin()
    tx.execute("CREATE (:Before)")
    # A safety net: whatever the statement does before the signal comes, it stays within bounds.
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + 4096 * 2**20, resource.RLIM_INFINITY))
    print("running", flush=True)
    try:
        tx.execute(sys.argv[2], {"path": sys.argv[3]})
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    # The transaction is usable and holds its earlier statement; nothing of the interrupted one is left.
    left = list(tx.execute("MATCH (n) WHERE n:W OR n.pr IS NOT NULL OR n.emb IS NOT NULL "
                           "RETURN count(n) AS c"))[0]["c"]
    before = list(tx.execute("MATCH (b:Before) RETURN count(b) AS c"))[0]["c"]
    tx.execute("CREATE (:After)")
    after = list(tx.execute("MATCH (a:After) RETURN count(a) AS c"))[0]["c"]
    print("state", left, before, after, flush=True)
    tx.abort()
    db.close()
""")


@pytest.fixture(scope="module")
def big_graph(tmp_path_factory):
    """A seeded random graph: `E` relationships between random nodes (weight w), a DAG of `D`
    relationships from lower to higher ids, and a feature list f on every node."""
    folder = tmp_path_factory.mktemp("interrupts")
    path = str(folder / "big.pmdb")
    rng = random.Random(94)
    db = pelmanor.open(path)
    with db.bulk_writer() as w:
        ids = [w.create_node(["V"], {"i": i, "c": i % 100, "f": [rng.random() for _ in range(4)]})
               for i in range(NODES)]
        for k in range(RELATIONSHIPS):
            w.create_edge(ids[rng.randrange(NODES)], ids[rng.randrange(NODES)], "E", {"w": 1.0 + k % 10})
        for k in range(RELATIONSHIPS // 2):
            a, b = sorted(rng.sample(range(NODES), 2))
            w.create_edge(ids[a], ids[b], "D", {})
    db.close()
    return path


E = "relationshipTypes: ['E']"
D = "relationshipTypes: ['D']"
# Algorithms that end within a second on this graph run many times over: the signal lands in one of them.
MANY = "UNWIND range(1, 100000) AS run "

CASES = [
    # centrality
    pytest.param(f"CALL pelmanor.pageRank.stats({{{E}, maxIterations: 1000000000, tolerance: 0.0}}) "
                 "YIELD mean RETURN mean", id="pageRank"),
    pytest.param(f"CALL pelmanor.pageRank.write({{{E}, maxIterations: 1000000000, tolerance: 0.0, "
                 "writeProperty: 'pr'}) YIELD nodePropertiesWritten RETURN nodePropertiesWritten",
                 id="pageRank-write"),
    pytest.param(f"CALL gds.pageRank.stream({{{E}, maxIterations: 1000000000, tolerance: 0.0}}) "
                 "YIELD score RETURN count(score)", id="gds-pageRank"),
    pytest.param(f"CALL pelmanor.hits.stats({{{E}, maxIterations: 1000000000, tolerance: 0.0}}) "
                 "YIELD nodeCount RETURN nodeCount", id="hits"),
    pytest.param(f"CALL pelmanor.betweenness.stats({{{E}}}) YIELD mean RETURN mean", id="betweenness"),
    pytest.param(f"CALL pelmanor.closeness.stats({{{E}}}) YIELD mean RETURN mean", id="closeness"),
    pytest.param(f"CALL pelmanor.celf.stats({{{E}, seedSetSize: 100, monteCarloSamples: 100000}}) "
                 "YIELD nodeCount RETURN nodeCount", id="celf"),
    pytest.param(MANY + f"CALL pelmanor.degree.stats({{{E}}}) YIELD nodeCount RETURN count(*)", id="degree"),
    # community
    pytest.param(MANY + f"CALL pelmanor.louvain.stats({{{E}, maxLevels: 1000000, maxIterations: 1000000, "
                 "tolerance: 0.0}) YIELD modularity RETURN count(*)", id="louvain"),
    pytest.param(MANY + f"CALL pelmanor.leiden.stats({{{E}}}) YIELD communityCount RETURN count(*)", id="leiden"),
    pytest.param(MANY + f"CALL pelmanor.labelPropagation.stats({{{E}, maxIterations: 1000000}}) "
                 "YIELD communityCount RETURN count(*)", id="labelPropagation"),
    pytest.param(MANY + f"CALL pelmanor.wcc.stats({{{E}}}) YIELD communityCount RETURN count(*)", id="wcc"),
    pytest.param(MANY + f"CALL pelmanor.scc.stats({{{E}}}) YIELD communityCount RETURN count(*)", id="scc"),
    pytest.param(MANY + f"CALL pelmanor.triangleCount.stats({{{E}}}) YIELD nodeCount RETURN count(*)",
                 id="triangleCount"),
    pytest.param(MANY + f"CALL pelmanor.kCore.stats({{{E}}}) YIELD communityCount RETURN count(*)", id="kCore"),
    pytest.param(MANY + "CALL pelmanor.modularity.stats({relationshipTypes: ['E'], communityProperty: 'c'}) "
                 "YIELD modularity RETURN count(*)", id="modularity"),
    # similarity
    pytest.param(MANY + f"CALL pelmanor.nodeSimilarity.stats({{{E}, topK: 1000}}) YIELD pairCount RETURN count(*)",
                 id="nodeSimilarity"),
    pytest.param(MANY + f"CALL pelmanor.knn.stats({{{E}, topK: 1000}}) YIELD pairCount RETURN count(*)", id="knn"),
    pytest.param("CALL pelmanor.knnProperty.stats({nodeProperties: ['f'], topK: 2000, maxIterations: 1000}) "
                 "YIELD pairCount RETURN pairCount", id="knnProperty"),
    pytest.param(MANY + f"CALL pelmanor.commonNeighbors.stats({{{E}, topK: 1000000}}) YIELD pairCount "
                 "RETURN count(*)", id="commonNeighbors"),
    # embeddings
    pytest.param(f"CALL pelmanor.node2vec.stats({{{E}, walksPerNode: 10, iterations: 1000, randomSeed: 1}}) "
                 "YIELD nodeCount RETURN nodeCount", id="node2vec"),
    pytest.param(f"CALL pelmanor.node2vec.write({{{E}, walksPerNode: 10, iterations: 1000, randomSeed: 1, "
                 "writeProperty: 'emb'}) "
                 "YIELD nodeCount RETURN nodeCount", id="node2vec-write"),
    pytest.param(f"CALL pelmanor.hashGnn.stats({{{E}, embeddingDensity: 1048576, randomSeed: 1}}) "
                 "YIELD nodeCount RETURN nodeCount", id="hashGnn"),
    pytest.param(f"CALL pelmanor.fastRP.stats({{{E}, embeddingDimension: 1024, iterationWeights: "
                 "[1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0], randomSeed: 1}) "
                 "YIELD nodeCount RETURN nodeCount", id="fastRP"),
    pytest.param(f"CALL pelmanor.graphSage.stats({{{E}, embeddingDimension: 1024, numLayers: 8, randomSeed: 1}}) "
                 "YIELD nodeCount RETURN nodeCount", id="graphSage"),
    # paths
    pytest.param(f"CALL pelmanor.allShortestPaths.stats({{{E}, topK: 10}}) YIELD pathCount RETURN pathCount",
                 id="allShortestPaths"),
    pytest.param(MANY + f"CALL pelmanor.randomWalk.stats({{{E}, walksPerNode: 2, walkLength: 80, randomSeed: 1}}) "
                 "YIELD pathCount RETURN count(*)", id="randomWalk"),
    pytest.param(MANY + f"MATCH (s:V {{i: run % 1000}}) CALL pelmanor.dijkstra.stats({{{E}, sourceNodeId: id(s), "
                 "relationshipWeightProperty: 'w'}) YIELD pathCount RETURN count(*)", id="dijkstra"),
    pytest.param(MANY + f"MATCH (s:V {{i: run % 1000}}) CALL pelmanor.deltaStepping.stats({{{E}, "
                 "sourceNodeId: id(s), relationshipWeightProperty: 'w'}) YIELD pathCount RETURN count(*)",
                 id="deltaStepping"),
    pytest.param(MANY + f"MATCH (s:V {{i: run % 1000}}) CALL pelmanor.bfs.stats({{{E}, sourceNodeId: id(s)}}) "
                 "YIELD pathCount RETURN count(*)", id="bfs"),
    pytest.param("MATCH (s:V {i: 1}), (t:V {i: 2}) "
                 f"CALL pelmanor.yens.stats({{{E}, sourceNodeId: id(s), targetNodeId: id(t), k: 1000000}}) "
                 "YIELD pathCount RETURN pathCount", id="yens"),
    pytest.param(MANY + f"CALL pelmanor.spanningTree.stats({{{E}, relationshipWeightProperty: 'w'}}) "
                 "YIELD edgeCount RETURN count(*)", id="spanningTree"),
    # dag
    pytest.param(MANY + f"CALL pelmanor.topologicalSort.stats({{{D}}}) YIELD max RETURN count(*)",
                 id="topologicalSort"),
    pytest.param(MANY + f"CALL pelmanor.longestPath.stats({{{D}}}) YIELD max RETURN count(*)", id="longestPath"),
    # catalog graphs
    pytest.param("CALL gds.graph.project('g', 'V', 'E') YIELD nodeCount "
                 "CALL gds.betweenness.stats('g', {}) YIELD nodeCount RETURN nodeCount",
                 id="catalog-betweenness"),
    # procedures and nested statements
    pytest.param("CALL apoc.util.sleep(60000)", id="apoc.util.sleep"),
    pytest.param("CALL apoc.cypher.runTimeboxed('CALL apoc.util.sleep(60000)', {}, 120000) YIELD value "
                 "RETURN value", id="runTimeboxed-sleep"),
    pytest.param("CALL apoc.cypher.run('CALL pelmanor.betweenness.stats({relationshipTypes: [\"E\"]}) "
                 "YIELD mean RETURN mean', {}) YIELD value RETURN value", id="apoc.cypher.run-algorithm"),
    pytest.param("CALL apoc.periodic.iterate('UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS i RETURN i', "
                 "'CREATE (:W {i: $i})', {batchSize: 1000}) YIELD total RETURN total", id="periodic.iterate-writes"),
    pytest.param("CALL apoc.periodic.iterate('UNWIND range(1, 1000) AS i RETURN i', "
                 "'CALL pelmanor.pageRank.stats({relationshipTypes: [\"E\"], maxIterations: 100000, tolerance: 0.0}) "
                 "YIELD mean RETURN mean', {batchSize: 1}) YIELD total RETURN total",
                 id="periodic.iterate-algorithm"),
    pytest.param("CALL apoc.export.csv.query('UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS i RETURN i', "
                 "$path, {}) "
                 "YIELD rows RETURN rows", id="export.csv.query"),
    pytest.param("UNWIND range(1, 1000) AS run CALL apoc.export.json.all($path, {}) YIELD nodes RETURN count(*)",
                 id="export.json.all"),
    pytest.param("UNWIND range(1, 1000) AS run CALL apoc.export.graphml.all($path, {}) YIELD nodes "
                 "RETURN count(*)", id="export.graphml.all"),
    pytest.param("UNWIND range(1, 1000) AS run CALL apoc.export.cypher.all($path, {}) YIELD nodes "
                 "RETURN count(*)", id="export.cypher.all"),
    pytest.param("UNWIND range(1, 1000) AS run CALL apoc.export.csv.all($path, {}) YIELD nodes "
                 "RETURN count(*)", id="export.csv.all"),
    pytest.param("UNWIND range(1, 1000) AS run CALL apoc.export.arrow.all($path, {}) YIELD nodes "
                 "RETURN count(*)", id="export.arrow.all"),
]


@pytest.mark.parametrize("statement", CASES)
def test_sigint_stops_long_work_soon(big_graph, tmp_path, statement):
    db_path = str(tmp_path / "db.pmdb")
    for name in os.listdir(os.path.dirname(big_graph)):
        if name.startswith("big.pmdb"):
            shutil.copy(os.path.join(os.path.dirname(big_graph), name),
                        os.path.join(str(tmp_path), name.replace("big.pmdb", "db.pmdb")))
    # The signal comes well inside the statement.
    lines, err, sent = run_signalled_child(CHILD, [db_path, statement, str(tmp_path / "export.out")],
                                           signal_after=1.0)
    out = "\n".join(lines) + "\n"
    word, _, at = lines[0].partition(" ")
    assert word == "interrupted", out + err
    stopped_after = float(at) - sent
    print(f"\n{statement[:70]}: stopped {stopped_after * 1000:.0f} ms after the signal")
    assert stopped_after < STOP_BOUND_S
    # Nothing written by the statement, the earlier statement kept, the transaction still writes.
    assert lines[1] == "state 0 1 1", out + err
