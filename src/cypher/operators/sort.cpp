#include "cypher/operators/sort.h"

#include <absl/container/flat_hash_map.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>

#include "core/graph/dense_id_map.h"
#include "core/graph/interner.h"
#include "core/graph/records.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/deadline.h"
#include "cypher/exec/drain.h"
#include "cypher/exec/morsel_cell.h"
#include "cypher/exec/parallel_reads.h"
#include "cypher/operators/node_filter.h"
#include "cypher/operators/slots.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_store.h"

namespace pelmanor {

namespace {

// An item that reads property `key` of the node in `slot`.
struct PropertyItem {
    std::size_t slot = 0;
    InternId key = 0;
};

// Every item qualified for the property paths, or none.
std::optional<std::vector<PropertyItem>> property_items(const std::vector<SortItem>& items,
                                                        const std::vector<Row>& rows, const GraphView& graph,
                                                        const Frame& frame) {
    std::vector<PropertyItem> out;
    for (const SortItem& item : items) {
        auto read = node_property_read(item.expr, graph, frame);
        if (!read) return std::nullopt;
        for (const Row& row : rows)
            if (row[read->slot].tag() != SlotTag::NodeRef) return std::nullopt;
        out.push_back(PropertyItem{read->slot, read->key});
    }
    return out;
}

Value key_value(const OptValue& stored) {
    return stored ? value_from_property(*stored) : Value();
}

// Every row index in stable order, or only the first `keep` when the order is a strict weak one.
template <typename Less>
std::vector<std::size_t> order_indices(std::size_t n, std::optional<std::size_t> keep, Less less) {
    // A selection or sort cut short by a stop is thrown away: sort_rows checks the deadline after it.
    if (keep && *keep < n) return first_in_stable_order(n, *keep, less, [] { return query_limit_reached(); });
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    stable_merge_sort(order, less, [] { return query_limit_reached(); });
    return order;
}

// Orders row indices by a row-major key table of n x m values.
std::vector<std::size_t> order_by_values(const std::vector<Value>& keys, const std::vector<SortItem>& items,
                                         std::size_t n, std::optional<std::size_t> keep) {
    const std::size_t m = items.size();
    if (keep && !std::all_of(keys.begin(), keys.end(), plain_order_kind)) keep.reset();
    return order_indices(n, keep, [&](std::size_t a, std::size_t b) {
        for (std::size_t i = 0; i < m; ++i) {
            const Ordering c = compare_for_order(keys[a * m + i], keys[b * m + i]);
            if (c == Ordering::Equal) continue;
            return items[i].ascending ? c == Ordering::Less : c == Ordering::Greater;
        }
        return false;
    });
}

// Orders row indices by integer keys, row-major: row r's keys start at ints[at(r) * items.size()].
// Integers are a strict weak order, so a limit keeps only the head.
template <typename At>
std::vector<std::size_t> order_by_integers(const std::vector<std::int64_t>& ints, const std::vector<SortItem>& items,
                                           std::size_t n, std::optional<std::size_t> keep, At at) {
    const std::size_t m = items.size();
    return order_indices(n, keep, [&](std::size_t a, std::size_t b) {
        const std::size_t ka = at(a) * m, kb = at(b) * m;
        for (std::size_t i = 0; i < m; ++i) {
            const std::int64_t x = ints[ka + i], y = ints[kb + i];
            if (x == y) continue;
            return items[i].ascending ? x < y : x > y;
        }
        return false;
    });
}

// The keys of items that are plain variables, row-major, when every row holds an integer in each of them
// (as sort keys of counts and ids usually do); none otherwise.
std::optional<std::vector<std::int64_t>> integer_variable_keys(const std::vector<SortItem>& items,
                                                               const std::vector<Row>& rows, const Frame& frame) {
    std::vector<std::size_t> slots;
    for (const SortItem& item : items) {
        const auto* var = item.expr.as<Expr::Variable>();
        if (var == nullptr) return std::nullopt;
        auto slot = frame_slot_of(frame, var->name);
        if (!slot) return std::nullopt;
        slots.push_back(*slot);
    }
    std::vector<std::int64_t> ints;
    ints.reserve(rows.size() * slots.size());
    for (const Row& row : rows) {
        for (std::size_t s : slots) {
            if (s >= row.size() || row[s].tag() != SlotTag::Integer) return std::nullopt;
            ints.push_back(row[s].as_int());
        }
    }
    return ints;
}


// A sort key read from a node record in place: absent (Null), an integer or a string viewed in the record.
struct StoredKey {
    enum class Kind : std::uint8_t { Null, Int, Str };
    Kind kind = Kind::Null;
    std::int64_t i = 0;
    std::string_view s;
};

// The keys of every node (row-major, nodes x keys) read from the view's records without building values,
// when each is absent, an integer or a string; none when the view keeps no record table or some key holds
// another kind. The views stay valid while the graph does not change.
std::optional<std::vector<StoredKey>> stored_keys(const GraphView& graph, std::span<const NodeId> nodes,
                                                  std::span<const InternId> keys) {
    const DenseIdMap<NodeRecord>* records = graph.node_records();
    if (records == nullptr) return std::nullopt;
    std::vector<StoredKey> out(nodes.size() * keys.size());
    std::size_t at = 0;
    for (NodeId id : nodes) {
        const NodeRecord* record = records->get(id);
        if (record == nullptr) return std::nullopt;
        for (InternId key : keys) {
            StoredKey& k = out[at++];
            switch (record->properties.find_int(key, k.i)) {
                case CompactProps::IntLookup::Absent: break;
                case CompactProps::IntLookup::Int: k.kind = StoredKey::Kind::Int; break;
                case CompactProps::IntLookup::Other: {
                    const std::optional<std::string_view> text = record->properties.get_str(key);
                    if (!text || stored_text_may_be_temporal(*text)) return std::nullopt;
                    k.kind = StoredKey::Kind::Str;
                    k.s = *text;
                    break;
                }
            }
        }
    }
    return out;
}

// The value order over stored keys: integers and strings among their own kind, different kinds by the
// rank of their kind (Null last).
class StoredKeyOrder {
  public:
    StoredKeyOrder()
        : null_rank_(value_order_rank(Value())),
          int_rank_(value_order_rank(Value::integer(0))),
          str_rank_(value_order_rank(Value::string(std::string()))) {}

    Ordering operator()(const StoredKey& a, const StoredKey& b) const {
        if (a.kind != b.kind) {
            const int ra = rank(a), rb = rank(b);
            return ra < rb ? Ordering::Less : ra > rb ? Ordering::Greater : Ordering::Equal;
        }
        switch (a.kind) {
            case StoredKey::Kind::Null: return Ordering::Equal;
            case StoredKey::Kind::Int: return a.i < b.i ? Ordering::Less : a.i > b.i ? Ordering::Greater : Ordering::Equal;
            case StoredKey::Kind::Str: {
                const int c = a.s.compare(b.s);
                return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal;
            }
        }
        return Ordering::Equal;
    }

    int rank_of(const StoredKey& k) const { return rank(k); }

  private:
    int rank(const StoredKey& k) const {
        return k.kind == StoredKey::Kind::Null ? null_rank_ : k.kind == StoredKey::Kind::Int ? int_rank_ : str_rank_;
    }
    int null_rank_;
    int int_rank_;
    int str_rank_;
};

// A full sort by stored keys whose first key is of one kind in every row: each row's first key is
// turned into an unsigned number whose order is the key's (an integer with its sign bit flipped, the first
// eight bytes of a text big-endian, zero-padded), and (number, row) pairs are sorted stably, the rows'
// full keys compared only where the numbers are equal. Equal texts have equal numbers and a text's number
// is never above that of a text it orders before, so the order is `less`'s. Equal numbers of integers, or
// of texts of equal length up to eight bytes, are equal first keys: `less_after(a, b, 1)` then orders by
// the keys after the first. None for a mixed first key.
template <typename LessAfter>
std::optional<std::vector<std::size_t>> order_by_major_key(const std::vector<StoredKey>& keys,
                                                           std::span<const std::size_t> node_of_row, std::size_t m,
                                                           bool ascending, LessAfter less_after) {
    const std::size_t n = node_of_row.size();
    if (n == 0) return std::nullopt;
    const StoredKey::Kind kind = keys[node_of_row[0] * m].kind;
    if (kind == StoredKey::Kind::Null) return std::nullopt;
    struct Entry {
        std::uint64_t major = 0;
        std::size_t row = 0;
        // Whether the number is the whole key: an integer, or a text of at most eight bytes, with its length.
        bool whole = false;
        std::uint8_t length = 0;
    };
    std::vector<Entry> entries(n);
    for (std::size_t r = 0; r < n; ++r) {
        const StoredKey& k = keys[node_of_row[r] * m];
        if (k.kind != kind) return std::nullopt;
        std::uint64_t major = 0;
        bool whole = true;
        std::uint8_t length = 0;
        if (kind == StoredKey::Kind::Int) {
            major = static_cast<std::uint64_t>(k.i) ^ (std::uint64_t{1} << 63);
        } else {
            for (std::size_t b = 0; b < 8; ++b)
                major = (major << 8) | (b < k.s.size() ? static_cast<std::uint8_t>(k.s[b]) : 0U);
            whole = k.s.size() <= 8;
            length = static_cast<std::uint8_t>(std::min<std::size_t>(k.s.size(), 8));
        }
        entries[r] = Entry{major, r, whole, length};
    }
    stable_merge_sort(entries, [&](const Entry& a, const Entry& b) {
        if (a.major != b.major) return ascending ? a.major < b.major : a.major > b.major;
        const bool equal_first = a.whole && b.whole && a.length == b.length;
        return less_after(a.row, b.row, equal_first ? 1 : 0);
    }, [] { return query_stop_requested(); });
    std::vector<std::size_t> order(n);
    for (std::size_t r = 0; r < n; ++r) order[r] = entries[r].row;
    return order;
}

thread_local bool stored_top_on = true;
thread_local std::uint64_t stored_top_answers = 0;

// Reads one key of a record in place; false when it holds a kind other than Integer or String (or bytes
// the in-place reads refuse). `text_first` remembers which kind the key held last, so a column of one
// kind is read with one walk of each block.
bool read_stored_key(const CompactProps& properties, InternId key, StoredKey& out, bool& text_first) {
    out = StoredKey{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool text = text_first != (attempt == 1);
        const CompactProps::IntLookup found =
            text ? properties.find_text(key, out.s) : properties.find_int(key, out.i);
        if (found == CompactProps::IntLookup::Absent) return true;
        if (found == CompactProps::IntLookup::Int) {
            if (text && stored_text_may_be_temporal(out.s)) return false;
            out.kind = text ? StoredKey::Kind::Str : StoredKey::Kind::Int;
            text_first = text;
            return true;
        }
    }
    return false;
}

// A row kept for the head, with its keys.
struct KeptRow {
    std::size_t row = 0;
    std::vector<StoredKey> keys;
};

// Inserts a candidate row into the head (at most `keep` rows, ordered) after every kept row it does not
// come before, so ties keep row order; `ordering(kept)` orders the candidate against a kept row and may
// refuse (set `refused`). False when refused.
template <typename Ordering_, typename Make>
bool insert_kept(std::vector<KeptRow>& top, std::size_t keep, Ordering_ ordering, const bool& refused, Make make) {
    if (top.size() == keep) {
        const Ordering against_last = ordering(top.back());
        if (refused) return false;
        if (against_last != Ordering::Less) return true;
    }
    std::size_t lo = 0, hi = top.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const Ordering c = ordering(top[mid]);
        if (refused) return false;
        if (c == Ordering::Less) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    std::optional<KeptRow> made = make();
    if (!made) return false;
    top.insert(top.begin() + static_cast<std::ptrdiff_t>(lo), std::move(*made));
    if (top.size() > keep) top.pop_back();
    return true;
}

// The order of key a against key b of item i, the item's direction applied.
Ordering order_keys(const StoredKeyOrder& compare, const std::vector<SortItem>& items, std::size_t i,
                    const StoredKey& a, const StoredKey& b) {
    const Ordering c = compare(a, b);
    if (c == Ordering::Equal || items[i].ascending) return c;
    return c == Ordering::Less ? Ordering::Greater : Ordering::Less;
}

// The head of rows [begin, end) in the stable order of their nodes' stored keys, read while they are
// compared: a row is measured against the last row kept, key by key, so most rows are turned away after
// reading one key and only the kept rows hold their keys. None when a key holds another kind than
// Integer or String, or a node has no record.
template <typename NodeAt>
CypherResult<std::optional<std::vector<KeptRow>>> head_of_range(const DenseIdMap<NodeRecord>& records,
                                                                std::size_t begin, std::size_t end, NodeAt node_at,
                                                                std::span<const InternId> keys,
                                                                const std::vector<SortItem>& items, std::size_t keep) {
    using Out = std::optional<std::vector<KeptRow>>;
    const std::size_t m = keys.size();
    const StoredKeyOrder compare;
    std::vector<KeptRow> top;
    top.reserve(keep + 1);
    std::vector<bool> text_first(m, false);
    std::vector<StoredKey> candidate(m);
    for (std::size_t r = begin; r < end; ++r) {
        if (r % kDeadlineCheckRows == kDeadlineCheckRows - 1) {
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        }
        if (r + kNodePrefetchDistance < end)
            prefetch_node_properties(records, node_at(r + kNodePrefetchDistance), node_at(r + kNodePrefetchDistance / 2));
        const NodeRecord* record = records.get(node_at(r));
        if (record == nullptr) return Out();
        std::size_t read = 0;
        bool refused = false;
        const auto read_next = [&] {
            bool hint = text_first[read];
            if (!read_stored_key(record->properties, keys[read], candidate[read], hint)) return false;
            text_first[read++] = hint;
            return true;
        };
        // The candidate's keys are read as the comparisons reach them.
        const auto ordering = [&](const KeptRow& kept) {
            for (std::size_t i = 0; i < m; ++i) {
                if (i == read && !read_next()) {
                    refused = true;
                    return Ordering::Equal;
                }
                const Ordering c = order_keys(compare, items, i, candidate[i], kept.keys[i]);
                if (c != Ordering::Equal) return c;
            }
            return Ordering::Equal;
        };
        const auto make = [&]() -> std::optional<KeptRow> {
            while (read < m)
                if (!read_next()) return std::nullopt;
            return KeptRow{r, candidate};
        };
        if (!insert_kept(top, keep, ordering, refused, make)) return Out();
    }
    return Out(std::move(top));
}

// Rows per parallel part of a head search.
constexpr std::size_t kHeadChunk = 65536;
// The head is kept as an ordered vector, each kept row inserted in place: past this many rows a full key
// sort costs less than the insertions.
constexpr std::size_t kStoredTopMaxKeep = 1024;

// The first `keep` rows in the stable order of their nodes' stored keys. Many rows are split in parts
// searched on the worker pool; the parts' heads are merged in row order, which gives the head of the
// whole (a row of the head is in the head of its part). None where a part's search declines.
template <typename NodeAt>
CypherResult<std::optional<std::vector<std::size_t>>> first_by_stored_keys(
    const GraphView& graph, std::size_t rows, NodeAt node_at,
    std::span<const InternId> keys, const std::vector<SortItem>& items, std::size_t keep) {
    using Out = std::optional<std::vector<std::size_t>>;
    const DenseIdMap<NodeRecord>* records = graph.node_records();
    if (records == nullptr || keep == 0 || keep > kStoredTopMaxKeep) return Out();
    const std::size_t parts = (rows + kHeadChunk - 1) / kHeadChunk;
    std::vector<KeptRow> top;
    if (parts < 2) {
        auto head = head_of_range(*records, 0, rows, node_at, keys, items, keep);
        if (!head) return cypher_fail(std::move(head.error()));
        if (!*head) return Out();
        top = std::move(**head);
    } else {
        struct Part {
            std::optional<std::vector<KeptRow>> head;
            std::optional<CypherError> error;
        };
        std::vector<Part> results(parts);
        std::atomic<bool> stop{false};
        const StatementLimits limits = statement_limits();
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts, 1), [&](const tbb::blocked_range<std::size_t>& range) {
            const WorkerLimitsScope scope(limits);
            for (std::size_t p = range.begin(); p != range.end(); ++p) {
                if (stop.load(std::memory_order_relaxed)) return;
                auto head = head_of_range(*records, p * kHeadChunk, std::min(rows, (p + 1) * kHeadChunk), node_at,
                                          keys, items, keep);
                if (!head) {
                    results[p].error = std::move(head.error());
                } else {
                    results[p].head = std::move(*head);
                }
                if (!head || !results[p].head) stop.store(true, std::memory_order_relaxed);
            }
        });
        for (Part& part : results)
            if (part.error) return cypher_fail(std::move(*part.error));
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        const StoredKeyOrder compare;
        const bool refused = false;
        for (Part& part : results) {
            if (!part.head) return Out();
            for (KeptRow& candidate : *part.head) {
                const auto ordering = [&](const KeptRow& kept) {
                    for (std::size_t i = 0; i < keys.size(); ++i) {
                        const Ordering c = order_keys(compare, items, i, candidate.keys[i], kept.keys[i]);
                        if (c != Ordering::Equal) return c;
                    }
                    return Ordering::Equal;
                };
                insert_kept(top, keep, ordering, refused, [&] { return std::optional<KeptRow>(std::move(candidate)); });
            }
        }
    }
    std::vector<std::size_t> order;
    order.reserve(top.size());
    for (const KeptRow& k : top) order.push_back(k.row);
    ++stored_top_answers;
    return Out(std::move(order));
}


thread_local bool key_array_on = true;
thread_local std::uint64_t key_array_sorts = 0;
thread_local std::uint64_t column_answers = 0;
thread_local std::uint64_t scan_sorts = 0;

// A sort key in compact form: its kind's rank in the value order and a number whose order within the kind
// is the key's (an integer with its sign bit flipped; the first eight bytes of a text, big-endian,
// zero-padded). A text also keeps its length, capped at kLongText for texts longer than eight bytes.
struct KeyWord {
    std::uint64_t number = 0;
    std::uint16_t rank = 0;
    std::uint8_t length = 0;
    bool text = false;
};
constexpr std::uint8_t kLongText = 9;

KeyWord key_word(const StoredKey& k, const StoredKeyOrder& ranks) {
    KeyWord w;
    w.rank = static_cast<std::uint16_t>(ranks.rank_of(k));
    if (k.kind == StoredKey::Kind::Int) {
        w.number = static_cast<std::uint64_t>(k.i) ^ (std::uint64_t{1} << 63);
    } else if (k.kind == StoredKey::Kind::Str) {
        for (std::size_t b = 0; b < 8; ++b)
            w.number = (w.number << 8) | (b < k.s.size() ? static_cast<std::uint8_t>(k.s[b]) : 0U);
        w.length = static_cast<std::uint8_t>(std::min<std::size_t>(k.s.size(), kLongText));
        w.text = true;
    }
    return w;
}

// A row's entry in the key array: its first two keys inline, the rest (if any) in a side table.
struct KeyEntry {
    KeyWord first;
    KeyWord second;
    std::uint32_t row = 0;
};

// A text longer than eight bytes, for the comparisons its leading bytes do not settle.
struct LongText {
    const char* data;
    std::size_t size;
};

// A cell of a column carried through a key-array sort: a stored property of the row's node that is not one
// of the sort keys, read with the keys (the text borrowed from the record).
struct CarriedCell {
    const char* text = nullptr;
    std::int64_t number = 0;
    std::uint32_t length = 0;
    ResultColumn::Cell kind = ResultColumn::Cell::Null;
};

// Sorted positions per part of the column build.
constexpr std::size_t kColumnBlock = 16384;

// Rows in the keys' order with ties in row order, from a compact key array: every row's keys are read
// once from its node's record, in parts on the worker pool, and (key, row) entries are sorted in parts and
// merged. The row breaks every tie, so the order is a strict total one and the result is the stable
// sort's. None when a key holds a kind other than Integer or String, or a node has no record.
// Carried columns (stored properties of the rows' nodes) are read with the keys and can be handed out in
// the sorted order as result columns: a carried key that is also a sort key comes out of its key word (an
// integer, a text of up to eight bytes) or the text the key already points at, the others out of cells read
// in node order, so the records are not visited again in the sorted order.
class KeyArraySort {
  public:
    // `node_of_row` empty: row r is node r.
    KeyArraySort(const DenseIdMap<NodeRecord>& records, std::span<const NodeId> nodes,
                 std::span<const std::size_t> node_of_row, std::span<const InternId> keys,
                 const std::vector<SortItem>& items, std::span<const InternId> carried = {})
        : records_(records), nodes_(nodes), node_of_row_(node_of_row), keys_(keys), items_(items),
          n_(node_of_row.empty() ? nodes.size() : node_of_row.size()), m_(keys.size()) {
        for (InternId key : carried) {
            const auto at = std::find(keys.begin(), keys.end(), key);
            if (at != keys.end()) {
                carried_.push_back(Carried{static_cast<std::size_t>(at - keys.begin()), 0});
            } else {
                carried_.push_back(Carried{kNotAKey, read_.size()});
                read_.push_back(key);
            }
        }
        null_rank_ = static_cast<std::uint16_t>(StoredKeyOrder().rank_of(StoredKey{}));
        first_ascending_ = items.empty() || items.front().ascending;
    }

    CypherResult<std::optional<std::vector<std::size_t>>> run() {
        using Out = std::optional<std::vector<std::size_t>>;
        auto sorted = sort();
        if (!sorted) return cypher_fail(std::move(sorted.error()));
        if (!*sorted) return Out();
        std::vector<std::size_t> order(n_);
        for (std::size_t r = 0; r < n_; ++r) order[r] = entries_[r].row;
        return Out(std::move(order));
    }

    // Sorts the entries; false when a key (or a carried cell) holds a kind the array does not order.
    CypherResult<bool> sort() {
        if (n_ >= std::numeric_limits<std::uint32_t>::max() || m_ == 0) return false;
        entries_.resize(n_);
        if (m_ > 2) rest_.resize(n_ * (m_ - 2));
        texts_ = std::make_unique_for_overwrite<LongText[]>(n_ * m_);
        if (!read_.empty()) cells_.resize(n_ * read_.size());
        const std::size_t parts = (n_ + kKeyArrayChunk - 1) / kKeyArrayChunk;
        std::atomic<bool> refused{false};
        for_parts(parts, [&](std::size_t p) {
            if (!refused.load(std::memory_order_relaxed) && !read_part(p)) refused.store(true, std::memory_order_relaxed);
        });
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        if (refused.load()) return false;
        const auto less = [this](const KeyEntry& a, const KeyEntry& b) { return this->less(a, b); };
        // The order is total, so an unstable sort of each part and merges of neighbouring parts give the
        // one order there is.
        for_parts(parts, [&](std::size_t p) {
            const auto [lo, hi] = bounds(p, kKeyArrayChunk);
            std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(lo),
                      entries_.begin() + static_cast<std::ptrdiff_t>(hi), less);
        });
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        std::vector<KeyEntry> merged(parts > 1 ? n_ : 0);
        for (std::size_t width = kKeyArrayChunk; width < n_; width *= 2) {
            const std::size_t pairs = (n_ + 2 * width - 1) / (2 * width);
            for_parts(pairs, [&](std::size_t p) {
                const std::size_t lo = p * 2 * width, mid = std::min(n_, lo + width), hi = std::min(n_, lo + 2 * width);
                const auto at = [&](std::size_t i) { return entries_.begin() + static_cast<std::ptrdiff_t>(i); };
                std::merge(at(lo), at(mid), at(mid), at(hi), merged.begin() + static_cast<std::ptrdiff_t>(lo), less);
            });
            if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            entries_.swap(merged);
        }
        ++key_array_sorts;
        return true;
    }

    // The carried columns in the sorted order, after sort(): built in blocks of positions on the worker
    // pool, each block's texts in a buffer of its own, joined in block order.
    CypherResult<ResultColumns> columns() {
        ResultColumns out;
        out.rows = n_;
        out.columns.resize(carried_.size());
        for (ResultColumn& column : out.columns) {
            column.cells.resize(n_);
            column.words.resize(n_);
            column.lengths.resize(n_);
        }
        const std::size_t blocks = (n_ + kColumnBlock - 1) / kColumnBlock;
        std::vector<std::string> block_bytes(blocks * carried_.size());
        for_parts(blocks, [&](std::size_t b) { fill_block(b, out, std::span(block_bytes).subspan(b * carried_.size(), carried_.size())); });
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        // Each block's texts start where the blocks before it end.
        std::vector<std::size_t> base(block_bytes.size(), 0);
        for (std::size_t j = 0; j < carried_.size(); ++j) {
            std::size_t total = 0;
            for (std::size_t b = 0; b < blocks; ++b) {
                base[b * carried_.size() + j] = total;
                total += block_bytes[b * carried_.size() + j].size();
            }
            out.columns[j].bytes.reserve(total);
            for (std::size_t b = 0; b < blocks; ++b) out.columns[j].bytes += block_bytes[b * carried_.size() + j];
        }
        for_parts(blocks, [&](std::size_t b) {
            const auto [lo, hi] = bounds(b, kColumnBlock);
            for (std::size_t j = 0; j < carried_.size(); ++j) {
                ResultColumn& column = out.columns[j];
                const auto shift = static_cast<std::int64_t>(base[b * carried_.size() + j]);
                if (shift == 0) continue;
                for (std::size_t k = lo; k < hi; ++k)
                    if (column.cells[k] == ResultColumn::Cell::String) column.words[k] += shift;
            }
        });
        if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
        return out;
    }

  private:
    static constexpr std::size_t kNotAKey = std::numeric_limits<std::size_t>::max();

    // A carried column: the sort key it is, or its place among the keys read for carrying alone.
    struct Carried {
        std::size_t key = kNotAKey;
        std::size_t read = 0;
    };

    std::pair<std::size_t, std::size_t> bounds(std::size_t p, std::size_t width) const {
        return {p * width, std::min(n_, (p + 1) * width)};
    }

    NodeId node_at(std::size_t r) const { return nodes_[node_of_row_.empty() ? r : node_of_row_[r]]; }

    const KeyWord& word(const KeyEntry& e, std::size_t i) const {
        return i == 0 ? e.first : i == 1 ? e.second : rest_[e.row * (m_ - 2) + i - 2];
    }

    // Calls body(p) for every part p, on the worker pool when there are several; a part not yet started
    // once the statement has to stop is skipped (the caller's deadline check then reports it).
    template <typename Body>
    void for_parts(std::size_t parts, Body body) {
        if (parts < 2) {
            if (parts == 1) body(0);
            return;
        }
        const StatementLimits limits = statement_limits();
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, parts, 1), [&](const tbb::blocked_range<std::size_t>& range) {
            const WorkerLimitsScope scope(limits);
            for (std::size_t p = range.begin(); p != range.end(); ++p) {
                if (query_limit_reached()) return;
                body(p);
            }
        });
    }

    // Reads the keys (and the cells carried alone) of the rows of part p; false when one is refused.
    bool read_part(std::size_t p) {
        const auto [lo, hi] = bounds(p, kKeyArrayChunk);
        const StoredKeyOrder ranks;
        std::vector<bool> text_first(m_ + read_.size(), false);
        StoredKey k;
        for (std::size_t r = lo; r < hi; ++r) {
            if (r + kNodePrefetchDistance < hi)
                prefetch_node_properties(records_, node_at(r + kNodePrefetchDistance),
                                         node_at(r + kNodePrefetchDistance / 2));
            const NodeRecord* record = records_.get(node_at(r));
            if (record == nullptr) return false;
            KeyEntry& e = entries_[r];
            e.row = static_cast<std::uint32_t>(r);
            for (std::size_t i = 0; i < m_; ++i) {
                bool hint = text_first[i];
                if (!read_stored_key(record->properties, keys_[i], k, hint)) return false;
                // Result columns count a text's bytes in 32 bits.
                if (!carried_.empty() && k.s.size() > std::numeric_limits<std::uint32_t>::max()) return false;
                text_first[i] = hint;
                const KeyWord w = key_word(k, ranks);
                if (w.length == kLongText) texts_[r * m_ + i] = LongText{k.s.data(), k.s.size()};
                (i == 0 ? e.first : i == 1 ? e.second : rest_[r * (m_ - 2) + i - 2]) = w;
            }
            for (std::size_t j = 0; j < read_.size(); ++j) {
                CarriedCell& cell = cells_[r * read_.size() + j];
                bool hint = text_first[m_ + j];
                if (!read_stored_key(record->properties, read_[j], k, hint)) {
                    // A column (not a key) also carries floats and booleans.
                    const OptValue stored = record->properties.get(read_[j]);
                    if (!stored) return false;
                    if (stored->kind() == PropertyKind::Float) {
                        cell = CarriedCell{nullptr, std::bit_cast<std::int64_t>(stored->as_float()), 0, ResultColumn::Cell::Float};
                    } else if (stored->kind() == PropertyKind::Bool) {
                        cell = CarriedCell{nullptr, stored->as_bool() ? 1 : 0, 0, ResultColumn::Cell::Boolean};
                    } else {
                        return false;
                    }
                    continue;
                }
                text_first[m_ + j] = hint;
                if (k.s.size() > std::numeric_limits<std::uint32_t>::max()) return false;
                switch (k.kind) {
                    case StoredKey::Kind::Null: cell = CarriedCell{}; break;
                    case StoredKey::Kind::Int: cell = CarriedCell{nullptr, k.i, 0, ResultColumn::Cell::Integer}; break;
                    case StoredKey::Kind::Str:
                        cell = CarriedCell{k.s.data(), 0, static_cast<std::uint32_t>(k.s.size()), ResultColumn::Cell::String};
                        break;
                }
            }
        }
        return true;
    }

    // Fills the sorted positions of block b into the columns, the texts appended to `bytes` (one buffer per
    // column) with the words holding their offsets there.
    void fill_block(std::size_t b, ResultColumns& out, std::span<std::string> bytes) const {
        const auto [lo, hi] = bounds(b, kColumnBlock);
        const std::size_t c = read_.size();
        for (std::size_t k = lo; k < hi; ++k) {
            if (c != 0 && k + kNodePrefetchDistance < hi)
                __builtin_prefetch(&cells_[entries_[k + kNodePrefetchDistance].row * c]);
            const KeyEntry& e = entries_[k];
            for (std::size_t j = 0; j < carried_.size(); ++j) {
                ResultColumn& column = out.columns[j];
                std::string& buffer = bytes[j];
                const Carried& from = carried_[j];
                std::string_view text;
                if (from.key != kNotAKey) {
                    const KeyWord& w = word(e, from.key);
                    if (!w.text) {
                        const bool null = w.rank == null_rank_;
                        column.cells[k] = null ? ResultColumn::Cell::Null : ResultColumn::Cell::Integer;
                        column.words[k] = null ? 0 : static_cast<std::int64_t>(w.number ^ (std::uint64_t{1} << 63));
                        continue;
                    }
                    if (w.length == kLongText) {
                        const LongText& t = texts_[e.row * m_ + from.key];
                        text = std::string_view(t.data, t.size);
                    } else {
                        // A short text is its key word's leading bytes.
                        char inline_bytes[8];
                        for (std::size_t i = 0; i < 8; ++i)
                            inline_bytes[i] = static_cast<char>(static_cast<std::uint8_t>(w.number >> (8 * (7 - i))));
                        column.cells[k] = ResultColumn::Cell::String;
                        column.words[k] = static_cast<std::int64_t>(buffer.size());
                        column.lengths[k] = w.length;
                        buffer.append(inline_bytes, w.length);
                        continue;
                    }
                } else {
                    const CarriedCell& cell = cells_[e.row * c + from.read];
                    if (cell.kind != ResultColumn::Cell::String) {
                        column.cells[k] = cell.kind;
                        column.words[k] = cell.number;
                        continue;
                    }
                    text = std::string_view(cell.text, cell.length);
                }
                column.cells[k] = ResultColumn::Cell::String;
                column.words[k] = static_cast<std::int64_t>(buffer.size());
                column.lengths[k] = static_cast<std::uint32_t>(text.size());
                buffer.append(text);
            }
        }
    }

    // The order of key i of rows ra and rb, given their compact words, ascending.
    Ordering compare_word(const KeyWord& a, const KeyWord& b, std::size_t i, std::uint32_t ra,
                          std::uint32_t rb) const {
        if (a.rank != b.rank) return a.rank < b.rank ? Ordering::Less : Ordering::Greater;
        if (a.number != b.number) return a.number < b.number ? Ordering::Less : Ordering::Greater;
        if (!a.text) return Ordering::Equal;
        // Equal leading bytes: a text of at most eight bytes is a prefix of any longer one.
        if (a.length != b.length) return a.length < b.length ? Ordering::Less : Ordering::Greater;
        if (a.length < kLongText) return Ordering::Equal;
        const LongText& x = texts_[ra * m_ + i];
        const LongText& y = texts_[rb * m_ + i];
        const int c = std::string_view(x.data, x.size).compare(std::string_view(y.data, y.size));
        return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal;
    }

    bool less(const KeyEntry& a, const KeyEntry& b) const {
        // Most pairs differ in their first key's number within one kind: settled here without the loop.
        if (a.first.rank == b.first.rank && a.first.number != b.first.number)
            return (a.first.number < b.first.number) == first_ascending_;
        for (std::size_t i = 0; i < m_; ++i) {
            const Ordering c = compare_word(word(a, i), word(b, i), i, a.row, b.row);
            if (c == Ordering::Equal) continue;
            return items_[i].ascending ? c == Ordering::Less : c == Ordering::Greater;
        }
        return a.row < b.row;
    }

    const DenseIdMap<NodeRecord>& records_;
    std::span<const NodeId> nodes_;
    std::span<const std::size_t> node_of_row_;
    std::span<const InternId> keys_;
    const std::vector<SortItem>& items_;
    std::size_t n_;
    std::size_t m_;
    std::vector<Carried> carried_;
    // Keys read only to be carried, and their cells (row-major).
    std::vector<InternId> read_;
    std::vector<CarriedCell> cells_;
    std::uint16_t null_rank_ = 0;
    bool first_ascending_ = true;
    std::vector<KeyEntry> entries_;
    std::vector<KeyWord> rest_;
    std::unique_ptr<LongText[]> texts_;
};

}  // namespace

void set_sort_stored_top(bool enabled) noexcept { stored_top_on = enabled; }
bool sort_stored_top_enabled() noexcept { return stored_top_on; }
std::uint64_t sort_stored_top_answers() noexcept { return stored_top_answers; }
void set_sort_key_array(bool enabled) noexcept { key_array_on = enabled; }
bool sort_key_array_enabled() noexcept { return key_array_on; }
std::uint64_t sort_key_array_sorts() noexcept { return key_array_sorts; }
std::uint64_t sort_column_answers() noexcept { return column_answers; }
std::uint64_t sort_of_scan_answers() noexcept { return scan_sorts; }

CypherResult<std::optional<ResultColumns>> sort_node_columns(const GraphView& graph, std::span<const NodeId> nodes,
                                                             std::span<const InternId> keys,
                                                             const std::vector<SortItem>& items,
                                                             std::span<const InternId> carried) {
    using Out = std::optional<ResultColumns>;
    const DenseIdMap<NodeRecord>* records = graph.node_records();
    if (!key_array_on || records == nullptr || keys.size() != items.size()) return Out();
    KeyArraySort sort(*records, nodes, {}, keys, items, carried);
    auto sorted = sort.sort();
    if (!sorted) return cypher_fail(std::move(sorted.error()));
    if (!*sorted) return Out();
    auto columns = sort.columns();
    if (!columns) return cypher_fail(std::move(columns.error()));
    ++column_answers;
    return Out(std::move(*columns));
}

CypherResult<std::vector<Row>> SortOp::sort_rows(std::vector<Row> rows, GraphView& graph,
                                                 const Frame& frame) const {
    const std::size_t n = rows.size();
    const std::size_t m = items_.size();
    if (n < 2 || m == 0) return rows;
    std::vector<std::size_t> order;
    std::optional<std::size_t> keep;
    if (limit_hint_ && *limit_hint_ < n) keep = static_cast<std::size_t>(*limit_hint_);
    std::optional<std::vector<PropertyItem>> props;
    if (n > kSortPropertyPathRows) props = property_items(items_, rows, graph, frame);
    std::vector<Value> keys;
    std::optional<std::vector<std::int64_t>> int_keys;
    if (!props) int_keys = integer_variable_keys(items_, rows, frame);
    if (int_keys) {
        // Integer cells compared as they are: no key values are built.
        order = order_by_integers(*int_keys, items_, n, keep, [](std::size_t r) { return r; });
    } else if (!props) {
        keys.reserve(n * m);
        for (std::size_t r = 0; r < n; ++r) {
            if (r % kDeadlineCheckRows == kDeadlineCheckRows - 1) {
                if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
            }
            const Row& row = rows[r];
            for (const SortItem& item : items_) {
                auto v = eval_expr(item.expr, row, graph, frame);
                keys.push_back(v ? std::move(*v) : Value());  // a failing key sorts as Null
            }
        }
        order = order_by_values(keys, items_, n, keep);
    } else {
        bool single = true;
        for (const PropertyItem& p : *props) single = single && p.slot == props->front().slot;
        std::vector<InternId> key_ids;
        for (const PropertyItem& p : *props) key_ids.push_back(p.key);
        if (single) {
            // Each distinct node is read once; rows remember the index of their node. Rows of a node scan
            // come in ascending id order, which makes every node distinct without a hash table.
            const std::size_t slot = props->front().slot;
            std::vector<NodeId> nodes;
            std::vector<std::size_t> node_of_row(n);
            nodes.reserve(n);
            for (std::size_t r = 0; r < n; ++r) {
                const NodeId id = rows[r][slot].as_node_ref();
                if (!nodes.empty() && id <= nodes.back()) break;
                nodes.push_back(id);
                node_of_row[r] = r;
            }
            if (nodes.size() < n) {
                nodes.clear();
                absl::flat_hash_map<NodeId, std::size_t> index;
                for (std::size_t r = 0; r < n; ++r) {
                    const NodeId id = rows[r][slot].as_node_ref();
                    auto [it, fresh] = index.try_emplace(id, nodes.size());
                    if (fresh) nodes.push_back(id);
                    node_of_row[r] = it->second;
                }
            }
            std::vector<std::int64_t> ints(nodes.size() * m);
            std::vector<std::uint8_t> present(nodes.size() * m, 0);
            // The integer read pays off only when every key of every node is an integer: the first node
            // tells whether that can be so before all of them are read.
            if (auto ok = graph.node_properties_columns(std::span(nodes).first(1), key_ids, ints, present); !ok)
                return cypher_fail(CypherError(std::move(ok.error())));
            bool all_ints = std::all_of(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(m),
                                        [](std::uint8_t p) { return p != 0; });
            if (all_ints) {
                if (auto ok = graph.node_properties_columns(nodes, key_ids, ints, present); !ok)
                    return cypher_fail(CypherError(std::move(ok.error())));
                for (std::uint8_t p : present) all_ints = all_ints && p != 0;
            }
            std::optional<std::vector<std::size_t>> stored_top;
            if (!all_ints && keep && stored_top_on) {
                auto top = first_by_stored_keys(
                    graph, n, [&](std::size_t r) { return nodes[node_of_row[r]]; }, key_ids, items_, *keep);
                if (!top) return cypher_fail(std::move(top.error()));
                stored_top = std::move(*top);
            }
            std::optional<std::vector<std::size_t>> by_key_array;
            if (!stored_top && !(all_ints && m == 1) && !keep && key_array_on) {
                if (const DenseIdMap<NodeRecord>* records = graph.node_records()) {
                    auto sorted = KeyArraySort(*records, nodes, node_of_row, key_ids, items_).run();
                    if (!sorted) return cypher_fail(std::move(sorted.error()));
                    by_key_array = std::move(*sorted);
                }
            }
            if (stored_top) {
                // Under a limit, integers and strings are compared where they are stored while they are
                // read: the rows that do not make the head never keep key values.
                order = std::move(*stored_top);
            } else if (all_ints && m == 1) {
                // One integer key: sort (key, row) pairs directly; integers are a strict weak order.
                const bool ascending = items_[0].ascending;
                std::vector<std::pair<std::int64_t, std::size_t>> pairs(n);
                for (std::size_t r = 0; r < n; ++r) pairs[r] = {ints[node_of_row[r]], r};
                auto less = [ascending](const auto& x, const auto& y) {
                    return ascending ? x.first < y.first : x.first > y.first;
                };
                // A sort cut short by a stop is thrown away: the deadline is checked after it.
                if (keep && *keep < n) {
                    // Ties broken by row index keep the stable order of the head.
                    first_sorted_stoppable(
                        pairs, *keep,
                        [&](const auto& x, const auto& y) { return less(x, y) || (!less(y, x) && x.second < y.second); },
                        [] { return query_limit_reached(); });
                } else {
                    stable_sort_stoppable(pairs, less, [] { return query_limit_reached(); });
                }
                order.reserve(pairs.size());
                for (const auto& pr : pairs) order.push_back(pr.second);
            } else if (by_key_array) {
                order = std::move(*by_key_array);
            } else if (all_ints) {
                order = order_by_integers(ints, items_, n, keep, [&](std::size_t r) { return node_of_row[r]; });
            } else if (std::optional<std::vector<StoredKey>> in_place = keep || stored_top_on
                                                                             ? stored_keys(graph, nodes, key_ids)
                                                                             : std::nullopt) {
                // Integers and strings are compared where they are stored: no key values are built.
                const StoredKeyOrder compare;
                // Rows a and b by their keys from item `from` on.
                const auto less_after = [&](std::size_t a, std::size_t b, std::size_t from) {
                    const StoredKey* ka = &(*in_place)[node_of_row[a] * m];
                    const StoredKey* kb = &(*in_place)[node_of_row[b] * m];
                    for (std::size_t i = from; i < m; ++i) {
                        const Ordering c = compare(ka[i], kb[i]);
                        if (c == Ordering::Equal) continue;
                        return items_[i].ascending ? c == Ordering::Less : c == Ordering::Greater;
                    }
                    return false;
                };
                std::optional<std::vector<std::size_t>> by_major;
                if (!keep) by_major = order_by_major_key(*in_place, node_of_row, m, items_[0].ascending, less_after);
                order = by_major ? std::move(*by_major)
                                 : order_indices(n, keep, [&](std::size_t a, std::size_t b) { return less_after(a, b, 0); });
            } else {
                std::vector<OptValue> stored(nodes.size() * m);
                if (auto ok = node_properties_batch_on_pool(graph, nodes, key_ids, stored); !ok)
                    return cypher_fail(CypherError(std::move(ok.error())));
                keys.reserve(n * m);
                for (std::size_t r = 0; r < n; ++r)
                    for (std::size_t i = 0; i < m; ++i) keys.push_back(key_value(stored[node_of_row[r] * m + i]));
                order = order_by_values(keys, items_, n, keep);
            }
        } else {
            // Items grouped by their node variable; one batch read per group over every row's node.
            keys.assign(n * m, Value());
            std::vector<bool> done(m, false);
            for (std::size_t first = 0; first < m; ++first) {
                if (done[first]) continue;
                const std::size_t slot = (*props)[first].slot;
                std::vector<std::size_t> group;
                std::vector<InternId> group_keys;
                for (std::size_t i = first; i < m; ++i) {
                    if ((*props)[i].slot != slot) continue;
                    done[i] = true;
                    group.push_back(i);
                    group_keys.push_back((*props)[i].key);
                }
                std::vector<NodeId> ids(n);
                for (std::size_t r = 0; r < n; ++r) ids[r] = rows[r][slot].as_node_ref();
                const std::size_t g = group.size();
                std::vector<OptValue> stored(n * g);
                if (auto ok = node_properties_batch_on_pool(graph, ids, group_keys, stored); !ok)
                    return cypher_fail(CypherError(std::move(ok.error())));
                for (std::size_t r = 0; r < n; ++r)
                    for (std::size_t j = 0; j < g; ++j) keys[r * m + group[j]] = key_value(stored[r * g + j]);
            }
            order = order_by_values(keys, items_, n, keep);
        }
    }
    if (auto ok = check_query_deadline(); !ok) return cypher_fail(std::move(ok.error()));
    std::vector<Row> sorted;
    sorted.reserve(order.size());
    if (order.size() > kSortPropertyPathRows) {
        // The rows' cells are moved into rows made in the sorted order, so the reads after the sort walk
        // them in memory order rather than all over the heap; the cells a few rows ahead are fetched first.
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k + kNodePrefetchDistance < order.size())
                __builtin_prefetch(rows[order[k + kNodePrefetchDistance]].slots().data());
            Row& from = rows[order[k]];
            Row fresh = row_acquire(from.size());
            for (std::size_t j = 0; j < from.size(); ++j) fresh[j] = from.take(j);
            sorted.push_back(std::move(fresh));
        }
        return sorted;
    }
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

std::optional<SortOp::ScanKeys> SortOp::scan_keys(const GraphView& graph, const Frame& frame) const {
    const auto* scan = input_plan_ != nullptr ? input_plan_->as<Plan::AllNodesScan>() : nullptr;
    if (scan == nullptr) return std::nullopt;
    const std::optional<std::size_t> slot = frame_slot_of(frame, scan->variable);
    if (!slot) return std::nullopt;
    std::vector<InternId> key_ids;
    for (const SortItem& item : items_) {
        auto read = node_property_read(item.expr, graph, frame);
        if (!read || read->slot != *slot) return std::nullopt;
        key_ids.push_back(read->key);
    }
    // A scan on a pipeline worker reads the morsel it is handed, not the whole graph.
    if (std::optional<std::vector<NodeId>> morsel = take_morsel()) {
        set_morsel(std::move(morsel));
        return std::nullopt;
    }
    return ScanKeys{*slot, std::move(key_ids), scan->label ? graph.nodes_with_label(*scan->label) : graph.node_ids()};
}

CypherResult<std::optional<std::vector<Row>>> SortOp::top_of_scan(GraphView& graph, const Frame& frame) const {
    using Out = std::optional<std::vector<Row>>;
    if (!limit_hint_ || !stored_top_on) return Out();
    std::optional<ScanKeys> scan = scan_keys(graph, frame);
    if (!scan) return Out();
    const std::vector<NodeId>& ids = scan->nodes;
    if (ids.size() <= kSortPropertyPathRows || *limit_hint_ >= ids.size()) return Out();
    auto top = first_by_stored_keys(
        graph, ids.size(), [&](std::size_t r) { return ids[r]; }, scan->keys, items_,
        static_cast<std::size_t>(*limit_hint_));
    if (!top) return cypher_fail(std::move(top.error()));
    if (!*top) return Out();
    return Out(scan_rows(ids, **top, scan->slot, frame));
}

CypherResult<std::optional<std::vector<Row>>> SortOp::sort_of_scan(GraphView& graph, const Frame& frame) const {
    using Out = std::optional<std::vector<Row>>;
    const DenseIdMap<NodeRecord>* records = graph.node_records();
    if (limit_hint_ || !key_array_on || records == nullptr) return Out();
    std::optional<ScanKeys> scan = scan_keys(graph, frame);
    if (!scan || scan->nodes.size() <= kSortPropertyPathRows) return Out();
    if (scan->keys.size() == 1) {
        // One integer key is sorted as (integer, row) pairs from the rows (see sort_rows); the first node
        // tells whether the key holds integers.
        const NodeRecord* first = records->get(scan->nodes.front());
        std::int64_t number = 0;
        if (first == nullptr || first->properties.find_int(scan->keys.front(), number) == CompactProps::IntLookup::Int)
            return Out();
    }
    auto sorted = KeyArraySort(*records, scan->nodes, {}, scan->keys, items_).run();
    if (!sorted) return cypher_fail(std::move(sorted.error()));
    if (!*sorted) return Out();
    ++scan_sorts;
    return Out(scan_rows(scan->nodes, **sorted, scan->slot, frame));
}

std::vector<Row> SortOp::scan_rows(std::span<const NodeId> nodes, std::span<const std::size_t> order,
                                   std::size_t slot, const Frame& frame) {
    std::vector<Row> rows;
    rows.reserve(order.size());
    for (std::size_t r : order) {
        Row row = row_acquire(frame.width());
        row[slot] = Slot::node_ref(nodes[r]);
        rows.push_back(std::move(row));
    }
    return rows;
}

NextRow SortOp::next(GraphView& graph, const Frame& frame) {
    if (!buffer_) {
        auto top = top_of_scan(graph, frame);
        if (!top) return cypher_fail(std::move(top.error()));
        if (*top) buffer_ = std::move(**top);
    }
    if (!buffer_) {
        auto all = sort_of_scan(graph, frame);
        if (!all) return cypher_fail(std::move(all.error()));
        if (*all) buffer_ = std::move(**all);
    }
    if (!buffer_) {
        auto rows = drain_operator(*child_, graph, frame);
        if (!rows) return cypher_fail(std::move(rows.error()));
        auto sorted = sort_rows(std::move(*rows), graph, frame);
        if (!sorted) return cypher_fail(std::move(sorted.error()));
        buffer_ = std::move(*sorted);
    }
    if (position_ < buffer_->size()) return std::optional<Row>(std::move((*buffer_)[position_++]));
    return std::optional<Row>{};
}

}  // namespace pelmanor
