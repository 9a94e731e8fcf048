// The JSON forms of the import's review material and of the scan's answer, members in the order
// the page reads them. An item's `content` and a gap's `suggested_sources` are the stored texts
// in JSON strings (never parsed, even when they hold JSON); `selected` is the integer 0 or 1; a
// gap never processed has `processed_at` null.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "db/queries/ingestion_records.hpp"

namespace kestrune::api::records {

// A JSON array of items, in the order given; [] for none.
std::string ingestion_items_json(const std::vector<db::queries::IngestionItem>& items);
// A JSON array of gaps, in the order given; [] for none.
std::string ingestion_gaps_json(const std::vector<db::queries::IngestionGap>& gaps);

// POST /import/scan: {"scan_id","items_count","gaps_count","is_rescan"}.
struct StartScanResponse {
    std::string scan_id;
    std::size_t items_count = 0;
    std::size_t gaps_count = 0;
    bool is_rescan = false;
};
std::string start_scan_response_json(const StartScanResponse& response);

}  // namespace kestrune::api::records
