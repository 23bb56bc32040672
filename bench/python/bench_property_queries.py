"""Property-heavy queries over every :Person node: grouping by a computed key, string predicates and a
sorted top 10, timed on the power-law graph of bench/e2e (gen.py).

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_property_queries.py --nodes 100000 --edges 1000000
    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_property_queries.py --large

The graph is built once into --work (kept between runs, so a second build, such as the unchanged one,
can be timed on the same file). Each query runs once to warm up, then --rounds times;
the median and the spread (min-max) of the wall time (execute and convert to Python), the median
of the execute part alone and the median CPU time of all threads are printed beside the machine's load, with the answer's digest so
that two builds can be checked to answer alike.
"""

import argparse
import csv
import hashlib
import os
import resource
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import gen  # noqa: E402

import pelmanor  # noqa: E402

QUERIES = [
    ("bucket", "MATCH (p:Person) RETURN p.age / 10 AS bucket, avg(p.age) AS a, count(*) AS c ORDER BY bucket"),
    ("contains", "MATCH (p:Person) WHERE p.name CONTAINS 'son' RETURN count(*)"),
    ("contains_hit", "MATCH (p:Person) WHERE p.name CONTAINS 'ka' RETURN count(*)"),
    ("starts", "MATCH (p:Person) WHERE p.name STARTS WITH 'Ab' RETURN count(*)"),
    ("starts_hit", "MATCH (p:Person) WHERE p.name STARTS WITH 'Ka' RETURN count(*)"),
    ("top10", "MATCH (p:Person) RETURN p.id, p.name ORDER BY p.name, p.id LIMIT 10"),
    ("sort_all", "MATCH (p:Person) RETURN p.id, p.name ORDER BY p.name, p.id"),
]


def build(path, nodes, edges, work):
    persons, knows = gen.generate(os.path.join(work, "csv"), nodes, edges)
    db = pelmanor.open(path)
    with db.bulk_writer() as w:
        ids = []
        with open(persons, newline="") as f:
            rows = csv.reader(f)
            next(rows)
            for pid, name, age in rows:
                ids.append(w.create_node(["Person"], {"id": int(pid), "name": name, "age": int(age)}))
        with open(knows, newline="") as f:
            rows = csv.reader(f)
            next(rows)
            for src, dst, since in rows:
                w.create_edge(ids[int(src)], ids[int(dst)], "KNOWS", {"since": int(since)})
        w.create_index("person_id", "Person", "id")
    db.close()


def load_average():
    return os.getloadavg()[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--edges", type=int, default=1_000_000)
    ap.add_argument("--large", action="store_true", help="1M nodes, 10M relationships")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work", default="/tmp/pelmanor_property_bench")
    ap.add_argument("--only", default="", help="comma-separated query keys")
    args = ap.parse_args()
    if args.large:
        args.nodes, args.edges = 1_000_000, 10_000_000
    work = os.path.join(args.work, f"{args.nodes}_{args.edges}")
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "graph.pmdb")
    if not os.path.exists(path):
        t = time.perf_counter()
        build(path, args.nodes, args.edges, work)
        print(f"built {args.nodes:,} nodes / {args.edges:,} relationships in {time.perf_counter() - t:.1f} s")
    db = pelmanor.open(path)
    only = set(filter(None, args.only.split(",")))
    print(f"module {pelmanor.__file__}")
    for key, query in QUERIES:
        if only and key not in only:
            continue
        times = []
        cpus = []
        execs = []
        loads = []
        digest = ""
        for rep in range(args.rounds + 1):
            with db.begin() as tx:
                t = time.perf_counter()
                c = time.process_time()
                result = tx.execute(query)
                executed = time.perf_counter() - t
                rows = [tuple(r.values()) for r in result.data()]
                elapsed = time.perf_counter() - t
                cpu = time.process_time() - c
            if rep == 0:
                digest = hashlib.sha1(repr(rows).encode()).hexdigest()[:10]
                continue
            times.append(elapsed)
            execs.append(executed)
            cpus.append(cpu)
            loads.append(load_average())
        print(f"{key:13s} median {statistics.median(times) * 1e3:9.2f} ms  spread {min(times) * 1e3:8.2f}-"
              f"{max(times) * 1e3:8.2f} ms  execute {statistics.median(execs) * 1e3:8.2f} ms  cpu {statistics.median(cpus) * 1e3:8.2f} ms  load {statistics.median(loads):5.1f}  rows {len(rows)}  answer {digest}")
    db.close()
    print(f"peak RSS of the process {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:,.0f} MB")


if __name__ == "__main__":
    main()
