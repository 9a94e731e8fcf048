// The JSON form of a decision, as the decision routes and pages of decisions answer it: ten
// members in field order, absent options as null. `forbids` stays a string holding the stored
// text of its JSON array.
#pragma once

#include <optional>
#include <string>

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

struct Decision {
    std::string id;
    std::string project_id;
    std::optional<std::string> task_id;
    std::string decision;
    std::string rationale;
    std::string alternatives_considered;
    std::string made_by;  // "user" or "agent"
    std::optional<std::string> agent_name;
    std::string created_at;
    std::string forbids;  // stored JSON text
};

void serialize_decision(util::json::Writer& writer, const Decision& decision);

}  // namespace kestrune::api::records
