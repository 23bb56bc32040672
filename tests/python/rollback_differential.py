"""Random differential of rollback and reopen.

A random graph (self-loops, parallel relationships, several labels and types, mixed property kinds with
lists and nulls) is snapshotted in full: every node with its labels and properties, and for every node
its outgoing, incoming and undirected relationships in the order the engine expands them, with type,
properties and the node at the other end, plus the label and type scans and a short apoc.path.expand
from every node. Random write transactions (CREATE, MERGE, SET, REMOVE, DELETE, DETACH DELETE,
apoc.create.* and apoc.refactor.* calls, UNWIND batches) are then rolled back, explicitly, by dropping
the transaction, or statement by statement through an error in the middle of a statement; the snapshot
taken afterwards must be the one taken before. Committed write sequences are checked against the same
database after close and reopen (some followed by a committed bulk writer session).

`check_database(pelmanor, path, rng, ops)` runs one database through a few rounds and returns the
mismatches, each a dict with the kind of check, the statements run and the first difference.
"""

LABELS = ["A", "B", "C"]
TYPES = ["R", "S", "T"]
KEYS = ["k", "p", "q", "w"]

_NODE_SNAPSHOT = "MATCH (n) RETURN id(n) AS id, labels(n) AS labels, properties(n) AS props ORDER BY id"
_EXPANSIONS = {
    "out": "MATCH (n) WHERE id(n) = $id MATCH (n)-[r]->(m) RETURN id(r) AS r, type(r) AS t, properties(r) AS p, "
           "id(m) AS m",
    "in": "MATCH (n) WHERE id(n) = $id MATCH (n)<-[r]-(m) RETURN id(r) AS r, type(r) AS t, properties(r) AS p, "
          "id(m) AS m",
    "both": "MATCH (n) WHERE id(n) = $id MATCH (n)-[r]-(m) RETURN id(r) AS r, id(m) AS m",
    "expand": "MATCH (n) WHERE id(n) = $id CALL apoc.path.expand(n, '', '', 1, 2) YIELD path "
              "RETURN [x IN relationships(path) | id(x)] AS rels",
}


def _items(value):
    """A value in a form that compares the order of map keys too."""
    if isinstance(value, dict):
        return [(k, _items(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [_items(v) for v in value]
    return value


def snapshot(tx):
    """Everything a reader sees of the graph, in the engine's own order where it has one."""
    snap = {}
    nodes = tx.execute(_NODE_SNAPSHOT).data()
    snap["nodes"] = [(n["id"], n["labels"], _items(n["props"])) for n in nodes]
    for n in nodes:
        for name, query in _EXPANSIONS.items():
            rows = tx.execute(query, {"id": n["id"]}).data()
            snap[(name, n["id"])] = [tuple(_items(v) for v in row.values()) for row in rows]
    for label in LABELS:
        snap[("label", label)] = [r["id"] for r in tx.execute(f"MATCH (n:{label}) RETURN id(n) AS id").data()]
    for t in TYPES + ["X"]:
        snap[("type", t)] = [r["id"] for r in tx.execute(f"MATCH ()-[r:{t}]->() RETURN id(r) AS id").data()]
    return snap


def read_snapshot(db):
    tx = db.begin()
    try:
        return snapshot(tx)
    finally:
        tx.abort()


def first_difference(before, after):
    for key in list(before) + [k for k in after if k not in before]:
        if before.get(key) != after.get(key):
            return {"key": str(key), "before": before.get(key), "after": after.get(key)}
    return None


# ---- random values and statements ------------------------------------------------------------------------

def random_value(rng, allow_null=True):
    kind = rng.randrange(9 if allow_null else 8)
    if kind == 0:
        return rng.randint(-5, 5)
    if kind == 1:
        return rng.choice([0.5, -1.25, 3.0, 1e10])
    if kind == 2:
        return rng.choice(["", "x", "héllo", "a longer text value"])
    if kind == 3:
        return rng.random() < 0.5
    if kind == 4:
        return [rng.randint(0, 9) for _ in range(rng.randint(0, 3))]
    if kind == 5:
        return [rng.choice(["u", "v", "w"]) for _ in range(rng.randint(1, 3))]
    if kind == 6:
        return [rng.choice([0.5, 2.0]) for _ in range(rng.randint(1, 2))]
    if kind == 7:
        return rng.randint(100, 10**12)
    return None


def random_props(rng, nulls=True):
    return {k: random_value(rng, nulls) for k in rng.sample(KEYS, rng.randint(0, 3))}


def label_text(labels):
    return "".join(":" + label for label in labels)


def build_graph(db, rng):
    """A random graph committed in one transaction; self-loops and parallel relationships are common."""
    with db.begin() as tx:
        n = rng.randint(3, 12)
        for _ in range(n):
            labels = rng.sample(LABELS, rng.randint(0, 2))
            tx.execute(f"CREATE (n{label_text(labels)}) SET n = $props", {"props": random_props(rng)})
        ids = [r["id"] for r in tx.execute("MATCH (n) RETURN id(n) AS id").data()]
        for _ in range(rng.randint(n, 3 * n)):
            a = rng.choice(ids)
            b = a if rng.random() < 0.15 else rng.choice(ids)
            tx.execute(f"MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[r:{rng.choice(TYPES)}]->(b) "
                       "SET r = $props", {"a": a, "b": b, "props": random_props(rng)})
            if rng.random() < 0.2:  # a parallel one
                tx.execute(f"MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[:{rng.choice(TYPES)}]->(b)",
                           {"a": a, "b": b})


def _ids(tx):
    nodes = [r["id"] for r in tx.execute("MATCH (n) RETURN id(n) AS id").data()]
    rels = [r["id"] for r in tx.execute("MATCH ()-[r]->() RETURN id(r) AS id").data()]
    return nodes, rels


def random_statement(rng, nodes, rels):
    """One write statement (text, parameters). Each ends in a clause a WITH may follow."""
    a = rng.choice(nodes) if nodes else -1
    b = rng.choice(nodes) if nodes else -1
    r = rng.choice(rels) if rels else -1
    label = rng.choice(LABELS)
    rtype = rng.choice(TYPES)
    key = rng.choice(KEYS)
    match_ab = "MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b "
    match_r = "MATCH ()-[r]->() WHERE id(r) = $r "
    choices = [
        (f"CREATE (n{label_text(rng.sample(LABELS, rng.randint(0, 2)))}) SET n = $m", {"m": random_props(rng)}),
        (match_ab + f"CREATE (a)-[x:{rtype}]->(b) SET x = $m", {"a": a, "b": b, "m": random_props(rng)}),
        (match_ab + f"CREATE (a)-[:{rtype}]->(a)", {"a": a, "b": b}),
        (f"MERGE (n:{label} {{k: $v}}) ON CREATE SET n.p = $w ON MATCH SET n.q = $w",
         {"v": rng.randint(-5, 5), "w": random_value(rng)}),
        (match_ab + f"MERGE (a)-[x:{rtype}]->(b) ON CREATE SET x.w = $w", {"a": a, "b": b, "w": rng.randint(0, 9)}),
        (f"MATCH (n) WHERE id(n) = $a SET n.{key} = $v", {"a": a, "v": random_value(rng)}),
        ("MATCH (n) WHERE id(n) = $a SET n += $m", {"a": a, "m": random_props(rng)}),
        ("MATCH (n) WHERE id(n) = $a SET n = $m", {"a": a, "m": random_props(rng)}),
        (f"MATCH (n) WHERE id(n) = $a SET n:{label}", {"a": a}),
        (f"MATCH (n) WHERE id(n) = $a REMOVE n:{label}", {"a": a}),
        (f"MATCH (n) WHERE id(n) = $a REMOVE n.{key}", {"a": a}),
        (match_r + f"SET r.{key} = $v", {"r": r, "v": random_value(rng)}),
        (match_r + "SET r = $m", {"r": r, "m": random_props(rng)}),
        (match_r + f"REMOVE r.{key}", {"r": r}),
        (match_r + "DELETE r", {"r": r}),
        ("MATCH (n)-[r]-() WHERE id(n) = $a DELETE r", {"a": a}),
        ("MATCH ()-[r]->() WHERE id(r) IN $rs DELETE r", {"rs": rng.sample(rels, min(len(rels), 3))}),
        ("MATCH (n) WHERE id(n) = $a DELETE n", {"a": a}),
        ("MATCH (n) WHERE id(n) = $a DETACH DELETE n", {"a": a}),
        ("MATCH (n) WHERE id(n) IN $ns DETACH DELETE n", {"ns": rng.sample(nodes, min(len(nodes), 2))}),
        ("MATCH (n) WHERE id(n) = $a DETACH DELETE n WITH count(*) AS c " + match_ab.replace("$a", "$b")
         + f"CREATE (a)-[:{rtype}]->(b)", {"a": a, "b": b}),
        ("UNWIND $ms AS m CREATE (n:B) SET n = m", {"ms": [random_props(rng) for _ in range(rng.randint(1, 4))]}),
        ("UNWIND $pairs AS pair MATCH (a), (b) WHERE id(a) = pair[0] AND id(b) = pair[1] "
         f"CREATE (a)-[:{rtype}]->(b)", {"pairs": [[rng.choice(nodes), rng.choice(nodes)] for _ in range(3)]
                                        if nodes else []}),
        ("CALL apoc.create.nodes([$l], $ms) YIELD node RETURN count(node) AS c",
         {"l": label, "ms": [random_props(rng, False) for _ in range(2)]}),
        (match_ab + "CALL apoc.create.relationship(a, $t, $m, b) YIELD rel RETURN count(rel) AS c",
         {"a": a, "b": b, "t": rtype, "m": random_props(rng, False)}),
        ("MATCH (n) WHERE id(n) = $a CALL apoc.create.addLabels(n, [$l]) YIELD node RETURN count(node) AS c",
         {"a": a, "l": label}),
        ("MATCH (n) WHERE id(n) = $a CALL apoc.create.removeLabels(n, [$l]) YIELD node RETURN count(node) AS c",
         {"a": a, "l": label}),
        ("MATCH (n) WHERE id(n) = $a CALL apoc.create.setProperty(n, $k, $v) YIELD node RETURN count(node) AS c",
         {"a": a, "k": key, "v": random_value(rng)}),
        (match_r + "CALL apoc.refactor.setType(r, $t) YIELD output RETURN count(output) AS c", {"r": r, "t": rtype}),
        (match_r + "CALL apoc.refactor.invert(r) YIELD output RETURN count(output) AS c", {"r": r}),
        (match_r + "MATCH (b) WHERE id(b) = $b CALL apoc.refactor.from(r, b) YIELD output "
         "RETURN count(output) AS c", {"r": r, "b": b}),
        (match_r + "MATCH (b) WHERE id(b) = $b CALL apoc.refactor.to(r, b) YIELD output "
         "RETURN count(output) AS c", {"r": r, "b": b}),
        (match_ab + "WHERE a <> b CALL apoc.refactor.mergeNodes([a, b], {properties: 'combine'}) YIELD node "
         "RETURN count(node) AS c", {"a": a, "b": b}),
        ("MATCH (n) WHERE id(n) = $a CALL apoc.refactor.cloneNodes([n], true) YIELD output "
         "RETURN count(output) AS c", {"a": a}),
        (match_r + "CALL apoc.refactor.extractNode(r, ['C'], 'OUT_T', 'IN_T') YIELD output "
         "RETURN count(output) AS c", {"r": r}),
        ("MATCH (a)-[r1]->(b)-[r2]->(c) WHERE id(a) = $a AND a <> c "
         "WITH r1, r2 LIMIT 1 CALL apoc.refactor.collapseNode(startNode(r2), 'S') YIELD output "
         "RETURN count(output) AS c", {"a": a}),
        ("MATCH (a)-[r]->(b) WHERE id(a) = $a WITH collect(r) AS rs "
         "CALL apoc.refactor.mergeRelationships(rs) YIELD rel RETURN count(rel) AS c", {"a": a}),
        ("CALL apoc.refactor.rename.type($t, 'X') YIELD total RETURN total", {"t": rtype}),
        ("CALL apoc.refactor.rename.label($l, 'A') YIELD total RETURN total", {"l": label}),
        ("CALL apoc.refactor.rename.nodeProperty($k, 'w') YIELD total RETURN total", {"k": key}),
    ]
    return rng.choice(choices)


_BOOM = " WITH count(*) AS boom_rows RETURN 1 / (boom_rows - boom_rows) AS boom"


def run_statements(tx, rng, count, log, check_failures, mismatches):
    """Runs `count` random statements in tx; some are made to fail after their writes, and with
    check_failures the snapshot around each such one must not change."""
    import pelmanor
    for _ in range(count):
        nodes, rels = _ids(tx)
        query, params = random_statement(rng, nodes, rels)
        fail = rng.random() < 0.3
        if fail:
            query += _BOOM
        log.append((query, params))
        before = snapshot(tx) if fail and check_failures else None
        try:
            tx.execute(query, params)
        except pelmanor.PelmanorError:
            pass
        else:
            if fail:
                mismatches.append({"kind": "statement did not fail", "statements": list(log)})
        if before is not None:
            diff = first_difference(before, snapshot(tx))
            if diff:
                mismatches.append({"kind": "failed statement left a trace", "statements": list(log), "diff": diff})


def bulk_session(db, rng, log):
    """A committed bulk writer session: new nodes, and relationships among them and the stored nodes."""
    tx = db.begin()
    try:
        nodes, _ = _ids(tx)
    finally:
        tx.abort()
    bw = db.bulk_writer()
    for _ in range(rng.randint(1, 4)):
        props = {k: v for k, v in random_props(rng).items() if v is not None} or None
        nodes.append(bw.create_node(rng.sample(LABELS, rng.randint(0, 2)), props))
    for _ in range(rng.randint(1, 6)):
        a = rng.choice(nodes)
        b = a if rng.random() < 0.2 else rng.choice(nodes)
        props = {k: v for k, v in random_props(rng).items() if v is not None} or None
        bw.create_edge(a, b, rng.choice(TYPES), props)
        log.append(("bulk edge", {"source": a, "target": b}))
    bw.commit()


def check_database(pelmanor, path, rng, ops=6, rounds=3):
    mismatches = []
    db = pelmanor.open(path)
    try:
        build_graph(db, rng)
        for _ in range(rounds):
            # A rolled-back transaction: explicitly, or by dropping the transaction unfinished.
            before = read_snapshot(db)
            log = []
            tx = db.begin()
            run_statements(tx, rng, ops, log, True, mismatches)
            if rng.random() < 0.5:
                tx.abort()
            else:
                del tx  # the drop rolls it back
            diff = first_difference(before, read_snapshot(db))
            if diff:
                mismatches.append({"kind": "rollback", "statements": log, "diff": diff})

            # A committed one, then the same database after close and reopen.
            log = []
            with db.begin() as tx:
                run_statements(tx, rng, ops, log, False, mismatches)
            if rng.random() < 0.5:
                bulk_session(db, rng, log)
            committed = read_snapshot(db)
            db.close()
            db = pelmanor.open(path)
            diff = first_difference(committed, read_snapshot(db))
            if diff:
                mismatches.append({"kind": "reopen", "statements": log, "diff": diff})
    finally:
        db.close()
    return mismatches
