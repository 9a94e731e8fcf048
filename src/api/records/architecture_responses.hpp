// The answer of the architecture routes: the project's architecture document.
#pragma once

#include <optional>
#include <string>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

struct ArchitectureDoc {
    std::string content;                    // "" when the project has no document
    std::optional<std::string> updated_at;  // none when no change time is recorded
};

void write_json(util::json::Writer& writer, const ArchitectureDoc& doc);

}  // namespace kestrune::api::records
