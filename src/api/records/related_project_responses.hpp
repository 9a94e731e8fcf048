// The answer of the related-project routes: a project's related projects as a bare JSON array,
// in the order the links were made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/records/response_values.hpp"

namespace kestrune::api {
struct Response;
}

namespace kestrune::api::records {

struct RelatedProjectEntry {
    std::string project_id;
    std::string name;
    // The folder of its repository connection, else the folder registered for it; none when it
    // has neither.
    std::optional<std::string> repo_path;
};

void write_json(util::json::Writer& writer, const RelatedProjectEntry& entry);
void write_json(util::json::Writer& writer, const std::vector<RelatedProjectEntry>& entries);

// "application/json" with the whole list: 200 for a listing, 201 after adding a link.
Response related_projects_json_response(const std::vector<RelatedProjectEntry>& entries, int status = 200);

}  // namespace kestrune::api::records
