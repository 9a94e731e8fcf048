// Where domain operations reach the enforcement proposals: looking one up, accepting it into the
// plan and rejecting it. The enforcement service installs its three operations at start; until it
// does, every call fails with Unavailable "enforcement proposals are not built in this version"
// (logged once at DEBUG "not built"), so an accept or reject is refused, never half-done.
//
// The operations run on the connection the caller holds, inside the apply transaction.
#pragma once

#include <functional>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::sync {

struct ProposalSettlement {
    // True when the proposal exists.
    std::function<Result<bool>(db::Connection&, const std::string& id)> exists;
    std::function<Result<void>(db::Connection&, const std::string& id)> accept;
    std::function<Result<void>(db::Connection&, const std::string& id)> reject;
};

// Replaces the installed operations (an empty member falls back to "not built").
void install_proposal_settlement(ProposalSettlement settlement);

Result<bool> proposal_exists(db::Connection& connection, const std::string& id);
Result<void> accept_proposal(db::Connection& connection, const std::string& id);
Result<void> reject_proposal(db::Connection& connection, const std::string& id);

}  // namespace kestrune::sync
