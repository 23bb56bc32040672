// Building, editing, flattening, grouping, reading and updating maps.

#include "extended/functions/map_functions.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "cypher/value/value_equality.h"
#include "cypher/value/value_text.h"
#include "extended/functions/reshape_routines.h"

namespace pelmanor {

namespace {

// Shared guard for the functions that take a map first: null covers both a missing argument and
// one of another kind, and callers turn it into a Null result. The pointer refers into args, so
// callers copy the map before editing it.
const Value::Map* map_arg(ApocArgs args) noexcept {
    return !args.empty() && args[0].is(ValueKind::Map) ? &args[0].as_map() : nullptr;
}

CypherError missing_key_error(std::string_view key) {
    return CypherError::semantic(fmt::format("key `{}` is not present in the map", key));
}

// Pairs [key, value] of a list into the map: elements that are not non-empty Lists are skipped; a pair with
// one element sets Null; elements after the second are ignored.
void insert_pairs(Value::Map& out, const Value::List& pairs) {
    for (const Value& p : pairs) {
        if (!p.is(ValueKind::List) || p.as_list().empty()) continue;
        const Value::List& pair = p.as_list();
        // The key goes through value_to_string, so a key that is not a String is accepted and
        // stored by its text.
        out.insert(value_to_string(pair[0]), pair.size() > 1 ? pair[1] : Value());
    }
}

// Keys at the even positions and values at the odd ones; a last key without a partner gets Null.
void insert_alternating(Value::Map& out, const Value::List& items) {
    // [a, 1, b] gives a: 1 at i = 0 and b: Null at i = 2, where i + 1 reaches the size.
    for (std::size_t i = 0; i < items.size(); i += 2)
        out.insert(value_to_string(items[i]), i + 1 < items.size() ? items[i + 1] : Value());
}

// keys[i] set to values[i], or to Null past the end of the values.
void insert_lists(Value::Map& out, const Value::List& keys, const Value::List& values) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        out.insert(value_to_string(keys[i]), i < values.size() ? values[i] : Value());
}

// Walks nested maps depth first and writes each non-Map value under its path: {a: {b: 1, c: {d:
// 2}}} with delimiter "." gives a.b: 1 and a.c.d: 2. Lists are copied whole as values, and an
// empty nested map leaves no key behind. False means the nesting went past the limit; out is then
// partly filled and must be dropped.
bool flatten_into(Value::Map& out, const Value::Map& map, const std::string& prefix, std::string_view delimiter,
                  unsigned depth) {
    if (depth > kApocMaxNesting) return false;
    for (const auto& [key, value] : map) {
        std::string full = prefix.empty() ? key : fmt::format("{}{}{}", prefix, delimiter, key);
        if (value.is(ValueKind::Map)) {
            if (!flatten_into(out, value.as_map(), full, delimiter, depth + 1)) return false;
        } else {
            out.insert(std::move(full), value);
        }
    }
    return true;
}

// Borrowed pointers into the call's arguments: a value to match and the properties to set where it
// matches. A pair must not outlive those arguments.
struct TreePair {
    const Value* match;
    const Value::Map* properties;
};

bool update_tree(Value::Map& node, std::string_view key, const std::vector<TreePair>& pairs, unsigned depth);

// Descends into one value: a Map directly, a List through those elements that are Maps. Lists
// inside a List are not entered, and other kinds end the walk with success. Depth grows per map,
// so a list on the way adds no level.
bool update_tree_value(Value& v, std::string_view key, const std::vector<TreePair>& pairs, unsigned depth) {
    if (v.is(ValueKind::Map)) return update_tree(v.mut_map(), key, pairs, depth + 1);
    if (v.is(ValueKind::List)) {
        for (Value& e : v.mut_list())
            if (e.is(ValueKind::Map) && !update_tree(e.mut_map(), key, pairs, depth + 1)) return false;
    }
    return true;
}

// Sets the properties of every matching pair in the node, then walks the values the node held before: values
// that a pair put there are not walked, so a pair that brings its own match along cannot recurse forever.
bool update_tree(Value::Map& node, std::string_view key, const std::vector<TreePair>& pairs, unsigned depth) {
    if (depth > kApocMaxNesting) return false;
    std::vector<std::string> set_by_pairs;
    if (const Value* found = node.find(key)) {
        // A copy, since the inserts below may replace or move the found value. It also keeps the
        // comparison on the original: for a node {id: 1} with pairs [1, {id: 2}] and [2, {x: 3}],
        // the second pair does not apply.
        const Value match = *found;
        for (const TreePair& p : pairs) {
            if (!value_equals(*p.match, match)) continue;
            for (const auto& [k, v] : *p.properties) {
                node.insert(k, v);
                set_by_pairs.push_back(k);
            }
        }
    }
    // The node's own inserts are finished before this loop starts, so its set of keys stays fixed
    // while it is iterated; from here on the walk edits values in place.
    for (auto& [k, v] : node) {
        bool from_pair = false;
        for (const std::string& s : set_by_pairs) from_pair = from_pair || s == k;
        if (!from_pair && !update_tree_value(v, key, pairs, depth)) return false;
    }
    return true;
}

}  // namespace

CypherResult<Value> apoc_map_frompairs(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    // An error from apoc_list_arg is passed on as it is, unlike in fromlists, where unusable
    // arguments give Null.
    if (!list) return std::move(list.error());
    Value::Map out;
    insert_pairs(out, **list);
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_fromlists(ApocArgs args, int) {
    const auto lists = apoc_two_lists(args);
    if (!lists) return Value();
    Value::Map out;
    insert_lists(out, *lists->first, *lists->second);
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_fromvalues(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::Map out;
    insert_alternating(out, **list);
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_merge(ApocArgs args, int) {
    if (args.size() < 2 || !args[0].is(ValueKind::Map) || !args[1].is(ValueKind::Map)) return Value();
    Value::Map out = args[0].as_map();
    // The second map goes in last so that it wins: {a: 1, b: 2} and {b: 3} give {a: 1, b: 3}. This
    // relies on insert replacing the value of a key already there.
    for (const auto& [k, v] : args[1].as_map()) out.insert(k, v);
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_mergelist(ApocArgs args, int) {
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::Map out;
    // Maps are folded in list order, so a later one wins for a shared key. A list without maps
    // gives an empty map.
    for (const Value& m : **list) {
        if (!m.is(ValueKind::Map)) continue;
        for (const auto& [k, v] : m.as_map()) out.insert(k, v);
    }
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_setkey(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    Value::Map out = *map;
    // Without a usable key the copy goes back unchanged; a key without a value argument sets Null.
    if (const auto key = apoc_string_arg(args, 1)) out.insert(std::string(*key), apoc_arg_or_null(args, 2));
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_removekey(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    Value::Map out = *map;
    if (const auto key = apoc_string_arg(args, 1)) out.erase(*key);
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_removekeys(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    Value::Map out = *map;
    // Elements of the list name keys by their text, whatever their kind. A missing or non-List
    // argument removes nothing.
    if (const Value* keys = apoc_arg(args, 1); keys != nullptr && keys->is(ValueKind::List))
        for (const Value& k : keys->as_list()) out.erase(value_to_string(k));
    return Value::map(std::move(out));
}

// Keeps an entry if its value is not Null, its value equals no listed value and its key is not
// listed: {a: 1, b: null, c: 2, d: 3} with keys [a] and values [2] leaves {d: 3}.
CypherResult<Value> apoc_map_clean(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    // An empty list with static lifetime, so the references below can bind to it or to the
    // argument without copying a list.
    static const Value::List kNone;
    const Value* keys_arg = apoc_arg(args, 1);
    const Value* values_arg = apoc_arg(args, 2);
    const Value::List& keys = keys_arg != nullptr && keys_arg->is(ValueKind::List) ? keys_arg->as_list() : kNone;
    const Value::List& values = values_arg != nullptr && values_arg->is(ValueKind::List) ? values_arg->as_list() : kNone;
    // A key element that is not a String matches by its display text.
    std::vector<std::string> key_texts;
    key_texts.reserve(keys.size());
    for (const Value& k : keys) key_texts.push_back(k.is(ValueKind::String) ? k.as_string() : display_value(k));
    Value::Map out;
    for (const auto& [k, v] : *map) {
        if (v.is_null() || contains_equal(values, v)) continue;
        bool named = false;
        for (const std::string& t : key_texts) named = named || t == k;
        // The source is walked in ascending key order and skipping entries keeps that order, so
        // appending at the end is valid here.
        if (!named) out.push_back_sorted(k, v);
    }
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_flatten(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    // The view points into the arguments or at the literal, and both outlast the recursive walk
    // that uses it.
    const std::string_view delimiter = apoc_string_arg(args, 1).value_or(".");
    Value::Map out;
    if (!flatten_into(out, *map, std::string(), delimiter, 0)) return cypher_fail(apoc_nesting_error("apoc.map.flatten"));
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_unflatten(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    auto out = unflatten_map(*map, apoc_string_arg(args, 1).value_or(kDefaultUnflattenDelimiter));
    if (!out) return cypher_fail(std::move(out.error()));
    return Value::map(std::move(*out));
}

// Indexes a list of maps by the text of one property. For [{k: 1, v: 2}, {k: 1, v: 3}] and key k,
// multi 0 keeps the last map per text, {k: 1, v: 3}, while any other multi collects both in a list
// in their original order. Elements that are not maps or lack the key are skipped. The key is
// checked before the list, so a missing key gives Null even when the list is unusable.
CypherResult<Value> apoc_map_groupby(ApocArgs args, int multi) {
    const auto key = apoc_string_arg(args, 1);
    if (!key) return Value();
    auto list = apoc_list_arg(args);
    if (!list) return std::move(list.error());
    Value::Map out;
    for (const Value& e : **list) {
        if (!e.is(ValueKind::Map)) continue;
        const Value* group = e.as_map().find(*key);
        if (group == nullptr) continue;
        std::string text = value_to_string(*group);
        if (multi == 0) {
            out.insert(std::move(text), e);
        } else if (Value* members = out.find(text)) {
            members->mut_list().push_back(e);
        } else {
            out.insert(std::move(text), Value::list(Value::List{e}));
        }
    }
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_sortedproperties(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    Value::List out;
    out.reserve(map->size());
    // Nothing is sorted here: the pairs come out in key order because the map already holds its
    // keys in ascending order.
    for (const auto& [k, v] : *map) out.push_back(Value::list(Value::List{Value::string(k), v}));
    return Value::list(std::move(out));
}

CypherResult<Value> apoc_map_values(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    const bool null_for_missing = apoc_bool_arg(args, 2, false);
    Value::List out;
    const Value* keys = apoc_arg(args, 1);
    // Without a key list the result is the values of the whole map in key order, and the flag for
    // missing keys plays no part.
    if (keys == nullptr || !keys->is(ValueKind::List)) {
        for (const auto& [k, v] : *map) out.push_back(v);
        return Value::list(std::move(out));
    }
    // The result follows the order of the requested keys, and a key asked for twice gives its
    // value twice. A missing key is left out unless the flag is set, so positions line up with the
    // request just in that case.
    for (const Value& k : keys->as_list()) {
        if (const Value* v = map->find(value_to_string(k))) {
            out.push_back(*v);
        } else if (null_for_missing) {
            out.emplace_back();
        }
    }
    return Value::list(std::move(out));
}

// Looks up each key, then falls back on the default at the same position, then on an error or
// Null. For {a: 1}, keys [a, b, c] and defaults [0, 9], a is 1, b is 9, and c is Null, or an error
// if the fourth argument is true. With as_list the values keep the order of the keys; otherwise
// they form a map.
CypherResult<Value> apoc_map_submap(ApocArgs args, int as_list) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    static const Value::List kNone;
    const Value* keys_arg = apoc_arg(args, 1);
    const Value* defaults_arg = apoc_arg(args, 2);
    const Value::List& keys = keys_arg != nullptr && keys_arg->is(ValueKind::List) ? keys_arg->as_list() : kNone;
    const Value::List& defaults =
        defaults_arg != nullptr && defaults_arg->is(ValueKind::List) ? defaults_arg->as_list() : kNone;
    // Strictness is on by default when there are no defaults to fall back on; an explicit fourth
    // argument overrides that.
    const bool strict = apoc_bool_arg(args, 3, defaults.empty());
    Value::List values;
    Value::Map sub;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string text = value_to_string(keys[i]);
        Value v;
        // Presence decides, not the value: a key stored with Null yields that Null and does not
        // take the default.
        if (const Value* found = map->find(text)) {
            v = *found;
        } else if (i < defaults.size()) {
            v = defaults[i];
        } else if (strict) {
            return cypher_fail(missing_key_error(text));
        }
        if (as_list != 0) {
            values.push_back(std::move(v));
        } else {
            sub.insert(std::move(text), std::move(v));
        }
    }
    return as_list != 0 ? Value::list(std::move(values)) : Value::map(std::move(sub));
}

CypherResult<Value> apoc_map_updatetree(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    Value::Map tree = *map;
    const auto key = apoc_string_arg(args, 1);
    if (!key) return Value::map(std::move(tree));
    std::vector<TreePair> pairs;
    if (const Value* list = apoc_arg(args, 2); list != nullptr && list->is(ValueKind::List)) {
        for (const Value& p : list->as_list()) {
            // A pair needs exactly two elements with a Map second; others are skipped without an
            // error.
            if (!p.is(ValueKind::List) || p.as_list().size() != 2 || !p.as_list()[1].is(ValueKind::Map)) continue;
            pairs.push_back(TreePair{&p.as_list()[0], &p.as_list()[1].as_map()});
        }
    }
    // Depth starts at 0 for the root. On failure the partly updated copy is dropped and the error
    // returned instead.
    if (!update_tree(tree, *key, pairs, 0)) return cypher_fail(apoc_nesting_error("apoc.map.updatetree"));
    return Value::map(std::move(tree));
}

CypherResult<Value> apoc_map_get(ApocArgs args, int) {
    if (args.size() < 2 || !args[0].is(ValueKind::Map) || !args[1].is(ValueKind::String)) return Value();
    const std::string& key = args[1].as_string();
    if (const Value* v = args[0].as_map().find(key)) return *v;
    // The presence of a third argument is what counts, so an explicit Null default is returned
    // instead of the error.
    if (args.size() >= 3) return args[2];
    return cypher_fail(missing_key_error(key));
}

CypherResult<Value> apoc_map_setlists(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    static const Value::List kNone;
    const Value* keys = apoc_arg(args, 1);
    const Value* values = apoc_arg(args, 2);
    Value::Map out = *map;
    // A missing key list leaves the copy unchanged, while a missing value list sets each named key
    // to Null.
    insert_lists(out, keys != nullptr && keys->is(ValueKind::List) ? keys->as_list() : kNone,
                 values != nullptr && values->is(ValueKind::List) ? values->as_list() : kNone);
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_setpairs(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    Value::Map out = *map;
    // Unlike frompairs, a missing or non-List argument is no error here: the copy is returned as
    // it was.
    if (const Value* pairs = apoc_arg(args, 1); pairs != nullptr && pairs->is(ValueKind::List))
        insert_pairs(out, pairs->as_list());
    return Value::map(std::move(out));
}

CypherResult<Value> apoc_map_setvalues(ApocArgs args, int) {
    const Value::Map* map = map_arg(args);
    if (map == nullptr) return Value();
    Value::Map out = *map;
    if (const Value* items = apoc_arg(args, 1); items != nullptr && items->is(ValueKind::List))
        insert_alternating(out, items->as_list());
    return Value::map(std::move(out));
}

}  // namespace pelmanor
