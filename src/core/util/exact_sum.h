#pragma once
// The exact sum of many doubles, rounded once when it is read: the same double whatever the order the
// values come in and however they are split into parts that are summed apart and merged.
//
// The running sum is kept as a short list of non-overlapping doubles in increasing magnitude whose exact
// sum is the sum of the values added (each value is folded in with error-free additions, so nothing is
// ever rounded away). Two or three doubles hold the list for nearly every input. A sum that needs more
// moves to the heap as a whole number of 2^-1088 written in 32-bit digits, each an int64 that takes many
// digits added before its carries move up: a value is then added as its 53 bits shifted into two or three
// digits, with no branch on its magnitude against the others. Only the digits from the lowest to the
// highest a value reached are kept (a few for values of a few binades). Reading it rounds that exact sum
// to the nearest double, ties to even, as Python's math.fsum does.
//
// Infinities and NaN are noted apart: any NaN, or both infinities, read as NaN; otherwise an infinity
// reads as itself. A sum whose values cancel back into range is exact, and only an exact sum beyond the
// largest double reads as an infinity. A sum of no values, or of values that cancel exactly, is +0.0.

#include <cstdint>
#include <vector>

namespace pelmanor {

class ExactSum {
  public:
    ExactSum() noexcept : inline_{} {}
    ExactSum(const ExactSum& other);
    ExactSum(ExactSum&& other) noexcept;
    ExactSum& operator=(const ExactSum& other);
    ExactSum& operator=(ExactSum&& other) noexcept;
    ~ExactSum();

    void add(double x) {
        if (x == 0.0) return;
        if (!(x - x == 0.0)) {  // an infinity or NaN
            note_special(x);
            return;
        }
        if (spill_state_ != kInline || !(x < kUnit && x > -kUnit)) {
            add_rare(x);
            return;
        }
        // Inline: fold x through the partials, keeping the low parts that are not zero.
        std::uint8_t kept = 0;
        for (std::uint8_t j = 0; j < size_; ++j) {
            double y = inline_[j];
            if (abs_of(x) < abs_of(y)) {
                const double t = x;
                x = y;
                y = t;
            }
            const double hi = x + y;
            const double lo = y - (hi - x);
            if (lo != 0.0) inline_[kept++] = lo;
            x = hi;
        }
        if (x != 0.0) {
            if (kept == kInlineCapacity || !(x < kUnit && x > -kUnit)) {
                size_ = kept;
                add_rare(x);
                return;
            }
            inline_[kept++] = x;
        }
        size_ = kept;
    }

    // Adds everything `other` holds.
    void merge(const ExactSum& other);

    // The exact sum plus the integer `plus`, rounded once.
    double value(__int128 plus = 0) const;

    // Whether the partials moved to the heap (for tests and measurements).
    bool spilled() const noexcept { return spill_state_ != kInline; }

  private:
    static constexpr std::uint8_t kInlineCapacity = 3;
    static constexpr double kUnit = 0x1p1000;  // values this big go to the heap: no inline addition overflows
    enum : std::uint8_t { kInline = 0, kSpilled = 1 };
    enum : std::uint8_t { kNan = 1, kPositiveInfinity = 2, kNegativeInfinity = 4 };

    // The spilled sum: digits[i] counts units of 2^(32 (base + i) - 1088), any int64 between carries.
    struct Spill {
        std::vector<std::int64_t> digits;
        int base = 0;
        std::uint32_t adds = 0;  // values added since the carries last moved up
    };

    static double abs_of(double x) noexcept { return x < 0 ? -x : x; }
    void note_special(double x) noexcept;
    void add_rare(double x);
    Spill& spill();
    static void add_digits(Spill& s, double x);
    static void reach(Spill& s, int low, int high);
    static void carry(Spill& s);

    union {
        double inline_[kInlineCapacity];
        Spill* heap_;
    };
    std::uint8_t size_ = 0;  // partials held inline
    std::uint8_t spill_state_ = kInline;
    std::uint8_t specials_ = 0;
};

}  // namespace pelmanor
