#include "cypher/subquery/plan_cache.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <string>
#include <tuple>
#include <vector>

#include "cypher/optimizer/plan_inspection.h"
#include "cypher/parser/ast_walk.h"
#include "cypher/planner/plan_vars.h"

namespace pelmanor {

struct SubqueryPlanScope::Shared {
    std::mutex lock;
    absl::flat_hash_map<std::pair<const void*, const Frame*>, std::shared_ptr<void>> memos;
    std::optional<bool> only_reads;  // settled on first use
};

struct SubqueryPlanScope::Cache {
    using Key = std::tuple<const Expr*, const Frame*, std::string>;
    absl::flat_hash_map<Key, std::unique_ptr<PreparedBody>> plans;
    struct Root {
        const Plan* plan = nullptr;
        const NameSet* outer = nullptr;  // names bound around the whole plan (a CALL body's imports)
    };
    std::vector<Root> roots;
    absl::flat_hash_map<std::pair<const Expr*, const Frame*>, std::optional<NameSet>> scopes;
    absl::flat_hash_map<std::pair<const void*, const Frame*>, std::shared_ptr<void>> memos;
    std::shared_ptr<SubqueryPlanScope::Shared> shared;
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

SubqueryPlanScope::SubqueryPlanScope() : SubqueryPlanScope(std::make_shared<Shared>()) {}

SubqueryPlanScope::SubqueryPlanScope(std::shared_ptr<Shared> shared)
    : cache_(std::make_unique<Cache>()), previous_(tl_cache) {
    cache_->shared = shared != nullptr ? std::move(shared) : std::make_shared<Shared>();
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
    tl_cache->roots.push_back({&slot->plan, nullptr});
    return slot.get();
}

ScopedPlanRoot::ScopedPlanRoot(const Plan* plan, const NameSet* outer) : cache_(tl_cache), plan_(plan) {
    if (cache_ != nullptr) cache_->roots.push_back({plan, outer});
}

ScopedPlanRoot::~ScopedPlanRoot() {
    if (cache_ == nullptr) return;
    auto& roots = cache_->roots;
    auto it = std::find_if(roots.rbegin(), roots.rend(), [&](const SubqueryPlanScope::Cache::Root& r) { return r.plan == plan_; });
    if (it != roots.rend()) roots.erase(std::next(it).base());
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

bool any_holds(std::span<const Expr> exprs, const ExprTarget& target) {
    return std::any_of(exprs.begin(), exprs.end(), [&](const Expr& e) { return holds(e, target); });
}

bool opt_holds(const std::optional<Expr>& e, const ExprTarget& target) {
    return e && holds(*e, target);
}

bool set_items_hold(std::span<const SetItem> items, const ExprTarget& target) {
    return std::any_of(items.begin(), items.end(), [&](const SetItem& item) {
        return std::visit(
            [&](const auto& i) {
                using T = std::decay_t<decltype(i)>;
                if constexpr (std::is_same_v<T, SetItem::Label>) {
                    return any_holds(i.dynamic_labels, target);
                } else {
                    if constexpr (std::is_same_v<T, SetItem::DynamicProperty>)
                        if (holds(i.key, target)) return true;
                    return holds(i.value, target);
                }
            },
            item.item);
    });
}

// The expressions of a node or relationship pattern: property map, dynamic labels or types, inline WHERE.
template <typename ElementPattern>
bool element_holds(const ElementPattern& p, const ExprTarget& target) {
    if (opt_holds(p.properties, target) || (p.where_pred && holds(**p.where_pred, target))) return true;
    if constexpr (std::is_same_v<ElementPattern, NodePattern>) {
        return any_holds(p.dynamic_labels, target);
    } else {
        return any_holds(p.dynamic_types, target);
    }
}

bool merge_holds(const Plan::Merge& m, const ExprTarget& target) {
    for (const PatternPart& part : m.pattern.parts) {
        if (element_holds(part.element.node, target)) return true;
        for (const PatternChain& hop : part.element.chain)
            if (element_holds(hop.rel, target) || element_holds(hop.node, target)) return true;
    }
    return (m.on_create && set_items_hold(*m.on_create, target)) ||
           (m.on_match && set_items_hold(*m.on_match, target));
}

// Whether the write kinds and FOREACH's list hold the expression.
bool write_holds(const Plan& plan, const ExprTarget& target) {
    if (const auto* c = plan.as<Plan::CreateNode>())
        return any_holds(c->dynamic_labels, target) || opt_holds(c->properties, target);
    if (const auto* c = plan.as<Plan::CreateRelationship>())
        return opt_holds(c->dynamic_type, target) || opt_holds(c->properties, target);
    if (const auto* s = plan.as<Plan::SetProperty>()) return set_items_hold(s->items, target);
    if (const auto* d = plan.as<Plan::Delete>()) return any_holds(d->expressions, target);
    if (const auto* m = plan.as<Plan::Merge>()) return merge_holds(*m, target);
    if (const auto* f = plan.as<Plan::ForEach>()) return holds(f->list, target);
    return false;
}

// Whether this node holds the expression; fills `scope` with the names bound where it is evaluated.
bool holds_here(const Plan& plan, const ExprTarget& target, NameSet& scope) {
    bool here = write_holds(plan, target);
    if (const auto* f = plan.as<Plan::Filter>()) here = holds(f->predicate, target);
    if (const auto* p = plan.as<Plan::Projection>()) {
        here = items_hold(p->columns, target);
        // The WHERE of a WITH sees the input's names and the projected ones (`WITH a AS b WHERE ...b...`).
        if (!here && p->filter && holds(*p->filter, target)) {
            plan_output_variables(plan, scope);
            here = true;
        }
    }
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

// A plan run once per row of an input, which starts from that row: a FOREACH body (with the iteration
// variable) or the inner plan of OPTIONAL MATCH. Everything the input binds is in scope inside it.
struct NestedRun {
    const Plan* input = nullptr;
    const Plan* nested = nullptr;
    const std::string* variable = nullptr;
};

std::optional<NestedRun> nested_run(const Plan& plan) {
    if (const auto* f = plan.as<Plan::ForEach>()) return NestedRun{f->input.get(), f->body.get(), &f->variable};
    if (const auto* o = plan.as<Plan::OptionalExpand>()) return NestedRun{o->input.get(), o->inner.get(), nullptr};
    return std::nullopt;
}

void add_outer_names(const NestedRun& run, NameSet& scope) {
    plan_output_variables(*run.input, scope);
    if (run.variable != nullptr) scope.insert(*run.variable);
}

// Searches the subtree for the node holding the expression itself; fills `scope` from that node's input.
bool find_scope(const Plan& plan, const ExprTarget& target, NameSet& scope) {
    if (holds_here(plan, target, scope)) return true;
    if (const auto run = nested_run(plan)) {
        if (find_scope(*run->input, target, scope)) return true;
        if (!find_scope(*run->nested, target, scope)) return false;
        add_outer_names(*run, scope);
        return true;
    }
    for (const Plan* child : plan.children())
        if (find_scope(*child, target, scope)) return true;
    return false;
}

// Keeps in `scope` only the names `here` has too (all of them for the first place found).
void add_common(NameSet& scope, NameSet here, bool& found) {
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

// Every node of the subtree holding an expression like the target: `scope` keeps only the names bound at
// all of them (`found` tells whether there was one yet).
void common_scope(const Plan& plan, const ExprTarget& target, NameSet& scope, bool& found) {
    NameSet here;
    if (holds_here(plan, target, here)) add_common(scope, std::move(here), found);
    if (const auto run = nested_run(plan)) {
        common_scope(*run->input, target, scope, found);
        NameSet inner;
        bool inner_found = false;
        common_scope(*run->nested, target, inner, inner_found);
        if (inner_found) {
            add_outer_names(*run, inner);
            add_common(scope, std::move(inner), found);
        }
        return;
    }
    for (const Plan* child : plan.children()) common_scope(*child, target, scope, found);
}

}  // namespace

std::optional<NameSet> names_in_scope_of(const Expr& expr) {
    if (tl_cache == nullptr) return std::nullopt;
    ExprTarget target{&expr, std::nullopt};
    for (auto it = tl_cache->roots.rbegin(); it != tl_cache->roots.rend(); ++it) {
        NameSet scope;
        if (find_scope(*it->plan, target, scope)) {
            if (it->outer != nullptr)
                for (const std::string& name : *it->outer) scope.insert(name);
            return scope;
        }
    }
    // A copy no plan node holds: the names in scope wherever an expression of its text is evaluated. A
    // name counts only when every such place binds it, so a Null there is never taken for a bound name
    // that another place left unbound.
    target.text = debug_string(expr);
    NameSet scope;
    bool found = false;
    for (const SubqueryPlanScope::Cache::Root& root : tl_cache->roots) {
        NameSet here;
        bool here_found = false;
        common_scope(*root.plan, target, here, here_found);
        if (!here_found) continue;
        if (root.outer != nullptr)
            for (const std::string& name : *root.outer) here.insert(name);
        add_common(scope, std::move(here), found);
    }
    if (found) return scope;
    return std::nullopt;
}

const std::optional<NameSet>& names_in_scope_kept(const Expr& expr, const Frame* frame) {
    if (tl_cache == nullptr) {
        thread_local std::optional<NameSet> computed;
        computed = names_in_scope_of(expr);
        return computed;
    }
    const auto key = std::make_pair(&expr, frame);
    auto it = tl_cache->scopes.find(key);
    if (it == tl_cache->scopes.end()) it = tl_cache->scopes.emplace(key, names_in_scope_of(expr)).first;
    return it->second;
}

void* find_statement_memo(const void* key, const Frame* frame) {
    if (tl_cache == nullptr) return nullptr;
    auto it = tl_cache->memos.find(std::make_pair(key, frame));
    return it == tl_cache->memos.end() ? nullptr : it->second.get();
}

void keep_statement_memo(const void* key, const Frame* frame, std::shared_ptr<void> memo) {
    if (tl_cache != nullptr) tl_cache->memos[std::make_pair(key, frame)] = std::move(memo);
}

bool statement_only_reads() {
    if (tl_cache == nullptr) return false;
    SubqueryPlanScope::Shared& shared = *tl_cache->shared;
    std::lock_guard guard(shared.lock);
    if (!shared.only_reads) {
        if (tl_cache->roots.empty()) return false;
        shared.only_reads = std::none_of(tl_cache->roots.begin(), tl_cache->roots.end(), [](const SubqueryPlanScope::Cache::Root& r) {
            return plan_may_write_anywhere(*r.plan);
        });
    }
    return *shared.only_reads;
}

std::shared_ptr<SubqueryPlanScope::Shared> statement_shared_part() {
    if (tl_cache == nullptr) return nullptr;
    (void)statement_only_reads();
    return tl_cache->shared;
}

std::shared_ptr<void> shared_statement_memo(const void* key, const Frame* frame,
                                            const std::function<std::shared_ptr<void>()>& make) {
    if (tl_cache == nullptr) return nullptr;
    SubqueryPlanScope::Shared& shared = *tl_cache->shared;
    std::lock_guard guard(shared.lock);
    std::shared_ptr<void>& memo = shared.memos[std::make_pair(key, frame)];
    if (memo == nullptr) memo = make();
    return memo;
}

std::size_t subquery_plans_kept() {
    return tl_cache == nullptr ? 0 : tl_cache->plans.size();
}

}  // namespace pelmanor
