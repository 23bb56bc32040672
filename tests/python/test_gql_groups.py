"""Quantified path groups of GQL against a brute-force path enumerator, on random small graphs and chains.

A group over several edges with a range of counts is matched as one arm per count; a group over one
edge is a variable-length relationship. The enumerator below walks every sequence of relationships of
the pattern's shape and keeps those the path mode allows: the default (no relationship twice in the
MATCH), TRAIL (no relationship twice on the path), WALK (no restriction) or ACYCLIC (no node twice on
the path, the start included). A mode holds for every hop of the path: the single hops and the unrolled
repetitions of a group as much as a variable-length relationship.

The suite runs 12 fixed seeds per shape; GQL_GROUP_SEEDS=N and GQL_GROUP_SEED_BASE=B run seeds B..B+N-1
for a longer run."""

import os
import random

import pytest

import pelmanor

SEEDS = range(int(os.environ.get("GQL_GROUP_SEED_BASE", "0")),
              int(os.environ.get("GQL_GROUP_SEED_BASE", "0")) + int(os.environ.get("GQL_GROUP_SEEDS", "12")))

ARROWS = {"->": "-[{v}]->", "<-": "<-[{v}]-", "-": "-[{v}]-"}


def steps(edges, node, direction):
    """(edge id, neighbour) pairs leaving `node` along `direction`; a self-loop counts once."""
    out = []
    for eid, (s, d) in enumerate(edges):
        if direction in ("->", "-") and s == node:
            out.append((eid, d))
        elif direction in ("<-", "-") and d == node:
            out.append((eid, s))
    return out


def walks(edges, start, directions, mode):
    """Every (nodes, edges) sequence from `start` following `directions` in order."""
    found = []

    def go(i, nodes, used):
        if i == len(directions):
            found.append((list(nodes), list(used)))
            return
        for eid, nxt in steps(edges, nodes[-1], directions[i]):
            if mode in ("", "TRAIL") and eid in used:
                continue
            if mode == "ACYCLIC" and nxt in nodes:
                continue
            nodes.append(nxt)
            used.append(eid)
            go(i + 1, nodes, used)
            nodes.pop()
            used.pop()

    go(0, [start], [])
    return found


def expected_rows(edges, n, start, group, counts, tail, mode):
    """Rows (k, xs, zs, t) of MATCH (s)((x)...(z)){counts}[tail](t): xs the group's inner start nodes,
    zs its inner end nodes per repetition, t the last node."""
    rows = []
    starts = range(n) if start is None else [start]
    for k in counts:
        directions = group * k + ([tail] if tail else [])
        for s in starts:
            for nodes, _ in walks(edges, s, directions, mode):
                g = len(group)
                xs = [nodes[i * g] for i in range(k)]
                zs = [nodes[(i + 1) * g] for i in range(k)]
                rows.append((k, xs, zs, nodes[-1]))
    return sorted(rows)


def random_graph(rnd):
    if rnd.random() < 0.3:  # a chain
        n = rnd.randint(2, 8)
        return n, [(i, i + 1) for i in range(n - 1)]
    n = rnd.randint(2, 5)
    return n, [(rnd.randrange(n), rnd.randrange(n)) for _ in range(rnd.randint(1, 8))]


def load(tx, n, edges):
    tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {id: i})", {"n": n})
    tx.execute("UNWIND $edges AS e MATCH (a:V {id: e[0]}), (b:V {id: e[1]}) CREATE (a)-[:E]->(b)",
               {"edges": [list(e) for e in edges]})


def ids(nodes):
    return [v["id"] for v in nodes]


def group_text(group):
    inner = "(x)"
    for i, d in enumerate(group):
        node = "z" if i == len(group) - 1 else f"m{i}"
        inner += ARROWS[d].format(v=f"e{i}") + f"({node})"
    return "(" + inner + ")"


def quantifier_text(lo, hi):
    return f"{{{lo}}}" if lo == hi else f"{{{lo},{'' if hi is None else hi}}}"


CASES = [
    # group directions, (min, max or None), trailing edge, path mode, anchored start
    (["->", "->"], (1, 2), "->", "", True),
    (["->", "->"], (0, 2), None, "", True),
    (["->", "<-"], (1, 3), None, "", True),
    (["-", "->"], (2, 2), "-", "", True),
    (["->", "->", "->"], (1, None), None, "", True),
    (["->", "->"], (0, 3), "->", "", True),
    (["-", "-"], (1, 3), None, "", True),
    (["->", "->"], (0, 1), None, "", False),
    (["->", "-"], (3, 3), None, "", False),
    # the path modes over unrolled (exact) and expanded (ranged) groups
    (["->", "->"], (2, 2), "->", "WALK", True),
    (["-", "-"], (1, 3), None, "WALK", True),
    (["->", "<-"], (2, 2), None, "WALK", False),
    (["-", "->"], (1, 2), "-", "WALK", True),
    (["->", "->"], (2, 2), "->", "ACYCLIC", True),
    (["-", "-"], (1, 3), None, "ACYCLIC", True),
    (["->", "-"], (3, 3), None, "ACYCLIC", False),
    (["-", "->"], (0, 2), "-", "ACYCLIC", True),
    (["-", "-"], (2, 2), "-", "TRAIL", True),
    (["->", "<-"], (1, 3), None, "TRAIL", False),
]


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("group,bounds,tail,mode,anchored", CASES)
def test_groups_of_several_edges_match_the_enumerator(tmp_path, seed, group, bounds, tail, mode, anchored):
    rnd = random.Random(seed)
    n, edges = random_graph(rnd)
    start = rnd.randrange(n) if anchored else None
    lo, hi = bounds
    counts = range(lo, (hi if hi is not None else 10) + 1)
    head = f"(s:V {{id: {start}}})" if anchored else ""
    pattern = head + group_text(group) + quantifier_text(lo, hi) + (ARROWS[tail].format(v="") + "(t)" if tail else "")
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with d.begin() as tx:
            load(tx, n, edges)
            text = f"MATCH {mode} {pattern} RETURN size(e0) AS k, x, z"
            if tail:
                text += ", t.id AS t"
            got = []
            for r in tx.execute(text, dialect="gql").data():
                t = r["t"] if tail else (ids(r["z"])[-1] if r["z"] else None)
                got.append((r["k"], ids(r["x"]), ids(r["z"]), t))
            want = [(k, xs, zs, t if (tail or k > 0) else None)
                    for k, xs, zs, t in expected_rows(edges, n, start, group, counts, tail, mode)]
            assert sorted(got) == sorted(want), text
            total = tx.execute(f"MATCH {mode} {pattern} RETURN count(*) AS c", dialect="gql").data()
            assert total == [{"c": len(want)}]
            if want:
                first = tx.execute(f"MATCH {mode} {pattern} RETURN size(e0) AS k ORDER BY k DESC LIMIT 1",
                                   dialect="gql").data()
                assert first == [{"k": max(w[0] for w in want)}]
    finally:
        d.close()


def chain_text(group, k, tail):
    """The Cypher chain a group of `group` repeated k times and the tail edge spell out hop by hop."""
    text = ""
    for i in range(k):
        for j, d in enumerate(group):
            node = f"z{i}" if j == len(group) - 1 else f"m{i}_{j}"
            text += ARROWS[d].format(v=f"e{j}_{i}") + f"({node})"
    return text + (ARROWS[tail].format(v="") + "(t)" if tail else "")


@pytest.mark.parametrize("seed", SEEDS[:6])
@pytest.mark.parametrize("group,bounds,tail,mode,anchored", [c for c in CASES if c[1][0] == c[1][1]])
def test_cypher_chains_follow_the_path_modes(tmp_path, seed, group, bounds, tail, mode, anchored):
    """The same hops written out in Cypher are held to the same mode."""
    rnd = random.Random(seed)
    n, edges = random_graph(rnd)
    start = rnd.randrange(n) if anchored else None
    k = bounds[0]
    head = f"(s:V {{id: {start}}})" if anchored else "(s)"
    zs = ", ".join(f"z{i}.id" for i in range(k))
    text = f"MATCH {mode} {head}{chain_text(group, k, tail)} RETURN [{zs}] AS zs"
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with d.begin() as tx:
            load(tx, n, edges)
            got = sorted(r["zs"] for r in tx.execute(text).data())
            want = sorted(zs for _, _, zs, _ in expected_rows(edges, n, start, group, [k], tail, mode))
            assert got == want, text
    finally:
        d.close()


LONG = [
    # nodes, edges, group, repetitions, mode: chains of more hops than the planner checks one by one
    (40, [(i, i + 1) for i in range(39)], ["->", "->"], 17, "ACYCLIC"),
    (3, [(0, 1), (1, 2), (2, 0)], ["->", "->"], 20, "ACYCLIC"),
    (3, [(0, 1), (1, 2), (2, 0)], ["->", "->"], 20, "WALK"),
    (3, [(0, 1), (1, 2), (2, 0), (0, 2)], ["-", "->"], 3, "TRAIL"),
    (36, [(i, i + 1) for i in range(35)] + [(35, 0)], ["->"] * 3, 12, "ACYCLIC"),
]


@pytest.mark.parametrize("n,edges,group,k,mode", LONG)
def test_long_unrolled_groups_keep_the_mode(tmp_path, n, edges, group, k, mode):
    text = f"MATCH {mode} (s){group_text(group)}{{{k}}} RETURN s.id AS s, z"
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with d.begin() as tx:
            load(tx, n, edges)
            got = sorted((r["s"], ids(r["z"])) for r in tx.execute(text, dialect="gql").data())
            want = sorted((xs[0], zs) for _, xs, zs, _ in expected_rows(edges, n, None, group, [k], None, mode))
            assert got == want, text
    finally:
        d.close()


ONE_EDGE = [
    ("->", (1, 3), True, ""),
    ("->", (0, 2), True, ""),
    ("-", (1, None), True, ""),
    ("<-", (2, 4), True, ""),
    ("->", (2, 2), True, ""),
    ("-", (1, 4), False, "WALK"),
    ("-", (0, None), False, "ACYCLIC"),
    ("->", (1, 3), False, "TRAIL"),
    # a mode holds across the variable-length relationship and the hop after it
    ("-", (1, 3), True, "WALK"),
    ("<-", (0, 2), True, "WALK"),
    ("-", (1, 3), True, "ACYCLIC"),
    ("->", (0, 2), True, "ACYCLIC"),
    ("-", (1, 2), True, "TRAIL"),
]


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("direction,bounds,tail,mode", ONE_EDGE)
def test_groups_of_one_edge_match_the_enumerator(tmp_path, seed, direction, bounds, tail, mode):
    rnd = random.Random(100 + seed)
    n, edges = random_graph(rnd)
    start = rnd.randrange(n)
    lo, hi = bounds
    counts = range(lo, (hi if hi is not None else len(edges) + (1 if mode == "WALK" else 0)) + 1)
    text = (f"MATCH {mode} (s:V {{id: {start}}})((x)" + ARROWS[direction].format(v="r") + "(y))"
            + quantifier_text(lo, hi) + ("-->(t) " if tail else " ") + "RETURN size(r) AS k, x, y"
            + (", t.id AS t" if tail else ""))
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with d.begin() as tx:
            load(tx, n, edges)
            got = sorted((r["k"], ids(r["x"]), ids(r["y"]), r.get("t")) for r in tx.execute(text, dialect="gql").data())
            want = []
            for k in counts:
                for nodes, _ in walks(edges, start, [direction] * k + (["->"] if tail else []),
                                      "" if mode == "TRAIL" else mode):
                    want.append((k, nodes[:k], nodes[1:k + 1], nodes[-1] if tail else None))
            assert got == sorted(want), text
    finally:
        d.close()
