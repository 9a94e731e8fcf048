/*
 * Runs the SQL for kept packets and for the commit data of a ticket, turning rows into plain
 * structs and strings. Most reads hand a query constant, a row step from the unnamed namespace and
 * the bound values to a shared select helper; the body read and the batched delete drive their
 * statements by hand. A retention pass can join the parts: list the projects, sum their bytes,
 * take the packets used before a cutoff, leave out the cited hashes and delete the rest. That
 * order is the caller's to keep, as the delete itself does not look at citations.
 */
#include "db/queries/zerk_packets.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::db::queries {

namespace {

// On a conflict only the time can change, so body and bytes stay as first stored. MAX compares
// text: with 10:00:00.000Z stored, a late write stamped 09:59:00.000Z of the same day leaves the
// row as it was.
constexpr std::string_view kInsert =
    "INSERT INTO zerk_packet (project_id, packet_hash, body, bytes, last_used_at) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(project_id, packet_hash) DO UPDATE SET last_used_at = MAX(last_used_at, excluded.last_used_at)";

// Selects one column, the blob that zerk_packet_body reads as column 0.
constexpr std::string_view kBody = "SELECT body FROM zerk_packet WHERE project_id = ?1 AND packet_hash = ?2";

// Cited by a label of the project, or behind a receipt of the project that has a label or a verdict.
constexpr std::string_view kCited =
    "SELECT packet_hash FROM claim_labels WHERE project_id = ?1 AND packet_hash IS NOT NULL "
    "UNION "
    "SELECT c.packet_hash FROM receipt_zerk_check c WHERE c.packet_hash IS NOT NULL AND ("
    "c.receipt_id IN (SELECT receipt_id FROM claim_labels WHERE project_id = ?1 AND receipt_id IS NOT NULL) "
    "OR c.receipt_id IN (SELECT v.receipt_id FROM receipt_verdict v JOIN ticket_receipt r ON r.id = v.receipt_id "
    "WHERE r.project_id = ?1))";

// SUM over no rows is NULL in SQL; COALESCE turns that into 0, so the integer reader gets a number
// for a project without packets too.
constexpr std::string_view kTotal = "SELECT COALESCE(SUM(bytes), 0) FROM zerk_packet WHERE project_id = ?1";

// The cutoff is exclusive: a packet last used exactly at ?2 is not listed. The hash as second sort
// key keeps the order the same from run to run when times are equal.
constexpr std::string_view kCandidates =
    "SELECT packet_hash, bytes, last_used_at FROM zerk_packet WHERE project_id = ?1 AND last_used_at < ?2 "
    "ORDER BY last_used_at, packet_hash";

// Left open on purpose: delete_zerk_packets appends the placeholders and the closing bracket.
constexpr std::string_view kDeleteOpening = "DELETE FROM zerk_packet WHERE project_id = ?1 AND packet_hash IN (";

constexpr std::string_view kProjects = "SELECT DISTINCT project_id FROM zerk_packet";

// A commit has a row for each change event, so grouping by hash gives one message for a commit
// that touched three files. Rows without a hash fall into one group together, since GROUP BY
// treats NULLs as equal. The rowid settles the order of commits with equal times.
constexpr std::string_view kCommitMessages =
    "SELECT commit_message FROM change_event\n"
    "          WHERE matched_task_id = ?1 AND commit_message IS NOT NULL\n"
    "          GROUP BY git_commit_hash ORDER BY MIN(timestamp), MIN(rowid)";

// Not grouped, unlike the query above: a commit that touched three files gives three rows, one for
// each event. COALESCE gives the text reader an empty string where the message is NULL.
constexpr std::string_view kFileCommits =
    "SELECT file_path, git_commit_hash, COALESCE(commit_message, '') FROM change_event\n"
    "          WHERE matched_task_id = ?1 AND source = 'git_commit' AND git_commit_hash IS NOT NULL\n"
    "          ORDER BY timestamp, rowid";

constexpr std::size_t kDeleteBatch = 200;

rows::StepOutcome<std::string, AppError> next_text(Statement& statement) {
    return rows::next_text_row_wrapped(statement);
}

rows::StepOutcome<std::int64_t, AppError> next_integer(Statement& statement) {
    return rows::step_wrapped<std::int64_t>(statement, [](const Statement& row) { return rows::read_integer(row, 0); });
}

// The column numbers follow the SELECT list of kCandidates; change the two together.
rows::StepOutcome<KeptPacket, AppError> next_zerk_packet_row(Statement& statement) {
    return rows::step_wrapped<KeptPacket>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        KeptPacket packet;
        packet.packet_hash = read.text(0);
        packet.bytes = read.integer(1);
        packet.last_used_at = read.text(2);
        return read.finish(std::move(packet));
    });
}

// The column numbers follow the SELECT list of kFileCommits.
rows::StepOutcome<TaskFileCommit, AppError> next_file_commit(Statement& statement) {
    return rows::step_wrapped<TaskFileCommit>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        TaskFileCommit commit;
        commit.file_path = read.text(0);
        commit.commit_hash = read.text(1);
        commit.message = read.text(2);
        return read.finish(std::move(commit));
    });
}

// Walks from character to character and returns the offset where decoding first fails, or the size
// of the text when all of it decodes. For "a", a two-byte character and then the byte 0xFF, it
// steps 0, 1, 3 and returns 3.
std::size_t first_invalid_utf8_byte(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = util::text::decode_at(text, pos);
        if (!decoded.valid) return pos;
        pos += decoded.length;
    }
    return text.size();
}

}  // namespace

Result<void> insert_zerk_packet(Connection& connection, std::string_view project_id, std::string_view packet_hash,
                                std::string_view body, std::string_view used_at) {
    auto when = util::time::read_rfc3339(used_at);
    if (!when) {
        return fail(AppError::invalid(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", "zerk_packet.last_used_at",
                                                  used_at, when.error().why)));
    }
    // The time is rewritten in one fixed form before it is stored, because the queries compare it
    // as text. An input of 10:00:00+02:00 becomes 08:00:00.000Z.
    const auto stamp =
        util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(when->utc));
    Blob blob{std::vector<std::uint8_t>(body.begin(), body.end())};
    // The length counts bytes, not characters, so a single two-byte character adds 2 to the
    // project's total.
    const auto length = static_cast<std::int64_t>(body.size());
    auto written = connection.execute(kInsert, project_id, packet_hash, std::move(blob), length, stamp);
    if (!written) return fail(std::move(written.error()));
    return {};
}

Result<std::optional<std::string>> zerk_packet_body(Connection& connection, std::string_view project_id,
                                                    std::string_view packet_hash) {
    auto statement = connection.prepare(kBody);
    if (!statement) return fail(std::move(statement.error()));
    statement->bind_all(project_id, packet_hash);
    auto row = statement->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};
    const auto bytes = statement->column_blob(0);
    // Copied while the statement still stands on the row, since SQLite's column memory does not
    // outlive it.
    std::string body(bytes.begin(), bytes.end());
    // A blob column accepts any bytes, so the promise of text is checked on reading. The offset is
    // worked out only on this failing path.
    if (!util::text::is_valid_utf8(body)) {
        return fail(AppError::invalid(fmt::format("zerk packet {} is not UTF-8: invalid byte sequence at offset {}",
                                                  packet_hash, first_invalid_utf8_byte(body))));
    }
    return std::optional<std::string>{std::move(body)};
}

Result<std::vector<std::string>> cited_packet_hashes(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kCited, next_text, project_id);
}

Result<std::int64_t> kept_packet_bytes(Connection& connection, std::string_view project_id) {
    auto total = rows::select_first_row(connection, kTotal, next_integer, project_id);
    if (!total) return fail(std::move(total.error()));
    return total->value_or(0);
}

Result<std::vector<KeptPacket>> packets_used_before(Connection& connection, std::string_view project_id,
                                                    std::string_view used_before) {
    // The cutoff is bound as given, so it must already have the stored form. Against a cutoff of
    // 10:00:00Z, a stored 10:00:00.000Z sorts as earlier, because "." comes before "Z".
    return rows::select_rows(connection, kCandidates, next_zerk_packet_row, project_id, used_before);
}

// An empty list runs no statement and returns 0. A hash listed twice is counted once, as its row
// is gone after the first match. There is no transaction here: when a later batch fails, the
// caller gets the error without the count of the batches before it.
Result<std::int64_t> delete_zerk_packets(Connection& connection, std::string_view project_id,
                                         const std::vector<std::string>& packet_hashes) {
    std::int64_t deleted = 0;
    for (std::size_t start = 0; start < packet_hashes.size(); start += kDeleteBatch) {
        const std::size_t count = std::min(kDeleteBatch, packet_hashes.size() - start);
        // The placeholder list is the only variable part: every hash is a bound value.
        std::string sql(kDeleteOpening);
        for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
        sql += ')';
        // Full batches share one SQL text, so they go through the ordinary prepare; the odd-sized
        // last one is prepared uncached. With 450 hashes the batches are 200, 200 and 50, and just
        // the last takes the second path.
        auto statement = count == kDeleteBatch ? connection.prepare(sql) : connection.prepare_uncached(sql);
        if (!statement) return fail(std::move(statement.error()));
        statement->bind(1, Statement::to_value(project_id));
        for (std::size_t i = 0; i < count; ++i) {
            // A bare "?" takes the number after the highest one used so far. The opening uses ?1,
            // so hash 0 of a batch is parameter 2 and a full batch ends at parameter 201.
            statement->bind(static_cast<int>(i + 2), Statement::to_value(packet_hashes[start + i]));
        }
        auto ran = statement->run();
        if (!ran) return fail(std::move(ran.error()));
        deleted += *ran;
    }
    return deleted;
}

Result<std::vector<std::string>> projects_with_packets(Connection& connection) {
    return rows::select_rows(connection, kProjects, next_text);
}

Result<std::vector<std::string>> task_commit_messages(Connection& connection, std::string_view task_id) {
    return rows::select_rows(connection, kCommitMessages, next_text, task_id);
}

Result<std::vector<TaskFileCommit>> task_file_commits(Connection& connection, std::string_view task_id) {
    return rows::select_rows(connection, kFileCommits, next_file_commit, task_id);
}

}  // namespace kestrune::db::queries
