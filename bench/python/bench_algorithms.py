"""Graph algorithm figures of pelmanor against python-igraph and networkx on generated graphs.

    python3 bench/python/bench_algorithms.py [--nodes N] [--rels M] [--nx-nodes K] [--nx-rels L] [--seed S]
                                             [--repeat R] [--mid-nodes N2] [--mid-rels M2]
                                             [--small-nodes N3] [--small-rels M3] [--weighted-nodes N4]
                                             [--weighted-rels M4] [--grid-nodes N5] [--small-grid-nodes N6]
                                             [--tenk-nodes N7] [--tenk-rels M7] [--emb-nodes N4]
                                             [--emb-rels M4] [--only TEXT[,TEXT...]] [--workers K[,K...]]
                                             [--no-references]

The graph catalog figures project the large graph natively (gds.graph.project, against igraph's
construction of the same edge list), compare the copy's reported sizeInBytes with the resident growth of
the process over its first projection, and run PageRank (gds flavour) on the copy and on the live graph.

A seeded directed power-law graph (default 1,000,000 nodes and 10,000,000 relationships: both ends drawn
with probability falling as rank^-0.8, so a few nodes have very many relationships) is loaded into
pelmanor through a BulkWriter and into igraph from the same edge list; networkx gets a graph of its own
from the same generator (default 100,000 nodes / 1,000,000 relationships). Every node carries the label V
and every other node also P.

The breadth-first centralities run on graphs of their own from the same generator: betweenness on the
"mid" graph (default 100,000 nodes / 1,000,000 relationships), closeness and harmonic closeness on the
"small" one (default 20,000 nodes / 100,000 relationships); topological sort and longest path on the
"dag" graph, the large graph's ends with every relationship pointing from the lower id to the higher
(networkx gets its DAG the same way from its own graph). HashGNN, GraphSAGE and node2vec run on the "emb"
graph (default 50,000 nodes / 500,000 relationships), with their peak RSS increase. The pair-scoring
figures run on the "mid" graph (networkx scores a sample of pairs sharing a neighbour), the property kNN
on the "features" graph (as many nodes as "mid", no relationships, each node a list property f of 16
seeded normal float32 values); their sampled stream rows are checked against networkx and against a numpy
brute force, printed after the table. The single-source path searches run from the node with the most
outgoing relationships (networkx: of its own graph) on the large graph, on the "weighted" one (the
generator's graph at its own size, default the large one's, with a weight `w` uniform in [1, 100) on every
relationship) and on the "grid" (a square grid of `--grid-nodes` nodes, default 1,000,000, each neighbour
pair joined both ways with a weight uniform in [1, 10), from the corner node 0); their distances are
compared with igraph's and the largest difference is printed. All-pairs shortest paths run on the weighted
"tenk" graph (default 10,000 nodes / 100,000 relationships), Yen's k shortest paths from corner to corner
of a "smallgrid" (default 10,000 nodes) and from the corner of the grid to the node 50 rows and 50 columns
in, random walks on the "small" graph and the spanning tree on the weighted one. Figures marked for it are
also measured with the pelmanor process restricted to one CPU (its worker pool then has one worker) and
the speed-up of the full pool over one worker is printed. `--workers 1,2,4` measures them with the
process restricted to each of those numbers of CPUs, a column each, so that the shape of the scaling
shows; the speed-up is always the full pool's over the first of them. The load average is printed before
and after the pelmanor runs: on a machine shared with other work the speed-up understates the code.

The community finders (Louvain, Leiden, label propagation) and the modularity score read the
projection as undirected; igraph and networkx get undirected copies of their graphs (parallel
relationships kept, as pelmanor adds them up), made once outside the timing. Every node of the large
graph carries c = id % 1000, the stored partition the modularity figure scores; its value is checked
against igraph's modularity of the same partition.

The figures the parallel speed-up is judged by, with the scaling shape:

    python3 bench/python/bench_algorithms.py --only "pageRank.stats,betweenness" --workers 1,2,4 --no-references

(`--no-references` leaves igraph and networkx out: the pelmanor columns alone, in a few minutes.)

Each figure is measured `--repeat` times (default 3) and the median printed as

    figure  pelmanor  igraph  networkx  ratio (pelmanor / igraph)

in milliseconds. The pelmanor side runs in a process of its own that opens the saved database and resets
its peak RSS after the open, so the peak RSS increase it reports belongs to the algorithm runs alone.

Adding a figure: append a Figure to FIGURES with the Cypher text for pelmanor and a function of the
graph for igraph and for networkx (or None where the library has no counterpart).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import warnings
from dataclasses import dataclass
from typing import Callable, Optional

import networkx as nx
import numpy as np


@dataclass
class Figure:
    name: str
    cypher: str                                 # run inside one transaction; its time is the figure
    igraph: Optional[Callable] = None           # f(igraph.Graph)
    networkx: Optional[Callable] = None         # f(networkx.MultiDiGraph)
    graph: str = "large"                        # "large", "mid", "small", "dag", "emb", "features",
                                                # "weighted", "grid", "tenk" or "smallgrid"
    speedup: bool = False                       # also measured with one worker
    check: Optional[str] = None                 # a sampled stream whose rows are checked against a reference
    checker: Optional[Callable] = None          # f(rows, graph inputs) -> text of the comparison
    value: Optional[str] = None                 # a column whose value is compared with igraph's answer
    # A query yielding targetNodeId and totalCost from $SOURCE, whose distances are compared with
    # igraph's from the graph's source (weighted by `w` on the weighted graphs).
    distance_check: Optional[str] = None
    # Or a query yielding one number per row (`value`), compared as a sorted list with
    # check_reference(igraph graph, values) -> (pelmanor's list, igraph's list).
    value_check: Optional[str] = None
    check_reference: Optional[Callable] = None


# Sources of the sampled betweenness figure, and the seed both sides use.
BETWEENNESS_SOURCES = 1000
SAMPLING_SEED = 55


def sample_sources(n, k, seed):
    """The engine's source sampler over the ids 0 .. n-1: reservoir sampling driven by xorshift64*."""
    mask = (1 << 64) - 1
    state = seed or 1
    sample = list(range(min(k, n)))
    for i in range(k, n):
        state ^= state >> 12
        state ^= (state << 25) & mask
        state ^= state >> 27
        r = ((state * 0x2545F4914F6CDD1D) & mask) % (i + 1)
        if r < k:
            sample[r] = i
    return sample


def nx_pagerank_20(g):
    # 20 iterations: networkx reports the missing convergence, which is expected here.
    try:
        return nx.pagerank(g, max_iter=20, tol=0.0)
    except nx.PowerIterationFailedConvergence:
        return None


def ig_betweenness_sampled(g):
    return g.betweenness(directed=True, sources=sample_sources(g.vcount(), BETWEENNESS_SOURCES, SAMPLING_SEED))


def ig_degree_mean(g):
    d = g.degree(mode="out")
    return sum(d) / len(d)


def nx_degree_mean(g):
    d = dict(g.out_degree())
    return sum(d.values()) / len(d)


# The edge lists igraph is built from, by graph name, for the construction figure.
EDGE_LISTS = {}


def ig_construct(g):
    import igraph
    return igraph.Graph(n=g.vcount(), edges=EDGE_LISTS["large"], directed=True)


def nx_simple_undirected(g):
    simple = nx.Graph(g)
    simple.remove_edges_from(list(nx.selfloop_edges(simple)))
    return simple


# The pair-scoring figures run on the "mid" graph read as simple and undirected; networkx scores a
# sample of pairs sharing a neighbour with its link-prediction generators. Their sampled streams keep the
# pairs of every 50th source (every 100th for the property kNN) and are compared with networkx, and with
# a numpy brute force over float32 features, by checkers below.
PAIR_SAMPLE = 20000
FEATURE_DIMENSION = 16
_simple_graphs = {}


def simple_undirected(g):
    """The networkx graph as a simple undirected graph without self-loops, made once per graph."""
    key = id(g)
    if key not in _simple_graphs:
        _simple_graphs[key] = nx_simple_undirected(g)
    return _simple_graphs[key]


def sharing_pair_sample(g, count=PAIR_SAMPLE, seed=7):
    """Pairs of distinct neighbours of randomly drawn nodes: pairs that share a neighbour."""
    rng = np.random.default_rng(seed)
    nodes = [w for w in g if g.degree(w) >= 2]
    pairs = []
    for w in rng.choice(nodes, size=count):
        nb = list(g[w])
        a, b = rng.choice(len(nb), size=2, replace=False)
        pairs.append((min(nb[a], nb[b]), max(nb[a], nb[b])))
    return pairs


def nx_jaccard_sample(g):
    s = simple_undirected(g)
    pairs = sharing_pair_sample(s)
    return sum(p for _, _, p in nx.jaccard_coefficient(s, pairs))


def nx_common_sample(g):
    s = simple_undirected(g)
    return sum(len(list(nx.common_neighbors(s, u, v))) for u, v in sharing_pair_sample(s))


def check_pairs(score):
    """A checker of sampled stream rows against a networkx score of the pair (on the same graph)."""
    def check(rows, inputs):
        g = nx.Graph()
        src, dst = inputs["mid"]
        g.add_edges_from((a, b) for a, b in zip(src.tolist(), dst.tolist()) if a != b)
        worst = 0.0
        for r in rows:
            worst = max(worst, abs(r["score"] - score(g, r["s"], r["t"])))
        return f"{len(rows)} sampled pairs, largest difference from networkx {worst:.2e}"
    return check


def nx_jaccard_of(g, u, v):
    return next(nx.jaccard_coefficient(g, [(u, v)]))[2]


def nx_common_of(g, u, v):
    return float(len(list(nx.common_neighbors(g, u, v))))


def check_property_knn(rows, inputs):
    """Scores of the sampled pairs recomputed in float32, and how many of each sampled source's partners
    are among its true 10 nearest (numpy brute force, timed)."""
    x = inputs["features"]
    worst = 0.0
    for r in rows:
        d = x[r["s"]] - x[r["t"]]
        sim = np.float32(1) / (np.float32(1) + np.sqrt(np.sum(d * d, dtype=np.float32)))
        worst = max(worst, abs(r["score"] - float(sim)))
    sources = sorted({r["s"] for r in rows})
    t = time.perf_counter()
    true_sets = {}
    for s in sources:
        d = x - x[s]
        dist = np.sqrt(np.einsum("ij,ij->i", d, d))
        dist[s] = np.inf
        true_sets[s] = set(np.argpartition(dist, 10)[:10].tolist())
    brute = (time.perf_counter() - t) * 1000.0
    found = sum(1 for r in rows if r["t"] in true_sets[r["s"]])
    return (f"{len(rows)} sampled pairs, largest difference from float32 numpy {worst:.2e}; "
            f"{found / max(len(rows), 1):.3f} of them among the true 10 nearest; numpy brute force of "
            f"{len(sources)} sources x {len(x)} nodes: {brute:.0f} ms")


# The algorithms whose figures compare with undirected copies of the reference graphs.
UNDIRECTED_FIGURES = {"louvain", "leiden", "labelPropagation", "modularity"}
# The stored partition of the modularity figure: node i is in community i % PARTITION_SIZE.
PARTITION_SIZE = 1000
_undirected = {}


def undirected(g):
    """An undirected copy of an igraph or networkx graph, parallel relationships kept; made once."""
    key = id(g)
    if key not in _undirected:
        if isinstance(g, nx.Graph):
            _undirected[key] = nx.MultiGraph(g)
        else:
            _undirected[key] = g.as_undirected(mode="each")
    return _undirected[key]


def ig_stored_modularity(g):
    return g.modularity([i % PARTITION_SIZE for i in range(g.vcount())], directed=False)


def nx_stored_modularity(g):
    groups = [set(range(r, g.number_of_nodes(), PARTITION_SIZE)) for r in range(PARTITION_SIZE)]
    return nx.community.modularity(undirected(g), groups)


def yens_reference(g, values):
    paths = g.get_k_shortest_paths(g["source"], to=g["target"], k=10, weights="w", mode="out", output="epath")
    return values, [sum(g.es[e]["w"] for e in p) for p in paths]


def spanning_reference(g, values):
    """The total weight of the relationships pelmanor chose (ids are the load order) against igraph's."""
    weights = g.es["w"]
    tree = g.spanning_tree(weights="w")
    return [sum(weights[e] for e in values)], [sum(tree.es["w"])]


def all_pairs_reference(g, values):
    """Every source's 10 cheapest targets, against igraph's distances."""
    expected = []
    for first in range(0, g.vcount(), 500):
        rows = g.distances(source=range(first, min(g.vcount(), first + 500)), weights="w", mode="out")
        for i, row in enumerate(rows):
            s = first + i
            expected.extend(sorted(d for t, d in enumerate(row) if t != s and d != float("inf"))[:10])
    return values, expected


def ig_distances(g):
    return g.distances(source=[g["source"]], weights="w" if "w" in g.es.attributes() else None, mode="out")


def dijkstra_stats(config, graph, check=True):
    """A single-source figure from the graph's source; `config` holds the further keys."""
    weight = ", relationshipWeightProperty: 'w'" if graph in ("weighted", "grid") else ""
    algorithm = config.split(".")[0]
    keys = config[len(algorithm):].lstrip(".")
    text = "{sourceNodeId: $SOURCE" + weight + (", " + keys if keys else "") + "}"
    return (f"CALL pelmanor.{algorithm}.stats({text}) YIELD pathCount RETURN pathCount",
            f"CALL pelmanor.{algorithm}.stream({text}) YIELD targetNodeId, totalCost RETURN targetNodeId, totalCost"
            if check else None)


def path_figure(name, config, graph, igraph_fn=ig_distances, networkx_fn=None, check=True):
    stats, stream = dijkstra_stats(config, graph, check)
    return Figure(name, stats, igraph_fn, networkx_fn, graph=graph, distance_check=stream)


def ig_all_distances(g):
    """Every source's distances, 500 sources at a time so that the matrix is never held whole."""
    for first in range(0, g.vcount(), 500):
        g.distances(source=range(first, min(g.vcount(), first + 500)), weights="w", mode="out")


def ig_random_walks(g):
    for start in range(g.vcount()):
        for _ in range(10):
            g.random_walk(start, 80, mode="out", stuck="return")


def nx_bfs_lengths(g):
    return nx.single_source_shortest_path_length(g, g.graph["source"])


PATH_FIGURES = [
    path_figure("pelmanor.dijkstra.stats, unweighted", "dijkstra", "large", networkx_fn=nx_bfs_lengths),
    path_figure("pelmanor.bfs.stats", "bfs", "large", lambda g: g.bfs(g["source"], mode="out"), nx_bfs_lengths),
    path_figure("pelmanor.deltaStepping.stats, unweighted", "deltaStepping", "large", check=False),
    path_figure("pelmanor.dijkstra.stats (weighted)", "dijkstra", "weighted"),
    path_figure("pelmanor.deltaStepping.stats, delta auto (weighted)", "deltaStepping", "weighted"),
    path_figure("pelmanor.deltaStepping.stats, delta 5 (weighted)", "deltaStepping.delta: 5.0", "weighted"),
    path_figure("pelmanor.deltaStepping.stats, delta 50 (weighted)", "deltaStepping.delta: 50.0", "weighted"),
    path_figure("pelmanor.dijkstra.stats (grid)", "dijkstra", "grid"),
    path_figure("pelmanor.bfs.stats (grid)", "bfs", "grid", lambda g: g.bfs(g["source"], mode="out"), check=False),
    path_figure("pelmanor.deltaStepping.stats, delta auto (grid)", "deltaStepping", "grid"),
    path_figure("pelmanor.deltaStepping.stats, delta 2 (grid)", "deltaStepping.delta: 2.0", "grid"),
    path_figure("pelmanor.deltaStepping.stats, delta 20 (grid)", "deltaStepping.delta: 20.0", "grid"),
    Figure("pelmanor.allShortestPaths.stats, topK 10 (tenk)",
           "CALL pelmanor.allShortestPaths.stats({topK: 10, relationshipWeightProperty: 'w'}) YIELD pathCount "
           "RETURN pathCount", ig_all_distances, graph="tenk", speedup=True,
           value_check="CALL pelmanor.allShortestPaths.stream({topK: 10, relationshipWeightProperty: 'w'}) "
                       "YIELD totalCost RETURN totalCost AS value",
           check_reference=all_pairs_reference),
    Figure("pelmanor.yens.stats, k 10, corner to corner (smallgrid)",
           "CALL pelmanor.yens.stats({sourceNodeId: $SOURCE, targetNodeId: $TARGET, k: 10, "
           "relationshipWeightProperty: 'w'}) YIELD pathCount RETURN pathCount",
           lambda g: g.get_k_shortest_paths(g["source"], to=g["target"], k=10, weights="w", mode="out"),
           graph="smallgrid",
           value_check="CALL pelmanor.yens.stream({sourceNodeId: $SOURCE, targetNodeId: $TARGET, k: 10, "
                       "relationshipWeightProperty: 'w'}) YIELD totalCost RETURN totalCost AS value",
           check_reference=yens_reference),
    Figure("pelmanor.yens.stats, k 10, 100 hops apart (grid)",
           "CALL pelmanor.yens.stats({sourceNodeId: $SOURCE, targetNodeId: $TARGET, k: 10, "
           "relationshipWeightProperty: 'w'}) YIELD pathCount RETURN pathCount",
           lambda g: g.get_k_shortest_paths(g["source"], to=g["target"], k=10, weights="w", mode="out"),
           graph="grid",
           value_check="CALL pelmanor.yens.stream({sourceNodeId: $SOURCE, targetNodeId: $TARGET, k: 10, "
                       "relationshipWeightProperty: 'w'}) YIELD totalCost RETURN totalCost AS value",
           check_reference=yens_reference),
    Figure("pelmanor.randomWalk.stats, 10 walks of 80 (small)",
           "CALL pelmanor.randomWalk.stats({walksPerNode: 10, walkLength: 80, randomSeed: 1}) YIELD pathCount "
           "RETURN pathCount", ig_random_walks, graph="small", speedup=True),
    Figure("pelmanor.spanningTree.stats (weighted)",
           "CALL pelmanor.spanningTree.stats({relationshipWeightProperty: 'w'}) YIELD edgeCount RETURN edgeCount",
           lambda g: g.spanning_tree(weights="w"), graph="weighted",
           value_check="CALL pelmanor.spanningTree.stream({relationshipWeightProperty: 'w'}) YIELD kind, id "
                       "WITH kind, id WHERE kind = 'edge' RETURN id AS value",
           check_reference=spanning_reference),
]


FIGURES = [
    Figure("pelmanor.degree.stats",
           "CALL pelmanor.degree.stats({}) YIELD nodeCount, mean RETURN nodeCount, mean",
           ig_degree_mean, nx_degree_mean),
    # Projection with a label filter and a type list that keeps no relationship: the degree pass is a
    # test per node, so the figure is the projection build plus that pass (an upper bound of the build).
    Figure("projection build, label filter (upper bound)",
           "CALL pelmanor.degree.stats({nodeLabels: ['P'], relationshipTypes: []}) YIELD nodeCount "
           "RETURN nodeCount"),
    Figure("pelmanor.degree.stream count",
           "CALL pelmanor.degree.stream({}) YIELD score RETURN count(score) AS c",
           lambda g: len(g.degree(mode="out")), lambda g: len(dict(g.out_degree()))),
    Figure("pelmanor.pageRank.stats, 20 iterations",
           "CALL pelmanor.pageRank.stats({maxIterations: 20, tolerance: 0.0}) YIELD mean RETURN mean",
           lambda g: g.pagerank(directed=True), nx_pagerank_20, speedup=True),
    Figure("pelmanor.articleRank.stats, 20 iterations",
           "CALL pelmanor.articleRank.stats({maxIterations: 20, tolerance: 0.0}) YIELD mean RETURN mean"),
    Figure("pelmanor.eigenvector.stats, 20 iterations",
           "CALL pelmanor.eigenvector.stats({maxIterations: 20, tolerance: 0.0}) YIELD mean RETURN mean",
           lambda g: g.eigenvector_centrality(directed=True)),
    Figure("pelmanor.hits.stats, 20 iterations",
           "CALL pelmanor.hits.stats({maxIterations: 20, tolerance: 0.0}) YIELD nodeCount RETURN nodeCount",
           lambda g: g.hub_score()),
    Figure("pelmanor.betweenness.stats, 1000 sources (mid)",
           f"CALL pelmanor.betweenness.stats({{samplingSize: {BETWEENNESS_SOURCES}, samplingSeed: {SAMPLING_SEED}}}) "
           "YIELD mean RETURN mean",
           ig_betweenness_sampled, graph="mid", speedup=True),
    Figure("pelmanor.closeness.stats (small)",
           "CALL pelmanor.closeness.stats({}) YIELD mean RETURN mean",
           lambda g: g.closeness(mode="out"), graph="small", speedup=True),
    Figure("pelmanor.harmonicCloseness.stats (small)",
           "CALL pelmanor.harmonicCloseness.stats({}) YIELD mean RETURN mean",
           lambda g: g.harmonic_centrality(mode="out", normalized=True), graph="small"),
    Figure("pelmanor.wcc.stats",
           "CALL pelmanor.wcc.stats({}) YIELD communityCount RETURN communityCount",
           lambda g: g.connected_components("weak"), nx.number_weakly_connected_components, speedup=True),
    Figure("pelmanor.wcc.stream count",
           "CALL pelmanor.wcc.stream({}) YIELD communityId RETURN count(communityId) AS c",
           lambda g: g.connected_components("weak").membership),
    Figure("pelmanor.scc.stats",
           "CALL pelmanor.scc.stats({}) YIELD communityCount RETURN communityCount",
           lambda g: g.connected_components("strong"), nx.number_strongly_connected_components, speedup=True),
    # igraph and networkx count on the graph as loaded; networkx first collapses it to a simple
    # undirected graph, inside the figure, since its functions refuse multigraphs.
    Figure("pelmanor.triangleCount.stats",
           "CALL pelmanor.triangleCount.stats({}) YIELD nodeCount RETURN nodeCount",
           lambda g: g.transitivity_local_undirected(mode="zero"),
           lambda g: nx.clustering(nx_simple_undirected(g)), speedup=True),
    Figure("pelmanor.triangleCount.stream count",
           "CALL pelmanor.triangleCount.stream({}) YIELD triangleCount RETURN count(triangleCount) AS c"),
    Figure("pelmanor.kCore.stats",
           "CALL pelmanor.kCore.stats({}) YIELD communityCount RETURN communityCount",
           lambda g: g.coreness(mode="all"), lambda g: nx.core_number(nx_simple_undirected(g)), speedup=True),
    # The DAG figures are compared with igraph's topological sorting alone, the longest path included.
    Figure("pelmanor.topologicalSort.stats (dag)",
           "CALL pelmanor.topologicalSort.stats({}) YIELD max RETURN max",
           lambda g: g.topological_sorting(), lambda g: list(nx.topological_sort(g)), graph="dag"),
    Figure("pelmanor.longestPath.stats (dag)",
           "CALL pelmanor.longestPath.stats({}) YIELD max RETURN max",
           lambda g: g.topological_sorting(), lambda g: nx.dag_longest_path_length(g), graph="dag"),
    Figure("pelmanor.louvain.stats",
           "CALL pelmanor.louvain.stats({}) YIELD modularity, ranLevels RETURN modularity, ranLevels",
           lambda g: undirected(g).community_multilevel(),
           lambda g: nx.community.louvain_communities(undirected(g), seed=1), speedup=True),
    Figure("pelmanor.leiden.stats",
           "CALL pelmanor.leiden.stats({}) YIELD communityCount RETURN communityCount",
           lambda g: undirected(g).community_leiden(objective_function="modularity"), speedup=True),
    Figure("pelmanor.labelPropagation.stats",
           "CALL pelmanor.labelPropagation.stats({}) YIELD communityCount RETURN communityCount",
           lambda g: undirected(g).community_label_propagation(),
           lambda g: list(nx.community.label_propagation_communities(nx.Graph(undirected(g)))), speedup=True),
    Figure("pelmanor.modularity.stats, stored partition",
           "CALL pelmanor.modularity.stats({communityProperty: 'c'}) YIELD modularity RETURN modularity",
           ig_stored_modularity, nx_stored_modularity, speedup=True, value="modularity"),
    Figure("pelmanor.celf.stats, 10 seeds, 100 samples, p 0.01 (mid)",
           "CALL pelmanor.celf.stats({seedSetSize: 10, monteCarloSamples: 100, propagationProbability: 0.01}) "
           "YIELD nodeCount RETURN nodeCount", graph="mid", speedup=True),
    # The graph catalog: a native projection of the whole graph against igraph's construction from the
    # same edge list, and PageRank (gds flavour) on the catalog copy against the same run on the live graph.
    Figure("catalog: gds.graph.project('g', '*', '*')",
           "CALL gds.graph.project('g', '*', '*') YIELD sizeInBytes RETURN sizeInBytes", ig_construct),
    Figure("catalog: gds.pageRank.stream('g') count, 20 it.",
           "CALL gds.pageRank.stream('g', {maxIterations: 20, tolerance: 0.0}) YIELD score RETURN count(score) AS c",
           lambda g: g.pagerank(directed=True)),
    Figure("catalog: gds.pageRank.stream({}) count, 20 it., live",
           "CALL gds.pageRank.stream({maxIterations: 20, tolerance: 0.0}) YIELD score RETURN count(score) AS c",
           lambda g: g.pagerank(directed=True)),
    Figure("catalog: gds.pageRank.stats('g'), 20 it.",
           "CALL gds.pageRank.stats('g', {maxIterations: 20, tolerance: 0.0}) YIELD mean RETURN mean"),
    Figure("catalog: gds.pageRank.stats({}), 20 it., live",
           "CALL gds.pageRank.stats({maxIterations: 20, tolerance: 0.0}) YIELD mean RETURN mean"),
    Figure("pelmanor.fastRP.stats, d 128",
           "CALL pelmanor.fastRP.stats({embeddingDimension: 128, randomSeed: 1}) YIELD nodeCount "
           "RETURN nodeCount", speedup=True),
    Figure("pelmanor.hashGnn.stats, d 64 (emb)",
           "CALL pelmanor.hashGnn.stats({embeddingDimension: 64, randomSeed: 1}) YIELD nodeCount RETURN nodeCount",
           graph="emb", speedup=True),
    Figure("pelmanor.graphSage.stats, d 64 (emb)",
           "CALL pelmanor.graphSage.stats({embeddingDimension: 64}) YIELD nodeCount RETURN nodeCount",
           graph="emb", speedup=True),
    Figure("pelmanor.node2vec.stats, defaults (emb)",
           "CALL pelmanor.node2vec.stats({randomSeed: 1}) YIELD nodeCount RETURN nodeCount", graph="emb"),
    Figure("pelmanor.nodeSimilarity.stats, topK 10 (mid)",
           "CALL pelmanor.nodeSimilarity.stats({topK: 10}) YIELD pairCount RETURN pairCount",
           networkx=nx_jaccard_sample, graph="mid", speedup=True,
           check="CALL pelmanor.nodeSimilarity.stream({topK: 10}) YIELD sourceNodeId AS s, targetNodeId AS t, "
                 "score WITH s, t, score WHERE s % 50 = 0 RETURN s, t, score",
           checker=check_pairs(nx_jaccard_of)),
    Figure("pelmanor.knn.stats, topK 10 (mid)",
           "CALL pelmanor.knn.stats({topK: 10}) YIELD pairCount RETURN pairCount",
           networkx=nx_jaccard_sample, graph="mid", speedup=True),
    Figure("pelmanor.commonNeighbors.stats, topK 10 (mid)",
           "CALL pelmanor.commonNeighbors.stats({topK: 10}) YIELD pairCount RETURN pairCount",
           networkx=nx_common_sample, graph="mid", speedup=True,
           check="CALL pelmanor.commonNeighbors.stream({topK: 10}) YIELD sourceNodeId AS s, targetNodeId AS t, "
                 "score WITH s, t, score WHERE s % 50 = 0 RETURN s, t, score",
           checker=check_pairs(nx_common_of)),
    Figure(f"pelmanor.knnProperty.stats, d {FEATURE_DIMENSION}, topK 10 (features)",
           "CALL pelmanor.knnProperty.stats({nodeProperties: ['f'], topK: 10}) YIELD pairCount RETURN pairCount",
           graph="features", speedup=True,
           check="CALL pelmanor.knnProperty.stream({nodeProperties: ['f'], topK: 10}) YIELD sourceNodeId AS s, "
                 "targetNodeId AS t, score WITH s, t, score WHERE s % 100 = 0 RETURN s, t, score",
           checker=check_property_knn),
] + PATH_FIGURES


def wanted(figure, only):
    return any(part in figure.name for part in only.split(","))


def power_law_ends(rng, nodes, count, exponent=0.8):
    weights = 1.0 / np.arange(1, nodes + 1, dtype=np.float64) ** exponent
    cdf = np.cumsum(weights)
    cdf /= cdf[-1]
    rank = np.searchsorted(cdf, rng.random(count), side="right")
    rank = np.minimum(rank, nodes - 1)
    perm = rng.permutation(nodes)
    return perm[rank].astype(np.int64)


def generate(nodes, rels, seed):
    rng = np.random.default_rng(seed)
    return power_law_ends(rng, nodes, rels), power_law_ends(rng, nodes, rels)


def generate_dag(nodes, rels, seed):
    """The same ends, each relationship pointing from the lower id to the higher; self-loops dropped."""
    src, dst = generate(nodes, rels, seed)
    keep = src != dst
    src, dst = src[keep], dst[keep]
    return np.minimum(src, dst), np.maximum(src, dst)


def generate_weighted(nodes, rels, seed):
    src, dst = generate(nodes, rels, seed)
    return src, dst, np.random.default_rng(seed + 1).uniform(1.0, 100.0, len(src))


def generate_grid(nodes, seed):
    """A square grid of about `nodes` nodes, id = row * side + column, every neighbour pair joined both
    ways, weights uniform in [1, 10)."""
    side = max(2, int(round(nodes ** 0.5)))
    ids = np.arange(side * side, dtype=np.int64).reshape(side, side)
    right = (ids[:, :-1].ravel(), ids[:, 1:].ravel())
    down = (ids[:-1, :].ravel(), ids[1:, :].ravel())
    src = np.concatenate([right[0], right[1], down[0], down[1]])
    dst = np.concatenate([right[1], right[0], down[1], down[0]])
    return side * side, src, dst, np.random.default_rng(seed).uniform(1.0, 10.0, len(src))


def most_sources(nodes, src):
    """The node with the most outgoing relationships."""
    return int(np.bincount(src, minlength=nodes).argmax())


def networkx_graph(nodes, src, dst):
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(nodes))
    g.add_edges_from(zip(src.tolist(), dst.tolist()))
    return g


def status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak_rss():
    """Sets the process's peak RSS back to its current RSS (Linux 4.0 and later); false when refused."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def median_ms(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000.0)
    return statistics.median(times)


def load_pelmanor(path, nodes, src, dst, features=None, weights=None, partition=False):
    """Bulk-loads the graph; with `features`, node i also gets the list property f = features[i]; with
    `weights`, relationship i gets the property w = weights[i]; with `partition`, node i gets the property
    c = i % PARTITION_SIZE."""
    import pelmanor
    db = pelmanor.open(path)
    t = time.perf_counter()
    with db.bulk_writer() as w:
        both, one = ["V", "P"], ["V"]
        rows = features.astype(float).tolist() if features is not None else None
        for i in range(nodes):
            labels = both if i % 2 == 0 else one
            props = {}
            if rows is not None:
                props["f"] = rows[i]
            if partition:
                props["c"] = i % PARTITION_SIZE
            if props:
                w.create_node(labels, props)
            else:
                w.create_node(labels)
        if weights is None:
            for a, b in zip(src.tolist(), dst.tolist()):
                w.create_edge(a, b, "E")
        else:
            for a, b, x in zip(src.tolist(), dst.tolist(), weights.tolist()):
                w.create_edge(a, b, "E", {"w": x})
    load = time.perf_counter() - t
    db.close()
    return load


def pelmanor_phase(paths, sources, targets, repeat, cpus, only):
    """Runs in a process of its own: opens each graph's database and times its figures, with the peak
    RSS increase of each figure's runs over the RSS before them. With `cpus` the process is bound to that
    many CPUs before the module loads, so its worker pool has that many workers, and only the figures
    marked for the speed-up run."""
    restricted = cpus is not None
    if restricted:
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cpus])
    import pelmanor
    out = {}
    for graph, path in paths.items():
        figures = [f for f in FIGURES if f.graph == graph and (f.speedup or not restricted) and wanted(f, only)]
        if not figures:
            continue
        db = pelmanor.open(path)
        with db.begin() as tx:
            source = str(sources.get(graph, 0))
            target = str(targets.get(graph, 0))
            if graph == "large" and not restricted and any(f.name.startswith("catalog:") for f in figures):
                # The first projection of the process: its resident growth against the size it reports.
                before = status_bytes("VmRSS")
                r = tx.execute("CALL gds.graph.project('g', '*', '*') YIELD sizeInBytes RETURN sizeInBytes").data()
                out["__catalog rss"] = status_bytes("VmRSS") - before
                out["__catalog size"] = r[0]["sizeInBytes"]
            for f in figures:
                cypher = f.cypher.replace("$SOURCE", source).replace("$TARGET", target)
                resettable = reset_peak_rss()
                base = status_bytes("VmRSS") if resettable else status_bytes("VmHWM")
                out[f.name] = median_ms(lambda: tx.execute(cypher).data(), repeat)
                if f.value:
                    out["__value " + f.name] = tx.execute(cypher).data()[0][f.value]
                out["__rss " + f.name] = status_bytes("VmHWM") - base
                if f.check and not restricted:
                    out["__rows " + f.name] = tx.execute(f.check).data()
                if f.distance_check and not restricted:
                    rows = tx.execute(f.distance_check.replace("$SOURCE", source)).data()
                    out["__check " + f.name] = [[r["targetNodeId"] for r in rows], [r["totalCost"] for r in rows]]
                if f.value_check and not restricted:
                    rows = tx.execute(f.value_check.replace("$SOURCE", source).replace("$TARGET", target)).data()
                    out["__values " + f.name] = [r["value"] for r in rows]
            if graph == "large" and not restricted:
                r = tx.execute("CALL pelmanor.degree.stats({nodeLabels: ['P'], relationshipTypes: []}) "
                               "YIELD computeMillis RETURN computeMillis").data()
                out["__label computeMillis"] = r[0]["computeMillis"]
        db.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rels", type=int, default=10_000_000)
    ap.add_argument("--nx-nodes", type=int, default=100_000)
    ap.add_argument("--nx-rels", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=54)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--mid-nodes", type=int, default=100_000)
    ap.add_argument("--mid-rels", type=int, default=1_000_000)
    ap.add_argument("--small-nodes", type=int, default=20_000)
    ap.add_argument("--small-rels", type=int, default=100_000)
    ap.add_argument("--emb-nodes", type=int, default=50_000)
    ap.add_argument("--emb-rels", type=int, default=500_000)
    ap.add_argument("--weighted-nodes", type=int, default=None, help="default: --nodes")
    ap.add_argument("--weighted-rels", type=int, default=None, help="default: --rels")
    ap.add_argument("--grid-nodes", type=int, default=1_000_000)
    ap.add_argument("--small-grid-nodes", type=int, default=10_000)
    ap.add_argument("--tenk-nodes", type=int, default=10_000)
    ap.add_argument("--tenk-rels", type=int, default=100_000)
    ap.add_argument("--only", default="",
                    help="run only the figures whose name contains this text (or one of these, comma-separated)")
    ap.add_argument("--workers", default="1",
                    help="CPU counts (comma-separated) the speed-up figures are also measured with; default 1")
    ap.add_argument("--no-references", action="store_true", help="time pelmanor only (no igraph, no networkx)")
    ap.add_argument("--cpus", type=int, default=None, help=argparse.SUPPRESS)
    ap.add_argument("--dir", default=None, help="folder for the database file (kept); default: a temporary one")
    ap.add_argument("--pelmanor-phase", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.pelmanor_phase:
        given = json.loads(args.pelmanor_phase)
        print(json.dumps(pelmanor_phase(given["paths"], given["sources"], given["targets"], args.repeat,
                                        args.cpus, args.only)))
        return

    if args.dir:
        run(args, args.dir)
        return
    with tempfile.TemporaryDirectory(prefix="pelmanor_algo_bench_") as folder:
        run(args, folder)


def phase(args, paths, sources, targets, cpus):
    cmd = [sys.executable, __file__, "--pelmanor-phase",
           json.dumps({"paths": paths, "sources": sources, "targets": targets}), "--repeat", str(args.repeat),
           "--only", args.only]
    if cpus is not None:
        cmd += ["--cpus", str(cpus)]
    done = subprocess.run(cmd, check=True, capture_output=True, text=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def compare_distances(rows, reference, source):
    """The reached sets and the largest difference of the distances, against igraph's list."""
    ids, costs = rows
    expected = {i: d for i, d in enumerate(reference) if i != source and d != float("inf")}
    got = dict(zip(ids, costs))
    if got.keys() != expected.keys():
        return f"reached sets differ ({len(got)} against {len(expected)} nodes)"
    diff = max((abs(got[i] - d) for i, d in expected.items()), default=0.0)
    return f"{len(got)} reached nodes equal, largest difference {diff:.3g}" + ("" if diff <= 1e-6 else " (above 1e-6)")


def compare_values(got, expected):
    got, expected = sorted(got), sorted(expected)
    if len(got) != len(expected):
        return f"{len(got)} values against {len(expected)}"
    # Relative beyond 1: a total of a million weights is summed in another order by each side.
    diff = max((abs(a - b) / max(1.0, abs(b)) for a, b in zip(got, expected)), default=0.0)
    return f"{len(got)} values equal, largest difference {diff:.3g}" + ("" if diff <= 1e-6 else " (above 1e-6)")


def run(args, folder):
    import igraph
    # igraph warns that the random graph is not strongly connected; the figures are timings only.
    warnings.filterwarnings("ignore", category=RuntimeWarning)
    sizes = {"large": (args.nodes, args.rels), "mid": (args.mid_nodes, args.mid_rels),
             "small": (args.small_nodes, args.small_rels), "dag": (args.nodes, args.rels),
             "emb": (args.emb_nodes, args.emb_rels), "features": (args.mid_nodes, 0),
             "weighted": (args.weighted_nodes or args.nodes, args.weighted_rels or args.rels),
             "grid": (args.grid_nodes, 0), "tenk": (args.tenk_nodes, args.tenk_rels),
             "smallgrid": (args.small_grid_nodes, 0)}
    used = {f.graph for f in FIGURES if wanted(f, args.only)}
    paths, graphs, inputs, sources, targets = {}, {}, {}, {}, {}
    for name, (nodes, rels) in sizes.items():
        if name not in used:
            continue
        t = time.perf_counter()
        weights = None
        if name in ("grid", "smallgrid"):
            nodes, src, dst, weights = generate_grid(nodes, args.seed)
            rels = len(src)
        elif name in ("weighted", "tenk"):
            src, dst, weights = generate_weighted(nodes, rels, args.seed)
        else:
            src, dst = (generate_dag if name == "dag" else generate)(nodes, rels, args.seed)
        inputs[name] = (src, dst)
        sources[name] = 0 if name in ("grid", "smallgrid") else most_sources(nodes, src)
        # Yen's searches run corner to corner on the small grid, and 50 rows and columns into the large one.
        side = int(round(nodes ** 0.5))
        targets[name] = min(50, side - 1) * (side + 1) if name == "grid" else nodes - 1
        features = None
        if name == "features":
            features = np.random.default_rng(args.seed).normal(size=(nodes, FEATURE_DIMENSION)).astype(np.float32)
            inputs[name] = features
        paths[name] = os.path.join(folder, f"{name}.pmdb")
        load = load_pelmanor(paths[name], nodes, src, dst, features, weights, partition=name == "large")
        print(f"{name}: {nodes} nodes / {rels} relationships generated and bulk-loaded into pelmanor "
              f"in {time.perf_counter() - t:.1f} s (load {load:.1f} s)")
        if args.no_references:
            continue
        t = time.perf_counter()
        EDGE_LISTS[name] = np.column_stack((src, dst)).tolist()
        graphs[name] = igraph.Graph(n=nodes, edges=EDGE_LISTS[name], directed=True)
        graphs[name]["source"] = sources[name]
        graphs[name]["target"] = targets[name]
        if weights is not None:
            graphs[name].es["w"] = weights.tolist()
        print(f"{name}: igraph load {time.perf_counter() - t:.1f} s")

    load_before = os.getloadavg()[0]
    pel = phase(args, paths, sources, targets, None)
    counts = [int(k) for k in args.workers.split(",")]
    restricted = {k: phase(args, paths, sources, targets, k) for k in counts}
    single = restricted[counts[0]]
    print(f"CPUs available to the pelmanor process: {len(os.sched_getaffinity(0))}; "
          f"load average {load_before:.1f} before the pelmanor runs, {os.getloadavg()[0]:.1f} after")

    ng = ndag = None
    if not args.no_references:
        nx_src, nx_dst = generate(args.nx_nodes, args.nx_rels, args.seed)
        ng = networkx_graph(args.nx_nodes, nx_src, nx_dst)
        ng.graph["source"] = most_sources(args.nx_nodes, nx_src)
        print(f"networkx graph: {ng.number_of_nodes()} nodes / {ng.number_of_edges()} relationships")
        if "dag" in used:
            ndag = networkx_graph(args.nx_nodes, *generate_dag(args.nx_nodes, args.nx_rels, args.seed))

    # The undirected copies are made before any timing.
    if any(wanted(f, args.only) and f.name.split(".")[1:2] == [a] for f in FIGURES for a in UNDIRECTED_FIGURES):
        for g in list(graphs.values()) + ([ng] if ng is not None else []):
            undirected(g)
    print()
    worker_heads = "".join(f" {f'{k} worker' + ('s' if k > 1 else ''):>10}" for k in counts)
    print(f"{'figure':48} {'pelmanor':>10} {'igraph':>10} {'networkx':>10} {'ratio':>7} {'RSS+ MiB':>9}"
          f"{worker_heads} {'speed-up':>8}   (ms, median of {args.repeat})")
    checks = []
    for f in FIGURES:
        if not wanted(f, args.only):
            continue
        g = graphs.get(f.graph)
        ig = median_ms(lambda: f.igraph(g), args.repeat) if f.igraph and g is not None else None
        nxg = ndag if f.graph == "dag" else ng
        nxv = median_ms(lambda: f.networkx(nxg), args.repeat) if f.networkx and nxg is not None else None
        p = pel[f.name]
        ratio = f"{p / ig:.2f}" if ig else "-"
        fmt = lambda v: f"{v:10.1f}" if v is not None else f"{'-':>10}"
        rss = pel["__rss " + f.name] / 2**20
        one = single.get(f.name)
        speedup = f"{one / p:8.2f}" if one else f"{'-':>8}"
        workers = "".join(f" {fmt(restricted[k].get(f.name))}" for k in counts)
        print(f"{f.name:48} {fmt(p)} {fmt(ig)} {fmt(nxv)} {ratio:>7} {rss:9.1f}{workers} {speedup}")
        if f.value and g is not None:
            ours, theirs = pel["__value " + f.name], f.igraph(g)
            checks.append((f.name, f"pelmanor {ours!r}, igraph {theirs!r}, difference {abs(ours - theirs):.3g}"))
        if f.distance_check and g is not None:
            checks.append((f.name, compare_distances(pel["__check " + f.name], ig_distances(g)[0], g["source"])))
        if f.value_check and g is not None:
            checks.append((f.name, compare_values(*f.check_reference(g, pel["__values " + f.name]))))
    print()
    for name, verdict in checks:
        print(f"check of {name}: {verdict}")
    for f in FIGURES:
        if wanted(f, args.only) and f.checker and "__rows " + f.name in pel:
            print(f"{f.name}: {f.checker(pel['__rows ' + f.name], inputs)}")
    print(f"load average now {os.getloadavg()[0]:.1f} (uptime: {os.popen('uptime').read().strip()})")
    if "__catalog size" in pel:
        size, rss = pel["__catalog size"], pel["__catalog rss"]
        print(f"catalog copy of the large graph: sizeInBytes {size / 2**20:.1f} MiB, resident growth of the first "
              f"projection {rss / 2**20:.1f} MiB ({(rss - size) / size * 100:+.1f}%)")
    if "__label computeMillis" in pel:
        print(f"label projection + pass, computeMillis reported by the engine: {pel['__label computeMillis']:.1f} ms")
    print("RSS+: peak RSS increase of pelmanor during the figure's runs (the rows of a stream included)")
    print(f"(networkx runs on its own graph of {args.nx_nodes} nodes / {args.nx_rels} relationships "
          f"from the same generator; the igraph betweenness runs from the same {BETWEENNESS_SOURCES} sources; "
          f"the networkx pair figures score {PAIR_SAMPLE} sampled pairs sharing a neighbour)")


if __name__ == "__main__":
    main()
