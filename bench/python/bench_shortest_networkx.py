"""Shortest paths between random pairs in networkx, on the graph that bench/bench_varlen.cpp reads:

    python3 bench/python/bench_shortest_networkx.py [folder] [nodes]

Draws a random directed graph of `nodes` nodes (default 1,000,000) and ten times as many relationships,
and 100 random pairs, writes them to `folder` (default /tmp/pelmanor_varlen_graph) as edges.bin and
pairs.bin (little-endian uint32 pairs), then times networkx's bidirectional breadth-first search for each
pair and prints milliseconds per query. Run the C++ side on the same files with

    PELMANOR_BENCH_GRAPH=<folder> build/dev/bench/bench_varlen --benchmark_filter=ShortestPath
"""

import os
import sys
import time

import networkx as nx
import numpy as np


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/tmp/pelmanor_varlen_graph"
    nodes = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(5)
    edges = rng.integers(0, nodes, size=(10 * nodes, 2), dtype=np.uint32)
    pairs = rng.integers(0, nodes, size=(100, 2), dtype=np.uint32)
    with open(os.path.join(folder, "meta.txt"), "w") as f:
        f.write(f"{nodes}\n")
    edges.astype("<u4").tofile(os.path.join(folder, "edges.bin"))
    pairs.astype("<u4").tofile(os.path.join(folder, "pairs.bin"))

    t = time.perf_counter()
    g = nx.DiGraph()
    g.add_nodes_from(range(nodes))
    g.add_edges_from(edges.tolist())
    print(f"networkx: built {nodes} nodes / {len(edges)} relationships in {time.perf_counter() - t:.1f} s")

    found = 0
    total_hops = 0
    t = time.perf_counter()
    for a, b in pairs.tolist():
        try:
            path = nx.bidirectional_shortest_path(g, a, b)
            found += 1
            total_hops += len(path) - 1
        except nx.NetworkXNoPath:
            pass
    elapsed = time.perf_counter() - t
    print(f"networkx shortest path, {len(pairs)} random pairs: {1000 * elapsed / len(pairs):.3f} ms per query "
          f"({found} found, {total_hops / max(found, 1):.2f} hops on average)")


if __name__ == "__main__":
    main()
