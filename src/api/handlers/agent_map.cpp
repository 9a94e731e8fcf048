#include "api/handlers/agent_map.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/agent_map_queries.hpp"
#include "api/records/context_responses.hpp"
#include "app/app_state.hpp"
#include "services/agents/agent_map.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kAgentMap{"kestrune_lib::api::handlers::agent_map", "get_agent_map", "agent_map::get_agent_map"};
}

Endpoint agent_map_endpoint() {
    FrameOptions options = with_query<records::AgentMapQuery>();
    options.span_params = {"project_id"};
    return handle_json(kAgentMap, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::AgentMapQuery>(request);
        const std::string project_id(request.param("project_id").value_or(""));
        auto map = into_api(services::agents::build_agent_map(request.state->db, project_id, query.intent.value_or(""),
                                                              query.include_hidden.value_or(false)));
        if (!map) return api_fail(std::move(map.error()));
        util::json::Writer writer;
        records::write_json(writer, *map);
        return JsonBody::from(std::move(writer));
    }, std::move(options));
}

}  // namespace kestrune::api::handlers
