// The agents' context pointers over small projects: the project map (entries or groups, hidden
// count), the ranking of nodes for a text and the suggested starts built from it.
#include "services/context/context_pointers.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/queries/spec_search.hpp"
#include "node_db.hpp"
#include "services/context/context_ranking.hpp"

namespace kestrune::services::context::context_pointers_test {

namespace {

// Project P has the one phase that task() hangs its tasks on. Q has no phase and serves as the
// second project for the checks that nothing crosses between projects.
constexpr std::string_view kSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal'), ('Q', 'Other', 'goal');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'P', 'Build', 1);
)sql";

// Every stamp of these tests is judged at this instant.
const auto kNow = std::chrono::sys_days(std::chrono::year(2026) / 3 / 20) + std::chrono::hours(12);
// Four hours before kNow on the same date, so a node with this stamp gets the full recency credit
// of 0.1.
constexpr const char* kToday = "2026-03-20T08:00:00.000Z";
// Old enough that the recency credit is zero, which leaves a score made of the other parts alone.
constexpr const char* kLongAgo = "2000-01-01T00:00:00.000Z";

// One context_node row with defaults for an active, project-wide spec of P, so a test spells out
// only what it cares about. The tests fill it by position, so a new or moved field shifts the
// meaning of their initialisers.
struct Node {
    std::string id;
    std::string name;
    std::string type = "spec";
    std::string scope_level = "project";
    std::string content = "text";
    std::string updated_at = kToday;
    bool active = true;
    std::string project = "P";
};

class ContextPointersTest : public ::testing::Test {
protected:
    // Each test gets its own fixture object and so its own database. That is why a test may drop
    // tables without harming the others.
    node_db::NodeDb db{kSeed};
    int order_ = 0;

    // Inserted in call order (created_at rises) and indexed for search like a committed write.
    void node(const Node& n) {
        // The counter becomes the seconds of the stamp, padded to two digits so that text order
        // equals insertion order: the eighth node gets 00:00:07. Past 60 nodes in one test the
        // value would no longer be a valid time.
        const std::string created = "2026-01-01T00:00:" + std::string(order_ < 10 ? "0" : "") +
                                    std::to_string(order_) + ".000Z";
        ++order_;
        // ASSERT_TRUE returns from this helper only, not from the calling test, which runs on with
        // the failure recorded.
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO context_node (id, project_id, name, type, scope_level, content, active, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            n.id, n.project, n.name, n.type, n.scope_level, n.content, static_cast<std::int64_t>(n.active), created,
            n.updated_at));
        // Only the id is handed over, so the row has to be inserted before this call.
        ASSERT_TRUE(db::queries::reindex_search_entry(db.connection(), "context_node", n.id));
    }
    // The task's id is made from the node's id, so a node can be given one task by this helper.
    // The status decides whether the node counts as having active work.
    void task(const std::string& node_id, const std::string& status) {
        const std::string task_id = "t-" + node_id;
        ASSERT_TRUE(db.connection().execute("INSERT INTO task (id, phase_id, name, status) VALUES (?1, 'ph1', ?1, ?2)",
                                            task_id, status));
        // The link is kept on the node, not on the task. An UPDATE that matches no row is no SQL
        // error, so node() has to run before task() or the link is silently not made.
        ASSERT_TRUE(db.connection().execute("UPDATE context_node SET task_id = ?1 WHERE id = ?2", task_id, node_id));
    }
    // A confidence of nullopt is stored as NULL. The one-hop test expects such an edge to count
    // like confidence 1.
    void edge(const std::string& from, const std::string& to, const std::string& relationship,
              std::optional<double> confidence) {
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO context_edge (source_node_id, target_node_id, relationship, origin, confidence) "
            "VALUES (?1, ?2, ?3, 'auto', ?4)",
            from, to, relationship, confidence));
    }
    // Ties the files matching the glob to a node of P; the code part of the suggested starts is
    // built from these rows.
    void map(const std::string& glob, const std::string& node_id) {
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) VALUES ('P', ?1, ?2)", glob, node_id));
    }
    // Without a file, source_file is NULL and no glob has a path to match.
    void topology_node(const std::string& id, const std::string& kind, const std::string& name,
                       std::optional<std::string> file) {
        ASSERT_TRUE(db.connection().execute(
            "INSERT INTO topology_node (id, project_id, kind, name, source_file) VALUES (?1, 'P', ?2, ?3, ?4)", id, kind,
            name, file));
    }

    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // with EXPECT and an empty result stands in. The same holds for rank, starts and propose-like
    // helpers below.
    ProjectMap project_map(const ProjectMapFilter& filter = {}, bool include_hidden = false) {
        auto map = build_project_map(db.connection(), "P", filter, include_hidden);
        EXPECT_TRUE(map) << map.error();
        return map ? std::move(*map) : ProjectMap{};
    }
    std::vector<RankedNode> rank(std::string_view text, std::size_t limit = 5) {
        auto ranked = rank_related_nodes(db.connection(), "P", text, limit, kNow);
        EXPECT_TRUE(ranked) << ranked.error();
        return ranked ? std::move(*ranked) : std::vector<RankedNode>{};
    }
    std::vector<SuggestedStart> starts(std::string_view text) {
        auto collected = collect_context_candidates(db.connection(), "P", text, kNow);
        EXPECT_TRUE(collected) << collected.error();
        return collected ? std::move(*collected) : std::vector<SuggestedStart>{};
    }
    // Asks for 50 nodes instead of the default 5, so a low score is not lost to the limit. nullopt
    // therefore means that the node was no candidate at all, which is different from a score of 0.
    std::optional<double> score_of(std::string_view text, const std::string& id) {
        for (const RankedNode& ranked : rank(text, 50)) {
            if (ranked.id == id) return ranked.score;
        }
        return std::nullopt;
    }
    // Adds ids prefix1 to prefixN in one statement, as feature-level specs. It goes round node(),
    // so these rows are not indexed for search. The prefix is pasted into the SQL text and must
    // hold no quote.
    void many_nodes(int count, const std::string& prefix) {
        db.exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(count) +
                ") INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
                "SELECT '" + prefix + "' || i, 'P', 'node ' || i, 'spec', 'feature', 'x' FROM c;");
    }
};

// The result refers into the map passed in, so the map must outlive it; a temporary map is fine
// only within the same expression. The static empty vector gives the failure path something valid
// to refer to.
const std::vector<ProjectMapEntry>& entries_of(const ProjectMap& map) {
    static const std::vector<ProjectMapEntry> none;
    const auto* full = std::get_if<ProjectMapFull>(&map.mode);
    EXPECT_NE(full, nullptr) << "expected the full mode";
    return full ? full->entries : none;
}

std::vector<std::string> ids_of(const std::vector<ProjectMapEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry.id);
    return ids;
}

// ---- the project map ----

TEST_F(ContextPointersTest, MapEntriesSortedByTypeThenNameWithSummaryAndTokenEstimate) {
    // Exactly the longest summary line the map keeps whole. One more character, as in "l121", is
    // cut back to 120 and gets an ellipsis.
    const std::string line120(120, 's');
    // Four euro signs are 4 characters but 12 bytes. The expected estimate of 1 token shows that
    // characters are counted; bytes would give 3.
    const std::string euro4 = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    struct Case {
        const char* id;
        std::string content;
        std::optional<std::string> summary;
        std::uint64_t tokens;
    };
    // The summary is the first line that is not blank, trimmed, and tokens are characters divided
    // by 4, rounded up. "blank" has 9 characters and no summary, yet counts 3 tokens. "l120" has 3
    // + 120 + 8 = 131 characters, hence 33, so the estimate covers the whole content and not just
    // the summary.
    const Case cases[] = {
        {"empty", "", std::nullopt, 0},
        {"blank", " \n\t\r\n   \n", std::nullopt, 3},
        {"one", "a", "a", 1},
        {"four", "abcd", "abcd", 1},
        {"five", "abcde", "abcde", 2},
        {"euro", euro4, euro4, 1},
        {"l120", "\n  " + line120 + "  \r\nmore", line120, 33},
        {"l121", line120 + "t", line120 + "\xE2\x80\xA6", 31},
    };
    for (const Case& c : cases) node({c.id, std::string("N ") + c.id, "spec", "project", c.content});
    node({"rule", "A rule", "rule"});
    // Inactive, so it must be missing below: the expected size is the eight cases plus "rule".
    node({"gone", "Gone", "rule", "project", "x", kToday, false});

    const ProjectMap map = project_map();
    const auto& entries = entries_of(map);
    ASSERT_EQ(entries.size(), std::size(cases) + 1);
    // "rule" sorts before "spec", so the type outranks the name, although "A rule" would come
    // first by name as well.
    EXPECT_EQ(entries[0].id, "rule");
    for (const Case& c : cases) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == c.id; });
        ASSERT_NE(found, entries.end()) << c.id;
        EXPECT_EQ(found->summary, c.summary) << c.id;
        EXPECT_EQ(found->approx_tokens, c.tokens) << c.id;
        EXPECT_EQ(found->kind, "spec");
        EXPECT_EQ(found->updated_at, kToday);
    }
    // By name within a type: "N blank" < "N empty" < "N euro" < …
    EXPECT_EQ(entries[1].id, "blank");
    EXPECT_EQ(map.hidden_count, 0u);
}

// The limit is inclusive: 150 nodes are still listed one by one and 151 are grouped. Both filters
// used here match all 151 nodes, so it is the presence of a filter that keeps the full list, not a
// smaller result.
TEST_F(ContextPointersTest, GroupedAboveOneHundredFiftyVisibleNodesUnlessFiltered) {
    struct Case {
        int nodes;
        ProjectMapFilter filter;
        bool grouped;
    };
    const Case cases[] = {
        {150, {}, false},
        {151, {}, true},
        {151, {std::string("spec"), std::nullopt}, false},
        {151, {std::nullopt, std::string("feature")}, false},
    };
    for (const Case& c : cases) {
        // A new database for each case keeps the node count exact and leaves the fixture's own one
        // empty for the second half of the test.
        node_db::NodeDb fresh{kSeed};
        fresh.exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                   std::to_string(c.nodes) +
                   ") INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
                   "SELECT 'g' || i, 'P', 'node ' || i, 'spec', 'feature', 'x' FROM c;");
        auto map = build_project_map(fresh.connection(), "P", c.filter, false);
        ASSERT_TRUE(map) << map.error();
        EXPECT_EQ(std::holds_alternative<ProjectMapGrouped>(map->mode), c.grouped) << c.nodes;
    }

    // 150 specs and one rule make 151, just over the limit. The two kinds also give two groups,
    // whose order and filter strings can then be compared.
    many_nodes(150, "g");
    node({"rule", "Rule", "rule", "project"});
    const ProjectMap map = project_map();
    const auto* grouped = std::get_if<ProjectMapGrouped>(&map.mode);
    ASSERT_NE(grouped, nullptr);
    EXPECT_EQ(grouped->groups, (std::vector<ProjectMapGroup>{
                                   {"rule", "project", 1, "kind=rule&scope_level=project"},
                                   {"spec", "feature", 150, "kind=spec&scope_level=feature"},
                               }));
    // The group's filter gives back its entries.
    EXPECT_EQ(entries_of(project_map({std::string("rule"), std::string("project")})).size(), 1u);
    // The kind is compared with its case, so "Rule" matches nothing. The answer is a full map
    // without entries, not an error.
    EXPECT_TRUE(entries_of(project_map({std::string("Rule"), std::nullopt})).empty());
}

// A lock file and a nested CLAUDE.md, in either case, are hidden, while the one at the root is
// shown. "old" would be hidden by its name too, but it is inactive and so is left out of the count
// of 2.
TEST_F(ContextPointersTest, HiddenNodesAreCountedShownOnlyOnRequestAndInactiveNodesNever) {
    node({"lock", "package-lock.json", "standard"});
    node({"root", "CLAUDE.md", "standard"});
    node({"copy", "docs/claude.md", "standard"});
    node({"old", "a/CLAUDE.md", "standard", "project", "x", kToday, false});
    node({"style", "Style", "standard"});

    const ProjectMap hidden_left_out = project_map();
    EXPECT_EQ(ids_of(entries_of(hidden_left_out)), (std::vector<std::string>{"root", "style"}));
    EXPECT_EQ(hidden_left_out.hidden_count, 2u);

    const ProjectMap shown = project_map({}, true);
    // Names sort by byte, capitals first: "CLAUDE.md", "Style", "docs/claude.md",
    // "package-lock.json". Asking for hidden nodes adds them in their sorted place, and the count
    // stays at 2.
    EXPECT_EQ(ids_of(entries_of(shown)), (std::vector<std::string>{"root", "style", "copy", "lock"}));
    EXPECT_EQ(shown.hidden_count, 2u);

    // A filter counts only the hidden nodes it keeps.
    EXPECT_EQ(project_map({std::string("spec"), std::nullopt}).hidden_count, 0u);

    // In the grouped mode hidden nodes are in their group only when asked for.
    many_nodes(151, "g");
    // The standards are "root" and "style", plus "copy" and "lock" on request: 2 or 4.
    // hidden_count is 2 in both cases because it does not depend on the request.
    const struct {
        bool include_hidden;
        std::uint64_t standards;
    } grouped_cases[] = {{false, 2}, {true, 4}};
    for (const auto& c : grouped_cases) {
        const ProjectMap map = project_map({}, c.include_hidden);
        EXPECT_EQ(map.hidden_count, 2u);
        const auto* grouped = std::get_if<ProjectMapGrouped>(&map.mode);
        ASSERT_NE(grouped, nullptr);
        ASSERT_EQ(grouped->groups.size(), 2u);
        // Groups are in order of kind, and "spec" comes before "standard", so the standards are at
        // index 1.
        EXPECT_EQ(grouped->groups[1].kind, "standard");
        EXPECT_EQ(grouped->groups[1].count, c.standards);
    }
}

// ---- tokens and ranking ----

TEST(ContextRankingTokens, LowerCasedWordsWithoutStopWordsOrShortPieces) {
    // Pins the size of the list, so adding or removing a stop word has to be matched here.
    EXPECT_EQ(stop_words().size(), 121u);
    // Repeated words are kept, as "cache" shows, and words of two letters are dropped.
    // Lower-casing and splitting go beyond ASCII: the ideographic space and the no-break space
    // both separate words. The literals are broken after some hex escapes because a following
    // letter such as B or e would otherwise be read as part of the escape.
    const struct {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"Fix the API-gateway routing", {"fix", "api", "gateway", "routing"}},
        {"is it ok?", {}},
        {"", {}},
        {"snake_case.name/path", {"snake", "case", "name", "path"}},
        {"\xC3\x9C" "BER Stra\xC3\x9F" "e", {"\xC3\xBC" "ber", "stra\xC3\x9F" "e"}},
        {"alpha\xE3\x80\x80" "beta\xC2\xA0" "gamma", {"alpha", "beta", "gamma"}},
        {"db db DB ab", {}},
        {"Cache cache THINGS something", {"cache", "cache"}},
        {"\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize_without_stop_words(c.text), c.tokens) << c.text;
}

TEST_F(ContextPointersTest, ScoreOfTextHitTaskRecencyAndScope) {
    node({"best", "Gateway", "spec", "feature", "gateway routing rules"});
    // Text hit and feature scope give 0.65, and the stamp of today adds the full 0.1. value_or(-1)
    // turns a missing score into a plain mismatch instead of an exception or undefined access.
    EXPECT_NEAR(score_of("gateway routing", "best").value_or(-1), 0.75, 1e-12);
    task("best", "in_progress");
    // The active task adds 0.25, which brings the node to exactly 1.
    EXPECT_NEAR(score_of("gateway routing", "best").value_or(-1), 1.0, 1e-12);

    // Without a text hit a node is a candidate only through an active task.
    const struct {
        const char* status;
        std::optional<double> score;
    } cases[] = {
        {"pending", 0.25 + 0.1 * (1.0 - 10.0 / 30.0) + 0.03},
        {"in_progress", 0.25 + 0.1 * (1.0 - 10.0 / 30.0) + 0.03},
        {"review", std::nullopt},
        {"done", std::nullopt},
        {"backlog", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string id = std::string("task-") + c.status;
        // The stamp is about nine and a half days before kNow, but the expected age is 10, so
        // whole calendar dates are counted. The recency credit is 0.1 * (1 - 10/30), about 0.0667,
        // and with 0.25 for the task and 0.03 for the domain scope the total is about 0.3467.
        node({id, id, "rule", "domain", "nothing alike", "2026-03-10T23:59:59.000Z"});
        task(id, c.status);
        const auto score = score_of("gateway", id);
        // Both sides must agree on having a score before either optional is read.
        ASSERT_EQ(score.has_value(), c.score.has_value()) << c.status;
        if (score) {
            EXPECT_NEAR(*score, *c.score, 1e-12) << c.status;
        }
    }
}

TEST_F(ContextPointersTest, StopWordTextReadsNothingYetTheMapAndStalenessCome) {
    node({"n", "Rules", "rule"});
    task("n", "pending");
    // With these tables gone, a query on one of them would fail and turn the result into an error.
    // The drop has to follow node(), which still writes to the search index.
    db.exec("DROP TABLE taxonomy_entry; DROP TABLE topology_edge; DROP TABLE topology_node; DROP TABLE specs_fts;");
    for (const char* text : {"", "is it ok?", "  -- __ "}) {
        auto map = resolve_context_pointers(db.connection(), "P", text, {}, false, kNow);
        ASSERT_TRUE(map) << map.error();
        EXPECT_TRUE(map->suggested_starts.empty());
        EXPECT_EQ(ids_of(std::get<ProjectMapFull>(map->project_map).entries), std::vector<std::string>{"n"});
        // The only node was updated at kToday, so that is the index's date, and four hours later
        // it does not count as stale.
        EXPECT_EQ(map->staleness.index_as_of, kToday);
        EXPECT_FALSE(map->staleness.stale);
        EXPECT_EQ(map->warning, std::nullopt);
    }
}

TEST_F(ContextPointersTest, SynonymsOfTheProjectWidenTheSearch) {
    node({"ep", "Animals", "spec", "project", "every quokka is counted"});
    // The node does not contain the asked word, so it is no candidate until the vocabulary links
    // the two.
    EXPECT_EQ(score_of("marsupial", "ep"), std::nullopt);
    // The synonym is stored in capitals while the node has it in lower case, so the match must not
    // depend on case.
    db.exec("INSERT INTO taxonomy_entry (id, project_id, canonical, synonym, source) VALUES "
            "('t1', 'P', 'marsupial', 'marsupial', 'user'), ('t2', 'P', 'marsupial', 'QUOKKA', 'user');");
    EXPECT_TRUE(score_of("marsupial", "ep").has_value());
    // Another project's vocabulary is not this project's.
    EXPECT_EQ(rank_related_nodes(db.connection(), "Q", "marsupial", 5, kNow)->size(), 0u);
}

TEST_F(ContextPointersTest, OneHopPassesHalfTheScoreTimesConfidenceWithinTheProject) {
    // "src" scores 0.25 + 0 + 0.015 = 0.265 (pending task, no recency credit, project scope).
    node({"src", "Source", "rule", "project", "none", kLongAgo});
    // "src" does not contain "quorum"; the pending task is what makes it a candidate with a score
    // to pass on.
    task("src", "pending");
    // The targets have no text hit and no task, so a score can come only through the edge: 0.265 *
    // 0.5 * 1 = 0.1325, and with confidence 0.5 it is 0.06625. An edge at 0.2 passes nothing, not
    // even a small share, and neither do conflicts_with and supersedes, whatever their confidence.
    const struct {
        const char* target;
        const char* relationship;
        std::optional<double> confidence;
        std::optional<double> score;
    } cases[] = {
        {"weak", "depends_on", 0.2, std::nullopt},
        {"full", "depends_on", std::nullopt, 0.1325},
        {"half", "related_to", 0.5, 0.06625},
        {"conflict", "conflicts_with", std::nullopt, std::nullopt},
        {"newer", "supersedes", 1.0, std::nullopt},
    };
    for (const auto& c : cases) {
        node({c.target, c.target, "spec", "project", "none", kLongAgo});
        edge("src", c.target, c.relationship, c.confidence);
    }
    node({"inactive", "Inactive", "spec", "project", "none", kToday, false});
    edge("src", "inactive", "depends_on", std::nullopt);
    node({"foreign", "Foreign", "spec", "project", "none", kToday, true, "Q"});
    edge("src", "foreign", "depends_on", std::nullopt);
    // A neighbour scored directly too keeps the higher of its two scores.
    node({"direct", "Direct", "spec", "feature", "quorum", kLongAgo});
    // Through this edge "direct" would get 0.1325, while its own text hit and feature scope give
    // 0.65. The expected 0.65 shows that the two are not added up.
    edge("src", "direct", "depends_on", std::nullopt);

    for (const auto& c : cases) {
        const auto score = score_of("quorum", c.target);
        ASSERT_EQ(score.has_value(), c.score.has_value()) << c.target;
        if (score) {
            EXPECT_NEAR(*score, *c.score, 1e-12) << c.target;
        }
    }
    EXPECT_EQ(score_of("quorum", "inactive"), std::nullopt);
    EXPECT_EQ(score_of("quorum", "foreign"), std::nullopt);
    EXPECT_NEAR(score_of("quorum", "direct").value_or(-1), 0.65, 1e-12);
    // Neighbours pass nothing further.
    edge("full", "inactive", "depends_on", std::nullopt);
    node({"second", "Second", "spec", "project", "none", kLongAgo});
    edge("full", "second", "depends_on", std::nullopt);
    // "full" has its score only from "src". If scores travelled a second hop, "second" would get
    // 0.06625 here.
    EXPECT_EQ(score_of("quorum", "second"), std::nullopt);
}

// ---- suggested starts ----

TEST_F(ContextPointersTest, FiveBestSpecStartsThenTheCodeTheirMappingsGovern) {
    // Exactly the longest summary line a suggested start keeps whole; the limit is 200 here,
    // against 120 in the project map.
    const std::string line200(200, 'w');
    for (int i = 0; i < 6; ++i) {
        const std::string id = "n" + std::to_string(i);
        // Older nodes lose recency credit, so n0 ranks first and n5 is the sixth.
        const std::string stamp = "2026-03-" + std::to_string(20 - i) + "T00:00:00.000Z";
        // n0 has a first line of exactly 200 characters after a blank one, so it stays uncut. The
        // others have 201 and are shortened with an ellipsis.
        node({id, "Node " + id, "rule", "project", i == 0 ? "\n" + line200 + "\nrest" : line200 + "x", stamp});
        // The asked text appears in none of the nodes, so the pending task is what makes each of
        // them a candidate.
        task(id, "pending");
    }
    map("src/**", "n0");
    map("**/*.rs", "n1");
    // n5 is sixth and so not among the five spec starts. Its mapping must not bring in "t-web",
    // which shows that only the chosen nodes' globs are followed.
    map("web/**", "n5");
    topology_node("t-both", "module", "core", std::string("src/core.rs"));
    topology_node("t-none", "module", "loose", std::nullopt);
    topology_node("t-web", "module", "page", std::string("web/page.ts"));
    topology_node("t-fn", "function", "main", std::string("src/main.py"));

    const auto suggested = starts("anything pending");
    // Five specs and two code nodes: "t-fn" and "t-both" lie under src/, "t-none" has no file, and
    // "t-web" is governed by n5 alone.
    ASSERT_EQ(suggested.size(), 7u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(suggested[i].id, "n" + std::to_string(i));
        EXPECT_EQ(suggested[i].graph, "spec");
        EXPECT_EQ(suggested[i].kind, "rule");
        EXPECT_TRUE(suggested[i].score.has_value());
    }
    EXPECT_EQ(suggested[0].summary, line200);
    EXPECT_EQ(suggested[1].summary, line200 + "\xE2\x80\xA6");
    // By kind, then name: "function" before "module"; the node two globs match is listed once.
    EXPECT_EQ(suggested[5], (SuggestedStart{"t-fn", "code", "function", "main", std::nullopt, std::nullopt}));
    // The two empty fields are the summary and the score, which code starts do not carry.
    EXPECT_EQ(suggested[6], (SuggestedStart{"t-both", "code", "module", "core", std::nullopt, std::nullopt}));
}

TEST_F(ContextPointersTest, WithoutMappingsTheTopologyIsNotRead) {
    node({"n", "Gateway", "spec", "feature", "gateway"});
    // Reading either table would now fail and make starts() report an error, so a result proves
    // that they were left alone.
    db.exec("DROP TABLE topology_edge; DROP TABLE topology_node;");
    const auto suggested = starts("gateway");
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_EQ(suggested[0].id, "n");
}

}  // namespace
}  // namespace kestrune::services::context::context_pointers_test
