// What the HTTP transport reads from a request's headers before anything runs: the bearer, whether
// the browser origin (if any) is this machine, and the answer form the client accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::mcp_server {

// The token of an `Authorization: Bearer <token>` value (scheme in any letter case, blanks
// around the token dropped); none for another scheme, an empty token, or bytes outside visible
// ASCII.
std::optional<std::string> bearer_token(std::string_view authorization);

// An Origin header names this machine: "null" and every other value are refused. A web page that
// DNS-rebinds a name to 127.0.0.1 sends its own origin, which is never a loopback one.
bool is_loopback_origin(std::string_view origin);

enum class AnswerForm { Json, EventStream, Unacceptable };

// JSON when the Accept header allows it (or is absent), an event stream when it allows only that.
AnswerForm answer_form(const std::string* accept);

// Content-Type's media type is application/json (parameters such as charset allowed).
bool is_json_content_type(std::string_view content_type);

}  // namespace kestrune::mcp_server
