// A migrated main database holding two projects' plans, for the plan services' tests: project P
// with one constraint, one non-goal, a phase, a decision and two spec nodes; project Q with one
// item of each, so that references across projects can be tried.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::testing {

inline constexpr std::string_view kPlanSeed = R"sql(
INSERT INTO project (id, name, goal_statement, constraints, non_goals)
    VALUES ('P', 'Project', 'goal', '["No network calls"]', '["No mobile app"]'),
           ('Q', 'Other', 'goal', '["Q constraint"]', '[]');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'P', 'Build', 1), ('phQ', 'Q', 'Q phase', 1);
INSERT INTO decision_log (id, project_id, decision, made_by)
    VALUES ('d1', 'P', 'Use SQLite', 'user'), ('dQ', 'Q', 'Q decision', 'user');
INSERT INTO context_node (id, project_id, name, type, scope_level, content)
    VALUES ('n1', 'P', 'API spec', 'spec', 'project', 'text'), ('n2', 'P', 'Style', 'standard', 'project', 'text'),
           ('nQ', 'Q', 'Q spec', 'spec', 'project', 'text');
)sql";

class PlanDb {
public:
    explicit PlanDb(std::string_view seed = kPlanSeed) : connection_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec(seed);
    }

    db::Connection& connection() { return connection_; }

    void exec(std::string_view sql) {
        if (auto done = connection_.execute_batch(sql); !done) {
            throw std::runtime_error("seed: " + done.error().to_string());
        }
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

    void propose(std::string_view id, std::string_view kind, std::string_view ref, std::string_view payload,
                 std::string_view item_text = {}) {
        auto done = connection_.execute(
            "INSERT INTO enforcement_proposal (id, project_id, target_kind, target_ref, payload, source, item_text) "
            "VALUES (?1, 'P', ?2, ?3, ?4, 'import', ?5)",
            id, kind, ref, payload, item_text);
        if (!done) throw std::runtime_error("propose: " + done.error().to_string());
    }

    std::string status(std::string_view id) { return text("SELECT status FROM enforcement_proposal WHERE id = ?1", id); }

    // Every plan item a proposal can write, in one text, to see that a refusal changed nothing.
    std::string plan() {
        return text(
            "SELECT (SELECT group_concat(constraints || '|' || non_goals, ';') FROM project) || '#' || "
            "(SELECT group_concat(path_globs, ';') FROM phase) || '#' || "
            "(SELECT group_concat(forbids, ';') FROM decision_log) || '#' || "
            "coalesce((SELECT group_concat(context_node_id || ':' || glob_pattern, ';') FROM file_mapping), '')");
    }

private:
    kestrune::testing::TempFolder folder_{"enforcement"};
    db::Connection connection_;
};

}  // namespace kestrune::testing
