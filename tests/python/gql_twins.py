"""Random GQL statements with their Cypher twins, and a small plain-Python evaluation for the GQL forms
that have no Cypher twin.

A generated statement is a pair of texts built side by side from one random choice: the GQL text and the
Cypher text that means the same. The GQL side is written with as few parentheses as its operator
precedence allows (so a parser that binds an operator wrongly gives another answer), the Cypher side
with every operator group in parentheses. Where the two languages write one thing differently the
twins show it: `:A&B` against `:A:B`, FILTER against WITH * WHERE, LET against a WITH that lists the
scope, FOR against UNWIND, NEXT [YIELD] against WITH, OFFSET against SKIP, MATCH ANY k against a LIMIT
k on the answer, `x IS INTEGER` against `x IS :: INTEGER NOT NULL`, `n IS LABELED A|!B` against label
tests joined by OR and NOT, a comparison chain `a < b < c` (read (a < b) < c in GQL) against its
parenthesised form, MOD, NULLIF and char_length against their Cypher spellings, TRAIL against the
default mode, a quantified group over two edges with a fixed count against the same hops written out,
a group over one edge against Cypher's own group, CALL and EXISTS bodies with LET in them (a CALL body
without an import list against one that imports every visible variable), a relationship's label test
against its type, the shortest-path selectors (a node paired with itself included) against the
shortest of all trails of the same pattern, and INSERT against CREATE. The statements also carry OPTIONAL MATCH, DISTINCT, aggregates, ORDER BY, UNION
[ALL], variable-length relationships under every path mode, and SET, REMOVE, DELETE and DETACH DELETE
(run in transactions that are rolled back; their statistics and the graph they leave are compared).

Answers are compared as multisets of rows, or in order when the statement orders by every column it
returns, or by their number when a LIMIT or OFFSET cuts an unordered result. Two failures agree (a
wrong answer is what is hunted; the twins may fail at different steps or rows); a type error against
an empty answer is no disagreement either, since where a plan tests a predicate decides whether it
meets the failing row.

Label expressions with wildcard, negation and nesting, GQL type predicates and the GQL string
functions (TRIM of spaces only, char_length, UPPER, ||, IS NORMALIZED) are also checked against a
direct evaluation in Python (`Model` holds the graph as the generator built it), so that a fault
shared by both engines' paths still shows.
"""

import math
import random
import unicodedata

LABELS = ("A", "B", "C")
TYPES = ("T", "U", "V")
NAMES = ("ann", "Bo", " cy ", "d\te", "", None)
STRINGS = ("  a b  ", "\ta\t", " \u00e9 ", "e\u0301", "\u00df", "", " ", None, "x\n")
VALUES = (0, 1, 2, 3, -1, 1.5, -0.0, 2.0, "a", "B", "10", True, False, None, [1, 2], [], ["x", None])


def lit(v):
    """A literal that both languages read as the value v."""
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, float):
        if v == 0 and math.copysign(1, v) < 0:
            return "-0.0"
        return repr(v)
    if isinstance(v, int):
        return str(v) if v >= 0 else f"-{-v}"
    if isinstance(v, str):
        return "'" + v.replace("\\", "\\\\").replace("'", "\\'").replace("\t", "\\t") + "'"
    if isinstance(v, list):
        return "[" + ", ".join(lit(x) for x in v) + "]"
    raise TypeError(v)


# ---------------------------------------------------------------------------------------------
# the graph


class Model:
    """The graph as generated: nodes {id, labels, props} and relationships {src, dst, type, props}."""

    def __init__(self, rnd):
        self.nodes = []
        self.rels = []
        n = rnd.randint(3, 8)
        for i in range(n):
            labels = [lab for lab in LABELS if rnd.random() < 0.45]
            rnd.shuffle(labels)
            props = {"id": i}
            if rnd.random() < 0.8:
                props["v"] = rnd.choice(VALUES)
            if rnd.random() < 0.7:
                props["name"] = rnd.choice(NAMES)
            self.nodes.append({"labels": labels, "props": {k: x for k, x in props.items() if x is not None}})
        for j in range(rnd.randint(2, 14)):
            s = rnd.randrange(n)
            d = s if rnd.random() < 0.15 else rnd.randrange(n)
            props = {"k": j}
            if rnd.random() < 0.8:
                props["w"] = rnd.choice((0, 1, 2, 3, 0.5, None, "x"))
            self.rels.append({"src": s, "dst": d, "type": rnd.choice(TYPES),
                              "props": {k: x for k, x in props.items() if x is not None}})
        # a parallel twin of one relationship
        if self.rels and rnd.random() < 0.5:
            r = rnd.choice(self.rels)
            self.rels.append({"src": r["src"], "dst": r["dst"], "type": r["type"],
                              "props": dict(r["props"], k=len(self.rels))})

    def load(self, tx):
        for node in self.nodes:
            labels = "".join(f":{lab}" for lab in node["labels"])
            tx.execute(f"CREATE (n{labels}) SET n = $p", {"p": node["props"]})
        for r in self.rels:
            tx.execute(f"MATCH (a {{id: $s}}), (b {{id: $d}}) CREATE (a)-[e:{r['type']}]->(b) SET e = $p",
                       {"s": r["src"], "d": r["dst"], "p": r["props"]})

    def label_rows(self, lx):
        """The ids of the nodes whose labels satisfy the label expression tree lx."""
        return [{"i": i} for i, n in enumerate(self.nodes) if label_holds(lx, n["labels"])]


def label_holds(lx, labels):
    kind = lx[0]
    if kind == "label":
        return lx[1] in labels
    if kind == "any":
        return bool(labels)
    if kind == "not":
        return not label_holds(lx[1], labels)
    if kind == "and":
        return all(label_holds(x, labels) for x in lx[1])
    return any(label_holds(x, labels) for x in lx[1])


def label_gql(lx, top=True):
    kind = lx[0]
    if kind == "label":
        return lx[1]
    if kind == "any":
        return "%"
    if kind == "not":
        return "!" + label_gql(lx[1], False)
    op = "&" if kind == "and" else "|"
    inner = op.join(label_gql(x, False) for x in lx[1])
    return inner if top else f"({inner})"


def label_cypher(lx, var, relationship=False):
    """The Cypher test of the label expression tree lx: a node's labels, or a relationship's type (null
    for a null relationship, as the GQL test of a null element gives before its coalesce)."""
    kind = lx[0]
    if kind == "label":
        return f"(type({var}) = '{lx[1]}')" if relationship else f"{var}:{lx[1]}"
    if kind == "any":
        return f"(CASE WHEN {var} IS NULL THEN null ELSE true END)" if relationship else f"size(labels({var})) > 0"
    if kind == "not":
        return f"(NOT {label_cypher(lx[1], var, relationship)})"
    op = " AND " if kind == "and" else " OR "
    return "(" + op.join(label_cypher(x, var, relationship) for x in lx[1]) + ")"


def random_label_expr(rnd, depth=0, names=LABELS):
    r = rnd.random()
    if depth >= 2 or r < 0.4:
        return ("any",) if rnd.random() < 0.1 else ("label", rnd.choice(names))
    if r < 0.55:
        return ("not", random_label_expr(rnd, depth + 1, names))
    return (rnd.choice(("and", "or")),
            [random_label_expr(rnd, depth + 1, names) for _ in range(rnd.randint(2, 3))])


GQL_TYPES = {
    # GQL type name: (Cypher test of a value x, Python test)
    "INTEGER": ("{x} IS :: INTEGER NOT NULL", lambda v: isinstance(v, int) and not isinstance(v, bool)),
    "FLOAT": ("{x} IS :: FLOAT NOT NULL", lambda v: isinstance(v, float)),
    "STRING": ("{x} IS :: STRING NOT NULL", lambda v: isinstance(v, str)),
    "BOOLEAN": ("{x} IS :: BOOLEAN NOT NULL", lambda v: isinstance(v, bool)),
    "LIST": ("{x} IS :: LIST<ANY> NOT NULL", lambda v: isinstance(v, list)),
    "NUMBER": ("({x} IS :: INTEGER NOT NULL OR {x} IS :: FLOAT NOT NULL)",
               lambda v: isinstance(v, (int, float)) and not isinstance(v, bool)),
    "ANY": ("{x} IS NOT NULL", lambda v: v is not None),
    "NOTHING": ("{x} IS NULL", lambda v: v is None),
}


# ---------------------------------------------------------------------------------------------
# expressions: a tree rendered twice

OR, XOR, AND, NOT, CMP, ADD, MUL, NEG, ATOM = range(1, 10)


class E:
    """An expression: its GQL text at its precedence level, and its Cypher text (fully bracketed)."""

    def __init__(self, g, c, level=ATOM):
        self.g, self.c, self.level = g, c, level

    def gq(self, need):
        return self.g if self.level >= need else f"({self.g})"


def binary(op, lhs, rhs, level, cop=None):
    # left-associative: the right operand needs a higher level
    g = f"{lhs.gq(level)} {op} {rhs.gq(level + 1)}"
    # Cypher reads ") - [" as the start of a relationship after a function call's parenthesis
    rc = f"({rhs.c})" if rhs.c.startswith("[") else rhs.c
    return E(g, f"({lhs.c} {cop or op} {rc})", level)


class Scope:
    def __init__(self):
        self.nodes = []      # node variables (possibly null after OPTIONAL MATCH)
        self.rels = []       # relationship variables
        self.values = []     # value variables
        self.bound = []      # every variable in scope, in the order bound
        self.counter = 0
        # the size of the statement's matching so far: pattern parts, and variable-length relationships
        # and groups, which the generator keeps small so that no answer grows past a few thousand rows
        self.parts = 0
        self.heavy = 0

    def bind(self, name):
        if name not in self.bound:
            self.bound.append(name)

    def fresh(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def copy(self):
        s = Scope()
        s.nodes, s.rels, s.values, s.counter = list(self.nodes), list(self.rels), list(self.values), self.counter
        s.bound = list(self.bound)
        s.parts, s.heavy = self.parts, self.heavy
        return s


class Gen:
    def __init__(self, rnd):
        self.rnd = rnd

    # ---- values

    def atom(self, sc):
        rnd = self.rnd
        choices = ["lit"]
        if sc.nodes:
            choices += ["nprop"] * 3
        if sc.rels:
            choices += ["rprop"] * 2
        if sc.values:
            choices += ["var"] * 3
        kind = rnd.choice(choices)
        if kind == "lit":
            t = lit(rnd.choice(VALUES))
            # a negative literal is a negation in GQL: give it its own level
            return E(t, f"({t})", NEG if t.startswith("-") else ATOM)
        if kind == "nprop":
            t = f"{rnd.choice(sc.nodes)}.{rnd.choice(('id', 'v', 'v', 'name'))}"
            return E(t, t)
        if kind == "rprop":
            t = f"{rnd.choice(sc.rels)}.{rnd.choice(('w', 'k'))}"
            return E(t, t)
        t = rnd.choice(sc.values)
        return E(t, t)

    def value(self, sc, depth=0):
        rnd = self.rnd
        if depth >= 2 or rnd.random() < 0.45:
            return self.atom(sc)
        r = rnd.random()
        a = self.value(sc, depth + 1)
        if r < 0.25:
            op = rnd.choice("+-")
            return binary(op, a, self.value(sc, depth + 1), ADD)
        if r < 0.4:
            op = rnd.choice("*/%")
            return binary(op, a, self.value(sc, depth + 1), MUL)
        if r < 0.47:
            # a space keeps two minus signs from reading as a comment
            return E(f"- {a.gq(NEG)}", f"(-{a.c})", NEG)
        if r < 0.55:
            b = self.value(sc, depth + 1)
            return binary("||", a, b, ADD)
        if r < 0.62:
            b = self.value(sc, depth + 1)
            form = rnd.randrange(4)
            if form == 0:
                return E(f"MOD({a.g}, {b.g})", f"({a.c} % {b.c})")
            if form == 1:
                return E(f"NULLIF({a.g}, {b.g})", f"CASE WHEN {a.c} = {b.c} THEN null ELSE {a.c} END")
            if form == 2:
                return E(f"char_length({a.g})", f"CASE WHEN {a.c} IS :: STRING THEN size({a.c}) "
                                                f"ELSE char_length({a.c}) END")
            return E(f"Floor({a.g})", f"floor({a.c})")
        if r < 0.75:
            name, cname = rnd.choice((("UPPER", "toUpper"), ("Lower", "toLower"), ("size", "size"),
                                      ("ABS", "abs"), ("toString", "toString"), ("Coalesce", "coalesce"),
                                      ("LTRIM", "ltrim"), ("reverse", "reverse"), ("head", "head")))
            args = [a]
            if cname == "coalesce":
                args.append(self.value(sc, depth + 1))
            return E(f"{name}({', '.join(x.g for x in args)})", f"{cname}({', '.join(x.c for x in args)})")
        if r < 0.85:
            return self._index(a, self.value(sc, depth + 1))
        if r < 0.93:
            return self._case(sc, depth, a)
        return self._searched_case(sc, depth)

    def _index(self, a, b):
        i = self.rnd.choice((0, 1, -1, 2))
        return E(f"[{a.g}, {b.g}][{i}]", f"[{a.c}, {b.c}][{i}]")

    def _case(self, sc, depth, a):
        rnd = self.rnd
        arms = [(lit(rnd.choice(VALUES)), self.value(sc, depth + 1)) for _ in range(rnd.randint(1, 2))]
        els = self.value(sc, depth + 1) if rnd.random() < 0.6 else None
        g = f"CASE {a.g} " + " ".join(f"WHEN {w} THEN {t.g}" for w, t in arms)
        c = f"CASE {a.c} " + " ".join(f"WHEN {w} THEN {t.c}" for w, t in arms)
        if els:
            g += f" ELSE {els.g}"
            c += f" ELSE {els.c}"
        return E(g + " END", c + " END")

    def _searched_case(self, sc, depth):
        p = self.pred(sc, depth + 1)
        t, e = self.value(sc, depth + 1), self.value(sc, depth + 1)
        return E(f"CASE WHEN {p.g} THEN {t.g} ELSE {e.g} END", f"CASE WHEN {p.c} THEN {t.c} ELSE {e.c} END")

    # ---- predicates

    def pred(self, sc, depth=0):
        rnd = self.rnd
        r = rnd.random()
        if depth >= 2 or r < 0.35:
            return self.simple_pred(sc, depth)
        if r < 0.5:
            p = self.pred(sc, depth + 1)
            return E(f"NOT {p.gq(NOT)}", f"(NOT {p.c})", NOT)
        op, level = rnd.choice((("AND", AND), ("OR", OR), ("XOR", XOR)))
        return binary(op, self.pred(sc, depth + 1), self.pred(sc, depth + 1), level)

    def simple_pred(self, sc, depth):
        rnd = self.rnd
        r = rnd.random()
        if r < 0.45:
            op = rnd.choice(("=", "<>", "<", "<=", ">", ">="))
            a, b = self.value(sc, depth + 1), self.value(sc, depth + 1)
            cmp = E(f"{a.gq(ADD)} {op} {b.gq(ADD)}", f"({a.c} {op} {b.c})", CMP)
            if rnd.random() < 0.15:
                # a chain: GQL reads it left to right, one comparison inside the other
                op2 = rnd.choice(("=", "<>"))
                d = rnd.choice(("true", "false", "null"))
                return E(f"{cmp.g} {op2} {d}", f"({cmp.c} {op2} {d})", CMP)
            return cmp
        if r < 0.6:
            a = self.value(sc, depth + 1)
            neg = rnd.random() < 0.5
            return E(f"{a.gq(ADD)} IS {'NOT ' if neg else ''}NULL", f"({a.c} IS {'NOT ' if neg else ''}NULL)", CMP)
        if r < 0.78:
            a = self.value(sc, depth + 1)
            names = rnd.sample(sorted(GQL_TYPES), rnd.choice((1, 1, 2)))
            neg = rnd.random() < 0.3
            x = f"({a.c})"
            c = " OR ".join("(" + GQL_TYPES[n][0].format(x=x) + ")" for n in names)
            g = f"{a.gq(ADD)} IS {'NOT ' if neg else ''}{' | '.join(names)}"
            return E(g, f"(NOT ({c}))" if neg else f"({c})", CMP)
        if r < 0.9 and sc.nodes:
            v = rnd.choice(sc.nodes)
            lx = random_label_expr(rnd)
            neg = rnd.random() < 0.3
            c = f"coalesce({label_cypher(lx, v)}, false)"
            return E(f"{v} IS {'NOT ' if neg else ''}LABELED {label_gql(lx)}", f"(NOT {c})" if neg else c, CMP)
        if r < 0.93 and sc.rels:
            # a relationship's label is its type
            v = rnd.choice(sc.rels)
            lx = random_label_expr(rnd, names=TYPES)
            neg = rnd.random() < 0.3
            c = f"coalesce({label_cypher(lx, v, relationship=True)}, false)"
            return E(f"{v} IS {'NOT ' if neg else ''}LABELED {label_gql(lx)}", f"(NOT {c})" if neg else c, CMP)
        if r < 0.96 and sc.nodes:
            a, b = rnd.choice(sc.nodes), rnd.choice(("T", "U", "T|U"))
            return E(f"EXISTS {{ MATCH ({a})-[:{b}]->(q) RETURN q }}", f"EXISTS {{ MATCH ({a})-[:{b}]->(q) }}")
        t = rnd.choice(("true", "false", "null"))
        return E(t, t)

    # ---- patterns

    def node(self, sc, fresh=True):
        rnd = self.rnd
        if not fresh and sc.nodes:
            v = rnd.choice(sc.nodes)
            return v, f"({v})", f"({v})"
        v = sc.fresh("n")
        sc.bind(v)
        labels = rnd.sample(LABELS, rnd.choice((0, 0, 0, 1, 1, 2)))
        g = c = v
        if labels:
            g += ":" + "&".join(labels)
            c += "".join(f":{lab}" for lab in labels)
        if rnd.random() < 0.12:
            m = f" {{id: {rnd.randrange(7)}}}" if rnd.random() < 0.5 else f" {{v: {lit(rnd.choice(VALUES))}}}"
            g += m
            c += m
        return v, f"({g})", f"({c})"

    def edge(self, sc, varlen):
        rnd = self.rnd
        v = sc.fresh("r")
        sc.bind(v)
        types = rnd.sample(TYPES, rnd.choice((0, 1, 1, 2)))
        body = v + (":" + "|".join(types) if types else "")
        if varlen:
            body += rnd.choice(("*1..2", "*0..2", "*2", "*1..3"))
        left, right = rnd.choice((("-[", "]->"), ("<-[", "]-"), ("-[", "]-")))
        text = f"{left}{body}{right}"
        return v, text

    def path(self, sc, mode, optional=False):
        rnd = self.rnd
        hops = rnd.choice((1, 1, 2))
        v0, g, c = self.node(sc, fresh=rnd.random() < 0.7)
        bound = [v0]
        rels = []
        if not optional and sc.heavy < 2 and rnd.random() < 0.25:
            sc.heavy += 1
            gg, gc = self.group(sc, walk=mode == "WALK")
            g += gg
            c += gc
        for _ in range(hops):
            varlen = sc.heavy < 2 and rnd.random() < 0.25
            sc.heavy += varlen
            rv, et = self.edge(sc, varlen)
            vn, gn, cn = self.node(sc, fresh=rnd.random() < 0.85)
            g += et + gn
            c += et + cn
            bound.append(vn)
            if not varlen:
                rels.append(rv)
        return g, c, bound, rels

    def group(self, sc, walk=False):
        """A quantified group and the edge after it: over one edge with a range of counts (Cypher's own
        group), or over two edges with a fixed count (unrolled by hand on the Cypher side)."""
        rnd = self.rnd
        x, y, z = sc.fresh("gx"), sc.fresh("gy"), sc.fresh("gz")
        e, f = sc.fresh("ge"), sc.fresh("gf")
        steps = [(rnd.choice((("-[", "]->"), ("<-[", "]-"), ("-[", "]-"))), rnd.choice(("", ":T", ":U|V")))
                 for _ in range(1 if walk else rnd.choice((1, 2)))]
        # GQL reads "--" not followed by ">" as the start of a comment
        after = rnd.choice(("-->", "<--", "-[]-"))
        if len(steps) == 1:
            (left, right), types = steps[0]
            lo, hi = rnd.choice(((1, 2), (0, 2), (2, 2), (1, 3), (0, 1)))
            inner = f"(({x}){left}{e}{types}{right}({y})){{{lo},{hi}}}"
            for v in (x, y, e):
                sc.bind(v)
            return inner + after + "()", inner + "()" + after + "()"
        k = rnd.choice((1, 2))
        (l1, r1), t1 = steps[0]
        (l2, r2), t2 = steps[1]
        g = f"(({x}){l1}{e}{t1}{r1}({y}){l2}{f}{t2}{r2}({z})){{{k}}}"
        c = ""
        for i in range(k):
            c += f"{l1}{t1}{r1}(){l2}{t2}{r2}()"
        return g + after + "()", c + after + "()"

    def match(self, sc, optional=False):
        rnd = self.rnd
        mode = "" if optional else rnd.choice(("", "", "WALK", "TRAIL", "ACYCLIC"))
        cmode = {"TRAIL": "", "": ""}.get(mode, mode)
        count = 1 if sc.parts >= 2 else rnd.choice((1, 1, 1, 2))
        sc.parts += count
        parts = [self.path(sc, mode, optional) for _ in range(count)]
        g = ", ".join(p[0] for p in parts)
        c = ", ".join((cmode + " " if cmode else "") + p[1] for p in parts)
        for p in parts:
            for v in p[2]:
                if v not in sc.nodes:
                    sc.nodes.append(v)
            sc.rels += p[3]
        kw = "OPTIONAL MATCH" if optional else "MATCH"
        gq = f"{kw} {mode + ' ' if mode else ''}{g}"
        cq = f"{kw} {c}"
        if rnd.random() < 0.35:
            w = self.pred(sc)
            gq += f" WHERE {w.g}"
            cq += f" WHERE {w.c}"
        return gq, cq

    # ---- statements

    def reading(self, sc):
        """A body without its RETURN: (gql, cypher) clause lists."""
        rnd = self.rnd
        g, c = [], []
        if rnd.random() < 0.15:
            x = sc.fresh("x")
            lst = lit([rnd.choice(VALUES) for _ in range(rnd.randint(0, 3))])
            g.append(f"FOR {x} IN {lst}")
            c.append(f"UNWIND {lst} AS {x}")
            sc.values.append(x)
            sc.bind(x)
        m = self.match(sc)
        g.append(m[0])
        c.append(m[1])
        for _ in range(rnd.choice((0, 1, 1, 2, 3))):
            r = rnd.random()
            if r < 0.2 and sc.parts < 3:
                m = self.match(sc, optional=True)
            elif r < 0.35 and sc.parts < 3:
                m = self.match(sc)
            elif r < 0.55:
                p = self.pred(sc)
                m = (f"FILTER {p.g}", f"WITH * WHERE {p.c}")
            elif r < 0.62 and sc.nodes:
                v = rnd.choice(sc.nodes)
                x = sc.fresh("x")
                inner = rnd.choice((f"MATCH ({v})-[q]-(w) RETURN count(q) AS {x}",
                                    f"MATCH ({v})-->(w) RETURN w.v AS {x}",
                                    f"OPTIONAL MATCH ({v})<-[q:T]-(w) RETURN w.id AS {x}"))
                # without an import list the body sees every visible variable, in each of its clauses
                everything = ", ".join(sc.bound)
                implicit = rnd.random() < 0.5
                m = (f"CALL {'' if implicit else f'({v}) '}{{ {inner} }}",
                     f"CALL ({everything if implicit else v}) {{ {inner} }}")
                if rnd.random() < 0.4:
                    # LET inside the body carries on what the body imports
                    y = sc.fresh("y")
                    e = rnd.choice((f"{v}.id", f"{v}.v", f"{v}.name"))
                    m = (f"CALL ({v}) {{ LET {y} = {e} RETURN {y} AS {x} }}",
                         f"CALL ({v}) {{ WITH {v}, {e} AS {y} RETURN {y} AS {x} }}")
                    if implicit:
                        m = (f"CALL {{ LET {y} = {e} MATCH ({v})-->(w) RETURN {y} AS {x} }}",
                             f"CALL ({everything}) {{ WITH {everything}, {e} AS {y} MATCH ({v})-->(w) "
                             f"RETURN {y} AS {x} }}")
                sc.values.append(x)
                sc.bind(x)
            elif r < 0.8:
                names, gs, cs = [], [], []
                for _ in range(rnd.choice((1, 1, 2))):
                    e = self.value(sc)
                    x = sc.fresh("x")
                    gs.append(f"{x} = {e.g}")
                    cs.append(f"WITH {', '.join(sc.bound)}, {e.c} AS {x}")
                    sc.values.append(x)
                    sc.bind(x)
                m = ("LET " + ", ".join(gs), " ".join(cs))
            else:
                x = sc.fresh("x")
                e = self.value(sc)
                other = lit(rnd.choice(VALUES))
                m = (f"FOR {x} IN [{e.g}, {other}]", f"UNWIND [{e.c}, {other}] AS {x}")
                sc.values.append(x)
                sc.bind(x)
            g.append(m[0])
            c.append(m[1])
        return g, c

    def projection(self, sc, final=True):
        """RETURN items, possibly aggregated, with ORDER BY / OFFSET / LIMIT. Gives gql, cypher, the
        output names and how to compare."""
        rnd = self.rnd
        items_g, items_c, names = [], [], []
        aggregate = rnd.random() < 0.35
        for _ in range(rnd.randint(1, 3)):
            e = self.value(sc) if rnd.random() < 0.8 else self.pred(sc)
            a = f"c{len(names)}"
            items_g.append(f"{e.g} AS {a}")
            items_c.append(f"{e.c} AS {a}")
            names.append(a)
        if aggregate:
            for _ in range(rnd.randint(1, 2)):
                e = self.value(sc)
                fn, cfn = rnd.choice((("count", "count"), ("COUNT", "count"), ("sum", "sum"), ("min", "min"),
                                      ("MAX", "max"), ("avg", "avg"), ("collect_list", "collect"),
                                      ("stdev_samp", "stdev")))
                distinct = "DISTINCT " if rnd.random() < 0.3 else ""
                a = f"c{len(names)}"
                if rnd.random() < 0.2:
                    items_g.append(f"count(*) AS {a}")
                    items_c.append(f"count(*) AS {a}")
                else:
                    items_g.append(f"{fn}({distinct}{e.g}) AS {a}")
                    items_c.append(f"{cfn}({distinct}{e.c}) AS {a}")
                names.append(a)
        distinct = "DISTINCT " if rnd.random() < 0.25 else ""
        g = f"RETURN {distinct}{', '.join(items_g)}"
        c = f"RETURN {distinct}{', '.join(items_c)}"
        compare = "multiset"
        if rnd.random() < 0.4:
            dirs = [rnd.choice(("", " DESC", " ASC")) for _ in names]
            order = " ORDER BY " + ", ".join(n + d for n, d in zip(names, dirs))
            g += order
            c += order
            compare = "ordered"
        if rnd.random() < 0.3:
            k = rnd.randint(0, 3)
            g += f" OFFSET {k}"
            c += f" SKIP {k}"
            compare = compare if compare == "ordered" else "count"
        if rnd.random() < 0.3:
            k = rnd.randint(0, 4)
            g += f" LIMIT {k}"
            c += f" LIMIT {k}"
            compare = compare if compare == "ordered" else "count"
        return g, c, names, compare

    def query(self):
        """(gql text, cypher text, compare) for one read statement."""
        rnd = self.rnd
        sc = Scope()
        g, c = self.reading(sc)
        rg, rc, names, compare = self.projection(sc)
        r = rnd.random()
        if r < 0.2:
            # NEXT: the RETURN becomes a WITH, its names the next statement's scope
            sc2 = Scope()
            sc2.counter = sc.counter + 100
            sc2.values = list(names)
            sc2.bound = list(names)
            yield_g = yield_c = ""
            if rnd.random() < 0.5:
                # NEXT YIELD hands on some of the columns, perhaps renamed; the RETURN before it still
                # groups, orders and limits over all of its items
                kept = rnd.sample(names, rnd.randint(1, len(names)))
                items = []
                sc2.values, sc2.bound = [], []
                for n in kept:
                    alias = f"y{n}" if rnd.random() < 0.4 else n
                    items.append(n if alias == n else f"{n} AS {alias}")
                    sc2.values.append(alias)
                    sc2.bound.append(alias)
                yield_g = "YIELD " + ", ".join(items) + " "
                yield_c = " WITH " + ", ".join(items)
            tail_g, tail_c = [], []
            if rnd.random() < 0.5:
                m = self.match(sc2)
                tail_g.append(m[0])
                tail_c.append(m[1])
            if rnd.random() < 0.5:
                p = self.pred(sc2)
                tail_g.append(f"FILTER {p.g}")
                tail_c.append(f"WITH * WHERE {p.c}")
            rg2, rc2, _, compare = self.projection(sc2)
            return (" ".join(g) + f" {rg} NEXT {yield_g}" + " ".join(tail_g + [rg2]),
                    " ".join(c) + " " + rc.replace("RETURN", "WITH", 1) + yield_c + " " + " ".join(tail_c + [rc2]),
                    compare)
        if r < 0.35:
            # UNION [ALL]: the same columns from a second body
            sc2 = Scope()
            g2, c2 = self.reading(sc2)
            items_g, items_c = [], []
            for n in names:
                e = self.value(sc2)
                items_g.append(f"{e.g} AS {n}")
                items_c.append(f"{e.c} AS {n}")
            all_ = rnd.choice(("", " ALL"))
            base_g = " ".join(g) + " " + _plain_return(rg)
            base_c = " ".join(c) + " " + _plain_return(rc)
            return (base_g + f" UNION{all_} " + " ".join(g2) + " RETURN " + ", ".join(items_g),
                    base_c + f" UNION{all_} " + " ".join(c2) + " RETURN " + ", ".join(items_c), "multiset")
        plain = [i for i, clause in enumerate(g) if clause.startswith("MATCH (")]
        if plain and " LIMIT " not in rg and rnd.random() < 0.25:
            # ANY k: the statement's answer has at most k rows
            k = rnd.randint(1, 3)
            g[plain[0]] = f"MATCH ANY {k} " + g[plain[0]][len("MATCH "):]
            rc += f" LIMIT {k}"
            compare = "ordered" if compare == "ordered" else "count"
        return " ".join(g) + " " + rg, " ".join(c) + " " + rc, compare

    def selector(self):
        """(gql text, cypher text) of a shortest-path selector, whose pairs include a node and itself,
        against the trails of the same pattern (Cypher's variable-length relationships) cut to the
        shortest ones per pair."""
        rnd = self.rnd
        lo, hi = rnd.choice(((1, 2), (1, 3), (2, 3), (1, 4), (3, 4)))
        types = rnd.sample(TYPES, rnd.choice((0, 1, 2)))
        t = (":" + "|".join(types)) if types else ""
        left, right = rnd.choice((("-[", "]->"), ("<-[", "]-"), ("-[", "]->")))
        a = f"(a:{rnd.choice(LABELS)})"
        b = rnd.choice(("(b)", f"(b:{rnd.choice(LABELS)})", "(a)"))
        pattern = f"{a}{left}{t}*{lo}..{hi}{right}{b}"
        again = f"(a){left}{t}*{lo}..{hi}{right}{b if b == '(a)' else '(b)'}"
        b_id = "a.id" if b == "(a)" else "b.id"
        trails = f"MATCH p = {pattern} WITH a, {'' if b == '(a)' else 'b, '}min(length(p)) AS m"
        sel = rnd.choice(("ANY SHORTEST", "SHORTEST", "SHORTEST 1", "ALL SHORTEST", "SHORTEST 1 GROUPS"))
        g = f"MATCH {sel} p = {pattern} RETURN a.id AS a, {b_id} AS b, length(p) AS n"
        if sel in ("ALL SHORTEST", "SHORTEST 1 GROUPS"):
            c = f"{trails} MATCH q = {again} WHERE length(q) = m RETURN a.id AS a, {b_id} AS b, m AS n"
        else:
            c = f"{trails} RETURN a.id AS a, {b_id} AS b, m AS n"
        return g, c

    def write(self):
        """(gql text, cypher text) for one writing statement."""
        rnd = self.rnd
        sc = Scope()
        g, c = self.reading(sc)
        r = rnd.random()
        if r < 0.25 or not sc.nodes:
            v = sc.fresh("m")
            lab = rnd.choice(LABELS)
            e = self.value(sc)
            tail = (f"INSERT ({v}:{lab}&New {{p: {e.g}}})", f"CREATE ({v}:{lab}:New {{p: {e.c}}})")
            if sc.nodes:
                a, b = rnd.choice(sc.nodes), rnd.choice(sc.nodes)
                w = sc.fresh("m")
                tail = rnd.choice((
                    (f"INSERT ({a})-[:MADE {{q: {e.g}}}]->({v}:{lab})",
                     f"CREATE ({a})-[:MADE {{q: {e.c}}}]->({v}:{lab})"),
                    # two paths, one new node shared, a relationship between two matched nodes
                    (f"INSERT ({a})<-[:MADE]-({v}:{lab}&New {{p: {e.g}}}), ({v})-[:ALSO]->({w}), ({a})-[:LINK]->({b})",
                     f"CREATE ({a})<-[:MADE]-({v}:{lab}:New {{p: {e.c}}}), ({v})-[:ALSO]->({w}), ({a})-[:LINK]->({b})")))
        elif r < 0.5:
            a = rnd.choice(sc.nodes)
            e = self.value(sc)
            form = rnd.random()
            if form < 0.35:
                tail = (f"SET {a}.p = {e.g}", f"SET {a}.p = {e.c}")
            elif form < 0.5:
                b = rnd.choice(sc.nodes)
                f = self.value(sc)
                tail = (f"SET {a}.p = {e.g}, {b}.q = {f.g}, {a}:New", f"SET {a}.p = {e.c}, {b}.q = {f.c}, {a}:New")
            elif form < 0.7:
                tail = (f"SET {a} += {{p: {e.g}}}", f"SET {a} += {{p: {e.c}}}")
            elif form < 0.85:
                tail = (f"SET {a} = {{p: {e.g}, id: {a}.id}}", f"SET {a} = {{p: {e.c}, id: {a}.id}}")
            else:
                lab = rnd.choice(LABELS)
                tail = (f"SET {a}:{lab}:New", f"SET {a}:{lab}:New")
        elif r < 0.7:
            a = rnd.choice(sc.nodes)
            lab = rnd.choice(LABELS)
            tail = rnd.choice(((f"REMOVE {a}.v", f"REMOVE {a}.v"), (f"REMOVE {a}:{lab}", f"REMOVE {a}:{lab}"),
                               (f"REMOVE {a}.name, {a}:{lab}", f"REMOVE {a}.name, {a}:{lab}")))
        elif r < 0.85 and sc.rels:
            a = rnd.choice(sc.rels)
            tail = (f"DELETE {a}", f"DELETE {a}")
        else:
            a = rnd.choice(sc.nodes)
            tail = (f"DETACH DELETE {a}", f"DETACH DELETE {a}")
        g.append(tail[0])
        c.append(tail[1])
        if rnd.random() < 0.5:
            g.append("RETURN count(*) AS c")
            c.append("RETURN count(*) AS c")
        return " ".join(g), " ".join(c)


def _plain_return(r):
    """A RETURN without ORDER BY, OFFSET, SKIP and LIMIT, so that union arms stay whole."""
    for cut in (" ORDER BY ", " OFFSET ", " SKIP ", " LIMIT "):
        if cut in r:
            r = r[:r.index(cut)]
    return r


# ---------------------------------------------------------------------------------------------
# comparing answers


def canon(v):
    """A value made comparable: nodes and relationships by their id property, collect lists as
    multisets, floats rounded."""
    if isinstance(v, dict):
        if "_id" in v and ("_labels" in v or "_type" in v):
            return ("entity", v.get("id", v.get("k")))
        return tuple(sorted((k, canon(x)) for k, x in v.items()))
    if isinstance(v, list):
        return ("list",) + tuple(canon(x) for x in v)
    if isinstance(v, float):
        if math.isnan(v):
            return ("nan",)
        return ("float", float(f"{v:.12g}"))
    if isinstance(v, bool):
        return ("bool", v)
    return v


def bag(v):
    """Lists from collect() come in the order rows arrived: compared as sorted."""
    if isinstance(v, tuple) and v and v[0] == "list":
        return ("list",) + tuple(sorted(v[1:], key=repr))
    return v


def run(tx, text, dialect, params=None):
    import pelmanor
    try:
        r = tx.execute(text, params, dialect=dialect)
        return ("rows", r.data(), r.stats)
    except (pelmanor.PelmanorError, MemoryError) as e:
        return ("error", str(e), None)


def same_answer(got, want, compare):
    """None when the answers agree, else a short description of the difference."""
    if got[0] == "error" or want[0] == "error":
        # two failures agree: the twins may fail at different steps (MOD(1, true) at run time, 1 % true
        # when the statement is checked) or on different rows
        if got[0] == want[0]:
            return None
        # a type error on a row that no answer keeps depends on where the plan tests the predicate; a
        # constant operand of the wrong type fails the Cypher twin's check before it runs (1 % true), where
        # the GQL twin's function (MOD(1, true)) fails only on a row that calls it
        rows = got if got[0] == "rows" else want
        failed = want if got[0] == "rows" else got
        if rows[0] == "rows" and not rows[1] and "type error" in failed[1]:
            return None
        if "Type mismatch" in failed[1] and failed is want:
            return None
        return f"gql {got[0]}: {got[1] if got[0] == 'error' else got[1][:6]} / cypher {want[0]}: " \
               f"{want[1] if want[0] == 'error' else want[1][:6]}"
    g = [tuple(sorted((k, canon(x)) for k, x in row.items())) for row in got[1]]
    w = [tuple(sorted((k, canon(x)) for k, x in row.items())) for row in want[1]]
    if compare == "count":
        ok = len(g) == len(w)
    elif compare == "ordered":
        ok = g == w
    else:
        def key(rows):
            return sorted(repr(tuple((k, bag(x)) for k, x in row)) for row in rows)
        ok = key(g) == key(w)
    if ok:
        return None
    return f"gql rows {got[1][:8]} ({len(g)}) / cypher rows {want[1][:8]} ({len(w)})"


GRAPH_STATE = ("MATCH (n) OPTIONAL MATCH (n)-[e]->(m) "
               "RETURN labels(n) AS l, properties(n) AS p, type(e) AS t, properties(e) AS ep, m.id AS m")


def check_graph(db, model, rnd, count, report):
    """`count` random statements of each kind on one loaded graph; report(kind, gql, cypher, why)."""
    gen = Gen(rnd)
    checked = 0
    for _ in range(count):
        kind = rnd.random()
        tx = db.begin()
        try:
            if kind < 0.55:
                g, c, compare = gen.query()
                why = same_answer(run(tx, g, "gql"), run(tx, c, None), compare)
            elif kind < 0.6:
                g, c = gen.selector()
                why = same_answer(run(tx, g, "gql"), run(tx, c, None), "multiset")
            elif kind < 0.8:
                g, c = gen.write()
                outcomes = []
                for text, dialect in ((g, "gql"), (c, None)):
                    sub = db.begin() if outcomes else tx
                    got = run(sub, text, dialect)
                    state = run(sub, GRAPH_STATE, None)
                    outcomes.append((got, state))
                    if sub is not tx:
                        sub.abort()
                    else:
                        tx.abort()
                        tx = None
                why = same_answer(outcomes[0][0], outcomes[1][0], "multiset")
                if why is None and outcomes[0][0][0] == "rows" and outcomes[0][0][2] != outcomes[1][0][2]:
                    why = f"stats gql {outcomes[0][0][2]} / cypher {outcomes[1][0][2]}"
                if why is None:
                    why = same_answer(outcomes[0][1], outcomes[1][1], "multiset")
            elif kind < 0.87:
                lx = random_label_expr(rnd)
                neg = rnd.random() < 0.3
                g = f"MATCH (n) WHERE n IS {'NOT ' if neg else ''}LABELED {label_gql(lx)} RETURN n.id AS i"
                c = f"labels of {lx}"
                rows = model.label_rows(lx)
                if neg:
                    keep = {r["i"] for r in rows}
                    rows = [{"i": i} for i in range(len(model.nodes)) if i not in keep]
                why = same_answer(run(tx, g, "gql"), ("rows", rows, None), "multiset")
                if why is None:
                    # the same test on relationships, whose label is their type
                    lx = random_label_expr(rnd, names=TYPES)
                    g = f"MATCH ()-[e]->() WHERE e IS {'NOT ' if neg else ''}LABELED {label_gql(lx)} RETURN e.k AS k"
                    c = f"types of {lx}"
                    rows = [{"k": r["props"]["k"]} for r in model.rels if label_holds(lx, [r["type"]]) != neg]
                    why = same_answer(run(tx, g, "gql"), ("rows", rows, None), "multiset")
            elif kind < 0.95:
                vals = [rnd.choice(STRINGS) for _ in range(4)]
                g = ("FOR s IN $v RETURN s, TRIM(s) AS t, char_length(s) AS n, UPPER(s) AS u, s || '|' AS c, "
                     "s IS NORMALIZED AS z")
                c = "python"
                want = [{"s": s, "t": None if s is None else s.strip(" "), "n": None if s is None else len(s),
                         "u": None if s is None else s.upper(), "c": None if s is None else s + "|",
                         # the normalization test of a null text is false, like a label test of a null node
                         "z": s is not None and unicodedata.is_normalized("NFC", s)} for s in vals]
                why = same_answer(run(tx, g, "gql", {"v": vals}), ("rows", want, None), "ordered")
            else:
                names = rnd.sample(sorted(GQL_TYPES), rnd.choice((1, 2)))
                neg = rnd.random() < 0.3
                vals = [rnd.choice(VALUES) for _ in range(4)]
                g = (f"FOR x IN {lit(vals)} RETURN x, x IS {'NOT ' if neg else ''}{' | '.join(names)} AS t, "
                     "x IS NULL AS z")
                c = "python"
                want = [{"x": v, "t": (not any(GQL_TYPES[n][1](v) for n in names)) if neg
                         else any(GQL_TYPES[n][1](v) for n in names), "z": v is None} for v in vals]
                why = same_answer(run(tx, g, "gql"), ("rows", want, None), "ordered")
            checked += 1
            if why:
                report(g, c, why)
        finally:
            if tx is not None:
                tx.abort()
    return checked


def run_seed(pelmanor, path, seed, count, report):
    """One random graph from `seed` and `count` statements on it; gives the number checked."""
    rnd = random.Random(seed)
    model = Model(rnd)
    db = pelmanor.open(path)
    try:
        with db.begin() as tx:
            model.load(tx)
        return check_graph(db, model, rnd, count, report)
    finally:
        db.close()
