#!/usr/bin/env python3
"""Long randomized run of the crash-recovery differential (tests/python/crash_differential.py): each case is
one database written by a series of child processes killed with SIGKILL at random moments, checked after
each kill against the model of what the children reported committed.

    PYTHONPATH=build/pydev/src/python python3 scripts/crash_differential_long.py --seed 7 --count 50

Case c of a run uses seed + c, so a failing case is rerun alone with --seed S+c --count 1. Every mismatch is
printed as one JSON line; at the end, where the kills landed and how the transactions in flight came out.
Each case's database is deleted as soon as it is checked.
"""

import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import crash_differential as cd  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--rounds", type=int, default=6, help="children per case")
    parser.add_argument("--steps", type=int, default=40, help="workload steps per child")
    parser.add_argument("--heavy", type=float, default=0.2,
                        help="share of the large writes that fill megabytes of log (segments roll over; now and "
                             "then one is larger than a segment and must be refused)")
    parser.add_argument("--dir", default=None, help="where the temporary databases go")
    args = parser.parse_args()

    import pelmanor

    # Stopped with SIGTERM, the run still deletes the database of the case in hand (and kills its child).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    stats, failed, start = {}, 0, time.monotonic()
    for case in range(args.count):
        seed = args.seed + case
        folder = tempfile.mkdtemp(prefix="crashdiff-", dir=args.dir)
        try:
            found = cd.run_case(pelmanor, os.path.join(folder, "g.pmdb"), seed, rounds=args.rounds,
                                steps=args.steps, stats=stats, heavy=args.heavy)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        for mismatch in found:
            print(json.dumps(mismatch, default=str), flush=True)
        failed += bool(found)
        print(f"case {case} seed {seed}: {'MISMATCH' if found else 'clean'}", file=sys.stderr, flush=True)
    print(json.dumps({"cases": args.count, "failed": failed, "seconds": round(time.monotonic() - start, 1),
                      **dict(sorted(stats.items()))}), file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
