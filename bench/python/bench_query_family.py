"""A seeded family of ordinary analytical queries, pelmanor beside the embedded peer kuzu, answers compared.

    PYTHONPATH=build/release/src/python python3 bench/python/bench_query_family.py            # 100k / 1M
    PYTHONPATH=build/release/src/python python3 bench/python/bench_query_family.py --large    # 1M / 10M
    taskset -c 0,1 python3 bench/python/bench_query_family.py --cpus 2                        # 2 CPUs
    python3 bench/python/bench_query_family.py --list                                         # show the queries

No query here is one of the named shapes of bench_multihop.py: they are drawn from a grammar (one to three hops in
any direction, labelled or not; predicates on nodes and relationships, comparisons between variables of different
hops, pattern predicates and EXISTS subqueries; grouping keys of every expression kind; every aggregate with or
without DISTINCT over expressions; OPTIONAL MATCH, WITH pipelines, COUNT subqueries, ORDER BY/LIMIT) with a fixed
seed, so the same --seed always gives the same list. Each query carries its Cypher text and the peer's spelling of it
(the peer has no stDev or percentiles: they are written with sums and sorted lists; its subqueries need MATCH; it
may take one relationship twice in a pattern, so its text says that the relationships of a path differ).

Each side runs in a child process of its own over the same graph (bench_multihop.py builds and keeps the stores in
--work), so that its peak memory is its own: before each query the child resets its peak resident size
(/proc/self/clear_refs) and reads it after, so the per-query peak column is what that query needed on top of the
open store. Each query is run once to warm up and then --rounds times; the medians of wall and CPU time are
printed with the load average, the answers of the two sides are compared (floats to 1e-6 relative: the peer's
stDev is a different formula), and at the end the geometric mean of the ratios and the worst ten.
"""

import argparse
import decimal
import json
import math
import os
import random
import resource
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_multihop as mh  # noqa: E402  (the graph, its generator and the two stores)

CITY_SET = ["Oslo", "Lima", "Accra", "Kyoto", "Porto"]


class Q:
    """One query: its key, the Cypher text, and the peer's text."""

    def __init__(self, key, cypher, kuzu):
        self.key, self.cypher, self.kuzu = key, cypher, kuzu


def pair(c, k=None):
    return (c, c if k is None else k)


class Family:
    """Draws the queries. Every piece is a pair (Cypher, peer) so both texts grow together."""

    def __init__(self, seed, nodes):
        self.rng = random.Random(seed)
        self.nodes = nodes

    # -- pattern ------------------------------------------------------------------------------------------------
    def pattern(self, hops, names, rels, directions=None, labelled=None):
        rng = self.rng
        parts_c, parts_k = [], []
        dirs = []
        for i in range(hops + 1):
            lab = ":Person" if (labelled if labelled is not None else rng.random() < 0.7) else ""
            node = f"({names[i]}{lab})"
            # The peer has one node table: an unlabelled node is the same as a Person.
            parts_c.append(node)
            parts_k.append(node)
            if i < hops:
                d = directions[i] if directions else rng.choices(["->", "<-", "-"], [5, 3, 1])[0]
                dirs.append(d)
                body = f"[{rels[i]}:KNOWS]"
                edge = {"->": f"-{body}->", "<-": f"<-{body}-", "-": f"-{body}-"}[d]
                parts_c.append(edge)
                parts_k.append(edge)
        return "".join(parts_c), "".join(parts_k), dirs

    @staticmethod
    def distinct_rels(rels, dirs):
        """The peer's conditions that the relationships of one path differ, where two of them could be one (no
        self-loops in the data: two adjacent hops in one direction never share a relationship)."""
        conds = []
        for i in range(len(rels)):
            for j in range(i + 1, len(rels)):
                adjacent_same = j == i + 1 and dirs[i] == dirs[j] and dirs[i] != "-"
                if not adjacent_same:
                    conds.append(f"id({rels[i]}) <> id({rels[j]})")
        return conds

    # -- predicates ---------------------------------------------------------------------------------------------
    def node_pred(self, v):
        rng = self.rng
        kind = rng.randrange(6)
        if kind == 0:
            return pair(f"{v}.age {rng.choice(['<', '>', '>=', '<='])} {rng.randrange(20, 80)}")
        if kind == 1:
            return pair(f"{v}.city = '{rng.choice(CITY_SET)}'")
        if kind == 2:
            cities = rng.sample(CITY_SET, 3)
            return pair(f"{v}.city IN {cities!r}".replace('"', "'"))
        if kind == 3:
            return pair(f"{v}.name STARTS WITH 'P{rng.randrange(1, 10)}'")
        if kind == 4:
            return pair(f"{v}.age % {rng.randrange(3, 8)} = 0")
        vowel = rng.choice("aeiou")
        return pair(f"toLower({v}.city) CONTAINS '{vowel}'", f"lower({v}.city) CONTAINS '{vowel}'")

    def rel_pred(self, r):
        rng = self.rng
        if rng.random() < 0.5:
            return pair(f"{r}.weight {rng.choice(['<', '>'])} {rng.choice([0.1, 0.3, 0.5, 0.7, 0.9])}")
        return pair(f"{r}.since {rng.choice(['<', '>=', '<>'])} {rng.randrange(1995, 2022)}")

    def cross_pred(self, names, rels):
        """A comparison between variables bound by different hops."""
        rng = self.rng
        kind = rng.randrange(5)
        if kind == 0 and len(rels) >= 2:
            i, j = sorted(rng.sample(range(len(rels)), 2))
            return pair(f"{rels[j]}.weight {rng.choice(['>', '<'])} {rels[i]}.weight")
        if kind == 1 and len(rels) >= 2:
            i, j = sorted(rng.sample(range(len(rels)), 2))
            return pair(f"{rels[j]}.since >= {rels[i]}.since")
        i, j = sorted(rng.sample(range(len(names)), 2))
        if kind == 2:
            return pair(f"{names[i]}.city = {names[j]}.city")
        if kind == 3:
            return pair(f"{names[i]}.age + {names[j]}.age > {rng.randrange(90, 130)}")
        return pair(f"{names[j]}.age > {names[i]}.age")

    # -- keys and aggregates ------------------------------------------------------------------------------------
    def key(self, names, rels):
        rng = self.rng
        v = rng.choice(names)
        kind = rng.randrange(8)
        if kind == 0:
            return pair(f"{v}.city")
        if kind == 1 and rels:
            return pair(f"{rng.choice(rels)}.since")
        if kind == 2:
            return pair(f"{v}.age / 10")
        if kind == 3:
            n = rng.randrange(2, 4)
            return pair(f"toUpper(substring({v}.city, 0, {n}))", f"upper(substring({v}.city, 1, {n}))")
        if kind == 4:
            return pair(f"size({v}.name)")
        if kind == 5:
            a, b = sorted(rng.sample(range(25, 75), 2))
            return pair(f"CASE WHEN {v}.age < {a} THEN 'young' WHEN {v}.age < {b} THEN 'mid' ELSE 'old' END")
        if kind == 6 and rels:
            r = rng.choice(rels)
            return pair(f"CASE WHEN {r}.weight > 0.5 THEN {v}.city ELSE 'low' END")
        return pair(f"{v}.age % 7")

    def number(self, names, rels):
        """A numeric expression to aggregate over."""
        rng = self.rng
        v = rng.choice(names)
        kind = rng.randrange(5)
        if kind == 0:
            return pair(f"{v}.age")
        if kind == 1 and rels:
            return pair(f"{rng.choice(rels)}.weight")
        if kind == 2 and len(names) >= 2:
            a, b = rng.sample(names, 2)
            return pair(f"{a}.age - {b}.age")
        if kind == 3 and rels:
            r = rng.choice(rels)
            return pair(f"{v}.age * {r}.weight")
        return pair(f"{v}.age + {rng.randrange(1, 9)}")

    def aggregate(self, names, rels, alias):
        """(Cypher item, peer item, peer needs a WITH stage) for one aggregate."""
        rng = self.rng
        x_c, x_k = self.number(names, rels)
        kind = rng.randrange(12)
        if kind == 0:
            return f"count(*) AS {alias}", f"count(*) AS {alias}"
        if kind == 1:
            v = rng.choice(names)
            return f"count(DISTINCT {v}) AS {alias}", f"count(DISTINCT {v}) AS {alias}"
        if kind == 2:
            return f"sum({x_c}) AS {alias}", f"sum({x_k}) AS {alias}"
        if kind == 3:
            return f"avg({x_c}) AS {alias}", f"avg({x_k}) AS {alias}"
        if kind == 4:
            f = rng.choice(["min", "max"])
            return f"{f}({x_c}) AS {alias}", f"{f}({x_k}) AS {alias}"
        if kind == 5:
            v = rng.choice(names)
            t = rng.randrange(30, 70)
            return (f"sum(CASE WHEN {v}.age > {t} THEN 1 ELSE 0 END) AS {alias}",
                    f"sum(CASE WHEN {v}.age > {t} THEN 1 ELSE 0 END) AS {alias}")
        if kind == 6:
            v = rng.choice(names)
            return f"count(DISTINCT {v}.city) AS {alias}", f"count(DISTINCT {v}.city) AS {alias}"
        if kind == 7:
            v = rng.choice(names)
            return f"size(collect(DISTINCT {v}.age)) AS {alias}", f"size(collect(DISTINCT {v}.age)) AS {alias}"
        if kind == 8:
            # Sample standard deviation; the peer has none, so it is written with sums (to 1e-6).
            return (f"stDev({x_c}) AS {alias}",
                    f"CASE WHEN count({x_k}) < 2 THEN 0.0 ELSE sqrt(CASE WHEN (sum(1.0 * ({x_k}) * ({x_k})) - "
                    f"sum(1.0 * ({x_k})) * sum(1.0 * ({x_k})) / count({x_k})) < 0 THEN 0.0 ELSE "
                    f"(sum(1.0 * ({x_k}) * ({x_k})) - sum(1.0 * ({x_k})) * sum(1.0 * ({x_k})) / count({x_k})) END "
                    f"/ (count({x_k}) - 1)) END AS {alias}")
        if kind == 9:
            v = rng.choice(names)
            return f"sum(DISTINCT {v}.age) AS {alias}", f"sum(DISTINCT {v}.age) AS {alias}"
        if kind == 10:
            v = rng.choice(names)
            return (f"percentileDisc({v}.age, 0.5) AS {alias}",
                    f"list_sort(collect({v}.age))[CAST(ceil(0.5 * count({v}.age)) AS INT64)] AS {alias}")
        return f"avg(DISTINCT {x_c}) AS {alias}", f"avg(DISTINCT {x_k}) AS {alias}"

    # -- whole queries ------------------------------------------------------------------------------------------
    def seed_filter(self, v, hops):
        """Keeps three-hop queries (and some two-hop ones) to a part of the graph: the paths grow with the degree
        cubed."""
        frac = {1: None, 2: 0.1, 3: 0.01}[hops]
        if frac is None or self.rng.random() < 0.2 and hops == 2:
            return None
        return pair(f"{v}.id < {int(self.nodes * frac)}")

    def match_query(self, i):
        rng = self.rng
        hops = rng.choices([1, 2, 3], [4, 4, 2])[0]
        names = ["a", "b", "c", "d"][: hops + 1]
        rels = ["r1", "r2", "r3"][:hops]
        pc, pk, dirs = self.pattern(hops, names, rels)
        preds = []
        sf = self.seed_filter(names[0], hops)
        if sf:
            preds.append(sf)
        for _ in range(rng.choice([0, 1, 1, 2])):
            k = rng.randrange(4)
            if k == 0:
                preds.append(self.node_pred(rng.choice(names)))
            elif k == 1:
                preds.append(self.rel_pred(rng.choice(rels)))
            elif k == 2 and hops >= 2:
                preds.append(self.cross_pred(names, rels))
            else:
                preds.append(self.node_pred(rng.choice(names)))
        # A pattern predicate or an EXISTS subquery, sometimes.
        sub = rng.random()
        if sub < 0.12 and hops >= 2:
            x, z = names[0], names[-1]
            preds.append((f"NOT ({x})-[:KNOWS]->({z})", f"NOT EXISTS {{ MATCH ({x})-[:KNOWS]->({z}) }}"))
        elif sub < 0.22:
            v = rng.choice(names)
            city = rng.choice(CITY_SET)
            preds.append((f"EXISTS {{ ({v})-[:KNOWS]->(:Person {{city: '{city}'}}) }}",
                          f"EXISTS {{ MATCH ({v})-[:KNOWS]->(:Person {{city: '{city}'}}) }}"))
        where_c = [p[0] for p in preds]
        where_k = [p[1] for p in preds] + self.distinct_rels(rels, dirs)
        nkeys = rng.choices([0, 1, 2], [2, 5, 2])[0]
        keys = [self.key(names, rels) for _ in range(nkeys)]
        naggs = rng.choice([1, 1, 2])
        aggs = [self.aggregate(names, rels, f"x{j}") for j in range(naggs)]
        if len(aggs) > 1 and any("DISTINCT" in a[0] for a in aggs):
            # The peer answers a DISTINCT aggregate beside another one in a grouped projection wrongly
            # (nulls and zeros): such pairs are not drawn.
            aggs = aggs[:1]
        ret_c = [f"{k[0]} AS k{j}" for j, k in enumerate(keys)] + [a[0] for a in aggs]
        ret_k = [f"{k[1]} AS k{j}" for j, k in enumerate(keys)] + [a[1] for a in aggs]
        order = [f"k{j}" for j in range(nkeys)]
        tail = ""
        if nkeys and rng.random() < 0.3:
            tail = " ORDER BY x0 DESC, " + ", ".join(order) + " LIMIT 5"
        elif nkeys:
            tail = " ORDER BY " + ", ".join(order) + (" LIMIT 20" if rng.random() < 0.5 else "")
        qc = f"MATCH {pc}" + (f" WHERE {' AND '.join(where_c)}" if where_c else "") + " RETURN " + ", ".join(ret_c) + tail
        qk = f"MATCH {pk}" + (f" WHERE {' AND '.join(where_k)}" if where_k else "") + " RETURN " + ", ".join(ret_k) + tail
        return Q(f"q{i:02d}_match{hops}", qc, qk)

    def optional_query(self, i):
        rng = self.rng
        t = rng.randrange(20, 70)
        city = rng.choice(CITY_SET)
        d = rng.choice(["->", "<-"])
        edge = "-[r:KNOWS]->" if d == "->" else "<-[r:KNOWS]-"
        inner = rng.choice([pair(f"b.city = '{city}'"), pair(f"r.weight > {rng.choice([0.2, 0.8])}"),
                            pair(f"b.age > a.age")])
        key = rng.choice([pair("a.city"), pair("a.age / 10"), pair("a.age % 5")])
        agg = rng.choice([pair("count(b)"), pair("count(r)"), pair("sum(b.age)"), pair("max(r.since)")])
        qc = (f"MATCH (a:Person) WHERE a.age > {t} OPTIONAL MATCH (a){edge}(b:Person) WHERE {inner[0]} "
              f"RETURN {key[0]} AS k, {agg[0]} AS x ORDER BY k")
        qk = (f"MATCH (a:Person) WHERE a.age > {t} OPTIONAL MATCH (a){edge}(b:Person) WHERE {inner[1]} "
              f"RETURN {key[1]} AS k, {agg[1]} AS x ORDER BY k")
        if rng.random() < 0.5:
            # A count per node, then a summary over the nodes.
            qc = (f"MATCH (a:Person) WHERE a.age > {t} OPTIONAL MATCH (a){edge}(b:Person) WHERE {inner[0]} "
                  f"WITH a, count(b) AS n RETURN {key[0]} AS k, sum(n) AS x, max(n) AS y ORDER BY k")
            qk = (f"MATCH (a:Person) WHERE a.age > {t} OPTIONAL MATCH (a){edge}(b:Person) WHERE {inner[1]} "
                  f"WITH a, count(b) AS n RETURN {key[1]} AS k, sum(n) AS x, max(n) AS y ORDER BY k")
        return Q(f"q{i:02d}_optional", qc, qk)

    def with_query(self, i):
        rng = self.rng
        d = rng.choice(["->", "<-"])
        edge = "-[r:KNOWS]->" if d == "->" else "<-[r:KNOWS]-"
        t = rng.randrange(3, 15)
        inner = rng.choice(["count(*)", "count(DISTINCT b.city)", "sum(r.since - 1990)"])
        key = rng.choice([pair("a.city"), pair("a.age / 10"), pair("toUpper(substring(a.city, 0, 2))",
                                                                  "upper(substring(a.city, 1, 2))")])
        agg = rng.choice(["count(*)", "avg(n)", "max(n)", "sum(n)"])
        qc = (f"MATCH (a:Person){edge}(b:Person) WITH a, {inner} AS n WHERE n > {t} "
              f"RETURN {key[0]} AS k, {agg} AS x ORDER BY k")
        qk = (f"MATCH (a:Person){edge}(b:Person) WITH a, {inner} AS n WHERE n > {t} "
              f"RETURN {key[1]} AS k, {agg} AS x ORDER BY k")
        return Q(f"q{i:02d}_with", qc, qk)

    def count_sub_query(self, i):
        rng = self.rng
        t = rng.randrange(20, 75)
        city = rng.choice(CITY_SET)
        body = rng.choice([f"(a)-[:KNOWS]->(:Person {{city: '{city}'}})", "(a)<-[:KNOWS]-()",
                           "(a)-[:KNOWS]->()-[:KNOWS]->()"])
        key = rng.choice([pair("a.city"), pair("a.age / 10")])
        qc = f"MATCH (a:Person) WHERE a.age > {t} RETURN {key[0]} AS k, sum(COUNT {{ {body} }}) AS x ORDER BY k"
        qk = (f"MATCH (a:Person) WHERE a.age > {t} RETURN {key[1]} AS k, sum(COUNT {{ MATCH {body} }}) AS x "
              f"ORDER BY k")
        return Q(f"q{i:02d}_countsub", qc, qk)

    def node_group_query(self, i):
        """A group per node with heavier aggregates (the peak memory case)."""
        rng = self.rng
        d = rng.choice(["->", "<-"])
        edge = "-[r:KNOWS]->" if d == "->" else "<-[r:KNOWS]-"
        agg_c, agg_k = rng.choice([
            ("stDev(r.weight)",
             "CASE WHEN count(r) < 2 THEN 0.0 ELSE sqrt(CASE WHEN (sum(r.weight * r.weight) - sum(r.weight) * "
             "sum(r.weight) / count(r)) < 0 THEN 0.0 ELSE (sum(r.weight * r.weight) - sum(r.weight) * "
             "sum(r.weight) / count(r)) END / (count(r) - 1)) END"),
            ("percentileDisc(b.age, 0.5)", "list_sort(collect(b.age))[CAST(ceil(0.5 * count(b.age)) AS INT64)]"),
            ("count(DISTINCT b.city)", "count(DISTINCT b.city)"),
            ("max(r.since) - min(r.since)", "max(r.since) - min(r.since)"),
        ])
        qc = (f"MATCH (a:Person){edge}(b:Person) WITH a.id AS k, {agg_c} AS x "
              f"RETURN count(*) AS groups, sum(x) AS total")
        # The peer refuses an aggregate over the aliases of aggregates ("nested aggregation"): an UNWIND
        # between them keeps them apart.
        qk = (f"MATCH (a:Person){edge}(b:Person) WITH a.id AS k, {agg_k} AS x "
              f"UNWIND [x] AS y RETURN count(*) AS groups, sum(y) AS total")
        return Q(f"q{i:02d}_pernode", qc, qk)

    def queries(self, n):
        out = []
        makers = [self.match_query] * 6 + [self.optional_query, self.with_query, self.count_sub_query,
                                           self.node_group_query]
        for i in range(n):
            out.append(self.rng.choice(makers)(i))
        return out


# -- running one side in a child --------------------------------------------------------------------------------
def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def peak_rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def plain(value):
    """A cell as JSON keeps it: the peer gives its 128-bit sums as decimal.Decimal."""
    if isinstance(value, decimal.Decimal):
        return int(value) if value == value.to_integral_value() else float(value)
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


def child(args, queries):
    folder = os.path.join(args.work, f"{args.nodes}_{args.rels}")
    os.makedirs(folder, exist_ok=True)
    persons, knows = mh.generate(folder, args.nodes, args.rels)
    if args.child == "pelmanor":
        side = mh.PelmanorSide(folder, persons, knows)
        text = lambda q: q.cypher  # noqa: E731
    else:
        side = mh.KuzuSide(folder, persons, knows, args.cpus, args.timeout)
        text = lambda q: q.kuzu  # noqa: E731
    out = {"open_rss_mb": rss_mb(), "results": {}}
    only = set(filter(None, args.only.split(",")))
    for q in queries:
        if only and q.key not in only:
            continue
        reset_peak()
        base = rss_mb()
        try:
            answer, wall, cpu, once = mh.measure(side, text(q), args.rounds, args.slow)
            out["results"][q.key] = {"answer": [[plain(c) for c in r] for r in answer], "wall": wall, "cpu": cpu,
                                     "once": once, "peak_mb": peak_rss_mb() - base}
        except Exception as e:  # the side's error is shown in its column
            out["results"][q.key] = {"error": (str(e).splitlines() or [type(e).__name__])[0][:80]}
        print(f"  {args.child} {q.key} done  load {os.getloadavg()[0]:.1f}", file=sys.stderr, flush=True)
    out["peak_rss_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    with open(args.out, "w") as f:
        json.dump(out, f, default=str)


def norm(rows, ordered):
    def cell(x):
        return round(x, 6) if isinstance(x, float) else x
    rows = [tuple(r) for r in rows]
    return rows if ordered else sorted(rows, key=lambda r: tuple((str(type(c)), cell(c)) for c in r))


def same(a, b, ordered):
    a, b = norm(a, ordered), norm(b, ordered)
    if len(a) != len(b):
        return False
    for ra, rb in zip(a, b):
        if len(ra) != len(rb):
            return False
        for x, y in zip(ra, rb):
            if isinstance(x, (int, float)) and isinstance(y, (int, float)) and not isinstance(x, bool):
                if not math.isclose(x, y, rel_tol=1e-6, abs_tol=1e-9):
                    return False
            elif x != y:
                return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=100_000)
    ap.add_argument("--rels", type=int, default=1_000_000)
    ap.add_argument("--large", action="store_true", help="1M nodes, 10M relationships")
    ap.add_argument("--count", type=int, default=64, help="how many queries to draw")
    ap.add_argument("--seed", type=int, default=116)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpus", type=int, default=0, help="pin to the first N CPUs (0: all)")
    ap.add_argument("--sides", default="pelmanor,kuzu")
    ap.add_argument("--only", default="", help="comma-separated query keys")
    ap.add_argument("--work", default="/tmp/bench_multihop")
    ap.add_argument("--slow", type=float, default=30)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--json", default="", help="also write the table as JSON here")
    ap.add_argument("--reuse", default="", help="side=file,...: take that side's results from a file an earlier "
                                               "run kept with --save, to pair a build with its peer run")
    ap.add_argument("--save", default="", help="keep each side's raw results in this file ({side} is replaced by "
                    "the side's name), for a later --reuse")
    ap.add_argument("--child", default="", help=argparse.SUPPRESS)
    ap.add_argument("--out", default="", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.large:
        args.nodes, args.rels = 1_000_000, 10_000_000
    if args.cpus:
        os.sched_setaffinity(0, set(range(args.cpus)))
    queries = Family(args.seed, args.nodes).queries(args.count)
    if args.list:
        for q in queries:
            print(f"{q.key}\n  {q.cypher}\n  {q.kuzu}")
        return 0
    if args.child:
        return child(args, queries)

    folder = os.path.join(args.work, f"{args.nodes}_{args.rels}")
    sides = args.sides.split(",")
    results = {}
    reuse = dict(item.split("=", 1) for item in filter(None, args.reuse.split(",")))
    for s in sides:
        if s in reuse:
            with open(reuse[s]) as f:
                results[s] = json.load(f)
            continue
        # One file per run, so that runs beside each other over the same stores keep their results apart.
        out = os.path.join(folder, f"family_{s}_{os.getpid()}.json")
        os.makedirs(folder, exist_ok=True)
        cmd = [sys.executable, os.path.abspath(__file__), "--child", s, "--out", out,
               "--nodes", str(args.nodes), "--rels", str(args.rels), "--count", str(args.count),
               "--seed", str(args.seed), "--rounds", str(args.rounds), "--cpus", str(args.cpus),
               "--only", args.only, "--work", args.work, "--slow", str(args.slow), "--timeout", str(args.timeout)]
        subprocess.run(cmd, check=True)
        with open(out) as f:
            results[s] = json.load(f)
        if args.save:
            os.replace(out, args.save.replace("{side}", s))
        else:
            os.unlink(out)
    cpus = len(os.sched_getaffinity(0))
    print(f"# {args.nodes} Person / {args.rels} KNOWS, {cpus} CPUs, {len(queries)} queries (seed {args.seed}), "
          f"medians of {args.rounds}; load {'%.1f %.1f %.1f' % os.getloadavg()}")
    for s in sides:
        print(f"# {s}: open store {results[s]['open_rss_mb']:,.0f} MB resident, process peak "
              f"{results[s]['peak_rss_mb']:,.0f} MB")
    print("| query | " + " | ".join(f"{s} ms (cpu) | {s} +MB" for s in sides)
          + (" | ratio | answers |" if len(sides) == 2 else " |"))
    print("|---" * (1 + 2 * len(sides) + (2 if len(sides) == 2 else 0)) + "|")
    ratios, table = [], []
    only = set(filter(None, args.only.split(",")))
    for q in queries:
        if only and q.key not in only:
            continue
        cells, walls, answers = [], [], []
        for s in sides:
            r = results[s]["results"].get(q.key, {"error": "missing"})
            if "error" in r:
                cells.append(f"error: {r['error']} | -")
                walls.append(None)
                answers.append(None)
            else:
                cells.append(f"{r['wall']:,.0f} ({r['cpu']:,.0f}){'*' if r['once'] else ''} | {r['peak_mb']:,.0f}")
                walls.append(r["wall"])
                answers.append(r["answer"])
        line = f"| {q.key} | " + " | ".join(cells)
        row = {"key": q.key, "cypher": q.cypher, "walls": walls}
        if len(sides) == 2:
            ratio = walls[0] / max(walls[1], 0.5) if None not in walls else None
            ordered = "ORDER BY" in q.cypher
            agree = "-" if None in answers else ("equal" if same(answers[0], answers[1], ordered)
                                                 else f"DIFFER {answers[0][:2]} / {answers[1][:2]}")
            line += f" | {'-' if ratio is None else f'{ratio:.2f}'} | {agree}"
            row.update(ratio=ratio, agree=agree)
            if ratio is not None:
                ratios.append((ratio, q.key))
        table.append(row)
        print(line + " |")
    if ratios:
        gm = math.exp(sum(math.log(max(r, 1e-3)) for r, _ in ratios) / len(ratios))
        worst = sorted(ratios, reverse=True)[:10]
        print(f"\ngeometric mean ratio {gm:.2f} over {len(ratios)} queries; above 1.0: "
              f"{sum(1 for r, _ in ratios if r > 1.0)}")
        print("worst ten: " + ", ".join(f"{k} {r:.2f}" for r, k in worst))
        differ = [row["key"] for row in table if str(row.get("agree", "")).startswith("DIFFER")]
        print("answers differ: " + (", ".join(differ) if differ else "none"))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(table, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
