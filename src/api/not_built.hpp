// Placeholders for the routes whose operation is not built yet.
//
// A placeholder stands where its operation will: it runs in the handler frame under the
// operation's name and declares the same body use, so the token and capability checks, the media
// type check and the group's body limit answer as they will for the real operation. It then
// answers 501 NOT_IMPLEMENTED "not implemented: <module::function>". It reads no query and
// decodes no body. A route's placeholder is replaced by the real endpoint when its feature lands.
#pragma once

#include "api/handler_frame.hpp"

// The `Operation` of the route tables' "module::function", as static text: the span target is
// the module under the handlers' path, the span name the function.
#define KESTRUNE_OPERATION(module, function) \
    ::kestrune::api::Operation { "kestrune_lib::api::handlers::" #module, #function, #module "::" #function }

namespace kestrune::api {

Endpoint not_built(Operation operation, BodyUse body = BodyUse::None);

}  // namespace kestrune::api
