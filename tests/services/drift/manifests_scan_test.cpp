// Picking the dependency manifests out of a project walk: which, in what order, how many.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "services/drift/manifests_scan.hpp"

namespace kestrune::services::drift {
namespace {

// Passes literal path lists to discover_dependency_manifests and compares the exact list that
// comes back. File names must match exactly, so Package.json and requirements-dev.txt drop out,
// shallower paths come first and byte order settles ties.
TEST(ManifestDiscovery, ShallowestFirstThenByBytes) {
    const std::vector<std::string> walked = {
        "services/api/requirements.txt", "src/main.rs", "web/package.json", "Package.json", "requirements-dev.txt",
        "Cargo.toml", "a\\b\\build.gradle", "B/pyproject.toml", "package.json"};
    // A backslash counts as a separator for depth, so a\b\build.gradle ranks two folders deep
    // beside services/api/requirements.txt, yet it is returned as spelled.
    EXPECT_EQ(discover_dependency_manifests(walked),
              (std::vector<std::string>{"Cargo.toml", "package.json", "B/pyproject.toml", "web/package.json",
                                        "a\\b\\build.gradle", "services/api/requirements.txt"}));
}

TEST(ManifestDiscovery, KeepsTheFirstHundred) {
    std::vector<std::string> walked;
    // 150 manifests: 60 one folder deep, 90 two deep, listed deepest first.
    for (int i = 0; i < 90; ++i) walked.push_back(fmt::format("deep/d{:02}/package.json", i));
    for (int i = 59; i >= 0; --i) walked.push_back(fmt::format("m{:02}/Cargo.toml", i));
    const auto found = discover_dependency_manifests(walked);
    // The cap is applied after sorting: the 60 shallow paths, though walked last, stay and leave
    // room for 40 deep ones, d00 to d39.
    ASSERT_EQ(found.size(), 100u);
    EXPECT_EQ(found.front(), "m00/Cargo.toml");
    EXPECT_EQ(found[59], "m59/Cargo.toml");
    EXPECT_EQ(found[60], "deep/d00/package.json");
    EXPECT_EQ(found.back(), "deep/d39/package.json");
    EXPECT_TRUE(discover_dependency_manifests({}).empty());
}

}  // namespace
}  // namespace kestrune::services::drift
