#include "cypher/operators/bindings_interpreter.h"

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/graph/read_only_view.h"
#include "cypher/eval/label_names.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/key_value.h"
#include "cypher/exec/slot_names.h"
#include "cypher/operators/hash_join.h"
#include "cypher/operators/seeded_rows.h"
#include "cypher/optimizer/plan_inspection.h"
#include "cypher/subquery/plan_cache.h"

namespace pelmanor {

namespace {

// A procedure a body may call: one of the read-only graph-algorithm or system namespaces, never a writing
// mode.
bool admitted_procedure(std::string_view name) {
    const bool known = name.starts_with("gds.") || name.starts_with("pelmanor.");
    return known && !name.ends_with(".write") && name.find("nodeProperties.write") == std::string_view::npos;
}

std::optional<std::string> refusal_here(const Plan& plan) {
    switch (plan.kind()) {
        case PlanKind::ForEach:
        case PlanKind::SeededRows:
        case PlanKind::ContextSeed:
        case PlanKind::CreateNode:
        case PlanKind::CreateRelationship:
        case PlanKind::SetProperty:
        case PlanKind::Remove:
        case PlanKind::Delete:
        case PlanKind::Merge: return "operation";
        case PlanKind::VectorSearch: return "SEARCH clause";
        case PlanKind::WeightedShortestPath: return "weighted shortest path";
        case PlanKind::ShortestPath: return "shortest path";
        case PlanKind::CallSubquery: return "nested CALL subquery";
        case PlanKind::CallInTransactions: return "CALL in transactions";
        case PlanKind::ProcedureCall: {
            const auto& name = plan.as<Plan::ProcedureCall>()->procedure;
            if (!admitted_procedure(name)) return fmt::format("procedure call ({})", name);
            return std::nullopt;
        }
        default: break;
    }
    const auto kind = static_cast<unsigned>(plan.kind());
    if (kind >= static_cast<unsigned>(PlanKind::CreateIndex) && kind <= static_cast<unsigned>(PlanKind::ShowSettings))
        return "operation";
    return std::nullopt;
}

}  // namespace

// The layout the body's rows take when a kind is handed to its operator, and for each node handed over a
// copy whose input is a row source refilled on every run (made once, kept while the runner lives).
struct SubqueryRunner::State {
    GraphView* graph = nullptr;
    Frame frame;
    absl::flat_hash_map<const Plan*, std::unique_ptr<Plan>> handed;
    std::optional<std::string> refusal;
    const NameSet* imports = nullptr;  // the outer names in scope in the whole body
    // Per slot of `frame`: whether the arms of a union share it (see slot_names.h).
    std::vector<char> shared;
    // For each node handed over, the names its rows hold in shared slots: only those the node itself binds
    // or reads, as no other arm's name holds a value in its rows. A row then costs its own width, not the
    // names of every arm.
    absl::flat_hash_map<const Plan*, absl::flat_hash_map<std::size_t, std::string>> shared_names;
};

namespace {

using Run = SubqueryRunner::State;

CypherResult<std::vector<Bindings>> run_node(const Plan& plan, const Bindings& outer, Run& run);

std::vector<Bindings> to_bindings(const std::vector<Row>& rows, const Frame& frame) {
    std::vector<Bindings> out;
    out.reserve(rows.size());
    for (const Row& r : rows) out.push_back(row_to_bindings(r, frame));
    return out;
}

// The names `plan` holds in the shared slots of the frame (State::shared_names), found on first use.
const absl::flat_hash_map<std::size_t, std::string>& shared_names_of(const Plan& plan, Run& run) {
    const Frame& frame = run.frame;
    if (run.shared.size() != frame.width()) {
        run.shared.assign(frame.width(), 0);
        for (std::size_t i = 0; i < frame.width(); ++i) run.shared[i] = is_shared_slot_name(frame.names[i]) ? 1 : 0;
        run.shared_names.clear();
    }
    auto [at, fresh] = run.shared_names.try_emplace(&plan);
    if (!fresh) return at->second;
    Frame own;
    collect_plan_variables(plan, own);
    for (const std::string& entry : own.names) {
        for_each_slot_name(entry, [&](std::string_view name) {
            const auto slot = frame_slot_of(frame, name);
            if (!slot || run.shared[*slot] == 0) return;
            std::string& names = at->second[*slot];
            if (names.empty()) names = name;
            else append_slot_name(names, name);
        });
    }
    return at->second;
}

// The rows of `plan` as maps: as row_to_bindings, with a shared slot read by the plan's own names only.
std::vector<Bindings> plan_rows_to_bindings(const std::vector<Row>& rows, const Plan& plan, Run& run) {
    const Frame& frame = run.frame;
    const auto& shared_names = shared_names_of(plan, run);
    std::vector<Bindings> out;
    out.reserve(rows.size());
    for (const Row& row : rows) {
        Bindings b;
        const std::size_t n = std::min(row.size(), frame.width());
        for (std::size_t i = 0; i < n; ++i) {
            if (row[i].is_null()) continue;
            std::string_view names = frame.names[i];
            if (run.shared[i] != 0) {
                auto it = shared_names.find(i);
                if (it == shared_names.end()) continue;
                names = it->second;
            }
            for_each_slot_name(names, [&](std::string_view name) {
                b.insert_or_assign(std::string(name), slot_to_value(row[i]));
            });
        }
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<Row> to_rows(const std::vector<Bindings>& maps, const Frame& frame) {
    std::vector<Row> out;
    out.reserve(maps.size());
    for (const Bindings& b : maps) out.push_back(row_from_bindings(b, frame));
    return out;
}

// Runs a handed-over plan with its operators; procedure calls see the graph read-only. Its rows are read
// back with the names of `source`, the node of the body it stands for.
CypherResult<std::vector<Bindings>> run_operators(const Plan& plan, const Plan& source, Run& run) {
    ScopedPlanRoot root(&plan, run.imports);
    std::optional<ReadOnlyGraphView> read_only;
    GraphView* view = run.graph;
    if (plan.kind() == PlanKind::ProcedureCall) view = &read_only.emplace(*run.graph);
    auto rows = collect_plan_rows(plan, *view, run.frame);
    if (!rows) return cypher_fail(std::move(rows.error()));
    return plan_rows_to_bindings(*rows, source, run);
}

bool literal_bool(const Expr& e, bool want) {
    const auto* lit = e.as<Literal>();
    return lit != nullptr && lit->kind == LiteralKind::Bool && lit->bool_value == want;
}

// Whether the interpreter runs the node itself: the starting row, node scans, constant filters, unions,
// products and joins. Every other kind with an input is handed to its operator.
bool walks_itself(const Plan& plan) {
    switch (plan.kind()) {
        case PlanKind::EmptyRow:
        case PlanKind::AllNodesScan:
        case PlanKind::Union:
        case PlanKind::CartesianProduct:
        case PlanKind::HashJoin: return true;
        case PlanKind::Filter: {
            const Expr& predicate = plan.as<Plan::Filter>()->predicate;
            return literal_bool(predicate, true) || literal_bool(predicate, false);
        }
        default: return plan.input_slot() == nullptr;
    }
}

// A chain of kinds with an input that the interpreter does not walk: the operators of the whole chain run
// over the maps that the node below the chain answered.
CypherResult<std::vector<Bindings>> hand_over(const Plan& plan, const Bindings& outer, Run& run) {
    std::size_t depth = 1;  // the nodes of the chain
    const Plan* below = plan.input_slot()->get();
    while (!walks_itself(*below)) {
        below = below->input_slot()->get();
        ++depth;
    }
    auto input = run_node(*below, outer, run);
    if (!input) return input;
    auto& copy = run.handed[&plan];
    if (copy == nullptr) {
        copy = std::make_unique<Plan>(plan);
        Plan* bottom = copy.get();
        for (std::size_t i = 1; i < depth; ++i) bottom = bottom->input_slot()->get();
        **bottom->input_slot() = Plan(Plan::SeededRows{});
    }
    Plan* bottom = copy.get();
    for (std::size_t i = 1; i < depth; ++i) bottom = bottom->input_slot()->get();
    auto& source = (*bottom->input_slot())->as<Plan::SeededRows>()->rows;
    source = SeededRowsHolder(std::make_unique<RowBatch>(to_rows(*input, run.frame)));
    auto out = run_operators(*copy, plan, run);
    source = SeededRowsHolder();
    return out;
}

// A leaf the interpreter does not walk: its rows joined onto the outer bindings.
CypherResult<std::vector<Bindings>> hand_over_leaf(const Plan& plan, const Bindings& outer, Run& run) {
    auto rows = run_operators(plan, plan, run);
    if (!rows) return rows;
    std::vector<Bindings> out;
    out.reserve(rows->size());
    for (Bindings& r : *rows) {
        Bindings b = clone_bindings(outer);
        for (auto& [name, value] : r) bindings_insert(b, name, std::move(value));
        out.push_back(std::move(b));
    }
    return out;
}

// A node scan whose variable the outer row binds tests that node instead of enumerating.
std::optional<bool> bound_node_passes(const Plan::AllNodesScan& scan, const Bindings& outer, const GraphView& graph) {
    auto it = outer.find(scan.variable);
    if (it == outer.end() || it->second.is_null()) return std::nullopt;
    const Value& v = it->second;
    if (v.is(ValueKind::Node)) {
        if (!scan.label) return true;
        const auto& labels = v.as_node().labels;
        return std::find(labels.begin(), labels.end(), *scan.label) != labels.end();
    }
    if (v.is(ValueKind::NodeRef)) {
        auto rec = graph.node(v.as_node_ref());
        if (!rec || *rec == nullptr) return false;
        return !scan.label || labels_contain_name((*rec)->labels, graph, *scan.label);
    }
    return false;
}

CypherResult<std::vector<Bindings>> run_node(const Plan& plan, const Bindings& outer, Run& run) {
    const Plan* node = &plan;
    // A constant-true filter is passed over without recursing.
    while (const auto* f = node->as<Plan::Filter>()) {
        if (!literal_bool(f->predicate, true)) break;
        node = f->input.get();
    }
    switch (node->kind()) {
        case PlanKind::EmptyRow: {
            std::vector<Bindings> out;
            out.push_back(clone_bindings(outer));
            return out;
        }
        case PlanKind::AllNodesScan: {
            const auto& scan = *node->as<Plan::AllNodesScan>();
            auto passes = bound_node_passes(scan, outer, *run.graph);
            if (!passes) return hand_over_leaf(*node, outer, run);
            std::vector<Bindings> out;
            if (*passes) out.push_back(clone_bindings(outer));
            return out;
        }
        case PlanKind::Filter:
            // A constant-false filter answers nothing without running its input; any other filter is
            // handed over with its chain.
            if (literal_bool(node->as<Plan::Filter>()->predicate, false)) return std::vector<Bindings>{};
            break;
        case PlanKind::Union: {
            const auto& u = *node->as<Plan::Union>();
            auto left = run_node(*u.left, outer, run);
            if (!left) return left;
            auto right = run_node(*u.right, outer, run);
            if (!right) return right;
            for (Bindings& b : *right) left->push_back(std::move(b));
            if (u.all) return left;
            auto distinct = distinct_rows(to_rows(*left, run.frame));
            if (!distinct) return cypher_fail(std::move(distinct.error()));
            return to_bindings(std::move(*distinct), run.frame);
        }
        case PlanKind::CartesianProduct: {
            const auto& c = *node->as<Plan::CartesianProduct>();
            auto left = run_node(*c.left, outer, run);
            if (!left) return left;
            auto right = run_node(*c.right, outer, run);
            if (!right) return right;
            std::vector<Bindings> out;
            out.reserve(left->size() * right->size());
            for (const Bindings& l : *left) {
                for (const Bindings& r : *right) {
                    Bindings b = clone_bindings(l);
                    for (const auto& [name, value] : r) bindings_insert(b, name, value);
                    out.push_back(std::move(b));
                }
            }
            return out;
        }
        case PlanKind::HashJoin: {
            // Both sides see the outer bindings; the join itself is the operator's.
            const auto& j = *node->as<Plan::HashJoin>();
            auto left = run_node(*j.left, outer, run);
            if (!left) return left;
            auto right = run_node(*j.right, outer, run);
            if (!right) return right;
            auto joined = hash_join_rows(j, to_rows(*left, run.frame), to_rows(*right, run.frame), *run.graph,
                                         run.frame);
            if (!joined) return cypher_fail(std::move(joined.error()));
            return to_bindings(*joined, run.frame);
        }
        default: break;
    }
    if (node->input_slot() != nullptr) return hand_over(*node, outer, run);
    return hand_over_leaf(*node, outer, run);
}

}  // namespace

std::optional<std::string> subquery_refusal(const Plan& plan) {
    if (auto here = refusal_here(plan)) return here;
    for (const Plan* child : plan.children())
        if (auto below = subquery_refusal(*child)) return below;
    return std::nullopt;
}

CypherError subquery_refusal_error(std::string_view what) {
    return CypherError::runtime(fmt::format(
        "subquery body contains an operation not yet supported inside CALL/EXISTS/COUNT subqueries: {}", what));
}

SubqueryRunner::SubqueryRunner(const Plan& plan, NameSet imports)
    : plan_(plan), imports_(std::move(imports)), state_(std::make_unique<State>()) {
    state_->refusal = subquery_refusal(plan);
    collect_plan_variables(plan, state_->frame);
}

SubqueryRunner::~SubqueryRunner() = default;

CypherResult<std::vector<Bindings>> SubqueryRunner::run(const Bindings& outer, GraphView& graph) {
    if (state_->refusal) return cypher_fail(subquery_refusal_error(*state_->refusal));
    // Outer names the plan does not mention take slots after the plan's own.
    for (const auto& [name, value] : outer)
        if (!frame_slot_of(state_->frame, name)) frame_add_variable(state_->frame, name, VarKind::Any);
    state_->graph = &graph;
    // The plans of subquery expressions inside the body are keyed by this runner's layout and copies: they
    // are kept only while one run lasts.
    SubqueryPlanScope scope;
    state_->imports = &imports_;
    ScopedPlanRoot root(&plan_, &imports_);
    return run_node(plan_, outer, *state_);
}

CypherResult<std::vector<Bindings>> execute_subquery_plan(const Plan& plan, const Bindings& outer,
                                                          GraphView& graph) {
    SubqueryRunner runner(plan);
    return runner.run(outer, graph);
}

}  // namespace pelmanor
