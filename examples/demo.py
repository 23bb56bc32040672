"""A walk through pelmanor: bulk-load a generated graph, make it durable, close, reopen, and query it.

Run it through ./scripts/demo.sh, which builds and installs the module first.
"""

import os
import random
import sys
import tempfile
import time

import pelmanor

NODES = int(os.environ.get("PELMANOR_DEMO_NODES", "100000"))
EDGES = int(os.environ.get("PELMANOR_DEMO_EDGES", "500000"))


def step(label, started):
    print(f"  {label:<44} {time.perf_counter() - started:8.3f} s")


def file_report(folder):
    for name in sorted(os.listdir(folder)):
        size = os.path.getsize(os.path.join(folder, name))
        print(f"    {name:<40} {size:>12,} bytes")


def main():
    rng = random.Random(42)
    with tempfile.TemporaryDirectory(prefix="pelmanor-demo-") as folder:
        path = os.path.join(folder, "social.pmdb")
        print(f"pelmanor demo: {NODES:,} people, {EDGES:,} relationships in {path}")

        t = time.perf_counter()
        db = pelmanor.open(path)
        step("open a new database", t)

        t = time.perf_counter()
        ids = []
        with db.bulk_writer() as writer:
            for i in range(NODES):
                labels = ["Person"] if i % 10 else ["Person", "Admin"]
                props = {"name": f"person-{i}", "age": rng.randint(18, 90), "score": rng.random()}
                ids.append(writer.create_node(labels, props))
            step(f"bulk-load {NODES:,} nodes", t)
            t = time.perf_counter()
            for _ in range(EDGES):
                a, b = rng.choice(ids), rng.choice(ids)
                if rng.random() < 0.5:
                    writer.create_edge(a, b, "KNOWS", {})
                else:
                    writer.create_edge(a, b, "FOLLOWS", {"since": rng.randint(2000, 2026)})
            step(f"bulk-load {EDGES:,} relationships", t)
            writer.create_index("person_name", "Person", "name")
            t = time.perf_counter()
        step("commit the bulk load (made durable)", t)

        t = time.perf_counter()
        with db.begin() as tx:
            pass
        step("an empty write transaction", t)

        t = time.perf_counter()
        db.flush()
        step("flush (checkpoint)", t)

        t = time.perf_counter()
        db.close()
        step("close", t)
        print("  files on disk:")
        file_report(folder)

        t = time.perf_counter()
        db = pelmanor.open(path)
        step("reopen (load and rebuild the graph)", t)

        queries = [
            ("people by age band (aggregation)",
             "MATCH (p:Person) RETURN p.age / 10 * 10 AS band, count(*) AS people "
             "ORDER BY band LIMIT 5", None),
            ("friends of friends of one person (2 hops)",
             "MATCH (a:Person {name: $name})-[:KNOWS]->()-[:KNOWS]->(c) "
             "RETURN count(DISTINCT c) AS reach", {"name": "person-7"}),
            ("a write: tag the admins",
             "MATCH (a:Admin) WHERE a.age > 80 SET a.senior = true RETURN count(a) AS tagged", None),
        ]
        with db.begin() as tx:
            for label, query, params in queries:
                t = time.perf_counter()
                try:
                    result = tx.execute(query, params)
                except pelmanor.PelmanorError as e:
                    step(f"{label}: {e}", t)
                    continue
                step(label, t)
                for row in result.data()[:5]:
                    print(f"    {row}")
                if result.stats:
                    print(f"    stats: {result.stats}")
        db.close()
        print("done.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
