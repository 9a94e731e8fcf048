// Reads of the project digest that agents get at session start: the project's plan texts, its
// decisions newest first, its related projects (both ways) and its architecture overview.
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct DigestProjectRow {
    std::string name;
    std::string goal_statement;
    std::string tech_stack;   // stored JSON text
    std::string constraints;  // stored JSON text
};

// Fails with NotFound "project not found: <id>" when there is no such row.
Result<DigestProjectRow> get_digest_project_row(Connection& connection, const std::string& project_id);

struct DigestDecisionRow {
    std::string decision;
    std::string rationale;
    std::string forbids;  // stored JSON text, normally an array of strings
};

// At most `limit` of the project's decisions, newest first; with `created_before`, only those
// created before that time.
Result<std::vector<DigestDecisionRow>> list_decisions_page(Connection& connection, const std::string& project_id,
                                                           std::int64_t limit,
                                                           const std::optional<std::string>& created_before);

struct RelatedProjectRow {
    std::string id;
    std::string name;
};

// The projects this one lists as related, in the order they were linked; a link to a project that
// no longer exists gives nothing.
Result<std::vector<RelatedProjectRow>> related_projects_of(Connection& connection, const std::string& project_id);

// The ids of the projects that list this one as related, ascending.
Result<std::vector<std::string>> projects_linking_to(Connection& connection, const std::string& project_id);


// The content of the project-scope context node named "__kestrune_architecture_overview" (the
// most recently updated when there are several); none without one.
inline constexpr std::string_view kArchitectureOverviewSql =
    "SELECT content FROM context_node WHERE project_id = ?1 AND scope_level = 'project' "
    "AND name = '__kestrune_architecture_overview' ORDER BY updated_at DESC, rowid DESC LIMIT 1";
Result<std::optional<std::string>> architecture_overview_node(Connection& connection, const std::string& project_id);

struct DigestTicketRow {
    std::string id;
    std::string name;
};

// The project's active ticket with its name; none when the project has none.
Result<std::optional<DigestTicketRow>> digest_active_ticket(Connection& connection, const std::string& project_id);

}  // namespace kestrune::db::queries
