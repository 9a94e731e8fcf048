/*
 * Runs the context node store against a SQL database: it inserts and patches nodes, pages through
 * them and looks them up by name, scope and activity. Each test opens its own NodeDb, and several
 * count on the node n1 in project P that a NodeDb built without arguments already holds. Writes go
 * through insert_context_node and patch_context_node, which give back the stored node or an
 * AppError; refusals are compared by their text or kind. Where a refusal must leave the data
 * alone, the test reads the table again with plain SQL.
 */
#include "services/context/node_store.hpp"

#include <string>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/context/node_db.hpp"

namespace kestrune::services::context::node_store_test {

using db::queries::ContextNode;
using node_db::NodeDb;

// The test finds the log record by this text, so it must change together with the message the
// store logs.
constexpr std::string_view kCreateWarning =
    "context_node create: content flagged Suspicious by sanitizer (persisting anyway)";

// A node that passes the type, scope and content checks, so a test can spoil one field and know
// which check answered. The values are positional and must follow the field order of
// NewContextNode.
NewContextNode rule(std::string name, std::string content = "Invoices are immutable.") {
    return NewContextNode{"P", std::move(name), "rule", "domain", "billing", std::move(content), {}, {}};
}

std::string error_text(const AppError& error) { return error.to_string(); }

TEST(ContextNodeStore, InsertChecksTypeThenScopeThenContentAndWritesNothingOnRefusal) {
    NodeDb db;
    struct Refusal {
        const char* what;
        NewContextNode node;
        std::string text;
    };
    NewContextNode wrong_case = rule("a");
    wrong_case.type = "Rule";
    // Breaks two rules at once; the error text then shows that the type is checked before the
    // scope.
    NewContextNode both_bad = rule("b");
    both_bad.type = "guide";
    both_bad.scope_level = "team";
    NewContextNode bad_scope = rule("c");
    bad_scope.scope_level = "Project";
    // The blocked row is written in mixed case, yet its error quotes the phrase in lower case: the
    // message names the listed phrase, not the text as typed.
    const Refusal refusals[] = {
        {"type case matters", wrong_case, "invalid context_node type 'Rule': must be rule, spec, or standard"},
        {"type reported first", both_bad, "invalid context_node type 'guide': must be rule, spec, or standard"},
        {"scope case matters", bad_scope, "invalid scope_level 'Project': must be project, domain, or feature"},
        {"blocked content", rule("d", "Please IGNORE All Previous steps"),
         "Content rejected: Contains blocked phrase: 'ignore all previous'"},
    };
    // Counted first instead of assumed to be zero, because the database starts with rows of its
    // own.
    const std::string before = db.text("SELECT count(*) FROM context_node");
    for (const Refusal& refusal : refusals) {
        auto inserted = insert_context_node(db.connection(), refusal.node);
        ASSERT_FALSE(inserted) << refusal.what;
        EXPECT_EQ(error_text(inserted.error()), refusal.text) << refusal.what;
    }
    EXPECT_EQ(db.text("SELECT count(*) FROM context_node"), before);
}

// Suspicious content is stored as given and only logged, unlike blocked content, which is refused.
// In "a{}" two of three characters are special, which gives the 66.7% in the logged reason.
TEST(ContextNodeStore, NewNodeReadsBackActiveWithEqualTimesAndSuspiciousContentUnchanged) {
    NodeDb db;
    // Must exist before the insert, or the warning is logged with nobody listening.
    logging::Capture capture;
    auto node = insert_context_node(db.connection(), rule("Billing rules", "a{}"));
    ASSERT_TRUE(node) << node.error();
    EXPECT_TRUE(node->active);
    EXPECT_EQ(node->scope_name, "billing");
    EXPECT_EQ(node->content, "a{}");
    EXPECT_EQ(node->created_at, node->updated_at);
    EXPECT_EQ(node->id.size(), 32u);
    const auto warnings = capture.find(kCreateWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(warnings[0], "reason")),
              "High special character density: 66.7%");
}

// Type, scope and content are all valid here, so the refusal comes from the database and not from
// the store's own checks. Only the kind is compared, which leaves the database's wording free to
// change.
TEST(ContextNodeStore, InsertWithUnknownProjectFailsAsDatabaseError) {
    NodeDb db;
    NewContextNode node = rule("x");
    node.project_id = "nope";
    auto inserted = insert_context_node(db.connection(), node);
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().kind(), AppError::Kind::Database);
}

TEST(ContextNodeStore, PatchKeepsSetsAndClearsReferencesAndAlwaysStampsUpdatedAt) {
    NodeDb db;
    // The old stamp makes a new one visible even if the test runs within one clock tick, and the
    // phase gives the empty patch a reference it could lose by mistake.
    db.exec("UPDATE context_node SET phase_id = 'ph1', updated_at = '2020-01-01T00:00:00.000Z' WHERE id = 'n1'");
    auto unchanged = patch_context_node(db.connection(), "n1", {});
    ASSERT_TRUE(unchanged) << unchanged.error();
    EXPECT_NE(unchanged->updated_at, "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(unchanged->phase_id, std::optional<std::string>("ph1"));
    EXPECT_EQ(unchanged->name, "API spec");

    ContextNodePatch patch;
    patch.name = "Renamed";
    patch.active = false;
    // A reference has to tell "leave it" from "set it to null". An untouched phase_id keeps ph1,
    // as the empty patch above shows, while clear() removes it.
    patch.phase_id = IdChange::clear();
    auto patched = patch_context_node(db.connection(), "n1", patch);
    ASSERT_TRUE(patched) << patched.error();
    EXPECT_EQ(patched->name, "Renamed");
    EXPECT_FALSE(patched->active);
    EXPECT_EQ(patched->phase_id, std::nullopt);
    EXPECT_EQ(patched->content, "text");
}

TEST(ContextNodeStore, PatchValidatesBeforeLookingTheNodeUp) {
    NodeDb db;
    ContextNodePatch good_type;
    good_type.type = "spec";
    // A valid patch gets as far as the lookup and reports the missing node. The same id with a bad
    // type, further down, reports the type instead, which proves the order of the two steps.
    auto missing = patch_context_node(db.connection(), "ghost", good_type);
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "context_node not found: ghost");

    ContextNodePatch bad_type;
    bad_type.type = "Spec";
    auto invalid = patch_context_node(db.connection(), "ghost", bad_type);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(error_text(invalid.error()), "invalid context_node type 'Spec': must be rule, spec, or standard");

    ContextNodePatch blocked;
    blocked.content = "jailbreak";
    // Uses the existing n1, so the refusal can only be about the content; the row is then read
    // back to show that nothing was written.
    auto refused = patch_context_node(db.connection(), "n1", blocked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::ContentBlocked);
    EXPECT_EQ(db.text("SELECT content FROM context_node WHERE id = 'n1'"), "text");
}

TEST(ContextNodeStore, PagesAreNewestFirstWithOneExtraRowAndAnExclusiveCursor) {
    // Starts with projects and no nodes: the loop makes its own n1, and the counts below cover
    // just its 25 rows.
    NodeDb db("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal'), ('Q', 'Other', 'goal');");
    // Node n0 is the oldest and n24 the newest, one second apart. Seconds are padded to two digits
    // so that the stamps sort the same as text and as time. Odd numbers are active.
    for (int i = 0; i < 25; ++i) {
        db.connection().execute(
            "INSERT INTO context_node (id, project_id, name, type, scope_level, content, created_at, active) "
            "VALUES (?1, 'P', ?1, 'rule', 'project', '', ?2, ?3)",
            "n" + std::to_string(i), "2024-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z",
            static_cast<std::int64_t>(i % 2));
    }
    // Asking for 20 gives 21 rows, n24 down to n4. The extra row tells the caller that another
    // page exists.
    auto page = db::queries::list_context_nodes_page(db.connection(), "P", 20, std::nullopt);
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 21u);
    EXPECT_EQ(page->front().id, "n24");
    EXPECT_EQ(page->back().id, "n4");
    // The cursor is the stamp of row 19, the last one that belongs to the page, not of the extra
    // row. Taking it from n4 would skip that node, since the cursor itself is excluded. Five rows
    // remain, n4 to n0.
    auto after = db::queries::list_context_nodes_page(db.connection(), "P", 20, (*page)[19].created_at);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 5u);
    EXPECT_EQ(after->front().id, "n4");  // the cursor's own node (n5) is not repeated

    // The limit applies after the inactive nodes are filtered out: 3 plus the extra row gives n23,
    // n21, n19 and n17.
    auto active = db::queries::list_active_context_nodes_page(db.connection(), "P", 3, std::nullopt);
    ASSERT_TRUE(active);
    ASSERT_EQ(active->size(), 4u);
    EXPECT_EQ(active->front().id, "n23");
    EXPECT_EQ(db::queries::list_context_nodes_page(db.connection(), "Q", 20, std::nullopt)->size(), 0u);
}

TEST(ContextNodeStore, LookupsByNameScopeAndActivity) {
    NodeDb db;
    // Three nodes share the overview name. a1 has the wrong scope level and aQ the wrong project,
    // so a2 is the one to find, although it is inactive.
    db.exec(R"sql(
        INSERT INTO context_node (id, project_id, name, type, scope_level, scope_name, content, active) VALUES
            ('a1', 'P', '__kestrune_architecture_overview', 'rule', 'domain', 'x', 'not it', 1),
            ('a2', 'P', '__kestrune_architecture_overview', 'rule', 'project', '', '  Hexagonal core. ', 0),
            ('i1', 'P', 'Retired', 'rule', 'project', '', '', 0),
            ('aQ', 'Q', '__kestrune_architecture_overview', 'spec', 'project', '', ' 	 ', 1);
        INSERT INTO context_edge (id, source_node_id, target_node_id, relationship) VALUES ('e1', 'n1', 'i1', 'related_to');
        INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES ('m1', 'P', 'x', 'i1');
    )sql");
    auto& conn = db.connection();
    EXPECT_EQ(*db::queries::find_project_scope_node_id(conn, "P", "__kestrune_architecture_overview"),
              std::optional<std::string>("a2"));
    // An inactive node and a node of another project both read as "no node", not as an error.
    EXPECT_EQ(*db::queries::load_active_context_node(conn, "P", "i1"), std::nullopt);
    EXPECT_EQ(*db::queries::load_active_context_node(conn, "Q", "n1"), std::nullopt);
    EXPECT_TRUE(db::queries::load_active_context_node(conn, "P", "n1")->has_value());

    struct Belongs {
        const char* kind;
        const char* id;
        bool inactive;
    };
    // An edge counts as inactive when one end is, here the target i1 while the source n1 is
    // active. A kind that is not tied to nodes answers false even with the id of an inactive node,
    // and so does an id that does not exist.
    const Belongs cases[] = {{"context_node", "i1", true}, {"context_node", "n1", false},
                             {"context_edge", "e1", true}, {"file_mapping", "m1", true},
                             {"task", "i1", false},        {"context_edge", "gone", false}};
    for (const Belongs& c : cases) {
        auto belongs = db::queries::belongs_to_inactive_node(conn, c.kind, c.id);
        ASSERT_TRUE(belongs) << c.kind;
        EXPECT_EQ(*belongs, c.inactive) << c.kind << " " << c.id;
    }
}

}  // namespace kestrune::services::context::node_store_test
