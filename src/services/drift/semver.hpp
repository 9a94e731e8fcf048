// Semantic Versioning 2.0.0 versions and the version requirements that pin them (the comparator
// syntax of Cargo and npm ranges: "^1.2", ">=1.0, <2", "1.*", "~0.3.1"), written here because
// only their acceptance rules matter to drift checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::drift {

struct SemVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers joined by "." (empty: a release)
    std::string build;  // build metadata, ignored by precedence
    bool operator==(const SemVersion&) const = default;  // all five parts, build metadata included
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD], exactly: numbers without leading zeros that fit 64 bits, no
// "v" prefix, no surrounding blanks.
std::optional<SemVersion> parse_semver(std::string_view text);

// Pre-release precedence: negative, zero or positive. A release ranks above any pre-release of
// the same numbers; identifiers compare numerically when both are numeric, numeric ones rank
// below alphanumeric ones, and a longer list ranks above its own prefix.
int compare_prerelease(std::string_view a, std::string_view b);

struct VersionComparator {
    enum class Op { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };
    Op op = Op::Caret;
    std::uint64_t major = 0;
    std::optional<std::uint64_t> minor;  // none: absent or a wildcard
    std::optional<std::uint64_t> patch;
    std::string pre;  // only with all three parts
};

// Comparators separated by ","; no comparators at all stands for a lone "*".
struct VersionRequirement {
    std::vector<VersionComparator> comparators;
};

// None when `text` is not a requirement (two comparators separated only by a blank, a wildcard
// followed by a number, a lone "*" beside other comparators, leading zeros, ...).
std::optional<VersionRequirement> parse_version_requirement(std::string_view text);

// Every comparator accepts the version and, for a pre-release version, some comparator names the
// same major.minor.patch with a pre-release of its own.
bool requirement_matches(const VersionRequirement& requirement, const SemVersion& version);

}  // namespace kestrune::services::drift
