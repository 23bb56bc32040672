#pragma once
// Reading an algorithm's configuration map: typed readers with defaults, the configuration error and its
// texts, the orientation setting and the keys every algorithm shares.
//
// Keys are matched exactly, byte for byte; an absent map behaves as an empty one; keys no reader asks for
// are ignored; a key present with a value of the wrong kind (NULL included) is an error.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/runtime/algo_error.h"
#include "cypher/value/value.h"

namespace pelmanor {

enum class ConfigErrorKind : std::uint8_t { Missing = 0, WrongType = 1, InvalidValue = 2 };

struct ConfigError {
    ConfigErrorKind kind = ConfigErrorKind::Missing;
    std::string key;
    std::string expected;  // WrongType: the expected type word
    std::string actual;    // WrongType: the upper-case type name of the value found
    std::string explanation;  // InvalidValue

    static ConfigError missing(std::string_view key);
    static ConfigError wrong_type(std::string_view key, std::string_view expected, const Value& found);
    static ConfigError invalid_value(std::string_view key, std::string explanation);
};

template <typename T>
using ConfigResult = std::expected<T, ConfigError>;

// "config key `{}` is required", "config key `{}` has wrong type (expected {}, got {})",
// "config key `{}` has invalid value: {}".
std::string config_error_to_string(const ConfigError& error);
// InvalidConfig carrying the text above.
AlgoError algo_error_from_config(const ConfigError& error);

// A configuration map: the MAP given to the procedure, or none for an absent one.
using AlgoConfigMap = const Value::Map*;

// The value under the key, or none when the map or the key is absent.
const Value* config_find(AlgoConfigMap map, std::string_view key);

// INTEGER only ("integer").
ConfigResult<std::int64_t> config_get_integer(AlgoConfigMap map, std::string_view key, std::int64_t fallback);
// FLOAT unchanged or INTEGER converted ("float").
ConfigResult<double> config_get_float(AlgoConfigMap map, std::string_view key, double fallback);
// BOOLEAN only ("bool").
ConfigResult<bool> config_get_bool(AlgoConfigMap map, std::string_view key, bool fallback);
// STRING only ("string"); none when the key is absent.
ConfigResult<std::optional<std::string>> config_get_string(AlgoConfigMap map, std::string_view key);
// The value must be a LIST of STRINGs ("list of strings", naming the value's or the first bad element's
// type). The caller looks the key up itself.
ConfigResult<std::vector<std::string>> config_get_string_list(std::string_view key, const Value& value);
// The STRING elements in order, everything else skipped; never fails.
std::vector<std::string> collect_string_values(std::span<const Value> values);

enum class Orientation : std::uint8_t { Natural = 0, Reverse = 1, Undirected = 2 };

// NATURAL, REVERSE or UNDIRECTED in any ASCII letter case, the whole text; none otherwise.
std::optional<Orientation> parse_orientation(std::string_view text);
std::string_view orientation_name(Orientation orientation);

// The keys every algorithm accepts.
struct CommonAlgoConfig {
    std::optional<std::vector<std::string>> node_labels;
    std::optional<std::vector<std::string>> relationship_types;
    Orientation orientation = Orientation::Natural;
    std::optional<std::string> relationship_weight_property;
    std::uint64_t concurrency = 0;  // validated and kept; every parallel loop uses the whole pool
    std::optional<std::string> write_property;
};

// Reads nodeLabels, relationshipTypes, orientation, relationshipWeightProperty, concurrency and
// writeProperty in that order; the first error ends the read.
ConfigResult<CommonAlgoConfig> parse_common_algo_config(AlgoConfigMap map);

}  // namespace pelmanor
