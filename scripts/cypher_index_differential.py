#!/usr/bin/env python3
"""The engine against itself: each random statement of the model's generators runs on a graph with every
property index of the model's labels and keys and on the same graph with none, and the answers must agree
(rows as multisets; only the count of rows where SKIP or LIMIT cuts; errors by their kind). It reaches
statements the model leaves undetermined, and numbers the index orders apart from the comparison (-0.0
and 0, Integers and Floats beyond 2^53) are added to every graph.

    PYTHONPATH=build/pydev/src/python python3 scripts/cypher_index_differential.py --seed 1 --seeds 5
"""

import argparse
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

import cypher_model as cm  # noqa: E402

LOOSE_NUMBERS = [-0.0, 0, 0.0, 2 ** 53, 2 ** 53 + 1, float(2 ** 53)]


def answer(pelmanor, db, query):
    tx = db.begin()
    try:
        rows = tx.execute(query.render(), query.params or None).data()
    except pelmanor.PelmanorError as e:
        return ("error", str(e).split(":")[0])
    finally:
        tx.abort()
    if any(isinstance(c, cm.Projection) and (c.limit is not None or c.skip is not None) for c in query.clauses):
        return ("rows", len(rows))
    return ("rows", sorted(repr(sorted(r.items())) for r in rows))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--seeds", type=int, default=1)
    parser.add_argument("--graphs", type=int, default=30)
    parser.add_argument("--per-graph", type=int, default=20)
    parser.add_argument("--wide", type=int, default=10)
    parser.add_argument("--more", type=int, default=0,
                        help="statements per graph from the model's generator of subqueries, UNION, paths and writes")
    parser.add_argument("--max-reports", type=int, default=20)
    args = parser.parse_args()

    import pelmanor

    every_index = [(label, key) for label in cm.LABELS + cm.MERGE_LABELS for key in ("k", "s")]
    total = differing = 0
    with tempfile.TemporaryDirectory() as work:
        for seed in range(args.seed, args.seed + args.seeds):
            cases = cm.generate_cases(seed, args.graphs, args.per_graph, wide=args.wide, more=args.more)
            for gi, (graph, _, statements) in enumerate(cases):
                rng = random.Random(f"loose {seed} {gi}")
                for _ in range(3):
                    graph.add_node([rng.choice(cm.LABELS)], {"k": rng.choice(LOOSE_NUMBERS), "s": rng.choice(cm.TEXTS)})
                opened = []
                for i, indexes in enumerate(([], every_index)):
                    path = os.path.join(work, f"s{seed}_g{gi}_{i}.pmdb")
                    opened.append((cm.load(pelmanor, path, graph, indexes)[0], path))
                try:
                    for query, _ in statements:
                        total += 1
                        plain, indexed = (answer(pelmanor, db, query) for db, _ in opened)
                        if plain != indexed:
                            differing += 1
                            if differing <= args.max_reports:
                                print("=" * 100)
                                for line in cm.graph_statements(graph, []):
                                    print("  " + line)
                                print("  " + query.render() + (f"   /* parameters {query.params} */" if query.params else ""))
                                print(f"  without indexes: {str(plain)[:400]}\n  with indexes:    {str(indexed)[:400]}")
                                sys.stdout.flush()
                finally:
                    for db, path in opened:
                        db.close()
                        cm.remove_database(path)
            print(f"seed {seed}: {total} statements so far, {differing} differing")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
