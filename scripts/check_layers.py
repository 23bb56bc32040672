#!/usr/bin/env python3
"""Checks that every include in src/ points down the layer order.

Each folder of src/ belongs to one layer; a source may include headers of its own layer and of the
layers below it, never of a layer above. The order, bottom to top, is written once here and in the
README's layout section. An include that runs against it is reported with the file, the line and
the include, and the check fails. A folder missing from the order fails too, so a new folder is given
its place when it is made.
"""
import os
import re
import sys

# Bottom to top. Folders in one entry form one layer and may include each other.
LAYERS = [
    ("core/util",),                  # checksums, files, small helpers of the store
    ("core",),                       # the graph store, storage and transactions
    ("cypher",),                     # errors and text case shared by every language part
    ("cypher/settings", "cypher/text"),
    ("cypher/parser",),              # Cypher text to syntax trees
    ("gql",),                        # GQL text to the same trees
    ("cypher/temporal",),
    ("cypher/value",),               # query values, their order and conversions
    ("cypher/exec",),                # rows, the operator interface, deadlines: the executor core
    ("cypher/catalog",),             # the registry of procedures and functions the libraries fill
    ("cypher/functions",),           # the built-in functions
    ("cypher/semantic",),
    ("cypher/planner",),
    ("cypher/optimizer",),
    ("cypher/eval",),                # expressions
    ("cypher/writes",),              # the one checked write path
    ("cypher/csv", "cypher/triggers"),
    ("cypher/subquery",),
    ("cypher/operators",),           # one physical operator per file
    ("cypher/aggregation",),
    ("cypher/plan",),                # plans to operator trees, parallel pipelines
    ("cypher/procedures",),          # the db. and dbms. procedures
    ("cypher/session",),             # a statement from text to result
    ("algorithms", "interchange"),   # graph algorithms with ML; import and export formats
    ("extended",),                   # the extended function and procedure library
    ("system",),                     # the program's libraries registered together
    ("python",),                     # the module
]

RANK = {folder: n for n, layer in enumerate(LAYERS) for folder in layer}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    """The layer folder of a path relative to src/: the longest listed folder that holds it."""
    parts = path.split("/")[:-1]
    while parts:
        folder = "/".join(parts)
        if folder in RANK:
            return folder
        parts.pop()
    return None


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(sys.argv[1] if len(sys.argv) > 1 else root)
    problems = []
    for dirpath, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), root)
            own = layer_of(path)
            if own is None:
                problems.append(f"src/{path}: its folder has no place in the layer order (scripts/check_layers.py)")
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or not os.path.exists(os.path.join(root, m.group(1))):
                        continue
                    target = layer_of(m.group(1))
                    if target is None or RANK[target] <= RANK[own]:
                        continue
                    problems.append(f'src/{path}:{number}: includes "{m.group(1)}" of layer {target}, '
                                    f"above its own layer {own}")
    for p in problems:
        print(p)
    if problems:
        print(f"layers: {len(problems)} include(s) against the layer order")
        return 1
    print("layers: every include of src/ points down the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
