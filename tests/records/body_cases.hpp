// Golden-test support for request-body records, read whole as a route reads them
// (`read_json_body<R>`): tables of bodies that read into an expected record, bodies refused with
// their status and the detail after the prefix, and the answer a client would get for a body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/body_reader.hpp"

namespace kestrune::api::records::testing {


template <typename R>
struct Reads {
    std::string body;
    R record;
};

struct Refused {
    std::string body;
    int status;          // 422 for a wrong shape, 400 for malformed JSON
    std::string detail;  // the text after the plain-text prefix: path, message and position
};

template <JsonRecord R>
void expect_reads(const std::vector<Reads<R>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<R>(c.body);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_TRUE(*read == c.record);
    }
}

template <JsonRecord R>
void expect_refused(const std::vector<Refused>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<R>(c.body);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().status(), c.status);
        const std::string_view prefix = c.status == 400 ? "Failed to parse the request body as JSON: "
                                                        : "Failed to deserialize the JSON body into the target type: ";
        EXPECT_EQ(read.error().text, std::string(prefix) + c.detail);
    }
}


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
