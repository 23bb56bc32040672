#pragma once
// UTC offsets written as text (+01:00, -0530, Z) and zone names of the IANA time-zone database, which is
// read from the system (the tzdata package).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/temporal/temporal_types.h"

namespace pelmanor {

// Offsets are kept within one day either way, the range of offsets any zone can have.
inline constexpr std::int32_t kMaxOffsetSeconds = 86'399;

// An offset text: empty, "Z" or "z" is 0; otherwise a sign, then hours[:minutes[:seconds]] or the compact
// forms +HH and +HHMM. The text is not trimmed.
CypherResult<std::int32_t> parse_utc_offset(std::string_view text);

// True for text that is read as an offset rather than as a zone name: it starts with "+" or "-", or is
// exactly "Z" or "z".
bool is_offset_text(std::string_view text);

// True when the time-zone database holds the zone (names match exactly, case included).
bool zone_exists(std::string_view name);

// The names of every zone of the database, in order (aliases not included).
std::vector<std::string> zone_names();

// The offset of an offset text, or the offset a named zone has at the current real instant.
CypherResult<std::int32_t> zone_offset_from_text(std::string_view text);

// The offset a named zone has at the given local date and time of day. Fails for an unknown zone, for a
// local time that a clock change skips or repeats, and for a local time of a day or more.
CypherResult<std::int32_t> resolve_zone_offset(std::string_view name, const CivilDate& local_date,
                                               std::uint64_t local_nanos);

// The offset a named zone has at the given instant (seconds since 1970-01-01T00:00Z).
CypherResult<std::int32_t> zone_offset_at_instant(std::string_view name, std::int64_t utc_seconds);

// The instant (seconds since 1970-01-01T00:00Z) of a local date-time, given as seconds since 1970-01-01T00:00
// local, in a named zone. Where the zone repeats the local time, `preferred_offset` is kept when it is one of
// the two offsets, else the earlier of the two instants is taken; where the zone skips it, the local time is
// read with the offset in force before the gap, which puts the instant after the gap by the gap's length.
// Fails only for an unknown zone.
CypherResult<std::int64_t> zone_local_to_instant(std::string_view name, std::int64_t local_seconds,
                                                 std::int32_t preferred_offset);

}  // namespace pelmanor
