"""Random crash-recovery differential.

A parent process drives a child process (this file run as a script) that writes a random workload into a
database: Cypher write transactions (CREATE, MERGE, SET, REMOVE, DELETE, DETACH DELETE) with values of every
kind (lists, temporal values, points, long strings, big lists), rollbacks, explicit checkpoints (`flush`),
index and constraint creation and drops, bulk loads, and close/reopen. Right before a commit the child sends
the transaction's effects over its stdout pipe ("pending"), right after the commit returns it sends
"commit". The parent SIGKILLs the child at a random moment, opens the database itself and compares the
whole graph (nodes, labels, property kinds and values, relationships, indexes and constraints, index answers
against a scan) with its model: every reported commit is there, the one in flight is there entirely or
not at all, nothing rolled back is there. Then it writes to the recovered database, closes, opens and
checks again, and starts the next child on it.

    run_case(pelmanor, path, seed, rounds) -> list of mismatches (empty when recovery held)
"""

import hashlib
import json
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import time

LABELS = ["A", "B", "Stra\u00dfe x"]
MERGE_LABEL = "M"
LOAD_LABEL = "Load"  # no constraint is ever made on it, so the large writes always go through
TYPES = ["T", "\u00dcBER"]
KEYS = ["a", "b", "k", "s", "t", "w", "\u00fc key"]
INDEX_KEY = "k"  # the key that node indexes and constraints are on
EDGE_INDEX_KEY = "w"
LONG = 200  # strings and lists longer than this travel as digests

NODES = "MATCH (n) RETURN id(n) AS id, labels(n) AS labels, [k IN keys(n) | [k, valueType(n[k]), n[k]]] AS props"
EDGES = ("MATCH (a)-[r]->(b) RETURN id(r) AS id, id(a) AS src, id(b) AS dst, type(r) AS type, "
         "[k IN keys(r) | [k, valueType(r[k]), r[k]]] AS props")


# ---------------------------------------------------------------------------------------------- values

def q(name):
    """A label, type or key as Cypher text."""
    return "`" + name.replace("`", "``") + "`"


def norm(value):
    """The form a value is compared in: JSON's, with long strings and lists replaced by a digest."""
    if isinstance(value, str) and len(value) > LONG:
        return "#%d:%s" % (len(value), hashlib.sha1(value.encode("utf-8", "surrogatepass")).hexdigest())
    if isinstance(value, list):
        if len(value) > LONG:
            text = json.dumps(value, sort_keys=True)
            return "#list%d:%s" % (len(value), hashlib.sha1(text.encode()).hexdigest())
        return [norm(v) for v in value]
    if isinstance(value, dict):
        return {k: norm(v) for k, v in value.items()}
    return value


def random_text(rng, n):
    alphabet = "abcdefgh xyz\u00e9\u00df\u4e2d\U0001F600"
    return "".join(rng.choice(alphabet) for _ in range(n))


def random_temporal(rng):
    y, mo, d = rng.randrange(1900, 2100), rng.randrange(1, 13), rng.randrange(1, 29)
    h, mi, s = rng.randrange(24), rng.randrange(60), rng.randrange(60)
    kind = rng.randrange(6)
    if kind == 0:
        return f"date('{y:04d}-{mo:02d}-{d:02d}')"
    if kind == 1:
        return f"localtime('{h:02d}:{mi:02d}:{s:02d}.{rng.randrange(1000):03d}')"
    if kind == 2:
        return f"time('{h:02d}:{mi:02d}:{s:02d}+0{rng.randrange(10)}:00')"
    if kind == 3:
        return f"localdatetime('{y:04d}-{mo:02d}-{d:02d}T{h:02d}:{mi:02d}:{s:02d}')"
    if kind == 4:
        zone = rng.choice(["Z", "+01:00", "-05:30", "[Europe/Berlin]"])
        if zone.startswith("["):  # clear of the hours that a change of clocks skips or repeats
            h = rng.randrange(4, 24)
        return f"datetime('{y:04d}-{mo:02d}-{d:02d}T{h:02d}:{mi:02d}:{s:02d}{zone}')"
    return f"duration('P{rng.randrange(5)}Y{rng.randrange(12)}M{rng.randrange(30)}DT{h}H{mi}M{s}S')"


def random_value(rng, key=None):
    """A value as (Cypher expression text, parameter value or None). Python values travel as parameters,
    temporal values and points as expressions."""
    if key == INDEX_KEY or key == EDGE_INDEX_KEY:  # few distinct values, so lookups and uniqueness bite
        return None, rng.choice([rng.randrange(12), "v%d" % rng.randrange(6), rng.randrange(3) + 0.5])
    kind = rng.randrange(16)
    if kind == 0:
        return None, rng.choice([0, -1, 2**63 - 1, -2**63, rng.randrange(-10**6, 10**6)])
    if kind == 1:
        return None, rng.choice([0.5, -0.0, float("inf"), float("-inf"), rng.uniform(-1e9, 1e9)])
    if kind == 2:
        return None, rng.random() < 0.5
    if kind == 3:
        return None, random_text(rng, rng.randrange(0, 12))
    if kind == 4:
        # near a page's capacity: two in one record are often refused as too large, which must abort cleanly
        return None, random_text(rng, rng.randrange(2000, 7000))
    if kind == 5:
        return None, [rng.randrange(-100, 100) for _ in range(rng.randrange(1, 6))]
    if kind == 6:
        return None, [rng.randrange(-2**40, 2**40) for _ in range(rng.randrange(500, 3000))]
    if kind == 7:
        return None, [random_text(rng, 3) for _ in range(rng.randrange(1, 5))]
    if kind == 8:
        return None, [rng.uniform(-5, 5) for _ in range(rng.randrange(1, 5))]
    if kind == 9:
        return None, [rng.random() < 0.5 for _ in range(rng.randrange(1, 4))]
    if kind in (10, 11, 12):
        return random_temporal(rng), None
    if kind == 13:
        return f"point({{x: {rng.uniform(-100, 100)!r}, y: {rng.uniform(-100, 100)!r}}})", None
    if kind == 14:
        return (f"point({{longitude: {rng.uniform(-180, 180)!r}, latitude: {rng.uniform(-90, 90)!r}, "
                f"height: {rng.uniform(0, 100)!r}}})"), None
    first = random_temporal(rng)
    fn = first.split("(")[0]
    items = [first] + [t for t in (random_temporal(rng) for _ in range(6)) if t.startswith(fn + "(")][:3]
    return "[" + ", ".join(items) + "]", None


# ---------------------------------------------------------------------------------------------- model

class Model:
    """The graph as it must be: nodes {id: [labels set, {key: [kind, value]}]}, edges
    {id: [src, dst, type, {key: [kind, value]}]}, indexes and constraints {name: ["node" or "edge",
    labels or type, keys, kind]} as the schema lists them (constraint-backing indexes included)."""

    def __init__(self):
        self.nodes, self.edges, self.indexes, self.constraints = {}, {}, {}, {}

    def copy(self):
        m = Model()
        m.nodes = {i: [set(n[0]), dict(n[1])] for i, n in self.nodes.items()}
        m.edges = {i: [e[0], e[1], e[2], dict(e[3])] for i, e in self.edges.items()}
        m.indexes, m.constraints = dict(self.indexes), dict(self.constraints)
        return m

    def apply(self, op):
        kind, args = op[0], op[1:]
        if kind == "cn":
            self.nodes[args[0]] = [set(args[1]), dict(args[2])]
        elif kind == "ce":
            self.edges[args[0]] = [args[1], args[2], args[3], dict(args[4])]
        elif kind in ("sn", "se"):
            props = self.nodes[args[0]][1] if kind == "sn" else self.edges[args[0]][3]
            if args[2] is None:
                props.pop(args[1], None)
            else:
                props[args[1]] = args[2]
        elif kind == "rn":
            self.nodes[args[0]][1] = dict(args[1])
        elif kind == "al":
            self.nodes[args[0]][0].add(args[1])
        elif kind == "rl":
            self.nodes[args[0]][0].discard(args[1])
        elif kind == "dn":
            for e in [e for e, v in self.edges.items() if args[0] in (v[0], v[1])]:
                del self.edges[e]
            del self.nodes[args[0]]
        elif kind == "de":
            del self.edges[args[0]]
        elif kind == "schema":  # the index and constraint lists after a schema statement
            self.indexes = {row[1]: [row[0]] + row[2:] for row in args[0]}
            self.constraints = {row[1]: [row[0]] + row[2:] for row in args[1]}
        else:
            raise ValueError(f"unknown op {op!r}")

    def state(self):
        """The comparable form, the same as `dump` gives."""
        return {
            "nodes": sorted([i, sorted(n[0]), sorted([k, v[0], v[1]] for k, v in n[1].items())]
                            for i, n in self.nodes.items()),
            "edges": sorted([i, e[0], e[1], e[2], sorted([k, v[0], v[1]] for k, v in e[3].items())]
                            for i, e in self.edges.items()),
            "indexes": sorted([v[0], n] + v[1:] for n, v in self.indexes.items()),
            "constraints": sorted([v[0], n] + v[1:] for n, v in self.constraints.items()),
        }

    @staticmethod
    def from_state(state):
        m = Model()
        for i, labels, props in state["nodes"]:
            m.nodes[i] = [set(labels), {k: [t, v] for k, t, v in props}]
        for i, s, d, t, props in state["edges"]:
            m.edges[i] = [s, d, t, {k: [kt, v] for k, kt, v in props}]
        m.apply(["schema", state["indexes"], state["constraints"]])
        return m


def rows(tx, query, params=None):
    return tx.execute(query, params or {}).data()


def pelmanor_error(tx):
    """The error class of the module the transaction comes from."""
    return sys.modules[type(tx).__module__].PelmanorError


def dump(db):
    """The whole graph in Model.state() form, read in a transaction that is aborted."""
    tx = db.begin()
    try:
        nodes = sorted([r["id"], sorted(r["labels"]), sorted([k, t, norm(v)] for k, t, v in r["props"])]
                       for r in rows(tx, NODES))
        edges = sorted([r["id"], r["src"], r["dst"], r["type"], sorted([k, t, norm(v)] for k, t, v in r["props"])]
                       for r in rows(tx, EDGES))
        indexes, constraints = schema(tx)
    finally:
        tx.abort()
    return json.loads(json.dumps({"nodes": nodes, "edges": edges, "indexes": indexes, "constraints": constraints}))


def schema(tx):
    """The index and constraint lists as the transaction sees them, rows of ["node" or "edge", name,
    labels or type, keys, kind]."""
    def listed(query):
        return sorted(["node" if r["entityType"] == "NODE" else "edge", r["name"], r["labelsOrTypes"],
                       r["properties"], r["type"]] for r in rows(tx, query))
    return listed("SHOW INDEXES"), listed("SHOW CONSTRAINTS")


class StatementFailed(Exception):
    pass


def evaluate(tx, text, param):
    """[kind, comparable value] of a value, evaluated without storing it."""
    expr = "$v" if text is None else text
    try:
        r = rows(tx, f"RETURN valueType({expr}) AS k, {expr} AS v", {"v": param} if text is None else None)[0]
    except Exception as e:
        raise StatementFailed(f"{expr[:80]}: {e}") from e
    return json.loads(json.dumps([r["k"], norm(r["v"])]))


# ---------------------------------------------------------------------------------------------- writes

def one_write(tx, model, rng, ops):
    """Runs one random write statement in `tx`, applies its effects to `model` (the transaction's own view)
    and appends them to `ops`."""
    def run(query, params=None):
        try:
            return rows(tx, query, params)
        except Exception as e:  # a refused statement (constraint, size limit) aborts the whole transaction
            raise StatementFailed(f"{query[:80]}: {e}") from e

    def effect(op):
        model.apply(op)
        ops.append(op)

    def props_text(keys):
        parts, params, expected = [], {}, {}
        for i, key in enumerate(keys):
            text, param = random_value(rng, key)
            expected[key] = evaluate(tx, text, param)
            parts.append(f"{q(key)}: " + (f"$p{i}" if text is None else text))
            if text is None:
                params[f"p{i}"] = param
        return "{" + ", ".join(parts) + "}", params, expected

    node_ids, edge_ids = sorted(model.nodes), sorted(model.edges)
    choice = rng.randrange(17)
    if choice <= 2 or not node_ids:
        labels = rng.sample(LABELS, rng.randrange(0, 3))
        text, params, expected = props_text(rng.sample(KEYS, rng.randrange(0, 4)))
        label_text = "".join(":" + q(lb) for lb in labels)
        nid = run(f"CREATE (n{label_text} {text}) RETURN id(n) AS id", params)[0]["id"]
        effect(["cn", nid, labels, expected])
    elif choice == 3:
        key_value = rng.randrange(6)
        for r in run(f"MERGE (n:{MERGE_LABEL} {{{INDEX_KEY}: $v}}) ON CREATE SET n.c = 1 "
                     "ON MATCH SET n.c = coalesce(n.c, 0) + 1 RETURN id(n) AS id, n.c AS c", {"v": key_value}):
            if r["id"] in model.nodes:
                effect(["sn", r["id"], "c", ["INTEGER NOT NULL", r["c"]]])
            else:
                effect(["cn", r["id"], [MERGE_LABEL], {INDEX_KEY: ["INTEGER NOT NULL", key_value],
                                                       "c": ["INTEGER NOT NULL", 1]}])
    elif choice in (4, 5):
        nid, key = rng.choice(node_ids), rng.choice(KEYS)
        text, param = random_value(rng, key)
        value = evaluate(tx, text, param)
        run(f"MATCH (n) WHERE id(n) = $id SET n.{q(key)} = " + ("$v" if text is None else text),
            {"id": nid, "v": param})
        effect(["sn", nid, key, value])
    elif choice == 6:
        nid, key = rng.choice(node_ids), rng.choice(KEYS)
        run(f"MATCH (n) WHERE id(n) = $id REMOVE n.{q(key)}", {"id": nid})
        effect(["sn", nid, key, None])
    elif choice == 7:
        nid = rng.choice(node_ids)
        text, params, expected = props_text(rng.sample(KEYS, rng.randrange(0, 3)))
        params["id"] = nid
        if rng.random() < 0.5:
            run(f"MATCH (n) WHERE id(n) = $id SET n = {text}", params)
            effect(["rn", nid, expected])
        else:
            run(f"MATCH (n) WHERE id(n) = $id SET n += {text}", params)
            for key, value in expected.items():
                effect(["sn", nid, key, value])
    elif choice == 8:
        nid, label = rng.choice(node_ids), rng.choice(LABELS)
        if rng.random() < 0.5:
            run(f"MATCH (n) WHERE id(n) = $id SET n:{q(label)}", {"id": nid})
            effect(["al", nid, label])
        else:
            run(f"MATCH (n) WHERE id(n) = $id REMOVE n:{q(label)}", {"id": nid})
            effect(["rl", nid, label])
    elif choice == 9:
        nid = rng.choice(node_ids)
        attached = any(nid in (e[0], e[1]) for e in model.edges.values())
        if attached or rng.random() < 0.5:
            run("MATCH (n) WHERE id(n) = $id DETACH DELETE n", {"id": nid})
        else:
            run("MATCH (n) WHERE id(n) = $id DELETE n", {"id": nid})
        effect(["dn", nid])
    elif choice in (10, 11) or not edge_ids:
        src, dst, etype = rng.choice(node_ids), rng.choice(node_ids), rng.choice(TYPES)
        text, params, expected = props_text(rng.sample(KEYS, rng.randrange(0, 3)))
        params.update(a=src, b=dst)
        eid = run(f"MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[r:{q(etype)} {text}]->(b) "
                  "RETURN id(r) AS id", params)[0]["id"]
        effect(["ce", eid, src, dst, etype, expected])
    elif choice == 12:
        eid, key = rng.choice(edge_ids), rng.choice(KEYS)
        if rng.random() < 0.3:
            run(f"MATCH ()-[r]->() WHERE id(r) = $id REMOVE r.{q(key)}", {"id": eid})
            effect(["se", eid, key, None])
        else:
            text, param = random_value(rng, key)
            value = evaluate(tx, text, param)
            run(f"MATCH ()-[r]->() WHERE id(r) = $id SET r.{q(key)} = " + ("$v" if text is None else text),
                {"id": eid, "v": param})
            effect(["se", eid, key, value])
    elif choice == 13:
        eid = rng.choice(edge_ids)
        run("MATCH ()-[r]->() WHERE id(r) = $id DELETE r", {"id": eid})
        effect(["de", eid])
    elif choice == 14:  # many nodes from one statement
        label = rng.choice(LABELS)
        values = [rng.randrange(-50, 50) for _ in range(rng.randrange(1, 40))]
        for r in run(f"UNWIND $vs AS v CREATE (n:{q(label)} {{b: v}}) RETURN id(n) AS id, v", {"vs": values}):
            effect(["cn", r["id"], [label], {"b": ["INTEGER NOT NULL", r["v"]]}])
    elif choice == 15:  # one value set on every node of a label
        label, key = rng.choice(LABELS), rng.choice(KEYS)
        text, param = random_value(rng, key)
        value = evaluate(tx, text, param)
        for r in run(f"MATCH (n:{q(label)}) SET n.{q(key)} = " + ("$v" if text is None else text)
                     + " RETURN id(n) AS id", {"v": param}):
            effect(["sn", r["id"], key, value])
    else:  # every relationship of one type out of a label's nodes
        label, etype = rng.choice(LABELS), rng.choice(TYPES)
        for r in run(f"MATCH (:{q(label)})-[r:{q(etype)}]->() DELETE r RETURN DISTINCT id(r) AS id"):
            effect(["de", r["id"]])


def schema_write(tx, model, rng, ops):
    """One index or constraint creation or drop; its effect is the schema the transaction then lists
    (a constraint over a key that an index already covers is backed by that index)."""
    name = "x%d" % rng.randrange(1 << 30)
    label, etype, key = rng.choice(LABELS + [MERGE_LABEL]), rng.choice(TYPES), rng.choice(KEYS)
    plain = sorted(n for n in model.indexes if not n.startswith("__"))
    statements = [
        f"CREATE INDEX {name} FOR (n:{q(label)}) ON (n.{INDEX_KEY})",
        f"CREATE INDEX {name} FOR ()-[r:{q(etype)}]-() ON (r.{EDGE_INDEX_KEY})",
        f"CREATE CONSTRAINT {name} FOR (n:{q(label)}) REQUIRE n.{INDEX_KEY} IS UNIQUE",
        f"DROP INDEX {rng.choice(plain)}" if plain else None,
        f"DROP CONSTRAINT {rng.choice(sorted(model.constraints))}" if model.constraints else None,
        f"CREATE POINT INDEX {name} FOR (n:{q(label)}) ON (n.{q(key)})",
        f"CREATE TEXT INDEX {name} FOR (n:{q(label)}) ON (n.{q(key)})",
        f"CREATE FULLTEXT INDEX {name} FOR (n:{q(label)}|{q(rng.choice(LABELS))}) "
        f"ON EACH [n.{q(key)}, n.{q(rng.choice(KEYS))}]",
        f"CREATE VECTOR INDEX {name} FOR (n:{q(label)}) ON (n.{q(key)}) OPTIONS {{indexConfig: "
        f"{{`vector.dimensions`: 3, `vector.similarity_function`: 'cosine'}}}}",
        f"CREATE CONSTRAINT {name} FOR (n:{q(label)}) REQUIRE n.{q(key)} IS NOT NULL",
        f"CREATE CONSTRAINT {name} FOR (n:{q(label)}) REQUIRE n.{q(key)} IS :: "
        + rng.choice(["INTEGER", "STRING", "DATE"]),
        f"CREATE CONSTRAINT {name} FOR (n:{q(label)}) REQUIRE (n.{q(key)}, n.{INDEX_KEY}) IS "
        + rng.choice(["NODE KEY", "UNIQUE"]),
        f"CREATE CONSTRAINT {name} FOR ()-[r:{q(etype)}]-() REQUIRE r.{EDGE_INDEX_KEY} IS UNIQUE",
        f"CREATE CONSTRAINT {name} FOR ()-[r:{q(etype)}]-() REQUIRE r.{q(key)} IS NOT NULL",
    ]
    statement = statements[rng.randrange(len(statements))]
    if statement is None:
        return
    try:
        tx.execute(statement)
    except Exception as e:  # e.g. a constraint that existing data violates, or an index already on that key
        raise StatementFailed(str(e)) from e
    op = json.loads(json.dumps(["schema", *schema(tx)]))
    model.apply(op)
    ops.append(op)


class Recording:
    """A transaction that keeps the text of the write statements run through it."""

    def __init__(self, tx):
        self.tx, self.statements = tx, []

    def execute(self, query, params=None):
        if not query.startswith("RETURN valueType("):
            self.statements.append(query)
        return self.tx.execute(query, params)

    def commit(self):
        return self.tx.commit()

    def abort(self):
        return self.tx.abort()


class Child:
    """The writing side: runs `steps` random steps on the database at `path` and reports over fd 1."""

    def __init__(self, pelmanor, path, rng, send, heavy):
        self.pelmanor, self.path, self.rng, self.send, self.heavy = pelmanor, path, rng, send, heavy
        self.seq = 0

    def open(self):
        self.send({"t": "opening"})
        self.db = self.pelmanor.open(self.path)
        state = dump(self.db)
        self.send({"t": "open", "state": state})
        self.model = Model.from_state(state)

    def transaction(self, schema=False, rollback=False):
        self.seq += 1
        tx = Recording(self.db.begin())
        view, ops = self.model.copy(), []
        try:
            for _ in range(1 if schema else self.rng.randrange(1, 6)):
                (schema_write if schema else one_write)(tx, view, self.rng, ops)
        except StatementFailed as e:
            tx.abort()
            self.send({"t": "abort", "seq": self.seq, "why": str(e)[:200]})
            return
        if rollback or not ops:
            tx.abort()
            self.send({"t": "rollback", "seq": self.seq, "ops": ops})
            return
        self.send({"t": "pending", "seq": self.seq, "ops": ops, "statements": tx.statements})
        try:
            tx.commit()
        except Exception as e:
            if "constraint violation" in str(e):  # checked at commit (a key still missing): rolled back whole
                self.send({"t": "refused", "seq": self.seq, "why": str(e)[:300]})
                return
            self.send({"t": "commit_failed", "seq": self.seq, "why": str(e)[:300]})
            raise
        self.send({"t": "commit", "seq": self.seq})
        self.model = view

    def bulk(self):
        """A bulk load of a few nodes and relationships between them and existing nodes."""
        self.seq += 1
        view, ops = self.model.copy(), []
        existing = sorted(view.nodes)
        tx = self.db.begin()  # the kinds of the plain values, evaluated without storing them
        plan = []
        for _ in range(self.rng.randrange(1, 30)):
            labels = self.rng.sample(LABELS, self.rng.randrange(0, 3))
            props = {}
            for key in self.rng.sample(KEYS, self.rng.randrange(0, 3)):
                text, param = random_value(self.rng, key)
                if text is None:
                    props[key] = (param, evaluate(tx, None, param))
            plan.append((labels, props))
        tx.abort()
        writer = self.db.bulk_writer()
        made = []
        for labels, props in plan:
            try:
                nid = writer.create_node(labels, {k: v[0] for k, v in props.items()})
            except self.pelmanor.PelmanorError as e:  # too large for a page, or breaking a constraint: not stored
                self.send({"t": "record refused", "why": str(e)[:200]})
                continue
            made.append(nid)
            ops.append(["cn", nid, labels, {k: v[1] for k, v in props.items()}])
        for _ in range(self.rng.randrange(0, 20) if made else 0):
            src, dst = self.rng.choice(made), self.rng.choice(made + existing)
            etype = self.rng.choice(TYPES)
            w = self.rng.randrange(10)
            try:
                eid = writer.create_edge(src, dst, etype, {EDGE_INDEX_KEY: w})
            except self.pelmanor.PelmanorError as e:  # one a constraint refuses is not stored
                self.send({"t": "record refused", "why": str(e)[:200]})
                continue
            ops.append(["ce", eid, src, dst, etype, {EDGE_INDEX_KEY: ["INTEGER NOT NULL", w]}])
        if self.rng.random() < 0.3:  # an index made by the session, over what is there
            name, label, etype = "b%d" % self.rng.randrange(1 << 30), self.rng.choice(LABELS), self.rng.choice(TYPES)
            try:
                if self.rng.random() < 0.5:
                    writer.create_index(name, label, INDEX_KEY)
                    made_index = ["node", name, label, INDEX_KEY, "RANGE"]
                else:
                    writer.create_edge_index(name, etype, EDGE_INDEX_KEY)
                    made_index = ["edge", name, etype, EDGE_INDEX_KEY, "RANGE"]
            except self.pelmanor.PelmanorError:  # one on that key already: nothing made
                made_index = None
            if made_index:
                listed = [[v[0], n] + v[1:] for n, v in view.indexes.items()] + [made_index]
                ops.append(["schema", listed, [[v[0], n] + v[1:] for n, v in view.constraints.items()]])
        # Ending the session either way keeps what it wrote (a bulk session undoes nothing) and saves it.
        end = self.rng.choice(["commit", "commit", "abort"])
        self.send({"t": "pending", "seq": self.seq, "ops": ops, "bulk": end})
        getattr(writer, end)()
        self.send({"t": "commit", "seq": self.seq})
        for op in ops:
            view.apply(op)
        self.model = view

    def big_write_then(self, end, count=None):
        """Many nodes with long values in one transaction, then a checkpoint or a close: a kill aimed after
        the announcement lands in the middle of writing pages. Heavy runs make some of them megabytes
        long, so log segments roll over, and now and then one larger than a whole segment, which the log
        must keep whole or the commit refuse whole."""
        self.seq += 1
        tx = self.db.begin()
        view, ops = self.model.copy(), []
        if count is None:
            count = self.rng.randrange(400, 1200) if self.rng.random() < self.heavy else self.rng.randrange(20, 80)
        for i in range(count):
            text = random_text(self.rng, self.rng.randrange(2000, 9000) if count < 2000 else 8000)
            nid = rows(tx, f"CREATE (n:{LOAD_LABEL} {{s: $s, i: $i}}) RETURN id(n) AS id",
                       {"s": text, "i": i})[0]["id"]
            op = ["cn", nid, [LOAD_LABEL], {"s": ["STRING NOT NULL", norm(text)], "i": ["INTEGER NOT NULL", i]}]
            view.apply(op)
            ops.append(op)
        self.send({"t": "pending", "seq": self.seq, "ops": ops})
        try:
            tx.commit()
        except self.pelmanor.PelmanorError as e:
            if "exceeds segment_size" not in str(e):
                raise
            self.send({"t": "refused", "seq": self.seq, "why": str(e)[:300]})
        else:
            self.send({"t": "commit", "seq": self.seq})
            self.model = view
        self.send({"t": end})
        if end == "flushing":
            self.db.flush()
        else:
            self.db.close()
            self.open()

    def run(self, steps):
        self.open()
        for _ in range(steps):
            # Checkpoints (flush, close, bulk sessions, large writes) are a few steps in ten, so a kill
            # usually finds several commits that only the log holds.
            r = self.rng.random()
            if r < 0.70:
                self.transaction()
            elif r < 0.78:
                self.transaction(rollback=True)
                if self.rng.random() < 0.3:  # what the rollback undid must not come back through a checkpoint
                    self.send({"t": "flushing"})
                    self.db.flush()
            elif r < 0.86:
                self.transaction(schema=True, rollback=self.rng.random() < 0.2)
            elif r < 0.89:
                self.send({"t": "flushing"})
                self.db.flush()
            elif r < 0.93:
                self.bulk()
            elif r < 0.96:
                self.send({"t": "closing"})
                self.db.close()
                self.open()
            elif r < 0.995 or not self.heavy:
                self.big_write_then(self.rng.choice(["flushing", "closing"]))
            else:
                self.big_write_then("flushing", count=4000)  # more than a log segment holds
        self.send({"t": "closing"})
        self.db.close()
        self.send({"t": "done"})


def child_main(argv):
    import pelmanor
    path, seed, steps, heavy = argv[0], int(argv[1]), int(argv[2]), float(argv[3])
    out = os.fdopen(1, "wb", buffering=0)

    def send(message):
        out.write((json.dumps(message) + "\n").encode())

    Child(pelmanor, path, random.Random(seed), send, heavy).run(steps)


# ---------------------------------------------------------------------------------------------- parent

def compare(state, model, pending, stats=None):
    """None when `state` is the model, or the model plus the whole pending transaction (which is then
    applied to the model); otherwise a description of the difference."""
    expected = model.state()
    if state == expected:
        if pending is not None and stats is not None:
            stats["in flight, absent"] = stats.get("in flight, absent", 0) + 1
        return None
    if pending is not None:
        with_pending = model.copy()
        for op in pending:
            with_pending.apply(op)
        if state == with_pending.state():
            for op in pending:
                model.apply(op)
            if stats is not None:
                stats["in flight, present"] = stats.get("in flight, present", 0) + 1
            return None
    return describe(state, expected, pending)


def describe(state, expected, pending):
    out = {}
    for part in ("nodes", "edges", "indexes", "constraints"):
        got = {json.dumps(x) for x in state.get(part, [])}
        want = {json.dumps(x) for x in expected[part]}
        if got != want:
            out[part] = {"unexpected": sorted(got - want)[:4], "missing": sorted(want - got)[:4]}
    out["pending_ops"] = None if pending is None else [op[:2] for op in pending][:12]
    return out


def check_answers(db, model):
    """Index lookups and the same lookups written as scans must both give the model's answer (text and point
    lookups: the same answer), and every constraint must refuse what breaks it."""
    problems = []
    simple = {"INTEGER NOT NULL", "STRING NOT NULL", "FLOAT NOT NULL"}
    tx = db.begin()
    try:
        checked = [(n, v[1:3]) for n, v in sorted(model.indexes.items()) + sorted(model.constraints.items())
                   if v[0] == "node" and v[3] in ("RANGE", "UNIQUE") and "," not in v[2]]
        for name, (label, key) in checked:
            values = {json.dumps(n[1][key][1]) for n in model.nodes.values()
                      if label in n[0] and key in n[1] and n[1][key][0] in simple}
            for text in sorted(values)[:4] + ["-12345"]:
                value = json.loads(text)
                want = sorted(i for i, n in model.nodes.items() if label in n[0] and key in n[1]
                              and n[1][key][0] in simple and n[1][key][1] == value
                              and isinstance(n[1][key][1], str) == isinstance(value, str))
                seek = sorted(r["id"] for r in rows(tx, f"MATCH (n:{q(label)}) WHERE n.{q(key)} = $v "
                                                        "RETURN id(n) AS id", {"v": value}))
                scan = sorted(r["id"] for r in rows(tx, f"MATCH (n) WHERE n.{q(key)} = $v AND '{label}' IN labels(n) "
                                                        "RETURN id(n) AS id", {"v": value}))
                if seek != want or scan != want:
                    problems.append({"index": name, "value": value, "want": want, "seek": seek, "scan": scan})
        for name, (etype, key) in [(n, v[1:3]) for n, v in sorted(model.indexes.items())
                                   if v[0] == "edge" and v[3] == "RANGE"]:
            for value in sorted({e[3][key][1] for e in model.edges.values() if e[2] == etype and key in e[3]
                                 and e[3][key][0] == "INTEGER NOT NULL"})[:4] + [-12345]:
                want = sorted(i for i, e in model.edges.items() if e[2] == etype and key in e[3]
                              and e[3][key][0] in simple and e[3][key][1] == value
                              and not isinstance(e[3][key][1], str))
                seek = sorted(r["id"] for r in rows(tx, f"MATCH ()-[r:{q(etype)}]->() WHERE r.{q(key)} = $v "
                                                        "RETURN id(r) AS id", {"v": value}))
                if seek != want:
                    problems.append({"edge index": name, "value": value, "want": want, "seek": seek})
        # Text and point indexes: the label-anchored form (which may use the index) against a scan.
        lookups = {"TEXT": ["n.{key} STARTS WITH 'a'", "n.{key} CONTAINS '\u00e9'", "n.{key} ENDS WITH 'z'"],
                   "POINT": ["point.distance(n.{key}, point({{x: 0.0, y: 0.0}})) < 80.0"]}
        for name, (entity, label, key, kind) in sorted(model.indexes.items()):
            for condition in lookups.get(kind, []) if entity == "node" else []:
                condition = condition.format(key=q(key))
                if kind == "POINT" and any(label in n[0] and key in n[1] and not n[1][key][0].startswith("POINT")
                                           for n in model.nodes.values()):
                    # The distance has no answer for the label's values of other kinds, index or not.
                    try:
                        rows(tx, f"MATCH (n:{q(label)}) WHERE {condition} RETURN id(n) AS id")
                        problems.append({"index": name, "condition": condition, "seek": "no type error"})
                    except pelmanor_error(tx) as e:
                        if "requires point arguments" not in str(e):
                            problems.append({"index": name, "condition": condition, "seek": str(e)})
                    continue
                seek = sorted(r["id"] for r in rows(tx, f"MATCH (n:{q(label)}) WHERE {condition} RETURN id(n) AS id"))
                # the scan must not meet the values the condition refuses: other kinds, other coordinate systems
                guard = (f"valueType(n.{q(key)}) STARTS WITH 'POINT' AND n.{q(key)}.srid = 7203" if kind == "POINT"
                         else f"valueType(n.{q(key)}) STARTS WITH 'STRING'")
                scan = sorted(r["id"] for r in rows(tx, f"MATCH (n) WHERE '{label}' IN labels(n) AND {guard} AND "
                                                        f"{condition} RETURN id(n) AS id"))
                if seek != scan:
                    problems.append({"index": name, "condition": condition, "seek": seek, "scan": scan})
    finally:
        tx.abort()
    for name, (entity, on, key, kind) in sorted(model.constraints.items()):
        if "," in key:
            continue
        if entity == "node":
            entities = [n[1] for n in model.nodes.values() if on in n[0]]
            create = f"CREATE (x:{q(on)} {{{q(key)}: $v}})"
        else:
            entities = [e[3] for e in model.edges.values() if e[2] == on]
            create = f"CREATE (:Probe)-[x:{q(on)} {{{q(key)}: $v}}]->(:Probe)"
        if kind == "UNIQUE":  # a duplicate of a value that is there
            taken = [p[key][1] for p in entities if key in p and p[key][0] in simple]
            probe = taken[0] if taken else None
        elif kind == "NOT NULL":  # the key left out
            probe, create = 0, create.replace(f"{{{q(key)}: $v}}", "{probe: $v}")
        elif kind.startswith("PROPERTY_TYPE"):  # a value of another type
            probe = [1.5] if "INTEGER" not in kind else "text"
        else:
            continue
        if probe is None:
            continue
        tx = db.begin()
        try:
            tx.execute(create, {"v": probe})
            problems.append({"constraint": name, "kind": kind, "accepted": probe})
        except Exception:
            pass
        finally:
            tx.abort()
    return problems


class Round:
    """One child process and how it is to be killed: after its `kill_after`-th message ("message"), after
    `delay` seconds ("delay"), `event_delay` seconds after the first `event` message from its
    `kill_after // 2`-th message on ("event"), or not at all ("none"); afterwards the parent checks the
    database itself (`parent_check`) or leaves the recovery to the next child. `plan` fixes any of these."""

    def __init__(self, rng, expected_messages, plan=None):
        self.mode = rng.choice(["message", "delay", "event", "event", "none"])
        self.kill_after = rng.randrange(1, expected_messages + 1)
        self.delay = rng.uniform(0.0, 2.0)
        self.event = rng.choice(["pending", "pending", "closing", "flushing", "opening"])
        self.event_delay = rng.uniform(0.0, 0.03)
        self.parent_check = rng.random() < 0.6
        self.__dict__.update(plan or {})


def drive(path, seed, steps, kill, model, pending_box, log, stats, heavy=0.0, timeout=300):
    """Runs one child to its end or its kill; applies the reported commits to `model`; returns the list of
    mismatches found in the states the child reported at its opens. pending_box[0] holds the effects of
    a transaction that was announced and whose commit was not reported."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(sys.modules["pelmanor"].__file__),
                                         env.get("PYTHONPATH", "")])
    errors = tempfile.TemporaryFile()  # a file, so a child that writes much there never blocks
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "child", path, str(seed), str(steps),
                             str(heavy)],
                            stdout=subprocess.PIPE, stderr=errors, env=env)
    start, buffer, count, mismatches = time.monotonic(), b"", 0, []
    pending = {}
    killed, kill_at, done = False, None, False
    fd = proc.stdout.fileno()
    if kill.mode == "delay":
        kill_at = start + kill.delay

    def handle(message):
        try:
            follow(message)
        except (KeyError, IndexError, ValueError) as e:  # effects that do not fit the model
            mismatches.append({"where": "child report", "problem": f"{type(e).__name__}: {e}", "message": message})

    def follow(message):
        nonlocal count, kill_at, done
        count += 1
        t = message["t"]
        log.append({k: v for k, v in message.items() if k not in ("state", "ops")})
        if len(log) > 12:  # a mismatch shows the last few events, statements of the pending commit included
            del log[:-12]
        if t == "open":
            problem = compare(message["state"], model, pending_box[0], stats)
            pending_box[0] = None
            if problem:
                mismatches.append({"where": "state seen by a child at open", "problem": problem})
                model.__dict__.update(Model.from_state(message["state"]).__dict__)  # go on from what is there
        elif t == "pending":
            pending[message["seq"]] = message["ops"]
            if len(message["ops"]) >= 400:
                key = "large transactions (400 effects or more)"
                stats[key] = stats.get(key, 0) + 1
            pending_box[0] = message["ops"]
        elif t == "commit":
            for op in pending.pop(message["seq"]):
                model.apply(op)
            pending_box[0] = None
        elif t == "abort":
            why = message["why"].rsplit(": ", 1)[0].split(": ")[-1][:60] if ": " in message["why"] else message["why"]
            key = "statement refused: " + why
            stats[key] = stats.get(key, 0) + 1
        elif t == "refused":
            del pending[message["seq"]]
            pending_box[0] = None
            key = "commit refused: " + message["why"].split(":")[0]
            stats[key] = stats.get(key, 0) + 1
        elif t == "commit_failed":
            mismatches.append({"where": "commit", "problem": message["why"]})
        elif t == "done":
            done = True
        if kill_at is None and not killed:
            if kill.mode == "message" and count >= kill.kill_after:
                kill_at = time.monotonic()
            elif kill.mode == "event" and t == kill.event and count >= kill.kill_after // 2:
                kill_at = time.monotonic() + kill.event_delay

    try:
        while True:
            now = time.monotonic()
            if kill_at is not None and not killed and now >= kill_at:
                os.kill(proc.pid, signal.SIGKILL)
                killed = True
            if now - start > timeout and not killed:
                os.kill(proc.pid, signal.SIGKILL)
                killed = True
                mismatches.append({"where": "child", "problem": f"no end after {timeout} s (hang)"})
            wait = 0.5 if kill_at is None or killed else max(0.0, kill_at - now)
            ready, _, _ = select.select([fd], [], [], wait)
            if not ready:
                continue
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                handle(json.loads(line))
    except BaseException:  # the parent failing must not leave a child writing on
        proc.kill()
        proc.wait()
        raise
    finally:
        proc.stdout.close()
    proc.wait()
    errors.seek(0)
    stderr = errors.read().decode(errors="replace")
    errors.close()
    code = proc.returncode
    if code != 0 and not (killed and code == -signal.SIGKILL):
        mismatches.append({"where": "child", "problem": f"exit {code}: {stderr[-2000:]}"})
    log.append({"t": "end", "killed": killed, "done": done, "messages": count})
    if killed:
        last = [m["t"] for m in log if m["t"] != "end"][-1:] or ["start"]
        key = "killed after " + last[0]
        stats[key] = stats.get(key, 0) + 1
    return mismatches


def parent_check(pelmanor, path, model, pending_box, rng, log, stats):
    """The parent opens the recovered database, compares, checks the indexes and constraints, writes a
    few transactions, closes, opens and compares again."""
    mismatches = []
    try:
        db = pelmanor.open(path)
    except Exception as e:
        return [{"where": "reopen", "problem": f"{type(e).__name__}: {e}"}]
    try:
        state = dump(db)
        problem = compare(state, model, pending_box[0], stats)
        pending_box[0] = None
        if problem:
            mismatches.append({"where": "recovered state", "problem": problem})
            model.__dict__.update(Model.from_state(state).__dict__)
        answers = check_answers(db, model)
        if answers:
            mismatches.append({"where": "index and constraint answers after recovery", "problem": answers[:5]})
        for _ in range(3):  # the recovered database takes new writes
            tx = db.begin()
            view, ops = model.copy(), []
            try:
                for _ in range(rng.randrange(1, 4)):
                    one_write(tx, view, rng, ops)
            except StatementFailed:
                tx.abort()
                continue
            try:
                tx.commit()
            except pelmanor.PelmanorError as e:
                if "constraint violation" not in str(e):
                    raise
                continue
            model.__dict__.update(view.__dict__)
            log.append({"t": "parent commit", "ops": len(ops)})
    finally:
        db.close()
    try:
        db = pelmanor.open(path)
    except Exception as e:
        return mismatches + [{"where": "reopen after writes on the recovered database",
                              "problem": f"{type(e).__name__}: {e}"}]
    try:
        problem = compare(dump(db), model, None)
        if problem:
            mismatches.append({"where": "state after writes on the recovered database", "problem": problem})
    finally:
        db.close()
    return mismatches


def run_case(pelmanor, path, seed, rounds=4, steps=30, stats=None, plans=(), heavy=0.0):
    """Rounds of child runs killed at random moments on one database; returns the mismatches, each with the
    seed, round and the tail of the event log. `stats` (a dict) counts where the kills landed and how the
    transactions in flight came out; `plans[r]` fixes how round r is killed (see Round); `heavy` is the
    share of large writes that fill megabytes of log (and, when not 0, the rare one beyond a segment)."""
    stats = {} if stats is None else stats
    rng = random.Random(seed)
    model, pending_box, found = Model(), [None], []
    for number in range(rounds):
        log = []
        kill = Round(rng, steps * 2, plans[number] if number < len(plans) else None)
        out = drive(path, rng.randrange(1 << 30), steps, kill, model, pending_box, log, stats, heavy)
        if kill.parent_check or number == rounds - 1:
            out += parent_check(pelmanor, path, model, pending_box, rng, log, stats)
        for m in out:
            m.update(seed=seed, round=number, kill=kill.__dict__, log=log[-8:])
            found.append(m)
        if out:
            break
    return found


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "child":
        child_main(sys.argv[2:])
