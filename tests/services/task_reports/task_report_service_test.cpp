// Reports as the routes store them: trimmed sections and the hint as sent, the reserved hint and
// certificate refused before anything is written, reports newest first, and claims that wait in
// their own table from the moment the report is stored until a receipt has used them.
#include "services/task_reports/task_reports.hpp"

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "db/schema/version_schema.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"

namespace kestrune::services::task_reports {
namespace {

constexpr const char* kHolder = "test::task_reports";

class TaskReportServiceTest : public ::testing::Test {
protected:
    // Builds both databases and the service in the member initialisers, then adds two projects
    // with one phase and one task each. Task T belongs to P and task U to Q, which gives the
    // project checks a task from the wrong project.
    TaskReportServiceTest()
        : db_(std::make_shared<db::DbMutex>(kestrune::testing::migrated_main_db(folder_ / "kestrune.db"))),
          version_(open_version_db()),
          road_(std::make_shared<const sync::LocalWriteRoad>(std::make_shared<sync::EntityEvents>(), &version_,
                                                             folder_.path())),
          service_(db_, road_) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('T', 'PH', 'task'), ('U', 'QH', 'other');");
    }

    // Takes the database lock for the length of the call, as rows() and settle() do, so a test
    // should not hold the lock itself when calling any of them.
    void exec(std::string_view sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*held.guard, sql);
    }
    // Plays the part of a finished receipt for task T: used is the claims text that receipt was
    // built with.
    void settle(const std::string& used) {
        auto held = db::db_lock_guard(*db_, "test::settle");
        ASSERT_TRUE(db::queries::settle_pending_claims(*held.guard, "T", used));
    }
    // The padded definitions and the blank edge cases are deliberate input for the trimming test:
    // " defs " is stored as "defs", and "  " becomes no value at all. The rest of the certificate
    // is valid, so other tests can break one field.
    NewReport report(std::optional<std::string> hint = std::nullopt, std::optional<std::string> claims = std::nullopt) {
        return NewReport{"T", Certificate{" defs ", "p", "a", "  ", "c", "f", "PARTIAL"}, std::move(hint),
                         std::move(claims)};
    }

    // Members are built in this order and destroyed in reverse, so the order matters. The folder
    // comes first because both database files lie in it, version_ comes before road_, which is
    // given its address, and service_ comes last because it takes db_ and road_.
    kestrune::testing::TempFolder folder_{"task-reports"};
    std::shared_ptr<db::DbMutex> db_;
    sync::LocalWriteRoad::VersionDb version_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
    TaskReportService service_;

private:
    std::unique_ptr<db::Connection> open_version_db() {
        // A failure throws here, since a gtest ASSERT cannot be used in a function that returns a
        // value. The schema must be in place before the write road gets this connection.
        auto conn = db::Connection::open(folder_ / "kestrune.version.db");
        if (!conn || !db::schema::migrate_version_db(*conn)) throw std::runtime_error("version db");
        return std::make_unique<db::Connection>(std::move(*conn));
    }
};

TEST_F(TaskReportServiceTest, StoresTrimmedSectionsAndTheHintAsSent) {
    auto stored = service_.create(kHolder, report(" abc "));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->project_id, "P");
    EXPECT_EQ(stored->report.definitions, "defs");
    EXPECT_EQ(stored->report.edge_cases, std::nullopt);
    // The hint keeps its blanks while the sections around it are trimmed.
    EXPECT_EQ(stored->report.agent_session_hint, " abc ");
    EXPECT_EQ(stored->report.answer, "PARTIAL");
    EXPECT_EQ(stored->report.id.size(), 32u);
    // The report was sent without claims, so nothing is left waiting for a receipt.
    EXPECT_FALSE(stored->pending_claims);
    // One create operation by the agent, its detail the hint as sent.
    EXPECT_EQ(rows("SELECT kind, entity, actor, actor_detail FROM sync_op WHERE entity = 'task_report'"),
              std::vector<std::string>{"create|task_report|agent| abc "});
    auto empty_hint = service_.create(kHolder, report(""));
    ASSERT_TRUE(empty_hint);
    // An empty hint is stored as an empty string and stays distinct from no hint.
    EXPECT_EQ(empty_hint->report.agent_session_hint, "");
}

TEST_F(TaskReportServiceTest, RefusalsStoreNothing) {
    // Differs from the reserved hint in case, a leading blank and a trailing zero-width space. It
    // also carries claims, so the count of waiting claims at the end has something to catch.
    auto reserved = service_.create(kHolder, report(" Kestrune-Receipt\u200B", "{}"));
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error().payload_text(), "agent_session_hint \"kestrune-receipt\" is reserved for Kestrune receipts");
    NewReport bad = report();
    bad.certificate.answer = "yes";
    EXPECT_EQ(service_.create(kHolder, bad).error().payload_text(), "certificate answer must be YES|NO|PARTIAL, got 'yes'");
    bad = report();
    bad.task_id = "missing";
    // The certificate is valid here, so the refusal comes from the task id alone.
    auto missing = service_.create(kHolder, bad);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    // Counted once after all three refusals, so a row left behind by any of them would show.
    EXPECT_EQ(rows("SELECT count(*) FROM task_report"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM pending_receipt_claims"), std::vector<std::string>{"0"});
}

TEST_F(TaskReportServiceTest, SectionsAreStoredRedactedAndRefuseHidingCharacters) {
    const std::string key = std::string("AKIA") + "QWERTYUIOPASDF12";
    NewReport sent = report();
    // One text combines outer blanks, a secret and a CR LF break. The stored form is trimmed, has
    // the marker in place of the key and keeps a single LF.
    sent.certificate.analysis = " used " + key + "\r\nthen stopped ";
    sent.certificate.edge_cases = "none but " + key;
    auto stored = service_.create(kHolder, sent);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->report.analysis, "used [REDACTED:aws_access_key]\nthen stopped");
    EXPECT_EQ(stored->report.edge_cases, std::optional<std::string>("none but [REDACTED:aws_access_key]"));
    // Looks for a piece from the middle of the key, so a key that was only partly replaced would
    // be found as well.
    EXPECT_EQ(rows("SELECT count(*) FROM task_report WHERE analysis LIKE '%' || 'QWERTY' || '%'"),
              std::vector<std::string>{"0"});

    // A lone CR is dropped as in CR LF; BEL, a bidi override and NUL are refused.
    for (const std::string& hidden : {std::string("a\ab"), std::string("a\u202Eb"), std::string("a\rb\0", 4)}) {
        NewReport bad = report();
        // The third text is built with an explicit length of 4, because its last character is NUL
        // and a plain C string would end before it.
        bad.certificate.premises = hidden;
        auto refused = service_.create(kHolder, bad);
        ASSERT_FALSE(refused) << hidden;
        EXPECT_EQ(refused.error().kind(), AppError::Kind::Invalid);
        // Only the start of the message is compared, as the code point at its end differs from one
        // text to the next.
        EXPECT_TRUE(refused.error().payload_text().starts_with("certificate.premises contains a disallowed character U+"))
            << refused.error().payload_text();
    }
    // The one row is the redacted report stored above; the three refused ones added nothing.
    EXPECT_EQ(rows("SELECT count(*) FROM task_report"), std::vector<std::string>{"1"});
}

TEST_F(TaskReportServiceTest, AReportIsNeverStoredWithoutItsClaims) {
    // The trigger makes the insert of the claims fail while the report itself is valid. This tests
    // that the report, its sync operation and its claims are written together or not at all.
    exec("CREATE TRIGGER claims_store_down BEFORE INSERT ON pending_receipt_claims "
         "BEGIN SELECT RAISE(ABORT, 'claims store down for the test'); END;");
    auto refused = service_.create(kHolder, report("s1", R"({"a":1})"));
    ASSERT_FALSE(refused);
    // The database's own message reaches the caller, so this failure can be told apart from a
    // refused certificate.
    EXPECT_NE(refused.error().to_string().find("claims store down for the test"), std::string::npos) << refused.error();
    // Nothing of the report either: no row, no operation.
    EXPECT_EQ(rows("SELECT count(*) FROM task_report"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM sync_op"), std::vector<std::string>{"0"});

    // The agent's retry files it once, with its claims.
    exec("DROP TRIGGER claims_store_down;");
    auto retried = service_.create(kHolder, report("s1", R"({"a":1})"));
    ASSERT_TRUE(retried) << retried.error();
    // The join goes through report_id, so it gives a row only if the claims are tied to the report
    // that was stored.
    EXPECT_EQ(rows("SELECT r.agent_session_hint, p.claims_json FROM task_report r "
                   "JOIN pending_receipt_claims p ON p.report_id = r.id"),
              std::vector<std::string>{"s1|{\"a\":1}"});
    EXPECT_EQ(rows("SELECT count(*) FROM sync_op WHERE entity = 'task_report'"), std::vector<std::string>{"1"});
}

TEST_F(TaskReportServiceTest, ListsNewestFirstAndOnlyInTheirProject) {
    // Written with plain SQL to fix the creation times. b2 and c3 share one time, so their order
    // has to come from the id, highest first: c3, b2, then the older a1.
    exec("INSERT INTO task_report (id, task_id, created_at, definitions, premises, analysis, counterexample, "
         "formal_conclusion, answer) VALUES "
         "('a1', 'T', '2025-01-01T00:00:00.000Z', 'd', 'p', 'a', 'c', 'f', 'YES'),"
         "('b2', 'T', '2025-01-02T00:00:00.000Z', 'd', 'p', 'a', 'c', 'f', 'NO'),"
         "('c3', 'T', '2025-01-02T00:00:00.000Z', 'd', 'p', 'a', 'c', 'f', 'NO')");
    auto listed = service_.list(kHolder, "T");
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& r : *listed) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c3", "b2", "a1"}));
    EXPECT_EQ(service_.list(kHolder, "nope").error().payload_text(), "task not found: nope");
    // U exists, but in project Q. Asked for through P, it is reported as not found.
    EXPECT_EQ(service_.list_in_project(kHolder, "P", "U").error().payload_text(), "task U not found");
    EXPECT_TRUE(service_.require_in_project(kHolder, "Q", "U"));
}

TEST_F(TaskReportServiceTest, ClaimsWaitUntilAReceiptUsedThem) {
    // Two reports on one task each leave their own claims; the second set does not replace the
    // first.
    auto first = service_.create(kHolder, report(std::nullopt, R"({"a":1})"));
    auto second = service_.create(kHolder, report(std::nullopt, R"({"a":2})"));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->pending_claims && second->pending_claims);
    // Ids are generated, so the query compares report_id inside SQL and returns 1 or 0. That gives
    // rows with predictable text: 1 for the first report's claims, 0 for the second's.
    EXPECT_EQ(rows("SELECT task_id, report_id = '" + first->report.id + "', claims_json FROM pending_receipt_claims "
                   "ORDER BY id"),
              (std::vector<std::string>{"T|1|{\"a\":1}", "T|0|{\"a\":2}"}));
    {
        // The enclosing block releases the lock before settle() takes it again below.
        auto held = db::db_lock_guard(*db_, "test::newest");
        auto newest = db::queries::newest_pending_claims(*held.guard, "T");
        // Two checks in one: the query did not fail, and it found a row.
        ASSERT_TRUE(newest && *newest);
        EXPECT_EQ((*newest)->claims_json, R"({"a":2})");
    }
    // A receipt built with other claims settles nothing.
    settle(R"({"a":3})");
    EXPECT_EQ(rows("SELECT count(*) FROM pending_receipt_claims"), std::vector<std::string>{"2"});
    // The first claims were used: only they go.
    settle(R"({"a":1})");
    // The match is by claims text. The row that matched was the older one, so the newer claims
    // stay and wait for their own receipt.
    EXPECT_EQ(rows("SELECT claims_json FROM pending_receipt_claims"), std::vector<std::string>{"{\"a\":2}"});
    // The newer ones were used: they and anything older go.
    auto third = service_.create(kHolder, report(std::nullopt, R"({"a":1})"));
    ASSERT_TRUE(third);
    // Two rows wait at this point: {"a":2} and, newer, {"a":1}, which is rewritten to {"a":0}.
    // Settling {"a":0} matches the newer row and takes the older {"a":2} with it, so none are
    // left.
    exec("UPDATE pending_receipt_claims SET claims_json = '{\"a\":0}' WHERE claims_json = '{\"a\":1}'");
    settle(R"({"a":0})");
    EXPECT_EQ(rows("SELECT count(*) FROM pending_receipt_claims"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace kestrune::services::task_reports
