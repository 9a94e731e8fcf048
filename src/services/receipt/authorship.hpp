// Whether a ticket's spec and acceptance criteria are human-authored, read from the ticket's synced
// operations: the newest operation that touched the spec decides (imports, baselines and appended
// prompt notes are looked through); with none, a ticket older than the project's first operation is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::receipt {

// The spec fields ("name", "spec", "acceptance_criteria", in that order) that are keys of the
// payload's `patch`; a payload that is not JSON gives all three.
std::vector<std::string> spec_fields_changed(std::string_view payload);

struct AuthorshipTask {
    std::string_view id;
    std::string_view created_at;  // RFC 3339
};

Result<bool> spec_authorship(db::Connection& connection, std::string_view project_id, const AuthorshipTask& task);

}  // namespace kestrune::services::receipt
