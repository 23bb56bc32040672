// The order, hash and composite encoding of index keys, and the keyed hasher behind the seen-value tables.
#include "core/graph/index_key.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/property_value.h"
#include "core/util/siphash.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;

IndexKey I(std::int64_t v) {
    return IndexKey{v};
}
IndexKey F(double v) {
    return IndexKey{v};
}
IndexKey S(std::string v) {
    return IndexKey{std::move(v)};
}
IndexKey B(bool v) {
    return IndexKey{v};
}

// Built from raw bits because arithmetic gives no dependable sign or payload for a NaN. The two
// patterns differ in the sign bit alone, so their distance in the ranking below comes from nothing
// else.
double nan_with_sign(bool negative) {
    const std::uint64_t bits = (negative ? 0xFFF8000000000001ULL : 0x7FF8000000000001ULL);
    return std::bit_cast<double>(bits);
}

int sign(std::weak_ordering c) {
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The default keys are fixed, so hashes from separate calls can be compared with each other.
std::uint64_t hash_of(const IndexKey& k, SipKeys keys = {1, 2}) {
    SipHasher13 h(keys.k0, keys.k1);
    hash_index_key(k, h);
    return h.finish();
}

// From 2^53 on, neighbouring doubles are 2 apart, so 2^53 + 1 has no double of its own. A
// comparison that converted the Int to double would get this range wrong.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
constexpr double kMaxD = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A list in ascending order, equal neighbours marked; every pair must compare as their positions say.
struct Ranked {
    IndexKey key;
    // Entries that share a rank must compare equal and hash alike, even when one holds an Int and
    // the other a Float.
    int rank;
};

std::vector<Ranked> ranked_keys() {
    // The two ends behave differently: -2^63 is exactly a double and shares rank 6 with its Float,
    // while 2^63 - 1 is not and would round up to 2^63, hence the separate ranks 24 and 25.
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    return {
        {B(false), 0},
        {B(true), 1},
        {F(nan_with_sign(true)), 2},
        {F(-kInf), 3},
        {F(-kMaxD), 4},
        {F(-9223372036854777856.0), 5},  // the double below -2^63
        {I(min), 6},
        {F(-9223372036854775808.0), 6},  // -2^63 exactly
        {I(min + 1), 7},
        {I(-kTwo53 - 1), 8},
        {I(-kTwo53), 9},
        {F(-9007199254740992.0), 9},
        {I(-1), 10},
        {F(-1.0), 10},
        {F(-0.5), 11},
        {F(-0.0), 12},
        {I(0), 13},
        {F(0.0), 13},
        {F(std::numeric_limits<double>::denorm_min()), 14},
        {F(0.5), 15},
        {I(1), 16},
        {F(1.0), 16},
        {F(1.5), 17},
        {I(kTwo53 - 1), 18},
        {I(kTwo53), 19},
        {F(9007199254740992.0), 19},
        {I(kTwo53 + 1), 20},  // rounds to 2^53 as a double, yet lies above it
        {F(9007199254740994.0), 21},
        {I(kTwo53 + 2), 21},
        {I(kTwo53 + 3), 22},
        {I(max - 1), 23},
        {I(max), 24},
        {F(9223372036854775808.0), 25},  // 2^63: above every Int
        {F(kMaxD), 26},
        {F(kInf), 27},
        {F(nan_with_sign(false)), 28},
        {F(std::bit_cast<double>(0x7FF8000000000002ULL)), 29},
        {S(""), 30},
        {S("A"), 31},
        {S("a"), 32},
        {S("ab"), 33},
        {S("b"), 34},
        {S("\xc3\xa9"), 35},  // bytes above 0x7f sort after ASCII (unsigned)
    };
}

TEST(IndexKeyOrder, EveryPairComparesAsItsRankSaysAndEqualKeysHashAlike) {
    const auto keys = ranked_keys();
    // Running both loops over the full list checks each pair in both directions and each key
    // against itself.
    for (const Ranked& a : keys) {
        for (const Ranked& b : keys) {
            const int want = a.rank < b.rank ? -1 : a.rank > b.rank ? 1 : 0;
            EXPECT_EQ(sign(compare_index_keys(a.key, b.key)), want)
                << "ranks " << a.rank << " and " << b.rank;
            // Equal hashes are demanded for equal keys only, for example Int 2^53 and Float
            // 9007199254740992.0, both at rank 19. Keys of different rank may collide here without
            // failing the test.
            if (want == 0) {
                EXPECT_EQ(hash_of(a.key), hash_of(b.key)) << "rank " << a.rank;
            }
        }
    }
}

TEST(IndexKeyOrder, NegativeZeroAndNaNsAreKeysOfTheirOwn) {
    // The built-in == treats -0.0 and 0.0 as equal, so a hash that followed it would merge two
    // keys that the order keeps apart.
    EXPECT_NE(hash_of(F(-0.0)), hash_of(F(0.0)));
    // A NaN is unequal to itself under ==. As a key it has to equal itself, or an entry stored
    // under it could not be found again.
    EXPECT_EQ(sign(compare_index_keys(F(nan_with_sign(false)), F(nan_with_sign(false)))), 0);
    EXPECT_EQ(hash_of(F(nan_with_sign(false))), hash_of(F(nan_with_sign(false))));
    // Different kinds that are not equal hash apart (true and 1, "1" and 1).
    EXPECT_NE(hash_of(B(true)), hash_of(I(1)));
    EXPECT_NE(hash_of(S("1")), hash_of(I(1)));
    // Truncating 0.5 to an integer would give 0, so this catches a hash that converts a Float
    // without checking that it is whole.
    EXPECT_NE(hash_of(F(0.5)), hash_of(I(0)));
    // The keys of the hash matter.
    EXPECT_NE(hash_of(I(7), {1, 2}), hash_of(I(7), {3, 4}));
}

TEST(IndexKeyOrder, FromValueTakesOnlyScalars) {
    EXPECT_TRUE(IndexKey::from_value(PV(true)));
    EXPECT_TRUE(IndexKey::from_value(PV(3)));
    EXPECT_TRUE(IndexKey::from_value(PV(2.5)));
    EXPECT_TRUE(IndexKey::from_value(PV("s")));
    // One value of each kind that must yield no key, including null and the empty map.
    const PV others[] = {PV(),
                         PV(PV::Bytes{1}),
                         PV(PV::List{PV(1)}),
                         PV(PV::Map{}),
                         PV::date_time(1),
                         PV::duration(2),
                         PV(Point2D{1, 2, 7203}),
                         PV(Point3D{}),
                         PV(PV::Vector{1.f, 2.f})};
    for (const PV& v : others) EXPECT_FALSE(IndexKey::from_value(v)) << v.fmt_debug();
    // The text form shows the sign, which == against 0.0 would hide.
    EXPECT_EQ(IndexKey::from_value(PV(-0.0))->to_value().fmt_debug(), "Float(-0.0)");
}

TEST(CompositeKey, EncodesEachKindAndJoinsWithTheSeparator) {
    const std::vector<IndexKey> parts = {B(true), I(7), F(1.5), S("ab")};
    const IndexKey k = encode_composite_key(parts);
    // The literal is broken after \x1f because a hex escape takes as many hex digits as follow,
    // and the next part begins with "f". The Float is written as its bits: 1.5 has exponent field
    // 0x3ff and the top fraction bit set, giving 3ff8000000000000.
    EXPECT_EQ(std::get<std::string>(k.v), std::string("b:1\x1fi:7\x1f"
                                                      "f:3ff8000000000000\x1fs:2:ab"));
    struct Case {
        IndexKey key;
        std::string text;
    };
    // In the last case the text itself contains the separator byte. The length prefix 2 marks that
    // byte as part of the text, so it can't be mistaken for a join.
    const Case cases[] = {
        {B(false), "b:0"},
        {I(-42), "i:-42"},
        {I(std::numeric_limits<std::int64_t>::min()), "i:-9223372036854775808"},
        {F(-0.0), "f:8000000000000000"},
        {F(0.0), "f:0000000000000000"},
        {S(""), "s:0:"},
        {S(std::string("a\x1f", 2)), std::string("s:2:a\x1f", 6)},
    };
    for (const Case& c : cases) {
        const std::vector<IndexKey> one = {c.key};
        EXPECT_EQ(std::get<std::string>(encode_composite_key(one).v), c.text);
    }
}

TEST(CompositeKey, BuiltFromABlockOnlyWhenEveryComponentIsScalar) {
    CompactProps block;
    block.insert(1, PV(7));
    block.insert(2, PV("x"));
    block.insert(3, PV(PV::List{PV(1)}));
    block.insert(4, PV());
    // The id list sets the order of the components, not the order of insertion: id 2 comes first,
    // so the string precedes the Int.
    const std::vector<InternId> ok = {2, 1};
    const auto k = build_composite_key(block, ok);
    ASSERT_TRUE(k);
    EXPECT_EQ(std::get<std::string>(k->v), std::string("s:1:x\x1fi:7"));
    // Id 1 is a scalar in each list, but its partner is a list (3), a null (4) or absent from the
    // block (9). One such component is enough to refuse the whole key.
    for (std::vector<InternId> bad : {std::vector<InternId>{1, 3}, {1, 4}, {1, 9}}) {
        EXPECT_FALSE(build_composite_key(block, bad));
    }
}

TEST(SipHash13, MatchesKnownAnswersAndIsStreaming) {
    // Known answers of SipHash-1-3 under the all-zero key.
    auto whole = [](std::string_view s) {
        SipHasher13 h(0, 0);
        h.write(s.data(), s.size());
        return h.finish();
    };
    EXPECT_EQ(whole("abc"), 0xc03bc3a0042630f2ULL);
    // At 20 bytes this input fills two 8-byte words and leaves a 4-byte tail, while "abc" is all
    // tail.
    EXPECT_EQ(whole("0123456789abcdef-xyz"), 0xb033fe7c0a50e399ULL);
    // Feeding the same bytes in pieces gives the same hash.
    const std::string text = "0123456789abcdef-xyz";
    SipHasher13 h(0, 0);
    // The pieces are 3, 9 and 8 bytes, so no inner cut falls on an 8-byte word boundary and the
    // hasher has to carry a partial word from one call to the next.
    h.write(text.data(), 3);
    h.write(text.data() + 3, 9);
    h.write(text.data() + 12, text.size() - 12);
    EXPECT_EQ(h.finish(), 0xb033fe7c0a50e399ULL);
}

}  // namespace
}  // namespace pelmanor
