// Python requirement texts (PEP 508) and the requirement arrays of a pyproject.toml: the PEP 621
// `project.dependencies` and `project.optional-dependencies`, and the PEP 735 `dependency-groups`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/drift/tech_stack_parsers.hpp"

namespace kestrune::services::drift {

struct Requirement {
    std::string name;     // lower-cased
    std::string version;  // one leading operator removed; "*" when the requirement names none
    bool operator==(const Requirement&) const = default;
};

// One requirement ("requests[security] >= 2.8 ; python_version < '3'" gives requests at 2.8);
// none without a name or for a bare URL or path. Only a lower bound or an exact version names a
// version: "pkg<2" gives "*".
std::optional<Requirement> parse_pep508_requirement(std::string_view requirement);

// The requirements of the three array families, in the order project.dependencies, then the
// optional and the group arrays by ascending member name; the first occurrence of a name wins.
// None when the text is not TOML.
std::optional<DependencyMap> read_pyproject_requirement_arrays(std::string_view text);

}  // namespace kestrune::services::drift
