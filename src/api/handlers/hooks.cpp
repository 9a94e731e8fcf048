/*
 * Passes the bodies of agent hook calls to the hook intake and turns its answer into an HTTP
 * response. The endpoints differ in the intake method they call; intake_endpoint supplies the
 * shared steps of asking for the body, handling a failed read, finding the intake and reading the
 * start-call header.
 */
#include "api/handlers/hooks.hpp"

#include "api/handler_frame.hpp"
#include "api/start_call_header.hpp"
#include "app/app_state.hpp"
#include "services/hooks/hook_intake.hpp"

namespace kestrune::api::handlers {

namespace {

using services::hooks::HookAnswer;
using services::hooks::HookIntake;
// `start_call`: the id the start's queue gave the call, empty for a call made now.
using IntakeCall = HookAnswer (*)(HookIntake&, std::string_view body, std::string_view start_call);

// An accepted call gets an empty JSON object, while the refusals carry a status without a body.
// The final 500 is reached only by a value outside the listed cases.
Response into_response(HookAnswer answer) {
    switch (answer) {
        case HookAnswer::Accepted: return Response::json(200, "{}");
        case HookAnswer::Malformed: return Response::empty(400);
        case HookAnswer::NotConfirmed: return Response::empty(404);
        case HookAnswer::CopilotSession: return Response::json(200, R"({"agent":"copilot"})");
    }
    return Response::empty(500);
}

// Works in two stages: the outer function asks for the body, and the inner one runs with the
// outcome of the read. Both capture the function pointer by value, so it stays usable after this
// function has returned.
Endpoint intake_endpoint(IntakeCall call) {
    return [call](Request&) -> Outcome {
        return BodyNeeded{[call](Request& request, net::BodyRead read) -> Response {
            // A body that was too large or failed to read is answered here, so the intake sees
            // complete bodies only.
            switch (read.status) {
                case net::BodyRead::Status::TooLarge: return body_too_large_rejection();
                case net::BodyRead::Status::Failed: return body_read_rejection(read.error);
                case net::BodyRead::Status::Complete: break;
            }
            // A state without the intake has no database to confirm a project with.
            if (!request.state || !request.state->hook_intake) return into_response(HookAnswer::NotConfirmed);
            const std::string* start_call = request.header(kStartCallHeader);
            // A missing header gives a null pointer and so an empty id. Both arguments are views
            // into the body and the request, good only while those live.
            return into_response(call(*request.state->hook_intake, read.body, start_call ? std::string_view(*start_call) : std::string_view()));
        }};
    };
}

}  // namespace

Endpoint hook_tool_use_endpoint() {
    return intake_endpoint([](HookIntake& intake, std::string_view body, std::string_view start_call) {
        return intake.record_tool_call(body, false, start_call);
    });
}

// The start-call id is dropped here, as note_call_start takes the body alone.
Endpoint hook_tool_start_endpoint() {
    return intake_endpoint([](HookIntake& intake, std::string_view body, std::string_view) { return intake.note_call_start(body); });
}

Endpoint hook_stop_endpoint() {
    return intake_endpoint([](HookIntake& intake, std::string_view body, std::string_view start_call) {
        // Same intake method as for a tool use; the true flag marks the stop.
        return intake.record_tool_call(body, true, start_call);
    });
}

Endpoint hook_prompt_endpoint() {
    return intake_endpoint([](HookIntake& intake, std::string_view body, std::string_view start_call) {
        return intake.record_prompt(body, start_call);
    });
}

Endpoint hook_session_endpoint() {
    return intake_endpoint([](HookIntake& intake, std::string_view body, std::string_view start_call) {
        return intake.register_session(body, start_call);
    });
}

Endpoint hook_session_agent_endpoint() {
    // This call also ignores the start-call id and passes the body alone.
    return intake_endpoint([](HookIntake& intake, std::string_view body, std::string_view) { return intake.session_agent(body); });
}

}  // namespace kestrune::api::handlers
