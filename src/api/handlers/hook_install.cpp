/*
 * Runs hook installs and uninstalls through one shared function that differs by a single flag. It
 * checks that the install service exists, reads the query and the body, calls the service and
 * writes the returned preview as JSON. Failures are mapped to API errors in one place, so both
 * routes refuse in the same way.
 */
#include "api/handlers/hook_install.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/agent_responses.hpp"
#include "api/records/hook_install_bodies.hpp"
#include "api/records/hook_queries.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/hook_install/hook_install_service.hpp"

namespace kestrune::api::handlers {

namespace {

using services::hook_install::InstallFailure;

constexpr const char* kTarget = "kestrune_lib::api::handlers::hook_install";
constexpr Operation kInstall{kTarget, "install", "hook_install::install"};
constexpr Operation kUninstall{kTarget, "uninstall", "hook_install::uninstall"};

// An approval mismatch has its own API error and needs nothing from failure.error. The App kind
// leaves the switch and is translated from the application error it carries.
ApiError api_error_of(const InstallFailure& failure) {
    switch (failure.kind) {
        case InstallFailure::Kind::ApprovalMismatch: return ApiError::approval_mismatch();
        case InstallFailure::Kind::App: break;
    }
    return api_error_from_app_error(failure.error);
}

ApiResult<JsonBody> run(Request& request, bool uninstall) {
    // The service pointer may be empty, so it is tested before anything uses it; the request then
    // ends with a service-unavailable error.
    if (!request.state->hook_install) return api_fail(ApiError::service_unavailable("the main database is not open"));
    const auto& params = query_of<records::InstallParams>(request);
    request.span->record({"params", query_debug_form(params)});
    const auto& body = json_body<records::hooks::InstallRequest>(request);
    // dry_run is handed to the service rather than handled here, so a trial run and a real one
    // take the same path through this function and answer in the same form.
    auto preview = request.state->hook_install->run(params.dry_run, uninstall,
                                                    {body.project_id, body.agent_id, body.approved_commands});
    if (!preview) return api_fail(api_error_of(preview.error()));
    util::json::Writer writer;
    // Filled by position in the order of ArtifactPreview. The texts and lists are moved out, so
    // preview must not be read after this statement.
    records::write_json(writer, records::ArtifactPreview{preview->dry_run, std::move(preview->agent_id),
                                                         std::move(preview->file_path), std::move(preview->format),
                                                         std::move(preview->merged_content), std::move(preview->warnings),
                                                         preview->commit_viable, preview->best_effort,
                                                         std::move(preview->new_commands)});
    return JsonBody::from(std::move(writer));
}

// Both routes need both readers: run() fetches the parsed query and the parsed body, and each must
// have been set up here.
FrameOptions options() { return with_json_body<records::hooks::InstallRequest>(with_query<records::InstallParams>()); }

}  // namespace

Endpoint install_hooks_endpoint() {
    return handle_json(kInstall, [](Request& request) { return run(request, false); }, options());
}

Endpoint uninstall_hooks_endpoint() {
    return handle_json(kUninstall, [](Request& request) { return run(request, true); }, options());
}

}  // namespace kestrune::api::handlers
