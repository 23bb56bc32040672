#pragma once
// Stored property values as Arrow cells: the Arrow type a column takes from the values it holds, and the
// appending of each value to a column of that type.
//
// Integers make Int64, floats Float64 (integers converted where both meet), booleans Boolean and texts
// Utf8. The temporal kinds take Arrow's own types: dates date32, local times time64[ns], local date-times
// timestamp[ns], date-times timestamp[ns] with their zone (the zone name, or the offset as "+HH:MM") when
// every value of the column has the same one, durations duration[ns] when none has months or days and
// month_day_nano_interval otherwise. A list whose items all share one of these kinds (nulls aside) is an
// Arrow list of it. Anything else, a mix, a value beyond the range of its Arrow type, a time with an offset,
// or date-times of several zones make a Utf8 column of display texts (temporal values as ISO-8601 text).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/graph/property_kinds.h"
#include "core/graph/property_value.h"
#include "interchange/export/arrow_ipc.h"

namespace pelmanor {

// The type a column takes from its non-null values, seen one at a time in any order.
class ArrowTypeScan {
  public:
    ArrowTypeScan() = default;
    ArrowTypeScan(const ArrowTypeScan& other) { *this = other; }
    ArrowTypeScan& operator=(const ArrowTypeScan& other);
    ArrowTypeScan(ArrowTypeScan&&) noexcept = default;
    ArrowTypeScan& operator=(ArrowTypeScan&&) noexcept = default;

    void add(const PropertyValue& value);
    // A stored scalar of the kind (a String that may carry a temporal value goes through add_text).
    void add(PropertyKind kind);
    // A stored text.
    void add_text(std::string_view stored);
    // The values another scan saw, as if they came after these.
    void join(const ArrowTypeScan& other);

    // A column of the type, without rows.
    ArrowColumn column(std::string name) const;
    // Whether every value seen is a plain scalar or text (no temporal value or list): the column's type is
    // then Int64, Float64, Boolean or Utf8.
    bool plain() const;

    enum class Seen : std::uint8_t {
        Nothing, Int, Float, Bool, Text, Date, LocalTime, LocalDateTime, DateTime, Duration, Interval, List, Other
    };

  private:
    void add_seen(Seen next, std::string_view zone, const ArrowTypeScan* items);

    Seen seen_ = Seen::Nothing;
    bool settled_ = false;  // a mix made the column Utf8
    bool strict_ = false;   // list items: integers and floats do not mix
    std::string zone_;      // DateTime: the zone all values share
    std::unique_ptr<ArrowTypeScan> items_;  // List: the items of all lists
};

// Appends the stored value to the column (of any type made by ArrowTypeScan); false, with a null appended,
// when the value does not fit the column's type.
bool append_arrow_value(ArrowColumn& column, const PropertyValue& value);
// The same for a stored text (a String that may carry a temporal value).
bool append_arrow_text(ArrowColumn& column, std::string_view stored);

}  // namespace pelmanor
