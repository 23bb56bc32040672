#!/usr/bin/env python3
"""GQL against its Cypher twin (and, for label expressions and type predicates, against a plain-Python
evaluation) on random small graphs: mixed property kinds, nulls, self-loops, parallel relationships and
several labels. Writing statements run in transactions that are rolled back; their statistics and the
graph they leave are compared.

    PYTHONPATH=build/pydev/src/python python3 scripts/gql_differential.py --seed 1 --count 20 --graphs 50

Each graph is seed, seed+1, ...; a mismatch prints the seed, both texts and the difference. The exit
status is 1 when any statement disagreed.
"""

import argparse
import os
import resource
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import gql_twins  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1, help="seed of the first graph")
    parser.add_argument("--count", type=int, default=20, help="statements per graph")
    parser.add_argument("--graphs", type=int, default=10, help="number of graphs (seeds)")
    parser.add_argument("--max-report", type=int, default=20)
    parser.add_argument("--memory-mb", type=int, default=4096,
                        help="address-space limit of this process, so that a runaway statement fails alone")
    args = parser.parse_args()
    resource.setrlimit(resource.RLIMIT_AS, (args.memory_mb << 20, args.memory_mb << 20))

    import pelmanor

    mismatches = []
    checked = 0
    with tempfile.TemporaryDirectory() as work:
        for seed in range(args.seed, args.seed + args.graphs):
            def report(g, c, why, seed=seed):
                mismatches.append((seed, g, c, why))
                if len(mismatches) <= args.max_report:
                    print(f"seed {seed}\n  gql:    {g}\n  cypher: {c}\n  {why}\n", flush=True)
            checked += gql_twins.run_seed(pelmanor, os.path.join(work, f"g{seed}.pmdb"), seed, args.count, report)
    print(f"{checked} statements on {args.graphs} graphs from seed {args.seed}: {len(mismatches)} mismatches")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
