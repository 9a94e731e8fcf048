// Agent justifications of a receipt: the facts and moves `justify_receipt` records (all or none),
// which paths an agent may justify, the facts a stored justification yields, and the session path
// checks over the ticket's change events, write-ledger rows and work intents.
#include "services/policy/justify.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "services/policy/justify_request.hpp"
#include "services/policy/justify_seed.hpp"
#include "services/policy/session_paths.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy {
namespace {

using Kind = JustifyAnswerKind;

constexpr std::string_view kNoOwnWrite =
    "neither this ticket nor a session that worked on it wrote this file between the ticket's creation and the "
    "receipt's build: there is no own write to deny";

class JustifyReceiptTest : public ::testing::Test {
protected:
    JustifyReceiptTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = db_.execute_batch(kestrune::testing::justify_seed());
        EXPECT_TRUE(seeded) << seeded.error().to_string();
    }

    std::string text(const std::string& sql) {
        auto value = db_.query_value(sql);
        if (!value) return "error: " + value.error().to_string();
        if (!*value) return "<none>";
        if (const auto* s = std::get_if<std::string>(&**value)) return *s;
        if (const auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return "NULL";
    }
    nlohmann::json facts() { return nlohmann::json::parse(text("SELECT facts_json FROM ticket_receipt WHERE id = 'R2'")); }
    std::string moves() {
        return text("SELECT COALESCE(group_concat(path || '>' || to_task_id || ':' || source || ':' || session_id || ':' "
                    "|| status, ' '), '') FROM (SELECT * FROM pending_move ORDER BY path)");
    }
    db::queries::TicketReceipt receipt(const char* id) {
        auto found = db::queries::find_receipt(db_, id);
        EXPECT_TRUE(found && *found);
        return **found;
    }
    Result<JustifyOutcome> justify(const std::vector<JustifiedFile>& files,
                                   std::optional<std::string_view> session = std::nullopt, const char* id = "R2") {
        return justify_receipt(db_, id, files, session);
    }

    kestrune::testing::TempFolder folder_;
    db::Connection db_;
};

TEST_F(JustifyReceiptTest, CitedCriteriaAndDeniedOwnWritesBecomeFactsOnce) {
    const std::vector<JustifiedFile> files = {
        {"src/a.rs", Kind::Criterion, "AC1", {}},
        {"src/b.rs", Kind::Criterion, "AC3", {}},   // beyond the two criteria
        {"src/b.rs", Kind::Criterion, "ac2", {}},   // keys are exact text
        {"src/b.rs", Kind::Criterion, std::nullopt, {}},
        {"src/c.rs", Kind::NotMine, std::nullopt, {}},  // T's session S2 wrote it (backslashes)
        {"src/o.rs", Kind::NotMine, std::nullopt, {}},  // only another ticket's session did
    };
    auto first = justify(files);
    ASSERT_TRUE(first) << first.error().to_string();
    // Each path set aside says why, in words the agent can act on.
    EXPECT_EQ(*first, (JustifyOutcome{2, 0, {
        {"src/b.rs", "AC3 is not a criterion of this ticket: its criteria are AC1 and AC2, written exactly so"},
        {"src/b.rs", "ac2 is not a criterion of this ticket: its criteria are AC1 and AC2, written exactly so"},
        {"src/b.rs", "no criterion given: name one of this ticket's criteria, AC1 and AC2"},
        {"src/o.rs", std::string(kNoOwnWrite)}}}));
    EXPECT_EQ(facts(), nlohmann::json::parse(R"([{"evidence":[],"fact":"kept"},
        {"evidence":["src/a.rs","AC1"],"fact":"agent cites AC1 for src/a.rs"},
        {"evidence":["src/c.rs"],"fact":"agent denied a file it wrote"}])"));

    auto again = justify({files[0]});
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->facts_recorded, 0u) << "a known fact is not counted twice";
    EXPECT_EQ(facts().size(), 3u);
}

TEST_F(JustifyReceiptTest, OwnWritesCountOnlyInsideTheTicketWindowAndUnbound) {
    // Only a bound row of T on src/d.rs, and T's own unbound row after the receipt was built.
    auto seeded = db_.execute_batch(
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts, "
        "bound_by_confirmation) VALUES "
        "('w3', 'P', 'S9', 'T', 'Edit', 'src/d.rs', 'file', '2025-02-06T00:00:00.000Z', 1),"
        "('w4', 'P', 'S9', 'T', 'Edit', 'src/e.rs', 'file', '2025-02-10T00:00:00.001Z', NULL),"
        "('w5', 'P', 'S9', 'T', 'Edit', 'src/f.rs', 'file', '2025-02-10T00:00:00.000Z', NULL);");
    ASSERT_TRUE(seeded) << seeded.error().to_string();
    auto outcome = justify({{"src/d.rs", Kind::NotMine, {}, {}},
                            {"src/e.rs", Kind::NotMine, {}, {}},
                            {"src/f.rs", Kind::NotMine, {}, {}}});
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->ignored,
              (std::vector<IgnoredAnswer>{{"src/d.rs", std::string(kNoOwnWrite)}, {"src/e.rs", std::string(kNoOwnWrite)}}));
    EXPECT_EQ(outcome->facts_recorded, 1u) << "the window's end is inclusive";
}

TEST_F(JustifyReceiptTest, ReattributeProposesAMoveOnceWhateverItsStatus) {
    auto first = justify({{"src/a.rs", Kind::Reattribute, {}, "U"}}, "S1");
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, (JustifyOutcome{0, 1, {}}));
    EXPECT_EQ(moves(), "src/a.rs>U:agent_justify:S1:pending");

    ASSERT_TRUE(db_.execute_batch("UPDATE pending_move SET status = 'dismissed'"));
    auto again = justify({{"src/a.rs", Kind::Reattribute, {}, "U"}}, "S1");
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, (JustifyOutcome{0, 0, {{"src/a.rs",
        "a move of this file to ticket U was proposed before and is dismissed: it is not proposed again"}}}));
}

TEST_F(JustifyReceiptTest, AFailureLeavesNothingOfTheCall) {
    const std::string before = text("SELECT facts_json FROM ticket_receipt WHERE id = 'R2'");
    auto failed = justify({{"src/a.rs", Kind::Criterion, "AC1", {}}, {"src/b.rs", Kind::Reattribute, {}, "U"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "a reattribute answer needs the agent's session");
    EXPECT_EQ(text("SELECT facts_json FROM ticket_receipt WHERE id = 'R2'"), before);
    EXPECT_EQ(moves(), "");
    EXPECT_EQ(text("SELECT COUNT(*) FROM pending_move"), "0");
}

TEST_F(JustifyReceiptTest, OnlyTheTicketsNewestReceiptIsJustified) {
    struct Case {
        const char* id;
        const char* error;
    };
    for (const Case& c : {Case{"R1", "receipt R1 is not its ticket's latest version"},
                          Case{"nope", "ticket receipt not found: nope"}}) {
        SCOPED_TRACE(c.id);
        auto refused = justify({{"src/a.rs", Kind::Criterion, "AC1", {}}}, std::nullopt, c.id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), c.error);
    }
    auto empty = justify({});
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_EQ(*empty, JustifyOutcome{});
    EXPECT_EQ(facts().size(), 1u);
}

TEST_F(JustifyReceiptTest, SessionPathChecks) {
    struct Case {
        const char* path;
        const char* session;
        std::int64_t rows;
        bool touched;
    };
    const std::vector<Case> cases = {
        {"src/a.rs", "S1", 1, true},   // its change event
        {"src/b.rs", "S1", 1, true},   // renamed away from it
        {"src/c.rs", "S2", 1, true},   // a write-ledger row stored with a backslash
        {"src/a.rs", "S2", 0, false},  // a row bound by a confirmed move is not T's
        {"src/a.rs", "S3", 0, true},   // a work intent for T covers every path
        {"src/o.rs", "SO", 0, false},  // wrote it for another ticket
    };
    const auto r2 = receipt("R2");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.session);
        auto rows = count_session_rows_of_path(db_, r2, c.path, c.session);
        ASSERT_TRUE(rows) << rows.error().to_string();
        EXPECT_EQ(*rows, c.rows);
        auto touched = session_touched_path(db_, r2, c.path, c.session);
        ASSERT_TRUE(touched) << touched.error().to_string();
        EXPECT_EQ(*touched, c.touched);
    }
}

TEST(JustifyRequestLock, APoisonedLockRecordsNothing) {
    auto db = kestrune::testing::shared_migrated_main_db();
    {
        auto held = db::db_lock_guard(*db, "test::seed");
        ASSERT_TRUE(held.guard->execute_batch(kestrune::testing::justify_seed()));
    }
    kestrune::testing::poison_db_lock(*db);
    JustifyRequest request{"P", "R2", {{"src/a.rs", Kind::Criterion, "AC1", std::nullopt}}, std::nullopt};
    auto refused = justify_receipt_request(db, "test::justify", request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "poisoned lock: another task failed inside");
}

TEST(JustifiablePaths, FirstTwentyCleanPathsOfThisTicket) {
    nlohmann::json listed = nlohmann::json::array();
    listed.push_back("src/tab\there.rs");
    listed.push_back("src/nel\xC2\x85.rs");
    for (int i = 0; i < 25; ++i) listed.push_back("src/f" + std::to_string(i) + ".rs");
    listed.push_back("src/elsewhere.rs");
    nlohmann::json own = listed;
    own.erase(own.end() - 1);
    db::queries::TicketReceipt receipt;
    receipt.unexplained_json = listed.dump();
    receipt.sections_json = R"({"this_ticket":)" + own.dump() + R"(,"vcs_count":0,"other":[],"unverified":[]})";
    auto paths = justifiable_paths(receipt);
    ASSERT_TRUE(paths) << paths.error().to_string();
    ASSERT_EQ(paths->size(), kJustifiablePathLimit);
    EXPECT_EQ(paths->front(), "src/f0.rs");
    EXPECT_EQ(paths->back(), "src/f19.rs");

    receipt.unexplained_json = "not json";
    EXPECT_FALSE(justifiable_paths(receipt));
}

TEST(JustifiedFileFacts, OnlyDenialsWithTheirCodeAndMovesWithATarget) {
    const auto files = nlohmann::json::parse(R"({
        "z.rs": {"answer": "reattribute", "task_id": "U"},
        "a.rs": {"answer": "not_mine", "fact": "agent_denied_own_write"},
        "b.rs": {"answer": "not_mine"},
        "c.rs": {"answer": "not_mine", "fact": "other_code"},
        "d.rs": {"answer": "reattribute"},
        "e.rs": {"answer": "reattribute", "task_id": 7},
        "f.rs": "not_mine"
    })");
    const auto facts = justified_file_facts(files);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].dump(), R"({"fact":"agent denied a file it wrote","evidence":["a.rs"]})");
    EXPECT_EQ(facts[1].dump(), R"({"fact":"file reattributed to another ticket","evidence":["z.rs","U"]})");
    EXPECT_TRUE(justified_file_facts(nlohmann::json::array()).empty());
}

TEST(JustifyAnswerWords, RoundTripExactly) {
    for (Kind kind : {Kind::Criterion, Kind::Reattribute, Kind::NotMine}) {
        EXPECT_EQ(parse_justify_answer(justify_answer_text(kind)), kind);
    }
    EXPECT_EQ(parse_justify_answer("Criterion"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::services::policy
