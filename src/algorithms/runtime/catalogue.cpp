// The catalogue of the 45 algorithms in registration order: ids, titles, descriptions, documented
// parameters, result kinds, mode columns and which have write mode. The descriptors are built from it;
// the planner reads the columns from it without building any.

#include <array>
#include <string>
#include <string_view>

#include "algorithms/centrality/betweenness.h"
#include "algorithms/centrality/celf.h"
#include "algorithms/centrality/closeness.h"
#include "algorithms/centrality/degree.h"
#include "algorithms/centrality/eigenvector.h"
#include "algorithms/centrality/hits.h"
#include "algorithms/centrality/pagerank.h"
#include "algorithms/community/community_algorithms.h"
#include "algorithms/dag/longest_path.h"
#include "algorithms/dag/topological_sort.h"
#include "algorithms/embeddings/fastrp.h"
#include "algorithms/embeddings/graphsage.h"
#include "algorithms/embeddings/hashgnn.h"
#include "algorithms/embeddings/node2vec.h"
#include "algorithms/paths/path_algorithms.h"
#include "algorithms/runtime/registry.h"
#include "algorithms/similarity/similarity_algorithms.h"

namespace pelmanor {

namespace {

// Holds a parameter's default as plain data, so that kParameters can be a constexpr table; value()
// turns it into a Value while a descriptor is being built. The tag says which one field carries
// the default, and the other fields keep their zero or empty settings. Field order matters,
// because the factories below fill the struct by position.
struct DefaultSpec {
    enum class Kind : std::uint8_t { None, Bool, Integer, Float, String };
    // None is a state of its own and not the same as a zero default: closeness has none() for
    // samplingSize but integer(0) for samplingSeed, so the first reaches the descriptor as a
    // default-constructed Value and the second as the integer 0.
    Kind kind = Kind::None;
    bool b = false;
    std::int64_t i = 0;
    double d = 0.0;
    // Views characters it does not own. The table passes string literals, which live as long as
    // the program; a default made from a temporary string would be left dangling.
    std::string_view s;

    // The empty braces leave each field at its member initializer, which makes the kind None.
    static constexpr DefaultSpec none() { return {}; }
    // The braces fill kind, b, i, d and s in that order, so boolean(true) becomes {Bool, true, 0,
    // 0.0, empty view}. A field inserted in the middle of the struct would shift the values in
    // this factory and in the three after it.
    static constexpr DefaultSpec boolean(bool v) { return {Kind::Bool, v, 0, 0.0, {}}; }
    static constexpr DefaultSpec integer(std::int64_t v) { return {Kind::Integer, false, v, 0.0, {}}; }
    // floating(0.0), the cutoff default of knn, differs from none() by its kind alone, so code
    // that reads a default has to look at the kind before the number.
    static constexpr DefaultSpec floating(double v) { return {Kind::Float, false, 0, v, {}}; }
    static constexpr DefaultSpec text(std::string_view v) { return {Kind::String, false, 0, 0.0, v}; }

    // Builds a new Value on each call from the one field that the kind selects. Unlike the
    // factories it is not constexpr; it runs when register_all_algorithms turns a table row into a
    // descriptor parameter.
    Value value() const {
        // There is no default label, so a compiler that checks switches over enums can point out
        // an enumerator added to Kind without a case here.
        switch (kind) {
            case Kind::None: return Value();
            case Kind::Bool: return Value::boolean(b);
            case Kind::Integer: return Value::integer(i);
            case Kind::Float: return Value::floating(d);
            // The characters are copied into a std::string first, so the Value is built from a
            // string of its own and not from the view into the table.
            case Kind::String: return Value::string(std::string(s));
        }
        // Reached only if the kind holds a number that is none of the enumerators. The function
        // then still returns something, the same as for None.
        return Value();
    }
};

// One row of kParameters. Rows are tied to their algorithm by the text of its id and not by
// position, so an algorithm may have no row at all, as degree, wcc and topologicalSort do, or as
// many as the eleven of node2vec.
struct ParameterSpec {
    // Must equal a CatalogueEntry id character for character, case included: "hashGnn" matches,
    // the display name "HashGNN" does not. Nothing reports a row that matches no id; it just never
    // reaches a descriptor.
    std::string_view algorithm;
    std::string_view name;
    // Nothing checks that the type and the kind of the fallback agree, so each row has to keep
    // them in step by hand. DefaultSpec has no list kind, which is why the IntegerList and
    // StringList rows all use none().
    ParameterType type;
    DefaultSpec fallback;
    // The rows marked required all have none() as fallback. The reverse does not hold:
    // targetNodeId of bfs has no default either, yet may be left out, so a missing default must
    // not be read as "required".
    bool required;
    // Stands next to another bool in a positional row, so swapping the two still compiles. The
    // tolerance of pageRank is written false, true: optional, and marked as tuning.
    bool tuning;
    std::string_view description;
};

// One algorithm of the catalogue. The result kind and the write flag together decide its columns
// in each mode, and the id settles the cases where two algorithms of one kind differ, such as hits
// and triangleCount.
struct CatalogueEntry {
    // The key for everything else: parameter rows, the entries chosen by entries_for and the
    // lookup by procedure name all compare against it. It has to be unique, since find_entry stops
    // at the first match, and changing it means changing the parameter rows and the literal
    // comparisons below as well.
    std::string_view id;
    std::string_view display_name;
    AlgorithmCategory category;
    // Selects the column lists. Algorithms that share a kind share its column names, whatever
    // their numbers mean: topologicalSort streams a position under "score", and kCore streams a
    // coreness under "communityId".
    ResultKind kind;
    // False leaves the descriptor's write columns empty and makes algorithm_procedure_columns
    // answer nullopt for write mode. In the present table it is true for the NodeScores,
    // TwoNodeScores, CommunityAssignment and NodeEmbeddings entries and false for the other kinds.
    bool write;
    std::string_view description;
};

// Parameters, in catalogue order per algorithm.
constexpr ParameterSpec kParameters[] = {
    {"pageRank", "dampingFactor", ParameterType::Float, DefaultSpec::floating(0.85), false, false,
     "Probability of following a random outgoing edge (1 − teleport prob)."},
    {"pageRank", "maxIterations", ParameterType::Integer, DefaultSpec::integer(20), false, false,
     "Cap on power-iteration steps."},
    {"pageRank", "tolerance", ParameterType::Float, DefaultSpec::floating(1e-7), false, true,
     "L1 distance threshold for early termination."},
    {"articleRank", "dampingFactor", ParameterType::Float, DefaultSpec::floating(0.85), false, false,
     "Probability of following a random out-edge."},
    {"articleRank", "maxIterations", ParameterType::Integer, DefaultSpec::integer(20), false, false,
     "Cap on power-iteration steps."},
    {"articleRank", "tolerance", ParameterType::Float, DefaultSpec::floating(1e-7), false, true,
     "L1 distance threshold for early termination."},
    {"eigenvector", "maxIterations", ParameterType::Integer, DefaultSpec::integer(100), false, false,
     "Cap on power-iteration steps."},
    {"eigenvector", "tolerance", ParameterType::Float, DefaultSpec::floating(1e-7), false, true,
     "L1 distance threshold for early termination."},
    {"hits", "maxIterations", ParameterType::Integer, DefaultSpec::integer(50), false, false,
     "Cap on iteration steps."},
    {"hits", "tolerance", ParameterType::Float, DefaultSpec::floating(1e-7), false, true,
     "Combined L1-delta threshold for both vectors."},
    {"closeness", "useWassermanFaust", ParameterType::Boolean, DefaultSpec::boolean(false), false, false,
     "Apply Wasserman-Faust normalization (handles disconnected components)."},
    {"closeness", "samplingSize", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Eppstein-Wang sampling: number of random source nodes to use as estimators. If unset or ≤ 0, runs full all-pairs BFS."},
    {"closeness", "samplingSeed", ParameterType::Integer, DefaultSpec::integer(0), false, true,
     "Seed for the source sampler (0 = wall-clock)."},
    {"harmonicCloseness", "normalize", ParameterType::Boolean, DefaultSpec::boolean(true), false, false,
     "Divide by (n − 1) so scores land in [0, 1]."},
    {"harmonicCloseness", "samplingSize", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Eppstein-Wang sampling: number of random source nodes to use as estimators. If unset or ≤ 0, runs full all-pairs BFS."},
    {"harmonicCloseness", "samplingSeed", ParameterType::Integer, DefaultSpec::integer(0), false, true,
     "Seed for the source sampler (0 = wall-clock)."},
    {"betweenness", "normalize", ParameterType::Boolean, DefaultSpec::boolean(false), false, false,
     "Divide by (n-1)(n-2) for directed graphs (×2 for undirected)."},
    {"betweenness", "samplingSize", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Number of random source nodes to sample (Brandes-Pich). If unset or ≤ 0, runs full all-pairs Brandes."},
    {"betweenness", "samplingSeed", ParameterType::Integer, DefaultSpec::integer(0), false, true,
     "Seed for the source sampler (0 = wall-clock)."},
    {"celf", "seedSetSize", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Number of seed nodes to select."},
    {"celf", "propagationProbability", ParameterType::Float, DefaultSpec::floating(0.1), false, false,
     "Per-edge activation probability in the IC model."},
    {"celf", "monteCarloSamples", ParameterType::Integer, DefaultSpec::integer(100), false, false,
     "Number of IC simulations per marginal-gain estimate."},
    {"celf", "randomSeed", ParameterType::Integer, DefaultSpec::integer(42), false, true,
     "Seed for reproducible Monte-Carlo draws."},
    {"labelPropagation", "maxIterations", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Cap on propagation rounds."},
    {"louvain", "maxLevels", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Cap on aggregation levels."},
    {"louvain", "maxIterations", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Cap on local-moving rounds per level."},
    {"louvain", "tolerance", ParameterType::Float, DefaultSpec::floating(0.0001), false, true,
     "Minimum modularity gain per local-moving round to continue."},
    {"leiden", "maxLevels", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum number of aggregation levels."},
    {"leiden", "maxIterations", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum local-moving iterations per level."},
    {"leiden", "tolerance", ParameterType::Float, DefaultSpec::floating(0.0001), false, true,
     "Reserved (early-exit threshold)."},
    {"modularity", "communityProperty", ParameterType::String, DefaultSpec::none(), true, false,
     "Required. Node property name holding the community id."},
    {"conductance", "communityProperty", ParameterType::String, DefaultSpec::none(), true, false,
     "Required. Node property name holding the community id."},
    {"bfs", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Source node for the search."},
    {"bfs", "targetNodeId", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Optional. If set, BFS stops as soon as the target is reached."},
    {"bfs", "maxDepth", ParameterType::Integer, DefaultSpec::none(), false, true,
     "Optional layer cap."},
    {"dfs", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Source node for the search."},
    {"dfs", "targetNodeId", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Optional. DFS halts as soon as the target is discovered."},
    {"dfs", "maxDepth", ParameterType::Integer, DefaultSpec::none(), false, true,
     "Optional depth cap."},
    {"dijkstra", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Source node for the search."},
    {"dijkstra", "targetNodeId", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Optional. Search halts as soon as the target is settled."},
    {"aStar", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Source node."},
    {"aStar", "targetNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Target node."},
    {"aStar", "latitudeProperty", ParameterType::String, DefaultSpec::text("latitude"), false, false,
     "Node property holding latitude in degrees."},
    {"aStar", "longitudeProperty", ParameterType::String, DefaultSpec::text("longitude"), false, false,
     "Node property holding longitude in degrees."},
    {"aStar", "useLandmarks", ParameterType::Boolean, DefaultSpec::boolean(false), false, false,
     "Use ALT (A*-Landmarks-Triangle) heuristic instead of Haversine. Required for non-geographic graphs."},
    {"aStar", "landmarkCount", ParameterType::Integer, DefaultSpec::integer(4), false, true,
     "Number of landmarks for ALT. More landmarks → tighter heuristic, higher precompute cost."},
    {"randomWalk", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Optional. If absent, every active node is a source."},
    {"randomWalk", "walksPerNode", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Walks emitted from each source."},
    {"randomWalk", "walkLength", ParameterType::Integer, DefaultSpec::integer(80), false, false,
     "Steps per walk."},
    {"randomWalk", "randomSeed", ParameterType::Integer, DefaultSpec::integer(0), false, true,
     "Seed for the xorshift64* PRNG (0 = wall-clock seed)."},
    {"bellmanFord", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Source node for the search."},
    {"bellmanFord", "targetNodeId", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Optional. Restrict output to a single target path."},
    {"yens", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Source node."},
    {"yens", "targetNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Target node."},
    {"yens", "k", ParameterType::Integer, DefaultSpec::integer(3), false, false,
     "Number of paths to return (default 3)."},
    {"allShortestPaths", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Limit each source to its K cheapest reachable targets. Set 0 for unbounded (n² output — use with care)."},
    {"deltaStepping", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Source node."},
    {"deltaStepping", "targetNodeId", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Optional. Restrict output to this target."},
    {"deltaStepping", "delta", ParameterType::Float, DefaultSpec::floating(0.0), false, true,
     "Bucket width. 0 → auto (max_weight / 16). Smaller Δ → closer to Dijkstra; larger Δ → closer to Bellman-Ford."},
    {"spanningTree", "objective", ParameterType::String, DefaultSpec::text("minimum"), false, false,
     "\"minimum\" (default) or \"maximum\" spanning tree."},
    {"spanningTree", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), false, false,
     "Optional. If set, restrict output to the tree containing this node."},
    {"steinerTree", "sourceNodeId", ParameterType::Integer, DefaultSpec::none(), true, false,
     "Required. Source / root terminal."},
    {"steinerTree", "targetNodeIds", ParameterType::IntegerList, DefaultSpec::none(), true, false,
     "Required. Other terminals to connect (list of node ids)."},
    {"nodeSimilarity", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum pairs per source node (sorted descending by score)."},
    {"nodeSimilarity", "similarityCutoff", ParameterType::Float, DefaultSpec::floating(1e-42), false, false,
     "Minimum Jaccard score to emit a pair."},
    {"cosineSimilarity", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum pairs per source."},
    {"cosineSimilarity", "similarityCutoff", ParameterType::Float, DefaultSpec::floating(1e-42), false, false,
     "Minimum cosine score to emit a pair."},
    {"knn", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Neighbors returned per source node."},
    {"knn", "similarityCutoff", ParameterType::Float, DefaultSpec::floating(0.0), false, false,
     "Drop pairs scoring below this threshold."},
    {"knnProperty", "nodeProperties", ParameterType::StringList, DefaultSpec::none(), true, false,
     "Required. List of node property names to use as the feature vector. Properties must be numeric on every active node."},
    {"knnProperty", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Neighbors returned per source node."},
    {"knnProperty", "maxIterations", ParameterType::Integer, DefaultSpec::integer(5), false, false,
     "Max NN-Descent rounds. Convergence is detected automatically when no candidates change."},
    {"knnProperty", "similarityCutoff", ParameterType::Float, DefaultSpec::floating(0.0), false, false,
     "Drop pairs scoring below this threshold."},
    {"knnProperty", "randomSeed", ParameterType::Integer, DefaultSpec::integer(42), false, true,
     "Seed for the initial random sample."},
    {"commonNeighbors", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum pairs per source."},
    {"commonNeighbors", "cutoff", ParameterType::Float, DefaultSpec::floating(1e-42), false, false,
     "Minimum score to emit a pair."},
    {"totalNeighbors", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum pairs per source."},
    {"totalNeighbors", "cutoff", ParameterType::Float, DefaultSpec::floating(1e-42), false, false,
     "Minimum score to emit a pair."},
    {"preferentialAttachment", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum pairs per source."},
    {"preferentialAttachment", "cutoff", ParameterType::Float, DefaultSpec::floating(1e-42), false, false,
     "Minimum score to emit a pair."},
    {"adamicAdar", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum pairs per source."},
    {"adamicAdar", "cutoff", ParameterType::Float, DefaultSpec::floating(1e-42), false, false,
     "Minimum score to emit a pair."},
    {"resourceAllocation", "topK", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Maximum pairs per source."},
    {"resourceAllocation", "cutoff", ParameterType::Float, DefaultSpec::floating(1e-42), false, false,
     "Minimum score to emit a pair."},
    {"sameCommunity", "communityProperty", ParameterType::String, DefaultSpec::text("communityId"), false, false,
     "Node property carrying the community label (integer)."},
    {"fastRP", "embeddingDimension", ParameterType::Integer, DefaultSpec::integer(128), false, false,
     "Dimensionality of the emitted embedding vectors."},
    {"fastRP", "iterationWeights", ParameterType::String, DefaultSpec::text("0,1,1"), false, false,
     "Comma-separated weights for each propagation level (E_0, E_1, …). The final embedding is Σ_i w_i · E_i."},
    {"fastRP", "normalizationStrength", ParameterType::Float, DefaultSpec::floating(0.0), false, true,
     "α ∈ [-1, 1]; 0 = pure column-normalized, 0.5 = symmetric."},
    {"fastRP", "randomSeed", ParameterType::Integer, DefaultSpec::integer(0), false, true,
     "Seed for the xorshift PRNG (0 = wall-clock seed)."},
    {"hashGnn", "embeddingDimension", ParameterType::Integer, DefaultSpec::integer(128), false, false,
     "Length of the binary embedding vector."},
    {"hashGnn", "embeddingDensity", ParameterType::Integer, DefaultSpec::integer(2), false, false,
     "Number of hash functions per round (≈ non-zeros per row)."},
    {"hashGnn", "iterations", ParameterType::Integer, DefaultSpec::integer(3), false, false,
     "Number of message-passing rounds."},
    {"hashGnn", "neighborInfluence", ParameterType::Float, DefaultSpec::floating(1.0), false, true,
     "Per-round probability of including a neighbor's bit (vs self)."},
    {"hashGnn", "randomSeed", ParameterType::Integer, DefaultSpec::integer(0), false, true,
     "Seed (0 = wall-clock)."},
    {"node2vec", "embeddingDimension", ParameterType::Integer, DefaultSpec::integer(128), false, false,
     "Dimensionality of the embedding."},
    {"node2vec", "walksPerNode", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Walks generated per source node."},
    {"node2vec", "walkLength", ParameterType::Integer, DefaultSpec::integer(80), false, false,
     "Steps per walk."},
    {"node2vec", "windowSize", ParameterType::Integer, DefaultSpec::integer(10), false, false,
     "Skip-gram context window radius."},
    {"node2vec", "negativeSamplingRate", ParameterType::Integer, DefaultSpec::integer(5), false, true,
     "Negative samples per positive (center, context) pair."},
    {"node2vec", "iterations", ParameterType::Integer, DefaultSpec::integer(1), false, true,
     "SGD epochs over the walk corpus."},
    {"node2vec", "returnFactor", ParameterType::Float, DefaultSpec::floating(1.0), false, true,
     "p — bias toward returning to the previous step."},
    {"node2vec", "inOutFactor", ParameterType::Float, DefaultSpec::floating(1.0), false, true,
     "q — bias toward departing from the previous neighborhood."},
    {"node2vec", "initialLearningRate", ParameterType::Float, DefaultSpec::floating(0.025), false, true,
     "Starting SGD learning rate."},
    {"node2vec", "minLearningRate", ParameterType::Float, DefaultSpec::floating(0.0001), false, true,
     "Floor learning rate after linear decay."},
    {"node2vec", "randomSeed", ParameterType::Integer, DefaultSpec::integer(0), false, true,
     "Seed (0 = wall-clock)."},
    {"graphSage", "embeddingDimension", ParameterType::Integer, DefaultSpec::integer(64), false, false,
     "Per-layer embedding dimension."},
    {"graphSage", "numLayers", ParameterType::Integer, DefaultSpec::integer(2), false, false,
     "Number of mean-aggregation layers (effective neighborhood depth)."},
    {"graphSage", "concatenateLayers", ParameterType::Boolean, DefaultSpec::boolean(false), false, false,
     "If true, output is the concatenation of all layer embeddings."},
    {"graphSage", "featureProperties", ParameterType::StringList, DefaultSpec::none(), false, false,
     "Node property names to use as initial features. If empty/missing, h_v^0 is a sparse random projection of `embeddingDimension` dims."},
    {"graphSage", "randomSeed", ParameterType::Integer, DefaultSpec::integer(42), false, true,
     "Seed for the fallback random projection."},
};

// Walked from top to bottom by register_all_algorithms, so moving a row changes the order of
// registration. A new row also needs a match in entries_for, parameter rows if it takes any, and,
// when its kind is TwoNodeScores or ScalarSummary, a look at the id tests in the column functions,
// which know just two algorithms of each.
constexpr CatalogueEntry kCatalogue[] = {
    {"degree", "Degree Centrality", AlgorithmCategory::Centrality, ResultKind::NodeScores, true,
     "Count of incident edges per node in the projection's orientation."},
    {"pageRank", "PageRank", AlgorithmCategory::Centrality, ResultKind::NodeScores, true,
     "Brin & Page's PageRank — random-walk-with-restart score per node. Higher scores mark nodes that more random walks pass through."},
    {"articleRank", "Article Rank", AlgorithmCategory::Centrality, ResultKind::NodeScores, true,
     "PageRank variant biased away from low-out-degree sinks. Each contribution is divided by (out_degree(u) + avg_out_degree) instead of out_degree(u)."},
    {"eigenvector", "Eigenvector Centrality", AlgorithmCategory::Centrality, ResultKind::NodeScores, true,
     "Dominant eigenvector of the projection's adjacency matrix, via L2-normalized power iteration. Nodes connected to other influential nodes score higher."},
    {"hits", "HITS", AlgorithmCategory::Centrality, ResultKind::TwoNodeScores, true,
     "Kleinberg's hub + authority scores. Hubs point at many authorities; authorities are pointed at by many hubs."},
    {"closeness", "Closeness Centrality", AlgorithmCategory::Centrality, ResultKind::NodeScores, true,
     "Reciprocal of average shortest-path distance from each node, computed via parallel BFS from every source. Unweighted."},
    {"harmonicCloseness", "Harmonic Closeness", AlgorithmCategory::Centrality, ResultKind::NodeScores, true,
     "Sum of reciprocal shortest-path distances. Well-defined on disconnected graphs (unreachable nodes contribute 0). Parallel BFS per source."},
    {"betweenness", "Betweenness Centrality", AlgorithmCategory::Centrality, ResultKind::NodeScores, true,
     "Fraction of shortest paths between all other pairs that pass through each node, via Brandes' source-parallel algorithm."},
    {"celf", "CELF Influence Maximization", AlgorithmCategory::Centrality, ResultKind::NodeScores, true,
     "Pick k seed nodes that maximize expected influence spread under the Independent Cascade model, via Cost-Effective Lazy Forward greedy (Leskovec et al. 2007). Marginal gain via parallel Monte-Carlo simulation. Output: per-node marginal contribution if chosen as a seed, 0 otherwise."},
    {"wcc", "Weakly Connected Components", AlgorithmCategory::Community, ResultKind::CommunityAssignment, true,
     "Assign each node the id of its weakly connected component (smallest NodeId in the component)."},
    {"triangleCount", "Triangle Count + LCC", AlgorithmCategory::Community, ResultKind::TwoNodeScores, true,
     "Per-node triangle count and local clustering coefficient via the forward algorithm (Schank/Wagner). Treats the projection as undirected."},
    {"scc", "Strongly Connected Components", AlgorithmCategory::Community, ResultKind::CommunityAssignment, true,
     "Partition nodes into SCCs using Tarjan's iterative DFS. Each component is identified by the smallest NodeId it contains."},
    {"labelPropagation", "Label Propagation", AlgorithmCategory::Community, ResultKind::CommunityAssignment, true,
     "Synchronous label propagation: each node adopts the most-voted label among its neighbors, ties broken by smallest label."},
    {"kCore", "K-Core Decomposition", AlgorithmCategory::Community, ResultKind::CommunityAssignment, true,
     "Per-node coreness via Batagelj–Zaversnik bucket-sort peeling. Treats the projection as undirected."},
    {"louvain", "Louvain", AlgorithmCategory::Community, ResultKind::CommunityAssignment, true,
     "Modularity-maximizing community detection via Blondel et al.'s two-phase Louvain method. Treats the projection as undirected."},
    {"leiden", "Leiden Community Detection", AlgorithmCategory::Community, ResultKind::CommunityAssignment, true,
     "Louvain successor (Traag-Waltman-van Eck 2019) with a refinement phase that guarantees well-connected communities. At each level: local-moving → refinement within each P-community → aggregate using the refined partition."},
    {"modularity", "Modularity Score", AlgorithmCategory::Community, ResultKind::ScalarSummary, false,
     "Newman-Girvan modularity Q of a given community assignment. Reads each node's community id from the `communityProperty` property; returns a single scalar in [-0.5, 1]."},
    {"conductance", "Conductance", AlgorithmCategory::Community, ResultKind::ScalarSummary, false,
     "Conductance ϕ(C) = cut(C) / min(vol(C), vol(V\\C)) per community, returning aggregate stats (min, max, mean) across all communities. Smaller is better."},
    {"bfs", "Breadth-First Search", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Single-source unweighted shortest paths via layered BFS. Returns one PathRecord per reachable target."},
    {"dfs", "Depth-First Search", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Single-source iterative DFS. Returns one path per discovered node."},
    {"dijkstra", "Dijkstra Shortest Path", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Single-source weighted shortest paths via binary-heap Dijkstra. Edge weights come from the projection's relationshipWeightProperty."},
    {"aStar", "A* Shortest Path", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Source → target weighted shortest path. Default heuristic is Haversine (great-circle) over latitudeProperty + longitudeProperty. Set `useLandmarks: true` for an ALT heuristic — picks `landmarkCount` landmarks, precomputes Dijkstra from each, and uses the triangle-inequality lower bound. ALT works on any graph (no coordinates needed) and is the right choice for non-geographic networks."},
    {"randomWalk", "Random Walk", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Sample weighted random walks from each source (or all active nodes if sourceNodeId is omitted). Transitions are proportional to outgoing edge weights."},
    {"bellmanFord", "Bellman-Ford Shortest Path", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Single-source weighted shortest paths supporting negative edge weights. Uses SPFA worklist for sparse-graph efficiency; reports an error if a negative cycle is reachable from the source."},
    {"yens", "Yen's K-Shortest Paths", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Top-k loopless shortest paths between a single source and target via Yen's algorithm. Path 1 is the Dijkstra shortest path; each next path is found by running spur Dijkstras with previously-used edges forbidden."},
    {"allShortestPaths", "All-Pairs Shortest Paths", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Parallel Dijkstra from every node, returning the top-K cheapest reachable targets per source. Edge weights from the projection's relationshipWeightProperty."},
    {"deltaStepping", "Δ-Stepping Shortest Paths", AlgorithmCategory::PathFinding, ResultKind::PathRecord, false,
     "Δ-stepping single-source shortest paths (Meyer-Sanders 2003). Bucketizes nodes by floor(dist/Δ), splitting edge relaxations into light (≤Δ) and heavy (>Δ) phases. Bridges Dijkstra (small Δ) and Bellman-Ford (large Δ)."},
    {"spanningTree", "Spanning Tree (Kruskal)", AlgorithmCategory::PathFinding, ResultKind::TreeEdges, false,
     "Minimum (or maximum) spanning forest via Kruskal. Returns the set of edges forming the spanning tree(s); one tree per connected component, or just the tree containing `sourceNodeId` if provided."},
    {"steinerTree", "Steiner Tree (Mehlhorn 2-approx)", AlgorithmCategory::PathFinding, ResultKind::TreeEdges, false,
     "Minimum-weight tree connecting `sourceNodeId` and `targetNodeIds` via Mehlhorn's shortest-path heuristic: multi-source Dijkstra labels each node with its nearest terminal, then MST on the induced inter-terminal distance graph. 2-approximation of the NP-hard exact solution."},
    {"topologicalSort", "Topological Sort", AlgorithmCategory::Dag, ResultKind::NodeScores, true,
     "Linear ordering of a DAG via Kahn's algorithm. Returns each node's zero-based position; fails if the projection contains a cycle."},
    {"longestPath", "Longest Path (DAG)", AlgorithmCategory::Dag, ResultKind::NodeScores, true,
     "For each node, the maximum cost of any path ending at it. Computed in O(n + m) via topological-order DP. Requires a DAG projection."},
    {"nodeSimilarity", "Node Similarity (Jaccard)", AlgorithmCategory::Similarity, ResultKind::NodePairs, false,
     "Jaccard similarity on undirected neighbor sets, computed for every two-hop pair. Filtered by similarityCutoff and topK per source."},
    {"cosineSimilarity", "Cosine Similarity", AlgorithmCategory::Similarity, ResultKind::NodePairs, false,
     "Cosine similarity on neighbor-membership vectors. |N(u)∩N(v)| / sqrt(|N(u)|·|N(v)|)."},
    {"knn", "k-Nearest Neighbors", AlgorithmCategory::Similarity, ResultKind::NodePairs, false,
     "Top-K most Jaccard-similar nodes per source via brute-force pairwise comparison over the two-hop candidate set."},
    {"knnProperty", "k-Nearest Neighbors (by node properties)", AlgorithmCategory::Similarity, ResultKind::NodePairs, false,
     "Top-K most similar nodes by Euclidean similarity over numeric node properties. Uses NN-Descent-style random sampling — O(n·K²·d) per iteration vs O(n²·d) brute force. This is feature-space similarity, not structural similarity; structural similarity is what `pelmanor.knn` computes."},
    {"commonNeighbors", "Common Neighbors", AlgorithmCategory::LinkPrediction, ResultKind::NodePairs, false,
     "Score = |N(u) ∩ N(v)| — number of mutual neighbors."},
    {"totalNeighbors", "Total Neighbors", AlgorithmCategory::LinkPrediction, ResultKind::NodePairs, false,
     "Score = |N(u) ∪ N(v)| — size of the combined neighbor set."},
    {"preferentialAttachment", "Preferential Attachment", AlgorithmCategory::LinkPrediction, ResultKind::NodePairs, false,
     "Score = |N(u)| · |N(v)| — high-degree pairs are more likely to link."},
    {"adamicAdar", "Adamic-Adar", AlgorithmCategory::LinkPrediction, ResultKind::NodePairs, false,
     "Score = Σ_{w ∈ N(u)∩N(v)} 1 / log(|N(w)|). Discounts contributions from high-degree common neighbors."},
    {"resourceAllocation", "Resource Allocation", AlgorithmCategory::LinkPrediction, ResultKind::NodePairs, false,
     "Score = Σ_{w ∈ N(u)∩N(v)} 1 / |N(w)|. Stronger discount than Adamic-Adar for high-degree common neighbors."},
    {"sameCommunity", "Same Community", AlgorithmCategory::LinkPrediction, ResultKind::NodePairs, false,
     "Score = 1 if the pair shares a `communityProperty` value, else 0. Emits one pair per same-community pair (potentially quadratic in the largest community)."},
    {"fastRP", "FastRP", AlgorithmCategory::Embedding, ResultKind::NodeEmbeddings, true,
     "Fast Random Projection node embeddings via sparse ±1 initialization and iterative graph propagation (Chen et al., 2019)."},
    {"hashGnn", "HashGNN", AlgorithmCategory::Embedding, ResultKind::NodeEmbeddings, true,
     "Hash-based message-passing embeddings. Produces sparse binary vectors via repeated MinHash neighbor aggregation."},
    {"node2vec", "Node2Vec", AlgorithmCategory::Embedding, ResultKind::NodeEmbeddings, true,
     "Biased random walks (Grover-Leskovec) + skip-gram with negative sampling. Learns dense embeddings that capture neighborhood structure."},
    {"graphSage", "GraphSAGE (mean aggregator)", AlgorithmCategory::Embedding, ResultKind::NodeEmbeddings, true,
     "Inductive node embedding via iterative mean-aggregation over neighborhoods (Hamilton-Ying-Leskovec 2017). Inference-only: identity projection (no learned weights). Initial features come from `featureProperties`; falls back to a sparse random projection if unset. Output dimension is `embeddingDimension` (or that × numLayers when `concatenateLayers` = true)."},
};

// ---- column lists --------------------------------------------------------------------------------------

using Columns = std::span<const std::string_view>;

// The lists from here to kConductanceStats are the declared columns, which go into the
// descriptors. They are constexpr arrays at namespace scope, so a Columns span over one stays
// valid for the whole run and can be handed out freely.
constexpr std::string_view kScoreStream[] = {"nodeId", "score"};
constexpr std::string_view kScoreStats[] = {"nodeCount", "min", "max", "mean", "computeMillis"};
// Holds the five stats columns in the same order, followed by the three that only a write adds:
// writeMillis, nodePropertiesWritten and propertiesWritten. The other declared write lists are
// built the same way, so a column added to a stats list has to be added to its write list too.
constexpr std::string_view kScoreWrite[] = {"nodeCount", "min", "max", "mean", "computeMillis",
                                            "writeMillis", "nodePropertiesWritten", "propertiesWritten"};
// Shared by the whole CommunityAssignment kind, louvain and leiden included. What sets louvain
// apart shows only in its yielded stats and write rows, not in its stream.
constexpr std::string_view kCommunityStream[] = {"nodeId", "communityId"};
constexpr std::string_view kCommunityStats[] = {"nodeCount", "communityCount", "largestCommunitySize",
                                                "smallestCommunitySize", "computeMillis"};
constexpr std::string_view kCommunityWrite[] = {"nodeCount",     "communityCount",        "largestCommunitySize",
                                                "smallestCommunitySize", "computeMillis", "writeMillis",
                                                "nodePropertiesWritten", "propertiesWritten"};
// The two TwoNodeScores algorithms need a stream list each because their value columns carry their
// own names. Their stats and write lists hold no such names and are shared.
constexpr std::string_view kHitsStream[] = {"nodeId", "auth", "hub"};
constexpr std::string_view kTriangleStream[] = {"nodeId", "triangleCount", "localClusteringCoefficient"};
// This kind has no separate row list below, so these names, in this order, are both what the
// descriptor declares and what the procedures yield.
constexpr std::string_view kTwoScoreStats[] = {"nodeCount", "fieldCount", "computeMillis"};
constexpr std::string_view kTwoScoreWrite[] = {"nodeCount",   "fieldCount",            "computeMillis",
                                               "writeMillis", "nodePropertiesWritten", "propertiesWritten"};
constexpr std::string_view kEmbeddingStream[] = {"nodeId", "embedding"};
constexpr std::string_view kEmbeddingStats[] = {"nodeCount", "dimension", "computeMillis"};
constexpr std::string_view kEmbeddingWrite[] = {"nodeCount",   "dimension",             "computeMillis",
                                                "writeMillis", "nodePropertiesWritten", "propertiesWritten"};
// Used for the whole PathRecord kind, from bfs to deltaStepping. The spanning and Steiner trees
// belong to the PathFinding category too, but their kind is TreeEdges, so they take the tree lists
// instead.
constexpr std::string_view kPathStream[] = {"sourceNodeId", "targetNodeId", "totalCost",
                                            "nodeIds",      "edgeIds",      "costs"};
constexpr std::string_view kPathStats[] = {"pathCount", "computeMillis"};
constexpr std::string_view kPairStream[] = {"sourceNodeId", "targetNodeId", "score"};
constexpr std::string_view kPairStats[] = {"pairCount", "meanSimilarity", "computeMillis"};
// Declared names only. The procedures of this kind yield kTreeStreamRow, which has different
// columns and not just a different order.
constexpr std::string_view kTreeStream[] = {"nodeIds", "relationshipIds"};
constexpr std::string_view kTreeStats[] = {"nodeCount", "edgeCount", "computeMillis"};
// Three names here against five in kConductanceStats. The differing lengths matter where one of
// the two is picked with a conditional expression.
constexpr std::string_view kModularityStats[] = {"modularity", "communityCount", "computeMillis"};
constexpr std::string_view kConductanceStats[] = {"communityCount", "minConductance", "maxConductance",
                                                  "meanConductance", "computeMillis"};

// What the writers of the built result kinds produce, in their order: stats rows list their summary in
// ascending name order, write rows the summary and then the timings and counts.
constexpr std::string_view kScoreStatsRow[] = {"computeMillis", "max", "mean", "min", "nodeCount"};
// computeMillis moves between the modes. In the stats row it is sorted in with the summary and
// comes first; here the sorted summary is max, mean, min, nodeCount, and computeMillis follows it
// as the first of the timings. A write row is therefore not the stats row with names appended.
constexpr std::string_view kScoreWriteRow[] = {"max",           "mean",        "min",
                                               "nodeCount",     "computeMillis", "writeMillis",
                                               "nodePropertiesWritten", "propertiesWritten"};
// Holds the same five names as kCommunityStats in another order: "communityCount" sorts before
// "computeMillis" because m comes before p in the fourth letter. A new column has to go to its
// sorted place and not to the end.
constexpr std::string_view kCommunityStatsRow[] = {"communityCount", "computeMillis", "largestCommunitySize",
                                                   "nodeCount", "smallestCommunitySize"};
constexpr std::string_view kCommunityWriteRow[] = {"communityCount",        "largestCommunitySize",
                                                   "nodeCount",             "smallestCommunitySize",
                                                   "computeMillis",         "writeMillis",
                                                   "nodePropertiesWritten", "propertiesWritten"};
// Same names as kPairStats, sorted. There is no write counterpart, since the NodePairs entries
// have no write mode.
constexpr std::string_view kPairStatsRow[] = {"computeMillis", "meanSimilarity", "pairCount"};
// Louvain yields seven stats columns where the other community algorithms yield five; modularity
// and ranLevels are the extra ones. They are not in kCommunityStats, so the descriptor of louvain
// does not list them.
constexpr std::string_view kLouvainStatsRow[] = {"communityCount", "computeMillis", "largestCommunitySize",
                                                 "modularity",     "nodeCount",     "ranLevels",
                                                 "smallestCommunitySize"};
// Six summary names in ascending order, then the four timings and counts, ten in all against the
// eight of kCommunityWriteRow.
constexpr std::string_view kLouvainWriteRow[] = {"communityCount",        "largestCommunitySize", "modularity",
                                                 "nodeCount",             "ranLevels",            "smallestCommunitySize",
                                                 "computeMillis",         "writeMillis",          "nodePropertiesWritten",
                                                 "propertiesWritten"};
// Sorted form of kModularityStats, where modularity itself comes first; here it comes last.
constexpr std::string_view kModularityStatsRow[] = {"communityCount", "computeMillis", "modularity"};
// Sorting puts maxConductance and meanConductance before minConductance, while the declared list
// runs min, max, mean. Code that picks values by position must use the list that matches its
// source.
constexpr std::string_view kConductanceStatsRow[] = {"communityCount", "computeMillis", "maxConductance",
                                                     "meanConductance", "minConductance"};
constexpr std::string_view kEmbeddingStatsRow[] = {"computeMillis", "dimension", "nodeCount"};
constexpr std::string_view kPathStatsRow[] = {"computeMillis", "pathCount"};
// Takes the place of the declared nodeIds and relationshipIds. This is the one stream list that
// differs between what is declared and what is yielded.
constexpr std::string_view kTreeStreamRow[] = {"kind", "id"};
constexpr std::string_view kTreeStatsRow[] = {"computeMillis", "edgeCount", "nodeCount"};
// dimension precedes nodeCount here and follows it in kEmbeddingWrite; the remaining four names
// stand in the same order in both.
constexpr std::string_view kEmbeddingWriteRow[] = {"dimension",   "nodeCount",             "computeMillis",
                                                   "writeMillis", "nodePropertiesWritten", "propertiesWritten"};

// The column lists of one algorithm, one span per mode. The spans view the static arrays above, so
// the struct is cheap to copy and may go out of scope while its spans live on. An empty span means
// that no columns are listed for that mode.
struct ModeColumns {
    Columns stream;
    Columns stats;
    Columns write;
};

// The columns the descriptor declares.
ModeColumns declared_columns(const CatalogueEntry& e) {
    // All three spans start out empty, so a kind without a case below would give an algorithm with
    // no columns in any mode.
    ModeColumns c;
    // Each assignment lists stream, stats and write in that order, and every array converts to a
    // span that carries its own length, so no counts are kept by hand. The lack of a default label
    // lets the compiler point out a result kind that has no case.
    switch (e.kind) {
        case ResultKind::NodeScores: c = {kScoreStream, kScoreStats, kScoreWrite}; break;
        case ResultKind::CommunityAssignment: c = {kCommunityStream, kCommunityStats, kCommunityWrite}; break;
        case ResultKind::TwoNodeScores:
            // The test names only hits, so any other entry of this kind gets the triangle columns.
            // That fits while triangleCount is the only other one; a third algorithm needs a test
            // of its own.
            c = {e.id == "hits" ? Columns(kHitsStream) : Columns(kTriangleStream), kTwoScoreStats, kTwoScoreWrite};
            break;
        case ResultKind::NodeEmbeddings: c = {kEmbeddingStream, kEmbeddingStats, kEmbeddingWrite}; break;
        // The empty third list says that paths have no write columns. The pair and tree kinds
        // below do the same.
        case ResultKind::PathRecord: c = {kPathStream, kPathStats, {}}; break;
        case ResultKind::NodePairs: c = {kPairStream, kPairStats, {}}; break;
        case ResultKind::TreeEdges: c = {kTreeStream, kTreeStats, {}}; break;
        case ResultKind::ScalarSummary:
            // Both arms are converted to Columns because the arrays differ in length, three names
            // against five. Without that they have no common array type and would decay to plain
            // pointers, which cannot become a span. The stream list is empty because these
            // algorithms give one summary and no row per node. Any id other than modularity gets
            // the conductance list.
            c = {{}, e.id == "modularity" ? Columns(kModularityStats) : Columns(kConductanceStats), {}};
            break;
    }
    // Makes the entry's flag win over its kind. The entries now marked false already have an empty
    // list from the switch, so this matters for an entry whose kind has write columns but which is
    // itself marked as having no write mode.
    if (!e.write) c.write = {};
    return c;
}

// The columns the procedures yield: the order the writers produce for the kinds whose writers exist,
// the declared lists for the others.
ModeColumns yielded_columns(const CatalogueEntry& e) {
    // Starts from the declared lists and replaces only what the writers order or name differently.
    // Stream lists thus carry over except for trees, and TwoNodeScores, which has no branch below,
    // keeps all three lists.
    ModeColumns c = declared_columns(e);
    if (e.kind == ResultKind::NodeScores) {
        // For pageRank this turns nodeCount, min, max, mean, computeMillis into computeMillis,
        // max, mean, min, nodeCount: the same names, so lookups by name agree with the descriptor,
        // but positions do not.
        c.stats = kScoreStatsRow;
        // Guarded because declared_columns has already emptied the write list of an entry without
        // write mode; an unconditional assignment would bring the columns back. The other write
        // assignments below are guarded for the same reason.
        if (e.write) c.write = kScoreWriteRow;
    } else if (e.kind == ResultKind::CommunityAssignment && e.id == "louvain") {
        // This branch has to stand before the general community branch, which would also match
        // louvain and drop its modularity and ranLevels columns.
        c.stats = kLouvainStatsRow;
        if (e.write) c.write = kLouvainWriteRow;
    } else if (e.kind == ResultKind::CommunityAssignment) {
        // Serves the rest of the kind, among them wcc, kCore and leiden. Leiden gets no modularity
        // column here, although its parameters resemble those of louvain.
        c.stats = kCommunityStatsRow;
        if (e.write) c.write = kCommunityWriteRow;
    } else if (e.kind == ResultKind::NodePairs) {
        // Only the stats list is replaced. The write list stays as declared, which for pairs is
        // empty; the scalar, path and tree branches rely on the same.
        c.stats = kPairStatsRow;
    } else if (e.kind == ResultKind::ScalarSummary) {
        // The arms have three and five names, so here too they are converted to Columns before the
        // conditional picks one.
        c.stats = e.id == "modularity" ? Columns(kModularityStatsRow) : Columns(kConductanceStatsRow);
    } else if (e.kind == ResultKind::NodeEmbeddings) {
        c.stats = kEmbeddingStatsRow;
        if (e.write) c.write = kEmbeddingWriteRow;
    } else if (e.kind == ResultKind::PathRecord) {
        c.stats = kPathStatsRow;
    } else if (e.kind == ResultKind::TreeEdges) {
        // Replaces the stream names as well as the stats order, the only branch that does. A plan
        // built from the descriptor's nodeIds and relationshipIds would not fit the kind and id
        // columns given here.
        c.stream = kTreeStreamRow;
        c.stats = kTreeStatsRow;
    }
    return c;
}

// The entries of each algorithm of the catalogue (every one has its own; none is left without entries).
AlgorithmEntries entries_for(const CatalogueEntry& e) {
    // The three family lookups are asked in turn, and the first that knows the id ends the search;
    // a false result means "not one of mine" and passes it on. The tests further down cover
    // fifteen ids: nine centrality, two DAG and four embedding algorithms. The other thirty must
    // be known to one of these lookups. The result is moved out of the local holder, which is not
    // used again.
    if (auto community = community_algorithm_entries(e.id)) return *std::move(community);
    if (auto pairs = similarity_algorithm_entries(e.id)) return *std::move(pairs);
    if (auto path = path_algorithm_entries(e.id)) return *std::move(path);
    // From here on each id is compared with a literal. The literals repeat the ids of kCatalogue,
    // and the compiler cannot tell when the two drift apart: an id renamed in the table alone
    // falls through to the last line.
    if (e.id == "degree") return degree_entries();
    if (e.id == "pageRank") return pagerank_entries();
    // articleRank has a function of its own beside that of pageRank, although both take the same
    // three parameters with the same defaults.
    if (e.id == "articleRank") return article_rank_entries();
    if (e.id == "eigenvector") return eigenvector_entries();
    if (e.id == "hits") return hits_entries();
    if (e.id == "closeness") return closeness_entries();
    if (e.id == "harmonicCloseness") return harmonic_entries();
    if (e.id == "betweenness") return betweenness_entries();
    if (e.id == "celf") return celf_entries();
    if (e.id == "topologicalSort") return topological_sort_entries();
    if (e.id == "longestPath") return longest_path_entries();
    if (e.id == "fastRP") return fastrp_entries();
    if (e.id == "hashGnn") return hashgnn_entries();
    if (e.id == "node2vec") return node2vec_entries();
    if (e.id == "graphSage") return graphsage_entries();
    // An id that matched nothing gets a value-initialised AlgorithmEntries, and
    // register_all_algorithms still registers its descriptor without an error. A missing match for
    // a new algorithm therefore does not show up at this point.
    return AlgorithmEntries{};
}

// Finds the entry with exactly this id, case included, or returns nullptr. It scans the table from
// the start, which is at most 45 short comparisons, and the pointer stays valid for the whole run
// because the table is static.
const CatalogueEntry* find_entry(std::string_view id) {
    // The loop variable has to be a reference: its address is returned, and the address of a
    // per-iteration copy would dangle.
    for (const CatalogueEntry& e : kCatalogue)
        if (e.id == id) return &e;
    return nullptr;
}

}  // namespace

// Builds one descriptor per catalogue entry and hands each to the registry in table order. Each
// descriptor joins three sources by id: the entry itself, its rows in kParameters and the result
// of entries_for. There is no check for an earlier run here, so a second call would pass the same
// names to registry_insert again.
void register_all_algorithms() {
    for (const CatalogueEntry& e : kCatalogue) {
        // Declared inside the loop so that each algorithm starts with an empty parameter list and
        // nothing is carried over from the one before.
        AlgorithmDescriptor d;
        d.name = e.id;
        d.display_name = e.display_name;
        d.description = e.description;
        d.category = e.category;
        d.result_kind = e.kind;
        // Goes through the whole parameter table for each algorithm and keeps the rows that name
        // it, so the parameters come out in table order: yens gets sourceNodeId, targetNodeId and
        // k. The rows of one algorithm need not be adjacent for this to work, but their relative
        // order is kept. Note that AlgorithmParameter is filled by position with the description
        // second, whereas ParameterSpec has it last.
        for (const ParameterSpec& p : kParameters)
            if (p.algorithm == e.id)
                d.parameters.push_back(
                    AlgorithmParameter{p.name, p.description, p.type, p.fallback.value(), p.required, p.tuning});
        // Uses the declared lists and not the yielded ones, so a descriptor and
        // algorithm_procedure_columns can differ for the same algorithm. For the stats of degree
        // the descriptor starts with nodeCount, the procedure with computeMillis.
        const ModeColumns columns = declared_columns(e);
        d.stream_columns = columns.stream;
        d.stats_columns = columns.stats;
        d.write_columns = columns.write;
        d.entries = entries_for(e);
        // The descriptor is given up here, so every field has to be set before this line.
        registry_insert(std::move(d));
    }
}

// Gives the columns a procedure yields, taken from the static tables without building a
// descriptor. The answer is nullopt when the name does not parse, when its algorithm is not in the
// catalogue, or when write mode is asked of an algorithm without one. The span views a static
// array, so the caller may keep it.
std::optional<std::span<const std::string_view>> algorithm_procedure_columns(std::string_view procedure) {
    // The parsed name supplies both keys used below: the algorithm for the table lookup and the
    // mode for the choice among the three lists.
    auto parsed = parse_algorithm_procedure_name(procedure);
    if (!parsed) return std::nullopt;
    const CatalogueEntry* e = find_entry(parsed->algorithm);
    // A name can be well formed and still name an unknown algorithm, so this test is needed
    // besides the one on the parse result; the pointer is dereferenced right after it.
    if (e == nullptr) return std::nullopt;
    // The yielded lists are the right ones here, because a caller matches these names against the
    // rows that the procedure produces. This local may die on return, as only the spans in it are
    // handed out.
    const ModeColumns columns = yielded_columns(*e);
    switch (parsed->mode) {
        // For modularity and conductance the list is empty, so the caller gets an optional that
        // holds an empty span and not nullopt. Testing the optional alone does not tell whether
        // there are stream columns.
        case RunMode::Stream: return columns.stream;
        case RunMode::Stats: return columns.stats;
        case RunMode::Write:
            // Without this test an algorithm such as bfs would answer write mode with an optional
            // holding an empty span. Returning nullopt instead gives the same answer as for an
            // unknown procedure.
            if (!e->write) return std::nullopt;
            return columns.write;
    }
    // Reached only for a mode that has no case above, which is answered in the same way as an
    // unknown name.
    return std::nullopt;
}

}  // namespace pelmanor
