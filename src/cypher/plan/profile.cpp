/*
 * Wraps operators so that pulling rows through them adds to counters kept per plan node. A
 * thread-local pointer names the innermost open scope, and profile_operator reads it when an
 * operator is built, so an operator built before the scope opens stays unmeasured. The wrapper
 * holds a reference into the scope, which must therefore outlive the operators built under it.
 * Plan nodes are keyed by address, so figures are found only through the same plan objects the
 * operators were built from.
 */
#include "cypher/plan/profile.h"

#include <chrono>

#include "cypher/planner/plan.h"

namespace pelmanor {

namespace {

thread_local ProfileScope* g_active = nullptr;

// Adds the time from its construction to its end to `nanos`.
class Stopwatch {
  public:
    explicit Stopwatch(std::atomic<std::uint64_t>& nanos) : nanos_(nanos), start_(std::chrono::steady_clock::now()) {}
    ~Stopwatch() {
        const auto spent = std::chrono::steady_clock::now() - start_;
        nanos_.fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
                         std::memory_order_relaxed);
    }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

  private:
    std::atomic<std::uint64_t>& nanos_;
    std::chrono::steady_clock::time_point start_;
};

class ProfiledOp final : public Operator {
  public:
    ProfiledOp(OperatorPtr inner, PlanFigures& figures) : inner_(std::move(inner)), figures_(figures) {}

    NextRow next(GraphView& graph, const Frame& frame) override {
        Stopwatch watch(figures_.nanos);
        NextRow row = inner_->next(graph, frame);
        // Neither a failed pull nor the end of the rows counts as a row, though the time of both
        // is counted.
        if (row && *row) figures_.rows.fetch_add(1, std::memory_order_relaxed);
        return row;
    }

    CypherResult<bool> next_batch(GraphView& graph, const Frame& frame, RowBlock& batch, std::size_t max) override {
        Stopwatch watch(figures_.nanos);
        // The block may already hold rows: going from 3 to 10 adds 7.
        const std::size_t before = batch.size();
        auto more = inner_->next_batch(graph, frame, batch, max);
        if (batch.size() > before) figures_.rows.fetch_add(batch.size() - before, std::memory_order_relaxed);
        return more;
    }

    void set_limit_hint(std::uint64_t n) override { inner_->set_limit_hint(n); }
    void set_order_hint(const std::vector<SortItem>& items, std::uint64_t keep) override {
        inner_->set_order_hint(items, keep);
    }

  private:
    OperatorPtr inner_;
    PlanFigures& figures_;
};

}  // namespace

// The enclosing scope is remembered, so scopes nest and must close in reverse order on the thread
// that opened them.
ProfileScope::ProfileScope() : previous_(g_active) { g_active = this; }

ProfileScope::~ProfileScope() { g_active = previous_; }

const PlanFigures* ProfileScope::figures_of(const Plan& plan) const {
    auto it = figures_.find(&plan);
    return it == figures_.end() ? nullptr : it->second.get();
}

PlanFigures& ProfileScope::figures_for(const Plan& plan) {
    // The figures live behind a pointer, so references held by wrappers stay valid when the map
    // grows.
    auto& slot = figures_[&plan];
    if (!slot) slot = std::make_unique<PlanFigures>();
    return *slot;
}

std::uint64_t ProfileScope::measured_below(const Plan& plan) const {
    std::uint64_t sum = 0;
    for (const Plan* child : plan.children()) {
        const PlanFigures* f = figures_of(*child);
        // A measured child's time already includes its inputs, so the descent stops there; going
        // further would count them twice.
        sum += f != nullptr ? f->nanos.load(std::memory_order_relaxed) : measured_below(*child);
    }
    return sum;
}

std::uint64_t ProfileScope::own_nanos(const Plan& plan) const {
    const PlanFigures* f = figures_of(plan);
    if (f == nullptr) return 0;
    const std::uint64_t all = f->nanos.load(std::memory_order_relaxed);
    const std::uint64_t below = measured_below(plan);
    // With 100 in all and 70 below, 30 is the node's own; the check keeps the unsigned difference
    // from wrapping when below is larger.
    return all > below ? all - below : 0;
}

bool profiling_active() noexcept { return g_active != nullptr; }

OperatorPtr profile_operator(const Plan& plan, OperatorPtr op) {
    if (g_active == nullptr || op == nullptr) return op;
    return std::make_unique<ProfiledOp>(std::move(op), g_active->figures_for(plan));
}

}  // namespace pelmanor
