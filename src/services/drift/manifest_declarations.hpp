// Whether a manifest whose readers found no dependency nevertheless declares some, in a form the
// readers do not understand (an empty map is ambiguous). One test per file name, on the raw text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::drift {

// True when `text`, the manifest at `path` (chosen by its exact file name), declares dependencies:
// package.json with a non-empty "dependencies" or "devDependencies" object (or, not parsing at
// all, the text "ependencies" anywhere); requirements.txt with a line that is neither a comment
// nor an option; build.gradle(.kts) with anything but comments inside a `dependencies { }` block;
// any other name (Cargo.toml, pyproject.toml) with a key in a dependency table, a non-empty
// `dependencies` array or a `dynamic` value naming dependencies.
bool manifest_declares_dependencies(std::string_view path, std::string_view text);

}  // namespace kestrune::services::drift
