#include "cypher/subquery/plan_cache.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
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

bool holds(const Expr& tree, const Expr* target) {
    bool found = false;
    // The walk only reads: the visitor never replaces a node.
    for_each_expr(const_cast<Expr&>(tree), [&](Expr& e) { found = found || &e == target; });
    return found;
}

bool items_hold(const std::vector<ProjectionItem>& items, const Expr* target) {
    return std::any_of(items.begin(), items.end(), [&](const ProjectionItem& i) { return holds(i.expr, target); });
}

// Searches the subtree for the node holding the expression; fills `scope` from that node's input.
bool find_scope(const Plan& plan, const Expr* target, NameSet& scope) {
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
    for (const Plan* child : plan.children())
        if (find_scope(*child, target, scope)) return true;
    return false;
}

}  // namespace

std::optional<NameSet> names_in_scope_of(const Expr& expr) {
    if (tl_cache == nullptr) return std::nullopt;
    for (auto it = tl_cache->roots.rbegin(); it != tl_cache->roots.rend(); ++it) {
        NameSet scope;
        if (find_scope(**it, &expr, scope)) return scope;
    }
    return std::nullopt;
}

std::size_t subquery_plans_kept() {
    return tl_cache == nullptr ? 0 : tl_cache->plans.size();
}

}  // namespace pelmanor
