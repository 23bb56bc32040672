/*
 * Finds one Arrow type for a column of property values, then writes the values as cells of that
 * type. An ArrowTypeScan first folds the values into a single state, in which settled_ means that
 * they share no type and the column becomes text. column() turns that state into an empty column,
 * and append_arrow_value or append_arrow_text fills it. A value the column cannot hold becomes a
 * null and a false result. Scanning and writing to temporal columns both rely on text_cell, so a
 * stored text is classified the same way in both.
 */
#include "interchange/export/arrow_cells.h"

#include <limits>
#include <optional>

#include "cypher/temporal/temporal_format.h"
#include "cypher/value/value_store.h"
#include "cypher/value/value_text.h"

namespace pelmanor {

namespace {

using Seen = ArrowTypeScan::Seen;

// A stored text as an Arrow cell: its kind and, for a temporal value that fits an Arrow type, the numbers
// that type holds (days, nanoseconds, or the months, days and nanoseconds of an interval) and the zone.
struct TextCell {
    // Text is also the answer for a stored text that cannot be temporal, which text_cell returns
    // untouched.
    Seen seen = Seen::Text;
    std::int64_t number = 0;
    std::int32_t months = 0;
    std::int32_t days = 0;
    std::string zone;
};

// Takes 128 bits so that days multiplied into nanoseconds can be tested before they are narrowed.
bool fits_int64(__int128 v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}
bool fits_int32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// The zone of a date-time as an Arrow timestamp names it: the zone's name, or its offset.
std::string zone_text(const CypherDateTime& v) {
    if (v.tz_name) return *v.tz_name;
    // Spelled the way canonical_text_cell spells `Z`, so both readers give one zone for UTC and
    // the column is not split by spelling.
    return v.offset_secs == 0 ? std::string("+00:00") : format_utc_offset(v.offset_secs);
}

// Digits of a fixed count at the front of the text, taken off it.
bool take_digits(std::string_view& text, std::size_t count, std::int64_t& out) {
    if (text.size() < count) return false;
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    // The text moves on only after all the digits were read. On failure it stays in place, though
    // out may already have changed.
    text.remove_prefix(count);
    return true;
}

// A mismatch leaves the text as it was, which lets callers probe for optional parts such as the
// seconds.
bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// "YYYY-MM-DD" of a year 0000..9999 as days since 1970-01-01.
bool take_date(std::string_view& text, std::int64_t& days) {
    std::int64_t y = 0;
    std::int64_t m = 0;
    std::int64_t d = 0;
    // The order matters: each read starts where the one before it stopped, and days_in_month is
    // asked only once the month is known to be 1 to 12.
    if (!take_digits(text, 4, y) || !take(text, '-') || !take_digits(text, 2, m) || !take(text, '-') ||
        !take_digits(text, 2, d) || m < 1 || m > 12 || d < 1 || d > days_in_month(y, static_cast<unsigned>(m)))
        return false;
    // For example, 2024-01-02 gives 19724 and 1970-01-01 gives 0.
    days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

// "HH:MM", then ":SS" and ".fraction" of 1 to 9 digits, as nanoseconds since midnight.
bool take_time(std::string_view& text, std::int64_t& nanos) {
    std::int64_t h = 0;
    std::int64_t m = 0;
    std::int64_t sec = 0;
    std::int64_t fraction = 0;
    // An hour of 24 is turned down here, as is a second of 60 below; the caller then leaves the
    // text to the full parser.
    if (!take_digits(text, 2, h) || !take(text, ':') || !take_digits(text, 2, m) || h > 23 || m > 59) return false;
    if (take(text, ':')) {
        if (!take_digits(text, 2, sec) || sec > 59) return false;
        if (take(text, '.')) {
            std::size_t digits = 0;
            while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
            if (digits == 0 || digits > 9) return false;
            // The result needs no check, because the loop above has already counted these digits.
            take_digits(text, digits, fraction);
            // Scales the fraction to nine digits: `.5` is read as 5 and multiplied by ten eight
            // times, giving 500000000 nanoseconds.
            for (std::size_t i = digits; i < 9; ++i) fraction *= 10;
        }
    }
    // For 01:02:03.5 this is 3723 seconds plus the fraction, or 3723500000000.
    nanos = ((h * 60 + m) * 60 + sec) * kNanosPerSecond + fraction;
    return true;
}

// The stored forms the store writes for dates, local date-times and date-times at an offset, read without
// building a value; nothing for any other text (the full parser decides those).
std::optional<TextCell> canonical_text_cell(std::string_view stored) {
    constexpr std::string_view kDate = "__cypher_date:";
    constexpr std::string_view kLocalDateTime = "__cypher_localdatetime:";
    constexpr std::string_view kDateTime = "__cypher_datetime:";
    std::int64_t days = 0;
    std::int64_t nanos = 0;
    if (stored.starts_with(kDate)) {
        stored.remove_prefix(kDate.size());
        // Anything left after the date means this is not the plain form, so the text goes to the
        // full parser.
        if (!take_date(stored, days) || !stored.empty()) return std::nullopt;
        return TextCell{Seen::Date, days, 0, 0, {}};
    }
    const bool local = stored.starts_with(kLocalDateTime);
    if (!local && !stored.starts_with(kDateTime)) return std::nullopt;
    stored.remove_prefix(local ? kLocalDateTime.size() : kDateTime.size());
    if (!take_date(stored, days) || !take(stored, 'T') || !take_time(stored, nanos)) return std::nullopt;
    // Nanoseconds since 1970 in 64 bits reach the years 1677 to 2262; a value beyond is written as text.
    const __int128 wall = static_cast<__int128>(days) * kNanosPerDay + nanos;
    // Out of range yields a cell of kind Other and not an empty optional, so the question is
    // closed here and the full parser is not tried.
    auto cell = [](Seen seen, __int128 at, std::string zone) {
        if (!fits_int64(at)) return TextCell{Seen::Other, 0, 0, 0, {}};
        return TextCell{seen, static_cast<std::int64_t>(at), 0, 0, std::move(zone)};
    };
    if (local) {
        if (!stored.empty()) return std::nullopt;
        return cell(Seen::LocalDateTime, wall, {});
    }
    // Already in UTC, so the wall time is the instant.
    if (stored == "Z") return cell(Seen::DateTime, wall, "+00:00");
    // "+HH:MM" or "-HH:MM" and nothing after it (a zone name or offset seconds go to the full parser).
    const std::string_view offset = stored;
    std::int64_t h = 0;
    std::int64_t m = 0;
    // Read before take() removes the sign. The offset above keeps the whole text, sign included,
    // to serve as the zone.
    const bool negative = stored.starts_with('-');
    // A zero offset written in digits is also left to the full parser, whose result gets its zone
    // from zone_text.
    if ((!take(stored, '+') && !take(stored, '-')) || !take_digits(stored, 2, h) || !take(stored, ':') ||
        !take_digits(stored, 2, m) || !stored.empty() || h > 18 || m > 59 || (h == 0 && m == 0))
        return std::nullopt;
    // The instant is the wall time less the offset: 12:00 at +02:00 is 10:00 UTC, and 12:00 at
    // -02:00 is 14:00 UTC.
    const std::int64_t offset_nanos = (h * 60 + m) * kNanosPerMinute * (negative ? -1 : 1);
    return cell(Seen::DateTime, wall - offset_nanos, std::string(offset));
}

// Classifies in order of cost: a quick test for texts that cannot be temporal, then the fixed
// forms, then the full parser.
TextCell text_cell(std::string_view stored) {
    TextCell cell;
    if (!stored_text_may_be_temporal(stored)) return cell;
    if (auto canonical = canonical_text_cell(stored)) return std::move(*canonical);
    const Value v = value_from_stored_text(stored);
    // Set before the switch, so that a case which breaks without assigning a cell reports Other.
    cell.seen = Seen::Other;  // a temporal value beyond its Arrow type's range, or a time with an offset
    switch (v.kind()) {
        // The text only looked temporal and was read as an ordinary string.
        case ValueKind::String: cell.seen = Seen::Text; break;
        case ValueKind::Date: {
            const std::int64_t days = epoch_day(v.as_date().date, v.as_date().cycles);
            // Date32 holds 32-bit days; a date outside them stays Other.
            if (fits_int32(days)) cell = {Seen::Date, days, 0, 0, {}};
            break;
        }
        case ValueKind::LocalTime: cell = {Seen::LocalTime, static_cast<std::int64_t>(v.as_local_time().nanos), 0, 0, {}}; break;
        case ValueKind::LocalDateTime: {
            const CypherLocalDateTime& t = v.as_local_date_time();
            const __int128 nanos = static_cast<__int128>(epoch_day(t.date, t.cycles)) * kNanosPerDay + t.nanos;
            if (fits_int64(nanos)) cell = {Seen::LocalDateTime, static_cast<std::int64_t>(nanos), 0, 0, {}};
            break;
        }
        case ValueKind::DateTime: {
            const __int128 nanos = datetime_instant_nanos(v.as_date_time());
            // The cell holds the instant and the zone side by side, so equal instants in different
            // zones are still different cells.
            if (fits_int64(nanos)) cell = {Seen::DateTime, static_cast<std::int64_t>(nanos), 0, 0, zone_text(v.as_date_time())};
            break;
        }
        case ValueKind::Duration: {
            const CypherDuration& d = v.as_duration();
            const __int128 nanos = d.exact_nanos();
            if (!fits_int64(nanos)) break;
            // A duration of pure time fits the Duration type. Any months or days need an interval,
            // because their length is not a fixed number of nanoseconds.
            if (d.months == 0 && d.days == 0) cell = {Seen::Duration, static_cast<std::int64_t>(nanos), 0, 0, {}};
            else if (fits_int32(d.months) && fits_int32(d.days))
                cell = {Seen::Interval, static_cast<std::int64_t>(nanos), static_cast<std::int32_t>(d.months),
                        static_cast<std::int32_t>(d.days), {}};
            break;
        }
        default: break;
    }
    return cell;
}

// Appends a null in place of the value so that the column keeps one cell per row, then returns the
// false that append functions report.
bool misfit(ArrowColumn& column) {
    column.append_null();
    return false;
}

}  // namespace

// The item scan is copied in depth, so the two scans can go on separately. An assignment from
// itself returns early.
ArrowTypeScan& ArrowTypeScan::operator=(const ArrowTypeScan& other) {
    if (this == &other) return *this;
    seen_ = other.seen_;
    settled_ = other.settled_;
    strict_ = other.strict_;
    zone_ = other.zone_;
    items_ = other.items_ ? std::make_unique<ArrowTypeScan>(*other.items_) : nullptr;
    return *this;
}

// Folds one more kind into the scan. The state starts at Nothing, takes the first kind, may widen,
// and otherwise settles; once settled it does not change again.
void ArrowTypeScan::add_seen(Seen next, std::string_view zone, const ArrowTypeScan* items) {
    if (settled_ || next == Seen::Nothing) return;
    // A strict scan describes list items, and these give up at the first value without an Arrow
    // type. A scan that is not strict records Other like a further kind.
    if (strict_ && next == Seen::Other) {
        settled_ = true;
        return;
    }
    if (seen_ == Seen::Nothing) {
        seen_ = next;
        zone_ = zone;
        if (items != nullptr) {
            items_ = std::make_unique<ArrowTypeScan>(*items);
            // The copied item scan must be strict whatever the source was, since later lists are
            // joined into it under the item rules.
            items_->strict_ = true;
            // Items that share no type leave the list without an item type, so the whole column
            // falls back to text.
            if (items_->settled_) settled_ = true;
        }
        return;
    }
    if (seen_ == next) {
        // An Arrow timestamp column names one zone for its cells, so date-times in two zones
        // cannot share it.
        if (next == Seen::DateTime && zone_ != zone) settled_ = true;
        if (next == Seen::List && items != nullptr) {
            // Lists are compared by their items: a list of integers followed by a list of texts
            // settles the item scan, and with it this one.
            items_->join(*items);
            if (items_->settled_) settled_ = true;
        }
        return;
    }
    // Matches the pair in both orders, so the outcome does not depend on which kind came first.
    auto either = [&](Seen a, Seen b) { return (seen_ == a && next == b) || (seen_ == b && next == a); };
    // An integer beside a float widens the column to Float, so 1 and 2.5 share Float64. In a
    // strict scan the same pair settles, as append_value does not convert list items.
    if (!strict_ && either(Seen::Int, Seen::Float)) seen_ = Seen::Float;
    else if (either(Seen::Duration, Seen::Interval)) seen_ = Seen::Interval;
    else settled_ = true;
}

// Works from the kind alone: a String counts as plain text here, without the look for temporal
// forms that add_text makes, and a list counts as Other.
void ArrowTypeScan::add(PropertyKind kind) {
    switch (kind) {
        case PropertyKind::Int: add_seen(Seen::Int, {}, nullptr); break;
        case PropertyKind::Float: add_seen(Seen::Float, {}, nullptr); break;
        case PropertyKind::Bool: add_seen(Seen::Bool, {}, nullptr); break;
        case PropertyKind::String: add_seen(Seen::Text, {}, nullptr); break;
        default: add_seen(Seen::Other, {}, nullptr); break;
    }
}

void ArrowTypeScan::add_text(std::string_view stored) {
    const TextCell cell = text_cell(stored);
    add_seen(cell.seen, cell.zone, nullptr);
}

void ArrowTypeScan::add(const PropertyValue& value) {
    switch (value.kind()) {
        // A null fits into any column and says nothing about its type. A column of nulls alone
        // stays at Nothing and becomes text.
        case PropertyKind::Null: return;
        case PropertyKind::String: add_text(value.as_string()); return;
        case PropertyKind::List: {
            ArrowTypeScan items;
            items.strict_ = true;
            for (const PropertyValue& item : value.as_list()) {
                items.add(item);
                // Further items cannot change a settled scan.
                if (items.settled_) break;
            }
            add_seen(Seen::List, {}, &items);
            return;
        }
        default: add(value.kind()); return;
    }
}

// Merges a scan made over other values. One that saw nothing leaves this scan unchanged, while a
// settled one settles it.
void ArrowTypeScan::join(const ArrowTypeScan& other) {
    if (other.settled_) settled_ = true;
    else add_seen(other.seen_, other.zone_, other.items_.get());
}

// True when column() would give text, integers, floats or booleans, and false for the temporal
// types and for lists.
bool ArrowTypeScan::plain() const {
    if (settled_) return true;
    switch (seen_) {
        case Seen::Nothing:
        case Seen::Int:
        case Seen::Float:
        case Seen::Bool:
        case Seen::Text:
        case Seen::Other: return true;
        default: return false;
    }
}

// Call it after the values have been scanned, since the type follows the state at that moment.
// Text is the answer for a settled scan and for the kinds Nothing, Text and Other.
ArrowColumn ArrowTypeScan::column(std::string name) const {
    if (settled_) return ArrowColumn(std::move(name), ArrowType::Utf8);
    switch (seen_) {
        case Seen::Int: return ArrowColumn(std::move(name), ArrowType::Int64);
        case Seen::Float: return ArrowColumn(std::move(name), ArrowType::Float64);
        case Seen::Bool: return ArrowColumn(std::move(name), ArrowType::Boolean);
        case Seen::Date: return ArrowColumn(std::move(name), ArrowType::Date32);
        case Seen::LocalTime: return ArrowColumn(std::move(name), ArrowType::Time64);
        case Seen::LocalDateTime: return ArrowColumn(std::move(name), ArrowType::Timestamp);
        // Passing the zone is what tells this column from a local one: append_arrow_text reads an
        // empty zone as local.
        case Seen::DateTime: return ArrowColumn(std::move(name), ArrowType::Timestamp, zone_);
        case Seen::Duration: return ArrowColumn(std::move(name), ArrowType::Duration);
        case Seen::Interval: return ArrowColumn(std::move(name), ArrowType::MonthDayNano);
        case Seen::List:
            // Recurses for lists within lists. Lists that were all empty leave the item scan at
            // Nothing, so their items are typed as text.
            return ArrowColumn::list_of(std::move(name), items_ ? items_->column("item") : ArrowColumn("item", ArrowType::Utf8));
        default: return ArrowColumn(std::move(name), ArrowType::Utf8);
    }
}

bool append_arrow_text(ArrowColumn& column, std::string_view stored) {
    if (column.type() == ArrowType::Utf8) {
        // A text column shows temporal values in their exported form and not in the stored one.
        if (stored_text_may_be_temporal(stored)) column.append_text(exported_text(stored));
        else column.append_text(stored);
        return true;
    }
    const TextCell cell = text_cell(stored);
    switch (column.type()) {
        case ArrowType::Date32:
            if (cell.seen != Seen::Date) return misfit(column);
            // The cast loses nothing: text_cell checks the range of days, and the fixed form stops
            // at year 9999.
            column.append_date(static_cast<std::int32_t>(cell.number));
            return true;
        case ArrowType::Time64:
            if (cell.seen != Seen::LocalTime) return misfit(column);
            break;
        case ArrowType::Timestamp:
            // A column without a zone takes local date-times only; one with a zone takes
            // date-times whose zone is spelled exactly the same.
            if (column.zone().empty() ? cell.seen != Seen::LocalDateTime : cell.seen != Seen::DateTime || cell.zone != column.zone())
                return misfit(column);
            break;
        case ArrowType::Duration:
            if (cell.seen != Seen::Duration) return misfit(column);
            break;
        case ArrowType::MonthDayNano:
            // A pure time duration is accepted too and goes in with zero months and days, matching
            // the scan that widens Duration to Interval.
            if (cell.seen != Seen::Duration && cell.seen != Seen::Interval) return misfit(column);
            column.append_interval(cell.months, cell.days, cell.number);
            return true;
        default: return misfit(column);
    }
    // Reached by Time64, Timestamp and Duration, whose cells are each a single 64-bit number.
    column.append_int(cell.number);
    return true;
}

namespace {

// List items are strict: an integer does not go into a Float64 column of items.
bool append_value(ArrowColumn& column, const PropertyValue& value, bool strict) {
    switch (value.kind()) {
        case PropertyKind::Null: column.append_null(); return true;
        case PropertyKind::String: return append_arrow_text(column, value.as_string());
        case PropertyKind::Int:
            // Tries the exact type first, then the widening to Float64 that the scan allows
            // outside lists, then text.
            if (column.type() == ArrowType::Int64) column.append_int(value.as_int());
            else if (column.type() == ArrowType::Float64 && !strict) column.append_float(static_cast<double>(value.as_int()));
            else if (column.type() == ArrowType::Utf8) column.append_text(display_value(value_from_property(value)));
            else return misfit(column);
            return true;
        case PropertyKind::Float:
            if (column.type() == ArrowType::Float64) column.append_float(value.as_float());
            else if (column.type() == ArrowType::Utf8) column.append_text(display_value(value_from_property(value)));
            else return misfit(column);
            return true;
        case PropertyKind::Bool:
            if (column.type() == ArrowType::Boolean) column.append_bool(value.as_bool());
            else if (column.type() == ArrowType::Utf8) column.append_text(value.as_bool() ? "true" : "false");
            else return misfit(column);
            return true;
        case PropertyKind::List:
            if (column.type() == ArrowType::List) {
                bool fits = true;
                ArrowColumn& items = column.item();
                // The call stands to the left of && so that it runs for every item. The other way
                // round, the first misfit would stop the appends and shorten the list.
                for (const PropertyValue& item : value.as_list()) fits = append_value(items, item, true) && fits;
                // Closes the list after its items, for an empty list as well. Misfit items are
                // nulls inside it, and the list itself is still a cell.
                column.end_list();
                return fits;
            }
            break;
        default: break;
    }
    // Lists outside a list column and the remaining kinds arrive here, where only a text column
    // can take them.
    if (column.type() != ArrowType::Utf8) return misfit(column);
    column.append_text(display_value(value_from_property(value)));
    return true;
}

}  // namespace

// Starts outside a list, so integers may enter a Float64 column; the strict rule begins with the
// recursion into items.
bool append_arrow_value(ArrowColumn& column, const PropertyValue& value) { return append_value(column, value, false); }

}  // namespace pelmanor
