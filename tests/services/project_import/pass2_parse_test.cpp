// The second pass's answers parsed into import items: defaults, exact failure texts, the doc
// category mapping and the compact content of each item.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/pass2/pass2_parse.hpp"

namespace kestrune::services::pass2 {
namespace {

using nlohmann::json;

std::vector<Pass2Item> parsed(std::string_view category, const char* answer) {
    auto items = parse_pass2_response(category, json::parse(answer));
    EXPECT_TRUE(items.has_value()) << answer;
    return items ? *items : std::vector<Pass2Item>{};
}

TEST(Pass2ParseTest, AnswersBecomeItemsWithTheirDefaults) {
    EXPECT_EQ(parsed("spec", R"({"purpose":"Billing service","confidence":85})"),
              (std::vector<Pass2Item>{{"spec", "unknown", "Spec: unknown",
                                       R"({"dependencies":[],"module_name":"unknown","public_api":[],"purpose":"Billing service"})",
                                       85.0}}));
    EXPECT_EQ(parsed("spec", R"({"purpose":"p","module_name":"billing","public_api":null,"dependencies":"x","confidence":1})"),
              (std::vector<Pass2Item>{{"spec", "billing", "Spec: billing",
                                       R"({"dependencies":"x","module_name":"billing","public_api":null,"purpose":"p"})", 1.0}}));
    const std::pair<const char*, const char*> doc_categories[] = {
        {R"({"summary":"s","classification":"architecture"})", "architecture"},
        {R"({"summary":"s","classification":"Spec"})", "doc"},
        {R"({"summary":"s","classification":"config"})", "config"},
        {R"({"summary":"s"})", "doc"},
    };
    for (const auto& [answer, category] : doc_categories) {
        const auto items = parsed("doc", answer);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].category, category) << answer;
        EXPECT_EQ(items[0].source_path, "");
        EXPECT_EQ(items[0].title, "Doc: ");
        EXPECT_EQ(items[0].confidence, 0.5);
    }
    EXPECT_EQ(parsed("doc", R"({"summary":"s","classification":"Spec","file_path":"a.md"})")[0].content,
              R"({"classification":"Spec","key_points":[],"summary":"s"})");
    EXPECT_TRUE(parsed("schema", R"({"edges":[]})").empty());
    EXPECT_EQ(parsed("SPEC", R"({"edges":[{"from":"a","to":"b"},{"from":"ä","to":"ö","kind":"uses","confidence":0.9}]})"),
              (std::vector<Pass2Item>{
                  {"relationship", "a -> b", "Edge: a -> b (unknown)", R"({"from":"a","kind":"unknown","to":"b"})", 0.5},
                  {"relationship", "ä -> ö", "Edge: ä -> ö (uses)", R"({"from":"ä","kind":"uses","to":"ö"})", 0.9}}));
    EXPECT_EQ(parsed("architecture", R"({"components":[{"name":"api","confidence":0.7}],"relationships":[3]})"),
              (std::vector<Pass2Item>{
                  {"architecture", "api", "Component: api", R"({"name":"api","role":"unknown"})", 0.7},
                  {"architecture", " -> ", "Relationship:  -> ", R"({"from":"","kind":"unknown","to":""})", 0.5}}));
}

TEST(Pass2ParseTest, AFaultyAnswerFailsWholeWithItsText) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"spec", R"({"purpose":3})", "spec response missing purpose"},
        {"spec", R"("{\"purpose\":\"p\"}")", "spec response missing purpose"},
        {"doc", R"({"classification":"doc"})", "doc response missing summary"},
        {"schema", R"({"edges":{}})", "missing edges array"},
        {"schema", R"({"edges":[{}]})", "edge missing from"},
        {"schema", R"({"edges":[{"from":"a","to":"b"},{"from":"a"}]})", "edge missing to"},
        {"architecture", R"([])", "missing components array"},
        {"architecture", R"({"components":[{"name":"a"},{"name":3}]})", "component missing name"},
    };
    for (const auto& [category, answer, text] : cases) {
        auto items = parse_pass2_response(category, json::parse(answer));
        ASSERT_FALSE(items.has_value()) << answer;
        EXPECT_EQ(items.error().to_string(), text);
    }
}

}  // namespace
}  // namespace kestrune::services::pass2
