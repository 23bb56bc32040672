"""apoc.spatial.sortByDistance: paths ordered by the planar length through their nodes' stored points."""

import math

from query_helpers import check_cases as check, db, rows  # noqa: F401 (db is a fixture)

BIG = 1.7976931348623157e308

FIXTURE = """
CREATE (:S {k: 'a', p: point({x: 0, y: 0})})-[:R]->(:S {k: 'b', p: point({x: 3, y: 4})})-[:R]->
       (:S {k: 'c', p: point({x: 3, y: 8})}),
       (:S {k: 'd', p: point({x: 0, y: 0})})-[:R]->(:S {k: 'e', p: point({x: 1, y: 1})}),
       (:S {k: 'f', p: point({x: 0, y: 0})})-[:R]->(:S {k: 'g'})-[:R]->(:S {k: 'h', p: point({x: 6, y: 8})}),
       (:S {k: 'i'})-[:R]->(:S {k: 'j', p: point({x: 1, y: 1, z: 1})})-[:R]->(:S {k: 'l', p: point({x: 5, y: 5})}),
       (:S {k: 'm', q: 1, p: point({x: 10, y: 0}), r: point({x: 0, y: 0})})-[:R]->(:S {k: 'n', p: point({x: 0, y: 0})})
"""

# Each path named by its first node's key.
PATHS = "MATCH p = (a:S)-[:R*]->(b:S) WHERE NOT EXISTS { ()-[:R]->(a) } AND NOT EXISTS { (b)-[:R]->() } AND a.k IN $ks " \
        "WITH a, p ORDER BY a.k WITH collect(p) AS ps "


def sorted_keys(db, ks):
    query = PATHS + f"CALL apoc.spatial.sortByDistance(ps) YIELD path, distance " \
                    "RETURN nodes(path)[0].k AS first, distance"
    return [(r["first"], r["distance"]) for r in rows(db, query, {"ks": ks})]


def test_sort_by_distance(db):
    with db.begin() as tx:
        tx.execute(FIXTURE)
    got = sorted_keys(db, ["a", "d", "f", "i", "m"])
    # i: only one located node (a 3-D point does not count), so its node count; f measures straight past the
    # node without a point; m uses its first point only; f and m tie and keep their list order.
    assert got == [("d", math.sqrt(2)), ("i", 3.0), ("a", 9.0), ("f", 10.0), ("m", 10.0)]
    # Not a path: sorts last with the largest finite distance; equal distances keep the list order.
    check(db, [
        ("MATCH p = (:S {k: 'd'})-->() CALL apoc.spatial.sortByDistance([7, p]) YIELD distance RETURN distance",
         [{"distance": math.sqrt(2)}, {"distance": BIG}]),
        ("CALL apoc.spatial.sortByDistance(['x', 'y']) YIELD path RETURN path", [{"path": "x"}, {"path": "y"}]),
        ("CALL apoc.spatial.sortByDistance([]) YIELD path RETURN path", []),
        ("CALL apoc.spatial.sortByDistance(null) YIELD path RETURN path", []),
        ("MATCH p = (:S {k: 'n'}) CALL apoc.spatial.sortByDistance([p]) YIELD distance RETURN distance",
         [{"distance": 1.0}]),
        ("CALL apoc.spatial.sortByDistance()", "semantic error: apoc.spatial.sortByDistance is missing argument 1"),
    ])
