"""Random stress of one open database shared by several Python threads, checked against a plain-Python
model of every committed state.

One writer thread runs random write transactions and commits or rolls back each; every transaction stamps
a fresh version number on the one :Meta node and, before it ends, files the model of the state it leaves
under that number. Reader threads begin transactions of their own, read the version, run random read
statements (counts and sums, grouped aggregates, index seeks and ranges, parallel scans over all nodes,
multi-hop and variable-length expansions, extended procedures, algorithm projections), and compare every
answer with the model filed under the version they saw; they read the version again at the end, so a state
that changed under a running transaction shows. Other threads iterate a materialised result slowly, or two
at a time, while the writer goes on; run time-limited statements that may time out; checkpoint the
database; and throw asynchronous exceptions into the readers (a reader abandoned mid-transaction must
leave nothing held). The main thread runs interrupted statements and transactions: a timer signal whose
handler raises stops reads and writes in the middle, and an interrupted write must leave nothing of
itself behind. At the end the main thread closes the database while the readers are still running and
reopens it to compare the last committed state.

A problem is anything that is not an answer of the model of a committed state, or an error the system
does not name for the situation; a crash or a hang is caught by the parent process (`run_child`), which
runs the stress in a child with a watchdog.
"""

import ctypes
import faulthandler
import itertools
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

BASE_NODES = 12000  # enough start nodes for the parallel pipelines over all nodes and over an index range
MIN_ITEMS = 12
KEEP_STATES = 256

# Errors that the system names for the situations the stress creates, by where they may come from.
BUSY_CLOSE = "cannot close the database while a Transaction or BulkWriter is active: commit or abort it first"
BUSY_FLUSH = "cannot flush while a Transaction or BulkWriter is active: commit or abort it first"
CLOSED = "database is closed"
TIMED_OUT = "runtime error: query timed out (exceeded PELMANOR_QUERY_TIMEOUT)"
DIV_ZERO = "type error: division by zero"


class Interrupted(Exception):
    """Raised by the timer's signal handler into the main thread's statement."""


class AsyncStop(Exception):
    """Thrown into a reader thread from outside."""


# ---------------------------------------------------------------- the model of one committed state


class Model:
    """Items keyed by `k` (w, g, hot), LINK relationships keyed by `e` (source k, target k, c), the `w` of
    every Base node by its `i`."""

    def __init__(self, items=None, edges=None, base=None):
        self.items = items if items is not None else {}
        self.edges = edges if edges is not None else {}
        self.base = base if base is not None else [i % 7 for i in range(BASE_NODES)]
        self._cache = {}

    def copy(self):
        return Model(dict(self.items), dict(self.edges), list(self.base))

    def cached(self, key, compute):
        if key not in self._cache:
            self._cache[key] = compute()
        return self._cache[key]

    # -- derived answers

    def out_edges(self):
        def compute():
            out = {}
            for e, (a, b, _) in self.edges.items():
                out.setdefault(a, []).append((e, b))
            return out
        return self.cached("out", compute)

    def totals(self):
        return self.cached("totals", lambda: (
            len(self.items), sum(w for w, _, _ in self.items.values()),
            len(self.edges), sum(c for _, _, c in self.edges.values())))

    def groups(self):
        def compute():
            g = {}
            for w, grp, _ in self.items.values():
                c, s = g.get(grp, (0, 0))
                g[grp] = (c + 1, s + w)
            return [[grp, c, s] for grp, (c, s) in sorted(g.items())]
        return self.cached("groups", compute)

    def hot(self):
        return self.cached("hot", lambda: sum(1 for _, _, h in self.items.values() if h))

    def all_nodes(self):
        return self.cached("all", lambda: (len(self.items) + BASE_NODES + 1,
                                           sum(w for w, _, _ in self.items.values()) + sum(self.base)))

    def two_hops(self):
        def compute():
            out = self.out_edges()
            return sum(sum(1 for e2, _ in out.get(b, []) if e2 != e1)
                       for e1, (_, b, _) in self.edges.items())
        return self.cached("two", compute)

    def trails_from(self, k, depth):
        """Paths of 1..depth relationships from k along LINK, no relationship twice."""
        out = self.out_edges()

        def walk(node, used, left):
            n = 0
            for e, b in out.get(node, []):
                if e in used:
                    continue
                n += 1
                if left > 1:
                    used.add(e)
                    n += walk(b, used, left - 1)
                    used.discard(e)
            return n
        return walk(k, set(), depth) if k in self.items else 0

    def all_trails(self, depth):
        return self.cached(("trails", depth), lambda: sum(self.trails_from(k, depth) for k in self.items))

    def reachable(self, k):
        if k not in self.items:
            return []
        out = self.out_edges()
        seen, stack = {k}, [k]
        while stack:
            for _, b in out.get(stack.pop(), []):
                if b not in seen:
                    seen.add(b)
                    stack.append(b)
        return sorted(seen)

    def degrees(self):
        def compute():
            deg = {k: [0, 0] for k in self.items}
            for a, b, _ in self.edges.values():
                deg[a][0] += 1
                deg[b][1] += 1
            return [[k, o, i] for k, (o, i) in sorted(deg.items())]
        return self.cached("deg", compute)

    def components(self):
        def compute():
            parent = {k: k for k in self.items}

            def find(x):
                while parent[x] != x:
                    parent[x] = parent[parent[x]]
                    x = parent[x]
                return x
            for a, b, _ in self.edges.values():
                parent[find(a)] = find(b)
            sizes = {}
            for k in self.items:
                sizes[find(k)] = sizes.get(find(k), 0) + 1
            return sorted(sizes.values())
        return self.cached("wcc", compute)

    def range_sum(self, field, lo, hi):
        sel = [(k, w) for k, (w, _, _) in self.items.items() if lo <= (k if field == "k" else w) < hi]
        return [len(sel), sum(w for _, w in sel)]

    def listing(self):
        return self.cached("list", lambda: [[k, w] for k, (w, _, _) in sorted(self.items.items())])


# ---------------------------------------------------------------- read statements and their answers


def one(result):
    rows = [list(r.values()) for r in result]
    if len(rows) != 1:
        return ("rows", rows)
    return rows[0]


def read_menu(rng, model, key_limit):
    """One random read: (name, statement, parameters, normaliser, expected answer)."""
    k = rng.randrange(max(1, key_limit))
    lo = rng.randrange(max(1, key_limit))
    hi = lo + rng.randint(1, 40)
    pick = rng.randrange(13)
    if pick == 0:
        n, s, e, c = model.totals()
        return ("totals", "MATCH (m:Meta) CALL { MATCH (n:Item) RETURN count(n) AS n, sum(n.w) AS s } "
                "CALL { MATCH (:Item)-[r:LINK]->(:Item) RETURN count(r) AS e, sum(r.c) AS c } "
                "RETURN m.version AS v, n, s, e, c", None, lambda r: one(r)[1:], [n, s, e, c])
    if pick == 1:
        return ("hot", "MATCH (m:Meta) RETURN m.version AS v, COUNT { MATCH (h:Hot) } AS h", None,
                lambda r: one(r)[1:], [model.hot()])
    if pick == 2:
        return ("groups", "MATCH (m:Meta) CALL { MATCH (n:Item) WITH n.g AS g, count(*) AS c, sum(n.w) AS s "
                "ORDER BY g RETURN collect([g, c, s]) AS groups } RETURN groups", None, lambda r: one(r)[0],
                model.groups())
    if pick == 3:
        item = model.items.get(k)
        return ("seek", "OPTIONAL MATCH (n:Item {k: $k}) RETURN n.w, n.g, n:Hot", {"k": k}, one,
                list(item) if item else [None, None, None])
    if pick == 4:
        return ("key range", "MATCH (n:Item) WHERE n.k >= $lo AND n.k < $hi RETURN count(n), sum(n.w)",
                {"lo": lo, "hi": hi}, one, model.range_sum("k", lo, hi))
    if pick == 5:
        wl = rng.randrange(100)
        return ("w range", "MATCH (n:Item) WHERE n.w >= $lo AND n.w < $hi RETURN count(n), sum(n.w)",
                {"lo": wl, "hi": wl + 30}, one, model.range_sum("w", wl, wl + 30))
    if pick == 6:
        return ("all nodes", ALL_NODES, None, lambda r: one(r)[:2], list(model.all_nodes()))
    if pick == 7:
        lo_i = rng.randrange(1000)
        return ("base range", "MATCH (n:Base) WHERE n.i >= $lo RETURN count(n), sum(n.w)", {"lo": lo_i}, one,
                [BASE_NODES - lo_i, sum(model.base[lo_i:])])
    if pick == 8:
        return ("two hops", "MATCH (a)-[:LINK]->(b)-[:LINK]->(c) RETURN count(*)", None, one,
                [model.two_hops()])
    if pick == 9:
        return ("trails", "MATCH (a:Item {k: $k})-[:LINK*1..3]->(b) RETURN count(*)", {"k": k}, one,
                [model.trails_from(k, 3)])
    if pick == 10:
        return ("degrees", "MATCH (n:Item) RETURN n.k, apoc.node.degree(n, 'LINK>'), "
                "apoc.node.degree(n, '<LINK') ORDER BY n.k", None, lambda r: [list(x.values()) for x in r],
                model.degrees())
    if pick == 11:
        return ("subgraph", "MATCH (s:Item {k: $k}) CALL apoc.path.subgraphNodes(s, {relationshipFilter: "
                "'LINK>'}) YIELD node RETURN node.k AS k ORDER BY k", {"k": k},
                lambda r: [x["k"] for x in r], model.reachable(k))
    return ("listing", "MATCH (n:Item) RETURN n.k, n.w ORDER BY n.k", None,
            lambda r: [list(x.values()) for x in r], model.listing())


# Every node but the bulk-loaded ones (not part of the versioned model), and the bulk-loaded ones apart.
ALL_NODES = ("MATCH (n) WITH count(n) AS all, sum(n.w) AS w, sum(CASE WHEN n:Bulk THEN 1 ELSE 0 END) AS bulk "
             "RETURN all - bulk, w, bulk")
BULK_TOTALS = "MATCH (b:Bulk) WITH count(b) AS n RETURN n, COUNT { ()-[:BULK]->() }"


def version_of(tx):
    return one(tx.execute("MATCH (m:Meta) RETURN m.version"))[0]


# ---------------------------------------------------------------- the run


class Stress:
    def __init__(self, pelmanor, path, seed, seconds, readers):
        self.pm = pelmanor
        self.path = path
        self.seed = seed
        self.seconds = seconds
        self.readers = readers
        self.problems = []
        self.counts = {}
        self.states = {0: Model()}
        self.committed = {0}
        self.aborted = set()
        self.observed = set()
        self.versions = itertools.count(1)
        self.keys = itertools.count(0)
        self.next_key = 0
        self.edge_ids = itertools.count(0)
        self.stop = threading.Event()
        self.closed = threading.Event()
        self.reader_idents = []
        self.db = None
        self.timer_armed = False
        # (nodes, relationships) of the bulk-loaded part after each bulk session: what a reader may see.
        self.bulk_totals = [(0, 0)]
        self.bulk_ids = []
        self.orphans = []

    # -- bookkeeping (list.append and dict item stores are atomic under the interpreter lock)

    def problem(self, where, **details):
        self.problems.append(dict(details, where=where))

    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def model_of(self, version, where):
        model = self.states.get(version)
        if model is None:
            if version < min(self.states):
                self.count("version no longer kept")
            else:
                self.problem(where, error="a version no transaction filed", version=version)
        self.observed.add(version)
        return model

    def file_state(self, version, model):
        self.states[version] = model
        if len(self.states) > KEEP_STATES:
            for old in sorted(self.states)[: len(self.states) - KEEP_STATES]:
                self.states.pop(old, None)

    def new_key(self):
        k = next(self.keys)
        self.next_key = k + 1
        return k

    def unexpected(self, where, error, allowed=()):
        """Records an error unless its text is one of `allowed`."""
        text = str(error)
        if isinstance(error, (self.pm.PelmanorError, RuntimeError)) and text in allowed:
            self.count(f"{where}: {text}")
            return
        self.problem(where, error=f"{type(error).__name__}: {text}")

    # -- setup

    def setup(self):
        self.db = self.pm.open(self.path)
        with self.db.begin() as tx:
            tx.execute("CREATE (:Meta {version: 0})")
            tx.execute("CREATE INDEX item_k FOR (n:Item) ON (n.k)")
            tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:Base {i: i, w: i % 7})", {"n": BASE_NODES})
            tx.execute("CREATE INDEX base_i FOR (n:Base) ON (n.i)")
            model = self.states[0]
            rng = random.Random(self.seed)
            for _ in range(MIN_ITEMS * 2):
                self.create_item(tx, rng, model)
            for _ in range(MIN_ITEMS * 3):
                self.create_edge(tx, rng, model)

    # -- writes: each runs one statement and, when it succeeds, changes the model the same way

    def create_item(self, tx, rng, m):
        k, w, g = self.new_key(), rng.randrange(100), rng.randrange(4)
        tx.execute("CREATE (:Item {k: $k, w: $w, g: $g})", {"k": k, "w": w, "g": g})
        m.items[k] = (w, g, False)

    def create_edge(self, tx, rng, m):
        a, b = rng.choice(list(m.items)), rng.choice(list(m.items))
        e, c = next(self.edge_ids), rng.randrange(10)
        tx.execute("MATCH (a:Item {k: $a}), (b:Item {k: $b}) CREATE (a)-[:LINK {e: $e, c: $c}]->(b)",
                   {"a": a, "b": b, "e": e, "c": c})
        m.edges[e] = (a, b, c)

    def write_step(self, tx, rng, m):
        pick = rng.randrange(10)
        keys = list(m.items)
        if pick == 0 or len(keys) < MIN_ITEMS:
            self.create_item(tx, rng, m)
        elif pick == 1:
            k = rng.choice(keys)
            tx.execute("MATCH (n:Item {k: $k}) DETACH DELETE n", {"k": k})
            del m.items[k]
            for e in [e for e, (a, b, _) in m.edges.items() if k in (a, b)]:
                del m.edges[e]
        elif pick == 2:
            k, w = rng.choice(keys), rng.randrange(100)
            tx.execute("MATCH (n:Item {k: $k}) SET n.w = $w", {"k": k, "w": w})
            m.items[k] = (w,) + m.items[k][1:]
        elif pick == 3:
            k = rng.choice(keys)
            hot = not m.items[k][2]
            tx.execute("MATCH (n:Item {k: $k}) " + ("SET n:Hot" if hot else "REMOVE n:Hot"), {"k": k})
            m.items[k] = m.items[k][:2] + (hot,)
        elif pick in (4, 5):
            self.create_edge(tx, rng, m)
        elif pick == 6 and m.edges:
            e = rng.choice(list(m.edges))
            tx.execute("MATCH ()-[r:LINK {e: $e}]->() DELETE r", {"e": e})
            del m.edges[e]
        elif pick == 7:
            idx, d = rng.sample(range(BASE_NODES), rng.randint(1, 50)), rng.randint(-3, 3)
            tx.execute("UNWIND $is AS i MATCH (n:Base {i: i}) SET n.w = n.w + $d", {"is": idx, "d": d})
            for i in idx:
                m.base[i] += d
        elif pick == 8:
            # Fails at its last row: the rows created before must go with the statement.
            rows = [{"k": self.new_key(), "w": rng.randrange(100), "z": 1} for _ in range(rng.randint(1, 30))]
            rows[-1]["z"] = 0
            try:
                tx.execute("UNWIND $rows AS r CREATE (:Item {k: r.k, w: 100 / r.z - 100 + r.w, g: 9})",
                           {"rows": rows})
                self.problem("writer", error="a division by zero did not fail")
            except self.pm.PelmanorError as e:
                if str(e) != DIV_ZERO:
                    self.unexpected("writer", e)
        elif rng.random() < 0.7:
            rows = [(self.new_key(), rng.randrange(100), rng.randrange(4)) for _ in range(rng.randint(1, 20))]
            tx.execute("UNWIND $rows AS r CREATE (:Item {k: r[0], w: r[1], g: r[2]})",
                       {"rows": [list(r) for r in rows]})
            for k, w, g in rows:
                m.items[k] = (w, g, False)
        else:
            # A nested write under a time limit: all its rows or, timed out, none.
            rows = [(self.new_key(), rng.randrange(100), 5) for _ in range(rng.choice([1, 50, 3000, 20000]))]
            try:
                tx.execute("CALL apoc.cypher.runtimeboxed('UNWIND $rows AS r CREATE (:Item {k: r[0], w: r[1], "
                           "g: r[2]})', {rows: $rows}, $ms) YIELD value RETURN value",
                           {"rows": [list(r) for r in rows], "ms": rng.choice([1, 5, 1000])})
            except self.pm.PelmanorError as e:
                self.unexpected("writer", e, (TIMED_OUT,))
                return
            for k, w, g in rows:
                m.items[k] = (w, g, False)

    def write_transaction(self, rng, where="writer"):
        with self.db.begin() as tx:
            v = version_of(tx)
            base = self.model_of(v, where)
            if base is None:
                tx.abort()
                return
            m = base.copy()
            for _ in range(rng.randint(1, 6)):
                self.write_step(tx, rng, m)
            if rng.random() < 0.2:
                # Reads inside the transaction see its own writes.
                got = one(tx.execute("MATCH (n:Item) RETURN count(n), sum(n.w)"))
                if got != [len(m.items), sum(w for w, _, _ in m.items.values())]:
                    self.problem(where, error="own writes not seen", got=got)
            u = next(self.versions)
            tx.execute("MATCH (m:Meta) SET m.version = $u", {"u": u})
            self.file_state(u, m)
            # The first one is rolled back, so a short run has both endings.
            if rng.random() < 0.3 or not self.aborted:
                tx.abort()
                self.aborted.add(u)
                self.count("rolled back")
            else:
                tx.commit()
                self.committed.add(u)
                self.count("committed")

    def bulk_session(self, rng):
        """Bulk-loaded nodes and relationships apart from the versioned model: kept whether the session
        commits or aborts, and seen by readers only whole."""
        nodes, edges = self.bulk_totals[-1]
        bw = self.db.bulk_writer()
        try:
            for _ in range(rng.randint(1, 200)):
                self.bulk_ids.append(bw.create_node(["Bulk"], {"b": rng.randrange(1000)}))
                nodes += 1
            for _ in range(rng.randint(0, 300)):
                bw.create_edge(rng.choice(self.bulk_ids), rng.choice(self.bulk_ids), "BULK", {"x": 1})
                edges += 1
        finally:
            # Filed before the session ends: a reader may begin the moment it does. Abort keeps what the
            # session wrote, as commit does.
            self.bulk_totals.append((nodes, edges))
            bw.commit() if rng.random() < 0.5 else bw.abort()
        self.count("bulk session")

    def check_bulk(self, tx, where):
        got = tuple(one(tx.execute(BULK_TOTALS)))
        if got not in self.bulk_totals:
            self.problem(where, error="bulk-loaded data seen in part", got=got, totals=self.bulk_totals[-3:])

    def writer(self):
        rng = random.Random(self.seed * 7 + 1)
        while not self.stop.is_set():
            try:
                if rng.random() < 0.08:
                    self.bulk_session(rng)
                    continue
                self.write_transaction(rng)
            except Exception as e:  # noqa: BLE001 - every failure is a finding
                self.unexpected("writer", e)
                return

    # -- readers

    def read_transaction(self, rng, where):
        with self.db.begin() as tx:
            v = version_of(tx)
            model = self.model_of(v, where)
            for _ in range(rng.randint(1, 3)):
                name, stmt, params, norm, expected = read_menu(rng, model or Model(), self.next_key)
                got = norm(tx.execute(stmt, params))
                if model is not None and got != expected:
                    self.problem(where, query=name, version=v, params=params, got=got, expected=expected)
                self.count(f"read {name}")
            if rng.random() < 0.3:
                self.check_bulk(tx, where)
            if version_of(tx) != v:
                self.problem(where, error="the version changed inside a transaction", version=v)
            if rng.random() < 0.5:
                tx.commit()

    def timed_read(self, rng, where):
        """A time-limited statement in the middle of a transaction: its answer is right or it timed out,
        and the transaction goes on either way."""
        with self.db.begin() as tx:
            v = version_of(tx)
            model = self.model_of(v, where)
            ms = rng.choice([1, 1, 2, 5, 1000])
            try:
                got = one(tx.execute("CALL apoc.cypher.runtimeboxed('MATCH (a)-[:LINK*1..3]->(b) "
                                     "RETURN count(*) AS c', {}, $ms) YIELD value RETURN value.c", {"ms": ms}))
                if model is not None and got != [model.all_trails(3)]:
                    self.problem(where, query="timed trails", version=v, got=got, expected=model.all_trails(3))
                self.count("timed read answered")
            except self.pm.PelmanorError as e:
                self.unexpected(where, e, (TIMED_OUT,))
            got = one(tx.execute("MATCH (m:Meta) RETURN m.version, COUNT { (:Item) }"))
            if model is not None and got != [v, len(model.items)]:
                self.problem(where, error="state after a timeout", got=got, expected=[v, len(model.items)])

    def projected_read(self, rng, where, name):
        """An algorithm run on a projection made and dropped inside the reader's transaction."""
        with self.db.begin() as tx:
            v = version_of(tx)
            model = self.model_of(v, where)
            counts = one(tx.execute("CALL gds.graph.project($g, 'Item', 'LINK') YIELD nodeCount, "
                                    "relationshipCount", {"g": name}))
            try:
                sizes = sorted(r["size"] for r in tx.execute(
                    "CALL gds.wcc.stream($g) YIELD componentId RETURN componentId, count(*) AS size", {"g": name}))
            finally:
                tx.execute("CALL gds.graph.drop($g)", {"g": name})
            if model is not None:
                if counts != [len(model.items), len(model.edges)]:
                    self.problem(where, query="projection", version=v, got=counts,
                                 expected=[len(model.items), len(model.edges)])
                if sizes != model.components():
                    self.problem(where, query="wcc", version=v, got=sizes, expected=model.components())
            self.count("projected read")

    def lazy_read(self, rng, where):
        """A materialised result read row by row after its transaction ended, while the writer goes on."""
        with self.db.begin() as tx:
            v = version_of(tx)
            model = self.model_of(v, where)
            result = tx.execute("MATCH (n:Item) RETURN n.k, n.w ORDER BY n.k")
        rows = []
        for row in result:
            rows.append(list(row.values()))
            if rng.random() < 0.2:
                time.sleep(0)
        if model is not None and rows != model.listing():
            self.problem(where, query="lazy listing", version=v, got=rows[:5], expected=model.listing()[:5])
        self.count("lazy read")

    def reader(self, index):
        # An asynchronous exception may also land in the handling of another one: the reader goes on, so
        # its thread never ends while exceptions are thrown at it (a new thread could take its identity).
        rng = random.Random(self.seed * 1009 + index)
        while True:
            try:
                return self.reader_loop(index, rng)
            except AsyncStop:
                self.count("reader stopped from outside")

    def reader_loop(self, index, rng):
        where = f"reader {index}"
        while not self.closed.is_set():
            try:
                pick = rng.random()
                if pick < 0.6:
                    self.read_transaction(rng, where)
                elif pick < 0.7:
                    self.timed_read(rng, where)
                elif pick < 0.85:
                    self.projected_read(rng, where, f"stress_{index}_{rng.randrange(1 << 30)}")
                else:
                    self.lazy_read(rng, where)
            except AsyncStop:
                self.count("reader stopped from outside")
            except RuntimeError as e:
                if str(e) == CLOSED:
                    self.count("reader saw the database closed")
                    return
                self.unexpected(where, e)
            except Exception as e:  # noqa: BLE001 - every failure is a finding
                self.unexpected(where, e)

    def orphan(self, seed, where):
        """Writes in a transaction and ends the thread with it still open; another thread releases it,
        which rolls it back."""
        rng = random.Random(seed)
        tx = self.db.begin()
        v = version_of(tx)
        base = self.model_of(v, where)
        m = (base or Model()).copy()
        for _ in range(rng.randint(1, 3)):
            self.write_step(tx, rng, m)
        u = next(self.versions)
        tx.execute("MATCH (m:Meta) SET m.version = $u", {"u": u})
        self.file_state(u, m)
        self.aborted.add(u)
        self.orphans.append(tx)

    def one_shot(self, seed, where, body=None):
        try:
            (body or self.read_transaction)(random.Random(seed), where)
        except RuntimeError as e:
            self.unexpected(where, e, (CLOSED,))
        except Exception as e:  # noqa: BLE001 - every failure is a finding
            self.unexpected(where, e)

    def shared_drain(self, rng, where):
        """Two threads iterate one fresh result together: together they see every row exactly once."""
        with self.db.begin() as tx:
            v = version_of(tx)
            model = self.model_of(v, where)
            result = tx.execute("MATCH (n:Item) RETURN n.k, n.w ORDER BY n.k")
        halves = [[], []]

        iter(result)

        def drain(out):
            # next() on the result itself: a second iter() would start it again from the first row.
            while True:
                try:
                    row = next(result)
                except StopIteration:
                    return
                out.append(list(row.values()))
        other = threading.Thread(target=drain, args=(halves[1],))
        other.start()
        drain(halves[0])
        other.join()
        if model is not None and sorted(halves[0] + halves[1]) != model.listing():
            self.problem(where, query="shared drain", version=v, got=len(halves[0]) + len(halves[1]),
                         expected=len(model.listing()))
        self.count("shared drain")

    def spawner(self):
        """Starts threads that live for one transaction (their per-thread state goes while others run),
        and drains results together with a second thread. Kept apart from the readers: an asynchronous
        exception aimed at a thread can land in a thread it is just starting."""
        rng = random.Random(self.seed * 41)
        where = "spawner"
        while not self.closed.is_set():
            try:
                pick = rng.random()
                if pick < 0.4:
                    once = threading.Thread(target=self.one_shot, args=(rng.randrange(1 << 30), where + " one-shot"))
                    once.start()
                    once.join()
                elif pick < 0.5:
                    once = threading.Thread(target=self.one_shot, args=(
                        rng.randrange(1 << 30), where + " orphan", lambda r, w: self.orphan(r.randrange(1 << 30), w)))
                    once.start()
                    once.join()
                    # A thread started while the orphan holds the writer waits for it, then reads.
                    after = threading.Thread(target=self.one_shot,
                                             args=(rng.randrange(1 << 30), where + " after orphan"))
                    after.start()
                    time.sleep(rng.choice([0, 0.001, 0.01]))
                    self.orphans.clear()
                    after.join()
                    self.count("orphan released elsewhere")
                else:
                    self.shared_drain(rng, where)
            except RuntimeError as e:
                if str(e) == CLOSED:
                    return
                self.unexpected(where, e)
            except Exception as e:  # noqa: BLE001 - every failure is a finding
                self.unexpected(where, e)

    def neighbour(self):
        """A second database in the same process, opened, projected, checked and closed over and over:
        the graph catalog, the worker pool and the per-thread state are shared with the first."""
        rng = random.Random(self.seed * 43)
        path = self.path + ".neighbour.pmdb"
        n = 40
        with self.pm.open(path) as db:
            with db.begin() as tx:
                tx.execute("UNWIND range(0, $n - 1) AS i CREATE (:Item {k: i})", {"n": n})
                tx.execute("MATCH (a:Item), (b:Item) WHERE b.k = a.k + 1 AND a.k % 4 <> 3 "
                           "CREATE (a)-[:LINK]->(b)")
        expected = [4] * (n // 4)
        while not self.closed.is_set():
            try:
                with self.pm.open(path) as db:
                    for _ in range(rng.randint(1, 5)):
                        with db.begin() as tx:
                            name = rng.choice(["stress_0_1", "neighbour"])
                            tx.execute("CALL gds.graph.project($g, 'Item', 'LINK')", {"g": name})
                            sizes = sorted(r["size"] for r in tx.execute(
                                "CALL gds.wcc.stream($g) YIELD componentId RETURN componentId, count(*) AS size",
                                {"g": name}))
                            if rng.random() < 0.5:
                                tx.execute("CALL gds.graph.drop($g)", {"g": name})
                            if sizes != expected:
                                self.problem("neighbour", got=sizes, expected=expected)
                    self.count("neighbour opened and closed")
            except Exception as e:  # noqa: BLE001 - every failure is a finding
                self.unexpected("neighbour", e)
                return

    def flusher(self):
        rng = random.Random(self.seed * 31)
        while not self.closed.is_set():
            try:
                self.db.flush()
                self.count("flush done")
            except (self.pm.PelmanorError, RuntimeError) as e:
                if str(e) == CLOSED:
                    return
                self.unexpected("flush", e, (BUSY_FLUSH,))
            except Exception as e:  # noqa: BLE001
                self.unexpected("flush", e)
            time.sleep(rng.uniform(0.01, 0.1))

    def thrower(self):
        """Throws AsyncStop into random readers at random moments."""
        rng = random.Random(self.seed * 37)
        set_async = ctypes.pythonapi.PyThreadState_SetAsyncExc
        set_async.argtypes = (ctypes.c_ulong, ctypes.py_object)
        while not self.stop.is_set():
            time.sleep(rng.uniform(0.005, 0.05))
            if self.reader_idents:
                set_async(rng.choice(self.reader_idents), AsyncStop)
                self.count("async stop thrown")

    # -- the main thread: interrupted statements

    def on_timer(self, signum, frame):
        if self.timer_armed:
            self.timer_armed = False
            raise Interrupted()

    def interruptible(self, rng, call):
        """Runs `call` with a timer whose handler raises Interrupted into it; Interrupted can come out of
        here only from inside the call or before the timer is disarmed."""
        delay = rng.choice([0.0005, 0.002, 0.01, 0.05, 0.3]) * rng.random()
        try:
            try:
                self.timer_armed = True
                signal.setitimer(signal.ITIMER_REAL, delay)
                return call()
            finally:
                self.timer_armed = False
        except Interrupted:
            self.count("main thread interrupted")
            return Interrupted

    def interrupted_write(self, rng):
        """A heavy write, stopped by a signal at a random moment or not: it is there whole or not at all."""
        tx = self.interruptible(rng, self.db.begin)
        if tx is Interrupted:
            return
        with tx:
            v = version_of(tx)
            base = self.model_of(v, "main")
            if base is None:
                tx.abort()
                return
            m = base.copy()
            idx, d = rng.sample(range(BASE_NODES), rng.randint(2000, BASE_NODES)), rng.choice([-1, 1])
            stmt = "UNWIND $is AS i MATCH (n:Base {i: i}) SET n.w = n.w + $d"
            done = self.interruptible(rng, lambda: tx.execute(stmt, {"is": idx, "d": d}))
            before = sum(base.base)
            got = one(tx.execute("MATCH (n:Base) RETURN sum(n.w)"))[0]
            if got == before + d * len(idx):
                for i in idx:
                    m.base[i] += d
                self.count("heavy write whole")
            elif got != before or done is not Interrupted:
                self.problem("main", error="a write is not there whole or not at all", got=got,
                             before=before, whole=before + d * len(idx), interrupted=done is Interrupted)
            u = next(self.versions)
            tx.execute("MATCH (m:Meta) SET m.version = $u", {"u": u})
            self.file_state(u, m)
            tx.commit()
            self.committed.add(u)

    def interrupted_read(self, rng):
        tx = self.interruptible(rng, self.db.begin)
        if tx is Interrupted:
            return
        with tx:
            v = version_of(tx)
            model = self.model_of(v, "main")
            got = self.interruptible(rng, lambda: one(tx.execute(
                "MATCH (a)-[:LINK*1..3]->(b) RETURN count(*)")))
            if got is not Interrupted and model is not None and got != [model.all_trails(3)]:
                self.problem("main", query="interrupted trails", got=got, expected=model.all_trails(3))
            if version_of(tx) != v:
                self.problem("main", error="the version changed after an interruption")

    # -- the whole run

    def run(self):
        faulthandler.enable()
        self.setup()
        old_handler = signal.signal(signal.SIGALRM, self.on_timer)
        threads = [threading.Thread(target=self.writer, name="writer")]
        readers = [threading.Thread(target=self.reader, args=(i,), name=f"reader {i}") for i in range(self.readers)]
        threads += readers
        threads.append(threading.Thread(target=self.flusher, name="flusher"))
        threads.append(threading.Thread(target=self.spawner, name="spawner"))
        threads.append(threading.Thread(target=self.neighbour, name="neighbour"))
        for t in threads:
            t.start()
        self.reader_idents = [t.ident for t in readers]
        thrower = threading.Thread(target=self.thrower, name="thrower")
        thrower.start()
        rng = random.Random(self.seed * 13)
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            try:
                pick = rng.random()
                if pick < 0.3:
                    self.interrupted_write(rng)
                elif pick < 0.6:
                    self.interrupted_read(rng)
                else:
                    self.shared_drain(rng, "main")
            except Exception as e:  # noqa: BLE001
                self.unexpected("main", e)
        self.stop.set()
        thrower.join()
        threads[0].join()
        self.reader_idents = []
        # Close while the readers and the flusher still run: refused while one of them holds or waits
        # for the writer, then done; they see the database closed.
        close_until = time.monotonic() + 20
        while True:
            try:
                self.db.close()
                break
            except RuntimeError as e:
                self.unexpected("close", e, (BUSY_CLOSE,))
                if str(e) != BUSY_CLOSE or time.monotonic() > close_until:
                    self.problem("close", error="the database could not be closed while readers ran")
                    break
                time.sleep(0.001)
        self.closed.set()
        for t in threads[1:]:
            t.join()
        signal.signal(signal.SIGALRM, old_handler)
        self.check_end()

    def check_end(self):
        dirty = sorted(self.observed & self.aborted)
        if dirty:
            self.problem("end", error="rolled-back versions were read", versions=dirty[:10])
        unknown = sorted(self.observed - self.committed - self.aborted)
        if unknown:
            self.problem("end", error="versions read that no transaction ended", versions=unknown[:10])
        last = max(self.committed)
        db = self.pm.open(self.path)
        try:
            with db.begin() as tx:
                v = version_of(tx)
                if v != last:
                    self.problem("reopen", error="the last commit is not the state reopened", got=v, expected=last)
                model = self.states.get(v)
                if model is not None:
                    for name, stmt, expected in [
                        ("listing", "MATCH (n:Item) RETURN n.k, n.w ORDER BY n.k", model.listing()),
                        ("degrees", "MATCH (n:Item) RETURN n.k, apoc.node.degree(n, 'LINK>'), "
                         "apoc.node.degree(n, '<LINK') ORDER BY n.k", model.degrees()),
                        ("all nodes", ALL_NODES, [list(model.all_nodes()) + [self.bulk_totals[-1][0]]]),
                        ("bulk", BULK_TOTALS, [list(self.bulk_totals[-1])]),
                    ]:
                        got = [list(r.values()) for r in tx.execute(stmt)]
                        if got != expected:
                            self.problem("reopen", query=name, got=got[:5], expected=expected[:5])
        finally:
            db.close()

    def report(self):
        return {"seed": self.seed, "seconds": self.seconds, "problems": self.problems[:50],
                "problem_count": len(self.problems), "counts": self.counts,
                "committed": len(self.committed), "rolled_back": len(self.aborted)}


def child_main(argv):
    path, seed, seconds, readers = argv[0], int(argv[1]), float(argv[2]), int(argv[3])
    # A hang shows every thread's stack and ends the child.
    faulthandler.dump_traceback_later(seconds + 90, exit=True)
    import pelmanor
    stress = Stress(pelmanor, path, seed, seconds, readers)
    stress.run()
    faulthandler.cancel_dump_traceback_later()
    print(json.dumps(stress.report(), default=repr), flush=True)


def run_child(path, seed, seconds, readers=3, env=None):
    """Runs the stress in a child process; returns (report or None, exit code, stderr tail)."""
    cmd = [sys.executable, os.path.abspath(__file__), path, str(seed), str(seconds), str(readers)]
    try:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=seconds + 120, env=env)
    except subprocess.TimeoutExpired as e:
        return None, "timeout", (e.stderr or "")[-4000:] if isinstance(e.stderr, str) else ""
    report = None
    for line in done.stdout.splitlines():
        if line.startswith("{"):
            report = json.loads(line)
    return report, done.returncode, done.stderr[-4000:]


if __name__ == "__main__":
    child_main(sys.argv[1:])
