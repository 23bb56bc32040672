"""GQL queries against their Cypher twins on one generated graph, run against the module on PYTHONPATH:

    python3 bench/python/bench_gql_twins.py [--nodes N] [--rels M] [--repeat R] [--seed S]

The graph (default 100,000 nodes, 500,000 relationships) is loaded through a BulkWriter: nodes :V with
an integer property v, every third also :A; relationships :T or :U between random ends with a weight w.
Each pair below is run alternately `--repeat` times (default 7, after one warm-up run each) and the
medians printed in milliseconds with the ratio GQL / Cypher; both must give the same rows.
"""

import argparse
import os
import random
import statistics
import tempfile
import time

import pelmanor

PAIRS = [
    ("filter and aggregate",
     "MATCH (a:A)-[e:T]->(b) FILTER e.w > 2 RETURN count(*) AS c, sum(b.v) AS s",
     "MATCH (a:A)-[e:T]->(b) WITH * WHERE e.w > 2 RETURN count(*) AS c, sum(b.v) AS s"),
    ("two hops, grouped",
     "MATCH (a:A)-->(b)-->(c) WHERE c.v < 10 RETURN a.v % 7 AS k, count(*) AS n ORDER BY k",
     "MATCH (a:A)-->(b)-->(c) WHERE c.v < 10 RETURN a.v % 7 AS k, count(*) AS n ORDER BY k"),
    ("LET and ORDER BY LIMIT",
     "MATCH (a:A)-[e]->(b) LET s = a.v + b.v RETURN s ORDER BY s DESC LIMIT 10",
     "MATCH (a:A)-[e]->(b) WITH a, e, b, a.v + b.v AS s RETURN s ORDER BY s DESC LIMIT 10"),
    ("variable length",
     "MATCH (a:A {v: 7})-[e:T*1..3]->(b) RETURN count(*) AS c",
     "MATCH (a:A {v: 7})-[e:T*1..3]->(b) RETURN count(*) AS c"),
    ("one-edge group",
     "MATCH (a:A {v: 11})((x)-[r:U]->(y)){1,3}-->(b) RETURN count(*) AS c",
     "MATCH (a:A {v: 11})((x)-[r:U]->(y)){1,3}()-->(b) RETURN count(*) AS c"),
    ("type predicate",
     "MATCH (a:V) RETURN count(a.v IS INTEGER) AS c, sum(CASE WHEN a.v IS INTEGER THEN 1 ELSE 0 END) AS n",
     "MATCH (a:V) RETURN count(typename(a.v) = 'INTEGER') AS c, "
     "sum(CASE WHEN typename(a.v) = 'INTEGER' THEN 1 ELSE 0 END) AS n"),
]


def load(db, nodes, rels, rnd):
    with db.bulk_writer() as w:
        ids = [w.create_node(["V", "A"] if i % 3 == 0 else ["V"], {"v": i % 1000}) for i in range(nodes)]
        for _ in range(rels):
            w.create_edge(ids[rnd.randrange(nodes)], ids[rnd.randrange(nodes)], rnd.choice("TU"),
                          {"w": rnd.randrange(5)})


def timed(tx, text, dialect):
    t = time.perf_counter()
    rows = tx.execute(text, dialect=dialect).data()
    return time.perf_counter() - t, rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--rels", type=int, default=500_000)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="pelmanor-bench-") as folder:
        db = pelmanor.open(os.path.join(folder, "b.pmdb"))
        load(db, args.nodes, args.rels, random.Random(args.seed))
        print(f"{'query':24} {'GQL ms':>9} {'Cypher ms':>10} {'ratio':>7}")
        with db.begin() as tx:
            for name, gql_text, cypher_text in PAIRS:
                _, want = timed(tx, cypher_text, None)
                _, got = timed(tx, gql_text, "gql")
                if sorted(map(repr, got)) != sorted(map(repr, want)):
                    raise SystemExit(f"{name}: GQL and Cypher disagree")
                g, c = [], []
                for _ in range(args.repeat):
                    g.append(timed(tx, gql_text, "gql")[0])
                    c.append(timed(tx, cypher_text, None)[0])
                gm, cm = statistics.median(g), statistics.median(c)
                print(f"{name:24} {gm * 1e3:9.2f} {cm * 1e3:10.2f} {gm / cm:7.3f}")
        db.close()


if __name__ == "__main__":
    main()
