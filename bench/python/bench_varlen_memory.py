"""Peak memory and time of aggregates over variable-length patterns with millions of paths.

    PYTHONPATH=build/dev/src/python python3 bench/python/bench_varlen_memory.py                  # 3k / 30k
    PYTHONPATH=build/dev/src/python python3 bench/python/bench_varlen_memory.py --nodes 100000 --rels 1000000
    PYTHONPATH=build/dev/src/python python3 bench/python/bench_varlen_memory.py --pool off       # one thread

The graph: :Person nodes (id, age, city) and :KNOWS relationships between random ends (a fixed seed), built
with UNWIND/CREATE into --work once and kept there, so that another build (another PYTHONPATH) measures the
same file. Each query runs in a fresh process (so that its peak resident size is its own) --rounds times;
the median wall time, the median process CPU time and the largest peak resident size are printed with the
machine's load average. --skip leaves queries out by number (a query that would not fit in memory).
Graphs above about 2 GB of paths go under the shared lock: `flock /tmp/bench-big.lock python3 ...`.
"""

import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import time

CITIES = ["Oslo", "Rome", "Lima", "Pune", "Kiev"]

QUERIES = [
    "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) RETURN b.city AS k, count(*) AS c ORDER BY k LIMIT 1",
    "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.age > 10 RETURN count(*) AS c",
    "MATCH (a:Person)-[:KNOWS*1..4]->(b:Person) RETURN count(*) AS c",
    "MATCH p=(a:Person)-[:KNOWS*1..3]->(b:Person) RETURN count(p)",
]


def build(path, nodes, rels):
    import pelmanor

    rng = random.Random(7)
    db = pelmanor.open(path)
    people = [{"id": i, "age": rng.randrange(0, 90), "city": rng.choice(CITIES)} for i in range(nodes)]
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS r CREATE (:Person {id: r.id, age: r.age, city: r.city})", {"rows": people})
        tx.execute("CREATE INDEX FOR (p:Person) ON (p.id)")
        tx.commit()
    knows = [{"a": rng.randrange(nodes), "b": rng.randrange(nodes)} for _ in range(rels)]
    for i in range(0, rels, 100000):
        with db.begin() as tx:
            tx.execute("UNWIND $rows AS r MATCH (a:Person {id: r.a}), (b:Person {id: r.b}) CREATE (a)-[:KNOWS]->(b)",
                       {"rows": knows[i:i + 100000]})
            tx.commit()
    db.close()


def run_one(path, query, pool):
    import pelmanor

    pelmanor._set_query_paths(fast_paths=True, pool=pool)
    db = pelmanor.open(path)
    wall, cpu = time.perf_counter(), time.process_time()
    with db.begin() as tx:
        rows = tx.execute(query).data()
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"wall": wall, "cpu": cpu, "peak_mb": peak_mb, "rows": rows}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=3000)
    ap.add_argument("--rels", type=int, default=30000)
    ap.add_argument("--work", default="/tmp/bench-varlen-memory")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--pool", default="default")
    ap.add_argument("--skip", type=int, nargs="*", default=[])
    ap.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        run_one(args.child[0], QUERIES[int(args.child[1])], args.child[2])
        return
    os.makedirs(args.work, exist_ok=True)
    path = os.path.join(args.work, f"g-{args.nodes}-{args.rels}.pmdb")
    if not os.path.exists(path):
        build(path, args.nodes, args.rels)
    print(f"{args.nodes} nodes / {args.rels} relationships, pool {args.pool}, load {os.getloadavg()}")
    for i, query in enumerate(QUERIES):
        if i in args.skip:
            continue
        runs = []
        for _ in range(args.rounds):
            out = subprocess.run([sys.executable, __file__, "--child", path, str(i), args.pool],
                                 capture_output=True, text=True)
            if out.returncode != 0:
                runs = None
                print(f"{query}\n    failed: {out.returncode} {out.stderr[-300:]}")
                break
            runs.append(json.loads(out.stdout.strip().splitlines()[-1]))
        if not runs:
            continue
        print(f"{query}\n    wall {statistics.median(r['wall'] for r in runs):.3f} s, "
              f"cpu {statistics.median(r['cpu'] for r in runs):.2f} s, "
              f"peak {max(r['peak_mb'] for r in runs):.0f} MB, rows {runs[0]['rows']}")
    print(f"load {os.getloadavg()}")


if __name__ == "__main__":
    main()
