"""Indexed MATCH after an earlier write in the same statement: 12,000 :Base nodes indexed on i, 2,000
looked up by an UNWIND, once after the write part and once before it. Prints the median of N runs (ms).

Run: PYTHONPATH=<build>/src/python python3 bench/python/bench_index_after_write.py [runs]"""

import os
import statistics
import sys
import tempfile
import time

import pelmanor

STATEMENTS = {
    "seek_then_write": "UNWIND $is AS i MATCH (n:Base {i: i}) SET n.x = 1 WITH count(*) AS c "
                       "MATCH (m:Meta) SET m.marker = 1",
    "seek_only": "UNWIND $is AS i MATCH (n:Base {i: i}) SET n.x = 1",
    "write_then_seek": "MATCH (m:Meta) SET m.y = 1 WITH m UNWIND $is AS i MATCH (n:Base {i: i}) SET n.x = i",
    "seek_without_write": "UNWIND $is AS i MATCH (n:Base {i: i}) SET n.x = i",
}


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    db = pelmanor.open(os.path.join(tempfile.mkdtemp(), "g.pmdb"))
    with db.begin() as tx:
        tx.execute("CREATE INDEX FOR (n:Base) ON (n.i)")
        tx.execute("UNWIND range(0, 11999) AS i CREATE (:Base {i: i})")
        tx.execute("CREATE (:Meta)")
    params = {"is": list(range(0, 12000, 6))}
    for name, statement in STATEMENTS.items():
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            with db.begin() as tx:
                tx.execute(statement, params)
            times.append((time.perf_counter() - start) * 1000)
        print(f"{name}: median {statistics.median(times):.1f} ms over {runs} runs, load {os.getloadavg()[0]:.1f}")
    db.close()


if __name__ == "__main__":
    main()
