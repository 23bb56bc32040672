"""The configured walks, the weighted and simple path searches, cover, cycles, links, collapse and path trees
of the extended library. Tables of (query, rows in order or the exact error) on small fixtures, and the
walks against a brute-force model and networkx on random small graphs (same paths, same order)."""

import random

import pytest

from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)

NAMES = " YIELD path RETURN [x IN nodes(path) | x.n] AS p"


def as_rows(*paths):
    return [{"p": list(p)} for p in paths]


@pytest.fixture
def abc(db):
    """a-K->b-K->c and a-L->c; K weighs 1, L weighs 5."""
    with db.begin() as tx:
        tx.execute("CREATE (a:N {n: 'a'})-[:K {w: 1}]->(b:N {n: 'b'})-[:K {w: 1}]->(c:N {n: 'c'}), "
                   "(a)-[:L {w: 5}]->(c)")
    return db


A = "MATCH (a {n: 'a'}) "
AC = "MATCH (a {n: 'a'}), (c {n: 'c'}) "


def test_configured_walks(abc):
    check(abc, [
        (A + "CALL apoc.path.expandConfig(a, {relationshipFilter: 'K>', maxLevel: 2}) YIELD path "
             "RETURN length(path) AS l", [{"l": 1}, {"l": 2}]),
        # Depth-first: children in reverse step order, each subtree before the next.
        (A + "CALL apoc.path.expandConfig(a, {relationshipFilter: 'K>|L>'})" + NAMES, as_rows("ac", "ab", "abc")),
        (A + "CALL apoc.path.expandConfig(a, {relationshipFilter: 'K>', minLevel: 0})" + NAMES,
         as_rows("a", "ab", "abc")),
        (A + "CALL apoc.path.expandConfig(a, {relationshipFilter: 'K>', minLevel: -3})" + NAMES,
         as_rows("a", "ab", "abc")),
        (A + "CALL apoc.path.expandConfig(a, {relationshipFilter: 'K>', maxLevel: 1.5})" + NAMES,
         as_rows("ab", "abc")),
        (A + "CALL apoc.path.expandConfig(a, {relationshipFilter: ['K>'], maxLevel: 1})" + NAMES,
         as_rows("ac", "ab")),
        (A + "CALL apoc.path.expandConfig(a, {relationshipFilter: '<'})" + NAMES, []),
        (A + "CALL apoc.path.expandConfig(a, 'not a map')" + NAMES, rows(abc, A + "CALL apoc.path.expandConfig(a)" + NAMES)),
        ("CALL apoc.path.expandConfig(null, {})" + NAMES, []),
        ("CALL apoc.path.expandConfig()", "semantic error: apoc.path.expandConfig is missing argument 1"),
        ("CALL apoc.path.subgraphAll(1 / 0, {})", "type error: division by zero"),
        # subgraphAll lists every relationship among the reached nodes, once, whatever the filter.
        (A + "CALL apoc.path.subgraphAll(a, {}) YIELD nodes, relationships "
             "RETURN [x IN nodes | x.n] AS ns, [r IN relationships | type(r)] AS ts",
         [{"ns": ["a", "b", "c"], "ts": ["K", "L", "K"]}]),
        (A + "CALL apoc.path.subgraphAll(a, {relationshipFilter: 'K>', maxLevel: 2}) YIELD nodes, relationships "
             "RETURN [x IN nodes | x.n] AS ns, [r IN relationships | type(r)] AS ts",
         [{"ns": ["a", "b", "c"], "ts": ["K", "L", "K"]}]),
        (A + "CALL apoc.path.subgraphAll(a, {relationshipFilter: 'K>', maxLevel: 1, minLevel: 2}) "
             "YIELD nodes, relationships RETURN [x IN nodes | x.n] AS ns, size(relationships) AS r",
         [{"ns": ["a", "b"], "r": 1}]),
        ("MATCH (c {n: 'c'}) CALL apoc.path.subgraphAll(c, {relationshipFilter: 'K>'}) YIELD nodes, relationships "
         "RETURN [x IN nodes | x.n] AS ns, relationships AS r", [{"ns": ["c"], "r": []}]),
    ])


def test_subgraph_all_self_loop_listed_once(db):
    with db.begin() as tx:
        tx.execute("CREATE (a {n: 'a'})-[:S]->(a), (a)-[:K]->({n: 'b'})")
    got = rows(db, A + "CALL apoc.path.subgraphAll(a, {relationshipFilter: 'K>'}) YIELD relationships "
                       "RETURN [r IN relationships | type(r)] AS ts")
    assert got == [{"ts": ["S", "K"]}]


WEIGHTED = " YIELD path, weight RETURN [x IN nodes(path) | x.n] AS p, weight"


def test_weighted_search(abc):
    check(abc, [
        (AC + "CALL apoc.algo.dijkstra(a, c, 'K|L', 'w')" + WEIGHTED, [{"p": list("abc"), "weight": 2.0}]),
        (AC + "CALL apoc.algo.aStar(a, c, 'K|L', 'w', 'lat', 'lon')" + WEIGHTED, [{"p": list("abc"), "weight": 2.0}]),
        (AC + "CALL apoc.algo.aStarConfig(a, c, 'K|L', {weight: 'w'})" + WEIGHTED, [{"p": list("abc"), "weight": 2.0}]),
        # Without the property every step costs 1.0: the direct relationship wins.
        (AC + "CALL apoc.algo.dijkstra(a, c, 'K|L')" + WEIGHTED, [{"p": list("ac"), "weight": 1.0}]),
        (AC + "CALL apoc.algo.aStarConfig(a, c, 'K|L', {weight: 5})" + WEIGHTED, [{"p": list("ac"), "weight": 1.0}]),
        (AC + "CALL apoc.algo.dijkstra(a, c, 'L>', 'w')" + WEIGHTED, [{"p": list("ac"), "weight": 5.0}]),
        (AC + "CALL apoc.algo.dijkstra(c, a, 'K>|L>', 'w')" + WEIGHTED, []),
        (AC + "CALL apoc.algo.dijkstra(c, a, 42, 'w')" + WEIGHTED, [{"p": list("cba"), "weight": 2.0}]),
        (A + "CALL apoc.algo.dijkstra(a, a, 'K')" + WEIGHTED, [{"p": ["a"], "weight": 0.0}]),
        (A + "CALL apoc.algo.dijkstra(a, 'c', 'K')" + WEIGHTED, []),
        (A + "CALL apoc.algo.dijkstra(a, 1 / 0, 'K')" + WEIGHTED, []),
        (A + "CALL apoc.algo.dijkstra(a, a)", "semantic error: apoc.algo.dijkstra is missing argument 3"),
        (A + "CALL apoc.algo.dijkstra(a)", "semantic error: apoc.algo.dijkstra is missing argument 2"),
        (A + "CALL apoc.algo.dijkstra(a, a, 1 / 0)", "type error: division by zero"),
    ])


def test_weighted_search_ties_and_negative_weights(db):
    # Two paths of cost 2 from s to t, through x (created second) and y: equal costs expand the smaller node
    # id first, and the first predecessor set stays.
    with db.begin() as tx:
        tx.execute("CREATE (s {n: 's'}), (y {n: 'y'}), (x {n: 'x'}), (t {n: 't'}), "
                   "(s)-[:R {w: 1}]->(x)-[:R {w: 1}]->(t), (s)-[:R {w: 1}]->(y)-[:R {w: 1}]->(t), "
                   "(t)-[:N {w: -1}]->(:M {n: 'm'})")
    st = "MATCH (s {n: 's'}), (t {n: 't'}) "
    assert rows(db, st + "CALL apoc.algo.dijkstra(s, t, 'R>', 'w')" + WEIGHTED) == [{"p": list("syt"), "weight": 2.0}]
    rel = rows(db, "MATCH ()-[r:N]->() RETURN id(r) AS id")[0]["id"]
    assert error_of(db, "MATCH (s {n: 's'}), (m:M) CALL apoc.algo.dijkstra(s, m, '', 'w') YIELD path RETURN path") == \
        f"runtime error: apoc.algo.dijkstra: negative weight on relationship {rel}"
    # The search ends at the target before it meets the negative weight behind it.
    assert rows(db, st + "CALL apoc.algo.dijkstra(s, t, '', 'w') YIELD weight RETURN weight") == [{"weight": 2.0}]


def test_weighted_search_matches_networkx(db):
    nx = pytest.importorskip("networkx")
    rng = random.Random(73)
    n = 30
    edges = [(rng.randrange(n), rng.randrange(n), rng.choice([1, 2, 3, 2.5])) for _ in range(90)]
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {i: i})", {"n": n})
        tx.execute("UNWIND $es AS e MATCH (a:V {i: e[0]}), (b:V {i: e[1]}) CREATE (a)-[:K {w: e[2]}]->(b)",
                   {"es": [list(e) for e in edges]})
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for a, b, w in edges:
        if not g.has_edge(a, b) or g[a][b]["weight"] > w:
            g.add_edge(a, b, weight=w)
    for s, t in [(rng.randrange(n), rng.randrange(n)) for _ in range(12)]:
        got = rows(db, "MATCH (s:V {i: $s}), (t:V {i: $t}) CALL apoc.algo.dijkstra(s, t, 'K>', 'w') "
                       "YIELD path, weight RETURN [x IN nodes(path) | x.i] AS p, weight", {"s": s, "t": t})
        if not nx.has_path(g, s, t):
            assert got == [], (s, t)
            continue
        assert len(got) == 1
        assert got[0]["weight"] == pytest.approx(nx.dijkstra_path_length(g, s, t)), (s, t)
        p = got[0]["p"]
        assert p[0] == s and p[-1] == t
        assert sum(g[u][v]["weight"] for u, v in zip(p, p[1:])) == pytest.approx(got[0]["weight"])


def test_all_simple_paths_and_cover(abc):
    check(abc, [
        (AC + "CALL apoc.algo.allSimplePaths(a, c, '', 3)" + NAMES, as_rows("ac", "abc")),
        (AC + "CALL apoc.algo.allSimplePaths(a, c, '', 2)" + NAMES, as_rows("ac")),
        (AC + "CALL apoc.algo.allSimplePaths(a, c, 'K>')" + NAMES, as_rows("abc")),
        (AC + "CALL apoc.algo.allSimplePaths(c, a, '<K|<L', 1)" + NAMES, []),
        (AC + "CALL apoc.algo.allSimplePaths(c, a, '<K|<L', '3')" + NAMES, as_rows("ca", "cba")),
        (A + "CALL apoc.algo.allSimplePaths(a, a, '', 5)" + NAMES, []),
        (A + "CALL apoc.algo.allSimplePaths(a, null, '')" + NAMES, []),
        (A + "CALL apoc.algo.allSimplePaths(a, a)", "semantic error: apoc.algo.allSimplePaths is missing argument 3"),
        ("MATCH (n) WITH collect(n) AS ns CALL apoc.algo.cover(ns) YIELD rel RETURN type(rel) AS t",
         [{"t": "K"}, {"t": "L"}, {"t": "K"}]),
        ("MATCH (a {n: 'a'}), (b {n: 'b'}) CALL apoc.algo.cover([a, b, 'x', a]) YIELD rel RETURN type(rel) AS t",
         [{"t": "K"}, {"t": "K"}]),
        (A + "CALL apoc.algo.cover(a) YIELD rel RETURN rel", []),
        ("CALL apoc.algo.cover(1 / 0) YIELD rel RETURN rel", "type error: division by zero"),
    ])


# --- the walks against a brute-force model on random small graphs -----------------------------------------

def model_steps(edges, node, entries):
    """(relationship index, neighbour) pairs out of a node: per entry its outgoing relationships, then its
    incoming ones, each in creation order; an empty filter lists every outgoing then every incoming one."""
    queries = []
    for t, d in entries or [(None, "both")]:
        if d in ("out", "both"):
            queries.append((t, "out"))
        if d in ("in", "both"):
            queries.append((t, "in"))
    out = []
    for t, d in queries:
        for k, (a, b, et) in enumerate(edges):
            if t is not None and et != t:
                continue
            if d == "out" and a == node:
                out.append((k, b))
            if d == "in" and b == node:
                out.append((k, a))
    return out


def model_walk(edges, start, entries, min_level, max_level, simple_to=None):
    out = []
    stack = [([start], [])]
    while stack:
        ns, rs = stack.pop()
        if len(rs) >= min_level:
            out.append(ns)
        if len(rs) >= max_level:
            continue
        for k, nb in model_steps(edges, ns[-1], entries):
            if k not in rs:
                stack.append((ns + [nb], rs + [k]))
    if simple_to is not None:
        out = [p for p in out if p[-1] == simple_to and len(set(p)) == len(p)]
    return out


FILTERS = [("", []), ("A>", [("A", "out")]), ("<B|A", [("B", "in"), ("A", "both")]), ("<", [(None, "in")])]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_walks_match_model(db, seed):
    nx = pytest.importorskip("networkx")
    rng = random.Random(seed)
    n = 7
    edges = [(rng.randrange(n), rng.randrange(n), rng.choice("AB")) for _ in range(11)]
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {i: i})", {"n": n})
        for a, b, t in edges:
            tx.execute(f"MATCH (a:V {{i: $a}}), (b:V {{i: $b}}) CREATE (a)-[:{t}]->(b)", {"a": a, "b": b})
    g = nx.MultiGraph()
    g.add_nodes_from(range(n))
    g.add_edges_from((a, b) for a, b, _ in edges)
    for text, entries in FILTERS:
        for s in range(n):
            got = rows(db, "MATCH (s:V {i: $s}) CALL apoc.path.expandConfig(s, {relationshipFilter: $f, maxLevel: 4}) "
                           "YIELD path RETURN [x IN nodes(path) | x.i] AS p", {"s": s, "f": text})
            assert [r["p"] for r in got] == model_walk(edges, s, entries, 1, 4), (text, s)
            t = (s * 3 + 1) % n
            got = rows(db, "MATCH (s:V {i: $s}), (t:V {i: $t}) CALL apoc.algo.allSimplePaths(s, t, $f, 5) "
                           "YIELD path RETURN [x IN nodes(path) | x.i] AS p", {"s": s, "t": t, "f": text})
            want = model_walk(edges, s, entries, 1, 4, simple_to=t)
            assert [r["p"] for r in got] == want, (text, s, t)
            if text == "" and s != t:
                # Both directions, every type: the simple paths of the undirected multigraph, one per
                # sequence of relationships.
                assert len(want) == len(list(nx.all_simple_edge_paths(g, s, t, cutoff=4))), (s, t)


def test_cycles_link_and_collapse(db):
    with db.begin() as tx:
        tx.execute("CREATE (a {n: 'a'})-[:K]->(b {n: 'b'})-[:K]->(c {n: 'c'})-[:K]->(a), (s {n: 's'})-[:L]->(s), "
                   "(x {n: 'x'}), (y {n: 'y'}), (a)-[:S]->(x), (y)-[:T]->(b), "
                   "(r0 {n: 'r0'})-[:R]->(r1 {n: 'r1'})-[:R]->(r2 {n: 'r2'})-[:R]->(r3 {n: 'r3'})"
                   "-[:R]->(r4 {n: 'r4'})-[:R]->(r5 {n: 'r5'})-[:R]->(r6 {n: 'r6'})-[:R]->(r0)")
    check(db, [
        # Each direction of the triangle is its own cycle; a self-loop is walked out and in.
        (A + "CALL apoc.nodes.cycles([a])" + NAMES, as_rows("acba", "abca")),
        ("MATCH (s {n: 's'}) CALL apoc.nodes.cycles([s, 'not a node', s])" + NAMES, as_rows("ss", "ss", "ss", "ss")),
        # Seven relationships are more than a cycle may have.
        ("MATCH (r {n: 'r0'}) CALL apoc.nodes.cycles([r])" + NAMES, []),
        ("MATCH (x {n: 'x'}) CALL apoc.nodes.cycles(x)" + NAMES, []),
        ("CALL apoc.nodes.cycles(1 / 0)" + NAMES, "type error: division by zero"),
        # Collapse: relationships inside the group vanish, crossing ones attach to the collapsed node.
        ("MATCH (a {n: 'a'}), (b {n: 'b'}), (c {n: 'c'}) CALL apoc.nodes.collapse([a, b, c]) YIELD from, rel, to "
         "RETURN coalesce(from.n, labels(from)[0]) AS f, type(rel) AS t, coalesce(to.n, labels(to)[0]) AS e",
         [{"f": "Collapsed", "t": "S", "e": "x"}, {"f": "y", "t": "T", "e": "Collapsed"}]),
        ("CALL apoc.nodes.collapse([1, 2]) YIELD rel RETURN rel", []),
        (A + "CALL apoc.nodes.link([a], 'NEXT') RETURN 1 AS one", [{"one": 1}]),
        (A + "CALL apoc.nodes.link([a])", "semantic error: apoc.nodes.link is missing argument 2"),
    ])
    got = rows(db, "UNWIND [1, 2] AS i MATCH (a {n: 'a'}), (b {n: 'b'}) CALL apoc.nodes.collapse([a, b]) "
                   "YIELD from, to WITH i, [x IN [from, to] WHERE 'Collapsed' IN labels(x)][0] AS v "
                   "RETURN i, collect(DISTINCT id(v)) AS ids")
    assert len(got) == 2 and all(len(r["ids"]) == 1 for r in got) and got[0]["ids"] != got[1]["ids"]
    with db.begin() as tx:
        result = tx.execute("MATCH (x {n: 'x'}), (y {n: 'y'}), (a {n: 'a'}) CALL apoc.nodes.link([x, y, 5, a], 'NEXT') "
                            "RETURN count(*) AS c")
        assert result.data() == [{"c": 1}]
        assert result.stats["relationships_created"] == 2
    assert rows(db, "MATCH (p)-[:NEXT]->(q) RETURN p.n AS p, q.n AS q ORDER BY p") == [
        {"p": "x", "q": "y"}, {"p": "y", "q": "a"}]
    # Linking again adds relationships beside the existing ones.
    rows(db, "MATCH (x {n: 'x'}), (y {n: 'y'}) CALL apoc.nodes.link([x, y], 'NEXT') RETURN 1 AS one")
    assert rows(db, "MATCH ({n: 'x'})-[r:NEXT]->({n: 'y'}) RETURN count(r) AS c") == [{"c": 2}]


def test_path_trees(db):
    with db.begin() as tx:
        tx.execute("CREATE (a:X {n: 'a', _type: 'own'})-[:KNOWS]->(b {n: 'b'}), (a)-[:KNOWS]->(c:Person:Employee {n: 'c'}), "
                   "(b)-[:`ÄB`]->(c), (c)-[:BACK]->(b)")
    ids = {r["n"]: r["i"] for r in rows(db, "MATCH (x) RETURN x.n AS n, id(x) AS i")}

    def node(n, **children):
        m = {"_id": ids[n], "_type": "", "n": n}
        m["_type"] = {"a": "own", "c": "Person:Employee"}.get(n, "")
        m.update(children)
        return m

    b, c = node("b"), node("c")
    tree = "CALL apoc.convert.toTree(ps{}) YIELD value RETURN value"
    two = "MATCH p1 = ({n: 'a'})-[:KNOWS]->({n: 'b'}), p2 = ({n: 'a'})-[:KNOWS]->({n: 'c'}) WITH [p1, p2, 7, p1] AS ps "
    check(db, [
        (two + tree.format(""), [{"value": node("a", knows=[b, c])}]),
        (two + tree.format(", false"), [{"value": node("a", KNOWS=[b, c])}]),
        (two.replace("apoc.convert.toTree", "") + "CALL apoc.paths.toJsonTree(ps, 'yes') YIELD value RETURN value",
         [{"value": node("a", knows=[b, c])}]),
        # The tree follows the path's order, not the relationships' direction; unicode type names lower-case.
        ("MATCH p = ({n: 'c'})<-[:`ÄB`]-({n: 'b'}) WITH [p] AS ps " + tree.format(""), [{"value": node("c", äb=[b])}]),
        # a -> b -> c: c nests under b, b is no root of its own.
        ("MATCH p1 = ({n: 'a'})-[:KNOWS]->({n: 'b'}), p2 = ({n: 'b'})-[:`ÄB`]->({n: 'c'}) WITH [p2, p1] AS ps "
         + tree.format(""), [{"value": node("a", knows=[node("b", äb=[c])])}]),
        ("MATCH p = ({n: 'b'})-[:`ÄB`]->({n: 'c'})-[:BACK]->({n: 'b'}) WITH [p] AS ps " + tree.format(""), []),
        ("WITH [] AS ps " + tree.format(""), []),
        ("WITH 'x' AS ps " + tree.format(""), []),
        ("CALL apoc.convert.toTree(1 / 0) YIELD value RETURN value", "type error: division by zero"),
    ])
    # A cycle reached from a root nests down to depth 32 and no further.
    got = rows(db, "MATCH p1 = ({n: 'a'})-[:KNOWS]->({n: 'b'}), p2 = ({n: 'b'})-[:`ÄB`]->({n: 'c'})-[:BACK]->({n: 'b'}) "
                   "WITH [p1, p2] AS ps " + tree.format(""))
    depth, m = 0, got[0]["value"]
    while any(isinstance(v, list) for v in m.values()):
        m = next(v for v in m.values() if isinstance(v, list))[0]
        depth += 1
    assert depth == 32 and set(m) == {"_id", "_type", "n"}
