"""Virtual graphs, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_virtual_graphs.py [--nodes 1000000]
        [--rels 3000000] [--doc-mb 10]

Prints
  - `apoc.nodes.group(['*'], ['city'])` over --nodes nodes spread over 100 cities with --rels relationships
    (loaded through BulkWriter), in nodes/s (target: at least 2M nodes/s);
  - `apoc.graph.fromDocument` of a JSON document of about --doc-mb megabytes (a list of people, each with
    an address object and a list of two pet objects) in MB/s (target: at least 50 MB/s), beside Python's
    json.loads of the same text.
"""

import argparse
import json
import os
import random
import tempfile
import time

import pelmanor


def best_of(fn, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def bench_group(folder, nodes, rels):
    db = pelmanor.open(os.path.join(folder, "g.pmdb"))
    w = db.bulk_writer()
    ids = [w.create_node(["U"], {"city": f"c{i % 100}", "age": i % 90}) for i in range(nodes)]
    rng = random.Random(5)
    for _ in range(rels):
        w.create_edge(ids[rng.randrange(nodes)], ids[rng.randrange(nodes)], "K", {})
    w.commit()

    def run():
        with db.begin() as tx:
            tx.execute("CALL apoc.nodes.group(['*'], ['city']) YIELD node RETURN count(*)").data()

    s = best_of(run)
    print(f"apoc.nodes.group  {nodes:,} nodes, {rels:,} rels, 100 cities: {s:.3f} s, "
          f"{nodes / s / 1e6:.2f}M nodes/s (target >= 2M nodes/s)")
    db.close()


def bench_document(folder, mb):
    people = []
    size = 0
    i = 0
    while size < mb * 1024 * 1024:
        person = {"id": i, "type": "Person", "name": f"person {i}", "age": i % 90,
                  "address": {"id": f"a{i}", "type": "Address", "city": f"city {i % 100}", "zip": 1000 + i % 9000},
                  "pets": [{"id": f"p{i}x", "type": "Pet", "kind": "cat"}, {"id": f"p{i}y", "type": "Pet", "kind": "dog"}]}
        people.append(person)
        size += len(json.dumps(person)) + 2
        i += 1
    text = json.dumps(people)
    megabytes = len(text) / (1024 * 1024)
    db = pelmanor.open(os.path.join(folder, "d.pmdb"))

    def run():
        with db.begin() as tx:
            tx.execute("CALL apoc.graph.fromDocument($d, {}) YIELD graph RETURN size(graph.nodes)", {"d": text}).data()

    s = best_of(run)
    py = best_of(lambda: json.loads(text))
    print(f"apoc.graph.fromDocument  {megabytes:.1f} MB: {s:.3f} s, {megabytes / s:.1f} MB/s (target >= 50 MB/s)")
    print(f"python json.loads        same text: {py:.3f} s, {megabytes / py:.1f} MB/s")
    db.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rels", type=int, default=3_000_000)
    ap.add_argument("--doc-mb", type=float, default=10)
    args = ap.parse_args()
    print("load:", os.getloadavg())
    with tempfile.TemporaryDirectory() as folder:
        bench_group(folder, args.nodes, args.rels)
        bench_document(folder, args.doc_mb)


if __name__ == "__main__":
    main()
