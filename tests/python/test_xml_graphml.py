"""XML loading, the XML document graph, and GraphML both ways: beside networkx's GraphML reader and writer
and Python's xml.etree, with round trips through a second database."""

import random
import shutil
import subprocess
import time
import xml.etree.ElementTree as ET

import networkx as nx
import pytest

import pelmanor
from query_helpers import check_cases as check, db, error_of, rows  # noqa: F401 (db is a fixture)


@pytest.fixture
def files(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)

    def write(name, text):
        (tmp_path / name).write_text(text, encoding="utf-8")
        return name
    return write


def test_load_xml_forms_and_arguments(db, files):
    f = files("d.xml", '<doc id="7"><item n="1">x</item><!-- c --><item n="2"/></doc>')
    normal = {"_type": "doc", "id": "7", "_children": [{"_type": "item", "n": "1", "_text": "x"},
                                                        {"_type": "item", "n": "2"}]}
    simple = {"_type": "doc", "id": "7", "_item": normal["_children"]}
    files("lenient.xml", "text <a/> between <b><c/></b> trailing")
    files("open.xml", "<a><b/>hi")
    files("dtd.xml", '<!DOCTYPE d [<!ENTITY e "expanded">]><d>&e;</d>')
    files("bad.xml", "<a><b></a>")
    check(db, [
        ("CALL apoc.load.xml($f) YIELD value RETURN value", {"f": f}, [{"value": normal}]),
        ("CALL apoc.load.xml($f, '/') YIELD value RETURN value", {"f": f}, [{"value": normal}]),
        ("CALL apoc.load.xml($f, null, null, true) YIELD value RETURN value", {"f": f}, [{"value": simple}]),
        ("CALL apoc.load.xml($f, '', null, 1) YIELD value RETURN value", {"f": f}, [{"value": normal}]),
        ("CALL apoc.load.xmlSimple($f) YIELD value RETURN value", {"f": f}, [{"value": simple}]),
        ("CALL apoc.load.xml('lenient.xml') YIELD value RETURN value",
         [{"value": {"_type": "b", "_children": [{"_type": "c"}]}}]),
        ("CALL apoc.load.xml(null) YIELD value RETURN value", []),
        ("CALL apoc.load.xml($f, '/doc/item')", {"f": f},
         "semantic error: apoc.load.xml: only the root path '/' is supported"),
        ("CALL apoc.load.xmlSimple($f, 'x')", {"f": f},
         "semantic error: apoc.load.xml: only the root path '/' is supported"),
        ("CALL apoc.load.xml('open.xml')", "runtime error: apoc.xml.parse: empty document"),
        ("CALL apoc.load.xml('dtd.xml')", "runtime error: xml: unknown entity &e;"),
        ("CALL apoc.load.xml('bad.xml')", "runtime error: apoc.xml.parse: XML parse error: end tag </a> at byte 6 "
                                          "does not match the open <b>"),
        ("CALL apoc.load.xmlSimple('http://example.com/x.xml')",
         "semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"),
        ("CALL apoc.load.xml()", "semantic error: apoc.load.xml is missing argument 1"),
    ])


def test_load_xml_matches_etree(db, files):
    """Names, attributes and element text of a generated document, read beside xml.etree."""
    rnd = random.Random(5)

    def element(depth):
        e = ET.Element(rnd.choice(["a", "b", "p:c"]), {f"k{i}": rnd.choice(["x", "<&>", "ü ' \""])
                                                         for i in range(rnd.randint(0, 2))})
        e.text = rnd.choice([None, "t &", "  words here "])
        if depth < 3:
            for _ in range(rnd.randint(0, 3)):
                e.append(element(depth + 1))
        return e

    root = element(0)
    root.set("xmlns:p", "urn:p")
    files("gen.xml", ET.tostring(root, encoding="unicode"))
    value = rows(db, "CALL apoc.load.xml('gen.xml') YIELD value RETURN value")[0]["value"]

    def same(m, e):
        assert m["_type"] == e.tag
        for k, v in e.attrib.items():
            assert m[k] == v
        text = (e.text or "").strip()
        assert m.get("_text", "") == text
        kids = [c for c in m.get("_children", []) if isinstance(c, dict)]
        assert len(kids) == len(e)
        for k, c in zip(kids, e):
            same(k, c)
    same(value, root)


def test_import_xml_document_graph(db, files):
    files("h.xml", "<a>Hello world</a>")
    files("r.xml", "<r>\n <a>one</a><b>two</b></r>")
    files("two.xml", "x<a/><!-- c --><b/>y")
    files("empty.xml", "")
    node = rows(db, "CALL apoc.import.xml('h.xml') YIELD node RETURN node")[0]["node"]
    assert node["_labels"] == ["XmlDocument"] and node["url"] == "h.xml" and node["_xmlEncoding"] == "UTF-8"
    runs = rows(db, "MATCH (c:XmlCharacters) RETURN c.text AS t, c.startIndex AS s, c.endIndex AS e ORDER BY s")
    assert runs == [{"t": "Hello", "s": 0, "e": 4}, {"t": " ", "s": 5, "e": 5}, {"t": "world", "s": 6, "e": 10}]
    edges = rows(db, "MATCH (x)-[r]->(y) RETURN type(r) AS t, coalesce(x._name, x.text, 'doc') AS x, "
                     "coalesce(y._name, y.text, 'doc') AS y ORDER BY t, x, y")
    assert [(e["t"], e["x"], e["y"]) for e in edges] == [
        ("FIRST_CHILD_OF", "Hello", "a"), ("FIRST_CHILD_OF", "a", "doc"),
        ("IS_CHILD_OF", " ", "a"), ("IS_CHILD_OF", "Hello", "a"), ("IS_CHILD_OF", "a", "doc"),
        ("IS_CHILD_OF", "world", "a"), ("LAST_CHILD_OF", "world", "a"),
        ("NEXT", " ", "world"), ("NEXT", "Hello", " "), ("NEXT", "a", "Hello"), ("NEXT", "doc", "a"),
        ("NEXT_SIBLING", " ", "world"), ("NEXT_SIBLING", "Hello", " ")]
    rows(db, "MATCH (n) DETACH DELETE n")

    rows(db, "CALL apoc.import.xml('h.xml', {createNextWordRelationships: true}) YIELD node RETURN node")
    assert rows(db, "MATCH ()-[r]->() RETURN count(r) AS c") == [{"c": 14}]
    assert rows(db, "MATCH (a)-[:NEXT_WORD]->(b) RETURN a.text AS a, b.text AS b") == [{"a": "Hello", "b": "world"}]
    rows(db, "MATCH (n) DETACH DELETE n")

    rows(db, "CALL apoc.import.xml('r.xml', {createNextWordRelationships: true})")
    assert rows(db, "MATCH (a)-[:NEXT_WORD]->(b) RETURN a.text AS a, a.startIndex AS s, b.text AS b, "
                    "b.startIndex AS t") == [{"a": "one", "s": 2, "b": "two", "t": 5}]
    rows(db, "MATCH (n) DETACH DELETE n")

    # What is no single well-formed document is refused, before anything is kept.
    check(db, [
        ("CALL apoc.import.xml('two.xml', {createNextWordRelationships: 'yes'})",
         "runtime error: apoc.import.xml: XML parse error: text outside the root element at byte 0"),
        ("CALL apoc.import.xml('empty.xml') YIELD node RETURN labels(node) AS l",
         "runtime error: apoc.import.xml: XML parse error: the document has no root element"),
        ("CALL apoc.import.xml(null) YIELD node RETURN node", []),
        ("CALL apoc.import.xml('ftp://x/y.xml')", "semantic error: apoc.import.*: local files only (same policy "
                                                  "as LOAD CSV)"),
    ])
    # A failing import leaves nothing of the statement.
    files("broken.xml", "<a>text</b>")
    before = rows(db, "MATCH (n) RETURN count(n) AS c")
    assert error_of(db, "CALL apoc.import.xml('broken.xml')").startswith(
        "runtime error: apoc.import.xml: XML parse error: ")
    assert rows(db, "MATCH (n) RETURN count(n) AS c") == before


def make_graph(d, seed):
    rnd = random.Random(seed)
    texts = ["plain", "a<b & c>\"d\"", "ünï ✓", "ctl\x01\x1f", "it's", "", "cr\rlf\n"]
    with d.begin() as tx:
        for i in range(20):
            props = {"i": i}
            for k in ("s", "n", "f", "l", "b"):
                if rnd.random() < 0.6:
                    props[k] = {"s": rnd.choice(texts), "n": rnd.randint(-99, 99), "f": rnd.random(),
                                "l": ["a", "b"], "b": True}[k]
            labels = "".join(":" + l for l in rnd.sample(["A", "B", "C"], rnd.randint(0, 2)))
            tx.execute(f"CREATE (n{labels}) SET n = $p", {"p": props})
        for _ in range(30):
            tx.execute("MATCH (a {i: $a}), (b {i: $b}) CREATE (a)-[r:" + rnd.choice(["R", "S"]) + "]->(b) SET r = $p",
                       {"a": rnd.randrange(20), "b": rnd.randrange(20), "p": {"w": rnd.randint(0, 9)}})


def as_text(v):
    if isinstance(v, str):
        return v
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, list):
        return "[" + ", ".join(f'"{x}"' if isinstance(x, str) else as_text(x) for x in v) + "]"
    return repr(v) if isinstance(v, float) else str(v)


def xml_safe(s):
    """The text as the writer keeps it: characters XML forbids become U+FFFD."""
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n\r") else c for c in s)


def test_graphml_export_read_by_networkx_and_imported_back(tmp_path):
    src = pelmanor.open(str(tmp_path / "a.pmdb"))
    make_graph(src, 3)
    f = str(tmp_path / "g.graphml")
    got = rows(src, "CALL apoc.export.graphml.all($f) YIELD nodes, relationships, format RETURN *", {"f": f})
    assert got == [{"nodes": 20, "relationships": 30, "format": "graphml"}]
    if shutil.which("xmllint"):
        subprocess.run(["xmllint", "--noout", f], check=True)
    ET.parse(f)
    g = nx.read_graphml(f)
    nodes = {f"n{r['n']['_id']}": r["n"] for r in rows(src, "MATCH (n) RETURN n")}
    assert set(g.nodes) == set(nodes)
    for nid, n in nodes.items():
        attrs = dict(g.nodes[nid])
        assert attrs.pop("labels") == "".join(":" + l for l in n["_labels"])
        # Each key declares the type its values share: numbers and booleans arrive typed, the rest as text.
        want = {k: v if isinstance(v, (bool, int, float)) else xml_safe(as_text(v))
                for k, v in n.items() if not k.startswith("_")}
        assert attrs == want, nid
    edges = rows(src, "MATCH (a)-[r]->(b) RETURN id(a) AS a, type(r) AS t, r.w AS w, id(r) AS id")
    exported = g.edges(keys=True, data=True) if g.is_multigraph() else [(u, v, d["id"], d) for u, v, d in
                                                                        g.edges(data=True)]
    assert sorted((e["a"], e["id"], e["t"], e["w"]) for e in edges) == sorted(
        (int(u[1:]), int(k[1:]), d["label"], d["w"]) for u, v, k, d in exported)

    # Back into an empty database: the same graph, numbers and booleans of their kinds again, every other value
    # as its text (surrounding blanks trimmed; a value that is blank gives no text, so no property).
    dst = pelmanor.open(str(tmp_path / "b.pmdb"))
    got = rows(dst, "CALL apoc.import.graphml($f, {}) YIELD nodes, relationships, rows RETURN *", {"f": f})
    assert got == [{"nodes": 20, "relationships": 30, "rows": 50}]
    def back_value(v):
        return v if isinstance(v, (bool, int, float)) else xml_safe(as_text(v)).strip(" \t\n")

    want = sorted((sorted(n["_labels"]), sorted((k, back_value(v)) for k, v in n.items()
                                                 if not k.startswith("_") and back_value(v) != ""))
                  for n in nodes.values())
    back = sorted((sorted(r["n"]["_labels"]), sorted((k, v) for k, v in r["n"].items() if not k.startswith("_")))
                  for r in rows(dst, "MATCH (n) RETURN n"))
    assert back == want
    assert sorted(rows(dst, "MATCH (a)-[r]->(b) RETURN a.i AS a, type(r) AS t, r.w AS w, b.i AS b"),
                  key=repr) == sorted(rows(src, "MATCH (a)-[r]->(b) RETURN a.i AS a, type(r) AS t, r.w AS w, b.i AS b"),
                                      key=repr)
    src.close()
    dst.close()


def test_networkx_graphml_imported(db, tmp_path):
    g = nx.DiGraph()
    g.add_node("x", labels=":P:Q", name="Ann & <Bob>")
    g.add_node("y", score=2.5)
    g.add_node("z")
    g.add_edge("x", "y", label="KNOWS", since=2020)
    g.add_edge("y", "z")
    g.add_edge("z", "z", weight=1.0)
    f = str(tmp_path / "nx.graphml")
    nx.write_graphml(g, f)
    got = rows(db, "CALL apoc.import.graphml($f) YIELD nodes, relationships, properties, file, source RETURN *",
               {"f": f})
    # networkx declares its keys as d0, d1, ...: the declarations give the names, and the types, back.
    assert got == [{"nodes": 3, "relationships": 3, "properties": 4, "file": f, "source": "file"}]
    assert sorted(rows(db, "MATCH (n) RETURN labels(n) AS l, properties(n) AS p"), key=repr) == sorted([
        {"l": ["P", "Q"], "p": {"name": "Ann & <Bob>"}}, {"l": [], "p": {"score": 2.5}}, {"l": [], "p": {}}],
        key=repr)
    assert sorted(rows(db, "MATCH (a)-[r]->(b) RETURN type(r) AS t, properties(r) AS p"), key=repr) == sorted([
        {"t": "KNOWS", "p": {"since": 2020}}, {"t": "RELATED", "p": {}}, {"t": "RELATED", "p": {"weight": 1.0}}],
        key=repr)


def test_graphml_reader_cases(db, files):
    head = '<graphml><graph>'
    cases = [
        (head + '<edge source="a" target="b"/><node id="a"/><node id="b"/></graph></graphml>',
         "runtime error: apoc.import.graphml: edge references unknown node a or b"),
        (head + '<node id="a"><data key="x">&bogus;</data></node></graph></graphml>', "runtime error: graphml: unknown entity &bogus;"),
        (head + '<node id="a"></edge></graph></graphml>', "runtime error: apoc.import.graphml: XML parse error: "),
        (head + '<node id="a"><data key="x">v', "runtime error: apoc.import.graphml: XML parse error: the document "
                                                "ends inside the open element <data>"),
    ]
    for i, (text, message) in enumerate(cases):
        f = files(f"c{i}.graphml", text)
        assert error_of(db, "CALL apoc.import.graphml($f)", {"f": f}).startswith(message)
        assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]
    f = files("ok.graphml", head + '<node id="a"><data key="labels">A::B</data><data key="x"> 1 </data><!-- c -->2'
                                   '<data key="label">L</data></node><node id="a"/>'
                                   '<node id="b"><data key="y"><![CDATA[lost]]></data></node>'
                                   '<edge source="a" target="b" label="T"><data key="label">U</data></edge>'
                                   '</graph></graphml>')
    got = rows(db, "CALL apoc.import.graphml($f) YIELD nodes, relationships, properties RETURN *", {"f": f})
    assert got == [{"nodes": 3, "relationships": 1, "properties": 3}]
    assert sorted(rows(db, "MATCH (n) RETURN labels(n) AS l, properties(n) AS p"), key=repr) == sorted([
        {"l": ["A", "B"], "p": {"x": "2", "label": "L"}}, {"l": [], "p": {}}, {"l": [], "p": {}}], key=repr)
    assert rows(db, "MATCH (a)-[r]->(b) RETURN type(r) AS t, a.x AS ax") == [{"t": "U", "ax": None}]


# Writers that put a node's labels in a `labels` attribute of the element: they are read as the data key is,
# alone or beside it (each label once), whatever configuration the call is given.
@pytest.mark.parametrize("node,labels", [
    ('<node id="a" labels=":K"/>', ["K"]),
    ('<node id="a" labels=":K:L"><data key="labels">:K:L</data></node>', ["K", "L"]),
    ('<node id="a" labels="K"><data key="labels">:M</data><data key="name">x</data></node>', ["K", "M"]),
    ('<node id="a" labels=""/>', []),
])
@pytest.mark.parametrize("config", ["", ", {readLabels: true}"])
def test_graphml_labels_attribute_read(db, files, node, labels, config):
    f = files("l.graphml", '<graphml><graph>' + node + '<node id="b"/><edge source="a" target="b"/></graph></graphml>')
    got = rows(db, "CALL apoc.import.graphml($f" + config + ") YIELD nodes, relationships RETURN *", {"f": f})
    assert got == [{"nodes": 2, "relationships": 1}]
    assert rows(db, "MATCH (a)-->() RETURN labels(a) AS l") == [{"l": labels}]


def big_graphml(path, nodes=6000, rels=9000, bad_edge=None):
    """A networkx graph of more nodes and relationships than one creation batch, written as GraphML."""
    g = nx.MultiDiGraph()
    for i in range(nodes):
        attrs = {"name": f"v {i}"} if i % 3 else {}
        if i % 4 == 0:
            attrs["labels"] = ":A:B" if i % 8 else ":A"
        g.add_node(f"n{i}", **attrs)
    for i in range(rels):
        attrs = {"label": "T"} if i % 2 else {}
        if i % 5:
            attrs["w"] = i / 4
        g.add_edge(f"n{(i * 7919) % nodes}", f"n{(i * 104729 + 1) % nodes}", **attrs)
    nx.write_graphml(g, path)
    if bad_edge is not None:
        text = open(path, encoding="utf-8").read()
        text = text.replace("</graph>", f'<edge source="n1" target="{bad_edge}"/></graph>')
        open(path, "w", encoding="utf-8").write(text)
    return g


def test_graphml_import_over_several_batches(db, tmp_path):
    """Files larger than one creation batch: the graph networkx wrote, the counters, the trigger parameters,
    and nothing at all when the last relationship names an unknown node."""
    f = str(tmp_path / "big.graphml")
    g = big_graphml(f)
    with db.begin() as tx:
        result = tx.execute("CALL apoc.import.graphml($f) YIELD nodes, relationships, properties RETURN *", {"f": f})
        data, stats = result.data(), result.stats
    props = sum(len([k for k in d if k != "labels"]) for _, d in g.nodes(data=True)) + sum(
        len([k for k in d if k != "label"]) for _, _, d in g.edges(data=True))
    assert data == [{"nodes": 6000, "relationships": 9000, "properties": props}]
    assert stats == {"nodes_created": 6000, "relationships_created": 9000}
    back = {r["n"]: (sorted(r["l"]), r["p"]) for r in rows(db, "MATCH (n) RETURN n.name AS n, labels(n) AS l, "
                                                               "properties(n) AS p") if r["n"] is not None}
    want = {d["name"]: (sorted(d.get("labels", "").split(":")[1:]), {"name": d["name"]})
            for _, d in g.nodes(data=True) if "name" in d}
    assert back == want
    assert rows(db, "MATCH (n) WHERE n.name IS NULL RETURN count(n) AS c") == [{"c": 2000}]
    by_ends = sorted((int(a[1:]), d.get("label", "RELATED"), d.get("w"), int(b[1:]))
                     for a, b, d in g.edges(data=True))
    got = rows(db, "MATCH (a)-[r]->(b) RETURN id(a) AS a, type(r) AS t, r.w AS w, id(b) AS b")
    assert sorted((r["a"], r["t"], r["w"], r["b"]) for r in got) == by_ends
    rows(db, "MATCH (n) DETACH DELETE n")

    rows(db, "CALL apoc.trigger.add('seen', 'CREATE (:Seen {n: size($createdNodes), r: size($createdRelationships)})',"
             " {})")
    try:
        rows(db, "CALL apoc.import.graphml($f)", {"f": f})
        assert rows(db, "MATCH (s:Seen) RETURN s.n AS n, s.r AS r") == [{"n": 6000, "r": 9000}]
    finally:
        rows(db, "CALL apoc.trigger.removeAll()")
    rows(db, "MATCH (n) DETACH DELETE n")

    big_graphml(f, bad_edge="missing")
    assert error_of(db, "CALL apoc.import.graphml($f)", {"f": f}) == (
        "runtime error: apoc.import.graphml: edge references unknown node n1 or missing")
    assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]


def many_attributes(k):
    return " ".join(f'a{i}="v{i}"' for i in range(k))


# Each reads one element with k distinct attributes; the answer is k (or 1 node for GraphML).
ATTRIBUTE_READERS = [
    pytest.param("RETURN size(keys(apoc.xml.parse($text))) - 1 AS n", "<r {}/>", lambda k: k, id="xml.parse"),
    pytest.param("CALL apoc.load.xml($file) YIELD value RETURN size(keys(value)) - 1 AS n", "<r {}/>",
                 lambda k: k, id="load.xml"),
    pytest.param("CALL apoc.load.xml($file, '/', null, true) YIELD value RETURN size(keys(value._r[0])) - 1 AS n",
                 "<doc><r {}></r></doc>", lambda k: k, id="load.xml-simple-nested"),
    pytest.param("CALL apoc.import.graphml($file) YIELD nodes RETURN nodes AS n",
                 '<graphml><graph><node id="x" {}/></graph></graphml>', lambda k: 1, id="import.graphml"),
]


@pytest.mark.parametrize("query,template,answer", ATTRIBUTE_READERS)
def test_reading_an_element_grows_linearly_in_its_attributes(db, tmp_path, query, template, answer):
    """Time at twice the attributes stays within three times the time: the best of several runs each, the two
    sizes taken in turn so that a busy machine slows both alike."""
    def run_once(k):
        text = template.format(many_attributes(k))
        path = tmp_path / f"a{k}.xml"
        path.write_text(text, encoding="utf-8")
        with db.begin() as tx:
            started = time.perf_counter()
            got = tx.execute(query, {"text": text, "file": str(path)}).data()
            took = time.perf_counter() - started
            tx.abort()
        assert got == [{"n": answer(k)}]
        return took

    # A whole measurement is taken again (up to three times) when it misses the bound: a pause of the machine
    # can spoil one, while a reader that grows quadratically misses it every time.
    for _ in range(3):
        times = {40000: [], 80000: []}
        for _ in range(7):
            for k, taken in times.items():
                taken.append(run_once(k))
        small, large = min(times[40000]), min(times[80000])
        print(f"\n{query[:40]}: {small * 1000:.1f} ms at 40k attributes, {large * 1000:.1f} ms at 80k")
        if large <= 3 * small:
            break
    assert large <= 3 * small
