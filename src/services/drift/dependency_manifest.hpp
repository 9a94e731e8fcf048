// One dependency manifest that could be read: its root-relative '/' path and its dependencies.
#pragma once

#include <string>

#include "services/drift/tech_stack_parsers.hpp"

namespace kestrune::services::drift {

struct DependencyManifest {
    std::string path;
    DependencyMap dependencies;
};

}  // namespace kestrune::services::drift
