"""Shared pieces of the algorithm tests: a fresh database per test, nodes `(:V {name})` created from an
edge list, the error text of a failing statement, and the rows of queries run with one worker and with all."""

import json
import os
import subprocess
import sys

import pytest

import pelmanor


@pytest.fixture
def db(tmp_path):
    database = pelmanor.open(str(tmp_path / "g.pmdb"))
    yield database
    database.close()


def create(db, edges, extra_nodes=()):
    """Nodes named in order of appearance; an edge is (a, b), or (a, b, weight) with the weight stored
    as `w` (1.0 when not given)."""
    names = []
    for e in edges:
        for n in e[:2]:
            if n not in names:
                names.append(n)
    names += [n for n in extra_nodes if n not in names]
    with db.begin() as tx:
        tx.execute("UNWIND $names AS n CREATE (:V {name: n})", {"names": names})
        tx.execute("UNWIND $edges AS e MATCH (a:V {name: e[0]}), (b:V {name: e[1]}) "
                   "CREATE (a)-[:R {w: e[2]}]->(b)",
                   {"edges": [[e[0], e[1], e[2] if len(e) > 2 else 1.0] for e in edges]})


def run_error(tx, query):
    with pytest.raises(pelmanor.PelmanorError) as e:
        tx.execute(query)
    return str(e.value)


WORKER_RUN = """
import json, os, sys
if sys.argv[2] == "1":
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
import pelmanor
db = pelmanor.open(sys.argv[1])
with db.begin() as tx:
    out = [tx.execute(q).data() for q in json.loads(sys.argv[3])]
db.close()
print(json.dumps(out))
"""


def rows_with_one_worker_and_all(path, queries):
    """Runs the queries over the saved database in a process bound to one CPU (its worker pool then has
    one worker) and in one with every CPU; answers the two outputs as JSON texts."""
    outs = []
    for workers in ["1", "all"]:
        proc = subprocess.run([sys.executable, "-c", WORKER_RUN, path, workers, json.dumps(queries)],
                              capture_output=True, text=True, timeout=120, env=dict(os.environ))
        assert proc.returncode == 0, proc.stderr
        outs.append(proc.stdout)
    return outs
