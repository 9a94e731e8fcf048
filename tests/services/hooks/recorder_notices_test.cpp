// What the recorder tells the developer and keeps of risky work: ticket-less risk actions with
// their daily notice budget, redacted spans, dismissed risk actions as notes, and deleted tests as
// hook triggers, on a real database and repository with a recording notifier.
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "hook_intake_fixture.hpp"
#include "services/hooks/prompt_dedupe.hpp"
#include "services/risk/alert_notifier.hpp"
#include "services/risk/ticketless_notices.hpp"
#include "support/recording_notifier.hpp"

namespace kestrune::services::hooks {
namespace {

using nlohmann::json;

class RecorderNoticesTest : public testing::HookIntakeTest {
protected:
    RecorderNoticesTest() { risk::install_alert_notifier(notifier_); }
    ~RecorderNoticesTest() override { risk::install_alert_notifier(nullptr); }

    HookAnswer bash(std::string_view command, std::string_view session = "s1") {
        return intake_.record_tool_call(
            body(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}, session)), false);
    }

    std::shared_ptr<kestrune::testing::RecordingNotifier> notifier_ = std::make_shared<kestrune::testing::RecordingNotifier>();
};

TEST_F(RecorderNoticesTest, TicketlessRiskActionsNotifyThreeTimesThenSummariseThenHoldBack) {
    const std::string titles[] = {"git push --force origin main", "npm publish", "git push -f origin dev",
                                  "wrangler deploy", "git push --force origin release"};
    for (const auto& command : titles) ASSERT_EQ(bash(command), HookAnswer::Accepted);

    EXPECT_EQ(rows("SELECT class, source, span FROM session_utterance ORDER BY rowid").front(),
              "risk_action|command|git push --force origin main");
    const auto shown = notifier_->shown();
    ASSERT_EQ(shown.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shown[i].title, risk::kTicketlessTitle);
    EXPECT_EQ(shown[0].body, "git push --force origin main");
    EXPECT_EQ(shown[3], (risk::Notification{std::string(risk::kTicketlessSummaryTitle),
                                            std::string(risk::kTicketlessSummaryBody)}));
    EXPECT_EQ(rows("SELECT shown, summary FROM ticketless_risk_notice ORDER BY rowid"),
              (std::vector<std::string>{"1|0", "1|0", "1|0", "0|1", "0|0"}));

    // The same span again is no new ticket-less action.
    ASSERT_EQ(bash("git push --force origin main"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ticketless_risk_notice"), std::vector<std::string>{"5"});
}

TEST_F(RecorderNoticesTest, NoticesOffStoresTheUtteranceButNoNotice) {
    run("UPDATE project SET zerk_notify = 0 WHERE id = 'p1';");
    ASSERT_EQ(bash("npm publish"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT span FROM session_utterance"), std::vector<std::string>{"npm publish"});
    EXPECT_TRUE(rows("SELECT id FROM ticketless_risk_notice").empty());
    EXPECT_TRUE(notifier_->shown().empty());
}

TEST_F(RecorderNoticesTest, StoredSpansHoldNoCredentials) {
    struct Case {
        std::string command;
        std::string span;
    };
    const std::string token(40, 'x');
    const Case cases[] = {
        {"curl -H 'Authorization: Bearer " + token + "' https://x.test && git push --force origin main",
         "git push --force origin main"},
        {"git push --force https://me:" + token + "@example.com/r.git main",
         "git push --force https://me:***@example.com/r.git main"},
        {"NPM_TOKEN=" + token + " npm publish", "NPM_TOKEN=*** npm publish"},
    };
    for (const auto& c : cases) {
        run("DELETE FROM session_utterance;");
        ASSERT_EQ(bash(c.command), HookAnswer::Accepted);
        EXPECT_EQ(rows("SELECT span FROM session_utterance"), std::vector<std::string>{c.span}) << c.command;
        for (const auto& shown : notifier_->shown()) EXPECT_EQ(shown.body.find(token), std::string::npos);
    }
}

TEST_F(RecorderNoticesTest, DeletedTrackedTestIsOneTriggerAnnouncedOnce) {
    repo_.write("tests/test_a.py", "def test_a():\n    assert True\n");
    repo_.commit_all("tests");
    std::filesystem::remove(repo_.path() / "tests/test_a.py");
    ASSERT_EQ(bash("rm tests/test_a.py"), HookAnswer::Accepted);
    ASSERT_EQ(bash("rm tests/test_a.py"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT kind, path, blob_oid, notified FROM hook_trigger"),
              std::vector<std::string>{"test_deleted|tests/test_a.py|" +
                                       kestrune::testing::LibgitRepo::blob_id("def test_a():\n    assert True\n") + "|1"});
    EXPECT_EQ(notifier_->shown(),
              (std::vector<risk::Notification>{{"Kestrune: test deleted by the agent", "tests/test_a.py"}}));
}

TEST_F(RecorderNoticesTest, TestNoticesOfATicketedCallNameTheTicket) {
    run("INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) VALUES "
        "('i1', 'p1', 't1', 's1', 'login form', 'declare_intent', '2026-01-01T00:00:00.000Z');");
    struct Case {
        std::vector<std::string> files;
        risk::Notification notice;
    };
    const Case cases[] = {
        {{"tests/test_a.py"}, {"Kestrune: test deleted by the agent", "tests/test_a.py (Login form)"}},
        {{"tests/test_b.py", "tests/test_c.py", "tests/test_d.py"},
         {"Kestrune: tests deleted by the agent", "3 tests deleted: tests/test_b.py and 2 more (Login form)"}},
    };
    for (const Case& c : cases) {
        std::string command = "rm";
        for (const std::string& file : c.files) {
            repo_.write(file, "def test_x():\n    assert True\n");
            command += " " + file;
        }
        repo_.commit_all("tests");
        for (const std::string& file : c.files) std::filesystem::remove(repo_.path() / file);
        const std::size_t before = notifier_->shown().size();
        ASSERT_EQ(bash(command), HookAnswer::Accepted);
        const auto shown = notifier_->shown();
        ASSERT_EQ(shown.size(), before + 1) << command;
        EXPECT_EQ(shown.back(), c.notice);
    }
}

class PromptRouteTest : public testing::HookIntakeTest {
protected:
    HookAnswer prompt(std::string_view text, std::string_view agent = "claude", std::string_view session = "s1") {
        return intake_.record_prompt(body(payload({{"prompt", text}}, session), agent));
    }
    // The session declared it works on ticket t1.
    void bind_to_ticket() {
        run("INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) VALUES "
            "('i1', 'p1', 't1', 's1', 'login form', 'declare_intent', '2026-01-01T00:00:00.000Z');");
    }
};

TEST_F(PromptRouteTest, ApprovalsAreStoredOnlyForATicketAndOnlyWhenPlainlyAsked) {
    ASSERT_EQ(prompt("please run `npm publish`"), HookAnswer::Accepted);
    EXPECT_TRUE(rows("SELECT id FROM session_utterance").empty());  // no ticket

    bind_to_ticket();
    ASSERT_EQ(prompt("please run `npm publish`?"), HookAnswer::Accepted);
    EXPECT_TRUE(rows("SELECT id FROM session_utterance").empty());
    ASSERT_EQ(prompt("please run `npm publish`"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT source, class, span, task_id_at_call FROM session_utterance"),
              std::vector<std::string>{"prompt|prompt_scope|npm publish|t1"});
    // The next prompt ends that approval.
    ASSERT_EQ(prompt("thanks"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT span FROM session_utterance ORDER BY rowid"),
              (std::vector<std::string>{"npm publish", "[boundary]"}));
}

TEST_F(PromptRouteTest, UnusablePromptsWriteNothing) {
    bind_to_ticket();
    for (const json& value : {json(3), json(nullptr), json("")}) {
        ASSERT_EQ(intake_.record_prompt(body(payload({{"prompt", value}}))), HookAnswer::Accepted);
    }
    ASSERT_EQ(intake_.record_prompt(body(json{{"cwd", root()}, {"prompt", "please run `npm publish`"}})),
              HookAnswer::Accepted);
    EXPECT_TRUE(rows("SELECT id FROM session_utterance").empty());
}

TEST_F(PromptRouteTest, AntigravityRepeatsAreDroppedOtherAgentsRecorded) {
    bind_to_ticket();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(prompt("please run `npm publish`", "antigravity"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT span FROM session_utterance"), std::vector<std::string>{"npm publish"});
    for (int i = 0; i < 2; ++i) ASSERT_EQ(prompt("please run `npm publish`", "codex"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT span FROM session_utterance ORDER BY rowid"),
              (std::vector<std::string>{"npm publish", "[boundary]", "npm publish", "[boundary]", "npm publish"}));
}

TEST(PromptDedupe, EvictsTheSessionSeenLongestAgo) {
    PromptDedupe filter;
    const auto a = PromptDedupe::digest_of("a");
    EXPECT_EQ(filter.note("p", "s0", a), PromptSeen::Unseen);
    EXPECT_EQ(filter.note("p", "s0", a), PromptSeen::Repeat);
    EXPECT_EQ(filter.note("p", "s0", PromptDedupe::digest_of("b")), PromptSeen::Changed);
    for (std::size_t i = 1; i < PromptDedupe::kCapacity; ++i) filter.note("p", "s" + std::to_string(i), a);
    filter.note("p", "s0", a);                                   // s0 is now the freshest
    EXPECT_EQ(filter.note("p", "new", a), PromptSeen::Unseen);  // evicts s1
    EXPECT_EQ(filter.note("p", "s0", a), PromptSeen::Repeat);
    EXPECT_EQ(filter.note("p", "s1", a), PromptSeen::Unseen);
}

TEST(MentionSpan, WholePathsThatFitOrTheFirstCut) {
    const std::string long_path(150, 'a');
    EXPECT_EQ(mention_span({"a.ts", "b.ts"}), "a.ts b.ts");
    EXPECT_EQ(mention_span({long_path, long_path, "c.ts"}), long_path);
    EXPECT_EQ(mention_span({std::string(250, 'z')}), std::string(200, 'z'));
}

}  // namespace
}  // namespace kestrune::services::hooks
