// Reading the manifest's agent hint: exact tags only, with the reader's messages and positions.
#include "api/records/adapter_hint_form.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

// One input with exactly one expected outcome: a set hint means the read must succeed, and error
// is then left empty and not compared.
struct HintCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold just letters,
    // digits and underscores, or GoogleTest rejects the suite.
    const char* name;
    const char* input;
    std::optional<AdapterHint> hint;  // when read
    const char* error;                // otherwise
};

class AdapterHintForm : public ::testing::TestWithParam<HintCase> {};

TEST_P(AdapterHintForm, ReadsExactTagsOnly) {
    util::json::Parser parser(GetParam().input);
    // The second argument is the path put before each expected message; the reader is handed a
    // bare value and could not know where it sits in the manifest.
    auto hint = adapter_hint_from_json(parser, "projects[0].adapter_hint");
    if (GetParam().hint) {
        ASSERT_TRUE(hint) << hint.error().message;
        EXPECT_EQ(*hint, *GetParam().hint);
    } else {
        ASSERT_FALSE(hint);
        EXPECT_EQ(hint.error().message, GetParam().error);
    }
}

// Blanks before the opening quote are skipped, but blanks inside the quotes belong to the tag and
// make it unknown. An unknown tag is placed at its closing quote, so "Cursor" ends at column 8 and
// " cursor" at column 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterHintForm,
    ::testing::Values(
        HintCase{"claude_code", R"("claude-code")", AdapterHint::ClaudeCode, ""},
        HintCase{"gemini", R"( "gemini")", AdapterHint::Gemini, ""},
        HintCase{"generic_mcp", R"("generic-mcp")", AdapterHint::GenericMcp, ""},
        HintCase{"other_case", R"("Cursor")", std::nullopt,
             "projects[0].adapter_hint: unknown variant `Cursor`, expected one of `claude-code`, `cursor`, `codex`, "
             "`opencode`, `antigravity`, `copilot`, `gemini`, `generic-mcp` at line 1 column 8"},
        HintCase{"leading_blank", R"(" cursor")", std::nullopt,
             "projects[0].adapter_hint: unknown variant ` cursor`, expected one of `claude-code`, `cursor`, `codex`, "
             "`opencode`, `antigravity`, `copilot`, `gemini`, `generic-mcp` at line 1 column 9"},
        HintCase{"number", "1", std::nullopt,
             "projects[0].adapter_hint: invalid type: integer `1`, expected variant identifier at line 1 column 1"},
        HintCase{"null", "null", std::nullopt,
             "projects[0].adapter_hint: invalid type: null, expected variant identifier at line 1 column 4"},
        HintCase{"end_of_input", "  ", std::nullopt,
             "projects[0].adapter_hint: EOF while parsing a value at line 1 column 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The required reader refuses null, as the table above shows; this one succeeds with an empty
// optional. Being a plain TEST, it is registered without the Cases/ prefix, so a filter on
// AdapterHintForm.* runs this test and not the table.
TEST(AdapterHintForm, OptionalReadTakesNullAsNoHint) {
    util::json::Parser null_parser("null");
    auto none = read_optional_adapter_hint(null_parser, "adapter_hint");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    util::json::Parser hint_parser(R"("copilot")");
    auto some = read_optional_adapter_hint(hint_parser, "adapter_hint");
    ASSERT_TRUE(some);
    EXPECT_EQ(*some, AdapterHint::Copilot);

    // Being optional excuses null, not a wrong tag, which still fails as a Shape error.
    util::json::Parser bad_parser(R"("windsurf")");
    auto bad = read_optional_adapter_hint(bad_parser, "adapter_hint");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, util::json::ReadFailure::Kind::Shape);
}

}  // namespace
}  // namespace kestrune::api::records
