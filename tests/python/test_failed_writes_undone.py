"""A statement or call that fails leaves nothing behind, whatever the failure and wherever it is noticed.

Ctrl-C: real SIGINTs sent from the test to a child process while its statement runs a long call, of the kinds
that look for an interruption only late or not at all (a writing procedure, an algorithm's write-back, a
generator of rows, nested subqueries). The statement raises KeyboardInterrupt from `execute`, none of its
writes is left, and the transaction goes on and commits the statements before and after it.

Failed calls: a job name submitted again with a statement that fails keeps the job registered before, and an
import of a document that is cut short or is not XML fails with a clear error and creates nothing."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import pelmanor
from query_helpers import db, error_of, rows  # noqa: F401 (db is a fixture)

CHILD = textwrap.dedent("""
    import json, signal, sys, time
    import pelmanor

    # Ctrl-C raises KeyboardInterrupt even when the test run was started with SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    path, setup, query, params = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3], json.loads(sys.argv[4])
    db = pelmanor.open(path)
    for statement in setup:
        with db.begin() as tx:
            tx.execute(statement)
    tx = db.begin()
    tx.execute("CREATE (:Before)")
    print("running", flush=True)
    started = time.monotonic()
    try:
        tx.execute(query, params)
        outcome = "finished"
    except KeyboardInterrupt:
        outcome = "interrupted"
    took = time.monotonic() - started
    # What the transaction sees right after: the interrupted statement left nothing.
    seen = tx.execute("MATCH (n) RETURN labels(n)[0] AS l, count(*) AS c ORDER BY l").data()
    edges = tx.execute("MATCH ()-[r]->() RETURN count(r) AS c").data()[0]["c"]
    marked = tx.execute("MATCH (n) WHERE n.score IS NOT NULL RETURN count(n) AS c").data()[0]["c"]
    tx.execute("CREATE (:After)")
    tx.commit()
    db.close()
    print(json.dumps({"outcome": outcome, "took": took, "seen": seen, "edges": edges, "marked": marked}),
          flush=True)
""")


def graph_summary(path):
    db = pelmanor.open(path)
    try:
        return (rows(db, "MATCH (n) RETURN labels(n)[0] AS l, count(*) AS c ORDER BY l"),
                rows(db, "MATCH ()-[r]->() RETURN count(r) AS c")[0]["c"],
                rows(db, "MATCH (n) WHERE n.score IS NOT NULL RETURN count(n) AS c")[0]["c"])
    finally:
        db.close()


# A graph for the algorithm to read: committed before the interrupted statement, so it stays.
SETUP_GRAPH = ["UNWIND range(1, 100000) AS i CREATE (:G {i: 2 * i - 1})-[:E]->(:G {i: 2 * i})"]

# Each runs for more than half a second on a fast machine (the complete graph: 9M relationships), far past
# the signal; each writes (or has written) before its long part.
LONG_CALLS = [
    pytest.param([], "CALL apoc.generate.complete(3000, 'W', 'R')", {}, id="writing-procedure"),
    pytest.param(SETUP_GRAPH, "CALL pelmanor.pageRank.write({writeProperty: 'score', maxIterations: 2000, "
                              "tolerance: 0.0})", {}, id="algorithm-write-back"),
    pytest.param([], "CREATE (:W) WITH 1 AS one CALL apoc.load.json($file) YIELD value RETURN count(value)",
                 {"file": "BIG_JSON"}, id="row-generator"),
    pytest.param([], "CALL { CREATE (:W) } CALL { CALL { CALL apoc.generate.complete(3000, 'W', 'R') } } "
                     "RETURN 1", {}, id="nested-subqueries"),
]


@pytest.fixture(scope="module")
def big_json(tmp_path_factory):
    """Three million small JSON documents, one per line, for a row generator that reads them."""
    path = tmp_path_factory.mktemp("json") / "big.jsonl"
    with open(path, "w") as f:
        line = '{"a": 1, "b": [1, 2, 3], "c": "some text"}\n'
        f.write(line * 3_000_000)
    return str(path)


@pytest.mark.parametrize("setup,query,params", LONG_CALLS)
def test_sigint_during_a_long_call_undoes_the_statement(tmp_path, big_json, setup, query, params):
    import json
    path = str(tmp_path / "int.pmdb")
    params = {k: (big_json if v == "BIG_JSON" else v) for k, v in params.items()}
    child = subprocess.Popen([sys.executable, "-c", CHILD, path, json.dumps(setup), query, json.dumps(params)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "running", child.stderr.read()
        time.sleep(0.1)  # well inside the statement
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    assert child.returncode == 0, err
    report = json.loads(out.strip().splitlines()[-1])
    print(f"\n{query[:50]}: interrupted call ended after {report['took']:.2f} s")
    assert report["outcome"] == "interrupted", report
    setup_nodes = [{"l": "G", "c": 200000}] if setup else []
    setup_edges = 100000 if setup else 0
    # Right after the interruption, inside the transaction, and after its commit: only what came before.
    assert (report["seen"], report["edges"], report["marked"]) == (
        sorted(setup_nodes + [{"l": "Before", "c": 1}], key=lambda r: r["l"]), setup_edges, 0)
    assert graph_summary(path) == (
        sorted(setup_nodes + [{"l": "After", "c": 1}, {"l": "Before", "c": 1}], key=lambda r: r["l"]),
        setup_edges, 0)


JOB = "YIELD name, done, cancelled RETURN name, done, cancelled"


@pytest.mark.parametrize("statement,error", [
    pytest.param("RETURN (", "syntax error", id="does-not-parse"),
    pytest.param("RETURN nowhere", "syntax error at position 0: Variable `nowhere` not defined",
                 id="fails-validation"),
    pytest.param("CREATE (:F) WITH 1 AS x RETURN 1 / 0", "type error: division by zero", id="fails-at-run"),
])
def test_a_failed_resubmit_keeps_the_registered_job(db, statement, error):
    try:
        assert rows(db, "CALL apoc.periodic.submit('j', 'CREATE (:First)') " + JOB) == [
            {"name": "j", "done": True, "cancelled": False}]
        before = rows(db, "CALL apoc.periodic.list() " + JOB)
        got = error_of(db, "CALL apoc.periodic.submit('j', $s)", {"s": statement})
        assert got.startswith(error), got
        # The registry is as it was: the first job, not cancelled; nothing of the failed statement stays.
        assert rows(db, "CALL apoc.periodic.list() " + JOB) == before == [
            {"name": "j", "done": True, "cancelled": False}]
        assert rows(db, "MATCH (n) RETURN labels(n) AS l") == [{"l": ["First"]}]
        # A resubmit that succeeds still replaces it.
        rows(db, "CALL apoc.periodic.submit('j', 'RETURN 2')")
        assert rows(db, "CALL apoc.periodic.list() " + JOB) == [{"name": "j", "done": True, "cancelled": False}]
    finally:
        for job in rows(db, "CALL apoc.periodic.list() YIELD name RETURN name"):
            rows(db, "CALL apoc.periodic.cancel($n)", {"n": job["name"]})


def registries(db):
    """Everything the registries hold, in the order the procedures list it."""
    return (rows(db, "CALL apoc.trigger.list() YIELD name, query, paused RETURN name, query, paused"),
            rows(db, "CALL apoc.periodic.list() " + JOB),
            rows(db, "CALL apoc.static.list() YIELD key, value RETURN key, value"))


@pytest.fixture
def registry_state(db):
    rows(db, "CALL apoc.trigger.add('t1', 'RETURN 0', {}) YIELD name RETURN name")
    rows(db, "CALL apoc.trigger.add('t2', 'RETURN 0', {}) YIELD name RETURN name")
    rows(db, "CALL apoc.periodic.submit('j1', 'RETURN 0') YIELD name RETURN name")
    rows(db, "CALL apoc.static.set('k1', 'old') YIELD value RETURN value")
    yield db
    rows(db, "CALL apoc.trigger.removeAll()")
    for job in rows(db, "CALL apoc.periodic.list() YIELD name RETURN name"):
        rows(db, "CALL apoc.periodic.cancel($n)", {"n": job["name"]})
    for entry in rows(db, "CALL apoc.static.list() YIELD key RETURN key"):
        rows(db, "CALL apoc.static.set($k, null)", {"k": entry["key"]})


# Each changes a registry for its first input row and fails at its second (or inside a job's statement).
FAILING_REGISTRY_CALLS = [
    pytest.param("UNWIND [1, 0] AS x CALL apoc.trigger.add('t' + x, 'RETURN ' + (1 / x), {}) YIELD name "
                 "RETURN name", id="trigger-add"),
    pytest.param("UNWIND [1, 0] AS x CALL apoc.trigger.install('db', 'new' + (1 / x), 'RETURN 1', {}) YIELD name "
                 "RETURN name", id="trigger-install-new-name"),
    pytest.param("UNWIND [1, 0] AS x CALL apoc.trigger.remove('t' + (1 / x)) YIELD name RETURN name",
                 id="trigger-remove"),
    pytest.param("UNWIND [1, 0] AS x CALL apoc.trigger.pause('t' + (1 / x)) YIELD name RETURN name",
                 id="trigger-pause"),
    pytest.param("UNWIND [1, 0] AS x CALL apoc.static.set('k' + x, 1 / x) YIELD value RETURN value",
                 id="static-set"),
    pytest.param("UNWIND [1, 0] AS x CALL apoc.static.set('fresh' + (1 / x), 1) YIELD value RETURN value",
                 id="static-set-new-key"),
    pytest.param("UNWIND [1, 0] AS x CALL apoc.periodic.submit('j' + x, 'RETURN ' + (1 / x)) YIELD name "
                 "RETURN name", id="periodic-submit"),
    pytest.param("UNWIND [1, 0] AS x CALL apoc.periodic.cancel('j' + (1 / x)) YIELD name RETURN name",
                 id="periodic-cancel"),
    pytest.param("CALL apoc.periodic.submit('n', 'CALL apoc.static.set(\"k1\", 2) YIELD value "
                 "CALL apoc.trigger.remove(\"t2\") YIELD name CALL apoc.periodic.cancel(\"j1\") YIELD cancelled "
                 "RETURN 1 / 0')", id="job-statement-changing-registries"),
]


@pytest.mark.parametrize("query", FAILING_REGISTRY_CALLS)
def test_a_failed_call_changes_no_registry(registry_state, query):
    db = registry_state
    before = registries(db)
    with db.begin() as tx:
        tx.execute("CREATE (:Before)")
        with pytest.raises(pelmanor.PelmanorError):
            tx.execute(query)
        tx.execute("CREATE (:After)")
    assert registries(db) == before
    assert rows(db, "MATCH (n) RETURN labels(n)[0] AS l ORDER BY l") == [{"l": "After"}, {"l": "Before"}]
    # Registration order too: removeAll hands the triggers back in it.
    assert rows(db, "CALL apoc.trigger.removeAll() YIELD name RETURN collect(name) AS names") == [
        {"names": ["t1", "t2"]}]


GRAPHML_HEAD = '<?xml version="1.0"?><graphml><graph><node id="a"><data key="x">1</data></node>'
BROKEN_DOCUMENTS = [
    pytest.param("graphml", GRAPHML_HEAD + '<node id="b"><data key="x">v',
                 "the document ends inside the open element <data>", id="graphml-cut-in-data"),
    pytest.param("graphml", GRAPHML_HEAD + '<node id="b"/>', "the document ends inside the open element <graph>",
                 id="graphml-cut-between-elements"),
    pytest.param("graphml", "id,name\n1,alice\n", "text outside the root element at byte 0", id="graphml-csv-text"),
    pytest.param("graphml", "", "the document has no root element", id="graphml-empty"),
    pytest.param("graphml", GRAPHML_HEAD + "</graph></graphml><graphml/>", "a second top-level element <graphml>",
                 id="graphml-two-roots"),
    pytest.param("graphml", GRAPHML_HEAD + "</graph></graphml> trailing words", "text outside the root element",
                 id="graphml-trailing-text"),
    pytest.param("xml", "<doc><p>one</p><p>two", "the document ends inside the open element <p>", id="xml-cut"),
    pytest.param("xml", "just some words, no markup", "text outside the root element at byte 0", id="xml-plain-text"),
    pytest.param("xml", "<!-- only a comment -->", "the document has no root element", id="xml-no-root"),
    pytest.param("xml", "<a/><b/>", "a second top-level element <b>", id="xml-two-roots"),
    pytest.param("xml", "<![CDATA[x]]><a/>", "CDATA section outside the root element", id="xml-cdata-outside"),
]


@pytest.mark.parametrize("kind,text,reason", BROKEN_DOCUMENTS)
def test_an_import_of_a_broken_document_fails_and_creates_nothing(db, tmp_path, kind, text, reason):
    f = tmp_path / f"doc.{kind}"
    f.write_text(text, encoding="utf-8")
    with db.begin() as tx:
        tx.execute("CREATE (:Before)")
        with pytest.raises(pelmanor.PelmanorError) as info:
            tx.execute(f"CALL apoc.import.{kind}($f)", {"f": str(f)})
        assert str(info.value).startswith(f"runtime error: apoc.import.{kind}: XML parse error: {reason}"), \
            str(info.value)
        assert tx.execute("MATCH (n) RETURN labels(n) AS l").data() == [{"l": ["Before"]}]
        tx.execute("CREATE (:After)")
    assert rows(db, "MATCH (n) RETURN labels(n)[0] AS l ORDER BY l") == [{"l": "After"}, {"l": "Before"}]


@pytest.mark.parametrize("kind,text", [
    pytest.param("graphml", "\ufeff" + GRAPHML_HEAD + "</graph></graphml>\n<!-- done -->\n", id="graphml-bom-comment"),
    pytest.param("xml", '<?xml version="1.0"?>\n<!DOCTYPE doc>\n<doc> x </doc>\n\n', id="xml-prolog"),
])
def test_a_whole_document_with_prolog_and_trailing_space_imports(db, tmp_path, kind, text):
    f = tmp_path / f"ok.{kind}"
    f.write_text(text, encoding="utf-8")
    rows(db, f"CALL apoc.import.{kind}($f)", {"f": str(f)})
    assert rows(db, "MATCH (n) RETURN count(n) > 0 AS some") == [{"some": True}]
