"""apoc.import.csv at scale, phase by phase, in a child process of its own:

    PYTHONPATH=build/release/src/python python3 bench/python/bench_import_scale.py --files DIR
        [--nodes 10000000] [--rels 100000000] [--cpus 0-3]

The files (bench_load_import's: nodes id, name, age:int, score:float; relationships start, end, weight:float)
are written into --files unless they are there from the same sizes. Prints the time and the peak resident
memory (VmHWM) after each phase: the call, its commit, the close; then, in a new process, reopening until
the first answer, a count of the relationships and an aggregate of all of them grouped by a property of
their start node; and the disk the database takes.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_load_import import write_csv  # noqa: E402

# The children's note of a phase: its time and the peak and present resident memory.
PHASES = r"""
import os, sys, time, pelmanor

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) // 1024

def phase(name, started):
    print(f"{name:<10} {time.perf_counter() - started:8.2f} s   peak so far {status('VmHWM'):6d} MB, "
          f"resident {status('VmRSS'):6d} MB", flush=True)

"""

CHILD = PHASES + r"""
path, n, r = sys.argv[1:4]
t = time.perf_counter()
db = pelmanor.open(path)
tx = db.begin()
got = tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['P']}], [{fileName: $r, type: 'K'}], {}) "
                 "YIELD nodes, relationships RETURN nodes, relationships", {"n": n, "r": r}).data()
phase("call", t)
print("   ", got, flush=True)
t = time.perf_counter()
tx.commit()
phase("commit", t)
t = time.perf_counter()
db.close()
phase("close", t)
"""

# Reopening and the queries, in a process of its own (as a later session would).
REOPEN = PHASES + r"""
path = sys.argv[1]
t = time.perf_counter()
db = pelmanor.open(path)
with db.begin() as tx:
    tx.execute("MATCH (n:P) RETURN n.id LIMIT 1").data()
phase("reopen", t)
for name, query in [("count", "MATCH ()-[r:K]->() RETURN count(r) AS c"),
                    ("grouped", "MATCH (a:P)-[r:K]->() RETURN a.age AS age, count(*) AS c, avg(r.weight) AS w "
                                "ORDER BY age LIMIT 3")]:
    t = time.perf_counter()
    with db.begin() as tx:
        got = tx.execute(query).data()
    phase(name, t)
    print("   ", got[:3], flush=True)
db.close()
"""



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=10_000_000)
    ap.add_argument("--rels", type=int, default=100_000_000)
    ap.add_argument("--files", required=True, help="the folder of the generated files and the database")
    ap.add_argument("--cpus", help="run the child on these CPUs (taskset -c form)")
    ap.add_argument("--keep", action="store_true", help="keep the database for a later --reopen-only")
    ap.add_argument("--reopen-only", action="store_true", help="only reopen and query the kept database")
    args = ap.parse_args()
    n_path, r_path = write_csv(args.files, args.nodes, args.rels)
    target = os.path.join(args.files, "scale.pmdb")
    print(f"{args.nodes:,} nodes / {args.rels:,} relationships; load {os.getloadavg()}", flush=True)
    pin = ["taskset", "-c", args.cpus] if args.cpus else []
    if not args.reopen_only:
        for f in os.listdir(args.files):
            if f.startswith("scale.pmdb"):
                subprocess.run(["rm", "-rf", os.path.join(args.files, f)])
        proc = subprocess.run(pin + [sys.executable, "-c", CHILD, target, n_path, r_path])
        print(f"import exit {proc.returncode}", flush=True)
    proc = subprocess.run(pin + [sys.executable, "-c", REOPEN, target])
    disk = sum(os.path.getsize(os.path.join(args.files, f)) for f in os.listdir(args.files)
               if f.startswith("scale.pmdb"))
    print(f"reopen exit {proc.returncode}; database files {disk / 1e9:.1f} GB; load {os.getloadavg()}")
    if not args.keep:
        for f in os.listdir(args.files):
            if f.startswith("scale.pmdb"):
                subprocess.run(["rm", "-rf", os.path.join(args.files, f)])


if __name__ == "__main__":
    main()
