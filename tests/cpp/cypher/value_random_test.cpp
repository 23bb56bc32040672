// Randomized checks over many generated values: stored round trips, the symmetry of the order and of both
// equalities, and the agreement between them.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cypher/exec/row.h"
#include "cypher/value/value_equality.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {
namespace {

// Generates small random values and checks laws that must hold for all of them. Fixed seeds make
// the draws repeatable, and the tiny ranges are deliberate: two independent draws have to collide
// often, or the equality checks would see almost nothing but unequal pairs. One test sends
// storable values through the property form and a row slot and back; the other compares pairs in
// both directions under the order, the two structural equalities and the language's equality.
class Gen {
  public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    // Any kind; `storable` keeps to the kinds a property can hold.
    Value value(int depth, bool storable) {
        // Cases 0 to 9 are the storable kinds and 10 to 14 the rest, so a new storable case has to
        // go below 10 and both counts have to follow. From depth 3 on only the six leaf cases can
        // be drawn, which is what ends the recursion.
        const int kinds = storable ? 10 : 15;
        switch (pick(depth >= 3 ? 6 : kinds)) {
            case 0: return Value();
            case 1: return Value::boolean(pick(2) == 1);
            // Runs from -3 to 3, so it can meet the float 1.0 as a number of equal size.
            case 2: return Value::integer(static_cast<std::int64_t>(pick(7)) - 3);
            case 3: {
                static const double kFloats[] = {0.0, -0.0, 1.0, -2.5, 1e-7, 1e23, std::nan(""), INFINITY};
                return Value::floating(kFloats[pick(8)]);
            }
            case 4: return Value::string(std::string(1, static_cast<char>('a' + pick(3))));
            case 5: return Value::bytes({static_cast<std::uint8_t>(pick(3))});
            case 6: {
                Value::List l;
                for (int i = pick(3); i > 0; --i) l.push_back(value(depth + 1, storable));
                return Value::list(std::move(l));
            }
            case 7: {
                ValueMap m;
                for (int i = pick(3); i > 0; --i) m.insert(std::string(1, static_cast<char>('k' + pick(3))), value(depth + 1, storable));
                return Value::map(std::move(m));
            }
            case 8: return Value::date(CypherDate{civil_from_days(static_cast<std::int64_t>(pick(5)) * 400), 0});
            case 9: return Value::duration(CypherDuration{pick(3), pick(3) - 1, pick(5) - 2, 0});
            case 10: return Value::node_ref(static_cast<NodeId>(pick(3)));
            case 11: return Value::node(NodeValue{static_cast<NodeId>(pick(3)), {"L"}, {}});
            case 12: return Value::edge_ref(static_cast<EdgeId>(pick(3)), 1, 0, 1);
            // Different fields can name one instant: hour 1 at offset 3600 and hour 0 at offset 0
            // are both midnight UTC.
            case 13: return Value::time(CypherTime{static_cast<std::uint64_t>(pick(3)) * 3'600'000'000'000ULL, 3600 * (pick(3) - 1)});
            default: {
                PathValue p;
                p.nodes.push_back(Value::node_ref(static_cast<NodeId>(pick(2))));
                return Value::path(std::move(p));
            }
        }
    }

  private:
    // Gives 0 to n - 1, so n must be above zero. The cast keeps the remainder unsigned.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
    std::mt19937_64 rng_;
};

// Looks through lists and maps at any depth, because one NaN inside makes the whole container
// unequal to its own copy. Such values are checked by their debug text alone.
bool contains_nan(const Value& v) {
    if (v.is(ValueKind::Float)) return std::isnan(v.as_float());
    if (v.is(ValueKind::List)) {
        for (const auto& e : v.as_list()) {
            if (contains_nan(e)) return true;
        }
    }
    if (v.is(ValueKind::Map)) {
        for (const auto& [k, e] : v.as_map()) {
            if (contains_nan(e)) return true;
        }
    }
    return false;
}

TEST(ValueRandom, StoredRoundTrip) {
    Gen gen(11);
    for (int i = 0; i < 3000; ++i) {
        const Value v = gen.value(0, true);
        auto p = property_from_value(v);
        ASSERT_TRUE(p) << value_fmt_debug(v);
        const Value back = value_from_property(*p);
        EXPECT_EQ(value_fmt_debug(back), value_fmt_debug(v));
        if (!contains_nan(v)) {
            EXPECT_TRUE(value_equals(back, v)) << value_fmt_debug(v);
        }
        // The text form survives the trip too, and a cell keeps the value.
        EXPECT_EQ(display_value(back), display_value(v));
        EXPECT_EQ(value_fmt_debug(slot_to_value(value_to_slot(back))), value_fmt_debug(v));
    }
}

TEST(ValueRandom, SymmetryAndAgreement) {
    Gen gen(12);
    for (int i = 0; i < 20000; ++i) {
        // Starting at depth 1 leaves room for two levels of containers instead of three, which
        // keeps the values small and equal pairs more frequent.
        const Value a = gen.value(1, false);
        const Value b = gen.value(1, false);
        const auto ab = compare_for_order(a, b);
        const auto ba = compare_for_order(b, a);
        // Opposite answers must be negatives of each other, and a tie must be a tie both ways.
        ASSERT_EQ(static_cast<int>(ab), -static_cast<int>(ba)) << value_fmt_debug(a) << " vs " << value_fmt_debug(b);
        EXPECT_EQ(compare_for_order(a, a), Ordering::Equal);

        const bool eq = value_equals_full(a, b);
        ASSERT_EQ(eq, value_equals_full(b, a)) << value_fmt_debug(a) << " vs " << value_fmt_debug(b);
        ASSERT_EQ(eq, value_equals(a, b));
        const Value three = values_equal(a, b);
        const Value three_back = values_equal(b, a);
        // The answer may be null as well as true or false, so the two directions are compared by
        // debug text.
        ASSERT_EQ(value_fmt_debug(three), value_fmt_debug(three_back)) << value_fmt_debug(a) << " = " << value_fmt_debug(b);
        // Where the language's equality is certain it agrees with structural equality, except that null
        // equals null structurally and never in the language.
        if (!three.is_null()) {
            EXPECT_EQ(three.as_bool(), eq) << value_fmt_debug(a) << " = " << value_fmt_debug(b);
        }
        // Structurally equal values of the same comparable kind do not order apart.
        if (eq && a.kind() == b.kind() && a.kind() != ValueKind::List) {
            EXPECT_EQ(ab, Ordering::Equal);
        }
    }
}

}  // namespace
}  // namespace pelmanor
