#include "api/records/related_project_responses.hpp"

#include "api/request.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const RelatedProjectEntry& entry) {
    writer.begin_object().member("project_id", entry.project_id).member("name", entry.name);
    write_optional_path(writer.key("repo_path"), entry.repo_path).end_object();
}

void write_json(util::json::Writer& writer, const std::vector<RelatedProjectEntry>& entries) {
    write_list(writer, entries);
}

Response related_projects_json_response(const std::vector<RelatedProjectEntry>& entries, int status) {
    return Response::json(status, to_json(entries));
}

}  // namespace kestrune::api::records
