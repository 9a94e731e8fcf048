// Reads and status writes of the enforcement_proposal table. Proposals arrive through sync; this
// module never inserts one.
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct EnforcementProposal {
    std::string id;
    std::string project_id;
    std::string target_kind;  // constraint, non_goal, phase, decision or spec_doc
    std::string target_ref;
    std::string payload;      // JSON object text
    bool enforceable = true;  // the proposer's verdict, carried as is
    std::string reason;
    std::string status;  // pending, accepted or rejected
    std::string source;
    std::string created_at;
    std::string item_text;  // empty: no staleness comparison
};

// The proposal with this id; none when there is no such row.
Result<std::optional<EnforcementProposal>> select_enforcement_proposal(Connection& connection, const std::string& id);

// The project's proposals, newest first (ties by id); only those of `status` when one is given.
Result<std::vector<EnforcementProposal>> select_project_proposals(Connection& connection, const std::string& project_id,
                                                                  const std::optional<std::string>& status);

// Sets the status column; the number of rows changed (0 when the id is unknown).
Result<std::int64_t> update_enforcement_proposal_status(Connection& connection, const std::string& id,
                                                        const std::string& status);

}  // namespace kestrune::db::queries
