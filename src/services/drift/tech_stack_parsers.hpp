// Dependency manifests and the dependencies they declare. Six kinds, recognised by file name
// alone, case included: Cargo.toml, package.json, build.gradle, build.gradle.kts, pyproject.toml
// (Poetry and PEP 621 layouts) and requirements.txt.
//
// The readers are shallow: apart from package.json and the PEP 621 arrays of pyproject.toml they
// scan lines, so a manifest a strict reader would refuse still yields what its recognisable lines
// declare. Names come back lower-cased; versions lose at most one leading operator; "*" stands for
// a dependency declared without a usable version. No reader fails or touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrune::services::drift {

// Dependency name (lower-cased) to version text.
using DependencyMap = std::unordered_map<std::string, std::string>;

// True when the last path component ("/" or "\" separated) is one of the six manifest names.
bool is_dependency_manifest(std::string_view path);

// The dependencies of a manifest's whole text; none when the path's file name is not a manifest.
std::optional<DependencyMap> parse_manifest_dependencies(std::string_view path, std::string_view text);

// The version with white space and exactly one leading operator removed: ">=1.0,<2" gives
// "1.0,<2", "~>1" gives ">1".
std::string_view strip_version_operator(std::string_view version);

// The `key = value` lines under the given section headers (whole trimmed line, compared ignoring
// ASCII case; any other bracketed line ends the section). Quoted values and the `version` of an
// inline table or dotted key give a version, other declarations "*"; a `python` key is skipped.
DependencyMap parse_dependency_sections(std::string_view text, const std::vector<std::string_view>& headers);

}  // namespace kestrune::services::drift
