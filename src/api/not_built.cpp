/*
 * Gives an endpoint whose handler always fails, naming the operation by the label found in the
 * request.
 */
#include "api/not_built.hpp"

namespace kestrune::api {

Endpoint not_built(Operation operation, BodyUse body) {
    return handle_json(operation, [](Request& request) -> ApiResult<JsonBody> {
        return api_fail(ApiError::not_implemented(std::string("not implemented: ") + request.operation->label));
    }, {.body = body});
}

}  // namespace kestrune::api
