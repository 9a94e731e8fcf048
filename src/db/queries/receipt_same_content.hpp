// The receipts whose facts report that the same content was committed under another ticket: the
// digest's "same work elsewhere" source. The caller holds the lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct SameContentReceipt {
    std::string id;
    std::string task_id;
    std::string built_at;
    std::string facts_json;
};

// Answers true to read on, false to stop.
using SameContentVisit = std::function<Result<bool>(SameContentReceipt&&)>;

// Hands the project's matching receipts to `visit` one at a time, newest build first (then the
// latest inserted), until it answers false or fails; rows past that point are never read. A read
// failure or the visitor's failure is returned.
Result<void> visit_same_content_receipts(Connection& connection, std::string_view project_id,
                                         const SameContentVisit& visit);

}  // namespace kestrune::db::queries
