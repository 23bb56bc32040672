"""A short fixed-seed run of the differential check of the point and type functions against the Python model
(spatial_type_differential.py): point(), point.distance, point.withinBBox, point components, equality and
ORDER BY of mixed points, valueType, typeName, IS :: type predicates and the conversions, on random values
written as literals, passed as parameters and stored as properties. Longer runs with any seed:
scripts/spatial_type_differential_long.py."""

import json
import random

import pytest

import pelmanor
import spatial_type_differential as sd
from query_helpers import check_cases_undone

SEED = 20261215


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    database = pelmanor.open(str(tmp_path_factory.mktemp("st") / "s.pmdb"))
    yield database
    database.close()


@pytest.mark.parametrize("family", list(sd.FAMILIES))
def test_family_agrees_with_model(db, family):
    rng = random.Random(SEED)
    mismatches = sd.check_all(pelmanor, db, rng, 120, [family])
    assert not mismatches, json.dumps(mismatches[:5], default=repr, ensure_ascii=False)[:4000]


# Cases the differential found wrong, through parameters and stored properties as well as literals.
FOUND_CASES = [
    ("RETURN point($m) AS p", {"m": {"x": 1, "y": 2, "srid": 4326}},
     [{"p": {"crs": "wgs-84", "srid": 4326, "x": 1.0, "y": 2.0}}]),
    ("RETURN point($m) AS p", {"m": {"x": 1, "y": 2, "z": 3.5, "srid": 4979}},
     [{"p": {"crs": "wgs-84-3d", "srid": 4979, "x": 1.0, "y": 2.0, "z": 3.5}}]),
    ("RETURN point.distance(point({x: 0, y: 0, srid: 4326}), point({longitude: 1, latitude: 0})) > 111000 AS d",
     {}, [{"d": True}]),
    ("CREATE (n {p: point({x: 1, y: 2, z: 3, srid: 9157})}) RETURN n.p AS p, valueType(n.p) AS t", {},
     [{"p": {"crs": "cartesian-3d", "srid": 9157, "x": 1.0, "y": 2.0, "z": 3.0}, "t": "POINT NOT NULL"}]),
    ("RETURN point($m) AS p", {"m": {"x": 1, "y": 2, "srid": 3857}},
     "type error: point() does not know the srid 3857 (known: 4326, 4979, 7203, 9157)"),
    ("RETURN point({latitude: 1, longitude: 2, srid: 9157}) AS p", {},
     "type error: point() srid 9157 is cartesian, but the map gives longitude and latitude"),
    ("RETURN valueType($v) AS t", {"v": [1, None]}, [{"t": "LIST<INTEGER> NOT NULL"}]),
    ("RETURN valueType($v) AS t", {"v": [None, [1.5, None], [2.5]]}, [{"t": "LIST<LIST<FLOAT>> NOT NULL"}]),
    ("CREATE (n {p: [null, 'a']}) RETURN valueType(n.p) AS t", {}, [{"t": "LIST<STRING> NOT NULL"}]),
]


def test_found_cases(db):
    check_cases_undone(db, FOUND_CASES)
