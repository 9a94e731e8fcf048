// Binding a ticket to writes recorded without one, after the fact: the confirmed write and the
// earlier writes of the same session, path and work tree that produced the content it started
// from (followed through `pre_oid`, at most kConfirmWalkLimit steps back).
//
// A row is bound only while it names no ticket (the guard "task_id_at_call IS NULL"), and gets
// `bound_by_confirmation` = 1. The whole binding is one savepoint ("write_ledger_confirm"): on a
// database error nothing stays bound. The caller holds the database lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/write_ledger.hpp"

namespace kestrune::db::queries {

inline constexpr int kConfirmWalkLimit = 50;

// The ids newly bound to `ticket_id`, the entry first, then its predecessors in walking order;
// empty when the entry already names a ticket or another writer bound it first.
Result<std::vector<std::string>> confirm_write_ledger_entry(Connection& connection, const WriteLedgerEntry& entry,
                                                            std::string_view ticket_id);

}  // namespace kestrune::db::queries
