// What the sanction test knows of a ticket, read from the database: the ticket's own words only
// when the developer wrote its spec, the ticket's prompts and risk commands with their places among
// all its utterances, and an empty context when the ticket cannot be read.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/utterances.hpp"
#include "services/policy/evaluate_risk.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::services::judgement::risk_context_test {
namespace {

using db::queries::UtteranceClass;
using db::queries::UtteranceSource;
using policy::RiskContext;

// One ticket with a name, a spec that contains a path, and acceptance criteria. The receipt exists
// only in memory, with just its own id and those of its task and project filled in.
class RiskContextTest : public ::testing::Test {
protected:
    RiskContextTest() {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name, spec, acceptance_criteria, created_at) VALUES "
             "('T1', 'PH', 'Deploy to production', 'Force push src/main.rs after the rebase.', 'CI green', "
             "'2025-01-01T00:00:00.000Z');");
        receipt_.id = "R1";
        receipt_.task_id = "T1";
        receipt_.project_id = "P";
    }

    // Keeping the ASSERT inside this void helper lets the constructor call it too. A failure
    // leaves only the helper, so the caller carries on with the statement not applied.
    void exec(std::string_view sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    // Utterances older than the retention window are pruned as they are stored: `ts` is now minus
    // `seconds_ago`.
    void utter(UtteranceSource source, UtteranceClass utterance_class, std::string_view span, int seconds_ago) {
        // The time is taken from the clock at each call, so a fixed date cannot age out of the
        // retention window. Tests pass falling values, 9 down to 6, which makes insertion order
        // and time order agree.
        const std::string ts = util::time::format_rfc3339_millis(util::time::Clock::now() - std::chrono::seconds(seconds_ago));
        db::queries::NewSessionUtterance row;
        row.task_id_at_call = "T1";
        row.project_id = "P";
        row.session_id = "S";
        row.span = span;
        row.paths_json = "[]";
        row.ts = ts;
        row.source = source;
        row.utterance_class = utterance_class;
        auto id = db::queries::insert_session_utterance(db_, row);
        ASSERT_TRUE(id) << id.error();
    }

    kestrune::testing::TempFolder folder_{"risk-context"};
    db::Connection db_ = kestrune::testing::migrated_main_db(folder_ / "kestrune.db");
    db::queries::TicketReceipt receipt_;
};

// Name, spec and criteria are joined by single spaces, and src/main.rs drops out of the spec
// without leaving a double space behind.
TEST_F(RiskContextTest, TheTicketTextIsTheDevelopersWordsWithoutPaths) {
    // No recorded operation: the ticket predates them and is the developer's own.
    EXPECT_EQ(policy::load_risk_context(db_, receipt_).ticket_text,
              "Deploy to production Force push after the rebase. CI green");
}

TEST_F(RiskContextTest, ASpecWrittenByAnAgentGivesNoTicketText) {
    // The agent's create operation is now the only record of who wrote the spec, so the ticket's
    // text no longer counts as the developer's words.
    exec("INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, payload, actor, created_at) "
         "VALUES ('op1', 'P', 'd', 1, 'create', 'task', 'T1', '{}', 'agent', '2025-01-01T00:00:00.000Z')");
    EXPECT_EQ(policy::load_risk_context(db_, receipt_).ticket_text, "");
    // This later operation by the user has a spec key in its patch, which makes the user the
    // latest author of the spec. The task row itself is not touched, so only the authorship
    // differs between the two reads.
    exec("INSERT INTO sync_op (op_id, project_id, device_id, counter, kind, entity, entity_id, payload, actor, created_at) "
         "VALUES ('op2', 'P', 'd', 2, 'update', 'task', 'T1', '{\"patch\":{\"spec\":\"x\"}}', 'user', "
         "'2025-01-02T00:00:00.000Z')");
    EXPECT_NE(policy::load_risk_context(db_, receipt_).ticket_text, "") << "the newest spec edit decides";
}

// Source and class must both match. The two middle utterances each get one of them right and are
// left out of both lists, yet they still take up places, so the command sits at position 3 and not
// at 1. Such shared numbering lets a prompt and a command be put in order against each other.
TEST_F(RiskContextTest, PromptsAndCommandsKeepTheirPlaceAmongAllUtterances) {
    utter(UtteranceSource::Prompt, UtteranceClass::PromptScope, "git push --force", 9);
    utter(UtteranceSource::ToolResult, UtteranceClass::PromptScope, "not a prompt", 8);
    utter(UtteranceSource::Prompt, UtteranceClass::RiskAction, "not a command", 7);
    utter(UtteranceSource::Command, UtteranceClass::RiskAction, "git push --force", 6);

    const RiskContext context = policy::load_risk_context(db_, receipt_);
    ASSERT_EQ(context.prompts.size(), 1u);
    EXPECT_EQ(context.prompts[0].position, 0u);
    EXPECT_EQ(context.prompt_spans, std::vector<std::string>{"git push --force"});
    ASSERT_EQ(context.commands.size(), 1u);
    EXPECT_EQ(context.commands[0].position, 3u);
    EXPECT_EQ(context.commands[0].session_id, "S");
}

// The command is stored under T1 while the receipt now names a task with no row. The loader
// returns a plain context, not a result with an error, so the failed read shows only as a value
// equal to a default one.
TEST_F(RiskContextTest, AnUnreadableTicketGivesAnEmptyContext) {
    utter(UtteranceSource::Command, UtteranceClass::RiskAction, "git push --force", 6);
    receipt_.task_id = "no-such-task";
    EXPECT_EQ(policy::load_risk_context(db_, receipt_), RiskContext{});
}

}  // namespace
}  // namespace kestrune::services::judgement::risk_context_test
