#include "services/hook_definitions/page_cursor.hpp"

#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::services::hook_definitions {

// Hex of the compact JSON pair [created_at, id]: safe in a query string as it is, and any text a
// row may hold survives the trip.
std::string encode_page_cursor(const db::queries::HookPageKey& key) {
    util::json::Writer writer;
    writer.begin_array().value(key.created_at).value(key.id).end_array();
    return util::text::hex_encode(writer.str());
}

Result<db::queries::HookPageKey> decode_page_cursor(std::string_view cursor) {
    const auto refused = [] { return fail(AppError::invalid("invalid cursor in `after`: not one this list handed out")); };
    auto bytes = util::text::hex_decode(cursor);
    if (!bytes) return refused();
    auto pair = util::json::parse(*bytes);
    if (!pair || !pair->is_array() || pair->size() != 2 || !(*pair)[0].is_string() || !(*pair)[1].is_string()) {
        return refused();
    }
    return db::queries::HookPageKey{(*pair)[0].get<std::string>(), (*pair)[1].get<std::string>()};
}

}  // namespace kestrune::services::hook_definitions
