"""Spatial predicates must answer the same with and without a point index on the property: the same rows,
or the same error when some node of the label holds a value the spatial function rejects (no point, or a
point of another coordinate system). Each statement runs on two graphs built alike, one with the index."""

import pytest

import pelmanor

BASE = "UNWIND range(0, 9) AS i CREATE (:A {id: i, p: point({x: i * 10.0, y: 0.0})})"

# Extra :A nodes beside ten cartesian points, and the error a spatial test over all :A nodes must give.
STORES = [
    ("points", [], None),
    ("string", ["CREATE (:A {id: 100, p: 'here'})"], "requires point arguments"),
    ("number", ["CREATE (:A {id: 101, p: 7})"], "requires point arguments"),
    ("map_without_y", ["CREATE (:A {id: 102, p: {x: 1.0}})"], "requires point arguments"),
    ("other_crs", ["CREATE (:A {id: 103, p: point({longitude: 1.0, latitude: 2.0})})"], "CRS"),
    ("null_missing", ["CREATE (:A {id: 104})", "CREATE (:A {id: 105, p: null})"], None),
    # A value that was wrong and was mended, or whose node left the label, no longer matters.
    ("string_mended", ["CREATE (:A {id: 106, p: 'here'})",
                       "MATCH (n:A {id: 106}) SET n.p = point({x: 5.0, y: 0.0})"], None),
    ("string_unlabelled", ["CREATE (:A {id: 107, p: 'here'})", "MATCH (n:A {id: 107}) REMOVE n:A"], None),
    ("string_removed", ["CREATE (:A {id: 108, p: 'here'})", "MATCH (n:A {id: 108}) REMOVE n.p"], None),
    ("string_deleted", ["CREATE (:A {id: 109, p: 'here'})", "MATCH (n:A {id: 109}) DELETE n"], None),
    ("other_crs_deleted", ["CREATE (:A {id: 110, p: point({longitude: 1.0, latitude: 2.0})})",
                           "MATCH (n:A {id: 110}) DELETE n"], None),
]

ORIGIN = "point({x: 0.0, y: 0.0})"
# (statement, whether the rows come in a defined order). The filters fail on a value the spatial
# function rejects; ORDER BY sorts a failing key as null, so the nearest-first ordering always has rows.
QUERIES = [
    (f"MATCH (n:A) WHERE point.distance(n.p, {ORIGIN}) < 35.0 RETURN n.id AS id", False),
    (f"MATCH (n:A) WHERE 35.0 >= point.distance({ORIGIN}, n.p) RETURN n.id AS id", False),
    ("MATCH (n:A) WHERE point.withinbbox(n.p, point({x: 15.0, y: -1.0}), point({x: 45.0, y: 1.0})) "
     "RETURN n.id AS id", False),
    ("MATCH (n:A) RETURN n.id AS id ORDER BY point.distance(n.p, point({x: 32.0, y: 0.0})) LIMIT 3", True),
    ("MATCH (n:A) RETURN n.id AS id ORDER BY point.distance(n.p, point({x: 32.0, y: 0.0})) LIMIT 20", True),
]


def outcome(db, query, params=None):
    try:
        with db.begin() as tx:
            rows = [r["id"] for r in tx.execute(query, params or {})]
        return ("rows", rows)
    except Exception as e:  # the error itself is the answer compared
        return ("error", str(e))


@pytest.fixture(params=[False, True], ids=["index_first", "index_last"])
def index_last(request):
    """Whether the index is built over the stored nodes, or kept up to date as they are written."""
    return request.param


@pytest.fixture(params=STORES, ids=[s[0] for s in STORES])
def pair(request, tmp_path, index_last):
    name, extra, error = request.param
    dbs = []
    for indexed in (False, True):
        db = pelmanor.open(str(tmp_path / f"{name}_{indexed}.pmdb"))
        statements = [BASE] + extra
        if indexed:
            index = "CREATE POINT INDEX a_p FOR (n:A) ON (n.p)"
            statements = statements + [index] if index_last else [index] + statements
        for statement in statements:
            with db.begin() as tx:
                tx.execute(statement)
        dbs.append(db)
    yield dbs[0], dbs[1], error
    for db in dbs:
        db.close()


@pytest.mark.parametrize("query, ordered", QUERIES, ids=["distance", "distance_flipped", "bbox", "nearest", "nearest_beyond_points"])
def test_index_and_scan_agree(pair, query, ordered):
    scan_db, index_db, error = pair
    scan = outcome(scan_db, query)
    index = outcome(index_db, query)
    if not ordered:
        scan = (scan[0], sorted(scan[1]) if scan[0] == "rows" else scan[1])
        index = (index[0], sorted(index[1]) if index[0] == "rows" else index[1])
    assert index == scan
    if ordered:
        assert index[0] == "rows" and len(index[1]) >= 3, index
    elif error is None:
        assert scan[0] == "rows" and scan[1], scan
    else:
        assert scan[0] == "error" and error in scan[1], scan


# Query operands the index cannot take: the spatial test decides, on every :A node.
ODD_OPERANDS = [
    ("MATCH (n:A) WHERE point.distance(n.p, $q) < 35.0 RETURN n.id AS id", {"q": None}),
    ("MATCH (n:A) WHERE point.distance(n.p, $q) < 35.0 RETURN n.id AS id", {"q": "origin"}),
    (f"MATCH (n:A) WHERE point.distance(n.p, {ORIGIN}) < $d RETURN n.id AS id", {"d": None}),
    ("MATCH (n:A) WHERE point.withinbbox(n.p, point({x: 0.0, y: -1.0}), $hi) RETURN n.id AS id",
     {"hi": {"longitude": 40.0, "latitude": 1.0, "srid": 4326, "x": 40.0, "y": 1.0}}),
    ("MATCH (n:A) WHERE point.withinbbox(n.p, point({x: 0.0, y: -1.0}), $hi) RETURN n.id AS id", {"hi": 3}),
]


@pytest.mark.parametrize("query, params", ODD_OPERANDS, ids=["null_centre", "string_centre", "null_bound",
                                                             "corners_of_two_crs", "number_corner"])
def test_odd_operands_agree(pair, query, params):
    scan_db, index_db, _ = pair
    scan = outcome(scan_db, query, params)
    index = outcome(index_db, query, params)
    if scan[0] == "rows":
        scan = ("rows", sorted(scan[1]))
    if index[0] == "rows":
        index = ("rows", sorted(index[1]))
    assert index == scan
