"""CALL of the database procedures, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_procedures.py [--nodes 1000000]

Prints
  - the per-input-row overhead of `UNWIND range(1, 100000) AS i CALL db.info() YIELD id RETURN count(*)`
    over the same UNWIND without the CALL (target: under 2 us per row);
  - the time of `CALL db.schema.nodeTypeProperties()` on --nodes nodes spread over 20 labels, each with
    three properties (target: under 100 ms; the report samples at most 10,000 nodes per label);
  - the record-to-row conversion figures of the C++ benchmark bench_procedures when it was built
    (-DPELMANOR_BUILD_BENCH=ON): one million (nodeId, score) records on 1 and 8 workers, both columns and
    nodeId alone (target: 8 workers at least 4x one worker; nodeId alone cheaper than both).
"""

import argparse
import glob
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
    db = pelmanor.open(os.path.join(folder, "schema.pmdb"))
    try:
        with db.bulk_writer() as w:
            for i in range(nodes):
                w.create_node([f"L{i % 20}"], {"id": i, "name": f"n{i}", "score": i * 0.5})
        with db.begin() as tx:
            query = "CALL db.schema.nodeTypeProperties()"
            got = tx.execute(query).data()
            assert len(got) == 60, len(got)
            return best_of(lambda: tx.execute(query), repeat)
    finally:
        db.close()


def conversion_figures():
    found = glob.glob(os.path.join(ROOT, "build", "*", "bench", "bench_procedures"))
    if not found:
        return None
    out = subprocess.run([found[0], "--benchmark_filter=RecordsToRows", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         check=True, capture_output=True, text=True).stdout
    return "\n".join(line for line in out.splitlines() if "_median" in line or line.startswith("---"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="pelmanor-bench-") as folder:
        db = pelmanor.open(os.path.join(folder, "b.pmdb"))
        with db.begin() as tx:
            t_call, t_base, overhead = per_row_overhead(tx, args.rows, args.repeat)
        db.close()
        print(f"UNWIND {args.rows} rows + CALL db.info(): {t_call * 1e3:8.2f} ms "
              f"(without the CALL {t_base * 1e3:.2f} ms)")
        print(f"  per-input-row overhead of the CALL   {overhead * 1e6:8.3f} us  (target < 2 us: "
              f"{'met' if overhead < 2e-6 else 'NOT met'})")
        t = schema_report(folder, args.nodes, args.repeat)
        print(f"db.schema.nodeTypeProperties() on {args.nodes} nodes in 20 labels: {t * 1e3:8.2f} ms  "
              f"(target < 100 ms: {'met' if t < 0.1 else 'NOT met'})")
    figures = conversion_figures()
    print("record-to-row conversion (C++ bench_procedures, medians):")
    print(figures if figures else "  bench_procedures not built (configure with -DPELMANOR_BUILD_BENCH=ON)")


if __name__ == "__main__":
    main()
