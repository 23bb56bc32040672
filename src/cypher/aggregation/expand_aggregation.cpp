#include "cypher/aggregation/expand_aggregation.h"

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "core/graph/derived_data.h"
#include "core/graph/id_hash.h"
#include "core/graph/interner.h"
#include "core/util/exact_sum.h"
#include "core/util/thread_heap.h"
#include "core/util/utf8.h"
#include "cypher/aggregation/aggregate_rows.h"
#include "cypher/aggregation/expand_agg_spec.h"
#include "cypher/aggregation/key_reader.h"
#include "cypher/aggregation/label_membership.h"
#include "cypher/aggregation/pure_expr.h"
#include "cypher/aggregation/relationship_bitmaps.h"
#include "cypher/aggregation/relationship_numbers.h"
#include "cypher/aggregation/share_merge.h"
#include "cypher/aggregation/two_hop_count.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/text_column.h"

#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/exec/pipeline_tuning.h"
#include "cypher/exec/query_context.h"
#include "cypher/exec/query_state.h"
#include "cypher/exec/regex_cache.h"
#include "cypher/operators/expand.h"
#include "cypher/operators/expand_kernels.h"
#include "cypher/operators/node_filter.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/parse_util.h"
#include "cypher/planner/names.h"
#include "cypher/value/value_order.h"

namespace pelmanor {

namespace {

// The plan under the aggregation: filters over the outer expansion, and, in the two-hop form, further
// filters over the inner expansion that reaches the outer one's input. Filters are listed innermost first,
// the order the rows meet them.
struct Shape {
    const Plan::Expand* outer = nullptr;
    std::vector<const Expr*> outer_filters;
    const Plan::Expand* inner = nullptr;
    std::vector<const Expr*> middle_filters;
    const Plan* source = nullptr;  // what runs through the ordinary operators
    // A scan of relationships by type under the outer expansion, taken as the expansion over a scan of all
    // nodes that it stands for (the same rows in another order), owned here.
    std::shared_ptr<const Plan> scan_as_expand;
    // A scan of relationships by type with only filters over it, read as its expansion from every node
    // (`scan_as_expand`, the outer expansion here), in the scan's row order.
    const Plan::EdgeTypeScan* edge_scan = nullptr;
};

// Whether the outer expansion ends on a node bound below the inner one, closing a cycle.
bool closes_on_bound_node(const Plan::Expand& outer, const Plan::Expand& inner) {
    if (outer.to == inner.from) return true;
    Frame below;
    collect_plan_variables(*inner.input, below);
    return below.index.contains(outer.to);
}

std::vector<const Expr*> gather_filters(const Plan*& node) {
    std::vector<const Expr*> out;
    while (const auto* f = node->as<Plan::Filter>()) {
        out.push_back(&f->predicate);
        node = &*f->input;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The expansion a scan of relationships by type stands for: from every node, over all its relationships of
// the types in the direction.
std::shared_ptr<const Plan> edge_scan_as_expand(const Plan::EdgeTypeScan& scan) {
    return std::make_shared<const Plan>(
        Plan::Expand{scan.direction, scan.from, scan.rel, scan.to, scan.edge_types, {}, std::nullopt,
                     PlanBox(Plan(Plan::AllNodesScan{scan.from, std::nullopt})), std::nullopt});
}

// Filters over a scan of relationships by type, the scan taken as the outer expansion (see Shape::edge_scan).
std::optional<Shape> match_edge_scan_shape(const Plan& input) {
    Shape s;
    const Plan* node = &input;
    s.outer_filters = gather_filters(node);
    s.edge_scan = node->as<Plan::EdgeTypeScan>();
    if (s.edge_scan == nullptr || s.edge_scan->rel.empty() || s.edge_scan->from == s.edge_scan->to)
        return std::nullopt;
    s.scan_as_expand = edge_scan_as_expand(*s.edge_scan);
    s.outer = s.scan_as_expand->as<Plan::Expand>();
    s.source = &*s.outer->input;
    return s;
}

// `any_row_order`: the aggregation's answer does not depend on the order of its input rows, so a scan of
// relationships by type may be read as the expansion it stands for.
std::optional<Shape> match_shape(const Plan& input, bool any_row_order = false) {
    Shape s;
    const Plan* node = &input;
    s.outer_filters = gather_filters(node);
    s.outer = node->as<Plan::Expand>();
    if (s.outer == nullptr || s.outer->range) return std::nullopt;
    s.source = &*s.outer->input;
    node = s.source;
    std::vector<const Expr*> middle = gather_filters(node);
    if (const auto* scan = node->as<Plan::EdgeTypeScan>();
        scan != nullptr && any_row_order && !scan->rel.empty() && scan->from != scan->to) {
        s.scan_as_expand = edge_scan_as_expand(*scan);
        node = s.scan_as_expand.get();
    }
    if (const auto* inner = node->as<Plan::Expand>(); inner != nullptr && !inner->range) {
        // An outer expansion that closes on a node the rows already hold is left to the row path, where the
        // inner expansion passes on only the candidates joined to that node.
        if (expand_join_enabled() && closes_on_bound_node(*s.outer, *inner)) return std::nullopt;
        s.inner = inner;
        s.middle_filters = std::move(middle);
        s.source = &*inner->input;
    }
    return s;
}

bool reads_csv(const Plan& plan) {
    if (plan.kind() == PlanKind::LoadCsv) return true;
    for (const Plan* child : plan.children())
        if (reads_csv(*child)) return true;
    return false;
}

// Splits filters into label tests and conditions on one variable alone, for the variables `variables`;
// false when a conjunct is neither for any of them.
bool variable_tests(const std::vector<const Expr*>& filters, const std::vector<const std::string*>& variables,
                    std::vector<std::vector<std::string>>& labels, std::vector<std::vector<const Expr*>>& conditions) {
    labels.resize(variables.size());
    conditions.resize(variables.size());
    for (const Expr* f : filters) {
        for (const Expr* c : and_conjuncts(*f)) {
            bool placed = false;
            for (std::size_t i = 0; i < variables.size() && !placed; ++i) {
                if (auto label = label_test_on(*c, *variables[i])) {
                    labels[i].push_back(std::move(*label));
                    placed = true;
                }
            }
            if (placed) continue;
            NameSet reads;
            collect_expr_variables(*c, reads);
            for (std::size_t i = 0; i < variables.size() && !placed; ++i) {
                if (is_pure(*c) && reads.size() == 1 && reads.contains(*variables[i])) {
                    conditions[i].push_back(c);
                    placed = true;
                }
            }
            if (!placed) return false;
        }
    }
    return true;
}

// The ids of the labels a node must carry; none for a label never interned.
std::vector<std::optional<InternId>> label_ids(const std::vector<std::string>& names, const GraphView& graph) {
    std::vector<std::optional<InternId>> out;
    for (const std::string& n : names) out.push_back(graph.interner().lookup(n));
    return out;
}

// The groups of the generic loop, in order of their first accepted relationship, each with the key values
// of that relationship's row and one accumulator per spec.
class GroupTable {
  public:
    GroupTable(std::size_t keys, std::size_t specs) : keys_(keys), specs_(specs) {
        if (keys == 0) {
            count_ = 1;  // the one group of an aggregation without keys
            accs_.resize(specs);
        }
    }

    std::size_t find(std::vector<Value>& values) {
        if (unindexed_) reindex();
        const std::size_t next = count_;
        bool inserted = false;
        std::size_t g = 0;
        if (keys_ == 1) {
            KeyValue key = key_from_value(values[0]);
            if (key.tag != KeyTag::String && key.tag != KeyTag::Text) {
                // No text: the tag and the bits are the whole key.
                std::tie(g, inserted) = place_plain(key.bits, key.tag, next);
            } else if (key.tag == KeyTag::String) {
                // A string is its text (see find_text).
                auto [it, fresh] = strings_.try_emplace(std::move(key.text), next);
                g = it->second;
                inserted = fresh;
            } else {
                auto [it, fresh] = one_.try_emplace(std::move(key), next);
                g = it->second;
                inserted = fresh;
            }
        } else {
            std::vector<KeyValue> key;
            key.reserve(values.size());
            for (const Value& v : values) key.push_back(key_from_value(v));
            auto [it, fresh] = many_.try_emplace(std::move(key), next);
            g = it->second;
            inserted = fresh;
        }
        if (inserted) {
            for (Value& v : values) key_values_.push_back(std::move(v));
            accs_.resize(accs_.size() + specs_);
            ++count_;
        }
        return g;
    }

    std::size_t size() const { return count_; }
    // The group of a one-key table whose key equals `value` (as grouping takes it), if there is one; the
    // table is not changed.
    std::optional<std::size_t> lookup(const Value& value) const {
        if (keys_ != 1) return std::nullopt;
        KeyValue key = key_from_value(value);
        if (unindexed_) {
            for (std::size_t g = 0; g < count_; ++g)
                if (key_from_value(key_values_[g]) == key) return g;
            return std::nullopt;
        }
        if (key.tag != KeyTag::String && key.tag != KeyTag::Text) {
            return find_plain(key.bits, key.tag);
        }
        if (key.tag == KeyTag::String) {
            const auto it = strings_.find(key.text);
            return it != strings_.end() ? std::optional<std::size_t>(it->second) : std::nullopt;
        }
        const auto it = one_.find(key);
        return it != one_.end() ? std::optional<std::size_t>(it->second) : std::nullopt;
    }
    // The group of a table with one key whose key is the String `text` (one that reads back as a String,
    // see stored_text_may_be_temporal), found without making a value; a new group shows that String. None,
    // with no group made, for bytes that are not UTF-8 and so not the text of a String.
    std::optional<std::size_t> find_text(std::string_view text) {
        if (unindexed_) reindex();
        if (auto it = strings_.find(absl::string_view(text.data(), text.size())); it != strings_.end())
            return it->second;
        if (!is_valid_utf8(text)) return std::nullopt;
        strings_.try_emplace(std::string(text), count_);
        key_values_.push_back(Value::string(std::string(text)));
        accs_.resize(accs_.size() + specs_);
        return count_++;
    }
    // The group of a table whose key is the integer `i`, found without making a value but for a new group.
    std::size_t find_integer(std::int64_t i) {
        if (keys_ != 1) {
            std::vector<Value> values{Value::integer(i)};
            return find(values);
        }
        if (unindexed_) reindex();
        const KeyValue key = key_from_value(Value::integer(i));
        const auto [g, fresh] = place_plain(key.bits, key.tag, count_);
        if (fresh) {
            key_values_.push_back(Value::integer(i));
            accs_.resize(accs_.size() + specs_);
            ++count_;
        }
        return g;
    }
    // A table of the groups given in this order (`keys` values and `specs` accumulators each), no two of
    // them with equal keys; the hash index is made if find is asked.
    static GroupTable of_groups(std::size_t keys, std::size_t specs, std::vector<Value> key_values,
                                std::vector<AggAccumulator> accs) {
        GroupTable t(keys, specs);
        t.count_ = keys == 0 ? 1 : key_values.size() / keys;
        t.key_values_ = std::move(key_values);
        t.accs_ = std::move(accs);
        t.unindexed_ = keys != 0;
        return t;
    }
    // A new group of a table with one key, for a value no group holds: the caller knows it is new, so the
    // hash index is not asked (it is brought up to date if find is asked later).
    std::size_t append(Value value) {
        key_values_.push_back(std::move(value));
        accs_.resize(accs_.size() + specs_);
        unindexed_ = true;
        return count_++;
    }
    // Room for `n` groups without growing; the values and accumulators get room for at most `cap` groups
    // (they grow cheaply, the table does not).
    void reserve(std::size_t n, std::size_t cap) {
        if (keys_ == 1) plain_.reserve(n);
        key_values_.reserve(std::min(n, cap) * keys_);
        accs_.reserve(std::min(n, cap) * specs_);
    }
    // Starts fetching the table slot of a single key that find will soon be asked about.
    void prefetch(const Value& value) const {
        if (keys_ != 1) return;
        const KeyValue key = key_from_value(value);
        if (key.tag == KeyTag::Integer && key.bits - dense_base_ < dense_.size()) {
            __builtin_prefetch(&dense_[key.bits - dense_base_]);
        } else if (key.tag != KeyTag::String && key.tag != KeyTag::Text) {
            plain_.prefetch(std::pair(key.bits, key.tag));
        }
    }
    std::span<AggAccumulator> accumulators(std::size_t g) { return std::span(accs_).subspan(g * specs_, specs_); }
    const std::vector<Value>& key_values() const { return key_values_; }
    // Lets go of every group's state, blocks of groups at a time on the arena's threads: a group may hold
    // allocations of its own (an accumulator's values, a text key), which many groups make too many to
    // free on one thread. The table is left without groups. `counts`: every accumulator only counts, and
    // so holds nothing to let go of.
    void release(tbb::task_arena& arena, bool counts) {
        constexpr std::size_t kBlock = 4096;
        std::vector<Value> values = std::move(key_values_);
        std::vector<AggAccumulator> accs = std::move(accs_);
        *this = GroupTable(keys_, specs_);
        const std::size_t groups = std::max(values.size() / std::max<std::size_t>(keys_, 1),
                                            accs.size() / std::max<std::size_t>(specs_, 1));
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, kBlock), [&](const auto& range) {
                for (std::size_t k = range.begin() * keys_; k < std::min(values.size(), range.end() * keys_); ++k)
                    values[k] = Value();
                if (counts) return;
                for (std::size_t a = range.begin() * specs_; a < std::min(accs.size(), range.end() * specs_); ++a)
                    accs[a] = AggAccumulator();
            });
        });
    }
    // The key values a group shows (those of the row that made it, unless the caller replaces them).
    std::span<Value> shown_keys(std::size_t g) { return std::span(key_values_).subspan(g * keys_, keys_); }

  private:
    // The group of a key that is neither a String nor a compound value, made group `next` where no group
    // has the key; whether it was made. Integers at or past the first one met are indexed by their
    // distance from it in a table that grows while it stays about as long as the groups are many (a start
    // node's id property, say), the other keys by the hash index. A key the table did not reach when it
    // was first met stays in the hash index, which a key the table reaches later is looked up in before it
    // is made a group of the table.
    std::pair<std::size_t, bool> place_plain(std::uint64_t bits, KeyTag tag, std::size_t next) {
        if (tag == KeyTag::Integer && next + 1 < kNoDenseGroup) {
            if (std::uint32_t* cell = dense_cell(bits)) {
                if (*cell != 0) return {std::size_t{*cell} - 1, false};
                if (plain_.empty() || !plain_.contains(std::pair(bits, tag))) {
                    *cell = static_cast<std::uint32_t>(next + 1);
                    return {next, true};
                }
            }
        }
        const auto [it, fresh] = plain_.try_emplace(std::pair(bits, tag), next);
        return {it->second, fresh};
    }
    std::optional<std::size_t> find_plain(std::uint64_t bits, KeyTag tag) const {
        if (tag == KeyTag::Integer && bits - dense_base_ < dense_.size() && dense_[bits - dense_base_] != 0)
            return std::size_t{dense_[bits - dense_base_]} - 1;
        const auto it = plain_.find(std::pair(bits, tag));
        return it != plain_.end() ? std::optional<std::size_t>(it->second) : std::nullopt;
    }
    // The table's cell of an integer key (its bits), the table made for the first integer met and grown
    // toward keys past its end; null where the key lies before the first one or too far past the end.
    std::uint32_t* dense_cell(std::uint64_t bits) {
        if (dense_.empty()) {
            dense_base_ = bits;
            dense_.assign(kDenseFirst, 0);
        }
        const std::uint64_t at = bits - dense_base_;  // a key before the first wraps far past the end
        if (at < dense_.size()) return &dense_[at];
        if (at >= 2 * dense_.size() || at >= 4 * count_ + kDenseFirst || at >= kDenseMost) return nullptr;
        dense_.resize(std::bit_ceil(at + 1), 0);
        return &dense_[at];
    }

    // Indexes every group that append or of_groups made.
    void reindex() {
        unindexed_ = false;
        if (keys_ != 1) {
            for (std::size_t g = 0; g < count_; ++g) {
                std::vector<KeyValue> key;
                key.reserve(keys_);
                for (std::size_t k = 0; k < keys_; ++k) key.push_back(key_from_value(key_values_[g * keys_ + k]));
                many_.try_emplace(std::move(key), g);
            }
            return;
        }
        for (std::size_t g = 0; g < count_; ++g) {
            KeyValue key = key_from_value(key_values_[g]);
            if (key.tag != KeyTag::String && key.tag != KeyTag::Text) {
                (void)place_plain(key.bits, key.tag, g);
            } else if (key.tag == KeyTag::String) {
                strings_.try_emplace(std::move(key.text), g);
            } else {
                one_.try_emplace(std::move(key), g);
            }
        }
    }

    std::size_t keys_;
    std::size_t specs_;
    std::size_t count_ = 0;
    bool unindexed_ = false;
    absl::flat_hash_map<std::pair<std::uint64_t, KeyTag>, std::size_t> plain_;
    // Integer keys by their distance from dense_base_: each cell its group + 1, or 0 (see place_plain).
    static constexpr std::size_t kDenseFirst = 256;
    static constexpr std::size_t kDenseMost = std::size_t{1} << 22;
    static constexpr std::size_t kNoDenseGroup = ~std::uint32_t{0};
    std::uint64_t dense_base_ = 0;
    std::vector<std::uint32_t> dense_;
    absl::flat_hash_map<std::string, std::size_t> strings_;  // one key that is a String, by its text
    absl::flat_hash_map<KeyValue, std::size_t> one_;
    absl::flat_hash_map<std::vector<KeyValue>, std::size_t> many_;
    std::vector<Value> key_values_;
    std::vector<AggAccumulator> accs_;
};

// The one row of an aggregation without keys whose every aggregate counts rows: `n` in each.
Row count_row(const Plan::EagerAggregation& agg, const Frame& frame, std::int64_t n) {
    Row row = row_acquire(frame.width());
    for (const ProjectionItem& item : agg.aggregations)
        if (auto slot = frame_slot_of(frame, aggregate_column_name(item))) row[*slot] = Slot::integer(n);
    return row;
}

// The scan of start nodes under a chain's first hop (below the filters over it).
const Plan::AllNodesScan& chain_scan(const HopChain& chain) {
    const Plan* node = &*chain.hops[0]->input;
    (void)gather_filters(node);
    return *node->as<Plan::AllNodesScan>();
}

// The count of the paths of the chains (which share their first hop's scan) over the nodes that scan gives,
// as the aggregation's one row; none, with the scan's morsel left for the row path, when the counter does
// not take them.
CypherResult<std::optional<std::vector<Row>>> count_chains_over_scan(const Plan::EagerAggregation& agg,
                                                                    const std::vector<HopChain>& chains,
                                                                    GraphView& graph, const Frame& frame) {
    const Plan::AllNodesScan& scan = chain_scan(chains.front());
    std::optional<std::vector<NodeId>> morsel = take_morsel();
    const std::vector<NodeId> ids =
        morsel ? *morsel : (scan.label ? graph.nodes_with_label(*scan.label) : graph.node_ids());
    std::int64_t total = 0;
    for (const HopChain& chain : chains) {
        auto counted = count_hop_chain_paths_from_nodes(ids, chain, graph);
        if (!counted || !*counted) {
            if (morsel) set_morsel(std::move(morsel));
            if (!counted) return cypher_fail(std::move(counted.error()));
            return std::optional<std::vector<Row>>();
        }
        total += **counted;
    }
    std::vector<Row> out;
    out.push_back(count_row(agg, frame, total));
    return std::optional<std::vector<Row>>(std::move(out));
}

// A count of the paths of one variable-length expansion of one to three relationships, each taken once per
// path, over a plain node scan, with filters on the far end alone and label tests alone on the start (a
// condition on the start may leave few of them, for which a pass over every node would not pay).
struct VariableLengthCount {
    const Plan::Expand* hop = nullptr;
    const Plan::AllNodesScan* scan = nullptr;
    // The filters over the expansion and over the scan, split into the tests of the start (labels only)
    // and of the far end.
    std::vector<std::vector<std::string>> labels;
    std::vector<std::vector<const Expr*>> conditions;
    std::uint32_t shortest = 1;
    std::uint32_t longest = 1;
};

std::optional<VariableLengthCount> match_variable_length_count(const Plan::EagerAggregation& agg) {
    if (!agg.keys.empty()) return std::nullopt;
    VariableLengthCount v;
    const Plan* node = &*agg.input;
    std::vector<const Expr*> filters = gather_filters(node);
    v.hop = node->as<Plan::Expand>();
    const Plan::Expand* hop = v.hop;
    if (hop == nullptr || !hop->range || !hop->range->second || !hop->earlier_rels.empty() || hop->from == hop->to ||
        hop->path_mode.value_or(query_path_mode()) != 0)
        return std::nullopt;
    v.shortest = hop->range->first.value_or(1);
    v.longest = *hop->range->second;
    if (v.shortest < 1 || v.shortest > v.longest || v.longest > 3) return std::nullopt;
    node = &*hop->input;
    const std::vector<const Expr*> start_filters = gather_filters(node);
    filters.insert(filters.end(), start_filters.begin(), start_filters.end());
    v.scan = node->as<Plan::AllNodesScan>();
    if (v.scan == nullptr || v.scan->variable != hop->from) return std::nullopt;
    if (!variable_tests(filters, {&hop->from, &hop->to}, v.labels, v.conditions) || !v.conditions[0].empty())
        return std::nullopt;
    NameSet never_null;
    for (const std::string* name : {&hop->from, &hop->rel, &hop->to}) never_null.insert(*name);
    auto specs = classify_aggregates(agg.aggregations, never_null, Frame{});
    if (!specs || !specs->only_row_counts()) return std::nullopt;
    return v;
}

// The chains whose counts add up to the variable-length count: one per length, its hop repeated, the
// start's tests first and the far end's last.
std::optional<std::vector<HopChain>> variable_length_chains(const Plan::EagerAggregation& agg, GraphView& graph,
                                                            const Frame& frame) {
    std::optional<VariableLengthCount> v = match_variable_length_count(agg);
    if (!v || plan_may_write_anywhere(*agg.input) || reads_csv(*agg.input)) return std::nullopt;
    auto slots = expand_endpoint_slots(frame, *v->hop);
    if (!slots) return std::nullopt;
    std::vector<std::vector<std::string>>& labels = v->labels;
    const std::vector<std::vector<const Expr*>>& conditions = v->conditions;
    if (v->scan->label) labels[0].push_back(*v->scan->label);
    std::vector<HopChain> chains;
    for (std::uint32_t length = v->shortest; length <= v->longest; ++length) {
        HopChain chain;
        chain.hops.assign(length, v->hop);
        chain.labels.assign(length + 1, {});
        chain.conditions.assign(length + 1, {});
        chain.slots.assign(length + 1, 0);
        chain.labels.front() = label_ids(labels[0], graph);
        chain.labels.back() = label_ids(labels[1], graph);
        chain.conditions.back() = conditions[1];
        chain.slots.front() = slots->from;
        chain.slots.back() = slots->to;
        chain.frame = &frame;
        chain.longest = v->longest;
        chains.push_back(std::move(chain));
    }
    return chains;
}

// Whether every aggregate merges from chunk partials, and every expression the generic loop evaluates is
// pure (reads nothing but its cells and the parameters), so that the loop may run in chunks on the pool.
bool loop_merges_chunks(const AggSpecs& specs, const Plan::EagerAggregation& agg, const Shape& shape) {
    for (const AggSpec& spec : specs.specs) {
        if (!mergeable_spec(spec)) return false;
        if (spec.arg != nullptr && !is_pure(*spec.arg)) return false;
    }
    for (const ProjectionItem& k : agg.keys)
        if (!is_pure(k.expr)) return false;
    const Plan* below = shape.source;
    std::vector<const Expr*> filters = gather_filters(below);
    filters.insert(filters.end(), shape.outer_filters.begin(), shape.outer_filters.end());
    filters.insert(filters.end(), shape.middle_filters.begin(), shape.middle_filters.end());
    return std::all_of(filters.begin(), filters.end(), [](const Expr* f) { return is_pure(*f); });
}

// A vector of n default values whose fresh pages the pool's threads map first, a part each, rather than
// the calling thread one by one as it fills them (a table of a million groups' accumulators is tens of
// megabytes).
template <class T>
std::vector<T> vector_on_pool(std::size_t n, tbb::task_arena& arena) {
    constexpr std::size_t kPart = std::size_t{1} << 21;
    std::vector<T> v;
    v.reserve(n);
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= 4 * kPart) {
        auto* base = reinterpret_cast<std::byte*>(v.data());
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, (bytes + kPart - 1) / kPart, [&](std::size_t i) {
                populate_pages(base + i * kPart, std::min(kPart, bytes - i * kPart));
            });
        });
    }
    v.resize(n);
    return v;
}

class Kernel {
  public:
    Kernel(const Plan::EagerAggregation& agg, const Shape& shape, AggSpecs specs, GraphView& graph,
           const Frame& frame)
        : agg_(agg), shape_(shape), owned_specs_(std::make_shared<const AggSpecs>(std::move(specs))),
          specs_(*owned_specs_), graph_(graph), frame_(frame), groups_(agg.keys.size(), specs_.specs.size()) {}
    // A copy for a worker of the pool, made after prepare: it shares the specs and the node tests and has
    // working state of its own.
    Kernel(const Kernel&) = default;
    // Many groups are let go on the pool (see GroupTable::release).
    ~Kernel() {
        if (const std::optional<std::uint64_t> threads = pool_threads_for(groups_.size(), kParallelRelease)) {
            tbb::task_arena arena(static_cast<int>(*threads));
            groups_.release(arena, specs_.only_row_counts());
        }
    }

  private:
    friend class KernelGroupRows;
    struct SharedNodeKeys;
    // An outer filter `y.q <op> x` (or `x <op> y.q`) that compares a stored property of the outer new node
    // y with a value x of the input row alone. For a run on the pool every node's side is read ahead (see
    // fill_ends_compare) and the row's side once per row. An equality or inequality is answered by
    // comparing numbers given to the values, where both sides are plain values (see plain_value); an order
    // by comparing the integers, where both sides are integers. Elsewhere the filter is evaluated.
    struct EndsCompare {
        const Expr* row_side = nullptr;
        const Expr* node_side = nullptr;
        ComparisonKind op = ComparisonKind::Eq;  // node side <op> row side
        std::shared_ptr<const SharedNodeKeys> numbers;  // once filled, for = and <>
        std::shared_ptr<const std::vector<std::int64_t>> integers;  // once filled, for the orders
    };
    // The row's side of an EndsCompare, read once per row.
    struct RowSide {
        bool read = false;
        std::uint32_t number = 0;  // for = and <>: kNoGroup where not a plain value
        std::optional<std::int64_t> integer;  // for the orders
    };

  public:
    // Slots, key dependency and label pre-tests; false when the frame lacks a variable of the expansions.
    bool prepare() {
        auto outer = expand_slots(frame_, *shape_.outer);
        if (!outer) return false;
        outer_slots_ = std::move(*outer);
        outer_types_ = distinct_expand_types(*shape_.outer);
        if (shape_.inner != nullptr) {
            auto inner = expand_slots(frame_, *shape_.inner);
            if (!inner) return false;
            inner_slots_ = std::move(*inner);
            inner_types_ = distinct_expand_types(*shape_.inner);
        }
        // Keys that read nothing the expansions write are the same for every relationship of an input row.
        NameSet key_variables;
        for (const ProjectionItem& k : agg_.keys) collect_expr_variables(k.expr, key_variables);
        per_row_keys_ = !key_variables.contains(shape_.outer->rel) && !key_variables.contains(shape_.outer->to);
        if (shape_.inner != nullptr)
            per_row_keys_ = per_row_keys_ && !key_variables.contains(shape_.inner->rel) &&
                            !key_variables.contains(shape_.inner->to);
        // Keys that read the outer expansion's new node alone are the same for every relationship that
        // reaches the node: its group is found once per node.
        std::vector<const Expr*> key_exprs;
        for (const ProjectionItem& k : agg_.keys) key_exprs.push_back(&k.expr);
        node_keys_ = !key_exprs.empty() && sole_variable_of_pure(key_exprs) == shape_.outer->to;
        // Grouped by the start node alone: over a node scan, which gives every node once, each start row
        // makes a group of its own, so chunks of starts make groups no other chunk makes.
        const auto* key_var = agg_.keys.size() == 1 ? agg_.keys[0].expr.as<Expr::Variable>() : nullptr;
        start_keyed_ = key_var != nullptr &&
                       key_var->name == (shape_.inner != nullptr ? shape_.inner : shape_.outer)->from;
        if (key_var != nullptr) key_variable_slot_ = frame_slot_of(frame_, key_var->name);
        // Keys of which some read the outer new node alone and the others nothing the expansions write: a
        // group is a pair of a row's part of the key and the node's part, each found once (per row, per
        // node).
        if (!node_keys_ && !per_row_keys_) {
            std::vector<std::size_t> node_part;
            std::vector<std::size_t> row_part;
            for (std::size_t i = 0; i < agg_.keys.size(); ++i) {
                const Expr& k = agg_.keys[i].expr;
                NameSet read;
                collect_expr_variables(k, read);
                const bool writes = read.contains(shape_.outer->rel) || read.contains(shape_.outer->to) ||
                                    (shape_.inner != nullptr &&
                                     (read.contains(shape_.inner->rel) || read.contains(shape_.inner->to)));
                if (sole_variable_of_pure({&k}) == shape_.outer->to)
                    node_part.push_back(i);
                else if (!writes && is_pure(k))
                    row_part.push_back(i);
                else
                    break;
            }
            if (node_part.size() + row_part.size() == agg_.keys.size()) {
                node_key_parts_ = std::move(node_part);
                row_key_parts_ = std::move(row_part);
                row_parts_ = GroupTable(row_key_parts_.size(), 0);
            }
        } else if (node_keys_) {
            for (std::size_t i = 0; i < agg_.keys.size(); ++i) node_key_parts_.push_back(i);
        }
        for (const ProjectionItem& k : agg_.keys) key_readers_.emplace_back(k.expr, graph_, frame_);
        for (const AggSpec& s : specs_.specs) {
            if (s.kind == AggSpecKind::CountRows) {
                arg_readers_.emplace_back(std::nullopt);  // counts rows, reads nothing
            } else {
                arg_readers_.emplace_back(std::in_place, *s.arg, graph_, frame_);
            }
            // An argument that is no variable alone runs compiled where it compiles: its property reads go
            // through the reader's columns, its arithmetic on plain numbers, as a filter's do.
            arg_programs_.emplace_back(std::nullopt);
            if (s.arg != nullptr && s.arg->as<Expr::Variable>() == nullptr)
                arg_programs_.back().emplace(*s.arg, /*for_workers=*/true);
            // An argument that reads the outer new node alone has one value per node: integers are kept
            // once read, so a node reached by many relationships is read once.
            // (The node itself is no integer: a bare variable is read as it is.)
            const bool per_node = s.arg != nullptr && s.arg->as<Expr::Variable>() == nullptr &&
                                  sole_variable_of_pure({s.arg}) == shape_.outer->to &&
                                  graph_.next_node_id() <= kNodeArgLimit;
            node_args_.emplace_back(std::nullopt);
            if (per_node) node_args_.back().emplace().presence = s.kind == AggSpecKind::Count;
            far_texts_.emplace_back(std::nullopt);
            if (s.kind == AggSpecKind::CountDistinct && text_number_reads_enabled()) {
                const auto* prop = s.arg->as<Expr::Property>();
                const auto* var = prop != nullptr ? prop->base->as<Expr::Variable>() : nullptr;
                const std::optional<std::size_t> slot = var != nullptr ? frame_slot_of(frame_, var->name) : std::nullopt;
                if (slot)
                    if (const std::optional<InternId> key = graph_.interner().lookup(prop->key))
                        far_texts_.back().emplace(FarText{*key, *slot, var->name == shape_.outer->to, {}});
            }
            // Other arguments of the new node read its record for every relationship.
            if (!per_node && s.arg != nullptr && s.arg->as<Expr::Variable>() == nullptr &&
                expr_uses_variable(*s.arg, shape_.outer->to))
                fetch_records_ = true;
        }
        outer_filters_ = shape_.outer_filters;
        middle_filters_ = shape_.middle_filters;
        take_row_conjuncts();
        if (!outer_labels_) {
            outer_pretests_ = pretests(outer_filters_, shape_.outer->to);
            if (shape_.inner != nullptr) middle_pretests_ = pretests(middle_filters_, shape_.inner->to);
        } else {
            // What is left of the filters are tests of the new nodes, in any order alike.
            outer_pretests_.labels = label_ids(*outer_labels_, graph_);
            outer_pretests_.whole_first = true;
            middle_pretests_.labels = label_ids(*middle_labels_, graph_);
            middle_pretests_.whole_first = true;
            outer_filters_.clear();
            middle_filters_.clear();
        }
        outer_pretests_.members = std::make_shared<LabelMembership>(graph_, outer_pretests_.labels);
        middle_pretests_.members = std::make_shared<LabelMembership>(graph_, middle_pretests_.labels);
        outer_pretests_.members->add_conditions(outer_conditions_, outer_slots_.to, frame_);
        if (shape_.inner != nullptr)
            middle_pretests_.members->add_conditions(middle_conditions_, inner_slots_.to, frame_);
        for (const Expr* f : outer_filters_) {
            outer_compiled_.emplace_back(*f);
            outer_compare_.push_back(ends_compare_filter(*f, outer_compare_.size()));
        }
        row_sides_.assign(outer_compare_.size(), RowSide{});
        for (const Expr* f : middle_filters_) middle_compiled_.emplace_back(*f);
        // Counting only, with keys fixed per input row and nothing but label tests on the new node: a row
        // adds the number of its matching relationships to its group without visiting them one by one.
        // An expansion back into its own start node ((n)-[r]->(n)) keeps only the relationships that end
        // there, which a count of the adjacency lists would not tell apart.
        count_per_row_ = specs_.only_row_counts() && per_row_keys_ && outer_slots_.unique.empty() &&
                         shape_.outer->to != shape_.outer->from &&
                         (outer_filters_.empty() || (outer_filters_.size() == 1 && outer_pretests_.whole_first));
        if (count_per_row_) {
            for (const std::string& t : outer_types_)
                if (auto id = graph_.interner().lookup(t)) outer_type_ids_.push_back(*id);
            // The graph's list of types holds every type a relationship has (and perhaps types no longer used).
            const std::vector<std::string> all_types = graph_.edge_types();
            outer_types_every_type_ = std::all_of(all_types.begin(), all_types.end(), [&](const std::string& t) {
                return std::find(outer_types_.begin(), outer_types_.end(), t) != outer_types_.end();
            });
        }
        // With uniqueness against one other relationship at most, and not back into its own start node, the
        // outer expansion reads the adjacency lists in place.
        direct_outer_ = outer_slots_.unique.size() <= 1 && shape_.outer->to != shape_.outer->from;
        for (const std::string& t : outer_types_)
            if (auto id = graph_.interner().lookup(t)) direct_type_ids_.push_back(*id);
        if (direct_outer_)
            outer_rels_ = relationship_filters(*shape_.outer, outer_slots_, outer_filters_, outer_pretests_, outer_types_);
        if (shape_.inner != nullptr)
            inner_rels_ = relationship_filters(*shape_.inner, inner_slots_, middle_filters_, middle_pretests_,
                                               inner_types_);
        fetch_cells_ = std::any_of(node_args_.begin(), node_args_.end(), [](const auto& kept) { return kept.has_value(); });
        return true;
    }

    // Outer filter `index` as an EndsCompare, when it is one: the comparison alone, or, in the first
    // filter, after label tests of the new node (the pre-tests answer those before the filters).
    std::optional<EndsCompare> ends_compare_filter(const Expr& filter, std::size_t index) const {
        const std::vector<const Expr*> conjuncts = and_conjuncts(filter);
        bool only_labels = false;
        const std::size_t labels = leading_label_tests(filter, shape_.outer->to, &only_labels).size();
        if (conjuncts.size() != labels + 1 || (labels > 0 && index > 0)) return std::nullopt;
        const auto* cmp = conjuncts.back()->as<Expr::Comparison>();
        if (cmp == nullptr || cmp->chain.size() != 1) return std::nullopt;
        const auto node_property = [&](const Expr& e) {
            const auto* prop = e.as<Expr::Property>();
            const auto* var = prop != nullptr ? prop->base->as<Expr::Variable>() : nullptr;
            return var != nullptr && var->name == shape_.outer->to;
        };
        const auto row_alone = [&](const Expr& e) {
            if (!is_pure(e)) return false;
            NameSet read;
            collect_expr_variables(e, read);
            for (const std::string* written : {&shape_.outer->rel, &shape_.outer->to})
                if (read.contains(*written)) return false;
            if (shape_.inner != nullptr)
                for (const std::string* written : {&shape_.inner->rel, &shape_.inner->to})
                    if (read.contains(*written)) return false;
            return true;
        };
        const Expr* left = cmp->first.get();
        const Expr* right = &cmp->chain[0].second;
        const ComparisonKind op = cmp->chain[0].first;
        if (node_property(*left) && row_alone(*right)) return EndsCompare{right, left, op, nullptr, nullptr};
        if (node_property(*right) && row_alone(*left)) return EndsCompare{left, right, mirrored(op), nullptr, nullptr};
        return std::nullopt;
    }

    // Whether every conjunct taken out of the filters is true on the input row; an error, and a value that
    // is neither Boolean nor Null (which AND would reject), fail.
    CypherResult<bool> row_passes(const Row& row) const {
        for (const Expr* c : row_conjuncts_) {
            PELMANOR_TRY(v, eval_expr(*c, row, graph_, frame_));
            if (!v.is_null() && !v.is(ValueKind::Bool))
                return cypher_fail(CypherError::type("a filter taken before the expansion is not a Boolean"));
            if (v.is_null() || !v.as_bool()) return false;
        }
        return true;
    }

    // Keeps the input rows that pass row_passes.
    CypherResult<void> keep_rows(std::vector<Row>& rows) const {
        if (row_conjuncts_.empty()) return {};
        std::size_t kept = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            PELMANOR_TRY(keep, row_passes(rows[i]));
            if (keep) {
                if (kept != i) rows[kept] = std::move(rows[i]);
                ++kept;
            }
        }
        rows.resize(kept);
        return {};
    }

    // The pattern for the path counter when the aggregation is a two-hop count that needs nothing else.
    std::optional<TwoHopPattern> two_hop_pattern() const {
        const Plan::Expand* inner = shape_.inner;
        const Plan::Expand* outer = shape_.outer;
        if (inner == nullptr || outer->from != inner->to || outer->to == outer->from) return std::nullopt;
        if (!specs_.only_row_counts() || agg_.keys.size() > 1) return std::nullopt;
        std::optional<std::string> group_property;
        if (agg_.keys.size() == 1) {
            const auto* prop = agg_.keys[0].expr.as<Expr::Property>();
            const auto* var = prop != nullptr ? prop->base->as<Expr::Variable>() : nullptr;
            if (var == nullptr || var->name != outer->to) return std::nullopt;
            group_property = prop->key;
        }
        const auto& middle_labels = middle_labels_;
        const auto& end_labels = outer_labels_;
        if (!middle_labels || !end_labels) return std::nullopt;
        for (std::size_t slot : outer_slots_.unique)
            if (slot != inner_slots_.rel) return std::nullopt;
        TwoHopPattern p;
        p.first = inner;
        p.second = outer;
        p.first_slots = inner_slots_;
        p.second_slots = outer_slots_;
        p.middle_labels = label_ids(*middle_labels, graph_);
        p.end_labels = label_ids(*end_labels, graph_);
        p.middle_conditions = middle_conditions_;
        p.end_conditions = outer_conditions_;
        p.frame = &frame_;
        p.distinct_relationships = !outer_slots_.unique.empty();
        p.group_property = std::move(group_property);
        return p;
    }

    // The pattern for the path counter when the aggregation groups one hop from a node scan by the far
    // node: at most one key, a property of the far node; aggregates the counter weights (counts, and count,
    // sum, avg, min and max of a far node's property, none DISTINCT but count); filters over the expansion
    // that split into tests of the far node and conditions on the start row, which the filters over the
    // scan come before, or into the far node's labels and conditions on the relationship.
    std::optional<TwoHopPattern> one_hop_pattern() const {
        const Plan::Expand* hop = shape_.outer;
        // Filters that are the far node's labels and conditions on the relationship alone take the
        // relationship conditions to the counter.
        const bool relationship_tested = !outer_labels_ && outer_rels_.bits && outer_rels_.end == outer_filters_.size();
        if (shape_.inner != nullptr || scan_ == nullptr || count_per_row_ || (!outer_labels_ && !relationship_tested) ||
            hop->to == hop->from || !outer_slots_.unique.empty())
            return std::nullopt;
        TwoHopPattern p;
        if (!node_items(hop->to, p, &hop->from)) return std::nullopt;
        const Plan* node = shape_.source;
        p.start_conditions = gather_filters(node);
        for (const Expr* c : p.start_conditions)
            if (!is_pure(*c)) return std::nullopt;
        p.start_conditions.insert(p.start_conditions.end(), row_conjuncts_.begin(), row_conjuncts_.end());
        p.first = hop;
        p.first_slots = outer_slots_;
        if (relationship_tested) {
            p.end_labels = outer_pretests_.labels;
            p.relationship_conditions[0] = outer_rels_.conditions;
        } else {
            p.end_labels = label_ids(*outer_labels_, graph_);
            p.end_conditions = outer_conditions_;
        }
        p.frame = &frame_;
        // Under an order hint led by the key, only the first groups in the key's order go out.
        if (p.group_property && hint_) {
            if (const auto columns = hint_columns(key_slots(), item_slots()); columns && !columns->empty() && columns->front().key)
                p.key_order = TwoHopPattern::KeyOrder{columns->front().ascending, hint_->keep};
        }
        return p;
    }

    // The key and aggregates of `p` when the aggregation groups by the node `end` alone: at most one key, a
    // property of the node; aggregates the counter weights (counts, count and count(DISTINCT) of the node
    // itself, and count, sum, avg, min and max of the node's property, none DISTINCT but count), of the
    // node `start` too when named (one hop). False for anything else.
    bool node_items(const std::string& end, TwoHopPattern& p, const std::string* start = nullptr) const {
        if (agg_.keys.size() > 1) return false;
        const auto property_of = [&](const Expr* e, const std::string& node) -> std::optional<std::string> {
            const auto* prop = e != nullptr ? e->as<Expr::Property>() : nullptr;
            const auto* var = prop != nullptr ? prop->base->as<Expr::Variable>() : nullptr;
            if (var == nullptr || var->name != node) return std::nullopt;
            return prop->key;
        };
        if (agg_.keys.size() == 1) {
            p.group_property = property_of(&agg_.keys[0].expr, end);
            if (!p.group_property) return false;
        }
        for (const AggSpec& spec : specs_.specs) {
            EndNodeAggregate a{spec.kind, std::nullopt};
            if (spec.kind == AggSpecKind::Collect || (spec.distinct && spec.kind != AggSpecKind::CountDistinct))
                return false;
            const auto* var = spec.arg != nullptr ? spec.arg->as<Expr::Variable>() : nullptr;
            if ((spec.kind == AggSpecKind::Count || spec.kind == AggSpecKind::CountDistinct) && var != nullptr &&
                (var->name == end || (start != nullptr && var->name == *start))) {
                a.node = true;
                a.at_start = var->name != end;
            } else if (spec.kind != AggSpecKind::CountRows) {
                a.property = property_of(spec.arg, end);
                if (!a.property && start != nullptr) {
                    a.property = property_of(spec.arg, *start);
                    a.at_start = true;
                }
                if (!a.property) return false;
            }
            p.aggregates.push_back(std::move(a));
        }
        return true;
    }

    // Two or three hops from a node scan, or from a scan of relationships by type standing for the first
    // hop, grouped by any node of the path after the start (the chain of hop_chain(ChainKeys::Node)), each
    // path counted once for its node's group: the counter carries the paths ending at each node hop by hop,
    // and groups the nodes as for one hop, in the order of the scan's rows. The nodes that fail the start's
    // tests are left out first. None, with the scan's morsel left for the row path, where the counter does
    // not answer.
    CypherResult<std::optional<std::vector<Row>>> group_hops_by_node() {
        // A count alone over a plain node scan is the total counter's (see count_paths_over_scan).
        if (agg_.keys.empty() && specs_.only_row_counts() && counts_paths_from_scan())
            return std::optional<std::vector<Row>>();
        const std::optional<HopChain> chain = hop_chain(ChainKeys::Node);
        if (!chain) return std::optional<std::vector<Row>>();
        const std::size_t length = chain->hops.size();
        TwoHopPattern p;
        if (!node_items(chain->hops.back()->to, p)) {
            // Grouped by the middle node of two hops, or by the turn node or the middle node of three.
            p = TwoHopPattern{};
            if (node_items(chain->hops[length - 2]->to, p)) {
                p.grouped_at = length == 2 ? GroupedAt::Middle : GroupedAt::Turn;
            } else {
                p = TwoHopPattern{};
                if (length != 3 || !node_items(chain->hops[0]->to, p)) return std::optional<std::vector<Row>>();
                p.grouped_at = GroupedAt::Middle;
            }
        }
        std::array<ExpandSlots, 3> slots;
        for (std::size_t h = 0; h < length; ++h) {
            auto s = expand_slots(frame_, *chain->hops[h]);
            if (!s) return std::optional<std::vector<Row>>();
            slots[h] = std::move(*s);
            p.relationship_conditions[h] = chain->relationship_conditions[h];
        }
        p.first = chain->hops[0];
        p.second = chain->hops[1];
        p.first_slots = slots[0];
        p.second_slots = slots[1];
        p.middle_labels = chain->labels[1];
        p.middle_conditions = chain->conditions[1];
        if (length == 3) {
            p.third = chain->hops[2];
            p.third_slots = slots[2];
            p.turn_labels = chain->labels[2];
            p.turn_conditions = chain->conditions[2];
        }
        p.end_labels = chain->labels[length];
        p.end_conditions = chain->conditions[length];
        p.frame = &frame_;
        p.distinct_relationships = true;
        // A scan of relationships gives its rows in its own order, and every node is a start.
        p.scan_order = first_as_expand_ != nullptr && first_as_expand_->as<Plan::Expand>() == chain->hops[0];
        const Plan::AllNodesScan& scan = chain_scan(*chain);
        std::optional<std::vector<NodeId>> morsel = p.scan_order ? std::nullopt : take_morsel();
        std::vector<NodeId> ids =
            morsel ? *morsel : (scan.label ? graph_.nodes_with_label(*scan.label) : graph_.node_ids());
        // Failures too leave the morsel: the caller then lets the row path run (see decline_unless_time_out).
        const auto decline = [&]() -> CypherResult<std::optional<std::vector<Row>>> {
            if (morsel) set_morsel(std::move(morsel));
            return std::optional<std::vector<Row>>();
        };
        const auto fail = [&](CypherError e) -> CypherResult<std::optional<std::vector<Row>>> {
            if (morsel) set_morsel(std::move(morsel));
            return cypher_fail(std::move(e));
        };
        if (!chain->conditions[0].empty() || chain->labels[0].size() > (scan.label ? 1U : 0U)) {
            LabelMembership starts(graph_, chain->labels[0]);
            starts.add_conditions(chain->conditions[0], chain->slots[0], frame_);
            std::size_t kept = 0;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
                auto passes = starts.test(ids[i]);
                if (!passes) return fail(std::move(passes.error()));
                if (*passes) ids[kept++] = ids[i];
            }
            ids.resize(kept);
        }
        // Three hops grouped at the middle node: the paths through each counted by the chain counter.
        std::optional<std::vector<std::int64_t>> middle_paths;
        if (length == 3 && p.grouped_at == GroupedAt::Middle) {
            auto counted = count_three_hop_paths_per_middle(ids, *chain, graph_);
            if (!counted) return fail(std::move(counted.error()));
            if (!*counted) return decline();
            middle_paths = std::move(*counted);
            p.middle_paths = &*middle_paths;
        }
        auto counts = count_two_hop_paths_from_nodes(ids, frame_.width(), p, graph_);
        if (!counts) return fail(std::move(counts.error()));
        if (!*counts) return decline();
        take_one_hop_groups(**counts);
        PELMANOR_TRY(rows, output());
        return std::optional<std::vector<Row>>(std::move(rows));
    }

    // The groups and aggregates the path counter gave for one_hop_pattern, as the generic loop leaves them.
    void take_one_hop_groups(TwoHopCounts& counts) {
        for (std::size_t i = 0; i < counts.groups.size(); ++i) {
            const std::size_t g = agg_.keys.empty() ? 0 : groups_.append(std::move(counts.groups[i].first));
            std::span<AggAccumulator> accs = groups_.accumulators(g);
            for (std::size_t s = 0; s < accs.size() && s < counts.aggregates[i].size(); ++s)
                accs[s] = std::move(counts.aggregates[i][s]);
        }
        work_ += static_cast<std::uint64_t>(counts.total);
    }

    // The chain for the path counter when the aggregation is a count of the paths of three expansions, or
    // of two with a condition on a relationship (which the two-hop counter does not take), over a plain
    // node scan, with filters on one node or one relationship alone and every relationship taken at most
    // once per path. A scan of relationships by type below the second expansion stands for the first
    // expansion from every node (the same paths in another order, which a count does not see).
    // ChainKeys::Start: the counts are grouped (by keys of the start node, see count_paths_per_start),
    // over two or three expansions from the scan, whose order the groups keep. ChainKeys::Node: two or three
    // expansions, whose keys and aggregates the caller checks (see group_hops_by_node).
    enum class ChainKeys { None, Start, Node };
    std::optional<HopChain> hop_chain(ChainKeys keys = ChainKeys::None) {
        const bool by_start = keys == ChainKeys::Start;
        // By the start, count(DISTINCT) of the start node (checked once the start is known) may stand beside
        // the counts, with or without keys.
        if (keys == ChainKeys::None &&
            (shape_.inner == nullptr || !agg_.keys.empty() || !specs_.only_row_counts()))
            return std::nullopt;
        if (by_start && ((agg_.keys.empty() && specs_.only_row_counts()) || !start_aggregates()))
            return std::nullopt;
        std::vector<const Expr*> filters = shape_.outer_filters;
        filters.insert(filters.end(), shape_.middle_filters.begin(), shape_.middle_filters.end());
        const Plan* node = shape_.source;
        const auto gather = [&] {
            const std::vector<const Expr*> more = gather_filters(node);
            filters.insert(filters.end(), more.begin(), more.end());
        };
        gather();
        // Grouped, the rows come from a node scan under two expansions, or under three (the first below the
        // two), or from a scan of relationships under the second of two.
        if (by_start && node->as<Plan::AllNodesScan>() == nullptr &&
            (shape_.inner != nullptr || node->as<Plan::EdgeTypeScan>() == nullptr)) {
            const auto* first = node->as<Plan::Expand>();
            if (shape_.inner == nullptr || first == nullptr || first->input->as<Plan::AllNodesScan>() == nullptr)
                return std::nullopt;
        }
        std::vector<const Plan::Expand*> hops{shape_.outer};
        if (shape_.inner != nullptr) hops.insert(hops.begin(), shape_.inner);
        if (const auto* edges = node->as<Plan::EdgeTypeScan>(); edges != nullptr && !edges->rel.empty()) {
            first_as_expand_ = edge_scan_as_expand(*edges);
            node = first_as_expand_.get();
        }
        if (const auto* first = node->as<Plan::Expand>()) {
            if (first->range) return std::nullopt;
            hops.insert(hops.begin(), first);
            node = &*first->input;
            gather();
        }
        const auto* scan = node->as<Plan::AllNodesScan>();
        if (scan == nullptr || scan->variable != hops[0]->from || (by_start && hops.size() < 2)) return std::nullopt;
        if (by_start) {
            // Three hops take counts alone.
            const std::optional<StartAggregates> items =
                start_aggregates(std::array{&hops[0]->from, &hops[0]->to, &hops[1]->to});
            if (!items || (hops.size() == 3 && std::any_of(items->aggregates.begin(), items->aggregates.end(),
                                                           [](const EndNodeAggregate& a) { return a.property; })))
                return std::nullopt;
        }
        // The nodes of the path, then its relationships, each a variable of its own.
        std::vector<const std::string*> variables{&hops[0]->from};
        for (std::size_t h = 0; h < hops.size(); ++h) {
            if (h > 0 && hops[h]->from != hops[h - 1]->to) return std::nullopt;
            variables.push_back(&hops[h]->to);
        }
        for (const Plan::Expand* hop : hops) {
            if (hop->rel.empty()) return std::nullopt;
            variables.push_back(&hop->rel);
        }
        for (std::size_t i = 0; i < variables.size(); ++i)
            for (std::size_t j = i + 1; j < variables.size(); ++j)
                if (*variables[i] == *variables[j]) return std::nullopt;
        // Each hop keeps clear of every relationship before it, and of nothing else.
        std::vector<ExpandSlots> slots;
        std::vector<std::size_t> earlier;
        for (const Plan::Expand* hop : hops) {
            auto s = expand_slots(frame_, *hop);
            if (!s) return std::nullopt;
            std::vector<std::size_t> unique = s->unique;
            std::sort(unique.begin(), unique.end());
            if (unique != earlier) return std::nullopt;
            earlier.push_back(s->rel);
            std::sort(earlier.begin(), earlier.end());
            slots.push_back(std::move(*s));
        }
        std::vector<std::vector<std::string>> labels;
        std::vector<std::vector<const Expr*>> conditions;
        if (!variable_tests(filters, variables, labels, conditions)) return std::nullopt;
        if (scan->label) labels[0].push_back(*scan->label);
        const std::size_t nodes = hops.size() + 1;
        bool relationship_tested = false;
        for (std::size_t i = nodes; i < variables.size(); ++i) {
            if (!labels[i].empty()) return std::nullopt;
            relationship_tested = relationship_tested || !conditions[i].empty();
        }
        if (keys == ChainKeys::Node && hops.size() < 2) return std::nullopt;
        if (hops.size() == 2 && !relationship_tested && keys == ChainKeys::None) return std::nullopt;
        HopChain chain;
        chain.hops = hops;
        chain.slots.push_back(slots[0].from);
        for (std::size_t i = 0; i < nodes; ++i) {
            chain.labels.push_back(label_ids(labels[i], graph_));
            chain.conditions.push_back(conditions[i]);
            if (i > 0) chain.slots.push_back(slots[i - 1].to);
        }
        for (std::size_t h = 0; h < hops.size(); ++h) {
            chain.relationship_conditions.push_back(conditions[nodes + h]);
            chain.relationship_slots.push_back(slots[h].rel);
        }
        chain.frame = &frame_;
        return chain;
    }

    CypherResult<std::vector<Row>> counted_rows(const TwoHopCounts& counts) const {
        std::vector<Row> out;
        const auto write_counts = [&](Row& row, std::int64_t n) {
            for (const ProjectionItem& item : agg_.aggregations)
                if (auto slot = frame_slot_of(frame_, aggregate_column_name(item))) row[*slot] = Slot::integer(n);
        };
        if (agg_.keys.empty()) {
            out.push_back(count_row(agg_, frame_, counts.total));
            return out;
        }
        const auto key_slot = frame_slot_of(frame_, aggregate_column_name(agg_.keys[0]));
        for (const auto& [value, n] : counts.groups) {
            Row row = row_acquire(frame_.width());
            if (key_slot) row[*key_slot] = value_to_slot(value);
            write_counts(row, n);
            out.push_back(std::move(row));
        }
        return out;
    }

    CypherResult<std::vector<Row>> run(std::vector<Row>& rows) {
        // A label never used on the new node of either hop: no relationship can be accepted.
        if (never_used(outer_pretests_) || never_used(middle_pretests_)) return output();
        if (count_per_row_ && shape_.inner == nullptr) {
            if (auto threads = pool_threads(rows.size())) {
                PELMANOR_CHECK(counts_on_pool(RowStarts{rows, outer_slots_.from}, *threads));
                return output();
            }
        }
        if (!count_per_row_) {
            PELMANOR_CHECK(test_relationships_once(rows.size()));
            PELMANOR_TRY(pooled, expand_in_chunks(rows.size(), [&](Kernel& w, std::size_t begin, std::size_t end) {
                return w.expand_rows(rows, begin, end);
            }));
            if (pooled) return output();
        }
        // Rows counted on their own read little but their start node's record: fetch it a few rows ahead.
        const bool prefetch = count_per_row_ && shape_.inner == nullptr;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            if (prefetch && i + kAhead < rows.size()) {
                const Slot& from = rows[i + kAhead][outer_slots_.from];
                if (from.tag() == SlotTag::NodeRef) prefetch_start(from.as_node_ref());
            }
            new_row();
            if (shape_.inner == nullptr) {
                PELMANOR_CHECK(expand_outer(rows[i]));
            } else {
                PELMANOR_CHECK(expand_inner(rows[i]));
            }
        }
        return output();
    }

    void set_order_hint(std::optional<OrderHint> hint) { hint_ = hint; }

    // Whether the input is a node scan (nothing else below the expansion) whose variable the expansion
    // starts from, and every relationship is counted per row: the kernel then runs over the scanned node ids
    // without building a row per node.
    // Filters over the scan are allowed: they pick the start nodes before any is counted.
    bool counts_from_scan() const {
        const Plan* node = shape_.source;
        gather_filters(node);
        const auto* scan = node->as<Plan::AllNodesScan>();
        return scan != nullptr && count_per_row_ && shape_.inner == nullptr && row_conjuncts_.empty() &&
               scan->variable == shape_.outer->from;
    }

    // The rows a node scan gives, as the scan operator gives them: the pipeline's morsel when one waits
    // for this thread, else every node (with the label) in the view's order; those the filters over the
    // scan keep (tested as the filter operators test them, innermost first, many nodes on the pool), each
    // counted and grouped. A failing filter hands the morsel back for the row path.
    CypherResult<std::vector<Row>> run_over_scan() {
        const Plan* node = shape_.source;
        const std::vector<const Expr*> filters = gather_filters(node);
        const auto& scan = *node->as<Plan::AllNodesScan>();
        if (never_used(outer_pretests_)) return output();
        std::optional<std::vector<NodeId>> morsel = take_morsel();
        std::vector<NodeId> ids = morsel ? *morsel : scan.label ? graph_.nodes_with_label(*scan.label) : graph_.node_ids();
        for (const Expr* f : filters) {
            CompiledPredicate predicate(*f);
            auto kept = filter_node_ids(ids, outer_slots_.from, predicate, graph_, frame_);
            if (!kept) {
                if (morsel) set_morsel(std::move(morsel));
                return cypher_fail(std::move(kept.error()));
            }
        }
        return count_starts(ids);
    }

    // Every scanned node of `ids` counted and grouped as a row (see run_over_scan).
    CypherResult<std::vector<Row>> count_starts(const std::vector<NodeId>& ids) {
        PELMANOR_CHECK(count_each_start(ids));
        return output();
    }
    CypherResult<void> count_each_start(const std::vector<NodeId>& ids) {
        if (auto threads = pool_threads(ids.size()))
            return counts_on_pool(NodeStarts{ids, frame_.width(), outer_slots_.from}, *threads);
        NodeStarts starts{ids, frame_.width(), outer_slots_.from};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            if (i + kAhead < ids.size()) prefetch_start(ids[i + kAhead]);
            new_row();
            PELMANOR_CHECK(count_outer(starts.row(i)));
        }
        return {};
    }

    // The rows a scan of relationships by type gives, counted and grouped per start node (see
    // edge_scan_groups). None where a key is not a stored property of the start node.
    CypherResult<std::optional<std::vector<Row>>> run_over_edge_scan() {
        if (!never_used(outer_pretests_)) {
            PELMANOR_TRY(grouped, edge_scan_groups());
            if (!grouped) return std::optional<std::vector<Row>>();
        }
        PELMANOR_TRY(rows, output());
        return std::optional<std::vector<Row>>(std::move(rows));
    }

    // The rows a scan of relationships by type gives, grouped by the far node (see one_hop_pattern), every
    // node a start; none where the counter cannot answer.
    CypherResult<std::optional<std::vector<Row>>> group_far_nodes_over_edge_scan() {
        if (!expands_from_scan()) return std::optional<std::vector<Row>>();
        std::optional<TwoHopPattern> pattern = one_hop_pattern();
        if (!pattern) return std::optional<std::vector<Row>>();
        pattern->scan_order = true;
        const std::vector<NodeId> ids = graph_.node_ids();
        PELMANOR_TRY(counts, count_two_hop_paths_from_nodes(ids, frame_.width(), *pattern, graph_));
        if (!counts) return std::optional<std::vector<Row>>();
        take_one_hop_groups(*counts);
        PELMANOR_TRY(rows, output());
        return std::optional<std::vector<Row>>(std::move(rows));
    }

  private:
    // A group of start nodes over a scan of relationships by type: its rows and the least first row of its
    // nodes, whose key it shows.
    struct ScanGroups {
        GroupTable table;
        std::vector<std::uint64_t> first;
        void add(std::vector<Value>& key, std::uint64_t rows, std::uint64_t first_row) {
            const std::size_t before = table.size();
            // find takes the values only for a new group.
            const std::size_t g = key.empty() ? 0 : table.find(key);  // no keys: the one group
            if (g == before && table.size() > before) {
                first.push_back(first_row);
            } else if (first_row < first[g]) {
                first[g] = first_row;
                std::move(key.begin(), key.end(), table.shown_keys(g).begin());
            }
            for (AggAccumulator& acc : table.accumulators(g)) acc.n += rows;
        }
        // The same for a group found in the table by other means (a String key found by its text, whose
        // value is the same for every node that has it): `fresh` when the group was just made.
        void add_to(std::size_t g, bool fresh, std::uint64_t rows, std::uint64_t first_row) {
            if (fresh) {
                first.push_back(first_row);
            } else {
                first[g] = std::min(first[g], first_row);
            }
            for (AggAccumulator& acc : table.accumulators(g)) acc.n += rows;
        }
    };

    // The scan gives the relationships of each listed type in turn, each type's in the order of their ids
    // (an adjacency entry holds the id's low 32 bits, all the lists keep), a relationship as one row (two
    // under Both, its source's first, unless it is a self-loop); a row counts only where its end node
    // passes the end node's tests. A start node's rows are the entries of its adjacency lists that the
    // expansion from it accepts, and its first row the least (type, id, side) among them; its key is the
    // same on all its rows. So every chunk of nodes groups its nodes by key on the pool, keeping per group
    // its rows and the least first row with that node's key; the chunks merge the same way, and the groups
    // come out in the order of their first rows, each showing its first row's key, as grouping the scan's
    // rows one by one makes them.
    CypherResult<bool> edge_scan_groups() {
        PELMANOR_CHECK(outer_pretests_.members->fill_all());  // from here on the node tests only read
        const LabelMembership& ends = *outer_pretests_.members;
        const bool any_end = ends.empty() || ends.all_nodes();
        const Direction dir = shape_.outer->direction;
        // Rows and first row of one start node (no rows: none).
        const auto rows_of = [&](NodeId node) {
            std::uint64_t least = ~std::uint64_t{0};
            std::uint64_t rows = 0;
            const auto visit = [&](std::span<const AdjacencyEntry> list, std::uint64_t side, bool skip_self) {
                for (const AdjacencyEntry& e : list) {
                    const auto rank = std::find(outer_type_ids_.begin(), outer_type_ids_.end(), e.edge_type);
                    if (rank == outer_type_ids_.end()) continue;
                    if (skip_self && NodeId{e.neighbor} == node) continue;
                    if (!any_end && !ends.contains(e.neighbor)) continue;
                    const std::uint64_t row = (static_cast<std::uint64_t>(rank - outer_type_ids_.begin()) << 33) |
                                              (std::uint64_t{e.edge} << 1) | side;
                    least = std::min(least, row);
                    ++rows;
                }
            };
            if (dir != Direction::Incoming) visit(graph_.out_adjacency(node), 0, false);
            if (dir == Direction::Incoming) visit(graph_.in_adjacency(node), 0, false);
            if (dir == Direction::Both) visit(graph_.in_adjacency(node), 1, true);
            return std::pair(rows, least);
        };
        return group_starts_by_first_row(rows_of);
    }

    // Groups every node with rows by its keys, given `rows_of(node)`: its rows and the least of them in
    // the scan's order (see edge_scan_groups). False where a key cannot be read as stored.
    template <typename RowsOf>
    CypherResult<bool> group_starts_by_first_row(const RowsOf& rows_of) {
        const std::size_t nodes = graph_.next_node_id();
        const std::size_t keys = agg_.keys.size();
        const std::size_t specs = specs_.specs.size();
        const std::vector<NodeId> none;
        // Groups the nodes [begin, end) into `out`; false where a key cannot be read as stored.
        const auto group_nodes = [&](std::size_t begin, std::size_t end, ScanGroups& out) {
            NodeStarts in{none, frame_.width(), outer_slots_.from};
            std::vector<Value> key;
            for (std::size_t node = begin; node < end; ++node) {
                const auto [rows, least] = rows_of(node);
                if (rows == 0) continue;
                const std::size_t before = out.table.size();
                if (const std::optional<std::size_t> g = text_key_group(in, 0, node, out.table)) {
                    out.add_to(*g, out.table.size() > before, rows, least);
                    continue;
                }
                key.clear();
                for (std::size_t j = 0; j < keys; ++j) {
                    std::optional<Value> v = stored_key(in, 0, j, node);
                    if (!v) return false;
                    key.push_back(std::move(*v));
                }
                out.add(key, rows, least);
            }
            return true;
        };
        const std::size_t chunk = chunk_starts();
        const std::size_t chunks = (nodes + chunk - 1) / chunk;
        std::vector<std::optional<ScanGroups>> parts(chunks);
        std::atomic<bool> unread{false};
        const auto run_chunk = [&](std::size_t c) {
            ScanGroups part{GroupTable(keys, specs), {}};
            if (keys == 0) part.first.push_back(~std::uint64_t{0});
            if (!group_nodes(c * chunk, std::min(nodes, (c + 1) * chunk), part)) {
                unread.store(true, std::memory_order_relaxed);
                return;
            }
            parts[c].emplace(std::move(part));
        };
        PELMANOR_CHECK(check_query_deadline());
        if (const std::optional<std::uint64_t> threads = pool_threads(nodes)) {
            tbb::task_arena arena(static_cast<int>(*threads));
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& r) {
                    for (std::size_t c = r.begin(); c < r.end() && !unread.load(std::memory_order_relaxed); ++c)
                        run_chunk(c);
                });
            });
        } else {
            for (std::size_t c = 0; c < chunks && !unread; ++c) {
                PELMANOR_CHECK(check_query_deadline());
                run_chunk(c);
            }
        }
        if (unread) return false;
        PELMANOR_CHECK(check_query_deadline());
        ScanGroups all{GroupTable(keys, specs), {}};
        if (keys == 0) all.first.push_back(~std::uint64_t{0});
        std::vector<Value> key;
        for (std::optional<ScanGroups>& part : parts) {
            for (std::size_t g = 0; g < part->table.size(); ++g) {
                std::span<Value> shown = part->table.shown_keys(g);
                key.assign(shown.begin(), shown.end());
                all.add(key, part->table.accumulators(g).empty() ? 0 : part->table.accumulators(g)[0].n,
                        part->first[g]);
            }
            part.reset();
        }
        // The groups in the order of their first rows.
        std::vector<std::size_t> order(all.table.size());
        for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return all.first[x] < all.first[y]; });
        for (std::size_t g : order) {
            std::span<Value> shown = all.table.shown_keys(g);
            key.assign(shown.begin(), shown.end());
            const std::uint64_t rows = all.table.accumulators(g).empty() ? 0 : all.table.accumulators(g)[0].n;
            const std::size_t into = keys > 0 ? groups_.find(key) : 0;
            for (AggAccumulator& acc : groups_.accumulators(into)) acc.n += rows;
            work_ += rows;
        }
        return true;
    }

  public:

    // Whether the input is a node scan (nothing else below the expansions) whose variable the first
    // expansion starts from, with relationships visited one by one: the generic loop then runs over the
    // scanned node ids, one reused row at a time, without holding a row per node.
    // Whether the two-hop path counter can read its start rows from a plain node scan (no filter over it,
    // no row conjunct) as node ids.
    bool counts_paths_from_scan() const {
        const auto* scan = shape_.source->as<Plan::AllNodesScan>();
        // The counter takes no row that already binds the middle or the end node (a path back to its
        // start).
        return scan != nullptr && shape_.inner != nullptr && row_conjuncts_.empty() &&
               scan->variable == shape_.inner->from && scan->variable != shape_.inner->to &&
               scan->variable != shape_.outer->to;
    }

    // The two-hop counts over the nodes the scan gives, in the scan's order.
    // None where the counter cannot answer (the row path then does).
    CypherResult<std::optional<std::vector<Row>>> count_paths_over_scan(const TwoHopPattern& pattern) {
        const auto& scan = *shape_.source->as<Plan::AllNodesScan>();
        std::optional<std::vector<NodeId>> ids = take_morsel();
        if (!ids) ids = scan.label ? graph_.nodes_with_label(*scan.label) : graph_.node_ids();
        PELMANOR_TRY(counts, count_two_hop_paths_from_nodes(*ids, frame_.width(), pattern, graph_));
        if (!counts) return std::optional<std::vector<Row>>();
        PELMANOR_TRY(rows, counted_rows(*counts));
        return std::optional<std::vector<Row>>(std::move(rows));
    }

    // Filters over the scan are tested on that row, innermost first, as the filter operators would.
    bool expands_from_scan() {
        const Plan* node = shape_.source;
        std::vector<const Expr*> filters = gather_filters(node);
        const auto* scan = node->as<Plan::AllNodesScan>();
        const Plan::Expand& first = shape_.inner != nullptr ? *shape_.inner : *shape_.outer;
        if (scan == nullptr || count_per_row_ || scan->variable != first.from) return false;
        scan_ = scan;
        for (const Expr* f : filters) scan_filters_.emplace_back(*f);
        return true;
    }

    // The generic loop over the rows a node scan gives (see run_over_scan), in the scan's order.
    CypherResult<std::vector<Row>> expand_over_scan() {
        const Plan::AllNodesScan& scan = *scan_;
        if (never_used(outer_pretests_) || never_used(middle_pretests_)) return output();
        std::optional<std::vector<NodeId>> ids = take_morsel();
        if (!ids) ids = scan.label ? graph_.nodes_with_label(*scan.label) : graph_.node_ids();
        // Grouped by the far node of one hop: counted per far node, when the counter can answer.
        if (const std::optional<TwoHopPattern> pattern = one_hop_pattern()) {
            PELMANOR_TRY(counts, count_two_hop_paths_from_nodes(*ids, frame_.width(), *pattern, graph_));
            if (counts) {
                take_one_hop_groups(*counts);
                return output();
            }
        }
        // Under a limit, the starts whose groups can go out are run first, on a copy: where they make at
        // least as many groups as go out, those groups are the answer (see starts_that_can_go_out).
        PELMANOR_TRY(few, starts_that_can_go_out(*ids));
        if (few) {
            Kernel trial(*this);
            PELMANOR_CHECK(trial.group_scanned(*few));
            if (trial.groups_.size() >= hint_->keep) return trial.output();
        }
        PELMANOR_CHECK(group_scanned(*ids));
        return output();
    }

    // The groups of the scanned nodes `ids` (see expand_over_scan).
    CypherResult<void> group_scanned(const std::vector<NodeId>& ids) {
        PELMANOR_CHECK(test_relationships_once(ids.size()));
        scanned_starts_ = true;
        // Counting only, with every filter over the one hop answered by the relationships' bitmap and none
        // over the scan: each scanned node is counted as a row, from its lists and the bitmap.
        if (shape_.inner == nullptr && scan_filters_.empty() && row_conjuncts_.empty() && specs_.only_row_counts() &&
            per_row_keys_ && outer_slots_.unique.empty() && outer_rels_.ready &&
            outer_rels_.end == outer_compiled_.size()) {
            count_per_row_ = true;
            outer_type_ids_ = direct_type_ids_;
            return count_each_start(ids);
        }
        PELMANOR_TRY(scanned, aggregate_over_relationships(ids));
        if (scanned) return {};
        PELMANOR_TRY(pooled, expand_in_chunks(ids.size(), [&](Kernel& w, std::size_t begin, std::size_t end) {
            return w.expand_starts(ids, begin, end);
        }, shape_.inner == nullptr ? &ids : nullptr));
        if (!pooled) PELMANOR_CHECK(expand_starts(ids, 0, ids.size()));
        return {};
    }

    // Under an order hint led by a key that is a stored property of the scanned node, the starts of `ids`
    // whose key does not come after the `keep`th of their keys in the hint's order (keys alike in it
    // counted once), in their order; none where that leaves out too few to pay, or where leaving a start
    // out could change the answer.
    //
    // Every group whose key does not come after that key is made by those starts alone (a group's rows
    // share its key, and keys alike in grouping are alike in the order), and a start left out would make
    // only groups whose keys come after it. So where the starts kept make at least `keep` groups, no group
    // of a start left out goes out; the groups kept come in the same order and take their rows in the same
    // order as in the whole run. A start left out is never expanded: this holds only where no row of it
    // could have raised an error, every filter, key and aggregate argument being one that cannot fail and
    // every aggregate one whose values cannot fail it.
    CypherResult<std::optional<std::vector<NodeId>>> starts_that_can_go_out(const std::vector<NodeId>& ids) const {
        using Out = std::optional<std::vector<NodeId>>;
        if (!hint_ || hint_->keep == 0 || hint_->keep > ids.size() / 8) return Out();
        const std::optional<std::vector<HintColumn>> columns = hint_columns(key_slots(), item_slots());
        if (!columns || columns->empty() || !columns->front().key) return Out();
        const std::optional<std::size_t> slot = frame_slot_of(frame_, scan_->variable);
        const KeyReader& reader = key_readers_[columns->front().index];
        if (!slot || !rows_never_fail()) return Out();
        const std::size_t keep = static_cast<std::size_t>(hint_->keep);
        const Ordering ahead = columns->front().ascending ? Ordering::Less : Ordering::Greater;
        const auto before = [&](const Value& a, const Value& b) { return compare_for_order(a, b) == ahead; };
        constexpr std::size_t kPart = 16384;
        const std::size_t parts = (ids.size() + kPart - 1) / kPart;
        // Each part's first `keep` keys in the order, one of keys alike in it; the whole's `keep`th such key
        // is among them.
        std::vector<std::vector<Value>> firsts(parts);
        std::vector<std::vector<NodeId>> kept(parts);
        std::atomic<bool> unread{false};
        const auto each_part = [&](const auto& fn) {
            const auto run = [&](std::size_t p) {
                if (!unread.load(std::memory_order_relaxed))
                    fn(p, p * kPart, std::min(ids.size(), (p + 1) * kPart));
            };
            if (const std::optional<std::uint64_t> threads = pool_threads(ids.size())) {
                tbb::task_arena arena(static_cast<int>(*threads));
                arena.execute([&] { tbb::parallel_for(std::size_t{0}, parts, run); });
            } else {
                for (std::size_t p = 0; p < parts; ++p) run(p);
            }
        };
        // A key read in place where it is an integer or absent.
        const auto read = [&](NodeId node) -> std::optional<Value> {
            std::int64_t i = 0;
            switch (reader.read_stored_int(node, *slot, graph_, i)) {
                case KeyReader::IntRead::Int: return Value::integer(i);
                case KeyReader::IntRead::Null: return Value();
                case KeyReader::IntRead::Other: break;
            }
            return reader.read_stored_node(node, *slot, graph_);
        };
        // A node's key against `than` in the order, read in place where both are integers or both Strings
        // (compared as their bytes are, as the order compares Strings); none elsewhere.
        const auto order_in_place = [&](NodeId node, const Value& than) -> std::optional<Ordering> {
            const auto of = [](const auto& a, const auto& b) {
                return a < b ? Ordering::Less : b < a ? Ordering::Greater : Ordering::Equal;
            };
            if (than.kind() == ValueKind::Integer) {
                std::int64_t i = 0;
                if (reader.read_stored_int(node, *slot, graph_, i) == KeyReader::IntRead::Int) return of(i, than.as_int());
            } else if (than.kind() == ValueKind::String) {
                std::string_view text;
                if (reader.read_stored_text(node, *slot, graph_, text) == KeyReader::IntRead::Int)
                    return of(text, std::string_view(than.as_string()));
            }
            return std::nullopt;
        };
        PELMANOR_CHECK(check_query_deadline());
        each_part([&](std::size_t p, std::size_t begin, std::size_t end) {
            std::vector<Value>& first = firsts[p];
            for (std::size_t i = begin; i < end; ++i) {
                if (first.size() == keep) {
                    const std::optional<Ordering> order = order_in_place(ids[i], first.back());
                    if (order && *order != ahead) continue;
                }
                std::optional<Value> v = read(ids[i]);
                if (!v || !plain_order_kind(*v)) {
                    unread.store(true, std::memory_order_relaxed);
                    return;
                }
                if (first.size() == keep && !before(*v, first.back())) continue;
                const auto at = std::lower_bound(first.begin(), first.end(), *v, before);
                if (at != first.end() && !before(*v, *at)) continue;  // a key alike in the order is there
                first.insert(at, std::move(*v));
                if (first.size() > keep) first.pop_back();
            }
        });
        if (unread) return Out();
        PELMANOR_CHECK(check_query_deadline());
        std::vector<Value> all;
        for (std::vector<Value>& first : firsts) all.insert(all.end(), std::make_move_iterator(first.begin()),
                                                             std::make_move_iterator(first.end()));
        std::sort(all.begin(), all.end(), before);
        all.erase(std::unique(all.begin(), all.end(), [&](const Value& a, const Value& b) { return !before(a, b); }),
                  all.end());
        if (all.size() < keep) return Out();
        const Value last = all[keep - 1];
        std::atomic<std::size_t> count{0};
        each_part([&](std::size_t p, std::size_t begin, std::size_t end) {
            const Ordering behind = ahead == Ordering::Less ? Ordering::Greater : Ordering::Less;
            for (std::size_t i = begin; i < end; ++i) {
                if (const std::optional<Ordering> order = order_in_place(ids[i], last)) {
                    if (*order != behind) kept[p].push_back(ids[i]);
                    continue;
                }
                const std::optional<Value> v = read(ids[i]);
                if (!v) {
                    unread.store(true, std::memory_order_relaxed);
                    return;
                }
                if (!before(last, *v)) kept[p].push_back(ids[i]);
            }
            count.fetch_add(kept[p].size(), std::memory_order_relaxed);
        });
        if (unread || count.load() > ids.size() / 2) return Out();
        // Starts too many to run cheaply on this thread, where all of them would run on the pool, read
        // their relationships one by one there: then the whole run costs less.
        if (count.load() > kFewStarts && !pool_threads(count.load()) && pool_threads(ids.size())) return Out();
        PELMANOR_CHECK(check_query_deadline());
        std::vector<NodeId> out;
        out.reserve(count.load());
        for (const std::vector<NodeId>& part : kept) out.insert(out.end(), part.begin(), part.end());
        return Out(std::move(out));
    }

    // Starts few enough to run on this thread at little cost (see starts_that_can_go_out).
    static constexpr std::size_t kFewStarts = 256;

    // Whether no row of the expansions can raise an error: every filter, key and aggregate argument cannot
    // fail (see never_fails), and every aggregate takes any value.
    bool rows_never_fail() const {
        for (const ProjectionItem& k : agg_.keys)
            if (!never_fails(k.expr)) return false;
        for (const AggSpec& spec : specs_.specs) {
            switch (spec.kind) {
                case AggSpecKind::CountRows:
                case AggSpecKind::Count:
                case AggSpecKind::CountDistinct:
                case AggSpecKind::Min:
                case AggSpecKind::Max:
                case AggSpecKind::Collect: break;
                case AggSpecKind::Sum:
                case AggSpecKind::Avg: return false;
            }
            if (spec.arg != nullptr && !never_fails(*spec.arg)) return false;
        }
        const Plan* below = shape_.source;
        for (const std::vector<const Expr*>& filters : {shape_.outer_filters, shape_.middle_filters, gather_filters(below)})
            for (const Expr* f : filters)
                if (!never_fails_as_condition(*f)) return false;
        return true;
    }

    // Counts grouped by keys that read the start row alone, over two or three expansions from a node scan
    // (the chain of hop_chain(ChainKeys::Start)): the paths from every start are counted at once
    // (count_two_hop_paths_per_start, count_three_hop_paths_per_start, the first also taking aggregates of
    // the nodes' properties), and each start then adds its count to its group in the scan's order, as the
    // per-row counts of one hop do (on the pool when the starts are many), so groups, their order and the
    // keys they show are the row path's. None, with the scan's morsel left for the row path, when the counter does not take the
    // starts.
    CypherResult<std::optional<std::vector<Row>>> count_paths_per_start(const HopChain& chain) {
        // The keys read nothing the hops bind (a scan of relationships binds the first hop's).
        NameSet key_variables;
        for (const ProjectionItem& k : agg_.keys) {
            if (!is_pure(k.expr)) return std::optional<std::vector<Row>>();
            collect_expr_variables(k.expr, key_variables);
        }
        for (const Plan::Expand* hop : chain.hops)
            if (key_variables.contains(hop->rel) || key_variables.contains(hop->to))
                return std::optional<std::vector<Row>>();
        const bool distinct_starts = !specs_.only_row_counts();
        const bool three = chain.hops.size() == 3;
        if (first_as_expand_) {
            if (distinct_starts || three) return std::optional<std::vector<Row>>();
            return group_two_hops_over_edge_scan(chain);
        }
        std::optional<StartAggregates> aggregates =
            start_aggregates(std::array{&chain.hops[0]->from, &chain.hops[0]->to, &chain.hops[1]->to});
        if (!aggregates) return std::optional<std::vector<Row>>();
        const bool of_nodes = std::any_of(aggregates->aggregates.begin(), aggregates->aggregates.end(),
                                          [](const EndNodeAggregate& a) { return a.property.has_value(); });
        // Not grouped, the aggregates of a node's property are the grouping of that node's (see
        // group_hops_by_node).
        if (of_nodes && agg_.keys.empty()) return std::optional<std::vector<Row>>();
        const Plan::AllNodesScan& scan = chain_scan(chain);
        std::optional<std::vector<NodeId>> morsel = take_morsel();
        const std::vector<NodeId> ids =
            morsel ? *morsel : (scan.label ? graph_.nodes_with_label(*scan.label) : graph_.node_ids());
        auto counted = three ? count_three_hop_paths_per_start(ids, chain, graph_)
                             : count_two_hop_paths_per_start(ids, chain, graph_, nullptr, of_nodes ? &*aggregates : nullptr);
        if (!counted || !*counted) {
            if (morsel) set_morsel(std::move(morsel));
            if (!counted) return cypher_fail(std::move(counted.error()));
            return std::optional<std::vector<Row>>();
        }
        // From here on a start row's count is its paths, and the row holds its start in the first hop's cell.
        start_paths_ = std::move(**counted);
        if (of_nodes) start_aggregates_ = std::move(aggregates);
        count_per_row_ = true;
        outer_slots_.from = chain.slots[0];
        NodeStarts starts{ids, frame_.width(), outer_slots_.from};
        // The pool's counting adds counts alone; count(DISTINCT) of the starts and the aggregates of the
        // nodes' properties are taken here, start by start.
        if (auto threads = distinct_starts ? std::nullopt : pool_threads(ids.size())) {
            PELMANOR_CHECK(counts_on_pool(std::move(starts), *threads));
        } else {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
                new_row();
                PELMANOR_CHECK(count_outer(starts.row(i)));
            }
        }
        PELMANOR_TRY(rows, output());
        return std::optional<std::vector<Row>>(std::move(rows));
    }

  private:
    // count_paths_per_start where a scan of relationships by type gives the first hop: the rows then come
    // in the scan's order, each start's first where the scan meets the first of its paths, so the starts are
    // grouped by that first row (see edge_scan_groups). None where a key is not a stored property of the
    // start node, or the counter does not take the starts.
    CypherResult<std::optional<std::vector<Row>>> group_two_hops_over_edge_scan(const HopChain& chain) {
        const std::vector<NodeId> ids = graph_.node_ids();
        std::vector<std::uint64_t> first_rows;
        PELMANOR_TRY(counted, count_two_hop_paths_per_start(ids, chain, graph_, &first_rows));
        if (!counted) return std::optional<std::vector<Row>>();
        const std::vector<std::int64_t> paths = std::move(*counted);
        // The keys read the start node from its cell; the second hop's start again once declined.
        const std::size_t second_from = outer_slots_.from;
        outer_slots_.from = chain.slots[0];
        PELMANOR_TRY(grouped, group_starts_by_first_row([&](NodeId node) {
            const std::int64_t n = node < paths.size() ? paths[node] : 0;
            return std::pair(static_cast<std::uint64_t>(n), n > 0 ? first_rows[node] : ~std::uint64_t{0});
        }));
        if (!grouped) {
            outer_slots_.from = second_from;
            return std::optional<std::vector<Row>>();
        }
        PELMANOR_TRY(rows, output());
        return std::optional<std::vector<Row>>(std::move(rows));
    }

    // One hop from a node scan, grouped by stored properties of the start node (or not grouped), where every
    // aggregate counts rows or takes a property of the relationship in a way the order of the values does
    // not change (count, sum and avg, min and max of integers or of floats): the relationship
    // records are read once in id order on the pool, each row adding to its start's key, instead of reading
    // the starts' lists one by one. The groups are made in the order of their first start, each showing
    // that start's keys, as the scan's rows make them. False, with nothing made, where that could give
    // another answer (a value of another kind, a NaN or a zero met as a least or greatest float, a key not
    // stored); the run is then made as usual.
    CypherResult<bool> aggregate_over_relationships(const std::vector<NodeId>& ids) {
        const std::size_t nodes = graph_.next_node_id();
        const std::size_t f = outer_pretests_.whole_first ? 1 : 0;
        const bool by_bitmap = outer_compiled_.size() > f;
        if (shape_.inner != nullptr || !direct_outer_ || !outer_slots_.unique.empty() || !scan_filters_.empty() ||
            !row_conjuncts_.empty() || !per_row_keys_ || groups_.size() != 0 || ids.size() < nodes / 4 ||
            nodes > kNodeArgLimit || graph_.node_records() == nullptr ||
            (by_bitmap && !(outer_rels_.ready && outer_rels_.end == outer_compiled_.size())))
            return false;
        const GraphView::EdgeTables tables = graph_.edge_records();
        if (tables.full == nullptr || tables.compact == nullptr) return false;
        const std::optional<std::uint64_t> threads = pool_threads(ids.size());
        // The scan's nodes in id order, each once: its rows come in the order of their starts' ids.
        if (!threads || std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<NodeId>()) != ids.end())
            return false;
        for (const KeyReader& reader : key_readers_)
            if (reader.stored_slot() != outer_slots_.from) return false;
        // Per spec: the place of its argument among the relationship keys read (none: it counts rows).
        const std::size_t specs = specs_.specs.size();
        std::vector<InternId> rel_keys;
        std::vector<std::optional<std::size_t>> arg_at(specs);
        for (std::size_t k = 0; k < specs; ++k) {
            const AggSpec& spec = specs_.specs[k];
            if (spec.kind == AggSpecKind::CountRows) continue;
            const auto* prop = spec.arg != nullptr ? spec.arg->as<Expr::Property>() : nullptr;
            const auto* var = prop != nullptr ? prop->base->as<Expr::Variable>() : nullptr;
            if (spec.distinct || var == nullptr || var->name != shape_.outer->rel ||
                (spec.kind != AggSpecKind::Count && spec.kind != AggSpecKind::Sum && spec.kind != AggSpecKind::Avg &&
                 spec.kind != AggSpecKind::Min && spec.kind != AggSpecKind::Max))
                return false;
            const std::optional<InternId> id = graph_.interner().lookup(prop->key);
            if (!id) return false;  // held by none: left to the usual run
            const auto found = std::find(rel_keys.begin(), rel_keys.end(), *id);
            arg_at[k] = static_cast<std::size_t>(found - rel_keys.begin());
            if (found == rel_keys.end()) rel_keys.push_back(*id);
        }
        tbb::task_arena arena(static_cast<int>(*threads));
        // The starts' keys, numbered.
        // Every worker keeps a few numbers per key: the keys are few, or the usual run groups them.
        constexpr std::size_t kMostKeys = 4096;
        SharedNodeKeys numbers(nodes, key_readers_.size());
        if (!key_readers_.empty()) {
            std::vector<const KeyReader*> readers;
            for (const KeyReader& reader : key_readers_) readers.push_back(&reader);
            bool too_many = false;
            PELMANOR_CHECK(number_nodes_in(readers, outer_slots_.from, numbers.key_of_node.get(), nodes, numbers.keys,
                                           false, arena, kMostKeys, &too_many));
            if (too_many) return false;
        }
        const std::size_t key_count = key_readers_.empty() ? 1 : numbers.keys.size();
        if (key_count > kMostKeys) return false;
        // Per node: its key's number where it is a start, in a small array the rows read anywhere.
        constexpr std::uint16_t kNoStart = 0xFFFF;
        constexpr std::uint16_t kUnnumbered = 0xFFFE;
        std::vector<std::uint16_t> start_key(nodes, kNoStart);
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ids.size(), std::size_t{1} << 14), [&](const auto& r) {
                for (std::size_t i = r.begin(); i < r.end(); ++i) {
                    const NodeId id = ids[i];
                    if (id >= nodes) continue;
                    const std::uint32_t key =
                        key_readers_.empty() ? 0 : numbers.key_of_node[id].load(std::memory_order_relaxed);
                    start_key[id] = key < key_count ? static_cast<std::uint16_t>(key) : kUnnumbered;
                }
            });
        });
        PELMANOR_CHECK(outer_pretests_.members->fill_all());  // from here on the node tests only read
        const LabelMembership& ends = *outer_pretests_.members;
        const bool test_node = !ends.empty() && !ends.all_nodes();
        const Direction dir = shape_.outer->direction;

        // What one worker took, per key number, and per key and spec.
        struct Taken {
            std::uint64_t rows = 0;
            NodeId first = ~NodeId{0};
        };
        struct Values {
            std::uint64_t n = 0;
            __int128 sum = 0;
            bool integers = false, floats = false;
            std::int64_t least = 0, most = 0;
            double least_real = 0, most_real = 0;
            ExactSum reals;  // the floats' total, for sum and avg

            void take_integers(std::int64_t low, std::int64_t high, __int128 total, std::uint64_t count) {
                least = integers ? std::min(least, low) : low;
                most = integers ? std::max(most, high) : high;
                sum += total;
                n += count;
                integers = true;
            }
            void take_reals(double low, double high, std::uint64_t count) {
                least_real = floats ? std::min(least_real, low) : low;
                most_real = floats ? std::max(most_real, high) : high;
                n += count;
                floats = true;
            }
        };
        struct Part {
            std::vector<Taken> keys;
            std::vector<Values> values;  // key * specs + spec
        };
        tbb::enumerable_thread_specific<Part> parts([&] {
            return Part{std::vector<Taken>(key_count), std::vector<Values>(key_count * specs)};
        });
        std::atomic<bool> declined{false};
        const auto decline = [&] { declined.store(true, std::memory_order_relaxed); };
        const std::uint64_t bound = std::max(tables.full->directory_count(), tables.compact->directory_count()) *
                                    DenseIdMap<EdgeRecord>::kIdsPerDirectory;
        constexpr std::uint64_t kIdsPerPart = 1 << 14;
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, (bound + kIdsPerPart - 1) / kIdsPerPart, 1), [&](const auto& r) {
                Part& part = parts.local();
                NumberReader reader(rel_keys);
                std::vector<CompactProps::Number> found(rel_keys.size());
                // A row from `near` along relationship e to `far`, whose values are in `found` (none: absent).
                // The tests every row makes are copied in, so that the stores of the totals do not make them read
                // again.
                const auto take = [&, test_node, by_bitmap, specs](std::uint64_t e, NodeId near, std::uint16_t key,
                                                                   NodeId far, bool with_values) {
                    if (key == kNoStart) return;
                    if (test_node && !ends.contains(far)) return;
                    if (by_bitmap) {
                        if (!outer_rels_.answers(e)) return decline();
                        if (!outer_rels_.bits->holds(0, e)) return;
                    }
                    if (key == kUnnumbered) return decline();
                    Taken& taken = part.keys[key];
                    ++taken.rows;
                    taken.first = std::min<NodeId>(taken.first, near);
                    for (std::size_t k = 0; k < specs; ++k) {
                        if (!arg_at[k] || !with_values) continue;
                        const CompactProps::Number& v = found[*arg_at[k]];
                        if (v.at == CompactProps::IntLookup::Absent) continue;
                        if (v.at != CompactProps::IntLookup::Int) return decline();
                        Values& x = part.values[key * specs + k];
                        const AggSpecKind kind = specs_.specs[k].kind;
                        if (v.is_float) {
                            const bool total = kind == AggSpecKind::Sum || kind == AggSpecKind::Avg;
                            if (!total && std::isnan(v.real)) return decline();
                            x.take_reals(v.real, v.real, 1);
                            if (total) x.reals.add(v.real);
                        } else {
                            x.take_integers(v.integer, v.integer, v.integer, 1);
                        }
                    }
                };
                const auto key_of = [&](NodeId n) { return n < nodes ? start_key[n] : kNoStart; };
                const bool from_source = dir != Direction::Incoming;
                const bool from_target = dir != Direction::Outgoing;
                const bool any_type = outer_types_.empty();
                const bool one_type = direct_type_ids_.size() == 1;
                const InternId first_type = one_type ? direct_type_ids_[0] : InternId{0};
                // The rows of relationship e from s to t, with the keys of s and t where they are starts.
                const auto row = [&, any_type, one_type, first_type, from_source, from_target, dir](
                                     std::uint64_t e, NodeId s, NodeId t, std::uint16_t s_key, std::uint16_t t_key,
                                     InternId type, bool with_values) {
                    if (!any_type &&
                        (one_type ? type != first_type
                                  : std::find(direct_type_ids_.begin(), direct_type_ids_.end(), type) ==
                                        direct_type_ids_.end()))
                        return;
                    if (from_source) take(e, s, s_key, t, with_values);
                    if (from_target && (dir == Direction::Incoming || s != t)) take(e, t, t_key, s, with_values);
                };
                const std::uint64_t first = r.begin() * kIdsPerPart;
                const std::uint64_t last = std::min(bound, r.end() * kIdsPerPart);
                // The starts' keys lie anywhere in memory: a block of records reads all its rows' keys, loads
                // that do not wait on one another, before it takes the rows.
                constexpr std::size_t kBlock = 256;
                std::array<std::pair<std::uint64_t, const EdgeRecord*>, kBlock> held;
                std::array<std::uint16_t, kBlock> s_keys;
                std::array<std::uint16_t, kBlock> t_keys;
                std::size_t count = 0;
                const auto take_held = [&] {
                    for (std::size_t i = 0; i < count; ++i) {
                        s_keys[i] = from_source ? key_of(held[i].second->source) : kNoStart;
                        t_keys[i] = from_target ? key_of(held[i].second->target) : kNoStart;
                    }
                    for (std::size_t i = 0; i < count; ++i) {
                        const EdgeRecord& record = *held[i].second;
                        if (!rel_keys.empty()) reader.read(record.properties, found);
                        row(held[i].first, record.source, record.target, s_keys[i], t_keys[i], record.edge_type, true);
                    }
                    count = 0;
                };
                tables.full->for_each_in_ids(first, last, [&](std::uint64_t e, const EdgeRecord& record) {
                    held[count++] = {e, &record};
                    if (count == kBlock) take_held();
                    return !declined.load(std::memory_order_relaxed);
                });
                take_held();
                tables.compact->for_each_in_ids(first, last, [&](std::uint64_t e, const CompactEdgeRecord& record) {
                    row(e, record.source, record.target, key_of(record.source), key_of(record.target), record.edge_type,
                        false);
                    return !declined.load(std::memory_order_relaxed);
                });
            });
        });
        PELMANOR_CHECK(check_query_deadline());
        if (declined.load()) return false;
        // The workers' parts added up, key by key.
        Part all{std::vector<Taken>(key_count), std::vector<Values>(key_count * specs)};
        for (const Part& part : parts) {
            for (std::size_t key = 0; key < key_count; ++key) {
                all.keys[key].rows += part.keys[key].rows;
                all.keys[key].first = std::min(all.keys[key].first, part.keys[key].first);
                for (std::size_t k = 0; k < specs; ++k) {
                    Values& x = all.values[key * specs + k];
                    const Values& y = part.values[key * specs + k];
                    if (y.integers) x.take_integers(y.least, y.most, y.sum, 0);
                    if (y.floats) x.take_reals(y.least_real, y.most_real, 0);
                    x.reals.merge(y.reals);
                    x.n += y.n;
                }
            }
        }
        // Least and greatest over integers beside floats, or a zero met as a float, depend on the order.
        for (std::size_t key = 0; key < key_count; ++key)
            for (std::size_t k = 0; k < specs; ++k) {
                const Values& x = all.values[key * specs + k];
                const AggSpecKind kind = specs_.specs[k].kind;
                if ((kind == AggSpecKind::Min || kind == AggSpecKind::Max) && x.floats &&
                    (x.integers || (kind == AggSpecKind::Min ? x.least_real : x.most_real) == 0.0))
                    return false;
            }
        // The groups in the order of their first starts, each with that start's keys.
        std::vector<std::size_t> order;
        for (std::size_t key = 0; key < key_count; ++key)
            if (all.keys[key].rows > 0) order.push_back(key);
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return all.keys[x].first < all.keys[y].first; });
        std::vector<std::vector<Value>> shown;
        for (const std::size_t key : order) {
            std::vector<Value>& values = shown.emplace_back();
            for (const KeyReader& reader : key_readers_) {
                std::optional<Value> v = reader.read_stored_node(all.keys[key].first, outer_slots_.from, graph_);
                if (!v) return false;
                values.push_back(std::move(*v));
            }
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::size_t key = order[i];
            const std::size_t g = groups_.find(shown[i]);
            std::span<AggAccumulator> accs = groups_.accumulators(g);
            for (std::size_t k = 0; k < specs; ++k) {
                const AggSpec& spec = specs_.specs[k];
                const Values& x = all.values[key * specs + k];
                switch (spec.kind) {
                    case AggSpecKind::CountRows: accs[k].n += all.keys[key].rows; break;
                    case AggSpecKind::Count: accs[k].n += x.n; break;
                    case AggSpecKind::Sum:
                    case AggSpecKind::Avg:
                        if (x.n > 0) {
                            NumericTotal& total = accs[k].more().total;
                            total.int_total = x.sum;
                            total.float_total = x.reals;
                            total.is_float = x.floats;
                            total.count = x.n;
                        }
                        break;
                    default:  // Min, Max: the one extreme, as the first of its equals
                        if (x.n == 0) break;
                        if (x.integers)
                            accumulate_integer(spec, accs[k], spec.kind == AggSpecKind::Min ? x.least : x.most);
                        else
                            accumulate_float(spec, accs[k], spec.kind == AggSpecKind::Min ? x.least_real : x.most_real);
                        break;
                }
            }
        }
        work_ += tables.full->size() + tables.compact->size();
        return true;
    }

    // The generic loop over the scanned nodes [begin, end) of `ids` (see expand_over_scan).
    CypherResult<void> expand_starts(const std::vector<NodeId>& ids, std::size_t begin, std::size_t end) {
        NodeStarts starts{ids, frame_.width(), (shape_.inner != nullptr ? inner_slots_ : outer_slots_).from};
        // The kept cells of the far ends lie anywhere in memory: they are fetched a few start nodes ahead,
        // the adjacency lists that name them a few more.
        const bool fetch_ahead = fetch_cells_ && direct_outer_ && shape_.inner == nullptr && scan_filters_.empty();
        for (std::size_t i = begin; i < end; ++i) {
            if ((i - begin) % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            if (fetch_ahead) {
                if (i + 2 * kStartsAhead < end) prefetch_start(ids[i + 2 * kStartsAhead]);
                if (i + kStartsAhead < end) prefetch_far_cells(ids[i + kStartsAhead]);
            }
            Row& row = starts.row(i);
            bool kept = true;
            for (std::size_t f = 0; f < scan_filters_.size() && kept; ++f) {
                PELMANOR_TRY(holds, scan_filters_[f].holds(row, graph_, frame_));
                kept = holds;
            }
            if (!kept) continue;
            if (!row_conjuncts_.empty()) {
                PELMANOR_TRY(keep, row_passes(row));
                if (!keep) continue;
            }
            new_row();
            if (shape_.inner == nullptr) {
                PELMANOR_CHECK(expand_outer(row));
            } else {
                PELMANOR_CHECK(expand_inner(row));
            }
        }
        return {};
    }

    // The generic loop over the input rows [begin, end), each expanded in place and given back its cells
    // of the expansions' variables afterwards, so that the rows can be run again (a run on the pool that
    // could not merge is made again).
    CypherResult<void> expand_rows(std::vector<Row>& rows, std::size_t begin, std::size_t end) {
        std::vector<std::size_t> written{outer_slots_.rel, outer_slots_.to};
        if (shape_.inner != nullptr) written.insert(written.end(), {inner_slots_.rel, inner_slots_.to});
        std::vector<Slot> saved(written.size());
        for (std::size_t i = begin; i < end; ++i) {
            if ((i - begin) % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            Row& row = rows[i];
            for (std::size_t k = 0; k < written.size(); ++k) saved[k] = row[written[k]];
            new_row();
            auto done = shape_.inner == nullptr ? expand_outer(row) : expand_inner(row);
            for (std::size_t k = 0; k < written.size(); ++k) row[written[k]] = saved[k];
            PELMANOR_CHECK(done);
        }
        return {};
    }

    // The generic loop over `n` starts on the pool when they are many and every aggregate merges (see
    // expand_chunks_on_pool); `run(worker, begin, end)` runs starts [begin, end) on a worker's copy. False,
    // with no group made, when the loop is left to this thread.
    // `starts`: the nodes whose lists the outer expansion reads, where the run is over them.
    template <typename Run>
    CypherResult<bool> expand_in_chunks(std::size_t n, Run&& run, const std::vector<NodeId>* starts = nullptr) {
        const std::optional<std::uint64_t> threads = pool_threads(n);
        if (!threads || !chunks_merge_exactly()) return false;
        PELMANOR_TRY(merged, expand_chunks_on_pool(n, *threads, run, starts));
        groups_ready_for_rerun_if(!merged);
        return merged;
    }

    // Scanned nodes per chunk of the generic loop on the pool (the tuning's fixed chunk, when set). The
    // chunks, and so the order the partial aggregates are merged in, do not depend on the number of workers.
    static constexpr std::size_t kChunkStarts = 2048;
    static std::size_t chunk_starts() {
        return static_cast<std::size_t>(std::max<std::uint64_t>(1, pipeline_tuning().chunk_seeds.value_or(kChunkStarts)));
    }

    bool chunks_merge_exactly() const { return loop_merges_chunks(specs_, agg_, shape_); }

    // The generic loop over the scanned nodes on the pool, in chunks of chunk_starts() nodes: every chunk
    // groups and aggregates its own relationships in a table of its own on a copy of the kernel, and the
    // tables are merged in chunk order. Groups therefore come out in the order of their first relationship
    // and every aggregate takes its values in scan order, as the serial loop makes them. False (with the
    // groups left to be reset) when an aggregate cannot merge. An error of a chunk fails the run: the first
    // one in chunk order.
    template <typename Run>
    CypherResult<bool> expand_chunks_on_pool(std::size_t n, std::uint64_t threads, Run& run,
                                             const std::vector<NodeId>* starts) {
        PELMANOR_CHECK(outer_pretests_.members->fill_all());  // from here on the node tests only read
        PELMANOR_CHECK(middle_pretests_.members->fill_all());
        const std::size_t chunk = chunk_starts();
        const std::size_t chunks = (n + chunk - 1) / chunk;
        std::vector<std::optional<GroupTable>> parts(chunks);
        std::vector<std::optional<CypherError>> errors(chunks);
        std::vector<std::uint64_t> work(chunks, 0);
        std::atomic<bool> failed{false};
        const StatementLimits limits = statement_limits();
        const QueryParameters parameters = current_query_parameters();
        // The per-node caches are made here, before the copies, so that every worker shares them.
        tbb::task_arena arena(static_cast<int>(threads));
        for (std::optional<NodeInts>& kept : node_args_)
            if (kept && !kept->arrays) kept->allocate(graph_.next_node_id());
        const bool most = n >= graph_.next_node_id() / 4;
        // A part of the nodes whose lists meet enough relationships to pay for reading ahead what they read.
        const bool listed = starts != nullptr && starts->size() >= graph_.next_node_id() / kStartsForListedValues;
        if (most) {
            fill_node_args(arena);
            PELMANOR_CHECK(fill_ends_compare(arena));
            PELMANOR_CHECK(fill_ends_tally(arena));
        }
        if (most || listed) PELMANOR_CHECK(fill_relationship_args(most ? nullptr : starts));
        if (!node_key_parts_.empty() && graph_.next_node_id() <= kNodeArgLimit) {
            shared_keys_ = std::make_shared<SharedNodeKeys>(graph_.next_node_id(), node_key_parts_.size());
            if (most || listed) PELMANOR_CHECK(fill_shared_keys(arena));
            fetch_cells_ = true;  // the far ends' keys, fetched ahead as their cells are
        }
        if (most) PELMANOR_CHECK(number_start_keys(arena));
        tbb::enumerable_thread_specific<std::unique_ptr<Kernel>> workers;
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& range) {
                const WorkerLimitsScope scope(limits);
                QueryParameters own = current_query_parameters();
                set_query_parameters(parameters);
                std::unique_ptr<Kernel>& worker = workers.local();
                if (!worker) {
                    worker = std::make_unique<Kernel>(*this);
                    worker->worker_ = true;
                }
                for (std::size_t c = range.begin(); c < range.end(); ++c) {
                    if (failed.load(std::memory_order_relaxed)) break;
                    Kernel& w = *worker;
                    w.groups_ = GroupTable(agg_.keys.size(), specs_.specs.size());
                    w.forget_node_groups();
                    w.work_ = 0;
                    auto done = run(w, c * chunk, std::min(n, (c + 1) * chunk));
                    if (!done) {
                        errors[c] = std::move(done.error());
                        failed.store(true, std::memory_order_relaxed);
                        break;
                    }
                    work[c] = w.work_;
                    parts[c].emplace(std::move(w.groups_));
                }
                // Pool threads run no statement of their own that would trim their compiled patterns.
                regex_cache_trim();
                set_query_parameters(std::move(own));
            });
        });
        shared_keys_.reset();
        start_keys_.reset();
        for (std::optional<CypherError>& e : errors)
            if (e) return cypher_fail(std::move(*e));
        PELMANOR_CHECK(check_query_deadline());
        for (std::size_t c = 0; c < chunks; ++c) work_ += work[c];
        leave_out_part_groups(parts, arena);
        std::size_t part_groups = 0;
        for (const std::optional<GroupTable>& part : parts) part_groups += part->size();
        if (disjoint_parts()) {
            concat_parts(parts, arena);
            return true;
        }
        if (part_groups >= pipeline_tuning().min_seeds.value_or(kMergeByKeyGroups) && !agg_.keys.empty() &&
            groups_.size() == 0) {
            if (const std::optional<bool> merged = merge_parts_by_integers(parts, arena)) return *merged;
            return merge_parts_by_key(parts, arena);
        }
        for (std::size_t c = 0; c < chunks; ++c) {
            if (!merge_part(*parts[c])) return false;
            parts[c].reset();
        }
        return true;
    }

    // Whether no two chunks of the loop make groups with equal keys, into no groups yet: grouped by the
    // start node over a scan's nodes.
    bool disjoint_parts() const { return start_keyed_ && scanned_starts_ && groups_.size() == 0; }

    // The groups of every part, in part order, as the groups (see disjoint_parts): no key is looked up,
    // and the groups are moved into place on the pool. The parts are spent.
    void concat_parts(std::vector<std::optional<GroupTable>>& parts, tbb::task_arena& arena) {
        const std::size_t keys = agg_.keys.size();
        const std::size_t specs = specs_.specs.size();
        std::vector<std::size_t> at(parts.size() + 1, 0);
        for (std::size_t c = 0; c < parts.size(); ++c) at[c + 1] = at[c] + parts[c]->size();
        std::vector<Value> values = vector_on_pool<Value>(at.back() * keys, arena);
        std::vector<AggAccumulator> accs = vector_on_pool<AggAccumulator>(at.back() * specs, arena);
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t c) {
                GroupTable& part = *parts[c];
                for (std::size_t g = 0; g < part.size(); ++g) {
                    const std::span<Value> shown = part.shown_keys(g);
                    std::move(shown.begin(), shown.end(), values.begin() + static_cast<std::ptrdiff_t>((at[c] + g) * keys));
                    const std::span<AggAccumulator> from = part.accumulators(g);
                    std::move(from.begin(), from.end(), accs.begin() + static_cast<std::ptrdiff_t>((at[c] + g) * specs));
                }
                parts[c].reset();
            });
        });
        groups_ = GroupTable::of_groups(keys, specs, std::move(values), std::move(accs));
    }

    // Under an order hint led by a key column, leaves in each part only the groups whose key there does not
    // come after the key of the part's own `keep`th group in the hint's order. A group that goes out has
    // fewer than `keep` groups ahead of it (ties aside), and so fewer in any part it is in: every part keeps
    // it. Nothing is left out where a key there is not of a kind in a plain order (the hint then picks
    // nothing either, see hinted_groups).
    void leave_out_part_groups(std::vector<std::optional<GroupTable>>& parts, tbb::task_arena& arena) const {
        if (!hint_ || hint_->keep == 0) return;
        const std::optional<std::vector<HintColumn>> columns = hint_columns(key_slots(), item_slots());
        if (!columns || columns->empty() || !columns->front().key) return;
        const std::size_t keys = agg_.keys.size();
        const std::size_t specs = specs_.specs.size();
        const std::size_t column = columns->front().index;
        const bool ascending = columns->front().ascending;
        const std::size_t keep = static_cast<std::size_t>(hint_->keep);
        std::atomic<bool> plain{true};
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t c) {
                const std::vector<Value>& values = parts[c]->key_values();
                for (std::size_t g = 0; g < parts[c]->size(); ++g)
                    if (!plain_order_kind(values[g * keys + column])) plain.store(false, std::memory_order_relaxed);
            });
        });
        if (!plain.load()) return;
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t c) {
                GroupTable& part = *parts[c];
                const std::size_t n = part.size();
                if (n <= keep) return;
                const std::vector<Value>& values = part.key_values();
                const std::vector<bool> within = within_first(
                    n, keep, ascending, [&](std::size_t g) -> const Value& { return values[g * keys + column]; });
                std::vector<Value> kept_values;
                std::vector<AggAccumulator> kept_accs;
                for (std::size_t g = 0; g < n; ++g) {
                    if (!within[g]) continue;
                    const std::span<Value> shown = part.shown_keys(g);
                    kept_values.insert(kept_values.end(), std::make_move_iterator(shown.begin()),
                                       std::make_move_iterator(shown.end()));
                    const std::span<AggAccumulator> accs = part.accumulators(g);
                    kept_accs.insert(kept_accs.end(), std::make_move_iterator(accs.begin()),
                                     std::make_move_iterator(accs.end()));
                }
                parts[c] = GroupTable::of_groups(keys, specs, std::move(kept_values), std::move(kept_accs));
            });
        });
    }

    // Part groups that are at least this many in all are merged by merge_parts_by_key (the tuning's least
    // start set, when set, stands in for it).
    static constexpr std::size_t kMergeByKeyGroups = std::size_t{1} << 16;

    // merge_part for every part in order into no groups yet, the groups split over the pool by their keys
    // (see ShareMerge): the same groups in the same order, each taking its parts' accumulators in part
    // order. The parts are spent. False where an aggregate cannot merge (see merge_part).
    bool merge_parts_by_key(std::vector<std::optional<GroupTable>>& parts, tbb::task_arena& arena) {
        const std::size_t keys = agg_.keys.size();
        const std::size_t specs = specs_.specs.size();
        const auto each = [&](std::size_t n, const auto& fn) {
            arena.execute([&] { tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { fn(i); }); });
        };
        std::vector<std::size_t> sizes;
        for (const std::optional<GroupTable>& part : parts) sizes.push_back(part->size());
        ShareMerge shares(sizes, each, [&](std::size_t c, std::size_t g) {
            std::uint64_t h = 0;
            for (const Value& v : parts[c]->shown_keys(g)) h = h * 31 + absl::Hash<KeyValue>{}(key_from_value(v));
            return h;
        });
        std::vector<GroupTable> tables(ShareMerge::kShares, GroupTable(keys, specs));
        std::vector<std::vector<Value>> buffers(ShareMerge::kShares);
        const bool merged = shares.merge(each, [&](std::size_t s, std::size_t c, std::size_t g) -> std::optional<std::uint32_t> {
            GroupTable& table = tables[s];
            const std::span<Value> shown = parts[c]->shown_keys(g);
            std::vector<Value>& key = buffers[s];
            key.assign(std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()));
            const std::size_t before = table.size();
            const std::size_t into = table.find(key);
            const std::span<AggAccumulator> to = table.accumulators(into);
            const std::span<AggAccumulator> from = parts[c]->accumulators(g);
            for (std::size_t k = 0; k < specs; ++k)
                if (!merge_accumulator(specs_.specs[k], to[k], std::move(from[k]))) return std::nullopt;
            return table.size() > before ? static_cast<std::uint32_t>(into) : ShareMerge::kMerged;
        });
        if (!merged) return false;
        std::vector<Value> values = vector_on_pool<Value>(shares.groups() * keys, arena);
        std::vector<AggAccumulator> accs = vector_on_pool<AggAccumulator>(shares.groups() * specs, arena);
        shares.place(each, [&](std::size_t, std::size_t, std::size_t s, std::size_t index, std::size_t at) {
            const std::span<Value> shown = tables[s].shown_keys(index);
            std::move(shown.begin(), shown.end(), values.begin() + static_cast<std::ptrdiff_t>(at * keys));
            const std::span<AggAccumulator> from = tables[s].accumulators(index);
            std::move(from.begin(), from.end(), accs.begin() + static_cast<std::ptrdiff_t>(at * specs));
        });
        // The parts and tables are let go on the pool: their accumulators may each hold an allocation.
        each(parts.size(), [&](std::size_t c) { parts[c].reset(); });
        each(tables.size(), [&](std::size_t s) { tables[s] = GroupTable(keys, specs); });
        groups_ = GroupTable::of_groups(keys, specs, std::move(values), std::move(accs));
        return true;
    }

    // merge_parts_by_key for one key that is an Integer in every group of every part, over a range of at
    // most about twice the groups (a start node's id property, say): a group's place in the range stands in
    // for the hash index. Each value's first group over the parts in order is found on the pool; those
    // groups come out in that order, and the groups of a value met again (in another part) are merged into
    // it in part order here. None, with the parts untouched, where the keys are not such integers.
    std::optional<bool> merge_parts_by_integers(std::vector<std::optional<GroupTable>>& parts, tbb::task_arena& arena) {
        constexpr std::uint32_t kNone = ~std::uint32_t{0};
        const std::size_t specs = specs_.specs.size();
        if (agg_.keys.size() != 1) return std::nullopt;
        const auto each = [&](const auto& fn) {
            arena.execute([&] { tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t c) { fn(c); }); });
        };
        std::vector<std::size_t> at(parts.size() + 1, 0);
        for (std::size_t c = 0; c < parts.size(); ++c) at[c + 1] = at[c] + parts[c]->size();
        const std::size_t total = at.back();
        if (total >= kNone) return std::nullopt;
        std::vector<std::int64_t> lows(parts.size(), std::numeric_limits<std::int64_t>::max());
        std::vector<std::int64_t> highs(parts.size(), std::numeric_limits<std::int64_t>::min());
        std::atomic<bool> integers{true};
        each([&](std::size_t c) {
            for (const Value& v : parts[c]->key_values()) {
                if (v.kind() != ValueKind::Integer) {
                    integers.store(false, std::memory_order_relaxed);
                    return;
                }
                lows[c] = std::min(lows[c], v.as_int());
                highs[c] = std::max(highs[c], v.as_int());
            }
        });
        if (!integers.load() || total == 0) return std::nullopt;
        const std::int64_t lo = *std::min_element(lows.begin(), lows.end());
        const std::int64_t hi = *std::max_element(highs.begin(), highs.end());
        const std::uint64_t range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
        if (range == 0 || range > 2 * static_cast<std::uint64_t>(total) + 1024) return std::nullopt;
        const auto place_of = [&](const Value& v) {
            return static_cast<std::size_t>(static_cast<std::uint64_t>(v.as_int()) - static_cast<std::uint64_t>(lo));
        };
        // The first group of each value, by its position over the parts in order.
        std::vector<std::atomic<std::uint32_t>> first(range);
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, range, std::size_t{1} << 16), [&](const auto& r) {
                for (std::size_t i = r.begin(); i < r.end(); ++i) first[i].store(kNone, std::memory_order_relaxed);
            });
        });
        each([&](std::size_t c) {
            const std::vector<Value>& values = parts[c]->key_values();
            for (std::size_t g = 0; g < values.size(); ++g) {
                std::atomic<std::uint32_t>& cell = first[place_of(values[g])];
                const auto position = static_cast<std::uint32_t>(at[c] + g);
                std::uint32_t seen = cell.load(std::memory_order_relaxed);
                while (position < seen && !cell.compare_exchange_weak(seen, position, std::memory_order_relaxed)) {}
            }
        });
        // The groups out: each value's first group, in position order. The others, of a value met before,
        // are noted per part (commonly none: a start node's own key).
        std::vector<std::size_t> firsts(parts.size() + 1, 0);
        std::vector<std::vector<std::uint32_t>> again(parts.size());
        each([&](std::size_t c) {
            const std::vector<Value>& values = parts[c]->key_values();
            for (std::size_t g = 0; g < values.size(); ++g) {
                if (first[place_of(values[g])].load(std::memory_order_relaxed) == at[c] + g)
                    ++firsts[c + 1];
                else
                    again[c].push_back(static_cast<std::uint32_t>(g));
            }
        });
        for (std::size_t c = 0; c < parts.size(); ++c) firsts[c + 1] += firsts[c];
        std::vector<std::uint32_t> out_of(total, kNone);  // by position, for a first group
        std::vector<Value> values = vector_on_pool<Value>(firsts.back(), arena);
        std::vector<AggAccumulator> accs = vector_on_pool<AggAccumulator>(firsts.back() * specs, arena);
        each([&](std::size_t c) {
            GroupTable& part = *parts[c];
            std::size_t next = firsts[c];
            for (std::size_t g = 0; g < part.size(); ++g) {
                if (first[place_of(part.key_values()[g])].load(std::memory_order_relaxed) != at[c] + g) continue;
                out_of[at[c] + g] = static_cast<std::uint32_t>(next);
                values[next] = part.shown_keys(g)[0];
                const std::span<AggAccumulator> from = part.accumulators(g);
                std::move(from.begin(), from.end(), accs.begin() + static_cast<std::ptrdiff_t>(next * specs));
                ++next;
            }
        });
        // The groups of a value met before, in part order.
        for (std::size_t c = 0; c < parts.size(); ++c) {
            GroupTable& part = *parts[c];
            for (const std::uint32_t g : again[c]) {
                const std::size_t into = out_of[first[place_of(part.key_values()[g])].load(std::memory_order_relaxed)];
                const std::span<AggAccumulator> from = part.accumulators(g);
                for (std::size_t k = 0; k < specs; ++k)
                    if (!merge_accumulator(specs_.specs[k], accs[into * specs + k], std::move(from[k]))) return false;
            }
        }
        each([&](std::size_t c) { parts[c].reset(); });
        groups_ = GroupTable::of_groups(1, specs, std::move(values), std::move(accs));
        return true;
    }

    // Reads the kept arguments that are stored properties of the far end for every node at once, in
    // parallel over blocks of node ids, reading each record in place: done for a run that meets enough of
    // the nodes to pay for it, its far ends then cost a load of their cells each. Integers and absent
    // properties are kept; a node with a value of another kind is left to be read when met.
    void fill_node_args(tbb::task_arena& arena) {
        if (graph_.node_records() == nullptr) return;
        for (std::size_t k = 0; k < node_args_.size(); ++k) {
            std::optional<NodeInts>& kept = node_args_[k];
            if (!kept || !kept->arrays || kept->arrays->filled || !arg_readers_[k] ||
                arg_readers_[k]->stored_slot() != outer_slots_.to)
                continue;
            const KeyReader& reader = *arg_readers_[k];
            NodeInts::Arrays& cells = *kept->arrays;
            const bool presence = kept->presence;
            const std::size_t to_slot = outer_slots_.to;
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells.nodes, std::size_t{1} << 14),
                                  [&](const auto& r) {
                    for (std::size_t id = r.begin(); id < r.end(); ++id) {
                        std::int64_t v = 0;
                        switch (reader.read_stored_int(id, to_slot, graph_, v)) {
                            case KeyReader::IntRead::Int:
                                cells.cells[id].store(presence ? 1 : v > NodeInts::kNull ? v : NodeInts::kOther,
                                                      std::memory_order_relaxed);
                                break;
                            case KeyReader::IntRead::Null:
                                cells.cells[id].store(presence ? 0 : NodeInts::kNull, std::memory_order_relaxed);
                                break;
                            case KeyReader::IntRead::Other:
                                break;
                        }
                    }
                });
            });
            cells.filled = true;
        }
    }

    // A run over at least this part of the nodes (`1/n`) reads the values of its starts' lists at once.
    static constexpr std::size_t kStartsForListedValues = 32;

    // Reads the arguments that are a property of the outer expansion's relationship for every relationship
    // at once (see RelationshipNumbers): done for a run that meets enough relationships to pay for it, its
    // relationships then cost a load from the column each instead of a record read. The column of every
    // node's list is kept for the next such run while the graph does not change; with `starts`, only
    // those nodes' lists are laid out, for this run (see RelationshipNumbers::fill_for).
    CypherResult<void> fill_relationship_args(const std::vector<NodeId>* starts = nullptr) {
        if (!direct_outer_) return {};
        for (std::size_t k = 0; k < specs_.specs.size(); ++k) {
            const Expr* arg = specs_.specs[k].arg;
            const auto* prop = arg != nullptr ? arg->as<Expr::Property>() : nullptr;
            const auto* var = prop != nullptr ? prop->base->as<Expr::Variable>() : nullptr;
            if (k < rel_args_.size() && rel_args_[k].any()) continue;
            if (var == nullptr || var->name != shape_.outer->rel) {
                if (arg != nullptr) PELMANOR_CHECK(fill_relationship_formula(k, *arg, starts));
                continue;
            }
            rel_args_.resize(specs_.specs.size());
            // Another argument of the same property shares its columns.
            const auto same = std::find_if(specs_.specs.begin(), specs_.specs.begin() + static_cast<std::ptrdiff_t>(k),
                                           [&](const AggSpec& other) {
                                               const auto* p = other.arg != nullptr ? other.arg->as<Expr::Property>() : nullptr;
                                               const auto* v = p != nullptr ? p->base->as<Expr::Variable>() : nullptr;
                                               return v != nullptr && v->name == var->name && p->key == prop->key;
                                           });
            if (const std::size_t at = static_cast<std::size_t>(same - specs_.specs.begin()); at < k && rel_args_[at].any()) {
                rel_args_[k] = rel_args_[at];
                continue;
            }
            RelationshipArg columns;
            const Direction dir = shape_.outer->direction;
            for (const bool outgoing : {true, false}) {
                if (dir == (outgoing ? Direction::Incoming : Direction::Outgoing)) continue;
                PELMANOR_TRY(laid_out, relationship_column(prop->key, outgoing, starts));
                if (!laid_out) return {};
                (outgoing ? columns.out : columns.in) = std::move(laid_out);
            }
            rel_args_[k] = std::move(columns);
        }
        return {};
    }

    // The column of a property of the outer relationship along the lists in one direction: every node's
    // lists, kept beside the graph, or those of `starts` alone, for this run. Null where it cannot be laid out.
    CypherResult<std::shared_ptr<const RelationshipNumbers>> relationship_column(const std::string& key, bool outgoing,
                                                                               const std::vector<NodeId>* starts) {
        if (starts == nullptr) return RelationshipNumbers::kept(graph_, key, outgoing);
        PELMANOR_TRY(column, RelationshipNumbers::fill_for(graph_, key, outgoing, *starts));
        if (!column) return std::shared_ptr<const RelationshipNumbers>();
        return std::make_shared<const RelationshipNumbers>(std::move(*column));
    }

    // The steps of `e` as arithmetic over the outer relationship's properties and number literals (see
    // NumberFormula), the keys its loads read in `keys`; false for any other expression.
    bool relationship_formula(const Expr& e, NumberFormula& formula, std::vector<std::string>& keys) const {
        using Op = NumberFormula::Op;
        if (const auto* lit = e.as<Literal>()) {
            if (lit->kind == LiteralKind::Integer) {
                formula.steps.push_back({Op::Integer, 0, lit->int_value, 0});
                return true;
            }
            if (lit->kind == LiteralKind::Float) {
                formula.steps.push_back({Op::Float, 0, 0, lit->float_value});
                return true;
            }
            return false;
        }
        if (const auto* prop = e.as<Expr::Property>()) {
            const auto* var = prop->base->as<Expr::Variable>();
            if (var == nullptr || var->name != shape_.outer->rel) return false;
            const auto known = std::find(keys.begin(), keys.end(), prop->key);
            const std::size_t input = static_cast<std::size_t>(known - keys.begin());
            if (known == keys.end()) keys.push_back(prop->key);
            formula.steps.push_back({Op::Load, input, 0, 0});
            return true;
        }
        if (const auto* u = e.as<Expr::UnaryOp>()) {
            if (u->op != UnaryOpKind::Neg || !relationship_formula(*u->operand, formula, keys)) return false;
            formula.steps.push_back({Op::Neg, 0, 0, 0});
            return true;
        }
        if (const auto* b = e.as<Expr::BinaryOp>()) {
            Op op = Op::Add;
            switch (b->op) {
                case BinaryOpKind::Add: op = Op::Add; break;
                case BinaryOpKind::Sub: op = Op::Sub; break;
                case BinaryOpKind::Mul: op = Op::Mul; break;
                case BinaryOpKind::Div: op = Op::Div; break;
                case BinaryOpKind::Mod: op = Op::Mod; break;
                default: return false;
            }
            if (!relationship_formula(*b->left, formula, keys) || !relationship_formula(*b->right, formula, keys))
                return false;
            formula.steps.push_back({op, 0, 0, 0});
            return true;
        }
        return false;
    }

    // Spec k's argument, where it is arithmetic over the outer relationship's properties, worked out for
    // every relationship along the lists at once from those properties' columns (see
    // RelationshipNumbers::derive): each relationship then costs a load from the column, as a property
    // does. Nothing is done for any other argument, or where a column cannot be laid out.
    CypherResult<void> fill_relationship_formula(std::size_t k, const Expr& arg, const std::vector<NodeId>* starts) {
        NumberFormula formula;
        std::vector<std::string> keys;
        if (!relationship_formula(arg, formula, keys) || keys.empty()) return {};
        RelationshipArg columns;
        const Direction dir = shape_.outer->direction;
        for (const bool outgoing : {true, false}) {
            if (dir == (outgoing ? Direction::Incoming : Direction::Outgoing)) continue;
            std::vector<std::shared_ptr<const RelationshipNumbers>> held;
            for (const std::string& key : keys) {
                PELMANOR_TRY(laid_out, relationship_column(key, outgoing, starts));
                if (!laid_out) return {};
                held.push_back(std::move(laid_out));
            }
            std::vector<const RelationshipNumbers*> inputs;
            for (const auto& column : held) inputs.push_back(column.get());
            std::shared_ptr<const RelationshipNumbers> derived;
            if (starts != nullptr) {
                PELMANOR_TRY(column, RelationshipNumbers::derive(formula, inputs));
                if (column) derived = std::make_shared<const RelationshipNumbers>(std::move(*column));
            } else {
                const std::string name =
                    fmt::format("relationship formula {} {}", outgoing ? "out" : "in", formula.describe(keys));
                PELMANOR_TRY(column, RelationshipNumbers::kept_derived(graph_, name, formula, inputs));
                derived = std::move(column);
            }
            if (!derived) return {};
            (outgoing ? columns.out : columns.in) = std::move(derived);
        }
        rel_args_.resize(specs_.specs.size());
        rel_args_[k] = std::move(columns);
        return {};
    }

    // Numbers the keys of every node at once for the shared keys, when every key of the node's part is a
    // stored property of it (see number_nodes). A node whose key cannot be read in place is left to be read
    // when met. (The numbers only tell keys apart; each chunk makes its groups from the values of its own
    // nodes.)
    CypherResult<void> fill_shared_keys(tbb::task_arena& arena) {
        std::vector<const KeyReader*> readers;
        for (const std::size_t i : node_key_parts_) readers.push_back(&key_readers_[i]);
        SharedNodeKeys& shared = *shared_keys_;
        return number_nodes(readers, shared.key_of_node.get(), shared.nodes, shared.keys, false, arena);
    }

    // Where every key is a stored property of one node of the row (the start, as the keys are fixed per
    // row) and the keys take few values, numbers them for every node at once (see number_nodes_in): a row
    // then finds its group by its node's number, its keys read once per number in a chunk rather than
    // once per row. Nothing is numbered where the values are many; the rows then find their groups as usual.
    CypherResult<void> number_start_keys(tbb::task_arena& arena) {
        if (!per_row_keys_ || key_readers_.empty() || graph_.next_node_id() > kNodeArgLimit) return {};
        const std::optional<std::size_t> slot = key_readers_[0].stored_slot();
        if (!slot) return {};
        std::vector<const KeyReader*> readers;
        for (const KeyReader& reader : key_readers_) {
            if (reader.stored_slot() != slot) return {};
            readers.push_back(&reader);
        }
        // The chunk's table of groups by number is as long as the numbers are many.
        constexpr std::size_t kMostStartKeys = 4096;
        auto numbered = std::make_shared<SharedNodeKeys>(graph_.next_node_id(), key_readers_.size());
        bool too_many = false;
        PELMANOR_CHECK(number_nodes_in(readers, *slot, numbered->key_of_node.get(), numbered->nodes, numbered->keys,
                                       false, arena, kMostStartKeys, &too_many));
        if (too_many || numbered->keys.size() > kMostStartKeys) return {};
        start_keys_ = std::move(numbered);
        start_key_slot_ = *slot;
        return {};
    }

    // Numbers what `readers` read from every node, each a stored property of the outer new node: equal
    // values (as grouping takes them) get one number, in `table`, and each node its values' number in
    // `number` by node id. In parallel over blocks of node ids, each block numbering its distinct values in
    // a table of its own, which are then numbered in `table`, block by block. Nothing is numbered unless
    // every reader is such a property; a node whose values cannot be read in place keeps kNoGroup, and with
    // `plain`, so does a node whose value is not a String, a Boolean or an Integer.
    CypherResult<void> number_nodes(const std::vector<const KeyReader*>& readers, std::atomic<std::uint32_t>* number,
                                    std::size_t nodes, GroupTable& table, bool plain, tbb::task_arena& arena) {
        return number_nodes_in(readers, outer_slots_.to, number, nodes, table, plain, arena);
    }
    // The same for stored properties of the node in `slot`. With `most`, stops early, with nothing numbered
    // and `*too_many` set, once some block holds more than `most` distinct values.
    CypherResult<void> number_nodes_in(const std::vector<const KeyReader*>& readers, std::size_t slot,
                                       std::atomic<std::uint32_t>* number, std::size_t nodes, GroupTable& table,
                                       bool plain, tbb::task_arena& arena, std::size_t most = ~std::size_t{0},
                                       bool* too_many = nullptr) {
        if (graph_.node_records() == nullptr) return {};
        for (const KeyReader* reader : readers)
            if (reader->stored_slot() != slot) return {};
        // The numbers of an earlier run over the same keys, while the graph has not changed since (see
        // NodeKeyNumbers); the numbers made here are kept for the next one.
        DerivedData* const derived = table.size() == 0 ? graph_.derived_data() : nullptr;
        std::string name;
        if (derived != nullptr) {
            name = plain ? "node key numbers, plain values:" : "node key numbers:";
            for (const KeyReader* reader : readers) name += fmt::format(" {}", *reader->stored_key());
            if (const std::shared_ptr<const void> found = derived->find(name)) {
                const auto& kept = *std::static_pointer_cast<const NodeKeyNumbers>(found);
                if (kept.numbers.size() == nodes) return kept.give(number, table, readers.size(), most, too_many, arena);
            }
        }
        const std::uint64_t stamp = derived != nullptr ? derived->stamp() : 0;
        constexpr std::size_t kBlock = std::size_t{1} << 14;
        const std::size_t blocks = (nodes + kBlock - 1) / kBlock;
        std::vector<GroupTable> numbered(blocks, GroupTable(readers.size(), 0));
        const auto each_block = [&](const auto& visit) {
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& r) {
                    for (std::size_t b = r.begin(); b < r.end(); ++b) visit(b, b * kBlock, std::min(nodes, (b + 1) * kBlock));
                });
            });
        };
        std::atomic<bool> over{false};
        each_block([&](std::size_t b, std::size_t first, std::size_t last) {
            std::vector<Value> values;
            bool texts_first = true;
            for (std::size_t id = first; id < last; ++id) {
                if (numbered[b].size() > most) {
                    over.store(true, std::memory_order_relaxed);
                    return;
                }
                if ((id - first) % 1024 == 0 && over.load(std::memory_order_relaxed)) return;
                if (graph_.node_records()->get(id) == nullptr) continue;
                // One key that is a String or an integer is read in place, without building a value but
                // for each new one.
                if (readers.size() == 1) {
                    const auto read_as = [&](bool text) -> std::optional<std::size_t> {
                        std::string_view bytes;
                        std::int64_t integer = 0;
                        if (text) {
                            if (readers[0]->read_stored_text(id, slot, graph_, bytes) == KeyReader::IntRead::Int)
                                return numbered[b].find_text(bytes);  // none for bytes that are not UTF-8
                        } else if (readers[0]->read_stored_int(id, slot, graph_, integer) == KeyReader::IntRead::Int) {
                            return numbered[b].find_integer(integer);
                        }
                        return std::nullopt;
                    };
                    // The kind the last node held is tried first.
                    std::optional<std::size_t> local = read_as(texts_first);
                    if (!local && (local = read_as(!texts_first))) texts_first = !texts_first;
                    if (local) {
                        if (*local < kNoGroup) number[id].store(static_cast<std::uint32_t>(*local), std::memory_order_relaxed);
                        continue;
                    }
                }
                values.clear();
                for (const KeyReader* reader : readers) {
                    std::optional<Value> v = reader->read_stored_node(id, slot, graph_);
                    if (!v || (plain && !plain_value(*v))) break;
                    values.push_back(std::move(*v));
                }
                if (values.size() != readers.size()) continue;
                const std::size_t local = numbered[b].find(values);
                if (local < kNoGroup) number[id].store(static_cast<std::uint32_t>(local), std::memory_order_relaxed);
            }
        });
        PELMANOR_CHECK(check_query_deadline());
        if (over.load()) {
            if (too_many != nullptr) *too_many = true;
            return {};
        }
        std::vector<std::vector<std::uint32_t>> global(blocks);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::vector<Value>& keys = numbered[b].key_values();
            const std::size_t width = readers.size();
            for (std::size_t g = 0; g < numbered[b].size(); ++g) {
                std::vector<Value> values(keys.begin() + static_cast<std::ptrdiff_t>(g * width),
                                          keys.begin() + static_cast<std::ptrdiff_t>((g + 1) * width));
                const std::size_t found = table.find(values);
                global[b].push_back(found < kNoGroup ? static_cast<std::uint32_t>(found) : kNoGroup);
            }
        }
        each_block([&](std::size_t b, std::size_t first, std::size_t last) {
            for (std::size_t id = first; id < last; ++id) {
                const std::uint32_t local = number[id].load(std::memory_order_relaxed);
                if (local != kNoGroup) number[id].store(global[b][local], std::memory_order_relaxed);
            }
        });
        if (derived != nullptr) {
            auto kept = std::make_shared<NodeKeyNumbers>();
            kept->numbers.resize(nodes);
            for (std::size_t id = 0; id < nodes; ++id) kept->numbers[id] = number[id].load(std::memory_order_relaxed);
            kept->keys = table.key_values();
            const std::size_t bytes = nodes * sizeof(std::uint32_t) + kept->keys.size() * sizeof(Value);
            derived->keep(name, std::move(kept), bytes, stamp);
        }
        return {};
    }

    // Values whose equality (=) is exactly their grouping's: two such values are equal when they group
    // together, and unequal when they do not. (Floats are not: 0.0 = -0.0, and an integral float groups with
    // the integer it equals.)
    static bool plain_value(const Value& v) {
        return v.is(ValueKind::String) || v.is(ValueKind::Bool) || v.is(ValueKind::Integer);
    }

    // Reads the outer new nodes' sides of the filters that compare them with the input row (see
    // EndsCompare) for every node, for a run on the pool: numbers for = and <>, integers for the orders.
    CypherResult<void> fill_ends_compare(tbb::task_arena& arena) {
        if (graph_.next_node_id() > kNodeArgLimit || graph_.node_records() == nullptr) return {};
        for (std::optional<EndsCompare>& test : outer_compare_) {
            if (!test || test->numbers || test->integers) continue;
            const KeyReader reader(*test->node_side, graph_, frame_);
            if (test->op == ComparisonKind::Eq || test->op == ComparisonKind::Neq) {
                auto numbers = std::make_shared<SharedNodeKeys>(graph_.next_node_id(), 1);
                PELMANOR_CHECK(number_nodes({&reader}, numbers->key_of_node.get(), numbers->nodes, numbers->keys, true, arena));
                test->numbers = std::move(numbers);
                continue;
            }
            if (reader.stored_slot() != outer_slots_.to) continue;
            auto integers = std::make_shared<std::vector<std::int64_t>>(graph_.next_node_id(), kNotInteger);
            std::vector<std::int64_t>& cells = *integers;
            const std::size_t slot = outer_slots_.to;
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells.size(), std::size_t{1} << 14), [&](const auto& r) {
                    for (std::size_t id = r.begin(); id < r.end(); ++id) {
                        std::int64_t v = 0;
                        if (reader.read_stored_int(id, slot, graph_, v) == KeyReader::IntRead::Int && v != kNotInteger)
                            cells[id] = v;
                    }
                });
            });
            PELMANOR_CHECK(check_query_deadline());
            test->integers = std::move(integers);
        }
        return {};
    }
    // The mark of a node whose side of an order is not an integer (an integer equal to it is taken as one
    // that is not: it is evaluated).
    static constexpr std::int64_t kNotInteger = std::numeric_limits<std::int64_t>::min();

    // Counting only, with keys fixed per row, over two hops whose outer filters are the new node's tests and
    // an equality of its property with the input row's (`c.city = a.city`, see EndsCompare): every node's
    // outer ends are counted once per number of their side, so that a row adds, without visiting its middle
    // node's lists, the ends whose number is its own. For a run on the pool, where every node's side is
    // numbered; a node with an end whose side has no number (Null among them) is left to its rows.
    CypherResult<void> fill_ends_tally(tbb::task_arena& arena) {
        const std::size_t f = outer_pretests_.whole_first ? 1 : 0;
        if (shape_.inner == nullptr || !direct_outer_ || !specs_.only_row_counts() || !per_row_keys_ ||
            outer_compiled_.size() != f + 1 || !outer_compare_[f] || !outer_compare_[f]->numbers ||
            outer_compare_[f]->op != ComparisonKind::Eq)
            return {};
        const SharedNodeKeys& numbers = *outer_compare_[f]->numbers;
        LabelMembership& members = *outer_pretests_.members;  // filled: its tests only read
        const bool test_node = !members.empty() && !members.all_nodes();
        const Direction dir = shape_.outer->direction;
        const std::size_t nodes = std::min<std::size_t>(graph_.next_node_id(), numbers.nodes);
        auto tally = std::make_shared<EndsTally>();
        tally->at.assign(nodes, EndsTally::kUnknown);
        tally->blocks.resize((nodes + EndsTally::kNodesPerBlock - 1) / EndsTally::kNodesPerBlock);
        // Reading the lists folds any relationships a bulk load still holds back: once, before the pool
        // reads them side by side.
        (void)graph_.out_adjacency(0);
        (void)graph_.in_adjacency(0);
        std::atomic<bool> failed{false};
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, tally->blocks.size(), [&](std::size_t b) {
                std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs = tally->blocks[b];
                std::vector<std::uint32_t> found;
                const NodeId first = b * EndsTally::kNodesPerBlock;
                const NodeId last = std::min<NodeId>(nodes, first + EndsTally::kNodesPerBlock);
                for (NodeId node = first; node < last && !failed.load(std::memory_order_relaxed); ++node) {
                    // A node that is not there is left to its rows, which report it.
                    if (!graph_.degree(node, dir)) continue;
                    found.clear();
                    bool unknown = false;
                    const auto take = [&](std::span<const AdjacencyEntry> list, bool skip_self, std::optional<InternId> type) {
                        for (const AdjacencyEntry& e : list) {
                            if (unknown) return;
                            if ((type && e.edge_type != *type) || (skip_self && NodeId{e.neighbor} == node)) continue;
                            if (test_node) {
                                auto has = members.test(e.neighbor);
                                if (!has) {
                                    failed.store(true, std::memory_order_relaxed);
                                    unknown = true;
                                    return;
                                }
                                if (!*has) continue;
                            }
                            const std::uint32_t number =
                                e.neighbor < numbers.nodes ? numbers.key_of_node[e.neighbor].load(std::memory_order_relaxed)
                                                           : kNoGroup;
                            if (number == kNoGroup) unknown = true;
                            found.push_back(number);
                        }
                    };
                    const auto take_type = [&](std::optional<InternId> type) {
                        if (dir != Direction::Incoming) take(graph_.out_adjacency(node), false, type);
                        if (dir != Direction::Outgoing) take(graph_.in_adjacency(node), dir == Direction::Both, type);
                    };
                    if (outer_types_.empty())
                        take_type(std::nullopt);
                    else
                        for (const InternId type : direct_type_ids_) take_type(type);
                    if (unknown) continue;
                    std::sort(found.begin(), found.end());
                    const std::size_t start = runs.size();
                    for (std::size_t i = 0; i < found.size();) {
                        std::size_t j = i;
                        while (j < found.size() && found[j] == found[i]) ++j;
                        runs.emplace_back(found[i], static_cast<std::uint32_t>(j - i));
                        i = j;
                    }
                    tally->at[node] = (std::uint64_t{start} << 32) | (runs.size() - start);
                }
            });
        });
        PELMANOR_CHECK(check_query_deadline());
        // A failed node test is met again, and reported, by the rows.
        if (!failed.load()) ends_tally_ = std::move(tally);
        return {};
    }

    // The outer expansion of a row counted from the ends tally (see fill_ends_tally); false where the row
    // must be expanded.
    CypherResult<bool> count_outer_by_ends(Row& row) {
        const SlotTag to = row[outer_slots_.to].tag();
        if (to == SlotTag::NodeRef || to == SlotTag::Boxed) return false;
        const Slot* held = nullptr;
        if (!outer_slots_.unique.empty()) {
            held = &row[outer_slots_.unique[0]];
            if (held->is_null())
                held = nullptr;
            else if (held->tag() != SlotTag::EdgeRef)
                return false;
        }
        const auto start = row_node_id(row.slots(), outer_slots_.from);
        if (!start || *start >= ends_tally_->at.size() || ends_tally_->at[*start] == EndsTally::kUnknown) return false;
        const NodeId node = *start;  // there: it has a tally
        const Direction dir = shape_.outer->direction;
        const std::size_t f = outer_pretests_.whole_first ? 1 : 0;
        PELMANOR_CHECK(read_row_number(f, row));
        const std::uint32_t number = row_sides_[f].number;
        if (number == kNoGroup) return false;
        std::uint64_t n = number == kRowHeldByNone ? 0 : ends_tally_->count(node, number);
        if (n > 0 && held != nullptr) {
            // The relationship the row keeps clear of, where the node's lists hold it as an end counted.
            const NodeId s = held->edge_source();
            const NodeId t = held->edge_target();
            std::optional<NodeId> far;
            if (dir != Direction::Incoming && s == node)
                far = t;
            else if (dir != Direction::Outgoing && t == node)
                far = s;
            const bool typed = outer_types_.empty() || std::find(direct_type_ids_.begin(), direct_type_ids_.end(),
                                                                 held->edge_type_id()) != direct_type_ids_.end();
            if (far && typed) {
                LabelMembership& members = *outer_pretests_.members;
                bool has = true;
                if (!members.empty() && !members.all_nodes()) {
                    PELMANOR_TRY(tested, members.test(*far));
                    has = tested;
                }
                const SharedNodeKeys& numbers = *outer_compare_[f]->numbers;
                if (has && *far < numbers.nodes && numbers.key_of_node[*far].load(std::memory_order_relaxed) == number) --n;
            }
        }
        const std::uint64_t before = work_;
        work_ += 1 + (ends_tally_->at[node] & 0xFFFFFFFFu);
        if (work_ / kDeadlineCheckRows != before / kDeadlineCheckRows) PELMANOR_CHECK(check_query_deadline());
        if (n == 0) return true;
        PELMANOR_TRY(g, group_of(row));
        for (AggAccumulator& acc : groups_.accumulators(g)) acc.n += n;
        return true;
    }

    // Reads the row's side of the outer filter f, an EndsCompare of numbers, into row_sides_[f], once per row.
    CypherResult<void> read_row_number(std::size_t f, const Row& row) {
        RowSide& side = row_sides_[f];
        if (side.read) return {};
        PELMANOR_TRY(v, eval_expr(*outer_compare_[f]->row_side, row, graph_, frame_));
        // A value no node's side holds equals none of them.
        side.number = !plain_value(v) ? kNoGroup : outer_compare_[f]->numbers->keys.lookup(v).value_or(kRowHeldByNone);
        side.read = true;
        return {};
    }

    // Whether the outer filter f, an EndsCompare, holds on the row with its new node `far`, from what was
    // read of both sides; none where that cannot tell (the filter is then evaluated).
    CypherResult<std::optional<bool>> ends_compare(std::size_t f, const Row& row, NodeId far) {
        const EndsCompare& test = *outer_compare_[f];
        RowSide& side = row_sides_[f];
        if (test.numbers) {
            const SharedNodeKeys& numbers = *test.numbers;
            if (far >= numbers.nodes) return std::nullopt;
            const std::uint32_t node_number = numbers.key_of_node[far].load(std::memory_order_relaxed);
            if (node_number == kNoGroup) return std::nullopt;
            PELMANOR_CHECK(read_row_number(f, row));
            if (side.number == kNoGroup) return std::nullopt;
            return std::optional<bool>((side.number == node_number) == (test.op == ComparisonKind::Eq));
        }
        if (!test.integers || far >= test.integers->size()) return std::nullopt;
        const std::int64_t a = (*test.integers)[far];
        if (a == kNotInteger) return std::nullopt;
        if (!side.read) {
            PELMANOR_TRY(v, eval_expr(*test.row_side, row, graph_, frame_));
            if (v.is(ValueKind::Integer)) side.integer = v.as_int();
            side.read = true;
        }
        if (!side.integer) return std::nullopt;
        const std::int64_t b = *side.integer;
        switch (test.op) {
            case ComparisonKind::Lt: return std::optional<bool>(a < b);
            case ComparisonKind::Lte: return std::optional<bool>(a <= b);
            case ComparisonKind::Gt: return std::optional<bool>(a > b);
            case ComparisonKind::Gte: return std::optional<bool>(a >= b);
            default: return std::nullopt;
        }
    }

    // Empties the groups after a run on the pool that could not merge, for the next run.
    void groups_ready_for_rerun_if(bool rerun) {
        if (!rerun) return;
        groups_ = GroupTable(agg_.keys.size(), specs_.specs.size());
        forget_node_groups();
    }

    // Drops the groups noted per node (they name groups of a table that is being replaced).
    void forget_node_groups() {
        for (NodeId node : node_group_noted_) node_group_[node] = kNoGroup;
        node_group_noted_.clear();
        for (std::uint32_t key : chunk_keys_noted_) chunk_group_of_key_[key] = kNoGroup;
        chunk_keys_noted_.clear();
        pair_group_.clear();
        for (std::uint32_t part : pair_rows_noted_) std::fill(pair_table_[part].begin(), pair_table_[part].end(), kNoGroup);
        pair_rows_noted_.clear();
    }

    // Groups above which the kernel lets go of them on the pool.
    static constexpr std::size_t kParallelRelease = std::size_t{1} << 16;
    // Input rows above which the per-row counts are taken on the pool.
    static constexpr std::uint64_t kParallelCountRows = 16384;
    // How many rows ahead of the counting the start nodes' data is fetched.
    static constexpr std::size_t kAhead = 12;
    // How many start nodes ahead of the generic loop their far ends' kept cells are fetched.
    static constexpr std::size_t kStartsAhead = 4;

    // The pool's thread count when `n` input rows are worth counting on it.
    static std::optional<std::uint64_t> pool_threads(std::size_t n) { return pool_threads_for(n, kParallelCountRows); }

    // Input rows held as rows.
    struct RowStarts {
        std::vector<Row>& rows;
        std::size_t from_slot;
        std::size_t size() const { return rows.size(); }
        // The start node when the row holds a plain node reference there.
        std::optional<NodeId> start(std::size_t i) const {
            const Slot& s = rows[i][from_slot];
            return s.tag() == SlotTag::NodeRef ? std::optional<NodeId>(s.as_node_ref()) : std::nullopt;
        }
        const Row& peek(std::size_t i) const { return rows[i]; }
        Row& row(std::size_t i) { return rows[i]; }
    };

    // Input rows of a node scan, held as node ids; a row is made on demand in one reused buffer.
    struct NodeStarts {
        const std::vector<NodeId>& ids;
        std::size_t width;
        std::size_t from_slot;
        Row buffer = row_acquire(width);
        std::size_t size() const { return ids.size(); }
        std::optional<NodeId> start(std::size_t i) const { return ids[i]; }
        Row& row(std::size_t i) {
            for (std::size_t s = 0; s < buffer.size(); ++s) buffer[s] = Slot();
            buffer[from_slot] = Slot::node_ref(ids[i]);
            return buffer;
        }
    };

    std::optional<Value> stored_key(const RowStarts& in, std::size_t i, std::size_t j, NodeId) const {
        return key_readers_[j].read_stored(in.peek(i), graph_);
    }
    std::optional<Value> stored_key(const NodeStarts& in, std::size_t, std::size_t j, NodeId start) const {
        return key_readers_[j].read_stored_node(start, in.from_slot, graph_);
    }
    // The one key of a start row as an integer read in place (see KeyReader::read_stored_int).
    KeyReader::IntRead stored_int_key(const RowStarts&, NodeId, std::int64_t&) const { return KeyReader::IntRead::Other; }
    KeyReader::IntRead stored_int_key(const NodeStarts& in, NodeId start, std::int64_t& out) const {
        return key_readers_[0].read_stored_int(start, in.from_slot, graph_, out);
    }
    // The group in `table` of a start row whose one key is a String stored on a node, found from the text in
    // the node's record without making a value; none for every other key (see KeyReader::read_stored_text).
    std::optional<std::size_t> text_key_group(const RowStarts& in, std::size_t i, NodeId, GroupTable& table) const {
        return text_key_group(in.peek(i), table);
    }
    std::optional<std::size_t> text_key_group(const NodeStarts& in, std::size_t, NodeId start,
                                              GroupTable& table) const {
        if (key_readers_.size() != 1) return std::nullopt;
        std::string_view text;
        if (key_readers_[0].read_stored_text(start, in.from_slot, graph_, text) != KeyReader::IntRead::Int)
            return std::nullopt;
        return table.find_text(text);
    }
    std::optional<std::size_t> text_key_group(const Row& row, GroupTable& table) const {
        if (key_readers_.size() != 1) return std::nullopt;
        const std::optional<std::size_t> slot = key_readers_[0].stored_slot();
        if (!slot || *slot >= row.size() || row[*slot].tag() != SlotTag::NodeRef) return std::nullopt;
        std::string_view text;
        if (key_readers_[0].read_stored_text(row[*slot].as_node_ref(), *slot, graph_, text) != KeyReader::IntRead::Int)
            return std::nullopt;
        return table.find_text(text);
    }
    // The key of a scanned start row whose one key is its start node; none for every other key and row
    // (rows given as rows may repeat a start).
    bool keyed_by_start(const RowStarts&) const { return false; }
    bool keyed_by_start(const NodeStarts& in) const { return agg_.keys.size() == 1 && key_variable_slot_ == in.from_slot; }
    template <typename Starts>
    std::optional<Value> start_key(const Starts& in, NodeId start) const {
        if (!keyed_by_start(in)) return std::nullopt;
        return slot_to_value(Slot::node_ref(start));
    }
    bool counts_from(const RowStarts& in, std::size_t i) const { return counts_from(in.peek(i)); }
    bool counts_from(const NodeStarts&, std::size_t) const { return count_per_row_; }

    // The per-row counting path on the pool. One integer key goes through integer_counts_on_pool; other
    // keys (and none) are grouped per chunk, see grouped_counts_on_pool.
    template <typename Starts>
    CypherResult<void> counts_on_pool(Starts in, std::uint64_t threads) {
        PELMANOR_CHECK(outer_pretests_.members->fill_all());  // from here on the node tests only read
        if (key_readers_.size() == 1 && first_key_is_integer(in)) return integer_counts_on_pool(in, threads);
        return grouped_counts_on_pool(in, threads);
    }

    // The per-row counting path in chunks of chunk_starts() rows on the pool: every chunk counts its rows,
    // reads their stored keys and groups them in a table of its own, and the tables are merged here in chunk
    // order, so groups come out in the order of their first row as a serial run makes them. A chunk with a
    // row the pool cannot finish (its start is not a plain node reference, its count or a key read fails, a
    // key needs evaluating) is run here in its place, every row the ordinary way, so errors are the serial
    // run's.
    template <typename Starts>
    CypherResult<void> grouped_counts_on_pool(Starts& in, std::uint64_t threads) {
        const std::size_t n = in.size();
        const std::size_t k = key_readers_.size();
        const std::size_t chunk = chunk_starts();
        const std::size_t chunks = (n + chunk - 1) / chunk;
        std::vector<std::optional<GroupTable>> parts(chunks);
        std::vector<std::uint64_t> work(chunks, 0);
        std::atomic<bool> stopped{false};
        const StatementLimits limits = statement_limits();
        tbb::task_arena arena(static_cast<int>(threads));
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1), [&](const auto& range) {
                const WorkerLimitsScope scope(limits);
                std::vector<Value> key;
                for (std::size_t c = range.begin(); c < range.end(); ++c) {
                    // A chunk left here after a time-out is run again on the calling thread, which stops.
                    if (stopped.load(std::memory_order_relaxed) || !check_query_deadline()) {
                        stopped.store(true, std::memory_order_relaxed);
                        break;
                    }
                    const std::size_t begin = c * chunk, end = std::min(n, begin + chunk);
                    GroupTable table(k, specs_.specs.size());
                    std::uint64_t counted = 0;
                    bool finished = true;
                    for (std::size_t i = begin; i < end && finished; ++i) {
                        if (i + kAhead < end) {
                            if (auto ahead = in.start(i + kAhead)) prefetch_start(*ahead);
                        }
                        const std::optional<NodeId> start = in.start(i);
                        if (!start || !counts_from(in, i)) {
                            finished = false;
                            break;
                        }
                        auto n_matches = count_outer_matches(*start);
                        if (!n_matches) {
                            finished = false;
                            break;
                        }
                        if (*n_matches == 0) continue;
                        if (std::optional<Value> own = start_key(in, *start)) {
                            // A group of its own (see concat_parts).
                            for (AggAccumulator& acc : table.accumulators(table.append(std::move(*own))))
                                acc.n += *n_matches;
                            counted += *n_matches;
                            continue;
                        }
                        if (const std::optional<std::size_t> g = text_key_group(in, i, *start, table)) {
                            for (AggAccumulator& acc : table.accumulators(*g)) acc.n += *n_matches;
                            counted += *n_matches;
                            continue;
                        }
                        key.clear();
                        for (std::size_t j = 0; j < k && finished; ++j) {
                            std::optional<Value> v = stored_key(in, i, j, *start);
                            if (v) key.push_back(std::move(*v));
                            finished = v.has_value();
                        }
                        if (!finished) break;
                        const std::size_t g = k > 0 ? table.find(key) : 0;
                        for (AggAccumulator& acc : table.accumulators(g)) acc.n += *n_matches;
                        counted += *n_matches;
                    }
                    if (!finished) continue;
                    work[c] = counted;
                    parts[c].emplace(std::move(table));
                }
            });
        });
        const bool whole = std::all_of(parts.begin(), parts.end(), [](const auto& part) { return part.has_value(); });
        if (whole && keyed_by_start(in) && groups_.size() == 0) {
            for (std::size_t c = 0; c < chunks; ++c) work_ += work[c];
            concat_parts(parts, arena);
            return {};
        }
        for (std::size_t c = 0; c < chunks; ++c) {
            PELMANOR_CHECK(check_query_deadline());
            if (parts[c]) {
                work_ += work[c];
                merge_part(*parts[c]);
                parts[c].reset();
                continue;
            }
            for (std::size_t i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
                if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
                new_row();
                PELMANOR_CHECK(expand_outer(in.row(i)));
            }
        }
        return {};
    }

    // The per-row counting path for one integer key: the counts and the keys (as integers and null marks,
    // far smaller than values) are read on the pool, a block of rows at a time; the groups are then formed
    // on this thread in row order, so they come out as a serial run makes them. A row the pool cannot finish
    // (its start is not a plain node reference, its count or a key read fails, its key is not an integer or
    // needs evaluating) is done here in its place, the ordinary way, so errors are the serial run's.
    template <typename Starts>
    CypherResult<void> integer_counts_on_pool(Starts& in, std::uint64_t threads) {
        constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
        constexpr std::size_t kBlock = std::size_t{1} << 16;
        const std::size_t n = in.size();
        std::vector<std::uint64_t> counts(n, kUnknown);
        std::vector<std::int64_t> key_ints(n);
        std::vector<std::uint8_t> key_nulls(n);
        const auto key_value_of = [&](std::size_t i) {
            return key_nulls[i] != 0 ? Value() : Value::integer(key_ints[i]);
        };
        tbb::task_arena arena(static_cast<int>(threads));
        for (std::size_t block = 0; block < n; block += kBlock) {
            PELMANOR_CHECK(check_query_deadline());
            const std::size_t end = std::min(n, block + kBlock);
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(block, end, 512), [&](const auto& range) {
                    for (std::size_t i = range.begin(); i < range.end(); ++i) {
                        if (i + kAhead < range.end()) {
                            if (auto ahead = in.start(i + kAhead)) prefetch_start(*ahead);
                        }
                        const std::optional<NodeId> start = in.start(i);
                        if (!start || !counts_from(in, i)) continue;
                        auto c = count_outer_matches(*start);
                        if (!c) continue;
                        if (*c > 0) {
                            const KeyReader::IntRead in_place = stored_int_key(in, *start, key_ints[i]);
                            if (in_place == KeyReader::IntRead::Null) key_nulls[i] = 1;
                            if (in_place == KeyReader::IntRead::Other) {
                                const std::optional<Value> key = stored_key(in, i, 0, *start);
                                if (!key) continue;
                                if (key->is_null()) {
                                    key_nulls[i] = 1;
                                } else if (key->kind() == ValueKind::Integer) {
                                    key_ints[i] = key->as_int();
                                } else {
                                    continue;
                                }
                            }
                        }
                        counts[i] = *c;
                    }
                });
            });
        }
        // Keys read per row make at most one group per row; the room is capped. Room the groups never take
        // is address space only (its pages are never touched), while growing moves every key value made so
        // far, which costs much with a group per row.
        if (per_row_keys_) {
            const std::size_t room = std::min<std::size_t>(n, std::size_t{1} << 20);
            groups_.reserve(room, room);
        }
        PELMANOR_TRY(grouped, dense_integer_groups(counts, key_ints, key_nulls, arena));
        if (grouped) return {};
        for (std::size_t i = 0; i < n; ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            if (i + kAhead < n && counts[i + kAhead] != kUnknown && counts[i + kAhead] > 0)
                groups_.prefetch(key_value_of(i + kAhead));
            new_row();
            if (counts[i] == kUnknown) {
                PELMANOR_CHECK(expand_outer(in.row(i)));
                continue;
            }
            if (counts[i] == 0) continue;
            work_ += counts[i];
            key_buffer_.clear();
            key_buffer_.push_back(key_value_of(i));
            const std::size_t g = groups_.find(key_buffer_);
            for (AggAccumulator& acc : groups_.accumulators(g)) acc.n += counts[i];
        }
        return {};
    }

    // Merges a chunk's groups into the groups so far, as if its relationships had come after theirs (see
    // merge_accumulator); false where an aggregate cannot merge that way.
    bool merge_part(GroupTable& part) {
        for (std::size_t g = 0; g < part.size(); ++g) {
            std::span<AggAccumulator> to = groups_.accumulators(group_of_part(part, g));
            std::span<AggAccumulator> from = part.accumulators(g);
            for (std::size_t s = 0; s < specs_.specs.size(); ++s)
                if (!merge_accumulator(specs_.specs[s], to[s], std::move(from[s]))) return false;
        }
        return true;
    }

    // The group of the groups so far that group g of a part merges into, made (after the others) when new.
    std::size_t group_of_part(const GroupTable& part, std::size_t g) {
        const std::size_t keys = agg_.keys.size();
        if (keys == 0) return 0;
        key_buffer_.assign(part.key_values().begin() + static_cast<std::ptrdiff_t>(g * keys),
                           part.key_values().begin() + static_cast<std::ptrdiff_t>((g + 1) * keys));
        return groups_.find(key_buffer_);
    }

    // A column of the order hint: a key column or an aggregate (count) column, by its index.
    struct HintColumn {
        bool key = false;
        std::size_t index = 0;
        bool ascending = true;
    };

    // Groups the rows the pool counted by their integer (or null) key when the keys span a range of at most
    // about twice the rows: a table over the range stands in for the hash index, and keys that come in row
    // order (as a node's id property often does) are met in memory order. Groups are made in row order as
    // the ordinary loop makes them. Declines (false) unless the pool finished every row and no group exists.
    CypherResult<bool> dense_integer_groups(const std::vector<std::uint64_t>& counts,
                                            const std::vector<std::int64_t>& ints,
                                            const std::vector<std::uint8_t>& nulls, tbb::task_arena& arena) {
        constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
        constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
        const std::size_t n = counts.size();
        if (groups_.size() != 0 || n >= kNoGroup) return false;
        std::int64_t lo = std::numeric_limits<std::int64_t>::max();
        std::int64_t hi = std::numeric_limits<std::int64_t>::min();
        for (std::size_t i = 0; i < n; ++i) {
            if (counts[i] == kUnknown) return false;
            if (counts[i] == 0 || nulls[i] != 0) continue;
            lo = std::min(lo, ints[i]);
            hi = std::max(hi, ints[i]);
        }
        if (lo > hi) return false;  // no integer key at all
        const std::uint64_t range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
        if (range == 0 || range > 2 * static_cast<std::uint64_t>(n) + 1024) return false;
        if (hint_ && hint_->keep < n) {
            if (auto columns = hint_columns(key_slots(), item_slots())) {
                PELMANOR_CHECK(first_integer_groups(counts, ints, nulls, lo, range, *columns, arena));
                return true;
            }
        }
        std::vector<std::uint32_t> group_of_key(range, kNoGroup);
        std::optional<std::size_t> null_group;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % kDeadlineCheckRows == 0) PELMANOR_CHECK(check_query_deadline());
            if (counts[i] == 0) continue;
            work_ += counts[i];
            std::size_t g = 0;
            if (nulls[i] != 0) {
                if (!null_group) null_group = groups_.append(Value());
                g = *null_group;
            } else {
                std::uint32_t& slot = group_of_key[static_cast<std::uint64_t>(ints[i]) - static_cast<std::uint64_t>(lo)];
                if (slot == kNoGroup) slot = static_cast<std::uint32_t>(groups_.append(Value::integer(ints[i])));
                g = slot;
            }
            for (AggAccumulator& acc : groups_.accumulators(g)) acc.n += counts[i];
        }
        return true;
    }

    // The integer grouping under an order hint over the key and the counts, on the pool: every key's total
    // and first row are gathered in tables over the key range, and only the keys that can be among the first
    // `keep` in the hinted order become groups, in the order of their first rows (the order the full
    // grouping would make them in, so ties stay as they were). The rows of the keys left out could never be
    // handed out.
    CypherResult<void> first_integer_groups(const std::vector<std::uint64_t>& counts,
                                            const std::vector<std::int64_t>& ints,
                                            const std::vector<std::uint8_t>& nulls, std::int64_t lo,
                                            std::uint64_t range, const std::vector<HintColumn>& columns,
                                            tbb::task_arena& arena) {
        constexpr std::size_t kGrain = 4096;
        const std::size_t n = counts.size();
        // Per key: the rows' total, and one past the index of its first row (0: no row has the key). The
        // Null key keeps its own pair after the range.
        std::vector<std::uint64_t> total(range + 1, 0);
        std::vector<std::uint64_t> first(range + 1, 0);
        const auto index_of = [&](std::size_t i) {
            return nulls[i] != 0 ? range : static_cast<std::uint64_t>(ints[i]) - static_cast<std::uint64_t>(lo);
        };
        PELMANOR_CHECK(check_query_deadline());
        std::atomic<std::uint64_t> work{0};
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain), [&](const auto& r) {
                std::uint64_t block_work = 0;
                for (std::size_t i = r.begin(); i < r.end(); ++i) {
                    if (counts[i] == 0) continue;
                    block_work += counts[i];
                    const std::uint64_t k = index_of(i);
                    std::atomic_ref<std::uint64_t>(total[k]).fetch_add(counts[i], std::memory_order_relaxed);
                    std::atomic_ref<std::uint64_t> at(first[k]);
                    std::uint64_t seen = at.load(std::memory_order_relaxed);
                    while ((seen == 0 || seen > i + 1) &&
                           !at.compare_exchange_weak(seen, i + 1, std::memory_order_relaxed)) {
                    }
                }
                work.fetch_add(block_work, std::memory_order_relaxed);
            });
        });
        work_ += work.load();
        PELMANOR_CHECK(check_query_deadline());
        // The hinted order over keys, ties broken by the first row: a strict total order, so the head is the
        // same whichever way the keys are visited.
        const auto less = [&](std::uint64_t a, std::uint64_t b) {
            const bool a_null = a == range, b_null = b == range;
            for (const HintColumn& c : columns) {
                if (c.key) {
                    // Null sorts after every integer.
                    if (a_null && b_null) continue;
                    if (a_null != b_null) return c.ascending ? b_null : a_null;
                    if (a == b) continue;
                    return c.ascending ? a < b : a > b;
                }
                if (total[a] == total[b]) continue;
                return c.ascending ? total[a] < total[b] : total[a] > total[b];
            }
            return first[a] < first[b];
        };
        const std::size_t keep = static_cast<std::size_t>(hint_->keep);
        // The first `keep` keys of each block of the range, then of all blocks together.
        const auto head = [&](std::vector<std::uint64_t>& keys) {
            const std::vector<std::size_t> top =
                first_in_stable_order(keys.size(), keep, [&](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); });
            std::vector<std::uint64_t> out;
            out.reserve(top.size());
            for (std::size_t t : top) out.push_back(keys[t]);
            keys = std::move(out);
        };
        const std::size_t blocks = (range + 1 + kGrain - 1) / kGrain;
        std::vector<std::vector<std::uint64_t>> heads(blocks);
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& r) {
                for (std::size_t b = r.begin(); b < r.end(); ++b) {
                    std::vector<std::uint64_t>& keys = heads[b];
                    for (std::uint64_t k = b * kGrain; k < std::min<std::uint64_t>(range + 1, (b + 1) * kGrain); ++k)
                        if (first[k] != 0) keys.push_back(k);
                    head(keys);
                }
            });
        });
        std::vector<std::uint64_t> chosen;
        for (const std::vector<std::uint64_t>& h : heads) chosen.insert(chosen.end(), h.begin(), h.end());
        head(chosen);
        std::sort(chosen.begin(), chosen.end(), [&](std::uint64_t a, std::uint64_t b) { return first[a] < first[b]; });
        for (std::uint64_t k : chosen) {
            const bool null = k == range;
            const std::size_t g = groups_.append(null ? Value() : Value::integer(static_cast<std::int64_t>(
                                                                      static_cast<std::uint64_t>(lo) + k)));
            for (AggAccumulator& acc : groups_.accumulators(g)) acc.n += total[k];
        }
        return {};
    }

    // Whether the first row's key (read as the pool reads it) is an integer.
    template <typename Starts>
    bool first_key_is_integer(const Starts& in) const {
        if (in.size() == 0) return false;
        const std::optional<NodeId> start = in.start(0);
        if (!start) return false;
        const std::optional<Value> key = stored_key(in, 0, 0, *start);
        return key && key->kind() == ValueKind::Integer;
    }

    // When every conjunct of the filters is a label test on a new node, a condition on a new node alone, or
    // a conjunct that reads only cells the expansions do not write, the last are taken out and tested once
    // per input row, and the first two become tests of the new node (its labels, and its conditions answered
    // once per node): a candidate of a row on which a row conjunct is false or Null fails its filter
    // whatever the node's tests answer, and a candidate passes the stacked filters exactly when every
    // conjunct is true. An error is never hidden by the order: on any error the kernel declines and the row
    // path answers. The label lists are kept whenever the filters split this way.
    void take_row_conjuncts() {
        NameSet written;
        written.insert(shape_.outer->rel);
        written.insert(shape_.outer->to);
        if (shape_.inner != nullptr) {
            written.insert(shape_.inner->rel);
            written.insert(shape_.inner->to);
        }
        std::vector<const Expr*> taken;
        // The conjuncts of the filters over one expansion; false when one fits none of the three kinds.
        const auto split = [&](const std::vector<const Expr*>& filters, const std::string& node,
                               std::vector<std::string>& labels, std::vector<const Expr*>& conditions) {
            for (const Expr* f : filters) {
                for (const Expr* c : and_conjuncts(*f)) {
                    if (auto label = label_test_on(*c, node)) {
                        labels.push_back(std::move(*label));
                        continue;
                    }
                    if (!is_pure(*c)) return false;
                    NameSet reads;
                    collect_expr_variables(*c, reads);
                    if (!reads.empty() && std::all_of(reads.begin(), reads.end(),
                                                      [&](const std::string& n) { return n == node; })) {
                        conditions.push_back(c);
                        continue;
                    }
                    for (const std::string& n : reads)
                        if (written.contains(n)) return false;
                    taken.push_back(c);
                }
            }
            return true;
        };
        std::vector<std::string> middle_labels;
        std::vector<const Expr*> middle_conditions;
        if (shape_.inner != nullptr && !split(middle_filters_, shape_.inner->to, middle_labels, middle_conditions))
            return;
        std::vector<std::string> outer_labels;
        std::vector<const Expr*> outer_conditions;
        if (!split(outer_filters_, shape_.outer->to, outer_labels, outer_conditions)) return;
        outer_labels_ = std::move(outer_labels);
        middle_labels_ = std::move(middle_labels);
        outer_conditions_ = std::move(outer_conditions);
        middle_conditions_ = std::move(middle_conditions);
        row_conjuncts_ = std::move(taken);
    }

    // The label tests on the new node that lead the first filter: answered from the node, they give what
    // the evaluation gives. When they make up the whole first filter, that filter needs no evaluation.
    struct LabelPretests {
        std::vector<std::optional<InternId>> labels;
        bool whole_first = false;
        // Answers the tests of `labels`; shared by the kernel's copies on the pool, which only read it.
        std::shared_ptr<LabelMembership> members;
    };

    static bool never_used(const LabelPretests& pre) {
        return std::any_of(pre.labels.begin(), pre.labels.end(), [](const auto& l) { return !l.has_value(); });
    }

    LabelPretests pretests(const std::vector<const Expr*>& filters, const std::string& variable) const {
        LabelPretests out;
        if (filters.empty()) return out;
        out.labels = label_ids(leading_label_tests(*filters.front(), variable, &out.whole_first), graph_);
        return out;
    }

    // The leading filters over an expansion that test nothing but its relationship (besides the new node's
    // labels, which its pre-tests answer first), for answering from one bitmap over the relationships when
    // the starts are many (see test_relationships_once): their conditions, in order, are the bitmap's.
    struct RelationshipFilters {
        std::shared_ptr<RelationshipBitmaps> bits;
        std::vector<const Expr*> conditions;
        std::size_t end = 0;  // the filters before it are the bitmap's
        bool ready = false;   // filled

        // Whether the bitmap stands for the leading filters on relationship e (it holds e).
        bool answers(std::uint64_t e) const { return ready && e / 64 < bits->bits(0).size(); }
    };

    RelationshipFilters relationship_filters(const Plan::Expand& hop, const ExpandSlots& slots,
                                             const std::vector<const Expr*>& filters, const LabelPretests& pre,
                                             const std::vector<std::string>& type_names) const {
        RelationshipFilters out;
        RelationshipBitmaps::Hop bitmap_hop;
        bitmap_hop.slot = slots.rel;
        if (!type_names.empty()) {
            bitmap_hop.types.emplace();
            for (const std::string& t : type_names)
                if (auto id = graph_.interner().lookup(t)) bitmap_hop.types->push_back(*id);
        }
        std::size_t end = pre.whole_first ? 1 : 0;
        for (; end < filters.size(); ++end) {
            std::vector<const Expr*> conditions;
            bool covered = true;
            for (const Expr* c : and_conjuncts(*filters[end])) {
                if (auto label = label_test_on(*c, hop.to)) {
                    // Answered by the pre-tests only when the filter is the first (see pretests).
                    const auto id = graph_.interner().lookup(*label);
                    covered = end == 0 && std::find(pre.labels.begin(), pre.labels.end(), id) != pre.labels.end();
                } else {
                    NameSet reads;
                    collect_expr_variables(*c, reads);
                    covered = is_pure(*c) && reads.size() == 1 && reads.contains(hop.rel);
                    conditions.push_back(c);
                }
                if (!covered) break;
            }
            if (!covered) break;
            bitmap_hop.conditions.insert(bitmap_hop.conditions.end(), conditions.begin(), conditions.end());
        }
        if (bitmap_hop.conditions.empty()) return out;
        out.end = end;
        out.conditions = bitmap_hop.conditions;
        out.bits = std::make_shared<RelationshipBitmaps>(graph_, &frame_,
                                                         std::vector<RelationshipBitmaps::Hop>{std::move(bitmap_hop)});
        return out;
    }

    // Tests every relationship against the leading filters that read it alone, once per expansion, into a
    // bitmap, when `starts` start nodes are many enough for that to pay (an eighth of the node ids); the
    // expansion then reads the bitmap in place of those filters. A condition that fails with an error on
    // some relationship leaves the filters to the rows, which meet only the relationships they expand.
    CypherResult<void> test_relationships_once(std::size_t starts) {
        if (starts < graph_.next_node_id() / 8) return {};
        for (RelationshipFilters* f : {&outer_rels_, &inner_rels_}) {
            if (!f->bits || f->ready) continue;
            PELMANOR_TRY(filled, f->bits->fill());
            f->ready = filled;
        }
        return {};
    }

    // The filters on the row as it stands: the label pre-tests answered from the node, then every predicate
    // in order until one is not true, as the stacked filters would answer.
    // `first`: the filters before it are answered already (see RelationshipFilters).
    CypherResult<bool> passes(const Row& row, NodeId node, LabelPretests& pre,
                              std::vector<CompiledPredicate>& filters, std::size_t first = 0) {
        if (!pre.members->empty()) {
            PELMANOR_TRY(has, pre.members->test(node));
            if (!has) return false;
        }
        for (std::size_t i = std::max<std::size_t>(first, pre.whole_first ? 1 : 0); i < filters.size(); ++i) {
            PELMANOR_TRY(holds, filters[i].holds(row, graph_, frame_));
            if (!holds) return false;
        }
        return true;
    }

    CypherResult<void> tick() {
        if (++work_ % kDeadlineCheckRows == 0) return check_query_deadline();
        return {};
    }

    CypherResult<void> expand_inner(Row& row) {
        PELMANOR_TRY(loaded, expansion_candidates(row.slots(), *shape_.inner, inner_slots_, inner_types_, graph_,
                                                  inner_bound_, inner_candidates_));
        if (!loaded) return {};
        // The outer expansion sees the input row's cells of its own variables for every inner relationship.
        const Slot saved_rel = row[outer_slots_.rel];
        const Slot saved_to = row[outer_slots_.to];
        inner_seen_.clear();
        // The middle nodes' tallies lie anywhere in memory: their places are fetched a few candidates ahead
        // (the first ones at once), and their runs once the places are in.
        constexpr std::size_t kPlacesAhead = 8;
        constexpr std::size_t kRunsAhead = 3;
        const std::size_t candidates = inner_candidates_.size();
        if (ends_tally_)
            for (std::size_t i = 0; i < std::min(candidates, kPlacesAhead); ++i)
                ends_tally_->prefetch_place(inner_candidates_[i].neighbor);
        for (std::size_t i = 0; i < candidates; ++i) {
            const AdjacentEdgeRecord& c = inner_candidates_[i];
            if (ends_tally_) {
                if (i + kPlacesAhead < candidates) ends_tally_->prefetch_place(inner_candidates_[i + kPlacesAhead].neighbor);
                if (i + kRunsAhead < candidates) ends_tally_->prefetch_runs(inner_candidates_[i + kRunsAhead].neighbor);
            }
            PELMANOR_CHECK(tick());
            if (c.source == c.target && !inner_seen_.insert(c.edge).second) continue;
            if (!inner_bound_.empty() && inner_bound_.contains(c.edge)) continue;
            row[outer_slots_.rel] = saved_rel;
            row[outer_slots_.to] = saved_to;
            row[inner_slots_.rel] = Slot::edge_ref(c.edge, c.edge_type, c.source, c.target);
            row[inner_slots_.to] = Slot::node_ref(c.neighbor);
            std::size_t first = 0;
            if (inner_rels_.answers(c.edge)) {
                if (!inner_rels_.bits->holds(0, c.edge)) continue;
                first = inner_rels_.end;
            }
            PELMANOR_TRY(ok, passes(row, c.neighbor, middle_pretests_, middle_compiled_, first));
            if (ok) PELMANOR_CHECK(expand_outer(row));
        }
        return {};
    }

    // The relationships the outer expansion accepts from a node, counted on the adjacency lists as they
    // are: every entry of a wanted type whose other end passes the label tests. Both directions count a
    // self-loop once (it sits in both lists of its node).
    CypherResult<std::uint64_t> count_outer_matches(NodeId node) {
        const Direction dir = shape_.outer->direction;
        auto degree = graph_.degree(node, dir);  // also the existence check
        if (!degree) return cypher_fail(CypherError(std::move(degree.error())));
        if (!start_paths_.empty())
            return node < start_paths_.size() ? static_cast<std::uint64_t>(start_paths_[node]) : 0;
        if (!outer_types_.empty() && outer_type_ids_.empty()) return std::uint64_t{0};
        // Types that name every type of the graph test nothing either.
        const bool every_type = outer_types_.empty() || outer_types_every_type_;
        // A label every node carries tests nothing: the count is the number of entries of the types.
        const bool labels = !outer_pretests_.members->empty() && !outer_pretests_.members->all_nodes();
        const std::optional<InternId> one_type =
            outer_type_ids_.size() == 1 ? std::optional<InternId>(outer_type_ids_[0]) : std::nullopt;
        std::uint64_t n = 0;
        // The filters answered by the relationships' bitmap (every filter, when it is filled here): an
        // entry counts when its bit is set. The bitmap covers every relationship of the view.
        const RelationshipBitmaps* bits = outer_rels_.ready ? outer_rels_.bits.get() : nullptr;
        if (!labels && (every_type || one_type)) {
            // Only the type, the self-loop and the bitmap tell entries apart: a branch-free count.
            const InternId type = one_type.value_or(0);
            const auto tally = [&](std::span<const AdjacencyEntry> list, bool skip_self) {
                if (every_type && !skip_self && bits == nullptr) {
                    n += list.size();
                    return;
                }
                std::uint64_t m = 0;
                for (const AdjacencyEntry& e : list)
                    m += static_cast<std::uint64_t>((every_type || e.edge_type == type) &&
                                                    !(skip_self && NodeId{e.neighbor} == node) &&
                                                    (bits == nullptr || bits->holds(0, e.edge)));
                n += m;
            };
            if (dir != Direction::Incoming) tally(graph_.out_adjacency(node), false);
            if (dir != Direction::Outgoing) tally(graph_.in_adjacency(node), dir == Direction::Both);
            return n;
        }
        const auto count = [&](std::span<const AdjacencyEntry> list, bool skip_self) -> CypherResult<void> {
            for (const AdjacencyEntry& e : list) {
                if (one_type) {
                    if (e.edge_type != *one_type) continue;
                } else if (!every_type && std::find(outer_type_ids_.begin(), outer_type_ids_.end(),
                                                    e.edge_type) == outer_type_ids_.end()) {
                    continue;
                }
                if (skip_self && NodeId{e.neighbor} == node) continue;
                if (bits != nullptr && !bits->holds(0, e.edge)) continue;
                if (labels) {
                    PELMANOR_TRY(has, outer_pretests_.members->test(e.neighbor));
                    if (!has) continue;
                }
                ++n;
            }
            return {};
        };
        if (dir != Direction::Incoming) PELMANOR_CHECK(count(graph_.out_adjacency(node), false));
        if (dir != Direction::Outgoing) PELMANOR_CHECK(count(graph_.in_adjacency(node), dir == Direction::Both));
        return n;
    }

    // Starts fetching what counting from this node reads: its record and the head of its adjacency lists
    // (input rows seldom come in the order the lists lie in memory).
    void prefetch_start(NodeId node) const {
        graph_.prefetch_node(node);
        const Direction dir = shape_.outer->direction;
        if (dir != Direction::Incoming) {
            const auto list = graph_.out_adjacency(node);
            if (!list.empty()) __builtin_prefetch(list.data());
        }
        if (dir != Direction::Outgoing) {
            const auto list = graph_.in_adjacency(node);
            if (!list.empty()) __builtin_prefetch(list.data());
        }
    }

    // The aggregates when each is a count of rows, count(DISTINCT) of the start node, or count, sum, avg,
    // min or max of a property of the start, the middle or the end node, none DISTINCT, and each item is
    // one call; none otherwise. `nodes`: the start, middle and end node's variables (none: any variable).
    // Only the aggregates of a property are listed with it.
    std::optional<StartAggregates> start_aggregates(
        std::optional<std::array<const std::string*, 3>> nodes = std::nullopt) const {
        for (const AggItemPlan& item : specs_.items)
            if (item.rewritten) return std::nullopt;
        StartAggregates out;
        for (const AggSpec& s : specs_.specs) {
            EndNodeAggregate a{s.kind, std::nullopt};
            StartAggregates::At at = StartAggregates::At::Start;
            if (s.kind == AggSpecKind::CountDistinct) {
                const auto* var = s.arg != nullptr ? s.arg->as<Expr::Variable>() : nullptr;
                if (var == nullptr || (nodes && var->name != *(*nodes)[0])) return std::nullopt;
            } else if (s.kind != AggSpecKind::CountRows) {
                const auto* prop = s.arg != nullptr ? s.arg->as<Expr::Property>() : nullptr;
                const auto* var = prop != nullptr ? prop->base->as<Expr::Variable>() : nullptr;
                if (s.distinct || s.kind == AggSpecKind::Collect || var == nullptr) return std::nullopt;
                if (nodes) {
                    const auto* named = std::find_if(nodes->begin(), nodes->end(),
                                                     [&](const std::string* n) { return *n == var->name; });
                    if (named == nodes->end()) return std::nullopt;
                    at = std::array{StartAggregates::At::Start, StartAggregates::At::Middle,
                                    StartAggregates::At::End}[named - nodes->begin()];
                }
                a.property = prop->key;
            }
            out.aggregates.push_back(std::move(a));
            out.at.push_back(at);
        }
        return out;
    }

    CypherResult<void> count_outer(const Row& row) {
        auto start = row_node_id(row.slots(), outer_slots_.from);
        if (!start) {
            if (row[outer_slots_.from].is_null()) return {};
            return cypher_fail(std::move(start.error()));
        }
        PELMANOR_TRY(n, count_outer_matches(*start));
        const std::uint64_t before = work_;
        work_ += n;
        if (work_ / kDeadlineCheckRows != before / kDeadlineCheckRows) PELMANOR_CHECK(check_query_deadline());
        if (n == 0) return {};
        PELMANOR_TRY(g, group_of(row));
        std::span<AggAccumulator> accs = groups_.accumulators(g);
        for (std::size_t k = 0; k < accs.size(); ++k) {
            // count(DISTINCT) of the start node (see start_aggregates): the start, once.
            if (specs_.specs[k].kind == AggSpecKind::CountDistinct)
                accumulate(specs_.specs[k], accs[k], Value::node_ref(*start));
            else if (start_aggregates_)
                start_aggregates_->add_to(k, *start, static_cast<std::int64_t>(n), accs[k]);
            else
                accs[k].n += n;
        }
        return {};
    }

    // Whether the row's outer expansion is counted per row: its end node is not bound already.
    bool counts_from(const Row& row) const {
        const SlotTag to = row[outer_slots_.to].tag();
        return count_per_row_ && to != SlotTag::NodeRef && to != SlotTag::Boxed;
    }

    CypherResult<void> expand_outer(Row& row) {
        if (counts_from(row)) return count_outer(row);
        if (ends_tally_) {
            PELMANOR_TRY(counted, count_outer_by_ends(row));
            if (counted) return {};
        }
        if (direct_outer_) {
            const SlotTag to = row[outer_slots_.to].tag();
            // The one relationship the expansion keeps clear of, when it is one (a list takes the generic
            // loop), and its id fits the 32 bits an adjacency entry holds.
            std::optional<EdgeId> bound;
            bool direct = to != SlotTag::NodeRef && to != SlotTag::Boxed;
            if (direct && !outer_slots_.unique.empty()) {
                const Slot& held = row[outer_slots_.unique[0]];
                if (held.tag() == SlotTag::EdgeRef)
                    bound = held.edge_id();
                else
                    direct = held.is_null();
                direct = direct && (!bound || *bound >> 32 == 0);
            }
            if (direct) return expand_outer_direct(row, bound);
        }
        PELMANOR_TRY(loaded, expansion_candidates(row.slots(), *shape_.outer, outer_slots_, outer_types_, graph_,
                                                  outer_bound_, outer_candidates_));
        if (!loaded) return {};
        outer_seen_.clear();
        // What the candidates' far ends are looked up in (kept values, shared key numbers, the records of
        // arguments read every time) is fetched a few candidates ahead, the first ones at once: the far ends
        // lie anywhere in memory.
        const bool fetch_kept = std::any_of(node_args_.begin(), node_args_.end(),
                                            [](const std::optional<NodeInts>& kept) { return kept && kept->arrays; });
        const bool fetch_texts = std::any_of(far_texts_.begin(), far_texts_.end(),
                                             [](const std::optional<FarText>& text) { return text && text->outer; });
        const bool fetch_ahead = fetch_kept || fetch_texts || shared_keys_ || fetch_records_;
        const auto fetch = [&](std::size_t i) {
            const NodeId far = outer_candidates_[i].neighbor;
            for (const std::optional<NodeInts>& kept : node_args_)
                if (kept) kept->prefetch(far);
            for (const std::optional<FarText>& text : far_texts_)
                if (text && text->outer) text->reader.prefetch(far);
            if (shared_keys_ && far < shared_keys_->nodes) __builtin_prefetch(&shared_keys_->key_of_node[far]);
            if (fetch_records_) graph_.prefetch_node(far);
        };
        if (fetch_ahead)
            for (std::size_t i = 0; i < std::min(kAhead, outer_candidates_.size()); ++i) fetch(i);
        for (std::size_t i = 0; i < outer_candidates_.size(); ++i) {
            const AdjacentEdgeRecord& c = outer_candidates_[i];
            if (fetch_ahead && i + kAhead < outer_candidates_.size()) fetch(i + kAhead);
            PELMANOR_CHECK(tick());
            if (c.source == c.target && !outer_seen_.insert(c.edge).second) continue;
            if (!outer_bound_.empty() && outer_bound_.contains(c.edge)) continue;
            row[outer_slots_.rel] = Slot::edge_ref(c.edge, c.edge_type, c.source, c.target);
            row[outer_slots_.to] = Slot::node_ref(c.neighbor);
            PELMANOR_TRY(ok, passes(row, c.neighbor, outer_pretests_, outer_compiled_));
            if (!ok) continue;
            PELMANOR_TRY(g, group_of(row));
            std::span<AggAccumulator> accs = groups_.accumulators(g);
            for (std::size_t k = 0; k < specs_.specs.size(); ++k) {
                const AggSpec& spec = specs_.specs[k];
                if (spec.kind == AggSpecKind::CountRows) {
                    ++accs[k].n;
                    continue;
                }
                if (distinct_far_text(k, c.neighbor, row, accs[k])) continue;
                PELMANOR_TRY(v, read_arg(k, row));
                accumulate(spec, accs[k], std::move(v));
            }
        }
        return {};
    }

    // The outer expansion of a row whose new node is not bound yet, read in place from the start node's
    // adjacency lists, for an expansion that keeps clear of one relationship at most (`bound`) and does not
    // end on its own start node (see direct_outer_): no other candidate can be bound already, and the only
    // relationship two entries stand for is a self-loop under Both, in both lists of its node, whose outgoing
    // entry is met first. The candidates come in the order the generic loop takes them: per wanted type, the outgoing
    // entries, then the incoming ones. Arguments kept per node (see NodeInts) are taken from their cells,
    // integers without making a value.
    CypherResult<void> expand_outer_direct(Row& row, std::optional<EdgeId> bound = std::nullopt) {
        auto start = row_node_id(row.slots(), outer_slots_.from);
        if (!start) {
            if (row[outer_slots_.from].is_null()) return {};
            return cypher_fail(std::move(start.error()));
        }
        const NodeId node = *start;
        const Direction dir = shape_.outer->direction;
        // The degree read is the existence check, as the generic loop makes it.
        if (auto degree = graph_.degree(node, dir); !degree) return cypher_fail(CypherError(std::move(degree.error())));
        const bool test_node = !outer_pretests_.members->empty() && !outer_pretests_.members->all_nodes();
        const std::size_t specs = specs_.specs.size();
        // Counting only, with keys fixed per row and every filter answered by the relationships' bitmap: a
        // list adds the number of its entries whose bit is set, without visiting them one by one.
        const bool count_bits = !test_node && per_row_keys_ && specs_.only_row_counts() &&
                                outer_rels_.ready && outer_rels_.end == outer_compiled_.size();
        // Keys fixed per row, no filter left beyond the new node's labels and the relationships' bitmap, and
        // every aggregate a count of rows or a relationship's value from a column: a list may be taken whole
        // (see take_whole_list).
        const std::size_t first_filter = outer_pretests_.whole_first ? 1 : 0;
        const bool whole_lists =
            per_row_keys_ && !rel_args_.empty() &&
            (outer_compiled_.size() <= first_filter || (outer_rels_.ready && outer_rels_.end == outer_compiled_.size())) &&
            std::all_of(specs_.specs.begin(), specs_.specs.end(), [&](const AggSpec& spec) {
                const std::size_t k = static_cast<std::size_t>(&spec - specs_.specs.data());
                return spec.kind == AggSpecKind::CountRows || (k < rel_args_.size() && (rel_args_[k].out || rel_args_[k].in));
            });
        const auto visit = [&](std::span<const AdjacencyEntry> list, bool outgoing,
                               std::optional<InternId> type) -> CypherResult<void> {
            const bool skip_self = !outgoing && dir == Direction::Both;
            const std::size_t n = list.size();
            if (count_bits && std::all_of(list.begin(), list.end(), [&](const AdjacencyEntry& e) {
                    return outer_rels_.answers(e.edge);
                })) {
                std::uint64_t m = 0;
                for (const AdjacencyEntry& e : list)
                    m += static_cast<std::uint64_t>((!type || e.edge_type == *type) &&
                                                    !(skip_self && NodeId{e.neighbor} == node) &&
                                                    !(bound && e.edge == *bound) && outer_rels_.bits->holds(0, e.edge));
                if (m == 0) return {};
                const std::uint64_t before = work_;
                work_ += m;
                if (work_ / kDeadlineCheckRows != before / kDeadlineCheckRows) PELMANOR_CHECK(check_query_deadline());
                PELMANOR_TRY(g, group_of(row));
                for (AggAccumulator& acc : groups_.accumulators(g)) acc.n += m;
                return {};
            }
            if (fetch_cells_) {
                for (std::size_t j = 0; j < std::min(n, kAhead); ++j) prefetch_cells(list[j].neighbor);
            }
            // Where the list's values of relationship arguments are, per spec (see fill_relationship_args).
            rel_at_.assign(rel_args_.size(), std::nullopt);
            for (std::size_t k = 0; k < rel_args_.size(); ++k)
                if (const auto& column = outgoing ? rel_args_[k].out : rel_args_[k].in)
                    rel_at_[k] = column->list_at(node, n);
            if (whole_lists) {
                PELMANOR_TRY(taken, take_whole_list(row, node, list, outgoing, type, bound, skip_self, test_node));
                if (taken) return {};
            }
            for (std::size_t j = 0; j < n; ++j) {
                const AdjacencyEntry& e = list[j];
                if (fetch_cells_ && j + kAhead < n) prefetch_cells(list[j + kAhead].neighbor);
                if (type && e.edge_type != *type) continue;
                const NodeId far = e.neighbor;
                if (skip_self && far == node) continue;
                PELMANOR_CHECK(tick());
                if (bound && e.edge == *bound) continue;
                // The row takes the relationship and its far node only when something reads them there.
                bool written = false;
                const auto write = [&] {
                    if (written) return;
                    // With where it stands in the node's list, for the reads of its properties.
                    row[outer_slots_.rel].set_edge_ref(e.edge, e.edge_type, outgoing ? node : far,
                                                       outgoing ? far : node,
                                                       Slot::ListEntry{j, outgoing});
                    row[outer_slots_.to] = Slot::node_ref(far);
                    written = true;
                };
                if (test_node) {
                    PELMANOR_TRY(has, outer_pretests_.members->test(far));
                    if (!has) continue;
                }
                // The leading filters on the relationship alone, from their bitmap when it holds the entry.
                std::size_t f = outer_pretests_.whole_first ? 1 : 0;
                if (outer_rels_.answers(e.edge)) {
                    if (!outer_rels_.bits->holds(0, e.edge)) continue;
                    f = outer_rels_.end;
                }
                bool ok = true;
                if (f < outer_compiled_.size()) write();
                for (; f < outer_compiled_.size() && ok; ++f) {
                    if (outer_compare_[f] && (outer_compare_[f]->numbers || outer_compare_[f]->integers)) {
                        PELMANOR_TRY(answer, ends_compare(f, row, far));
                        if (answer) {
                            ok = *answer;
                            continue;
                        }
                    }
                    PELMANOR_TRY(holds, outer_compiled_[f].holds(row, graph_, frame_));
                    ok = holds;
                }
                if (!ok) continue;
                std::optional<std::size_t> g = known_group(far);
                if (!g) {
                    write();
                    PELMANOR_TRY(found, group_of(row));
                    g = found;
                }
                std::span<AggAccumulator> accs = groups_.accumulators(*g);
                for (std::size_t k = 0; k < specs; ++k) {
                    const AggSpec& spec = specs_.specs[k];
                    if (spec.kind == AggSpecKind::CountRows) {
                        ++accs[k].n;
                        continue;
                    }
                    if (!rel_at_.empty() && rel_at_[k]) {
                        const RelationshipNumbers& column = outgoing ? *rel_args_[k].out : *rel_args_[k].in;
                        const std::size_t at = *rel_at_[k] + j;
                        switch (column.kind(at)) {
                            case RelationshipNumbers::Kind::Absent:
                                continue;  // Null
                            case RelationshipNumbers::Kind::Integer:
                                accumulate_integer(spec, accs[k], column.integer(at));
                                continue;
                            case RelationshipNumbers::Kind::Float:
                                accumulate_float(spec, accs[k], column.real(at));
                                continue;
                            case RelationshipNumbers::Kind::Other:
                                break;
                        }
                    }
                    if (distinct_far_text(k, far, row, accs[k])) continue;
                    if (const std::optional<NodeInts>& kept = node_args_[k]; kept && kept->arrays && far < kept->arrays->nodes) {
                        const std::int64_t cell = kept->arrays->cells[far].load(std::memory_order_relaxed);
                        if (kept->presence) {
                            if (cell != NodeInts::kUnread) {
                                accs[k].n += static_cast<std::uint64_t>(cell);
                                continue;
                            }
                        } else if (cell == NodeInts::kNull) {
                            continue;  // a Null argument changes no aggregate but count(*)
                        } else if (cell > NodeInts::kNull) {
                            accumulate_integer(spec, accs[k], cell);
                            continue;
                        }
                    }
                    write();
                    PELMANOR_TRY(v, read_arg(k, row));
                    accumulate(spec, accs[k], std::move(v));
                }
            }
            return {};
        };
        const auto visit_type = [&](std::optional<InternId> type) -> CypherResult<void> {
            if (dir != Direction::Incoming) PELMANOR_CHECK(visit(graph_.out_adjacency(node), true, type));
            if (dir != Direction::Outgoing) PELMANOR_CHECK(visit(graph_.in_adjacency(node), false, type));
            return {};
        };
        if (outer_types_.empty()) return visit_type(std::nullopt);
        for (const InternId type : direct_type_ids_) PELMANOR_CHECK(visit_type(type));
        return {};
    }

    // Takes a start node's list at once, where expand_outer_direct allows it (`whole_lists`) and every
    // aggregate that reads a relationship finds the list in a column of one kind of number: the entries that
    // pass are picked in one pass, and each aggregate then takes their values in list order, as the rows
    // would feed them one by one. False, with nothing taken, where the list must go entry by entry.
    CypherResult<bool> take_whole_list(const Row& row, NodeId node, std::span<const AdjacencyEntry> list,
                                       bool outgoing, std::optional<InternId> type, std::optional<EdgeId> bound,
                                       bool skip_self, bool test_node) {
        for (std::size_t k = 0; k < specs_.specs.size(); ++k) {
            if (specs_.specs[k].kind == AggSpecKind::CountRows) continue;
            const auto& column = outgoing ? rel_args_[k].out : rel_args_[k].in;
            if (!column || !rel_at_[k] || !column->only_kind()) return false;
        }
        const bool by_bitmap = outer_compiled_.size() > (outer_pretests_.whole_first ? 1 : 0);
        if (by_bitmap && !std::all_of(list.begin(), list.end(), [&](const AdjacencyEntry& e) {
                return outer_rels_.answers(e.edge);
            }))
            return false;
        picks_.clear();
        std::uint64_t met = 0;
        for (std::size_t j = 0; j < list.size(); ++j) {
            const AdjacencyEntry& e = list[j];
            if (type && e.edge_type != *type) continue;
            if (skip_self && NodeId{e.neighbor} == node) continue;
            ++met;
            if (bound && e.edge == *bound) continue;
            if (test_node) {
                PELMANOR_TRY(has, outer_pretests_.members->test(e.neighbor));
                if (!has) continue;
            }
            if (by_bitmap && !outer_rels_.bits->holds(0, e.edge)) continue;
            picks_.push_back(static_cast<std::uint32_t>(j));
        }
        const std::uint64_t before = work_;
        work_ += met;
        if (work_ / kDeadlineCheckRows != before / kDeadlineCheckRows) PELMANOR_CHECK(check_query_deadline());
        if (picks_.empty()) return true;
        PELMANOR_TRY(g, group_of(row));
        std::span<AggAccumulator> accs = groups_.accumulators(g);
        for (std::size_t k = 0; k < specs_.specs.size(); ++k) {
            const AggSpec& spec = specs_.specs[k];
            if (spec.kind == AggSpecKind::CountRows) {
                accs[k].n += picks_.size();
                continue;
            }
            const RelationshipNumbers& column = outgoing ? *rel_args_[k].out : *rel_args_[k].in;
            const std::size_t at = *rel_at_[k];
            if (*column.only_kind() == RelationshipNumbers::Kind::Integer) {
                integers_.clear();
                for (const std::uint32_t j : picks_) integers_.push_back(column.integer(at + j));
                accumulate_integers(spec, accs[k], integers_);
            } else {
                floats_.clear();
                for (const std::uint32_t j : picks_) floats_.push_back(column.real(at + j));
                accumulate_floats(spec, accs[k], floats_);
            }
        }
        return true;
    }

    // Starts fetching the kept cells of the far ends of a start node's first relationships.
    void prefetch_far_cells(NodeId node) const {
        constexpr std::size_t kMost = 32;
        const Direction dir = shape_.outer->direction;
        const auto fetch = [&](std::span<const AdjacencyEntry> list) {
            for (std::size_t j = 0; j < std::min(list.size(), kMost); ++j) prefetch_cells(list[j].neighbor);
        };
        if (dir != Direction::Incoming) fetch(graph_.out_adjacency(node));
        if (dir != Direction::Outgoing) fetch(graph_.in_adjacency(node));
    }

    // Starts fetching the kept cells of a far end and its shared key, and its record while a cell may still
    // need it.
    void prefetch_cells(NodeId far) const {
        if (shared_keys_ && far < shared_keys_->nodes) __builtin_prefetch(&shared_keys_->key_of_node[far]);
        bool record = false;
        for (const std::optional<NodeInts>& kept : node_args_) {
            if (!kept) continue;
            kept->prefetch(far);
            record = record || !kept->arrays || !kept->arrays->filled;
        }
        for (const std::optional<FarText>& text : far_texts_)
            if (text && text->outer) text->reader.prefetch(far);
        if (record) graph_.prefetch_node(far);
    }

    // The group of the row in hand whose outer new node is `far`, where what was found before tells it
    // without reading the row: keys of the row alone once found for it, or the node's shared key beside the
    // row's part of the keys once their group in this chunk is known. None otherwise (group_of finds it).
    std::optional<std::size_t> known_group(NodeId far) const {
        if (agg_.keys.empty()) return std::size_t{0};
        if (per_row_keys_) return row_group_;
        if (!shared_keys_ || node_key_parts_.empty() || far >= shared_keys_->nodes) return std::nullopt;
        const std::uint32_t key = shared_keys_->key_of_node[far].load(std::memory_order_acquire);
        if (key == kNoGroup) return std::nullopt;
        if (row_key_parts_.empty()) {
            if (key < chunk_group_of_key_.size() && chunk_group_of_key_[key] != kNoGroup)
                return std::size_t{chunk_group_of_key_[key]};
            return std::nullopt;
        }
        if (!row_part_ || *row_part_ >= pair_table_.size()) return std::nullopt;
        const std::vector<std::uint32_t>& of_row = pair_table_[*row_part_];
        if (key < of_row.size() && of_row[key] != kNoGroup) return std::size_t{of_row[key]};
        return std::nullopt;
    }

    CypherResult<std::size_t> group_of(const Row& row) {
        if (agg_.keys.empty()) return std::size_t{0};
        if (per_row_keys_ && row_group_) return *row_group_;
        if (!node_key_parts_.empty() && shared_keys_ && row[outer_slots_.to].tag() == SlotTag::NodeRef)
            return shared_key_group(row, row[outer_slots_.to].as_node_ref());
        // (A worker of a graph too large for the shared keys keeps no table of groups per node id.)
        if (node_keys_ && !worker_ && row[outer_slots_.to].tag() == SlotTag::NodeRef) {
            const NodeId node = row[outer_slots_.to].as_node_ref();
            if (node_group_.empty()) node_group_.assign(graph_.next_node_id(), kNoGroup);
            if (node < node_group_.size() && node_group_[node] != kNoGroup) return std::size_t{node_group_[node]};
            PELMANOR_TRY(g, find_group(row));
            if (node < node_group_.size() && g < kNoGroup) {
                node_group_[node] = static_cast<std::uint32_t>(g);
                node_group_noted_.push_back(node);
            }
            return g;
        }
        return find_group(row);
    }

    // The group of the row's outer new node, whose key is read once for the whole run on the pool (see
    // SharedNodeKeys), in this chunk's table.
    CypherResult<std::size_t> shared_key_group(const Row& row, NodeId node) {
        SharedNodeKeys& shared = *shared_keys_;
        if (node >= shared.nodes) return find_group(row);
        std::uint32_t key = shared.key_of_node[node].load(std::memory_order_acquire);
        if (key == kNoGroup) {
            key_buffer_.clear();
            for (const std::size_t i : node_key_parts_) {
                PELMANOR_TRY(v, key_readers_[i].read(row, graph_, frame_));
                key_buffer_.push_back(std::move(v));
            }
            {
                const std::lock_guard lock(shared.mutex);
                const std::size_t found = shared.keys.find(key_buffer_);
                if (found >= kNoGroup) return find_group(row);
                key = static_cast<std::uint32_t>(found);
            }
            shared.key_of_node[node].store(key, std::memory_order_release);
        }
        if (!row_key_parts_.empty()) {
            // The row's part of the key, numbered once per row.
            if (!row_part_) {
                key_buffer_.clear();
                for (const std::size_t i : row_key_parts_) {
                    PELMANOR_TRY(v, key_readers_[i].read(row, graph_, frame_));
                    key_buffer_.push_back(std::move(v));
                }
                const std::size_t part = row_parts_.find(key_buffer_);
                if (part >= kNoGroup) return find_group(row);
                row_part_ = static_cast<std::uint32_t>(part);
            }
            if (*row_part_ < kPairTableSide && key < kPairTableSide) {
                if (*row_part_ >= pair_table_.size()) pair_table_.resize(std::size_t{*row_part_} + 1);
                std::vector<std::uint32_t>& of_row = pair_table_[*row_part_];
                if (key >= of_row.size()) of_row.resize(std::size_t{key} + 1, kNoGroup);
                if (of_row[key] != kNoGroup) return std::size_t{of_row[key]};
                PELMANOR_TRY(g, find_group(row));
                if (g < kNoGroup) {
                    if (std::all_of(of_row.begin(), of_row.end(), [](std::uint32_t x) { return x == kNoGroup; }))
                        pair_rows_noted_.push_back(*row_part_);
                    of_row[key] = static_cast<std::uint32_t>(g);
                }
                return g;
            }
            const std::uint64_t pair = (std::uint64_t{*row_part_} << 32) | key;
            if (const auto it = pair_group_.find(pair); it != pair_group_.end()) return std::size_t{it->second};
            PELMANOR_TRY(g, find_group(row));
            if (g < kNoGroup) pair_group_.emplace(pair, static_cast<std::uint32_t>(g));
            return g;
        }
        if (key >= chunk_group_of_key_.size()) chunk_group_of_key_.resize(std::size_t{key} + 1, kNoGroup);
        std::uint32_t& g = chunk_group_of_key_[key];
        if (g == kNoGroup) {
            // The group takes this node's own values (equal keys may differ in kind, as 2 and 2.0 do: a
            // group shows the values of its first row).
            key_buffer_.clear();
            for (const KeyReader& reader : key_readers_) {
                PELMANOR_TRY(v, reader.read(row, graph_, frame_));
                key_buffer_.push_back(std::move(v));
            }
            g = static_cast<std::uint32_t>(groups_.find(key_buffer_));
            chunk_keys_noted_.push_back(key);
        }
        return std::size_t{g};
    }

    // The argument of spec k on the row, through the node's kept integer when it has one.
    // count(DISTINCT) of a node's text by the number of the text, where the texts are numbered (a node
    // without the property adds nothing, as Null does); false where the value must be read. The node is
    // `far` where it is the outer new node, else the row's.
    bool distinct_far_text(std::size_t k, NodeId far, const Row& row, AggAccumulator& acc) {
        std::optional<FarText>& text = far_texts_[k];
        if (!text) return false;
        if (!text->outer) {
            if (text->slot >= row.size() || row[text->slot].tag() != SlotTag::NodeRef) return false;
            far = row[text->slot].as_node_ref();
        }
        const std::optional<std::uint32_t> number = text->reader.number(far, text->key, graph_);
        if (!number) return false;
        if (*number != TextColumn::kAbsent) {
            acc.distinct_made().insert_text(text->reader.column().text(*number));
        }
        return true;
    }

    // The argument of spec k evaluated on the row: a variable read from its cell, anything else by its
    // program (which walks the expression where it did not compile).
    CypherResult<Value> evaluate_arg(std::size_t k, const Row& row) {
        if (std::optional<CompiledPredicate>& program = arg_programs_[k]) return program->evaluate(row, graph_, frame_);
        return arg_readers_[k]->read(row, graph_, frame_);
    }

    CypherResult<Value> read_arg(std::size_t k, const Row& row) {
        std::optional<NodeInts>& kept = node_args_[k];
        if (!kept || row[outer_slots_.to].tag() != SlotTag::NodeRef) return evaluate_arg(k, row);
        const NodeId node = row[outer_slots_.to].as_node_ref();
        if (!kept->arrays) kept->allocate(graph_.next_node_id());
        NodeInts::Arrays& kept_of = *kept->arrays;
        if (node >= kept_of.nodes) return evaluate_arg(k, row);
        // Workers of one run share the cells: two workers reading one node at once write the same value.
        const std::int64_t cell = kept_of.cells[node].load(std::memory_order_relaxed);
        if (kept->presence) {
            // A count reads only whether the value is Null.
            if (cell != NodeInts::kUnread) return cell == 0 ? Value() : Value::integer(cell);
            if (const std::optional<bool> present = arg_readers_[k]->stored_presence(node, outer_slots_.to, graph_)) {
                kept_of.cells[node].store(*present ? 1 : 0, std::memory_order_relaxed);
                return *present ? Value::integer(1) : Value();
            }
            PELMANOR_TRY(v, evaluate_arg(k, row));
            kept_of.cells[node].store(v.is_null() ? 0 : 1, std::memory_order_relaxed);
            return v;
        }
        if (cell == NodeInts::kNull) return Value();
        if (cell != NodeInts::kUnread && cell != NodeInts::kOther) return Value::integer(cell);
        if (cell == NodeInts::kUnread) {
            // An integer or an absent property is read in place from the record.
            std::int64_t in_place = 0;
            switch (arg_readers_[k]->read_stored_int(node, outer_slots_.to, graph_, in_place)) {
                case KeyReader::IntRead::Int:
                    if (in_place <= NodeInts::kNull) break;
                    kept_of.cells[node].store(in_place, std::memory_order_relaxed);
                    return Value::integer(in_place);
                case KeyReader::IntRead::Null:
                    kept_of.cells[node].store(NodeInts::kNull, std::memory_order_relaxed);
                    return Value();
                case KeyReader::IntRead::Other:
                    break;
            }
        }
        PELMANOR_TRY(v, evaluate_arg(k, row));
        if (cell == NodeInts::kUnread) {
            const bool kept_integer = v.kind() == ValueKind::Integer && v.as_int() > NodeInts::kNull;
            kept_of.cells[node].store(kept_integer ? v.as_int() : NodeInts::kOther, std::memory_order_relaxed);
        }
        return v;
    }

    CypherResult<std::size_t> find_group(const Row& row) {
        // The keys' number, where they were numbered for every node (see number_start_keys): the group of
        // the first row of the number in this chunk.
        std::uint32_t number = kNoGroup;
        if (start_keys_ && row[start_key_slot_].tag() == SlotTag::NodeRef) {
            const NodeId node = row[start_key_slot_].as_node_ref();
            if (node < start_keys_->nodes) number = start_keys_->key_of_node[node].load(std::memory_order_relaxed);
            if (number < chunk_group_of_key_.size() && chunk_group_of_key_[number] != kNoGroup) {
                row_group_ = chunk_group_of_key_[number];
                return *row_group_;
            }
        }
        PELMANOR_TRY(g, find_group_by_keys(row));
        if (number != kNoGroup && g < kNoGroup) {
            if (number >= chunk_group_of_key_.size()) chunk_group_of_key_.resize(std::size_t{number} + 1, kNoGroup);
            chunk_group_of_key_[number] = static_cast<std::uint32_t>(g);
            chunk_keys_noted_.push_back(number);
        }
        return g;
    }
    CypherResult<std::size_t> find_group_by_keys(const Row& row) {
        if (const std::optional<std::size_t> g = text_key_group(row, groups_)) {
            if (per_row_keys_) row_group_ = *g;
            return *g;
        }
        key_buffer_.clear();
        for (const KeyReader& reader : key_readers_) {
            PELMANOR_TRY(v, reader.read(row, graph_, frame_));
            key_buffer_.push_back(std::move(v));
        }
        const std::size_t g = groups_.find(key_buffer_);
        if (per_row_keys_) row_group_ = g;
        return g;
    }

    // The output slots of the key columns and of the aggregate columns.
    std::vector<std::optional<std::size_t>> key_slots() const {
        std::vector<std::optional<std::size_t>> out;
        for (const ProjectionItem& k : agg_.keys) out.push_back(frame_slot_of(frame_, aggregate_column_name(k)));
        return out;
    }
    std::vector<std::optional<std::size_t>> item_slots() const {
        std::vector<std::optional<std::size_t>> out;
        for (const ProjectionItem& a : agg_.aggregations) out.push_back(frame_slot_of(frame_, aggregate_column_name(a)));
        return out;
    }

    // The order hint's items as columns, when every item names a key column, or a column of a counting
    // aggregate where all of them are row counts; none otherwise. The groups left out are never finished,
    // so none of them may be one that would fail.
    std::optional<std::vector<HintColumn>> hint_columns(const std::vector<std::optional<std::size_t>>& key_slots,
                                                        const std::vector<std::optional<std::size_t>>& item_slots) const {
        if (!hint_ || !specs_.finish_without_errors()) return std::nullopt;
        std::vector<HintColumn> columns;
        for (const SortItem& item : *hint_->items) {
            const auto* var = item.expr.as<Expr::Variable>();
            const auto slot = var != nullptr ? frame_slot_of(frame_, var->name) : std::nullopt;
            if (!slot) return std::nullopt;
            const auto is_slot = [&](const std::optional<std::size_t>& s) { return s == slot; };
            if (auto k = std::find_if(key_slots.begin(), key_slots.end(), is_slot); k != key_slots.end()) {
                columns.push_back({true, static_cast<std::size_t>(k - key_slots.begin()), item.ascending});
            } else if (auto a = std::find_if(item_slots.begin(), item_slots.end(), is_slot);
                       a != item_slots.end() && specs_.only_row_counts()) {
                columns.push_back({false, static_cast<std::size_t>(a - item_slots.begin()), item.ascending});
            } else {
                return std::nullopt;
            }
        }
        return columns;
    }

    // Under an order hint whose items all name key columns (of values in a strict weak order) or count
    // columns, the first groups in that order, listed in group order; none when every group goes out.
    std::optional<std::vector<std::size_t>> hinted_groups(const std::vector<std::optional<std::size_t>>& key_slots,
                                                          const std::vector<std::optional<std::size_t>>& item_slots) {
        const std::size_t n = groups_.size();
        if (!hint_ || hint_->keep >= n) return std::nullopt;
        const std::optional<std::vector<HintColumn>> columns = hint_columns(key_slots, item_slots);
        if (!columns) return std::nullopt;
        const std::size_t keys = agg_.keys.size();
        const std::vector<Value>& values = groups_.key_values();
        for (const HintColumn& c : *columns)
            for (std::size_t g = 0; c.key && g < n; ++g)
                if (!plain_order_kind(values[g * keys + c.index])) return std::nullopt;
        std::vector<std::size_t> top = first_in_stable_order(n, hint_->keep, [&](std::size_t a, std::size_t b) {
            for (const HintColumn& c : *columns) {
                if (c.key) {
                    const Ordering o = compare_for_order(values[a * keys + c.index], values[b * keys + c.index]);
                    if (o == Ordering::Equal) continue;
                    return c.ascending ? o == Ordering::Less : o == Ordering::Greater;
                }
                const std::uint64_t x = groups_.accumulators(a)[c.index].n, y = groups_.accumulators(b)[c.index].n;
                if (x == y) continue;
                return c.ascending ? x < y : x > y;
            }
            return false;
        });
        std::sort(top.begin(), top.end());
        return top;
    }

  public:
    // Whether the groups' rows may be made on any thread: every item's finishing expression is pure.
    bool pure_items() const {
        return std::all_of(specs_.items.begin(), specs_.items.end(), [](const AggItemPlan& item) {
            return !item.rewritten || is_pure(*item.rewritten);
        });
    }

    // Asks the loops that end in output() to keep their groups rather than make their rows, where the
    // rows may be made on any thread and in any order of groups (no order hint picks groups); output()
    // then answers no rows and groups_made() says the groups are kept.
    void defer_rows() { defer_rows_ = !hint_ && pure_items(); }
    bool groups_made() const { return groups_made_; }
    std::size_t group_count() const { return groups_.size(); }
    std::size_t frame_width() const { return frame_.width(); }

    // Writes the row of group g into `row` (of the frame's width, Null cells), its items finished by the
    // calling thread's readers.
    using Readers = ItemFinisher;
    Readers item_readers() const { return item_finisher(specs_); }
    CypherResult<void> write_group_row(std::size_t g, Row& row, Readers& readers, const std::vector<std::optional<std::size_t>>& key_slots,
                                       const std::vector<std::optional<std::size_t>>& item_slots) const {
        const std::size_t keys = agg_.keys.size();
        for (std::size_t k = 0; k < keys; ++k)
            if (key_slots[k]) row[*key_slots[k]] = value_to_slot(groups_.key_values()[g * keys + k]);
        const std::span<AggAccumulator> accs = const_cast<GroupTable&>(groups_).accumulators(g);
        if (specs_.only_row_counts()) {  // one counting spec per item
            for (std::size_t k = 0; k < item_slots.size(); ++k)
                if (item_slots[k]) row[*item_slots[k]] = Slot::integer(static_cast<std::int64_t>(accs[k].n));
            return {};
        }
        PELMANOR_CHECK(finish_items(specs_, accs, graph_, readers));
        for (std::size_t k = 0; k < readers.values.size(); ++k)
            if (item_slots[k]) row[*item_slots[k]] = value_to_slot(std::move(readers.values[k]));
        return {};
    }

  private:
    CypherResult<std::vector<Row>> output() {
        if (defer_rows_) {
            groups_made_ = true;
            return std::vector<Row>();
        }
        const std::vector<std::optional<std::size_t>> key_slots = this->key_slots();
        const std::vector<std::optional<std::size_t>> item_slots = this->item_slots();
        const std::optional<std::vector<std::size_t>> hinted = hinted_groups(key_slots, item_slots);
        const std::size_t n = hinted ? hinted->size() : groups_.size();
        std::vector<Row> out(n);
        // The row of the i-th group to go out, its written items read by the calling thread's readers.
        const auto make_row = [&](std::size_t i, Readers& readers) -> CypherResult<void> {
            Row row = row_acquire(frame_.width());
            PELMANOR_CHECK(write_group_row(hinted ? (*hinted)[i] : i, row, readers, key_slots, item_slots));
            out[i] = std::move(row);
            return {};
        };
        // Many groups are finished on the pool, a block of groups per task; the first error in group order
        // is the one a serial run meets.
        const bool pure_items = this->pure_items();
        constexpr std::size_t kOutputBlock = 4096;
        const std::optional<std::uint64_t> threads = pure_items ? pool_threads_for(n, kOutputBlock * 16) : std::nullopt;
        if (!threads) {
            Readers readers = item_readers();
            for (std::size_t i = 0; i < n; ++i) PELMANOR_CHECK(make_row(i, readers));
            return out;
        }
        const std::size_t blocks = (n + kOutputBlock - 1) / kOutputBlock;
        std::vector<std::optional<CypherError>> errors(blocks);
        std::atomic<std::size_t> first_failed{blocks};  // blocks past it need not run
        const StatementLimits limits = statement_limits();
        const QueryParameters parameters = current_query_parameters();
        tbb::task_arena arena(static_cast<int>(*threads));
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& range) {
                const WorkerLimitsScope scope(limits);
                QueryParameters own = current_query_parameters();
                set_query_parameters(parameters);
                Readers readers = item_readers();
                for (std::size_t b = range.begin(); b < range.end() && b < first_failed.load(std::memory_order_relaxed); ++b) {
                    for (std::size_t i = b * kOutputBlock; i < std::min(n, (b + 1) * kOutputBlock); ++i) {
                        if (auto made = make_row(i, readers); !made) {
                            errors[b] = std::move(made.error());
                            std::size_t seen = first_failed.load(std::memory_order_relaxed);
                            while (b < seen && !first_failed.compare_exchange_weak(seen, b, std::memory_order_relaxed)) {}
                            break;
                        }
                    }
                }
                set_query_parameters(std::move(own));
            });
        });
        for (std::optional<CypherError>& e : errors)
            if (e) return cypher_fail(std::move(*e));
        return out;
    }

    std::optional<OrderHint> hint_;
    bool defer_rows_ = false;
    bool groups_made_ = false;
    const Plan::EagerAggregation& agg_;
    const Shape& shape_;
    std::shared_ptr<const AggSpecs> owned_specs_;
    const AggSpecs& specs_;
    GraphView& graph_;
    const Frame& frame_;
    GroupTable groups_;
    ExpandSlots outer_slots_;
    ExpandSlots inner_slots_;
    std::vector<std::string> outer_types_;
    std::vector<std::string> inner_types_;
    std::vector<KeyReader> key_readers_;
    std::vector<std::optional<KeyReader>> arg_readers_;
    std::vector<std::optional<CompiledPredicate>> arg_programs_;  // per spec: its argument, run compiled
    bool per_row_keys_ = false;
    static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
    // The integer values of a per-node argument, by node id; shared by the kernel's copies on the pool. A
    // node's cell holds its integer, or one of two marks: not read yet, or a value of another kind (read as
    // it comes, every time). An integer that equals a mark is kept as another kind. One cell per node, so a
    // relationship's far end costs one memory access.
    struct NodeInts {
        static constexpr std::int64_t kUnread = std::numeric_limits<std::int64_t>::min();
        static constexpr std::int64_t kOther = kUnread + 1;
        static constexpr std::int64_t kNull = kUnread + 2;  // the argument is Null (filled ahead only)
        struct Arrays {
            std::size_t nodes = 0;
            std::unique_ptr<std::atomic<std::int64_t>[]> cells;
            bool filled = false;  // every node's cell was read ahead (see fill_node_args)
        };
        std::shared_ptr<Arrays> arrays;
        // The argument of a count, whose cell holds 0 for Null and 1 for any other value.
        bool presence = false;
        void allocate(std::size_t nodes) {
            arrays = std::make_shared<Arrays>();
            arrays->nodes = nodes;
            arrays->cells.reset(new std::atomic<std::int64_t>[nodes]);
            for (std::size_t i = 0; i < nodes; ++i) arrays->cells[i].store(kUnread, std::memory_order_relaxed);
        }
        // Starts fetching the node's cell.
        void prefetch(NodeId node) const {
            if (arrays && node < arrays->nodes) __builtin_prefetch(&arrays->cells[node]);
        }
    };
    // Graphs with more node ids than this read per-node arguments every time (the kept values would take
    // eight bytes per id), and their runs on the pool find the groups of keys per chunk.
    static constexpr std::uint64_t kNodeArgLimit = std::uint64_t{1} << 24;
    std::vector<std::optional<NodeInts>> node_args_;
    // Per spec: count(DISTINCT) of a property of the outer new node, read by the number of its text (see
    // distinct_far_text). Each worker's copy of the kernel reads through its own reader.
    struct FarText {
        InternId key = 0;
        std::size_t slot = 0;  // of the node read, in the row
        bool outer = false;    // the node is the outer new node, which the row may not hold yet
        TextNumberReader reader;
    };
    std::vector<std::optional<FarText>> far_texts_;
    bool fetch_records_ = false;  // an argument reads the outer new node's record for every relationship
    bool node_keys_ = false;
    bool start_keyed_ = false;     // the one key is the start node (see prepare)
    std::optional<std::size_t> key_variable_slot_;  // the slot of the one key, where it is a variable
    bool scanned_starts_ = false;  // the loop runs over the nodes of a scan, each once (see group_scanned)
    std::vector<std::uint32_t> node_group_;  // per node id of the outer new node: its group, once found
    std::vector<NodeId> node_group_noted_;   // the nodes with a group in node_group_
    // The numbers number_nodes_in gave every node for some keys, kept beside the graph while it does not
    // change: per node id its number (kNoGroup: none), and the numbered keys in the order of their numbers.
    struct NodeKeyNumbers {
        std::vector<std::uint32_t> numbers;
        std::vector<Value> keys;  // `width` values per number

        // Gives the numbers to `number` and the keys to `table` (empty), as the run that made them did;
        // declines where the keys are more than `most` (as that run would have).
        CypherResult<void> give(std::atomic<std::uint32_t>* number, GroupTable& table, std::size_t width,
                                std::size_t most, bool* too_many, tbb::task_arena& arena) const {
            const std::size_t count = width == 0 ? 0 : keys.size() / width;
            if (count > most) {
                if (too_many != nullptr) *too_many = true;
                return {};
            }
            std::vector<Value> values;
            for (std::size_t g = 0; g < count; ++g) {
                values.assign(keys.begin() + static_cast<std::ptrdiff_t>(g * width),
                              keys.begin() + static_cast<std::ptrdiff_t>((g + 1) * width));
                (void)table.find(values);
            }
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numbers.size(), std::size_t{1} << 16),
                                  [&](const auto& r) {
                                      for (std::size_t id = r.begin(); id < r.end(); ++id)
                                          number[id].store(numbers[id], std::memory_order_relaxed);
                                  });
            });
            return {};
        }
    };
    // Keys of the outer new nodes for the workers of one run on the pool: every node's key is read and
    // numbered once in one table of the distinct keys; each chunk then finds its group by that number (and
    // reads the key again only for the first node of each group).
    struct SharedNodeKeys {
        explicit SharedNodeKeys(std::size_t n, std::size_t width)
            : nodes(n), key_of_node(new std::atomic<std::uint32_t>[n]), keys(width, 0) {
            for (std::size_t i = 0; i < n; ++i) key_of_node[i].store(kNoGroup, std::memory_order_relaxed);
        }
        std::size_t nodes;
        std::unique_ptr<std::atomic<std::uint32_t>[]> key_of_node;
        std::mutex mutex;
        GroupTable keys;  // guarded by `mutex`
    };
    std::shared_ptr<SharedNodeKeys> shared_keys_;
    // The keys fixed per row numbered for every node (see number_start_keys), and the slot of the node
    // they are read from. (A run has far ends' shared keys or these, never both: these are kept only where
    // every key is fixed per row.)
    std::shared_ptr<SharedNodeKeys> start_keys_;
    std::size_t start_key_slot_ = 0;
    std::vector<std::uint32_t> chunk_group_of_key_;  // per number of a shared key: its group in this chunk
    std::vector<std::uint32_t> chunk_keys_noted_;    // the keys with a group in chunk_group_of_key_
    std::vector<std::optional<EndsCompare>> outer_compare_;  // per outer filter
    // Per node, its outer ends counted by the number of their side of the outer EndsCompare (see
    // fill_ends_tally).
    struct EndsTally {
        static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
        static constexpr std::size_t kNodesPerBlock = 4096;
        std::vector<std::uint64_t> at;  // per node id: its first run in its block << 32 | its runs; or kUnknown
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> blocks;  // runs (number, ends) by number

        void prefetch_place(NodeId node) const {
            if (node < at.size()) __builtin_prefetch(&at[node]);
        }
        void prefetch_runs(NodeId node) const {
            if (node >= at.size() || at[node] == kUnknown) return;
            __builtin_prefetch(blocks[node / kNodesPerBlock].data() + (at[node] >> 32));
        }

        std::uint64_t count(NodeId node, std::uint32_t number) const {
            const auto& runs = blocks[node / kNodesPerBlock];
            const auto first = runs.begin() + static_cast<std::ptrdiff_t>(at[node] >> 32);
            const auto last = first + static_cast<std::ptrdiff_t>(at[node] & 0xFFFFFFFFu);
            // A few runs are read through, whose loads do not wait on one another; many are searched.
            constexpr std::ptrdiff_t kReadThrough = 16;
            if (last - first <= kReadThrough) {
                std::uint64_t n = 0;
                for (auto it = first; it != last; ++it) n += it->first == number ? it->second : 0;
                return n;
            }
            const auto it = std::lower_bound(first, last, number, [](const auto& run, std::uint32_t x) { return run.first < x; });
            return it != last && it->first == number ? it->second : 0;
        }
    };
    std::shared_ptr<const EndsTally> ends_tally_;
    static constexpr std::uint32_t kRowHeldByNone = kNoGroup - 1;  // a row side's value no node's side holds
    std::vector<RowSide> row_sides_;  // per outer filter, for the row in hand
    // The keys that read the outer new node alone, and, when not every key does, those that read the input
    // row alone (see prepare): their numbers in row_parts_ and the node's shared key make a pair.
    std::vector<std::size_t> node_key_parts_;
    std::vector<std::size_t> row_key_parts_;
    GroupTable row_parts_{1, 0};
    std::optional<std::uint32_t> row_part_;  // of the row in hand
    absl::flat_hash_map<std::uint64_t, std::uint32_t> pair_group_;  // per pair: its group in this chunk
    // The same for pairs of small numbers, by row part and then node key, and the row parts it holds
    // groups for.
    static constexpr std::uint32_t kPairTableSide = 1024;
    std::vector<std::vector<std::uint32_t>> pair_table_;
    std::vector<std::uint32_t> pair_rows_noted_;
    bool count_per_row_ = false;
    bool direct_outer_ = false;                // see expand_outer_direct
    // The leading filters over each expansion that read its relationship alone.
    RelationshipFilters outer_rels_;
    RelationshipFilters inner_rels_;
    std::vector<InternId> direct_type_ids_;    // the outer expansion's types that exist, in their order
    bool fetch_cells_ = false;                 // some argument is kept per node
    // Per spec: its argument, a property of the outer relationship, read ahead for every relationship along
    // the lists the expansion reads (see fill_relationship_args); empty when none is.
    struct RelationshipArg {
        std::shared_ptr<const RelationshipNumbers> out;  // along the outgoing lists
        std::shared_ptr<const RelationshipNumbers> in;   // along the incoming lists
        bool any() const { return out || in; }
    };
    std::vector<RelationshipArg> rel_args_;
    std::vector<std::optional<std::size_t>> rel_at_;  // per spec: where the list in hand has its values
    // The entries of a list taken whole that pass, and one aggregate's values of them (see take_whole_list).
    std::vector<std::uint32_t> picks_;
    std::vector<std::int64_t> integers_;
    std::vector<double> floats_;
    bool worker_ = false;        // a copy running chunks on the pool
    std::vector<InternId> outer_type_ids_;
    bool outer_types_every_type_ = false;  // outer_type_ids_ name every type of the graph
    std::optional<std::size_t> row_group_;
    // Forgets what was found for the last input row.
    void new_row() {
        row_group_.reset();
        row_part_.reset();
        std::fill(row_sides_.begin(), row_sides_.end(), RowSide{});
    }
    std::vector<Value> key_buffer_;
    std::vector<const Expr*> outer_filters_;
    std::vector<const Expr*> middle_filters_;
    const Plan::AllNodesScan* scan_ = nullptr;         // the scan expand_over_scan reads
    std::vector<CompiledPredicate> scan_filters_;     // and the filters over it, innermost first
    std::vector<std::int64_t> start_paths_;           // per node id: its two-hop paths as a start, if so counted
    std::optional<StartAggregates> start_aggregates_;  // beside them, the aggregates of the paths' nodes per start
    std::vector<CompiledPredicate> outer_compiled_;
    std::vector<CompiledPredicate> middle_compiled_;
    std::vector<const Expr*> row_conjuncts_;
    std::vector<const Expr*> outer_conditions_;
    std::vector<const Expr*> middle_conditions_;
    // The first expansion of a three-hop count that a scan of relationships by type stands for.
    std::shared_ptr<const Plan> first_as_expand_;
    std::optional<std::vector<std::string>> outer_labels_;
    std::optional<std::vector<std::string>> middle_labels_;
    LabelPretests outer_pretests_;
    LabelPretests middle_pretests_;
    std::vector<AdjacentEdgeRecord> outer_candidates_;
    std::vector<AdjacentEdgeRecord> inner_candidates_;
    EdgeIdSet outer_bound_;
    EdgeIdSet inner_bound_;
    EdgeIdSet outer_seen_;
    EdgeIdSet inner_seen_;
    std::uint64_t work_ = 0;
};

// Every other failure is left to the row path, which runs the aggregation again and fails in its own way.
CypherResult<std::optional<std::vector<Row>>> decline_unless_time_out(CypherError e) {
    if (is_statement_stop(e)) return cypher_fail(std::move(e));
    return std::optional<std::vector<Row>>();
}

// Counts grouped by keys of the start node over a scan of relationships by type (under label tests of the
// end node at most): each start node counted once from its adjacency (see Kernel::run_over_edge_scan).
// Declines for anything else.
CypherResult<std::optional<std::vector<Row>>> aggregate_edge_scan(const Plan::EagerAggregation& agg,
                                                                  GraphView& graph, const Frame& frame,
                                                                  std::optional<OrderHint> hint) {
    std::optional<Shape> shape = match_edge_scan_shape(*agg.input);
    if (!shape || plan_may_write_anywhere(*agg.input)) return std::nullopt;
    NameSet never_null;
    for (const std::string* name : {&shape->outer->from, &shape->outer->rel, &shape->outer->to})
        never_null.insert(*name);
    auto specs = classify_aggregates(agg.aggregations, never_null, frame);
    if (!specs) return std::nullopt;
    Kernel kernel(agg, *shape, std::move(*specs), graph, frame);
    if (!kernel.prepare()) return std::nullopt;
    kernel.set_order_hint(hint);
    if (!kernel.counts_from_scan()) {
        auto out = kernel.group_far_nodes_over_edge_scan();
        if (!out) return decline_unless_time_out(std::move(out.error()));
        return std::move(*out);
    }
    auto out = kernel.run_over_edge_scan();
    if (!out) return decline_unless_time_out(std::move(out.error()));
    return std::move(*out);
}

// Whether the path counters may take the plan (see Kernel::hop_chain): the hops start from a scan of nodes
// or of relationships by type, under filters and at most one further expansion.
bool may_chain_from_scan(const Shape& shape) {
    const Plan* node = shape.source;
    gather_filters(node);
    if (const auto* first = node->as<Plan::Expand>()) {
        node = &*first->input;
        gather_filters(node);
    }
    return node->is<Plan::AllNodesScan>() || node->is<Plan::EdgeTypeScan>();
}

bool reads_any(const Expr& e, std::initializer_list<const std::string*> names) {
    NameSet reads;
    collect_expr_variables(e, reads);
    return std::any_of(names.begin(), names.end(), [&](const std::string* n) { return reads.contains(*n); });
}

// Whether the generic loop would compute per relationship what the pool's rows, compiled, compute faster
// (measured at a third to a half of the loop's time on large inputs): a key read from a relationship of
// the hops, which the loop reads through the record per relationship; a condition that compares the new
// variables of both hops with each other; and, where no path counter can take the plan, a key or an
// argument read from the middle node of two hops, which the loop reads once per path rather than once per
// node.
bool generic_loop_loses(const Plan::EagerAggregation& agg, const Shape& shape) {
    const Plan::Expand* inner = shape.inner;
    const std::string* inner_rel = inner != nullptr ? &inner->rel : &shape.outer->rel;
    for (const ProjectionItem& key : agg.keys)
        if (reads_any(key.expr, {&shape.outer->rel, inner_rel})) return true;
    if (inner == nullptr) return false;
    for (const std::vector<const Expr*>* filters : {&shape.middle_filters, &shape.outer_filters}) {
        for (const Expr* f : *filters) {
            for (const Expr* c : and_conjuncts(*f)) {
                NameSet reads;
                collect_expr_variables(*c, reads);
                const bool inner_side = reads.contains(inner->rel) || reads.contains(inner->to);
                const bool outer_side = reads.contains(shape.outer->rel) || reads.contains(shape.outer->to);
                if (inner_side && outer_side) return true;
            }
        }
    }
    if (may_chain_from_scan(shape)) return false;
    const auto reads_middle = [&](const ProjectionItem& item) { return reads_any(item.expr, {&inner->to}); };
    return std::any_of(agg.keys.begin(), agg.keys.end(), reads_middle) ||
           std::any_of(agg.aggregations.begin(), agg.aggregations.end(), reads_middle);
}

}  // namespace

bool expand_aggregate_preferred(const Plan::EagerAggregation& agg) {
    if (match_variable_length_count(agg)) return true;
    const std::optional<Shape> shape = match_shape(*agg.input);
    if (!shape || generic_loop_loses(agg, *shape)) return false;
    const std::optional<AggSpecs> specs = classify_aggregates(agg.aggregations, NameSet{}, Frame{});
    if (specs && loop_merges_chunks(*specs, agg, *shape)) return true;
    // Two hops over rows that an expansion makes: the rows of every path's last two hops saved outweigh
    // the pool on few threads.
    const Plan* below = shape->source;
    gather_filters(below);
    return shape->inner != nullptr && below->is<Plan::Expand>();
}

bool expand_aggregate_shape(const Plan::EagerAggregation& agg) {
    // The input may have to run twice (see decline_unless_time_out), so it must neither write nor read CSV.
    return (match_shape(*agg.input).has_value() || match_variable_length_count(agg).has_value()) &&
           !plan_may_write_anywhere(*agg.input) && !reads_csv(*agg.input);
}

namespace {

// The groups a kernel kept (see Kernel::defer_rows), made into rows on demand.
class KernelGroupRows final : public GroupRowSource {
  public:
    KernelGroupRows(std::unique_ptr<Shape> shape, std::unique_ptr<Kernel> kernel)
        : shape_(std::move(shape)), kernel_(std::move(kernel)), key_slots_(kernel_->key_slots()),
          item_slots_(kernel_->item_slots()) {}
    std::size_t size() const override { return kernel_->group_count(); }
    std::unique_ptr<GroupRowWriter> writer() const override;

  private:
    friend class KernelRowWriter;
    std::unique_ptr<Shape> shape_;
    std::unique_ptr<Kernel> kernel_;
    std::vector<std::optional<std::size_t>> key_slots_;
    std::vector<std::optional<std::size_t>> item_slots_;
};

class KernelRowWriter final : public GroupRowWriter {
  public:
    explicit KernelRowWriter(const KernelGroupRows& groups) : groups_(groups), readers_(groups.kernel_->item_readers()) {}
    CypherResult<void> write(std::size_t from, std::size_t to, RowBlock& block) override {
        const Kernel& kernel = *groups_.kernel_;
        const std::size_t width = kernel.frame_width();
        for (std::size_t g = from; g < to; ++g)
            PELMANOR_CHECK(kernel.write_group_row(g, block.push_nulls(width), readers_, groups_.key_slots_, groups_.item_slots_));
        return {};
    }

  private:
    const KernelGroupRows& groups_;
    Kernel::Readers readers_;
};

std::unique_ptr<GroupRowWriter> KernelGroupRows::writer() const {
    return std::make_unique<KernelRowWriter>(*this);
}

CypherResult<std::optional<std::vector<Row>>> kernel_answer(Kernel& kernel, const Plan::EagerAggregation& agg,
                                                            const Shape& shape, GraphView& graph,
                                                            const Frame& frame);

}  // namespace

CypherResult<std::optional<std::vector<Row>>> expand_aggregate(const Plan::EagerAggregation& agg, GraphView& graph,
                                                               const Frame& frame, std::optional<OrderHint> hint,
                                                               std::unique_ptr<GroupRowSource>* deferred) {
    if (std::optional<std::vector<HopChain>> chains = variable_length_chains(agg, graph, frame)) {
        auto out = count_chains_over_scan(agg, *chains, graph, frame);
        if (!out) return decline_unless_time_out(std::move(out.error()));
        if (*out) return out;
    }
    if (!expand_aggregate_shape(agg)) return aggregate_edge_scan(agg, graph, frame, hint);
    // Where the loop would run on one thread over few rows saved, the row path is faster, on one thread too.
    if (!expand_aggregate_preferred(agg)) return std::nullopt;
    std::optional<Shape> shape = match_shape(*agg.input);
    if (!shape) return aggregate_edge_scan(agg, graph, frame, hint);  // a variable-length count declined
    NameSet never_null;
    for (const Plan::Expand* e : {shape->outer, shape->inner}) {
        if (e == nullptr) continue;
        never_null.insert(e->from);
        never_null.insert(e->rel);
        never_null.insert(e->to);
    }
    auto specs = classify_aggregates(agg.aggregations, never_null, frame);
    if (!specs) return std::nullopt;
    // One count over every row whatever their order: a scan of relationships by type under the outer
    // expansion is counted as the expansion from every node that it stands for.
    if (agg.keys.empty() && specs->only_row_counts()) {
        if (std::optional<Shape> as_expand = match_shape(*agg.input, true); as_expand && as_expand->scan_as_expand)
            shape = std::move(as_expand);
    }
    // Both on the heap: kept groups keep the kernel, and the kernel the shape.
    auto held_shape = std::make_unique<Shape>(std::move(*shape));
    auto owned = std::make_unique<Kernel>(agg, *held_shape, std::move(*specs), graph, frame);
    if (!owned->prepare()) return std::nullopt;
    owned->set_order_hint(hint);
    if (deferred != nullptr) owned->defer_rows();
    auto out = kernel_answer(*owned, agg, *held_shape, graph, frame);
    if (out && *out && owned->groups_made())
        *deferred = std::make_unique<KernelGroupRows>(std::move(held_shape), std::move(owned));
    return out;
}

namespace {

// The kernel's answer, by the first of its loops that takes the shape.
CypherResult<std::optional<std::vector<Row>>> kernel_answer(Kernel& kernel, const Plan::EagerAggregation& agg,
                                                            const Shape& shape, GraphView& graph,
                                                            const Frame& frame) {
    if (const std::optional<HopChain> chain = kernel.hop_chain()) {
        auto out = count_chains_over_scan(agg, {*chain}, graph, frame);
        if (!out) return decline_unless_time_out(std::move(out.error()));
        if (*out) return out;
    }
    if (const std::optional<HopChain> chain = kernel.hop_chain(Kernel::ChainKeys::Start)) {
        auto out = kernel.count_paths_per_start(*chain);
        if (!out) return decline_unless_time_out(std::move(out.error()));
        if (*out) return out;
    }
    {
        auto out = kernel.group_hops_by_node();
        if (!out) return decline_unless_time_out(std::move(out.error()));
        if (*out) return out;
    }
    if (kernel.counts_from_scan()) {
        auto out = kernel.run_over_scan();
        if (!out) return decline_unless_time_out(std::move(out.error()));
        return std::optional<std::vector<Row>>(std::move(*out));
    }
    if (const std::optional<TwoHopPattern> pattern = kernel.two_hop_pattern(); pattern && kernel.counts_paths_from_scan()) {
        auto out = kernel.count_paths_over_scan(*pattern);
        if (!out) return decline_unless_time_out(std::move(out.error()));
        return std::move(*out);
    }
    if (!kernel.two_hop_pattern() && kernel.expands_from_scan()) {
        auto out = kernel.expand_over_scan();
        if (!out) return decline_unless_time_out(std::move(out.error()));
        return std::optional<std::vector<Row>>(std::move(*out));
    }
    auto rows = collect_plan_rows(*shape.source, graph, frame);
    if (!rows) return decline_unless_time_out(std::move(rows.error()));
    if (auto kept = kernel.keep_rows(*rows); !kept) return decline_unless_time_out(std::move(kept.error()));
    if (const std::optional<TwoHopPattern> pattern = kernel.two_hop_pattern()) {
        auto counts = count_two_hop_paths(*rows, *pattern, graph);
        if (!counts) return decline_unless_time_out(std::move(counts.error()));
        if (*counts) {
            auto out = kernel.counted_rows(**counts);
            if (!out) return decline_unless_time_out(std::move(out.error()));
            return std::optional<std::vector<Row>>(std::move(*out));
        }
    }
    auto out = kernel.run(*rows);
    if (!out) return decline_unless_time_out(std::move(out.error()));
    return std::optional<std::vector<Row>>(std::move(*out));
}

}  // namespace

}  // namespace pelmanor
