#pragma once
// ISO 8601 text of temporal values: the form values are displayed in and stored as. The parsers in
// temporal_parse.h read every text written here back to an equal value.

#include <cstdint>
#include <string>

#include "cypher/temporal/temporal_types.h"

namespace pelmanor {

// Year-month-day of the full year (cycles * 400 + calendar year): years 0..9999 with four digits, others
// with their sign and at least four digits; a year carried by cycles always has its sign.
std::string fmt_date(const CivilDate& date, std::int64_t cycles);
// HH:MM, then :SS when seconds or fraction are non-zero, then .fraction without trailing zeros.
std::string fmt_time_of_day(std::uint64_t nanos);
// "Z" for 0, else +HH:MM or -HH:MM, with :SS when the offset has seconds.
std::string format_utc_offset(std::int32_t offset_secs);
// Date "T" time offset, then "[zone]" when the value has a zone name.
std::string fmt_datetime(const CypherDateTime& value);
// ISO duration: P[nY][nM][nD][T[nH][nM][n.fS]], each time field carrying the sign of the exact part;
// the zero duration is PT0S.
std::string fmt_duration_iso(const CypherDuration& value);

std::string fmt_date(const CypherDate& value);
std::string fmt_local_time(const CypherLocalTime& value);
std::string fmt_time(const CypherTime& value);
std::string fmt_local_datetime(const CypherLocalDateTime& value);

// Appending forms, for writers that build one text out of many values.
void append_date(std::string& out, const CivilDate& date, std::int64_t cycles);
void append_time_of_day(std::string& out, std::uint64_t nanos);
void append_utc_offset(std::string& out, std::int32_t offset_secs);
void append_datetime(std::string& out, const CypherDateTime& value);
void append_duration_iso(std::string& out, const CypherDuration& value);

}  // namespace pelmanor
