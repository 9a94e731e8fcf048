// A project's context nodes by their row ids, a page at a time from where the last page ended:
// an exact place in the project's node index, however many nodes share a creation time, for a
// caller that goes through every node in short holds of the lock. Nodes written between two pages
// may fall before the next page's start. The caller holds the database lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct ContextNodeKey {
    std::int64_t rowid = 0;
    std::string id;
};

// At most `limit` nodes of the project whose row id is above `after_rowid`, in row id order.
Result<std::vector<ContextNodeKey>> context_node_keys_after(Connection& connection, std::string_view project_id,
                                                            std::int64_t after_rowid, std::size_t limit);

}  // namespace kestrune::db::queries
