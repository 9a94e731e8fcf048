// The rows the markdown export renders: a project with its plan lists, its phases, every task of
// those phases, its decisions and its context nodes, with exactly the columns the files show.
//
// Constant SQL with bound values only; the caller holds the database lock. The hooks come from
// queries/hooks.hpp (`list_project_hooks`).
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

struct ExportProjectRow {
    std::string name;
    std::string description;
    std::string goal_statement;
    std::string tech_stack;   // stored JSON text, normally an object
    std::string constraints;  // stored JSON text, normally an array
    std::string non_goals;    // stored JSON text, normally an array
};

// Fails with NotFound "project not found: <id>" when there is no such row.
Result<ExportProjectRow> read_export_project(Connection& connection, const std::string& project_id);

struct ExportPhaseRow {
    std::string id;
    std::string name;
    std::int64_t phase_order = 0;
    std::string status;
    std::string description;
    std::string acceptance_criteria;
    std::string boundary;
    std::string deliverables;  // stored JSON text, normally an array
    std::string dependencies;  // stored JSON text, normally an array
};

// The project's phases by `phase_order` (ties by creation, then id, so the order is stable).
Result<std::vector<ExportPhaseRow>> list_export_phases(Connection& connection, const std::string& project_id);

struct ExportTaskRow {
    std::string phase_id;
    std::string name;
    std::string status;
    std::string spec;
};

// Every task of the project's phases in one read, by `task_order`, then `created_at` (then id);
// the caller groups them by `phase_id`, which keeps that order within each phase.
Result<std::vector<ExportTaskRow>> list_export_tasks(Connection& connection, const std::string& project_id);
// The tasks of one phase, in the same order.
Result<std::vector<ExportTaskRow>> list_export_phase_tasks(Connection& connection, const std::string& phase_id);

struct ExportDecisionRow {
    std::string decision;
    std::string rationale;
    std::string alternatives_considered;
    std::string made_by;
    std::optional<std::string> agent_name;
    std::string created_at;  // as stored
};

// The project's decisions by `created_at` (then id).
Result<std::vector<ExportDecisionRow>> list_export_decisions(Connection& connection, const std::string& project_id);

struct ExportContextNodeRow {
    std::string name;
    std::string type;
    std::string scope_level;
    std::string scope_name;
    std::string content;
    bool active = true;
};

// The project's context nodes by `created_at` (then id).
Result<std::vector<ExportContextNodeRow>> list_export_context_nodes(Connection& connection,
                                                                   const std::string& project_id);

}  // namespace kestrune::db::queries
