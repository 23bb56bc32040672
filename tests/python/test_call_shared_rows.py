"""Output rows of a CALL that answers several records for one input row carrying lists and maps: every row
keeps the input row's values, exactly, and a later write to one row's value (a reduce accumulator started
from it, an UNWIND that takes the list over) reaches no other row."""

from query_helpers import check_cases, db, rows  # noqa: F401 (db is a fixture)

L = [1, [2, 3], "s"]
M = {"k": [4, {"n": 5}]}


def seeded(db, n):
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i})", {"n": n})
        tx.execute("CREATE (:A)")


def test_rows_keep_the_input_values(db):
    seeded(db, 4)
    lm = "WITH [1, [2, 3], 's'] AS l, {k: [4, {n: 5}]} AS m "
    check_cases(db, [
        # a database procedure of two records, after one input row and after two
        (lm + "CALL db.labels() YIELD label RETURN l, m, label ORDER BY label",
         [{"l": L, "m": M, "label": "A"}, {"l": L, "m": M, "label": "P"}]),
        (lm + "UNWIND [1, 2] AS x CALL db.labels() YIELD label RETURN x, l, m, label ORDER BY x, label",
         [{"x": x, "l": L, "m": M, "label": lab} for x in (1, 2) for lab in ("A", "P")]),
        # a procedure answering one record per element of a collected list, with that list still in scope
        ("MATCH (n:P) WITH collect(n) AS ns, collect(n.i) AS xs CALL apoc.nodes.get(ns) YIELD node "
         "RETURN xs, size(ns) AS s, node.i AS i ORDER BY i",
         [{"xs": [0, 1, 2, 3], "s": 4, "i": i} for i in range(4)]),
        # writes to one row's copy of the list: a reduce that extends an accumulator started from it ...
        ("WITH [1, 2] AS l CALL db.labels() YIELD label "
         "RETURN l, reduce(acc = l, y IN [label, label] | acc + y) AS r ORDER BY label",
         [{"l": [1, 2], "r": [1, 2, "A", "A"]}, {"l": [1, 2], "r": [1, 2, "P", "P"]}]),
        # ... and an UNWIND that takes the list out of each row in turn
        ("WITH [1, 2] AS l CALL db.labels() YIELD label UNWIND l AS x RETURN label, x ORDER BY label, x",
         [{"label": lab, "x": x} for lab in ("A", "P") for x in (1, 2)]),
        ("WITH {a: [1]} AS m CALL db.labels() YIELD label "
         "WITH m, label, reduce(acc = m.a, y IN [label] | acc + [y]) AS r RETURN m, r ORDER BY label",
         [{"m": {"a": [1]}, "r": [1, "A"]}, {"m": {"a": [1]}, "r": [1, "P"]}]),
    ])


def test_clone_of_a_collected_list(db):
    seeded(db, 50)
    with db.begin() as tx:
        got = tx.execute("MATCH (n:P) WITH collect(n) AS ns CALL apoc.refactor.cloneNodes(ns) YIELD input, output "
                         "RETURN size(ns) AS s, output.i AS i, input = id(ns[output.i]) AS same ORDER BY i").data()
        assert got == [{"s": 50, "i": i, "same": True} for i in range(50)]
        assert tx.execute("MATCH (n:P) RETURN count(*) AS c").data() == [{"c": 100}]
        tx.abort()
    assert rows(db, "MATCH (n:P) RETURN count(*) AS c") == [{"c": 50}]
