// Whether the version a manifest declares satisfies the version the tech stack pins.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::drift {

// The version completed to three parts by its count of ".": "18" gives "18.0.0", "1.2" gives
// "1.2.0", two or more dots leave it as it is ("" gives ".0.0").
std::string pad_version(std::string_view version);

// True when `found` (a manifest's version, its operator already removed) satisfies `pinned` (the
// tech stack's version as written). Both are trimmed. A found "*" satisfies every pin. Pins of
// workspaces, git, files, paths and URLs compare as text. A bare pin is exact after padding
// ("18" is 18.0.0, not 18.x) and compares build metadata too; "18.x" is the range "18.*"; other
// pins are requirements ("^18", ">=1, <2"), which ignore build metadata and accept a pre-release
// only when they name its numbers with a pre-release. Whatever does not parse as a version or a
// requirement compares as text.
bool versions_match(std::string_view pinned, std::string_view found);

}  // namespace kestrune::services::drift
