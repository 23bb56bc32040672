// A long random run of mutations (labels, properties of mixed kinds, in-place edits through the hooks,
// deletes, edges, index and constraint creation and drops) on one Graph. After every step each property
// and edge index is compared with a filter over a full scan of the records: its keys and id lists, seeks
// for every key held and for random probes, and range scans between random bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/graph/graph.h"

namespace pelmanor {
namespace {

using PV = PropertyValue;
using Ids = std::vector<std::uint64_t>;

const std::vector<std::string> kLabels = {"A", "B", "C"};
const std::vector<std::string> kKeys = {"k", "j", "m"};
const std::vector<std::string> kTypes = {"R", "S"};
const std::vector<std::string> kEdgeKeys = {"w", "x"};

// Above 2^53 a double can no longer hold each integer: 2^53 + 1 has none of its own. Keys near
// here show whether integers and doubles are compared exactly.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

// Draws from a narrow pool, so that separate draws often give equal keys and random probes hit
// held ones. Selectors 14 and 15 have no case and fall to the default.
PV random_value(std::mt19937_64& rng) {
    const double nan1 = std::bit_cast<double>(0x7FF8000000000001ULL);
    const double nan2 = std::bit_cast<double>(0xFFF8000000000000ULL);
    switch (rng() % 16) {
        case 0: return PV(static_cast<std::int64_t>(rng() % 7) - 3);
        case 1: return PV(static_cast<double>(static_cast<std::int64_t>(rng() % 7) - 3));
        // Half steps from -3.0 to 3.0: a draw of 7 gives (7 - 6) / 2 = 0.5, a key that lies
        // between two integers.
        case 2: return PV((static_cast<double>(rng() % 13) - 6) / 2);
        case 3: return PV(-0.0);
        case 4: return PV(rng() % 2 ? nan1 : nan2);
        case 5:
            return PV(rng() % 2 ? std::numeric_limits<double>::infinity()
                                : -std::numeric_limits<double>::infinity());
        // 2^53 - 2 to 2^53 + 2 as integers; the next case gives the doubles 2^53 - 2, 2^53 and
        // 2^53 + 2, so the odd integers have no equal among them.
        case 6: return PV(kTwo53 + static_cast<std::int64_t>(rng() % 5) - 2);
        case 7: return PV(static_cast<double>(kTwo53) + 2.0 * static_cast<double>(rng() % 3) - 2.0);
        case 8: return PV(rng() % 2 == 0);
        case 9: {
            static const char* const kStrings[] = {"", "a", "ab", "b", "\xc3\xa9"};
            return PV(kStrings[rng() % 5]);
        }
        case 10: return PV();
        case 11: return PV(PV::List{PV(1)});
        case 12: return PV(PV::Map{{"z", PV(1)}});
        case 13: return PV::date_time(static_cast<std::int64_t>(rng() % 3));
        default: return PV(static_cast<std::int64_t>(rng() % 3));
    }
}

PV::Map random_props(std::mt19937_64& rng, const std::vector<std::string>& keys) {
    PV::Map m;
    for (const std::string& k : keys) {
        if (rng() % 3 != 0) m[k] = random_value(rng);
    }
    return m;
}

// What a full scan says an index should hold: (key, id) pairs sorted by key, then id.
using Expected = std::vector<std::pair<IndexKey, std::uint64_t>>;

// Works out a record's key from its stored properties, without asking the index. A name that does
// not split is a plain key; a composite needs an indexable value for each part, so with parts k
// and j a node that has k = 1 and no j gets no key.
std::optional<IndexKey> expected_key(const Interner& interner, const CompactProps& block,
                                     const std::string& key_name) {
    const std::vector<std::string> parts = split_composite_key_name(key_name);
    if (parts.empty()) {
        const auto k = interner.lookup(key_name);
        const OptValue v = k ? block.get(*k) : std::nullopt;
        return v ? IndexKey::from_value(*v) : std::nullopt;
    }
    std::vector<IndexKey> keys;
    for (const std::string& p : parts) {
        const auto k = interner.lookup(p);
        const OptValue v = k ? block.get(*k) : std::nullopt;
        auto key = v ? IndexKey::from_value(*v) : std::nullopt;
        if (!key) return std::nullopt;
        keys.push_back(std::move(*key));
    }
    return encode_composite_key(keys);
}

// Ties on the key are broken by id, so that the ids of one key come out ascending and can be
// compared with a sorted id list.
void sort_expected(Expected& e) {
    std::sort(e.begin(), e.end(), [](const auto& a, const auto& b) {
        const auto c = compare_index_keys(a.first, b.first);
        return c != 0 ? c < 0 : a.second < b.second;
    });
}

// Rejects a key on the wrong side of either bound and lets an unbounded side pass. With bounds
// included 2 and excluded 5, 2 is in and 5 is out. The bound's key is read unchecked, so an
// included or excluded bound must carry one.
bool in_range(const IndexKey& k, const IndexBound& lo, const IndexBound& hi) {
    if (lo.kind == IndexBound::Kind::Included && compare_index_keys(k, *lo.key) < 0) return false;
    if (lo.kind == IndexBound::Kind::Excluded && compare_index_keys(k, *lo.key) <= 0) return false;
    if (hi.kind == IndexBound::Kind::Included && compare_index_keys(k, *hi.key) > 0) return false;
    if (hi.kind == IndexBound::Kind::Excluded && compare_index_keys(k, *hi.key) >= 0) return false;
    return true;
}

// Redraws until a value has a key, since lists and maps give none. The kind is drawn after the
// key, so an unbounded result has used up draws too. Callers draw both bounds independently, and
// inverted ranges therefore occur.
IndexBound random_bound(std::mt19937_64& rng) {
    std::optional<IndexKey> k;
    while (!k) k = IndexKey::from_value(random_value(rng));
    switch (rng() % 3) {
        case 0: return IndexBound::included(std::move(*k));
        case 1: return IndexBound::excluded(std::move(*k));
        default: return IndexBound::unbounded();
    }
}

Ids sorted(Ids v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Compares the entries with the expectation, then probes seeks (and, for property indexes, range scans)
// through the graph's own operations against the same expectation.
template <typename Seek, typename Scan>
void check_index(const IndexEntries& entries, Expected expected, std::mt19937_64& rng, Seek seek, Scan scan,
                 const std::string& what) {
    sort_expected(expected);
    const auto snap = entries.snapshot();
    // The cursor moves past each expected pair as its group is matched. Given (1, id 3), (1, id
    // 7), (2, id 4), the group for 1 takes the first two and the group for 2 the third. An index
    // key the scan did not find collects nothing and fails against its ids.
    std::size_t at = 0;
    for (std::size_t g = 0; g < snap.size(); ++g) {
        if (g > 0) {
            ASSERT_TRUE(compare_index_keys(snap[g - 1].first, snap[g].first) < 0) << what;
        }
        Ids want;
        while (at < expected.size() && compare_index_keys(expected[at].first, snap[g].first) == 0) {
            want.push_back(expected[at++].second);
        }
        ASSERT_EQ(sorted(snap[g].second), want) << what << " key " << snap[g].first.to_value().fmt_debug();
        ASSERT_EQ(sorted(seek(snap[g].first.to_value())), want) << what;
    }
    // Pairs left over are keys that sort after the index's last group; the loop itself would not
    // notice them.
    ASSERT_EQ(at, expected.size()) << what << ": the index lacks keys a scan finds";
    ASSERT_EQ(entries.id_count(), expected.size()) << what;

    for (int probe = 0; probe < 4; ++probe) {
        const PV v = random_value(rng);
        const auto k = IndexKey::from_value(v);
        Ids want;
        for (const auto& [key, id] : expected) {
            if (k && compare_index_keys(key, *k) == 0) want.push_back(id);
        }
        ASSERT_EQ(sorted(seek(v)), sorted(want)) << what << " probe " << v.fmt_debug();
    }
    for (int probe = 0; probe < 3; ++probe) {
        const IndexBound lo = random_bound(rng);
        const IndexBound hi = random_bound(rng);
        std::optional<Ids> got = scan(lo, hi);
        if (!got) return;  // edge indexes have no range scan
        Ids want;
        for (const auto& [key, id] : expected) {
            if (in_range(key, lo, hi)) want.push_back(id);
        }
        ASSERT_EQ(sorted(*got), sorted(want)) << what;
        // Ascending key order along the result.
        for (std::size_t i = 1; i < got->size(); ++i) {
            // An entity has at most one key per index, so the first match is the one. The search
            // cannot miss: the comparison above has just shown that the result holds the expected
            // ids and no others.
            auto key_of = [&](std::uint64_t id) {
                return std::find_if(expected.begin(), expected.end(),
                                    [&](const auto& e) { return e.second == id; })
                    ->first;
            };
            ASSERT_TRUE(compare_index_keys(key_of((*got)[i - 1]), key_of((*got)[i])) <= 0) << what;
        }
    }
}

// Rebuilds each index's expected content from the records and hands it to check_index together
// with the graph's own seek and scan. Takes the same rng as mutate, so the number of probes drawn
// here shifts the mutations that follow.
void check_all(const Graph& g, std::mt19937_64& rng) {
    const Interner& in = g.interner();
    for (const auto& [pair, index] : g.property_indexes().indexes()) {
        const std::string& label = in.name(index->label);
        const std::string& key = in.name(index->key);
        Expected expected;
        for (NodeId id : g.node_ids()) {
            const NodeRecord* rec = *g.node(id);
            if (std::find(rec->labels.begin(), rec->labels.end(), index->label) == rec->labels.end())
                continue;
            if (auto k = expected_key(in, rec->properties, key)) expected.emplace_back(std::move(*k), id);
        }
        check_index(
            index->entries, std::move(expected), rng,
            [&](const PV& v) { return *g.index_seek(label, key, v); },
            [&](const IndexBound& lo, const IndexBound& hi) {
                return g.index_range_scan(label, key, lo, hi);
            },
            "index " + index->name);
        // A failed ASSERT returns from check_index alone, so the failure has to be looked for here
        // to stop the remaining indexes.
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (const auto& [pair, index] : g.edge_indexes().indexes()) {
        const std::string& type = in.name(index->edge_type);
        const std::string& key = in.name(index->key);
        Expected expected;
        for (EdgeId id : g.edge_ids()) {
            const EdgeRef rec = *g.edge(id);
            if (rec->edge_type != index->edge_type) continue;
            if (auto k = expected_key(in, rec->properties, key)) expected.emplace_back(std::move(*k), id);
        }
        check_index(
            index->entries, std::move(expected), rng,
            [&](const PV& v) { return *g.edge_index_seek(type, key, v); },
            [](const IndexBound&, const IndexBound&) { return std::optional<Ids>(); },
            "edge index " + index->name);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// v must not be empty, as its size is the divisor. The result refers into v.
template <typename T>
const T& pick(std::mt19937_64& rng, const std::vector<T>& v) {
    return v[rng() % v.size()];
}

std::vector<std::string> random_subset(std::mt19937_64& rng, const std::vector<std::string>& from) {
    std::vector<std::string> out;
    for (const std::string& s : from) {
        if (rng() % 2) out.push_back(s);
    }
    return out;
}

// Runs one weighted random operation. Results are dropped because refusals, such as a second index
// on the same pair, are valid outcomes: whatever the graph did, its indexes must still match its
// records. names numbers new indexes and constraints, so no name is used twice in a run.
void mutate(Graph& g, std::mt19937_64& rng, int& names) {
    const Ids nodes = g.node_ids();
    const Ids edges = g.edge_ids();
    // Zero is a filler: without nodes the first branch runs and n goes unused, and the branches
    // that use e ask for edges first.
    const NodeId n = nodes.empty() ? 0 : pick(rng, nodes);
    const EdgeId e = edges.empty() ? 0 : pick(rng, edges);
    // A branch whose guard fails passes the draw on to later ones. With no edges, 70 skips the
    // three edge branches and lands on index creation; 93 with no constraints drops a property
    // index if there is one.
    const int op = static_cast<int>(rng() % 100);
    if (op < 14 || nodes.empty()) {
        (void)g.create_node(random_subset(rng, kLabels), random_props(rng, kKeys));
    } else if (op < 24) {
        (void)g.set_node_properties(n, random_props(rng, kKeys));
    } else if (op < 32) {
        (void)g.add_label(n, pick(rng, kLabels));
    } else if (op < 38) {
        (void)g.remove_label(n, pick(rng, kLabels));
    } else if (op < 48) {
        // One key edited in place between the property hooks.
        const std::string& key = pick(rng, kKeys);
        const InternId k = g.register_property_key(key);
        NodeRecord* rec = *g.node_mut(n);
        // Has to run while the record still holds the old value, since the edit below writes the
        // record directly and the index needs to find the entry to take out.
        g.before_node_property_change(n, key);
        if (rng() % 4 == 0) {
            rec->properties.remove(k);
        } else {
            rec->properties.insert(k, random_value(rng));
        }
        g.after_node_property_change(n, key);
    } else if (op < 52) {
        // Several keys edited between the whole-node hooks.
        NodeRecord* rec = *g.node_mut(n);
        g.before_node_change(n);
        for (const std::string& key : random_subset(rng, kKeys)) {
            rec->properties.insert(g.register_property_key(key), random_value(rng));
        }
        g.after_node_change(n);
    } else if (op < 56) {
        // delete_node is tried first; when it refuses, detach_delete_node removes the node, so
        // both routes get exercised.
        if (!g.delete_node(n)) (void)g.detach_delete_node(n);
    } else if (op < 66) {
        (void)g.create_edge(n, pick(rng, nodes), pick(rng, kTypes),
                            rng() % 3 == 0 ? PV::Map{} : random_props(rng, kEdgeKeys));
    } else if (op < 71 && !edges.empty()) {
        (void)g.set_edge_properties(e, random_props(rng, kEdgeKeys));
    } else if (op < 76 && !edges.empty()) {
        const std::string& key = pick(rng, kEdgeKeys);
        const InternId k = g.register_property_key(key);
        EdgeRecord* rec = *g.edge_mut(e);
        g.before_edge_property_change(e, key);
        rec->properties.insert(k, random_value(rng));
        g.after_edge_property_change(e, key);
    } else if (op < 79 && !edges.empty()) {
        (void)g.delete_edge(e);
    } else if (op < 84) {
        const std::string name = "i" + std::to_string(names++);
        if (rng() % 3 == 0) {
            std::vector<std::string> keys = random_subset(rng, kKeys);
            // create_composite_index refuses fewer than two keys, so a subset such as {"m"} is
            // replaced by a fixed pair.
            if (keys.size() < 2) keys = {"k", "j"};
            (void)g.create_composite_index(name, pick(rng, kLabels), keys, false);
        } else {
            (void)g.create_index(name, pick(rng, kLabels), pick(rng, kKeys));
        }
    } else if (op < 88) {
        const std::string name = "e" + std::to_string(names++);
        switch (rng() % 3) {
            case 0:
                (void)g.create_edge_index(name, pick(rng, kTypes), std::string_view(pick(rng, kEdgeKeys)));
                break;
            case 1: (void)g.create_composite_index(name, pick(rng, kTypes), kEdgeKeys, true); break;
            default: (void)g.create_edge_index(name, pick(rng, kTypes), std::nullopt); break;
        }
    } else if (op < 91) {
        const std::string name = "c" + std::to_string(names++);
        (void)g.create_node_constraint(name, pick(rng, kLabels), pick(rng, kKeys), ConstraintKind::unique());
    } else if (op < 94 && !g.constraints().empty()) {
        (void)g.drop_constraint(pick(rng, g.constraints().constraints()).name);
    } else if (op < 97 && !g.property_indexes().empty()) {
        std::vector<std::string> all;
        for (const auto& [name, pair] : g.property_indexes().names()) all.push_back(name);
        // Sorting makes the pick depend on the seed and the set of names, whatever order names()
        // yields them in.
        std::sort(all.begin(), all.end());
        (void)g.drop_index(pick(rng, all));
    } else if (!g.edge_indexes().empty()) {
        std::vector<std::string> all;
        for (const auto& [name, ref] : g.edge_indexes().names()) all.push_back(name);
        std::sort(all.begin(), all.end());
        (void)g.drop_edge_index(pick(rng, all));
    }
}

class IndexDifferential : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(IndexDifferential, EveryIndexAgreesWithAFullScanAfterEveryStep) {
    std::mt19937_64 rng(GetParam());
    Graph g;
    int names = 0;
    for (int step = 0; step < 2500; ++step) {
        // Both hook paths: capture on sends the single-key hooks through the whole-entity path.
        if (rng() % 40 == 0) set_change_capture(!change_capture_enabled());
        mutate(g, rng, names);
        (void)take_change_events();
        check_all(g, rng);
        // Breaks rather than returns, so that the resets after the loop still run. The step number
        // and the seed are enough to find the failing mutation.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "at step " << step;
            break;
        }
        // Keep the graph small enough for the scans to stay cheap.
        if (g.node_count() > 80) {
            // Drops about half the nodes with their edges. The result is first checked after the
            // next step's mutation.
            for (NodeId id : g.node_ids()) {
                if (rng() % 2) (void)g.detach_delete_node(id);
            }
        }
    }
    // Capture is switched by free functions and outlives this Graph, so it is turned off and
    // emptied for the next seed.
    set_change_capture(false);
    clear_change_before_lists();
    (void)take_change_events();
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexDifferential, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace pelmanor
