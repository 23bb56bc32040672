"""Seeded power-law graph generator for the end-to-end benchmark.

Writes two CSV files into a folder:

    persons.csv   id,name,age            (N rows, ids 0..N-1)
    knows.csv     from,to,since          (M rows)

Both endpoints of every relationship are drawn from a Zipf-like distribution over the nodes (the
destination side through a shuffled ranking, so hubs on the two sides differ), which gives the
heavy-tailed degree distribution of real social graphs. Self-loops are not generated; parallel
relationships may be.

    python3 bench/e2e/gen.py --nodes 100000 --edges 1000000 --seed 7 --out /tmp/graph
"""

import argparse
import csv
import itertools
import os
import random

SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "ba", "do", "fi", "gu", "ha", "jo"]
ALPHA = 0.9  # exponent of the rank weight; higher means heavier hubs


def _power_law_cumulative(n):
    return list(itertools.accumulate((i + 1) ** -ALPHA for i in range(n)))


def _name(rng):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))).capitalize()


def generate(folder, nodes, edges, seed=7):
    """Write the two CSV files and return their paths as (persons, knows)."""
    if nodes < 2:
        raise ValueError("need at least two nodes")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    persons = os.path.join(folder, "persons.csv")
    knows = os.path.join(folder, "knows.csv")

    with open(persons, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["id", "name", "age"])
        w.writerows((i, _name(rng), rng.randint(18, 90)) for i in range(nodes))

    cumulative = _power_law_cumulative(nodes)
    population = range(nodes)
    dst_rank = list(population)
    rng.shuffle(dst_rank)
    srcs = rng.choices(population, cum_weights=cumulative, k=edges)
    dsts = rng.choices(dst_rank, cum_weights=cumulative, k=edges)
    with open(knows, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["from", "to", "since"])
        for s, d in zip(srcs, dsts):
            if s == d:
                d = (d + 1) % nodes
            w.writerow((s, d, rng.randint(1990, 2025)))
    return persons, knows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--edges", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    for path in generate(args.out, args.nodes, args.edges, args.seed):
        print(path)


if __name__ == "__main__":
    main()
