// Which tickets (tasks) a commit belongs to: the tasks its `Kestrune-Ticket:` trailer lines name,
// or else a task the subject names explicitly by a ticket-like token (T12, AB3.1) in a project
// that does not use trailers consistently. Runs on the caller's connection, under its lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::changes {

struct AttributedTicket {
    std::string task_id;
    bool inferred = false;  // false: a trailer named it; true: a token did
    bool operator==(const AttributedTicket&) const = default;
};

struct SkippedTicket {
    std::string task_id;
    std::string token;
    bool operator==(const SkippedTicket&) const = default;
};

struct CommitAttribution {
    std::vector<AttributedTicket> attributed;
    std::vector<SkippedTicket> skipped;  // never a task that is also attributed
};

// `at` is the commit time as RFC 3339 text; Other "at is not an RFC 3339 timestamp (...)" when it
// is not, before any query.
Result<CommitAttribution> infer_ticket_from_commit(db::Connection& connection, const std::string& project_id,
                                                   std::string_view message, const std::string& at);
Result<std::vector<AttributedTicket>> commit_ticket(db::Connection& connection, const std::string& project_id,
                                                    std::string_view message, const std::string& at);

// The first ticket-like token of `text`.
std::optional<std::string> ticket_token_in(std::string_view text);

// True when at least 20 of the project's last 50 commits before `at` were recorded and at least 90
// percent of them carry a trailer.
Result<bool> trailer_discipline(db::Connection& connection, const std::string& project_id, const std::string& at);

}  // namespace kestrune::services::changes
