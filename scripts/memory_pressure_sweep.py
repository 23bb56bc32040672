#!/usr/bin/env python3
"""Long randomized sweep of bulk loads, transactions and closes run out of memory at varying points.

    PYTHONPATH=build/pydev/src/python python3 scripts/memory_pressure_sweep.py --seed 7 --count 200

Each run starts a child interpreter that commits a base, caps its address space (RLIMIT_AS) a random
number of kilobytes above what it uses, loads a batch of a random size with a bulk writer, ends the
writer one of the ways a program can (commit, abort, drop, a with block), commits a transaction and
closes; with retry, it lifts the cap and tries every failed step again. The child must never die by a
signal or an abort, only fail with MemoryError or PelmanorError, and a reopen must show exactly what it
was told was committed. Every failing run is printed with its parameters, which repeat it alone:

    ... memory_pressure_sweep.py --cap-kb 512 --ending drop --retry 1 --nodes 3000 --edges 6000 --one-heap 1
"""

import argparse
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import memory_pressure as mp  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--max-cap-kb", type=int, default=8192)
    parser.add_argument("--cap-kb", type=int, help="one run with this cap (with the options below)")
    parser.add_argument("--ending", choices=mp.ENDINGS, default="commit")
    parser.add_argument("--retry", type=int, choices=(0, 1), default=1)
    parser.add_argument("--nodes", type=int, default=3000)
    parser.add_argument("--edges", type=int, default=6000)
    parser.add_argument("--one-heap", type=int, choices=(0, 1), default=1,
                        help="every thread of the child allocates from the heap the cap limits")
    args = parser.parse_args()

    if args.cap_kb is not None:
        runs = [(args.cap_kb, args.ending, bool(args.retry), args.nodes, args.edges, bool(args.one_heap))]
    else:
        rng = random.Random(args.seed)
        runs = []
        for _ in range(args.count):
            nodes = rng.choice((500, 3000, 20000))
            runs.append((rng.randrange(0, args.max_cap_kb + 1), rng.choice(mp.ENDINGS), rng.random() < 0.5,
                         nodes, nodes * rng.choice((0, 1, 2)), rng.random() < 0.8))
    work = tempfile.mkdtemp(prefix="memory_pressure_")
    failures = 0
    outcomes = {}
    try:
        for k, (cap, ending, retry, nodes, edges, one_heap) in enumerate(runs):
            path = os.path.join(work, f"g{k}.pmdb")
            try:
                report = mp.check(path, cap, ending, retry, nodes=nodes, edges=edges, one_heap=one_heap)
                if report is None:
                    steps = "the child's own bookkeeping (files checked without its report)"
                else:
                    steps = ",".join(step for step, _, _ in report["errors"]) or "none failed"
                outcomes[steps] = outcomes.get(steps, 0) + 1
            except mp.Failure as f:
                failures += 1
                print(f"FAILED: --cap-kb {cap} --ending {ending} --retry {int(retry)} --nodes {nodes} "
                      f"--edges {edges} --one-heap {int(one_heap)}\n{f}\n", flush=True)
            mp.remove_database(path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(runs)} runs, {failures} failed; steps that ran out of memory:")
    for steps, n in sorted(outcomes.items(), key=lambda kv: -kv[1]):
        print(f"  {n:5d}  {steps}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
