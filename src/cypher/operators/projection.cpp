#include "cypher/operators/projection.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/graph/interner.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/expr_interpreter.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/key_value.h"
#include "cypher/functions/builtin_dispatch.h"
#include "cypher/operators/node_filter.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// An item of the form v.key whose variable has a slot and whose key was interned.
struct PropertyRead {
    std::size_t var_slot = 0;
    InternId key = 0;
    friend bool operator==(const PropertyRead&, const PropertyRead&) = default;
};

std::optional<PropertyRead> property_read(const ProjectionItem& item, const GraphView& graph,
                                          const Frame& frame) {
    const auto* prop = item.expr.as<Expr::Property>();
    if (prop == nullptr) return std::nullopt;
    const auto* var = prop->base->as<Expr::Variable>();
    if (var == nullptr) return std::nullopt;
    const auto slot = frame_slot_of(frame, var->name);
    if (!slot) return std::nullopt;
    const auto key = graph.interner().lookup(prop->key);
    if (!key) return std::nullopt;
    return PropertyRead{*slot, *key};
}

CypherError deleted_entity_access() {
    return CypherError::semantic("deleted entity access");
}

Slot optional_property_cell(const OptValue& v) {
    return v ? property_to_slot(*v) : Slot();
}

// The property of a stored node or relationship as the single reads give it.
CypherResult<Slot> read_node_property(const GraphView& graph, NodeId id, InternId key) {
    auto v = graph.node_property_by_id(id, key);
    if (!v) return cypher_fail(deleted_entity_access());
    return optional_property_cell(*v);
}

CypherResult<Slot> read_edge_property(const GraphView& graph, EdgeId id, InternId key) {
    auto record = graph.edge(id);
    if (!record) return cypher_fail(deleted_entity_access());
    return optional_property_cell((*record)->properties.get(key));
}

CypherResult<Slot> evaluate_cell(const Expr& e, const Row& row, const GraphView& graph, const Frame& frame) {
    auto v = eval_expr(e, row, graph, frame);
    if (!v) return cypher_fail(std::move(v.error()));
    // A cell is work by its size: a long list copied into every row is looked at as the rows are made.
    if (auto charged = charge_work(value_work_units(*v)); !charged) return cypher_fail(std::move(charged.error()));
    return value_to_slot(std::move(*v));
}

// The target slot of every item: the Frame slot of its column name, if any.
std::vector<std::optional<std::size_t>> target_slots(std::span<const ProjectionItem> items, const Frame& frame) {
    std::vector<std::optional<std::size_t>> out;
    out.reserve(items.size());
    for (const ProjectionItem& item : items) out.push_back(frame_slot_of(frame, item_column_name(item)));
    return out;
}

constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();
// Rows whose cells a projection reads before it reads a whole integer column.
constexpr std::size_t kIntegerColumnProbeRows = 64;

// DISTINCT over one integer property of a node variable, deduplicated on the raw integers. None when the
// path does not apply: no node holds an integer, or some row's value is not an integer (or not readable
// from a node reference), which the general evaluation must then read.
CypherResult<std::optional<std::vector<Row>>> distinct_integer_column(std::span<const Row> rows,
                                                                      PropertyRead read, std::size_t target,
                                                                      const GraphView& graph,
                                                                      const Frame& frame) {
    const std::vector<NodeId> ids = collect_row_node_ids(rows, read.var_slot);
    std::vector<std::int64_t> values(ids.size(), 0);
    std::vector<std::uint8_t> present(ids.size(), 0);
    const InternId keys[] = {read.key};
    if (auto ok = graph.node_properties_columns(ids, keys, values, present); !ok)
        return cypher_fail(CypherError(std::move(ok.error())));
    if (std::find(present.begin(), present.end(), std::uint8_t{1}) == present.end()) return std::nullopt;

    std::vector<Row> out;
    absl::flat_hash_set<std::int64_t> seen;
    bool null_row_emitted = false;
    std::size_t j = 0;
    for (const Row& row : rows) {
        const Slot& cell = row[read.var_slot];
        bool is_null = cell.is_null();
        if (cell.tag() == SlotTag::NodeRef) {
            const std::size_t k = j++;
            if (present[k] != 0) {
                if (seen.insert(values[k]).second) {
                    Row r = row_acquire(frame.width());
                    r[target] = Slot::integer(values[k]);
                    out.push_back(std::move(r));
                }
                continue;
            }
            auto v = graph.node_property_by_id(ids[k], read.key);
            if (!v || *v) return std::nullopt;
            is_null = true;
        }
        if (!is_null) return std::nullopt;
        if (!null_row_emitted) {
            out.push_back(row_acquire(frame.width()));
            null_row_emitted = true;
        }
    }
    return out;
}

// Item cells read for all rows with one column read per distinct (variable, key) pair. None when no row's
// node holds an integer under some pair's key. Cells without an integer are read as the general
// evaluation reads them.
CypherResult<std::optional<std::vector<Row>>> integer_columns(std::span<const Row> rows,
                                                              std::span<const ProjectionItem> items,
                                                              std::span<const PropertyRead> reads,
                                                              std::span<const std::optional<std::size_t>> targets,
                                                              const GraphView& graph, const Frame& frame) {
    std::vector<PropertyRead> pairs;
    std::vector<std::size_t> item_pair(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto it = std::find(pairs.begin(), pairs.end(), reads[i]);
        item_pair[i] = static_cast<std::size_t>(it - pairs.begin());
        if (it == pairs.end()) pairs.push_back(reads[i]);
    }
    std::vector<std::vector<std::int64_t>> values(pairs.size());
    std::vector<std::vector<std::uint8_t>> present(pairs.size());
    std::vector<NodeId> ids(rows.size());
    const auto fill_ids = [&](std::size_t p, std::size_t count) {
        for (std::size_t r = 0; r < count; ++r) {
            const Slot& cell = rows[r][pairs[p].var_slot];
            ids[r] = cell.tag() == SlotTag::NodeRef ? cell.as_node_ref() : kNoNode;
        }
    };
    // A column whose first rows hold no integer (a text column, say) is left to the general reads before
    // all of its nodes are visited: every pair is probed before any is read whole.
    const std::size_t probe = std::min(ids.size(), kIntegerColumnProbeRows);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        values[p].assign(rows.size(), 0);
        present[p].assign(rows.size(), 0);
        fill_ids(p, probe);
        const InternId keys[] = {pairs[p].key};
        if (auto ok = graph.node_properties_columns(std::span(ids).first(probe), keys, values[p], present[p]); !ok)
            return cypher_fail(CypherError(std::move(ok.error())));
        if (probe < ids.size() &&
            std::find(present[p].begin(), present[p].begin() + static_cast<std::ptrdiff_t>(probe), std::uint8_t{1}) ==
                present[p].begin() + static_cast<std::ptrdiff_t>(probe))
            return std::nullopt;
    }
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        fill_ids(p, rows.size());
        const InternId keys[] = {pairs[p].key};
        if (auto ok = graph.node_properties_columns(ids, keys, values[p], present[p]); !ok)
            return cypher_fail(CypherError(std::move(ok.error())));
        if (std::find(present[p].begin(), present[p].end(), std::uint8_t{1}) == present[p].end())
            return std::nullopt;
    }
    std::vector<Row> out;
    out.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Row row = row_acquire(frame.width());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!targets[i]) continue;
            const std::size_t p = item_pair[i];
            if (present[p][r] != 0) {
                row[*targets[i]] = Slot::integer(values[p][r]);
                continue;
            }
            auto cell = evaluate_cell(items[i].expr, rows[r], graph, frame);
            if (!cell) return cypher_fail(std::move(cell.error()));
            row[*targets[i]] = std::move(*cell);
        }
        out.push_back(std::move(row));
    }
    return out;
}

// The last entity read for an item, so that consecutive rows with the same entity read it once.
struct EntityMemo {
    bool valid = false;
    bool edge = false;
    std::uint64_t id = 0;
    Slot cell;
};

CypherResult<std::vector<Row>> general_projection(std::span<const Row> rows, std::span<const ProjectionItem> items,
                                                  std::span<const std::optional<PropertyRead>> reads,
                                                  std::span<const std::optional<std::size_t>> targets,
                                                  const Expr* predicate, const GraphView& graph,
                                                  const Frame& frame) {
    // Variables read for two or more keys are read once per row for all of them.
    absl::flat_hash_map<std::size_t, std::vector<std::pair<std::size_t, InternId>>> groups;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (reads[i]) groups[reads[i]->var_slot].emplace_back(i, reads[i]->key);
    for (auto it = groups.begin(); it != groups.end();) {
        auto current = it++;
        if (current->second.size() < 2) groups.erase(current);
    }
    std::vector<bool> single(items.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) single[i] = reads[i] && !groups.contains(reads[i]->var_slot);
    std::vector<EntityMemo> memo(items.size());
    std::vector<std::optional<Value>> cache(items.size());
    // A relationship whose cell tells where its expansion read it is read through the property's columns,
    // in the order of the adjacency lists the rows came from (see PropertyColumn), by one reader per item.
    std::vector<std::optional<CompiledPredicate>> listed(items.size());
    const auto read_listed = [&](std::size_t i, const Row& in) -> std::optional<Value> {
        if (!listed[i]) listed[i].emplace(items[i].expr, true);
        if (listed[i]->program(frame) == nullptr) return std::nullopt;
        // A failed read (a deleted relationship) is left to the reads below, which report it.
        auto v = listed[i]->evaluate(in, graph, frame);
        return v ? std::optional<Value>(std::move(*v)) : std::nullopt;
    };

    // Rows in another order than their nodes' (after a sort, say) read records all over the table: the
    // records of the nodes a few rows ahead are asked for while the current row is read.
    const DenseIdMap<NodeRecord>* records = groups.empty() ? nullptr : graph.node_records();
    constexpr std::size_t kRowsAhead = 4 * kNodePrefetchDistance;
    const auto node_in = [&](std::size_t r, std::size_t var_slot) {
        const Slot& cell = rows[r][var_slot];
        return cell.tag() == SlotTag::NodeRef ? std::optional<NodeId>(cell.as_node_ref()) : std::nullopt;
    };

    std::vector<Row> out;
    out.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& in = rows[r];
        if (records != nullptr && r + kRowsAhead < rows.size()) {
            // Three steps ahead: the row's cells, then its node's record, then the record's properties.
            if (r + 2 * kRowsAhead < rows.size()) __builtin_prefetch(rows[r + 2 * kRowsAhead].slots().data());
            for (const auto& [var_slot, members] : groups) {
                const auto ahead = node_in(r + kRowsAhead, var_slot);
                const auto near = node_in(r + kRowsAhead / 2, var_slot);
                if (ahead && near) prefetch_node_properties(*records, *ahead, *near);
            }
        }
        Row row = row_acquire(frame.width());
        for (const auto& [var_slot, members] : groups) {
            const Slot& cell = in[var_slot];
            std::optional<NodeId> node;
            std::optional<EdgeId> edge;
            if (cell.tag() == SlotTag::NodeRef) {
                node = cell.as_node_ref();
            } else if (cell.tag() == SlotTag::EdgeRef) {
                edge = cell.edge_id();
            } else if (cell.tag() == SlotTag::Boxed) {
                node = cell.boxed_value().node_id();
                edge = cell.boxed_value().edge_id();
            }
            const auto fill = [&](const CompactProps& props) {
                for (const auto& [i, key] : members) {
                    // Integers and texts are read in place, without a stored value in between (a text
                    // still becomes the temporal value it may store).
                    std::int64_t number = 0;
                    const CompactProps::IntLookup found = props.find_int(key, number);
                    if (found != CompactProps::IntLookup::Other) {
                        cache[i] = found == CompactProps::IntLookup::Int ? Value::integer(number) : Value();
                        continue;
                    }
                    std::string_view text;
                    if (props.find_text(key, text) == CompactProps::IntLookup::Int) {
                        cache[i] = value_from_stored_text(text);
                        continue;
                    }
                    const OptValue v = props.get(key);
                    cache[i] = v ? value_from_property(*v) : Value();
                }
            };
            if (node) {
                if (auto record = graph.node(*node)) fill((*record)->properties);
            } else if (edge && cell.list_entry()) {
                for (const auto& [i, key] : members) cache[i] = read_listed(i, in);
            } else if (edge) {
                if (auto record = graph.edge(*edge)) fill((*record)->properties);
            }
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!targets[i]) continue;
            Slot& target = row[*targets[i]];
            if (cache[i]) {
                target = value_to_slot(std::move(*cache[i]));
                cache[i].reset();
                continue;
            }
            const Slot* cell = single[i] ? &in[reads[i]->var_slot] : nullptr;
            const bool is_edge = cell != nullptr && cell->tag() == SlotTag::EdgeRef;
            const bool is_node = cell != nullptr && cell->tag() == SlotTag::NodeRef;
            if (is_edge && cell->list_entry()) {
                if (std::optional<Value> v = read_listed(i, in)) {
                    target = value_to_slot(std::move(*v));
                    continue;
                }
            }
            if (is_edge || is_node) {
                const std::uint64_t id = is_edge ? cell->edge_id() : cell->as_node_ref();
                EntityMemo& m = memo[i];
                if (!(m.valid && m.edge == is_edge && m.id == id)) {
                    auto read = is_edge ? read_edge_property(graph, id, reads[i]->key)
                                        : read_node_property(graph, id, reads[i]->key);
                    if (!read) return cypher_fail(std::move(read.error()));
                    m = EntityMemo{true, is_edge, id, std::move(*read)};
                }
                target = m.cell;
                continue;
            }
            auto value = evaluate_cell(items[i].expr, in, graph, frame);
            if (!value) return cypher_fail(std::move(value.error()));
            target = std::move(*value);
        }
        if (predicate != nullptr) {
            // The filter sees the input row with every projected cell, Null included, written over it.
            Row view = row_from_slots(in.slots());
            for (std::size_t i = 0; i < items.size(); ++i)
                if (targets[i]) view[*targets[i]] = row[*targets[i]];
            auto keep = eval_expr(*predicate, view, graph, frame);
            if (!keep) return cypher_fail(std::move(keep.error()));
            if (!value_counts_true(*keep)) continue;
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

Slot property_to_slot(const PropertyValue& p) {
    switch (p.kind()) {
        case PropertyKind::Null:
            return Slot();
        case PropertyKind::Bool:
            return Slot::boolean(p.as_bool());
        case PropertyKind::Int:
            return Slot::integer(p.as_int());
        case PropertyKind::Float:
            return Slot::floating(p.as_float());
        default:
            return Slot::boxed(value_from_property(p));
    }
}

std::vector<NodeId> collect_row_node_ids(std::span<const Row> rows, std::size_t slot) {
    std::vector<NodeId> ids;
    ids.reserve(rows.size());
    for (const Row& row : rows)
        if (row[slot].tag() == SlotTag::NodeRef) ids.push_back(row[slot].as_node_ref());
    return ids;
}

CypherResult<std::vector<Row>> project_rows(std::span<const Row> rows, std::span<const ProjectionItem> items,
                                            bool distinct, const Expr* predicate, const GraphView& graph,
                                            const Frame& frame) {
    if (rows.empty()) return std::vector<Row>{};
    std::vector<std::optional<PropertyRead>> reads;
    reads.reserve(items.size());
    for (const ProjectionItem& item : items) reads.push_back(property_read(item, graph, frame));
    const auto targets = target_slots(items, frame);

    if (distinct && items.size() == 1 && predicate == nullptr && reads[0] && targets[0] &&
        rows[0][reads[0]->var_slot].tag() == SlotTag::NodeRef) {
        auto column = distinct_integer_column(rows, *reads[0], *targets[0], graph, frame);
        if (!column) return cypher_fail(std::move(column.error()));
        if (*column) return std::move(**column);
    }

    std::optional<std::vector<Row>> out;
    const bool all_node_reads = std::all_of(reads.begin(), reads.end(), [&](const auto& r) {
        return r && rows[0][r->var_slot].tag() == SlotTag::NodeRef;
    });
    if (predicate == nullptr && all_node_reads) {
        std::vector<PropertyRead> plain;
        for (const auto& r : reads) plain.push_back(*r);
        auto columns = integer_columns(rows, items, plain, targets, graph, frame);
        if (!columns) return cypher_fail(std::move(columns.error()));
        out = std::move(*columns);
    }
    if (!out) {
        auto general = general_projection(rows, items, reads, targets, predicate, graph, frame);
        if (!general) return cypher_fail(std::move(general.error()));
        out = std::move(*general);
    }
    if (distinct) return distinct_rows(std::move(*out));
    return std::move(*out);
}

namespace {

// DISTINCT * compares the variables the star names: the unnamed elements of a pattern (internal names
// beginning "__") never make two rows differ, and they are not part of the star's columns.
void drop_internal_cells(std::vector<Row>& rows, const Frame& frame) {
    for (std::size_t i = 0; i < frame.width(); ++i) {
        if (!std::string_view(frame.names[i]).starts_with("__")) continue;
        for (Row& row : rows)
            if (i < row.size()) row.take(i);
    }
}

}  // namespace

void ProjectionOp::set_limit_hint(std::uint64_t n) {
    if (!plan_.distinct && !plan_.filter) child_->set_limit_hint(n);
}

void ProjectionOp::decide_mapping(const Frame& frame) {
    started_ = true;
    if (plan_.distinct || plan_.filter) return;
    std::vector<std::pair<std::size_t, std::size_t>> mapping;
    for (const ProjectionItem& item : plan_.columns) {
        const auto* var = item.expr.as<Expr::Variable>();
        if (var == nullptr) return;
        const auto source = frame_slot_of(frame, var->name);
        const auto target = frame_slot_of(frame, item_column_name(item));
        if (!source || !target) return;
        mapping.emplace_back(*source, *target);
    }
    mapping_ = std::move(mapping);
}

CypherResult<void> ProjectionOp::fill_buffer(GraphView& graph, const Frame& frame) {
    RowBlock block;
    auto pulled = pull_rows(*child_, graph, frame, block, [](RowBlock&) {}, PullOptions{.cap = std::nullopt, .check_deadline = false});
    if (!pulled) return cypher_fail(std::move(pulled.error()));
    std::vector<Row> input = block.take_rows();
    const Expr* predicate = plan_.filter ? &*plan_.filter : nullptr;
    if (!plan_.columns.empty()) {
        auto projected = project_rows(input, plan_.columns, plan_.distinct, predicate, graph, frame);
        if (!projected) return cypher_fail(std::move(projected.error()));
        buffer_ = std::move(*projected);
        return {};
    }
    std::vector<Row> kept;
    if (predicate == nullptr) {
        kept = std::move(input);
    } else {
        for (Row& row : input) {
            auto keep = eval_expr(*predicate, row, graph, frame);
            if (!keep) return cypher_fail(std::move(keep.error()));
            if (value_counts_true(*keep)) kept.push_back(std::move(row));
        }
    }
    if (plan_.distinct) {
        drop_internal_cells(kept, frame);
        auto distinct = distinct_rows(std::move(kept));
        if (!distinct) return cypher_fail(std::move(distinct.error()));
        kept = std::move(*distinct);
    }
    buffer_ = std::move(kept);
    return {};
}

NextRow ProjectionOp::next(GraphView& graph, const Frame& frame) {
    if (!started_) decide_mapping(frame);
    if (mapping_) {
        auto row = child_->next(graph, frame);
        if (!row || !*row || mapping_->empty()) return row;
        const Row& in = **row;
        Row out = row_acquire(frame.width());
        for (const auto& [source, target] : *mapping_) out[target] = in[source];
        return std::optional<Row>(std::move(out));
    }
    if (!buffer_) {
        if (auto ok = fill_buffer(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    if (position_ < buffer_->size()) return std::optional<Row>(std::move((*buffer_)[position_++]));
    return std::optional<Row>{};
}

}  // namespace pelmanor

namespace pelmanor {

CypherResult<bool> ProjectionOp::next_batch(GraphView& graph, const Frame& frame, RowBlock& block, std::size_t max) {
    if (!started_) decide_mapping(frame);
    if (mapping_) {
        if (mapping_->empty()) return child_->next_batch(graph, frame, block, max);
        input_.clear();
        // On an error the rows before it are still projected.
        auto more = child_->next_batch(graph, frame, input_, max);
        const std::size_t width = frame.width();
        for (const Row& in : input_.rows()) {
            Row& out = block.push_nulls(width);
            for (const auto& [source, target] : *mapping_) out[target] = in[source];
        }
        return more;
    }
    if (!buffer_) {
        if (auto ok = fill_buffer(graph, frame); !ok) return cypher_fail(std::move(ok.error()));
    }
    const std::size_t end = position_ + std::min(max, buffer_->size() - position_);
    for (; position_ < end; ++position_) block.push(std::move((*buffer_)[position_]));
    return position_ < buffer_->size();
}

}  // namespace pelmanor
