"""BulkWriter under constraints: a record that would break a constraint of the database is refused with
the constraint's error and nothing of it is stored (a bulk session cannot take a write back), the session
goes on, and what it stored survives a reopen with every constraint kept."""

import pytest

import pelmanor

NODE_P = "(p:P)"
REL_R = "()-[r:R]-()"

# (case, constraint, entity of the first holder, properties of the refused record, error text, a record
# that is accepted). The first holder is created by a transaction before the session, with
# properties {"k": 1, "j": 2}; its id is 0, so the refused record would get id 1 (a relationship's
# holder runs between the nodes 0 and 1).
CASES = [
    ("node unique", f"FOR {NODE_P} REQUIRE p.k IS UNIQUE", "node", {"k": 1},
     "node(0) already exists with label `P` and property `k`", {"k": 2}),
    ("node unique, 1.0 is 1", f"FOR {NODE_P} REQUIRE p.k IS UNIQUE", "node", {"k": 1.0},
     "node(0) already exists with label `P` and property `k`", {"k": 1.5}),
    ("node exists", f"FOR {NODE_P} REQUIRE p.k IS NOT NULL", "node", {"j": 1},
     "node({id}) with label `P` must have property `k`", {"k": 7}),
    ("node type", f"FOR {NODE_P} REQUIRE p.k IS :: INTEGER", "node", {"k": "one"},
     "node({id}) property `P.k` is not of type `INTEGER`", {"k": 3}),
    ("node key, duplicate", f"FOR {NODE_P} REQUIRE p.k IS NODE KEY", "node", {"k": 1},
     "node(0) already exists with label `P` and property `k`", {"k": 5}),
    ("node key, missing", f"FOR {NODE_P} REQUIRE p.k IS NODE KEY", "node", {"j": 1},
     "node({id}) with label `P` must have property `k`", {"k": 5}),
    ("composite key", f"FOR {NODE_P} REQUIRE (p.k, p.j) IS NODE KEY", "node", {"k": 1, "j": 2},
     "node(0) already exists with label `P` and the same (k, j) tuple", {"k": 1, "j": 3}),
    ("composite unique", f"FOR {NODE_P} REQUIRE (p.k, p.j) IS UNIQUE", "node", {"j": 2, "k": 1},
     "node(0) already exists with label `P` and the same (k, j) tuple", {"k": 2, "j": 2}),
    ("relationship unique", f"FOR {REL_R} REQUIRE r.k IS UNIQUE", "edge", {"k": 1},
     "relationship(0) already exists with type `R` and property `k`", {"k": 2}),
    ("relationship exists", f"FOR {REL_R} REQUIRE r.k IS NOT NULL", "edge", {"j": 1},
     "relationship({id}) of type `R` must have property `k`", {"k": 1}),
    ("relationship type", f"FOR {REL_R} REQUIRE r.k IS :: INTEGER", "edge", {"k": 1.5},
     "relationship({id}) property `R.k` is not of type `INTEGER`", {"k": 2}),
]


def count(db, pattern, where="true"):
    tx = db.begin()
    try:
        return tx.execute(f"MATCH {pattern} WHERE {where} RETURN count(*) AS c").data()[0]["c"]
    finally:
        tx.abort()


def prepared(path, constraint, entity):
    db = pelmanor.open(path)
    tx = db.begin()
    tx.execute(f"CREATE CONSTRAINT c {constraint}")
    if entity == "node":
        tx.execute("CREATE (:P {k: 1, j: 2})")
    else:
        tx.execute("CREATE (:End)-[:R {k: 1, j: 2}]->(:End)")
    tx.commit()
    return db


def create(writer, entity, props):
    if entity == "node":
        return writer.create_node(["P"], props)
    return writer.create_edge(0, 1, "R", props)


@pytest.mark.parametrize("case, constraint, entity, bad, text, good", CASES, ids=[c[0] for c in CASES])
def test_a_record_that_breaks_a_constraint_is_refused_and_not_stored(
        tmp_path, case, constraint, entity, bad, text, good):
    path = str(tmp_path / "g.pmdb")
    db = prepared(path, constraint, entity)
    next_id = 1
    w = db.bulk_writer()
    with pytest.raises(pelmanor.PelmanorError) as refused:
        create(w, entity, bad)
    assert str(refused.value) == "constraint violation: " + text.format(id=next_id)
    # Nothing was stored: the refused record took no id, and the session goes on.
    assert create(w, entity, good) == next_id
    w.commit()
    pattern = "(p:P)" if entity == "node" else "()-[p:R]->()"
    assert count(db, pattern) == 2
    db.close()
    db = pelmanor.open(path)
    assert count(db, pattern) == 2
    # The same refusal in a transaction: the constraint still holds over what the session stored.
    tx = db.begin()
    with pytest.raises(pelmanor.PelmanorError, match="constraint violation"):
        if entity == "node":
            tx.execute("CREATE (p:P) SET p = $props", {"props": bad})
        else:
            tx.execute("MATCH (a:End) WITH a LIMIT 1 CREATE (a)-[r:R]->(a) SET r = $props", {"props": bad})
    tx.abort()
    db.close()


UNIQUE_CASES = [c for c in CASES if "already exists" in c[4]]


@pytest.mark.parametrize("case, constraint, entity, bad, text, good", UNIQUE_CASES,
                         ids=[c[0] for c in UNIQUE_CASES])
def test_a_duplicate_of_a_record_of_the_same_session_is_refused(
        tmp_path, case, constraint, entity, bad, text, good):
    path = str(tmp_path / "g.pmdb")
    db = prepared(path, constraint, entity)
    w = db.bulk_writer()
    first = create(w, entity, good)
    kind = "node" if entity == "node" else "relationship"
    with pytest.raises(pelmanor.PelmanorError) as refused:
        create(w, entity, good)
    assert str(refused.value).startswith(f"constraint violation: {kind}({first}) already exists")
    w.commit()
    db.close()
    db = pelmanor.open(path)
    assert count(db, "(p:P)" if entity == "node" else "()-[p:R]->()") == 2
    db.close()


def test_relationships_stored_in_batches_are_seen_by_the_check(tmp_path):
    """A load queues its relationships for storing in batches: a duplicate of one still queued, and of one
    stored before the session (found after thousands of relationships of another type), is refused on the
    call that makes it."""
    db = prepared(str(tmp_path / "g.pmdb"), f"FOR {REL_R} REQUIRE r.k IS UNIQUE", "edge")
    w = db.bulk_writer()
    for i in range(10000):
        w.create_edge(0, 1, "S", {"k": 1})
    for i in range(2, 10002):
        w.create_edge(1, 0, "R", {"k": i})
    for taken, holder in ((1, 0), (5000, 10000 + 4998 + 1), (10001, 20000)):
        with pytest.raises(pelmanor.PelmanorError) as refused:
            w.create_edge(0, 0, "R", {"k": taken})
        assert str(refused.value) == (f"constraint violation: relationship({holder}) already exists with type "
                                      "`R` and property `k`")
    assert w.create_edge(0, 0, "R", {"k": 0}) == 20001
    w.commit()
    assert count(db, "()-[r:R]->()") == 10002
    assert count(db, "()-[r:S]->()") == 10000
    db.close()


def test_a_node_with_several_labels_keeps_the_constraints_of_each(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    tx = db.begin()
    tx.execute("CREATE CONSTRAINT a FOR (q:Q) REQUIRE q.k IS UNIQUE")
    tx.execute("CREATE CONSTRAINT b FOR (p:P) REQUIRE p.j IS NOT NULL")
    tx.commit()
    w = db.bulk_writer()
    assert w.create_node(["Free", "Q"], {"k": 1, "j": 0}) == 0
    with pytest.raises(pelmanor.PelmanorError, match=r"node\(0\) already exists with label `Q`"):
        w.create_node(["Other", "Q"], {"k": 1})
    with pytest.raises(pelmanor.PelmanorError, match=r"node\(1\) with label `P` must have property `j`"):
        w.create_node(["Q", "P"], {"k": 2})
    assert w.create_node(["Q", "P"], {"k": 2, "j": 0}) == 1
    # Labels and keys no constraint names are free.
    assert w.create_node(["Free"], {"k": 1}) == 2
    w.commit()
    assert count(db, "(n)") == 3
    db.close()
