// Agent-artifact paths: validating configured paths, the built-in list and the matcher.
#include "services/monitor/agent_artifacts.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace kestrune::services::monitor {
namespace {

using Paths = std::vector<std::string>;

TEST(ValidateAgentArtifactPaths, RefusalsNameTheFirstBadPath) {
    struct Case {
        Paths paths;
        const char* error;
    };
    const Case cases[] = {
        {{""}, "agent-artifact paths must not be empty"},
        {{"   "}, "agent-artifact paths must not be empty"},
        {{"./"}, "agent-artifact path ignores every file: ./"},
        {{"C:/x"}, "agent-artifact path must be relative to the repo root: C:/x"},
        {{"/x"}, "agent-artifact path must be relative to the repo root: /x"},
        {{"\\\\server\\share"}, "agent-artifact path must be relative to the repo root: //server/share"},
        {{"a/../b"}, "agent-artifact path must not contain '..': a/../b"},
        {{".."}, "agent-artifact path must not contain '..': .."},
        {{"*"}, "agent-artifact path ignores every file: *"},
        {{"**"}, "agent-artifact path ignores every file: **"},
        {{"**/*"}, "agent-artifact path ignores every file: **/*"},
        {{"."}, "agent-artifact path ignores every file: ."},
        {{"**/*.*"}, "agent-artifact path ignores every file: **/*.*"},
        {{"[abc*"}, "invalid glob [abc*: error parsing glob '[abc*': unclosed character class; missing ']'"},
        {{"ok/", "/bad", "../worse"}, "agent-artifact path must be relative to the repo root: /bad"},
    };
    for (const auto& c : cases) {
        // front() needs a list with at least one path, so a new case must not have an empty list.
        SCOPED_TRACE(c.paths.front());
        const auto result = validate_agent_artifact_paths(c.paths);
        // This must stop the test when it fails, since the lines below read the error of the
        // result.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), c.error);
        EXPECT_EQ(result.error().kind(), AppError::Kind::Invalid);
    }
}

TEST(ValidateAgentArtifactPaths, AcceptedPathsAreNormalisedAndKeptOnce) {
    // Spaces at the ends and a leading "./" are removed and backslashes become slashes, so the
    // first path turns into docs/notes/. The third then equals the second and is dropped, which
    // leaves five of six. "a/..b" passes because only a whole ".." segment is refused, and "[abc"
    // because it has no wildcard and is not parsed as a glob.
    const auto result = validate_agent_artifact_paths(Paths{"  ./docs\\notes/ ", "docs/", "docs\\", "a/..b", "*.md", "[abc"});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (Paths{"docs/notes/", "docs/", "a/..b", "*.md", "[abc"}));
}

TEST(ValidateAgentArtifactPaths, CountAndLengthLimits) {
    Paths many(200);
    // The names p0 to p199 all differ, so dropping duplicates cannot bring the count below the
    // limit.
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = "p" + std::to_string(i);
    EXPECT_TRUE(validate_agent_artifact_paths(many).has_value());
    many.push_back("one-more");
    EXPECT_EQ(validate_agent_artifact_paths(many).error().to_string(), "at most 200 agent-artifact paths are allowed");

    std::string wide;
    // The letter takes two bytes in UTF-8, so this path has 512 characters but 1024 bytes; a limit
    // on bytes would refuse it.
    for (int i = 0; i < 512; ++i) wide += "é";  // characters, not bytes, count
    EXPECT_TRUE(validate_agent_artifact_paths(Paths{wide}).has_value());
    EXPECT_EQ(validate_agent_artifact_paths(Paths{wide + "é"}).error().to_string(), "agent-artifact paths must be at most 512 characters");
}

TEST(AgentArtifactMatcher, BuiltInsConfiguredLiteralsAndGlobs) {
    // Pins the size of the built-in list, so adding or removing an entry means changing this
    // number too.
    EXPECT_EQ(builtin_agent_artifact_paths().size(), 16u);
    struct Case {
        Paths configured;
        const char* path;
        bool artifact;
    };
    const Case cases[] = {
        {{}, ".claude/tasks/1.json", true},
        {{}, ".claude/tasks/t.json", true},
        {{}, ".cursor/agents/a.md", true},
        {{}, ".worktrees", true},
        {{}, ".worktrees/x/y", true},
        {{}, ".CLAUDE/Settings.json", true},
        {{}, ".claude/CLAUDE.md", false},
        {{}, "src/m.c", false},
        {{}, "./.claude/tasks/1.json", false},  // a leading "./" is not removed for the built-ins
        {{".claude/"}, ".claude/CLAUDE.md", false},
        {{"**/*.md"}, ".claude/CLAUDE.md", false},
        {{"**/*.md"}, "./.claude/claude.MD", false},
        {{"Scratch"}, "scratch", true},
        {{"Scratch"}, "scratch/a.txt", true},
        {{"Scratch"}, "scratchpad.txt", false},
        {{"**/*.LOG"}, "logs/a.log", true},
        {{"docs/*.md"}, "docs/sub/x.md", true},  // artifact globs cross `/`
        {{"[abc*"}, "[abcdef", false},  // left out of the matcher
        {{"tmp/"}, "tmp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with " + (c.configured.empty() ? "nothing" : c.configured.front()));
        const auto matcher = build_agent_artifact_matcher(c.configured);
        EXPECT_EQ(is_agent_artifact(matcher, c.path), c.artifact);
    }
}

TEST(AgentArtifactMatcher, AnInvalidGlobIsSkippedWithADebugRecord) {
    // The capture has to exist before the matcher is built, because the record is written during
    // the build.
    logging::Capture capture;
    const auto matcher = build_agent_artifact_matcher(Paths{"[abc*", "keep/"});
    EXPECT_TRUE(matcher.globs.empty());
    // The matcher adds .worktrees/ after the configured literals by itself. The bad glob appears
    // in neither list, and the valid path beside it is kept.
    EXPECT_EQ(matcher.literals, (Paths{"keep/", ".worktrees/"}));
    EXPECT_EQ(capture.find("skipping invalid agent-artifact glob").size(), 1u);
}

TEST(IsAgentArtifactPath, LiteralsAreNormalisedButGlobsNeverMatch) {
    EXPECT_TRUE(is_agent_artifact_path(" Notes/a.txt ", Paths{"./notes/"}));
    // The same pattern given to build_agent_artifact_matcher would be a glob; this function
    // compares literals only, so the star has no special meaning here.
    EXPECT_FALSE(is_agent_artifact_path("notes/a.txt", Paths{"notes/*"}));
    // Neither "./" nor "/" leaves a name to compare. Treated as an empty prefix, they would match
    // every path.
    EXPECT_FALSE(is_agent_artifact_path("anything", Paths{"./", "/"}));
}

}  // namespace
}  // namespace kestrune::services::monitor
