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
