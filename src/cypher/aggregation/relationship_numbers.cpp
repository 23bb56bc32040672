/*
 * Numbers that relationships hold under a property key are laid out here in the order of the
 * nodes' adjacency lists, so that a node's values start at its offset and follow its list entry by
 * entry. A column is made from the records by relationship id and then gathered list by list, or
 * read straight from the records for some start nodes only, or worked out place by place from
 * other columns with equal offsets. The parts running side by side write to places of their own
 * and merge the kinds they met into one mask, which decides whether a byte of kind per place is
 * needed. A column that cannot be made comes back as an empty optional, apart from errors. The
 * kept variants look a column up by name in the graph's derived data before making it.
 */
#include "cypher/aggregation/relationship_numbers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/graph/compact_props.h"
#include "core/graph/dense_id_map.h"
#include "core/graph/derived_data.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/sum_in_rounds.h"

namespace pelmanor {

namespace {

CypherResult<BulkMemory> make_memory(std::size_t bytes) {
    // The core error is wrapped as a Cypher error, so that callers here can pass a failed
    // allocation on with the same macro as their other failures.
    CoreResult<BulkMemory> memory = BulkMemory::make(bytes);
    if (!memory) return cypher_fail(CypherError(std::move(memory.error())));
    return std::move(*memory);
}

// What a relationship's record holds under the reader's one key, its number into `bits`.
[[gnu::always_inline]] inline RelationshipNumbers::Kind read_number(NumberReader& reader, const EdgeRecord& record,
                                                                   std::uint64_t& bits) {
    CompactProps::Number found[1];
    // Needs a reader built with one key. Callers do not come here when the key was never interned,
    // as their reader then has none.
    reader.read(record.properties, found);
    switch (found[0].at) {
        // Neither of these two cases writes `bits`, so the caller must have it at zero beforehand.
        case CompactProps::IntLookup::Absent: return RelationshipNumbers::Kind::Absent;
        case CompactProps::IntLookup::Other: return RelationshipNumbers::Kind::Other;
        case CompactProps::IntLookup::Int: break;
    }
    if (found[0].is_float) {
        // Copies the bit pattern, not a converted value: 1.5 must come back as 1.5 and not as the
        // integer 1.
        __builtin_memcpy(&bits, &found[0].real, sizeof(double));
        return RelationshipNumbers::Kind::Float;
    }
    bits = static_cast<std::uint64_t>(found[0].integer);
    return RelationshipNumbers::Kind::Integer;
}

// One past the greatest relationship id the tables have room for.
std::uint64_t id_bound(const GraphView::EdgeTables& tables) {
    // The bound is rounded up to whole directories of the larger table, so it may take in ids that
    // have no record.
    return std::max(tables.full->directory_count(), tables.compact->directory_count()) *
           DenseIdMap<EdgeRecord>::kIdsPerDirectory;
}

// The adjacency lists name relationships by ids of 32 bits.
constexpr std::uint64_t kListIds = std::uint64_t{1} << 32;

// Every node's list in the direction, as `list_of(node)`. Reading the lists folds any relationships a bulk
// load still holds back: that is done here, once, before the pool reads them side by side.
auto lists_of(const GraphView& graph, bool outgoing) {
    (void)graph.out_adjacency(0);
    (void)graph.in_adjacency(0);
    // The graph is held by reference, so the returned function must not outlive it.
    return [&graph, outgoing](std::uint64_t node) {
        return outgoing ? graph.out_adjacency(node) : graph.in_adjacency(node);
    };
}

// Parts of ids or nodes are thousands of items each: a few are worth the pool.
constexpr std::size_t kFewestParts = 2;

}  // namespace

// Works in two passes: the records fill a column by relationship id, then that column is copied
// out in list order. An empty optional means the graph has no edge tables, its ids may pass 32
// bits, or a list names an id that a column without kinds cannot mark.
CypherResult<std::optional<RelationshipNumbers>> RelationshipNumbers::fill(const GraphView& graph,
                                                                           std::string_view key, bool outgoing) {
    const GraphView::EdgeTables tables = graph.edge_records();
    if (tables.full == nullptr || tables.compact == nullptr) return std::nullopt;
    const std::uint64_t bound = id_bound(tables);
    if (bound > kListIds) return std::nullopt;

    // The values by relationship id, from the records in id order. Ids without a record stay Other (the
    // memory starts zeroed): no list names them.
    PELMANOR_TRY(kinds_memory, make_memory(bound));
    PELMANOR_TRY(bits_memory, make_memory(bound * sizeof(std::uint64_t)));
    auto* const kinds = static_cast<std::uint8_t*>(kinds_memory.data());
    auto* const bits = static_cast<std::uint64_t*>(bits_memory.data());
    // A zeroed byte reads as Other only while that kind is numbered 0.
    static_assert(static_cast<int>(Kind::Other) == 0);
    const std::optional<InternId> id = graph.interner().lookup(key);
    // The kinds the records hold, a bit for each.
    std::atomic<unsigned> seen{0};
    constexpr std::size_t kIdsPerPart = 4096;
    // The part count is rounded up and the last part cut at the bound: 10000 ids make 3 parts, the
    // third taking 8192 to 9999. The sum of the parts is the number of records, compared further
    // down with the length of the lists.
    PELMANOR_TRY(records, sum_in_rounds((bound + kIdsPerPart - 1) / kIdsPerPart, [&](std::size_t begin, std::size_t end) {
        const std::uint64_t first = begin * kIdsPerPart;
        const std::uint64_t last = std::min<std::uint64_t>(bound, end * kIdsPerPart);
        // Gathered per call and merged once at the end, so that the shared atomic is not written
        // for each record.
        unsigned part_seen = 0;
        std::int64_t part_records = 0;
        // A key never interned is held by no relationship.
        NumberReader reader(id ? std::vector<InternId>{*id} : std::vector<InternId>{});
        tables.full->for_each_in_ids(first, last, [&](std::uint64_t e, const EdgeRecord& r) {
            // For a key never interned the record is not read, and its number stays at the zero
            // the memory started with.
            const Kind kind = id ? read_number(reader, r, bits[e]) : Kind::Absent;
            part_seen |= 1u << static_cast<unsigned>(kind);
            kinds[e] = static_cast<std::uint8_t>(kind);
            ++part_records;
            return true;
        });
        // Compact records count as Absent without a look at their contents; they still count as
        // records, or the total would not match the lists.
        tables.compact->for_each_in_ids(first, last, [&](std::uint64_t e, const CompactEdgeRecord&) {
            part_seen |= 1u << static_cast<unsigned>(Kind::Absent);
            kinds[e] = static_cast<std::uint8_t>(Kind::Absent);
            ++part_records;
            return true;
        });
        // Relaxed order is enough, as the mask is read only after the rounds are done and guards
        // no other data.
        seen.fetch_or(part_seen, std::memory_order_relaxed);
        return part_records;
    }, kFewestParts));

    const auto list_of = lists_of(graph, outgoing);
    RelationshipNumbers out;
    const unsigned kinds_seen = seen.load();
    out.note_kinds(kinds_seen);
    // Kinds are left out only when the mask is exactly the bit of the single kind noted. Integers
    // beside one relationship without the property give two bits, so the kinds stay.
    bool with_kinds = kinds_seen != 1u << static_cast<unsigned>(out.only_);
    const std::uint64_t nodes = graph.next_node_id();
    out.offsets_.assign(nodes + 1, 0);
    constexpr std::size_t kNodesPerPart = 4096;
    const std::size_t node_parts = (nodes + kNodesPerPart - 1) / kNodesPerPart;
    PELMANOR_CHECK(sum_in_rounds(node_parts, [&](std::size_t begin, std::size_t end) {
        // Each size goes one slot past its node, so slot 0 stays 0 and the running sum below can
        // work in place.
        for (std::uint64_t n = begin * kNodesPerPart; n < std::min<std::uint64_t>(nodes, end * kNodesPerPart); ++n)
            out.offsets_[n + 1] = list_of(n).size();
        return std::int64_t{0};
    }, kFewestParts));
    // Sizes become starting places: lists of 2, 0 and 3 entries give offsets 0, 2, 2, 5, so the
    // third node's values lie at 2 to 4. Each step needs the one before it, hence a plain loop.
    for (std::uint64_t n = 0; n < nodes; ++n) out.offsets_[n + 1] += out.offsets_[n];
    const std::uint64_t total = out.offsets_[nodes];
    // Lists that name as many relationships as there are records name only ids with a record, or the
    // graph is not whole: the kinds are then kept, and a place without a record reads as Other.
    if (total != static_cast<std::uint64_t>(records)) with_kinds = true;
    if (with_kinds) {
        PELMANOR_TRY(kinds_block, make_memory(total));
        out.kinds_memory_ = std::move(kinds_block);
    }
    PELMANOR_TRY(bits_block, make_memory(total * sizeof(std::uint64_t)));
    out.bits_memory_ = std::move(bits_block);
    auto* const list_kinds = static_cast<std::uint8_t*>(out.kinds_memory_.data());
    auto* const list_bits = static_cast<std::uint64_t*>(out.bits_memory_.data());
    // These point into the blocks that `out` owns and are good only as long as those are. The
    // places are filled below, before `out` is returned.
    out.kinds_ = list_kinds;
    out.bits_ = list_bits;
    // Each list's values gathered from the column by id. The loads lie anywhere in the column and do not
    // depend on one another: the lists of a few nodes ahead are asked for while a list is copied, so that
    // the processor has many of them under way at once.
    constexpr std::uint64_t kNodesAhead = 4;
    PELMANOR_TRY(outside, sum_in_rounds(node_parts, [&](std::size_t begin, std::size_t end) {
        const std::uint64_t first = begin * kNodesPerPart;
        const std::uint64_t last = std::min<std::uint64_t>(nodes, end * kNodesPerPart);
        std::int64_t part_outside = 0;
        const auto fetch = [&](std::uint64_t n) {
            for (const AdjacencyEntry& entry : list_of(n)) {
                // An id past the bound has no place in the column, so there is nothing to ask for.
                if (entry.edge >= bound) continue;
                if (with_kinds) __builtin_prefetch(&kinds[entry.edge]);
                __builtin_prefetch(&bits[entry.edge]);
            }
        };
        // The first few lists of a part are asked for up front, since the loop below only asks for
        // the one four ahead: with first at 0 this takes nodes 0 to 3, and copying node 0 then
        // asks for node 4.
        for (std::uint64_t n = first; n < std::min(last, first + kNodesAhead); ++n) fetch(n);
        for (std::uint64_t n = first; n < last; ++n) {
            if (n + kNodesAhead < last) fetch(n + kNodesAhead);
            const std::span<const AdjacencyEntry> list = list_of(n);
            // Offsets do not overlap between nodes, so parts can write their lists without locks.
            const std::uint64_t at = out.offsets_[n];
            for (std::size_t j = 0; j < list.size(); ++j) {
                const std::uint64_t e = list[j].edge;
                // Counted rather than refused at once, because with kinds such a place can still
                // be marked Other.
                if (e >= bound) ++part_outside;
                if (with_kinds) list_kinds[at + j] = e < bound ? kinds[e] : static_cast<std::uint8_t>(Kind::Other);
                list_bits[at + j] = e < bound ? bits[e] : 0;
            }
        }
        return part_outside;
    }, kFewestParts));
    // A list naming an id past the records cannot be read from a column without kinds.
    if (outside != 0 && !with_kinds) return std::nullopt;
    return out;
}

CypherResult<std::shared_ptr<const RelationshipNumbers>> RelationshipNumbers::kept(const GraphView& graph,
                                                                                 std::string_view key,
                                                                                 bool outgoing) {
    // The direction is part of the name because the same key gives a different order of values for
    // outgoing and incoming lists. The key comes last, so spaces in it cannot blur the parts
    // before it.
    return kept_under(graph, fmt::format("relationship numbers {} {}", outgoing ? "out" : "in", key),
                      [&] { return fill(graph, key, outgoing); });
}

// Looks for the column by name, and makes and keeps it when it is not there. `make` runs at most
// once, within this call, so it may hold references to the caller's arguments.
CypherResult<std::shared_ptr<const RelationshipNumbers>> RelationshipNumbers::kept_under(
    const GraphView& graph, const std::string& name,
    const std::function<CypherResult<std::optional<RelationshipNumbers>>()>& make) {
    // A graph without derived data still gets its column, made anew on each call.
    DerivedData* const derived = graph.derived_data();
    if (derived != nullptr) {
        // The stored pointer has no type, so whatever is kept under this name must be a
        // RelationshipNumbers for the cast to hold.
        if (std::shared_ptr<const void> found = derived->find(name))
            return std::static_pointer_cast<const RelationshipNumbers>(std::move(found));
    }
    // Taken before the column is made, so that it stands for the state the work began from and not
    // for a later one.
    const std::uint64_t stamp = derived != nullptr ? derived->stamp() : 0;
    PELMANOR_TRY(column, make());
    // A declined column is a null pointer in a successful result. It is not kept, so the next call
    // tries again.
    if (!column) return std::shared_ptr<const RelationshipNumbers>();
    auto made = std::make_shared<const RelationshipNumbers>(std::move(*column));
    if (derived != nullptr) derived->keep(name, made, made->bytes(), stamp);
    return made;
}

// Counts the offsets, eight bytes per place and one more where kinds are in use: 3 nodes with 5
// relationships take 32 + 40 = 72 bytes, or 77 with kinds.
std::size_t RelationshipNumbers::bytes() const {
    const std::size_t total = offsets_.empty() ? 0 : offsets_.back();
    return offsets_.size() * sizeof(std::uint64_t) + total * sizeof(std::uint64_t) + (kinds_ != nullptr ? total : 0);
}

// Makes the column for the lists of `starts` alone, reading records directly instead of building a
// column by id first. The offsets still span all nodes, and a node that is not a start looks like
// one with an empty list, so callers must ask only about the starts.
CypherResult<std::optional<RelationshipNumbers>> RelationshipNumbers::fill_for(const GraphView& graph,
                                                                               std::string_view key, bool outgoing,
                                                                               std::span<const NodeId> starts) {
    const GraphView::EdgeTables tables = graph.edge_records();
    if (tables.full == nullptr || tables.compact == nullptr) return std::nullopt;
    if (id_bound(tables) > kListIds) return std::nullopt;
    const std::uint64_t nodes = graph.next_node_id();
    const auto list_of = lists_of(graph, outgoing);
    RelationshipNumbers out;
    out.offsets_.assign(nodes + 1, 0);
    for (const NodeId start : starts) {
        // A start beyond the nodes has no offset slot, so the whole column is declined.
        if (start >= nodes) return std::nullopt;
        out.offsets_[start + 1] = list_of(start).size();
    }
    // With 5 nodes and starts 1 and 3 holding 2 and 3 entries, the offsets become 0, 0, 2, 2, 5,
    // 5.
    for (std::uint64_t n = 0; n < nodes; ++n) out.offsets_[n + 1] += out.offsets_[n];
    const std::uint64_t total = out.offsets_[nodes];
    // Room for kinds is always taken here, as the records have not been read yet and may turn out
    // mixed.
    PELMANOR_TRY(kinds_block, make_memory(total));
    PELMANOR_TRY(bits_block, make_memory(total * sizeof(std::uint64_t)));
    out.kinds_memory_ = std::move(kinds_block);
    out.bits_memory_ = std::move(bits_block);
    auto* const list_kinds = static_cast<std::uint8_t*>(out.kinds_memory_.data());
    auto* const list_bits = static_cast<std::uint64_t*>(out.bits_memory_.data());
    const std::optional<InternId> id = graph.interner().lookup(key);
    std::atomic<unsigned> seen{0};
    // The records lie anywhere in memory: those of the lists a few starts ahead are asked for while a list
    // is read (see fill).
    constexpr std::size_t kStartsAhead = 4;
    constexpr std::size_t kStartsPerPart = 1024;
    // Parts are cut by position in `starts`, not by node id: 2500 starts make 3 parts.
    const std::size_t parts = (starts.size() + kStartsPerPart - 1) / kStartsPerPart;
    PELMANOR_CHECK(sum_in_rounds(parts, [&](std::size_t begin, std::size_t end) {
        const std::size_t first = begin * kStartsPerPart;
        const std::size_t last = std::min(starts.size(), end * kStartsPerPart);
        NumberReader reader(id ? std::vector<InternId>{*id} : std::vector<InternId>{});
        unsigned part_seen = 0;
        const auto fetch = [&](NodeId n) {
            for (const AdjacencyEntry& entry : list_of(n))
                if (const EdgeRecord* r = tables.full->get(entry.edge)) __builtin_prefetch(r);
        };
        for (std::size_t i = first; i < std::min(last, first + kStartsAhead); ++i) fetch(starts[i]);
        for (std::size_t i = first; i < last; ++i) {
            if (i + kStartsAhead < last) fetch(starts[i + kStartsAhead]);
            const std::span<const AdjacencyEntry> list = list_of(starts[i]);
            const std::uint64_t at = out.offsets_[starts[i]];
            for (std::size_t j = 0; j < list.size(); ++j) {
                const std::uint64_t e = list[j].edge;
                Kind kind = Kind::Other;  // a list naming a relationship without a record
                // Zeroed first because read_number leaves the number alone when there is none.
                list_bits[at + j] = 0;
                // The full table is asked first, as only its records are read for the key; a
                // relationship found in the compact one counts as Absent.
                if (const EdgeRecord* r = tables.full->get(e)) {
                    kind = id ? read_number(reader, *r, list_bits[at + j]) : Kind::Absent;
                } else if (tables.compact->contains(e)) {
                    kind = Kind::Absent;
                }
                // Noted per place in the lists, so an id without a record adds Other to the mask
                // and the kinds are kept.
                part_seen |= 1u << static_cast<unsigned>(kind);
                list_kinds[at + j] = static_cast<std::uint8_t>(kind);
            }
        }
        seen.fetch_or(part_seen, std::memory_order_relaxed);
        return std::int64_t{0};
    }, kFewestParts));
    out.take_lists(list_kinds, list_bits, seen.load());
    return out;
}

// Writes the steps in order as text that tells formulas apart. `input_keys` must have an entry for
// each input the steps name, as it is indexed unchecked.
std::string NumberFormula::describe(std::span<const std::string> input_keys) const {
    std::string out;
    for (const Step& step : steps) {
        switch (step.op) {
            case Op::Load:
                // The length before the key keeps a key's own characters from reading as steps:
                // the key "a;+" gives "load 3:a;+;".
                out += fmt::format("load {}:{};", input_keys[step.input].size(), input_keys[step.input]);
                break;
            case Op::Integer: out += fmt::format("int {};", step.integer); break;
            // Hexadecimal form writes the double exactly, so two close constants do not end up
            // with the same text.
            case Op::Float: out += fmt::format("float {:a};", step.real); break;
            case Op::Add: out += "+;"; break;
            case Op::Sub: out += "-;"; break;
            case Op::Mul: out += "*;"; break;
            case Op::Div: out += "/;"; break;
            case Op::Mod: out += "%;"; break;
            case Op::Neg: out += "neg;"; break;
        }
    }
    return out;
}

namespace {

// What a formula's step has in hand at one place.
struct FormulaNumber {
    enum class Kind : std::uint8_t { Null, Int, Float };
    // Null by default, so an empty-braced value is the Null that the steps push and write.
    Kind kind = Kind::Null;
    std::int64_t i = 0;
    double f = 0;
};

// The most values a formula's evaluation holds at once.
constexpr std::size_t kFormulaDepth = 32;

// The formula at place `at` of its inputs, its number into `bits`.
RelationshipNumbers::Kind evaluate_formula(const NumberFormula& formula,
                                           std::span<const RelationshipNumbers* const> inputs, std::size_t at,
                                           std::uint64_t& bits) {
    using Kind = RelationshipNumbers::Kind;
    using Op = NumberFormula::Op;
    using N = FormulaNumber;
    // The steps run as a stack machine without bounds checks; derive() calls well_formed() first,
    // which rules out too many values and too few.
    std::array<N, kFormulaDepth> stack;
    std::size_t h = 0;
    for (const NumberFormula::Step& step : formula.steps) {
        switch (step.op) {
            case Op::Load: {
                const RelationshipNumbers& in = *inputs[step.input];
                switch (in.kind(at)) {
                    // One stored value that is not a plain number gives up the whole place, even
                    // where a Null beside it would have made the result Null.
                    case Kind::Other: return Kind::Other;
                    case Kind::Absent: stack[h++] = N{}; break;
                    case Kind::Integer: stack[h++] = N{N::Kind::Int, in.integer(at), 0}; break;
                    case Kind::Float: stack[h++] = N{N::Kind::Float, 0, in.real(at)}; break;
                }
                continue;
            }
            case Op::Integer: stack[h++] = N{N::Kind::Int, step.integer, 0}; continue;
            case Op::Float: stack[h++] = N{N::Kind::Float, 0, step.real}; continue;
            case Op::Neg: {
                N& x = stack[h - 1];
                if (x.kind == N::Kind::Int) {
                    // The least 64-bit integer has no positive counterpart, so negating it would
                    // overflow.
                    if (x.i == std::numeric_limits<std::int64_t>::min()) return Kind::Other;
                    x.i = -x.i;
                } else if (x.kind == N::Kind::Float) {
                    x.f = -x.f;
                }
                continue;
            }
            // The steps handled above go on to the next one by `continue`; only those with two
            // operands get past the switch.
            default: break;
        }
        // The left operand was pushed first. It is a reference, since its slot takes the result,
        // while the right one is copied: 7, 2 and a subtraction leave 5 in the slot of the 7.
        N& l = stack[h - 2];
        const N r = stack[h - 1];
        --h;
        // Null on either side makes the step Null, whatever the other side is.
        if (l.kind == N::Kind::Null || r.kind == N::Kind::Null) {
            l = N{};
            continue;
        }
        if (l.kind == N::Kind::Int && r.kind == N::Kind::Int) {
            std::int64_t out = 0;
            switch (step.op) {
                case Op::Add:
                    // An integer result that does not fit makes the place Other rather than a
                    // wrapped number.
                    if (__builtin_add_overflow(l.i, r.i, &out)) return Kind::Other;
                    break;
                case Op::Sub:
                    if (__builtin_sub_overflow(l.i, r.i, &out)) return Kind::Other;
                    break;
                case Op::Mul:
                    if (__builtin_mul_overflow(l.i, r.i, &out)) return Kind::Other;
                    break;
                default:
                    // Both cases are undefined for integers in C++: a zero divisor, and the least
                    // integer by -1, whose quotient does not fit.
                    if (r.i == 0 || (r.i == -1 && l.i == std::numeric_limits<std::int64_t>::min())) return Kind::Other;
                    // Both round toward zero, so -7 by 2 gives -3 with remainder -1.
                    out = step.op == Op::Div ? l.i / r.i : l.i % r.i;
                    break;
            }
            l.i = out;
            continue;
        }
        // Any float makes the step one of floats, the integer taken as its double.
        const double a = l.kind == N::Kind::Float ? l.f : static_cast<double>(l.i);
        // Integers beyond 2^53 in size may be rounded by this conversion.
        const double b = r.kind == N::Kind::Float ? r.f : static_cast<double>(r.i);
        switch (step.op) {
            case Op::Add: l.f = a + b; break;
            case Op::Sub: l.f = a - b; break;
            case Op::Mul: l.f = a * b; break;
            // Unlike the integer case, a zero divisor is not turned away: 1.0 by 0 gives infinity,
            // and 0.0 by 0 gives NaN.
            case Op::Div: l.f = a / b; break;
            // The remainder takes the sign of the left side: -7.5 by 2 gives -1.5.
            default: l.f = std::fmod(a, b); break;
        }
        l.kind = N::Kind::Float;
    }
    const N& top = stack[0];
    switch (top.kind) {
        // A Null result is stored as a missing property would be, with `bits` left as the caller
        // set it.
        case N::Kind::Null: return Kind::Absent;
        case N::Kind::Int: bits = static_cast<std::uint64_t>(top.i); return Kind::Integer;
        case N::Kind::Float: __builtin_memcpy(&bits, &top.f, sizeof(double)); return Kind::Float;
    }
    return Kind::Other;
}

// Whether the formula's steps leave one value, within the evaluation's room, and name only given inputs.
bool well_formed(const NumberFormula& formula, std::size_t inputs) {
    using Op = NumberFormula::Op;
    // Follows only the height of the stack through the steps, without any values.
    std::size_t h = 0;
    for (const NumberFormula::Step& step : formula.steps) {
        switch (step.op) {
            case Op::Load:
                if (step.input >= inputs) return false;
                [[fallthrough]];
            case Op::Integer:
            case Op::Float:
                // A 32nd value still fits; a 33rd is refused.
                if (++h > kFormulaDepth) return false;
                break;
            case Op::Neg:
                if (h < 1) return false;
                break;
            default:
                // Two operands go in and one result comes out, so the height drops by one. A load
                // followed directly by an addition fails here.
                if (h < 2) return false;
                --h;
                break;
        }
    }
    // An empty formula leaves 0 and two loads with no operator leave 2; both are refused.
    return h == 1;
}

}  // namespace

// Evaluates the formula once for each place, reading the inputs at that same place. This is only
// right when a place means the same relationship in all of them, so their offsets must be equal.
CypherResult<std::optional<RelationshipNumbers>> RelationshipNumbers::derive(
    const NumberFormula& formula, std::span<const RelationshipNumbers* const> inputs) {
    // At least one input is needed even for a formula of constants, since the offsets come from
    // it.
    if (inputs.empty() || !well_formed(formula, inputs.size())) return std::nullopt;
    for (const RelationshipNumbers* in : inputs)
        if (in == nullptr || in->offsets_ != inputs[0]->offsets_) return std::nullopt;
    RelationshipNumbers out;
    out.offsets_ = inputs[0]->offsets_;
    const std::uint64_t total = out.offsets_.empty() ? 0 : out.offsets_.back();
    PELMANOR_TRY(kinds_block, make_memory(total));
    PELMANOR_TRY(bits_block, make_memory(total * sizeof(std::uint64_t)));
    out.kinds_memory_ = std::move(kinds_block);
    out.bits_memory_ = std::move(bits_block);
    auto* const kinds = static_cast<std::uint8_t*>(out.kinds_memory_.data());
    auto* const bits = static_cast<std::uint64_t*>(out.bits_memory_.data());
    std::atomic<unsigned> seen{0};
    constexpr std::size_t kPlacesPerPart = 16384;
    // Places are independent of one another, so they are split evenly without regard to where
    // lists begin.
    PELMANOR_CHECK(sum_in_rounds((total + kPlacesPerPart - 1) / kPlacesPerPart, [&](std::size_t begin, std::size_t end) {
        unsigned part_seen = 0;
        for (std::uint64_t at = begin * kPlacesPerPart; at < std::min<std::uint64_t>(total, end * kPlacesPerPart); ++at) {
            // The evaluation writes a number only for an integer or float result, so other places
            // need their zero from here.
            bits[at] = 0;
            const Kind kind = evaluate_formula(formula, inputs, at, bits[at]);
            kinds[at] = static_cast<std::uint8_t>(kind);
            part_seen |= 1u << static_cast<unsigned>(kind);
        }
        seen.fetch_or(part_seen, std::memory_order_relaxed);
        return std::int64_t{0};
    }, kFewestParts));
    out.take_lists(kinds, bits, seen.load());
    return out;
}

// Finds the column by `name` alone: the formula and inputs are not compared with those of a kept
// one, so the name must tell apart formulas, input keys and directions.
CypherResult<std::shared_ptr<const RelationshipNumbers>> RelationshipNumbers::kept_derived(
    const GraphView& graph, const std::string& name, const NumberFormula& formula,
    std::span<const RelationshipNumbers* const> inputs) {
    return kept_under(graph, name, [&] { return derive(formula, inputs); });
}

// Points the column at lists that its own memory blocks must already hold; nothing is copied or
// taken over.
void RelationshipNumbers::take_lists(const std::uint8_t* kinds, const std::uint64_t* bits, unsigned seen) {
    kinds_ = kinds;
    bits_ = bits;
    note_kinds(seen);
    // With a single number kind the per-place kinds say nothing more, so they are no longer
    // pointed to.
    if (only_ != Kind::Other) kinds_ = nullptr;
}

// Sets the single kind only when the mask has exactly that one bit. A mixed mask, or the 0 of a
// column with no places, leaves it as it was.
void RelationshipNumbers::note_kinds(unsigned seen) {
    // Where every relationship holds an integer, or every one a float, the lists need no kinds.
    for (const Kind only : {Kind::Integer, Kind::Float})
        if (seen == 1u << static_cast<unsigned>(only)) only_ = only;
}

}  // namespace pelmanor
