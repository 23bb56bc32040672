"""The pipeline list of the machine-learning catalog, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_ml_pipelines.py [--pipelines 10000]

Creates --pipelines node-classification pipelines (in one UNWIND, names in shuffled order, a third of them
with a candidate model) and prints the best time of `CALL pelmanor.ml.pipeline.list()` fetching every row
(target: under 50 ms for 10,000 pipelines).
"""

import argparse
import random
import tempfile
import time

import pelmanor

NC = "pelmanor.ml.pipeline.nodeClassification."


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pipelines", type=int, default=10000)
    ap.add_argument("--repeat", type=int, default=10)
    args = ap.parse_args()

    prefix = f"bench{random.getrandbits(32):08x}_"
    names = [f"{prefix}{i:06d}" for i in range(args.pipelines)]
    random.Random(1).shuffle(names)
    with tempfile.TemporaryDirectory() as d:
        db = pelmanor.open(f"{d}/g.pmdb")
        try:
            with db.begin() as tx:
                tx.execute(f"UNWIND $names AS n CALL {NC}create(n) YIELD name RETURN count(*)", {"names": names})
                tx.execute(f"UNWIND $names AS n CALL {NC}addGcn(n, {{layers: 2}}) YIELD name RETURN count(*)",
                           {"names": names[::3]})
            query = "CALL pelmanor.ml.pipeline.list() YIELD name, taskType, candidateCount, featureStageCount RETURN *"
            best = float("inf")
            for _ in range(args.repeat):
                with db.begin() as tx:
                    t = time.perf_counter()
                    got = tx.execute(query).data()
                    best = min(best, time.perf_counter() - t)
            mine = [r["name"] for r in got if r["name"].startswith(prefix)]
            assert mine == sorted(names), "list is not sorted by name"
            print(f"pelmanor.ml.pipeline.list over {len(got)} pipelines: {best * 1000:.2f} ms "
                  f"(best of {args.repeat}; target under 50 ms)")
            with db.begin() as tx:
                tx.execute("UNWIND $names AS n CALL pelmanor.ml.pipeline.drop(n) YIELD dropped RETURN count(*)",
                           {"names": names})
        finally:
            db.close()


if __name__ == "__main__":
    main()
