#!/usr/bin/env python3
"""Long randomized run of the differential check of the graph algorithms against networkx and
plain-Python references (tests/python/algorithm_differential.py).

    PYTHONPATH=build/pydev/src/python python3 scripts/algorithm_differential_long.py --seed 7 --count 200

Graph g of a run uses random.Random(seed * 1_000_003 + g), so a failing graph is rerun alone with
--seed S --first G --count 1. Every mismatch is printed as one JSON line.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--max-nodes", type=int, default=9, help="graphs have 1 to this many nodes")
    args = parser.parse_args()
    import pelmanor
    workdir = tempfile.mkdtemp(prefix="algo_diff_")
    failed = 0
    try:
        for g in range(args.first, args.first + args.count):
            rng = random.Random(args.seed * 1_000_003 + g)
            path = os.path.join(workdir, f"g{g}.pmdb")
            for m in ad.check_graph(pelmanor, path, rng, args.max_nodes):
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
