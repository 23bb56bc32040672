/*
 * Turns the catalog's sections (interned names with the id counters, index and constraint
 * definitions, statistics) into archives, and the archives into the records of one catalog page,
 * and reads them back. Each serializer works bottom-up: it first appends out-of-line data and
 * keeps the positions, then reserves fixed-size elements and fills them in, then puts the root
 * last, because the readers look for the root at the end. encode_catalog_records builds the
 * records, fill_catalog_page inserts them in slot order, and read_catalog_page undoes both.
 * Offsets and strides are written out separately in the writing and reading functions, so a layout
 * change has to be made on both sides.
 */
#include "core/storage/catalog.h"

#include <numeric>

#include "core/storage/archive.h"
#include "core/storage/page.h"
#include "core/storage/section_record.h"

namespace pelmanor {

namespace {

using Bytes = std::vector<std::uint8_t>;
using StringData = ArchiveWriter::StringData;

// Appends the 8-byte root list (after alignment to 4) and closes the archive.
CoreResult<Bytes> finish_list(ArchiveWriter& w, std::size_t start, std::size_t count) {
    // The padding has to come before the reserve: nothing may follow the root, since read_list
    // finds it by counting back kStoredVecSize bytes from the end.
    w.pad_to(4);
    const std::size_t root = w.reserve(kStoredVecSize);
    w.put_vec(root, start, count);
    return std::move(w).finish();
}

// A list whose elements are K strings each: every element's long strings, then the elements.
template <std::size_t K, typename Def, typename Fields>
CoreResult<Bytes> serialize_string_elements(std::span<const Def> defs, Fields fields) {
    // Two passes are needed because a string field refers to text that must already have a
    // position. Appending texts between elements would also break the fixed stride that read_list
    // relies on.
    ArchiveWriter w;
    std::vector<StringData> data;
    data.reserve(defs.size() * K);
    for (const Def& d : defs) {
        for (std::string_view s : fields(d)) {
            auto sd = w.string_data(s);
            if (!sd) return core_fail(std::move(sd.error()));
            data.push_back(*sd);
        }
    }
    w.pad_to(4);
    // One contiguous block for the whole list, which may be zero bytes long. The start position is
    // still valid to hand to finish_list with a count of 0.
    const std::size_t start = w.reserve(defs.size() * K * kStoredStringSize);
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const auto f = fields(defs[i]);
        for (std::size_t k = 0; k < K; ++k) {
            // The same running index i * K + k selects both the saved text position and the field.
            // With K = 3 and 8-byte string fields, field 1 of element 2 has index 7 and lies 56
            // bytes after start, which is 2 * 24 + 8.
            w.put_string(start + (i * K + k) * kStoredStringSize, f[k], data[i * K + k]);
        }
    }
    return finish_list(w, start, defs.size());
}

// Reads a list section: root StoredVec at the end, elements of elem_size bytes.
template <typename Def, typename ReadElem>
CoreResult<std::vector<Def>> read_list(std::span<const std::uint8_t> archive, std::size_t elem_size,
                                       ReadElem read) {
    // The reader remembers its first failure, so the steps below need no check of their own. The
    // loop stops at a failure and the single test at the end discards whatever was gathered up to
    // then.
    ArchiveReader r(archive);
    const std::size_t root = r.root(kStoredVecSize);
    const auto range = r.vec(root, elem_size);
    std::vector<Def> out;
    out.reserve(range.count);
    for (std::size_t i = 0; i < range.count && r.ok(); ++i)
        out.push_back(read(r, range.start + i * elem_size));
    if (!r.ok()) return core_fail(r.error());
    return out;
}

// ---- statistics ----

constexpr std::size_t kStatsRootSize = 64;
// Kind byte at 0, then a bool at 1, a string field at 4, or an 8-byte number at 8. The kinds
// overlap, so the kind byte decides which bytes mean anything.
constexpr std::size_t kStatsValueSize = 24;
// Key string at 0, node count at 8, average degree at 16.
constexpr std::size_t kLabelEntrySize = 24;
// Key string at 0, then the edge, source and target counts at 8, 16 and 24.
constexpr std::size_t kEdgeTypeEntrySize = 32;
// Key string at 0 and two counts at 8 and 16, then three optional parts whose tags are at 24
// (histogram), 56 (min) and 88 (max). Each part's data starts 8 bytes after its tag, so max ends
// at 96 + 24 = 120.
constexpr std::size_t kPropertyEntrySize = 120;

// A string is the one kind with out-of-line data. The other kinds get an empty StringData, which
// put_stats_value ignores, so callers can treat every value alike.
CoreResult<StringData> stats_value_data(ArchiveWriter& w, const StatsSectionValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return w.string_data(*s);
    return StringData{};
}

// The kind byte is the index of the variant's active alternative, so the order bool, int64,
// double, string is part of the stored format. Reordering the variant would change the meaning of
// existing data.
void put_stats_value(ArchiveWriter& w, std::size_t at, const StatsSectionValue& v, StringData sd) {
    w.put_u8(at, static_cast<std::uint8_t>(v.index()));
    switch (v.index()) {
        case 0: w.put_u8(at + 1, std::get<bool>(v) ? 1 : 0); break;
        case 1: w.put_u64(at + 8, static_cast<std::uint64_t>(std::get<std::int64_t>(v))); break;
        case 2: w.put_f64(at + 8, std::get<double>(v)); break;  // the u32 at 16 stays 0
        default: w.put_string(at + 4, std::get<std::string>(v), sd); break;
    }
}

// Mirrors put_stats_value case by case. After a failure the returned value is a mere placeholder,
// and read_statistics drops the result once it sees that the reader has failed.
StatsSectionValue read_stats_value(ArchiveReader& r, std::size_t at) {
    switch (r.u8(at)) {
        case 0: {
            const std::uint8_t b = r.u8(at + 1);
            if (b > 1) r.fail("statistics value holds a boolean byte other than 0 or 1");
            return b == 1;
        }
        case 1: return r.i64(at + 8);
        case 2: return r.f64(at + 8);
        case 3: return r.string(at + 4);
        default: r.fail("unknown statistics value kind"); return false;
    }
}

// Accepting exactly 0 and 1 turns a damaged tag into an error instead of a silently present or
// absent part. A failed tag other than 1 also reads as absent, so the part behind it is not read.
bool read_option_tag(ArchiveReader& r, std::size_t at) {
    const std::uint8_t tag = r.u8(at);
    if (tag > 1) r.fail("option tag other than 0 or 1");
    return tag == 1;
}

// Where a table ended up, kept until the root is written. An empty table has no bytes in the
// archive and is described by three zeros.
struct MapField {
    std::size_t ctrl = 0, len = 0, capacity = 0;
};

// Writes one stored hash table: out-of-line data of the occupied slots in slot order (key bytes, then
// what `ool` writes for the value), the entries (slot capacity-1 first), then the control bytes.
template <typename V, typename Ool, typename Put>
CoreResult<MapField> write_map(ArchiveWriter& w, const std::vector<std::pair<std::string, V>>& entries,
                               std::size_t entry_size, Ool ool, Put put) {
    // Nothing is appended for an empty table; put_map_field recognizes it later by its zero
    // length.
    if (entries.empty()) return MapField{};
    std::vector<std::string_view> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(e.first);
    // The plan fixes the capacity, the slot of each key and the control bytes. The keys are views
    // into entries, so entries must stay unchanged while they are in use.
    const StoredMapPlan plan = plan_stored_map(keys);

    // Inverts slot_of so that the table can be walked by slot; SIZE_MAX marks a free slot. The
    // walk order decides where out-of-line data lands in the archive, so it follows the slots and
    // not the input order.
    std::vector<std::size_t> entry_at(plan.capacity, SIZE_MAX);
    for (std::size_t i = 0; i < entries.size(); ++i) entry_at[plan.slot_of[i]] = i;
    using State = typename std::invoke_result_t<Ool, ArchiveWriter&, const V&>::value_type;
    // Both vectors are indexed by entry, not by slot, so the filling loop below can go through the
    // entries in input order.
    std::vector<StringData> key_data(entries.size());
    std::vector<State> states(entries.size());
    for (std::size_t slot = 0; slot < plan.capacity; ++slot) {
        const std::size_t i = entry_at[slot];
        if (i == SIZE_MAX) continue;
        auto kd = w.string_data(entries[i].first);
        if (!kd) return core_fail(std::move(kd.error()));
        key_data[i] = *kd;
        auto st = ool(w, entries[i].second);
        if (!st) return core_fail(std::move(st.error()));
        states[i] = std::move(*st);
    }
    // Entries hold 8-byte numbers. The padding must follow the out-of-line data, which can end at
    // any position.
    w.pad_to(8);
    // The entries are laid out backwards from the control bytes, which must follow them without a
    // gap, as the position of every entry is computed from ctrl. With 4 slots of 24 bytes, ctrl is
    // 96 bytes after the start of this block, slot 0 lies at 72 and slot 3 at 0.
    w.reserve(plan.capacity * entry_size);
    const std::size_t ctrl = w.pos();
    w.append(plan.ctrl);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The + 1 is there because an entry ends where the one of the slot before it begins, and
        // slot 0 ends at ctrl itself.
        const std::size_t at = ctrl - (plan.slot_of[i] + 1) * entry_size;
        w.put_string(at, entries[i].first, key_data[i]);
        put(w, at, entries[i].second, states[i]);
    }
    return MapField{ctrl, entries.size(), plan.capacity};
}

// A table without entries has no control bytes to point at, so it needs its own form of the field.
void put_map_field(ArchiveWriter& w, std::size_t at, const MapField& m) {
    if (m.len == 0) {
        w.put_empty_map(at);
    } else {
        w.put_map(at, m.ctrl, m.len, m.capacity);
    }
}

// Visits the occupied slots of a stored table (control byte below 0x80) until its count is reached.
template <typename V, typename ReadValue>
std::vector<std::pair<std::string, V>> read_map(ArchiveReader& r, std::size_t field, std::size_t entry_size,
                                                ReadValue read) {
    // Entries come out in slot order, which need not be the order they had in the vector given to
    // write_map.
    std::vector<std::pair<std::string, V>> out;
    const auto m = r.map(field, entry_size);
    // Three bounds: the capacity keeps the walk within the table, the count ends it early once
    // every entry is found, and a reader failure stops it at once.
    for (std::size_t slot = 0; slot < m.capacity && out.size() < m.len && r.ok(); ++slot) {
        if (r.u8(m.ctrl + slot) >= 0x80) continue;
        const std::size_t at = m.ctrl - (slot + 1) * entry_size;
        std::string key = r.string(at);
        V value = read(r, at);
        out.emplace_back(std::move(key), std::move(value));
    }
    // Reaching the last slot with too few entries means that the count and the control bytes
    // disagree. The test for ok keeps an earlier failure from being reported as this one.
    if (r.ok() && out.size() < m.len) r.fail("hash table holds fewer entries than its count");
    return out;
}

// Carries positions from property_ool, which runs before the table's entries exist, to
// put_property, which fills them in. Members for absent parts keep their defaults and are not
// looked at.
struct PropertyState {
    std::size_t bounds_start = 0;
    StringData min, max;
};

// Appends what a property entry refers to: the texts of the histogram bounds, then the array of
// bounds, then the texts of min and max. The min and max values themselves live inside the entry.
CoreResult<PropertyState> property_ool(ArchiveWriter& w, const StatsSection::Property& p) {
    PropertyState st;
    if (p.histogram) {
        const auto& bounds = p.histogram->bounds;
        std::vector<StringData> data;
        data.reserve(bounds.size());
        for (const auto& b : bounds) {
            auto sd = stats_value_data(w, b);
            if (!sd) return core_fail(std::move(sd.error()));
            data.push_back(*sd);
        }
        // The texts must all be out before the array is reserved, or they would split it.
        // Alignment to 8 serves the number at offset 8 of each 24-byte value.
        w.pad_to(8);
        st.bounds_start = w.reserve(bounds.size() * kStatsValueSize);
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            put_stats_value(w, st.bounds_start + i * kStatsValueSize, bounds[i], data[i]);
        }
    }
    if (p.min) {
        auto sd = stats_value_data(w, *p.min);
        if (!sd) return core_fail(std::move(sd.error()));
        st.min = *sd;
    }
    if (p.max) {
        auto sd = stats_value_data(w, *p.max);
        if (!sd) return core_fail(std::move(sd.error()));
        st.max = *sd;
    }
    return st;
}

// Writes tags for present parts and nothing for absent ones, so it depends on reserved bytes being
// zero: an untouched tag then reads back as absent.
void put_property(ArchiveWriter& w, std::size_t at, const StatsSection::Property& p,
                  const PropertyState& st) {
    w.put_u64(at + 8, p.non_null_count);
    w.put_u64(at + 16, p.distinct_count);
    if (p.histogram) {
        w.put_u8(at + 24, 1);
        w.put_vec(at + 32, st.bounds_start, p.histogram->bounds.size());
        w.put_f64(at + 40, p.histogram->rows_per_bucket);
        w.put_u64(at + 48, p.histogram->distinct_count);
    }
    if (p.min) {
        w.put_u8(at + 56, 1);
        put_stats_value(w, at + 64, *p.min, st.min);
    }
    if (p.max) {
        w.put_u8(at + 88, 1);
        put_stats_value(w, at + 96, *p.max, st.max);
    }
}

// Uses the offsets of put_property. An optional part is read just when its tag is 1, so the bytes
// of an absent part are not interpreted.
StatsSection::Property read_property(ArchiveReader& r, std::size_t at) {
    StatsSection::Property p;
    p.non_null_count = r.u64(at + 8);
    p.distinct_count = r.u64(at + 16);
    if (read_option_tag(r, at + 24)) {
        StatsSection::Histogram h;
        const auto range = r.vec(at + 32, kStatsValueSize);
        h.bounds.reserve(range.count);
        for (std::size_t i = 0; i < range.count && r.ok(); ++i) {
            h.bounds.push_back(read_stats_value(r, range.start + i * kStatsValueSize));
        }
        h.rows_per_bucket = r.f64(at + 40);
        h.distinct_count = r.u64(at + 48);
        p.histogram = std::move(h);
    }
    if (read_option_tag(r, at + 56)) p.min = read_stats_value(r, at + 64);
    if (read_option_tag(r, at + 88)) p.max = read_stats_value(r, at + 96);
    return p;
}

// For tables whose values fit entirely in their entries. It still returns a StringData because
// write_map derives its per-entry state type from this result; the matching put functions take
// that argument and leave it unnamed.
CoreResult<StringData> no_ool(ArchiveWriter&, const auto&) {
    return StringData{};
}

}  // namespace

// The 24-byte root holds the name list at 0 and the two next ids at 8 and 16, hence the alignment
// to 8 instead of the 4 that a bare list needs. The names keep their order, so a name's position
// survives a round trip.
CoreResult<Bytes> serialize_interner_section(std::span<const std::string> names, std::uint64_t next_node_id,
                                             std::uint64_t next_edge_id) {
    ArchiveWriter w;
    auto start = write_string_list(w, names);
    if (!start) return core_fail(std::move(start.error()));
    w.pad_to(8);
    const std::size_t root = w.reserve(24);
    w.put_vec(root, *start, names.size());
    w.put_u64(root + 8, next_node_id);
    w.put_u64(root + 16, next_edge_id);
    return std::move(w).finish();
}

// The order of the array is the stored order: read_index_definitions expects name, label and key
// at 0, 8 and 16.
CoreResult<Bytes> serialize_index_definitions(std::span<const IndexDefinition> defs) {
    return serialize_string_elements<3>(defs, [](const IndexDefinition& d) {
        return std::array<std::string_view, 3>{d.name, d.label, d.key};
    });
}

// Four strings make a 32-byte element, read back in this same order.
CoreResult<Bytes> serialize_constraint_definitions(std::span<const ConstraintDefinition> defs) {
    return serialize_string_elements<4>(defs, [](const ConstraintDefinition& d) {
        return std::array<std::string_view, 4>{d.name, d.target, d.keys, d.kind};
    });
}

// An element takes 73 bytes: strings at 0, 8, 16 and 32, the dimension at 24, four parameters from
// 40 and the flag at 72. The stride of 80 keeps the 8-byte numbers of every following element
// aligned.
CoreResult<Bytes> serialize_vector_definitions(std::span<const VectorIndexDefinition> defs) {
    constexpr std::size_t kElem = 80;
    ArchiveWriter w;
    std::vector<StringData> data;
    data.reserve(defs.size() * 4);
    for (const auto& d : defs) {
        // This order fixes the meaning of the indexes into data further down, where definition i
        // owns four places from i * 4. The key of definition 2 is data[10], and similarity comes
        // fourth although its field lies after the dimension.
        for (std::string_view s : {std::string_view(d.name), std::string_view(d.label),
                                   std::string_view(d.key), std::string_view(d.similarity)}) {
            auto sd = w.string_data(s);
            if (!sd) return core_fail(std::move(sd.error()));
            data.push_back(*sd);
        }
    }
    w.pad_to(8);
    const std::size_t start = w.reserve(defs.size() * kElem);
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const auto& d = defs[i];
        const std::size_t at = start + i * kElem;
        w.put_string(at, d.name, data[i * 4]);
        w.put_string(at + 8, d.label, data[i * 4 + 1]);
        w.put_string(at + 16, d.key, data[i * 4 + 2]);
        w.put_u64(at + 24, d.dimension);
        w.put_string(at + 32, d.similarity, data[i * 4 + 3]);
        for (std::size_t k = 0; k < 4; ++k) w.put_u64(at + 40 + 8 * k, d.params[k]);
        w.put_u8(at + 72, d.quantization ? 1 : 0);
    }
    return finish_list(w, start, defs.size());
}

// Each element refers to two further string lists, so those lists are written in full first and
// their start positions remembered in Refs. The list lengths are not kept, as they are taken from
// defs again when the elements are filled in.
CoreResult<Bytes> serialize_fulltext_definitions(std::span<const FulltextIndexDefinition> defs) {
    constexpr std::size_t kElem = 32;
    struct Refs {
        StringData name, analyzer;
        std::size_t labels = 0, keys = 0;
    };
    ArchiveWriter w;
    std::vector<Refs> refs(defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
        auto name = w.string_data(defs[i].name);
        if (!name) return core_fail(std::move(name.error()));
        auto labels = write_string_list(w, defs[i].labels);
        if (!labels) return core_fail(std::move(labels.error()));
        auto keys = write_string_list(w, defs[i].keys);
        if (!keys) return core_fail(std::move(keys.error()));
        auto analyzer = w.string_data(defs[i].analyzer);
        if (!analyzer) return core_fail(std::move(analyzer.error()));
        refs[i] = Refs{*name, *analyzer, *labels, *keys};
    }
    // Elements consist of string and list fields alone, without 8-byte numbers, so 4 is enough
    // here.
    w.pad_to(4);
    const std::size_t start = w.reserve(defs.size() * kElem);
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const std::size_t at = start + i * kElem;
        w.put_string(at, defs[i].name, refs[i].name);
        w.put_vec(at + 8, refs[i].labels, defs[i].labels.size());
        w.put_vec(at + 16, refs[i].keys, defs[i].keys.size());
        w.put_string(at + 24, defs[i].analyzer, refs[i].analyzer);
    }
    return finish_list(w, start, defs.size());
}

// The three tables are written one after the other, each complete with its control bytes, before
// the root that points to them. The first failure ends the work and no partial archive is
// returned.
CoreResult<Bytes> serialize_statistics(const StatsSection& s) {
    ArchiveWriter w;
    auto labels = write_map(w, s.label_stats, kLabelEntrySize, no_ool<StatsSection::Label>,
                            [](ArchiveWriter& w, std::size_t at, const StatsSection::Label& v, StringData) {
                                w.put_u64(at + 8, v.node_count);
                                w.put_f64(at + 16, v.average_degree);
                            });
    if (!labels) return core_fail(std::move(labels.error()));
    auto types = write_map(w, s.edge_type_stats, kEdgeTypeEntrySize, no_ool<StatsSection::EdgeType>,
                           [](ArchiveWriter& w, std::size_t at, const StatsSection::EdgeType& v, StringData) {
                               w.put_u64(at + 8, v.edge_count);
                               w.put_u64(at + 16, v.distinct_sources);
                               w.put_u64(at + 24, v.distinct_targets);
                           });
    if (!types) return core_fail(std::move(types.error()));
    auto props = write_map(w, s.property_stats, kPropertyEntrySize, property_ool, put_property);
    if (!props) return core_fail(std::move(props.error()));
    w.pad_to(8);
    // Root layout: node and edge counts at 0 and 8, the three 12-byte table fields at 16, 28 and
    // 40, and the generation at 56. The fields end at 52, and the 4 unused bytes after them keep
    // the generation aligned to 8.
    const std::size_t root = w.reserve(kStatsRootSize);
    w.put_u64(root, s.node_count);
    w.put_u64(root + 8, s.edge_count);
    put_map_field(w, root + 16, *labels);
    put_map_field(w, root + 28, *types);
    put_map_field(w, root + 40, *props);
    w.put_u64(root + 56, s.generation);
    return std::move(w).finish();
}

// Reads the 24-byte root of serialize_interner_section. The ids are fetched even after a failed
// name, which does no harm because the check before the return rejects the whole section.
CoreResult<InternerSection> read_interner_section(std::span<const std::uint8_t> archive) {
    ArchiveReader r(archive);
    const std::size_t root = r.root(24);
    const auto range = r.vec(root, kStoredStringSize);
    InternerSection out;
    out.names.reserve(range.count);
    for (std::size_t i = 0; i < range.count && r.ok(); ++i)
        out.names.push_back(r.string(range.start + 8 * i));
    out.next_node_id = r.u64(root + 8);
    out.next_edge_id = r.u64(root + 16);
    if (!r.ok()) return core_fail(r.error());
    return out;
}

CoreResult<std::vector<IndexDefinition>> read_index_definitions(std::span<const std::uint8_t> archive) {
    return read_list<IndexDefinition>(archive, 24, [](ArchiveReader& r, std::size_t at) {
        // Braced initializers are evaluated left to right, so when several fields are bad, the
        // failure recorded first is that of the leftmost one.
        return IndexDefinition{r.string(at), r.string(at + 8), r.string(at + 16)};
    });
}

CoreResult<std::vector<ConstraintDefinition>> read_constraint_definitions(
    std::span<const std::uint8_t> archive) {
    return read_list<ConstraintDefinition>(archive, 32, [](ArchiveReader& r, std::size_t at) {
        return ConstraintDefinition{r.string(at), r.string(at + 8), r.string(at + 16), r.string(at + 24)};
    });
}

CoreResult<std::vector<VectorIndexDefinition>> read_vector_definitions(
    std::span<const std::uint8_t> archive) {
    return read_list<VectorIndexDefinition>(archive, 80, [](ArchiveReader& r, std::size_t at) {
        VectorIndexDefinition d;
        d.name = r.string(at);
        d.label = r.string(at + 8);
        d.key = r.string(at + 16);
        d.dimension = r.u64(at + 24);
        d.similarity = r.string(at + 32);
        for (std::size_t k = 0; k < 4; ++k) d.params[k] = r.u64(at + 40 + 8 * k);
        // The flag is checked like an option tag: any byte above 1 rejects the whole list and is
        // not taken as true.
        const std::uint8_t q = r.u8(at + 72);
        if (q > 1) r.fail("quantization flag other than 0 or 1");
        d.quantization = q == 1;
        return d;
    });
}

CoreResult<std::vector<FulltextIndexDefinition>> read_fulltext_definitions(
    std::span<const std::uint8_t> archive) {
    // Reads a nested string list through the same reader as the outer list, so a failure inside it
    // also ends the outer loop and fails the section.
    auto read_strings = [](ArchiveReader& r, std::size_t field) {
        std::vector<std::string> out;
        const auto range = r.vec(field, kStoredStringSize);
        out.reserve(range.count);
        for (std::size_t i = 0; i < range.count && r.ok(); ++i) out.push_back(r.string(range.start + 8 * i));
        return out;
    };
    return read_list<FulltextIndexDefinition>(archive, 32, [&](ArchiveReader& r, std::size_t at) {
        FulltextIndexDefinition d;
        d.name = r.string(at);
        d.labels = read_strings(r, at + 8);
        d.keys = read_strings(r, at + 16);
        d.analyzer = r.string(at + 24);
        return d;
    });
}

// An empty archive is a success without statistics, which differs from an error: it must be
// handled before the reader asks for a 64-byte root that is not there.
CoreResult<std::optional<StatsSection>> read_statistics(std::span<const std::uint8_t> archive) {
    if (archive.empty()) return std::optional<StatsSection>{};
    ArchiveReader r(archive);
    const std::size_t root = r.root(kStatsRootSize);
    StatsSection s;
    s.node_count = r.u64(root);
    s.edge_count = r.u64(root + 8);
    s.generation = r.u64(root + 56);
    s.label_stats =
        read_map<StatsSection::Label>(r, root + 16, kLabelEntrySize, [](ArchiveReader& r, std::size_t at) {
            return StatsSection::Label{r.u64(at + 8), r.f64(at + 16)};
        });
    s.edge_type_stats = read_map<StatsSection::EdgeType>(
        r, root + 28, kEdgeTypeEntrySize, [](ArchiveReader& r, std::size_t at) {
            return StatsSection::EdgeType{r.u64(at + 8), r.u64(at + 16), r.u64(at + 24)};
        });
    s.property_stats = read_map<StatsSection::Property>(r, root + 40, kPropertyEntrySize, read_property);
    if (!r.ok()) return core_fail(r.error());
    return std::optional<StatsSection>(std::move(s));
}

// ---- the catalog page ----

CoreResult<CatalogRecords> encode_catalog_records(const CatalogContents& c) {
    CatalogRecords rec;
    // Stores the encoded archive at the index equal to its slot number, so the order of the calls
    // does not affect the layout. On failure the record is left as it was.
    auto put = [&](CatalogSlot slot, CoreResult<Bytes> archive) -> CoreResult<void> {
        if (!archive) return core_fail(std::move(archive.error()));
        rec[static_cast<std::size_t>(slot)] = SectionRecord::encode(*archive);
        return {};
    };
    if (auto r = put(
            CatalogSlot::Interner,
            serialize_interner_section(c.interner.names, c.interner.next_node_id, c.interner.next_edge_id));
        !r) {
        return core_fail(std::move(r.error()));
    }
    // The interner record is held against the limit for a single record before the other sections
    // are serialized, so the error gives its own size and not a total for the page.
    if (rec[0].size() > kMaxRecordSize)
        return core_fail(CoreError::record_too_large(rec[0].size(), kMaxRecordSize));
    // Every element is evaluated when the array is built, so all seven sections are serialized
    // even if an early one fails. The loop then returns the first failure in this order.
    const CoreResult<void> steps[] = {
        put(CatalogSlot::PropertyIndexes, serialize_index_definitions(c.property_indexes)),
        put(CatalogSlot::Constraints, serialize_constraint_definitions(c.constraints)),
        put(CatalogSlot::EdgeIndexes, serialize_index_definitions(c.edge_indexes)),
        put(CatalogSlot::VectorIndexes, serialize_vector_definitions(c.vector_indexes)),
        put(CatalogSlot::FulltextIndexes, serialize_fulltext_definitions(c.fulltext_indexes)),
        put(CatalogSlot::PointIndexes, serialize_index_definitions(c.point_indexes)),
        put(CatalogSlot::TextIndexes, serialize_index_definitions(c.text_indexes)),
    };
    for (const auto& s : steps) {
        if (!s) return core_fail(s.error());
    }

    Bytes& stats = rec[static_cast<std::size_t>(CatalogSlot::Statistics)];
    // Starts from a record holding just the kPlain byte, which stands for no statistics. The slot
    // thus has a record in either case.
    stats = Bytes{SectionRecord::kPlain};
    if (c.statistics) {
        // Statistics are derived and recomputed on request: rather than fail every later checkpoint,
        // statistics that cannot be stored are left out.
        // Whether they fit is asked of the page itself, which knows its own layout and alignment.
        if (auto a = serialize_statistics(*c.statistics); a) stats = SectionRecord::encode(*a);
        // The other records must be in place by now, because the question is whether the page
        // holds them together with the statistics. If they do not fit even without statistics,
        // that surfaces later, when fill_catalog_page inserts them.
        if (!catalog_records_fit(rec)) stats = Bytes{SectionRecord::kPlain};
    }
    return rec;
}

// Expects an initialized page without records: slots are told apart by number alone, so record n
// has to become slot n. A failed insert leaves the earlier records on the page.
CoreResult<void> fill_catalog_page(Page page, const CatalogRecords& records) {
    for (const Bytes& r : records) {
        auto slot = page.insert(r);
        if (!slot) return core_fail(std::move(slot.error()));
    }
    return {};
}

// Tries the real insertion on a throwaway page, so slot overhead and alignment count exactly as
// they will later. The error carries the sum of the record sizes in place of the failed insert's
// own error.
CoreResult<void> catalog_records_fit(const CatalogRecords& records) {
    std::vector<std::uint8_t> scratch(PAGE_SIZE, 0);
    Page page(scratch.data(), 0);
    init_page_header(page, PageType::Catalog);
    if (fill_catalog_page(page, records)) return {};
    std::uint64_t total = 0;
    for (const Bytes& r : records) total += r.size();
    return core_fail(CoreError::record_too_large(total, kMaxRecordSize));
}

CoreResult<CatalogContents> read_catalog_page(PageView page) {
    // A page without slots lacks even the interner record, which is treated as there being no
    // catalog page.
    if (page.slot_count() == 0) return core_fail(CoreError::page_not_found(page.page_no()));
    CatalogContents c;
    {
        // Slot 0 is mandatory: unlike the later sections, it is not skipped when tombstoned or
        // empty, and any failure to read or decode it fails the whole catalog.
        auto bytes = page.read(0);
        if (!bytes) return core_fail(std::move(bytes.error()));
        auto archive = SectionRecord::decode(*bytes);
        if (!archive) return core_fail(std::move(archive.error()));
        auto interner = read_interner_section(*archive);
        if (!interner) return core_fail(std::move(interner.error()));
        c.interner = std::move(*interner);
    }
    for (std::uint16_t k = 1; k < kCatalogSlotCount; ++k) {
        // A page may have fewer slots than there are sections; the sections beyond its last slot
        // keep their default, empty contents.
        if (k >= page.slot_count()) break;
        auto entry = page.slot(k);
        if (!entry) return core_fail(std::move(entry.error()));
        // The slot entry is looked at before the record is read, so a deleted section counts as
        // empty and not as a read error.
        if (entry->tombstoned()) continue;
        auto bytes = page.read(k);
        if (!bytes) return core_fail(std::move(bytes.error()));
        auto archive = SectionRecord::decode(*bytes);
        if (!archive) return core_fail(std::move(archive.error()));
        // No archive means no contents. Without this the list readers would be asked for a root in
        // zero bytes, and one empty section would fail the page.
        if (archive->empty()) continue;

        CoreResult<void> step;
        // Reduces results of different types to one outcome: a success moves into the catalog, a
        // failure lands in step, which starts out as success for each slot and is checked after
        // the switch. Sections whose failure is tolerated bypass it.
        auto take = [&step](auto result, auto& into) {
            if (result) {
                into = std::move(*result);
            } else {
                step = core_fail(std::move(result.error()));
            }
        };
        switch (static_cast<CatalogSlot>(k)) {
            case CatalogSlot::PropertyIndexes:
                take(read_index_definitions(*archive), c.property_indexes);
                break;
            case CatalogSlot::Statistics:
                // Unreadable statistics are simply absent.
                if (auto s = read_statistics(*archive); s) c.statistics = std::move(*s);
                break;
            case CatalogSlot::Constraints: take(read_constraint_definitions(*archive), c.constraints); break;
            case CatalogSlot::EdgeIndexes:
                // An unreadable edge-index list leaves the list empty.
                if (auto d = read_index_definitions(*archive); d) c.edge_indexes = std::move(*d);
                break;
            case CatalogSlot::VectorIndexes: take(read_vector_definitions(*archive), c.vector_indexes); break;
            case CatalogSlot::FulltextIndexes:
                take(read_fulltext_definitions(*archive), c.fulltext_indexes);
                break;
            case CatalogSlot::PointIndexes: take(read_index_definitions(*archive), c.point_indexes); break;
            case CatalogSlot::TextIndexes: take(read_index_definitions(*archive), c.text_indexes); break;
            case CatalogSlot::Interner: break;
        }
        if (!step) return core_fail(std::move(step.error()));
    }
    return c;
}

}  // namespace pelmanor
