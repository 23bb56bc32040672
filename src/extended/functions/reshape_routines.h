#pragma once
// Routines behind several functions of the extended library: UUID texts in hexadecimal and Base64, random
// text from a character set, unflattening a map at a delimiter, stored property maps from values and the
// key-sorted JSON object; and the UUID functions built on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/graph/property_value.h"
#include "cypher/value/value_json.h"
#include "extended/functions/apoc_routine.h"

namespace pelmanor {

inline constexpr std::string_view kDefaultRandomCharset = "A-Za-z0-9";
inline constexpr std::string_view kDefaultUnflattenDelimiter = ".";
inline constexpr std::string_view kDefaultVirtualRelType = "REL";

// The 16 bytes of a hexadecimal UUID text (every "-" removed; 32 bytes left, read in pairs of two hex
// digits or "+" and one hex digit) as 22 characters of unpadded standard Base64; none otherwise.
std::optional<std::string> uuid_hex_to_base64(std::string_view text);
// The 8-4-4-4-12 lower-case hexadecimal text of a Base64 text (trailing "=" removed) of exactly 16 bytes.
std::optional<std::string> uuid_base64_to_hex(std::string_view text);

// The longest random text drawn, in characters (at most four bytes each).
inline constexpr std::uint64_t kMaxRandomTextChars = 10'000'000;

// `length` characters drawn uniformly from the pool the character set describes ("a-z" is a range; a "-"
// that is not between two characters stands for itself), from the operating system's random source. The
// empty text for an empty pool or a length of 0 or less; a Runtime error for a length past the library's
// limit or when the random source cannot be read.
CypherResult<std::string> random_text_from_charset(std::int64_t length, std::string_view charset);

// Keys split at every occurrence of the delimiter become nested maps; an entry whose path runs into a value
// that is not a map is dropped. An empty delimiter does not split. A Runtime error when a key would nest
// maps deeper than the engine lets a value nest.
CypherResult<Value::Map> unflatten_map(const Value::Map& map, std::string_view delimiter);

// The stored form of each value, in key order, leaving out the values that have none (nodes,
// relationships, their references and paths).
PropertyValue::Map property_map_from_values(const Value::Map& map);

// A JSON object of the entries with members in byte order of the keys.
JsonDocument sorted_json_object(const Value::Map& map);

CypherResult<Value> apoc_create_uuid(ApocArgs args, int base64);  // 1 for uuidbase64
CypherResult<Value> apoc_create_uuidhextobase64(ApocArgs args, int);
CypherResult<Value> apoc_create_uuidbase64tohex(ApocArgs args, int);

}  // namespace pelmanor
