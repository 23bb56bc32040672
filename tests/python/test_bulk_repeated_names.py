"""BulkWriter calls that bring the same name objects as the call before.

A load passes the same label, type and key strings with every record, and the writer then reuses what it
found for them the last time. Each test runs one sequence of calls twice: once passing the same str and
list objects again and again (the writer's shortcut), once with a fresh copy of every name and list in
every call (never the shortcut). Both must give the same ids, the same errors with the same messages, and
the same graph, indexes included, which is the graph the successful calls describe.
"""

import random

import pytest

import pelmanor


class MyStr(str):
    pass


class MyInt(int):
    pass


class MyDict(dict):
    pass


def fresh(text):
    """An equal str that is another object (names here are longer than one character, which CPython
    may share)."""
    copy = (text + "!")[:-1]
    assert copy == text and copy is not text
    return type(text)(copy) if type(text) is not str else copy


LABEL_TEXTS = ["Person", "Admin", "City"]
TYPE_TEXTS = ["KNOWS", "LIVES_IN"]
KEY_TEXTS = ["id", "name", "age", "since", "weight"]


class Reusing:
    """Hands out the same objects every time: one str per text (a str subclass for some), and a few
    label lists that are changed in place between calls."""

    def __init__(self, rng):
        self.rng = rng
        self.strs = {t: t for t in LABEL_TEXTS + TYPE_TEXTS + KEY_TEXTS}
        self.strs["Admin"] = MyStr("Admin")
        self.strs["since"] = MyStr("since")
        self.lists = [[], [], []]

    def name(self, text):
        return self.strs[text]

    def labels(self, texts, as_tuple):
        if as_tuple:
            return tuple(self.name(t) for t in texts)
        lst = self.rng.choice(self.lists)
        lst[:] = [self.name(t) for t in texts]
        return lst


class Fresh:
    def name(self, text):
        return fresh(MyStr(text) if text in ("Admin", "since") else text)

    def labels(self, texts, as_tuple):
        items = [self.name(t) for t in texts]
        return tuple(items) if as_tuple else items


def plan(seed, count):
    """A random sequence of logical calls: long runs with the same names, and changes of labels, type,
    keys and key order, bad arguments and refused values in between."""
    rng = random.Random(seed)
    calls = []
    node_shape = (["Person"], ["id", "name", "age"])
    edge_shape = ("KNOWS", ["since"])
    nodes = 0
    for _ in range(count):
        if rng.random() < 0.15:
            node_shape = (rng.sample(LABEL_TEXTS, rng.randrange(0, 3)) + rng.sample(LABEL_TEXTS, rng.randrange(0, 2)),
                          rng.sample(KEY_TEXTS, rng.randrange(0, 4)))
        if rng.random() < 0.15:
            edge_shape = (rng.choice(TYPE_TEXTS), rng.sample(KEY_TEXTS, rng.randrange(0, 3)))
        edge = nodes > 2 and rng.random() < 0.5
        labels, keys = edge_shape if edge else node_shape
        values = []
        for _ in keys:
            r = rng.random()
            if r < 0.02:
                values.append(("tuple", None))        # refused value
            elif r < 0.03:
                values.append(("int", 2**64))         # overflow
            elif r < 0.08:
                values.append(("none", None))
            elif r < 0.15:
                values.append(("str", "v%d" % rng.randrange(50)))
            elif r < 0.2:
                values.append(("list", [rng.randrange(9), "x"]))
            elif r < 0.25:
                values.append(("myint", rng.randrange(-5, 5)))
            else:
                values.append(("int", rng.randrange(-2**40, 2**40)))
        props_kind = rng.choice(["dict"] * 8 + ["mydict", "none", "empty", "badkey"])
        call = {"edge": edge, "names": labels, "keys": keys, "values": values, "props": props_kind,
                "tuple": rng.random() < 0.2, "bad": None}
        if rng.random() < 0.03:
            call["bad"] = rng.choice(["labels_str", "labels_int", "label_item", "type_int", "source_str"])
        if edge:
            call["ends"] = (rng.randrange(nodes + 2), rng.randrange(nodes + 2), rng.random() < 0.1)
        else:
            nodes += 1
        calls.append(call)
    return calls


def make_value(kind, v):
    if kind == "tuple":
        return (1, 2)
    if kind == "list":
        return list(v)
    if kind == "myint":
        return MyInt(v)
    return v


def run_call(w, source, call):
    """Makes the call's arguments from `source` and runs it: the id, or the exception's type and text."""
    keys = [source.name(k) for k in call["keys"]]
    props = {k: make_value(kind, v) for k, (kind, v) in zip(keys, call["values"])}
    if call["props"] == "mydict":
        props = MyDict(props)
    elif call["props"] == "none":
        props = None
    elif call["props"] == "empty":
        props = {}
    elif call["props"] == "badkey":
        props[7] = 1
    bad = call["bad"]
    try:
        if call["edge"]:
            s, t, as_int_subclass = call["ends"]
            if as_int_subclass:
                s, t = MyInt(s), MyInt(t)
            if bad == "source_str":
                s = "0"
            edge_type = 5 if bad == "type_int" else source.name(call["names"])
            return w.create_edge(s, t, edge_type, props)
        labels = source.labels(call["names"], call["tuple"])
        if bad == "labels_str":
            labels = source.name("Person")
        elif bad == "labels_int":
            labels = 3
        elif bad == "label_item":
            labels = [source.name("Person"), 4]
        return w.create_node(labels, props)
    except Exception as e:  # every outcome is compared, errors included
        return (type(e).__name__, str(e))


def expected_graph(calls, outcomes):
    """The graph the successful calls describe, in the form graph_of reads it."""
    nodes, edges = [], []
    for call, outcome in zip(calls, outcomes):
        if isinstance(outcome, tuple):
            continue
        props = {}
        if call["props"] not in ("none", "empty"):
            props = {k: make_value(kind, v) for k, (kind, v) in zip(call["keys"], call["values"])}
        if call["edge"]:
            s, t, _ = call["ends"]
            edges.append([outcome, s, t, call["names"], props])
        else:
            nodes.append([outcome, list(dict.fromkeys(call["names"])), props])
    found = [n[0] for n in nodes if "Person" in n[1] and isinstance(n[2].get("id"), int) and n[2]["id"] >= 0]
    return nodes, edges, [[i] for i in found]


def graph_of(db):
    with db.begin() as tx:
        nodes = [list(r.values()) for r in tx.execute(
            "MATCH (n) RETURN id(n), labels(n), properties(n) ORDER BY id(n)").data()]
        edges = [list(r.values()) for r in tx.execute(
            "MATCH (a)-[r]->(b) RETURN id(r), id(a), id(b), type(r), properties(r) ORDER BY id(r)").data()]
        found = [list(r.values()) for r in tx.execute(
            "MATCH (n:Person) WHERE n.id >= 0 RETURN id(n) ORDER BY id(n)").data()]
    return nodes, edges, found


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_reused_name_objects_agree_with_fresh_ones(tmp_path, seed):
    calls = plan(seed, 1500)
    outcomes = {}
    graphs = {}
    for side, source in (("reusing", Reusing(random.Random(seed))), ("fresh", Fresh())):
        db = pelmanor.open(str(tmp_path / f"{side}.pmdb"))
        with db.bulk_writer() as w:
            outcomes[side] = [run_call(w, source, c) for c in calls[:1000]]
            w.create_index("person_id", "Person", "id")
            outcomes[side] += [run_call(w, source, c) for c in calls[1000:]]
        graphs[side] = graph_of(db)
        db.close()
    for i, (a, b) in enumerate(zip(outcomes["reusing"], outcomes["fresh"])):
        assert a == b, f"call {i}: {calls[i]}"
    assert graphs["reusing"] == graphs["fresh"]
    expected = expected_graph(calls, outcomes["reusing"])
    for got, want, what in zip(graphs["reusing"], expected, ("nodes", "relationships", "index")):
        assert got == want, what
    # the plan is varied enough to mean something: successes and each kind of error
    results = outcomes["reusing"]
    assert sum(isinstance(r, int) for r in results) > 800
    assert {r[0] for r in results if isinstance(r, tuple)} >= {"TypeError", "OverflowError", "PelmanorError"}


def test_a_labels_list_changed_in_place_between_calls(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    labels = ["Person"]
    key = "id"
    with db.bulk_writer() as w:
        a = w.create_node(labels, {key: 1})
        labels.append("Admin")
        b = w.create_node(labels, {key: 2})
        labels[0] = "City"
        c = w.create_node(labels, {key: 3})
        labels.clear()
        d = w.create_node(labels, {key: 4})
        labels.append(5)
        with pytest.raises(TypeError):
            w.create_node(labels, {key: 5})
        labels[0] = "Person"
        e = w.create_node(labels, {key: 6})
    with db.begin() as tx:
        got = [list(r.values()) for r in tx.execute(
            "MATCH (n) RETURN id(n), labels(n), n.id ORDER BY id(n)").data()]
    assert got == [[a, ["Person"], 1], [b, ["Person", "Admin"], 2], [c, ["City", "Admin"], 3],
                   [d, [], 4], [e, ["Person"], 6]]
    db.close()


def test_same_keys_in_another_order_or_number(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    x, y = "xx", "yy"
    with db.bulk_writer() as w:
        n = w.create_node(["P"])
        ids = [w.create_edge(n, n, "T", p) for p in
               ({x: 1, y: 2}, {y: 3, x: 4}, {x: 5}, {x: 6, y: 7}, None, {}, {y: 8}, {x: None, y: "s"})]
    with db.begin() as tx:
        got = [list(r.values()) for r in tx.execute(
            "MATCH ()-[r]->() RETURN id(r), properties(r) ORDER BY id(r)").data()]
    assert got == list(map(list, zip(ids, [{x: 1, y: 2}, {x: 4, y: 3}, {x: 5}, {x: 6, y: 7}, {}, {}, {y: 8},
                                             {x: None, y: "s"}])))
    db.close()
