#!/usr/bin/env python3
"""Damaged Arrow files against apoc.load.arrow: files our writer and pyarrow wrote (several batches, text with
multi-byte characters and nulls) get random bytes changed and are cut short at random, and every load must
either read or end in the Runtime "arrow: ..." error, never crash or read a text that is not UTF-8. The test
suite runs a short fixed table of such files; this is the long randomized run.

    PYTHONPATH=build/pydev/src/python python3 scripts/arrow_load_damage.py --seed 1 --files 3000
"""

import argparse
import os
import random
import tempfile

import pelmanor
import pyarrow as pa
import pyarrow.ipc as ipc


def good_files(db, folder):
    with db.begin() as tx:
        tx.execute("UNWIND range(0, 40) AS i CREATE (n:P {name: 'n' + i, k: i, f: i / 3.0, b: i % 2 = 0, "
                   "t: 'ü' + i})")
        tx.execute("MATCH (a:P) WHERE a.k % 4 = 0 CREATE (a)-[:R {w: a.k}]->(:Q {s: 'é✓'})")
    ours = os.path.join(folder, "ours.arrow")
    with db.begin() as tx:
        tx.execute("CALL apoc.export.arrow.all($f)", {"f": ours})
    table = pa.table({"s": pa.array(["é", None, "✓✓", "x"] * 50), "i": pa.array(list(range(200))),
                      "f": pa.array([0.5, None] * 100), "b": pa.array([True, None, False, True] * 50)})
    sink = pa.BufferOutputStream()
    with ipc.new_file(sink, table.schema) as w:
        w.write_table(table, max_chunksize=70)
    with open(ours, "rb") as fh:
        return [fh.read(), sink.getvalue().to_pybytes()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--files", type=int, default=3000)
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    outcomes = {"read": 0, "error": 0}
    with tempfile.TemporaryDirectory() as folder:
        db = pelmanor.open(os.path.join(folder, "g.pmdb"))
        sources = good_files(db, folder)
        f = os.path.join(folder, "damaged.arrow")
        for _ in range(args.files):
            blob = bytearray(rnd.choice(sources))
            for _ in range(rnd.randrange(1, 4)):
                blob[rnd.randrange(len(blob))] = rnd.randrange(256)
            if rnd.random() < 0.2:
                blob = blob[:rnd.randrange(len(blob))]
            with open(f, "wb") as fh:
                fh.write(bytes(blob))
            with db.begin() as tx:
                try:
                    for row in tx.execute("CALL apoc.load.arrow($f) YIELD value RETURN value", {"f": f}).data():
                        for cell in row["value"].values():
                            if isinstance(cell, str):
                                cell.encode("utf-8")
                    outcomes["read"] += 1
                except pelmanor.PelmanorError as e:
                    assert str(e).startswith("runtime error: arrow: "), str(e)
                    outcomes["error"] += 1
        db.close()
    print(f"seed {args.seed}: {outcomes['read']} read, {outcomes['error']} refused")


if __name__ == "__main__":
    main()
