"""GraphML import and XML loading alone, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_xml_import.py [--nodes 1000000 --rels 2000000]
        [--xml-mb 100] [--rounds 3]

The same measures as bench_export.py gives for these two, without the other formats, repeated --rounds times
with the median printed last and the load average beside each run:
  - apoc.import.graphml of the file apoc.export.graphml.all writes for a graph of --nodes nodes and --rels
    relationships (three properties each), into an empty database in a transaction then aborted
    (target: at least 50 MB/s);
  - apoc.load.xml of a document of --xml-mb megabytes, as `RETURN size(value._children)` (target: at least
    50 MB/s) and as `RETURN count(*)`.
"""

import argparse
import os
import statistics
import tempfile

import pelmanor

from bench_export import build, timed


def xml_document(path, megabytes):
    with open(path, "w") as fh:
        fh.write("<catalog>\n")
        i = 0
        while fh.tell() < megabytes * 1_000_000:
            fh.write(f'<book id="b{i}" lang="en"><title>Title {i} &amp; more</title>'
                     f'<price>{i % 100}.95</price><note>some words of text here</note></book>\n')
            i += 1
        fh.write("</catalog>\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rels", type=int, default=2_000_000)
    ap.add_argument("--xml-mb", type=int, default=100)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--skip-graphml", action="store_true")
    ap.add_argument("--skip-xml", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        rates = {}

        def measure(name, size, fn):
            load = os.getloadavg()[0]
            s, peak, _ = timed(fn)
            rate = size / 1e6 / s
            rates.setdefault(name, []).append(rate)
            print(f"{name:34s} {size / 1e6:8.1f} MB {s:7.2f} s {rate:7.1f} MB/s peak +{peak / 1e6:7.1f} MB"
                  f"  load {load:.2f}", flush=True)

        graphml = os.path.join(folder, "out.graphml")
        if not args.skip_graphml:
            db = build(os.path.join(folder, "src.pmdb"), args.nodes, args.rels)
            with db.begin() as tx:
                tx.execute("CALL apoc.export.graphml.all($f)", {"f": graphml}).data()
            db.close()
        xml_file = os.path.join(folder, "big.xml")
        if not args.skip_xml:
            xml_document(xml_file, args.xml_mb)
        for r in range(args.rounds):
            if not args.skip_graphml:
                dst = pelmanor.open(os.path.join(folder, f"graphml{r}.pmdb"))
                tx = dst.begin()
                measure("apoc.import.graphml", os.path.getsize(graphml),
                        lambda: tx.execute("CALL apoc.import.graphml($f)", {"f": graphml}).data())
                tx.abort()
                dst.close()
            if not args.skip_xml:
                xdb = pelmanor.open(os.path.join(folder, f"xml{r}.pmdb"))
                with xdb.begin() as tx:
                    measure("apoc.load.xml size(value._children)", os.path.getsize(xml_file),
                            lambda: tx.execute("CALL apoc.load.xml($f) YIELD value "
                                               "RETURN size(value._children) AS n", {"f": xml_file}).data())
                    measure("apoc.load.xml count(*)", os.path.getsize(xml_file),
                            lambda: tx.execute("CALL apoc.load.xml($f) YIELD value RETURN count(*) AS n",
                                               {"f": xml_file}).data())
                xdb.close()
        for name, values in rates.items():
            print(f"median {name:27s} {statistics.median(values):7.1f} MB/s over {len(values)} runs")


if __name__ == "__main__":
    main()
