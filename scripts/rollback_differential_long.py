#!/usr/bin/env python3
"""Long randomized run of the rollback and reopen differential (tests/python/rollback_differential.py).

    PYTHONPATH=build/pydev/src/python python3 scripts/rollback_differential_long.py --seed 7 --count 200

Database g of a run uses random.Random(seed * 1_000_003 + g), so a failing one is rerun alone with
--seed S --first G --count 1. Every mismatch is printed as one JSON line with the statements that led to
it and the first difference; each database is deleted right after its check.
"""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import rollback_differential as rd  # noqa: E402
from cypher_model import remove_database  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--ops", type=int, default=6, help="statements per transaction")
    parser.add_argument("--rounds", type=int, default=3, help="rolled-back and committed transactions per database")
    args = parser.parse_args()
    import pelmanor
    workdir = tempfile.mkdtemp(prefix="rollback_diff_")
    failed = 0
    try:
        for g in range(args.first, args.first + args.count):
            rng = random.Random(args.seed * 1_000_003 + g)
            path = os.path.join(workdir, f"g{g}.pmdb")
            for m in rd.check_database(pelmanor, path, rng, args.ops, args.rounds):
                failed += 1
                print(json.dumps(dict(m, seed=args.seed, database_number=g), default=str), flush=True)
            remove_database(path)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"seed {args.seed}: databases {args.first}..{args.first + args.count - 1}, {failed} mismatches",
          file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
