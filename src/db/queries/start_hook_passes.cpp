/*
 * Keeps a single call id in a one-row table, overwritten by each note and read back as an
 * optional.
 */
#include "db/queries/start_hook_passes.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

// The fixed id 1 makes the second and later notes collide and update: after "a" and then "b", one
// row holds "b".
constexpr std::string_view kNote =
    "INSERT INTO start_hook_pass (id, call_id) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET call_id = excluded.call_id";
constexpr std::string_view kLast = "SELECT call_id FROM start_hook_pass WHERE id = 1";

}  // namespace

Result<void> note_start_hook_stored(Connection& connection, std::string_view call_id) {
    auto noted = connection.execute(kNote, call_id);
    if (!noted) return fail(noted.error());
    return {};
}

Result<std::optional<std::string>> last_stored_start_hook(Connection& connection) {
    auto value = connection.query_value(kLast);
    if (!value) return fail(value.error());
    // No row, and below a value that is not text, both read as none rather than as an error.
    if (!*value) return std::optional<std::string>{};
    const auto* text = std::get_if<std::string>(&**value);
    if (!text) return std::optional<std::string>{};
    return std::optional<std::string>{*text};
}

}  // namespace kestrune::db::queries
