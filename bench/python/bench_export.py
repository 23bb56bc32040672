"""Exports and imports, run against the module on the Python path:

    PYTHONPATH=build/pydev/src/python python3 bench/python/bench_export.py [--nodes 1000000 --rels 2000000]

On a graph of --nodes nodes and --rels relationships with three properties each (an integer, a float, a
text), prints for each format the output size, the time, the rate and the growth of the process's peak
memory during the call (target: at most twice the output), beside Python producing the same records:
  - apoc.export.json.all to a file (target: at least 100 MB/s), beside json.dumps of the same records;
  - apoc.export.csv.all (target: at least 100 MB/s), beside csv.writer;
  - apoc.export.cypher.all (target: at least 50 MB/s);
  - apoc.import.json of the JSON file into an empty database (target: at least 500k records/s), beside
    json.loads over the same lines;
  - apoc.export.graphml.all and apoc.import.graphml (target: at least 50 MB/s each), beside networkx's
    write_graphml / read_graphml on a graph of --nx-nodes nodes (rates compared per MB);
  - apoc.load.xml of a document of --xml-mb megabytes (target: at least 50 MB/s);
  - apoc.export.arrow.all (target: at least 200 MB/s), beside pyarrow writing a table made from Python
    lists, and apoc.load.arrow (target: at least 2M rows/s) beside pyarrow's read_all().to_pylist().
"""

import argparse
import csv
import io
import json
import os
import random
import tempfile
import time

import pelmanor


def peak_rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass


def timed(fn):
    reset_peak()
    base = peak_rss()
    t = time.perf_counter()
    result = fn()
    return time.perf_counter() - t, peak_rss() - base, result


def build(path, nodes, rels, seed=7):
    rng = random.Random(seed)
    db = pelmanor.open(path)
    with db.bulk_writer() as w:
        for i in range(nodes):
            w.create_node(["Person"], {"id": i, "score": i * 0.5, "name": f"person {i}"})
        for i in range(rels):
            w.create_edge(rng.randrange(nodes), rng.randrange(nodes), "KNOWS",
                          {"since": 1990 + i % 30, "weight": (i % 100) / 7, "note": f"r{i}"})
    return db


def report(name, size, seconds, peak, extra=""):
    print(f"{name:28s} {size / 1e6:9.1f} MB {seconds:8.2f} s {size / 1e6 / seconds:9.1f} MB/s "
          f"peak +{peak / 1e6:8.1f} MB ({peak / max(size, 1):.2f}x output){extra}")


def python_json(nodes, rels):
    out = io.StringIO()
    for i in range(nodes):
        out.write(json.dumps({"id": str(i), "labels": ["Person"], "properties": {"id": i, "name": f"person {i}",
                              "score": i * 0.5}, "type": "node"}, separators=(",", ":")) + "\n")
    for i in range(rels):
        out.write(json.dumps({"end": {"id": "1", "labels": ["Person"]}, "id": str(i), "label": "KNOWS",
                              "properties": {"note": f"r{i}", "since": 1990 + i % 30, "weight": (i % 100) / 7},
                              "start": {"id": "0", "labels": ["Person"]}, "type": "relationship"},
                             separators=(",", ":")) + "\n")
    return len(out.getvalue().encode())


def python_csv(nodes, rels):
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(["_id", "_labels", "id", "name", "score", "_start", "_end", "_type", "note", "since", "weight"])
    for i in range(nodes):
        w.writerow([i, ":Person", i, f"person {i}", i * 0.5, "", "", "", "", "", ""])
    for i in range(rels):
        w.writerow(["", "", "", "", "", 0, 1, "KNOWS", f"r{i}", 1990 + i % 30, (i % 100) / 7])
    return len(out.getvalue().encode())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--rels", type=int, default=2_000_000)
    ap.add_argument("--nx-nodes", type=int, default=100_000)
    ap.add_argument("--xml-mb", type=int, default=100)
    args = ap.parse_args()
    print("load:", os.getloadavg())
    with tempfile.TemporaryDirectory() as folder:
        t = time.perf_counter()
        db = build(os.path.join(folder, "src.pmdb"), args.nodes, args.rels)
        print(f"graph of {args.nodes} nodes, {args.rels} relationships built in {time.perf_counter() - t:.1f} s")
        files = {}
        for fmt, target in [("json", 100), ("csv", 100), ("cypher", 50), ("graphml", 50), ("arrow", 200)]:
            f = os.path.join(folder, f"out.{fmt}")
            files[fmt] = f
            with db.begin() as tx:
                s, peak, _ = timed(lambda: tx.execute(f"CALL apoc.export.{fmt}.all($f)", {"f": f}).data())
            report(f"apoc.export.{fmt}.all", os.path.getsize(f), s, peak, f"  target >= {target} MB/s")
        t0 = time.perf_counter()
        with db.begin() as tx:
            loaded = tx.execute("CALL apoc.load.arrow($f) YIELD value RETURN count(*) AS c", {"f": files["arrow"]}).data()
        s = time.perf_counter() - t0
        print(f"{'apoc.load.arrow':28s} {loaded[0]['c'] / s / 1e6:9.2f} M rows/s ({s:.2f} s)  target >= 2M rows/s")
        try:
            import pyarrow as pa
            import pyarrow.ipc as ipc
            t0 = time.perf_counter()
            table = pa.table({"id": list(range(args.nodes + args.rels)),
                              "name": [f"person {i}" for i in range(args.nodes + args.rels)]})
            sink = pa.BufferOutputStream()
            with ipc.new_file(sink, table.schema) as w:
                w.write_table(table)
            size = sink.getvalue().size
            report("pyarrow table+new_file", size, time.perf_counter() - t0, 0)
            t0 = time.perf_counter()
            n = len(ipc.open_file(files["arrow"]).read_all().to_pylist())
            print(f"{'pyarrow read_all.to_pylist':28s} {n / (time.perf_counter() - t0) / 1e6:9.2f} M rows/s")
        except ImportError:
            pass
        s, _, size = timed(lambda: python_json(args.nodes, args.rels))
        report("python json.dumps", size, s, 0)
        s, _, size = timed(lambda: python_csv(args.nodes, args.rels))
        report("python csv.writer", size, s, 0)
        db.close()

        records = args.nodes + args.rels
        # The imports run in a transaction that is then aborted: the point is the import, not the commit of
        # one transaction of millions of records.
        dst = pelmanor.open(os.path.join(folder, "json.pmdb"))
        tx = dst.begin()
        s, peak, _ = timed(lambda: tx.execute("CALL apoc.import.json($f)", {"f": files["json"]}).data())
        tx.abort()
        print(f"{'apoc.import.json':28s} {records / s / 1e3:9.1f} k records/s ({s:.2f} s)  target >= 500k/s")
        dst.close()
        with open(files["json"]) as fh:
            lines = fh.read().splitlines()
        s, _, _ = timed(lambda: [json.loads(line) for line in lines])
        print(f"{'python json.loads':28s} {records / s / 1e3:9.1f} k records/s ({s:.2f} s)")
        del lines

        dst = pelmanor.open(os.path.join(folder, "graphml.pmdb"))
        tx = dst.begin()
        s, peak, _ = timed(lambda: tx.execute("CALL apoc.import.graphml($f)", {"f": files["graphml"]}).data())
        tx.abort()
        report("apoc.import.graphml", os.path.getsize(files["graphml"]), s, peak, "  target >= 50 MB/s")
        dst.close()

        try:
            import networkx as nx
            small = build(os.path.join(folder, "small.pmdb"), args.nx_nodes, 2 * args.nx_nodes)
            f = os.path.join(folder, "small.graphml")
            with small.begin() as tx:
                tx.execute("CALL apoc.export.graphml.all($f)", {"f": f})
            s, _, g = timed(lambda: nx.read_graphml(f))
            report(f"networkx read_graphml ({args.nx_nodes})", os.path.getsize(f), s, 0)
            f2 = os.path.join(folder, "nx.graphml")
            s, _, _ = timed(lambda: nx.write_graphml(g, f2))
            report(f"networkx write_graphml ({args.nx_nodes})", os.path.getsize(f2), s, 0)
            small.close()
        except ImportError:
            pass

        xml_file = os.path.join(folder, "big.xml")
        with open(xml_file, "w") as fh:
            fh.write("<catalog>\n")
            i = 0
            while fh.tell() < args.xml_mb * 1_000_000:
                fh.write(f'<book id="b{i}" lang="en"><title>Title {i} &amp; more</title>'
                         f'<price>{i % 100}.95</price><note>some words of text here</note></book>\n')
                i += 1
            fh.write("</catalog>\n")
        xdb = pelmanor.open(os.path.join(folder, "xml.pmdb"))
        with xdb.begin() as tx:
            s, peak, _ = timed(lambda: tx.execute("CALL apoc.load.xml($f) YIELD value RETURN size(value._children) "
                                                  "AS n", {"f": xml_file}).data())
        report("apoc.load.xml", os.path.getsize(xml_file), s, peak, "  target >= 50 MB/s")
        # The same load with the document only counted. Reading value._children copies nothing (the row's
        # cell is shared), so the two forms cost the same; this one runs second, on memory the process
        # already has from the first, while the first also pays for taking fresh pages from the system.
        with xdb.begin() as tx:
            s, peak, _ = timed(lambda: tx.execute("CALL apoc.load.xml($f) YIELD value RETURN count(*) AS n",
                                                  {"f": xml_file}).data())
        report("apoc.load.xml (count only)", os.path.getsize(xml_file), s, peak)
        xdb.close()
    print("load:", os.getloadavg())


if __name__ == "__main__":
    main()
