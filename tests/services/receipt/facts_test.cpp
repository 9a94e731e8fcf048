// Net path changes, the unrecorded-dependency fact and the topology facts.
#include <gtest/gtest.h>

#include "services/receipt/facts.hpp"

namespace kestrune::services::receipt {
namespace {

ChangeEventRow row(std::string path, std::string type, std::optional<std::string> old_path = std::nullopt) {
    ChangeEventRow r;
    r.file_path = std::move(path);
    r.change_type = std::move(type);
    r.old_file_path = std::move(old_path);
    return r;
}

using K = PathChangeKind;

struct NetCase {
    const char* name;
    std::vector<ChangeEventRow> rows;
    std::vector<std::string> touched;
    std::vector<PathChange> expected;
};

TEST(NetPathChanges, Table) {
    const NetCase cases[] = {
        {"added then deleted gives nothing, not even modified",
         {row("a.rs", "file_add"), row("a.rs", "file_delete")}, {"a.rs"}, {}},
        {"deleted then added is modified", {row("a.rs", "file_delete"), row("a.rs", "file_add")}, {"a.rs"},
         {{K::Modified, "a.rs"}}},
        {"rename records the old path first",
         {row("new.rs", "file_rename", "old.rs")}, {"new.rs", "old.rs"},
         {{K::Deleted, "old.rs"}, {K::Added, "new.rs"}}},
        {"rename without an old path", {row("new.rs", "file_rename")}, {"new.rs"}, {{K::Added, "new.rs"}}},
        {"touched paths without rows come last, as modified",
         {row("b.rs", "file_add")}, {"a.rs", "b.rs", "c.rs"},
         {{K::Added, "b.rs"}, {K::Modified, "a.rs"}, {K::Modified, "c.rs"}}},
        {"a row path with backslashes matches the slashed touched path",
         {row("src\\a.rs", "file_add")}, {"src/a.rs"}, {{K::Added, "src/a.rs"}}},
        {"a touched path with backslashes never matches",
         {row("src/a.rs", "file_add")}, {"src\\a.rs"}, {{K::Modified, "src\\a.rs"}}},
        {"other change types modify; untouched rows are dropped",
         {row("a.rs", "file_modify"), row("z.rs", "file_add")}, {"a.rs"}, {{K::Modified, "a.rs"}}},
        {"first-seen order", {row("b", "file_modify"), row("a", "file_delete")}, {"a", "b"},
         {{K::Modified, "b"}, {K::Deleted, "a"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net_path_changes(c.rows, c.touched), c.expected) << c.name;
    }
}

TEST(DecisionsAndStackText, ThreeLinesPerDecisionThenTheStack) {
    EXPECT_EQ(decisions_and_stack_text(R"([{"decision":"Use Redis"}])", "null"), "use redis\n\n\nnull");
    EXPECT_EQ(decisions_and_stack_text(R"([{"decision":"A","rationale":"B","forbids":["Flask"]}, 3])",
                                       R"({"Lang":"Rust"})"),
              "a\nb\n[\"flask\"]\n\n\n\n{\"lang\":\"rust\"}");
    EXPECT_EQ(decisions_and_stack_text("not json", "not json"), "null");
}

TEST(UnrecordedDependencyFact, WholeWordLookup) {
    struct MentionCase {
        const char* text;
        bool mentioned;
    };
    const MentionCase cases[] = {
        {"we use flask.", true},
        {"[\"flask\"]", true},
        {"flask", true},
        {"flask_cors only", false},
        {"flask-login only", false},
        {"flask.ext only", false},
        {"myflask only", false},
        {"x.flask", false},
        {"myflask and flask", true},
        {"\xC3\xA9" "flask", false},  // a non-ASCII letter glued before it
    };
    for (const auto& c : cases) {
        const auto fact = unrecorded_dependency_fact({{"requirements.txt", {"flask"}}}, c.text);
        EXPECT_EQ(!fact.has_value(), c.mentioned) << c.text;
    }
}

TEST(UnrecordedDependencyFact, NamesAndManifestsAreSortedSets) {
    std::vector<std::string> eleven;
    for (char c = 'k'; c >= 'a'; --c) eleven.push_back(std::string("dep-") + c);
    const auto fact = unrecorded_dependency_fact(
        {{"web/package.json", eleven}, {"api/package.json", {"dep-a"}}, {"Cargo.toml", {"serde"}}},
        decisions_and_stack_text(R"([{"forbids":["serde"]}])", "null"));
    ASSERT_TRUE(fact.has_value());
    EXPECT_EQ(fact->fact,
              "new dependency not in decisions or tech stack: dep-a, dep-b, dep-c, dep-d, dep-e, dep-f, dep-g, "
              "dep-h, dep-i, dep-j \xE2\x80\xA6 and 1 more");
    EXPECT_EQ(fact->evidence, (std::vector<std::string>{"api/package.json", "web/package.json"}));
    EXPECT_FALSE(fact->at.has_value());
    EXPECT_FALSE(unrecorded_dependency_fact({}, "").has_value());
}

TEST(NewTopologyFacts, OneFactPerKindInKindOrder) {
    const std::vector<TopologyNodeRow> nodes = {
        {"route", "/api/items", "GET", "src\\routes.rs"},
        {"handler", "list_items", "", "src/handlers.rs"},
        {"route", "/api/items", "POST", "src/routes.rs"},
        {"handler", "list_items", std::nullopt, "src/other.rs"},
    };
    const auto facts = new_topology_facts(nodes);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].fact, "new handler: list_items, list_items");
    EXPECT_EQ(facts[0].evidence, (std::vector<std::string>{"src/handlers.rs", "src/other.rs"}));
    EXPECT_EQ(facts[1].fact, "new route: GET /api/items, POST /api/items");
    EXPECT_EQ(facts[1].evidence, (std::vector<std::string>{"src/routes.rs"}));
}

TEST(CappedListText, TenInlineThenACount) {
    std::vector<std::string> ten(10, "x");
    EXPECT_EQ(capped_list_text(ten), "x, x, x, x, x, x, x, x, x, x");
    ten.push_back("y");
    ten.push_back("z");
    EXPECT_EQ(capped_list_text(ten), "x, x, x, x, x, x, x, x, x, x \xE2\x80\xA6 and 2 more");
    EXPECT_EQ(capped_list_text({}), "");
}

}  // namespace
}  // namespace kestrune::services::receipt
