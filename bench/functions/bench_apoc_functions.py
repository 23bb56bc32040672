"""Per-call cost of the plain extended functions from Cypher, next to an equivalent built-in expression,
run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/functions/bench_apoc_functions.py [--rows 1000000]

Each figure is the best of --repeat runs of `UNWIND range(1, rows) AS i RETURN count(<expr>)`, minus the
same statement with `count(i)`, divided by the number of rows: the nanoseconds one call adds to a row.
The pairs:
  - apoc.math.maxlong() against pi(): both answer a constant, so the difference is the cost of reaching
    an extended function (name lookup, argument vector, outcome) over a built-in one;
  - apoc.coll.sum of a three-element list against reduce() over the same list;
  - apoc.coll.sort of a 100-element list against the built-in coll.sort;
  - apoc.map.merge of two small maps against the map literal of the same result;
  - apoc.convert.tosortedjsonmap of a small map (the JSON conversion of this library that needs no graph)
    against toString of the same values, concatenated;
  - apoc.text.join of two texts against concatenation; apoc.text.replace with a fixed pattern (a cache hit
    after the first row) against the built-in replace; apoc.text.levenshteindistance of two 10-character
    texts against size() of the same text; apoc.text.camelcase against toUpper of the same text.
The machine load (uptime) is printed with the figures.
"""

import argparse
import os
import tempfile
import time

import pelmanor

PAIRS = [
    ("constant", "apoc.math.maxlong()", "pi()"),
    ("sum of 3", "apoc.coll.sum([i, i + 1, 2.5])", "reduce(s = -0.0, x IN [i, i + 1, 2.5] | s + x)"),
    ("sort of 100", "apoc.coll.sort($hundred)", "coll.sort($hundred)"),
    ("merge", "apoc.map.merge({a: i, b: 2}, {b: 3, c: 'x'})", "{a: i, b: 3, c: 'x'}"),
    ("json of small map", "apoc.convert.tosortedjsonmap({b: i, a: 'x', c: [1.5, true]})",
     "toString(i) + 'x' + toString(1.5) + toString(true)"),
    ("text join", "apoc.text.join([toString(i), 'x'], '-')", "toString(i) + '-' + 'x'"),
    ("regex replace", "apoc.text.replace(toString(i), '[0-4]', 'x')", "replace(toString(i), '1', 'x')"),
    ("levenshtein 10", "apoc.text.levenshteindistance('kitten sit', toString(i) + 'itting')", "size(toString(i) + 'itting')"),
    ("camelcase", "apoc.text.camelcase('hello big world ' + toString(i))", "toUpper('hello big world ' + toString(i))"),
]


def best_of(tx, query, params, repeat):
    best = float("inf")
    for _ in range(repeat + 1):  # the first run warms up
        t = time.perf_counter()
        tx.execute(query, params).data()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    params = {"hundred": [(i * 7919) % 100 for i in range(100)]}
    db = pelmanor.open(os.path.join(tempfile.mkdtemp(), "bench.pmdb"))
    with open("/proc/loadavg") as f:
        print(f"load average: {f.read().split()[:3]}")
    with db.begin() as tx:
        base = best_of(tx, f"UNWIND range(1, {args.rows}) AS i RETURN count(i) AS c", params, args.repeat)
        print(f"base UNWIND + count: {base / args.rows * 1e9:.1f} ns per row")
        print(f"{'pair':<20}{'apoc ns/call':>14}{'built-in ns/call':>18}{'difference':>12}")
        for label, apoc, builtin in PAIRS:
            got = []
            for expr in (apoc, builtin):
                q = f"UNWIND range(1, {args.rows}) AS i RETURN count({expr}) AS c"
                assert tx.execute(q, params).data() == [{"c": args.rows}], q
                got.append((best_of(tx, q, params, args.repeat) - base) / args.rows * 1e9)
            print(f"{label:<20}{got[0]:>14.1f}{got[1]:>18.1f}{got[0] - got[1]:>12.1f}")
    db.close()


if __name__ == "__main__":
    main()
