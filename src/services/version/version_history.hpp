// The version history as the page and agents read it: one planning entity's change events, the
// stored snapshots of the plan, and a snapshot the page hands in.
//
// Each operation holds one lock at a time, never both: the version database's mutex and the main
// database's labelled lock are taken one after the other, so a history answer is not one
// consistent view of both databases. Snapshot bodies hold every project's MCP token: nothing here
// logs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"
#include "db/queries/spec_events.hpp"
#include "db/queries/spec_snapshots.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db
namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::version {

using VersionDb = core::PoisonMutex<std::unique_ptr<db::Connection>>;
using SpecEvent = db::queries::SpecEvent;

// Which entity's history, and at most how many events. `limit` reaches the database unchanged:
// none or a negative limit gives every event, 0 gives none.
struct EventsFilter {
    std::string entity_type;
    std::string entity_id;
    std::optional<std::int64_t> limit;
};

struct SpecEventView {
    SpecEvent event;
    bool verified = false;  // the change arrived as another member's operation whose seal passed
};

// Main-lock labels of the history reads.
inline constexpr const char* kGetEventsLabel = "version::get_events";
inline constexpr const char* kGetEventsMcpLabel = "version::get_events_mcp";

// The entity's events newest first (by id), each marked verified when its operation is recorded
// in the main database with a verification time. The main lock is taken even for an empty list.
Result<std::vector<SpecEventView>> entity_events(db::DbMutex& main_db, VersionDb& version_db,
                                                 const EventsFilter& filter);

// The same events without the marks, for an agent of `scope_project_id`: an entity of another
// project, one that no longer exists, of an unknown kind, or belonging to a retired context node
// fails with NotFound "<entity_type> <entity_id> not found" (both as asked).
Result<std::vector<SpecEvent>> entity_events_in_project(db::DbMutex& main_db, VersionDb& version_db,
                                                        const std::string& scope_project_id,
                                                        const EventsFilter& filter);

// Every snapshot, newest first, read one at a time on a reader of the version database's file of
// its own: the mutex is held only to learn the file's name, so a long list keeps no writer of the
// history waiting and holds one body at a time. A version database without a file (never the
// program's) fails Unavailable.
Result<db::queries::SpecSnapshotRows> open_snapshot_list(VersionDb& version_db);

inline constexpr const char* kCurrentPlanLabel = "version::current_plan";

// The whole plan as the main database holds it now, in the body form of the program's own
// snapshots: what the page hands back to store a snapshot it takes by hand.
Result<std::string> current_plan_state(db::DbMutex& main_db);

// Stores a snapshot of `project_state` and answers the stored row. The text is read as a plan
// state first: one a rollback could not read fails with the reader's Serialization error (its
// message and position) and stores nothing. A trigger other than "manual", "auto" or "milestone"
// is refused by the store as invalid ("snapshot trigger '<trigger>' is not accepted: …"). A stored
// snapshot is told to the page as the program's own are (snapshot_taker.hpp); `events` may be null.
Result<db::queries::SpecSnapshot> create_snapshot(VersionDb& version_db, sync::EntityEvents* events,
                                                  const std::string& project_state, const std::string& trigger,
                                                  const std::optional<std::string>& label);

}  // namespace kestrune::services::version
