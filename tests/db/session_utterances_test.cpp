// Stored utterances: what an insert refuses, how it stores tickets and times, the retention it
// applies, strict reads of stored kinds, ticket-less duplicates, and a session's prompt scope.
#include <gtest/gtest.h>

#include "db/queries/utterances.hpp"
#include "hook_tables_fixture.hpp"

namespace kestrune::db::queries {
namespace {

using UtterancesTest = testing::HookTablesTest;

// Yesterday at midnight: kept by the retention; a static, since the rows below only view their texts.
const std::string kYesterday = testing::HookTablesTest::recent("00:00:00Z");

// Builds a complete row in which each test changes just what it is about; by default it has no
// ticket. The row keeps views of the texts passed in, so they must outlive the insert. A temporary
// such as recent("03:04:06Z") is fine inside the insert's own expression, where it lives to the
// end of the statement, but a row held in a variable needs texts that have names of their own.
NewSessionUtterance utterance(std::string_view span, std::string_view ts = kYesterday,
                              UtteranceSource source = UtteranceSource::Command,
                              UtteranceClass utterance_class = UtteranceClass::RiskAction,
                              std::optional<std::string_view> ticket = std::nullopt,
                              std::string_view session = "s1") {
    NewSessionUtterance u;
    u.task_id_at_call = ticket;
    u.project_id = "p1";
    u.session_id = session;
    u.span = span;
    u.paths_json = "[]";
    u.ts = ts;
    u.source = source;
    u.utterance_class = utterance_class;
    return u;
}

// An approval differs from the default row in source, class and ticket: it is bound to t1, and the
// boundary that later closes the scope is expected to carry that ticket.
NewSessionUtterance approval(std::string_view span, std::string_view ts, std::string_view session = "s1") {
    return utterance(span, ts, UtteranceSource::Prompt, UtteranceClass::PromptScope, "t1", session);
}

TEST_F(UtterancesTest, InsertRefusesBadValuesBeforeWriting) {
    std::string wide;  // 67 three-byte characters: 201 bytes
    for (int i = 0; i < 67; ++i) wide += "\xE2\x82\xAC";
    struct Case {
        std::string span, paths, ts, message;
    };
    // Each case has one bad value, so its message shows which check refused it. The first span has
    // 67 characters but 67 * 3 = 201 bytes, which pins the limit to bytes. The array holding a
    // number shows that the elements are checked as well as the outer form.
    const Case cases[] = {
        {wide, "[]", recent("00:00:00Z"), "utterance span is 201 bytes; the limit is 200"},
        {"x", R"({"a":"b"})", recent("00:00:00Z"), "utterance paths_json must be a JSON array of strings"},
        {"x", "not json", recent("00:00:00Z"), "utterance paths_json must be a JSON array of strings"},
        {"x", R"(["a", 1])", recent("00:00:00Z"), "utterance paths_json must be a JSON array of strings"},
        {"x", "[]", "later", "session_utterance.ts is not an RFC 3339 timestamp (later): "},
    };
    for (const auto& c : cases) {
        auto u = utterance(c.span, c.ts);
        // The builder fixes the paths at an empty array, so the case's value is put in afterwards.
        // It is a view into the cases, which outlive the row.
        u.paths_json = c.paths;
        auto refused = insert_session_utterance(conn_, u);
        ASSERT_FALSE(refused);
        // Compared as a prefix because the timestamp message goes on with a detail after its colon
        // that the test leaves open.
        EXPECT_TRUE(refused.error().to_string().starts_with(c.message)) << refused.error().to_string();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_utterance"), 0);
    // Exactly 200 bytes is still accepted, so the bound is inclusive. The text has its own
    // variable because the row below is kept in one and views it.
    const std::string two_hundred(200, 'a');
    auto at_limit = utterance(two_hundred);
    at_limit.paths_json = R"(["src/a.ts"])";
    EXPECT_TRUE(insert_session_utterance(conn_, at_limit));
}

TEST_F(UtterancesTest, StoresCanonicalTimeAndNullForUnknownTickets) {
    // The offset is taken off and the fraction cut to milliseconds: 05:04:05.6789+02:00 becomes
    // 03:04:05.678Z. Rounding would have given .679.
    ASSERT_TRUE(insert_session_utterance(conn_, utterance("known", recent("05:04:05.6789+02:00"), UtteranceSource::Command,
                                                          UtteranceClass::RiskAction, "t1")));
    // A ticket the database does not hold does not fail the insert: the row is kept and its ticket
    // becomes null, which the fixture's text() shows as <null>.
    ASSERT_TRUE(insert_session_utterance(conn_, utterance("unknown", recent("03:04:06Z"), UtteranceSource::Command,
                                                          UtteranceClass::RiskAction, "t-gone")));
    EXPECT_EQ(text("SELECT ts FROM session_utterance WHERE span = 'known'"), recent("03:04:05.678Z"));
    EXPECT_EQ(text("SELECT task_id_at_call FROM session_utterance WHERE span = 'known'"), "t1");
    EXPECT_EQ(text("SELECT task_id_at_call FROM session_utterance WHERE span = 'unknown'"), "<null>");
}

TEST_F(UtterancesTest, InsertPrunesOnlyItsProjectsOldRows) {
    const std::string old = days_ago(91);
    // Planted by SQL, so that the insert below is the first to apply the retention. Both rows are
    // 91 days old and differ in project, source and class.
    run("INSERT INTO session_utterance (id, project_id, session_id, source, class, span, ts) VALUES "
        "('a', 'p1', 's1', 'prompt', 'prompt_scope', '[boundary]', '" + old + "'),"
        "('b', 'p2', 's9', 'command', 'risk_action', 'old elsewhere', '" + old + "');");
    ASSERT_TRUE(insert_session_utterance(conn_, utterance("new", days_ago(0))));
    // The inner select sorts the spans so that the joined text is predictable. Row a is gone
    // although it is a boundary, and row b is just as old but survives because the insert was for
    // p1.
    EXPECT_EQ(text("SELECT group_concat(span, ',') FROM (SELECT span FROM session_utterance ORDER BY span)"),
              "new,old elsewhere");
}

TEST_F(UtterancesTest, TicketReadsKeepOrderAndFailOnUnknownKinds) {
    // The later time is inserted first, so the two reads below can be told apart by their order.
    ASSERT_TRUE(insert_session_utterance(conn_, utterance("second", recent("02:00:00Z"), UtteranceSource::ToolResult,
                                                          UtteranceClass::ScopeAdmission, "t1")));
    ASSERT_TRUE(insert_session_utterance(conn_, utterance("first", recent("01:00:00Z"), UtteranceSource::Command,
                                                          UtteranceClass::RiskAction, "t1")));
    auto all = task_utterances(conn_, "p1", "t1");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    // This read puts the 02:00 row, which was inserted first, in front; the read with a lower
    // bound puts the 01:00 row in front. Code that uses either one must not assume the other's
    // order.
    EXPECT_EQ((*all)[0].span, "second");
    EXPECT_EQ((*all)[0].source, UtteranceSource::ToolResult);
    EXPECT_EQ((*all)[0].utterance_class, UtteranceClass::ScopeAdmission);
    // The bound is compared as an instant: 02:30+02:00 is 00:30Z, so the rows of 01:00 and 02:00
    // both follow it. Compared as text, 02:30 would have shut both out.
    auto since = task_utterances_since(conn_, "p1", "t1", recent("02:30:00+02:00"));
    ASSERT_TRUE(since);
    ASSERT_EQ(since->size(), 2u);
    EXPECT_EQ((*since)[0].span, "first");
    // A bound that is not a time is an error, not an empty or unfiltered list.
    EXPECT_FALSE(task_utterances_since(conn_, "p1", "t1", "whenever"));

    // A class the program does not know fails the whole read instead of being skipped; the
    // column's own check is switched off to plant it as an older program could have left it.
    run("PRAGMA ignore_check_constraints = ON;"
        "INSERT INTO session_utterance (id, project_id, session_id, task_id_at_call, source, class, span, ts) "
        "VALUES ('odd', 'p1', 's1', 't1', 'command', 'mystery', 'odd', '" + recent("03:00:00.000Z") + "');"
        "PRAGMA ignore_check_constraints = OFF;");
    auto failed = task_utterances(conn_, "p1", "t1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "unknown utterance class mystery");
}

TEST_F(UtterancesTest, UnboundExistsLooksOnlyAtTicketlessRowsOfTheSameKind) {
    ASSERT_TRUE(insert_session_utterance(conn_, utterance("git push --force", recent("00:00:00Z"),
                                                          UtteranceSource::Command, UtteranceClass::RiskAction, "t1")));
    // A failed read and a missing row both come back as false here, so it is the true answer after
    // the ticketless insert that shows the query itself works.
    auto exists = [&](UtteranceSource source, UtteranceClass c, std::string_view span) {
        auto found = unbound_utterance_exists(conn_, "p1", source, c, span);
        return found && *found;
    };
    // The same text, source and class are stored, but under t1, and a row with a ticket does not
    // count as unbound.
    EXPECT_FALSE(exists(UtteranceSource::Command, UtteranceClass::RiskAction, "git push --force"));
    ASSERT_TRUE(insert_session_utterance(conn_, utterance("git push --force")));
    EXPECT_TRUE(exists(UtteranceSource::Command, UtteranceClass::RiskAction, "git push --force"));
    // This check and the next change one part of the key at a time, first the source and then the
    // class, to show that both take part in the match.
    EXPECT_FALSE(exists(UtteranceSource::Prompt, UtteranceClass::RiskAction, "git push --force"));
    EXPECT_FALSE(exists(UtteranceSource::Command, UtteranceClass::ScopeAdmission, "git push --force"));
}

TEST_F(UtterancesTest, PromptScopeIsTheLatestPromptsApprovalsUntilABoundary) {
    // Before the first approval there is no scope at all, which is a successful read of an empty
    // optional. Closing then answers false: nothing was open.
    EXPECT_FALSE(*current_prompt_scope(conn_, "p1", "s1"));
    EXPECT_FALSE(*close_prompt_scope(conn_, "p1", "s1", recent("00:00:00Z")));

    ASSERT_TRUE(insert_session_utterance(conn_, approval("npm test", recent("00:00:00Z"))));
    // Two approvals share 00:01:00, the newest time, and together form the current scope. The one
    // of 00:00:00 belongs to an earlier prompt and drops out.
    ASSERT_TRUE(insert_session_utterance(conn_, approval("npm publish", recent("00:01:00Z"))));
    ASSERT_TRUE(insert_session_utterance(conn_, approval("git push", recent("00:01:00Z"))));
    // Another session's boundary closes nothing here.
    ASSERT_TRUE(*close_prompt_scope(conn_, "p1", "s2", recent("00:01:30Z")) == false);
    // The other session now opens and closes a scope of its own, later than everything in s1, and
    // s1 must still be in effect afterwards.
    ASSERT_TRUE(insert_session_utterance(conn_, approval("ls", recent("00:01:40Z"), "s2")));
    ASSERT_TRUE(*close_prompt_scope(conn_, "p1", "s2", recent("00:01:50Z")));

    auto open = current_prompt_scope(conn_, "p1", "s1");
    ASSERT_TRUE(open && *open);
    // Sorted in a copy because the two approvals have equal times and the test does not rely on
    // which comes first.
    std::vector<std::string> spans = (*open)->spans;
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, (std::vector<std::string>{"git push", "npm publish"}));
    EXPECT_TRUE((*open)->in_effect);

    ASSERT_TRUE(*close_prompt_scope(conn_, "p1", "s1", recent("00:02:00Z")));
    // Closing stores a boundary row for the session, and that row takes over the ticket of the
    // approvals it ends.
    EXPECT_EQ(text("SELECT task_id_at_call FROM session_utterance WHERE session_id = 's1' AND span = '[boundary]'"), "t1");
    auto closed = current_prompt_scope(conn_, "p1", "s1");
    ASSERT_TRUE(closed && *closed);
    // A closed scope is still readable with its spans; in_effect is what changes. A caller must
    // look at that flag before it treats the spans as approved.
    EXPECT_EQ((*closed)->spans.size(), 2u);
    EXPECT_FALSE((*closed)->in_effect);
    // A second close finds the scope already ended and answers false, so true means that this very
    // call closed something.
    EXPECT_FALSE(*close_prompt_scope(conn_, "p1", "s1", recent("00:03:00Z")));
}

}  // namespace
}  // namespace kestrune::db::queries
