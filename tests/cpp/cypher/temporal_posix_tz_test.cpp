// The POSIX TZ rules that carry zone offsets past the last transition listed in a zone file: parsing,
// offsets at instants and local times, and agreement with the listed transitions where both apply.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "cypher/temporal/posix_tz.h"
#include "cypher/temporal/zones.h"
#include "temporal_test_util.h"

namespace pelmanor {
namespace {

std::int64_t local_seconds(std::int64_t y, unsigned m, unsigned d, int hour, int minute = 0) {
    return days_from_civil(y, m, d) * 86'400 + hour * 3600 + minute * 60;
}

TEST(TemporalPosixTz, ParsesTheForms) {
    struct Case {
        const char* text;
        std::int32_t std_offset;
        bool has_dst;
        std::int32_t dst_offset;
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3600, true, 7200},
        {"<+03>-3", 10800, false, 0},
        {"UTC0", 0, false, 0},
        {"EST5EDT,M3.2.0,M11.1.0", -18000, true, -14400},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", 3600, true, 0},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", -7200, true, -3600},
        {"<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", 45900, true, 49500},
        {"XXX3YYY,J60/25,300", -10800, true, -7200},
    };
    for (const auto& c : cases) {
        auto r = parse_posix_tz(c.text);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->std_offset, c.std_offset) << c.text;
        EXPECT_EQ(r->has_dst, c.has_dst) << c.text;
        if (c.has_dst) {
            EXPECT_EQ(r->dst_offset, c.dst_offset) << c.text;
        }
    }
    for (const char* bad : {"", "AB1", "CET", "CET-1CEST", "CET-1CEST,M13.1.0,M10.5.0", "CET-1CEST,M3.5.0",
                            "<>1", "CET-1CEST,M3.5.0,M10.5.0/3x", "CET-200"}) {
        EXPECT_FALSE(parse_posix_tz(bad)) << bad;
    }
}

TEST(TemporalPosixTz, NorthernAndSouthernRules) {
    const PosixTzRule berlin = *parse_posix_tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2040: last Sunday of March is the 25th, of October the 28th.
    EXPECT_EQ(posix_tz_resolve_local(berlin, local_seconds(2040, 7, 1, 12)), 7200);
    EXPECT_EQ(posix_tz_resolve_local(berlin, local_seconds(2040, 1, 1, 12)), 3600);
    EXPECT_EQ(posix_tz_resolve_local(berlin, local_seconds(2040, 3, 25, 1, 59)), 3600);
    EXPECT_FALSE(posix_tz_resolve_local(berlin, local_seconds(2040, 3, 25, 2, 30)));
    EXPECT_EQ(posix_tz_resolve_local(berlin, local_seconds(2040, 3, 25, 3)), 7200);
    EXPECT_FALSE(posix_tz_resolve_local(berlin, local_seconds(2040, 10, 28, 2, 30)));
    EXPECT_EQ(posix_tz_resolve_local(berlin, local_seconds(2040, 10, 28, 3)), 3600);
    // Instants: the switch happens at 01:00 UTC both times.
    EXPECT_EQ(posix_tz_offset_at(berlin, local_seconds(2040, 3, 25, 0, 59)), 3600);
    EXPECT_EQ(posix_tz_offset_at(berlin, local_seconds(2040, 3, 25, 1)), 7200);
    EXPECT_EQ(posix_tz_offset_at(berlin, local_seconds(2040, 10, 28, 0, 59)), 7200);
    EXPECT_EQ(posix_tz_offset_at(berlin, local_seconds(2040, 10, 28, 1)), 3600);

    const PosixTzRule sydney = *parse_posix_tz("AEST-10AEDT,M10.1.0,M4.1.0/3");
    EXPECT_EQ(posix_tz_resolve_local(sydney, local_seconds(2050, 1, 1, 0, 30)), 39600);
    EXPECT_EQ(posix_tz_resolve_local(sydney, local_seconds(2049, 12, 31, 23, 30)), 39600);
    EXPECT_EQ(posix_tz_resolve_local(sydney, local_seconds(2050, 7, 1, 12)), 36000);
    EXPECT_EQ(posix_tz_offset_at(sydney, local_seconds(2050, 1, 1, 0)), 39600);

    // Dublin's daylight offset is the smaller one, in winter.
    const PosixTzRule dublin = *parse_posix_tz("IST-1GMT0,M10.5.0,M3.5.0/1");
    EXPECT_EQ(posix_tz_resolve_local(dublin, local_seconds(2045, 1, 15, 12)), 0);
    EXPECT_EQ(posix_tz_resolve_local(dublin, local_seconds(2045, 7, 15, 12)), 3600);

    // All-year daylight time written as a period from January 1 to past December 31.
    const PosixTzRule always = *parse_posix_tz("<+02>-2<+03>,J1/0,J365/25");
    for (std::int64_t s : {local_seconds(2050, 1, 1, 0, 30), local_seconds(2050, 6, 1, 0), local_seconds(2050, 12, 31, 23)}) {
        EXPECT_EQ(posix_tz_offset_at(always, s), 10800) << s;
        EXPECT_EQ(posix_tz_resolve_local(always, s), 10800) << s;
    }
}

TEST(TemporalPosixTz, FutureOffsetsThroughZoneNames) {
    auto summer = resolve_zone_offset("Europe/Berlin", CivilDate{2040, 7, 1}, 12 * 3'600'000'000'000ULL);
    ASSERT_TRUE(summer);
    EXPECT_EQ(*summer, 7200);
    EXPECT_EQ(error_of(resolve_zone_offset("Europe/Berlin", CivilDate{2040, 3, 25}, 9'000'000'000'000ULL)),
              "ambiguous or invalid datetime in timezone");
    // The second Sunday of March 2100 is the 14th.
    EXPECT_EQ(error_of(resolve_zone_offset("America/New_York", CivilDate{2100, 3, 14}, 9'000'000'000'000ULL)),
              "ambiguous or invalid datetime in timezone");
    auto sydney = resolve_zone_offset("Australia/Sydney", CivilDate{3000, 1, 1}, 0);
    ASSERT_TRUE(sydney);
    EXPECT_EQ(*sydney, 39600);
    auto instant = zone_offset_at_instant("America/New_York", local_seconds(2200, 7, 4, 16));
    ASSERT_TRUE(instant);
    EXPECT_EQ(*instant, -14400);
    // Far past the calendar years the rules still answer.
    EXPECT_TRUE(resolve_zone_offset("Europe/Berlin", CivilDate{kMaxCalendarYear, 6, 1}, 0));
}

// Where the listed transitions still run (up to the year the file's rule takes over), the rule must give
// the same offsets as the listed transitions, for every zone of the database.
TEST(TemporalPosixTz, RulesAgreeWithListedTransitions) {
    std::mt19937_64 rng(5);
    std::size_t zones_checked = 0;
    for (const std::string& name : zone_names()) {
        std::ifstream in("/usr/share/zoneinfo/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto tail = read_tzif_tail(bytes);
        if (!tail || !tail->rule.has_dst) continue;
        // These two list predicted changes that follow no fixed rule for decades ahead.
        if (name == "Asia/Gaza" || name == "Asia/Hebron") continue;
        // The five years before the rule takes over are listed transitions of the same rule for a zone
        // whose rules have not changed since.
        const std::int64_t from = tail->applies_from - 5 * 365 * 86'400;
        std::uniform_int_distribution<std::int64_t> when(from, tail->applies_from - 1);
        std::size_t disagreements = 0;
        for (int i = 0; i < 1000; ++i) {
            const std::int64_t u = when(rng);
            auto listed = zone_offset_at_instant(name, u);
            ASSERT_TRUE(listed) << name;
            if (*listed != posix_tz_offset_at(tail->rule, u)) ++disagreements;
            // The same second read as a local time: both sides must agree on the offset or on refusing it.
            const std::int64_t day = u / 86'400;
            auto library = resolve_zone_offset(name, civil_from_days(day),
                                               static_cast<std::uint64_t>(u - day * 86'400) * 1'000'000'000ULL);
            auto rule = posix_tz_resolve_local(tail->rule, u);
            if (library.has_value() != rule.has_value() || (rule && *library != *rule)) ++disagreements;
        }
        EXPECT_EQ(disagreements, 0u) << name;
        ++zones_checked;
    }
    EXPECT_GT(zones_checked, 50u);
}

}  // namespace
}  // namespace pelmanor
