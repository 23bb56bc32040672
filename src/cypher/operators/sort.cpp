#include "cypher/operators/sort.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>

#include "core/graph/dense_id_map.h"
#include "core/graph/interner.h"
#include "core/graph/records.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/parallel_reads.h"
#include "cypher/operators/slots.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// An item that reads property `key` of the node in `slot`.
struct PropertyItem {
    std::size_t slot = 0;
    InternId key = 0;
};

// Every item qualified for the property paths, or none.
std::optional<std::vector<PropertyItem>> property_items(const std::vector<SortItem>& items,
                                                        const std::vector<Row>& rows, const GraphView& graph,
                                                        const Frame& frame) {
    std::vector<PropertyItem> out;
    for (const SortItem& item : items) {
        auto read = node_property_read(item.expr, graph, frame);
        if (!read) return std::nullopt;
        for (const Row& row : rows)
            if (row[read->slot].tag() != SlotTag::NodeRef) return std::nullopt;
        out.push_back(PropertyItem{read->slot, read->key});
    }
    return out;
}

Value key_value(const OptValue& stored) {
    return stored ? value_from_property(*stored) : Value();
}

// Every row index in stable order, or only the first `keep` when the order is a strict weak one.
template <typename Less>
std::vector<std::size_t> order_indices(std::size_t n, std::optional<std::size_t> keep, Less less) {
    if (keep && *keep < n) return first_in_stable_order(n, *keep, less);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // A sort cut short by a stop is thrown away: sort_rows checks the deadline after it.
    stable_merge_sort(order, less, [] { return query_limit_reached(); });
    return order;
}

// Orders row indices by a row-major key table of n x m values.
std::vector<std::size_t> order_by_values(const std::vector<Value>& keys, const std::vector<SortItem>& items,
                                         std::size_t n, std::optional<std::size_t> keep) {
    const std::size_t m = items.size();
    if (keep && !std::all_of(keys.begin(), keys.end(), plain_order_kind)) keep.reset();
    return order_indices(n, keep, [&](std::size_t a, std::size_t b) {
        for (std::size_t i = 0; i < m; ++i) {
            const Ordering c = compare_for_order(keys[a * m + i], keys[b * m + i]);
            if (c == Ordering::Equal) continue;
            return items[i].ascending ? c == Ordering::Less : c == Ordering::Greater;
        }
        return false;
    });
}

// Orders row indices by integer keys, row-major: row r's keys start at ints[at(r) * items.size()].
// Integers are a strict weak order, so a limit keeps only the head.
template <typename At>
std::vector<std::size_t> order_by_integers(const std::vector<std::int64_t>& ints, const std::vector<SortItem>& items,
                                           std::size_t n, std::optional<std::size_t> keep, At at) {
    const std::size_t m = items.size();
    return order_indices(n, keep, [&](std::size_t a, std::size_t b) {
        const std::size_t ka = at(a) * m, kb = at(b) * m;
        for (std::size_t i = 0; i < m; ++i) {
            const std::int64_t x = ints[ka + i], y = ints[kb + i];
            if (x == y) continue;
            return items[i].ascending ? x < y : x > y;
        }
        return false;
    });
}

// The keys of items that are plain variables, row-major, when every row holds an integer in each of them
// (as sort keys of counts and ids usually do); none otherwise.
std::optional<std::vector<std::int64_t>> integer_variable_keys(const std::vector<SortItem>& items,
                                                               const std::vector<Row>& rows, const Frame& frame) {
    std::vector<std::size_t> slots;
    for (const SortItem& item : items) {
        const auto* var = item.expr.as<Expr::Variable>();
        if (var == nullptr) return std::nullopt;
        auto slot = frame_slot_of(frame, var->name);
        if (!slot) return std::nullopt;
        slots.push_back(*slot);
    }
    std::vector<std::int64_t> ints;
    ints.reserve(rows.size() * slots.size());
    for (const Row& row : rows) {
        for (std::size_t s : slots) {
            if (s >= row.size() || row[s].tag() != SlotTag::Integer) return std::nullopt;
            ints.push_back(row[s].as_int());
        }
    }
    return ints;
}


// A sort key read from a node record in place: absent (Null), an integer or a string viewed in the record.
struct StoredKey {
    enum class Kind : std::uint8_t { Null, Int, Str };
    Kind kind = Kind::Null;
    std::int64_t i = 0;
    std::string_view s;
};

// The keys of every node (row-major, nodes x keys) read from the view's records without building values,
// when each is absent, an integer or a string; none when the view keeps no record table or some key holds
// another kind. The views stay valid while the graph does not change.
std::optional<std::vector<StoredKey>> stored_keys(const GraphView& graph, std::span<const NodeId> nodes,
                                                  std::span<const InternId> keys) {
    const DenseIdMap<NodeRecord>* records = graph.node_records();
    if (records == nullptr) return std::nullopt;
    std::vector<StoredKey> out(nodes.size() * keys.size());
    std::size_t at = 0;
    for (NodeId id : nodes) {
        const NodeRecord* record = records->get(id);
        if (record == nullptr) return std::nullopt;
        for (InternId key : keys) {
            StoredKey& k = out[at++];
            switch (record->properties.find_int(key, k.i)) {
                case CompactProps::IntLookup::Absent: break;
                case CompactProps::IntLookup::Int: k.kind = StoredKey::Kind::Int; break;
                case CompactProps::IntLookup::Other: {
                    const std::optional<std::string_view> text = record->properties.get_str(key);
                    if (!text) return std::nullopt;
                    k.kind = StoredKey::Kind::Str;
                    k.s = *text;
                    break;
                }
            }
        }
    }
    return out;
}

// The value order over stored keys: integers and strings among their own kind, different kinds by the
// rank of their kind (Null last).
class StoredKeyOrder {
  public:
    StoredKeyOrder()
        : null_rank_(value_order_rank(Value())),
          int_rank_(value_order_rank(Value::integer(0))),
          str_rank_(value_order_rank(Value::string(std::string()))) {}

    Ordering operator()(const StoredKey& a, const StoredKey& b) const {
        if (a.kind != b.kind) {
            const int ra = rank(a), rb = rank(b);
            return ra < rb ? Ordering::Less : ra > rb ? Ordering::Greater : Ordering::Equal;
        }
        switch (a.kind) {
            case StoredKey::Kind::Null: return Ordering::Equal;
            case StoredKey::Kind::Int: return a.i < b.i ? Ordering::Less : a.i > b.i ? Ordering::Greater : Ordering::Equal;
            case StoredKey::Kind::Str: {
                const int c = a.s.compare(b.s);
                return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal;
            }
        }
        return Ordering::Equal;
    }

  private:
    int rank(const StoredKey& k) const {
        return k.kind == StoredKey::Kind::Null ? null_rank_ : k.kind == StoredKey::Kind::Int ? int_rank_ : str_rank_;
    }
    int null_rank_;
    int int_rank_;
    int str_rank_;
};
}  // namespace

CypherResult<std::vector<Row>> SortOp::sort_rows(std::vector<Row> rows, GraphView& graph,
                                                 const Frame& frame) const {
    const std::size_t n = rows.size();
    const std::size_t m = items_.size();
    if (n < 2 || m == 0) return rows;
    std::vector<std::size_t> order;
    std::optional<std::size_t> keep;
    if (limit_hint_ && *limit_hint_ < n) keep = static_cast<std::size_t>(*limit_hint_);
    std::optional<std::vector<PropertyItem>> props;
    if (n > kSortPropertyPathRows) props = property_items(items_, rows, graph, frame);
    std::vector<Value> keys;
    std::optional<std::vector<std::int64_t>> int_keys;
    if (!props) int_keys = integer_variable_keys(items_, rows, frame);
    if (int_keys) {
        // Integer cells compared as they are: no key values are built.
        order = order_by_integers(*int_keys, items_, n, keep, [](std::size_t r) { return r; });
    } else if (!props) {
        keys.reserve(n * m);
        for (std::size_t r = 0; r < n; ++r) {
            if (r % kDeadlineCheckRows == kDeadlineCheckRows - 1) {
                if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            }
            const Row& row = rows[r];
            for (const SortItem& item : items_) {
                auto v = eval_expr(item.expr, row, graph, frame);
                keys.push_back(v ? std::move(*v) : Value());  // a failing key sorts as Null
            }
        }
        order = order_by_values(keys, items_, n, keep);
    } else {
        bool single = true;
        for (const PropertyItem& p : *props) single = single && p.slot == props->front().slot;
        std::vector<InternId> key_ids;
        for (const PropertyItem& p : *props) key_ids.push_back(p.key);
        if (single) {
            // Each distinct node is read once; rows remember the index of their node. Rows of a node scan
            // come in ascending id order, which makes every node distinct without a hash table.
            const std::size_t slot = props->front().slot;
            std::vector<NodeId> nodes;
            std::vector<std::size_t> node_of_row(n);
            nodes.reserve(n);
            for (std::size_t r = 0; r < n; ++r) {
                const NodeId id = rows[r][slot].as_node_ref();
                if (!nodes.empty() && id <= nodes.back()) break;
                nodes.push_back(id);
                node_of_row[r] = r;
            }
            if (nodes.size() < n) {
                nodes.clear();
                absl::flat_hash_map<NodeId, std::size_t> index;
                for (std::size_t r = 0; r < n; ++r) {
                    const NodeId id = rows[r][slot].as_node_ref();
                    auto [it, fresh] = index.try_emplace(id, nodes.size());
                    if (fresh) nodes.push_back(id);
                    node_of_row[r] = it->second;
                }
            }
            std::vector<std::int64_t> ints(nodes.size() * m);
            std::vector<std::uint8_t> present(nodes.size() * m, 0);
            // The integer read pays off only when every key of every node is an integer: the first node
            // tells whether that can be so before all of them are read.
            if (auto ok = graph.node_properties_columns(std::span(nodes).first(1), key_ids, ints, present); !ok)
                return cypher_fail(CypherError(std::move(ok.error())));
            bool all_ints = std::all_of(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(m),
                                        [](std::uint8_t p) { return p != 0; });
            if (all_ints) {
                if (auto ok = graph.node_properties_columns(nodes, key_ids, ints, present); !ok)
                    return cypher_fail(CypherError(std::move(ok.error())));
                for (std::uint8_t p : present) all_ints = all_ints && p != 0;
            }
            if (all_ints && m == 1) {
                // One integer key: sort (key, row) pairs directly; integers are a strict weak order.
                const bool ascending = items_[0].ascending;
                std::vector<std::pair<std::int64_t, std::size_t>> pairs(n);
                for (std::size_t r = 0; r < n; ++r) pairs[r] = {ints[node_of_row[r]], r};
                auto less = [ascending](const auto& x, const auto& y) {
                    return ascending ? x.first < y.first : x.first > y.first;
                };
                if (keep && *keep < n) {
                    const auto cut = pairs.begin() + static_cast<std::ptrdiff_t>(*keep);
                    // Ties broken by row index keep the stable order of the head.
                    std::partial_sort(pairs.begin(), cut, pairs.end(), [&](const auto& x, const auto& y) {
                        return less(x, y) || (!less(y, x) && x.second < y.second);
                    });
                    pairs.erase(cut, pairs.end());
                } else {
                    // A sort cut short by a stop is thrown away: the deadline is checked after it.
                    stable_sort_stoppable(pairs, less, [] { return query_limit_reached(); });
                }
                order.reserve(pairs.size());
                for (const auto& pr : pairs) order.push_back(pr.second);
            } else if (all_ints) {
                order = order_by_integers(ints, items_, n, keep, [&](std::size_t r) { return node_of_row[r]; });
            } else if (std::optional<std::vector<StoredKey>> in_place = keep ? stored_keys(graph, nodes, key_ids)
                                                                             : std::nullopt) {
                // Under a limit, integers and strings are compared where they are stored: the rows that do
                // not make the head never get key values.
                const StoredKeyOrder compare;
                order = order_indices(n, keep, [&](std::size_t a, std::size_t b) {
                    const StoredKey* ka = &(*in_place)[node_of_row[a] * m];
                    const StoredKey* kb = &(*in_place)[node_of_row[b] * m];
                    for (std::size_t i = 0; i < m; ++i) {
                        const Ordering c = compare(ka[i], kb[i]);
                        if (c == Ordering::Equal) continue;
                        return items_[i].ascending ? c == Ordering::Less : c == Ordering::Greater;
                    }
                    return false;
                });
            } else {
                std::vector<OptValue> stored(nodes.size() * m);
                if (auto ok = node_properties_batch_on_pool(graph, nodes, key_ids, stored); !ok)
                    return cypher_fail(CypherError(std::move(ok.error())));
                keys.reserve(n * m);
                for (std::size_t r = 0; r < n; ++r)
                    for (std::size_t i = 0; i < m; ++i) keys.push_back(key_value(stored[node_of_row[r] * m + i]));
                order = order_by_values(keys, items_, n, keep);
            }
        } else {
            // Items grouped by their node variable; one batch read per group over every row's node.
            keys.assign(n * m, Value());
            std::vector<bool> done(m, false);
            for (std::size_t first = 0; first < m; ++first) {
                if (done[first]) continue;
                const std::size_t slot = (*props)[first].slot;
                std::vector<std::size_t> group;
                std::vector<InternId> group_keys;
                for (std::size_t i = first; i < m; ++i) {
                    if ((*props)[i].slot != slot) continue;
                    done[i] = true;
                    group.push_back(i);
                    group_keys.push_back((*props)[i].key);
                }
                std::vector<NodeId> ids(n);
                for (std::size_t r = 0; r < n; ++r) ids[r] = rows[r][slot].as_node_ref();
                const std::size_t g = group.size();
                std::vector<OptValue> stored(n * g);
                if (auto ok = node_properties_batch_on_pool(graph, ids, group_keys, stored); !ok)
                    return cypher_fail(CypherError(std::move(ok.error())));
                for (std::size_t r = 0; r < n; ++r)
                    for (std::size_t j = 0; j < g; ++j) keys[r * m + group[j]] = key_value(stored[r * g + j]);
            }
            order = order_by_values(keys, items_, n, keep);
        }
    }
    if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
    std::vector<Row> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

NextRow SortOp::next(GraphView& graph, const Frame& frame) {
    if (!buffer_) {
        auto rows = drain_operator(*child_, graph, frame);
        if (!rows) return cypher_fail(std::move(rows.error()));
        auto sorted = sort_rows(std::move(*rows), graph, frame);
        if (!sorted) return cypher_fail(std::move(sorted.error()));
        buffer_ = std::move(*sorted);
    }
    if (position_ < buffer_->size()) return std::optional<Row>(std::move((*buffer_)[position_++]));
    return std::optional<Row>{};
}

}  // namespace pelmanor
