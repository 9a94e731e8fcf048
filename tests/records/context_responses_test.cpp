/*
 * Compares the exact JSON text that `to_json` gives for context answers, so member order, null
 * forms and number spelling are part of what is fixed. The tests go from the parts to the whole:
 * resolved nodes, the two project map shapes and the score of a suggested start come first, and
 * the agent map then combines a map, starts and staleness in one object. Cases are built by
 * aggregate initialisation in field order, so moving a field in a record shifts the values here.
 */
#include "api/records/context_responses.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

// Embedded nodes go out as raw JSON objects, not as quoted strings, so they have to be complete
// JSON beforehand.
TEST(ContextResponsesTest, ResolvedContextEmbedsNodesPerType) {
    EXPECT_EQ(to_json(ResolvedContext{}), R"({"rules":[],"specs":[],"standards":[]})");
    // The middle list stays empty between two filled ones to show that its key is still written,
    // as [].
    const ResolvedContext resolved{{EmbeddedJson{R"({"id":"r1"})"}, EmbeddedJson{R"({"id":"r2"})"}},
                                   {},
                                   {EmbeddedJson{R"({"id":"s1"})"}}};
    EXPECT_EQ(to_json(resolved), R"({"rules":[{"id":"r1"},{"id":"r2"}],"specs":[],"standards":[{"id":"s1"}]})");
}

// The alternative held by the map picks the mode word and the list's key: `entries` for full,
// `groups` for grouped. The `&` in a filter is written unescaped.
TEST(ContextResponsesTest, ProjectMapWritesItsModeBeforeTheList) {
    const struct {
        ProjectMap map;
        std::string json;
    } cases[] = {
        {ProjectMapFull{}, R"({"mode":"full","entries":[]})"},
        {ProjectMapGrouped{}, R"({"mode":"grouped","groups":[]})"},
        {ProjectMapFull{{{"n1", "Auth", "spec", "feature", std::nullopt, 120, "2024-05-01T10:00:00.000Z"},
                         {"n2", "Style", "rule", "project", "be brief", 0, "2024-05-02T10:00:00.000Z"}}},
         R"({"mode":"full","entries":[)"
         R"({"id":"n1","name":"Auth","kind":"spec","scope_level":"feature","summary":null,"approx_tokens":120,)"
         R"("updated_at":"2024-05-01T10:00:00.000Z"},)"
         R"({"id":"n2","name":"Style","kind":"rule","scope_level":"project","summary":"be brief","approx_tokens":0,)"
         R"("updated_at":"2024-05-02T10:00:00.000Z"}]})"},
        {ProjectMapGrouped{{{"spec", "feature", 14, "kind=spec&scope_level=feature"}}},
         R"({"mode":"grouped","groups":[{"kind":"spec","scope_level":"feature","count":14,)"
         R"("filter":"kind=spec&scope_level=feature"}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.map), c.json);
}

// An absent score, NaN and infinity give the same null, since JSON has no spelling for the last
// two, and a client cannot tell them apart. Whole values keep their fraction, 1.0 and not 1.
TEST(ContextResponsesTest, SuggestedStartScoreForms) {
    const struct {
        std::optional<double> score;
        const char* text;
    } cases[] = {
        {std::nullopt, "null"},
        {1.0, "1.0"},
        {0.0, "0.0"},
        {0.7350000000000001, "0.7350000000000001"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        // The score is the last member, so the expected text is a fixed prefix followed by the
        // case's text and a brace.
        const SuggestedStart start{"t1", "code", "function", "main", std::nullopt, c.score};
        std::string expected = R"({"id":"t1","graph":"code","kind":"function","name":"main","summary":null,"score":)";
        expected.append(c.text).append("}");
        EXPECT_EQ(to_json(start), expected);
    }
}

TEST(ContextResponsesTest, AgentMapWithEveryMember) {
    // A default staleness still writes its five members, with null for the unknown date and age.
    const AgentMap empty{ProjectMapFull{}, {}, IndexStaleness{}, std::nullopt, 0};
    EXPECT_EQ(to_json(empty),
              R"({"project_map":{"mode":"full","entries":[]},"suggested_starts":[],)"
              R"("staleness":{"index_as_of":null,"index_age_days":null,"pending_changes":0,"stale":false,"reasons":[]},)"
              R"("warning":null,"hidden_count":0})");

    const AgentMap stale{
        ProjectMapGrouped{{{"rule", "project", 2, "kind=rule&scope_level=project"}}},
        {{"n1", "spec", "spec", "Auth", "login flow", 0.5}},
        IndexStaleness{"2024-04-01T00:00:00.000Z", 31, 12, true, {"index older than 7 days"}},
        "The context index is stale.",
        3};
    EXPECT_EQ(to_json(stale),
              R"({"project_map":{"mode":"grouped","groups":[{"kind":"rule","scope_level":"project","count":2,)"
              R"("filter":"kind=rule&scope_level=project"}]},)"
              R"("suggested_starts":[{"id":"n1","graph":"spec","kind":"spec","name":"Auth","summary":"login flow",)"
              R"("score":0.5}],)"
              R"("staleness":{"index_as_of":"2024-04-01T00:00:00.000Z","index_age_days":31,"pending_changes":12,)"
              R"("stale":true,"reasons":["index older than 7 days"]},)"
              R"("warning":"The context index is stale.","hidden_count":3})");
}

}  // namespace
}  // namespace kestrune::api::records
