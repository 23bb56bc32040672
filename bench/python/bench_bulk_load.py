"""Bulk load, commit, close and open figures of the Python module.

Loads N `Person {id, name, age}` nodes and M `KNOWS {since}` relationships through BulkWriter, then opens
the file again in a fresh process, and prints each figure. The time per relationship is given twice:
beyond the argument loop alone, and beyond the same loop looking the ends up in the list of node ids as
the load does (those lookups reach id objects spread over memory, which costs Python a cache miss each).
Every phase runs in its own process so that peak RSS belongs to that phase alone. The whole run is
repeated and the median of each figure printed.

    PELMANOR_BENCH_NODES   node count (default 1000000)
    PELMANOR_BENCH_RELS    relationship count (default 10000000)
    PELMANOR_BENCH_REPEAT  runs to take the median of (default 3)
    PELMANOR_BENCH_DIR     folder for the database file (default: a temporary folder)
"""

import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def edge_ends(i, n):
    # A fixed spread of ends without a random generator in the loop.
    return i % n, (i * 7919 + 13) % n


def load_phase(path, n, m):
    import pelmanor

    # The Python loop alone: the same argument making, calling a function that does nothing.
    def nothing(source, target, edge_type, properties):
        return 0

    t = time.perf_counter()
    for i in range(m):
        s, d = edge_ends(i, n)
        nothing(s, d, "KNOWS", {"since": 1990 + i % 30})
    loop_s = time.perf_counter() - t

    rss0 = rss_bytes()
    db = pelmanor.open(path)
    w = db.bulk_writer()
    t = time.perf_counter()
    ids = [w.create_node(["Person"], {"id": i, "name": f"p{i}", "age": 20 + i % 50}) for i in range(n)]
    nodes_s = time.perf_counter() - t
    # The same loop looking the ends up in the id list as the load does: the lookups touch the id objects
    # all over memory, which the first loop never does.
    t = time.perf_counter()
    for i in range(m):
        s, d = edge_ends(i, n)
        nothing(ids[s], ids[d], "KNOWS", {"since": 1990 + i % 30})
    loop_ids_s = time.perf_counter() - t
    t = time.perf_counter()
    create = w.create_edge
    for i in range(m):
        s, d = edge_ends(i, n)
        create(ids[s], ids[d], "KNOWS", {"since": 1990 + i % 30})
    edges_s = time.perf_counter() - t
    rss_loaded = rss_bytes()
    t = time.perf_counter()
    w.commit()
    commit_s = time.perf_counter() - t
    t = time.perf_counter()
    db.close()
    close_s = time.perf_counter() - t
    return {
        "loop_s": loop_s,
        "loop_ids_s": loop_ids_s,
        "nodes_s": nodes_s,
        "edges_s": edges_s,
        "commit_s": commit_s,
        "close_s": close_s,
        "rss_loaded": rss_loaded - rss0,
        "peak_load": peak_rss_bytes(),
        "file_bytes": os.path.getsize(path),
    }


def open_phase(path):
    import pelmanor

    rss0 = rss_bytes()
    t = time.perf_counter()
    db = pelmanor.open(path)
    open_s = time.perf_counter() - t
    steady = rss_bytes() - rss0
    peak = peak_rss_bytes()
    t = time.perf_counter()
    db.close()
    close_s = time.perf_counter() - t
    return {"open_s": open_s, "steady_open": steady, "peak_open": peak, "close_open_s": close_s}


def child(args):
    phase, path = args[0], args[1]
    if phase == "load":
        out = load_phase(path, int(args[2]), int(args[3]))
    else:
        out = open_phase(path)
    print(json.dumps(out))


def run_child(*args):
    proc = subprocess.run([sys.executable, __file__, "--child", *map(str, args)], capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"phase {args[0]} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def remove_database(path):
    folder, base = os.path.split(path)
    for name in os.listdir(folder):
        if name.startswith(base):
            os.remove(os.path.join(folder, name))


def one_run(folder, n, m):
    path = os.path.join(folder, "bench.pmdb")
    remove_database(path)
    figures = run_child("load", path, n, m)
    figures.update(run_child("open", path))
    remove_database(path)
    return figures


def main():
    n = int(os.environ.get("PELMANOR_BENCH_NODES", 1_000_000))
    m = int(os.environ.get("PELMANOR_BENCH_RELS", 10_000_000))
    repeat = int(os.environ.get("PELMANOR_BENCH_REPEAT", 3))
    folder = os.environ.get("PELMANOR_BENCH_DIR")
    runs = []
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        for r in range(repeat):
            runs.append(one_run(tmp, n, m))
            print(f"run {r + 1}: {json.dumps(runs[-1])}", file=sys.stderr)

    def med(key):
        return statistics.median(run[key] for run in runs)

    mb = 1024 * 1024
    per_rel_us = (med("edges_s") - med("loop_s")) / m * 1e6
    print(f"{n} nodes, {m} relationships, median of {repeat}")
    print(f"python loop alone                      {med('loop_s'):8.2f} s")
    print(f"node load                              {med('nodes_s'):8.2f} s")
    print(f"relationship load                      {med('edges_s'):8.2f} s")
    print(f"own time per relationship              {per_rel_us:8.3f} us")
    print(f"python loop with the id lookups        {med('loop_ids_s'):8.2f} s")
    print(f"own time beyond the id-lookup loop     {(med('edges_s') - med('loop_ids_s')) / m * 1e6:8.3f} us")
    print(f"BulkWriter.commit                      {med('commit_s'):8.2f} s")
    print(f"close after the load                   {med('close_s'):8.2f} s")
    print(f"open until ready                       {med('open_s'):8.2f} s")
    print(f"close after open                       {med('close_open_s'):8.2f} s")
    print(f"peak RSS during load                   {med('peak_load') / mb:8.0f} MB")
    print(f"peak RSS during open                   {med('peak_open') / mb:8.0f} MB")
    print(f"steady graph after open (RSS growth)   {med('steady_open') / mb:8.0f} MB")
    print(f"peak open / steady graph               {med('peak_open') / max(med('steady_open'), 1):8.2f}")
    print(f"loaded graph bytes per relationship    {med('rss_loaded') / m:8.1f} B")
    print(f"file size                              {med('file_bytes') / mb:8.0f} MB")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2:])
    else:
        main()
