"""Close after a write, reopen until the first answer, and 1M rows to Python.

Builds the end-to-end benchmark's power-law graph (bench/e2e/gen.py: `:Person {id, name, age}` nodes,
`KNOWS {since}` relationships, an index on `Person.id`) once into a folder, then runs each round in a
fresh child process on that file:

    reopen         open until `MATCH (p:Person {id: 0}) RETURN p.name` has answered
    close          `close()` after one committed transaction that changed one property of one node
    reopen_after   the same reopen on the file the incremental checkpoint has just written
    execute        `tx.execute("MATCH (p:Person) RETURN p.id, p.name")` (the rows come back converted)
    data           `result.data()` on that result: the list of row dicts
    execute_sorted the same query with `ORDER BY p.name, p.id`, all rows
    peak_mb        the child's peak resident memory

Each figure is the median of the rounds, with the spread (min-max) beside it, and the machine's load
average (from /proc/loadavg) before and after the run.

    python3 bench/python/bench_close_reopen.py --dir /tmp/pm_1m            # 1M nodes, 10M relationships
    python3 bench/python/bench_close_reopen.py --nodes 100000 --edges 1000000 --dir /tmp/pm_100k
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

FIGURES = ["reopen", "close", "reopen_after", "execute", "data", "execute_sorted", "peak_mb"]
FIRST = "MATCH (p:Person {id: 0}) RETURN p.name"
WRITE = "MATCH (p:Person {id: $id}) SET p.age = p.age + 1"
ROWS = "MATCH (p:Person) RETURN p.id, p.name"
SORTED = ROWS + " ORDER BY p.name, p.id"


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def build(folder, nodes, edges, seed):
    import gen
    from run import PelmanorSide  # the end-to-end benchmark's own load, so both build the same file

    path = os.path.join(folder, "graph.pmdb")
    if os.path.exists(path):
        return path
    persons, knows = gen.generate(os.path.join(folder, "csv"), nodes, edges, seed)
    side = PelmanorSide(folder)
    side.load(persons, knows)
    assert side.path == path
    return path


def one_round(path, round_no):
    import pelmanor

    out = {}

    def reopen():
        t = time.perf_counter()
        db = pelmanor.open(path)
        with db.begin() as tx:
            answer = tx.execute(FIRST).data()
        assert len(answer) == 1, answer
        return db, time.perf_counter() - t

    db, out["reopen"] = reopen()
    with db.begin() as tx:
        tx.execute(WRITE, {"id": 1 + round_no})
    t = time.perf_counter()
    db.close()
    out["close"] = time.perf_counter() - t

    db, out["reopen_after"] = reopen()
    with db.begin() as tx:
        t = time.perf_counter()
        result = tx.execute(ROWS)
        out["execute"] = time.perf_counter() - t
        t = time.perf_counter()
        rows = result.data()
        out["data"] = time.perf_counter() - t
        assert len(rows) == len(result)
        del rows, result
        t = time.perf_counter()
        result = tx.execute(SORTED)
        out["execute_sorted"] = time.perf_counter() - t
        del result
    db.close()
    out["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--edges", type=int, default=10_000_000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--dir", required=True, help="folder for the graph (built once, reused)")
    ap.add_argument("--round", type=int, help=argparse.SUPPRESS)  # a child's round number
    args = ap.parse_args()
    os.makedirs(args.dir, exist_ok=True)

    if args.round is not None:
        print(json.dumps(one_round(os.path.join(args.dir, "graph.pmdb"), args.round)))
        return

    t = time.perf_counter()
    built = not os.path.exists(os.path.join(args.dir, "graph.pmdb"))
    build(args.dir, args.nodes, args.edges, args.seed)
    if built:
        print(f"built {args.nodes} nodes / {args.edges} relationships in {time.perf_counter() - t:.1f} s")

    load_before = load_average()
    runs = []
    for r in range(args.rounds):
        child = subprocess.run([sys.executable, __file__, "--dir", args.dir, "--round", str(r)],
                               check=True, capture_output=True, text=True)
        runs.append(json.loads(child.stdout.strip().splitlines()[-1]))
    load_after = load_average()

    print(f"{args.nodes} nodes / {args.edges} relationships, {args.rounds} rounds; "
          f"load average {load_before} before, {load_after} after")
    for key in FIGURES:
        values = [run[key] for run in runs]
        med = statistics.median(values)
        if key == "peak_mb":
            print(f"  {key:<13} {med:9.0f} MB   (spread {min(values):.0f}-{max(values):.0f})")
        else:
            print(f"  {key:<13} {med:9.3f} s    (spread {min(values):.3f}-{max(values):.3f})")


if __name__ == "__main__":
    main()
