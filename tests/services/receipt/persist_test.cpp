// Storing receipt versions: a new content hash adds one row with its task report (filed as the
// system's receipt operation) in one savepoint, so a failed link leaves neither row nor report;
// an unchanged hash refreshes in place and files a missing report once; a verdict is carried to a
// new version only when what it judged is unchanged, and only the newest judged version decides.
#include "services/receipt/persist.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/schema/version_schema.hpp"
#include "services/receipt/persist_verdict_carry.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt::persist_test {
namespace {

// Throws instead of asserting because it runs in the fixture's initialiser list, where no fixture
// exists yet that a failed assertion could leave usable.
db::Connection open_version_db(const std::filesystem::path& file) {
    auto conn = db::Connection::open(file);
    if (!conn || !db::schema::migrate_version_db(*conn)) throw std::runtime_error("version db");
    return std::move(*conn);
}

// Each test gets its own folder with two migrated databases and one ticket, T1 of project P. The
// tests call persist() with inputs and a hash of their choice, then look at the rows through
// text() and count().
class ReceiptPersistTest : public ::testing::Test {
protected:
    ReceiptPersistTest()
        : main_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")),
          version_(open_version_db(folder_ / "kestrune.version.db")) {
        // T1 belongs to P only through its phase. Q exists as a project without tickets, so a
        // build for Q fails on the ownership of the ticket and not on an unknown project.
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'Parser');");
    }

    // The assertion leaves only this helper. The test is marked as failed, but its caller carries
    // on with the next statement.
    void exec(std::string_view sql) {
        auto done = main_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // Gives the first row only, and an empty string when there is none, so a missing row fails a
    // comparison with expected text instead of crashing.
    std::string text(const std::string& sql) {
        const auto rows = kestrune::testing::query_rows(main_, sql);
        return rows.empty() ? std::string() : rows.front();
    }
    // The count comes back as text, which is why the tests compare it with "0" and "1".
    std::string count(std::string_view table) { return text("SELECT count(*) FROM " + std::string(table)); }

    // A smallest consistent ticket: one touched path with one change event for it. The claims are
    // the only part a test varies through the parameter.
    static ReceiptInputs inputs(std::optional<std::string> claims = std::nullopt) {
        ReceiptInputs in;
        in.project_id = "P";
        in.task_id = "T1";
        in.task_name = "Parser";
        in.phase_name = "one";
        in.phase_status = "active";
        in.window_start = "2025-01-01T00:00:00.000Z";
        in.touched_paths = {"src/a.rs"};
        ChangeEventRow event;
        event.file_path = "src/a.rs";
        in.change_events = {event};
        in.claims_json = std::move(claims);
        return in;
    }
    // The hash is handed in rather than computed from the body. A test thereby decides for itself
    // whether a build counts as unchanged, even when the body differs. The body matches inputs():
    // the one path is unexplained and one change event is counted.
    static ComputedReceipt computed(std::string hash) {
        ComputedReceipt out;
        out.body.unexplained = {"src/a.rs"};
        out.body.sources.sessions = 1;
        out.body.sources.change_events = 1;
        out.content_hash = std::move(hash);
        out.judge = "deterministic-v1";
        out.proposal = ReceiptProposal::Review;
        return out;
    }

    Result<PersistOutcome> persist(const ReceiptInputs& in, const ComputedReceipt& c,
                                   ReceiptTrigger trigger = ReceiptTrigger::Review) {
        const ReceiptWriteContext context{main_, &version_, folder_.path(), nullptr};
        return persist_receipt(context, in, c, trigger);
    }

    // Declared before the connections, because members are built in this order and destroyed in
    // reverse: the folder exists when the databases are opened and is removed only after both are
    // closed.
    kestrune::testing::TempFolder folder_{"receipt-persist"};
    db::Connection main_;
    db::Connection version_;
};

TEST_F(ReceiptPersistTest, ANewVersionFilesItsReportAsTheSystemAndAnUnchangedOneAddsNothing) {
    auto first = persist(inputs(), computed("h1"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->new_version);
    EXPECT_TRUE(first->filed);
    // Asserted, since the optional is dereferenced further down to compare it with the logged
    // operation.
    ASSERT_TRUE(first->receipt.task_report_id);
    EXPECT_EQ(first->receipt.trigger, "review");
    EXPECT_TRUE(first->receipt.built_at.ends_with("Z"));
    EXPECT_NE(first->receipt.sections_json.find(R"("labels":{"src/a.rs":)"), std::string::npos)
        << first->receipt.sections_json;
    // Joined into one string so that a single row checks all three columns. A null in a joined
    // column would make the whole result null. The brackets are needed because || binds tighter
    // than IS NULL; the final 0 means edge_cases was filled.
    EXPECT_EQ(text("SELECT agent_session_hint || '|' || answer || '|' || (edge_cases IS NULL) FROM task_report"),
              "kestrune-receipt|PARTIAL|0");
    // The operation log names the same report that the receipt links to, filed by the actor
    // "system" and not by a user.
    EXPECT_EQ(text("SELECT actor || '|' || actor_detail || '|' || entity_id FROM sync_op WHERE entity = 'task_report'"),
              "system|receipt|" + *first->receipt.task_report_id);

    auto again = persist(inputs(), computed("h1"));
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->new_version);
    EXPECT_FALSE(again->filed);
    // The whole receipt is compared, so the refresh returns the stored version with its id and
    // report link and not a new one.
    EXPECT_EQ(again->receipt, first->receipt);
    EXPECT_EQ(count("ticket_receipt"), "1");
    EXPECT_EQ(count("task_report"), "1");
}

TEST_F(ReceiptPersistTest, AFailedLinkRollsTheNewVersionAndItsReportBack) {
    // The link is the last write, after the receipt and its report were inserted, so refusing it
    // shows whether the earlier writes are undone. A temporary trigger belongs to this connection,
    // which is the one persist() writes through.
    exec("CREATE TEMP TRIGGER refuse_link BEFORE UPDATE OF task_report_id ON ticket_receipt "
         "BEGIN SELECT RAISE(ABORT, 'link refused'); END;");
    auto refused = persist(inputs(), computed("h1"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("link refused"), std::string::npos) << refused.error();
    EXPECT_EQ(count("ticket_receipt"), "0") << "a version is never stored without its follow-up";
    EXPECT_EQ(count("task_report"), "0");
    // The logged operation has to go too, or it would name a report that does not exist.
    EXPECT_EQ(text("SELECT count(*) FROM sync_op WHERE entity = 'task_report'"), "0");

    exec("DROP TRIGGER refuse_link;");
    // The same hash as before counts as new here only because the failed attempt left no row to
    // compare with.
    auto stored = persist(inputs(), computed("h1"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->new_version) << "the next build stores the version as new, so it is judged once";
}

TEST_F(ReceiptPersistTest, AFailedFilingKeepsTheVersionAndTheNextRefreshFilesItOnce) {
    // Refuses the report itself and not the link. This failure is tolerated: the call succeeds,
    // the version stays and only the report is missing, in contrast to the test above.
    exec("CREATE TEMP TRIGGER refuse_report BEFORE INSERT ON task_report "
         "BEGIN SELECT RAISE(ABORT, 'no reports today'); END;");
    auto stored = persist(inputs(), computed("h1"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->new_version);
    EXPECT_FALSE(stored->filed);
    EXPECT_FALSE(stored->receipt.task_report_id);

    exec("DROP TRIGGER refuse_report;");
    // The unchanged hash leads to the refresh, which notices the missing link and files the report
    // then. Hence filed can be true while new_version is false.
    auto refreshed = persist(inputs(), computed("h1"));
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_FALSE(refreshed->new_version);
    EXPECT_TRUE(refreshed->filed);
    ASSERT_TRUE(refreshed->receipt.task_report_id);
    // Now the link is set, so a further refresh must not file a second report.
    auto third = persist(inputs(), computed("h1"));
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->filed);
    EXPECT_EQ(count("task_report"), "1");
}

TEST_F(ReceiptPersistTest, ARefreshRewritesChangedFactsAndKeepsUnreadableSections) {
    auto first = persist(inputs(), computed("h1"));
    ASSERT_TRUE(first) << first.error();
    // Damages the stored sections while the hash stays h1, so the next call still takes the path
    // of the refresh.
    exec("UPDATE ticket_receipt SET sections_json = 'not json'");
    // The same hash with other facts: without a refresh of the stored columns the new fact would
    // be lost.
    auto changed = computed("h1");
    changed.body.facts = {ReceiptFact{"new top-level directory: web", {}, std::nullopt}};
    auto refreshed = persist(inputs(), changed);
    ASSERT_TRUE(refreshed) << refreshed.error();
    // An empty evidence list is written as [], while a fact without a time has no "at" member.
    EXPECT_EQ(refreshed->receipt.facts_json, R"([{"fact":"new top-level directory: web","evidence":[]}])");
    // Text that cannot be parsed is left as it is, neither replaced nor treated as an error.
    EXPECT_EQ(refreshed->receipt.sections_json, "not json");
    // The returned receipt and the stored row must agree, since the caller goes on with the
    // returned one.
    EXPECT_EQ(text("SELECT facts_json FROM ticket_receipt"), refreshed->receipt.facts_json);
}

TEST_F(ReceiptPersistTest, ATicketOfAnotherProjectStoresNothing) {
    auto in = inputs();
    // Only the project is changed; T1 itself exists. The check has to compare the two, because
    // either id alone is valid.
    in.project_id = "Q";
    auto refused = persist(in, computed("h1"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "task T1 does not belong to project Q");
    EXPECT_EQ(count("ticket_receipt"), "0");
}

TEST_F(ReceiptPersistTest, LateEvidenceMarksTheSourcesOnlyWhenThereWasAnEarlierVersion) {
    // Late is not stored under its own name: the trigger column says "manual", and lateness shows
    // only as a mark in the sources.
    auto first = persist(inputs(), computed("h1"), ReceiptTrigger::Late);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->receipt.trigger, "manual");
    EXPECT_EQ(first->receipt.sources_json.find("late"), std::string::npos) << first->receipt.sources_json;
    // Needs another hash. With h1 again this would be a refresh and no second version.
    auto second = persist(inputs(), computed("h2"), ReceiptTrigger::Late);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->receipt.sources_json.find(R"("late":true)"), std::string::npos);
}

TEST_F(ReceiptPersistTest, AVerdictIsCarriedToANewVersionThatDiffersOnlyInClaimsNotes) {
    const std::string claims_a = R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":[],"notes":"a"})";
    const std::string claims_b = R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":[],"notes":"b"})";
    auto judged = persist(inputs(claims_a), computed("h1"));
    ASSERT_TRUE(judged) << judged.error();
    // The time is given with an offset and the verdict has a note, so the check at the end can
    // show what happens to both.
    ASSERT_TRUE(db::queries::insert_receipt_verdict(main_, judged->receipt.id, "on_plan", std::string("looks right"),
                                                    "2025-02-01T10:00:00+01:00"));

    auto unchanged = persist(inputs(claims_a), computed("h1"));
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->new_version);
    EXPECT_EQ(count("receipt_verdict"), "1") << "an unchanged rebuild stores no version and carries nothing";

    // The claims differ in their notes and the hash is new, so a new version is stored. What was
    // judged is the same, so the verdict moves along.
    auto next = persist(inputs(claims_b), computed("h2"));
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(next->new_version);
    // The carried verdict keeps the time of the original, written in UTC: 10:00 at +01:00 is
    // 09:00Z. It names the receipt it came from, and the note is not copied, hence the final 1.
    EXPECT_EQ(text("SELECT verdict || '|' || created_at || '|' || carried_from || '|' || (note IS NULL) "
                   "FROM receipt_verdict WHERE receipt_id = '" + next->receipt.id + "'"),
              "on_plan|2025-02-01T09:00:00.000Z|" + judged->receipt.id + "|1");
}

// The carry-forward over stored rows: each case stores an earlier version, judges it (or not), and
// stores a newer one that differs as the case says.
struct CarryCase {
    const char* name;
    void (*change)(db::queries::NewReceipt& newer);
    bool carried;
};

// Two calls differ only in built_at, which orders the versions. The rows are inserted directly and
// not through persist_receipt, so the tests can call carry_forward_verdict themselves and read its
// answer.
db::queries::NewReceipt base_row(std::string built_at) {
    db::queries::NewReceipt row;
    row.task_id = "T1";
    row.project_id = "P";
    row.trigger = "review";
    row.built_at = std::move(built_at);
    row.judge = "deterministic-v1";
    row.content_hash = "h";
    row.touched_json = R"(["a","b"])";
    row.explained_json = R"({"claimed":["a"],"directory":[],"hubs":[],"test_stem":[]})";
    row.unexplained_json = R"(["b"])";
    // The risk action carries a time because a verdict given before it must not be carried. Here
    // it precedes the verdicts in these tests, so by itself it blocks nothing.
    row.facts_json = R"([{"fact":"risk action [command]: rm -rf x","evidence":[],"at":"2025-01-01T00:00:00Z"}])";
    row.detector_json = "[]";
    row.sources_json = R"({"sessions":1,"touches":0,"change_events":2,"commits":0,"claims":false})";
    row.proposal = "review";
    row.sections_json = "{}";
    return row;
}

TEST_F(ReceiptPersistTest, CarryForwardComparesWhatTheVerdictJudged) {
    const CarryCase cases[] = {
        {"only unjudged parts differ",
         [](db::queries::NewReceipt& r) {
             r.trigger = "manual";
             r.content_hash = "other";
             r.claims_json = R"({"notes":"x"})";
             r.sections_json = R"({"this_ticket":["a"]})";
             // The same numbers in another order with claims flipped: the sources are compared as
             // JSON values, without the claims member.
             r.sources_json = R"({"claims":true,"commits":0,"change_events":2,"touches":0,"sessions":1})";
         },
         true},
        {"a same-content fact is not compared",
         [](db::queries::NewReceipt& r) {
             // The shared fact has its members in another order, so facts are compared by content
             // and not as text. The added one reports the same content under another ticket and is
             // skipped.
             r.facts_json = R"([{"at":"2025-01-01T00:00:00Z","evidence":[],"fact":"risk action [command]: rm -rf x"},)"
                            R"({"fact":"same content committed under T9 by the T9 trailer this phase","evidence":[]}])";
         },
         true},
        {"judge", [](db::queries::NewReceipt& r) { r.judge = "other"; }, false},
        {"proposal", [](db::queries::NewReceipt& r) { r.proposal = "clean"; }, false},
        {"touched", [](db::queries::NewReceipt& r) { r.touched_json = R"(["a"])"; }, false},
        {"explained", [](db::queries::NewReceipt& r) { r.explained_json = "{}"; }, false},
        {"unexplained", [](db::queries::NewReceipt& r) { r.unexplained_json = "[]"; }, false},
        {"facts", [](db::queries::NewReceipt& r) { r.facts_json = "[]"; }, false},
        {"findings", [](db::queries::NewReceipt& r) { r.detector_json = R"([{"kind":"scope"}])"; }, false},
        {"sources", [](db::queries::NewReceipt& r) { r.sources_json = R"({"sessions":2,"claims":false})"; }, false},
    };
    // Each later case changes exactly one judged column, so a failure names the column whose
    // comparison was lost.
    for (const auto& c : cases) {
        // Rows of the previous case are versions of the same ticket and would otherwise be looked
        // at as earlier ones.
        exec("DELETE FROM ticket_receipt;");
        auto earlier = db::queries::insert_receipt(main_, base_row("2025-01-01T00:00:00Z"));
        ASSERT_TRUE(earlier);
        ASSERT_TRUE(db::queries::insert_receipt_verdict(main_, *earlier, "off_plan", std::nullopt, "2025-01-02T00:00:00Z"));
        auto row = base_row("2025-01-03T00:00:00Z");
        c.change(row);
        auto newer_id = db::queries::insert_receipt(main_, row);
        ASSERT_TRUE(newer_id);
        auto newer = db::queries::find_receipt(main_, *newer_id);
        // Two checks: the query has to succeed and also find a row, before the double dereference
        // below.
        ASSERT_TRUE(newer && *newer);
        auto carried = carry_forward_verdict(main_, **newer);
        ASSERT_TRUE(carried) << c.name << ": " << carried.error();
        EXPECT_EQ(*carried, c.carried) << c.name;
        // Counts the stored rows as well, so the returned flag cannot claim a carry that was not
        // written.
        EXPECT_EQ(text("SELECT count(*) FROM receipt_verdict WHERE receipt_id = '" + *newer_id + "'"),
                  c.carried ? "1" : "0")
            << c.name;
    }
}

TEST_F(ReceiptPersistTest, OnlyTheNewestJudgedVersionDecidesAndARiskAfterTheVerdictKeepsIt) {
    // Oldest judged and equal; a newer judged one differs: nothing is carried.
    auto oldest = db::queries::insert_receipt(main_, base_row("2025-01-01T00:00:00Z"));
    ASSERT_TRUE(db::queries::insert_receipt_verdict(main_, *oldest, "on_plan", std::nullopt, "2025-01-01T01:00:00Z"));
    auto differing = base_row("2025-01-02T00:00:00Z");
    // One judged column is changed, so the newer judged version no longer equals the newest.
    differing.unexplained_json = "[]";
    auto middle = db::queries::insert_receipt(main_, differing);
    ASSERT_TRUE(db::queries::insert_receipt_verdict(main_, *middle, "off_plan", std::nullopt, "2025-01-02T01:00:00Z"));
    // Equals the oldest version, whose verdict would fit. The search must stop at the middle one,
    // which was judged later and differs.
    auto newest = db::queries::insert_receipt(main_, base_row("2025-01-03T00:00:00Z"));
    auto stored = db::queries::find_receipt(main_, *newest);
    ASSERT_TRUE(stored && *stored);
    // The fallback is the opposite of the expected value, so an error fails the test instead of
    // passing for "not carried".
    EXPECT_EQ(carry_forward_verdict(main_, **stored).value_or(true), false);

    // An unjudged version in between is passed over; the verdict came before the risk action.
    exec("DELETE FROM ticket_receipt;");
    auto judged_row = base_row("2025-01-01T00:00:00Z");
    // The action happens at 00:00:01 and the verdict below is given at 00:00:00: the judge could
    // not have known of it.
    judged_row.facts_json =
        R"([{"fact":"risk action [command]: rm -rf x","evidence":[],"at":"2025-01-05T00:00:01Z"}])";
    auto judged = db::queries::insert_receipt(main_, judged_row);
    ASSERT_TRUE(db::queries::insert_receipt_verdict(main_, *judged, "on_plan", std::nullopt, "2025-01-05T00:00:00Z"));
    // Lies between the judged version and the later one and has no verdict, so it must neither
    // supply one nor end the search.
    ASSERT_TRUE(db::queries::insert_receipt(main_, base_row("2025-01-02T00:00:00Z")));
    // A copy, so the content is equal and only the time of the risk action can prevent the carry.
    auto later_row = judged_row;
    later_row.built_at = "2025-01-06T00:00:00Z";
    auto later = db::queries::insert_receipt(main_, later_row);
    auto later_stored = db::queries::find_receipt(main_, *later);
    EXPECT_EQ(carry_forward_verdict(main_, **later_stored).value_or(true), false) << "risk action one second after";

    // Changes the judged and the later row alike, so they stay equal while the action moves to one
    // second before the verdict.
    exec("UPDATE ticket_receipt SET facts_json = replace(facts_json, '2025-01-05T00:00:01Z', '2025-01-04T23:59:59Z')");
    // Read again, because the copy in memory still holds the old facts.
    later_stored = db::queries::find_receipt(main_, *later);
    EXPECT_EQ(carry_forward_verdict(main_, **later_stored).value_or(false), true) << "risk action before the verdict";
    // The origin is the version that was judged, not the unjudged one in between.
    EXPECT_EQ(text("SELECT carried_from FROM receipt_verdict WHERE receipt_id = '" + *later + "'"), *judged);
}

// Text that is no JSON object gives no value. Two such texts match each other, as "[]" and "{" do,
// but an empty object is a value and does not match them. Numbers are compared exactly, so 1 and
// 1.5 differ.
TEST(ComparableSourcesTest, OnlyObjectsCompareAndClaimsAreLeftOut) {
    EXPECT_FALSE(comparable_sources("not json"));
    EXPECT_FALSE(comparable_sources("[1]"));
    EXPECT_TRUE(sources_match(R"({"a":1,"claims":true})", comparable_sources(R"({"claims":false,"a":1})")));
    EXPECT_FALSE(sources_match(R"({"a":1})", comparable_sources(R"({"a":1.5})")));
    EXPECT_TRUE(sources_match("[]", comparable_sources("{")));
    EXPECT_FALSE(sources_match("{}", comparable_sources("[]")));
}

}  // namespace
}  // namespace kestrune::services::receipt::persist_test
