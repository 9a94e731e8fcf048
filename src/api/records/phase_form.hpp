// The JSON form of a phase, as the phase routes and pages of phases answer it: thirteen members
// in field order, none optional. The JSON-array columns (deliverables, dependencies, path_globs)
// stay strings holding the stored text.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

struct Phase {
    std::string id;
    std::string project_id;
    std::string name;
    std::int64_t phase_order = 0;
    std::string status;  // "pending", "active", "complete" or "skipped"
    std::string description;
    std::string acceptance_criteria;
    std::string boundary;
    std::string deliverables;  // stored JSON text
    std::string dependencies;  // stored JSON text
    std::string created_at;
    std::string updated_at;
    std::string path_globs;  // stored JSON text
};

void serialize_phase(util::json::Writer& writer, const Phase& phase);

}  // namespace kestrune::api::records
