// Which kind of package a JavaScript dependency is (framework, database, testing …), by its exact
// name or its scope prefix. Names compare byte for byte: "React" has no category.
#pragma once

#include <optional>
#include <string_view>

namespace kestrune::services::scan {

// The category of a dependency name, none for a name the table does not know. A name belongs to
// a category when it equals one of the category's names or begins with one of its '/'-ending
// prefixes (so "@sentry/react" is "monitoring" and a bare "@sentry" is nothing).
std::optional<std::string_view> dependency_category(std::string_view name);

}  // namespace kestrune::services::scan
