"""Arrow export and load only, several rounds on one graph, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_arrow.py [--nodes 1000000 --rels 2000000]
        [--rounds 3] [--skip-pyarrow] [--temporal]

The graph is the one bench_export.py builds (three properties on every node and relationship); with
--temporal every node also has a date and a local date-time and every relationship a date-time with an
offset, written by the export as Arrow date32 and timestamp columns (the figure to hold against a build that
wrote them as text). Each round
times apoc.export.arrow.all to a file (target: at least 200 MB/s) and apoc.load.arrow of that file
counted (target: at least 2M rows/s), the same load with every row's map read (the sum of the maps' sizes),
and, unless skipped, pyarrow writing a table made from Python lists (pa.table then ipc.new_file), pyarrow
writing the same table as our file (read back untimed) to a file of its own, from memory, from Python
lists of its columns, and from memory synced to disk, and pyarrow reading our file with read_all().to_pylist(). Prints every round with the machine's load beside
it, then the medians, and for the loads round 0 (the first call in the process, which pays for fresh
memory) apart from the median of the later rounds. On a loaded machine the process's own CPU time (user
and system, shown as "cpu") moves less than the wall time between runs: compare builds by it.

Every timed write, ours and pyarrow's, goes to a path where no file is (the one before is removed before the
clock starts): replacing a file of hundreds of megabytes costs the file system about a tenth of a second to
drop the old one, which is no part of either writer; and everything written before is on the disk (synced
before the clock starts), so that no writer waits behind the data of the one before it. Our export writes
its file under a temporary name and renames it into place without waiting for the disk, as pyarrow's
"same table" figure (the table already in memory) does without the rename: that is the like-for-like and
strictest one. pyarrow's "synced" figure (the file flushed to the disk before its rename) is kept beside it.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_export import build  # noqa: E402


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def pyarrow_write(rows):
    import pyarrow as pa
    import pyarrow.ipc as ipc
    t0 = time.perf_counter()
    table = pa.table({"id": list(range(rows)), "name": [f"person {i}" for i in range(rows)]})
    sink = pa.BufferOutputStream()
    with ipc.new_file(sink, table.schema) as w:
        w.write_table(table)
    return sink.getvalue().size, time.perf_counter() - t0


def fresh(path):
    """Before a timed write: no file at the path, and nothing an earlier write left unwritten (the disk would
    still be busy with it, and the next writer to sync would wait behind it)."""
    if os.path.exists(path):
        os.unlink(path)
    os.sync()


def pyarrow_same_table(path, out):
    """pyarrow writing the table of our file (read before the clock starts) to a file of its own: once from
    the table already in memory, once from Python lists of the same columns, once from memory synced to disk
    as our export's file is. Gives (size, seconds, seconds, seconds, CPU seconds of the first)."""
    import pyarrow as pa
    import pyarrow.ipc as ipc
    table = ipc.open_file(path).read_all()
    fresh(out)
    t0, c0 = time.perf_counter(), time.process_time()
    with ipc.new_file(out, table.schema) as w:
        w.write_table(table)
    in_memory, in_memory_cpu = time.perf_counter() - t0, time.process_time() - c0
    columns = table.to_pydict()
    fresh(out)
    t0 = time.perf_counter()
    rebuilt = pa.table(columns, schema=table.schema)
    with ipc.new_file(out, rebuilt.schema) as w:
        w.write_table(rebuilt)
    from_lists = time.perf_counter() - t0
    # Written under a temporary name, flushed to the disk, renamed over the target and the folder flushed:
    # what a writer that waits for the disk pays.
    fresh(out)
    t0 = time.perf_counter()
    with open(out + ".tmp", "wb") as sink:
        with ipc.new_file(sink, table.schema) as w:
            w.write_table(table)
        sink.flush()
        os.fsync(sink.fileno())
    os.replace(out + ".tmp", out)
    folder = os.open(os.path.dirname(out), os.O_RDONLY)
    os.fsync(folder)
    os.close(folder)
    synced = time.perf_counter() - t0
    return os.path.getsize(out), in_memory, from_lists, synced, in_memory_cpu


def pyarrow_read(path):
    import pyarrow.ipc as ipc
    t0 = time.perf_counter()
    n = len(ipc.open_file(path).read_all().to_pylist())
    return n, time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rels", type=int, default=2_000_000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--skip-pyarrow", action="store_true")
    ap.add_argument("--temporal", action="store_true")
    args = ap.parse_args()
    figures = {"export MB/s": [], "export cpu s": [], "load M rows/s": [], "load cpu s": [],
               "load+keys M rows/s": [], "load+keys cpu s": [],
               "pyarrow write MB/s": [], "pyarrow same table MB/s": [], "pyarrow same table cpu s": [],
               "pyarrow same table from lists MB/s": [], "pyarrow same table synced MB/s": [],
               "pyarrow read M rows/s": []}
    with tempfile.TemporaryDirectory() as folder:
        t = time.perf_counter()
        db = build(os.path.join(folder, "src.pmdb"), args.nodes, args.rels)
        if args.temporal:
            with db.begin() as tx:
                tx.execute("MATCH (n) SET n.born = date('1950-01-01') + duration({days: n.id % 20000}), "
                           "n.seen = localdatetime('2020-01-01T00:00') + duration({seconds: n.id})")
            with db.begin() as tx:
                tx.execute("MATCH ()-[r]->() SET r.at = datetime('2020-01-01T00:00+01:00') + "
                           "duration({minutes: r.since})")
        print(f"graph of {args.nodes} nodes, {args.rels} relationships built in {time.perf_counter() - t:.1f} s")
        f = os.path.join(folder, "out.arrow")
        for r in range(args.rounds):
            fresh(f)
            with db.begin() as tx:
                t0, c0 = time.perf_counter(), time.process_time()
                tx.execute("CALL apoc.export.arrow.all($f)", {"f": f}).data()
                s, cpu = time.perf_counter() - t0, time.process_time() - c0
            size = os.path.getsize(f)
            figures["export MB/s"].append(size / 1e6 / s)
            figures["export cpu s"].append(cpu)
            print(f"round {r}: apoc.export.arrow.all {size / 1e6:8.1f} MB {s:6.2f} s {size / 1e6 / s:8.1f} MB/s  "
                  f"cpu {cpu:5.2f} s  ({load()})")
            with db.begin() as tx:
                t0, c0 = time.perf_counter(), time.process_time()
                n = tx.execute("CALL apoc.load.arrow($f) YIELD value RETURN count(*) AS c", {"f": f}).data()[0]["c"]
                s, cpu = time.perf_counter() - t0, time.process_time() - c0
            figures["load M rows/s"].append(n / s / 1e6)
            figures["load cpu s"].append(cpu)
            print(f"round {r}: apoc.load.arrow      {n:9d} rows {s:6.2f} s {n / s / 1e6:8.2f} M rows/s  "
                  f"cpu {cpu:5.2f} s  ({load()})")
            with db.begin() as tx:
                t0, c0 = time.perf_counter(), time.process_time()
                k = tx.execute("CALL apoc.load.arrow($f) YIELD value RETURN sum(size(keys(value))) AS k",
                               {"f": f}).data()[0]["k"]
                s, cpu = time.perf_counter() - t0, time.process_time() - c0
            figures["load+keys M rows/s"].append(n / s / 1e6)
            figures["load+keys cpu s"].append(cpu)
            print(f"round {r}: apoc.load.arrow keys {n:9d} rows {s:6.2f} s {n / s / 1e6:8.2f} M rows/s  "
                  f"cpu {cpu:5.2f} s  {k} keys  ({load()})")
            if args.skip_pyarrow:
                continue
            try:
                size, s = pyarrow_write(args.nodes + args.rels)
                figures["pyarrow write MB/s"].append(size / 1e6 / s)
                print(f"round {r}: pyarrow table+new_file {size / 1e6:8.1f} MB {s:6.2f} s "
                      f"{size / 1e6 / s:8.1f} MB/s  ({load()})")
                size, s, s_lists, s_synced, cpu = pyarrow_same_table(f, os.path.join(folder, "pyarrow.arrow"))
                figures["pyarrow same table MB/s"].append(size / 1e6 / s)
                figures["pyarrow same table cpu s"].append(cpu)
                figures["pyarrow same table from lists MB/s"].append(size / 1e6 / s_lists)
                figures["pyarrow same table synced MB/s"].append(size / 1e6 / s_synced)
                print(f"round {r}: pyarrow same table new_file {size / 1e6:8.1f} MB {s:6.2f} s "
                      f"{size / 1e6 / s:8.1f} MB/s cpu {cpu:5.2f} s; from Python lists {s_lists:6.2f} s "
                      f"{size / 1e6 / s_lists:8.1f} MB/s; synced {s_synced:6.2f} s "
                      f"{size / 1e6 / s_synced:8.1f} MB/s  ({load()})")
                n, s = pyarrow_read(f)
                figures["pyarrow read M rows/s"].append(n / s / 1e6)
                print(f"round {r}: pyarrow read_all.to_pylist {n:9d} rows {s:6.2f} s {n / s / 1e6:8.2f} M rows/s  "
                      f"({load()})")
            except ImportError:
                args.skip_pyarrow = True
        db.close()
    for name, values in figures.items():
        if values:
            print(f"median {name:34s} {statistics.median(values):8.2f}  (of {len(values)})")
    ours = figures["export MB/s"]
    for name in ("pyarrow same table MB/s", "pyarrow same table synced MB/s"):
        if ours and figures[name]:
            print(f"export MB/s / {name:34s} {statistics.median(ours) / statistics.median(figures[name]):8.2f}")
    for name in ("load M rows/s", "load cpu s", "load+keys M rows/s", "load+keys cpu s"):
        values = figures[name]
        if len(values) > 1:
            print(f"{name:31s} round 0 {values[0]:8.2f}, later rounds' median {statistics.median(values[1:]):8.2f}")


if __name__ == "__main__":
    main()
