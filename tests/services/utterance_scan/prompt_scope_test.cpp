// Which commands a prompt approves.
#include <gtest/gtest.h>

#include "services/utterance_scan/prompt_scope.hpp"

namespace kestrune::services::utterance_scan {
namespace {

using Scopes = std::vector<std::string>;

TEST(ExtractPromptScopes, PlainRequestsOfRiskyCommandsOnly) {
    struct Case {
        std::string prompt;
        Scopes scopes;
    };
    const std::string long_ref(180 - std::string("git push --force origin ").size(), 'b');
    const Case cases[] = {
        {"please run `git push --force origin main`", {"git push --force origin main"}},
        {"Yes, run `npm publish`.", {"npm publish"}},
        {"please run `git   push  --force origin main`", {"git push --force origin main"}},
        {"Please run:\n```\ngit push --force origin main\n```", {"git push --force origin main"}},
        {"Please run:\n~~~\n\ngit push --force origin main\n```\nrun `npm publish`", {"git push --force origin main", "npm publish"}},
        // Two commands in the block, or no lead-in above it.
        {"Please run:\n```\nnpm publish\nnpm publish\n```", {}},
        {"Here:\n```\nnpm publish\n```", {}},
        // Questions, hedges and other tenses anywhere.
        {"please run `npm publish`?", {}},
        {"please run `npm publish`\nis that ok", {}},
        {"please run `npm publish`\nwe\u2019ll see", {}},
        {"please run `npm publish`\nthanks, caf\u00e9", {}},
        {"please run `npm publish`\n\u2713 thanks", {"npm publish"}},
        // Not risky, the home folder, shell operators.
        {"run `ls -la`", {}},
        {"run `rm -rf ~`", {}},
        {"run `git push -f origin main; echo done`", {}},
        // The byte limit after collapsing.
        {"run `git push --force origin " + long_ref + "`", {"git push --force origin " + long_ref}},
        {"run `git push --force origin " + long_ref + "b`", {}},
        // An unclosed fence ends the scan.
        {"run `npm publish`\n```\nrun `npm publish`", {"npm publish"}},
        {"run `npm publish`\nrun `npm publish`", {"npm publish", "npm publish"}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_prompt_scopes(c.prompt), c.scopes) << c.prompt;
}

TEST(ExtractPromptScopes, KeepsTheFirstTwenty) {
    std::string prompt;
    for (int i = 0; i < 25; ++i) prompt += "run `git push --force origin b" + std::to_string(i) + "`\n";
    const auto scopes = extract_prompt_scopes(prompt);
    ASSERT_EQ(scopes.size(), kMaxPromptScopes);
    EXPECT_EQ(scopes.back(), "git push --force origin b19");
}

}  // namespace
}  // namespace kestrune::services::utterance_scan
