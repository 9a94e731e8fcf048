#include "api/handlers/llm.hpp"

#include "api/body_reader.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/assistant_call.hpp"
#include "api/handlers/llm_input.hpp"
#include "app/app_state.hpp"

#include <nlohmann/json.hpp>

#include "api/handlers/zerk_eval.hpp"
#include "services/gateway/gateway_answer.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;

constexpr Operation kSpecDecompose{"kestrune_lib::api::handlers::llm", "spec_decompose", "llm::spec_decompose"};
constexpr Operation kQuorbCoderTurn{"kestrune_lib::api::handlers::llm", "quorb_coder_turn", "llm::quorb_coder_turn"};
constexpr std::string_view kNotConfigured = "LLM service not configured";

ApiResult<JsonBody> spec_decompose(Request& request) {
    app::AppState& state = *request.state;
    if (auto checked = assistant_session_check(state); !checked) return api_fail(std::move(checked.error()));
    const auto& body = json_body<records::SpecDecomposeRequest>(request);
    gw::InvokeRequest invoke{std::string(kSpecDecomposeFeature), spec_decompose_input(body), std::nullopt};
    if (!state.gateway_url) return api_fail(ApiError::service_unavailable(std::string(kNotConfigured)));

    auto text = invoke_text_on_pool(state, std::move(invoke), assistant_fallback_bearer(request.http.headers));
    if (!text) return api_fail(api_error_from_invoke(text.error()));
    auto answer = gw::read_invoke_answer_text(*text);
    if (!answer) return api_fail(api_error_from_invoke(gw::InvokeError{std::move(answer.error())}));
    // `result` itself must be the decomposition: a JSON text inside a string is not read again.
    auto decomposition = records::read_spec_decompose_response(answer->result);
    if (!decomposition) {
        return api_fail(api_error_from_gateway(gw::unusable_shape("no decomposition: " + decomposition.error().message)));
    }
    return JsonBody::raw(records::write_spec_decompose_response(*decomposition));
}

ApiResult<JsonBody> quorb_coder_turn(Request& request) {
    app::AppState& state = *request.state;
    if (auto checked = assistant_session_check(state); !checked) return api_fail(std::move(checked.error()));
    const auto& body = json_body<records::VazarUzuvaTurnRequest>(request);
    gw::InvokeRequest invoke{turn_feature(body), quorb_coder_input(body), std::nullopt, body.turn_id};
    if (body.context && !body.context->is_null()) invoke.context = *body.context;
    if (!state.gateway_url) return api_fail(ApiError::service_unavailable(std::string(kNotConfigured)));

    auto text = invoke_text_on_pool(state, std::move(invoke), assistant_fallback_bearer(request.http.headers));
    if (!text) return api_fail(api_error_from_invoke(text.error()));
    // The gateway's answer whole, written anew with sorted members (the text has been read once).
    auto answer = util::json::parse_answer(*text);
    if (!answer) return api_fail(gateway_answer_unusable(answer.error()));
    return JsonBody::raw(util::json::write(*answer));
}

}  // namespace

Endpoint spec_decompose_endpoint() {
    return handle_json(kSpecDecompose, spec_decompose, with_json_body<records::SpecDecomposeRequest>());
}

Endpoint quorb_coder_turn_endpoint() {
    return handle_json(kQuorbCoderTurn, quorb_coder_turn, with_json_body<records::VazarUzuvaTurnRequest>());
}

}  // namespace kestrune::api::handlers
