/*
 * Keeps an inverted index in memory and answers queries over it with BM25 scores. add_entity
 * analyzes a node's texts into postings with positions and records where in each term's list the
 * node sits; remove_entity uses those records to take the postings out again. search parses the
 * query, turns its clauses into maps from node to score, combines them by set rules and sorts the
 * outcome. postings, lengths, entity_terms and total_length must change together, because scoring
 * and removal read them as one state. Term ids are indexes into postings and are not reused.
 */
#include "core/graph/fulltext/fulltext_index.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cmath>

#include "core/graph/compact_props.h"
#include "core/graph/id_hash.h"

namespace pelmanor {

namespace {

// Empty positions between two values of one node.
constexpr std::uint32_t kValueGap = 100;

// Edit distance is taken over code points, so that replacing an accented letter counts as one edit
// and not as one per byte.
std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const DecodedChar d = decode_utf8_at(text, i);
        out.push_back(d.cp);
        i += d.len;
    }
    return out;
}

// Counts the bytes that are not continuation bytes, which gives a term's length without decoding
// it: "café" has five bytes and counts 4.
std::size_t code_point_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::vector<std::string> fulltext_node_texts(const CompactProps& block, std::span<const InternId> keys) {
    std::vector<std::string> texts;
    // The order of the keys fixes the order of the texts and with it the positions in the index.
    // Texts are kept apart rather than joined, so that add_entity can put a gap between them.
    for (InternId key : keys) {
        OptValue value = block.get(key);
        if (!value) continue;
        if (value->kind() == PropertyKind::String) {
            texts.push_back(value->as_string());
        } else if (value->kind() == PropertyKind::List) {
            for (const PropertyValue& element : value->as_list()) {
                if (element.kind() == PropertyKind::String) texts.push_back(element.as_string());
            }
        }
    }
    return texts;
}

std::optional<std::uint32_t> FulltextIndex::term_id(std::string_view term) const {
    auto it = dictionary.find(absl_view(term));
    if (it == dictionary.end()) return std::nullopt;
    return it->second;
}

void FulltextIndex::add_entity(NodeId node, std::span<const std::string> texts) {
    // Removing first turns a repeated add into a replacement and keeps a term's list at one
    // posting per node. It also comes before the empty test, so a node that has lost its texts
    // leaves the index.
    remove_entity(node);
    if (texts.empty()) return;
    std::uint32_t offset = 0;
    std::uint32_t total = 0;
    absl::flat_hash_map<std::uint32_t, std::vector<std::uint32_t>> positions;
    std::vector<std::uint32_t> order;  // term ids in the order the node first met them
    for (const std::string& text : texts) {
        const std::vector<FulltextToken> tokens = fulltext_analyze(analyzer, text);
        if (tokens.empty()) continue;
        std::uint32_t largest = 0;
        for (const FulltextToken& token : tokens) {
            // A new term takes the next index of postings and its empty list is appended at once,
            // so dictionary ids and postings grow in step.
            auto [it, fresh] = dictionary.try_emplace(token.text, static_cast<std::uint32_t>(postings.size()));
            if (fresh) postings.emplace_back();
            auto& at = positions[it->second];
            // An empty position list means that the node meets this term for the first time, so
            // `order` receives the id once.
            if (at.empty()) order.push_back(it->second);
            at.push_back(token.position + offset);
            largest = std::max(largest, token.position);
        }
        total += static_cast<std::uint32_t>(tokens.size());
        // With a largest position of 4, the next text starts at 0 + 4 + 100 + 1 = 105, which
        // leaves 5 to 104 empty. The token count would not serve here, because dropped stop words
        // leave holes in the positions.
        offset += largest + kValueGap + 1;
    }
    // Without tokens no term was created either, so there is nothing to undo, and the node stays
    // out of the average length.
    if (total == 0) return;
    std::vector<HeldTerm> held;
    held.reserve(order.size());
    for (std::uint32_t term : order) {
        std::vector<std::uint32_t>& at = positions[term];
        // Must be read before the list is moved into the posting below.
        const auto tf = static_cast<std::uint32_t>(at.size());
        // The list's size before the push is the slot that the new posting will take.
        held.push_back(HeldTerm{term, static_cast<std::uint32_t>(postings[term].size())});
        postings[term].push_back(FulltextPosting{std::move(at), node, tf});
    }
    lengths[node] = total;
    entity_terms[node] = std::move(held);
    total_length += total;
}

void FulltextIndex::remove_entity(NodeId node) {
    if (auto it = entity_terms.find(node); it != entity_terms.end()) {
        for (const HeldTerm& held : it->second) {
            std::vector<FulltextPosting>& list = postings[held.term];
            std::size_t slot = held.slot;
            if (slot >= list.size() || list[slot].entity != node) {
                // Slots are kept exact; a scan stands in should one ever be off.
                auto hit = std::find_if(list.begin(), list.end(),
                                        [&](const FulltextPosting& p) { return p.entity == node; });
                if (hit == list.end()) continue;
                slot = static_cast<std::size_t>(hit - list.begin());
            }
            // The order within a list carries no meaning, so the hole is filled from the end
            // instead of shifting the rest: taking slot 1 out of four postings moves the one at
            // slot 3 there.
            if (slot + 1 != list.size()) {
                // The last posting fills the hole; its node learns its new place.
                list[slot] = std::move(list.back());
                if (auto moved = entity_terms.find(list[slot].entity); moved != entity_terms.end()) {
                    for (HeldTerm& h : moved->second) {
                        if (h.term == held.term) {
                            h.slot = static_cast<std::uint32_t>(slot);
                            break;
                        }
                    }
                }
            }
            // Drops the node's own posting or the shell left by the move. An emptied list stays in
            // place, because its index is the term's id.
            list.pop_back();
        }
        entity_terms.erase(it);
    }
    if (auto it = lengths.find(node); it != lengths.end()) {
        // Must precede the erase, which invalidates `it`.
        total_length -= it->second;
        lengths.erase(it);
    }
}

// ---- scoring -------------------------------------------------------------------------------------------

namespace {

// Holds the parts of the formula that are the same for all postings of a term, so they are worked
// out once per term.
struct Bm25 {
    double idf = 0;
    double avgdl = 0;

    double score(std::uint32_t tf, std::uint32_t dl) const {
        const double t = tf;
        // For a node of average length the bracket is 1, so tf = 1 gives 2.2 * idf / 2.2 = idf.
        // More occurrences raise the score towards 2.2 * idf without reaching it, and longer nodes
        // score lower.
        return t * 2.2 * idf / ((static_cast<double>(dl) * 0.75 / avgdl + 0.25) * 1.2 + t);
    }
};

// None when the term has no postings (or the index no node).
std::optional<Bm25> bm25_of(const FulltextIndex& index, std::uint32_t term) {
    const double n = static_cast<double>(index.node_count());
    const double df = static_cast<double>(index.postings[term].size());
    if (index.postings[term].empty() || index.node_count() == 0) return std::nullopt;
    Bm25 b;
    // Adding 1.0 keeps the logarithm above zero even when the term is in all nodes. With n = 10
    // and df = 1 it is ln(9.5 / 1.5 + 1), about 1.99.
    b.idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
    // n is above zero here and add_entity records no node without tokens, so the average is at
    // least 1 and score can divide by it.
    b.avgdl = static_cast<double>(index.total_length) / n;
    return b;
}

std::uint32_t length_of(const FulltextIndex& index, NodeId node) {
    auto it = index.lengths.find(node);
    return it == index.lengths.end() ? 0 : it->second;
}

}  // namespace

void FulltextIndex::score_term(std::uint32_t term, FulltextScores& scores, bool take_max) const {
    if (term >= postings.size()) return;
    const auto bm = bm25_of(*this, term);
    if (!bm) return;
    for (const FulltextPosting& p : postings[term]) {
        const double s = bm->score(p.tf, length_of(*this, p.entity));
        // try_emplace leaves an existing entry alone, so several terms can meet in one value per
        // node. With take_max, a node matched by several expansions of a prefix counts its best
        // one, not their sum.
        double& entry = scores.try_emplace(p.entity, 0.0).first->second;
        entry = take_max ? std::max(entry, s) : entry + s;
    }
}

namespace {

FulltextScores evaluate_phrase(const FulltextIndex& index, const std::vector<FulltextToken>& tokens) {
    FulltextScores out;
    std::vector<std::uint32_t> terms;
    for (const FulltextToken& t : tokens) {
        const auto id = index.term_id(t.text);
        if (!id) return out;
        terms.push_back(*id);
    }
    // A match must appear in the lists of all terms, so the shortest one supplies the candidates.
    // The phrase must hold at least one token, since terms[driver] is read below.
    std::size_t driver = 0;
    for (std::size_t k = 1; k < terms.size(); ++k) {
        if (index.postings[terms[k]].size() < index.postings[terms[driver]].size()) driver = k;
    }
    // Each distinct term's postings by node, so that a candidate finds its posting without a scan.
    absl::flat_hash_map<std::uint32_t, absl::flat_hash_map<NodeId, const FulltextPosting*>> by_node;
    for (std::uint32_t term : terms) {
        if (term == terms[driver] || by_node.contains(term)) continue;
        auto& m = by_node[term];
        m.reserve(index.postings[term].size());
        for (const FulltextPosting& p : index.postings[term]) m.emplace(p.entity, &p);
    }
    std::vector<std::optional<Bm25>> bm;
    for (std::uint32_t term : terms) bm.push_back(bm25_of(index, term));

    std::vector<const FulltextPosting*> found(terms.size());
    for (const FulltextPosting& candidate : index.postings[terms[driver]]) {
        bool all = true;
        for (std::size_t k = 0; k < terms.size() && all; ++k) {
            // Compares term ids rather than k with driver, because a phrase may repeat the driver
            // term, and by_node has no entry for it.
            if (terms[k] == terms[driver]) {
                found[k] = &candidate;
                continue;
            }
            const auto& m = by_node[terms[k]];
            auto it = m.find(candidate.entity);
            if (it == m.end()) {
                all = false;
            } else {
                found[k] = it->second;
            }
        }
        if (!all) continue;
        bool match = false;
        for (std::uint32_t p : found[0]->positions) {
            bool every = true;
            for (std::size_t k = 1; k < terms.size() && every; ++k) {
                // Token k must stand as far from the first token as it does in the query: query
                // positions 0 and 2 with p = 7 want 9. Signed 64-bit arithmetic keeps this from
                // wrapping.
                const std::int64_t want = static_cast<std::int64_t>(p) + tokens[k].position - tokens[0].position;
                if (want < 0 || want > UINT32_MAX) {
                    every = false;
                    break;
                }
                const auto& pos = found[k]->positions;
                // Relies on ascending positions, which add_entity ensures by appending them in
                // text order with a growing offset.
                every = std::binary_search(pos.begin(), pos.end(), static_cast<std::uint32_t>(want));
            }
            if (every) {
                match = true;
                break;
            }
        }
        if (!match) continue;
        const std::uint32_t dl = length_of(index, candidate.entity);
        double total = 0.0;
        // bm[k] holds a value here, because the candidate was found in the list of each term. tf
        // counts occurrences in the whole node, not just inside the phrase, and a repeated word
        // adds its score again.
        for (std::size_t k = 0; k < terms.size(); ++k) total += bm[k]->score(found[k]->tf, dl);
        out.emplace(candidate.entity, total);
    }
    return out;
}

}  // namespace

FulltextScores FulltextIndex::evaluate_clause(const FulltextClause& clause) const {
    FulltextScores out;
    switch (clause.kind) {
        case FulltextClause::Kind::Term:
            if (const auto id = term_id(clause.text)) score_term(*id, out, false);
            break;
        case FulltextClause::Kind::Prefix:
            // The dictionary is a hash map without order, so finding a prefix means testing every
            // term.
            for (const auto& [term, id] : dictionary) {
                if (term.starts_with(clause.text)) score_term(id, out, true);
            }
            break;
        case FulltextClause::Kind::Fuzzy: {
            const std::u32string want = to_code_points(clause.text);
            const std::size_t want_len = want.size();
            for (const auto& [term, id] : dictionary) {
                // Terms that have lost their last posting stay in the dictionary; skipping them
                // spares the distance computation.
                if (postings[id].empty()) continue;
                const std::size_t len = code_point_count(term);
                // An insertion or deletion changes the length by one, so a larger difference rules
                // the term out early: 5 against 8 code points cannot be within 2. The larger size
                // comes first because both are unsigned.
                if ((len > want_len ? len - want_len : want_len - len) > clause.distance) continue;
                if (bounded_edit_distance(want, to_code_points(term), clause.distance) <= clause.distance)
                    score_term(id, out, true);
            }
            break;
        }
        case FulltextClause::Kind::Phrase: out = evaluate_phrase(*this, clause.tokens); break;
    }
    return out;
}

std::vector<std::pair<NodeId, double>> FulltextIndex::search(std::string_view query_text,
                                                             std::uint64_t limit) const {
    std::vector<std::pair<NodeId, double>> result;
    if (limit == 0 || node_count() == 0) return result;
    const FulltextQuery query = parse_fulltext_query(query_text, analyzer);
    // Excluding clauses select nothing by themselves; they just take nodes away from what the
    // others found.
    if (query.should.empty() && query.must.empty()) return result;

    std::vector<FulltextScores> must;
    for (const FulltextClause& c : query.must) must.push_back(evaluate_clause(c));
    std::vector<FulltextScores> should;
    for (const FulltextClause& c : query.should) should.push_back(evaluate_clause(c));

    absl::flat_hash_set<NodeId> candidates;
    // Without required clauses one optional match is enough. With them, optional clauses add to
    // the score but do not decide membership.
    if (must.empty()) {
        for (const FulltextScores& m : should)
            for (const auto& [node, score] : m) candidates.insert(node);
    } else {
        // The intersection lies within its smallest map, so only that one is walked. A required
        // clause without matches leaves no candidates.
        const auto smallest = std::min_element(must.begin(), must.end(), [](const auto& a, const auto& b) {
            return a.size() < b.size();
        });
        for (const auto& [node, score] : *smallest) {
            const bool everywhere = std::all_of(must.begin(), must.end(), [&](const FulltextScores& m) {
                return &m == &*smallest || m.contains(node);
            });
            if (everywhere) candidates.insert(node);
        }
    }
    for (const FulltextClause& c : query.must_not) {
        if (candidates.empty()) break;
        for (const auto& [node, score] : evaluate_clause(c)) candidates.erase(node);
    }
    if (candidates.empty()) return result;

    result.reserve(candidates.size());
    for (NodeId node : candidates) {
        double total = 0.0;
        for (const FulltextScores& m : should) {
            if (auto it = m.find(node); it != m.end()) total += it->second;
        }
        for (const FulltextScores& m : must) {
            if (auto it = m.find(node); it != m.end()) total += it->second;
        }
        result.emplace_back(node, total);
    }
    auto better = [](const std::pair<NodeId, double>& a, const std::pair<NodeId, double>& b) {
        // The candidates come from a hash set in no fixed order, so the id settles ties and keeps
        // results repeatable.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    if (limit < result.size()) {
        // Orders just the places that are returned. limit is below the size in this branch, so the
        // cast cannot overflow.
        std::partial_sort(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(limit), result.end(), better);
        result.resize(limit);
    } else {
        std::sort(result.begin(), result.end(), better);
    }
    return result;
}

}  // namespace pelmanor
