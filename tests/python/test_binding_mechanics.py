"""The binding's own mechanics over a scripted stand-in for the engine (`_pelmanor_double`):
object states and their errors, the checks' order, the writer lock and the interpreter lock,
thread binding and object lifetimes. The stand-in stores nothing; it records each engine call as an
event, and the `engine` fixture fails a test that reaches a database after it was closed."""

import threading
import time

import pytest


def wait_until(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


def run_in_thread(fn):
    box = {}

    def body():
        try:
            box["value"] = fn()
        except BaseException as e:  # noqa: BLE001 - handed to the test
            box["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join(10)
    assert not t.is_alive()
    return box


@pytest.fixture
def db(engine, tmp_path):
    database = engine.open(str(tmp_path / "db.pmdb"))
    engine.events()
    yield database
    database.close()


# --- Database -------------------------------------------------------------------------------------

def test_open_and_close(engine, tmp_path):
    path = str(tmp_path / "a.pmdb")
    database = engine.open(path)
    assert type(database) is engine.Database
    assert database.close() is None
    assert database.close() is None
    assert engine.events() == [f"open {path}", "close"]
    for method in (database.flush, database.begin, database.bulk_writer):
        with pytest.raises(RuntimeError, match="^database is closed$"):
            method()


def test_open_failure_is_pelmanor_error(engine):
    engine.fail("open", "database is locked: /x.pmdb")
    with pytest.raises(engine.PelmanorError) as info:
        engine.open("/x.pmdb")
    assert info.value.args == ("database is locked: /x.pmdb",)


def test_flush_always_checkpoints_and_reports_failure(engine, db):
    assert db.flush() is None
    engine.fail("checkpoint", "I/O error: disk full")
    with pytest.raises(engine.PelmanorError, match="^I/O error: disk full$"):
        db.flush()
    assert engine.events() == ["checkpoint", "checkpoint"]
    db.flush()  # still open


def test_close_checkpoints_only_unsaved_changes(engine, db):
    db.close()
    assert engine.events() == ["close"]


def test_close_closes_even_when_its_checkpoint_fails(engine, db):
    tx = db.begin()
    tx.commit()
    engine.events()
    engine.fail("checkpoint", "I/O error: gone")
    with pytest.raises(engine.PelmanorError, match="^I/O error: gone$"):
        db.close()
    assert engine.events() == ["checkpoint", "close with checkpoint"]
    with pytest.raises(RuntimeError, match="database is closed"):
        db.begin()


def test_with_block_closes_and_propagates(engine, tmp_path):
    with pytest.raises(KeyError):
        with engine.open(str(tmp_path / "w.pmdb")) as database:
            assert database.__exit__(None, None, None) is False
            raise KeyError("x")
    assert engine.events()[-1] == "close"


# --- Transaction ----------------------------------------------------------------------------------

def test_execute_routes_parameters_and_dialect(engine, db):
    tx = db.begin()
    r = tx.execute("MATCH (n) RETURN n")
    assert r.columns == ["query", "param_count"]
    assert r.data() == [{"query": "MATCH (n) RETURN n", "param_count": None}]
    assert r.stats == {}
    assert tx.execute("Q", {}).data()[0]["param_count"] == 0
    tx.execute("Q", None, "cypher")
    tx.execute(query="G", dialect="gql")
    tx.execute("P", params={"b": [1, {"c": None}], "a": True})
    assert engine.events() == [
        "begin",
        "execute MATCH (n) RETURN n params=none dialect=cypher",
        "execute Q params=Map({}) dialect=cypher",
        "execute Q params=none dialect=cypher",
        "execute G params=none dialect=gql",
        'execute P params=Map({"a": Bool(true), "b": List([Int(1), Map({"c": Null})])}) dialect=cypher',
    ]
    tx.abort()


def test_statistics_hold_non_zero_counters_in_order(db):
    tx = db.begin()
    r = tx.execute("S", {"constraints_removed": 1, "labels_added": 2, "nodes_created": 3, "properties_set": 0})
    assert list(r.stats.items()) == [("nodes_created", 3), ("labels_added", 2), ("constraints_removed", 1)]
    tx.abort()


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((123,), {}, TypeError, "'int' object is not an instance of 'str'"),
    (("q", [1]), {}, TypeError, "'list' object is not an instance of 'dict'"),
    (("q", None, 5), {}, TypeError, "'int' object is not an instance of 'str'"),
    # parameters are converted before the dialect is tested
    (("q", {1: 2}), {"dialect": "GQL"}, TypeError, "'int' object is not an instance of 'str'"),
    (("q", {"a": (1,)}), {"dialect": "GQL"}, TypeError, "cannot convert tuple to Cypher value"),
    (("q", {"a": 2**63}), {}, OverflowError, None),
    (("q",), {"dialect": "GQL"}, "PelmanorError", "unknown dialect 'GQL' \u2014 expected 'cypher' or 'gql'"),
    (("q",), {"dialect": "Cypher"}, "PelmanorError", "unknown dialect 'Cypher' \u2014 expected 'cypher' or 'gql'"),
])
def test_execute_argument_errors_come_first(engine, db, args, kwargs, error, message):
    if error == "PelmanorError":
        error = engine.PelmanorError
    tx = db.begin()
    engine.events()
    for state in ("active", "finished"):
        with pytest.raises(error) as info:
            tx.execute(*args, **kwargs)
        if message is not None:
            assert str(info.value) == message
        tx.commit() if state == "active" else None
    assert engine.events() == ["commit"]  # the statement never reached the engine


def test_execute_on_finished_transaction(db):
    tx = db.begin()
    tx.abort()
    with pytest.raises(RuntimeError, match="^transaction already finished$"):
        tx.execute("q")


def test_failed_statement_keeps_the_transaction(engine, db):
    tx = db.begin()
    with pytest.raises(engine.PelmanorError) as info:
        tx.execute("fail: syntax error at position 3: unexpected token")
    assert info.value.args == ("syntax error at position 3: unexpected token",)
    assert tx.execute("ok").row_count == 1
    tx.commit()


def test_commit_and_abort_states(engine, db):
    tx = db.begin()
    assert tx.commit() is None
    with pytest.raises(RuntimeError, match="^transaction already finished$"):
        tx.commit()
    assert tx.abort() is None
    assert engine.events() == ["begin", "commit"]


def test_failed_commit_finishes_and_frees_the_writer(engine, db):
    tx = db.begin()
    engine.fail("commit", "I/O error: sync failed")
    with pytest.raises(engine.PelmanorError, match="^I/O error: sync failed$"):
        tx.commit()
    with pytest.raises(RuntimeError, match="already finished"):
        tx.commit()
    db.begin().abort()


def test_context_manager(engine, db):
    with db.begin() as tx:
        tx.execute("a")
    with pytest.raises(ZeroDivisionError):
        with db.begin() as tx:
            1 / 0
    with db.begin() as tx:
        tx.commit()
    assert tx.__exit__(None, None, None) is False
    events = engine.events()
    assert events == ["begin", "execute a params=none dialect=cypher", "commit", "begin", "rollback",
                      "begin", "commit"]


def test_released_transaction_rolls_back_and_frees_the_writer(engine, db):
    tx = db.begin()
    del tx
    tx = db.begin()
    tx.abort()
    assert engine.events() == ["begin", "rollback", "begin", "rollback"]


def test_query_result_outlives_transaction_and_database(db):
    tx = db.begin()
    r = tx.execute("kept")
    tx.commit()
    db.close()
    assert r.data() == [{"query": "kept", "param_count": None}]


# --- the writer lock, threads and lifetimes --------------------------------------------------------

def test_second_writer_on_the_same_thread_fails_instead_of_hanging(engine, db):
    tx = db.begin()
    for method in (db.begin, db.bulk_writer):
        with pytest.raises(RuntimeError, match="already holds the database's writer"):
            method()
    tx.commit()
    bw = db.bulk_writer()
    with pytest.raises(RuntimeError, match="already holds the database's writer"):
        db.begin()
    bw.abort()


def test_begin_waits_for_another_thread_without_blocking_python(engine, db):
    tx = db.begin()
    done = []

    def second():
        t2 = db.begin()  # waits until the first transaction ends
        done.append(True)
        t2.commit()

    t = threading.Thread(target=second)
    t.start()
    # This thread keeps running Python while the other waits: the wait released the interpreter lock.
    assert wait_until(lambda: engine.writer_waiters() == 1)
    assert not done
    # Other calls on the Database do not queue behind the wait.
    db.flush()
    with pytest.raises(RuntimeError, match="cannot close the database while"):
        db.close()
    tx.commit()
    t.join(10)
    assert done == [True]
    assert engine.events() == ["begin", "checkpoint", "commit", "begin", "commit"]


def test_close_is_refused_while_a_writer_is_open(engine, db):
    tx = db.begin()
    with pytest.raises(RuntimeError, match="^cannot close the database while a Transaction or BulkWriter is active"):
        db.close()
    tx.execute("still usable")
    tx.commit()
    db.close()
    assert engine.events()[-2:] == ["checkpoint", "close"]


def test_released_database_stays_open_for_its_transaction(engine, tmp_path):
    database = engine.open(str(tmp_path / "r.pmdb"))
    tx = database.begin()
    del database
    assert "close" not in " ".join(engine.events())
    tx.execute("after release")
    tx.commit()
    del tx
    assert engine.events()[-1] == "close with checkpoint"


def test_transaction_is_bound_to_its_thread(engine, db):
    tx = db.begin()
    for call in (lambda: tx.execute("x"), tx.commit, tx.abort, tx.__enter__):
        box = run_in_thread(call)
        error = box["error"]
        # An ordinary error: `except Exception` in a worker thread catches it.
        assert type(error) is RuntimeError
        assert str(error) == "pelmanor.Transaction may be used only by the thread that created it"
    tx.commit()
    assert engine.events() == ["begin", "commit"]


def test_transaction_released_on_another_thread_frees_the_writer(engine, db):
    holder = [db.begin()]
    run_in_thread(lambda: holder.pop())
    db.begin().abort()
    assert engine.events() == ["begin", "rollback", "begin", "rollback"]


# --- BulkWriter -----------------------------------------------------------------------------------

def test_bulk_writes(engine, db):
    bw = db.bulk_writer()
    assert bw.create_node(["Person", "Admin"], {"b": 1, "a": [True, 2.5]}) == 0
    assert bw.create_node(("Person",)) == 1
    assert bw.create_node(labels=[], properties=None) == 2
    assert bw.create_edge(0, 1, "KNOWS", {"since": 2020}) == 0
    assert bw.create_index("i", "Person", "name") is None
    assert bw.create_edge_index("e", "KNOWS") is None
    assert bw.create_edge_index(name="f", edge_type="KNOWS", property="since") is None
    assert bw.drop_edge_index("e") is None
    with pytest.raises(engine.PelmanorError, match="^source node node#99 not found$"):
        bw.create_edge(99, 0, "KNOWS")
    assert bw.commit() is None
    assert engine.events() == [
        "bulk begin",
        'node [Person,Admin] Map({"a": List([Bool(true), Float(2.5)]), "b": Int(1)})',
        "node [Person] Map({})",
        "node [] Map({})",
        'edge 0->1 KNOWS Map({"since": Int(2020)})',
        "index i Person name",
        "edge index e KNOWS <none>",
        "edge index f KNOWS since",
        "drop edge index e",
        "durable",
        "bulk end",
    ]


def test_bulk_creating_calls_take_keywords_and_positions_alike(engine, db):
    bw = db.bulk_writer()
    assert bw.create_node(labels=["A"], properties={"x": 1}) == 0
    assert bw.create_node(["B"], properties=None) == 1
    assert bw.create_edge(source=0, target=1, edge_type="T", properties={"w": 2}) == 0
    assert bw.create_edge(1, 0, edge_type="T") == 1
    assert bw.create_edge(0, 0, "T", None) == 2
    bw.commit()
    assert engine.events() == [
        "bulk begin",
        'node [A] Map({"x": Int(1)})',
        "node [B] Map({})",
        'edge 0->1 T Map({"w": Int(2)})',
        "edge 1->0 T Map({})",
        "edge 0->0 T Map({})",
        "durable",
        "bulk end",
    ]


@pytest.mark.parametrize("call, error, message, note", [
    (lambda bw: bw.create_node("Person"), TypeError, "a str cannot be taken as a sequence of labels",
     "labels"),
    (lambda bw: bw.create_node(5), TypeError, "'int' object is not an instance of 'Sequence'", "labels"),
    (lambda bw: bw.create_node(["A", 1]), TypeError, "'int' object is not an instance of 'str'", "labels"),
    (lambda bw: bw.create_node([], [("a", 1)]), TypeError, "'list' object is not an instance of 'dict'",
     "properties"),
    (lambda bw: bw.create_node([], {1: 1}), TypeError, "'int' object is not an instance of 'str'",
     "properties"),
    (lambda bw: bw.create_node([], {"a": (1,)}), TypeError, "cannot convert tuple to property value", None),
    (lambda bw: bw.create_node([], {"a": b"x"}), TypeError, "cannot convert bytes to property value", None),
    (lambda bw: bw.create_edge(2**63, 0, "T"), OverflowError, None, None),
    (lambda bw: bw.create_edge(0, "1", "T"), TypeError, "'str' object is not an instance of 'int'", "target"),
    (lambda bw: bw.create_edge(0, 1, None), TypeError, "'None' is not an instance of 'str'", "edge_type"),
    (lambda bw: bw.create_index("i", "L", None), TypeError, "'None' is not an instance of 'str'", "property"),
    (lambda bw: bw.create_edge_index("i", "T", 3), TypeError, "'int' object is not an instance of 'str'",
     "property"),
    (lambda bw: bw.drop_edge_index(), TypeError, None, None),
    (lambda bw: bw.create_node(), TypeError, "missing required argument 'labels'", None),
    (lambda bw: bw.create_node([], {}, 1), TypeError, "at most 2 arguments", None),
    (lambda bw: bw.create_edge(0, 1), TypeError, "missing required argument 'edge_type'", None),
    (lambda bw: bw.create_edge(0, 1, "T", {}, 5), TypeError, "at most 4 arguments", None),
    (lambda bw: bw.create_edge(0, 1, "T", colour=1), TypeError, "'colour' is an invalid keyword", None),
    (lambda bw: bw.create_edge(0, 1, "T", edge_type="U"), TypeError, "argument for create_edge() given by name",
     None),
])
def test_bulk_argument_errors_win_over_finished(engine, db, call, error, message, note):
    bw = db.bulk_writer()
    for _ in ("active", "finished"):
        with pytest.raises(error) as info:
            call(bw)
        if message is not None:
            assert message in str(info.value)
        if note is not None:
            assert info.value.__notes__ == [f"while processing '{note}'"]
        bw.abort()
    assert engine.events() == ["bulk begin", "bulk end"]


def test_bulk_finished_states(engine, db):
    bw = db.bulk_writer()
    bw.commit()
    for call in (bw.commit, lambda: bw.create_node([]), lambda: bw.drop_edge_index("x")):
        with pytest.raises(RuntimeError, match="^bulk writer already finished$"):
            call()
    assert bw.abort() is None


def test_bulk_commit_failure_keeps_the_session(engine, db):
    bw = db.bulk_writer()
    engine.fail("durable", "I/O error: no space")
    with pytest.raises(engine.PelmanorError, match="^I/O error: no space$"):
        bw.commit()
    assert bw.create_node([]) == 0
    bw.commit()
    assert engine.events() == ["bulk begin", "durable", "node [] Map({})", "durable", "bulk end"]


def test_bulk_context_manager(engine, db):
    with db.bulk_writer() as bw:
        bw.create_node([])
    with pytest.raises(ValueError):
        with db.bulk_writer():
            raise ValueError
    with db.bulk_writer() as bw:
        bw.abort()
    with pytest.raises(RuntimeError, match="^bulk writer already finished$"):
        with db.bulk_writer() as bw:
            bw.commit()
    events = engine.events()
    assert events == ["bulk begin", "node [] Map({})", "durable", "bulk end",
                      "bulk begin", "bulk end",
                      "bulk begin", "bulk end",
                      "bulk begin", "durable", "bulk end"]


def test_bulk_writer_is_thread_bound_and_released_anywhere(engine, db):
    bw = db.bulk_writer()
    box = run_in_thread(lambda: bw.create_node([]))
    assert type(box["error"]) is RuntimeError
    assert str(box["error"]) == "pelmanor.BulkWriter may be used only by the thread that created it"
    holder = [bw]
    del bw
    run_in_thread(lambda: holder.pop())
    db.begin().abort()
    assert engine.events() == ["bulk begin", "bulk end", "begin", "rollback"]


def test_close_after_bulk_session_checkpoints(engine, db):
    db.bulk_writer().abort()
    db.close()
    assert engine.events() == ["bulk begin", "bulk end", "checkpoint", "close"]


# --- internal failures ----------------------------------------------------------------------------

def is_internal_failure(error):
    return type(error).__name__ == "InternalError" and not isinstance(error, Exception)


def test_internal_failure_poisons_the_transaction(engine, db):
    tx = db.begin()
    engine.fail("execute", "!throw")
    with pytest.raises(BaseException) as info:
        tx.execute("x")
    assert is_internal_failure(info.value)
    assert str(info.value) == "internal failure: scripted failure of execute"
    for call in (lambda: tx.execute("y"), tx.commit, tx.abort):
        with pytest.raises(RuntimeError, match="^lock poisoned$"):
            call()
    del call, tx  # still rolled back, so the writer is free again
    db.begin().abort()
    assert engine.events() == ["begin", "execute x params=none dialect=cypher", "rollback", "begin", "rollback"]


def test_internal_failure_poisons_the_database_but_release_still_closes(engine, tmp_path):
    database = engine.open(str(tmp_path / "p.pmdb"))
    engine.fail("checkpoint", "!throw")
    with pytest.raises(BaseException) as info:
        database.flush()
    assert is_internal_failure(info.value)
    for call in (database.flush, database.begin, database.close):
        with pytest.raises(RuntimeError, match="^lock poisoned$"):
            call()
    del call, database
    assert engine.events()[-1] == "close"


def test_internal_failure_while_waiting_for_the_writer_leaves_no_claim(engine, db):
    engine.fail("begin", "!throw")
    with pytest.raises(BaseException) as info:
        db.begin()
    assert is_internal_failure(info.value)
    db.begin().commit()  # the database lock was not held during the wait, so it is not poisoned
    db.close()  # and no writer is counted any more
    assert engine.events() == ["begin", "commit", "checkpoint", "close"]
