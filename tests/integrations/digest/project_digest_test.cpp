// The project ground-truth digest: its sections, its caps and the 8192-character budget, rendered
// from inputs and built from a real main database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations/digest/project_digest.hpp"
#include "support/main_db.hpp"
#include "util/text.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations::digest;
using util::text::count_chars;

// Renders digests from hand-made inputs and compares the text, then builds some from database rows
// to check that the columns reach the right sections. Most tests start from basic_inputs and
// change the fields they are about. The sections before the decisions are written first, and the
// decisions get what is left of the character budget: full lines while they fit, then short forms,
// then a count of those not shown. The closing text follows in each case, so many checks use its
// first word, Everything, to show where the section before it ends.
constexpr std::string_view kDash = "\xE2\x80\x94";
// One character but three bytes in UTF-8, as is the dash, so the budget checks use count_chars and
// not size().
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The tech stack and the constraints are JSON text, not parsed values. The fields left unset
// produce no section of their own, so a test that sets one sees just that section appear.
DigestInputs basic_inputs() {
    DigestInputs inputs;
    inputs.name = "Falcon";
    inputs.goal_statement = "Ship it";
    inputs.tech_stack = R"({"language":"Rust"})";
    inputs.constraints = R"(["No network calls"])";
    return inputs;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count_of(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The ticket the agents serve comes right after the goal, on one line whatever its name holds.
TEST(ProjectDigest, ActiveTicketIsNamedOnOneLine) {
    DigestInputs inputs = basic_inputs();
    const std::string without = render_project_digest(inputs);
    EXPECT_EQ(without.find("## Active ticket"), std::string::npos);
    // The name carries a line break followed by a heading. If it were copied whole, the digest
    // would gain a section that came from a ticket's name, so just its first line, Parser, may
    // remain.
    inputs.active_ticket = DigestTicket{"T2", "Parser\n## Fake section"};
    const std::string digest = render_project_digest(inputs);
    EXPECT_NE(digest.find("**Goal:** Ship it\n\n## Active ticket\nParser (`T2`)\n\n## Tech Stack\n"), std::string::npos)
        << digest;
    EXPECT_EQ(digest.find("## Fake section"), std::string::npos);
}

TEST(ProjectDigest, SectionsInOrder) {
    DigestInputs inputs = basic_inputs();
    inputs.stale_warning = "STALE";
    // The tab and the line break must come out as spaces, because each related project is one list
    // item. The second project has no path and gets the unknown-path wording instead.
    inputs.related = {{"p-2", "Other\tone", std::string("/src/other\nrepo")}, {"p-3", "Lost", std::nullopt}};
    inputs.architecture_overview = "Layers.";
    // A rationale is shown by its first line, so "second line" must not appear in the expected
    // text below.
    inputs.decisions = {{"Use SQLite", "Embedded\nsecond line", "[]"}};
    const std::string digest = render_project_digest(inputs);
    // The build-origin tag of the preamble: twelve lower-case hex digits.
    const std::string marker = "<!-- kestrune-origin:";
    const auto at = digest.find(marker);
    ASSERT_NE(at, std::string::npos) << digest;
    // The tag is read out of the digest and put back into the expected text, so the exact
    // comparison does not depend on its value. Its form is checked separately.
    const std::string tag = digest.substr(at + marker.size(), 12);
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
    const std::string expected =
        "# Kestrune Project Ground Truth " + std::string(kDash) + " Falcon\n\n"
        "_Curated orientation digest " + std::string(kDash) +
        " full ground truth lives behind the Kestrune MCP (kestrune_get_project_context, kestrune_list_decisions "
        "(full: true; page with offset until next_offset is null), kestrune_get_architecture)._ <!-- kestrune-origin:" +
        tag + " -->\n\n"
        "STALE\n\n"
        "**Goal:** Ship it\n\n"
        "## Tech Stack\n- **language**: Rust\n\n"
        "## Constraints\n- No network calls\n\n"
        "## Related projects\n"
        "- Other one " + std::string(kDash) + " repo /src/other repo " + std::string(kDash) +
        " Kestrune project id p-2. You are not working in that repo; edit its files by absolute path from here. Its "
        "tickets and spec live in its own Kestrune project. Read and update its spec and tickets with the Kestrune "
        "tools' `project` argument set to p-2; do not pin its tickets as your active ticket.\n"
        "- Lost " + std::string(kDash) + " repo path unknown on this machine " + std::string(kDash) +
        " Kestrune project id p-3. You are not working in that repo; edit its files by absolute path from here. Its "
        "tickets and spec live in its own Kestrune project. Read and update its spec and tickets with the Kestrune "
        "tools' `project` argument set to p-3; do not pin its tickets as your active ticket.\n\n"
        "## Architecture Overview\nLayers.\n\n"
        "## Key Decisions (binding)\n- **Use SQLite** " + std::string(kDash) + " Embedded\n\n";
    // The exact comparison covers everything up to the closing text, which is then checked by its
    // beginning and its end.
    EXPECT_EQ(digest.substr(0, expected.size()), expected);
    EXPECT_TRUE(digest.substr(expected.size()).starts_with("Everything above is binding"));
    EXPECT_TRUE(digest.ends_with("so the commit is attributed to that ticket.\n"));
}

TEST(ProjectDigest, BlankGoalAndEmptySections) {
    DigestInputs inputs = basic_inputs();
    // A goal of nothing but whitespace drops the whole goal line, label included. The two JSON
    // fields behave differently: an empty array and unparsable text both keep the heading and say
    // that nothing is specified.
    inputs.goal_statement = " \n\t ";
    inputs.tech_stack = "[]";
    inputs.constraints = "not json";
    const std::string digest = render_project_digest(inputs);
    EXPECT_NE(digest.find(" -->\n\n## Tech Stack\n_None specified._\n\n## Constraints\n_None specified._\n\nEverything"),
              std::string::npos)
        << digest;
    EXPECT_EQ(digest.find("**Goal:**"), std::string::npos);
}

TEST(ProjectDigest, ArchitectureOverviewIsCapped) {
    DigestInputs inputs = basic_inputs();
    // The cap is inclusive: 1500 characters pass unchanged, while 1501 are cut to 1500, followed
    // by an ellipsis and a pointer to the full document.
    inputs.architecture_overview = std::string(1500, 'a');
    std::string digest = render_project_digest(inputs);
    EXPECT_NE(digest.find("## Architecture Overview\n" + std::string(1500, 'a') + "\n\nEverything"), std::string::npos);
    inputs.architecture_overview = std::string(1501, 'a');
    digest = render_project_digest(inputs);
    EXPECT_NE(digest.find(std::string(1500, 'a') + std::string(kEllipsis) +
                          "\n\n_(architecture overview truncated; fetch the full document via the "
                          "kestrune_get_architecture MCP tool)_\n\nEverything"),
              std::string::npos);
}

TEST(ProjectDigest, DecisionLines) {
    DigestInputs inputs = basic_inputs();
    // The one decision that forbids something is last here and must come first in the section,
    // while the others keep their order. An array without strings and text that is not JSON both
    // count as forbidding nothing and must not make the build fail.
    inputs.decisions = {
        {"Newest, empty forbids", "r1", "[]"},
        {"Numbers forbid nothing", "r2", "[1]"},
        {"Not JSON", "r3", "nope"},
        {"Forbids something", std::string(300, 'x') + "\nmore", R"(["eval"])"},
    };
    const std::string digest = render_project_digest(inputs);
    const std::string section = digest.substr(digest.find("## Key Decisions (binding)\n"));
    // The rationale's first line has 300 characters and is cut to 200 plus an ellipsis.
    EXPECT_TRUE(section.starts_with("## Key Decisions (binding)\n- **Forbids something** " + std::string(kDash) + " " +
                                    std::string(200, 'x') + std::string(kEllipsis) + "\n- **Newest, empty forbids**"))
        << section;
    EXPECT_LT(section.find("Numbers forbid nothing"), section.find("Not JSON"));
    EXPECT_EQ(count_of(section, "more decisions not shown"), 0u);
}

TEST(ProjectDigest, DecisionsFillTheBudgetThenCondenseThenOverflow) {
    DigestInputs inputs = basic_inputs();
    // A full line is about 286 characters: 130 for the decision, 150 for the rationale and the
    // rest for list marks and dash. The short form ends at the first full stop, which drops the
    // word Tail and the rationale and leaves about 125.
    for (int i = 0; i < 200; ++i) {
        inputs.decisions.push_back({"Decision " + std::to_string(i) + " is about " + std::string(100, 'd') + ". Tail",
                                    std::string(150, 'r'), "[]"});
    }
    // The eleventh no longer fits in full: from there on every decision is condensed.
    inputs.decisions[10].decision = std::string(5000, 'H');
    // Ten full lines take about 2860 characters and the eleventh would add about 5160. That makes
    // 8020 of 8192 before the preamble and the closing text, so the switch to short forms falls
    // exactly there.
    const std::string digest = render_project_digest(inputs);
    EXPECT_LE(count_chars(digest), kDigestLimit);
    // With short forms of about 125 characters, a digest more than 200 below the limit would mean
    // that the filling stopped too early.
    EXPECT_GT(count_chars(digest), kDigestLimit - 200);
    EXPECT_EQ(count_of(digest, "_(older/overflow decisions condensed"), 1u);
    const std::size_t note = digest.find("_(older/overflow");
    ASSERT_NE(note, std::string::npos);
    // Tail followed by the closing bold marks and the dash occurs in full lines alone, so counting
    // it before the note gives the number of full decisions.
    EXPECT_EQ(count_of(digest.substr(0, note), ". Tail** " + std::string(kDash)), 10u);
    const std::string condensed = digest.substr(note);
    // This decision has no sentence end to stop at, so its short form is cut at 150 characters.
    EXPECT_NE(condensed.find("\n- " + std::string(150, 'H') + std::string(kEllipsis) + "\n"), std::string::npos);
    EXPECT_EQ(condensed.find("Tail"), std::string::npos);
    // Ten full lines, the long eleventh, and the short lines that begin with the word Decision.
    // The eleventh is added by hand because its text was replaced and the search does not match
    // it.
    const std::size_t shown = 10 + 1 + count_of(condensed, "\n- Decision ");
    EXPECT_LT(shown, 200u);
    // Shown and unshown must add up to 200, so no decision is lost without being counted.
    EXPECT_NE(condensed.find("\n- _(" + std::to_string(200 - shown) + " more decisions not shown;"), std::string::npos)
        << shown;
}

TEST(ProjectDigest, ShortFormsCutAtTheFirstSentence) {
    DigestInputs inputs = basic_inputs();
    inputs.architecture_overview = std::string(1500, 'a');
    // Sixty lines of 83 characters make 4980, and with the overview's 1500 that is 6480. Under
    // 1712 remain for everything else, too little for the first decision's full line of over 1200
    // beside the fixed text.
    inputs.constraints = nlohmann::json(std::vector<std::string>(60, std::string(80, 'c'))).dump();
    inputs.decisions = {{"Use SQLite. It is embedded.", std::string(400, 'r'), "[]"},
                        {"  Version 1.2 stays\nsecond line", "r", "[]"},
                        {"Plain words", "r", "[]"}};
    // Room for the note and the short forms, not for the long full lines.
    inputs.decisions.insert(inputs.decisions.begin(), {std::string(1200, 'L'), "r", "[]"});
    const std::string digest = render_project_digest(inputs);
    ASSERT_NE(digest.find("_(older/overflow"), std::string::npos) << digest.size();
    EXPECT_NE(digest.find("\n- Use SQLite.\n"), std::string::npos);
    // The full stop in 1.2 does not end a sentence. Leading spaces and the second line are
    // dropped, so the short form is the whole trimmed first line.
    EXPECT_NE(digest.find("\n- Version 1.2 stays\n"), std::string::npos);
    EXPECT_NE(digest.find("\n- Plain words\n"), std::string::npos);
}

TEST(ProjectDigest, LongSectionsLeaveNoRoomForDecisions) {
    DigestInputs inputs = basic_inputs();
    // A hundred lines of 103 characters come to 10300, already past the limit of 8192. Constraints
    // are not cut to fit, so the limit bounds what decisions may add and not the digest as a
    // whole.
    inputs.constraints = nlohmann::json(std::vector<std::string>(100, std::string(100, 'c'))).dump();
    inputs.decisions = {{"Use SQLite", "r", "[]"}};
    const std::string digest = render_project_digest(inputs);
    EXPECT_GT(count_chars(digest), kDigestLimit);
    EXPECT_EQ(digest.find("## Key Decisions"), std::string::npos);
    // The closing text follows the last constraint directly: with no room left, neither the
    // decisions heading nor a count of hidden ones is written.
    EXPECT_NE(digest.find(std::string(100, 'c') + "\n\nEverything above is binding"), std::string::npos);
}

TEST(ProjectDigest, BuiltFromTheDatabase) {
    TempFolder folder("digest-db");
    db::Connection connection = migrated_main_db(folder / "kestrune.db");
    // The raw string lets the backslashes of the JSON pattern reach the database unchanged. The
    // goal and the overview have spaces around them that the digest must trim, and the decisions
    // are inserted oldest first although the digest lists the newest first.
    ASSERT_TRUE(connection.execute_batch(R"sql(
INSERT INTO project (id, name, goal_statement, tech_stack, constraints)
    VALUES ('A', 'Alpha', ' Build the thing ', '[{"language":"Go","source":"go.mod"}]', '[{"constraint":"No cgo","pattern":"import \"C\""}]'),
           ('B', 'Beta', 'g', '{}', '[]');
INSERT INTO related_project (project_id, related_project_id, created_at) VALUES ('A', 'B', '2026-01-01T00:00:00.000Z');
INSERT INTO repo_connection (project_id, path) VALUES ('B', '/code/beta');
INSERT INTO decision_log (id, project_id, decision, rationale, made_by, created_at, forbids)
    VALUES ('d1', 'A', 'Older', 'because', 'user', '2026-01-01T00:00:00.000Z', '[]'),
           ('d2', 'A', 'Newer', 'since', 'user', '2026-02-01T00:00:00.000Z', '[]');
INSERT INTO context_node (project_id, name, type, scope_level, content, updated_at)
    VALUES ('A', '__kestrune_architecture_overview', 'spec', 'project', '  Three layers.  ', strftime('%Y-%m-%dT%H:%M:%fZ','now'));
)sql"));
    const auto digest = build_project_digest(connection, "A");
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_TRUE(digest->starts_with("# Kestrune Project Ground Truth " + std::string(kDash) + " Alpha\n\n"));
    // The overview node was stamped with the current time, so the map counts as fresh. Project B
    // has no nodes and gets the warning further down.
    EXPECT_EQ(digest->find("Spec map stale"), std::string::npos);
    EXPECT_NE(digest->find("**Goal:** Build the thing\n"), std::string::npos);
    // The array form of the tech stack names the language and where it was found; a go.mod without
    // a folder in its source is shown as a dot.
    EXPECT_NE(digest->find("## Tech Stack\n- **Go** (.)\n"), std::string::npos);
    EXPECT_NE(digest->find("## Constraints\n- No cgo (pattern: import \"C\")\n"), std::string::npos);
    EXPECT_NE(digest->find("- Beta " + std::string(kDash) + " repo /code/beta " + std::string(kDash) + " Kestrune project id B."),
              std::string::npos);
    EXPECT_NE(digest->find("## Architecture Overview\nThree layers.\n"), std::string::npos);
    EXPECT_LT(digest->find("- **Newer**"), digest->find("- **Older**"));

    const auto other = build_project_digest(connection, "B");
    ASSERT_TRUE(other);
    EXPECT_NE(other->find("Spec map stale: map is empty"), std::string::npos);
    // The relation is stored from A to B and is not read backwards, so B lists no related
    // projects.
    EXPECT_EQ(other->find("## Related projects"), std::string::npos);

    const auto missing = build_project_digest(connection, "nope");
    ASSERT_FALSE(missing);
    // An unknown project is an error of its own kind, not an empty digest, so callers can tell it
    // from a project that has little to say.
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(missing.error().to_string(), "project not found: nope");
}

}  // namespace
}  // namespace kestrune::testing
