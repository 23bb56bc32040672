#!/usr/bin/env python3
"""Long randomized run of the model-based differential test of the Cypher engine.

    PYTHONPATH=build/pydev/src/python python3 scripts/cypher_model_long.py --seed 7 --graphs 200

Every mismatch is printed with a minimal reproduction: the statements that build the graph, the
statement under test with its parameters, what the model expects and what the engine answered.
Before printing, a failing case is shrunk by dropping indexes, relationships, nodes, WHERE parts and
projection items one at a time while it still fails the same way.
"""

import argparse
import copy
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import cypher_model as cm  # noqa: E402


def fails(pelmanor, workdir, case, counter=[0]):
    """The Mismatch of `case` on a fresh database, or None."""
    counter[0] += 1
    path = os.path.join(workdir, f"shrink{counter[0]}.pmdb")
    try:
        db, ids = cm.load(pelmanor, path, case.graph, case.indexes)
    except pelmanor.PelmanorError:
        return None
    try:
        cm.check(pelmanor, db, ids, case)
        return None
    except cm.Mismatch as m:
        return m
    finally:
        db.close()
        cm.remove_database(path)


def without(graph, drop_nodes=(), drop_rels=()):
    """A copy of `graph` without some elements, renumbered densely."""
    g = cm.Graph()
    renumber = {}
    for i, (labels, props) in graph.nodes.items():
        if i not in drop_nodes:
            renumber[i] = g.add_node(labels, props)
    for i, (t, s, d, props) in graph.rels.items():
        if i not in drop_rels and s in renumber and d in renumber:
            g.add_rel(t, renumber[s], renumber[d], props)
    return g


def names_alias(key, alias):
    """Whether an ORDER BY key (a column name or an expression over the columns) reads the column."""
    if isinstance(key, str):
        return key == alias
    return (isinstance(key, cm.Var) and key.name == alias) or any(names_alias(c, alias) for c in key.children())


def query_variants(query):
    """Smaller statements: one WHERE or one projection item left out."""
    out = []
    for i, clause in enumerate(query.clauses):
        if getattr(clause, "where", None) is not None:
            q = copy.deepcopy(query)
            q.clauses[i].where = None
            out.append(q)
        if isinstance(clause, cm.Projection) and len(clause.items) > 1:
            for j, (_, alias) in enumerate(clause.items):
                if any(names_alias(a, alias) for a, _ in clause.order):
                    continue
                q = copy.deepcopy(query)
                del q.clauses[i].items[j]
                out.append(q)
    return out


def shrink(pelmanor, workdir, case, mismatch, budget=300):
    kind = mismatch.what
    current = case
    progress = True
    while progress and budget > 0:
        progress = False

        def candidates(c):
            # made one at a time: a copy of a large graph per dropped node would not fit in memory at once
            for j in range(len(c.indexes)):
                yield cm.Case(c.graph, c.indexes[:j] + c.indexes[j + 1:], c.query, c.write)
            for rid in list(c.graph.rels):
                yield cm.Case(without(c.graph, drop_rels={rid}), c.indexes, c.query, c.write)
            for q in query_variants(c.query):
                yield cm.Case(c.graph, c.indexes, q, c.write)
            for nid in list(c.graph.nodes):
                yield cm.Case(without(c.graph, drop_nodes={nid}), c.indexes, c.query, c.write)

        for cand in candidates(current):
            budget -= 1
            if budget < 0:
                break
            m = fails(pelmanor, workdir, cand)
            if m is not None and m.what == kind:
                current, mismatch, progress = cand, m, True
                break
    return current, mismatch


def report(case, mismatch):
    print("=" * 100)
    print(f"MISMATCH ({mismatch.what})")
    for line in case.reproduction():
        print("  " + line)
    print(f"  expected: {mismatch.expected}")
    print(f"  got:      {mismatch.got}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    parser.add_argument("--graphs", type=int, default=100, help="random graphs per seed")
    parser.add_argument("--per-graph", type=int, default=30, help="statements per graph")
    parser.add_argument("--seeds", type=int, default=1, help="run this many seeds from --seed on")
    parser.add_argument("--wide", type=int, default=10,
                        help="statements per graph from the wider generator, added to --per-graph")
    parser.add_argument("--more", type=int, default=10,
                        help="statements per graph from the generator of subqueries, UNION, paths, shortest "
                             "paths, FOREACH and map writes, added to --per-graph")
    parser.add_argument("--big", type=int, default=2,
                        help="graphs of 40 to 70 nodes per seed, added to --graphs, with --more statements each")
    parser.add_argument("--scan", type=int, default=0,
                        help="nodes of one more graph per seed, without relationships, with --more statements over "
                             "single nodes (12000 or more reach the parallel scans)")
    parser.add_argument("--no-shrink", action="store_true")
    parser.add_argument("--max-reports", type=int, default=20)
    args = parser.parse_args()

    import pelmanor

    total = {"ok": 0, "undetermined": 0, "mismatch": 0}
    reported = [0]
    with tempfile.TemporaryDirectory() as workdir:
        def on_mismatch(case, m):
            if reported[0] >= args.max_reports:
                return
            reported[0] += 1
            if not args.no_shrink:
                case, m = shrink(pelmanor, workdir, case, m)
            report(case, m)

        for seed in range(args.seed, args.seed + args.seeds):
            started = time.time()
            counts, _ = cm.run_seed(pelmanor, workdir, seed, args.graphs, args.per_graph, on_mismatch,
                                        wide=args.wide, more=args.more, big=args.big, scan=args.scan)
            for k, v in counts.items():
                total[k] += v
            print(f"seed {seed}: {counts} in {time.time() - started:.1f} s")
    print(f"total: {total}")
    return 1 if total["mismatch"] else 0


if __name__ == "__main__":
    sys.exit(main())
