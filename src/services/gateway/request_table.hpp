// The requests the bearer sequence sends, one builder per kind of gateway endpoint: each turns a
// bearer token into one complete request (method, URL, "Authorization: Bearer <token>", and for a
// JSON body "Content-Type: application/json"), built anew for every attempt.
//
// Gateway addresses with ids in their path are filled from a template whose placeholders after the
// base each take one value as exactly one path segment: every byte outside RFC 3986's unreserved
// set is percent-encoded, so "/", "?" or "#" in an id cannot move the request elsewhere, and an
// empty value, "." or ".." (which normalisation would remove or climb with) is refused before any
// request is made.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace kestrune::services::gateway {

// The one segment `value` becomes, or none for "", "." and "..".
std::optional<std::string> path_segment(std::string_view value);

// The template ("{}/v1/orgs/{}/teams/{}") with `base` for its first placeholder and `values`, as
// path segments, for the others; the error names the refused value ("invalid path value \"..\"").
// A count of values that does not match the placeholders is refused too.
std::expected<std::string, std::string> gateway_url_of(std::string_view url_template, std::string_view base,
                                                       const std::vector<std::string>& values);

// GET with the bearer and no body: the account identity and usage calls, and the listing calls of
// organisation administration.
net::HttpClientRequest request_for_account_get(std::string_view url, std::string_view token);

// `method` with the bearer and, when `json_body` is given, that body as JSON.
net::HttpClientRequest bearer_request(std::string_view method, std::string_view url, std::string_view token,
                                      const std::optional<std::string>& json_body = std::nullopt);

// POST of the stream's JSON body with the bearer.
net::HttpClientRequest request_for_invoke_stream(std::string_view url, std::string_view body, std::string_view token);

}  // namespace kestrune::services::gateway
