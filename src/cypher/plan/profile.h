#pragma once
// The figures of a PROFILE run. While a ProfileScope is open on a thread, every operator built there from a
// plan node (build_operator) is wrapped to count the rows it hands out and the time spent pulling them, its
// inputs included. A plan node that runs fused into another operator gets no operator of its own and so no
// figures; its work is counted in that operator's.

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "cypher/exec/operator.h"

namespace pelmanor {

struct Plan;

struct PlanFigures {
    std::atomic<std::uint64_t> rows{0};
    // Time spent in the node's operators, their inputs included.
    std::atomic<std::uint64_t> nanos{0};
};

class ProfileScope {
  public:
    ProfileScope();
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

    // The figures of a plan node, summed over every operator built for it; null when none was built.
    const PlanFigures* figures_of(const Plan& plan) const;
    // The node's own time in nanoseconds: its operators' time less that of the operators built for the
    // nodes below it (the nearest measured ones on each path). Zero when the node has no figures.
    std::uint64_t own_nanos(const Plan& plan) const;

    // The figures a new operator of `plan` adds to.
    PlanFigures& figures_for(const Plan& plan);

  private:
    std::uint64_t measured_below(const Plan& plan) const;

    std::unordered_map<const Plan*, std::unique_ptr<PlanFigures>> figures_;
    ProfileScope* previous_;
};

// Whether a profile is being taken on this thread: the plan then runs serially and row by row, so that
// every operator's figures are its own.
bool profiling_active() noexcept;

// `op`, built for `plan`, wrapped to add to the open profile's figures; `op` itself when none is open.
OperatorPtr profile_operator(const Plan& plan, OperatorPtr op);

}  // namespace pelmanor
