"""apoc.import.json alone, in rounds, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_import_json.py [--nodes 1000000 --rels 2000000]
        [--rounds 3] [--file keep.json]

Builds the graph of bench_export.py (three properties on every node and relationship), exports it once with
apoc.export.json.all (to --file when given, which is taken as it is when it exists already), then imports the file --rounds times, each into a new empty
database inside a transaction that is aborted afterwards (the point is the import, not the commit of one
transaction of millions of records). Prints records/s of each round with the load average beside it, the
median (target: at least 500k records/s), and Python's json.loads over the same lines once for scale.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

import pelmanor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_export import build, timed  # noqa: E402


def count_records(path):
    with open(path, "rb") as fh:
        return sum(1 for line in fh if line.strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rels", type=int, default=2_000_000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--file", help="the JSON-lines file to import; built and exported first when it does not exist")
    ap.add_argument("--no-python", action="store_true", help="skip the json.loads comparison")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        path = args.file
        if path is None:
            path = os.path.join(folder, "out.json")
        if not os.path.exists(path):
            t = time.perf_counter()
            db = build(os.path.join(folder, "src.pmdb"), args.nodes, args.rels)
            with db.begin() as tx:
                tx.execute("CALL apoc.export.json.all($f)", {"f": path}).data()
            db.close()
            print(f"graph of {args.nodes} nodes, {args.rels} relationships built and exported in "
                  f"{time.perf_counter() - t:.1f} s ({os.path.getsize(path) / 1e6:.1f} MB)")
        records = count_records(path)
        rates = []
        for r in range(args.rounds):
            load = os.getloadavg()
            dst = pelmanor.open(os.path.join(folder, f"import{r}.pmdb"))
            tx = dst.begin()
            s, peak, rows = timed(lambda: tx.execute("CALL apoc.import.json($f)", {"f": path}).data())
            tx.abort()
            dst.close()
            assert rows[0]["nodes"] + rows[0]["relationships"] == records, rows
            rates.append(records / s)
            print(f"round {r + 1}: {records / s / 1e3:9.1f} k records/s ({s:.2f} s, peak +{peak / 1e6:.0f} MB) "
                  f"load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        print(f"{'apoc.import.json median':28s} {statistics.median(rates) / 1e3:9.1f} k records/s  "
              f"target >= 500k/s")
        if not args.no_python:
            with open(path) as fh:
                lines = fh.read().splitlines()
            s, _, _ = timed(lambda: [json.loads(line) for line in lines])
            print(f"{'python json.loads':28s} {records / s / 1e3:9.1f} k records/s ({s:.2f} s) "
                  f"load {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
