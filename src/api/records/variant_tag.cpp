/*
 * Maps a JSON string to its position in the caller's tag table, checking the value's kind before
 * reading it so that a wrong kind gets its own failure.
 */
#include "api/records/variant_tag.hpp"

#include <vector>

#include <fmt/format.h>

namespace kestrune::api::records {

util::json::RecordRead<std::size_t> read_variant_tag(util::json::Parser& parser, const std::string& path,
                                                     std::span<const std::string_view> tags) {
    using namespace util::json;
    auto kind = parser.peek_kind();
    if (!kind) return std::unexpected(syntax_failure(path, kind.error()));
    if (*kind != ValueKind::String) return std::unexpected(invalid_type(parser, path, "variant identifier"));
    auto text = parser.read_string();
    if (!text) return std::unexpected(syntax_failure(path, text.error()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // The first match wins: with tags "a", "b" the text "b" gives 1, so reordering a table
        // changes the results.
        if (tags[i] == *text) return i;
    }
    const std::vector<std::string_view> names(tags.begin(), tags.end());
    return std::unexpected(
        shape_failure(parser, path, fmt::format("unknown variant `{}`, expected {}", *text, expected_names(names))));
}

}  // namespace kestrune::api::records
