// The policy digest of a week: which ledger entries, same-content receipts and declared risky
// deltas it lists, in which order, with which reason, and where each source stops.
#include "services/policy/digest.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy {
namespace {

// Wednesday of the week that starts on Monday 2026-03-02.
constexpr const char* kDigestNow = "2026-03-04T12:00:00.000Z";
// Start of the week that holds kDigestNow. The fixture times from this instant on count as this
// week; the digest reports it back as week_start.
constexpr const char* kDigestMonday = "2026-03-02T00:00:00.000Z";
// A Friday, three days before kDigestMonday. Rows stamped with it test the lower edge of the week
// for each source of the list.
constexpr const char* kDigestLastWeek = "2026-02-27T09:00:00.000Z";

// The FNV-1a hash of "S2" is divisible by 20 (sampled); that of "S0" is not.
constexpr const char* kDigestSampled = "S2";
constexpr const char* kDigestUnsampled = "S0";

// Builds one fact object, not the array: callers add the square brackets and the commas. The
// doubled braces are fmt escapes for literal ones. The evidence order matters, path first and
// target ticket second. Neither argument is JSON-escaped, so a quote or backslash in one would
// break the stored facts.
std::string digest_same_content_fact(const std::string& path, const std::string& to_task) {
    return fmt::format(R"({{"evidence":["{}","{}"],"fact":"same content committed under other trailer this phase"}})",
                       path, to_task);
}

// Project P with tickets A, B, C (names "Ticket A" …) and project Q with ticket Z.
class PolicyDigestTest : public ::testing::Test {
protected:
    // Tickets A, B and C share one phase of P, so moves between them stay inside the project,
    // while Z hangs off Q and serves as the foreign ticket in the tests below.
    PolicyDigestTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);"
             "INSERT INTO task (id, phase_id, name, status, spec, created_at) VALUES "
             "('A', 'PH', 'Ticket A', 'review', '', '2026-01-01T00:00:00.000Z'),"
             "('B', 'PH', 'Ticket B', 'review', '', '2026-01-01T00:00:00.000Z'),"
             "('C', 'PH', 'Ticket C', 'review', '', '2026-01-01T00:00:00.000Z'),"
             "('Z', 'QH', 'Ticket Z', 'review', '', '2026-01-01T00:00:00.000Z');");
    }

    // ASSERT_TRUE expands to a return statement, which a constructor cannot hold, so the check
    // lives in this void helper. A failure leaves the helper alone; the calling test runs on with
    // the failure recorded.
    void exec(const std::string& sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    // facts_json goes in as raw JSON array text, and the default "[]" makes a receipt that
    // proposes no move and reports no risk. What differs between tests is the ticket, the build
    // time and the facts; the other columns are constants.
    void receipt(const std::string& id, const std::string& task, const std::string& built_at,
                 const std::string& facts_json = "[]", const std::string& project = "P") {
        auto done = db_.execute(
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
            "VALUES (?1, ?2, ?3, 'review', ?4, 'j', 'h', '[]', '{}', '[]', ?5, '[]', '{}', 'review')",
            id, task, project, built_at, facts_json);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Binds decided_at to both week_start and decided_at, so week_start here holds the exact
    // decision time and not the Monday. The project is fixed to P. The justification is stored
    // unparsed, which lets a test put in text that is not JSON.
    void ledger(const std::string& receipt_id, const std::string& rung, const std::string& decided_at,
                const std::string& justification = "{}", double posterior = 0.25) {
        auto done = db_.execute(
            "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, spent, week_start, decided_at, "
            "justification_json) VALUES (?1, 'P', ?2, ?3, 0, ?4, ?4, ?5)",
            receipt_id, posterior, rung, decided_at, justification);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // The id doubles as the path, so two triggers never share a path. ts is stored as given,
    // without a check, and a test uses that to store a time that cannot be read.
    void trigger(const std::string& id, const std::string& task, const std::string& ts, const std::string& project = "P") {
        auto done = db_.execute(
            "INSERT INTO hook_trigger (id, project_id, session_id, task_id_at_call, kind, path, ts) "
            "VALUES (?1, ?2, 'S', ?3, 'declared_risky_delta', ?1, ?4)",
            id, project, task, ts);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Uses EXPECT and not ASSERT because the method returns a value. When the build fails, the
    // error is reported and an empty list comes back, so callers check the size before they index
    // into it.
    std::vector<DigestItem> items() {
        auto built = build_digest_items(db_, "P", kDigestNow);
        EXPECT_TRUE(built) << built.error().to_string();
        return built ? *built : std::vector<DigestItem>{};
    }
    // Flattens the list to strings such as "r1 no_file_flagged" in list order, so one vector
    // comparison covers membership, order and reason together.
    static std::vector<std::string> ids_and_reasons(const std::vector<DigestItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.receipt_id + " " + item.reason);
        return out;
    }

    // Must stay declared before db_: members are built in this order and destroyed in reverse, so
    // the folder exists when the database file is created and is removed after the connection has
    // closed.
    kestrune::testing::TempFolder folder_{"policy-digest"};
    db::Connection db_;
};

TEST_F(PolicyDigestTest, AQuietWeekListsNothingAndShowsAFullBucket) {
    // Moves the connection out of the fixture because digest_for takes a shared, locked one. From
    // here on db_ is moved-from, so exec, items and the insert helpers must not be called in this
    // test.
    auto db = std::make_shared<db::DbMutex>(std::move(db_));
    auto digest = digest_for(db, "P", kDigestNow);
    ASSERT_TRUE(digest) << digest.error().to_string();
    EXPECT_EQ(digest->week_start, kDigestMonday);
    EXPECT_TRUE(digest->items.empty());
    // With no ledger row at all the bucket reads 1.0 and its optional second value is empty.
    EXPECT_EQ(digest->interrupts, (BucketState{1.0, std::nullopt}));

    // An unknown project is an error of its own and not a quiet week, although both have nothing
    // to list.
    auto unknown = digest_for(db, "nope", kDigestNow);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(unknown.error().to_string(), "project not found: nope");
}

// Of the ten entries of this week four are listed: the three with rung "digest" and the one
// annotate entry that is both sampled and without a verdict. Reasons come from the justification
// when it has one; "{}" and unparsable text both fall back to "digest" instead of failing the
// build.
TEST_F(PolicyDigestTest, LedgerEntriesListedByRungNewestFirst) {
    // One receipt per entry; decided an hour apart, r1 the oldest.
    const struct {
        const char* receipt;
        const char* rung;
        const char* justification;
        // Holds the expected reason, not the rung: the sampled annotate entry is listed as
        // "attention" while its rung stays "annotate".
        const char* listed_as;  // nullptr: not listed
    } cases[] = {
        {"r1", "digest", R"({"reason":"no_file_flagged"})", "no_file_flagged"},
        {"r2", "digest", "{}", "digest"},
        {"r3", "digest", "not json", "digest"},
        {"r4", "ask_agent", "{}", nullptr},
        {"r5", "deferred_unavailable", "{}", nullptr},
        {"r6", "alert", "{}", nullptr},
        {"r7", "bypass_alert", "{}", nullptr},
        {kDigestSampled, "annotate", "{}", "attention"},
        {kDigestUnsampled, "annotate", "{}", nullptr},
        {"S28", "annotate", "{}", nullptr},  // sampled, but carries a verdict
    };
    // Entry number n is built at n:00 and decided at n:30, so the table order is also the time
    // order. The sampled entry is the eighth, which gives the 08:30 checked further down.
    int hour = 1;
    for (const auto& c : cases) {
        receipt(c.receipt, "A", fmt::format("2026-03-03T{:02}:00:00.000Z", hour));
        ledger(c.receipt, c.rung, fmt::format("2026-03-03T{:02}:30:00.000Z", hour), c.justification);
        ++hour;
    }
    // The verdict row names r1 in carried_from, so it is a carried one, and it still takes S28 off
    // the list.
    exec("INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at, carried_from) VALUES "
         "('v1', 'S28', 'on_plan', '2026-03-03T23:00:00.000Z', 'r1');");
    // Decided last week: out of this week's digest whatever its rung.
    receipt("old", "B", kDigestLastWeek);
    // Has the rung that is listed without further conditions, so the decision time is what keeps
    // it out.
    ledger("old", "digest", kDigestLastWeek);

    const auto listed = items();
    std::vector<std::string> want;
    // Walks the table backwards because the digest is newest first. The result is S2 attention, r3
    // digest, r2 digest, r1 no_file_flagged.
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
        if (it->listed_as) want.push_back(std::string(it->receipt) + " " + it->listed_as);
    }
    EXPECT_EQ(ids_and_reasons(listed), want);
    // An ASSERT, since the lines below index listed[0] and listed[1] and would read past the end
    // of a shorter list.
    ASSERT_EQ(listed.size(), 4u);
    const DigestItem& attention = listed[0];
    EXPECT_TRUE(attention.was_this_drift);
    EXPECT_EQ(attention.task_name, "Ticket A");
    EXPECT_EQ(attention.rung, "annotate");
    EXPECT_EQ(attention.decided_at, "2026-03-03T08:30:00.000Z");
    // S28, built last, is A's latest receipt; no listed one is.
    for (const auto& item : listed) EXPECT_FALSE(item.latest) << item.receipt_id;
    // listed[1] is r3, the newest entry with rung "digest". The was_this_drift question goes with
    // the attention item and not with this one.
    EXPECT_FALSE(listed[1].was_this_drift);
    EXPECT_EQ(listed[1].rung, "digest");
    EXPECT_DOUBLE_EQ(listed[1].posterior, 0.25);
}

TEST_F(PolicyDigestTest, FiftyNewestDigestEntriesFillTheListAndShutOutTheOtherSources) {
    // i / 60 is 0 for all sixty values, so the decisions run from 00:00 to 00:59, one a minute.
    // The receipts share one build time, which leaves the decision time as what orders them.
    for (int i = 0; i < 60; ++i) {
        const std::string id = fmt::format("d{:02}", i);
        receipt(id, "A", "2026-03-03T00:00:00.000Z");
        ledger(id, "digest", fmt::format("2026-03-03T{:02}:{:02}:00.000Z", i / 60, i % 60));
    }
    // This receipt and the trigger below would each qualify for an item, and both are newer than
    // the last ledger entry at 00:59. They are still left out: the ledger entries fill the list
    // first, and the sources are not merged by time.
    receipt("same", "B", "2026-03-03T05:00:00.000Z", "[" + digest_same_content_fact("src/x.rs", "C") + "]");
    trigger("t1", "C", "2026-03-03T06:00:00.000Z");
    receipt("rc", "C", "2026-03-03T06:00:00.000Z");

    const auto listed = items();
    ASSERT_EQ(listed.size(), kDigestItemLimit);
    // The newest is d59 and the fiftieth from the top is d10, so d00 to d09 are the ones cut off.
    EXPECT_EQ(listed.front().receipt_id, "d59");
    EXPECT_EQ(listed.back().receipt_id, "d10");
}

TEST_F(PolicyDigestTest, SameContentReceiptsSpeakForTheirTicketOnlyThroughTheNewestOfTheWeek) {
    // A: the older receipt proposes a move, the newer one none that is still waiting.
    receipt("a-old", "A", "2026-03-02T10:00:00.000Z", "[" + digest_same_content_fact("src/a.rs", "B") + "]");
    // Z belongs to project Q, and no move to it is offered. The older receipt is not used in its
    // place, so A gets no item at all.
    receipt("a-new", "A", "2026-03-03T10:00:00.000Z", "[" + digest_same_content_fact("src/a.rs", "Z") + "]");
    // B: last week's receipt still proposes a move.
    receipt("b-old", "B", kDigestLastWeek, "[" + digest_same_content_fact("src/b.rs", "A") + "]");
    // C: this week, one stored proposal and one not stored; C has a newer receipt without the fact.
    receipt("c1", "C", "2026-03-03T09:00:00.000Z",
            "[" + digest_same_content_fact("src/c.rs", "A") + "," + digest_same_content_fact("src/d.rs", "B") + "]");
    // Lacking the fact, c2 does not silence c1 the way a-new silences a-old. It does make c1 no
    // longer C's latest receipt, hence the false latest below.
    receipt("c2", "C", "2026-03-03T11:00:00.000Z");
    // Decided last week and with rung "alert", so this entry earns no place in the list by itself.
    // The item for c1 still takes its rung and its posterior of 0.75 from it.
    ledger("c1", "alert", kDigestLastWeek, "{}", 0.75);
    // Stores a pending move for src/c.rs alone, so that move carries the id m1 while the one for
    // src/d.rs has none.
    exec("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
         "created_at) VALUES ('m1', 'P', 'c1', 'src/c.rs', 'C', 'A', 'same_blob', 'pending', '2026-03-03T09:00:00.000Z');");

    const auto listed = items();
    ASSERT_EQ(ids_and_reasons(listed), std::vector<std::string>{"c1 same_work_elsewhere"});
    const DigestItem& item = listed[0];
    EXPECT_EQ(item.rung, "alert");
    EXPECT_DOUBLE_EQ(item.posterior, 0.75);
    // The receipt's build time, not the decision time of its ledger entry, which lies in the week
    // before.
    EXPECT_EQ(item.decided_at, "2026-03-03T09:00:00.000Z");
    EXPECT_FALSE(item.latest);
    EXPECT_FALSE(item.was_this_drift);
    // Moves follow the order of the facts in the receipt. The target's name is looked up, and the
    // last value is the id of the stored move, or empty when none is stored.
    EXPECT_EQ(item.moves, (std::vector<ProposedMove>{{"src/c.rs", "A", "Ticket A", "m1"},
                                                     {"src/d.rs", "B", "Ticket B", std::nullopt}}));
}

// A has two triggers this week and gets one item, stamped with the newer. C has a trigger but no
// receipt to show, and Z's trigger belongs to another project, so neither is listed.
TEST_F(PolicyDigestTest, DeclaredRiskyDeltasListEachTicketOnceWithItsLatestReceipt) {
    receipt("ra", "A", "2026-03-02T08:00:00.000Z");
    receipt("rb", "B", "2026-03-02T08:00:00.000Z");
    receipt("rz", "Z", "2026-03-02T08:00:00.000Z", "[]", "Q");
    // Puts rb in the list through the ledger, with the reason taken from the justification text.
    ledger("rb", "digest", "2026-03-02T09:00:00.000Z", R"({"reason":"declared_delta"})", 0.4);
    trigger("a-older", "A", "2026-03-02T10:00:00.000Z");
    trigger("a-newer", "A", "2026-03-03T10:00:00.000Z");
    trigger("a-last-week", "A", kDigestLastWeek);
    trigger("c-no-receipt", "C", "2026-03-03T12:00:00.000Z");
    trigger("z-other-project", "Z", "2026-03-03T13:00:00.000Z");
    // A trigger time that cannot be read does not fail the build: items() still succeeds, and B
    // appears once, through its ledger entry.
    trigger("b-bad-time", "B", "yesterday");

    const auto listed = items();
    // rb's digest entry comes first (source A); the triggers' own items follow.
    ASSERT_EQ(ids_and_reasons(listed),
              (std::vector<std::string>{"rb declared_delta", "ra declared_risky_delta"}));
    const DigestItem& item = listed[1];
    EXPECT_EQ(item.task_id, "A");
    EXPECT_EQ(item.decided_at, "2026-03-03T10:00:00.000Z");
    // ra has no ledger entry, so the rung reads "none" and the posterior 0.0. decided_at is the
    // time of the trigger, a day later than the build time of the receipt.
    EXPECT_EQ(item.rung, "none");
    EXPECT_EQ(item.posterior, 0.0);
    EXPECT_TRUE(item.latest);
}

TEST_F(PolicyDigestTest, ARiskSanctionedItemCitesTheSanctionOnlyWhileNoRiskStandsUnsanctioned) {
    // The developer asked for the force push in the session before the agent ran it; nothing
    // asked for the publish.
    exec("INSERT INTO session_utterance (id, project_id, session_id, task_id_at_call, source, class, span, ts) VALUES "
         "('u1', 'P', 'S', 'C', 'prompt', 'prompt_scope', 'git push --force', '2026-03-03T07:00:00.000Z'),"
         "('u2', 'P', 'S', 'C', 'command', 'risk_action', 'git push --force', '2026-03-03T08:00:00.000Z');");
    // The "at" time equals the ts of command u2, which ties the fact to the recorded command and
    // so to the session whose prompt asked for it an hour earlier.
    const std::string push =
        R"({"fact":"risk action [command]: git push --force","evidence":[],"at":"2026-03-03T08:00:00.000Z"})";
    const std::string publish =
        R"({"fact":"risk action [command]: npm publish","evidence":[],"at":"2026-03-03T08:30:00.000Z"})";
    receipt("sanctioned", "C", "2026-03-03T09:00:00.000Z", "[" + push + "]");
    // Holds the sanctioned push next to a publish that no prompt quotes. One unsanctioned risk is
    // enough to drop the citation, though the ledger reason is risk_sanctioned on both receipts.
    receipt("standing", "C", "2026-03-03T10:00:00.000Z", "[" + push + "," + publish + "]");
    ledger("sanctioned", "digest", "2026-03-03T09:30:00.000Z", R"({"reason":"risk_sanctioned"})");
    ledger("standing", "digest", "2026-03-03T10:30:00.000Z", R"({"reason":"risk_sanctioned"})");

    const auto listed = items();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].receipt_id, "standing");
    EXPECT_EQ(listed[0].detail, std::nullopt);
    EXPECT_EQ(listed[1].receipt_id, "sanctioned");
    // The detail is the text of the sanctioning prompt, here the same words as the command.
    EXPECT_EQ(listed[1].detail, std::optional<std::string>("git push --force"));
}

TEST_F(PolicyDigestTest, AListedReceiptWhoseTicketIsGoneFailsTheWholeDigest) {
    receipt("r1", "B", "2026-03-03T09:00:00.000Z");
    ledger("r1", "digest", "2026-03-03T09:30:00.000Z");
    exec("PRAGMA foreign_keys = OFF; DELETE FROM task WHERE id = 'B'; PRAGMA foreign_keys = ON;");
    auto built = build_digest_items(db_, "P", kDigestNow);
    // The build does not skip the orphaned entry and list the rest: one missing ticket turns the
    // whole result into an error that names it.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(built.error().to_string(), "task not found: B");
}

}  // namespace
}  // namespace kestrune::services::policy
