"""Bulk writes through the checked write path, run against the module on the Python path:

    PYTHONPATH=build/dev/src/python python3 bench/python/bench_checked_writes.py [--nodes 100000] [--rels 1000000]
        [--create 1000000] [--repeat 3] [--only csv|csv_unique|unwind|writeback]

Prints, each as the median of --repeat runs in fresh processes, with the load average before the runs (the
machine may be shared):
  - apoc.import.csv of a node file (--nodes rows) and a relationship file (--rels rows) in rows/s (the
    statement, not its commit; the transaction is aborted), with no constraint and with a uniqueness
    constraint on the imported label and key;
  - `UNWIND range(1, --create) AS i CREATE (:N {i: i})` in nodes/s;
  - `CALL pelmanor.degree.write` over the imported graph (--nodes nodes, --rels relationships, imported in the
    same transaction and not timed) in nodes/s.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_load_import import write_csv  # noqa: E402

CHILD = r"""
import sys, time, pelmanor
kind, path, n_path, r_path, create = sys.argv[1:6]
db = pelmanor.open(path)
if kind == "csv_unique":
    with db.begin() as tx:
        tx.execute("CREATE CONSTRAINT p_name FOR (p:P) REQUIRE p.name IS UNIQUE")
        tx.commit()
tx = db.begin()
if kind == "writeback":
    # The graph is imported (not timed) inside the transaction that writes back: millions of created
    # elements are more than one commit may log.
    tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['P']}], [{fileName: $r, type: 'K'}], {})",
               {"n": n_path, "r": r_path})
t = time.perf_counter()
if kind in ("csv", "csv_unique"):
    r = tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['P']}], [{fileName: $r, type: 'K'}], {}) "
                   "YIELD rows RETURN rows", {"n": n_path, "r": r_path}).data()[0]["rows"]
elif kind == "unwind":
    tx.execute(f"UNWIND range(1, {int(create)}) AS i CREATE (:N {{i: i}})")
    r = int(create)
else:
    r = tx.execute("CALL pelmanor.degree.write({writeProperty: 'deg'}) YIELD nodePropertiesWritten "
                   "RETURN nodePropertiesWritten").data()[0]["nodePropertiesWritten"]
t = time.perf_counter() - t
tx.abort()
db.close()
print(r, t)
"""


def run(kind, folder, n_path, r_path, create):
    path = os.path.join(folder, f"db_{kind}")
    for suffix in ("", ".lock", ".wal", ".pagelog"):
        try:
            os.remove(path + suffix)
        except FileNotFoundError:
            pass
    out = subprocess.run([sys.executable, "-c", CHILD, kind, path, n_path, r_path, str(create)],
                         capture_output=True, text=True, env=os.environ)
    if out.returncode != 0:
        raise RuntimeError(f"{kind} failed: {out.stderr}")
    rows, seconds = out.stdout.split()
    return int(rows), float(seconds)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100000)
    ap.add_argument("--rels", type=int, default=1000000)
    ap.add_argument("--create", type=int, default=1000000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", choices=["csv", "csv_unique", "unwind", "writeback"])
    args = ap.parse_args()
    print(f"load average before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    with tempfile.TemporaryDirectory() as folder:
        n_path, r_path = write_csv(folder, args.nodes, args.rels)
        for kind, unit in (("csv", "rows/s"), ("csv_unique", "rows/s"), ("unwind", "nodes/s"),
                           ("writeback", "nodes/s")):
            if args.only and kind != args.only:
                continue
            rates = []
            for i in range(args.repeat):
                sub = os.path.join(folder, f"{kind}{i}")
                os.makedirs(sub)
                rows, seconds = run(kind, sub, n_path, r_path, args.create)
                rates.append(rows / seconds)
            print(f"{kind:12s} median {statistics.median(rates):14,.0f} {unit}  "
                  f"(runs: {', '.join(f'{r:,.0f}' for r in rates)})", flush=True)
    print(f"load average after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")


if __name__ == "__main__":
    main()
