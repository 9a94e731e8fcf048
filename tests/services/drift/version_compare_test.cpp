// Version comparison: pinned tech-stack versions against the versions manifests declare, and the
// SemVer versions and requirements underneath.
#include <gtest/gtest.h>

#include "services/drift/semver.hpp"
#include "services/drift/version_compare.hpp"

namespace kestrune::services::drift {
namespace {

// Runs versions_match over pairs of a pinned and a found version, then tests the helpers for
// padding, strict parsing, pre-release order and requirement syntax separately. The two sides are
// not interchangeable, since the pin may be a range that the found version has to satisfy. Texts
// that cannot be read as versions or requirements match when they are equal after trimming.
struct VersionPair {
    const char* pinned;
    const char* found;
    bool matches;
};

TEST(VersionCompare, PinnedAgainstFound) {
    // A partial version means different things by context: bare "1.2" is exactly 1.2.0, while
    // "=1.2" accepts 1.2.5 and ">1.2" starts at 1.3.0. A caret holds the leftmost non-zero part,
    // so ^0.2.3 stops before 0.3.0 and ^0.0.3 admits no other patch. A range takes a pre-release
    // only if it names one for the same three numbers itself, which is why "*" refuses 1.0.0-rc.1.
    // A found "*" satisfies the pin 1.0.
    const std::vector<VersionPair> pairs = {
        {"18", "18.2.0", false},  // a bare pin is exact: 18.0.0
        {"18", "18", true},
        {"18.x", "18.2.0", true},
        {"1.2.X", "1.2.7", true},
        {"1.2.x", "1.3.0", false},
        {"^18", "18.2.0", true},
        {"~1.2", "1.2.9", true},
        {"~1.2", "1.3.0", false},
        {"1.2", "1.2.0", true},
        {"18.2.0", "18.2", true},
        {"1.2.3", "1.2.3-beta", false},
        {"1.2.3", "1.2.3+build.5", false},  // exact pins compare build metadata
        {"1.2.3+build.5", "1.2.3+build.5", true},
        {"^1.2.3", "1.2.3+build.5", true},  // ranges ignore it
        {"^1.2.3", "1.3.0-beta.1", false},
        {"^1.3.0-alpha", "1.3.0-beta", true},
        {"^1.3.0-beta", "1.3.0-alpha", false},
        {"v1.2.3", "1.2.3", false},
        {"latest", "latest", true},
        {"latest", "1.0.0", false},
        {"1.0", "*", true},
        {"workspace:*", "workspace:*", true},
        {"workspace:^1.0", "1.0.0", false},
        {"github:user/repo", "github:user/repo", true},
        {"https://example.com/a.tgz", "https://example.com/b.tgz", false},
        {"file:../lib", " file:../lib ", true},
        {"31.1-jre", "31.1-jre", true},
        {" 2.0.0 ", "2.0.0", true},
        {">=1.0, <2.0", "1.9.9", true},
        {">=1.0, <2.0", "2.0.0", false},
        {">=1.0 <2.0", "1.5.0", false},  // no comma: not a requirement, compared as text
        {">=1.0 <2.0", ">=1.0 <2.0", true},
        {"*", "1.0.0", true},
        {"*", "1.0.0-rc.1", false},
        {"", "", true},
        {"", "1.0.0", false},
        {"1.0.0", "01.0.0", false},
        {">1.2", "1.3.0", true},
        {">1.2", "1.2.9", false},
        {"<=1.2", "1.2.9", true},
        {"^0.2.3", "0.2.9", true},
        {"^0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.4", false},
        {"^0.0", "0.0.9", true},
        {"^0.0", "0.1.0", false},
        {"=1.2", "1.2.5", true},
        {"1.*", "1.9.0", true},
        {"1.*.3", "1.2.3", false},
        {"^1.*", "1.0.0", true},
        {"1.2.3 - 2.0.0", "1.5.0", false},
    };
    for (const auto& pair : pairs) {
        EXPECT_EQ(versions_match(pair.pinned, pair.found), pair.matches)
            << "pinned \"" << pair.pinned << "\", found \"" << pair.found << "\"";
    }
}

TEST(VersionCompare, PadsToThreeParts) {
    // Padding goes by the number of dots, without parsing: "1-rc.1" already has one and so gains a
    // single ".0", and an empty string becomes ".0.0".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"18", "18.0.0"}, {"1.2", "1.2.0"}, {"1.2.3", "1.2.3"}, {"1.2.3.4", "1.2.3.4"}, {"", ".0.0"}, {"1-rc.1", "1-rc.1.0"}};
    for (const auto& [version, padded] : cases) EXPECT_EQ(pad_version(version), padded) << version;
}

TEST(SemVer, ParsesStrictVersions) {
    // Leading zeros are allowed in build metadata such as build.007, but not in numeric
    // pre-release parts, so 1.2.3-01 is refused below.
    EXPECT_EQ(parse_semver("1.2.3-alpha.1+build.007"), (SemVersion{1, 2, 3, "alpha.1", "build.007"}));
    EXPECT_EQ(parse_semver("0.0.0"), (SemVersion{0, 0, 0, "", ""}));
    EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, UINT64_MAX);
    // The value one above UINT64_MAX has to be refused, not wrapped round to 0.
    for (const char* bad : {"1.2", "v1.2.3", "1.2.3 ", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                            "1.2.3-a+b+c", "18446744073709551616.0.0", "1.2.3.4", ""}) {
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    }
}

TEST(SemVer, PreReleasePrecedence) {
    // Ascending, as in the Semantic Versioning 2.0.0 example.
    const std::vector<std::string> ordered = {"alpha", "alpha.1", "alpha.beta", "beta", "beta.2", "beta.11", "rc.1", ""};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(compare_prerelease(ordered[i], ordered[i + 1]), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare_prerelease(ordered[i + 1], ordered[i]), 0);
        EXPECT_EQ(compare_prerelease(ordered[i], ordered[i]), 0);
    }
}

TEST(SemVer, RequirementSyntax) {
    for (const char* good : {"*", " x ", "^1", "1.2.*", "1.x.X", ">= 1.0 , < 2", "=1.2.3-rc.1+b", "~0", "<=1.2"}) {
        EXPECT_TRUE(parse_version_requirement(good).has_value()) << good;
    }
    // A pre-release needs all three numbers before it, a wildcard may not be followed by a number,
    // and a lone "*" cannot be joined with other comparators.
    for (const char* bad : {"", "1 2", "*, 1", "1.*.2", ">=*", "1.2-rc", "01", "1,", "1.2.3.4", "^", "1 || 2"}) {
        EXPECT_FALSE(parse_version_requirement(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace kestrune::services::drift
