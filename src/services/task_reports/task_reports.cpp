/*
 * Files an agent's certificate as a task report and reads reports back. `create` first settles all
 * that needs no database: the hint, the certificate checks and the stored form of the sections.
 * Only then does it take the lock, find the project, make an id and send the row down the
 * local-write road, with the claims attached as a write that runs alongside. The reading calls
 * pass the report query to the shared task-row functions, which do the locking and the task
 * checks.
 */
#include "services/task_reports/task_reports.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/tasks.hpp"
#include "db/row_id.hpp"
#include "db/task_rows.hpp"
#include "services/utterance_scan/agent_text.hpp"
#include "sync/local_write.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::services::task_reports {

namespace {

constexpr std::string_view kEntity = "task_report";

// An absent text becomes JSON null, while one that is present but empty stays an empty string.
nlohmann::json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// A section as stored: trimmed, and, since the agents that later take the task read it, free of the
// characters that would hide what it says and redacted as the agent's prompts are.
Result<std::string> stored_section(std::string_view name, const std::string& section) {
    // Trimmed before the check, so the agent-text rules and the redaction work on the text that is
    // to be stored. The name is given as "certificate.<name>", so that a refusal can tell which
    // section it concerns.
    const std::string normalized = utterance_scan::normalize_line_endings(util::text::trim_unicode(section));
    if (auto ok = utterance_scan::check_agent_text(fmt::format("certificate.{}", name), normalized); !ok) {
        return fail(ok.error());
    }
    return utterance_scan::redact_agent_text(normalized);
}

// The certificate's sections as row members; a blank edge-cases section is none.
Result<nlohmann::json> stored_sections(const Certificate& certificate) {
    nlohmann::json members = nlohmann::json::object();
    // These names become the member names of the row handed to the road, so they must match the
    // fields of `task_report`.
    const std::pair<const char*, const std::string*> sections[] = {
        {"definitions", &certificate.definitions},
        {"premises", &certificate.premises},
        {"analysis", &certificate.analysis},
        {"edge_cases", certificate.edge_cases ? &*certificate.edge_cases : nullptr},
        {"counterexample", &certificate.counterexample},
        {"formal_conclusion", &certificate.formal_conclusion}};
    for (const auto& [name, section] : sections) {
        // An absent edge-cases section passes through as an empty text, so that absent and blank
        // meet in the same test below. Edge cases of "  " are trimmed to nothing and stored as
        // null, just as if they had not been sent.
        auto text = section ? stored_section(name, *section) : Result<std::string>(std::string());
        if (!text) return fail(text.error());
        // Only `edge_cases` may turn into null. The other sections are written as strings, and
        // `create` has already refused blank ones through `validate_certificate` before this runs.
        const bool none = text->empty() && std::string_view(name) == "edge_cases";
        members[name] = none ? nlohmann::json(nullptr) : nlohmann::json(std::move(*text));
    }
    return members;
}

}  // namespace

TaskReportService::TaskReportService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<std::vector<TaskReport>> TaskReportService::list(const char* holder, const std::string& task_id) const {
    return db::list_task_rows(db_, holder, task_id, db::queries::list_task_reports_for_task);
}

Result<std::vector<TaskReport>> TaskReportService::list_in_project(const char* holder, const std::string& project_id,
                                                                   const std::string& task_id) const {
    return db::list_project_task_rows(db_, holder, project_id, task_id, db::queries::list_task_reports_for_task);
}

Result<void> TaskReportService::require_in_project(const char* holder, const std::string& project_id,
                                                   const std::string& task_id) const {
    return db::require_project_task(db_, holder, project_id, task_id);
}

Result<StoredReport> TaskReportService::create(const char* holder, const NewReport& report) const {
    // The hint is judged before the certificate, so a report with both faults is refused for its
    // hint. Neither check needs the lock, so a refused report does not make other users of the
    // database wait.
    if (report.session_hint && is_reserved_session_hint(*report.session_hint)) return fail(reserved_hint_error());
    if (auto ok = validate_certificate(report.certificate); !ok) return fail(ok.error());
    auto sections = stored_sections(report.certificate);
    if (!sections) return fail(sections.error());
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto project_id = db::queries::task_project_id(held, report.task_id);
    if (!project_id) return fail(project_id.error());
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // `sections` is given up here and serves as the base of the row; it must not be read after
    // this line.
    nlohmann::json row = std::move(*sections);
    row["id"] = *id;
    row["task_id"] = report.task_id;
    row["agent_session_hint"] = optional_json(report.session_hint);
    row["answer"] = report.certificate.answer;
    StoredReport stored;
    // Set before the claims writer below is run, because that writer reads the project id from
    // `stored`.
    stored.project_id = *project_id;
    // The claims are written in the report's own transaction: a report is never stored without
    // them, and a failure to keep them stores no report, so the agent's retry files it once.
    sync::AlongsideWrite keep_claims;
    if (report.claims_json) {
        // Captures by reference, so it may run only while this call's locals are alive, that is,
        // during `road_->create` below. It writes through the connection the road passes in, whose
        // parameter hides the outer `connection`. Returning the failure hands it to the road.
        keep_claims = [&](db::Connection& connection) -> Result<void> {
            auto pending = db::queries::insert_pending_claims(connection, stored.project_id, report.task_id, *id,
                                                              *report.claims_json, util::time::now_rfc3339_millis());
            if (!pending) return fail(pending.error());
            // Stays unset when the report came without claims. If the write as a whole fails,
            // `stored` is discarded with it, so the caller never gets the id of a claims row
            // without its report.
            stored.pending_claims = *pending;
            return {};
        };
    }
    // The actor's detail is a plain string, so a missing hint becomes "" here, while the row keeps
    // null for it.
    const std::string detail = report.session_hint.value_or("");
    if (auto written = road_->create(held, *project_id, kEntity, std::move(row), sync::WriteActor{"agent", detail}, {},
                                     std::move(keep_claims));
        !written) {
        return fail(written.error());
    }
    // The row built above is not returned as it stands; the caller gets the report as the database
    // holds it.
    auto read_back = db::queries::get_task_report(held, *id);
    if (!read_back) return fail(read_back.error());
    stored.report = std::move(*read_back);
    return stored;
}

}  // namespace kestrune::services::task_reports
