/*
 * Turns the bytes of an Arrow IPC file into rows of named values, once the whole file has been
 * checked. The footer gives the schema and the places of the blocks; the dictionaries are decoded
 * next, then the record batches are checked column by column, and the first fault ends the work
 * with its description. A batch's field nodes and buffers are taken through one pair of cursors,
 * so columns and their children must be read in schema order. Plain columns stay views of stored
 * bytes, other types become values during the check, and rows are built later from columns sorted
 * by name.
 */
#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>

#include "core/util/utf8.h"
#include "cypher/temporal/calendar.h"
#include "cypher/temporal/zones.h"
#include "cypher/value/value_store.h"
#include "interchange/export/arrow_compression.h"
#include "interchange/export/arrow_format.h"
#include "interchange/export/arrow_ipc.h"

namespace pelmanor {

// The reader's own pieces, in a namespace of their own (a checked file holds them).
namespace arrow_reading {

using namespace arrow_format;

// How the cells of a top-level column are read: the four plain kinds straight from the file's buffers, every
// other type decoded into values when its batch is checked.
enum class ReadKind { Int64, Float64, Boolean, Utf8, Decoded };

// The type of a field as the schema gives it, its children included.
struct TypeNode {
    std::string name;  // the field's name (a struct's children are its keys)
    std::uint8_t id = 0;  // the member of the Type union
    // Decoding divides this by 8 to get the bytes of an item, so parse_field has to settle it
    // before any cell is read.
    int width = 0;        // Int, FloatingPoint (16/32/64), Decimal, Date (32/64), Time bits; FixedSize* bytes / items
    bool is_signed = true;
    // A union keeps its mode here too, which serves only to print the type as dense or sparse.
    std::int16_t unit = 0;  // TimeUnit, DateUnit or IntervalUnit
    // Used for the printed type only; a decimal's value depends on its width and scale.
    int precision = 0;
    int scale = 0;
    std::string zone;  // Timestamp: the zone text; empty for a local timestamp
    // In seconds. When it is set, no zone lookup is made for the cells; when it is empty and the
    // zone is not, the zone is a name that zone_exists has accepted.
    std::optional<std::int32_t> fixed_offset;  // Timestamp: the zone is an offset
    // A list or a map has exactly one child, and a map's child is a struct of two; parse_field
    // refuses other shapes, and Decoder::array indexes the children relying on that.
    std::vector<TypeNode> children;
    // Dictionary-encoded: the dictionary's id and the integer type of the indices; the node's type is the
    // dictionary's values'.
    std::optional<std::int64_t> dictionary;
    // These two defaults stand when the dictionary encoding names no index type: signed 32-bit
    // indices.
    int index_width = 32;
    bool index_signed = true;
    // Why this reader cannot read the type (empty when it can).
    std::string unreadable;
};

std::string_view unit_text(std::int16_t unit) {
    // A unit outside the known ones prints as ns as well. That text then appears in a message that
    // also gives the reason, such as "timestamp unit".
    switch (unit) {
        case kSecond: return "s";
        case kMillisecond: return "ms";
        case kMicrosecond: return "us";
        default: return "ns";
    }
}

// The type as Arrow's own libraries print it.
std::string type_text(const TypeNode& t) {
    // Builds the text from the inside out by calling itself for the children, so a list of signed
    // 64-bit integers with an item field named item gives "list<item: int64>". It ends because
    // parse_field bounds the depth of the tree.
    std::string out;
    switch (t.id) {
        case kTypeNull: out = "null"; break;
        case kTypeInt: out = fmt::format("{}int{}", t.is_signed ? "" : "u", t.width); break;
        case kTypeFloatingPoint: out = t.width == 16 ? "halffloat" : t.width == 32 ? "float" : "double"; break;
        case kTypeBinary: out = "binary"; break;
        case kTypeLargeBinary: out = "large_binary"; break;
        case kTypeUtf8: out = "string"; break;
        case kTypeLargeUtf8: out = "large_string"; break;
        case kTypeBool: out = "bool"; break;
        case kTypeDecimal: out = fmt::format("decimal{}({}, {})", t.width, t.precision, t.scale); break;
        case kTypeDate: out = t.width == 32 ? "date32[day]" : "date64[ms]"; break;
        case kTypeTime: out = fmt::format("time{}[{}]", t.width, unit_text(t.unit)); break;
        case kTypeTimestamp:
            out = t.zone.empty() ? fmt::format("timestamp[{}]", unit_text(t.unit))
                                 : fmt::format("timestamp[{}, tz={}]", unit_text(t.unit), t.zone);
            break;
        case kTypeDuration: out = fmt::format("duration[{}]", unit_text(t.unit)); break;
        case kTypeInterval:
            out = t.unit == kYearMonth ? "month_interval" : t.unit == kDayTime ? "day_time_interval" : "month_day_nano_interval";
            break;
        case kTypeFixedSizeBinary: out = fmt::format("fixed_size_binary[{}]", t.width); break;
        case kTypeList:
        case kTypeLargeList:
        case kTypeFixedSizeList:
            out = fmt::format("{}list<{}: {}>", t.id == kTypeLargeList ? "large_" : t.id == kTypeFixedSizeList ? "fixed_size_" : "",
                              t.children.empty() ? "item" : t.children[0].name,
                              t.children.empty() ? "?" : type_text(t.children[0]));
            if (t.id == kTypeFixedSizeList) out += fmt::format("[{}]", t.width);
            break;
        case kTypeStruct: {
            out = "struct<";
            for (std::size_t i = 0; i < t.children.size(); ++i)
                out += fmt::format("{}{}: {}", i > 0 ? ", " : "", t.children[i].name, type_text(t.children[i]));
            out += ">";
            break;
        }
        case kTypeMap: {
            // A map's child is the struct of its entries. The text leaves that level out and shows
            // the key and value types only, as in "map<string, int32>".
            const TypeNode* entries = t.children.empty() ? nullptr : &t.children[0];
            if (entries != nullptr && entries->children.size() == 2)
                out = fmt::format("map<{}, {}>", type_text(entries->children[0]), type_text(entries->children[1]));
            else out = "map";
            break;
        }
        case kTypeUnion: out = t.unit == 1 ? "dense_union" : "sparse_union"; break;
        case kTypeRunEndEncoded: out = "run_end_encoded"; break;
        case kTypeBinaryView: out = "binary_view"; break;
        case kTypeUtf8View: out = "string_view"; break;
        case kTypeListView: out = "list_view"; break;
        case kTypeLargeListView: out = "large_list_view"; break;
        default: out = fmt::format("type {}", t.id); break;
    }
    // The text made so far describes the dictionary's values, so it is wrapped last: strings
    // behind signed 32-bit indices give "dictionary<values=string, indices=int32>".
    if (t.dictionary)
        return fmt::format("dictionary<values={}, indices={}int{}>", out, t.index_signed ? "" : "u", t.index_width);
    return out;
}

// The first part of the type that cannot be read, if any.
const TypeNode* unreadable_part(const TypeNode& t) {
    // A node is looked at before its children, and the children in order, so an outer reason wins
    // over an inner one. The pointer returned points into the tree passed in and lasts as long as
    // that tree.
    if (!t.unreadable.empty()) return &t;
    for (const TypeNode& child : t.children)
        if (const TypeNode* bad = unreadable_part(child)) return bad;
    return nullptr;
}

// The widths that small_int can load. Index widths and integer widths are held to these, so that
// width / 8 is 1, 2, 4 or 8.
bool valid_int_width(int w) { return w == 8 || w == 16 || w == 32 || w == 64; }

// Reads a field of the schema and its children.
std::expected<void, std::string> parse_field(const FbTable& field, TypeNode& node, int depth) {
    // A column starts at depth 0 and each child adds one, so depth 65 is refused. The bound also
    // holds for the other functions that recurse over the finished tree: type_text,
    // unreadable_part, Decoder::array and the search for dictionary types. Faults of structure are
    // returned as errors here, while a type that is merely not supported is noted in `unreadable`,
    // so that read_layout can name the column and its full type.
    if (depth > 64) return std::unexpected("fields nest too deeply");
    node.name = std::string(field.string(0).value_or(""));
    if (!is_valid_utf8(node.name)) return std::unexpected("a field name is not UTF-8");
    // An absent id reads as 0, which is no type of the union, and ends in the default case below
    // as unreadable.
    node.id = field.scalar<std::uint8_t>(2, 0);
    const std::optional<FbTable> type = field.table(3);
    // A flatbuffer leaves out fields that equal their default, and may leave out the type table
    // itself. Each fallback passed to these two helpers is therefore the value that the absence
    // stands for, for example milliseconds for a Duration but seconds for a Timestamp.
    auto int16_of = [&](int id, std::int16_t fallback) { return type ? type->scalar<std::int16_t>(id, fallback) : fallback; };
    auto int32_of = [&](int id, std::int32_t fallback) { return type ? type->scalar<std::int32_t>(id, fallback) : fallback; };
    switch (node.id) {
        case kTypeNull:
        case kTypeBinary:
        case kTypeLargeBinary:
        case kTypeUtf8:
        case kTypeLargeUtf8:
        case kTypeBool:
        case kTypeList:
        case kTypeLargeList:
        case kTypeStruct: break;
        case kTypeInt:
            node.width = int32_of(0, 0);
            // An absent flag means unsigned, which differs from the default of the member.
            node.is_signed = type && type->scalar<std::uint8_t>(1, 0) != 0;
            if (!valid_int_width(node.width)) node.unreadable = "integer width";
            break;
        case kTypeFloatingPoint: {
            // An unknown precision is given the width 64 only so that the type can be printed; the
            // line after next marks it unreadable, and no cell is decoded with that width.
            const std::int16_t p = int16_of(0, kHalf);
            node.width = p == kHalf ? 16 : p == kSingle ? 32 : 64;
            if (p != kHalf && p != kSingle && p != kDouble) node.unreadable = "float precision";
            break;
        }
        case kTypeDecimal:
            node.precision = int32_of(0, 0);
            node.scale = int32_of(1, 0);
            node.width = int32_of(2, 128);
            if (!valid_int_width(node.width) && node.width != 128 && node.width != 256) node.unreadable = "decimal width";
            if (node.scale < -1000 || node.scale > 1000) node.unreadable = "decimal scale";
            break;
        case kTypeDate:
            node.unit = int16_of(0, kDateMillisecond);
            // Any unit other than the day is taken as milliseconds in 64 bits.
            node.width = node.unit == kDateDay ? 32 : 64;
            break;
        case kTypeTime:
            node.unit = int16_of(0, kMillisecond);
            node.width = int32_of(1, 32);
            // The unit later indexes kUnitNanos, which has four entries, so a unit outside seconds
            // to nanoseconds must be stopped here. The same holds for Timestamp and Duration
            // below.
            if (node.unit < kSecond || node.unit > kNanosecond || (node.width != 32 && node.width != 64))
                node.unreadable = "time unit";
            break;
        case kTypeTimestamp: {
            node.unit = int16_of(0, kSecond);
            if (node.unit < kSecond || node.unit > kNanosecond) node.unreadable = "timestamp unit";
            node.zone = std::string(type ? type->string(1).value_or("") : "");
            // An empty zone text counts as no zone, which makes the column a local timestamp.
            // Other texts are tried as an offset first and then as a zone name, and a text that is
            // neither makes the column unreadable now, before any cell asks for its offset.
            if (!node.zone.empty()) {
                if (auto offset = parse_utc_offset(node.zone); offset && node.zone != "z") node.fixed_offset = *offset;
                else if (!zone_exists(node.zone)) node.unreadable = "unknown time zone";
            }
            break;
        }
        case kTypeDuration:
            node.unit = int16_of(0, kMillisecond);
            if (node.unit < kSecond || node.unit > kNanosecond) node.unreadable = "duration unit";
            break;
        case kTypeInterval:
            node.unit = int16_of(0, kYearMonth);
            if (node.unit < kYearMonth || node.unit > kMonthDayNano) node.unreadable = "interval unit";
            break;
        case kTypeFixedSizeBinary:
            node.width = int32_of(0, 0);
            if (node.width < 0) node.unreadable = "byte width";
            break;
        case kTypeFixedSizeList:
            node.width = int32_of(0, 0);
            if (node.width < 0) node.unreadable = "list size";
            break;
        case kTypeMap: break;
        case kTypeUnion:
            node.unit = int16_of(0, 0);
            node.unreadable = "union";
            break;
        default: node.unreadable = "type"; break;
    }
    // The id and width set above describe the dictionary's values, while the cells of the column
    // itself hold indices of the type read here.
    if (auto dictionary = field.table(4)) {
        node.dictionary = dictionary->scalar<std::int64_t>(0, 0);
        if (auto index = dictionary->table(1)) {
            node.index_width = index->scalar<std::int32_t>(0, 32);
            node.index_signed = index->scalar<std::uint8_t>(1, 0) != 0;
        }
        // Besides giving small_int a width it can load, this keeps the index width from being 0,
        // for which the length check in Decoder::array would be skipped.
        if (!valid_int_width(node.index_width)) node.unreadable = "dictionary index width";
    }
    // The vector holds 4-byte offsets to the child tables, so child i is found through the entry
    // at first + 4 * i: with the first at 40, child 2 is reached through 48.
    if (auto children = field.vector(5, 4)) {
        node.children.resize(children->second);
        for (std::size_t i = 0; i < children->second; ++i) {
            auto child = field.vector_table(children->first + 4 * i);
            if (!child) return std::unexpected("damaged field of the schema");
            if (auto r = parse_field(*child, node.children[i], depth + 1); !r) return r;
        }
    }
    // Decoder::array takes children[0] of these types without looking at the count, so this check
    // has to come before any decoding. A struct may have any number of children, none included.
    const bool one_child = node.id == kTypeList || node.id == kTypeLargeList || node.id == kTypeFixedSizeList || node.id == kTypeMap;
    if (one_child && node.children.size() != 1) return std::unexpected(fmt::format("field {} needs one child", node.name));
    if (node.id == kTypeMap) {
        // Entries of a key and a value; the keys become the keys of a map, so they must be texts.
        const TypeNode& entries = node.children[0];
        if (entries.id != kTypeStruct || entries.children.size() != 2)
            return std::unexpected(fmt::format("field {} is a map without key and value", node.name));
        const std::uint8_t key = entries.children[0].id;
        if (key != kTypeUtf8 && key != kTypeLargeUtf8) node.unreadable = "map keys that are not strings";
    }
    return {};
}

// ---- decoding ------------------------------------------------------------------------------------------

bool bit(const std::uint8_t* bits, std::size_t i) { return (bits[i / 8] >> (i % 8)) & 1u; }

// Copies the bytes because a position within a file need not be aligned for T, which a plain cast
// would require. The caller must have made sure that sizeof(T) bytes lie at p.
template <class T>
T load(const std::uint8_t* p) {
    T x;
    std::memcpy(&x, p, sizeof(T));
    return x;
}

// The field nodes and buffers of one record batch, taken in schema order; buffers of a compressed body are
// decompressed into memory the batch keeps.
class BodyReader {
  public:
    // `nodes` and `buffers` are pairs of first position and count, the positions counted from the
    // start of `meta`. The vector behind `owned` must outlive the reader, and also the spans that
    // buffer() returns for decompressed data.
    BodyReader(std::span<const std::uint8_t> meta, std::span<const std::uint8_t> body, std::pair<std::size_t, std::size_t> nodes,
               std::pair<std::size_t, std::size_t> buffers, std::optional<ArrowCodec> codec,
               std::vector<std::vector<std::uint8_t>>& owned)
        : meta_(meta), body_(body), nodes_(nodes), buffers_(buffers), codec_(codec), owned_(owned) {
        // A compressed body carries as much as its buffers state they hold uncompressed (within the bound
        // each buffer is held to when it is read).
        if (!codec_) return;
        // Adds up the stated sizes before any buffer is read, because the first field node is
        // already held to row_limit(). Entries with a bad range are passed over here and reported
        // by buffer() when their column reaches them. A size of -1 adds nothing, as those bytes
        // are already counted in the body.
        for (std::size_t i = 0; i < buffers_.second; ++i) {
            const auto b = load<BufferS>(meta_.data() + buffers_.first + i * sizeof(BufferS));
            if (b.offset < 0 || b.length < 8 || static_cast<std::uint64_t>(b.offset) > body_.size() ||
                static_cast<std::uint64_t>(b.length) > body_.size() - b.offset)
                continue;
            const auto size = load<std::int64_t>(body_.data() + b.offset);
            if (size > 0 && static_cast<std::uint64_t>(size) <= size_limit(static_cast<std::size_t>(b.length)))
                stated_ += static_cast<std::uint64_t>(size);
        }
    }

    // Rows beyond this cannot be carried by the body (a length far beyond it is damage, not data).
    std::uint64_t row_limit() const { return 8 * (static_cast<std::uint64_t>(body_.size()) + stated_) + 1024; }

    // The most a compressed buffer of `bytes` bytes may state it holds.
    static std::uint64_t size_limit(std::size_t bytes) {
        // Allows 65,536 bytes for each compressed byte plus 16 MiB, and never more than 2^36. A
        // buffer of 1,000 bytes may thus state up to 65,536,000 + 16,777,216 = 82,313,216 bytes.
        // The bound is applied before memory is set aside for the decompressed data.
        constexpr std::uint64_t kRatio = 1 << 16;
        return std::min<std::uint64_t>(std::uint64_t{1} << 36, bytes * kRatio + (1 << 24));
    }

    // Hands out the next field node and moves the cursor on, so each array must call it exactly
    // once and in schema order. `column` is used for the messages only.
    std::expected<FieldNodeS, std::string> node(std::string_view column) {
        if (next_node_ >= nodes_.second)
            return std::unexpected(fmt::format("record batch has fewer field nodes than column {} needs", column));
        const auto n = load<FieldNodeS>(meta_.data() + nodes_.first + next_node_++ * sizeof(FieldNodeS));
        // The length later sizes a vector of values, so it is held to what the body could carry at
        // one bit an entry. An uncompressed body of 100 bytes allows 8 * 100 + 1024 = 1824
        // entries, and an empty body still allows 1024.
        if (n.length < 0 || n.null_count < 0 || n.null_count > n.length || static_cast<std::uint64_t>(n.length) > row_limit())
            return std::unexpected(fmt::format("field node of column {} is damaged", column));
        return n;
    }

    // Hands out the next buffer, decompressed if need be, and moves the cursor on. Buffers that a
    // column does not use, such as a bitmap without nulls, must still be taken, or the following
    // calls would return the wrong ones.
    std::expected<std::span<const std::uint8_t>, std::string> buffer(std::string_view column) {
        if (next_buffer_ >= buffers_.second)
            return std::unexpected(fmt::format("record batch has fewer buffers than column {} needs", column));
        const auto b = load<BufferS>(meta_.data() + buffers_.first + next_buffer_++ * sizeof(BufferS));
        // The offset is compared with the body's size first, so that the subtraction in the last
        // test cannot wrap around. Adding offset and length instead could overflow on a damaged
        // entry.
        if (b.offset < 0 || b.length < 0 || static_cast<std::uint64_t>(b.offset) > body_.size() ||
            static_cast<std::uint64_t>(b.length) > body_.size() - b.offset)
            return std::unexpected(fmt::format("buffer of column {} lies outside the body", column));
        auto bytes = body_.subspan(static_cast<std::size_t>(b.offset), static_cast<std::size_t>(b.length));
        // An empty buffer is returned before the size prefix is looked for, since it carries none
        // even in a compressed body.
        if (!codec_ || bytes.empty()) return bytes;
        // A compressed buffer starts with its size uncompressed, -1 when it was left as it is.
        if (bytes.size() < 8) return std::unexpected(fmt::format("compressed buffer of column {} is damaged", column));
        const auto size = load<std::int64_t>(bytes.data());
        // The eight bytes of the prefix are dropped and the rest is used in place, without a copy.
        if (size == -1) return bytes.subspan(8);
        if (size < 0 || static_cast<std::uint64_t>(size) > size_limit(bytes.size()))
            return std::unexpected(fmt::format("compressed buffer of column {} states a size out of range", column));
        auto plain = arrow_decompress(*codec_, bytes.subspan(8), static_cast<std::size_t>(size));
        if (!plain) return std::unexpected(fmt::format("column {}: {}", column, plain.error()));
        // The outer vector may grow and move its elements, but moving an inner vector keeps its
        // heap block. Spans returned for earlier buffers therefore stay valid.
        owned_.push_back(std::move(*plain));
        return std::span<const std::uint8_t>(owned_.back());
    }

  private:
    std::span<const std::uint8_t> meta_;
    std::span<const std::uint8_t> body_;
    std::pair<std::size_t, std::size_t> nodes_;
    std::pair<std::size_t, std::size_t> buffers_;
    std::optional<ArrowCodec> codec_;
    std::vector<std::vector<std::uint8_t>>& owned_;
    // Both cursors only move forward, so a reader serves one pass over its batch.
    std::size_t next_node_ = 0;
    std::size_t next_buffer_ = 0;
    std::uint64_t stated_ = 0;  // bytes the compressed buffers state they hold
};

// The values of each dictionary by id.
using Dictionaries = absl::flat_hash_map<std::int64_t, std::vector<Value>>;

// Days since 1970-01-01 as a date; years past the calendar's range are carried as 400-year cycles.
std::optional<CypherDate> date_of_days(std::int64_t days) {
    // A day the calendar does not take is moved by whole cycles of 400 years, which all have the
    // same number of days. If day 10,000,000 were refused, then with 146,097 days a cycle it would
    // become 68 cycles and day 65,404, a date in January 2149. Division towards zero makes the
    // cycles negative for early days.
    if (auto d = civil_date_from_epoch_day(days)) return CypherDate{*d, 0};
    const std::int64_t cycles = days / kDaysPer400Years;
    auto d = civil_date_from_epoch_day(days - cycles * kDaysPer400Years);
    if (!d) return std::nullopt;
    CypherDate out{*d, cycles};
    // The limit is on the full year with its cycles counted, so the reduced date alone cannot show
    // whether the day fits.
    if (out.full_year() > kMaxCypherYear || out.full_year() < -kMaxCypherYear) return std::nullopt;
    return out;
}

// An integer of 1, 2, 4 or 8 bytes (8 read as signed).
std::int64_t small_int(const std::uint8_t* p, std::size_t width, bool is_signed) {
    // An unsigned 8-byte value above the signed maximum comes out negative. The caller for integer
    // cells loads such columns itself, and the caller for dictionary indices refuses negative
    // results.
    switch (width) {
        case 1: return is_signed ? std::int64_t{load<std::int8_t>(p)} : std::int64_t{load<std::uint8_t>(p)};
        case 2: return is_signed ? std::int64_t{load<std::int16_t>(p)} : std::int64_t{load<std::uint16_t>(p)};
        case 4: return is_signed ? std::int64_t{load<std::int32_t>(p)} : std::int64_t{load<std::uint32_t>(p)};
        default: return load<std::int64_t>(p);
    }
}

// Nanoseconds in one unit, indexed by the time unit in the order seconds, milliseconds,
// microseconds, nanoseconds.
constexpr std::int64_t kUnitNanos[4] = {kNanosPerSecond, 1'000'000, 1'000, 1};

// A half-precision float as a double.
double half_to_double(std::uint16_t h) {
    // Splits the 16 bits into 1 sign bit, 5 of exponent and 10 of fraction. With exponent 0 there
    // is no implied leading bit, so 0x0001 is 2^-24. Otherwise 1024 is added for that bit: 0x3C00
    // has exponent 15 and fraction 0, giving 1024 * 2^-10 = 1, and 0xC000 gives -(1024 * 2^-9) =
    // -2.
    const int sign = h >> 15;
    const int exponent = (h >> 10) & 0x1F;
    const int fraction = h & 0x3FF;
    double v = 0;
    if (exponent == 0) v = std::ldexp(fraction, -24);
    else if (exponent == 31) v = fraction == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    else v = std::ldexp(fraction + 1024, exponent - 25);
    return sign ? -v : v;
}

// The decimal of `bytes` little-endian two's complement bytes with `scale` digits after the point, as the
// nearest double (read from its exact text).
double decimal_to_double(const std::uint8_t* p, std::size_t bytes, int scale) {
    // The number is held as 32-bit limbs, the least significant first, with room for 256 bits.
    std::uint32_t limbs[8] = {};
    std::memcpy(limbs, p, bytes);
    const bool negative = (p[bytes - 1] & 0x80) != 0;
    const std::size_t count = bytes / 4;
    if (negative) {  // magnitude = ~x + 1
        std::uint64_t carry = 1;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t sum = static_cast<std::uint64_t>(~limbs[i]) + carry;
            limbs[i] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
    }
    std::string digits;
    // Each pass divides the whole number by ten, from the top limb down, and the final remainder
    // is its last decimal digit. For 12 the passes give '2' and then '1', which are reversed
    // afterwards. The remainder stays below 10, so each quotient fits in its 32-bit limb, and as
    // the test comes at the end, zero still gives the digit "0".
    for (;;) {
        bool zero = true;
        std::uint64_t rem = 0;
        for (std::size_t i = count; i-- > 0;) {
            const std::uint64_t cur = (rem << 32) | limbs[i];
            limbs[i] = static_cast<std::uint32_t>(cur / 10);
            rem = cur % 10;
            zero = zero && limbs[i] == 0;
        }
        digits.push_back(static_cast<char>('0' + rem));
        if (zero) break;
    }
    std::reverse(digits.begin(), digits.end());
    // The scale goes into the exponent of the text, so digits 12 with scale 1 become "12e-1" and
    // are read as 1.2. Parsing rounds once, where a conversion to double followed by a division by
    // a power of ten could round twice.
    const std::string text = fmt::format("{}{}e{}", negative ? "-" : "", digits, -scale);
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Decodes arrays of one column into values, calling itself for nested types. It shares the cursors
// of `body` with the decoders of the other columns, so it must take just what its type needs: the
// field node, the validity bitmap, the buffers of the type, then the children. `column` is a view
// used in messages, and the name it refers to must outlive the decoder.
struct Decoder {
    const Dictionaries& dictionaries;
    BodyReader& body;
    std::string_view column;

    template <class... A>
    std::unexpected<std::string> fail(fmt::format_string<A...> f, A&&... a) const {
        return std::unexpected(fmt::format("column {}: {}", column, fmt::format(f, std::forward<A>(a)...)));
    }

    // The values of the next array of the type (its node, buffers and children), a Null for each null entry.
    std::expected<std::vector<Value>, std::string> array(const TypeNode& t) {
        auto node = body.node(column);
        if (!node) return std::unexpected(std::move(node.error()));
        const auto n = static_cast<std::size_t>(node->length);
        // An array of the null type has a field node but no buffers at all, so taking a bitmap
        // here would shift the buffers of the columns that follow.
        if (t.id == kTypeNull) return std::vector<Value>(n);
        auto validity = body.buffer(column);
        if (!validity) return std::unexpected(std::move(validity.error()));
        const std::uint8_t* bits = nullptr;
        // With a null count of 0 the bitmap is taken but not read, and `bits` stays null, which
        // each_valid treats as all valid. Otherwise one bit an entry is needed, rounded up to
        // bytes: 9 entries need 2.
        if (node->null_count > 0) {
            if (validity->size() < (n + 7) / 8) return fail("validity bitmap is too short");
            bits = validity->data();
        }
        std::vector<Value> out(n);
        // Runs `cell` for the valid entries only and leaves the others Null. Bytes under a null
        // entry are thus never interpreted, and arbitrary data there does not fail the column. The
        // first error from a cell stops the loop.
        auto each_valid = [&](auto&& cell) -> std::expected<void, std::string> {
            for (std::size_t i = 0; i < n; ++i) {
                if (bits != nullptr && !bit(bits, i)) continue;
                auto v = cell(i);
                if (!v) return std::unexpected(std::move(v.error()));
                out[i] = std::move(*v);
            }
            return {};
        };
        // The values buffer, checked to hold n items of `item` bytes.
        auto fixed = [&](std::size_t item) -> std::expected<std::span<const std::uint8_t>, std::string> {
            auto values = body.buffer(column);
            if (!values) return std::unexpected(std::move(values.error()));
            // Dividing the size avoids the overflow that n * item could meet. An item size of 0
            // skips the check: Bool passes it and checks its bits itself, and a fixed-size binary
            // of width 0 has no bytes to check.
            if (item != 0 && values->size() / item < n) return fail("values buffer is too short");
            return *values;
        };
        // This comes before the switch because t.id names the type of the dictionary's values,
        // while this array holds only indices. The children are not read here either, as their
        // data lies in the dictionary batch.
        if (t.dictionary) {
            auto found = dictionaries.find(*t.dictionary);
            if (found == dictionaries.end()) return fail("dictionary {} is missing", *t.dictionary);
            const std::vector<Value>& dict = found->second;
            const std::size_t w = static_cast<std::size_t>(t.index_width / 8);
            auto indices = fixed(w);
            if (!indices) return std::unexpected(std::move(indices.error()));
            auto ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                const std::uint8_t* p = indices->data() + i * w;
                const std::int64_t k = small_int(p, w, t.index_signed);
                // Indices are checked for valid entries only. An unsigned 64-bit index too large
                // for a signed one has turned negative by now and is refused by the first test.
                if (k < 0 || static_cast<std::uint64_t>(k) >= dict.size()) return fail("dictionary index {} out of range", k);
                return dict[static_cast<std::size_t>(k)];
            });
            if (!ok) return std::unexpected(std::move(ok.error()));
            return out;
        }
        std::expected<void, std::string> ok;
        switch (t.id) {
            case kTypeInt: {
                const std::size_t w = static_cast<std::size_t>(t.width / 8);
                auto values = fixed(w);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const std::uint8_t* p = values->data() + i * w;
                    // Widths below 8 fit a signed 64-bit integer whether signed or not. Only
                    // uint64 can exceed it, and one valid cell above 9223372036854775807 fails the
                    // column instead of wrapping to a negative number.
                    if (w < 8 || t.is_signed) return Value::integer(small_int(p, w, t.is_signed));
                    const auto u = load<std::uint64_t>(p);
                    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        return fail("uint64 value {} exceeds the integer range", u);
                    return Value::integer(static_cast<std::int64_t>(u));
                });
                break;
            }
            case kTypeFloatingPoint: {
                const std::size_t w = static_cast<std::size_t>(t.width / 8);
                auto values = fixed(w);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const std::uint8_t* p = values->data() + i * w;
                    if (w == 2) return Value::floating(half_to_double(load<std::uint16_t>(p)));
                    if (w == 4) return Value::floating(static_cast<double>(load<float>(p)));
                    return Value::floating(load<double>(p));
                });
                break;
            }
            case kTypeBool: {
                auto values = fixed(0);
                if (!values) return std::unexpected(std::move(values.error()));
                // A boolean takes one bit, so the length is checked here in bytes rounded up and
                // not by `fixed`.
                if (values->size() < (n + 7) / 8) return fail("values buffer is too short");
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> { return Value::boolean(bit(values->data(), i)); });
                break;
            }
            case kTypeDecimal: {
                const std::size_t w = static_cast<std::size_t>(t.width / 8);
                auto values = fixed(w);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    return Value::floating(decimal_to_double(values->data() + i * w, w, t.scale));
                });
                break;
            }
            case kTypeDate: {
                const std::size_t w = static_cast<std::size_t>(t.width / 8);
                auto values = fixed(w);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const std::uint8_t* p = values->data() + i * w;
                    std::int64_t days = 0;
                    if (w == 4) days = load<std::int32_t>(p);
                    else {
                        const std::int64_t ms = load<std::int64_t>(p);
                        // Rounds down, where plain division rounds towards zero. For -1 ms the
                        // quotient is 0 and the remainder negative, which gives day -1, the last
                        // day of 1969, and not 1970-01-01.
                        days = ms / 86'400'000 - (ms % 86'400'000 < 0 ? 1 : 0);
                    }
                    auto d = date_of_days(days);
                    if (!d) return fail("date out of range");
                    return Value::date(*d);
                });
                break;
            }
            case kTypeTime: {
                const std::size_t w = static_cast<std::size_t>(t.width / 8);
                auto values = fixed(w);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const std::uint8_t* p = values->data() + i * w;
                    const std::int64_t raw = w == 4 ? load<std::int32_t>(p) : load<std::int64_t>(p);
                    // The product is taken in 128 bits because a damaged count of seconds times
                    // 10^9 could overflow 64 bits and land inside the valid range by chance. The
                    // end of the day is excluded, so 86,400 seconds is refused.
                    const __int128 nanos = static_cast<__int128>(raw) * kUnitNanos[t.unit];
                    if (nanos < 0 || nanos >= kNanosPerDay) return fail("time of day {} out of range", raw);
                    return Value::local_time(CypherLocalTime{static_cast<std::uint64_t>(nanos)});
                });
                break;
            }
            case kTypeTimestamp: {
                auto values = fixed(8);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const std::int64_t raw = load<std::int64_t>(values->data() + i * 8);
                    const __int128 nanos = static_cast<__int128>(raw) * kUnitNanos[t.unit];
                    // Splits nanoseconds since the epoch into a date and the nanoseconds within
                    // that day, rounding the day down. For -1 the division gives day 0 and rest
                    // -1, which are corrected to day -1 and the last nanosecond of that day.
                    auto split = [&](__int128 wall) -> std::optional<std::pair<CypherDate, std::uint64_t>> {
                        __int128 days = wall / kNanosPerDay;
                        __int128 rest = wall % kNanosPerDay;
                        if (rest < 0) {
                            rest += kNanosPerDay;
                            --days;
                        }
                        auto d = date_of_days(static_cast<std::int64_t>(days));
                        if (!d) return std::nullopt;
                        return std::pair{*d, static_cast<std::uint64_t>(rest)};
                    };
                    // A local timestamp keeps the 400-year cycles of its date, so it reaches years
                    // far outside the calendar's own range.
                    if (t.zone.empty()) {
                        auto wall = split(nanos);
                        if (!wall) return fail("timestamp {} out of range", raw);
                        return Value::local_date_time(CypherLocalDateTime{wall->first.date, wall->second, wall->first.cycles});
                    }
                    std::int32_t offset = 0;
                    if (t.fixed_offset) {
                        offset = *t.fixed_offset;
                    } else {
                        // The zone is asked about a whole second, rounded down, so that an instant
                        // before the epoch falls into the second that contains it: -500,000,000 ns
                        // lies in second -1, not in second 0.
                        __int128 seconds = nanos / kNanosPerSecond;
                        if (nanos % kNanosPerSecond < 0) --seconds;
                        auto at = zone_offset_at_instant(t.zone, static_cast<std::int64_t>(seconds));
                        if (!at) return fail("timestamp {} out of range of zone {}", raw, t.zone);
                        offset = *at;
                    }
                    // The stored number counts from the epoch in UTC, so the offset is added to
                    // get the wall clock: 0 with an offset of 3600 seconds reads 01:00 on
                    // 1970-01-01.
                    auto wall = split(nanos + static_cast<__int128>(offset) * kNanosPerSecond);
                    // The date-time below is built from the date without its cycles, so a date
                    // that needs any would silently become another year and is refused instead.
                    if (!wall || wall->first.cycles != 0) return fail("timestamp {} out of range", raw);
                    CypherDateTime dt{wall->first.date, wall->second, offset, std::nullopt};
                    // A named zone is kept next to the offset found for this instant; for a zone
                    // that is an offset, the offset alone says everything.
                    if (!t.fixed_offset) dt.tz_name = t.zone;
                    return Value::date_time(std::move(dt));
                });
                break;
            }
            case kTypeDuration: {
                auto values = fixed(8);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const std::int64_t raw = load<std::int64_t>(values->data() + i * 8);
                    // Units in one second. Division and remainder both round towards zero, so the
                    // two parts never have opposite signs: -1500 ms gives -1 second and
                    // -500,000,000 nanoseconds.
                    const std::int64_t per_second = kNanosPerSecond / kUnitNanos[t.unit];
                    CypherDuration d;
                    d.seconds = raw / per_second;
                    d.subsec_nanos = static_cast<std::int32_t>(raw % per_second * kUnitNanos[t.unit]);
                    return Value::duration(d);
                });
                break;
            }
            case kTypeInterval: {
                // The bytes of one entry for year-month, day-time and month-day-nano. parse_field
                // has refused other units, so the last width is not a guess for unknown ones.
                const std::size_t w = t.unit == kYearMonth ? 4 : t.unit == kDayTime ? 8 : 16;
                auto values = fixed(w);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const std::uint8_t* p = values->data() + i * w;
                    CypherDuration d;
                    d.months = load<std::int32_t>(p);
                    if (t.unit == kYearMonth) return Value::duration(d);
                    if (t.unit == kDayTime) {
                        // The first four bytes were loaded as months above, but in this unit they
                        // are the days, so the months are set back to 0.
                        d.months = 0;
                        d.days = load<std::int32_t>(p);
                        const std::int32_t ms = load<std::int32_t>(p + 4);
                        d.seconds = ms / 1000;
                        d.subsec_nanos = ms % 1000 * 1'000'000;
                        return Value::duration(d);
                    }
                    d.days = load<std::int32_t>(p + 4);
                    const std::int64_t nanos = load<std::int64_t>(p + 8);
                    d.seconds = nanos / kNanosPerSecond;
                    d.subsec_nanos = static_cast<std::int32_t>(nanos % kNanosPerSecond);
                    return Value::duration(d);
                });
                break;
            }
            case kTypeFixedSizeBinary: {
                const std::size_t w = static_cast<std::size_t>(t.width);
                auto values = fixed(w);
                if (!values) return std::unexpected(std::move(values.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const std::uint8_t* p = values->data() + i * w;
                    return Value::bytes(Value::Bytes(p, p + w));
                });
                break;
            }
            case kTypeBinary:
            case kTypeLargeBinary:
            case kTypeUtf8:
            case kTypeLargeUtf8: {
                // Offsets come before the data in the list of buffers, and the two calls must stay
                // in that order.
                auto offsets = this->offsets(n, t.id == kTypeLargeBinary || t.id == kTypeLargeUtf8);
                if (!offsets) return std::unexpected(std::move(offsets.error()));
                auto data = body.buffer(column);
                if (!data) return std::unexpected(std::move(data.error()));
                const bool text = t.id == kTypeUtf8 || t.id == kTypeLargeUtf8;
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const auto [a, z] = (*offsets)[i];
                    // offsets() has already made sure that a <= z and that neither is negative, so
                    // comparing the end with the data's size is enough to bound the range.
                    if (z > data->size()) return fail("offsets are damaged");
                    const auto* p = data->data() + a;
                    if (!text) return Value::bytes(Value::Bytes(p, p + (z - a)));
                    std::string s(reinterpret_cast<const char*>(p), z - a);
                    if (!is_valid_utf8(s)) return fail("holds text that is not UTF-8");
                    return Value::string(std::move(s));
                });
                break;
            }
            case kTypeList:
            case kTypeLargeList:
            case kTypeMap: {
                auto offsets = this->offsets(n, t.id == kTypeLargeList);
                if (!offsets) return std::unexpected(std::move(offsets.error()));
                // The child array is decoded whole, once, and each list then copies its own range
                // out of it. Offsets 0, 2, 2, 5 give the items 0 and 1, an empty list, and the
                // items 2 to 4.
                auto items = array(t.children[0]);
                if (!items) return std::unexpected(std::move(items.error()));
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    const auto [a, z] = (*offsets)[i];
                    if (z > items->size()) return fail("list offsets are damaged");
                    if (t.id != kTypeMap) return Value::list(Value::List(items->begin() + a, items->begin() + z));
                    ValueMap m;
                    for (std::size_t k = a; k < z; ++k) {
                        const Value& entry = (*items)[k];
                        // Entries arrive as maps decoded from the struct child, keyed by the field
                        // names the schema gives. A null entry has no map to look into, so it
                        // fails the column, as does a null key; a null value is kept.
                        if (!entry.is(ValueKind::Map)) return fail("a map entry is null");
                        const Value* key = entry.as_map().find(t.children[0].children[0].name);
                        const Value* value = entry.as_map().find(t.children[0].children[1].name);
                        if (key == nullptr || !key->is(ValueKind::String)) return fail("a map key is null");
                        m.insert(key->as_string(), value != nullptr ? *value : Value());
                    }
                    return Value::map(std::move(m));
                });
                break;
            }
            case kTypeFixedSizeList: {
                const std::size_t size = static_cast<std::size_t>(t.width);
                auto items = array(t.children[0]);
                if (!items) return std::unexpected(std::move(items.error()));
                // Division again avoids overflow in n * size. More items than needed are accepted.
                // With size 0 the check is skipped, and each valid entry becomes an empty list.
                if (size != 0 && items->size() / size < n) return fail("list items are too few");
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    return Value::list(Value::List(items->begin() + i * size, items->begin() + (i + 1) * size));
                });
                break;
            }
            case kTypeStruct: {
                std::vector<std::vector<Value>> fields;
                // All children are decoded before the first map is built, because their buffers
                // follow one another by field and not by row. This happens even when every struct
                // is null, which keeps the cursors right.
                for (const TypeNode& child : t.children) {
                    auto values = array(child);
                    if (!values) return std::unexpected(std::move(values.error()));
                    if (values->size() < n) return fail("struct field {} is too short", child.name);
                    fields.push_back(std::move(*values));
                }
                ok = each_valid([&](std::size_t i) -> std::expected<Value, std::string> {
                    ValueMap m;
                    m.reserve(fields.size());
                    // Each child value belongs to one row only, and each row is visited once, so
                    // it can be moved out instead of copied.
                    for (std::size_t f = 0; f < fields.size(); ++f) m.insert(t.children[f].name, std::move(fields[f][i]));
                    return Value::map(std::move(m));
                });
                break;
            }
            default: return fail("type {} cannot be read", type_text(t));
        }
        if (!ok) return std::unexpected(std::move(ok.error()));
        return out;
    }

    // The offsets buffer of n entries (32- or 64-bit), checked to ascend from zero or more; (start, end) of
    // each entry.
    std::expected<std::vector<std::pair<std::size_t, std::size_t>>, std::string> offsets(std::size_t n, bool large) {
        auto buffer = body.buffer(column);
        if (!buffer) return std::unexpected(std::move(buffer.error()));
        std::vector<std::pair<std::size_t, std::size_t>> out(n);
        // The buffer has been taken from the cursor by now, but with no entries its content does
        // not matter and it may be empty.
        if (n == 0) return out;
        const std::size_t w = large ? 8 : 4;
        // n entries need n + 1 offsets, as each one ends where the next begins. Offsets 0, 3, 3
        // describe two entries, (0, 3) and (3, 3), the second empty.
        if (buffer->size() / w < n + 1) return fail("offsets are damaged");
        auto at = [&](std::size_t i) -> std::int64_t {
            return large ? load<std::int64_t>(buffer->data() + i * 8) : load<std::int32_t>(buffer->data() + i * 4);
        };
        std::int64_t previous = at(0);
        if (previous < 0) return fail("offsets are damaged");
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t next = at(i + 1);
            // Null entries are held to the ascending order too. The upper end is not checked here,
            // because the size of the data or of the child array is not known yet; the callers
            // compare it for each valid entry.
            if (next < previous) return fail("offsets are damaged");
            out[i] = {static_cast<std::size_t>(previous), static_cast<std::size_t>(next)};
            previous = next;
        }
        return out;
    }
};

// A top-level column of the schema and how its cells are read.
struct FieldPlan {
    // The same text as type.name. Messages use it, and CheckedBatch sorts and groups its columns
    // by it.
    std::string name;
    TypeNode type;
    ReadKind kind = ReadKind::Decoded;
};

// One checked column of a record batch, read cell by cell.
struct ColumnCells {
    // Points into the layout's vector of plans, which must therefore not change its size once the
    // first batch has been checked.
    const FieldPlan* plan;
    const std::uint8_t* validity;  // null when every cell is valid
    // Points into the file's bytes or into decompressed memory the batch keeps. Empty for a
    // decoded column.
    std::span<const std::uint8_t> values;
    std::span<const std::uint8_t> offsets;  // Utf8 only
    // The cells of a column of any other type, decoded when the batch is checked (Null for a null cell).
    std::shared_ptr<const std::vector<Value>> decoded;
    // Once the columns are in name order: the position of the first column of this one's name.
    std::size_t group = 0;

    // A decoded column has no bitmap left and shows its nulls as Null values, so that case is
    // asked first.
    bool valid(std::size_t r) const {
        if (decoded) return !(*decoded)[r].is(ValueKind::Null);
        return validity == nullptr || bit(validity, r);
    }

    // Reads the offsets as stored, without any check. Outside check_texts it must be called for
    // valid cells only, whose ranges that check has covered; reading r + 1 relies on check_batch
    // having seen rows + 1 offsets.
    std::pair<std::int32_t, std::int32_t> text_range(std::size_t r) const {
        std::int32_t a = 0;
        std::int32_t z = 0;
        std::memcpy(&a, offsets.data() + r * 4, 4);
        std::memcpy(&z, offsets.data() + (r + 1) * 4, 4);
        return {a, z};
    }

    // Checks the offsets and the text of every valid cell of a Utf8 column. When the offsets of all cells
    // ascend, the text they span is checked in one piece and each valid cell only for starting and ending
    // on a character boundary (a whole that is UTF-8, cut at character starts, gives pieces that are);
    // otherwise each valid cell's text is checked on its own.
    std::expected<void, std::string> check_texts(std::size_t rows) const {
        // With no rows the offsets buffer may be empty, so starting from false keeps the loop
        // below from reading it.
        bool ascending = rows > 0;
        std::int32_t first = 0;
        std::int32_t previous = 0;
        for (std::size_t r = 0; r <= rows && ascending; ++r) {
            std::int32_t at = 0;
            std::memcpy(&at, offsets.data() + r * 4, 4);
            // After a full pass, `first` and `previous` hold the first and the last offset, which
            // bound the text that is checked in one piece.
            if (r == 0) first = previous = at;
            ascending = at >= previous && at >= 0 && static_cast<std::size_t>(at) <= values.size();
            previous = at;
        }
        const auto* text = reinterpret_cast<const char*>(values.data());
        const bool whole = ascending && is_valid_utf8(std::string_view(text + first,
                                                                       static_cast<std::size_t>(previous - first)));
        auto starts_character = [&](std::int32_t at) {
            // A byte of the form 10xxxxxx continues a character, so no cell may begin or end at
            // it. In "é", stored as C3 A9, an offset pointing at A9 is refused. The end of the
            // spanned text is accepted before any byte is read, since it may lie just past the
            // buffer.
            return at == previous || (values[static_cast<std::size_t>(at)] & 0xC0) != 0x80;
        };
        for (std::size_t r = 0; r < rows; ++r) {
            if (!valid(r)) continue;
            const auto [a, z] = text_range(r);
            if (a < 0 || z < a || static_cast<std::size_t>(z) > values.size())
                return std::unexpected(fmt::format("offsets of column {} are damaged", plan->name));
            // If the whole text fails, the fault may lie under a null cell, which does not count.
            // Checking the valid cells one by one then decides, and it also serves files whose
            // offsets do not ascend.
            const bool checked = whole ? starts_character(a) && starts_character(z)
                                       : is_valid_utf8(std::string_view(text + a, static_cast<std::size_t>(z - a)));
            if (!checked) return std::unexpected(fmt::format("column {} holds text that is not UTF-8", plan->name));
        }
        return {};
    }

    // The value of a valid cell of a checked column.
    Value value(std::size_t r) const {
        // Only for a cell that valid() accepts: under a null cell the plain kinds would return
        // whatever bytes lie there, and a text's offsets may never have been checked.
        switch (plan->kind) {
            case ReadKind::Int64: return Value::integer(int64_at(r));
            case ReadKind::Float64: return Value::floating(float64_at(r));
            case ReadKind::Boolean: return Value::boolean(bit(values.data(), r));
            case ReadKind::Utf8: {
                // Files of the older export form carry temporal values as texts with a kind prefix.
                const std::string_view text = text_at(r);
                if (stored_text_may_be_temporal(text)) [[unlikely]] return value_from_stored_text(text);
                return Value::string(std::string(text));
            }
            case ReadKind::Decoded: return (*decoded)[r];
        }
        return Value();
    }

    // A value of the column's kind, for a map entry that write_into fills.
    Value blank() const {
        // The kind matters most for text, where write_into assigns into the string it finds and so
        // needs a String to start from. A decoded cell is replaced whole, so Null will do.
        switch (plan->kind) {
            case ReadKind::Int64: return Value::integer(0);
            case ReadKind::Float64: return Value::floating(0);
            case ReadKind::Boolean: return Value::boolean(false);
            case ReadKind::Utf8: return Value::string(std::string());
            case ReadKind::Decoded: break;
        }
        return Value();
    }

    // Writes the valid cell r into a value of the column's kind: numbers as plain words, text into the
    // value's own string.
    void write_into(std::size_t r, Value& v) const {
        switch (plan->kind) {
            case ReadKind::Int64: v = Value::integer(int64_at(r)); return;
            case ReadKind::Float64: v = Value::floating(float64_at(r)); return;
            case ReadKind::Boolean: v = Value::boolean(bit(values.data(), r)); return;
            case ReadKind::Utf8: {
                const std::string_view text = text_at(r);
                // Stored temporal text has to become a value of another kind, so the blank string
                // cannot be reused and the value is replaced.
                if (stored_text_may_be_temporal(text) || !v.is(ValueKind::String)) [[unlikely]] {
                    v = value(r);
                    return;
                }
                v.mut_string().assign(text.data(), text.size());
                return;
            }
            case ReadKind::Decoded: v = (*decoded)[r]; return;
        }
    }

  private:
    std::int64_t int64_at(std::size_t r) const {
        std::int64_t x;
        std::memcpy(&x, values.data() + r * 8, 8);
        return x;
    }
    double float64_at(std::size_t r) const {
        double x;
        std::memcpy(&x, values.data() + r * 8, 8);
        return x;
    }
    std::string_view text_at(std::size_t r) const {
        // The view points into the values buffer, so it is good only while the file's bytes and
        // the batch's decompressed buffers live.
        const auto [a, z] = text_range(r);
        return {reinterpret_cast<const char*>(values.data()) + a, static_cast<std::size_t>(z - a)};
    }
};

// The checked columns of one batch in name order (of two of one name, the later one last).
class CheckedBatch final : public ArrowBatchRows {
  public:
    CheckedBatch(std::vector<ColumnCells> columns, std::size_t rows, std::vector<std::vector<std::uint8_t>> decompressed)
        : columns_(std::move(columns)), rows_(rows), decompressed_(std::move(decompressed)) {
        // push_back_sorted needs the names in ascending order. The sort is stable so that columns
        // of one name keep their schema order, which is what lets the later one win.
        std::stable_sort(columns_.begin(), columns_.end(),
                         [](const ColumnCells& a, const ColumnCells& b) { return a.plan->name < b.plan->name; });
        // Columns named b, a, a are now in the order a, a, b and get the groups 0, 0, 2. Comparing
        // these numbers replaces comparing names when a row is built key by key.
        for (std::size_t c = 0; c < columns_.size(); ++c)
            columns_[c].group = c > 0 && columns_[c].plan->name == columns_[c - 1].plan->name ? columns_[c - 1].group : c;
    }

    std::size_t rows() const override { return rows_; }

    // A row's map is a copy of the map of its shape (which columns have a cell): the keys already in place,
    // each value of the kind of the column whose cell it takes, written in without any key compared.
    // Batches of more columns than a shape can name, or of rows of very many shapes, build the map key by
    // key.
    ValueMap row(std::size_t r) const override {
        if (columns_.size() > kShapeColumns) return row_by_keys(r);
        // Bit c is set when column c has a cell in this row. For three columns with the middle one
        // null the bits are 101, or 5.
        std::uint64_t bits = 0;
        for (std::size_t c = 0; c < columns_.size(); ++c)
            if (columns_[c].valid(r)) bits |= std::uint64_t{1} << c;
        const Shape* shape = shape_of(bits);
        if (shape == nullptr) return row_by_keys(r);
        ValueMap map = shape->blank;
        // Relies on the entries of the copied map lying in the same order as in the blank one, so
        // that the entry numbers noted in `writes` reach the right values.
        const auto entries = map.begin();
        for (const auto& [entry, column] : shape->writes) columns_[column].write_into(r, entries[entry].second);
        return map;
    }

  private:
    // One bit for each column in the 64-bit mask; raising it needs a wider type for `bits`.
    static constexpr std::size_t kShapeColumns = 64;
    // Also bounds the linear search in shape_of and the memory the blank maps take.
    static constexpr std::size_t kShapes = 64;

    // The map of one shape: an entry per name of a column with a cell, holding a blank value of the kind of
    // the last such column of the name (of two of one name, the later cell stays), and which column's cell
    // goes into which entry.
    struct Shape {
        std::uint64_t bits = 0;
        ValueMap blank;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // (entry, column)
    };

    // The keys come in ascending order; a cell whose name the previous entry already has replaces its value.
    ValueMap row_by_keys(std::size_t r) const {
        // Counts the valid cells for the reservation. It can exceed the number of entries when two
        // columns share a name.
        std::size_t cells = 0;
        for (const ColumnCells& column : columns_) cells += column.valid(r) ? 1 : 0;
        ValueMap map;
        map.reserve(cells);
        // No column position can equal this value, so the first valid cell always adds an entry.
        std::size_t last_group = ~std::size_t{0};
        for (const ColumnCells& column : columns_) {
            if (!column.valid(r)) continue;
            if (column.group == last_group) {
                // Cells of one group follow each other, so the entry to replace is the last one. A
                // later column that is null in this row never gets here, and the earlier column's
                // cell stays.
                std::prev(map.end())->second = column.value(r);
                continue;
            }
            map.push_back_sorted(column.plan->name, column.value(r));
            last_group = column.group;
        }
        return map;
    }

    // The shape of the bits, made on first use; none once kShapes shapes are known.
    const Shape* shape_of(std::uint64_t bits) const {
        // Looks first at the shape of the row before, which answers at once when neighbouring rows
        // have the same nulls. The cache changes although the method is const, so the rows of one
        // batch must not be built by several threads at once.
        if (last_shape_ < shapes_.size() && shapes_[last_shape_].bits == bits) return &shapes_[last_shape_];
        for (std::size_t i = 0; i < shapes_.size(); ++i) {
            if (shapes_[i].bits == bits) {
                last_shape_ = i;
                return &shapes_[i];
            }
        }
        // Only new shapes are turned away once the table is full; the known ones were found above
        // and go on being used. The pointer returned is good until the next call, since adding a
        // shape may move the others.
        if (shapes_.size() == kShapes) return nullptr;
        Shape shape;
        shape.bits = bits;
        shape.blank.reserve(static_cast<std::size_t>(std::popcount(bits)));
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            if ((bits >> c & 1u) == 0) continue;
            // With two columns named a, bits 11 give one entry and the single write (0, 1), so the
            // earlier cell is never written. Bits 01 give the write (0, 0) instead, which is why
            // each combination needs a shape of its own.
            const bool same_name = !shape.blank.empty() && shape.blank.entries().back().first == columns_[c].plan->name;
            if (same_name) {
                // The later column of the name takes the entry.
                std::prev(shape.blank.end())->second = columns_[c].blank();
                // Each entry has one write, added together with it, so the last write is the one
                // that belongs to the last entry.
                shape.writes.back().second = static_cast<std::uint32_t>(c);
                continue;
            }
            // The size before the push is the number of the new entry, so this line must come
            // before the one that adds it.
            shape.writes.emplace_back(static_cast<std::uint32_t>(shape.blank.size()), static_cast<std::uint32_t>(c));
            shape.blank.push_back_sorted(columns_[c].plan->name, columns_[c].blank());
        }
        shapes_.push_back(std::move(shape));
        last_shape_ = shapes_.size() - 1;
        return &shapes_.back();
    }

    std::vector<ColumnCells> columns_;
    std::size_t rows_;
    // The buffers of a compressed batch as they read uncompressed: the plain columns point into them.
    std::vector<std::vector<std::uint8_t>> decompressed_;
    mutable std::vector<Shape> shapes_;
    mutable std::size_t last_shape_ = 0;
};

// The schema of a file and where its dictionaries and record batches lie: the footer read and checked.
struct FileLayout {
    // Sized once by read_layout and not changed after that, because the cells of all batches point
    // to its elements.
    std::vector<FieldPlan> plans;
    // A view of the file. The positions of the block lists below are counted from its start.
    std::span<const std::uint8_t> footer;
    std::pair<std::size_t, std::size_t> dictionary_blocks;  // (first, count) of the footer's list
    std::size_t blocks_at = 0;  // the first record batch block of the footer's list
    std::size_t blocks = 0;
};

// The plain kinds are read straight from the file; every other type is decoded.
ReadKind read_kind(const TypeNode& t) {
    // A dictionary-encoded column is asked about first, because its id names the type of the
    // values and would otherwise pass for a plain kind while its buffers hold indices.
    if (t.dictionary) return ReadKind::Decoded;
    if (t.id == kTypeInt && t.width == 64 && t.is_signed) return ReadKind::Int64;
    if (t.id == kTypeFloatingPoint && t.width == 64) return ReadKind::Float64;
    if (t.id == kTypeBool) return ReadKind::Boolean;
    // Strings with 64-bit offsets do not belong here, since text_range reads offsets of 4 bytes.
    if (t.id == kTypeUtf8) return ReadKind::Utf8;
    return ReadKind::Decoded;
}

std::expected<FileLayout, std::string> read_layout(std::span<const std::uint8_t> file) {
    auto fail = [](std::string what) { return std::unexpected(std::move(what)); };
    // The smallest size is 8 bytes at the start (magic and padding), 4 of footer length and 6 of
    // magic at the end, 18 in all. The test comes first, so the comparisons and subtractions after
    // it stay inside the file.
    if (file.size() < 18 || std::memcmp(file.data(), kMagic.data(), 6) != 0 ||
        std::memcmp(file.data() + file.size() - 6, kMagic.data(), 6) != 0)
        return fail("not an Arrow IPC file (magic missing at its start or end)");
    std::int32_t footer_length = 0;
    FbTable::read(file, file.size() - 10, footer_length);
    // The footer ends 10 bytes before the end of the file and may not reach into the first 8. In a
    // file of 1,000 bytes a footer of 200 starts at 790, and the longest one allowed has 982.
    if (footer_length <= 0 || static_cast<std::size_t>(footer_length) > file.size() - 18)
        return fail("footer length out of range");
    FileLayout layout;
    layout.footer = file.subspan(file.size() - 10 - static_cast<std::size_t>(footer_length),
                                 static_cast<std::size_t>(footer_length));
    auto footer = FbTable::root(layout.footer);
    if (!footer) return fail("damaged footer");
    auto schema = footer->table(1);
    auto fields = schema ? schema->vector(1, 4) : std::nullopt;
    if (!fields) return fail("damaged schema in the footer");
    // The size is set before the loop, so the reference taken for each plan stays good while its
    // field is parsed.
    layout.plans.resize(fields->second);
    for (std::size_t i = 0; i < fields->second; ++i) {
        FieldPlan& plan = layout.plans[i];
        auto field = schema->vector_table(fields->first + 4 * i);
        if (!field) return fail("damaged field of the schema");
        if (auto r = parse_field(*field, plan.type, 0); !r) return std::unexpected(std::move(r.error()));
        plan.name = plan.type.name;
        // A column this reader cannot turn into values fails the whole file: no key goes missing unsaid.
        if (const TypeNode* bad = unreadable_part(plan.type)) {
            return fail(fmt::format("column {} has the type {}, which cannot be read ({} not supported)", plan.name,
                                    type_text(plan.type), bad->unreadable));
        }
        plan.kind = read_kind(plan.type);
    }
    // A missing dictionary list just means that there are none, while a missing list of record
    // batches is an error. A list of record batches that is present but empty is accepted and
    // gives a file without rows.
    auto dictionaries = footer->vector(2, sizeof(BlockS));
    layout.dictionary_blocks = dictionaries.value_or(std::pair<std::size_t, std::size_t>{0, 0});
    auto blocks = footer->vector(3, sizeof(BlockS));
    if (!blocks) return fail("no record batch list in the footer");
    layout.blocks_at = blocks->first;
    layout.blocks = blocks->second;
    return layout;
}

// The message of a block of the file, checked to carry the header of the kind, and the body after it.
struct BlockMessage {
    FbTable header;
    std::span<const std::uint8_t> body;
};

std::expected<BlockMessage, std::string> block_message(std::span<const std::uint8_t> file, std::span<const std::uint8_t> footer,
                                                       std::size_t at, std::uint8_t kind, std::size_t b) {
    auto fail = [](std::string what) { return std::unexpected(std::move(what)); };
    const auto block = load<BlockS>(footer.data() + at);
    // The tests build on each other: each subtraction uses only amounts that an earlier test has
    // found to fit, so none can wrap around. The minimum of 8 leaves room for the longest prefix
    // read below.
    if (block.offset < 0 || block.meta_length < 8 || block.body_length < 0 ||
        static_cast<std::uint64_t>(block.offset) > file.size() ||
        static_cast<std::uint64_t>(block.meta_length) > file.size() - block.offset ||
        static_cast<std::uint64_t>(block.body_length) > file.size() - block.offset - block.meta_length)
        return fail(fmt::format("{} {} lies outside the file", kind == kHeaderRecordBatch ? "record batch" : "dictionary", b));
    std::size_t meta_start = static_cast<std::size_t>(block.offset);
    std::uint32_t first = 0;
    FbTable::read(file, meta_start, first);
    // The prefix is either a marker of four FF bytes followed by a 4-byte length, or the length
    // alone. That length is not used: the extent of the message comes from the footer's block.
    meta_start += first == 0xFFFFFFFFu ? 8 : 4;
    const std::size_t meta_end = static_cast<std::size_t>(block.offset + block.meta_length);
    if (meta_start > meta_end) return fail("damaged message header");
    auto message = FbTable::root(file.subspan(meta_start, meta_end - meta_start));
    if (!message || message->scalar<std::uint8_t>(1, 0) != kind)
        return fail(fmt::format("block {} is not a {}", b, kind == kHeaderRecordBatch ? "record batch" : "dictionary batch"));
    auto header = message->table(2);
    if (!header) return fail("damaged record batch");
    // The body starts right where the block's metadata ends, so its padding has to be included in
    // meta_length.
    return BlockMessage{*header, file.subspan(meta_end, static_cast<std::size_t>(block.body_length))};
}

// The reader of a record batch's nodes and buffers, or why it cannot be read.
std::expected<BodyReader, std::string> body_reader(const FbTable& batch, std::span<const std::uint8_t> body,
                                                   std::vector<std::vector<std::uint8_t>>& owned) {
    auto nodes = batch.vector(1, sizeof(FieldNodeS));
    auto buffers = batch.vector(2, sizeof(BufferS));
    // The negative length is refused here, which lets check_batch turn the length into an unsigned
    // number without another test.
    if (batch.scalar<std::int64_t>(0, 0) < 0 || !nodes || !buffers) return std::unexpected("damaged record batch");
    std::optional<ArrowCodec> codec;
    if (auto compression = batch.table(3)) {
        // A compression table without a codec means LZ4 frames, the default; without the table
        // `codec` stays empty and the buffers are used as they lie.
        const auto id = compression->scalar<std::int8_t>(0, kLz4Frame);
        if (id == kLz4Frame) codec = ArrowCodec::Lz4Frame;
        else if (id == kZstd) codec = ArrowCodec::Zstd;
        else return std::unexpected(fmt::format("compression codec {} is not supported", id));
        if (compression->scalar<std::int8_t>(1, 0) != 0)
            return std::unexpected("compression other than buffer by buffer is not supported");
    }
    return BodyReader(batch.buffer(), body, *nodes, *buffers, codec, owned);
}

// The values of every dictionary of the file, in the footer's order (a delta adds to the values before it).
std::expected<Dictionaries, std::string> read_dictionaries(std::span<const std::uint8_t> file, const FileLayout& layout) {
    // The value type of each dictionary, wherever in the schema its field lies.
    absl::flat_hash_map<std::int64_t, const TypeNode*> types;
    auto note = [&](auto&& self, const TypeNode& t) -> void {
        // If several fields share an id, emplace keeps the first one, and its type is used to
        // decode the values for all of them. The lambda takes itself as an argument so that it can
        // recurse into the children.
        if (t.dictionary) types.emplace(*t.dictionary, &t);
        for (const TypeNode& child : t.children) self(self, child);
    };
    for (const FieldPlan& plan : layout.plans) note(note, plan.type);
    Dictionaries out;
    // Decoding looks inner dictionaries up in `out`, so one whose values are themselves
    // dictionary-encoded must come after the one it uses; otherwise it fails as missing.
    for (std::size_t d = 0; d < layout.dictionary_blocks.second; ++d) {
        auto message = block_message(file, layout.footer, layout.dictionary_blocks.first + d * sizeof(BlockS),
                                     kHeaderDictionaryBatch, d);
        if (!message) return std::unexpected(std::move(message.error()));
        const auto id = message->header.scalar<std::int64_t>(0, 0);
        auto data = message->header.table(1);
        if (!data) return std::unexpected(fmt::format("damaged dictionary {}", id));
        auto type = types.find(id);
        if (type == types.end()) return std::unexpected(fmt::format("dictionary {} belongs to no column", id));
        // A copy without the dictionary mark, so that Decoder::array reads the values and does not
        // look for indices. Marks on the children stay, as those still hold indices.
        TypeNode values = *type->second;
        values.dictionary.reset();
        // May go at the end of each turn, since the decoded values hold copies and do not point
        // into the decompressed buffers.
        std::vector<std::vector<std::uint8_t>> owned;
        auto body = body_reader(*data, message->body, owned);
        if (!body) return std::unexpected(std::move(body.error()));
        Decoder decoder{out, *body, values.name};
        auto decoded = decoder.array(values);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        std::vector<Value>& held = out[id];
        // Without the delta flag the values held under the id are dropped first. With it the new
        // ones go behind them, so after "a", "b" and a delta "c" the index 2 names "c".
        if (message->header.scalar<std::uint8_t>(2, 0) == 0) held.clear();
        held.insert(held.end(), std::make_move_iterator(decoded->begin()), std::make_move_iterator(decoded->end()));
    }
    return out;
}

// Record batch b of the file with every column checked; its columns refer to the layout's plans, to the
// file's bytes and to what the batch decompressed or decoded.
std::expected<CheckedBatch, std::string> check_batch(std::span<const std::uint8_t> file, const FileLayout& layout,
                                                     const Dictionaries& dictionaries, std::size_t b) {
    auto fail = [](std::string what) { return std::unexpected(std::move(what)); };
    auto message = block_message(file, layout.footer, layout.blocks_at + b * sizeof(BlockS), kHeaderRecordBatch, b);
    if (!message) return std::unexpected(std::move(message.error()));
    const FbTable& batch = message->header;
    std::vector<std::vector<std::uint8_t>> owned;
    auto body = body_reader(batch, message->body, owned);
    if (!body) return std::unexpected(std::move(body.error()));
    const auto length = batch.scalar<std::int64_t>(0, 0);
    // Also keeps rows * 8 and rows + 1 below from overflowing, since a row count that passes is
    // bounded by the body's size.
    if (static_cast<std::uint64_t>(length) > body->row_limit())
        return fail(fmt::format("record batch length {} is out of proportion to its body", length));
    const auto rows = static_cast<std::size_t>(length);
    std::vector<ColumnCells> cells;
    // The plans are in schema order, which is the order of the nodes and buffers in the body, so a
    // column may not be skipped without reading its parts.
    for (const FieldPlan& plan : layout.plans) {
        if (plan.kind == ReadKind::Decoded) {
            Decoder decoder{dictionaries, *body, plan.name};
            auto values = decoder.array(plan.type);
            if (!values) return std::unexpected(std::move(values.error()));
            if (values->size() != rows) return fail(fmt::format("column {} length differs from the batch", plan.name));
            // The column is left out only after its field node has been taken, so the columns
            // behind it still find theirs.
            if (plan.type.id == kTypeNull) continue;  // no cell to give
            ColumnCells column{&plan, nullptr, {}, {}, std::make_shared<const std::vector<Value>>(std::move(*values))};
            cells.push_back(std::move(column));
            continue;
        }
        // The plain kinds take the same parts in the same order as Decoder::array does, but keep
        // views of the buffers instead of making values.
        auto node = body->node(plan.name);
        if (!node) return std::unexpected(std::move(node.error()));
        if (node->length != length) return fail(fmt::format("column {} length differs from the batch", plan.name));
        auto validity = body->buffer(plan.name);
        if (!validity) return std::unexpected(std::move(validity.error()));
        // Either sign is enough, and the bitmap pointer is then null, so valid() does not read a
        // buffer that may be empty.
        const bool all_valid = validity->empty() || node->null_count == 0;
        if (!all_valid && validity->size() < (rows + 7) / 8)
            return fail(fmt::format("validity bitmap of column {} is too short", plan.name));
        std::optional<std::span<const std::uint8_t>> offsets;
        if (plan.kind == ReadKind::Utf8) {
            auto read = body->buffer(plan.name);
            if (!read) return std::unexpected(std::move(read.error()));
            offsets = *read;
            if (rows > 0 && offsets->size() / 4 < rows + 1) return fail(fmt::format("offsets of column {} are damaged", plan.name));
        }
        auto values = body->buffer(plan.name);
        if (!values) return std::unexpected(std::move(values.error()));
        // For 9 rows a Boolean column needs 2 bytes and a 64-bit one 72. Text has no fixed need;
        // check_texts compares its offsets with the size of the buffer.
        const std::size_t need = plan.kind == ReadKind::Boolean ? (rows + 7) / 8
                                 : plan.kind == ReadKind::Utf8  ? 0
                                                                : rows * 8;
        if (values->size() < need) return fail(fmt::format("values of column {} are too short", plan.name));
        ColumnCells column{&plan, all_valid ? nullptr : validity->data(), *values,
                           offsets.value_or(std::span<const std::uint8_t>{}), nullptr};
        if (plan.kind == ReadKind::Utf8)
            if (auto checked = column.check_texts(rows); !checked) return fail(std::move(checked.error()));
        cells.push_back(std::move(column));
    }
    // The decompressed buffers move into the batch along with the cells. The spans stay good
    // because moving the vectors does not move the bytes they hold.
    return CheckedBatch(std::move(cells), rows, std::move(owned));
}

}  // namespace arrow_reading

// The layout lives on the heap, so that the batches' references to its plans outlive moves of the whole.
struct ArrowFileRows::Checked {
    arrow_reading::FileLayout layout;
    std::vector<arrow_reading::CheckedBatch> batches;
};

ArrowFileRows::ArrowFileRows(std::unique_ptr<Checked> checked) noexcept : checked_(std::move(checked)) {}
// The special members are defined here because Checked is complete only in this file, and
// unique_ptr needs the complete type to destroy it. A moved-from object holds no batches and may
// only be destroyed or assigned to.
ArrowFileRows::ArrowFileRows(ArrowFileRows&&) noexcept = default;
ArrowFileRows& ArrowFileRows::operator=(ArrowFileRows&&) noexcept = default;
ArrowFileRows::~ArrowFileRows() = default;

std::size_t ArrowFileRows::batches() const noexcept { return checked_->batches.size(); }
// `b` is not checked and must be below batches(). The reference lasts as long as the checked data,
// also when the ArrowFileRows object is moved.
const ArrowBatchRows& ArrowFileRows::batch(std::size_t b) const noexcept { return checked_->batches[b]; }

std::expected<ArrowFileRows, std::string> check_arrow_file(std::span<const std::uint8_t> file) {
    auto layout = arrow_reading::read_layout(file);
    if (!layout) return std::unexpected(std::move(layout.error()));
    auto checked = std::make_unique<ArrowFileRows::Checked>();
    // The layout goes to its final place before any batch is checked, since the batches take
    // pointers to its plans.
    checked->layout = std::move(*layout);
    // Needed only until the last batch is checked: cells receive copies of the dictionary's
    // values, so the map can end with this call.
    auto dictionaries = arrow_reading::read_dictionaries(file, checked->layout);
    if (!dictionaries) return std::unexpected(std::move(dictionaries.error()));
    for (std::size_t b = 0; b < checked->layout.blocks; ++b) {
        auto batch = arrow_reading::check_batch(file, checked->layout, *dictionaries, b);
        if (!batch) return std::unexpected(std::move(batch.error()));
        // Growth of the vector moves the batches already checked, which leaves their decompressed
        // bytes and decoded values where they are.
        checked->batches.push_back(std::move(*batch));
    }
    return ArrowFileRows(std::move(checked));
}

}  // namespace pelmanor
