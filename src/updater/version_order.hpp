// Which of two release versions is newer: SemVer 2.0.0 syntax and precedence, with one addition
// the release feed relies on: where everything else is equal, build metadata breaks the tie (none
// ranks below any, identifiers compare as pre-release ones do), so a rebuilt release is offered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::updater {

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

// Strict SemVer 2.0.0 text (no "v" prefix, no leading zeros in numbers); an `invalid` error saying
// what is wrong.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Negative, zero or positive as `a` ranks below, equal to or above `b` (build metadata included).
int compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

// Whether `candidate` is newer than `running`, both trimmed first; an error "current version
// failed to parse: …" or "candidate version failed to parse: …".
Result<bool> compare_versions(std::string_view running, std::string_view candidate);

// `compare_versions`, logging why a candidate is not offered; false on a parse error.
bool semver_guard(std::string_view running, std::string_view candidate);

}  // namespace kestrune::updater
