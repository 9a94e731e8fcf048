#include "api/records/repo_connection_responses.hpp"

#include "api/request.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const RepoConnection& connection) {
    writer.begin_object().member("id", connection.id).member("project_id", connection.project_id);
    write_path(writer.key("path"), connection.path);
    writer.member("last_scanned_at", connection.last_scanned_at);
    writer.member("scan_status", connection.scan_status);
    writer.member("last_observed_head", connection.last_observed_head);
    writer.member("last_observed_at", connection.last_observed_at);
    writer.member("created_at", connection.created_at).member("updated_at", connection.updated_at);
    if (connection.folder_note) writer.member("folder_note", *connection.folder_note);
    writer.end_object();
}

Response repo_connection_json_response(const RepoConnection& connection, int status) {
    return Response::json(status, to_json(connection));
}

}  // namespace kestrune::api::records
