// Changed-path categories: the first rule that holds decides.
#include <gtest/gtest.h>

#include "services/receipt/path_category.hpp"

namespace kestrune::services::receipt {
namespace {

// An empty expected value means that no rule holds and the path has no category.
struct CategoryCase {
    const char* path;
    std::optional<PathCategory> expected;
};

// Rows that satisfy two rules fix the order of the rules, so reordering them breaks this test.
// Other rows mark the edges: .github must be a whole folder name, at any depth, so x.github does
// not count; docker-compose counts with .yml but not with .json; and upper-case SETTINGS.YML is
// still config.
TEST(PathCategory, FirstMatchingRuleDecides) {
    const CategoryCase cases[] = {
        {"Cargo.lock", PathCategory::Lockfile},
        {"web/yarn.lock", PathCategory::Lockfile},
        {"backend\\Gemfile.lock", PathCategory::Lockfile},
        {"pnpm-lock.yaml", PathCategory::Lockfile},  // a lockfile, not config
        {"Cargo.toml", PathCategory::Manifest},
        {".github/package.json", PathCategory::Manifest},  // the manifest rule comes before ci
        {"build.gradle", std::nullopt},
        {".github/workflows/build.yml", PathCategory::Ci},
        {"tools/.github/CODEOWNERS", PathCategory::Ci},
        {"x.github/notes.txt", std::nullopt},
        {"ci.yml", PathCategory::Ci},
        {"sub/.gitlab-ci.yml", PathCategory::Ci},
        {"docs/migration-guide.md", PathCategory::Migration},
        {"db/migrations/0001.yaml", PathCategory::Migration},  // migration before config
        {"Dockerfile.prod", PathCategory::Container},
        {"deploy/docker-compose.override.yml", PathCategory::Container},
        {"docker-compose.json", std::nullopt},
        {"settings.yaml", PathCategory::Config},
        {".yml", PathCategory::Config},
        {"SETTINGS.YML", PathCategory::Config},
        {"src/main.rs", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_category(c.path), c.expected) << c.path;
    }
}

// The texts are spelled out rather than derived from the enumerators, so a renamed enumerator
// cannot silently change what is written.
TEST(PathCategory, WireTexts) {
    EXPECT_EQ(path_category_text(PathCategory::Config), "config");
    EXPECT_EQ(path_category_text(PathCategory::Lockfile), "lockfile");
    EXPECT_EQ(path_category_text(PathCategory::Ci), "ci");
}

}  // namespace
}  // namespace kestrune::services::receipt
