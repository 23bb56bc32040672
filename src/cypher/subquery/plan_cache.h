#pragma once
// The plans of subquery expressions and pattern comprehensions, kept for the run of one statement. A
// statement's plan lives for its whole run, so inside one run an expression's address names one expression;
// across statements an address may be reused, so the plans go with the statement. The key also holds the
// frame and which of the frame's variables the row binds (those are the names the body imports).
//
// Without an open scope nothing is kept and every evaluation plans anew.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/planner/names.h"
#include "cypher/subquery/subquery_body.h"

namespace pelmanor {

// Opens the plan cache of a statement run on the calling thread; the enclosing statement's cache (of a
// statement that runs statements) comes back when it ends.
class SubqueryPlanScope {
  public:
    struct Shared;

    SubqueryPlanScope();
    // A scope that runs part of a statement on another thread (a chunk of a parallel run): it shares the
    // statement's memos kept for every thread (see shared_statement_memo) instead of opening its own.
    explicit SubqueryPlanScope(std::shared_ptr<Shared> shared);
    ~SubqueryPlanScope();
    SubqueryPlanScope(const SubqueryPlanScope&) = delete;
    SubqueryPlanScope& operator=(const SubqueryPlanScope&) = delete;

    struct Cache;

  private:
    std::unique_ptr<Cache> cache_;
    Cache* previous_;
};

// The kept body, or null.
const PreparedBody* find_subquery_plan(const Expr* expr, const Frame* frame, std::string_view bound_flags);
// Hands the body to the open scope and answers where it now is; without a scope `body` stays with the
// caller and null is answered.
const PreparedBody* keep_subquery_plan(const Expr* expr, const Frame* frame, std::string_view bound_flags,
                                       std::unique_ptr<PreparedBody>& body);

// Registers a plan whose operators evaluate expressions during the run (the statement's plan, a CALL body
// copy) so that the names in scope at a subquery expression can be found; removed again when it ends.
// `outer` (kept by the caller while the root lives) names what is bound around the whole plan: a CALL
// body's imports, which its leaves take from the outer row, Null ones included.
class ScopedPlanRoot {
  public:
    explicit ScopedPlanRoot(const Plan* plan, const NameSet* outer = nullptr);
    ~ScopedPlanRoot();
    ScopedPlanRoot(const ScopedPlanRoot&) = delete;
    ScopedPlanRoot& operator=(const ScopedPlanRoot&) = delete;

  private:
    SubqueryPlanScope::Cache* cache_;
    const Plan* plan_;
};

// The names bound where the expression is evaluated: the names the input of the registered plan node that
// holds the expression binds. None when no registered plan holds it.
std::optional<NameSet> names_in_scope_of(const Expr& expr);

// The same, computed once per expression and frame while the statement's scope is open (every time
// without one).
const std::optional<NameSet>& names_in_scope_kept(const Expr& expr, const Frame* frame);

// What a fast path worked out for one syntax node (its address) under one frame, kept for the statement
// run (nothing is kept without an open scope). A memo found stays where it is while the scope is open.
void* find_statement_memo(const void* key, const Frame* frame);
void keep_statement_memo(const void* key, const Frame* frame, std::shared_ptr<void> memo);

// The part of the open scope that every thread running the statement shares, for a scope opened on
// another thread for the same statement; null without an open scope. Whether the statement may write (see
// statement_only_reads) is settled first, where the whole statement's plan is known.
std::shared_ptr<SubqueryPlanScope::Shared> statement_shared_part();

// What a fast path works out once for the whole statement run and shares between the threads that run
// it, kept under a syntax node's address and a frame: made by `make` on the first call, under a lock, and
// found by every later call on any thread of the statement. Null without an open scope. The memo itself
// must be safe to use from several threads.
std::shared_ptr<void> shared_statement_memo(const void* key, const Frame* frame,
                                            const std::function<std::shared_ptr<void>()>& make);

// Whether the statement running on the calling thread only reads: none of its registered plans (bodies,
// procedure calls included) writes or may write. A fast path that keeps what it read for later rows keeps
// it only then. False without an open scope or a registered plan.
bool statement_only_reads();

// The number of plans the calling thread's open scope holds (0 without one).
std::size_t subquery_plans_kept();

// Plans kept across statements on the calling thread, keyed by the whole text of everything that decides
// a plan (see subquery_body.cpp): a later statement with the same body in the same setting copies the plan
// instead of planning again. Never run in place: a hit hands out a copy.
inline constexpr std::size_t kTextPlanCacheLimit = 512;

// A copy of the plan kept under the text, or null.
std::unique_ptr<PreparedBody> find_text_plan(std::string_view key);
// Keeps a copy under the text; a cache holding kTextPlanCacheLimit plans or more is emptied first.
void keep_text_plan(std::string key, const PreparedBody& body);
std::size_t text_plans_kept();
void clear_text_plans();

// How many subquery bodies the calling thread has planned afresh (neither cache had them).
std::uint64_t subquery_bodies_planned();
void count_subquery_body_planned();

}  // namespace pelmanor
