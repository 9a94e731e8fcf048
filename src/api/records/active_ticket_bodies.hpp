// The bodies that set or clear a project's active ticket: from the page
// (PUT /projects/:project_id/active-ticket) and from an agent over MCP (PUT /project/active-ticket,
// the project being the token's). A `task_id` that is none (absent or null) clears the ticket.
// The reader checks shape only: the session hint and the working folder are the operation's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// An empty object clears. Array form: its one element, null clearing.
struct SetActiveTicketBody {
    static constexpr std::string_view kRecordName = "SetActiveTicketBody";
    std::optional<std::string> task_id;

    bool operator==(const SetActiveTicketBody&) const = default;
    static util::json::RecordRead<SetActiveTicketBody> read_json(util::json::Parser& parser, const std::string& path);
};

// Array form: all 3 elements.
struct SetActiveTicketMcpBody {
    static constexpr std::string_view kRecordName = "SetActiveTicketMcpBody";
    std::optional<std::string> task_id;
    std::optional<std::string> agent_session_hint;
    std::optional<std::string> cwd;

    bool operator==(const SetActiveTicketMcpBody&) const = default;
    static util::json::RecordRead<SetActiveTicketMcpBody> read_json(util::json::Parser& parser,
                                                                    const std::string& path);
};

}  // namespace kestrune::api::records
