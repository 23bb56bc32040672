"""A small model of Cypher's semantics, a generator of random graphs and statements, and a runner
that checks the engine's answers against the model.

The generator builds each statement as a tree of the classes below. Every node of the tree renders
itself as Cypher text and evaluates itself over the model graph, so no Cypher parser is involved. The
model is written for this test alone: plain Python, clause by clause over whole tables of rows, with
null propagation and three-valued logic, relationship uniqueness within one MATCH, OPTIONAL MATCH
null rows, DISTINCT, grouping and the aggregates, ORDER BY over the total order of values, and the
write clauses with their statistics counters. MoreGen adds UNION, CALL subqueries (importing, with UNION
inside, IN TRANSACTIONS), pattern comprehensions and predicates, COLLECT subqueries, map projections,
named, quantified and shortest paths, label and type expressions, conversion, list, text and date
functions, type predicates, FOREACH, SET with maps and reads of what a statement wrote.

Where the order of a result is not fixed by the statement the comparison is by multiset; where an
ORDER BY fixes it, rows are compared group by group of equal sort keys; SKIP and LIMIT that cut
through such a group accept any choice of rows from it.
"""

import calendar
import datetime
import decimal
import functools
import hashlib
import math
import random
from fractions import Fraction
import re

from function_differential import int_arg


class ModelError(Exception):
    """The statement must fail (a run-time or semantic error)."""


class Undetermined(Exception):
    """The statement's answer is not fixed by Cypher's rules (for instance LIMIT inside ties)."""


class Entity:
    """A node or relationship of the model graph, known by its identifier."""
    __slots__ = ("id",)

    def __init__(self, i):
        self.id = i

    def __eq__(self, other):
        return type(other) is type(self) and other.id == self.id

    def __hash__(self):
        return hash((type(self).__name__, self.id))

    def __repr__(self):
        return f"{type(self).__name__}({self.id})"


class Node(Entity):
    __slots__ = ()


class Rel(Entity):
    __slots__ = ()


class DateVal:
    """A date (a datetime.date within years 1 to 9999)."""
    __slots__ = ("d",)

    def __init__(self, d):
        self.d = d

    def __repr__(self):
        return f"DateVal({self.d.isoformat()})"


class DurVal:
    """A duration of months and days (no time part)."""
    __slots__ = ("months", "days")

    def __init__(self, months, days):
        self.months, self.days = months, days


class Bag(list):
    """A list whose order Cypher leaves open (collect, keys): compared as a multiset. labels() is not
    one: a node's labels come in the order it got them, so (:B:C) and (:C:B) differ in it."""


# ---------------------------------------------------------------------------------------------
# the model graph

class Graph:
    def __init__(self):
        self.nodes = {}  # id -> [labels (list, ordered, no repeats), props dict]
        self.rels = {}  # id -> [type, src, dst, props dict]
        self.next_node = 0
        self.next_rel = 0

    def copy(self):
        g = Graph()
        g.nodes = {i: [list(l), dict(p)] for i, (l, p) in self.nodes.items()}
        g.rels = {i: [t, s, d, dict(p)] for i, (t, s, d, p) in self.rels.items()}
        g.next_node, g.next_rel = self.next_node, self.next_rel
        return g

    def add_node(self, labels, props):
        i = self.next_node
        self.next_node += 1
        self.nodes[i] = [list(dict.fromkeys(labels)), {k: v for k, v in props.items() if v is not None}]
        return i

    def add_rel(self, typ, src, dst, props):
        i = self.next_rel
        self.next_rel += 1
        self.rels[i] = [typ, src, dst, {k: v for k, v in props.items() if v is not None}]
        return i

    def steps(self, node, direction, types):
        """(relationship, neighbour) pairs leaving `node`; `both` lists a self-loop once, also for
        the steps of a variable-length pattern (one relationship, one path)."""
        out = []
        for rid, (t, s, d, _) in self.rels.items():
            if types and t not in types:
                continue
            if direction == "->" and s == node:
                out.append((rid, d))
            elif direction == "<-" and d == node:
                out.append((rid, s))
            elif direction == "-":
                if s == node:
                    out.append((rid, d))
                elif d == node:
                    out.append((rid, s))
        return out



# ---------------------------------------------------------------------------------------------
# values: equality, comparison, order, keys

def is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def truth(v):
    """Whether a condition holds: every value but null and false counts as true."""
    return v is not None and v is not False


def ternary_eq(a, b):
    """Cypher `=`: true, false or null."""
    if a is None or b is None:
        return None
    if is_num(a) and is_num(b):
        if isinstance(a, float) and math.isnan(a) or isinstance(b, float) and math.isnan(b):
            return False
        return a == b
    if isinstance(a, bool) and isinstance(b, bool):
        return a == b
    if isinstance(a, str) and isinstance(b, str):
        return a == b
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return False
        saw_null = False
        for x, y in zip(a, b):
            r = ternary_eq(x, y)
            if r is False:
                return False
            if r is None:
                saw_null = True
        return None if saw_null else True
    if isinstance(a, dict) and isinstance(b, dict):
        if set(a) != set(b):
            return False
        saw_null = False
        for k in a:
            r = ternary_eq(a[k], b[k])
            if r is False:
                return False
            if r is None:
                saw_null = True
        return None if saw_null else True
    if isinstance(a, (Node, Rel)) and isinstance(b, (Node, Rel)):
        return a == b
    if isinstance(a, DateVal) and isinstance(b, DateVal):
        return a.d == b.d
    return False


def ternary_cmp(a, b):
    """-1, 0, 1 for comparable values, None when `<` and friends give null."""
    if a is None or b is None:
        return None
    if is_num(a) and is_num(b):
        if math.isnan(a) or math.isnan(b):
            return None
        return (a > b) - (a < b)
    if isinstance(a, bool) and isinstance(b, bool):
        return (a > b) - (a < b)
    if isinstance(a, str) and isinstance(b, str):
        return (a > b) - (a < b)
    if isinstance(a, DateVal) and isinstance(b, DateVal):
        return (a.d > b.d) - (a.d < b.d)
    if isinstance(a, list) and isinstance(b, list):
        for x, y in zip(a, b):
            c = ternary_cmp(x, y)
            if c is None:
                return None
            if c:
                return c
        return (len(a) > len(b)) - (len(a) < len(b))
    return None


def _rank(v):
    if isinstance(v, dict):
        return 0
    if isinstance(v, Node):
        return 1
    if isinstance(v, Rel):
        return 2
    if isinstance(v, list):
        return 3
    if isinstance(v, str):
        return 5
    if isinstance(v, bool):
        return 6
    if is_num(v):
        return 8 if isinstance(v, float) and math.isnan(v) else 7
    if isinstance(v, DateVal):
        return 7  # numbers and temporal values share one rank: a date and a number order as equal
    return 9


def order_cmp(a, b):
    """The total order of ORDER BY, min and max."""
    if isinstance(a, list) and isinstance(b, list):
        for x, y in zip(a, b):
            c = order_cmp(x, y)
            if c:
                return c
        return (len(a) > len(b)) - (len(a) < len(b))
    if a is None and b is None:
        return 0
    if a is not None and b is not None and _rank(a) == _rank(b) and not isinstance(a, (dict, Node, Rel)):
        c = ternary_cmp(a, b)
        if c is not None:
            return c
    ra, rb = _rank(a), _rank(b)
    return (ra > rb) - (ra < rb)


order_key = functools.cmp_to_key(order_cmp)


def exact_key(v):
    """A hashable form that keeps 1 and 1.0 apart (for values inside lists and maps). A list or map is keyed
    by its text, so 0.0 and -0.0 inside one are apart too."""
    if isinstance(v, bool):
        return ("b", v)
    if isinstance(v, int):
        return ("i", v)
    if isinstance(v, float):
        # every NaN is one key (a Python NaN equals nothing, not even itself)
        return ("f", "nan") if math.isnan(v) else ("f", v, math.copysign(1.0, v) < 0)
    if isinstance(v, Bag):
        return ("l", tuple(sorted((exact_key(x) for x in v), key=repr)))
    if isinstance(v, list):
        return ("l", tuple(exact_key(x) for x in v))
    if isinstance(v, dict):
        return ("m", tuple(sorted((k, exact_key(x)) for k, x in v.items())))
    if isinstance(v, Node):
        return ("n", v.id)
    if isinstance(v, Rel):
        return ("r", v.id)
    if v is None:
        return ("z",)
    if isinstance(v, DateVal):
        return ("date", v.d.isoformat())
    return ("s", v)


def group_key(v):
    """The key of grouping and DISTINCT: an integral float groups with the equal integer."""
    if isinstance(v, float) and not isinstance(v, bool) and v == v and abs(v) < 2 ** 63 and v == int(v):
        return ("i", int(v))
    return exact_key(v)


# ---------------------------------------------------------------------------------------------
# rendering of literal values

def render_value(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        text = repr(v)
        return text if ("." in text or "e" in text) else text + ".0"
    if isinstance(v, str):
        return "'" + v.replace("\\", "\\\\").replace("'", "\\'") + "'"
    if isinstance(v, list):
        return "[" + ", ".join(render_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(f"{k}: {render_value(x)}" for k, x in v.items()) + "}"
    raise TypeError(v)


# ---------------------------------------------------------------------------------------------
# expressions

class Ctx:
    """What an expression sees besides its row: the graph, the parameters, the group of rows of an
    aggregation."""

    WORK_LIMIT = 200_000

    def __init__(self, graph, params):
        self.graph = graph
        self.params = params
        self.group = None
        self.work = 0

    def spend(self, n=1):
        """Counts pattern steps; a statement too large for the model is left out."""
        self.work += n
        if self.work > self.WORK_LIMIT:
            raise Undetermined("too large for the model")


class Expr:
    aggregating = False

    def has_agg(self):
        return self.aggregating or any(c.has_agg() for c in self.children())

    def children(self):
        return ()


class Lit(Expr):
    def __init__(self, v):
        self.v = v

    def render(self):
        return render_value(self.v)

    def ev(self, row, ctx):
        return self.v


class Param(Expr):
    def __init__(self, name):
        self.name = name

    def render(self):
        return "$" + self.name

    def ev(self, row, ctx):
        return ctx.params[self.name]


class Var(Expr):
    def __init__(self, name):
        self.name = name

    def render(self):
        return self.name

    def ev(self, row, ctx):
        if self.name not in row:
            raise ModelError(f"Variable `{self.name}` not defined")
        return row[self.name]


class Prop(Expr):
    def __init__(self, base, key):
        self.base, self.key = base, key

    def children(self):
        return (self.base,)

    def render(self):
        return f"{self.base.render()}.{self.key}"

    def ev(self, row, ctx):
        b = self.base.ev(row, ctx)
        if b is None:
            return None
        if isinstance(b, Node):
            return ctx.graph.nodes[b.id][1].get(self.key)
        if isinstance(b, Rel):
            return ctx.graph.rels[b.id][3].get(self.key)
        if isinstance(b, dict):
            return b.get(self.key)
        if isinstance(b, DateVal):
            return _date_component(b.d, self.key)
        raise ModelError("property of a non-entity")


def _date_component(d, key):
    iso = d.isocalendar()
    parts = {"year": d.year, "month": d.month, "day": d.day, "quarter": (d.month - 1) // 3 + 1, "week": iso[1],
             "weekYear": iso[0], "ordinalDay": d.timetuple().tm_yday, "dayOfWeek": iso[2], "weekDay": iso[2],
             "dayOfQuarter": (d - datetime.date(d.year, (d.month - 1) // 3 * 3 + 1, 1)).days + 1}
    if key not in parts:
        raise Undetermined("a component the model does not know")
    return parts[key]


def _add_duration(d, dur, sign):
    """date + duration: the months first (the day clamped to the month's last day), then the days."""
    months = d.year * 12 + d.month - 1 + sign * dur.months
    year, month = divmod(months, 12)
    if not 1 <= year <= 9999:
        raise Undetermined("a date outside the model's years")
    last = calendar.monthrange(year, month + 1)[1]
    try:
        return DateVal(datetime.date(year, month + 1, min(d.day, last)) + datetime.timedelta(days=sign * dur.days))
    except OverflowError:
        raise Undetermined("a date outside the model's years")


def _arith(op, a, b):
    if a is None or b is None:
        return None
    if isinstance(a, DateVal) and isinstance(b, DurVal) and op in "+-":
        return _add_duration(a.d, b, 1 if op == "+" else -1)
    if op == "+":
        if isinstance(a, list) and isinstance(b, list):
            return a + b
        # A list and any other value: the value is appended to (or put before) the list's elements.
        if isinstance(a, list):
            return list(a) + [b]
        if isinstance(b, list):
            return [a] + list(b)
        if isinstance(a, str) and isinstance(b, str):
            return a + b
        # A string and a boolean or number: the other operand's text joins the string.
        if isinstance(a, str) != isinstance(b, str) and all(isinstance(v, (str, bool, int, float)) for v in (a, b)):
            if isinstance(a, float) or isinstance(b, float):
                raise Undetermined("the text of a float is not modelled")
            return _f_tostring(a) + _f_tostring(b)
    if not (is_num(a) and is_num(b)):
        raise ModelError(f"cannot apply {op}")
    if isinstance(a, int) and isinstance(b, int):
        if op in "/%" and b == 0:
            raise ModelError("division by zero")
        if op == "/":
            q = abs(a) // abs(b)
            r = q if (a >= 0) == (b >= 0) else -q
        elif op == "%":
            r = abs(a) % abs(b)
            r = r if a >= 0 else -r
        else:
            r = {"+": a + b, "-": a - b, "*": a * b}[op]
        if not -2 ** 63 <= r < 2 ** 63:
            raise ModelError("integer overflow")
        return r
    a, b = float(a), float(b)
    if op == "/":
        if b == 0:
            return math.copysign(math.inf, a) * (1 if math.copysign(1, b) > 0 else -1) if a else math.nan
        return a / b
    if op == "%":
        return math.fmod(a, b) if b else math.nan
    return {"+": a + b, "-": a - b, "*": a * b}[op]


class Bin(Expr):
    """A binary operator, rendered inside parentheses."""

    def __init__(self, op, left, right):
        self.op, self.left, self.right = op, left, right

    def children(self):
        return (self.left, self.right)

    def render(self):
        right = self.right.render()
        if self.op == "-" and right.startswith("["):
            # "-[" after an operand is read as the start of a relationship, never as a subtraction
            right = f"({right})"
        return f"({self.left.render()} {self.op} {right})"

    def ev(self, row, ctx):
        op = self.op
        if op in ("AND", "OR", "XOR"):
            # A value that is neither Null nor false counts as true; AND and OR stop at the left
            # operand when it settles the answer.
            a = self.left.ev(row, ctx)
            if op == "AND" and a is False:
                return False
            if op == "OR" and truth(a):
                return True
            b = self.right.ev(row, ctx)
            if op == "AND":
                if b is False:
                    return False
                return None if a is None or b is None else True
            if op == "OR":
                if truth(b):
                    return True
                return None if a is None or b is None else False
            return None if a is None or b is None else truth(a) != truth(b)
        a, b = self.left.ev(row, ctx), self.right.ev(row, ctx)
        if op == "=":
            return ternary_eq(a, b)
        if op == "<>":
            r = ternary_eq(a, b)
            return None if r is None else not r
        if op in ("<", "<=", ">", ">="):
            c = ternary_cmp(a, b)
            if c is None:
                return None
            return {"<": c < 0, "<=": c <= 0, ">": c > 0, ">=": c >= 0}[op]
        if op in ("STARTS WITH", "ENDS WITH", "CONTAINS"):
            if not (isinstance(a, str) and isinstance(b, str)):
                return None
            return {"STARTS WITH": a.startswith, "ENDS WITH": a.endswith, "CONTAINS": a.__contains__}[op](b)
        if op == "=~":
            # the pattern must match the whole text; anything but two texts gives Null
            if not (isinstance(a, str) and isinstance(b, str)):
                return None
            flags = re.IGNORECASE if b.startswith("(?i)") else 0
            try:
                return re.fullmatch(f"(?:{b[4:] if flags else b})", a, flags) is not None
            except re.error:
                raise ModelError("invalid regex")
        if op == "IN":
            if b is None:
                return None
            if not isinstance(b, list):
                raise ModelError("IN over a non-list")
            saw_null = False
            for x in b:
                r = ternary_eq(a, x)
                if r is True:
                    return True
                if r is None:
                    saw_null = True
            return None if saw_null else False
        return _arith(op, a, b)


class Not(Expr):
    def __init__(self, e):
        self.e = e

    def children(self):
        return (self.e,)

    def render(self):
        return f"(NOT {self.e.render()})"

    def ev(self, row, ctx):
        v = self.e.ev(row, ctx)
        if v is None:
            return None
        return not v if isinstance(v, bool) else False


class IsNull(Expr):
    def __init__(self, e, negated):
        self.e, self.negated = e, negated

    def children(self):
        return (self.e,)

    def render(self):
        return f"({self.e.render()} IS {'NOT ' if self.negated else ''}NULL)"

    def ev(self, row, ctx):
        return (self.e.ev(row, ctx) is None) != self.negated


class HasLabel(Expr):
    def __init__(self, var, label):
        self.var, self.label = var, label

    def render(self):
        return f"({self.var}:{self.label})"

    def ev(self, row, ctx):
        n = row[self.var]
        if n is None:
            return None
        return self.label in ctx.graph.nodes[n.id][0]


_TYPE_BASES = {"BOOL": bool, "BOOLEAN": bool, "INT": int, "INTEGER": int, "SIGNED INTEGER": int, "FLOAT": float,
               "STRING": str, "VARCHAR": str, "MAP": dict, "NODE": Node, "VERTEX": Node, "EDGE": Rel,
               "RELATIONSHIP": Rel}


def value_is_type(v, text, not_null):
    """Whether `v` is of the written type: Null is of every type unless NOT NULL is written."""
    if v is None:
        return not not_null
    text = " ".join(text.split()).upper()
    base, _, inner = text.partition("<")
    base, inner = base.strip(), inner.rstrip(">").strip()
    if base == "ANY":
        return True
    if base in ("LIST", "ARRAY"):
        if not isinstance(v, list):
            return False
        while inner.endswith("NOT NULL"):
            inner = inner[:-len("NOT NULL")].strip()
        return not inner or all(value_is_type(x, inner, False) for x in v)
    kind = _TYPE_BASES.get(base)
    if kind is None:
        return False
    if kind is int:
        return isinstance(v, int) and not isinstance(v, bool)
    return isinstance(v, kind)


class TypePred(Expr):
    """expr IS [NOT] :: type [NOT NULL]: never Null."""

    def __init__(self, e, text, not_null=False, negated=False):
        self.e, self.text, self.not_null, self.negated = e, text, not_null, negated

    def children(self):
        return (self.e,)

    def render(self):
        return (f"({self.e.render()} IS {'NOT ' if self.negated else ''}:: {self.text}"
                f"{' NOT NULL' if self.not_null else ''})")

    def ev(self, row, ctx):
        return value_is_type(self.e.ev(row, ctx), self.text, self.not_null) != self.negated


class LabelExpr(Expr):
    """var:A|B (any), var:A&B (all), var:!A (not): a Null variable gives Null."""

    def __init__(self, var, op, labels):
        self.var, self.op, self.labels = var, op, labels

    def render(self):
        if self.op == "!":
            return f"({self.var}:!{self.labels[0]})"
        return f"({self.var}:" + self.op.join(self.labels) + ")"

    def ev(self, row, ctx):
        v = Var(self.var).ev(row, ctx)
        if v is None:
            return None
        if not isinstance(v, Node):
            raise ModelError("label test of a non-node")
        has = [l in ctx.graph.nodes[v.id][0] for l in self.labels]
        return any(has) if self.op == "|" else all(has) if self.op == "&" else not has[0]


class PatPred(Expr):
    """A path pattern as a condition: whether it matches from the row's variables."""

    def __init__(self, path):
        self.path = path

    def render(self):
        return self.path.render()

    def ev(self, row, ctx):
        return bool(match_paths([self.path], row, ctx))


def value_pattern(e, value_position=True):
    """Whether a pattern predicate stands where a value is wanted, which a WITH, RETURN or SET item
    refuses. Conditions take one: under NOT, AND, OR, XOR, the WHEN of a CASE without subject and the
    WHERE of a list comprehension; the other operators, comparisons, function arguments, list elements,
    the rest of a CASE and a comprehension's list and projection want values. Other kinds (subqueries,
    quantifiers, reduce, maps, indexes, slices) are not looked into."""
    if isinstance(e, PatPred):
        return value_position
    if isinstance(e, Not):
        return value_pattern(e.e, False)
    if isinstance(e, Bin):
        cond = e.op in ("AND", "OR", "XOR")
        return value_pattern(e.left, not cond) or value_pattern(e.right, not cond)
    if isinstance(e, CaseWhen):
        return value_pattern(e.cond, False) or value_pattern(e.then) or value_pattern(e.other)
    if isinstance(e, CaseExpr):
        whens = e.subject is not None
        return (e.subject is not None and value_pattern(e.subject)) or \
            any(value_pattern(w, whens) or value_pattern(t) for w, t in e.branches) or \
            (e.other is not None and value_pattern(e.other))
    if isinstance(e, ListComp):
        return value_pattern(e.lst) or (e.pred is not None and value_pattern(e.pred, False)) or \
            (e.proj is not None and value_pattern(e.proj))
    if isinstance(e, (Prop, IsNull, Func, Agg, ListLit)):
        return any(value_pattern(c) for c in (e.children() if not isinstance(e, Agg) else
                                               ((e.arg,) if e.arg is not None else ())))
    return False


class ListLit(Expr):
    def __init__(self, items):
        self.items = items

    def children(self):
        return tuple(self.items)

    def render(self):
        return "[" + ", ".join(i.render() for i in self.items) + "]"

    def ev(self, row, ctx):
        return [i.ev(row, ctx) for i in self.items]


class MapLit(Expr):
    def __init__(self, pairs):
        self.pairs = pairs

    def children(self):
        return tuple(e for _, e in self.pairs)

    def render(self):
        return "{" + ", ".join(f"{k}: {e.render()}" for k, e in self.pairs) + "}"

    def ev(self, row, ctx):
        return {k: e.ev(row, ctx) for k, e in self.pairs}


class Index(Expr):
    def __init__(self, lst, idx):
        self.lst, self.idx = lst, idx

    def children(self):
        return (self.lst, self.idx)

    def render(self):
        return f"{self.lst.render()}[{self.idx.render()}]"

    def ev(self, row, ctx):
        lst, i = self.lst.ev(row, ctx), self.idx.ev(row, ctx)
        if lst is None or i is None:
            return None
        if isinstance(lst, dict) and isinstance(i, str):
            return lst.get(i)
        if not isinstance(lst, list) or not isinstance(i, int) or isinstance(i, bool):
            raise ModelError("bad index")
        if isinstance(lst, Bag) and len(lst) > 1:
            raise Undetermined("an element of an unordered list by position")
        if -len(lst) <= i < len(lst):
            return lst[i]
        return None


def _text_size(s):
    return len(s.encode("utf-8"))


def _needs_str(name, v):
    if not isinstance(v, str):
        raise ModelError(f"{name} requires a string")
    return v


def _needs_int(name, v):
    if not isinstance(v, int) or isinstance(v, bool):
        raise ModelError(f"{name} requires an integer")
    return v


def _f_size(v):
    if isinstance(v, str):
        return _text_size(v)
    if isinstance(v, list):
        return len(v)
    raise ModelError("size of a non-list")


def _f_substring(s, start, length=None):
    _needs_str("substring", s)
    if _needs_int("substring", start) < 0 or length is not None and _needs_int("substring", length) < 0:
        raise ModelError("negative substring bound")
    return s[start:] if length is None else s[start:start + length]


def _float_text(v):
    """The shortest decimal text reading back as `v`, positional, without a fraction when integral."""
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    text = format(decimal.Decimal(repr(v)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def _f_tostring(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return _float_text(v)
    if isinstance(v, str):
        return v
    raise ModelError("toString of this kind")


_INT_TEXT = re.compile(r"[+-]?[0-9]+")
_FLOAT_TEXT = re.compile(r"[+-]?(([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?|inf|infinity|nan)", re.IGNORECASE)


def _saturate(f):
    """A float truncated toward zero, saturating at the Integer range, NaN giving 0."""
    return int_arg(f, 0)


def _f_tointeger(v):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        return _saturate(v)
    if isinstance(v, str):
        if _INT_TEXT.fullmatch(v) and -2 ** 63 <= int(v) < 2 ** 63:
            return int(v)
        return _saturate(float(v)) if _FLOAT_TEXT.fullmatch(v) else None
    raise ModelError("cannot convert to INTEGER")


def _f_tofloat(v):
    if is_num(v):
        return float(v)
    if isinstance(v, str):
        return float(v) if _FLOAT_TEXT.fullmatch(v) else None
    raise ModelError("cannot convert to FLOAT")


def _f_toboolean(v):
    if isinstance(v, bool):
        return v
    if isinstance(v, int):
        return v != 0
    if isinstance(v, str):
        return {"true": True, "false": False}.get(v.lower())
    raise ModelError("cannot convert to BOOLEAN")


def _f_round(v):
    if not is_num(v):
        raise ModelError("round() requires a numeric value")
    if isinstance(v, int):
        return v
    if math.isnan(v) or math.isinf(v):
        return v
    return math.copysign(math.floor(abs(v) + 0.5), v)


def _f_floor_ceil(fn):
    def f(v):
        if not is_num(v):
            raise ModelError("requires a numeric value")
        if isinstance(v, int) or math.isnan(v) or math.isinf(v):
            return v
        return float(fn(v))
    return f


def _f_sqrt(v):
    if not is_num(v):
        raise ModelError("sqrt() requires a numeric argument")
    return math.sqrt(v) if v >= 0 else math.nan


def _f_isempty(v):
    if isinstance(v, (str, list, dict)):
        return len(v.encode("utf-8") if isinstance(v, str) else v) == 0
    raise ModelError("isEmpty() requires STRING / LIST / MAP")


def equals_full(a, b):
    """Structural equality of coll.indexOf and coll.distinct: Null equals Null, 1 equals 1.0."""
    if a is None or b is None:
        return a is None and b is None
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(equals_full(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return set(a) == set(b) and all(equals_full(a[k], b[k]) for k in a)
    return ternary_eq(a, b) is True


def _f_coll_sort(v):
    return sorted(_f_list("coll.sort", v), key=order_key)


def _f_coll_extreme(name):
    def f(v):
        best = None
        for x in _f_list(name, v):
            if x is None:
                continue
            if best is None or (order_cmp(x, best) < 0 if name == "coll.min" else order_cmp(x, best) > 0):
                best = x
        return best
    return f


def _f_coll_flatten(v):
    out = []
    for x in _f_list("coll.flatten", v):
        out.extend(x) if isinstance(x, list) else out.append(x)
    return out


def _f_coll_distinct(v):
    out = []
    for x in _f_list("coll.distinct", v):
        if not any(equals_full(x, y) for y in out):
            out.append(x)
    return out


def _f_coll_indexof(v, x):
    """The position of the first element equal to x (a Null finds the first Null), or -1."""
    if v is None:
        return None
    return next((i for i, y in enumerate(_f_list("coll.indexOf", v)) if equals_full(x, y)), -1)


def _f_reverse(v):
    if isinstance(v, str):
        return v[::-1]
    if isinstance(v, list):
        return list(reversed(v))
    raise ModelError("reverse() requires string or list")


def _f_list(name, v):
    if not isinstance(v, list):
        raise ModelError(f"{name} requires a list")
    return v


def _f_abs(v):
    if not is_num(v):
        raise ModelError("abs requires a number")
    return abs(v)


def _f_range(a, b):
    _needs_int("range", a), _needs_int("range", b)
    return list(range(a, b + 1))


# the Unicode White_Space set the trim family removes
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(chr(c) for c in range(0x2000, 0x200b)) + \
    "\u2028\u2029\u202f\u205f\u3000"


def _f_split(s, d):
    """Pieces between the non-overlapping occurrences of the delimiter; an empty delimiter cuts at every
    character boundary, both ends included."""
    _needs_str("split", s), _needs_str("split", d)
    if d:
        return s.split(d)
    if not s:
        raise Undetermined("an empty text split by the empty text")
    return [""] + list(s) + [""]


def _f_range_step(a, b, step=None):
    if any(not isinstance(x, int) or isinstance(x, bool) for x in (a, b, 1 if step is None else step)):
        raise ModelError("range() requires integer arguments")
    step = 1 if step is None else step
    if step == 0:
        raise ModelError("range() step cannot be zero")
    return list(range(a, b + (1 if step > 0 else -1), step))


def _f_coll_insert(v, i, x):
    if v is None:
        return None
    if not isinstance(v, list) or not isinstance(i, int) or isinstance(i, bool):
        raise ModelError("coll.insert() requires (list, integer, value)")
    pos = min(max(i, 0), len(v))
    return v[:pos] + [x] + v[pos:]


def _f_coll_remove(v, i, count=None):
    if v is None:
        return None
    if not isinstance(v, list) or not isinstance(i, int) or isinstance(i, bool):
        raise ModelError("coll.remove() requires (list, integer [, integer])")
    count = count if isinstance(count, int) and not isinstance(count, bool) else 1
    if i < 0 or i >= len(v):
        return list(v)
    return v[:i] + v[i + max(count, 0):]


def _f_nullif(a, b):
    if a is None:
        return None
    if b is None:
        return a
    return None if ternary_eq(a, b) is True else a


def _f_date(v):
    """date('YYYY-MM-DD') or date({year, month, day}); a date the calendar lacks is an error."""
    if isinstance(v, str):
        m = re.fullmatch(r"([0-9]{4})-([0-9]{2})-([0-9]{2})", v)
        if not m:
            raise Undetermined("a date text the model does not read")
        parts = [int(x) for x in m.groups()]
    elif isinstance(v, dict) and set(v) == {"year", "month", "day"} and all(
            isinstance(x, int) and not isinstance(x, bool) for x in v.values()):
        parts = [v["year"], v["month"], v["day"]]
    else:
        raise Undetermined("a date from a value the model does not read")
    if not 1 <= parts[0] <= 9999:
        raise Undetermined("a date outside the model's years")
    try:
        return DateVal(datetime.date(*parts))
    except ValueError:
        raise ModelError("invalid date")


def _f_duration(v):
    if not isinstance(v, dict) or not v or not set(v) <= {"years", "months", "weeks", "days"} or not all(
            isinstance(x, int) and not isinstance(x, bool) for x in v.values()):
        raise Undetermined("a duration the model does not read")
    return DurVal(v.get("years", 0) * 12 + v.get("months", 0), v.get("weeks", 0) * 7 + v.get("days", 0))


# functions that see Null arguments themselves
NULL_AWARE = {"range": _f_range_step, "coll.insert": _f_coll_insert, "coll.remove": _f_coll_remove,
              "nullif": _f_nullif, "coll.indexOf": _f_coll_indexof}

FUNCTIONS = {
    # name: (function over non-null arguments, null in gives null out)
    "size": _f_size,
    "toUpper": lambda s: _needs_str("toUpper", s).upper(),
    "toLower": lambda s: _needs_str("toLower", s).lower(),
    "trim": lambda s: _needs_str("trim", s).strip(WHITE_SPACE),
    "reverse": _f_reverse,
    "substring": _f_substring,
    "left": lambda s, n: _needs_str("left", s)[:_needs_int("left", n)],
    "right": lambda s, n: _needs_str("right", s)[len(s) - min(_needs_int("right", n), len(s)):],
    "replace": lambda s, a, b: _needs_str("replace", s).replace(_needs_str("replace", a), _needs_str("replace", b)) if a else s,
    "split": lambda s, d: _f_split(s, d),
    "toString": _f_tostring,
    "head": lambda l: _f_list("head", l)[0] if l else None,
    "last": lambda l: _f_list("last", l)[-1] if l else None,
    "tail": lambda l: _f_list("tail", l)[1:],
    "range": _f_range,
    "abs": _f_abs,
    "sign": lambda v: (v > 0) - (v < 0) if is_num(v) else _f_abs(v),
    "ltrim": lambda s: _needs_str("ltrim", s).lstrip(WHITE_SPACE),
    "rtrim": lambda s: _needs_str("rtrim", s).rstrip(WHITE_SPACE),
    "btrim": lambda s: _needs_str("btrim", s).strip(WHITE_SPACE),
    "char_length": lambda s: len(_needs_str("char_length", s)),
    "toInteger": _f_tointeger,
    "toFloat": _f_tofloat,
    "toBoolean": _f_toboolean,
    "round": _f_round,
    "floor": _f_floor_ceil(math.floor),
    "ceil": _f_floor_ceil(math.ceil),
    "sqrt": _f_sqrt,
    "isEmpty": _f_isempty,
    "date": _f_date,
    "duration": _f_duration,
    "coll.sort": _f_coll_sort,
    "coll.min": _f_coll_extreme("coll.min"),
    "coll.max": _f_coll_extreme("coll.max"),
    "coll.flatten": _f_coll_flatten,
    "coll.distinct": _f_coll_distinct,
}


class Func(Expr):
    def __init__(self, name, args):
        self.name, self.args = name, args

    def children(self):
        return tuple(self.args)

    def render(self):
        return f"{self.name}(" + ", ".join(a.render() for a in self.args) + ")"

    def ev(self, row, ctx):
        vals = [a.ev(row, ctx) for a in self.args]
        name = self.name
        if name == "coalesce":
            return next((v for v in vals if v is not None), None)
        if name == "labels":
            return None if vals[0] is None else list(ctx.graph.nodes[vals[0].id][0])
        if name == "type":
            return None if vals[0] is None else ctx.graph.rels[vals[0].id][0]
        if name == "keys":
            v = vals[0]
            if v is None:
                return None
            if isinstance(v, dict):
                return Bag(v)
            props = ctx.graph.nodes[v.id][1] if isinstance(v, Node) else ctx.graph.rels[v.id][3]
            return Bag(props)
        if name in ("length", "nodes", "relationships"):
            return _path_function(name, vals[0])
        if name in NULL_AWARE:
            if any(isinstance(v, Bag) and len(v) > 1 for v in vals):
                raise Undetermined("a positional function of an unordered list")
            return NULL_AWARE[name](*vals)
        if name == "properties":
            v = vals[0]
            if v is None or isinstance(v, dict):
                return v
            if isinstance(v, Node):
                return dict(ctx.graph.nodes[v.id][1])
            if isinstance(v, Rel):
                return dict(ctx.graph.rels[v.id][3])
            raise ModelError("properties() of this kind")
        if any(v is None for v in vals):
            return None
        if name in ("head", "last", "coll.flatten", "coll.distinct") and isinstance(vals[0], Bag) \
                and len(vals[0]) > 1:
            raise Undetermined("the first or last of an unordered list")
        r = FUNCTIONS[name](*vals)
        if name in ("tail", "reverse") and isinstance(vals[0], Bag):
            r = Bag(r)
        return r


def _iterate(lst_expr, row, ctx):
    lst = lst_expr.ev(row, ctx)
    if lst is None:
        return None
    if not isinstance(lst, list):
        raise ModelError("iteration over a non-list")
    return lst


class Quant(Expr):
    """any / all / none / single (x IN list WHERE predicate)."""

    def __init__(self, kind, var, lst, pred):
        self.kind, self.var, self.lst, self.pred = kind, var, lst, pred

    def children(self):
        return (self.lst, self.pred)

    def render(self):
        return f"{self.kind}({self.var} IN {self.lst.render()} WHERE {self.pred.render()})"

    def ev(self, row, ctx):
        lst = _iterate(self.lst, row, ctx)
        if lst is None:
            return None
        results = []
        for x in lst:
            r = self.pred.ev({**row, self.var: x}, ctx)
            results.append(None if r is None else truth(r))
        trues, nulls = results.count(True), results.count(None)
        if self.kind == "any":
            return True if trues else (None if nulls else False)
        if self.kind == "all":
            return False if False in results else (None if nulls else True)
        if self.kind == "none":
            return False if trues else (None if nulls else True)
        if trues > 1:
            return False
        if nulls:
            return None
        return trues == 1


class ListComp(Expr):
    def __init__(self, var, lst, pred, proj):
        self.var, self.lst, self.pred, self.proj = var, lst, pred, proj

    def children(self):
        return tuple(e for e in (self.lst, self.pred, self.proj) if e is not None)

    def render(self):
        text = f"[{self.var} IN {self.lst.render()}"
        if self.pred is not None:
            text += f" WHERE {self.pred.render()}"
        if self.proj is not None:
            text += f" | {self.proj.render()}"
        return text + "]"

    def ev(self, row, ctx):
        lst = _iterate(self.lst, row, ctx)
        if lst is None:
            return None
        out = []
        for x in lst:
            inner = {**row, self.var: x}
            if self.pred is not None and not truth(self.pred.ev(inner, ctx)):
                continue
            out.append(x if self.proj is None else self.proj.ev(inner, ctx))
        return Bag(out) if isinstance(lst, Bag) else out


class Reduce(Expr):
    def __init__(self, acc, init, var, lst, body):
        self.acc, self.init, self.var, self.lst, self.body = acc, init, var, lst, body

    def children(self):
        return (self.init, self.lst, self.body)

    def render(self):
        return (f"reduce({self.acc} = {self.init.render()}, {self.var} IN {self.lst.render()} | "
                f"{self.body.render()})")

    def ev(self, row, ctx):
        acc = self.init.ev(row, ctx)
        lst = _iterate(self.lst, row, ctx)
        if lst is None:
            return None
        for x in lst:
            acc = self.body.ev({**row, self.acc: acc, self.var: x}, ctx)
        return acc


class CaseWhen(Expr):
    def __init__(self, cond, then, other):
        self.cond, self.then, self.other = cond, then, other

    def children(self):
        return (self.cond, self.then, self.other)

    def render(self):
        return f"CASE WHEN {self.cond.render()} THEN {self.then.render()} ELSE {self.other.render()} END"

    def ev(self, row, ctx):
        return self.then.ev(row, ctx) if truth(self.cond.ev(row, ctx)) else self.other.ev(row, ctx)


class CaseExpr(Expr):
    """CASE [subject] WHEN a THEN x ... [ELSE y] END: with a subject a branch is taken when subject = a
    is true (a Null never matches); without, when its condition is true. No branch and no ELSE: Null."""

    def __init__(self, subject, branches, other=None):
        self.subject, self.branches, self.other = subject, branches, other

    def children(self):
        out = [self.subject] if self.subject is not None else []
        for w, t in self.branches:
            out += [w, t]
        return tuple(out + ([self.other] if self.other is not None else []))

    def render(self):
        text = "CASE" + (f" {self.subject.render()}" if self.subject is not None else "")
        for w, t in self.branches:
            text += f" WHEN {w.render()} THEN {t.render()}"
        if self.other is not None:
            text += f" ELSE {self.other.render()}"
        return text + " END"

    def ev(self, row, ctx):
        subject = self.subject.ev(row, ctx) if self.subject is not None else None
        for w, t in self.branches:
            v = w.ev(row, ctx)
            if (ternary_eq(subject, v) is True) if self.subject is not None else truth(v):
                return t.ev(row, ctx)
        return None if self.other is None else self.other.ev(row, ctx)


class Slice(Expr):
    """list[lo..hi] with Integer or Null bounds, either one left out."""

    def __init__(self, lst, lo, hi):
        self.lst, self.lo, self.hi = lst, lo, hi

    def children(self):
        return tuple(e for e in (self.lst, self.lo, self.hi) if e is not None)

    def render(self):
        lo = self.lo.render() if self.lo is not None else ""
        hi = self.hi.render() if self.hi is not None else ""
        return f"{self.lst.render()}[{lo}..{hi}]"

    def ev(self, row, ctx):
        lst = self.lst.ev(row, ctx)
        lo = self.lo.ev(row, ctx) if self.lo is not None else 0
        hi = self.hi.ev(row, ctx) if self.hi is not None else None
        if lst is None or lo is None or (self.hi is not None and hi is None):
            return None
        if not isinstance(lst, list):
            raise ModelError("slice requires a list")
        n = len(lst)
        lo = lo if lo >= 0 else max(n + lo, 0)
        hi = n if hi is None else (min(hi, n) if hi >= 0 else min(max(n + hi, 0), n))
        if isinstance(lst, Bag):
            raise Undetermined("a slice of an unordered list")
        return lst[lo:hi] if lo < hi else []


class Sub(Expr):
    """EXISTS { MATCH ... [WHERE ...] } and COUNT { MATCH ... [WHERE ...] }."""

    def __init__(self, kind, paths, where):
        self.kind, self.paths, self.where = kind, paths, where

    def children(self):
        return (self.where,) if self.where is not None else ()

    def render(self):
        text = "MATCH " + ", ".join(p.render() for p in self.paths)
        if self.where is not None:
            text += f" WHERE {self.where.render()}"
        return f"{self.kind} {{ {text} }}"

    def ev(self, row, ctx):
        n = 0
        for b in match_paths(self.paths, row, ctx):
            if self.where is None or truth(self.where.ev(b, ctx)):
                n += 1
        return n > 0 if self.kind == "EXISTS" else n


class PatComp(Expr):
    """[path WHERE predicate | projection]: one element per match of the path from the row; the
    order of the matches is left open, so the list is a Bag."""

    def __init__(self, path, where, proj):
        self.path, self.where, self.proj = path, where, proj

    def children(self):
        return tuple(e for e in (self.where, self.proj) if e is not None)

    def render(self):
        text = "[" + self.path.render()
        if self.where is not None:
            text += f" WHERE {self.where.render()}"
        return text + f" | {self.proj.render()}]"

    def ev(self, row, ctx):
        out = []
        for b in match_paths([self.path], row, ctx):
            if self.where is None or truth(self.where.ev(b, ctx)):
                out.append(self.proj.ev(b, ctx))
        return Bag(out)


class CollectSub(Expr):
    """COLLECT { MATCH ... [WHERE ...] RETURN expr [ORDER BY x [DESC] [SKIP s] [LIMIT l]] }: the returned
    values, in an open order unless ordered."""

    def __init__(self, paths, where, ret, distinct=False, order=None, skip=None, limit=None):
        self.paths, self.where, self.ret, self.distinct = paths, where, ret, distinct
        self.order, self.skip, self.limit = order, skip, limit

    def children(self):
        return tuple(e for e in (self.where, self.ret) if e is not None)

    def render(self):
        text = "MATCH " + ", ".join(p.render() for p in self.paths)
        if self.where is not None:
            text += f" WHERE {self.where.render()}"
        tail = ""
        if self.order is not None:
            tail += " ORDER BY x" + ("" if self.order else " DESC")
            tail += f" SKIP {self.skip}" if self.skip is not None else ""
            tail += f" LIMIT {self.limit}" if self.limit is not None else ""
        return f"COLLECT {{ {text} RETURN {'DISTINCT ' if self.distinct else ''}{self.ret.render()} AS x{tail} }}"

    def ev(self, row, ctx):
        out, seen = [], {}
        for b in match_paths(self.paths, row, ctx):
            if self.where is None or truth(self.where.ev(b, ctx)):
                v = self.ret.ev(b, ctx)
                if self.distinct:
                    if isinstance(v, Bag):
                        raise Undetermined("DISTINCT over an unordered list")
                    k = group_key(v)
                    if k in seen:
                        _same_representative([seen[k]], [v])
                        continue
                    seen[k] = v
                out.append(v)
        if self.order is None:
            return Bag(out)
        out.sort(key=order_key, reverse=not self.order)
        for a, b in zip(out, out[1:]):
            if order_cmp(a, b) == 0:
                _same_representative([a], [b])
        lo = self.skip or 0
        return out[lo:] if self.limit is None else out[lo:lo + self.limit]


class MapProj(Expr):
    """var {.key, ..., name: expr}: a map of the entity's properties (Null when missing) and extra
    entries. A Null variable still gives a map, its property entries Null."""

    def __init__(self, var, keys, extra):
        self.var, self.keys, self.extra = var, keys, extra

    def children(self):
        return tuple(e for _, e in self.extra)

    def render(self):
        parts = [f".{k}" for k in self.keys] + [f"{k}: {e.render()}" for k, e in self.extra]
        return f"{self.var} {{" + ", ".join(parts) + "}"

    def ev(self, row, ctx):
        v = Var(self.var).ev(row, ctx)
        if v is None:
            props = {}
        else:
            props = ctx.graph.nodes[v.id][1] if isinstance(v, Node) else ctx.graph.rels[v.id][3]
        out = {k: props.get(k) for k in self.keys}
        out.update({k: e.ev(row, ctx) for k, e in self.extra})
        return out


def _in_fixed_order(rows, arg, ctx):
    """Whether the values of `arg` over `rows` come in an order Cypher fixes: the rows come straight from
    a WITH ... ORDER BY (marked with their group of equal sort keys, `_tie`) and the rows of one group give
    one value each time."""
    if not rows or any("_tie" not in r for r in rows):
        return False
    seen = {}
    for r in rows:
        key = exact_key(arg.ev(r, ctx))
        if seen.setdefault(r["_tie"], key) != key:
            return False
    return True


class Agg(Expr):
    aggregating = True

    def __init__(self, fn, arg, distinct=False, percentile=None):
        self.fn, self.arg, self.distinct, self.percentile = fn, arg, distinct, percentile

    def children(self):
        return ()

    def render(self):
        if self.arg is None:
            return "count(*)"
        extra = f", {render_value(self.percentile)}" if self.percentile is not None else ""
        return f"{self.fn}({'DISTINCT ' if self.distinct else ''}{self.arg.render()}{extra})"

    def ev(self, row, ctx):
        rows = ctx.group
        if self.arg is None:
            return len(rows)
        vals = [v for v in (self.arg.ev(r, ctx) for r in rows) if v is not None]
        if self.distinct:
            seen, kept = {}, []
            for v in vals:
                k = group_key(v)
                if k not in seen:
                    seen[k] = v
                    kept.append(v)
                elif self.fn != "count":
                    # Which of 7 and 7.0 is kept shows in collect, and in the kind of a sum, min or max.
                    _same_representative([seen[k]], [v])
            vals = kept
        fn = self.fn
        if fn == "count":
            return len(vals)
        if fn == "collect":
            return Bag(vals) if not _in_fixed_order(rows, self.arg, ctx) else vals
        if fn in ("min", "max"):
            if not vals:
                return None
            best = vals[0]
            for v in vals[1:]:
                c = order_cmp(v, best)
                if (c < 0) if fn == "min" else (c > 0):
                    best = v
            # which of equal extremes of two kinds (0 and 0.0) comes first depends on the rows' order
            for v in vals:
                if order_cmp(v, best) == 0:
                    _same_representative([best], [v])
            return best
        if fn in ("stDev", "stDevP"):
            # fewer than two values (stDev) or none (stDevP) give 0.0 whatever their kinds
            if len(vals) < (2 if fn == "stDev" else 1):
                return 0.0
            if any(not is_num(v) for v in vals):
                raise ModelError(f"{fn}() requires numeric values")
            # the engine keeps the count, sum and sum of squares exactly, and rounds n*S2 - S1*S1 once
            xs = [float(v) for v in vals]
            if not all(math.isfinite(x) for x in xs):
                return math.nan
            n = len(xs)
            s1 = sum(Fraction(x) for x in xs)
            s2 = sum(Fraction(x) ** 2 for x in xs)
            try:
                float(s2)
            except OverflowError:
                return math.inf
            return math.sqrt(float(n * s2 - s1 * s1) / (float(n) * float(n - (fn == "stDev"))))
        if fn in ("percentileDisc", "percentileCont"):
            if not vals:
                return None
            if any(not is_num(v) for v in vals):
                raise ModelError(f"{fn}() requires numeric values")
            p, n = self.percentile, len(vals)
            if any(isinstance(v, float) and math.isnan(v) for v in vals):
                raise Undetermined("a NaN's place among sorted values is not fixed")
            ordered = sorted(float(v) for v in vals)
            if fn == "percentileDisc":
                c = max(math.ceil(p * n), 0)
                v = ordered[0 if p == 0 else min(max(c - 1, 0), n - 1)]
                return int(v) if all(isinstance(x, int) for x in vals) else v
            if p == 0 or n == 1:
                return ordered[0]
            if p == 1:
                return ordered[-1]
            pos = p * (n - 1)
            lo, hi = math.floor(pos), math.ceil(pos)
            return ordered[lo] + (ordered[hi] - ordered[lo]) * (pos - lo)
        if any(not is_num(v) for v in vals):
            raise ModelError(f"{fn} over a non-number")
        if fn == "sum":
            if all(isinstance(v, int) for v in vals):
                return sum(vals)
            return math.fsum(vals)
        if fn == "avg":
            return math.fsum(vals) / len(vals) if vals else None
        raise AssertionError(fn)


# ---------------------------------------------------------------------------------------------
# patterns

class PathVal:
    """A path: its node ids (one more than relationships) and relationship ids in walking order.
    `open_choice` marks a path picked by shortestPath among several of the same length: which one is
    left open, so only its length is fixed."""

    def __init__(self, nodes, rels, open_choice=False):
        self.nodes, self.rels, self.open_choice = list(nodes), list(rels), open_choice


def selected_paths(ctx, start, end, rp, selector, k):
    """The paths a shortest-path form selects between two nodes. shortestPath and ANY SHORTEST: one
    shortest; allShortestPaths and ALL SHORTEST: every shortest. SHORTEST k: the k shortest paths that
    repeat no node (fewer when there are fewer). SHORTEST k GROUPS: every path that repeats no relationship
    and has one of the k least lengths, never the path of no relationships. A path picked among several
    of one length is marked open."""
    if selector in ("shortestPath", "allShortestPaths", "ANY SHORTEST", "ALL SHORTEST"):
        return shortest_paths(ctx, start, end, rp, selector in ("allShortestPaths", "ALL SHORTEST"))
    graph = ctx.graph
    lo, hi = rp.hops
    if selector == "SHORTEST k GROUPS":
        cap = len(graph.rels) + 1 if hi is None else min(len(graph.rels) + 1, hi)
        walks = [w for w, node in _walks(ctx, start, RelPat(None, rp.types, rp.direction, (max(lo, 1), cap)),
                                         frozenset()) if node == end]
        lengths = sorted({len(w) for w in walks})[:k]
        return [PathVal(_walk_nodes(graph, start, w, rp.direction), w) for w in walks if len(w) in lengths]
    # SHORTEST k
    if start == end:
        return [PathVal([start], [])] if lo == 0 else []
    cap = len(graph.nodes) + 1 if hi is None else min(len(graph.nodes) + 1, hi)
    found = []

    def go(node, rids, seen):
        ctx.spend()
        if node == end:
            if len(rids) >= lo:
                found.append(list(rids))
            return
        if len(rids) == cap:
            return
        for rid, nxt in graph.steps(node, rp.direction, rp.types):
            if nxt not in seen:
                go(nxt, rids + [rid], seen | {nxt})

    go(start, [], frozenset([start]))
    found.sort(key=len)
    chosen = found[:k]
    cut = len(chosen[-1]) if chosen and len(found) > k and len(found[k]) == len(chosen[-1]) else None
    return [PathVal(_walk_nodes(graph, start, w, rp.direction), w, open_choice=len(w) == cut) for w in chosen]


def _path_function(name, p):
    if p is None:
        return None
    if not isinstance(p, PathVal):
        raise ModelError(f"{name}() requires a path")
    if name == "length":
        return len(p.rels)
    if p.open_choice:
        raise Undetermined("the elements of one of several shortest paths")
    return [Node(n) for n in p.nodes] if name == "nodes" else [Rel(r) for r in p.rels]


def _walk_nodes(graph, start, rids, direction):
    """The nodes a walk from `start` over `rids` passes, in order."""
    nodes = [start]
    for rid in rids:
        _, s, d, _ = graph.rels[rid]
        cur = nodes[-1]
        nodes.append(d if direction == "->" else s if direction == "<-" else (d if s == cur else s))
    return nodes


def shortest_paths(ctx, start, end, rp, every):
    """The paths shortestPath (one; `every` false) or allShortestPaths (all) finds from `start` to `end`
    for the variable-length relationship pattern `rp`: those of the least number of hops within the
    bounds. When the graph's shortest distance is below the lower bound, the shortest of the longer
    paths that repeat no relationship. Start = end gives the path of no relationships when the lower
    bound is 0 and nothing otherwise."""
    graph = ctx.graph
    lo, hi = rp.hops
    hi = math.inf if hi is None else hi
    if start == end:
        return [PathVal([start], [])] if lo == 0 else []
    dist, frontier, level = {start: 0}, [start], 0
    parents = {}
    while frontier and end not in dist and level < hi:
        nxt = []
        for u in frontier:
            for rid, v in graph.steps(u, rp.direction, rp.types):
                if v in dist and dist[v] <= level:
                    continue
                parents.setdefault(v, []).append((rid, u))
                if v not in dist:
                    dist[v] = level + 1
                    if v != end:
                        nxt.append(v)
        frontier, level = nxt, level + 1
    if end not in dist:
        return []
    if dist[end] < lo:
        walks = [rids for rids, node in _walks(ctx, start, rp, frozenset()) if node == end]
        if not walks:
            return []
        least = min(len(w) for w in walks)
        found = [PathVal(_walk_nodes(graph, start, w, rp.direction), w) for w in walks if len(w) == least]
        return found if every else [PathVal(found[0].nodes, found[0].rels, open_choice=len(found) > 1)]

    def enumerate_(node):
        if node == start:
            return [[]]
        return [q + [rid] for rid, prev in parents.get(node, []) for q in enumerate_(prev)]

    found = [PathVal(_walk_nodes(graph, start, rids, rp.direction), rids) for rids in enumerate_(end)]
    if every:
        return found
    return [PathVal(found[0].nodes, found[0].rels, open_choice=len(found) > 1)]

class NodePat:
    """A node pattern. `label_op` makes the labels a label expression: "|" any of them, "&" all, "!" not the
    one label, "%" any label at all. `where` is an inline WHERE over the node's own variable."""

    def __init__(self, var=None, labels=(), props=(), label_op=None, where=None):
        self.var, self.labels, self.props = var, list(labels), list(props)
        self.label_op, self.where = label_op, where

    def render(self):
        text = self.var or ""
        if self.label_op == "%":
            text += ":%"
        elif self.label_op == "!":
            text += ":!" + self.labels[0]
        elif self.label_op:
            text += ":" + self.label_op.join(self.labels)
        else:
            text += "".join(":" + l for l in self.labels)
        if self.props:
            text += " {" + ", ".join(f"{k}: {e.render()}" for k, e in self.props) + "}"
        if self.where is not None:
            text += " WHERE " + self.where.render()
        return f"({text})"

    def accepts(self, nid, row, ctx):
        labels, props = ctx.graph.nodes[nid]
        has = [l in labels for l in self.labels]
        if self.label_op == "%":
            if not labels:
                return False
        elif self.label_op == "|":
            if not any(has):
                return False
        elif self.label_op == "!":
            if has[0]:
                return False
        elif not all(has):
            return False
        return all(ternary_eq(props.get(k), e.ev(row, ctx)) is True for k, e in self.props)


class RelPat:
    """A relationship pattern; `negated` makes its one type a type expression !T, `where` is an inline WHERE
    over its own variable."""

    def __init__(self, var=None, types=(), direction="->", hops=None, props=(), negated=False, where=None):
        self.var, self.types, self.direction = var, list(types), direction
        self.hops, self.props = hops, list(props)
        self.negated, self.where = negated, where

    def step_types(self):
        """The types the graph's steps are filtered by (a negated type is tested in `accepts`)."""
        return [] if self.negated else self.types

    def render(self):
        inner = self.var or ""
        if self.negated:
            inner += ":!" + self.types[0]
        elif self.types:
            inner += ":" + "|".join(self.types)
        if self.hops is not None:
            lo, hi = self.hops
            inner += f"*{lo}..{hi}"
        if self.props:
            inner += " {" + ", ".join(f"{k}: {e.render()}" for k, e in self.props) + "}"
        if getattr(self, "where", None) is not None:
            inner += " WHERE " + self.where.render()
        body = f"[{inner}]" if inner else ""
        if self.direction == "->":
            return f"-{body}->"
        if self.direction == "<-":
            return f"<-{body}-"
        return f"-{body}-"

    def accepts(self, rid, row, ctx):
        typ, _, _, props = ctx.graph.rels[rid]
        if getattr(self, "negated", False) and typ == self.types[0]:
            return False
        return all(ternary_eq(props.get(k), e.ev(row, ctx)) is True for k, e in self.props)


class QuantRel(RelPat):
    """A quantified relationship: the shorthand -[:T]->{lo,hi} (hi None: +), or with `group` (x, x labels,
    r, y, y labels) the quantified path pattern ((x:L)-[r:T]->(y:M)){lo,hi}, whose variables are bound to
    the lists of what each iteration matched. Relationships are never repeated, as in a variable-length
    relationship."""

    def __init__(self, types, direction, hops, group=None):
        super().__init__(None, types, direction, None)
        self.quant, self.group = hops, group

    @property
    def hops(self):
        return self.quant

    @hops.setter
    def hops(self, value):
        pass

    def quantifier(self):
        lo, hi = self.quant
        if hi is None:
            return "+" if lo == 1 else f"{{{lo},}}"
        return f"{{{lo}}}" if lo == hi else f"{{{lo},{hi}}}"

    def render(self):
        inner = RelPat(self.group[2] if self.group else None, self.types, self.direction).render()
        if not self.group:
            return inner + self.quantifier()
        x, xl, _, y, yl = self.group
        return (f"(({x}{''.join(':' + l for l in xl)}){inner}({y}{''.join(':' + l for l in yl)}))"
                + self.quantifier())

    def step_fits(self, graph, node, nxt):
        if not self.group:
            return True
        _, xl, _, _, yl = self.group
        return all(l in graph.nodes[node][0] for l in xl) and all(l in graph.nodes[nxt][0] for l in yl)


class PathPat:
    """A path pattern, with a path variable `name` and under a shortest-path form (`shortest`:
    shortestPath, allShortestPaths, ANY SHORTEST, ALL SHORTEST, SHORTEST k or SHORTEST k GROUPS, with `k`),
    when given."""

    def __init__(self, nodes, rels, name=None, shortest=None, k=None):
        assert len(nodes) == len(rels) + 1
        self.nodes, self.rels, self.name, self.shortest, self.k = nodes, rels, name, shortest, k

    def render(self):
        text = self.nodes[0].render()
        for r, n in zip(self.rels, self.nodes[1:]):
            if isinstance(r, QuantRel) and r.group:
                text += " " + r.render() + " " + n.render()
            else:
                text += r.render() + n.render()
        if self.shortest in ("shortestPath", "allShortestPaths"):
            text = f"{self.shortest}({text})"
        elif self.shortest:
            text = self.shortest.replace("k", str(self.k)) + " " + text
        return f"{self.name} = {text}" if self.name else text

    def variables(self):
        out = [n.var for n in self.nodes if n.var] + [r.var for r in self.rels if r.var]
        for r in self.rels:
            if isinstance(r, QuantRel) and r.group:
                out += [r.group[0], r.group[2], r.group[3]]
        return list(dict.fromkeys(out + ([self.name] if self.name else [])))


def _bind_node(pat, nid, b, ctx):
    """The binding extended by node `nid` for `pat`, or None when it does not fit."""
    if pat.var is not None and pat.var in b:
        cur = b[pat.var]
        if not isinstance(cur, Node) or cur.id != nid:
            return None
    if not pat.accepts(nid, b, ctx):
        return None
    if pat.var is not None and pat.var not in b:
        b = {**b, pat.var: Node(nid)}
    if pat.where is not None and not truth(pat.where.ev(b, ctx)):
        return None
    return b


def _node_candidates(pat, b, ctx):
    if pat.var is not None and pat.var in b:
        cur = b[pat.var]
        return [cur.id] if isinstance(cur, Node) else []
    return list(ctx.graph.nodes)


def _walks(ctx, start, rp, used):
    """(relationships, end node) of every variable-length walk from `start` for `rp`."""
    lo, hi = rp.hops
    out = []

    fits = rp.step_fits if isinstance(rp, QuantRel) else None

    def go(node, path):
        ctx.spend()
        if len(path) >= lo:
            out.append((list(path), node))
        if len(path) == hi:
            return
        for rid, nxt in ctx.graph.steps(node, rp.direction, rp.step_types()):
            if rid in path or rid in used or (fits and not fits(ctx.graph, node, nxt)):
                continue
            if (rp.props or rp.negated) and not rp.accepts(rid, {}, ctx):
                continue
            path.append(rid)
            go(nxt, path)
            path.pop()

    go(start, [])
    return out


def match_paths(paths, row, ctx):
    """Every binding (row extended) that matches all `paths`, with each relationship used at most
    once over the whole pattern."""
    results = []

    def path_step(pi, b, used):
        if pi == len(paths):
            results.append(b)
            return
        p = paths[pi]
        if p.shortest:
            shortest_step(pi, p, b, used)
            return
        for nid in _node_candidates(p.nodes[0], b, ctx):
            b2 = _bind_node(p.nodes[0], nid, b, ctx)
            if b2 is not None:
                hop(pi, 0, nid, b2, used, (nid,), ())

    def shortest_step(pi, p, b, used):
        # both ends are bound before the shortest-path search; a Null end finds nothing
        start, end = (b.get(n.var) for n in p.nodes)
        if not isinstance(start, Node) or not isinstance(end, Node):
            return
        for path in selected_paths(ctx, start.id, end.id, p.rels[0], p.shortest, p.k):
            ctx.spend(len(path.rels) + 1)
            b2 = dict(b)
            if p.rels[0].var:
                if path.open_choice:
                    raise Undetermined("the relationships of one of several shortest paths")
                b2[p.rels[0].var] = [Rel(r) for r in path.rels]
            if p.name:
                b2[p.name] = path
            path_step(pi + 1, b2, used | set(path.rels))

    def hop(pi, ri, cur, b, used, trail_nodes, trail_rels):
        ctx.spend()
        p = paths[pi]
        if ri == len(p.rels):
            if p.name:
                b = {**b, p.name: PathVal(trail_nodes, trail_rels)}
            path_step(pi + 1, b, used)
            return
        rp, np_ = p.rels[ri], p.nodes[ri + 1]
        if rp.hops is None:
            for rid, nxt in ctx.graph.steps(cur, rp.direction, rp.step_types()):
                if rid in used or not rp.accepts(rid, b, ctx):
                    continue
                if rp.var is not None and rp.var in b:
                    if b[rp.var] != Rel(rid):
                        continue
                    b1 = b
                else:
                    b1 = {**b, rp.var: Rel(rid)} if rp.var else b
                if rp.where is not None and not truth(rp.where.ev(b1, ctx)):
                    continue
                b2 = _bind_node(np_, nxt, b1, ctx)
                if b2 is not None:
                    hop(pi, ri + 1, nxt, b2, used | {rid}, trail_nodes + (nxt,), trail_rels + (rid,))
        else:
            for rids, end in _walks(ctx, cur, rp, used):
                b1 = {**b, rp.var: [Rel(r) for r in rids]} if rp.var else b
                b2 = _bind_node(np_, end, b1, ctx)
                if b2 is not None:
                    walked = tuple(_walk_nodes(ctx.graph, cur, rids, rp.direction)[1:])
                    if isinstance(rp, QuantRel) and rp.group:
                        x, _, r, y, _ = rp.group
                        b2 = {**b2, x: [Node(n) for n in ((cur,) + walked)[:-1]], y: [Node(n) for n in walked],
                              r: [Rel(i) for i in rids]}
                    hop(pi, ri + 1, end, b2, used | set(rids), trail_nodes + walked, trail_rels + tuple(rids))

    path_step(0, dict(row), frozenset())
    return results


# ---------------------------------------------------------------------------------------------
# clauses

class Stats(dict):
    def add(self, key, n=1):
        if n:
            self[key] = self.get(key, 0) + n


class State:
    def __init__(self, graph, params):
        self.graph = graph
        self.ctx = Ctx(graph, params)
        self.stats = Stats()
        self.rows_in_order = False  # the rows' order is fixed (one FOREACH row's elements)


class Match:
    def __init__(self, paths, where=None, optional=False):
        self.paths, self.where, self.optional = paths, where, optional

    def render(self):
        text = ("OPTIONAL MATCH " if self.optional else "MATCH ") + ", ".join(p.render() for p in self.paths)
        if self.where is not None:
            text += " WHERE " + self.where.render()
        return text

    def new_vars(self, scope):
        return list(dict.fromkeys(v for p in self.paths for v in p.variables() if v not in scope))

    def run(self, rows, st):
        out = []
        for row in rows:
            found = [b for b in match_paths(self.paths, row, st.ctx)
                     if self.where is None or truth(self.where.ev(b, st.ctx))]
            if not found and self.optional:
                found = [{**row, **{v: None for v in self.new_vars(row)}}]
            out.extend(found)
            st.ctx.spend(len(found))
        return out


class Unwind:
    def __init__(self, expr, var):
        self.expr, self.var = expr, var

    def render(self):
        return f"UNWIND {self.expr.render()} AS {self.var}"

    def run(self, rows, st):
        out = []
        for row in rows:
            v = self.expr.ev(row, st.ctx)
            if v is None:
                continue
            if isinstance(v, Bag):
                raise Undetermined("UNWIND over an unordered list")
            for x in (v if isinstance(v, list) else [v]):
                out.append({**row, self.var: x})
        return out


def _same_representative(kept, other):
    """Grouping and DISTINCT keep one of the values they find equal (1 and 1.0); which one depends on
    the order of rows, which Cypher leaves open."""
    if [exact_key(v) for v in kept] != [exact_key(v) for v in other]:
        raise Undetermined("equal keys of different kinds")


class Projection:
    """WITH and RETURN. `items` is a list of (expression, alias); `star` projects every variable."""

    def __init__(self, kind, items, distinct=False, order=(), skip=None, limit=None, where=None,
                 star=False):
        self.kind, self.items, self.distinct = kind, items, distinct
        self.order, self.skip, self.limit, self.where, self.star = list(order), skip, limit, where, star

    def render(self):
        text = self.kind + (" DISTINCT" if self.distinct else "")
        text += " *" if self.star else " " + ", ".join(f"{e.render()} AS {a}" for e, a in self.items)
        if self.order:
            text += " ORDER BY " + ", ".join(f"{a if isinstance(a, str) else a.render()}{'' if asc else ' DESC'}"
                                             for a, asc in self.order)
        if self.skip is not None:
            text += f" SKIP {self.skip}"
        if self.limit is not None:
            text += f" LIMIT {self.limit}"
        if self.where is not None:
            text += " WHERE " + self.where.render()
        return text

    def columns(self, scope):
        if self.star:
            return sorted(v for v in scope if not v.startswith("_"))
        return [a for _, a in self.items]

    def project(self, rows, st, scope):
        """The projected rows, before ORDER BY."""
        ctx = st.ctx
        if self.star:
            out = [{v: r[v] for v in self.columns(scope)} for r in rows]
        elif not any(e.has_agg() for e, _ in self.items):
            out = [{a: e.ev(r, ctx) for e, a in self.items} for r in rows]
        else:
            keys = [(e, a) for e, a in self.items if not e.has_agg()]
            groups = {}
            for r in rows:
                kv = [e.ev(r, ctx) for e, _ in keys]
                k = tuple(group_key(v) for v in kv)
                if any(isinstance(v, Bag) for v in kv):
                    raise Undetermined("grouping by an unordered list")
                group = groups.setdefault(k, (kv, []))
                _same_representative(group[0], kv)
                group[1].append(r)
            if not keys and not groups:
                groups[()] = ([], [])
            out = []
            for kv, members in groups.values():
                res = {a: v for (_, a), v in zip(keys, kv)}
                ctx.group = members
                first = members[0] if members else {}
                for e, a in self.items:
                    if e.has_agg():
                        res[a] = e.ev(first, ctx)
                ctx.group = None
                out.append({a: res[a] for _, a in self.items})
        if self.distinct:
            seen, kept = {}, []
            for r in out:
                if any(isinstance(v, Bag) for v in r.values()):
                    raise Undetermined("DISTINCT over an unordered list")
                k = tuple(group_key(r[c]) for c in r)
                if k not in seen:
                    seen[k] = r
                    kept.append(r)
                else:
                    _same_representative(list(seen[k].values()), list(r.values()))
            out = kept
        return out

    def ordered_groups(self, rows, st):
        """Rows sorted by ORDER BY, cut into groups of equal sort keys; then SKIP and LIMIT as a
        list of (group rows, how many of them are taken)."""
        keyed = []
        for r in rows:
            # a sort key is a column, or an expression over the projected columns
            keyed.append(([r[a] if isinstance(a, str) else a.ev(r, st.ctx) for a, _ in self.order], r))

        def cmp(x, y):
            for (_, asc), a, b in zip(self.order, x[0], y[0]):
                c = order_cmp(a, b)
                if c:
                    return c if asc else -c
            return 0

        keyed.sort(key=functools.cmp_to_key(cmp))
        groups = []
        for k, r in keyed:
            if groups and cmp((k, None), (groups[-1][0], None)) == 0:
                groups[-1][1].append(r)
            else:
                groups.append((k, [r]))
        lo = self.skip or 0
        hi = len(rows) if self.limit is None else lo + self.limit
        out, pos = [], 0
        for _, members in groups:
            start, end = pos, pos + len(members)
            pos = end
            take = max(0, min(end, hi) - max(start, lo))
            if take:
                out.append((members, take))
        return out

    def run(self, rows, st, scope):
        out = self.project(rows, st, scope)
        if self.order or self.skip is not None or self.limit is not None:
            groups = self.ordered_groups(out, st)
            if self.kind == "RETURN":
                return groups
            if any(take != len(m) for m, take in groups):
                raise Undetermined("SKIP or LIMIT cuts through rows of equal order")
            # the order reaches a collect right after; each row knows its group of equal keys
            out = [{**r, "_tie": gi} for gi, (m, _) in enumerate(groups) for r in m]
        if self.kind == "RETURN":
            return [(out, len(out))]
        if self.where is not None:
            out = [r for r in out if truth(self.where.ev(r, st.ctx))]
        return out


def _check_property_value(v):
    """A value a property can hold: anything but maps and graph elements, also inside lists (lists may
    hold nulls and mixed kinds)."""
    if isinstance(v, (dict, Node, Rel)):
        raise ModelError("InvalidPropertyType")
    if isinstance(v, list):
        for x in v:
            _check_property_value(x)
    return v


def _eval_props(pairs, row, st):
    return {k: _check_property_value(e.ev(row, st.ctx)) for k, e in pairs}


class Create:
    def __init__(self, paths):
        self.paths = paths

    def render(self):
        return "CREATE " + ", ".join(p.render() for p in self.paths)

    def create_path(self, p, row, st):
        g = st.graph
        for np_ in p.nodes:
            if np_.var is not None and np_.var in row:
                if not isinstance(row[np_.var], Node):
                    raise ModelError("CREATE over a null node")
                continue
            props = _eval_props(np_.props, row, st)
            nid = g.add_node(np_.labels, props)
            st.stats.add("nodes_created")
            st.stats.add("labels_added", len(np_.labels))
            st.stats.add("properties_set", sum(v is not None for v in props.values()))
            if np_.var is not None:
                row = {**row, np_.var: Node(nid)}
            else:
                row = {**row, f"_anon{id(np_)}": Node(nid)}
        ends = [row[n.var if n.var else f"_anon{id(n)}"].id for n in p.nodes]
        for i, rp in enumerate(p.rels):
            props = _eval_props(rp.props, row, st)
            s, d = (ends[i], ends[i + 1]) if rp.direction != "<-" else (ends[i + 1], ends[i])
            rid = g.add_rel(rp.types[0], s, d, props)
            st.stats.add("relationships_created")
            st.stats.add("properties_set", sum(v is not None for v in props.values()))
            if rp.var is not None:
                row = {**row, rp.var: Rel(rid)}
        return {k: v for k, v in row.items() if not k.startswith("_anon")}

    def run(self, rows, st, scope):
        out = []
        for row in rows:
            for p in self.paths:
                row = self.create_path(p, row, st)
            out.append(row)
        return out


class SetItem:
    """SET v.key = expr, SET v:Label, REMOVE v.key, REMOVE v:Label."""

    def __init__(self, kind, var, key=None, expr=None):
        self.kind, self.var, self.key, self.expr = kind, var, key, expr

    def render(self):
        if self.kind == "set":
            return f"{self.var}.{self.key} = {self.expr.render()}"
        if self.kind in ("replace_map", "merge_map"):
            return f"{self.var} {'=' if self.kind == 'replace_map' else '+='} {self.expr.render()}"
        if self.kind in ("label", "unlabel"):
            return f"{self.var}:{self.key}"
        return f"{self.var}.{self.key}"

    def apply(self, row, st):
        target = row[self.var]
        if target is None:
            return
        g = st.graph
        if self.kind in ("label", "unlabel"):
            labels = g.nodes[target.id][0]
            if self.kind == "label":
                if self.key not in labels:
                    labels.append(self.key)
                st.stats.add("labels_added")
            else:
                if self.key in labels:
                    labels.remove(self.key)
                st.stats.add("labels_removed")
            return
        props = g.nodes[target.id][1] if isinstance(target, Node) else g.rels[target.id][3]
        if self.kind in ("replace_map", "merge_map"):
            m = self.expr.ev(row, st.ctx)
            if not isinstance(m, dict):
                raise ModelError("SET with a map expects a map")
            for v in m.values():
                if v is not None:
                    _check_property_value(v)
            if self.kind == "replace_map":
                # SET v = map: the map's non-null entries become all the properties
                props.clear()
                props.update({k: v for k, v in m.items() if v is not None})
                st.stats.add("properties_set", len(props))
            else:
                # SET v += map: a null entry removes its key; every entry counts
                for k, v in m.items():
                    if v is None:
                        props.pop(k, None)
                    else:
                        props[k] = v
                st.stats.add("properties_set", len(m))
            return
        value = None if self.kind == "remove" else _check_property_value(self.expr.ev(row, st.ctx))
        if value is None:
            props.pop(self.key, None)
        else:
            props[self.key] = value
        st.stats.add("properties_set")


class SetClause:
    def __init__(self, items, remove=False):
        self.items, self.remove = items, remove

    def render(self):
        return ("REMOVE " if self.remove else "SET ") + ", ".join(i.render() for i in self.items)

    def run(self, rows, st, scope):
        # Rows are written in an order Cypher leaves open: when writing them the other way round leaves the
        # graph otherwise (two rows set one property, or one reads what another writes), the answer is open.
        probes = []
        if len(rows) > 1 and not st.rows_in_order:
            # a value read from an entity that some row writes depends on which row comes first
            targets = {row[i.var] for row in rows for i in self.items if row.get(i.var) is not None}
            for row in rows:
                for i in self.items:
                    if i.expr is not None and any(isinstance(row.get(v), (Node, Rel)) and row[v] in targets
                                                  for v in _var_names(i.expr) if v != i.var):
                        raise Undetermined("a row reads what another row writes")
            # two rows writing different values to one entity: the last one stays, which is open
            written = {}
            for row in rows:
                for i in self.items:
                    if i.expr is not None and row.get(i.var) is not None and not _var_names(i.expr) - {i.var}:
                        continue  # a value from the entity itself (a counter): the orders are compared below
                    if i.expr is not None and row.get(i.var) is not None:
                        try:
                            value = exact_key(i.expr.ev(row, st.ctx))
                        except ModelError:
                            continue
                        if written.setdefault((row[i.var], i.kind, i.key), value) != value:
                            raise Undetermined("rows write different values to one entity")
            shuffled = list(rows)
            random.Random(len(rows)).shuffle(shuffled)
            for order in (rows[::-1], rows[1:] + rows[:1], shuffled):
                probe = State(st.graph.copy(), st.ctx.params)
                try:
                    for row in order:
                        for item in self.items:
                            item.apply(row, probe)
                except ModelError:
                    continue
                probes.append(probe)
        before = dict(st.stats)
        for row in rows:
            for item in self.items:
                item.apply(row, st)
        counted = {k: v - before.get(k, 0) for k, v in st.stats.items() if v != before.get(k, 0)}
        for probe in probes:
            if _graph_text(probe.graph) != _graph_text(st.graph) or counted != dict(probe.stats):
                raise Undetermined("the rows' writes depend on their order")
        return rows


def _var_names(e):
    out = {e.name} if isinstance(e, Var) else set()
    for c in e.children():
        out |= _var_names(c)
    return out


def _graph_text(g):
    return repr((sorted((i, l, sorted((k, exact_key(v)) for k, v in p.items())) for i, (l, p) in g.nodes.items()),
                 sorted((i, t, s, d, sorted((k, exact_key(v)) for k, v in p.items()))
                        for i, (t, s, d, p) in g.rels.items())))


class Merge:
    def __init__(self, path, on_create=(), on_match=()):
        self.path, self.on_create, self.on_match = path, list(on_create), list(on_match)

    def render(self):
        text = "MERGE " + self.path.render()
        if self.on_create:
            text += " ON CREATE SET " + ", ".join(i.render() for i in self.on_create)
        if self.on_match:
            text += " ON MATCH SET " + ", ".join(i.render() for i in self.on_match)
        return text

    def run(self, rows, st, scope):
        out = []
        for row in rows:
            for n in self.path.nodes:
                if n.var in row and row[n.var] is None:
                    raise ModelError("MERGE over a null node")
            found = match_paths([self.path], row, st.ctx)
            if found:
                for b in found:
                    for item in self.on_match:
                        item.apply(b, st)
                out.extend(found)
            else:
                for np_ in self.path.nodes:
                    for _, e in np_.props:
                        if e.ev(row, st.ctx) is None:
                            raise ModelError("MERGE with a null property")
                b = Create([self.path]).create_path(self.path, row, st)
                for item in self.on_create:
                    item.apply(b, st)
                out.append(b)
        return out


class Delete:
    def __init__(self, vars_, detach):
        self.vars, self.detach = vars_, detach

    def render(self):
        return ("DETACH DELETE " if self.detach else "DELETE ") + ", ".join(self.vars)

    def run(self, rows, st, scope):
        g = st.graph
        nodes, rels = set(), set()
        for row in rows:
            for v in self.vars:
                x = row[v]
                if isinstance(x, Node):
                    nodes.add(x.id)
                elif isinstance(x, Rel):
                    rels.add(x.id)
        for rid in rels:
            if rid in g.rels:
                del g.rels[rid]
                st.stats.add("relationships_deleted")
        for nid in nodes:
            attached = [rid for rid, (_, s, d, _) in g.rels.items() if nid in (s, d)]
            if attached and not self.detach:
                raise ModelError("still has edges attached")
            for rid in attached:
                del g.rels[rid]
                st.stats.add("relationships_deleted")
        for nid in nodes:
            del g.nodes[nid]
            st.stats.add("nodes_deleted")
        return [r for r in rows]


class Query:
    """One statement: clauses in order, the last one a RETURN or a write clause."""

    def __init__(self, clauses, params=None):
        self.clauses = clauses
        self.params = params or {}
        self.prefix = ""  # "PROFILE ": the same rows, through the profiling operators

    def render(self):
        return self.prefix + " ".join(c.render() for c in self.clauses)

    def run(self, graph):
        """(columns, result groups, stats) over `graph`, which is changed by write clauses."""
        check_value_patterns(self.clauses)
        st = State(graph, self.params)
        columns, result, _, _ = run_clauses(self.clauses, [{}], [], st)
        return columns, result, st.stats


def check_value_patterns(clauses):
    """Refuses, before anything runs, a pattern predicate where a WITH, RETURN or SET item wants a value."""
    for c in clauses:
        if isinstance(c, Projection) and any(value_pattern(e) for e, _ in c.items):
            raise ModelError(f"Pattern expressions are not allowed in a {c.kind} clause")
        if isinstance(c, SetClause) and any(i.expr is not None and value_pattern(i.expr) for i in c.items):
            raise ModelError("Pattern expressions are not allowed in a SET clause")
        if isinstance(c, CallSub):
            for body in c.bodies:
                check_value_patterns(body)
        if isinstance(c, Foreach):
            check_value_patterns(c.updates)


def run_clauses(clauses, rows, scope, st):
    """Runs `clauses` over `rows` with the variables `scope`: (RETURN columns, RETURN result groups,
    rows after the last clause, scope after it)."""
    columns, result = [], [([], 0)]
    for c in clauses:
        if not isinstance(c, Projection) and rows and "_tie" in rows[0]:
            # any clause but a projection leaves the rows' order open
            rows = [{k: v for k, v in r.items() if k != "_tie"} for r in rows]
        if isinstance(c, Match):
            rows = c.run(rows, st)
            scope = scope + [v for v in c.new_vars(scope)]
        elif isinstance(c, Unwind):
            rows = c.run(rows, st)
            scope = scope + [c.var]
        elif isinstance(c, LoadCsv):
            rows = c.run(rows, st, scope)
            scope = scope + [c.var]
        elif isinstance(c, Projection):
            if c.kind == "WITH":
                rows = c.run(rows, st, scope)
                scope = c.columns(scope)
            else:
                columns = c.columns(scope)
                result = c.run(rows, st, scope)
        else:
            rows = c.run(rows, st, scope)
            if isinstance(c, (Create, Merge)):
                for p in c.paths if isinstance(c, Create) else [c.path]:
                    scope = scope + [v for v in p.variables() if v not in scope]
            elif isinstance(c, CallSub):
                scope = scope + [v for v in c.yields() if v not in scope]
    return columns, result, rows, scope


def _distinct_rows(rows):
    """Rows without repeats (the first of equal rows stays), as DISTINCT and UNION keep them."""
    seen, kept = {}, []
    for r in rows:
        if any(isinstance(v, Bag) for v in r.values()):
            raise Undetermined("DISTINCT over an unordered list")
        k = tuple(group_key(r[c]) for c in r)
        if k not in seen:
            seen[k] = r
            kept.append(r)
        else:
            _same_representative(list(seen[k].values()), list(r.values()))
    return kept


def _union_rows(parts, alls, run_part):
    """The rows of parts joined by UNION (`alls[i]` false) or UNION ALL, left to right: each UNION
    removes repeats among all the rows before it and the part after it."""
    rows = run_part(parts[0])
    for part, all_ in zip(parts[1:], alls):
        rows = rows + run_part(part)
        if not all_:
            rows = _distinct_rows(rows)
    return rows


def _returned_rows(groups):
    if any(take != len(m) for m, take in groups):
        raise Undetermined("SKIP or LIMIT cuts through rows of equal order")
    return [r for m, _ in groups for r in m]


class UnionQuery:
    """Statements joined by UNION or UNION ALL; every part returns the same columns."""

    def __init__(self, parts, alls, params=None):
        self.parts, self.alls, self.params = parts, alls, params or {}
        self.clauses = []
        self.prefix = ""

    def render(self):
        text = self.prefix + self.parts[0].render()
        for part, all_ in zip(self.parts[1:], self.alls):
            text += (" UNION ALL " if all_ else " UNION ") + part.render()
        return text

    def run(self, graph):
        if len(set(self.alls)) > 1:
            raise ModelError("Invalid combination of UNION and UNION ALL")
        for part in self.parts:
            check_value_patterns(part.clauses)
        st = State(graph, self.params)
        columns = []

        def run_part(part):
            nonlocal columns
            columns, groups, _, _ = run_clauses(part.clauses, [{}], [], st)
            return _returned_rows(groups)

        rows = _union_rows(self.parts, self.alls, run_part)
        return columns, [(rows, len(rows))], st.stats


class CallSub:
    """CALL { [WITH imports] body RETURN ... } with UNION [ALL] between bodies; `scoped` renders the
    imports as CALL (imports) { ... } instead. The body runs once per row and sees only the imported
    variables (a Null one stays Null); each row it returns extends the outer row, and an outer row for
    which it returns nothing is dropped."""

    def __init__(self, imports, bodies, alls=(), scoped=False, in_tx=False, batch=None, on_error=None):
        self.imports, self.bodies, self.alls, self.scoped = list(imports), bodies, list(alls), scoped
        # IN TRANSACTIONS [OF batch ROWS] [ON ERROR on_error]: the rows run in batches; a batch that fails
        # leaves nothing written, and CONTINUE goes on with the next batch, BREAK stops, FAIL fails.
        self.in_tx, self.batch, self.on_error = in_tx, batch, on_error

    def yields(self):
        last = self.bodies[0][-1]
        return [a for _, a in last.items] if isinstance(last, Projection) else []

    def render(self):
        head = "WITH " + ", ".join(self.imports) + " " if self.imports and not self.scoped else ""
        parts = [head + " ".join(c.render() for c in body) for body in self.bodies]
        text = parts[0]
        for part, all_ in zip(parts[1:], self.alls):
            text += (" UNION ALL " if all_ else " UNION ") + part
        scope = f"({', '.join(self.imports)}) " if self.scoped else ""
        text = f"CALL {scope}{{ {text} }}"
        if self.in_tx:
            text += " IN TRANSACTIONS" + (f" OF {self.batch} ROWS" if self.batch is not None else "")
            text += f" ON ERROR {self.on_error}" if self.on_error else ""
        return text

    def run_row(self, row, st):
        inner = {v: row[v] for v in self.imports}

        def run_part(body):
            _, groups, _, _ = run_clauses(body, [dict(inner)], list(self.imports), st)
            return _returned_rows(groups) if isinstance(body[-1], Projection) else []

        st.ctx.spend(1)
        return [{**row, **r} for r in _union_rows(self.bodies, self.alls, run_part)]

    def run(self, rows, st, scope):
        unit = not self.yields()
        if not self.in_tx:
            out = [r for row in rows for r in self.run_row(row, st)]
            return rows if unit else out
        out, size = [], self.batch or 1000
        for start in range(0, len(rows), size):
            saved, counted = st.graph.copy(), Stats(st.stats)
            try:
                done = [r for row in rows[start:start + size] for r in self.run_row(row, st)]
            except ModelError:
                if self.on_error in (None, "FAIL"):
                    raise
                # the failed batch leaves nothing behind
                st.graph.nodes, st.graph.rels = saved.nodes, saved.rels
                st.graph.next_node, st.graph.next_rel = saved.next_node, saved.next_rel
                st.stats.clear()
                st.stats.update(counted)
                if self.on_error == "BREAK":
                    break
                continue
            out.extend(done)
        return rows if unit else out


CSV_DIR = None


def csv_url(name, content):
    """The file: URL of a CSV document, written on first use into a directory of this process that is
    removed when the process ends."""
    global CSV_DIR
    import atexit
    import os
    import shutil
    import tempfile
    if CSV_DIR is None:
        CSV_DIR = tempfile.mkdtemp(prefix="cypher_model_csv_")
        atexit.register(shutil.rmtree, CSV_DIR, True)
    path = os.path.join(CSV_DIR, name)
    if not os.path.exists(path):
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(content)
    return "file://" + path


class LoadCsv:
    """LOAD CSV [WITH HEADERS] FROM url AS var [FIELDTERMINATOR t]: one row per record and input row;
    a record is a list of texts, or WITH HEADERS a map from the header names (the field's position as a
    text past the last header; a later repeat of a name replaces the earlier field; a short record has
    fewer entries). Fields may be quoted, a doubled quote standing for one; blank lines are skipped."""

    def __init__(self, content, var, headers, terminator=","):
        self.content, self.var, self.headers, self.terminator = content, var, headers, terminator
        self.name = hashlib.sha1((terminator + content).encode()).hexdigest()[:16] + ".csv"

    def render(self):
        text = f"LOAD CSV {'WITH HEADERS ' if self.headers else ''}FROM '{csv_url(self.name, self.content)}' AS {self.var}"
        return text + (f" FIELDTERMINATOR '{self.terminator}'" if self.terminator != "," else "")

    def records(self):
        import csv
        import io
        # a blank line is no record
        out = [rec for rec in csv.reader(io.StringIO(self.content, newline=""), delimiter=self.terminator) if rec]
        if not self.headers:
            return out
        if not out:
            return []
        names, values = out[0], []
        for rec in out[1:]:
            m = {}
            for i, field in enumerate(rec):
                m[names[i] if i < len(names) else str(i)] = field
            values.append(m)
        return values

    def run(self, rows, st, scope):
        recs = self.records()
        return [{**row, self.var: r} for row in rows for r in recs]


class Foreach:
    """FOREACH (var IN list | updates): the updates run once per element of the row's list (none
    for Null, one for a value that is not a list); the rows pass on unchanged."""

    def __init__(self, var, expr, updates):
        self.var, self.expr, self.updates = var, expr, updates

    def render(self):
        return f"FOREACH ({self.var} IN {self.expr.render()} | " + " ".join(u.render() for u in self.updates) + ")"

    def run(self, rows, st, scope):
        seeds = []
        for row in rows:
            v = self.expr.ev(row, st.ctx)
            if v is None:
                continue
            if isinstance(v, Bag) and len(v) > 1:
                raise Undetermined("FOREACH over an unordered list")
            for x in (v if isinstance(v, list) else [v]):
                seeds.append({**row, self.var: x})
        # the elements of one row's list run in list order; the order of the rows themselves is open
        st.rows_in_order = len(rows) == 1
        try:
            for u in self.updates:
                seeds = u.run(seeds, st, scope + [self.var])
        finally:
            st.rows_in_order = False
        return rows


# ---------------------------------------------------------------------------------------------
# the generator

LABELS = ["A", "B", "C"]
MERGE_LABELS = ["X", "Y"]
TYPES = ["R", "S", "T"]
TEXTS = ["a", "ab", "b", "ba", "", "A", "é", "éa", "Ωmega", "日本", "x y", " pad ", "naïve", "z"]


class Graphs:
    """Random small graphs."""

    @staticmethod
    def value(rng, key):
        if key == "k":
            return rng.choice([rng.randint(-2, 6)] * 6 + [rng.choice([1.5, -0.5, 2.0, 3.25])])
        if key == "s":
            return rng.choice(TEXTS)
        if key == "b":
            return rng.random() < 0.5
        if key == "w":
            return rng.randint(0, 3)
        return rng.choice([rng.randint(0, 3), rng.choice(TEXTS[:6]), [rng.randint(0, 2), 1],
                           2.5, True, [], ["a", "é"]])

    @classmethod
    def make(cls, rng, size=None):
        g = Graph()
        n = rng.randint(0, 8) if size is None else size
        large = size is None and rng.random() < 0.12
        if large:
            n = rng.randint(20, 32)
        elif rng.random() < 0.2 and size is None:
            n = rng.randint(9, 14)
        for _ in range(n):
            labels = rng.sample(LABELS, rng.choice([0, 1, 1, 1, 2]))
            if rng.random() < 0.15:
                labels.append(rng.choice(MERGE_LABELS))
            props = {}
            for key, p in (("k", 0.75), ("s", 0.6), ("b", 0.3), ("m", 0.4)):
                if rng.random() < p:
                    props[key] = cls.value(rng, key)
            g.add_node(labels, props)
        if n:
            for _ in range(rng.randint(50, 120) if large else rng.randint(0, 3 * n)):
                s = rng.randrange(n)
                d = s if rng.random() < 0.1 else rng.randrange(n)
                props = {"w": cls.value(rng, "w")} if rng.random() < 0.6 else {}
                if rng.random() < 0.2:
                    props["s"] = rng.choice(TEXTS)
                g.add_rel(rng.choice(TYPES[:2] if rng.random() < 0.8 else TYPES), s, d, props)
        indexes = []
        for label in LABELS + MERGE_LABELS:
            for key in ("k", "s"):
                if rng.random() < 0.12:
                    indexes.append((label, key))
        return g, indexes


def graph_statements(graph, indexes):
    """The statements that build `graph` in an empty database; the last one returns the ids."""
    out = [f"CREATE INDEX FOR (n:{l}) ON (n.{k})" for l, k in indexes]
    parts, names = [], []
    for i, (labels, props) in graph.nodes.items():
        parts.append(NodePat(f"n{i}", labels, [(k, Lit(v)) for k, v in props.items()]).render())
        names.append(f"n{i}")
    for i, (t, s, d, props) in graph.rels.items():
        rel = RelPat(f"r{i}", [t], "->", None, [(k, Lit(v)) for k, v in props.items()])
        parts.append(f"(n{s}){rel.render()}(n{d})")
        names.append(f"r{i}")
    if parts:
        out.append("CREATE " + ", ".join(parts) + " RETURN " + ", ".join(f"id({x}) AS {x}" for x in names))
    return out


WIDE_SHAPES = ["having", "unwind_nulls", "order_ties", "optional_aggregate"]

FOCUS_SHAPES = ["distinct_varlength", "self_loop_count", "subquery_over_null", "star_after_optional",
                "reduce_collect", "lone_return"]


class Scope:
    """Variables in scope with their kinds: node, rel, num, str, bool, list, any."""

    def __init__(self, kinds=None):
        self.kinds = dict(kinds or {})

    def of(self, *kinds):
        return [v for v, k in self.kinds.items() if k in kinds]

    def with_(self, name, kind):
        return Scope({**self.kinds, name: kind})


class QueryGen:
    def __init__(self, rng, wide=False):
        self.rng = rng
        self.counter = 0
        self.params = {}
        self.semantic_error = False
        # The wider generator: more expression forms and statement shapes. It draws from its own stream
        # (see generate_cases), so the statements of the narrower one stay what they were for each seed.
        self.wide = wide

    def fresh(self, prefix="v"):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def chance(self, p):
        return self.rng.random() < p

    def param(self, value):
        name = f"p{len(self.params)}"
        self.params[name] = value
        return Param(name)

    # ---- expressions by kind

    def num(self, sc, d=2):
        r = self.rng
        opts = ["lit", "lit", "prop", "prop"]
        nodes, rels, nums = sc.of("node"), sc.of("rel"), sc.of("num")
        if nums:
            opts += ["var", "var"]
        if d > 0:
            opts += ["arith", "arith", "size", "abs", "coalesce", "reduce", "case", "count_sub", "param"]
            if self.wide:
                opts += ["case_n", "simple_case", "index", "sign", "head_last"]
        choice = r.choice(opts)
        if choice == "var":
            return Var(r.choice(nums))
        if choice == "case_n":
            branches = [(self.bool_(sc, d - 1), self.num(sc, d - 1)) for _ in range(r.randint(1, 3))]
            return CaseExpr(None, branches, self.num(sc, d - 1) if self.chance(0.6) else None)
        if choice == "simple_case":
            subject = self.num(sc, d - 1)
            branches = [(Lit(r.choice([None, 0, 1, 2, 1.0, -1])) if self.chance(0.7) else self.num(sc, d - 1),
                         self.num(sc, d - 1)) for _ in range(r.randint(1, 3))]
            return CaseExpr(subject, branches, self.num(sc, d - 1) if self.chance(0.6) else None)
        if choice == "index":
            return Index(self.list_(sc, d - 1), Lit(r.randint(-4, 4)) if self.chance(0.8) else self.intish(sc, 0))
        if choice == "sign":
            return Func("sign", [self.num(sc, d - 1)])
        if choice == "head_last":
            return Func(r.choice(["head", "last"]), [self.list_(sc, d - 1)])
        if choice == "prop" and (nodes or rels):
            if rels and (not nodes or self.chance(0.25)):
                return Prop(Var(r.choice(rels)), "w")
            return Prop(Var(r.choice(nodes)), r.choice(["k", "k", "k", "w"]))
        if choice == "arith":
            op = r.choice(["+", "-", "*", "+", "/", "%"])
            if op in "/%":
                return Bin(op, self.num(sc, d - 1), Lit(r.choice([1, 2, 3, -2, 2.0])))
            return Bin(op, self.num(sc, d - 1), self.num(sc, d - 1))
        if choice == "size":
            return Func("size", [self.str_(sc, d - 1) if self.chance(0.5) else self.list_(sc, d - 1)])
        if choice == "abs":
            return Func("abs", [self.num(sc, d - 1)])
        if choice == "coalesce":
            return Func("coalesce", [self.num(sc, d - 1), Lit(r.randint(0, 3))])
        if choice == "reduce":
            acc, x = self.fresh("s"), self.fresh("x")
            inner = sc.with_(acc, "num").with_(x, "num")
            body = Bin("+", Var(acc), Var(x) if self.chance(0.7) else self.num(inner, d - 1))
            return Reduce(acc, Lit(0), x, self.list_(sc, d - 1), body)
        if choice == "case":
            return CaseWhen(self.bool_(sc, d - 1), self.num(sc, d - 1), self.num(sc, d - 1))
        if choice == "count_sub" and nodes:
            return self.subquery("COUNT", sc, d - 1)
        if choice == "param":
            return self.param(r.randint(-1, 4))
        return Lit(r.choice([r.randint(-2, 7)] * 5 + [1.5, 0.5]))

    def str_(self, sc, d=2):
        r = self.rng
        nodes, rels, strs = sc.of("node"), sc.of("rel"), sc.of("str")
        opts = ["lit", "prop", "prop"] + (["var"] * 2 if strs else [])
        if d > 0:
            opts += ["upper", "lower", "trim", "reverse", "substring", "left", "right", "replace",
                     "tostring", "concat", "split_head", "type", "param"]
            if self.wide:
                opts += ["ltrim", "rtrim", "case_s", "split_at"]
        choice = r.choice(opts)
        if choice in ("ltrim", "rtrim"):
            return Func(choice, [self.str_(sc, d - 1)])
        if choice == "case_s":
            subject = self.str_(sc, d - 1) if self.chance(0.5) else None
            branches = [(self.str_(sc, 0) if subject is not None else self.bool_(sc, d - 1), self.str_(sc, d - 1))
                        for _ in range(r.randint(1, 2))]
            return CaseExpr(subject, branches, self.str_(sc, d - 1) if self.chance(0.6) else None)
        if choice == "split_at":
            return Index(Func("split", [self.str_(sc, d - 1), Lit(r.choice(["a", " ", "é", "b"]))]),
                         Lit(r.randint(-2, 2)))
        if choice == "var":
            return Var(r.choice(strs))
        if choice == "prop" and (nodes or rels):
            if rels and (not nodes or self.chance(0.2)):
                return Prop(Var(r.choice(rels)), "s")
            return Prop(Var(r.choice(nodes)), "s")
        if choice in ("upper", "lower", "trim", "reverse"):
            name = {"upper": "toUpper", "lower": "toLower"}.get(choice, choice)
            return Func(name, [self.str_(sc, d - 1)])
        if choice == "substring":
            args = [self.str_(sc, d - 1), Lit(r.randint(0, 2))]
            if self.chance(0.6):
                args.append(Lit(r.randint(0, 3)))
            return Func("substring", args)
        if choice in ("left", "right"):
            return Func(choice, [self.str_(sc, d - 1), Lit(r.randint(0, 3))])
        if choice == "replace":
            return Func("replace", [self.str_(sc, d - 1), Lit(r.choice(["a", "é", " ", "b"])),
                                    Lit(r.choice(["", "Z", "ü"]))])
        if choice == "tostring":
            return Func("toString", [self.intish(sc, d - 1)])
        if choice == "concat":
            return Bin("+", self.str_(sc, d - 1), self.str_(sc, d - 1))
        if choice == "split_head":
            return Func("head", [Func("split", [self.str_(sc, d - 1), Lit(r.choice(["a", " ", "é"]))])])
        if choice == "type" and rels:
            return Func("type", [Var(r.choice(rels))])
        if choice == "param":
            return self.param(r.choice(TEXTS))
        return Lit(r.choice(TEXTS))

    def intish(self, sc, d):
        """A number expression that stays an integer (for toString)."""
        r = self.rng
        nodes = sc.of("node")
        if nodes and self.chance(0.5):
            return Prop(Var(r.choice(nodes)), "w")
        if d > 0 and self.chance(0.5):
            return Func("size", [self.str_(sc, d - 1)])
        return Lit(r.randint(-3, 12))

    def list_(self, sc, d=2):
        r = self.rng
        lists = sc.of("list")
        opts = ["lit", "lit"] + (["var"] if lists else [])
        if d > 0:
            opts += ["range", "comp", "comp", "tail", "reverse", "param", "props"]
            if self.wide:
                opts += ["slice", "slice", "concat", "append", "nulls"]
        choice = r.choice(opts)
        if choice == "slice":
            def bound():
                return None if self.chance(0.3) else Lit(r.choice([None, -3, -1, 0, 1, 2, 5]))
            lo, hi = bound(), bound()
            if lo is None and hi is None:
                lo = Lit(1)
            return Slice(self.list_(sc, d - 1), lo, hi)
        if choice == "concat":
            return Bin("+", self.list_(sc, d - 1), self.list_(sc, d - 1))
        if choice == "append":
            return Bin("+", self.list_(sc, d - 1), self.num(sc, d - 1)) if self.chance(0.5) else \
                Bin("+", self.num(sc, d - 1), self.list_(sc, d - 1))
        if choice == "nulls":
            return ListLit([Lit(None) if self.chance(0.4) else self.num(sc, d - 1) for _ in range(r.randint(1, 4))])
        if choice == "var":
            return Var(r.choice(lists))
        if choice == "range":
            return Func("range", [Lit(r.randint(-1, 2)), Lit(r.randint(0, 4))])
        if choice == "comp":
            x = self.fresh("x")
            inner = sc.with_(x, "num")
            pred = self.bool_(inner, d - 1) if self.chance(0.7) else None
            proj = self.num(inner, d - 1) if self.chance(0.5) or pred is None else None
            return ListComp(x, self.list_(sc, d - 1), pred, proj)
        if choice in ("tail", "reverse"):
            return Func(choice, [self.list_(sc, d - 1)])
        if choice == "param":
            return self.param([r.randint(-1, 4) for _ in range(r.randint(0, 3))])
        if choice == "props" and sc.of("node"):
            return ListLit([self.num(sc, d - 1) for _ in range(r.randint(1, 3))])
        items = [Lit(r.randint(-1, 5)) for _ in range(r.randint(0, 4))]
        if items and self.chance(0.2):
            items[r.randrange(len(items))] = Lit(None)
        return ListLit(items)

    def bool_(self, sc, d=2):
        r = self.rng
        nodes = sc.of("node")
        opts = ["cmp_num", "cmp_num", "cmp_str", "isnull", "lit"]
        if nodes:
            opts += ["prop_b", "eq_any", "label"]
        if d > 0:
            opts += ["and", "or", "xor", "not", "strpred", "in", "quant", "quant", "exists"]
        choice = r.choice(opts)
        if choice == "cmp_num":
            return Bin(r.choice(["=", "<>", "<", "<=", ">", ">="]), self.num(sc, d - 1), self.num(sc, d - 1))
        if choice == "cmp_str":
            return Bin(r.choice(["=", "<>", "<", ">="]), self.str_(sc, d - 1), self.str_(sc, d - 1))
        if choice == "isnull":
            return IsNull(self.any_(sc, d - 1), self.chance(0.5))
        if choice == "prop_b":
            return Prop(Var(r.choice(nodes)), "b")
        if choice == "eq_any":
            return Bin(r.choice(["=", "<>"]), Prop(Var(r.choice(nodes)), "m"), self.any_(sc, d - 1))
        if choice == "label":
            return HasLabel(r.choice(nodes), r.choice(LABELS))
        if choice in ("and", "or", "xor"):
            return Bin(choice.upper(), self.bool_(sc, d - 1), self.bool_(sc, d - 1))
        if choice == "not":
            return Not(self.bool_(sc, d - 1))
        if choice == "strpred":
            return Bin(r.choice(["STARTS WITH", "ENDS WITH", "CONTAINS"]), self.str_(sc, d - 1),
                       self.str_(sc, 0))
        if choice == "in":
            return Bin("IN", self.num(sc, d - 1), self.list_(sc, d - 1))
        if choice == "quant":
            x = self.fresh("x")
            return Quant(r.choice(["any", "all", "none", "single"]), x, self.list_(sc, d - 1),
                         self.bool_(sc.with_(x, "num"), d - 1))
        if choice == "exists" and nodes:
            return self.subquery("EXISTS", sc, d - 1)
        return Lit(r.choice([True, False, None]))

    def any_(self, sc, d=1):
        r = self.rng
        nodes = sc.of("node")
        pick = r.random()
        if nodes and pick < 0.3:
            return Prop(Var(r.choice(nodes)), r.choice(["m", "k", "s", "b", "zz"]))
        if pick < 0.5:
            return self.num(sc, d)
        if pick < 0.7:
            return self.str_(sc, d)
        if pick < 0.85:
            return self.list_(sc, d)
        return self.bool_(sc, d)

    def subquery(self, kind, sc, d):
        """EXISTS { } or COUNT { } anchored on a variable of the outer scope."""
        anchor = self.rng.choice(sc.of("node"))
        inner = Scope(sc.kinds)
        path = self.path(inner, [], hops=self.rng.choice([1, 1, 2]), allow_varlen=False, first=anchor)
        where = self.bool_(inner, max(d - 1, 0)) if self.chance(0.3) else None
        return Sub(kind, [path], where)

    # ---- patterns

    def node_pat(self, sc, reuse):
        r = self.rng
        if reuse:
            return NodePat(r.choice(reuse))
        var = self.fresh("n") if self.chance(0.8) else None
        labels = [r.choice(LABELS + ["Nope"] if self.chance(0.1) else LABELS)] if self.chance(0.5) else []
        props = []
        if self.chance(0.15):
            key = r.choice(["k", "s"])
            value = Graphs.value(r, key)
            props.append((key, self.param(value) if self.chance(0.5) else Lit(value)))
        if var:
            sc.kinds[var] = "node"
        return NodePat(var, labels, props)

    def rel_pat(self, sc, allow_varlen):
        r = self.rng
        direction = r.choice(["->", "<-", "-"])
        types = r.sample(TYPES, r.choice([0, 1, 1, 2]))
        if allow_varlen and self.chance(0.2):
            lo = r.choice([0, 1, 1, 2])
            return RelPat(None, types, direction, (lo, lo + r.choice([1, 1, 2])))
        var = self.fresh("r") if self.chance(0.5) else None
        props = [("w", Lit(r.randint(0, 3)))] if self.chance(0.1) else []
        if var:
            sc.kinds[var] = "rel"
        return RelPat(var, types, direction, None, props)

    def path(self, sc, bound_nodes, hops=None, allow_varlen=True, first=None):
        r = self.rng
        hops = r.choice([0, 1, 1, 1, 2, 2, 3]) if hops is None else hops
        if first is not None:
            first = NodePat(first)
        else:
            first = self.node_pat(sc, bound_nodes if bound_nodes and self.chance(0.6) else [])
        nodes, rels = [first], []
        for i in range(hops):
            rels.append(self.rel_pat(sc, allow_varlen))
            if i == hops - 1 and first.var and self.chance(0.12):
                nodes.append(NodePat(first.var))
            else:
                nodes.append(self.node_pat(sc, bound_nodes if bound_nodes and self.chance(0.2) else []))
        return PathPat(nodes, rels)

    def match(self, sc, optional=False):
        bound = sc.of("node")
        if optional and self.chance(0.3):
            var = self.fresh("n")
            sc.kinds[var] = "node"
            return Match([PathPat([NodePat(var, ["Nope"])], [])], None, True)
        paths = [self.path(sc, bound)]
        if self.chance(0.2):
            paths.append(self.path(sc, sc.of("node"), hops=self.rng.choice([0, 1])))
        where = self.bool_(sc) if self.chance(0.4) else None
        return Match(paths, where, optional)

    # ---- projections

    def item(self, sc, d=2):
        """(expression, kind) for a projection item."""
        r = self.rng
        kind = r.choice(["node", "num", "num", "str", "bool", "list", "any"])
        if kind == "node" and sc.of("node", "rel"):
            return Var(r.choice(sc.of("node", "rel"))), "entity"
        if kind == "list" and sc.of("node") and self.chance(0.2):
            return Func(r.choice(["labels", "keys"]), [Var(r.choice(sc.of("node")))]), "bag"
        kind = "num" if kind == "node" else kind
        gen = {"num": self.num, "str": self.str_, "bool": self.bool_, "list": self.list_,
               "any": self.any_}[kind]
        return gen(sc, d), kind

    def aggregate(self, sc):
        r = self.rng
        choice = r.choice(["count*", "count", "countd", "sum", "avg", "min", "max", "collect",
                           "collectd", "size_collect", "reduce_collect", "count_plus"])
        if choice == "count*":
            return Agg("count", None), "num"
        if choice in ("count", "countd"):
            return Agg("count", self.any_(sc), choice == "countd"), "num"
        if choice in ("sum", "avg"):
            return Agg(choice, self.num(sc, 1), self.chance(0.2)), "num"
        if choice in ("min", "max"):
            return Agg(choice, self.num(sc, 1) if self.chance(0.6) else self.str_(sc, 1)), "any"
        if choice in ("collect", "collectd"):
            return Agg("collect", self.any_(sc), choice == "collectd"), "bag"
        if choice == "size_collect":
            return Func("size", [Agg("collect", self.any_(sc), self.chance(0.3))]), "num"
        if choice == "reduce_collect":
            acc, x = self.fresh("s"), self.fresh("x")
            return Reduce(acc, Lit(0), x, Agg("collect", self.num(sc, 1)), Bin("+", Var(acc), Var(x))), "num"
        return Bin("+", Agg("count", None), Lit(1)), "num"

    def projection(self, kind, sc, aggregate=None):
        """A WITH or RETURN over scope `sc`; returns (clause, new scope kinds)."""
        r = self.rng
        aggregate = self.chance(0.35) if aggregate is None else aggregate
        items, kinds = [], {}
        n_keys = r.choice([0, 1, 1, 2]) if aggregate else r.choice([1, 1, 2, 3])
        for _ in range(n_keys):
            e, k = self.item(sc)
            if kind == "WITH" and isinstance(e, Var):
                alias = e.name if self.chance(0.6) else self.fresh("w")
            else:
                alias = self.fresh("c")
            if alias in kinds:
                continue
            items.append((e, alias))
            kinds[alias] = {"entity": sc.kinds.get(getattr(e, "name", None), "any")}.get(k, k)
        if aggregate:
            for _ in range(r.choice([1, 1, 2])):
                e, k = self.aggregate(sc)
                alias = self.fresh("c")
                items.append((e, alias))
                kinds[alias] = k
        if not items:
            e, k = self.aggregate(sc)
            items.append((e, "c0"))
            kinds["c0"] = k
        distinct = not aggregate and self.chance(0.3)
        order, skip, limit = [], None, None
        orderable = [a for a, k in kinds.items() if k in ("num", "str", "bool", "any")]
        if orderable and self.chance(0.4 if kind == "RETURN" else 0.2):
            order = [(a, self.chance(0.6)) for a in r.sample(orderable, r.randint(1, len(orderable)))]
            if self.wide and self.chance(0.5):
                order = [(self.sort_expr(a, kinds[a]), asc) for a, asc in order]
        elif self.wide and kind == "RETURN" and self.chance(0.2):
            lists = [a for a, k in kinds.items() if k == "list"]
            if lists:
                order = [(self.sort_expr(r.choice(lists), "list"), self.chance(0.5))]
            if self.chance(0.5):
                skip = r.choice([None, 0, 1, 2])
                limit = r.choice([None, 1, 2, 3, 5])
        where = None
        if kind == "WITH" and self.chance(0.3):
            where = self.bool_(Scope(kinds), 1)
        clause = Projection(kind, items, distinct, order, skip, limit, where)
        return clause, kinds

    def sort_expr(self, alias, kind):
        """An ORDER BY key computed from a projected column."""
        r = self.rng
        v = Var(alias)
        if self.chance(0.3):
            return self.scoped_sort_expr(alias, kind)
        if kind == "list":
            return r.choice([Index(v, Lit(r.choice([0, -1, 1]))), Slice(v, Lit(0), Lit(r.choice([1, 2]))),
                             Func("size", [v])])
        if kind == "num":
            return r.choice([Bin("-", Lit(0), v), CaseExpr(v, [(Lit(r.randint(0, 3)), Lit(-10))], v),
                             Bin("IN", v, ListLit([Lit(r.randint(0, 3)), Lit(1)])), IsNull(v, False)])
        if kind == "str":
            return r.choice([Bin("STARTS WITH", v, Lit(r.choice(["a", "b", ""]))), Func("size", [v]),
                             CaseExpr(None, [(IsNull(v, False), Lit(""))], v)])
        return IsNull(v, self.chance(0.5))

    def scoped_sort_expr(self, alias, kind):
        """An ORDER BY key reading a column under a comprehension, quantifier or reduce. The variable these
        bind may take the column's own name (it then shadows the column inside) or a node variable's."""
        r = self.rng
        v = Var(alias)
        x = r.choice([alias, "x", "n0", "n1"])
        if kind == "list":
            return r.choice([ListComp(x, v, IsNull(Var(x), True), None),
                             Func("size", [ListComp(x, v, IsNull(Var(x), False), None)]),
                             Quant(r.choice(["any", "all", "none", "single"]), x, v, IsNull(Var(x), False)),
                             Reduce("s", Lit(0), x, v, Bin("+", Var("s"), Lit(1)))])
        if kind == "num":
            return r.choice([Index(ListComp(x, ListLit([v, Lit(1)]), None, Bin("-", Lit(0), Var(x))), Lit(0)),
                             Reduce("s", Lit(0), x, ListLit([v]), Bin("-", Var("s"), Var(x))),
                             Index(ListComp(x, ListLit([Lit(1)]), None, Bin("-", Lit(0), v)), Lit(0))])
        return Quant(r.choice(["any", "all", "none", "single"]), x, ListLit([v]), IsNull(Var(x), r.random() < 0.5))

    # ---- statements

    def read_query(self):
        r = self.rng
        if self.wide and self.chance(0.4):
            return getattr(self, "f_" + r.choice(WIDE_SHAPES))()
        if self.chance(0.2):
            return getattr(self, "f_" + r.choice(FOCUS_SHAPES))()
        sc = Scope()
        clauses = []
        start = r.random()
        if start < 0.08:
            ret, _ = self.projection("RETURN", sc, aggregate=self.chance(0.2))
            if self.chance(0.2):
                self.inject_undefined(ret)
            return self.finish([ret])
        if start < 0.1:
            var = self.fresh("u")
            clauses.append(Unwind(self.list_(sc), var))
            sc.kinds[var] = "num"
            clauses.append(self.match(sc))
        elif start < 0.2:
            clauses.append(self.match(sc, optional=True))
        else:
            clauses.append(self.match(sc))
        if self.chance(0.35):
            clauses.append(self.match(sc, optional=self.chance(0.6)))
        if self.chance(0.35):
            w, kinds = self.projection("WITH", sc, aggregate=self.chance(0.25))
            clauses.append(w)
            sc = Scope(kinds)
            if sc.of("node") and self.chance(0.4):
                clauses.append(self.match(sc, optional=self.chance(0.3)))
        if self.chance(0.15):
            var = self.fresh("u")
            clauses.append(Unwind(self.list_(sc, 1), var))
            sc.kinds[var] = "num"
        if self.chance(0.07) and sc.kinds:
            clauses.append(Projection("RETURN", [], star=True, distinct=self.chance(0.3)))
        else:
            ret, _ = self.projection("RETURN", sc)
            if self.chance(0.03):
                self.inject_undefined(ret)
            clauses.append(ret)
        return self.finish(clauses)

    # ---- shapes that aim at constructs where the planner takes special roads: distinct
    # expansion, counting fast paths, subqueries over null, RETURN * and aggregates inside
    # expressions. Labels, types, directions and bounds stay random.

    def f_distinct_varlength(self):
        r = self.rng
        a, b = self.fresh("n"), self.fresh("n")
        lo = r.choice([1, 1, 2])
        rel = RelPat(None, r.sample(TYPES, r.choice([0, 1, 1])), r.choice(["-", "-", "->", "<-"]),
                     (lo, lo + r.choice([1, 2])))
        m = Match([PathPat([NodePat(a, [r.choice(LABELS)] if self.chance(0.8) else []), NodePat(b)], [rel])])
        out = r.choice([Var(b), Prop(Var(b), "s"), Prop(Var(b), "k")])
        if self.chance(0.5):
            return self.finish([m, Projection("RETURN", [(out, "c0")], distinct=True)])
        return self.finish([m, Projection("WITH", [(out, "c0")], distinct=True),
                            Projection("RETURN", [(Agg("count", None), "c1")])])

    def f_self_loop_count(self):
        r = self.rng
        n, rv = self.fresh("n"), self.fresh("r")
        labels = [r.choice(LABELS)] if self.chance(0.3) else []
        rel = RelPat(rv, r.sample(TYPES, r.choice([0, 0, 1])), r.choice(["->", "<-", "-"]))
        m = Match([PathPat([NodePat(n, labels), NodePat(n)], [rel])])
        agg = r.choice([Agg("count", Var(rv)), Agg("count", None), Agg("count", Var(n))])
        return self.finish([m, Projection("RETURN", [(agg, "c0")])])

    def f_subquery_over_null(self):
        r = self.rng
        a, b, x, m = self.fresh("n"), self.fresh("n"), self.fresh("x"), self.fresh("m")
        first = Match([PathPat([NodePat(a, [r.choice(LABELS)] if self.chance(0.3) else []), NodePat(b)],
                               [RelPat(None, [], r.choice(["->", "<-"]))])])
        opt = Match([PathPat([NodePat(x, ["Nope"])], [])], None, True)
        sub = Sub(r.choice(["COUNT", "COUNT", "EXISTS"]),
                  [PathPat([NodePat(x), NodePat(m)], [RelPat(None, [], r.choice(["->", "<-", "-"]))])], None)
        items = [(sub, "c0"), (Agg("count", None), "c1")] if self.chance(0.7) else [(sub, "c0")]
        return self.finish([first, opt, Projection("RETURN", items)])

    def f_star_after_optional(self):
        r = self.rng
        a, b = self.fresh("n"), self.fresh("n")
        opt = Match([PathPat([NodePat(a, [r.choice(LABELS + ["Nope"])])], [])], None, True)
        clauses = [opt, Projection("WITH", [(Var(a), a)])]
        clauses.append(Match([PathPat([NodePat(a), NodePat(b)], [RelPat(None, [], r.choice(["->", "-"]))])],
                             None, self.chance(0.3)))
        clauses.append(Projection("RETURN", [], star=True, distinct=self.chance(0.2)))
        return self.finish(clauses)

    def f_reduce_collect(self):
        r = self.rng
        u, acc, x = self.fresh("u"), self.fresh("s"), self.fresh("x")
        values = [r.randint(-2, 5) for _ in range(r.randint(0, 4))]
        red = Reduce(acc, Lit(0), x, Agg("collect", Var(u)), Bin("+", Var(acc), Var(x)))
        return self.finish([Unwind(ListLit([Lit(v) for v in values]), u), Projection("RETURN", [(red, "c0")])])

    # ---- shapes of the wider generator

    def f_having(self):
        """Grouped rows filtered on their aggregates by the WHERE of a WITH, then ordered and cut."""
        r = self.rng
        sc = Scope()
        clauses = [self.match(sc)]
        if self.chance(0.4):
            clauses.append(self.match(sc, optional=True))
        w, kinds = self.projection("WITH", sc, aggregate=True)
        aggs = [a for e, a in w.items if e.has_agg() and kinds.get(a) == "num"]
        if aggs:
            w.where = Bin(r.choice([">", ">=", "<", "=", "<>"]), Var(r.choice(aggs)), Lit(r.randint(0, 3)))
            if self.chance(0.5):
                w.where = Bin(r.choice(["AND", "OR"]), w.where, self.bool_(Scope(kinds), 1))
        clauses.append(w)
        ret, _ = self.projection("RETURN", Scope(kinds), aggregate=self.chance(0.3))
        return self.finish(clauses + [ret])

    def f_unwind_nulls(self):
        """UNWIND of Null, of lists holding Nulls and of CASE answers, with aggregates over DISTINCT."""
        r = self.rng
        sc = Scope()
        u = self.fresh("u")
        source = r.choice([
            Lit(None), ListLit([Lit(None)]), ListLit([Lit(v) for v in r.sample([None, 1, 1, 2, 2.0, -1, None], 4)]),
            CaseExpr(None, [(self.bool_(sc, 1), self.list_(sc, 1))], None), self.list_(sc, 2)])
        clauses = [Unwind(source, u)]
        sc.kinds[u] = "num"
        if self.chance(0.4):
            clauses.append(self.match(sc, optional=self.chance(0.5)))
        agg = r.choice(["count", "sum", "collect", "min", "max", "avg"])
        items = [(Agg(agg, Var(u), self.chance(0.6)), "c0")]
        if self.chance(0.5):
            items.insert(0, (Func("coalesce", [Var(u), Lit(-9)]) if self.chance(0.5) else IsNull(Var(u), False), "k"))
        if self.chance(0.3):
            items.append((Agg("count", None), "c1"))
        return self.finish(clauses + [Projection("RETURN", items)])

    def f_order_ties(self):
        """ORDER BY a key with many equal values, with SKIP and LIMIT, in a WITH and in the RETURN."""
        r = self.rng
        sc = Scope()
        n = self.fresh("n")
        sc.kinds[n] = "node"
        m = Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.4) else [])], [])],
                  self.bool_(sc, 1) if self.chance(0.3) else None)
        key = r.choice([Prop(Var(n), "b"), Prop(Var(n), "k"), IsNull(Prop(Var(n), "s"), False),
                        Bin("%", Prop(Var(n), "k"), Lit(2))])
        clauses = [m]
        if self.chance(0.5):
            clauses.append(Projection("WITH", [(Var(n), n), (key, "t")], distinct=self.chance(0.2),
                                      order=[("t", self.chance(0.5))], skip=r.choice([None, 0, 1]),
                                      limit=r.choice([None, 2, 3])))
            key = Var("t")
        ret = Projection("RETURN", [(key, "c0"), (Prop(Var(n), r.choice(["k", "s"])), "c1")],
                         distinct=self.chance(0.3), order=[("c0", self.chance(0.5))] +
                         ([("c1", self.chance(0.5))] if self.chance(0.4) else []),
                         skip=r.choice([None, 0, 1, 2]), limit=r.choice([None, 1, 2, 4]))
        return self.finish(clauses + [ret])

    def f_optional_aggregate(self):
        """OPTIONAL MATCH from bound nodes, counted and collected per node."""
        r = self.rng
        sc = Scope()
        first = self.match(sc)
        bound = sc.of("node")
        if not bound:
            return self.finish([first, Projection("RETURN", [(Agg("count", None), "c0")])])
        a = r.choice(bound)
        inner = Scope(dict(sc.kinds))
        path = self.path(inner, [], hops=r.choice([1, 1, 2]), first=a)
        opt = Match([path], self.bool_(inner, 1) if self.chance(0.4) else None, True)
        new = [v for v in inner.of("node", "rel") if v not in sc.kinds]
        target = Var(r.choice(new)) if new else Lit(None)
        items = [(Prop(Var(a), r.choice(["k", "s"])), "c0"),
                 (Agg("count", target, self.chance(0.3)), "c1")]
        if self.chance(0.5):
            items.append((Agg("collect", Prop(target, "k") if new else target, self.chance(0.5)), "c2"))
        return self.finish([first, opt, Projection("RETURN", items)])

    def f_lone_return(self):
        ret, _ = self.projection("RETURN", Scope(), aggregate=False)
        if self.chance(0.5):
            self.inject_undefined(ret)
        return self.finish([ret])

    def inject_undefined(self, ret):
        """Make one RETURN item name a variable that is not in scope: the statement must fail."""
        ghost = Var(self.fresh("undefined"))
        e = MapLit([("k", ghost)]) if self.chance(0.6) else ghost
        ret.items.append((e, self.fresh("c")))
        ret.order = []
        self.semantic_error = True

    def finish(self, clauses):
        q = Query(clauses, dict(self.params))
        q.semantic_error = self.semantic_error
        return q

    def set_value(self, sc):
        """A value for SET or a property map that depends only on the written entity."""
        r = self.rng
        pick = r.random()
        if pick < 0.3:
            x = self.fresh("x")
            inner = sc.with_(x, "num")
            return Quant(r.choice(["any", "all", "none", "single"]), x, self.list_(sc, 1),
                         self.bool_(inner, 1))
        if pick < 0.45:
            x = self.fresh("x")
            inner = sc.with_(x, "num")
            return ListComp(x, ListLit([Lit(v) for v in r.sample(range(-1, 6), r.randint(0, 4))]),
                            self.bool_(inner, 1) if self.chance(0.7) else None,
                            Bin("+", Var(x), self.num(sc, 0)) if self.chance(0.3) else None)
        if pick < 0.6:
            acc, x = self.fresh("s"), self.fresh("x")
            inner = sc.with_(acc, "num").with_(x, "num")
            return Reduce(acc, Lit(0), x, self.list_(sc, 1), Bin("+", Var(acc), self.num(inner, 0)))
        if pick < 0.8:
            return self.num(sc, 1)
        if pick < 0.9:
            return self.str_(sc, 1)
        return Lit(None)

    def no_sub(self, e):
        return not isinstance(e, Sub) and all(self.no_sub(c) for c in e.children())

    def entity_value(self, sc):
        for _ in range(20):
            v = self.set_value(sc)
            if self.no_sub(v):
                return v
        return Lit(1)

    def write_query(self):
        r = self.rng
        if self.wide and self.chance(0.6):
            return getattr(self, "w_" + r.choice(["set_then_read", "delete_optional", "merge_counter",
                                                   "unwind_merge_sets", "create_then_set",
                                                   "detach_delete_count"]))()
        family = r.choice(["set", "set", "create", "merge_node", "merge_path", "merge_bound",
                           "merge_rename", "delete", "unwind_merge"])
        return getattr(self, "w_" + family)()

    def w_set(self):
        r = self.rng
        sc = Scope()
        if self.chance(0.25):
            rv = self.fresh("r")
            sc.kinds[rv] = "rel"
            m = Match([PathPat([NodePat(), NodePat()], [RelPat(rv, r.sample(TYPES, r.choice([0, 1])))])])
            items = [SetItem("set", rv, r.choice(["w", "v"]), self.entity_value(Scope({rv: "rel"})))]
            return self.finish([m, SetClause(items)])
        n = self.fresh("n")
        node = NodePat(n, [r.choice(LABELS)] if self.chance(0.6) else [])
        sc.kinds[n] = "node"
        where = self.bool_(Scope({n: "node"}), 1) if self.chance(0.3) else None
        where = where if where is None or self.no_sub(where) else None
        clauses = [Match([PathPat([node], [])], where)]
        items = []
        for _ in range(r.choice([1, 1, 2])):
            kind = r.choice(["set", "set", "set", "label", "remove", "unlabel"])
            if kind == "set":
                items.append(SetItem("set", n, r.choice(["k", "s", "v", "b"]), self.entity_value(sc)))
            elif kind in ("label", "unlabel"):
                items.append(SetItem(kind, n, r.choice(LABELS)))
            else:
                items.append(SetItem("remove", n, r.choice(["k", "s", "m"])))
        removing = [i for i in items if i.kind in ("remove", "unlabel")]
        setting = [i for i in items if i.kind not in ("remove", "unlabel")]
        if setting:
            clauses.append(SetClause(setting))
        if removing:
            clauses.append(SetClause(removing, remove=True))
        if self.chance(0.3):
            clauses.append(Projection("RETURN", [(Agg("count", None), "c0")]))
        return self.finish(clauses)

    def w_create(self):
        r = self.rng
        if self.chance(0.4):
            props = [("k", self.entity_value(Scope()))] if self.chance(0.7) else []
            return self.finish([Create([PathPat([NodePat(None, [r.choice(MERGE_LABELS)], props)], [])])])
        a = self.fresh("n")
        sc = Scope({a: "node"})
        m = Match([PathPat([NodePat(a, [r.choice(LABELS)] if self.chance(0.7) else [])], [])])
        end = NodePat(None, [r.choice(MERGE_LABELS)], [("v", self.entity_value(sc))])
        rel = RelPat(None, [r.choice(TYPES)], r.choice(["->", "<-"]), None,
                     [("w", self.entity_value(sc))] if self.chance(0.5) else [])
        return self.finish([m, Create([PathPat([NodePat(a), end], [rel])])])

    def merge_node(self, var=None):
        r = self.rng
        return NodePat(var, [r.choice(MERGE_LABELS)], [("k", Lit(r.randint(1, 3)))] if self.chance(0.8) else [])

    def w_merge_node(self):
        x = self.fresh("x")
        on_create = [SetItem("set", x, "c", Lit(1))] if self.chance(0.5) else []
        on_match = [SetItem("set", x, "m", Lit(2))] if self.chance(0.5) else []
        clauses = [Merge(PathPat([self.merge_node(x)], []), on_create, on_match)]
        if self.chance(0.5):
            clauses.append(Projection("RETURN", [(Prop(Var(x), "k"), "c0"), (Prop(Var(x), "c"), "c1")]))
        return self.finish(clauses)

    def w_merge_path(self):
        r = self.rng
        clauses = []
        for _ in range(r.choice([1, 2, 2])):
            a, b = self.fresh("a"), self.fresh("b")
            rel = RelPat(None, [r.choice(TYPES)], r.choice(["->", "->", "-"]))
            clauses.append(Merge(PathPat([self.merge_node(a), self.merge_node(b)], [rel])))
        return self.finish(clauses)

    def w_merge_bound(self):
        r = self.rng
        a = self.fresh("a")
        m = Match([PathPat([NodePat(a, [r.choice(LABELS)])], [])])
        if self.chance(0.5):
            b = self.fresh("b")
            m.paths.append(PathPat([NodePat(b, [r.choice(LABELS + MERGE_LABELS)])], []))
            end = NodePat(b)
        else:
            end = self.merge_node(self.fresh("b"))
        rel = RelPat(self.fresh("r") if self.chance(0.3) else None, [r.choice(TYPES)], r.choice(["->", "<-", "-"]))
        on_create = [SetItem("set", rel.var, "w", Lit(9))] if rel.var and self.chance(0.5) else []
        return self.finish([m, Merge(PathPat([NodePat(a), end], [rel]), on_create)])

    def w_merge_rename(self):
        """WITH renames the merged variables; later MERGE clauses name the old names anew."""
        r = self.rng
        n, m = self.fresh("n"), self.fresh("m")
        la, lb = r.choice(LABELS + MERGE_LABELS), r.choice(LABELS + MERGE_LABELS)
        clauses = [Match([PathPat([NodePat(n, [la])], [])]), Match([PathPat([NodePat(m, [lb])], [])]),
                   Projection("WITH", [(Var(n), "a"), (Var(m), "b")]),
                   Merge(PathPat([NodePat("a"), NodePat("b")], [RelPat(None, ["T"])]))]
        clauses.append(Projection("WITH", [(Var("a"), "x"), (Var("b"), "y")]))
        clauses.append(Merge(PathPat([NodePat("a", [r.choice(MERGE_LABELS)])], [])))
        clauses.append(Merge(PathPat([NodePat("b", [r.choice(MERGE_LABELS)])], [])))
        clauses.append(Merge(PathPat([NodePat("a"), NodePat("b")], [RelPat(None, ["T"])])))
        clauses.append(Projection("RETURN", [(Prop(Var("x"), "k"), "c0"), (Prop(Var("y"), "k"), "c1")]))
        return self.finish(clauses)

    def w_unwind_merge(self):
        r = self.rng
        u, x = self.fresh("u"), self.fresh("x")
        values = [r.randint(1, 3) for _ in range(r.randint(1, 4))]
        return self.finish([Unwind(ListLit([Lit(v) for v in values]), u),
                            Merge(PathPat([NodePat(x, [r.choice(MERGE_LABELS)], [("k", Var(u))])], [])),
                            Projection("RETURN", [(Agg("count", None), "c0")])])

    # ---- write mixes of the wider generator

    def w_set_then_read(self):
        """SET, then a later MATCH and RETURN that read what was written."""
        r = self.rng
        n, m = self.fresh("n"), self.fresh("m")
        sc = Scope({n: "node"})
        clauses = [Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.6) else [])], [])])]
        clauses.append(SetClause([SetItem("set", n, r.choice(["k", "v"]), self.entity_value(sc))]))
        if self.chance(0.3):
            clauses.append(SetClause([SetItem("unlabel", n, r.choice(LABELS))], remove=True))
        clauses.append(Projection("WITH", [(Var(n), n)]))
        clauses.append(Match([PathPat([NodePat(n), NodePat(m)], [RelPat(None, [], r.choice(["->", "-"]))])],
                             None, self.chance(0.5)))
        clauses.append(Projection("RETURN", [(Prop(Var(n), "k"), "c0"), (Prop(Var(n), "v"), "c1"),
                                             (Prop(Var(m), "k"), "c2"), (HasLabel(n, r.choice(LABELS)), "c3")]))
        return self.finish(clauses)

    def w_delete_optional(self):
        """DELETE of relationships an OPTIONAL MATCH may leave Null, then a count."""
        r = self.rng
        n, rv = self.fresh("n"), self.fresh("r")
        clauses = [Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.7) else [])], [])]),
                   Match([PathPat([NodePat(n), NodePat()], [RelPat(rv, r.sample(TYPES, 1), r.choice(["->", "<-", "-"]))])],
                         None, True),
                   Delete([rv], False)]
        clauses.append(Projection("RETURN", [(Agg("count", None), "c0"), (Agg("count", Var(rv)), "c1")]))
        return self.finish(clauses)

    def w_merge_counter(self):
        """MERGE with ON CREATE and ON MATCH both setting from the current value."""
        r = self.rng
        x = self.fresh("x")
        node = self.merge_node(x)
        on_create = [SetItem("set", x, "v", Lit(0))]
        on_match = [SetItem("set", x, "v", Bin("+", Func("coalesce", [Prop(Var(x), "v"), Lit(0)]), Lit(1)))]
        clauses = []
        if self.chance(0.5):
            u = self.fresh("u")
            clauses.append(Unwind(ListLit([Lit(r.randint(1, 3)) for _ in range(r.randint(1, 4))]), u))
            node = NodePat(x, [r.choice(MERGE_LABELS)], [("k", Var(u))])
        clauses.append(Merge(PathPat([node], []), on_create, on_match))
        clauses.append(Projection("RETURN", [(Prop(Var(x), "k"), "c0"), (Prop(Var(x), "v"), "c1")]))
        return self.finish(clauses)

    def w_unwind_merge_sets(self):
        """MERGE per UNWIND row sees the nodes the earlier rows created."""
        r = self.rng
        u, x = self.fresh("u"), self.fresh("x")
        values = [r.choice([1, 2, 3, 1]) for _ in range(r.randint(2, 5))]
        return self.finish([Unwind(ListLit([Lit(v) for v in values]), u),
                            Merge(PathPat([NodePat(x, [r.choice(MERGE_LABELS)], [("k", Var(u))])], []),
                                  [SetItem("set", x, "c", Var(u))], [SetItem("set", x, "m", Var(u))]),
                            Projection("RETURN", [(Var(u), "c0"), (Prop(Var(x), "c"), "c1"),
                                                  (Prop(Var(x), "m"), "c2")])])

    def w_create_then_set(self):
        """CREATE from matched nodes, then SET on both ends from each other."""
        r = self.rng
        a, b = self.fresh("a"), self.fresh("b")
        m = Match([PathPat([NodePat(a, [r.choice(LABELS)] if self.chance(0.7) else [])], [])])
        create = Create([PathPat([NodePat(a), NodePat(b, [r.choice(MERGE_LABELS)], [("v", Prop(Var(a), "k"))])],
                                 [RelPat(None, [r.choice(TYPES)], r.choice(["->", "<-"]))])])
        sets = SetClause([SetItem("set", a, "w", Bin("+", Func("coalesce", [Prop(Var(b), "v"), Lit(0)]), Lit(1)))])
        return self.finish([m, create, Projection("WITH", [(Var(a), a), (Var(b), b)]), sets,
                            Projection("RETURN", [(Agg("count", None), "c0"), (Agg("sum", Prop(Var(a), "w")), "c1")])])

    def w_detach_delete_count(self):
        r = self.rng
        n = self.fresh("n")
        m = Match([PathPat([NodePat(n, [r.choice(LABELS + MERGE_LABELS)])], [])],
                  self.bool_(Scope({n: "node"}), 0) if self.chance(0.5) else None)
        return self.finish([m, Delete([n], True), Projection("RETURN", [(Agg("count", None), "c0")])])

    def w_delete(self):
        r = self.rng
        if self.chance(0.4):
            rv = self.fresh("r")
            m = Match([PathPat([NodePat(), NodePat()], [RelPat(rv, [r.choice(TYPES)])])])
            return self.finish([m, Delete([rv], False)])
        n = self.fresh("n")
        m = Match([PathPat([NodePat(n, [r.choice(LABELS + MERGE_LABELS)])], [])],
                  self.bool_(Scope({n: "node"}), 0) if self.chance(0.4) else None)
        return self.finish([m, Delete([n], self.chance(0.7))])


class MoreGen(QueryGen):
    """Statements over the constructs the generators above leave out: UNION and UNION ALL, CALL
    subqueries (importing, scoped, with UNION inside, over Null imports), pattern comprehensions,
    COLLECT subqueries, map projections, DISTINCT over maps, named and variable-length paths with their
    relationship lists, shortestPath and allShortestPaths, FOREACH, and SET with a map. It draws from a
    stream of its own, so the statements of the other generators stay what they were for each seed."""

    READ_SHAPES = ["union", "union", "call_rows", "call_agg", "call_union", "call_uncorrelated",
                   "pattern_values", "pattern_values", "named_path", "shortest", "shortest", "distinct_maps",
                   "optional_where", "nested_sub", "quantified", "quantified", "selector", "selector",
                   "join", "or_across", "expand_aggregate", "expand_aggregate", "limited", "ordered_collect",
                   "seek", "seek", "seek", "dates", "dates", "csv", "csv"]
    WRITE_SHAPES = ["foreach_set", "set_map", "set_map", "foreach_create", "call_write", "foreach_when",
                    "foreach_merge", "copy_properties", "merge_map_sets", "call_in_tx", "call_in_tx",
                    "unwind_rows", "unwind_rows", "write_then_seek", "write_then_seek", "write_then_seek",
                    "alias_reads", "alias_reads", "store_dates", "csv_merge"]

    def read_query(self):
        q = getattr(self, "m_" + self.rng.choice(self.READ_SHAPES))()
        if self.chance(0.1):
            q.prefix = "PROFILE "
        return q

    def scan_query(self):
        """A read over single nodes: index-answerable tests, ordered collects, or a random projection."""
        pick = self.rng.random()
        if pick < 0.3:
            return self.m_seek()
        if pick < 0.5:
            return self.m_ordered_collect()
        sc = Scope()
        n = self.fresh("n")
        sc.kinds[n] = "node"
        m = Match([PathPat([self.labelled(n, 0.5)], [])], self.bool_(sc, 1) if self.chance(0.5) else None)
        ret, _ = self.projection("RETURN", sc, aggregate=self.chance(0.4))
        return self.finish([m, ret])

    def write_query(self):
        q = getattr(self, "m_" + self.rng.choice(self.WRITE_SHAPES))()
        if self.chance(0.05):
            q.prefix = "PROFILE "
        return q

    # ---- expression forms of this generator

    NUMERIC_TEXTS = ["42", "4.9", "-4.9", "1e3", "0x10", " 7", "nan", "abc", "", "+3", "1.", ".5", "-0", "2.5e-1"]

    def num(self, sc, d=2):
        r = self.rng
        if d > 0 and sc.of("node") and self.chance(0.12):
            return Func("size", [self.pattern_list(sc, d - 1)])
        if d > 0 and self.chance(0.15):
            pick = r.choice(["toInteger", "toInteger_s", "round", "floor", "ceil", "sqrt", "coll_ext", "indexOf",
                             "nullif", "toFloat_s", "char_length"])
            if pick == "char_length":
                return Func("char_length", [self.str_(sc, d - 1)])
            if pick == "toInteger":
                return Func("toInteger", [self.num(sc, d - 1)])
            if pick in ("toInteger_s", "toFloat_s"):
                text = Lit(r.choice(self.NUMERIC_TEXTS)) if self.chance(0.7) else self.str_(sc, 0)
                return Func(pick[:-2], [text])
            if pick in ("round", "floor", "ceil", "sqrt"):
                return Func(pick, [self.num(sc, d - 1)])
            if pick == "coll_ext":
                return Func(r.choice(["coll.min", "coll.max"]), [self.list_(sc, d - 1)])
            if pick == "indexOf":
                return Func("coll.indexOf", [self.list_(sc, d - 1), Lit(r.choice([None, 0, 1, 1.0, 2]))])
            return Func("nullif", [self.num(sc, d - 1), Lit(r.choice([None, 0, 1, 1.0, 2]))])
        return super().num(sc, d)

    SPACED_TEXTS = ["\u3000x\u00a0", "\tab ", " \u2003 ", "a\u200bb", "x\ny", "", "héllo"]

    def str_(self, sc, d=2):
        r = self.rng
        if self.chance(0.06):
            return Lit(r.choice(self.SPACED_TEXTS))
        if d > 0 and self.chance(0.08):
            pick = r.choice(["trim", "ltrim", "rtrim", "btrim", "split"])
            if pick == "split":
                return Index(Func("split", [self.str_(sc, d - 1), Lit(r.choice(["", "", " ", "x"]))]),
                             Lit(r.randint(-2, 2)))
            return Func(pick, [self.str_(sc, d - 1)])
        if d > 0 and self.chance(0.08):
            return Func("toString", [Bin(self.rng.choice(["/", "*"]), self.num(sc, d - 1),
                                         Lit(self.rng.choice([2.0, 0.1, 3, 1e-7, -0.5])))])
        return super().str_(sc, d)

    def list_(self, sc, d=2):
        r = self.rng
        if d > 0 and self.chance(0.15):
            pick = r.choice(["sort", "distinct", "flatten", "insert", "remove", "range_step"])
            if pick in ("sort", "distinct"):
                return Func("coll." + pick, [self.list_(sc, d - 1)])
            if pick == "flatten":
                return Func("coll.flatten", [ListLit([self.list_(sc, d - 1), self.num(sc, 0), self.list_(sc, 0)])])
            if pick == "insert":
                return Func("coll.insert", [self.list_(sc, d - 1), Lit(r.choice([-1, 0, 1, 2, 9])), self.num(sc, 0)])
            if pick == "remove":
                args = [self.list_(sc, d - 1), Lit(r.choice([-1, 0, 1, 2, 9]))]
                if self.chance(0.5):
                    args.append(Lit(r.choice([None, -1, 0, 1, 2, 5])))
                return Func("coll.remove", args)
            return Func("range", [Lit(r.randint(-3, 3)), Lit(r.randint(-3, 3)), Lit(r.choice([1, 2, -1, -2, 3]))])
        return super().list_(sc, d)

    def bool_(self, sc, d=2):
        r = self.rng
        nodes = sc.of("node")
        if d > 0 and nodes and self.chance(0.08):
            x = self.fresh("x")
            return Quant(r.choice(["any", "all", "none"]), x, self.pattern_list(sc, d - 1),
                         IsNull(Var(x), self.chance(0.5)) if self.chance(0.3) else
                         Bin(r.choice([">", "=", "<"]), Var(x), Lit(r.randint(0, 3))))
        if nodes and self.chance(0.1):
            return self.pattern_predicate(sc)
        if nodes and self.chance(0.08):
            op = r.choice(["|", "&", "!"])
            return LabelExpr(r.choice(nodes), op, r.sample(LABELS, 1 if op == "!" else 2))
        if self.chance(0.05):
            text = r.choice(["INTEGER", "FLOAT", "STRING", "BOOLEAN", "LIST<INTEGER>", "LIST<STRING NOT NULL>", "LIST<ANY>",
                             "MAP", "NODE", "ANY", "NOTHING", "LIST", "INT", "LIST<LIST<INTEGER>>", "list < int >", "NUMBER"])
            return TypePred(self.any_(sc, max(d - 1, 0)), text, self.chance(0.3), self.chance(0.3))
        if self.chance(0.06):
            pattern = r.choice(["a.*", ".*b", "[ab]+", "(?i)a.*", "é.*", ".", "..", "a|ab", "", ".*", "x y", "[^a]*",
                                "日.", " .*", "(?i)[A-Z]b"])
            return Bin("=~", self.str_(sc, max(d - 1, 0)) if self.chance(0.9) else self.num(sc, 0), Lit(pattern))
        if d > 0 and self.chance(0.06):
            return r.choice([Func("isEmpty", [self.list_(sc, d - 1)]), Func("isEmpty", [self.str_(sc, d - 1)]),
                             Func("toBoolean", [Lit(r.choice(["true", "TRUE", "false", " true", "yes", 0, 2]))])])
        return super().bool_(sc, d)

    def pattern_predicate(self, sc):
        """A pattern as a condition, from a node of `sc`, over anonymous nodes (it names nothing new)."""
        r = self.rng
        nodes = [NodePat(r.choice(sc.of("node")))]
        rels = []
        for _ in range(r.choice([1, 1, 2])):
            rels.append(RelPat(None, r.sample(TYPES, r.choice([0, 1, 1])), r.choice(["->", "<-", "-"]),
                               (1, r.choice([1, 2])) if self.chance(0.15) else None))
            end = r.choice(sc.of("node")) if self.chance(0.2) else None
            nodes.append(NodePat(end) if end else NodePat(None, [r.choice(LABELS)] if self.chance(0.4) else []))
        pred = PatPred(PathPat(nodes, rels))
        return Not(pred) if self.chance(0.3) else pred

    def node_pat(self, sc, reuse):
        """Node patterns also with label expressions and an inline WHERE over the node."""
        r = self.rng
        pat = super().node_pat(sc, reuse)
        if reuse:
            return pat
        if self.chance(0.15):
            pat.label_op = r.choice(["|", "&", "!", "%"])
            pat.labels = r.sample(LABELS, 1 if pat.label_op == "!" else 2) if pat.label_op != "%" else []
        if pat.var and self.chance(0.12):
            pat.where = Bin(r.choice(["<", ">=", "<>"]), Prop(Var(pat.var), r.choice(["k", "k", "s"])),
                            Lit(r.choice([0, 1, 2, "b"])))
        return pat

    def rel_pat(self, sc, allow_varlen):
        """Relationship patterns also with a negated type, an inline WHERE, and a property map on a
        variable-length relationship."""
        r = self.rng
        pat = super().rel_pat(sc, allow_varlen)
        if self.chance(0.1):
            pat.types, pat.negated = [r.choice(TYPES)], True
        if pat.hops is None and pat.var and self.chance(0.15):
            pat.where = Bin(r.choice(["<", ">=", "=", "<>"]), Prop(Var(pat.var), "w"), Lit(r.randint(0, 3)))
        if pat.hops is not None and self.chance(0.15):
            pat.props = [("w", Lit(r.randint(0, 3)))]
        return pat

    def pattern_list(self, sc, d):
        """A pattern comprehension or COLLECT subquery of numbers anchored on a node of `sc`."""
        r = self.rng
        anchor = r.choice(sc.of("node"))
        inner = Scope(sc.kinds)
        path = self.path(inner, [], hops=r.choice([1, 1, 2]), allow_varlen=self.chance(0.3), first=anchor)
        new_nodes = [v for v in inner.of("node") if v not in sc.kinds]
        proj = Prop(Var(r.choice(new_nodes)), r.choice(["k", "k", "w"])) if new_nodes else Lit(1)
        where = self.bool_(inner, max(d - 1, 0)) if self.chance(0.3) else None
        if self.chance(0.5):
            return PatComp(path, where, proj)
        sub = CollectSub([path], where, proj, distinct=self.chance(0.3))
        if self.chance(0.4):
            sub.order = self.chance(0.5)
            sub.skip = r.choice([None, None, 0, 1])
            sub.limit = r.choice([None, 1, 2])
        return sub

    def aggregate(self, sc):
        r = self.rng
        if self.chance(0.25):
            fn = r.choice(["stDev", "stDevP", "percentileDisc", "percentileCont"])
            arg = self.num(sc, 1) if self.chance(0.9) else self.any_(sc, 0)
            p = r.choice([0, 0.0, 0.25, 0.5, 0.9, 1, 1.0]) if fn.startswith("percentile") else None
            return Agg(fn, arg, self.chance(0.2), p), "num"
        return super().aggregate(sc)

    def item(self, sc, d=2):
        r = self.rng
        nodes = sc.of("node")
        pick = r.random()
        if nodes and pick < 0.12:
            return self.pattern_list(sc, d - 1), "bag"
        if nodes and pick < 0.2:
            extra = [("z", self.num(sc, 0))] if self.chance(0.4) else []
            return MapProj(r.choice(nodes), r.sample(["k", "s", "b", "zz"], r.randint(1, 2)), extra), "map"
        if pick < 0.27:
            return MapLit([("a", self.num(sc, 1)), ("b", self.any_(sc, 0))][:r.randint(1, 2)]), "map"
        return super().item(sc, d)

    # ---- read shapes

    def return_of(self, sc, n_items=None, aggregate=None):
        """A RETURN over `sc` whose items are named c0, c1, ... (the names UNION needs to match)."""
        ret, kinds = self.projection("RETURN", sc, aggregate=aggregate)
        renamed, order = {}, []
        for i, (e, a) in enumerate(ret.items):
            renamed[a] = f"c{i}"
        ret.items = [(e, renamed[a]) for e, a in ret.items]
        for key, asc in ret.order:
            if isinstance(key, str):
                order.append((renamed[key], asc))
        ret.order = order
        if not order:
            ret.skip = ret.limit = None
        return ret, {renamed[a]: k for a, k in kinds.items()}

    def m_union(self):
        """Two or three statements joined by UNION or UNION ALL, each returning the same columns."""
        r = self.rng
        n_items = r.choice([1, 1, 2])
        parts = []
        for _ in range(r.choice([2, 2, 3])):
            sc = Scope()
            clauses = [self.match(sc, optional=self.chance(0.15))]
            if self.chance(0.25):
                clauses.append(self.match(sc, optional=True))
            items = []
            for i in range(n_items):
                e, _ = (self.aggregate(sc) if self.chance(0.15) else self.item(sc, 1))
                items.append((e, f"c{i}"))
            parts.append(Query(clauses + [Projection("RETURN", items, distinct=self.chance(0.2))]))
        alls = [self.chance(0.5)] * (len(parts) - 1)
        if len(alls) > 1 and self.chance(0.1):
            alls[-1] = not alls[-1]  # UNION and UNION ALL mixed: refused
        q = UnionQuery(parts, alls, dict(self.params))
        q.semantic_error = False
        return q

    def call(self, sc, body_of, scoped=None):
        """A CALL subquery importing one node of `sc` (or nothing), bodies built by `body_of(scope)`."""
        r = self.rng
        nodes = sc.of("node")
        imports = [r.choice(nodes)] if nodes else []
        if imports and len(nodes) > 1 and self.chance(0.2):
            imports = r.sample(nodes, 2)
        bodies = []
        n_parts = 1 if self.chance(0.6) else r.choice([2, 2, 3])
        for i in range(n_parts):
            bodies.append(body_of(Scope({v: "node" for v in imports})))
        alls = [self.chance(0.5)] * (n_parts - 1)
        if len(bodies) > 1:
            # every body returns as many columns as the others, under the first body's names
            width = min(len(body[-1].items) for body in bodies)
            names = [a for _, a in bodies[0][-1].items[:width]]
            for body in bodies:
                body[-1].items = [(e, a) for (e, _), a in zip(body[-1].items, names)]
                body[-1].order, body[-1].skip, body[-1].limit = [], None, None
        return CallSub(imports, bodies, alls, scoped=self.chance(0.4) if scoped is None else scoped)

    def body_rows(self, isc):
        """MATCH from the imported node, RETURN a value per match (maybe ordered and cut)."""
        r = self.rng
        clauses = []
        if isc.of("node"):
            anchor = r.choice(isc.of("node"))
            path = self.path(isc, [], hops=r.choice([1, 1, 2]), first=anchor)
        else:
            path = self.path(isc, [], hops=r.choice([0, 1]))
        clauses.append(Match([path], self.bool_(isc, 1) if self.chance(0.3) else None, self.chance(0.25)))
        new_nodes = [v for v in isc.of("node") if v != path.nodes[0].var] or isc.of("node")
        if new_nodes:
            items = [(Prop(Var(r.choice(new_nodes)), r.choice(["k", "s"])), self.fresh("y"))]
        else:
            items = [(self.num(isc, 1), self.fresh("y"))]
        if self.chance(0.4):
            items.append((self.num(isc, 1), self.fresh("y")))
        ret = Projection("RETURN", items, distinct=self.chance(0.2))
        if self.chance(0.3):
            ret.order = [(items[0][1], self.chance(0.5))]
            ret.limit = r.choice([1, 2])
        return clauses + [ret]

    def body_agg(self, isc):
        """MATCH or OPTIONAL MATCH from the imported node, aggregated: one row per outer row."""
        r = self.rng
        if isc.of("node"):
            path = self.path(isc, [], hops=r.choice([1, 1, 2]), first=r.choice(isc.of("node")))
        else:
            path = self.path(isc, [], hops=r.choice([0, 1]))
        clauses = [Match([path], self.bool_(isc, 1) if self.chance(0.3) else None, self.chance(0.3))]
        e, _ = self.aggregate(isc)
        items = [(e, self.fresh("y"))]
        if self.chance(0.3):
            items.append((Agg("count", None), self.fresh("y")))
        return clauses + [Projection("RETURN", items)]

    def outer_with_call(self, body_of, scoped=None):
        r = self.rng
        sc = Scope()
        clauses = []
        if self.chance(0.15):
            var = self.fresh("n")
            sc.kinds[var] = "node"
            clauses.append(Match([PathPat([NodePat(var, ["Nope"])], [])], None, True))
        else:
            clauses.append(self.match(sc))
            if self.chance(0.2):
                clauses.append(self.match(sc, optional=True))
        call = self.call(sc, body_of, scoped)
        clauses.append(call)
        for name in call.yields():
            sc.kinds[name] = "any"
        ret, _ = self.projection("RETURN", sc, aggregate=self.chance(0.3))
        # the returned values of the body take part in the RETURN
        if not any(isinstance(e, Var) and e.name in call.yields() for e, _ in ret.items):
            ret.items.append((Var(r.choice(call.yields())), self.fresh("c")))
            if any(e.has_agg() for e, _ in ret.items):
                ret.items[-1] = (Agg("collect", ret.items[-1][0]), ret.items[-1][1])
        return self.finish(clauses + [ret])

    def m_call_rows(self):
        return self.outer_with_call(self.body_rows)

    def m_call_agg(self):
        return self.outer_with_call(self.body_agg)

    def m_call_union(self):
        def body(isc):
            return self.body_rows(isc) if self.chance(0.7) else self.body_agg(isc)
        while True:
            q = self.outer_with_call(body)
            call = next(c for c in q.clauses if isinstance(c, CallSub))
            if len(call.bodies) > 1 or self.chance(0.3):
                return q
            self.params = {}

    def m_call_uncorrelated(self):
        def body(isc):
            return self.body_agg(Scope()) if self.chance(0.6) else self.body_rows(Scope())
        q = self.outer_with_call(body)
        call = next(c for c in q.clauses if isinstance(c, CallSub))
        call.imports = []
        call.scoped = False
        return q

    def m_pattern_values(self):
        """Pattern comprehensions and COLLECT subqueries as values, under DISTINCT and grouping."""
        r = self.rng
        sc = Scope()
        clauses = [self.match(sc, optional=self.chance(0.2))]
        if self.chance(0.3):
            # anchored on a Null: nothing matches
            var = self.fresh("n")
            clauses.append(Match([PathPat([NodePat(var, ["Nope"])], [])], None, True))
            sc = Scope({var: "node", **{v: k for v, k in sc.kinds.items() if self.chance(0.5)}})
        if not sc.of("node"):
            return self.finish(clauses + [Projection("RETURN", [(Agg("count", None), "c0")])])
        items = [(self.pattern_list(sc, 1), "c0")]
        if self.chance(0.6):
            items.append((Func("size", [self.pattern_list(sc, 1)]), "c1"))
        if self.chance(0.5):
            items.append((Prop(Var(r.choice(sc.of("node"))), "k"), "c2"))
        if self.chance(0.4):
            # a pattern as a value is refused; under OR or as a CASE condition it is a condition
            pred = self.pattern_predicate(sc)
            items.append((r.choice([pred, Bin("OR", pred, Lit(False)), CaseExpr(None, [(pred, Lit("y"))], Lit("n"))]), "c4"))
        if self.chance(0.3):
            items = [(e, a) for e, a in items if a != "c0"] + [(Agg("count", None), "c3")]
        return self.finish(clauses + [Projection("RETURN", items, distinct=self.chance(0.2))])

    def m_named_path(self):
        """A named path with a variable-length part and its relationship list."""
        r = self.rng
        sc = Scope()
        a, b, p, rs = self.fresh("n"), self.fresh("n"), self.fresh("p"), self.fresh("rs")
        lo = r.choice([0, 1, 1, 2])
        rel = RelPat(rs if self.chance(0.7) else None, r.sample(TYPES, r.choice([0, 1, 1, 2])),
                     r.choice(["->", "<-", "-"]), (lo, lo + r.choice([0, 1, 2])))
        nodes = [NodePat(a, [r.choice(LABELS)] if self.chance(0.5) else []), NodePat(b)]
        rels = [rel]
        if self.chance(0.3):
            c = self.fresh("n")
            nodes.append(NodePat(c))
            rels.append(RelPat(None, r.sample(TYPES, r.choice([0, 1])), r.choice(["->", "-"])))
        path = PathPat(nodes, rels, name=p)
        m = Match([path], None, self.chance(0.15))
        sc.kinds.update({a: "node", b: "node", p: "path"})
        items = r.sample([(Func("length", [Var(p)]), "num"),
                          (ListComp("x", Func("nodes", [Var(p)]), None, Prop(Var("x"), "k")), "list"),
                          (Func("relationships", [Var(p)]), "list"),
                          (Func("nodes", [Var(p)]), "list")]
                         + ([(Var(rs), "list"), (Func("size", [Var(rs)]), "num"),
                             (ListComp("x", Var(rs), None, Func("type", [Var("x")])), "list")] if rel.var else []),
                         r.randint(1, 3))
        out = [(e, f"c{i}") for i, (e, _) in enumerate(items)]
        if self.chance(0.3):
            out = [(Agg("count", None), "c9")] + out[:1]
        distinct = self.chance(0.2)
        return self.finish([m, Projection("RETURN", out, distinct=distinct)])

    def m_shortest(self):
        """shortestPath and allShortestPaths between two bound nodes."""
        r = self.rng
        lo = r.choice([0, 1, 1, 1, 1, 2])
        rel = RelPat(None, r.sample(TYPES, r.choice([0, 0, 1, 2])), r.choice(["->", "<-", "-"]),
                     (lo, max(lo, r.choice([1, 2, 3, 3, 5]))))
        return self.between_bound(r.choice(["allShortestPaths", "shortestPath"]), rel)

    def between_bound(self, selector, rel, k=None):
        """MATCH of two nodes, then a MATCH of the paths `selector` picks between them for `rel`."""
        r = self.rng
        a, b, p = self.fresh("n"), self.fresh("n"), self.fresh("p")
        sc = Scope({a: "node", b: "node"})
        first = Match([PathPat([NodePat(a, [r.choice(LABELS)] if self.chance(0.5) else [])], []),
                       PathPat([NodePat(b, [r.choice(LABELS)] if self.chance(0.5) else [])], [])],
                      self.bool_(sc, 0) if self.chance(0.3) else None)
        sp = Match([PathPat([NodePat(a), NodePat(b)], [rel], name=p, shortest=selector, k=k)])
        items = [(Func("length", [Var(p)]), "c0"), (Prop(Var(a), "k"), "c1"), (Prop(Var(b), "k"), "c2")]
        every = selector in ("allShortestPaths", "ALL SHORTEST", "SHORTEST k GROUPS")
        if every and self.chance(0.5):
            items.append((ListComp("x", Func("nodes", [Var(p)]), None, Prop(Var("x"), "k")), "c3"))
        if self.chance(0.3):
            items = [(Agg(r.choice(["count", "sum", "max"]), Func("length", [Var(p)])), "c0")] + \
                    ([(Prop(Var(a), "k"), "c1")] if self.chance(0.5) else [])
        return self.finish([first, sp, Projection("RETURN", items)])

    def m_quantified(self):
        """Quantified path patterns ((x)-[r]->(y)){lo,hi} with labels inside, and the shorthand -[:T]->{lo,hi}."""
        r = self.rng
        a, b, p = self.fresh("n"), self.fresh("n"), self.fresh("p")
        lo = r.choice([0, 1, 1, 2])
        hops = (lo, lo + r.choice([0, 1, 2]))
        types = r.sample(TYPES, r.choice([0, 1, 1, 2]))
        direction = r.choice(["->", "<-", "-"])
        items = []
        if self.chance(0.6):
            x, rv, y = self.fresh("x"), self.fresh("r"), self.fresh("y")
            group = (x, [r.choice(LABELS)] if self.chance(0.3) else [], rv, y,
                     [r.choice(LABELS)] if self.chance(0.3) else [])
            rel = QuantRel(types, direction, hops, group)
            items += r.sample([ListComp("q", Var(x), None, Prop(Var("q"), "k")), Func("size", [Var(rv)]),
                               ListComp("q", Var(y), None, Prop(Var("q"), "k")),
                               ListComp("q", Var(rv), None, Func("type", [Var("q")]))], r.randint(1, 2))
        else:
            rel = QuantRel(types, direction, hops)
        path = PathPat([NodePat(a, [r.choice(LABELS)] if self.chance(0.5) else []),
                        NodePat(b, [r.choice(LABELS)] if self.chance(0.3) else [])], [rel],
                       name=p if self.chance(0.4) else None)
        items.append(Prop(Var(b), r.choice(["k", "s"])))
        if path.name:
            items.append(Func("length", [Var(p)]))
        out = [(e, f"c{i}") for i, e in enumerate(items)]
        if self.chance(0.3):
            out = [(Agg("count", None), "c8")] + out[-1:]
        return self.finish([Match([path], None, self.chance(0.1)), Projection("RETURN", out, distinct=self.chance(0.2))])

    def m_selector(self):
        """ANY SHORTEST, ALL SHORTEST, SHORTEST k and SHORTEST k GROUPS between two bound nodes."""
        r = self.rng
        selector = r.choice(["ANY SHORTEST", "ALL SHORTEST", "SHORTEST k", "SHORTEST k", "SHORTEST k GROUPS",
                             "SHORTEST k GROUPS"])
        k = r.choice([1, 1, 2, 3]) if "k" in selector else None
        lo = r.choice([0, 1, 1]) if selector == "SHORTEST k" else r.choice([0, 1, 1, 2])
        hi = r.choice([None, 2, 3, 3]) if selector != "SHORTEST k GROUPS" else r.choice([1, 2, 3])
        rel = QuantRel(r.sample(TYPES, r.choice([0, 0, 1, 2])), r.choice(["->", "<-", "-"]),
                       (lo, None if hi is None else max(lo, hi, 1)))
        return self.between_bound(selector, rel, k)

    def labelled(self, var=None, p=0.7):
        r = self.rng
        return NodePat(var, [r.choice(LABELS)] if self.chance(p) else [])

    def m_join(self):
        """Two patterns joined on a property comparison (the shapes of hash and index lookup joins)."""
        r = self.rng
        a, b, x = self.fresh("n"), self.fresh("n"), self.fresh("n")
        sc = Scope({a: "node", b: "node"})
        if self.chance(0.5):
            paths = [PathPat([self.labelled(a)], []), PathPat([self.labelled(b)], [])]
        else:
            sc.kinds[x] = "node"
            paths = [PathPat([self.labelled(a), NodePat(x)], [RelPat(None, r.sample(TYPES, r.choice([0, 1])), r.choice(["->", "-"]))]),
                     PathPat([self.labelled(b), NodePat(x)], [RelPat(None, r.sample(TYPES, r.choice([0, 1])), r.choice(["->", "<-"]))])]
        key = r.choice(["k", "k", "s"])
        right = Prop(Var(b), key) if self.chance(0.7) else Bin("+", Prop(Var(b), "k"), Lit(1))
        where = Bin(r.choice(["=", "=", "<", "<>"]), Prop(Var(a), key if right.__class__ is Prop else "k"), right)
        if self.chance(0.3):
            where = Bin("AND", where, Bin("<>", Var(a), Var(b)) if self.chance(0.5) else self.bool_(sc, 1))
        if self.chance(0.4):
            items = [(Agg("count", None), "c0")]
        else:
            items = [(Prop(Var(a), "k"), "c0"), (Prop(Var(b), "s"), "c1")]
        return self.finish([Match(paths, where), Projection("RETURN", items, distinct=self.chance(0.2))])

    def m_or_across(self):
        """A disjunction of property tests on both ends of one expansion (the index union shape)."""
        r = self.rng
        a, b, rv = self.fresh("n"), self.fresh("n"), self.fresh("r")
        sc = Scope({a: "node", b: "node"})
        path = PathPat([self.labelled(a, 0.8), self.labelled(b, 0.5)],
                       [RelPat(rv if self.chance(0.5) else None, r.sample(TYPES, r.choice([0, 1])), r.choice(["->", "<-", "-"]))])

        def test(v):
            key = r.choice(["k", "s"])
            value = Graphs.value(r, key)
            if self.chance(0.3):
                return Bin("IN", Prop(Var(v), key), ListLit([Lit(value), Lit(Graphs.value(r, key))]))
            return Bin(r.choice(["=", "=", "<", ">="]), Prop(Var(v), key), self.param(value) if self.chance(0.3) else Lit(value))
        where = Bin("OR", test(a), test(b))
        if self.chance(0.3):
            where = Bin("OR", where, test(r.choice([a, b])))
        if self.chance(0.2):
            where = Bin("AND", where, self.bool_(sc, 0))
        items = [(Prop(Var(a), "k"), "c0"), (Prop(Var(b), "k"), "c1")] if self.chance(0.6) else [(Agg("count", None), "c0")]
        return self.finish([Match([path], where), Projection("RETURN", items)])

    def m_expand_aggregate(self):
        """Aggregates per start node over one or two hops (the expand-aggregation and two-hop count shapes)."""
        r = self.rng
        a, b, c, rv = self.fresh("n"), self.fresh("n"), self.fresh("n"), self.fresh("r")
        sc = Scope({a: "node", b: "node", rv: "rel"})
        nodes = [self.labelled(a, 0.6), self.labelled(b, 0.3)]
        rels = [RelPat(rv, r.sample(TYPES, r.choice([0, 1, 1, 2])), r.choice(["->", "<-", "-"]))]
        if self.chance(0.4):
            nodes.append(self.labelled(c, 0.3))
            rels.append(RelPat(None, r.sample(TYPES, r.choice([0, 1])), r.choice(["->", "<-", "-"])))
            sc.kinds[c] = "node"
        end = nodes[-1].var
        where = self.bool_(sc, 1) if self.chance(0.3) else None
        keys = r.choice([[], [(Var(a), "c0")], [(Prop(Var(a), "k"), "c0")], [(Prop(Var(a), "k"), "c0"), (Prop(Var(a), "s"), "c1")]])
        aggs = r.sample([Agg("count", None), Agg("count", Var(end)), Agg("count", Var(end), True),
                         Agg("sum", Prop(Var(rv), "w")), Agg("min", Prop(Var(end), "k")), Agg("max", Prop(Var(end), "s")),
                         Agg("collect", Prop(Var(end), "k"), True), Agg("avg", Prop(Var(rv), "w")),
                         Agg("count", Prop(Var(end), "k"))], r.randint(1, 3))
        items = keys + [(e, f"c{i + 2}") for i, e in enumerate(aggs)]
        clauses = [Match([PathPat(nodes, rels)], where)]
        if self.chance(0.2):
            clauses.insert(0, Match([PathPat([NodePat(a, [r.choice(LABELS)])], [])]))
            clauses[1].paths[0].nodes[0] = NodePat(a)
        return self.finish(clauses + [Projection("RETURN", items)])

    def m_limited(self):
        """LIMIT and SKIP over expansions, with and without an order."""
        r = self.rng
        a, b = self.fresh("n"), self.fresh("n")
        path = PathPat([self.labelled(a, 0.5), self.labelled(b, 0.3)],
                       [RelPat(None, r.sample(TYPES, r.choice([0, 1])), r.choice(["->", "<-", "-"]),
                               (1, r.choice([1, 2])) if self.chance(0.3) else None)])
        items = [(Prop(Var(a), "k"), "c0"), (Prop(Var(b), "k"), "c1")]
        order = [("c0", self.chance(0.5))] if self.chance(0.5) else []
        if order and self.chance(0.5):
            order.append(("c1", self.chance(0.5)))
        ret = Projection("RETURN", items, distinct=self.chance(0.3), order=order,
                         skip=r.choice([None, 0, 1, 2]), limit=r.choice([0, 1, 2, 3, 5]))
        return self.finish([Match([path], self.bool_(Scope({a: "node", b: "node"}), 0) if self.chance(0.2) else None), ret])

    def m_ordered_collect(self):
        """collect() right after WITH ... ORDER BY lists the values in that order."""
        r = self.rng
        n, m = self.fresh("n"), self.fresh("m")
        clauses = [Match([PathPat([self.labelled(n, 0.5)], [])], self.bool_(Scope({n: "node"}), 0) if self.chance(0.2) else None)]
        keys = r.sample(["k", "s", "b"], r.randint(1, 2))
        items = [(Var(n), n)]
        group = self.chance(0.3)
        if group:
            items.append((Prop(Var(n), "b"), "g"))
        order = [(Prop(Var(n), key), self.chance(0.5)) for key in keys]
        clauses.append(Projection("WITH", items, order=order))
        value = Prop(Var(n), r.choice(keys + ["k"]))
        ret = [(Agg("collect", value, self.chance(0.2)), "c0")]
        if group:
            ret.insert(0, (Var("g"), "c1"))
        if self.chance(0.3):
            ret.append((Agg("count", None), "c2"))
        return self.finish(clauses + [Projection("RETURN", ret)])

    CSV_FIELDS = ["", "a", "1", "2", "2.5", "x y", "é", '"q,uoted"', '"he said ""hi"""', '"multi\nline"', "-3",
                  "日本", '""', "b"]

    def csv_document(self, terminator):
        r = self.rng
        width = r.randint(1, 4)
        names = r.sample(["a", "b", "c", "k", "a"], width) if self.chance(0.9) else ["a", "a"]
        lines = [terminator.join(names)]
        for _ in range(r.randint(0, 5)):
            n = max(1, width + r.choice([0, 0, 0, -1, 1]))
            lines.append(terminator.join(r.choice(self.CSV_FIELDS) for _ in range(n)))
        end = r.choice(["\n", "\r\n"])
        return end.join(lines) + (end if self.chance(0.7) else "")

    def load_csv(self, var):
        r = self.rng
        terminator = r.choice([",", ",", ";", "\t"])
        return LoadCsv(self.csv_document(terminator), var, self.chance(0.6), terminator)

    def m_csv(self):
        """LOAD CSV with and without headers, over input rows, inside a CALL body, read whole or by field."""
        r = self.rng
        row = self.fresh("row")
        load = self.load_csv(row)
        if load.headers:
            reads = [Var(row), Prop(Var(row), r.choice(["a", "b", "k"])), Index(Var(row), Lit(r.choice(["2", "a", "3"]))),
                     Func("size", [Func("keys", [Var(row)])]),
                     Func("toInteger", [Prop(Var(row), "a")]), Func("coalesce", [Prop(Var(row), "b"), Lit("none")])]
        else:
            reads = [Var(row), Index(Var(row), Lit(r.randint(-1, 2))), Func("size", [Var(row)]),
                     Func("toFloat", [Index(Var(row), Lit(0))])]
        items = [(e, f"c{i}") for i, e in enumerate(r.sample(reads, r.randint(1, 3)))]
        pick = r.choice(["plain", "input", "call", "agg"])
        if pick == "input":
            u = self.fresh("u")
            clauses = [Unwind(ListLit([Lit(1), Lit(2)]), u), load]
            items.append((Var(u), "c9"))
        elif pick == "call":
            n = self.fresh("n")
            body = [load, Projection("RETURN", [(e, f"y{i}") for i, (e, _) in enumerate(items)])]
            clauses = [Match([PathPat([self.labelled(n, 0.8)], [])]), CallSub([n] if self.chance(0.5) else [], [body])]
            items = [(Var(f"y{i}"), f"c{i}") for i in range(len(items))] + [(Prop(Var(n), "k"), "c9")]
        else:
            clauses = [load]
        if pick == "agg":
            items = [(Agg("count", None), "c0"), (Agg("collect", items[0][0]), "c1")]
        return self.finish(clauses + [Projection("RETURN", items)])

    def m_csv_merge(self):
        """LOAD CSV WITH HEADERS into MERGE and SET: the usual import."""
        r = self.rng
        row, x = self.fresh("row"), self.fresh("x")
        load = self.load_csv(row)
        load.headers = True
        label = r.choice(MERGE_LABELS)
        key = Func("coalesce", [Func("toInteger", [Prop(Var(row), "a")]), Lit(0)])
        clauses = [load, Merge(PathPat([NodePat(x, [label], [("k", key)])], []),
                               [SetItem("set", x, "s", Prop(Var(row), "b"))],
                               [SetItem("set", x, "m", Bin("+", Func("coalesce", [Prop(Var(x), "m"), Lit(0)]), Lit(1)))])]
        if self.chance(0.6):
            clauses.append(Projection("RETURN", [(Agg("count", None), "c0"), (Agg("count", Var(x), True), "c1")]))
        return self.finish(clauses)

    COMPONENTS = ["year", "month", "day", "quarter", "week", "weekYear", "ordinalDay", "dayOfWeek", "weekDay",
                  "dayOfQuarter"]

    def date_expr(self, sc, d=1):
        """A date: from a text (also one the calendar lacks), from a map of numbers read from the row,
        or moved by a duration of years, months, weeks and days."""
        r = self.rng
        pick = r.random()
        if d > 0 and pick < 0.35:
            dur = MapLit([(k, Lit(r.randint(-14, 14))) for k in r.sample(["years", "months", "weeks", "days"], r.randint(1, 2))])
            return Bin(r.choice(["+", "-"]), self.date_expr(sc, d - 1), Func("duration", [dur]))
        if pick < 0.7:
            y, m = r.choice([1999, 2000, 2020, 2021, 2024, 2100]), r.randint(1, 12)
            day = r.choice([1, 15, 28, 29, 30, 31]) if self.chance(0.8) else r.randint(1, 31)
            return Func("date", [Lit(f"{y:04d}-{m:02d}-{day:02d}")])
        nodes = sc.of("node")
        num = (lambda: Func("coalesce", [Prop(Var(r.choice(nodes)), "w"), Lit(r.randint(0, 3))])) if nodes else \
            (lambda: Lit(r.randint(0, 3)))
        return Func("date", [MapLit([("year", Bin("+", Lit(2020), num())), ("month", Bin("+", Lit(r.randint(1, 9)), num())),
                                     ("day", Bin("+", Lit(r.choice([1, 26, 28])), num()))])])

    def m_dates(self):
        """Dates made, moved by durations, compared, ordered, grouped and taken apart."""
        r = self.rng
        sc = Scope()
        clauses = [self.match(sc)] if self.chance(0.7) else []
        dv = self.fresh("d")
        clauses.append(Projection("WITH", [(Var(v), v) for v in sc.of("node")] + [(self.date_expr(sc, 2), dv)]))
        inner = Scope({**{v: "node" for v in sc.of("node")}, dv: "date"})
        pick = r.choice(["items", "compare", "group", "order"])
        if pick == "items":
            items = [(Var(dv), "c0"), (Prop(Var(dv), r.choice(self.COMPONENTS)), "c1")]
            if self.chance(0.5):
                items.append((Prop(self.date_expr(inner, 1), r.choice(self.COMPONENTS)), "c2"))
            return self.finish(clauses + [Projection("RETURN", items)])
        if pick == "compare":
            other = self.date_expr(inner, 1)
            return self.finish(clauses + [Projection("RETURN", [
                (Bin(r.choice(["=", "<>", "<", "<=", ">", ">="]), Var(dv), other), "c0"),
                (Bin("IN", Var(dv), ListLit([other, self.date_expr(inner, 0)])), "c1")])])
        if pick == "group":
            return self.finish(clauses + [Projection("RETURN", [
                (Var(dv), "c0"), (Agg("count", None), "c1"), (Agg(r.choice(["min", "max"]), Var(dv)), "c2")])])
        return self.finish(clauses + [Projection("RETURN", [(Var(dv), "c0"), (Prop(Var(dv), "dayOfWeek"), "c1")],
                                                 distinct=self.chance(0.3), order=[("c0", self.chance(0.5))],
                                                 limit=r.choice([None, 2, 3]))])

    def m_store_dates(self):
        """Dates stored as properties, read back, compared and aggregated."""
        r = self.rng
        n = self.fresh("n")
        sc = Scope({n: "node"})
        m = Match([PathPat([self.labelled(n, 0.5)], [])])
        clauses = [m, SetClause([SetItem("set", n, "d", self.date_expr(sc, 2))])]
        if self.chance(0.7):
            clauses.append(Projection("RETURN", [(Prop(Var(n), "d"), "c0"), (Prop(Prop(Var(n), "d"), "month"), "c1"),
                                                 (Bin("<", Prop(Var(n), "d"), Func("date", [Lit("2020-06-15")])), "c2")]))
        return self.finish(clauses)

    def m_seek(self):
        """Property tests an index can answer: equality with parameters of any kind (Null too), IN lists,
        ranges with one or two bounds, STARTS WITH prefixes; then ordered, cut or counted."""
        r = self.rng
        n = self.fresh("n")
        label = r.choice(LABELS + MERGE_LABELS)
        key = r.choice(["k", "k", "s"])

        def value():
            v = Graphs.value(r, key) if self.chance(0.8) else r.choice([None, 1.0, 2, "a", -0.0, 3.25, True])
            return self.param(v) if self.chance(0.4) else Lit(v)
        prop = Prop(Var(n), key)
        pick = r.choice(["eq", "in", "range", "range2", "prefix", "inline"])
        node = NodePat(n, [label])
        where = None
        if pick == "eq":
            where = Bin("=", prop, value())
        elif pick == "inline":
            node = NodePat(n, [label], [(key, value())])
        elif pick == "in":
            items = [Graphs.value(r, key) for _ in range(r.randint(0, 3))] + ([None] if self.chance(0.2) else [])
            where = Bin("IN", prop, self.param(items) if self.chance(0.5) else ListLit([Lit(v) for v in items]))
        elif pick in ("range", "range2"):
            where = Bin(r.choice(["<", "<=", ">", ">="]), prop, value())
            if pick == "range2":
                where = Bin("AND", where, Bin(r.choice(["<", "<=", ">", ">="]), prop, value()))
        else:
            where = Bin("STARTS WITH", Prop(Var(n), "s"), Lit(r.choice(["", "a", "é", "日", "A", " ", "x y"])))
        if where is not None and self.chance(0.2):
            where = Bin(r.choice(["AND", "OR"]), where, self.bool_(Scope({n: "node"}), 0))
        m = Match([PathPat([node], [])], where)
        items = [(prop, "c0"), (Prop(Var(n), "s" if key == "k" else "k"), "c1")]
        shape = r.choice(["rows", "ordered", "count", "distinct"])
        if shape == "count":
            return self.finish([m, Projection("RETURN", [(Agg("count", None), "c0"), (Agg("min", prop), "c1")])])
        if shape == "ordered":
            return self.finish([m, Projection("RETURN", items, order=[("c0", self.chance(0.5))],
                                              skip=r.choice([None, 1]), limit=r.choice([None, 1, 2, 3]))])
        return self.finish([m, Projection("RETURN", items[:1] if shape == "distinct" else items,
                                          distinct=shape == "distinct")])

    def m_distinct_maps(self):
        """DISTINCT and grouping over maps, lists and Nulls."""
        r = self.rng
        sc = Scope()
        clauses = [self.match(sc, optional=self.chance(0.3))]
        nodes = sc.of("node")
        keys = []
        for i in range(r.choice([1, 1, 2])):
            pick = r.random()
            if nodes and pick < 0.4:
                keys.append(MapProj(r.choice(nodes), r.sample(["k", "s", "b", "zz"], r.randint(1, 2)), []))
            elif pick < 0.7:
                keys.append(MapLit([("a", self.any_(sc, 0)), ("b", Lit(None) if self.chance(0.4) else self.num(sc, 0))]))
            else:
                keys.append(ListLit([self.any_(sc, 0), Lit(None)] if self.chance(0.5) else [self.num(sc, 0)]))
        items = [(e, f"c{i}") for i, e in enumerate(keys)]
        if self.chance(0.5):
            items.append((Agg("count", None), "c8"))
            return self.finish(clauses + [Projection("RETURN", items)])
        if self.chance(0.4):
            w = Projection("WITH", items, distinct=True)
            return self.finish(clauses + [w, Projection("RETURN", [(Agg("count", None), "c9")])])
        return self.finish(clauses + [Projection("RETURN", items, distinct=True)])

    def m_optional_where(self):
        """OPTIONAL MATCH whose WHERE reads both the bound and the new variables: a row whose matches all
        fail the WHERE is kept once with Nulls."""
        r = self.rng
        sc = Scope()
        clauses = [self.match(sc)]
        bound = sc.of("node")
        if not bound:
            return self.finish(clauses + [Projection("RETURN", [(Agg("count", None), "c0")])])
        a = r.choice(bound)
        inner = Scope(dict(sc.kinds))
        path = self.path(inner, [], hops=r.choice([1, 1, 2]), first=a)
        new = [v for v in inner.of("node") if v not in sc.kinds]
        where = self.bool_(inner, 2)
        if new and self.chance(0.6):
            where = Bin(r.choice(["AND", "OR"]), Bin(r.choice(["<", ">=", "="]), Prop(Var(r.choice(new)), "k"),
                                                     Prop(Var(a), "k")), where)
        clauses.append(Match([path], where, True))
        ret, _ = self.projection("RETURN", inner, aggregate=self.chance(0.4))
        return self.finish(clauses + [ret])

    def m_nested_sub(self):
        """EXISTS and COUNT subqueries with a WHERE reading the outer row, inside CASE and under NOT."""
        r = self.rng
        sc = Scope()
        clauses = [self.match(sc, optional=self.chance(0.3))]
        if not sc.of("node"):
            return self.finish(clauses + [Projection("RETURN", [(Agg("count", None), "c0")])])
        sub = self.subquery(r.choice(["EXISTS", "COUNT"]), sc, 2)
        outer = r.choice(sc.of("node"))
        inner_nodes = [n.var for n in sub.paths[0].nodes[1:] if n.var]
        if inner_nodes:
            sub.where = Bin(r.choice(["<", ">", "<>"]), Prop(Var(r.choice(inner_nodes)), "k"), Prop(Var(outer), "k"))
        e = sub if sub.kind == "COUNT" else CaseExpr(None, [(Not(sub) if self.chance(0.5) else sub, Lit("yes"))],
                                                     Lit(None) if self.chance(0.5) else None)
        return self.finish(clauses + [Projection("RETURN", [(Prop(Var(outer), "k"), "c0"), (e, "c1")])])

    # ---- write shapes

    def map_value(self, sc):
        r = self.rng
        pairs = []
        for key in r.sample(["k", "s", "v", "b", "m"], r.randint(0, 3)):
            pairs.append((key, Lit(None) if self.chance(0.3) else self.entity_value(sc)))
        return MapLit(pairs)

    def m_set_map(self):
        """SET v = map and SET v += map on nodes and relationships, then a read of what was written."""
        r = self.rng
        if self.chance(0.3):
            rv = self.fresh("r")
            m = Match([PathPat([NodePat(), NodePat()], [RelPat(rv, r.sample(TYPES, r.choice([0, 1])))])])
            item = SetItem(r.choice(["replace_map", "merge_map"]), rv, expr=self.map_value(Scope({rv: "rel"})))
            clauses = [m, SetClause([item])]
            if self.chance(0.5):
                clauses.append(Projection("RETURN", [(Prop(Var(rv), "w"), "c0"), (Func("keys", [Var(rv)]), "c1")]))
            return self.finish(clauses)
        n = self.fresh("n")
        sc = Scope({n: "node"})
        m = Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.6) else [])], [])],
                  self.bool_(Scope({n: "node"}), 0) if self.chance(0.3) else None, self.chance(0.1))
        items = [SetItem(r.choice(["replace_map", "merge_map", "merge_map"]), n, expr=self.map_value(sc))]
        if self.chance(0.3):
            items.append(SetItem("label", n, r.choice(LABELS)))
        clauses = [m, SetClause(items)]
        if self.chance(0.3):
            clauses.append(SetClause([SetItem("unlabel", n, r.choice(LABELS))], remove=True))
        if self.chance(0.5):
            clauses.append(Projection("RETURN", [(Prop(Var(n), "k"), "c0"), (Func("properties", [Var(n)]), "c1")]))
        return self.finish(clauses)

    def m_foreach_set(self):
        """FOREACH over a list setting a property from the element: the last element stays."""
        r = self.rng
        n, x = self.fresh("n"), self.fresh("x")
        sc = Scope({n: "node"})
        m = Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.6) else [])], [])], None, self.chance(0.1))
        source = r.choice([self.list_(sc, 1), Lit(None), Lit(r.randint(0, 3)), ListLit([Lit(None), Lit(1)])])
        inner = sc.with_(x, "num")
        value = r.choice([Var(x), Bin("+", Func("coalesce", [Prop(Var(n), "k"), Lit(0)]), Func("coalesce", [Var(x), Lit(1)]))])
        items = [SetItem("set", n, r.choice(["k", "v"]), value)]
        if self.chance(0.3):
            items.append(SetItem("label", n, r.choice(MERGE_LABELS)))
        clauses = [m, Foreach(x, source, [SetClause(items)])]
        if self.chance(0.6):
            clauses.append(Projection("RETURN", [(Prop(Var(n), "k"), "c0"), (Prop(Var(n), "v"), "c1")]))
        _ = inner
        return self.finish(clauses)

    def m_foreach_create(self):
        """FOREACH creating a node per element, linked to the row's node."""
        r = self.rng
        n, x = self.fresh("n"), self.fresh("x")
        m = Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.6) else [])], [])])
        values = ListLit([Lit(r.choice([None, 1, 2, "a"])) for _ in range(r.randint(0, 3))])
        create = Create([PathPat([NodePat(n), NodePat(None, [r.choice(MERGE_LABELS)], [("v", Var(x))])],
                                 [RelPat(None, [r.choice(TYPES)], r.choice(["->", "<-"]))])])
        clauses = [m, Foreach(x, values, [create])]
        if self.chance(0.5):
            clauses.append(Projection("RETURN", [(Agg("count", None), "c0")]))
        return self.finish(clauses)

    def m_foreach_when(self):
        """FOREACH over CASE WHEN cond THEN [1] ELSE [] END: the updates run only where cond holds."""
        r = self.rng
        n, x = self.fresh("n"), self.fresh("x")
        sc = Scope({n: "node"})
        m = Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.5) else [])], [])])
        cond = self.bool_(sc, 1)
        source = CaseWhen(cond, ListLit([Lit(1)]), ListLit([]))
        kind = r.choice(["set", "label", "unlabel", "map"])
        if kind == "set":
            update = SetClause([SetItem("set", n, "v", self.num(sc, 1))])
        elif kind == "label":
            update = SetClause([SetItem("label", n, r.choice(MERGE_LABELS))])
        elif kind == "unlabel":
            update = SetClause([SetItem("unlabel", n, r.choice(LABELS))], remove=True)
        else:
            update = SetClause([SetItem("merge_map", n, expr=self.map_value(sc))])
        clauses = [m, Foreach(x, source, [update])]
        clauses.append(Projection("RETURN", [(Agg("count", None), "c0"), (Agg("collect", Prop(Var(n), "v")), "c1")]))
        return self.finish(clauses)

    def m_foreach_merge(self):
        """MERGE inside FOREACH: each element sees the nodes the earlier ones created."""
        r = self.rng
        x, y = self.fresh("x"), self.fresh("y")
        values = ListLit([Lit(r.choice([1, 2, 3, 1])) for _ in range(r.randint(0, 5))])
        label = r.choice(MERGE_LABELS)
        merge = Merge(PathPat([NodePat(y, [label], [("k", Var(x))])], []),
                      [SetItem("set", y, "c", Var(x))] if self.chance(0.5) else [],
                      [SetItem("set", y, "m", Bin("+", Func("coalesce", [Prop(Var(y), "m"), Lit(0)]), Lit(1)))]
                      if self.chance(0.5) else [])
        clauses = []
        if self.chance(0.4):
            n = self.fresh("n")
            clauses.append(Match([PathPat([NodePat(n, [r.choice(LABELS)])], [])]))
        clauses.append(Foreach(x, values, [merge]))
        if clauses[0] is not clauses[-1] and self.chance(0.5):
            clauses.append(Projection("RETURN", [(Agg("count", None), "c0")]))
        return self.finish(clauses)

    def m_copy_properties(self):
        """SET a = properties(b) and SET a += properties(b) between matched nodes."""
        r = self.rng
        a, b = self.fresh("a"), self.fresh("b")
        m = Match([PathPat([NodePat(a, [r.choice(LABELS)] if self.chance(0.6) else []), NodePat(b)],
                           [RelPat(None, r.sample(TYPES, r.choice([0, 1])), r.choice(["->", "-"]))])])
        src = Func("properties", [Var(b)])
        item = SetItem(r.choice(["replace_map", "merge_map"]), a, expr=src)
        clauses = [m, SetClause([item])]
        if self.chance(0.5):
            clauses.append(Projection("RETURN", [(Func("properties", [Var(a)]), "c0")]))
        return self.finish(clauses)

    def m_merge_map_sets(self):
        """MERGE with ON CREATE SET v = map and ON MATCH SET v += map."""
        r = self.rng
        x = self.fresh("x")
        node = self.merge_node(x)
        on_create = [SetItem(r.choice(["replace_map", "merge_map"]), x, expr=self.map_value(Scope()))] \
            if self.chance(0.7) else []
        on_match = [SetItem(r.choice(["replace_map", "merge_map"]), x, expr=self.map_value(Scope()))] \
            if self.chance(0.7) else []
        clauses = []
        if self.chance(0.5):
            u = self.fresh("u")
            clauses.append(Unwind(ListLit([Lit(r.randint(1, 3)) for _ in range(r.randint(1, 4))]), u))
            node = NodePat(x, [r.choice(MERGE_LABELS)], [("k", Var(u))])
        clauses.append(Merge(PathPat([node], []), on_create, on_match))
        clauses.append(Projection("RETURN", [(Func("properties", [Var(x)]), "c0")]))
        return self.finish(clauses)

    def m_alias_reads(self):
        """A write through one variable, then reads of the same entity through other variables, lists, maps
        and collected lists: every read sees the entity as the statement left it."""
        r = self.rng
        a, b, rv, l, mp = self.fresh("a"), self.fresh("b"), self.fresh("r"), self.fresh("l"), self.fresh("m")
        first = r.choice(["match", "match", "create"])
        if first == "create":
            clauses = [Create([PathPat([NodePat(a, [r.choice(MERGE_LABELS)], [("k", Lit(r.randint(0, 3)))]),
                                        NodePat(b, [r.choice(MERGE_LABELS)])], [RelPat(rv, [r.choice(TYPES)])])])]
        else:
            clauses = [Match([PathPat([self.labelled(a, 0.5), self.labelled(b, 0.3)],
                                      [RelPat(rv, r.sample(TYPES, r.choice([0, 1])), r.choice(["->", "-"]))])])]
        clauses.append(Projection("WITH", [(Var(a), a), (Var(b), b), (Var(rv), rv), (ListLit([Var(a), Var(b)]), l),
                                           (MapLit([("x", Var(b)), ("y", Var(rv))]), mp)]))
        target, key = r.choice([(a, "v"), (b, "v"), (rv, "w")])
        value = r.choice([Lit(r.randint(0, 9)), Bin("+", Func("coalesce", [Prop(Var(target), key), Lit(0)]), Lit(1))])
        clauses.append(SetClause([SetItem(r.choice(["set", "set", "merge_map"]) if target != rv else "set", target,
                                          key, value)]))
        if clauses[-1].items[0].kind == "merge_map":
            clauses[-1].items[0].expr = MapLit([(key, value)])
        reads = [Prop(Index(Var(l), Lit(0)), "v"), Prop(Index(Var(l), Lit(1)), "v"), Prop(Prop(Var(mp), "x"), "v"),
                 Prop(Prop(Var(mp), "y"), "w"), Func("properties", [Index(Var(l), Lit(r.randint(0, 1)))]),
                 Prop(Var(a), "v"), Prop(Var(b), "v"), Prop(Var(rv), "w")]
        items = [(e, f"c{i}") for i, e in enumerate(r.sample(reads, r.randint(2, 4)))]
        if self.chance(0.3):
            items = [(Agg("collect", e), a_) for e, a_ in items]
        return self.finish(clauses + [Projection("RETURN", items)])

    def m_write_then_seek(self):
        """A write, then a MATCH of the same statement that finds nodes by the label and property just
        written (an index on them, where the graph has one, must already know the write)."""
        r = self.rng
        n, m = self.fresh("n"), self.fresh("m")
        label, other = r.choice(LABELS), r.choice(LABELS + MERGE_LABELS)
        key = r.choice(["k", "k", "s"])
        value = Graphs.value(r, key)
        kind = r.choice(["set", "create", "merge", "delete", "remove", "label", "unlabel"])
        first = Match([PathPat([NodePat(n, [label] if self.chance(0.8) else [])], [])],
                      self.bool_(Scope({n: "node"}), 0) if self.chance(0.3) else None)
        if kind == "set":
            new = Bin("+", Func("coalesce", [Prop(Var(n), "k"), Lit(0)]), Lit(r.randint(1, 5))) if key == "k" else \
                Func("toUpper", [Func("coalesce", [Prop(Var(n), "s"), Lit("q")])])
            writes = [first, SetClause([SetItem("set", n, key, new)])]
            value = r.choice([value, 5, 6, "A", "Q"])
        elif kind == "create":
            writes = [Create([PathPat([NodePat(None, [label], [(key, Lit(value))])], [])])]
        elif kind == "merge":
            writes = [Merge(PathPat([NodePat(n, [label], [(key, Lit(value))])], []))]
        elif kind == "delete":
            first.where = Bin("=", Prop(Var(n), key), Lit(value))
            writes = [first, Delete([n], True)]
        elif kind == "remove":
            writes = [first, SetClause([SetItem("remove", n, key)], remove=True)]
        elif kind == "label":
            writes = [first, SetClause([SetItem("label", n, other)])]
            label = other
        else:
            writes = [first, SetClause([SetItem("unlabel", n, label)], remove=True)]
        seek = Bin(r.choice(["=", "=", "<", ">=", "<>"]), Prop(Var(m), key), Lit(value))
        if self.chance(0.2):
            seek = IsNull(Prop(Var(m), key), True)
        clauses = writes + [Projection("WITH", [(Agg("count", None), "c")]),
                            Match([PathPat([NodePat(m, [label])], [])], seek),
                            Projection("RETURN", [(Var("c"), "c0"), (Agg("count", None), "c1"),
                                                  (Agg("collect", Prop(Var(m), key)), "c2")])]
        return self.finish(clauses)

    def m_unwind_rows(self):
        """UNWIND $rows AS row MERGE (n:X {k: row.k}) SET n += row (or SET n = row, or CREATE from the row's
        map): rows given as a parameter list of maps, some repeating a key."""
        r = self.rng
        rows = []
        for _ in range(r.randint(0, 5)):
            row = {"k": r.choice([1, 2, 3, 1, None]) if self.chance(0.9) else r.choice(["a", 1.0])}
            for key in r.sample(["v", "s", "w"], r.randint(0, 2)):
                row[key] = r.choice([None, 0, 7, "t", [1, 2], 2.5, True])
            rows.append(row)
        u, n = self.fresh("row"), self.fresh("n")
        label = r.choice(MERGE_LABELS)
        clauses = [Unwind(self.param(rows), u)]
        shape = r.choice(["merge", "merge", "create"])
        if shape == "create":
            clauses.append(Create([PathPat([NodePat(n, [label])], [])]))
            clauses.append(SetClause([SetItem(r.choice(["merge_map", "replace_map"]), n, expr=Var(u))]))
        else:
            clauses.append(Merge(PathPat([NodePat(n, [label], [("k", Prop(Var(u), "k"))])], [])))
            clauses.append(SetClause([SetItem(r.choice(["merge_map", "merge_map", "replace_map"]), n, expr=Var(u))]))
        if self.chance(0.6):
            clauses.append(Projection("RETURN", [(Agg("count", None), "c0"),
                                                 (Agg("collect", Func("properties", [Var(n)])), "c1")]))
        return self.finish(clauses)

    def m_call_in_tx(self):
        """CALL { ... } IN TRANSACTIONS over an UNWIND list, in batches, with a body that may fail (a division
        by zero) under each ON ERROR mode; or over matched nodes one row per batch."""
        r = self.rng
        x, y = self.fresh("x"), self.fresh("y")
        on_error = r.choice([None, "CONTINUE", "CONTINUE", "BREAK", "FAIL"])
        if self.chance(0.3):
            n = self.fresh("n")
            m = Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.6) else [])], [])])
            body = [SetClause([SetItem("set", n, "v", Bin("/", Lit(12), Func("coalesce", [Prop(Var(n), "w"),
                                                                                          Lit(r.choice([0, 1]))])))])]
            call = CallSub([n], [body], scoped=self.chance(0.5), in_tx=True, batch=1,
                           on_error=on_error if on_error != "BREAK" else "CONTINUE")
            return self.finish([m, call, Projection("RETURN", [(Agg("count", None), "c0"),
                                                               (Agg("collect", Prop(Var(n), "v")), "c1")])])
        values = [r.choice([0, 1, 2, 3, 4, -2]) for _ in range(r.randint(0, 6))]
        label = r.choice(MERGE_LABELS)
        if self.chance(0.6):
            body = [Create([PathPat([NodePat(y, [label], [("v", Bin("/", Lit(12), Var(x))), ("k", Var(x))])], [])])]
        else:
            body = [Merge(PathPat([NodePat(y, [label], [("k", Var(x))])], []),
                          [SetItem("set", y, "v", Bin("/", Lit(12), Var(x)))],
                          [SetItem("set", y, "m", Bin("+", Func("coalesce", [Prop(Var(y), "m"), Lit(0)]), Lit(1)))])]
        if on_error in (None, "FAIL") and self.chance(0.5):
            body.append(Projection("RETURN", [(Prop(Var(y), "v"), self.fresh("z"))]))
        call = CallSub([x], [body], scoped=self.chance(0.5), in_tx=True,
                       batch=r.choice([None, 1, 2, 3]), on_error=on_error)
        clauses = [Unwind(ListLit([Lit(v) for v in values]), x), call]
        ret = [(Agg("count", None), "c0")]
        if call.yields():
            ret.append((Agg("collect", Var(call.yields()[0])), "c1"))
        return self.finish(clauses + [Projection("RETURN", ret)])

    def m_call_write(self):
        """A CALL subquery that sets a property of the imported node and returns a count."""
        r = self.rng
        n = self.fresh("n")
        m = Match([PathPat([NodePat(n, [r.choice(LABELS)] if self.chance(0.6) else [])], [])])
        c = self.fresh("y")
        body = [SetClause([SetItem("set", n, "v", Bin("+", Func("coalesce", [Prop(Var(n), "k"), Lit(0)]), Lit(1)))]),
                Projection("RETURN", [(Agg("count", None), c)])]
        return self.finish([m, CallSub([n], [body], scoped=self.chance(0.5)),
                            Projection("RETURN", [(Agg("sum", Var(c)), "c0"), (Agg("sum", Prop(Var(n), "v")), "c1")])])


# ---------------------------------------------------------------------------------------------
# running a case against the engine

def _num_key(v):
    if isinstance(v, float):
        if math.isnan(v):
            return ("f", "nan")
        if math.isinf(v):
            return ("f", v)
        return ("f", float(f"{v:.9g}") + 0.0)
    return ("i", v)


def _nested_bag(v):
    """Whether a list holds, at some depth, a Bag (collect over collected lists)."""
    return isinstance(v, list) and any(isinstance(x, Bag) or _nested_bag(x) for x in v)


def canon_model(v, bag=False):
    """A hashable, order-free form of a model value, floats rounded for the comparison. `bag` "deep"
    sorts the lists at every depth."""
    if v is None:
        return ("z",)
    if isinstance(v, bool):
        return ("b", v)
    if is_num(v):
        return _num_key(v)
    if isinstance(v, str):
        return ("s", v)
    if isinstance(v, DateVal):
        return ("s", v.d.isoformat())  # the binding hands dates over as ISO texts
    if isinstance(v, Node):
        return ("n", v.id)
    if isinstance(v, Rel):
        return ("r", v.id)
    if isinstance(v, list):
        items = [canon_model(x, "deep" if bag == "deep" else False) for x in v]
        if isinstance(v, Bag) or bag:
            items.sort(key=repr)
        return ("l", tuple(items))
    if isinstance(v, dict):
        return ("m", tuple(sorted((k, canon_model(x)) for k, x in v.items())))
    raise TypeError(v)


class EngineIds:
    """Engine identifiers of the model's nodes and relationships."""

    def __init__(self):
        self.nodes, self.rels = {}, {}

    def node(self, eid):
        return self.nodes.get(eid, ("new", eid))

    def rel(self, eid):
        return self.rels.get(eid, ("new", eid))


def canon_engine(v, ids, bag=False):
    if v is None:
        return ("z",)
    if isinstance(v, bool):
        return ("b", v)
    if isinstance(v, (int, float)):
        return _num_key(v)
    if isinstance(v, str):
        return ("s", v)
    if isinstance(v, list):
        items = [canon_engine(x, ids, "deep" if bag == "deep" else False) for x in v]
        if bag:
            items.sort(key=repr)
        return ("l", tuple(items))
    if isinstance(v, dict):
        if "_labels" in v and "_id" in v:
            return ("n", ids.node(v["_id"]))
        if "_type" in v and "_id" in v:
            return ("r", ids.rel(v["_id"]))
        return ("m", tuple(sorted((k, canon_engine(x, ids)) for k, x in v.items())))
    return ("?", repr(v))


def _multiset(items):
    out = {}
    for i in items:
        out[i] = out.get(i, 0) + 1
    return out


def _sub_multiset(small, big):
    return all(big.get(k, 0) >= n for k, n in small.items())


class Mismatch(Exception):
    def __init__(self, what, expected, got):
        super().__init__(what)
        self.what, self.expected, self.got = what, expected, got


def compare_rows(columns, groups, eng_columns, eng_rows, ids, star):
    if (set(eng_columns) != set(columns)) if star else (eng_columns != columns):
        raise Mismatch("columns", columns, eng_columns)
    bag_cols = {c for c in columns for members, _ in groups for r in members if isinstance(r.get(c), Bag)}
    # a list of Bags is compared with the lists sorted at every depth
    deep_cols = {c for c in columns for members, _ in groups for r in members if _nested_bag(r.get(c))}

    def shape(c):
        return "deep" if c in deep_cols else c in bag_cols

    def model_row(r):
        return tuple(canon_model(r[c], shape(c)) for c in columns)

    def engine_row(r):
        return tuple(canon_engine(r.get(c, "<missing>"), ids, shape(c)) for c in columns)

    expected_count = sum(take for _, take in groups)
    got = [engine_row(r) for r in eng_rows]
    if len(got) != expected_count:
        raise Mismatch("row count", expected_count, len(got))
    pos = 0
    for members, take in groups:
        want = _multiset(model_row(r) for r in members)
        have = _multiset(got[pos:pos + take])
        pos += take
        if not (_sub_multiset(have, want) if take < len(members) else have == want):
            raise Mismatch("rows", sorted(want, key=repr), sorted(have, key=repr))


def model_graph_canon(g, old_nodes):
    def ident(nid):
        labels, props = g.nodes[nid]
        if nid < old_nodes:
            return ("old", nid)
        return ("new", tuple(sorted(labels)), canon_model(props))

    nodes = _multiset((ident(i), tuple(sorted(l)), canon_model(p)) for i, (l, p) in g.nodes.items())
    rels = _multiset((t, canon_model(p), ident(s), ident(d)) for t, s, d, p in g.rels.values())
    return nodes, rels


def engine_graph_canon(tx, ids):
    enodes = {}
    for row in tx.execute("MATCH (n) RETURN n").data():
        n = row["n"]
        props = {k: v for k, v in n.items() if not k.startswith("_")}
        enodes[n["_id"]] = (tuple(sorted(n["_labels"])), canon_engine(props, ids))

    def ident(eid):
        if eid in ids.nodes:
            return ("old", ids.nodes[eid])
        labels, props = enodes[eid]
        return ("new", labels, props)

    nodes = _multiset((ident(i), l, p) for i, (l, p) in enodes.items())
    rels = []
    for row in tx.execute("MATCH ()-[r]->() RETURN r").data():
        r = row["r"]
        props = {k: v for k, v in r.items() if not k.startswith("_")}
        rels.append((r["_type"], canon_engine(props, ids), ident(r["_source"]), ident(r["_target"])))
    return nodes, _multiset(rels)


class Case:
    """A graph, its indexes and one statement."""

    def __init__(self, graph, indexes, query, write):
        self.graph, self.indexes, self.query, self.write = graph, indexes, query, write

    def reproduction(self):
        lines = graph_statements(self.graph, self.indexes)
        lines.append(self.query.render() + (f"   /* parameters {self.query.params} */" if self.query.params else ""))
        return lines


def load(pelmanor, path, graph, indexes):
    """Open a new database at `path` holding `graph`; returns (database, engine ids)."""
    db = pelmanor.open(path)
    ids = EngineIds()
    with db.begin() as tx:
        if len(graph.nodes) > 2000 and not graph.rels:
            # a large graph of nodes alone goes in by parts
            for text in graph_statements(Graph(), indexes):
                tx.execute(text)
            nodes = list(graph.nodes)
            for start in range(0, len(nodes), 2000):
                part = nodes[start:start + 2000]
                text = "CREATE " + ", ".join(NodePat(f"n{i}", graph.nodes[i][0], [(k, Lit(v)) for k, v in
                                                                                  graph.nodes[i][1].items()]).render()
                                             for i in part)
                row = tx.execute(text + " RETURN " + ", ".join(f"id(n{i}) AS n{i}" for i in part)).data()[0]
                ids.nodes.update({row[f"n{i}"]: i for i in part})
            return db, ids
        statements = graph_statements(graph, indexes)
        for text in statements:
            r = tx.execute(text)
        if graph.nodes or graph.rels:
            row = r.data()[0]
            ids.nodes = {row[f"n{i}"]: i for i in graph.nodes}
            ids.rels = {row[f"r{i}"]: i for i in graph.rels}
    return db, ids


def check(pelmanor, db, ids, case):
    """Run one statement in its own transaction (aborted afterwards) and compare it with the model.
    Returns "ok", "undetermined" or raises Mismatch."""
    q = case.query
    g = case.graph.copy()
    try:
        columns, groups, stats = q.run(g)
        expected_error = "not defined" if getattr(q, "semantic_error", False) else None
    except Undetermined:
        return "undetermined"
    except ModelError as e:
        if getattr(q, "semantic_error", False):
            expected_error = "not defined"
        else:
            expected_error = str(e)
        columns = groups = stats = None
    tx = db.begin()
    try:
        try:
            r = tx.execute(q.render(), q.params or None)
        except pelmanor.PelmanorError as e:
            if expected_error is None:
                raise Mismatch("error", "a result", str(e))
            if expected_error == "not defined" and "not defined" not in str(e):
                raise Mismatch("error", "Variable ... not defined", str(e))
            return "ok"
        if expected_error is not None:
            raise Mismatch("no error", expected_error, r.data())
        star = any(isinstance(c, Projection) and c.star for c in q.clauses)
        compare_rows(columns, groups, r.columns, r.data(), ids, star)
        if case.write:
            if dict(stats) != dict(r.stats):
                raise Mismatch("stats", dict(stats), dict(r.stats))
            want = model_graph_canon(g, case.graph.next_node)
            have = engine_graph_canon(tx, ids)
            if want[0] != have[0]:
                raise Mismatch("nodes after the write", sorted(want[0].items(), key=repr),
                               sorted(have[0].items(), key=repr))
            if want[1] != have[1]:
                raise Mismatch("relationships after the write", sorted(want[1].items(), key=repr),
                               sorted(have[1].items(), key=repr))
        return "ok"
    finally:
        tx.abort()


def generate_cases(seed, graphs, per_graph, write_share=0.3, wide=0, more=0, big=0, scan=0):
    """Yield (graph, indexes, [(query, write)]) for `graphs` random graphs; each graph also gets `wide`
    statements of the wider generator and `more` of MoreGen, each drawn from a stream of its own. Then `big`
    graphs of 40 to 70 nodes (large enough for the parallel pipelines of deeper patterns) with `more`
    statements of MoreGen each, from a fourth stream. Then, when `scan` is set, one graph of `scan` nodes without
    relationships (large enough for the parallel scans of single-node statements) with `more` statements
    over single nodes."""
    rng = random.Random(seed)
    wide_rng = random.Random(f"wide {seed}")
    more_rng = random.Random(f"more {seed}")
    for _ in range(graphs):
        graph, indexes = Graphs.make(rng)
        statements = []
        for _ in range(per_graph):
            gen = QueryGen(rng)
            write = rng.random() < write_share
            statements.append((gen.write_query() if write else gen.read_query(), write))
        for _ in range(wide):
            gen = QueryGen(wide_rng, wide=True)
            write = wide_rng.random() < write_share
            statements.append((gen.write_query() if write else gen.read_query(), write))
        for _ in range(more):
            gen = MoreGen(more_rng)
            write = more_rng.random() < write_share
            statements.append((gen.write_query() if write else gen.read_query(), write))
        yield graph, indexes, statements
    big_rng = random.Random(f"big {seed}")
    for _ in range(big):
        graph, indexes = Graphs.make(big_rng, size=big_rng.randint(40, 70))
        statements = []
        for _ in range(more):
            gen = MoreGen(big_rng)
            write = big_rng.random() < write_share
            statements.append((gen.write_query() if write else gen.read_query(), write))
        yield graph, indexes, statements
    if scan:
        scan_rng = random.Random(f"scan {seed}")
        graph, indexes = Graphs.make(scan_rng, size=scan)
        graph.rels = {}
        yield graph, indexes, [(MoreGen(scan_rng).scan_query(), False) for _ in range(more)]


def run_seed(pelmanor, workdir, seed, graphs, per_graph, on_mismatch=None, wide=0, more=0, big=0, scan=0):
    """Check every case of one seed; returns (counts, mismatches) where each mismatch is
    (case, Mismatch)."""
    import os
    counts = {"ok": 0, "undetermined": 0, "mismatch": 0}
    found = []
    for gi, (graph, indexes, statements) in enumerate(generate_cases(seed, graphs, per_graph, wide=wide, more=more, big=big, scan=scan)):
        path = os.path.join(workdir, f"s{seed}_g{gi}.pmdb")
        db, ids = load(pelmanor, path, graph, indexes)
        try:
            for query, write in statements:
                case = Case(graph, indexes, query, write)
                try:
                    counts[check(pelmanor, db, ids, case)] += 1
                except Mismatch as m:
                    counts["mismatch"] += 1
                    found.append((case, m))
                    if on_mismatch:
                        on_mismatch(case, m)
        finally:
            db.close()
            remove_database(path)
    return counts, found


def remove_database(path):
    """Deletes a closed database's files (the data file and its siblings: log segments, lock), so a
    long run holds one graph's files at a time."""
    import glob
    import os
    for name in glob.glob(glob.escape(path) + "*"):
        if os.path.isfile(name):
            os.remove(name)
