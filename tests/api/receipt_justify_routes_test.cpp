// POST /api/v1/mcp/receipts/:id/justify through the real router: the project token in front, the
// receipt resolved by id or task id, every refusal in its order with nothing written, the weekly
// cap of agent moves, and the page told once a justification was recorded.
#include "api/handlers/receipt_justify.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/policy/justify_seed.hpp"
#include "support/eventually.hpp"
#include "support/page_notices.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::api::handlers {
namespace {

using namespace std::chrono_literals;

// The pieces are joined without JSON escaping, so a message must not contain a double quote or a
// backslash. The result is compared with whole response bodies, so the member order here matters
// too.
std::string justify_error_body(const char* code, const std::string& message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + message + R"("}})";
}
std::string refused(const std::string& message) { return justify_error_body("VALIDATION_ERROR", message); }

// State, router and notices are set up anew for each test, so facts and moves written by one test
// never reach another. Within a test the calls add up, which the weekly cap test uses.
class ReceiptJustifyRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(kestrune::testing::justify_seed());
        router_ = build_router(state_);
        // The notices are bound to the state's entity_events, so they can only be made once state_
        // exists; the optional allows for that delay.
        notices_.emplace(*state_->entity_events);
    }
    // Ends the notices while state_ and its events are still alive.
    void TearDown() override { notices_.reset(); }

    Response justify(const std::string& id, std::string body,
                     const std::string& token = kestrune::testing::kJustifyProjectToken) {
        std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
        // An empty token leaves the header out instead of sending it empty, which is how a test
        // asks without a token.
        if (!token.empty()) headers.emplace_back("X-Kestrune-Project-Token", token);
        return testing::run(router_, testing::make_request("POST", "/api/v1/mcp/receipts/" + id + "/justify", headers),
                            std::move(body));
    }
    std::string text(const std::string& sql) { return testing::query_text(*state_, sql); }
    // ASSERT_TRUE returns from the function it stands in, so the return type must be void. A
    // failure here leaves exec but does not stop the test that called it.
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Joins the facts of R2 and the number of pending moves into one text. Equal texts before and
    // after mean that neither of these two has changed; other tables and receipts are not covered.
    std::string written() {
        return text("SELECT facts_json FROM ticket_receipt WHERE id = 'R2'") + " | " +
               text("SELECT COUNT(*) FROM pending_move");
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
    std::optional<kestrune::testing::PageNotices> notices_;
};

TEST_F(ReceiptJustifyRouteTest, RecordsTheCitedCriterionAndTellsThePage) {
    // One request carries an answer that is recorded and one that is not. The second does not fail
    // the request: it is listed under "ignored" with its reason, and facts_recorded counts only
    // the first.
    Response done = justify("R2", R"({"files":[{"path":"src/a.rs","answer":"criterion","criterion":"AC1"},)"
                                  R"({"path":"src/o.rs","answer":"not_mine"}]})");
    ASSERT_EQ(done.status(), 200) << done.http.body;
    EXPECT_EQ(*done.http.headers.find("content-type"), "application/json");
    EXPECT_EQ(done.http.body, R"({"receipt_id":"R2","facts_recorded":1,"pending_moves":0,"ignored":["src/o.rs"],)"
              R"("ignored_reasons":[{"path":"src/o.rs","reason":"neither this ticket nor a session that worked on it )"
              R"(wrote this file between the ticket's creation and the receipt's build: there is no own write to deny"}]})");
    // Searches for the new fact inside the stored JSON, so other facts on the receipt do not
    // disturb the check.
    EXPECT_NE(text("SELECT facts_json FROM ticket_receipt WHERE id = 'R2'")
                  .find(R"({"evidence":["src/a.rs","AC1"],"fact":"agent cites AC1 for src/a.rs"})"),
              std::string::npos);
    // Two answered files lead to a single notice, which names the project and the kind of entity
    // but no receipt.
    EXPECT_EQ(notices_->take(1), (std::vector<std::string>{R"(entities-changed {"project_id":"P","entities":["task_report"]})"}));
}

TEST_F(ReceiptJustifyRouteTest, ATaskIdJustifiesItsNewestReceipt) {
    // This is the positional form of the body: the outer array holds the files and then the
    // session hint, and each file is path, answer, criterion, task_id. The answer may also be
    // written as an object with a null value. It must be read just like the form with named
    // members.
    Response done = justify("T", R"([[["src/a.rs",{"not_mine":null},null,null]],null])");
    ASSERT_EQ(done.status(), 200) << done.http.body;
    // S2's row on src/a.rs is bound by a confirmed move; S1's agent change for T still makes it T's.
    EXPECT_EQ(done.http.body, R"({"receipt_id":"R2","facts_recorded":1,"pending_moves":0,"ignored":[],"ignored_reasons":[]})");
    EXPECT_NE(text("SELECT facts_json FROM ticket_receipt WHERE id = 'R2'")
                  .find(R"({"evidence":["src/a.rs"],"fact":"agent denied a file it wrote"})"),
              std::string::npos);
}

TEST_F(ReceiptJustifyRouteTest, RefusalsInOrderWriteNothing) {
    // Taken before the first refusal, to be compared once after the whole table.
    const std::string before = written();
    // One character above the limit of 200.
    const std::string criterion201(201, 'x');
    // Two bytes per character put this text over 200 when counted in bytes but under it when
    // counted in characters.
    std::string multibyte;
    for (int i = 0; i < 150; ++i) multibyte += "\xC3\xA9";  // 150 characters, 300 bytes
    struct Case {
        const char* name;
        // Either a receipt id or a task id; refusals repeat the one that was sent, as the
        // "answered twice" case shows with T.
        std::string id;
        std::string body;
        int status;
        std::string answer;
    };
    // Several bodies break more than one rule, and the expected answer shows which check comes
    // first. R1 with no files gets 409, so the superseded receipt is noticed before the empty
    // list. The unknown field and the bad hint also come with no files, and each is reported ahead
    // of that. In the last case the second file lacks its task_id and the third is not judged: the
    // second is reported, and the valid first answer is not recorded either.
    const std::vector<Case> cases = {
        {"unknown id", "nope", R"({"files":[]})", 404, justify_error_body("NOT_FOUND", "receipt not found: nope")},
        {"task of another project", "Z", R"({"files":[]})", 404, justify_error_body("NOT_FOUND", "receipt not found: Z")},
        {"task without receipts", "E", R"({"files":[]})", 404, justify_error_body("NOT_FOUND", "receipt not found: E")},
        {"older receipt", "R1", R"({"files":[]})", 409,
         justify_error_body("CONFLICT", "receipt R1 is superseded by a newer receipt for this ticket")},
        {"no files", "R2", R"({"files":[]})", 400, refused("answer at least one file of the receipt")},
        {"body shape", "R2", R"({"files":[],"why":1})", 400,
         refused("justify accepts files[{path, answer, criterion?, task_id?}] and agent_session_hint: "
                 "unknown field `why`, expected `files` or `agent_session_hint`")},
        {"hint with a control", "R2", R"({"files":[],"agent_session_hint":"a\u0007"})", 400,
         refused("agent_session_hint must be at most 256 bytes with no control characters")},
        {"not judged", "R2", R"({"files":[{"path":"src/z.rs","answer":"not_mine"}]})", 400,
         refused("src/z.rs is not a judged path of receipt R2, or is answered twice")},
        {"answered twice", "T",
         R"({"files":[{"path":"src/a.rs","answer":"criterion","criterion":"AC1"},{"path":"src/a.rs","answer":"not_mine"}]})",
         400, refused("src/a.rs is not a judged path of receipt T, or is answered twice")},
        {"criterion of 201", "R2", R"({"files":[{"path":"src/a.rs","answer":"criterion","criterion":")" + criterion201 + "\"}]}",
         400, refused("criterion is at most 200 characters")},
        {"criterion with a bidi mark", "R2", R"({"files":[{"path":"src/a.rs","answer":"criterion","criterion":"AC1\u202e"}]})",
         400, refused("criterion must not contain control, line-separator or bidi characters")},
        {"no task_id", "R2", R"({"files":[{"path":"src/a.rs","answer":"reattribute"}],"agent_session_hint":"S1"})", 400,
         refused("reattribute needs task_id")},
        {"own ticket", "R2", R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"T"}],"agent_session_hint":"S1"})",
         400, refused("task_id T is not another open task of this project")},
        {"done ticket", "R2", R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"D"}],"agent_session_hint":"S1"})",
         400, refused("task_id D is not another open task of this project")},
        {"other project", "R2", R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"Z"}],"agent_session_hint":"S1"})",
         400, refused("task_id Z is not another open task of this project")},
        {"agent-written target", "R2",
         R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"G"}],"agent_session_hint":"S1"})", 400,
         refused("target ticket G must be human-authored")},
        {"blank hint", "R2", R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"U"}],"agent_session_hint":"  "})",
         400, refused("reattribute needs agent_session_hint")},
        {"session of another project", "R2",
         R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"U"}],"agent_session_hint":"SQ"})", 400,
         refused("agent_session_hint SQ is not a session that wrote src/a.rs for this ticket")},
        {"bound row only", "R2",
         R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"U"}],"agent_session_hint":"S2"})", 400,
         refused("agent_session_hint S2 is not a session that wrote src/a.rs for this ticket")},
        {"intent only", "R2",
         R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"U"}],"agent_session_hint":"S3"})", 400,
         refused("nothing to move: session S3 wrote no row of src/a.rs for this ticket")},
        {"first bad file wins", "R2",
         R"({"files":[{"path":"src/a.rs","answer":"criterion","criterion":"AC1"},{"path":"src/b.rs","answer":"reattribute"},)"
         R"({"path":"src/nope.rs","answer":"not_mine"}]})",
         400, refused("reattribute needs task_id")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Response answer = justify(c.id, c.body);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.http.body, c.answer);
    }
    // The accepted request below writes, so this check and the one for notices must stay ahead of
    // it.
    EXPECT_EQ(written(), before);
    EXPECT_TRUE(notices_->take().empty());

    // The counterpart to the 201-character case: 150 two-byte characters are accepted, so the
    // limit counts characters. A criterion sent along with not_mine is no reason to refuse either.
    Response long_letters = justify("R2", R"({"files":[{"path":"src/a.rs","answer":"criterion","criterion":")" + multibyte +
                                              R"("},{"path":"src/b.rs","answer":"not_mine","criterion":"AC1"}]})");
    EXPECT_EQ(long_letters.status(), 200) << long_letters.http.body;
}

TEST_F(ReceiptJustifyRouteTest, ReattributeProposesTheMoveWithinTheWeeklyCap) {
    // The hint has a space on both sides and is stored as S1, so it is trimmed before it is
    // matched. The criterion adds no fact to a reattribute answer: facts_recorded stays 0.
    Response moved = justify("R2", R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"U","criterion":"AC1"}],)"
                                   R"("agent_session_hint":" S1 "})");
    ASSERT_EQ(moved.status(), 200) << moved.http.body;
    EXPECT_EQ(moved.http.body, R"({"receipt_id":"R2","facts_recorded":0,"pending_moves":1,"ignored":[],"ignored_reasons":[]})");
    // Joins the row's columns into one text. It also shows that the source is recorded as
    // agent_justify, the same value the rows inserted below carry.
    EXPECT_EQ(text("SELECT path || '>' || to_task_id || ':' || source || ':' || session_id FROM pending_move"),
              "src/a.rs>U:agent_justify:S1");

    // Nineteen more agent moves this week make twenty: a new one is refused, the stored one passes.
    for (int i = 0; i < 19; ++i) {
        // The id also goes into the path, so the rows run from src/cap0.rs to src/cap18.rs and no
        // two propose the same file.
        const std::string id = "cap" + std::to_string(i);
        // The creation time comes from the database clock, so the rows fall within the week being
        // counted whenever the test runs.
        exec("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
             "created_at) VALUES ('" + id + "', 'P', 'R2', 'src/" + id + ".rs', 'T', 'U', 'agent_justify', 'pending', "
             "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))");
    }
    // No move of src/b.rs is stored yet, so this would be the twenty-first, and the request is
    // refused as a whole.
    Response capped = justify("R2", R"({"files":[{"path":"src/b.rs","answer":"reattribute","task_id":"U"}],"agent_session_hint":"S1"})");
    EXPECT_EQ(capped.status(), 400);
    EXPECT_EQ(capped.http.body, refused("REATTRIBUTE_CAP: at most 20 proposed moves per project per week"));
    // The cap is still full here. The repeated proposal adds no row, so it is answered with 200
    // and listed as ignored, not refused.
    Response again = justify("R2", R"({"files":[{"path":"src/a.rs","answer":"reattribute","task_id":"U"}],"agent_session_hint":"S1"})");
    EXPECT_EQ(again.status(), 200) << again.http.body;
    EXPECT_EQ(again.http.body, R"({"receipt_id":"R2","facts_recorded":0,"pending_moves":0,"ignored":["src/a.rs"],)"
              R"("ignored_reasons":[{"path":"src/a.rs","reason":"a move of this file to ticket U was proposed before )"
              R"(and is pending: it is not proposed again"}]})");
}

TEST_F(ReceiptJustifyRouteTest, OnlyTheProjectsTokenGetsIn) {
    // With the right token this body gets 400 for its empty list; 401 here means that the token is
    // checked before the request is looked at. A wrong token is answered with the same status as
    // none.
    EXPECT_EQ(justify("R2", R"({"files":[]})", "").status(), 401);
    EXPECT_EQ(justify("R2", R"({"files":[]})", std::string(64, 'f')).status(), 401);
}

}  // namespace
}  // namespace kestrune::api::handlers
