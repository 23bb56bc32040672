"""A short fixed-seed run of the differential check of the extended procedures against plain-Python models
(procedure_differential.py): path expansion with random relationship and label filters and levels, refactoring
rolled back, and export/import round trips through JSON lines, CSV, GraphML and the Cypher script, on random
small graphs with self-loops, parallel relationships and texts with quotes, newlines and non-ASCII
characters. Longer runs with any seed: scripts/procedure_differential_long.py."""

import json
import random

import pytest

import pelmanor
import procedure_differential as pd

SEED = 20261215
CHECKS = pd.families(pelmanor, 30, graphs=16)


@pytest.mark.parametrize("family", list(CHECKS))
def test_procedures_agree_with_models(tmp_path, family):
    mismatches = CHECKS[family](str(tmp_path), random.Random(SEED))
    assert not mismatches, json.dumps(mismatches[:3], default=repr, ensure_ascii=False)[:4000]
