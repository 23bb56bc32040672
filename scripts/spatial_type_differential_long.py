#!/usr/bin/env python3
"""Long randomized run of the differential check of the point and type functions against the Python model
(tests/python/spatial_type_differential.py).

    PYTHONPATH=build/pydev/src/python python3 scripts/spatial_type_differential_long.py --seed 7 --count 20

Round r of a run draws its cases from random.Random(seed * 1_000_003 + r); each round runs every family
(or those named by --only) on --rounds cases. Every mismatch is printed as one JSON line.
"""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import spatial_type_differential as sd  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--only", default="", help="a comma-separated subset of: " + ", ".join(sd.FAMILIES))
    args = parser.parse_args()
    import pelmanor
    families = [f for f in args.only.split(",") if f] or list(sd.FAMILIES)
    workdir = tempfile.mkdtemp(prefix="spatial_type_diff_")
    failed = 0
    db = pelmanor.open(os.path.join(workdir, "s.pmdb"))
    try:
        for r in range(args.first, args.first + args.count):
            rng = random.Random(args.seed * 1_000_003 + r)
            for m in sd.check_all(pelmanor, db, rng, args.rounds, families):
                failed += 1
                print(json.dumps(dict(m, seed=args.seed, round=r), default=repr, ensure_ascii=False), flush=True)
    finally:
        db.close()
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"seed {args.seed}: rounds {args.first}..{args.first + args.count - 1} of {args.rounds} cases per "
          f"family, families {', '.join(families)}, {failed} mismatches", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
