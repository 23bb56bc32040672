"""The graph generators and the metadata report, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_generators.py [--nodes 1000000] [--per-node 3]
        [--meta-nodes 1000000] [--meta-keys 50]

Prints the relationship rate of `apoc.generate.ba(nodes, per-node, ...)` inside one transaction that is aborted
(target: at least 1M relationships/s), the same for `apoc.generate.ws(nodes, 6, 0.1, ...)`, and the time of
`apoc.meta.data()` on --meta-nodes nodes (10 labels) each carrying --meta-keys property keys (target: at most
2 s; the report samples each label combination), and the median time of `apoc.example.movies()` in a fresh
transaction that is aborted (target: at most 20 ms).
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


def movies_time(db, repeat=7):
    times = []
    for _ in range(repeat):
        tx = db.begin()
        try:
            t = time.perf_counter()
            result = tx.execute("CALL apoc.example.movies() YIELD nodes RETURN nodes").data()
            times.append(time.perf_counter() - t)
            assert result == [{"nodes": 169}], result
        finally:
            tx.abort()
    return sorted(times)[len(times) // 2]


def meta_data_time(folder, nodes, keys):
    db = pelmanor.open(os.path.join(folder, "meta.pmdb"))
    try:
        with db.bulk_writer() as w:
            for i in range(nodes):
                w.create_node([f"L{i % 10}"], {f"k{j}": i + j for j in range(keys)})
        with db.begin() as tx:
            query = "CALL apoc.meta.data() YIELD label RETURN count(*) AS c"
            assert tx.execute(query).data() == [{"c": 10 * keys}]
            t = time.perf_counter()
            tx.execute(query).data()
            return time.perf_counter() - t
    finally:
        db.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--per-node", type=int, default=3)
    ap.add_argument("--meta-nodes", type=int, default=1_000_000)
    ap.add_argument("--meta-keys", type=int, default=50)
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
            print(f"apoc.example.movies(): {movies_time(db) * 1000:.1f} ms (median of 7)")
        finally:
            db.close()
        elapsed = meta_data_time(folder, args.meta_nodes, args.meta_keys)
        print(f"apoc.meta.data() on {args.meta_nodes} nodes with {args.meta_keys} keys: {elapsed * 1000:.0f} ms")


if __name__ == "__main__":
    main()
