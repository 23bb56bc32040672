"""apoc.import.csv: header roles and type words, quoting and line ends, the id map linking relationship
files to node files, the summary row and its counters, and files written by Python's csv module imported
and compared cell by cell."""

import csv
import math

import pytest

from query_helpers import check_cases as check, db, error_of, reap, rows  # noqa: F401 (db is a fixture)

IMPORT = "CALL apoc.import.csv($n, $r, {}) YIELD nodes, relationships, properties, rows, format RETURN *"
NODES = "MATCH (n) RETURN labels(n) AS l, properties(n) AS p ORDER BY p.key, p.id"
RELS = "MATCH (a)-[r]->(b) RETURN a.key AS a, type(r) AS t, properties(r) AS p, b.key AS b ORDER BY t, p.w"


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_bytes(text.encode())
    return str(path)


def test_example_from_the_issue(db, tmp_path):
    n = write(tmp_path, "n.csv", 'key:ID,title,year:int,:LABEL\nm1,"Up, Up",2009,Film\nm2,Cars,20x9,\n')
    r = write(tmp_path, "r.csv", ":START_ID,:END_ID,:TYPE,w:float\nm1,m1,SEQUEL,0.5\n")
    summary = rows(db, IMPORT, {"n": [{"fileName": n, "labels": ["Media"]}], "r": [{"fileName": r}]})
    assert summary == [{"format": "csv", "nodes": 2, "relationships": 1, "properties": 6, "rows": 3}]
    assert rows(db, NODES) == [
        {"l": ["Media", "Film"], "p": {"key": "m1", "title": "Up, Up", "year": 2009}},
        # An int cell that does not parse stores nothing.
        {"l": ["Media"], "p": {"key": "m2", "title": "Cars"}},
    ]
    assert rows(db, RELS) == [{"a": "m1", "t": "SEQUEL", "p": {"w": 0.5}, "b": "m1"}]


@pytest.mark.parametrize("header,cell,expected", [
    ("v:int", "42", 42), ("v:long", "+7", 7), ("v:INTEGER", "-9223372036854775808", -2**63),
    ("v:int", "9223372036854775808", None), ("v:int", " 1", None), ("v:int", "1.5", None), ("v:int", "", None),
    ("v:float", "2.5e3", 2500.0), ("v:double", "-inf", -math.inf), ("v:Float", "+.5", 0.5),
    ("v:float", "abc", None), ("v:float", "0x10", None),
    # One sign at most: two signs are as unparsable as any other bad number.
    ("v:int", "+-5", None), ("v:int", "-+5", None), ("v:int", "++5", None), ("v:int", "--5", None),
    ("v:float", "+-1.5", None), ("v:float", "-+1.5", None), ("v:float", "+-inf", None), ("v:float", "-1.5", -1.5),
    ("v:bool", "TrUe", True), ("v:boolean", "yes", False), ("v:bool", "", None),
    ("v:string", " padded ", " padded "), ("v:date", "2020-01-01", "2020-01-01"), ("v:int[]", "1;2", "1;2"),
    ("v", "7", "7"), (" v : int ", "3", 3),
    # :id in lower case and an id group fall to the name-with-type rule (a String).
    ("v:id", "x", "x"),
])
def test_type_words(db, tmp_path, header, cell, expected):
    n = write(tmp_path, "n.csv", f'{header}\n"{cell}"\n')
    rows(db, IMPORT, {"n": [{"fileName": n}], "r": []})
    got = rows(db, "MATCH (n) RETURN n.v AS v")
    assert len(got) == 1
    if isinstance(expected, float) and math.isnan(expected):
        assert math.isnan(got[0]["v"])
    else:
        assert got[0]["v"] == expected and type(got[0]["v"]) is type(expected)


def test_float_nan(db, tmp_path):
    n = write(tmp_path, "n.csv", "v:float\nNaN\n")
    rows(db, IMPORT, {"n": [{"fileName": n}], "r": []})
    assert math.isnan(rows(db, "MATCH (n) RETURN n.v AS v")[0]["v"])


@pytest.mark.parametrize("text,expected", [
    # CRLF line ends, blank lines skipped, a final line without a line end.
    ('a,b\r\n1,2\r\n\r\n   \n3,4', [{"a": "1", "b": "2"}, {"a": "3", "b": "4"}]),
    # Doubled quotes, a quote in mid-field entering quotes, an unbalanced quote absorbed.
    ('a,b\n"x ""y""",p"q,r"s\n"open,z\n', [{"a": 'x "y"', "b": "pq,rs"}, {"a": "open,z"}]),
    # Missing fields are empty (no property); extra fields are ignored; an empty column name is ignored.
    ('a,,b\n1,2\n1,2,3,4\n', [{"a": "1"}, {"a": "1", "b": "3"}]),
    # A later column of the same name replaces the earlier one.
    ('a,a:int\nx,5\n', [{"a": 5}]),
    # A header alone or an empty file gives no node.
    ('a,b\n', []), ('', []),
])
def test_lines_and_quoting(db, tmp_path, text, expected):
    n = write(tmp_path, "n.csv", text)
    rows(db, IMPORT, {"n": [{"fileName": n}], "r": []})
    got = rows(db, "MATCH (n) RETURN properties(n) AS p")
    assert sorted((g["p"] for g in got), key=repr) == sorted(expected, key=repr)


def test_ids_labels_and_types(db, tmp_path):
    n1 = write(tmp_path, "n1.csv", "key:ID,:LABEL\na,X;;Y\nb,\n:ID,:LABEL\n")
    n2 = write(tmp_path, "n2.csv", ":ID,name\nc,C\n,blank\n")
    r1 = write(tmp_path, "r1.csv", ":START_ID,:END_ID,w:int,:TYPE\na,c,1,\nc,b,2,LINKS\n")
    rows(db, IMPORT, {"n": [{"fileName": n1, "labels": ["L", 3]}, {"fileName": n2}, {"labels": ["skipped"]}, 5],
                      "r": [{"fileName": r1, "type": "KNOWS"}]})
    assert rows(db, "MATCH (n) RETURN labels(n) AS l, properties(n) AS p ORDER BY p.key, p.name") == [
        # The line ':ID,:LABEL' is data: its id is ':ID' and its label ':LABEL'.
        {"l": ["L", "3", ":LABEL"], "p": {"key": ":ID"}},
        {"l": ["L", "3", "X", "Y"], "p": {"key": "a"}},
        {"l": ["L", "3"], "p": {"key": "b"}},
        {"l": [], "p": {"name": "C"}},
        {"l": [], "p": {"name": "blank"}},
    ]
    assert rows(db, "MATCH (a)-[r]->(b) RETURN coalesce(a.key, a.name) AS a, type(r) AS t, r.w AS w, "
                    "coalesce(b.key, b.name) AS b ORDER BY w") == [
        {"a": "a", "t": "KNOWS", "w": 1, "b": "C"}, {"a": "C", "t": "LINKS", "w": 2, "b": "b"}]


def test_default_type_and_statistics(db, tmp_path):
    n = write(tmp_path, "n.csv", "id:ID\nx\ny\n")
    r = write(tmp_path, "r.csv", ":START_ID,:END_ID\nx,y\n")
    with db.begin() as tx:
        result = tx.execute(IMPORT, {"n": [{"fileName": "file://" + n}], "r": [{"fileName": r}]})
        result.data()
        # The import counts what it creates, and nothing under properties_set.
        assert result.stats == {"nodes_created": 2, "relationships_created": 1}
    assert rows(db, "MATCH ()-[r]->() RETURN type(r) AS t") == [{"t": "RELATED"}]


def test_failures(db, tmp_path):
    n = write(tmp_path, "n.csv", "id:ID\nx\n")
    r = write(tmp_path, "r.csv", ":START_ID,:END_ID\nx,nope\n")
    bad = write(tmp_path, "bad.csv", "a\n")
    (tmp_path / "bad.csv").write_bytes(b"a\n\xff\n")
    check(db, [
        (IMPORT, {"n": [{"fileName": n}], "r": [{"fileName": r}]},
         "runtime error: apoc.import.csv: relationship references unknown :ID `x` or `nope`"),
        (IMPORT, {"n": [{"fileName": "http://127.0.0.1/n.csv"}], "r": []},
         "semantic error: apoc.import.*: local files only (same policy as LOAD CSV)"),
        (IMPORT, {"n": [{"fileName": str(tmp_path / "missing.csv")}], "r": []},
         f"runtime error: apoc.import: cannot read '{tmp_path / 'missing.csv'}': "
         "No such file or directory (os error 2)"),
        (IMPORT, {"n": [{"fileName": bad}], "r": []},
         f"runtime error: apoc.import: cannot read '{bad}': stream did not contain valid UTF-8"),
        ("CALL apoc.import.csv()", "semantic error: apoc.import.csv is missing argument 1"),
        ("CALL apoc.import.csv([])", "semantic error: apoc.import.csv is missing argument 2"),
    ])
    # A failed import leaves nothing behind in the database.
    assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]


def test_python_csv_files_round_trip(db, tmp_path):
    people = [("p%d" % i, 'Name "%d", Jr.' % i, i * 3, i / 4, i % 2 == 0) for i in range(50)]
    with open(tmp_path / "p.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["pid:ID", "name", "age:int", "score:double", "ok:boolean"])
        w.writerows(people)
    with open(tmp_path / "k.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow([":START_ID", ":END_ID", "since:long"])
        w.writerows([("p%d" % i, "p%d" % ((i * 7) % 50), 2000 + i) for i in range(50)])
    rows(db, IMPORT, {"n": [{"fileName": str(tmp_path / "p.csv"), "labels": ["P"]}],
                      "r": [{"fileName": str(tmp_path / "k.csv"), "type": "K"}]})
    with open(tmp_path / "p.csv", newline="") as f:
        expected = [{"pid": r[0], "name": r[1], "age": int(r[2]), "score": float(r[3]), "ok": r[4] == "True"}
                    for r in list(csv.reader(f))[1:]]
    got = rows(db, "MATCH (n:P) RETURN properties(n) AS p ORDER BY n.age")
    assert [g["p"] for g in got] == expected
    with open(tmp_path / "k.csv", newline="") as f:
        links = sorted((r[0], r[1], int(r[2])) for r in list(csv.reader(f))[1:])
    got = rows(db, "MATCH (a)-[k:K]->(b) RETURN a.pid AS a, b.pid AS b, k.since AS s")
    assert sorted((g["a"], g["b"], g["s"]) for g in got) == links


def test_id_map_across_files(db, tmp_path):
    # One id map for the whole call: a later node with the same id takes the id over, both nodes exist; ids are
    # matched exactly as read, blanks included.
    n1 = write(tmp_path, "n1.csv", "k:ID,v:int\nx,1\n y,2\n")
    n2 = write(tmp_path, "n2.csv", ":ID,v:int\nx,3\n")
    r = write(tmp_path, "r.csv", ":START_ID,:END_ID\nx, y\n")
    rows(db, IMPORT, {"n": [{"fileName": n1}, {"fileName": n2}], "r": [{"fileName": r}]})
    assert rows(db, "MATCH (n) RETURN n.v AS v ORDER BY v") == [{"v": 1}, {"v": 2}, {"v": 3}]
    assert rows(db, "MATCH (a)-->(b) RETURN a.v AS a, b.v AS b") == [{"a": 3, "b": 2}]
    bad = write(tmp_path, "bad.csv", ":START_ID,:END_ID\ny,x\n")
    assert error_of(db, IMPORT, {"n": [{"fileName": n1}], "r": [{"fileName": bad}]}) == (
        "runtime error: apoc.import.csv: relationship references unknown :ID `y` or `x`")


@pytest.mark.parametrize("text,expected", [
    # A value of one row never stays for the next: empty, missing and unparsable cells store nothing.
    ("k:ID,a,b:int,c:float\nx,1,2,3.5\ny,,,\nz,4,bad,nan(1)\nw\n",
     [{"k": "x", "a": "1", "b": 2, "c": 3.5}, {"k": "y"}, {"k": "z", "a": "4"}, {"k": "w"}]),
    # Two columns of one name: the later one with a value wins on each row, the earlier stands otherwise.
    ("a,a:int\nx,5\ny,\n,z\n", [{"a": 5}, {"a": "y"}, {}]),
    # The id column's name shared with a property column.
    ("a:ID,a:int\nq,7\nr,\n", [{"a": 7}, {"a": "r"}]),
])
def test_each_row_keeps_only_its_own_values(db, tmp_path, text, expected):
    n = write(tmp_path, "n.csv", text)
    r = write(tmp_path, "r.csv", text.replace("k:ID", ":START_ID,:END_ID,k").replace("a:ID", ":START_ID,:END_ID,a")
              .replace("\nx", "\nx,x,x").replace("\ny", "\nx,x,y").replace("\nz", "\nx,x,z").replace("\nw", "\nx,x,w")
              .replace("\nq", "\nq,q,q").replace("\nr", "\nq,q,r").replace("\n,", "\nx,x,"))
    ids = write(tmp_path, "ids.csv", ":ID\nx\nq\n")
    rows(db, IMPORT, {"n": [{"fileName": n, "labels": ["N"]}, {"fileName": ids, "labels": ["I"]}],
                      "r": [{"fileName": r, "type": "R"}] if text.startswith(("k", "a:ID")) else []})
    got = [g["p"] for g in rows(db, "MATCH (n:N) RETURN properties(n) AS p ORDER BY id(n)")]
    assert got == expected
    if text.startswith(("k", "a:ID")):
        rels = [g["p"] for g in rows(db, "MATCH ()-[r:R]->() RETURN properties(r) AS p ORDER BY id(r)")]
        assert rels == expected


# Files larger than one creation batch: the rows are created in batches inside the transaction, which must
# leave what creating them one by one would — the same graph after a commit and a SIGKILL, the same counters,
# the same trigger parameters, and nothing at all when a row past the first batch fails.
BIG_LOADER = r"""
import os, signal, sys, pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    result = tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['Base']}], [{fileName: $r}], {}) "
                        "YIELD nodes, relationships RETURN *", {"n": sys.argv[2], "r": sys.argv[3]})
    print(result.data(), result.stats, flush=True)
os.kill(os.getpid(), signal.SIGKILL)
"""


def write_big_files(tmp_path, nodes=5000, rels=9000, bad_row=None):
    n_path, r_path = tmp_path / "bn.csv", tmp_path / "br.csv"
    with open(n_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["key:ID", "name", "age:int", ":LABEL"])
        for i in range(nodes):
            w.writerow([f"k{i}", f"name, {i}" if i % 3 else "", i % 50 if i % 7 else "x", "A;B" if i % 2 else ""])
    with open(r_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow([":START_ID", ":END_ID", ":TYPE", "w:float"])
        for i in range(rels):
            end = "missing" if i == bad_row else f"k{(i * 7919) % nodes}"
            w.writerow([f"k{i % nodes}", end, "T" if i % 3 else "", i / 4 if i % 5 else ""])
    return str(n_path), str(r_path)


def expected_graph(n_path, r_path):
    """The graph the files describe, read with Python's csv module."""
    nodes, rels = {}, []
    with open(n_path, newline="") as f:
        for row in list(csv.reader(f))[1:]:
            props = {"key": row[0]}
            if row[1]:
                props["name"] = row[1]
            if row[2].isdigit():
                props["age"] = int(row[2])
            nodes[row[0]] = (sorted(["Base"] + (row[3].split(";") if row[3] else [])), props)
    with open(r_path, newline="") as f:
        for row in list(csv.reader(f))[1:]:
            rels.append((row[0], row[2] or "RELATED", {"w": float(row[3])} if row[3] else {}, row[1]))
    return nodes, sorted(rels, key=repr)


def graph_of(db):
    nodes = {r["p"]["key"]: (sorted(r["l"]), r["p"])
             for r in rows(db, "MATCH (n) RETURN labels(n) AS l, properties(n) AS p")}
    rels = [(r["a"], r["t"], r["p"], r["b"])
            for r in rows(db, "MATCH (a)-[r]->(b) RETURN a.key AS a, type(r) AS t, properties(r) AS p, b.key AS b")]
    return nodes, sorted(rels, key=repr)


def test_batched_import_survives_sigkill_after_commit(tmp_path):
    import pelmanor
    import subprocess
    import sys
    n, r = write_big_files(tmp_path)
    path = str(tmp_path / "g.pmdb")
    proc = subprocess.run([sys.executable, "-c", BIG_LOADER, path, n, r], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == -9, proc.stderr
    assert proc.stdout.strip() == ("[{'nodes': 5000, 'relationships': 9000}] "
                                   "{'nodes_created': 5000, 'relationships_created': 9000}")
    db = pelmanor.open(path)
    try:
        assert graph_of(db) == expected_graph(n, r)
    finally:
        db.close()


def test_batched_import_fires_triggers_and_fails_whole(db, tmp_path):
    n, r = write_big_files(tmp_path)
    rows(db, "CALL apoc.trigger.add('seen', 'CREATE (:Seen {n: size($createdNodes), r: size($createdRelationships), "
             "keys: size([x IN $createdNodes WHERE x.key STARTS WITH \"k\"])})', {})")
    try:
        rows(db, IMPORT, {"n": [{"fileName": n, "labels": ["Base"]}], "r": [{"fileName": r}]})
        assert rows(db, "MATCH (s:Seen) RETURN s.n AS n, s.r AS r, s.keys AS k") == [{"n": 5000, "r": 9000, "k": 5000}]
    finally:
        rows(db, "CALL apoc.trigger.removeAll()")
    rows(db, "MATCH (n) DETACH DELETE n")
    # A row past the first batches that names an unknown node fails the import and leaves nothing.
    n, r = write_big_files(tmp_path, bad_row=8500)
    assert error_of(db, IMPORT, {"n": [{"fileName": n}], "r": [{"fileName": r}]}) == (
        "runtime error: apoc.import.csv: relationship references unknown :ID `k3500` or `missing`")
    assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]


# The order in which queries meet each node's neighbours: the import builds the lists of its relationships
# at once, and they must read as if the relationships had been created one by one in file order, inside
# the importing transaction, after its commit and after a SIGKILL and replay.
NEIGHBOURS = ("MATCH (a:Base) WITH a ORDER BY a.key "
              "RETURN a.key AS a, [(a)-[r]->(b) | [r.i, b.key]] AS out, [(a)<-[r]-(b) | [r.i, b.key]] AS inc")
ORDER_LOADER = r"""
import os, signal, sys, pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['Base']}], [{fileName: $r, type: 'T'}], {}) "
               "YIELD rows RETURN rows", {"n": sys.argv[2], "r": sys.argv[3]}).data()
    print(repr(tx.execute(sys.argv[4]).data()), flush=True)
os.kill(os.getpid(), signal.SIGKILL)
"""


def test_neighbour_order_matches_one_by_one_creation(tmp_path):
    import pelmanor
    import random
    import subprocess
    import sys
    rng = random.Random(3)
    nodes = 60
    # More rows than one creation batch, hubs and self loops among them.
    ends = [(rng.choice([0, 1, rng.randrange(nodes)]), rng.randrange(nodes)) for _ in range(9000)]
    n_path, r_path = tmp_path / "on.csv", tmp_path / "or.csv"
    with open(n_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["key:ID"])
        w.writerows([f"k{i:03}"] for i in range(nodes))
    with open(r_path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow([":START_ID", ":END_ID", "i:int"])
        w.writerows([f"k{s:03}", f"k{t:03}", i] for i, (s, t) in enumerate(ends))

    ref_path = str(tmp_path / "ref.pmdb")
    ref = pelmanor.open(ref_path)
    try:
        rows(ref, "UNWIND range(0, $n - 1) AS i CREATE (:Base {key: 'k' + right('00' + toString(i), 3)})",
             {"n": nodes})
        with ref.begin() as tx:
            for i, (s, t) in enumerate(ends):
                tx.execute("MATCH (a:Base {key: $s}), (b:Base {key: $t}) CREATE (a)-[:T {i: $i}]->(b)",
                           {"s": f"k{s:03}", "t": f"k{t:03}", "i": i})
        expected = rows(ref, NEIGHBOURS)
    finally:
        ref.close()
    assert sum(len(r["out"]) for r in expected) == len(ends)

    path = str(tmp_path / "imp.pmdb")
    proc = subprocess.run([sys.executable, "-c", ORDER_LOADER, path, str(n_path), str(r_path), NEIGHBOURS],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == -9, proc.stderr
    assert eval(proc.stdout) == expected
    for p in (path, ref_path):
        db = pelmanor.open(p)
        try:
            assert rows(db, NEIGHBOURS) == expected
        finally:
            db.close()


# Later statements of the importing transaction change and delete what the import made: the commit must log
# each imported element as it was created, before those changes, so that a SIGKILL after the commit and the
# replay at the next open give the graph the transaction left.
CHANGE_LOADER = r"""
import os, signal, sys, pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['Base']}], [{fileName: $r}], {}) "
               "YIELD rows RETURN rows", {"n": sys.argv[2], "r": sys.argv[3]}).data()
    for statement in sys.argv[5:]:
        tx.execute(statement).data()
    print(repr(tx.execute(sys.argv[4]).data()), flush=True)
os.kill(os.getpid(), signal.SIGKILL)
"""
WHOLE_GRAPH = ("MATCH (n) WITH n ORDER BY n.key RETURN n.key AS k, labels(n) AS l, properties(n) AS p, "
               "[(n)-[r]->(b) | [type(r), properties(r), b.key]] AS out, [(n)<-[r]-(b) | [type(r), b.key]] AS inc")


@pytest.mark.parametrize("statements", [
    ["MATCH (n:Base) WHERE n.age = 3 SET n.name = 'renamed', n.extra = 1",
     "MATCH (n:A) WHERE n.age = 4 REMOVE n:A",
     "MATCH (n:B) WHERE n.age = 5 REMOVE n:B SET n:B",
     "MATCH ()-[r:T]->() WHERE r.w > 100 SET r.w = -1.0"],
    ["MATCH (n:Base) WHERE n.age = 6 DETACH DELETE n",
     "MATCH ()-[r:RELATED]->() WHERE id(r) % 3 = 0 DELETE r",
     "MATCH (a:Base {key: 'k1'}), (b:Base {key: 'k2'}) CREATE (a)-[:LATE]->(b), (:Late {key: 'late'})"],
], ids=["changed", "deleted"])
def test_changes_after_the_import_survive_sigkill_after_commit(tmp_path, statements):
    import pelmanor
    import subprocess
    import sys
    n, r = write_big_files(tmp_path)
    path = str(tmp_path / "c.pmdb")
    proc = subprocess.run([sys.executable, "-c", CHANGE_LOADER, path, n, r, WHOLE_GRAPH, *statements],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == -9, proc.stderr
    live = eval(proc.stdout)
    assert len(live) > 4000
    db = pelmanor.open(path)
    try:
        assert rows(db, WHOLE_GRAPH) == live
    finally:
        db.close()


# An import whose log batch is far larger than what a commit holds in memory: its records go to the log a
# part at a time while the commit builds them, and only the last record makes the transaction count. A kill
# at any moment of that commit must leave all of the import or none of it; a kill after the commit must
# replay the graph the transaction left, neighbour order included.
STREAMED_LOADER = r"""
import hashlib, os, sys, time, pelmanor
db = pelmanor.open(sys.argv[1])
tx = db.begin()
tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['Base']}], [{fileName: $r}], {}) YIELD rows RETURN rows",
           {"n": sys.argv[2], "r": sys.argv[3]}).data()
print("committing", flush=True)
tx.commit()
with db.begin() as read:
    live = read.execute(sys.argv[4]).data()
print("committed", hashlib.sha256(repr(live).encode()).hexdigest(), flush=True)
time.sleep(120)
"""


def test_streamed_import_killed_during_or_after_commit_is_all_or_nothing(tmp_path):
    import hashlib
    import os
    import pelmanor
    import signal
    import subprocess
    import sys
    import time
    nodes, rels = 40000, 250000  # a log batch of about 40 MB
    n, r = write_big_files(tmp_path, nodes=nodes, rels=rels)
    expected = expected_graph(n, r)
    outcomes = []
    for point, delay in [("during", 0.0), ("during", 0.005), ("during", 0.01), ("during", 0.02), ("during", 0.04),
                         ("during", 0.08), ("during", 0.2), ("after", 0.0)]:
        path = str(tmp_path / f"s{len(outcomes)}.pmdb")
        proc = subprocess.Popen([sys.executable, "-c", STREAMED_LOADER, path, n, r, WHOLE_GRAPH],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert proc.stdout.readline() == "committing\n", proc.stderr.read()
            digest = None
            if point == "after":
                line = proc.stdout.readline().split()
                assert line[:1] == ["committed"], proc.stderr.read()
                digest = line[1]
            else:
                time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
            assert proc.wait(timeout=60) == -signal.SIGKILL
        finally:
            reap(proc)
        # How much the kill left written in the log (non-zero bytes), for the report of where the kills landed.
        log_bytes = 0
        for p in tmp_path.glob(f"s{len(outcomes)}.pmdb.rlog.*"):
            data = p.read_bytes()
            log_bytes += len(data) - data.count(0)
        db = pelmanor.open(path)
        try:
            counts = {"n": rows(db, "MATCH (n) RETURN count(n) AS c")[0]["c"],
                      "r": rows(db, "MATCH ()-->() RETURN count(*) AS c")[0]["c"]}
            if counts == {"n": 0, "r": 0}:
                assert digest is None
                outcomes.append(("none", log_bytes))
                continue
            assert counts == {"n": nodes, "r": rels}, (point, delay)
            assert graph_of(db) == expected
            if digest is not None:
                assert hashlib.sha256(repr(rows(db, WHOLE_GRAPH)).encode()).hexdigest() == digest
            outcomes.append(("all", log_bytes))
        finally:
            db.close()
    assert outcomes[-1][0] == "all"
    print("outcomes (and the log's written bytes at the kill)", outcomes)


# The rows are read in windows whose pieces go to the pool (their size set by `chunk`): the graph, its ids and
# neighbour order, the summary and the first failure must be those of reading on one thread, whatever falls
# on a piece's edge (quoted separators, quotes left open by a line end, blank and "\r\n" lines).
PARALLEL_GRAPH = ("MATCH (n) WITH n ORDER BY id(n) RETURN id(n) AS id, labels(n) AS l, properties(n) AS p, "
                  "[(n)-[r]->(b) | [id(r), type(r), properties(r), id(b)]] AS out, [(n)<-[r]-(b) | [id(r), id(b)]] AS inc")


def write_window_files(tmp_path, nodes, rels, bad_row=None):
    n_lines = ["key:ID,name,age:int,:LABEL"]
    for i in range(nodes):
        if i % 997 == 5:
            n_lines.append(f'k{i},"two\nlines, one record each",{i % 40},A')
        elif i % 501 == 3:
            n_lines.append("")
        n_lines.append(f'k{i},"n, ""{i}""",{i % 90 if i % 11 else "x"},{"A;B" if i % 2 else ""}')
    r_lines = [":START_ID,:END_ID,:TYPE,w:float"]
    for i in range(rels):
        end = "missing" if i == bad_row else f"k{(i * 7919) % nodes}"
        r_lines.append(f'k{(i * 31) % nodes},{end},{"T" if i % 3 else ""},{i / 4 if i % 5 else ""}')
    n_path, r_path = tmp_path / "wn.csv", tmp_path / "wr.csv"
    n_path.write_bytes("\r\n".join(n_lines).encode() + b"\r\n")
    r_path.write_bytes("\n".join(r_lines).encode())
    return str(n_path), str(r_path)


@pytest.fixture
def pool_modes():
    import pelmanor
    yield pelmanor._set_query_paths
    pelmanor._set_query_paths()


def test_rows_read_on_the_pool_give_the_one_thread_graph(tmp_path, pool_modes):
    import pelmanor
    # More rows than two windows, so that both windows' slots are reused.
    n, r = write_window_files(tmp_path, 21000, 40000)
    results = []
    for mode in ({"pool": "off"}, {"pool": "eager", "chunk": 7}, {"pool": "default"}):
        pool_modes(**mode)
        db = pelmanor.open(str(tmp_path / f"{mode['pool']}.pmdb"))
        try:
            summary = rows(db, IMPORT, {"n": [{"fileName": n, "labels": ["Base"]}], "r": [{"fileName": r}]})
            results.append((summary, rows(db, PARALLEL_GRAPH)))
        finally:
            db.close()
    # A quoted field's line end ends its record: each such line is two rows.
    assert results[0][0][0]["rows"] == 21000 + 2 * len(range(5, 21000, 997)) + 40000
    assert results[1] == results[0]
    assert results[2] == results[0]


@pytest.mark.parametrize("mode", [{"pool": "off"}, {"pool": "eager", "chunk": 5}, {"pool": "default"}])
def test_unknown_end_in_a_late_window_fails_whole_on_the_pool(db, tmp_path, pool_modes, mode):
    pool_modes(**mode)
    n, r = write_window_files(tmp_path, 3000, 50000, bad_row=45001)
    assert error_of(db, IMPORT, {"n": [{"fileName": n}], "r": [{"fileName": r}]}) == (
        "runtime error: apoc.import.csv: relationship references unknown :ID `k31` or `missing`")
    assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]


# A file of tens of megabytes is read and checked to be UTF-8 in pieces on the pool: characters that straddle
# the pieces' edges read whole, and a byte that is not UTF-8 anywhere, or a character cut short just before
# an edge, fails the import as reading it whole would.
def big_text_file(tmp_path, damage):
    piece = 8 << 20
    for pad in range(4):
        lines = ["key:ID,name" + " " * pad]  # the header cell is trimmed
        lines += [f"k{i},{chr(0x1D11E + i % 50) * 12}" for i in range(480000)]
        data = bytearray(("\n".join(lines) + "\n").encode())
        # Both edges fall inside a four-byte character.
        if all(data[edge] & 0xC0 == 0x80 for edge in (piece, 2 * piece)):
            break
    else:
        raise AssertionError("no padding puts the edges inside characters")
    assert len(data) > 3 * piece
    if damage == "a byte that is not UTF-8 in a later piece":
        data[2 * piece + piece // 2] = 0xFF
    elif damage == "a character cut short before an edge":
        start = piece
        while data[start] & 0xC0 == 0x80:
            start -= 1
        data[start + 1:piece + 4] = b"a" * (piece + 4 - start - 1)
    path = tmp_path / "big.csv"
    path.write_bytes(bytes(data))
    return str(path), lines


@pytest.mark.parametrize("damage", [None, "a byte that is not UTF-8 in a later piece",
                                    "a character cut short before an edge"])
def test_large_file_read_in_pieces(db, tmp_path, damage):
    path, lines = big_text_file(tmp_path, damage)
    if damage is not None:
        assert error_of(db, IMPORT, {"n": [{"fileName": path}], "r": []}) == (
            f"runtime error: apoc.import: cannot read '{path}': stream did not contain valid UTF-8")
        assert rows(db, "MATCH (n) RETURN count(n) AS c") == [{"c": 0}]
        return
    assert rows(db, IMPORT, {"n": [{"fileName": path}], "r": []})[0]["nodes"] == len(lines) - 1
    got = rows(db, "MATCH (n) RETURN n.key AS k, n.name AS name ORDER BY id(n)")
    assert got == [{"k": key, "name": name} for key, name in (line.split(",") for line in lines[1:])]


# Files are read a block of whole lines at a time (blocks of about 8 MB): a line longer than a block, a "\r\n"
# whose two bytes fall in different reads and a last line without a line end read as they would from the
# whole text. The long stretches stand in a column without a name, which stores nothing.
BLOCK = 8 << 20


@pytest.mark.parametrize("shape", ["a line longer than a block", "a line end split across reads",
                                   "no line end after the last line"])
def test_lines_across_block_edges(db, tmp_path, shape):
    header = "key:ID,name,\r\n"
    rows_in = [(f"k{i}", f"name {i}", "") for i in range(3)]
    if shape == "a line longer than a block":
        rows_in[1] = ("k1", "long", "x" * (BLOCK + BLOCK // 2))
    if shape == "a line end split across reads":
        # The first read ends between the "\r" and the "\n" of a long row.
        first = len(header) + len("k0,name 0,\r\n")
        rows_in[1] = ("k1", "split", "y" * (BLOCK - 1 - first - len("k1,split,")))
    text = header + "".join(f"{k},{v},{pad}\r\n" for k, v, pad in rows_in)
    if shape == "a line end split across reads":
        assert text[BLOCK - 1:BLOCK + 1] == "\r\n"
    if shape == "no line end after the last line":
        rows_in.append(("k3", "last", "z" * BLOCK))
        text += "k3,last," + "z" * BLOCK
    path = write(tmp_path, "n.csv", text)
    assert rows(db, IMPORT, {"n": [{"fileName": path}], "r": []})[0]["nodes"] == len(rows_in)
    got = rows(db, "MATCH (n) RETURN n.key AS k, n.name AS name ORDER BY id(n)")
    assert got == [{"k": k, "name": v} for k, v, _ in rows_in]


# The import never holds a whole file: a file of hundreds of megabytes whose lines are nearly all blank adds
# far less than its size to the process's peak memory.
BLANK_LOADER = r"""
import resource, sys, pelmanor
db = pelmanor.open(sys.argv[1])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
with db.begin() as tx:
    got = tx.execute("CALL apoc.import.csv([{fileName: $n}], [], {}) YIELD nodes RETURN nodes",
                     {"n": sys.argv[2]}).data()
print(got[0]["nodes"], resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


def test_a_large_file_is_not_held_whole(tmp_path):
    import subprocess
    import sys
    size = 300 << 20
    path = tmp_path / "n.csv"
    with open(path, "wb") as f:
        f.write(b"key:ID\nk0\n")
        f.write(b"\n" * size)
        f.write(b"k1\n")
    out = subprocess.run([sys.executable, "-c", BLANK_LOADER, str(tmp_path / "g.pmdb"), str(path)],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    nodes, grown_kb = map(int, out.stdout.split())
    assert nodes == 2
    assert grown_kb * 1024 < size // 4, f"the peak grew by {grown_kb} kB while reading a {size >> 20} MB file"
