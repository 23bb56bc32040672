"""Statements over more than ten thousand start nodes run their chains on the worker pool. Each one is
compared with the same statement written so that it runs on one thread (a `SKIP 0` right above the scan
leaves no chain to split): the same rows (in the same order under ORDER BY; without it the planner may
pick another start for the rewritten form), errors with the same message, parameters seen."""

import pytest

import pelmanor

NODES = 12000


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    d = pelmanor.open(str(tmp_path_factory.mktemp("par") / "g.pmdb"))
    with d.begin() as tx:
        # Pairs (2i) -> (2i + 1).
        tx.execute("UNWIND range(0, $n - 1, 2) AS i "
                   "CREATE (:P {x: i, s: toString(i % 13)})-[:R]->(:P {x: i + 1, s: toString((i + 1) % 13)})",
                   {"n": NODES})
    yield d
    d.close()


def both(db, chain, tail, params=None):
    """(pool run, one-thread run) of `MATCH (n:P) <chain> <tail>`."""
    with db.begin() as tx:
        parallel = tx.execute(f"MATCH (n:P) {chain} {tail}", params)
        serial = tx.execute(f"MATCH (n:P) WITH n SKIP 0 {chain} {tail}", params)
    return parallel, serial


@pytest.mark.parametrize("chain,tail", [
    ("WHERE n.x % 97 = 5", "RETURN n.x AS x, n.s AS s"),
    ("MATCH (n)-[:R]->(m) WHERE m.x % 3 = 0", "RETURN n.x AS a, m.x AS b"),
    ("WHERE n.s IN ['1', '2']", "RETURN n.s AS s, count(*) AS c ORDER BY s"),
    ("WHERE n.x > 100", "RETURN DISTINCT n.s AS s"),
    ("OPTIONAL MATCH (n)-[:R]->(m) WITH n, m WHERE n.x % 500 = 1", "RETURN n.x AS a, m.x AS b"),
    ("WHERE n.x >= 0", "RETURN n.x AS x LIMIT 5"),
    ("WHERE n.x % 7 = 1", "RETURN n.x AS x ORDER BY n.s, x DESC LIMIT 50"),
])
def test_pool_runs_give_the_one_thread_rows(db, chain, tail):
    parallel, serial = both(db, chain, tail)
    assert parallel.columns == serial.columns
    if "ORDER BY" in tail:
        assert parallel.data() == serial.data()
    elif "LIMIT" in tail:
        assert len(parallel.data()) == len(serial.data())
    else:
        assert sorted(map(repr, parallel.data())) == sorted(map(repr, serial.data()))
    assert len(parallel.data()) > 0


def test_parameters_reach_the_workers(db):
    parallel, serial = both(db, "WHERE n.x >= $lo AND n.s = $s", "RETURN n.x AS x", {"lo": 11000, "s": "3"})
    assert parallel.data() == serial.data()
    assert sorted(r["x"] for r in parallel.data()) == [x for x in range(11000, NODES) if x % 13 == 3]


@pytest.mark.parametrize("chain,tail", [
    ("WHERE n.x > 5", "RETURN 10 / (n.x - 11000) AS q"),
    ("WHERE n.x + (CASE WHEN n.x = 9000 THEN true ELSE 0 END) > 0", "RETURN n.x AS x"),
])
def test_errors_in_workers_are_the_one_thread_errors(db, chain, tail):
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as parallel:
            tx.execute(f"MATCH (n:P) {chain} {tail}")
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError) as serial:
            tx.execute(f"MATCH (n:P) WITH n SKIP 0 {chain} {tail}")
    assert str(parallel.value) == str(serial.value)
    # The failed run left nothing behind: the next statement runs normally.
    with db.begin() as tx:
        assert tx.execute("MATCH (n:P) WHERE n.x % 1000 = 0 RETURN count(*) AS c").data() == [{"c": 12}]
