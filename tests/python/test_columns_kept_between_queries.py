"""What a run over every node lays out from the graph (a relationship property along every node's list, the
numbers of the nodes' grouping keys) is kept for the next query while the graph does not change. Each test
warms those columns up, changes the graph one way, and checks that the answers of the fast paths on the pool
equal those of the plain path (every row built and aggregated on one thread), which keeps nothing."""

import random

import pytest

import pelmanor

CITIES = ["Oslo", "Lima", "Pune", "Kiev", None]

QUERIES = [
    "MATCH (a:Person)-[r:KNOWS]->(b:Person) "
    "RETURN a.city AS k, avg(r.weight) AS c, sum(r.weight) AS s, count(*) AS n ORDER BY k",
    "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN b.city AS k, sum(r.weight) AS s, count(*) AS n ORDER BY k",
    "MATCH (a:Person)<-[r:KNOWS]-(b) RETURN a.city AS k, avg(r.weight) AS c ORDER BY k",
    "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a.city AS k, max(r.weight) AS m, count(*) AS n ORDER BY k",
    "MATCH (a:Person)-[r:KNOWS]->(b) RETURN a.city AS k, b.city AS f, count(*) AS n ORDER BY k, f",
]


def build(db, seed=7, nodes=150, rels=900):
    rng = random.Random(seed)
    with db.begin() as tx:
        tx.execute("UNWIND $rows AS row CREATE (n:Person {i: row.i}) SET n.city = row.city",
                   {"rows": [{"i": i, "city": rng.choice(CITIES)} for i in range(nodes)]})
        edges = []
        for _ in range(rels):
            a, b = rng.randrange(nodes), rng.randrange(nodes)
            w = rng.choice([None, 0.1, 0.25, 1 / 3, 2.5, 1e-9, 3])
            edges.append({"a": a, "b": b, "w": w})
        tx.execute("UNWIND $rows AS row MATCH (a:Person {i: row.a}), (b:Person {i: row.b}) "
                   "CREATE (a)-[r:KNOWS]->(b) SET r.weight = row.w", {"rows": edges})
        tx.commit()


def answers_in(tx, fast):
    """Every query's rows (or its error) on the fast paths on the pool, or on the plain path."""
    pelmanor._set_query_paths(fast_paths=fast, pool="eager" if fast else "off")
    out = []
    for q in QUERIES:
        try:
            out.append([tuple(r.values()) for r in tx.execute(q).data()])
        except pelmanor.PelmanorError as e:
            out.append("error: " + str(e))
    return out


def answers(db, fast):
    with db.begin() as tx:
        return answers_in(tx, fast)


@pytest.fixture(autouse=True)
def default_paths():
    yield
    pelmanor._set_query_paths(fast_paths=True, pool="default")


def run(db, statement, params=None):
    with db.begin() as tx:
        tx.execute(statement, params or {})
        tx.commit()


def bulk_written(db):
    with db.begin() as tx:
        ids = [r["id"] for r in tx.execute("MATCH (n:Person) RETURN id(n) AS id ORDER BY id").data()]
    writer = db.bulk_writer()
    new = [writer.create_node(["Person"], {"i": 500 + k, "city": "Lima"}) for k in range(5)]
    for k, n in enumerate(new):
        writer.create_edge(n, ids[k], "KNOWS", {"weight": 0.5 + k})
        writer.create_edge(ids[k + 1], n, "KNOWS", {"weight": 1.0 / (k + 3)})
    writer.commit()


CHANGES = {
    "set weights": "MATCH ()-[r:KNOWS]->() WHERE id(r) % 7 = 0 SET r.weight = 0.375",
    "remove weights": "MATCH ()-[r:KNOWS]->() WHERE id(r) % 5 = 1 REMOVE r.weight",
    "weights of another kind": "MATCH ()-[r:KNOWS]->() WHERE id(r) % 11 = 2 SET r.weight = 7",
    "a weight that is text": "MATCH ()-[r:KNOWS]->() WHERE id(r) = 40 SET r.weight = 'x'",
    "replace every property": "MATCH ()-[r:KNOWS]->() WHERE id(r) % 8 = 3 SET r = {weight: 9.5}",
    "create relationships": "MATCH (a:Person), (b:Person) WHERE a.i % 13 = 0 AND b.i % 17 = 3 "
                            "CREATE (a)-[:KNOWS {weight: 0.5}]->(b)",
    "delete relationships": "MATCH ()-[r:KNOWS]->() WHERE id(r) % 9 = 4 DELETE r",
    # The lists keep their lengths: only what they name changes.
    "replace relationships": "MATCH (a:Person)-[r:KNOWS]->(b) WHERE id(r) % 6 = 0 "
                             "DELETE r CREATE (a)-[:KNOWS {weight: 99.5}]->(b)",
    "detach and delete nodes": "MATCH (a:Person) WHERE a.i % 10 = 3 DETACH DELETE a",
    "create a node with relationships": "CREATE (n:Person {i: 1000, city: 'Lima'}) WITH n "
                                        "MATCH (b:Person) WHERE b.i < 5 "
                                        "CREATE (n)-[:KNOWS {weight: 2.5}]->(b), (b)-[:KNOWS {weight: 0.75}]->(n)",
    "set cities": "MATCH (a:Person) WHERE a.i % 4 = 0 SET a.city = 'Oslo'",
    "a city of another kind": "MATCH (a:Person) WHERE a.i % 6 = 5 SET a.city = 12",
    "remove cities": "MATCH (a:Person) WHERE a.i % 3 = 0 REMOVE a.city",
    "remove the label": "MATCH (a:Person) WHERE a.i % 6 = 1 REMOVE a:Person",
    "bulk writer": bulk_written,
}


@pytest.mark.parametrize("change", CHANGES, ids=list(CHANGES))
def test_a_committed_change_is_seen(tmp_path, change):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db)
        before = answers(db, fast=False)
        # Twice: the second run reads what the first kept.
        assert answers(db, fast=True) == before
        assert answers(db, fast=True) == before
        what = CHANGES[change]
        if callable(what):
            what(db)
        else:
            run(db, what)
        after = answers(db, fast=False)
        assert after != before  # the change shows in some answer
        assert answers(db, fast=True) == after
        assert answers(db, fast=True) == after
    finally:
        db.close()


def test_changes_inside_a_transaction_and_its_rollback(tmp_path):
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        build(db)
        before = answers(db, fast=False)
        assert answers(db, fast=True) == before
        tx = db.begin()
        try:
            answers_in(tx, fast=True)
            tx.execute(CHANGES["set weights"])
            tx.execute(CHANGES["set cities"])
            inside = answers_in(tx, fast=False)
            assert inside != before
            assert answers_in(tx, fast=True) == inside
            assert answers_in(tx, fast=True) == inside
        finally:
            tx.abort()
        # What was kept inside the transaction went with its changes.
        assert answers(db, fast=True) == before
        assert answers(db, fast=False) == before
        # A statement that fails part way is rolled back as a whole, and so is what it changed.
        with db.begin() as tx:
            with pytest.raises(pelmanor.PelmanorError):
                tx.execute("MATCH ()-[r:KNOWS]->() SET r.weight = 1 / (id(r) - 50)")
            assert answers_in(tx, fast=True) == before
        assert answers(db, fast=True) == before
    finally:
        db.close()


def test_node_property_columns_follow_changes(tmp_path):
    """A compiled expression that reads a node property many times reads it from the property's column,
    laid out once and kept beside the graph: changes in the same transaction, after a commit and in a
    rollback are seen, kinds the column does not hold (text, lists) and removed values are read as stored,
    and the answers equal those of the plain path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        nodes = 70000  # enough nodes and reads for a column
        with db.begin() as tx:
            tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i, v: i % 7, f: i / 4.0, b: i % 2 = 0})",
                       {"n": nodes})
            tx.commit()
        query = ("MATCH (n:P) RETURN sum(CASE WHEN n.v > 3 THEN 1 ELSE 0 END) AS big, "
                 "sum(CASE WHEN n.b THEN n.f ELSE 0 END) AS fs, count(CASE WHEN n.v = 'x' THEN 1 END) AS xs")

        def both(tx):
            out = []
            for fast, pool in [(True, "default"), (False, "off")]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool)
                out.append(tx.execute(query).data())
            pelmanor._set_query_paths(fast_paths=True, pool="default")
            assert out[0] == out[1]
            return out[0][0]

        with db.begin() as tx:
            first = both(tx)
            assert first["big"] == sum(1 for i in range(nodes) if i % 7 > 3)
            assert first["xs"] == 0
            # The column is kept now; a change in the same transaction is seen at once.
            tx.execute("MATCH (n:P) WHERE n.i < 1000 SET n.v = 'x'")
            changed = both(tx)
            assert changed["xs"] == 1000
            assert changed["big"] == sum(1 for i in range(1000, nodes) if i % 7 > 3)
            tx.execute("MATCH (n:P) WHERE n.i < 10 REMOVE n.v")
            assert both(tx)["xs"] == 990
            tx.abort()
        with db.begin() as tx:
            assert both(tx) == first
            tx.execute("MATCH (n:P) WHERE n.i % 2 = 0 SET n.v = 100")
            tx.commit()
        with db.begin() as tx:
            assert both(tx)["big"] == nodes // 2 + sum(1 for i in range(1, nodes, 2) if i % 7 > 3)
    finally:
        db.close()


def create_p_nodes(db, key, values):
    """A :P node per entry of `values` (i: its value of `key`, None for none), every thousandth one deleted
    again (holes in the ids): the values of the nodes left."""
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i})", {"n": len(values)})
        tx.execute(f"UNWIND $rows AS row MATCH (n:P {{i: row[0]}}) SET n.{key} = row[1]",
                   {"rows": [[i, v] for i, v in values.items() if v is not None]})
        tx.execute("MATCH (n:P) WHERE n.i % 1000 = 999 DETACH DELETE n")
        tx.commit()
    return {i: v for i, v in values.items() if i % 1000 != 999}


def filter_counts_follow_changes(db, key, values, tests, count, first, second, committed):
    """Every filter of `tests` (Cypher text over n: its test of a value) counts over the :P nodes (`values`:
    their `key` by i) what count(values, test) says, on the pool, on the plain path and on the pool again
    (reading what the first run kept): as they are; inside a transaction that sets the key to `first` on
    some nodes and to `second` on others, deletes some and removes the key from others; after its abort;
    and after a commit that sets it to `committed`."""
    def check(tx, values):
        for text, test in tests.items():
            query = f"MATCH (n:P) WHERE {text} RETURN count(*) AS c"
            for fast, pool in [(True, "default"), (False, "off"), (True, "default")]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool)
                assert tx.execute(query).data() == [{"c": count(values, test)}], (text, fast, pool)
        pelmanor._set_query_paths(fast_paths=True, pool="default")

    with db.begin() as tx:
        check(tx, values)
        tx.execute(f"MATCH (n:P) WHERE n.i < 700 SET n.{key} = $v", {"v": first})
        tx.execute(f"MATCH (n:P) WHERE 700 <= n.i < 1400 SET n.{key} = $v", {"v": second})
        tx.execute("MATCH (n:P) WHERE 1400 <= n.i < 1500 DETACH DELETE n")
        tx.execute(f"MATCH (n:P) WHERE 1500 <= n.i < 1600 REMOVE n.{key}")
        check(tx, {i: (first if i < 700 else second if i < 1400 else None if 1500 <= i < 1600 else v)
                   for i, v in values.items() if not 1400 <= i < 1500})
        tx.abort()
    with db.begin() as tx:
        check(tx, values)
        tx.execute(f"MATCH (n:P) WHERE n.i < 700 SET n.{key} = $v", {"v": committed})
        tx.commit()
    with db.begin() as tx:
        check(tx, {i: (committed if i < 700 else v) for i, v in values.items()})


def test_integer_node_filters_read_the_kept_column(tmp_path):
    """Integer comparisons in a filter over many nodes read the property's column (laid out at the first
    such filter and kept): integers, floats, texts, lists and missing values under the key, deleted nodes
    leaving holes in the ids, and changes in a transaction, after a commit and in an abort all answer as
    plain Python says, on the pool and on the plain path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        nodes = 70000  # past the fewest nodes worth a column
        kinds = [lambda i: i % 97, lambda i: i % 97, lambda i: i % 97, lambda i: (i % 97) + 0.5, lambda i: "60",
                 lambda i: [60], lambda i: None]
        ages = {i: kinds[i % 7](i) for i in range(nodes)}
        ages = create_p_nodes(db, "age", ages)
        tests = {"n.age > 50": lambda a: a > 50, "n.age >= 10 AND n.age < 20": lambda a: 10 <= a < 20,
                 "n.age = 60": lambda a: a == 60}

        def count(ages, test):
            return sum(1 for a in ages.values()
                       if isinstance(a, (int, float)) and not isinstance(a, bool) and test(a))
        filter_counts_follow_changes(db, "age", ages, tests, count, 55, "x", 12)
    finally:
        db.close()


@pytest.mark.parametrize("distinct", [False, True])
def test_text_node_filters_read_the_kept_column(tmp_path, distinct):
    """String tests in a filter over many nodes read the property's numbered texts (laid out at the first
    such filter and kept; with a distinct text on every node there are too many to number, and the records
    answer): texts, texts of dates, integers, lists and missing values under the key, deleted nodes, and
    changes in a transaction, after a commit and in an abort all answer as plain Python says, on the pool
    and on the plain path."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        # Past the fewest nodes worth a column; with distinct texts, past the most texts it numbers.
        nodes = 110000 if distinct else 70000
        kinds = [lambda i: "x", lambda i: "xy", lambda i: "né", lambda i: "", lambda i: "2020-01-01", lambda i: 7,
                 lambda i: ["x"], lambda i: None, lambda i: "y"]
        cs = {i: f"x{i}" if distinct and i % 9 < 6 else kinds[i % 9](i) for i in range(nodes)}
        cs = create_p_nodes(db, "c", cs)

        def unequal(c):
            return c != "x"
        tests = {"n.c = 'x'": lambda c: c == "x", "'xy' = n.c": lambda c: c == "xy",
                 "n.c <> 'x'": unequal, "n.c STARTS WITH 'x'": lambda c: c.startswith("x"),
                 "n.c CONTAINS 'é'": lambda c: "é" in c, "n.c = '2020-01-01'": lambda c: c == "2020-01-01"}

        def count(cs, test):
            # A text compared with another kind is unequal; STARTS WITH and CONTAINS on a non-text are Null.
            return sum(1 for c in cs.values() if c is not None and (test(c) if isinstance(c, str) else test is unequal))
        filter_counts_follow_changes(db, "c", cs, tests, count, "x", 3, "new")
    finally:
        db.close()


def mixed_weight(i, number):
    """Relationship i's weight: "bare" for one created without properties, else None (no weight), a text, a
    boolean, or number(i)."""
    if i % 17 == 4:
        return "bare"
    if i % 7 == 1:
        return None
    if i % 11 == 2:
        return "text"
    if i % 13 == 3:
        return i % 2 == 0
    return number(i)


def test_relationship_property_columns_follow_changes(tmp_path):
    """A compiled expression that reads a relationship property many times reads it from the property's
    column, laid out once and kept beside the graph: Nulls, values of several kinds under one key (text,
    booleans, floats, integers), relationships stored without properties, values set on those after the
    column was laid out, writes and deletions in the same transaction, and a rollback are all seen, and
    the answers equal the values the relationships were given."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        count = 70000  # enough relationships and reads for a column

        weights = {i: mixed_weight(i, lambda i: i / 4.0 if i % 5 == 0 else i % 7) for i in range(count)}
        with db.begin() as tx:
            ids = [r["id"] for r in tx.execute("UNWIND range(0, 199) AS i CREATE (n:P {i: i}) RETURN id(n) AS id").data()]
            ends = lambda i: {"a": ids[i % 200], "b": ids[(i * 7 + 3) % 200]}
            tx.execute("UNWIND $rows AS row MATCH (a), (b) WHERE id(a) = row.a AND id(b) = row.b "
                       "CREATE (a)-[r:R {i: row.i}]->(b) SET r.w = row.w",
                       {"rows": [dict(ends(i), i=i, w=w) for i, w in weights.items() if w != "bare"]})
            tx.execute("UNWIND $rows AS row MATCH (a), (b) WHERE id(a) = row.a AND id(b) = row.b "
                       "CREATE (a)-[:R]->(b)", {"rows": [ends(i) for i, w in weights.items() if w == "bare"]})
            tx.commit()
        query = ("MATCH (:P)-[r:R]->(:P) RETURN count(CASE WHEN r.w > 3 THEN 1 END) AS big, "
                 "sum(CASE WHEN r.w IS NULL THEN 1 ELSE 0 END) AS nulls, "
                 "count(CASE WHEN r.w = 'text' THEN 1 END) AS texts, "
                 "count(CASE WHEN r.w = true THEN 1 END) AS trues, sum(r.w * 1.0) AS total")

        def expected(ws):
            numbers = [w for w in ws.values() if type(w) in (int, float)]
            return {"big": sum(1 for w in numbers if w > 3),
                    "nulls": sum(1 for w in ws.values() if w is None or w == "bare"),
                    "texts": sum(1 for w in ws.values() if w == "text"),
                    "trues": sum(1 for w in ws.values() if w is True)}

        def check(tx, ws):
            want = expected(ws)
            for fast, pool in [(True, "default"), (False, "off"), (True, "eager")]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool)
                # Booleans and text make the sum fail; the counts are read without it.
                with pytest.raises(pelmanor.PelmanorError):
                    tx.execute(query).data()
                got = tx.execute(query.replace(", sum(r.w * 1.0) AS total", "")).data()[0]
                assert got == want, (fast, pool)
            pelmanor._set_query_paths(fast_paths=True, pool="default")
            numbers = tx.execute("MATCH ()-[r:R]->() WHERE r.w >= 0.0 OR r.w < 0.0 "
                                 "RETURN r.i AS i, r.w AS w ORDER BY i").data()
            assert [(r["i"], r["w"]) for r in numbers] == sorted(
                (i, w) for i, w in ws.items() if type(w) in (int, float))

        with db.begin() as tx:
            check(tx, weights)
            check(tx, weights)  # the column is kept now
            # Writes in the same transaction are seen at once: values of another kind, removed values,
            # values on relationships stored without properties, new and deleted relationships.
            tx.execute("MATCH ()-[r:R]->() WHERE r.i < 3000 SET r.w = 100")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i >= 3000 AND r.i < 4000 REMOVE r.w")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i IS NULL SET r.w = 'text'")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i >= 60000 DELETE r")
            tx.execute("MATCH (a:P {i: 0}), (b:P {i: 1}) UNWIND range(1, 50) AS k "
                       "CREATE (a)-[:R {i: 100000 + k, w: 4.5}]->(b)")
            changed = {}
            for i, w in weights.items():
                if w == "bare":
                    w = "text"
                elif i >= 60000:
                    continue
                elif i < 3000:
                    w = 100
                elif i < 4000:
                    w = None
                changed[i] = w
            changed.update({100000 + k: 4.5 for k in range(1, 51)})
            check(tx, changed)
            tx.abort()
        with db.begin() as tx:
            check(tx, weights)
    finally:
        db.close()


def test_far_label_carried_by_every_node_follows_changes(tmp_path):
    """The label test of an expansion's far node is answered once for the whole graph while every node
    carries the label; a label removed in the same transaction, a rollback, a committed removal and a node
    created without the label are seen."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        edges = {(a, b) for a in range(300) for b in ((a * 7 + 1) % 300, (a + 3) % 300)}
        with db.begin() as tx:
            tx.execute("UNWIND range(0, 299) AS i CREATE (:P {i: i})")
            tx.execute("UNWIND $rows AS row MATCH (a:P {i: row[0]}), (b:P {i: row[1]}) CREATE (a)-[:R]->(b)",
                       {"rows": [list(e) for e in sorted(edges)]})
            tx.commit()
        query = "MATCH (a:P)-[:R]->(b:P) RETURN count(*) AS n"
        even = "MATCH (a:P)-[:R]->(b:P) WHERE b.i % 2 = 0 RETURN count(*) AS n"

        def counts(tx):
            out = []
            for fast, pool in [(True, "default"), (False, "off"), (True, "eager")]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool)
                out.append((tx.execute(query).data()[0]["n"], tx.execute(even).data()[0]["n"]))
            pelmanor._set_query_paths(fast_paths=True, pool="default")
            assert len(set(out)) == 1, out
            return out[0]

        def expected(unlabelled):
            kept = [(a, b) for a, b in edges if a not in unlabelled and b not in unlabelled]
            return len(kept), sum(1 for _, b in kept if b % 2 == 0)

        with db.begin() as tx:
            assert counts(tx) == expected(set())
            tx.execute("MATCH (b:P) WHERE b.i < 30 REMOVE b:P")
            assert counts(tx) == expected(set(range(30)))
            tx.abort()
        with db.begin() as tx:
            assert counts(tx) == expected(set())
            tx.execute("MATCH (b:P) WHERE b.i = 4 REMOVE b:P")
            tx.commit()
        with db.begin() as tx:
            assert counts(tx) == expected({4})
            tx.execute("MATCH (b {i: 4}) SET b:P")
            tx.execute("CREATE (:Q)")
            tx.commit()
        with db.begin() as tx:
            assert counts(tx) == expected(set())
    finally:
        db.close()


def test_relationship_filters_of_expansions_follow_changes(tmp_path):
    """A filter on the relationship of an expansion reads the property in the order of the adjacency lists
    once it was read often enough: outgoing, incoming and either way, over self-loops (listed twice in their
    node's lists), parallel relationships, relationships without the property or without any, values of
    other kinds, and relationships set, removed, created and deleted inside a transaction (which move the
    lists), then rolled back. Every answer equals the one computed from the relationships as given."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        count, nodes = 70000, 200  # enough relationships and reads for a column

        def ends(i):
            a = i % nodes
            return a, a if i % 9 == 0 else (i * 7 + i // nodes) % nodes

        rels = {i: (*ends(i), mixed_weight(i, lambda i: (i % 9) * 0.75)) for i in range(count)}
        with db.begin() as tx:
            ids = [r["id"] for r in tx.execute(
                "UNWIND range(0, $n - 1) AS i CREATE (n:P {i: i}) RETURN id(n) AS id", {"n": nodes}).data()]
            rows = [{"a": ids[a], "b": ids[b], "i": i, "w": w} for i, (a, b, w) in rels.items()]
            tx.execute("UNWIND $rows AS row MATCH (a), (b) WHERE id(a) = row.a AND id(b) = row.b "
                       "CREATE (a)-[r:R {i: row.i}]->(b) SET r.w = row.w", {"rows": [r for r in rows if r["w"] != "bare"]})
            tx.execute("UNWIND $rows AS row MATCH (a), (b) WHERE id(a) = row.a AND id(b) = row.b "
                       "CREATE (a)-[:R]->(b)", {"rows": [r for r in rows if r["w"] == "bare"]})
            tx.commit()
        patterns = {"out": "(a:P)-[r:R]->(b:P)", "in": "(a:P)<-[r:R]-(b:P)", "either": "(a:P)-[r:R]-(b:P)"}

        def expected(rs):
            # A relationship created without properties has no i (keyed by a tuple here): it adds 0.
            big = [(i if type(i) is int else 0, a, b) for i, (a, b, w) in rs.items() if type(w) is float and w > 3]
            twice = [t for t in big if t[1] != t[2]]  # either way, a self-loop comes once per row
            return {"out": (len(big), sum(i for i, _, _ in big), sum(a for _, a, _ in big)),
                    "in": (len(big), sum(i for i, _, _ in big), sum(b for _, _, b in big)),
                    "either": (len(big) + len(twice), sum(i for i, _, _ in big) + sum(i for i, _, _ in twice),
                               sum(a + b for _, a, b in big) - sum(a for _, a, b in big if a == b))}

        def check(tx, rs):
            want = expected(rs)
            for pool in ["off", "off", "eager", "default"]:  # the first serial run lays the columns out
                pelmanor._set_query_paths(fast_paths=True, pool=pool)
                for name, pattern in patterns.items():
                    got = tx.execute(f"MATCH {pattern} WHERE r.w > 3 "
                                     "RETURN count(*) AS n, sum(r.i) AS s, sum(a.i) AS a").data()[0]
                    assert (got["n"], got["s"], got["a"]) == want[name], (pool, name)
            pelmanor._set_query_paths(fast_paths=True, pool="default")

        with db.begin() as tx:
            check(tx, rels)
            tx.execute("MATCH ()-[r:R]->() WHERE r.i % 10 = 1 SET r.w = 100.5")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i % 10 = 2 REMOVE r.w")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i IS NULL SET r.w = 4.25")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i % 10 = 3 DELETE r")
            tx.execute("MATCH (a:P {i: 5}), (b:P {i: 6}) UNWIND range(1, 50) AS k "
                       "CREATE (a)-[:R {i: 100000 + k, w: 4.5}]->(b), (b)-[:R {i: 200000 + k, w: 5.5}]->(b)")
            changed = {}
            for i, (a, b, w) in rels.items():
                if w == "bare":  # no i: none of the writes by i meets it
                    w = 4.25
                elif i % 10 == 3:
                    continue
                elif i % 10 == 1:
                    w = 100.5
                elif i % 10 == 2:
                    w = None
                changed[("bare", i) if rels[i][2] == "bare" else i] = (a, b, w)
            changed.update({100000 + k: (5, 6, 4.5) for k in range(1, 51)})
            changed.update({200000 + k: (6, 6, 5.5) for k in range(1, 51)})
            check(tx, changed)
            tx.abort()
        with db.begin() as tx:
            check(tx, rels)
    finally:
        db.close()


def _kind_key(v):
    """A value as a grouping key tells it apart: false from 0.0, 3 from 3.0."""
    return (type(v).__name__, v)


def test_relationship_reads_after_expansions_follow_changes(tmp_path):
    """Grouping keys, aggregate arguments (CASE and arithmetic over the relationship), projections and reads
    after a WITH that take a relationship property from an expansion's row read the column in adjacency
    order: outgoing, incoming and either way, over self-loops, parallel relationships, relationships without
    the property or without any, and values of several kinds (integers, floats, text, booleans, Null) under
    one key. Relationships set, removed, created and deleted in the transaction, and in the statement itself
    between the expansion and the read, are seen. Every answer equals the one computed from the
    relationships as given, on the fast paths and off, on one thread and on the pool."""
    db = pelmanor.open(str(tmp_path / "g.pmdb"))
    try:
        count, nodes = 70000, 200  # enough relationships and reads for a column

        def ends(i):
            a = i % nodes
            return a, a if i % 9 == 0 else (i * 7 + i // nodes) % nodes

        rels = {i: (*ends(i), mixed_weight(i, lambda i: (i % 9) * 0.75 if i % 3 else 10 + i % 5))
                for i in range(count)}
        with db.begin() as tx:
            ids = [r["id"] for r in tx.execute(
                "UNWIND range(0, $n - 1) AS i CREATE (n:P {i: i}) RETURN id(n) AS id", {"n": nodes}).data()]
            rows = [{"a": ids[a], "b": ids[b], "i": i, "w": w} for i, (a, b, w) in rels.items()]
            tx.execute("UNWIND $rows AS row MATCH (a), (b) WHERE id(a) = row.a AND id(b) = row.b "
                       "CREATE (a)-[r:R {i: row.i}]->(b) SET r.w = row.w", {"rows": [r for r in rows if r["w"] != "bare"]})
            tx.execute("UNWIND $rows AS row MATCH (a), (b) WHERE id(a) = row.a AND id(b) = row.b "
                       "CREATE (a)-[:R]->(b)", {"rows": [r for r in rows if r["w"] == "bare"]})
            tx.commit()
        patterns = {"out": "(a:P)-[r:R]->(b:P)", "in": "(a:P)<-[r:R]-(b:P)", "either": "(a:P)-[r:R]-(b:P)"}
        queries = {
            "by weight": "MATCH {p} RETURN r.w AS k, count(*) AS n, sum(r.i) AS s, sum(a.i) AS x",
            "after with": "MATCH {p} WITH a, r WHERE a.i % 2 = 0 RETURN a.i % 3 AS k, "
                          "sum(CASE WHEN r.w > 3 THEN r.i ELSE 0 END) AS s, count(r.w) AS n, max(r.i) AS x",
            "per node": "MATCH {p} RETURN a.i AS k, sum(CASE WHEN r.w > 3 THEN 1 ELSE 0 END) AS n, "
                        "sum(r.i * 2 + 1) AS s, count(r.w) AS x",
            "rows": "MATCH {p} WHERE a.i = 7 RETURN r.i AS k, r.w AS n, CASE WHEN r.w > 3 THEN 'big' END AS s, "
                    "1 AS x",
            "projected": "MATCH {p} WITH a, r.w AS w RETURN w AS k, count(*) AS n, sum(a.i) AS s, 0 AS x",
        }

        def number(w):
            return type(w) in (int, float)

        def expected(rs):
            """Per pattern and query, the rows as a sorted list of (key, n, s, x)."""
            out = {}
            for name in patterns:
                rows = []  # (a, relationship i or None, w) per row of the pattern
                for i, (a, b, w) in rs.items():
                    i = i if type(i) is int and w != "bare" else None  # stored without properties
                    w = None if w == "bare" else w
                    if name in ("out", "either"):
                        rows.append((a, i, w))
                    if name == "in" or (name == "either" and a != b):
                        rows.append((b, i, w))
                by_weight, after_with, per_node, listed = {}, {}, {}, []
                for a, i, w in rows:
                    big = number(w) and w > 3
                    g = by_weight.setdefault(_kind_key(w), [w, 0, 0, 0])
                    g[1] += 1
                    g[2] += i or 0
                    g[3] += a
                    if a % 2 == 0:
                        g = after_with.setdefault(a % 3, [a % 3, 0, 0, None])
                        g[1] += i if big and i is not None else 0
                        g[2] += w is not None
                        g[3] = i if g[3] is None else max(g[3], i) if i is not None else g[3]
                    g = per_node.setdefault(a, [a, 0, 0, 0])
                    g[1] += big
                    g[2] += 2 * i + 1 if i is not None else 0
                    g[3] += w is not None
                    if a == 7:
                        listed.append((i, w, "big" if big else None, 1))
                out[name] = {
                    "by weight": sorted((_kind_key(k), n, s, x) for k, n, s, x in by_weight.values()),
                    "after with": sorted((_kind_key(k), s, n, x) for k, s, n, x in after_with.values()),
                    "per node": sorted((_kind_key(k), n, s, x) for k, n, s, x in per_node.values()),
                    "rows": sorted(((_kind_key(k), _kind_key(n), s, x) for k, n, s, x in listed), key=repr),
                    "projected": sorted((_kind_key(k), n, x, 0) for k, n, s, x in by_weight.values()),
                }
            return out

        def got(tx, name, query):
            rows = tx.execute(query.replace("{p}", patterns[name])).data()
            if query == queries["rows"]:
                return sorted(((_kind_key(r["k"]), _kind_key(r["n"]), r["s"], r["x"]) for r in rows), key=repr)
            if query == queries["after with"]:
                return sorted((_kind_key(r["k"]), r["s"], r["n"], r["x"]) for r in rows)
            return sorted((_kind_key(r["k"]), r["n"], r["s"], r["x"]) for r in rows)

        def check(tx, rs):
            want = expected(rs)
            # The first serial run lays the columns out; the later ones find them kept.
            for fast, pool in [(True, "off"), (True, "off"), (False, "off"), (True, "eager"), (True, "default")]:
                pelmanor._set_query_paths(fast_paths=fast, pool=pool)
                for name in patterns:
                    for qname, query in queries.items():
                        assert got(tx, name, query) == want[name][qname], (fast, pool, name, qname)
            pelmanor._set_query_paths(fast_paths=True, pool="default")

        with db.begin() as tx:
            check(tx, rels)
            tx.execute("MATCH ()-[r:R]->() WHERE r.i % 10 = 1 SET r.w = 100.5")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i % 10 = 2 REMOVE r.w")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i IS NULL SET r.w = 'late'")
            tx.execute("MATCH ()-[r:R]->() WHERE r.i % 10 = 3 DELETE r")
            tx.execute("MATCH (a:P {i: 5}), (b:P {i: 7}) UNWIND range(1, 50) AS k "
                       "CREATE (a)-[:R {i: 100000 + k, w: 4.5}]->(b), (b)-[:R {i: 200000 + k, w: 5}]->(b)")
            changed = {}
            for i, (a, b, w) in rels.items():
                if w == "bare":  # no i: none of the writes by i meets it
                    w = "late"
                elif i % 10 == 3:
                    continue
                elif i % 10 == 1:
                    w = 100.5
                elif i % 10 == 2:
                    w = None
                changed[("bare", i) if rels[i][2] == "bare" else i] = (a, b, w)
            changed.update({100000 + k: (5, 7, 4.5) for k in range(1, 51)})
            changed.update({200000 + k: (7, 7, 5) for k in range(1, 51)})
            check(tx, changed)
            tx.abort()
        with db.begin() as tx:
            check(tx, rels)
        # Writes of the statement itself between the expansion and the reads, with the columns kept from the
        # reads before: values set, and new relationships in the lists the rows were read from.
        for fast, pool in [(True, "off"), (False, "off"), (True, "default")]:
            pelmanor._set_query_paths(fast_paths=fast, pool=pool)
            with db.begin() as inner:
                assert got(inner, "out", queries["by weight"]) == expected(rels)["out"]["by weight"]
                row = inner.execute("MATCH (a:P)-[r:R]->(b:P) WHERE r.i % 10 = 4 SET r.w = 7.5 WITH a, r "
                                    "RETURN count(*) AS n, sum(r.w) AS s").data()[0]
                n = sum(1 for i in rels if i % 10 == 4 and rels[i][2] != "bare")
                assert (row["n"], row["s"]) == (n, 7.5 * n), (fast, pool)
                row = inner.execute("MATCH (a:P)-[r:R]->(b:P) WHERE a.i < 3 "
                                    "CREATE (a)-[:R {i: -1, w: 0.5}]->(a), (b)-[:R {i: -2, w: 0.5}]->(a) "
                                    "WITH r RETURN count(*) AS n, sum(r.i) AS s, "
                                    "sum(CASE WHEN r.w > 3 THEN 1 ELSE 0 END) AS big").data()[0]
                mine = [(i, w) for i, (a, b, w) in rels.items() if a < 3]
                w_now = lambda i, w: 7.5 if i % 10 == 4 and w != "bare" else w
                assert (row["n"], row["s"], row["big"]) == (
                    len(mine), sum(i for i, w in mine if w != "bare"),
                    sum(1 for i, w in mine if number(w_now(i, w)) and w_now(i, w) > 3)), (fast, pool)
                inner.abort()
        pelmanor._set_query_paths(fast_paths=True, pool="default")
    finally:
        db.close()
