"""The process-wide registries from Python, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_registries.py [--statements 100000] [--log-mb 200]

Prints
  - the time per small CREATE statement (one statement per execute, 10,000 per transaction) with no
    trigger, with one paused trigger and with one active trigger that sets a property on the created node:
    the first two differ by the active-trigger check (measured alone by the C++ benchmark bench_registries,
    target at most 50 ns), the third minus the first is the firing overhead per statement;
  - the rate of the function apoc.static.get in `UNWIND range(1, n) AS i RETURN count(apoc.static.get('k'))`
    (target: at least 1M calls/s);
  - the read rate of `apoc.log.stream` over a text file of --log-mb megabytes (target: at least 200 MB/s).
"""

import argparse
import os
import tempfile
import time

import pelmanor


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def statements(db, n):
    for start in range(0, n, 10_000):
        with db.begin() as tx:
            for _ in range(min(10_000, n - start)):
                tx.execute("CREATE (:N {v: 1})")
    with db.begin() as tx:
        tx.execute("MATCH (n:N) DETACH DELETE n")


def trigger_figures(folder, n):
    db = pelmanor.open(os.path.join(folder, "t.pmdb"))
    try:
        def run(q):
            with db.begin() as tx:
                tx.execute(q)
        run("CALL apoc.trigger.removeAll()")
        statements(db, n // 10)  # warm up
        none = timed(lambda: statements(db, n))
        run("CALL apoc.trigger.add('t', 'UNWIND $createdNodes AS c SET c.seen = true', {})")
        run("CALL apoc.trigger.pause('t')")
        paused = timed(lambda: statements(db, n))
        run("CALL apoc.trigger.resume('t')")
        active = timed(lambda: statements(db, n))
        run("CALL apoc.trigger.removeAll()")
    finally:
        db.close()
    per = lambda t: t / n * 1e6
    print(f"{n} CREATE statements: no trigger {per(none):.2f} us/statement, one paused trigger "
          f"{per(paused):.2f} us, one active trigger {per(active):.2f} us "
          f"(firing overhead {per(active - none):.2f} us/statement)")


def static_get_rate(folder, n):
    db = pelmanor.open(os.path.join(folder, "s.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("CALL apoc.static.set('k', [1, 2])")
            q = f"UNWIND range(1, {n}) AS i RETURN count(apoc.static.get('k')) AS c"
            assert tx.execute(q).data() == [{"c": n}]
            t = min(timed(lambda: tx.execute(q)) for _ in range(3))
            tx.execute("CALL apoc.static.set('k', null)")
    finally:
        db.close()
    print(f"apoc.static.get: {n / t / 1e6:.2f}M calls/s")


def log_stream_rate(folder, megabytes):
    path = os.path.join(folder, "big.log")
    line = b"2026-12-14 12:00:00.000 INFO  something happened in the engine, id=0123456789\n"
    with open(path, "wb") as f:
        block = line * (1 << 14)
        while f.tell() < megabytes << 20:
            f.write(block)
    size = os.path.getsize(path)
    db = pelmanor.open(os.path.join(folder, "l.pmdb"))
    try:
        with db.begin() as tx:
            q = "CALL apoc.log.stream($p) YIELD lineNo RETURN count(*) AS c"
            t = min(timed(lambda: tx.execute(q, {"p": path}).data()) for _ in range(2))
            q_line = "CALL apoc.log.stream($p) YIELD lineNo, line, path RETURN count(line) AS c"
            t_line = min(timed(lambda: tx.execute(q_line, {"p": path}).data()) for _ in range(2))
            q_last = "CALL apoc.log.stream($p, {last: 10}) YIELD lineNo RETURN count(*) AS c"
            t_last = timed(lambda: tx.execute(q_last, {"p": path}).data())
    finally:
        db.close()
    print(f"apoc.log.stream of {size / 1e6:.0f} MB: every line {size / t / 1e6:.0f} MB/s, "
          f"every line with its text and path {size / t_line / 1e6:.0f} MB/s, last 10 lines {size / t_last / 1e6:.0f} MB/s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--statements", type=int, default=100_000)
    ap.add_argument("--static-calls", type=int, default=1_000_000)
    ap.add_argument("--log-mb", type=int, default=200)
    args = ap.parse_args()
    print(f"load: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as folder:
        trigger_figures(folder, args.statements)
        static_get_rate(folder, args.static_calls)
        log_stream_rate(folder, args.log_mb)


if __name__ == "__main__":
    main()
