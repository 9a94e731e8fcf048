// The CI stage: which pipeline files become "ci" items, the service each names, and what a
// preview may keep.
#include "services/scan/ci_stage.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "services/scan/scan_stages.hpp"
#include "support/temp_folder.hpp"
#include "services/scan/stored_items.hpp"

namespace kestrune::services::scan::ci_stage_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;

const std::string kAwsKey = "AKIA" + std::string("ABCDEFGHIJ234567");

std::vector<ScanItem> scan_ci(const fs::path& root, const IgnoredNames& ignored = {},
                              const std::vector<std::string>& extra = {}) {
    std::vector<ScanItem> items;
    EXPECT_TRUE(scan_ci_workflows(root, ignored, extra, items).has_value());
    stored::as_stored(items);
    std::sort(items.begin(), items.end(),
              [](const ScanItem& a, const ScanItem& b) { return a.source_path < b.source_path; });
    return items;
}

std::vector<std::string> titles_of(const std::vector<ScanItem>& items) {
    std::vector<std::string> titles;
    for (const auto& item : items) titles.push_back(item.title);
    return titles;
}

TEST(CiProvider, FollowsThePathsPrefixAndLength) {
    const struct {
        std::string_view path;
        std::string_view provider;
    } cases[] = {
        {".github/workflows/build.yml", "github"},
        {".GitHub/Workflows/Build.yml", "github"},
        {".gitlab-ci.yml", "gitlab"},
        {".GITLAB-CI.YAML", "gitlab"},
        {".travis.yml", "travis"},
        {"JENKINSFILE", "jenkins"},
        {"Jenkinsfile", "jenkins"},
        {"azure-pipelines.yml", "azure"},
        {"azure-pipelines.yaml", "azure"},
        {"bitbucket-pipelines.yaml", "bitbucket"},
        {".drone.yml", "drone"},
        {".circleci/config.yml", "circleci"},
        {".buildkite/pipeline.yaml", "buildkite"},
        {".Buildkite/Pipeline.yml", "buildkite"},
        {"short.yml", "ci"},          // under 10 bytes
        {"abcdefghij", "ci"},          // 10 bytes, not .drone.yml
        {"abcdefghijk", "ci"},         // 11 bytes, neither travis nor jenkins
        {"somewhere/else.yml", "ci"},  // long, no known prefix
    };
    for (const auto& c : cases) EXPECT_EQ(ci_provider_for_path(c.path), c.provider) << c.path;
}

TEST(ScanCiWorkflows, FindsRootNestedAndWorkflowFilesIgnoringAsciiCase) {
    const kestrune::testing::TempFolder root("scanci");
    write_text(root / "JENKINSFILE", "pipeline {}");
    write_text(root / ".travis.yml", "language: cpp");
    write_text(root / ".circleci" / "config.yml", "version: 2.1");
    write_text(root / ".BUILDKITE" / "pipeline.yaml", "steps: []");
    write_text(root / ".GitHub" / "Workflows" / "Build.yml", "on: push");
    write_text(root / ".GitHub" / "Workflows" / "release.yaml", "on: tag");
    // Not workflow files: wrong or upper-case extension, a subfolder, a folder named like a file.
    write_text(root / ".GitHub" / "Workflows" / "notes.txt");
    write_text(root / ".GitHub" / "Workflows" / "CI.YML");
    write_text(root / ".GitHub" / "Workflows" / "nested" / "x.yml");
    fs::create_directories(root / ".GitHub" / "Workflows" / "dir.yml");
    fs::create_directories(root / ".drone.yml");
    write_text(root / "sub" / ".travis.yml");

    const auto items = scan_ci(root.path());
    EXPECT_EQ(titles_of(items), (std::vector<std::string>{
                                    "CI (buildkite) — pipeline.yaml",
                                    "CI (github) — Build.yml",
                                    "CI (github) — release.yaml",
                                    "CI (circleci) — config.yml",
                                    "CI (travis) — .travis.yml",
                                    "CI (jenkins) — JENKINSFILE",
                                }));
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[1].source_path, ".GitHub/Workflows/Build.yml");
    EXPECT_EQ(items[1].category, "ci");
    EXPECT_EQ(items[1].confidence, 1.0);
    EXPECT_EQ(items[1].content, R"({"file":".GitHub/Workflows/Build.yml","preview":"on: push","vendor":"github"})");
}

TEST(ScanCiWorkflows, SkipsIgnoredArtefactAndLinkedFiles) {
    const kestrune::testing::TempFolder root("scanci");
    const kestrune::testing::TempFolder outside("scanciout");
    write_text(root / ".circleci" / "config.yml");
    write_text(root / ".buildkite" / "pipeline.yml");
    write_text(root / ".github" / "workflows" / "ci.yml");
    write_text(outside / "ci.yml", "on: push");
    fs::create_symlink(outside / "ci.yml", root / ".github" / "workflows" / "linked.yml");
    fs::create_symlink(outside / "ci.yml", root / ".gitlab-ci.yml");

    const auto items = scan_ci(root.path(), {".circleci"}, {".buildkite/"});
    EXPECT_EQ(titles_of(items), (std::vector<std::string>{"CI (github) — ci.yml"}));
}

TEST(ScanCiWorkflows, PreviewsAreCappedAndScrubbedAndSecretFilesKeepNoText) {
    const kestrune::testing::TempFolder root("scanci");
    write_text(root / ".gitlab-ci.yml", "variables:\n  AWS_KEY: " + kAwsKey + "\n");
    write_text(root / ".github" / "workflows" / "secrets.yml", "token: plain-value");
    write_text(root / ".github" / "workflows" / "long.yml", std::string(5000, 'x'));

    const auto items = scan_ci(root.path());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].source_path, ".github/workflows/long.yml");
    EXPECT_EQ(items[0].content, R"({"file":".github/workflows/long.yml","preview":")" + std::string(4000, 'x') +
                                    R"(","vendor":"github"})");
    EXPECT_EQ(items[1].content, R"({"file":".github/workflows/secrets.yml","preview":"","vendor":"github"})");
    EXPECT_EQ(items[2].source_path, ".gitlab-ci.yml");
    EXPECT_EQ(items[2].content.find(kAwsKey), std::string::npos);
    EXPECT_NE(items[2].content.find("[REDACTED:aws_access_key]"), std::string::npos);
}

TEST(ScanCiWorkflows, LogsItsStageEventOnAnEmptyRoot) {
    const kestrune::testing::TempFolder root("scanci");
    const logging::Capture capture;
    EXPECT_TRUE(scan_ci(root.path()).empty());
    const auto records = capture.find("scan stage complete");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Info);
    EXPECT_EQ(records[0].target, "kestrune_lib::services::project_scanner::stages_extended::ci");
    const auto* stage = logging::find_field(records[0], "stage");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(std::get<std::string>(*stage), "ci_workflows");
}

}  // namespace
}  // namespace kestrune::services::scan::ci_stage_test
