"""Ctrl-C and the time box stop a statement by the work it does, not by the rows it hands out. Each case
runs in a child process over a graph of 20,000 nodes: rows that a filter rejects one after another, rows
whose expressions each touch a list or a text of 100,000 elements, and procedures that write for a long
time. The child is sent a real SIGINT, or runs the statement inside a 100 ms time box, and must stop well
before the statement would end on its own, leaving nothing of what the statement did. The bounds are
generous (the machine running the tests may be loaded); the measured times are printed."""

import pytest

import pelmanor
from child_process import child_script, run_signalled_child

NODES = 20_000
# Every statement below runs for tens of seconds or more when nothing stops it.
STOP_BOUND_S = 2.0

CHILD = child_script("""
    db = pelmanor.open(sys.argv[1])
    tx = db.begin()
    tx.execute("CREATE (:Before)")
    statement, mode = sys.argv[2], sys.argv[3]
    print("running", flush=True)
    try:
        if mode == "box":
            started = time.monotonic()
            try:
                tx.execute("CALL apoc.cypher.runTimeboxed($statement, {}, 100) YIELD value RETURN value",
                           {"statement": statement})
                print("finished", time.monotonic() - started, flush=True)
            except pelmanor.PelmanorError as e:
                print("stopped", time.monotonic() - started, str(e).replace(" ", "_"), flush=True)
        else:
            tx.execute(statement)
            print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    # The transaction is usable and holds its earlier statement; nothing of the stopped one is left.
    def one(query):
        return list(tx.execute(query))[0]["c"]
    print("state", one("MATCH (n) RETURN count(n) AS c"), one("MATCH (n:N) RETURN count(n) AS c"),
          one("MATCH (n:N) RETURN sum(n.i) AS c"), one("MATCH ()-[r]->() RETURN count(r) AS c"),
          one("MATCH (b:Before) RETURN count(b) AS c"), flush=True)
    tx.abort()
    db.close()
""")

# What the graph holds after the child's own first statement, whatever the stopped one did.
UNCHANGED = f"state {NODES + 1} {NODES} {NODES * (NODES - 1) // 2} 0 1"

LIST_ROWS = "WITH range(1, 100000) AS l UNWIND range(1, 100000) AS i "
TEXT_ROWS = "WITH apoc.text.repeat('ab', 100000) AS s UNWIND range(1, 100000) AS i "

CASES = [
    # Filters over nested rows that reject every row: no row ever comes out.
    pytest.param("UNWIND range(1, 4000) AS x UNWIND range(1, 4000) AS y WITH x, y WHERE x = -y "
                 "RETURN count(*) AS c", id="unwind-filter"),
    pytest.param("MATCH (a:N), (b:N) WHERE a.i + b.i = -1 RETURN count(*) AS c", id="cartesian-filter"),
    pytest.param("MATCH (a:N) UNWIND range(1, 100000) AS x WITH a, x WHERE a.i = -x RETURN count(*) AS c",
                 id="unwind-over-nodes-filter"),
    pytest.param("UNWIND range(1, 4000) AS x UNWIND range(1, 4000) AS y WITH x, y SKIP 100000000 "
                 "RETURN count(*) AS c", id="skip-nested"),
    # Rows that each touch a long list or text.
    pytest.param(LIST_ROWS + "WITH l, i WHERE -i IN l RETURN count(*) AS c", id="in"),
    pytest.param(LIST_ROWS + "RETURN count(l[1..]) AS c", id="slice"),
    pytest.param(LIST_ROWS + "RETURN count(tail(l)) AS c", id="tail"),
    pytest.param(LIST_ROWS + "RETURN count(reverse(l)) AS c", id="reverse"),
    pytest.param(LIST_ROWS + "RETURN count(l + [i]) AS c", id="list-concat"),
    pytest.param(LIST_ROWS + "RETURN max(l) AS c", id="aggregate-max"),
    pytest.param(LIST_ROWS + "RETURN count(DISTINCT l) AS c", id="aggregate-count-distinct"),
    pytest.param(LIST_ROWS + "RETURN l, count(*) AS c", id="aggregate-list-key"),
    pytest.param(LIST_ROWS + "WITH DISTINCT l, i % 2 AS odd RETURN count(*) AS c", id="distinct-rows"),
    pytest.param(LIST_ROWS + "RETURN l AS x UNION RETURN [] AS x", id="union-distinct"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.max(l)) AS c", id="coll.max"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.min(l)) AS c", id="coll.min"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.sum(l)) AS c", id="coll.sum"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.avg(l)) AS c", id="coll.avg"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.sort(l)) AS c", id="coll.sort"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.reverse(l)) AS c", id="coll.reverse"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.remove(l, 0, 1)) AS c", id="coll.remove"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.insert(l, 0, 1)) AS c", id="coll.insert"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.set(l, 0, 1)) AS c", id="coll.set"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.zip(l, l)) AS c", id="coll.zip"),
    pytest.param(LIST_ROWS + "RETURN count(apoc.coll.containsSorted(l, -1)) AS c", id="coll.containsSorted"),
    pytest.param(TEXT_ROWS + "RETURN count(toUpper(s)) AS c", id="toUpper"),
    pytest.param(TEXT_ROWS + "RETURN count(replace(s, 'a', 'c')) AS c", id="replace"),
    pytest.param(TEXT_ROWS + "RETURN count(split(s, 'a')) AS c", id="split"),
    pytest.param(TEXT_ROWS + "WITH s, i WHERE s =~ '.*z' RETURN count(*) AS c", id="regex"),
    pytest.param(TEXT_ROWS + "RETURN count(apoc.text.replace(s, 'a', 'c')) AS c", id="text.replace"),
    pytest.param(TEXT_ROWS + "RETURN count(apoc.text.split(s, 'a')) AS c", id="text.split"),
    # Procedures whose own loops run long, and one per input row.
    pytest.param("CALL apoc.generate.ba(1500000, 3, 'G', 'T')", id="generate.ba"),
    pytest.param("CALL apoc.generate.ws(1000000, 10, 0.5, 'G', 'T')", id="generate.ws"),
    pytest.param("UNWIND range(1, 400) AS k CALL apoc.refactor.rename.label(CASE k % 2 WHEN 1 THEN 'N' "
                 "ELSE 'M' END, CASE k % 2 WHEN 1 THEN 'M' ELSE 'N' END) YIELD total RETURN count(*) AS c",
                 id="refactor.rename.label"),
    pytest.param("MATCH (n:N) WITH collect(n) AS ns UNWIND range(1, 400) AS k "
                 "CALL apoc.refactor.cloneNodes(ns) YIELD output RETURN count(*) AS c", id="refactor.cloneNodes"),
]


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("costly") / "g.pmdb")
    db = pelmanor.open(path)
    with db.bulk_writer() as w:
        for i in range(NODES):
            w.create_node(["N"], {"i": i})
    db.close()
    return path


@pytest.mark.parametrize("statement", CASES)
def test_sigint_stops_costly_rows_soon(graph, statement):
    lines, err, sent = run_signalled_child(CHILD, [graph, statement, "sigint"], signal_after=0.5)
    word, _, at = lines[0].partition(" ")
    assert word == "interrupted", "\n".join(lines) + err
    stopped_after = float(at) - sent
    print(f"\n{statement[:70]}: stopped {stopped_after * 1000:.0f} ms after the signal")
    assert stopped_after < STOP_BOUND_S
    assert lines[1] == UNCHANGED, "\n".join(lines) + err


@pytest.mark.parametrize("statement", CASES)
def test_time_box_stops_costly_rows_soon(graph, statement):
    lines, err, _ = run_signalled_child(CHILD, [graph, statement, "box"])
    word, _, rest = lines[0].partition(" ")
    took, _, message = rest.partition(" ")
    assert word == "stopped", "\n".join(lines) + err
    assert "timed_out" in message, message
    print(f"\n{statement[:70]}: answered {float(took) * 1000:.0f} ms after a 100 ms time box began")
    assert float(took) < STOP_BOUND_S
    assert lines[1] == UNCHANGED, "\n".join(lines) + err


# Reading one element of a long list held in a row, a map or a parameter costs the same whatever the
# list's length: 20,000 reads of a 1.5M-element list fit easily in a time box that copying the list for
# each read (about 30 GB of copies) could never meet.
@pytest.mark.parametrize("statement,params", [
    pytest.param("WITH range(0, 1499999) AS l UNWIND range(1, 20000) AS i RETURN sum(l[i]) AS s", None,
                 id="row"),
    pytest.param("WITH {l: range(0, 1499999)} AS m UNWIND range(1, 20000) AS i RETURN sum(m.l[i]) AS s", None,
                 id="map"),
    pytest.param("UNWIND range(1, 20000) AS i RETURN sum($l[i]) AS s", {"l": list(range(1_500_000))},
                 id="parameter"),
    pytest.param("WITH range(0, 1499999) AS l UNWIND range(1, 20000) AS i RETURN sum(l[i..i+1][0]) AS s", None,
                 id="slice"),
])
def test_reading_an_element_does_not_copy_the_list(tmp_path, statement, params):
    db = pelmanor.open(str(tmp_path / "db.pmdb"))
    tx = db.begin()
    boxed = ("CALL apoc.cypher.runTimeboxed($statement, $params, 20000) YIELD value RETURN value.s AS s")
    rows = list(tx.execute(boxed, {"statement": statement, "params": params or {}}))
    assert [r["s"] for r in rows] == [sum(range(1, 20001))]
    tx.abort()
    db.close()
