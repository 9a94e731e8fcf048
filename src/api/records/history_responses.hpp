// The answer of GET /project/:project_id/history: {"items","next_cursor","last_scanned_at"}, each
// item {"kind":"event","event":{…}} or {"kind":"drift_scan","scan":{…}}, every member present
// (optional values as null), members in a fixed order.
#pragma once

#include <string>

namespace kestrune::services::history {
struct HistoryPage;
}

namespace kestrune::api::records {

std::string history_page_json(const services::history::HistoryPage& page);

}  // namespace kestrune::api::records
