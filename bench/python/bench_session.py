"""Round trips through Transaction.execute, run against the installed module:

    python3 bench/python/bench_session.py

Prints microseconds per call for `RETURN 1`, a point lookup by an indexed property and a single-row
CREATE committed on its own, the commit rate, and the raw fdatasync rate of the same folder for
comparison.
"""

import os
import sys
import tempfile
import time

import pelmanor


def per_call(fn, n):
    fn()  # warm up
    t = time.perf_counter()
    for _ in range(n):
        fn()
    return (time.perf_counter() - t) / n


def fdatasync_rate(folder, n=2000):
    path = os.path.join(folder, "sync.probe")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        t = time.perf_counter()
        for i in range(n):
            os.pwrite(fd, b"x" * 64, (i % 64) * 64)
            os.fdatasync(fd)
        return n / (time.perf_counter() - t)
    finally:
        os.close(fd)
        os.unlink(path)


def main():
    with tempfile.TemporaryDirectory(prefix="pelmanor-bench-") as folder:
        db = pelmanor.open(os.path.join(folder, "b.pmdb"))
        with db.bulk_writer() as w:
            for i in range(100_000):
                w.create_node(["User"], {"uid": i, "name": f"u{i}"})
            w.create_index("user_uid", "User", "uid")

        with db.begin() as tx:
            t = per_call(lambda: tx.execute("RETURN 1"), 20_000)
            print(f"RETURN 1                         {t * 1e6:9.2f} us/call")
            params = {"uid": 4242}
            t = per_call(lambda: tx.execute("MATCH (u:User {uid: $uid}) RETURN u.name AS name", params), 5_000)
            print(f"point lookup by indexed uid      {t * 1e6:9.2f} us/call")

        n = 10_000
        t0 = time.perf_counter()
        for i in range(n):
            with db.begin() as tx:
                tx.execute("CREATE (:Event {i: $i})", {"i": i})
        elapsed = time.perf_counter() - t0
        print(f"single-row CREATE, committed     {elapsed / n * 1e6:9.2f} us/transaction "
              f"({n / elapsed:,.0f} commits/s)")
        print(f"raw fdatasync in the same folder {fdatasync_rate(folder):9,.0f} syncs/s")
        db.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
