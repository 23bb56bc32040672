"""CALL of the database procedures, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_procedures.py [--nodes 1000000]

Prints
  - the per-input-row overhead of `UNWIND range(1, 100000) AS i CALL db.info() YIELD id RETURN count(*)`
    over the same UNWIND without the CALL (target: under 2 us per row);
  - the time of `CALL db.schema.nodeTypeProperties()` on --nodes nodes spread over 20 labels, each with
    three properties (target: under 100 ms; the report samples at most 10,000 nodes per label);
  - the record-to-row conversion figures of the C++ benchmark bench_procedures when it was built
    (-DPELMANOR_BUILD_BENCH=ON): one million (nodeId, score) records on 1 and 8 workers, both columns and
    nodeId alone (target: 8 workers at least 4x one worker; nodeId alone cheaper than both);
  - extended procedures: the per-row dispatch rate of
    `UNWIND range(1, 1000000) AS i CALL apoc.util.validate(false, 'x', []) RETURN count(*)` (target: at
    least 5M rows/s); `apoc.load.json` of a JSON-lines file of --json-mb megabytes (target: at least
    100 MB/s), beside Python's json.loads over the same lines; `apoc.meta.stats()` on the --nodes graph
    (target: at most 20 ms);
  - on a random graph of --walk-nodes nodes and --walk-rels relationships (two types) plus a hub of degree
    10,000: `apoc.stats.degrees()` (target: at most 1 s), `apoc.search.nodeAll({P: 'name'}, '=', 'x')`
    (target: at least 5M nodes/s) and `apoc.neighbors.byhop(hub, '', 3)` (target: at most 200 ms);
  - path procedures on a --grid x --grid grid (right and down relationships, integer weights 1 to 9):
    `apoc.path.subgraphNodes` from a corner (target: at most 1.5 s on 1000 x 1000) and `apoc.algo.dijkstra`
    corner to corner (target: at most 2 s); on a random graph of --simple-nodes nodes and average degree 8,
    `apoc.algo.allSimplePaths` with maxNodes 6, 7 and 8 beside the same depth-first walk without the
    pruning (`apoc.path.expandConfig` to the same depth, every path counted), and their ratio.
    --only-paths runs these figures alone.
"""

import argparse
import glob
import json
import os
import subprocess
import tempfile
import time

import pelmanor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def best_of(fn, repeat):
    fn()  # warm up
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def per_row_overhead(tx, rows, repeat):
    with_call = f"UNWIND range(1, {rows}) AS i CALL db.info() YIELD id RETURN count(*) AS c"
    without = f"UNWIND range(1, {rows}) AS i RETURN count(*) AS c"
    assert tx.execute(with_call).data() == [{"c": rows}]
    t_call = best_of(lambda: tx.execute(with_call), repeat)
    t_base = best_of(lambda: tx.execute(without), repeat)
    return t_call, t_base, (t_call - t_base) / rows


def schema_report(folder, nodes, repeat):
    """The schema report and apoc.meta.stats() on `nodes` nodes in 20 labels."""
    db = pelmanor.open(os.path.join(folder, "schema.pmdb"))
    try:
        with db.bulk_writer() as w:
            for i in range(nodes):
                w.create_node([f"L{i % 20}"], {"id": i, "name": f"n{i}", "score": i * 0.5})
        with db.begin() as tx:
            query = "CALL db.schema.nodeTypeProperties()"
            got = tx.execute(query).data()
            assert len(got) == 60, len(got)
            t_report = best_of(lambda: tx.execute(query), repeat)
            stats = "CALL apoc.meta.stats() YIELD nodeCount RETURN nodeCount"
            assert tx.execute(stats).data() == [{"nodeCount": nodes}]
            return t_report, best_of(lambda: tx.execute(stats), repeat)
    finally:
        db.close()


def validate_rate(tx, rows, repeat):
    query = f"UNWIND range(1, {rows}) AS i CALL apoc.util.validate(false, 'x', []) RETURN count(*) AS c"
    assert tx.execute(query).data() == [{"c": rows}]
    return rows / best_of(lambda: tx.execute(query), repeat)


def load_json_rate(folder, tx, megabytes, repeat):
    """apoc.load.json over a JSON-lines file of about `megabytes` MB, and json.loads over the same lines."""
    path = os.path.join(folder, "lines.json")
    line_count = 0
    with open(path, "w", encoding="utf-8") as f:
        size = 0
        while size < megabytes * 1_000_000:
            line = json.dumps({"id": line_count, "name": f"person {line_count}", "score": line_count * 0.25,
                               "tags": ["a", "b", str(line_count % 97)], "active": line_count % 2 == 0,
                               "address": {"city": "Town", "zip": f"{line_count % 100000:05d}"}}) + "\n"
            f.write(line)
            size += len(line)
            line_count += 1
    size = os.path.getsize(path)
    query = "CALL apoc.load.json($f) YIELD value RETURN count(*) AS c"
    assert tx.execute(query, {"f": path}).data() == [{"c": line_count}]
    t_engine = best_of(lambda: tx.execute(query, {"f": path}), repeat)

    def python_loads():
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    t_python = best_of(python_loads, repeat)
    return size, line_count, t_engine, t_python


def conversion_figures():
    found = glob.glob(os.path.join(ROOT, "build", "*", "bench", "bench_procedures"))
    if not found:
        return None
    out = subprocess.run([found[0], "--benchmark_filter=RecordsToRows", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    return "\n".join(line for line in out.splitlines() if "_median" in line or line.startswith("---"))


def walk_figures(folder, nodes, rels, repeat):
    import random
    rng = random.Random(74)
    db = pelmanor.open(os.path.join(folder, "walks.pmdb"))
    try:
        with db.bulk_writer() as w:
            for i in range(nodes):
                w.create_node(["P"], {"name": f"n{i}"})
            for _ in range(rels):
                w.create_edge(rng.randrange(nodes), rng.randrange(nodes), "K" if rng.random() < 0.7 else "L")
            for _ in range(10_000):
                w.create_edge(0, rng.randrange(1, nodes), "K")
        with db.begin() as tx:
            degrees = "CALL apoc.stats.degrees() YIELD type RETURN count(*) AS c"
            assert tx.execute(degrees).data() == [{"c": 4}]
            t_degrees = best_of(lambda: tx.execute(degrees), repeat)
            search = "CALL apoc.search.nodeAll({P: 'name'}, '=', 'x') YIELD node RETURN count(*) AS c"
            assert tx.execute(search).data() == [{"c": 0}]
            t_search = best_of(lambda: tx.execute(search), repeat)
            # The hub is the first node made; it is found by its id, not by a scan of the names.
            byhop = "MATCH (h) WHERE id(h) = 0 CALL apoc.neighbors.byhop(h, '', 3) YIELD nodes RETURN size(nodes) AS n"
            levels = [r["n"] for r in tx.execute(byhop).data()]
            t_byhop = best_of(lambda: tx.execute(byhop), repeat)
            return t_degrees, nodes / t_search, t_byhop, levels
    finally:
        db.close()


def path_figures(folder, side, simple_nodes, repeat):
    import random
    rng = random.Random(73)
    db = pelmanor.open(os.path.join(folder, "paths.pmdb"))
    out = {}
    try:
        with db.bulk_writer() as w:
            for i in range(side * side):
                w.create_node(["G"], {})
            for r in range(side):
                for c in range(side):
                    i = r * side + c
                    if c + 1 < side:
                        w.create_edge(i, i + 1, "E", {"w": rng.randint(1, 9)})
                    if r + 1 < side:
                        w.create_edge(i, i + side, "E", {"w": rng.randint(1, 9)})
        last = side * side - 1
        with db.begin() as tx:
            sub = "MATCH (s) WHERE id(s) = 0 CALL apoc.path.subgraphNodes(s, {}) YIELD node RETURN count(*) AS c"
            assert tx.execute(sub).data() == [{"c": side * side}]
            out["subgraph"] = best_of(lambda: tx.execute(sub), repeat)
            dij = (f"MATCH (s), (t) WHERE id(s) = 0 AND id(t) = {last} CALL apoc.algo.dijkstra(s, t, 'E>', 'w') "
                   "YIELD path, weight RETURN length(path) AS l, weight")
            got = tx.execute(dij).data()
            assert got[0]["l"] == 2 * (side - 1)
            out["dijkstra"] = best_of(lambda: tx.execute(dij), repeat)
        db.close()
        db = pelmanor.open(os.path.join(folder, "simple.pmdb"))
        with db.bulk_writer() as w:
            for i in range(simple_nodes):
                w.create_node(["R"], {})
            for _ in range(simple_nodes * 4):
                w.create_edge(rng.randrange(simple_nodes), rng.randrange(simple_nodes), "K")
        out["simple"] = []
        with db.begin() as tx:
            for most in (6, 7, 8):
                pruned = (f"MATCH (s), (t) WHERE id(s) = 1 AND id(t) = 2 CALL apoc.algo.allSimplePaths(s, t, '', {most}) "
                          "YIELD path RETURN count(*) AS c")
                full = (f"MATCH (s) WHERE id(s) = 1 CALL apoc.path.expandConfig(s, {{maxLevel: {most - 1}}}) "
                        "YIELD path RETURN count(*) AS c")
                found = tx.execute(pruned).data()[0]["c"]
                walked = tx.execute(full).data()[0]["c"]
                t_pruned = best_of(lambda: tx.execute(pruned), max(1, repeat // 2))
                t_full = best_of(lambda: tx.execute(full), 1)
                out["simple"].append((most, found, walked, t_pruned, t_full))
    finally:
        db.close()
    return out


def print_path_figures(args, folder):
    f = path_figures(folder, args.grid, args.simple_nodes, args.repeat)
    n = args.grid
    print(f"apoc.path.subgraphNodes from a corner of a {n} x {n} grid: {f['subgraph'] * 1e3:8.1f} ms  "
          f"(target <= 1.5 s: {'met' if f['subgraph'] <= 1.5 else 'NOT met'})")
    print(f"apoc.algo.dijkstra corner to corner of the {n} x {n} grid: {f['dijkstra'] * 1e3:8.1f} ms  "
          f"(target <= 2 s: {'met' if f['dijkstra'] <= 2 else 'NOT met'})")
    for most, found, walked, t_pruned, t_full in f["simple"]:
        print(f"apoc.algo.allSimplePaths maxNodes {most} on {args.simple_nodes} nodes of average degree 8: "
              f"{found} paths in {t_pruned * 1e3:8.1f} ms; the walk without pruning: {walked} paths in "
              f"{t_full * 1e3:8.1f} ms; speed-up {t_full / t_pruned:6.1f}x")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--validate-rows", type=int, default=1_000_000)
    parser.add_argument("--json-mb", type=int, default=200)
    parser.add_argument("--walk-nodes", type=int, default=1_000_000)
    parser.add_argument("--walk-rels", type=int, default=5_000_000)
    parser.add_argument("--grid", type=int, default=1000)
    parser.add_argument("--simple-nodes", type=int, default=10_000)
    parser.add_argument("--only-paths", action="store_true")
    args = parser.parse_args()
    if args.only_paths:
        with tempfile.TemporaryDirectory(prefix="pelmanor-bench-") as folder:
            print_path_figures(args, folder)
        return
    with tempfile.TemporaryDirectory(prefix="pelmanor-bench-") as folder:
        db = pelmanor.open(os.path.join(folder, "b.pmdb"))
        with db.begin() as tx:
            t_call, t_base, overhead = per_row_overhead(tx, args.rows, args.repeat)
        db.close()
        print(f"UNWIND {args.rows} rows + CALL db.info(): {t_call * 1e3:8.2f} ms "
              f"(without the CALL {t_base * 1e3:.2f} ms)")
        print(f"  per-input-row overhead of the CALL   {overhead * 1e6:8.3f} us  (target < 2 us: "
              f"{'met' if overhead < 2e-6 else 'NOT met'})")
        t, t_stats = schema_report(folder, args.nodes, args.repeat)
        print(f"db.schema.nodeTypeProperties() on {args.nodes} nodes in 20 labels: {t * 1e3:8.2f} ms  "
              f"(target < 100 ms: {'met' if t < 0.1 else 'NOT met'})")
        print(f"apoc.meta.stats() on {args.nodes} nodes in 20 labels: {t_stats * 1e3:8.2f} ms  "
              f"(target <= 20 ms: {'met' if t_stats <= 0.02 else 'NOT met'})")
        db = pelmanor.open(os.path.join(folder, "c.pmdb"))
        with db.begin() as tx:
            rate = validate_rate(tx, args.validate_rows, args.repeat)
            print(f"UNWIND {args.validate_rows} rows + CALL apoc.util.validate: {rate / 1e6:8.2f} M rows/s  "
                  f"(target >= 5 M rows/s: {'met' if rate >= 5e6 else 'NOT met'})")
            size, lines, t_engine, t_python = load_json_rate(folder, tx, args.json_mb, max(1, args.repeat // 2))
            mb = size / 1e6
            print(f"apoc.load.json of {mb:.0f} MB JSON lines ({lines} lines): {mb / t_engine:8.1f} MB/s  "
                  f"(target >= 100 MB/s: {'met' if mb / t_engine >= 100 else 'NOT met'}); "
                  f"json.loads over the same lines: {mb / t_python:.1f} MB/s")
        db.close()
        t_degrees, rate, t_byhop, levels = walk_figures(folder, args.walk_nodes, args.walk_rels, args.repeat)
        print(f"apoc.stats.degrees() on {args.walk_nodes} nodes, {args.walk_rels} relationships: "
              f"{t_degrees * 1e3:8.1f} ms  (target <= 1 s: {'met' if t_degrees <= 1 else 'NOT met'})")
        print(f"apoc.search.nodeAll over {args.walk_nodes} nodes: {rate / 1e6:8.2f} M nodes/s  "
              f"(target >= 5 M nodes/s: {'met' if rate >= 5e6 else 'NOT met'})")
        print(f"apoc.neighbors.byhop(hub of degree 10000, '', 3), levels {levels}: {t_byhop * 1e3:8.1f} ms  "
              f"(target <= 200 ms: {'met' if t_byhop <= 0.2 else 'NOT met'})")
        print_path_figures(args, folder)
    figures = conversion_figures()
    print("record-to-row conversion (C++ bench_procedures, medians):")
    print(figures if figures else "  bench_procedures not built (configure with -DPELMANOR_BUILD_BENCH=ON)")


if __name__ == "__main__":
    main()
