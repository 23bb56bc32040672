#pragma once
// The compact property block of every node and full edge: self-describing entries (key id and value
// in the narrowest encoding), scanned front to back. The same bytes are stored in the data file.
//
// Every reader is bounds-checked: a damaged block never causes a read outside its bytes. Operations
// on a live block treat malformed bytes as "no such entry"; blocks read from disk are checked whole
// with validate() first.

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <new>
#include <vector>

#include "core/graph/core_error.h"
#include "core/graph/prop_bytes.h"
#include "core/graph/property_value.h"

#include "core/graph/types.h"

namespace pelmanor {

class Interner;
class PropertyKeyRegistry;


class CompactProps {
  public:
    PropBytes bytes;
    std::uint16_t count = 0;

    static constexpr std::size_t kMaxEntries = 65535;

    bool empty() const noexcept { return count == 0; }

    // The value stored under the key; no value when absent.
    OptValue get(InternId key) const;
    bool contains(InternId key) const;
    // Stores the value (a Null too) at the end of the block; returns the value it replaced.
    // A new key needs count < kMaxEntries (callers bound the block size before growing it).
    OptValue insert(InternId key, const PropertyValue& value);
    // Cuts the entry out; returns its value, or no value when the key was absent.
    OptValue remove(InternId key);
    // The text of a String entry, borrowed from the block; none for another kind or invalid UTF-8.
    std::optional<std::string_view> get_str(InternId key) const;

    // What find_int found under a key.
    enum class IntLookup : std::uint8_t {
        Absent,  // no entry under the key
        Int,     // an integer, stored into the out-parameter
        Other,   // another kind of value, or bytes too damaged to tell (get() decides)
    };
    // Reads an integer entry in place, without building a value: the lookup of hot scans. Entries before
    // the key are stepped over by their fixed sizes where they have one.
    IntLookup find_int(InternId key, std::int64_t& out) const noexcept;
    // The same for a String entry: its text, borrowed from the block, stored into the out-parameter when
    // it is valid UTF-8 (IntLookup::Int then stands for "found"); Other for another kind or invalid text.
    IntLookup find_text(InternId key, std::string_view& out) const noexcept;
    // The same without the UTF-8 check: the bytes of a String entry as they are stored, for callers that
    // only compare them with texts they know (a text equal to a valid one is valid).
    IntLookup find_text_bytes(InternId key, std::string_view& out) const noexcept;
    // The same for a Float entry: its value, widened to double when stored in single precision
    // (IntLookup::Int then stands for "found").
    IntLookup find_float(InternId key, double& out) const noexcept;

    // What find_numbers found under one key.
    struct Number {
        IntLookup at = IntLookup::Absent;  // Int when the value is a number, in `integer` or in `real`
        bool is_float = false;
        std::int64_t integer = 0;
        double real = 0;
    };
    // find_int and find_float for several keys in one walk of the block: found[i] for keys[i] (the spans of
    // one length). A value of another kind, or bytes too damaged to walk, give Other.
    void find_numbers(std::span<const InternId> keys, std::span<Number> found) const noexcept;
    // The same for one key, stopping at its entry: the read of one property whose kind is not known
    // beforehand, in one seek.
    Number find_number(InternId key) const noexcept;

    // Checks that the bytes hold exactly `count` well-formed entries with distinct keys, valid UTF-8
    // text and nesting no deeper than kMaxValueDepth. Fails with InvalidFormat.
    CoreResult<void> validate() const;

    // Appends one entry in the narrowest encoding; the caller adjusts the count.
    static void encode_entry(PropBytes& out, InternId key, const PropertyValue& value);
    // Appends an element encoding (list elements and map values), recursively.
    static void encode_element(PropBytes& out, const PropertyValue& value);
    // The number of bytes encode_entry would append.
    static std::size_t entry_size(InternId key, const PropertyValue& value);

    // Reading steps over raw bytes; each advances pos and fails (no value / false) on malformed input.
    static std::optional<PropertyValue> decode_value(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                                     std::uint8_t tag, std::uint8_t width_code,
                                                     int depth = 0);
    static bool skip_value(std::span<const std::uint8_t> bytes, std::size_t& pos, std::uint8_t tag,
                           std::uint8_t width_code, int depth = 0);
    // Inline: every entry read goes through it, and a call returning the optional through memory stalls
    // its caller.
    static std::optional<std::uint32_t> read_uint(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                                  std::uint8_t key_width_code) {
        const std::size_t width = key_width_code == 0 ? 1 : key_width_code == 1 ? 2 : 4;
        if (pos > bytes.size() || bytes.size() - pos < width) return std::nullopt;
        const std::uint8_t* p = bytes.data() + pos;
        pos += width;
        // Little-endian, as the block is written.
        if (width == 1) return p[0];
        if (width == 2) {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    friend bool operator==(const CompactProps&, const CompactProps&) = default;

  private:
    friend class NumberReader;

    static constexpr std::uint8_t kIntTag = 3;
    static constexpr std::uint8_t kFloatTag = 4;
    static constexpr std::uint8_t kStringTag = 5;

    // Where the entry under the key stands: Int when found (its header into `header`, the offset of its
    // value into `pos`), Absent, or Other for bytes too damaged to walk.
    IntLookup seek(InternId key, std::uint8_t& header, std::size_t& pos) const noexcept;
    // Steps over the entries front to back, calling at(header, key, pos) with pos at each entry's value
    // until it returns true (then Int); Absent when every entry was stepped over, Other for bytes too
    // damaged to walk.
    template <typename AtEntry>
    IntLookup walk(const AtEntry& at) const noexcept;
};

static_assert(sizeof(CompactProps) == 24);

template <typename AtEntry>
[[gnu::always_inline]] inline CompactProps::IntLookup CompactProps::walk(const AtEntry& at_entry) const noexcept {
    // An entry is a header byte (tag in bits 0-3, key width code in bits 4-5, value width code in bits 6-7),
    // the key in 1, 2 or 4 bytes, then the value.
    const std::uint8_t* const p = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t pos = 0;
    for (std::uint32_t left = count; left > 0; --left) {
        if (pos >= size) return IntLookup::Other;
        const std::uint8_t header = p[pos++];
        const unsigned key_code = (header >> 4) & 3u;
        const std::size_t key_bytes = key_code == 0 ? 1 : key_code == 1 ? 2 : 4;
        if (size - pos < key_bytes) return IntLookup::Other;
        // Little-endian, as stored; read at its own width, so that the compare does not wait on a value
        // put together byte by byte.
        std::uint32_t k = 0;
        if (key_code == 0) {
            k = p[pos];
        } else if (key_code == 1) {
            std::uint16_t k16;
            std::memcpy(&k16, p + pos, 2);
            k = k16;
        } else {
            std::memcpy(&k, p + pos, 4);
        }
        pos += key_bytes;
        const unsigned tag = header & 0x0Fu;
        const unsigned width = header >> 6;
        if (at_entry(header, k, pos)) return IntLookup::Int;
        // Tags: 0-2 null and booleans, 3 integer, 4 float, 5 string, 9-10 temporal, 11-12 points; the rest vary.
        std::size_t skip = 0;
        switch (tag) {
            case 0: case 1: case 2: case 14: case 15: break;
            case 3: skip = std::size_t{1} << width; break;
            case 4: skip = width == 0 ? 4 : 8; break;
            case 5: {
                if (size - pos < 4) return IntLookup::Other;
                std::uint32_t len;
                std::memcpy(&len, p + pos, 4);
                skip = std::size_t{4} + len;
                break;
            }
            case 9: case 10: skip = 8; break;
            case 11: skip = 20; break;
            case 12: skip = 28; break;
            default:
                if (!skip_value(bytes, pos, static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(width)))
                    return IntLookup::Other;
                continue;
        }
        if (size - pos < skip) return IntLookup::Other;
        pos += skip;
    }
    return IntLookup::Absent;
}

inline CompactProps::IntLookup CompactProps::seek(InternId key, std::uint8_t& found, std::size_t& at) const noexcept {
    return walk([&](std::uint8_t header, std::uint32_t k, std::size_t pos) {
        if (k != key) return false;
        found = header;
        at = pos;
        return true;
    });
}

// An integer entry's value of the given width code (1, 2, 4 or 8 bytes), little-endian; the caller has
// checked that the bytes are there.
[[gnu::always_inline]] inline std::int64_t read_stored_int(const std::uint8_t* at, unsigned width) noexcept {
    switch (width) {
        case 0: return static_cast<std::int8_t>(at[0]);
        case 1: {
            std::int16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        case 2: {
            std::int32_t v;
            std::memcpy(&v, at, 4);
            return v;
        }
        default: {
            std::int64_t v;
            std::memcpy(&v, at, 8);
            return v;
        }
    }
}

[[gnu::always_inline]] inline void CompactProps::find_numbers(std::span<const InternId> keys, std::span<Number> found) const noexcept {
    for (Number& n : found) n = Number{};
    const std::uint8_t* const p = bytes.data();
    const std::size_t size = bytes.size();
    const IntLookup walked = walk([&](std::uint8_t header, std::uint32_t k, std::size_t pos) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // The first entry under the key answers, as for the one-key lookups (damaged bytes may hold more).
            if (keys[i] != k || found[i].at != IntLookup::Absent) continue;
            Number& n = found[i];
            n.at = IntLookup::Other;
            const unsigned tag = header & 0x0Fu;
            const unsigned width = header >> 6;
            if (tag == kIntTag) {
                if (size - pos < (std::size_t{1} << width)) break;
                n.at = IntLookup::Int;
                n.integer = read_stored_int(p + pos, width);
            } else if (tag == kFloatTag) {
                if (width == 0) {
                    if (size - pos < 4) break;
                    float f;
                    std::memcpy(&f, p + pos, 4);
                    n.real = static_cast<double>(f);
                } else {
                    if (size - pos < 8) break;
                    std::memcpy(&n.real, p + pos, 8);
                }
                n.at = IntLookup::Int;
                n.is_float = true;
            }
            break;
        }
        return false;
    });
    // Keys past the damage are unknown, not absent.
    if (walked == IntLookup::Other)
        for (Number& n : found)
            if (n.at == IntLookup::Absent) n.at = IntLookup::Other;
}

inline CompactProps::Number CompactProps::find_number(InternId key) const noexcept {
    Number n;
    std::uint8_t header = 0;
    std::size_t pos = 0;
    n.at = seek(key, header, pos);
    if (n.at != IntLookup::Int) return n;
    const unsigned tag = header & 0x0Fu;
    const unsigned width = header >> 6;
    const std::uint8_t* const p = bytes.data();
    const std::size_t left = bytes.size() - pos;
    if (tag == kIntTag) {
        if (left < (std::size_t{1} << width)) {
            n.at = IntLookup::Other;
            return n;
        }
        n.integer = read_stored_int(p + pos, width);
        return n;
    }
    if (tag == kFloatTag && left >= (width == 0 ? 4u : 8u)) {
        if (width == 0) {
            float f;
            std::memcpy(&f, p + pos, 4);
            n.real = static_cast<double>(f);
        } else {
            std::memcpy(&n.real, p + pos, 8);
        }
        n.is_float = true;
        return n;
    }
    n.at = IntLookup::Other;
    return n;
}

inline CompactProps::IntLookup CompactProps::find_int(InternId key, std::int64_t& out) const noexcept {
    std::uint8_t header = 0;
    std::size_t pos = 0;
    const IntLookup at = seek(key, header, pos);
    if (at != IntLookup::Int) return at;
    if ((header & 0x0Fu) != kIntTag) return IntLookup::Other;
    const unsigned width = header >> 6;
    const std::uint8_t* const p = bytes.data();
    const std::size_t n = std::size_t{1} << width;
    if (bytes.size() - pos < n) return IntLookup::Other;
    out = read_stored_int(p + pos, width);
    return IntLookup::Int;
}

inline CompactProps::IntLookup CompactProps::find_float(InternId key, double& out) const noexcept {
    std::uint8_t header = 0;
    std::size_t pos = 0;
    const IntLookup at = seek(key, header, pos);
    if (at != IntLookup::Int) return at;
    if ((header & 0x0Fu) != kFloatTag) return IntLookup::Other;
    const std::uint8_t* const p = bytes.data();
    if ((header >> 6) == 0) {
        if (bytes.size() - pos < 4) return IntLookup::Other;
        float f;
        std::memcpy(&f, p + pos, 4);
        out = static_cast<double>(f);
    } else {
        if (bytes.size() - pos < 8) return IntLookup::Other;
        std::memcpy(&out, p + pos, 8);
    }
    return IntLookup::Int;
}

// Reads the numbers under a few keys from many blocks, as find_numbers does, faster where the blocks share one
// layout, as the blocks one loader wrote mostly do: the same entries in the same order, each value of one
// fixed size. The layout of the last block walked is kept, and a block whose count, size, entry headers and
// keys are those of the kept one holds its values at the same offsets (each entry's header fixes the size
// of its key and value, so the next entry starts where it did), so it is read there without a walk. A
// reader keeps state: one per thread.
class NumberReader {
  public:
    explicit NumberReader(std::vector<InternId> keys) : keys_(std::move(keys)), places_(keys_.size()) {}

    std::span<const InternId> keys() const noexcept { return keys_; }

    // found[i] for keys()[i].
    [[gnu::always_inline]] void read(const CompactProps& block, std::span<CompactProps::Number> found) {
        if (!matches(block)) [[unlikely]] {
            walk_and_keep(block, found);
            return;
        }
        const std::uint8_t* const p = block.bytes.data();
        for (std::size_t i = 0; i < places_.size(); ++i) found[i] = number_at(p, places_[i]);
    }

  private:
    [[gnu::noinline]] void walk_and_keep(const CompactProps& block, std::span<CompactProps::Number> found) {
        block.find_numbers(keys_, found);
        keep(block);
    }

    static constexpr std::size_t kMaxEntries = 8;  // a block of more entries is always walked

    struct Entry {
        std::uint32_t offset = 0;  // of the header byte
        std::uint32_t key = 0;
        std::uint8_t header = 0;
    };
    // Where a key's value stands in the kept layout.
    struct Place {
        std::uint32_t offset = 0;
        std::uint8_t header = 0;
        bool present = false;
    };

    [[gnu::always_inline]] bool matches(const CompactProps& block) const noexcept {
        if (!kept_ || block.count != count_ || block.bytes.size() != size_) return false;
        const std::uint8_t* const p = block.bytes.data();
        if (masked_) {
            // The headers and keys lie in the first 16 bytes, read as two words (the block has at least 8).
            std::uint64_t lo;
            std::uint64_t hi;
            std::memcpy(&lo, p, 8);
            std::memcpy(&hi, p + high_offset_, 8);
            return ((lo & low_mask_) == low_bytes_) & ((hi & high_mask_) == high_bytes_);
        }
        for (std::size_t j = 0; j < count_; ++j) {
            const Entry& e = entries_[j];
            if (p[e.offset] != e.header) return false;
            // The header matched, so the key has the kept width.
            std::uint32_t k = 0;
            switch ((e.header >> 4) & 3u) {
                case 0: k = p[e.offset + 1]; break;
                case 1: {
                    std::uint16_t k16;
                    std::memcpy(&k16, p + e.offset + 1, 2);
                    k = k16;
                    break;
                }
                default: std::memcpy(&k, p + e.offset + 1, 4); break;
            }
            if (k != e.key) return false;
        }
        return true;
    }

    // The layout of the block, kept when every entry's value has a fixed size.
    void keep(const CompactProps& block) noexcept {
        kept_ = false;
        if (block.count > kMaxEntries) return;
        std::size_t n = 0;
        bool fixed = true;
        const CompactProps::IntLookup walked = block.walk([&](std::uint8_t header, std::uint32_t k, std::size_t pos) {
            switch (header & 0x0Fu) {
                case 0: case 1: case 2: case 3: case 4: case 9: case 10: case 11: case 12: case 14: case 15: break;
                default: fixed = false; return true;
            }
            const unsigned key_code = (header >> 4) & 3u;
            const std::size_t key_bytes = key_code == 0 ? 1 : key_code == 1 ? 2 : 4;
            entries_[n++] = Entry{static_cast<std::uint32_t>(pos - key_bytes - 1), k, header};
            return false;
        });
        if (!fixed || walked != CompactProps::IntLookup::Absent || n != block.count) return;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            places_[i] = Place{};
            for (std::size_t j = 0; j < n; ++j) {
                if (entries_[j].key != keys_[i]) continue;
                const unsigned key_code = (entries_[j].header >> 4) & 3u;
                const std::size_t key_bytes = key_code == 0 ? 1 : key_code == 1 ? 2 : 4;
                places_[i] = Place{static_cast<std::uint32_t>(entries_[j].offset + 1 + key_bytes), entries_[j].header, true};
                break;
            }
        }
        count_ = block.count;
        size_ = block.bytes.size();
        kept_ = true;
        // The bytes of the headers and keys as two masked words, where they all lie in the first 16 bytes of
        // a block of at least 8: the first word at the start, the second ending where the last key ends.
        std::size_t layout_end = 0;
        for (std::size_t j = 0; j < n; ++j) layout_end = std::max(layout_end, key_end(entries_[j]));
        masked_ = size_ >= 8 && layout_end <= 16;
        if (!masked_) return;
        high_offset_ = layout_end > 8 ? layout_end - 8 : 0;
        std::array<std::uint8_t, 16> mask{};
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t b = entries_[j].offset; b < key_end(entries_[j]); ++b) mask[b] = 0xFF;
        const std::uint8_t* const p = block.bytes.data();
        const auto word = [](const std::uint8_t* at) {
            std::uint64_t w;
            std::memcpy(&w, at, 8);
            return w;
        };
        low_mask_ = word(mask.data());
        high_mask_ = word(mask.data() + high_offset_);
        low_bytes_ = word(p) & low_mask_;
        high_bytes_ = word(p + high_offset_) & high_mask_;
    }

    // Where an entry's key ends: after its header byte and the key's 1, 2 or 4 bytes.
    static std::size_t key_end(const Entry& e) noexcept {
        const unsigned key_code = (e.header >> 4) & 3u;
        return e.offset + 1 + (key_code == 0 ? 1 : key_code == 1 ? 2 : 4);
    }

    static CompactProps::Number number_at(const std::uint8_t* p, const Place& place) noexcept {
        CompactProps::Number n;
        if (!place.present) return n;
        const unsigned tag = place.header & 0x0Fu;
        const unsigned width = place.header >> 6;
        p += place.offset;
        if (tag == CompactProps::kIntTag) {
            n.at = CompactProps::IntLookup::Int;
            switch (width) {
                case 0: n.integer = static_cast<std::int8_t>(p[0]); break;
                case 1: {
                    std::int16_t v;
                    std::memcpy(&v, p, 2);
                    n.integer = v;
                    break;
                }
                case 2: {
                    std::int32_t v;
                    std::memcpy(&v, p, 4);
                    n.integer = v;
                    break;
                }
                default: std::memcpy(&n.integer, p, 8); break;
            }
        } else if (tag == CompactProps::kFloatTag) {
            n.at = CompactProps::IntLookup::Int;
            n.is_float = true;
            if (width == 0) {
                float f;
                std::memcpy(&f, p, 4);
                n.real = static_cast<double>(f);
            } else {
                std::memcpy(&n.real, p, 8);
            }
        } else {
            n.at = CompactProps::IntLookup::Other;
        }
        return n;
    }

    std::vector<InternId> keys_;
    std::vector<Place> places_;
    std::array<Entry, kMaxEntries> entries_{};
    std::size_t count_ = 0;
    std::size_t size_ = 0;
    bool kept_ = false;
    // The kept layout's headers and keys as masked words (see keep).
    bool masked_ = false;
    std::size_t high_offset_ = 0;
    std::uint64_t low_mask_ = 0;
    std::uint64_t low_bytes_ = 0;
    std::uint64_t high_mask_ = 0;
    std::uint64_t high_bytes_ = 0;
};

// Builds a block from values that arrive one at a time, without a property map: each value is encoded
// as it comes under its key's name, finish_order() orders the entries the way a property map holds them
// (names ascending byte-wise, the last of equal names kept), and build() writes them under the ids the
// caller found for the names. The bytes are those encode_compact_props gives for the equal map. Kept and
// reused by a caller that builds many blocks: clear() keeps the memory.
class CompactPropsBuilder {
  public:
    struct Entry {
        std::string_view name;             // borrowed from the caller until build()
        InternId id = ~InternId{0};        // the key's id, set by the caller before build()
        std::uint32_t begin = 0;           // the value's element encoding in the scratch bytes
        std::uint32_t end = 0;
    };

    void clear() noexcept {
        entries_.clear();
        values_.clear();
        added_.clear();
        ordered_ = false;
        refilling_ = false;
        resolved_by_ = nullptr;
        bad_text_.reset();
    }
    // Starts a record whose names are those of the last one, added in the same order (for a caller that
    // can tell, like the bulk writer, which sees the same name objects again): the entries keep their
    // names, order and ids, and each add only encodes its value into the entry its name had; the names
    // given to the adds are not read. False, with the builder cleared, when the last record was not
    // ordered by finish_order(). The adds must then come exactly as last time: a refill with fewer or
    // more adds is refused by build().
    bool refill() noexcept {
        if (!ordered_) {
            clear();
            return false;
        }
        values_.clear();
        bad_text_.reset();
        refilling_ = true;
        next_ = 0;
        return true;
    }
    // Whether every entry of a refill got its value (true when not refilling).
    bool refill_complete() const noexcept { return !refilling_ || next_ == added_.size(); }

    // The ids of the names `owner` resolved for the last record built from these names (the names
    // before the keys, such as labels or an edge type; the entries keep theirs), so that a refill need
    // not resolve them again. Null when not refilling, or resolved by another owner or not at all.
    const std::vector<InternId>* resolved_first(const void* owner) const noexcept {
        return refilling_ && resolved_by_ == owner && refill_complete() ? &first_ids_ : nullptr;
    }
    // Called by a resolver before it sets the entries' ids anew: what was resolved before no longer holds.
    void forget_resolved() noexcept { resolved_by_ = nullptr; }
    // Runs after the record was stored, so it never fails: without memory for the ids, nothing is
    // remembered and the next record resolves its names afresh.
    void mark_resolved(const void* owner, std::span<const InternId> first_ids) noexcept {
        if (refilling_ && resolved_by_ == owner) return;
        resolved_by_ = nullptr;
        try {
            first_ids_.assign(first_ids.begin(), first_ids.end());
        } catch (const std::bad_alloc&) {
            return;
        }
        resolved_by_ = owner;
    }
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }

    void add_null(std::string_view name);
    void add_bool(std::string_view name, bool value);
    void add_int(std::string_view name, std::int64_t value);
    void add_float(std::string_view name, double value);
    // A text that is not well-formed UTF-8 is taken all the same, and build() refuses the record as
    // check_property_text would (so does a value of add_value holding one).
    void add_string(std::string_view name, std::string_view text);
    // Any kind, lists and maps included.
    void add_value(std::string_view name, const PropertyValue& value);

    // Orders the entries by name and drops all but the last added of equal names.
    void finish_order();
    std::span<Entry> entries() noexcept { return entries_; }
    std::span<const Entry> entries() const noexcept { return entries_; }
    // The value of an entry, decoded back (for diagnostics and tests).
    PropertyValue value_of(const Entry& entry) const;

    // The block of the entries in their present order, each under its id. Fails with RecordTooLarge
    // when there are more entries than a block can count, and with SerializationError when an add
    // brought text that is not UTF-8.
    CoreResult<void> build(CompactProps& out) const;

  private:
    Entry& begin_entry(std::string_view name, std::uint8_t header);

    std::vector<Entry> entries_;
    std::vector<std::uint8_t> values_;
    // For each add since clear(), in add order: the index of its entry once ordered.
    std::vector<std::uint32_t> added_;
    bool ordered_ = false;
    bool refilling_ = false;
    std::size_t next_ = 0;
    const void* resolved_by_ = nullptr;
    std::vector<InternId> first_ids_;
    // Where an add past the refilled entries writes.
    Entry spill_;
    // The refusal of the first add since clear() or refill() whose text is not UTF-8.
    std::optional<CoreError> bad_text_;
};

// A walk over a block in entry order. The block must outlive the cursor.
class PropsCursor {
  public:
    explicit PropsCursor(const CompactProps& block) : bytes_(block.bytes), left_(block.count) {}

    // The next entry; nothing once the entries or the bytes are used up (or the rest is malformed).
    std::optional<std::pair<InternId, PropertyValue>> next_entry();
    // The next entry whose value is Bool, Int, Float or String, passing over the others.
    std::optional<std::pair<InternId, PropertyValue>> next_scalar();
    // The next entry's key and the kind of its value, the value stepped over without being built.
    std::optional<std::pair<InternId, PropertyKind>> next_kind();

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::uint32_t left_ = 0;
};

// The same walk, giving each key's name (a fresh copy) from the interner.
class NamedPropsCursor {
  public:
    NamedPropsCursor(const CompactProps& block, const Interner& interner)
        : inner_(block), interner_(interner) {}
    std::optional<std::pair<std::string, PropertyValue>> next();

  private:
    PropsCursor inner_;
    const Interner& interner_;
};

// All (name, value) pairs of a block in entry order.
std::vector<std::pair<std::string, PropertyValue>> named_properties(const CompactProps& block,
                                                                    const Interner& interner);

// Refuses a value whose text a block could not give back: a String (also inside lists and maps) or a map
// key that is not well-formed UTF-8. Fails with SerializationError naming the key and where the text lies,
// e.g. "property `k` holds a list element: a string value that is not valid UTF-8".
CoreResult<void> check_property_text(std::string_view key, const PropertyValue& value);
CoreResult<void> check_property_texts(const PropertyValue::Map& map);

// Builds a block from a property map in key order, interning every key and entering it into the
// registry. Fails with RecordTooLarge when the map has more entries than a block can count, and as
// check_property_texts does before interning anything.
CoreResult<CompactProps> build_compact_props(Interner& interner, PropertyKeyRegistry& registry,
                                             const PropertyValue::Map& map);
// The same block keyed by the ids `key_id` gives for each name, in key order; interns nothing. Fails as
// check_property_texts does, with the ids of the keys before the refused one asked for already.
CoreResult<CompactProps> encode_compact_props(const PropertyValue::Map& map,
                                              const std::function<InternId(std::string_view)>& key_id);

}  // namespace pelmanor
