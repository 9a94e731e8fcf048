// The content of a receipt export: the project figures (judge versions, the verdict gate, the
// developer/judgement kappa) and one entry per stored receipt version, from rows already read.
// Stored JSON that does not parse, or has an unexpected shape, falls back to a fixed value (0, an
// empty object, the sources list "repo" alone, null); nothing here fails, locks or reads.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "services/board/export_document.hpp"
#include "services/board/export_rows.hpp"

namespace kestrune::services::board {

// "ddr" and "label_evidence" are left for the caller to fill.
ReceiptExportDocument build_export_document(std::string_view project_id, const std::vector<ExportRow>& rows,
                                            std::chrono::system_clock::time_point now);

// The pieces of an entry, for the tests of their fall-backs.
std::vector<std::string> sources_available(std::string_view sources_json);
std::uint64_t explained_path_count(std::string_view explained_json);

}  // namespace kestrune::services::board
