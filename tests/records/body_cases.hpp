// Golden-test support for request-body records: a body read whole, as the API reads it, and the
// answer a client would get for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/body_reader.hpp"

namespace kestrune::api::records::testing {

// "<status> <plain-text body>" of the refusal, or nullopt when the body was read.
template <JsonRecord R>
std::optional<std::string> refusal_of(std::string_view body) {
    auto read = read_json_body<R>(body);
    if (read) return std::nullopt;
    return fmt::format("{} {}", read.error().status(), read.error().text);
}

// The expected answers, from the reader's detail ("<path>: <message> at line L column C").
inline std::string shape(std::string_view detail) {
    return fmt::format("422 Failed to deserialize the JSON body into the target type: {}", detail);
}
inline std::string syntax(std::string_view detail) {
    return fmt::format("400 Failed to parse the request body as JSON: {}", detail);
}

struct Refusal {
    std::string body;
    std::string answer;
};

// A quoted text, or "none".
inline std::string shown(const std::optional<std::string>& text) {
    return text ? fmt::format("\"{}\"", *text) : std::string("none");
}

}  // namespace kestrune::api::records::testing
