"""End-to-end benchmark: the same work on pelmanor and on the embedded graph database kuzu.

    python3 bench/e2e/run.py                      # 100k people, 1M KNOWS relationships
    python3 bench/e2e/run.py --nodes 20000 --edges 100000
    python3 bench/e2e/run.py --large              # 1M people, 10M relationships

The peer (PyPI package `kuzu`) is a benchmark-only dependency: this script installs it with pip when
it is missing. pelmanor must already be installed (python3 -m pip install --no-build-isolation .).

Both sides get the same generated power-law graph (see gen.py). Each side runs in its own child
process, so its peak memory is its own. Every figure is measured three times and the median is
reported. The ratio column is pelmanor's cost over the peer's (time, memory, or seconds per commit),
so a ratio at or below 1.0 means pelmanor is at or ahead of the peer. A figure a side cannot produce
shows its error text instead of a number; a child that crashes or hangs on one figure is restarted
for the remaining ones.
"""

import argparse
import csv
import hashlib
import importlib.util
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402

PEER_PACKAGE = "kuzu==0.11.3"
REPEATS = 3
LOOKUPS = 1000
PAIRS = 100
CREATES = 1000

# key, label, unit, direction: "time" (lower is better) or "rate" (higher is better)
FIGURES = [
    ("load", "bulk load", "s", "time"),
    ("load_loop", "  of which the Python loop alone (CSV rows, no writes)", "s", "time"),
    ("reopen", "reopen until first query answers", "ms", "time"),
    ("count", "count(*)", "ms", "time"),
    ("lookup", "point lookup by indexed id, {id: $id}", "us/lookup", "time"),
    ("lookup_where", "point lookup by indexed id, WHERE", "us/lookup", "time"),
    ("hop1", "1-hop group-by count", "ms", "time"),
    ("hop2", "2-hop count from one node", "ms", "time"),
    ("topk", "filter + ORDER BY + LIMIT", "ms", "time"),
    ("bucket", "group by p.age / 10 with avg and count", "ms", "time"),
    ("contains", "WHERE p.name CONTAINS, count", "ms", "time"),
    ("starts_with", "WHERE p.name STARTS WITH, count", "ms", "time"),
    ("top10", "ORDER BY p.name, p.id LIMIT 10", "ms", "time"),
    ("shortest", f"shortest path, {PAIRS} pairs", "ms", "time"),
    ("create", f"{CREATES} single-row CREATE transactions", "commits/s", "rate"),
    ("close_write", "close after a one-property write", "s", "time"),
    ("rows", "every person's id and name to Python", "s", "time"),
    ("sorted_rows", "the same ORDER BY p.name, p.id, to Python", "s", "time"),
    ("memory", "peak memory", "MB", "time"),
]
SCALE = {"s": 1.0, "ms": 1e3, "us/lookup": 1e6 / LOOKUPS}

COMMON_QUERIES = {
    "first": "MATCH (p:Person {id: 0}) RETURN p.name",
    "count": "MATCH (p:Person) RETURN count(*)",
    "lookup": "MATCH (p:Person {id: $id}) RETURN p.name",
    "lookup_where": "MATCH (p:Person) WHERE p.id = $id RETURN p.name",
    "hop1": ("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id AS id, count(*) AS c "
             "ORDER BY c DESC, id LIMIT 10"),
    "hop2": "MATCH (a:Person {id: $id})-[:KNOWS]->(:Person)-[:KNOWS]->(c:Person) RETURN count(*)",
    "topk": ("MATCH (p:Person) WHERE p.age >= 30 AND p.age < 40 "
             "RETURN p.id, p.name ORDER BY p.name, p.id LIMIT 20"),
    "create": "CREATE (:Person {id: $id, name: $name, age: $age})",
    "bucket": ("MATCH (p:Person) RETURN p.age / 10 AS bucket, avg(p.age) AS a, count(*) AS c "
               "ORDER BY bucket"),
    "contains": "MATCH (p:Person) WHERE p.name CONTAINS 'son' RETURN count(*)",
    "starts_with": "MATCH (p:Person) WHERE p.name STARTS WITH 'Ab' RETURN count(*)",
    "top10": "MATCH (p:Person) RETURN p.id, p.name ORDER BY p.name, p.id LIMIT 10",
    "write": "MATCH (p:Person {id: $id}) SET p.age = p.age + 1",
    "rows": "MATCH (p:Person) RETURN p.id, p.name",
    "sorted_rows": "MATCH (p:Person) RETURN p.id, p.name ORDER BY p.name, p.id",
}


# ---------------------------------------------------------------------------------------------
# The two sides. Each offers: load(persons, knows), open(), close(), run(query, params) -> rows,
# run_many(query, list of params) -> list of rows (in one read transaction), commit_one(query, params).

class PelmanorSide:
    name = "pelmanor"

    def __init__(self, folder):
        import pelmanor
        self.mod = pelmanor
        self.path = os.path.join(folder, "graph.pmdb")
        self.db = None
        self.queries = dict(COMMON_QUERIES)
        self.queries["shortest"] = ("MATCH p = shortestPath((a:Person {id: $s})-[:KNOWS*]-(b:Person {id: $t})) "
                                    "RETURN length(p)")

    def load(self, persons, knows):
        db = self.mod.open(self.path)
        with db.bulk_writer() as w:
            phase("load: nodes")
            ids = []
            with open(persons, newline="") as f:
                rows = csv.reader(f)
                next(rows)
                for pid, name, age in rows:
                    ids.append(w.create_node(["Person"], {"id": int(pid), "name": name, "age": int(age)}))
            phase("load: relationships")
            with open(knows, newline="") as f:
                rows = csv.reader(f)
                next(rows)
                for src, dst, since in rows:
                    w.create_edge(ids[int(src)], ids[int(dst)], "KNOWS", {"since": int(since)})
            phase("load: index")
            w.create_index("person_id", "Person", "id")
            phase("load: commit")
        phase("load: close")
        db.close()
        phase_end()

    def python_loop(self, persons, knows):
        """The load's own Python work run alone: the same CSV rows, conversions, lists and property maps,
        with the writer's calls left out, so the engine's part of the load is the difference."""
        made = 0
        ids = []
        with open(persons, newline="") as f:
            rows = csv.reader(f)
            next(rows)
            for pid, name, age in rows:
                ids.append(len(ids))
                made += len(({"id": int(pid), "name": name, "age": int(age)}, ["Person"])[0])
        with open(knows, newline="") as f:
            rows = csv.reader(f)
            next(rows)
            for src, dst, since in rows:
                made += len((ids[int(src)], ids[int(dst)], "KNOWS", {"since": int(since)})[3])
        return made

    def open(self):
        phase("open")
        self.db = self.mod.open(self.path)

    def close(self):
        if self.db is not None:
            phase("close")
            self.db.close()
            self.db = None

    @staticmethod
    def _rows(result):
        return [tuple(r.values()) for r in result.data()]

    def run(self, query, params=None):
        with self.db.begin() as tx:
            return self._rows(tx.execute(query, params or {}))

    def run_many(self, query, param_list):
        with self.db.begin() as tx:
            return [self._rows(tx.execute(query, p)) for p in param_list]

    def commit_one(self, query, params):
        with self.db.begin() as tx:
            tx.execute(query, params)


class KuzuSide:
    name = "kuzu"

    def __init__(self, folder):
        import kuzu
        # prepared statements are the peer's fastest path for repeated parameterised queries
        warnings.filterwarnings("ignore", category=DeprecationWarning)
        self.mod = kuzu
        self.path = os.path.join(folder, "graph.kuzu")
        self.db = None
        self.conn = None
        self.prepared = {}
        self.queries = dict(COMMON_QUERIES)
        self.queries["shortest"] = ("MATCH (a:Person)-[e:KNOWS* SHORTEST 1..30]-(b:Person) "
                                    "WHERE a.id = $s AND b.id = $t RETURN length(e)")

    def load(self, persons, knows):
        self.open()
        self.conn.execute("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))")
        self.conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)")
        phase("load: nodes")
        self.conn.execute(f"COPY Person FROM '{persons}' (HEADER=true)")
        phase("load: relationships")
        self.conn.execute(f"COPY KNOWS FROM '{knows}' (HEADER=true)")
        phase("load: close")
        self.close()
        phase_end()

    def python_loop(self, persons, knows):
        return None  # COPY FROM reads the files itself

    def open(self):
        self.db = self.mod.Database(self.path)
        self.conn = self.mod.Connection(self.db)
        self.prepared = {}

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None
        if self.db is not None:
            self.db.close()
            self.db = None

    def _execute(self, query, params):
        if not params:
            return self.conn.execute(query)
        stmt = self.prepared.get(query)
        if stmt is None:
            stmt = self.prepared[query] = self.conn.prepare(query)
        return self.conn.execute(stmt, params)

    def run(self, query, params=None):
        return [tuple(r) for r in self._execute(query, params).get_all()]

    def run_many(self, query, param_list):
        self.conn.execute("BEGIN TRANSACTION READ ONLY")
        try:
            return [self.run(query, p) for p in param_list]
        finally:
            self.conn.execute("COMMIT")

    def commit_one(self, query, params):
        self._execute(query, params)


SIDES = {"pelmanor": PelmanorSide, "kuzu": KuzuSide}


# ---------------------------------------------------------------------------------------------
# Child process: measure one side and keep a progress file the parent reads.

class PhaseMemory:
    """The largest resident set of each named phase of the child, so the peak of the whole child can be
    traced to the work that made it. Linux keeps the high-water mark of the resident set (VmHWM) and
    resets it when "5" is written to /proc/self/clear_refs; each phase reads the mark at its end and
    resets it at its start, so a spike inside a long call into the engine is counted too. Where the
    reset is refused, a phase is charged with the peak only when it raised the process's peak.
    The seconds each phase took are kept too, one entry per time the phase ran."""

    def __init__(self):
        self.phase = None
        self.peaks = {}
        self.seconds = {}
        self.started = 0.0
        self.overall = 0.0
        self.can_reset = True

    def end(self):
        """Closes the running phase without starting another."""
        self.note()
        if self.phase is not None:
            self.seconds.setdefault(self.phase, []).append(time.perf_counter() - self.started)
        self.phase = None

    @staticmethod
    def high_water_mb():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0

    def enter(self, phase):
        self.end()
        self.phase = phase
        self.started = time.perf_counter()
        if self.can_reset:
            try:
                with open("/proc/self/clear_refs", "w") as f:
                    f.write("5")
            except OSError:
                self.can_reset = False
        self.start_mark = self.high_water_mb()

    def note(self):
        mark = self.high_water_mb()
        if self.phase is not None and (self.can_reset or mark > self.start_mark):
            self.peaks[self.phase] = max(self.peaks.get(self.phase, 0.0), mark)
        self.overall = max(self.overall, mark)


PHASES = None  # the child's PhaseMemory; the sides name their sub-phases through it


def phase(name):
    if PHASES is not None:
        PHASES.enter(name)


def phase_end():
    if PHASES is not None:
        PHASES.end()

def median_time(fn, before=None):
    times = []
    answer = None
    for rep in range(REPEATS):
        if before:
            before(rep)
        t = time.perf_counter()
        answer = fn(rep)
        times.append(time.perf_counter() - t)
    return statistics.median(times), answer


def child(args):
    progress_path = os.path.join(args.work, "progress.json")
    progress = {"results": {}, "current": None, "started": None, "peak_mb": 0.0}
    if os.path.exists(progress_path):
        with open(progress_path) as f:
            progress = json.load(f)

    global PHASES
    PHASES = PhaseMemory()
    phase_peaks = progress.setdefault("phase_peak_mb", {})
    phase_seconds = progress.setdefault("phase_seconds", {})

    def save():
        PHASES.note()
        progress["peak_mb"] = max(progress.get("peak_mb", 0.0), PHASES.overall)
        for name, mb in PHASES.peaks.items():
            phase_peaks[name] = max(phase_peaks.get(name, 0.0), mb)
        for name, runs in PHASES.seconds.items():
            phase_seconds[name] = runs
        tmp = progress_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(progress, f)
        os.replace(tmp, progress_path)

    persons = os.path.join(args.data, "persons.csv")
    knows = os.path.join(args.data, "knows.csv")
    rng = random.Random(args.seed)
    lookup_ids = [{"id": rng.randrange(args.nodes)} for _ in range(LOOKUPS)]
    pairs = [{"s": rng.randrange(args.nodes), "t": rng.randrange(args.nodes)} for _ in range(PAIRS)]
    db_folder = os.path.join(args.work, "db")
    loaded_marker = os.path.join(args.work, "loaded")
    side = None

    def fresh_side():
        shutil.rmtree(db_folder, ignore_errors=True)
        os.makedirs(db_folder)
        return SIDES[args.side](db_folder)

    def measure(key, fn):
        progress["current"], progress["started"] = key, time.time()
        phase(key)
        save()
        try:
            seconds, answer = fn()
            text = repr(answer)
            progress["results"][key] = {"value": seconds, "answer": text[:300],
                                        "digest": hashlib.sha1(text.encode()).hexdigest()}
        except Exception as e:  # a figure the side cannot produce shows its error
            progress["results"][key] = {"error": f"{type(e).__name__}: {e}"}
        progress["current"] = None
        save()

    todo = args.figures.split(",")

    # Load: timed three times into a fresh folder each, unless only re-running later figures.
    if "load" in todo:
        def load():
            nonlocal side
            def one(rep):
                nonlocal side
                side = fresh_side()
                side.load(persons, knows)
            return median_time(one)
        measure("load", load)
    if "load_loop" in todo:
        def loop_alone():
            runner = side or SIDES[args.side](db_folder)
            seconds, made = median_time(lambda rep: runner.python_loop(persons, knows))
            return (seconds if made is not None else 0.0), made
        measure("load_loop", loop_alone)
    if "load" in todo:
        if "error" not in progress["results"]["load"]:
            open(loaded_marker, "w").close()
    elif os.path.exists(loaded_marker):
        side = SIDES[args.side](db_folder)
    if side is None or not os.path.exists(loaded_marker):
        save()
        return

    def reopen():
        def one(rep):
            side.open()
            return side.run(side.queries["first"])
        return median_time(one, before=lambda rep: side.close())

    if "reopen" in todo:
        measure("reopen", reopen)
    if side.db is None:
        side.open()

    def query(key, params=None):
        return lambda: median_time(lambda rep: side.run(side.queries[key], params))

    def batch(key, param_list):
        return lambda: median_time(lambda rep: side.run_many(side.queries[key], param_list))

    def creates():
        def one(rep):
            base = args.nodes + rep * CREATES
            for i in range(CREATES):
                side.commit_one(side.queries["create"], {"id": base + i, "name": f"new{base + i}", "age": 30})
            return side.run(side.queries["count"])
        seconds, answer = median_time(one)
        return CREATES / seconds, answer

    def close_after_write():
        # Each round commits one small write and times the close that has to save it; the side is
        # opened again (untimed) for the next round and the figures after.
        times = []
        for rep in range(REPEATS):
            side.commit_one(side.queries["write"], {"id": rep})
            t = time.perf_counter()
            side.close()
            times.append(time.perf_counter() - t)
            side.open()
        return statistics.median(times), side.run(side.queries["count"])

    plan = {
        "count": query("count"),
        "lookup": batch("lookup", lookup_ids),
        "lookup_where": batch("lookup_where", lookup_ids),
        "hop1": query("hop1"),
        "hop2": query("hop2", {"id": 0}),
        "topk": query("topk"),
        "bucket": query("bucket"),
        "contains": query("contains"),
        "starts_with": query("starts_with"),
        "top10": query("top10"),
        "shortest": batch("shortest", pairs),
        "create": creates,
        "close_write": close_after_write,
        # The number of rows stands for the answer: the rows come in no stated order.
        "rows": lambda: median_time(lambda rep: len(side.run(side.queries["rows"]))),
        # The order is total (ids are distinct), so the rows themselves are the answer.
        "sorted_rows": query("sorted_rows"),
    }
    for key, fn in plan.items():
        if key in todo:
            measure(key, fn)
    side.close()
    save()


# ---------------------------------------------------------------------------------------------
# Parent: generate the data, run each side in child processes, print the table.

def ensure_peer():
    if importlib.util.find_spec("kuzu") is None:
        print(f"installing the benchmark peer ({PEER_PACKAGE}) with pip ...", flush=True)
        subprocess.check_call([sys.executable, "-m", "pip", "install", "-q", PEER_PACKAGE])


def run_side(side, args, data, work):
    """Run one side's child until every figure has a result or an error; return the progress."""
    os.makedirs(work, exist_ok=True)
    progress_path = os.path.join(work, "progress.json")
    measured = [k for k, *_ in FIGURES if k != "memory"]
    peak = 0.0
    progress = {"results": {}}
    while True:
        remaining = [k for k in measured if k not in progress["results"]]
        if not remaining:
            break
        cmd = [sys.executable, os.path.abspath(__file__), "--child", "--side", side,
               "--data", data, "--work", work, "--nodes", str(args.nodes), "--seed", str(args.seed),
               "--figures", ",".join(remaining)]
        stderr_path = os.path.join(work, "stderr.txt")
        with open(stderr_path, "w") as err:
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
            died = None
            while proc.poll() is None:
                time.sleep(0.2)
                current, started = _read_current(progress_path)
                if current and time.time() - started > args.figure_timeout:
                    proc.kill()
                    proc.wait()
                    died = f"timed out after {args.figure_timeout:.0f} s"
        if os.path.exists(progress_path):
            with open(progress_path) as f:
                progress = json.load(f)
        peak = max(peak, progress.get("peak_mb", 0.0))
        current = progress.get("current")
        if proc.returncode != 0 or current:
            if died is None:
                with open(stderr_path) as f:
                    tail = [line.strip() for line in f if line.strip()][-1:]
                died = f"child process died (exit {proc.returncode}){': ' + tail[0] if tail else ''}"
            victim = current or remaining[0]
            progress["results"][victim] = {"error": died}
            progress["current"] = None
            with open(progress_path, "w") as f:
                json.dump(progress, f)
        elif all(k not in progress["results"] for k in remaining):
            for k in remaining:
                progress["results"][k] = {"error": "not measured: the child process stopped early"}
        if "load" in progress["results"] and "error" in progress["results"]["load"]:
            for k in measured:
                progress["results"].setdefault(k, {"error": "no data: the bulk load failed"})
    progress["results"]["memory"] = {"value": peak, "phases": progress.get("phase_peak_mb", {}),
                                     "seconds": progress.get("phase_seconds", {})}
    return progress["results"]


def _read_current(path):
    try:
        with open(path) as f:
            p = json.load(f)
        return p.get("current"), p.get("started") or 0.0
    except (OSError, ValueError):
        return None, 0.0


def shown(result, unit):
    if "error" in result:
        text = result["error"].replace("\n", " ")
        return "ERROR: " + (text if len(text) <= 60 else text[:57] + "...")
    v = result["value"] * SCALE.get(unit, 1.0)
    return f"{v:,.0f}" if v >= 100 else f"{v:,.3g}"


def ratio(a, b, direction):
    if "error" in a or "error" in b or not a["value"] or not b["value"]:
        return "-"
    r = a["value"] / b["value"]
    r = 1 / r if direction == "rate" else r
    return f"{r:.2f}" if r >= 0.1 else f"{r:.2g}"


def print_table(ours, peer):
    rows = [("figure", "pelmanor", "kuzu", "ratio")]
    for key, label, unit, direction in FIGURES:
        rows.append((f"{label} ({unit})", shown(ours[key], unit), shown(peer[key], unit),
                     ratio(ours[key], peer[key], direction)))
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    for n, r in enumerate(rows):
        print("  ".join(c.ljust(widths[i]) if i == 0 else c.rjust(widths[i]) for i, c in enumerate(r)))
        if n == 0:
            print("  ".join("-" * w for w in widths))
    print("ratio: pelmanor's cost over kuzu's (time, memory, seconds per commit); <= 1.0 means at or ahead")
    load, loop, peer_load = ours["load"], ours.get("load_loop", {}), peer["load"]
    if "value" in load and "value" in loop and "value" in peer_load and peer_load["value"]:
        engine = load["value"] - loop["value"]
        print(f"pelmanor's bulk load less its Python loop: {engine:.3f} s, {engine / peer_load['value']:.2f}x kuzu's load")

    for key, label, unit, _ in FIGURES:
        for name, res in (("pelmanor", ours[key]), ("kuzu", peer[key])):
            if "error" in res and len(res["error"]) > 60:
                print(f"  {label} on {name}: {res['error']}")
    print_phases(ours, peer)
    differ = [label for key, label, *_ in FIGURES
              if key not in ("load", "load_loop", "memory", "create") and "digest" in ours[key] and "digest" in peer[key]
              and ours[key]["digest"] != peer[key]["digest"]]
    if differ:
        print("answers differ between the two sides on: " + ", ".join(differ))
        for key, label, *_ in FIGURES:
            if label in differ:
                print(f"  {label}: pelmanor {ours[key]['answer'][:120]} | kuzu {peer[key]['answer'][:120]}")


def print_one(res):
    for key, label, unit, _ in FIGURES:
        print(f"{label} ({unit}): {shown(res[key], unit)}")
    for name, mb in res["memory"].get("phases", {}).items():
        print(f"  peak during {name}: {mb:,.0f} MB")
    print_load_seconds([res])


def print_load_seconds(sides):
    """The median seconds of each phase of the bulk load, per side."""
    names = []
    for res in sides:
        for name in res["memory"].get("seconds", {}):
            if name.startswith("load:") and name not in names:
                names.append(name)
    if not names:
        return
    print("bulk load by phase (s, median of the runs):")
    width = max(len(n) for n in names)
    for name in names:
        cells = []
        for res in sides:
            runs = res["memory"].get("seconds", {}).get(name)
            cells.append(f"{statistics.median(runs):10.3f}" if runs else f"{'-':>10}")
        print(f"  {name.ljust(width)}  {'  '.join(cells)}")


def print_phases(ours, peer):
    """The largest resident set each side reached during each phase of its child, in MB."""
    names = []
    for res in (ours, peer):
        for name in res["memory"].get("phases", {}):
            if name not in names:
                names.append(name)
    if not names:
        return
    print("peak resident set by phase (MB):")
    width = max(len(n) for n in names)
    for name in names:
        cells = []
        for res in (ours, peer):
            mb = res["memory"].get("phases", {}).get(name)
            cells.append(f"{mb:10,.0f}" if mb is not None else f"{'-':>10}")
        print(f"  {name.ljust(width)}  {cells[0]}  {cells[1]}")
    print_load_seconds([ours, peer])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=None, help="people (default 100000)")
    ap.add_argument("--edges", type=int, default=None, help="KNOWS relationships (default 1000000)")
    ap.add_argument("--large", action="store_true", help="1M people and 10M relationships")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--figure-timeout", type=float, default=600.0,
                    help="seconds one figure (all three runs) may take before it is reported as timed out")
    ap.add_argument("--only", choices=sorted(SIDES), help="measure one side only (no table of ratios)")
    ap.add_argument("--keep", metavar="DIR", help="work in DIR and keep the data and databases")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--side", choices=sorted(SIDES), help=argparse.SUPPRESS)
    ap.add_argument("--data", help=argparse.SUPPRESS)
    ap.add_argument("--work", help=argparse.SUPPRESS)
    ap.add_argument("--figures", help=argparse.SUPPRESS)
    args = ap.parse_args()

    if args.child:
        child(args)
        return
    big = args.large
    args.nodes = args.nodes or (1_000_000 if big else 100_000)
    args.edges = args.edges or (10_000_000 if big else 1_000_000)

    sides = (args.only,) if args.only else ("pelmanor", "kuzu")
    if "kuzu" in sides:
        ensure_peer()
    root = args.keep or tempfile.mkdtemp(prefix="pelmanor-e2e-")
    try:
        data = os.path.join(root, "data")
        t = time.perf_counter()
        gen.generate(data, args.nodes, args.edges, args.seed)
        print(f"generated {args.nodes:,} people and {args.edges:,} KNOWS relationships "
              f"(seed {args.seed}) in {time.perf_counter() - t:.1f} s", flush=True)
        results = {}
        for side in sides:
            t = time.perf_counter()
            work = os.path.join(root, side)
            shutil.rmtree(work, ignore_errors=True)
            results[side] = run_side(side, args, data, work)
            print(f"{side}: done in {time.perf_counter() - t:.1f} s", flush=True)
        print()
        if args.only:
            print_one(results[args.only])
        else:
            print_table(results["pelmanor"], results["kuzu"])
    finally:
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
