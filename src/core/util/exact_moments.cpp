#include "core/util/exact_moments.h"

#include <cmath>
#include <vector>

namespace pelmanor {

namespace {

// The exact sum as doubles whose exact sum it is, largest first: each one the rounding of what the ones
// before leave. An empty list for a sum of zero.
std::vector<double> parts_of(ExactSum rest) {
    std::vector<double> parts;
    for (double part = rest.value(); part != 0.0; part = rest.value()) {
        parts.push_back(part);
        rest.add(-part);
    }
    return parts;
}

// Adds a * b to `into` exactly, as the rounded product and its rounding error.
void add_product(ExactSum& into, double a, double b) noexcept {
    const double product = a * b;
    into.add(product);
    if (std::isfinite(product)) into.add(std::fma(a, b, -product));
}

}  // namespace

void ExactMoments::merge(const ExactMoments& other) {
    sum.merge(other.sum);
    squares.merge(other.squares);
    count += other.count;
}

double ExactMoments::deviation(bool population) const {
    if (population ? count == 0 : count < 2) return 0.0;
    const double total = sum.value();
    if (!std::isfinite(total)) return std::nan("");
    const double total_squares = squares.value();
    if (!std::isfinite(total_squares)) return total_squares;
    // n*S2 - S1*S1, exactly, rounded once.
    const auto n = static_cast<double>(count);
    ExactSum spread;
    for (double part : parts_of(squares)) add_product(spread, part, n);
    const std::vector<double> total_parts = parts_of(sum);
    for (double a : total_parts)
        for (double b : total_parts) add_product(spread, -a, b);
    const double numerator = spread.value();
    if (!(numerator > 0.0)) return 0.0;
    const double denominator = n * (population ? n : n - 1.0);
    return std::sqrt(numerator / denominator);
}

}  // namespace pelmanor
