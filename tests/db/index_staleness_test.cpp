// Staleness of a project's node map: the age boundaries, empty and unreadable maps, pending changes
// that never make it stale, offsets converted before the date is taken, and both warning lines.
#include "db/queries/index_staleness.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {
namespace {

using std::chrono::seconds;

// A fixed noon in UTC stands in for the current time, so the ages below come out the same on every
// run.
const auto kNow = *util::time::parse_rfc3339("2025-03-20T12:00:00Z");

// Holds a migrated database with one project, P. Tests add nodes with chosen stamps and read the
// result through compute, which passes kNow as the current time.
class Staleness : public ::testing::Test {
protected:
    Staleness() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');");
    }
    void exec(const std::string& sql) { ASSERT_TRUE(db_.execute_batch(sql)) << sql; }
    void node(const std::string& id, const std::string& updated_at, int active = 1) {
        // The stamp is stored exactly as given, which lets a case put in text that is not a time
        // at all.
        auto done = db_.execute(
            "INSERT INTO context_node (id, project_id, name, type, scope_level, content, active, updated_at) "
            "VALUES (?1, 'P', ?1, 'spec', 'project', 't', ?2, ?3)",
            id, active, updated_at);
        ASSERT_TRUE(done) << done.error();
    }
    IndexStaleness compute() {
        // The function returns a value, so it cannot use ASSERT. If the query fails, the test is
        // marked as failed and carries on with a default result.
        auto staleness = compute_index_staleness(db_, "P", kNow);
        EXPECT_TRUE(staleness) << staleness.error();
        return staleness ? *staleness : IndexStaleness{};
    }

    kestrune::testing::TempFolder folder_;
    Connection db_;
};

std::string stamp_before(seconds ago) { return util::time::format_rfc3339_millis(kNow - ago); }

// Runs each stamp through both compute_index_staleness and stale_map_warning, so the age, the
// reasons and the wording are checked against the same input.
TEST_F(Staleness, AgeAndReasonsByNewestActiveStamp) {
    struct Case {
        std::string name;
        std::string stamp;  // "" = no active node
        std::optional<std::int64_t> age;
        std::vector<std::string> reasons;
        std::optional<std::string> warning;
    };
    const std::string mark = "⚠ Spec map may be stale: ";
    const std::string tail = ". Treat suggested starts as hints and verify against the code.";
    // Age is counted in whole days: 604800 seconds is exactly 7 and stale, 604799 gives 6 and is
    // not. A future stamp counts as 0 days. The offset case, 01:30 at +02:00 on 7 March, is 23:30
    // UTC on 6 March, so the warning names 6 March; up to noon on 20 March that is 13 days and
    // 12.5 hours, reported as 13.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt, {"map is empty"}, mark + "map is empty" + tail},
        {"exactly seven days", stamp_before(seconds(604800)), 7, {"index is 7 days old"},
         mark + "index last updated 2025-03-13 (7 days ago)" + tail},
        {"one second short", stamp_before(seconds(604799)), 6, {}, std::nullopt},
        {"ten days five hours", stamp_before(seconds(10 * 86400 + 5 * 3600)), 10, {"index is 10 days old"},
         mark + "index last updated 2025-03-10 (10 days ago)" + tail},
        {"future", "2025-04-01T00:00:00.000Z", 0, {}, std::nullopt},
        {"words", "yesterday", std::nullopt, {"index timestamp unreadable"}, mark + "index timestamp unreadable" + tail},
        {"offset", "2025-03-07T01:30:00+02:00", 13, {"index is 13 days old"},
         mark + "index last updated 2025-03-06 (13 days ago)" + tail},
        {"blank separator, no offset", "2025-03-07 10:00:00", 13, {"index is 13 days old"},
         mark + "index last updated 2025-03-07 (13 days ago)" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM context_node;");
        // An inactive node is present in every case. It matters most in the "empty" one, where the
        // map must still count as empty although the table has a row.
        node("old-inactive", "2020-01-01T00:00:00.000Z", 0);
        if (!c.stamp.empty()) node("n", c.stamp);
        const auto s = compute();
        // The stamp is handed back as stored, not normalised, even when it cannot be read as a
        // time.
        EXPECT_EQ(s.index_as_of, c.stamp.empty() ? std::nullopt : std::optional<std::string>(c.stamp));
        EXPECT_EQ(s.index_age_days, c.age);
        EXPECT_EQ(s.reasons, c.reasons);
        // The flag and the list go together: the map is stale exactly when there is at least one
        // reason.
        EXPECT_EQ(s.stale, !c.reasons.empty());
        EXPECT_EQ(stale_map_warning(s), c.warning);
    }
}

TEST_F(Staleness, PendingChangesAreReportedButNeverStale) {
    // A node one hour old keeps age out of the picture, so the pending changes would be the only
    // possible cause of staleness.
    node("n", stamp_before(seconds(3600)));
    for (int i = 0; i < 5; ++i) {
        exec("INSERT INTO change_event (project_id, source, change_type, file_path) "
             "VALUES ('P', 'file_watch', 'file_modify', 'f" + std::to_string(i) + "');");
    }
    // This event already has a user action, so it is not pending: six rows are stored and five are
    // counted.
    exec("INSERT INTO change_event (project_id, source, change_type, file_path, user_action) "
         "VALUES ('P', 'file_watch', 'file_modify', 'done', 'accepted');");
    const auto s = compute();
    EXPECT_EQ(s.pending_changes, 5);
    EXPECT_FALSE(s.stale);
    EXPECT_EQ(stale_spec_map_warning(s), std::nullopt);
}

TEST(StaleSpecMapWarning, DigestLineNamesTheDate) {
    // The line shows the UTC date, 6 March, although the stamp itself reads 7 March at +02:00.
    IndexStaleness aged{"2025-03-07T01:30:00+02:00", 13, 0, true, {"index is 13 days old"}};
    EXPECT_EQ(stale_spec_map_warning(aged),
              "⚠ Spec map stale: index as of 2025-03-06 — verify against code; kestrune_declare_intent reports details.");
    // With no stamp there is no date to name, so the reason takes the place of "index as of". The
    // unreadable stamp below is treated the same way.
    IndexStaleness empty{std::nullopt, std::nullopt, 0, true, {"map is empty"}};
    EXPECT_EQ(stale_spec_map_warning(empty),
              "⚠ Spec map stale: map is empty — verify against code; kestrune_declare_intent reports details.");
    IndexStaleness unreadable{"soon", std::nullopt, 0, true, {"index timestamp unreadable"}};
    EXPECT_EQ(stale_spec_map_warning(unreadable), "⚠ Spec map stale: index timestamp unreadable — verify against "
                                                  "code; kestrune_declare_intent reports details.");
}

TEST(ParseIndexTimestamp, ReadsTheWritersForms) {
    struct Case {
        std::string text;
        std::optional<std::string> utc;  // as format_rfc3339_millis writes it
    };
    // Surrounding blanks are dropped and an offset is applied: 10:00 at -01:30 becomes 11:30 UTC.
    // Without an offset the time is taken as UTC, but then a lowercase "t" is refused. Repeated Z
    // marks are accepted, while a Z after a numeric offset is not. A bare date, 30 February and
    // empty text give no time.
    const std::vector<Case> cases = {
        {"2025-03-07T10:00:00.123Z", "2025-03-07T10:00:00.123Z"},
        {" 2025-03-07t10:00:00-01:30 ", "2025-03-07T11:30:00.000Z"},
        {"2025-03-07T10:00:00", "2025-03-07T10:00:00.000Z"},
        {"2025-03-07 10:00:00.5ZZ", "2025-03-07T10:00:00.500Z"},
        {"2025-03-07t10:00:00", std::nullopt},
        {"2025-03-07", std::nullopt},
        {"2025-02-30T10:00:00", std::nullopt},
        {"2025-03-07T10:00:00+02:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto at = util::time::parse_index_timestamp(c.text);
        // The parsed time is written back as text before comparing, so a mismatch prints readably
        // and a refused input compares as an empty optional.
        EXPECT_EQ(at ? std::optional(util::time::format_rfc3339_millis(*at)) : std::nullopt, c.utc) << c.text;
    }
}

}  // namespace
}  // namespace kestrune::db::queries
