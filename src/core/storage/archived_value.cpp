/*
 * Encodes property values into an archive and decodes them again with full checking. Writing has
 * two phases for each value: the out-of-line data is appended first and its position returned,
 * then the fixed-size slot that refers to it is filled in. Positions wait in per-thread stacks
 * between the phases, and nested values use the same stacks above their parents' entries. Reading
 * follows the references back, with a byte budget that stops data from being counted more than
 * once. Errors are collected in the shared ArchiveReader, so decoded results mean something only
 * after its ok() has been tested.
 */
#include "core/storage/archived_value.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>

#include "core/storage/archive.h"

namespace pelmanor {

namespace {

using MapEntry = PropertyValue::Map::value_type;

// Positions of out-of-line data waiting for the structure that refers to them, and the entries of the
// maps being written, as stacks kept per thread and reused by every archive the thread writes.
struct EncodeScratch {
    // Entries are pushed while data is written and read by index from a remembered base once the
    // enclosing slots exist.
    std::vector<std::size_t> pos;
    // Pointers into maps owned by the caller; they are valid only while those maps live unchanged.
    std::vector<const MapEntry*> entries;
    EncodeScratch() {
        pos.reserve(128);
        entries.reserve(128);
    }
};

EncodeScratch& encode_scratch() {
    // Each thread has its own stacks, so writers on different threads need no locking.
    thread_local EncodeScratch s;
    return s;
}

// Counts are stored as u32, so a larger one is refused here rather than cut off by the casts in
// the put calls.
CoreResult<void> check_count(std::size_t n) {
    if (n > UINT32_MAX)
        return core_fail(CoreError::serialization(fmt::format("{} elements do not fit a 32-bit count", n)));
    return {};
}

// Writes values depth first: every value's out-of-line data before the array or node that holds it.
// The scratch stacks are put back as they were found, on failure too.
class ValueWriter {
  public:
    // Remembers the heights of both stacks on entry, so a writer can start while the thread's
    // stacks already hold entries of another.
    explicit ValueWriter(ArchiveWriter& w)
        : w_(w), s_(encode_scratch()), pos_base_(s_.pos.size()), entries_base_(s_.entries.size()) {}
    ~ValueWriter() {
        // Error returns leave entries behind in data(), map_node() and properties(); this is the
        // one place that removes them.
        s_.pos.resize(pos_base_);
        s_.entries.resize(entries_base_);
    }
    ValueWriter(const ValueWriter&) = delete;
    ValueWriter& operator=(const ValueWriter&) = delete;

    // Returns the position that put() needs: the string's bytes, the element array or the root node.
    CoreResult<std::size_t> data(const PropertyValue& v, int level);
    // Fills an already reserved slot of kArchivedValueSize bytes. data_pos must come from data()
    // for the same value.
    void put(std::size_t at, const PropertyValue& v, std::size_t data_pos);
    CoreResult<std::size_t> properties(const PropertyList& props);

  private:
    // The level passed in is that of the map value, not the depth within the node tree.
    CoreResult<std::size_t> map_node(std::size_t lo, std::size_t hi, int level);
    // Pushes the key's and the value's data positions.
    CoreResult<void> entry_data(std::string_view key, const PropertyValue& v, int level);
    // Reads the key's data position at pos_index and the value's at pos_index + 1, the order in
    // which entry_data pushes them.
    void put_entry(std::size_t key_at, std::size_t value_at, const MapEntry& e, std::size_t pos_index);

    ArchiveWriter& w_;
    EncodeScratch& s_;
    std::size_t pos_base_;
    std::size_t entries_base_;
};

CoreResult<void> ValueWriter::entry_data(std::string_view key, const PropertyValue& v, int level) {
    auto k = w_.string_data(key);
    if (!k) return core_fail(std::move(k.error()));
    s_.pos.push_back(k->pos);
    // On success data() leaves the position stack at the height it found, so the value's position
    // lands right after the key's. Callers count on these pairs when they index base + 2 * k.
    auto d = data(v, level);
    if (!d) return core_fail(std::move(d.error()));
    s_.pos.push_back(*d);
    return {};
}

void ValueWriter::put_entry(std::size_t key_at, std::size_t value_at, const MapEntry& e, std::size_t i) {
    w_.put_string(key_at, e.first, {s_.pos[i]});
    put(value_at, e.second, s_.pos[i + 1]);
}

// Kinds that fit entirely in their slot append nothing and return 0, which put() ignores. The List
// and Map cases leave the switch by break only when the nesting limit is reached, and so arrive at
// the error at the end.
CoreResult<std::size_t> ValueWriter::data(const PropertyValue& v, int level) {
    switch (v.kind()) {
        case PropertyKind::String: {
            auto d = w_.string_data(v.as_string());
            if (!d) return core_fail(std::move(d.error()));
            return d->pos;
        }
        case PropertyKind::Bytes: {
            const auto& b = v.as_bytes();
            if (auto c = check_count(b.size()); !c) return core_fail(std::move(c.error()));
            // Raw bytes need no alignment, unlike the arrays below, which are padded first because
            // their elements hold wider fields.
            const std::size_t at = w_.pos();
            w_.append(b);
            return at;
        }
        case PropertyKind::Vector: {
            const auto& f = v.as_vector();
            if (auto c = check_count(f.size()); !c) return core_fail(std::move(c.error()));
            w_.pad_to(4);
            const std::size_t at = w_.reserve(4 * f.size());
            for (std::size_t i = 0; i < f.size(); ++i)
                w_.put_u32(at + 4 * i, std::bit_cast<std::uint32_t>(f[i]));
            return at;
        }
        case PropertyKind::List: {
            if (level >= kMaxValueDepth) break;
            const auto& l = v.as_list();
            if (auto c = check_count(l.size()); !c) return core_fail(std::move(c.error()));
            const std::size_t base = s_.pos.size();
            // The elements' own data must be complete before the array is reserved, since nested
            // lists append to the same buffer. The array of slots then stays in one piece.
            for (const auto& e : l) {
                auto d = data(e, level + 1);
                if (!d) return d;
                s_.pos.push_back(*d);
            }
            w_.pad_to(8);
            const std::size_t start = w_.reserve(kArchivedValueSize * l.size());
            for (std::size_t i = 0; i < l.size(); ++i)
                put(start + kArchivedValueSize * i, l[i], s_.pos[base + i]);
            // Drops this list's positions so that the caller sees the stack at its former height.
            s_.pos.resize(base);
            return start;
        }
        case PropertyKind::Map: {
            if (level >= kMaxValueDepth) break;
            const auto& m = v.as_map();
            // An empty map gets no node; put() writes its placeholder field without using this
            // position.
            if (m.empty()) return 0;
            if (auto c = check_count(m.size()); !c) return core_fail(std::move(c.error()));
            const std::size_t base = s_.entries.size();
            // The entries are collected in the map's iteration order, and map_node keeps that
            // order in the tree. The reader depends on it, as it refuses keys that do not rise.
            for (const auto& e : m) s_.entries.push_back(&e);
            auto root = map_node(base, base + m.size(), level);
            s_.entries.resize(base);
            return root;
        }
        default: return 0;
    }
    return core_fail(
        CoreError::serialization(fmt::format("value nested deeper than {} levels", kMaxValueDepth)));
}

// The entries [lo, hi) of s_.entries as one subtree. Five entries or fewer make a leaf; more make an
// inner node with five entries and the rest spread evenly over its six subtrees, so the tree is about
// log6(n) deep.
CoreResult<std::size_t> ValueWriter::map_node(std::size_t lo, std::size_t hi, int level) {
    const std::size_t n = hi - lo;
    const std::size_t base = s_.pos.size();
    std::size_t node = 0;
    if (n <= kMapNodeEntries) {
        for (std::size_t i = lo; i < hi; ++i) {
            // Refers to the map's entry and not to the stack element, so it stays valid when a
            // nested map makes the stack grow and move.
            const MapEntry& e = *s_.entries[i];
            if (auto r = entry_data(e.first, e.second, level + 1); !r) return core_fail(std::move(r.error()));
        }
        w_.pad_to(8);
        node = w_.reserve(kMapLeafSize);
        // Byte 0 tells a leaf (0) from an inner node (1). Keys start at 4 and take 8 bytes each,
        // values start at 48, and a leaf's entry count is at 248. Slots beyond n stay zero from
        // reserve().
        w_.put_u8(node, 0);
        for (std::size_t k = 0; k < n; ++k)
            put_entry(node + 4 + 8 * k, node + 48 + kArchivedValueSize * k, *s_.entries[lo + k],
                      base + 2 * k);
        w_.put_u32(node + 248, static_cast<std::uint32_t>(n));
    } else {
        // For n = 20 the rest is 15, so the subtrees get 3, 3, 3, 2, 2 and 2 entries; with the
        // node's own five that makes 20 again. For n = 6 only the first subtree exists, with one
        // entry.
        const std::size_t rest = n - kMapNodeEntries;
        std::array<std::size_t, 6> child{};
        std::array<bool, 6> has_child{};
        std::array<std::size_t, kMapNodeEntries> entry{};
        std::size_t cur = lo;
        for (std::size_t k = 0; k < 6; ++k) {
            const std::size_t size = rest / 6 + (k < rest % 6 ? 1 : 0);
            if (size > 0) {
                // A successful subtree restores the position stack, so between the calls only this
                // node's own pairs build up and entry k is still found at base + 2 * k.
                auto c = map_node(cur, cur + size, level);
                if (!c) return c;
                child[k] = *c;
                has_child[k] = true;
                cur += size;
            }
            if (k < kMapNodeEntries) {
                const MapEntry& e = *s_.entries[cur];
                if (auto r = entry_data(e.first, e.second, level + 1); !r)
                    return core_fail(std::move(r.error()));
                // Consumes the entry between subtree k and subtree k + 1, which is what makes an
                // in-order walk give the original sequence.
                entry[k] = cur++;
            }
        }
        w_.pad_to(8);
        node = w_.reserve(kMapInnerSize);
        w_.put_u8(node, 1);
        for (std::size_t k = 0; k < kMapNodeEntries; ++k)
            put_entry(node + 4 + 8 * k, node + 48 + kArchivedValueSize * k, *s_.entries[entry[k]],
                      base + 2 * k);
        for (std::size_t k = 0; k < 6; ++k) {
            const std::size_t at = node + 248 + 4 * k;
            // An offset of 1 means there is no subtree. It cannot be a real one: nodes are aligned
            // to 8 and these fields to 4, so real offsets are multiples of 4.
            w_.put_u32(at, has_child[k] ? archive_offset(at, child[k]) : 1);
        }
    }
    s_.pos.resize(base);
    return node;
}

void ValueWriter::put(std::size_t at, const PropertyValue& v, std::size_t data_pos) {
    // The numeric value of the kind is the stored tag, so renumbering PropertyKind would change
    // the meaning of existing archives.
    w_.put_u8(at, static_cast<std::uint8_t>(v.kind()));
    switch (v.kind()) {
        case PropertyKind::Null: break;
        case PropertyKind::Bool: w_.put_u8(at + 1, v.as_bool() ? 1 : 0); break;
        // Eight-byte payloads sit at offset 8 to stay aligned within the 8-aligned slot, while the
        // two 32-bit halves of a reference start at offset 4.
        case PropertyKind::Int: w_.put_u64(at + 8, static_cast<std::uint64_t>(v.as_int())); break;
        case PropertyKind::Float: w_.put_f64(at + 8, v.as_float()); break;
        case PropertyKind::String: w_.put_string(at + 4, v.as_string(), {data_pos}); break;
        case PropertyKind::Bytes: w_.put_vec(at + 4, data_pos, v.as_bytes().size()); break;
        case PropertyKind::List: w_.put_vec(at + 4, data_pos, v.as_list().size()); break;
        case PropertyKind::Map:
            if (v.as_map().empty()) {
                // The reader returns at a count of 0 before it looks at the offset.
                w_.put_u32(at + 4, 1);
                w_.put_u32(at + 8, 0);
            } else {
                w_.put_vec(at + 4, data_pos, v.as_map().size());
            }
            break;
        case PropertyKind::DateTime: w_.put_u64(at + 8, static_cast<std::uint64_t>(v.as_date_time())); break;
        case PropertyKind::Duration: w_.put_u64(at + 8, static_cast<std::uint64_t>(v.as_duration())); break;
        case PropertyKind::Point2D: {
            const auto& p = v.as_point2d();
            w_.put_f64(at + 8, p.x);
            w_.put_f64(at + 16, p.y);
            w_.put_u32(at + 24, p.srid);
            break;
        }
        case PropertyKind::Point3D: {
            const auto& p = v.as_point3d();
            w_.put_f64(at + 8, p.x);
            w_.put_f64(at + 16, p.y);
            w_.put_f64(at + 24, p.z);
            w_.put_u32(at + 32, p.srid);
            break;
        }
        case PropertyKind::Vector: w_.put_vec(at + 4, data_pos, v.as_vector().size()); break;
    }
}

// Each property is an 8-byte key field followed by its value slot, so the slot at offset 8 stays
// 8-aligned. Values start at level 0, as they do in the reader.
CoreResult<std::size_t> ValueWriter::properties(const PropertyList& props) {
    if (auto c = check_count(props.size()); !c) return core_fail(std::move(c.error()));
    const std::size_t base = s_.pos.size();
    for (const auto& [key, value] : props)
        if (auto r = entry_data(key, value, 0); !r) return core_fail(std::move(r.error()));
    w_.pad_to(8);
    const std::size_t start = w_.reserve(kArchivedPropertySize * props.size());
    for (std::size_t i = 0; i < props.size(); ++i) {
        const std::size_t at = start + kArchivedPropertySize * i;
        w_.put_string(at, props[i].first, {s_.pos[base + 2 * i]});
        put(at + 8, props[i].second, s_.pos[base + 2 * i + 1]);
    }
    s_.pos.resize(base);
    return start;
}

}  // namespace

// Returns the position of the first property, or where it would be for an empty list. The caller
// stores that position and the count in the field that properties() later reads.
CoreResult<std::size_t> write_property_list(ArchiveWriter& w, const PropertyList& props) {
    return ValueWriter(w).properties(props);
}

// ---- reading ----

ArchivedValueReader::ArchivedValueReader(ArchiveReader& r, std::size_t data_end)
    : r_(r), data_end_(std::min(data_end, r.size())), budget_(data_end_) {}

// Takes n bytes from a budget that starts at the size of the data. In 1000 bytes, three references
// to the same 400-byte array fail on the third, when only 200 are left. This bounds the memory and
// time that shared references can cause.
bool ArchivedValueReader::charge(std::size_t n) {
    if (!r_.ok()) return false;
    if (n <= budget_) {
        budget_ -= n;
        return true;
    }
    r_.fail(fmt::format("archive of {} bytes refers to more data than it holds", data_end_));
    return false;
}

bool ArchivedValueReader::target_of(std::size_t at, std::size_t size, std::size_t align, std::size_t& out) {
    const auto off = static_cast<std::int32_t>(r_.u32(at));
    // A failed read returns 0, which would look like a reference to the field itself, so the state
    // is tested before the value is used.
    if (!r_.ok()) return false;
    const std::int64_t t = static_cast<std::int64_t>(at) + off;
    // The test of t against data_end_ comes before the subtraction, which would otherwise wrap
    // around.
    if (t < 0 || static_cast<std::uint64_t>(t) > data_end_ ||
        size > data_end_ - static_cast<std::size_t>(t)) {
        r_.fail(fmt::format("reference at position {} to {} bytes leaves the {} bytes of data", at, size,
                            data_end_));
        return false;
    }
    if (static_cast<std::size_t>(t) % align != 0) {
        r_.fail(fmt::format("reference at position {} to position {} is not aligned to {}", at, t, align));
        return false;
    }
    out = static_cast<std::size_t>(t);
    return true;
}

bool ArchivedValueReader::elements(std::size_t field, std::size_t elem_size, std::size_t align,
                                   std::size_t& start, std::size_t& count) {
    // The count is the second half of the 8-byte field; the offset in the first half is followed
    // by target_of().
    count = r_.u32(field + 4);
    start = 0;
    if (!r_.ok()) return false;
    if (count == 0) return true;  // where an empty list points does not matter
    // Dividing instead of multiplying keeps the test free of overflow, and it runs before callers
    // reserve memory by count. With 1000 bytes of data and 40-byte elements, at most 25 are
    // accepted.
    if (count > data_end_ / elem_size) {
        r_.fail(fmt::format("list at position {} claims {} elements of {} bytes", field, count, elem_size));
        return false;
    }
    return target_of(field, count * elem_size, align, start) && charge(count * elem_size);
}

std::string ArchivedValueReader::string(std::size_t at) {
    // The first byte shows whether the text lies out of line. Inline text is part of the field, so
    // only out-of-line text is charged here.
    const std::uint8_t first = r_.u8(at);
    std::string s = r_.string(at);
    if (first >= 0x80 && first <= 0xBF && !charge(s.size())) return {};
    return s;
}

std::vector<std::string> ArchivedValueReader::string_list(std::size_t field) {
    std::size_t start = 0, count = 0;
    std::vector<std::string> out;
    if (!elements(field, kStoredStringSize, 4, start, count)) return out;
    out.reserve(count);
    // Stops at the first failure and leaves a partial list, so the caller has to test ok() before
    // using it.
    for (std::size_t i = 0; i < count && r_.ok(); ++i) out.push_back(string(start + kStoredStringSize * i));
    return out;
}

std::optional<std::string> ArchivedValueReader::optional_string(std::size_t at) {
    // Only the byte 1 means present. A failed read yields 0 and so also gives nullopt, which ok()
    // tells apart from a string that is absent.
    if (r_.u8(at) != 1) return std::nullopt;
    return string(at + 4);
}

PropertyList ArchivedValueReader::properties(std::size_t field) {
    std::size_t start = 0, count = 0;
    PropertyList out;
    if (!elements(field, kArchivedPropertySize, 8, start, count)) return out;
    out.reserve(count);
    for (std::size_t i = 0; i < count && r_.ok(); ++i) {
        const std::size_t at = start + kArchivedPropertySize * i;
        // Read in its own statement because the evaluation order of function arguments is
        // unspecified. Key before value keeps the first reported error and the budget use the same
        // everywhere.
        std::string key = string(at);
        out.emplace_back(std::move(key), value_at(at + 8, 0));
    }
    return out;
}

PropertyValue ArchivedValueReader::value(std::size_t at) {
    // A single value is not part of an array that elements() has charged, so its own slot is paid
    // for here. value_at() expects that to have been done already.
    if (!charge(kArchivedValueSize)) return {};
    return value_at(at, 0);
}

PropertyValue ArchivedValueReader::value_at(std::size_t at, int level) {
    const std::uint8_t kind = r_.u8(at);
    if (!r_.ok()) return {};
    std::size_t start = 0, count = 0;
    switch (static_cast<PropertyKind>(kind)) {
        case PropertyKind::Null: return {};
        case PropertyKind::Bool: {
            const std::uint8_t b = r_.u8(at + 1);
            // Only 0 and 1 are accepted. The value returned after a failure has no meaning.
            if (b > 1) r_.fail(fmt::format("boolean at position {} holds {}", at, b));
            return PropertyValue(b == 1);
        }
        case PropertyKind::Int: return PropertyValue(r_.i64(at + 8));
        case PropertyKind::Float: return PropertyValue(r_.f64(at + 8));
        case PropertyKind::String: return PropertyValue(string(at + 4));
        case PropertyKind::Bytes: {
            if (!elements(at + 4, 1, 1, start, count)) return {};
            const auto b = r_.bytes(start, count);
            return PropertyValue(PropertyValue::Bytes(b.begin(), b.end()));
        }
        case PropertyKind::List: {
            // The same limit as in the writer, so nesting that could be written can also be read,
            // and the recursion stays bounded.
            if (level >= kMaxValueDepth) break;
            if (!elements(at + 4, kArchivedValueSize, 8, start, count)) return {};
            PropertyValue::List l;
            l.reserve(count);
            for (std::size_t i = 0; i < count && r_.ok(); ++i)
                l.push_back(value_at(start + kArchivedValueSize * i, level + 1));
            return PropertyValue(std::move(l));
        }
        case PropertyKind::Map:
            if (level >= kMaxValueDepth) break;
            return map_at(at, level);
        case PropertyKind::DateTime: return PropertyValue::date_time(r_.i64(at + 8));
        case PropertyKind::Duration: return PropertyValue::duration(r_.i64(at + 8));
        case PropertyKind::Point2D:
            return PropertyValue(Point2D{r_.f64(at + 8), r_.f64(at + 16), r_.u32(at + 24)});
        case PropertyKind::Point3D:
            return PropertyValue(Point3D{r_.f64(at + 8), r_.f64(at + 16), r_.f64(at + 24), r_.u32(at + 32)});
        case PropertyKind::Vector: {
            if (!elements(at + 4, 4, 4, start, count)) return {};
            PropertyValue::Vector f(count);
            // elements() has already placed the whole array inside the data, so this loop needs no
            // test of ok().
            for (std::size_t i = 0; i < count; ++i) f[i] = std::bit_cast<float>(r_.u32(start + 4 * i));
            return PropertyValue(std::move(f));
        }
        default: r_.fail(fmt::format("value at position {} has unknown kind {}", at, kind)); return {};
    }
    r_.fail(fmt::format("value at position {} is nested deeper than {} levels", at, kMaxValueDepth));
    return {};
}

// Walks the node tree in order with a stack of its own. Every node on the stack still owes at least one
// entry (an inner node leaves the stack before its right subtree is entered), so a tree whose nodes hold
// more entries than the map's count, or that revisits a node, is refused as soon as the stack and the
// entries seen outgrow the count or a key fails to rise.
PropertyValue ArchivedValueReader::map_at(std::size_t at, int level) {
    // The map's reference field starts at at + 4, which puts its count at at + 8.
    const std::size_t count = r_.u32(at + 8);
    if (!r_.ok()) return {};
    PropertyValue::Map m;
    if (count == 0) return PropertyValue(std::move(m));
    if (count > data_end_ / kArchivedPropertySize) {
        r_.fail(fmt::format("map at position {} claims {} entries", at, count));
        return {};
    }
    // Pays for the key field and value slot of every entry at once. Nested values are therefore
    // read through value_at(), and only their out-of-line data is charged later.
    if (!charge(count * kArchivedPropertySize)) return {};

    struct Frame {
        std::size_t node;
        // For a leaf, the next entry to read; for an inner node, the position in its alternating
        // sequence of subtrees and entries.
        std::uint8_t step;
        std::uint8_t n;
        bool inner;
    };
    std::vector<Frame> stack;
    std::size_t seen = 0;
    auto enter = [&](std::size_t field) {
        std::size_t node = 0;
        // Proves room for a leaf only, because the kind is not known yet. The larger inner size is
        // checked once the kind byte has been read.
        if (!target_of(field, kMapLeafSize, 8, node)) return;
        const std::uint8_t kind = r_.u8(node);
        std::uint32_t n = kMapNodeEntries;
        if (kind == 0) {
            n = r_.u32(node + 248);
            // An empty leaf must be refused: the limit on the stack below assumes that every node
            // on it still has an entry to deliver.
            if (n == 0 || n > kMapNodeEntries) {
                r_.fail(fmt::format("map leaf at position {} holds {} entries", node, n));
                return;
            }
        } else if (kind != 1 || node + kMapInnerSize > data_end_) {
            r_.fail(fmt::format("map node at position {} is damaged", node));
            return;
        }
        // Each node on the stack, and the one about to be pushed, accounts for at least one entry
        // not yet seen. With a count of 3, two nodes on the stack and one entry seen, another node
        // would need a fourth entry.
        if (seen + stack.size() + 1 > count) {
            r_.fail(fmt::format("map at position {} has more nodes than its {} entries need", at, count));
            return;
        }
        stack.push_back({node, 0, static_cast<std::uint8_t>(n), kind == 1});
    };
    auto entry = [&](std::size_t node, std::size_t k) {
        std::string key = string(node + 4 + 8 * k);
        if (!r_.ok()) return;
        // Strictly rising keys also rule out duplicates, so the insertion at the end always adds
        // an element and seen keeps step with the size of the map.
        if (!m.empty() && !(m.rbegin()->first < key)) {
            r_.fail(fmt::format("map at position {} has keys out of order", at));
            return;
        }
        PropertyValue v = value_at(node + 48 + kArchivedValueSize * k, level + 1);
        m.emplace_hint(m.end(), std::move(key), std::move(v));
        ++seen;
    };

    enter(at + 4);
    while (!stack.empty() && r_.ok()) {
        Frame& f = stack.back();
        // Copied out because f refers into the stack, and enter() or pop_back() may leave that
        // reference dangling.
        const std::size_t node = f.node;
        if (!f.inner) {
            if (f.step == f.n) {
                stack.pop_back();
            } else {
                entry(node, f.step++);
            }
            continue;
        }
        // Steps 0 to 10 of an inner node: subtree k at step 2k, entry k at step 2k + 1.
        const unsigned step = f.step++;
        // Step 3 reads entry 1, while step 4 enters subtree 2 through the offset at 248 + 8 = 256.
        if (step % 2 == 1) {
            entry(node, step / 2);
            continue;
        }
        // Once the last subtree is reached the node has delivered all its entries. Leaving it on
        // the stack would break the rule that enter() counts on and could refuse valid maps.
        if (step == 10) stack.pop_back();
        const std::size_t field = node + 248 + 4 * (step / 2);
        const auto off = static_cast<std::int32_t>(r_.u32(field));
        if (r_.ok() && off != 1) enter(field);
    }
    // Catches a tree that ends early; one with too many nodes or entries is held back during the
    // walk or shows up here as a different total.
    if (r_.ok() && seen != count)
        r_.fail(fmt::format("map at position {} holds {} entries, not {}", at, seen, count));
    if (!r_.ok()) return {};
    return PropertyValue(std::move(m));
}

// pos is the value slot itself, whereas decode_archived_properties takes the position of a field
// that refers to a list.
CoreResult<PropertyValue> decode_archived_value(std::span<const std::uint8_t> archive, std::size_t pos) {
    ArchiveReader r(archive);
    PropertyValue v = ArchivedValueReader(r, archive.size()).value(pos);
    // Tested after the decode because a failed read gives an empty or partial value rather than
    // stopping the call.
    if (!r.ok()) return core_fail(r.error());
    return v;
}

CoreResult<PropertyList> decode_archived_properties(std::span<const std::uint8_t> archive,
                                                    std::size_t field_pos) {
    ArchiveReader r(archive);
    PropertyList props = ArchivedValueReader(r, archive.size()).properties(field_pos);
    if (!r.ok()) return core_fail(r.error());
    return props;
}

CoreResult<std::optional<std::string>> decode_archived_optional_string(std::span<const std::uint8_t> archive,
                                                                       std::size_t pos) {
    ArchiveReader r(archive);
    auto s = ArchivedValueReader(r, archive.size()).optional_string(pos);
    if (!r.ok()) return core_fail(r.error());
    return s;
}

}  // namespace pelmanor
