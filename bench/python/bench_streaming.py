"""Aggregation over a large UNWIND product and reduce building a long list: time and peak memory.

Each measurement runs in a fresh child process so that its peak resident set is its own. Run against a
build of the module on the Python path, e.g.

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_streaming.py
    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_streaming.py --product 3000 --reduce 250000

The count over an n x n product should take time linear in n^2 at a peak resident set that does not grow
with n; reduce appending m elements should take time linear in m (compare m and 4m).
"""

import argparse
import json
import subprocess
import sys
import tempfile
import textwrap

CHILD = textwrap.dedent(r"""
    import json, os, resource, sys, time
    import pelmanor

    query, params = sys.argv[2], json.loads(sys.argv[3])
    db = pelmanor.open(os.path.join(sys.argv[1], "bench.pmdb"))
    with db.begin() as tx:
        started = time.perf_counter()
        rows = tx.execute(query, params).data()
        seconds = time.perf_counter() - started
    db.close()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"seconds": seconds, "peak_rss": peak, "rows": rows}))
""")


def measure(query, params):
    with tempfile.TemporaryDirectory() as d:
        out = subprocess.run([sys.executable, "-c", CHILD, d, query, json.dumps(params)],
                             capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--product", type=int, nargs="*", default=[1000, 3000, 10000],
                        help="sides n of the n x n UNWIND product counted")
    parser.add_argument("--reduce", type=int, nargs="*", default=[250000, 1000000],
                        help="lengths m of the lists reduce builds")
    args = parser.parse_args()

    print(f"{'statement':<52} {'n':>9} {'seconds':>9} {'peak RSS MiB':>13}")
    baseline = measure("RETURN 1 AS one", {})
    print(f"{'baseline (RETURN 1)':<52} {'':>9} {baseline['seconds']:>9.3f} {baseline['peak_rss'] / 2**20:>13.1f}")
    for n in args.product:
        r = measure("UNWIND range(1, $n) AS a UNWIND range(1, $n) AS b RETURN count(*) AS c", {"n": n})
        assert r["rows"] == [{"c": n * n}], r["rows"]
        print(f"{'count(*) over an n x n UNWIND product':<52} {n:>9} {r['seconds']:>9.3f} "
              f"{r['peak_rss'] / 2**20:>13.1f}")
    for m in args.reduce:
        r = measure("RETURN size(reduce(a = [], i IN range(1, $m) | a + [i])) AS s", {"m": m})
        assert r["rows"] == [{"s": m}], r["rows"]
        print(f"{'reduce(a = [], i IN range(1, m) | a + [i])':<52} {m:>9} {r['seconds']:>9.3f} "
              f"{r['peak_rss'] / 2**20:>13.1f}")


if __name__ == "__main__":
    main()
