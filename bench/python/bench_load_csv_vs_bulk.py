"""LOAD CSV into CREATE next to BulkWriter, on the same rows.

Writes N rows `id,name,score` as CSV files of at most 50,000 rows each, then loads them into a new
database file twice, each in its own process: once with

    LOAD CSV WITH HEADERS FROM $file AS r
    CREATE (:P {id: toInteger(r.id), name: r.name, score: toFloat(r.score)})

one transaction per file (a transaction's log record must fit one log segment, so a million created nodes
cannot commit as one), and once from Python, reading the same files with the csv module and handing each
row to BulkWriter.create_node(["P"], {...}) with the same conversions, committed once at the end. Prints
rows per second for the load (statements, or the read-and-create loop) and for load plus commit, the
median over the repeats.

    PELMANOR_BENCH_CSV_ROWS  row count (default 1000000)
    PELMANOR_BENCH_REPEAT    runs to take the median of (default 3)
    PELMANOR_BENCH_DIR       folder for the files (default: a temporary folder)
"""

import csv
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_bulk_load import remove_database

STATEMENT = ("LOAD CSV WITH HEADERS FROM $file AS r "
             "CREATE (:P {id: toInteger(r.id), name: r.name, score: toFloat(r.score)})")


CHUNK_ROWS = 50_000


def write_csv(folder, rows):
    """The CSV files in load order."""
    paths = []
    for start in range(0, rows, CHUNK_ROWS):
        path = os.path.join(folder, f"rows_{len(paths):04d}.csv")
        with open(path, "w", newline="") as f:
            f.write("id,name,score\n")
            for i in range(start, min(rows, start + CHUNK_ROWS)):
                f.write(f"{i},name{i},{i % 1000}.5\n")
        paths.append(path)
    return paths


def load_csv_phase(db_path, csv_paths):
    import pelmanor

    db = pelmanor.open(db_path)
    load_s = commit_s = 0.0
    created = 0
    for path in csv_paths:
        tx = db.begin()
        t = time.perf_counter()
        result = tx.execute(STATEMENT, {"file": path})
        load_s += time.perf_counter() - t
        t = time.perf_counter()
        tx.commit()
        commit_s += time.perf_counter() - t
        created += result.stats.get("nodes_created", 0)
    db.close()
    return {"load_s": load_s, "commit_s": commit_s, "nodes": created}


def bulk_phase(db_path, csv_paths):
    import pelmanor

    db = pelmanor.open(db_path)
    w = db.bulk_writer()
    t = time.perf_counter()
    create = w.create_node
    nodes = 0
    for path in csv_paths:
        with open(path, newline="") as f:
            for r in csv.DictReader(f):
                create(["P"], {"id": int(r["id"]), "name": r["name"], "score": float(r["score"])})
                nodes += 1
    load_s = time.perf_counter() - t
    t = time.perf_counter()
    w.commit()
    commit_s = time.perf_counter() - t
    db.close()
    return {"load_s": load_s, "commit_s": commit_s, "nodes": nodes}


def run_child(phase, db_path, csv_paths):
    proc = subprocess.run([sys.executable, __file__, "--child", phase, db_path, *csv_paths],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"phase {phase} failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    rows = int(os.environ.get("PELMANOR_BENCH_CSV_ROWS", 1_000_000))
    repeat = int(os.environ.get("PELMANOR_BENCH_REPEAT", 3))
    folder = os.environ.get("PELMANOR_BENCH_DIR")
    figures = {"load_csv": [], "bulk_writer": []}
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        csv_paths = write_csv(tmp, rows)
        db_path = os.path.join(tmp, "bench.pmdb")
        for r in range(repeat):
            for phase in figures:
                remove_database(db_path)
                out = run_child(phase, db_path, csv_paths)
                if out["nodes"] != rows:
                    sys.exit(f"{phase} created {out['nodes']} nodes, expected {rows}")
                figures[phase].append(out)
                print(f"run {r + 1} {phase}: {json.dumps(out)}", file=sys.stderr)
        remove_database(db_path)

    print(f"rows: {rows}")
    for phase, runs in figures.items():
        load = statistics.median(run["load_s"] for run in runs)
        total = statistics.median(run["load_s"] + run["commit_s"] for run in runs)
        print(f"{phase:12s} load {rows / load:12,.0f} rows/s ({load:.2f} s)   "
              f"load+commit {rows / total:12,.0f} rows/s ({total:.2f} s)")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        phase, db_path, csv_paths = sys.argv[2], sys.argv[3], sys.argv[4:]
        out = load_csv_phase(db_path, csv_paths) if phase == "load_csv" else bulk_phase(db_path, csv_paths)
        print(json.dumps(out))
    else:
        main()
