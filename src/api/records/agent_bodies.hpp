// Request records of the agent integration routes (internal group). The agent or project the
// route's `:id` names comes from the path, never from the body.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// POST /agents/:id/install, /reinstall and /uninstall: the project to act on. Not the record of
// the same name that the hook-install routes read; an `agent_id` member is dropped.
struct InstallRequest {
    static constexpr std::string_view kRecordName = "InstallRequest";
    std::string project_id;
    static util::json::RecordRead<InstallRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// PUT /project/:id/adapter-config: the adapter the project is to use; the operation checks it.
struct UpdateAdapterConfigRequest {
    static constexpr std::string_view kRecordName = "UpdateAdapterConfigRequest";
    std::string adapter_id;
    static util::json::RecordRead<UpdateAdapterConfigRequest> read_json(util::json::Parser& parser,
                                                                        const std::string& path);
};

}  // namespace kestrune::api::records
