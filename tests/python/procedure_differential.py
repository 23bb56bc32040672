"""Differential check of the extended procedures against plain-Python models on random small graphs:
path expansion (apoc.path.expand, expandConfig, subgraphNodes, subgraphAll, spanningTree), refactoring
inside transactions that are then rolled back (merging, cloning, redirecting, retyping, renaming,
normalising, categorizing, collapsing, extracting), export/import round trips (JSON lines, CSV, GraphML,
Cypher script) and the CSV import of typed files.

A random graph has a few nodes with any subset of the labels A, B, C, relationships of the types R, S, T
between random ends (self-loops and parallel relationships included) and properties of mixed kinds:
integers, floats, texts with quotes, newlines and non-ASCII characters, booleans and lists; a rich graph
also has temporal values, points, lists holding nulls and property names with blanks, backticks, commas,
quotes and markup.

`check_paths`, `check_refactoring`, `check_round_trips` and `check_csv_import` each take the module, a
work directory and a random generator and answer the mismatches found, each a dict with the call, what the
model expects and what the engine answered. Every database and file they create is removed before they
return; `families` lists them for the suite and for scripts/procedure_differential_long.py.

The path model follows the engine's walk: the steps out of a node are listed per filter entry, outgoing
queries before incoming ones, each direction's relationships in the order they were created; the
depth-first walk (expand, expandConfig) takes the last listed step first and never repeats a
relationship on a path; the breadth-first walk (subgraphNodes, subgraphAll, spanningTree) enters every
node once. The label filter excludes with a leading '-' and includes with anything else (leading '+'
dropped); the start node is never label-tested; configuration keys other than the filters and levels
change nothing.

What each format keeps: the Cypher script every kind; JSON lines every kind but temporal values, which
come back as their ISO text; GraphML and CSV the display text of each value (a temporal value as the text
the store keeps for it, which the store reads as that value again); a GraphML import also drops the
white space around an element's text, except carriage returns, which are written as character
references."""

import collections
import os
import shutil

LABELS = ["A", "B", "C"]
TYPES = ["R", "S", "T"]


# ---- random graphs -----------------------------------------------------------------------------------

def random_text(rng):
    pieces = ["a", "Z", " ", "'", '"', "\\", "\n", "\r\n", ",", ";", "\t", "é", "ß", "日本", "😀", "<", ">", "&", "{", "}",
              "|", ":", "`", "%", "0"]
    return "".join(rng.choice(pieces) for _ in range(rng.randrange(0, 6)))


def random_value(rng):
    kind = rng.randrange(7)
    if kind == 0:
        return rng.randrange(-10 ** 6, 10 ** 6) if rng.random() < 0.8 else rng.choice([0, -1, 2 ** 62, -2 ** 63])
    if kind == 1:
        return rng.choice([0.5, -2.25, 1e-7, 3.0, 12345.678, -0.0, 1e21])
    if kind == 2:
        return random_text(rng)
    if kind == 3:
        return rng.random() < 0.5
    if kind == 4:
        return rng.choice([rng.randrange(-99, 99), random_text(rng)])
    element = rng.choice([lambda: rng.randrange(-50, 50), lambda: random_text(rng) or "x", lambda: rng.random() < 0.5,
                          lambda: rng.choice([1.5, -0.25])])
    return [element() for _ in range(rng.randrange(1, 4))]


class Temporal:
    """A temporal property: its type name as valueType gives it, its ISO text and the function making it."""

    PREFIX = {"DATE NOT NULL": "date", "ZONED DATETIME NOT NULL": "datetime",
              "LOCAL DATETIME NOT NULL": "localdatetime", "DURATION NOT NULL": "duration"}

    def __init__(self, type_name, text):
        self.type_name, self.text = type_name, text
        self.function = self.PREFIX[type_name]

    def stored(self):
        """The text the store keeps for it: the kind's prefix and the ISO text."""
        return f"__cypher_{self.function}:{self.text}"

    def __repr__(self):
        return f"{self.function}({self.text!r})"


def rich_value(rng):
    """A temporal value, a point or a list holding a null."""
    kind = rng.randrange(3)
    if kind == 0:
        return Temporal(*rng.choice([("DATE NOT NULL", "2020-01-02"), ("ZONED DATETIME NOT NULL", "2021-03-04T05:06:07+01:00"),
                                     ("ZONED DATETIME NOT NULL", "2021-03-04T05:06:07.5Z"),
                                     ("LOCAL DATETIME NOT NULL", "2021-03-04T05:06"), ("DURATION NOT NULL", "P1DT2H")]))
    if kind == 1:
        crs, srid = rng.choice([("cartesian", 7203), ("wgs-84", 4326), ("cartesian-3d", 9157), ("wgs-84-3d", 4979)])
        point = {"crs": crs, "srid": srid, "x": rng.choice([1.5, -2.0, 0.0]), "y": rng.choice([2.0, 0.25])}
        if crs.endswith("3d"):
            point["z"] = rng.choice([3.0, -1.0])
        return point
    return rng.choice([[1, None], [None, "a"], [None]])


class Graph:
    """Nodes 0..n-1 with labels and properties; relationships (source, target, type, properties) in
    creation order."""

    def __init__(self, rng, max_nodes=7, max_rels=12, rich=False):
        """`rich`: properties may also be temporal values, points and lists holding nulls."""
        self.n = rng.randrange(1, max_nodes + 1)
        self.labels = [sorted(rng.sample(LABELS, rng.randrange(0, 3))) for _ in range(self.n)]
        self.props = [self.random_props(rng, rich) for _ in range(self.n)]
        self.rels = []
        for _ in range(rng.randrange(0, max_rels + 1)):
            a = rng.randrange(self.n)
            b = a if rng.random() < 0.15 else rng.randrange(self.n)
            if self.rels and rng.random() < 0.15:
                a, b = self.rels[-1][0], self.rels[-1][1]
            self.rels.append((a, b, rng.choice(TYPES), self.random_props(rng, rich)))

    @staticmethod
    def random_props(rng, rich):
        keys = ["p", "q", "name", "w"] + (["a b", "x`y", "é", "k,1", 'q"t', "<k>"] if rich else [])
        return {k: rich_value(rng) if rich and rng.random() < 0.3 else random_value(rng)
                for k in rng.sample(keys, rng.randrange(0, 4))}

    def describe(self):
        return {"labels": self.labels, "props": self.props, "rels": self.rels}


def load(db, graph):
    """Creates the graph in one committed transaction and answers (node ids, relationship ids), each in
    creation order. Temporal values and points are made by their functions from their texts and maps."""
    def made(p):
        """The SET items and parameters for the temporal values and points, which travel as their texts and
        coordinate maps."""
        items, params = [], {}
        for j, (k, v) in enumerate(p.items()):
            key = "`" + k.replace("`", "``") + "`"
            if isinstance(v, Temporal):
                items.append(f"e.{key} = {v.function}($v{j})")
                params[f"v{j}"] = v.text
            elif isinstance(v, dict):
                items.append(f"e.{key} = point($v{j})")
                params[f"v{j}"] = {a: c for a, c in v.items() if a != "srid"}
        plain = {k: v for k, v in p.items() if not isinstance(v, (Temporal, dict))}
        return "".join(", " + item for item in items), dict(params, p=plain)

    with db.begin() as tx:
        nodes = []
        for i in range(graph.n):
            labels = "".join(f":{label}" for label in graph.labels[i])
            items, params = made(graph.props[i])
            nodes.append(tx.execute(f"CREATE (e{labels}) SET e = $p{items} RETURN id(e) AS id", params).data()[0]["id"])
        rels = []
        for a, b, t, p in graph.rels:
            items, params = made(p)
            rels.append(tx.execute(f"MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b CREATE (a)-[e:{t}]->(b) "
                                   f"SET e = $p{items} RETURN id(e) AS id",
                                   dict(params, a=nodes[a], b=nodes[b])).data()[0]["id"])
    return nodes, rels


def open_fresh(pelmanor, workdir, name):
    path = os.path.join(workdir, name)
    shutil.rmtree(path, ignore_errors=True)
    if os.path.exists(path):
        os.remove(path)
    return pelmanor.open(path), path


def drop(db, path):
    db.close()
    if os.path.isdir(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        for suffix in ["", "-wal", ".wal", "-lock", ".lock"]:
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
    for leftover in [p for p in os.listdir(os.path.dirname(path)) if p.startswith(os.path.basename(path))]:
        full = os.path.join(os.path.dirname(path), leftover)
        shutil.rmtree(full, ignore_errors=True) if os.path.isdir(full) else os.remove(full)


# ---- path expansion model ----------------------------------------------------------------------------



def parse_relationship_filter(text):
    entries = []
    for piece in text.split("|"):
        piece = piece.strip()
        if not piece:
            continue
        if piece.endswith(">"):
            entries.append((piece[:-1] or None, "out"))
        elif piece.startswith("<"):
            entries.append((piece[1:] or None, "in"))
        else:
            entries.append((piece, "both"))
    return entries


def parse_label_filter(text):
    excluded, included = [], []
    for piece in text.split("|"):
        piece = piece.strip()
        if not piece:
            continue
        if piece.startswith("-"):
            excluded.append(piece[1:])
        else:
            included.append(piece.lstrip("+"))
    return excluded, included


class PathModel:
    def __init__(self, graph):
        self.graph = graph
        self.out = collections.defaultdict(list)
        self.inc = collections.defaultdict(list)
        for r, (a, b, t, _) in enumerate(graph.rels):
            self.out[a].append(r)
            self.inc[b].append(r)

    def query(self, node, direction, type_name):
        listed = self.out[node] if direction == "out" else self.inc[node]
        return [r for r in listed if type_name is None or self.graph.rels[r][2] == type_name]

    def neighbour_pairs(self, node, entries):
        queries = [(None, "out"), (None, "in")] if not entries else []
        for type_name, direction in entries:
            queries += [(type_name, "out"), (type_name, "in")] if direction == "both" else [(type_name, direction)]
        pairs = []
        for type_name, direction in queries:
            for r in self.query(node, direction, type_name):
                a, b = self.graph.rels[r][:2]
                pairs.append((r, b if a == node else a))
        return pairs

    def passes(self, node, label_filter):
        excluded, included = label_filter
        labels = self.graph.labels[node]
        if any(label in excluded for label in labels):
            return False
        return not included or any(label in included for label in labels)

    def expand(self, start, rel_filter, label_filter, min_level, max_level, depth_first):
        """[(nodes, relationships)] in emission order; max_level < 0 means no limit."""
        entries = parse_relationship_filter(rel_filter)
        labels = parse_label_filter(label_filter)
        out = []
        frontier = collections.deque([([start], [])])
        visited = {start}
        while frontier:
            nodes, rels = frontier.pop() if depth_first else frontier.popleft()
            if len(rels) >= min_level:
                out.append((nodes, rels))
            if max_level >= 0 and len(rels) >= max_level:
                continue
            for r, neighbour in self.neighbour_pairs(nodes[-1], entries):
                if depth_first:
                    if r in rels or not self.passes(neighbour, labels):
                        continue
                else:
                    if neighbour in visited or not self.passes(neighbour, labels):
                        continue
                    visited.add(neighbour)
                frontier.append((nodes + [neighbour], rels + [r]))
        return out

    def subgraph_all(self, start, rel_filter, label_filter, max_level):
        reached = [p[0][-1] for p in self.expand(start, rel_filter, label_filter, 0, max_level, False)]
        inside = set(reached)
        rels = [r for n in reached for r in self.out[n] if self.graph.rels[r][1] in inside]
        return reached, rels


def random_rel_filter(rng):
    pieces = ["R", "S", "T", "R>", "<R", "S>", "<T", ">", "<", "<R>", " R ", "< R", "X", "", "T>"]
    return "|".join(rng.choice(pieces) for _ in range(rng.randrange(0, 4)))


def random_label_filter(rng):
    pieces = ["A", "+B", "-C", "-A", "++C", "+", "-", "/A", ">B", " B ", "D", "-D", ""]
    return "|".join(rng.choice(pieces) for _ in range(rng.randrange(0, 3)))


def level_argument(rng):
    """A level as the engine receives it and as the model reads it (None: the default)."""
    choice = rng.random()
    if choice < 0.75:
        v = rng.choice([-3, -1, 0, 0, 1, 1, 2, 2, 3, 4])
        return v, v
    return rng.choice([1.0, "2", None, True]), None


def config_of(rng, keys):
    config = {}
    if rng.random() < 0.8:
        config["relationshipFilter"] = random_rel_filter(rng)
    if rng.random() < 0.7:
        config["labelFilter"] = random_label_filter(rng)
    read = {}
    for key in keys:
        if rng.random() < 0.6:
            config[key], read[key] = level_argument(rng)
    if rng.random() < 0.1:
        config["relationshipFilter"] = ["R"]
    if rng.random() < 0.15:
        # Keys the walk does not read change nothing.
        config.update(rng.choice([{"limit": 1}, {"uniqueness": "NODE_GLOBAL"}, {"bfs": rng.random() < 0.5},
                                  {"terminatorNodes": []}, {"endNodes": []}, {"filterStartNode": True},
                                  {"RelationshipFilter": "R>"}, {"other": 1}]))
    rf = config.get("relationshipFilter")
    lf = config.get("labelFilter")
    return config, (rf if isinstance(rf, str) else ""), (lf if isinstance(lf, str) else ""), read


PATH_COLUMNS = "[x IN nodes(path) | id(x)] AS n, [r IN relationships(path) | id(r)] AS r"


def check_paths(pelmanor, workdir, rng, rounds, graphs=4):
    mismatches = []
    for _ in range(graphs):
        graph = Graph(rng)
        db, path = open_fresh(pelmanor, workdir, "paths.pmdb")
        try:
            node_ids, rel_ids = load(db, graph)
            model = PathModel(graph)
            back = {v: i for i, v in enumerate(node_ids)}
            rback = {v: i for i, v in enumerate(rel_ids)}

            def as_paths(rows):
                return [([back.get(n, n) for n in row["n"]], [rback.get(r, r) for r in row["r"]]) for row in rows]

            def run(query, params):
                with db.begin() as tx:
                    try:
                        return tx.execute(query, params).data()
                    except pelmanor.PelmanorError as error:
                        return f"error: {error}"

            for _ in range(rounds):
                start = rng.randrange(graph.n)
                params = {"s": node_ids[start]}
                kind = rng.randrange(5)
                if kind == 0:
                    rf, lf = random_rel_filter(rng), random_label_filter(rng)
                    (lo, lo_read), (hi, hi_read) = level_argument(rng), level_argument(rng)
                    if hi_read is None or hi_read < 0 or hi_read > 4:
                        hi, hi_read = 4, 4      # keep depth-first walks small
                    params.update(rf=rf, lf=lf, lo=lo, hi=hi)
                    # Fewer arguments take the defaults (no maximum: only on graphs small enough to walk whole).
                    arity = rng.choice([5, 5, 5, 4, 3, 2]) if len(graph.rels) <= 5 else 5
                    if arity < 5:
                        hi_read = -1
                    if arity < 4:
                        lo_read = None
                    if arity < 3:
                        lf = ""
                    call = "apoc.path.expand(" + ", ".join(["n", "$rf", "$lf", "$lo", "$hi"][:arity]) + ")"
                    expected = model.expand(start, rf, lf, 1 if lo_read is None else lo_read, hi_read, True)
                    start_value = "n"
                    if rng.random() < 0.05:      # a start that is no node gives no row
                        start_value, expected = rng.choice(["r", "1", "null", "[n]"]), []
                    query = (f"MATCH (n) WHERE id(n) = $s OPTIONAL MATCH (n)-[r]-() WITH n, r LIMIT 1 "
                             f"CALL {call.replace('(n', '(' + start_value, 1)} YIELD path RETURN {PATH_COLUMNS}")
                    got = run(query, params)
                    got = got if isinstance(got, str) else as_paths(got)
                elif kind == 1:
                    config, rf, lf, read = config_of(rng, ["minLevel", "maxLevel"])
                    hi = read.get("maxLevel")
                    if hi is None or hi < 0 or hi > 4:
                        config["maxLevel"], hi = 4, 4
                    lo = read.get("minLevel")
                    lo = 1 if lo is None else max(lo, 0)
                    params["c"] = config
                    call = "apoc.path.expandConfig(n, $c)"
                    expected = model.expand(start, rf, lf, lo, hi, True)
                    got = run(f"MATCH (n) WHERE id(n) = $s CALL {call} YIELD path RETURN {PATH_COLUMNS}", params)
                    got = got if isinstance(got, str) else as_paths(got)
                elif kind in (2, 3):
                    config, rf, lf, read = config_of(rng, ["minLevel", "maxLevel"])
                    lo = read.get("minLevel", 0)
                    lo = 0 if lo is None else lo
                    hi = read.get("maxLevel")
                    hi = -1 if hi is None else hi
                    params["c"] = config if rng.random() < 0.9 else None
                    if params["c"] is None:
                        rf, lf, lo, hi = "", "", 0, -1
                    expected = model.expand(start, rf, lf, lo, hi, False)
                    if kind == 2:
                        call = "apoc.path.spanningTree(n, $c)"
                        got = run(f"MATCH (n) WHERE id(n) = $s CALL {call} YIELD path RETURN {PATH_COLUMNS}", params)
                        got = got if isinstance(got, str) else as_paths(got)
                    else:
                        call = "apoc.path.subgraphNodes(n, $c)"
                        expected = [p[0][-1] for p in expected]
                        got = run(f"MATCH (n) WHERE id(n) = $s CALL {call} YIELD node RETURN id(node) AS i", params)
                        got = got if isinstance(got, str) else [back.get(row["i"]) for row in got]
                else:
                    config, rf, lf, read = config_of(rng, ["minLevel", "maxLevel"])
                    hi = read.get("maxLevel")
                    hi = -1 if hi is None else hi
                    params["c"] = config
                    call = "apoc.path.subgraphAll(n, $c)"
                    expected = [list(model.subgraph_all(start, rf, lf, hi))]
                    got = run(f"MATCH (n) WHERE id(n) = $s CALL {call} YIELD nodes, relationships "
                              "RETURN [x IN nodes | id(x)] AS n, [r IN relationships | id(r)] AS r", params)
                    got = got if isinstance(got, str) else [list(p) for p in as_paths(got)]
                if got != expected:
                    mismatches.append({"call": call, "start": start, "params": params, "graph": graph.describe(),
                                       "expected": expected, "got": got})
        finally:
            drop(db, path)
    return mismatches


# ---- export and import round trips -------------------------------------------------------------------

def kinded(v):
    """A comparable form of a stored value that keeps its kind: 1, 1.0, True and -0.0 all differ, and so do a
    date and its text."""
    if isinstance(v, list):
        return ("list", tuple(kinded(x) for x in v))
    if isinstance(v, dict):
        return ("map", tuple(sorted((k, kinded(x)) for k, x in v.items())))
    if isinstance(v, Temporal):
        return ("temporal", v.type_name, v.text)
    if isinstance(v, float):
        return ("float", repr(v))
    return (type(v).__name__, v)


def canonical(node_rows, rel_rows):
    """The graph as sorted node and relationship descriptions, free of ids."""
    def node_key(row):
        return (tuple(sorted(row["l"])), tuple(sorted((k, kinded(v)) for k, v in row["p"].items())))
    keys = {row["id"]: node_key(row) for row in node_rows}
    nodes = sorted(keys.values())
    rels = sorted((keys[row["a"]], row["t"], tuple(sorted((k, kinded(v)) for k, v in row["p"].items())), keys[row["b"]])
                  for row in rel_rows)
    return nodes, rels


# Each key of an entity with the type name of its value, or of each item of a list.
TYPES_OF = ("[k IN keys({e}) | [k, CASE WHEN valueType({e}[k]) STARTS WITH 'LIST' "
            "THEN [x IN {e}[k] | valueType(x)] ELSE valueType({e}[k]) END]]")


def with_temporals(rows):
    """The rows' property maps with each temporal value (read as its ISO text), also inside lists, made a
    Temporal again."""
    def again(value, type_name):
        if isinstance(type_name, list):
            return [again(v, t) for v, t in zip(value, type_name)]
        return Temporal(type_name, value) if type_name in Temporal.PREFIX else value
    for row in rows:
        for k, type_name in row.pop("ty"):
            row["p"][k] = again(row["p"][k], type_name)
    return rows


def read_graph(db):
    with db.begin() as tx:
        nodes = tx.execute("MATCH (n) RETURN id(n) AS id, labels(n) AS l, properties(n) AS p, "
                           + TYPES_OF.format(e="n") + " AS ty").data()
        rels = tx.execute("MATCH (a)-[r]->(b) RETURN id(a) AS a, id(b) AS b, type(r) AS t, properties(r) AS p, "
                          + TYPES_OF.format(e="r") + " AS ty").data()
    return canonical(with_temporals(nodes), with_temporals(rels))


def model_graph(graph, value=lambda v: v):
    """The canonical form of the model graph with each property value passed through `value` (None drops the
    property)."""
    return model_graph_named(graph, lambda name, v: value(v))


def display(v):
    """The engine's display text of a stored value: texts bare at the top, in double quotes inside lists."""
    import function_differential as fd
    return v if isinstance(v, str) else v.stored() if isinstance(v, Temporal) else fd.display(v)


def exported_display(v):
    """What the CSV and GraphML exports write of a value: its display text, a temporal value as ISO text."""
    return v.text if isinstance(v, Temporal) else display(v)


def graphml_types(graph):
    """The type each property name is declared with in a GraphML export, over nodes and relationships alike
    (they share the key's id): "int", "float" or "bool" where every value is one, else "str"; and the temporal
    function every value shares, if any."""
    kinds = {}
    for p in list(graph.props) + [r[3] for r in graph.rels]:
        for k, v in p.items():
            kind = (type(v).__name__ if isinstance(v, (bool, int, float)) else
                    f"temporal:{v.function}" if isinstance(v, Temporal) else "str")
            kinds.setdefault(k, set()).add(kind)
    return {k: next(iter(ks)) if len(ks) == 1 else "str" for k, ks in kinds.items()}


def graphml_read(types):
    """What networkx reads of each value: the typed value under a long, double or boolean key, else the
    exported text."""
    def read(name, v):
        return v if types.get(name) in ("int", "float", "bool") else exported_display(v)
    return read


def graphml_imported(types):
    """What our GraphML importer restores: typed keys and keys of one temporal kind keep their values; other
    values come back as their exported text, stripped of the white space around the element text (a text then
    empty is no property at all)."""
    def read(name, v):
        kind = types.get(name, "str")
        if kind in ("int", "float", "bool") or kind.startswith("temporal:"):
            return v
        text = exported_display(v).replace("\r", "&#13;").strip(" \t\n").replace("&#13;", "\r")
        return text or None
    return read


def model_graph_named(graph, value):
    """model_graph with a value function that also sees the property's name."""
    def props(p):
        out = {}
        for k, v in p.items():
            v = value(k, v)
            if v is not None:
                out[k] = v
        return out
    nodes = [{"id": i, "l": graph.labels[i], "p": props(graph.props[i])} for i in range(graph.n)]
    rels = [{"a": a, "b": b, "t": t, "p": props(p)} for a, b, t, p in graph.rels]
    return canonical(nodes, rels)


def json_value(v):
    """What a JSON lines round trip keeps of a value: everything but temporal values, which become their text."""
    return v.text if isinstance(v, Temporal) else v


def induced(graph, node_ids, rel_ids, rng):
    """A random subset of the graph's nodes with the relationships among them: the sub-graph and the engine
    ids of its nodes and relationships."""
    keep = sorted(rng.sample(range(graph.n), rng.randrange(0, graph.n + 1)))
    index = {old: new for new, old in enumerate(keep)}
    sub = Graph.__new__(Graph)
    sub.n, sub.labels, sub.props = len(keep), [graph.labels[i] for i in keep], [graph.props[i] for i in keep]
    chosen = [j for j, (a, b, _, _) in enumerate(graph.rels) if a in index and b in index]
    sub.rels = [(index[graph.rels[j][0]], index[graph.rels[j][1]], graph.rels[j][2], graph.rels[j][3]) for j in chosen]
    return sub, [node_ids[i] for i in keep], [rel_ids[j] for j in chosen]


def check_round_trips(pelmanor, workdir, rng, graphs=3):
    import csv
    import io
    import json
    import networkx
    mismatches = []

    def report(call, graph, expected, got):
        mismatches.append({"call": call, "graph": graph.describe(), "expected": expected, "got": got})

    for _ in range(graphs):
        graph = Graph(rng, rich=True)
        src, src_path = open_fresh(pelmanor, workdir, "source.pmdb")
        try:
            node_ids, rel_ids = load(src, graph)
            if read_graph(src) != model_graph(graph):
                report("load", graph, model_graph(graph), read_graph(src))
                continue
            texts = {}
            whole = rng.random() < 0.6
            if not whole:
                # A subset of the nodes and the relationships among them, through the data scope.
                graph, node_ids, rel_ids = induced(graph, node_ids, rel_ids, rng)
            with src.begin() as tx:
                for kind in ["json", "csv", "graphml", "cypher"]:
                    scope = "all(" if whole else (
                        "MATCH (n) WHERE id(n) IN $ns WITH collect(n) AS ns OPTIONAL MATCH ()-[r]->() "
                        f"WHERE id(r) IN $rs WITH ns, collect(r) AS rs CALL apoc.export.{kind}.data(ns, rs, ")
                    texts[kind] = tx.execute(("CALL apoc.export.{kind}." if whole else "").format(kind=kind) + scope +
                                             "null, {stream: true}) YIELD data RETURN data",
                                             {"ns": node_ids, "rs": rel_ids}).data()[0]["data"]
        finally:
            drop(src, src_path)
        back = {str(v): i for i, v in enumerate(node_ids)}

        # JSON lines: every line is a JSON document with the entity's labels, type and properties, kinds kept.
        lines = [json.loads(line) for line in texts["json"].splitlines()]
        got = ([{"id": back[d["id"]], "l": d.get("labels", []), "p": d.get("properties", {})}
                for d in lines if d["type"] == "node"],
               [{"a": back[d["start"]["id"]], "b": back[d["end"]["id"]], "t": d["label"], "p": d.get("properties", {})}
                for d in lines if d["type"] == "relationship"])
        if canonical(*got) != model_graph(graph, json_value):
            report("apoc.export.json", graph, model_graph(graph, json_value), canonical(*got))

        # CSV: one table; Python's csv reader must find every label, end and display text in its cell.
        table = list(csv.reader(io.StringIO(texts["csv"], newline="")))
        header = table[0]
        node_keys = sorted({k for p in graph.props for k in p}, key=lambda k: k.encode())
        rel_keys = sorted({k for r in graph.rels for k in r[3]}, key=lambda k: k.encode())
        expected = [["_id", "_labels"] + node_keys + ["_start", "_end", "_type"] + rel_keys]
        for i in range(graph.n):
            expected.append([str(node_ids[i]), "".join(":" + label for label in graph.labels[i])]
                            + [exported_display(graph.props[i][k]) if k in graph.props[i] else "" for k in node_keys]
                            + ["", "", ""] + [""] * len(rel_keys))
        for a, b, t, p in graph.rels:
            expected.append(["", ""] + [""] * len(node_keys) + [str(node_ids[a]), str(node_ids[b]), t]
                            + [exported_display(p[k]) if k in p else "" for k in rel_keys])
        if not whole:       # the data scope writes the entities in the order of the lists it is given
            table, expected = table[:1] + sorted(table[1:]), expected[:1] + sorted(expected[1:])
        if table != expected:
            report("apoc.export.csv", graph, expected, table)

        # GraphML: networkx reads the document; values of a key that shares one type are typed, others travel
        # as their text.
        types = graphml_types(graph)
        parsed = networkx.read_graphml(io.BytesIO(texts["graphml"].encode()), force_multigraph=True)
        got_nodes = [{"id": back[n[1:]], "l": [x for x in (d.pop("labels", "") or "").split(":") if x], "p": d}
                     for n, d in parsed.nodes(data=True)]
        got_rels = [{"a": back[a[1:]], "b": back[b[1:]], "t": d.pop("label"), "p": d}
                    for a, b, d in parsed.edges(data=True)]
        if canonical(got_nodes, got_rels) != model_graph_named(graph, graphml_read(types)):
            report("networkx.read_graphml", graph, model_graph_named(graph, graphml_read(types)),
                   canonical(got_nodes, got_rels))

        # Imports into fresh databases: JSON and the Cypher script keep every kind, GraphML the kinds its keys declare.
        for call, expected in [("apoc.import.json", model_graph(graph, json_value)), ("cypher script", model_graph(graph)),
                               ("apoc.import.graphml", model_graph_named(graph, graphml_imported(types)))]:
            dst, dst_path = open_fresh(pelmanor, workdir, "target.pmdb")
            file = os.path.join(workdir, "export.txt")
            try:
                with dst.begin() as tx:
                    if call == "cypher script":
                        for statement in texts["cypher"].splitlines():
                            tx.execute(statement)
                    else:
                        with open(file, "w", encoding="utf-8", newline="") as out:
                            out.write(texts["json" if call == "apoc.import.json" else "graphml"])
                        tx.execute(f"CALL {call}($f)", {"f": file})
                got = read_graph(dst)
            except pelmanor.PelmanorError as error:
                got = f"error: {error}"
            finally:
                drop(dst, dst_path)
                if os.path.exists(file):
                    os.remove(file)
            if got != expected:
                report(call, graph, expected, got)
    return mismatches


# ---- refactoring, rolled back ------------------------------------------------------------------------

ENTITIES = ("MATCH (n) RETURN id(n) AS id, labels(n) AS l, properties(n) AS p, " + TYPES_OF.format(e="n") + " AS ty",
            "MATCH (a)-[r]->(b) RETURN id(r) AS r, id(a) AS a, id(b) AS b, type(r) AS t, properties(r) AS p, "
            + TYPES_OF.format(e="r") + " AS ty")


def snapshot(tx):
    """The graph with its ids, kinds kept, for the rollback check."""
    nodes = sorted((row["id"], tuple(row["l"]), tuple(sorted((k, kinded(v)) for k, v in row["p"].items())))
                   for row in with_temporals(tx.execute(ENTITIES[0]).data()))
    rels = sorted((row["r"], row["a"], row["b"], row["t"], tuple(sorted((k, kinded(v)) for k, v in row["p"].items())))
                  for row in with_temporals(tx.execute(ENTITIES[1]).data()))
    return nodes, rels


def canonical_of(tx):
    return canonical(with_temporals(tx.execute(ENTITIES[0]).data()), with_temporals(tx.execute(ENTITIES[1]).data()))


def values_equal(a, b):
    """Equality of stored values: numbers by value (1 equals 1.0), never a Boolean and a number; lists element
    by element."""
    if isinstance(a, list) or isinstance(b, list):
        return isinstance(a, list) and isinstance(b, list) and len(a) == len(b) and all(map(values_equal, a, b))
    if isinstance(a, bool) or isinstance(b, bool):
        return isinstance(a, bool) and isinstance(b, bool) and a == b
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return a == b
    return type(a) is type(b) and a == b


class RefactorModel:
    """The graph as mutable node and relationship records keyed by the engine's ids (new ones numbered
    from -1 down)."""

    def __init__(self, graph, node_ids, rel_ids):
        self.nodes = {node_ids[i]: [list(graph.labels[i]), dict(graph.props[i])] for i in range(graph.n)}
        self.rels = {rel_ids[j]: [node_ids[a], node_ids[b], t, dict(p)] for j, (a, b, t, p) in enumerate(graph.rels)}
        self.fresh = 0
        self.stats = collections.Counter()      # the statement's counters the call must report

    def recreate(self, r, a=None, b=None, t=None):
        """Replaces relationship r by a new one with other ends or type, as every change of them does."""
        old_a, old_b, old_t, p = self.rels.pop(r)
        self.rels[self.new_id()] = [old_a if a is None else a, old_b if b is None else b, old_t if t is None else t, p]
        self.stats.update(relationships_created=1, relationships_deleted=1)

    def new_id(self):
        self.fresh -= 1
        return self.fresh

    def canonical(self):
        return canonical([{"id": k, "l": v[0], "p": v[1]} for k, v in self.nodes.items()],
                         [{"a": a, "b": b, "t": t, "p": p} for a, b, t, p in self.rels.values()])

    def merge(self, ids, rule):
        survivor = ids[0]
        for other in ids[1:]:
            if other == survivor:
                continue
            # Outgoing relationships first; the incoming pass then also finds a self-loop the first pass left
            # pointing back at the merged node, so a self-loop is re-created twice.
            for r in [r for r, v in self.rels.items() if v[0] == other]:
                self.recreate(r, a=survivor)
            for r in [r for r, v in self.rels.items() if v[1] == other and v[0] != other]:
                self.recreate(r, b=survivor)
            labels, props = self.nodes.pop(other)
            target = self.nodes[survivor]
            added = [label for label in labels if label not in target[0]]
            target[0] += added
            self.stats.update(labels_added=len(added), nodes_deleted=1)
            for k, v in props.items():
                if k not in target[1] or rule == "overwrite":
                    target[1][k] = v
                elif rule == "combine":
                    mine = target[1][k]
                    target[1][k] = (mine if isinstance(mine, list) else [mine]) + (v if isinstance(v, list) else [v])
                else:
                    continue
                self.stats.update(properties_set=1)

    def clone(self, ids, with_rels, skip):
        for n in ids:
            labels, props = self.nodes[n]
            copy = self.new_id()
            self.nodes[copy] = [list(labels), {k: v for k, v in props.items() if k not in skip}]
            self.stats.update(nodes_created=1)
            if with_rels:
                touching = list(self.rels.values())
                made = [[copy, b, t, dict(p)] for a, b, t, p in touching if a == n]
                made += [[a, copy, t, dict(p)] for a, b, t, p in touching if b == n]
                for rel in made:
                    self.rels[self.new_id()] = rel
                self.stats.update(relationships_created=len(made))

    def clone_subgraph(self, nodes, rels):
        """Copies of the distinct nodes and one copy of each distinct relationship between two of them; without
        relationships given, those leaving a copied node for a copied node. Answers the copied ids in order."""
        copies = {}
        for n in nodes:
            if n not in copies:
                copies[n] = self.new_id()
                self.nodes[copies[n]] = [list(self.nodes[n][0]), dict(self.nodes[n][1])]
                self.stats.update(nodes_created=1)
        if not rels:
            rels = [r for n in copies for r, v in self.rels.items() if v[0] == n and v[1] in copies]
        for r in dict.fromkeys(rels):
            a, b, t, p = self.rels[r]
            if a in copies and b in copies:
                self.rels[self.new_id()] = [copies[a], copies[b], t, dict(p)]
                self.stats.update(relationships_created=1)
        return list(copies)

    def rename_property(self, records, ids, old, new):
        moved = 0
        for i in ids:
            props = records[i][-1]
            if old in props:
                props[new] = props.pop(old)
                moved += 1
        self.stats.update(properties_set=moved)
        return moved

    def rename_type(self, old, new):
        chosen = [r for r, v in self.rels.items() if v[2] == old]
        for r in chosen:
            self.recreate(r, t=new)
        return len(chosen)

    def rename_label(self, old, new):
        chosen = [n for n, v in self.nodes.items() if old in v[0]]
        for n in chosen:
            labels = [label for label in self.nodes[n][0] if label != old]
            self.nodes[n][0] = labels + ([new] if new not in labels else [])
            self.stats.update(labels_removed=1, labels_added=int(new not in labels))
        return len(chosen)

    def extract(self, rels, labels, out_type, in_type):
        """The rows of apoc.refactor.extractNode, or None where the call must fail (a relationship listed
        again after it was replaced)."""
        rows = []
        for r in rels:
            if r not in self.rels:
                return None
            a, b, _, p = self.rels.pop(r)
            n = self.new_id()
            self.nodes[n] = [list(dict.fromkeys(labels)), dict(p)]
            self.rels[self.new_id()] = [a, n, in_type, {}]
            self.rels[self.new_id()] = [n, b, out_type, {}]
            self.stats.update(nodes_created=1, relationships_created=2, relationships_deleted=1)
            rows.append({"input": r, "error": None})
        return rows

    def delete_and_reconnect(self, path_nodes, doomed):
        kept = [n for n in path_nodes if n not in doomed]
        made = []
        for a, b in zip(kept, kept[1:]):
            if path_nodes.index(b) > path_nodes.index(a) + 1:
                self.rels[self.new_id()] = [a, b, "RELATED", {}]
                made.append([a, b])
                self.stats.update(relationships_created=1)
        for n in doomed:
            del self.nodes[n]
            self.stats.update(nodes_deleted=1)
            self.rels = {r: v for r, v in self.rels.items() if n not in (v[0], v[1])}
        return [{"nodes": kept, "relationships": made}]

    def merge_relationships(self, rels):
        """The rows of apoc.refactor.mergeRelationships, or None where the call must fail (a relationship
        listed twice)."""
        if not rels:
            return []
        keep = rels[0]
        for other in rels[1:]:
            if other not in self.rels:
                return None
            self.stats.update(relationships_deleted=1)
            for k, v in self.rels.pop(other)[3].items():
                if keep in self.rels and k not in self.rels[keep][3]:
                    self.rels[keep][3][k] = v
                    self.stats.update(properties_set=1)     # a value written is counted
        return [{"rel": keep}] if keep in self.rels else None

    def normalize(self, n, key, true_values, false_values):
        props = self.nodes[n][1]
        if key not in props:
            return
        v = props[key]
        if any(values_equal(x, v) for x in true_values):
            props[key] = True
        elif any(values_equal(x, v) for x in false_values):
            props[key] = False
        else:
            del props[key]
        self.stats.update(properties_set=1)


# The nodes of the ids in $ids, in that order, repeats kept.
NODE_LIST = "MATCH (x) WITH collect(x) AS every WITH [i IN $ids | [x IN every WHERE id(x) = i][0]] AS ns "


def categorize_model(model, order, key, rel_type, outgoing, label, target_key):
    """Category nodes of one run: one per distinct value text, holding the value of the first node met in
    `order` (the engine's node order)."""
    categories = {}
    for n in order:
        props = model.nodes[n][1]
        if key not in props:
            continue
        v = props.pop(key)
        text = v.text if isinstance(v, Temporal) else display(v)     # a value's text, temporal ones as ISO
        if text not in categories:
            categories[text] = model.new_id()
            model.nodes[categories[text]] = [[label], {target_key: v}]
            model.stats.update(nodes_created=1)
        c = categories[text]
        model.rels[model.new_id()] = [n, c, rel_type, {}] if outgoing else [c, n, rel_type, {}]
        model.stats.update(relationships_created=1)


def collapse_model(model, ids, rel_type):
    """The rows of apoc.refactor.collapseNode, or None where the call must fail (a lone self-loop). A node
    listed again after it was collapsed has no relationships left."""
    rows = []
    for n in ids:
        incoming = [r for r, v in model.rels.items() if v[1] == n]
        outgoing = [r for r, v in model.rels.items() if v[0] == n]
        if len(incoming) != 1 or len(outgoing) != 1:
            rows.append({"input": n, "error": f"node has {len(incoming)} incoming and {len(outgoing)} outgoing "
                                              "relationships \u2014 collapse needs exactly 1+1"})
            continue
        if incoming == outgoing:
            return None
        a, _, _, p_in = model.rels.pop(incoming[0])
        _, b, _, p_out = model.rels.pop(outgoing[0])
        props = dict(model.nodes.pop(n)[1])
        props.update(p_out)
        props.update(p_in)
        model.rels[model.new_id()] = [a, b, rel_type, props]
        model.stats.update(relationships_created=1, nodes_deleted=1)
        rows.append({"input": n, "error": None})
    return rows


def check_refactoring(pelmanor, workdir, rng, rounds, graphs=3):
    mismatches = []
    for _ in range(graphs):
        graph = Graph(rng, rich=rng.random() < 0.5)
        db, path = open_fresh(pelmanor, workdir, "refactor.pmdb")
        try:
            node_ids, rel_ids = load(db, graph)
            with db.begin() as tx:
                original = snapshot(tx)
            for _ in range(rounds):
                model = RefactorModel(graph, node_ids, rel_ids)
                kind = rng.randrange(15 if rel_ids else 11)
                if kind == 0:
                    ids = [rng.choice(node_ids)] + rng.sample(node_ids, rng.randrange(0, len(node_ids) + 1))
                    ids = list(dict.fromkeys(ids)) + ([ids[0]] if rng.random() < 0.2 else [])
                    rule_text = rng.choice(["combine", "overwrite", "override", "discard", "Overwrite", None, 3])
                    rule = {"override": "overwrite", "overwrite": "overwrite", "discard": "discard"}.get(rule_text, "combine")
                    params = {"ids": ids, "c": {"properties": rule_text}}
                    query = (NODE_LIST +
                             "CALL apoc.refactor.mergeNodes(ns, $c) YIELD node RETURN id(node) AS id")
                    model.merge(ids, rule)
                    expected_rows = [{"id": ids[0]}]
                elif kind == 1:
                    ids = [rng.choice(node_ids) for _ in range(rng.randrange(1, 3))]
                    flag = rng.choice([True, False, None, 1])
                    skip = rng.sample(["p", "q", "name", "w"], rng.randrange(0, 3))
                    params = {"ids": ids, "flag": flag, "skip": skip}
                    query = (NODE_LIST +
                             "CALL apoc.refactor.cloneNodes(ns, $flag, $skip) YIELD input, error "
                             "RETURN input, error")
                    model.clone(ids, flag is True, set(skip))
                    expected_rows = [{"input": i, "error": None} for i in ids]
                elif kind == 2:
                    n = rng.choice(node_ids)
                    pool = [v for p in graph.props for v in p.values() if not isinstance(v, (Temporal, dict))]
                    pool += [1, 1.0, "x", True, False, None]
                    key = rng.choice(["p", "q", "name", "w"])
                    true_values = rng.sample(pool, min(len(pool), rng.randrange(0, 3)))
                    false_values = rng.sample(pool, min(len(pool), rng.randrange(0, 3)))
                    params = {"n": n, "k": key, "t": true_values, "f": false_values}
                    query = ("MATCH (n) WHERE id(n) = $n CALL apoc.refactor.normalizeAsBoolean(n, $k, $t, $f) "
                             "RETURN id(n) AS id")
                    model.normalize(n, key, [v for v in true_values if v is not None],
                                    [v for v in false_values if v is not None])
                    expected_rows = [{"id": n}]
                elif kind == 5:
                    ids = [rng.choice(node_ids) for _ in range(rng.randrange(0, 5))]
                    rids = [rng.choice(rel_ids) for _ in range(rng.randrange(0, 4))] if rel_ids else []
                    params = {"ids": ids, "rids": rids}
                    query = (NODE_LIST + "OPTIONAL MATCH ()-[r]->() WITH ns, collect(r) AS every "
                             "WITH ns, [j IN $rids | [r IN every WHERE id(r) = j][0]] AS rs "
                             "CALL apoc.refactor.cloneSubgraph(ns, rs, {}) YIELD input, error RETURN input, error")
                    expected_rows = [{"input": n, "error": None} for n in model.clone_subgraph(ids, rids)]
                elif kind == 6:
                    start = rng.randrange(graph.n)
                    config = {"relationshipFilter": random_rel_filter(rng), "minLevel": rng.choice([0, 1]),
                              "maxLevel": rng.choice([0, 1, 2])}
                    paths = PathModel(graph).expand(start, config["relationshipFilter"], "", config["minLevel"],
                                                    config["maxLevel"], True)
                    params = {"s": node_ids[start], "c": config}
                    query = ("MATCH (n) WHERE id(n) = $s CALL apoc.path.expandConfig(n, $c) YIELD path "
                             "WITH collect(path) AS ps CALL apoc.refactor.cloneSubgraphFromPaths(ps) "
                             "YIELD input, error RETURN input, error")
                    copied = model.clone_subgraph([node_ids[n] for p in paths for n in p[0]],
                                                  [rel_ids[r] for p in paths for r in p[1]])
                    # The walk's order follows the adjacency lists, which an aborted deletion of an earlier
                    # round leaves reordered (contents restored, positions not): compare the copied set.
                    expected_rows = sorted(copied)
                elif kind in (7, 8):
                    nodes = kind == 7
                    old, new = rng.choice(["p", "q", "name", "w"]), rng.choice(["p", "q", "name", "w", "fresh"])
                    pool = node_ids if nodes else rel_ids
                    given = [rng.choice(pool) for _ in range(rng.randrange(0, 4))] if pool else []
                    if given and rng.random() < 0.5:
                        ids = given
                    else:
                        given, ids = rng.choice([[], None, 5]), (node_ids if nodes else rel_ids)
                    use = isinstance(given, list) and len(given) > 0
                    params = {"o": old, "n": new, "ids": given if use else [], "g": given, "use": use}
                    if nodes:
                        query = (NODE_LIST + "CALL apoc.refactor.rename.nodeProperty($o, $n, "
                                 "CASE WHEN $use THEN ns ELSE $g END) ")
                    else:
                        query = ("OPTIONAL MATCH ()-[x]->() WITH collect(x) AS every "
                                 "WITH [j IN $ids | [x IN every WHERE id(x) = j][0]] AS rs "
                                 "CALL apoc.refactor.rename.typeProperty($o, $n, "
                                 "CASE WHEN $use THEN rs ELSE $g END) ")
                    query += ("YIELD batches, total, committedOperations, failedOperations "
                              "RETURN batches, total, committedOperations, failedOperations")
                    moved = model.rename_property(model.nodes if nodes else model.rels, ids, old, new)
                    expected_rows = [{"batches": 1, "total": moved, "committedOperations": moved,
                                      "failedOperations": 0}]
                elif kind in (9, 10):
                    old, new = (rng.choice(TYPES + ["NONE"]), rng.choice(TYPES)) if kind == 9 else \
                        (rng.choice(LABELS + ["NONE"]), rng.choice(LABELS + ["D"]))
                    what = "type" if kind == 9 else "label"
                    params = {"o": old, "n": new}
                    query = (f"CALL apoc.refactor.rename.{what}($o, $n) "
                             "YIELD batches, total, committedOperations, failedOperations "
                             "RETURN batches, total, committedOperations, failedOperations")
                    moved = model.rename_type(old, new) if kind == 9 else model.rename_label(old, new)
                    expected_rows = [{"batches": 1, "total": moved, "committedOperations": moved,
                                      "failedOperations": 0}]
                elif kind == 11:
                    rels = [rng.choice(rel_ids) for _ in range(rng.randrange(0, 3))]
                    labels = rng.sample(LABELS + ["Fact", 1, True], rng.randrange(0, 3))
                    out_type, in_type = rng.choice(TYPES + ["OUT"]), rng.choice(TYPES + ["IN"])
                    params = {"ids": rels, "l": labels, "o": out_type, "i": in_type}
                    query = ("OPTIONAL MATCH ()-[x]->() WITH collect(x) AS every "
                             "WITH [j IN $ids | [x IN every WHERE id(x) = j][0]] AS rs "
                             "CALL apoc.refactor.extractNode(rs, $l, $o, $i) YIELD input, error RETURN input, error")
                    expected_rows = model.extract(rels, [display(v) for v in labels], out_type, in_type)
                elif kind == 12:
                    start = rng.randrange(graph.n)
                    paths = PathModel(graph).expand(start, "", "", 0, 3, True)
                    walk_nodes, walk_rels = rng.choice(paths)
                    walk_nodes = [node_ids[n] for n in walk_nodes]
                    doomed = rng.sample(sorted(set(node_ids)), rng.randrange(0, min(3, len(node_ids)) + 1))
                    params = {"s": node_ids[start], "rels": [rel_ids[r] for r in walk_rels], "d": doomed}
                    query = ("MATCH (n) WHERE id(n) = $s CALL apoc.path.expandConfig(n, {minLevel: 0, maxLevel: 3}) "
                             "YIELD path WITH path WHERE [x IN relationships(path) | id(x)] = $rels WITH path LIMIT 1 "
                             "MATCH (d) WHERE id(d) IN $d WITH path, collect(d) AS ds "
                             "CALL apoc.refactor.deleteAndReconnect(path, ds, {}) YIELD nodes, relationships "
                             "RETURN [x IN nodes | id(x)] AS nodes, "
                             "[x IN relationships | [id(startNode(x)), id(endNode(x))]] AS relationships")
                    if not doomed:
                        query = query.replace("MATCH (d) WHERE id(d) IN $d WITH path, collect(d) AS ds",
                                              "WITH path, [] AS ds")
                    expected_rows = model.delete_and_reconnect(walk_nodes, doomed)
                elif kind == 13:
                    rels = [rng.choice(rel_ids) for _ in range(rng.randrange(0, 4))]
                    params = {"ids": rels}
                    query = ("OPTIONAL MATCH ()-[x]->() WITH collect(x) AS every "
                             "WITH [j IN $ids | [x IN every WHERE id(x) = j][0]] AS rs "
                             "CALL apoc.refactor.mergeRelationships(rs, {}) YIELD rel RETURN id(rel) AS rel")
                    expected_rows = model.merge_relationships(rels)
                elif kind == 3:
                    key, label, target_key = rng.choice(["p", "q", "name", "w"]), rng.choice(LABELS), rng.choice(["p", "v"])
                    rel_type, outgoing = rng.choice(TYPES), rng.choice([True, False, None, "yes"])
                    params = {"k": key, "t": rel_type, "o": outgoing, "l": label, "tk": target_key}
                    query = "WITH 1 AS x CALL apoc.refactor.categorize($k, $t, $o, $l, $tk, [], 10) RETURN x"
                    with db.begin() as tx:
                        order = [row["i"] for row in tx.execute("MATCH (n) RETURN id(n) AS i").data()]
                    categorize_model(model, order, key, rel_type, outgoing is True, label, target_key)
                    expected_rows = [{"x": 1}]
                elif kind == 4:
                    ids = [rng.choice(node_ids) for _ in range(rng.randrange(1, 3))]
                    rel_type = rng.choice(TYPES)
                    params = {"ids": ids, "t": rel_type}
                    query = (NODE_LIST + "CALL apoc.refactor.collapseNode(ns, $t) YIELD input, error "
                             "RETURN input, error")
                    expected_rows = collapse_model(model, ids, rel_type)
                else:
                    r = rng.choice(rel_ids)
                    a, b, _, _ = model.rels[r]
                    op = rng.choice(["invert", "setType", "from", "to"])
                    other = rng.choice(node_ids)
                    new_type = rng.choice(TYPES + ["NEW"])
                    model.recreate(r, **{"invert": {"a": b, "b": a}, "setType": {"t": new_type},
                                         "from": {"a": other}, "to": {"b": other}}[op])
                    argument = {"invert": "", "setType": ", $t", "from": ", m", "to": ", m"}[op]
                    params = {"r": r, "m": other, "t": new_type}
                    query = (f"MATCH ()-[r]->() WHERE id(r) = $r MATCH (m) WHERE id(m) = $m "
                             f"CALL apoc.refactor.{op}(r{argument}) YIELD input, error RETURN input, error")
                    expected_rows = [{"input": r, "error": None}]
                with db.begin() as tx:
                    try:
                        result = tx.execute(query, params)
                        got_rows, got_stats = result.data(), result.stats
                        if kind == 6:
                            got_rows = sorted(row["input"] for row in got_rows if row["error"] is None)
                        got = canonical_of(tx)
                    except pelmanor.PelmanorError as error:
                        got_rows, got, got_stats = f"error: {error}", None, None
                    tx.abort()
                expected = model.canonical()
                expected_stats = {k: v for k, v in model.stats.items() if v}
                if expected_rows is None:       # the call must fail; what it changed is rolled back
                    expected_rows, expected, expected_stats = got_rows, got, got_stats
                    if not isinstance(got_rows, str):
                        expected_rows = "an error"
                if got_rows != expected_rows or got != expected or got_stats != expected_stats:
                    mismatches.append({"call": query, "params": params, "graph": graph.describe(),
                                       "expected": [expected_rows, expected_stats, expected],
                                       "got": [got_rows, got_stats, got]})
                with db.begin() as tx:
                    restored = snapshot(tx)
                if restored != original:
                    mismatches.append({"call": "rollback after " + query, "params": params, "graph": graph.describe(),
                                       "expected": original, "got": restored})
        finally:
            drop(db, path)
    return mismatches


# ---- CSV import of files written by Python's csv module -----------------------------------------------

CSV_COLUMNS = {"p": "int", "q": "float", "name": "string", "w": "boolean"}


def csv_cell_value(rng, kind):
    """A value of the column's kind as Python writes it, and the value the import must store."""
    if kind == "int":
        v = rng.choice([0, -1, 7, 2 ** 63 - 1, -2 ** 63, rng.randrange(-10 ** 9, 10 ** 9)])
        return ("+" if v >= 0 and rng.random() < 0.2 else "") + str(v), v
    if kind == "float":
        v = rng.choice([0.5, -2.25, 1e-7, 3.0, 1e21, -0.0, 12345.678])
        return repr(v), v
    if kind == "boolean":
        text = rng.choice(["true", "TRUE", "True", "false", "no", "0", "yes"])
        return text, text.lower() == "true"
    text = "".join(rng.choice(["a", " ", "'", '"', ",", ";", "\t", "é", "日本", "😀", ":", "|", "\\"])
                   for _ in range(rng.randrange(1, 6)))
    return text, text


def check_csv_import(pelmanor, workdir, rng, graphs=3):
    import csv
    mismatches = []
    for _ in range(graphs):
        n = rng.randrange(1, 7)
        node_file, rel_file = os.path.join(workdir, "nodes.csv"), os.path.join(workdir, "rels.csv")
        node_rows, rel_rows, expected_nodes, expected_rels = [], [], [], []
        for i in range(n):
            labels = sorted(rng.sample(LABELS, rng.randrange(0, 3)))
            row, props = [f"k{i}", ";".join(labels)], {"key": f"k{i}"}
            for key, kind in CSV_COLUMNS.items():
                if rng.random() < 0.6:
                    text, value = csv_cell_value(rng, kind)
                    row.append(text)
                    props[key] = value
                else:
                    row.append("")
            node_rows.append(row)
            expected_nodes.append({"id": i, "l": ["File"] + labels, "p": props})
        for _ in range(rng.randrange(0, 8)):
            a, b = rng.randrange(n), rng.randrange(n)
            t = rng.choice(TYPES + [""])
            text, value = csv_cell_value(rng, "string")
            count = rng.randrange(-5, 5)
            rel_rows.append([f"k{a}", f"k{b}", t, str(count), text])
            expected_rels.append({"a": a, "b": b, "t": t or "LINKS", "p": {"count": count, "note": value}})
        with open(node_file, "w", encoding="utf-8", newline="") as out:
            writer = csv.writer(out, lineterminator=rng.choice(["\n", "\r\n"]))
            writer.writerow(["key:ID", ":LABEL"] + [f"{k}:{kind}" for k, kind in CSV_COLUMNS.items()])
            writer.writerows(node_rows)
        with open(rel_file, "w", encoding="utf-8", newline="") as out:
            writer = csv.writer(out, lineterminator="\n")
            writer.writerow([":START_ID", ":END_ID", ":TYPE", "count:int", "note"])
            writer.writerows(rel_rows)
        db, path = open_fresh(pelmanor, workdir, "csv.pmdb")
        try:
            with db.begin() as tx:
                summary = tx.execute("CALL apoc.import.csv([{fileName: $n, labels: ['File']}], "
                                     "[{fileName: $r, type: 'LINKS'}], {}) YIELD nodes, relationships RETURN *",
                                     {"n": node_file, "r": rel_file}).data()
            got = read_graph(db), summary
        except pelmanor.PelmanorError as error:
            got = f"error: {error}"
        finally:
            drop(db, path)
            for f in (node_file, rel_file):
                if os.path.exists(f):
                    os.remove(f)
        expected = canonical(expected_nodes, expected_rels), [{"nodes": n, "relationships": len(rel_rows)}]
        if got != expected:
            mismatches.append({"call": "apoc.import.csv", "nodes": node_rows, "relationships": rel_rows,
                               "expected": expected, "got": got})
    return mismatches


def families(pelmanor, rounds, graphs=4):
    """Each family's check as a function of (work directory, random generator): `graphs` random graphs, each
    with `rounds` calls where the family makes several."""
    return {
        "paths": lambda workdir, rng: check_paths(pelmanor, workdir, rng, rounds, graphs),
        "refactoring": lambda workdir, rng: check_refactoring(pelmanor, workdir, rng, rounds, graphs),
        "round trips": lambda workdir, rng: check_round_trips(pelmanor, workdir, rng, graphs),
        "csv import": lambda workdir, rng: check_csv_import(pelmanor, workdir, rng, graphs),
    }
