// UTC offsets from text and zone names resolved through the system time-zone database.

#include <gtest/gtest.h>

#include <string>

#include "cypher/temporal/zones.h"
#include "temporal_test_util.h"

namespace pelmanor {
namespace {

// Covers accepted spellings, with results in seconds east of UTC. The sign applies to the whole
// offset: -0530 gives -(5 * 3600 + 30 * 60) = -19800.
TEST(TemporalZones, OffsetTexts) {
    struct Case {
        const char* text;
        std::int32_t offset;
    };
    // Empty text counts as UTC. A single hour digit is accepted when a colon follows. Minutes may
    // carry their own sign, so +05:-30 is 18000 - 1800 = 16200.
    const Case cases[] = {
        {"Z", 0},          {"z", 0},           {"", 0},
        {"+05", 18000},    {"-0530", -19800},  {"+5:30", 19800},
        {"+05:30:15", 19815}, {"-00:00:30", -30}, {"+01:00:00:99", 3600},  // pieces past the third are ignored
        {"+23:59:59", 86399}, {"+05:-30", 16200},
    };
    for (const auto& c : cases) {
        auto r = parse_utc_offset(c.text);
        ASSERT_TRUE(r) << c.text << ": " << error_of(r);
        EXPECT_EQ(*r, c.offset) << c.text;
    }
}

// The message must name the part that failed, so these cases also fix which check reports first.
TEST(TemporalZones, OffsetFailures) {
    struct Case {
        const char* text;
        const char* message;
    };
    // In +25:99 every field is a readable number, so only the range check can refuse it. The hours
    // in -2147483647:00 fit 32 bits, but their product with 3600 does not.
    const Case cases[] = {
        {"+05:", "invalid offset minutes"},
        {"+5", "invalid offset format"},
        {"+0530x", "invalid offset format"},
        {"05:00", "offset must start with +, -, or Z"},
        {"UTC", "offset must start with +, -, or Z"},
        {"+x:00", "invalid offset hours"},
        {"+0x", "invalid offset hours"},
        {"+05x0", "invalid offset minutes"},
        {"+01:00:x", "invalid offset seconds"},
        {"+99999999999:00", "invalid offset hours"},  // beyond 32 bits
        // Offsets are kept within a day: the sum of large fields cannot overflow or produce nonsense.
        {"+25:99", "offset out of range"},
        {"+24:00", "offset out of range"},
        {"-2147483647:00", "offset out of range"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(parse_utc_offset(c.text)), c.message) << "text: " << c.text;
    }
}

// Times are nanoseconds since local midnight, so 9'000'000'000'000 is 02:30, inside both the
// skipped and the repeated hour.
TEST(TemporalZones, ResolveAcrossClockChanges) {
    // Berlin skips 02:00-03:00 on 2021-03-28 and repeats 02:00-03:00 on 2021-10-31.
    EXPECT_EQ(error_of(resolve_zone_offset("Europe/Berlin", CivilDate{2021, 3, 28}, 9'000'000'000'000)),
              "ambiguous or invalid datetime in timezone");
    // On this day 02:30 happens twice, first at +02:00 and then at +01:00, and the resolver
    // reports an error instead of choosing one.
    EXPECT_EQ(error_of(resolve_zone_offset("Europe/Berlin", CivilDate{2021, 10, 31}, 9'000'000'000'000)),
              "ambiguous or invalid datetime in timezone");
    // 03:30 lies past the repeated hour, so only the winter offset fits.
    auto after = resolve_zone_offset("Europe/Berlin", CivilDate{2021, 10, 31}, 12'600'000'000'000);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 3600);
    // Exactly 03:00 is the first local time after the gap, so the end of the gap is already valid.
    auto summer = resolve_zone_offset("Europe/Berlin", CivilDate{2021, 3, 28}, 10'800'000'000'000);
    ASSERT_TRUE(summer);
    EXPECT_EQ(*summer, 7200);
    auto india = resolve_zone_offset("Asia/Kolkata", CivilDate{2020, 1, 1}, 0);
    ASSERT_TRUE(india);
    EXPECT_EQ(*india, 19800);
    auto utc = resolve_zone_offset("UTC", CivilDate{2020, 1, 1}, 0);
    ASSERT_TRUE(utc);
    EXPECT_EQ(*utc, 0);
}

TEST(TemporalZones, ResolveFailures) {
    EXPECT_EQ(error_of(resolve_zone_offset("Mars/Base", CivilDate{2020, 1, 1}, 0)), "unknown timezone: Mars/Base");
    // Zone names are matched with their exact case, even where the file system might not
    // distinguish it.
    EXPECT_EQ(error_of(resolve_zone_offset("europe/berlin", CivilDate{2020, 1, 1}, 0)),
              "unknown timezone: europe/berlin");
    EXPECT_EQ(error_of(resolve_zone_offset("", CivilDate{2020, 1, 1}, 0)), "unknown timezone: ");
    // Joined to the zone directory this name would lead outside it. It must be answered like any
    // other unknown name.
    EXPECT_EQ(error_of(resolve_zone_offset("../../etc/passwd", CivilDate{2020, 1, 1}, 0)),
              "unknown timezone: ../../etc/passwd");
    // This is 24:00, one nanosecond past the last valid time of day, 86'399'999'999'999.
    EXPECT_EQ(error_of(resolve_zone_offset("Europe/Berlin", CivilDate{2020, 1, 1}, 86'400'000'000'000)),
              "invalid time for tz resolution");
    // The last day of the calendar, east of UTC, is still inside it; west of UTC the instant is not.
    EXPECT_TRUE(resolve_zone_offset("Asia/Tokyo", CivilDate{kMaxCalendarYear, 12, 31}, 0));
    // 23:59:59 in New York in December is 04:59:59 UTC on the next day, which already belongs to
    // the year after the maximum.
    EXPECT_EQ(error_of(resolve_zone_offset("America/New_York", CivilDate{kMaxCalendarYear, 12, 31},
                                           86'399'000'000'000)),
              "ambiguous or invalid datetime in timezone");
    // Berlin is ahead of UTC, so local midnight on this day would fall in the year before the
    // minimum. Noon keeps the instant inside the calendar.
    EXPECT_TRUE(resolve_zone_offset("Europe/Berlin", CivilDate{kMinCalendarYear, 1, 1}, 43'200'000'000'000));
}

// No date is passed, so the zones used here are ones without clock changes, whose expected offsets
// hold all year.
TEST(TemporalZones, OffsetOrZoneText) {
    auto offset = zone_offset_from_text("-03:00");
    ASSERT_TRUE(offset);
    EXPECT_EQ(*offset, -10800);
    auto utc = zone_offset_from_text("UTC");
    ASSERT_TRUE(utc);
    EXPECT_EQ(*utc, 0);
    auto kolkata = zone_offset_from_text("Asia/Kolkata");
    ASSERT_TRUE(kolkata);
    EXPECT_EQ(*kolkata, 19800);
    // Unlike parse_utc_offset, which reads empty text as zero, this function refuses it as an
    // unknown zone.
    EXPECT_EQ(error_of(zone_offset_from_text("")), "unknown timezone: ");
    EXPECT_EQ(error_of(zone_offset_from_text("Nowhere")), "unknown timezone: Nowhere");
    EXPECT_TRUE(zone_exists("America/Argentina/Buenos_Aires"));
    EXPECT_FALSE(zone_exists("America/argentina/buenos_aires"));
}

}  // namespace
}  // namespace pelmanor
