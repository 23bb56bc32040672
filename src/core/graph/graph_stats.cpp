// Statistics computed on request from the graph's current content.
#include <algorithm>
#include <cmath>

#include "core/graph/graph.h"

namespace pelmanor {

namespace {

// Bool, Int, Float and String values are comparable; they are exactly the indexable kinds.
std::optional<StatsValue> stats_value(const PropertyValue& v) {
    // The key's variant moves over unchanged, so the helpers below can go by its alternative
    // index: 0 bool, 1 integer, 2 double, 3 string. A value without a key gives nothing and stays
    // out of min, max and histogram.
    if (auto key = IndexKey::from_value(v)) return StatsValue{std::move(key->v)};
    return std::nullopt;
}

// A strict weak order over every comparable value: booleans (false first), then numbers, then strings
// (bytewise, a prefix first). Numbers compare by exact value whatever their kind, so 1 and 1.0 are
// equivalent and so are 0, 0.0 and -0.0 (the stable sort keeps their order); every NaN comes after all
// other numbers.
int stats_rank(const StatsValue& a) {
    switch (a.v.index()) {
        case 0: return 0;
        case 3: return 2;
        default: return 1;
    }
}

bool is_nan(const StatsValue& a) {
    // The index test has to come first: std::get<double> throws on any other alternative.
    return a.v.index() == 2 && std::isnan(std::get<double>(a.v));
}

// Takes numbers only; a bool or string would make the second std::get throw.
IndexKey number_key(const StatsValue& a) {
    if (a.v.index() == 1) return IndexKey{std::get<std::int64_t>(a.v)};
    const double d = std::get<double>(a.v);
    // -0.0 == 0.0 holds, so both zeros become the key 0.0.
    return IndexKey{d == 0.0 ? 0.0 : d};
}

bool stats_less(const StatsValue& a, const StatsValue& b) {
    const int ra = stats_rank(a);
    const int rb = stats_rank(b);
    // Past this line both values have the same rank, so the std::get calls for bool and string
    // cannot miss.
    if (ra != rb) return ra < rb;
    switch (ra) {
        case 0: return std::get<bool>(a.v) < std::get<bool>(b.v);
        case 2: return std::get<std::string>(a.v) < std::get<std::string>(b.v);
        default:
            // With a NaN involved, a comes first only if it is the number: (1, NaN) is true, (NaN,
            // 1) and (NaN, NaN) are false. This keeps the order strict, as the sort requires.
            if (is_nan(a) || is_nan(b)) return !is_nan(a);
            return compare_index_keys(number_key(a), number_key(b)) < 0;
    }
}

PropertyStats property_stats_of(const std::vector<PropertyValue>& values) {
    PropertyStats ps;
    absl::flat_hash_set<std::string> distinct;
    std::vector<StatsValue> comparable;
    for (const PropertyValue& v : values) {
        if (v.is_null()) continue;
        ++ps.non_null_count;
        // Distinctness goes by debug text, so values that cannot be compared, such as maps, are
        // counted too.
        distinct.insert(v.fmt_debug());
        if (auto s = stats_value(v)) comparable.push_back(std::move(*s));
    }
    ps.distinct_count = distinct.size();
    std::stable_sort(comparable.begin(), comparable.end(), stats_less);
    if (comparable.empty()) return ps;
    ps.min = comparable.front();
    ps.max = comparable.back();
    // A single comparable value sets min and max but gets no histogram.
    if (comparable.size() == 1) return ps;
    const std::size_t n = comparable.size();
    const std::size_t buckets = std::min<std::size_t>(n, 64);
    ValueHistogram h;
    h.rows_per_bucket = static_cast<double>(n) / static_cast<double>(buckets);
    h.distinct_count = ps.distinct_count;
    for (std::size_t i = 1; i <= buckets; ++i) {
        // There are never more buckets than values, so rows_per_bucket is at least 1 and p - 1
        // cannot wrap. With n = 100 there are 64 buckets of 1.5625 rows: i = 1 gives p = 1, i = 2
        // gives p = 3, and i = 64 gives p = 100, the maximum.
        const auto p =
            std::min<std::size_t>(n, static_cast<std::size_t>(static_cast<double>(i) * h.rows_per_bucket));
        h.bounds.push_back(comparable[p - 1]);
    }
    ps.histogram = std::move(h);
    return ps;
}

}  // namespace

// An empty label_names means every label in use plus all edge types. Otherwise only the named
// labels are recomputed, and entries this run does not write keep their value from previous. The
// node and edge totals are always taken afresh.
GraphStats Graph::compute_stats(std::span<const std::string> label_names, const GraphStats* previous) const {
    GraphStats st;
    if (previous != nullptr) {
        st.label_stats = previous->label_stats;
        st.edge_type_stats = previous->edge_type_stats;
        st.property_stats = previous->property_stats;
        st.generation = previous->generation + 1;
    } else {
        st.generation = 1;
    }
    st.node_count = nodes_.size();
    st.edge_count = edge_count();

    const std::vector<std::string> in_use = labels();
    std::vector<std::string> chosen;
    if (label_names.empty()) {
        chosen = in_use;
    } else {
        for (const std::string& name : label_names) {
            // A name no node currently uses is skipped rather than reported.
            if (std::find(in_use.begin(), in_use.end(), name) != in_use.end()) chosen.push_back(name);
        }
    }

    for (const std::string& label : chosen) {
        const std::vector<NodeId> ids = nodes_with_label(label);
        std::uint64_t degree_sum = 0;
        absl::flat_hash_map<InternId, std::vector<PropertyValue>> by_key;
        std::vector<InternId> key_order;
        for (NodeId id : ids) {
            auto it = nodes_.find(id);
            if (it == nodes_.end()) continue;
            // Both directions count, so an edge between two nodes of this label adds 2 to the sum.
            degree_sum += out_.len(id) + in_.len(id);
            PropsCursor cursor(it->second.properties);
            while (auto entry = cursor.next_entry()) {
                auto [slot, fresh] = by_key.try_emplace(entry->first);
                if (fresh) key_order.push_back(entry->first);
                slot->second.push_back(std::move(entry->second));
            }
        }
        st.label_stats[label] =
            LabelStats{ids.size(),
                       ids.empty() ? 0.0 : static_cast<double>(degree_sum) / static_cast<double>(ids.size())};
        for (InternId key : key_order) {
            if (key >= interner_.len()) continue;
            st.property_stats[label + "." + interner_.name(key)] = property_stats_of(by_key[key]);
        }
    }

    // A run limited to some labels leaves the edge type entries as carried over; a full run clears
    // them first, so types no longer present disappear.
    if (label_names.empty()) {
        st.edge_type_stats.clear();
        for (const auto& [type, members] : edge_type_index_) {
            if (type >= interner_.len()) continue;
            IdSet sources;
            IdSet targets;
            for (EdgeId e : members) {
                // An edge's record is in one of two tables, so the second is tried when the first
                // misses. The sets keep distinct endpoints: edges 1->2, 1->3 and 1->3 give 3
                // members, 1 source and 2 targets.
                if (auto it = full_edges_.find(e); it != full_edges_.end()) {
                    sources.insert(it->second.source);
                    targets.insert(it->second.target);
                } else if (auto c = compact_edges_.find(e); c != compact_edges_.end()) {
                    sources.insert(c->second.source);
                    targets.insert(c->second.target);
                }
            }
            st.edge_type_stats[interner_.name(static_cast<InternId>(type))] =
                EdgeTypeStats{members.size(), sources.size(), targets.size()};
        }
    }
    return st;
}

void Graph::refresh_stats(std::span<const std::string> label_names) {
    // The pointer refers into stats_ itself, so the old statistics are replaced only once the new
    // ones are complete.
    GraphStats next = compute_stats(label_names, stats_ ? &*stats_ : nullptr);
    stats_ = std::move(next);
    // Statistics are saved with the next checkpoint, so a refresh counts as a catalog change.
    schema_changed_ = true;
}

}  // namespace pelmanor
