// Kept judgement packets (`zerk_packet`): the canonical body of every answered packet under its
// project and packet hash, with when it was last stored. Storing the same packet again keeps the
// first body and only moves `last_used_at` forward. Also the reads the retention pass needs.
//
// The caller holds the main connection under the labelled lock; nothing here locks. Database
// failures are AppError Database. Times are stored canonical (UTC, milliseconds, "Z"), so text
// order is time order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// Invalid "zerk_packet.last_used_at is not an RFC 3339 timestamp (<text>): <why>" (nothing
// written) when `used_at` does not read.
Result<void> insert_zerk_packet(Connection& connection, std::string_view project_id, std::string_view packet_hash,
                                std::string_view body, std::string_view used_at);

// The body as text; none when not kept; Invalid "zerk packet <hash> is not UTF-8: …" when the
// stored bytes are not UTF-8.
Result<std::optional<std::string>> zerk_packet_body(Connection& connection, std::string_view project_id,
                                                    std::string_view packet_hash);

struct KeptPacket {
    std::string packet_hash;
    std::int64_t bytes = 0;
    std::string last_used_at;
};

// Hashes cited by the project's claim labels, or behind its receipts that carry a label or a
// verdict.
Result<std::vector<std::string>> cited_packet_hashes(Connection& connection, std::string_view project_id);
Result<std::int64_t> kept_packet_bytes(Connection& connection, std::string_view project_id);
// Packets last used before `used_before`, oldest first, ties by hash.
Result<std::vector<KeptPacket>> packets_used_before(Connection& connection, std::string_view project_id,
                                                    std::string_view used_before);
// Deletes the project's packets with these hashes (at most 200 at a time); the rows deleted.
Result<std::int64_t> delete_zerk_packets(Connection& connection, std::string_view project_id,
                                         const std::vector<std::string>& packet_hashes);
// Projects that have kept packets.
Result<std::vector<std::string>> projects_with_packets(Connection& connection);

// The commit data a packet shows of a ticket, from its change events.

// One message per commit attributed to the task (rows without a message skipped), commits in the
// order of their earliest change event.
Result<std::vector<std::string>> task_commit_messages(Connection& connection, std::string_view task_id);

struct TaskFileCommit {
    std::string file_path;  // as stored
    std::string commit_hash;
    std::string message;    // empty when the event has none
};
// The task's git-commit change events that carry a hash, oldest first (timestamp, then row order).
Result<std::vector<TaskFileCommit>> task_file_commits(Connection& connection, std::string_view task_id);

}  // namespace kestrune::db::queries
