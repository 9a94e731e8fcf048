// The sync engines that run, at most one per shared project.
//
// The registry maps a project id to the handle of the engine started for it. Starting checks and
// registers under one hold of the registry's mutex, so two activations of one project never run
// two engines: the second start answers AlreadyRunning while the first engine lives. An engine
// that has ended (its handle says `stopped`) counts as not running and is reaped by the next
// start or reap. A poisoned mutex is used all the same after WARN "engine registry mutex
// poisoned; recovering". Every member may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::sync {

// The caller's side of one started engine. Dropping it without a stop leaves the engine to notice
// on its own; the engine raises `stopped` when its work ends, whatever the reason.
class EngineHandle {
public:
    virtual ~EngineHandle() = default;
    virtual bool stopped() const = 0;
    // Sends the engine its stop and waits until its thread has ended (sign-out).
    virtual void stop_and_join() = 0;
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
    // Removes every handle and hands them over, in project order; the registry is empty after.
    std::vector<std::unique_ptr<EngineHandle>> take_all_engines();

private:
    using Engines = std::map<std::string, std::unique_ptr<EngineHandle>>;
    core::PoisonMutex<Engines>::Guard lock();

    core::PoisonMutex<Engines> engines_;
};

}  // namespace kestrune::sync
