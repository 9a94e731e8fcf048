// One dependency manifest as the drift checks see it: where it sits in the repository and the
// dependencies it declares (names lower-cased, versions with at most one leading operator removed).
#pragma once

#include <string>

#include "services/drift/tech_stack_parsers.hpp"

namespace kestrune::services::drift {

struct DependencyManifest {
    std::string path;
    DependencyMap dependencies;
};

}  // namespace kestrune::services::drift
