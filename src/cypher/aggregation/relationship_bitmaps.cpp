/*
 * Tests the graph's relationships against the conditions of up to kMaxHops hops and keeps the
 * outcomes as bitmaps, one per tested hop, indexed by relationship id. Conditions that compare a
 * property with a numeric literal become BlockComparisons decided from numbers already read; the
 * others, and those left undecided, run as compiled predicates over a row. fill spreads the work
 * over parallel parts, each with its own state from tests(). A failure in any part is flagged with
 * set_failed and makes fill return false.
 */
#include "cypher/aggregation/relationship_bitmaps.h"

#include <utility>

#include "core/graph/dense_id_map.h"
#include "core/graph/interner.h"
#include "cypher/aggregation/sum_in_rounds.h"
#include "cypher/parser/parse_util.h"

namespace pelmanor {

std::optional<BlockComparison> BlockComparison::of(const ExprProgram& program, std::size_t slot,
                                                   const GraphView& graph) {
    const std::vector<ExprInstruction>& code = program.instructions;
    // Only a program of exactly these four steps passes, as for r.w > 5 with r in `slot`; one that
    // loads the constant first gets none. The range check relies on the comparison opcodes
    // standing together from Eq to Gte.
    if (code.size() != 4 || code[0].op() != ExprOpcode::LoadSlot || code[0].a != slot ||
        code[1].op() != ExprOpcode::GetProperty || code[2].op() != ExprOpcode::LoadConst ||
        code[3].op() < ExprOpcode::Eq || code[3].op() > ExprOpcode::Gte)
        return std::nullopt;
    const Value& literal = program.constants[code[2].a];
    if (!literal.is(ValueKind::Integer) && !literal.is(ValueKind::Float)) return std::nullopt;
    BlockComparison c;
    c.key_ = graph.interner().lookup(program.property_keys[code[1].a]);
    c.outcomes_ = outcomes_of(code[3].op());
    c.integer_ = literal.is(ValueKind::Integer);
    if (c.integer_)
        c.int_literal_ = literal.as_int();
    else
        c.float_literal_ = literal.as_float();
    return c;
}

unsigned BlockComparison::outcomes_of(ExprOpcode op) {
    // Bit 0 stands for less, bit 1 for equal and bit 2 for greater, so Lte is 0b011 and Neq, less
    // or greater, is 0b101. The default answers for Gte.
    switch (op) {
        case ExprOpcode::Eq: return 0b010;
        case ExprOpcode::Neq: return 0b101;
        case ExprOpcode::Lt: return 0b001;
        case ExprOpcode::Lte: return 0b011;
        case ExprOpcode::Gt: return 0b100;
        default: return 0b110;
    }
}

RelationshipBitmaps::RelationshipBitmaps(GraphView& graph, const Frame* frame, std::vector<Hop> hops)
    : graph_(graph), frame_(frame), hops_(std::move(hops)) {
    // Arrays indexed by hop, such as `held` in fill, have kMaxHops places, so hops beyond that are
    // cut off here.
    if (hops_.size() > kMaxHops) hops_.resize(kMaxHops);
    if (frame_ == nullptr)
        for (Hop& h : hops_) h.conditions.clear();
}

// Each parallel part needs a result of its own, because test_hop writes to the row and to the
// predicates' keys.
RelationshipBitmaps::Tests RelationshipBitmaps::tests() const {
    Tests t;
    if (frame_ == nullptr) return t;
    std::vector<InternId> keys;
    t.row = row_acquire(frame_->width());
    for (std::size_t h = 0; h < hops_.size(); ++h) {
        for (const Expr* c : hops_[h].conditions) {
            CompiledPredicate& p = t.predicates[h].emplace_back(*c);
            const ExprProgram* program = p.program(*frame_);
            t.in_place[h].push_back(program != nullptr ? BlockComparison::of(*program, hops_[h].slot, graph_)
                                                       : std::nullopt);
            std::size_t at = 0;
            if (const std::optional<BlockComparison>& in_place = t.in_place[h].back(); in_place && in_place->key()) {
                const InternId key = *in_place->key();
                // Conditions on a, b and a again get places 0, 1 and 0, so they share one number
                // per property. A condition whose key was never interned keeps place 0, which
                // test_hop does not read for it.
                at = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
                if (at == keys.size()) keys.push_back(key);
            }
            t.key_at[h].push_back(at);
        }
    }
    // Sized before the next line moves `keys` away.
    t.found.resize(keys.size());
    t.reader = NumberReader(std::move(keys));
    for (std::size_t h = 0; h < hops_.size(); ++h) {
        if (t.in_place[h].empty() ||
            !std::all_of(t.in_place[h].begin(), t.in_place[h].end(),
                         [](const std::optional<BlockComparison>& c) { return c.has_value(); }))
            continue;
        // Marks hops that have conditions, all of them block comparisons; one condition of another
        // form keeps the whole hop out.
        t.decided_hops |= 1u << h;
        for (std::size_t i = 0; i < t.in_place[h].size(); ++i)
            t.decided.push_back({*t.in_place[h][i], h, t.key_at[h][i]});
    }
    return t;
}

// tests.found must already hold this relationship's numbers, as the comparisons read them without
// checking whose they are.
bool RelationshipBitmaps::test_hop(Tests& tests, std::size_t h, EdgeId e, std::uint32_t type, NodeId source,
                                   NodeId target, const CompactProps& properties) const {
    bool holds = true;
    bool in_row = false;
    for (std::size_t i = 0; i < tests.predicates[h].size(); ++i) {
        if (const std::optional<BlockComparison>& c = tests.in_place[h][i]; c) {
            const int answer = c->decide(c->key() ? tests.found[tests.key_at[h][i]] : kNoNumber);
            if (answer != BlockComparison::kUndecided) {
                holds = holds && answer == BlockComparison::kHolds;
                continue;
            }
        }
        // An earlier condition was false, so the hop fails whatever this one gives; an error it
        // might have raised is not raised.
        if (!holds) break;
        // The slot is filled at most once per call, and not at all when the block comparisons
        // decide everything.
        if (!in_row) {
            tests.row[hops_[h].slot].set_edge_ref(e, type, source, target);
            in_row = true;
        }
        CompiledPredicate& p = tests.predicates[h][i];
        p.keys().edge_properties = &properties;
        p.keys().edge_record_id = e;
        auto answer = p.holds(tests.row, graph_, *frame_);
        if (!answer) set_failed();
        if (!answer || !*answer) return false;
    }
    return holds;
}

// The records are read from the view's edge tables in id order, the ids split over the worker pool by words
// of the bitmaps (each word written by one part).
CypherResult<bool> RelationshipBitmaps::fill() {
    if (!any()) return true;
    const GraphView::EdgeTables tables = graph_.edge_records();
    if (tables.full == nullptr || tables.compact == nullptr) {
        const std::vector<EdgeId> ids = graph_.edge_ids();
        // Both ways of filling refuse ids of 2^32 and above; false tells the caller that there are
        // no bitmaps to use.
        if (std::any_of(ids.begin(), ids.end(), [](EdgeId e) { return e >> 32 != 0; })) return false;
        PELMANOR_CHECK(fill_from_listed());
        return !failed();
    }
    const std::uint64_t bound = std::max(tables.full->directory_count(), tables.compact->directory_count()) *
                                DenseIdMap<EdgeRecord>::kIdsPerDirectory;
    if (bound > (std::uint64_t{1} << 32)) return false;
    // Splitting by words and not by ids keeps two parts from writing the same word, so plain
    // writes are enough. Words 2 and 3, for example, cover ids 128 to 255.
    const std::size_t words = bound / 64 + 1;
    for (std::size_t h = 0; h < hops_.size(); ++h)
        if (tested(h)) passed_[h].assign(words, 0);
    static const CompactProps kNoProperties{};
    PELMANOR_CHECK(sum_in_rounds(words, [&](std::size_t begin, std::size_t end) {
        Tests t = tests();
        // Each table's records of the part's ids in id order (an id is in one table at most), their bits
        // gathered per word of ids; the part owns its words.
        std::uint64_t word = 0;
        std::array<std::uint64_t, kMaxHops> held{};
        const auto flush = [&] {
            // Merged with an or, since the pass over the compact table comes back to words the
            // full table's pass has written.
            for (std::size_t h = 0; h < hops_.size(); ++h)
                if (held[h] != 0) passed_[h][word] |= std::exchange(held[h], 0);
        };
        const auto at = [&](EdgeId e) {
            if (e / 64 != word) {
                flush();
                word = e / 64;
            }
        };
        tables.full->for_each_in_ids(begin * 64, end * 64, [&](std::uint64_t e, const EdgeRecord& r) {
            at(e);
            test(t, e, r.edge_type, r.source, r.target, r.properties, held);
            return true;
        });
        flush();
        tables.compact->for_each_in_ids(begin * 64, end * 64, [&](std::uint64_t e, const CompactEdgeRecord& r) {
            at(e);
            test(t, e, r.edge_type, r.source, r.target, kNoProperties, held);
            return true;
        });
        // The last word's bits are still in `held`, as no later id comes to push them out.
        flush();
        return std::int64_t{0};
    }));
    return !failed();
}

CypherResult<void> RelationshipBitmaps::fill_from_listed() {
    const std::vector<EdgeId> ids = graph_.edge_ids();
    EdgeId bound = 0;
    for (EdgeId e : ids) bound = std::max(bound, e + 1);
    for (std::size_t h = 0; h < hops_.size(); ++h)
        if (tested(h)) passed_[h].assign(bound / 64 + 1, 0);
    // Parts split the list by position, so ids of one word can fall to different parts. The
    // bitmaps get their full size beforehand: with 130 as the greatest id, bound is 131 and 3
    // words are needed.
    PELMANOR_CHECK(sum_in_rounds(ids.size(), [&](std::size_t begin, std::size_t end) {
        Tests t = tests();
        for (std::size_t i = begin; i < end; ++i) {
            const EdgeId e = ids[i];
            auto record = graph_.edge(e);
            if (!record) {
                // A listed id without a readable record leaves the bitmaps incomplete, so the
                // whole fill is marked failed.
                set_failed();
                continue;
            }
            const EdgeRecord& rec = **record;
            std::array<std::uint64_t, kMaxHops> held{};
            test(t, e, rec.edge_type, rec.source, rec.target, rec.properties, held);
            for (std::size_t h = 0; h < hops_.size(); ++h)
                if (held[h] != 0)
                    std::atomic_ref<std::uint64_t>(passed_[h][e / 64]).fetch_or(held[h], std::memory_order_relaxed);
        }
        return std::int64_t{0};
    }));
    return {};
}

}  // namespace pelmanor
