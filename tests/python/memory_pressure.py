"""Runs of a database program in a child interpreter whose address space is capped (RLIMIT_AS), for the
tests and the long sweep of what the engine does when memory runs out at any point of a bulk load's end,
a transaction's commit or a close.

The child loads a base that is committed before the cap, then, capped, loads a batch with a bulk writer
(nodes, then relationships between them), ends the writer one of several ways, commits a transaction
and closes. It reports on stdout what it was told: which calls failed and how, what was created and
what was committed. With `retry`, every failed end, commit or close is tried again once the cap is
lifted, and the child also reads the batch's relationships back through both directions of the
adjacency before it closes. `check` reopens the database in this process and holds the files to those
reports: committed data all there, nothing stored twice, nothing uncommitted from a transaction.
"""

import json
import os
import signal
import subprocess
import sys

import pelmanor

# Ways the capped child ends its bulk writer.
ENDINGS = ("commit", "abort", "drop", "with")

BASE_NODES = 40

CHILD = r"""
import gc, json, resource, sys
import pelmanor

path, cap_kb, ending, retry, nodes, edges = (sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == "1",
                                             int(sys.argv[5]), int(sys.argv[6]))
report = {"created_nodes": 0, "created_edges": 0, "maybe_created": 0, "errors": [], "bulk_saved": False,
          "tx_committed": False, "closed": False}


def say():
    # Bookkeeping only: nothing of the database runs after it but the drop at exit.
    lift()
    sys.stdout.write(json.dumps(report) + "\n")
    sys.stdout.flush()


def failed(step, e):
    if not isinstance(e, (MemoryError, pelmanor.PelmanorError)):
        raise e
    report["errors"].append([step, type(e).__name__, str(e)])


db = pelmanor.open(path)
with db.bulk_writer() as w:
    ids = [w.create_node(["Base"], {"i": i}) for i in range(BASE_NODES)]
    for a, b in zip(ids, ids[1:]):
        w.create_edge(a, b, "BASE", {})
tx = db.begin()
tx.execute("CREATE (:Logged {i: 1})")
tx.commit()
# Everything the capped part uses is made before the cap: counting or indexing must not allocate there,
# or the child could not tell whether a record whose count failed was created.
props = [{"b": 1, "i": i} for i in range(nodes)]
node_steps = [(props[k], k, k + 1) for k in range(nodes)]
edge_steps = [(k % nodes, (k * 7 + 1) % nodes, {"b": 1, "k": k}, k + 1) for k in range(edges)]
made = [None] * nodes
labels = ["B"]
tx_rows = [{"i": i} for i in range(200)]
gc.collect()
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + cap_kb * 1024, hard))


def lift():
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


w = None
try:
    w = db.bulk_writer()
    for p, k, created in node_steps:
        made[k] = w.create_node(labels, p)
        report["created_nodes"] = created
    for a, b, p, created in edge_steps:
        w.create_edge(made[a], made[b], "E", p)
        report["created_edges"] = created
except (MemoryError, pelmanor.PelmanorError) as e:
    # The interpreter's own MemoryError (no message) may come from making the new id's object, after
    # the record was created.
    report["maybe_created"] = 1 if isinstance(e, MemoryError) and not str(e) else 0
    failed("load", e)

bulk_open = w is not None
if w is not None:
    try:
        if ending == "commit":
            w.commit()
        elif ending == "abort":
            w.abort()
        elif ending == "with":
            w.__exit__(None, None, None)
        else:
            del w
            gc.collect()
        bulk_open = False
        if ending in ("commit", "with"):
            report["bulk_saved"] = True
    except (MemoryError, pelmanor.PelmanorError) as e:
        failed("end", e)
if bulk_open and retry:
    lift()
    try:
        if ending == "abort":
            w.abort()
        else:
            w.commit()
            report["bulk_saved"] = True
        bulk_open = False
    except (MemoryError, pelmanor.PelmanorError) as e:
        failed("end again", e)
w = None
gc.collect()

tx = None
try:
    tx = db.begin()
    tx.execute("UNWIND $rows AS r CREATE (:T {i: r.i})", {"rows": tx_rows})
    tx.commit()
    report["tx_committed"] = True
except (MemoryError, pelmanor.PelmanorError) as e:
    failed("transaction", e)
    if tx is not None:
        try:
            tx.abort()
        except (MemoryError, pelmanor.PelmanorError, RuntimeError):
            pass
tx = None

if retry:
    lift()
    # What the graph answers through each direction of its lists, with memory to spare again.
    try:
        tx = db.begin()
        out_count = list(tx.execute("MATCH (a:B)-[e:E]->(c:B) RETURN count(e) AS c"))[0]["c"]
        in_count = list(tx.execute("MATCH (c:B)<-[e:E]-(a:B) RETURN count(e) AS c"))[0]["c"]
        report["read_back"] = [out_count, in_count]
        tx.abort()
    except (MemoryError, pelmanor.PelmanorError) as e:
        failed("read back", e)
try:
    db.close()
    report["closed"] = True
except (MemoryError, pelmanor.PelmanorError) as e:
    failed("close", e)
    if retry:
        lift()
        try:
            db.close()
            report["closed"] = True
        except (MemoryError, pelmanor.PelmanorError) as e:
            failed("close again", e)
say()
""".replace("BASE_NODES", str(BASE_NODES))


class Failure(AssertionError):
    pass


def run_child(path, cap_kb, ending, retry, nodes=3000, edges=6000, one_heap=True, timeout=120):
    """Runs the capped program against `path`; (returncode, report dict or None, stderr). With
    `one_heap`, every thread of the child allocates from the one heap the cap limits: otherwise a thread
    that has a heap of its own finds room reserved in it that the cap does not take away."""
    env = dict(os.environ)
    if one_heap:
        env["MALLOC_ARENA_MAX"] = "1"
    proc = subprocess.run(
        [sys.executable, "-c", CHILD, str(path), str(cap_kb), ending, "1" if retry else "0", str(nodes), str(edges)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )
    lines = [l for l in proc.stdout.splitlines() if l.startswith("{")]
    return proc.returncode, (json.loads(lines[-1]) if lines else None), proc.stderr


def count(db, query):
    tx = db.begin()
    try:
        return list(tx.execute(query))[0]["c"]
    finally:
        tx.abort()


def check(path, cap_kb, ending, retry, **sizes):
    """Runs one child and holds the reopened database to what it reported. Returns the report (None
    when the child's own bookkeeping ran out of memory)."""
    where = f"cap {cap_kb} KB, ending {ending}, retry {retry}: "
    try:
        code, report, err = run_child(path, cap_kb, ending, retry, **sizes)
    except subprocess.TimeoutExpired as e:
        raise Failure(where + f"child still running after {e.timeout} s") from None
    if code < 0:
        raise Failure(where + f"child killed by {signal.Signals(-code).name}\n{err[-3000:]}")
    # The child's own bookkeeping may run out of memory too (an interpreter MemoryError outside any
    # call of the database): then only what needs no report is checked.
    harness_short = code == 1 and report is None and "\nMemoryError\n" in "\n" + err
    if not harness_short and (code != 0 or report is None or "terminate called" in err):
        raise Failure(where + f"child failed (exit {code})\n{err[-3000:]}")
    if harness_short:
        report = None
    elif not {kind for _, kind, _ in report["errors"]} <= {"MemoryError", "PelmanorError"}:
        raise Failure(where + f"unexpected errors {report['errors']}")
    db = pelmanor.open(str(path))
    try:
        base = count(db, "MATCH (n:Base) RETURN count(n) AS c")
        base_edges = count(db, "MATCH (:Base)-[e:BASE]->(:Base) RETURN count(e) AS c")
        logged = count(db, "MATCH (n:Logged) RETURN count(n) AS c")
        batch = count(db, "MATCH (n:B) RETURN count(n) AS c")
        distinct = count(db, "MATCH (n:B) RETURN count(DISTINCT n.i) AS c")
        batch_edges = count(db, "MATCH ()-[e:E]->() RETURN count(e) AS c")
        distinct_edges = count(db, "MATCH ()-[e:E]->() RETURN count(DISTINCT e.k) AS c")
        tx_nodes = count(db, "MATCH (n:T) RETURN count(n) AS c")
    finally:
        db.close()
    found = dict(base=base, base_edges=base_edges, logged=logged, batch=batch, distinct=distinct,
                 batch_edges=batch_edges, distinct_edges=distinct_edges, tx_nodes=tx_nodes)
    problems = []
    if (base, base_edges, logged) != (BASE_NODES, BASE_NODES - 1, 1):
        problems.append("data committed before the cap changed")
    if batch != distinct or batch_edges != distinct_edges:
        problems.append("a record stored twice")
    if tx_nodes not in (0, 200):
        problems.append("a transaction stored in part")
    if report is None:
        if problems:
            raise Failure(where + "; ".join(problems) + f"\nfound {found}")
        return None
    # A record whose creating call failed without the engine's word on it may be there.
    nodes_at_most = report["created_nodes"] + (report["maybe_created"] if report["created_edges"] == 0 else 0)
    edges_at_most = report["created_edges"] + (report["maybe_created"] if report["created_edges"] else 0)
    if batch > nodes_at_most or batch_edges > edges_at_most:
        problems.append("more records than were created")
    # Saved: by the writer's commit, or by the close (which saves whatever the graph holds).
    if report["bulk_saved"] or report["closed"]:
        if batch < report["created_nodes"] or batch_edges < report["created_edges"]:
            problems.append("a created record is missing after a successful save")
    if report["tx_committed"] and tx_nodes != 200:
        problems.append("a committed transaction is missing")
    if not report["tx_committed"] and tx_nodes != 0:
        failures = [m for step, _, m in report["errors"] if step == "transaction"]
        if not any("may not be durable" in m for m in failures):
            problems.append("a transaction that failed is stored")
    if retry:
        if not report["closed"]:
            problems.append("close failed with memory to spare")
        if report.get("read_back") != [batch_edges] * 2:
            problems.append(f"the lists read back {report.get('read_back')} relationships")
    if problems:
        raise Failure(where + "; ".join(problems) + f"\nreport {json.dumps(report)}\nfound {found}")
    return report


def remove_database(path):
    """Removes the database at `path` and every file beside it that its name starts."""
    directory = os.path.dirname(str(path)) or "."
    stem = os.path.basename(str(path))
    for name in os.listdir(directory):
        if name.startswith(stem):
            os.remove(os.path.join(directory, name))
