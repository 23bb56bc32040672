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
    texts against size() of the same text; apoc.text.camelcase against toUpper of the same text;
  - apoc.date.format of epoch milliseconds against the built-in format() of a datetime with the same
    pattern; apoc.date.parse against the built-in datetime() of the same ISO text; apoc.number.format
    against toString of the number; apoc.number.exact.add of two decimal texts against toString(float + float);
    apoc.util.md5 and apoc.text.base64encode of a short text against toString/toUpper of the same text.
The graph-aware and algorithm-library pairs run over one node with 20 relationships, matched once before
the UNWIND: apoc.node.degree against size((n)--()), apoc.any.properties against properties(n),
apoc.convert.tojson of the node against toString(id(n)), and gds.similarity.cosine of two 16-element lists
against vector.similarity.cosine of the same lists.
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
    ("date.format", "apoc.date.format(1700000000000 + i)",
     "format(datetime({epochMillis: 1700000000000 + i}), 'yyyy-MM-dd HH:mm:ss')"),
    ("date.parse", "apoc.date.parse('2024-03-05 10:11:12')", "datetime('2024-03-05T10:11:12')"),
    ("number.format", "apoc.number.format(i * 1.5, '#,##0.00')", "toString(i * 1.5)"),
    ("exact.add", "apoc.number.exact.add(toString(i), '0.0042')", "toString(i + 0.0042)"),
    ("md5 short", "apoc.util.md5('hello ' + toString(i))", "toUpper('hello ' + toString(i))"),
    ("base64encode", "apoc.text.base64encode('hello ' + toString(i))", "toString('hello ' + toString(i))"),
]

GRAPH_PAIRS = [
    ("node.degree", "apoc.node.degree(n, 'R>')", "size([(n)-[:R]->() | 1])"),
    ("any.properties", "apoc.any.properties(n)", "properties(n)"),
    ("convert.tojson node", "apoc.convert.tojson(n)", "toString(id(n))"),
    ("cosine of 16", "gds.similarity.cosine($v16, $w16)", "vector.similarity.cosine($v16, $w16)"),
]


def best_of(tx, query, params, repeat):
    best = float("inf")
    for _ in range(repeat + 1):  # the first run warms up
        t = time.perf_counter()
        tx.execute(query, params).data()
        best = min(best, time.perf_counter() - t)
    return best


def report(tx, label, apoc, builtin, prefix, base, params, args):
    got = []
    for expr in (apoc, builtin):
        q = f"{prefix}UNWIND range(1, {args.rows}) AS i RETURN count({expr}) AS c"
        assert tx.execute(q, params).data() == [{"c": args.rows}], q
        got.append((best_of(tx, q, params, args.repeat) - base) / args.rows * 1e9)
    print(f"{label:<20}{got[0]:>14.1f}{got[1]:>18.1f}{got[0] - got[1]:>12.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    params = {"hundred": [(i * 7919) % 100 for i in range(100)],
              "v16": [((i * 37) % 11) / 3 + 0.5 for i in range(16)], "w16": [((i * 53) % 13) / 5 + 0.25 for i in range(16)]}
    db = pelmanor.open(os.path.join(tempfile.mkdtemp(), "bench.pmdb"))
    with open("/proc/loadavg") as f:
        print(f"load average: {f.read().split()[:3]}")
    with db.begin() as tx:
        base = best_of(tx, f"UNWIND range(1, {args.rows}) AS i RETURN count(i) AS c", params, args.repeat)
        print(f"base UNWIND + count: {base / args.rows * 1e9:.1f} ns per row")
        print(f"{'pair':<20}{'apoc ns/call':>14}{'built-in ns/call':>18}{'difference':>12}")
        for label, apoc, builtin in PAIRS:
            report(tx, label, apoc, builtin, "", base, params, args)
        tx.execute("CREATE (n:Bench {name: 'n', age: 42, tags: ['a', 'b']}) WITH n "
                   "UNWIND range(1, 20) AS i CREATE (n)-[:R]->(:Leaf {i: i})")
        graph_base = best_of(tx, f"MATCH (n:Bench) UNWIND range(1, {args.rows}) AS i RETURN count(i) AS c",
                             params, args.repeat)
        for label, apoc, builtin in GRAPH_PAIRS:
            report(tx, label, apoc, builtin, "MATCH (n:Bench) ", graph_base, params, args)
    db.close()


if __name__ == "__main__":
    main()
