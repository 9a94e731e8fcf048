#include "db/queries/drift_reports.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "logging/log.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::db::queries {

namespace {

constexpr const char* kTarget = "kestrune_lib::db::drift_reports";
constexpr std::string_view kFullScans =
    "SELECT id, generated_at, source FROM drift_report WHERE project_id = ?1 AND trigger_kind = 'full_scan'";
constexpr std::string_view kReportEntries = "SELECT entries FROM drift_report WHERE id = ?1";

rows::StepOutcome<FullScanReport, AppError> next_full_scan(Statement& statement) {
    return rows::step_wrapped<FullScanReport>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        FullScanReport item{r.text(0), r.text(1), r.optional_text(2)};
        return r.finish(std::move(item));
    });
}

// The findings of a stored entries text, or why it is unreadable.
std::expected<std::vector<DriftFinding>, std::string> read_findings(std::string_view text) {
    auto parsed = util::json::parse_ordered(text);
    if (!parsed) return std::unexpected(parsed.error().to_string());
    if (!parsed->is_array()) return std::unexpected(std::string("entries are not a list"));
    std::vector<DriftFinding> findings;
    findings.reserve(parsed->size());
    for (const auto& entry : *parsed) {
        const auto severity = entry.is_object() ? entry.find("severity") : entry.end();
        if (!entry.is_object() || severity == entry.end() || !severity->is_string()) {
            return std::unexpected(std::string("an entry has no severity"));
        }
        findings.push_back({severity->get<std::string>(), util::json::write(entry)});
    }
    return findings;
}

}  // namespace

Result<std::vector<FullScanReport>> list_full_scan_reports(Connection& main_db, const std::string& project_id) {
    return rows::select_rows(main_db, kFullScans, next_full_scan, project_id);
}

Result<std::map<std::string, std::vector<DriftFinding>>> load_report_entries_by_id(
    Connection& main_db, const std::vector<std::string>& report_ids) {
    std::map<std::string, std::vector<DriftFinding>> entries;
    for (const auto& id : report_ids) {
        auto value = main_db.query_value(kReportEntries, id);
        if (!value) return fail(value.error());
        if (!*value) return fail(AppError::internal(fmt::format("drift report vanished while read: {}", id)));
        const auto* text = std::get_if<std::string>(&**value);
        std::expected<std::vector<DriftFinding>, std::string> findings =
            text ? read_findings(*text) : std::unexpected(std::string("entries are not text"));
        if (!findings) {
            logging::warn(kTarget, "skipping drift scan with unreadable entries",
                          {{"report_id", id}, {"error", findings.error()}});
            continue;
        }
        entries.emplace(id, std::move(*findings));
    }
    return entries;
}

}  // namespace kestrune::db::queries
