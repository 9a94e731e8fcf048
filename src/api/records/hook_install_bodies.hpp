// The body of installing or removing one agent's hooks in a project (POST /hooks/install and
// /hooks/uninstall). The reader checks shape only: the agent id and, on install, that every hook
// command written is among the approved ones are the operations'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

// The agent install routes read another record of the same name (one member, `project_id`); this
// one lives in a namespace of its own so the two never meet.
namespace kestrune::api::records::hooks {

// Array form: at least 2 elements; `approved_commands` may be left off.
struct InstallRequest {
    static constexpr std::string_view kRecordName = "InstallRequest";
    std::string project_id;
    std::string agent_id;
    std::vector<std::string> approved_commands;  // absent is empty, null is refused

    bool operator==(const InstallRequest&) const = default;
    static util::json::RecordRead<InstallRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records::hooks
