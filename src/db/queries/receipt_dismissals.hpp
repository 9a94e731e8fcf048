// Rows of `receipt_dismissal`: the developer set an empty, unattributed receipt aside without a
// verdict. At most one row per receipt; the first dismissal's time stays.
//
// Constant SQL with bound values only; the caller holds the main database lock.
#pragma once

#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// INSERT OR IGNORE: true when a row was stored, false when the receipt was dismissed already.
Result<bool> insert_receipt_dismissal(Connection& connection, std::string_view receipt_id,
                                      std::string_view created_at);

}  // namespace kestrune::db::queries
