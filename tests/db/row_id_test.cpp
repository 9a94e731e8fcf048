/*
 * Checks the two makers of row ids and the reader of RFC 3339 fields. The id tests each open their
 * own in-memory connection and pass it to the maker; the time-ordered maker also takes the
 * instant, so the test picks its times instead of waiting for the clock. The parsing tests need no
 * database and run tables of texts through the reader, tracing the text so that a failure names
 * its row.
 */
#include "db/row_id.hpp"

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using namespace std::chrono;

// Aborts the whole test program when the open fails, because gtest's ASSERT_ macros return void
// and cannot be used in a function that returns a value.
Connection memory() {
    auto conn = Connection::open_memory();
    if (!conn) std::abort();
    return std::move(*conn);
}

TEST(NewRowId, ThirtyTwoLowerHexAndNewEveryTime) {
    auto conn = memory();
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_row_id(conn);
        ASSERT_TRUE(id);
        ASSERT_EQ(id->size(), 32u);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
        seen.insert(*id);
    }
    // The set drops duplicates, so a single repeated id would leave fewer than 200 entries.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(NewRowId, TimeOrderedIdsHaveTheSameShapeAndSortByCreation) {
    auto conn = memory();
    // This instant is a multiple of 16 ms since the epoch. In a hex millisecond count it ends in
    // 0, so +15ms ends in f and +16ms carries into the next digit.
    const auto start = sys_days(2026y / December / 28) + 13h;
    // Within one millisecond ids differ; across milliseconds (and across a carry of the hex
    // digits) they sort in the order they were made.
    const system_clock::time_point instants[] = {start, start, start + 1ms, start + 15ms, start + 16ms,
                                                 start + 4096ms, start + 24h};
    std::vector<std::string> ids;
    for (const auto instant : instants) {
        auto id = new_time_ordered_row_id(conn, instant);
        ASSERT_TRUE(id);
        ASSERT_EQ(id->size(), 32u);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
        ids.push_back(*id);
    }
    EXPECT_NE(ids[0], ids[1]);
    // Two ids made for the same instant share their first 12 digits, so what tells them apart lies
    // in the other 20.
    EXPECT_EQ(ids[0].substr(0, 12), ids[1].substr(0, 12));
    // Starts at 2 because ids 0 and 1 share an instant and no order is promised between them.
    // Plain string comparison is enough, since the ids are lower-case hex of equal length.
    for (std::size_t i = 2; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]) << i;
}

TEST(ParseRfc3339Field, AcceptsUtcAndOffsetsKeepingTheOffset) {
    struct Case {
        std::string_view text;
        sys_time<nanoseconds> utc;
        // Seconds east of UTC, so utc is the written time minus this: 12:34:56+02:00 gives
        // 10:34:56 and 7200, while 00:30:00-05:30 gives 06:00 and -19800.
        std::int32_t offset;
    };
    const auto day = sys_days(2024y / May / 1);
    const Case cases[] = {
        {"2024-05-01T12:34:56.789Z", day + 12h + 34min + 56s + 789ms, 0},
        {"2024-05-01T12:34:56Z", day + 12h + 34min + 56s, 0},
        {"2024-05-01T12:34:56+02:00", day + 10h + 34min + 56s, 7200},
        {"2024-05-01T00:30:00-05:30", day + 6h, -19800},
        {"2024-05-01t12:00:00.123456789z", day + 12h + 123456789ns, 0},
        {"2024-02-29T00:00:00Z", sys_days(2024y / February / 29), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_rfc3339_field("task created_at", c.text);
        ASSERT_TRUE(parsed) << parsed.error().to_string();
        EXPECT_EQ(parsed->utc, c.utc);
        EXPECT_EQ(parsed->offset_seconds, c.offset);
    }
}

TEST(ParseRfc3339Field, RefusesTextWithoutAnOffsetOrOutOfRange) {
    // Besides missing offsets and empty text, these cover a 29 February in a common year, month
    // 13, hour 24, a dot with no digits after it, trailing text and a one-digit offset hour.
    const std::string_view bad[] = {
        "2024-05-01T12:34:56", "2024-05-01", "", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:34:56.Z", "2024-05-01T12:34:56Z trailing", "2024-05-01T12:34:56+2:00",
    };
    for (auto text : bad) {
        SCOPED_TRACE(text);
        auto parsed = parse_rfc3339_field("first op", text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind(), AppError::Kind::Other);
        std::string prefix = fmt::format("first op is not an RFC 3339 timestamp ({}): ", text);
        EXPECT_TRUE(parsed.error().to_string().starts_with(prefix)) << parsed.error().to_string();
        // Longer than the prefix means that some reason follows the colon.
        EXPECT_GT(parsed.error().to_string().size(), prefix.size());
    }
    // The reason is the reader's own.
    EXPECT_EQ(parse_rfc3339_field("first op", "2024-05-01T12:34:56").error().to_string(),
              "first op is not an RFC 3339 timestamp (2024-05-01T12:34:56): premature end of input");
}

}  // namespace
}  // namespace kestrune::db
