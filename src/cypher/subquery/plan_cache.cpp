#include "cypher/subquery/plan_cache.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cypher/parser/ast_walk.h"
#include "cypher/planner/plan_vars.h"

namespace pelmanor {

struct SubqueryPlanScope::Cache {
    using Key = std::tuple<const Expr*, const Frame*, std::string>;
    absl::flat_hash_map<Key, std::unique_ptr<PreparedBody>> plans;
    std::vector<const Plan*> roots;
};

namespace {
thread_local SubqueryPlanScope::Cache* tl_cache = nullptr;

using TextPlans = absl::flat_hash_map<std::string, std::unique_ptr<PreparedBody>, FixedStringHash, StringEq>;
thread_local TextPlans tl_text_plans;
thread_local std::uint64_t tl_bodies_planned = 0;
}  // namespace

std::unique_ptr<PreparedBody> find_text_plan(std::string_view key) {
    auto it = tl_text_plans.find(key);
    if (it == tl_text_plans.end()) return nullptr;
    return std::make_unique<PreparedBody>(*it->second);
}

void keep_text_plan(std::string key, const PreparedBody& body) {
    if (tl_text_plans.size() >= kTextPlanCacheLimit) tl_text_plans.clear();
    tl_text_plans[std::move(key)] = std::make_unique<PreparedBody>(body);
}

std::size_t text_plans_kept() {
    return tl_text_plans.size();
}

void clear_text_plans() {
    tl_text_plans.clear();
}

std::uint64_t subquery_bodies_planned() {
    return tl_bodies_planned;
}

void count_subquery_body_planned() {
    ++tl_bodies_planned;
}

SubqueryPlanScope::SubqueryPlanScope() : cache_(std::make_unique<Cache>()), previous_(tl_cache) {
    tl_cache = cache_.get();
}

SubqueryPlanScope::~SubqueryPlanScope() {
    tl_cache = previous_;
}

const PreparedBody* find_subquery_plan(const Expr* expr, const Frame* frame, std::string_view bound_flags) {
    if (tl_cache == nullptr) return nullptr;
    auto it = tl_cache->plans.find(SubqueryPlanScope::Cache::Key(expr, frame, std::string(bound_flags)));
    return it == tl_cache->plans.end() ? nullptr : it->second.get();
}

const PreparedBody* keep_subquery_plan(const Expr* expr, const Frame* frame, std::string_view bound_flags,
                                       std::unique_ptr<PreparedBody>& body) {
    if (tl_cache == nullptr) return nullptr;
    auto& slot = tl_cache->plans[SubqueryPlanScope::Cache::Key(expr, frame, std::string(bound_flags))];
    slot = std::move(body);
    tl_cache->roots.push_back(&slot->plan);
    return slot.get();
}

ScopedPlanRoot::ScopedPlanRoot(const Plan* plan) : cache_(tl_cache), plan_(plan) {
    if (cache_ != nullptr) cache_->roots.push_back(plan);
}

ScopedPlanRoot::~ScopedPlanRoot() {
    if (cache_ == nullptr) return;
    auto& roots = cache_->roots;
    if (auto it = std::find(roots.rbegin(), roots.rend(), plan_); it != roots.rend()) roots.erase(std::next(it).base());
}

namespace {

// Which expressions stand for the one looked for: the expression itself, or any expression of the same
// kind and text (the copies an operator makes, such as the aggregate calls lifted out of an item).
struct ExprTarget {
    const Expr* expr = nullptr;
    std::optional<std::string> text;

    bool matches(const Expr& e) const {
        if (&e == expr) return true;
        return text && e.kind() == expr->kind() && debug_string(e) == *text;
    }
};

bool holds(const Expr& tree, const ExprTarget& target) {
    bool found = false;
    // The walk only reads: the visitor never replaces a node.
    for_each_expr(const_cast<Expr&>(tree), [&](Expr& e) { found = found || target.matches(e); });
    return found;
}

bool items_hold(const std::vector<ProjectionItem>& items, const ExprTarget& target) {
    return std::any_of(items.begin(), items.end(), [&](const ProjectionItem& i) { return holds(i.expr, target); });
}

// Whether this node holds the expression; fills `scope` with the names bound where it is evaluated.
bool holds_here(const Plan& plan, const ExprTarget& target, NameSet& scope) {
    bool here = false;
    if (const auto* f = plan.as<Plan::Filter>()) here = holds(f->predicate, target);
    if (const auto* p = plan.as<Plan::Projection>())
        here = items_hold(p->columns, target) || (p->filter && holds(*p->filter, target));
    if (const auto* s = plan.as<Plan::Sort>())
        here = std::any_of(s->items.begin(), s->items.end(), [&](const SortItem& i) { return holds(i.expr, target); });
    if (const auto* a = plan.as<Plan::EagerAggregation>())
        here = items_hold(a->keys, target) || items_hold(a->aggregations, target);
    if (const auto* u = plan.as<Plan::Unwind>()) here = holds(u->list, target);
    if (const auto* sfp = plan.as<Plan::ScanFilterProject>()) {
        if (items_hold(sfp->columns, target) || (sfp->filter && holds(*sfp->filter, target))) {
            scope.insert(sfp->variable);
            return true;
        }
    }
    if (here) {
        if (const PlanBox* input = plan.input_slot()) plan_output_variables(**input, scope);
        return true;
    }
    return false;
}

// Searches the subtree for the node holding the expression itself; fills `scope` from that node's input.
bool find_scope(const Plan& plan, const ExprTarget& target, NameSet& scope) {
    if (holds_here(plan, target, scope)) return true;
    for (const Plan* child : plan.children())
        if (find_scope(*child, target, scope)) return true;
    return false;
}

// Every node of the subtree holding an expression like the target: `scope` keeps only the names bound at
// all of them (`found` tells whether there was one yet).
void common_scope(const Plan& plan, const ExprTarget& target, NameSet& scope, bool& found) {
    NameSet here;
    if (holds_here(plan, target, here)) {
        if (!found) {
            scope = std::move(here);
        } else {
            NameSet both;
            for (const std::string& name : scope)
                if (here.contains(name)) both.insert(name);
            scope = std::move(both);
        }
        found = true;
    }
    for (const Plan* child : plan.children()) common_scope(*child, target, scope, found);
}

}  // namespace

std::optional<NameSet> names_in_scope_of(const Expr& expr) {
    if (tl_cache == nullptr) return std::nullopt;
    ExprTarget target{&expr, std::nullopt};
    for (auto it = tl_cache->roots.rbegin(); it != tl_cache->roots.rend(); ++it) {
        NameSet scope;
        if (find_scope(**it, target, scope)) return scope;
    }
    // A copy no plan node holds: the names in scope wherever an expression of its text is evaluated. A
    // name counts only when every such place binds it, so a Null there is never taken for a bound name
    // that another place left unbound.
    target.text = debug_string(expr);
    NameSet scope;
    bool found = false;
    for (const Plan* root : tl_cache->roots) common_scope(*root, target, scope, found);
    if (found) return scope;
    return std::nullopt;
}

std::size_t subquery_plans_kept() {
    return tl_cache == nullptr ? 0 : tl_cache->plans.size();
}

}  // namespace pelmanor
