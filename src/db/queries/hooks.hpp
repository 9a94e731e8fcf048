// The `hook` table: hook definitions, their row reader, the read queries, and the two writes that
// bypass the local-write road (the seed insert of hooks imported from an agent's own settings and
// the install-target update). Creating, changing and deleting a definition for a user goes through
// the road (services/hook_definitions).
//
// Constant SQL with bound values only; the caller holds the database lock. Neither direct write
// records an operation, announces anything or writes version history.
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

struct Hook {
    std::string id;
    std::string project_id;
    std::string name;
    std::string trigger_event;
    std::optional<std::string> tool_filter;
    std::string action;           // data only: nothing here runs it
    std::string drift_threshold;  // low, medium or high
    std::string fail_mode;        // open or closed
    std::int64_t priority = 0;    // higher first
    bool active = true;
    bool system_origin = false;                // made by the program for its own use
    std::vector<std::string> install_targets;  // agent ids, order and repeats as stored
    std::string created_at;
    bool operator==(const Hook&) const = default;
};

// Where a page of hooks resumes: strictly after this hook in the order newest first, ties on
// `created_at` broken by `id` (larger first), so hooks made in the same millisecond all appear.
struct HookPageKey {
    std::string created_at;
    std::string id;
};

// Every definition of the project, active or not: highest priority first, then oldest first.
Result<std::vector<Hook>> list_project_hooks(Connection& connection, const std::string& project_id);

// Up to `limit` + 1 definitions of the project, newest first, after `after` when given; the extra
// one tells the caller that more follow.
Result<std::vector<Hook>> page_project_hooks(Connection& connection, const std::string& project_id,
                                             std::uint32_t limit, const std::optional<HookPageKey>& after);

// The project's active definitions for one event (compared exactly): highest priority first, then
// oldest first. An unknown event gives an empty list.
Result<std::vector<Hook>> active_hooks_for_trigger(Connection& connection, const std::string& project_id,
                                                   const std::string& trigger_event);

// None when no definition has this id.
Result<std::optional<Hook>> find_hook(Connection& connection, const std::string& id);
// NotFound "hook not found: <id>" when no definition has this id.
Result<Hook> get_hook(Connection& connection, const std::string& id);

// A new definition as asked for; absent values: priority 0, active, no tool filter, "medium",
// "open".
struct NewHook {
    std::string project_id;
    std::string name;
    std::string trigger_event;
    std::string action;
    std::optional<std::int64_t> priority{};
    std::optional<bool> active{};
    std::optional<std::string> tool_filter{};
    std::optional<std::string> drift_threshold{};
    std::optional<std::string> fail_mode{};
};
// A definition imported from an agent's own settings, written directly; returns it as stored.
Result<Hook> insert_seed_hook(Connection& connection, const NewHook& seed);

// Stores the agents a definition was installed into, as a compact JSON array of strings in the
// given order. NotFound "hook not found: <id>" when no definition has this id.
Result<void> set_hook_install_targets(Connection& connection, const std::string& id,
                                      const std::vector<std::string>& targets);

// The JSON array text `set_hook_install_targets` stores.
std::string install_targets_text(const std::vector<std::string>& targets);

}  // namespace kestrune::db::queries
