"""Multi-hop analytical queries over many paths, pelmanor beside the embedded peer kuzu, answers compared.

    PYTHONPATH=build/dev/src/python python3 bench/python/bench_multihop.py              # 100k / 1M
    PYTHONPATH=build/dev/src/python python3 bench/python/bench_multihop.py --large      # 1M / 10M
    PYTHONPATH=build/dev/src/python python3 bench/python/bench_multihop.py --cpus 2     # pin to CPUs 0-1
    PYTHONPATH=build/dev/src/python python3 bench/python/bench_multihop.py --family     # the wider family

The graph: :Person nodes (id, name, age, city) and :KNOWS relationships (weight, since) between random
distinct ends, the same on both sides (a fixed seed). Both stores are built once into --work and kept there, so that
another build of pelmanor (another PYTHONPATH) times the same files. Each query runs once to warm up, then
--rounds times; the median wall time (execute and convert to Python) and the median process CPU time are
printed with the machine's load average, and the answers of the two sides are compared (floats to 1e-9
relative).

--cpus N pins this process (and so both engines' worker threads) to the first N CPUs and tells the peer to
use N threads; the same can be had from outside with `taskset -c 0-1 python3 ...` plus `--cpus 2`. Without
it both sides use every CPU the process may run on. `--sides pelmanor` skips the peer (to compare two builds
of pelmanor, alternate runs of the script under two PYTHONPATHs and read the pelmanor column).

--family runs FAMILY instead of QUERIES: the wider family the shapes above stand for (three hops, either
direction or undirected, relationship properties, DISTINCT, ORDER BY/LIMIT, variable length). Where the peer
takes a relationship twice in one path (it does not keep each relationship once per pattern), its answer
differs from the Cypher one by those paths; the answers column then says so. --timeout caps the peer's time
per query (its own query timeout), shown as "timeout".
"""

import argparse
import glob
import math
import os
import random
import statistics
import sys
import time

CITIES = ["Oslo", "Bergen", "Lima", "Quito", "Accra", "Hanoi", "Perth", "Cork", "Turin", "Graz",
          "Porto", "Riga", "Tartu", "Lyon", "Kyoto", "Dakar", "Cusco", "Split", "Basel", "Malmo"]

QUERIES = [
    ("far_group", "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.city AS k, count(*) AS c ORDER BY k"),
    ("near_group", "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.city AS k, count(*) AS c ORDER BY k"),
    ("near_group_unlabelled", "MATCH (a)-[:KNOWS]->(b) RETURN a.city AS k, count(*) AS c ORDER BY k"),
    ("filter_near_avg_far", "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 40 "
                            "RETURN b.city AS k, avg(b.age) AS c ORDER BY k"),
    ("two_hop_count", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN count(*) AS c"),
    ("two_hop_unlabelled", "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*) AS c"),
    ("two_hop_filters", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
                        "WHERE a.age < 30 AND c.city = 'Oslo' RETURN count(*) AS c"),
    ("two_hop_group_far", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
                          "RETURN c.city AS k, count(*) AS c ORDER BY k"),
    ("rel_bound_agg", "MATCH (a:Person)-[r:KNOWS]->(b:Person) "
                      "RETURN a.city AS k, count(*) AS c, min(b.age) AS m ORDER BY k"),
    ("unwind_seeks", "UNWIND range(1, 5000) AS i MATCH (p:Person {id: i})-[:KNOWS]->(q:Person) "
                     "RETURN count(q) AS c"),
    ("function_predicate", "MATCH (p:Person) WHERE lower(p.name) STARTS WITH 'p1' RETURN count(*) AS c"),
    ("collect_per_group", "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id < 5000 "
                          "RETURN a.id AS k, size(collect(b.city)) AS c ORDER BY k LIMIT 3"),
    ("distinct_far", "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 60 RETURN count(DISTINCT b) AS c"),
    ("triangle_count", "MATCH (a)-->(b)-->(c)-->(a) RETURN count(*) AS c"),
    ("triangle_typed", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(a) "
                       "RETURN count(*) AS c"),
    ("triangle_closing_filter", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[r:KNOWS]->(a) "
                                "WHERE r.since < 2000 RETURN count(*) AS c"),
    ("triangle_nodes", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(a) "
                       "WHERE a.id < 20000 RETURN a.id, b.id, c.id ORDER BY a.id, b.id, c.id"),
    ("varlen_filters", "MATCH (a:Person)-[:KNOWS*1..2]->(b:Person) WHERE a.id < 1000 AND b.age > 50 "
                       "RETURN count(*) AS c"),
]

# The family: each line a shape of the wider family, on the same graph.
FAMILY = [
    ("three_hop_count", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) "
                        "RETURN count(*) AS c"),
    ("three_hop_unlabelled", "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(d) RETURN count(*) AS c"),
    ("three_hop_filter_last", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) "
                              "WHERE d.city = 'Oslo' RETURN count(*) AS c"),
    ("three_hop_filter_ends", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) "
                              "WHERE a.age < 30 AND d.age > 70 RETURN count(*) AS c"),
    ("three_hop_mixed", "MATCH (a:Person)-[:KNOWS]->(b:Person)<-[:KNOWS]-(c:Person)-[:KNOWS]->(d:Person) "
                        "RETURN count(*) AS c"),
    ("three_hop_group_far", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) "
                            "RETURN d.city AS k, count(*) AS c ORDER BY k"),
    ("three_hop_group_start", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) "
                              "RETURN a.city AS k, count(*) AS c ORDER BY k"),
    ("three_hop_rel_group", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[r:KNOWS]->(d:Person) "
                            "WHERE r.weight > 0.5 RETURN d.city AS k, count(*) AS c ORDER BY k"),
    ("three_hop_distinct", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) "
                           "WHERE a.age > 70 RETURN count(DISTINCT d) AS c"),
    ("two_hop_undirected", "MATCH (a:Person)-[:KNOWS]-(b:Person)-[:KNOWS]-(c:Person) RETURN count(*) AS c"),
    ("two_hop_incoming_group", "MATCH (a:Person)<-[:KNOWS]-(b:Person)<-[:KNOWS]-(c:Person) "
                               "RETURN c.city AS k, count(*) AS c ORDER BY k"),
    ("two_hop_rel_filters", "MATCH (a:Person)-[r1:KNOWS]->(b:Person)-[r2:KNOWS]->(c:Person) "
                            "WHERE r1.weight > 0.5 AND r2.since < 2015 RETURN count(*) AS c"),
    ("two_hop_rel_group", "MATCH (a:Person)-[r:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE r.weight > 0.5 "
                          "RETURN c.city AS k, count(*) AS c ORDER BY k"),
    ("two_hop_distinct", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.age > 70 "
                         "RETURN count(DISTINCT c) AS c"),
    ("two_hop_order_limit", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
                            "RETURN a.id AS k, count(*) AS c ORDER BY c DESC, k LIMIT 5"),
    ("varlen_count", "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) RETURN count(*) AS c"),
    ("one_hop_rel_group_far", "MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE r.weight > 0.5 "
                              "RETURN b.city AS k, count(*) AS c ORDER BY k"),
    ("one_hop_rel_group_near", "MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE r.weight > 0.5 "
                               "RETURN a.city AS k, count(*) AS c ORDER BY k"),
    ("one_hop_rel_distinct", "MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE r.weight > 0.5 "
                             "RETURN count(DISTINCT b) AS c"),
    ("two_hop_group_middle", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
                             "RETURN b.city AS k, count(*) AS c ORDER BY k"),
    ("two_hop_avg_far", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
                        "RETURN c.city AS k, avg(c.age) AS c ORDER BY k"),
    ("two_hop_max_far_by_start", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
                                 "RETURN a.city AS k, max(c.age) AS c ORDER BY k"),
    ("two_hop_middle_and_far_by_start", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
                                        "RETURN a.city AS k, min(b.age) AS m, avg(c.age) AS c ORDER BY k"),
    ("two_hop_rel_distinct", "MATCH (a:Person)-[r:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE r.weight > 0.5 "
                             "RETURN count(DISTINCT c) AS c"),
    ("three_hop_group_turn", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) "
                             "RETURN c.city AS k, count(*) AS c ORDER BY k"),
    ("three_hop_group_middle", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) "
                               "RETURN b.city AS k, count(*) AS c ORDER BY k"),
    ("one_hop_keys_both_ends", "MATCH (a:Person)-[:KNOWS]->(b:Person) "
                               "RETURN a.city AS k1, b.city AS k2, count(*) AS c ORDER BY k1, k2 LIMIT 5"),
    ("two_hop_keys_both_ends", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) "
                               "RETURN a.city AS k1, c.city AS k2, count(*) AS c ORDER BY k1, k2 LIMIT 5"),
    ("one_hop_rel_avg_near", "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a.city AS k, avg(r.weight) AS c ORDER BY k"),
    ("one_hop_rel_max_far", "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN b.city AS k, max(r.since) AS c ORDER BY k"),
    ("one_hop_same_city", "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.city = b.city RETURN count(*) AS c"),
    ("one_hop_distinct_start_by_far", "MATCH (a:Person)-[:KNOWS]->(b:Person) "
                                      "RETURN b.city AS k, count(DISTINCT a) AS c ORDER BY k"),
    ("two_hop_distinct_start", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE c.age > 70 "
                               "RETURN count(DISTINCT a) AS c"),
    ("one_hop_ends_ordered", "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age < b.age RETURN count(*) AS c"),
    ("two_hop_same_city_ends", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.city = c.city "
                               "RETURN count(*) AS c"),
    ("one_hop_rel_max_by_age", "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a.age AS k, max(r.weight) AS c "
                               "ORDER BY k LIMIT 5"),
    ("one_hop_incoming_rel_sum", "MATCH (a:Person)<-[r:KNOWS]-(b:Person) RETURN a.city AS k, sum(r.since) AS c "
                                 "ORDER BY k"),
    ("keys_both_ends_far_filter", "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.age > 60 "
                                  "RETURN a.city AS k1, b.city AS k2, count(*) AS c ORDER BY k1, k2 LIMIT 5"),
    # Keys that differ from node to node: a group per node.
    ("far_unique_key_top", "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.id AS k, count(*) AS c ORDER BY k LIMIT 3"),
    ("far_unique_key_by_count", "MATCH (a:Person)-[:KNOWS]->(b:Person) "
                                "RETURN b.id AS k, count(*) AS c ORDER BY c DESC, k LIMIT 3"),
    ("far_unique_key_all", "MATCH (a:Person)-[:KNOWS]->(b:Person) WITH b.id AS k, count(*) AS c "
                           "RETURN count(*) AS n, sum(c) AS s"),
    ("far_name_top", "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.name AS k, count(*) AS c ORDER BY k LIMIT 3"),
    ("far_unique_key_far_max", "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.id AS k, max(b.age) AS c "
                               "ORDER BY k LIMIT 3"),
    ("far_unique_key_start_min", "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.id AS k, min(a.age) AS c "
                                 "ORDER BY k LIMIT 3"),
    ("start_unique_key_rel_max", "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a.id AS k, max(r.weight) AS c "
                                 "ORDER BY k LIMIT 3"),
]


def load_average():
    return "%.1f %.1f %.1f" % os.getloadavg()


def generate(folder, nodes, rels, seed=97):
    """persons.csv and knows.csv in `folder` (made once; kept)."""
    persons = os.path.join(folder, "persons.csv")
    knows = os.path.join(folder, "knows.csv")
    if os.path.exists(persons) and os.path.exists(knows):
        return persons, knows
    rng = random.Random(seed)
    with open(persons + ".tmp", "w") as f:
        f.write("id,name,age,city\n")
        for i in range(nodes):
            f.write(f"{i},P{rng.randrange(nodes)},{rng.randrange(18, 81)},{CITIES[rng.randrange(len(CITIES))]}\n")
    with open(knows + ".tmp", "w") as f:
        f.write("src,dst,weight,since\n")
        for _ in range(rels):
            # No self-loops: the peer may take one relationship twice in a pattern (a)-[]->(b)-[]->(c) where
            # Cypher takes each once, so the answers would differ by the loops.
            src = rng.randrange(nodes)
            dst = rng.randrange(nodes - 1)
            dst += dst >= src
            f.write(f"{src},{dst},{rng.random():.6f},{rng.randrange(1990, 2026)}\n")
    os.replace(persons + ".tmp", persons)
    os.replace(knows + ".tmp", knows)
    return persons, knows


def read_csv(path):
    with open(path) as f:
        next(f)
        for line in f:
            yield line.rstrip("\n").split(",")


class PelmanorSide:
    name = "pelmanor"

    def __init__(self, folder, persons, knows):
        import pelmanor
        path = os.path.join(folder, "graph.pmdb")
        if not os.path.exists(path):
            db = pelmanor.open(path + ".tmp")
            with db.bulk_writer() as w:
                ids = [w.create_node(["Person"], {"id": int(i), "name": n, "age": int(a), "city": c})
                       for i, n, a, c in read_csv(persons)]
                for s, d, wt, since in read_csv(knows):
                    w.create_edge(ids[int(s)], ids[int(d)], "KNOWS", {"weight": float(wt), "since": int(since)})
                w.create_index("person_id", "Person", "id")
            db.close()
            os.replace(path + ".tmp", path)
            # The closed store's logs under the temporary name hold nothing the data file lacks.
            for leftover in glob.glob(glob.escape(path + ".tmp") + ".*"):
                os.unlink(leftover)
        self.db = pelmanor.open(path)

    def run(self, query):
        with self.db.begin() as tx:
            return [tuple(r.values()) for r in tx.execute(query).data()]


class KuzuSide:
    name = "kuzu"

    def __init__(self, folder, persons, knows, threads, timeout):
        import kuzu
        path = os.path.join(folder, "graph.kuzu")
        fresh = not os.path.exists(path)
        self.db = kuzu.Database(path)
        self.conn = kuzu.Connection(self.db, num_threads=threads) if threads else kuzu.Connection(self.db)
        if fresh:
            self.conn.execute("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, city STRING, "
                              "PRIMARY KEY(id))")
            self.conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, weight DOUBLE, since INT64)")
            self.conn.execute(f"COPY Person FROM '{persons}' (HEADER=true)")
            self.conn.execute(f"COPY KNOWS FROM '{knows}' (HEADER=true)")
        if timeout:
            self.conn.set_query_timeout(int(timeout * 1000))

    def run(self, query):
        return [tuple(r) for r in self.conn.execute(query).get_all()]


def same(a, b):
    if len(a) != len(b):
        return False
    for ra, rb in zip(a, b):
        if len(ra) != len(rb):
            return False
        for x, y in zip(ra, rb):
            if isinstance(x, float) or isinstance(y, float):
                if not math.isclose(x, y, rel_tol=1e-9, abs_tol=1e-12):
                    return False
            elif x != y:
                return False
    return True


def measure(side, query, rounds, slow):
    """The answer, the median wall and CPU ms, and whether the warm-up alone stands for them (a query slower
    than `slow` seconds is timed once)."""
    t0, c0 = time.perf_counter(), time.process_time()
    answer = side.run(query)  # warm-up
    if slow and time.perf_counter() - t0 > slow:
        return answer, (time.perf_counter() - t0) * 1000, (time.process_time() - c0) * 1000, True
    walls, cpus = [], []
    for _ in range(rounds):
        t0, c0 = time.perf_counter(), time.process_time()
        side.run(query)
        walls.append(time.perf_counter() - t0)
        cpus.append(time.process_time() - c0)
    return answer, statistics.median(walls) * 1000, statistics.median(cpus) * 1000, False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--rels", type=int, default=1_000_000)
    ap.add_argument("--large", action="store_true", help="1M nodes, 10M relationships")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpus", type=int, default=0, help="pin to the first N CPUs (0: all)")
    ap.add_argument("--sides", default="pelmanor,kuzu")
    ap.add_argument("--only", default="", help="comma-separated query keys")
    ap.add_argument("--work", default="/tmp/bench_multihop")
    ap.add_argument("--slow", type=float, default=30,
                    help="a query whose warm-up takes longer is timed once, marked * (0: always --rounds)")
    ap.add_argument("--family", action="store_true", help="run the family list instead of the shapes")
    ap.add_argument("--timeout", type=float, default=120, help="the peer's time cap per query, seconds (0: none)")
    args = ap.parse_args()
    if args.large:
        args.nodes, args.rels = 1_000_000, 10_000_000
    if args.cpus:
        os.sched_setaffinity(0, set(range(args.cpus)))
    folder = os.path.join(args.work, f"{args.nodes}_{args.rels}")
    os.makedirs(folder, exist_ok=True)
    t = time.perf_counter()
    persons, knows = generate(folder, args.nodes, args.rels)
    sides = []
    for name in args.sides.split(","):
        if name == "pelmanor":
            sides.append(PelmanorSide(folder, persons, knows))
        elif name == "kuzu":
            sides.append(KuzuSide(folder, persons, knows, args.cpus, args.timeout))
    cpus = len(os.sched_getaffinity(0))
    print(f"# {args.nodes} Person / {args.rels} KNOWS, {cpus} CPUs, ready in {time.perf_counter() - t:.1f} s; "
          f"medians of {args.rounds}; load {load_average()}")
    print("| shape | " + " | ".join(f"{s.name} ms (cpu)" for s in sides)
          + (" | ratio | answers |" if len(sides) == 2 else " |"))
    print("|---" * (len(sides) + 1 + (2 if len(sides) == 2 else 0)) + "|")
    only = set(filter(None, args.only.split(",")))
    for key, query in FAMILY if args.family else QUERIES:
        if only and key not in only:
            continue
        cells, answers, walls = [], [], []
        for side in sides:
            try:
                answer, wall, cpu, once = measure(side, query, args.rounds, args.slow)
            except Exception as e:  # a side that cannot run the query shows its error
                answers.append(None)
                walls.append(None)
                message = str(e).splitlines()[0] if str(e) else type(e).__name__
                cells.append("timeout" if "interrupt" in message.lower() or "timeout" in message.lower()
                             else f"error: {message[:60]}")
                continue
            answers.append(answer)
            walls.append(wall)
            cells.append(f"{wall:,.0f} ({cpu:,.0f})" + ("*" if once else ""))
        line = f"| {key} | " + " | ".join(cells)
        if len(sides) == 2:
            ratio = f"{walls[0] / walls[1]:.2f}" if None not in walls and walls[1] > 0 else "-"
            agree = "-" if None in answers else ("equal" if same(answers[0], answers[1]) else
                                                 f"DIFFER {answers[0][:3]} / {answers[1][:3]}")
            line += f" | {ratio} | {agree}"
        print(line + f" |  load {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
