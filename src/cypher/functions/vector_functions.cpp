// Vector functions over lists of numbers: building, dimension, norm, distances and similarities.

#include <cmath>
#include <vector>

#include "cypher/functions/builtin_bodies.h"
#include "cypher/text/unicode_text.h"

namespace pelmanor {

namespace {

// A list of numbers as doubles, for vector_norm and vector_distance.
CypherResult<std::vector<double>> to_f64_vector(std::string_view name, const Value& v) {
    // The first element that is not a number fails the whole call; the name is passed in so that
    // the message shows the calling function.
    if (!v.is(ValueKind::List)) return type_failure("{}() requires a vector, got {}", name, value_type_name(v));
    std::vector<double> out;
    out.reserve(v.as_list().size());
    for (const Value& e : v.as_list()) {
        if (!is_number(e))
            return type_failure("{}() requires a numeric vector, got element {}", name, value_type_name(e));
        out.push_back(number_value(e));
    }
    return out;
}

// A list of numbers for the similarity functions; none for Null.
CypherResult<std::optional<std::vector<double>>> similarity_vector_arg(std::string_view name, const Value& v) {
    // An empty optional stands for Null and is distinct from an optional holding a vector of
    // length zero.
    if (v.is_null()) return std::optional<std::vector<double>>();
    if (!v.is(ValueKind::List)) return type_failure("{}() requires a LIST argument, got {}", name, value_type_name(v));
    std::vector<double> out;
    out.reserve(v.as_list().size());
    for (const Value& e : v.as_list()) {
        if (!is_number(e)) return type_failure("{}() requires a LIST of numbers, got {}", name, value_type_name(e));
        out.push_back(number_value(e));
    }
    return std::optional<std::vector<double>>(std::move(out));
}

// The sums start at -0.0 because adding it to any number gives that number back, including -0.0,
// whereas a start of 0.0 would turn a -0.0 total into 0.0. Comparisons with 0 still hold for -0.0.
struct Sums {
    double dot = -0.0, na = -0.0, nb = -0.0, squared_difference = -0.0;
};

// Gathers what every metric needs in one pass. The loop is bounded by a alone, so callers must
// have checked that both lengths are equal.
Sums sums_of(const std::vector<double>& a, const std::vector<double>& b) {
    Sums s;
    for (std::size_t i = 0; i < a.size(); ++i) {
        s.dot += a[i] * b[i];
        s.na += a[i] * a[i];
        s.nb += b[i] * b[i];
        const double d = a[i] - b[i];
        s.squared_difference += d * d;
    }
    return s;
}

}  // namespace

// Copies the list with every element turned into a float, and fails on the first element that is
// not a number.
CypherResult<Value> fn_vector(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List)) return type_failure("vector() requires a list, got {}", value_type_name(v));
    Value::List out;
    out.reserve(v.as_list().size());
    for (const Value& e : v.as_list()) {
        if (!is_number(e)) return type_failure("vector() elements must be numbers, got {}", value_type_name(e));
        out.push_back(Value::floating(number_value(e)));
    }
    // The declared dimension is compared only when it is a non-negative integer; other second
    // arguments are ignored. The sign test must precede the cast, which would turn a negative
    // number into a huge one.
    if (args.size() >= 2 && args[1].is(ValueKind::Integer) && args[1].as_int() >= 0 &&
        static_cast<std::uint64_t>(args[1].as_int()) != out.size())
        return type_failure("vector(): declared dimension {} != list length {}", args[1].as_int(), out.size());
    return Value::list(std::move(out));
}

// Counts the elements without checking that they are numbers.
CypherResult<Value> fn_vector_dimension_count(std::string_view, Args args) {
    const Value& v = args[0];
    if (v.is_null()) return Value();
    if (!v.is(ValueKind::List))
        return type_failure("vector_dimension_count() requires a vector, got {}", value_type_name(v));
    return Value::integer(static_cast<std::int64_t>(v.as_list().size()));
}

// The square root of the summed squares: [3, 4] gives 5.
CypherResult<Value> fn_vector_norm(std::string_view name, Args args) {
    if (args[0].is_null()) return Value();
    auto v = to_f64_vector(name, args[0]);
    if (!v) return cypher_fail(std::move(v.error()));
    double sum = -0.0;
    for (double d : *v) sum += d * d;
    return Value::floating(std::sqrt(sum));
}

// Null in either vector gives Null before the types, the lengths or the metric are looked at.
CypherResult<Value> fn_vector_distance(std::string_view name, Args args) {
    if (args[0].is_null() || args[1].is_null()) return Value();
    auto a = to_f64_vector(name, args[0]);
    if (!a) return cypher_fail(std::move(a.error()));
    auto b = to_f64_vector(name, args[1]);
    if (!b) return cypher_fail(std::move(b.error()));
    if (a->size() != b->size())
        return type_failure("vector_distance(): dimension mismatch ({} vs {})", a->size(), b->size());
    if (!args[2].is(ValueKind::String)) return type_failure("vector_distance() metric must be a string");
    // Upper-casing lets the metric be written in any letter case.
    const std::string metric = full_upper(args[2].as_string());
    const Sums s = sums_of(*a, *b);
    if (metric == "EUCLIDEAN" || metric == "L2") return Value::floating(std::sqrt(s.squared_difference));
    if (metric == "COSINE") {
        // A vector of length zero has no direction, and dividing by its norm would be meaningless,
        // so the result is Null.
        if (s.na == 0 || s.nb == 0) return Value();
        // Equal directions give about 0, perpendicular ones 1 and opposite ones about 2.
        return Value::floating(1.0 - s.dot / (std::sqrt(s.na) * std::sqrt(s.nb)));
    }
    // The product is negated so that, as with the other metrics, a smaller result means a closer
    // match: [1, 2] and [3, 4] give -11.
    if (metric == "DOT_PRODUCT" || metric == "DOT") return Value::floating(-s.dot);
    return type_failure("vector_distance(): unknown metric '{}' (expected EUCLIDEAN, COSINE, or DOT_PRODUCT)", metric);
}

// The arguments are checked in turn, so a Null first argument gives Null even when the second one
// is not a list.
CypherResult<Value> fn_vector_similarity(std::string_view name, Args args) {
    auto a = similarity_vector_arg(name, args[0]);
    if (!a) return cypher_fail(std::move(a.error()));
    if (!*a) return Value();
    auto b = similarity_vector_arg(name, args[1]);
    if (!b) return cypher_fail(std::move(b.error()));
    if (!*b) return Value();
    if ((*a)->size() != (*b)->size())
        return type_failure("{}() requires equal-length vectors; got {} and {}", name, (*a)->size(), (*b)->size());
    const Sums s = sums_of(**a, **b);
    // Uses the squared distance without a root: equal vectors give 1, while [0, 0] and [3, 4] give
    // 1 / 26.
    if (name == "vector.similarity.euclidean") return Value::floating(1.0 / (1.0 + s.squared_difference));
    // Without a direction to compare, the result is the middle of the scale, the same as for
    // perpendicular vectors.
    if (s.na * s.nb == 0) return Value::floating(0.5);
    // Moves the cosine from the range -1 to 1 onto 0 to 1.
    return Value::floating((s.dot / std::sqrt(s.na * s.nb) + 1.0) * 0.5);
}

}  // namespace pelmanor
