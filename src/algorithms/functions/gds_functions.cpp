// Dispatch, utilities, vector similarities and link prediction of the algorithm library's functions. The
// link-prediction terms come from the pair scorers of the similarity algorithms; these functions differ in
// weighing by relationship degree (parallel relationships counted apart, a self-loop twice).

#include "algorithms/functions/gds_functions.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "algorithms/similarity/helpers.h"
#include "core/graph/graph_view.h"
#include "cypher/writes/property_writes.h"

namespace pelmanor {

namespace {

// link_prediction cuts this many characters off the name without checking, so it may be called
// only with names that start with this prefix.
constexpr std::string_view kLinkPrediction = "gds.linkprediction.";

// A node argument of the algorithm library: a Node, a NodeRef or a non-negative Integer.
std::optional<NodeId> gds_node_id(const Value* v) noexcept { return value_as_node_id(v); }

Value gds_asnode(const Value& v, const GraphView& graph) {
    // This test must come before the id lookup: value_as_node_id also accepts a whole Node, which
    // here gives null.
    if (v.is(ValueKind::Node)) return Value();
    const auto id = gds_node_id(&v);
    if (!id) return Value();
    auto rec = graph.node(*id);
    // A failed read and a missing node both give null, so a reference is returned only for a node
    // that was found.
    if (!rec || *rec == nullptr) return Value();
    return Value::node_ref(*id);
}

std::vector<double> bit_set(std::span<const double> xs) {
    std::vector<std::uint64_t> bits;
    bits.reserve(xs.size());
    // Values are compared by bit pattern, which gives a total order even with NaN present. It also
    // makes 0.0 and -0.0 two different members, and puts negative numbers after positive ones, so
    // the result is not in numeric order.
    for (const double x : xs) bits.push_back(std::bit_cast<std::uint64_t>(x));
    std::sort(bits.begin(), bits.end());
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    std::vector<double> out;
    out.reserve(bits.size());
    for (const std::uint64_t b : bits) out.push_back(std::bit_cast<double>(b));
    return out;
}

std::size_t intersection_size(std::span<const double> a, std::span<const double> b) {
    // Both sorted by bit pattern, as bit_set leaves them.
    std::size_t i = 0, j = 0, n = 0;
    // Merges the two sorted sets, always advancing the side with the smaller pattern. Since
    // neither holds repeats, a match advances both: {1, 2, 3} and {2, 3, 4} give 2.
    while (i < a.size() && j < b.size()) {
        const auto x = std::bit_cast<std::uint64_t>(a[i]);
        const auto y = std::bit_cast<std::uint64_t>(b[j]);
        if (x == y) {
            ++n;
            ++i;
            ++j;
        } else if (x < y) {
            ++i;
        } else {
            ++j;
        }
    }
    return n;
}

// N(x): neighbours over both directions, x itself left out, ascending, each once.
std::vector<NodeId> undirected_neighbor_ids(const GraphView& graph, NodeId x) {
    std::vector<NodeId> out;
    for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
        auto ids = graph.neighbors_of_type(x, d, std::nullopt);
        // A direction that cannot be read adds nothing, and the other one still counts.
        if (ids) out.insert(out.end(), ids->begin(), ids->end());
    }
    std::erase(out, x);
    std::sort(out.begin(), out.end());
    // Parallel and two-way relationships collapse to one entry here. link_prediction needs the
    // order for its binary search and the uniqueness for its neighbour counts.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// deg(x): every relationship of x, each direction read apart, so a self-loop counts twice.
std::uint64_t total_degree(const GraphView& graph, NodeId x) {
    std::uint64_t n = 0;
    for (const Direction d : {Direction::Outgoing, Direction::Incoming}) {
        auto ids = graph.edges_of_type(x, d, std::nullopt);
        if (ids) n += ids->size();
    }
    return n;
}

// Matches lower-case names exactly and does no case folding of its own. An empty result becomes
// the unknown-function error in link_prediction.
std::optional<PairScore> link_score_of(std::string_view suffix) {
    if (suffix == "adamicadar") return PairScore::AdamicAdar;
    if (suffix == "resourceallocation") return PairScore::ResourceAllocation;
    if (suffix == "preferentialattachment") return PairScore::PreferentialAttachment;
    if (suffix == "totalneighbors") return PairScore::TotalNeighbors;
    if (suffix == "commonneighbors") return PairScore::CommonNeighbors;
    return std::nullopt;
}

CypherResult<Value> link_prediction(std::string_view name, std::span<const Value> args, const GraphView& graph) {
    // Too few arguments, or arguments that name no node, give null before the suffix is looked at,
    // so even an unknown function name gives null in that case.
    if (args.size() < 2) return Value();
    const auto u = gds_node_id(&args[0]);
    const auto v = gds_node_id(&args[1]);
    if (!u || !v) return Value();
    const std::string_view suffix = name.substr(kLinkPrediction.size());
    if (suffix == "samecommunity") {
        // A third argument that is absent or not a String falls back to the property name
        // "community".
        const std::string key = args.size() >= 3 && args[2].is(ValueKind::String) ? args[2].as_string() : "community";
        auto pu = graph.node_property(*u, key);
        auto pv = graph.node_property(*v, key);
        // A property missing on either side scores 0.0, so two nodes that both lack it do not
        // count as sharing a community.
        if (!pu || !pv || !*pu || !*pv) return Value::floating(0.0);
        return Value::floating(property_values_equal(**pu, **pv) ? 1.0 : 0.0);
    }
    const auto kind = link_score_of(suffix);
    if (!kind)
        return cypher_fail(CypherError::semantic(fmt::format("Unknown function: {} (not in Pelmanor's algorithm library)", name)));
    const std::vector<NodeId> nu = undirected_neighbor_ids(graph, *u);
    const std::vector<NodeId> nv = undirected_neighbor_ids(graph, *v);
    std::uint64_t common = 0;
    // Negative zero is the exact identity of floating-point addition: adding any term to it gives
    // that term back, the sign of a zero included.
    double weighted = -0.0;
    // Walks one sorted list and searches the other; neighbours {2, 3, 5} and {3, 5, 7} give common
    // = 2.
    for (const NodeId w : nu) {
        if (!std::binary_search(nv.begin(), nv.end(), w)) continue;
        ++common;
        // Reading a degree costs two graph lookups per shared neighbour, so it is done only for
        // the two scores that weigh by it.
        if (*kind == PairScore::AdamicAdar || *kind == PairScore::ResourceAllocation)
            weighted += common_neighbor_term(*kind, total_degree(graph, w));
    }
    // Preferential attachment takes relationship degrees, while the other scores take counts of
    // distinct neighbours. A node with three parallel relationships to one other node has degree 3
    // but neighbour count 1.
    if (*kind == PairScore::PreferentialAttachment)
        return Value::floating(pair_score(*kind, common, weighted, total_degree(graph, *u), total_degree(graph, *v)));
    return Value::floating(pair_score(*kind, common, weighted, nu.size(), nv.size()));
}

// An empty result is no error here: call_gds_function goes on to the utility names.
std::optional<VectorMeasure> measure_of(std::string_view name) {
    if (name == "gds.similarity.cosine") return VectorMeasure::Cosine;
    if (name == "gds.similarity.jaccard") return VectorMeasure::Jaccard;
    if (name == "gds.similarity.overlap") return VectorMeasure::Overlap;
    if (name == "gds.similarity.pearson") return VectorMeasure::Pearson;
    if (name == "gds.similarity.euclidean") return VectorMeasure::Euclidean;
    if (name == "gds.similarity.euclideandistance") return VectorMeasure::EuclideanDistance;
    return std::nullopt;
}

}  // namespace

std::optional<NodeId> value_as_node_id(const Value* v) noexcept {
    if (v == nullptr) return std::nullopt;
    if (v->is(ValueKind::Integer)) {
        // A negative number cast to an id would wrap to a huge one, so it is refused. Whether a
        // node with the id exists is not checked here; gds_asnode does that itself.
        if (v->as_int() < 0) return std::nullopt;
        return static_cast<NodeId>(v->as_int());
    }
    if (v->is(ValueKind::Node)) return v->as_node().id;
    if (v->is(ValueKind::NodeRef)) return v->as_node_ref();
    return std::nullopt;
}

// All or nothing: one element that is neither Integer nor Float rejects the whole list, while an
// empty list gives an empty vector.
std::optional<std::vector<double>> numbers_from_list(const Value& v) {
    if (!v.is(ValueKind::List)) return std::nullopt;
    std::vector<double> out;
    out.reserve(v.as_list().size());
    for (const Value& e : v.as_list()) {
        if (e.is(ValueKind::Integer)) {
            // Integers beyond 2^53 in size may be rounded by this conversion.
            out.push_back(static_cast<double>(e.as_int()));
        } else if (e.is(ValueKind::Float)) {
            out.push_back(e.as_float());
        } else {
            return std::nullopt;
        }
    }
    return out;
}

double vector_similarity(VectorMeasure measure, std::span<const double> a, std::span<const double> b) {
    // Element-by-element sums stop at the shorter vector, but the cosine norms run over each whole
    // vector. For {3, 4} and {3} the dot product is 9 and the norms are 5 and 3, giving 0.6.
    const std::size_t n = std::min(a.size(), b.size());
    switch (measure) {
        case VectorMeasure::Cosine: {
            double dot = -0.0, na = -0.0, nb = -0.0;
            for (std::size_t i = 0; i < n; ++i) dot += a[i] * b[i];
            for (const double x : a) na += x * x;
            for (const double x : b) nb += x * x;
            // A zero or empty vector has no direction; returning 0.0 avoids dividing by zero. The
            // test also holds for the -0.0 that an empty sum leaves.
            if (na == 0.0 || nb == 0.0) return 0.0;
            return dot / (std::sqrt(na) * std::sqrt(nb));
        }
        case VectorMeasure::Pearson: {
            if (n == 0) return 0.0;
            double sa = -0.0, sb = -0.0;
            for (const double x : a) sa += x;
            for (const double x : b) sb += x;
            const double ma = sa / static_cast<double>(n);
            const double mb = sb / static_cast<double>(n);
            double cov = -0.0, va = -0.0, vb = -0.0;
            for (std::size_t i = 0; i < n; ++i) cov += (a[i] - ma) * (b[i] - mb);
            for (const double x : a) va += (x - ma) * (x - ma);
            for (const double x : b) vb += (x - mb) * (x - mb);
            // A constant vector has no variance, so it scores 0.0 and not NaN. For {1, 2, 3} and
            // {2, 4, 6} the covariance sum is 4 and the squared sums are 2 and 8, giving 4 /
            // sqrt(16) = 1.
            if (va == 0.0 || vb == 0.0) return 0.0;
            return cov / (std::sqrt(va) * std::sqrt(vb));
        }
        case VectorMeasure::Euclidean:
        case VectorMeasure::EuclideanDistance: {
            double s = -0.0;
            for (std::size_t i = 0; i < n; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
            const double d = std::sqrt(s);
            // The similarity form turns distance 0 into 1 and falls towards 0 as the distance
            // grows: {1, 2} and {4, 6} lie 5 apart, which gives 1/6.
            return measure == VectorMeasure::EuclideanDistance ? d : 1.0 / (1.0 + d);
        }
        case VectorMeasure::Jaccard:
        case VectorMeasure::Overlap:
        default: {
            // Both measures treat the vectors as sets, so order and repeats do not matter. {1, 2,
            // 2, 3} and {2, 3, 4} share 2 of 4 distinct values: Jaccard is 0.5, and overlap is 2/3
            // because the smaller set has 3.
            const std::vector<double> sa = bit_set(a);
            const std::vector<double> sb = bit_set(b);
            const double common = static_cast<double>(intersection_size(sa, sb));
            if (measure == VectorMeasure::Jaccard) {
                const double all = static_cast<double>(sa.size() + sb.size()) - common;
                return all == 0.0 ? 0.0 : common / all;
            }
            const double smaller = static_cast<double>(std::min(sa.size(), sb.size()));
            return smaller == 0.0 ? 0.0 : common / smaller;
        }
    }
}

FunctionOutcome call_gds_function(std::string_view name, std::span<const Value> args, const GraphView& graph) {
    // The prefix claims every link-prediction name, so an unknown one fails with an error, whereas
    // other unknown names reach not_handled at the end.
    if (name.starts_with(kLinkPrediction)) return FunctionOutcome(link_prediction(name, args, graph));
    if (const auto measure = measure_of(name)) {
        if (args.size() < 2) return FunctionOutcome(Value());
        const auto a = numbers_from_list(args[0]);
        // An argument that is not a list of numbers makes the similarity null, not an error.
        if (!a) return FunctionOutcome(Value());
        const auto b = numbers_from_list(args[1]);
        if (!b) return FunctionOutcome(Value());
        return FunctionOutcome(Value::floating(vector_similarity(*measure, *a, *b)));
    }
    if (name == "gds.util.nan") return FunctionOutcome(Value::floating(std::numeric_limits<double>::quiet_NaN()));
    if (name == "gds.util.infinity") return FunctionOutcome(Value::floating(std::numeric_limits<double>::infinity()));
    if (name == "gds.util.isfinite") {
        if (args.empty()) return FunctionOutcome(Value::boolean(false));
        const Value& v = args[0];
        // Integers are always finite. Any other non-Float value, null included, gives false, and
        // NaN gives false both here and in isinfinite.
        return FunctionOutcome(Value::boolean(v.is(ValueKind::Integer) || (v.is(ValueKind::Float) && std::isfinite(v.as_float()))));
    }
    if (name == "gds.util.isinfinite") {
        const bool inf = !args.empty() && args[0].is(ValueKind::Float) && std::isinf(args[0].as_float());
        return FunctionOutcome(Value::boolean(inf));
    }
    if (name == "gds.util.asnode") return FunctionOutcome(args.empty() ? Value() : gds_asnode(args[0], graph));
    if (name == "gds.util.asnodes") {
        Value::List out;
        if (!args.empty() && args[0].is(ValueKind::List)) {
            out.reserve(args[0].as_list().size());
            // Entries that do not resolve stay in the list as null, so positions match the input.
            // An argument that is not a list gives an empty list.
            for (const Value& e : args[0].as_list()) out.push_back(gds_asnode(e, graph));
        }
        return FunctionOutcome(Value::list(std::move(out)));
    }
    return FunctionOutcome::not_handled();
}

}  // namespace pelmanor
