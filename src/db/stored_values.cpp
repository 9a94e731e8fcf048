/*
 * Checks values, or brings them into their stored form, before they go into a row, and hands
 * failures back as errors. Both text parsers and the retention cutoff end in the overload that
 * takes an instant, so their stamps share one format and compare correctly as text. Only the
 * ticket check reads the database.
 */
#include "db/stored_values.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "logging/log.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::db {

Result<std::string> canonical_timestamp(std::string_view field, std::string_view text) {
    auto parsed = parse_rfc3339_field(field, text);
    if (!parsed) return fail(parsed.error());
    return canonical_timestamp(std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed->utc));
}

Result<std::string> canonical_timestamp_quoted(std::string_view field, std::string_view text) {
    auto parsed = util::time::read_rfc3339(text);
    if (!parsed) {
        return fail(AppError::other(
            fmt::format("{} is not an RFC 3339 timestamp ({:?}): {}", field, text, parsed.error().why)));
    }
    return canonical_timestamp(std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed->utc));
}

std::string canonical_timestamp(std::chrono::system_clock::time_point when) {
    return util::time::format_rfc3339_millis(when);
}

// At 2026-04-01T00:00:00.000Z the cutoff is 90 days earlier, 2026-01-01T00:00:00.000Z.
std::string retention_cutoff(std::chrono::system_clock::time_point now) {
    return canonical_timestamp(now - kHookRowRetention);
}

Result<std::string> text_array_json(std::string_view column, const std::vector<std::string>& texts) {
    util::json::Writer writer;
    writer.begin_array();
    for (const std::string& text : texts) {
        // The first bad text ends the call, and the array written so far is dropped with the
        // writer.
        if (!util::text::is_valid_utf8(text)) return fail(core::JsonError{fmt::format("{}: text is not UTF-8", column)});
        writer.value(text);
    }
    writer.end_array();
    return writer.take();
}

Result<void> check_byte_limit(std::string_view column, std::string_view text, std::size_t limit) {
    // A text of exactly `limit` bytes passes. Bytes are counted, not characters: "é" takes two in
    // UTF-8.
    if (text.size() <= limit) return {};
    return fail(AppError::invalid(fmt::format("{} is {} bytes; the limit is {}", column, text.size(), limit)));
}

Result<std::optional<std::string_view>> known_ticket(Connection& connection, std::optional<std::string_view> ticket,
                                                     UnknownTicketReport report) {
    if (!ticket) return ticket;
    auto found = connection.query_value("SELECT 1 FROM task WHERE id = ?1", *ticket);
    if (!found) return fail(found.error());
    // The result still views the caller's text, which must outlive it.
    if (found->has_value()) return ticket;
    logging::debug(report.target, report.message, {{"task_id", *ticket}});
    // An unknown ticket is a success holding no value, so callers can tell it from a failed query.
    return std::optional<std::string_view>{};
}

}  // namespace kestrune::db
