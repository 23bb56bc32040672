#!/usr/bin/env python3
"""Long randomized run of the differential check of the extended procedures against plain-Python models
(tests/python/procedure_differential.py): path expansion, refactoring rolled back, export/import round trips.

    PYTHONPATH=build/pydev/src/python python3 scripts/procedure_differential_long.py --seed 7 --count 20

Round r of a run draws its graphs and calls from random.Random(seed * 1_000_003 + r). Every mismatch is
printed as one JSON line; --only limits the run to the families whose name contains the given text. Every
database and export file is removed right after its check.
"""

import argparse
import json
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import procedure_differential as pd  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=10)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--graphs", type=int, default=4)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    import pelmanor
    families = {name: check for name, check in pd.families(pelmanor, args.rounds, args.graphs).items() if args.only in name}
    workdir = tempfile.mkdtemp(prefix="proc_diff_")
    failed = 0
    try:
        for r in range(args.first, args.first + args.count):
            for name, check in families.items():
                for m in check(workdir, random.Random(args.seed * 1_000_003 + r)):
                    failed += 1
                    print(json.dumps(dict(m, family=name, seed=args.seed, round=r), default=repr, ensure_ascii=False),
                          flush=True)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"seed {args.seed}: rounds {args.first}..{args.first + args.count - 1}, families {', '.join(families)}, "
          f"{failed} mismatches", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
