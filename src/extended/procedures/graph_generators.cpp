/*
 * Builds whole graphs from a few numbers: fully linked, from a list of degrees, or by random
 * draws. For each input row apoc_generate reads the arguments, works out how many nodes and
 * relationships they can lead to, refuses what is too large, and then creates the nodes. Their ids
 * go into a Builder, and the generator functions name nodes by position in that list when they
 * call link. Inside a write transaction the Builder gathers pairs into batches, so finish has to
 * follow a generator or the last pairs are never created.
 */
#include "extended/procedures/graph_generators.h"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "core/tx/transaction.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/result_set.h"
#include "cypher/procedures/procedure_frame.h"
#include "cypher/text_case.h"
#include "cypher/writes/checked_writes.h"

namespace pelmanor {

namespace {

// The most nodes or relationships one generator run may be asked for.
constexpr std::uint64_t kMaxGenerated = 100'000'000;

// A linear congruential source seeded from the real-time clock once per input row.
class Draws {
  public:
    // Setting the lowest bit keeps the seed from being 0. A clock set before the epoch gives a
    // negative count, and a fixed seed is used instead.
    Draws() {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        state_ = ns < 0 ? 0x9E3779B97F4A7C15ULL : (static_cast<std::uint64_t>(ns) | 1U);
    }
    // The step wraps modulo 2^64. The shift keeps the upper 31 bits, because the low bits of such
    // a generator repeat after short periods, so results lie between 0 and 2147483647.
    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_ >> 33;
    }
    // k must not be 0, and values from 2^31 up are never returned. The size bound keeps the ranges
    // drawn from here well below that.
    std::uint64_t below(std::uint64_t k) { return next() % k; }
    // Goes in steps of one millionth from 0 to 0.999999, so `fraction() < p` always holds for p =
    // 1 and never for p = 0.
    double fraction() { return static_cast<double>(next() % 1'000'000) / 1'000'000.0; }

  private:
    std::uint64_t state_ = 0;
};

// A count argument: an Integer as it is, a Float truncated (saturating, NaN 0), anything else 0.
std::int64_t count_of(const Value& v) {
    if (v.is(ValueKind::Integer)) return v.as_int();
    if (!v.is(ValueKind::Float)) return 0;
    const double d = v.as_float();
    if (std::isnan(d)) return 0;
    // The limit is 2^63, the first double past the Integer range. Casting a value outside that
    // range is undefined, so both ends are cut off first. 2.9 gives 2 and -2.9 gives -2.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::string name_or(const std::optional<Value>& v, const char* fallback) {
    return v && v->is(ValueKind::String) ? v->as_string() : std::string(fallback);
}

CypherError too_many(std::string_view procedure) {
    return CypherError::runtime(fmt::format("{}: too many nodes or relationships requested", procedure));
}

// Makes the relationships of one generated graph, in the order asked. Inside a write transaction they are
// created in batches (one writer window and one reservation per batch); a batch still pending is created by
// `finish`, which every generator ends with. The relationships-created counter counts what was created.
class Builder {
  public:
    // Keeps references to the graph and the type name, so both must outlive the Builder. The cast
    // gives null when the graph is not a write transaction; link then creates relationships one at
    // a time.
    Builder(GraphView& graph, const std::string& type, std::vector<NodeId> nodes)
        : ids(std::move(nodes)), graph_(graph), tx_(dynamic_cast<WriteTransaction*>(&graph)), type_(type) {
        if (tx_ != nullptr) pending_.reserve(kBatch);
    }
    // A copy would report the same made_ a second time from its destructor.
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    // Counting here covers every way out, so relationships made before a failure still reach the
    // counter.
    ~Builder() {
        if (made_ != 0) statistics_add(StatCounter::RelationshipsCreated, made_);
    }

    // i and j are positions in `ids`, not node ids, and must be below its size, which is not
    // checked. In a transaction an error may concern any pair of the batch, since creation waits
    // until 4096 are pending.
    CypherResult<void> link(std::size_t i, std::size_t j) {
        if (auto ok = charge_work(1); !ok) return ok;
        if (tx_ == nullptr) {
            static const PropertyValue::Map kNoProperties;
            auto created = create_edge_checked(graph_, ids[i], ids[j], type_, kNoProperties);
            if (!created) return cypher_fail(CypherError(std::move(created.error())));
            ++made_;
            return {};
        }
        pending_.emplace_back(ids[i], ids[j]);
        return pending_.size() == kBatch ? finish() : CypherResult<void>();
    }

    CypherResult<void> finish() {
        // Also the way out for a graph without a transaction: nothing is ever pending there, so
        // the null tx_ is not used below.
        if (pending_.empty()) return {};
        // The id counter before and after gives the number made even when the batch fails partway:
        // 500 before and 620 after add 120. The sum therefore stands ahead of the error test.
        const std::uint64_t before = tx_->graph().next_edge_id();
        auto created = create_edges_checked(*tx_, type_, pending_);
        made_ += tx_->graph().next_edge_id() - before;
        pending_.clear();
        if (!created) return cypher_fail(CypherError(std::move(created.error())));
        return {};
    }

    std::vector<NodeId> ids;

  private:
    static constexpr std::size_t kBatch = 4096;
    GraphView& graph_;
    WriteTransaction* tx_;
    const std::string& type_;
    std::vector<std::pair<NodeId, NodeId>> pending_;
    std::uint64_t made_ = 0;
};

enum class GeneratorKind { Complete, Simple, Er, Ba, Ws };

// A name with none of the four endings is taken as Ws, so this never fails.
GeneratorKind kind_of(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (lower.ends_with(".complete")) return GeneratorKind::Complete;
    if (lower.ends_with(".simple")) return GeneratorKind::Simple;
    if (lower.ends_with(".er")) return GeneratorKind::Er;
    if (lower.ends_with(".ba")) return GeneratorKind::Ba;
    return GeneratorKind::Ws;
}

// Links each pair once, lower position first: 4 nodes give 0-1, 0-2, 0-3, 1-2, 1-3 and 2-3.
CypherResult<void> generate_complete(Builder& b) {
    const std::size_t n = b.ids.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (auto ok = b.link(i, j); !ok) return ok;
    return {};
}

// The Havel-Hakimi method: the node with the highest open degree is linked to the next highest
// ones, then the list is sorted again. Degrees 2, 2, 1, 1 first link 0-1 and 0-2, which leaves 0,
// 1, 0, 1, and the next round links 1-3. There must be one degree per node.
CypherResult<void> generate_simple(Builder& b, std::span<const std::int64_t> degrees) {
    const std::size_t n = b.ids.size();
    std::vector<std::pair<std::int64_t, std::size_t>> work;
    work.reserve(n);
    for (std::size_t k = 0; k < n; ++k) work.emplace_back(degrees[k], k);
    const auto not_graphical = [] {
        return cypher_fail(CypherError::semantic("apoc.generate.simple: degree sequence is not graphical"));
    };
    while (true) {
        if (work.size() >= 2)
            std::stable_sort(work.begin(), work.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        if (auto ok = charge_work(work.size()); !ok) return ok;
        if (work.empty() || work.front().first == 0) return {};
        const std::int64_t r = work.front().first;
        // A node has at most n - 1 partners. The test also keeps work[e] inside the list, as e
        // never passes n - 1.
        if (static_cast<std::uint64_t>(r) >= n) return not_graphical();
        work.front().first = 0;
        const std::size_t v = work.front().second;
        for (std::size_t e = 1; e <= static_cast<std::size_t>(r); ++e) {
            // The list is sorted, so a 0 here means no open partner is left further on: degrees 1,
            // 0 fail at e = 1. Links from earlier steps may already have been made.
            if (work[e].first == 0) return not_graphical();
            --work[e].first;
            if (auto ok = b.link(v, work[e].second); !ok) return ok;
        }
    }
}

// Draws until m different pairs are found. m must not exceed the number of pairs there are, or the
// loop never ends; apoc_generate caps it.
CypherResult<void> generate_er(Builder& b, std::uint64_t m) {
    const std::uint64_t n = b.ids.size();
    if (n < 2) return {};
    Draws draws;
    absl::flat_hash_set<std::pair<std::uint64_t, std::uint64_t>> pairs;
    pairs.reserve(m);
    while (pairs.size() < m) {
        std::uint64_t a = draws.below(n);
        std::uint64_t c = draws.below(n);
        if (a == c) continue;
        // Ordered ends make (5, 2) and (2, 5) the same key, so two nodes are linked at most once.
        if (a > c) std::swap(a, c);
        if (!pairs.emplace(a, c).second) continue;
        if (auto ok = b.link(a, c); !ok) return ok;
    }
    return {};
}

// Starts with the link 0-1, so two nodes must exist, then ties each later node to up to m earlier
// ones. Without `grow` that first link is the whole graph.
CypherResult<void> generate_ba(Builder& b, std::size_t m, bool grow) {
    const std::size_t n = b.ids.size();
    if (auto ok = b.link(0, 1); !ok) return ok;
    if (!grow) return {};
    Draws draws;
    // Every end of every relationship so far: a uniform draw from it picks a node in proportion to its degree.
    std::vector<std::uint32_t> ends = {0, 1};
    ends.reserve(2 + 2 * m * n);
    // chosen_by[t] == i + 1 while node t is already a target of node i.
    std::vector<std::uint32_t> chosen_by(n, 0);
    std::vector<std::uint32_t> targets;
    targets.reserve(m);
    for (std::size_t i = 2; i < n; ++i) {
        // Node i has just i earlier nodes to choose from: with m = 3, node 2 gets at most 2 links.
        const std::size_t mi = std::min(m, i);
        // Never the 0 that chosen_by starts with. A new mark for each node makes older ones stale,
        // so the vector needs no clearing.
        const auto mark = static_cast<std::uint32_t>(i + 1);
        targets.clear();
        if (auto ok = charge_work(mi); !ok) return ok;
        // Repeated draws are dropped and tried again. The limit ends the search when a few nodes
        // fill most of `ends`; node i then gets fewer than mi links.
        for (int attempt = 0; attempt < 10'000 && targets.size() < mi; ++attempt) {
            const std::uint32_t t = ends[draws.below(ends.size())];
            if (t == i || chosen_by[t] == mark) continue;
            chosen_by[t] = mark;
            targets.push_back(t);
        }
        // `ends` grows after the draws for node i are done, so its own links do not sway them. If
        // node 2 picks node 0, `ends` becomes 0, 1, 2, 0 and node 3 draws node 0 half of the time.
        for (std::uint32_t t : targets) {
            if (auto ok = b.link(i, t); !ok) return ok;
            ends.push_back(static_cast<std::uint32_t>(i));
            ends.push_back(t);
        }
    }
    return {};
}

// Ties each node to the next k / 2 in a ring, and with chance p sends a tie to a random node
// instead. With 5 nodes, k = 4 and p = 0, node 4 links to 0 and 1 through the remainder, and 10
// links result.
CypherResult<void> generate_ws(Builder& b, std::size_t k, double p) {
    const std::size_t n = b.ids.size();
    const std::size_t h = k / 2;
    Draws draws;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 1; j <= h; ++j) {
            std::size_t t = (i + j) % n;
            if (draws.fraction() < p) {
                int tries = 0;
                // Draws again while it hits i itself, 101 draws at most; if the last one still
                // hits i, the link is left out.
                do {
                    t = draws.below(n);
                } while (t == i && ++tries < 101);
                if (t == i) continue;
            }
            if (auto ok = b.link(i, t); !ok) return ok;
        }
    }
    return {};
}

}  // namespace

// Other kinds are skipped, not refused: [3, "x", 1] gives 3 and 1. As a degree list that makes 2
// nodes.
std::vector<std::int64_t> collect_integer_ids(std::span<const Value> values) {
    std::vector<std::int64_t> out;
    for (const Value& v : values)
        if (v.is(ValueKind::Integer)) out.push_back(v.as_int());
    return out;
}

CypherResult<std::vector<NodeId>> create_nodes_counted(const std::string& label, GraphView& graph,
                                                       std::size_t count) {
    std::vector<NodeId> ids;
    ids.reserve(count);
    const std::string labels[] = {label};
    const PropertyValue::Map no_properties;
    CypherResult<void> made;
    for (std::size_t i = 0; i < count; ++i) {
        if (made = charge_work(1); !made) break;
        auto id = create_node_checked(graph, labels, no_properties);
        if (!id) {
            made = cypher_fail(CypherError(std::move(id.error())));
            break;
        }
        ids.push_back(*id);
    }
    // Runs after a failure too, so nodes made before the error are counted before it is returned.
    if (!ids.empty()) statistics_add(StatCounter::NodesCreated, ids.size());
    if (!made) return cypher_fail(std::move(made.error()));
    return ids;
}

CypherResult<std::vector<Row>> apoc_generate(const ProcedureInvocation& call) {
    const GeneratorKind kind = kind_of(call.name);
    // Where the label argument stands (0-based); the type follows it.
    const std::size_t label_at = kind == GeneratorKind::Complete || kind == GeneratorKind::Simple ? 1
                                 : kind == GeneratorKind::Ws                                      ? 3
                                                                                                  : 2;
    // Each row makes its own graph. A failure ends the call at that row, after the graphs of
    // earlier rows were built.
    for (const Row& row : call.input_rows) {
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        auto optional = [&](std::size_t i) { return optional_argument_value(call.args, call.frame, i, row, call.graph); };
        std::vector<std::int64_t> degrees;
        if (kind == GeneratorKind::Simple) {
            auto given = procedure_argument_value(call, 0, row);
            if (!given) return cypher_fail(std::move(given.error()));
            if (given->is(ValueKind::List)) degrees = collect_integer_ids(given->as_list());
        }
        const std::string label = name_or(optional(label_at), "Person");
        const std::string type = name_or(optional(label_at + 1), "FRIEND_OF");
        std::int64_t counts[3] = {0, 0, 0};
        const std::size_t required = kind == GeneratorKind::Simple     ? 0
                                     : kind == GeneratorKind::Complete ? 1
                                     : kind == GeneratorKind::Ws       ? 3
                                                                       : 2;
        Value probability;
        for (std::size_t i = 0; i < required; ++i) {
            auto v = procedure_argument_value(call, i, row);
            if (!v) return cypher_fail(std::move(v.error()));
            // The third Ws argument keeps its kind, as count_of would cut 0.3 down to 0.
            if (kind == GeneratorKind::Ws && i == 2)
                probability = std::move(*v);
            else counts[i] = count_of(*v);
        }

        // Sizes first: nothing is created for a request beyond the bound.
        std::uint64_t nodes = 0;
        std::uint64_t rels = 0;
        std::size_t ba_m = 0;
        std::size_t ws_k = 0;
        const auto nonneg = [](std::int64_t x) { return static_cast<std::uint64_t>(std::max<std::int64_t>(x, 0)); };
        // Halving the even factor first keeps the division exact and the product small: 5 gives 5
        // * 2 = 10 and 6 gives 3 * 5 = 15.
        const auto all_pairs = [](std::uint64_t n) -> std::uint64_t {
            return n < 2 ? 0 : (n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
        };
        switch (kind) {
            case GeneratorKind::Complete:
                nodes = nonneg(counts[0]);
                rels = nodes > 2 * kMaxGenerated ? kMaxGenerated + 1 : all_pairs(nodes);
                break;
            case GeneratorKind::Simple: {
                nodes = degrees.size();
                std::uint64_t sum = 0;
                // A degree is cut to 200,000,002, which alone gives 100,000,001 relationships, one
                // over the bound. An oversized request is thus still refused, without a huge
                // degree overflowing the sum.
                for (std::int64_t d : degrees) sum += std::min<std::uint64_t>(nonneg(d), kMaxGenerated * 2 + 2);
                rels = sum / 2;
                break;
            }
            case GeneratorKind::Er:
                nodes = nonneg(counts[0]);
                rels = nodes < 2 ? 0 : std::min(nonneg(counts[1]), nodes > 2 * kMaxGenerated ? kMaxGenerated + 1
                                                                                            : all_pairs(nodes));
                break;
            case GeneratorKind::Ba:
                nodes = counts[0] >= 3 ? static_cast<std::uint64_t>(counts[0]) : 2;
                ba_m = static_cast<std::size_t>(
                    std::min<std::uint64_t>(counts[1] >= 2 ? static_cast<std::uint64_t>(counts[1]) : 1, nodes - 1));
                // An upper bound, since early nodes have fewer partners: 5 nodes with m = 3 count
                // as 1 + 3 * 3 = 10, while generate_ba makes at most 9.
                rels = nodes > kMaxGenerated ? kMaxGenerated + 1
                                             : std::min<std::uint64_t>(1 + (nodes - 2) * ba_m, kMaxGenerated + 1);
                break;
            case GeneratorKind::Ws: {
                nodes = counts[0] >= 4 ? static_cast<std::uint64_t>(counts[0]) : 3;
                std::uint64_t k = counts[1] >= 3 ? static_cast<std::uint64_t>(counts[1]) : 2;
                // Rounds k down to an even number and keeps it below the node count: 7 becomes 6,
                // and with 3 nodes then 2. The ring in generate_ws thus never reaches round to the
                // node it started from.
                k = std::min<std::uint64_t>(k - k % 2, nodes - 1);
                ws_k = static_cast<std::size_t>(std::min<std::uint64_t>(k, kMaxGenerated + 1));
                rels = nodes > kMaxGenerated ? kMaxGenerated + 1
                                             : std::min<std::uint64_t>(nodes * (ws_k / 2), kMaxGenerated + 1);
                break;
            }
        }
        if (nodes > kMaxGenerated || rels > kMaxGenerated) return cypher_fail(too_many(call.name));

        // Announced before the first creation. `rels` can be more than what is made, as
        // generate_ba and generate_ws may leave links out.
        if (auto* tx = dynamic_cast<WriteTransaction*>(&call.graph)) tx->expect_creations(nodes, rels);
        auto ids = create_nodes_counted(label, call.graph, static_cast<std::size_t>(nodes));
        if (!ids) return cypher_fail(std::move(ids.error()));
        Builder b(call.graph, type, std::move(*ids));
        CypherResult<void> made;
        switch (kind) {
            case GeneratorKind::Complete: made = generate_complete(b); break;
            case GeneratorKind::Simple: made = generate_simple(b, degrees); break;
            case GeneratorKind::Er: made = generate_er(b, rels); break;
            case GeneratorKind::Ba: made = generate_ba(b, ba_m, counts[0] >= 3); break;
            case GeneratorKind::Ws: {
                // Used when the argument is neither an Integer nor a Float. A number at or below 0
                // moves no link, and one at or above 1 redraws them all.
                double p = 0.5;
                if (probability.is(ValueKind::Integer)) p = static_cast<double>(probability.as_int());
                else if (probability.is(ValueKind::Float)) p = probability.as_float();
                made = generate_ws(b, ws_k, p);
                break;
            }
        }
        // Creates the last, partly filled batch. After a failed generator it is skipped and the
        // pending pairs are dropped.
        if (made) made = b.finish();
        if (!made) return cypher_fail(std::move(made.error()));
    }
    return pass_input_rows(call);
}

}  // namespace pelmanor
