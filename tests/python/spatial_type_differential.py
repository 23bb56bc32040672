"""Differential check of the point functions and the type functions against a plain-Python model.

Random values of every kind (nested lists with nulls, maps, temporal values, points of the four
coordinate systems, texts, large and small numbers, NaN and the infinities) are evaluated through
Cypher in three ways: written into the statement as literals, passed as parameters (where the value
has a parameter form: no temporal values) and stored as a node property and read back (where the value
can be stored). Each answer is compared with the model below.

Covered: point() on random coordinate maps, point.distance and point.withinBBox on random points
(also of different systems), the point components read as map keys, equality of points, ORDER BY over
mixed points and other values, valueType, typeName, `IS :: <type>` with random type texts, and the
toBoolean/toInteger/toFloat/toString conversions with their OrNull and List variants.

`check_all(pelmanor, db, rng, rounds)` runs every family on `rounds` random cases and answers the
mismatches, each a dict with the expression, the way the value went in, the model's answer and the
engine's answer.

The model follows the engine's definitions: a point is a map with "crs", "srid", "x", "y" (and "z");
maps sort as equal to each other under ORDER BY (the sort is stable); temporal values reach Python as
their ISO text.
"""

import decimal
import math
import re

from function_differential import Fails, equal, float_text_value, int_arg, is_number, same


class Temporal:
    """A temporal value of the model: its kind, the function that builds it and its canonical ISO text."""

    NAMES = {"date": ("DATE", "DATE"), "localtime": ("LOCAL TIME", "LOCAL_TIME"), "time": ("ZONED TIME", "TIME"),
             "localdatetime": ("LOCAL DATETIME", "LOCAL_DATE_TIME"),
             "datetime": ("ZONED DATETIME", "DATE_TIME"), "duration": ("DURATION", "DURATION")}

    def __init__(self, fn, text):
        self.fn, self.text = fn, text

    def __repr__(self):
        return f"{self.fn}({self.text!r})"

    def __eq__(self, other):
        return isinstance(other, Temporal) and (self.fn, self.text) == (other.fn, other.text)

    def __hash__(self):
        return hash((self.fn, self.text))


# Canonical texts only: the engine gives each back unchanged.
TEMPORAL_TEXTS = {
    "date": ["2020-01-02", "1969-12-31", "0001-01-01", "9999-12-31"],
    "localtime": ["01:02:03", "23:59:59.999999999", "00:00"],
    "time": ["01:02:03+01:00", "12:00Z", "23:59:59.5-05:30"],
    "localdatetime": ["2020-01-02T03:04:05", "1970-01-01T00:00"],
    "datetime": ["2020-01-02T03:04:05Z", "2020-06-01T00:00+02:00", "1999-12-31T23:59:59.25-08:00"],
    "duration": ["P1DT2H", "PT0S", "P1Y2M3DT4H5M6.5S", "PT-1.5S"],
}

I64_MAX = 2**63 - 1
I64_MIN = -2**63
CRS_OF = {7203: "cartesian", 9157: "cartesian-3d", 4326: "wgs-84", 4979: "wgs-84-3d"}


# ---- kinds and names ---------------------------------------------------------------------------------

def is_point_shaped(v):
    return isinstance(v, dict) and all(k in v for k in ("x", "y", "srid", "crs"))


def value_type_name(v):
    """The upper-case kind name of error messages."""
    if v is None:
        return "NULL"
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
    return Temporal.NAMES[v.fn][1]


def cypher_type_name(v):
    """The type name of type predicates and valueType()."""
    if isinstance(v, Temporal):
        return Temporal.NAMES[v.fn][0]
    if isinstance(v, dict):
        return "POINT" if is_point_shaped(v) else "MAP"
    return value_type_name(v)


def value_type(v):
    if v is None:
        return "NULL"
    if isinstance(v, list):
        present = [e for e in v if e is not None]
        if not present:
            return "LIST<NOTHING> NOT NULL"
        element = value_type(present[0])
        if len(present) < len(v):
            element = element[: -len(" NOT NULL")]
        return f"LIST<{element}> NOT NULL"
    return f"{cypher_type_name(v)} NOT NULL"


TYPE_BASES = {
    "ANY": None, "BOOL": "BOOLEAN", "BOOLEAN": "BOOLEAN", "INT": "INTEGER", "INTEGER": "INTEGER",
    "SIGNED INTEGER": "INTEGER", "FLOAT": "FLOAT", "STRING": "STRING", "VARCHAR": "STRING", "MAP": "MAP",
    "POINT": "POINT", "DATE": "DATE", "TIME": "ZONED TIME", "ZONED TIME": "ZONED TIME",
    "LOCAL TIME": "LOCAL TIME", "DATETIME": "ZONED DATETIME", "ZONED DATETIME": "ZONED DATETIME",
    "LOCAL DATETIME": "LOCAL DATETIME", "DURATION": "DURATION", "NULL": False, "NOTHING": False,
}


def strip_not_null(text):
    while text.endswith("NOT NULL"):
        text = text[: -len("NOT NULL")]
    return text


# The characters that separate the words of a type name (Unicode White_Space).
WHITE_SPACE = "[\t\n\x0b\x0c\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+"


def parsed_type_text(written):
    """The type text the parser keeps of a written type, or None where it fails ("expected a type name"):
    up to three words, which stop at a keyword (NULL, NOT); inside the angle brackets NULL, NOT and commas
    are skipped."""
    tokens = re.findall(r"`[^`]*`|<|>|[A-Za-z_][A-Za-z_0-9]*", written)

    def word(t):  # the identifier's text, or None for a keyword or an angle bracket
        if t.startswith("`"):
            return t[1:-1]
        return None if t in "<>" or t.upper() in ("NULL", "NOT") else t

    name, i = "", 0
    while i < len(tokens) and word(tokens[i]) is not None:
        name += (" " if name else "") + word(tokens[i]).upper()
        i += 1
        if name.count(" ") >= 2:
            break
    if i < len(tokens) and tokens[i] == "<":
        name += "<"
        depth = 1
        i += 1
        while depth and i < len(tokens):
            t = tokens[i]
            if t == ">":
                depth -= 1
                if depth:
                    name += ">"
            elif t == "<":
                depth += 1
                name += "<"
            elif word(t) is not None:
                if name and name[-1].isalnum():
                    name += " "
                name += word(t).upper()
            i += 1
        name += ">"
    return name or None


def is_type(v, text, not_null):
    """`v IS :: text [NOT NULL]`, the type text as the parser hands it over (upper case, single spaces)."""
    if v is None:
        return not not_null
    text = " ".join(re.split(WHITE_SPACE, text)).strip().upper()
    base, inner = text, None
    if "<" in text:
        base, inner = text.split("<", 1)
        base, inner = base.strip(), inner.rstrip(">").strip()
    if base in ("LIST", "ARRAY"):
        if not isinstance(v, list):
            return False
        if not inner:
            return True
        inner = strip_not_null(inner).strip()
        return all(is_type(e, inner, False) for e in v)
    if base not in TYPE_BASES:
        return False
    want = TYPE_BASES[base]
    if want is None:
        return True
    if want is False:
        return False
    return cypher_type_name(v) == want


# ---- conversions -------------------------------------------------------------------------------------

def text_to_int(s):
    if re.fullmatch(r"[+-]?[0-9]+", s, re.ASCII):
        i = int(s)
        if I64_MIN <= i <= I64_MAX:
            return i
    f = float_text_value(s)
    return None if f is None else int_arg(f, 0)


def float_text(f):
    if math.isnan(f):
        return "NaN"
    if math.isinf(f):
        return "inf" if f > 0 else "-inf"
    if f == 0:
        return "-0" if math.copysign(1, f) < 0 else "0"
    if f == int(f):
        # every round-tripping text of an integral value has as many digits as the value itself, and the
        # exact digits are the closest of them (2.0**63 is 9223372036854775808, not ...776000)
        return str(int(f))
    text = format(decimal.Decimal(repr(f)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def scalar_text(v):
    """The text of toString for the kinds it converts; None for the others."""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return float_text(v)
    if isinstance(v, str):
        return v
    if isinstance(v, Temporal):
        return v.text
    return None


def to_boolean(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return v
    if isinstance(v, int):
        return v != 0
    if isinstance(v, str):
        return {"true": True, "false": False}.get(v.lower())
    return Fails(f"cannot convert {value_type_name(v)} to BOOLEAN")


def to_integer(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    if isinstance(v, float):
        return int_arg(v, 0)
    if isinstance(v, str):
        return text_to_int(v)
    return Fails(f"cannot convert {value_type_name(v)} to INTEGER")


def to_float(v):
    if v is None:
        return None
    if isinstance(v, bool):
        return Fails("cannot convert BOOLEAN to FLOAT")
    if is_number(v):
        return float(v)
    if isinstance(v, str):
        return float_text_value(v)
    return Fails(f"cannot convert {value_type_name(v)} to FLOAT")


def to_string(v):
    if v is None:
        return None
    text = scalar_text(v)
    return Fails(f"cannot convert {value_type_name(v)} to STRING") if text is None else text


def or_null(f):
    def g(v):
        r = f(v)
        return None if isinstance(r, Fails) else r
    return g


def list_variant(name, element):
    def g(v):
        if v is None:
            return None
        if not isinstance(v, list):
            return Fails(f"{name}() requires a LIST, got {value_type_name(v)}")
        return [element(e) for e in v]
    return g


def boolean_element(e):
    if isinstance(e, float):
        return None
    r = to_boolean(e) if isinstance(e, (bool, int, str)) else None
    return None if isinstance(r, Fails) else r


def integer_element(e):
    return to_integer(e) if isinstance(e, (bool, int, float, str)) else None


def float_element(e):
    return to_float(e) if is_number(e) or isinstance(e, str) else None


def string_element(e):
    return scalar_text(e)


CONVERSIONS = [
    ("toBoolean", to_boolean), ("toInteger", to_integer), ("toFloat", to_float), ("toString", to_string),
    ("toBooleanOrNull", or_null(to_boolean)), ("toIntegerOrNull", or_null(to_integer)),
    ("toFloatOrNull", or_null(to_float)), ("toStringOrNull", or_null(to_string)),
    ("toBooleanList", list_variant("tobooleanlist", boolean_element)),
    ("toIntegerList", list_variant("tointegerlist", integer_element)),
    ("toFloatList", list_variant("tofloatlist", float_element)),
    ("toStringList", list_variant("tostringlist", string_element)),
    ("valueType", value_type), ("typeName", value_type_name),
]


# ---- points ------------------------------------------------------------------------------------------

def numeric_entry(m, key):
    v = m.get(key)
    return float(v) if is_number(v) else None


def make_point(x, y, z, geographic):
    srid = (4979 if z is not None else 4326) if geographic else (9157 if z is not None else 7203)
    p = {"crs": CRS_OF[srid], "srid": srid, "x": x, "y": y}
    if z is not None:
        p["z"] = z
    return p


def point(m):
    if m is None:
        return None
    if not isinstance(m, dict):
        return Fails(f"point() requires a MAP argument, got {value_type_name(m)}")
    srid = m.get("srid")
    if srid is not None:
        if not isinstance(srid, int) or isinstance(srid, bool):
            return Fails(f"point() requires an INTEGER srid, got {value_type_name(srid)}")
        if srid not in CRS_OF:
            return Fails(f"point() does not know the srid {srid}")
    srid_3d = srid in (4979, 9157)
    lon, lat = numeric_entry(m, "longitude"), numeric_entry(m, "latitude")
    if lon is not None and lat is not None:
        height = numeric_entry(m, "height")
        if srid is not None and srid not in (4326, 4979):
            return Fails(f"point() srid {srid} is cartesian, but the map gives longitude and latitude")
        if srid is not None and srid_3d != (height is not None):
            return Fails(f"point() srid {srid} is")
        return make_point(lon, lat, height, True)
    x, y = numeric_entry(m, "x"), numeric_entry(m, "y")
    if x is None or y is None:
        return Fails("point() requires a map with x/y or longitude/latitude")
    z = numeric_entry(m, "z")
    crs = m.get("crs")
    crs_geo = None
    if isinstance(crs, str):
        crs_geo = {"wgs-84": True, "wgs-84-3d": True, "cartesian": False, "cartesian-3d": False}.get(crs.lower())
    if srid is not None:
        if srid_3d != (z is not None):
            return Fails(f"point() srid {srid} is")
        if crs_geo is not None and crs_geo != (srid in (4326, 4979)):
            return Fails(f"point() srid {srid} contradicts the crs")
        return make_point(x, y, z, srid in (4326, 4979))
    return make_point(x, y, z, bool(crs_geo))


def as_point(v):
    """(three_d, x, y, z, srid) of a map read as a point, or None."""
    if not isinstance(v, dict):
        return None
    x, y = numeric_entry(v, "x"), numeric_entry(v, "y")
    if x is None or y is None:
        return None
    z = numeric_entry(v, "z")
    srid = v.get("srid")
    if not isinstance(srid, int) or isinstance(srid, bool):
        srid = 9157 if z is not None else 7203
    return (z is not None, x, y, z if z is not None else 0.0, srid)


def ieee(f, x):
    """A math-library function with IEEE answers where Python raises: NaN outside the domain."""
    try:
        return f(x)
    except (ValueError, OverflowError):
        return float("nan")


def distance(a, b):
    if a is None or b is None:
        return None
    p, q = as_point(a), as_point(b)
    if p is None or q is None:
        return Fails("point.distance() requires point arguments")
    if p[4] != q[4]:
        return Fails(f"point.distance() requires both points to use the same CRS (got SRIDs {p[4]} and {q[4]})")
    dz = q[3] - p[3]
    if p[4] in (4326, 4979):
        k = 0.017453292519943295
        phi1, phi2 = p[2] * k, q[2] * k
        dphi, dlambda = (q[2] - p[2]) * k, (q[1] - p[1]) * k
        s1, s2 = ieee(math.sin, dphi / 2), ieee(math.sin, dlambda / 2)
        h = ieee(math.cos, phi1) * ieee(math.cos, phi2) * (s2 * s2) + s1 * s1
        d = 12756280.0 * ieee(math.asin, ieee(math.sqrt, h))
        if p[4] == 4979:
            d = ieee(math.sqrt, d * d + dz * dz)
        return d
    dx, dy = q[1] - p[1], q[2] - p[2]
    return ieee(math.sqrt, dx * dx + dy * dy + dz * dz)


def within_bbox(p, lo, hi):
    if p is None or lo is None or hi is None:
        return None
    a, b, c = as_point(p), as_point(lo), as_point(hi)
    if a is None or b is None or c is None:
        return Fails("point.withinBBox() requires point arguments")
    if not a[4] == b[4] == c[4]:
        return Fails("point.withinBBox() requires all points to share a CRS")
    if b[0] != a[0] or c[0] != a[0]:
        return False
    inside = b[1] <= a[1] <= c[1] and b[2] <= a[2] <= c[2]
    if a[0]:
        inside = inside and b[3] <= a[3] <= c[3]
    return inside


# ---- equality and order ------------------------------------------------------------------------------

def values_equal(a, b):
    """The three-valued `=`: True, False or None. (cypher_model.ternary_eq has no temporal values: two equal
    dates there are unequal.)"""
    if a is None or b is None:
        return None
    if (isinstance(a, float) and math.isnan(a)) or (isinstance(b, float) and math.isnan(b)):
        return False
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return False
        unknown = False
        for x, y in zip(a, b):
            r = values_equal(x, y)
            if r is False:
                return False
            unknown = unknown or r is None
        return None if unknown else True
    if isinstance(a, dict) and isinstance(b, dict):
        if set(a) != set(b):
            return False
        unknown = False
        for k in sorted(a, key=lambda s: s.encode()):
            r = values_equal(a[k], b[k])
            if r is False:
                return False
            unknown = unknown or r is None
        return None if unknown else True
    return equal(a, b)


def comparison_class(v):
    if is_number(v):
        return 0
    for cls, kind in enumerate((str, bool, list)):
        if isinstance(v, kind):
            return cls + 1
    assert isinstance(v, dict), v
    return 10


def compare_values(a, op, b):
    """A comparison operator on two values that are no lists: True, False or None."""
    if a is None or b is None:
        return None
    if op in ("=", "<>"):
        r = values_equal(a, b)
        return r if op == "=" or r is None else not r
    if comparison_class(a) != comparison_class(b):
        return None
    if any(isinstance(v, float) and math.isnan(v) for v in (a, b)):
        return False
    c = compare_for_order(a, b)
    return {"<": c < 0, "<=": c <= 0, ">": c > 0, ">=": c >= 0}[op]


def order_rank(v):
    if isinstance(v, dict):
        return 0
    if isinstance(v, list):
        return 3
    if isinstance(v, str):
        return 5
    if isinstance(v, bool):
        return 6
    if isinstance(v, float) and math.isnan(v):
        return 8
    if v is None:
        return 9
    return 7


def compare_for_order(a, b):
    """-1, 0 or 1 in the order of ORDER BY (for values without temporal parts)."""
    if isinstance(a, list) and isinstance(b, list):
        for x, y in zip(a, b):
            c = compare_for_order(x, y)
            if c:
                return c
        return (len(a) > len(b)) - (len(a) < len(b))
    if a is None and b is None:
        return 0
    if isinstance(a, bool) and isinstance(b, bool):
        return (a > b) - (a < b)
    if is_number(a) and is_number(b) and not (isinstance(a, float) and math.isnan(a)) \
            and not (isinstance(b, float) and math.isnan(b)):
        if isinstance(a, int) and isinstance(b, int):
            return (a > b) - (a < b)
        fa, fb = float(a), float(b)
        return (fa > fb) - (fa < fb)
    if isinstance(a, str) and isinstance(b, str):
        ea, eb = a.encode(), b.encode()
        return (ea > eb) - (ea < eb)
    ra, rb = order_rank(a), order_rank(b)
    return (ra > rb) - (ra < rb)


# ---- stored form -------------------------------------------------------------------------------------

def storable(v):
    """Whether SET accepts the value as a property (a null removes it and is left out here)."""
    if v is None:
        return False
    if isinstance(v, list):
        return all(e is None or storable(e) for e in v)
    if isinstance(v, dict):
        return is_point_shaped(v)
    return True


def stored(v):
    """A property value as it reads back after being stored."""
    if isinstance(v, list):
        return [stored(e) for e in v]
    if isinstance(v, dict):
        keys = {"x", "y", "z", "srid", "crs", "height", "latitude", "longitude"}
        srid = v.get("srid")
        if isinstance(v.get("x"), float) and isinstance(v.get("y"), float) and isinstance(srid, int) \
                and not isinstance(srid, bool) and set(v) <= keys:
            srid &= 0xFFFFFFFF
            p = {"crs": {4326: "wgs-84", 4979: "wgs-84-3d", 9157: "cartesian-3d"}.get(srid, "cartesian"),
                 "srid": srid, "x": v["x"], "y": v["y"]}
            if isinstance(v.get("z"), float):
                p["z"] = v["z"]
            return p
        return {k: stored(e) for k, e in v.items()}
    return v


# ---- random values -----------------------------------------------------------------------------------

FLOATS = [0.0, -0.0, 1.0, -1.5, 0.1, 2.5, 4.9, -4.9, 1e21, 1e-7, 123456789.125, 2.0**63, -(2.0**63), 1e308,
          5e-324, float("nan"), float("inf"), float("-inf"), 9.223372036854776e18]
INTS = [0, 1, -1, 2, 7, 42, I64_MAX, I64_MIN, 2**53 + 1, -(2**31), 4326, 7203]
TEXTS = ["", "true", "TRUE", "False", " true", "tRuE", "yes", "42", "-7", "+7", " 7", "4.9", "-4.9", "1e3", "1E-2",
         ".5", "5.", "0x10", "1_0", "nan", "NaN", "inf", "-Infinity", "infinity", "9223372036854775808",
         "-9223372036854775809", "1e400", "abc", "ǅ", "ß", "İ", "naïve", "日本", "1.5e", "--1", "wgs-84",
         "cartesian"]


def random_temporal(rng):
    fn = rng.choice(list(TEMPORAL_TEXTS))
    return Temporal(fn, rng.choice(TEMPORAL_TEXTS[fn]))


def random_coordinate(rng):
    return rng.choice([rng.choice([0, 1, -3, 180, -180, 90, 45, I64_MAX]),
                       round(rng.uniform(-200, 200), rng.randint(0, 6)),
                       rng.choice([0.0, -0.0, 1e300, -1e-300, float("nan"), float("inf")])])


def random_point(rng):
    geographic, three_d = rng.random() < 0.5, rng.random() < 0.5
    if geographic:
        x, y = round(rng.uniform(-180, 180), 3), round(rng.uniform(-90, 90), 3)
    else:
        x, y = round(rng.uniform(-1000, 1000), 2), round(rng.uniform(-1000, 1000), 2)
    z = float(round(rng.uniform(-100, 100), 1)) if three_d else None
    if rng.random() < 0.1:  # an odd coordinate: NaN, an infinity, a huge or a negative zero value
        odd = rng.choice([float("nan"), float("inf"), float("-inf"), 1e300, -0.0, 5e-324])
        x, y, z = (odd, y, z) if rng.random() < 0.4 else (x, odd, z) if rng.random() < 0.6 or z is None else (x, y, odd)
    return make_point(float(x), float(y), z, geographic)


def random_value(rng, depth=0, temporal=True):
    kinds = ["null", "bool", "int", "float", "text", "point", "map"] + (["temporal"] if temporal else [])
    if depth < 3:
        kinds += ["list", "list"]
    kind = rng.choice(kinds)
    if kind == "null":
        return None
    if kind == "bool":
        return rng.random() < 0.5
    if kind == "int":
        return rng.choice(INTS + [rng.randint(-1000, 1000)])
    if kind == "float":
        return rng.choice(FLOATS + [rng.uniform(-1e6, 1e6)])
    if kind == "text":
        return rng.choice(TEXTS)
    if kind == "temporal":
        return random_temporal(rng)
    if kind == "point":
        return random_point(rng)
    if kind == "map":
        if rng.random() < 0.4:  # the keys of a point, with values of any kind (or well-formed but integral)
            keys = ["x", "y", "srid", "crs"] + rng.sample(["z", "latitude", "height", "a"], rng.randint(0, 2))
            m = {k: random_value(rng, depth + 1, temporal) for k in keys}
            if rng.random() < 0.5:
                m.update(x=rng.choice([1, 2.5]), y=rng.choice([0, -1.5]), srid=rng.choice([4326, 7203, 9157, 99]),
                         crs=rng.choice(["wgs-84", "cartesian", "other"]))
            return m
        keys = rng.sample(["a", "b", "x", "y", "srid", "crs", "z", "latitude", "height"], rng.randint(0, 3))
        return {k: random_value(rng, depth + 1, temporal) for k in keys}
    return [random_value(rng, depth + 1, temporal) for _ in range(rng.randint(0, 4))]


def random_point_map(rng):
    """A map for point(): coordinates under either naming, a srid and a crs, each maybe odd."""
    m = {}
    for key in rng.sample(["x", "y", "z", "longitude", "latitude", "height"], rng.randint(1, 5)):
        m[key] = rng.choice([random_coordinate(rng), random_coordinate(rng), "1", None, True])
    if rng.random() < 0.5:
        m["srid"] = rng.choice([4326, 4979, 7203, 9157, 4326, 7203, 0, 1234, -1, 4326.0, "4326", None])
    if rng.random() < 0.4:
        m["crs"] = rng.choice(["wgs-84", "WGS-84-3D", "cartesian", "Cartesian-3D", "other", 1, None])
    if rng.random() < 0.1:
        m["extra"] = 1
    return m


def random_point_like(rng):
    """A point of any system, a map that reads as one without a srid, or something that is no point."""
    r = rng.random()
    if r < 0.75:
        return random_point(rng)
    if r < 0.85:
        m = {"x": rng.choice([1, 2.5, -3, I64_MAX]), "y": rng.choice([0, 4.5])}
        if rng.random() < 0.5:
            m["z"] = rng.choice([1, "high", None])
        if rng.random() < 0.5:  # a srid that may disagree with the dimension, or a srid of another kind
            m["srid"] = rng.choice([4326, 4979, 7203, 9157, 12, "4326", 4326.0])
        return m
    return rng.choice([None, {"a": 1}, {"x": "1", "y": 2}, 5])


def random_box(rng, p):
    """Two corners around (or near) a point, in its system or another one, sometimes swapped."""
    three_d = isinstance(p, dict) and is_number(p.get("z"))
    srid = p.get("srid") if isinstance(p, dict) else None
    geographic = srid in (4326, 4979)
    if rng.random() < 0.15:
        geographic, three_d = rng.random() < 0.5, rng.random() < 0.5
    base = p if isinstance(p, dict) and is_number(p.get("x")) else {"x": 0.0, "y": 0.0}

    def corner(sign):
        x = float(base["x"]) + sign * rng.choice([0.0, 0.5, 10.0, 200.0])
        y = float(base["y"]) + sign * rng.choice([0.0, 0.5, 10.0])
        bz = float(base["z"]) if is_number(base.get("z")) else 0.0
        z = bz + sign * rng.choice([0.0, 1.0]) if three_d else None
        if not geographic or rng.random() < 0.2:
            return make_point(x, y, z, geographic)
        # across the antimeridian: a west corner east of the east one, as users write such boxes
        return make_point(max(-180.0, min(180.0, x)), max(-90.0, min(90.0, y)), z, True)

    lo, hi = corner(-1 if rng.random() < 0.8 else 1), corner(1 if rng.random() < 0.8 else -1)
    if geographic and rng.random() < 0.2:
        lo["x"], hi["x"] = 170.0, -170.0
    return lo, hi


def random_type_text(rng, depth=0):
    bases = list(TYPE_BASES) + ["LIST", "ARRAY", "NUMBER", "BYTEARRAY", "NODE", "PATH", "TIMESTAMP"]
    base = rng.choice(bases)
    if base in ("LIST", "ARRAY") and depth < 2 and rng.random() < 0.7:
        inner = random_type_text(rng, depth + 1)
        if rng.random() < 0.3:
            inner += " NOT NULL"
        return f"{base}<{inner}>"
    return base


def written_form(rng, text):
    """The type text as a user might write it: words in any letter case, spaced by blanks, tabs or line feeds
    (also around the angle brackets)."""
    words = re.findall(r"<|>|[A-Z]+", text)
    out = ""
    for w in words:
        if w.isalpha():
            w = "".join(c.lower() if rng.random() < 0.3 else c for c in w)
        gap = rng.choice(["", " ", "  ", "\t", "\n "]) if out and (w in "<>" or out[-1] in "<>") else \
            rng.choice([" ", "  ", "\t", " \n"]) if out else ""
        out += gap + w
    if rng.random() < 0.25:
        # the words before the first bracket as one backtick-quoted name, joined by another separator
        # (\x1c and U+180E separate nothing)
        head, bracket, rest = out.partition("<")
        sep = rng.choice(["\u00a0", "\u2003", "\u3000", "\t", "\x1c", "\u180e", "  "])
        out = "`" + sep.join(head.split()) + "`" + rng.choice(["", " "]) + bracket + rest
    return out


# ---- Cypher texts ------------------------------------------------------------------------------------

def literal(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return f"({v + 1} - 1)" if v == I64_MIN else str(v)
    if isinstance(v, float):
        if math.isnan(v):
            return "(0.0 / 0.0)"
        if math.isinf(v):
            return "(1.0 / 0.0)" if v > 0 else "(-1.0 / 0.0)"
        text = repr(v).replace("e+", "e")
        return f"({text})" if text.startswith("-") else text
    if isinstance(v, str):
        return "'" + v.replace("\\", "\\\\").replace("'", "\\'") + "'"
    if isinstance(v, list):
        return "[" + ", ".join(literal(e) for e in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(f"`{k}`: {literal(e)}" for k, e in v.items()) + "}"
    return f"{v.fn}('{v.text}')"


def has_temporal(v):
    if isinstance(v, Temporal):
        return True
    if isinstance(v, list):
        return any(has_temporal(e) for e in v)
    if isinstance(v, dict):
        return any(has_temporal(e) for e in v.values())
    return False


def to_engine_form(v):
    """The model's answer as the Python binding hands values back: temporal values as their text."""
    if isinstance(v, Temporal):
        return v.text
    if isinstance(v, list):
        return [to_engine_form(e) for e in v]
    if isinstance(v, dict):
        return {k: to_engine_form(e) for k, e in v.items()}
    return v


# ---- evaluation --------------------------------------------------------------------------------------

class Runner:
    """Runs single expressions in one open transaction, each answer a value or a Fails with the error text."""

    def __init__(self, pelmanor, db):
        self.pelmanor, self.tx = pelmanor, db.begin()

    def rows(self, query, params=None):
        try:
            return self.tx.execute(query, params or {}).data()
        except self.pelmanor.PelmanorError as e:
            return Fails(str(e))

    def value(self, expression, params=None):
        r = self.rows(f"RETURN {expression} AS v", params)
        return r if isinstance(r, Fails) else r[0]["v"]

    def close(self):
        self.tx.abort()


def ways_in(runner, v, rng):
    """(how, text of the value in an expression, parameters) for each way the value can enter a statement."""
    ways = [("literal", literal(v), {})]
    if not has_temporal(v):
        ways.append(("parameter", "$v", {"v": v}))
    if storable(v) and rng.random() < 0.5:
        made = runner.rows(f"CREATE (n:Probe {{p: {literal(v)}}}) RETURN id(n) AS id")
        if isinstance(made, Fails):
            ways.append(("stored", "<create failed>", made))
        else:
            ways.append(("stored", "n.p", {"id": made[0]["id"]}))
    return ways


def evaluate_on(runner, how, text, params, expression):
    if isinstance(params, Fails):
        return params
    if how == "stored":
        r = runner.rows(f"MATCH (n:Probe) WHERE id(n) = $id RETURN {expression.format(text)} AS v", params)
        return r if isinstance(r, Fails) else r[0]["v"]
    return runner.value(expression.format(text), params)


def check_types(runner, rng, rounds):
    mismatches = []
    for _ in range(rounds):
        v = random_value(rng)
        for how, text, params in ways_in(runner, v, rng):
            model_v = stored(v) if how == "stored" else v
            cases = [(f"{name}({{}})", reference(model_v), 0) for name, reference in CONVERSIONS]
            for _ in range(3):
                t = written_form(rng, random_type_text(rng))
                nn = rng.random() < 0.3
                neg = rng.random() < 0.3
                marker = rng.choice(["::", "::", "TYPED", "typed"])
                expression = "{} IS " + ("NOT " if neg else "") + marker + " " + t + (" NOT NULL" if nn else "")
                parsed = parsed_type_text(t)
                expected = Fails("expected a type name after IS :: / IS TYPED") if parsed is None \
                    else is_type(model_v, parsed, nn) != neg
                cases.append((expression, expected, 0))
            cases.append(("{0} = {0}", values_equal(model_v, model_v), 0))
            for expression, expected, tolerance in cases:
                got = evaluate_on(runner, how, text, params, expression)
                expected = to_engine_form(expected)
                if not same(expected, got, tolerance):
                    mismatches.append({"expression": expression.format(literal(v)), "way": how,
                                       "expected": expected, "got": got})
    return mismatches


def check_points(runner, rng, rounds):
    mismatches = []

    def compare(expression, params, expected, tolerance=0):
        got = runner.value(expression, params)
        expected = to_engine_form(expected)
        if not same(expected, got, tolerance):
            mismatches.append({"expression": expression, "params": params, "expected": expected, "got": got})

    for _ in range(rounds):
        m = random_point_map(rng)
        compare(f"point({literal(m)})", {}, point(m))
        compare("point($m)", {"m": m}, point(m))
        a, b = random_point_like(rng), random_point_like(rng)
        if rng.random() < 0.5 and isinstance(a, dict) and a.get("srid") in CRS_OF:
            b = random_point(rng)
            while b["srid"] != a["srid"]:
                b = random_point(rng)
        compare("point.distance($a, $b)", {"a": a, "b": b}, distance(a, b), 1e-9)
        compare(f"point.distance({literal(a)}, {literal(b)})", {}, distance(a, b), 1e-9)
        for op in ("=", "<>", "<", "<=", ">", ">="):
            compare(f"$a {op} $b", {"a": a, "b": b}, compare_values(a, op, b))
        # the same test as a row filter, where the predicate runs as a compiled program
        kept = runner.rows("UNWIND [1] AS one WITH one WHERE $a = $b RETURN count(*) AS c", {"a": a, "b": b})
        if kept != [{"c": 1 if values_equal(a, b) is True else 0}]:
            mismatches.append({"expression": "WHERE $a = $b", "params": {"a": a, "b": b},
                               "expected": values_equal(a, b), "got": kept})
        compare("[$a.x, $a.y, $a.z, $a.srid, $a.crs]", {"a": a},
                [a.get(k) for k in ("x", "y", "z", "srid", "crs")] if isinstance(a, dict) else [None] * 5
                if a is None else Fails("Type mismatch: expected a map, node, relationship, point or temporal "
                                        f"value for property access, got {value_type_name(a)}"))
        lo, hi = random_box(rng, a)
        compare("point.withinBBox($p, $lo, $hi)", {"p": a, "lo": lo, "hi": hi}, within_bbox(a, lo, hi))
    # points written and read back: the components, the distance and the box test on the stored values
    spots = []
    for _ in range(max(1, rounds // 4)):
        ps = [random_point(rng) for _ in range(3)]
        made = runner.rows("CREATE (n:Spot {a: $a, b: $b, c: $c}) RETURN id(n) AS id",
                           {"a": ps[0], "b": ps[1], "c": ps[2]})
        if isinstance(made, Fails):
            mismatches.append({"expression": "CREATE (n:Spot ...)", "params": ps, "expected": "a node", "got": made})
            continue
        got = runner.rows("MATCH (n:Spot) WHERE id(n) = $id RETURN n.a AS a, valueType(n.b) AS t, "
                          "point.distance(n.a, n.b) AS d, point.withinBBox(n.a, n.b, n.c) AS w, n.a = $a AS e",
                          {"id": made[0]["id"], "a": ps[0]})
        expected = [{"a": ps[0], "t": value_type(ps[1]), "d": distance(ps[0], ps[1]),
                     "w": within_bbox(*ps), "e": values_equal(ps[0], ps[0])}]
        if isinstance(expected[0]["d"], Fails) or isinstance(expected[0]["w"], Fails):
            bad = expected[0]["d"] if isinstance(expected[0]["d"], Fails) else expected[0]["w"]
            if not (isinstance(got, Fails) and bad.text in got.text):
                mismatches.append({"expression": "stored points", "params": ps, "expected": bad, "got": got})
        elif not same(expected, got, 1e-9):
            mismatches.append({"expression": "stored points", "params": ps, "expected": expected, "got": got})
        spots.append(stored(ps[0]))
        # stored points found by equality with a map written another way
        q = point_variant(rng, ps[0])
        got = runner.rows("MATCH (n:Spot) WHERE n.a = $q RETURN count(*) AS c", {"q": q})
        want = [{"c": sum(1 for p in spots if values_equal(p, q) is True)}]
        if got != want:
            mismatches.append({"expression": "MATCH (n:Spot) WHERE n.a = $q", "params": q, "expected": want,
                               "got": got})
    return mismatches


def point_variant(rng, p):
    """A map that may or may not equal the point p: itself, integral coordinates as Integers, a key missing
    or added, another srid, a NaN coordinate."""
    q = dict(p)
    change = rng.choice(["same", "same", "integer", "drop", "add", "srid", "nan"])
    if change == "integer":
        for k in ("x", "y", "z"):
            if k in q and math.isfinite(q[k]) and abs(q[k]) < 2.0**53 and q[k] == int(q[k]):
                q[k] = int(q[k])
    elif change == "drop":
        del q[rng.choice(list(q))]
    elif change == "add":
        q["w"] = 1
    elif change == "srid":
        q["srid"] = rng.choice([4326, 4979, 7203, 9157])
    elif change == "nan":
        q["x"] = float("nan")
    return q


def check_order(runner, rng, rounds):
    mismatches = []
    for _ in range(rounds):
        values = [random_point(rng) if rng.random() < 0.5 else random_value(rng, 1, temporal=False)
                  for _ in range(rng.randint(2, 8))]
        descending = rng.random() < 0.3
        direction = " DESC" if descending else ""
        got = runner.rows("UNWIND range(0, size($vs) - 1) AS i WITH $vs[i] AS v, i RETURN i ORDER BY v"
                          + direction, {"vs": values})
        expected_order = stable_order(values, compare_for_order, descending)
        got_order = got if isinstance(got, Fails) else [r["i"] for r in got]
        if got_order != expected_order:
            mismatches.append({"expression": "ORDER BY v" + direction, "params": values,
                               "expected": expected_order, "got": got_order})
        # points among dates and nulls: points first (equal to each other), dates by day, nulls last
        mixed = [rng.choice([random_point(rng), None, Temporal("date", rng.choice(TEMPORAL_TEXTS["date"]))])
                 for _ in range(rng.randint(2, 6))]
        got = runner.rows(f"UNWIND range(0, {len(mixed) - 1}) AS i WITH {literal(mixed)}[i] AS v, i "
                          f"RETURN i ORDER BY v{direction}")
        expected_order = stable_order(mixed, compare_with_dates, descending)
        got_order = got if isinstance(got, Fails) else [r["i"] for r in got]
        if got_order != expected_order:
            mismatches.append({"expression": "ORDER BY v" + direction, "params": literal(mixed),
                               "expected": expected_order, "got": got_order})
    return mismatches


def compare_with_dates(a, b):
    """compare_for_order for points, nulls and dates (whose canonical texts here order as their days)."""
    if isinstance(a, Temporal) and isinstance(b, Temporal):
        return (a.text > b.text) - (a.text < b.text)
    return compare_for_order(1 if isinstance(a, Temporal) else a, 1 if isinstance(b, Temporal) else b)


def stable_order(values, compare, descending=False):
    """The positions of `values` in ORDER BY order: a stable sort, rows that compare equal keep their order."""
    sign = -1 if descending else 1
    positions = []
    for i, v in enumerate(values):
        j = len(positions)
        while j > 0 and sign * compare(values[positions[j - 1]], v) > 0:
            j -= 1
        positions.insert(j, i)
    return positions


FAMILIES = {"types": check_types, "points": check_points, "order": check_order}


def check_all(pelmanor, db, rng, rounds, families=FAMILIES):
    runner = Runner(pelmanor, db)
    try:
        mismatches = []
        for name in families:
            for m in FAMILIES[name](runner, rng, rounds):
                mismatches.append(dict(m, family=name))
        return mismatches
    finally:
        runner.close()
