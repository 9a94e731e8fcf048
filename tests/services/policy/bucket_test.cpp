// The interruption bucket: created full, one whole token per take, refilled by elapsed whole
// milliseconds at one token a week, never lowered by a clock going back, and its JSON view.
#include <gtest/gtest.h>

#include "services/policy/bucket.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::policy::bucket_test {
namespace {

using kestrune::testing::query_rows;

// Drives the interruption bucket with times passed in as text, so no test waits or reads the
// clock. Reads and takes go through two helpers, and the stored row is compared as text to see
// what was really written. Most tests start from this instant, from which a full refill takes
// exactly one week, to 2025-03-10. The last test needs no database and checks the JSON form of a
// given state.
constexpr const char* kMonday = "2025-03-03T00:00:00.000Z";

class InterruptBucketTest : public ::testing::Test {
protected:
    // The connection is opened inside folder_, so folder_ has to be declared before conn_. The
    // seeding is checked with EXPECT because ASSERT returns from the function and cannot be used
    // in a constructor.
    InterruptBucketTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');");
        EXPECT_TRUE(seeded) << seeded.error();
    }

    BucketState state(const char* now) {
        auto read = bucket_state(conn_, "P", now);
        EXPECT_TRUE(read) << now << ": " << read.error();
        // A failed read gives -1, which is no level a bucket can have, so it cannot pass for an
        // empty one.
        return read.value_or(BucketState{-1.0, std::nullopt});
    }

    bool take(const char* now) {
        auto taken = set_bucket_tokens(conn_, "P", now);
        EXPECT_TRUE(taken) << now << ": " << taken.error();
        return taken.value_or(false);
    }

    // The row comes back as "tokens|refilled_at", and the list is empty while no bucket has been
    // stored.
    std::vector<std::string> row() { return query_rows(conn_, "SELECT tokens, refilled_at FROM interrupt_bucket"); }

    kestrune::testing::TempFolder folder_{"interrupt-bucket"};
    db::Connection conn_;
};

TEST_F(InterruptBucketTest, AFirstUseFindsItFullAndATakeEmptiesIt) {
    EXPECT_EQ(state(kMonday), (BucketState{1.0, std::nullopt}));
    EXPECT_TRUE(take(kMonday));
    EXPECT_EQ(row(), std::vector<std::string>{"0.0|2025-03-03T00:00:00.000Z"});
    EXPECT_FALSE(take(kMonday));  // the same instant: nothing refilled, nothing to take
    EXPECT_EQ(row(), std::vector<std::string>{"0.0|2025-03-03T00:00:00.000Z"});
}

TEST_F(InterruptBucketTest, ATakeOnAFreshProjectCreatesTheBucketFirst) {
    // The offset is converted before storing: 10:00 at +01:00 becomes 09:00 in UTC.
    EXPECT_TRUE(take("2025-03-05T10:00:00+01:00"));
    EXPECT_EQ(row(), std::vector<std::string>{"0.0|2025-03-05T09:00:00.000Z"});
}

TEST_F(InterruptBucketTest, TheLevelGrowsWithElapsedTimeUntilFull) {
    struct Case {
        const char* name;
        double stored;                      // after emptying at kMonday
        const char* now;
        double tokens;
        std::optional<std::string> next_refill;
    };
    // A week is 604800000 ms. Three and a half days give 0.5, and the missing half takes as long
    // again, to 10 March. One millisecond short leaves about 1.65e-9 missing and is not full,
    // while 0.999999998 plus one millisecond leaves about 3.5e-10 and is. With the clock gone
    // back, the next refill counts from the stored time: the missing 0.75 is 5 days and 6 hours,
    // so 8 March at 06:00.
    const Case cases[] = {
        {"three and a half days", 0.0, "2025-03-06T12:00:00.000Z", 0.5, "2025-03-10T00:00:00.000Z"},
        {"a millisecond short of a week", 0.0, "2025-03-09T23:59:59.999Z", 604799999.0 / 604800000.0,
         "2025-03-10T00:00:00.000Z"},
        {"close enough counts as full", 0.999999998, "2025-03-03T00:00:00.001Z", 1.0, std::nullopt},
        {"a fraction of a millisecond is not counted", 0.0, "2025-03-03T00:00:00.000999Z", 0.0,
         "2025-03-10T00:00:00.000Z"},
        {"capped at one token", 0.5, "2025-04-01T00:00:00Z", 1.0, std::nullopt},
        {"a clock gone back changes nothing", 0.25, "2025-03-01T00:00:00Z", 0.25, "2025-03-08T06:00:00.000Z"},
    };
    for (const auto& c : cases) {
        // The old row goes first, so that no level or refill time carries over from the case
        // before.
        ASSERT_TRUE(conn_.execute("DELETE FROM interrupt_bucket"));
        ASSERT_TRUE(conn_.execute("INSERT INTO interrupt_bucket (project_id, tokens, refilled_at) VALUES ('P', ?1, ?2)",
                                  c.stored, kMonday));
        const auto got = state(c.now);
        EXPECT_DOUBLE_EQ(got.tokens, c.tokens) << c.name;
        EXPECT_EQ(got.next_refill, c.next_refill) << c.name;
    }
    // Going back wrote nothing: the later refill time stays.
    ASSERT_TRUE(conn_.execute("UPDATE interrupt_bucket SET refilled_at = '2025-03-05T00:00:00.000Z'"));
    // The given time is a day before the stored one. The 0.25 expected below is the level left by
    // the last case of the table, so a case added after it would change this row.
    state("2025-03-04T00:00:00Z");
    EXPECT_EQ(row(), std::vector<std::string>{"0.25|2025-03-05T00:00:00.000Z"});
}

TEST_F(InterruptBucketTest, ABucketEmptiedIsFullAgainAWeekLaterHoweverOftenItIsRead) {
    EXPECT_TRUE(take(kMonday));
    // The failed takes fall at uneven times. If they lost part of the refill through rounding, the
    // take after the full week would fail, as it has just 100 ms to spare.
    for (const char* now : {"2025-03-04T07:13:00.123Z", "2025-03-06T23:59:59.999Z", "2025-03-09T00:00:00.500Z"}) {
        EXPECT_FALSE(take(now)) << now;
    }
    // One second short of a week leaves about 1.65e-6 missing, too much to be counted as full.
    EXPECT_LT(state("2025-03-09T23:59:59.000Z").tokens, 1.0);
    EXPECT_TRUE(take("2025-03-10T00:00:00.100Z"));
}

TEST_F(InterruptBucketTest, TimesThatAreNotRfc3339AreRefused) {
    auto bad_now = bucket_state(conn_, "P", "now-ish");
    ASSERT_FALSE(bad_now);
    EXPECT_TRUE(bad_now.error().to_string().starts_with(R"(now is not an RFC 3339 timestamp ("now-ish"): )"))
        << bad_now.error();
    // The bad time is refused before a bucket is created, so no row is left behind.
    EXPECT_TRUE(row().empty());

    // This time the given time is valid and the stored one is not, and the message has to name the
    // column so that the two can be told apart.
    ASSERT_TRUE(conn_.execute("INSERT INTO interrupt_bucket (project_id, tokens, refilled_at) VALUES ('P', 0, 'x')"));
    auto bad_stored = set_bucket_tokens(conn_, "P", kMonday);
    ASSERT_FALSE(bad_stored);
    EXPECT_TRUE(bad_stored.error().to_string().starts_with(
        R"(interrupt_bucket.refilled_at is not an RFC 3339 timestamp ("x"): )"))
        << bad_stored.error();
}

TEST(InterruptBucketViewTest, TheViewAlwaysHasBothMembers) {
    // A full bucket has no next refill, but the member is still written, as null. JSON has no form
    // for NaN, so such a level becomes null too.
    const std::pair<BucketState, std::string_view> cases[] = {
        {{1.0, std::nullopt}, R"({"b":{"tokens":1.0,"next_refill":null}})"},
        {{0.5, "2025-03-10T00:00:00.000Z"}, R"({"b":{"tokens":0.5,"next_refill":"2025-03-10T00:00:00.000Z"}})"},
        {{std::nan(""), std::nullopt}, R"({"b":{"tokens":null,"next_refill":null}})"},
    };
    for (const auto& [bucket, json] : cases) {
        util::json::Writer writer;
        writer.begin_object();
        // The view writes a named member, so it needs an object that is already open.
        serialize_bucket_view(writer, "b", bucket);
        writer.end_object();
        EXPECT_EQ(writer.str(), json);
    }
}

}  // namespace
}  // namespace kestrune::services::policy::bucket_test
