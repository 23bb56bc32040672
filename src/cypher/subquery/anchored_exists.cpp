#include "cypher/subquery/anchored_exists.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/dense_id_map.h"
#include "core/graph/derived_data.h"
#include "core/graph/records.h"
#include "core/graph/interner.h"
#include "cypher/eval/binary_ops.h"
#include "cypher/eval/eval_internal.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/property_column.h"
#include "cypher/exec/pipeline_tuning.h"
#include "cypher/subquery/plan_cache.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

std::atomic<bool> g_enabled{true};
std::atomic<bool> g_reuse{true};
std::atomic<std::int64_t> g_table_threshold{-1};
std::atomic<std::uint64_t> g_tables_built{0};
std::atomic<std::uint64_t> g_neighbour_lists_built{0};
thread_local std::uint64_t g_touches = 0;
thread_local std::uint64_t g_entries_scanned = 0;

// A name looked up in the interner once it is known; a name never interned yet is looked up again on
// each use (the statement may create it).
struct InternedName {
    std::string_view name;
    std::optional<InternId> id;

    std::optional<InternId> resolve(const Interner& interner) {
        if (!id) id = interner.lookup(name);
        return id;
    }
};

// One conjunct of the pattern's WHERE the walk checks itself: a property of one of the pattern's elements
// compared with a value the row fixes (a literal, a parameter, or an expression over names the row binds),
// or tested for null.
struct Condition {
    enum class Test : std::uint8_t { Compare, IsNull, IsNotNull };
    Test test = Test::Compare;
    InternedName key;
    ComparisonKind op = ComparisonKind::Eq;  // element's value `op` the operand's
    const Expr* operand = nullptr;          // evaluated once per row
    Value want;                             // its value for the current row
    // A relationship's property is read from the key's column once this walk has read it often enough
    // (see read_through_column); the shape belongs to one thread. Where the walk steps through a whole
    // adjacency list it reads the columns laid out in the order of the outgoing and the incoming lists
    // (one run of cells per list), else the column by id.
    std::shared_ptr<const PropertyColumn> column;
    std::uint32_t column_reads = 0;
    std::shared_ptr<const PropertyColumn> list_columns[2];
    std::uint32_t list_reads[2] = {0, 0};
};

// Where a relationship stands in the adjacency list the walk steps through: entry `index` of node
// `node`'s outgoing list, or incoming list.
struct ListSpot {
    NodeId node = 0;
    std::uint64_t index = 0;
    bool outgoing = true;
};

struct Reuse;

// What a qualifying pattern asks of every row, worked out once per pattern and frame.
struct WalkShape {
    bool qualifies = false;
    struct Node {
        const NodePattern* pattern = nullptr;
        std::optional<std::size_t> slot;  // the frame's cell of its variable
        std::vector<InternedName> labels;
        // The property map's entries: key and value expression (a literal or a parameter).
        std::vector<std::pair<InternedName, const Expr*>> properties;
        // The entries' values: literals and parameters keep their value through a statement run, so they
        // are evaluated by the first row and reused (see evaluate_values).
        std::vector<Value> values;
        std::vector<Condition> conditions;  // from the pattern's WHERE
        // Per label: whether every node of the graph carries it, and the graph's state number that answer
        // belongs to (0: never asked).
        std::vector<std::pair<std::uint64_t, bool>> carried_by_all;
        // Whether checking the node reads its record.
        bool reads_record() const { return !properties.empty() || !conditions.empty(); }
    };
    struct Hop {
        Direction direction = Direction::Outgoing;
        std::optional<InternedName> type;
        const std::optional<std::string>* variable = nullptr;
        std::vector<Condition> conditions;  // on the relationship, from the pattern's WHERE
    };
    std::vector<Node> nodes;  // in pattern order
    std::vector<Hop> hops;
    enum class Values : std::uint8_t { Pending, Ready, Failed };
    Values values = Values::Pending;
    bool has_conditions = false;
    // Whether every operand of the WHERE is a literal or a parameter: the answer for given bound nodes
    // is then one for the whole statement run.
    bool constant_conditions = true;
    // What rows of a statement that only reads reuse on this thread (see Reuse below); made on first use.
    std::shared_ptr<Reuse> reuse;
};

// The property values of every node of the shape; false when one fails (the planned body then answers with
// the error).
bool evaluate_values(WalkShape& shape, const Row& row, const GraphView& graph, const Frame& frame) {
    if (shape.values == WalkShape::Values::Pending) {
        shape.values = WalkShape::Values::Ready;
        for (WalkShape::Node& node : shape.nodes) {
            node.values.clear();
            for (const auto& entry : node.properties) {
                auto value = eval_expr(*entry.second, row, graph, frame);
                if (!value) {
                    shape.values = WalkShape::Values::Failed;
                    break;
                }
                node.values.push_back(std::move(*value));
            }
        }
    }
    return shape.values == WalkShape::Values::Ready;
}

// The operands of the WHERE conditions for this row; false when one fails (the planned body answers).
bool evaluate_conditions(WalkShape& shape, const Row& row, const GraphView& graph, const Frame& frame) {
    const auto fill = [&](std::vector<Condition>& conditions) {
        for (Condition& c : conditions) {
            if (c.operand == nullptr) continue;
            auto value = eval_expr(*c.operand, row, graph, frame);
            if (!value) return false;
            c.want = std::move(*value);
        }
        return true;
    };
    for (WalkShape::Node& node : shape.nodes)
        if (!fill(node.conditions)) return false;
    for (WalkShape::Hop& hop : shape.hops)
        if (!fill(hop.conditions)) return false;
    return true;
}

// One node position of the walk.
struct Position {
    WalkShape::Node* node = nullptr;
    std::optional<NodeId> bound;
};

struct WalkHop {
    Direction direction = Direction::Outgoing;
    WalkShape::Hop* hop = nullptr;
};

// Asks for node m's record ahead of a read: both lines its property block may straddle, where
// DenseIdMap::prefetch asks for the slot's first line only. The empty volatile statement keeps GCC from
// dropping the prefetches as having no effect.
inline void ask_for_record(const DenseIdMap<NodeRecord>& records, NodeId m) noexcept {
    if (const NodeRecord* record = records.get(m); record != nullptr) {
        const auto* block = reinterpret_cast<const unsigned char*>(&record->properties);
        __builtin_prefetch(block);
        __builtin_prefetch(block + sizeof(CompactProps) - 1);
        asm volatile("" : : "r"(block));
    }
}

// How many neighbours ahead of the one checked the walk asks for a record, so that several cache misses
// are in flight at once.
constexpr std::size_t kRecordReadAhead = 8;

struct Walk {
    const GraphView* graph = nullptr;
    const DenseIdMap<NodeRecord>* records = nullptr;  // the view's record table, when it has one
    GraphView::EdgeTables edges;                      // the view's edge tables, when it has them
    std::vector<Position> positions;
    std::vector<WalkHop> hops;
    std::vector<std::uint32_t> path_edges;  // adjacency entries hold the low 32 bits of an id, ids fit them
    std::vector<std::pair<std::size_t, NodeId>> assignments;
    bool failed = false;  // a comparison or read failed: the planned body answers, with its error
    bool counting = false;  // every path is counted, instead of stopping at the first
    std::uint64_t count = 0;
    bool collecting = false;      // the last node of every path is listed in `reached` (counting too)
    std::vector<NodeId> reached;  // in the order the planned expansion gives them

    // As the planned body's filter `m.key = value`: only true keeps the node.
    bool property_equals(const Value& have, const Value& want) {
        auto equal = compare_values(have, ComparisonKind::Eq, want);
        if (!equal) {
            failed = true;
            return false;
        }
        return equal->kind() == ValueKind::Bool && equal->as_bool();
    }

    // Whether every node of the graph carries label l of the node position. Asked for a node an adjacency
    // list leads to, which is a node of the graph as it stands unless a write transaction holds changes
    // whose lists are still to be settled.
    bool carried_by_every_node(WalkShape::Node& n, std::size_t l) {
        const DerivedData* derived = graph->derived_data();
        if (derived == nullptr || graph->has_deferred_work()) return false;
        if (n.carried_by_all.size() != n.labels.size()) n.carried_by_all.assign(n.labels.size(), {0, false});
        auto& [stamp, every] = n.carried_by_all[l];
        if (stamp != derived->stamp()) {
            const std::uint64_t nodes = graph->node_count();
            every = nodes > 0 && graph->node_count_with_label(n.labels[l].name) == nodes;
            stamp = derived->stamp();
        }
        return every;
    }

    // The node's labels, through the view: its label sets stay in cache where the node records would not.
    // `listed`: the node was reached through an adjacency list.
    bool labels_match(WalkShape::Node& n, NodeId m, bool listed) {
        for (std::size_t l = 0; l < n.labels.size(); ++l) {
            const auto id = n.labels[l].resolve(graph->interner());
            if (!id) return false;
            if (listed && carried_by_every_node(n, l)) continue;
            auto has = graph->node_has_label(m, *id);
            if (!has || !*has) return false;
        }
        return true;
    }

    // The node's properties, read from its record when the view has a record table.
    bool properties_match(WalkShape::Node& n, NodeId m) {
        const NodeRecord* record = records != nullptr ? records->get(m) : nullptr;
        for (std::size_t e = 0; e < n.values.size(); ++e) {
            const Value& want = n.values[e];
            // A key never interned is absent from every node: Null, never equal.
            const auto key = n.properties[e].first.resolve(graph->interner());
            if (!key) return false;
            if (record == nullptr) {
                auto stored = graph->node_property_by_id(m, *key);
                if (!stored) return false;
                if (!property_equals(*stored ? value_from_property(**stored) : Value(), want)) return false;
                continue;
            }
            if (want.kind() == ValueKind::Integer) {
                std::int64_t have = 0;
                switch (record->properties.find_int(*key, have)) {
                    case CompactProps::IntLookup::Int:
                        if (have != want.as_int()) return false;
                        continue;
                    case CompactProps::IntLookup::Absent: return false;
                    case CompactProps::IntLookup::Other: break;
                }
            }
            if (!property_equals(record_property(*record, *key), want)) return false;
        }
        return true;
    }

    // Whether a value read from an element passes a condition (only true passes, as in WHERE).
    bool passes(const Condition& c, const Value& have) {
        switch (c.test) {
            case Condition::Test::IsNull: return have.is_null();
            case Condition::Test::IsNotNull: return !have.is_null();
            case Condition::Test::Compare: break;
        }
        // Two integers, or two floats, compare here as compare_values would (NaN too: only <> holds for it).
        if (have.kind() == c.want.kind()) {
            if (have.kind() == ValueKind::Integer) return compare_numbers(have.as_int(), c.op, c.want.as_int());
            if (have.kind() == ValueKind::Float) return compare_numbers(have.as_float(), c.op, c.want.as_float());
        }
        auto result = compare_values(have, c.op, c.want);
        if (!result) {
            failed = true;
            return false;
        }
        return result->kind() == ValueKind::Bool && result->as_bool();
    }

    // A property read through the view's operations (no record table): false, with the walk failed, when
    // the read fails.
    bool read_through_view(const CoreResult<OptValue>& stored, Value& have) {
        if (!stored) {
            failed = true;
            return false;
        }
        if (*stored) have = value_from_property(**stored);
        return true;
    }

    bool node_conditions_hold(const WalkShape::Node& n, NodeId m) {
        if (n.conditions.empty()) return true;
        const NodeRecord* record = records != nullptr ? records->get(m) : nullptr;
        for (const Condition& c : n.conditions) {
            const auto key = const_cast<InternedName&>(c.key).resolve(graph->interner());
            Value have;
            if (key && record != nullptr) have = record_property(*record, *key);
            else if (key && !read_through_view(graph->node_property_by_id(m, *key), have)) return false;
            if (!passes(c, have) || failed) return false;
        }
        return true;
    }

    // The property of the condition's key for the relationship from a kept column: the one in adjacency
    // order where the walk tells where the relationship stands, else the one by id; none where the record
    // must answer.
    std::optional<Value> column_property(Condition& c, InternId key, EdgeId edge, const ListSpot* at) {
        if (edges.full == nullptr || edges.compact == nullptr) return std::nullopt;
        const std::uint64_t ids = edges.full->size() + edges.compact->size();
        if (at != nullptr) {
            const std::size_t d = at->outgoing ? 0 : 1;
            const auto cell = [at](const PropertyColumn& column) { return column.list_position(at->node, at->index); };
            const auto kept = [outgoing = at->outgoing](const GraphView& g, InternId k, bool lay_out) {
                return PropertyColumn::kept_in_adjacency_order(g, k, outgoing, lay_out);
            };
            const ColumnLayout layout = at->outgoing ? ColumnLayout::OutgoingLists : ColumnLayout::IncomingLists;
            if (auto v = read_column_cell(c.list_columns[d], c.list_reads[d], cell, key, *graph, ids, kept, layout))
                return v;
        }
        return read_through_column(c.column, c.column_reads, edge, key, *graph, ids,
                                   &PropertyColumn::kept_for_relationships);
    }

    bool edge_conditions_hold(WalkShape::Hop& hop, EdgeId edge, const ListSpot* at) {
        for (Condition& c : hop.conditions) {
            const auto key = c.key.resolve(graph->interner());
            Value have;
            std::optional<Value> kept;
            if (key) kept = column_property(c, *key, edge, at);
            if (kept) {
                have = std::move(*kept);
            } else if (key) {
                if (const EdgeRecord* full = edges.full != nullptr ? edges.full->get(edge) : nullptr) {
                    have = block_property(full->properties, *key);
                } else if (edges.compact != nullptr && edges.compact->get(edge) != nullptr) {
                    // An edge of the table without property blocks has no properties.
                } else if (!read_through_view(graph->edge_property(edge, c.key.name), have)) {
                    return false;
                }
            }
            if (!passes(c, have) || failed) return false;
        }
        return true;
    }

    // Whether node m may stand at position i; `listed`: m was reached through an adjacency list.
    bool node_matches_position(std::size_t i, NodeId m, bool listed = false) {
        const Position& p = positions[i];
        // Properties first: they mostly decide, and the record they read was asked for ahead.
        if (!properties_match(*p.node, m) || !labels_match(*p.node, m, listed)) return false;
        if (!node_conditions_hold(*p.node, m)) return false;
        if (p.bound) return *p.bound == m;
        const auto& variable = p.node->pattern->variable;
        if (!variable) return true;
        for (const auto& [at, node] : assignments)
            if (positions[at].node->pattern->variable == variable) return node == m;
        assignments.emplace_back(i, m);
        return true;
    }

    // Tries the entries of one adjacency list, node `from`'s outgoing or incoming one, as the next step from
    // position i. Under both directions a self-loop is listed in both lists but makes one step, as in the
    // planned expansion: the second list skips it (`skip_loops_to`). Answers true when the walk stops (a
    // path found while not counting, or a failure).
    bool try_entries(std::size_t i, NodeId from, bool outgoing, std::span<const AdjacencyEntry> list,
                     std::optional<InternId> type, std::optional<NodeId> skip_loops_to) {
        // A loop of its own for the steps that read records, so the others carry no read-ahead.
        if (records != nullptr && positions[i + 1].node->reads_record())
            return try_entries_of<true>(i, from, outgoing, list, type, skip_loops_to);
        return try_entries_of<false>(i, from, outgoing, list, type, skip_loops_to);
    }

    template <bool ReadAhead>
    bool try_entries_of(std::size_t i, NodeId from, bool outgoing, std::span<const AdjacencyEntry> list,
                        std::optional<InternId> type, std::optional<NodeId> skip_loops_to) {
        const std::size_t n = list.size();
        // Only the records of neighbours over the hop's type are asked for: the others are never read.
        const auto ask = [&](const AdjacencyEntry& e) {
            if (!type || e.edge_type == *type) ask_for_record(*records, e.neighbor);
        };
        if constexpr (ReadAhead)
            for (std::size_t j = 0; j < std::min(n, kRecordReadAhead); ++j) ask(list[j]);
        // The cells of the column by id the hop's first condition reads, asked for as far ahead; a column in
        // the list's order is read in sequence, which needs no asking.
        WalkShape::Hop& hop = *hops[i].hop;
        const PropertyColumn* cells = nullptr;
        if (!hop.conditions.empty() && hop.conditions.front().list_columns[outgoing ? 0 : 1] == nullptr)
            cells = hop.conditions.front().column.get();
        const auto ask_cells = [&](const AdjacencyEntry& e) {
            if (!type || e.edge_type == *type) cells->prefetch(e.edge);
        };
        if (cells != nullptr)
            for (std::size_t j = 0; j < std::min(n, kRecordReadAhead); ++j) ask_cells(list[j]);
        for (std::size_t j = 0; j < n; ++j) {
            if constexpr (ReadAhead)
                if (j + kRecordReadAhead < n) ask(list[j + kRecordReadAhead]);
            if (cells != nullptr && j + kRecordReadAhead < n) ask_cells(list[j + kRecordReadAhead]);
            const AdjacencyEntry& e = list[j];
            if (type && e.edge_type != *type) continue;
            if (skip_loops_to && e.neighbor == *skip_loops_to) continue;
            if (std::find(path_edges.begin(), path_edges.end(), e.edge) != path_edges.end()) continue;
            if (!hop.conditions.empty()) {
                const ListSpot at{from, j, outgoing};
                const bool holds = edge_conditions_hold(hop, static_cast<EdgeId>(e.edge), &at);
                if (failed) return true;
                if (!holds) continue;
            }
            const std::size_t noted = assignments.size();
            const bool matches = node_matches_position(i + 1, e.neighbor, true);
            if (failed) return true;
            if (matches) {
                path_edges.push_back(e.edge);
                if (extend_path_from(i + 1, e.neighbor)) return true;
                path_edges.pop_back();
            }
            assignments.resize(noted);
        }
        return false;
    }

    // Adds the paths that complete from position i at node c to `count`; answers true when the walk stops.
    bool extend_path_from(std::size_t i, NodeId c) {
        if (i + 1 == positions.size()) {
            ++count;
            if (collecting) reached.push_back(c);
            return !counting;
        }
        const WalkHop& hop = hops[i];
        std::optional<InternId> type;
        if (hop.hop->type) {
            type = hop.hop->type->resolve(graph->interner());
            if (!type) return false;
        }
        std::span<const AdjacencyEntry> out;
        std::span<const AdjacencyEntry> in;
        if (hop.direction != Direction::Incoming) out = graph->out_adjacency(c);
        if (hop.direction != Direction::Outgoing) in = graph->in_adjacency(c);
        if (out.empty() && in.empty()) {
            // Only a node without relationships this way may be gone; the planned body reports that.
            if (!graph->degree(c, hop.direction)) {
                failed = true;
                return true;
            }
            return false;
        }
        if (try_entries(i, c, true, out, type, std::nullopt)) return true;
        return try_entries(i, c, false, in, type,
                           hop.direction == Direction::Both ? std::optional<NodeId>(c) : std::nullopt);
    }
};

// A property map of literals and parameters only, or none.
bool simple_properties(const std::optional<Expr>& properties) {
    if (!properties) return true;
    const auto* map = properties->as<Expr::MapLiteral>();
    if (map == nullptr) return false;
    return std::all_of(map->entries.begin(), map->entries.end(), [](const auto& entry) {
        return entry.second.template as<Literal>() != nullptr || entry.second.kind() == ExprKind::Parameter;
    });
}

bool simple_node(const NodePattern& n) {
    return simple_properties(n.properties) && !n.where_pred && n.dynamic_labels.empty();
}

bool simple_hop(const RelPattern& r) {
    return !r.range && r.dynamic_types.empty() && !r.properties && !r.where_pred && r.types.size() <= 1 &&
           !r.qpp_group && !r.wshortest_weight && !r.wshortest_cost_var;
}

Direction reversed(Direction d) {
    switch (d) {
        case Direction::Outgoing: return Direction::Incoming;
        case Direction::Incoming: return Direction::Outgoing;
        default: return d;
    }
}

// Whether the pattern's form qualifies and no name of it is bound in a way only the planned body knows.
bool pattern_qualifies(const MatchClause& match, const Frame& frame, const Expr* expr) {
    if (!match.hints.empty() || match.search || match.pattern.parts.size() != 1) return false;
    const PatternPart& part = match.pattern.parts.front();
    if (part.variable || part.shortest_path.tag != ShortestPathKindTag::None || part.weight_property ||
        part.total_cost_var || part.path_mode != PathMode::Trail || !part.qpp_list_groups.empty() ||
        part.path_selector_limit || part.element.chain.empty())
        return false;
    const PatternElement& element = part.element;
    if (!simple_node(element.node)) return false;
    for (const PatternChain& link : element.chain) {
        if (!simple_hop(link.rel) || !simple_node(link.node)) return false;
        // A relationship name the outer frame holds may be bound (or Null and still in scope): the planned
        // body answers.
        if (link.rel.variable && frame_slot_of(frame, *link.rel.variable)) return false;
    }
    // A name the frame lacks may still be in scope (as Null): the planned body knows it is bound.
    if (expr == nullptr) return true;
    const auto outside_frame = [&](const std::optional<std::string>& name) {
        return name && !frame_slot_of(frame, *name);
    };
    bool any = outside_frame(element.node.variable);
    for (const PatternChain& link : element.chain)
        any = any || outside_frame(link.rel.variable) || outside_frame(link.node.variable);
    if (!any) return true;
    const std::optional<NameSet>& scope = names_in_scope_kept(*expr, &frame);
    if (!scope) return true;
    const auto in_scope = [&](const std::optional<std::string>& name) {
        return outside_frame(name) && scope->contains(*name);
    };
    if (in_scope(element.node.variable)) return false;
    for (const PatternChain& link : element.chain)
        if (in_scope(link.rel.variable) || in_scope(link.node.variable)) return false;
    return true;
}

// An expression whose value the row fixes: every name it mentions is a cell of the frame, and it holds
// no subquery or pattern (those the planned body evaluates).
bool fixed_by_row(const Expr& e, const Frame& frame) {
    if (e.as<Literal>() != nullptr || e.kind() == ExprKind::Parameter) return true;
    if (const auto* v = e.as<Expr::Variable>()) return frame_slot_of(frame, v->name).has_value();
    if (const auto* p = e.as<Expr::Property>()) return fixed_by_row(*p->base, frame);
    if (const auto* b = e.as<Expr::BinaryOp>())
        return b->op != BinaryOpKind::And && b->op != BinaryOpKind::Or && b->op != BinaryOpKind::Xor &&
               fixed_by_row(*b->left, frame) && fixed_by_row(*b->right, frame);
    return false;
}

// The element a property read of the pattern belongs to: a node position or a hop (by index), for
// `v.key` where v is a variable of the pattern that the row does not bind.
struct ElementProperty {
    bool node = true;
    std::size_t index = 0;
    const std::string* key = nullptr;
};

std::optional<ElementProperty> pattern_property(const WalkShape& shape, const Expr& e, const Frame& frame) {
    const auto* p = e.as<Expr::Property>();
    if (p == nullptr) return std::nullopt;
    const auto* v = p->base->as<Expr::Variable>();
    if (v == nullptr) return std::nullopt;
    // A name the row binds is read from the row by the planned body; the walk leaves it to it.
    if (frame_slot_of(frame, v->name)) return std::nullopt;
    std::optional<ElementProperty> found;
    for (std::size_t i = 0; i < shape.nodes.size(); ++i) {
        const auto& name = shape.nodes[i].pattern->variable;
        if (name && *name == v->name) {
            // A name at two positions names one node: its first position checks it.
            if (!found) found = ElementProperty{true, i, &p->key};
        }
    }
    for (std::size_t i = 0; i < shape.hops.size(); ++i) {
        const auto& name = *shape.hops[i].variable;
        if (name && *name == v->name) {
            if (found) return std::nullopt;  // a node and a relationship of one name: the planned body errs
            found = ElementProperty{false, i, &p->key};
        }
    }
    return found;
}

// Splits the WHERE into conditions the walk checks; false when a conjunct is of another kind.
bool add_conditions(WalkShape& shape, const Expr& where, const Frame& frame) {
    if (const auto* b = where.as<Expr::BinaryOp>(); b != nullptr && b->op == BinaryOpKind::And)
        return add_conditions(shape, *b->left, frame) && add_conditions(shape, *b->right, frame);
    Condition c;
    std::optional<ElementProperty> target;
    if (const auto* n = where.as<Expr::IsNull>()) {
        target = pattern_property(shape, *n->operand, frame);
        c.test = Condition::Test::IsNull;
    } else if (const auto* n = where.as<Expr::IsNotNull>()) {
        target = pattern_property(shape, *n->operand, frame);
        c.test = Condition::Test::IsNotNull;
    } else if (const auto* cmp = where.as<Expr::Comparison>()) {
        if (cmp->chain.size() != 1) return false;
        const Expr& left = *cmp->first;
        const Expr& right = cmp->chain.front().second;
        c.op = cmp->chain.front().first;
        if ((target = pattern_property(shape, left, frame)) && fixed_by_row(right, frame)) {
            c.operand = &right;
        } else if ((target = pattern_property(shape, right, frame)) && fixed_by_row(left, frame)) {
            c.operand = &left;
            c.op = mirrored(c.op);
        } else {
            return false;
        }
        if (c.operand->as<Literal>() == nullptr && c.operand->kind() != ExprKind::Parameter)
            shape.constant_conditions = false;
    } else {
        return false;
    }
    if (!target) return false;
    c.key = InternedName{*target->key, std::nullopt};
    if (target->node) shape.nodes[target->index].conditions.push_back(std::move(c));
    else shape.hops[target->index].conditions.push_back(std::move(c));
    shape.has_conditions = true;
    return true;
}

std::shared_ptr<WalkShape> build_shape(const MatchClause& match, const Frame& frame, const Expr* expr) {
    auto shape = std::make_shared<WalkShape>();
    if (!pattern_qualifies(match, frame, expr)) return shape;
    shape->qualifies = true;
    const PatternElement& element = match.pattern.parts.front().element;
    const auto add_node = [&](const NodePattern& n) {
        WalkShape::Node node;
        node.pattern = &n;
        if (n.variable) node.slot = frame_slot_of(frame, *n.variable);
        for (const std::string& label : n.labels) node.labels.push_back({label, std::nullopt});
        if (n.properties)
            for (const auto& [key, value] : n.properties->as<Expr::MapLiteral>()->entries)
                node.properties.emplace_back(InternedName{key, std::nullopt}, &value);
        shape->nodes.push_back(std::move(node));
    };
    add_node(element.node);
    for (const PatternChain& link : element.chain) {
        WalkShape::Hop hop{static_cast<Direction>(link.rel.direction), std::nullopt, &link.rel.variable, {}};
        if (!link.rel.types.empty()) hop.type = InternedName{link.rel.types.front(), std::nullopt};
        shape->hops.push_back(std::move(hop));
        add_node(link.node);
    }
    if (match.where_clause && !add_conditions(*shape, *match.where_clause, frame)) shape->qualifies = false;
    return shape;
}

// The binding of a node position from the row: free (none) or a node; false declines.
bool bind_position(const WalkShape::Node& n, const Row& row, std::optional<NodeId>& bound) {
    bound.reset();
    if (!n.slot) return true;
    // A name the frame holds but the row leaves Null may still be in scope at the expression (an OPTIONAL
    // MATCH that found nothing); the planned body knows which, so it answers.
    if (*n.slot >= row.size()) return false;
    const Slot& cell = row[*n.slot];
    if (cell.tag() != SlotTag::NodeRef) return false;
    bound = cell.as_node_ref();
    return true;
}

}  // namespace

void set_anchored_exists(bool enabled) noexcept {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

bool anchored_exists_enabled() noexcept {
    return g_enabled.load(std::memory_order_relaxed);
}

namespace {

// The subquery expressions of a walkable kind in the predicate's logical and comparison tree, in order.
void find_walk_patterns(const Expr& e, std::vector<std::pair<const Expr*, const MatchClause*>>& out) {
    if (const auto* x = e.as<Expr::ExistentialSubquery>()) {
        out.emplace_back(&e, x->match.get());
    } else if (const auto* p = e.as<Expr::PatternPredicate>()) {
        out.emplace_back(&e, p->match.get());
    } else if (const auto* c = e.as<Expr::CountSubquery>()) {
        out.emplace_back(&e, c->match.get());
    } else if (const auto* b = e.as<Expr::BinaryOp>()) {
        if (b->op == BinaryOpKind::And || b->op == BinaryOpKind::Or || b->op == BinaryOpKind::Xor) {
            find_walk_patterns(*b->left, out);
            find_walk_patterns(*b->right, out);
        }
    } else if (const auto* u = e.as<Expr::UnaryOp>()) {
        if (u->op == UnaryOpKind::Not) find_walk_patterns(*u->operand, out);
    } else if (const auto* cmp = e.as<Expr::Comparison>()) {
        find_walk_patterns(*cmp->first, out);
        for (const auto& link : cmp->chain) find_walk_patterns(link.second, out);
    }
}

}  // namespace

void set_anchored_reuse(bool enabled) noexcept {
    g_reuse.store(enabled, std::memory_order_relaxed);
}

void set_anchored_table_threshold(std::optional<std::uint64_t> entries) noexcept {
    g_table_threshold.store(entries ? static_cast<std::int64_t>(*entries) : -1, std::memory_order_relaxed);
}

std::uint64_t anchored_tables_built() noexcept {
    return g_tables_built.load(std::memory_order_relaxed);
}

std::uint64_t anchored_neighbour_lists_built() noexcept {
    return g_neighbour_lists_built.load(std::memory_order_relaxed);
}

std::uint64_t anchored_read_ahead_touches() noexcept {
    return g_touches;
}

std::uint64_t anchored_walk_entries_scanned() noexcept {
    return g_entries_scanned;
}

void AnchoredReadAhead::prepare(const Expr& predicate, const Frame& frame) {
    anchor_.reset();
    type_name_.reset();
    type_.reset();
    neighbours_ = false;
    edge_key_name_.reset();
    edge_key_.reset();
    for (std::shared_ptr<const PropertyColumn>& column : edge_columns_) column.reset();
    for (std::uint32_t& asks : edge_column_asks_) asks = 0;
    if (!anchored_exists_enabled()) return;
    std::vector<std::pair<const Expr*, const MatchClause*>> patterns;
    find_walk_patterns(predicate, patterns);
    for (const auto& [expr, match] : patterns) {
        const std::shared_ptr<WalkShape> shape = build_shape(*match, frame, expr);
        if (!shape->qualifies) continue;
        // The walk starts from the first node when the row binds it, else from the last.
        const WalkShape::Node& first = shape->nodes.front();
        const WalkShape::Node& last = shape->nodes.back();
        const bool forward = first.slot.has_value();
        if (!forward && !last.slot) continue;
        // With both ends bound the walk picks its start per row (the shorter first list): no side to read ahead.
        if (first.slot && last.slot) continue;
        const WalkShape::Hop& hop = forward ? shape->hops.front() : shape->hops.back();
        const WalkShape::Node& next = forward ? shape->nodes[1] : shape->nodes[shape->nodes.size() - 2];
        // Only a neighbour whose record the walk reads, or a relationship whose property it reads, is
        // worth asking for.
        if (!next.reads_record() && hop.conditions.empty()) continue;
        anchor_ = forward ? first.slot : last.slot;
        direction_ = forward ? hop.direction : reversed(hop.direction);
        if (hop.type) type_name_ = hop.type->name;
        neighbours_ = next.reads_record();
        if (!hop.conditions.empty()) edge_key_name_ = hop.conditions.front().key.name;
        return;
    }
}

void AnchoredReadAhead::touch(const GraphView& graph, const Row& row) {
    if (!anchor_ || *anchor_ >= row.size()) return;
    const Slot& cell = row[*anchor_];
    if (cell.tag() == SlotTag::NodeRef) touch(graph, cell.as_node_ref());
}

const PropertyColumn* AnchoredReadAhead::edge_column(const GraphView& graph, EdgeColumn which) {
    if (!edge_key_name_) return nullptr;
    const auto at = static_cast<std::size_t>(which);
    std::shared_ptr<const PropertyColumn>& column = edge_columns_[at];
    if (column != nullptr) {
        const DerivedData* derived = graph.derived_data();
        if (derived != nullptr && derived->stamp() == column->stamp()) return column.get();
        column.reset();
    }
    // The walk lays the column out once it has read the key often enough; until then it is looked for now
    // and then.
    if (edge_column_asks_[at]++ % kColumnLookAgainReads != 0) return nullptr;
    if (!edge_key_) edge_key_ = graph.interner().lookup(*edge_key_name_);
    if (!edge_key_) return nullptr;
    column = which == EdgeColumn::ById
                 ? PropertyColumn::kept_for_relationships(graph, *edge_key_, false)
                 : PropertyColumn::kept_in_adjacency_order(graph, *edge_key_, which == EdgeColumn::Outgoing, false);
    return column.get();
}

void AnchoredReadAhead::touch(const GraphView& graph, NodeId anchor) {
    if (!anchor_) return;
    const DenseIdMap<NodeRecord>* records = neighbours_ ? graph.node_records() : nullptr;
    if (records == nullptr && !edge_key_name_) return;
    if (type_name_ && !type_) {
        type_ = graph.interner().lookup(*type_name_);
        if (!type_) return;  // no relationship has the type yet: the walk reads no neighbour
    }
    bool asked = false;
    const auto ask = [&](std::span<const AdjacencyEntry> list, bool outgoing) {
        // In the list's order the walk reads one run of cells: its first lines are asked for, the rest
        // follows in sequence. By id, each relationship's cell is asked for.
        const PropertyColumn* in_order =
            edge_column(graph, outgoing ? EdgeColumn::Outgoing : EdgeColumn::Incoming);
        const PropertyColumn* by_id = in_order == nullptr ? edge_column(graph, EdgeColumn::ById) : nullptr;
        if (in_order != nullptr && !list.empty()) {
            constexpr std::uint64_t kCellsPerLine = 64 / sizeof(std::int64_t);
            constexpr std::uint64_t kLines = 4;
            const std::uint64_t cells = std::min<std::uint64_t>(list.size(), kCellsPerLine * kLines);
            for (std::uint64_t j = 0; j < cells; j += kCellsPerLine) in_order->prefetch(in_order->list_position(anchor, j));
            in_order->prefetch(in_order->list_position(anchor, cells - 1));
            asked = true;
        }
        if (records == nullptr && by_id == nullptr) return;
        asked = true;
        for (const AdjacencyEntry& e : list) {
            if (type_ && e.edge_type != *type_) continue;
            if (records != nullptr) ask_for_record(*records, e.neighbor);
            if (by_id != nullptr) by_id->prefetch(e.edge);
        }
    };
    if (direction_ != Direction::Incoming) ask(graph.out_adjacency(anchor), true);
    if (direction_ != Direction::Outgoing) ask(graph.in_adjacency(anchor), false);
    if (asked) ++g_touches;
}

namespace {

enum class WalkMode : std::uint8_t {
    Exists,   // stops at the first path
    Count,    // counts every path
    Collect,  // lists the last node of every path, walking from the first node only
};

// The length of the list a step from node n in direction d reads.
std::size_t list_length(const GraphView& graph, NodeId n, Direction d) {
    std::size_t length = 0;
    if (d != Direction::Incoming) length += graph.out_adjacency(n).size();
    if (d != Direction::Outgoing) length += graph.in_adjacency(n).size();
    return length;
}

// Turns the walk around when it should start from the last node: when only the last is bound, or when
// both ends are and the last one's first list is shorter (a hub on one side then costs nothing). False
// when no bound end can start it.
bool orient(Walk& walk, const GraphView& graph, WalkMode mode) {
    const bool both_bound = walk.positions.front().bound && walk.positions.back().bound;
    const bool from_the_end =
        both_bound && mode != WalkMode::Collect &&
        list_length(graph, *walk.positions.back().bound, reversed(walk.hops.back().direction)) <
            list_length(graph, *walk.positions.front().bound, walk.hops.front().direction);
    if (!walk.positions.front().bound || from_the_end) {
        if (!walk.positions.back().bound || mode == WalkMode::Collect) return false;
        std::reverse(walk.positions.begin(), walk.positions.end());
        std::reverse(walk.hops.begin(), walk.hops.end());
        for (WalkHop& h : walk.hops) h.direction = reversed(h.direction);
    }
    return true;
}

// The paths from the walk's first position, which is bound; `read` is the length of the first list.
std::optional<std::uint64_t> walk_from_start(Walk& walk, const GraphView& graph, std::uint64_t& read) {
    const NodeId start = *walk.positions.front().bound;
    read = list_length(graph, start, walk.hops.front().direction);
    g_entries_scanned += read;
    walk.count = 0;
    walk.assignments.clear();
    walk.path_edges.clear();
    if (walk.node_matches_position(0, start)) walk.extend_path_from(0, start);
    if (walk.failed) return std::nullopt;
    return walk.count;
}

std::optional<std::uint64_t> oriented_walk(Walk& walk, const GraphView& graph, WalkMode mode, std::uint64_t& read) {
    read = 0;
    if (!orient(walk, graph, mode)) return std::nullopt;
    return walk_from_start(walk, graph, read);
}

// How a statement's rows reuse what earlier rows of it read, for a pattern whose WHERE compares with
// constants only, while the statement only reads (nothing it does changes an answer between its rows):
// - the previous row's answer on this thread, when the row binds the same nodes;
// - with both ends of one hop bound, the neighbours of an end that comes back row after row, listed once
//   the walks for it have read as many entries as the list holds: each further row is a lookup;
// - with one end of one hop bound, the number of paths from every node, in a table the statement's threads
//   share, built once the walks of the statement have read as many entries as the graph has nodes: the
//   far nodes that pass their constants are scanned once and the nodes at their other ends counted.

// The statement-wide table of path counts by node id.
struct PathTable {
    enum State : std::uint8_t { Counting, Building, Ready, Abandoned };
    std::atomic<std::uint64_t> walked{0};  // adjacency entries the statement's walks have read
    std::atomic<std::uint8_t> state{Counting};
    std::vector<std::uint8_t> counts;  // 0 to 254 paths exactly; kMany for more
};
constexpr std::uint8_t kMany = 255;
// Candidates from which a table is built on the pool, and the candidates of one block there.
constexpr std::uint64_t kPoolTableCandidates = 32768;
constexpr std::size_t kTableBlock = 1024;
// Entries a thread reads before it adds them to the shared figure (fewer for a small threshold).
constexpr std::uint64_t kReportEvery = 1024;

struct Reuse {
    bool enabled = false;
    // The previous row's binding and answer.
    bool has_last = false;
    WalkMode last_mode = WalkMode::Exists;
    std::uint64_t last_count = 0;
    std::vector<std::optional<NodeId>> last_bound;
    std::vector<std::optional<NodeId>> bound;  // this row's, in pattern order
    // The end of one hop that comes back row after row, and its neighbours once listed.
    std::optional<NodeId> run_node;
    bool run_front = true;
    std::uint64_t run_walked = 0;
    bool neighbours_ready = false;
    bool neighbours_off = false;  // a listing failed: rows walk
    std::vector<NodeId> neighbours;  // sorted, a node once per relationship
    std::shared_ptr<PathTable> table;
    std::uint64_t unreported = 0;

    std::optional<std::uint64_t> previous(WalkMode mode) const {
        if (!has_last || bound != last_bound) return std::nullopt;
        if (mode == WalkMode::Exists) return std::min<std::uint64_t>(last_count, 1);
        if (last_mode == WalkMode::Count) return last_count;
        return std::nullopt;
    }

    void remember(WalkMode mode, std::uint64_t count) {
        has_last = true;
        last_mode = mode;
        last_count = count;
        last_bound = bound;
    }
};

// Lists the neighbours of `anchor`, the first node of a one-hop walk not yet turned when `front`, else the
// last, over the hop, a node once per relationship; false when a relationship's condition failed.
bool list_neighbours(Reuse& reuse, Walk& walk, const GraphView& graph, NodeId anchor, bool front) {
    reuse.neighbours.clear();
    WalkShape::Hop& hop = *walk.hops.front().hop;
    const Direction d = front ? walk.hops.front().direction : reversed(walk.hops.front().direction);
    std::optional<InternId> type;
    if (walk.hops.front().hop->type) {
        type = walk.hops.front().hop->type->resolve(graph.interner());
        if (!type) return true;  // no relationship has the type
    }
    const auto take = [&](std::span<const AdjacencyEntry> list, bool outgoing, std::optional<NodeId> skip_loops_to) {
        for (std::size_t j = 0; j < list.size(); ++j) {
            const AdjacencyEntry& e = list[j];
            if (type && e.edge_type != *type) continue;
            if (skip_loops_to && e.neighbor == *skip_loops_to) continue;
            if (!hop.conditions.empty()) {
                const ListSpot at{anchor, j, outgoing};
                const bool holds = walk.edge_conditions_hold(hop, static_cast<EdgeId>(e.edge), &at);
                if (walk.failed) return false;
                if (!holds) continue;
            }
            reuse.neighbours.push_back(e.neighbor);
        }
        return true;
    };
    g_entries_scanned += list_length(graph, anchor, d);
    if (d != Direction::Incoming && !take(graph.out_adjacency(anchor), true, std::nullopt)) return false;
    if (d != Direction::Outgoing &&
        !take(graph.in_adjacency(anchor), false, d == Direction::Both ? std::optional<NodeId>(anchor) : std::nullopt))
        return false;
    std::sort(reuse.neighbours.begin(), reuse.neighbours.end());
    g_neighbour_lists_built.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// One hop between two bound nodes, answered from the listed neighbours of the end that comes back.
std::optional<std::uint64_t> between_bound(Reuse& reuse, Walk& walk, const GraphView& graph, WalkMode mode) {
    const NodeId front = *walk.positions.front().bound;
    const NodeId back = *walk.positions.back().bound;
    const auto anchored = [&] { return reuse.run_node == (reuse.run_front ? front : back); };
    if (!reuse.neighbours_ready || !anchored()) {
        std::optional<NodeId> node;
        bool at_front = true;
        if (reuse.has_last && reuse.last_bound.front() == front) {
            node = front;
        } else if (reuse.has_last && reuse.last_bound.back() == back) {
            node = back;
            at_front = false;
        }
        if (node != reuse.run_node || at_front != reuse.run_front) {
            reuse.run_node = node;
            reuse.run_front = at_front;
            reuse.run_walked = 0;
            reuse.neighbours_ready = false;
        }
        bool listed = false;
        if (node && !reuse.neighbours_off) {
            const Direction d = at_front ? walk.hops.front().direction : reversed(walk.hops.front().direction);
            const std::size_t length = list_length(graph, *node, d);
            // Listed once the walks for it have read as much as the listing reads: never more than twice
            // what walking every row from its shorter end reads.
            if (length > 0 && reuse.run_walked >= length) {
                listed = list_neighbours(reuse, walk, graph, *node, at_front);
                if (!listed) {
                    reuse.neighbours_off = true;
                    walk.failed = false;
                }
                reuse.neighbours_ready = listed;
            }
        }
        if (!listed) {
            std::uint64_t read = 0;
            auto count = oriented_walk(walk, graph, mode, read);
            reuse.run_walked += read;
            return count;
        }
    }
    const std::size_t anchor_at = reuse.run_front ? 0 : 1;
    const NodeId anchor = reuse.run_front ? front : back;
    const NodeId other = reuse.run_front ? back : front;
    walk.assignments.clear();
    if (!walk.node_matches_position(anchor_at, anchor)) return walk.failed ? std::nullopt : std::optional<std::uint64_t>(0);
    const auto [low, high] = std::equal_range(reuse.neighbours.begin(), reuse.neighbours.end(), other);
    const auto count = static_cast<std::uint64_t>(high - low);
    if (count == 0) {
        // A walk would start from the other end when its list is empty, and one empty everywhere may be of
        // a node that is gone, which the planned body reports: it walks.
        const Direction d = reuse.run_front ? reversed(walk.hops.front().direction) : walk.hops.front().direction;
        if (list_length(graph, other, d) == 0) {
            std::uint64_t read = 0;
            return oriented_walk(walk, graph, mode, read);
        }
        return 0;
    }
    if (!walk.node_matches_position(1 - anchor_at, other)) return walk.failed ? std::nullopt : std::optional<std::uint64_t>(0);
    return mode == WalkMode::Exists ? 1 : count;
}

// Counts, for every node, the paths of the one-hop walk (turned to start from its bound end) from it: the
// nodes that pass the far position are scanned and each of their relationships over the hop counted at
// its other end, as the walk from that end would meet it. Many candidates are scanned on the pool, each
// block by its own walk over its own copy of the far node and the hop (their names are looked up lazily).
// False when the walk would fail or the ids are too sparse for a table.
bool build_table(PathTable& table, Walk& walk, const GraphView& graph) {
    const std::uint64_t ids = graph.next_node_id();
    if (ids > 4 * graph.node_count() + 65536) return false;
    table.counts.assign(ids, 0);
    std::optional<InternId> type;
    if (walk.hops.front().hop->type) {
        type = walk.hops.front().hop->type->resolve(graph.interner());
        if (!type) return true;  // no relationship has the type: no paths
    }
    // From the far node the hop runs the other way; under both directions a self-loop is in both of its
    // lists and counts once.
    const Direction back = reversed(walk.hops.front().direction);
    const WalkShape::Node& far = *walk.positions[1].node;
    const std::vector<NodeId> candidates =
        far.labels.empty() ? graph.node_ids() : graph.nodes_with_label(far.labels.front().name);
    // Scans candidates [first, last) with `w`, whose second position is the far node; false on a failure.
    const auto scan = [&](Walk& w, WalkShape::Hop& hop, std::size_t first, std::size_t last) {
        const auto count = [&](NodeId m, bool outgoing, std::optional<NodeId> skip_loops_to) {
            const std::span<const AdjacencyEntry> list = outgoing ? graph.out_adjacency(m) : graph.in_adjacency(m);
            for (std::size_t j = 0; j < list.size(); ++j) {
                const AdjacencyEntry& e = list[j];
                if (type && e.edge_type != *type) continue;
                if (skip_loops_to && e.neighbor == *skip_loops_to) continue;
                if (e.neighbor >= table.counts.size()) return false;
                if (!hop.conditions.empty()) {
                    const ListSpot at{m, j, outgoing};
                    const bool holds = w.edge_conditions_hold(hop, static_cast<EdgeId>(e.edge), &at);
                    if (w.failed) return false;
                    if (!holds) continue;
                }
                std::atomic_ref<std::uint8_t> c(table.counts[e.neighbor]);
                std::uint8_t seen = c.load(std::memory_order_relaxed);
                while (seen != kMany && !c.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) {
                }
            }
            return true;
        };
        for (std::size_t i = first; i < last; ++i) {
            const NodeId m = candidates[i];
            w.assignments.clear();
            const bool passes = w.node_matches_position(1, m);
            if (w.failed) return false;
            if (!passes) continue;
            g_entries_scanned += list_length(graph, m, back);
            if (back != Direction::Outgoing && !count(m, false, std::nullopt)) return false;
            if (back != Direction::Incoming &&
                !count(m, true, back == Direction::Both ? std::optional<NodeId>(m) : std::nullopt))
                return false;
        }
        return true;
    };
    const auto threads = pool_threads_for(candidates.size(), kPoolTableCandidates);
    if (!threads) {
        if (!scan(walk, *walk.hops.front().hop, 0, candidates.size())) return false;
    } else {
        std::atomic<bool> failed{false};
        const auto run = [&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), kTableBlock),
                              [&](const tbb::blocked_range<std::size_t>& range) {
                                  if (failed.load(std::memory_order_relaxed)) return;
                                  WalkShape::Node node = far;
                                  WalkShape::Hop hop = *walk.hops.front().hop;
                                  Walk w;
                                  w.graph = walk.graph;
                                  w.records = walk.records;
                                  w.edges = walk.edges;
                                  w.positions = {walk.positions[0], Position{&node, std::nullopt}};
                                  if (!scan(w, hop, range.begin(), range.end()))
                                      failed.store(true, std::memory_order_relaxed);
                              });
        };
        if (tbb::this_task_arena::max_concurrency() <= static_cast<int>(*threads)) {
            // In the arena of a parallel run (or one no wider than allowed): the run's other threads take
            // blocks as they come free. Isolated, so that this thread, while it waits, takes no other task
            // of the run: a chunk would walk on its buffers.
            tbb::this_task_arena::isolate(run);
        } else {
            tbb::task_arena arena(static_cast<int>(*threads));
            arena.execute(run);
        }
        if (failed.load()) return false;
    }
    g_tables_built.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// One hop from one bound end, answered from the statement's table once it is built.
std::optional<std::uint64_t> from_one_end(Reuse& reuse, Walk& walk, const GraphView& graph, WalkMode mode,
                                          const MatchClause& match, const Frame& frame) {
    if (!orient(walk, graph, mode)) return std::nullopt;
    std::uint64_t read = 0;
    if (reuse.table == nullptr) {
        reuse.table = std::static_pointer_cast<PathTable>(
            shared_statement_memo(&match, &frame, [] { return std::make_shared<PathTable>(); }));
        if (reuse.table == nullptr) return walk_from_start(walk, graph, read);
    }
    PathTable& table = *reuse.table;
    auto state = table.state.load(std::memory_order_acquire);
    if (state == PathTable::Counting) {
        const std::int64_t set = g_table_threshold.load(std::memory_order_relaxed);
        // The table is built once the walks have read about what building it reads: a pass over the nodes,
        // and, where no property of the far node narrows the candidates, every relationship besides.
        const bool far_narrowed = walk.positions.size() > 1 && walk.positions[1].node != nullptr &&
                                  walk.positions[1].node->reads_record();
        const std::uint64_t estimate = graph.node_count() + (far_narrowed ? 0 : graph.edge_count());
        const std::uint64_t threshold = set >= 0 ? static_cast<std::uint64_t>(set) : estimate;
        std::uint64_t walked = 0;
        if (reuse.unreported >= std::min(kReportEvery, threshold / 4)) {
            walked = table.walked.fetch_add(reuse.unreported, std::memory_order_relaxed) + reuse.unreported;
            reuse.unreported = 0;
        }
        auto expected = static_cast<std::uint8_t>(PathTable::Counting);
        if ((threshold == 0 || walked >= threshold) &&
            table.state.compare_exchange_strong(expected, PathTable::Building, std::memory_order_acq_rel)) {
            const bool built = build_table(table, walk, graph);
            walk.failed = false;
            state = built ? PathTable::Ready : PathTable::Abandoned;
            table.state.store(state, std::memory_order_release);
        }
    }
    if (state != PathTable::Ready) {
        auto count = walk_from_start(walk, graph, read);
        reuse.unreported += read;
        return count;
    }
    const NodeId start = *walk.positions.front().bound;
    if (start >= table.counts.size()) return walk_from_start(walk, graph, read);
    walk.assignments.clear();
    if (!walk.node_matches_position(0, start)) return walk.failed ? std::nullopt : std::optional<std::uint64_t>(0);
    const std::uint8_t c = table.counts[start];
    // No paths from a node whose list is empty: it may be gone, which the walk leaves the planned body to
    // report. More paths than the table counts: the walk counts them.
    if ((c == 0 && list_length(graph, start, walk.hops.front().direction) == 0) ||
        (c == kMany && mode == WalkMode::Count))
        return walk_from_start(walk, graph, read);
    return mode == WalkMode::Exists ? std::min<std::uint64_t>(c, 1) : c;
}

// The number of matching paths (at most 1 for Exists); none when the walk declines. `walk.reached` holds
// the last nodes for Collect.
std::optional<std::uint64_t> walk_paths(const MatchClause& match, const Row& row, const Frame& frame,
                                        const GraphView& graph, const Expr* expr, WalkMode mode, Walk*& used) {
    if (!anchored_exists_enabled()) return std::nullopt;
    std::shared_ptr<WalkShape> built;
    auto* shape = static_cast<WalkShape*>(find_statement_memo(&match, &frame));
    if (shape == nullptr) {
        built = build_shape(match, frame, expr);
        shape = built.get();
        keep_statement_memo(&match, &frame, built);
    }
    if (!shape->qualifies || !evaluate_values(*shape, row, graph, frame)) return std::nullopt;
    if (shape->has_conditions && !evaluate_conditions(*shape, row, graph, frame)) return std::nullopt;

    // The walk evaluates nothing, so it never runs inside another walk on this thread: one set of buffers
    // per thread serves every call without allocating again.
    thread_local Walk walk;
    walk.graph = &graph;
    walk.records = graph.node_records();
    walk.edges = graph.edge_records();
    walk.failed = false;
    walk.counting = mode != WalkMode::Exists;
    walk.collecting = mode == WalkMode::Collect;
    walk.count = 0;
    walk.reached.clear();
    used = &walk;
    walk.path_edges.clear();
    walk.assignments.clear();
    const std::size_t k = shape->hops.size();
    walk.positions.resize(k + 1);
    walk.hops.resize(k);
    for (std::size_t i = 0; i <= k; ++i) {
        walk.positions[i].node = &shape->nodes[i];
        if (!bind_position(shape->nodes[i], row, walk.positions[i].bound)) return std::nullopt;
    }
    for (std::size_t i = 0; i < k; ++i) walk.hops[i] = WalkHop{shape->hops[i].direction, &shape->hops[i]};

    std::uint64_t read = 0;
    if (mode == WalkMode::Collect || !shape->constant_conditions || !g_reuse.load(std::memory_order_relaxed))
        return oriented_walk(walk, graph, mode, read);
    if (shape->reuse == nullptr) {
        shape->reuse = std::make_shared<Reuse>();
        // Kept only with the statement's scope (without one the shape is made again for every row), and
        // only while nothing the statement does can change an answer between its rows.
        shape->reuse->enabled = statement_only_reads();
    }
    Reuse& reuse = *shape->reuse;
    if (!reuse.enabled) return oriented_walk(walk, graph, mode, read);
    reuse.bound.resize(k + 1);
    for (std::size_t i = 0; i <= k; ++i) reuse.bound[i] = walk.positions[i].bound;
    if (auto again = reuse.previous(mode)) return again;
    const bool front = walk.positions.front().bound.has_value();
    const bool back = walk.positions.back().bound.has_value();
    std::optional<std::uint64_t> count;
    if (k == 1 && front && back) count = between_bound(reuse, walk, graph, mode);
    else if (k == 1 && (front || back)) count = from_one_end(reuse, walk, graph, mode, match, frame);
    else count = oriented_walk(walk, graph, mode, read);
    if (count) reuse.remember(mode, *count);
    return count;
}

}  // namespace

std::optional<bool> anchored_pattern_exists(const MatchClause& match, const Row& row, const Frame& frame,
                                            const GraphView& graph, const Expr* expr) {
    Walk* walk = nullptr;
    const auto found = walk_paths(match, row, frame, graph, expr, WalkMode::Exists, walk);
    if (!found) return std::nullopt;
    return *found > 0;
}

std::optional<std::uint64_t> anchored_pattern_count(const MatchClause& match, const Row& row, const Frame& frame,
                                                    const GraphView& graph, const Expr* expr) {
    Walk* walk = nullptr;
    return walk_paths(match, row, frame, graph, expr, WalkMode::Count, walk);
}

std::optional<Value> anchored_comprehension(const Expr& expr, const Row& row, const Frame& frame,
                                            const GraphView& graph) {
    const auto* pc = expr.as<Expr::PatternComprehension>();
    if (pc == nullptr || pc->variable) return std::nullopt;
    const auto* property = pc->projection->as<Expr::Property>();
    const auto* base = property != nullptr ? property->base->as<Expr::Variable>() : nullptr;
    if (base == nullptr) return std::nullopt;
    const MatchClause& match = *pc->match_clause;
    if (match.pattern.parts.size() != 1) return std::nullopt;
    const PatternElement& element = match.pattern.parts.front().element;
    // One hop from a node of the row to a node the body binds, whose property is listed.
    if (element.chain.size() != 1 || !element.node.variable) return std::nullopt;
    const auto& far = element.chain.front().node.variable;
    const auto& rel = element.chain.front().rel.variable;
    if (!far || *far != base->name || *far == *element.node.variable || frame_slot_of(frame, *far) ||
        (rel && (*rel == *far || *rel == *element.node.variable)))
        return std::nullopt;
    Walk* walk = nullptr;
    if (!walk_paths(match, row, frame, graph, &expr, WalkMode::Collect, walk)) return std::nullopt;
    Value::List out;
    out.reserve(walk->reached.size());
    if (const DenseIdMap<NodeRecord>* table = graph.node_records(); table != nullptr) {
        // As a property read through a node reference reads the record table, with the key looked up once
        // and every record asked for before the first is read.
        const auto key = graph.interner().lookup(property->key);
        for (const NodeId m : walk->reached) ask_for_record(*table, m);
        for (const NodeId m : walk->reached) {
            const NodeRecord* record = table->get(m);
            if (record == nullptr) return std::nullopt;
            out.push_back(key ? record_property(*record, *key) : Value());
        }
        return Value::list(std::move(out));
    }
    for (const NodeId m : walk->reached) {
        auto value = read_reference_property(Value::node_ref(m), property->key, graph);
        if (!value) return std::nullopt;
        out.push_back(std::move(*value));
    }
    return Value::list(std::move(out));
}

}  // namespace pelmanor
