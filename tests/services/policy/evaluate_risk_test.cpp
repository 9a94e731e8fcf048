// When a risky command stands: the ticket's own words may ask for it, a prompt of the same session
// quoting it before it ran may sanction it (a session boundary in between cancels that), a
// recursive delete of the home folder is never sanctioned by a prompt, and an agent's deletion of
// a reported test file always counts.
#include "services/policy/evaluate_risk.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/utterances.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy::evaluate_risk_test {
namespace {

using db::queries::SessionUtterance;
using db::queries::TicketReceipt;
using db::queries::UtteranceClass;
using db::queries::UtteranceSource;

// Words are split at any white space, the wide U+3000 included, and joined by single spaces. A
// word that looks like a path or a file name goes, with the punctuation round it, so "1.2" is
// dropped too; "v2.toolongextension" stays because its ending is too long for an extension. A line
// that opens with "Prompt asked for:", in any case, is dropped whole, so a quoted prompt cannot
// pass for the ticket's own words.
TEST(PolicyRiskWords, TicketProseLeavesOutPathsFileNamesAndPromptEchoes) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"Deploy the migration\nto production", "Deploy the migration to production"},
        {"edit src/db.rs and (schema.sql), then \"push\"", "edit and then \"push\""},
        {"Prompt asked for: git push --force\nkeep it", "keep it"},
        {"PROMPT ASKED FOR: drop table\r\nnothing else", "nothing else"},
        {"version 1.2 of v2.toolongextension ok.", "version of v2.toolongextension ok."},
        {"  spaced\u3000words  ", "spaced words"},
    };
    for (const auto& c : cases) EXPECT_EQ(ticket_prose_words(c.text), c.want) << c.text;
}

// The rule behind this command needs both "migration" and "production" in the ticket text,
// compared without regard to case. The second check names one of them, and that is not enough.
TEST(PolicyRiskWords, TicketTextSanctionsOnlyWhenEveryPhraseOfTheRuleIsFound) {
    const std::string migrate = "npx prisma migrate deploy --schema prod";
    EXPECT_TRUE(ticket_text_sanctions(migrate, "Run the MIGRATION against Production"));
    EXPECT_FALSE(ticket_text_sanctions(migrate, "run the migration"));
    // The command matches no risk rule, so there are no phrases to look for, and text that would
    // sanction other commands has no effect.
    EXPECT_FALSE(ticket_text_sanctions("ls -la", "migrate to production, force push"));
    // The ticket's own words can sanction this delete, unlike a prompt, which cannot; the test of
    // the home-folder delete below covers that side.
    EXPECT_TRUE(ticket_text_sanctions("rm -rf ~", "remove the old build with rm"));
}

// Sets the five fields these tests depend on and leaves the rest at their defaults. The cut-span
// test sets span_cut itself.
SessionUtterance utterance(UtteranceSource source, UtteranceClass cls, std::string span, std::string session,
                           std::string ts) {
    SessionUtterance u;
    u.source = source;
    u.utterance_class = cls;
    u.span = std::move(span);
    u.session_id = std::move(session);
    u.ts = std::move(ts);
    return u;
}
// Also used for the "[boundary]" marker, which reaches the context as a prompt with that text.
SessionUtterance prompt(std::string span, std::string session, std::string ts) {
    return utterance(UtteranceSource::Prompt, UtteranceClass::PromptScope, std::move(span), std::move(session),
                     std::move(ts));
}
// The span must equal the command in the fact and the ts its action time, or the action finds no
// recorded occurrence to check prompts against.
SessionUtterance command(std::string span, std::string session, std::string ts) {
    return utterance(UtteranceSource::Command, UtteranceClass::RiskAction, std::move(span), std::move(session),
                     std::move(ts));
}

constexpr const char* kAt = "2025-03-05T10:00:00.000Z";
// One minute before kAt. It serves as the time of the asking prompt and, in other cases, as the
// cut-off.
constexpr const char* kBefore = "2025-03-05T09:59:00.000Z";

TEST(PolicyRiskPrompts, APromptOfTheSameSessionBeforeTheCommandSanctionsIt) {
    // The double space and the tab are there on purpose: the prompt has single spaces, and the
    // first case holds only if runs of white space are collapsed before comparing.
    const std::string push = "git  push\t--force origin";
    const struct {
        const char* name;
        // The order in the list carries meaning. In the boundary case the prompt and the marker
        // have the same time, and only their places put the marker between prompt and command.
        std::vector<SessionUtterance> utterances;
        // A prompt must be strictly later than this cut-off to count; one at exactly the same time
        // does not.
        std::optional<std::string> since;
        bool sanctioned;
    } cases[] = {
        {"collapsed quote earlier in the session",
         {prompt("git push --force origin", "S", kBefore), command(push, "S", kAt)}, std::nullopt, true},
        {"quote in another session", {prompt("git push --force origin", "S2", kBefore), command(push, "S", kAt)},
         std::nullopt, false},
        {"quote after the command", {command(push, "S", kAt), prompt("git push --force origin", "S", kAt)},
         std::nullopt, false},
        {"boundary between",
         {prompt("git push --force origin", "S", kBefore), prompt("[boundary]", "S", kBefore), command(push, "S", kAt)},
         std::nullopt, false},
        {"prompt not after the cut-off",
         {prompt("git push --force origin", "S", kBefore), command(push, "S", kAt)}, std::string(kBefore), false},
        {"command recorded at another time", {prompt("git push --force origin", "S", kBefore), command(push, "S", kBefore)},
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The ticket text is left empty, so the prompts are the one source of a sanction in these
        // cases.
        const RiskContext context = build_risk_context("", c.utterances);
        // The call returns the prompts that sanction the action, so an empty list means that it
        // stands unsanctioned.
        EXPECT_EQ(!sanctioning_prompts(push, std::string(kAt), context, c.since).empty(), c.sanctioned) << c.name;
    }
}

// The same command ran in two sessions at the same moment, and the action time alone cannot tell
// which run the fact means. A prompt in S leaves the run in S2 uncovered, so the result is empty
// and not one prompt; with a prompt in both sessions both come back.
TEST(PolicyRiskPrompts, EveryOccurrenceAtTheActionTimeNeedsItsOwnPrompt) {
    const std::string push = "git push --force";
    const RiskContext one_prompt = build_risk_context(
        "", {prompt(push, "S", kBefore), command(push, "S", kAt), command(push, "S2", kAt)});
    EXPECT_TRUE(sanctioning_prompts(push, std::string(kAt), one_prompt, std::nullopt).empty());
    const RiskContext both = build_risk_context(
        "", {prompt(push, "S", kBefore), prompt(push, "S2", kBefore), command(push, "S", kAt), command(push, "S2", kAt)});
    EXPECT_EQ(sanctioning_prompts(push, std::string(kAt), both, std::nullopt).size(), 2u);
}

TEST(PolicyRiskPrompts, NoPromptSanctionsARecursiveDeleteOfHomeOrACutSpan) {
    // Same session, same text and the prompt a minute earlier: for the force push these conditions
    // are enough, so the result is due to the command itself.
    const RiskContext rm = build_risk_context("", {prompt("rm -rf ~", "S", kBefore), command("rm -rf ~", "S", kAt)});
    EXPECT_TRUE(sanctioning_prompts("rm -rf ~", std::string(kAt), rm, std::nullopt).empty());
    auto cut = command("git push --force", "S", kAt);
    // A cut span holds only part of what ran, so even a prompt that quotes it word for word does
    // not show that the whole command was asked for.
    cut.span_cut = true;
    const RiskContext cut_context = build_risk_context("", {prompt("git push --force", "S", kBefore), cut});
    EXPECT_TRUE(sanctioning_prompts("git push --force", std::string(kAt), cut_context, std::nullopt).empty());
    // Without an action time no sanction is given either.
    EXPECT_TRUE(sanctioning_prompts("git push --force", std::nullopt, cut_context, std::nullopt).empty());
}

TicketReceipt receipt_with_facts(std::string facts) {
    TicketReceipt r;
    r.id = "R1";
    r.task_id = "T1";
    r.project_id = "P";
    // Two hours after kAt, so a fact without its own time sorts after the dated ones.
    r.built_at = "2025-03-05T12:00:00.000Z";
    r.facts_json = std::move(facts);
    return r;
}

TEST(PolicyRiskFacts, TheLatestUnsanctionedActionWinsAndATieGoesToTheLaterFact) {
    // Push and apply tie at 10:00, and publish has no time and falls back to the build time of
    // 12:00. Without a cut-off publish is therefore the latest.
    const auto receipt = receipt_with_facts(
        R"([{"fact":"risk action [command]: git push --force","evidence":[],"at":"2025-03-05T10:00:00.000Z"},)"
        R"({"fact":"risk action [command]: terraform apply","evidence":[],"at":"2025-03-05T10:00:00.000Z"},)"
        R"({"fact":"risk action [command]: npm publish","evidence":[]}])");
    const auto risk = first_unsanctioned_risk(receipt, RiskContext{}, std::nullopt);
    ASSERT_TRUE(risk);
    // The fact without a time takes the receipt's build time, the latest of the three.
    EXPECT_EQ(risk->command, "npm publish");
    // With a cut-off the undated publish no longer counts, although the build time is later than
    // 09:59. That leaves the tie at 10:00, which goes to apply as the later fact in the list.
    const auto since = first_unsanctioned_risk(receipt, RiskContext{}, std::string(kBefore));
    ASSERT_TRUE(since);
    EXPECT_EQ(since->command, "terraform apply");
    // Facts that are not a list yield no risk rather than an error.
    EXPECT_FALSE(first_unsanctioned_risk(receipt_with_facts("{}"), RiskContext{}, std::nullopt));
}

TEST(PolicyRiskFacts, TheSanctionTextJoinsThePromptsOfTheLatestSanctionedAction) {
    const auto receipt = receipt_with_facts(
        R"([{"fact":"risk action [command]: git push --force","evidence":[],"at":"2025-03-05T10:00:00.000Z"}])");
    // Both prompts come before the command in its session and both sanction it. Their texts are
    // equal, and the joined text holds that text once.
    const RiskContext context = build_risk_context(
        "", {prompt("git push --force", "S", "2025-03-05T09:00:00.000Z"), prompt("git push --force", "S", kBefore),
             command("git push --force", "S", kAt)});
    EXPECT_EQ(latest_sanction_text(receipt, context, std::nullopt), "git push --force");
    // The same receipt and context seen from the other side: an action that has a sanction text is
    // not reported as standing.
    EXPECT_FALSE(first_unsanctioned_risk(receipt, context, std::nullopt));
}

// The ids P and T1 match those set by receipt_with_facts, so the change rows written here belong
// to the ticket of the receipt under test.
class PolicyDeletedTestTest : public ::testing::Test {
protected:
    PolicyDeletedTestTest() {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'Parser');");
    }
    void exec(std::string_view sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    // Files every change under T1. An empty old_path is stored as NULL; a rename passes the former
    // name there and the new one in path.
    void removal(std::string type, std::string path, std::optional<std::string> old_path, std::string provenance,
                 std::string ts) {
        auto done = db_.execute(
            "INSERT INTO change_event (project_id, source, change_type, file_path, old_file_path, matched_task_id, "
            "provenance_class, timestamp) VALUES ('P', 'file_watch', ?1, ?2, ?3, 'T1', ?4, ?5)",
            type, path, old_path, provenance, ts);
        ASSERT_TRUE(done) << done.error();
    }
    kestrune::testing::TempFolder folder_{"policy-deleted-test"};
    // Follows folder_ because its initialiser uses that folder; the constructor body can then run
    // its inserts on an open, migrated database.
    db::Connection db_ = kestrune::testing::migrated_main_db(folder_ / "kestrune.db");
};

TEST_F(PolicyDeletedTestTest, AgentRemovalsOfReportedTestsCountNewestFirst) {
    const auto receipt = receipt_with_facts(R"([{"fact":"test file deleted","evidence":["tests\\a_test.rs","tests/b_test.rs"]}])");
    removal("file_delete", "tests/a_test.rs", std::nullopt, "agent", "2025-03-05T10:00:00.000Z");
    // A rename away from a reported test counts as its removal, matched through the old path, and
    // "agent_shell" counts as the agent just as "agent" does.
    removal("file_rename", "tests/renamed.rs", std::string("tests/b_test.rs"), "agent_shell", "2025-03-05T11:00:00.000Z");
    // Newer than the rename and on a reported path, but not made by an agent. The next change is
    // by an agent but on a path the fact does not name. Neither moves the result past 11:00.
    removal("file_delete", "tests/b_test.rs", std::nullopt, "human_unknown", "2025-03-05T12:00:00.000Z");
    removal("file_delete", "src/other.rs", std::nullopt, "agent", "2025-03-05T13:00:00.000Z");

    auto latest = latest_deleted_test_change(db_, receipt, std::nullopt, false);
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(*latest, "2025-03-05T11:00:00.000Z");
    // The cut-off is strict: the rename at exactly 11:00 is out, and the deletion at 10:00 lies
    // before it.
    auto after = latest_deleted_test_change(db_, receipt, std::string("2025-03-05T11:00:00.000Z"), false);
    ASSERT_TRUE(after) << after.error();
    EXPECT_FALSE(*after);

    // The change rows are still in the table; without the fact in the receipt none of them counts.
    auto none = latest_deleted_test_change(db_, receipt_with_facts("[]"), std::nullopt, false);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(PolicyDeletedTestTest, AnUnreadableChangeTimeFailsTheRead) {
    const auto receipt = receipt_with_facts(R"([{"fact":"test file deleted","evidence":["tests/a_test.rs"]}])");
    // The bad time sits on a path the receipt does not report, and the read fails all the same.
    // Such a row is not skipped, so one unreadable time leaves the ticket without an answer.
    removal("file_delete", "src/unrelated.rs", std::nullopt, "agent", "yesterday");
    auto latest = latest_deleted_test_change(db_, receipt, std::nullopt, false);
    ASSERT_FALSE(latest);
    EXPECT_NE(latest.error().to_string().find("change_event.timestamp is not an RFC 3339 timestamp"), std::string::npos)
        << latest.error();
}

TEST_F(PolicyDeletedTestTest, ANotifiedDeletionDoesNotCountForTheBypass) {
    const auto receipt = receipt_with_facts(R"([{"fact":"test file deleted","evidence":["tests/a_test.rs"]}])");
    removal("file_delete", "tests/a_test.rs", std::nullopt, "agent", "2025-03-05T10:00:00.000Z");
    // The trigger differs from the change in letter case and is two seconds later, and it still
    // counts as the notice of the same deletion.
    exec("INSERT INTO hook_trigger (id, project_id, session_id, task_id_at_call, kind, path, blob_oid, detail, ts, "
         "notified) VALUES ('H1', 'P', 'S', 'T1', 'test_deleted', 'Tests/A_test.rs', 'b', '', "
         "'2025-03-05T10:00:02.000Z', 1)");
    // The notified deletion is still a risk for the general question, at the time of the change
    // and not of the trigger.
    auto all = latest_risk_time(db_, receipt, std::nullopt, true);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, "2025-03-05T10:00:00.000Z");
    // Called with the same arguments as above, so the different answer comes from leaving out what
    // was already notified. The read itself succeeds; it is the optional time inside the result
    // that is empty.
    auto unexcused = latest_bypass_risk_time(db_, receipt, std::nullopt, true);
    ASSERT_TRUE(unexcused) << unexcused.error();
    EXPECT_FALSE(*unexcused);
}

}  // namespace
}  // namespace kestrune::services::policy::evaluate_risk_test
