"""The extended functions that read the graph and the algorithm library's functions, checked from Cypher on
a small fixture graph (multi-edges, a self-loop, a deleted node, a dense node): accessors, degrees and
relationship checks, property maps, JSON, fingerprints, schema existence, the gds utilities, vector
similarities against numpy/scipy and link prediction against networkx on random multigraphs."""

import math
import random

import networkx as nx
import numpy as np
import pytest
from scipy.spatial import distance

import pelmanor
from apoc_checks import Err, same

# u -KNOWS-> v, w -KNOWS-> u, u -LIKES-> u (self-loop), u -KNOWS-> v again (parallel), d has 51 relationships
# to hubs, e has 50; node x is created and deleted.
FIXTURE = """
CREATE (u:Person:Admin {name: 'u', age: 1, j: '{"a": [1, 2], "b": {"c": "x"}}'}),
       (v:Person {name: 'v', age: 1.0}),
       (w:Robot {name: 'w'}),
       (u)-[:KNOWS {since: 2020}]->(v), (w)-[:KNOWS]->(u), (u)-[:LIKES]->(u), (u)-[:KNOWS {since: 2021}]->(v)
WITH 1 AS one
CREATE (d:Hub {name: 'd'}), (e:Hub {name: 'e'})
WITH d, e
UNWIND range(1, 51) AS i
CREATE (d)-[:LINK]->(:Leaf {i: i})
WITH DISTINCT e
UNWIND range(1, 50) AS i
CREATE (e)<-[:LINK]-(:Leaf {i: i})
"""


@pytest.fixture(scope="module")
def g(tmp_path_factory):
    db = pelmanor.open(str(tmp_path_factory.mktemp("apocg") / "g.pmdb"))
    with db.begin() as tx:
        tx.execute(FIXTURE)
        tx.execute("CREATE (x:Gone {name: 'x'})")
        tx.commit()
    with db.begin() as tx:
        tx.execute("MATCH (x:Gone) DELETE x")
        tx.commit()
    for q in ["CREATE INDEX pn FOR (p:Person) ON (p.name)", "CREATE INDEX pna FOR (p:Person) ON (p.name, p.age)",
              "CREATE INDEX ks FOR ()-[k:KNOWS]-() ON (k.since)",
              "CREATE CONSTRAINT pu FOR (p:Person) REQUIRE p.name IS UNIQUE"]:
        with db.begin() as tx:
            tx.execute(q)
            tx.commit()
    yield db
    db.close()


MATCH = ("MATCH (u {name: 'u'}), (v {name: 'v'}), (w {name: 'w'}), (d {name: 'd'}), (e {name: 'e'}) "
         "MATCH (u)-[r:KNOWS {since: 2020}]->(v) ")


def first_value(db, query, params=None):
    with db.begin() as tx:
        return tx.execute(query, params or {}).data()[0]["v"]


def run(g, expr, params=None):
    return first_value(g, f"{MATCH} RETURN {expr} AS v", params)


def check(g, expr, want):
    if isinstance(want, Err):
        with g.begin() as tx:
            with pytest.raises(pelmanor.PelmanorError) as info:
                tx.execute(f"{MATCH} RETURN {expr} AS v").data()
        assert str(info.value) == f"{want.kind} error: {want.text}", expr
    else:
        got = run(g, expr)
        assert same(got, want), f"{expr}: got {got!r}, want {want!r}"


ACCESSOR_CASES = [
    ("apoc.node.id(42)", 42),
    ("apoc.node.id(-1)", None),
    ("apoc.node.id(u) = id(u)", True),
    ("apoc.node.labels(999999)", None),
    ("apoc.node.labels(u)", ["Person", "Admin"]),
    ("apoc.NODE.Labels(w)", ["Robot"]),
    ("apoc.rel.id(1)", None),
    ("apoc.rel.id(r) = id(r)", True),
    ("apoc.rel.type(r)", "KNOWS"),
    ("apoc.rel.startnode(r) = u AND apoc.rel.endnode(r) = v", True),
    ("apoc.convert.tonode(42) IS NOT NULL", True),
    ("apoc.convert.torelationship(r) = r", True),
    ("apoc.convert.torelationship(id(r))", None),
    ("apoc.convert.tonodelist(null)", None),
    ("apoc.convert.tonodelist([1, 2])", [1, 2]),
    ("size(apoc.convert.tonodelist(u))", 1),
    ("size(apoc.convert.torelationshiplist(r))", 1),
    ("apoc.label.exists(u, 'Admin')", True),
    ("apoc.label.exists(u, 'admin')", False),
    ("apoc.label.exists(u)", None),
    ("apoc.label.exists(999999, 'Admin')", False),
    ("apoc.create.virtual.fromnode(u, ['name', 'nope']).name", "u"),
    ("keys(apoc.create.virtual.fromnode(u))", []),
    ("labels(apoc.create.virtual.fromnode(u))", ["Person", "Admin"]),
    ("id(apoc.create.virtual.fromnode(u)) >= 4611686018427387904", True),
    ("id(apoc.create.virtual.fromnode(u)) <> id(apoc.create.virtual.fromnode(u))", True),
    ("[k IN keys(apoc.map.fromnodes('Person', 'name')) | k]", ["u", "v"]),
    ("apoc.map.fromnodes('Person', 'name').u = u", True),
    # Integer 1 and Float 1.0 render apart, so both nodes keep an entry.
    ("apoc.coll.sort(keys(apoc.map.fromnodes('Person', 'age')))", ["1", "1.0"]),
    ("apoc.meta.nodes.count(['Person', 'Admin'])", 2),
    ("apoc.meta.nodes.count(['Robot', 'Nope'])", 1),
    ("apoc.meta.nodes.count([])", 106),
    ("apoc.meta.nodes.count()", 106),
    ("[n IN apoc.coll.sortnodes([v, w, u], 'name') | n.name]", ["w", "v", "u"]),
    ("[n IN apoc.coll.sortnodes([v, w, u]) | n.name]", ["v", "w", "u"]),
    # A missing key is Null, which orders above every number, so it comes first.
    ("[n IN apoc.coll.sortnodes([{k: 1}, u, {k: 3}], 'k') | coalesce(n.k, 0)]", [0, 3, 1]),
]


@pytest.mark.parametrize("expr, want", ACCESSOR_CASES, ids=[c[0] for c in ACCESSOR_CASES])
def test_accessors(g, expr, want):
    check(g, expr, want)


def test_label_exists_without_arguments_is_unknown(g):
    check(g, "apoc.label.exists()",
          Err("semantic", "Unknown function: apoc.label.exists (not in Pelmanor's extended library)"))


DEGREE_CASES = [
    ("apoc.node.degree(u, 'KNOWS>')", 2),  # two parallel relationships to v
    ("apoc.node.degree(u, '<KNOWS')", 1),
    ("apoc.node.degree(u, 'KNOWS')", 3),
    ("apoc.node.degree(u, ' KNOWS> ')", 2),
    ("apoc.node.degree(u, '>')", 3),  # the self-loop is outgoing too
    ("apoc.node.degree(u, '')", 5),  # the self-loop counts in both reads
    ("apoc.node.degree(u)", 5),
    ("apoc.node.degree(u, '<KNOWS>')", 0),  # type "<KNOWS", outgoing
    ("apoc.node.degree(999999)", 0),
    ("apoc.node.degree('u')", None),
    ("apoc.node.degree.in(u)", 2),
    ("apoc.node.degree.out(u, 'KNOWS')", 2),
    ("apoc.node.degree.out(u, ' KNOWS')", 0),
    ("apoc.nodes.isdense(e)", False),
    ("apoc.nodes.isdense(d)", True),
    ("apoc.node.relationship.exists(v, 'KNOWS>')", False),
    ("apoc.node.relationship.exists(v, '<KNOWS')", True),
    ("apoc.node.relationships.exist(u, 'KNOWS| |LIKES>||<WORKS')", {"KNOWS": True, "LIKES>": True, "<WORKS": False}),
    ("apoc.node.relationship.types(u)", ["KNOWS", "LIKES"]),
    ("apoc.node.relationship.types(v)", ["KNOWS"]),
    ("[m IN apoc.nodes.relationship.types([u, 'x', w]) | m.types]", [["KNOWS", "LIKES"], ["KNOWS"]]),
    ("[m IN apoc.nodes.relationships.exist(v, 'KNOWS>') | m.exists]", [{"KNOWS>": False}]),
    ("apoc.nodes.connected(u, w)", True),
    ("apoc.nodes.connected(u, w, 'LIKES')", False),
    ("apoc.nodes.connected(u, w, 'LIKES|')", True),  # the empty piece means any type
    ("apoc.nodes.connected(v, w)", False),
    ("apoc.nodes.connected(u, u, 'LIKES>')", True),
    ("apoc.nodes.connected(u, 'w')", None),
]


@pytest.mark.parametrize("expr, want", DEGREE_CASES, ids=[c[0] for c in DEGREE_CASES])
def test_degrees_and_relationship_checks(g, expr, want):
    check(g, expr, want)


PROPERTY_CASES = [
    ("apoc.diff.nodes(u, u)",
     {"leftOnly": {}, "rightOnly": {}, "different": {},
      "inCommon": {"age": 1, "name": "u", "j": '{"a": [1, 2], "b": {"c": "x"}}'}}),
    ("apoc.diff.nodes(v, {age: 1, name: 'v', extra: true})",
     {"leftOnly": {}, "rightOnly": {"extra": True}, "different": {}, "inCommon": {"age": 1.0, "name": "v"}}),
    ("apoc.diff.nodes(w, v)",
     {"leftOnly": {}, "rightOnly": {"age": 1.0}, "different": {"name": {"left": "w", "right": "v"}}, "inCommon": {}}),
    ("apoc.diff.nodes(u, 999999)", None),
    ("apoc.any.properties(v)", {"age": 1.0, "name": "v"}),
    ("apoc.any.properties(v, [])", {}),
    ("apoc.any.properties(v, ['name', 'missing'])", {"name": "v"}),
    ("apoc.any.properties(r)", {"since": 2020}),
    ("apoc.any.properties({a: 1})", {"a": 1}),
    ("apoc.any.properties(5)", None),
    ("apoc.any.property(r, 'since')", 2020),
    ("apoc.any.property(u, 'missing')", None),
    ("apoc.any.property(999999, 'name')", None),
    ("apoc.any.property(u, 1)", None),
    ("apoc.convert.tojson({b: 1, a: [1, 2.5, 0.0 / 0.0]})", '{"a":[1,2.5,null],"b":1}'),
    ("apoc.convert.tojson()", "null"),
    ("apoc.convert.tojson(999999)", "999999"),
    ("apoc.convert.tojson(apoc.convert.tonode(999999))", "null"),
    ("apoc.convert.tojson(apoc.util.compress('a', {compression: 'NONE'}))", '"YQ=="'),
    ("apoc.convert.tojson(w) STARTS WITH '\"('", True),
    ("apoc.convert.getjsonproperty(u, 'j', '$.a[1]')", 2),
    ("apoc.convert.getjsonproperty(u, 'j', '$.a[-1]')", None),
    ("apoc.convert.getjsonpropertymap(u, 'j', '$.b')", {"c": "x"}),
    ("apoc.convert.getjsonproperty(u, 'j', '')", {"a": [1, 2], "b": {"c": "x"}}),
    ("apoc.convert.getjsonproperty(u, 'age')", None),
    ("apoc.convert.getjsonproperty(u, 'missing')", None),
    ("apoc.convert.getjsonproperty(u, 'name')", Err("semantic", "invalid JSON: expected value at position 0")),
]


@pytest.mark.parametrize("expr, want", PROPERTY_CASES, ids=[c[0] for c in PROPERTY_CASES])
def test_property_maps_and_json(g, expr, want):
    check(g, expr, want)


SCHEMA_CASES = [
    ("apoc.schema.node.indexexists('Person', ['name'])", True),
    ("apoc.schema.node.indexexists('Person', ['name', 'name'])", False),
    ("apoc.schema.node.indexexists('Person', [])", False),
    ("apoc.schema.node.indexexists('person', ['name'])", False),
    ("apoc.schema.node.indexexists('Person', ['name', 'age'])", True),
    ("apoc.schema.node.indexexists('Person', ['age', 'name'])", False),
    ("apoc.schema.node.indexexists('Person', 'name')", None),
    ("apoc.schema.relationship.indexexists('KNOWS', ['since'])", True),
    ("apoc.schema.relationship.indexexists('KNOWS', ['name'])", False),
    ("apoc.schema.node.constraintexists('Person', ['name'])", True),
    ("apoc.schema.relationship.constraintexists('Person', ['name'])", False),
    ("apoc.schema.node.constraintexists('Person', ['age'])", False),
]


@pytest.mark.parametrize("expr, want", SCHEMA_CASES, ids=[c[0] for c in SCHEMA_CASES])
def test_schema_existence(g, expr, want):
    check(g, expr, want)


# ---- fingerprints ----

def test_fingerprints_depend_on_content_only(tmp_path):
    rng = random.Random(115)
    db = pelmanor.open(str(tmp_path / "fp.pmdb"))
    props = {"a": 1, "b": "two", "c": [1.5, True], "d": None}
    labels = ["L1", "L2", "L3"]
    with db.begin() as tx:
        for k in range(6):
            keys = [key for key in props if props[key] is not None]
            rng.shuffle(keys)
            ls = labels[:]
            rng.shuffle(ls)
            # Labels and properties added one at a time, in a shuffled order, to nodes created in turn.
            nid = tx.execute("CREATE (n:Tmp {k: $k}) RETURN id(n) AS id", {"k": k}).data()[0]["id"]
            for label in ls:
                tx.execute(f"MATCH (n) WHERE id(n) = $id SET n:{label}", {"id": nid})
            for key in keys:
                tx.execute(f"MATCH (n) WHERE id(n) = $id SET n.{key} = $v", {"id": nid, "v": props[key]})
            tx.execute("MATCH (n) WHERE id(n) = $id REMOVE n:Tmp", {"id": nid})
        rows = tx.execute("MATCH (n:L1) RETURN apoc.hashing.fingerprint(n, ['k']) AS f, "
                          "apoc.hashing.fingerprint(n) AS whole, apoc.hashing.fingerprinting(n, ['k']) AS f2").data()
        tx.commit()
    assert len({r["f"] for r in rows}) == 1
    assert len({r["whole"] for r in rows}) == 6  # the excluded key k tells them apart
    assert all(r["f"] == r["f2"] for r in rows)
    with db.begin() as tx:
        one = tx.execute("MATCH (n:L1) RETURN n LIMIT 1").data()
        empty = tx.execute("RETURN apoc.hashing.fingerprint(apoc.convert.tonode(999999)) AS e, "
                           "apoc.hashing.fingerprint({b: 1, a: 2}) = apoc.hashing.fingerprint({a: 2, b: 1}) AS m, "
                           "apoc.hashing.fingerprint({a: {k: 1}}, ['k']) = apoc.hashing.fingerprint({a: {}}) AS nested, "
                           "apoc.hashing.fingerprint({k: 1}, {k: true}) = apoc.hashing.fingerprint({}) AS map_excl").data()[0]
    assert one
    assert empty["e"] == "d41d8cd98f00b204e9800998ecf8427e"
    assert empty["m"] and empty["nested"] and not empty["map_excl"]
    db.close()


def test_graph_fingerprint_ignores_creation_order(tmp_path):
    prints = []
    for order in (1, -1):
        db = pelmanor.open(str(tmp_path / f"g{order}.pmdb"))
        with db.begin() as tx:
            assert tx.execute("RETURN apoc.hashing.fingerprintgraph() AS f").data()[0]["f"] == \
                "d41d8cd98f00b204e9800998ecf8427e"
            for i in list(range(5))[::order]:
                tx.execute("CREATE (:N {i: $i})", {"i": i})
            for i in list(range(4))[::order]:
                tx.execute("MATCH (a:N {i: $i}), (b:N {i: $j}) CREATE (a)-[:T {w: $i}]->(b)", {"i": i, "j": i + 1})
            prints.append(tx.execute("RETURN apoc.hashing.fingerprintgraph() AS f, "
                                     "apoc.hashing.fingerprintgraph(['i', 'w']) AS bare").data()[0])
            tx.commit()
        db.close()
    assert prints[0] == prints[1]
    assert prints[0]["f"] != prints[0]["bare"]


# ---- the algorithm library ----

GDS_CASES = [
    ("gds.util.isnan(1)", Err("semantic", "Unknown function: gds.util.isnan (not in Pelmanor's algorithm library)")),
    ("gds.util.isfinite(gds.util.nan()) OR gds.util.isinfinite(gds.util.nan())", False),
    ("gds.util.isfinite(3)", True),
    ("gds.util.isfinite('3')", False),
    ("gds.util.isfinite(null)", False),
    ("gds.util.isfinite(1.0 / 0.0)", False),
    ("gds.util.isinfinite(-gds.util.infinity())", True),
    ("gds.UTIL.isInfinite(gds.util.Infinity())", True),
    ("gds.util.isinfinite(3)", False),
    ("gds.util.asnode(-1)", None),
    ("gds.util.asnode(1.0)", None),
    ("gds.util.asnode(999999)", None),
    ("gds.util.asnode(u) = u", True),
    ("gds.util.asnode(apoc.create.virtual.fromnode(u))", None),
    ("[x IN gds.util.asnodes([id(u), 'x', 999999]) | x IS NULL]", [False, True, True]),
    ("gds.util.asnodes('x')", []),
    ("gds.similarity.cosine([1, 0], [1, 0])", 1.0),
    ("gds.similarity.cosine([1, 2], [1])", 1 / math.sqrt(5)),
    ("gds.similarity.cosine([0, 0], [1, 1])", 0.0),
    ("gds.similarity.euclideandistance([0, 0], [3, 4])", 5.0),
    ("gds.similarity.euclidean([0, 0, 9], [3, 4])", 1 / 6),
    ("gds.similarity.euclideandistance([], [1])", -0.0),
    ("gds.similarity.euclidean([], [1])", 1.0),
    ("gds.similarity.jaccard([1, 2, 2, 3], [2, 3, 4])", 0.5),
    ("gds.similarity.jaccard([], [])", 0.0),
    ("gds.similarity.jaccard([0.0], [-0.0])", 0.0),
    ("gds.similarity.jaccard([1], [1.0])", 1.0),
    ("gds.similarity.overlap([1, 2], [2, 3, 4])", 0.5),
    ("gds.similarity.overlap([], [2])", 0.0),
    ("gds.similarity.pearson([1, 2, 3], [2, 4, 6])", 0.9999999999999998),
    ("gds.similarity.pearson([1, 1, 1], [2, 4, 6])", 0.0),
    ("gds.similarity.cosine([1, null], [1, 2])", None),
    ("gds.similarity.cosine('1', [1])", None),
    ("gds.similarity.cosine([1])", None),
]


@pytest.mark.parametrize("expr, want", GDS_CASES, ids=[c[0] for c in GDS_CASES])
def test_gds_utilities_and_similarities(g, expr, want):
    if isinstance(want, float) and not math.isnan(want) and want not in (0.0, 1.0, 5.0):
        assert run(g, expr) == pytest.approx(want, rel=1e-15)
    else:
        check(g, expr, want)


def test_vector_similarities_match_numpy_and_scipy(g):
    rng = np.random.default_rng(151)
    pairs = [(rng.normal(size=16).round(3).tolist(), rng.normal(size=16).round(3).tolist()) for _ in range(40)]
    pairs += [(rng.integers(0, 6, size=8).tolist(), rng.integers(0, 6, size=5).tolist()) for _ in range(20)]
    with g.begin() as tx:
        rows = tx.execute("UNWIND $p AS p RETURN gds.similarity.cosine(p[0], p[1]) AS cos, "
                          "gds.similarity.pearson(p[0], p[1]) AS pear, gds.similarity.euclideandistance(p[0], p[1]) AS ed, "
                          "gds.similarity.jaccard(p[0], p[1]) AS jac, gds.similarity.overlap(p[0], p[1]) AS ov",
                          {"p": [list(p) for p in pairs]}).data()
    for (a, b), r in zip(pairs, rows):
        n = min(len(a), len(b))
        x, y = np.array(a, dtype=float), np.array(b, dtype=float)
        padded = np.zeros(max(len(a), len(b)))
        padded[:len(b)] = y
        xa = np.zeros(len(padded))
        xa[:len(a)] = x
        assert r["cos"] == pytest.approx(1 - distance.cosine(xa, padded), abs=1e-12)
        assert r["ed"] == pytest.approx(float(np.linalg.norm(x[:n] - y[:n])), abs=1e-12)
        sa, sb = set(a), set(b)
        assert r["jac"] == pytest.approx(len(sa & sb) / len(sa | sb))
        assert r["ov"] == pytest.approx(len(sa & sb) / min(len(sa), len(sb)))
        if len(a) == len(b):
            assert r["pear"] == pytest.approx(float(np.corrcoef(x, y)[0, 1]), abs=1e-12)


LINK_CASES = [
    ("gds.linkprediction.preferentialattachment(u, v)", 10.0),  # deg(u) 5 with the self-loop twice, deg(v) 2
    ("gds.linkprediction.commonneighbors(u, u)", 2.0),
    ("gds.linkprediction.commonneighbors(v, w)", 1.0),
    ("gds.linkprediction.totalneighbors(v, w)", 1.0),
    ("gds.linkprediction.resourceallocation(v, w)", 0.2),
    ("gds.linkprediction.adamicadar(v, w)", 1 / math.log(5)),
    ("gds.linkprediction.adamicadar(d, e)", -0.0),
    ("gds.linkprediction.resourceallocation(d, e)", -0.0),
    ("gds.linkprediction.preferentialattachment(999998, 999999)", 0.0),
    ("gds.linkprediction.samecommunity(u, v, 'age')", 0.0),  # Integer 1 never equals Float 1.0
    ("gds.linkprediction.samecommunity(u, u, 'age')", 1.0),
    ("gds.linkprediction.samecommunity(u, u)", 0.0),
    ("gds.linkprediction.samecommunity(u, u, 5)", 0.0),
    ("gds.linkprediction.commonneighbors(u, 'v')", None),
    ("gds.linkprediction.nosuch(u, 'v')", None),
    ("gds.linkprediction.nosuch(u, v)",
     Err("semantic", "Unknown function: gds.linkprediction.nosuch (not in Pelmanor's algorithm library)")),
]


@pytest.mark.parametrize("expr, want", LINK_CASES, ids=[c[0] for c in LINK_CASES])
def test_link_prediction_cases(g, expr, want):
    if isinstance(want, float) and want not in (0.0, 1.0) and not math.copysign(1, want) < 0:
        assert run(g, expr) == pytest.approx(want, rel=1e-15)
    else:
        check(g, expr, want)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_link_prediction_matches_networkx_on_multigraphs(tmp_path, seed):
    rng = random.Random(seed)
    n = 12
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(30)]  # parallel edges and self-loops included
    multi = nx.MultiGraph()
    multi.add_nodes_from(range(n))
    multi.add_edges_from(edges)
    simple = nx.Graph(multi)
    simple.remove_edges_from(list(nx.selfloop_edges(simple)))
    db = pelmanor.open(str(tmp_path / "lp.pmdb"))
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:V {i: i})", {"n": n})
        tx.execute("UNWIND $e AS e MATCH (a:V {i: e[0]}), (b:V {i: e[1]}) CREATE (a)-[:E]->(b)", {"e": [list(e) for e in edges]})
        rows = tx.execute(
            "MATCH (a:V), (b:V) RETURN a.i AS a, b.i AS b, gds.linkprediction.commonneighbors(a, b) AS cn, "
            "gds.linkprediction.totalneighbors(a, b) AS tn, gds.linkprediction.preferentialattachment(a, b) AS pa, "
            "gds.linkprediction.adamicadar(a, b) AS aa, gds.linkprediction.resourceallocation(a, b) AS ra").data()
        tx.commit()
    db.close()
    assert len(rows) == n * n
    for r in rows:
        a, b = r["a"], r["b"]
        na, nb = set(simple[a]), set(simple[b])
        common = sorted(na & nb)
        assert r["cn"] == len(common)
        assert r["tn"] == len(na | nb)
        assert r["pa"] == multi.degree(a) * multi.degree(b)
        aa = sum(1 / math.log(multi.degree(w)) for w in common if multi.degree(w) >= 2)
        ra = sum(1 / multi.degree(w) for w in common if multi.degree(w) > 0)
        assert r["aa"] == pytest.approx(aa, rel=1e-12, abs=0)
        assert r["ra"] == pytest.approx(ra, rel=1e-12, abs=0)


# ---- paths and virtual elements ----

CHAIN = "MATCH p = (:C {i: 0})-[:N]->(:C {i: 1})-[:N]->(:C {i: 2})-[:N]->(:C {i: 3}) "


@pytest.fixture(scope="module")
def chain(tmp_path_factory):
    db = pelmanor.open(str(tmp_path_factory.mktemp("chain") / "c.pmdb"))
    with db.begin() as tx:
        tx.execute("CREATE (a:C {i: 0})-[:N {k: 0}]->(b:C {i: 1})-[:N {k: 1}]->(c:C {i: 2})-[:N {k: 2}]->(:C {i: 3}), "
                   "(c)-[:M]->(b)")
        tx.commit()
    yield db
    db.close()


def nodes_and_rels(expr):
    return (f"CASE WHEN {expr} IS NULL THEN null ELSE "
            f"[[n IN nodes({expr}) | n.i], [r IN relationships({expr}) | r.k]] END")


PATH_CASES = [
    (nodes_and_rels("apoc.path.slice(p, 1)"), [[1, 2, 3], [1, 2]]),
    (nodes_and_rels("apoc.path.slice(p, 1, 1)"), [[1, 2], [1]]),
    (nodes_and_rels("apoc.path.slice(p, 3)"), [[3], []]),
    (nodes_and_rels("apoc.path.slice(p, 4)"), None),
    (nodes_and_rels("apoc.path.slice(p, -2, 1)"), [[0, 1], [0]]),
    (nodes_and_rels("apoc.path.slice(p, 0, 99)"), [[0, 1, 2, 3], [0, 1, 2]]),
    ("apoc.path.slice(5)", None),
    (nodes_and_rels("apoc.path.combine(apoc.path.slice(p, 0, 1), apoc.path.slice(p, 1))"), [[0, 1, 2, 3], [0, 1, 2]]),
    ("length(apoc.path.combine(p, p))", 6),
    ("apoc.path.combine(p, 1)", None),
    ("size(apoc.path.elements(p))", 7),
    ("[x IN apoc.path.elements(apoc.path.slice(p, 0, 2)) | coalesce(x.i, x.k)]", [0, 0, 1, 1, 2]),
    ("apoc.path.elements('p')", None),
]


@pytest.mark.parametrize("expr, want", PATH_CASES, ids=[c[0] for c in PATH_CASES])
def test_path_functions(chain, expr, want):
    got = first_value(chain, f"{CHAIN} RETURN {expr} AS v")
    assert same(got, want), f"{expr}: got {got!r}"


def test_path_create_walks_each_relationship_from_the_last_node(chain):
    with chain.begin() as tx:
        row = tx.execute("MATCH (b:C {i: 1})-[r1:N]->(c:C {i: 2}), (c)-[r2:M]->(b), (a:C {i: 0}) "
                         "RETURN [n IN nodes(apoc.path.create(b, [r1, r2])) | n.i] AS walked, "
                         "[n IN nodes(apoc.path.create(a, [r1])) | n.i] AS elsewhere, "
                         "length(apoc.path.create(b)) AS alone, length(apoc.path.create(b, 'x')) AS not_list").data()[0]
    assert row == {"walked": [1, 2, 1], "elsewhere": [0, 1], "alone": 0, "not_list": 0}


VIRTUAL_CASES = [
    ("labels(apoc.create.vnode('A', {p: 1, n: n}))", ["A"]),
    ("properties(apoc.create.vnode('A', {p: 1, n: n}))", {"p": 1}),
    ("labels(apoc.create.vnode(['A', 2]))", ["A", "2"]),
    ("labels(apoc.create.vnode())", []),
    ("id(apoc.create.vnode(['A'])) >= 4611686018427387904", True),
    ("id(apoc.create.vnode(['A'])) <> id(apoc.create.vnode(['A']))", True),
    ("type(apoc.create.vrelationship(1, 'T', {w: 2}, 2))", "T"),
    ("type(apoc.create.vrelationship(1, 5, {}, 2))", "REL"),
    ("properties(apoc.create.vrelationship(n, 'T', {w: 2, x: n}, n))", {"w": 2}),
    ("id(apoc.create.vrelationship(1, 'T', {}, 2)) >= 4611686018427387904", True),
    ("apoc.create.vrelationship(-1, 'T', {}, 2)", None),
    ("apoc.create.vrelationship(1, 'T', {})", None),
]


@pytest.mark.parametrize("expr, want", VIRTUAL_CASES, ids=[c[0] for c in VIRTUAL_CASES])
def test_virtual_elements(chain, expr, want):
    got = first_value(chain, f"MATCH (n:C {{i: 0}}) RETURN {expr} AS v")
    assert same(got, want), f"{expr}: got {got!r}"


# ---- XML ----

XML = '<root a="1" b="&lt;x&gt;"> head <item id="i1">one &amp; two</item> mid <item id="i2"/><other/>tail </root>'

XML_CASES = [
    (f"apoc.xml.parse('{XML}')",
     {"_type": "root", "a": "1", "b": "<x>", "_text": "head  mid tail",
      "_children": [{"_type": "item", "id": "i1", "_text": "one & two"}, "mid", {"_type": "item", "id": "i2"},
                    {"_type": "other"}, "tail"]}),
    (f"apoc.xml.parse('{XML}', '/', null, true)",
     {"_type": "root", "a": "1", "b": "<x>", "_text": "head  mid tail",
      "_item": [{"_type": "item", "id": "i1", "_text": "one & two"}, {"_type": "item", "id": "i2"}],
      "_other": [{"_type": "other"}]}),
    ("apoc.xml.parse('<a _type=\"x\" _text=\"y\">t<![CDATA[lost]]></a>', '')", {"_type": "x", "_text": "t"}),
    ("apoc.xml.parse('<a>&#65;&#x42;</a>', null)", {"_type": "a", "_text": "AB"}),
    ("apoc.xml.parse('<a><b></a>')",
     Err("runtime", "apoc.xml.parse: XML parse error: end tag </a> at byte 6 does not match the open <b>")),
    ("apoc.xml.parse('')", Err("runtime", "apoc.xml.parse: empty document")),
    ("apoc.xml.parse('<!-- only a comment -->')", Err("runtime", "apoc.xml.parse: empty document")),
    ("apoc.xml.parse('<a>', '/a')", Err("semantic", "apoc.xml.parse: only the root path '/' is supported")),
    ("apoc.xml.parse(5)", None),
]


@pytest.mark.parametrize("expr, want", XML_CASES, ids=[c[0][:60] for c in XML_CASES])
def test_xml_parse(chain, expr, want):
    if isinstance(want, Err):
        with chain.begin() as tx:
            with pytest.raises(pelmanor.PelmanorError) as info:
                tx.execute(f"RETURN {expr} AS v").data()
        assert str(info.value) == f"{want.kind} error: {want.text}"
    else:
        got = first_value(chain, f"RETURN {expr} AS v")
        assert got == want


def test_xml_never_resolves_entities_or_external_files(chain, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("do not read")
    for doc in [f'<!DOCTYPE a [<!ENTITY x SYSTEM "file://{secret}">]><a>&x;</a>',
                '<!DOCTYPE a [<!ENTITY l "lol"><!ENTITY l2 "&l;&l;&l;&l;">]><a>&l2;</a>']:
        with chain.begin() as tx:
            with pytest.raises(pelmanor.PelmanorError) as info:
                tx.execute("RETURN apoc.xml.parse($d) AS v", {"d": doc}).data()
        # The document type is skipped, so a declared entity is as unknown as any other.
        assert "xml: unknown entity" in str(info.value) and "do not read" not in str(info.value)


def test_xml_matches_elementtree(chain):
    import xml.etree.ElementTree as ET
    rng = random.Random(106)

    def build(depth):
        el = ET.Element(rng.choice(["a", "b", "c"]), {k: str(rng.randint(0, 9)) for k in rng.sample("xyz", rng.randint(0, 2))})
        el.text = rng.choice(["", "t1", " t 2 "])
        if depth < 3:
            for _ in range(rng.randint(0, 3)):
                child = build(depth + 1)
                child.tail = rng.choice(["", "k"])
                el.append(child)
        return el

    def expected(el):
        m = {"_type": el.tag, **el.attrib}
        kids = list(el)
        text = (el.text or "") + "".join(k.tail or "" for k in kids)
        if kids:
            children = []
            for k in kids:
                children.append(expected(k))
                if (k.tail or "").strip():
                    children.append(k.tail.strip())
            m["_children"] = children
        if text.strip():
            m["_text"] = text.strip()
        return m

    for _ in range(20):
        root = build(0)
        got = first_value(chain, "RETURN apoc.xml.parse($d) AS v", {"d": ET.tostring(root, encoding="unicode")})
        assert got == expected(root)


def test_large_scans_answer_as_the_serial_path(tmp_path):
    # Enough start nodes for the engine to split the scan over its pool; the graph-reading functions must
    # see the same graph there (labels in use included) as on one thread.
    db = pelmanor.open(str(tmp_path / "par.pmdb"))
    with db.begin() as tx:
        tx.execute("UNWIND range(1, 12000) AS i CREATE (:L {i: i})")
        tx.execute("MATCH (a:L {i: 1}), (b:L {i: 2}) CREATE (a)-[:T]->(b)")
        tx.commit()
    with db.begin() as tx:
        rows = tx.execute(
            "MATCH (n:L) WHERE apoc.meta.nodes.count() = 12000 AND apoc.node.labels(n) = ['L'] "
            "RETURN count(n) AS c, sum(apoc.node.degree(n)) AS d, "
            "sum(gds.linkprediction.preferentialattachment(n, 1)) AS pa").data()
    db.close()
    assert rows == [{"c": 12000, "d": 2, "pa": 2.0}]  # the two ends of the one relationship, 1 x 1 each
