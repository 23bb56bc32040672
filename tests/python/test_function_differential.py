"""A short fixed-seed run of the differential check of the extended function library against Python
references (function_differential.py): every family of text, collection, map, number, date, digest and
JSON functions on random arguments, Unicode and wrong kinds included. Longer runs with any seed:
scripts/function_differential_long.py."""

import json
import random

import pytest

import function_differential as fd
import pelmanor

SEED = 20261215
GROUPS = {
    "date patterns": fd.PATTERN_FAMILIES,
    "vectors and scores": fd.VECTOR_FAMILIES,
    "scalars, maps and conversions": fd.SCALAR_FAMILIES,
    "text": fd.TEXT_FAMILIES,
    "collections": fd.COLL_FAMILIES,
    "maps": fd.MAP_FAMILIES,
    "numbers, dates and JSON": fd.OTHER_FAMILIES,
    "library": fd.LIBRARY_FAMILIES,
}


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    database = pelmanor.open(str(tmp_path_factory.mktemp("fn") / "f.pmdb"))
    yield database
    database.close()


@pytest.mark.parametrize("group", list(GROUPS))
def test_functions_agree_with_references(db, group):
    rng = random.Random(SEED)
    mismatches = fd.check_families(pelmanor, db, rng, 60, GROUPS[group])
    assert not mismatches, json.dumps(mismatches[:5], default=repr, ensure_ascii=False)[:4000]
