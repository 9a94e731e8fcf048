// The policy ledger: week starts on Monday UTC, entries refused before anything is written, times
// stored normalised, a replaced entry keeping its first week while the week list follows its
// latest decision, and which of a ticket's alerts counts as having interrupted the developer.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "db/queries/policy_ledger.hpp"
#include "db/queries/receipts.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::policy_ledger_test {
namespace {

using kestrune::testing::query_rows;

// Covers the ledger of decisions, one entry per receipt, together with the week and rung helpers
// it relies on. A test stores a receipt first, hands its id to decide, which writes the entry, and
// then reads back through the queries or by plain SQL. An entry does not name its ticket; the
// receipt does, and that is how the listing with tasks and list_task_alerts get from one to the
// other. Writing again for the same receipt replaces its entry.
class PolicyLedgerTest : public ::testing::Test {
protected:
    PolicyLedgerTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'one'), ('T2', 'PH', 'two');");
        EXPECT_TRUE(seeded) << seeded.error();
    }

    // built_at has a default that the tests leave alone, so their receipts are equally old and any
    // order seen in a result comes from the decision times.
    std::string receipt(const std::string& task, const std::string& built_at = "2025-03-03T10:00:00.000Z") {
        NewReceipt row;
        row.task_id = task;
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = built_at;
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        row.touched_json = row.explained_json = row.unexplained_json = row.facts_json = row.detector_json = "[]";
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = "{}";
        auto id = insert_receipt(conn_, row);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    // The posterior is fixed and spent is left at its default. Without a week the store works it
    // out from decided_at; a test passes one to keep the week of an entry it replaces.
    void decide(const std::string& receipt_id, Rung rung, const std::string& decided_at,
                const std::string& justification = "{}", std::optional<std::string> week = std::nullopt) {
        NewLedgerEntry entry;
        entry.receipt_id = receipt_id;
        entry.project_id = "P";
        entry.posterior = 0.25;
        entry.rung = rung;
        entry.decided_at = decided_at;
        entry.justification_json = justification;
        entry.week_start = std::move(week);
        auto written = insert_ledger_entry(conn_, entry);
        ASSERT_TRUE(written) << written.error();
    }

    // Keeps the order of the query, which the tests compare. An error gives an empty list, but is
    // recorded as a failure first, so a check for emptiness cannot hide it.
    std::vector<std::string> ids(const Result<std::vector<LedgerEntry>>& entries) {
        EXPECT_TRUE(entries) << entries.error();
        std::vector<std::string> out;
        if (entries) {
            for (const auto& entry : *entries) out.push_back(entry.receipt_id);
        }
        return out;
    }

    // Comes before conn_ because the database file is opened in this folder during construction.
    kestrune::testing::TempFolder folder_{"policy-ledger"};
    Connection conn_;
};

TEST(PolicyWeekTest, WeekStartsOnMondayInUtc) {
    // The time is turned into UTC before the weekday is taken. 23:30 on Sunday 9 March at -02:00
    // is 01:30 on Monday the 10th, so that is its week; 00:30 on Monday at +01:00 is 23:30 on
    // Sunday, so it goes back six days to the 3rd.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-09T23:30:00-02:00", "2025-03-10T00:00:00.000Z"},  // Sunday in its offset, Monday in UTC
        {"2025-03-10T00:00:00Z", "2025-03-10T00:00:00.000Z"},       // a week start is its own start
        {"2025-03-16T23:59:59.999Z", "2025-03-10T00:00:00.000Z"},   // Sunday: six days back
        {"2025-03-10T00:30:00+01:00", "2025-03-03T00:00:00.000Z"},  // Monday in its offset, Sunday in UTC
        {"2024-12-31T12:00:00Z", "2024-12-30T00:00:00.000Z"},       // across a year end
    };
    for (const auto& [time, monday] : cases) {
        auto week = week_start_of(time);
        ASSERT_TRUE(week) << time << ": " << week.error();
        EXPECT_EQ(*week, monday) << time;
    }
    auto bad = week_start_of("last \"Monday\"");
    ASSERT_FALSE(bad);
    // The message quotes the given text with its inner quotes escaped. Only the start is compared,
    // as the rest is the parser's own explanation.
    EXPECT_TRUE(bad.error().to_string().starts_with(
        R"(decided_at is not an RFC 3339 timestamp ("last \"Monday\""): )"))
        << bad.error();
}

TEST(PolicyRungTest, StoredTextsReadBackAndOthersAreRefused) {
    for (Rung rung : {Rung::Annotate, Rung::Digest, Rung::AskAgent, Rung::DeferredUnavailable, Rung::Alert,
                      Rung::BypassAlert}) {
        auto read = policy_action_from_str(rung_text(rung));
        ASSERT_TRUE(read) << rung_text(rung);
        EXPECT_EQ(*read, rung);
    }
    // Matching is exact: no trimming, no change of case, and a hyphen does not stand for an
    // underscore. The empty text is refused too.
    for (const char* text : {"Alert", " alert", "alert ", "", "ask-agent"}) {
        auto read = policy_action_from_str(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().to_string(), fmt::format("unknown policy rung {:?}", std::string_view(text)));
    }
}

TEST_F(PolicyLedgerTest, PosteriorOutsideZeroToOneIsRefusedAndNothingIsWritten) {
    const auto id = receipt("T1");
    // NaN needs care in the range check: it compares false with everything, so a test for below 0
    // or above 1 would let it through. The messages print the shortest digits that identify the
    // double, so 1e-7 - 1.0 shows as -0.9999999.
    const std::pair<double, const char*> refused[] = {
        {1.0000001, "policy posterior 1.0000001 is not a probability"},
        {-0.5, "policy posterior -0.5 is not a probability"},
        {std::nan(""), "policy posterior NaN is not a probability"},
        {1e-7 - 1.0, "policy posterior -0.9999999 is not a probability"},
    };
    for (const auto& [posterior, text] : refused) {
        NewLedgerEntry entry{id, "P", posterior, Rung::Alert, 0.0, "2025-03-05T10:00:00Z", "{}", std::nullopt};
        auto written = insert_ledger_entry(conn_, entry);
        ASSERT_FALSE(written) << posterior;
        EXPECT_EQ(written.error().to_string(), text);
    }
    // The posterior has to be checked before the insert, since a refusal must leave no row behind.
    EXPECT_TRUE(query_rows(conn_, "SELECT receipt_id FROM policy_ledger").empty());

    // Both ends of the range are allowed. The same receipt is used twice, so the second insert
    // replaces the first and the read must give 1.0.
    for (double posterior : {0.0, 1.0}) {
        NewLedgerEntry entry{id, "P", posterior, Rung::Alert, 0.0, "2025-03-05T10:00:00Z", "{}", std::nullopt};
        auto written = insert_ledger_entry(conn_, entry);
        EXPECT_TRUE(written) << posterior;
        auto read = get_ledger_entry(conn_, id);
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->posterior, posterior);
    }
}

TEST_F(PolicyLedgerTest, DecidedAtIsStoredInUtcMillisecondsAndBookedInItsWeek) {
    const auto id = receipt("T1");
    // 10:00 at +01:00 becomes 09:00 UTC, and of .123456 only the milliseconds .123 are stored. 5
    // March 2025 is a Wednesday, so the week is that of Monday the 3rd.
    decide(id, Rung::Digest, "2025-03-05T10:00:00.123456+01:00", R"({"reader":true})");
    auto read = get_ledger_entry(conn_, id);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    const LedgerEntry expected{id, "P", 0.25, Rung::Digest, 0.0, "2025-03-03T00:00:00.000Z",
                               "2025-03-05T09:00:00.123Z", R"({"reader":true})"};
    EXPECT_EQ(**read, expected);

    auto missing = get_ledger_entry(conn_, "no such receipt");
    // An unknown receipt is a successful read with no entry, so callers must check both layers.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    NewLedgerEntry bad{id, "P", 0.5, Rung::Alert, 0.0, "yesterday", "{}", std::nullopt};
    auto refused = insert_ledger_entry(conn_, bad);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with(R"(decided_at is not an RFC 3339 timestamp ("yesterday"): )"));
    // The receipt already had an entry. A refused replacement must leave the old one as it was, so
    // the rung is still digest and not alert.
    EXPECT_EQ(query_rows(conn_, "SELECT rung FROM policy_ledger"), std::vector<std::string>{"digest"});
}

TEST_F(PolicyLedgerTest, AReplacedEntryKeepsItsFirstWeekButIsListedUnderItsLatestDecision) {
    const auto id = receipt("T1");
    decide(id, Rung::Digest, "2025-03-05T10:00:00Z");
    auto first = get_ledger_entry(conn_, id);
    ASSERT_TRUE(first && *first);
    // Passing the first entry's week carries it over. Left out, the week would be worked out from
    // 12 March and become that of the 10th.
    decide(id, Rung::Alert, "2025-03-12T10:00:00Z", "{}", (*first)->week_start);

    EXPECT_EQ(query_rows(conn_, "SELECT rung, week_start, decided_at FROM policy_ledger"),
              std::vector<std::string>{"alert|2025-03-03T00:00:00.000Z|2025-03-12T10:00:00.000Z"});
    // The stored week_start is still 3 March, yet that week lists nothing: the listing goes by
    // decided_at, now 12 March, and not by the stored week.
    EXPECT_TRUE(ids(list_week_entries(conn_, "P", "2025-03-05T00:00:00Z")).empty());
    EXPECT_EQ(ids(list_week_entries(conn_, "P", "2025-03-16T23:00:00Z")), std::vector<std::string>{id});
}

TEST_F(PolicyLedgerTest, WeekEntriesAreTheProjectsOwnNewestFirstWithinMondayToMonday) {
    // Five receipts over two tickets, with decisions on both sides of each week boundary. The week
    // includes its first instant and ends just before the next Monday, so a and c belong to it
    // while d and e do not.
    const auto a = receipt("T1"), b = receipt("T1"), c = receipt("T2"), d = receipt("T2"), e = receipt("T2");
    decide(a, Rung::Digest, "2025-03-10T00:00:00.000Z");   // first instant of the week
    decide(b, Rung::Alert, "2025-03-12T08:00:00Z");
    decide(c, Rung::Annotate, "2025-03-16T23:59:59.999Z");  // last instant of the week
    decide(d, Rung::Annotate, "2025-03-17T00:00:00Z");      // next week
    decide(e, Rung::Annotate, "2025-03-09T23:59:59.999Z");  // week before
    // Any time inside the week may be given, with any offset: 12:00 at +05:00 on the 13th is 07:00
    // UTC, in the week from the 10th. The result runs newest first.
    EXPECT_EQ(ids(list_week_entries(conn_, "P", "2025-03-13T12:00:00+05:00")), (std::vector<std::string>{c, b, a}));
    EXPECT_TRUE(ids(list_week_entries(conn_, "Q", "2025-03-13T12:00:00Z")).empty());

    auto with_tasks = list_ledger_with_tasks(conn_, "P");
    ASSERT_TRUE(with_tasks) << with_tasks.error();
    std::vector<std::string> seen;
    for (const auto& [entry, task] : *with_tasks) seen.push_back(entry.receipt_id + "@" + task);
    // This listing is not limited to a week and runs the other way, oldest decision first, so e
    // from the week before leads and d from the week after ends it.
    EXPECT_EQ(seen, (std::vector<std::string>{e + "@T2", a + "@T1", b + "@T1", c + "@T2", d + "@T2"}));

    auto bad_time = list_week_entries(conn_, "P", "soon");
    EXPECT_FALSE(bad_time);
}

TEST_F(PolicyLedgerTest, NumbersStoredAsIntegersReadAsFloatsAndTextColumnsMustHoldText) {
    const auto id = receipt("T1");
    decide(id, Rung::Alert, "2025-03-05T10:00:00Z");
    // Whole numbers may be stored as integers, and the reader has to accept them for its float
    // fields.
    ASSERT_TRUE(conn_.execute("UPDATE policy_ledger SET posterior = 1, spent = 2"));
    auto read = get_ledger_entry(conn_, id);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->posterior, 1.0);
    EXPECT_EQ((*read)->spent, 2.0);

    // A blob literal: SQLite keeps it as a blob even in a text column, and the reader refuses it
    // without converting. The one bad entry also fails the listing of the whole project.
    ASSERT_TRUE(conn_.execute("UPDATE policy_ledger SET justification_json = X'7B7D'"));
    EXPECT_FALSE(get_ledger_entry(conn_, id));
    EXPECT_FALSE(list_ledger_with_tasks(conn_, "P"));
}

TEST_F(PolicyLedgerTest, TheTicketsNewestAlertThatInterruptedTheDeveloperCounts) {
    struct Decision {
        Rung rung;
        const char* justification;
    };
    struct Case {
        const char* name;
        std::vector<Decision> oldest_first;
        std::optional<std::size_t> counted;  // index into oldest_first
    };
    // The search goes from the newest decision back to the first that counts. A bypass alert
    // counts. A plain alert with a rules_version counts only if scope_notified names something;
    // without a version it counts as it is. A version of 8.0 is dropped when the record is read,
    // since only integers are accepted, so that alert is unversioned, like one whose record is not
    // JSON.
    const Case cases[] = {
        {"a quiet versioned alert is passed over for an older bypass",
         {{Rung::BypassAlert, "{}"}, {Rung::Alert, R"({"rules_version":8})"}},
         0},
        {"an alert that named files counts",
         {{Rung::BypassAlert, "{}"}, {Rung::Alert, R"({"rules_version":8,"scope_notified":["a"]})"}},
         1},
        {"an alert from before versioned records counts", {{Rung::Alert, R"({"rules_version":8.0})"}}, 0},
        {"an unreadable record is unversioned", {{Rung::Alert, "not json"}}, 0},
        {"digests never count", {{Rung::Digest, "{}"}, {Rung::Alert, R"({"rules_version":8})"}}, std::nullopt},
        {"no entries", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Only the entries are cleared. Receipts of earlier cases stay on T1, so a receipt without
        // an entry must not be picked.
        ASSERT_TRUE(conn_.execute("DELETE FROM policy_ledger"));
        std::vector<std::string> receipts;
        int minute = 0;
        for (const auto& decision : c.oldest_first) {
            receipts.push_back(receipt("T1"));
            // Each decision is a minute later than the one before, which makes the order in the
            // case the order of the decision times.
            decide(receipts.back(), decision.rung, fmt::format("2025-03-05T10:{:02}:00Z", minute++),
                   decision.justification);
        }
        // Another ticket's bypass never answers for this one.
        decide(receipt("T2"), Rung::BypassAlert, "2025-03-05T11:00:00Z");
        auto counted = list_task_alerts(conn_, "T1");
        ASSERT_TRUE(counted) << c.name << ": " << counted.error();
        if (c.counted) {
            // The case gives a position in its own list, because receipt ids exist only once the
            // rows are stored.
            EXPECT_EQ(*counted, receipts[*c.counted]) << c.name;
        } else {
            EXPECT_FALSE(*counted) << c.name;
        }
    }
}

}  // namespace
}  // namespace kestrune::db::queries::policy_ledger_test
