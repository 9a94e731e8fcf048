// The plan's full-text index: the query builder, single-entry writes, removal after the trigger,
// the project search and the search over the open projects (scope, inactive nodes, the open
// list, limit, snippets) and node scores.
#include "db/queries/spec_search.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/foreign_steps.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries {
namespace {

using kestrune::testing::query_rows;

// P has a phase, a task, an active and an inactive gateway node; Q has its own gateway node.
constexpr std::string_view kSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal'), ('Q', 'Other', 'goal');
INSERT INTO phase (id, project_id, name, phase_order, description) VALUES ('ph', 'P', 'Routing phase', 1, 'build gateway');
INSERT INTO task (id, phase_id, name, spec) VALUES ('t1', 'ph', 'Wire routes', 'running the gateway');
INSERT INTO context_node (id, project_id, name, type, scope_level, content, active)
    VALUES ('on', 'P', 'Gateway rules', 'rule', 'project', 'The gateway checks tokens.', 1),
           ('off', 'P', 'Old gateway', 'spec', 'project', 'Retired gateway notes.', 0),
           ('q', 'Q', 'Q gateway', 'spec', 'project', 'Another gateway.', 1);
)sql";

// Each test gets a migrated main database in a folder of its own, seeded with two projects and
// then indexed by the same reindexing the program uses. A test that adds or changes rows by plain
// SQL has to reindex them before it searches, while deletes take their entries away through the
// tables' triggers. The helpers differ in one point to watch: ids() and project() sort what they
// return, so ranking has to be checked on the hits themselves.
class SpecSearch : public ::testing::Test {
protected:
    SpecSearch() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec(kSeed);
        for (const char* project : {"P", "Q"}) {
            auto r = schema::reindex_project_search(db_, project);
            EXPECT_TRUE(r) << r.error();
        }
    }
    // The ASSERT leaves this helper and not the test that called it, so after a failed statement
    // the test is marked as failed but goes on.
    void exec(std::string_view sql) { ASSERT_TRUE(db_.execute_batch(sql)) << sql; }
    // Sorts by type and id so that expected lists can be written without knowing the ranks.
    static std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits) out.push_back(hit.entity_type + "/" + hit.entity_id);
        std::sort(out.begin(), out.end());
        return out;
    }
    // A failed search is recorded as a failure and also gives an empty list, so a case that
    // expects no hits does not pass on an error.
    std::vector<std::string> project(std::string_view q, bool active_only, std::string_view project_id = "P") {
        auto hits = search_project_specs(db_, project_id, q, active_only);
        EXPECT_TRUE(hits) << hits.error();
        return hits ? ids(*hits) : std::vector<std::string>{};
    }

    // The folder is declared before the connection because members are built in that order, and
    // the connection's path comes from the folder. They are destroyed in reverse, so the database
    // is closed before its folder goes.
    kestrune::testing::TempFolder folder_;
    Connection db_;
};

TEST(BuildFtsQuery, EachTermIsOneQuotedPhraseJoinedByOr) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Quoting turns whatever the user types into plain terms: *, col: and the words OR and NEAR
    // lose their meaning as operators. A quote inside a term is doubled, so "hi" becomes """hi""".
    // The no-break and the ideographic space separate terms like a blank does. The one expected
    // text with its own raw-string delimiter needs it because "(b)" contains the sequence that
    // would otherwise end the literal.
    const std::vector<Case> cases = {
        {"user login flow", R"("user" OR "login" OR "flow")"},
        {"   ", ""},
        {"", ""},
        {"\t user\u00a0\u3000login \n", R"("user" OR "login")"},
        {R"(say "hi")", R"("say" OR """hi""")"},
        {"a* OR (b) col:x NEAR", R"x("a*" OR "OR" OR "(b)" OR "col:x" OR "NEAR")x"},
        {"user-id", R"("user-id")"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_fts_query(c.text), c.expected) << c.text;
}

TEST_F(SpecSearch, ProjectSearchShowsInactiveNodesOnlyWithoutActiveOnly) {
    const std::vector<std::string> all = {"context_node/off", "context_node/on", "phase/ph", "task/t1"};
    // Project P itself is not among the hits: neither its name nor its goal holds the word.
    EXPECT_EQ(project("gateway", false), all);
    EXPECT_EQ(project("gateway", true), (std::vector<std::string>{"context_node/on", "phase/ph", "task/t1"}));
    // An unknown project gives no hits rather than an error.
    EXPECT_EQ(project("gateway", false, "nowhere"), std::vector<std::string>{});
}

TEST_F(SpecSearch, OpenProjectsSearchAnswersHitsOfTheListedProjectsOnly) {
    struct Case {
        const char* name;
        std::vector<std::string> open;
        std::string q;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> p_gateway = {"context_node/off", "context_node/on", "phase/ph", "task/t1"};
    // Q's node goes in at position 2, between context_node/on and phase/ph, because ids() returns
    // a sorted list and the comparison is exact.
    std::vector<std::string> both = p_gateway;
    both.insert(both.begin() + 2, "context_node/q");
    // The word tokens is held by P's active node alone, so with Q open it must give nothing. The
    // id containing a quote and a comment sign has to be handled as an ordinary value that matches
    // no project, and not as part of the SQL. An empty list of open projects means no hits, not a
    // search everywhere.
    const std::vector<Case> cases = {
        {"both, the inactive node included", {"P", "Q"}, "gateway", both},
        {"one", {"P"}, "gateway", p_gateway},
        {"the other", {"Q"}, "gateway", {"context_node/q"}},
        {"a project entry by its own id", {"Q"}, "Other", {"project/Q"}},
        {"a term only a closed project holds", {"Q"}, "tokens", {}},
        {"unknown ids open nothing", {"nowhere", "P'); --"}, "gateway", {}},
        {"no open project", {}, "gateway", {}},
        {"no terms", {"P", "Q"}, "   ", {}},
    };
    for (const auto& c : cases) {
        auto hits = search_open_projects_specs(db_, c.q, c.open);
        ASSERT_TRUE(hits) << c.name << ": " << hits.error();
        EXPECT_EQ(ids(*hits), c.expected) << c.name;
    }
}

TEST_F(SpecSearch, OpenProjectsSearchFiltersBeforeTheLimit) {
    // Q's 30 entries all rank above P's 25: a filter after the limit would leave P nothing.
    for (int i = 0; i < 30; ++i) {
        exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content, active) VALUES ('qx" +
             std::to_string(i) + "', 'Q', 'omega omega', 'spec', 'project', 'omega omega omega', 1);");
    }
    for (int i = 0; i < 25; ++i) {
        exec("INSERT INTO task (id, phase_id, name, spec) VALUES ('px" + std::to_string(i) +
             "', 'ph', 'many', 'omega and a good many other words to rank it lower');");
    }
    // One short entry full of the word, so that P has a clear first place among its 26 matches.
    exec("INSERT INTO task (id, phase_id, name, spec) VALUES ('pbest', 'ph', 'omega', 'omega omega');");
    for (const char* project : {"P", "Q"}) ASSERT_TRUE(schema::reindex_project_search(db_, project));

    auto hits = search_open_projects_specs(db_, "omega", {"P"});
    ASSERT_TRUE(hits) << hits.error();
    // P alone fills the whole limit of 20. Had the 20 best of all projects been taken first, they
    // would all have been Q's and nothing would remain here.
    ASSERT_EQ(hits->size(), 20u);
    EXPECT_EQ((*hits)[0].entity_id, "pbest");
    for (const auto& hit : *hits) EXPECT_TRUE(hit.entity_id.starts_with("px") || hit.entity_id == "pbest") << hit.entity_id;
    // With both projects open, one of Q's entries leads. This shows that Q really ranks higher,
    // which the check on P alone depends on.
    auto both = search_open_projects_specs(db_, "omega", {"P", "Q"});
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 20u);
    EXPECT_TRUE((*both)[0].entity_id.starts_with("qx")) << (*both)[0].entity_id;
}

TEST_F(SpecSearch, QueryEdgeCases) {
    EXPECT_EQ(project("   ", false), std::vector<std::string>{});
    EXPECT_EQ(project("???", false), std::vector<std::string>{});
    // The terms are joined by OR, so the one without a token does not spoil the other.
    EXPECT_EQ(project("??? tokens", false), std::vector<std::string>{"context_node/on"});
    // Quotes are searched as written: `gate"way` is the phrase gate way, `"tokens` the token tokens.
    EXPECT_EQ(project(R"(gate"way "tokens)", false), std::vector<std::string>{"context_node/on"});
    EXPECT_EQ(project("task", false), std::vector<std::string>{"task/t1"});         // the entity type is indexed
    EXPECT_EQ(project("t1", false), std::vector<std::string>{"task/t1"});           // so is the id
    EXPECT_EQ(project("run", false), std::vector<std::string>{"task/t1"});          // stemmed: running
    // The hyphenated text stays one term and the tokenizer splits it into the phrase routes wire.
    // The task is called Wire routes, so the words are there but in the wrong order.
    EXPECT_EQ(project("routes-wire", false), std::vector<std::string>{});           // a phrase keeps its order
}

TEST_F(SpecSearch, NameOnlyMatchSnippetsTheContent) {
    // The word stands in the project's name, and its goal text does not contain it.
    auto hits = search_project_specs(db_, "P", "Project", false);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].entity_type, "project");
    // The snippet is taken from the content even when the match lies elsewhere, so a hit may show
    // a text without the word searched for.
    EXPECT_NE((*hits)[0].content.find("goal"), std::string::npos);
    EXPECT_EQ((*hits)[0].content.find("Project"), std::string::npos);
}

TEST_F(SpecSearch, LongContentIsCutToSixtyFourTokensWithEllipsis) {
    std::string content;
    for (int i = 0; i < 200; ++i) content += "word" + std::to_string(i) + " ";
    // Writes the index entry directly and leaves the node's row as it was, which is enough because
    // the snippet comes from the indexed text.
    ASSERT_TRUE(upsert_search_entry(db_, "context_node", "on", "Gateway rules", content));
    auto hits = search_project_specs(db_, "P", "word100", false);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    const auto& snippet = (*hits)[0].content;
    EXPECT_NE(snippet.find("word100"), std::string::npos);
    EXPECT_NE(snippet.find("…"), std::string::npos);
    // 64 tokens have 63 blanks between them. The match is in the middle of 200 words, so the text
    // is cut at both ends, and the ellipsis adds no blank of its own.
    EXPECT_EQ(std::count(snippet.begin(), snippet.end(), ' '), 63);
}

TEST_F(SpecSearch, AtMostTwentyHitsBestFirst) {
    // 25 weak matches and one strong one make 26, more than the limit of 20, and the strong one is
    // inserted last so that a good place cannot come from insertion order.
    for (int i = 0; i < 25; ++i) {
        exec("INSERT INTO task (id, phase_id, name, spec) VALUES ('x" + std::to_string(i) + "', 'ph', 'many', 'alpha');");
    }
    exec("INSERT INTO task (id, phase_id, name, spec) VALUES ('best', 'ph', 'alpha alpha', 'alpha alpha alpha');");
    ASSERT_TRUE(schema::reindex_project_search(db_, "P"));
    auto hits = search_project_specs(db_, "P", "alpha", false);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 20u);
    EXPECT_EQ((*hits)[0].entity_id, "best");
    // The search over open projects has the same limit of 20, for all projects together and not
    // for each.
    auto global = search_open_projects_specs(db_, "alpha", {"P", "Q"});
    ASSERT_TRUE(global);
    EXPECT_EQ(global->size(), 20u);
}

TEST_F(SpecSearch, WritesReplaceOneEntryAndRemovalAfterTheTriggerIsAnError) {
    // Changes the row first, since the reindexing is given just the type and id and has to read
    // the new text from the table.
    exec("UPDATE task SET spec = 'quantum' WHERE id = 't1';");
    ASSERT_TRUE(reindex_search_entry(db_, "task", "t1"));
    EXPECT_EQ(project("quantum", false), std::vector<std::string>{"task/t1"});
    EXPECT_EQ(project("running", false), std::vector<std::string>{});  // the old text is gone
    // Counted in the index itself: a search would look the same if the old entry had stayed beside
    // the new one, as long as its words were not asked for.
    auto entries = db_.query_value("SELECT count(*) FROM specs_fts WHERE entity_id = 't1'");
    ASSERT_TRUE(entries && *entries);
    EXPECT_EQ(std::get<std::int64_t>(**entries), 1);

    exec("DELETE FROM task WHERE id = 't1';");
    // The table's trigger has already removed the entry along with the row, so a removal
    // afterwards finds nothing and says so. Code that deletes a row must not call this as a second
    // step and treat its error as harmless news.
    auto removed = remove_index(db_, "task", "t1");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().to_string(), "index entry not found: task/t1");
    // The node's row still exists, so its entry does too and can be removed; afterwards the node
    // can no longer be found although the table still holds it.
    EXPECT_TRUE(remove_index(db_, "context_node", "on"));
    EXPECT_EQ(project("tokens", false), std::vector<std::string>{});
}

// Writes one at a time, as the plan's writes come: no write merges the index's segments (a merge
// that lands on a write can rewrite the whole index under the lock), however many pile up; the
// merger's steps then fold them, and the index stays whole and finds every entry throughout.
TEST_F(SpecSearch, NoWriteMergesTheIndexAndTheMergersStepsFoldItWhole) {
    // specs_fts_data is the table in which FTS5 keeps its index blocks. A write that adds a
    // segment adds rows, and folding segments together removes some, so the count tells the two
    // apart.
    const auto stored_rows = [&] {
        auto count = db_.query_value("SELECT COUNT(*) FROM specs_fts_data");
        EXPECT_TRUE(count && *count);
        return count && *count ? std::get<std::int64_t>(**count) : 0;
    };
    // The special insert makes FTS5 check its index against the stored entries, and the statement
    // fails if they disagree. The searches then try the first and last task and two from the
    // middle, each by a word no other task has.
    const auto findable = [&] {
        EXPECT_TRUE(db_.execute("INSERT INTO specs_fts(specs_fts) VALUES ('integrity-check')"));
        for (int i : {0, 15, 16, 39}) {
            EXPECT_EQ(project("marker" + std::to_string(i), false), std::vector<std::string>{"task/n" + std::to_string(i)});
        }
    };
    std::int64_t rows = stored_rows();
    // 40 separate writes are well over the 16 segments on a level at which FTS5, left to its
    // defaults, merges inside the write.
    for (int i = 0; i < 40; ++i) {
        const std::string id = "n" + std::to_string(i);
        exec("INSERT INTO task (id, phase_id, name, spec) VALUES ('" + id + "', 'ph', 'Numbered', 'marker" +
             std::to_string(i) + " common')");
        ASSERT_TRUE(reindex_search_entry(db_, "task", id));
        const std::int64_t now = stored_rows();
        // Compared with the write just before and not with the start, so that one merge among many
        // growing writes is noticed.
        EXPECT_GT(now, rows) << "write " << i << " merged the index's segments";
        rows = now;
    }
    findable();
    int steps = 0;
    for (;; ++steps) {
        // A step answers true while it found work and false once there is nothing left to fold,
        // which ends the loop. An error is a third outcome and fails the test.
        auto merged = merge_search_index_step(db_, 64);
        ASSERT_TRUE(merged) << merged.error();
        if (!*merged) break;
        // Stands after the exit, so it is reached only when a step claims to have done work.
        // Without the bound, a step that kept claiming so would run for ever.
        ASSERT_LT(steps, 100) << "the merge steps never ran out of work";
    }
    // Had the first step found nothing to do, the loop would have ended at once and the merging
    // would not have been tested.
    EXPECT_GT(steps, 0);
    EXPECT_LT(stored_rows(), rows) << "the steps folded segments together";
    findable();
}

TEST_F(SpecSearch, AnEntryIsReplacedThroughTheIndexWhateverItsIdLooksLike) {
    // Ids sharing tokens with each other, a quote, no token at all: each rewrite leaves exactly
    // one entry of its own (type, id) and touches no other.
    const char* ids[] = {"0a1b2c3d4e5f60718293a4b5c6d7e8f9", "ab", "ab-cd", "cd-ab", "x\"y", "--", "é"};
    // The first round creates the entries and the second replaces them. A phase with the same id
    // is written next to each node, so a replacement that looked at the id alone would destroy its
    // neighbour.
    for (int round = 0; round < 2; ++round) {
        for (const char* id : ids) {
            ASSERT_TRUE(upsert_search_entry(db_, "context_node", id, "name", "round " + std::to_string(round))) << id;
            ASSERT_TRUE(upsert_search_entry(db_, "phase", id, "name", "phase text")) << id;
        }
    }
    for (const char* id : ids) {
        // The id can be put between single quotes here because none in the list contains one.
        // Exactly two rows are expected, so a leftover of round 0 would show.
        EXPECT_EQ(query_rows(db_, "SELECT entity_type || ' ' || content FROM specs_fts WHERE entity_id = '" +
                                      std::string(id) + "' ORDER BY entity_type"),
                  (std::vector<std::string>{"context_node round 1", "phase phase text"}))
            << id;
        // Takes away the phase entry and leaves the node of the same id, which the counts below
        // rely on.
        ASSERT_TRUE(remove_index(db_, "phase", id)) << id;
    }
    EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM specs_fts WHERE entity_type = 'phase' AND entity_id IN "
                              "('ab', 'ab-cd', 'cd-ab', '--', 'é')"),
              std::vector<std::string>{"0"});

    // The tokens followed the entries: the index agrees with them, and holds no replaced text.
    EXPECT_TRUE(db_.execute("INSERT INTO specs_fts(specs_fts) VALUES ('integrity-check')"));
    // Looks for text that the second round replaced. A hit would mean that the old words stayed in
    // the index after their entry was rewritten.
    EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM specs_fts WHERE specs_fts MATCH 'round AND 0'"),
              std::vector<std::string>{"0"});
    // Seven ids, each with one node entry of the second round.
    EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM specs_fts WHERE specs_fts MATCH 'round AND 1'"),
              std::vector<std::string>{"7"});
    // Both words are needed: the seeded phase still matches phase, but text stood only in the
    // entries that were removed.
    EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM specs_fts WHERE specs_fts MATCH 'phase AND text'"),
              std::vector<std::string>{"0"});
}

TEST_F(SpecSearch, DeletingRowsRemovesExactlyTheirEntriesWhateverTheirIdsLookLike) {
    // Tasks whose ids share tokens, hold a quote or have no token at all, in one phase: deleting
    // the phase takes them with it (a cascade fires each task's trigger); the other phase's tasks,
    // whose ids share tokens with the deleted ones, keep their entries.
    const char* gone[] = {"ab-cd", "x\"y", "--", "é", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"};
    // Chosen to be near the deleted ids: ab-cd splits into ab and cd, and these occur in cd-ab, ab
    // and ab-cd-ef. A delete that trusted a match on tokens without comparing the whole id would
    // take these along.
    const char* kept[] = {"cd-ab", "ab", "x", "-", "ab-cd-ef"};
    exec("INSERT INTO phase (id, project_id, name, phase_order) VALUES ('gone', 'P', 'Gone', 2), ('kept', 'P', 'Kept', 3);");
    for (const auto* id : gone) {
        // The id is bound as a parameter, so the quote in it needs no escaping.
        ASSERT_TRUE(db_.execute("INSERT INTO task (id, phase_id, name) VALUES (?1, 'gone', 'doomed')", id));
    }
    for (const auto* id : kept) {
        ASSERT_TRUE(db_.execute("INSERT INTO task (id, phase_id, name) VALUES (?1, 'kept', 'staying')", id));
    }
    // The inserts were plain SQL, so the entries are built here; without them the delete would
    // have nothing to remove.
    ASSERT_TRUE(schema::reindex_project_search(db_, "P"));
    exec("DELETE FROM phase WHERE id = 'gone';");
    // Leaves out the seeded phase and task. What remains is the phase kept and its five tasks, in
    // byte order.
    EXPECT_EQ(query_rows(db_, "SELECT entity_id FROM specs_fts WHERE entity_type IN ('task', 'phase') "
                              "AND entity_id NOT IN ('ph', 't1') ORDER BY entity_id"),
              (std::vector<std::string>{"-", "ab", "ab-cd-ef", "cd-ab", "kept", "x"}));
    // A row of each indexed table goes the same way.
    exec("DELETE FROM context_node WHERE id = 'on'; DELETE FROM project WHERE id = 'Q';");
    EXPECT_EQ(query_rows(db_, "SELECT entity_type || '/' || entity_id FROM specs_fts WHERE entity_id IN ('on', 'Q')"),
              std::vector<std::string>{});
}

TEST_F(SpecSearch, NodeScoresAreActiveNodesOfTheProjectBestFirst) {
    // Rewrites the entry of this node alone, so that the word fills its whole content and it
    // clearly ranks above the weak one.
    ASSERT_TRUE(upsert_search_entry(db_, "context_node", "on", "Gateway rules", "gateway gateway gateway"));
    exec("INSERT INTO context_node (id, project_id, name, type, scope_level, content, active)"
         " VALUES ('weak', 'P', 'Weak', 'spec', 'project', 'one gateway among many other words here', 1);");
    ASSERT_TRUE(reindex_search_entry(db_, "context_node", "weak"));
    // This search takes a finished FTS5 query and not the user's text, so the text goes through
    // build_fts_query first.
    auto scores = search_context_nodes_fts(db_, "P", build_fts_query("gateway"));
    ASSERT_TRUE(scores);
    // Of all entries holding the word, two count: the inactive node, Q's node, the phase and the
    // task are left out.
    ASSERT_EQ(scores->size(), 2u);
    EXPECT_EQ((*scores)[0].first, "on");
    EXPECT_EQ((*scores)[1].first, "weak");
    // A higher score is better and none is below zero. FTS5's own ranking runs the other way, with
    // the best match lowest, so these values must not be mixed with it.
    EXPECT_GE((*scores)[0].second, (*scores)[1].second);
    EXPECT_GE((*scores)[1].second, 0.0);
    // build_fts_query gives an empty text when there are no terms. Here that is a successful
    // search without results, so callers need no check of their own.
    auto none = search_context_nodes_fts(db_, "P", "");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kestrune::db::queries
