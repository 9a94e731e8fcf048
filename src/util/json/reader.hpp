// The one strict JSON reader.
//
// Reads exactly one JSON value (RFC 8259) and refuses: duplicate object members, nesting deeper
// than the limit, bytes after the value (white space aside), invalid UTF-8 in strings, a BOM.
// Error texts follow the form "<what> at line L column C" (line 1-based; column is the byte
// column of the offending byte, 0 for an empty input), e.g. "expected value at line 1 column 1",
// "trailing characters at line 1 column 5", "duplicate field `a` at line 1 column 12",
// "recursion limit exceeded at line 1 column 129", "EOF while parsing a value at line 1 column 0".
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/app_error.hpp"

namespace kestrune::util::json {

using app::JsonError;

struct ReadOptions {
    std::size_t max_depth = 128;
    bool allow_trailing = false;
};

// Parses into an ordered tree (member order as written).
std::expected<nlohmann::ordered_json, JsonError> parse_ordered(std::string_view text, ReadOptions options = {});
// Parses into a tree whose object members are sorted by key bytes.
std::expected<nlohmann::json, JsonError> parse(std::string_view text, ReadOptions options = {});

}  // namespace kestrune::util::json
