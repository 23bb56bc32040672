"""Graph algorithm figures of pelmanor against python-igraph and networkx on one generated graph.

    python3 bench/python/bench_algorithms.py [--nodes N] [--rels M] [--nx-nodes K] [--nx-rels L] [--seed S]
                                             [--repeat R]

A seeded directed power-law graph (default 1,000,000 nodes and 10,000,000 relationships: both ends drawn
with probability falling as rank^-0.8, so a few nodes have very many relationships) is loaded into
pelmanor through a BulkWriter and into igraph from the same edge list; networkx gets a graph of its own
from the same generator (default 100,000 nodes / 1,000,000 relationships). Every node carries the label V
and every other node also P.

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
    """Runs in a process of its own: opens the database and times every figure, with the peak RSS
    increase of each figure's runs over the RSS before them."""
    import pelmanor
    db = pelmanor.open(path)
    out = {}
    with db.begin() as tx:
        for f in FIGURES:
            resettable = reset_peak_rss()
            base = status_bytes("VmRSS") if resettable else status_bytes("VmHWM")
            out[f.name] = median_ms(lambda: tx.execute(f.cypher).data(), repeat)
            out["__rss " + f.name] = status_bytes("VmHWM") - base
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
    ap.add_argument("--dir", default=None, help="folder for the database file (kept); default: a temporary one")
    ap.add_argument("--pelmanor-phase", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.pelmanor_phase:
        print(json.dumps(pelmanor_phase(args.pelmanor_phase, args.repeat)))
        return

    if args.dir:
        run(args, os.path.join(args.dir, "g.pmdb"))
        return
    with tempfile.TemporaryDirectory(prefix="pelmanor_algo_bench_") as folder:
        run(args, os.path.join(folder, "g.pmdb"))


def run(args, path):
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
    g = igraph.Graph(n=args.nodes, edges=np.column_stack((src, dst)).tolist(), directed=True)
    print(f"igraph load: {time.perf_counter() - t:.1f} s")

    import networkx as nx
    nsrc, ndst = generate(args.nx_nodes, args.nx_rels, args.seed)
    ng = nx.MultiDiGraph()
    ng.add_nodes_from(range(args.nx_nodes))
    ng.add_edges_from(zip(nsrc.tolist(), ndst.tolist()))
    print(f"networkx graph: {ng.number_of_nodes()} nodes / {ng.number_of_edges()} relationships")

    print()
    print(f"{'figure':48} {'pelmanor':>10} {'igraph':>10} {'networkx':>10} {'ratio':>7} {'RSS+ MiB':>9}"
          f"   (ms, median of {args.repeat})")
    for f in FIGURES:
        ig = median_ms(lambda: f.igraph(g), args.repeat) if f.igraph else None
        nxv = median_ms(lambda: f.networkx(ng), args.repeat) if f.networkx else None
        p = pel[f.name]
        ratio = f"{p / ig:.2f}" if ig else "-"
        fmt = lambda v: f"{v:10.1f}" if v is not None else f"{'-':>10}"
        rss = pel["__rss " + f.name] / 2**20
        print(f"{f.name:48} {fmt(p)} {fmt(ig)} {fmt(nxv)} {ratio:>7} {rss:9.1f}")
    print()
    print(f"label projection + pass, computeMillis reported by the engine: {pel['__label computeMillis']:.1f} ms")
    print("RSS+: peak RSS increase of pelmanor during the figure's runs (the rows of a stream included)")
    print(f"(networkx runs on its own graph of {args.nx_nodes} nodes / {args.nx_rels} relationships "
          f"from the same generator)")


if __name__ == "__main__":
    main()
