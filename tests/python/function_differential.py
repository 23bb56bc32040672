"""Differential check of the extended function library against Python references on random inputs:
text distances and similarity, case and word functions, padding, joining, formatting, regular
expressions, character access, collection aggregates, set operations, reshaping and ordering, map
functions, number formatting and parsing, date functions on epoch milliseconds and JSON conversion.

Each family below names a function call, a generator of random arguments and a Python reference.
`check_families(pelmanor, db, rng, rounds)` evaluates every family on `rounds` random argument lists in
one statement per family (one per case when the batch fails) and answers the mismatches, each a dict
with the call, the arguments, what the reference expects and what the engine answered.

The references follow the engine's definitions where they differ from Python's habits: equality
makes the Integer 1 and the Float 1.0 one value but never a Boolean and a number; values order as
maps, lists, texts, Booleans, numbers, null; characters are Unicode scalar values; regular
expressions are ASCII-classed (\\d, \\w, \\s) as in the engine's pattern library.
"""

import base64
import datetime
import decimal
import hashlib
import itertools
import json
import math
import re
import struct

import numpy
import regex as uregex
from zoneinfo import ZoneInfo


class Fails:
    """The reference's answer for a call that must fail with an error whose text contains `text`."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return f"Fails({self.text!r})"


class Satisfies:
    """The reference's answer where several texts are right: any answer for which `test` holds."""

    def __init__(self, test, description):
        self.test, self.description = test, description

    def __repr__(self):
        return f"Satisfies({self.description!r})"


def type_name(v):
    if isinstance(v, bool):
        return "BOOLEAN"
    if isinstance(v, int):
        return "INTEGER"
    if isinstance(v, float):
        return "FLOAT"
    if isinstance(v, str):
        return "STRING"
    if isinstance(v, list):
        return "LIST"
    if isinstance(v, dict):
        return "MAP"
    raise TypeError(v)


# ---- value semantics ---------------------------------------------------------------------------------

def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def equal(a, b):
    if a is None or b is None:
        return a is None and b is None
    if is_number(a) and is_number(b):
        return a == b
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(equal(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(equal(a[k], b[k]) for k in a)
    return a == b


def order_key(v):
    if isinstance(v, dict):
        return (0, sorted((k, order_key(x)) for k, x in v.items()))
    if isinstance(v, list):
        return (1, [order_key(x) for x in v])
    if isinstance(v, str):
        return (2, v.encode())
    if isinstance(v, bool):
        return (3, v)
    if is_number(v):
        return (5, 0) if math.isnan(v) else (4, v)
    return (6, 0)


def compare(a, b):
    ka, kb = order_key(a), order_key(b)
    return (ka > kb) - (ka < kb)


def distinct(values):
    out = []
    for v in values:
        if not any(equal(k, v) for k in out):
            out.append(v)
    return out


def same(expected, got, tol=1e-12):
    """Strict comparison of a reference answer with the engine's: kinds must agree (an Integer is no
    Float), floats agree to `tol` relative, and a zero's sign counts."""
    if isinstance(expected, Fails):
        return isinstance(got, Fails) and expected.text in got.text
    if isinstance(expected, Satisfies):
        return not isinstance(got, Fails) and expected.test(got)
    if isinstance(got, Fails) or (expected is None) != (got is None):
        return False
    if expected is None:
        return True
    if isinstance(expected, float):
        if not isinstance(got, float):
            return False
        if math.isnan(expected):
            return math.isnan(got)
        if expected == 0 and got == 0:
            return math.copysign(1, expected) == math.copysign(1, got)
        return math.isclose(expected, got, rel_tol=tol, abs_tol=0 if tol < 1e-9 else tol)
    if type(expected) is not type(got):
        return False
    if isinstance(expected, list):
        return len(expected) == len(got) and all(same(x, y, tol) for x, y in zip(expected, got))
    if isinstance(expected, dict):
        return expected.keys() == got.keys() and all(same(expected[k], got[k], tol) for k in expected)
    return expected == got


def int_arg(v, default):
    """The integer argument rule: an Integer as is, a Float truncated and saturated, NaN 0."""
    if isinstance(v, bool) or v is None:
        return default
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        if math.isnan(v):
            return 0
        if v >= 2.0 ** 63:
            return 2 ** 63 - 1
        if v < -2.0 ** 63:
            return -2 ** 63
        return int(v)
    return default


def display(v):
    """The engine's one text form of a value: texts in double quotes, no exponent in floats."""
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return float_text(v)
    if isinstance(v, str):
        return '"' + v + '"'
    if isinstance(v, list):
        return "[" + ", ".join(display(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(f"{k}: {display(x)}" for k, x in sorted(v.items(), key=lambda e: e[0].encode())) + "}"
    raise TypeError(v)


def render(v):
    """A text as it is, any other value in its display form (value_to_string)."""
    return v if isinstance(v, str) else display(v)


def float_text(v):
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    if v == int(v):
        return ("-" if math.copysign(1, v) < 0 and v == 0 else "") + str(int(v)) + ".0"
    return format(decimal.Decimal(repr(v)), "f")


def checked(x):
    """A 64-bit integer result, or the overflow error."""
    return x if -2 ** 63 <= x < 2 ** 63 else Fails("long overflow")


def truncated_division(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


# ---- random inputs -----------------------------------------------------------------------------------

ALPHABET = ("aabcdeABCDE xyz01239 ,.-_!?'" "\t" "éÉßİΣσςЖж中😀\u0301٣²Ⅻǅ$%")


def text(rng, lo=0, hi=8, alphabet=ALPHABET):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(lo, hi)))


def scalar(rng):
    return rng.choice([
        lambda: rng.randint(-3, 5), lambda: rng.randint(-3, 5), lambda: float(rng.randint(-2, 3)),
        lambda: rng.choice([0.5, -1.5, 2.25, -0.0, 1e-7, 1e21, -1e300, 123456789.125, math.nan, math.inf]),
        lambda: rng.choice(["a", "b", "A", "1", "", "é"]),
        lambda: None, lambda: rng.choice([True, False]), lambda: [rng.randint(0, 2) for _ in range(rng.randint(0, 2))],
    ])()


def value_list(rng, hi=7):
    return [scalar(rng) for _ in range(rng.randint(0, hi))]


def number_list(rng, hi=7):
    return [rng.choice([rng.randint(-5, 9), rng.uniform(-5, 9), 0.5, "x", None]) for _ in range(rng.randint(0, hi))]


def count_arg(rng):
    return rng.choice([rng.randint(-2, 6), rng.randint(-2, 6), 2.9, -0.5, "x", None])


# ---- text references -------------------------------------------------------------------------------

def two_texts(f):
    def ref(a, b, *rest):
        if not (isinstance(a, str) and isinstance(b, str)):
            return None
        try:
            return f(a, b, *rest)
        except re.error:  # the pattern does not compile
            return Fails("invalid regex: ")
    return ref


def first_of_kind(kind, kind_name):
    """A reference whose first argument must be of `kind`: Null answers Null, another kind fails."""
    def wrap(f):
        def ref(a, *rest):
            if a is None:
                return None
            if not isinstance(a, kind):
                return Fails(f"expected a {kind_name} argument, got {type_name(a)}")
            return f(a, *rest)
        return ref
    return wrap


one_text = first_of_kind(str, "STRING")
one_list = first_of_kind(list, "LIST")


def levenshtein(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        new = [i]
        for j in range(1, len(b) + 1):
            new.append(min(new[j - 1] + 1, row[j] + 1, row[j - 1] + (a[i - 1] != b[j - 1])))
        row = new
    return row[-1]


def jaro_winkler_distance(a, b):
    la, lb = len(a), len(b)
    if la == 0:
        j = 1.0 if lb == 0 else 0.0
    elif lb == 0:
        j = 0.0
    else:
        w = max(max(la, lb) // 2 - 1, 0)
        matched = [False] * lb
        pairs = []
        for i in range(la):
            for k in range(max(0, i - w), min(lb, i + w + 1)):
                if not matched[k] and b[k] == a[i]:
                    matched[k] = True
                    pairs.append((i, k))
                    break
        m = len(pairs)
        if m == 0:
            j = 0.0
        else:
            b_chars = [b[k] for k in range(lb) if matched[k]]
            t = 0.5 * sum(a[i] != c for (i, _), c in zip(pairs, b_chars))
            j = ((m / lb + m / la) + (m - t) / m) / 3
    prefix = 0
    while prefix < min(4, la, lb) and a[prefix] == b[prefix]:
        prefix += 1
    p = [0.0, 0.1, 0.2, 0.30000000000000004, 0.4][prefix]
    return 1 - ((1 - j) * p + j)


def sorensen_dice(a, b):
    def bigrams(s):
        s = s.lower()
        return [(s[i], s[i + 1]) for i in range(len(s) - 1)]
    x, y = bigrams(a), bigrams(b)
    if not x and not y:
        return 1.0
    if not x or not y:
        return 0.0
    free = [True] * len(y)
    c = 0
    for g in x:
        for k, h in enumerate(y):
            if free[k] and h == g:
                free[k] = False
                c += 1
                break
    return (c * 2.0) / (len(x) + len(y))


def fuzzy_match(a, b):
    n = len(a)
    allowed = 0 if n < 3 else 1 if n <= 4 else 2
    return levenshtein(a, b) <= allowed


def alnum(c):
    return c.isascii() and c.isalnum() or bool(uregex.match(r"[\p{Alphabetic}\p{N}]", c))


def upper_letter(c):
    return bool(uregex.match(r"\p{Uppercase}", c))


def lower_letter(c):
    return bool(uregex.match(r"\p{Lowercase}", c))


def runs(s, word=alnum):
    out, cur = [], ""
    for c in s:
        if word(c):
            cur += c
        elif cur:
            out.append(cur)
            cur = ""
    if cur:
        out.append(cur)
    return out


def capitalize_first(s):
    return s[:1].upper() + s[1:] if s else s


def camel(s, upper_first):
    words = [w.lower() for w in runs(s)]
    return "".join(capitalize_first(w) if (upper_first or i > 0) else w for i, w in enumerate(words))


def hyphen_case(s):
    words = []
    for r in runs(s):
        cur = r[0]
        for prev, c in zip(r, r[1:]):
            if upper_letter(c) and lower_letter(prev):
                words.append(cur)
                cur = c
            else:
                cur += c
        words.append(cur)
    return "-".join("".join(c.lower()[:1] for c in w) for w in words)


def swapcase(s):
    return "".join(c.lower()[:1] if upper_letter(c) else c.upper()[:1] for c in s)


def pad(left):
    def ref(s, count, padding):
        n = max(int_arg(count, 0), 0)
        ch = (padding[:1] or " ") if isinstance(padding, str) else " "
        if s is None:
            return None
        if not isinstance(s, str):
            return Fails(f"expected a STRING argument, got {type_name(s)}")
        fill = ch * max(n - len(s), 0)
        return fill + s if left else s + fill
    return ref


def slug(s, delimiter):
    delimiter = delimiter if isinstance(delimiter, str) else "-"
    if s is None:
        return None
    if not isinstance(s, str):
        return Fails(f"expected a STRING argument, got {type_name(s)}")
    return uregex.sub(r"[^\p{Alphabetic}\p{N}_a-zA-Z0-9]+", lambda _: delimiter, s)


def join(values, delimiter):
    if values is None:
        return None
    if not isinstance(values, list):
        return Fails(f"expected a LIST argument, got {type_name(values)}")
    return (delimiter if isinstance(delimiter, str) else "").join(render(v) for v in values)


def text_format(fmt, params):
    if not isinstance(fmt, str):
        return None
    params = params if isinstance(params, list) else []
    out, i, cursor = [], 0, 0
    while i < len(fmt):
        c = fmt[i]
        if c != "%" or i == len(fmt) - 1:
            out.append(c)
            i += 1
            continue
        d = fmt[i + 1]
        i += 2
        if d == "%":
            out.append("%")
            continue
        if d not in "dfs":
            out.append(c + d)
            continue
        p = params[cursor] if cursor < len(params) else None
        cursor += 1
        if d == "d":
            out.append(str(int_arg(float(p), 0) if is_number(p) else 0))
        elif d == "f":
            x = float(p) if is_number(p) else 0.0
            out.append("NaN" if math.isnan(x) else ("inf" if x > 0 else "-inf") if math.isinf(x) else f"{x:.6f}")
        else:
            out.append(render(p))
    return "".join(out)


PATTERNS = ["(", "a[", "[0-9]+", ",", "a|b", r"(\w)(\d)?", r"\s+", "(x)|(a)", "é+", "[A-Z][a-z]*", r"(\d)(\d)", "[^a-z]+"]
REPLACEMENTS = ["-", "$1", "<$2$1>", "$$", "", "$1a", "$9", "é"]


def matches(s, pattern):
    return list(re.finditer(pattern, s, re.ASCII))


def regex_split(s, pattern):
    out, last = [], 0
    for m in matches(s, pattern):
        out.append(s[last:m.start()])
        last = m.end()
    return out + [s[last:]]


def regex_replace(s, pattern, replacement, rewrite_numbers=True):
    """Every match replaced by the template: $n and ${n} a group by number, $name and ${name} by name
    (the longest run of letters, digits and underscores), $$ one dollar sign; a missing group or one
    that did not take part inserts nothing. apoc.text.replace first turns $ followed by digits into ${n}."""
    replacement = replacement if isinstance(replacement, str) else ""
    if rewrite_numbers:
        replacement = re.sub(r"\$(\d+)", r"${\1}", replacement)

    def group(m, ref):
        if ref.isdigit() and ref.isascii():
            g = int(ref)
            return (m.group(g) or "") if g <= m.re.groups else ""
        return (m.group(ref) or "") if ref in m.re.groupindex else ""

    def expand(m):
        out, i = [], 0
        while i < len(replacement):
            c = replacement[i]
            rest = replacement[i + 1:]
            braced = re.match(r"\{([A-Za-z0-9_]+)\}", rest)
            bare = re.match(r"[A-Za-z0-9_]+", rest)
            if c == "$" and rest.startswith("$"):
                out.append("$")
                i += 2
            elif c == "$" and braced:
                out.append(group(m, braced.group(1)))
                i += 1 + braced.end()
            elif c == "$" and bare:
                out.append(group(m, bare.group(0)))
                i += 1 + bare.end()
            else:
                out.append(c)
                i += 1
        return "".join(out)
    return re.sub(pattern, expand, s, flags=re.ASCII)


def regex_groups_by_name(s, pattern):
    out = []
    for m in matches(s, pattern):
        out.append({"group": m.group(0), "matches": {k: v for k, v in m.groupdict().items() if v is not None}})
    return out


NAMED_PATTERNS = [r"(?P<key>\w+)=(?P<val>\w*)", r"(?P<d>\d)|(?P<x>x)", r"(?P<a>a)(b)?", "[0-9]"]
NAMED_REPLACEMENTS = ["<$key>", "${val}${key}", "$d$x", "$keyx", "$$key", "${2}", "$0!", "x$"]


def regex_groups(s, pattern):
    return [[m.group(0)] + [m.group(g) for g in range(1, m.re.groups + 1)] for m in matches(s, pattern)]


def char_at(s, pos):
    p = int_arg(pos, 0)
    if s is None:
        return None
    if not isinstance(s, str):
        return Fails(f"expected a STRING argument, got {type_name(s)}")
    return ord(s[p]) if 0 <= p < len(s) else None


def hex_char_at(s, pos):
    p = max(int_arg(pos, 0), 0)
    if s is None:
        return None
    if not isinstance(s, str):
        return Fails(f"expected a STRING argument, got {type_name(s)}")
    return f"{ord(s[p]):02X}" if p < len(s) else None


def code(v):
    if isinstance(v, bool) or not isinstance(v, int):
        return None
    v &= 0xFFFFFFFF
    return chr(v) if v <= 0x10FFFF and not 0xD800 <= v <= 0xDFFF else None


def hex_value(v):
    if isinstance(v, bool) or not isinstance(v, int):
        return None
    return f"{v & 0xFFFFFFFFFFFFFFFF:02X}"


def index_of(s, lookup, start):
    f = max(int_arg(start, 0), 0)
    n, k = len(s), len(lookup)
    if k == 0:
        return min(f, n)
    if f + k > n:
        return -1
    return next((p for p in range(f, n - k + 1) if s[p:p + k] == lookup), -1)


def indexes_of(s, lookup):
    n, k = len(s), len(lookup)
    if k == 0 or n < k:
        return []
    return [p for p in range(n - k + 1) if s[p:p + k] == lookup]


def text_arg(rng):
    return rng.choice([text(rng)] * 8 + [None, 12, 1.5])


def pattern_text(rng):
    return text(rng, 0, 10, "ab,x 0123AZaé\tqQ")


TEXT_FAMILIES = [
    ("apoc.text.levenshteinDistance", lambda r: [text(r, 0, 20, "abé😀"), text(r, 0, 20, "abé😀")], two_texts(levenshtein)),
    ("apoc.text.distance", lambda r: [text(r), text(r, 0, 3)], two_texts(levenshtein)),
    ("apoc.text.jaroWinklerDistance", lambda r: [text(r, 0, 16, "abcdé"), text(r, 0, 16, "abcdé")],
     two_texts(jaro_winkler_distance)),
    ("apoc.text.jaroWinklerDistance", lambda r: [text_arg(r), text_arg(r)], two_texts(jaro_winkler_distance)),
    ("apoc.text.sorensenDiceSimilarity", lambda r: [text(r, 0, 6, "abAB ΣσςİI"), text(r, 0, 6, "abAB ΣσςiI")],
     two_texts(sorensen_dice)),
    ("apoc.text.fuzzyMatch", lambda r: [text(r, 0, 7, "abcA"), text(r, 0, 7, "abcA")], two_texts(fuzzy_match)),
    ("apoc.text.capitalize", lambda r: [text_arg(r)], one_text(capitalize_first)),
    ("apoc.text.decapitalize", lambda r: [text_arg(r)], one_text(lambda s: s[:1].lower() + s[1:])),
    ("apoc.text.decapitalizeAll", lambda r: [text_arg(r)],
     one_text(lambda s: " ".join(w[:1].lower() + w[1:] for w in s.split(" ")))),
    ("apoc.text.swapCase", lambda r: [text_arg(r)], one_text(swapcase)),
    ("apoc.text.camelCase", lambda r: [text_arg(r)], one_text(lambda s: camel(s, False))),
    ("apoc.text.upperCamelCase", lambda r: [text_arg(r)], one_text(lambda s: camel(s, True))),
    ("apoc.text.snakeCase", lambda r: [text_arg(r)], one_text(hyphen_case)),
    ("apoc.text.toUpperCase", lambda r: [text_arg(r)], one_text(lambda s: hyphen_case(s).replace("-", "_").upper())),
    ("apoc.text.clean", lambda r: [text_arg(r)],
     one_text(lambda s: "".join(c.lower() for c in s if c.isascii() and c.isalnum()))),
    ("apoc.text.lpad", lambda r: [text_arg(r), count_arg(r), r.choice(["*", "", "xy", "é", None, 3])], pad(True)),
    ("apoc.text.rpad", lambda r: [text_arg(r), count_arg(r), r.choice(["*", "", "xy", "é", None, 3])], pad(False)),
    ("apoc.text.repeat", lambda r: [text_arg(r), count_arg(r)],
     lambda s, n: one_text(lambda t: t * max(int_arg(n, 0), 0))(s)),
    ("apoc.text.slug", lambda r: [text_arg(r), r.choice(["-", "", "_", "+/", None, 1])], slug),
    ("apoc.text.join", lambda r: [r.choice([[text(r) for _ in range(r.randint(0, 4))],
                                            [r.randint(-2, 9), None, 2.5, "x", True, [1, "a"]], None, "ab"]),
                                  r.choice([", ", "", "é", None, 1])], join),
    ("apoc.text.format", lambda r: [text(r, 0, 10, "ab %dfsx%é") + r.choice(["", "%"]),
                                    r.choice([[r.randint(-5, 5), 2.5, -1.5, "t", None, True, 1e300, 2 ** 60 + 1,
                                               -0.000001][r.randint(0, 8):], None, "x"])], text_format),
    ("apoc.text.split", lambda r: [pattern_text(r), r.choice(PATTERNS)], two_texts(regex_split)),
    ("apoc.text.replace", lambda r: [pattern_text(r), r.choice(PATTERNS), r.choice(REPLACEMENTS)],
     two_texts(regex_replace)),
    ("apoc.text.regreplace", lambda r: [pattern_text(r), r.choice(PATTERNS), r.choice(REPLACEMENTS + [None])],
     two_texts(regex_replace)),
    ("apoc.text.regexGroups", lambda r: [pattern_text(r), r.choice(PATTERNS)], two_texts(regex_groups)),
    ("apoc.text.regexGroupsByName", lambda r: [text(r, 0, 12, "k=v,ab x1é"), r.choice(NAMED_PATTERNS)],
     two_texts(regex_groups_by_name)),
    ("apoc.text.replace", lambda r: [text(r, 0, 12, "k=v,ab x1é"), r.choice(NAMED_PATTERNS),
                                     r.choice(NAMED_REPLACEMENTS)], two_texts(regex_replace)),
    ("string.regexReplace", lambda r: [text(r, 0, 12, "k=v,ab x1é"), r.choice(NAMED_PATTERNS + PATTERNS),
                                       r.choice(NAMED_REPLACEMENTS + REPLACEMENTS)],
     two_texts(lambda t, p, x: regex_replace(t, p, x, rewrite_numbers=False))),
    ("apoc.text.charAt", lambda r: [text_arg(r), count_arg(r)], char_at),
    ("apoc.text.hexCharAt", lambda r: [text_arg(r), count_arg(r)], hex_char_at),
    ("apoc.text.code", lambda r: [r.choice([r.randint(0, 0x11000), r.randint(0xD7F0, 0xE010), 65.0, None, "A",
                                            r.randint(-2 ** 40, 2 ** 40)])], code),
    ("apoc.text.hexValue", lambda r: [r.choice([r.randint(-300, 70000), 0, -1, 2 ** 63 - 1, -2 ** 63, 10.0, None])],
     hex_value),
    ("apoc.text.bytes", lambda r: [text_arg(r)], one_text(lambda s: list(s.encode()))),
    ("apoc.text.byteCount", lambda r: [text_arg(r)], one_text(lambda s: len(s.encode()))),
    ("apoc.text.indexOf", lambda r: [text(r, 0, 8, "abé"), text(r, 0, 2, "abé"), count_arg(r)],
     two_texts(index_of)),
    ("apoc.text.indexesOf", lambda r: [text(r, 0, 8, "abé"), text(r, 0, 2, "abé")], two_texts(indexes_of)),
]


# ---- collection references -------------------------------------------------------------------------

def two_lists(f):
    def ref(a, b):
        return f(a, b) if isinstance(a, list) and isinstance(b, list) else None
    return ref


def numbers(values):
    return [float(v) for v in values if is_number(v)]


def total(xs):
    s = -0.0
    for x in xs:
        s += x
    return s


def sum_longs(values):
    s = 0
    for x in numbers(values):
        s = (s + int_arg(x, 0) + 2 ** 63) % 2 ** 64 - 2 ** 63
    return s


def stdev(values, population):
    xs = numbers(values)
    if len(xs) < 2:
        return 0.0
    mean = total(xs) / len(xs)
    s = 0.0
    for x in xs:
        s += (x - mean) ** 2
    return math.sqrt(s / (len(xs) if population is not False else len(xs) - 1))


def extreme(values, sign):
    best = None
    for v in values:
        if v is not None and (best is None or compare(v, best) == sign):
            best = v
    return best


def running_total(values):
    acc, floating, out = 0.0, False, []
    for v in values:
        if isinstance(v, float):
            floating = True
        if is_number(v):
            acc += v
        out.append(acc if floating else int_arg(acc, 0))
    return out


def contains_sorted(values, v):
    if not values:
        return False
    base, size = 0, len(values)
    while size > 1:
        half = size // 2
        if compare(values[base + half], v) != 1:
            base += half
        size -= half
    return compare(values[base], v) == 0


def count_equal(values, v):
    return sum(equal(e, v) for e in values)


def frequencies(values):
    return [{"count": count_equal(values, v), "item": v} for v in distinct(values)]


def split_list(values, separator):
    out, cur = [], []
    for v in values:
        if equal(v, separator):
            if cur:
                out.append(cur)
            cur = []
        else:
            cur.append(v)
    return out + ([cur] if cur else [])


def combinations(values, lo, hi):
    lo = max(int_arg(lo, 1), 0)
    hi = int_arg(hi, -1) if is_number(hi) and int_arg(hi, -1) >= 0 else lo
    upper = min(len(values), hi)
    return [list(c) for k in range(max(lo, 1), upper + 1) for c in itertools.combinations(values, k)] \
        if lo <= upper else []


def remove(values, index, length):
    i, n = int_arg(index, -1), max(int_arg(length, 1), 0)
    return values[:i] + values[i + n:] if 0 <= i < len(values) else list(values)


def set_at(values, index, v):
    i = int_arg(index, -1)
    return values[:i] + [v] + values[i + 1:] if 0 <= i < len(values) else list(values)


def insert_all(values, index, inserted):
    i = min(max(int_arg(index, 0), 0), len(values))
    return values[:i] + (inserted if isinstance(inserted, list) else [inserted]) + values[i:]


def sort_multi(values, specs, limit, skip):
    keys = [render(s) for s in specs] if isinstance(specs, list) else []
    limit, skip = int_arg(limit, -1), max(int_arg(skip, 0), 0)
    if values is None:
        return None
    if not isinstance(values, list):
        return Fails(f"expected a LIST argument, got {type_name(values)}")
    out = list(values)
    for spec in reversed(keys):
        name, ascending = (spec[1:], True) if spec.startswith("^") else (spec, False)
        out.sort(key=lambda m: order_key(sort_value(m, name)), reverse=not ascending)
    out = out[skip:]
    return out[:limit] if limit >= 0 else out


def sort_value(m, key):
    return m.get(key) if isinstance(m, dict) else None


def stable_descending(values, key):
    """Descending, equal keys in input order (a reversed sort would reverse them)."""
    return [v for _, v in sorted(enumerate(values), key=lambda p: (order_key(key(p[1])), -p[0]), reverse=True)]


def map_list(rng):
    return [rng.choice([{"a": rng.randint(0, 2), "b": rng.choice([1, "x", None, 0.5])}, {"a": rng.randint(0, 2)},
                        {"b": rng.randint(0, 2)}, 3, None]) for _ in range(rng.randint(0, 5))]


def list_arg(rng):
    return rng.choice([value_list(rng)] * 6 + [None, "ab", 3, {"a": 1}])


def sorted_list(rng):
    return sorted(value_list(rng), key=order_key)


COLL_FAMILIES = [
    ("apoc.coll.sum", lambda r: [r.choice([number_list(r), None, "x"])], one_list(lambda v: total(numbers(v)))),
    ("apoc.coll.sumLongs", lambda r: [r.choice([number_list(r), [2 ** 63 - 1, 1, 2.9], [2 ** 53 + 1]])],
     one_list(sum_longs)),
    ("apoc.coll.avg", lambda r: [number_list(r)],
     one_list(lambda v: total(numbers(v)) / len(numbers(v)) if numbers(v) else None)),
    ("apoc.coll.stdev", lambda r: [number_list(r), r.choice([True, False, None, "no"])], one_list(stdev)),
    ("apoc.coll.min", lambda r: [list_arg(r)], one_list(lambda v: extreme(v, -1))),
    ("apoc.coll.max", lambda r: [list_arg(r)], one_list(lambda v: extreme(v, 1))),
    ("apoc.coll.runningTotal", lambda r: [number_list(r)], one_list(running_total)),
    ("apoc.coll.contains", lambda r: [list_arg(r), scalar(r)], one_list(lambda v, x: any(equal(e, x) for e in v))),
    ("apoc.coll.containsAny", lambda r: [list_arg(r), list_arg(r)],
     two_lists(lambda a, b: any(equal(e, c) for c in b for e in a))),
    ("apoc.coll.containsSorted", lambda r: [sorted_list(r), scalar(r)], one_list(contains_sorted)),
    ("apoc.coll.containsAllSorted", lambda r: [sorted_list(r), value_list(r, 3)],
     two_lists(lambda a, b: all(contains_sorted(a, x) for x in b))),
    ("apoc.coll.indexOf", lambda r: [list_arg(r), scalar(r)],
     one_list(lambda v, x: next((i for i, e in enumerate(v) if equal(e, x)), -1))),
    ("apoc.coll.occurrences", lambda r: [list_arg(r), scalar(r)], one_list(count_equal)),
    ("apoc.coll.different", lambda r: [list_arg(r)], one_list(lambda v: len(distinct(v)) == len(v))),
    ("apoc.coll.frequencies", lambda r: [list_arg(r)], one_list(frequencies)),
    ("apoc.coll.duplicatesWithCount", lambda r: [list_arg(r)],
     one_list(lambda v: [f for f in frequencies(v) if f["count"] >= 2])),
    ("apoc.coll.toSet", lambda r: [list_arg(r)], one_list(distinct)),
    ("apoc.coll.union", lambda r: [list_arg(r), list_arg(r)], two_lists(lambda a, b: distinct(a + b))),
    ("apoc.coll.unionAll", lambda r: [list_arg(r), list_arg(r)], two_lists(lambda a, b: a + b)),
    ("apoc.coll.subtract", lambda r: [list_arg(r), list_arg(r)],
     two_lists(lambda a, b: [x for x in distinct(a) if not any(equal(x, y) for y in b)])),
    ("apoc.coll.removeAll", lambda r: [list_arg(r), list_arg(r)],
     two_lists(lambda a, b: [x for x in a if not any(equal(x, y) for y in b)])),
    ("apoc.coll.disjunction", lambda r: [list_arg(r), list_arg(r)],
     two_lists(lambda a, b: [x for x in distinct(a) if not any(equal(x, y) for y in b)] +
               [y for y in distinct(b) if not any(equal(x, y) for x in a)])),
    ("apoc.coll.intersection", lambda r: [list_arg(r), list_arg(r)],
     two_lists(lambda a, b: [x for x in distinct(a) if any(equal(x, y) for y in b)])),
    ("apoc.coll.containsAll", lambda r: [list_arg(r), value_list(r, 3)],
     two_lists(lambda a, b: all(any(equal(e, x) for e in a) for x in b))),
    ("apoc.coll.isEqualCollection", lambda r: [list_arg(r), r.choice([list_arg(r), None])],
     two_lists(lambda a, b: len(a) == len(b) and all(count_equal(a, v) == count_equal(b, v) for v in distinct(a)))),
    ("apoc.coll.zip", lambda r: [list_arg(r), list_arg(r)],
     two_lists(lambda a, b: [[x, b[i] if i < len(b) else None] for i, x in enumerate(a)])),
    ("apoc.coll.flatten", lambda r: [r.choice([[scalar(r), [scalar(r), [1, [2]]], []], list_arg(r)])],
     one_list(lambda v: [y for x in v for y in (x if isinstance(x, list) else [x])])),
    ("apoc.coll.pairs", lambda r: [list_arg(r)],
     one_list(lambda v: [[x, v[i + 1] if i + 1 < len(v) else None] for i, x in enumerate(v)])),
    ("apoc.coll.pairsMin", lambda r: [list_arg(r)], one_list(lambda v: [[v[i], v[i + 1]] for i in range(len(v) - 1)])),
    ("apoc.coll.pairWithOffset", lambda r: [list_arg(r), count_arg(r)],
     one_list(lambda v, o: [[x, v[i + int_arg(o, 1)] if 0 <= i + int_arg(o, 1) < len(v) else None]
                            for i, x in enumerate(v)])),
    ("apoc.coll.split", lambda r: [list_arg(r), scalar(r)], one_list(split_list)),
    ("apoc.coll.partition", lambda r: [list_arg(r), count_arg(r)],
     one_list(lambda v, s: [v[i:i + max(int_arg(s, 1), 1)] for i in range(0, len(v), max(int_arg(s, 1), 1))])),
    ("apoc.coll.combinations", lambda r: [value_list(r, 5), count_arg(r), count_arg(r)], one_list(combinations)),
    ("apoc.coll.remove", lambda r: [list_arg(r), count_arg(r), count_arg(r)], one_list(remove)),
    ("apoc.coll.set", lambda r: [list_arg(r), count_arg(r), scalar(r)], one_list(set_at)),
    ("apoc.coll.insertAll", lambda r: [list_arg(r), count_arg(r), r.choice([value_list(r, 2), scalar(r)])],
     one_list(insert_all)),
    ("apoc.coll.fill", lambda r: [scalar(r), count_arg(r)], lambda v, n: [v] * max(int_arg(n, 0), 0)),
    ("apoc.coll.insert", lambda r: [list_arg(r), count_arg(r), scalar(r)],
     one_list(lambda v, i, x: insert_all(v, i, [x]))),
    ("apoc.coll.reverse", lambda r: [list_arg(r)], one_list(lambda v: v[::-1])),
    ("apoc.coll.duplicates", lambda r: [list_arg(r)],
     one_list(lambda v: [x for x in distinct(v) if count_equal(v, x) >= 2])),
    ("apoc.coll.containsDuplicates", lambda r: [list_arg(r)], one_list(lambda v: len(distinct(v)) < len(v))),
    ("apoc.coll.dropDuplicateNeighbors", lambda r: [list_arg(r)],
     one_list(lambda v: [x for i, x in enumerate(v) if i == 0 or not equal(x, v[i - 1])])),
    ("apoc.coll.sort", lambda r: [list_arg(r)], one_list(lambda v: sorted(v, key=order_key))),
    ("apoc.coll.sortText", lambda r: [r.choice([[r.choice(["b", "B", "a", "é", "", "ab", 10, 9, True])
                                                 for _ in range(r.randint(0, 6))], None, 5])],
     one_list(lambda v: sorted(v, key=lambda x: render(x).encode()))),
    ("apoc.coll.sortMaps", lambda r: [map_list(r), r.choice(["a", "b", "c", 5])],
     one_list(lambda v, k: stable_descending(v, lambda m: sort_value(m, k if isinstance(k, str) else "")))),
    ("apoc.coll.sortMulti", lambda r: [r.choice([map_list(r), None, "x"]),
                                       r.choice([["a", "^b"], ["^a"], ["b", "a"], "a", [], [1]]),
                                       count_arg(r), count_arg(r)], sort_multi),
]


# ---- map references --------------------------------------------------------------------------------

def map_arg(rng):
    return {k: scalar(rng) for k in rng.sample(["a", "b", "c", "d", "é", ""], rng.randint(0, 4))}


def flatten_map(m, delimiter, prefix=""):
    out = {}
    for k, v in m.items():
        if isinstance(v, dict):
            out.update(flatten_map(v, delimiter, prefix + k + delimiter))
        else:
            out[prefix + k] = v
    return out


def unflatten(m, delimiter):
    if not isinstance(m, dict):
        return None
    delimiter = delimiter if isinstance(delimiter, str) else "."
    out = {}
    for key in sorted(m, key=str.encode):
        parts, here = key.split(delimiter), out
        for part in parts[:-1]:
            if part not in here:
                here[part] = {}
            if not isinstance(here[part], dict):
                here = None
                break
            here = here[part]
        if here is not None:
            here[parts[-1]] = m[key]
    return out


def update_tree(tree, key, pairs):
    if not isinstance(key, str):
        return tree
    pairs = [p for p in pairs if isinstance(p, list) and len(p) == 2 and isinstance(p[1], dict)] \
        if isinstance(pairs, list) else []

    def visit(node):
        held = dict(node)  # only the values the node held before the pairs are descended into
        node = dict(node)
        if key in node:
            here = node[key]
            for match, props in pairs:
                if equal(match, here):
                    node.update(props)
        for k in sorted(held, key=str.encode):
            v = node[k]
            if isinstance(v, dict):
                node[k] = visit(v)
            elif isinstance(v, list):
                node[k] = [visit(x) if isinstance(x, dict) else x for x in v]
        return node
    return visit(tree)


def flat_key_map(rng):
    return {rng.choice(["a", "a.b", "a.c", "b", "a.b.c", "c.d", "", ".", "a..b"]): scalar(rng)
            for _ in range(rng.randint(0, 5))}


def tree_arg(rng):
    return {"id": rng.randint(0, 2), "kids": [{"id": rng.randint(0, 2)}, {"id": 1, "x": {"id": rng.randint(0, 2)}}, 5],
            "one": {"id": rng.choice([1, 1.0, "1"])}}


MAP_FAMILIES = [
    ("apoc.map.unflatten", lambda r: [r.choice([flat_key_map(r), flat_key_map(r), None]), r.choice([".", "_", None])],
     unflatten),
    ("apoc.map.updateTree", lambda r: [tree_arg(r), r.choice(["id", "x", None]),
                                       r.choice([[[1, {"hit": True}], [0, {"zero": 0, "id": 9}]], [[2, {"kid": {"id": 1}}]], [[1, {"kid": {"id": 1}}]],
                                                 [[1, "no"], [1]], None])], update_tree),
    ("apoc.map.setLists", lambda r: [map_arg(r), r.choice([["a", "z", 1], [], None]), r.choice([[1, 2], [], None])],
     lambda m, ks, vs: {**m, **{render(k): (vs[i] if isinstance(vs, list) and i < len(vs) else None)
                               for i, k in enumerate(ks if isinstance(ks, list) else [])}}),
    ("apoc.map.merge", lambda r: [map_arg(r), map_arg(r)], lambda a, b: {**a, **b}),
    ("apoc.map.fromPairs", lambda r: [[[r.choice("abc"), scalar(r)] for _ in range(r.randint(0, 4))]],
     lambda pairs: dict((k, v) for k, v in pairs)),
    ("apoc.map.fromLists", lambda r: [r.sample(["a", "b", "c"], 2), [scalar(r), scalar(r)]],
     lambda ks, vs: dict(zip(ks, vs))),
    ("apoc.map.removeKeys", lambda r: [map_arg(r), r.sample(["a", "b", "x"], 2)],
     lambda m, ks: {k: v for k, v in m.items() if k not in ks}),
    ("apoc.map.submap", lambda r: [map_arg(r) | {"a": 1, "b": 2}, r.sample(["a", "b"], r.randint(0, 2))],
     lambda m, ks: {k: m[k] for k in ks}),
    ("apoc.map.values", lambda r: [map_arg(r) | {"a": 1}, ["a"]], lambda m, ks: [m[k] for k in ks]),
    ("apoc.map.flatten", lambda r: [{"a": map_arg(r), "b": {"c": map_arg(r)}, "d": scalar(r)}, r.choice([".", "_"])],
     flatten_map),
    ("apoc.map.sortedProperties", lambda r: [map_arg(r)], lambda m: [[k, m[k]] for k in sorted(m, key=str.encode)]),
]


# ---- numbers, dates, JSON ----------------------------------------------------------------------------

def roman(n):
    out = []
    for value, letters in [(1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"), (50, "L"),
                           (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")]:
        while n >= value:
            out.append(letters)
            n -= value
    return "".join(out)


def json_text(v):
    return json.dumps(json_form(v), ensure_ascii=False, separators=(",", ":"), allow_nan=False, sort_keys=True)


def json_form(v):
    """The value as JSON holds it: a float that is not finite becomes null."""
    if isinstance(v, float) and not math.isfinite(v):
        return None
    if isinstance(v, list):
        return [json_form(x) for x in v]
    if isinstance(v, dict):
        return {k: json_form(x) for k, x in v.items()}
    return v


def json_answer(v):
    """Compact JSON text of `v` with members in key order; a float may take any form that reads back to
    the same number."""
    v = json_form(v)

    def test(got):
        try:
            back = json.loads(got)
        except (TypeError, ValueError):
            return False
        outside = re.sub(r'"(?:[^"\\]|\\.)*"', '""', got)
        return same(v, back, 0) and keys_in_order(got) and not re.search(r"\s", outside)
    return Satisfies(test, json_text(v))


def keys_in_order(got):
    ok = [True]

    def hook(pairs):
        keys = [k.encode() for k, _ in pairs]
        ok[0] &= keys == sorted(keys)
        return dict(pairs)
    json.loads(got, object_pairs_hook=hook)
    return ok[0]


def json_value(rng, depth=0):
    kinds = [lambda: rng.randint(-10 ** 6, 10 ** 6), lambda: rng.choice([0.5, -2.25, 1e-7, 123456.75, 3.0, 1e300, -0.0, math.nan, -math.inf]),
             lambda: text(rng, 0, 5, 'ab"\\/é\n\t😀\u0001 '), lambda: None, lambda: rng.choice([True, False])]
    if depth < 2:
        kinds += [lambda: [json_value(rng, depth + 1) for _ in range(rng.randint(0, 3))],
                  lambda: {text(rng, 1, 3, "abé"): json_value(rng, depth + 1) for _ in range(rng.randint(0, 3))}]
    return rng.choice(kinds)()


def epoch_ms(rng):
    return rng.choice([rng.randint(-2 * 10 ** 12, 4 * 10 ** 12), 0, -1, 951782400000, 1709164800123])


def iso_utc(ms):
    t = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(milliseconds=ms)
    return t


UNITS = {"ms": 1, "s": 1000, "m": 60_000, "h": 3_600_000, "d": 86_400_000}


EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def date_format(ms, pattern):
    t = iso_utc(ms)
    table = {"yyyy": f"{t.year:04d}", "MM": f"{t.month:02d}", "dd": f"{t.day:02d}", "HH": f"{t.hour:02d}",
             "mm": f"{t.minute:02d}", "ss": f"{t.second:02d}", "SSS": f"{t.microsecond // 1000:03d}"}
    return re.sub("yyyy|MM|dd|HH|mm|ss|SSS", lambda m: table[m.group(0)], pattern)


DATE_PATTERNS = ["yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd", "HH:mm:ss.SSS", "dd/MM/yyyy HH:mm"]

OTHER_FAMILIES = [
    ("apoc.number.arabicToRoman", lambda r: [r.randint(1, 3999)], roman),
    ("apoc.number.romanToArabic", lambda r: [roman(r.randint(1, 3999))],
     lambda s: next(n for n in range(1, 4000) if roman(n) == s)),
    ("apoc.convert.toJson", lambda r: [json_value(r)], json_answer),
    ("apoc.convert.fromJsonList", lambda r: [json_text([json_value(r) for _ in range(r.randint(0, 3))])], json.loads),
    ("apoc.convert.fromJsonMap", lambda r: [json_text({text(r, 1, 3, "ab"): json_value(r)})], json.loads),
    ("apoc.date.format", lambda r: [*r.choice([(epoch_ms(r), "ms"), (epoch_ms(r) // 1000, "s"),
                                               (epoch_ms(r) // 3_600_000, "h")]), r.choice(DATE_PATTERNS)],
     lambda t, unit, p: date_format(t * UNITS[unit], p)),
    ("apoc.date.parse", lambda r: [date_format(epoch_ms(r), "yyyy-MM-dd HH:mm:ss"), r.choice(list(UNITS)),
                                   "yyyy-MM-dd HH:mm:ss"],
     lambda s, unit, p: truncated_division(int((datetime.datetime.strptime(s, "%Y-%m-%d %H:%M:%S").replace(
         tzinfo=datetime.timezone.utc) - EPOCH) / datetime.timedelta(milliseconds=1)), UNITS[unit])),
    ("apoc.date.convert", lambda r: [epoch_ms(r) // r.choice([1, 1000, 10 ** 7]), r.choice(list(UNITS)),
                                     r.choice(list(UNITS))],
     lambda v, a, b: checked(v * UNITS[a]) if isinstance(checked(v * UNITS[a]), Fails)
     else truncated_division(v * UNITS[a], UNITS[b])),
    ("apoc.date.add", lambda r: [epoch_ms(r) // 1000, r.choice(list(UNITS)), r.randint(-1000, 1000), r.choice(list(UNITS))],
     lambda v, u, n, nu: next((x for x in [checked(v * UNITS[u]), checked(n * UNITS[nu])] if isinstance(x, Fails)), None)
     or truncated_division(v * UNITS[u] + n * UNITS[nu], UNITS[u])),
    ("apoc.date.toISO8601", lambda r: [epoch_ms(r), "ms"],
     lambda ms, u: iso_utc(ms).strftime("%Y-%m-%dT%H:%M:%S.") + f"{iso_utc(ms).microsecond // 1000:03d}Z"),
]


def number_format(x, pattern):
    if not is_number(x):
        return None
    pattern = pattern if isinstance(pattern, str) else "#,##0"
    pieces = pattern.split(".")
    decimals = len(pieces[1].encode()) if len(pieces) > 1 else 0
    x = float(x)
    if math.isnan(x):
        body = "NaN"
    elif math.isinf(x):
        body = "inf" if x > 0 else "-inf"
    else:
        body = f"{x:.{decimals}f}"
    if "," not in pattern:
        return body
    whole, dot, fraction = body.partition(".")
    negative = whole.startswith("-")
    whole = whole.lstrip("-")
    groups = []
    while len(whole) > 3:
        groups.insert(0, whole[-3:])
        whole = whole[:-3]
    groups.insert(0, whole)
    return ("-" if negative else "") + ",".join(groups) + (dot + fraction)


def parse_int(s, radix):
    radix = min(max(int_arg(radix, 10), 2), 36) if is_number(radix) else 10
    if s is None:
        return None
    if not isinstance(s, str):
        return Fails(f"expected a STRING argument, got {type_name(s)}")
    t = s.strip()
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"[:radix]
    body = t[1:] if t[:1] in "+-" else t
    if not body or any(c.lower() not in digits or not c.isascii() for c in body):
        return None
    v = int(t, radix)
    return v if -2 ** 63 <= v < 2 ** 63 else None


def parse_float(s):
    if s is None:
        return None
    if not isinstance(s, str):
        return Fails(f"expected a STRING argument, got {type_name(s)}")
    t = s.strip()
    if re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|[+-]?(inf|infinity|nan)", t, re.ASCII | re.IGNORECASE):
        return float(t)
    return None


def exact(op):
    """Decimal arithmetic on a 96-bit magnitude with a scale of 0 to 28: an exact result that does not
    fit keeps as many fractional digits as fit, rounded half to even."""
    def ref(a, b):
        if not (isinstance(a, str) and isinstance(b, str)):
            return None
        try:
            x, y = decimal.Decimal(a.strip()), decimal.Decimal(b.strip())
        except decimal.InvalidOperation:
            return Fails("invalid decimal string")
        if op == "div" and y == 0:
            return Fails("exact arithmetic overflow")
        with decimal.localcontext() as c:
            c.prec = 200
            r = x + y if op == "add" else x - y if op == "sub" else x * y if op == "mul" else x / y
            for scale in range(28, -1, -1):
                q = r.quantize(decimal.Decimal(1).scaleb(-scale), rounding=decimal.ROUND_HALF_EVEN)
                if abs(q.scaleb(scale)) < 2 ** 96:
                    break
            else:
                return Fails("exact arithmetic overflow")
            q = q.normalize()
        return "0" if q == 0 else format(q, "f")
    return ref


def decimal_text(rng):
    return rng.choice(["-", "", " "]) + str(rng.randint(0, 10 ** rng.randint(0, 9))) + rng.choice(
        ["", "." + str(rng.randint(0, 999)).zfill(rng.randint(1, 4)), "e2", "E-1"]) + rng.choice(["", " "])


def digest(name):
    def ref(v):
        if isinstance(v, str):
            data = v
        elif isinstance(v, list):
            data = "".join("" if x is None else render(x) for x in v)
        else:
            data = display(v)
        return hashlib.new(name, data.encode()).hexdigest()
    return ref


def url_decode(s):
    b = s.encode()
    out, i = bytearray(), 0
    while i < len(b):
        c = b[i]
        if c == 0x2B:
            out.append(0x20)
            i += 1
        elif c == 0x25 and i + 2 < len(b) + 0 and all(chr(x) in "0123456789abcdefABCDEF" for x in b[i + 1:i + 3]) \
                and len(b[i + 1:i + 3]) == 2:
            out.append(int(b[i + 1:i + 3], 16))
            i += 3
        else:
            out.append(c)
            i += 1
    return out.decode("utf-8", errors="replace")


def iso_text(rng):
    ms = epoch_ms(rng)
    t = date_format(ms, "yyyy-MM-dd") + "T" + date_format(ms, "HH:mm:ss")
    fraction = rng.choice(["", "." + date_format(ms, "SSS")[:rng.randint(1, 3)]])
    return t + fraction + rng.choice(["Z", "", "ZZ", "+01:00", "-05:30", "+00:00"])


def from_iso(s):
    """Epoch milliseconds of an ISO text: a fraction is a fraction of a second, a written offset counts."""
    t = s.rstrip("Z")
    try:
        when = datetime.datetime.fromisoformat(t)
    except ValueError:
        return Fails("cannot parse ISO-8601")
    if when.tzinfo is None:
        when = when.replace(tzinfo=datetime.timezone.utc)
    return (when - EPOCH) // datetime.timedelta(milliseconds=1)


def date_fields(s):
    when = datetime.datetime.strptime(s, "%Y-%m-%d %H:%M:%S")
    return {"years": when.year, "months": when.month, "days": when.day, "weekdays": when.isoweekday(),
            "hours": when.hour, "minutes": when.minute, "seconds": when.second, "zone": "UTC"}


ZONES = ["UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "America/St_Johns",
         "Pacific/Chatham", "Asia/Kathmandu", "Europe/London", "America/Sao_Paulo"]


def zone_clock(ms, zone, pattern):
    """The wall-clock reading of an instant in a zone, by Python's zone database."""
    t = iso_utc(ms).astimezone(ZoneInfo(zone))
    table = {"yyyy": f"{t.year:04d}", "MM": f"{t.month:02d}", "dd": f"{t.day:02d}", "HH": f"{t.hour:02d}",
             "mm": f"{t.minute:02d}", "ss": f"{t.second:02d}"}
    return re.sub("yyyy|MM|dd|HH|mm|ss", lambda m: table[m.group(0)], pattern)


def instant(rng):
    """Epoch milliseconds from 1900 to 2100, often on a whole minute or near a change of offset."""
    ms = rng.randint(-2_208_988_800_000, 4_102_444_800_000)
    return rng.choice([ms, ms - ms % 60_000, 1_711_846_800_000 + rng.randint(-2, 2) * 1_800_000,
                       1_699_164_000_000 + rng.randint(-4, 4) * 900_000])


def days_from_civil(y, m, d):
    """Day number of a proleptic Gregorian date, day 0 = 1970-01-01."""
    y -= m <= 2
    era = y // 400  # floor division, also for years before 0
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


assert days_from_civil(1, 1, 1) == (datetime.date(1, 1, 1) - datetime.date(1970, 1, 1)).days
assert days_from_civil(2024, 3, 1) == (datetime.date(2024, 3, 1) - datetime.date(1970, 1, 1)).days


def pattern_runs(pattern):
    return [(k, len(list(g))) for k, g in itertools.groupby(pattern)]


def civil_from_days(z):
    """(year, month, day) of a day number, day 0 = 1970-01-01, any year."""
    z += 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (m <= 2), m, d


def pattern_format(ms, pattern):
    days, rest = divmod(ms, 86_400_000)
    year, month, day = civil_from_days(days)
    assert days_from_civil(year, month, day) == days
    fields = {"y": f"{year:04d}", "M": f"{month:02d}", "d": f"{day:02d}", "H": f"{rest // 3_600_000:02d}",
              "m": f"{rest // 60_000 % 60:02d}", "s": f"{rest // 1000 % 60:02d}", "S": f"{rest % 1000:03d}"}
    return "".join(fields.get(c, c * n) for c, n in pattern_runs(pattern))


def pattern_parse(text, pattern):
    """Epoch milliseconds of a text under a pattern: letters read fixed widths, other characters are
    skipped unread, nothing is range-checked; None when a field cannot be read."""
    f = {"y": 1970, "M": 1, "d": 1, "H": 0, "m": 0, "s": 0, "S": 0}
    pos = 0
    for c, n in pattern_runs(pattern):
        if c not in f:
            pos += n
            continue
        if pos >= len(text):
            return None
        width = (2 if n <= 2 else 3 if n == 3 else 4) if c == "y" else 3 if c == "S" else 2
        piece = text[pos:pos + width]
        if not re.fullmatch(r"[+-]?[0-9]+", piece):
            return None
        f[c] = int(piece)
        pos += len(piece)
    month = f["M"] - 1
    day = days_from_civil(f["y"] + month // 12, month % 12 + 1, 1) + f["d"] - 1
    return day * 86_400_000 + f["H"] * 3_600_000 + f["m"] * 60_000 + f["s"] * 1000 + f["S"]


def date_pattern(rng):
    return "".join(rng.choice(["yyyy", "yy", "y", "MM", "M", "dd", "HH", "mm", "ss", "SSS", "S", "-", ":", " ", "T",
                               "'", "x", "é"]) for _ in range(rng.randint(0, 7)))


def digit_text(rng):
    return "".join(rng.choice("0123456789-: T") for _ in range(rng.randint(0, 22)))


def convert_format(text_value, source, target):
    ms = pattern_parse(text_value, source)
    if ms is None:
        return Fails(f"cannot parse `{text_value}` with pattern `{source}`")
    return pattern_format(ms, target)


PATTERN_FAMILIES = [
    ("apoc.date.format", lambda r: [r.randint(-10 ** 13, 10 ** 13), "ms", date_pattern(r)],
     lambda ms, unit, p: pattern_format(ms, p)),
    ("apoc.date.parse", lambda r: [digit_text(r), "ms", date_pattern(r)],
     lambda t, unit, p: Fails(f"cannot parse `{t}` with pattern `{p}`") if pattern_parse(t, p) is None
     else pattern_parse(t, p)),
    ("apoc.date.convertFormat", lambda r: [digit_text(r), date_pattern(r), date_pattern(r)], convert_format),
    ("apoc.temporal.format(localdatetime({year: a[0], month: a[1], day: a[2], hour: a[3], minute: a[4], "
     "second: a[5], millisecond: a[6]}), a[7])",
     lambda r: [r.choice([r.randint(-9999, 99999), r.randint(1900, 2100)]), r.randint(1, 12), r.randint(1, 28),
                r.randint(0, 23), r.choice([0, r.randint(0, 59)]), r.choice([0, r.randint(0, 59)]), r.randint(0, 999),
                date_pattern(r)],
     lambda y, mo, d, h, mi, sec, ms, p: pattern_format(days_from_civil(y, mo, d) * 86_400_000 + h * 3_600_000 +
                                                          mi * 60_000 + sec * 1000, p)),
    ("apoc.temporal.formatDuration", lambda r: [r.choice([r.randint(-10 ** 6, 10 ** 9), 3661.9]), date_pattern(r)],
     lambda sec, p: pattern_format(int_arg(sec, 0) * 1000, p)),
    ("apoc.date.toYears", lambda r: [digit_text(r), date_pattern(r)],
     lambda t, p: None if pattern_parse(t, p) is None else pattern_parse(t, p) / 31557600000 + 1970),
]


FIELDS = {"d": "day", "h": "hour", "m": "minute", "s": "second", "ms": "ms", "year": "year", "month": "month"}

LIBRARY_FAMILIES = [
    ("apoc.temporal.format(datetime({datetime: datetime({epochMillis: a[0]}), timezone: a[1]}), a[2])",
     lambda r: [instant(r), r.choice(ZONES), r.choice(["yyyy-MM-dd HH:mm:ss", "HH:mm", "dd.MM.yyyy"])], zone_clock),
    ("apoc.temporal.format(localdatetime({datetime: datetime({datetime: datetime({epochMillis: a[0]}), "
     "timezone: a[1]})}), a[2])",
     lambda r: [instant(r), r.choice(ZONES), "yyyy-MM-dd HH:mm:ss"], zone_clock),
    ("apoc.temporal.format(a[0], a[1])", lambda r: [instant(r), r.choice(DATE_PATTERNS)],
     lambda ms, p: date_format(ms, p)),
    ("apoc.temporal.format(a[0], a[1])", lambda r: [date_format(instant(r), r.choice(
        ["yyyy-MM-dd", "yyyy-MM-ddTHH:mm", "yyyy-MM-ddTHH:mm:ss"])), "dd/MM/yyyy HH:mm:ss"],
     lambda t, p: date_format(int((datetime.datetime.fromisoformat(t).replace(tzinfo=datetime.timezone.utc) - EPOCH)
                                  / datetime.timedelta(milliseconds=1)), p)),
    ("apoc.temporal.toZonedTemporal", lambda r: [date_format(instant(r), "yyyy-MM-dd HH:mm:ss")],
     lambda t: t.replace(" ", "T") + "Z"),
    ("apoc.date.convertFormat", lambda r: [date_format(instant(r), "yyyy-MM-dd HH:mm:ss"), "yyyy-MM-dd HH:mm:ss",
                                           "dd/MM/yyyy"], lambda t, a, b: f"{t[8:10]}/{t[5:7]}/{t[0:4]}"),
    ("apoc.text.levenshteinSimilarity", lambda r: [text(r, 0, 5, "abcé"), text(r, 0, 5, "abcé")],
     two_texts(lambda a, b: 1.0 if not a and not b else 1.0 - levenshtein(a, b) / max(len(a), len(b)))),
    ("apoc.text.hammingDistance", lambda r: [text(r, 0, 5, "abé"), text(r, 0, 5, "abé")],
     two_texts(lambda a, b: abs(len(a) - len(b)) + sum(x != y for x, y in zip(a, b)))),
    ("apoc.text.compareCleaned", lambda r: [text(r, 0, 6, "aA ,b"), text(r, 0, 6, "ab!")],
     two_texts(lambda a, b: "".join(c.lower() for c in a if c.isascii() and c.isalnum()) ==
               "".join(c.lower() for c in b if c.isascii() and c.isalnum()))),
    ("apoc.text.base64Encode", lambda r: [text_arg(r)],
     one_text(lambda s: base64.b64encode(s.encode()).decode())),
    ("apoc.text.base64UrlEncode", lambda r: [text_arg(r)],
     one_text(lambda s: base64.urlsafe_b64encode(s.encode()).decode())),
    ("apoc.text.base64Decode", lambda r: [base64.b64encode(text(r).encode()).decode()],
     lambda s: base64.b64decode(s).decode("utf-8", errors="replace")),
    ("apoc.text.urlencode", lambda r: [text_arg(r)],
     one_text(lambda s: "".join(chr(b) if chr(b).isascii() and (chr(b).isalnum() or chr(b) in "*-._~")
                                else "+" if b == 0x20 else f"%{b:02X}" for b in s.encode()))),
    ("apoc.text.urldecode", lambda r: [text(r, 0, 10, "a+%2F%e9%C3%A9%zz%4 é%")], one_text(url_decode)),
    ("apoc.number.format", lambda r: [r.choice([r.uniform(-1e7, 1e7), r.randint(-10 ** 7, 10 ** 7), 2.5, 3.5,
                                                -0.5, 0.125, 1e20, "12", None]),
                                      r.choice(["#,##0", "#,##0.00", "0.000", "#", "#.#.#", ".0", ",", None, 5])],
     number_format),
    ("apoc.number.parseInt", lambda r: [r.choice([f" {r.randint(-10 ** 6, 10 ** 6)} ", "ff", "FF", "0x10", "", "+7",
                                                  "-", "12a", str(2 ** 63), str(-2 ** 63), "zz", None, 42]),
                                        r.choice([10, 16, 36, 1, 37, 2.9, None, "x"])], parse_int),
    ("apoc.number.parseFloat", lambda r: [r.choice([str(r.uniform(-1e5, 1e5)), "1e3", " 2.5 ", "NaN", "-inf",
                                                    "Infinity", "1,5", ".5", "5.", "e5", "", "+1E-2", None, 3])],
     parse_float),
    ("apoc.number.exact.add", lambda r: [decimal_text(r), decimal_text(r)], exact("add")),
    ("apoc.number.exact.sub", lambda r: [decimal_text(r), decimal_text(r)], exact("sub")),
    ("apoc.number.exact.mul", lambda r: [decimal_text(r), decimal_text(r)], exact("mul")),
    ("apoc.number.exact.div", lambda r: [decimal_text(r), r.choice(["4", "8", "0.5", "3", "0", "-2.5"])],
     exact("div")),
    ("apoc.util.md5", lambda r: [r.choice([text(r), value_list(r), scalar(r)])], digest("md5")),
    ("apoc.util.sha1", lambda r: [r.choice([text(r), value_list(r), scalar(r)])], digest("sha1")),
    ("apoc.util.sha256", lambda r: [r.choice([text(r), value_list(r), scalar(r)])], digest("sha256")),
    ("apoc.util.sha384", lambda r: [r.choice([text(r), value_list(r), scalar(r)])], digest("sha384")),
    ("apoc.util.sha512", lambda r: [r.choice([text(r), value_list(r), scalar(r)])], digest("sha512")),
    ("apoc.date.toYears", lambda r: [epoch_ms(r)], lambda ms: ms / 31557600000),
    ("apoc.date.fromISO8601", lambda r: [iso_text(r)], from_iso),
    ("apoc.date.fields", lambda r: [date_format(epoch_ms(r), "yyyy-MM-dd HH:mm:ss")], date_fields),
    ("apoc.date.field", lambda r: [epoch_ms(r), r.choice(list(FIELDS))],
     lambda ms, f: {"day": iso_utc(ms).day, "hour": iso_utc(ms).hour, "minute": iso_utc(ms).minute,
                    "second": iso_utc(ms).second, "ms": iso_utc(ms).microsecond // 1000, "year": iso_utc(ms).year,
                    "month": iso_utc(ms).month}[FIELDS[f]]),
    ("apoc.convert.toString", lambda r: [r.choice([scalar(r), value_list(r), map_arg(r)])],
     lambda v: None if v is None else render(v)),
    ("apoc.convert.toSortedJsonMap", lambda r: [map_arg(r) | {"B": 1, "a": [2.5, None]}, False],
     lambda m, flag: json_answer(m)),
    ("apoc.map.setValues", lambda r: [map_arg(r), r.choice([["a", 1, "b"], [1, 2], [], None])],
     lambda m, vs: {**m, **{render(vs[i]): (vs[i + 1] if i + 1 < len(vs) else None)
                            for i in range(0, len(vs or []), 2)}}),
    ("apoc.map.setPairs", lambda r: [map_arg(r), r.choice([[["a", 1], ["b"]], [[1, 2, 3], [], 5], None])],
     lambda m, ps: {**m, **{render(p[0]): (p[1] if len(p) > 1 else None) for p in (ps or [])
                            if isinstance(p, list) and p}}),
]

def float_of(v):
    return float(v) if is_number(v) else None


def hyperbolic(f):
    def ref(v):
        x = float_of(v)
        if x is None:
            return None
        try:
            return f(x)
        except ZeroDivisionError:
            return math.copysign(math.inf, x)
        except OverflowError:
            return math.inf
    return ref


def key_text(v):
    return render(v)


def map_clean(m, keys, values):
    keys = keys if isinstance(keys, list) else []
    values = values if isinstance(values, list) else []
    texts = {k if isinstance(k, str) else display(k) for k in keys}
    return {k: v for k, v in m.items()
            if v is not None and k not in texts and not any(equal(v, x) for x in values)}


def mget(m, keys, defaults, strict, as_map):
    keys = keys if isinstance(keys, list) else []
    defaults = defaults if isinstance(defaults, list) else []
    strict = strict if isinstance(strict, bool) else not defaults
    out = {} if as_map else []
    for i, k in enumerate(keys):
        t = key_text(k)
        if t in m:
            v = m[t]
        elif i < len(defaults):
            v = defaults[i]
        elif strict:
            return Fails(f"key `{t}` is not present in the map")
        else:
            v = None
        if as_map:
            out[t] = v
        else:
            out.append(v)
    return out


def group_by(values, key, multi):
    if not isinstance(key, str):
        return None
    if values is None:
        return None
    if not isinstance(values, list):
        return Fails(f"expected a LIST argument, got {type_name(values)}")
    out = {}
    for e in values:
        if isinstance(e, dict) and key in e:
            t = key_text(e[key])
            if multi:
                out.setdefault(t, []).append(e)
            else:
                out[t] = e
    return out


def float_text_value(t):
    if re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?|[+-]?(inf|infinity|nan)", t, re.ASCII | re.IGNORECASE):
        return float(t)
    return None


def to_integer(v):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        return int_arg(v, 0)
    if isinstance(v, str):
        t = v.strip()
        if re.fullmatch(r"[+-]?\d+", t, re.ASCII) and -2 ** 63 <= int(t) < 2 ** 63:
            return int(t)
        f = float_text_value(t)
        return None if f is None else int_arg(f, 0)
    return None


def to_float(v):
    if isinstance(v, str):
        return float_text_value(v.strip())
    return float(v) if is_number(v) else None


def to_list(v):
    if v is None:
        return []
    if isinstance(v, list):
        return v
    if isinstance(v, dict):
        return [v[k] for k in sorted(v, key=str.encode)]
    return [v]


def bitwise(a, op, b):
    if not (is_number(a) and is_number(b) and isinstance(op, str)):
        return None
    a, b = int_arg(a, 0), int_arg(b, 0)
    wrap = lambda x: (x + 2 ** 63) % 2 ** 64 - 2 ** 63  # noqa: E731
    ops = {"&": a & b, "AND": a & b, "and": a & b, "|": a | b, "OR": a | b, "or": a | b, "^": a ^ b,
           "XOR": a ^ b, "xor": a ^ b, "~": ~a, "NOT": ~a, "not": ~a, "<<": wrap(a << (b & 63)),
           "left shift": wrap(a << (b & 63)), ">>": a >> (b & 63), "right shift": a >> (b & 63),
           ">>>": wrap((a % 2 ** 64) >> (b & 63)), "right shift unsigned": wrap((a % 2 ** 64) >> (b & 63))}
    return ops[op] if op in ops else Fails(f"invalid bitwise operator `{op}`")


def numeric_text(rng):
    return rng.choice([str(rng.randint(-10 ** 6, 10 ** 6)), f" {rng.uniform(-100, 100)} ", "1e3", "-2.5", "0x10",
                       str(2 ** 63), "nan", "-Infinity", "", "12a", " +7 ", ".5", "true", "TRUE", " true"])


SCALAR_FAMILIES = [
    ("apoc.math.sinh", lambda r: [r.choice([r.uniform(-5, 5), r.randint(-5, 5), 0, -0.0, "1", None])],
     hyperbolic(math.sinh)),
    ("apoc.math.cosh", lambda r: [r.choice([r.uniform(-5, 5), r.randint(-5, 5), 0, None])], hyperbolic(math.cosh)),
    ("apoc.math.tanh", lambda r: [r.choice([r.uniform(-5, 5), r.randint(-5, 5), 0, None])], hyperbolic(math.tanh)),
    ("apoc.math.coth", lambda r: [r.choice([r.uniform(-5, 5), r.randint(-5, 5), 0, -0.0])],
     hyperbolic(lambda x: math.cosh(x) / math.sinh(x))),
    ("apoc.math.sech", lambda r: [r.choice([r.uniform(-5, 5), r.randint(-5, 5), 0])],
     hyperbolic(lambda x: 1.0 / math.cosh(x))),
    ("apoc.math.csch", lambda r: [r.choice([r.uniform(-5, 5), r.randint(-5, 5), 0, -0.0])],
     hyperbolic(lambda x: 1.0 / math.sinh(x))),
    ("apoc.map.fromValues", lambda r: [[r.choice(["a", "b", 1, "c"]) if i % 2 == 0 else scalar(r)
                                        for i in range(r.randint(0, 5))]],
     one_list(lambda v: {key_text(v[i]): (v[i + 1] if i + 1 < len(v) else None) for i in range(0, len(v), 2)})),
    ("apoc.map.mergeList", lambda r: [[r.choice([map_arg(r), 3, None]) for _ in range(r.randint(0, 3))]],
     one_list(lambda v: {k: x for m in v if isinstance(m, dict) for k, x in m.items()})),
    ("apoc.map.setKey", lambda r: [map_arg(r), r.choice(["a", "z", 1, None]), scalar(r)],
     lambda m, k, v: {**m, k: v} if isinstance(k, str) else m),
    ("apoc.map.removeKey", lambda r: [map_arg(r), r.choice(["a", "b", 1, None])],
     lambda m, k: {x: v for x, v in m.items() if x != k} if isinstance(k, str) else m),
    ("apoc.map.clean", lambda r: [map_arg(r), r.choice([["a"], [1, "b"], [], None]), r.choice([[1, "a"], [None], []])],
     map_clean),
    ("apoc.map.groupBy", lambda r: [r.choice([map_list(r), None, "x"]), r.choice(["a", "b", 1])],
     lambda v, k: group_by(v, k, False)),
    ("apoc.map.groupByMulti", lambda r: [r.choice([map_list(r), None]), r.choice(["a", "b"])],
     lambda v, k: group_by(v, k, True)),
    ("apoc.map.values", lambda r: [map_arg(r), r.choice([["a", "b", 1], None, []]), r.choice([True, False, None])],
     lambda m, ks, flag: [m[key_text(k)] if key_text(k) in m else None
                          for k in (ks if isinstance(ks, list) else sorted(m, key=str.encode))
                          if key_text(k) in m or flag is True]),
    ("apoc.map.mget", lambda r: [map_arg(r), r.choice([["a", "b"], ["a"], [1]]), r.choice([[0], [], None]),
                                 r.choice([True, False, None])], lambda m, k, d, s: mget(m, k, d, s, False)),
    ("apoc.map.submap", lambda r: [map_arg(r), r.choice([["a", "b"], ["a"], [1]]), r.choice([[0], [], None]),
                                   r.choice([True, False, None])], lambda m, k, d, s: mget(m, k, d, s, True)),
    ("apoc.convert.toBoolean", lambda r: [r.choice([scalar(r), numeric_text(r), r.uniform(-1, 1), math.nan])],
     lambda v: v if isinstance(v, bool) else (v != 0) if is_number(v) else
     (v.lower() == "true" if v.isascii() else False) if isinstance(v, str) else None),
    ("apoc.convert.toInteger", lambda r: [r.choice([scalar(r), numeric_text(r), r.uniform(-1e19, 1e19)])], to_integer),
    ("apoc.convert.toFloat", lambda r: [r.choice([scalar(r), numeric_text(r)])], to_float),
    ("apoc.convert.toList", lambda r: [r.choice([scalar(r), map_arg(r), value_list(r)])], to_list),
    ("apoc.convert.toSet", lambda r: [r.choice([scalar(r), map_arg(r), value_list(r)])], lambda v: distinct(to_list(v))),
    ("apoc.bitwise.op", lambda r: [r.choice([r.randint(-2 ** 63, 2 ** 63 - 1), r.randint(-9, 9), 2.9, None]),
                                   r.choice(["&", "OR", "xor", "~", "<<", ">>", ">>>", "right shift unsigned", "And",
                                             "+"]),
                                   r.choice([r.randint(-70, 70), -1.5, "1"])], bitwise),
    ("apoc.convert.fromJsonMap", lambda r: [r.choice(['{"a": 1} x', '[1]', '1', 'null', '{"a":', 5, None])],
     lambda t: None if t is None else Fails(f"expected a STRING of JSON, got {type_name(t)}")
     if not isinstance(t, str) else Fails("invalid JSON") if t in ('{"a": 1} x', '{"a":')
     else Fails("JSON is not a map")),
]

def exp_or_inf(x):
    try:
        return math.exp(x)
    except OverflowError:
        return math.inf


def usable(v):
    return [float(x) for x in v] if isinstance(v, list) and all(is_number(x) for x in v) else None


def vector_measure(f):
    def ref(a, b):
        a, b = usable(a), usable(b)
        return None if a is None or b is None else f(a, b)
    return ref


def cosine(a, b):
    na, nb = float(numpy.dot(a, a)) if a else 0.0, float(numpy.dot(b, b)) if b else 0.0
    if na == 0 or nb == 0:
        return 0.0
    dot = total(x * y for x, y in zip(a, b))  # in list order from -0.0, as the engine sums
    assert math.isclose(dot, float(numpy.dot(a[:len(b)], b[:len(a)])), rel_tol=1e-9, abs_tol=1e-12)
    return dot / (math.sqrt(na) * math.sqrt(nb))


def pearson(a, b):
    if not a or not b or len(a) != len(b):
        return 0.0 if not a or not b else Satisfies(lambda got: isinstance(got, float), "unequal lengths: open")
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    va, vb = sum((x - ma) ** 2 for x in a), sum((y - mb) ** 2 for y in b)
    if va == 0 or vb == 0:
        return 0.0
    return sum((x - ma) * (y - mb) for x, y in zip(a, b)) / (math.sqrt(va) * math.sqrt(vb))


def bit_set(xs):
    return {struct.pack("<d", x) for x in xs}


def url_parts(u):
    if u is None:
        return None
    if not isinstance(u, str):
        return Fails(f"expected a STRING argument, got {type_name(u)}")
    protocol, sep, rest = u.partition("://")
    if not sep:
        protocol, rest = None, u
    cut = rest.find("/")
    authority, part = (rest[:cut], rest[cut:]) if cut >= 0 else (rest, "")
    user = None
    if "@" in authority:
        user, _, authority = authority.rpartition("@")
    host, port = (authority or None), None
    if ":" in authority:
        h, _, digits = authority.rpartition(":")
        if digits and all(c in "0123456789" for c in digits):
            host, port = h, (int(digits) if int(digits) < 2 ** 63 else None)
    anchor = None
    if "#" in part:
        part, _, anchor = part.partition("#")
    query = None
    if "?" in part:
        part, _, query = part.partition("?")
    path = part or None
    file = None if path is None else path + "?" + query if query is not None else path
    return {"protocol": protocol, "user": user, "host": host, "port": port, "path": path, "query": query,
            "file": file, "anchor": anchor}


def vector(rng):
    return rng.choice([[rng.choice([rng.randint(-3, 3), rng.uniform(-3, 3), 0.0, -0.0, 1, 1.0])
                        for _ in range(rng.randint(0, 5))], [1, None], "x", None])


def url_text(rng):
    return "".join(rng.choice(["http", "://", "u:p@", "host", ":80", ":x", "/a/b", "?q=1", "#f", "@", ":", "/",
                               "?", "#", "é", "99999999999999999999"]) for _ in range(rng.randint(0, 7)))


def json_path(text_value, path):
    if not isinstance(text_value, str):
        return None
    value = json.loads(text_value)
    rest = (path if isinstance(path, str) else "$").strip().lstrip("$")
    while rest:
        if rest[0] == "[":
            end = rest.find("]")
            if end < 0:
                return None
            index = rest[1:end].strip()
            digits = index[1:] if index.startswith("+") else index
            if not digits or not all(c in "0123456789" for c in digits) or int(digits) >= 2 ** 64:
                return None
            value = value[int(digits)] if isinstance(value, list) and int(digits) < len(value) else None
            rest = rest[end + 1:]
        elif rest[0] == ".":
            m = re.match(r"\.([^.\[]*)", rest)
            value = value.get(m.group(1)) if isinstance(value, dict) else None
            rest = rest[m.end():]
        else:
            return None
    return value


def json_document(rng):
    return json_text({"a": [1, {"b": [True, None, "x"]}, 2.5], "b": {"": 3, "c d": [[4]]}, "": "e"})


def json_path_text(rng):
    return "".join(rng.choice(["$", ".a", ".b", "[1]", "[0]", "[ 2 ]", "[+1]", "[-1]", ".", "[x]", "[", ".c d",
                               "[18446744073709551616]", " ", "x"]) for _ in range(rng.randint(0, 4)))


VOWELS = "AEIOU"


def metaphone(s):
    """The phonetic code: ASCII letters of the upper-cased text, coded by the rules of the table."""
    letters = [c for c in s.upper() if "A" <= c <= "Z"]
    n, out = len(letters), []
    at = lambda i: letters[i] if 0 <= i < n else ""  # noqa: E731
    vowel = lambda i: at(i) != "" and at(i) in VOWELS  # noqa: E731
    start = 0
    if n >= 2:
        first = at(0) + at(1)
        if first == "AE" or first in ("GN", "KN", "PN", "WR"):
            start = 1
        elif first == "WH":
            out.append("W")
            start = 2
        elif at(0) == "X":
            out.append("S")
            start = 1
    i = start
    while i < n:
        if len("".join(out)) >= 12:
            break
        c, prev, nxt, after = at(i), at(i - 1), at(i + 1), at(i + 2)
        skip = False
        if c == prev and c != "C":
            i += 1
            continue
        if c in VOWELS:
            out.append(c if i == 0 else "")
        elif c == "B":
            out.append("" if i == n - 1 and prev == "M" else "B")
        elif c == "C":
            if nxt == "H":
                out.append("K" if prev == "S" else "X")
                skip = True
            elif nxt == "I" and after == "A":
                out.append("X")
            elif nxt in ("E", "Y") and nxt or (nxt == "I" and after != "A"):
                out.append("S")
            else:
                out.append("K")
        elif c == "D":
            if nxt == "G" and after in ("E", "I", "Y") and after:
                out.append("J")
                skip = True
            else:
                out.append("T")
        elif c in "FJLMNR":
            out.append(c)
        elif c == "G":
            if nxt in ("E", "I", "Y") and nxt:
                out.append("J")
            elif nxt == "H":
                if after and not vowel(i + 2):
                    out.append("")
                else:
                    out.append("K")
                skip = True
            elif nxt == "N":
                out.append("")
            else:
                out.append("K")
        elif c == "H":
            if (vowel(i - 1) and not vowel(i + 1)) or prev in ("C", "G", "P", "S", "T") and prev:
                out.append("")
            else:
                out.append("H")
        elif c == "K":
            out.append("" if prev == "C" else "K")
        elif c == "P":
            if nxt == "H":
                out.append("F")
                skip = True
            else:
                out.append("P")
        elif c == "Q":
            out.append("K")
        elif c in "ST":
            if nxt == "H":
                out.append("X" if c == "S" else "0")
                skip = True
            elif nxt == "I" and after in ("O", "A") and after:
                out.append("X")
            else:
                out.append(c)
        elif c == "V":
            out.append("F")
        elif c in "WY":
            out.append(c if vowel(i + 1) else "")
        elif c == "X":
            out.append("KS")
        elif c == "Z":
            out.append("S")
        i += 2 if skip else 1
    return "".join(out)[:12]


def diff_maps(a, b):
    if not isinstance(a, dict) or not isinstance(b, dict):
        return None
    out = {"leftOnly": {}, "rightOnly": {}, "inCommon": {}, "different": {}}
    for k in a:
        if k not in b:
            out["leftOnly"][k] = a[k]
        elif equal(a[k], b[k]):
            out["inCommon"][k] = a[k]
        else:
            out["different"][k] = {"left": a[k], "right": b[k]}
    out["rightOnly"] = {k: v for k, v in b.items() if k not in a}
    return out


def sub_multiset(part, whole):
    rest = list(whole)
    for x in part:
        k = next((i for i, y in enumerate(rest) if same_with_nan(x, y)), None)
        if k is None:
            return False
        rest.pop(k)
    return True


def random_items(values, count, repeat):
    n = max(int_arg(count, 0), 0)
    repeat = repeat is True
    size = n if repeat and values else min(n, len(values))
    return Satisfies(lambda got: isinstance(got, list) and len(got) == size and (
        all(any(same_with_nan(x, y) for y in values) for x in got) if repeat
        else sub_multiset(got, values)), f"{size} items drawn from the list")


def same_with_nan(x, y):
    return equal(x, y) or (isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y))


VECTOR_FAMILIES = [
    ("apoc.coll.shuffle", lambda r: [list_arg(r)],
     one_list(lambda v: Satisfies(lambda got: isinstance(got, list) and len(got) == len(v) and all(
         sum(same_with_nan(x, y) for y in got) == sum(same_with_nan(x, y) for y in v) for x in v), "a permutation"))),
    ("apoc.coll.randomItem", lambda r: [list_arg(r)],
     one_list(lambda v: None if not v else Satisfies(lambda got: any(same_with_nan(got, y) for y in v), "an element"))),
    ("apoc.coll.randomItems", lambda r: [list_arg(r), count_arg(r), r.choice([True, False, None, "yes"])],
     one_list(random_items)),
    ("apoc.diff.nodes", lambda r: [r.choice([map_arg(r), None, 3]), r.choice([map_arg(r), map_arg(r), None])],
     diff_maps),
    ("apoc.any.properties", lambda r: [map_arg(r), r.choice([["a", "b", "zz"], [1, "c"], None, "a"])],
     lambda m, ks: {k: v for k, v in m.items() if k in [render(x) for x in ks]} if isinstance(ks, list) else m),
    ("apoc.any.property", lambda r: [map_arg(r), r.choice(["a", "b", "zz", 1])],
     lambda m, k: m.get(k) if isinstance(k, str) else None),
    ("apoc.json.path", lambda r: [r.choice([json_document(r), json_document(r), 3]), r.choice([json_path_text(r), None])],
     json_path),
    ("apoc.coll.frequenciesAsMap", lambda r: [list_arg(r)],
     one_list(lambda v: {render(x): count_equal(v, x) for x in distinct(v)})),
    ("apoc.text.phonetic", lambda r: [r.choice([text(r, 0, 14, "aeioubcdghkpstwxyzqnmr "), text_arg(r),
                                                r.choice(["Thompson", "Knight", "Wright", "Xavier", "Whale", "Aeon",
                                                          "Schmidt", "Dumb", "Ciao", "Edge", "Gnome", "Ghost",
                                                          "Laugh", "Sugar", "Nation", "Straße"])])],
     one_text(metaphone)),
    ("apoc.text.doubleMetaphone", lambda r: [text(r, 0, 14, "aeioubcdghkpstwxyzqnmr ")], one_text(metaphone)),
    ("gds.similarity.cosine", lambda r: [vector(r), vector(r)], vector_measure(cosine)),
    ("gds.similarity.pearson", lambda r: [vector(r), r.choice([vector(r), None])], vector_measure(pearson)),
    ("gds.similarity.euclideanDistance", lambda r: [vector(r), vector(r)],
     vector_measure(lambda a, b: math.dist(a[:min(len(a), len(b))], b[:min(len(a), len(b))])
                    if min(len(a), len(b)) else -0.0)),
    ("gds.similarity.euclidean", lambda r: [vector(r), vector(r)],
     vector_measure(lambda a, b: 1 / (1 + math.dist(a[:min(len(a), len(b))], b[:min(len(a), len(b))])))),
    ("gds.similarity.jaccard", lambda r: [vector(r), vector(r)],
     vector_measure(lambda a, b: len(bit_set(a) & bit_set(b)) / len(bit_set(a) | bit_set(b))
                    if bit_set(a) | bit_set(b) else 0.0)),
    ("gds.similarity.overlap", lambda r: [vector(r), vector(r)],
     vector_measure(lambda a, b: len(bit_set(a) & bit_set(b)) / min(len(bit_set(a)), len(bit_set(b)))
                    if bit_set(a) and bit_set(b) else 0.0)),
    ("apoc.math.sigmoid", lambda r: [r.choice([r.uniform(-40, 40), r.randint(-800, 800), None, "1"])],
     lambda v: None if not is_number(v) else 1 / (exp_or_inf(-float(v)) + 1)),
    ("apoc.math.sigmoidPrime", lambda r: [r.choice([r.uniform(-40, 40), r.randint(-30, 30), None])],
     lambda v: None if not is_number(v) else (1 - 1 / (math.exp(-float(v)) + 1)) * (1 / (math.exp(-float(v)) + 1))),
    ("apoc.scoring.pareto", lambda r: [r.randint(0, 10), r.randint(1, 100), r.randint(1, 50),
                                       r.choice([r.randint(0, 100), 7.9, None])],
     lambda lo, eighty, top, score: None if not is_number(score) else 0.0 if int_arg(score, 0) < lo else
     (1 - math.exp(int_arg(score, 0) * (-1.6094379124341003 / eighty))) * top),
    ("apoc.data.url", lambda r: [r.choice([url_text(r), url_text(r), None, 5])], url_parts),
]

FAMILIES = PATTERN_FAMILIES + VECTOR_FAMILIES + SCALAR_FAMILIES + TEXT_FAMILIES + COLL_FAMILIES + MAP_FAMILIES + OTHER_FAMILIES + LIBRARY_FAMILIES


def call_text(name, arity):
    if "(" in name:  # a whole expression over the arguments a[0], a[1], ...
        return name
    return f"{name}({', '.join(f'a[{i}]' for i in range(arity))})"


def evaluate(pelmanor, db, name, args_list):
    """The engine's answers, one per argument list; a failing call answers Fails(error text)."""
    arity = len(args_list[0])
    query = f"UNWIND $cases AS a RETURN {call_text(name, arity)} AS r"
    try:
        with db.begin() as tx:
            return [row["r"] for row in tx.execute(query, {"cases": args_list}).data()]
    except pelmanor.PelmanorError:
        pass
    out = []
    for args in args_list:
        try:
            with db.begin() as tx:
                out.append(tx.execute(query, {"cases": [args]}).data()[0]["r"])
        except pelmanor.PelmanorError as e:
            out.append(Fails(str(e)))
    return out


def check_families(pelmanor, db, rng, rounds, families=FAMILIES):
    mismatches = []
    for name, generate, reference in families:
        args_list = [generate(rng) for _ in range(rounds)]
        got = evaluate(pelmanor, db, name, args_list)
        for args, answer in zip(args_list, got):
            try:
                expected = reference(*args)
            except Exception as e:  # the reference cannot answer: report it, never hide it
                expected = Fails(f"reference raised {e!r}")
            if not same(expected, answer):
                mismatches.append({"call": name, "args": args, "expected": expected, "got": answer})
    return mismatches
