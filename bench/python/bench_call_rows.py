"""CALL output rows when the input row carries a large list, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_call_rows.py [--sizes 10000,20000,40000]

Every output row of a CALL starts from its input row. When that row holds a list of n elements and the
procedure answers n records, the rows must share the list, not copy it once per record: the time per
output row then stays flat as n grows (a copy per row would make it grow linearly, the whole call
quadratically). For each n, on a graph of n nodes:
  - `MATCH (n) WITH collect(n) AS ns CALL apoc.refactor.cloneNodes(ns) YIELD input, output RETURN count(*)`
    (in a transaction aborted afterwards);
  - `MATCH (n) WITH collect(n) AS ns CALL apoc.nodes.get(ns) YIELD node RETURN count(*)`, read-only;
  - `WITH range(1, n) AS xs, {k: range(1, n)} AS m UNWIND xs AS x RETURN count(*)`, a baseline of the
    same width that has no CALL.
The median of --repeat runs is printed with the load average beside it.
"""

import argparse
import os
import statistics
import tempfile
import time

import pelmanor


def median_time(fn, repeat):
    fn()  # warm up
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def figures(folder, n, repeat):
    db = pelmanor.open(os.path.join(folder, f"rows{n}.pmdb"))
    try:
        with db.bulk_writer() as w:
            for i in range(n):
                w.create_node(["P"], {"i": i})
        clone = ("MATCH (n:P) WITH collect(n) AS ns CALL apoc.refactor.cloneNodes(ns) YIELD input, output "
                 "RETURN count(*) AS c")
        get = "MATCH (n:P) WITH collect(n) AS ns CALL apoc.nodes.get(ns) YIELD node RETURN count(*) AS c"
        unwind = f"WITH range(1, {n}) AS xs, {{k: range(1, {n})}} AS m UNWIND xs AS x RETURN count(*) AS c"

        def run_clone():
            tx = db.begin()
            try:
                assert tx.execute(clone).data() == [{"c": n}]
            finally:
                tx.abort()

        with db.begin() as tx:
            assert tx.execute(get).data() == [{"c": n}]
            t_get = median_time(lambda: tx.execute(get), repeat)
            t_unwind = median_time(lambda: tx.execute(unwind), repeat)
        t_clone = median_time(run_clone, repeat)
        return t_clone, t_get, t_unwind
    finally:
        db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,20000,40000")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        for n in (int(s) for s in args.sizes.split(",")):
            t_clone, t_get, t_unwind = figures(folder, n, args.repeat)
            print(f"n={n:>6}  cloneNodes {t_clone * 1e3:9.1f} ms ({t_clone / n * 1e6:6.2f} us/row)  "
                  f"nodes.get {t_get * 1e3:8.1f} ms ({t_get / n * 1e6:6.2f} us/row)  "
                  f"unwind baseline {t_unwind * 1e3:7.1f} ms  load {os.getloadavg()[0]:.2f}", flush=True)


if __name__ == "__main__":
    main()
