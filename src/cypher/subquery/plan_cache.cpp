#include "cypher/subquery/plan_cache.h"

#include <absl/container/flat_hash_map.h>

#include <tuple>

namespace pelmanor {

struct SubqueryPlanScope::Cache {
    using Key = std::tuple<const Expr*, const Frame*, std::string>;
    absl::flat_hash_map<Key, std::unique_ptr<PreparedBody>> plans;
};

namespace {
thread_local SubqueryPlanScope::Cache* tl_cache = nullptr;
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
    return slot.get();
}

std::size_t subquery_plans_kept() {
    return tl_cache == nullptr ? 0 : tl_cache->plans.size();
}

}  // namespace pelmanor
