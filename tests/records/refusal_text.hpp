// What a request body read through the API's body reader comes to, as one comparable text:
// "read" when the record was read, else the refusal's status and its whole plain-text answer.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api/body_reader.hpp"

namespace kestrune::api::testing {

template <JsonRecord R>
std::string refusal_text(std::string_view body) {
    auto read = read_json_body<R>(body);
    if (read) return "read";
    return fmt::format("{} {}", read.error().status(), read.error().text);
}

// The expected answers to a well-formed body of the wrong shape, and to malformed JSON.
inline std::string shape_refusal(std::string_view detail) {
    return fmt::format("422 Failed to deserialize the JSON body into the target type: {}", detail);
}
inline std::string syntax_refusal(std::string_view detail) {
    return fmt::format("400 Failed to parse the request body as JSON: {}", detail);
}

struct RefusalCase {
    std::string_view body;
    std::string expected;
};

}  // namespace kestrune::api::testing
