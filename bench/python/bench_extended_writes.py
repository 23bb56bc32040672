"""The extended procedures that run nested statements, and those that create and merge, against the module on
the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_extended_writes.py [--rows 100000]

Prints
  - `apoc.periodic.iterate` with --rows outer rows and the inner statement `CREATE (:N {i: $i})`, beside
    `UNWIND range(1, rows) AS i CREATE (:N {i: i})`: the overhead per inner run (target: at most 5 us). The
    inner statement is planned once per call; the same runs through
    `UNWIND ... CALL apoc.cypher.doIt('CREATE (:N {i: $i})', {i: i})`, which parses and plans every run, give
    the figure without the kept plan;
  - `apoc.periodic.commit` deleting --delete-nodes nodes in batches of 10,000, beside one
    `MATCH (n:D) DETACH DELETE n`: the overhead per batch (target: at most 100 us), and beside the same
    batch statement run as separate statements from Python (what the batching itself costs), and the cost
    of one run of the loop with a statement that does nothing;
  - `UNWIND range(1, N) AS i CALL apoc.merge.node(['P'], {id: i}) YIELD node RETURN count(*)` for N = 5k,
    20k, 80k (--merge-sizes) with a property index on P(id), each merge creating its node: the time must
    grow linearly (target: ratio of the largest to the smallest at most 20 for 16 times the nodes);
  - `UNWIND range(1, --create-nodes) AS i CALL apoc.create.node(['N'], {i: i})`: nodes per second (target:
    at least 500k/s), beside the plain `CREATE (:N {i: i})`.
  - `apoc.refactor.rename.type('A', 'B')` over --rename-rels relationships (target: at least 500k
    relationships/s);
  - `apoc.refactor.mergeNodes` of --merge-nodes nodes with --merge-rels relationships in total (target: at
    most 1 s);
  - `apoc.refactor.cloneSubgraph` of --clone-nodes nodes with --clone-rels relationships among them (target:
    at least 200k entities/s, nodes and relationships counted together).
Every figure is the best of --repeat runs, each in a transaction that is aborted afterwards.
"""

import argparse
import os
import tempfile
import time

import pelmanor


def timed_aborted(db, query, params=None, setup=None):
    """Seconds of one statement in a fresh transaction, which is then aborted."""
    with db.begin() as tx:
        if setup:
            tx.execute(setup)
        t = time.perf_counter()
        result = tx.execute(query, params or {}).data()
        elapsed = time.perf_counter() - t
        tx.abort()
    return elapsed, result


def best(db, query, repeat, params=None):
    timed_aborted(db, query, params)  # warm up
    return min(timed_aborted(db, query, params)[0] for _ in range(repeat))


def iterate_figures(db, rows, repeat):
    plain = best(db, f"UNWIND range(1, {rows}) AS i CREATE (:N {{i: i}})", repeat)
    kept = best(db, f"CALL apoc.periodic.iterate('UNWIND range(1, {rows}) AS i RETURN i', "
                    f"'CREATE (:N {{i: $i}})', {{batchSize: 1000}}) YIELD total RETURN total", repeat)
    replanned = best(db, f"UNWIND range(1, {rows}) AS i CALL apoc.cypher.doIt('CREATE (:N {{i: $i}})', {{i: i}}) "
                         f"YIELD value RETURN count(*)", repeat)
    return plain, kept, replanned


def commit_figures(db, nodes, repeat):
    with db.bulk_writer() as w:
        for i in range(nodes):
            w.create_node(["D"], {"i": i})
    plain = best(db, "MATCH (n:D) DETACH DELETE n", repeat)
    query = ("CALL apoc.periodic.commit('MATCH (n:D) WITH n LIMIT 10000 DETACH DELETE n RETURN count(*)', {}) "
             "YIELD updates, executions RETURN updates, executions")
    _, result = timed_aborted(db, query)
    assert result == [{"updates": nodes, "executions": (nodes + 9999) // 10000}], result
    batched = best(db, query, repeat)
    batches = (nodes + 9999) // 10000

    def separate():
        with db.begin() as tx:
            t = time.perf_counter()
            for _ in range(batches):
                tx.execute("MATCH (n:D) WITH n LIMIT 10000 DETACH DELETE n RETURN count(*)")
            elapsed = time.perf_counter() - t
            tx.abort()
        return elapsed
    separate()
    # The loop's own cost per run, with a statement that does nothing: it runs the full million times.
    idle = best(db, "CALL apoc.periodic.commit('RETURN 1 AS n') YIELD executions RETURN executions", repeat)
    return plain, batched, batches, min(separate() for _ in range(repeat)), idle / 1_000_000


def merge_figures(db, sizes, repeat):
    with db.begin() as tx:
        tx.execute("CREATE INDEX FOR (p:P) ON (p.id)")
        tx.commit()
    times = {}
    for n in sizes:
        query = f"UNWIND range(1, {n}) AS i CALL apoc.merge.node(['P'], {{id: i}}) YIELD node RETURN count(*) AS c"
        _, result = timed_aborted(db, query)
        assert result == [{"c": n}], result
        times[n] = best(db, query, repeat)
    return times


def create_figures(db, nodes, repeat):
    plain = best(db, f"UNWIND range(1, {nodes}) AS i CREATE (:N {{i: i}})", repeat)
    procedure = best(db, f"UNWIND range(1, {nodes}) AS i CALL apoc.create.node(['N'], {{i: i}}) YIELD node "
                         f"RETURN count(*)", repeat)
    return plain, procedure


def refactor_figures(folder, rename_rels, merge_nodes, merge_rels, repeat):
    db = pelmanor.open(os.path.join(folder, "r.pmdb"))
    try:
        with db.bulk_writer() as w:
            ids = [w.create_node(["V"], {"i": i}) for i in range(max(1000, rename_rels // 10))]
            for k in range(rename_rels):
                w.create_edge(ids[k % len(ids)], ids[(k * 7 + 1) % len(ids)], "A", {"w": k})
            merged = [w.create_node(["M"], {"i": i}) for i in range(merge_nodes)]
            for k in range(merge_rels):
                w.create_edge(merged[k % merge_nodes], ids[k % len(ids)], "MR", {"k": k})
        rename = "CALL apoc.refactor.rename.type('A', 'B') YIELD total RETURN total"
        _, result = timed_aborted(db, rename)
        assert result == [{"total": rename_rels}], result
        t_rename = best(db, rename, repeat)
        merge = "MATCH (m:M) WITH collect(m) AS ms CALL apoc.refactor.mergeNodes(ms) YIELD node RETURN count(*) AS c"
        _, result = timed_aborted(db, merge)
        assert result == [{"c": 1}], result
        t_merge = best(db, merge, repeat)
        return t_rename, t_merge
    finally:
        db.close()


def clone_figures(folder, nodes, rels, repeat):
    db = pelmanor.open(os.path.join(folder, "c.pmdb"))
    try:
        with db.bulk_writer() as w:
            ids = [w.create_node(["S"], {"i": i, "name": f"n{i}"}) for i in range(nodes)]
            for k in range(rels):
                w.create_edge(ids[k % nodes], ids[(k * 7919 + 13) % nodes], "E", {"k": k})
        # The nodes are given by a COLLECT subquery rather than a collected variable: every output row is a
        # copy of its input row, so a list held in the row would be copied once per cloned node.
        clone = ("CALL apoc.refactor.cloneSubgraph(COLLECT { MATCH (s:S) RETURN s }) YIELD input "
                 "RETURN count(*) AS c")
        with db.begin() as tx:
            result = tx.execute(clone)
            assert (result.data(), result.stats) == ([{"c": nodes}], {"nodes_created": nodes,
                                                                      "relationships_created": rels})
            tx.abort()
        return best(db, clone, repeat)
    finally:
        db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--delete-nodes", type=int, default=1_000_000)
    parser.add_argument("--merge-sizes", type=int, nargs="+", default=[5_000, 20_000, 80_000])
    parser.add_argument("--create-nodes", type=int, default=200_000)
    parser.add_argument("--rename-rels", type=int, default=1_000_000)
    parser.add_argument("--merge-nodes", type=int, default=1_000)
    parser.add_argument("--merge-rels", type=int, default=100_000)
    parser.add_argument("--clone-nodes", type=int, default=100_000)
    parser.add_argument("--clone-rels", type=int, default=300_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"load (uptime): {open('/proc/loadavg').read().split()[:3]}")
    with tempfile.TemporaryDirectory(prefix="pelmanor-bench-") as folder:
        db = pelmanor.open(os.path.join(folder, "b.pmdb"))
        plain, kept, replanned = iterate_figures(db, args.rows, args.repeat)
        per_run = (kept - plain) / args.rows
        print(f"UNWIND {args.rows} CREATE: {plain * 1e3:8.1f} ms; apoc.periodic.iterate: {kept * 1e3:8.1f} ms; "
              f"cypher.doIt per row: {replanned * 1e3:8.1f} ms")
        print(f"  overhead per inner run, plan kept     {per_run * 1e6:8.2f} us  (target <= 5 us: "
              f"{'met' if per_run <= 5e-6 else 'NOT met'})")
        print(f"  overhead per inner run, planned anew  {(replanned - plain) / args.rows * 1e6:8.2f} us")
        plain, batched, batches, separate, per_run = commit_figures(db, args.delete_nodes, args.repeat)
        per_batch = (batched - plain) / batches
        print(f"DETACH DELETE of {args.delete_nodes} nodes: {plain * 1e3:8.1f} ms; apoc.periodic.commit in "
              f"{batches} batches: {batched * 1e3:8.1f} ms")
        print(f"  overhead per batch                    {per_batch * 1e6:8.1f} us  (target <= 100 us: "
              f"{'met' if per_batch <= 100e-6 else 'NOT met'})")
        print(f"  the same batches as {batches} statements from Python: {separate * 1e3:8.1f} ms "
              f"(the procedure's own cost per batch: {(batched - separate) / batches * 1e6:.1f} us)")
        print(f"  the loop's own cost per run (1,000,000 runs of RETURN 1): {per_run * 1e6:.2f} us")
        times = merge_figures(db, args.merge_sizes, args.repeat)
        for n, t in times.items():
            print(f"apoc.merge.node over {n:>6} rows (index on P(id)): {t * 1e3:8.1f} ms  ({t / n * 1e6:.2f} us/row)")
        small, large = min(times), max(times)
        ratio = times[large] / times[small]
        print(f"  ratio {large}/{small}: {ratio:.1f} for {large / small:.0f}x the rows  (target <= 20: "
              f"{'met' if ratio <= 20 else 'NOT met'})")
        plain, procedure = create_figures(db, args.create_nodes, args.repeat)
        rate = args.create_nodes / procedure
        print(f"apoc.create.node through UNWIND: {rate / 1e3:8.0f} k nodes/s  (target >= 500k/s: "
              f"{'met' if rate >= 5e5 else 'NOT met'}); plain CREATE: {args.create_nodes / plain / 1e3:.0f} k nodes/s")
        t_rename, t_merge = refactor_figures(folder, args.rename_rels, args.merge_nodes, args.merge_rels, args.repeat)
        rate = args.rename_rels / t_rename
        print(f"apoc.refactor.rename.type over {args.rename_rels} relationships: {rate / 1e3:8.0f} k rels/s  "
              f"(target >= 500k/s: {'met' if rate >= 5e5 else 'NOT met'})")
        print(f"apoc.refactor.mergeNodes of {args.merge_nodes} nodes, {args.merge_rels} relationships: "
              f"{t_merge * 1e3:8.1f} ms  (target <= 1 s: {'met' if t_merge <= 1 else 'NOT met'})")
        t_clone = clone_figures(folder, args.clone_nodes, args.clone_rels, args.repeat)
        rate = (args.clone_nodes + args.clone_rels) / t_clone
        print(f"apoc.refactor.cloneSubgraph of {args.clone_nodes} nodes, {args.clone_rels} relationships: "
              f"{rate / 1e3:8.0f} k entities/s  (target >= 200k/s: {'met' if rate >= 2e5 else 'NOT met'})")
        db.close()


if __name__ == "__main__":
    main()
