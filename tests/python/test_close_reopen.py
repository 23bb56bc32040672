"""Close and reopen round trips of a loaded file: a file written whole, then opened again (loaded straight
from its pages), changed by a few statements and closed (which writes only what changed), must reopen to
exactly the graph that was closed, with every kind of stored value, session after session."""

import random

import pelmanor

NODES = "MATCH (n) RETURN id(n) AS id, labels(n) AS labels, properties(n) AS props ORDER BY id"
EDGES = ("MATCH (a)-[r]->(b) RETURN id(r) AS id, type(r) AS type, id(a) AS a, id(b) AS b, "
         "properties(r) AS props ORDER BY id")

# One value of every kind a property holds, some written from Python and some made by Cypher.
PYTHON_VALUES = [
    0, -2**63, 2**63 - 1, 2.5, float("inf"), True, False, "", "h\u00e9llo \U0001F600", "x" * 3000,
    [1, 2, 3], [0.5, -1.0], ["a", "\u00e9"], [True, False],
]
CYPHER_VALUES = [
    "date('2024-02-29')", "localtime('12:34:56.789')", "time('12:00+02:00')",
    "localdatetime('2024-01-02T03:04:05')", "datetime('2024-01-02T03:04:05Z')", "duration('P1Y2M3DT4H')",
    "point({x: 1.5, y: -2.0})", "point({longitude: 10.0, latitude: 50.0, height: 3.0})",
]


def dump(db):
    with db.begin() as tx:
        return tx.execute(NODES).data(), tx.execute(EDGES).data()


def build(path):
    db = pelmanor.open(path)
    with db.bulk_writer() as w:
        ids = [w.create_node(["K"], {"v": v, "i": i}) for i, v in enumerate(PYTHON_VALUES)]
        ids += [w.create_node(["Plain"], {"i": 100 + i}) for i in range(300)]
        for i in range(len(ids) - 1):
            w.create_edge(ids[i], ids[i + 1], "NEXT", {"w": i} if i % 2 else {})
    with db.begin() as tx:
        for i, expr in enumerate(CYPHER_VALUES):
            tx.execute(f"CREATE (:C {{i: {i}, v: {expr}}})")
    db.close()


def change(db, rng):
    with db.begin() as tx:
        ids = [r["id"] for r in tx.execute("MATCH (n) RETURN id(n) AS id ORDER BY id").data()]
        for _ in range(8):
            n = rng.choice(ids)
            kind = rng.randrange(5)
            if kind == 0:
                tx.execute("MATCH (n) WHERE id(n) = $n SET n.v = $v", {"n": n, "v": rng.choice(PYTHON_VALUES)})
            elif kind == 1:
                tx.execute(f"MATCH (n) WHERE id(n) = $n SET n.t = {rng.choice(CYPHER_VALUES)}", {"n": n})
            elif kind == 2:
                tx.execute("MATCH (n) WHERE id(n) = $n SET n.big = $s", {"n": n, "s": "y" * rng.randrange(4000, 9000)})
            elif kind == 3:
                tx.execute("MATCH (n) WHERE id(n) = $n DETACH DELETE n", {"n": n})
                ids.remove(n)
            else:
                tx.execute("MATCH (a) WHERE id(a) = $a CREATE (a)-[:NEW {at: $at}]->(:Fresh {v: $v})",
                           {"a": n, "at": rng.randrange(1000), "v": rng.choice(PYTHON_VALUES)})
        tx.execute("MATCH ()-[r:NEXT]->() WITH r ORDER BY id(r) LIMIT 3 SET r.w = 'changed'")


def test_loaded_file_closed_after_changes_reopens_to_what_was_closed(tmp_path):
    path = str(tmp_path / "g.pmdb")
    build(path)
    rng = random.Random(83)
    db = pelmanor.open(path)
    before = dump(db)
    db.close()
    for session in range(4):
        db = pelmanor.open(path)
        assert dump(db) == before, f"session {session}: reopened graph differs from the closed one"
        change(db, rng)
        if session % 2:
            db.flush()  # a checkpoint inside the session, then more changes for the close
            change(db, rng)
        before = dump(db)
        db.close()
    db = pelmanor.open(path)
    assert dump(db) == before
    kinds = {type(r["props"]["v"]).__name__ for r in before[0] if "v" in r["props"]}
    assert {"int", "float", "bool", "str", "list"} <= kinds
    db.close()
