// The project's unset fields filled from its accepted documents: which fields count as unset,
// which document and heading give the paragraph and the lists, their limits, and the single
// update through the road.
#include "services/project_import/document_enrichment.hpp"

#include <gtest/gtest.h>

#include "import_write_db.hpp"

namespace kestrune::services::project_import {
namespace {

using import_write_db::doc_item;
using import_write_db::ImportWriteDb;
using Items = std::vector<db::queries::IngestionItem>;

// Enriches P and answers "description|goal_statement|constraints|non_goals".
std::string enriched(ImportWriteDb& fixture, const Items& items) {
    {
        // The inner block releases the lock before fixture.text() below takes it again.
        auto held = db::db_lock_guard(fixture.db(), "test::enrich");
        auto outcome = enrich_project_from_documents(*held.guard, fixture.road(), "P", items);
        EXPECT_TRUE(outcome) << outcome.error();
    }
    return fixture.text("SELECT description, goal_statement, constraints, non_goals FROM project WHERE id = 'P'");
}

// Writes with plain SQL instead of the road, so preparing a project adds nothing to sync_op and
// the operation counts below see only the enrichment.
void set_project(ImportWriteDb& fixture, const std::string& description, const std::string& goal,
                 const std::string& constraints, const std::string& non_goals) {
    // Makes an SQL string literal by doubling single quotes: it's becomes 'it''s'. The double
    // quotes of JSON lists need no change.
    auto quote = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    fixture.exec("UPDATE project SET description = " + quote(description) + ", goal_statement = " + quote(goal) +
                 ", constraints = " + quote(constraints) + ", non_goals = " + quote(non_goals) + " WHERE id = 'P'");
}

TEST(DocumentEnrichmentTest, DescriptionParagraphFromTheDocuments) {
    const std::string long_line(2000, 'x');
    struct Case {
        const char* name;
        Items items;
        std::string description;  // also the goal: both unset
    };
    // The first pass looks for a paragraph under a matching second-level heading. "Non-Goals"
    // contains "goal" and stands before "Overview", so its text is taken. Under "## About" the
    // next heading follows at once: the paragraph is empty, and the search leaves the whole
    // document for CLAUDE.md instead of trying "## Overview". Only when this pass finds nothing
    // does the text under a "# " title count.
    const Case cases[] = {
        {"overview paragraph, lines joined",
         {doc_item("README.md", "# Tool\n\n## Overview\n\nFirst line\n  second line  \n\nLater.")},
         "First line second line"},
        {"non-goals heading matches the word goal; the first matching heading wins",
         {doc_item("readme.md", "## Non-Goals\nNo cloud.\n## Overview\nReal one.")}, "No cloud."},
        {"an empty paragraph goes on to the next document, not the next heading",
         {doc_item("README.md", "## About\n## Overview\nSkipped.\n"),
          doc_item("CLAUDE.md", "## Summary\nFrom claude.")},
         "From claude."},
        {"a code fence ends the paragraph", {doc_item("readme.md", "## Intro\nText\n```\ncode\n```")}, "Text"},
        {"a long paragraph is cut to 800 characters", {doc_item("readme.md", "## Intro\n" + long_line)},
         std::string(800, 'x')},
        {"second pass: the paragraph under a first-level title",
         {doc_item("readme.md", "  # Tool\nDoes things.\n")}, "Does things."},
        {"second pass needs the space after the number sign", {doc_item("readme.md", "#Tool\nDoes things.\n")}, ""},
        {"the misspelled initialization document is read",
         {doc_item("app/inititialization.md", "## What is this\nAn app.")}, "An app."},
        {"an edited item replaced by plain text holds no document",
         {[] {
             // The heading and text would match if they were read; the item drops out because its
             // content is no longer the JSON object that doc_item builds.
             auto item = doc_item("readme.md", "");
             item.content = "## Overview\nPlain.";
             item.status = "edited";
             return item;
         }()},
         ""},
        {"a rejected readme is not read", {doc_item("readme.md", "## Overview\nNo.", "rejected")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWriteDb fixture;
        // All four fields start unset, so the lists are searched for as well. They stay "[]"
        // because no case has a list item, not even the one with a "Non-Goals" heading.
        set_project(fixture, "", "Imported project", "[]", "[]");
        // Without a paragraph the placeholder goal is kept, not cleared, so the expected goal
        // falls back to it while the description stays empty.
        const std::string goal = c.description.empty() ? "Imported project" : c.description;
        EXPECT_EQ(enriched(fixture, c.items), c.description + "|" + goal + "|[]|[]");
    }
}

TEST(DocumentEnrichmentTest, OnlyUnsetFieldsAreWritten) {
    const Items readme{doc_item("readme.md", "## Overview\nFrom docs.")};
    struct Case {
        const char* description;
        const char* goal;
        const char* expected;
    };
    // Blank text counts as unset for both fields, and the goal has the placeholder as a further
    // unset value. Each field is decided alone: with "Mine" and an empty goal, only the goal takes
    // the paragraph.
    const Case cases[] = {
        {"", "Imported project", "From docs.|From docs."},
        {"", " Imported project", "From docs.| Imported project"},  // the placeholder counts only byte-exact
        {"  \n", "  ", "From docs.|From docs."},
        {"Mine", "", "Mine|From docs."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.goal);
        ImportWriteDb fixture;
        // Non-empty lists count as set and must come back unchanged.
        set_project(fixture, c.description, c.goal, "[\"keep\"]", "[\"keep\"]");
        EXPECT_EQ(enriched(fixture, readme), std::string(c.expected) + "|[\"keep\"]|[\"keep\"]");
    }
}

TEST(DocumentEnrichmentTest, ConstraintsFromListsOrFromDecisions) {
    // "Code of Conduct" has only a sentence, so the search goes on to "Constraints" in the same
    // document, unlike the paragraph search, which would leave it. The plain sentence between the
    // items is neither taken nor ends the list; the heading "# Next" does.
    const std::string architecture =
        "## Code of Conduct\nBe kind.\n\n## Constraints\n"
        "- dash item\nA plain sentence.\n\n1. dotted\n2) closed\n(3) parenthesised\n# Next\n- not this\n";
    const std::string four = R"(["dash item","dotted","closed","parenthesised"])";
    struct Case {
        const char* name;
        std::string constraints;
        bool decisions;
        Items items;
        std::string expected;
    };
    // Constraints equal to the project's decision texts count as derived from them, so a list in a
    // document may replace them. "Second!" differs by one character, which makes the value the
    // user's own. The decision texts themselves are used only when no document gives a list.
    const Case cases[] = {
        {"empty list: four item forms; a heading without items is passed over",
         "[]", false, {doc_item("docs/architecture.md", architecture)}, four},
        {"not JSON counts as unset; no list anywhere gives the decision texts", "not json", true, {},
         R"(["First","Second"])"},
        {"a copy of the decision texts gives way to a list", R"(["First","Second"])", true,
         {doc_item("docs/architecture.md", architecture)}, four},
        {"a copy stays when no document has a list", R"(["First","Second"])", true, {}, R"(["First","Second"])"},
        {"one character different: never replaced", R"(["First","Second!"])", true,
         {doc_item("docs/architecture.md", architecture)}, R"(["First","Second!"])"},
        {"an agent file elsewhere in the tree is the fallback", "[]", false,
         {doc_item("packages/web/CLAUDE.md", "## Rules\n* from agent file\n")}, R"(["from agent file"])"},
        {"the fallback reads only doc items", "[]", false,
         {doc_item("packages/web/CLAUDE.md", "## Rules\n* from agent file\n", "accepted", "config")}, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWriteDb fixture;
        // The other three fields are set, so any change in the result comes from the constraints.
        set_project(fixture, "d", "g", c.constraints, "[\"n\"]");
        if (c.decisions) {
            // The text of d2 is blank and is left out, which is why the expected list is First and
            // Second without an empty entry between them.
            fixture.exec("INSERT INTO decision_log (id, project_id, decision, rationale, made_by, created_at) VALUES "
                         "('d1', 'P', 'First', '', 'user', '2026-01-01'), ('d2', 'P', '  ', '', 'user', '2026-01-02'), "
                         "('d3', 'P', 'Second', '', 'user', '2026-01-03')");
        }
        EXPECT_EQ(enriched(fixture, c.items), "d|g|" + c.expected + "|[\"n\"]");
    }
}

TEST(DocumentEnrichmentTest, ListLimitsAndNonGoals) {
    std::string fifty;
    // Items run from 0 to 49. With 40 kept from the start of the list, the last one is "item 39".
    for (int i = 0; i < 50; ++i) fifty += "- item " + std::to_string(i) + "\n";
    ImportWriteDb fixture;
    // An empty string counts as unset for non_goals, just as "[]" does for constraints.
    set_project(fixture, "d", "g", "[]", "");
    // Each list is searched for on its own, so the two fields can come from different documents.
    // The 300 characters of the first item are cut to 240.
    enriched(fixture, {doc_item("docs/spec.md", "## Out of scope\n* " + std::string(300, 'y') + "\n"),
                       doc_item("spec.md", "## Rules\n" + fifty)});
    auto constraints = nlohmann::json::parse(fixture.text("SELECT constraints FROM project WHERE id = 'P'"));
    ASSERT_EQ(constraints.size(), 40u);
    EXPECT_EQ(constraints.back(), "item 39");
    EXPECT_EQ(fixture.text("SELECT non_goals FROM project WHERE id = 'P'"),
              nlohmann::json::array({std::string(240, 'y')}).dump());
}

TEST(DocumentEnrichmentTest, OneImportUpdateOrNothingAtAll) {
    ImportWriteDb fixture;
    set_project(fixture, "", "Imported project", "[]", "[]");
    // "Text." fills both the description and the goal; the two lists fill the other fields.
    const Items items{doc_item("readme.md", "## Overview\nText.\n## Non-goals\n- cloud\n## Rules\n- tests\n")};
    {
        auto held = db::db_lock_guard(fixture.db(), "test::enrich");
        auto outcome = enrich_project_from_documents(*held.guard, fixture.road(), "P", items);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->fields_written,
                  (std::vector<std::string>{"description", "goal_statement", "constraints", "non_goals"}));
    }
    // Four fields changed but one operation is logged: they go through the road as a single
    // update.
    EXPECT_EQ(fixture.rows("SELECT kind, entity, actor, actor_detail FROM sync_op"),
              (std::vector<std::string>{"update|project|system|import"}));

    // Everything set now: nothing is read, nothing written.
    auto held = db::db_lock_guard(fixture.db(), "test::enrich");
    auto again = enrich_project_from_documents(*held.guard, fixture.road(), "P", items);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->fields_written.empty());
    EXPECT_EQ(kestrune::testing::query_rows(*held.guard, "SELECT COUNT(*) FROM sync_op"),
              (std::vector<std::string>{"1"}));

    // An unknown project is an error, unlike a project with nothing left to fill, which succeeds
    // with an empty list.
    auto unknown = enrich_project_from_documents(*held.guard, fixture.road(), "nope", items);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "project not found: nope");
}

}  // namespace
}  // namespace kestrune::services::project_import
