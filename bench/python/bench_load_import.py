"""Bulk loading from files and SQL sources, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_load_import.py [--nodes 1000000] [--rels 10000000]
        [--sqlite-rows 1000000] [--pg-rows 100000] [--only csv|sqlite|postgres|commit]
        [--rounds 3] [--cpus 0,1] [--no-peer] [--files DIR]

Prints
  - apoc.import.csv (the statement, not its commit: a transaction's log record must fit one log segment, so
    millions of created elements cannot commit as one; the transaction is aborted) of a node file (--nodes rows: id, name, age:int, score:float) and a relationship file
    (--rels rows: start, end, weight:float) in rows/s (target: at least 1M rows/s), beside Python's csv
    module merely reading the same two files, with the peak resident memory of the import's process;
  - with --only commit: apoc.import.csv of the same files in one transaction, its commit and the close, with
    the peak resident memory and the disk the database takes, beside kuzu COPY FROM of the same files into a
    fresh database (its own process each, alternated, --rounds rounds, medians);
  - apoc.load.jdbc of --sqlite-rows SQLite rows (id, name, score, data) in rows/s (target: at least 1M
    rows/s), beside Python's sqlite3 fetching them;
  - apoc.load.jdbc of --pg-rows rows from a PostgreSQL server started for the run (target: at most 0.5 s),
    skipped when the server binaries are absent.
"""

import argparse
import csv
import os
import random
import resource
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CSV_CHILD = """
import resource, sys, time, pelmanor
db = pelmanor.open(sys.argv[1])
tx = db.begin()
t = time.perf_counter()
r = tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['P']}], [{fileName: $r, type: 'K'}], {}) "
               "YIELD rows RETURN rows", {"n": sys.argv[2], "r": sys.argv[3]}).data()
t = time.perf_counter() - t
tx.abort()
print(r[0]["rows"], t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""

COMMIT_CHILD = """
import resource, sys, time, pelmanor
t = time.perf_counter()
db = pelmanor.open(sys.argv[1])
tx = db.begin()
r = tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['P']}], [{fileName: $r, type: 'K'}], {}) "
               "YIELD rows RETURN rows", {"n": sys.argv[2], "r": sys.argv[3]}).data()
call = time.perf_counter() - t
call_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
tx.commit()
commit = time.perf_counter() - t - call
db.close()
u = resource.getrusage(resource.RUSAGE_SELF)
total = time.perf_counter() - t
print(r[0]["rows"], total, call, call_kb, u.ru_maxrss, u.ru_utime + u.ru_stime, commit, total - call - commit)
"""

KUZU_CHILD = """
import resource, sys, time, kuzu
t = time.perf_counter()
db = kuzu.Database(sys.argv[1])
con = kuzu.Connection(db)
con.execute("CREATE NODE TABLE P(id STRING, name STRING, age INT64, score DOUBLE, PRIMARY KEY(id))")
con.execute("CREATE REL TABLE K(FROM P TO P, weight DOUBLE)")
con.execute(f"COPY P FROM '{sys.argv[2]}' (HEADER=true)")
con.execute(f"COPY K FROM '{sys.argv[3]}' (HEADER=true)")
con.close()
db.close()
u = resource.getrusage(resource.RUSAGE_SELF)
print(time.perf_counter() - t, u.ru_maxrss, u.ru_utime + u.ru_stime)
"""


def bench_csv_commit(folder, nodes, rels, rounds, cpus=None, with_peer=True):
    """apoc.import.csv in one transaction, its commit and the close (a fresh database and process each
    round), alternated with kuzu COPY FROM of the same files into a fresh database; medians of the rounds.
    Each child runs on the CPUs `cpus` names (taskset's list form) when given."""
    import shutil
    import statistics
    n_path, r_path = write_csv(folder, nodes, rels)
    pin = ["taskset", "-c", cpus] if cpus else []
    print(f"{nodes:,} nodes / {rels:,} relationships on {'CPUs ' + cpus if cpus else f'{os.cpu_count()} cores'}",
          flush=True)
    ours, peer = [], []
    for r in range(rounds):
        target = os.path.join(folder, f"c{r}.pmdb")
        proc = subprocess.run(pin + [sys.executable, "-c", COMMIT_CHILD, target, n_path, r_path],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            raise SystemExit(proc.stderr)
        count, total, call, call_kb, peak_kb, cpu, commit, close = proc.stdout.split()
        disk = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs
                   if os.path.join(d, f).startswith(target))
        ours.append((float(total), int(peak_kb) / 1024, float(call), int(call_kb) / 1024, disk / 1e6, float(cpu)))
        print(f"round {r}: apoc.import.csv+commit+close {int(count):,} rows {float(total):7.2f} s (call {float(call):.2f} s, "
              f"commit {float(commit):.2f} s, close {float(close):.2f} s, "
              f"process CPU {float(cpu):.1f} s), "
              f"peak RSS {int(peak_kb) / 1024:.0f} MB (at the call's end {int(call_kb) / 1024:.0f} MB), "
              f"disk {disk / 1e6:.0f} MB  (load {'%.2f %.2f %.2f' % os.getloadavg()})", flush=True)
        for f in os.listdir(folder):
            if f.startswith(f"c{r}.pmdb"):
                p = os.path.join(folder, f)
                shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        if not with_peer:
            continue
        kz = os.path.join(folder, f"k{r}.kuzu")
        proc = subprocess.run(pin + [sys.executable, "-c", KUZU_CHILD, kz, n_path, r_path], capture_output=True, text=True)
        if proc.returncode != 0:
            print("kuzu: skipped:", proc.stderr.strip().splitlines()[-1:])
        else:
            seconds, peak_kb, cpu = proc.stdout.split()
            peer.append((float(seconds), int(peak_kb) / 1024, float(cpu)))
            print(f"round {r}: kuzu COPY FROM (both tables, close)  {float(seconds):7.2f} s (process CPU {float(cpu):.1f} s), "
                  f"peak RSS {int(peak_kb) / 1024:.0f} MB  "
                  f"(load {'%.2f %.2f %.2f' % os.getloadavg()})", flush=True)
        for f in os.listdir(folder):
            if f.startswith(f"k{r}.kuzu"):
                p = os.path.join(folder, f)
                shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
    med = lambda xs, i: statistics.median(x[i] for x in xs)  # noqa: E731
    print(f"median apoc.import.csv+commit+close {med(ours, 0):.2f} s, peak {med(ours, 1):.0f} MB "
          f"(call {med(ours, 2):.2f} s, {med(ours, 3):.0f} MB), disk {med(ours, 4):.0f} MB, process CPU {med(ours, 5):.1f} s")
    if peer:
        print(f"median kuzu COPY FROM                {med(peer, 0):.2f} s, peak {med(peer, 1):.0f} MB, "
              f"process CPU {med(peer, 2):.1f} s")
        print(f"ratio time {med(ours, 0) / med(peer, 0):.2f}x, peak memory {med(ours, 1) / med(peer, 1):.2f}x")


def write_csv(folder, nodes, rels, seed=7):
    """The node and relationship files (the rows csv.writer would write, joined a block at a time: the
    large sizes take minutes otherwise); files already there from the same sizes are kept."""
    rng = random.Random(seed)
    n_path, r_path = os.path.join(folder, "n.csv"), os.path.join(folder, "r.csv")
    stamp = os.path.join(folder, "sizes")
    if os.path.exists(stamp) and open(stamp).read() == f"{nodes} {rels} {seed}":
        return n_path, r_path
    block = 100000
    with open(n_path, "w", newline="") as f:
        f.write("id:ID,name,age:int,score:float\r\n")
        for start in range(0, nodes, block):
            f.write("".join(f"p{i},name {i},{i % 90},{i / 7!r}\r\n" for i in range(start, min(nodes, start + block))))
    with open(r_path, "w", newline="") as f:
        f.write(":START_ID,:END_ID,weight:float\r\n")
        pick = rng.randrange
        for start in range(0, rels, block):
            f.write("".join(f"p{pick(nodes)},p{pick(nodes)},{rng.random()!r}\r\n"
                            for _ in range(min(block, rels - start))))
    with open(stamp, "w") as f:
        f.write(f"{nodes} {rels} {seed}")
    return n_path, r_path


def bench_csv(folder, nodes, rels):
    n_path, r_path = write_csv(folder, nodes, rels)
    env = dict(os.environ)
    proc = subprocess.run([sys.executable, "-c", CSV_CHILD, os.path.join(folder, "g.pmdb"), n_path, r_path],
                         capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise SystemExit(proc.stderr)
    out = proc.stdout.split()
    count, seconds, peak_kb = int(out[0]), float(out[1]), int(out[2])
    t = time.perf_counter()
    read = 0
    for path in (n_path, r_path):
        with open(path, newline="") as f:
            for _ in csv.reader(f):
                read += 1
    py_seconds = time.perf_counter() - t
    print(f"apoc.import.csv  {nodes:,} nodes + {rels:,} rels: {seconds:.2f} s, {count / seconds / 1e6:.2f}M rows/s "
          f"(target >= 1M rows/s), peak RSS {peak_kb / 1024:.0f} MB")
    print(f"python csv read  same files: {py_seconds:.2f} s, {read / py_seconds / 1e6:.2f}M rows/s")


def bench_sqlite(folder, n):
    import pelmanor
    path = os.path.join(folder, "s.db")
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t(id INTEGER, name TEXT, score REAL, data BLOB)")
    con.executemany("INSERT INTO t VALUES (?, ?, ?, ?)", ((i, f"name {i}", i / 3, b"\x01\x02") for i in range(n)))
    con.commit()
    con.close()
    db = pelmanor.open(os.path.join(folder, "q.pmdb"))
    query = "CALL apoc.load.jdbc($u, 't') YIELD row RETURN count(row) AS c"
    best = float("inf")
    for _ in range(3):
        t = time.perf_counter()
        with db.begin() as tx:
            assert tx.execute(query, {"u": "jdbc:sqlite:" + path}).data()[0]["c"] == n
        best = min(best, time.perf_counter() - t)
    db.close()
    py_best = float("inf")
    for _ in range(3):
        t = time.perf_counter()
        con = sqlite3.connect(path)
        assert len(con.execute("SELECT * FROM t").fetchall()) == n
        con.close()
        py_best = min(py_best, time.perf_counter() - t)
    print(f"apoc.load.jdbc   SQLite {n:,} rows: {best:.3f} s, {n / best / 1e6:.2f}M rows/s (target >= 1M rows/s)")
    print(f"python sqlite3   fetchall: {py_best:.3f} s, {n / py_best / 1e6:.2f}M rows/s")


def bench_postgres(folder, n):
    sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
    import pg_server
    import pelmanor
    if pg_server.server_bin() is None:
        print("apoc.load.jdbc   PostgreSQL: skipped, the server binaries are not installed")
        return
    gen = pg_server.pg.__wrapped__() if hasattr(pg_server.pg, "__wrapped__") else None
    if gen is None:
        print("apoc.load.jdbc   PostgreSQL: skipped, the fixture cannot be started outside pytest")
        return
    server = next(gen)
    try:
        server.psql(f"CREATE TABLE b AS SELECT i::int8 AS id, 'name ' || i AS name, i / 3.0::float8 AS score, "
                    f"(i % 2 = 0) AS flag FROM generate_series(1, {n}) AS i; ALTER TABLE b OWNER TO scram_user",
                    db="loader")
        db = pelmanor.open(os.path.join(folder, "pg.pmdb"))
        best = float("inf")
        for _ in range(3):
            t = time.perf_counter()
            with db.begin() as tx:
                assert tx.execute("CALL apoc.load.jdbc($u, 'b') YIELD row RETURN count(row) AS c",
                                  {"u": server.url()}).data()[0]["c"] == n
            best = min(best, time.perf_counter() - t)
        db.close()
        print(f"apoc.load.jdbc   PostgreSQL {n:,} rows: {best:.3f} s (target <= 0.5 s)")
    finally:
        next(gen, None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rels", type=int, default=10_000_000)
    ap.add_argument("--sqlite-rows", type=int, default=1_000_000)
    ap.add_argument("--pg-rows", type=int, default=100_000)
    ap.add_argument("--only", choices=["csv", "sqlite", "postgres", "commit"],
                    help="run one of the parts; commit (not run otherwise) is the import with its commit and close "
                         "beside kuzu COPY FROM")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of the commit part")
    ap.add_argument("--cpus", help="the commit part's children run on these CPUs (taskset -c form, e.g. 0,1)")
    ap.add_argument("--no-peer", action="store_true", help="the commit part without kuzu")
    ap.add_argument("--files", help="a folder for the generated files, kept for later runs of the same sizes "
                                    "(a temporary folder otherwise)")
    args = ap.parse_args()
    print("load:", os.getloadavg())
    with tempfile.TemporaryDirectory(dir=args.files) as folder:
        files = args.files or folder
        if args.only == "commit":
            bench_csv_commit(files, args.nodes, args.rels, args.rounds, args.cpus, not args.no_peer)
        if args.only in (None, "csv"):
            bench_csv(folder, args.nodes, args.rels)
        if args.only in (None, "sqlite"):
            bench_sqlite(folder, args.sqlite_rows)
        if args.only in (None, "postgres"):
            bench_postgres(folder, args.pg_rows)
    print("load:", os.getloadavg())


if __name__ == "__main__":
    main()
