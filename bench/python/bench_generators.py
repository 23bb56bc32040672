"""The graph generators, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_generators.py [--nodes 1000000] [--per-node 3]

Prints the relationship rate of `apoc.generate.ba(nodes, per-node, ...)` inside one transaction that is rolled
back (target: at least 1M relationships/s), and the same for `apoc.generate.ws(nodes, 6, 0.1, ...)`.
"""

import argparse
import os
import tempfile
import time

import pelmanor


def rate(db, query):
    tx = db.begin()
    try:
        t = time.perf_counter()
        result = tx.execute(query)
        result.data()
        elapsed = time.perf_counter() - t
        return result.stats.get("relationships_created", 0), elapsed
    finally:
        tx.abort()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--per-node", type=int, default=3)
    args = ap.parse_args()
    print(f"load: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as folder:
        db = pelmanor.open(os.path.join(folder, "g.pmdb"))
        try:
            for name, query in [
                ("ba", f"CALL apoc.generate.ba({args.nodes}, {args.per_node}, 'N', 'E')"),
                ("ws", f"CALL apoc.generate.ws({args.nodes}, 6, 0.1, 'N', 'E')"),
            ]:
                rels, elapsed = rate(db, query)
                print(f"apoc.generate.{name}: {rels} relationships in {elapsed:.2f} s, "
                      f"{rels / elapsed / 1e6:.2f}M relationships/s")
        finally:
            db.close()


if __name__ == "__main__":
    main()
