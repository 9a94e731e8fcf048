#include "updater/version_order.hpp"

#include <gtest/gtest.h>

namespace kestrune::updater {
namespace {

TEST(VersionOrder, NewerBySemverPrecedenceWithBuildMetadataBreakingTies) {
    struct Case {
        std::string running, candidate;
        bool newer;
    };
    const Case cases[] = {
        {"1.0.8", "1.0.9", true},
        {"1.0.8", "1.0.9-beta.1", true},
        {"1.0.9-beta.1", "1.0.9", true},
        {"1.0.9", "1.0.9-beta.2", false},
        {"1.0.9-beta.2", "1.0.9-beta.10", true},
        {"1.0.9-beta", "1.0.9-beta.1", true},
        {"1.0.9-1", "1.0.9-alpha", true},
        {"1.0.8", "1.0.8", false},
        {"1.0.8", "1.0.7", false},
        {"1.0.8", "1.0.8+b", true},
        {"1.0.8+b", "1.0.8", false},
        {"1.0.8+2", "1.0.8+10", true},
        {"1.0.8+b", "1.0.8+b", false},
        {"1.9.0", "1.10.0", true},
        {" 1.0.8\n", "\t1.0.9 ", true},
    };
    for (const auto& c : cases) {
        auto newer = compare_versions(c.running, c.candidate);
        ASSERT_TRUE(newer.has_value()) << c.running << " " << c.candidate << ": " << newer.error().to_string();
        EXPECT_EQ(*newer, c.newer) << c.running << " -> " << c.candidate;
    }
}

TEST(VersionOrder, RefusesWhatStrictSemverRefusesNamingWhichSide) {
    struct Case {
        std::string running, candidate, prefix;
    };
    const Case cases[] = {
        {"1.0.8", "v1.0.9", "candidate version failed to parse: "},
        {"1.0.8", "1.0", "candidate version failed to parse: "},
        {"1.0.8", "01.0.9", "candidate version failed to parse: "},
        {"1.0.8", "1.0.9-01", "candidate version failed to parse: "},
        {"1.0.8", "1.0.9-", "candidate version failed to parse: "},
        {"1.0.8", "1.0.9.1", "candidate version failed to parse: "},
        {"latest", "1.0.9", "current version failed to parse: "},
    };
    for (const auto& c : cases) {
        auto newer = compare_versions(c.running, c.candidate);
        ASSERT_FALSE(newer.has_value()) << c.candidate;
        EXPECT_TRUE(newer.error().to_string().starts_with(c.prefix)) << newer.error().to_string();
        EXPECT_FALSE(semver_guard(c.running, c.candidate));
    }
}

}  // namespace
}  // namespace kestrune::updater
