// The answer forms of task reports: one report as {"id","task_id","created_at",
// "agent_session_hint","definitions","premises","analysis","edge_cases","counterexample",
// "formal_conclusion","answer"} (the hint and edge_cases null when none), and the list as
// {"reports":[…]}, newest first as given.
#pragma once

#include <vector>

namespace kestrune::db::queries {
struct TaskReport;
}
namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

void write_task_report(util::json::Writer& writer, const db::queries::TaskReport& report);
void write_task_report_list(util::json::Writer& writer, const std::vector<db::queries::TaskReport>& reports);

}  // namespace kestrune::api::records
