"""A statement that fails or is interrupted leaves every process-wide registry as it found it: static values,
triggers, jobs, the graph catalog (projections, drops, mutated and dropped node properties) and the pipeline
catalog, whether the registry was called at the top level, from a statement-running procedure or from a
job's statement. A statement that succeeds keeps its registry changes, also when its transaction aborts."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

import pelmanor
import registry_state
from child_process import child_script
from registry_state import CHANGES, chain

FAIL = "RETURN 1 / (c - c) AS x"
SUCCEED = "RETURN c AS x"
# Long enough that only a signal or a time box ends it.
LONG = "UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b WITH c, count(*) AS m RETURN m + c AS x"

REGISTRIES = [pytest.param(name, id=name.replace(" ", "-")) for name in CHANGES]


@pytest.fixture
def db(tmp_path):
    d = pelmanor.open(str(tmp_path / "g.pmdb"))
    registry_state.set_up(d)
    yield d
    registry_state.clear(d)
    d.close()


# How a statement reaches the registry calls: (statement, parameters) from the chained calls.
def top_level(calls, end):
    return chain(calls, end), {}


def in_do_it(calls, end):
    return "CALL apoc.cypher.doIt($inner, {}) YIELD value WITH count(*) AS c " + end, {"inner": chain(calls, SUCCEED)}


def failing_in_do_it(calls, end):
    return "CALL apoc.cypher.doIt($inner, {}) YIELD value RETURN value", {"inner": chain(calls, FAIL)}


def in_job(calls, end):
    return "CALL apoc.periodic.submit('jx', $inner) YIELD name WITH count(*) AS c " + end, \
        {"inner": chain(calls, SUCCEED)}


def failing_in_job(calls, end):
    return "CALL apoc.periodic.submit('jx', $inner) YIELD name RETURN name", {"inner": chain(calls, FAIL)}


def in_run_many(calls, end):
    return "CALL apoc.cypher.runMany($inner, {}) YIELD row WITH count(*) AS c " + end, \
        {"inner": chain(calls, SUCCEED) + ";\nRETURN 1 AS one;"}


FAILING = [
    pytest.param(top_level, id="top-level"),
    pytest.param(in_do_it, id="doIt-then-fail"),
    pytest.param(failing_in_do_it, id="failing-doIt"),
    pytest.param(in_job, id="job-then-fail"),
    pytest.param(failing_in_job, id="failing-job"),
    pytest.param(in_run_many, id="runMany-then-fail"),
]


@pytest.mark.parametrize("registry", REGISTRIES)
@pytest.mark.parametrize("reach", FAILING)
def test_a_failing_statement_leaves_the_registries_as_they_were(db, registry, reach):
    before = registry_state.state(db)
    query, params = reach(CHANGES[registry], FAIL)
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError, match="division by zero"):
            tx.execute(query, params)
        # The transaction goes on and sees the registries as they were.
        assert tx.execute("RETURN 1 AS one").data() == [{"one": 1}]
    assert registry_state.state(db) == before


@pytest.mark.parametrize("registry", REGISTRIES)
def test_a_nested_statement_past_its_time_box_leaves_the_registries_as_they_were(db, registry):
    before = registry_state.state(db)
    with db.begin() as tx:
        with pytest.raises(pelmanor.PelmanorError, match="timed out"):
            tx.execute("CALL apoc.cypher.runTimeboxed($inner, {}, 300) YIELD value RETURN value",
                       {"inner": chain(CHANGES[registry], LONG)})
    assert registry_state.state(db) == before


SUCCEEDING = [
    pytest.param(top_level, id="top-level"),
    pytest.param(in_do_it, id="doIt"),
    pytest.param(in_job, id="job"),
    pytest.param(in_run_many, id="runMany"),
]


@pytest.mark.parametrize("registry", REGISTRIES)
@pytest.mark.parametrize("reach", SUCCEEDING)
def test_a_statement_that_succeeds_keeps_its_changes_when_its_transaction_aborts(db, tmp_path, registry, reach):
    query, params = reach(CHANGES[registry], SUCCEED)
    # The same changes in a second database of the same process, committed: what the registries must hold.
    other = pelmanor.open(str(tmp_path / "other.pmdb"))
    try:
        before = registry_state.state(db)
        with db.begin() as tx:
            tx.execute(query, params)
            tx.abort()
        kept = registry_state.state(db)
        assert kept != before
        # The graph catalog is per database, the other registries are the process's: set up afresh and run the
        # changes again in a committed transaction; they must end the same.
        registry_state.clear(db)
        registry_state.set_up(other)
        with other.begin() as tx:
            tx.execute(query, params)
        expected = registry_state.state(other)
        registry_state.clear(other)
    finally:
        other.close()
    assert kept == expected


def test_a_failed_batch_takes_back_its_registry_changes_and_a_committed_one_keeps_them(db):
    before = registry_state.state(db)
    # Each batch sets a static value and adds a trigger named after its row; the first divides by zero.
    query = ("UNWIND [1, 2] AS one CALL { WITH one "
             "CALL apoc.static.set('b' + toString(one), one) YIELD value WITH one, count(*) AS c1 "
             "CALL apoc.trigger.add('bt' + toString(one), 'RETURN 1', {}) YIELD name WITH one, count(*) AS c2 "
             "RETURN 1 / (one - 1) AS x } IN TRANSACTIONS OF 1 ROW ON ERROR CONTINUE REPORT STATUS AS s "
             "RETURN one, s.committed AS ok")
    with db.begin() as tx:
        assert tx.execute(query).data() == [{"one": 1, "ok": False}, {"one": 2, "ok": True}]
    after = registry_state.state(db)
    assert after["static"] == sorted(before["static"] + [{"key": "b2", "value": 2}], key=lambda r: r["key"])
    assert after["triggers"] == sorted(before["triggers"] + [{"name": "bt2", "query": "RETURN 1", "paused": False}],
                                       key=lambda r: r["name"])
    assert {k: v for k, v in after.items() if k not in ("static", "triggers")} == \
        {k: v for k, v in before.items() if k not in ("static", "triggers")}


# The child sets up the registries of its own process, prints them, runs the statement until the parent's SIGINT
# stops it and prints them again.
CHILD = child_script("""
    import json
    sys.path.insert(0, sys.argv[2])
    import registry_state
    db = pelmanor.open(sys.argv[1])
    registry_state.set_up(db)
    print(json.dumps(registry_state.state(db)), flush=True)
    tx = db.begin()
    print("running", flush=True)
    try:
        tx.execute(sys.argv[3], json.loads(sys.argv[4]))
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    tx.abort()
    print(json.dumps(registry_state.state(db)), flush=True)
    db.close()
""")



@pytest.mark.parametrize("registry", REGISTRIES)
@pytest.mark.parametrize("reach", [pytest.param(top_level, id="top-level"), pytest.param(in_do_it, id="doIt"),
                                   pytest.param(in_job, id="job")])
def test_an_interrupted_statement_leaves_the_registries_as_they_were(tmp_path, registry, reach):
    calls = CHANGES[registry]
    if reach is top_level:
        query, params = top_level(calls, LONG)
    else:
        # The long part runs inside the nested statement, after its registry calls.
        query, params = reach(calls, SUCCEED)
        query, params = query.replace(" WITH count(*) AS c " + SUCCEED, " RETURN 1 AS done"), \
            {"inner": chain(calls, LONG)}
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(tmp_path / "g.pmdb"), os.path.dirname(os.path.abspath(__file__)),
         query, json.dumps(params)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        before = child.stdout.readline()
        assert child.stdout.readline() == "running\n"
        # The registry calls come first and take well under this; the count runs for minutes.
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    lines = out.splitlines()
    assert lines[0] == "interrupted", out
    assert json.loads(lines[1]) == json.loads(before)
