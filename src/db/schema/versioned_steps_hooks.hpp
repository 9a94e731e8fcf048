// The last versioned migration steps: the cut flag of utterance spans (v39), the hook-trigger table
// (v40), ticket-less notice flags, the judgement packet store and claim-label evidence (v41), and
// flag actions with the widened pending-move source list (v42). Each runs inside its savepoint.
#pragma once

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::schema {

Result<void> schema_v39(db::Connection& conn);
Result<void> schema_v40(db::Connection& conn);
Result<void> schema_v41(db::Connection& conn);
Result<void> schema_v42(db::Connection& conn);

}  // namespace kestrune::db::schema
