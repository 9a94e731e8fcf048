// Tables of request bodies read as a route reads them (`read_json_body<R>`): bodies that read
// into an expected record, and bodies refused with their status and the detail after the prefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace kestrune::api::records::testing
