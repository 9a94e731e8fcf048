// A project's phases as the page and agents read them and the page changes them: pages in plan
// order, one phase, and creating, changing and deleting a phase through the local-write road
// (role check on a shared project, operation log, version history, the page's
// `entities-changed` naming "phase", and "task"/"active_ticket" when a delete takes tasks along).
//
// Moving a phase into "complete" from another status stores a milestone snapshot of the whole
// plan in the version history; a failing snapshot is logged and the edit stands.
//
// An agent's texts (actor "agent"), the lists held as JSON included, refuse control and bidi
// characters ("description contains a disallowed character U+0007") and are stored redacted
// (utterance_scan/agent_text.hpp); the page's are stored as typed.
// The request texts are checked by the caller (the API's field checks) before it calls here;
// the status words are checked here, before any lock. Each operation holds the main database lock
// under `holder` (static text, "phase::update_phase") for its whole work. Errors carry their kind:
// Invalid for a refused status, NotFound for an unknown phase or project, the road's
// "read-only:"/"maintainer-only:" refusals, the database's own error otherwise. Safe to call from
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/phases.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::snapshots {
class SnapshotTaker;
}

namespace kestrune::services::phases {

using db::queries::Phase;

// Invalid "invalid phase status '<text>': must be pending, active, complete, or skipped" unless
// the text is one of the four words exactly.
Result<void> validate_phase_status(const std::string& status);

struct PhasePage {
    std::vector<Phase> data;                 // plan order
    std::optional<std::string> next_cursor;  // set when more phases follow
    bool has_more = false;
};

struct NewPhase {
    std::string project_id;
    std::string name;
    std::int64_t phase_order = 0;
    std::optional<std::string> status;  // "pending" when absent
    std::optional<std::string> description;
    std::optional<std::string> acceptance_criteria;
    std::optional<std::string> boundary;
    std::optional<std::string> deliverables;  // "[]" when absent; a given text is stored as sent
    std::optional<std::string> dependencies;  // "[]" when absent
};

// The members an edit asks for; an absent one keeps its stored value.
struct PhaseChanges {
    std::optional<std::string> name;
    std::optional<std::int64_t> phase_order;
    std::optional<std::string> status;
    std::optional<std::string> description;
    std::optional<std::string> acceptance_criteria;
    std::optional<std::string> boundary;
    std::optional<std::string> deliverables;
    std::optional<std::string> dependencies;
    std::optional<std::string> path_globs;
};

class PhaseService {
public:
    // `db` may be null (every operation then fails Unavailable); `version_db` or `snapshots` may be
    // null (no milestone snapshots). Both databases outlive the service.
    PhaseService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road,
                 sync::LocalWriteRoad::VersionDb* version_db, std::shared_ptr<snapshots::SnapshotTaker> snapshots);

    // `page_size` phases (1 to 500) of the project after the page whose `next_cursor` is `after`
    // (services/plan/page_cursors.hpp). An unknown project gives an empty page.
    Result<PhasePage> list(const char* holder, const std::string& project_id, std::uint32_t page_size,
                           const std::optional<std::string>& after) const;
    // NotFound "phase not found: <id>".
    Result<Phase> get(const char* holder, const std::string& id) const;
    // None when the phase is not one of the project's.
    Result<std::optional<Phase>> find_in_project(const char* holder, const std::string& project_id,
                                                 const std::string& id) const;

    Result<Phase> create(const char* holder, const NewPhase& phase, sync::WriteActor actor) const;
    // An edit that changes nothing records nothing and answers the stored phase.
    Result<Phase> update(const char* holder, const std::string& id, const PhaseChanges& changes,
                         sync::WriteActor actor) const;
    // The phase's tasks go with it.
    Result<void> remove(const char* holder, const std::string& id, sync::WriteActor actor) const;

private:
    void take_milestone(db::Connection& held, const Phase& phase) const;

    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
    sync::LocalWriteRoad::VersionDb* version_db_;
    std::shared_ptr<snapshots::SnapshotTaker> snapshots_;
};

}  // namespace kestrune::services::phases
