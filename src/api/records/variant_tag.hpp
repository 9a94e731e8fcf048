// Reading the text tag of an enumeration whose variants carry no data (agent hints, evidence
// kinds): a JSON string compared whole, exactly and case-sensitively, with each tag; no
// trimming, no case folding.
//
// Failures: the end of the input is a syntax failure ("EOF while parsing a value"); a value that
// is not a string is "invalid type: <found>, expected variant identifier"; any other string is
// "unknown variant `<text>`, expected one of `a`, `b`, ..." listing every tag in table order.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// The index of the matching tag in `tags`.
util::json::RecordRead<std::size_t> read_variant_tag(util::json::Parser& parser, const std::string& path,
                                                     std::span<const std::string_view> tags);

}  // namespace kestrune::api::records
