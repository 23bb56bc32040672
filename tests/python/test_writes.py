"""Cypher writes from Python: what a committed transaction wrote survives a reopen, what an aborted one
wrote does not, and a failed write statement leaves nothing behind."""

import pytest

import pelmanor


def test_writes_survive_reopen_and_abort_discards(tmp_path):
    path = str(tmp_path / "g.pmdb")
    db = pelmanor.open(path)
    with db.begin() as tx:
        r = tx.execute("CREATE (a:L {k: $k})-[:R {w: 1}]->(b:M) RETURN a.k AS k", {"k": 7})
        assert r.data() == [{"k": 7}]
        assert r.stats == {"nodes_created": 2, "relationships_created": 1, "properties_set": 2,
                           "labels_added": 2}
        r = tx.execute("MATCH (a:L) SET a.k = a.k + 1, a:Seen REMOVE a:L")
        assert r.stats == {"properties_set": 1, "labels_added": 1, "labels_removed": 1}
    tx = db.begin()
    tx.execute("MATCH (m:M) DETACH DELETE m")
    tx.execute("CREATE (:Gone)")
    tx.abort()
    db.close()

    db = pelmanor.open(path)
    with db.begin() as tx:
        assert tx.execute("MATCH (a:Seen)-[r:R]->(b:M) RETURN a.k AS k, r.w AS w").data() == [{"k": 8, "w": 1}]
        assert tx.execute("MATCH (g:Gone) RETURN g").data() == []
        r = tx.execute("MATCH (m:M) DETACH DELETE m")
        assert r.stats == {"nodes_deleted": 1, "relationships_deleted": 1}
    db.close()


def test_failed_write_statement_leaves_nothing(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    with db.begin() as tx:
        tx.execute("CREATE (:A {k: 1})-[:T]->(:B)")
        with pytest.raises(pelmanor.PelmanorError, match="still has edges attached"):
            tx.execute("MATCH (b:B) SET b.x = 1 WITH b MATCH (a:A) DELETE a")
        assert tx.execute("MATCH (b:B) RETURN b.x AS x").data() == [{"x": None}]
        with pytest.raises(pelmanor.PelmanorError, match="InvalidPropertyType"):
            tx.execute("MATCH (a:A) SET a.m = {x: 1}")
    db.close()
