"""The gds stream route end to end: what a per-node stream costs over the algorithm itself, run against
the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_gds_stream.py [--nodes 1000000] [--rounds 5]

A graph of --nodes nodes, each with two outgoing relationships, is projected once; then each query runs
--rounds times after one warm-up run, and the median wall time (with the spread and the machine's load)
is printed. The stats call of the same algorithm runs the same computation and answers one row: the
difference to the stream call is the cost of the stream's rows.
"""

import argparse
import os
import statistics
import tempfile
import time

import pelmanor

QUERIES = [
    "CALL gds.pageRank.stats('g') YIELD centralityDistribution RETURN 1",
    "CALL gds.pageRank.stream('g') YIELD nodeId, score RETURN count(*)",
    "CALL gds.pageRank.stream('g') YIELD nodeId RETURN count(*)",
    "CALL gds.wcc.stats('g') YIELD componentCount RETURN componentCount",
    "CALL gds.wcc.stream('g') YIELD nodeId, componentId RETURN count(*)",
    "CALL gds.degree.stream('g') YIELD nodeId, score RETURN count(*)",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        db = pelmanor.open(os.path.join(folder, "g.pmdb"))
        t = time.perf_counter()
        with db.begin() as tx:
            tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i})", {"n": args.nodes})
            for step in ("i * 7 + 1", "i + 13"):
                tx.execute(f"MATCH (a:P) WITH a, a.i AS i MATCH (b:P {{i: ({step}) % $n}}) CREATE (a)-[:R]->(b)",
                           {"n": args.nodes})
            tx.commit()
        print(f"graph of {args.nodes} nodes built in {time.perf_counter() - t:.1f} s")
        with db.begin() as tx:
            tx.execute("CALL gds.graph.project('g', 'P', 'R')").data()
            for q in QUERIES:
                tx.execute(q).data()
                times = []
                for _ in range(args.rounds):
                    t0 = time.perf_counter()
                    tx.execute(q).data()
                    times.append(time.perf_counter() - t0)
                print(f"{statistics.median(times):7.3f} s  ({min(times):.3f}-{max(times):.3f}, "
                      f"load {os.getloadavg()[0]:.1f})  {q}")
        db.close()


if __name__ == "__main__":
    main()
