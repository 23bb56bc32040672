"""Differential check of the graph algorithms against networkx and plain-Python references on random small
multigraphs: self-loops, parallel relationships, isolated nodes, several components, deleted node ids,
some graphs acyclic, weights that are zero, equal, integral or missing (a missing weight weighs 1.0),
under the three orientations and, on some graphs, a label and a type filter.

`check_graph(pelmanor, path, rng)` builds one random graph in a fresh database at `path`, runs the
algorithms on it (degree, PageRank, ArticleRank, WCC, SCC, betweenness, closeness, harmonic closeness,
Dijkstra, A*, Bellman-Ford, delta-stepping, all shortest paths, BFS, DFS, Yen, random walks, Steiner tree,
topological sort, longest path, node similarity, triangle count, spanning tree, k-core, Louvain, Leiden,
label propagation, modularity, conductance, the link-prediction scores and cosine similarity, a few gds
procedures over a catalog copy, and the node degree and link-prediction functions) and answers the
list of mismatches found (empty when all agree). A mismatch is a dict with the algorithm, the
configuration, the graph, what was expected and what came.

The references follow the engine's own definitions where they differ from networkx's conventions:
- the projection visits, per node, the outgoing relationships (NATURAL), the incoming ones (REVERSE), or
  the outgoing ones and then the incoming ones that are not self-loops (UNDIRECTED), in the order they
  were created; parallel relationships are visited once each;
- betweenness counts every parallel relationship as a path step of its own and does not halve under
  UNDIRECTED; closeness is reached / distance-sum over the nodes reached from the node;
- k-core counts a neighbour once per relationship (twice under UNDIRECTED, which meets each
  relationship from both visits);
- Louvain treats the projection as undirected, a self-loop adding twice its weight to its node's degree
  in every orientation, and reports the textbook modularity of its partition.

Two further checks stand apart from `check_graph`: `planted_partition_check` runs Louvain and Leiden on a
planted partition and answers their modularity and NMI beside python-igraph's multilevel and Leiden, and
`self_loop_orientation_check` holds modularity, conductance, label propagation, Louvain and Leiden under
NATURAL against UNDIRECTED on a random graph with self-loops.
"""

import heapq
import itertools
import math

import networkx as nx
import numpy

ORIENTATIONS = ["NATURAL", "REVERSE", "UNDIRECTED"]
WEIGHTS = [0.0, 1.0, 1.0, 2.0, 0.5, 3.0, 2, None]


class RandomGraph:
    """Nodes are indices 0..n-1 (stored as `i`); edges are (a, b, stored weight or None)."""

    def __init__(self, rng, max_nodes=9):
        self.n = rng.randint(1, max_nodes)
        self.ghosts = rng.choice([0, 0, 1, 3])
        groups = rng.randint(1, 3)
        group = [rng.randrange(groups) for _ in range(self.n)]
        self.edges = []
        acyclic = rng.random() < 0.25  # relationships only from smaller to larger indices: a DAG
        for _ in range(rng.randint(0, 3 * self.n)):
            a = rng.randrange(self.n)
            same = [v for v in range(self.n) if group[v] == group[a]]
            b = rng.choice(same) if rng.random() < 0.9 else rng.randrange(self.n)
            if rng.random() < 0.15:
                b = a
            if acyclic:
                if a == b:
                    continue
                a, b = min(a, b), max(a, b)
            self.edges.append((a, b, rng.choice(WEIGHTS)))
            if rng.random() < 0.15:
                self.edges.append((a, b, rng.choice(WEIGHTS)))
        # A second label on some nodes and a second type on some relationships, for the filters.
        self.labelled = [rng.random() < 0.7 for _ in range(self.n)]
        self.types = [rng.choice("RRS") for _ in self.edges]

    def describe(self):
        return {"n": self.n, "ghosts": self.ghosts, "edges": self.edges, "labelled": self.labelled,
                "types": "".join(self.types)}


class Subgraph:
    """The part of a graph that a label and type filter keeps, its nodes numbered anew from 0; `origin`
    gives each new number the old one and `edge_origin` each kept edge its old index."""

    def __init__(self, graph, labels, types):
        self.origin = [v for v in range(graph.n) if labels is None or graph.labelled[v]]
        number = {v: i for i, v in enumerate(self.origin)}
        self.n = len(self.origin)
        self.edges, self.edge_origin = [], []
        for k, (a, b, w) in enumerate(graph.edges):
            if (types is None or graph.types[k] in types) and a in number and b in number:
                self.edges.append((number[a], number[b], w))
                self.edge_origin.append(k)


def load(pelmanor, path, graph):
    """Creates the graph; deleted ghost nodes come first so node ids have gaps. Answers the database,
    the node id of every index and, per edge index, its relationship id."""
    db = pelmanor.open(path)
    with db.begin() as tx:
        if graph.ghosts:
            tx.execute("UNWIND range(1, $k) AS g CREATE (:Ghost)", {"k": graph.ghosts})
        tx.execute("UNWIND range(0, $n - 1) AS i CREATE (v:V {i: i}) WITH v, i WHERE $labelled[i] SET v:W",
                   {"n": graph.n, "labelled": graph.labelled})
        rels = []
        for t in "RS":
            rels += tx.execute(
                "UNWIND range(0, size($e) - 1) AS k WITH k, $e[k] AS e WHERE $types[k] = $t "
                f"MATCH (a:V {{i: e[0]}}), (b:V {{i: e[1]}}) CREATE (a)-[r:{t}]->(b) "
                "FOREACH (_ IN CASE WHEN e[2] IS NULL THEN [] ELSE [1] END | SET r.w = e[2]) "
                "RETURN k, id(r) AS rid", {"e": [list(e) for e in graph.edges], "types": graph.types, "t": t}).data()
        # A deleted last node interns the weight key and the second type even when nothing holds them.
        tx.execute("CREATE (g:Ghost {w: 0})-[:S]->(g), (g)-[:R]->(g)")
        tx.execute("MATCH (g:Ghost) DETACH DELETE g")
        ids = {r["i"]: r["id"] for r in tx.execute("MATCH (n:V) RETURN n.i AS i, id(n) AS id").data()}
    rel_ids = [None] * len(graph.edges)
    for r in rels:
        rel_ids[r["k"]] = r["rid"]
    return db, ids, rel_ids


def weight(stored, weighted):
    if not weighted or stored is None:
        return 1.0
    return float(stored)


class Projection:
    """The visits of the projection: per node index, (neighbour index, relationship id, weight)."""

    def __init__(self, graph, rel_ids, orientation, weighted):
        self.n = graph.n
        self.out = {v: [] for v in range(graph.n)}
        outgoing = {v: [] for v in range(graph.n)}
        incoming = {v: [] for v in range(graph.n)}
        for k, (a, b, w) in enumerate(graph.edges):
            outgoing[a].append((b, rel_ids[k], weight(w, weighted)))
            incoming[b].append((a, rel_ids[k], weight(w, weighted)))
        for lists in (outgoing, incoming):  # the store keeps each node's relationships in creation order
            for v in lists:
                lists[v].sort(key=lambda e: e[1])
        for v in range(graph.n):
            if orientation == "NATURAL":
                self.out[v] = outgoing[v]
            elif orientation == "REVERSE":
                self.out[v] = incoming[v]
            else:
                self.out[v] = outgoing[v] + [e for e in incoming[v] if e[0] != v]

    def multidigraph(self):
        g = nx.MultiDiGraph()
        g.add_nodes_from(range(self.n))
        for v, visits in self.out.items():
            for u, rid, w in visits:
                g.add_edge(v, u, key=rid, w=w)
        return g

    def simple_digraph(self):
        """Parallel visits collapsed to the cheapest; self-loops dropped."""
        g = nx.DiGraph()
        g.add_nodes_from(range(self.n))
        for v, visits in self.out.items():
            for u, rid, w in visits:
                if u == v:
                    continue
                if not g.has_edge(v, u) or g[v][u]["w"] > w:
                    g.add_edge(v, u, w=w)
        return g


def undirected_simple(graph):
    g = nx.Graph()
    g.add_nodes_from(range(graph.n))
    g.add_edges_from((a, b) for a, b, _ in graph.edges if a != b)
    return g


# ----------------------------------------------------------------------------------------------------
# Plain-Python references for the definitions networkx does not share.

def brandes(proj):
    """Betweenness with every visit a path step (parallel relationships multiply path counts)."""
    score = [0.0] * proj.n
    for s in range(proj.n):
        sigma = [0.0] * proj.n
        dist = [-1] * proj.n
        preds = [[] for _ in range(proj.n)]
        sigma[s], dist[s] = 1.0, 0
        order, frontier = [], [s]
        while frontier:
            nxt = []
            for v in frontier:
                order.append(v)
                for w, _, _ in proj.out[v]:
                    if dist[w] < 0:
                        dist[w] = dist[v] + 1
                        nxt.append(w)
                    if dist[w] == dist[v] + 1:
                        sigma[w] += sigma[v]
                        preds[w].append(v)
            frontier = nxt
        delta = [0.0] * proj.n
        for w in reversed(order):
            for v in preds[w]:
                delta[v] += sigma[v] / sigma[w] * (1 + delta[w])
            if w != s:
                score[w] += delta[w]
    return score


def louvain_modularity(graph, rel_weight, community, orientation):
    """Modularity of a partition of the node indices, relationships weighed as the projection visits
    them: a self-loop adds twice its weight to its node, and under UNDIRECTED everything counts twice;
    2m is the sum of all those weights."""
    entries = {}
    both = 2 if orientation == "UNDIRECTED" else 1
    for a, b, w in graph.edges:
        w = rel_weight(w)
        if a == b:
            entries[(a, a)] = entries.get((a, a), 0.0) + 2 * both * w
        else:
            entries[(a, b)] = entries.get((a, b), 0.0) + both * w
            entries[(b, a)] = entries.get((b, a), 0.0) + both * w
    two_m = sum(entries.values())
    if two_m == 0:
        return 0.0
    q = 0.0
    for c in set(community.values()):
        inside = sum(w for (a, b), w in entries.items() if community[a] == c and community[b] == c)
        tot = sum(w for (a, b), w in entries.items() if community[a] == c)
        q += inside / two_m - (tot / two_m) ** 2
    # The textbook value, as networkx computes it.
    g = nx.MultiGraph()
    g.add_nodes_from(range(graph.n))
    g.add_weighted_edges_from((a, b, rel_weight(w)) for a, b, w in graph.edges)
    groups = {}
    for v, c in community.items():
        groups.setdefault(c, set()).add(v)
    if g.size(weight="weight") > 0:
        assert math.isclose(q, nx.community.modularity(g, list(groups.values())), abs_tol=1e-9)
    return q


def dijkstra_tree(proj, s, target, ids):
    """Distances and (parent, relationship) of a Dijkstra search from s that pops the smallest distance,
    the smaller node id first among equal ones, stops once the target is popped, and keeps the first
    relationship that reached a distance."""
    distance, parent, heap = {s: 0.0}, {}, [(0.0, ids[s], s)]
    while heap:
        d, _, u = heapq.heappop(heap)
        if d > distance[u]:
            continue
        if u == target:
            break
        for v, rid, w in proj.out[u]:
            if v not in distance or d + w < distance[v]:
                distance[v] = d + w
                parent[v] = (u, rid)
                heapq.heappush(heap, (d + w, ids[v], v))
    return distance, parent


def breadth_first(proj, s, cap):
    """Discovery order and (parent, relationship) of every node a layered search from s reaches, layers
    at or beyond `cap` not expanded."""
    depth, parent, order, layer = {s: 0}, {}, [], [s]
    while layer and (cap is None or depth[layer[0]] < cap):
        following = []
        for u in layer:
            for v, rid, _ in proj.out[u]:
                if v not in depth:
                    depth[v] = depth[u] + 1
                    parent[v] = (u, rid)
                    order.append(v)
                    following.append(v)
        layer = following
    return order, parent


def depth_first(proj, s, cap):
    """Preorder and (parent, relationship) of a depth-first search from s that takes each node's
    relationships in order; a node deeper than `cap` is skipped and may be found later by a shorter way."""
    depth, parent, order, stack = {s: 0}, {}, [], [(s, iter(proj.out[s]))]
    while stack:
        u, pending = stack[-1]
        step = next(pending, None)
        if step is None:
            stack.pop()
            continue
        v, rid, _ = step
        if v in depth or (cap is not None and depth[u] + 1 > cap):
            continue
        depth[v] = depth[u] + 1
        parent[v] = (u, rid)
        order.append(v)
        stack.append((v, iter(proj.out[v])))
    return order, parent


def kruskal(proj, objective):
    """Touched nodes (ascending) and accepted relationships (in acceptance order) of Kruskal's algorithm
    over the relationships in the order the projection visits them from each node, each taken once."""
    seen, candidates = set(), []
    for v in range(proj.n):
        for u, rid, w in proj.out[v]:
            if rid not in seen:
                seen.add(rid)
                candidates.append((w, rid, v, u))
    candidates.sort(key=lambda c: c[0], reverse=objective == "maximum")  # stable either way
    root = list(range(proj.n))

    def find(x):
        while root[x] != x:
            root[x] = root[root[x]]
            x = root[x]
        return x
    accepted, touched = [], set()
    for _, rid, v, u in candidates:
        a, b = find(v), find(u)
        if a != b:
            root[b] = a
            accepted.append(rid)
            touched.update((v, u))
    return sorted(touched), accepted


def breadth_first_forest(proj):
    """Every node in a breadth-first tree from the smallest node not yet reached, in order."""
    visited, nodes, edges = set(), [], []
    for r in range(proj.n):
        if r in visited:
            continue
        visited.add(r)
        nodes.append(r)
        layer = [r]
        while layer:
            following = []
            for v in layer:
                for u, rid, _ in proj.out[v]:
                    if u not in visited:
                        visited.add(u)
                        nodes.append(u)
                        edges.append(rid)
                        following.append(u)
            layer = following
    return nodes, edges


def core_numbers(graph, orientation):
    """Core numbers of the multigraph in which every relationship between two distinct nodes is one
    neighbour entry at each end (two under UNDIRECTED, which meets it from both visits); self-loops give
    none. Peels a node of smallest remaining degree at a time."""
    entries = {v: [] for v in range(graph.n)}
    for a, b, _ in graph.edges:
        if a != b:
            for _ in range(2 if orientation == "UNDIRECTED" else 1):
                entries[a].append(b)
                entries[b].append(a)
    degree = {v: len(e) for v, e in entries.items()}
    core, k = {}, 0
    while degree:
        v = min(degree, key=degree.get)
        k = max(k, degree.pop(v))
        core[v] = k
        for u in entries[v]:
            if u in degree:
                degree[u] -= 1
    return core


def pagerank_reference(proj, damping):
    """networkx's PageRank on the visits as a directed multigraph: a parallel relationship is a second
    out-link, a self-loop an out-link to the node itself, dangling mass spread evenly."""
    g = proj.multidigraph()
    if g.number_of_edges() == 0:
        return {v: 1.0 / proj.n for v in range(proj.n)}
    return nx.pagerank(g, alpha=damping, tol=1e-12, max_iter=100000, weight=None)


# ----------------------------------------------------------------------------------------------------

def close(a, b, tol=1e-7):
    if a is None or b is None:
        return a is b
    return math.isclose(a, b, rel_tol=tol, abs_tol=tol)


class Checker:
    def __init__(self, db, whole, ids, rel_ids, filters):
        """`filters` holds the nodeLabels and relationshipTypes keys given to every call; the references
        see only the subgraph they keep."""
        self.db, self.whole, self.filters = db, whole, filters
        self.graph = Subgraph(whole, filters.get("nodeLabels"), filters.get("relationshipTypes"))
        self.ids = {i: ids[v] for i, v in enumerate(self.graph.origin)}
        self.rel_ids = [rel_ids[k] for k in self.graph.edge_origin]
        self.index = {nid: i for i, nid in self.ids.items()}
        self.rel_index = {rid: k for k, rid in enumerate(self.rel_ids)}
        self.mismatches = []

    def run(self, query, params=None):
        params = dict(params or {})
        if "c" in params:
            params["c"] = {**self.filters, **params["c"]}
        with self.db.begin() as tx:
            return tx.execute(query, params).data()

    def report(self, algorithm, config, expected, got):
        self.mismatches.append({"algorithm": algorithm, "config": {**self.filters, **config},
                                "graph": self.whole.describe(), "expected": expected, "got": got})

    def node_scores(self, algorithm, config, column="score"):
        rows = self.run(f"CALL pelmanor.{algorithm}.stream($c) YIELD nodeId, {column} "
                        f"RETURN nodeId, {column} AS v", {"c": config})
        return {self.index.get(r["nodeId"], ("unknown id", r["nodeId"])): r["v"] for r in rows}

    def compare_scores(self, algorithm, config, expected, got, tol=1e-7):
        if set(got) != set(expected) or any(not close(got[v], expected[v], tol) for v in expected):
            self.report(algorithm, config, expected, got)

    def partition(self, algorithm, config):
        got = self.node_scores(algorithm, config, "communityId")
        groups = {}
        for v, c in got.items():
            groups.setdefault(c, set()).add(v)
        return got, {frozenset(s) for s in groups.values()}

    # --- the algorithms -----------------------------------------------------------------------------

    def degree(self, orientation):
        proj = Projection(self.graph, self.rel_ids, orientation, False)
        expected = {v: float(len(proj.out[v])) for v in range(proj.n)}
        config = {"orientation": orientation}
        self.compare_scores("degree", config, expected, self.node_scores("degree", config))

    def pagerank(self, orientation, rng):
        damping = rng.choice([0.85, 0.5, 0.95])
        proj = Projection(self.graph, self.rel_ids, orientation, False)
        config = {"orientation": orientation, "dampingFactor": damping, "maxIterations": 400,
                  "tolerance": 1e-14}
        if rng.random() < 0.3:
            config["relationshipWeightProperty"] = "w"  # weights play no part
        self.compare_scores("pageRank", config, pagerank_reference(proj, damping),
                            self.node_scores("pageRank", config), 1e-6)

    def article_rank(self, orientation, rng):
        """ArticleRank as a fixed point: every score is (1 - d) + d times the sum, over the relationships
        entering the node, of the source's score over (its out-degree + the mean out-degree). Solved as a
        linear system with numpy and compared with the converged iteration."""
        damping = rng.choice([0.85, 0.5])
        proj = Projection(self.graph, self.rel_ids, orientation, False)
        n = proj.n
        if n == 0:
            return
        mean = sum(len(proj.out[v]) for v in range(n)) / n
        a = numpy.eye(n)
        for u in range(n):
            w = len(proj.out[u]) + mean
            for v, _, _ in proj.out[u]:
                if w > 0:
                    a[v][u] -= damping / w
        expected = dict(enumerate(numpy.linalg.solve(a, numpy.full(n, 1 - damping)).tolist()))
        config = {"orientation": orientation, "dampingFactor": damping, "maxIterations": 2000, "tolerance": 1e-13}
        self.compare_scores("articleRank", config, expected, self.node_scores("articleRank", config), 1e-6)

    def components(self, orientation):
        proj = Projection(self.graph, self.rel_ids, orientation, False)
        g = proj.multidigraph()
        weak = {frozenset(c) for c in nx.weakly_connected_components(g)}
        strong = {frozenset(c) for c in nx.strongly_connected_components(g)}
        for algorithm, expected in [("wcc", weak), ("scc", strong)]:
            config = {"orientation": orientation}
            got, groups = self.partition(algorithm, config)
            # The component id is the smallest node id among its members.
            bad_ids = [v for v, c in got.items()
                       if c != min(self.ids[u] for u in next(s for s in expected if v in s))]
            if groups != expected or bad_ids:
                self.report(algorithm, config, sorted(map(sorted, expected)), got)

    def triangles(self, orientation):
        simple = undirected_simple(self.graph)
        count = nx.triangles(simple)
        clustering = nx.clustering(simple)
        config = {"orientation": orientation}
        rows = self.run("CALL pelmanor.triangleCount.stream($c)", {"c": config})
        got = {self.index[r["nodeId"]]: (r["triangleCount"], r["localClusteringCoefficient"]) for r in rows}
        expected = {v: (float(count[v]), clustering[v]) for v in range(self.graph.n)}
        if set(got) != set(expected) or any(not (close(got[v][0], expected[v][0]) and
                                                 close(got[v][1], expected[v][1])) for v in expected):
            self.report("triangleCount", config, expected, got)

    def betweenness(self, orientation, rng):
        proj = Projection(self.graph, self.rel_ids, orientation, False)
        normalize = rng.random() < 0.5
        raw = brandes(proj)
        n = proj.n
        factor = 1.0 / ((n - 1) * (n - 2)) if normalize and n >= 3 else 1.0
        expected = {v: raw[v] * factor for v in range(n)}
        # The reference itself against networkx where the two definitions meet: no parallel relationships.
        g = proj.simple_digraph()
        if orientation != "UNDIRECTED" and g.number_of_edges() == sum(
                1 for v in range(n) for u, _, _ in proj.out[v] if u != v):
            assert all(close(raw[v], x) for v, x in nx.betweenness_centrality(g, normalized=False).items())
        config = {"orientation": orientation, "normalize": normalize}
        self.compare_scores("betweenness", config, expected, self.node_scores("betweenness", config))

    def closeness(self, orientation, rng):
        proj = Projection(self.graph, self.rel_ids, orientation, False)
        g = proj.simple_digraph()
        n = proj.n
        wf = rng.random() < 0.5
        normalize = rng.random() < 0.5
        close_expected, harmonic_expected = {}, {}
        for v in range(n):
            dist = nx.single_source_shortest_path_length(g, v)
            reached = len(dist) - 1
            total = sum(dist.values())
            if total == 0:
                close_expected[v] = 0.0
            elif wf:
                close_expected[v] = reached * reached / (total * (n - 1))
            else:
                close_expected[v] = reached / total
            h = sum(1.0 / d for d in dist.values() if d > 0)
            harmonic_expected[v] = (h / (n - 1) if n > 1 else 0.0) if normalize else h
        # networkx's closeness reads incoming distances: the reversed graph gives the outgoing ones.
        assert all(close(close_expected[v], x)
                   for v, x in nx.closeness_centrality(g.reverse(), wf_improved=wf).items())
        config = {"orientation": orientation, "useWassermanFaust": wf}
        self.compare_scores("closeness", config, close_expected, self.node_scores("closeness", config))
        config = {"orientation": orientation, "normalize": normalize}
        self.compare_scores("harmonicCloseness", config, harmonic_expected,
                            self.node_scores("harmonicCloseness", config))

    def tree_path(self, parent, s, v):
        """Node ids and relationship ids of the path from s to v that the (parent, relationship) links
        of a search tree give."""
        nodes, edges = [v], []
        while v != s:
            v, rid = parent[v]
            nodes.insert(0, v)
            edges.insert(0, rid)
        return [self.ids[x] for x in nodes], edges

    def check_path(self, proj, record, weighted_costs=True):
        """Problems of one path record: its relationships must be visits of the projection from each node
        to the next, and its costs the running sums of their weights (hops when unweighted)."""
        nodes = [self.index.get(x) for x in record["nodeIds"]]
        if None in nodes or len(record["edgeIds"]) != len(nodes) - 1 or len(record["costs"]) != len(nodes):
            return "malformed"
        cost = 0.0
        if not close(record["costs"][0], 0.0):
            return "first cost not 0"
        for i, rid in enumerate(record["edgeIds"]):
            steps = [w for u, r, w in proj.out[nodes[i]] if r == rid and u == nodes[i + 1]]
            if not steps:
                return f"relationship {rid} is no step from {nodes[i]} to {nodes[i + 1]}"
            cost += steps[0] if weighted_costs else 1.0
            if not close(record["costs"][i + 1], cost):
                return f"cost {record['costs'][i + 1]} at {i + 1}, expected {cost}"
        if not close(record["totalCost"], record["costs"][-1]):
            return "totalCost differs from the last cost"
        if self.index.get(record["sourceNodeId"]) != nodes[0] or self.index.get(record["targetNodeId"]) != nodes[-1]:
            return "ends differ from sourceNodeId / targetNodeId"
        return None

    def dijkstra(self, orientation, rng):
        weighted = rng.random() < 0.7
        proj = Projection(self.graph, self.rel_ids, orientation, weighted)
        g = proj.multidigraph()
        if proj.n == 0:
            return
        s = rng.randrange(proj.n)
        config = {"orientation": orientation, "sourceNodeId": self.ids[s]}
        if weighted:
            config["relationshipWeightProperty"] = "w"
        dist = nx.single_source_dijkstra_path_length(g, s, weight="w")
        target = rng.choice([None, rng.randrange(proj.n)])
        if target is not None:
            config["targetNodeId"] = self.ids[target]
        rows = self.run("CALL pelmanor.dijkstra.stream($c)", {"c": config})
        got = {}
        for r in rows:
            problem = self.check_path(proj, r)
            if problem:
                self.report("dijkstra", config, "valid paths", [r, problem])
                return
            got[self.index[r["targetNodeId"]]] = r["totalCost"]
        if target is None:
            expected = {v: d for v, d in dist.items() if v != s}
        else:
            expected = {target: dist[target]} if target in dist else {}
        order = [self.index[r["targetNodeId"]] for r in rows]
        if target is None and order != sorted(order, key=lambda v: self.ids[v]):
            self.report("dijkstra", config, "rows in ascending target id", order)
        self.compare_scores("dijkstra", config, expected, got)
        # The exact paths: ties go to the smaller node id in the heap and to the first relationship that
        # reached a distance.
        exact = []
        distance, parent = dijkstra_tree(proj, s, target, self.ids)
        for v in ([target] if target is not None else sorted(distance, key=lambda x: self.ids[x])):
            if v == s and target is None or v not in distance:
                continue
            exact.append(self.tree_path(parent, s, v))
        if [(r["nodeIds"], r["edgeIds"]) for r in rows] != exact:
            self.report("dijkstra paths", config, exact, [(r["nodeIds"], r["edgeIds"]) for r in rows])
        # The other single-source searches find the same costs.
        for algorithm in ["bellmanFord", "deltaStepping"] if target is None else []:
            rows = self.run(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config})
            # Unweighted searches without a target name the cost alone, with empty path lists.
            problems = [p for p in (self.check_path(proj, r) for r in rows
                                    if weighted or r["nodeIds"] or r["edgeIds"] or r["costs"]) if p]
            got = {self.index[r["targetNodeId"]]: r["totalCost"] for r in rows}
            if problems:
                self.report(algorithm, config, "valid paths", [rows, problems])
            else:
                self.compare_scores(algorithm, config, expected, got)
        if target is None:
            # topK 0: every reachable target of every source, not the ten cheapest.
            rows = self.run("CALL pelmanor.allShortestPaths.stream($c)",
                            {"c": {**{k: v for k, v in config.items() if k != "sourceNodeId"}, "topK": 0}})
            rows = [r for r in rows if r["sourceNodeId"] == self.ids[s]]
            got = {self.index[r["targetNodeId"]]: r["totalCost"] for r in rows}
            problems = [p for p in (self.check_path(proj, r) for r in rows) if p]
            if problems:
                self.report("allShortestPaths", config, "valid paths", [rows, problems])
            else:
                self.compare_scores("allShortestPaths", config, expected, got)
        # A* with landmarks finds a shortest path too (weights are never negative here).
        if target is not None:
            config = dict(config, useLandmarks=True, landmarkCount=rng.randint(1, 4))
            rows = self.run("CALL pelmanor.aStar.stream($c)", {"c": config})
            problems = [self.check_path(proj, r) for r in rows]
            got = {self.index[r["targetNodeId"]]: r["totalCost"] for r in rows}
            if any(problems):
                self.report("aStar", config, "valid paths", [rows, problems])
            else:
                self.compare_scores("aStar", config, expected, got)

    def catalog(self, orientation, rng):
        """The gds procedures over a catalog copy of the same projection: degree, components, betweenness
        and a weighted shortest path, against the references of the live projection."""
        labels = self.filters.get("nodeLabels", ["V"])
        types = self.filters.get("relationshipTypes", ["R", "S"])
        spec = {t: {"type": t, "orientation": orientation, "properties": "w"} for t in types}
        self.run("CALL gds.graph.project('diff', $labels, $spec)", {"labels": labels, "spec": spec})
        try:
            proj = Projection(self.graph, self.rel_ids, orientation, False)
            config = {"catalog": spec, "labels": labels}

            def rows(query, params=None):
                with self.db.begin() as tx:
                    return tx.execute(query, params or {}).data()
            got = {self.index.get(r["nodeId"]): r["score"] for r in rows("CALL gds.degree.stream('diff')")}
            self.compare_scores("gds.degree", config, {v: float(len(proj.out[v])) for v in range(proj.n)}, got)
            got = {self.index.get(r["nodeId"]): r["score"] for r in rows("CALL gds.betweenness.stream('diff')")}
            self.compare_scores("gds.betweenness", config, dict(enumerate(brandes(proj))), got)
            groups = {}
            for r in rows("CALL gds.wcc.stream('diff')"):
                groups.setdefault(r["componentId"], set()).add(self.index.get(r["nodeId"]))
            weak = {frozenset(c) for c in nx.weakly_connected_components(proj.multidigraph())}
            if {frozenset(g) for g in groups.values()} != weak:
                self.report("gds.wcc", config, sorted(map(sorted, weak)), groups)
            # The gds flavour of PageRank: every node gets 1 - d plus its share, dangling mass is dropped;
            # converged, the fixed point of that linear system.
            a = numpy.eye(proj.n)
            for u in range(proj.n):
                for v, _, _ in proj.out[u]:
                    a[v][u] -= 0.85 / len(proj.out[u])
            expected = dict(enumerate(numpy.linalg.solve(a, numpy.full(proj.n, 0.15)).tolist())) if proj.n else {}
            got = {self.index.get(r["nodeId"]): r["score"] for r in rows(
                "CALL gds.pageRank.stream('diff', {maxIterations: 1000, tolerance: 1e-13})")}
            self.compare_scores("gds.pageRank", config, expected, got, 1e-6)
            # The gds route asks for NATURAL node similarity: the neighbours the copy visits from each node.
            nbrs = {v: {u for u, _, _ in proj.out[v] if u != v} for v in range(proj.n)}
            expected = sorted((self.ids[u], self.ids[v], len(nbrs[u] & nbrs[v]) / len(nbrs[u] | nbrs[v]))
                              for u in nbrs for v in nbrs if u != v and nbrs[u] & nbrs[v])
            got = sorted((r["node1"], r["node2"], r["similarity"])
                         for r in rows("CALL gds.nodeSimilarity.stream('diff', {topK: 1000})"))
            if len(got) != len(expected) or any(a[:2] != b[:2] or not close(a[2], b[2]) for a, b in zip(got, expected)):
                self.report("gds.nodeSimilarity", config, expected, got)
            if proj.n:
                weighted = Projection(self.graph, self.rel_ids, orientation, True)
                s, t = rng.randrange(proj.n), rng.randrange(proj.n)
                dist = nx.single_source_dijkstra_path_length(weighted.multidigraph(), s, weight="w")
                found = rows("CALL gds.shortestPath.dijkstra.stream('diff', {sourceNode: $s, targetNode: $t, "
                             "relationshipWeightProperty: 'w'}) YIELD totalCost RETURN totalCost",
                             {"s": self.ids[s], "t": self.ids[t]})
                expected = [dist[t]] if t in dist else []
                if len(found) != len(expected) or not all(close(r["totalCost"], x) for r, x in zip(found, expected)):
                    self.report("gds.shortestPath.dijkstra", dict(config, source=s, target=t), expected, found)
        finally:
            self.run("CALL gds.graph.drop('diff')")

    def link_prediction(self, rng):
        simple = undirected_simple(self.graph)
        nbrs = {v: set(simple[v]) for v in simple}
        scores = {
            "commonNeighbors": lambda u, v, w: float(len(w)),
            "totalNeighbors": lambda u, v, w: float(len(nbrs[u] | nbrs[v])),
            "preferentialAttachment": lambda u, v, w: float(len(nbrs[u]) * len(nbrs[v])),
            "adamicAdar": lambda u, v, w: sum(1 / math.log(len(nbrs[x])) for x in sorted(w)),
            "resourceAllocation": lambda u, v, w: sum(1 / len(nbrs[x]) for x in sorted(w)),
            "cosineSimilarity": lambda u, v, w: len(w) / math.sqrt(len(nbrs[u]) * len(nbrs[v])),
        }
        # networkx where it has the same score, as a check of the references
        for name, nx_score in [("adamicAdar", nx.adamic_adar_index), ("resourceAllocation",
                                                                      nx.resource_allocation_index)]:
            for u, v, x in nx_score(simple, [(u, v) for u, v in itertools.combinations(simple, 2)
                                            if nbrs[u] & nbrs[v]]):
                assert close(x, scores[name](u, v, nbrs[u] & nbrs[v]))
        for name, score in scores.items():
            # With room for every partner, every pair sharing a neighbour comes out once.
            config = {"topK": 1000}
            expected = sorted((self.ids[u], self.ids[v], score(u, v, nbrs[u] & nbrs[v]))
                              for u, v in itertools.combinations(range(self.graph.n), 2) if nbrs[u] & nbrs[v])
            expected = [(min(a, b), max(a, b), x) for a, b, x in expected]
            rows = self.run(f"CALL pelmanor.{name}.stream($c)", {"c": config})
            got = sorted((r["sourceNodeId"], r["targetNodeId"], r["score"]) for r in rows)
            expected.sort()
            order = [r["score"] for r in rows]
            if (len(got) != len(expected) or any(a[:2] != b[:2] or not close(a[2], b[2])
                                                 for a, b in zip(got, expected)) or order != sorted(order, reverse=True)):
                self.report(name, config, expected, got)

    def traversal(self, orientation, rng):
        """Breadth- and depth-first search: the exact records, in discovery order, that a search over the
        relationships in the store's order finds."""
        proj = Projection(self.graph, self.rel_ids, orientation, False)
        if proj.n == 0:
            return
        s = rng.randrange(proj.n)
        g = proj.simple_digraph()
        reachable = set(nx.single_source_shortest_path_length(g, s))
        for algorithm, search in [("bfs", breadth_first), ("dfs", depth_first)]:
            cap = rng.choice([None, None, 0, 1, 2])
            config = {"orientation": orientation, "sourceNodeId": self.ids[s]}
            if cap is not None:
                config["maxDepth"] = cap
            order, parent = search(proj, s, cap)
            assert cap is not None or set(order) == reachable - {s}
            expected = []
            for v in order:
                expected.append(self.tree_path(parent, s, v))
            rows = self.run(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config})
            got = [(r["nodeIds"], r["edgeIds"]) for r in rows]
            problems = [p for p in (self.check_path(proj, r, False) for r in rows) if p]
            if got != expected or problems:
                self.report(algorithm, config, expected, [got, problems])

    def random_walks(self, orientation, rng):
        """Seeded walks: every step is a relationship the projection visits from the current node, a
        weighted step never takes a weight of zero when the node has a positive one, a walk ends early only
        at a node without relationships, and the costs are the running sums of the steps."""
        weighted = rng.random() < 0.7
        proj = Projection(self.graph, self.rel_ids, orientation, weighted)
        length = rng.randint(0, 6)
        config = {"orientation": orientation, "walksPerNode": 3, "walkLength": length,
                  "randomSeed": rng.randint(1, 2 ** 40)}
        if weighted:
            config["relationshipWeightProperty"] = "w"
        rows = self.run("CALL pelmanor.randomWalk.stream($c)", {"c": config})
        problems = []
        if sorted(self.index[r["sourceNodeId"]] for r in rows) != sorted(list(range(proj.n)) * 3):
            problems.append("not three walks from every node")
        for r in rows:
            problem = self.check_path(proj, r)
            nodes = [self.index[x] for x in r["nodeIds"]]
            steps = len(nodes) - 1
            if not problem and steps < length and proj.out[nodes[-1]]:
                problem = "ended early"
            for i, rid in enumerate(r["edgeIds"] if not problem else []):
                here = proj.out[nodes[i]]
                if any(w > 0 for _, _, w in here) and next(w for _, x, w in here if x == rid) == 0:
                    problem = f"took a relationship of weight 0 from {nodes[i]}"
            if problem:
                problems.append([r, problem])
        if problems:
            self.report("randomWalk", config, "walks along the projection", problems[:3])

    def steiner_tree(self, orientation, rng):
        """The Steiner tree is a forest of relationships of the projection whose trees join the terminals:
        under UNDIRECTED every terminal connected with the source lies in the source's tree."""
        weighted = rng.random() < 0.7
        proj = Projection(self.graph, self.rel_ids, orientation, weighted)
        if proj.n == 0:
            return
        s = rng.randrange(proj.n)
        targets = rng.sample(range(proj.n), rng.randint(1, min(4, proj.n)))
        config = {"orientation": orientation, "sourceNodeId": self.ids[s], "targetNodeIds": [self.ids[t] for t in targets]}
        if weighted:
            config["relationshipWeightProperty"] = "w"
        rows = self.run("CALL pelmanor.steinerTree.stream($c)", {"c": config})
        nodes = {self.index.get(r["id"]) for r in rows if r["kind"] == "node"}
        edges = [r["id"] for r in rows if r["kind"] == "edge"]
        ends = {rid: (v, u) for v in range(proj.n) for u, rid, _ in proj.out[v]}
        problems = []
        tree = nx.MultiGraph()
        tree.add_nodes_from(nodes)
        for rid in edges:
            if rid not in ends or not set(ends[rid]) <= nodes:
                problems.append(f"relationship {rid} is not a step between listed nodes")
            else:
                tree.add_edge(*ends[rid], key=rid)
        if not problems and not nx.is_forest(tree):
            problems.append("the relationships make a cycle")
        if not problems and orientation == "UNDIRECTED":
            component = nx.node_connected_component(nx.Graph(proj.multidigraph().to_undirected()), s)
            joined = nx.node_connected_component(tree, s) if s in tree else {s}
            if not {t for t in targets if t in component} <= joined:
                problems.append("a terminal connected with the source is not in its tree")
        if problems:
            self.report("steinerTree", config, "a forest joining the terminals", [rows, problems])

    def dag(self, orientation, rng):
        """Topological positions (Kahn's order: ready nodes in id order, then as their last incoming
        relationship is taken) and longest-path costs, or the cycle error with its counts."""
        weighted = rng.random() < 0.5
        proj = Projection(self.graph, self.rel_ids, orientation, weighted)
        remaining = {v: 0 for v in range(proj.n)}
        for v in range(proj.n):
            for u, _, _ in proj.out[v]:
                remaining[u] += 1
        queue = [v for v in range(proj.n) if remaining[v] == 0]
        order = []
        while queue:
            u = queue.pop(0)
            order.append(u)
            for v, _, _ in proj.out[u]:
                if remaining[v] > 0:
                    remaining[v] -= 1
                    if remaining[v] == 0:
                        queue.append(v)
        config = {"orientation": orientation}
        if weighted:
            config["relationshipWeightProperty"] = "w"
        acyclic = nx.is_directed_acyclic_graph(proj.multidigraph())
        assert acyclic == (len(order) == proj.n)
        for algorithm in ["topologicalSort", "longestPath"]:
            try:
                got = self.node_scores(algorithm, config)
            except Exception as e:  # noqa: BLE001 - the engine's error is the answer to compare
                got = str(e)
            if not acyclic:
                expected = f"{algorithm} requires a DAG; cycle detected ({len(order)} of {proj.n} nodes ordered)"
                if not isinstance(got, str) or expected not in got:
                    self.report(algorithm, config, expected, got)
                continue
            if algorithm == "topologicalSort":
                expected = {v: float(i) for i, v in enumerate(order)}
            else:
                expected = {v: 0.0 for v in range(proj.n)}
                for u in order:
                    for v, _, w in proj.out[u]:
                        expected[v] = max(expected[v], expected[u] + w)
                g = proj.multidigraph()
                if g.number_of_edges():  # networkx's longest path is the largest of the costs
                    assert close(max(expected.values()), nx.dag_longest_path_length(g, weight="w"))
            self.compare_scores(algorithm, config, expected, got if isinstance(got, dict) else {})

    def yens(self, orientation, rng):
        weighted = rng.random() < 0.7
        proj = Projection(self.graph, self.rel_ids, orientation, weighted)
        if proj.n == 0:
            return
        s, t = rng.randrange(proj.n), rng.randrange(proj.n)
        k = rng.randint(1, 5)
        config = {"orientation": orientation, "sourceNodeId": self.ids[s], "targetNodeId": self.ids[t], "k": k}
        if weighted:
            config["relationshipWeightProperty"] = "w"
        rows = self.run("CALL pelmanor.yens.stream($c)", {"c": config})
        if s == t:
            expected = [0.0]
        else:
            g = proj.simple_digraph()
            expected = []
            if nx.has_path(g, s, t):
                for p in itertools.islice(nx.shortest_simple_paths(g, s, t, weight="w"), k):
                    expected.append(float(nx.path_weight(g, p, "w")))
        problems = [self.check_path(proj, r) for r in rows]
        sequences = [tuple(r["nodeIds"]) for r in rows]
        if any(len(set(q)) != len(q) for q in sequences) or len(set(sequences)) != len(sequences):
            problems.append("a path repeats a node or a node sequence")
        got = [r["totalCost"] for r in rows]
        if any(problems) or len(got) != len(expected) or not all(close(a, b) for a, b in zip(got, expected)):
            self.report("yens", config, expected, [got, problems])

    def spanning_tree(self, orientation, rng):
        objective = rng.choice(["minimum", "maximum"])
        config = {"orientation": orientation, "relationshipWeightProperty": "w", "objective": objective}
        rows = self.run("CALL pelmanor.spanningTree.stream($c)", {"c": config})
        chosen = [self.rel_index.get(r["id"]) for r in rows if r["kind"] == "edge"]
        g = nx.MultiGraph()
        g.add_nodes_from(range(self.graph.n))
        for k, (a, b, w) in enumerate(self.graph.edges):
            g.add_edge(a, b, key=k, w=weight(w, True))
        forest = (nx.minimum_spanning_edges if objective == "minimum" else nx.maximum_spanning_edges)(
            g, weight="w", keys=True, data=True)
        expected = sum(d["w"] for _, _, _, d in forest)
        got_total = sum(weight(self.graph.edges[k][2], True) for k in chosen if k is not None)
        tree = nx.Graph()
        tree.add_nodes_from(range(self.graph.n))
        tree.add_edges_from(self.graph.edges[k][:2] for k in chosen if k is not None)
        spanning = (None not in chosen and nx.is_forest(tree) and
                    nx.number_connected_components(tree) == nx.number_connected_components(g))
        if not spanning or not close(got_total, expected):
            self.report("spanningTree", config, expected, [got_total, rows])
        # The exact rows: Kruskal over the relationships as the projection visits them, equal weights
        # in that order; without weights a breadth-first forest.
        for weighted in [True, False]:
            proj = Projection(self.graph, self.rel_ids, orientation, weighted)
            nodes, edges = (kruskal(proj, objective) if weighted else breadth_first_forest(proj))
            expected = [{"kind": "node", "id": self.ids[v]} for v in nodes] + [{"kind": "edge", "id": e} for e in edges]
            config = {"orientation": orientation, "objective": objective}
            if weighted:
                config["relationshipWeightProperty"] = "w"
            rows = self.run("CALL pelmanor.spanningTree.stream($c)", {"c": config})
            if rows != expected:
                self.report("spanningTree rows", config, expected, rows)

    def k_core(self, orientation):
        config = {"orientation": orientation}
        got = self.node_scores("kCore", config, "communityId")
        self.compare_scores("kCore", config, core_numbers(self.graph, orientation), got)
        if not any(a == b for a, b, _ in self.graph.edges) and len(set(
                frozenset(e[:2]) for e in self.graph.edges)) == len(self.graph.edges) and orientation != "UNDIRECTED":
            # Without self-loops and parallel relationships, the textbook core numbers.
            assert core_numbers(self.graph, orientation) == nx.core_number(undirected_simple(self.graph))

    def louvain(self, orientation, rng):
        weighted = rng.random() < 0.5
        config = {"orientation": orientation}
        if weighted:
            config["relationshipWeightProperty"] = "w"
        for algorithm in ["louvain", "leiden"]:
            got, groups = self.partition(algorithm, config)
            ids_ok = all(c == min(self.ids[u] for u in g) for g in groups for c in [got[next(iter(g))]])
            if set(got) != set(range(self.graph.n)) or not ids_ok:
                self.report(algorithm, config, "one community per node, named by its smallest member", got)
                continue
            if algorithm == "leiden":  # refinement keeps every community connected
                undirected = nx.Graph(Projection(self.graph, self.rel_ids, orientation, False).multidigraph().to_undirected())
                if not all(nx.is_connected(undirected.subgraph(g)) for g in groups):
                    self.report("leiden connectivity", config, "connected communities", got)
            stats = self.run(f"CALL pelmanor.{algorithm}.stats($c)", {"c": config})[0]
            expected = louvain_modularity(self.graph, lambda w: weight(w, weighted), got, orientation)
            if "modularity" in stats and not close(stats["modularity"], expected):
                self.report(algorithm + " modularity", config, expected, stats)
            if stats.get("communityCount") != len(groups):
                self.report(algorithm + " communityCount", config, len(groups), stats)
        # The modularity algorithm measures the written Louvain partition the same way.
        self.run("CALL pelmanor.louvain.write($c)", {"c": dict(config, writeProperty="louvainCommunity")})
        stats = self.run("CALL pelmanor.modularity.stats($c)", {"c": dict(config, communityProperty="louvainCommunity")})
        louvain = self.run("CALL pelmanor.louvain.stats($c)", {"c": config})[0]
        if not close(stats[0]["modularity"], louvain["modularity"]):
            self.report("modularity of the Louvain partition", config, louvain, stats)
        got, groups = self.partition("labelPropagation", config)
        weak = [set(c) for c in nx.weakly_connected_components(
            Projection(self.graph, self.rel_ids, orientation, False).multidigraph())]
        if set(got) != set(range(self.graph.n)) or any(not any(g <= c for c in weak) for g in groups):
            self.report("labelPropagation", config, "communities inside weak components", got)
        self.conductance(config, weighted)

    def conductance(self, config, weighted):
        """Conductance of the written Louvain communities against networkx: cut / min(volume, rest), over
        the communities with a volume and a rest."""
        rows = self.run("MATCH (n:V) WHERE n.louvainCommunity IS NOT NULL RETURN n.i AS i, n.louvainCommunity AS c")
        origin = {v: i for i, v in enumerate(self.graph.origin)}
        groups = {}
        for r in rows:
            if r["i"] in origin:
                groups.setdefault(r["c"], set()).add(origin[r["i"]])
        g = nx.MultiGraph()
        g.add_nodes_from(range(self.graph.n))
        g.add_weighted_edges_from((a, b, weight(w, weighted)) for a, b, w in self.graph.edges)
        volume = g.size(weight="weight") * 2
        scores = []
        for members in groups.values():
            vol = nx.volume(g, members, weight="weight")
            if vol > 0 and min(vol, volume - vol) > 0:
                scores.append(nx.cut_size(g, members, weight="weight") / min(vol, volume - vol))
        got = self.run("CALL pelmanor.conductance.stats($c)", {"c": dict(config, communityProperty="louvainCommunity")})[0]
        expected = {"minConductance": min(scores, default=0.0), "maxConductance": max(scores, default=0.0),
                    "meanConductance": sum(scores) / len(scores) if scores else 0.0}
        if any(not close(got[k], x) for k, x in expected.items()):
            self.report("conductance", config, expected, got)

    def node_similarity(self, orientation, rng):
        top_k = rng.choice([1, 2, 3, 10])
        cutoff = rng.choice([1e-42, 0.3, 0.5])
        proj = Projection(self.graph, self.rel_ids, orientation, False)
        nbrs = {v: {u for u, _, _ in proj.out[v] if u != v} for v in range(proj.n)}
        tops = {}
        for u, v in itertools.combinations(range(proj.n), 2):
            a, b = self.ids[u], self.ids[v]
            common = len(nbrs[u] & nbrs[v])
            if common == 0:
                continue
            score = common / len(nbrs[u] | nbrs[v])
            if cutoff > score:
                continue
            tops.setdefault(a, []).append((b, score))
            tops.setdefault(b, []).append((a, score))
        expected = sorted((a, b, s) for a, lst in tops.items()
                          for b, s in sorted(lst, key=lambda e: (-e[1], e[0]))[:top_k])
        config = {"orientation": orientation, "topK": top_k, "similarityCutoff": cutoff}
        rows = self.run("CALL pelmanor.nodeSimilarity.stream($c)", {"c": config})
        got = sorted((r["sourceNodeId"], r["targetNodeId"], r["score"]) for r in rows)
        scores = [r["score"] for r in rows]
        if (len(got) != len(expected) or any(a[:2] != b[:2] or not close(a[2], b[2]) for a, b in zip(got, expected))
                or scores != sorted(scores, reverse=True)):
            self.report("nodeSimilarity", config, expected, got)


def check_graph_functions(db, graph, ids, rel_ids, rng):
    """The degree, connection and type functions on every node of the whole graph against counts taken
    from its edge list."""
    mismatches = []
    patterns = ["", "R>", "<R", "S", "<S", ">", "<", " R> ", "T"]
    rows = []
    with db.begin() as tx:
        rows = tx.execute(
            "MATCH (n:V) RETURN n.i AS i, [p IN $p | apoc.node.degree(n, p)] AS degrees, "
            "apoc.node.degree.in(n) AS din, apoc.node.degree.out(n, 'S') AS dout_s, "
            "apoc.node.relationship.types(n) AS types, apoc.node.relationships.exist(n, 'R>|<S| |T') AS exist",
            {"p": patterns}).data()
    for r in rows:
        v = r["i"]
        # in creation order: relationship ids grow with it
        out_edges = sorted((k for k, (a, b, _) in enumerate(graph.edges) if a == v), key=lambda k: rel_ids[k])
        in_edges = sorted((k for k, (a, b, _) in enumerate(graph.edges) if b == v), key=lambda k: rel_ids[k])

        def count(t, code):
            ks = (out_edges if code != 0 else []) + (in_edges if code != 1 else [])
            return sum(1 for k in ks if t is None or graph.types[k] == t)
        codes = [(None, 2), ("R", 1), ("R", 0), ("S", 2), ("S", 0), (None, 1), (None, 0), ("R", 1), ("T", 2)]
        seen = []
        for k in out_edges + in_edges:
            if graph.types[k] not in seen:
                seen.append(graph.types[k])
        expected = {"degrees": [count(t, c) for t, c in codes], "din": count(None, 0), "dout_s": count("S", 1),
                    "types": seen, "exist": {"R>": count("R", 1) > 0, "<S": count("S", 0) > 0, "T": False}}
        got = {k: r[k] for k in expected}
        if got != expected:
            mismatches.append({"algorithm": "node degree functions", "config": {"node": v}, "graph": graph.describe(),
                               "expected": expected, "got": got})
    pairs = [(rng.randrange(graph.n), rng.randrange(graph.n)) for _ in range(6)]
    type_lists = [None, "R", "S>|<R", "|S", "T"]
    with db.begin() as tx:
        got = tx.execute("UNWIND range(0, size($pairs) - 1) AS k MATCH (a:V {i: $pairs[k][0]}), (b:V {i: $pairs[k][1]}) "
                         "RETURN k, [t IN $t | apoc.nodes.connected(a, b, t)] AS c ORDER BY k",
                         {"pairs": [list(p) for p in pairs], "t": type_lists}).data()
    for (a, b), r in zip(pairs, got):
        def joined(types):
            return any((x == a and y == b or x == b and y == a) and (types is None or graph.types[k] in types)
                       for k, (x, y, _) in enumerate(graph.edges))
        expected = [joined(None), joined("R"), joined("SR"), joined(None), joined("T")]
        if r["c"] != expected:
            mismatches.append({"algorithm": "apoc.nodes.connected", "config": {"pair": [a, b], "types": type_lists},
                               "graph": graph.describe(), "expected": expected, "got": r["c"]})
    # The link-prediction functions on the whole graph: neighbour sets without the node itself, and the
    # relationship degree (parallel relationships apart, a self-loop twice) as the weight.
    simple = undirected_simple(graph)
    nbrs = {v: set(simple[v]) for v in simple}
    deg = {v: float(sum((a == v) + (b == v) for a, b, _ in graph.edges)) for v in range(graph.n)}
    names = ["commonNeighbors", "totalNeighbors", "preferentialAttachment", "adamicAdar", "resourceAllocation"]
    with db.begin() as tx:
        got = tx.execute("UNWIND range(0, size($pairs) - 1) AS k MATCH (a:V {i: $pairs[k][0]}), (b:V {i: $pairs[k][1]}) "
                         "RETURN k, [gds.linkprediction.commonNeighbors(a, b), gds.linkprediction.totalNeighbors(a, b), "
                         "gds.linkprediction.preferentialAttachment(a, b), gds.linkprediction.adamicAdar(a, b), "
                         "gds.linkprediction.resourceAllocation(a, b)] AS s ORDER BY k",
                         {"pairs": [list(p) for p in pairs]}).data()
    for (a, b), r in zip(pairs, got):
        common = sorted(nbrs[a] & nbrs[b])
        assert len(common) == len(list(nx.common_neighbors(simple, a, b))) or a == b
        adamic, resource = -0.0, -0.0
        for w in common:
            adamic += 1 / math.log(deg[w]) if deg[w] >= 2 else 0.0
            resource += 1 / deg[w] if deg[w] > 0 else 0.0
        expected = [float(len(common)), float(len(nbrs[a] | nbrs[b])), deg[a] * deg[b], adamic, resource]
        if len(r["s"]) != 5 or not all(close(x, y) and math.copysign(1, x) == math.copysign(1, y)
                                       for x, y in zip(expected, r["s"])):
            mismatches.append({"algorithm": "gds.linkprediction functions", "config": {"pair": [a, b], "names": names},
                               "graph": graph.describe(), "expected": expected, "got": r["s"]})
    return mismatches


def check_graph(pelmanor, path, rng, max_nodes=9):
    graph = RandomGraph(rng, max_nodes)
    db, ids, rel_ids = load(pelmanor, path, graph)
    try:
        filters = {}
        if rng.random() < 0.3 and any(graph.labelled):
            filters["nodeLabels"] = ["W"]
        if rng.random() < 0.3:
            filters["relationshipTypes"] = rng.choice([["R"], ["S"], ["R", "S"]])
        c = Checker(db, graph, ids, rel_ids, filters)
        for orientation in ORIENTATIONS:
            c.degree(orientation)
            c.pagerank(orientation, rng)
            c.article_rank(orientation, rng)
            c.components(orientation)
            c.betweenness(orientation, rng)
            c.closeness(orientation, rng)
            c.dijkstra(orientation, rng)
            c.traversal(orientation, rng)
            c.yens(orientation, rng)
            c.random_walks(orientation, rng)
            c.steiner_tree(orientation, rng)
            c.dag(orientation, rng)
            c.node_similarity(orientation, rng)
        orientation = rng.choice(ORIENTATIONS)
        c.triangles(orientation)
        c.spanning_tree(orientation, rng)
        c.k_core(orientation)
        c.louvain(orientation, rng)
        c.link_prediction(rng)
        c.catalog(rng.choice(ORIENTATIONS), rng)
        return c.mismatches + check_graph_functions(db, graph, ids, rel_ids, rng)
    finally:
        db.close()


# ----------------------------------------------------------------------------------------------------
# Louvain and Leiden on planted partitions against python-igraph.

def planted_partition(rng, nodes, groups=4, weighted=False, outside=2.0):
    """A graph of `groups` blocks of consecutive nodes, about 10 - `outside` relationships inside a node's
    block and `outside` to other blocks per node: (relationships (a, b, weight), block of every node)."""
    block = [v * groups // nodes for v in range(nodes)]
    size = nodes / groups
    p_in = min(1.0, (10.0 - outside) / max(size - 1, 1))
    p_out = outside / max(nodes - size, 1)
    edges = []
    for a in range(nodes):
        for b in range(a + 1, nodes):
            inside = block[a] == block[b]
            if rng.random() < (p_in if inside else p_out):
                w = round(rng.uniform(1.0, 3.0) if inside else rng.uniform(0.5, 1.5), 3) if weighted else 1.0
                edges.append((a, b, w) if rng.random() < 0.5 else (b, a, w))
    return edges, block


def load_keyed(db, nodes, edges):
    """Nodes (:V {k}) and relationships (a)-[:E {w}]->(b); answers {node id: k}."""
    with db.begin() as tx:
        tx.execute("CREATE INDEX v_k FOR (v:V) ON (v.k)")
    with db.begin() as tx:
        tx.execute("UNWIND range(0, $n - 1) AS k CREATE (:V {k: k})", {"n": nodes})
        tx.execute("UNWIND $e AS e MATCH (a:V {k: e[0]}), (b:V {k: e[1]}) CREATE (a)-[:E {w: e[2]}]->(b)",
                   {"e": [list(e) for e in edges]})
        return {r["i"]: r["k"] for r in tx.execute("MATCH (v:V) RETURN id(v) AS i, v.k AS k").data()}


def membership(tx, algorithm, key, config, nodes):
    member = [None] * nodes
    for r in tx.execute(f"CALL pelmanor.{algorithm}.stream($c)", {"c": config}).data():
        member[key[r["nodeId"]]] = r["communityId"]
    return member


def planted_partition_check(db, rng, nodes, weighted, groups=4, outside=2.0):
    """Louvain and Leiden on a planted partition beside igraph's multilevel and Leiden (modularity
    objective, its default two iterations): per algorithm the modularity of its partition (networkx), the
    reported one (Louvain), igraph's, the NMI against the planted blocks and the community counts."""
    import igraph
    import random as random_module
    edges, block = planted_partition(rng, nodes, groups, weighted, outside)
    key = load_keyed(db, nodes, edges)
    config = {"relationshipWeightProperty": "w"} if weighted else {}
    g = nx.MultiGraph()
    g.add_nodes_from(range(nodes))
    g.add_weighted_edges_from(edges)
    ig = igraph.Graph(n=nodes, edges=[(a, b) for a, b, _ in edges])
    ig.es["weight"] = [w for _, _, w in edges]
    random_module.seed(rng.random())  # igraph draws from Python's generator
    reference = {
        "louvain": ig.community_multilevel(weights="weight").membership,
        "leiden": ig.community_leiden(objective_function="modularity", weights="weight").membership,
    }
    report = {"nodes": nodes, "relationships": len(edges), "weighted": weighted,
              "planted": ig.modularity(block, weights="weight")}
    with db.begin() as tx:
        for algorithm in ["louvain", "leiden"]:
            member = membership(tx, algorithm, key, config, nodes)
            parts = {}
            for v, c in enumerate(member):
                parts.setdefault(c, set()).add(v)
            theirs = reference[algorithm]
            r = {"modularity": nx.community.modularity(g, list(parts.values())),
                 "igraph": ig.modularity(theirs, weights="weight"),
                 "nmi": igraph.compare_communities(member, block, method="nmi"),
                 "igraph_nmi": igraph.compare_communities(theirs, block, method="nmi"),
                 "communities": len(parts), "igraph_communities": len(set(theirs))}
            if algorithm == "louvain":
                r["reported"] = tx.execute("CALL pelmanor.louvain.stats($c) YIELD modularity",
                                           {"c": config}).data()[0]["modularity"]
            report[algorithm] = r
    return report


# ----------------------------------------------------------------------------------------------------
# NATURAL against UNDIRECTED on graphs with self-loops.

def self_loop_orientation_check(db, rng):
    """A random graph with self-loops and a random stored partition c; modularity, conductance, label
    propagation, Louvain and Leiden must answer alike under NATURAL and UNDIRECTED, and the scores as
    networkx computes them (a self-loop adding 2 to its node's degree). Weights are multiples of 1/2, so
    every sum is exact whatever the order. Answers the mismatches."""
    nodes = rng.randint(4, 30)
    edges = []
    for _ in range(rng.randint(nodes, 3 * nodes)):
        a = rng.randrange(nodes)
        b = a if rng.random() < 0.2 else rng.randrange(nodes)
        edges.append((a, b, rng.choice([0.5, 1.0, 1.0, 2.0, 3.5])))
    edges += [(v, v, 1.0) for v in rng.sample(range(nodes), max(1, nodes // 4))]
    key = load_keyed(db, nodes, edges)
    partition = [rng.randrange(max(1, nodes // 4)) for _ in range(nodes)]
    with db.begin() as tx:
        tx.execute("UNWIND range(0, size($p) - 1) AS k MATCH (v:V {k: k}) SET v.c = $p[k]", {"p": partition})
    g = nx.MultiGraph()
    g.add_nodes_from(range(nodes))
    g.add_weighted_edges_from(edges)
    groups = {}
    for v, c in enumerate(partition):
        groups.setdefault(c, set()).add(v)
    volume = 2 * g.size(weight="weight")
    phis = [nx.conductance(g, s, weight="weight") for s in groups.values()
            if 0 < nx.volume(g, s, weight="weight") < volume]
    expected = {"modularity": nx.community.modularity(g, list(groups.values())),
                "minConductance": min(phis, default=0.0), "maxConductance": max(phis, default=0.0),
                "meanConductance": sum(phis) / len(phis) if phis else 0.0}
    mismatches = []
    answers = {}
    for weighted in [False, True]:
        for orientation in ["NATURAL", "UNDIRECTED"]:
            config = {"orientation": orientation}
            if weighted:
                config["relationshipWeightProperty"] = "w"
            got = {}
            with db.begin() as tx:
                for algorithm in ["modularity", "conductance"]:
                    row = tx.execute(f"CALL pelmanor.{algorithm}.stats($c)",
                                     {"c": dict(config, communityProperty="c")}).data()[0]
                    got.update({k: v for k, v in row.items() if k in expected})
                for algorithm in ["labelPropagation", "louvain", "leiden"]:
                    got[algorithm] = membership(tx, algorithm, key, config, nodes)
                got["louvainModularity"] = tx.execute("CALL pelmanor.louvain.stats($c) YIELD modularity",
                                                      {"c": config}).data()[0]["modularity"]
            answers[(weighted, orientation)] = got
            if weighted:
                for k, x in expected.items():
                    if not close(got[k], x, 1e-9):
                        mismatches.append({"check": k, "config": config, "expected": x, "got": got[k]})
            ref = g if weighted else nx.MultiGraph([(a, b, {"weight": 1.0}) for a, b, _ in edges])
            ref.add_nodes_from(range(nodes))
            parts = {}
            for v, c in enumerate(got["louvain"]):
                parts.setdefault(c, set()).add(v)
            q = nx.community.modularity(ref, list(parts.values()))
            if not close(got["louvainModularity"], q, 1e-9):
                mismatches.append({"check": "louvain modularity", "config": config, "expected": q,
                                   "got": got["louvainModularity"]})
        natural, undirected = answers[(weighted, "NATURAL")], answers[(weighted, "UNDIRECTED")]
        for k in natural:
            same = natural[k] == undirected[k] if isinstance(natural[k], list) else close(natural[k], undirected[k], 1e-9)
            if not same:
                mismatches.append({"check": f"{k} NATURAL against UNDIRECTED", "weighted": weighted,
                                   "natural": natural[k], "undirected": undirected[k]})
    if mismatches:
        mismatches.append({"edges": edges, "partition": partition})
    return mismatches
