/*
 * Each builder forwards to the matching Value factory under a short name, so nested expected
 * values can be written inline. Lists and maps take already built Values, which lets the calls
 * nest.
 */
#pragma once
// Small builders for runtime values in tests.

#include <initializer_list>
#include <string>
#include <utility>

#include "cypher/value/value.h"

namespace pelmanor::test {

inline Value I(std::int64_t i) { return Value::integer(i); }
inline Value F(double d) { return Value::floating(d); }
inline Value S(std::string s) { return Value::string(std::move(s)); }
inline Value B(bool b) { return Value::boolean(b); }
inline Value N() { return Value(); }
inline Value L(std::initializer_list<Value> items) { return Value::list(Value::List(items)); }
inline Value M(std::initializer_list<std::pair<const char*, Value>> entries) {
    std::vector<ValueMap::Entry> e;
    for (const auto& [k, v] : entries) e.emplace_back(k, v);
    return Value::map(ValueMap::from_entries(std::move(e)));
}

// There is no range check here: month and day are narrowed to eight bits, so a month of 257 would
// arrive as 1.
inline Value date_of(int year, int month, int day, std::int64_t cycles = 0) {
    return Value::date(CypherDate{CivilDate{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)}, cycles});
}

}  // namespace pelmanor::test
