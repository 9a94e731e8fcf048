/*
 * Reads an agent hint from JSON by matching its tag against a table built from the enumeration.
 * The position of the matched tag is the enumerator's value, which ties the table's order to the
 * enumeration's.
 */
#include "api/records/adapter_hint_form.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "api/records/variant_tag.hpp"

namespace kestrune::api::records {

namespace {

// Holds only while GenericMcp is the last enumerator and the values run from 0 without gaps; an
// enumerator added after it would get no tag.
constexpr std::size_t kHintCount = static_cast<std::size_t>(AdapterHint::GenericMcp) + 1;

// The tags in enumeration order, as the unknown-variant message lists them.
const std::array<std::string_view, kHintCount>& hint_tags() {
    // Built on the first call and kept for the life of the program, so returning a reference is
    // sound.
    static const auto tags = [] {
        std::array<std::string_view, kHintCount> names{};
        for (std::size_t i = 0; i < kHintCount; ++i) names[i] = integrations::adapter_hint_name(static_cast<AdapterHint>(i));
        return names;
    }();
    return tags;
}

}  // namespace

util::json::RecordRead<AdapterHint> adapter_hint_from_json(util::json::Parser& parser, const std::string& path) {
    auto index = read_variant_tag(parser, path, hint_tags());
    if (!index) return std::unexpected(index.error());
    return static_cast<AdapterHint>(*index);
}

util::json::RecordRead<std::optional<AdapterHint>> read_optional_adapter_hint(util::json::Parser& parser,
                                                                              const std::string& path) {
    auto is_null = util::json::read_null_if_present(parser, path);
    if (!is_null) return std::unexpected(is_null.error());
    // An empty optional here is a successful read of null, not an error; any other value is left
    // for the tag reader below.
    if (*is_null) return std::optional<AdapterHint>();
    auto hint = adapter_hint_from_json(parser, path);
    if (!hint) return std::unexpected(hint.error());
    return std::optional<AdapterHint>(*hint);
}

}  // namespace kestrune::api::records
