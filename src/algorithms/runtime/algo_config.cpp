/*
 * Turns an untyped configuration map into typed settings. The readers for single keys look the
 * value up with config_find, give the fallback or an empty optional when it is absent, and give a
 * ConfigError when its kind does not fit. parse_common_algo_config chains them for the shared keys
 * and stops at the first error. algo_error_from_config then folds such an error into the
 * InvalidConfig error that an algorithm run reports.
 */
#include "algorithms/runtime/algo_config.h"

#include <fmt/format.h>

#include <utility>

#include "cypher/text_case.h"

namespace pelmanor {

ConfigError ConfigError::missing(std::string_view key) {
    return ConfigError{ConfigErrorKind::Missing, std::string(key), {}, {}, {}};
}

// Keeps only the type name of the value found, not the value, so the error does not depend on the
// map's lifetime.
ConfigError ConfigError::wrong_type(std::string_view key, std::string_view expected, const Value& found) {
    return ConfigError{ConfigErrorKind::WrongType, std::string(key), std::string(expected),
                       std::string(value_type_name(found)), {}};
}

ConfigError ConfigError::invalid_value(std::string_view key, std::string explanation) {
    return ConfigError{ConfigErrorKind::InvalidValue, std::string(key), {}, {}, std::move(explanation)};
}

std::string config_error_to_string(const ConfigError& error) {
    switch (error.kind) {
        case ConfigErrorKind::Missing: return fmt::format("config key `{}` is required", error.key);
        case ConfigErrorKind::WrongType:
            return fmt::format("config key `{}` has wrong type (expected {}, got {})", error.key, error.expected,
                               error.actual);
        case ConfigErrorKind::InvalidValue:
            return fmt::format("config key `{}` has invalid value: {}", error.key, error.explanation);
    }
    // Reached only by a kind outside the enumeration, since the switch returns for all three.
    return {};
}

AlgoError algo_error_from_config(const ConfigError& error) {
    return AlgoError::invalid_config(config_error_to_string(error));
}

// The pointer leads into the caller's map, so it must not outlive that map. A key holding NULL
// still gives a non-null pointer, which is why the readers report it as a wrong type instead of
// using their fallback.
const Value* config_find(AlgoConfigMap map, std::string_view key) {
    return map == nullptr ? nullptr : map->find(key);
}

ConfigResult<std::int64_t> config_get_integer(AlgoConfigMap map, std::string_view key, std::int64_t fallback) {
    const Value* v = config_find(map, key);
    if (v == nullptr) return fallback;
    // A FLOAT is refused even when it is whole: 20.0 is an error here, while config_get_float
    // accepts the INTEGER 20 as 20.0.
    if (!v->is(ValueKind::Integer)) return std::unexpected(ConfigError::wrong_type(key, "integer", *v));
    return v->as_int();
}

ConfigResult<double> config_get_float(AlgoConfigMap map, std::string_view key, double fallback) {
    const Value* v = config_find(map, key);
    if (v == nullptr) return fallback;
    if (v->is(ValueKind::Float)) return v->as_float();
    // Integers beyond 2^53 in magnitude may be rounded by this conversion.
    if (v->is(ValueKind::Integer)) return static_cast<double>(v->as_int());
    return std::unexpected(ConfigError::wrong_type(key, "float", *v));
}

ConfigResult<bool> config_get_bool(AlgoConfigMap map, std::string_view key, bool fallback) {
    const Value* v = config_find(map, key);
    if (v == nullptr) return fallback;
    if (!v->is(ValueKind::Bool)) return std::unexpected(ConfigError::wrong_type(key, "bool", *v));
    return v->as_bool();
}

ConfigResult<std::optional<std::string>> config_get_string(AlgoConfigMap map, std::string_view key) {
    const Value* v = config_find(map, key);
    // The outer result says whether the read succeeded, the inner optional whether the key was
    // there; an empty STRING therefore counts as present.
    if (v == nullptr) return std::optional<std::string>();
    if (!v->is(ValueKind::String)) return std::unexpected(ConfigError::wrong_type(key, "string", *v));
    return std::optional<std::string>(v->as_string());
}

// All or nothing: one element of another kind fails the whole list, unlike collect_string_values,
// which skips it. An empty LIST succeeds and gives an empty vector.
ConfigResult<std::vector<std::string>> config_get_string_list(std::string_view key, const Value& value) {
    if (!value.is(ValueKind::List)) return std::unexpected(ConfigError::wrong_type(key, "list of strings", value));
    std::vector<std::string> out;
    out.reserve(value.as_list().size());
    for (const Value& element : value.as_list()) {
        // The error names the element's type, so a list holding 'A' and 7 reports the integer's
        // type and not that of the list.
        if (!element.is(ValueKind::String))
            return std::unexpected(ConfigError::wrong_type(key, "list of strings", element));
        out.push_back(element.as_string());
    }
    return out;
}

std::vector<std::string> collect_string_values(std::span<const Value> values) {
    std::vector<std::string> out;
    for (const Value& v : values)
        if (v.is(ValueKind::String)) out.push_back(v.as_string());
    return out;
}

std::optional<Orientation> parse_orientation(std::string_view text) {
    // Folding the text first makes "Reverse" and "reverse" match; surrounding spaces are not
    // trimmed, so they prevent a match.
    const std::string upper = ascii_upper(text);
    if (upper == "NATURAL") return Orientation::Natural;
    if (upper == "REVERSE") return Orientation::Reverse;
    if (upper == "UNDIRECTED") return Orientation::Undirected;
    return std::nullopt;
}

std::string_view orientation_name(Orientation orientation) {
    switch (orientation) {
        case Orientation::Natural: return "NATURAL";
        case Orientation::Reverse: return "REVERSE";
        case Orientation::Undirected: return "UNDIRECTED";
    }
    return "NATURAL";
}

namespace {

// Keeps an absent key apart from an empty list: the first gives an empty optional, the second an
// optional holding an empty vector. config_get_string_list alone cannot do this, as it needs a
// value to look at.
ConfigResult<std::optional<std::vector<std::string>>> optional_string_list(AlgoConfigMap map, std::string_view key) {
    const Value* v = config_find(map, key);
    if (v == nullptr) return std::optional<std::vector<std::string>>();
    auto list = config_get_string_list(key, *v);
    if (!list) return std::unexpected(std::move(list.error()));
    return std::optional<std::vector<std::string>>(std::move(*list));
}

}  // namespace

// The order of the reads decides which error is reported when several keys are bad: with a wrong
// nodeLabels and a wrong concurrency, only nodeLabels is named.
ConfigResult<CommonAlgoConfig> parse_common_algo_config(AlgoConfigMap map) {
    CommonAlgoConfig config;
    auto labels = optional_string_list(map, "nodeLabels");
    if (!labels) return std::unexpected(std::move(labels.error()));
    config.node_labels = std::move(*labels);
    auto types = optional_string_list(map, "relationshipTypes");
    if (!types) return std::unexpected(std::move(types.error()));
    config.relationship_types = std::move(*types);

    auto orientation = config_get_string(map, "orientation");
    if (!orientation) return std::unexpected(std::move(orientation.error()));
    // The outer star opens the result and the inner value is the optional; when the key is absent,
    // the NATURAL default of the struct stays.
    if (*orientation) {
        auto parsed = parse_orientation(**orientation);
        // A STRING that names no orientation has the right type but a bad value, hence
        // InvalidValue; the message quotes the text as given, not its upper-case form.
        if (!parsed)
            return std::unexpected(ConfigError::invalid_value(
                "orientation", fmt::format("expected NATURAL|REVERSE|UNDIRECTED, got {}", **orientation)));
        config.orientation = *parsed;
    }

    auto weight = config_get_string(map, "relationshipWeightProperty");
    if (!weight) return std::unexpected(std::move(weight.error()));
    config.relationship_weight_property = std::move(*weight);

    auto concurrency = config_get_integer(map, "concurrency", 0);
    if (!concurrency) return std::unexpected(std::move(concurrency.error()));
    // Negative numbers become 0, the same as an absent key, before the cast; casting -1 directly
    // would give the largest unsigned value.
    config.concurrency = *concurrency < 0 ? 0 : static_cast<std::uint64_t>(*concurrency);

    auto write = config_get_string(map, "writeProperty");
    if (!write) return std::unexpected(std::move(write.error()));
    config.write_property = std::move(*write);
    return config;
}

}  // namespace pelmanor
