#!/usr/bin/env python3
"""Long randomized run of the differential check of the graph algorithms against networkx and
plain-Python references (tests/python/algorithm_differential.py).

    PYTHONPATH=build/pydev/src/python python3 scripts/algorithm_differential_long.py --seed 7 --count 200

Graph g of a run uses random.Random(seed * 1_000_003 + g), so a failing graph is rerun alone with
--seed S --first G --count 1. Every mismatch is printed as one JSON line.

    ... --planted [--planted-nodes 25,200] [--weighted] [--outside 2]

runs Louvain and Leiden on planted partitions of 4 blocks instead (node counts drawn from the range) and
prints one JSON report per graph: a graph fails when a finder's modularity is more than 1% below
python-igraph's (multilevel for Louvain, Leiden for Leiden) or its NMI against the blocks is below 0.9
where igraph's reaches 0.9.

    ... --loops

holds modularity, conductance, label propagation, Louvain and Leiden under NATURAL against UNDIRECTED on
random graphs with self-loops instead.
"""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import algorithm_differential as ad  # noqa: E402
from cypher_model import remove_database  # noqa: E402


def planted_failures(report):
    """The report as a one-element list when a finder falls short of igraph, else empty (printed)."""
    short = [a for a in ["louvain", "leiden"]
             if report[a]["modularity"] < report[a]["igraph"] - 0.01 * abs(report[a]["igraph"])
             or (report[a]["nmi"] < 0.9 <= report[a]["igraph_nmi"])]
    if not short:
        print(json.dumps(report), flush=True)
        return []
    return [dict(report, short=short)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--max-nodes", type=int, default=9, help="graphs have 1 to this many nodes")
    parser.add_argument("--planted", action="store_true", help="Louvain and Leiden against igraph")
    parser.add_argument("--planted-nodes", default="25,200", help="node count range of the planted partitions")
    parser.add_argument("--weighted", action="store_true", help="weighted planted partitions")
    parser.add_argument("--outside", type=float, default=2.0,
                        help="relationships per node to other blocks, of 10 (more: weaker structure)")
    parser.add_argument("--loops", action="store_true", help="NATURAL against UNDIRECTED with self-loops")
    args = parser.parse_args()
    import pelmanor
    workdir = tempfile.mkdtemp(prefix="algo_diff_")
    failed = 0
    low, high = (int(x) for x in args.planted_nodes.split(","))
    try:
        for g in range(args.first, args.first + args.count):
            rng = random.Random(args.seed * 1_000_003 + g)
            path = os.path.join(workdir, f"g{g}.pmdb")
            if args.planted or args.loops:
                db = pelmanor.open(path)
                try:
                    if args.planted:
                        found = planted_failures(ad.planted_partition_check(db, rng, rng.randint(low, high),
                                                                            args.weighted, outside=args.outside))
                    else:
                        found = ad.self_loop_orientation_check(db, rng)
                finally:
                    db.close()
            else:
                found = ad.check_graph(pelmanor, path, rng, args.max_nodes)
            for m in found:
                failed += 1
                print(json.dumps(dict(m, seed=args.seed, graph_number=g), default=str), flush=True)
            remove_database(path)  # the data file and its log segments: one graph's files at a time
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"seed {args.seed}: graphs {args.first}..{args.first + args.count - 1}, {failed} mismatches",
          file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
