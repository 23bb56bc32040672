"""Patterns that close a cycle on a node already bound (triangles, squares, two-cycles), on random multigraphs
with self-loops, parallel relationships, two types and missing properties. Every query runs with the joins
of closing expansions on and off, with the fast paths and the pool's runs from the first start node on and
off, and is checked against a plain Python matcher that walks the relationship list: each relationship at
most once per match, each parallel relationship a match of its own, directions and types as written."""

import itertools
import random

import networkx as nx
import pytest

import pelmanor

MODES = [dict(joins=j, fast_paths=f, pool=p)
         for j, f, p in itertools.product([True, False], [True, False], ["eager", "off"])]


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths()


def random_graph(rng, nodes, rels):
    """Nodes 0..nodes-1 with a group g (missing on some) and label L on some; relationships (id, source,
    target, type, w) with w missing on some; about one in ten a self-loop, and parallel ones by chance and
    on purpose."""
    node_rows = [{"i": i, "g": rng.choice([None, 0, 1, 2]), "l": rng.random() < 0.6} for i in range(nodes)]
    edges = []
    for e in range(rels):
        a = rng.randrange(nodes)
        if rng.random() < 0.1:
            b = a
        elif edges and rng.random() < 0.1:
            _, a, b, _, _ = rng.choice(edges)  # a parallel relationship
        else:
            b = rng.randrange(nodes)
        edges.append((e, a, b, rng.choice(["T", "U"]), rng.choice([None, 1, 2, 3, 4])))
    return node_rows, edges


def load(db, node_rows, edges):
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS row CREATE (n {i: row.i}) SET n.g = row.g "
                   "FOREACH (_ IN CASE WHEN row.l THEN [1] ELSE [] END | SET n:L)", {"rows": node_rows})
        for t in ("T", "U"):
            rows = [{"e": e, "a": a, "b": b, "w": w} for e, a, b, typ, w in edges if typ == t]
            tx.execute(f"UNWIND $rows AS row MATCH (a {{i: row.a}}), (b {{i: row.b}}) "
                       f"CREATE (a)-[r:{t} {{e: row.e}}]->(b) SET r.w = row.w", {"rows": rows})
        tx.commit()


# A cycle: hops (direction, types) from node 0 to 1, 1 to 2, ..., and the last one back to node 0.
SHAPES = [
    [(">", ""), (">", ""), (">", "")],
    [(">", ""), (">", ""), ("<", "")],
    [("-", ""), ("-", ""), ("-", "")],
    [(">", ":T"), (">", ":U"), (">", ":T|U")],
    [("<", ":T"), ("-", ""), (">", ":U")],
    [(">", ""), (">", ""), (">", ""), (">", "")],
    [("-", ":T"), (">", ""), ("<", ""), ("-", "")],
    [(">", ""), (">", "")],
    [("-", ""), ("-", ":T")],
]


def pattern_text(shape, labels):
    names = "abcd"
    text = f"({names[0]}{labels[0]})"
    for k, (d, types) in enumerate(shape):
        rel = f"[r{k}{types}]"
        end = names[(k + 1) % len(shape)]
        label = labels[k + 1] if k + 1 < len(shape) else ""
        text += {">": f"-{rel}->", "<": f"<-{rel}-", "-": f"-{rel}-"}[d] + f"({end}{label})"
    return text


def matches(shape, labels, node_rows, edges):
    """Every assignment of the cycle's relationships (ids) and nodes, by walking the relationship list."""
    out = []

    def steps(node, d, types):
        for e, a, b, t, _ in edges:
            if types and t not in types.lstrip(":").split("|"):
                continue
            if d in ">-" and a == node:
                yield e, b
            if d in "<-" and b == node and not (d == "-" and a == b):
                yield e, a

    def walk(k, nodes, rels):
        if k == len(shape):
            out.append((tuple(nodes), tuple(rels)))
            return
        for e, other in steps(nodes[k], *shape[k]):
            if e in rels:
                continue
            if k + 1 == len(shape):
                if other != nodes[0]:
                    continue
            elif labels[k + 1] and not node_rows[other]["l"]:
                continue
            walk(k + 1, nodes + ([other] if k + 1 < len(shape) else []), rels + [e])

    for start in node_rows:
        if labels[0] and not start["l"]:
            continue
        walk(0, [start["i"]], [])
    return out


def run(db, query, mode):
    pelmanor._set_query_paths(**mode)
    with db.begin() as tx:
        return [tuple(r.values()) for r in tx.execute(query).data()]


@pytest.mark.parametrize("seed", range(6))
def test_cycles_match_the_reference_on_every_path(tmp_path, seed):
    rng = random.Random(seed * 31337)
    node_rows, edges = random_graph(rng, nodes=12 if seed % 2 else 25, rels=60 if seed % 2 else 110)
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        load(db, node_rows, edges)
        w = {e: wt for e, _, _, _, wt in edges}
        for shape in SHAPES:
            labels = [rng.choice(["", "", ":L"]) for _ in shape]
            pattern = pattern_text(shape, labels)
            last = f"r{len(shape) - 1}"
            found = matches(shape, labels, node_rows, edges)
            names = "abcd"[:len(shape)]
            rels = [f"r{k}" for k in range(len(shape))]
            closing = [m for m in found if (w[m[1][-1]] or 0) > 2]
            groups = {}
            for nodes, _ in found:
                g = node_rows[nodes[0]]["g"]
                groups[g] = groups.get(g, 0) + 1
            cases = [
                (f"MATCH {pattern} RETURN count(*)", [(len(found),)]),
                (f"MATCH {pattern} WHERE {last}.w > 2 RETURN count(*)", [(len(closing),)]),
                (f"MATCH {pattern} RETURN " + ", ".join(f"{v}.i" for v in names) + ", "
                 + ", ".join(f"{r}.e" for r in rels), sorted((n + r for n, r in found), key=repr)),
                (f"MATCH {pattern} RETURN a.g, count(*)", sorted(groups.items(), key=repr)),
            ]
            for query, expected in cases:
                for mode in MODES:
                    got = run(db, query, mode)
                    if "count(*)" not in query or "a.g" in query:
                        got = sorted(got, key=repr)
                    assert got == expected, (query, mode)
    finally:
        db.close()


def test_cycle_closing_on_a_node_of_an_earlier_clause(tmp_path):
    """The node closed on comes from an earlier MATCH or a WITH; a Null there closes nothing."""
    rng = random.Random(5)
    node_rows, edges = random_graph(rng, nodes=15, rels=70)
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        load(db, node_rows, edges)
        shape = [(">", ""), (">", ""), (">", "")]
        per_start = {}
        for nodes, _ in matches(shape, ["", "", ""], node_rows, edges):
            per_start[nodes[0]] = per_start.get(nodes[0], 0) + 1
        queries = [
            ("MATCH (a:L) MATCH (a)-->(b)-->(c)-->(a) RETURN a.i, count(*)",
             sorted((i, n) for i, n in per_start.items() if node_rows[i]["l"])),
            ("MATCH (x) WITH x AS a WHERE a.i < 7 MATCH (a)-->(b)-->(c)-->(a) RETURN a.i, count(*)",
             sorted((i, n) for i, n in per_start.items() if i < 7)),
            ("OPTIONAL MATCH (a {i: -1}) WITH a MATCH (a)-->(b)-->(c)-->(a) RETURN a.i, count(*)", []),
        ]
        for query, expected in queries:
            for mode in MODES:
                assert sorted(run(db, query, mode)) == expected, (query, mode)
    finally:
        db.close()


def test_filters_between_the_hops_meet_every_candidate(tmp_path):
    """A condition on the middle node that fails on some values fails the statement whether or not the
    failing candidate closes the cycle: the join drops candidates only after the filters passed them."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            # a -> b -> c -> a closes; a -> b -> d does not close, and d.s is text.
            tx.execute("CREATE (a {s: 1})-[:T]->(b {s: 2})-[:T]->(c {s: 3})-[:T]->(a), (b)-[:T]->(d {s: 'x'})")
            tx.commit()
        query = "MATCH (a)-->(b)-->(c)-->(a) WHERE c.s * 2 > 0 RETURN count(*)"
        errors = set()
        for mode in MODES:
            pelmanor._set_query_paths(**mode)
            with pytest.raises(pelmanor.PelmanorError) as failure:
                with db.begin() as tx:
                    tx.execute(query).data()
            errors.add(str(failure.value))
        assert len(errors) == 1
        assert run(db, "MATCH (a)-->(b)-->(c)-->(a) WHERE c.s <> 'x' RETURN count(*)", MODES[0]) == [(3,)]
    finally:
        db.close()


def test_undirected_triangles_against_networkx(tmp_path):
    """On a simple graph each undirected triangle is six matches of (a)--(b)--(c)--(a)."""
    g = nx.gnm_random_graph(300, 2400, seed=11)
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 299) AS i CREATE ({i: i})")
            tx.execute("UNWIND $pairs AS p MATCH (a {i: p[0]}), (b {i: p[1]}) CREATE (a)-[:T]->(b)",
                       {"pairs": [list(e) for e in g.edges()]})
            tx.commit()
        triangles = sum(nx.triangles(g).values()) // 3
        per_node = nx.triangles(g)
        for mode in MODES:
            assert run(db, "MATCH (a)--(b)--(c)--(a) RETURN count(*)", mode) == [(6 * triangles,)]
            got = run(db, "MATCH (a)--(b)--(c)--(a) WHERE a.i < 50 RETURN a.i, count(*) ORDER BY a.i", mode)
            assert got == [(i, 2 * per_node[i]) for i in range(50) if per_node[i]]
    finally:
        db.close()
