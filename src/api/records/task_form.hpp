// The JSON form of a task, as every task route and the active ticket answer it: twelve members
// in field order. The JSON-array columns stay strings holding the stored text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

struct Task {
    std::string id;
    std::string phase_id;
    std::string name;
    std::string status;  // the stored status tag
    std::string spec;
    std::string constraints;  // stored JSON text
    std::string acceptance_criteria;
    std::string context_dependencies;  // stored JSON text
    std::string created_at;
    std::string updated_at;
    std::int64_t task_order = 0;
    std::optional<std::string> assignee_user_id;
};

void serialize_task(util::json::Writer& writer, const Task& task);

}  // namespace kestrune::api::records
