// Admission of hook calls, session registration and the Copilot label question, on a real
// database and repository.
#include <gtest/gtest.h>

#include "hook_intake_fixture.hpp"
#include "logging/log.hpp"
#include "services/hooks/hook_drop_report.hpp"
#include "services/hooks/session_labels.hpp"

namespace kestrune::services::hooks {
namespace {

using nlohmann::json;
using testing::HookIntakeTest;
using AdmissionTest = HookIntakeTest;
using SessionRegistrationTest = HookIntakeTest;

TEST_F(AdmissionTest, RefusalsAreBareAndRecordNothing) {
    const std::string src = root() + "/src";
    struct Case {
        std::string body;
        HookAnswer answer;
    };
    // A repeated key is malformed even when both values agree. For the project with a root, the
    // working folder has to exist, be a folder and lie within that root once dots are resolved:
    // /src/../.. climbs to the root's parent and is refused. Passing {} to payload gives JSON
    // null, which leaves the fixture's session s1 and root folder in place.
    const Case cases[] = {
        {"{", HookAnswer::Malformed},
        {R"({"agent":"claude","payload":{}})", HookAnswer::Malformed},
        {R"({"project_id":"p1","project_id":"p1"})", HookAnswer::Malformed},
        {body(payload({}), "claude", "nope"), HookAnswer::NotConfirmed},
        {body(payload({}), "claude", "p2"), HookAnswer::NotConfirmed},            // root folder gone
        {body(json{{"session_id", "s1"}}), HookAnswer::NotConfirmed},             // no working folder
        {body(payload({{"cwd", folder_.path().string()}})), HookAnswer::NotConfirmed},  // outside the root
        {body(payload({{"cwd", root() + "/missing"}})), HookAnswer::NotConfirmed},
        {body(payload({{"cwd", root() + "/README.md"}})), HookAnswer::NotConfirmed},
        {body(payload({{"cwd", root() + "/src/../.."}})), HookAnswer::NotConfirmed},
    };
    for (const auto& c : cases) EXPECT_EQ(intake_.record_tool_call(c.body, false), c.answer) << c.body;
    EXPECT_TRUE(rows("SELECT id FROM agent_session").empty());

    // The first workspace root stands in for an absent or empty cwd.
    EXPECT_TRUE(intake_.admit(body(json{{"session_id", "s1"}, {"cwd", ""}, {"workspace_roots", {src}}})));
    // The trailing /./ is removed on admission, so the admitted folder compares equal to the plain
    // path.
    auto admitted = intake_.admit(body(payload({{"cwd", src + "/./"}})));
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->cwd, src);
    EXPECT_EQ(admitted->root.lexical, root());
}

// At one instant the project's backlog of calls is recorded; the rest are answered as recorded,
// store nothing, and are counted on their session, where the report logs and stores them.
TEST_F(AdmissionTest, CallsPastTheBacklogAreAnsweredAndCountedOnTheirSession) {
    // With the clock standing still no allowance can be regained, so the number of recorded calls
    // is exact however slowly the test runs.
    const auto frozen = std::chrono::steady_clock::now();
    auto limiter = std::make_shared<HookAdmission>([frozen] { return frozen; });
    // This intake has its own limiter but shares the fixture's database, so its rows can be read
    // back with rows().
    HookIntake intake{db_, nullptr, limiter, events_};
    // The backlog is the hourless product of rate and seconds, taken from the constants so that
    // the test follows a change to either.
    const int backlog = static_cast<int>(kHookEventsPerSecond * kHookBacklogSeconds);
    // Each call uses a new session id, so the number of session rows equals the number of calls
    // recorded.
    for (int i = 0; i < backlog; ++i) {
        ASSERT_EQ(intake.register_session(body(payload({}, "s" + std::to_string(i)))), HookAnswer::Accepted);
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_session"), std::vector<std::string>{std::to_string(backlog)});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(intake.register_session(body(payload({}, "late"))), HookAnswer::Accepted);
    EXPECT_EQ(intake.record_tool_call(body(payload({}, "late")), false), HookAnswer::Accepted);
    // A refused call without a session id is still counted, under an empty session id.
    EXPECT_EQ(intake.record_tool_call(body(json{{"cwd", root()}}), false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_session WHERE id = 'late'"), std::vector<std::string>{"0"});

    // The capture has to exist before the report runs, or the warning would be missed.
    logging::Capture capture;
    report_hook_refusals(*db_, *limiter);
    const auto warned = capture.find("hook calls not recorded: over the intake limit");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    const auto* dropped = logging::find_field(warned[0], "dropped");
    ASSERT_NE(dropped, nullptr);
    // The warning carries one total: three registrations and one tool call for "late", plus the
    // call without a session, make 5.
    EXPECT_EQ(*dropped, logging::FieldValue(std::uint64_t{5}));
    // The call without a session is stored with an empty string rather than NULL, which rows()
    // would print as "-". The empty string also sorts first.
    EXPECT_EQ(rows("SELECT project_id, session_id, dropped FROM hook_call_drop ORDER BY session_id"),
              (std::vector<std::string>{"p1||1", "p1|late|4"}));
    // Counts add up across reports; a report with nothing refused says nothing.
    EXPECT_EQ(intake.register_session(body(payload({}, "late"))), HookAnswer::Accepted);
    // The first of these reports finds one new refusal and raises the stored count from 4 to 5.
    // Reporting takes the counts out of the limiter, so the second finds none, and the capture
    // holds two warnings including the earlier one.
    report_hook_refusals(*db_, *limiter);
    report_hook_refusals(*db_, *limiter);
    EXPECT_EQ(capture.find("hook calls not recorded: over the intake limit").size(), 2u);
    EXPECT_EQ(rows("SELECT dropped FROM hook_call_drop WHERE session_id = 'late'"), std::vector<std::string>{"5"});
}

TEST_F(AdmissionTest, PoisonedLockRefusesAdmissionButNotTheLabelQuestion) {
    try {
        // The guard is destroyed while the exception unwinds, and that is what poisons the lock.
        auto held = db::db_lock_guard(*db_, "test::poison");
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(db_->is_poisoned());
    EXPECT_EQ(intake_.record_tool_call(body(payload({})), false), HookAnswer::NotConfirmed);
    EXPECT_EQ(intake_.register_session(body(payload({}))), HookAnswer::NotConfirmed);
    // Accepted is also the answer for an unknown session, so a database that cannot be read looks
    // to this caller like a session not labelled copilot.
    EXPECT_EQ(intake_.session_agent(R"({"session_id":"s1"})"), HookAnswer::Accepted);
}

TEST_F(SessionRegistrationTest, RecordsLabelAndFolder) {
    const std::string src = root() + "/src";
    EXPECT_EQ(intake_.register_session(body(json{{"session_id", "s1"}, {"cwd", ""}, {"workspace_roots", {src}}}, "copilot")),
              HookAnswer::Accepted);
    // A subagent never moves the session's folder.
    EXPECT_EQ(intake_.register_session(body(payload({{"cwd", root()}, {"agent_id", "sub"}}), "copilot")), HookAnswer::Accepted);
    // The query has no WHERE, so it also proves that both calls landed on one row. The folder is
    // still src although the second call sent the root.
    EXPECT_EQ(rows("SELECT agent, cwd FROM agent_session"), std::vector<std::string>{"copilot|" + src});
    // No session id: nothing is written.
    EXPECT_EQ(intake_.register_session(body(json{{"cwd", root()}})), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_session"), std::vector<std::string>{"1"});
}

TEST(HookSessionCwd, KeptAsSentUpTo4000BytesWithoutAnAgentId) {
    // One slash and 3999 letters make exactly 4000 bytes, the longest folder kept.
    const std::string at_limit = "/" + std::string(3999, 'x');
    struct Case {
        json payload;
        std::optional<std::string> folder;
    };
    // Unlike the folder returned by admission, this one is not normalised: /w/./a/ keeps its dot
    // and trailing slash. One byte over the limit gives no folder rather than a shortened one.
    const Case cases[] = {
        {{{"cwd", "/w/./a/"}}, "/w/./a/"},
        {{{"cwd", ""}, {"workspace_roots", {"/w"}}}, "/w"},
        {{{"cwd", at_limit}}, at_limit},
        {{{"cwd", at_limit + "x"}}, std::nullopt},
        {{{"cwd", "/w"}, {"agent_id", "sub"}}, std::nullopt},
        {{{"cwd", 5}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hook_session_cwd(c.payload), c.folder) << c.payload.dump();
}

// The label moves from claude to copilot but not back, so a later claude call for the same session
// leaves it alone.
TEST_F(SessionRegistrationTest, ClaudeToCopilotAndSessionsOfOtherProjects) {
    ASSERT_EQ(intake_.register_session(body(payload({}), "claude")), HookAnswer::Accepted);
    ASSERT_EQ(intake_.register_session(body(payload({}), "copilot")), HookAnswer::Accepted);
    ASSERT_EQ(intake_.register_session(body(payload({}), "claude")), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT agent FROM agent_session"), std::vector<std::string>{"copilot"});

    // The row is inserted directly because p2's root folder does not exist and a registration
    // through the intake would be refused.
    run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('theirs', 'p2', 'codex', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
    logging::Capture capture;
    // The caller still gets Accepted when the session id belongs to another project; the log line
    // is what shows that the write was dropped.
    EXPECT_EQ(intake_.register_session(body(payload({}, "theirs"), "claude")), HookAnswer::Accepted);
    const auto dropped = capture.find("hook session: session upsert dropped");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].target, "kestrune_lib::api::handlers::hook_session");
    EXPECT_EQ(rows("SELECT project_id, agent FROM agent_session WHERE id = 'theirs'"), std::vector<std::string>{"p2|codex"});
}

// The question names a session and no project, so the lookup goes by session id alone.
TEST_F(SessionRegistrationTest, SessionAgentAnswersCopilotForCopilotSessionsOfAnyProject) {
    ASSERT_EQ(intake_.register_session(body(payload({}, "cop"), "copilot")), HookAnswer::Accepted);
    ASSERT_EQ(intake_.register_session(body(payload({}, "cla"), "claude")), HookAnswer::Accepted);
    struct Case {
        std::string_view body;
        HookAnswer answer;
    };
    // Accepted covers both a session with another label and one that was not registered. An object
    // may hold extra members, but an array has to hold exactly the id. A repeated session_id is
    // malformed even though its first value names a copilot session.
    const Case cases[] = {
        {R"({"session_id":"cop"})", HookAnswer::CopilotSession},
        {R"( {"other":1,"session_id":"cop"} )", HookAnswer::CopilotSession},
        {R"(["cop"])", HookAnswer::CopilotSession},
        {R"({"session_id":"cla"})", HookAnswer::Accepted},
        {R"({"session_id":"never"})", HookAnswer::Accepted},
        {"", HookAnswer::Malformed},
        {"[]", HookAnswer::Malformed},
        {"{}", HookAnswer::Malformed},
        {R"({"session_id":7})", HookAnswer::Malformed},
        {R"({"session_id":"cop","session_id":"cla"})", HookAnswer::Malformed},
        {R"(["cop","cla"])", HookAnswer::Malformed},
        {R"({"session_id":"cop"} x)", HookAnswer::Malformed},
    };
    for (const auto& c : cases) EXPECT_EQ(intake_.session_agent(c.body), c.answer) << c.body;
}

}  // namespace
}  // namespace kestrune::services::hooks
