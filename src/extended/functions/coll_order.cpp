// Sorting, shuffling and random selection of list elements.

#include "extended/functions/coll_order.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/functions/list_routines.h"
#include "cypher/value/value_order.h"
#include "cypher/value/value_text.h"
#include "extended/functions/random_draws.h"

namespace pelmanor {

namespace {

// Shared by the routines that draw at random. They give up at the first failed draw with this
// error, so a partly shuffled or partly filled list is not returned.
CypherError random_source_error(std::string_view function) {
    return CypherError::runtime(fmt::format("{}: could not read the system random source", function));
}

// The value under `key` when the element is a Map holding it; Null otherwise.
const Value& sort_value(const Value& element, std::string_view key) noexcept {
    // Static, because the function returns a reference that must stay valid after it ends.
    static const Value kNull;
    if (!element.is(ValueKind::Map)) return kNull;
    const Value* v = element.as_map().find(key);
    return v != nullptr ? *v : kNull;
}

// One sort criterion of apoc_coll_sortmulti: the map key to look up, without its direction mark,
// and the direction.
struct SortKey {
    std::string name;
    bool ascending;
};

}  // namespace

CypherResult<Value> apoc_coll_sort(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    return Value::list(sorted_values_cloned(**list));
}

CypherResult<Value> apoc_coll_sorttext(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const Value::List& l = **list;
    // Each element's text once; the comparison is bytewise, a prefix first.
    std::vector<std::pair<std::string, std::size_t>> keyed;
    keyed.reserve(l.size());
    // The index travels with the text so that the original element can be found again after
    // sorting.
    for (std::size_t i = 0; i < l.size(); ++i) keyed.emplace_back(value_to_string(l[i]), i);
    // The comparison looks at the text alone, so elements with the same text stay in list order.
    // Numbers sort as text too: "10" comes before "9".
    stable_merge_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    Value::List out;
    out.reserve(l.size());
    for (const auto& [text, i] : keyed) out.push_back(l[i]);
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_sortmaps(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const std::string_view key = apoc_string_arg(args, 1).value_or(std::string_view());
    Value::List out = **list;
    // The predicate puts the greater value first, so the order is descending: maps with 1, 3, 2
    // under the key come out as 3, 2, 1. Elements that are not Maps or lack the key take part as
    // Null, and ties keep their list order.
    stable_merge_sort(out, [key](const Value& a, const Value& b) {
        return compare_for_order(sort_value(a, key), sort_value(b, key)) == Ordering::Greater;
    });
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_sortmulti(ApocArgs args, int) {
    if (args.empty()) return Value();
    std::vector<SortKey> keys;
    if (const Value* specs = apoc_arg(args, 1); specs != nullptr && specs->is(ValueKind::List)) {
        for (const Value& spec : specs->as_list()) {
            std::string text = value_to_string(spec);
            // A leading caret asks for ascending order and is cut off to leave the key; without it
            // the key sorts descending. The test for empty text comes first because front() needs
            // a character.
            const bool ascending = !text.empty() && text.front() == '^';
            if (ascending) text.erase(0, 1);
            keys.push_back(SortKey{std::move(text), ascending});
        }
    }
    // A negative limit, which is also the default, means no limit; a negative skip counts as zero.
    const std::int64_t limit = apoc_integer_arg(args, 2, -1);
    const std::int64_t skip = std::max<std::int64_t>(apoc_integer_arg(args, 3, 0), 0);
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List sorted = **list;
    stable_merge_sort(sorted, [&keys](const Value& a, const Value& b) {
        // The first key on which the two elements differ decides, and later keys serve as tie
        // breakers. With "^city" and "age", cities ascend and, within one city, ages descend.
        // Descending order is made by swapping the operands, so Less means "a goes first" in both
        // directions.
        for (const SortKey& k : keys) {
            const Value& va = sort_value(a, k.name);
            const Value& vb = sort_value(b, k.name);
            const Ordering o = k.ascending ? compare_for_order(va, vb) : compare_for_order(vb, va);
            if (o != Ordering::Equal) return o == Ordering::Less;
        }
        // Neither element goes before the other, so the stable sort keeps their list order;
        // without keys the whole list stays as it was.
        return false;
    });
    // A skip past the end becomes the end, which gives an empty result. With 5 elements, skip 2
    // and limit 2 select indexes 2 and 3.
    const std::size_t from = static_cast<std::uint64_t>(skip) >= sorted.size() ? sorted.size() : static_cast<std::size_t>(skip);
    std::size_t to = sorted.size();
    // The limit is compared with what is left rather than added to the start first, which could
    // overflow for a huge limit.
    if (limit >= 0 && static_cast<std::uint64_t>(limit) < to - from) to = from + static_cast<std::size_t>(limit);
    return Value::list(Value::List(std::make_move_iterator(sorted.begin() + static_cast<std::ptrdiff_t>(from)),
                                   std::make_move_iterator(sorted.begin() + static_cast<std::ptrdiff_t>(to))));
}

CypherResult<Value> apoc_coll_shuffle(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::List out = **list;
    OsRandomDraws draws;
    // A Fisher-Yates shuffle from the back: slot j - 1 swaps with a slot drawn from 0 to j - 1,
    // itself included, and is then final. Leaving itself out would make some orders impossible.
    // Lists of 0 or 1 elements need no draw.
    for (std::size_t j = out.size(); j >= 2; --j) {
        const auto k = draws.below(j);
        if (!k) return cypher_fail(random_source_error("apoc.coll.shuffle"));
        std::swap(out[j - 1], out[static_cast<std::size_t>(*k)]);
    }
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_coll_randomitem(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    // An empty list has no index to draw, so it answers Null before the random source is used.
    if ((*list)->empty()) return Value();
    OsRandomDraws draws;
    const auto k = draws.below((*list)->size());
    if (!k) return cypher_fail(random_source_error("apoc.coll.randomitem"));
    return (**list)[static_cast<std::size_t>(*k)];
}

CypherResult<Value> apoc_coll_randomitems(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    const Value::List& l = **list;
    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(apoc_integer_arg(args, 1, 0), 0));
    const bool repeat = apoc_bool_arg(args, 2, false);
    if (l.empty() || count == 0) return Value::list({});
    OsRandomDraws draws;
    Value::List out;
    if (!repeat) {
        // Draw without replacement: the chosen slot is filled with the pool's last element.
        std::vector<std::size_t> pool(l.size());
        // The pool holds indexes, not values, so equal elements at different positions can both be
        // chosen.
        for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = i;
        // Without repeats the list itself is the upper bound: asking for 10 of 3 elements returns
        // the 3 in random order.
        const std::size_t take = count < l.size() ? static_cast<std::size_t>(count) : l.size();
        out.reserve(take);
        for (std::size_t t = 0; t < take; ++t) {
            const auto k = draws.below(pool.size());
            if (!k) return cypher_fail(random_source_error("apoc.coll.randomitems"));
            // The index is read before its slot is overwritten. With pool [0, 1, 2, 3] and k = 1,
            // element 1 is taken, slot 1 receives 3 and the pool shrinks to [0, 3, 2], so index 1
            // cannot come up again.
            out.push_back(l[pool[*k]]);
            pool[*k] = pool.back();
            pool.pop_back();
        }
        return Value::list(std::move(out));
    }
    const std::uint64_t weight = max_values_in(l);
    // With repeats the count is not bounded by the list, so the size is checked before any memory
    // is reserved. The weight makes nested elements count for what they hold.
    if (!within_value_limit(count, weight)) return cypher_fail(apoc_size_error("apoc.coll.randomitems"));
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t t = 0; t < count; ++t) {
        const auto k = draws.below(l.size());
        if (!k) return cypher_fail(random_source_error("apoc.coll.randomitems"));
        out.push_back(l[static_cast<std::size_t>(*k)]);
    }
    return Value::list(std::move(out));
}

}  // namespace pelmanor
