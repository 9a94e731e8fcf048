// The sync engines that run, at most one per shared project.
//
// The registry maps a project id to the handle of the engine started for it. Starting checks and
// registers under one hold of the registry's mutex, so two activations of one project never run
// two engines: the second start answers AlreadyRunning while the first engine lives. An engine
// that has ended (its handle says `stopped`) counts as not running and is reaped by the next
// start or reap. A poisoned mutex is used all the same after WARN "engine registry mutex
// poisoned; recovering". Every member may be called from any thread; none waits under the mutex.
//
// Whoever stops an engine takes its handle out of the registry first (`take_engine`,
// `take_all_engines`) and then stops it: the stopping engine finds no newer engine registered
// and settles the project's status to "offline"; an engine that finds a newer one leaves the
// status to it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::sync {

// The caller's side of one started engine. Dropping it without a stop asks the engine to stop and
// leaves it to end on its own, unjoined; the engine raises `stopped` when its work ends, whatever
// the reason.
class EngineHandle {
public:
    virtual ~EngineHandle() = default;
    virtual bool stopped() const = 0;
    // Asks the engine to end; returns at once. Repeated calls are harmless.
    virtual void request_stop() = 0;
    // Ends the engine's current wait, or its next one when it is busy (several count as one).
    virtual void wake() = 0;
    // A wake-up after which the engine starts a new session that asks the room again for what it
    // holds; an engine without sessions is only woken.
    virtual void ask_room_again() { wake(); }
    // Waits for the engine's thread to end (after `request_stop`, or after it ended by itself).
    virtual void join() = 0;
    // Sends the engine its stop and waits until its thread has ended.
    virtual void stop_and_join() {
        request_stop();
        join();
    }
    // When the engine, waiting between sessions, starts its next one; none while a session runs.
    virtual std::optional<std::chrono::system_clock::time_point> next_session_at() const { return std::nullopt; }
    // While a session is live, the first operation of the room the project lacks below the head.
    virtual std::optional<std::int64_t> missing_room_seq() const { return std::nullopt; }
};

enum class EngineStart { Started, AlreadyRunning };

class EngineRegistry {
public:
    // Starts the engine's thread and returns its handle; it runs under the registry's mutex, so it
    // must only start the thread, never wait for the engine.
    using Launch = std::function<Result<std::unique_ptr<EngineHandle>>()>;

    // Under one hold of the mutex: drops a stopped handle of the project, answers AlreadyRunning
    // when a live one is registered, else launches and registers the new engine. A failed launch
    // registers nothing and returns its error.
    Result<EngineStart> start_engine(const std::string& project_id, const Launch& launch);
    // True when a handle is registered for the project and its engine has not stopped.
    bool engine_running(const std::string& project_id);
    // Removes the project's handle when its engine has stopped (INFO "sync engine: reaped a
    // stopped engine handle"); whether it did.
    bool reap_stopped_engine(const std::string& project_id);

    // Takes the project's handle out (none when there is none), for the caller to stop.
    std::unique_ptr<EngineHandle> take_engine(const std::string& project_id);
    // Empties the registry and hands every handle over, in no particular order.
    std::vector<std::unique_ptr<EngineHandle>> take_all_engines();
    // Moves the entry of `old_id` to `new_id` (a project adopted under another id); a handle that
    // stood under `new_id` is released, so its engine stops by itself. Nothing without an entry.
    void rename_engine_entry(const std::string& old_id, const std::string& new_id);
    // Wakes the project's engine, if one is registered.
    void nudge_engine(const std::string& project_id);
    // `ask_room_again` of the project's engine, when one is registered.
    void ask_room_again(const std::string& project_id);
    // The running engine's next session, when it waits for one.
    std::optional<std::chrono::system_clock::time_point> next_session_at(const std::string& project_id);
    // The running engine's first missing room operation, while its session is live and lacks one.
    std::optional<std::int64_t> missing_room_seq(const std::string& project_id);

private:
    using Engines = std::map<std::string, std::unique_ptr<EngineHandle>>;
    core::PoisonMutex<Engines>::Guard lock();

    core::PoisonMutex<Engines> engines_;
};

// Asks the engine to stop and waits for its thread to end.
void stop_and_join(std::unique_ptr<EngineHandle> handle);

// Sign-out and log-out: takes every engine out of the registry, asks them all to stop, then waits
// for each. Afterwards the registry is empty; "revoked" and "update_required" stay as stored, a
// running project's "syncing" or "connected" becomes "offline".
void stop_all_engines(EngineRegistry& registry);

// The program's exit: the same, but waits at most `budget` for the engines to end; those still
// running then are left to end by themselves. How many were left.
std::size_t stop_all_engines_within(EngineRegistry& registry, std::chrono::milliseconds budget);

}  // namespace kestrune::sync
