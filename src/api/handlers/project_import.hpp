// The import routes of an existing project (internal set, all under the local token; the
// developer's verdicts, marked "page", also need the UI capability):
//
//   POST /import/connect            page; body {"project_id","path"}; 201, the new connection;
//                                   400 for a refused folder, 404 "project not found: <id>", 409
//                                   "project <id> is already connected to <folder>"
//   POST /import/scan               body {"project_id"}; 201 {"scan_id","items_count","gaps_count",
//                                   "is_rescan"}; 404 "no repo_connection for project: <id>", 400
//                                   when the folder is gone, 500 "scan failed: …"
//   GET  /import/items              ?scan_id=&status=; 200, the scan's items, oldest first
//   PUT  /import/items/:id/status   page; body {"status","edited_content"?}; 200 empty
//   PUT  /import/items/:id/scope    page; body {"scope_level","scope_name"}; 200 empty; 400 for a
//                                   level other than project, domain or feature
//   GET  /import/gaps               ?scan_id=; 200, the scan's gaps, oldest first
//   POST /import/gaps/select        page; body {"scan_id","gap_ids"}; 200 empty
//   POST /import/apply              page; body {"scan_id","project_id"}; 200 the counts
//                                   (apply_result_form.hpp); 400 "scan S does not belong to
//                                   project Q"
//
// The project's connection itself is read at GET /project/:project_id/repo-connection
// (repo_connections.hpp).
#pragma once

#include "api/router.hpp"
#include "services/project_import/import_scan.hpp"

namespace kestrune::api::handlers {

Endpoint connect_repo_endpoint();
// `scanner` walks the folder; the routes give the project scanner.
Endpoint start_scan_endpoint(services::project_import::ProjectScanner scanner);
Endpoint list_import_items_endpoint();
Endpoint update_import_item_status_endpoint();
Endpoint update_import_item_scope_endpoint();
Endpoint list_import_gaps_endpoint();
Endpoint select_import_gaps_endpoint();
Endpoint apply_import_endpoint();

}  // namespace kestrune::api::handlers
