/*
 * Writes task reports as JSON, either one bare object or a list wrapped in an object that reuses
 * the single form for its elements.
 */
#include "api/records/task_report_responses.hpp"

#include "db/queries/task_reports.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

// Opens and closes its own object, which lets it serve both as a whole answer and as an array
// element. A member added here shows up in both.
void write_task_report(util::json::Writer& writer, const db::queries::TaskReport& report) {
    writer.begin_object();
    writer.member("id", report.id);
    writer.member("task_id", report.task_id);
    writer.member("created_at", report.created_at);
    writer.member("agent_session_hint", report.agent_session_hint);
    writer.member("definitions", report.definitions);
    writer.member("premises", report.premises);
    writer.member("analysis", report.analysis);
    writer.member("edge_cases", report.edge_cases);
    writer.member("counterexample", report.counterexample);
    writer.member("formal_conclusion", report.formal_conclusion);
    writer.member("answer", report.answer);
    writer.end_object();
}

// Keeps the order of `reports` and does no sorting. An empty vector still gives {"reports":[]}.
void write_task_report_list(util::json::Writer& writer, const std::vector<db::queries::TaskReport>& reports) {
    writer.begin_object();
    writer.key("reports");
    writer.begin_array();
    for (const auto& report : reports) write_task_report(writer, report);
    writer.end_array();
    writer.end_object();
}

}  // namespace kestrune::api::records
