// The answer of the repository-connection routes: one row of the repository-connection table,
// every member present, times as stored; a link's answer adds `folder_note` when the folder
// holds another project's folder or lies inside one.
#pragma once

#include <optional>
#include <string>

#include "api/records/response_values.hpp"

namespace kestrune::api {
struct Response;
}

namespace kestrune::api::records {

struct RepoConnection {
    std::string id;
    std::string project_id;
    std::string path;
    std::optional<std::string> last_scanned_at;  // none before the first scan
    std::string scan_status;                     // "idle", "scanning", "reviewing" or "complete"
    std::optional<std::string> last_observed_head;
    std::optional<std::string> last_observed_at;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> folder_note = std::nullopt;  // written only when present
};

void write_json(util::json::Writer& writer, const RepoConnection& connection);

// "application/json" with the connection: 201 for a new connection, 200 otherwise.
Response repo_connection_json_response(const RepoConnection& connection, int status = 200);

}  // namespace kestrune::api::records
