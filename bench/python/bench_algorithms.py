"""Graph algorithm figures of pelmanor against python-igraph and networkx on one generated graph.

    python3 bench/python/bench_algorithms.py [--nodes N] [--rels M] [--nx-nodes K] [--seed S] [--repeat R]

A seeded directed power-law graph (default 1,000,000 nodes and 10,000,000 relationships: both ends drawn
with probability falling as rank^-0.8, so a few nodes have very many relationships) is loaded into
pelmanor through a BulkWriter and into igraph from the same edge list; networkx gets the subgraph of the
first K nodes (default 100,000) with the relationships among them. Every node carries the label V and
every other node also P.

Each figure is measured `--repeat` times (default 3) and the median printed as

    figure  pelmanor  igraph  networkx  ratio (pelmanor / igraph)

in milliseconds. The pelmanor side runs in a process of its own that opens the saved database, so its
peak RSS increase over the open database belongs to the algorithms alone.

Adding a figure: append a Figure to FIGURES with the Cypher text for pelmanor and a function of the
graph for igraph and for networkx (or None where the library has no counterpart).
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, Optional

import numpy as np


@dataclass
class Figure:
    name: str
    cypher: str                                 # run inside one transaction; its time is the figure
    igraph: Optional[Callable] = None           # f(igraph.Graph)
    networkx: Optional[Callable] = None         # f(networkx.MultiDiGraph)


def ig_degree_mean(g):
    d = g.degree(mode="out")
    return sum(d) / len(d)


def nx_degree_mean(g):
    d = dict(g.out_degree())
    return sum(d.values()) / len(d)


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
]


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


def peak_rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def median_ms(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000.0)
    return statistics.median(times)


def load_pelmanor(path, nodes, src, dst):
    import pelmanor
    db = pelmanor.open(path)
    t = time.perf_counter()
    with db.bulk_writer() as w:
        both, one = ["V", "P"], ["V"]
        for i in range(nodes):
            w.create_node(both if i % 2 == 0 else one)
        for a, b in zip(src.tolist(), dst.tolist()):
            w.create_edge(a, b, "E")
    load = time.perf_counter() - t
    db.close()
    return load


def pelmanor_phase(path, repeat):
    """Runs in a process of its own: opens the database and times every figure."""
    import pelmanor
    db = pelmanor.open(path)
    base = peak_rss()
    out = {}
    with db.begin() as tx:
        for f in FIGURES:
            out[f.name] = median_ms(lambda: tx.execute(f.cypher).data(), repeat)
        computed = {}
        for r in tx.execute("CALL pelmanor.degree.stats({nodeLabels: ['P'], relationshipTypes: []}) "
                            "YIELD computeMillis RETURN computeMillis").data():
            computed["label projection computeMillis"] = r["computeMillis"]
    out["__peak_rss_increase"] = peak_rss() - base
    out.update({f"__{k}": v for k, v in computed.items()})
    db.close()
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rels", type=int, default=10_000_000)
    ap.add_argument("--nx-nodes", type=int, default=100_000)
    ap.add_argument("--seed", type=int, default=54)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default=None)
    ap.add_argument("--pelmanor-phase", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.pelmanor_phase:
        print(json.dumps(pelmanor_phase(args.pelmanor_phase, args.repeat)))
        return

    folder = args.dir or tempfile.mkdtemp(prefix="pelmanor_algo_bench_")
    path = os.path.join(folder, "g.pmdb")
    t = time.perf_counter()
    src, dst = generate(args.nodes, args.rels, args.seed)
    print(f"generated {args.nodes} nodes / {args.rels} relationships in {time.perf_counter() - t:.1f} s")
    load = load_pelmanor(path, args.nodes, src, dst)
    print(f"pelmanor bulk load: {load:.1f} s")

    done = subprocess.run([sys.executable, __file__, "--pelmanor-phase", path, "--repeat", str(args.repeat)],
                          check=True, capture_output=True, text=True)
    pel = json.loads(done.stdout.strip().splitlines()[-1])

    import igraph
    t = time.perf_counter()
    g = igraph.Graph(n=args.nodes, edges=np.column_stack((src, dst)), directed=True)
    print(f"igraph load: {time.perf_counter() - t:.1f} s")

    import networkx as nx
    keep = (src < args.nx_nodes) & (dst < args.nx_nodes)
    ng = nx.MultiDiGraph()
    ng.add_nodes_from(range(args.nx_nodes))
    ng.add_edges_from(zip(src[keep].tolist(), dst[keep].tolist()))
    print(f"networkx graph: {ng.number_of_nodes()} nodes / {ng.number_of_edges()} relationships")

    print()
    print(f"{'figure':48} {'pelmanor':>10} {'igraph':>10} {'networkx':>10} {'ratio':>7}   (ms, median of {args.repeat})")
    for f in FIGURES:
        ig = median_ms(lambda: f.igraph(g), args.repeat) if f.igraph else None
        nxv = median_ms(lambda: f.networkx(ng), args.repeat) if f.networkx else None
        p = pel[f.name]
        ratio = f"{p / ig:.2f}" if ig else "-"
        fmt = lambda v: f"{v:10.1f}" if v is not None else f"{'-':>10}"
        print(f"{f.name:48} {fmt(p)} {fmt(ig)} {fmt(nxv)} {ratio:>7}")
    print()
    print(f"label projection + pass, computeMillis reported by the engine: "
          f"{pel['__label projection computeMillis']:.1f} ms")
    print(f"pelmanor peak RSS increase over the open database: {pel['__peak_rss_increase'] / 2**20:.1f} MiB")
    print(f"(networkx runs on the first {args.nx_nodes} nodes only)")


if __name__ == "__main__":
    main()
