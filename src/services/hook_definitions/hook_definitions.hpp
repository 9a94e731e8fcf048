// A project's hook definitions as the page and agents read and change them: pages and per-event
// lookups, and creating, changing and deleting a definition through the local-write road (role
// check on a shared project, operation log, version history, the page's `entities-changed`).
//
// A definition's `action` is data: nothing here runs it or writes it into an agent's
// configuration.
//
// Every change checks its request first (hook_fields.hpp) and takes no lock for a refused one.
// Each operation then holds the main database lock under `holder` (static text naming the
// operation, "hook::update_hook") for its whole work; the road takes the version-history lock
// after it. An update writes its changed members and the install targets in one transaction, so a
// failing request changes nothing. Errors carry their kind: Invalid for a refused field, NotFound
// for an unknown hook or project, the road's "read-only:"/"maintainer-only:" refusals, the
// database's own error otherwise. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/hooks.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::hook_definitions {

using db::queries::Hook;
using db::queries::NewHook;

struct HookPage {
    std::vector<Hook> data;                  // newest first
    std::optional<std::string> next_cursor;  // set when more hooks follow
    bool has_more = false;
};

// The members an update asks for; an absent one keeps its stored value.
struct HookChanges {
    std::optional<std::string> name{};
    std::optional<std::string> trigger_event{};
    std::optional<std::string> action{};
    std::optional<std::int64_t> priority{};
    std::optional<bool> active{};
    std::optional<std::string> tool_filter{};
    std::optional<std::string> drift_threshold{};
    std::optional<std::string> fail_mode{};
    // The agents the definition was installed into: kept on this device only, never synced.
    std::optional<std::vector<std::string>> install_targets{};
};

// Told, after an update or a removal has been stored and every lock released, which project's
// definitions changed: the agents' files they were installed into must follow.
using DefinitionsChanged = std::function<void(const std::string& project_id)>;

class HookDefinitionService {
public:
    // `db` may be null (every operation then fails Unavailable "the main database is not open").
    HookDefinitionService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    // Set once, before the service is shared.
    void set_change_listener(DefinitionsChanged listener) { changed_ = std::move(listener); }

    // `page_size` hooks of the project (1 to 500), newest first, after the page whose
    // `next_cursor` is `after`.
    Result<HookPage> list(const char* holder, const std::string& project_id, std::uint32_t page_size,
                          const std::optional<std::string>& after) const;

    // The project's active definitions for one event: highest priority first, then oldest first.
    Result<std::vector<Hook>> for_trigger(const char* holder, const std::string& project_id,
                                          const std::string& trigger_event) const;

    // Returns the stored definition (system_origin false, no install targets).
    Result<Hook> create(const char* holder, const NewHook& hook, sync::WriteActor actor) const;
    // Returns the definition as stored afterwards; an update that changes nothing records nothing.
    Result<Hook> update(const char* holder, const std::string& id, const HookChanges& changes,
                        sync::WriteActor actor) const;
    Result<void> remove(const char* holder, const std::string& id, sync::WriteActor actor) const;

private:
    void tell_changed(const std::string& project_id) const {
        if (changed_) changed_(project_id);
    }

    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
    DefinitionsChanged changed_;
};

}  // namespace kestrune::services::hook_definitions
