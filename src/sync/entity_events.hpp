// Entities-changed notices: writers tell the web page which kinds of record of a project changed,
// and one worker ("kestrune-entity-events") merges the notices of a short window into one
// `entities-changed` event per project: {"project_id":P,"entities":[...]}. The names are the kinds
// of record the page keeps: the synced entities the local-write road writes ("task", "phase",
// "hook", …) and "change_event", sent by the hook intake when a late hook report credits stored
// changes to an agent.
//
// Queuing never waits for the page: it takes the slot's mutex for a copy and a push into an
// unbounded queue. Until the worker has started, notices are dropped without a word; once it has
// ended they are dropped with a WARN each. The window opens at the first notice and closes 30 ms
// later (not extended by later notices); within it, projects keep the order in which they were
// first named, and each project's names the order of their first mention, each once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/poison_mutex.hpp"

namespace kestrune::core {
class WorkerSet;
}

namespace kestrune::sync {

struct EntitiesChanged {
    std::string project_id;
    std::vector<std::string> entities;
};

inline constexpr std::chrono::milliseconds kEntitiesChangedWindow{30};
inline constexpr std::string_view kEntitiesChangedEvent = "entities-changed";

// Delivers a window event (name, JSON payload text) to the page; reports its own failures.
using EventEmitter = std::function<void(std::string_view event, std::string payload_json)>;

class NoticeChannel;

// The sending end of the notice queue: empty until the worker starts. Shared by every writer.
class EntityEvents {
public:
    EntityEvents();
    ~EntityEvents();
    EntityEvents(const EntityEvents&) = delete;
    EntityEvents& operator=(const EntityEvents&) = delete;

    // Queues one notice (nothing for an empty list of names).
    void notify(std::string_view project_id, std::span<const std::string> entities);

    // The worker's start: replaces (and so closes) any sender held before.
    void install(std::shared_ptr<NoticeChannel> channel);

private:
    core::PoisonMutex<std::shared_ptr<NoticeChannel>> slot_;
};

// The batch of one window, merged in first-seen order.
class EntitiesBatch {
public:
    void merge(const EntitiesChanged& notice);
    bool empty() const { return groups_.empty(); }
    const std::vector<EntitiesChanged>& groups() const { return groups_; }
    void clear() { groups_.clear(); }

private:
    std::vector<EntitiesChanged> groups_;
};

// {"project_id":P,"entities":[...]}.
std::string entities_changed_payload(const EntitiesChanged& group);

// Starts the worker in `workers` and stores its sender in `slot`. A worker that cannot start is
// logged (WARN "failed to start the entities-changed worker; local writes will not notify the UI")
// and leaves the slot as it was. The worker ends when its stop is requested or its sender is
// replaced, after emitting the notices of the window still open.
void spawn_entities_changed_worker(core::WorkerSet& workers, EntityEvents& slot, EventEmitter emitter,
                                   std::chrono::milliseconds window = kEntitiesChangedWindow);

}  // namespace kestrune::sync
