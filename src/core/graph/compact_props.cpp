/*
 * Encodes a set of properties, keyed by interned id, into one compact run of bytes and reads it
 * back. An entry is a header byte, a key in one, two or four bytes, then a value whose size
 * follows from the header or from a length stored in front of it. Reads are linear walks from the
 * first byte, limited by both the entry count and the byte length, so the two must be changed
 * together. Lookups and cursors step with the same bounds-checked helpers, while validation walks
 * a block without making values. Blocks are written from a property map, by single inserts, or by
 * a builder that gathers encoded values by name and joins them to their ids at the end.
 */
#include "core/graph/compact_props.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/graph/interner.h"
#include "core/graph/property_block_check.h"
#include "core/graph/property_kinds.h"
#include "core/util/utf8.h"

namespace pelmanor {
namespace {

// Compact tags.
enum Tag : std::uint8_t {
    // These numbers are stored in the low four bits of a header, so renumbering one changes how
    // existing blocks read. False and true have a tag each, which lets a Bool do without any value
    // byte. kKindOfTag is indexed by them and must keep the same order.
    kNull = 0,
    kFalse = 1,
    kTrue = 2,
    kInt = 3,
    kFloat = 4,
    kString = 5,
    kBytes = 6,
    kList = 7,
    kMap = 8,
    kDateTime = 9,
    kDuration = 10,
    kPoint2D = 11,
    kPoint3D = 12,
    kVector = 13,
};

// Only reported as the limit in record_too_large errors; nothing here compares a block's size with
// it. What triggers those errors is the number of entries.
constexpr std::size_t kPageRecordCapacity = 16316;

// Picks the narrowest stored width for a key: 200 gives code 0, 300 gives code 1, 70000 gives code
// 2. The code goes into bits 4 and 5 of the entry header.
std::uint8_t key_width_code(InternId key) {
    return key < 256 ? 0 : key < 65536 ? 1 : 2;
}
// Turns the code back into bytes. Code 3 is never produced by key_width_code, but it is two bits
// wide in the header, so it is taken as four bytes here and in the quick check alike.
std::size_t key_width_bytes(std::uint8_t code) {
    return code == 0 ? 1 : code == 1 ? 2 : 4;
}

// Picks the smallest signed width that holds the value, so 127 takes code 0, 128 and -129 take
// code 1, and 40000 takes code 2. Reading sign-extends, so the ranges must be those of the signed
// types.
std::uint8_t int_width_code(std::int64_t v) {
    if (v >= -128 && v <= 127) return 0;
    if (v >= -32768 && v <= 32767) return 1;
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
        return 2;
    return 3;
}
// The code is the power of two of the size: 0, 1, 2, 3 give 1, 2, 4, 8 bytes.
std::size_t int_width_bytes(std::uint8_t code) {
    return std::size_t{1} << code;
}

// Tells whether a double survives a round trip through float and so can be stored in four bytes:
// 0.5 does, 0.1 does not. A NaN is kept at full width.
bool float_fits_single(double d) {
    if (std::isnan(d)) return false;
    if (std::isinf(d)) return true;
    // Must come before the cast below: converting a finite double beyond float's range is
    // undefined in C++.
    if (std::fabs(d) > std::numeric_limits<float>::max()) return false;
    return static_cast<double>(static_cast<float>(d)) == d;
}

// Tag and width code of a value.
std::pair<std::uint8_t, std::uint8_t> tag_of(const PropertyValue& v) {
    switch (v.kind()) {
        case PropertyKind::Null: return {kNull, 0};
        case PropertyKind::Bool: return {v.as_bool() ? kTrue : kFalse, 0};
        case PropertyKind::Int: return {kInt, int_width_code(v.as_int())};
        case PropertyKind::Float: return {kFloat, float_fits_single(v.as_float()) ? 0 : 1};
        case PropertyKind::String: return {kString, 0};
        case PropertyKind::Bytes: return {kBytes, 0};
        case PropertyKind::List: return {kList, 0};
        case PropertyKind::Map: return {kMap, 0};
        case PropertyKind::DateTime: return {kDateTime, 0};
        case PropertyKind::Duration: return {kDuration, 0};
        case PropertyKind::Point2D: return {kPoint2D, 0};
        case PropertyKind::Point3D: return {kPoint3D, 0};
        case PropertyKind::Vector: return {kVector, 0};
    }
    // Reached only by a kind outside the enumerators above; such a value is written as Null.
    return {kNull, 0};
}

// Appends the bytes of a value as they lie in memory. The stored format is little-endian, hence
// the assertion; a big-endian build would need a byte swap here and in take. T decides how many
// bytes are written, so callers name it wherever the size is part of the format.
template <typename T>
void put(PropBytes& out, T v) {
    static_assert(std::endian::native == std::endian::little);
    const auto n = out.size();
    out.resize(n + sizeof(T));
    // The address is taken after the resize, which may have moved the buffer.
    std::memcpy(out.data() + n, &v, sizeof(T));
}

// Lengths and element counts take four bytes whatever their value, so that a reader can step over
// them without a width code.
void put_len(PropBytes& out, std::size_t n) {
    put<std::uint32_t>(out, static_cast<std::uint32_t>(n));
}

void put_raw(PropBytes& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Writes the value without its header. The width must be the one tag_of gave for this same value,
// because the narrowing casts below rely on it having checked the range. Lists and maps recurse
// through encode_element, which puts a header before each nested value.
void encode_value_bytes(PropBytes& out, const PropertyValue& v, std::uint8_t width) {
    switch (v.kind()) {
        case PropertyKind::Null:
        case PropertyKind::Bool: return;
        case PropertyKind::Int: {
            const std::int64_t i = v.as_int();
            switch (width) {
                case 0: put<std::int8_t>(out, static_cast<std::int8_t>(i)); return;
                case 1: put<std::int16_t>(out, static_cast<std::int16_t>(i)); return;
                case 2: put<std::int32_t>(out, static_cast<std::int32_t>(i)); return;
                default: put<std::int64_t>(out, i); return;
            }
        }
        case PropertyKind::Float:
            if (width == 0) {
                put<float>(out, static_cast<float>(v.as_float()));
            } else {
                put<double>(out, v.as_float());
            }
            return;
        case PropertyKind::String:
            put_len(out, v.as_string().size());
            put_raw(out, v.as_string().data(), v.as_string().size());
            return;
        case PropertyKind::Bytes:
            put_len(out, v.as_bytes().size());
            put_raw(out, v.as_bytes().data(), v.as_bytes().size());
            return;
        case PropertyKind::List:
            put_len(out, v.as_list().size());
            for (const auto& e : v.as_list()) CompactProps::encode_element(out, e);
            return;
        case PropertyKind::Map:
            put_len(out, v.as_map().size());
            for (const auto& [k, e] : v.as_map()) {
                put_len(out, k.size());
                put_raw(out, k.data(), k.size());
                CompactProps::encode_element(out, e);
            }
            return;
        case PropertyKind::DateTime: put<std::int64_t>(out, v.as_date_time()); return;
        case PropertyKind::Duration: put<std::int64_t>(out, v.as_duration()); return;
        case PropertyKind::Point2D: {
            // The sizes on disk follow from the field types: two 8-byte coordinates and a 4-byte
            // srid make the 20 bytes that walk_value steps over and value_bytes_size counts.
            const auto& p = v.as_point2d();
            put(out, p.x);
            put(out, p.y);
            put(out, p.srid);
            return;
        }
        case PropertyKind::Point3D: {
            const auto& p = v.as_point3d();
            put(out, p.x);
            put(out, p.y);
            put(out, p.z);
            put(out, p.srid);
            return;
        }
        case PropertyKind::Vector:
            put_len(out, v.as_vector().size());
            for (float f : v.as_vector()) put(out, f);
            return;
    }
}

// Counts what encode_value_bytes would write for the same value and width, without writing it; a
// change to one needs the same change in the other. The list [1, 300] comes to 9: four for the
// count, 1 + 1 for the first element and 1 + 2 for the second.
std::size_t value_bytes_size(const PropertyValue& v, std::uint8_t width) {
    switch (v.kind()) {
        case PropertyKind::Null:
        case PropertyKind::Bool: return 0;
        case PropertyKind::Int: return int_width_bytes(width);
        case PropertyKind::Float: return width == 0 ? 4 : 8;
        case PropertyKind::String: return 4 + v.as_string().size();
        case PropertyKind::Bytes: return 4 + v.as_bytes().size();
        case PropertyKind::List: {
            std::size_t n = 4;
            for (const auto& e : v.as_list()) {
                const auto [t, w] = tag_of(e);
                n += 1 + value_bytes_size(e, w);
            }
            return n;
        }
        case PropertyKind::Map: {
            std::size_t n = 4;
            for (const auto& [k, e] : v.as_map()) {
                const auto [t, w] = tag_of(e);
                n += 4 + k.size() + 1 + value_bytes_size(e, w);
            }
            return n;
        }
        case PropertyKind::DateTime:
        case PropertyKind::Duration: return 8;
        case PropertyKind::Point2D: return 20;
        case PropertyKind::Point3D: return 28;
        case PropertyKind::Vector: return 4 + 4 * v.as_vector().size();
    }
    return 0;
}

// Bounds-checked little-endian reads.
template <typename T>
std::optional<T> take(std::span<const std::uint8_t> b, std::size_t& pos) {
    // The first test keeps the subtraction from wrapping around when pos is already past the end.
    // On failure pos stays where it was.
    if (pos > b.size() || b.size() - pos < sizeof(T)) return std::nullopt;
    T v;
    std::memcpy(&v, b.data() + pos, sizeof(T));
    pos += sizeof(T);
    return v;
}

// Steps pos over n bytes if they are there, and leaves it alone if not. n is 64 bits wide so that
// a vector's count times four, which can pass 32 bits, arrives whole.
bool advance(std::span<const std::uint8_t> b, std::size_t& pos, std::uint64_t n) {
    if (pos > b.size() || b.size() - pos < n) return false;
    pos += static_cast<std::size_t>(n);
    return true;
}

// Reads a length and that many bytes as a string copy. Failure, including text that is not UTF-8,
// may leave pos moved past the length or the text, so a caller has to give up on the block rather
// than go on from there.
std::optional<std::string> take_text(std::span<const std::uint8_t> b, std::size_t& pos) {
    auto len = take<std::uint32_t>(b, pos);
    if (!len) return std::nullopt;
    const std::size_t start = pos;
    if (!advance(b, pos, *len)) return std::nullopt;
    std::string_view sv(reinterpret_cast<const char*>(b.data() + start), *len);
    if (!is_valid_utf8(sv)) return std::nullopt;
    return std::string(sv);
}

// Offsets of one entry inside a block's bytes, not pointers. They hold only until the bytes next
// change; remove uses begin and end to cut the entry out, and value is where decoding starts.
struct EntryPos {
    std::size_t begin = 0;  // header byte
    std::size_t value = 0;  // first value byte
    std::size_t end = 0;    // one past the entry
    std::uint8_t tag = 0;
    std::uint8_t width = 0;
};

// Reads the entry at pos: header, key, then skips the value. Nothing when malformed.
std::optional<std::pair<InternId, EntryPos>> read_entry(std::span<const std::uint8_t> b, std::size_t& pos) {
    EntryPos e;
    e.begin = pos;
    auto header = take<std::uint8_t>(b, pos);
    if (!header) return std::nullopt;
    // Header layout: tag in bits 0 to 3, key width code in bits 4 and 5, value width code in bits
    // 6 and 7. For 0x53 that is tag 3 (an Int), key code 1 (two bytes) and value code 1 (two
    // bytes).
    e.tag = *header & 0x0F;
    e.width = static_cast<std::uint8_t>(*header >> 6);
    const auto key = CompactProps::read_uint(b, pos, static_cast<std::uint8_t>((*header >> 4) & 0x3));
    if (!key) return std::nullopt;
    e.value = pos;
    // The value has to be stepped over even when the key is not the one sought, as nothing else
    // tells where the next entry starts. Texts are not checked for UTF-8 on this path.
    if (!CompactProps::skip_value(b, pos, e.tag, e.width)) return std::nullopt;
    e.end = pos;
    return std::make_pair(*key, e);
}

// Searches from the front, since entries are in no key order, and returns the first match. A
// malformed entry met before the key ends the search, so the key then looks absent.
std::optional<EntryPos> find(const CompactProps& block, InternId key) {
    std::span<const std::uint8_t> b(block.bytes);
    std::size_t pos = 0;
    for (std::uint32_t left = block.count; left > 0 && pos < b.size(); --left) {
        auto entry = read_entry(b, pos);
        if (!entry) return std::nullopt;
        if (entry->first == key) return entry->second;
    }
    return std::nullopt;
}

// The entry must come from find on this same block, with no change to its bytes in between.
OptValue decode_at(const CompactProps& block, const EntryPos& e) {
    std::size_t pos = e.value;
    return CompactProps::decode_value(block.bytes, pos, e.tag, e.width);
}

}  // namespace

namespace {

// Steps over one value. With a `texts` flag it also checks that every text of the value (strings and map
// keys) is UTF-8 and clears the flag at the first that is not, going on stepping: a value that steps
// through with the flag still set is one decode_value decodes, without making it.
bool walk_value(std::span<const std::uint8_t> b, std::size_t& pos, std::uint8_t tag, std::uint8_t width,
                int depth, bool* texts) {
    // Stops a deeply nested value from exhausting the stack; decode_value applies the same limit,
    // so both refuse at the same depth.
    if (depth > kMaxValueDepth) return false;
    // Called only after advance has shown that the text lies inside the block. Once the flag is
    // cleared later texts are not looked at, as the verdict cannot change.
    const auto text = [&](std::size_t start, std::size_t len) {
        if (texts != nullptr && *texts &&
            !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data() + start), len))) {
            *texts = false;
        }
    };
    switch (tag) {
        case kInt: return advance(b, pos, int_width_bytes(width & 3));
        // Any width code other than 0 means a full double, in decode_value and the quick check
        // too.
        case kFloat: return advance(b, pos, width == 0 ? 4 : 8);
        case kString:
        case kBytes: {
            auto len = take<std::uint32_t>(b, pos);
            const std::size_t start = pos;
            if (!len || !advance(b, pos, *len)) return false;
            // Strings and byte strings are laid out alike, but only a string promises UTF-8.
            if (tag == kString) text(start, *len);
            return true;
        }
        case kList: {
            auto n = take<std::uint32_t>(b, pos);
            if (!n) return false;
            // A false, huge count cannot keep this running: each round takes at least a header
            // byte, and the loop fails as soon as the bytes run out.
            for (std::uint32_t i = 0; i < *n; ++i) {
                auto h = take<std::uint8_t>(b, pos);
                if (!h || !walk_value(b, pos, *h & 0x0F, static_cast<std::uint8_t>(*h >> 6), depth + 1, texts))
                    return false;
            }
            return true;
        }
        case kMap: {
            auto n = take<std::uint32_t>(b, pos);
            if (!n) return false;
            for (std::uint32_t i = 0; i < *n; ++i) {
                auto klen = take<std::uint32_t>(b, pos);
                const std::size_t start = pos;
                if (!klen || !advance(b, pos, *klen)) return false;
                text(start, *klen);
                auto h = take<std::uint8_t>(b, pos);
                if (!h || !walk_value(b, pos, *h & 0x0F, static_cast<std::uint8_t>(*h >> 6), depth + 1, texts))
                    return false;
            }
            return true;
        }
        case kDateTime:
        case kDuration: return advance(b, pos, 8);
        case kPoint2D: return advance(b, pos, 20);
        case kPoint3D: return advance(b, pos, 28);
        case kVector: {
            auto n = take<std::uint32_t>(b, pos);
            // Widened before multiplying: a count of 0x40000000 times 4 would be 0 in 32 bits and
            // pass as an empty vector.
            return n && advance(b, pos, std::uint64_t{*n} * 4);
        }
        default: return true;  // Null, Bool and the unused tags 14 and 15 carry no bytes
    }
}

}  // namespace

// Steps without looking at texts, so success means the value fits the block, not that decode_value
// will accept it: a string of invalid UTF-8 is stepped over here and refused there.
bool CompactProps::skip_value(std::span<const std::uint8_t> b, std::size_t& pos, std::uint8_t tag,
                              std::uint8_t width, int depth) {
    return walk_value(b, pos, tag, width, depth, nullptr);
}

// Makes the value that starts at pos and leaves pos just past it. It must consume the same bytes
// as walk_value for each tag, because cursors find the next entry by one and read the value by the
// other. On failure pos may be anywhere in the value.
std::optional<PropertyValue> CompactProps::decode_value(std::span<const std::uint8_t> b, std::size_t& pos,
                                                        std::uint8_t tag, std::uint8_t width, int depth) {
    if (depth > kMaxValueDepth) return std::nullopt;
    switch (tag) {
        case kFalse: return PropertyValue(false);
        case kTrue: return PropertyValue(true);
        case kInt:
            switch (width & 3) {
                case 0: {
                    auto v = take<std::int8_t>(b, pos);
                    if (!v) return std::nullopt;
                    return PropertyValue(std::int64_t{*v});
                }
                case 1: {
                    auto v = take<std::int16_t>(b, pos);
                    if (!v) return std::nullopt;
                    return PropertyValue(std::int64_t{*v});
                }
                case 2: {
                    auto v = take<std::int32_t>(b, pos);
                    if (!v) return std::nullopt;
                    return PropertyValue(std::int64_t{*v});
                }
                default: {
                    auto v = take<std::int64_t>(b, pos);
                    if (!v) return std::nullopt;
                    return PropertyValue(*v);
                }
            }
        case kFloat:
            if (width == 0) {
                auto f = take<float>(b, pos);
                if (!f) return std::nullopt;
                return PropertyValue(static_cast<double>(*f));
            } else {
                auto d = take<double>(b, pos);
                if (!d) return std::nullopt;
                return PropertyValue(*d);
            }
        case kString: {
            auto s = take_text(b, pos);
            if (!s) return std::nullopt;
            return PropertyValue(std::move(*s));
        }
        case kBytes: {
            auto len = take<std::uint32_t>(b, pos);
            const std::size_t start = pos;
            if (!len || !advance(b, pos, *len)) return std::nullopt;
            // The range is copied, so the value stays good after the block changes. advance has
            // already moved pos to the end of the bytes.
            return PropertyValue(PropertyValue::Bytes(b.begin() + static_cast<std::ptrdiff_t>(start),
                                                      b.begin() + static_cast<std::ptrdiff_t>(pos)));
        }
        case kList: {
            auto n = take<std::uint32_t>(b, pos);
            if (!n) return std::nullopt;
            PropertyValue::List list;
            // Every element takes at least its header byte, so the count is bounded by what is left.
            if (*n > b.size() - pos) return std::nullopt;
            // Reserving is only reasonable after the check above; otherwise a few malformed bytes
            // could ask for room for four billion elements.
            list.reserve(*n);
            for (std::uint32_t i = 0; i < *n; ++i) {
                auto h = take<std::uint8_t>(b, pos);
                if (!h) return std::nullopt;
                auto e = decode_value(b, pos, *h & 0x0F, static_cast<std::uint8_t>(*h >> 6), depth + 1);
                if (!e) return std::nullopt;
                list.push_back(std::move(*e));
            }
            return PropertyValue(std::move(list));
        }
        case kMap: {
            auto n = take<std::uint32_t>(b, pos);
            if (!n) return std::nullopt;
            PropertyValue::Map map;
            // Nothing is reserved by the count, so it needs no check of its own: a count that is
            // too high ends when take_text finds no more bytes.
            for (std::uint32_t i = 0; i < *n; ++i) {
                auto key = take_text(b, pos);
                if (!key) return std::nullopt;
                auto h = take<std::uint8_t>(b, pos);
                if (!h) return std::nullopt;
                auto e = decode_value(b, pos, *h & 0x0F, static_cast<std::uint8_t>(*h >> 6), depth + 1);
                if (!e) return std::nullopt;
                map.insert_or_assign(std::move(*key), std::move(*e));  // a later duplicate wins
            }
            return PropertyValue(std::move(map));
        }
        case kDateTime: {
            auto v = take<std::int64_t>(b, pos);
            if (!v) return std::nullopt;
            return PropertyValue::date_time(*v);
        }
        case kDuration: {
            auto v = take<std::int64_t>(b, pos);
            if (!v) return std::nullopt;
            return PropertyValue::duration(*v);
        }
        case kPoint2D: {
            auto x = take<double>(b, pos);
            auto y = take<double>(b, pos);
            auto srid = take<std::uint32_t>(b, pos);
            if (!x || !y || !srid) return std::nullopt;
            return PropertyValue(Point2D{*x, *y, *srid});
        }
        case kPoint3D: {
            auto x = take<double>(b, pos);
            auto y = take<double>(b, pos);
            auto z = take<double>(b, pos);
            auto srid = take<std::uint32_t>(b, pos);
            if (!x || !y || !z || !srid) return std::nullopt;
            return PropertyValue(Point3D{*x, *y, *z, *srid});
        }
        case kVector: {
            auto n = take<std::uint32_t>(b, pos);
            // Checked before the vector is made, so its size is bounded by the bytes at hand. The
            // product is taken in 64 bits, and pos cannot be past the end after a successful take.
            if (!n || std::uint64_t{*n} * 4 > b.size() - pos) return std::nullopt;
            PropertyValue::Vector vec(*n);
            // An empty vector's data() may be null, which memcpy does not accept even for zero
            // bytes.
            if (*n > 0) std::memcpy(vec.data(), b.data() + pos, std::size_t{*n} * 4);
            pos += std::size_t{*n} * 4;
            return PropertyValue(std::move(vec));
        }
        default: return PropertyValue();  // Null and the unused tags 14 and 15
    }
}

// Appends one entry and does not look whether the key is already in the block; callers keep keys
// unique. Key 300 with the value 200 gives 53 2C 01 C8 00: the header, the key in two bytes, the
// value in two bytes.
void CompactProps::encode_entry(PropBytes& out, InternId key, const PropertyValue& value) {
    const auto [tag, width] = tag_of(value);
    const std::uint8_t kc = key_width_code(key);
    out.push_back(static_cast<std::uint8_t>(tag | (kc << 4) | (width << 6)));
    switch (kc) {
        case 0: put<std::uint8_t>(out, static_cast<std::uint8_t>(key)); break;
        case 1: put<std::uint16_t>(out, static_cast<std::uint16_t>(key)); break;
        default: put<std::uint32_t>(out, key); break;
    }
    encode_value_bytes(out, value, width);
}

// Writes a value nested in a list or map. It has no key, so bits 4 and 5 of the header stay zero;
// the builder depends on that when it later ORs a key width into such a header.
void CompactProps::encode_element(PropBytes& out, const PropertyValue& value) {
    const auto [tag, width] = tag_of(value);
    out.push_back(static_cast<std::uint8_t>(tag | (width << 6)));
    encode_value_bytes(out, value, width);
}

// Equals the number of bytes encode_entry appends for the same key and value. Key 300 with the
// value 200 gives 1 + 2 + 2 = 5.
std::size_t CompactProps::entry_size(InternId key, const PropertyValue& value) {
    const auto [tag, width] = tag_of(value);
    return 1 + key_width_bytes(key_width_code(key)) + value_bytes_size(value, width);
}

// Nothing comes back both for a key that is absent and for one whose value does not decode;
// contains tells the two apart, as it stops at finding the entry.
OptValue CompactProps::get(InternId key) const {
    auto e = find(*this, key);
    if (!e) return std::nullopt;
    return decode_at(*this, *e);
}

bool CompactProps::contains(InternId key) const {
    return find(*this, key).has_value();
}

OptValue CompactProps::remove(InternId key) {
    auto e = find(*this, key);
    if (!e) return std::nullopt;
    // Decoded before the erase, as the offsets in e mean nothing once the bytes behind the entry
    // have moved up. The entry is removed even if its value does not decode, and then nothing is
    // returned.
    OptValue old = decode_at(*this, *e);
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(e->begin),
                bytes.begin() + static_cast<std::ptrdiff_t>(e->end));
    --count;
    return old;
}

// Replaces by removing and appending, so a changed property moves to the end of the block and the
// new value may be of any size. Removing first is what keeps the key unique, since encode_entry
// does not check.
OptValue CompactProps::insert(InternId key, const PropertyValue& value) {
    OptValue old = remove(key);
    encode_entry(bytes, key, value);
    ++count;
    return old;
}

// The view points into this block's bytes and dies with the next change to them. Unlike get it
// makes no copy, but it checks UTF-8 as decoding would; a value that is not a string gives
// nothing.
std::optional<std::string_view> CompactProps::get_str(InternId key) const {
    auto e = find(*this, key);
    if (!e || e->tag != kString) return std::nullopt;
    std::span<const std::uint8_t> b(bytes);
    std::size_t pos = e->value;
    auto len = take<std::uint32_t>(b, pos);
    if (!len || b.size() - pos < *len) return std::nullopt;
    std::string_view sv(reinterpret_cast<const char*>(b.data() + pos), *len);
    if (!is_valid_utf8(sv)) return std::nullopt;
    return sv;
}

// Here IntLookup::Int stands for "found, and of the wanted type", which is a text in this method.
// Invalid UTF-8 is reported as Other, and out is written only on success, which is why the bytes
// go into a local view first.
CompactProps::IntLookup CompactProps::find_text(InternId key, std::string_view& out) const noexcept {
    std::string_view text;
    const IntLookup at = find_text_bytes(key, text);
    if (at != IntLookup::Int) return at;
    if (!is_valid_utf8(text)) return IntLookup::Other;
    out = text;
    return IntLookup::Int;
}

// As find_text but without the UTF-8 check, for callers that can take the bytes as they are. The
// view points into the block. After seek finds the key, header is the entry's header byte and pos
// the start of its value.
CompactProps::IntLookup CompactProps::find_text_bytes(InternId key, std::string_view& out) const noexcept {
    std::uint8_t header = 0;
    std::size_t pos = 0;
    const IntLookup at = seek(key, header, pos);
    if (at != IntLookup::Int) return at;
    if ((header & 0x0Fu) != kStringTag || bytes.size() - pos < 4) return IntLookup::Other;
    std::uint32_t len;
    // Copied out because the length can lie at any address, and reading it through an integer
    // pointer would need alignment.
    std::memcpy(&len, bytes.data() + pos, 4);
    pos += 4;
    if (bytes.size() - pos < len) return IntLookup::Other;
    out = std::string_view(reinterpret_cast<const char*>(bytes.data() + pos), len);
    return IntLookup::Int;
}

namespace {

// The most entries the quick check takes: their keys are compared pair by pair in place.
constexpr std::uint32_t kQuickEntries = 16;

// The check of a block of a few entries whose values are all of one fixed size or texts (nearly every
// block a load meets), in one pass over the bytes with no list of the keys kept aside. True only when
// the block passes every check of the full walk below; false for a block with a list, map or vector, with
// more than kQuickEntries entries, or with any fault, which the full walk then decides and names.
bool quick_well_formed(const std::uint8_t* p, std::size_t size, std::uint32_t count) noexcept {
    // Also what keeps the index into keys below within its array.
    if (count > kQuickEntries) return false;
    std::uint32_t keys[kQuickEntries];
    std::size_t pos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos >= size) return false;
        const std::uint8_t header = p[pos++];
        const unsigned key_code = (header >> 4) & 3u;
        const std::size_t key_bytes = key_code == 0 ? 1 : key_code == 1 ? 2 : 4;
        // pos never passes size, because each addition to it follows a check like this one; that
        // is what makes the unsigned subtractions here valid.
        if (size - pos < key_bytes) return false;
        // Little-endian, as stored; read at its own width (bytes copied into a wider word one at a time
        // would make the word's read wait for them).
        std::uint32_t key = p[pos];
        if (key_bytes == 2) {
            std::uint16_t k;
            std::memcpy(&k, p + pos, 2);
            key = k;
        } else if (key_bytes == 4) {
            std::memcpy(&key, p + pos, 4);
        }
        pos += key_bytes;
        const unsigned tag = header & 0x0Fu;
        const unsigned width = header >> 6;
        std::size_t skip = 0;
        switch (tag) {
            // These carry no value bytes, the same as in walk_value. The two must agree on the
            // unused tags as well, or a block would be judged by which check it happened to take.
            case kNull: case kFalse: case kTrue: case 14: case 15: break;
            case kInt: skip = std::size_t{1} << width; break;
            case kFloat: skip = width == 0 ? 4 : 8; break;
            case kDateTime: case kDuration: skip = 8; break;
            case kPoint2D: skip = 20; break;
            case kPoint3D: skip = 28; break;
            case kString:
            case kBytes: {
                if (size - pos < 4) return false;
                std::uint32_t len;
                std::memcpy(&len, p + pos, 4);
                pos += 4;
                if (size - pos < len) return false;
                if (tag == kString && !is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p + pos), len)))
                    return false;
                skip = len;
                break;
            }
            default: return false;  // lists, maps and vectors
        }
        if (size - pos < skip) return false;
        pos += skip;
        // At most 16 * 15 / 2 = 120 comparisons for a whole block, with no sorting.
        for (std::uint32_t j = 0; j < i; ++j) {
            if (keys[j] == key) return false;
        }
        keys[i] = key;
    }
    // Bytes left over are a fault, too; the full walk then finds it again and gives the error its
    // text.
    return pos == size;
}

}  // namespace

CoreResult<void> CompactProps::validate() const { return validate_property_block(bytes, count); }

// Accepts a block when each of its count entries is well formed with valid texts, no bytes follow
// the last one and no key occurs twice. The result is an error that names the first fault met,
// with duplicates looked for last.
CoreResult<void> validate_property_block(std::span<const std::uint8_t> b, std::uint32_t count) {
    // Every block read from a file comes through here: the common shapes take the quick pass.
    if (quick_well_formed(b.data(), b.size(), count)) return {};
    std::size_t pos = 0;
    // Blocks the quick pass leaves hold few entries: no heap block for up to four. (Room for four ids takes
    // the bytes of a LabelList's, so GCC 12 does not misread their shared code as reading past a label list
    // when both are compiled in one batch.)
    absl::InlinedVector<InternId, 4> keys;
    keys.reserve(count);
    // One walk per entry checks both its shape and its texts; a block is checked at every load of its
    // record, so no value is made on the way.
    for (std::uint32_t i = 0; i < count; ++i) {
        // The pieces are read here rather than through read_entry, since that steps over the value
        // without checking texts and would need a second walk for them.
        auto header = take<std::uint8_t>(b, pos);
        const auto key = header ? CompactProps::read_uint(b, pos, static_cast<std::uint8_t>((*header >> 4) & 0x3)) : std::nullopt;
        bool texts = true;
        if (!key || !walk_value(b, pos, *header & 0x0F, static_cast<std::uint8_t>(*header >> 6), 0, &texts))
            return core_fail(CoreError::invalid_format("property block: entry is cut short or malformed"));
        // Tested after the shape: a value that is both cut short and badly encoded is reported as
        // cut short.
        if (!texts) return core_fail(CoreError::invalid_format("property block: value is malformed"));
        keys.push_back(*key);
    }
    if (pos != b.size())
        return core_fail(CoreError::invalid_format("property block: bytes after the last entry"));
    // Sorting brings equal keys side by side, so one pass over neighbours finds a duplicate. The
    // order of the block itself is not touched.
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
        return core_fail(CoreError::invalid_format("property block: duplicate key"));
    }
    return {};
}

// Decodes the next entry and moves past it. A malformed entry sets left_ to zero, so the cursor
// stays ended instead of reading on from the middle of an entry; the caller cannot tell this from
// a normal end.
std::optional<std::pair<InternId, PropertyValue>> PropsCursor::next_entry() {
    if (left_ == 0 || pos_ >= bytes_.size()) return std::nullopt;
    auto entry = read_entry(bytes_, pos_);
    if (!entry) {
        left_ = 0;
        return std::nullopt;
    }
    --left_;
    // A separate position is needed: read_entry has already moved pos_ to the next entry, while
    // decoding has to start back at this one's value.
    std::size_t vpos = entry->second.value;
    auto v = CompactProps::decode_value(bytes_, vpos, entry->second.tag, entry->second.width);
    if (!v) {
        left_ = 0;
        return std::nullopt;
    }
    return std::make_pair(entry->first, std::move(*v));
}

namespace {

// The kind of each tag up to kVector.
constexpr PropertyKind kKindOfTag[] = {
    PropertyKind::Null,     PropertyKind::Bool,     PropertyKind::Bool,    PropertyKind::Int,
    PropertyKind::Float,    PropertyKind::String,   PropertyKind::Bytes,   PropertyKind::List,
    PropertyKind::Map,      PropertyKind::DateTime, PropertyKind::Duration, PropertyKind::Point2D,
    PropertyKind::Point3D,  PropertyKind::Vector,
};
// The table is indexed by tag, so its users must first turn away tags above kVector.
static_assert(std::size(kKindOfTag) == kVector + 1);

// Gives nothing for the tags 14 and 15, where decode_value would give a Null; walks that report
// kinds therefore end at such an entry.
std::optional<PropertyKind> kind_of_tag(std::uint8_t tag) {
    switch (tag) {
        case kNull: return PropertyKind::Null;
        case kFalse:
        case kTrue: return PropertyKind::Bool;
        case kInt: return PropertyKind::Int;
        case kFloat: return PropertyKind::Float;
        case kString: return PropertyKind::String;
        case kBytes: return PropertyKind::Bytes;
        case kList: return PropertyKind::List;
        case kMap: return PropertyKind::Map;
        case kDateTime: return PropertyKind::DateTime;
        case kDuration: return PropertyKind::Duration;
        case kPoint2D: return PropertyKind::Point2D;
        case kPoint3D: return PropertyKind::Point3D;
        case kVector: return PropertyKind::Vector;
        default: return std::nullopt;
    }
}

}  // namespace

// Reports key and kind without making values. The walk ends silently at a malformed entry, after
// the entries before it have been visited. A text handed to visit points into the block and has
// not been checked for UTF-8.
void for_each_property_kind(const CompactProps& block, absl::FunctionRef<void(const PropertyEntryKind&)> visit) {
    const std::span<const std::uint8_t> bytes(block.bytes);
    std::size_t pos = 0;
    for (std::uint32_t left = block.count; left > 0 && pos < bytes.size(); --left) {
        auto entry = read_entry(bytes, pos);
        const auto kind = entry ? kind_of_tag(entry->second.tag) : std::nullopt;
        if (!kind) return;
        PropertyEntryKind out{entry->first, *kind, std::nullopt};
        if (*kind == PropertyKind::List) {
            // Goes back to the start of the list, past its count, to the first element's header,
            // whose low bits give the kind. An empty list has no such header and leaves
            // first_element unset.
            std::size_t at = entry->second.value;
            auto n = take<std::uint32_t>(bytes, at);
            auto header = n && *n > 0 ? take<std::uint8_t>(bytes, at) : std::nullopt;
            if (header) out.first_element = kind_of_tag(*header & 0x0F);
        } else if (*kind == PropertyKind::String) {
            // The value was stepped over already, so its length is known to fit the block.
            std::size_t at = entry->second.value;
            // take moves at past the length, so it stands on the first character when the view is
            // made.
            if (auto length = take<std::uint32_t>(bytes, at))
                out.text = std::string_view(reinterpret_cast<const char*>(bytes.data() + at), *length);
        }
        visit(out);
    }
}

bool PropertyCellCursor::next_entry(PropertyCell& cell) {
    // The scalars are read where they stand; other values are stepped over by skip_value.
    const std::span<const std::uint8_t> b = bytes_;
    // Works on a copy, and pos_ is only moved once the entry has been read in full.
    std::size_t pos = pos_;
    auto stop = [&] {
        left_ = 0;
        return false;
    };
    if (left_ == 0 || pos >= b.size()) return stop();
    // Callers may pass the same cell again, so the text of an earlier entry must not linger. The
    // other fields are not reset; kind tells which of them belongs to this entry.
    cell.text = {};
    // Remembered so that value() can decode this entry afterwards, when pos_ is already at the
    // next one.
    entry_ = pos;
    const std::uint8_t header = b[pos++];
    const auto key = CompactProps::read_uint(b, pos, static_cast<std::uint8_t>((header >> 4) & 0x3));
    const std::uint8_t tag = header & 0x0F;
    const auto width = static_cast<std::uint8_t>(header >> 6);
    // The tag has to be tested before it indexes the table on the next lines.
    if (!key || tag > kVector) return stop();
    cell.key = *key;
    cell.kind = kKindOfTag[tag];
    // Taken before the checks below move pos, so p stays at the first value byte.
    const std::uint8_t* p = b.data() + pos;
    switch (tag) {
        case kFalse:
        case kTrue: cell.b = tag == kTrue; break;
        case kInt:
        case kFloat: {
            const std::size_t n = tag == kInt ? int_width_bytes(width & 3) : width == 0 ? 4 : 8;
            // Must come before read_number, which is given only a pointer and a size and no end of
            // the block.
            if (!advance(b, pos, n)) return stop();
            read_number(tag, n, p, cell);
            break;
        }
        case kString: {
            const auto len = take<std::uint32_t>(b, pos);
            if (!len || !advance(b, pos, *len)) return stop();
            // The text starts four bytes after p, behind its length. The view refers to the
            // block's bytes, so it lasts no longer than they do.
            cell.text = std::string_view(reinterpret_cast<const char*>(p + 4), *len);
            if (!is_valid_utf8(cell.text)) return stop();
            break;
        }
        default:
            // Null and the larger kinds end here: the cell gets their key and kind only, and a
            // caller that wants the contents asks value().
            if (!CompactProps::skip_value(b, pos, tag, width)) return stop();
            break;
    }
    pos_ = pos;
    --left_;
    return true;
}

// Makes the full value of the entry next_entry last read, for the kinds the cell does not hold. It
// starts again from entry_ and leaves the cursor where it is, so it can be called repeatedly.
std::optional<PropertyValue> PropertyCellCursor::value() const {
    // The entry was read by next(), so its header and key are known to fit the block.
    std::size_t pos = entry_;
    if (pos >= bytes_.size()) return std::nullopt;
    const std::uint8_t header = bytes_[pos++];
    if (!CompactProps::read_uint(bytes_, pos, static_cast<std::uint8_t>((header >> 4) & 0x3))) return std::nullopt;
    return CompactProps::decode_value(bytes_, pos, header & 0x0F, static_cast<std::uint8_t>(header >> 6));
}

// Shares its position and count with next_entry, so calls to the two can be mixed and each takes
// one entry. The value is stepped over, not decoded, and a string of invalid UTF-8 still gives its
// kind.
std::optional<std::pair<InternId, PropertyKind>> PropsCursor::next_kind() {
    if (left_ == 0 || pos_ >= bytes_.size()) return std::nullopt;
    auto entry = read_entry(bytes_, pos_);
    if (!entry || entry->second.tag > kVector) {
        left_ = 0;
        return std::nullopt;
    }
    --left_;
    return std::make_pair(entry->first, kKindOfTag[entry->second.tag]);
}

// Passes over entries of other kinds, though each is decoded in full by next_entry before being
// dropped. Strings count as scalars here; Null, dates and durations do not.
std::optional<std::pair<InternId, PropertyValue>> PropsCursor::next_scalar() {
    while (auto e = next_entry()) {
        switch (e->second.kind()) {
            case PropertyKind::Bool:
            case PropertyKind::Int:
            case PropertyKind::Float:
            case PropertyKind::String: return e;
            default: break;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, PropertyValue>> NamedPropsCursor::next() {
    while (auto e = inner_.next_entry()) {
        // An id at or beyond the interner's length has no name to give, so that entry is passed
        // over and the loop goes on.
        if (e->first < interner_.len()) return std::make_pair(interner_.name(e->first), std::move(e->second));
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, PropertyValue>> named_properties(const CompactProps& block,
                                                                    const Interner& interner) {
    std::vector<std::pair<std::string, PropertyValue>> out;
    // An upper bound: entries without a name, or behind a malformed one, do not arrive.
    out.reserve(block.count);
    NamedPropsCursor cur(block, interner);
    while (auto e = cur.next()) out.push_back(std::move(*e));
    return out;
}

namespace {

// Where the first text of a value that is not valid UTF-8 lies (strings, list elements, map keys and values).
std::optional<std::string> invalid_text_in(const PropertyValue& v) {
    // Describes the first bad text from the outside in, building the phrase as the recursion
    // returns. A bad string in a list inside the map entry `a` reads "map entry `a`: a list
    // element: a string value". Nothing means that all texts are valid.
    switch (v.kind()) {
        case PropertyKind::String:
            if (!is_valid_utf8(v.as_string())) return std::string("a string value");
            return std::nullopt;
        case PropertyKind::List:
            for (const PropertyValue& e : v.as_list()) {
                if (auto bad = invalid_text_in(e)) return "a list element: " + *bad;
            }
            return std::nullopt;
        case PropertyKind::Map:
            for (const auto& [k, e] : v.as_map()) {
                // The key is checked before it may be quoted in the message below, and a bad one
                // is described without being quoted.
                if (!is_valid_utf8(k)) return std::string("a map key");
                if (auto bad = invalid_text_in(e)) return fmt::format("map entry `{}`: {}", k, *bad);
            }
            return std::nullopt;
        default: return std::nullopt;
    }
}

CoreError invalid_text_error(std::string_view key, std::string_view where) {
    return CoreError::serialization(fmt::format("property `{}` holds {} that is not valid UTF-8", key, where));
}

}  // namespace

// The key serves only to name the property in the error; it is the value that is checked. Bytes
// and vectors pass, as they promise no text.
CoreResult<void> check_property_text(std::string_view key, const PropertyValue& value) {
    // Most values hold no text, or one: those are told without the walk.
    switch (value.kind()) {
        case PropertyKind::String:
            if (is_valid_utf8(value.as_string())) return {};
            return core_fail(invalid_text_error(key, "a string value"));
        case PropertyKind::List:
        case PropertyKind::Map: break;
        default: return {};
    }
    if (auto bad = invalid_text_in(value)) return core_fail(invalid_text_error(key, *bad));
    return {};
}

// Stops at the first property that fails, in the map's own order.
CoreResult<void> check_property_texts(const PropertyValue::Map& map) {
    for (const auto& [key, value] : map) {
        if (auto ok = check_property_text(key, value); !ok) return ok;
    }
    return {};
}

// Checks all texts and the interner's room before interning, so a refused map leaves no new names
// behind in the interner or the registry.
CoreResult<CompactProps> build_compact_props(Interner& interner, PropertyKeyRegistry& registry,
                                             const PropertyValue::Map& map) {
    std::vector<std::string_view> keys;
    keys.reserve(map.size());
    for (const auto& [name, value] : map) keys.push_back(name);
    // Before the first name is interned.
    if (auto ok = check_property_texts(map); !ok) return core_fail(std::move(ok.error()));
    if (auto room = interner.check_room(keys); !room) return core_fail(std::move(room.error()));
    // The size check in encode_compact_props also runs before it asks for the first id. The texts
    // are checked there a second time, which cannot fail at this point.
    return encode_compact_props(map, [&](std::string_view name) {
        const InternId id = interner.intern(name);
        registry.insert(id);
        return id;
    });
}

// key_id is called once per property, after that property's value has passed, so an error at the
// third property comes after two calls. It must give different names different ids: entries are
// appended without a search for duplicates.
CoreResult<CompactProps> encode_compact_props(const PropertyValue::Map& map,
                                              const std::function<InternId(std::string_view)>& key_id) {
    CompactProps block;
    if (map.size() > CompactProps::kMaxEntries) {
        std::size_t size = 0;
        // Key 0 takes the narrowest width, so the size can be given without asking for any id; the
        // real entries could only be larger.
        for (const auto& [k, v] : map) size += CompactProps::entry_size(0, v);
        return core_fail(CoreError::record_too_large(size, kPageRecordCapacity));
    }
    // Each value is checked as it is encoded, while it is at hand (a second walk of the map would cost a
    // bulk load the map's cache misses again).
    for (const auto& [name, value] : map) {
        if (auto ok = check_property_text(name, value); !ok) return core_fail(std::move(ok.error()));
        CompactProps::encode_entry(block.bytes, key_id(name), value);
        ++block.count;
    }
    return block;
}

}  // namespace pelmanor

namespace pelmanor {

namespace {

// The same as put, but for the builder's scratch buffer, which is a vector of another type.
// Little-endian order is already assured by the assertion there.
template <typename T>
void put_scratch(std::vector<std::uint8_t>& out, T v) {
    const auto n = out.size();
    out.resize(n + sizeof(T));
    std::memcpy(out.data() + n, &v, sizeof(T));
}

}  // namespace

// Starts an add: picks or makes the entry and writes the header byte to values_. Each caller must
// then append the value's bytes and set end, so that begin to end covers one element as
// encode_element would write it. The reference stays good meanwhile, because only this method
// grows entries_.
CompactPropsBuilder::Entry& CompactPropsBuilder::begin_entry(std::string_view name, std::uint8_t header) {
    Entry* e = nullptr;
    if (refilling_) {
        // The entry this add had last time. An add beyond them goes nowhere, and build() refuses the
        // refill.
        e = next_ < added_.size() ? &entries_[added_[next_]] : &spill_;
        ++next_;
    } else {
        e = &entries_.emplace_back();
        e->name = name;
        // A new name may belong anywhere in the order, so finish_order has to sort again.
        ordered_ = false;
    }
    // In a refill this redirects the existing entry to its new bytes. If two adds share an entry
    // the later one takes it over, and the earlier bytes stay in values_ with nothing pointing at
    // them.
    e->begin = static_cast<std::uint32_t>(values_.size());
    values_.push_back(header);
    return *e;
}

void CompactPropsBuilder::add_null(std::string_view name) {
    Entry& e = begin_entry(name, kNull);
    e.end = static_cast<std::uint32_t>(values_.size());
}

void CompactPropsBuilder::add_bool(std::string_view name, bool value) {
    Entry& e = begin_entry(name, value ? kTrue : kFalse);
    e.end = static_cast<std::uint32_t>(values_.size());
}

// Has to write the same bytes as encode_element for this Int. For 200 the header is 3 | (1 << 6) =
// 0x43, followed by C8 00.
void CompactPropsBuilder::add_int(std::string_view name, std::int64_t value) {
    const std::uint8_t width = int_width_code(value);
    Entry& e = begin_entry(name, static_cast<std::uint8_t>(kInt | (width << 6)));
    switch (width) {
        case 0: put_scratch<std::int8_t>(values_, static_cast<std::int8_t>(value)); break;
        case 1: put_scratch<std::int16_t>(values_, static_cast<std::int16_t>(value)); break;
        case 2: put_scratch<std::int32_t>(values_, static_cast<std::int32_t>(value)); break;
        default: put_scratch<std::int64_t>(values_, value); break;
    }
    e.end = static_cast<std::uint32_t>(values_.size());
}

void CompactPropsBuilder::add_float(std::string_view name, double value) {
    const bool single = float_fits_single(value);
    // The width bit must match the branch below: 0 announces four bytes, 1 announces eight.
    Entry& e = begin_entry(name, static_cast<std::uint8_t>(kFloat | ((single ? 0 : 1) << 6)));
    if (single) {
        put_scratch<float>(values_, static_cast<float>(value));
    } else {
        put_scratch<double>(values_, value);
    }
    e.end = static_cast<std::uint32_t>(values_.size());
}

// The text is stored even if it is not UTF-8; the error is kept in bad_text_ and comes out when
// build is called. Only the first such error is kept.
void CompactPropsBuilder::add_string(std::string_view name, std::string_view text) {
    Entry& e = begin_entry(name, kString);
    put_scratch<std::uint32_t>(values_, static_cast<std::uint32_t>(text.size()));
    values_.insert(values_.end(), text.begin(), text.end());
    e.end = static_cast<std::uint32_t>(values_.size());
    // A refill's adds bring no names: the entry keeps the one it had.
    if (!bad_text_ && !is_valid_utf8(text)) bad_text_ = invalid_text_error(e.name, "a string value");
}

void CompactPropsBuilder::add_value(std::string_view name, const PropertyValue& value) {
    // Encoded on the side first, because begin_entry needs the header and writes it itself. Only
    // the bytes after the header are then copied, or it would stand there twice.
    PropBytes element;
    CompactProps::encode_element(element, value);
    Entry& e = begin_entry(name, *element.begin());
    values_.insert(values_.end(), element.begin() + 1, element.end());
    e.end = static_cast<std::uint32_t>(values_.size());
    if (!bad_text_) {
        if (auto ok = check_property_text(e.name, value); !ok) bad_text_ = std::move(ok.error());
    }
}

// Sorts the entries by name, drops those overwritten by a later add, and records in added_ which
// entry each add ended up in. Adding b, a, b leaves the entries a, b with the second b's value,
// and added_ becomes 1, 0, 1; a refill follows that list instead of comparing names.
void CompactPropsBuilder::finish_order() {
    // A refill keeps the order its names were given last time.
    if (refilling_ || ordered_) return;
    ordered_ = true;
    // Each entry carries its add's index through the sort in its id, which the caller sets afterwards.
    added_.resize(entries_.size());
    // Overwrites any ids set before, so the caller has to set them again after each new ordering.
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].id = static_cast<InternId>(i);
    const auto by_name = [](const Entry& a, const Entry& b) { return a.name < b.name; };
    // A handful of keys is the rule: an insertion sort, stable and without a buffer of its own.
    if (entries_.size() <= 32) {
        for (std::size_t i = 1; i < entries_.size(); ++i) {
            Entry moving = entries_[i];
            std::size_t j = i;
            // Shifts only past names that are strictly greater, so equal names keep the order in
            // which they were added. The choice of the last one below depends on that.
            for (; j > 0 && by_name(moving, entries_[j - 1]); --j) entries_[j] = entries_[j - 1];
            entries_[j] = moving;
        }
    } else {
        std::stable_sort(entries_.begin(), entries_.end(), by_name);
    }
    // Of equal names the last added wins, as it would overwrite the earlier in a map; an add that lost
    // maps to the winner's entry, so a refill that repeats it is overwritten the same way.
    std::size_t kept = 0;
    // Start of the current run of equal names; the run ends at i when the next name differs.
    std::size_t run = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i + 1 < entries_.size() && entries_[i + 1].name == entries_[i].name) continue;
        for (std::size_t k = run; k <= i; ++k) added_[entries_[k].id] = static_cast<std::uint32_t>(kept);
        run = i + 1;
        // kept never passes run, so this overwrites no entry that is still to be read.
        entries_[kept] = entries_[i];
        // A placeholder until the caller sets the real id. build writes whatever stands here as
        // the key, so the ids must be set first.
        entries_[kept++].id = ~InternId{0};
    }
    entries_.resize(kept);
}

// Decodes an entry straight from the scratch bytes. Position 1 is just past the header, as an
// element has no key. Bytes that do not decode, such as invalid UTF-8, give a Null.
PropertyValue CompactPropsBuilder::value_of(const Entry& entry) const {
    std::span<const std::uint8_t> element(values_.data() + entry.begin, entry.end - entry.begin);
    std::size_t pos = 1;
    const std::uint8_t header = element[0];
    auto value = CompactProps::decode_value(element, pos, header & 0x0F, static_cast<std::uint8_t>(header >> 6));
    return value ? std::move(*value) : PropertyValue();
}

// Joins ids and gathered elements into a block, in the order of entries_. It expects finish_order
// to have run and the ids to be set. The checks come before the first write to out, so a refusal
// leaves out as it was.
CoreResult<void> CompactPropsBuilder::build(CompactProps& out) const {
    if (!refill_complete()) {
        return core_fail(CoreError::invalid_format(
            fmt::format("a property refill brought {} values for {} names", next_, added_.size())));
    }
    if (bad_text_) return core_fail(*bad_text_);
    if (entries_.size() > CompactProps::kMaxEntries) {
        // What the entries take at the narrowest key width, as the map path reports it.
        std::size_t size = 0;
        for (const Entry& e : entries_) size += 1 + (e.end - e.begin);
        return core_fail(CoreError::record_too_large(size, kPageRecordCapacity));
    }
    std::size_t total = 0;
    // end minus begin already counts the header byte, so only the key is added. The Int 200 under
    // id 300 takes 2 + 3 = 5 bytes. The writing loop below fills exactly this total and does no
    // bounds checks of its own.
    for (const Entry& e : entries_) total += key_width_bytes(key_width_code(e.id)) + (e.end - e.begin);
    out.bytes.resize(total);
    std::uint8_t* p = out.bytes.data();
    for (const Entry& e : entries_) {
        // An entry is the element's header with the key width added, the key, then the element's value.
        const std::uint8_t kc = key_width_code(e.id);
        *p++ = static_cast<std::uint8_t>(values_[e.begin] | (kc << 4));
        const std::size_t kb = key_width_bytes(kc);
        std::memcpy(p, &e.id, kb);  // little-endian: the low bytes of the id
        p += kb;
        const std::size_t n = e.end - e.begin - 1;
        // Null and Bool are a header alone, so nothing is left to copy for them.
        if (n != 0) std::memcpy(p, values_.data() + e.begin + 1, n);
        p += n;
    }
    out.count = static_cast<std::uint16_t>(entries_.size());
    return {};
}

}  // namespace pelmanor
