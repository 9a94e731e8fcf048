// A migrated main database seeded for the context-node tests: projects P and Q, a phase of each,
// and nodes n1, n2 of P and nQ of Q.
//
// Kept in a namespace of its own: test files of one binary share compile batches, and a nested
// `testing` namespace here would hide `kestrune::testing` from the files batched after these.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::context::node_db {

inline constexpr std::string_view kNodeSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal'), ('Q', 'Other', 'goal');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'P', 'Build', 1), ('phQ', 'Q', 'Q phase', 1);
INSERT INTO context_node (id, project_id, name, type, scope_level, content)
    VALUES ('n1', 'P', 'API spec', 'spec', 'project', 'text'), ('n2', 'P', 'Style', 'standard', 'project', 'text'),
           ('nQ', 'Q', 'Q spec', 'spec', 'project', 'text');
)sql";

class NodeDb {
public:
    explicit NodeDb(std::string_view seed = kNodeSeed)
        : connection_(kestrune::testing::migrated_main_db(folder_.path() / "kestrune.db")) {
        exec(seed);
    }

    db::Connection& connection() { return connection_; }

    void exec(std::string_view sql) {
        if (auto done = connection_.execute_batch(sql); !done) throw std::runtime_error("seed: " + done.error().to_string());
    }

    // The first column of the first row as text ("" when there is no row or it is NULL).
    template <typename... Args>
    std::string text(std::string_view sql, Args&&... args) {
        auto value = connection_.query_value(sql, std::forward<Args>(args)...);
        if (!value) throw std::runtime_error("query: " + value.error().to_string());
        if (!*value) return {};
        if (const auto* s = std::get_if<std::string>(&**value)) return *s;
        if (const auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        return {};
    }

private:
    kestrune::testing::TempFolder folder_{"context-nodes"};
    db::Connection connection_;
};

}  // namespace kestrune::services::context::node_db
