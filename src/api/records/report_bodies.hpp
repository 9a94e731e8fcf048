// The body of a task report, filed by the program (POST /tasks/:task_id/reports on the internal
// set) and by an agent (the same route on the MCP set); both read it by the same rules.
//
// Unknown members are skipped at this level; inside `claims` they are refused (see
// task_report_nested). Whether the session hint is one the program reserves for its own
// receipts is the operation's check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/records/task_report_nested.hpp"
#include "util/json/record.hpp"

namespace kestrune::api::records {

struct CreateReportBody {
    static constexpr std::string_view kRecordName = "CreateReportBody";
    CertificateInput certificate;  // required; null refused
    std::optional<std::string> agent_session_hint;
    std::optional<Claims> claims;  // absent or null: the report carries no claims
    static util::json::RecordRead<CreateReportBody> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
