"""A short fixed-seed run of the differential check of the graph algorithms against networkx and
plain-Python references (algorithm_differential.py): each case is one random multigraph with self-loops,
parallel relationships, isolated nodes, deleted node ids and zero, equal or missing weights, on which
every compared algorithm runs under the three orientations. Longer runs with any seed:
scripts/algorithm_differential_long.py."""

import json
import random

import pytest

import algorithm_differential as ad
import pelmanor

SEED = 20261215


@pytest.mark.parametrize("graph_number", range(12))
def test_algorithms_agree_with_references(tmp_path, graph_number):
    rng = random.Random(SEED * 1_000_003 + graph_number)
    mismatches = ad.check_graph(pelmanor, str(tmp_path / "g.pmdb"), rng)
    assert not mismatches, json.dumps(mismatches[:3], default=str)[:4000]
