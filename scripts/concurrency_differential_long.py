#!/usr/bin/env python3
"""Long randomized runs of the concurrency stress (tests/python/concurrency_differential.py): one writer
thread, several readers checking their answers against the model of each committed state, interrupted and
time-limited statements, checkpoints, asynchronous exceptions and a close while readers run.

    PYTHONPATH=build/pydev/src/python python3 scripts/concurrency_differential_long.py --seed 7 --seconds 120

Each seed runs in a child process (a crash or a hang shows as its exit and its threads' stacks); --runs
takes the seeds seed, seed + 1, ... Every problem is printed as one JSON line.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import concurrency_differential as cd  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--readers", type=int, default=3)
    args = parser.parse_args()
    failed = 0
    for seed in range(args.seed, args.seed + args.runs):
        workdir = tempfile.mkdtemp(prefix="conc_diff_")
        try:
            report, code, stderr = cd.run_child(os.path.join(workdir, "stress.pmdb"), seed, args.seconds,
                                                args.readers)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        if code != 0 or report is None:
            failed += 1
            print(json.dumps({"seed": seed, "exit": code, "stderr": stderr}), flush=True)
            continue
        for p in report["problems"]:
            print(json.dumps(dict(p, seed=seed), default=repr, ensure_ascii=False), flush=True)
        failed += report["problem_count"] > 0
        print(f"seed {seed}: {args.seconds}s, {report['committed']} committed, {report['rolled_back']} rolled "
              f"back, {report['problem_count']} problems", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
