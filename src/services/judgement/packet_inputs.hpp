// Everything a judgement packet needs of a receipt, read from the database in one call: the
// ticket's texts, its commit messages, which commits touched which file, the files to judge
// (this ticket's unexplained paths) and where the project's repository lies.
//
// The caller holds the main connection under the labelled lock for `gather_ticket_commits`;
// nothing here locks, writes or logs. Every failure is returned.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "services/judgement/packet.hpp"
#include "services/judgement/zerk_settings.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
}

namespace kestrune::services::judgement {

// NotFound "task not found: <id>" when the receipt's task is gone; the serialization error when
// the receipt's unexplained paths or sections cannot be read. Of the settings only
// `send_diffs` is read.
Result<ZerkPacketInput> gather_ticket_commits(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                              const ZerkSettings& settings);

// How many of all the receipt's unexplained paths (not only this ticket's) upload hygiene
// withholds; the serialization error when `unexplained_json` is not an array of strings.
Result<std::uint64_t> count_withheld_unexplained(const db::queries::TicketReceipt& receipt);

// One message per commit attributed to the task, commits ordered by their earliest change event.
Result<std::vector<std::string>> commit_messages_for_task(db::Connection& connection, std::string_view task_id);

}  // namespace kestrune::services::judgement
