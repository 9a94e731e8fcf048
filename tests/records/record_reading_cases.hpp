// Reading request records as the API does (`read_json_body<R>`): tables of bodies with the
// record they give or the plain-text answer that refuses them.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/body_reader.hpp"

namespace kestrune::api::records::testing {

struct StatusRefusal {
    std::string body;
    int status;
    std::string text;
};

// A well-formed body that does not fit the record: 422 with the reader's message.
inline StatusRefusal mismatch(std::string body, std::string_view message) {
    return StatusRefusal{std::move(body), 422, fmt::format("Failed to deserialize the JSON body into the target type: {}", message)};
}

// Malformed JSON: 400 with the parser's message.
inline StatusRefusal malformed(std::string body, std::string_view message) {
    return StatusRefusal{std::move(body), 400, fmt::format("Failed to parse the request body as JSON: {}", message)};
}

template <JsonRecord R>
void expect_refusals(const std::vector<StatusRefusal>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<R>(c.body);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().status(), c.status);
        EXPECT_EQ(read.error().text, c.text);
    }
}

// The record a body gives; a refusal fails the test and gives a default record.
template <JsonRecord R>
R accepted(std::string_view body) {
    auto read = read_json_body<R>(body);
    if (!read) {
        ADD_FAILURE() << body << " refused: " << read.error().text;
        return R{};
    }
    return std::move(*read);
}

// What every record of one required text member keeps to, in both forms.
template <JsonRecord R>
void expect_one_required_text(std::string_view member, std::string R::*field) {
    const std::string name(R::kRecordName);
    for (const auto& [body, value] : std::vector<std::pair<std::string, std::string>>{
             {fmt::format(R"({{"{}":"x"}})", member), "x"},
             {R"(["x"])", "x"},
             {fmt::format(R"({{"{}":""}})", member), ""},
             {fmt::format(R"({{"Other":1,"{}":"a\n\u00e9","{}_id":[{{}}]}})", member, member), "a\né"},
         }) {
        SCOPED_TRACE(body);
        EXPECT_EQ(accepted<R>(body).*field, value);
    }
    const std::string number = fmt::format(R"({{"{}":5}})", member);
    const std::string null = fmt::format(R"({{"{}":null}})", member);
    const std::string twice = fmt::format(R"({{"{}":"a","{}":"a"}})", member, member);
    const std::string capitalised = fmt::format(R"({{"{}{}":"x"}})", char(std::toupper(member[0])), member.substr(1));
    expect_refusals<R>({
        mismatch("{}", fmt::format("missing field `{}` at line 1 column 2", member)),
        mismatch(capitalised, fmt::format("missing field `{}` at line 1 column {}", member, capitalised.size())),
        mismatch("[]", fmt::format("invalid length 0, expected struct {} with 1 element at line 1 column 2", name)),
        mismatch(number, fmt::format("{}: invalid type: integer `5`, expected a string at line 1 column {}", member,
                                     number.size() - 1)),
        mismatch(null, fmt::format("{}: invalid type: null, expected a string at line 1 column {}", member,
                                   null.size() - 1)),
        mismatch("[null]", "[0]: invalid type: null, expected a string at line 1 column 5"),
        mismatch(twice, fmt::format("duplicate field `{}` at line 1 column {}", member, twice.size() - 5)),
        mismatch(R"("x")", fmt::format("invalid type: string \"x\", expected struct {} at line 1 column 3", name)),
        malformed(R"(["x","y"])", "trailing characters at line 1 column 6"),
        malformed(R"(["x",])", "trailing comma at line 1 column 6"),
    });
}

}  // namespace kestrune::api::records::testing
